#pragma once
// Structural accessors of object templates: keys, leafref and augment targets, the uses
// and augment that made a clone, the defining module, notification switches, and small
// tests of where an object stands. Those marked NULL-safe answer a missing object quietly.

#include <cstdint>

#include "obj.h"
#include "procdefs.h"
#include "qmx.h"
#include "status.h"

struct grp_template_t;

const xmlChar *obj_get_keystr(const obj_template_t *obj);
// The value of the object's alt-name extension usage (any prefix).
const xmlChar *obj_get_altname(const obj_template_t *obj);
obj_template_t *obj_get_leafref_targobj(const obj_template_t *obj);
obj_template_t *obj_get_augment_targobj(const obj_template_t *obj);
const xmlChar *obj_get_augment_target(const obj_template_t *obj);
boolean obj_is_external_augment(obj_template_t *obj);
boolean obj_is_external_data_augment(obj_template_t *obj);
uint32_t obj_get_leafref_class(const obj_template_t *obj);
// NULL-safe.
grp_template_t *obj_get_uses_grouping(const obj_template_t *obj);
obj_template_t *obj_get_usesobj(const obj_template_t *obj);
obj_template_t *obj_get_augobj(const obj_template_t *obj);
qmx_module_t *obj_get_defining_mod(const obj_template_t *obj);
int32_t obj_get_langver(const obj_template_t *obj);

void obj_set_dup_local(obj_template_t *obj);
boolean obj_is_dup_local(const obj_template_t *obj);
// Marks a leaf as the keynum-th key of its list.
void obj_set_key_leaf(obj_template_t *obj, uint16_t keynum);
uint16_t obj_get_key_num(const obj_template_t *obj);
boolean obj_is_supported(const obj_template_t *obj);
boolean obj_notif_enabled(const obj_template_t *obj);
boolean obj_notif_log_drops(const obj_template_t *obj);
void obj_set_notif_enabled(obj_template_t *obj, boolean enabled);
void obj_set_notif_log_drops(obj_template_t *obj, boolean log_drops);
boolean obj_unload_active(const obj_template_t *obj);
// NULL-safe.
boolean obj_in_obsolete(const obj_template_t *obj);
// NULL-safe (TRUE for NULL).
boolean obj_in_parent_module(const obj_template_t *obj);
void obj_set_abstract(obj_template_t *obj);
boolean obj_is_final(const obj_template_t *obj);
void obj_force_hidden(obj_template_t *obj);
boolean obj_is_top(const obj_template_t *obj);
boolean obj_in_top_choice(const obj_template_t *obj);
boolean obj_is_short_case(const obj_template_t *obj);
boolean obj_is_singular(const obj_template_t *obj);
boolean obj_get_top_config_flag(const obj_template_t *obj);
// TRUE when anc is a proper ancestor of obj (below the root).
boolean obj_is_ancestor(const obj_template_t *anc, const obj_template_t *obj);
obj_template_t *obj_get_real_parent_aug(obj_template_t *obj);
// NULL-safe.
obj_template_t *obj_get_choice_ancestor(obj_template_t *obj);
boolean obj_in_mandatory_choice(const obj_template_t *obj);
boolean obj_is_mp_key(const obj_template_t *obj);
// NULL-safe: TRUE for a leaf or leaf-list whose type (a leafref's target type) has a
// canonical-form callback on a typedef of its chain (typ_userdef.h).
boolean obj_has_canonical_fn(obj_template_t *obj);
// 0 with the usage's value, 225 when the object has no such usage.
status_t obj_find_appinfo_value(obj_template_t *obj, const xmlChar *prefix, const xmlChar *name,
                                const xmlChar **value);

// The definition whose typedef chain holds the callbacks for the object's values: a
// leafref's target definition once it is known, else the object's own; none for an object
// without type.
typ_def_t *typ_userdef_obj_typdef(obj_template_t *obj);
