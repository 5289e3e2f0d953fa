#pragma once
// Instance checks of a value node against its object's children: mandatory nodes present,
// instance counts within the instance qualifiers, min-elements and max-elements, one case of
// a choice in use, a mandatory choice set, no repeated list keys or configuration leaf-list
// values (val_duplicate_chk), and the unique statements of lists. Every
// violation met in one pass is reported; the result is the last one. The same file answers
// questions about choices: which case a value lies in, which child selects a case, and
// whether a choice is fully set.

#include <cstdint>

#include "obj.h"
#include "procdefs.h"
#include "status.h"
#include "val.h"

struct ses_scb_t;
struct rpc_msg_t;

// Checks the children of val against obj's child objects; with whenflag, objects whose
// when-condition is false are passed over; with recurse, configuration children that are
// not leaves are checked first, each against its own object. scb and msg go to the unique
// check's reports.
status_t val_instance_check_max(val_value_t *root, val_value_t *val, obj_template_t *obj, boolean whenflag,
                                boolean recurse, ses_scb_t *scb, rpc_msg_t *msg);
status_t val_instance_check(val_value_t *root, val_value_t *val, obj_template_t *obj);
status_t val_instance_check_ex(val_value_t *root, val_value_t *val, obj_template_t *obj, boolean whenflag);

// The case whose child val's object is; NULL when its parent is not a case.
obj_template_t *val_get_casobj(const val_value_t *val);
// The first child of val that lies in a case of choicobj (directly or through nested
// choices); with skip_defaults, children set by default are passed over.
val_value_t *val_get_choice_first_set_ex(val_value_t *val, const obj_template_t *choicobj,
                                         boolean skip_defaults);
val_value_t *val_get_choice_first_set(val_value_t *val, const obj_template_t *choicobj);
// As val_get_choice_first_set, but a complex child outside any case is searched inside.
val_value_t *val_get_choice_first_set_full(val_value_t *val, const obj_template_t *choicobj);
// The next sibling after curchild whose case is a direct case of choicobj.
val_value_t *val_get_choice_next_set(const obj_template_t *choicobj, val_value_t *curchild);
boolean val_choice_is_set(val_value_t *val, obj_template_t *choicobj);
// The direct case of choicobj that obj lies in (through nested choices), or NULL.
obj_template_t *val_choice_case_of(const obj_template_t *obj, const obj_template_t *choicobj);
