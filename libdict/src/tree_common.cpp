/*
 * Carries out the work that ordered binary trees share when it needs only the common leading
 * fields of tree, node and iterator records. Descents start at the root and are steered by the
 * tree's compare function, while ordered walks climb through parent links instead of keeping a
 * stack, so a change to a child link must be matched in the child's parent field. The node
 * searches do the real lookup; the datum searches and the iterator searches wrap them. Records and
 * nodes are obtained and released through the two hooks. Balance data is not adjusted here, so a
 * caller that rotates has to correct its own.
 */
#include "tree_common.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The hooks are read at each call, so a block obtained before they are switched goes back through
// whichever free hook is set later. Both pairs must therefore accept each other's blocks.
dict_malloc_func dict_alloc_hook = dict_default_alloc;
dict_free_func dict_free_hook = dict_default_free;

void *dict_default_alloc(size_t size) {
    // malloc(0) may return NULL, which a caller would take for out of memory, so a zero size asks
    // for one byte.
    return std::malloc(size != 0 ? size : 1);
}

void dict_default_free(void *ptr) {
    std::free(ptr);
}

int32_t dict_compare_ptr(const void *a, const void *b) {
    const auto ua = reinterpret_cast<uintptr_t>(a);
    const auto ub = reinterpret_cast<uintptr_t>(b);
    // Two comparisons are subtracted instead of the addresses, whose difference may not fit in 32
    // bits. For a = 0x10 and b = 0x20 this is 0 - 1 = -1.
    return (ua > ub) - (ua < ub);
}

void dict_assert_fail(const char *file, int line, const char *func, const char *cond) {
    std::fprintf(stderr, "\n%s:%d (%s) assertion failed: %s\n", file, line, func, cond);
    std::fflush(stderr);
    std::abort();
}

namespace {

// The parent's link that holds node, or the root slot when node is the root.
tree_node_base **link_to(tree_base *tree, tree_node_base *node) {
    // Relies on node's parent field, so a rotation must call this before it changes that field.
    // Writing through the result replaces node under its parent without a left or right case in
    // the caller.
    tree_node_base *parent = node->parent;
    if (parent == NULL) {
        return &tree->root;
    }
    return parent->llink == node ? &parent->llink : &parent->rlink;
}

// Depths of the shallowest and deepest leaves below root (root at depth 1), walking the
// parent links so that no stack is needed.
void leaf_depths(const tree_node_base *root, uint64_t *min_depth, uint64_t *max_depth) {
    *min_depth = UINT64_MAX;
    *max_depth = 0;
    const tree_node_base *n = root;
    const tree_node_base *from = root->parent;
    // Stopping at root's parent rather than at NULL keeps the walk inside the given subtree.
    const tree_node_base *const end = root->parent;
    uint64_t depth = 1;
    while (n != end) {
        const tree_node_base *next = NULL;
        // Where the walk came from tells what remains: from the parent, the node is new; from the
        // left child, the right side is next; otherwise both sides are done and the walk climbs.
        if (from == n->parent) {
            // A node with one child is no leaf. With 20 over 10 and 30, and 40 right of 30, the
            // leaves are 10 at depth 2 and 40 at depth 3.
            if (n->llink == NULL && n->rlink == NULL) {
                *min_depth = std::min(*min_depth, depth);
                *max_depth = std::max(*max_depth, depth);
            }
            next = n->llink != NULL ? n->llink : n->rlink;
        } else if (from == n->llink) {
            next = n->rlink;
        }
        from = n;
        if (next != NULL) {
            n = next;
            ++depth;
        } else {
            n = n->parent;
            --depth;
        }
    }
}

}  // namespace

void tree_node_rot_left(tree_base *tree, tree_node_base *node) {
    DICT_ASSERT(node != NULL);
    DICT_ASSERT(node->rlink != NULL);
    tree_node_base *nr = node->rlink;
    // Taken while node still has its old parent; after the relinking below it would find a link
    // inside nr.
    tree_node_base **slot = link_to(tree, node);
    // The left subtree of nr holds the keys between node and nr, so it fits as node's right
    // subtree. With 10 over 20 and 15 left of 20, the result is 20 on top, 10 to its left and 15
    // right of 10.
    node->rlink = nr->llink;
    if (node->rlink != NULL) {
        node->rlink->parent = node;
    }
    nr->llink = node;
    // nr must take over the old parent before the next line overwrites it.
    nr->parent = node->parent;
    node->parent = nr;
    *slot = nr;
}

