#pragma once
// The engine's timers: reconnect timers of lost sessions (and room for keep-alives). A timer
// has an interval in whole seconds, the time it last fired (0 when registered, so that a new
// timer is due at its first check), a callback given the server name and session name it was
// registered with, and a delete-pending mark for a timer released by its own callback. Nothing
// runs a timer by itself: the state pass checks the ones it owns (qrn_check_timer_reconnect).
// Used under the API lock only.

#include <cstdint>
#include <ctime>

#include "procdefs.h"
#include "status.h"

using qrn_timer_fn_t = status_t (*)(const xmlChar *server_name, const xmlChar *session_name, void *cookie);

// Registers a timer and stores its id (never 0) in *timer_id; 233 for a missing callback or
// id, 3 when memory runs out. The names are copied (NULL stays NULL).
status_t new_timer_fn_cb(qrn_timer_fn_t timer_fn, uint32_t interval_sec, const xmlChar *server_name,
                         const xmlChar *session_name, void *cookie, uint32_t *timer_id);
// Releases a timer; while its own callback runs it is only marked and goes once the callback
// returned. 225 for an unknown id.
status_t unregister_timer_fn_cb(uint32_t timer_id);
// Fires the timer when its interval has passed since it last fired: runs the callback, logs a
// failure at debug level, records the fire time or frees the timer released meanwhile. 1 when
// it fired, 0 otherwise (also for an unknown id).
uint32_t qrn_check_timer_reconnect(uint32_t timer_id);
// The external show library's response time-outs: without that library there is no entry to
// call. 0.
uint32_t qrn_check_extern_response_timeout(const xmlChar *session_name);
// Whether a timer of that id is registered.
boolean qrn_timer_exists(uint32_t timer_id);
// The clock timers read; tests move it (NULL puts the system clock back).
using qrn_timer_clock_t = time_t (*)(void);
void qrn_timer_set_clock(qrn_timer_clock_t clock);
// Frees every timer (engine shut-down).
void qrn_timer_cleanup(void);
