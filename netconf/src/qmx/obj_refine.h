#pragma once
// Copies of the queues a template shares with others (must expressions, extension usages,
// if-features) and the application of a refine statement to an object expanded from a uses.

#include "dlq.h"
#include "obj.h"
#include "procdefs.h"
#include "status.h"

// Appends copies of every must expression of src1, then of src2.
status_t clone_mustQ(dlq_hdr_t *targQ, const dlq_hdr_t *src1Q, const dlq_hdr_t *src2Q);
// Appends copies of src1's usages; a copy of each of src2's replaces the usage with the
// same prefix and name, or is appended.
status_t clone_appinfoQ(dlq_hdr_t *targQ, const dlq_hdr_t *src1Q, const dlq_hdr_t *src2Q);
// Appends copies of src1's if-features, then of src2's.
status_t clone_iffeatureQ(dlq_hdr_t *targQ, const dlq_hdr_t *src1Q, const dlq_hdr_t *src2Q);
// Both of the above for the usages and if-features of whole templates (src1 or src2 may be
// null); the target's queues are made only when there is something to copy into them.
status_t obj_clone_substmts(obj_template_t *targ, const obj_template_t *src1, const obj_template_t *src2);
// Merges the refine's flags, usages and if-features into the target, then refines what the
// target's kind allows. A leaf-list's defaults are replaced by the refine's when it has any.
status_t obj_apply_refine(obj_template_t *targobj, obj_template_t *refineobj);
