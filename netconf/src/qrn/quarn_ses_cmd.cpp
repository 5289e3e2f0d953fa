/*
 * Answers questions about sessions, server capabilities and command names, and keeps a few owned
 * strings and records for them. get_etag stores the server's tag in the context and
 * get_cap_config_id stores an id in the session; config_id_matches_etag compares the two.
 * Capability questions go from the session through its manager session to the server's list, which
 * is borrowed. Several functions take no context and fetch the default one, logging an error when
 * there is none. Around a command, disable_ut_trace may change the global log level and
 * enable_log_trace sets it back to the current session's.
 */
#include "quarn_ses_cmd.h"

#include <array>
#include <string_view>
#include <utility>

#include "cap.h"
#include "device_cfg.h"
#include "log.h"
#include "mgr.h"
#include "mgr_rpc.h"
#include "mgr_ses.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_search.h"
#include "qmx_mem.h"
#include "quarn_cmd.h"
#include "quarn_vars.h"
#include "server_cb.h"
#include "session_cb.h"
#include "session_cfg.h"
#include "user_cfg.h"
#include "val.h"
#include "val_clone.h"
#include "xml_util.h"

namespace {

constexpr const char *QUARN_MOD = "ravav-evu";

std::string_view view(const xmlChar *text) {
    return text ? std::string_view(reinterpret_cast<const char *>(text)) : std::string_view();
}

// An id of 0 stands for no manager session, so such a session is passed over whatever
// session_cb_connected says.
bool connected_with_sid(const session_cb_t *session_cb) {
    return session_cb->mgr_sid != 0 && session_cb_connected(session_cb);
}

// Tests the given record itself before moving on, so callers pass the first candidate: the queue
// head, or the record after the last one returned. Null in gives null out.
session_cb_t *connected_from(session_cb_t *session_cb) {
    for (; session_cb; session_cb = dlq_nextRec(session_cb)) {
        if (connected_with_sid(session_cb)) {
            return session_cb;
        }
    }
    return nullptr;
}

// The list lives inside the manager session's control block, so it is looked up afresh on each
// call. Null comes back when the id is 0 or either lookup fails.
const cap_list_t *server_caps(const session_cb_t *session_cb) {
    ses_scb_t *scb = session_cb->mgr_sid ? mgr_ses_get_scb(session_cb->mgr_sid) : nullptr;
    const mgr_scb_t *mscb = scb ? mgr_ses_get_mscb(scb) : nullptr;
    return mscb ? &mscb->caplist : nullptr;
}

// The log level that commands of the session run at: its own, or the global one for the
// engine's default session.
log_debug_t session_log_level(const session_cb_t *session_cb) {
    // A null session takes the global level too, so the result of get_cur_session can be passed in
    // unchecked.
    if (!session_cb || session_cb->default_session) {
        return get_quarn_vars()->session_defaults.log_level;
    }
    return session_cb->session_vars.log_level;
}

// Copies before it frees: when memory runs out the old string stays in the slot, and text may even
// point into that old string.
boolean replace_text(xmlChar *&slot, const xmlChar *text) {
    xmlChar *copy = xml_strdup(text);
    if (!copy) {
        return FALSE;
    }
    qmx_mem_free(slot);
    slot = copy;
    return TRUE;
}

// The protocol operations a shell may send, whatever their module calls itself.
constexpr std::array<std::string_view, 12> SHELL_PROTOCOL_OPS = {
    "get",         "cancel-commit", "commit", "copy-config", "delete-config", "discard-changes",
    "edit-config", "kill-session",  "lock",   "unlock",      "validate",      "get-config"};

// The order is tied to the QRN_CONFIG_EDIT_ numbers less one: "line" at index 0 is mode 1,
// "manual" at index 2 is mode 3. Both name functions depend on it.
constexpr std::array<std::string_view, 3> CONFIG_EDIT_MODES = {"line", "level", "manual"};

}  // namespace

subscribe_cb_t *new_subscribe_cb(const xmlChar *stream, const xmlChar *datastore, const xmlChar *filter,
                                 const xmlChar *encoding, const xmlChar *description) {
    // Zeroed memory leaves null slots for texts not copied yet, which the failure path below
    // relies on, and starts kind and state at their NONE values.
    auto *subscription = static_cast<subscribe_cb_t *>(qmx_mem_zalloc(sizeof(subscribe_cb_t)));
    if (!subscription) {
        return nullptr;
    }
    const std::pair<xmlChar **, const xmlChar *> texts[] = {{&subscription->stream, stream},
                                                            {&subscription->datastore, datastore},
                                                            {&subscription->filter, filter},
                                                            {&subscription->encoding, encoding},
                                                            {&subscription->description, description}};
    for (const auto &[slot, text] : texts) {
        // An absent text leaves its slot null. A failed copy releases the record together with the
        // texts copied so far, so the caller gets a whole record or none.
        if (text && !(*slot = xml_strdup(text))) {
            free_subscribe_cb(subscription);
            return nullptr;
        }
    }
    return subscription;
}

