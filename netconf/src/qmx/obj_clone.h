#pragma once
// Copies of object templates for uses and augment expansion. A clone owns what a refine or
// a later deviation may change (texts, defaults, must and when expressions, extension
// usages, if-features, element counts, its child list) and borrows from its source what
// never changes per use (names, types, units, key strings, typedef and grouping lists, the
// records of uses and augment objects). The source must outlive its clones.
// Of a must or when expression the copy has a block of its own but borrows the tokens (read
// through a token view with a cursor of its own, which the block holds in its own
// allocation: tk_init_view), the expression and its error texts; it also borrows the texts of
// if-feature statements and of the features they name. A copy takes texts of its own before
// anything replaces them (xpath_make_errinfo does so for an expression copy,
// obj_own_clone_texts for description and reference). Every other clone is a deep copy that
// belongs to the caller.

#include "dlq.h"
#include "obj.h"
#include "procdefs.h"
#include "qmx.h"
#include "status.h"

// A copy of srcobj and its subtree, expanded into module mod. refineQ is the child queue of
// the uses being expanded (its refine objects), or NULL for an augment: the first refine
// whose target is the source is merged into the copy. NULL on failure, nothing left behind.
obj_template_t *obj_clone_template(qmx_module_t *mod, obj_template_t *srcobj, dlq_hdr_t *refineQ);

// As obj_clone_template, wrapped in a new case of the source's name (an augment of a
// choice); a case source is copied as it is. Kinds above augment are refused.
obj_template_t *obj_clone_template_case(qmx_module_t *mod, obj_template_t *srcobj, dlq_hdr_t *refineQ);

// A copy points at its source's description and reference until something replaces one of
// them; before that it takes copies of its own. Nothing to do for an object that owns them.
status_t obj_own_clone_texts(obj_template_t *obj);

// Appends to newQ a copy of every named object of srcQ, each with parent as its parent. A
// copy whose module and name are already in newQ is logged, reported as a duplicate entry
// against the module and dropped; the walk goes on.
status_t clone_datadefQ(qmx_module_t *mod, dlq_hdr_t *newQ, dlq_hdr_t *srcQ, dlq_hdr_t *refineQ,
                        obj_template_t *parent);
