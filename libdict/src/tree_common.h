#pragma once
// Shared machinery of the ordered dictionaries: the callback types, the memory hooks,
// the record prefixes every tree kind starts with, and the operations that only need
// those prefixes (searches, neighbours, plain rotations, iteration, clearing, cloning).

#include <cstddef>
#include <cstdint>

// Negative when a sorts before b, 0 when equal, positive after. The searched key is always a.
typedef int32_t (*dict_compare_func)(const void *a, const void *b);
// Called once for every entry that leaves a tree (removal, clearing, freeing).
typedef void (*dict_delete_func)(void *key, void *datum);
// Walk callback; returning false stops the walk.
typedef bool (*dict_visit_func)(const void *key, void *datum);
// Lets a clone replace the copied key and datum with deep copies.
typedef void (*dict_key_datum_clone_func)(void **key, void **datum);

typedef void *(*dict_malloc_func)(size_t size);
typedef void (*dict_free_func)(void *ptr);

// Where every tree record, node and iterator comes from and goes back to. The dictionary
// library depends on nothing else, so they start as the plain process heap; the core library
// points them at its counting allocator at start-up (dict_alloc_hook = qmx_mem_alloc,
// dict_free_hook = qmx_mem_free) so that a tree left behind shows in its leak report.
// Both pairs use the process heap underneath, so a block may be released through either.
extern dict_malloc_func dict_alloc_hook;
extern dict_free_func dict_free_hook;

// Process heap, uncounted.
void *dict_default_alloc(size_t size);
// Ignores NULL.
void dict_default_free(void *ptr);

// Default ordering: the key pointers themselves as unsigned addresses; -1, 0 or +1.
int32_t dict_compare_ptr(const void *a, const void *b);

// A broken precondition is a programming error: report it and end the process.
[[noreturn]] void dict_assert_fail(const char *file, int line, const char *func, const char *cond);
#define DICT_ASSERT(cond)                                          \
    do {                                                           \
        if (!(cond)) {                                             \
            dict_assert_fail(__FILE__, __LINE__, __func__, #cond); \
        }                                                          \
    } while (0)

// Every node kind begins with these fields, in this order.
struct tree_node_base {
    void *key;
    void *datum;
    tree_node_base *parent;
    tree_node_base *llink;
    tree_node_base *rlink;
};

// Every tree kind begins with these fields, in this order.
struct tree_base {
    tree_node_base *root;
    uint64_t count;
    dict_compare_func cmp;
    dict_delete_func del;
};

// Iterator over any tree kind; node NULL means it points at nothing (invalid).
struct tree_iterator {
    tree_base *tree;
    tree_node_base *node;
};

// A descent is bound by memory latency: the compare waits for the caller's key, and only
// then is the next node known. Asking for both children before comparing lets those loads
// overlap the compare (a prefetch of NULL is harmless).
inline void tree_node_prefetch_children(const tree_node_base *node) {
    __builtin_prefetch(node->llink);
    __builtin_prefetch(node->rlink);
}

// Plain rotations without balance bookkeeping; the child that moves up must exist.
void tree_node_rot_left(tree_base *tree, tree_node_base *node);
void tree_node_rot_right(tree_base *tree, tree_node_base *node);

tree_node_base *tree_node_next(tree_node_base *node);
tree_node_base *tree_node_prev(tree_node_base *node);
tree_node_base *tree_node_min(tree_node_base *node);
tree_node_base *tree_node_max(tree_node_base *node);

tree_node_base *tree_search_node(const tree_base *tree, const void *key);
tree_node_base *tree_search_le_node(const tree_base *tree, const void *key);
tree_node_base *tree_search_lt_node(const tree_base *tree, const void *key);
tree_node_base *tree_search_ge_node(const tree_base *tree, const void *key);
tree_node_base *tree_search_gt_node(const tree_base *tree, const void *key);

// Datum of the node the matching node search finds, or NULL.
void *tree_search(const tree_base *tree, const void *key);
void *tree_search_le(const tree_base *tree, const void *key);
void *tree_search_lt(const tree_base *tree, const void *key);
void *tree_search_ge(const tree_base *tree, const void *key);
void *tree_search_gt(const tree_base *tree, const void *key);

void *tree_min(const tree_base *tree);
void *tree_max(const tree_base *tree);

// Visits in ascending order until visit returns false; the stopping call is counted.
uint64_t tree_traverse(tree_base *tree, dict_visit_func visit);
uint64_t tree_count(const tree_base *tree);
// Deletes and releases every node; returns the count before clearing.
uint64_t tree_clear(tree_base *tree);
// tree_clear, then releases the record.
uint64_t tree_free(tree_base *tree);
// Deletes and releases a node, then its left and its right subtree.
void tree_node_free(tree_base *tree, tree_node_base *node);

// Copies a tree record of tree_size bytes whose nodes are node_size bytes. NULL when out of
// memory; a copy is never returned with nodes missing.
tree_base *tree_clone(const tree_base *tree, size_t tree_size, size_t node_size,
                      dict_key_datum_clone_func clone_func);

// Depth of the shallowest / deepest leaf, the root counting 1; 0 for an empty tree.
uint64_t tree_min_leaf_depth(const tree_base *tree);
uint64_t tree_max_leaf_depth(const tree_base *tree);

// Generic iteration. Unlike the hb_itor_ steps, next/prev on an invalid iterator stay invalid.
bool tree_iterator_valid(const tree_iterator *iterator);
void tree_iterator_invalidate(tree_iterator *iterator);
// Invalidates the iterator and releases it (not the tree).
void tree_iterator_free(tree_iterator *iterator);
bool tree_iterator_next(tree_iterator *iterator);
bool tree_iterator_prev(tree_iterator *iterator);
bool tree_iterator_next_n(tree_iterator *iterator, uint64_t count);
bool tree_iterator_prev_n(tree_iterator *iterator, uint64_t count);
bool tree_iterator_first(tree_iterator *iterator);
bool tree_iterator_last(tree_iterator *iterator);
// Key of the current node, or NULL when invalid.
void *tree_iterator_key(const tree_iterator *iterator);
// Address of the current node's datum slot, or NULL when invalid.
void **tree_iterator_data(const tree_iterator *iterator);
// Position on the node the matching search finds; returns whether the iterator is valid.
bool tree_iterator_search(tree_iterator *iterator, const void *key);
bool tree_iterator_search_le(tree_iterator *iterator, const void *key);
bool tree_iterator_search_lt(tree_iterator *iterator, const void *key);
bool tree_iterator_search_ge(tree_iterator *iterator, const void *key);
bool tree_iterator_search_gt(tree_iterator *iterator, const void *key);
