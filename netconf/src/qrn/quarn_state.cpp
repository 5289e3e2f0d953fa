/*
 * Drives session records through connecting, hello, idle, waiting for a reply, closing and
 * reconnecting. A pass of update_session_states steps the records of each server context by their
 * I/O state, and a connected idle record gets its start-up requests one after another. Replies
 * arrive in handle_auto_request_reply, which uses command_mode to route them to step tables that
 * the command layer installed. Because idle work runs only in CMD_MODE_NORMAL, whatever ends a
 * request by reply, timeout or break has to see that the mode returns there. A lost session ends
 * in cleanup_closed_session, which may free the record and may register a reconnect timer;
 * quarn_state_after_pass runs the due timers once the pass is over.
 */
#include "quarn_state.h"

#include <atomic>
#include <exception>
#include <string>
#include <vector>

#include "api-status.h"
#include "cfg.h"
#include "log.h"
#include "mgr.h"
#include "mgr_http.h"
#include "mgr_io.h"
#include "mgr_rpc.h"
#include "mgr_ses.h"
#include "qmx.h"
#include "qmx_mem.h"
#include "qrn_hooks.h"
#include "qrn_module.h"
#include "quarn_caps.h"
#include "quarn_event_handler_run.h"
#include "quarn_group.h"
#include "quarn_http.h"
#include "quarn_ses_cmd.h"
#include "quarn_show_extern.h"
#include "quarn_vars.h"
#include "server_cb.h"
#include "ses.h"
#include "ses_input_store.h"
#include "session_cb.h"
#include "session_cfg.h"
#include "val.h"
#include "val_build.h"
#include "val_clone.h"
#include "val_cmp.h"
#include "xml_util.h"

