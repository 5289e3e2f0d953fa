/*
 * Answers where a schema object stands and what can be seen from there, mostly by following parent
 * links upwards. The type and grouping lookups share scoped_search, which also jumps from the top
 * of a grouping's body to the place the grouping was written. The ancestor axis is driven by
 * obj_find_all_ancestors: it climbs the parents, or runs over the modules' top-level data objects
 * when the climb would start at the root. Candidates end in obj_axis_test_node, which applies the
 * filters and calls the walker. A walker that answers false ends the whole walk.
 */
#include "obj_scope.h"

#include "grp.h"
#include "obj_access.h"
#include "obj_config.h"
#include "obj_enabled.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_queue.h"
#include "obj_util.h"
#include "qmx_objdefs.h"
#include "typ.h"
#include "xml_util.h"

namespace {

boolean is_root(const obj_template_t *obj) {
    return obj->flags & OBJ_FL_ROOT;
}

// The grouping that encloses a grouping: the defining grouping of the object it is nested in.

// Where the body holding a top node of a grouping was written: the object that defines its
// grouping, or the one defining the nearest grouping it is nested in; NULL at module level.
obj_template_t *definition_site(const obj_template_t *top) {
    // An object from no grouping skips the loop. Nested groupings are climbed until one records a
    // parent object: if inner has none and its enclosing outer was written in container box, the
    // result is box.
    for (const grp_template_t *grp = obj_grp(top); grp; grp = grp->parentgrp) {
        if (grp->parent) {
            return grp->parent;
        }
    }
    return nullptr;
}

// The walk of obj_find_type and obj_find_grouping: from the object upwards, stopping below
// a root object, asking each object's defining grouping and then its own definitions. From the
// top of a grouping's body it goes on where the grouping was written, so that what a
// container defines is seen in the bodies of the groupings defined beside it.
template <typename T, typename GroupingSearch, typename ObjectSearch>
T *scoped_search(obj_template_t *obj, GroupingSearch in_grouping, ObjectSearch in_object) {
    for (obj_template_t *cur = obj; cur;) {
        QMX_RET_IF_MISSING(!obj_kind_ok(cur), nullptr);
        // The grouping's definitions are preferred to those on the object itself, and a nearer
        // scope hides the ones further out.
        if (obj_grp(cur)) {
            if (T *hit = in_grouping(obj_grp(cur))) {
                return hit;
            }
        }
        if (T *hit = in_object(cur)) {
            return hit;
        }
        // The parent link wins; only an object without one jumps to its grouping's definition
        // site. The root test follows the step, so a root's own definitions are not consulted when
        // the walk arrives there.
        cur = cur->parent ? cur->parent : definition_site(cur);
        if (cur && is_root(cur)) {
            return nullptr;
        }
    }
    return nullptr;
}

boolean name_differs(const xmlChar *want, const xmlChar *have) {
    // No wanted name means no filter, while an object that lacks the name fails a filter that is
    // set.
    return want && (!have || xml_strcmp(want, have) != 0);
}

// The data filter of the registry walks: a named, enabled datastore object that is neither
// a command-line object nor abstract.
boolean is_top_data_object(obj_template_t *obj) {
    return obj_has_name(obj) && obj_is_enabled(obj) && !obj_is_cli(obj) && !obj_is_abstract(obj) &&
           obj_is_data_db(obj);
}

// Runs every top-level data object of the module (and of its submodules) through the
// ancestor test; FALSE as soon as one answers FALSE.
struct axis_args {
    // obj_find_all_ancestors fills this struct by position, so the order of the fields must match
    // the braces there. fncalled points at the caller's result, which the queue walk only ever
    // adds to.
    qmx_module_t *mod;
    obj_walker_fn_t fn;
    void *cookie1;
    void *cookie2;
    const xmlChar *modname;
    const xmlChar *name;
    boolean configonly;
    boolean textmode;
    boolean orself;
    boolean *fncalled;
};

boolean test_queue(const axis_args &args, dlq_hdr_t *que) {
    for (auto *obj = dlq_firstRec<obj_template_t>(que); obj; obj = dlq_nextRec(obj)) {
        if (!is_top_data_object(obj)) {
            continue;
        }
        // The node test resets its output on entry, so each object needs a flag of its own that is
        // then merged. Passing the shared one would let a later object that does not match erase
        // an earlier call.
        boolean called = false;
        boolean go_on =
            obj_axis_test_ancestor(args.mod, args.fn, args.cookie1, args.cookie2, obj, args.modname,
                                   args.name, args.configonly, args.textmode, args.orself, &called);
        *args.fncalled = *args.fncalled || called;
        if (!go_on) {
            return false;
        }
    }
    return true;
}

boolean test_module(const axis_args &args, qmx_module_t *mod) {
    if (!test_queue(args, &mod->datadefQ)) {
        return false;
    }
    for (auto *node = dlq_firstRec<yang_node_t>(&mod->allincQ); node; node = dlq_nextRec(node)) {
        if (node->submod && !test_queue(args, &node->submod->datadefQ)) {
            return false;
        }
    }
    return true;
}

// Below the root every top-level data object is an ancestor candidate: the given module's
// first, then the registry's, then the session's.
boolean test_all_top_objects(const axis_args &args) {
    if (args.mod && !test_module(args, args.mod)) {
        return false;
    }
    for (qmx_module_t *mod = qmx_get_first_module(); mod; mod = qmx_get_next_module(mod)) {
        // The given module was run first and is passed over here, so that the walker does not meet
        // its objects twice. It need not be in either list.
        if (mod != args.mod && !test_module(args, mod)) {
            return false;
        }
    }
    for (qmx_module_t *mod = qmx_get_first_session_module(); mod; mod = qmx_get_next_session_module(mod)) {
        if (mod != args.mod && !test_module(args, mod)) {
            return false;
        }
    }
    return true;
}

}  // namespace

