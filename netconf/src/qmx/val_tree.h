#pragma once
// Key index of a keyed list's child header: a height-balanced tree of the list entries
// ordered by their key values (val_index_compare). The tree never owns an entry. Only
// entries that pass the entry check go in: a list entry of a list with keys whose key index
// chain holds one entry per key.

#include "hb_tree.h"
#include "procdefs.h"
#include "status.h"

struct val_value_t;

struct val_tree_t {
    hb_tree *tree;
};

val_tree_t *val_tree_new(void);
void val_tree_free(val_tree_t *holder);
// Whether val_tree_add would put the entry in (*admit, its keys permitting), and the status it
// answers when not: the decision of an add without the index itself.
status_t val_tree_admit(const val_value_t *val, boolean force, boolean *admit);
// The index order of two entries that pass the entry check; 0 for the same keys.
int32_t val_tree_compare(const val_value_t *a, const val_value_t *b);
// *inserted tells whether the entry went in (a forced add learns of duplicate keys this way).
status_t val_tree_add(val_value_t *val, val_tree_t *holder, boolean force, boolean *inserted);
// The entry with the same keys, when the given one passes the entry check and the found one
// is not marked deleted; else NULL.
val_value_t *val_tree_find(const val_value_t *val, val_tree_t *holder);
void val_tree_remove(val_value_t *val, val_tree_t *holder);
void val_tree_remove_deleted(val_value_t *val, val_tree_t *holder);
status_t val_tree_add_undeleted(val_value_t *val, val_tree_t *holder);
status_t val_tree_swap(val_value_t *newval, val_value_t *curval, val_tree_t *holder);
boolean val_tree_entry_ok(const val_value_t *val, status_t *res);
