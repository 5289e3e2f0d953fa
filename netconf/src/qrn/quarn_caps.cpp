/*
 * Turns the capabilities a server advertised into session state, a printed report and a list of
 * modules to load. report_capabilities prints what the server offers and, when told to set, also
 * records the default target and disables objects of modules the session lacks.
 * check_module_capabilities matches module capabilities against two shared search queues and fills
 * the session's searchresultQ with copies of local records or entries to fetch.
 * set_caps_search_queues has to hand those queues over first, since a capability that matches no
 * queue can only be fetched or skipped. setup_gui_client_data works from the modules already in
 * modptrQ and indexes their objects in two lists sorted by name.
 */
#include "quarn_caps.h"

#include <exception>
#include <string>

#include "cap.h"
#include "cap_dump.h"
#include "device_cfg.h"
#include "log.h"
#include "mgr.h"
#include "mgr_ses.h"
#include "obj_access.h"
#include "obj_config.h"
#include "obj_enabled.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_struct.h"
#include "qmx.h"
#include "qmx_lookup.h"
#include "qmx_mem.h"
#include "qmxmod_dirs.h"
#include "qmxmod_result.h"
#include "qrn_module.h"
#include "qrn_server_names.h"
#include "quarn_ses_cmd.h"
#include "quarn_vars.h"
#include "server_cb.h"
#include "ses.h"
#include "session_cb.h"
#include "session_cfg.h"
#include "sm.h"
#include "val.h"
#include "val_child.h"
#include "xml_util.h"

