#pragma once
// Which nodes of a node-set over retrieved data stand for the same instance of the data. Each
// path of an expression retrieves on its own, so one instance can come back as nodes of two
// records, or as two values parsed from two all-in-one answers: the same node of the data
// although no pointer is shared. The index hashes what identifies an instance (the record
// chain's objects and list keys up to the real value it lies under, the node's form, a value's
// name and its place among the values of that name beside it), so that a union of two large
// node-sets over such data stays linear; a hash match is confirmed by comparing the chains.

#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "procdefs.h"

struct dlq_hdr_t;
struct val_value_t;
struct xpath_resnode_t;
struct xpath1_get2cb_t;

class xpath1_get2_index {
public:
    // A GET2 node (kind 4) held under the instance it stands for.
    void add_get2(xpath_resnode_t *rn);
    // The GET2 node held for the same instance as rn, or NULL.
    xpath_resnode_t *find_get2(const xpath_resnode_t *rn);

    // A value of an all-in-one subtree (a value node's value or one instance of a header
    // node) held by node rn; values outside such a subtree are ignored.
    void add_value(const val_value_t *val, xpath_resnode_t *rn);
    // The node holding a value of another answer that stands for the same instance, or NULL.
    xpath_resnode_t *find_value(const val_value_t *val);

private:
    struct held_value {
        const val_value_t *val;
        xpath_resnode_t *rn;
    };

    uint64_t record_hash(xpath1_get2cb_t *rec);
    uint64_t get2_hash(const xpath_resnode_t *rn);
    boolean same_get2(const xpath_resnode_t *a, const xpath_resnode_t *b);
    boolean value_hash(const val_value_t *val, uint64_t *hash);
    boolean same_value(const val_value_t *a, const val_value_t *b);
    // The place of a value among the values of its name beside it: in its record's queues, its
    // all-in-one answer or its parent's children. Each of those is counted once, on first need.
    void count_queue(const dlq_hdr_t *que);
    void count_record(xpath1_get2cb_t *rec);
    void count_siblings(const val_value_t *val, const void *aiocb);
    uint32_t ordinal_of(const val_value_t *val) const;

    std::unordered_multimap<uint64_t, xpath_resnode_t *> get2_;
    std::unordered_multimap<uint64_t, held_value> values_;
    std::unordered_map<const val_value_t *, uint32_t> ordinals_;
    std::unordered_set<const void *> counted_;
};
