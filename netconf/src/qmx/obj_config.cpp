/*
 * Works out whether an object template counts as configuration by walking from the object towards
 * the top until something decides. fixed_kind_step answers for the kinds that ignore their own
 * flags or names the next object to ask, and both obj_get_config_flag_deep and config_check_walk
 * loop over it; the second also tracks groupings for the parser's checks. obj_get_max_access does
 * its own walk over obj_get_config_flag2, which looks at a single object, or for a case at its
 * parent's flag. The instance qualifier is derived separately, from the element counts or the
 * object's kind.
 */
#include "obj_config.h"

#include "obj_util.h"

namespace {

boolean is_root(const obj_template_t *obj) {
    return obj->flags & OBJ_FL_ROOT;
}

// One step of the effective-config walk: either a decided answer, or the next object to ask.
struct config_step {
    boolean decided;
    boolean value;
    const obj_template_t *next;
};

// Kinds whose answer does not depend on their flags: cases pass the question on, the
// statements that are not data answer for themselves. Others are handled by the caller.
boolean fixed_kind_step(const obj_template_t *obj, config_step *step) {
    switch (obj->kind) {
        case OBJ_KIND_CASE:
            *step = {obj->parent == nullptr, false, obj->parent};
            return true;
        case OBJ_KIND_USES:
        case OBJ_KIND_REFINE:
        case OBJ_KIND_NOTIF:
            *step = {true, false, nullptr};
            return true;
        case OBJ_KIND_AUGMENT: {
            // An augment has its place in the tree through its target, so the walk jumps there
            // instead of to the parent; with no target the answer is decided as false.
            const obj_template_t *target = obj->def.augment ? obj->def.augment->targobj : nullptr;
            *step = {target == nullptr, false, target};
            return true;
        }
        case OBJ_KIND_RPC:
        case OBJ_KIND_ACTION:
            *step = {true, true, nullptr};
            return true;
        case OBJ_KIND_RPCIO:
            *step = {true, obj->def.rpcio && obj->def.rpcio->is_input, nullptr};
            return true;
        default:
            return false;
    }
}

// A bound counts only when its set mark is on. A minimum of 1 with a maximum of 1 gives ONE, a
// minimum of 2 without a maximum gives 1MORE, and a minimum of 0 with a maximum of 5 gives ZMORE,
// since a maximum other than 1 makes no difference here.
qmx_iqual_t list_iqual(boolean minset, uint32_t minelems, boolean maxset, uint32_t maxelems) {
    const boolean max_one = maxset && maxelems == 1;
    if (minset && minelems != 0) {
        return max_one ? QMX_IQUAL_ONE : QMX_IQUAL_1MORE;
    }
    return max_one ? QMX_IQUAL_OPT : QMX_IQUAL_ZMORE;
}

}  // namespace

boolean obj_get_config_flag2(const obj_template_t *obj, boolean *definite) {
    if (definite) {
        *definite = false;
    }
    QMX_RET_IF_MISSING(!obj || !definite || !obj_kind_ok(obj), false);
    switch (obj->kind) {
        // The kinds in this switch leave *definite false, so a caller that needs a decided answer,
        // as obj_get_max_access does, moves on to the parent.
        case OBJ_KIND_CASE:
            return obj->parent && (obj->parent->flags & OBJ_FL_CONFIG);
        case OBJ_KIND_USES:
        case OBJ_KIND_REFINE:
        case OBJ_KIND_AUGMENT:
        case OBJ_KIND_NOTIF:
            return false;
        case OBJ_KIND_RPC:
        case OBJ_KIND_ACTION:
            return true;
        case OBJ_KIND_RPCIO:
            return obj->def.rpcio && obj->def.rpcio->is_input;
        default:
            break;
    }
    if (is_root(obj)) {
        *definite = true;
        return true;
    }
    // Directly under the root or without a parent there is nothing left to inherit from, so the
    // object's flag is final even without a config statement, unless the object belongs to a
    // grouping.
    const boolean at_top = !obj->parent || is_root(obj->parent);
    *definite = (obj->flags & OBJ_FL_CONFSET) || (at_top && !obj_grp(obj));
    return obj->flags & OBJ_FL_CONFIG;
}

