#pragma once
// Navigation among the children of an object template. Only visible children count: those
// with a name that are enabled (the augment-ok forms also accept augment objects). Children
// are visited in the order of the owning queue.

#include <cstdint>

#include "dlq.h"
#include "log.h"
#include "obj.h"
#include "procdefs.h"

obj_template_t *obj_first_child(obj_template_t *obj);
obj_template_t *obj_next_child(obj_template_t *obj);
obj_template_t *obj_last_child(obj_template_t *obj);
obj_template_t *obj_previous_child(obj_template_t *obj);
obj_template_t *obj_first_child_augok(obj_template_t *obj);
obj_template_t *obj_next_child_augok(obj_template_t *obj);
// A data child can be reached below the object, choices and cases being transparent.
boolean obj_has_children(obj_template_t *obj);
uint32_t obj_enabled_child_count(obj_template_t *obj);
// Appends the child to the parent's child queue (when it has one) and sets its parent.
void obj_add_child(obj_template_t *child, obj_template_t *parent);
// Orders the child queue by name (namespace id among equal names), recursively; objects
// without a name keep their place after the named objects that came before them.
void obj_sort_children(obj_template_t *obj);
void obj_dump_child_list(log_debug_t level, dlq_hdr_t *datadefQ, uint32_t indent, uint32_t indentstep);
// The default parameter of a container or an input/output object.
obj_template_t *obj_get_default_parm(obj_template_t *obj);
