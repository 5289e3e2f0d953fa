/*
 * Turns containers and lists that carry the mount-point extension into schema mount points, and
 * answers where an object lies relative to one. Setup filters out unsuitable objects, checks the
 * label, creates the root control block, then marks the object and its ancestors. The later tests
 * rely on those marks and on the control block in the side record. Objects that do not qualify are
 * left as they were and count as success.
 */
#include "obj_mount.h"

#include "log.h"
#include "obj_access.h"
#include "obj_config.h"
#include "obj_flags.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_struct.h"
#include "obj_util.h"
#include "qmx_appinfo.h"
#include "qmx_settings.h"
#include "sm.h"

namespace {

boolean is_root(const obj_template_t *obj) {
    return obj->flags & OBJ_FL_ROOT;
}

// The conditions under which an object is not a mount point candidate at all.
boolean mountpoint_candidate(obj_template_t *obj) {
    // While a schema mount context is active no object qualifies, so this setup makes no mount
    // points inside one.
    if (!qmx_get_sm_enabled() || qmx_sm_cxt_active()) {
        return false;
    }
    if (obj->kind != OBJ_KIND_CONTAINER && obj->kind != OBJ_KIND_LIST) {
        return false;
    }
    if (!obj_is_data_db(obj) || !obj_get_config_flag_deep(obj) || obj_in_obsolete(obj)) {
        return false;
    }
    // With threads enabled, an object already below a mount point is refused, so mount points do
    // not nest.
    return !(qmx_threads_enabled() && obj_is_mounted(obj));
}

boolean label_in_use(obj_template_t *obj, const xmlChar *label) {
    // Labels are unique per module, not globally: label root in module a does not clash with label
    // root in module b.
    const xmlChar *modname = obj_get_mod_name(obj);
    if (!sm_find_rootcb(label, modname)) {
        return false;
    }
    log_warn("\nWarning: Ignoring mount point object '%s'; label '%s:%s' already used",
             to_char(obj_get_name(obj)), to_char(modname), to_char(label));
    return true;
}

}  // namespace

status_t obj_setup_mountpoint(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, ERR_MISSING_PARAMETER);
    if (!mountpoint_candidate(obj)) {
        return NO_ERR;
    }
    const qmx_appinfo_t *usage =
        qmx_find_const_appinfo(obj_appinfoQ(obj), to_xml("yangmnt"), to_xml("mount-point"));
    if (!usage) {
        return NO_ERR;
    }
    const xmlChar *label = qmx_get_appinfo_value(usage);
    // A missing label costs only a warning; the object stays an ordinary node and the caller sees
    // success.
    if (!label) {
        log_warn("\nWarning: Expecting argument value formount-point extension in object '%s'",
                 to_char(obj_get_name(obj)));
        return NO_ERR;
    }
    if (label_in_use(obj, label) || (obj->flags_three & OBJ_FL3_MOUNT_POINT)) {
        return NO_ERR;
    }
    // The block joins the pending list as it is made: the template's side record comes first,
    // so that a shortage leaves no block without its mount point.
    sm_rootcb_t *rootcb = obj_make_extra(obj) ? new_rootcb(obj, label) : nullptr;
    if (!rootcb) {
        log_error("\nError: failed to save Mount Point label '%s' for object '%s'", to_char(label),
                  to_char(obj_get_name(obj)));
        return ERR_OPERATION_FAILED;
    }
    rootcb->found = false;
    rootcb->active = false;
    const status_t res = obj_set_sm_rootcb(obj, rootcb);  // cannot fail: the side record is there
    if (res != NO_ERR) {
        return res;
    }
    // The mark is set only after the block is stored, so a failure above leaves neither this
    // object nor its ancestors marked.
    obj->flags_three |= OBJ_FL3_MOUNT_POINT;
    // Each ancestor short of the root learns that a mount point lies beneath it, so a walk from
    // the top can tell without searching the subtree.
    for (obj_template_t *anc = obj->parent; anc && !is_root(anc); anc = anc->parent) {
        anc->flags_three |= OBJ_FL3_MOUNT_BELOW;
    }
    return NO_ERR;
}

boolean obj_is_mountpoint(const obj_template_t *obj) {
    return obj && (obj->flags_three & OBJ_FL3_MOUNT_POINT) && obj_sm_rootcb(obj);
}

sm_rootcb_t *obj_find_mp_rootcb(obj_template_t *obj) {
    // Starts at the object itself, so a mount point finds its own block before that of an
    // ancestor.
    for (obj_template_t *cur = obj; cur; cur = cur->parent) {
        if (sm_rootcb_t *rootcb = obj_sm_rootcb(cur)) {
            return rootcb;
        }
    }
    return nullptr;
}

boolean obj_is_mounted(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    // The mount point and its list keys belong to the outer schema, so they are ruled out before
    // the climb.
    if ((obj->flags_three & OBJ_FL3_MOUNT_POINT) || obj_is_mp_key(obj)) {
        return false;
    }
    for (obj_template_t *cur = obj_get_data_parent(obj); cur && !is_root(cur);
         cur = obj_get_data_parent(cur)) {
        if (cur->flags_three & OBJ_FL3_MOUNT_POINT) {
            return true;
        }
    }
    return false;
}

boolean obj_is_mp_parent(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    if (!obj_is_mounted(obj)) {
        return false;
    }
    obj_template_t *parent = obj_get_data_parent(obj);
    // Only the direct data parent counts. With mount point m, child b and grandchild c, both b and
    // c are mounted, but only b passes here.
    return parent && (parent->flags_three & OBJ_FL3_MOUNT_POINT);
}
