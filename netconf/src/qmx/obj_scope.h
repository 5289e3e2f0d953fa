#pragma once
// Where an object template stands: its parents and levels, the typedefs and groupings
// visible from it, the case of a choice by name, and the ancestor axis of the schema with
// the node test that every schema axis shares.

#include <cstdint>

#include "obj.h"
#include "procdefs.h"
#include "qmx.h"

struct typ_template_t;
struct grp_template_t;

// The walker's flag is FALSE except in the one case obj_axis_test_node describes.

// ---- parents and levels
obj_template_t *obj_get_parent(obj_template_t *obj);
const obj_template_t *obj_get_cparent(const obj_template_t *obj);
// The nearest ancestor that is neither a choice nor a case.
obj_template_t *obj_get_real_parent(obj_template_t *obj);
const obj_template_t *obj_get_real_cparent(const obj_template_t *obj);
// The nearest ancestor that is not a case.
obj_template_t *obj_get_first_case_ancestor(obj_template_t *obj);
uint32_t obj_get_level(const obj_template_t *obj);
uint32_t obj_get_real_level(const obj_template_t *obj);
// Levels counted from the nearest schema mount point above the object.
uint32_t obj_get_level_mp(const obj_template_t *obj);

// ---- scoped lookups
typ_template_t *obj_find_type(obj_template_t *obj, const xmlChar *typname);
grp_template_t *obj_find_grouping(obj_template_t *obj, const xmlChar *grpname);
// The case record (not its template) of that name; with a module name only cases of that module.
obj_case_t *obj_find_case(obj_choice_t *choic, const xmlChar *modname, const xmlChar *casname);

// ---- ancestor axis
// TRUE to go on, FALSE when a callback answered FALSE; *fncalled tells whether any was called.
boolean obj_find_all_ancestors(qmx_module_t *mod, obj_walker_fn_t walkerfn, void *cookie1, void *cookie2,
                               obj_template_t *startnode, const xmlChar *modname, const xmlChar *name,
                               boolean configonly, boolean textmode, boolean useroot, boolean orself,
                               boolean *fncalled);
boolean obj_axis_test_node(obj_walker_fn_t walkerfn, void *cookie1, void *cookie2, obj_template_t *obj,
                           const xmlChar *modname, const xmlChar *name, boolean configonly, boolean textmode,
                           uint32_t options, boolean *fncalled);
boolean obj_axis_test_ancestor(qmx_module_t *mod, obj_walker_fn_t walkerfn, void *cookie1, void *cookie2,
                               obj_template_t *obj, const xmlChar *modname, const xmlChar *name,
                               boolean configonly, boolean textmode, boolean orself, boolean *fncalled);
