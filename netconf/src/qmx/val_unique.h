#pragma once
// Uniqueness among the instances of one list or leaf-list.
// - Duplicates: no two entries of a keyed list may have the same keys, and no two values of a
//   configuration leaf-list may be equal (state leaf-lists and lists without keys may repeat).
//   The instances are sorted by a merge sort whose steps are bounded by their number, so n
//   instances cost n log n comparisons and a value order that is not transitive can only
//   miss a repeat; equal neighbours are the repeats.
// - Unique statements of a list: for each statement, no two entries may have equal values in
//   all the descendant leaves it names. The tuples of the entries are kept in a
//   height-balanced tree ordered by value comparison, so n entries cost n log n comparisons;
//   the first entry whose tuple is already in the tree is the violation. An entry missing one
//   of the named leaves takes no part (YANG exempts it).

#include <cstdint>

#include "dlq.h"
#include "obj.h"
#include "procdefs.h"
#include "status.h"
#include "val.h"

struct ses_scb_t;
struct rpc_msg_t;

// One tuple: back-pointers (qmx_backptr_t) to the component values of one entry, in the
// statement's order. Nothing here is owned but the record and its back-pointers.
struct unique_set_t {
    dlq_hdr_t qhdr;
    dlq_hdr_t uniqueQ;
    val_value_t *valptr;  // the list entry
};

// Called once, for the first violation, instead of the warning.
using val_unique_errcb_t = void (*)(ses_scb_t *scb, rpc_msg_t *msg, val_value_t *entry, dlq_hdr_t *compQ);

// Checks the entries from firstentry on (the following instances of the same object) against
// every configuration unique statement of listobj, with root as the document root of the
// component paths. 336 for the first violation, also stored in the entry's res; a later run
// clears that mark first. parent is not read.
status_t unique_chk(ses_scb_t *scb, rpc_msg_t *msg, obj_template_t *listobj, val_value_t *parent,
                    val_value_t *firstentry, val_value_t *root, val_unique_errcb_t errcb);

// Checks the instances from first on (the following instances of the same object) for
// repeats: an entry with the keys of an earlier one, a leaf-list value equal to an earlier
// one. Each repeat is logged as an error naming its instance; 224 when there was one. An
// entry missing a key takes no part (the missing key is the instance check's report).
status_t val_duplicate_chk(val_value_t *first);

// Order of two tuples (unique_set_t keys of the tree).
int32_t unique_set_compare(const void *set1, const void *set2);
// The tree's delete callback: the sets are freed through their own list.
void unique_set_free(void *key, void *datum);
