#pragma once
// Builds groupings, uses, refines and augments in memory and expands them the way the
// compiler does (clones put in place of the uses, or appended to the augment's target), for
// the tests of cloning, walks, flags and identifiers. Everything hangs on an obj_build
// Schema and is freed with it: clones with the module's tree, grouping objects after them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "grp.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_child.h"
#include "obj_clone.h"
#include "obj_queue.h"
#include "obj_test_builders.h"
#include "obj_walk.h"
#include "qmx.h"
#include "support/test_util.h"
#include "typ.h"
#include "xpath.h"

namespace obj_expand {

using obj_build::dup;
using obj_build::Schema;
using obj_build::str;

// An object of the grouping's own data definitions (a leaf gets a string type).
inline obj_template_t *in_grouping(grp_template_t *grp, obj_kind_t kind, const char *name) {
    obj_template_t *obj = obj_new_template(kind);
    EXPECT_NE(obj, nullptr);
    if (name && obj_has_name(obj)) {
        EXPECT_EQ(obj_set_name(obj, tesk_test::X(name)), NO_ERR);
    }
    if (kind == OBJ_KIND_LEAF) {
        typ_init_simple(obj->def.leaf->typdef, QMX_BT_STRING);
    } else if (kind == OBJ_KIND_LEAF_LIST) {
        typ_init_simple(obj->def.leaflist->typdef, QMX_BT_STRING);
    }
    obj->tkerr.mod = grp->tkerr.mod;
    EXPECT_EQ(obj_set_grp(obj, grp), NO_ERR);
    dlq_enque(&obj->qhdr, &grp->datadefQ);
    return obj;
}

// A child of an object, carrying the parent's defining grouping and position module.
inline obj_template_t *below(obj_template_t *parent, obj_kind_t kind, const char *name) {
    obj_template_t *obj = obj_new_template(kind);
    EXPECT_NE(obj, nullptr);
    if (name && obj_has_name(obj)) {
        EXPECT_EQ(obj_set_name(obj, tesk_test::X(name)), NO_ERR);
    }
    if (kind == OBJ_KIND_LEAF) {
        typ_init_simple(obj->def.leaf->typdef, QMX_BT_STRING);
    } else if (kind == OBJ_KIND_LEAF_LIST) {
        typ_init_simple(obj->def.leaflist->typdef, QMX_BT_STRING);
    }
    obj->tkerr.mod = parent->tkerr.mod;
    EXPECT_EQ(obj_set_grp(obj, obj_grp(parent)), NO_ERR);
    obj_add_child(obj, parent);
    return obj;
}

// A uses of grp below parent (its refines go into its child queue).
inline obj_template_t *uses(obj_template_t *parent, grp_template_t *grp) {
    obj_template_t *u = below(parent, OBJ_KIND_USES, nullptr);
    u->def.uses->name = dup(str(grp->name).c_str());
    u->def.uses->grp = grp;
    return u;
}

// A refine of the uses aimed at target (already resolved, as the parser leaves it).
inline obj_template_t *refine(obj_template_t *usesobj, obj_template_t *target) {
    obj_template_t *r = obj_new_template(OBJ_KIND_REFINE);
    EXPECT_NE(r, nullptr);
    r->def.refine->target = dup(str(obj_get_name(target)).c_str());
    r->def.refine->targobj = target;
    r->tkerr.mod = usesobj->tkerr.mod;
    r->parent = usesobj;
    dlq_enque(&r->qhdr, usesobj->def.uses->datadefQ);
    return r;
}

inline void refine_default(obj_template_t *refobj, const char *value) {
    obj_defval_tk_t *dv = static_cast<obj_defval_tk_t *>(qmx_mem_zalloc(sizeof(obj_defval_tk_t)));
    dv->defval = dup(value);
    dlq_enque(&dv->qhdr, &refobj->def.refine->defvalQ);
}

inline void must(dlq_hdr_t *mustQ, const char *expr) {
    xpath_pcb_t *pcb = xpath_new_pcb(tesk_test::X(expr), nullptr);
    ASSERT_NE(pcb, nullptr);
    dlq_enque(&pcb->hdr, mustQ);
}

inline std::vector<std::string> must_texts(obj_template_t *obj) {
    std::vector<std::string> out;
    dlq_hdr_t *que = obj_make_mustQ(obj);
    for (dlq_hdr_t *node = que ? dlq_headNode(que) : nullptr; node; node = dlq_nextNode(node)) {
        out.push_back(str(reinterpret_cast<xpath_pcb_t *>(node)->expr));
    }
    return out;
}

// Puts a copy of every named grouping object in place of the uses, as the compiler does.
inline void expand_uses(qmx_module_t *mod, obj_template_t *usesobj) {
    grp_template_t *grp = usesobj->def.uses->grp;
    for (auto *src = dlq_firstRec<obj_template_t>(&grp->datadefQ); src; src = dlq_nextRec(src)) {
        if (!obj_has_name(src)) {
            continue;
        }
        obj_template_t *copy = obj_clone_template(mod, src, usesobj->def.uses->datadefQ);
        ASSERT_NE(copy, nullptr) << str(obj_get_name(src));
        copy->parent = usesobj->parent;
        EXPECT_EQ(obj_set_usesobj(copy, usesobj), NO_ERR);
        dlq_insertAhead(&copy->qhdr, &usesobj->qhdr);
    }
}

// An augment statement of mod (kept in its data definitions) aimed at target.
inline obj_template_t *augment(qmx_module_t *mod, obj_template_t *target, const char *path) {
    obj_template_t *aug = obj_new_template(OBJ_KIND_AUGMENT);
    EXPECT_NE(aug, nullptr);
    aug->def.augment->target = dup(path);
    aug->def.augment->targobj = target;
    aug->tkerr.mod = mod;
    dlq_enque(&aug->qhdr, &mod->datadefQ);
    return aug;
}

// Appends a copy of every child of the augment to its target (wrapped in a case for a choice).
inline std::vector<obj_template_t *> expand_augment(qmx_module_t *mod, obj_template_t *aug) {
    std::vector<obj_template_t *> copies;
    obj_template_t *target = aug->def.augment->targobj;
    for (auto *src = dlq_firstRec<obj_template_t>(&aug->def.augment->datadefQ); src; src = dlq_nextRec(src)) {
        obj_template_t *copy = target->kind == OBJ_KIND_CHOICE ? obj_clone_template_case(mod, src, nullptr)
                                                               : obj_clone_template(mod, src, nullptr);
        EXPECT_NE(copy, nullptr) << str(obj_get_name(src));
        if (!copy) {
            continue;
        }
        EXPECT_EQ(obj_set_augobj(copy, aug), NO_ERR);
        copy->flags |= OBJ_FL_AUGCLONE;
        obj_add_child(copy, target);
        copies.push_back(copy);
    }
    return copies;
}

// The data nodes below obj in document order: each node, then its own data nodes.
inline void data_tree(obj_template_t *obj, std::vector<std::string> *out) {
    for (obj_template_t *cur = obj_first_child_deep(obj); cur; cur = obj_next_child_deep(cur)) {
        out->push_back(str(obj_get_name(cur)));
        data_tree(cur, out);
    }
}

inline std::vector<std::string> names_in(const dlq_hdr_t *que) {
    std::vector<std::string> out;
    for (auto *obj = que ? dlq_firstRec<obj_template_t>(que) : nullptr; obj; obj = dlq_nextRec(obj)) {
        out.push_back(str(obj_get_name(obj)));
    }
    return out;
}

}  // namespace obj_expand