// ===================================================================== parents and levels

obj_template_t *obj_get_parent(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, nullptr);
    return obj->parent;
}

const obj_template_t *obj_get_cparent(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, nullptr);
    return obj->parent;
}

obj_template_t *obj_get_real_parent(obj_template_t *obj) {
    return const_cast<obj_template_t *>(obj_get_real_cparent(obj));
}

const obj_template_t *obj_get_real_cparent(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, nullptr);
    const obj_template_t *cur = obj->parent;
    while (cur && obj_is_choice_or_case(cur)) {
        cur = cur->parent;
    }
    return cur;
}

obj_template_t *obj_get_first_case_ancestor(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, nullptr);
    obj_template_t *cur = obj->parent;
    // Only cases are stepped over, so a leaf inside a case yields the choice.
    while (cur && cur->kind == OBJ_KIND_CASE) {
        cur = cur->parent;
    }
    return cur;
}

uint32_t obj_get_level(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, 0);
    // An object at the top has level 1, whether its parent is the root or null. Choices and cases
    // count: the leaf in container/choice/case/leaf is at level 4.
    uint32_t level = 1;
    for (const obj_template_t *cur = obj->parent; cur && !is_root(cur); cur = cur->parent) {
        ++level;
    }
    return level;
}

uint32_t obj_get_real_level(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, 0);
    uint32_t level = 1;
    for (const obj_template_t *cur = obj->parent; cur && !is_root(cur); cur = cur->parent) {
        // Only ancestors are filtered, so the object itself adds 1 even when it is a choice or
        // case. The leaf in container/choice/case/leaf is at level 2 here.
        if (!obj_is_choice_or_case(cur)) {
            ++level;
        }
    }
    return level;
}

