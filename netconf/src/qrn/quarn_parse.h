#pragma once
// A command line of the engine is a command name, then its parameters. This turns the name
// into the rpc that declares the command, as the current session sees the modules, and the
// parameter text into the command's parameter set (a value of the rpc's input). Also the
// engine's source of interactive input lines, which has no terminal here. Under the session
// API's lock.

#include <cstdint>

#include "procdefs.h"
#include "status.h"

struct obj_template_t;
struct qmx_module_t;
struct quarn_command_t;
struct server_cb_t;
struct session_cb_t;
struct val_value_t;

// Definition kinds (in-out): 0 any (on return: the kind found), 1 typedef, 2 grouping, 4 a
// top-level object (an rpc for commands).
inline constexpr uint32_t QRN_DEF_ANY = 0;
inline constexpr uint32_t QRN_DEF_TYPEDEF = 1;
inline constexpr uint32_t QRN_DEF_GROUPING = 2;
inline constexpr uint32_t QRN_DEF_OBJECT = 4;

// The engine's command module and the NETCONF operations module.
inline constexpr const char *QRN_COMMAND_MODULE = "ravav-evu";
inline constexpr const char *QRN_OPERATIONS_MODULE = "riro-vazaduv";

// The definition named by the first word of line (plain, or prefix:name), or NULL. Sources in
// order: the command module, the command registry, the operations module, the default-module
// setting, the connected session's modules, every loaded module; with autocomp on, a unique
// beginning of an rpc name. *name_len is the bytes up to the end of the name (leading blanks
// and prefix included); *res 0, 250 (not found) or 355 (ambiguous, candidates listed unless
// the context's cli_quiet_lookup is set); both untouched for an empty line or one that starts
// with ':'. For kinds 1 and 2 the answer is the typ_template_t or grp_template_t.
obj_template_t *resolve_command_name(server_cb_t *server_cb, session_cb_t *session_cb, uint32_t *kind,
                                     const xmlChar *line, uint32_t *name_len, status_t *res);
// The same, with the registry record that gave the answer in *command (NULL when another
// source gave it), so that the caller running the command need not look it up again.
obj_template_t *resolve_command_name_ex(server_cb_t *server_cb, session_cb_t *session_cb, uint32_t *kind,
                                        const xmlChar *line, uint32_t *name_len, status_t *res,
                                        quarn_command_t **command);
// The definition name of one module (mod, or when NULL the module named module_name as the
// session sees it) by *kind; kind 0 tries object, grouping and typedef and writes the kind
// found. A typ_template_t, grp_template_t or obj_template_t, or NULL.
void *find_def_in_module(server_cb_t *server_cb, session_cb_t *session_cb, qmx_module_t *mod,
                         const xmlChar *module_name, const xmlChar *name, uint32_t *kind);

// The parameter set of command rpc from params (the line after the name); the caller frees
// it, also when it comes with a non-zero *res. 2001 (and NULL) for a command without input
// parameters; the parser's status with the part it read; an empty text gives the input's
// defaults. Outside a script, or in one with script-input on, a set not read from a file is
// filled interactively (interactive engines) or instance-checked (batch mode).
val_value_t *get_valset(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                        const xmlChar *params, status_t *res);
// The parsing step: @file loads the whole input from a data file (*from_file set), anything
// else goes to the command-line parameter parser. *raw is set for the raw-RPC command.
val_value_t *parse_rpc_cli(server_cb_t *server_cb, obj_template_t *rpc, const xmlChar *params, status_t *res,
                           boolean *from_file, boolean *raw);

// The next interactive line: none here (*res 240, "read failed"; *interrupted cleared). On the
// way the current session is chosen again: its saved session's record while that is
// connected, else a new default.
xmlChar *get_cmd_line(server_cb_t *server_cb, session_cb_t *session_cb, status_t *res, boolean *interrupted);
