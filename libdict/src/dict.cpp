/*
 * Binds the height-balanced tree to the dictionary tables and supplies key comparisons and a
 * string hash. A dict or dict_itor is a small record holding an untyped object pointer and a
 * pointer to a static table; the wrappers in dict.h hand the object to a slot, which casts it back
 * and calls the tree. Record and object are separate allocations: the record comes first, and if
 * the object cannot be made the record is given back and NULL returned.
 */
#include "dict.h"

namespace {

// Subtracting two flags yields the sign without the overflow x - y could have: -2147483648 against
// 1 gives 0 - 1 = -1.
template <typename T>
int32_t compare_as(const void *a, const void *b) {
    const T x = *static_cast<const T *>(a);
    const T y = *static_cast<const T *>(b);
    return (x > y) - (x < y);
}

hb_tree *tree_of(void *obj) {
    return static_cast<hb_tree *>(obj);
}
const hb_tree *tree_of(const void *obj) {
    return static_cast<const hb_tree *>(obj);
}
// The cast names hb_itor because a void pointer must go back to the type it was made from, and
// hb_itor_new made it; the step to tree_iterator is then an ordinary conversion.
tree_iterator *itor_of(void *obj) {
    return static_cast<hb_itor *>(obj);
}
const tree_iterator *itor_of(const void *obj) {
    return static_cast<const hb_itor *>(obj);
}

// Slots are filled by position, so the order must follow dict_ops. The five searches share one
// signature, and the compiler would not notice two of them swapped.
const dict_ops hb_tree_ops = {
    [](void *obj) { return hb_dict_itor_new(tree_of(obj)); },
    [](void *obj) { return tree_free(tree_of(obj)); },
    [](void *obj, void *key, bool *inserted) { return hb_tree_insert(tree_of(obj), key, inserted); },
    [](void *obj, const void *key) { return tree_search(tree_of(obj), key); },
    [](void *obj, const void *key) { return tree_search_le(tree_of(obj), key); },
    [](void *obj, const void *key) { return tree_search_lt(tree_of(obj), key); },
    [](void *obj, const void *key) { return tree_search_ge(tree_of(obj), key); },
    [](void *obj, const void *key) { return tree_search_gt(tree_of(obj), key); },
    [](void *obj, const void *key) { return hb_tree_remove(tree_of(obj), key); },
    [](void *obj) { return tree_clear(tree_of(obj)); },
    [](void *obj, dict_visit_func visit) { return tree_traverse(tree_of(obj), visit); },
    [](const void *obj) { return tree_count(tree_of(obj)); },
    [](const void *obj) { return hb_tree_verify(tree_of(obj)); },
    [](const void *obj, dict_key_datum_clone_func clone_func) -> void * {
        return hb_tree_clone(tree_of(obj), clone_func);
    },
};

// Positional like the table above, with several slots of equal signature. The slots move the
// iterator through the shared tree_iterator functions, not the hb_itor ones.
const dict_itor_ops tree_itor_ops = {
    [](void *it) { tree_iterator_free(itor_of(it)); },
    [](const void *it) { return tree_iterator_valid(itor_of(it)); },
    [](void *it) { tree_iterator_invalidate(itor_of(it)); },
    [](void *it) { return tree_iterator_next(itor_of(it)); },
    [](void *it) { return tree_iterator_prev(itor_of(it)); },
    [](void *it, uint64_t n) { return tree_iterator_next_n(itor_of(it), n); },
    [](void *it, uint64_t n) { return tree_iterator_prev_n(itor_of(it), n); },
    [](void *it) { return tree_iterator_first(itor_of(it)); },
    [](void *it) { return tree_iterator_last(itor_of(it)); },
    [](const void *it) { return tree_iterator_key(itor_of(it)); },
    [](const void *it) { return tree_iterator_data(itor_of(it)); },
    [](void *it, const void *key) { return tree_iterator_search(itor_of(it), key); },
    [](void *it, const void *key) { return tree_iterator_search_le(itor_of(it), key); },
    [](void *it, const void *key) { return tree_iterator_search_lt(itor_of(it), key); },
    [](void *it, const void *key) { return tree_iterator_search_ge(itor_of(it), key); },
    [](void *it, const void *key) { return tree_iterator_search_gt(itor_of(it), key); },
};

}  // namespace