void tree_node_rot_right(tree_base *tree, tree_node_base *node) {
    DICT_ASSERT(node != NULL);
    DICT_ASSERT(node->llink != NULL);
    tree_node_base *nl = node->llink;
    tree_node_base **slot = link_to(tree, node);
    // Mirror of the left rotation: the keys between nl and node move to node's left. With 20 over
    // 10 and 15 right of 10, 10 ends on top, 20 to its right and 15 left of 20.
    node->llink = nl->rlink;
    if (node->llink != NULL) {
        node->llink->parent = node;
    }
    nl->rlink = node;
    nl->parent = node->parent;
    node->parent = nl;
    *slot = nl;
}

tree_node_base *tree_node_next(tree_node_base *node) {
    DICT_ASSERT(node != NULL);
    // With a right subtree, the next key is the smallest one in it; otherwise it is an ancestor.
    if (node->rlink != NULL) {
        return tree_node_min(node->rlink);
    }
    tree_node_base *parent = node->parent;
    // Ancestors reached from their right side are smaller and are passed over. With 10 over 5 and
    // 7 right of 5, the step from 7 passes 5 and stops at 10. From the largest node the climb runs
    // out and gives NULL.
    while (parent != NULL && parent->rlink == node) {
        node = parent;
        parent = parent->parent;
    }
    return parent;
}

tree_node_base *tree_node_prev(tree_node_base *node) {
    DICT_ASSERT(node != NULL);
    if (node->llink != NULL) {
        return tree_node_max(node->llink);
    }
    tree_node_base *parent = node->parent;
    // Ancestors reached from their left side are larger and are passed over; the smallest node
    // ends with NULL.
    while (parent != NULL && parent->llink == node) {
        node = parent;
        parent = parent->parent;
    }
    return parent;
}

tree_node_base *tree_node_min(tree_node_base *node) {
    DICT_ASSERT(node != NULL);
    // The node itself is the answer when it has no left child. Callers check for an empty tree
    // first, since NULL is refused above.
    while (node->llink != NULL) {
        node = node->llink;
    }
    return node;
}

tree_node_base *tree_node_max(tree_node_base *node) {
    DICT_ASSERT(node != NULL);
    while (node->rlink != NULL) {
        node = node->rlink;
    }
    return node;
}

tree_node_base *tree_search_node(const tree_base *tree, const void *key) {
    DICT_ASSERT(tree != NULL);
    tree_node_base *node = tree->root;
    while (node != NULL) {
        tree_node_prefetch_children(node);
        const int32_t c = tree->cmp(key, node->key);
        if (c < 0) {
            node = node->llink;
        } else if (c > 0) {
            node = node->rlink;
        } else {
            return node;
        }
    }
    return NULL;
}

namespace {

// The nearest node on one side of key: above selects the smallest node after it, otherwise the
// greatest node before it; or_equal lets a node that compares equal answer at once.
tree_node_base *nearest_node(const tree_base *tree, const void *key, bool above, bool or_equal) {
    tree_node_base *node = tree->root;
    tree_node_base *best = NULL;
    while (node != NULL) {
        tree_node_prefetch_children(node);
        const int32_t c = tree->cmp(key, node->key);
        // Without or_equal an equal node is not an answer, and the descent goes on to the side
        // where the strict neighbour lies.
        if (c == 0 && or_equal) {
            return node;
        }
        // On equality, above goes right towards larger keys and below goes left towards smaller
        // ones.
        const bool go_right = above ? c >= 0 : c > 0;
        // Going left in an above search means node is larger than key; going right in a below
        // search means it is smaller. Each later candidate lies between key and the previous one,
        // so the last is the nearest. With 20 over 10 and 30, a below search for 25 records 20,
        // goes left at 30 and returns 20.
        if (go_right != above) {
            best = node;  // on the wanted side of key: a candidate, look for a closer one
        }
        node = go_right ? node->rlink : node->llink;
    }
    return best;
}

}  // namespace

