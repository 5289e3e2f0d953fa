#pragma once
// Variable records: a name and the value it holds, kept in queues sorted by name. The
// XPath control block keeps its own bindings this way; the client engine's run-stack
// queues build on the same record.

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"
#include "status.h"

struct obj_template_t;
struct runstack_context_t;
struct val_value_t;

// Kinds of a variable (qmx_var_t.vartype).
enum var_type_t : uint32_t {
    VAR_TYP_NONE = 0,
    VAR_TYP_LOCAL = 1,
    VAR_TYP_CONFIG = 2,
    VAR_TYP_GLOBAL = 3,
    VAR_TYP_SYSTEM = 4,
    VAR_TYP_QUEUE = 5,
};

struct qmx_var_t {
    dlq_hdr_t qhdr;
    var_type_t vartype;
    xmlChar *name;     // owned
    val_value_t *val;  // owned; named like the variable
};

// Creates or replaces a variable. The value is taken over, also when the call fails; it keeps
// the name its object gives it.
// Only a given queue is served here (no run-stack context): without one the status is 274.
status_t new_var(void *rcxt, dlq_hdr_t *varQ, const xmlChar *name, uint32_t namelen, val_value_t *value,
                 var_type_t vartype);
// Adds a queue-owned binding (kind 5) to varQ; 233 for a missing argument.
status_t var_set_binding(dlq_hdr_t *varQ, const xmlChar *name, val_value_t *value);
// Frees every record of the queue.
void var_clean_varQ(dlq_hdr_t *varQ);
// The record of that name (namelen 0: the whole of name), or NULL.
qmx_var_t *var_get_que_raw(dlq_hdr_t *varQ, uint32_t namelen, const xmlChar *name);

// The value of a script parameter from its text (variable and file references, quoted text,
// inline data). The library alone has no script machinery: both answer NULL with 273 and
// leave val untouched until the engine provides it.
val_value_t *var_get_script_val_ex(runstack_context_t *rcxt, obj_template_t *parentobj, obj_template_t *obj,
                                   val_value_t *val, const xmlChar *strval, boolean istop,
                                   val_value_t *fixedval, status_t *res);
val_value_t *var_get_script_val(runstack_context_t *rcxt, obj_template_t *obj, val_value_t *val,
                                const xmlChar *strval, boolean istop, status_t *res);
