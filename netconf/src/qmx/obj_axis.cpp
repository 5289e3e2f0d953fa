#include "obj_axis.h"

#include <algorithm>
#include <vector>

#include "obj_access.h"
#include "obj_child.h"
#include "obj_config.h"
#include "obj_enabled.h"
#include "obj_mount.h"
#include "obj_pred.h"
#include "obj_queue.h"
#include "obj_scope.h"
#include "obj_util.h"

namespace {

boolean is_root(const obj_template_t *obj) {
    return obj->flags & OBJ_FL_ROOT;
}

// What every candidate of one axis walk is tested with.
struct node_test {
    obj_walker_fn_t fn;
    void *cookie1;
    void *cookie2;
    const xmlChar *modname;
    const xmlChar *name;
    boolean configonly;
    boolean textmode;
    uint32_t options;
    boolean *fncalled;  // turns TRUE when any callback ran

    // FALSE to stop; *called tells whether the callback ran for this candidate.
    boolean operator()(obj_template_t *obj, boolean *called) const {
        *called = false;
        boolean go_on = obj_axis_test_node(fn, cookie1, cookie2, obj, modname, name, configonly, textmode,
                                           options, called);
        *fncalled = *fncalled || *called;
        return go_on;
    }
};

// ---- top-level data objects below the root

// The data filter of the registry walks: a named, enabled datastore object that is neither
// a command-line object nor abstract.
boolean is_top_data_object(obj_template_t *obj) {
    return obj_has_name(obj) && obj_is_enabled(obj) && !obj_is_cli(obj) && !obj_is_abstract(obj) &&
           obj_is_data_db(obj);
}

template <typename Fn>
boolean each_in_queue(dlq_hdr_t *que, Fn &fn) {
    for (auto *obj = dlq_firstRec<obj_template_t>(que); obj; obj = dlq_nextRec(obj)) {
        if (is_top_data_object(obj) && !fn(obj)) {
            return false;
        }
    }
    return true;
}

// The module's own objects, then those of its submodules (a main module only).
template <typename Fn>
boolean each_in_module(qmx_module_t *mod, const qmx_module_t *skip, Fn &fn) {
    if (!each_in_queue(&mod->datadefQ, fn)) {
        return false;
    }
    for (auto *node = dlq_firstRec<yang_node_t>(&mod->allincQ); node; node = dlq_nextRec(node)) {
        if (node->submod && node->submod != skip && !each_in_queue(&node->submod->datadefQ, fn)) {
            return false;
        }
    }
    return true;
}

// The given module first (a submodule before its main module), then the registry's modules,
// then the session's; a module already visited is not visited again.
template <typename Fn>
boolean each_top_object(qmx_module_t *mod, Fn &&fn) {
    qmx_module_t *main = mod;
    if (mod && !mod->ismod) {
        main = qmx_get_parent_mod(mod);
        if (!each_in_queue(&mod->datadefQ, fn)) {
            return false;
        }
    }
    if (main && !each_in_module(main, mod, fn)) {
        return false;
    }
    for (qmx_module_t *cur = qmx_get_first_module(); cur; cur = qmx_get_next_module(cur)) {
        if (cur != main && cur != mod && !each_in_module(cur, nullptr, fn)) {
            return false;
        }
    }
    for (qmx_module_t *cur = qmx_get_first_session_module(); cur; cur = qmx_get_next_session_module(cur)) {
        if (cur != main && cur != mod && !each_in_module(cur, nullptr, fn)) {
            return false;
        }
    }
    return true;
}

qmx_module_t *main_module(qmx_module_t *mod) {
    return (mod && !mod->ismod) ? qmx_get_parent_mod(mod) : mod;
}

// The children an axis walks: the child list in queue order (the node test filters), or, at
// a schema mount point, its visible children, which include the mounted top-level objects.
template <typename Fn>
boolean each_child(obj_template_t *obj, Fn &&fn) {
    if (obj_is_mountpoint(obj)) {
        for (obj_template_t *child = obj_first_child(obj); child; child = obj_next_child(child)) {
            if (!fn(child)) {
                return false;
            }
        }
        return true;
    }
    dlq_hdr_t *que = obj_get_datadefQ(obj);
    for (auto *child = que ? dlq_firstRec<obj_template_t>(que) : nullptr; child; child = dlq_nextRec(child)) {
        if (!fn(child)) {
            return false;
        }
    }
    return true;
}

// ---- child axis

boolean offer_child(const node_test &test, obj_template_t *child) {
    if (!obj_is_choice_or_case(child)) {
        boolean called = false;
        return test(child, &called);
    }
    return each_child(child, [&test](obj_template_t *inner) { return offer_child(test, inner); });
}

// ---- descendant axis

boolean walk_descendants(const node_test &test, obj_template_t *node, boolean orself) {
    boolean self_called = false;
    if (orself && !test(node, &self_called)) {
        return false;
    }
    return each_child(node, [&test](obj_template_t *child) {
        boolean called = false;
        if (obj_is_choice_or_case(child)) {
            return walk_descendants(test, child, false);
        }
        if (!test(child, &called)) {
            return false;
        }
        // Below a node the callback took, a same-named node is not a separate match.
        return called || walk_descendants(test, child, false);
    });
}

// ---- preceding and following axes

struct pf_walk {
    node_test test;
    boolean forward;
    boolean descend;
};

boolean offer_pf(const pf_walk &walk, obj_template_t *node);

// The visible children of node, in the walk's direction.
boolean offer_pf_children(const pf_walk &walk, obj_template_t *node) {
    obj_template_t *child = walk.forward ? obj_first_child(node) : obj_last_child(node);
    for (; child; child = walk.forward ? obj_next_child(child) : obj_previous_child(child)) {
        if (!offer_pf(walk, child)) {
            return false;
        }
    }
    return true;
}

// A node is offered before its descendants; a choice or case only stands for its children.
boolean offer_pf(const pf_walk &walk, obj_template_t *node) {
    if (!obj_has_name(node)) {
        return true;
    }
    if (walk.test.configonly && !walk.test.name && !obj_get_config_flag_deep(node)) {
        return true;
    }
    if (obj_is_choice_or_case(node)) {
        return offer_pf_children(walk, node);
    }
    boolean called = false;
    if (!walk.test(node, &called)) {
        return false;
    }
    return (called || !walk.descend) ? true : offer_pf_children(walk, node);
}

boolean walk_pf_siblings(const pf_walk &walk, obj_template_t *start) {
    obj_template_t *sib = start;
    if (start->kind != OBJ_KIND_LIST && start->kind != OBJ_KIND_LEAF_LIST) {
        sib = walk.forward ? dlq_nextRec(start) : dlq_prevRec(start);
    }
    for (; sib; sib = walk.forward ? dlq_nextRec(sib) : dlq_prevRec(sib)) {
        if (!offer_pf(walk, sib)) {
            return false;
        }
    }
    return true;
}

// Below the root every top-level data object follows (or precedes) the root's context:
// each is offered once, in module order or backwards.
boolean walk_pf_top(const pf_walk &walk, qmx_module_t *mod) {
    std::vector<obj_template_t *> tops;
    each_top_object(mod, [&tops](obj_template_t *obj) {
        tops.push_back(obj);
        return true;
    });
    if (!walk.forward) {
        std::reverse(tops.begin(), tops.end());
    }
    for (obj_template_t *obj : tops) {
        if (!offer_pf(walk, obj)) {
            return false;
        }
    }
    return true;
}

}  // namespace

