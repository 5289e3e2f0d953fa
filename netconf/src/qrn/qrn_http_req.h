#pragma once
// The engine's own GET requests of a RESTCONF session, least form: a GET of a path under the
// session's entry point with the engine's discovery reply handler, and the two discovery GETs
// of a connect (the server's RESTCONF capabilities, then its YANG library module list), whose
// replies set capabilities-done and clear modules-state-pending on the record.

#include <cstdint>

#include "mgr_rpc.h"
#include "procdefs.h"
#include "status.h"

struct obj_template_t;
struct session_cb_t;
struct ses_scb_t;

// The engine's reply handler (quarn_reply), installed by the engine's start: the replies of
// send_http_get go to it, as those of every request a command sends.
void set_http_reply_handler(mgr_rpc_cbfn_t handler);

// A GET of the entry point joined with path (expected: the object the reply answers, output:
// the shape of its body), sent with the installed reply handler; the record then waits
// (rpc-reply-wait). 3 when the request cannot be made ("\nError allocating a new HTTP GET
// request"), 274 without a handler installed.
status_t send_http_get(session_cb_t *session_cb, ses_scb_t *scb, const char *path, obj_template_t *expected,
                       obj_template_t *output, uint32_t timeout);
// 274 for a session that is not RESTCONF; the record stays in hello-wait (4).
status_t send_restconf_capabilities_request(session_cb_t *session_cb, ses_scb_t *scb);
// 274 for a session that is not RESTCONF; on success modules-state-pending is set, on failure
// cleared.
status_t send_modules_state_request(session_cb_t *session_cb, ses_scb_t *scb);
