#pragma once
// The ordered index of a capability list's module records: one entry per module name and
// revision, pointing at the first record of that pair in the list, so that a sorted insert
// and a look-up by name stay cheap among tens of thousands of records a peer may announce.
// The index holds no record of its own. It is kept only while the named module records stand
// in order in the list; a record appended out of order drops it for good, and the callers
// then walk the list, so a missing index is never a wrong answer.

#include "cap.h"
#include "procdefs.h"

// True while the index answers for the list.
boolean cap_index_usable(const cap_list_t *caplist);
// The record ahead of which newcap goes in sorted order (NULL: at the end). Only while usable.
cap_rec_t *cap_index_successor(const cap_list_t *caplist, const cap_rec_t *newcap);
// Records cap, already linked into the list, in the index (made on first use). A record out
// of order, or no memory for the entry, drops the index.
void cap_index_add(cap_list_t *caplist, cap_rec_t *cap);
// Takes cap, still linked, out of the index: the next record of the same name and revision
// stands for the pair, or the pair leaves.
void cap_index_remove(cap_list_t *caplist, cap_rec_t *cap);
// The first record of that module name; only while usable.
cap_rec_t *cap_index_find(const cap_list_t *caplist, const xmlChar *modname);
// Frees the index; the list may index again from empty.
void cap_index_free(cap_list_t *caplist);
