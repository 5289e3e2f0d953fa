#pragma once
// Operating-system scripts run as commands: run-shell, custom commands written as shell or
// Python scripts and event handlers all end here. A script runs as the argument vector
// [interpreter, script path, arguments...] with no shell in between, its standard input on
// /dev/null and no descriptor of the engine but 0-2. The wait for it lets go of the API lock;
// a script still running after the session's time-out is stopped. Under the API lock.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

#include "procdefs.h"
#include "status.h"

struct obj_template_t;
struct server_cb_t;
struct session_cb_t;
struct val_value_t;

// The longest command line a script may have, with its terminating NUL, counted as the shell
// would see it (every argument a single-quoted word).
inline constexpr uint32_t QRN_SHELL_LINE_MAX = 2048;

// Script kinds of a custom command.
inline constexpr uint32_t QRN_SCRIPT_PYTHON = 1;
inline constexpr uint32_t QRN_SCRIPT_SHELL = 2;
inline constexpr uint32_t QRN_SCRIPT_ENGINE = 3;

// What a custom command hands the runner: its rpc, the script kind and path, the user and peer
// address of the current manager session and the input file written for it (each may be null).
// The command that makes the record owns its strings.
struct quarn_custom_run_t {
    obj_template_t *rpc;
    uint32_t script_kind;  // QRN_SCRIPT_PYTHON, QRN_SCRIPT_SHELL or QRN_SCRIPT_ENGINE
    xmlChar *script_path;
    xmlChar *user;
    xmlChar *address;
    xmlChar *input_file;
};

// Runs a script: found by name on the script path with the parameter set's P1 to P9 as its
// arguments (absent ones leave no gap), or the record's script with the record's four
// arguments when name is null and valset too. 274 with neither; the search's status for a name
// not found; 274 for a path that is no regular file; 106 for a line longer than 2,047 bytes;
// a script that exits non-zero logs "Warning: system() returned error: N" and gives 274; one
// stopped after the session's time-out 368; 274 when the current session went away meanwhile.
status_t int_start_shell_command(server_cb_t *server_cb, const xmlChar *script, val_value_t *valset,
                                 quarn_custom_run_t *record);

// The same for the session the command runs on, which a Session's command line does not make
// the context's current one: its time-out applies and it must still be there after the wait.
status_t int_start_shell_command_for(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *script,
                                     val_value_t *valset, quarn_custom_run_t *record);

// Starts the script as run_shell_file does and returns at once with its process in *pid, for
// the caller to reap (the event handlers, which must not hold up the I/O pass).
status_t start_shell_file(const xmlChar *script, val_value_t *valset, pid_t *pid);

// int_start_shell_command without a record.
status_t run_shell_file(server_cb_t *server_cb, const xmlChar *script, val_value_t *valset);

// The four record arguments (module@revision:command, user@address, input file, log level; each
// "none" when missing), each appended to line as a space and one quoted word, or for an engine
// script as " Pn=" and the quoted word. *added is the bytes appended; 106 when the line would
// reach QRN_SHELL_LINE_MAX bytes.
status_t build_event_parms(quarn_custom_run_t *record, std::string *line, uint32_t *added);

// The value as one single-quoted shell word, a quote inside kept as part of it.
std::string quarn_shell_quote(const char *value);

// Runs wait with every level of the API lock let go, then finds the context and its session
// again: 0 when both are still there (by the manager session id for a connected session), 274
// when either went away, in which case neither may be touched.
status_t quarn_wait_released(server_cb_t *server_cb, session_cb_t *session_cb,
                             const std::function<void()> &wait);
