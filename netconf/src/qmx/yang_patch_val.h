#pragma once
// A YANG Patch control block to a value tree of a patch object (the "yang-patch" container of
// ietf-yang-patch, or of a module that uses its grouping) and back.

#include "procdefs.h"
#include "status.h"
#include "yang_patch.h"

struct obj_template_t;
struct val_value_t;

// A value of the patch object holding the block's patch-id, comment and edits in order; NULL
// with *res set: 225 when the object has no "edit" child, 274 when an edit gives no value
// and no status, 3 when out of memory.
val_value_t *yang_patch_to_value(obj_template_t *patch_obj, const yang_patch_cb_t *pcb, status_t *res);

// An entry of the edit list object: edit-id, operation ("none" for 0), target and point
// when set, where when not 0, and the edit's value under a "value" node. A value that is
// already such a node (an edit read from a patch of the same object), or a raw external or
// internal value, becomes the "value" node itself. NULL with *res set: 225 for a missing
// child object.
val_value_t *yang_patch_edit_to_value(obj_template_t *edit_obj, const yang_patch_edit_t *edit, status_t *res);

// The block of a patch value with the given target (copied; may be NULL). Without copy the
// texts and "value" nodes are moved out of the tree, which keeps the rest; with copy the tree
// is left as it was. NULL with *res set when an edit fails (the whole block is freed).
yang_patch_cb_t *yang_patch_value_to_patch(val_value_t *patch_val, const xmlChar *target, boolean copy,
                                           status_t *res);

// One edit of an edit list entry, as yang_patch_value_to_patch reads it. A "value" node with
// neither text nor children is not taken.
yang_patch_edit_t *yang_patch_value_to_edit(val_value_t *edit_val, boolean copy, status_t *res);
