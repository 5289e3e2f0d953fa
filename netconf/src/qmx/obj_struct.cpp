/*
 * Answers questions about one object template from its kind, flags, definition record and parent
 * chain, and sets a few of its flags. A member of obj->def is read only after the kind has been
 * checked, so asking about an object of another kind gives null, 0 or a fixed truth value instead
 * of a misread record. The position tests climb obj->parent, and most of them stop below the
 * object flagged as root. Module tests go through two local helpers that tolerate an object
 * without a module. The last functions look up extension usages and pick the type definition whose
 * callbacks apply to an object's values.
 */
#include "obj_struct.h"

#include "log.h"
#include "obj_access.h"
#include "obj_config.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_scope.h"
#include "obj_util.h"
#include "qmx_appinfo.h"
#include "typ_enum.h"
#include "xml_util.h"

namespace {

boolean is_root(const obj_template_t *obj) {
    return obj->flags & OBJ_FL_ROOT;
}

// The module an object belongs to without the missing-module report.
qmx_module_t *quiet_mod(const obj_template_t *obj) {
    // obj_get_mod takes a non-const object, hence the cast. With both module fields null the
    // answer is null, which obj_get_langver turns into 0 and obj_is_external_augment compares like
    // any other module.
    auto *mutable_obj = const_cast<obj_template_t *>(obj);
    return (obj->mod || obj->tkerr.mod) ? obj_get_mod(mutable_obj) : nullptr;
}

// The main-module name of the object's module, or NULL when it has none.
const xmlChar *quiet_mod_name(const obj_template_t *obj) {
    return (obj->mod || obj->tkerr.mod) ? obj_get_mod_name(obj) : nullptr;
}

// fmt must hold three %s, filled in this order: the switch word, the module name, the object name.
// The level is tested first so that the names are not looked up for a line nobody will see.
void log_notif_switch(const obj_template_t *obj, const char *fmt, boolean on) {
    if (obj_log_on(LOG_DEBUG_DEBUG2)) {
        log_debug2(fmt, on ? "Enabling" : "Disabling", to_char(obj_get_mod_name(obj)),
                   to_char(obj_get_name(obj)));
    }
}

}  // namespace

const xmlChar *obj_get_keystr(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, nullptr);
    return (obj->kind == OBJ_KIND_LIST && obj->def.list) ? obj->def.list->keystr : nullptr;
}

const xmlChar *obj_get_altname(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, nullptr);
    // A null result can mean no usage or a usage without a value; obj_find_appinfo_value tells the
    // two apart by its status.
    const qmx_appinfo_t *usage = qmx_find_const_appinfo(obj_appinfoQ(obj), nullptr, to_xml("alt-name"));
    return usage ? usage->value : nullptr;
}

obj_template_t *obj_get_leafref_targobj(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, nullptr);
    // One test on def.any stands for the null tests of def.leaf and def.leaflist, which are passed
    // on below without another check.
    if (!obj->def.any) {
        return nullptr;
    }
    if (obj->kind == OBJ_KIND_LEAF) {
        return obj_leaf_leafref_targobj(obj->def.leaf);
    }
    return obj->kind == OBJ_KIND_LEAF_LIST ? obj_leaf_leafref_targobj(obj->def.leaflist) : nullptr;
}

obj_template_t *obj_get_augment_targobj(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, nullptr);
    return (obj->kind == OBJ_KIND_AUGMENT && obj->def.augment) ? obj->def.augment->targobj : nullptr;
}

const xmlChar *obj_get_augment_target(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, nullptr);
    return (obj->kind == OBJ_KIND_AUGMENT && obj->def.augment) ? obj->def.augment->target : nullptr;
}

boolean obj_is_external_augment(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    obj_template_t *target = obj_get_augment_targobj(obj);
    // Modules are compared by pointer. An object that is not an augment, or whose target is not
    // set yet, has no target and is not external.
    return target && quiet_mod(target) != quiet_mod(obj);
}

boolean obj_is_external_data_augment(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    // The order matters: a true first test proves that the target is not null before
    // obj_is_data_db receives it.
    return obj_is_external_augment(obj) && obj_is_data_db(obj_get_augment_targobj(obj));
}

uint32_t obj_get_leafref_class(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, TYP_LEAFREF_CLASS_NONE);
    if (obj->kind != OBJ_KIND_LEAF && obj->kind != OBJ_KIND_LEAF_LIST) {
        return TYP_LEAFREF_CLASS_NONE;
    }
    const typ_def_t *typdef = obj_get_ctypdef(obj);
    return typdef ? typ_get_leafref_class(typdef) : TYP_LEAFREF_CLASS_NONE;
}

grp_template_t *obj_get_uses_grouping(const obj_template_t *obj) {
    return (obj && obj->kind == OBJ_KIND_USES && obj->def.uses) ? obj->def.uses->grp : nullptr;
}

obj_template_t *obj_get_usesobj(const obj_template_t *obj) {
    return obj ? obj_usesobj(obj) : nullptr;
}

