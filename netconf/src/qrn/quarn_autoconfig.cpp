/*
 * Builds and sends the <get-config> requests that fill a session's copy of the server's
 * configuration, and decides when that copy is out of date. The retrievals go through
 * send_get_config, and their starters set the command mode once the send has worked, so the reply
 * is taken as an auto-configure reply. A change does not trigger a request here: the event
 * callback and autoconfig_mark_stale just set autoconfig_stale on the session. The code that acts
 * on the flag reaches the retrievals through the step table handed over by
 * install_config_walk_steps.
 */
#include "quarn_autoconfig.h"

#include "cap.h"
#include "cfg.h"
#include "log.h"
#include "mgr.h"
#include "mgr_ses.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_module.h"
#include "obj_search.h"
#include "qmx.h"
#include "qmx_enums.h"
#include "quarn_getwalk.h"
#include "quarn_notif.h"
#include "quarn_parse.h"
#include "quarn_save.h"
#include "quarn_state.h"
#include "quarn_utils.h"
#include "server_cb.h"
#include "ses.h"
#include "session_cb.h"
#include "val.h"
#include "val_set.h"
#include "xml_val.h"

namespace {

constexpr const char *NETCONF_NOTIFICATIONS = "ietf-netconf-notifications";
constexpr const char *SYSTEM_NOTIFICATIONS = "vivi-rozudi";

// The two events that announce a change of the server's configuration.
constexpr struct {
    // Registration and removal both walk this table, so a new event needs one new row and the two
    // stay matched.
    const char *module;
    const char *event;
} CHANGE_EVENTS[] = {
    {NETCONF_NOTIFICATIONS, "netconf-config-change"},
    {SYSTEM_NOTIFICATIONS, "sysConfigChange"},
};

// Takes ownership of the half-built request and frees it. It is null when the very first
// allocation failed.
status_t allocation_failed(val_value_t *request) {
    log_error("\nError allocating a new RPC request\n");
    val_free_value(request);
    return ERR_INT_MALLOC_FAILED;
}

// The session's with-defaults mode, when it has one and the server takes it.
status_t add_with_defaults(session_cb_t *session_cb, val_value_t *request, obj_template_t *input) {
    const uint32_t mode = session_cb->session_vars.with_defaults;
    const mgr_scb_t *mscb = session_cb_mscb(session_cb);
    // No mode, no manager block or no announced capability is a success without the leaf: a server
    // need not accept a parameter for a capability it does not have.
    if (mode == QMX_WITHDEF_NONE || !mscb || !cap_std_set(&mscb->caplist, CAP_STDID_WITH_DEFAULTS)) {
        return NO_ERR;
    }
    obj_template_t *wdobj = obj_find_child(input, nullptr, to_xml("with-defaults"));
    if (!wdobj) {
        return ERR_DEFINITION_NOT_FOUND;
    }
    const xmlChar *name = qmx_get_withdefaults_string(static_cast<qmx_withdefaults_t>(mode));
    status_t res = NO_ERR;
    val_value_t *leaf = name ? val_make_simval_obj(wdobj, name, &res) : nullptr;
    if (!leaf) {
        // A null leaf with no status set counts as out of memory, which send_get_config logs apart
        // from the other failures.
        return res != NO_ERR ? res : ERR_INT_MALLOC_FAILED;
    }
    val_add_child(leaf, request);
    return NO_ERR;
}

// How far notifications can keep the copy current, for the log.
void report_change_notifications(const mgr_scb_t *mscb) {
    const cap_list_t *caps = &mscb->caplist;
    // Both capabilities are needed: without interleave a server may refuse other requests, such as
    // a new <get-config>, on a session with an active subscription.
    if (!cap_std_set(caps, CAP_STDID_NOTIFICATION) || !cap_std_set(caps, CAP_STDID_INTERLEAVE)) {
        log_warn(
            "\nWarning: notifications not supported by this session\nManual autoconfig updates are "
            "required\n");
        return;
    }
    log_debug2("\nNotifications supported; checking config change");
    if (cap_find_modcap(caps, to_xml(NETCONF_NOTIFICATIONS)) ||
        cap_find_modcap(caps, to_xml(SYSTEM_NOTIFICATIONS))) {
        log_debug2("\nconfig change notifications supported");
    } else {
        log_warn(
            "\nWarning: config change notifications not supported by this session\nManual autoconfig updates "
            "are required\n");
    }
}

// The quiet retrieval of a datastore by its id.
status_t start_quiet_retrieval(server_cb_t *server_cb, session_cb_t *session_cb, uint32_t datastore) {
    // The range check comes first, so an id above QMX_CFGID_OPERATIONAL is never looked up and
    // ends as ERR_INVALID_VALUE like an id without a name.
    const xmlChar *name = datastore <= QMX_CFGID_OPERATIONAL ? cfg_get_config_name(datastore) : nullptr;
    if (!name) {
        return ERR_INVALID_VALUE;
    }
    const status_t res = send_get_config(server_cb, session_cb, name);
    // The session changes mode only after a successful send. Otherwise it would wait for an
    // auto-configure reply that never comes.
    if (res == NO_ERR) {
        session_cb->autoconfig_quiet = TRUE;
        session_cb->autoconfig_error = FALSE;
        session_cb->command_mode = CMD_MODE_AUTOCONFIG;
    }
    return res;
}

// The changed-by session-id of a config-change event; 0 when it names none.
uint32_t changed_by_session(const val_value_t *content) {
    // A missing content, changed-by or session-id gives 0 at whichever step it is absent. A change
    // made by the server itself carries no session-id and so gives 0 too. The type is tested
    // before the number is read from the value's union.
    const val_value_t *by = content ? val_find_child_name(content, to_xml("changed-by")) : nullptr;
    const val_value_t *sid = by ? val_find_child_name(by, to_xml("session-id")) : nullptr;
    return sid && sid->btyp == QMX_BT_UINT32 ? sid->v.num.u : 0;
}

}  // namespace

