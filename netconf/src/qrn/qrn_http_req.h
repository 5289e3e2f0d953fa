#pragma once
// The engine's own GET requests of a RESTCONF session, least form: a GET of a path under the
// session's entry point with the engine's discovery reply handler, and the two discovery GETs
// of a connect (the server's RESTCONF capabilities, then its YANG library module list), whose
// replies set capabilities-done and clear modules-state-pending on the record.

#include <cstdint>

#include "procdefs.h"
#include "status.h"

struct obj_template_t;
struct session_cb_t;
struct ses_scb_t;

// A GET of the entry point joined with path; the record then waits (rpc-reply-wait) unless
// keep_state. 3 when the request cannot be made ("\nError allocating a new HTTP GET request").
status_t send_http_get(session_cb_t *session_cb, ses_scb_t *scb, const char *path, obj_template_t *expected,
                       obj_template_t *output, uint32_t timeout);
// 274 for a session that is not RESTCONF; the record stays in hello-wait (4).
status_t send_restconf_capabilities_request(session_cb_t *session_cb, ses_scb_t *scb);
// 274 for a session that is not RESTCONF; on success modules-state-pending is set, on failure
// cleared.
status_t send_modules_state_request(session_cb_t *session_cb, ses_scb_t *scb);
