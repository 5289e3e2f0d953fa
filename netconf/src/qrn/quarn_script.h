#pragma once
// Scripts and blocks of the command language: the handlers of if, elif, else, end and while
// over the run stack, run and run-shell, the opening of a script with its parameters, the
// start-up command and script, and runstack_run_pending, which runs the lines a run or a loop
// made pending on the calling thread when the engine is a library (nobody else reads them
// there). Everything runs under the API lock; the wait for a script line's reply lets it go.

#include <cstdint>

#include "procdefs.h"
#include "quarn_shell.h"
#include "status.h"

struct obj_template_t;
struct server_cb_t;
struct session_cb_t;
struct val_value_t;

status_t do_if(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
               uint32_t len);
status_t do_elif(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                 uint32_t len);
status_t do_else(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                 uint32_t len);
status_t do_end(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                uint32_t len);
status_t do_while(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                  uint32_t len);
status_t do_run(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                uint32_t len);
status_t do_run_shell(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                      const xmlChar *line, uint32_t len);

// Pushes a script level: the file found by name along the script path (its status when not
// found, 226 when it cannot be opened), or without a name the custom record's script (274
// without one); P1 to P9 of params become $1 to $9 (274 without params). Nothing stays pushed
// on a failure. The lines are not run here.
status_t do_start_script(server_cb_t *server_cb, const xmlChar *name, val_value_t *params,
                         quarn_custom_run_t *custom);
// The start-up command: 258 when empty, 269 past 5000 characters; local dispatch while the
// session is idle, the session's dispatch while connected and idle, 274 otherwise.
status_t do_startup_command(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *command);
// The start-up script as a run line: 258 for an empty name, 250 without the run command.
status_t do_startup_script(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *runscript);

// Library mode: runs the pushed script and loop lines through quarn_run_line until the lines
// come from the caller again (one caller at a time per context: a nested run only pushes).
// After a line that sent a request it waits for the session's idle state without the API
// lock, then finds the session again by its manager session id (gone: 274, the script
// canceled). The first failure is returned; a failing line cancels the script. Elsewhere 0.
status_t runstack_run_pending(server_cb_t *server_cb, session_cb_t *session_cb);