// Frees the texts and the record but does not unlink it, so a record still in a session's queue
// must be taken off first.
void free_subscribe_cb(subscribe_cb_t *subscription) {
    QMX_VOID_QUIET_IF_MISSING(!subscription);
    for (xmlChar *text : {subscription->stream, subscription->datastore, subscription->filter,
                          subscription->encoding, subscription->description}) {
        qmx_mem_free(text);
    }
    qmx_mem_free(subscription);
}

session_cb_t *first_connected_session(server_cb_t *server_cb) {
    QMX_RET_IF_MISSING(!server_cb, nullptr);
    return connected_from(dlq_firstRec<session_cb_t>(&server_cb->session_cbQ));
}

// The session must still be linked in its list, so a loop that may free it has to fetch the next
// one beforehand.
session_cb_t *next_connected_session(session_cb_t *session_cb) {
    QMX_RET_IF_MISSING(!session_cb, nullptr);
    return connected_from(dlq_nextRec(session_cb));
}

boolean session_is_connected(server_cb_t *server_cb, session_cb_t *session_cb) {
    if (!server_cb) {
        return FALSE;
    }
    session_cb_t *session = session_cb ? session_cb : get_cur_session(server_cb);
    return session ? session_cb_connected(session) : FALSE;
}

// The returned string belongs to the capability list: it must not be freed, nor kept beyond the
// life of the manager session.
const xmlChar *get_session_content_id(session_cb_t *session_cb) {
    QMX_RET_IF_MISSING(!session_cb, nullptr);
    const cap_list_t *caps = server_caps(session_cb);
    return caps ? caps->cap_yanglib_id : nullptr;
}

boolean config_id_matches_etag(server_cb_t *server_cb, session_cb_t *session_cb) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb, FALSE);
    // Two absent values are no match: without both texts nothing shows that the configuration is
    // unchanged.
    return server_cb->etag && session_cb->config_id_text &&
                   xml_strcmp(server_cb->etag, session_cb->config_id_text) == 0
               ? TRUE
               : FALSE;
}

status_t get_etag(server_cb_t *server_cb, session_cb_t *session_cb, mgr_rpc_rpy_t *reply) {
    (void)session_cb;
    QMX_RET_IF_MISSING(!server_cb || !reply, ERR_INT_NULL_PTR);
    if (!reply->etag) {
        return NO_ERR;
    }
    log_debug2("\netag: %s \n", reinterpret_cast<const char *>(reply->etag));
    // An equal tag keeps the stored string, which avoids an allocation and leaves pointers to it
    // valid.
    if (server_cb->etag && xml_strcmp(server_cb->etag, reply->etag) == 0) {
        return NO_ERR;
    }
    return replace_text(server_cb->etag, reply->etag) ? NO_ERR : ERR_INT_MALLOC_FAILED;
}

status_t get_cap_config_id(server_cb_t *server_cb, session_cb_t *session_cb, const cap_list_t *caplist) {
    (void)server_cb;
    QMX_RET_IF_MISSING(!session_cb || !caplist, ERR_INT_NULL_PTR);
    const cap_rec_t *found = nullptr;
    // The first config-id capability with a URI wins. The loop step still advances cap after a
    // hit, so the hit is held in found.
    for (auto *cap = dlq_firstRec<cap_rec_t>(&caplist->capQ); cap && !found; cap = dlq_nextRec(cap)) {
        if (cap->cap_subject == CAP_SUBJTYP_CONFIG_ID && cap->cap_uri) {
            found = cap;
        }
    }
    if (!found) {
        return ERR_DEFINITION_NOT_FOUND;
    }
    const std::string_view uri = view(found->cap_uri);
    const xmlChar *config_id = nullptr;
    // With the marker present the id is the text after the URI's first equals sign:
    // "x:config-id?id=42" gives "42". Otherwise the first character is dropped, so "x42" gives
    // "42"; an empty URI is used as it stands, because one step forward would pass its terminator.
    if (uri.find("config-id?id=") != std::string_view::npos) {
        config_id = found->cap_uri + uri.find('=') + 1;
    } else {
        config_id = uri.empty() ? found->cap_uri : found->cap_uri + 1;
    }
    log_debug2("\nconfig_id: %s \n", reinterpret_cast<const char *>(config_id));
    return replace_text(session_cb->config_id_text, config_id) ? NO_ERR : ERR_INT_MALLOC_FAILED;
}

