#pragma once
// Commands that act on the engine rather than on the server's data: the RPC timing statistics
// of a session (start-rpc-timing, stop-rpc-timing) and mgrload, which loads a module into the
// engine's side of the manager. Under the API lock.

#include <cstdint>

#include "procdefs.h"
#include "status.h"

struct obj_template_t;
struct server_cb_t;
struct session_cb_t;

// Opens the statistics file (statfile, else the session's last one, else the default) for
// appending or anew, 0600; 257 while timing runs. The session's time-rpcs and time-rpcs-stats
// go on and echo-replies off until the stop.
status_t do_start_rpc_timing(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                             const xmlChar *line, uint32_t len);
// Closes the file and gives the three settings their configured values again; 274 while
// timing is not running.
status_t do_stop_rpc_timing(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                            const xmlChar *line, uint32_t len);
// Loads module (250 without one) with its revision and deviations, unless a module of that
// name (and of the revision, when one is asked for) is loaded already, which it says and
// succeeds. The loaded module is listed among the manager-loaded modules.
status_t do_mgrload_command(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                            const xmlChar *line, uint32_t len);
