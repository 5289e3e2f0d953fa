#include "qrn_run.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "cfg.h"
#include "log.h"
#include "mgr.h"
#include "mgr_ses.h"
#include "qmx_mem.h"
#include "quarn_alias.h"
#include "quarn_assign.h"
#include "quarn_autoconfig.h"
#include "quarn_autotest.h"
#include "quarn_config.h"
#include "quarn_dispatch.h"
#include "quarn_parse.h"
#include "quarn_pipe.h"
#include "quarn_record_test.h"
#include "quarn_script.h"
#include "quarn_ses_cmd.h"
#include "quarn_unit_test_run.h"
#include "quarn_utils.h"
#include "quarn_vars.h"
#include "runstack.h"
#include "server_cb.h"
#include "ses.h"
#include "session_cb.h"
#include "val.h"
#include "xml_util.h"

namespace {

using qmx_text::C;

void cancel_script(server_cb_t *server_cb) {
    if (runstack_level(server_cb->runstack_context) > 0) {
        runstack_cancel(server_cb->runstack_context);
    }
}

// What a failed assignment leaves behind in the engine request the session waits for.
void assignment_failed(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *line, status_t res) {
    // A command on the right side may carry a password: logged as the echo shows it.
    std::string shown = C(line);
    if (const size_t eq = shown.find('='); (line[0] == '$' || line[0] == '@') && eq != std::string::npos) {
        const size_t start = shown.find_first_not_of(" \t", eq + 1);
        if (start != std::string::npos) {
            shown = shown.substr(0, start) +
                    quarn_masked_line(server_cb, session_cb,
                                      reinterpret_cast<const xmlChar *>(shown.c_str() + start));
        }
    }
    log_error("\nravav-evu: Variable assignment failed (%s) (%s)\n", shown.c_str(), status_text(res));
    cancel_script(server_cb);
    switch (session_cb->command_mode) {
        case CMD_MODE_NORMAL:
        case CMD_MODE_AUTOLOAD:
        case CMD_MODE_AUTOCONFIG:
        case CMD_MODE_AUTONOTIF:
        case CMD_MODE_SAVE:
        case CMD_MODE_AUTOLOCK:
        case CMD_MODE_AUTODISCARD:
            break;
        case CMD_MODE_AUTOUNLOCK:
            for (quarn_lock_cb_t &lock : session_cb->lock_cb) {
                lock.lock_state = QRN_LOCK_STATE_NONE;
                lock.lock_used = FALSE;
            }
            break;
        case CMD_MODE_AUTOTEST:
            clear_autotest_cb(session_cb);
            break;
        default:
            QMX_INTERNAL_ERROR();
            break;
    }
}

status_t dispatch(server_cb_t *server_cb, session_cb_t *session_cb, xmlChar *command, mgr_io_state_t state) {
    if (state == MGR_IO_ST_IDLE) {
        return dispatch_command_line(server_cb, session_cb, command, FALSE, FALSE);
    }
    if (session_cb->config_mode || session_cb->enable_mode) {
        const status_t res = process_config_line(server_cb, session_cb, command);
        if (res != NO_ERR) {
            log_warn(session_cb->config_mode ? "\nWarning: Config Mode Error: %s"
                                             : "\nWarning: Enable Mode Error: %s",
                     status_text(res));
        }
        return res;
    }
    ses_scb_t *scb = session_cb->mgr_sid ? mgr_ses_get_scb(session_cb->mgr_sid) : nullptr;
    if (scb && scb->sse_input) {
        return dispatch_command_line(server_cb, session_cb, command, FALSE, TRUE);
    }
    status_t res = run_session_command(server_cb, session_cb, command, FALSE, FALSE);
    if (res == INFO_OPERATION_SKIPPED && get_program_mode() == 2 && !use_enable_mode()) {
        log_error("\nError: unknown command\n");
        res = ERR_INVALID_VALUE;
    }
    return res;
}

// The pending result of the context, looked at on the session the line ran on: a Session's
// line need not make its record current, and the current record being idle says nothing of
// the request the line sent (the assignment would take "ok" for the reply's data).
status_t finish_pending(server_cb_t *server_cb, session_cb_t *current, status_t res) {
    const mgr_io_state_t state = current ? session_cb_get_state(current) : MGR_IO_ST_IDLE;
    if (state != MGR_IO_ST_IDLE && state != MGR_IO_ST_CONN_IDLE) {
        return res;
    }
    if (!current || current->config_mode || (!server_cb->result_name && !server_cb->result_filename)) {
        clear_result(server_cb);
        return res;
    }
    val_value_t *value = server_cb->result_value;
    server_cb->result_value = nullptr;
    const status_t assigned =
        value ? finish_result_assign(server_cb, current, value, nullptr)
              : finish_result_assign(
                    server_cb, current, nullptr,
                    reinterpret_cast<const xmlChar *>(res == NO_ERR ? "ok" : status_text(res)));
    return res != NO_ERR ? res : assigned;
}

// The pipe at the line's end: the line stops at its bar. The pipe's messages are the line's.
status_t parse_line_pipe(session_cb_t *session_cb, xmlChar *command) {
    if (session_cb->command_mode != CMD_MODE_NORMAL) {
        return NO_ERR;
    }
    status_t res = quarn_pipe_parse_line(session_cb, command);
    if (res == NO_ERR && session_cb->config_mode && quarn_pipe_get(session_cb)) {
        log_error("\nError: pipe command not allowed in config mode");
        res = ERR_OPERATION_FAILED;
    } else if (res == ERR_MISSING_PARAMETER) {
        log_error("\nError: missing pipe command\n");
    } else if (res != NO_ERR) {
        log_error("\nError: invalid pipe command\n");
    }
    if (res != NO_ERR) {
        clean_session_pipe(&session_cb->pipe_cb);
    }
    return res;
}

}  // namespace