// With keys 10, 20 and 30, searching for 20 gives 20 for le and ge, 10 for lt and 30 for gt.
tree_node_base *tree_search_le_node(const tree_base *tree, const void *key) {
    DICT_ASSERT(tree != NULL);
    return nearest_node(tree, key, false, true);
}

tree_node_base *tree_search_lt_node(const tree_base *tree, const void *key) {
    DICT_ASSERT(tree != NULL);
    return nearest_node(tree, key, false, false);
}

tree_node_base *tree_search_ge_node(const tree_base *tree, const void *key) {
    DICT_ASSERT(tree != NULL);
    return nearest_node(tree, key, true, true);
}

tree_node_base *tree_search_gt_node(const tree_base *tree, const void *key) {
    DICT_ASSERT(tree != NULL);
    return nearest_node(tree, key, true, false);
}

namespace {
void *datum_of(const tree_node_base *node) {
    // NULL stands both for no node and for a stored NULL datum; the node searches tell them apart.
    return node != NULL ? node->datum : NULL;
}
}  // namespace

void *tree_search(const tree_base *tree, const void *key) {
    return datum_of(tree_search_node(tree, key));
}
void *tree_search_le(const tree_base *tree, const void *key) {
    return datum_of(tree_search_le_node(tree, key));
}
void *tree_search_lt(const tree_base *tree, const void *key) {
    return datum_of(tree_search_lt_node(tree, key));
}
void *tree_search_ge(const tree_base *tree, const void *key) {
    return datum_of(tree_search_ge_node(tree, key));
}
void *tree_search_gt(const tree_base *tree, const void *key) {
    return datum_of(tree_search_gt_node(tree, key));
}

void *tree_min(const tree_base *tree) {
    DICT_ASSERT(tree != NULL);
    // Gives the key, unlike the tree_search functions, which give the datum.
    return tree->root != NULL ? tree_node_min(tree->root)->key : NULL;
}

void *tree_max(const tree_base *tree) {
    DICT_ASSERT(tree != NULL);
    return tree->root != NULL ? tree_node_max(tree->root)->key : NULL;
}

uint64_t tree_traverse(tree_base *tree, dict_visit_func visit) {
    DICT_ASSERT(tree != NULL);
    DICT_ASSERT(visit != NULL);
    uint64_t count = 0;
    if (tree->root == NULL) {
        return 0;
    }
    // The successor is looked up after visit returns, so visit must not remove or release the
    // current node.
    for (tree_node_base *node = tree_node_min(tree->root); node != NULL; node = tree_node_next(node)) {
        ++count;
        if (!visit(node->key, node->datum)) {
            break;
        }
    }
    return count;
}

uint64_t tree_count(const tree_base *tree) {
    DICT_ASSERT(tree != NULL);
    return tree->count;
}

uint64_t tree_clear(tree_base *tree) {
    DICT_ASSERT(tree != NULL);
    const uint64_t count = tree->count;
    if (tree->root != NULL) {
        // Root and count are reset only after the whole release, so the delete callback must not
        // use the tree meanwhile. Fields beyond the common prefix are left as they were.
        tree_node_free(tree, tree->root);
        tree->root = NULL;
        tree->count = 0;
    }
    return count;
}

uint64_t tree_free(tree_base *tree) {
    DICT_ASSERT(tree != NULL);
    // Clearing comes first because it reads the root and the delete function from the record.
    const uint64_t count = tree_clear(tree);
    dict_free_hook(tree);
    return count;
}

void tree_node_free(tree_base *tree, tree_node_base *node) {
    DICT_ASSERT(tree != NULL);
    DICT_ASSERT(node != NULL);
    // Recursion depth is the subtree's height, which balancing keeps logarithmic.
    tree_node_base *const llink = node->llink;
    // Both child links are saved before the node is released, as they cannot be read afterwards.
    tree_node_base *const rlink = node->rlink;
    if (tree->del != NULL) {
        tree->del(node->key, node->datum);
    }
    dict_free_hook(node);
    if (llink != NULL) {
        tree_node_free(tree, llink);
    }
    if (rlink != NULL) {
        tree_node_free(tree, rlink);
    }
}

