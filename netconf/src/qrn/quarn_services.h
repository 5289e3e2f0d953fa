#pragma once
// What start-up and shut-down ask of the engine's test services, in their least form until
// those services land. The test-suite file is never read or written yet
// (2002, skipped).

#include "procdefs.h"
#include "status.h"

struct server_cb_t;

// The test-suite file of the context: 2002 while suites are not kept.
status_t load_test_suites(server_cb_t *server_cb, boolean report_errors);
status_t save_test_suites(server_cb_t *server_cb);

struct mgr_rpc_req_t;
struct obj_template_t;
struct session_cb_t;

// The test recorder and runner: nothing is recorded and no suite runs.
void new_record_step(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                     const xmlChar *line);
void quarn_ut_check_req(server_cb_t *server_cb, session_cb_t *session_cb, mgr_rpc_req_t *req);
boolean ut_test_running(server_cb_t *server_cb);
// Whether the context records a test (recording state 8): the only state in which a line
// becomes a step, so callers skip preparing one otherwise.
boolean record_is_active(server_cb_t *server_cb);
