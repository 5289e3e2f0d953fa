#pragma once
// The engine facade, least form: the one object through which the program reaches the engine.
// While it exists the core library (when it started it), the manager and the default server
// context with its current engine session record are up; the session API's lookups and
// constructors refuse to run without it. Only one may exist. The default session over the
// current record is the session API's (qrn_hooks.h): it is made and held when the facade starts
// and let go when it stops.
//
// Start and stop run on one thread, outside any I/O pass.

#include "procdefs.h"
#include "status.h"

struct qmxmod_temp_progcb_t;
struct server_cb_t;
struct session_cb_t;

struct yangapi_t {
    boolean started_library = FALSE;             // qmx_init ran for it; qmx_cleanup runs at stop
    boolean started_manager = FALSE;             // manager_startup ran for it
    server_cb_t *default_server_cb = nullptr;    // registered under the default Token; removed at stop
    session_cb_t *default_session_cb = nullptr;  // owned: the default context's current record
    // ---- added with the engine's I/O
    qmxmod_temp_progcb_t *tempdir = nullptr;  // owned: the program's temporary folder
    boolean io_thread = FALSE;                // the facade runs the I/O thread
};

// The facade; NULL until it exists.
yangapi_t *yangapi_get_instance(void);
// Brings the facade up: the core library when start_library is set (otherwise the caller has
// it up), the manager when it is not running, and the default server context "default" (its
// saving switches as new contexts get them, the application mark, the program's temporary
// folder in the work folder's "tmp") with a current record in state idle, and, when the session
// API is installed, the default session over that record; the engine's callbacks in the manager's slots
// (qrn_io.h); with io_thread the I/O thread, else the caller runs the passes (yangapi_io_pass). 224 when a
// facade exists; the first failing step's status otherwise, with what it built taken down.
status_t yangapi_start(boolean start_library, boolean io_thread = FALSE);
// Joins the I/O thread first, takes the engine's callbacks out of the manager's slots, has the
// session API free the manager state of every Session left (their session folders go with it),
// the default session's blocks and the default session, the default context and its record, the program's
// temporary folder, and stops what the start started; nothing without a facade. Not to be called with the API
// lock held.
void yangapi_stop(void);
