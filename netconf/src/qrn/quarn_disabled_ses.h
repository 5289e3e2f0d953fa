#pragma once
// The session side of the disabled and hidden commands: the configure-mode exception of the
// current session, the shell's start-up restrictions, and the checks that match a connected
// session's server rpcs against the context's lists. Under the API lock.

#include "procdefs.h"
#include "status.h"

struct server_cb_t;
struct session_cb_t;

// Installs the configure-mode answer of is_a_disabled_command: the context's current session in
// configure mode (configure mode entered from enable mode included).
void quarn_disabled_session_init(void);

// The shell's editing restriction: the editing commands of the command module ("create",
// "merge", "remove", "replace", "delete", "remove-all", "insert", "delete-all", "nvsave") and
// the editing operations of the session's NETCONF module recorded as disabled, their rpcs left
// unmarked so that configure mode still sends them.
status_t disable_edit_commands(server_cb_t *server_cb, session_cb_t *session_cb);
// The shell's start-up step after its local connect (program mode 2 only; 0 in the others):
// with "with-enable-mode", "enable-password" disabled; with "restrict-edit-mode",
// disable_edit_commands. The first failure is returned and start-up stops.
status_t disable_shell_commands(server_cb_t *server_cb, session_cb_t *session_cb);

// After a connect, over the session's module list: an rpc the disabled list names is marked
// disabled, else one the hidden list names is marked hidden. A missing session is an internal
// error and skips the step.
void check_server_commands_forced_disabled(server_cb_t *server_cb, session_cb_t *session_cb);
// After a connect, with the context's server_commands off: every rpc of the session's modules
// outside the base NETCONF module (prefix "nc") is marked disabled and recorded as disabled with
// its module prefix (once per rpc, however often the session connects). 0 with server_commands
// on; 3 when memory runs out, the rpcs marked so far staying disabled.
status_t check_cli_server_commands_disabled(server_cb_t *server_cb, session_cb_t *session_cb);

// Whether configure mode offers config-commit: the session's "config-commit-mode" on and its
// default edit target the candidate datastore. A missing session is an internal error (false).
boolean need_config_commit_cmd(const session_cb_t *session_cb);