boolean session_has_notif_interleave(session_cb_t *session_cb) {
    QMX_RET_IF_MISSING(!session_cb, FALSE);
    const cap_list_t *caps = server_caps(session_cb);
    return caps && cap_std_set(caps, CAP_STDID_NOTIFICATION) && cap_std_set(caps, CAP_STDID_INTERLEAVE)
               ? TRUE
               : FALSE;
}

subscribe_cb_t *find_subscribe_cb(session_cb_t *session_cb, const xmlChar *first_name,
                                  const xmlChar *second_name) {
    QMX_RET_IF_MISSING(!session_cb || !first_name, nullptr);
    for (auto *sub = dlq_firstRec<subscribe_cb_t>(&session_cb->subscriptionQ); sub; sub = dlq_nextRec(sub)) {
        // Records without a stream, such as datastore subscriptions, can never match here.
        if (!sub->stream || xml_strcmp(sub->stream, first_name) != 0) {
            continue;
        }
        // The conditional binds loosest: with a second name the filter must exist and be equal,
        // without one it must be absent. A search for a stream alone thus passes over a filtered
        // record of that stream.
        if (second_name ? sub->filter && xml_strcmp(sub->filter, second_name) == 0 : !sub->filter) {
            return sub;
        }
    }
    return nullptr;
}

boolean is_top_command(const xmlChar *name) {
    QMX_RET_IF_MISSING(!name, FALSE);
    server_cb_t *server_cb = get_default_server_cb();
    if (!server_cb) {
        log_error("\nError: Check if command name is a top failed");
        return FALSE;
    }
    const quarn_command_t *command = find_quarn_command(server_cb, name);
    return command ? command->top_cmd : FALSE;
}

// The module picks the rule. No module or the engine's own asks the command table, the three
// protocol modules use a list of allowed operations, and other modules are allowed by default with
// a few exceptions.
boolean is_kq_shell_command(const xmlChar *module, const xmlChar *rpc_name) {
    QMX_RET_IF_MISSING(!rpc_name, FALSE);
    server_cb_t *server_cb = get_default_server_cb();
    if (!server_cb) {
        log_error("\nError: Check if command nameis available to zo-vizid failed");
        return FALSE;
    }
    const std::string_view mod = view(module);
    const std::string_view rpc = view(rpc_name);
    if (!module || mod == QUARN_MOD) {
        const quarn_command_t *command = find_quarn_command(server_cb, rpc_name);
        return command ? command->mode2_ok : FALSE;
    }
    if (mod == "riro-vazaduv" || mod == "ietf-netconf" || mod == "notifications") {
        for (const std::string_view op : SHELL_PROTOCOL_OPS) {
            if (rpc == op) {
                return TRUE;
            }
        }
        // An operation outside the list is refused, so "close-session" gives false; only
        // "create-subscription" follows the context's notification switch.
        return rpc == "create-subscription" ? server_cb->with_notif_commands : FALSE;
    }
    if (rpc == "cancel-subscription") {
        return server_cb->with_notif_commands;
    }
    return rpc == "partial-lock" || rpc == "partial-unlock" ? FALSE : TRUE;
}

boolean is_clear_help_quit_show(const xmlChar *rpc_name) {
    QMX_RET_IF_MISSING(!rpc_name, FALSE);
    const std::string_view rpc = view(rpc_name);
    return rpc == "clear" || rpc == "help" || rpc == "quit" || rpc == "show" ? TRUE : FALSE;
}

boolean is_enable_password_cmd(const xmlChar *rpc_name) {
    QMX_RET_IF_MISSING(!rpc_name, FALSE);
    return view(rpc_name) == "enable-password" ? TRUE : FALSE;
}

status_t check_server_cmd_for_tab(session_cb_t *session_cb, obj_template_t *obj) {
    server_cb_t *server_cb = get_default_server_cb();
    if (!server_cb) {
        log_error("\nError: check server cmd for tab failed");
        return ERR_OPERATION_FAILED;
    }
    if (!obj || !obj_is_rpc(obj) || (session_cb && session_cb->config_mode)) {
        return ERR_OPERATION_NOT_SUPPORTED;
    }
    const quarn_command_t *command = find_quarn_command(server_cb, obj_get_name(obj));
    // Compares the template, not just the name: a server rpc that shares its name with an engine
    // command but has its own template still counts as a server command.
    return command && command->rpc == obj ? ERR_OPERATION_NOT_SUPPORTED : NO_ERR;
}

boolean is_quarn_module_nsid(xmlns_id_t nsid) {
    const xmlns_id_t own = xmlns_find_ns_by_module(reinterpret_cast<const xmlChar *>(QUARN_MOD));
    // The test for 0 keeps an nsid of 0 from matching when the lookup itself gives 0.
    return own != 0 && nsid == own ? TRUE : FALSE;
}