namespace {

// A running test suite's trace ends here; otherwise the log level is left as it is, since a
// pass runs all the time.
void end_test_trace(void) {
    if (const server_cb_t *server_cb = get_default_server_cb(); server_cb && server_cb->test_run.running) {
        disable_ut_trace();
    }
}

// Both queues are borrowed: this code searches them and copies records out, but does not free
// them. Either pointer may be null, so each walk tests the queue before using it.
struct search_queues_t {
    dlq_hdr_t *modlib = nullptr;
    dlq_hdr_t *cache = nullptr;
};

// The one shared instance, made on the first call. It is returned by reference so that
// set_caps_search_queues can overwrite it in place; no lock guards it here.
search_queues_t &queues() {
    static search_queues_t q;
    return q;
}

// Stands in for a null string in log arguments, because passing null for a %s conversion is
// undefined.
const char *or_none(const xmlChar *text) {
    return text ? to_char(text) : "none";
}

const char *or_empty(const xmlChar *text) {
    return text ? to_char(text) : "";
}

void say(const char *text) {
    // The text goes in as an argument and not as the format, so a percent sign in something the
    // server sent is printed as it is.
    log_write_at_level_append(LOG_DEBUG_INFO, "%s", text);
}

const char *protocol_text(ses_protocol_t protocol) {
    switch (protocol) {
        case QMX_PROTO_NETCONF10:
            return "RFC 4741 (base:1.0)";
        case QMX_PROTO_NETCONF11:
            return "RFC 6241 (base:1.1)";
        case QMX_PROTO_YANGAPI:
            return "draft-varnel-netconf-yang-api-01";
        case QMX_PROTO_ZOVIZID:
            return "zo-vizid 1.0";
        case QMX_PROTO_RESTCONF:
            return "RFC 8040";
        default:
            return "unknown";
    }
}

// Host text: the saved device's server, else the start-up parameter, else the manager's.
std::string host_text(const session_cb_t *session_cb, const mgr_scb_t *mscb) {
    std::string host = "localhost";
    if (session_cb->session_cfg && session_cb->session_cfg->device &&
        session_cb->session_cfg->device->server) {
        host = to_char(session_cb->session_cfg->device->server);
    } else if (const val_value_t *parms = get_connect_valset()) {
        // With start-up parameters but no server among them the host reads "--"; "localhost" is
        // left only when there is neither a saved device server nor a parameter set.
        const val_value_t *server = val_find_child(parms, nullptr, to_xml("server"));
        host = server && server->v.str ? to_char(server->v.str) : "--";
    }
    // Runs last and overrides: a target known to the manager replaces whatever the saved device or
    // the start-up parameter gave.
    if (mscb && mscb->target) {
        host = to_char(mscb->target);
    }
    return host;
}

// Disables the top-level objects (and their children) of modules the server lacks.
void disable_unsupported(session_cb_t *session_cb) {
    // Without the session's module list there is nothing to judge support by, so the objects are
    // left as they are and only a warning is logged.
    if (!session_has_modules(session_cb)) {
        log_warn("\nWarning: cannot disable unsupported objects");
        return;
    }
    for (auto *modptr = dlq_firstRec<modptr_t>(&session_cb->modptrQ); modptr; modptr = dlq_nextRec(modptr)) {
        for (obj_template_t *obj = qmx_get_first_object(modptr->mod); obj;
             obj = qmx_get_next_object(modptr->mod, obj)) {
            if (!module_supported_by_session(session_cb, obj_get_mod_name(obj), nullptr)) {
                obj_force_disabled(obj);
            }
        }
    }
}

void print_caplists(const cap_list_t *caplist) {
    say("\n\nServer Protocol Capabilities");
    cap_dump_stdcaps(caplist, LOG_DEBUG_INFO, nullptr);
    say("\n\nServer Module Capabilities");
    cap_dump_modcaps(caplist, LOG_DEBUG_INFO, nullptr);
    say("\n\nServer Enterprise Capabilities");
    cap_dump_entcaps(caplist, LOG_DEBUG_INFO, nullptr);
    say("\n");
}

// Step 9: the target, printed and, with set, recorded.
void report_target(session_cb_t *session_cb, const mgr_scb_t *mscb, boolean set, bool print) {
    // Held as a plain number so that the QRN_TARGET_ values can be cases of the same switch as the
    // manager's MGR_TARGET_ values.
    const uint32_t kind = static_cast<uint32_t>(mscb->targtyp);
    const xmlChar *force = session_cb->session_vars.force_target;
    // Only the exact text "running" counts, and it matters only when the server offers both
    // targets. For MGR_TARGET_CAND_RUNNING it gives target "running" with id 0; any other value,
    // or none, gives "candidate" with id 1.
    const bool force_running = force && xml_strcmp(force, to_xml("running")) == 0;
    std::string text;
    // Stays null for no target, the two file kinds and unknown kinds. Their id is 0, the same as
    // for running, so the id alone does not tell running from having no target; the name does.
    const char *target = nullptr;
    uint32_t id = 0;
    bool candidate_target = false;
    switch (kind) {
        case MGR_TARGET_NONE:
            text = "none";
            break;
        case MGR_TARGET_CANDIDATE:
            text = "<candidate>";
            target = "candidate";
            id = 1;
            candidate_target = true;
            break;
        case MGR_TARGET_RUNNING:
            text = "<running>";
            target = "running";
            break;
        case QRN_TARGET_LOCAL_FILE:
            text = "none -- local file";
            break;
        case QRN_TARGET_REMOTE_FILE:
            text = "none -- remote file";
            break;
        case MGR_TARGET_CAND_RUNNING:
            candidate_target = true;
            if (force_running) {
                text = "<running> (<candidate> also supported)";
                target = "running";
            } else {
                text = "<candidate> (<running> also supported)";
                target = "candidate";
                id = 1;
            }
            break;
        default:
            text = "none -- unknown (" + std::to_string(kind) + ")";
            break;
    }
    if (print) {
        say("\nDefault target set to: ");
        say(text.c_str());
    }
    if (set) {
        // Points at a string literal or is null, so the session must not free it.
        session_cb->default_target = target;
        session_cb->default_target_id = id;
        session_cb->candidate_is_target = candidate_target ? TRUE : FALSE;
        if (mscb->starttyp == MGR_START_STARTUP) {
            session_cb->startup_supported = TRUE;
        }
    }
}

// Words the result of session_save_operation: 1 is a commit, 2 a single copy-config, 3 a commit
// followed by a copy to startup; any other value means there is nothing to do.
std::string save_text(const session_cb_t *session_cb, const mgr_scb_t *mscb) {
    switch (session_save_operation(mscb, session_cb)) {
        case 1:
            return "commit";
        case 3:
            return "commit + copy-config <running> <startup>";
        case 2: {
            const uint32_t kind = static_cast<uint32_t>(mscb->targtyp);
            // Operation 2 covers two cases, told apart by the target kind: a server whose target
            // is a local or remote file saves running to a URL, any other saves it to startup.
            return kind == QRN_TARGET_LOCAL_FILE || kind == QRN_TARGET_REMOTE_FILE
                       ? "copy-config <running> <url>"
                       : "copy-config <running> <startup>";
        }
        default:
            return "none";
    }
}

void report_yanglib(session_cb_t *session_cb, const cap_list_t *caplist) {
    const bool v11 = cap_std_set(caplist, CAP_STDID_YANG_LIBRARY_1_1);
    // False whenever 1.1 is present, so a server that advertises both versions is reported as 1.1
    // and its identifier is labelled content-id, not module-set-id.
    const bool v10 = !v11 && cap_std_set(caplist, CAP_STDID_YANG_LIBRARY);
    if (!v11 && !v10) {
        say("\nYANG library URI not found");
        return;
    }
    say("\nYANG library set to: ");
    // The version is named only when the capability carried a revision; otherwise it reads
    // "unknown" although the library URI was found.
    say(caplist->cap_yanglib_revision ? (v11 ? "1.1 (RFC 8525)" : "1.0 (RFC 7895)") : "unknown");
    say(v11 ? "\ncontent-id: " : "\nmodule-set-id: ");
    if (caplist->cap_yanglib_id) {
        // The session owns its copy of the identifier. The earlier copy is released first, so that
        // reporting again on the same session does not leak it.
        qmx_mem_free(session_cb->content_id);
        session_cb->content_id = xml_strdup(caplist->cap_yanglib_id);
        say(to_char(caplist->cap_yanglib_id));
    } else {
        say("unknown");
    }
}

// The notification part of the report, by the subscription layer (mode 1: the summary).
void report_notif_caps(server_cb_t *server_cb, session_cb_t *session_cb, uint32_t mode) {
    // The hooks may be absent, in which case the report simply has no notification part.
    if (const session_subscribe_hooks_t *hooks = session_subscribe_hooks()) {
        hooks->report_caps(server_cb, session_cb, mode);
    }
}

// The chain fills the queue again once the YANG library has grown the capability list: the
// entries an earlier call made go first, so each capability keeps one entry.
void drop_capability_entries(dlq_hdr_t *searchQ) {
    for (auto *sr = dlq_firstRec<qmxmod_search_result_t>(searchQ); sr;) {
        // Read before the entry can be freed, since the link to the next one lives inside the
        // record.
        auto *next = dlq_nextRec(sr);
        // Only entries made from capabilities carry this flag; whatever else is in the queue
        // stays.
        if (sr->flags & QMXMOD_SR_FL_CAPMATCH) {
            dlq_remove(&sr->qhdr);
            qmxmod_free_search_result(sr);
        }
        sr = next;
    }
}

// A copy of the record of a module on the module path or in the module cache. A cache record
// that names no file (a fetch recorded it and the folder could not be read again) stands for
// the cache's module[@revision].yang; without a cache folder the module is fetched again.
qmxmod_search_result_t *local_copy(const qmxmod_search_result_t *found, bool cached) {
    // A clone is needed because a record is linked through its own qhdr and can sit in one queue
    // at a time; the found record has to stay in the search queue.
    qmxmod_search_result_t *copy = qmxmod_clone_search_result(found);
    // Returned unchanged when the clone failed, when it already names its file, or when it came
    // from the module path; only a cache record without a file goes on.
    if (!copy || copy->source || !cached) {
        return copy;
    }
    status_t res = NO_ERR;
    xmlChar *name = qrn_module_file_name(copy->module, copy->revision, &res);
    if (const char *dir = qmxmod_get_quarn_cache_dir(); name && dir) {
        // For a folder "/tmp/c" and the name "m@2020-01-01.yang" the source becomes
        // "/tmp/c/m@2020-01-01.yang".
        const std::string path = std::string(dir) + "/" + to_char(name);
        copy->source = xml_strdup(to_xml(path.c_str()));
    }
    qmx_mem_free(name);
    // Covers a missing name, a missing cache folder and a failed copy of the path alike. The error
    // status also keeps add_found_entry from flagging the record as a module at hand.
    if (!copy->source) {
        copy->res = ERR_MODULE_NOT_FOUND;
    }
    return copy;
}

void add_found_entry(dlq_hdr_t *searchQ, cap_rec_t *cap, const qmxmod_search_result_t *found, bool cached) {
    qmxmod_search_result_t *copy = local_copy(found, cached);
    if (!copy) {
        log_error("\nError: cannot load file, malloc failed\n");
        return;
    }
    // A plain pointer into the capability list, not a copy, so the entry must not be used after
    // that list is gone.
    copy->cap = cap;
    // The mark by which drop_capability_entries recognises this entry on the next pass.
    copy->flags |= QMXMOD_SR_FL_CAPMATCH;
    // Excludes submodules, which name the module they belong to, and records that local_copy found
    // no file for.
    if (!copy->belongsto && copy->res == NO_ERR) {
        copy->flags |= QMXMOD_SR_FL_ISMOD;
    }
    log_debug4("\nAdd search-lib for mod: %s rev: %s ns: %s", or_none(copy->module), or_none(copy->revision),
               or_none(copy->namespaceuri));
    dlq_enque(&copy->qhdr, searchQ);
}

// The entry carries name and revision but no source and no module flag, which sets it apart from a
// local copy. The revision may be null; the module may not, and the caller has returned before
// this point when there is no name.
void add_fetch_entry(dlq_hdr_t *searchQ, cap_rec_t *cap, const xmlChar *module, const xmlChar *revision) {
    qmxmod_search_result_t *made = qmxmod_new_search_result_str(module, revision);
    if (!made) {
        log_error("\nError: cannot load module '%s', malloc failed\n", to_char(module));
        return;
    }
    made->cap = cap;
    made->flags |= QMXMOD_SR_FL_CAPMATCH;
    log_debug4("\nAdd searchresult from capability (%s:%s)", to_char(module), or_none(revision));
    dlq_enque(&made->qhdr, searchQ);
    log_debug("\ncheck_module_capabilities: Module '%s' not available, will try <get-schema>",
              to_char(module));
}

// One module capability into the queue: the local copy when the module path or the module cache
// has the module, else an entry to fetch. A name the server sent is checked before it is looked
// up, asked for or made a path of.
void add_capability_entry(dlq_hdr_t *searchQ, cap_rec_t *cap, bool monitoring) {
    const xmlChar *module = nullptr;
    const xmlChar *revision = nullptr;
    const xmlChar *ns = nullptr;
    cap_split_modcap(cap, &module, &revision, &ns);
    // A capability that did not split into a namespace is looked up by its whole URI instead.
    if (!ns) {
        ns = cap->cap_uri;
    }
    if (!ns) {
        log_warn("\nWarning: skipping enterprise capability for URI '%s'", or_none(cap->cap_uri));
        return;
    }
    // Tested only when there is a name: a capability without one can still match a local record by
    // its namespace.
    if (module && !qrn_server_module_ok(module, revision)) {
        return;
    }
    log_debug4("\nsession_cb autoload: checking capability (%s:%s)", or_none(module), or_none(revision));
    const search_queues_t &q = queues();
    // The order sets the preference: a module found on the module path wins over one in the cache,
    // and the first match ends the search.
    for (dlq_hdr_t *queue : {q.modlib, q.cache}) {
        if (const qmxmod_search_result_t *found =
                queue ? qmxmod_find_search_result(queue, module, revision, ns) : nullptr) {
            // The last argument tells local_copy whether the record came from the cache, the one
            // case in which a missing file name is filled in.
            add_found_entry(searchQ, cap, found, queue == q.cache);
            return;
        }
    }
    // Nothing local matched the namespace, and without a name there is nothing to ask a server
    // for.
    if (!module) {
        log_info("\nAutoload skipping cap; No module name found for ns '%s'\n", to_char(ns));
        return;
    }
    // The warning is kept for servers without the monitoring module, because that module defines
    // get-schema; with it the miss is expected to be resolved by a fetch.
    if (!monitoring && revision) {
        log_warn("\nWarning: module '%s' revision '%s' not available", to_char(module), to_char(revision));
    } else if (!monitoring) {
        log_warn("\nWarning: module '%s' (no revision) not available", to_char(module));
    }
    // Queued without the monitoring module as well: a schema server may fetch what this
    // server cannot serve, and without one the entry is dropped at compile time.
    add_fetch_entry(searchQ, cap, module, revision);
}

}  // namespace

