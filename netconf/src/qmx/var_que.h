#pragma once
// Variable records: a name and the value it holds, kept in queues sorted by name. The
// XPath control block keeps its own bindings this way; the run-stack queues of the client
// engine (var.h) build on the same record.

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

// Frees a record, its name and its value (NULL accepted).
void var_free(qmx_var_t *var);
// A new record of that kind holding value, put in name order: 224 for a name the queue holds
// already, 3 when memory runs out. The value is taken over, also when the call fails.
status_t var_que_insert(dlq_hdr_t *varQ, const xmlChar *name, uint32_t namelen, val_value_t *value,
                        var_type_t vartype);
// Adds a queue-owned binding (kind 5) to varQ, or replaces the value of the one of that name;
// 233 for a missing argument, 361 for a system variable. The value is taken over.
status_t var_set_binding(dlq_hdr_t *varQ, const xmlChar *name, val_value_t *value);
// Frees every record of the queue.
void var_clean_varQ(dlq_hdr_t *varQ);
// Unlinks and frees every record of that kind.
void var_clean_type_from_varQ(dlq_hdr_t *varQ, var_type_t vartype);
// The record of that name (namelen 0: the whole of name), or NULL.
qmx_var_t *var_get_que_raw(dlq_hdr_t *varQ, uint32_t namelen, const xmlChar *name);
// Unlinks and frees the record of that name: 360 with "\nunset: Variable %s not found" when
// the queue has none.
status_t var_remove_que(dlq_hdr_t *varQ, const xmlChar *name, uint32_t namelen);

qmx_var_t *var_get_next(qmx_var_t *curvar);
const xmlChar *var_get_name(const qmx_var_t *curvar);
var_type_t var_get_vartype(const qmx_var_t *curvar);

// The value of a command parameter from its text (variable and file references, quoted text,
// inline data), as var.h's var_get_script_val_ex gives it. Parameter parsing sits below the
// variable code, which installs itself at library start-up (var_install); until then both
// answer NULL with 273 and leave val untouched.
using var_script_val_fn_t = val_value_t *(*)(runstack_context_t *rcxt, obj_template_t *parentobj,
                                             obj_template_t *obj, val_value_t *val, const xmlChar *strval,
                                             boolean istop, val_value_t *fixedval, status_t *res);
void var_set_script_val_fn(var_script_val_fn_t fn);
val_value_t *var_get_script_val_ex(runstack_context_t *rcxt, obj_template_t *parentobj, obj_template_t *obj,
                                   val_value_t *val, const xmlChar *strval, boolean istop,
                                   val_value_t *fixedval, status_t *res);
val_value_t *var_get_script_val(runstack_context_t *rcxt, obj_template_t *obj, val_value_t *val,
                                const xmlChar *strval, boolean istop, status_t *res);