status_t add_no_password_leaf(val_value_t *parent) {
    QMX_RET_IF_MISSING(!parent, ERR_INT_NULL_PTR);
    if (!parent->obj) {
        return ERR_OPERATION_FAILED;
    }
    // The schema node is found before the value is allocated, so no failure path has a value to
    // free. Once added, the value belongs to the parent.
    obj_template_t *leaf = obj_find_child(parent->obj, reinterpret_cast<const xmlChar *>(QUARN_MOD),
                                          reinterpret_cast<const xmlChar *>("no-password"));
    if (!leaf) {
        return ERR_DEFINITION_NOT_FOUND;
    }
    val_value_t *value = val_new_value();
    if (!value) {
        return ERR_INT_MALLOC_FAILED;
    }
    val_init_from_template(value, leaf);
    val_add_child_sorted(value, parent);
    return NO_ERR;
}

xmlChar *get_valset_string(val_value_t *valset, const xmlChar *module, const xmlChar *name) {
    QMX_RET_IF_MISSING(!valset || !name, nullptr);
    // val_find_child passes over children marked deleted.
    val_value_t *child = val_find_child(valset, module, name);
    // The string member is read without a check of the child's type, so the name must be that of a
    // string parameter.
    if (!child || !child->v.str) {
        return nullptr;
    }
    xmlChar *copy = xml_strdup(child->v.str);
    if (!copy) {
        log_error("\nravav-evu: Out of Memory error");
    }
    return copy;
}

status_t clone_and_add_child(val_value_t *value, val_value_t *parent) {
    QMX_RET_IF_MISSING(!value, ERR_INT_NULL_PTR);
    if (!parent) {
        return NO_ERR;
    }
    // The parent takes the copy, while the original stays with the caller.
    val_value_t *copy = val_clone(value);
    if (!copy) {
        log_error("\nravav-evu: val_clone failed");
        return ERR_INT_MALLOC_FAILED;
    }
    val_add_child(copy, parent);
    return NO_ERR;
}

const char *config_edit_mode_name(uint32_t mode) {
    // The range check must precede the subtraction: mode 0 would wrap to a huge index. Mode 2
    // reads index 1, "level". The entries view whole literals, so data() is a terminated string.
    if (mode < QRN_CONFIG_EDIT_LINE || mode > QRN_CONFIG_EDIT_MANUAL) {
        QMX_INTERNAL_ERROR();
        return "";
    }
    return CONFIG_EDIT_MODES[mode - 1].data();
}

// Modes start at 1, which leaves 0 free to mean an unknown or null name.
uint32_t config_edit_mode_enum(const xmlChar *name) {
    const std::string_view text = view(name);
    for (uint32_t i = 0; i < CONFIG_EDIT_MODES.size(); ++i) {
        if (name && text == CONFIG_EDIT_MODES[i]) {
            return i + 1;
        }
    }
    return 0;
}

boolean check_autotest_loginfo(void) {
    server_cb_t *server_cb = get_default_server_cb();
    if (!server_cb) {
        log_error("\nError: check autotest loginfo failed");
        return FALSE;
    }
    return server_cb->test_run.running && session_log_level(get_cur_session(server_cb)) == LOG_DEBUG_INFO
               ? TRUE
               : FALSE;
}

void disable_ut_trace(void) {
    server_cb_t *server_cb = get_default_server_cb();
    if (!server_cb) {
        log_error("\nError: disable unit test trace failed");
        return;
    }
    session_cb_t *session_cb = get_cur_session(server_cb);
    const log_debug_t level = session_log_level(session_cb);
    if (server_cb->test_run.running) {
        const session_cfg_t *cfg = session_cb ? session_cb->session_cfg : nullptr;
        // Server and user are noted once: a filled field is not overwritten by later steps, while
        // one left null is tried again on the next call.
        if (!server_cb->test_run.device_server && cfg && cfg->device && cfg->device->server) {
            server_cb->test_run.device_server = xml_strdup(cfg->device->server);
        }
        if (!server_cb->test_run.user_name && cfg && cfg->user && cfg->user->user) {
            server_cb->test_run.user_name = xml_strdup(cfg->user->user);
        }
        // The early return matters, as the code below would set the session's level again and undo
        // the silence. Levels other than info fall through and stay in force during a test.
        if (level == LOG_DEBUG_INFO) {
            log_set_log_level(LOG_DEBUG_NONE);
            return;
        }
    }
    if (level != log_get_log_level()) {
        log_set_log_level(level);
    }
}

void enable_log_trace(void) {
    server_cb_t *server_cb = get_default_server_cb();
    if (!server_cb) {
        log_error("\nError: enable log trace failed");
        return;
    }
    // Set without a test-run check, so this also ends the silence that disable_ut_trace imposed.
    log_set_log_level(session_log_level(get_cur_session(server_cb)));
}
