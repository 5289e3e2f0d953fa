#pragma once
// The data view of a schema subtree: a depth-first order over an object's children in
// which choices and cases are transparent (as in instance data), the terminal walks built
// on it, data-object numbering, and the questions asked of a subtree: writable or
// read-only children, mandatory children, defaults of non-presence containers, command-line
// and NETCONF source/target shapes. The schema axes are in obj_axis.h.
//
// Only visible children count (named and enabled, as obj_first_child gives them).

#include <cstdint>

#include "obj.h"
#include "procdefs.h"
#include "typ.h"

// ---- depth-first data order
obj_template_t *obj_first_child_deep(obj_template_t *obj);
// The next data node after obj. With stopAtCaseEnd, the walk does not leave the choice
// that obj's case belongs to once no later case of it holds a data node.
obj_template_t *obj_next_child_deep_ex(obj_template_t *obj, boolean stopAtCaseEnd);
obj_template_t *obj_next_child_deep(obj_template_t *obj);

// ---- terminal walks (anyxml, leaf, leaf-list, anydata)
obj_template_t *obj_first_terminal_child(obj_template_t *obj);
obj_template_t *obj_next_terminal_child(obj_template_t *obj);
obj_template_t *obj_first_terminal_child_nokey(obj_template_t *obj);
obj_template_t *obj_next_terminal_child_nokey(obj_template_t *obj);
// Over direct children only: choices are not entered.
obj_template_t *obj_first_terminal_child_nokey_nochoice(obj_template_t *obj);
obj_template_t *obj_next_terminal_child_nokey_nochoice(obj_template_t *obj);

// ---- subtree tests
boolean obj_has_rw_children_ex(obj_template_t *obj, boolean terminalOnly);
boolean obj_has_rw_children(obj_template_t *obj);
boolean obj_has_ro_children(obj_template_t *obj);
boolean obj_has_ro_descendants(obj_template_t *obj);
boolean obj_has_mandatory_children(obj_template_t *obj);
// A container whose parameters fit one command line.
boolean obj_ok_for_cli(obj_template_t *obj);
// The NETCONF source/target pattern: a container holding one choice of empty leaves.
boolean obj_is_target_template(obj_template_t *obj);
boolean obj_maybe_target_template(obj_template_t *obj);

// Numbers the data nodes below obj by their position among their parent's data nodes,
// from 1, choices and cases transparent; obj's own number becomes 0.
void obj_number_data_object(obj_template_t *obj);

// ---- defaults of non-presence containers
boolean obj_npcon_has_defaults(obj_template_t *obj);
boolean obj_npcon_has_defaults_slow(obj_template_t *obj);
// NULL-safe.
boolean obj_npcon_ro_defaults_ok(obj_template_t *obj);

// ---- mandatory tests and instance qualifiers
boolean obj_is_mandatory(obj_template_t *obj);
// As obj_is_mandatory, but a when statement makes a node optional and every case counts.
boolean obj_is_mandatory_when_ex(obj_template_t *obj, boolean config_only);
boolean obj_is_mandatory_when(obj_template_t *obj);
qmx_iqual_t obj_get_iqualval(obj_template_t *obj);
// Neither the object nor an ancestor below the root can occur more than once.
boolean obj_is_single_instance(obj_template_t *obj);
// NULL-safe: the object or a visible descendant has a when, an inherited when or a must.
boolean obj_any_when_or_must(obj_template_t *obj);
