/*
 * Decides whether an object template is enabled and remembers the if-feature part of the answer in
 * two flag bits, one telling that it was tested and one holding the result. obj_is_enabled asks
 * the switches and the module first and runs the if-feature tests only when no cached answer
 * exists. After a feature changes, obj_clr_enable_chk must run before the new state shows in
 * objects already tested.
 */
#include "obj_enabled.h"

#include "iff_eval.h"
#include "obj_meta.h"
#include "obj_module.h"
#include "obj_queue.h"
#include "obj_util.h"
#include "qmx_feature.h"
#include "qmx_settings.h"

namespace {

boolean force_enabled = false;

boolean enable_check_on(void) {
    return qmx_threads_enabled() ? qmx_get_enable_check_threaded() : qmx_get_enable_check();
}

// Every own if-feature, then every inherited one, must hold.
boolean iffeatures_hold(obj_template_t *subject, obj_template_t *holder) {
    for (auto *iff = dlq_firstRec<qmx_iffeature_t>(obj_iffeatureQ(holder)); iff; iff = dlq_nextRec(iff)) {
        if (!obj_test_iffeature(subject, iff)) {
            return false;
        }
    }
    for (auto *ptr = obj_first_iffeature_ptr(holder); ptr; ptr = dlq_nextRec(ptr)) {
        if (ptr->iffeature && !obj_test_iffeature(subject, ptr->iffeature)) {
            return false;
        }
    }
    return true;
}

// The object's own tests, then those of the choices and cases right above it.
boolean all_iffeatures_hold(obj_template_t *obj) {
    if (!iffeatures_hold(obj, obj)) {
        return false;
    }
    for (obj_template_t *cur = obj->parent; cur; cur = cur->parent) {
        // A container or list ends the climb, so its if-features do not count against the objects
        // inside it here.
        if (cur->kind != OBJ_KIND_CHOICE && cur->kind != OBJ_KIND_CASE) {
            break;
        }
        if (!iffeatures_hold(obj, cur)) {
            return false;
        }
    }
    return true;
}

}  // namespace

boolean obj_is_enabled(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    if (force_enabled) {
        return true;
    }
    if (obj->flags & OBJ_FL_DELETED) {
        return false;
    }
    qmx_module_t *mod = (obj->mod || obj->tkerr.mod) ? obj_get_mod(obj) : nullptr;
    // These early answers are not cached, so an object asked about before its module is added is
    // still tested once that has happened.
    if (!mod || !mod->added || !enable_check_on()) {
        return true;
    }
    if (qmx_get_unsupported_disables() && !mod->supported) {
        return false;
    }
    if (obj->flags_two & OBJ_FL2_ENABLE_CHECKED) {
        return obj->flags_two & OBJ_FL2_ENABLED;
    }
    const boolean enabled = all_iffeatures_hold(obj);
    obj->flags_two |= OBJ_FL2_ENABLE_CHECKED;
    if (enabled) {
        obj->flags_two |= OBJ_FL2_ENABLED;
    } else {
        obj->flags_two &= ~OBJ_FL2_ENABLED;
    }
    return enabled;
}

boolean obj_test_iffeature(obj_template_t *obj, qmx_iffeature_t *iffeature) {
    QMX_RET_IF_MISSING(!obj || !iffeature, false);
    // The statement's own module comes first, since an if-feature inherited through a uses or
    // augment may come from another module than the object, with another YANG version.
    qmx_module_t *mod = iffeature->tkerr.mod;
    if (!mod) {
        mod = (obj->mod || obj->tkerr.mod) ? obj_get_mod(obj) : nullptr;
    }
    if (!mod) {
        return false;
    }
    if (qmx_get_yang_version(mod) == 1) {
        return iffeature->feature && qmx_feature_enabled(iffeature->feature);
    }
    return yang_feature_eval_iffeature(mod, iffeature);
}

void obj_clr_enable_chk(obj_template_t *obj) {
    QMX_VOID_IF_MISSING(!obj);
    obj->flags_two &= ~OBJ_FL2_ENABLE_CHECKED;
    // Goes down the whole subtree, because children cache their own answers, and those may rest on
    // a choice or case above them.
    if (dlq_hdr_t *childQ = obj_get_datadefQ(obj)) {
        for (auto *child = dlq_firstRec<obj_template_t>(childQ); child; child = dlq_nextRec(child)) {
            obj_clr_enable_chk(child);
        }
    }
}

void obj_force_disabled(obj_template_t *obj) {
    QMX_VOID_IF_MISSING(!obj);
    obj->flags_two |= OBJ_FL2_ENABLE_CHECKED;
    obj->flags_two &= ~OBJ_FL2_ENABLED;
}

void obj_set_force_enabled(void) {
    force_enabled = true;
}

void obj_clear_force_enabled(void) {
    force_enabled = false;
}

boolean obj_get_force_enabled(void) {
    return force_enabled;
}
