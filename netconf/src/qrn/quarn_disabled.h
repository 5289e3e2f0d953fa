#pragma once
// Commands taken away from the user. A disabled command is refused and a disabled built-in one
// is not even registered; a hidden command still runs, but its rpc is marked hidden so that help
// and completion leave it out. Both lists live in the server context (disabled_cmdQ and
// hidden_cmdQ) and name a command by its name and, optionally, by the XML prefix of its module.
// They are filled from the start-up parameters, by the facade's disable call and by the shell's
// start-up; the session-side checks are in quarn_disabled_ses.h. Under the API lock.

#include "dlq.h"
#include "procdefs.h"
#include "status.h"

struct obj_template_t;
struct server_cb_t;
struct val_value_t;

// One record of either list.
struct quarn_disabled_cmd_t {
    dlq_hdr_t qhdr;
    xmlChar *module;  // owned: the XML prefix of the command's module; null matches any module
    xmlChar *name;    // owned: the command (rpc) name
};

// Appends (name, module) to the disabled list (disabled true) or the hidden list. 3 when memory
// runs out, and nothing is appended: a caller must not take that as the command being disabled.
status_t new_cli_disabled_command_cb(server_cb_t *server_cb, const xmlChar *name, const xmlChar *module,
                                     boolean disabled);
// Frees the record and its texts; null-safe. The record must be off its list.
void free_disabled_command_cb(quarn_disabled_cmd_t *rec);
// Frees both lists of the context (its clean-up).
void cli_disable_commands_cleanup(server_cb_t *server_cb);

// Records one "[prefix:]name" text: 258 for a missing or empty text, an empty prefix or a name
// part that is not an identifier; 3 when memory runs out.
status_t one_cli_disabled_command(server_cb_t *server_cb, const xmlChar *text, boolean disabled);
// The facade's disable call: one_cli_disabled_command on the default context (274 without one).
status_t disable_command_api(const xmlChar *text);

// Whether the context disables the command name of the module with that XML prefix (a null
// prefix asks for a command of any module). While the current session is in configure mode the
// operations configure mode sends itself (edit-config, copy-config, delete-config, cancel-commit,
// commit, discard-changes) are never disabled.
boolean is_a_disabled_command(server_cb_t *server_cb, const xmlChar *module, const xmlChar *name);
// The same match on the hidden list, without the configure-mode exception; every argument is
// required (a missing one is an internal error and answers false).
boolean is_a_hidden_command(server_cb_t *server_cb, const xmlChar *module, const xmlChar *name);
// is_a_disabled_command of the default context for the rpc's module prefix and name; false
// without a context or rpc.
boolean command_is_disabled(const obj_template_t *rpc);

// Engine start-up, before the built-in commands are registered: the "disable-command" values
// then the "hide-command" values of the start-up parameters go to their lists (the first error
// ends the step with its status), then every rpc of the command module that the hidden list
// names is marked hidden.
status_t init_cli_disabled_commands(server_cb_t *server_cb, val_value_t *cli_valset);
// With the context's no_aliases set: "alias" and "aliases" of the command module disabled, their
// rpcs marked so. 0 when aliases stay on.
status_t disable_aliases_commands(server_cb_t *server_cb);
// Records a command of the command module as disabled and marks its rpc disabled.
status_t disable_builtin_command(server_cb_t *server_cb, const xmlChar *name);

// The session-side answer of the configure-mode exception: whether the context's current session
// is in configure mode. Installed by the session layer (quarn_disabled_ses.h); without one no
// session is in configure mode.
using quarn_config_mode_probe_t = boolean (*)(server_cb_t *server_cb);
void set_disabled_config_mode_probe(quarn_config_mode_probe_t probe);