namespace {

// A running test suite's trace ends here; otherwise the log level is left as it is, since a
// pass runs all the time.
void end_test_trace(void) {
    if (const server_cb_t *server_cb = get_default_server_cb(); server_cb && server_cb->test_run.running) {
        disable_ut_trace();
    }
}

// Reconnect timers registered and not yet released: the pass's thread looks for due ones after
// a pass only while there are any.
std::atomic<uint32_t> scheduled_reconnects{0};

// A step that timed out, was skipped or was canceled counts as over, just like one that succeeded:
// nothing is logged for it and the work that depends on it may go on.
bool ends_step(status_t res) {
    return res == NO_ERR || res == ERR_TIMEOUT_OCCURRED || res == INFO_OPERATION_SKIPPED ||
           res == INFO_OPERATION_CANCELED;
}

void report_state_error(status_t res) {
    if (!ends_step(res)) {
        log_error("\nError: update session state failed (%s)\n", status_text(res));
    }
}

// The autoload chain's steps the command layer installed; null before start-up.
const autoload_steps_t *&autoload_steps() {
    // Handed out by reference, so the setter assigns through the same call that the readers use.
    static const autoload_steps_t *steps = nullptr;
    return steps;
}

// The save and lock steps the command layer installed; null before start-up.
const save_lock_steps_t *&save_lock_steps() {
    static const save_lock_steps_t *steps = nullptr;
    return steps;
}

// Rests on the numeric order of the mode codes: whatever lies from AUTOLOCK to AUTODISCARD counts
// as a lock mode, and so would a new code put between them.
bool lock_mode(uint32_t mode) {
    return mode >= CMD_MODE_AUTOLOCK && mode <= CMD_MODE_AUTODISCARD;
}

// The auto-configure and get-walk steps the command layer installed; null before start-up.
const config_walk_steps_t *&config_walk_steps() {
    static const config_walk_steps_t *steps = nullptr;
    return steps;
}

// ---- the replies of auto-configure's retrieval (11) and get-walk (18)

// A walk whose session closed, or whose page never came.
void end_walk(server_cb_t *server_cb, session_cb_t *session_cb) {
    // Installed steps do the whole clean-up themselves. Without them only the value gathered so
    // far is released, and the pointer is cleared so that a second call does not free it again.
    if (const config_walk_steps_t *walk = config_walk_steps()) {
        walk->getwalk_cleanup(server_cb, session_cb);
        return;
    }
    val_free_value(session_cb->getwalk_value);
    session_cb->getwalk_value = nullptr;
    session_cb->getwalk_flag = FALSE;
}

// The new copy of the configuration goes to the session's Session; the copy stays the record's.
void tell_config_changed(session_cb_t *session_cb) {
    const qrn_session_api_t *api = qrn_get_session_api();
    if (api && api->config_changed) {
        api->config_changed(session_cb, session_cb->config_tree);
    }
}

// The reply's data arrives as generic nodes; the copy holds each top-level node typed by the
// session's modules, as completion's leafref paths and the Session's tree read it. A node no
// module names, or one that does not convert, stays as it came.
void type_config_copy(session_cb_t *session_cb, val_value_t *data) {
    // Works in two rounds: first the children are taken out of data, then they are put back in the
    // same order, typed where possible. Replacing them in place would change the list while it is
    // being walked.
    std::vector<val_value_t *> tops;
    // Each turn takes the first child out, so the loop ends when data is empty.
    while (val_value_t *node = val_get_first_child(data)) {
        val_remove_child(node);
        tops.push_back(node);
    }
    for (val_value_t *node : tops) {
        // A node that already has a real object is left alone; only generic ones, or those without
        // an object, are looked up by name.
        obj_template_t *obj =
            !node->obj || val_obj_is_generic(node->obj) ? find_top_obj(session_cb, node->name) : nullptr;
        val_value_t *typed = obj ? val_new_value() : nullptr;
        if (typed) {
            val_init_from_template(typed, obj);
            val_value_t *errnode = nullptr;
            // Exactly one of the two values survives: after a conversion the typed one replaces
            // the original, after a failure the half-filled typed one is freed and the original
            // goes back.
            if (val_convert_generic(node, typed, &errnode) == NO_ERR) {
                val_free_value(node);
                node = typed;
            } else {
                log_debug2("\nautoconfig: '%s' kept as it came", to_char(node->name));
                val_free_value(typed);
            }
        }
        val_add_child(node, data);
    }
}

// The data of an autoconfig <get-config> reply becomes the session's copy of the
// configuration; a reply that carries no data leaves the copy as it was. Configure mode's
// edits still queued stay out of it: the copy is the server's running, which an apply reads
// to leave out edits that change nothing.
void store_autoconfig_reply(session_cb_t *session_cb, val_value_t *reply, boolean error) {
    session_cb->autoconfig_quiet = FALSE;
    val_value_t *data =
        !error && reply && val_get_first_child(reply) ? val_find_child_name(reply, to_xml("data")) : nullptr;
    if (!data) {
        // The idle steps stop refreshing a copy the server does not give; update-config asks again.
        session_cb->autoconfig_error = TRUE;
        log_debug("\nGot <rpc-error>, not updating config");
        return;
    }
    // Typed before the comparison, because the stored copy went through the same conversion when
    // it came.
    type_config_copy(session_cb, data);
    // An equal reply changes nothing: the stored tree keeps its address, the new data stays in the
    // reply, and the Session is not told.
    if (session_cb->config_tree && val_compare(session_cb->config_tree, data) == 0) {
        session_cb->autoconfig_stale = FALSE;
        log_debug("\nautoconfig: update same as stored config");
        return;
    }
    if (session_cb->config_tree) {
        log_debug3("\nDeleting old autoconfig config_tree");
        val_free_value(session_cb->config_tree);
    }
    log_debug3("\nSetting autoconfig config_tree");
    // Taken out of the reply before it is stored; otherwise the node would belong to both the
    // reply and the session record.
    val_remove_child(data);
    session_cb->config_tree = data;
    session_cb->autoconfig_stale = FALSE;
    session_cb->autoconfig_error = FALSE;
    tell_config_changed(session_cb);
}

// The notification capabilities and the automatic subscription, by the subscription layer.
status_t notif_caps_step(server_cb_t *server_cb, session_cb_t *record, ses_scb_t *scb) {
    const session_subscribe_hooks_t *hooks = session_subscribe_hooks();
    return hooks && scb ? hooks->connect_step(server_cb, record, scb) : INFO_OPERATION_SKIPPED;
}

// The auto-test's reply step, installed by the command layer; without it the chain ends here.
status_t autotest_reply(server_cb_t *server_cb, session_cb_t *record, val_value_t *reply, boolean error) {
    if (const session_autotest_hooks_t *hooks = session_autotest_hooks()) {
        return hooks->reply(server_cb, record, reply, error);
    }
    record->command_mode = CMD_MODE_NORMAL;
    return NO_ERR;
}

void end_autotest(session_cb_t *record) {
    // The check of autotest_cb lets callers ask for this on any record, also one that has no
    // auto-test going.
    if (const session_autotest_hooks_t *hooks = session_autotest_hooks(); hooks && record->autotest_cb) {
        hooks->clear(record);
    }
}

// The note of an engine request that a break canceled, or the error of one that timed out.
void report_ended_request(uint32_t mode, bool interrupt) {
    // Modes outside the table print nothing. A canceled CMD_MODE_AUTOCONFIG, for example, gives
    // "Note: autoconfig <get-config> canceled", a timed-out one "Error: autoconfig <get-config>
    // failed".
    static constexpr struct {
        uint32_t mode;
        const char *what;
    } requests[] = {
        {CMD_MODE_AUTOCONFIG, "autoconfig <get-config>"},
        {CMD_MODE_AUTONOTIF, "autonotif start subscription"},
        {CMD_MODE_AUTOTEST, "auto-test mode <edit-config>"},
        {CMD_MODE_CONFIG_EDIT, "config mode <edit-config>"},
    };
    for (const auto &request : requests) {
        if (request.mode != mode) {
            continue;
        }
        if (interrupt) {
            log_info("\nNote: %s canceled\n", request.what);
        } else {
            log_error("\nError: %s failed\n", request.what);
        }
    }
}

void clear_break_if(bool interrupt) {
    if (interrupt) {
        mgr_clear_break();
    }
}

session_cb_t *current_of(server_cb_t *server_cb) {
    return get_cur_session(server_cb);
}

// The block of the record's session while its Session is live and names the record; NULL
// otherwise.
ses_scb_t *block_of(session_cb_t *record) {
    // The API hands the block to a plain function pointer that can carry no context, so the step
    // leaves it in a thread-local slot from which it is read back here. The slot belongs to one
    // thread, so two threads asking at once do not see each other's block.
    if (record->mgr_sid == 0) {
        return nullptr;
    }
    struct holder_t {
        static void step(session_cb_t *, ses_scb_t *scb) { found() = scb; }
        static ses_scb_t *&found() {
            thread_local ses_scb_t *scb = nullptr;
            return scb;
        }
    };
    // Emptied first: when the API does not call the step, the result must be null and not the
    // block left by an earlier call.
    holder_t::found() = nullptr;
    if (const qrn_session_api_t *api = qrn_get_session_api()) {
        api->with_block(record, holder_t::step);
    }
    return holder_t::found();
}

mgr_scb_t *mscb_of(ses_scb_t *scb) {
    return scb ? static_cast<mgr_scb_t *>(scb->mgrcb) : nullptr;
}

bool request_timed_out(mgr_scb_t *mscb) {
    return mscb && mgr_rpc_timeout_requestQ(&mscb->reqQ) > 0;
}

// The id is cleared before the deletion. quarn_session_closed_handler gives up when the record no
// longer carries the id it is told about, so a close made from here does not run the clean-up a
// second time.
void drop_manager_session(session_cb_t *record) {
    if (record->mgr_sid != 0) {
        const uint32_t sid = record->mgr_sid;
        record->mgr_sid = 0;
        mgr_ses_delete_session(sid);
    }
}

// ---- idle steps: the start-up work of a connected session, one request per pass

// A stale copy of the configuration is fetched again, quietly; configure mode (unless it keeps
// autoconfig on) and a retrieval that failed leave the copy alone until asked.
status_t refresh_autoconfig(server_cb_t *server_cb, session_cb_t *record) {
    const quarn_session_vars_t &vars = record->session_vars;
    // In configure mode the copy is left alone unless autoconfig_at_creation or
    // autoconfig_conf_mode is set. With config_mode on and both of these off, the function returns
    // here without even refreshing the prompt.
    if (!vars.autoconfig || !record->autoconfig_stale ||
        (record->config_mode && !record->autoconfig_at_creation && !vars.autoconfig_conf_mode)) {
        return NO_ERR;
    }
    // No request goes out in these two cases; the prompt is refreshed and NO_ERR lets the caller
    // go on as if idle.
    if (record->config_mode || record->autoconfig_error) {
        record->prompt_refresh = TRUE;
        return NO_ERR;
    }
    const config_walk_steps_t *walk = config_walk_steps();
    const status_t res =
        walk ? walk->start_autoconfig(server_cb, record, QMX_CFGID_RUNNING) : INFO_OPERATION_SKIPPED;
    if (!ends_step(res)) {
        // Not tried again on every pass; update-config asks again.
        record->autoconfig_error = TRUE;
    }
    return res;
}

// Runs the start-up steps in a fixed order and remembers each in a flag of the record. A step that
// sends a request takes the session out of CONN_IDLE, so the connected() test before each later
// step fails and the rest waits for a later pass. If autoconfig sends its request in pass 1, for
// example, the notification step gets its turn only after that reply has put the state back to
// idle.
status_t idle_steps(server_cb_t *server_cb, session_cb_t *record, ses_scb_t *scb) {
    if (record->command_mode != CMD_MODE_NORMAL) {
        return NO_ERR;
    }
    const auto connected = [&] { return session_cb_get_state(record) == MGR_IO_ST_CONN_IDLE; };
    status_t res = NO_ERR;
    if (connected() && !record->steps_begun) {
        // Set before the step is tried, as with most of the flags below, so that a failed or
        // skipped step is not repeated on each pass.
        record->steps_begun = TRUE;
        if (record->session_vars.autoconfig && !config_id_matches_etag(server_cb, record)) {
            const config_walk_steps_t *walk = config_walk_steps();
            res = walk ? walk->start_autoconfig_running(server_cb, record) : INFO_OPERATION_SKIPPED;
            if (!ends_step(res)) {
                log_error(
                    "\nError: start autoconfig mode failed, instance tab completion disabled for this "
                    "session\n");
            }
        }
    }
    if (connected() && !record->notif_caps_done) {
        record->notif_caps_done = TRUE;
        res = notif_caps_step(server_cb, record, scb);
        if (!ends_step(res)) {
            log_error(
                "\nError: start autonotif mode failed, Shadow config update disabled for this session\n");
        }
    }
    const autoload_steps_t *steps = autoload_steps();
    if (connected() && !record->sm_info_done) {
        record->sm_info_done = TRUE;
        res = steps ? steps->sm_info(server_cb, record) : INFO_OPERATION_SKIPPED;
        if (!ends_step(res)) {
            log_error(
                "\nError: start get schema mount info mode failed, YANG Schema Mount disabled for this "
                "session\n");
        }
    }
    if (connected() && !record->sm_yanglib_done) {
        // One mount point's autoload per idle turn, until none is left.
        res = steps ? steps->sm_yanglib(server_cb, record) : INFO_OPERATION_SKIPPED;
        // Unlike the other steps, this one leaves its flag unset on success, because another mount
        // point may follow on the next idle turn.
        if (res == NO_ERR) {
            return NO_ERR;
        }
        if (!ends_step(res)) {
            log_error(
                "\nError: start get schema mount yanglib failed, YANG Schema Mount not available for this "
                "session\n");
        }
        // The value of QRN_SM_STATE_DONE: start_sm_yanglib skips at once from here on, also after
        // an error.
        record->sm_state = 3;
        record->sm_yanglib_done = TRUE;
    }
    // hello_complete may have made this report already and set the flag; it is made here for a
    // session that came up with a content id.
    if (connected() && !record->caps_reported) {
        record->caps_reported = TRUE;
        res = scb ? report_capabilities(server_cb, record, scb, TRUE, 0) : ERR_OPERATION_FAILED;
    }
    if (connected() && !record->post_connect_done) {
        record->post_connect_done = TRUE;
        if (get_program_mode() != 2 && steps) {
            steps->show_sm(record);
        }
    }
    // res still holds the status of the last step that ran, so a failure there puts the refresh
    // off to a later pass.
    if (connected() && ends_step(res)) {
        res = refresh_autoconfig(server_cb, record);
    }
    // A step that sent a request keeps the session busy: a line read now would find it waiting
    // for that reply and be lost, so the next line waits for a pass that finds it idle.
    if (record == current_of(server_cb) && connected()) {
        record->prompt_refresh = TRUE;
    }
    report_state_error(res);
    return res;
}

// ---- hello wait (4)

void timeout_check(server_cb_t *server_cb, session_cb_t *record, ses_scb_t *scb, bool pending_cleared) {
    // Does nothing until a request of this session has run out of time, so hello_wait can call it
    // on each pass while it waits.
    if (!request_timed_out(mscb_of(scb))) {
        return;
    }
    log_error("\nError: request to server timed out\n");
    if (pending_cleared) {
        (void)idle_steps(server_cb, record, scb);
        return;
    }
    record->ready = FALSE;
    session_cb_set_state(record, MGR_IO_ST_IDLE);
}

void hello_complete(server_cb_t *server_cb, session_cb_t *record, ses_scb_t *scb) {
    // The report comes before the state is told: whoever waits for conn-idle finds it printed.
    record->state = MGR_IO_ST_CONN_IDLE;
    // Without a content id the capabilities are reported and checked at once. With one, the id is
    // handed to the autoload start below, and the report is left to idle_steps, since
    // caps_reported stays unset.
    const xmlChar *content_id = get_session_content_id(record);
    status_t res = NO_ERR;
    if (!content_id) {
        // Exceptions end here so that the record still becomes ready and idle below. The status
        // they leave in res only holds back the autoload start and is logged at the end.
        try {
            res = report_capabilities(server_cb, record, scb, TRUE, 0);
            record->caps_reported = TRUE;
        } catch (const tesk::StatusFailure &failure) {
            res = failure.status();
        } catch (...) {
            res = ERR_INT_UNSPECIFIED_GENERAL_ERROR;
        }
        check_module_capabilities(server_cb, record, scb);
    }
    // The temporary module queue is set for each session as it is stepped, here as in
    // connected_idle and reply_wait, because one pass goes through several sessions.
    if (mgr_scb_t *mscb = mscb_of(scb)) {
        qmx_set_temp_modQ(&mscb->temp_modQ);
    }
    record->ready = TRUE;
    session_cb_set_state(record, MGR_IO_ST_CONN_IDLE);
    // The session is up again, so a timer still registered for its reconnect has no more work.
    cancel_session_reconnect(server_cb, get_session_name(record));
    const autoload_steps_t *steps = autoload_steps();
    // A client that waits for its schema server does not start autoload here; connected_idle calls
    // schema_server_connected for it, which resumes the chain later.
    if (record->command_mode != CMD_MODE_AUTOLOAD_CONNECTING_SCHEMA_SERVER && res == NO_ERR && steps) {
        res = steps->start(server_cb, record, scb, content_id);
    }
    report_state_error(res);
}

// Moves the handshake on by at most one state per pass. A RESTCONF session in XRD_WAIT gets its
// entry point, asks for the YANG library and goes to HELLO_WAIT, then asks for the capabilities
// and goes to REST_CAPS_WAIT, and reaches IDLE when they are there. The pass after that completes
// the hello. A NETCONF session sends none of these requests here.
void hello_wait(server_cb_t *server_cb, session_cb_t *record) {
    ses_scb_t *scb = block_of(record);
    if (!scb) {
        record->ready = FALSE;
        session_cb_set_state(record, MGR_IO_ST_IDLE);
        return;
    }
    const bool restconf = ses_get_protocol(scb) == QMX_PROTO_RESTCONF;
    status_t res = NO_ERR;
    switch (scb->state) {
        case SES_ST_IDLE:
            // Messages still in the queue have to be handled first; the hello counts as complete
            // only when it is empty.
            if (dlq_isEmpty(&scb->msgQ)) {
                hello_complete(server_cb, record, scb);
            } else {
                timeout_check(server_cb, record, scb, false);
            }
            return;
        case SES_ST_HELLO_WAIT:
            if (record->first_request_pending) {
                timeout_check(server_cb, record, scb, false);
                return;
            }
            if (!restconf) {
                (void)idle_steps(server_cb, record, scb);
                return;
            }
            if (record->restconf_caps_done) {
                scb->state = SES_ST_IDLE;
                return;
            }
            res = send_restconf_caps_get(record, scb);
            // The state moves on only when the request went out. After a failed send the error is
            // logged, and the next pass finds the same state and tries again.
            if (res == NO_ERR) {
                scb->state = SES_ST_REST_CAPS_WAIT;
            }
            break;
        case SES_ST_REST_CAPS_WAIT:
            if (record->restconf_caps_done) {
                scb->state = SES_ST_IDLE;
            }
            return;
        case SES_ST_XRD_WAIT:
            if (!restconf) {
                timeout_check(server_cb, record, scb, false);
                return;
            }
            if (ses_get_entry_point(scb)) {
                res = send_yang_library_get(record, scb);
                // As above, a failed send leaves XRD_WAIT in place for another try.
                if (res == NO_ERR) {
                    scb->state = SES_ST_HELLO_WAIT;
                    record->xrd_pending = FALSE;
                }
            } else if (request_timed_out(mscb_of(scb))) {
                log_error("\nError: request to server timed out\n");
                if (record->xrd_pending) {
                    session_cb_set_state(record, MGR_IO_ST_IDLE);
                }
            }
            break;
        default:
            timeout_check(server_cb, record, scb, false);
            return;
    }
    report_state_error(res);
}

// ---- check session (3, 7, 8, 9, 10)

// true: the record was cleaned up.
bool check_session(server_cb_t *server_cb, session_cb_t *record, bool interrupt, bool mark) {
    // The session ends when its block is gone, when it is shutting down or closed, or when a
    // request has timed out. In any other case the record stays as it is and a later pass looks
    // again.
    ses_scb_t *scb = block_of(record);
    bool cleaned = false;
    if (!scb) {
        drop_manager_session(record);
        cleanup_closed_session(server_cb, record);
        cleaned = true;
    } else if (scb->state >= SES_ST_SHUTDOWN_REQ || scb->closed) {
        drop_manager_session(record);
        cleanup_closed_session(server_cb, record);
        cleaned = true;
    } else if (request_timed_out(mscb_of(scb))) {
        log_error("\nError: request to server timed out\n");
        drop_manager_session(record);
        cleanup_closed_session(server_cb, record);
        cleaned = true;
    }
    clear_break_if(interrupt);
    if (mark) {
        record->closed = TRUE;
    }
    return cleaned;
}

// ---- connected idle (5)

void connected_idle(server_cb_t *server_cb, session_cb_t *record, bool interrupt) {
    // While the schema server is still starting, the client does none of its own idle work; each
    // pass only asks again whether the server has come up.
    if (record->command_mode == CMD_MODE_AUTOLOAD_CONNECTING_SCHEMA_SERVER) {
        (void)schema_server_connected(server_cb, record, block_of(record));
        clear_break_if(interrupt);
        return;
    }
    ses_scb_t *scb = block_of(record);
    if (!scb || scb->state >= SES_ST_SHUTDOWN_REQ) {
        drop_manager_session(record);
        cleanup_closed_session(server_cb, record);
        if (get_program_mode() == 2) {
            mgr_request_shutdown();
        }
        clear_break_if(interrupt);
        return;
    }
    if (mgr_scb_t *mscb = mscb_of(scb)) {
        qmx_set_temp_modQ(&mscb->temp_modQ);
    }
    // A lock under way has the idle turn to itself. The idle steps follow in the same pass only
    // when the lock step put the mode back to NORMAL.
    if (lock_mode(record->command_mode)) {
        if (const save_lock_steps_t *steps = save_lock_steps()) {
            steps->lock_idle(server_cb, record, interrupt ? TRUE : FALSE);
        } else if (interrupt) {
            record->command_mode = CMD_MODE_NORMAL;
        }
        clear_break_if(interrupt);
        if (record->command_mode == CMD_MODE_NORMAL) {
            (void)idle_steps(server_cb, record, scb);
        }
        return;
    }
    clear_break_if(interrupt);
    (void)idle_steps(server_cb, record, scb);
}

// ---- reply wait (6)

void reply_wait(server_cb_t *server_cb, session_cb_t *record, bool interrupt) {
    // Most passes leave at the plain return further down: without a break, an expired request or
    // an expired lock wait there is nothing to do but wait. Otherwise the session goes back to
    // idle, and command_mode decides which chain has to be ended or continued without its answer.
    ses_scb_t *scb = block_of(record);
    if (!scb || scb->state >= SES_ST_SHUTDOWN_REQ || scb->closed) {
        drop_manager_session(record);
        cleanup_closed_session(server_cb, record);
        if (get_program_mode() == 2) {
            mgr_request_shutdown();
        }
        clear_break_if(interrupt);
        return;
    }
    mgr_scb_t *mscb = mscb_of(scb);
    qmx_set_temp_modQ(&mscb->temp_modQ);
    status_t res = NO_ERR;
    if (interrupt) {
        // A break drops what is queued for this session, not just the latest request.
        mgr_rpc_clean_requestQ(&mscb->reqQ);
        res = INFO_OPERATION_CANCELED;
    } else if (mgr_rpc_timeout_requestQ(&mscb->reqQ) > 0) {
        log_error("\nError: request to server timed out\n");
        record->timed_out = TRUE;
        res = ERR_TIMEOUT_OCCURRED;
        if (mgr_http_in_order(scb)) {
            // The late response would be taken for the next request's. The close runs the
            // closed handler, which cleans the record up: the block is gone after it.
            mgr_http_close_session(scb, "a request timed out");
            clear_break_if(interrupt);
            return;
        }
        if (scb->protocol != QMX_PROTO_RESTCONF && scb->protocol != QMX_PROTO_YANGAPI) {
            // A NETCONF reply under way answers nobody now: it stops growing.
            ses_in_discard_open_msg(scb);
        }
    } else if (lock_mode(record->command_mode) && save_lock_steps() &&
               save_lock_steps()->lock_timeout_expired(record)) {
        // The lock has a time limit of its own, looked at only when neither a break nor an expired
        // request has already ended the wait.
        res = ERR_TIMEOUT_OCCURRED;
    } else {
        return;
    }
    // Put back to idle before the mode is handled: the idle steps at the end act only in this
    // state, and a handler that sends a next request can then change it again.
    session_cb_set_state(record, MGR_IO_ST_CONN_IDLE);
    const uint32_t mode = record->command_mode;
    switch (mode) {
        case CMD_MODE_NORMAL:
            break;
        case CMD_MODE_AUTOLOAD:
        case CMD_MODE_AUTOLOAD_GET_SCHEMAS:
        case CMD_MODE_AUTOLOAD_MISSING:
        case CMD_MODE_AUTOLOAD_MODULE_SET:
        case CMD_MODE_AUTOLOAD_MODULES_STATE:
            // The autoload goes on without the answer: the next step, or compiling what came.
            if (const autoload_steps_t *steps = autoload_steps()) {
                // The autoload step decides on the mode itself, since it may go straight on to its
                // next request; only without installed steps is the chain ended here.
                res = steps->timeout(server_cb, record);
            } else {
                record->command_mode = CMD_MODE_NORMAL;
            }
            break;
        case CMD_MODE_AUTOCONFIG:
        case CMD_MODE_AUTONOTIF:
        case CMD_MODE_AUTOTEST:
        case CMD_MODE_CONFIG_EDIT:
            // The mode was copied beforehand, so the report and the tests below still see which
            // request ended after the record is back to NORMAL.
            report_ended_request(mode, interrupt);
            record->command_mode = CMD_MODE_NORMAL;
            if (const session_subscribe_hooks_t *hooks = session_subscribe_hooks();
                hooks && mode == CMD_MODE_AUTONOTIF) {
                (void)hooks->start_reply(server_cb, record, nullptr, TRUE);
            }
            if (mode == CMD_MODE_AUTOTEST) {
                end_autotest(record);
            }
            // The next data reply is the user's again, printed as ever.
            record->autoconfig_quiet = FALSE;
            record->print_next_data = FALSE;
            break;
        case CMD_MODE_SAVE:
            // A save's commit left unanswered ends the auto-test that saved.
            if (record->next_command_mode == CMD_MODE_AUTOTEST) {
                report_ended_request(CMD_MODE_AUTOTEST, interrupt);
                end_autotest(record);
            }
            // The follow-up mode goes too; left in place, it would be taken up by the reply to a
            // later save.
            record->next_command_mode = CMD_MODE_NORMAL;
            record->command_mode = CMD_MODE_NORMAL;
            break;
        case CMD_MODE_GETWALK:
            record->command_mode = CMD_MODE_NORMAL;
            end_walk(server_cb, record);
            break;
        case CMD_MODE_AUTOLOCK:
        case CMD_MODE_AUTOUNLOCK:
        case CMD_MODE_AUTODISCARD:
            if (const save_lock_steps_t *steps = save_lock_steps()) {
                steps->lock_ended(server_cb, record);
            } else {
                record->command_mode = CMD_MODE_NORMAL;
            }
            break;
        default:
            // The remaining codes up to 21 have no state of their own to clear here, but the mode
            // must still go back to NORMAL, or idle_steps would return at once on each later pass.
            if (mode >= CMD_MODE_AUTOLOAD && mode <= 21) {
                record->command_mode = CMD_MODE_NORMAL;
            } else {
                log_info("\nTimeout not handled: command_mode %u", mode);
            }
            break;
    }
    clear_break_if(interrupt);
    // Skipped when a handler above left another mode set, as one that carries its chain on does.
    if (record->command_mode == CMD_MODE_NORMAL) {
        (void)idle_steps(server_cb, record, scb);
    }
    (void)res;
}

void handle_by_state(server_cb_t *server_cb, session_cb_t *record, bool interrupt) {
    switch (session_cb_get_state(record)) {
        case MGR_IO_ST_INIT:
        case MGR_IO_ST_IDLE:
            // An unconnected record has no request to break: the break stays for the command
            // that runs on it (a script, a connect's hello wait), which ends and clears it. The
            // current one takes its next line (a start-up script's, a suite's) as a connected one does.
            if (record == current_of(server_cb)) {
                record->prompt_refresh = TRUE;
            }
            break;
        case MGR_IO_ST_CONNECT:
            // Its connect runs on another thread (or further up this one) without the lock.
            break;
        case MGR_IO_ST_CONN_CANCELWAIT:
        case MGR_IO_ST_CONN_CLOSEWAIT:
        case MGR_IO_ST_CONN_SHUT:
        case MGR_IO_ST_SHUT: {
            // Read before the check, which may change the state.
            const bool mark = session_cb_get_state(record) == MGR_IO_ST_CONN_SHUT && server_cb->zazov_mode;
            (void)check_session(server_cb, record, interrupt, mark);
            break;
        }
        case MGR_IO_ST_CONN_START:
            // A break during the handshake gives up the connection attempt; without one, the
            // handshake moves on by a step.
            if (interrupt) {
                drop_manager_session(record);
                cleanup_closed_session(server_cb, record);
                mgr_clear_break();
                (void)idle_steps(server_cb, record, nullptr);
            } else {
                hello_wait(server_cb, record);
            }
            break;
        case MGR_IO_ST_CONN_IDLE:
            connected_idle(server_cb, record, interrupt);
            break;
        case MGR_IO_ST_CONN_RPYWAIT:
            reply_wait(server_cb, record, interrupt);
            break;
        default:
            clear_break_if(interrupt);
            log_error("\nError: update session state failed (%s)\n", status_text(ERR_INT_INVALID_VALUE));
            break;
    }
}

// Tells what a break by the user costs. In the modes listed only the request or chain ends and the
// session stays connected. In the others, such as CMD_MODE_AUTOLOAD, step_record puts the record
// into CONN_SHUT and checks whether it can be cleaned up.
bool break_keeps_state(uint32_t mode) {
    switch (mode) {
        case CMD_MODE_NORMAL:
        case CMD_MODE_AUTOLOCK:
        case CMD_MODE_AUTOUNLOCK:
        case CMD_MODE_AUTODISCARD:
        case CMD_MODE_AUTOCONFIG:
        case CMD_MODE_AUTOTEST:
        case CMD_MODE_CONFIG_EDIT:
        case CMD_MODE_SAVE:
        case 16:
        case CMD_MODE_GETWALK:
            return true;
        default:
            return false;
    }
}

// false: the pass stops (shut-down).
bool step_record(server_cb_t *server_cb, session_cb_t *record) {
    // Three cases in order of weight: a shut-down applies to each record, a break only to the
    // current one, and otherwise the record takes its ordinary step.
    session_cb_t *current = current_of(server_cb);
    if (mgr_shutdown_requested()) {
        session_cb_set_state(record, MGR_IO_ST_SHUT);
        if (record == current) {
            record->prompt_refresh = FALSE;
        }
        (void)check_session(server_cb, record, false, false);
    } else if (record == current && mgr_break_requested()) {
        record->prompt_refresh = FALSE;
        if (break_keeps_state(record->command_mode)) {
            handle_by_state(server_cb, record, true);
        } else {
            session_cb_set_state(record, MGR_IO_ST_CONN_SHUT);
            (void)check_session(server_cb, record, true, server_cb->zazov_mode);
        }
    } else {
        if (record == current) {
            // Cleared before the step, which sets it again when the record can take a line. A
            // session that has just sent a request thus gets no prompt.
            record->prompt_refresh = FALSE;
        }
        handle_by_state(server_cb, record, false);
    }
    // Asked again after the step, because the step itself may have requested the shut-down, as
    // connected_idle does for a lost session in program mode 2.
    return !mgr_shutdown_requested();
}

// A missing name stands for the default session, so the callers need no null check of their own.
bool is_default_name(const xmlChar *name) {
    return !name || xml_strcmp(name, to_xml("default")) == 0;
}

// The counter goes down only when an id was held, which pairs it with the one increment in
// schedule_session_reconnect. The attempt count and the flags are cleared in either case, so
// calling this on a record without a timer does no harm.
void release_timer(session_cb_t *record) {
    if (record->reconnect_timer_id != 0) {
        unregister_timer_fn_cb(record->reconnect_timer_id);
        record->reconnect_timer_id = 0;
        scheduled_reconnects.fetch_sub(1);
    }
    record->reconnect_attempts = 0;
    record->reconnect_wanted = FALSE;
    record->reconnect_scheduled = FALSE;
}

void set_text(xmlChar **slot, const xmlChar *text) {
    // The old text is freed before the new one is copied, so text must not point at the string the
    // slot holds. A null text just empties the slot.
    qmx_mem_free(*slot);
    *slot = text ? xml_strdup(text) : nullptr;
}

}  // namespace