boolean obj_get_config_flag_deep(const obj_template_t *obj) {
    for (const obj_template_t *cur = obj; cur;) {
        QMX_RET_IF_MISSING(!obj_kind_ok(cur), false);
        config_step step{};
        if (fixed_kind_step(cur, &step)) {
            if (step.decided) {
                return step.value;
            }
            cur = step.next;
            continue;
        }
        if (is_root(cur)) {
            return true;
        }
        // The nearest explicit setting wins: a leaf without one below a container set to false
        // gives false, whatever is set above that container.
        if (cur->flags & OBJ_FL_CONFSET) {
            return cur->flags & OBJ_FL_CONFIG;
        }
        if (!cur->parent) {
            return true;
        }
        cur = cur->parent;
    }
    return false;
}

boolean obj_get_config_flag(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    return obj_get_config_flag_deep(obj);
}

namespace {

// The effective config for the parser's checks; *from_use tells that nothing on the way up to
// a grouping's top decided it, so that it is decided where the grouping is used.
boolean config_check_walk(const obj_template_t *obj, boolean *ingrp, boolean *from_use) {
    *from_use = false;
    for (const obj_template_t *cur = obj; cur;) {
        QMX_RET_IF_MISSING(!obj_kind_ok(cur), false);
        // Checked before the kind is looked at, so that a case or another kind handled by the step
        // also marks the grouping. The mark is only turned on here, so a caller's starting value
        // of true stays.
        if (!*ingrp && obj_grp(cur)) {
            *ingrp = true;
        }
        config_step step{};
        if (fixed_kind_step(cur, &step)) {
            if (step.decided) {
                return step.value;
            }
            cur = step.next;
            continue;
        }
        if (cur->flags & OBJ_FL_CONFSET) {
            return cur->flags & OBJ_FL_CONFIG;
        }
        if (!cur->parent) {
            // A definition inside a grouping is not config until it is used somewhere.
            *from_use = *ingrp;
            return !*ingrp;
        }
        cur = cur->parent;
    }
    return false;
}

}  // namespace

boolean obj_get_config_flag_check(const obj_template_t *obj, boolean *ingrp) {
    QMX_RET_IF_MISSING(!obj || !ingrp, false);
    boolean from_use = false;
    return config_check_walk(obj, ingrp, &from_use);
}

boolean obj_config_set_by_use(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    boolean ingrp = false;
    boolean from_use = false;
    config_check_walk(obj, &ingrp, &from_use);
    return from_use;
}

qmx_access_t obj_get_max_access(const obj_template_t *obj) {
    QMX_RET_QUIET_IF_MISSING(!obj, QMX_ACCESS_NONE);
    if (obj->flags_three & OBJ_FL3_OPER_DATA) {
        return QMX_ACCESS_RC;
    }
    for (const obj_template_t *cur = obj; cur && !is_root(cur); cur = cur->parent) {
        boolean definite = false;
        boolean config = obj_get_config_flag2(cur, &definite);
        if (definite) {
            return config ? QMX_ACCESS_RC : QMX_ACCESS_RO;
        }
    }
    return QMX_ACCESS_RC;
}

qmx_iqual_t obj_get_iqualval_ex(const obj_template_t *obj, boolean required) {
    QMX_RET_IF_MISSING(!obj || !obj_kind_ok(obj), QMX_IQUAL_NONE);
    switch (obj->kind) {
        case OBJ_KIND_LEAF_LIST: {
            const obj_leaflist_t *ll = obj->def.leaflist;
            return list_iqual(ll->minset, ll->minelems, ll->maxset, ll->maxelems);
        }
        case OBJ_KIND_LIST: {
            const obj_list_t *list = obj->def.list;
            return list_iqual(list->minset, list->minelems, list->maxset, list->maxelems);
        }
        case OBJ_KIND_RPC:
        case OBJ_KIND_NOTIF:
        case OBJ_KIND_ACTION:
            return QMX_IQUAL_ONE;
        case OBJ_KIND_REFINE:
            return QMX_IQUAL_ZMORE;
        case OBJ_KIND_USES:
        // These kinds have no qualifier here, so a call with one is reported as an internal error.
        case OBJ_KIND_AUGMENT:
            QMX_INTERNAL_ERROR();
            return QMX_IQUAL_NONE;
        default:
            return required ? QMX_IQUAL_ONE : QMX_IQUAL_OPT;
    }
}
