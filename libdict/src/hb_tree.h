#pragma once
// Height-balanced (AVL) binary search tree over opaque keys and datums. The tree never
// copies or interprets keys or datums; its creator supplies the ordering and the release.
//
// Typical use:
//   hb_tree *t = hb_tree_new(my_compare, my_delete);
//   bool inserted = false;
//   void **slot = hb_tree_insert(t, key, &inserted);   // NULL: out of memory
//   if (slot && inserted) *slot = datum;
//   void *d = hb_tree_search(t, key);
//   hb_tree_free(t);                                    // calls my_delete for every entry

#include <cstddef>
#include <cstdint>

#include "tree_common.h"

// A node: the generic node fields, then the balance (right height minus left height).
struct hb_node : tree_node_base {
    int8_t bal;
};

// The tree: the generic tree fields, then the running count of rotations
// (a single rotation counts 1, a double rotation 2), then the node inserted last, where the
// next insert looks first (keys often come in order). Removing or clearing drops it; an
// insert into an empty tree does not trust it (a generic clear leaves it behind).
struct hb_tree : tree_base {
    uint64_t rotations;
    hb_node *finger;
};

// Iterator over an hb_tree; same fields as tree_iterator so the generic steps apply to it.
struct hb_itor : tree_iterator {};

// New empty tree, or NULL when out of memory. A NULL compare orders by key address.
hb_tree *hb_tree_new(dict_compare_func cmp, dict_delete_func del);
// Clears the tree (delete called per entry) and releases it; returns the number removed.
uint64_t hb_tree_free(hb_tree *tree);
// Deletes and releases every node without recursion; returns the number removed.
uint64_t hb_tree_clear(hb_tree *tree);

// Address of the datum slot of the node holding key; a new node's datum is NULL and
// *inserted becomes true, an existing key leaves everything as it was and sets it false.
// NULL when out of memory (tree and *inserted unchanged). inserted may be NULL.
void **hb_tree_insert(hb_tree *tree, void *key, bool *inserted);
// Datum stored under key, or NULL (a stored NULL datum looks the same as a missing key).
void *hb_tree_search(hb_tree *tree, const void *key);
// Removes the entry under key, calling delete on its key and datum; false when absent.
bool hb_tree_remove(hb_tree *tree, const void *key);

// Key of the smallest / largest entry, or NULL when empty.
void *hb_tree_min(hb_tree *tree);
void *hb_tree_max(hb_tree *tree);

// Calls visit in ascending key order until it returns false; returns the number of calls.
uint64_t hb_tree_traverse(hb_tree *tree, dict_visit_func visit);
uint64_t hb_tree_count(const hb_tree *tree);

// Longest root-to-leaf edge count (0 for a single node and for an empty tree).
uint64_t hb_tree_height(const hb_tree *tree);
// Shortest distance from the root to a node that lacks a child.
uint64_t hb_tree_mheight(const hb_tree *tree);
// Sum of the depths of all nodes, the root at depth 0.
uint64_t hb_tree_pathlen(const hb_tree *tree);

// Checks every structural and balance invariant; reports the first broken one on stderr.
bool hb_tree_verify(const hb_tree *tree);

// Copy of the tree (same compare, delete, count, rotations). Without clone_func the copy
// shares keys and datums with the source. NULL when out of memory.
hb_tree *hb_tree_clone(const hb_tree *tree, dict_key_datum_clone_func clone_func);

// Balanced rotations: rotate, then correct both balances. They return whether the child that
// moved up had a non-zero balance (a removal then lost one level of height).
bool hb_rot_left(hb_tree *tree, hb_node *node);
bool hb_rot_right(hb_tree *tree, hb_node *node);

// New iterator on the tree, pointing at nothing; NULL when out of memory.
hb_itor *hb_itor_new(hb_tree *tree);
// Releases the iterator only.
void hb_itor_free(hb_itor *itor);
bool hb_itor_valid(const hb_itor *itor);
void hb_itor_invalidate(hb_itor *itor);
// Move to the smallest / largest entry; return whether the iterator is valid afterwards.
bool hb_itor_first(hb_itor *itor);
bool hb_itor_last(hb_itor *itor);
// Step forward / back; an invalid iterator restarts at the first / last entry.
bool hb_itor_next(hb_itor *itor);
bool hb_itor_prev(hb_itor *itor);
// count steps; false as soon as a step leaves the iterator invalid.
bool hb_itor_nextn(hb_itor *itor, uint64_t count);
bool hb_itor_prevn(hb_itor *itor, uint64_t count);
// Key of the current entry, or NULL when invalid.
void *hb_itor_key(const hb_itor *itor);
// Address of the current entry's datum slot, or NULL when invalid.
void **hb_itor_data(hb_itor *itor);
