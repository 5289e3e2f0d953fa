/*
 * Finds, for a node or value, one added earlier that stands for the same data instance. The add
 * and find calls compute the same hash, and a find then confirms each candidate in the bucket by
 * walking both chains. GET2 nodes and values of all-in-one answers have separate tables but share
 * the places in ordinals_ and the set of owners already counted. Hashing fills in those places and
 * comparing only reads them, so a node must be hashed before it is compared. A count is not
 * repeated, so the queues and child lists must stay unchanged while the index is in use.
 */
#include "xpath1_get2_index.h"

#include "dlq.h"
#include "obj.h"
#include "obj_key.h"
#include "obj_pred.h"
#include "val.h"
#include "val_child.h"
#include "val_cmp.h"
#include "val_keyhash.h"
#include "val_query.h"
#include "xml_util.h"
#include "xpath.h"
#include "xpath1_aio.h"
#include "xpath1_get2_rec.h"
#include "xpath1_res.h"

namespace {

constexpr uint64_t kBasis = 14695981039346656037ull;
constexpr uint64_t kPrime = 1099511628211ull;

// The shifted copies of h make the result depend on order, so both sides of a match must feed
// their parts in the same sequence.
uint64_t mix(uint64_t h, uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h * kPrime;
}

uint64_t ptr_bits(const void *p) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
}

// The namespace id seeds the hash, so equal names in two namespaces start from different states; a
// null name leaves just the seed.
uint64_t name_hash(const val_value_t *val) {
    uint64_t h = kBasis ^ val_get_nsid(val);
    const xmlChar *name = val->name;
    for (size_t i = 0; name && name[i]; ++i) {
        h = (h ^ name[i]) * kPrime;
    }
    return h;
}

boolean same_name(const val_value_t *a, const val_value_t *b) {
    return val_get_nsid(a) == val_get_nsid(b) && xml_strcmp(a->name, b->name) == 0;
}

// Values whose type the key rules do not hash share one bucket and are told apart by
// comparison.
uint64_t key_value_hash(const val_value_t *val) {
    uint64_t h = 0;
    // A missing key gets 1 as well, so an entry without it can still be hashed.
    return (val && val_keyhash_value(val, &h)) ? h : 1;
}

xpath1_get2cb_t *record_of(const xpath_resnode_t *rn) {
    return static_cast<xpath1_get2cb_t *>(rn->node);
}

const xpath1_aiocb_t *aiocb_of(const val_value_t *val) {
    return static_cast<const xpath1_aiocb_t *>(val_get_aiocb(val));
}

// A list without keys fails this test, and its entries are told apart by their place instead.
boolean keyed_entry(const val_value_t *val) {
    return val->obj && obj_is_list(val->obj) && obj_key_count(val->obj) > 0;
}

// A list entry is the same entry by its keys, whatever the answer left out around it (a
// lookup's answer holds only the entries it names).
uint64_t keys_hash(const val_value_t *entry) {
    uint64_t h = kBasis;
    for (obj_key_t *key = obj_first_key(entry->obj); key; key = obj_next_key(key)) {
        h = mix(h, key_value_hash(val_find_child_obj(entry, key->keyobj)));
    }
    return h;
}

boolean same_keys(const val_value_t *a, const val_value_t *b) {
    for (obj_key_t *key = obj_first_key(a->obj); key; key = obj_next_key(key)) {
        const val_value_t *ka = val_find_child_obj(a, key->keyobj);
        const val_value_t *kb = val_find_child_obj(b, key->keyobj);
        // A key missing on either side makes the entries differ, even when both lack it: without
        // the key nothing proves they are the same.
        if (!ka || !kb || val_compare(ka, kb) != 0) {
            return false;
        }
    }
    return true;
}

