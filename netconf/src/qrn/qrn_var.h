#pragma once
// The engine's user variables: "$name" lines set a local one, "$$name" lines a global one; each
// holds a value tree (a string for the assignments of a command line). They live in the
// variable context of a server context (server_cb_t's variable queues). Under the API lock.

#include <cstdint>

#include "procdefs.h"
#include "status.h"
#include "var.h"

struct server_cb_t;
struct val_value_t;

// The variable of that name and kind (VAR_TYP_LOCAL or VAR_TYP_GLOBAL) in the context; NULL
// when none, for another kind or a missing argument.
qmx_var_t *var_get(server_cb_t *server_cb, const xmlChar *name, var_type_t vartype);
// Creates or replaces the variable with a string value of that text (namelen 0: the whole
// name). 258 for another kind, 3 when memory runs out.
status_t var_set_string(server_cb_t *server_cb, const xmlChar *name, uint32_t namelen, const xmlChar *text,
                        var_type_t vartype);
