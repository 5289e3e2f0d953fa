#pragma once
// Dictionary front end: a tree behind a table of operations, so that a holder of a dict
// or dict_itor reaches every operation without knowing the tree kind. Also ready-made key
// comparisons and a string hash for callers that create dictionaries.

#include <cstddef>
#include <cstdint>

#include "hb_tree.h"
#include "tree_common.h"

struct dict_itor;

// Operations of one tree kind; every slot takes the tree object first.
struct dict_ops {
    dict_itor *(*inew)(void *obj);
    uint64_t (*dfree)(void *obj);
    void **(*insert)(void *obj, void *key, bool *inserted);
    void *(*search)(void *obj, const void *key);
    void *(*search_le)(void *obj, const void *key);
    void *(*search_lt)(void *obj, const void *key);
    void *(*search_ge)(void *obj, const void *key);
    void *(*search_gt)(void *obj, const void *key);
    bool (*remove)(void *obj, const void *key);
    uint64_t (*clear)(void *obj);
    uint64_t (*traverse)(void *obj, dict_visit_func visit);
    uint64_t (*count)(const void *obj);
    bool (*verify)(const void *obj);
    void *(*clone)(const void *obj, dict_key_datum_clone_func clone_func);
};

// Operations of one iterator kind; every slot takes the iterator object first.
struct dict_itor_ops {
    void (*ifree)(void *itor);
    bool (*valid)(const void *itor);
    void (*invalidate)(void *itor);
    bool (*next)(void *itor);
    bool (*prev)(void *itor);
    bool (*nextn)(void *itor, uint64_t count);
    bool (*prevn)(void *itor, uint64_t count);
    bool (*first)(void *itor);
    bool (*last)(void *itor);
    void *(*key)(const void *itor);
    void **(*data)(const void *itor);
    bool (*search)(void *itor, const void *key);
    bool (*search_le)(void *itor, const void *key);
    bool (*search_lt)(void *itor, const void *key);
    bool (*search_ge)(void *itor, const void *key);
    bool (*search_gt)(void *itor, const void *key);
};

struct dict {
    void *object;                // the tree (an hb_tree for the height-balanced kind)
    const dict_ops *operations;  // shared by every dictionary of the kind
};

struct dict_itor {
    void *object;  // the iterator (an hb_itor for the height-balanced kind)
    const dict_itor_ops *operations;
};

// New empty height-balanced dictionary; NULL when out of memory (nothing left allocated).
// A NULL compare orders keys by address.
dict *hb_dict_new(dict_compare_func cmp, dict_delete_func del);
// New iterator (pointing at nothing) over an hb_tree; NULL when out of memory.
dict_itor *hb_dict_itor_new(hb_tree *tree);

// Deletes every entry, releases the tree and the dictionary; returns the number removed.
uint64_t dict_free(dict *dct);
// Copy sharing the operation table; NULL when out of memory (nothing left allocated).
dict *dict_clone(dict *dct, dict_key_datum_clone_func clone_func);
// Releases the iterator and its record (not the tree).
void dict_itor_free(dict_itor *itor);

// Calls through the tables; the dictionary or iterator must not be NULL.
inline dict_itor *dict_itor_new(dict *dct) {
    return dct->operations->inew(dct->object);
}
inline void **dict_insert(dict *dct, void *key, bool *inserted) {
    return dct->operations->insert(dct->object, key, inserted);
}
inline void *dict_search(dict *dct, const void *key) {
    return dct->operations->search(dct->object, key);
}
inline void *dict_search_le(dict *dct, const void *key) {
    return dct->operations->search_le(dct->object, key);
}
inline void *dict_search_lt(dict *dct, const void *key) {
    return dct->operations->search_lt(dct->object, key);
}
inline void *dict_search_ge(dict *dct, const void *key) {
    return dct->operations->search_ge(dct->object, key);
}
inline void *dict_search_gt(dict *dct, const void *key) {
    return dct->operations->search_gt(dct->object, key);
}
inline bool dict_remove(dict *dct, const void *key) {
    return dct->operations->remove(dct->object, key);
}
inline uint64_t dict_clear(dict *dct) {
    return dct->operations->clear(dct->object);
}
inline uint64_t dict_traverse(dict *dct, dict_visit_func visit) {
    return dct->operations->traverse(dct->object, visit);
}
inline uint64_t dict_count(const dict *dct) {
    return dct->operations->count(dct->object);
}
inline bool dict_verify(const dict *dct) {
    return dct->operations->verify(dct->object);
}

inline bool dict_itor_valid(const dict_itor *it) {
    return it->operations->valid(it->object);
}
inline void dict_itor_invalidate(dict_itor *it) {
    it->operations->invalidate(it->object);
}
inline bool dict_itor_next(dict_itor *it) {
    return it->operations->next(it->object);
}
inline bool dict_itor_prev(dict_itor *it) {
    return it->operations->prev(it->object);
}
inline bool dict_itor_nextn(dict_itor *it, uint64_t n) {
    return it->operations->nextn(it->object, n);
}
inline bool dict_itor_prevn(dict_itor *it, uint64_t n) {
    return it->operations->prevn(it->object, n);
}
inline bool dict_itor_first(dict_itor *it) {
    return it->operations->first(it->object);
}
inline bool dict_itor_last(dict_itor *it) {
    return it->operations->last(it->object);
}
inline void *dict_itor_key(const dict_itor *it) {
    return it->operations->key(it->object);
}
inline void **dict_itor_data(const dict_itor *it) {
    return it->operations->data(it->object);
}
inline bool dict_itor_search(dict_itor *it, const void *key) {
    return it->operations->search(it->object, key);
}
inline bool dict_itor_search_le(dict_itor *it, const void *key) {
    return it->operations->search_le(it->object, key);
}
inline bool dict_itor_search_lt(dict_itor *it, const void *key) {
    return it->operations->search_lt(it->object, key);
}
inline bool dict_itor_search_ge(dict_itor *it, const void *key) {
    return it->operations->search_ge(it->object, key);
}
inline bool dict_itor_search_gt(dict_itor *it, const void *key) {
    return it->operations->search_gt(it->object, key);
}

// Ready-made comparisons of keys given by address: -1, 0 or +1.
int32_t dict_compare_int(const void *a, const void *b);    // int32_t
int32_t dict_compare_uint(const void *a, const void *b);   // uint32_t
int32_t dict_compare_long(const void *a, const void *b);   // 32-bit signed long: int32_t
int32_t dict_compare_ulong(const void *a, const void *b);  // 32-bit unsigned long: uint32_t
// NUL-terminated byte strings, compared as signed chars: bytes 0x80 and above sort before
// ASCII, and before the end of a shorter string too.
int32_t dict_compare_str(const void *a, const void *b);

// 32-bit FNV-1a of a NUL-terminated byte string.
uint32_t dict_hash_str(const void *str);