tree_base *tree_clone(const tree_base *tree, size_t tree_size, size_t node_size,
                      dict_key_datum_clone_func clone_func) {
    DICT_ASSERT(tree != NULL);
    DICT_ASSERT(tree_size >= sizeof(tree_base));
    DICT_ASSERT(node_size >= sizeof(tree_node_base));

    auto *copy = static_cast<tree_base *>(dict_alloc_hook(tree_size));
    if (copy == NULL) {
        return NULL;
    }
    // Copies fields beyond the common prefix too; a node pointer among them still refers to the
    // source's nodes.
    std::memcpy(copy, tree, tree_size);
    // Starting from an empty tree and counting node by node keeps the copy well formed at each
    // step, so tree_clear can take down a partial one.
    copy->root = NULL;
    copy->count = 0;
    if (tree->root == NULL) {
        return copy;
    }

    // Pre-order copy along parent links: src walks the source, dst is the matching copy.
    const tree_node_base *src = tree->root;
    tree_node_base *dst_parent = NULL;
    tree_node_base **dst_slot = &copy->root;
    for (;;) {
        auto *dst = static_cast<tree_node_base *>(dict_alloc_hook(node_size));
        if (dst == NULL) {
            break;
        }
        // Brings over key, datum and any extra node fields; the three links would still point into
        // the source and are replaced.
        std::memcpy(dst, src, node_size);
        dst->parent = dst_parent;
        dst->llink = NULL;
        dst->rlink = NULL;
        *dst_slot = dst;
        ++copy->count;
        // The node is already linked here, so a later failure reaches this entry through
        // tree_clear.
        if (clone_func != NULL) {
            clone_func(&dst->key, &dst->datum);
        }

        if (src->llink != NULL) {
            src = src->llink;
            dst_parent = dst;
            dst_slot = &dst->llink;
            continue;
        }
        // Reached only without a left child. When there is one, the right subtree waits until the
        // climb below comes back from the left.
        if (src->rlink != NULL) {
            src = src->rlink;
            dst_parent = dst;
            dst_slot = &dst->rlink;
            continue;
        }
        // Climb until a source node has a right subtree that was not copied yet.
        const tree_node_base *s = src;
        tree_node_base *d = dst;
        for (;;) {
            const tree_node_base *sp = s->parent;
            // Back at the source's root with nothing waiting, so the copy is complete.
            if (s == tree->root || sp == NULL) {
                return copy;
            }
            tree_node_base *dp = d->parent;
            // Only an arrival from the left can leave a right subtree to copy. With 20 over 10 and
            // 30, the order is 20, 10, then 30 after climbing from 10 to 20. s and d climb in
            // step, so dp is the copy of sp.
            if (sp->llink == s && sp->rlink != NULL) {
                src = sp->rlink;
                dst_parent = dp;
                dst_slot = &dp->rlink;
                break;
            }
            s = sp;
            d = dp;
        }
    }

    // Out of memory part-way: a partial copy is useless, so take it down. Entries that the
    // clone callback deep-copied belong to the copy and go through its delete function;
    // without a callback they are still the source's and must not be deleted.
    if (clone_func == NULL) {
        copy->del = NULL;
    }
    // If the first node could not be allocated, the root is still NULL and only the record remains
    // to release.
    tree_clear(copy);
    dict_free_hook(copy);
    return NULL;
}

uint64_t tree_min_leaf_depth(const tree_base *tree) {
    DICT_ASSERT(tree != NULL);
    if (tree->root == NULL) {
        return 0;
    }
    uint64_t min_depth = 0;
    uint64_t max_depth = 0;
    // Walks every node, so the cost grows with the count; a non-empty tree has a leaf, so both
    // zeros are overwritten.
    leaf_depths(tree->root, &min_depth, &max_depth);
    return min_depth;
}

uint64_t tree_max_leaf_depth(const tree_base *tree) {
    DICT_ASSERT(tree != NULL);
    if (tree->root == NULL) {
        return 0;
    }
    uint64_t min_depth = 0;
    uint64_t max_depth = 0;
    leaf_depths(tree->root, &min_depth, &max_depth);
    return max_depth;
}

bool tree_iterator_valid(const tree_iterator *iterator) {
    DICT_ASSERT(iterator != NULL);
    return iterator->node != NULL;
}

void tree_iterator_invalidate(tree_iterator *iterator) {
    DICT_ASSERT(iterator != NULL);
    iterator->node = NULL;
}

void tree_iterator_free(tree_iterator *iterator) {
    DICT_ASSERT(iterator != NULL);
    iterator->node = NULL;
    dict_free_hook(iterator);
}

