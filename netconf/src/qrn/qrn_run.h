#pragma once
// The command-line runner: every line the engine runs, whatever its source, goes through
// quarn_run_line (assignments, configure mode, then command dispatch, then the pending result);
// the command-loop step picks the next line once per manager pass when the engine drives
// itself; check_session_drop follows a session the line reader lost. All three run with the
// API lock held and never wait for a reply.

#include <cstdint>

#include "procdefs.h"
#include "status.h"

struct server_cb_t;
struct session_cb_t;

// Runs one line (modifiable) on the session. run_flag: the line was typed by a person (the
// interactive flag); a double-quoted value of an assignment then has its escapes resolved.
// A line runs only while the session is idle (2) or connected and idle (5); otherwise nothing
// runs and 0 is returned. An unknown command answers 250. A failed line cancels a running
// script. A pending result assignment is finished with the command's result ("ok" or the
// status text) once the current session is idle again.
status_t quarn_run_line(server_cb_t *server_cb, session_cb_t *session_cb, xmlChar *line, uint32_t run_flag);

// The manager's application step (mgr_io_set_app_cbfn): the next line of the default context,
// from a parked line, the console or the run stack. A non-interactive engine reads nothing and
// returns at once (the pass's idle wait does the waiting).
void quarn_command_loop_step(void);

// The line reader lost its session: the shell shuts down.
void check_session_drop(void);
