#pragma once
// What an external show library calls to reach the engine: its show functions and raw show
// callback, the data it has the engine fetch for it (USERGET), and the sessions it may look at.
// No library is ever loaded by this program; these entries are its only way in. The timers and
// the response and time-out handlers are registered through quarn_show_extern.h.
//
// Under the API lock, on the thread that runs the engine.

#include "procdefs.h"
#include "quarn_show_extern.h"
#include "status.h"

struct server_cb_t;
struct session_cb_t;
struct val_value_t;

// A show report for the show parameter module:parm. When the engine's own show command has a
// parameter of that name, its case is disabled so that the library's definition takes over.
// 236 without the engine's module, 250 when its show command or input is missing, 274 for such
// a parameter outside a case, 3 when memory runs out.
status_t new_show_fn_cb(const xmlChar *module, const xmlChar *parm, show_fn_t fn, void *cookie);
// Replaces the raw show callback and marks the default context as having one. 0.
status_t set_show_raw_callback(show_raw_fn_t fn, void *cookie);
// Has the session fetch text (an XPath target) for the raw callback, which gets the reply.
// 233 for a missing argument, 257 while another one is pending, 274 outside normal command
// mode, else the send's status.
status_t send_userget(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *text, uint32_t flags);

// The sessions by name: the context of server_name, or the default one when there is none of
// that name. The session's copy of the running configuration (not the caller's), or NULL.
val_value_t *qrn_get_running_config(const xmlChar *server_name, const xmlChar *session_name);
// Runs "get-my-session" on the named session, made current. 274 when the context or a
// connected session of that name is missing, else the command's status.
status_t qrn_get_my_session(const xmlChar *server_name, const xmlChar *session_name);
// Whether the named session is connected.
boolean qrn_check_connected(const xmlChar *server_name, const xmlChar *session_name);
