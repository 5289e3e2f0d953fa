#pragma once
// Conversions and small utilities of value trees: turning a tree into the library's generic
// objects (so that a value outlives its schema) or into a subtree filter, the client
// engine's child-leaf edit helpers, regular-expression filter values, non-presence container
// helpers, small tree queries, iteration over the bits of a bits value, and the accessors of
// extra-record and edit-variable fields.

#include <cstdint>

#include "procdefs.h"
#include "qmx_list.h"
#include "status.h"
#include "typ.h"
#include "val.h"

// ---- conversions
// Every node of the subtree becomes a generic object; each child is converted even after
// one fails, and the first failure is the result.
status_t val_cvt_generic(val_value_t *val);
void val_convert_any_to_container(val_value_t *val);
void val_clean_index_chain(val_value_t *val);
status_t val_cvt_instanceid_filter(val_value_t *val);

// ---- child-leaf helpers (modname NULL: any module)
status_t set_child_leaf(val_value_t *parent, const xmlChar *modname, const xmlChar *childname,
                        const xmlChar *valstr);
status_t set_child_leaf_list(val_value_t *parent, const xmlChar *modname, const xmlChar *childname,
                             const xmlChar *valstr);
// Marks the child of parent for deletion, or adds to parent a delete-marked copy of the
// child of curparent.
status_t delete_child_leaf(val_value_t *parent, val_value_t *curparent, const xmlChar *modname,
                           const xmlChar *childname);
status_t delete_child_node(val_value_t *parent, val_value_t *child);

// ---- regular-expression filters: r1(pattern) XML Schema, r2(pattern) POSIX
boolean val_is_regex_filter(const xmlChar *str, boolean *is_posix);
typ_pattern_t *val_get_regex_filter(const val_value_t *val);
// The value owns the pattern from now on.
status_t val_set_regex_filter(val_value_t *val, typ_pattern_t *pattern);
status_t val_regex_filter_match(typ_pattern_t *pattern, const xmlChar *strval, boolean *matched);

// ---- non-presence containers
boolean val_is_default_np_container(const val_value_t *val);
status_t val_reset_np_container(val_value_t *val);

// ---- queries and small operations
boolean val_has_complex_child(const val_value_t *val);
val_value_t *val_find_root(val_value_t *val);
boolean val_is_all_digits(const xmlChar *str);
status_t val_make_canonical(val_value_t *val);
void val_mark_child_deleted(val_value_t *val);
void val_mark_child_undeleted(val_value_t *val);
void val_free_meta_tree(val_value_t *val);
boolean val_from_annotation(const val_value_t *val);

// ---- bits: members in stored order, each a bit name and its position
status_t val_bits_count(const val_value_t *val, uint32_t *count, uint32_t *lastpos);
status_t val_bits_first(const val_value_t *val, qmx_lmem_t **member, uint32_t *pos);
status_t val_bits_next(const val_value_t *val, const qmx_lmem_t *member, qmx_lmem_t **next, uint32_t *pos);

// ---- extra-record and edit-variable fields (the All-in-One record pointer is in val.h)
uint8_t val_get_hrx_priority(const val_value_t *val);
status_t val_set_hrx_priority(val_value_t *val, uint8_t priority);
uint8_t val_get_skip_hrx_partial(const val_value_t *val);
status_t val_set_skip_hrx_partial(val_value_t *val);
uint8_t val_get_deleted_leaf(const val_value_t *val);
status_t val_set_deleted_leaf(val_value_t *val, uint8_t deleted);
