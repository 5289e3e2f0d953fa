#pragma once
// Predicates of the value tree's filtered child iteration that keep the clean-up walks
// inside the part of a tree an edit has marked.

#include <cstdint>

#include "procdefs.h"

struct val_child_hdr_t;
struct val_value_t;

// Dirty marks of a child header's flag byte, and what clearing them keeps.
inline constexpr uint8_t VAL_CH_DIRTY_MASK = 0x70;
inline constexpr uint8_t VAL_CH_DIRTY_KEEP = 0x8f;
// Edit marks of a value's flag word, and what clearing them keeps (the deleted mark is
// not among them: the iteration passes deleted values over before asking).
inline constexpr uint32_t VAL_EDIT_MARK_MASK = 0x700c10;
inline constexpr uint32_t VAL_EDIT_MARK_KEEP = 0xff8ff3ef;

// TRUE when the header holds a dirty instance or subtree. The cookie is not read.
boolean val_child_hdr_dirty_filter(const val_child_hdr_t *hdr, void *cookie);
// TRUE when the value carries an edit mark. The cookie is not read.
boolean val_edit_flags_filter(const val_value_t *val, void *cookie);
