#pragma once
// Commands taken away from the user: a disabled command is refused and a disabled built-in one
// is not even registered. Least form: no command is disabled yet.

#include "procdefs.h"

struct server_cb_t;

// Whether the context disables the command name of the module with that XML prefix (a null
// prefix asks for a command of any module).
boolean is_a_disabled_command(server_cb_t *server_cb, const xmlChar *module, const xmlChar *name);