dict *hb_dict_new(dict_compare_func cmp, dict_delete_func del) {
    auto *dct = static_cast<dict *>(dict_alloc_hook(sizeof(dict)));
    if (dct == NULL) {
        return NULL;
    }
    dct->object = hb_tree_new(cmp, del);
    if (dct->object == NULL) {
        dict_free_hook(dct);
        return NULL;
    }
    dct->operations = &hb_tree_ops;
    return dct;
}

dict_itor *hb_dict_itor_new(hb_tree *tree) {
    DICT_ASSERT(tree != NULL);
    auto *itor = static_cast<dict_itor *>(dict_alloc_hook(sizeof(dict_itor)));
    if (itor == NULL) {
        return NULL;
    }
    itor->object = hb_itor_new(tree);
    if (itor->object == NULL) {
        dict_free_hook(itor);
        return NULL;
    }
    itor->operations = &tree_itor_ops;
    return itor;
}

uint64_t dict_free(dict *dct) {
    DICT_ASSERT(dct != NULL);
    // The tree must go before the record that holds its address. Iterators over this tree keep
    // that address too, so they must not be moved afterwards.
    const uint64_t count = dct->operations->dfree(dct->object);
    dict_free_hook(dct);
    return count;
}

dict *dict_clone(dict *dct, dict_key_datum_clone_func clone_func) {
    DICT_ASSERT(dct != NULL);
    auto *copy = static_cast<dict *>(dict_alloc_hook(sizeof(dict)));
    if (copy == NULL) {
        return NULL;
    }
    // The source's own table does the copying, so this function needs no knowledge of the tree
    // kind.
    copy->object = dct->operations->clone(dct->object, clone_func);
    if (copy->object == NULL) {
        dict_free_hook(copy);
        return NULL;
    }
    copy->operations = dct->operations;
    return copy;
}

void dict_itor_free(dict_itor *itor) {
    DICT_ASSERT(itor != NULL);
    itor->operations->ifree(itor->object);
    dict_free_hook(itor);
}

int32_t dict_compare_int(const void *a, const void *b) {
    return compare_as<int32_t>(a, b);
}
int32_t dict_compare_uint(const void *a, const void *b) {
    return compare_as<uint32_t>(a, b);
}
// Reads four bytes at each address whatever size long has on the platform, so keys must be stored
// as 32-bit values.
int32_t dict_compare_long(const void *a, const void *b) {
    return compare_as<int32_t>(a, b);
}
int32_t dict_compare_ulong(const void *a, const void *b) {
    return compare_as<uint32_t>(a, b);
}

int32_t dict_compare_str(const void *a, const void *b) {
    const auto *p = static_cast<const signed char *>(a);
    const auto *q = static_cast<const signed char *>(b);
    // Stops at the first difference or at a common end. If b ends first its 0 differs from *p, so
    // neither string is read past its terminator. "ab" against "abc" stops at 0 and 'c' and gives
    // -1.
    while (*p != 0 && *p == *q) {
        ++p;
        ++q;
    }
    return (*p > *q) - (*p < *q);
}

uint32_t dict_hash_str(const void *str) {
    uint32_t hash = 2166136261u;
    // Bytes are read as unsigned: a signed 0x80 would widen to 0xFFFFFF80 and flip the upper 24
    // bits of the hash as well. The product wraps modulo 2^32, which is well defined for uint32_t.
    for (const auto *p = static_cast<const unsigned char *>(str); *p != 0; ++p) {
        hash ^= *p;
        hash *= 16777619u;
    }
    return hash;
}
