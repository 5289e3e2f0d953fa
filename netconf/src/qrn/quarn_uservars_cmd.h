#pragma once
// The uservars command: clears the global user variables, or loads or saves them from or to
// the user-variables file (its parameter's file, else the "uservars-file" setting).

#include <cstdint>

#include "procdefs.h"
#include "status.h"

struct obj_template_t;
struct server_cb_t;
struct session_cb_t;

// The command's handler, installed in the registry at start-up.
status_t do_uservars(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                     const xmlChar *line, uint32_t len);
