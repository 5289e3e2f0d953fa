#pragma once
// The eval command and the outbound check of a request's input. Under the API lock.

#include "procdefs.h"
#include "status.h"

struct obj_template_t;
struct server_cb_t;
struct session_cb_t;
struct val_value_t;

// The input of a request about to be sent, checked against its rpc when the session's
// check-output is on. Least form: every input passes (0).
status_t validate_rpc_input(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                            val_value_t *input);