// The pointer is kept and the table is not copied, so the table has to live as long as sessions
// are being stepped.
void set_autoload_steps(const autoload_steps_t *steps) {
    autoload_steps() = steps;
}

void set_save_lock_steps(const save_lock_steps_t *steps) {
    save_lock_steps() = steps;
}

void set_config_walk_steps(const config_walk_steps_t *steps) {
    config_walk_steps() = steps;
}

const autoload_steps_t *get_autoload_steps(void) {
    return autoload_steps();
}

void update_session_states(void) {
    end_test_trace();
    event_scripts_step();
    // The contexts first: a record's step may let the registry's mutex go with the API lock
    // for nothing, but never removes a context.
    std::vector<server_cb_t *> contexts;
    {
        const server_cb_registry_lock_t registry = lock_server_cbs();
        contexts.reserve(registry.map.size());
        for (const auto &[token, server_cb] : registry.map) {
            contexts.push_back(server_cb);
        }
    }
    // The registry lock ended with the block above, so the steps run on the copied pointers
    // without holding it.
    for (server_cb_t *server_cb : contexts) {
        for (auto *record = dlq_firstRec<session_cb_t>(&server_cb->session_cbQ); record;) {
            // Stepping a record may delete it.
            session_cb_t *next = dlq_nextRec(record);
            // In zazov_mode a closed record stays in the queue but is no longer stepped. A false
            // from step_record means shut-down and ends the pass for the remaining contexts as
            // well.
            if (!(server_cb->zazov_mode && record->closed) && !step_record(server_cb, record)) {
                return;
            }
            record = next;
        }
    }
}