void set_caps_search_queues(dlq_hdr_t *modlibQ, dlq_hdr_t *cacheQ) {
    // Replaces both pointers at once. The caller keeps ownership and must keep the queues alive
    // while capabilities are being checked.
    queues() = {modlibQ, cacheQ};
}

// With set the session is changed as well as reported on; without it the call only prints. A
// show_level of 0 or 1 without set gives the short form, while set or a higher level gives the
// full one.
status_t report_capabilities(server_cb_t *server_cb, session_cb_t *session_cb, ses_scb_t *scb, boolean set,
                             uint32_t show_level) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb || !scb, ERR_INT_NULL_PTR);
    // A call that only displays has nothing to do at a log level that hides its output. A set call
    // goes on regardless, because its changes to the session are needed even when nothing is
    // printed.
    if (!set && log_get_debug_level() <= LOG_DEBUG_WARN) {
        return NO_ERR;
    }
    end_test_trace();
    mgr_scb_t *mscb = mgr_ses_get_mscb(scb);
    if (!mscb) {
        return ERR_INT_NULL_PTR;
    }
    // Governs output only: in other program modes the steps under set still run and the target is
    // still recorded.
    const bool print = get_program_mode() == 1;
    if (set) {
        cap_fix_modcaps_modules(&mscb->caplist);
        disable_unsupported(session_cb);
    }
    const ses_protocol_t protocol = ses_get_protocol(scb);
    if (print) {
        const std::string host = host_text(session_cb, mscb);
        log_write_at_level(LOG_DEBUG_INFO, "\n\n%s session established for %s on %s",
                           to_char(qmx_get_protocol_name(protocol)), or_empty(scb->username), host.c_str());
        log_write_at_level_append(LOG_DEBUG_INFO, "\n\nClient Session Id: %u", scb->sid);
        log_write_at_level_append(LOG_DEBUG_INFO, "\nServer Session Id: %u", mscb->agtsid);
        if (server_cb->zazov_mode || set || show_level > 1) {
            print_caplists(&mscb->caplist);
        }
        say("\nProtocol version set to: ");
        say(protocol_text(protocol));
    }
    // The short report ends here, so the steps below run only with set or a level above 1.
    if (!set && show_level <= 1) {
        if (print) {
            report_notif_caps(server_cb, session_cb, 1);
        }
        return NO_ERR;
    }
    report_target(session_cb, mscb, set, print);
    if (!print) {
        return NO_ERR;
    }
    say("\nSave operation mapped to: ");
    say(save_text(session_cb, mscb).c_str());
    say("\nDefault with-defaults behavior: ");
    say(mscb->caplist.cap_defstyle ? to_char(mscb->caplist.cap_defstyle) : "unknown");
    if (protocol != QMX_PROTO_RESTCONF) {
        say("\nAdditional with-defaults behavior: ");
        // Three outcomes: the advertised list if there is one; "none" when the server named just
        // its basic behaviour, for example "explicit" alone; "unknown" when it said nothing about
        // defaults.
        say(mscb->caplist.cap_supported  ? to_char(mscb->caplist.cap_supported)
            : mscb->caplist.cap_defstyle ? "none"
                                         : "unknown");
    }
    report_yanglib(session_cb, &mscb->caplist);
    report_notif_caps(server_cb, session_cb, 0);
    // Level 1 gets this far only together with set, since the short report has returned above.
    if (show_level == 1) {
        say("\n");
    }
    // Reached only after a full report was really printed; the short form and the modes without
    // output return earlier and leave the flag alone.
    session_cb->connect_reported = TRUE;
    server_cb->prompt_refresh = TRUE;
    return NO_ERR;
}

