#pragma once
// Copies of value subtrees: the deep copy with a per-node test and the named copies built on
// it (whole tree, configuration data, new values of an edit, saved configuration, state
// data), copies of a queue of values and of edit variables, replacing a node's content by
// another node's or by a text, and merging one simple value into another.
//
// A failed copy leaves nothing allocated and never changes its source. Replacing moves
// string and file-name content out of the source.

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"
#include "status.h"
#include "val.h"

// Per-node test of a copy: FALSE leaves the node and its subtree out.
using val_test_fn_t = boolean (*)(const val_value_t *val);

// The copy of val and of every node below it that passes testfn (NULL passes all); with
// with_editvars the edit operations and edit variables come along. NULL on failure with
// *res set: 3 out of memory, 4 an internal error, 2001 when testfn (or an unresolved union
// in state data) left val itself out.
val_value_t *clone_test(const val_value_t *val, val_test_fn_t testfn, boolean with_editvars, status_t *res);

val_value_t *val_clone(const val_value_t *val);
// Without edit variables.
val_value_t *val_clone2(const val_value_t *val);
val_value_t *val_clone_config_data(const val_value_t *val, status_t *res);
val_value_t *val_clone_config_newval(const val_value_t *val, status_t *res);
val_value_t *val_clone_config_newval_keys_only(const val_value_t *val, status_t *res);
val_value_t *val_clone_config_save(const val_value_t *val, status_t *res);
val_value_t *val_clone_config_false(const val_value_t *val, status_t *res);

// Appends a copy of every value of sourceQ to destQ; 3 at the first copy that fails (the
// copies made before it stay in destQ).
status_t val_clone_valQ(const dlq_hdr_t *sourceQ, dlq_hdr_t *destQ);

// The target gets the source's edit operation and a copy of its edit variables.
status_t val_copy_editvars(const val_value_t *val, val_value_t *copy);

// The target takes the source's content; strings, file names and children move.
status_t val_replace(val_value_t *val, val_value_t *copy);
// The target takes a string content of len bytes of str.
status_t val_replace_str(const xmlChar *str, uint32_t stringlen, val_value_t *copy);

// Merges a simple source into a simple target; a target of another type takes the
// source's type. 224 for types that allow several instances.
status_t val_merge(const val_value_t *src, val_value_t *dest);