boolean obj_find_all_children(qmx_module_t *mod, obj_walker_fn_t walkerfn, void *cookie1, void *cookie2,
                              obj_template_t *startnode, const xmlChar *modname, const xmlChar *name,
                              boolean configonly, boolean textmode, boolean useroot) {
    QMX_RET_IF_MISSING(!walkerfn || !startnode, false);
    boolean fncalled = false;
    const node_test test{walkerfn, cookie1, cookie2, modname, name, configonly, textmode, 1, &fncalled};
    if (is_root(startnode) && !useroot) {
        return each_top_object(mod, [&test](obj_template_t *obj) { return offer_child(test, obj); });
    }
    return each_child(startnode, [&test](obj_template_t *child) { return offer_child(test, child); });
}

boolean obj_find_all_descendants(qmx_module_t *mod, obj_walker_fn_t walkerfn, void *cookie1, void *cookie2,
                                 obj_template_t *startnode, const xmlChar *modname, const xmlChar *name,
                                 boolean configonly, boolean textmode, boolean useroot, boolean orself,
                                 boolean *fncalled) {
    QMX_RET_IF_MISSING(!walkerfn || !startnode || !fncalled, false);
    *fncalled = false;
    const node_test test{walkerfn, cookie1, cookie2, modname, name, configonly, textmode, 0, fncalled};
    if (is_root(startnode) && !useroot) {
        return each_top_object(main_module(mod), [&test, orself](obj_template_t *obj) {
            return walk_descendants(test, obj, orself);
        });
    }
    return walk_descendants(test, startnode, orself);
}

boolean obj_find_all_pfaxis(qmx_module_t *mod, obj_walker_fn_t walkerfn, void *cookie1, void *cookie2,
                            obj_template_t *startnode, const xmlChar *modname, const xmlChar *name,
                            boolean configonly, boolean dblslash, boolean textmode, boolean useroot,
                            uint32_t axis, boolean *fncalled) {
    QMX_RET_IF_MISSING(!walkerfn || !startnode || !fncalled, false);
    *fncalled = false;
    const boolean sibling_axis = axis == OBJ_AXIS_FOLLOWING_SIBLING || axis == OBJ_AXIS_PRECEDING_SIBLING;
    QMX_RET_IF_MISSING(!sibling_axis && axis != OBJ_AXIS_FOLLOWING && axis != OBJ_AXIS_PRECEDING, false);
    const pf_walk walk{{walkerfn, cookie1, cookie2, modname, name, configonly, textmode, 0, fncalled},
                       axis == OBJ_AXIS_FOLLOWING || axis == OBJ_AXIS_FOLLOWING_SIBLING,
                       !sibling_axis || dblslash};
    if (is_root(startnode)) {
        if (sibling_axis && !dblslash) {
            return true;
        }
        if (!useroot) {
            return walk_pf_top(walk, main_module(mod));
        }
    }
    return walk_pf_siblings(walk, startnode);
}
