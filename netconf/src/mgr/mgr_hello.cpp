/*
 * Opens a manager session: for NETCONF by trading hello messages with the server, for YANG-API and
 * RESTCONF by filling in the same session data without one. The client hello is built and written
 * directly; the server hello comes in through the registered handler, which reads it into a
 * mgr_hello_msg_t and then settles session id, capabilities, protocol and targets. The results
 * live in the mgr_scb_t behind scb->mgrcb, and scb->state tells whether the NETCONF session goes
 * on or is to be closed. The capability list must be filled before protocol and targets are
 * chosen, since both are read from it. The HTTP entry points set defaults first and then turn
 * module entries into capabilities of the same list.
 */
#include "mgr_hello.h"

#include <cstring>
#include <set>
#include <string>
#include <string_view>

#include "cap.h"
#include "cap_val.h"
#include "log.h"
#include "mgr.h"
#include "mgr_val_parse.h"
#include "mgr_xml.h"
#include "obj_search.h"
#include "qmx.h"
#include "qmx_lookup.h"
#include "qmx_mem.h"
#include "ses.h"
#include "top.h"
#include "val.h"
#include "xml_msg.h"
#include "xml_parse.h"
#include "xml_rd.h"
#include "xml_util.h"
#include "xml_val.h"
#include "xml_wr.h"
#include "xmlns.h"

namespace {

using qmx_text::X;

// Ties init and cleanup together: a repeated init does not register twice, and a cleanup without a
// successful init removes nothing.
boolean hello_registered;

// The text of a string-valued node (a leafref to a name too), NULL for any other.
const xmlChar *text_of(const val_value_t *val) {
    // The session-id, for one, keeps its value in v.num, so v.str is read for these two types
    // alone. Callers test the result for NULL before they use it.
    return val->btyp == QMX_BT_STRING || val->btyp == QMX_BT_LEAFREF ? val->v.str : nullptr;
}

}  // namespace

status_t mgr_hello_init(void) {
    if (hello_registered) {
        return NO_ERR;
    }
    status_t res = top_register_node(X(MGR_HELLO_OWNER), X("hello"), mgr_hello_dispatch, MGR_TOP_MODE);
    // A failed registration leaves the flag false, so a later init tries again.
    hello_registered = res == NO_ERR;
    return res;
}

void mgr_hello_cleanup(void) {
    if (hello_registered) {
        top_unregister_node(X(MGR_HELLO_OWNER), X("hello"), MGR_TOP_MODE);
        hello_registered = FALSE;
    }
}

val_value_t *mgr_hello_make_caps(const ses_scb_t *scb) {
    QMX_RET_IF_MISSING(scb == nullptr, nullptr);
    val_value_t *caps = xml_val_new_struct(X("capabilities"), xmlns_nc_id());
    status_t res = caps != nullptr ? NO_ERR : ERR_INT_MALLOC_FAILED;
    // A session that asked for neither protocol passes both tests by and gets an empty
    // <capabilities>, without an error.
    if (res == NO_ERR && ses_protocol_requested(scb, QMX_PROTO_NETCONF10)) {
        res = cap_add_stdval(caps, CAP_STDID_V1, FALSE);
    }
    if (res == NO_ERR && ses_protocol_requested(scb, QMX_PROTO_NETCONF11)) {
        res = cap_add_stdval(caps, CAP_STDID_V11, FALSE);
    }
    if (res != NO_ERR) {
        // The caller gets a complete list or nothing, so a half-filled one is released here.
        val_free_value(caps);
        return nullptr;
    }
    return caps;
}

