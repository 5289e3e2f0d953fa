#pragma once
// Session groups, least form: the check a command makes before it runs on a group of sessions.

#include "procdefs.h"
#include "status.h"

struct server_cb_t;

// Whether the command line may run for the context's current group: 0 until groups exist.
status_t check_group_command(server_cb_t *server_cb, const xmlChar *line);
