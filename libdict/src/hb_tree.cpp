/*
 * Implements a height-balanced search tree whose nodes keep bal, the right height minus the left,
 * within -1 to 1. An insertion first finds a place, starting from the last inserted node (the
 * finger) when it can and from the root otherwise, then hangs the node there and repairs balances
 * up to one pivot. A removal unlinks a node with at most one child and may repair all the way to
 * the root. Both rely on the two rotation functions to keep balances exact. The finger must be
 * dropped whenever its node could be freed, so removal and clearing reset it.
 */
#include "hb_tree.h"

#include <algorithm>
#include <cstdio>

namespace {

// Valid because insertion and cloning size the nodes of this tree as hb_node. A NULL link stays
// NULL, so callers may convert first and test afterwards.
hb_node *hb(tree_node_base *node) {
    return static_cast<hb_node *>(node);
}

// Reports a broken invariant without ending the process: verification is a diagnostic.
#define VERIFY(cond)                                                                                     \
    do {                                                                                                 \
        if (!(cond)) {                                                                                   \
            std::fprintf(stderr, "\n%s:%d (%s) verification failed: %s\n", __FILE__, __LINE__, __func__, \
                         #cond);                                                                         \
            return false;                                                                                \
        }                                                                                                \
    } while (0)

// Checks a subtree bottom-up and reports its height in nodes: 0 for an empty link, 1 for a leaf. A
// failure leaves height unset, which is harmless because callers stop on false.
bool node_verify(const hb_tree *tree, const hb_node *parent, const hb_node *node, uint64_t *height) {
    if (parent == NULL) {
        VERIFY(tree->root == node);
    } else {
        VERIFY(parent->llink == node || parent->rlink == node);
    }
    if (node == NULL) {
        *height = 0;
        return true;
    }
    VERIFY(node->parent == parent);
    VERIFY(node->bal >= -1);
    VERIFY(node->bal <= 1);
    uint64_t lheight = 0;
    uint64_t rheight = 0;
    if (!node_verify(tree, node, hb(node->llink), &lheight) ||
        !node_verify(tree, node, hb(node->rlink), &rheight)) {
        return false;
    }
    // With a left height of 1 and a right height of 2, bal must be 1 and the height reported is 3.
    VERIFY(node->bal == (int)rheight - (int)lheight);
    *height = std::max(lheight, rheight) + 1;
    return true;
}

// Counts edges on the longest way down, so a leaf gives 0, one less than node_verify reports for
// it.
uint64_t node_height(const tree_node_base *node) {
    uint64_t h = 0;
    if (node->llink != NULL) {
        h = node_height(node->llink) + 1;
    }
    if (node->rlink != NULL) {
        h = std::max(h, node_height(node->rlink) + 1);
    }
    return h;
}

// Edges to the nearest node that lacks a child; a node with one child therefore gives 0, however
// deep the other side is.
uint64_t node_mheight(const tree_node_base *node) {
    if (node->llink == NULL || node->rlink == NULL) {
        return 0;
    }
    return std::min(node_mheight(node->llink), node_mheight(node->rlink)) + 1;
}

// Sums the distance from the root over the nodes below this one; level is the distance of its
// children. A root with two children, one of which has a child of its own, gives 1 + 1 + 2 = 4.
uint64_t node_pathlen(const tree_node_base *node, uint64_t level) {
    uint64_t n = 0;
    if (node->llink != NULL) {
        n += level + node_pathlen(node->llink, level + 1);
    }
    if (node->rlink != NULL) {
        n += level + node_pathlen(node->rlink, level + 1);
    }
    return n;
}

}  // namespace

hb_tree *hb_tree_new(dict_compare_func cmp, dict_delete_func del) {
    auto *tree = static_cast<hb_tree *>(dict_alloc_hook(sizeof(hb_tree)));
    if (tree == NULL) {
        return NULL;
    }
    tree->root = NULL;
    tree->count = 0;
    // Filling in a comparison here lets the searches call cmp without a test. del may stay NULL,
    // and is tested before its calls.
    tree->cmp = cmp != NULL ? cmp : dict_compare_ptr;
    tree->del = del;
    tree->rotations = 0;
    tree->finger = NULL;
    return tree;
}

uint64_t hb_tree_free(hb_tree *tree) {
    DICT_ASSERT(tree != NULL);
    uint64_t count = 0;
    if (tree->root != NULL) {
        count = hb_tree_clear(tree);
    }
    dict_free_hook(tree);
    return count;
}

uint64_t hb_tree_clear(hb_tree *tree) {
    DICT_ASSERT(tree != NULL);
    const uint64_t count = tree->count;
    tree_node_base *node = tree->root;
    // Frees children before parents without recursion or a stack: go down to a leaf, release it,
    // and climb by the parent link.
    while (node != NULL) {
        if (node->llink != NULL) {
            node = node->llink;
            continue;
        }
        if (node->rlink != NULL) {
            node = node->rlink;
            continue;
        }
        if (tree->del != NULL) {
            tree->del(node->key, node->datum);
        }
        tree_node_base *parent = node->parent;
        dict_free_hook(node);
        tree->count--;
        // Emptying the link keeps the climb from going down to the freed node again; the parent
        // then offers its other side or has become a leaf itself.
        if (parent != NULL) {
            (parent->llink == node ? parent->llink : parent->rlink) = NULL;
        }
        node = parent;
    }
    tree->root = NULL;
    tree->finger = NULL;
    DICT_ASSERT(tree->count == 0);
    return count;
}

bool hb_rot_left(hb_tree *tree, hb_node *node) {
    DICT_ASSERT(node != NULL);
    DICT_ASSERT(node->rlink != NULL);
    hb_node *r = hb(node->rlink);
    // Both the right child and its balance are taken before the rotation, which changes the links.
    const int rb = r->bal;
    tree_node_rot_left(tree, node);
    // These formulas also hold for balances outside -1 to 1, which occur midway through a double
    // rotation. With node at 2 and r at 1, node becomes 2 - 1 - 1 = 0 and r becomes 1 - 1 + 0 = 0.
    // The second line uses the new node->bal, so the order matters.
    node->bal = static_cast<int8_t>(node->bal - 1 - std::max(rb, 0));
    r->bal = static_cast<int8_t>(rb - 1 + std::min<int>(node->bal, 0));
    // For a node at 2, false means the subtree kept its height: with r at 0 the result is node 1
    // and r -1. Removal uses this to decide whether to go on climbing.
    return rb != 0;
}

bool hb_rot_right(hb_tree *tree, hb_node *node) {
    DICT_ASSERT(node != NULL);
    DICT_ASSERT(node->llink != NULL);
    hb_node *l = hb(node->llink);
    const int lb = l->bal;
    tree_node_rot_right(tree, node);
    // Mirror of hb_rot_left. With node at -2 and l at 0, node becomes -1 and l becomes 1, and the
    // height stays the same.
    node->bal = static_cast<int8_t>(node->bal + 1 - std::min(lb, 0));
    l->bal = static_cast<int8_t>(lb + 1 + std::max<int>(node->bal, 0));
    return lb != 0;
}

namespace {

// Where a new key hangs: under parent (on the side cmp tells), with the deepest node of the
// path whose balance is not 0 as pivot; found is the node of an equal key instead.
struct insert_place {
    hb_node *parent;
    // NULL when the balances on the path are all 0; the whole tree then grows by one level.
    hb_node *pivot;
    int32_t cmp;
    hb_node *found;
};

// The place of a key between two neighbours in key order (lo or hi NULL at an end): the empty
// link between them, lo's right or hi's left, the one place a full descent reaches. The pivot
// is the deepest node with a non-zero balance on the way up from there.
insert_place place_between(hb_node *lo, hb_node *hi) {
    insert_place place = {lo, NULL, 1, NULL};
    // Of two neighbours one is an ancestor of the other, so exactly one of the facing links is
    // empty. If lo has a right child, hi is the smallest node of that subtree and has no left
    // child. With 10 above its right child 20, the key 15 goes to the left of 20.
    if (lo == NULL || lo->rlink != NULL) {
        place = {hi, NULL, -1, NULL};
    }
    for (hb_node *node = place.parent; node != NULL; node = hb(node->parent)) {
        if (node->bal != 0) {
            place.pivot = node;
            break;
        }
    }
    return place;
}

// Keys usually arrive in order, ascending or descending. One or two comparisons with the last
// inserted node and its neighbour settle such a key without the descent from the root. False
// when the key lies elsewhere.
bool place_near_finger(const hb_tree *tree, const void *key, insert_place *place) {
    // The caller must make sure that there is a finger. On a false return place is left untouched.
    hb_node *finger = tree->finger;
    const int32_t cmp = tree->cmp(key, finger->key);
    if (cmp == 0) {
        *place = {NULL, NULL, 0, finger};
        return true;
    }
    hb_node *other = hb(cmp > 0 ? tree_node_next(finger) : tree_node_prev(finger));
    // At an end of the tree there is no neighbour to compare with, so -cmp stands for "the key
    // lies before it" and the place is accepted.
    const int32_t ocmp = other != NULL ? tree->cmp(key, other->key) : -cmp;
    if (ocmp == 0) {
        *place = {NULL, NULL, 0, other};
        return true;
    }
    // The key must lie between the two nodes, so the signs must differ. With finger 20 and next
    // node 25, key 22 gives 1 and -1 and is accepted, while key 30 gives 1 and 1 and needs the
    // full descent.
    if ((ocmp < 0) != (cmp > 0)) {
        return false;
    }
    *place = cmp > 0 ? place_between(finger, other) : place_between(other, finger);
    return true;
}

// The pivot is the deepest node on the path whose balance is not 0: only there can the new
// node push a balance out of range, and above it no height changes.
insert_place find_place(const hb_tree *tree, const void *key) {
    insert_place place = {NULL, NULL, 0, NULL};
    // For an empty tree the blank place is the answer: no parent means the new node becomes the
    // root. The descent below also relies on place being still blank when the finger did not help.
    if (tree->root == NULL || (tree->finger != NULL && place_near_finger(tree, key, &place))) {
        return place;
    }
    for (hb_node *node = hb(tree->root); node != NULL;) {
        tree_node_prefetch_children(node);
        place.cmp = tree->cmp(key, node->key);
        if (place.cmp == 0) {
            place.found = node;
            return place;
        }
        place.parent = node;
        // Overwriting on the way down leaves the deepest such node in pivot.
        if (node->bal != 0) {
            place.pivot = node;
        }
        node = hb(place.cmp < 0 ? node->llink : node->rlink);
    }
    return place;
}

// Sets the balances from the new node up to the pivot and rotates there when it tipped.
void rebalance_after_insert(hb_tree *tree, hb_node *node, hb_node *parent, hb_node *pivot) {
    hb_node *child = node;
    // The nodes below the pivot had balance 0, so each now leans by one towards the side that
    // grew.
    for (hb_node *p = parent; p != pivot; p = hb(p->parent)) {
        p->bal = p->llink == child ? -1 : 1;
        child = p;
    }
    if (pivot == NULL) {
        return;
    }
    if (pivot->llink == child) {
        // A pivot that leaned the other way reaches 0 and its height is unchanged. One that
        // already leaned left tips to -2: inserting 30, 20, 10 puts 20 at -1 and 30 at -2, and one
        // right rotation brings 20 to the top.
        if (--pivot->bal == -2) {
            if (child->bal > 0) {
                // The child leans inward, so it is rotated first to bring its right child up.
                // Inserting 30, 10, 20 leaves 10 at 1 and 30 at -2; the two rotations put 20 on
                // top. The subtree regains its height from before the insertion, so nothing above
                // needs a change.
                hb_rot_left(tree, child);
                hb_rot_right(tree, pivot);
                tree->rotations += 2;
            } else {
                hb_rot_right(tree, pivot);
                tree->rotations += 1;
            }
        }
    } else if (++pivot->bal == 2) {
        if (child->bal < 0) {
            hb_rot_right(tree, child);
            hb_rot_left(tree, pivot);
            tree->rotations += 2;
        } else {
            hb_rot_left(tree, pivot);
            tree->rotations += 1;
        }
    }
}

}  // namespace

// Returns the address of the datum slot for the caller to fill; a new slot starts as NULL. For an
// equal key the stored key stays and the one passed in is not taken over. NULL means the
// allocation failed, with the tree unchanged and inserted not written.
void **hb_tree_insert(hb_tree *tree, void *key, bool *inserted) {
    DICT_ASSERT(tree != NULL);
    const insert_place place = find_place(tree, key);
    if (place.found != NULL) {
        if (inserted != NULL) {
            *inserted = false;
        }
        return &place.found->datum;
    }

    auto *node = static_cast<hb_node *>(dict_alloc_hook(sizeof(hb_node)));
    if (node == NULL) {
        return NULL;
    }
    node->key = key;
    node->datum = NULL;
    node->parent = place.parent;
    node->llink = NULL;
    node->rlink = NULL;
    node->bal = 0;
    if (inserted != NULL) {
        *inserted = true;
    }
    tree->count++;
    // Set just for nodes newly added; finding an existing key leaves the finger where it was.
    tree->finger = node;
    if (place.parent == NULL) {
        DICT_ASSERT(tree->count == 1);
        tree->root = node;
        return &node->datum;
    }
    (place.cmp < 0 ? place.parent->llink : place.parent->rlink) = node;
    rebalance_after_insert(tree, node, place.parent, place.pivot);
    return &node->datum;
}

void *hb_tree_search(hb_tree *tree, const void *key) {
    return tree_search(tree, key);
}

bool hb_tree_remove(hb_tree *tree, const void *key) {
    DICT_ASSERT(tree != NULL);
    hb_node *node = hb(tree_search_node(tree, key));
    if (node == NULL) {
        return false;
    }
    tree->finger = NULL;  // the node that goes may be the finger, or take its key

    // A node with two children trades places with its neighbour on the taller side, which
    // has at most one child and is cheaper to unlink.
    if (node->llink != NULL && node->rlink != NULL) {
        // Keys and data move, not nodes, so the neighbour's node is the one freed. A datum address
        // or iterator held on the neighbour becomes stale, while one on the removed key's node now
        // shows the neighbour's entry.
        hb_node *out = node->bal > 0 ? hb(tree_node_min(node->rlink)) : hb(tree_node_max(node->llink));
        std::swap(node->key, out->key);
        std::swap(node->datum, out->datum);
        node = out;
    }

    hb_node *parent = hb(node->parent);
    hb_node *child = hb(node->llink != NULL ? node->llink : node->rlink);
    // Must be recorded before the node is freed and the link replaced, as the climb below needs to
    // know which side got shorter.
    const bool was_left = parent != NULL && parent->llink == node;
    if (tree->del != NULL) {
        // After a swap this node holds the key being removed, so del gets the right pair. The key
        // argument may be that same object and is not used from here on.
        tree->del(node->key, node->datum);
    }
    dict_free_hook(node);
    if (child != NULL) {
        child->parent = parent;
    }
    // The removed root had at most one child, whose subtree is already balanced, so no climb is
    // needed.
    if (parent == NULL) {
        tree->root = child;
        tree->count--;
        return true;
    }
    if (was_left) {
        parent->llink = child;
    } else {
        parent->rlink = child;
    }

    // Walk up while the subtree rooted at parent got shorter.
    bool left = was_left;
    uint64_t rotations = 0;
    while (parent != NULL) {
        if (left) {
            parent->bal++;
            // A balance going from 0 to 1 means the other side still sets the height, so the climb
            // ends. From -1 to 0 the subtree got shorter and the climb goes on; from 1 to 2 it
            // needs a rotation.
            if (parent->bal == 1) {
                break;
            }
            if (parent->bal == 2) {
                DICT_ASSERT(parent->rlink != NULL);
                hb_node *r = hb(parent->rlink);
                // A right child leaning left needs two rotations, after which the subtree is
                // always shorter. One that is level or leans right needs one, and a level one
                // keeps the height, which ends the climb.
                if (r->bal < 0) {
                    hb_rot_right(tree, r);
                    hb_rot_left(tree, parent);
                    rotations += 2;
                } else {
                    DICT_ASSERT(parent->rlink->rlink != NULL);
                    const bool shorter = hb_rot_left(tree, parent);
                    rotations += 1;
                    if (!shorter) {
                        break;
                    }
                }
                parent = hb(parent->parent);  // the subtree's new root
            }
        } else {
            parent->bal--;
            // Mirror of the case above: 0 to -1 ends the climb, 1 to 0 continues it, and -1 to -2
            // rotates.
            if (parent->bal == -1) {
                break;
            }
            if (parent->bal == -2) {
                DICT_ASSERT(parent->llink != NULL);
                hb_node *l = hb(parent->llink);
                if (l->bal > 0) {
                    hb_rot_left(tree, l);
                    hb_rot_right(tree, parent);
                    rotations += 2;
                } else {
                    DICT_ASSERT(parent->llink->llink != NULL);
                    const bool shorter = hb_rot_right(tree, parent);
                    rotations += 1;
                    if (!shorter) {
                        break;
                    }
                }
                // The rotation pushed parent down one level, so its own parent is now the top of
                // this subtree and the climb must resume from there.
                parent = hb(parent->parent);
            }
        }
        hb_node *up = hb(parent->parent);
        if (up != NULL) {
            left = up->llink == parent;
        }
        parent = up;
    }
    // Reached by the early exits of the loop too, so rotations made before a break are counted.
    tree->rotations += rotations;
    tree->count--;
    return true;
}

void *hb_tree_min(hb_tree *tree) {
    return tree_min(tree);
}
void *hb_tree_max(hb_tree *tree) {
    return tree_max(tree);
}

uint64_t hb_tree_traverse(hb_tree *tree, dict_visit_func visit) {
    return tree_traverse(tree, visit);
}

uint64_t hb_tree_count(const hb_tree *tree) {
    return tree_count(tree);
}

// An empty tree and a single node both give 0; the count tells them apart.
uint64_t hb_tree_height(const hb_tree *tree) {
    DICT_ASSERT(tree != NULL);
    return tree->root != NULL ? node_height(tree->root) : 0;
}

uint64_t hb_tree_mheight(const hb_tree *tree) {
    DICT_ASSERT(tree != NULL);
    return tree->root != NULL ? node_mheight(tree->root) : 0;
}

uint64_t hb_tree_pathlen(const hb_tree *tree) {
    DICT_ASSERT(tree != NULL);
    // Starts at 1 because the root's children are one edge away; the root itself adds nothing.
    return tree->root != NULL ? node_pathlen(tree->root, 1) : 0;
}

// Covers links, heights and balances, and whether count is zero exactly when the tree is empty.
// Key order and the precise count are not compared. The first mismatch is printed and ends the
// check.
bool hb_tree_verify(const hb_tree *tree) {
    DICT_ASSERT(tree != NULL);
    if (tree->root != NULL) {
        VERIFY(tree->count > 0);
    } else {
        VERIFY(tree->count == 0);
    }
    uint64_t height = 0;
    return node_verify(tree, NULL, hb(tree->root), &height);
}

hb_tree *hb_tree_clone(const hb_tree *tree, dict_key_datum_clone_func clone_func) {
    // The two sizes tell the shared code how large this tree's records are, as it handles nodes
    // through their base type.
    auto *copy = static_cast<hb_tree *>(tree_clone(tree, sizeof(hb_tree), sizeof(hb_node), clone_func));
    if (copy != NULL) {
        // Without a finger the copy's next insertion simply descends from the root.
        copy->finger = NULL;  // it points into the source
    }
    return copy;
}

hb_itor *hb_itor_new(hb_tree *tree) {
    DICT_ASSERT(tree != NULL);
    auto *itor = static_cast<hb_itor *>(dict_alloc_hook(sizeof(hb_itor)));
    if (itor == NULL) {
        return NULL;
    }
    // The iterator borrows the tree, so the tree must outlive its use.
    itor->tree = tree;
    itor->node = NULL;
    return itor;
}

void hb_itor_free(hb_itor *itor) {
    DICT_ASSERT(itor != NULL);
    dict_free_hook(itor);
}

bool hb_itor_valid(const hb_itor *itor) {
    DICT_ASSERT(itor != NULL);
    return itor->node != NULL;
}

void hb_itor_invalidate(hb_itor *itor) {
    DICT_ASSERT(itor != NULL);
    itor->node = NULL;
}

bool hb_itor_first(hb_itor *itor) {
    DICT_ASSERT(itor != NULL);
    return tree_iterator_first(itor);
}

bool hb_itor_last(hb_itor *itor) {
    DICT_ASSERT(itor != NULL);
    return tree_iterator_last(itor);
}

bool hb_itor_next(hb_itor *itor) {
    DICT_ASSERT(itor != NULL);
    // An iterator on no node starts at the first one. Stepping off the end also leaves it on no
    // node, so a further call after false begins again at the front.
    if (itor->node == NULL) {
        return hb_itor_first(itor);
    }
    itor->node = tree_node_next(itor->node);
    return itor->node != NULL;
}

bool hb_itor_prev(hb_itor *itor) {
    DICT_ASSERT(itor != NULL);
    // Likewise from the other end: no node leads to the last one.
    if (itor->node == NULL) {
        return hb_itor_last(itor);
    }
    itor->node = tree_node_prev(itor->node);
    return itor->node != NULL;
}

bool hb_itor_nextn(hb_itor *itor, uint64_t count) {
    DICT_ASSERT(itor != NULL);
    // From no node the first step lands on the first entry, so a count of 2 reaches the second.
    // Running off the end stops at once with false, which keeps the remaining steps from wrapping
    // round. A count of 0 moves nothing and tells whether the iterator is on a node.
    while (count-- > 0) {
        if (!hb_itor_next(itor)) {
            return false;
        }
    }
    return itor->node != NULL;
}

bool hb_itor_prevn(hb_itor *itor, uint64_t count) {
    DICT_ASSERT(itor != NULL);
    // The same rules backwards: from no node, a count of 2 reaches the last entry but one.
    while (count-- > 0) {
        if (!hb_itor_prev(itor)) {
            return false;
        }
    }
    return itor->node != NULL;
}

void *hb_itor_key(const hb_itor *itor) {
    DICT_ASSERT(itor != NULL);
    return itor->node != NULL ? itor->node->key : NULL;
}

void **hb_itor_data(hb_itor *itor) {
    DICT_ASSERT(itor != NULL);
    // Gives the address of the datum, so the caller can replace it in place; the key is returned
    // by value, since changing it would break the order.
    return itor->node != NULL ? &itor->node->datum : NULL;
}