status_t quarn_run_line(server_cb_t *server_cb, session_cb_t *session_cb, xmlChar *line, uint32_t run_flag) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb || !line, ERR_INT_NULL_PTR);
    // A loop that collects keeps the line, as typed, for its replay.
    if (const status_t recorded = new_line_entry(server_cb->runstack_context, line); recorded != NO_ERR) {
        return recorded;
    }
    uint32_t offset = 0;
    boolean getrpc = FALSE;
    boolean fileassign = FALSE;
    status_t res = check_assign_statement(server_cb, session_cb, line, &offset, &getrpc, &fileassign,
                                          run_flag ? TRUE : FALSE);
    if (res != NO_ERR) {
        if (!session_cb->config_mode) {
            assignment_failed(server_cb, session_cb, line, res);
        }
        return res;
    }
    if (!getrpc) {
        echo_command_line(server_cb, session_cb, line);
        disable_ut_trace();
        log_info("\nOK\n");
        return NO_ERR;
    }
    xmlChar *command = line + offset;
    // Trailing blanks are no part of the command (nor of a text it leaves to an assignment).
    for (size_t len = std::strlen(C(command)); len > 0 && xml_isspace(command[len - 1]); --len) {
        command[len - 1] = 0;
    }
    if (command[0] == '!') {
        // No line history is kept, so a recall has nothing to run.
        log_debug("\nrecall '%s' refused: %s", C(command), status_text(ERR_OPERATION_NOT_SUPPORTED));
        return ERR_OPERATION_NOT_SUPPORTED;
    }
    // Configure mode's lines are paths and values, never aliases.
    xmlChar *expanded = nullptr;
    if (!session_cb->config_mode) {
        expanded = expand_alias(command, &res);
        if (expanded) {
            command = expanded;
        } else if (res == INFO_OPERATION_SKIPPED) {
            res = NO_ERR;
        } else {
            log_error("\nError: %s\n", status_text(res));
        }
    }
    const mgr_io_state_t state = session_cb_get_state(session_cb);
    if (res == NO_ERR && (state == MGR_IO_ST_IDLE || state == MGR_IO_ST_CONN_IDLE)) {
        // A pipe still here waited for a reply that never came.
        clean_session_pipe(&session_cb->pipe_cb);
        res = parse_line_pipe(session_cb, command);
    }
    if (res == NO_ERR && (state == MGR_IO_ST_IDLE || state == MGR_IO_ST_CONN_IDLE)) {
        echo_command_line(server_cb, session_cb, command);
        res = dispatch(server_cb, session_cb, command, state);
    }
    qmx_mem_free(expanded);
    if (res != NO_ERR) {
        cancel_script(server_cb);
    }
    return finish_pending(server_cb, session_cb, res);
}