status_t schema_server_connected(server_cb_t *server_cb, session_cb_t *client, ses_scb_t *scb) {
    QMX_RET_IF_MISSING(!server_cb || !client, ERR_INT_NULL_PTR);
    session_cb_t *server = client->schema_server;
    // A server that is not idle yet is either still on its way, in which case the client keeps its
    // mode and asks again on the next pass, or it is lost, in which case the client goes on
    // without it.
    if (server &&
        (session_cb_get_state(server) != MGR_IO_ST_CONN_IDLE || server->command_mode != CMD_MODE_NORMAL)) {
        if (session_cb_connected(server) || session_cb_starting(server)) {
            return NO_ERR;  // its handshake or its own autoload is still under way
        }
        // The link is cut on both sides. A reply to the server would otherwise still reset the
        // mode of a client that no longer waits for it.
        server->schema_client = nullptr;
        client->schema_server = server = nullptr;
    }
    // From here the client leaves its waiting mode whether or not a server came up, so
    // connected_idle will not come back here for it.
    client->schema_server_done = TRUE;
    client->command_mode = CMD_MODE_NORMAL;
    if (server) {
        log_info("\nschema server: %s is now connected for its client: %s.",
                 to_char(get_session_name(server)), to_char(get_session_name(client)));
        log_info("\nschema server is starting autoload....");
        log_info_append("\nAnd it will exit after it finishes autoload.");
        session_cb_write_ready(server);
        // The client is made the current session of the context, since it is the one the user
        // works with.
        set_current_session(server_cb, client);
    }
    const autoload_steps_t *steps = autoload_steps();
    // Without a block there is no session to resume on, and the result is NO_ERR.
    return steps && steps->resume && scb ? steps->resume(server_cb, client, scb) : NO_ERR;
}

