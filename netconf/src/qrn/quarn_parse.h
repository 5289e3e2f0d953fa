#pragma once
// Command-line parsing: the definition a command line names and the parameter set of its rpc.
// Under the API lock.

#include <cstdint>

#include "procdefs.h"
#include "status.h"

struct obj_template_t;
struct server_cb_t;
struct session_cb_t;
struct val_value_t;

// least: e3path
// The definition the first token of the line names (kind in-out: 0 any, 4 a top-level object);
// *name_len the bytes up to the end of the name token; *res 0 or 250. The line is left as it is.
obj_template_t *resolve_command_name(server_cb_t *server_cb, session_cb_t *session_cb, uint32_t *kind,
                                     xmlChar *line, uint32_t *name_len, status_t *res);

// least: e3path
// The parameter set of the rpc's input from the text after the command name, or null; *res the
// status (250 and *from_file set when the rpc has no input). The value may come with a status.
val_value_t *parse_rpc_cli(server_cb_t *server_cb, obj_template_t *rpc, const xmlChar *params, status_t *res,
                           boolean *from_file, boolean *raw);

// least: e3path
// The next interactive input line: the engine has no terminal, so none (240); *interrupted is
// cleared.
xmlChar *get_cmd_line(server_cb_t *server_cb, session_cb_t *session_cb, status_t *res, boolean *interrupted);