namespace {

// A copy of the running suite's next line; none when the suite has none (2001) or stopped.
xmlChar *suite_line(server_cb_t *server_cb) {
    status_t res = NO_ERR;
    const xmlChar *next = ut_get_next_line(server_cb, &res);
    if (!next) {
        if (res != NO_ERR && res != INFO_OPERATION_SKIPPED && ut_test_running(server_cb)) {
            ut_stop_test_suite(server_cb, res, nullptr);
        }
        return nullptr;
    }
    log_debug("\nAutotest input: %s", C(next));
    return xml_strdup(next);
}

// A copy of the run stack's next script or loop line; none at the console.
xmlChar *runstack_line(server_cb_t *server_cb) {
    runstack_context_t *rcxt = server_cb->runstack_context;
    for (runstack_src_t source = runstack_get_source(rcxt); source != RUNSTACK_SRC_USER;
         source = runstack_get_source(rcxt)) {
        status_t res = NO_ERR;
        const xmlChar *next =
            source == RUNSTACK_SRC_SCRIPT ? runstack_get_cmd(rcxt, &res) : runstack_get_loop_cmd(rcxt, &res);
        if (next) {
            return xml_strdup(next);
        }
        if (res == RUNSTACK_LOOP_FINISHED) {
            continue;
        }
        if (res != NO_ERR && res != ERR_EOF_REACHED && res != INFO_OPERATION_CANCELED &&
            ut_test_running(server_cb)) {
            ut_stop_test_suite(server_cb, res, nullptr);
        }
        return nullptr;
    }
    return nullptr;
}

// The start-up script, then the start-up command, each once. True when the step is done.
bool run_startup_lines(server_cb_t *server_cb, session_cb_t *session_cb) {
    quarn_vars_t *vars = get_quarn_vars();
    if (vars->run_script && !vars->run_script_started) {
        vars->run_script_started = TRUE;
        if (do_startup_script(server_cb, session_cb, vars->run_script) != NO_ERR && vars->batch_mode) {
            mgr_request_shutdown();
        }
        return true;
    }
    if (vars->run_command && !vars->run_command_started) {
        vars->run_command_started = TRUE;
        (void)do_startup_command(server_cb, session_cb, vars->run_command);
        return true;
    }
    return false;
}

// A line that finds the session's copy of running stale waits for a new one: the retrieval
// starts (or is already under way) and the line is parked, to run once the reply is in. True
// when the line was parked and the step is done; a line parked before runs whatever came.
bool park_for_stale_copy(server_cb_t *server_cb, session_cb_t *session_cb, xmlChar *line) {
    if (!session_cb->session_vars.autoconfig || !session_cb->autoconfig_stale ||
        session_cb->autoconfig_error) {
        return false;
    }
    if (session_cb->command_mode == CMD_MODE_AUTOCONFIG) {
        session_cb->parked_line = line;
        return true;
    }
    // A configure-mode edit or save in flight brings its own refresh.
    if (session_cb->command_mode != CMD_MODE_NORMAL ||
        session_cb_get_state(session_cb) != MGR_IO_ST_CONN_IDLE) {
        return false;
    }
    log_debug("\nConfig has changed on server; Retrieving new config now!\n");
    if (start_autoconfig(server_cb, session_cb, QMX_CFGID_RUNNING) != NO_ERR) {
        log_error("\nError: cannot start autoconfig update!\nConfig cache is out of date on server!\n");
        // Not tried again before every line; update-config asks again.
        session_cb->autoconfig_error = TRUE;
        return false;
    }
    session_cb->parked_line = line;
    return true;
}

}  // namespace