status_t mgr_hello_send(ses_scb_t *scb) {
    QMX_RET_IF_MISSING(scb == nullptr, ERR_MISSING_PARAMETER);
    log_debug2("\nmgr sending hello on session %d", scb->sid);
    val_value_t *caps = mgr_hello_make_caps(scb);
    if (caps == nullptr) {
        QMX_INTERNAL_ERROR();
        return ERR_INT_NULL_PTR;
    }
    xml_msg_hdr_t msg;
    mgr_init_msg_hdr(scb, &msg);
    dlq_hdr_t attrs;
    dlq_createSQue(&attrs);
    // Fills attrs, which the <hello> start tag below writes out. It runs before ses_start_msg, so
    // a failure here comes before the message is begun.
    status_t res = xml_msg_build_prefix_map(&msg, &attrs, FALSE, FALSE);
    if (res == NO_ERR) {
        res = ses_start_msg(scb);
        if (res != NO_ERR) {
            // A start that failed is still finished, but message mode has not been entered yet and
            // so is not stopped.
            ses_finish_msg(scb);
        }
    }
    if (res == NO_ERR) {
        ses_start_msg_mode(scb);
        int32_t indent = ses_get_msg_indent(scb);
        xml_wr_begin_elem_ex(scb, &msg, 0, xmlns_nc_id(), X("hello"), &attrs, TRUE, indent, FALSE);
        // The capabilities sit one indent step inside <hello>. Writing does not take caps over: it
        // is freed below on success and failure alike.
        xml_wr_full_val(scb, &msg, caps, ses_add_indent(scb, indent));
        xml_wr_end_elem(scb, &msg, xmlns_nc_id(), X("hello"), indent);
        ses_finish_msg(scb);
        ses_stop_msg_mode(scb);
        // The write calls above return nothing that is looked at, so an output failure is picked
        // up from the session once the message is finished.
        if (ses_io_failed(scb)) {
            res = ERR_OPERATION_FAILED;
        }
    }
    xml_clean_attrs(&attrs);
    xml_msg_clean_hdr(&msg);
    val_free_value(caps);
    return res;
}

namespace {

// The schema nodes of a server hello: the message, its capabilities and their entries, and
// its session-id; false when the base protocol's module is not loaded.
struct hello_objs_t {
    obj_template_t *hello;
    obj_template_t *caps;
    obj_template_t *cap;
    obj_template_t *sid;
};

bool find_hello_objs(hello_objs_t *objs) {
    qmx_module_t *mod = qmx_find_module(X(MGR_HELLO_OWNER), nullptr);
    // Each lookup runs only when its parent was found, so one missing node leaves those below it
    // NULL.
    objs->hello = mod != nullptr ? qmx_find_object(mod, X("server-hello")) : nullptr;
    objs->caps =
        objs->hello != nullptr ? obj_find_child(objs->hello, X(MGR_HELLO_OWNER), X("capabilities")) : nullptr;
    objs->cap =
        objs->caps != nullptr ? obj_find_child(objs->caps, X(MGR_HELLO_OWNER), X("capability")) : nullptr;
    objs->sid =
        objs->hello != nullptr ? obj_find_child(objs->hello, X(MGR_HELLO_OWNER), X("session-id")) : nullptr;
    // Two tests cover all four nodes: cap can be set only if caps and hello were found, and sid
    // only if hello was.
    return objs->cap != nullptr && objs->sid != nullptr;
}

// The valid <capabilities> of the parsed hello, taken out of it with its <capability>
// entries only (elements of other names or namespaces became any-data); NULL when none.
val_value_t *take_capabilities(val_value_t *hello, const hello_objs_t &objs) {
    val_value_t *caps = val_find_child_obj(hello, objs.caps);
    // A list that the parser marked with an error counts as missing, just like an absent one.
    if (caps == nullptr || caps->res != NO_ERR) {
        return nullptr;
    }
    // The caller frees the whole hello afterwards, so the list has to leave that tree first to
    // outlive it.
    val_remove_child(caps);
    val_value_t *next = nullptr;
    for (val_value_t *child = val_get_first_child(caps); child != nullptr; child = next) {
        // Fetched before the child may be unlinked and freed, after which its link to the next one
        // could not be followed.
        next = val_get_next_child(child);
        if (child->obj != objs.cap) {
            val_remove_child(child);
            val_free_value(child);
        }
    }
    // A list left without entries is still returned, not NULL; such a hello is refused later
    // because it names no base protocol.
    return caps;
}

// A document that could not be read to its end: no part of it counts.
bool unreadable(status_t res) {
    // Three groups count: nonzero codes below 124, the end of input, and the reader's range with
    // both its ends. Code 123 is thus unreadable, while 124 is so only if it equals one of the
    // named codes.
    return (res != NO_ERR && static_cast<uint32_t>(res) < 124) || res == ERR_EOF_REACHED ||
           (res >= ERR_XML_READER_START_FAILED && res <= ERR_XML_READER_EOF);
}

}  // namespace