status_t send_get_config(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *datastore) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb || !datastore, ERR_INT_NULL_PTR);
    log_debug("\nSending <get-config> request for running config\n");
    qmx_module_t *mod = get_netconf_mod(server_cb, session_cb);
    if (!mod) {
        return ERR_MODULE_NOT_FOUND;
    }
    obj_template_t *rpc = obj_find_template_top(mod, mod->name, to_xml("get-config"));
    obj_template_t *input = rpc ? obj_find_child(rpc, mod->name, to_xml("input")) : nullptr;
    if (!input) {
        return ERR_DEFINITION_NOT_FOUND;
    }
    val_value_t *request = val_new_value();
    if (!request) {
        return allocation_failed(nullptr);
    }
    val_init_from_template(request, rpc);
    status_t res = add_datastore_parm(request, input, "source", to_char(datastore));
    if (res == NO_ERR) {
        res = add_with_defaults(session_cb, request, input);
    }
    // Out of memory is split off for its log line. Both branches free the request, along with the
    // leaves already added to it.
    if (res == ERR_INT_MALLOC_FAILED) {
        return allocation_failed(request);
    }
    if (res != NO_ERR) {
        val_free_value(request);
        return res;
    }
    // The request is handed over here and must not be freed or used afterwards, whatever the
    // status.
    return send_rpc_request(session_cb, rpc, request);
}

status_t start_autoconfig_running(server_cb_t *server_cb, session_cb_t *session_cb) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb, ERR_INT_NULL_PTR);
    log_debug("\nStarting autoconfig <get-config> of the running config");
    const mgr_scb_t *mscb = session_cb_mscb(session_cb);
    // The states are ordered, so this one comparison covers MGR_IO_ST_CONN_CANCELWAIT and each
    // state after it.
    if (!mscb || session_cb_get_state(session_cb) >= MGR_IO_ST_CONN_CANCELWAIT) {
        log_error("\nError: session terminated; Skipping autoconfig\n");
        return ERR_OPERATION_FAILED;
    }
    report_change_notifications(mscb);
    const status_t res = send_get_config(server_cb, session_cb, cfg_get_config_name(QMX_CFGID_RUNNING));
    if (res == NO_ERR) {
        session_cb->command_mode = CMD_MODE_AUTOCONFIG;
    }
    return res;
}

