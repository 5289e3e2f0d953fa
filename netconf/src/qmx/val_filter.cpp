/*
 * Tests flag bits against the dirty and edit masks, so that a filtered iteration can pass over
 * unmarked children.
 */
#include "val_filter.h"

#include "val.h"
#include "val_child.h"

// Without the cast, ~ works on a promoted int and would give 0xffffff8f, not 0x8f.
static_assert(static_cast<uint8_t>(~VAL_CH_DIRTY_MASK) == VAL_CH_DIRTY_KEEP);
static_assert(~VAL_EDIT_MARK_MASK == VAL_EDIT_MARK_KEEP);

boolean val_child_hdr_dirty_filter(const val_child_hdr_t *hdr, void *) {
    return (hdr->flags & VAL_CH_DIRTY_MASK) != 0;
}

boolean val_edit_flags_filter(const val_value_t *val, void *) {
    return (val->flags & VAL_EDIT_MARK_MASK) != 0;
}