status_t mgr_hello_read(ses_scb_t *scb, const xml_node_t *top, mgr_hello_msg_t *msg) {
    QMX_RET_IF_MISSING(scb == nullptr || top == nullptr || msg == nullptr, ERR_MISSING_PARAMETER);
    *msg = mgr_hello_msg_t{};
    hello_objs_t objs{};
    val_value_t *hello = find_hello_objs(&objs) ? val_new_value() : nullptr;
    if (hello == nullptr) {
        // The message must be consumed even though it cannot be parsed, so the reader is moved
        // past this element before returning.
        mgr_xml_skip_subtree(scb->reader, top);
        return ERR_DEFINITION_NOT_FOUND;
    }
    status_t res = mgr_val_parse(scb, objs.hello, top, hello);
    // The parts are taken from whatever parsed: a part the parser refused (a session-id out
    // of range, say) is missing, and that is what the hello is then dropped for, unless the
    // document itself could not be read.
    msg->capabilities = take_capabilities(hello, objs);
    const val_value_t *sid = val_find_child_obj(hello, objs.sid);
    // The type is checked before v.num.u is read, and a session-id with an error status is treated
    // as not found.
    if (sid != nullptr && sid->res == NO_ERR && sid->btyp == QMX_BT_UINT32) {
        msg->sid_found = TRUE;
        msg->sid = sid->v.num.u;
    }
    // sid points into this tree, so its number had to be copied to msg before now; the
    // capabilities were detached earlier and stay valid.
    val_free_value(hello);
    const bool part_missing = msg->capabilities == nullptr || !msg->sid_found;
    // Take a session-id out of range: the parser reports an error, sid_found stays false and the
    // document was readable, so the result is NO_ERR and process_hello logs the missing
    // <session-id>. With both parts present, or with a document cut short, the parser's own status
    // goes back.
    return part_missing && !unreadable(res) ? NO_ERR : res;
}

