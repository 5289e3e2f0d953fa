#pragma once
// XPath axes evaluated over schema objects: child, descendant, preceding and following
// (with their sibling forms). Every candidate goes through obj_axis_test_node; choices and
// cases are never candidates themselves, their children stand in their place. At an object
// with the root flag (unless useroot is set) the candidates are the top-level data objects
// of the given module, then of every module of the registry, then of the session's modules.
//
// Each walk answers FALSE as soon as a callback answers FALSE, else TRUE.

#include <cstdint>

#include "obj.h"
#include "procdefs.h"
#include "qmx.h"

// XPath axis codes of the preceding and following axes.
inline constexpr uint32_t OBJ_AXIS_FOLLOWING = 7;
inline constexpr uint32_t OBJ_AXIS_FOLLOWING_SIBLING = 8;
inline constexpr uint32_t OBJ_AXIS_PRECEDING = 11;
inline constexpr uint32_t OBJ_AXIS_PRECEDING_SIBLING = 12;

boolean obj_find_all_children(qmx_module_t *mod, obj_walker_fn_t walkerfn, void *cookie1, void *cookie2,
                              obj_template_t *startnode, const xmlChar *modname, const xmlChar *name,
                              boolean configonly, boolean textmode, boolean useroot);

// A node for which the callback ran is not descended into.
boolean obj_find_all_descendants(qmx_module_t *mod, obj_walker_fn_t walkerfn, void *cookie1, void *cookie2,
                                 obj_template_t *startnode, const xmlChar *modname, const xmlChar *name,
                                 boolean configonly, boolean textmode, boolean useroot, boolean orself,
                                 boolean *fncalled);

// axis is one of the four codes above. The following and preceding axes always descend into
// the siblings (below a node for which the callback did not run); the sibling axes only
// with dblslash. Every qualifying node is offered once, forwards for the following axes
// and backwards for the preceding ones; a list or leaf-list starts with itself, since its
// other instances are its siblings in data.
boolean obj_find_all_pfaxis(qmx_module_t *mod, obj_walker_fn_t walkerfn, void *cookie1, void *cookie2,
                            obj_template_t *startnode, const xmlChar *modname, const xmlChar *name,
                            boolean configonly, boolean dblslash, boolean textmode, boolean useroot,
                            uint32_t axis, boolean *fncalled);