// Ends the request that command_mode stands for and hands the reply to the matching step. The
// reply is passed by address because the record may take it over: then the caller's pointer
// becomes null, and in all other cases the value stays the caller's.
status_t handle_auto_request_reply(server_cb_t *server_cb, session_cb_t *session_cb, ses_scb_t *scb,
                                   mgr_scb_t *mscb, val_value_t **reply, boolean error, uint32_t error_tag) {
    QMX_RET_IF_MISSING(!session_cb || !mscb, ERR_INT_NULL_PTR);
    if (log_get_debug_level() >= LOG_DEBUG_DEBUG3) {
        log_debug3("\nReply for session '%s' state: '%s' errors: %s\n", to_char(get_session_name(session_cb)),
                   mgr_io_state_name(session_cb_get_state(session_cb)), error ? "yes" : "no");
    }
    // Only the first reply is taken; while kept_reply is still set, a later one stays with the
    // caller and does not overwrite it.
    const auto keep = [&] {
        if (session_cb->keep_reply && !session_cb->kept_reply && reply && *reply) {
            session_cb->kept_reply = *reply;
            *reply = nullptr;
        }
    };
    status_t res = NO_ERR;
    const mgr_io_state_t state = session_cb_get_state(session_cb);
    if (state == MGR_IO_ST_CONN_RPYWAIT) {
        // With two requests outstanding, the first reply leaves the state at RPYWAIT and only the
        // second brings it back to idle.
        if (dlq_isEmpty(&mscb->reqQ)) {
            session_cb_set_state(session_cb, MGR_IO_ST_CONN_IDLE);
        }
        const uint32_t mode = session_cb->command_mode;
        switch (mode) {
            // The answer to an ordinary request of the user: no chain goes on, it is only kept if
            // someone waits for it.
            case CMD_MODE_NORMAL:
                keep();
                return NO_ERR;
            case CMD_MODE_AUTOLOAD:
            case CMD_MODE_AUTOLOAD_GET_SCHEMAS:
            case CMD_MODE_AUTOLOAD_MISSING:
            case CMD_MODE_AUTOLOAD_MODULES_STATE:
            case CMD_MODE_AUTOLOAD_MODULE_SET:
            case CMD_MODE_SCHEMA_MOUNT:
                // Reset before the step runs, because the step may send the next request and set
                // its mode. Resetting it afterwards would wipe that out, and the next reply would
                // be taken for an ordinary one.
                session_cb->command_mode = CMD_MODE_NORMAL;
                if (session_cb->schema_client) {
                    session_cb->schema_client->command_mode = CMD_MODE_NORMAL;
                }
                if (const autoload_steps_t *steps = autoload_steps()) {
                    res = steps->reply(server_cb, session_cb, scb, mode, reply ? *reply : nullptr, error);
                }
                break;
            case CMD_MODE_AUTOLOCK:
            case CMD_MODE_AUTOUNLOCK: {
                // Only the lock request's own reply moves the records; a user line's reply
                // meanwhile is an ordinary one.
                const save_lock_steps_t *steps = save_lock_steps();
                if (!steps) {
                    session_cb->command_mode = CMD_MODE_NORMAL;
                } else if (!steps->lock_reply_expected(session_cb, mscb)) {
                    keep();
                    return NO_ERR;
                } else {
                    res =
                        steps->lock_reply(server_cb, session_cb, reply ? *reply : nullptr, error, error_tag);
                }
                break;
            }
            case CMD_MODE_SAVE:
                // The mode parked for after the save takes over, and its slot is emptied. With
                // next_command_mode at AUTOTEST, the mode becomes AUTOTEST and the slot NORMAL;
                // with an empty slot the session is back to NORMAL.
                session_cb->command_mode =
                    session_cb->next_command_mode ? session_cb->next_command_mode : CMD_MODE_NORMAL;
                session_cb->next_command_mode = CMD_MODE_NORMAL;
                // A failed commit ends the save: the copy that would follow it is not sent.
                if (error) {
                    log_warn("\nWarning: Final <copy-config> canceled because <commit> failed");
                } else if (const save_lock_steps_t *steps = save_lock_steps()) {
                    res = steps->finish_save(server_cb, session_cb);
                }
                // An auto-test's save goes on with the copy's reply when the copy went: one
                // request of the chain at a time.
                if (session_cb->command_mode == CMD_MODE_AUTOTEST &&
                    (error || res != NO_ERR || session_cb_get_state(session_cb) != MGR_IO_ST_CONN_RPYWAIT)) {
                    // Reached when no copy is outstanding. The auto-test gets this reply as the
                    // answer to its save, marked as an error when the commit or the copy step
                    // failed.
                    res = autotest_reply(server_cb, session_cb, reply ? *reply : nullptr,
                                         error || res != NO_ERR ? TRUE : FALSE);
                }
                break;
            case CMD_MODE_AUTONOTIF:
                session_cb->command_mode = CMD_MODE_NORMAL;
                if (const session_subscribe_hooks_t *hooks = session_subscribe_hooks();
                    hooks && reply && *reply) {
                    res = hooks->start_reply(server_cb, session_cb, *reply, error);
                }
                break;
            case CMD_MODE_AUTOCONFIG:
                session_cb->command_mode = CMD_MODE_NORMAL;
                session_cb->print_next_data = FALSE;
                // A line that waits for its reply's value (the show command's running report
                // run for a Session) gets the whole reply; the copy is made of its data.
                if (session_cb->keep_reply && !session_cb->kept_reply && reply && *reply) {
                    // Cloned rather than taken, because store_autoconfig_reply moves the data node
                    // out of the reply. With kept_reply set, the keep() at the end leaves the
                    // original to the caller.
                    session_cb->kept_reply = val_clone(*reply);
                }
                store_autoconfig_reply(session_cb, reply ? *reply : nullptr, error);
                break;
            case CMD_MODE_AUTODISCARD:
            case CMD_MODE_CONFIG_EDIT:
                session_cb->command_mode = CMD_MODE_NORMAL;
                if (const session_config_hooks_t *hooks = session_config_hooks()) {
                    // Uses the local copy of the mode, as the record's own was reset just before.
                    res = mode == CMD_MODE_CONFIG_EDIT ? hooks->edit_reply(server_cb, session_cb, error)
                                                       : hooks->save_reply(server_cb, session_cb, error);
                } else {
                    res = INFO_OPERATION_SKIPPED;
                }
                break;
            case CMD_MODE_USERGET:
                session_cb->command_mode = CMD_MODE_NORMAL;
                handle_userget_reply(server_cb, session_cb, reply ? *reply : nullptr, error);
                break;
            case CMD_MODE_GETWALK:
                session_cb->command_mode = CMD_MODE_NORMAL;
                if (const config_walk_steps_t *walk = config_walk_steps()) {
                    res = walk->getwalk_reply(server_cb, session_cb, scb, reply ? *reply : nullptr, error);
                } else {
                    end_walk(server_cb, session_cb);
                }
                break;
            case CMD_MODE_AUTOTEST:
                res = autotest_reply(server_cb, session_cb, reply ? *reply : nullptr, error);
                break;
            case 16:
            case 17:
                // least: the steps of those chains land with their layers; the chain ends here.
                session_cb->command_mode = CMD_MODE_NORMAL;
                break;
            default:
                return ERR_INT_INVALID_VALUE;
        }
    } else if (state == MGR_IO_ST_CONN_CLOSEWAIT && scb &&
               (scb->state >= SES_ST_SHUTDOWN_REQ || mscb->channel_closed)) {
        // The awaited close is complete once the session is shutting down or its channel is
        // closed. The default record goes back to idle for further use, while others are also
        // marked closed.
        drop_manager_session(session_cb);
        session_cb_set_state(session_cb, MGR_IO_ST_IDLE);
        if (!session_cb->default_session) {
            log_debug("\nabout to delete session_cb for '%s'", to_char(get_session_name(session_cb)));
            session_cb->closed = TRUE;
        }
    }
    (void)server_cb;
    keep();
    return res;
}

