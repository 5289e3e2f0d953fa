#pragma once
// Program callbacks on a typedef of a loaded module: validate, canonical form and compare.
// They hang on the typedef's own type definition, so every leaf that uses the typedef,
// directly or through other typedefs or a leafref, reaches them.

#include <cstdint>

#include "procdefs.h"
#include "status.h"
#include "typ.h"

struct typ_def_t;
struct typ_template_t;
struct val_value_t;
struct obj_template_t;

// The callbacks of the template's typedef, made on first use; NULL when memory runs out (the
// template is then unchanged).
typ_userdef_t *typ_own_userdef(typ_template_t *typ);

// Stores the callbacks that are given (a later registration keeps the earlier ones it does
// not give); the cookie is always replaced. 233, 236 for a module not loaded, 250 for an
// unknown typedef, 3 when out of memory.
status_t new_userdef(const xmlChar *modname, const xmlChar *typname, typ_validate_fn_t validate_fn,
                     typ_canonical_fn_t canonical_fn, typ_compare_fn_t compare_fn, void *cookie);
void free_userdef(typ_def_t *typdef);

// The hooks the readers and the value tree call; 0 when no callback applies.
status_t typ_userdef_validate(val_value_t *val);
status_t typ_userdef_canonical(val_value_t *val);
// 2001 when the values have different (or no) type definitions or no compare callback.
status_t typ_userdef_compare(val_value_t *val1, val_value_t *val2, int *result);
status_t typ_userdef_validate_obj(obj_template_t *obj, val_value_t *val);
status_t typ_userdef_canonical_obj(obj_template_t *obj, val_value_t *val);