status_t start_autoconfig(server_cb_t *server_cb, session_cb_t *session_cb, uint32_t datastore) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb, ERR_INT_NULL_PTR);
    if (!session_cb->session_vars.autoconfig) {
        return ERR_OPERATION_FAILED;
    }
    return start_quiet_retrieval(server_cb, session_cb, datastore);
}

status_t do_update_config(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                          const xmlChar *line, uint32_t len) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb || !rpc || !line, ERR_INT_NULL_PTR);
    status_t res = NO_ERR;
    // The command line is parsed for its status alone, so the value set is freed at once.
    // INFO_OPERATION_SKIPPED does not stop the update.
    val_free_value(get_valset(server_cb, session_cb, rpc, line + len, &res));
    if (res != NO_ERR && res != INFO_OPERATION_SKIPPED) {
        return res;
    }
    if (!session_cb->session_vars.autoconfig) {
        const xmlChar *name = get_session_name(session_cb);
        log_error("\nError: auto-configure mode disabled for session '%s'\n",
                  name ? reinterpret_cast<const char *>(name) : "default");
        return ERR_OPERATION_FAILED;
    }
    return start_quiet_retrieval(server_cb, session_cb, QMX_CFGID_RUNNING);
}

void config_change_event_cb(session_cb_t *session_cb, const xmlChar *, const xmlChar *, const xmlChar *,
                            val_value_t *content) {
    QMX_VOID_IF_MISSING(!session_cb);
    const server_cb_t *server_cb = get_default_server_cb();
    // In this case the content is not looked at, so even a change made by this session marks the
    // copy stale.
    if (server_cb && !server_cb->zazov_mode) {
        session_cb->autoconfig_stale = TRUE;
        return;
    }
    // Our own edits are in the copy already (their reply refreshed it or marked it stale); any
    // other change, the server's own included, is not.
    const mgr_scb_t *mscb = session_cb_mscb(session_cb);
    const uint32_t own = mscb ? mscb->agtsid : 0;
    const uint32_t by = changed_by_session(content);
    // An unknown own id (0) must not match a change that names no session. With own 7, a change by
    // 7 is skipped, while one by 9 or by 0 marks the copy stale. With own 0 and by 0 the copy is
    // marked stale as well.
    if (own != 0 && own == by) {
        log_debug("\nSkipping netconf-config-change for same session-id %u", own);
        return;
    }
    log_debug("\nGot netconf-config-change by external session %u", by);
    session_cb->autoconfig_stale = TRUE;
}

status_t register_config_change_handlers(void) {
    for (const auto &change : CHANGE_EVENTS) {
        if (const status_t res =
                new_event_cb(to_xml(change.module), to_xml(change.event), config_change_event_cb);
            res != NO_ERR) {
            // Callbacks registered before the failure stay registered.
            // unregister_config_change_handlers goes through both rows.
            return res;
        }
    }
    return NO_ERR;
}

void unregister_config_change_handlers(void) {
    for (const auto &change : CHANGE_EVENTS) {
        remove_event_cb(to_xml(change.module), to_xml(change.event), config_change_event_cb);
    }
}

void autoconfig_mark_stale(session_cb_t *session_cb) {
    QMX_VOID_IF_MISSING(!session_cb);
    if (session_cb->session_vars.autoconfig && !session_cb->subscription_active) {
        session_cb->autoconfig_stale = TRUE;
    }
}

void install_config_walk_steps(void) {
    // Static because the state step is given the table's address, which must stay valid after this
    // function returns.
    static constexpr config_walk_steps_t steps = {start_autoconfig_running, start_autoconfig,
                                                  handle_getwalk_reply, getwalk_cleanup};
    set_config_walk_steps(&steps);
}
