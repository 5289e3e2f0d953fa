#pragma once
// Configuration answers of an object template (its own value, the effective value and the
// parser's check form), its maximum access and its instance qualifier.

#include "obj.h"
#include "procdefs.h"
#include "qmx_enums.h"
#include "typ.h"

// The object's own config value; *definite tells whether it was given (or is implied at the
// top of a module) rather than to be taken from an ancestor.
boolean obj_get_config_flag2(const obj_template_t *obj, boolean *definite);
// The effective config value, walking up until an object decides.
boolean obj_get_config_flag_deep(const obj_template_t *obj);
boolean obj_get_config_flag(const obj_template_t *obj);
// As the effective value, for the parser's checks: *ingrp turns TRUE when the walk meets an
// object defined in a grouping, and such an object is not config at the top.
boolean obj_get_config_flag_check(const obj_template_t *obj, boolean *ingrp);
// TRUE for an object in a grouping whose config no config statement on the way up to the
// grouping's top decides: it takes the config of the place the grouping is used.
boolean obj_config_set_by_use(const obj_template_t *obj);
// QMX_ACCESS_RO or QMX_ACCESS_RC; QMX_ACCESS_NONE for a missing object.
qmx_access_t obj_get_max_access(const obj_template_t *obj);
qmx_iqual_t obj_get_iqualval_ex(const obj_template_t *obj, boolean required);
