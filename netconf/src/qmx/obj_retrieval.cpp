/*
 * Answers read and edit questions about a schema object from the flag bits on it and its
 * ancestors, with library-wide switches as the last resort. The asynchronous get2 queries all rest
 * on one upward walk, outermost_aio_top, so they agree on which subtree an object belongs to.
 * obj_has_get2cb uses the same walk when it decides whether a fallback callback applies. The
 * setters only turn marks on; nothing here turns them off again.
 */
#include "obj_retrieval.h"

#include "getcb_switch.h"
#include "obj_access.h"
#include "obj_flags.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_util.h"
#include "qmx_settings.h"
#include "xml_util.h"

namespace {

boolean is_root(const obj_template_t *obj) {
    return obj->flags & OBJ_FL_ROOT;
}

// The highest object at or above obj (below the root) that tops an asynchronous get2
// subtree: the object is inside a subtree exactly when there is one, and that one is the
// top of the outermost subtree holding it.
obj_template_t *outermost_aio_top(obj_template_t *obj) {
    // Each flagged ancestor overwrites the one before, so nested subtrees yield the outermost:
    // with a and b both flagged in a/b/c, asking about c gives a.
    obj_template_t *top = nullptr;
    for (obj_template_t *cur = obj; cur && !is_root(cur); cur = obj_get_data_parent(cur)) {
        if (cur->flags_three & OBJ_FL3_AIO_GET2) {
            top = cur;
        }
    }
    return top;
}

boolean has_own_get2cb(const obj_template_t *obj) {
    return obj_extra(obj) && obj_extra(obj)->get2cb;
}

// Objects that a lock-free read must never serve.
constexpr struct {
    const char *modname;
    const char *name;
} locked_objects[] = {
    {"ietf-netconf-monitoring", "netconf-state"},
    {"ietf-yang-library", "modules-state"},
};

// The object whose flags decide edit2 mode: the nearest container or list; a terminal
// directly below a data node asks that parent.
obj_template_t *edit2_holder(obj_template_t *obj) {
    // A leaf inside a case does not stop here; the loop below climbs over the case and choice to
    // the container or list around them.
    if (obj_is_terminal(obj) && obj->parent && !obj_is_choice_or_case(obj->parent)) {
        return obj->parent;
    }
    obj_template_t *cur = obj;
    while (cur && cur->kind != OBJ_KIND_CONTAINER && cur->kind != OBJ_KIND_LIST) {
        cur = cur->parent;
    }
    return cur;
}

}  // namespace

boolean obj_use_get_when_check(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    // Two bits hold three states: the first tells whether the object decides for itself, so an
    // explicit false is told apart from no setting at all, which takes the library default.
    if (obj->flags_two & OBJ_FL2_HRX_TEST_GET_WHEN_SET) {
        return obj->flags_two & OBJ_FL2_HRX_TEST_GET_WHEN;
    }
    return qmx_get_get_when_default();
}

boolean obj_is_in_aio_get2(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    return outermost_aio_top(obj) != nullptr;
}

boolean obj_is_top_aio_get2(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    return outermost_aio_top(obj) == obj;
}

obj_template_t *obj_get_top_aio_get2(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, nullptr);
    return outermost_aio_top(obj);
}

boolean obj_has_aio_list(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    obj_template_t *top = outermost_aio_top(obj);
    for (obj_template_t *cur = top ? obj : nullptr; cur; cur = obj_get_data_parent(cur)) {
        // The list test comes before the test for the top, so a top that is itself a list counts.
        if (cur->kind == OBJ_KIND_LIST) {
            return true;
        }
        if (cur == top) {
            break;
        }
    }
    return false;
}

boolean obj_has_get2cb(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    if (has_own_get2cb(obj)) {
        return true;
    }
    const boolean terminal = obj_is_terminal(obj);
    obj_template_t *parent = obj->parent;
    if (terminal && parent && !is_root(parent) && obj_is_choice_or_case(parent)) {
        // A choice decides for the leaves of its cases.
        obj_template_t *holder = parent->kind == OBJ_KIND_CASE ? parent->parent : parent;
        return holder ? obj_has_get2cb(holder) : false;
    }
    if (!getcb_fallback1_enabled() && !getcb_fallback2_enabled()) {
        return false;
    }
    // Inside an asynchronous subtree a fallback is granted to the top alone.
    obj_template_t *top = outermost_aio_top(obj);
    if (top && top != obj) {
        return false;
    }
    if (!terminal || (obj->flags & OBJ_FL_TOP)) {
        return true;
    }
    // With a fallback on, a leaf directly below an ordinary container gets false, because the
    // container already answers true and is the one reported as served.
    return !parent || !obj_has_get2cb(parent);
}

boolean obj_ok_for_nolock(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    if ((obj->flags_three & OBJ_FL3_NO_NOLOCK_GET) || !obj_has_name(obj) || (!obj->mod && !obj->tkerr.mod)) {
        return false;
    }
    const xmlChar *name = obj_get_name(obj);
    const xmlChar *modname = obj_get_mod_name(obj);
    if (!name || !modname) {
        return false;
    }
    // Only the object itself is compared, so a descendant of a listed object is not refused by
    // this loop.
    for (const auto &locked : locked_objects) {
        if (xml_strcmp(modname, to_xml(locked.modname)) == 0 && xml_strcmp(name, to_xml(locked.name)) == 0) {
            return false;
        }
    }
    return true;
}

void obj_ban_nolock_get(obj_template_t *obj) {
    QMX_VOID_IF_MISSING(!obj);
    obj->flags_three |= OBJ_FL3_NO_NOLOCK_GET;
}

boolean obj_get_xpath_oper_ok(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    return obj->xpath_oper_ok;
}

void obj_set_xpath_oper_ok(obj_template_t *obj) {
    QMX_VOID_IF_MISSING(!obj);
    obj->xpath_oper_ok = true;
}

void obj_set_oper_data_flags(obj_template_t *obj) {
    QMX_VOID_IF_MISSING(!obj);
    obj->flags_three |= OBJ_FL3_OPER_DATA;
}

boolean obj_is_in_oper_data(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    for (obj_template_t *cur = obj; cur; cur = obj_get_data_parent(cur)) {
        if (cur->flags_three & OBJ_FL3_OPER_DATA) {
            return true;
        }
    }
    return false;
}

boolean obj_in_edit2_mode(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    obj_template_t *holder = edit2_holder(obj);
    if (!holder || is_root(holder)) {
        return false;
    }
    // The opt-out is tested first and beats the object's own edit2 marks as well as both library
    // switches.
    if (holder->flags_three & OBJ_FL3_NO_EDIT2) {
        return false;
    }
    if ((holder->flags_two & OBJ_FL2_EDIT2) || (holder->flags_three & OBJ_FL3_EDIT2) ||
        getcb_edit2_switch1()) {
        return true;
    }
    return getcb_edit2_switch2();
}
