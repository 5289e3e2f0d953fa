// Freeing a context: it owns the device, user and saved-session profiles and the groups, names the
// session records in its lists and writes the sessions file, so it sits above them all.

#include "server_cb_free.h"
#include "device_cfg.h"
#include "device_cfg_file.h"
#include "log.h"
#include "qmx.h"
#include "qmx_mem.h"
#include "quarn_cmd.h"
#include "quarn_disabled.h"
#include "quarn_event_handler.h"
#include "quarn_group.h"
#include "quarn_modset_rec.h"
#include "quarn_schema_server.h"
#include "quarn_sessions.h"
#include "quarn_utils.h"
#include "quarn_vars.h"
#include "runstack.h"
#include "server_cb.h"
#include "session_cb.h"
#include "session_cfg.h"
#include "user_cfg.h"
#include "user_cfg_file.h"
#include "val.h"
#include "var.h"
#include "var_lookup.h"
#include "xml_util.h"

namespace {

// A list is written back only when its switch is on and there is something to keep: an edit
// since the file was read, or profiles. A failure is logged and freeing goes on.
void save_on_free(server_cb_t *server_cb) {
    if (server_cb->autousers && (server_cb->users_changed || !dlq_isEmpty(&server_cb->userQ))) {
        if (const status_t res = save_users(server_cb, server_cb->users_file);
            res != NO_ERR && res != INFO_OPERATION_CANCELED) {
            log_error("\nError: could not save configured users file '%s'\n",
                      server_cb->users_file ? to_char(server_cb->users_file) : get_users_file());
        }
    }
    if (server_cb->autodevices && (server_cb->devices_changed || !dlq_isEmpty(&server_cb->deviceQ))) {
        if (const status_t res = save_devices(server_cb, server_cb->devices_file);
            res != NO_ERR && res != INFO_OPERATION_CANCELED) {
            log_error("\nError: could not save configured devices file '%s'\n",
                      server_cb->devices_file ? to_char(server_cb->devices_file) : get_devices_file());
        }
    }
    if (server_cb->autoschemaservers &&
        (server_cb->schema_servers_read || !dlq_isEmpty(&server_cb->schema_serverQ))) {
        if (const status_t res = save_schema_servers(server_cb, server_cb->schema_servers_file);
            res != NO_ERR && res != INFO_OPERATION_CANCELED) {
            log_error("\nError: could not save configured schema_servers file '%s'\n",
                      server_cb->schema_servers_file ? to_char(server_cb->schema_servers_file)
                                                     : get_schema_servers_file());
        }
    }
    if (server_cb->autosessions && (server_cb->sessions_changed || !dlq_isEmpty(&server_cb->session_cfgQ))) {
        if (const status_t res = save_sessions(server_cb, server_cb->sessions_file);
            res != NO_ERR && res != INFO_OPERATION_CANCELED) {
            log_error("\nError: could not save configured sessions file '%s'\n",
                      server_cb->sessions_file ? to_char(server_cb->sessions_file) : get_sessions_file());
        }
    }
}

}  // namespace

void remove_server_cb(const tesk::Token &token) {
    free_server_cb(take_server_cb(token));
}

void free_server_cb(server_cb_t *server_cb) {
    QMX_VOID_QUIET_IF_MISSING(!server_cb);
    save_on_free(server_cb);
    save_event_handlers_file(server_cb);
    for (xmlChar *text : {server_cb->reconnect_session, server_cb->reconnect_previous, server_cb->name}) {
        qmx_mem_free(text);
    }
    val_free_value(server_cb->result_value);
    qmx_mem_free(server_cb->result_name);
    qmx_mem_free(server_cb->result_filename);
    qmx_mem_free(server_cb->history_file);
    val_free_value(server_cb->connect_valset);
    qmx_mem_free(server_cb->line_state.show_library);
    // The completion lists point at schema objects only; their records are the context's.
    free_completion_state(&server_cb->line_state.completion);
    free_command_tree(server_cb);
    cli_disable_commands_cleanup(server_cb);
    // The look-up callback must not reach a run stack that is gone.
    if (var_get_lookup_cookie() == server_cb->runstack_context) {
        var_clear_lookup_callback();
    }
    runstack_free_context(server_cb->runstack_context);
    server_cb->runstack_context = nullptr;
    free_session_cbs(server_cb, TRUE);
    for (xmlChar *text : {server_cb->sessions_file, server_cb->devices_file, server_cb->users_file,
                          server_cb->schema_servers_file, server_cb->event_handlers_file, server_cb->etag}) {
        qmx_mem_free(text);
    }
    // The saved sessions share the profiles freed below and point at the groups freed after.
    while (auto *cfg = dlq_firstRec<session_cfg_t>(&server_cb->session_cfgQ)) {
        free_session_cfg(cfg);
    }
    profile_index_clean(&server_cb->device_index);
    profile_index_clean(&server_cb->user_index);
    while (auto *device = dlq_dequeRec<device_cfg_t>(&server_cb->deviceQ)) {
        free_device_cfg(device);
    }
    while (auto *user = dlq_dequeRec<user_cfg_t>(&server_cb->userQ)) {
        free_user_cfg(user);
    }
    free_group_list(server_cb);
    free_schema_servers(server_cb);
    free_event_handler_list(server_cb);
    qmx_mem_free(server_cb->test_run.logfile);
    qmx_mem_free(server_cb->test_run.expect_session);
    qmx_mem_free(server_cb->test_run.expect_message);
    qmx_mem_free(server_cb->test_run.device_server);
    qmx_mem_free(server_cb->test_run.user_name);
    qmx_mem_free(server_cb->callhome_address);
    qmx_mem_free(server_cb->callhome_active_address);
    qmx_mem_free(server_cb->enable_password);
    qmx_mem_free(server_cb->new_enable_password);
    while (auto *mod = dlq_dequeRec<qmx_module_t>(&server_cb->modQ)) {
        qmx_free_module(mod);
    }
    free_module_sets(server_cb);
    qmx_mem_free(server_cb);
}