obj_template_t *obj_get_augobj(const obj_template_t *obj) {
    return obj ? obj_augobj(obj) : nullptr;
}

// Reads tkerr.mod alone, so an object with only obj->mod set answers null here although quiet_mod
// would find a module.
qmx_module_t *obj_get_defining_mod(const obj_template_t *obj) {
    return obj ? obj->tkerr.mod : nullptr;
}

int32_t obj_get_langver(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, 0);
    const qmx_module_t *mod = quiet_mod(obj);
    return mod ? mod->langver : 0;
}

void obj_set_dup_local(obj_template_t *obj) {
    QMX_VOID_IF_MISSING(!obj);
    obj->flags_two |= OBJ_FL2_DUP_LOCAL;
}

boolean obj_is_dup_local(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    return obj->flags_two & OBJ_FL2_DUP_LOCAL;
}

// Sets the flag and the number together. obj_get_key_num returns the number without testing
// OBJ_FL_KEY, so a caller that must know whether the leaf is a key has to test the flag.
void obj_set_key_leaf(obj_template_t *obj, uint16_t keynum) {
    QMX_VOID_IF_MISSING(!obj || obj->kind != OBJ_KIND_LEAF || !obj->def.leaf);
    obj->flags |= OBJ_FL_KEY;
    obj->def.leaf->keynum = keynum;
}

uint16_t obj_get_key_num(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, 0);
    return (obj->kind == OBJ_KIND_LEAF && obj->def.leaf) ? obj->def.leaf->keynum : 0;
}

boolean obj_is_supported(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    // Only an RPC with a definition record can be unsupported; every other object counts as
    // supported.
    return (obj->kind == OBJ_KIND_RPC && obj->def.rpc) ? obj->def.rpc->supported : true;
}

boolean obj_notif_enabled(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    return obj->kind == OBJ_KIND_NOTIF && obj->def.notif && obj->def.notif->enabled;
}

boolean obj_notif_log_drops(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    return obj->kind == OBJ_KIND_NOTIF && obj->def.notif && obj->def.notif->log_drops;
}

void obj_set_notif_enabled(obj_template_t *obj, boolean enabled) {
    QMX_VOID_IF_MISSING(!obj);
    if (obj->kind != OBJ_KIND_NOTIF || !obj->def.notif) {
        return;
    }
    obj->def.notif->enabled = enabled;
    log_notif_switch(obj, "\n%s notification object '%s:%s'\n", enabled);
}

void obj_set_notif_log_drops(obj_template_t *obj, boolean log_drops) {
    QMX_VOID_IF_MISSING(!obj);
    if (obj->kind != OBJ_KIND_NOTIF || !obj->def.notif) {
        return;
    }
    obj->def.notif->log_drops = log_drops;
    log_notif_switch(obj, "\n%s logging event drops for notification '%s:%s'\n", log_drops);
}

boolean obj_unload_active(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    return obj->tkerr.mod && obj->tkerr.mod->unload_active;
}

// The object itself is tested first, then each ancestor below the root, so one obsolete container
// makes its whole subtree obsolete.
boolean obj_in_obsolete(const obj_template_t *obj) {
    for (const obj_template_t *cur = obj; cur && !is_root(cur); cur = cur->parent) {
        if (obj_get_status(cur) == QMX_STATUS_OBSOLETE) {
            return true;
        }
    }
    return false;
}

// A top-level object counts as being in its parent's module, and so does one where either name is
// unknown. Names are compared, not pointers: a leaf of module b placed under a container of module
// a gives false.
boolean obj_in_parent_module(const obj_template_t *obj) {
    if (!obj || !obj->parent || is_root(obj->parent)) {
        return true;
    }
    const xmlChar *own = quiet_mod_name(obj);
    const xmlChar *parents = quiet_mod_name(obj->parent);
    return !own || !parents || xml_strcmp(own, parents) == 0;
}

void obj_set_abstract(obj_template_t *obj) {
    QMX_VOID_IF_MISSING(!obj);
    obj->flags |= OBJ_FL_ABSTRACT;
}

boolean obj_is_final(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    // This climb does not stop at the root: a grouping on the object or on any ancestor means it
    // is still part of a grouping's definition.
    for (const obj_template_t *cur = obj; cur; cur = cur->parent) {
        if (obj_grp(cur)) {
            return false;
        }
    }
    return true;
}

void obj_force_hidden(obj_template_t *obj) {
    QMX_VOID_IF_MISSING(!obj);
    obj->flags |= OBJ_FL_HIDDEN;
}

boolean obj_is_top(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    return obj->flags & OBJ_FL_TOP;
}

boolean obj_in_top_choice(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    const obj_template_t *real = obj_get_real_cparent(obj);
    // An object directly below the root has real equal to its parent and gives false. True needs
    // the root as real parent and at least one node in between that obj_get_real_cparent passed
    // over.
    return real && is_root(real) && real != obj->parent;
}