// Returns 0 when the session was deleted and 1 when there was nothing to do. After a 0 the caller
// must not touch the block again.
uint32_t check_session_deleted(ses_scb_t *scb) {
    if (!scb || !scb->closed) {
        return 1;
    }
    // Copied first, since the block is gone after the deletion and the handler still needs the id.
    const uint32_t sid = scb->sid;
    log_debug("\ncheck_session_deleted: deleting session %u", sid);
    mgr_ses_delete_session(sid);
    // An exception from the handler is held here, so the caller still learns that the block is
    // gone.
    try {
        quarn_session_closed_handler(sid);
    } catch (...) {
        log_info("\nSession closed handler failed for session %u", sid);
    }
    return 0;
}

void quarn_session_closed_handler(uint32_t sid) {
    struct then_t {
        static void step(session_cb_t *record) { found() = record; }
        static session_cb_t *&found() {
            thread_local session_cb_t *record = nullptr;
            return record;
        }
    };
    // Emptied first, so that an id the API does not know gives null and not the record of an
    // earlier call on this thread.
    then_t::found() = nullptr;
    if (const qrn_session_api_t *api = qrn_get_session_api()) {
        api->mark_closed(sid, then_t::step);
    }
    session_cb_t *record = then_t::found();
    // A record that no longer carries this id has been dropped by drop_manager_session or already
    // has another session; it must not be cleaned up for the old one.
    if (!record || record->mgr_sid != sid) {
        return;
    }
    server_cb_t *server_cb = session_cb_server_cb(record, TRUE);
    if (!server_cb) {
        log_error("\nError: session closed handler failed");
        return;
    }
    record->closed = TRUE;
    record->drop_state = 2;
    if (get_auto_reconnect() && !record->delete_after_close) {
        // A second notice for the same id does not ask for another reconnect. If 7 is reported
        // twice, only the first sets reconnect_wanted, so a wish dropped in between stays dropped.
        if (record->last_closed_sid != sid) {
            record->last_closed_sid = sid;
            record->reconnect_wanted = TRUE;
        }
        if (server_cb->zazov_mode) {
            log_debug3("\nGUI session reconnect requested");
        }
    }
    // The clean-up may free the record and the name it holds.
    const std::string name = to_char(get_session_name(record));
    cleanup_closed_session(server_cb, record);
    (void)qrn_call_extern_timeout(server_cb, to_xml(name.c_str()));
}