namespace {

// The server's capabilities into the session's list; an enterprise capability that asks for
// element prefixes switches them on for this session only.
status_t add_server_caps(mgr_scb_t *mscb, const val_value_t *capabilities) {
    for (val_value_t *cap = val_get_first_child(capabilities); cap != nullptr;
         cap = val_get_next_child(cap)) {
        const xmlChar *uri = text_of(cap);
        if (uri == nullptr || xml_strcmp(cap->name, X("capability")) != 0) {
            continue;
        }
        // The URI is tried as a standard capability, then as a module, and only when both answer
        // "skipped" as an enterprise one. Any other status from the first two ends the work on
        // this URI, and the loop moves on.
        if (cap_add_std_string(&mscb->caplist, uri, FALSE) != INFO_OPERATION_SKIPPED ||
            cap_add_modcap_str_sorted(&mscb->caplist, uri) != INFO_OPERATION_SKIPPED) {
            continue;
        }
        log_debug2("\nmgr: Got enterprise capability %s", uri);
        if (xml_strcmp(uri, X(MGR_JUNOS_PREFIX_CAP)) == 0) {
            log_debug("\nUsing XML prefixes to work with Junos 1.0 server\n");
            mscb->use_prefixes = TRUE;
        }
        // A failure here ends the walk, and the entries added before it stay in the list.
        status_t res = cap_add_ent(&mscb->caplist, uri);
        if (res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

status_t use_protocol(ses_scb_t *scb, ses_protocol_t protocol) {
    log_debug2("\nmgr_hello: set protocol to base:%s for session '%d'",
               protocol == QMX_PROTO_NETCONF11 ? "1.1" : "1.0", scb->sid);
    return ses_set_protocol(scb, protocol);
}

// The protocol both sides speak: 1.1 when both offer it, else 1.0.
status_t choose_protocol(ses_scb_t *scb, const cap_list_t *caps) {
    // b0 and b1 are what the server announced, r0 and r1 what this session asked for.
    const boolean b0 = cap_std_set(caps, CAP_STDID_V1);
    const boolean b1 = cap_std_set(caps, CAP_STDID_V11);
    const boolean r0 = ses_protocol_requested(scb, QMX_PROTO_NETCONF10);
    const boolean r1 = ses_protocol_requested(scb, QMX_PROTO_NETCONF11);
    if (b0 && b1) {
        log_debug2("\nmgr_hello: server supports base:1.0 and base:1.1");
        // If the server offers both and the session asked for 1.0 alone, r1 is false and r0 true,
        // so 1.0 is used.
        if (r1 || r0) {
            return use_protocol(scb, r1 ? QMX_PROTO_NETCONF11 : QMX_PROTO_NETCONF10);
        }
        log_error("\nError: Internal: no protocols requested, dropping session '%d'", scb->sid);
    } else if (b0) {
        log_debug2("\nmgr_hello: server supports base:1.0 only");
        if (r0) {
            return use_protocol(scb, QMX_PROTO_NETCONF10);
        }
        log_error(
            "\nError: Server supports base:1.0 only;\n  Protocol 'netconf1.0' not enabled, dropping session "
            "'%d'",
            scb->sid);
    } else {
        // Neither b0 nor b1 being set cannot lead here: process_hello has already refused a list
        // without a base protocol, so 1.1 is certain.
        log_debug2("\nmgr_hello: server supports base:1.1 only");
        if (r1) {
            return use_protocol(scb, QMX_PROTO_NETCONF11);
        }
        log_error(
            "\nError: Server supports base:1.1 only;\n  Protocol 'netconf1.1' not enabled, dropping session "
            "'%d'",
            scb->sid);
    }
    // Reached when the two sides share no protocol, after the branch has logged why. The error
    // makes the dispatcher ask for shutdown.
    return ERR_MISSING_PARAMETER;
}

void set_targets(const ses_scb_t *scb, mgr_scb_t *mscb) {
    const boolean running = cap_std_set(&mscb->caplist, CAP_STDID_WRITE_RUNNING);
    const boolean candidate = cap_std_set(&mscb->caplist, CAP_STDID_CANDIDATE);
    // Having no writable target is logged but is no error, so the session can still go on with
    // MGR_TARGET_NONE.
    if (running || candidate) {
        mscb->targtyp = running && candidate ? MGR_TARGET_CAND_RUNNING
                        : running            ? MGR_TARGET_RUNNING
                                             : MGR_TARGET_CANDIDATE;
    } else {
        mscb->targtyp = MGR_TARGET_NONE;
        log_info("\nmgr_hello: no writable target found for session %u (a:%u)", scb->sid, mscb->agtsid);
    }
    mscb->starttyp = cap_std_set(&mscb->caplist, CAP_STDID_STARTUP) ? MGR_START_STARTUP : MGR_START_NOSTARTUP;
}

// Everything the server hello decides, after it was read.
status_t process_hello(ses_scb_t *scb, mgr_scb_t *mscb, const mgr_hello_msg_t *msg) {
    if (msg->capabilities == nullptr) {
        log_error("\nError: no <capabilities> found in server <hello>");
        return ERR_MISSING_PARAMETER;
    }
    if (!msg->sid_found) {
        log_error("\nError: no <session-id> found in server <hello>");
        return ERR_MISSING_PARAMETER;
    }
    // Stored before the remaining checks so that the later log lines, including the one for a
    // refused hello, show the server's session id.
    mscb->agtsid = msg->sid;
    status_t res = add_server_caps(mscb, msg->capabilities);
    if (res != NO_ERR) {
        return res;
    }
    // Has to come before choose_protocol, whose last branch takes base:1.1 for granted when
    // base:1.0 is absent.
    if (!cap_std_set(&mscb->caplist, CAP_STDID_V1) && !cap_std_set(&mscb->caplist, CAP_STDID_V11)) {
        log_error(
            "\nError: no support for base:1.0 or base:1.1 found in server <hello>;\n   dropping session '%d'",
            scb->sid);
        return ERR_MISSING_PARAMETER;
    }
    res = choose_protocol(scb, &mscb->caplist);
    // The targets are worked out whatever the protocol choice gave; the status returned is that of
    // the choice.
    set_targets(scb, mscb);
    return res;
}

}  // namespace

boolean mgr_hello_dispatch(ses_scb_t *scb, xml_node_t *top, void *context) {
    (void)context;
    QMX_RET_IF_MISSING(scb == nullptr, FALSE);
    QMX_RET_IF_MISSING(top == nullptr, TRUE);
    log_debug("\nmgr_hello got node");
    if (log_get_debug_level() >= LOG_DEBUG_DEBUG2) {
        xml_dump_node(top, LOG_DEBUG_DEBUG2);
    }
    // A second hello finds the state already changed by the first, so it is dropped without
    // touching the session's capabilities or id.
    if (scb->state != SES_ST_HELLO_WAIT) {
        log_info("\nmgr_hello dropped, wrong state for session %d", scb->sid);
        return TRUE;
    }
    auto *mscb = static_cast<mgr_scb_t *>(scb->mgrcb);
    mgr_hello_msg_t msg{};
    // Without a manager control block the error skips process_hello and leads to the shutdown
    // branch, which therefore tests mscb again before reading agtsid.
    status_t res = mscb != nullptr ? mgr_hello_read(scb, top, &msg) : SET_ERROR(ERR_INT_NULL_PTR);
    if (res == NO_ERR) {
        res = process_hello(scb, mscb, &msg);
    }
    if (res == NO_ERR) {
        // The old list is released before the new one takes its place. Ownership then moves to
        // mscb, and clearing msg.capabilities keeps the free at the end from releasing the same
        // list again.
        val_free_value(mscb->hello_caps);
        mscb->hello_caps = msg.capabilities;
        msg.capabilities = nullptr;
        scb->state = SES_ST_IDLE;
        log_debug("\nmgr_hello: received NETCONF <hello> ok");
    } else {
        log_info("\nmgr_connect error (%s)\n  dropping session %u (a:%u)", status_text(res), scb->sid,
                 mscb != nullptr ? mscb->agtsid : 0);
        scb->state = SES_ST_SHUTDOWN_REQ;
    }
    val_free_value(msg.capabilities);
    return TRUE;
}

namespace {

// A YANG-API or RESTCONF session has no <hello>: no session-id, the running datastore written
// directly and no startup, then its protocol.
status_t start_http_session(ses_scb_t *scb, ses_protocol_t protocol) {
    // Both callers have checked mgrcb for NULL, so it is used here without a test.
    auto *mscb = static_cast<mgr_scb_t *>(scb->mgrcb);
    mscb->agtsid = 0;
    mscb->targtyp = MGR_TARGET_RUNNING;
    mscb->starttyp = MGR_START_NOSTARTUP;
    return ses_set_protocol(scb, protocol);
}

}  // namespace

status_t mgr_hello_process_yangapi(ses_scb_t *scb, val_value_t *value) {
    QMX_RET_IF_MISSING(scb == nullptr || scb->mgrcb == nullptr, ERR_MISSING_PARAMETER);
    auto *mscb = static_cast<mgr_scb_t *>(scb->mgrcb);
    status_t res = start_http_session(scb, QMX_PROTO_YANGAPI);
    if (res != NO_ERR) {
        return res;
    }
    // The state turns idle before the modules are walked, so a failure below shows in the returned
    // status alone.
    scb->state = SES_ST_IDLE;
    log_debug("\nmgr_hello: YANG-API hello ok");
    for (val_value_t *mod = value != nullptr ? val_get_first_child(value) : nullptr; mod != nullptr;
         mod = val_get_next_child(mod)) {
        const xmlChar *uri = text_of(mod);
        if (mod->res != NO_ERR || uri == nullptr || xml_strcmp(mod->name, X("module")) != 0) {
            continue;
        }
        // A URI that is no module capability is added as an enterprise one, and the status of that
        // second call replaces the "skipped". An error from either call ends the walk, with
        // earlier entries kept.
        res = cap_add_modcap_str(&mscb->caplist, uri);
        if (res == INFO_OPERATION_SKIPPED) {
            log_debug2("\nmgr: Got unknown YANGAPI capability %s", uri);
            res = cap_add_ent(&mscb->caplist, uri);
        }
        if (res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

namespace {

// The text of a valid string child, or NULL.
const xmlChar *child_text(const val_value_t *parent, const char *name) {
    // The text returned belongs to the child: it must not be freed and is valid only while the
    // parent's tree is.
    const val_value_t *child = val_find_child_name(parent, X(name));
    return child != nullptr && child->res == NO_ERR ? text_of(child) : nullptr;
}

// The texts of the children of entry named name (of their child "name" when sub is set), each
// once, in document order, joined by commas. False when an entry lacks its text.
bool join_unique(const val_value_t *entry, const char *name, bool sub, std::string *out) {
    // The views point at the texts in the tree rather than at copies, so the entry must stay
    // unchanged during the walk.
    std::set<std::string_view> seen;
    for (val_value_t *child = val_get_first_child(entry); child != nullptr;
         child = val_get_next_child(child)) {
        if (xml_strcmp(child->name, X(name)) != 0) {
            continue;
        }
        const xmlChar *text = sub ? child_text(child, "name") : text_of(child);
        if (text == nullptr) {
            // Texts joined before this point stay in out, which matters to a caller that ignores
            // the result.
            return false;
        }
        std::string_view view(reinterpret_cast<const char *>(text));
        // insert reports whether the text is new: children a, b, a give "a,b".
        if (seen.insert(view).second) {
            out->append(out->empty() ? "" : ",").append(view);
        }
    }
    return true;
}

void set_restconf_targets(const ses_scb_t *scb, mgr_scb_t *mscb, const val_value_t *entry) {
    boolean candidate = FALSE;
    boolean running = FALSE;
    boolean startup = FALSE;
    for (val_value_t *child = val_get_first_child(entry); child != nullptr;
         child = val_get_next_child(child)) {
        const xmlChar *feature = xml_strcmp(child->name, X("feature")) == 0 ? text_of(child) : nullptr;
        if (feature != nullptr) {
            // The flags only go from false to true, so the order of the features does not matter.
            // With "candidate" and "startup" listed, the target becomes MGR_TARGET_CANDIDATE and
            // the start type MGR_START_STARTUP.
            candidate = candidate || xml_strcmp(feature, X("candidate")) == 0;
            running = running || xml_strcmp(feature, X("writable-running")) == 0;
            startup = startup || xml_strcmp(feature, X("startup")) == 0;
        }
    }
    // This replaces the running target set by start_http_session: an ietf-netconf entry with
    // neither feature leaves the session with no writable target.
    if (running || candidate) {
        mscb->targtyp = running && candidate ? MGR_TARGET_CAND_RUNNING
                        : running            ? MGR_TARGET_RUNNING
                                             : MGR_TARGET_CANDIDATE;
    } else {
        mscb->targtyp = MGR_TARGET_NONE;
        log_info("\nmgr_hello: no writable target found for session %u (a:%u)", scb->sid, mscb->agtsid);
    }
    mscb->starttyp = startup ? MGR_START_STARTUP : MGR_START_NOSTARTUP;
}

// One YANG-library module entry into a capability; *yanglib_rev is set for ietf-yang-library.
void add_restconf_module(const ses_scb_t *scb, mgr_scb_t *mscb, const val_value_t *entry,
                         const xmlChar **yanglib_rev) {
    const xmlChar *name = child_text(entry, "name");
    if (name == nullptr) {
        return;
    }
    // Done before the namespace is tested, so an ietf-netconf entry without one still sets the
    // targets although it adds no capability.
    if (xml_strcmp(name, X("ietf-netconf")) == 0 && scb->protocol == QMX_PROTO_RESTCONF) {
        set_restconf_targets(scb, mscb, entry);
    }
    const xmlChar *ns = child_text(entry, "namespace");
    const xmlChar *rev = child_text(entry, "revision");
    if (ns == nullptr) {
        return;
    }
    // An empty revision counts as none, which keeps a bare "&revision=" out of the URI.
    if (rev != nullptr && *rev == '\0') {
        rev = nullptr;
    }
    if (xml_strcmp(name, X("ietf-yang-library")) == 0) {
        *yanglib_rev = rev;
    }
    std::string features;
    std::string deviations;
    // A deviation without a name drops the module before anything is added to the list. For the
    // features the result is ignored: one without text ends the collecting, and the module is
    // added with those found so far.
    if (!join_unique(entry, "deviation", true, &deviations)) {
        return;
    }
    join_unique(entry, "feature", false, &features);
    // With namespace urn:x, name m, no revision and features a and b, the result is
    // "urn:x?module=m&features=a,b"; empty parts are left out.
    std::string uri =
        std::string(reinterpret_cast<const char *>(ns)) + "?module=" + reinterpret_cast<const char *>(name);
    if (rev != nullptr) {
        uri.append("&revision=").append(reinterpret_cast<const char *>(rev));
    }
    if (!features.empty()) {
        uri.append("&features=").append(features);
    }
    if (!deviations.empty()) {
        uri.append("&deviations=").append(deviations);
    }
    if (cap_add_modcap_str(&mscb->caplist, X(uri.c_str())) == INFO_OPERATION_SKIPPED) {
        log_debug2("\nmgr: Got unknown RESTCONF capability");
        status_t res = cap_add_ent(&mscb->caplist, X(uri.c_str()));
        if (res != NO_ERR) {
            log_error("\nError: Could not add enterprise URI (%s)", status_text(res));
        }
    }
}

status_t set_yanglib(cap_list_t *caps, const xmlChar *revision, const xmlChar *setid) {
    // Both copies are made before the list is touched, so when memory runs out the old revision
    // and id remain in place.
    xmlChar *rev = xml_strdup(revision);
    xmlChar *id = xml_strdup(setid);
    status_t res =
        rev != nullptr && id != nullptr ? cap_set_std(caps, CAP_STDID_YANG_LIBRARY) : ERR_INT_MALLOC_FAILED;
    if (res != NO_ERR) {
        qmx_mem_free(rev);
        qmx_mem_free(id);
        return res;
    }
    // The list owns these strings: the old ones are freed and the new copies are handed over, so
    // they are not freed here.
    qmx_mem_free(caps->cap_yanglib_revision);
    qmx_mem_free(caps->cap_yanglib_id);
    caps->cap_yanglib_revision = rev;
    caps->cap_yanglib_id = id;
    return NO_ERR;
}

}  // namespace

status_t mgr_hello_process_restconf(ses_scb_t *scb, val_value_t *value) {
    QMX_RET_IF_MISSING(scb == nullptr || scb->mgrcb == nullptr, ERR_MISSING_PARAMETER);
    auto *mscb = static_cast<mgr_scb_t *>(scb->mgrcb);
    // Must come before the walk: it sets the default targets, which would otherwise overwrite
    // those from ietf-netconf, and add_restconf_module tests scb->protocol.
    status_t res = start_http_session(scb, QMX_PROTO_RESTCONF);
    if (res != NO_ERR) {
        return res;
    }
    log_debug("\nmgr_hello: RESTCONF hello ok");
    // Without a module list the session keeps the defaults just set, and that counts as success.
    if (value == nullptr) {
        return NO_ERR;
    }
    // Points into an entry of value rather than at a copy; set_yanglib makes its own copy while
    // value is still alive.
    const xmlChar *yanglib_rev = nullptr;
    for (val_value_t *entry = val_get_first_child(value); entry != nullptr;
         entry = val_get_next_child(entry)) {
        if (entry->res == NO_ERR && xml_strcmp(entry->name, X("module")) == 0) {
            add_restconf_module(scb, mscb, entry, &yanglib_rev);
        }
    }
    const xmlChar *setid = child_text(value, "module-set-id");
    // Tested after the loop because the library's entry may stand anywhere in the list. If it is
    // absent, has no revision or has another one, the capability stays unset and the call still
    // succeeds.
    if (yanglib_rev != nullptr && setid != nullptr && xml_strcmp(yanglib_rev, X("2016-06-21")) == 0) {
        return set_yanglib(&mscb->caplist, yanglib_rev, setid);
    }
    return NO_ERR;
}
