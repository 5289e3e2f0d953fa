#pragma once
// Test recording: between record-test start and finish every command line run on a server
// becomes one step of a new test, and the first reply after it fixes what the step expects
// (its reply type, its error tag, or a "record" file with the reply data). On finish the test
// joins the loaded suites and the test-suite file is saved.

#include "procdefs.h"
#include "status.h"

struct obj_template_t;
struct server_cb_t;
struct session_cb_t;
struct val_value_t;

status_t do_record_test(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                        const xmlChar *line, uint32_t len);
// One step for the line (as the logs may show it: passwords masked), unless the line's step
// was taken already or the command is one that is never recorded.
status_t new_record_step(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                         const xmlChar *line);
// A command whose parameters were filled interactively: its line rebuilt from the value set.
status_t record_new_step_valset(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *obj,
                                val_value_t *valset);
status_t record_test_reply_handler(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *server,
                                   const xmlChar *session_name, uint32_t rpy_type, const xmlChar *msg_id,
                                   val_value_t *request, val_value_t *reply, void *cookie);
// For local commands that answer without a server reply.
status_t record_reply_data_hook(server_cb_t *server_cb, session_cb_t *session_cb, uint32_t rpy_type,
                                val_value_t *request, val_value_t *reply);
boolean record_is_active(server_cb_t *server_cb);
void set_record_step_taken(server_cb_t *server_cb, boolean flag);
void record_init_context(server_cb_t *server_cb);
void record_free_context(server_cb_t *server_cb);
