#pragma once
// Comparison of values: the general order (val_compare_max_def and its wrappers), the key
// order of list entries that the key index uses, comparisons by printed text, the tests of
// whether an edit would change anything, and whether a node holds its schema default.
// Orders are signed: 0 equal, negative before, positive after; the key and text comparisons
// give -2 when keys do not correspond or a text cannot be made.

#include <cstdint>

#include "procdefs.h"
#include "status.h"

struct val_value_t;

int32_t val_compare_max_def(const val_value_t *val1, const val_value_t *val2, boolean configonly,
                            boolean childonly, boolean editing, boolean skip_defaults);
int32_t val_compare(const val_value_t *val1, const val_value_t *val2);
int32_t val_compare_flags(const val_value_t *val1, const val_value_t *val2, boolean configonly,
                          boolean childonly, boolean editing);
int32_t val_compare_config(const val_value_t *val1, const val_value_t *val2, boolean configonly);
int32_t index_match(const val_value_t *val1, const val_value_t *val2);
int32_t val_index_compare(const val_value_t *val1, const val_value_t *val2);
boolean val_index_match(const val_value_t *val1, const val_value_t *val2);
int32_t val_compare_to_string(const val_value_t *val1, const xmlChar *strval2, status_t *res);
int32_t val_compare_to_string_len(const val_value_t *val1, const xmlChar *strval2, uint32_t strval2len,
                                  status_t *res);
int32_t val_compare_as_string(const val_value_t *val1, const val_value_t *val2, status_t *res);
boolean val_meta_match(const val_value_t *val, const val_value_t *metaval);
int32_t val_compare_for_edit(const val_value_t *newval, const val_value_t *curval, boolean editing);
int32_t val_compare_for_topreplace(const val_value_t *newval, const val_value_t *curval);
int32_t val_compare_for_topreplace_simple(const val_value_t *newval, const val_value_t *curval);
boolean val_ascendant_compare(const val_value_t *val1, const val_value_t *val2);
boolean check_is_default(const val_value_t *val, const xmlChar *defval);
boolean val_is_default(val_value_t *val);
