#pragma once
// Default insertion: what the schema says exists without being written is added to a value
// tree: default leaves and leaf-lists, non-presence containers, the defaults of the active or
// default case of a choice, values given at run time by an object's dynamic default hook,
// and the children of a template value.
//
// A value added here carries the set-by-default flag (hook values excepted) and the caller's
// last-modified time and entity tag. Insertion stops at the first failure; what was added
// before stays.

#include <cstdint>
#include <ctime>

#include "obj.h"
#include "procdefs.h"
#include "status.h"
#include "val.h"

struct runstack_context_t;

// The dynamic default hook of an object (object flag word three, VAL_DEFHOOK_FLAG): 0 with
// a new counted string gives a value (the caller frees the string); 0 without a string, 1009
// or 2001 give none.
using val_defhook_fn_t = status_t (*)(val_value_t *parent, obj_template_t *obj, xmlChar **defstr);
inline constexpr uint32_t VAL_DEFHOOK_FLAG = 0x10;

// Registers (or, with NULL, removes) the hook of an object; 3 when out of memory.
status_t val_set_defhook(obj_template_t *obj, val_defhook_fn_t hook);
val_defhook_fn_t val_get_defhook(const obj_template_t *obj);
// Forgets every registered hook.
void val_clear_defhooks(void);

// Defaults below val: of the case object's children when caseobj is given, else of val's
// object's children.
status_t add_default(val_value_t *val, boolean script, obj_template_t *caseobj, runstack_context_t *rcxt,
                     time_t tstamp, uint64_t etag);
status_t add_node_defaults(obj_template_t *obj, val_value_t *parent, boolean script, runstack_context_t *rcxt,
                           time_t tstamp, uint64_t etag);
status_t val_add_defaults(val_value_t *val, boolean script);
status_t val_add_defaults_ex(val_value_t *val, boolean script, runstack_context_t *rcxt, time_t tstamp,
                             uint64_t etag);
status_t val_add_obj_defaults(obj_template_t *obj, val_value_t *parent, boolean script, time_t tstamp,
                              uint64_t etag);
// Only the missing non-presence containers.
status_t add_npcons(obj_template_t *obj, val_value_t *val);
status_t val_add_npcons(val_value_t *val);
// One leaf of obj under parent from defstr; with hook set it is not flagged set by default.
status_t make_default_leaf(obj_template_t *obj, val_value_t *parent, boolean script, runstack_context_t *rcxt,
                           time_t tstamp, uint64_t etag, const xmlChar *defstr, boolean hook,
                           val_value_t **retval);
// Copies the template's children into the target where it has none or only defaults.
status_t val_add_template_children(val_value_t *templ, val_value_t *target);
