/*
 * Serves an external show library: it registers the library's show functions and raw callback,
 * starts a fetch on its behalf and looks up sessions by name. Registering a show function first
 * disables the engine's own parameter of that name, so that two definitions do not compete. A
 * fetch uses the session's command mode as its in-progress mark. The three lookups by name share
 * named_session, which reports a missing context and a missing session separately.
 */
#include "quarn_libshow.h"

#include "log.h"
#include "mgr_io.h"
#include "obj.h"
#include "obj_child.h"
#include "obj_enabled.h"
#include "obj_scope.h"
#include "obj_search.h"
#include "profile_file.h"
#include "qmx.h"
#include "quarn_dispatch.h"
#include "quarn_get.h"
#include "server_cb.h"
#include "session_cb.h"
#include "val.h"
#include "val_dump.h"
#include "xml_util.h"

namespace {

// The engine's own show parameter of that name gives way to the library's: its case and all
// that case holds read as disabled.
status_t disable_own_show_parm(const xmlChar *parm) {
    qmx_module_t *mod = get_quarn_mod();
    if (!mod) {
        return ERR_MODULE_NOT_FOUND;
    }
    const xmlChar *modname = qmx_get_modname(mod);
    obj_template_t *show = obj_find_template_top(mod, modname, to_xml("show"));
    obj_template_t *input = show ? obj_find_child(show, nullptr, to_xml("input")) : nullptr;
    if (!input) {
        return ERR_DEFINITION_NOT_FOUND;
    }
    obj_template_t *own = obj_find_child(input, modname, parm);
    // Nothing to give way: the library's parameter has a name the engine does not use.
    if (!own) {
        return NO_ERR;
    }
    obj_template_t *parent = obj_get_parent(own);
    if (!parent) {
        return ERR_OPERATION_FAILED;
    }
    log_debug("\nquarn_libshow: Disabling show command (%s:%s)", to_char(modname), to_char(parm));
    obj_force_disabled(parent);
    // The parameter itself is among these children, so it is disabled here together with its
    // siblings.
    for (obj_template_t *child = obj_first_child(parent); child; child = obj_next_child(child)) {
        obj_force_disabled(child);
    }
    return NO_ERR;
}

session_cb_t *named_session(const xmlChar *server_name, const xmlChar *session_name,
                            server_cb_t **server_cb) {
    *server_cb = find_server_cb_by_name(server_name, TRUE);
    // A null result with *server_cb set means that only the session is missing, or that no session
    // name was given. Callers test *server_cb first to tell the two failures apart.
    return *server_cb && session_name ? find_session_cb(*server_cb, session_name) : nullptr;
}

// Names may be null, and a null pointer must not reach a %s in the log calls.
const char *text(const xmlChar *name) {
    return name ? to_char(name) : "";
}

}  // namespace

status_t new_show_fn_cb(const xmlChar *module, const xmlChar *parm, show_fn_t fn, void *cookie) {
    // The steps are chained by status: a missing argument or a failed disable skips the
    // registration, and each failure ends in the one log message below.
    status_t res = module && parm && fn ? disable_own_show_parm(parm) : ERR_MISSING_PARAMETER;
    if (res == NO_ERR) {
        res = qrn_show_extern_add_show_fn(module, parm, fn, cookie);
    }
    if (res != NO_ERR) {
        log_error("\nError: qrn_show_extern_register_callbacks failed (%s)\n", status_text(res));
    }
    return res;
}

status_t set_show_raw_callback(show_raw_fn_t fn, void *cookie) {
    qrn_show_extern_set_raw_fn(fn, cookie);
    // Without a default context the callback is still installed; only the mark is left out.
    if (server_cb_t *server_cb = get_default_server_cb()) {
        server_cb->show_extern_loaded = TRUE;
    }
    return NO_ERR;
}

status_t send_userget(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *text, uint32_t flags) {
    if (!server_cb || !session_cb || !text) {
        return ERR_MISSING_PARAMETER;
    }
    // Tested before the general mode check, which would also catch this mode but give the less
    // exact status.
    if (session_cb->command_mode == CMD_MODE_USERGET) {
        log_error("\nError: USERGET already in progress\n");
        return ERR_RESOURCE_IN_USE;
    }
    if (session_cb->command_mode != CMD_MODE_NORMAL) {
        log_debug("\nUSERGET not allowed except normal command mode\n");
        return ERR_OPERATION_FAILED;
    }
    // Set before the send, so the session is already in this mode while the request goes out. A
    // failed send puts the normal mode back. After a success the mode is still set on return, and
    // a second call is refused until it changes.
    session_cb->command_mode = CMD_MODE_USERGET;
    const status_t res = send_get_for_show(server_cb, session_cb, text, flags);
    if (res != NO_ERR) {
        session_cb->command_mode = CMD_MODE_NORMAL;
    }
    return res;
}

val_value_t *qrn_get_running_config(const xmlChar *server_name, const xmlChar *session_name) {
    server_cb_t *server_cb = nullptr;
    session_cb_t *session_cb = named_session(server_name, session_name, &server_cb);
    if (!server_cb) {
        log_error("\nError: get running config tree failed");
        return nullptr;
    }
    if (!session_cb) {
        log_debug2("\nFail to find:");
        log_debug2_append("server_name '%s':", text(server_name));
        log_debug2_append("session_name '%s':", text(session_name));
        return nullptr;
    }
    if (!session_cb_connected(session_cb)) {
        log_info("\nNo sessions connected\n");
        return nullptr;
    }
    // The tree can be null even on a connected session, so it is tested before the dump, and the
    // caller may get null here too.
    if (session_cb->config_tree && log_get_debug_level() >= LOG_DEBUG_DEBUG2) {
        log_debug2("\nget_running_config:");
        log_debug2_append("server_name '%s':", text(server_name));
        log_debug2_append("session_name '%s':", text(session_name));
        val_dump_value(session_cb->config_tree, 0, LOG_DEBUG_DEBUG2);
    }
    return session_cb->config_tree;
}

status_t qrn_get_my_session(const xmlChar *server_name, const xmlChar *session_name) {
    server_cb_t *server_cb = nullptr;
    session_cb_t *session_cb = named_session(server_name, session_name, &server_cb);
    if (!server_cb) {
        log_error("\nError: get my session config tree failed");
        return ERR_OPERATION_FAILED;
    }
    // A session that is unknown and one that is known but not connected end in the same message
    // and status.
    if (!session_cb || !session_cb_connected(session_cb)) {
        log_error("\nFail to find %s:%s:", text(server_name), text(session_name));
        return ERR_OPERATION_FAILED;
    }
    // The named session stays the current one after the command, whatever status it returns.
    set_current_session(server_cb, session_cb);
    xmlChar line[] = "get-my-session";
    return run_session_command(server_cb, session_cb, line, FALSE, TRUE);
}

boolean qrn_check_connected(const xmlChar *server_name, const xmlChar *session_name) {
    log_debug("\nCheck if %s:%s: is connected.", text(server_name), text(session_name));
    server_cb_t *server_cb = nullptr;
    session_cb_t *session_cb = named_session(server_name, session_name, &server_cb);
    // A missing context also gives a null session, so this test covers both. An unknown server
    // name falls back to the default context, so TRUE can refer to a session there.
    if (session_cb && session_cb_connected(session_cb)) {
        return TRUE;
    }
    log_info("\nFail to verify %s:%s: is connected.", text(server_name), text(session_name));
    return FALSE;
}
