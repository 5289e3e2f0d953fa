#pragma once
// Simple JSON values into value nodes: the token's kind and text handed to the conversion
// every reader shares (val_text.h) with the JSON rules of RFC 7951.

#include "procdefs.h"
#include "status.h"

struct ses_scb_t;
struct tk_token_t;
struct obj_template_t;
struct val_value_t;

namespace json_parse_val {

// A double-quoted string, a decimal or real number, or the bare words true, false and null.
bool is_simple_token(const tk_token_t *tk);

// Sets val, made from obj, from the token; the status of the type's checks. A text that
// fails stays in the value where the type keeps text. *errinfo tells whether the failure
// comes with the type's error information (numbers, strings, binary, bits, slist, union).
status_t set_simple(ses_scb_t *scb, obj_template_t *obj, const tk_token_t *tk, val_value_t *val,
                    bool *errinfo);

}  // namespace json_parse_val