void check_module_capabilities(server_cb_t *, session_cb_t *session_cb, ses_scb_t *scb) {
    QMX_VOID_IF_MISSING(!session_cb || !scb);
    mgr_scb_t *mscb = mgr_ses_get_mscb(scb);
    if (!mscb) {
        return;
    }
    // Null when no root is current. When set, its own capability list is the one turned into queue
    // entries, while the monitoring test still looks at the session's list.
    const auto *root = static_cast<const sm_rootcb_t *>(session_cb->cur_rootcb);
    log_debug("\n\nChecking Server Modules...\n");
    const bool netconf =
        ses_get_protocol(scb) != QMX_PROTO_RESTCONF && ses_get_protocol(scb) != QMX_PROTO_YANGAPI;
    // Only logged: a missing base:1.0 does not stop the check, as a server may offer base:1.1
    // alone.
    if (netconf && !root && !cap_std_set(&mscb->caplist, CAP_STDID_V1)) {
        log_debug("\nNETCONF base:1.0 capability not found");
    }
    if (!root && log_get_debug_level() >= LOG_DEBUG_DEBUG2) {
        log_debug2("\nModule search Q:");
        const search_queues_t &q = queues();
        for (dlq_hdr_t *queue : {q.modlib, q.cache}) {
            for (auto *sr = queue ? dlq_firstRec<qmxmod_search_result_t>(queue) : nullptr; sr;
                 sr = dlq_nextRec(sr)) {
                log_debug2("\nModule: %s, rev: %s, ns: %s", or_empty(sr->module), or_empty(sr->revision),
                           or_empty(sr->namespaceuri));
            }
        }
    }
    // Two lookups, because the namespace may be advertised bare or followed by parameters, as in
    // "...ietf-netconf-monitoring?module=ietf-netconf-monitoring&revision=2010-10-04", which only
    // the prefix search finds.
    const bool monitoring =
        cap_has_capability(&mscb->caplist, to_xml("urn:ietf:params:xml:ns:yang:ietf-netconf-monitoring")) ||
        cap_find_cap_prefix(&mscb->caplist, to_xml("urn:ietf:params:xml:ns:yang:ietf-netconf-monitoring"));
    session_cb->retrieval_supported = monitoring ? TRUE : FALSE;
    // Tested after retrieval_supported is set, so that flag is right for the session even with
    // autoload off.
    if (!session_cb->session_vars.autoload) {
        log_info("\nAutoload: Skipping module capabilities, autoload disabled");
        return;
    }
    cap_list_t *caplist = root ? root->caplist : &mscb->caplist;
    // Has to come before the loop below, which appends without looking for entries already
    // present.
    drop_capability_entries(&session_cb->searchresultQ);
    for (cap_rec_t *cap = caplist ? cap_first_modcap(caplist) : nullptr; cap; cap = cap_next_modcap(cap)) {
        add_capability_entry(&session_cb->searchresultQ, cap, monitoring);
    }
}

