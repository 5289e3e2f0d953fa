#pragma once
// The replies that open a RESTCONF or YANG-API session (the host-meta discovery, the first
// request, the RESTCONF capabilities) and the answer to a subscription on a RESTCONF session,
// which opens a server-sent-events stream. They run on the engine's I/O thread inside a
// manager pass, under the API lock, and own the request and the reply they are given.

#include "procdefs.h"
#include "status.h"

struct mgr_rpc_req_t;
struct mgr_rpc_rpy_t;
struct session_cb_t;
struct ses_scb_t;
struct val_value_t;

// The reply of a session still starting, by its state (hello-wait, xrd-wait, rest-caps-wait;
// any other is an internal error): the first request's reply builds the capability list, the
// host-meta reply sets the entry point, the capabilities reply ends the start. A failed
// host-meta or first request deletes the session (FALSE once deleted); a failed capabilities
// request only warns ("\nWarning: Failed to get RESTCONF capabilities"). Frees both.
boolean quarn_reply_startup(ses_scb_t *scb, mgr_rpc_req_t *req, mgr_rpc_rpy_t *rpy, session_cb_t *record);

// The reply handler of a subscription on a RESTCONF session. Only a stream that opened puts
// the session into server-sent-events mode (local commands only, "SSE mode is ON" at info); an
// error answer leaves it usable in command state 1. TRUE while the session stays.
boolean quarn_http_reply(ses_scb_t *scb, mgr_rpc_req_t *req, mgr_rpc_rpy_t *rpy);

// A host-meta reply: the entry point it names, else default with "\nWarning: Failed to get
// entry point, Use default '%s'"; the record keeps a copy. Frees both. 0, or the setter's
// status, or 3.
status_t quarn_reply_process_xrd(ses_scb_t *scb, mgr_rpc_rpy_t *rpy, mgr_rpc_req_t *req, session_cb_t *record,
                                 const char *default_entry);
// The first usable RESTCONF link of an XRD document: rel "restconf" and an href that is an
// absolute path ('/' first, not "//", no '?', '#', blank or control byte, at most 255 bytes);
// it becomes the session's entry point, the record's copy and the saved device's entry point.
// 258 when no link qualifies.
status_t process_http_xrd(session_cb_t *record, ses_scb_t *scb, const val_value_t *xrd);
// The RESTCONF capabilities of a restconf-state reply into the session's capability list
// (standard ones as bits, others as enterprise capabilities); the session is idle after.
status_t process_restconf_caps(ses_scb_t *scb, const val_value_t *value);
