#pragma once
// The engine side of an external show library: one engine-wide record of hooks (show functions,
// the raw show callback, timers, per-session response and time-out handlers) and the points
// where the engine calls them. The program loads no such library, so every list stays empty and
// every call point falls through to the engine's own behaviour; the engine's own auto-reconnect
// timers live in the same timer registry.
//
// Everything runs on the thread that runs the engine, under the API lock; the registry takes no
// lock of its own. A hook may register or release hooks while it runs: a timer that releases
// itself from its own function is freed only once that function returned.

#include <cstdint>
#include <ctime>

#include "help.h"
#include "procdefs.h"
#include "status.h"

struct obj_template_t;
struct server_cb_t;
struct session_cb_t;
struct sm_rootcb_t;
struct val_value_t;

// A show report of the library: (server address of the session's device or NULL, the show
// command, the parameter text, session name, the command's value set, help mode, cookie).
using show_fn_t = status_t (*)(const xmlChar *server_addr, obj_template_t *rpc, const xmlChar *parm_text,
                               const xmlChar *session_name, val_value_t *valset, help_mode_t help_mode,
                               void *cookie);
// Show lines the engine does not understand, and the replies of the gets asked for them (reply
// NULL for the line itself). 2001 means the line is not the callback's.
using show_raw_fn_t = status_t (*)(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *text,
                                   val_value_t *reply, void *cookie);
// A timer's run: (server context name, session name, cookie).
using timer_fn_t = status_t (*)(const xmlChar *server_name, const xmlChar *session_name, void *cookie);
// A session's responses ended: (server address or "none", session name or "none", cookie).
using timeout_fn_t = status_t (*)(const xmlChar *server_addr, const xmlChar *session_name, void *cookie);
// A reply of a session: (server address or "none", session name or "none", reply kind (3 ok,
// 4 data, 5 error), message-id, request value, reply value, cookie).
using response_fn_t = status_t (*)(const xmlChar *server_addr, const xmlChar *session_name, uint32_t rpy_type,
                                   const xmlChar *msg_id, val_value_t *req_val, val_value_t *reply_val,
                                   void *cookie);
// The library's own start, run once by qrn_show_extern_init.
using show_init_fn_t = status_t (*)(void);

// ---- start-up and shut-down

// Empties the whole record; the init status is 2001 until an init function ran.
void qrn_show_extern_reset(void);
// Opens nothing: no library is ever loaded by this program. 0.
status_t qrn_load_show_library(void);
// Once: makes the record usable and runs the library's init function when one was handed in.
// Its status (0 without one, and 0 when already initialised).
status_t qrn_show_extern_init(void);
// Drops the raw callback and the init function and frees every registered hook.
void qrn_show_extern_cleanup(void);
// The init status: 2001 until an init function ran, then its result.
status_t qrn_show_extern_init_status(void);

// ---- registration (the library's side; quarn_libshow adds the entries that need a session)

// Appends a show function for module:parm; the names are copied. 3 when memory runs out.
status_t qrn_show_extern_add_show_fn(const xmlChar *module, const xmlChar *parm, show_fn_t fn, void *cookie);
// Replaces the raw show callback (NULL takes it out).
void qrn_show_extern_set_raw_fn(show_raw_fn_t fn, void *cookie);
boolean qrn_show_extern_has_raw_fn(void);
// The function qrn_show_extern_init runs (NULL: none).
void qrn_show_extern_set_init_fn(show_init_fn_t fn);

// Registers a timer due every interval seconds, at once at its first check; its id (the next of
// one engine-wide counter, never 0) in *timer_id. 233 for a missing function or id, 3 when
// memory runs out.
status_t new_timer_fn_cb(uint32_t *timer_id, int64_t interval, timer_fn_t fn, void *cookie);
// Releases a timer: at once, or after its own function returned when that is running now.
void unregister_timer_fn_cb(uint32_t timer_id);
// Runs the timer when it is due (a new one at its first check, then once its interval passed
// since its last run) with the context's name and session_name. TRUE when it ran and is still
// registered; FALSE when not due, unknown, running already, or released during its run.
boolean qrn_check_timer_reconnect(server_cb_t *server_cb, const xmlChar *session_name, uint32_t timer_id);
// Whether a timer of that id is registered and not waiting to be freed.
boolean qrn_timer_exists(uint32_t timer_id);
// The clock the timers read; tests move it (NULL puts the system clock back).
using qrn_timer_clock_t = time_t (*)(void);
void qrn_timer_set_clock(qrn_timer_clock_t clock);

// A handler run when the responses of the session of that name end (id and number are only
// kept). 233 without function or name, 3 when memory runs out.
status_t new_timeout_fn_cb(uint32_t id, uint64_t number, const xmlChar *session_name, timeout_fn_t fn,
                           void *cookie);
// A handler given the replies of the session of that name (id only kept). Same statuses.
status_t new_response_fn_cb(uint32_t id, const xmlChar *session_name, response_fn_t fn, void *cookie);

// ---- call points of the engine

// The first show function whose module:parm is a child of valset runs; TRUE when one ran
// (whatever its result), and then the show command prints nothing else.
boolean qrn_call_extern_show(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                             const xmlChar *parm_text, const xmlChar *session_name, val_value_t *valset,
                             help_mode_t help_mode);
// A show line for the raw callback: 233 without context or text, 2001 when there is no
// callback, the text is empty or the callback declines it; 0 when handled (a USERGET it started
// then keeps the whole line for its reply); another status is the callback's failure.
status_t qrn_check_extern_show_raw(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *text);
// The reply of a USERGET, for the raw callback with the line that asked for it. The reply
// stays the caller's.
void handle_userget_reply(server_cb_t *server_cb, session_cb_t *session_cb, val_value_t *reply,
                          boolean error);
// The session's reply to its response handler (the first of its name); TRUE when one ran.
boolean qrn_call_extern_response(server_cb_t *server_cb, session_cb_t *session_cb, uint32_t rpy_type,
                                 const xmlChar *msg_id, val_value_t *req_val, val_value_t *reply_val);
// The responses of that session ended: its time-out handler (the first of its name) runs;
// TRUE when one ran.
boolean qrn_call_extern_timeout(server_cb_t *server_cb, const xmlChar *session_name);

// For a walk over schema-mount root blocks: TRUE for a block whose state is not 1.
boolean rootcb_not_requested(sm_rootcb_t *rootcb, void *cookie);