// Two all-in-one answers for the same object lie under the same instance.
boolean same_aio_parents(const val_value_t *a, const val_value_t *b) {
    val_value_t *va = nullptr;
    val_value_t *vb = nullptr;
    xpath1_get2cb_t *ra = nullptr;
    xpath1_get2cb_t *rb = nullptr;
    xpath1_aio_get_parent(a, &va, &ra);
    xpath1_aio_get_parent(b, &vb, &rb);
    // The negations reduce the pointers to null or not null, so this rejects a pair where just one
    // side has a parent record. With none on either side, the equal parent values settle it.
    if (va != vb || !ra != !rb) {
        return false;
    }
    return !ra || xpath1_res_match_get2_path(ra, rb);
}

}  // namespace

// ---- counting places

void xpath1_get2_index::count_queue(const dlq_hdr_t *que) {
    std::unordered_map<uint64_t, uint32_t> seen;
    for (auto *val = dlq_firstRec<val_value_t>(que); val; val = dlq_nextRec(val)) {
        // Places start at 0 for each name: values named a, b, a get 0, 0, 1.
        ordinals_[val] = seen[name_hash(val)]++;
    }
}

void xpath1_get2_index::count_record(xpath1_get2cb_t *rec) {
    // Keys and returned values are counted apart, so each queue starts again from 0.
    if (counted_.insert(rec).second) {
        count_queue(&rec->keyQ);
        count_queue(&rec->valueQ);
    }
}

void xpath1_get2_index::count_siblings(const val_value_t *val, const void *aiocb) {
    // The value that carries the answer block has its siblings in that block's queue; any other
    // value has them under its parent. A top value with neither is left uncounted.
    const void *owner = aiocb ? aiocb : static_cast<const void *>(val->parent);
    if (!owner || !counted_.insert(owner).second) {
        return;
    }
    if (aiocb) {
        count_queue(&static_cast<const xpath1_aiocb_t *>(aiocb)->valueQ);
        return;
    }
    std::unordered_map<uint64_t, uint32_t> seen;
    for (val_value_t *v = val_child_first_all(val->parent); v; v = val_child_next_all(v)) {
        ordinals_[v] = seen[name_hash(v)]++;
    }
}

uint32_t xpath1_get2_index::ordinal_of(const val_value_t *val) const {
    const auto it = ordinals_.find(val);
    // An uncounted value reads as place 0, the same as the first of its name.
    return it == ordinals_.end() ? 0 : it->second;
}

// ---- GET2 nodes

// Agrees with xpath1_res_match_get2_path: what it compares level by level is hashed here.
uint64_t xpath1_get2_index::record_hash(xpath1_get2cb_t *rec) {
    // Folds in each level from the record upwards. For a container record inside a list entry with
    // key 5, that is the container's object, the list's object, the hash of 5, then the address of
    // the real value above.
    uint64_t h = kBasis;
    for (; rec; rec = rec->parent_rec) {
        h = mix(h, ptr_bits(rec->obj));
        if (obj_is_list(rec->obj)) {
            for (obj_key_t *key = obj_first_key(rec->obj); key; key = obj_next_key(key)) {
                h = mix(h, key_value_hash(xpath1_get2_find_return_key(rec, key->keyobj)));
            }
        }
        // The real value is identified by its address, so nothing above it needs hashing.
        if (rec->parent_val) {
            return mix(h, ptr_bits(rec->parent_val));
        }
    }
    return h;
}

uint64_t xpath1_get2_index::get2_hash(const xpath_resnode_t *rn) {
    xpath1_get2cb_t *rec = record_of(rn);
    uint64_t h = mix(rec ? record_hash(rec) : kBasis, rn->form);
    if (rn->value) {
        // A leaf is one value of its name in a record; only leaf-list values need their places.
        if (rec && !(rn->value->obj && obj_is_leaf(rn->value->obj))) {
            // This has to come before ordinal_of below, or the third value of a leaf-list would
            // hash with place 0 instead of 2.
            count_record(rec);
        }
        h = mix(mix(h, name_hash(rn->value)), ordinal_of(rn->value));
    }
    return h;
}

