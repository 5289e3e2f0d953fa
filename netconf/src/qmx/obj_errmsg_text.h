#pragma once
// The text of a custom error message for a value: the errmsg-parm expressions are evaluated
// at the value, so this sits above XPath while the records and their choice stay with the
// schema (obj_errmsg.h).

#include "procdefs.h"
#include "status.h"

struct val_value_t;

// The text of the first fitting message of the value's object, each "%s" filled from the
// next errmsg-parm evaluated at the value (printed form of the first node selected; empty
// when none or not simple). The caller frees *text. 233 for a missing required argument;
// 2001 when no message fits; an evaluation status is passed through.
status_t obj_get_errmsg(const xmlChar *error_tag, const xmlChar *error_app_tag, const xmlChar *lang,
                        val_value_t *val, xmlChar **text);