void quarn_command_loop_step(void) {
    server_cb_t *server_cb = get_default_server_cb();
    if (!server_cb) {
        return;
    }
    const uint32_t mode = get_program_mode();
    if ((mode == 2 && (mgr_shutdown_requested() || mgr_break_requested())) || mode == 3) {
        return;
    }
    session_cb_t *session_cb = get_cur_session(server_cb);
    if (!session_cb || !session_cb->prompt_refresh) {
        return;
    }
    // A suite's step waits for its reply while a session lives to give it.
    if (ut_test_running(server_cb) && !ut_session_close_expected(server_cb)) {
        if (!any_session_connected(server_cb)) {
            ut_stop_test_suite(server_cb, ERR_NOT_FOUND, "session has died or some other error");
        }
        return;
    }
    session_cb->prompt_refresh = FALSE;
    set_record_step_taken(server_cb, FALSE);
    if (session_cb->command_mode == CMD_MODE_NORMAL) {
        if (session_cb->config_mode) {
            reset_completion_state(&server_cb->line_state.completion);
        } else if (!server_cb->line_state.line_cancel) {
            init_completion_state(&server_cb->line_state.completion, server_cb, QRN_COMPLETION_COMMAND);
        }
    }
    if (mgr_shutdown_requested()) {
        session_cb_set_state(session_cb, MGR_IO_ST_SHUT);
    }
    if (run_startup_lines(server_cb, session_cb)) {
        return;
    }
    xmlChar *line = nullptr;
    bool from_suite = false;
    if (get_quarn_vars()->run_command && get_quarn_vars()->batch_mode) {
        if (!ut_test_running(server_cb)) {
            mgr_request_shutdown();
            return;
        }
        line = suite_line(server_cb);
        from_suite = line != nullptr;
    }
    // A parked line first; else a running suite's, a script's or a loop's; else the console.
    // Without a terminal nothing is read: the pass's idle wait, outside the API lock, does the
    // waiting.
    bool was_parked = false;
    if (!line) {
        line = session_cb->parked_line;
        session_cb->parked_line = nullptr;
        was_parked = line != nullptr;
    }
    if (!line && ut_test_running(server_cb)) {
        line = suite_line(server_cb);
        from_suite = line != nullptr;
    }
    if (!line) {
        line = runstack_line(server_cb);
    }
    status_t res = NO_ERR;
    if (!line && runstack_get_source(server_cb->runstack_context) == RUNSTACK_SRC_USER &&
        interactive_mode()) {
        boolean interrupted = FALSE;
        line = get_cmd_line(server_cb, session_cb, &res, &interrupted);
        if (interrupted) {
            check_session_drop();
        }
    }
    session_cb_t *current = get_cur_session(server_cb);
    if (current && current != session_cb) {
        log_debug3("\nChanging current session to server_cb current!");
        session_cb = current;
    }
    if (session_cb->mgr_sid && !mgr_ses_get_scb(session_cb->mgr_sid)) {
        reset_session_cb(session_cb);
        if (mode == 2) {
            mgr_request_shutdown();
        }
    } else if (session_cb->mgr_sid && line && !was_parked && !from_suite &&
               park_for_stale_copy(server_cb, session_cb, line)) {
        return;
    }
    if (!line) {
        if (runstack_get_source(server_cb->runstack_context) == RUNSTACK_SRC_USER &&
            get_quarn_vars()->batch_mode && !server_cb->auto_reply_flag && !server_cb->zazov_mode) {
            mgr_request_shutdown();
        }
        if (ut_test_running(server_cb)) {
            ut_stop_test_suite(server_cb, res, "Exit from script mode.");
        }
        return;
    }
    // A suite's step may name its own session.
    session_cb_t *previous = nullptr;
    if (from_suite) {
        const xmlChar *name = ut_get_session_name(server_cb, session_cb);
        session_cb_t *target = name ? find_session_cb(server_cb, name) : session_cb;
        if (!target) {
            ut_stop_test_suite(server_cb, ERR_NOT_FOUND, "test-suite session not found");
            qmx_mem_free(line);
            return;
        }
        if (target != session_cb) {
            previous = session_cb;
            set_current_session(server_cb, target);
            session_cb = target;
        }
    }
    if (line[0] == '!') {
        // History recall needs a person at the console.
        if (!interactive_mode()) {
            log_debug("\nrecall '%s' refused: %s", C(line), status_text(ERR_OPERATION_NOT_SUPPORTED));
        } else if (!line[1]) {
            log_error("\nError: missing recall string\n");
        }
        qmx_mem_free(line);
        return;
    }
    const status_t res_line = quarn_run_line(server_cb, session_cb, line, FALSE);
    qmx_mem_free(line);
    // A suite's own line reports to the run: a failed step fails its test, a failed setup line
    // the suite.
    if (from_suite && ut_test_running(server_cb)) {
        (void)ut_handle_command_error(server_cb, res_line);
    }
    // A session the run is closing (its test's setup started it) is not made current again.
    if (previous && find_session_cb(server_cb, get_session_name(previous)) == previous &&
        !previous->close_session_sent) {
        set_current_session(server_cb, previous);
    }
}

void check_session_drop(void) {
    if (!get_default_server_cb()) {
        log_error("\nError: check session drop failed");
        return;
    }
    if (get_program_mode() == 2) {
        mgr_request_shutdown();
    }
}
