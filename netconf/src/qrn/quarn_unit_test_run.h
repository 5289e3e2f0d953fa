#pragma once
// A test-suite run: while a suite runs, the engine's command loop takes its lines from here
// (setup lines, each test's steps in run-test order, cleanup lines), and the reply handler hands
// each reply to validate_reply_data, which checks it against the step. The report is both the
// running log and the final result.

#include "procdefs.h"
#include "server_cb.h"
#include "status.h"

struct mgr_rpc_req_t;
struct val_value_t;

inline constexpr uint32_t UT_REPORT_BRIEF = 1;
inline constexpr uint32_t UT_REPORT_NORMAL = 2;
inline constexpr uint32_t UT_REPORT_FULL = 3;

status_t ut_start_suite(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *suite_name,
                        const xmlChar *logfile);
// The next line of the run (owned by the suite or the context) or none: 7 when no suite is
// active, 2001 when the run has ended.
const xmlChar *ut_get_next_line(server_cb_t *server_cb, status_t *res);
boolean ut_test_running(server_cb_t *server_cb);
// The session the current line runs on: the step's own, else the run's; none when inactive.
const xmlChar *ut_get_session_name(server_cb_t *server_cb, session_cb_t *session_cb);
// True when the engine may go on: no reply is awaited.
boolean ut_session_close_expected(server_cb_t *server_cb);
void quarn_ut_check_req(server_cb_t *server_cb, session_cb_t *session_cb, mgr_rpc_req_t *req);
void validate_reply_data(server_cb_t *server_cb, session_cb_t *session_cb, uint32_t rpy_type,
                         const xmlChar *msg_id, val_value_t *request, val_value_t *reply);
uint32_t ut_handle_command_error(server_cb_t *server_cb, status_t res);
void ut_stop_test_suite(server_cb_t *server_cb, status_t res, const char *message);
boolean ut_finish_suite(ut_context_t *context);
void ut_report_suite(ut_context_t *context, ut_suite_t *suite, uint32_t kind, boolean final);
// The run state's name for show ("none", "init", "ready", "setup", "runtest", ...).
const char *ut_state_name(uint32_t state);