// Keeps the list sorted by object name, then by module name, in a single walk. With a:port and
// c:port listed, adding b:port passes a:port, stops at c:port and is inserted before it, and all
// three end up marked as duplicates. Adding b:port once more to a configuration list returns
// ERR_DUPLICATE_ENTRY.
status_t add_gui_objptr(dlq_hdr_t *list, obj_template_t *obj, boolean notifications) {
    QMX_RET_IF_MISSING(!list || !obj, ERR_INT_NULL_PTR);
    const xmlChar *name = obj_get_name(obj);
    const xmlChar *modname = obj_get_mod_name(obj);
    qmx_backptr_t *ahead = nullptr;
    for (auto *entry = dlq_firstRec<qmx_backptr_t>(list); entry; entry = dlq_nextRec(entry)) {
        auto *other = static_cast<obj_template_t *>(entry->node);
        const int byname = xml_strcmp(obj_get_name(other), name);
        // The list is sorted, so the first greater name proves that no equal one follows, and the
        // new entry belongs right before it.
        if (byname > 0) {
            ahead = entry;
            break;
        }
        if (byname < 0) {
            continue;
        }
        // Both sides are marked, so that either object shows that its bare name is ambiguous.
        obj_set_dup_local(other);
        obj_set_dup_local(obj);
        // A notification list keeps one entry per name: the first one stays, the newcomer is only
        // marked, and success is returned so that the caller logs no failure.
        if (notifications) {
            return NO_ERR;
        }
        const int bymod = xml_strcmp(obj_get_mod_name(other), modname);
        if (bymod == 0) {
            return ERR_DUPLICATE_ENTRY;
        }
        if (bymod > 0) {
            ahead = entry;
            break;
        }
    }
    // The entry belongs to the list, but the object it points to still belongs to its module;
    // cleaning the list must come before that module's objects are used up or freed.
    qmx_backptr_t *backptr = qmx_new_backptr(obj);
    if (!backptr) {
        return ERR_INT_MALLOC_FAILED;
    }
    // No position found means the list is empty or holds only smaller keys, so appending keeps the
    // order.
    if (ahead) {
        dlq_insertAhead(&backptr->qhdr, &ahead->qhdr);
    } else {
        dlq_enque(&backptr->qhdr, list);
    }
    return NO_ERR;
}

