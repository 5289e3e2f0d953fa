#pragma once
// The engine facade, least form: the one object through which the program reaches the engine.
// While it exists the core library (when it started it), the manager and the default server
// context with its current engine session record are up; the session API's lookups and
// constructors refuse to run without it. Only one may exist.
//
// Start and stop run on one thread, outside any I/O pass.

#include "procdefs.h"
#include "status.h"

struct server_cb_t;
struct session_cb_t;

struct yangapi_t {
    boolean started_library;           // qmx_init ran for it; qmx_cleanup runs at stop
    boolean started_manager;           // manager_startup ran for it
    server_cb_t *default_server_cb;    // registered under the default Token; removed at stop
    session_cb_t *default_session_cb;  // owned: the default context's current record
};

// The facade; NULL until it exists.
yangapi_t *yangapi_get_instance(void);
// Brings the facade up: the core library when start_library is set (otherwise the caller has
// it up), the manager when it is not running, and the default server context "default" (its
// saving switches as new contexts get them) with a current record in state idle. 224 when a
// facade exists; the first failing step's status otherwise, with what it built taken down.
status_t yangapi_start(boolean start_library);
// Frees the default session's blocks, the default context and its record, and stops what the
// start started; nothing without a facade.
void yangapi_stop(void);
