#pragma once
// Module autoload: once a session has connected, the engine makes the server's modules usable on
// the client side. It uses local copies from the module path or the module cache, fetches the
// others with <get-schema> (a chain of engine requests, one per reply, command modes 2, 3, 4
// and 7), writes the fetched text verbatim into the session's private temporary folder and the
// module cache, and compiles everything into the manager session's module queue (or a mount
// point's), building the session's module list. No step waits: each runs inside one I/O pass.
//
// Names and revisions that arrive from a server are checked (qrn_server_module_ok) before a
// request is sent or a path made; a refused entry is skipped with 258. Under the session API's
// lock.

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"
#include "status.h"

struct mgr_scb_t;
struct qmx_module_t;
struct qmxmod_search_result_t;
struct qmxmod_temp_filcb_t;
struct server_cb_t;
struct session_cb_t;
struct ses_scb_t;
struct val_value_t;

// What the schema-server check answers when it started connecting a schema server.
inline constexpr status_t AUTOLOAD_SCHEMA_SERVER_CONNECTING = ERR_INT_MALLOC_FAILED;

// ---- requests of the chain
// <get> with a subtree filter naming the top-level node of the module (the request of the
// lines "sget /modules-state", "sget /netconf-state/schemas" and "sget /schema-mounts").
status_t autoload_send_get(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *modname,
                           const xmlChar *topname);
// <get> with an XPath filter (the request of "xget <select>").
status_t autoload_send_get_xpath(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *select);
status_t send_get_schema_to_server(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *module,
                                   const xmlChar *revision);
// 236 when no entry needs one.
status_t send_next_get_schema(server_cb_t *server_cb, session_cb_t *session_cb);

// ---- the schema server
// The schema-server check before setup_tempdir: AUTOLOAD_SCHEMA_SERVER_CONNECTING when the
// session now waits for a schema server to connect, else 0.
status_t schema_server_check(server_cb_t *server_cb, session_cb_t *session_cb);
boolean schema_server_needed(server_cb_t *server_cb, session_cb_t *session_cb);

// ---- steps
status_t setup_tempdir(server_cb_t *server_cb, session_cb_t *session_cb, ses_scb_t *scb);
status_t check_autoload_get_schemas(server_cb_t *server_cb, session_cb_t *session_cb);
// The reply handlers; the reply stays the caller's.
status_t check_autoload_get_schemas_reply(server_cb_t *server_cb, session_cb_t *session_cb, ses_scb_t *scb,
                                          val_value_t *reply, boolean error);
status_t handle_autoload_get_schema_reply(server_cb_t *server_cb, session_cb_t *session_cb, ses_scb_t *scb,
                                          val_value_t *reply, boolean error);
status_t handle_listed_get_schema_reply(server_cb_t *server_cb, session_cb_t *session_cb, ses_scb_t *scb,
                                        val_value_t *reply, boolean error);
status_t handle_modset_get_schema_reply(server_cb_t *server_cb, session_cb_t *session_cb, ses_scb_t *scb,
                                        val_value_t *reply, boolean error);
// Writes the module text of the reply's data node verbatim into a new private file.
status_t save_autoload_reply(session_cb_t *session_cb, const xmlChar *module, const xmlChar *revision,
                             const xmlChar *file, val_value_t *data);
// A record for module[@revision].yang (.yin without yang) in the session's temporary folder.
qmxmod_temp_filcb_t *get_new_temp_filcb(mgr_scb_t *mscb, const xmlChar *module, const xmlChar *revision,
                                        boolean yang, status_t *res);
status_t copy_module_to_tempdir(mgr_scb_t *mscb, const xmlChar *module, const xmlChar *revision,
                                const xmlChar *source);
status_t autoload_continue(server_cb_t *server_cb, session_cb_t *session_cb, ses_scb_t *scb);
status_t autoload_compile_modules(server_cb_t *server_cb, session_cb_t *session_cb);
status_t autoload_load_module(dlq_hdr_t *modQ, dlq_hdr_t *devQ, dlq_hdr_t *failedQ, const xmlChar *module,
                              const xmlChar *revision, qmx_module_t **retmod);
status_t add_modptr(session_cb_t *session_cb, qmxmod_search_result_t *searchresult, qmx_module_t *mod);

// ---- time-outs of the pending request (the session timer)
status_t get_schemas_timeout(server_cb_t *server_cb, session_cb_t *session_cb);
status_t modules_state_timeout(server_cb_t *server_cb, session_cb_t *session_cb);
status_t autoload_compile_on_timeout(server_cb_t *server_cb, session_cb_t *session_cb);
// The reply to a request of the chain, handed to the step of the command mode it was sent in
// (2-4, 6, 7, 19); the step sends the next request or ends the chain. The reply stays the
// caller's. Installed in the state step's table at start-up.
status_t autoload_reply_step(server_cb_t *server_cb, session_cb_t *session_cb, ses_scb_t *scb, uint32_t mode,
                             val_value_t *reply, boolean error);
