#pragma once
// Walks and finders over value trees: key leaves from the outermost list entry down,
// back-pointers from values to access rules, and the first node of a name, object,
// matching instance or notification in pre-order.

#include "procdefs.h"
#include "status.h"

struct obj_template_t;
struct val_value_t;

// Called per key leaf with the caller's two words; false ends that entry's keys.
using val_key_walker_fn_t = boolean (*)(val_value_t *keyval, void *cookie1, void *cookie2);

// The key leaves of every list entry from the outermost ancestor down to val, in key
// order; the walk stays below a root object and below a mount point's parent.
void val_traverse_keys(val_value_t *val, void *cookie1, void *cookie2, val_key_walker_fn_t walkerfn);

// Back-pointers from a value to the rules that name it: 3 when out of memory.
status_t val_add_backptr(val_value_t *val, void *ptr);
void val_remove_backptr(val_value_t *val, void *ptr);
// True when the value or an ancestor below the first root object points at the rule.
boolean val_match_datarule(const val_value_t *val, const void *rule);

// The first value in pre-order (val itself first) of that name and, when given, module.
val_value_t *val_find_node_by_name(val_value_t *val, const xmlChar *modname, const xmlChar *name);
// The first instance of obj below val whose list entries on the way carry the same keys as
// the reference value's corresponding ancestor entries.
val_value_t *val_find_matching_instance(val_value_t *val, const obj_template_t *obj,
                                        const val_value_t *refval);
// The first value in pre-order whose object is a notification.
val_value_t *val_find_notification(val_value_t *val);
// The first node the object's path, relative to val's object, selects with val as context
// and document root: 233 for missing arguments, 274 for a value without object.
status_t val_find_descendant_obj2(val_value_t *val, obj_template_t *obj, val_value_t **node);
