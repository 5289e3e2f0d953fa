#pragma once
// Key index of a keyed list's child header as a hash of the entries' key values, so that
// finding an entry by its keys, and refusing a second entry with the same keys, costs the same
// among four hundred thousand entries as among ten, whatever order their keys come in. The
// table never owns an entry; it keeps each entry's hash beside it, so that growing never reads
// an entry again and a probe reads an entry only when the hashes agree.
//
// Two entries the key comparison (index_match) calls equal must hash alike. A hash is given
// only to key values whose equality it can follow (val_keyhash_of): texts of the string types
// and integers by their text (equal texts compare equal across those types), and values of the
// key leaf's own base type by content (enumerations, booleans, identities, binary). Any other
// value makes its entry unhashable: the caller keeps such an entry outside the index and
// compares instead.

#include <cstdint>

#include "obj.h"
#include "procdefs.h"
#include "status.h"

struct val_value_t;

struct val_keyhash_slot_t {
    uint64_t hash;
    val_value_t *entry;  // NULL: free
};

struct val_keyhash_t {
    val_keyhash_slot_t *slots;  // open addressing, linear probes; NULL until the first add
    uint32_t mask;              // slot count - 1 (a power of two)
    uint32_t used;
};

// Whether every key of the list has a base type whose values this index can hash; a list
// with another key type (decimal64, float64, bits) keeps an ordered index instead.
boolean val_keyhash_fits(const obj_template_t *listobj);
// The hash of an entry's keys (of a probe's, alike). FALSE when the entry is no list entry
// with one value per key of its list, or a key value cannot be hashed in step with the key
// comparison (a wildcard, a value of another object or type): it must be compared then.
boolean val_keyhash_of(const val_value_t *entry, uint64_t *hash);

// The hash of one value by the same rules, for callers that keep their own tables of values
// compared with val_compare: FALSE for a value of a type these rules do not hash (the caller
// then hashes it as one bucket and compares).
boolean val_keyhash_value(const val_value_t *val, uint64_t *hash);

// An empty index (no table yet); NULL when out of memory.
val_keyhash_t *val_keyhash_new(void);
// Frees the index, never the entries; NULL is ignored.
void val_keyhash_free(val_keyhash_t *index);
// Adds entry under its hash unless an entry with the same keys is there (*holder then, and
// ERR_DUPLICATE_ENTRY). ERR_INT_MALLOC_FAILED when the table cannot grow (nothing changed).
status_t val_keyhash_add(val_keyhash_t *index, val_value_t *entry, uint64_t hash, val_value_t **holder);
// The entry with the keys of val (which hash to hash), or NULL.
val_value_t *val_keyhash_find(const val_keyhash_t *index, const val_value_t *val, uint64_t hash);
// Takes out this very entry, found by address (its keys may have changed since it was
// added); FALSE when it is not there.
boolean val_keyhash_remove(val_keyhash_t *index, const val_value_t *entry);
// Entries held.
uint32_t val_keyhash_count(const val_keyhash_t *index);