uint32_t obj_get_level_mp(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, 0);
    uint32_t level = 1;
    for (const obj_template_t *cur = obj->parent; cur; cur = cur->parent) {
        // The mount point is not counted, so its direct child has level 1. The flag without a root
        // callback does not end the count, and a root above the object is counted like other
        // ancestors.
        if ((cur->flags_three & OBJ_FL3_MOUNT_POINT) && obj_sm_rootcb(cur)) {
            break;
        }
        ++level;
    }
    return level;
}

// ===================================================================== scoped lookups

typ_template_t *obj_find_type(obj_template_t *obj, const xmlChar *typname) {
    QMX_RET_IF_MISSING(!obj || !typname, nullptr);
    auto in_grouping = [typname](grp_template_t *grp) -> typ_template_t * {
        // The innermost grouping is asked first, so its typedef hides one of the same name in an
        // enclosing grouping.
        for (; grp; grp = grp_get_enclosing(grp)) {
            if (typ_template_t *typ = qmx_find_type_que(&grp->typedefQ, typname)) {
                return typ;
            }
        }
        return nullptr;
    };
    auto in_object = [typname](obj_template_t *cur) -> typ_template_t * {
        dlq_hdr_t *que = obj_get_typedefQ(cur);
        return que ? qmx_find_type_que(que, typname) : nullptr;
    };
    return scoped_search<typ_template_t>(obj, in_grouping, in_object);
}

grp_template_t *obj_find_grouping(obj_template_t *obj, const xmlChar *grpname) {
    QMX_RET_IF_MISSING(!obj || !grpname, nullptr);
    auto in_grouping = [grpname](grp_template_t *own) -> grp_template_t * {
        // The defining grouping is searched but never matched by its own name.
        for (grp_template_t *grp = own; grp; grp = grp_get_enclosing(grp)) {
            if (grp != own && grp->name && xml_strcmp(grp->name, grpname) == 0) {
                return grp;
            }
            // Groupings nested inside the defining one are still candidates; only its own name was
            // left out above.
            if (grp_template_t *hit = qmx_find_grouping_indexed(&grp->groupingQ, grp->grpindex, grpname)) {
                return hit;
            }
        }
        return nullptr;
    };
    // Nor where it was written, once the walk reaches there from the top of its body.
    auto in_object = [grpname, own = obj_grp(obj)](obj_template_t *cur) -> grp_template_t * {
        dlq_hdr_t *que = obj_get_groupingQ(cur);
        grp_index_t *const *index = obj_get_grpindex(cur);
        grp_template_t *hit =
            que ? qmx_find_grouping_indexed(que, index ? *index : nullptr, grpname) : nullptr;
        // When the hit is the grouping the start object came from, null lets the walk go on to
        // outer scopes, where another grouping of that name may be visible.
        return hit != own ? hit : nullptr;
    };
    return scoped_search<grp_template_t>(obj, in_grouping, in_object);
}

obj_case_t *obj_find_case(obj_choice_t *choic, const xmlChar *modname, const xmlChar *casname) {
    QMX_RET_IF_MISSING(!choic || !casname, nullptr);
    if (!choic->caseQ) {
        return nullptr;
    }
    for (auto *casobj = dlq_firstRec<obj_template_t>(choic->caseQ); casobj; casobj = dlq_nextRec(casobj)) {
        if (casobj->kind != OBJ_KIND_CASE || !casobj->def.cas) {
            continue;
        }
        if (modname && xml_strcmp(obj_get_mod_name(casobj), modname) != 0) {
            continue;
        }
        // The name is read from the case record, which is also what is returned, while the module
        // test above needs the template.
        const xmlChar *name = casobj->def.cas->name;
        if (name && xml_strcmp(name, casname) == 0) {
            return casobj->def.cas;
        }
    }
    return nullptr;
}

// ===================================================================== ancestor axis

