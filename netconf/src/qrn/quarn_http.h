#pragma once
// The engine's own HTTP requests on RESTCONF and YANG-API sessions: the host-meta discovery
// that opens a RESTCONF session, its YANG library and capabilities GETs, the GETs of the
// retrieval commands, OPTIONS keep-alives and the edits (PATCH, PUT, POST, DELETE). They go
// through the manager's request record and send, and every answer comes back through the
// engine's reply handler, which the engine's start installs here (the builders sit below it).
// Also the schema objects the manager parses HTTP reply bodies with, looked up once at start.
// Everything runs under the API lock.

#include <cstdint>

#include "mgr_rpc.h"
#include "op.h"
#include "procdefs.h"
#include "ses.h"
#include "status.h"

struct obj_template_t;
struct server_cb_t;
struct session_cb_t;
struct val_value_t;

// Where a RESTCONF server's root is when its host-meta names none.
inline constexpr const char *QUARN_HTTP_DEFAULT_ENTRY_POINT = "/restconf";
inline constexpr const char *QUARN_HTTP_HOST_META_PATH = "/.well-known/host-meta";

// The engine's reply handler and the test runner's look at each edit sent, installed by the
// engine's start and taken back by its shut-down (null). Without a reply handler nothing is
// sent (274).
void set_http_reply_handler(mgr_rpc_cbfn_t handler);
void set_http_edit_check(void (*check)(server_cb_t *server_cb, session_cb_t *session_cb, mgr_rpc_req_t *req));

// Loads xrd, ietf-restconf, ietf-yang-library, ietf-restconf-monitoring, dadudizav-uzov-eva and
// zedevozur-ezoridez and keeps the objects reply bodies are parsed with. 7 when done already,
// the load status of a module, 250 when an object is missing.
status_t quarn_http_init(void);
// Forgets every object; init may run again.
void quarn_http_cleanup(void);

// The errors object of the protocol: YANG-API (3) and RESTCONF (6); null otherwise or before
// init.
obj_template_t *get_http_errors_obj(ses_protocol_t protocol);
// The XRD document of a host-meta reply; null before init.
obj_template_t *get_http_xrd_obj(void);

// GET "/.well-known/host-meta" whatever the entry point (RESTCONF only, else 274); the record
// then waits in hello-wait with XRD-pending set; any failure clears XRD-pending.
status_t send_host_meta_get(session_cb_t *session_cb, ses_scb_t *scb, uint32_t timeout);
// GET of the entry point followed by path. output: the object of the reply body (null: any
// data); errors: the object of an error body (null: by protocol). The record waits in
// rpc-reply-wait.
status_t send_http_get(session_cb_t *session_cb, ses_scb_t *scb, const char *path, obj_template_t *output,
                       obj_template_t *errors, uint32_t timeout);
// GET of the server's YANG library module list (RESTCONF only, else 274): hello-wait with
// first-request-pending set on success, cleared on failure.
status_t send_yang_library_get(session_cb_t *session_cb, ses_scb_t *scb);
// GET of the server's RESTCONF capabilities (RESTCONF only, else 274): hello-wait on success.
status_t send_restconf_caps_get(session_cb_t *session_cb, ses_scb_t *scb);
// OPTIONS of the entry point followed by path; no body objects.
status_t send_http_options(session_cb_t *session_cb, ses_scb_t *scb, const char *path, uint32_t timeout);
// An edit of the resource path below the entry point: merge PATCH, replace PUT, create POST,
// delete DELETE without a body; other operations log "edit operation '%s' not supported" and
// give 273. The body is edit (taken over; root, when another value, is freed after edit is
// taken out of it); both are freed on every failure. A session connected through a group
// sends nothing (273). On success the record waits in rpc-reply-wait.
status_t send_http_edit(server_cb_t *server_cb, session_cb_t *session_cb, ses_scb_t *scb, const xmlChar *path,
                        val_value_t *root, val_value_t *edit, op_editop_t editop, obj_template_t *errors,
                        uint32_t timeout);
