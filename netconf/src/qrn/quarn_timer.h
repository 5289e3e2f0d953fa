#pragma once
// The start-timer and stop-timer commands: wall-clock stopwatches for scripts and tests, 16 per
// server context (ids 0 to 15). stop-timer reports the time since start-timer as "S.UUUUUU"
// seconds and leaves it as the command's result, so that "$t = stop-timer id=1" receives it.
// Command handlers run under the API lock.

#include <cstdint>

#include "procdefs.h"
#include "status.h"

struct obj_template_t;
struct server_cb_t;
struct session_cb_t;
struct timeval;

// Starts (or, with restart-ok absent or true, restarts) a timer: "\nOK\n". 233 without id, 258
// for an id outside 0..15, 257 for a running timer with restart-ok false.
status_t do_start_timer(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                        const xmlChar *line, uint32_t len);
// Reports, keeps as the context's result (a leaf "delta") and stops a timer. 233 without id,
// 258 for an id outside 0..15, 274 for a timer that is not running.
status_t do_stop_timer(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                       const xmlChar *line, uint32_t len);

// The clock both commands read; tests set it (NULL puts the time of day back).
using quarn_timer_clock_t = void (*)(struct timeval *now);
void quarn_timer_set_clock(quarn_timer_clock_t clock);
