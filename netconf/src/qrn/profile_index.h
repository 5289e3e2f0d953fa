#pragma once
// Name index of a profile list: the device and user lists of a server context are looked up
// by name on every add and every load, so a long list does not turn a load quadratic. The
// index borrows the names from the profiles it points to; a profile leaves the index before
// it is freed.

#include "hb_tree.h"
#include "procdefs.h"
#include "status.h"

struct profile_index_t {
    hb_tree *tree;  // null until the first add
};

// The profile stored under name, or null (also for a null name).
void *profile_index_find(profile_index_t *index, const xmlChar *name);
// Stores rec under name, which rec owns: 224 when the name is taken, 3 when out of memory.
status_t profile_index_add(profile_index_t *index, const xmlChar *name, void *rec);
// Takes name out; nothing happens when it is not there.
void profile_index_remove(profile_index_t *index, const xmlChar *name);
// Frees the index (not the profiles); the index is empty after.
void profile_index_clean(profile_index_t *index);
