#pragma once
// The engine-wide registry of reply callbacks: code that watches every reply an engine session
// gets (test recording, an external show library) registers a function here, and the reply
// handler calls each one in registration order. Used under the API lock only.

#include "procdefs.h"
#include "status.h"

struct server_cb_t;
struct session_cb_t;
struct val_value_t;

// Called for each reply: the context, the engine session (NULL when gone), the server address
// of the session's device ("none" without one), the session name ("none" without session), the
// reply type (3 ok, 4 data, 5 error), the message-id, the request's value, the reply's value and
// the user data given at registration. Neither value belongs to the callback.
using qrn_rsp_fn_t = status_t (*)(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *server,
                                  const xmlChar *session_name, uint32_t rpy_type, const xmlChar *msg_id,
                                  val_value_t *request, val_value_t *reply, void *cookie);

// Makes the registry usable; once from the engine's start-up. 0.
status_t qrn_rsp_register_init(void);
// Appends a record at the tail; the name is copied (may be NULL); the type is kept for the
// caller and never consulted. 3 when memory runs out, and nothing is registered.
status_t qrn_rsp_register_callback(uint32_t type, const xmlChar *name, qrn_rsp_fn_t fn, void *cookie);
// Removes the first record of that function (the earliest registered); nothing when none.
void qrn_rsp_unregister_callback(qrn_rsp_fn_t fn);
// Calls every callback in registration order; a failing one is reported and the others still
// run. FALSE when nothing is registered.
boolean qrn_rsp_call_callbacks(server_cb_t *server_cb, session_cb_t *session_cb, uint32_t rpy_type,
                               const xmlChar *msg_id, val_value_t *request, val_value_t *reply);
// Frees every record; from the engine's shut-down.
void qrn_rsp_register_cleanup(void);