void setup_gui_client_data(session_cb_t *session_cb) {
    QMX_VOID_IF_MISSING(!session_cb);
    // Both lists are built anew: entries of an earlier connection point into modules a
    // reconnect may have freed.
    qmx_clean_backptrQ(&session_cb->config_objectQ);
    qmx_clean_backptrQ(&session_cb->notif_objectQ);
    log_debug4("\nSetting up config_objectQ for session_cb %p %u modptrs", static_cast<void *>(session_cb),
               dlq_count(&session_cb->modptrQ));
    for (auto *modptr = dlq_firstRec<modptr_t>(&session_cb->modptrQ); modptr; modptr = dlq_nextRec(modptr)) {
        qmx_module_t *mod = modptr->mod;
        const char *modname = to_char(qmx_get_modname(mod));
        log_debug4("\nChecking module '%s' for config objects", modname);
        // Skips the object walk for modules without data nodes. The notification walk further down
        // stands outside this test, because a module may define notifications and no data.
        if (qmx_mod_has_data_nodes(mod, TRUE, FALSE)) {
            for (obj_template_t *obj = qmx_get_first_object(mod); obj; obj = qmx_get_next_object(mod, obj)) {
                // An object is listed only if it is enabled, so anything disable_unsupported has
                // switched off before this runs stays out of the lists.
                if (obj_is_enabled(obj) && !obj_is_deleted(obj) && obj_is_data(obj) &&
                    obj_get_config_flag_deep(obj)) {
                    log_debug4("\nAdding config object '%s:%s'", modname, to_char(obj_get_name(obj)));
                    // A failure costs just this one object: it is logged and the walk goes on,
                    // leaving a usable list.
                    if (const status_t res = add_gui_objptr(&session_cb->config_objectQ, obj, FALSE);
                        res != NO_ERR) {
                        log_error("\nAdd config object pointer for '%s:%s' failed (%s)", modname,
                                  to_char(obj_get_name(obj)), status_text(res));
                    }
                }
            }
        }
        log_debug4("\nChecking module '%s' for notifications", modname);
        for (obj_template_t *obj = qmx_get_first_object(mod); obj; obj = qmx_get_next_object(mod, obj)) {
            if (obj_is_enabled(obj) && !obj_is_deleted(obj) && obj_is_notif(obj)) {
                log_debug4("\nAdding notification object '%s:%s'", modname, to_char(obj_get_name(obj)));
                if (const status_t res = add_gui_objptr(&session_cb->notif_objectQ, obj, TRUE);
                    res != NO_ERR) {
                    log_error("\nAdd notif object pointer for '%s:%s' failed (%s)", modname,
                              to_char(obj_get_name(obj)), status_text(res));
                }
            }
        }
    }
    log_debug4("\nFinished config_objectQ with %u objptrs", dlq_count(&session_cb->config_objectQ));
    log_debug4_append("\nFinished notif_objectQ with %u objptrs", dlq_count(&session_cb->notif_objectQ));
}
