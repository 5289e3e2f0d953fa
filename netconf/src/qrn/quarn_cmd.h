#pragma once
// The engine's command registry: every command is an rpc statement, and the registry maps a
// command name to the handler that runs it locally and to the program modes that may run it.
// An rpc not in the registry is not a local command: the dispatcher sends it to the server.
//
// The registry lives in the server context and is filled once at start-up (the built-in table,
// then the custom commands from the start-up parameters); it goes with the context. Read and
// written under the session API's lock (api_lock) only.

#include "procdefs.h"
#include "status.h"
#include "val.h"

struct obj_template_t;
struct server_cb_t;
struct session_cb_t;

// Runs one command locally. line is the whole command line, len the offset in it at which the
// command's parameters begin; 2001 asks the dispatcher for the generic local-command path.
typedef status_t (*quarn_command_fn_t)(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                                       const xmlChar *line, uint32_t len);

struct quarn_command_t {
    xmlChar *name;        // own copy; the registry key
    obj_template_t *rpc;  // not owned: the command's rpc in its module
    boolean top_cmd;      // may run while the session is not connected
    boolean mode1_ok;     // allowed in program mode 1 (the client)
    boolean mode2_ok;     // allowed in program mode 2 (the shell)
    boolean mode3_ok;     // allowed in program mode 3 (the controller)
    boolean custom;       // the rpc's module is not the engine's command module
    quarn_command_fn_t command_fn;
};

// The empty registry of a context: 233 without a context, 7 when it has one, 3 out of memory.
status_t create_command_tree(server_cb_t *server_cb);
// Frees the registry and every record; null-safe.
void free_command_tree(server_cb_t *server_cb);
// Registers one command of a loaded module: 224 for a name already registered, 250 when the
// module or its rpc is missing, 274 without the engine's command module, 3 out of memory. A
// disabled command answers 0 and is not registered.
status_t new_quarn_command(server_cb_t *server_cb, const xmlChar *module, const xmlChar *qrn_command_name,
                           quarn_command_fn_t command_fn, boolean top_cmd, boolean mode1_ok, boolean mode2_ok,
                           boolean mode3_ok);
// Exact, case-sensitive lookup; null when the name is not registered.
quarn_command_t *find_quarn_command(server_cb_t *server_cb, const xmlChar *name);
// Frees the name and the record; null-safe.
void free_quarn_command(quarn_command_t *command);
// Registers the built-in table in its order; the first failure stops it and is returned.
status_t register_builtin_commands(server_cb_t *server_cb);
// Registers the commands named by the "custom-command" start-up parameters; each failure is
// logged and skipped, so it answers 0.
status_t add_custom_command(server_cb_t *server_cb, val_value_t *cli_valset, uint32_t program_mode);
// The handler every custom command runs through, which the command layer installs (null:
// custom commands are refused with 273).
void set_custom_command_handler(quarn_command_fn_t handler);
