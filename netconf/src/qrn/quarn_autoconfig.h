#pragma once
// Auto-configure: with a session's autoconfig on, the engine keeps its own copy of the server's
// running configuration (the record's config_tree). It is fetched with <get-config> when the
// session is connected and again once it is stale: a netconf-config-change or sysConfigChange
// notification made by another session, or an edit of ours that no subscription will report.
// The reply is stored by handle_auto_request_reply in command mode 11 (quarn_state.h). Under the
// API lock: the commands on the command's thread, the event callback inside an I/O pass.

#include <cstdint>

#include "procdefs.h"
#include "status.h"

struct obj_template_t;
struct server_cb_t;
struct session_cb_t;
struct val_value_t;

// Sends <get-config> of the datastore (a datastore name: running, candidate ...), with the
// session's with-defaults mode when it has one and the server announced the capability. 236
// without the session's NETCONF module, 250 when it lacks get-config or its parameters, 3 when
// memory runs out; else the send's status.
status_t send_get_config(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *datastore);
// The retrieval of running at connect time: its reply is printed, and the log tells whether
// notifications can keep the copy current. 274 for a session gone or shutting down.
status_t start_autoconfig_running(server_cb_t *server_cb, session_cb_t *session_cb);
// The quiet retrieval of a datastore by its id (0 running): 274 with autoconfig off, 258 for an
// id that names no datastore.
status_t start_autoconfig(server_cb_t *server_cb, session_cb_t *session_cb, uint32_t datastore);
// The update-config command: the quiet retrieval of running; 274 with autoconfig off.
status_t do_update_config(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                          const xmlChar *line, uint32_t len);

// The event callback of netconf-config-change and sysConfigChange: the plain command-line
// program takes every change as one; elsewhere a change whose changed-by session-id is this
// session's own is skipped.
void config_change_event_cb(session_cb_t *session_cb, const xmlChar *module, const xmlChar *event,
                            const xmlChar *event_time, val_value_t *content);
// Registers the callback for both events (stops at the first failure); from start-up.
status_t register_config_change_handlers(void);
void unregister_config_change_handlers(void);

// After our own edits went to the server: the copy is stale unless a subscription will report
// the change.
void autoconfig_mark_stale(session_cb_t *session_cb);

// The engine's auto-configure and get-walk steps, to the state step (set_config_walk_steps).
void install_config_walk_steps(void);