void sweep_closed_sessions(int32_t arg) {
    if (arg != 0) {
        return;
    }
    server_cb_t *server_cb = get_default_server_cb();
    if (!server_cb) {
        log_error("\nError: closed handler cleanup failed");
        return;
    }
    for (auto *record = dlq_firstRec<session_cb_t>(&server_cb->session_cbQ); record;) {
        // Taken before the record is looked at, because delete_session_cb below removes it from
        // the queue.
        session_cb_t *next = dlq_nextRec(record);
        const mgr_io_state_t state = session_cb_get_state(record);
        // A Session holds its own record and tells its own closing: only the context's are swept.
        const bool keep = !record->context_owned || record->mgr_sid != 0 || record->default_session ||
                          record->reconnect_wanted || record->reconnect_scheduled ||
                          state == MGR_IO_ST_CONNECT || state == MGR_IO_ST_CONN_START ||
                          state == MGR_IO_ST_INIT;
        if (!keep) {
            // In zazov_mode the record is only put into CONN_SHUT and stays in the queue;
            // otherwise it is deleted.
            if (server_cb->zazov_mode) {
                if (state != MGR_IO_ST_CONN_SHUT) {
                    session_cb_set_state(record, MGR_IO_ST_CONN_SHUT);
                }
            } else {
                delete_session_cb(server_cb, record);
            }
        }
        record = next;
    }
}

// Brings a record whose session is gone back to its unconnected state and decides what becomes of
// it: kept, deleted or connected again. The walk, configure mode, auto-test and group count are
// ended first, as they need what the reset would clear. The record may have been freed on return,
// so the caller must not rely on it afterwards.
void cleanup_closed_session(server_cb_t *server_cb, session_cb_t *session_cb) {
    QMX_VOID_IF_MISSING(!server_cb || !session_cb);
    end_walk(server_cb, session_cb);
    if (session_cb->config_mode) {
        if (const session_config_hooks_t *hooks = session_config_hooks()) {
            hooks->force_exit(server_cb, session_cb);
        } else {
            log_info("\nForced exit from configure mode for session '%s'\n",
                     to_char(get_session_name(session_cb)));
            session_cb->config_mode = FALSE;
        }
    }
    end_autotest(session_cb);
    if (session_cb->session_cfg) {
        session_cb->session_cfg->test_setup_started = FALSE;
        // A member that closed stops its group's member-by-member connect; one whose attempt
        // failed before its hello is tried again on a later pass.
        (void)update_group_session_count(server_cb, session_cb, 0);
        if (session_cb->caps_reported && session_cb->session_cfg->group &&
            session_cb->session_cfg->group == server_cb->groups.cur_group) {
            (void)set_current_group_connecting(server_cb, FALSE);
        }
    }
    // Worked out before the reset, while the HTTP status of the ended connection is still there. A
    // status of 500 rules a reconnect out, and so does one that is already scheduled.
    bool reconnect = session_cb->reconnect_wanted && !session_cb->reconnect_scheduled &&
                     !(session_cb->http_status_valid && session_cb->http_status == 500);
    const uint32_t scheduled_timer = session_cb->reconnect_timer_id;
    const uint32_t attempts = session_cb->reconnect_attempts;
    const boolean wanted = session_cb->reconnect_wanted;
    const boolean scheduled = session_cb->reconnect_scheduled;
    reset_session_cb(session_cb);
    session_cb->ready = FALSE;
    // The reconnect state outlives the reset: the next attempt needs it.
    session_cb->reconnect_timer_id = scheduled_timer;
    session_cb->reconnect_attempts = attempts;
    session_cb->reconnect_wanted = wanted;
    session_cb->reconnect_scheduled = scheduled;
    // The context should have a current session again before any deletion or reconnect below.
    if (!get_cur_session(server_cb)) {
        set_new_default_session(server_cb);
    }
    if (session_cb->delete_after_close) {
        reconnect = false;
        // Released ahead of the deletion; a record freed with its timer still registered would
        // leave the timer behind and the counter of scheduled reconnects too high.
        release_timer(session_cb);
    }
    if (session_cb->shutdown_sent || session_cb->close_session_sent || session_cb->stop_requested) {
        // The user ended it: it does not come back by itself.
        session_cb->shutdown_sent = FALSE;
        session_cb->close_session_sent = FALSE;
        session_cb->stop_requested = FALSE;
        reconnect = false;
        if (!session_cb->reconnect_scheduled) {
            session_cb->reconnect_wanted = FALSE;
        }
    }
    // With call home the server opens the connection, so the client has nothing to dial and waits
    // for the server to come back.
    if (session_cb->callhome_accepted || session_cfg_is_callhome(session_cb)) {
        session_cb->callhome_accepted = FALSE;
        reconnect = false;
    }
    if (session_cb->delete_after_close) {
        session_cb->delete_after_close = FALSE;
        // Copied, because the name belongs to a record that the deletion may free.
        const std::string name = to_char(get_session_name(session_cb));
        // The default record is not deleted: it stays in its reset state for the next connect.
        if (session_cb->default_session) {
            return;
        }
        // The deletion goes through the profile only when the profile registered under that name
        // is this record's own and the record does not own it. Otherwise a different profile of
        // the same name could be deleted.
        if (session_cb->session_cfg && !session_cb->profile_owned &&
            find_session_cfg(server_cb, session_cb->session_cfg->name) == session_cb->session_cfg) {
            (void)delete_session_cfg_quiet(server_cb, to_xml(name.c_str()));
        } else {
            delete_session_cb(server_cb, session_cb);
        }
        return;
    }
    // Left to the end, after the user's stop, call home and deletion have each had their chance to
    // veto it.
    if (reconnect) {
        (void)schedule_session_reconnect(server_cb, session_cb);
    }
}

// Registers at most one timer per record: a connected record has its leftovers canceled, and one
// already scheduled is left alone. The flag, the id and the counter change together and only after
// the timer exists, so a failed registration leaves the record as it was.
status_t schedule_session_reconnect(server_cb_t *server_cb, session_cb_t *session_cb) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb, ERR_INT_NULL_PTR);
    if (session_cb_connected(session_cb)) {
        cancel_session_reconnect(server_cb, get_session_name(session_cb));
        return NO_ERR;
    }
    if (session_cb->reconnect_scheduled) {
        return NO_ERR;
    }
    uint32_t id = 0;
    const status_t res = new_timer_fn_cb(&id, get_auto_reconnect_interval(), session_auto_reconnect, nullptr);
    if (res != NO_ERR) {
        return res;
    }
    session_cb->reconnect_timer_id = id;
    session_cb->reconnect_scheduled = TRUE;
    scheduled_reconnects.fetch_add(1);
    return NO_ERR;
}

// Clears only which reconnect the context is busy with; the timers and attempt counts belong to
// the records and stay.
void server_clear_context_reconnect(server_cb_t *server_cb) {
    QMX_VOID_IF_MISSING(!server_cb);
    server_cb->reconnect_active = FALSE;
    set_text(&server_cb->reconnect_session, nullptr);
    set_text(&server_cb->reconnect_previous, nullptr);
}