boolean obj_is_short_case(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    if (obj->kind != OBJ_KIND_CASE || !obj->def.cas) {
        return false;
    }
    const obj_case_t *cas = obj->def.cas;
    // True when the case adds nothing to its single node: no when, if-feature, description,
    // reference or extension usage, and current status. An explicitly written case with one bare
    // node therefore passes as well.
    return cas->datadefQ && dlq_count(cas->datadefQ) == 1 && !obj_when(obj) &&
           dlq_isEmpty(obj_iffeatureQ(obj)) && cas->status == QMX_STATUS_CURRENT && !cas->descr &&
           !cas->ref && dlq_isEmpty(obj_appinfoQ(obj));
}

// A list anywhere from the object up to the root makes it repeatable. For leaf c in list b in
// container a the climb meets b and answers false; the list b itself is not singular either.
boolean obj_is_singular(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    if (obj->kind == OBJ_KIND_LEAF_LIST) {
        return false;
    }
    for (const obj_template_t *cur = obj; cur && !is_root(cur); cur = cur->parent) {
        if (cur->kind == OBJ_KIND_LIST) {
            return false;
        }
    }
    return true;
}

boolean obj_get_top_config_flag(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    if (is_root(obj)) {
        return true;
    }
    const obj_template_t *top = obj;
    // Stops at the ancestor just below the root, or at the last one when no root is linked. For
    // /a/b/c the config flag of a is returned, whatever c says.
    while (top->parent && !is_root(top->parent)) {
        top = top->parent;
    }
    return obj_get_config_flag_deep(top);
}

boolean obj_is_ancestor(const obj_template_t *anc, const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!anc || !obj, false);
    // Starting at the parent keeps an object from being its own ancestor. The loop ends before the
    // root is compared, so passing the root as anc gives false.
    for (const obj_template_t *cur = obj->parent; cur && !is_root(cur); cur = cur->parent) {
        if (cur == anc) {
            return true;
        }
    }
    return false;
}

obj_template_t *obj_get_real_parent_aug(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, nullptr);
    obj_template_t *parent = obj->parent;
    // An augment is replaced by the node it adds to. While its target is unresolved the result is
    // null, not the augment.
    if (parent && parent->kind == OBJ_KIND_AUGMENT) {
        return obj_get_augment_targobj(parent);
    }
    return parent;
}

obj_template_t *obj_get_choice_ancestor(obj_template_t *obj) {
    // Finds the nearest choice at any height, even with containers or lists in between; obj itself
    // is not considered.
    for (obj_template_t *cur = obj ? obj->parent : nullptr; cur; cur = cur->parent) {
        if (cur->kind == OBJ_KIND_CHOICE) {
            return cur;
        }
    }
    return nullptr;
}

boolean obj_in_mandatory_choice(const obj_template_t *obj) {
    const obj_template_t *cas = obj ? obj->parent : nullptr;
    // Only a direct child of the case counts, unlike in obj_get_choice_ancestor: a leaf inside a
    // container of the case gives false.
    if (!cas || cas->kind != OBJ_KIND_CASE) {
        return false;
    }
    const obj_template_t *choic = cas->parent;
    return choic && choic->kind == OBJ_KIND_CHOICE && (choic->flags & OBJ_FL_MANDATORY);
}

boolean obj_is_mp_key(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    return (obj->flags & OBJ_FL_KEY) && obj->parent && (obj->parent->flags_three & OBJ_FL3_MOUNT_POINT);
}

boolean obj_has_canonical_fn(obj_template_t *obj) {
    if (!obj || !obj_is_leafy(obj)) {
        return false;
    }
    typ_def_t *typdef = typ_userdef_obj_typdef(obj);
    const typ_userdef_t *ud = typdef ? typ_get_userdef(typ_get_userdef_typdef(typdef)) : nullptr;
    return ud && ud->canonical_fn;
}

status_t obj_find_appinfo_value(obj_template_t *obj, const xmlChar *prefix, const xmlChar *name,
                                const xmlChar **value) {
    if (!obj || !name) {
        return ERR_MISSING_PARAMETER;
    }
    const qmx_appinfo_t *usage = qmx_find_const_appinfo(obj_appinfoQ(obj), prefix, name);
    if (!usage) {
        return ERR_NOT_FOUND;
    }
    // value may be null when only the presence of the usage matters. On the error returns above,
    // *value is left untouched.
    if (value) {
        *value = usage->value;
    }
    return NO_ERR;
}

typ_def_t *typ_userdef_obj_typdef(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, nullptr);
    typ_def_t *typdef = obj_get_typdef(obj);
    // A leafref has its values checked by the type it points to. Until that target is known the
    // leafref's own definition is returned, so a caller should not keep the result from before
    // references are resolved.
    if (typdef && typ_get_basetype(typdef) == QMX_BT_LEAFREF) {
        if (typ_def_t *target = typ_get_xref_typdef(typdef)) {
            return target;
        }
    }
    return typdef;
}
