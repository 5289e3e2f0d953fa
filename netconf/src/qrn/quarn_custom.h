#pragma once
// Custom commands: rpcs of other modules that the custom-command start-up parameter made
// commands, each done by a script of its own name on the script path: NAME.py, else NAME.sh,
// else the engine script NAME. The script gets four arguments (the command as
// module@revision:name, user@address, the JSON input file or "none", the log level); the input
// file is written only when the command was given parameters, 0600 and new, and removed once
// the script is done. Under the API lock.

#include <cstdint>

#include "procdefs.h"
#include "status.h"

struct obj_template_t;
struct server_cb_t;
struct session_cb_t;

status_t do_custom_command(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                           const xmlChar *line, uint32_t len);
