#pragma once
// One parameter's value from its text, the way the command line reads it. The defaults of a
// parameter set are read the same way, so that they take the same forms as typed parameters;
// kept below the documents and sessions for that reason, while the whole command-line
// parser (cli.h) stays above them.

#include "obj.h"
#include "procdefs.h"
#include "qmx_enums.h"
#include "status.h"
#include "val.h"

struct runstack_context_t;

// Sets a value of the parameter object from its text. Outside script mode (or without an
// engine context) simple and any parameters are set by their type; containers select a case
// of their first choice; variable and file references need script mode.
status_t cli_set_parm_str(runstack_context_t *rcxt, val_value_t *val, const xmlChar *strval, boolean script);
// Makes a value of the parameter object, sets it from the text and adds it to the parent. On
// failure the new value is freed and *newval is NULL.
status_t cli_add_parm(runstack_context_t *rcxt, val_value_t *parent, obj_template_t *obj,
                      const xmlChar *strval, boolean script, val_value_t **newval);
// As cli_add_parm, the new value marked as set by default.
status_t cli_add_parm_default(runstack_context_t *rcxt, val_value_t *parent, obj_template_t *obj,
                              const xmlChar *strval, boolean script, val_value_t **newval);
status_t cli_parse_parm_val(runstack_context_t *rcxt, val_value_t *parent, obj_template_t *obj,
                            const xmlChar *strval, boolean script, val_value_t **newval);
status_t cli_parse_parm(runstack_context_t *rcxt, val_value_t *parent, obj_template_t *obj,
                        const xmlChar *strval, boolean script);
// cli_parse_parm, with a text the type refuses handled by the bad-data mode: "ignore" keeps it
// as a generic string named after the parameter, "warn" does the same after a warning,
// "check" and "error" return the status.
status_t cli_parse_parm_ex(runstack_context_t *rcxt, val_value_t *parent, obj_template_t *obj,
                           const xmlChar *strval, boolean script, qmx_bad_data_t baddata);