void cancel_session_reconnect(server_cb_t *server_cb, const xmlChar *name) {
    QMX_VOID_IF_MISSING(!server_cb);
    session_cb_t *record = find_session_cb(server_cb, is_default_name(name) ? to_xml("default") : name);
    if (!record) {
        if (!is_default_name(name)) {
            log_error("\nError: cannot find session %s\n", to_char(name));
        }
        return;
    }
    // Read before release_timer, which clears both fields.
    const bool had_timer = record->reconnect_timer_id != 0 || record->reconnect_scheduled;
    release_timer(record);
    // Nothing was being reconnected, so the current session is not touched. This is the usual way
    // out on a first connect, where hello_complete calls this as well.
    if (!had_timer && !server_cb->reconnect_session && !server_cb->reconnect_previous) {
        return;
    }
    session_cb_t *previous =
        server_cb->reconnect_previous ? find_session_cb(server_cb, server_cb->reconnect_previous) : nullptr;
    // Goes back to the session that was current before the attempt if it is still connected.
    // Otherwise a new default is chosen, but only when the current session is not connected
    // either.
    if (previous && session_cb_connected(previous)) {
        set_current_session(server_cb, previous);
    } else if (!session_cb_connected(get_cur_session(server_cb))) {
        set_new_default_session(server_cb);
    }
    server_clear_context_reconnect(server_cb);
}

// The timer's callback makes one attempt to bring a session back. Conditions that rule the attempt
// out return early, some releasing the timer and some leaving it for a later turn. A failed start
// also returns NO_ERR and keeps the timer until the maximum is reached.
status_t session_auto_reconnect(const xmlChar *, const xmlChar *session_name, void *) {
    server_cb_t *server_cb = get_default_server_cb();
    if (!server_cb) {
        log_error("\nError: cannot find session %s", session_name ? to_char(session_name) : "default");
        return ERR_OPERATION_FAILED;
    }
    const bool is_default = is_default_name(session_name);
    session_cb_t *record = find_session_cb(server_cb, is_default ? to_xml("default") : session_name);
    if (!record) {
        if (is_default) {
            log_error("\nError: cannot find default session");
        } else {
            log_error("\nError: cannot find session %s", to_char(session_name));
        }
        return ERR_OPERATION_FAILED;
    }
    if (!is_default && session_cfg_is_callhome(record)) {
        log_debug("\nSkipping reconnect for callhome session '%s'", to_char(session_name));
        cancel_session_reconnect(server_cb, session_name);
        return NO_ERR;
    }
    // The timer was released in the meantime, so this run has no more work.
    if (record->reconnect_timer_id == 0) {
        return NO_ERR;
    }
    const mgr_io_state_t state = session_cb_get_state(record);
    if (session_cb_connected(record) && state != MGR_IO_ST_CONNECT) {
        cancel_session_reconnect(server_cb, get_session_name(record));
        return NO_ERR;
    }
    // An attempt is still under way; the timer stays and this turn is not counted.
    if (state == MGR_IO_ST_CONN_START || state == MGR_IO_ST_CONNECT) {
        return NO_ERR;
    }
    // Held in a local, because the start below may make the record anew; it is written back
    // afterwards.
    const uint32_t attempt = record->reconnect_attempts + 1;
    if (is_default) {
        record->sm_state = 0;
        clean_session_cb_vars(record);
    }
    // A context brings back one session at a time. If the recorded one is connected by now, its
    // entry is cleared and this attempt goes on. If it is another session whose attempt is still
    // active, this turn ends uncounted.
    if (server_cb->reconnect_session) {
        session_cb_t *other = find_session_cb(server_cb, server_cb->reconnect_session);
        if (other && session_cb_connected(other)) {
            server_clear_context_reconnect(server_cb);
        } else if (server_cb->reconnect_active &&
                   xml_strcmp(server_cb->reconnect_session, get_session_name(record))) {
            return NO_ERR;
        }
    }
    server_clear_context_reconnect(server_cb);
    const std::string name = to_char(get_session_name(record));
    // Remembered after the clearing above, so that cancel_session_reconnect can make this session
    // current again later.
    if (session_cb_t *current = get_cur_session(server_cb); current && current->session_cfg) {
        set_text(&server_cb->reconnect_previous, get_session_name(current));
        if (current != record) {
            log_debug("\ncurrent session died: session");
            log_debug_append(" %s\n", to_char(get_session_name(current)));
        }
    }
    const uint32_t max = get_auto_reconnect_max();
    if (max) {
        log_info("\nStarting reconnect attempt %u of %u for session '%s'\n", attempt, max, name.c_str());
    } else {
        log_info("\nStarting reconnect attempt %u of unlimited for session '%s'\n", attempt, name.c_str());
    }
    const status_t res = start_named_session(server_cb, to_xml(name.c_str()));
    // The record may have been made anew by the start; find it again.
    record = find_session_cb(server_cb, to_xml(name.c_str()));
    if (!record) {
        return NO_ERR;
    }
    record->reconnect_attempts = attempt;
    // The start succeeded but the hello is still to come. The context notes the attempt, and
    // hello_complete cancels the timer once the session is really up.
    if (res == NO_ERR) {
        server_cb->reconnect_active = TRUE;
        set_text(&server_cb->reconnect_session, to_xml(name.c_str()));
        return NO_ERR;
    }
    // With a maximum of 3, a failed attempt 2 keeps the timer, while a failed attempt 3 gives 3 >=
    // 3 and cancels it. A maximum of 0 never gets here, so attempts go on without limit.
    if (max != 0 && attempt >= max) {
        log_warn("\nWarning: max reconnect attempts reached for session '%s'\n", name.c_str());
        cancel_session_reconnect(server_cb, to_xml(name.c_str()));
        set_new_default_session(server_cb);
        if (session_cb_t *current = get_cur_session(server_cb)) {
            current->connect_reported = TRUE;
        }
        server_cb->prompt_refresh = TRUE;
    }
    return NO_ERR;
}

// Runs at most one due timer per call and returns 1 after a run, 0 when none was due.
uint32_t check_reconnect_timers(server_cb_t *server_cb) {
    QMX_RET_IF_MISSING(!server_cb, 0);
    for (auto *record = dlq_firstRec<session_cb_t>(&server_cb->session_cbQ); record;
         record = dlq_nextRec(record)) {
        if (!record->reconnect_scheduled || record->reconnect_timer_id == 0) {
            continue;
        }
        const mgr_io_state_t state = session_cb_get_state(record);
        // Only a record at rest can be started; in the other states it is connected, connecting or
        // closing.
        if (state != MGR_IO_ST_IDLE && state != MGR_IO_ST_CONN_SHUT) {
            continue;
        }
        // A timer released by its own run answers FALSE, yet it ran: the record may have changed
        // under that run, so the walk ends there as after any other run.
        const uint32_t id = record->reconnect_timer_id;
        if (!qrn_timer_exists(id)) {
            continue;
        }
        if (qrn_check_timer_reconnect(server_cb, get_session_name(record), id) || !qrn_timer_exists(id)) {
            return 1;
        }
    }
    return 0;
}

void quarn_state_after_pass(void) {
    const bool groups = group_connect_pending();
    // Two cheap looks without the API lock, so an ordinary pass with nothing to reconnect pays for
    // no locking.
    if (scheduled_reconnects.load() == 0 && !groups) {
        return;
    }
    // A connect waits for its hello by running passes itself: no reconnect starts inside one.
    thread_local bool running = false;
    if (running) {
        return;
    }
    running = true;
    try {
        const api_lock_t lock = api_lock();
        if (server_cb_t *server_cb = get_default_server_cb()) {
            (void)check_reconnect_timers(server_cb);
            if (groups) {
                (void)continue_group_connect(server_cb);
            }
        }
    } catch (...) {
        log_debug("\nreconnect check failed");
    }
    // Reached after an exception too, since the handler above swallows it. Left set, the flag
    // would keep this thread from ever checking the timers again.
    running = false;
}
