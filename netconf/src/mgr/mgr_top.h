#pragma once
// The top-level dispatch of a complete incoming message: an XML message goes to the handler
// registered (top.h, mode 2) for its top element's module and name -- hello, rpc-reply,
// notification; a JSON message to the value handler of its first value; an HTTP response to
// the HTTP reply handler. Runs inside an I/O pass on the thread that holds the API mutex; a handler's
// boolean goes back to the session API's ready dispatch.

#include <cstdint>

#include "procdefs.h"
#include "status.h"

struct obj_template_t;
struct ses_scb_t;
struct ses_msg_t;

// Reads the message's first node from the session's XML reader (made here for the session's
// input when it has none) and runs its handler. A read failure drops the session (state 7); a
// top node without handler (250) or that is no element (282) is logged and dropped. FALSE
// without session, else the handler's result or TRUE.
boolean mgr_top_dispatch_msg(ses_scb_t *scb);
// A JSON message parsed against obj (top-level members allowed when obj is the notification
// object) and its first value handed to the value handler registered for its module and name,
// which owns it. FALSE without session; TRUE without message or object, when the text cannot
// be had or parsed (logged) or there is no handler, else the handler's result.
boolean mgr_top_dispatch_json_msg(ses_scb_t *scb, ses_msg_t *msg, obj_template_t *obj);
// An HTTP response (RESTCONF, YANG-API) goes to the HTTP reply handler (mgr_http.h), whose
// result is not passed on: TRUE (FALSE without session).
boolean mgr_top_dispatch_http_msg(ses_scb_t *scb, ses_msg_t *msg);
// A binary message is only logged: the CBOR reader is not part of this program. TRUE (FALSE
// without session).
boolean mgr_top_dispatch_binary_msg(ses_scb_t *scb, ses_msg_t *msg);