boolean obj_axis_test_node(obj_walker_fn_t walkerfn, void *cookie1, void *cookie2, obj_template_t *obj,
                           const xmlChar *modname, const xmlChar *name, boolean configonly, boolean textmode,
                           uint32_t options, boolean *fncalled) {
    QMX_RET_IF_MISSING(!walkerfn || !obj || !fncalled, false);
    *fncalled = false;
    // A nameless object is passed over, and true lets the walk go on.
    if (!obj_has_name(obj)) {
        return true;
    }
    boolean flag = false;
    // With configonly and no name, objects that are not config are skipped. With a name they can
    // still reach the walker, whose flag tells it so only when options bit 0 is set and
    // obj_get_force_enabled answers true.
    if (configonly && !name) {
        if (!obj_get_config_flag_deep(obj)) {
            return true;
        }
        if (!textmode) {
            if (name_differs(modname, obj_get_mod_name(obj))) {
                return true;
            }
            *fncalled = true;
            return walkerfn(obj, cookie1, cookie2, false);
        }
    } else if (!textmode) {
        if (name_differs(modname, obj_get_mod_name(obj)) || name_differs(name, obj_get_name(obj))) {
            return true;
        }
        if (name && configonly && (options & 1) && obj_get_force_enabled()) {
            flag = !obj_get_config_flag_deep(obj);
        }
        *fncalled = true;
        return walkerfn(obj, cookie1, cookie2, flag);
    }
    // Text mode arrives here: only leaves and leaf-lists reach the walker, and the module and name
    // filters are not applied to them.
    if (obj->kind == OBJ_KIND_LEAF || obj->kind == OBJ_KIND_LEAF_LIST) {
        *fncalled = true;
        return walkerfn(obj, cookie1, cookie2, false);
    }
    return true;
}

boolean obj_axis_test_ancestor(qmx_module_t *mod, obj_walker_fn_t walkerfn, void *cookie1, void *cookie2,
                               obj_template_t *obj, const xmlChar *modname, const xmlChar *name,
                               boolean configonly, boolean textmode, boolean orself, boolean *fncalled) {
    QMX_RET_IF_MISSING(!obj || !fncalled, false);
    if (obj_is_choice_or_case(obj)) {
        return obj_find_all_ancestors(mod, walkerfn, cookie1, cookie2, obj, modname, name, configonly,
                                      textmode, false, orself, fncalled);
    }
    return obj_axis_test_node(walkerfn, cookie1, cookie2, obj, modname, name, configonly, textmode, 0,
                              fncalled);
}

boolean obj_find_all_ancestors(qmx_module_t *mod, obj_walker_fn_t walkerfn, void *cookie1, void *cookie2,
                               obj_template_t *startnode, const xmlChar *modname, const xmlChar *name,
                               boolean configonly, boolean textmode, boolean useroot, boolean orself,
                               boolean *fncalled) {
    QMX_RET_IF_MISSING(!startnode || !fncalled || !walkerfn, false);
    *fncalled = false;
    // A submodule is replaced by its main module, because the module loops compare against that
    // one and test_module reaches the submodules from there.
    if (mod && !mod->ismod) {
        mod = qmx_get_parent_mod(mod);
    }
    obj_template_t *first = orself ? startnode : startnode->parent;
    if (!first) {
        return true;
    }
    // useroot matters only when the walk would begin at the root. A climb that starts lower does
    // not stop before the root and tests it as the last node.
    if (!is_root(first) || useroot) {
        for (obj_template_t *cur = first; cur; cur = cur->parent) {
            if (obj_is_choice_or_case(cur)) {
                continue;
            }
            boolean called = false;
            boolean go_on = obj_axis_test_node(walkerfn, cookie1, cookie2, cur, modname, name, configonly,
                                               textmode, 0, &called);
            *fncalled = *fncalled || called;
            if (!go_on) {
                return false;
            }
        }
        return true;
    }
    // mod may be null here, in which case no module is run ahead of the others.
    const axis_args args{mod,  walkerfn,   cookie1,  cookie2, modname,
                         name, configonly, textmode, orself,  fncalled};
    return test_all_top_objects(args);
}
