#pragma once
// The deep copy of a value subtree with a per-node test, copies of a queue of values and of
// edit variables, and merging one simple value into another (which copies simple contents
// the way the deep copy does). Kept below the documents and sessions because the key copies
// a retrieval sends (val_gen_keyclones) are deep copies too; the named copies built on it
// are in val_copy.h.
//
// A failed copy leaves nothing allocated and never changes its source.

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

// Appends a copy of every value of sourceQ to destQ; 3 at the first copy that fails (the
// copies made before it stay in destQ).
status_t val_clone_valQ(const dlq_hdr_t *sourceQ, dlq_hdr_t *destQ);

// The target gets the source's edit operation and a copy of its edit variables.
status_t val_copy_editvars(const val_value_t *val, val_value_t *copy);

// Merges a simple source into a simple target; a target of another type takes the
// source's type. 224 for types that allow several instances.
status_t val_merge(const val_value_t *src, val_value_t *dest);