boolean xpath1_get2_index::same_get2(const xpath_resnode_t *a, const xpath_resnode_t *b) {
    if (a->form != b->form || !a->node || !b->node) {
        return false;
    }
    // Within one record the value pointers decide: two entries of a leaf-list are different
    // instances even when their contents are equal.
    if (a->node == b->node) {
        return a->value == b->value;
    }
    if (!xpath1_res_match_get2_path(record_of(a), record_of(b))) {
        return false;
    }
    // Two null values both stand for the whole record and match; a null never matches a returned
    // value.
    if (!a->value || !b->value) {
        return a->value == b->value;
    }
    // Both records were counted when their nodes were hashed (a leaf needs no count: it is 0).
    return same_name(a->value, b->value) && ordinal_of(a->value) == ordinal_of(b->value);
}

void xpath1_get2_index::add_get2(xpath_resnode_t *rn) {
    get2_.emplace(get2_hash(rn), rn);
}

xpath_resnode_t *xpath1_get2_index::find_get2(const xpath_resnode_t *rn) {
    // Hashing rn here also counts its record, which same_get2 relies on when it reads the places.
    const auto [first, last] = get2_.equal_range(get2_hash(rn));
    for (auto it = first; it != last; ++it) {
        if (same_get2(it->second, rn)) {
            return it->second;
        }
    }
    return nullptr;
}

// ---- values of all-in-one answers

boolean xpath1_get2_index::value_hash(const val_value_t *val, uint64_t *hash) {
    // Climbs from the value to the one carrying the answer block, adding name and keys or place at
    // each level. If the top is reached without such a block, it returns false and leaves *hash
    // unset.
    uint64_t h = kBasis;
    for (const val_value_t *v = val; v; v = v->parent) {
        const xpath1_aiocb_t *aiocb = aiocb_of(v);
        h = mix(h, name_hash(v));
        if (keyed_entry(v)) {
            h = mix(h, keys_hash(v));
        } else {
            // Counting comes first so that the place read on the next line is the real one.
            count_siblings(v, aiocb);
            h = mix(h, ordinal_of(v));
        }
        if (aiocb) {
            // The answer stands for the record's object (a whole list: its entries are the top
            // values), so the instance continues at the record's parents.
            val_value_t *parent_val = nullptr;
            xpath1_get2cb_t *parent_rec = nullptr;
            xpath1_aio_get_parent(v, &parent_val, &parent_rec);
            h = mix(mix(h, ptr_bits(aiocb->obj)), ptr_bits(parent_val));
            *hash = parent_rec ? mix(h, record_hash(parent_rec)) : h;
            return true;
        }
    }
    return false;
}

boolean xpath1_get2_index::same_value(const val_value_t *a, const val_value_t *b) {
    // Climbs both chains in step. Meeting at one shared value proves the rest equal, since
    // everything above it is common.
    for (; a && b; a = a->parent, b = b->parent) {
        if (a == b) {
            return true;
        }
        if (!same_name(a, b) || a->obj != b->obj) {
            return false;
        }
        // Testing a alone is enough, because both values have the same object by now.
        if (keyed_entry(a) ? !same_keys(a, b) : ordinal_of(a) != ordinal_of(b)) {
            return false;
        }
        const xpath1_aiocb_t *aa = aiocb_of(a);
        const xpath1_aiocb_t *ab = aiocb_of(b);
        if (aa || ab) {
            // If just one side has reached its answer block, the chains differ in depth and cannot
            // be the same instance.
            return aa && ab && aa->obj == ab->obj && same_aio_parents(a, b);
        }
    }
    return false;
}

void xpath1_get2_index::add_value(const val_value_t *val, xpath_resnode_t *rn) {
    uint64_t h = 0;
    if (value_hash(val, &h)) {
        values_.emplace(h, held_value{val, rn});
    }
}

xpath_resnode_t *xpath1_get2_index::find_value(const val_value_t *val) {
    uint64_t h = 0;
    if (!value_hash(val, &h)) {
        return nullptr;
    }
    const auto [first, last] = values_.equal_range(h);
    for (auto it = first; it != last; ++it) {
        // Equal hashes can come from different instances, so the bucket is searched until a chain
        // comparison succeeds.
        if (same_value(it->second.val, val)) {
            return it->second.rn;
        }
    }
    return nullptr;
}