bool tree_iterator_next(tree_iterator *iterator) {
    DICT_ASSERT(iterator != NULL);
    DICT_ASSERT(iterator->tree != NULL);
    if (iterator->node != NULL) {
        // Reads the current node's links, so that node must still be in the tree. Stepping past
        // the last entry loses the position, and a step back does not recover it.
        iterator->node = tree_node_next(iterator->node);
    }
    return iterator->node != NULL;
}

bool tree_iterator_prev(tree_iterator *iterator) {
    DICT_ASSERT(iterator != NULL);
    DICT_ASSERT(iterator->tree != NULL);
    if (iterator->node != NULL) {
        iterator->node = tree_node_prev(iterator->node);
    }
    return iterator->node != NULL;
}

bool tree_iterator_next_n(tree_iterator *iterator, uint64_t count) {
    DICT_ASSERT(iterator != NULL);
    DICT_ASSERT(iterator->tree != NULL);
    // A count of 0 leaves the position alone and reports whether it is valid. From 10 in 10, 20,
    // 30, two steps reach 30, and three leave the iterator invalid.
    while (iterator->node != NULL && count-- > 0) {
        iterator->node = tree_node_next(iterator->node);
    }
    return iterator->node != NULL;
}

bool tree_iterator_prev_n(tree_iterator *iterator, uint64_t count) {
    DICT_ASSERT(iterator != NULL);
    DICT_ASSERT(iterator->tree != NULL);
    while (iterator->node != NULL && count-- > 0) {
        iterator->node = tree_node_prev(iterator->node);
    }
    return iterator->node != NULL;
}

bool tree_iterator_first(tree_iterator *iterator) {
    DICT_ASSERT(iterator != NULL);
    DICT_ASSERT(iterator->tree != NULL);
    // The root is checked first because tree_node_min refuses NULL; an empty tree makes the
    // iterator invalid.
    iterator->node = iterator->tree->root != NULL ? tree_node_min(iterator->tree->root) : NULL;
    return iterator->node != NULL;
}

bool tree_iterator_last(tree_iterator *iterator) {
    DICT_ASSERT(iterator != NULL);
    DICT_ASSERT(iterator->tree != NULL);
    iterator->node = iterator->tree->root != NULL ? tree_node_max(iterator->tree->root) : NULL;
    return iterator->node != NULL;
}

void *tree_iterator_key(const tree_iterator *iterator) {
    DICT_ASSERT(iterator != NULL);
    DICT_ASSERT(iterator->tree != NULL);
    return iterator->node != NULL ? iterator->node->key : NULL;
}

void **tree_iterator_data(const tree_iterator *iterator) {
    DICT_ASSERT(iterator != NULL);
    DICT_ASSERT(iterator->tree != NULL);
    // Points into the node itself: a write changes the tree's entry without calling delete on the
    // old datum, and the address lasts only as long as the node.
    return iterator->node != NULL ? &iterator->node->datum : NULL;
}

namespace {
bool iterator_seek(tree_iterator *iterator, const void *key,
                   tree_node_base *(*search)(const tree_base *, const void *)) {
    DICT_ASSERT(iterator != NULL);
    DICT_ASSERT(iterator->tree != NULL);
    // The old position is replaced even when nothing is found, so a failed search leaves the
    // iterator invalid.
    iterator->node = search(iterator->tree, key);
    return iterator->node != NULL;
}
}  // namespace

bool tree_iterator_search(tree_iterator *iterator, const void *key) {
    return iterator_seek(iterator, key, tree_search_node);
}
bool tree_iterator_search_le(tree_iterator *iterator, const void *key) {
    return iterator_seek(iterator, key, tree_search_le_node);
}
bool tree_iterator_search_lt(tree_iterator *iterator, const void *key) {
    return iterator_seek(iterator, key, tree_search_lt_node);
}
bool tree_iterator_search_ge(tree_iterator *iterator, const void *key) {
    return iterator_seek(iterator, key, tree_search_ge_node);
}
// Seeking beyond the largest key, such as gt 30 in 10, 20, 30, invalidates the iterator.
bool tree_iterator_search_gt(tree_iterator *iterator, const void *key) {
    return iterator_seek(iterator, key, tree_search_gt_node);
}
