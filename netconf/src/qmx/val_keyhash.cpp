#include "val_keyhash.h"

#include <charconv>
#include <cstring>

#include "dlq.h"
#include "obj_access.h"
#include "qmx_mem.h"
#include "qmx_types.h"
#include "val.h"
#include "val_cmp.h"

namespace {

constexpr uint32_t kFirstSlots = 8;
// The table never holds more entries than this (slot counts stay within 32 bits).
constexpr uint32_t kMaxEntries = 1u << 30;

constexpr uint64_t kFnvBasis = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;

uint64_t hash_bytes(uint64_t h, const void *data, size_t len) {
    const auto *p = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < len; ++i) {
        h = (h ^ p[i]) * kFnvPrime;
    }
    return h;
}

// The table takes its slot from the low bits: every input bit must reach them.
uint64_t finish(uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb93fe53a87ddull;
    return h ^ (h >> 33);
}

// ---- which values hash, and how

// Strings, and integers by their decimal text: a key of one of these types compares equal to
// a key of another exactly when the string is the number's printed text.
bool hashed_as_text(qmx_btype_t btyp) {
    return btyp == QMX_BT_STRING || (btyp >= QMX_BT_INT8 && btyp <= QMX_BT_UINT64);
}

// Values compared by content only with values of their own type. (An instance-identifier's
// printed form may name its modules otherwise than its text does, so it is no text here.)
bool hashed_by_content(qmx_btype_t btyp) {
    return btyp == QMX_BT_ENUM || btyp == QMX_BT_BOOLEAN || btyp == QMX_BT_EMPTY || btyp == QMX_BT_IDREF ||
           btyp == QMX_BT_BINARY || btyp == QMX_BT_INSTANCE_ID || btyp == QMX_BT_LEAFREF;
}

// Key types whose keys may hold strings and integers: those types, a union, and a leafref,
// whose values may take their target's type.
bool text_position(qmx_btype_t base) {
    return hashed_as_text(base) || base == QMX_BT_UNION || base == QMX_BT_LEAFREF;
}

uint64_t hash_text(uint64_t h, const xmlChar *text) {
    // A missing text equals only another missing one.
    return text ? hash_bytes(h, text, std::strlen(to_char(text))) : h ^ 1;
}

uint64_t text_hash(const val_value_t *key) {
    char buf[24];
    const char *end = buf;
    switch (key->btyp) {
        case QMX_BT_INT8:
        case QMX_BT_INT16:
        case QMX_BT_INT32:
            end = std::to_chars(buf, buf + sizeof buf, key->v.num.i).ptr;
            break;
        case QMX_BT_UINT8:
        case QMX_BT_UINT16:
        case QMX_BT_UINT32:
            end = std::to_chars(buf, buf + sizeof buf, key->v.num.u).ptr;
            break;
        case QMX_BT_INT64:
            end = std::to_chars(buf, buf + sizeof buf, key->v.num.l).ptr;
            break;
        case QMX_BT_UINT64:
            end = std::to_chars(buf, buf + sizeof buf, key->v.num.ul).ptr;
            break;
        default:
            return hash_text(kFnvBasis, key->v.str);
    }
    return hash_bytes(kFnvBasis, buf, static_cast<size_t>(end - buf));
}

uint64_t content_hash(const val_value_t *key) {
    uint64_t h = kFnvBasis ^ key->btyp;
    switch (key->btyp) {
        case QMX_BT_ENUM:
            return hash_bytes(h, &key->v.enu.val, sizeof key->v.enu.val);
        case QMX_BT_IDREF:
            return hash_text(hash_bytes(h, &key->v.idref.nsid, sizeof key->v.idref.nsid), key->v.idref.name);
        case QMX_BT_INSTANCE_ID:
        case QMX_BT_LEAFREF:
            return hash_text(h, key->v.str);
        case QMX_BT_BINARY:
            return key->v.binary.ustr ? hash_bytes(h, key->v.binary.ustr, key->v.binary.ustrlen) : h;
        default:
            return h ^ (key->v.boo ? 2 : 0);
    }
}

// The hash of one key value of key object keyobj; FALSE when the value's equality cannot be
// followed: a key of a text-like type is compared by text with keys of the other text-like
// types, a key of any other type by content with keys of its own type only.
bool key_hash(const val_value_t *key, const obj_template_t *keyobj, uint64_t *h) {
    if (!key || key->obj != keyobj || (key->flags & VAL_FL_WILDCARD)) {
        return false;
    }
    const qmx_btype_t base = obj_get_basetype(keyobj);
    if (hashed_as_text(key->btyp) && text_position(base)) {
        *h = text_hash(key);
        return true;
    }
    if (hashed_by_content(key->btyp) && key->btyp == base) {
        *h = content_hash(key);
        return true;
    }
    return false;
}

// ---- the table

uint32_t home_of(const val_keyhash_t *index, uint64_t hash) {
    return static_cast<uint32_t>(hash) & index->mask;
}

// Places an entry known to be absent; the table has a free slot.
void place(val_keyhash_t *index, uint64_t hash, val_value_t *entry) {
    uint32_t i = home_of(index, hash);
    while (index->slots[i].entry) {
        i = (i + 1) & index->mask;
    }
    index->slots[i] = {hash, entry};
}

// Makes room for one more entry, keeping the table at most three quarters full.
status_t reserve_one(val_keyhash_t *index) {
    const uint32_t size = index->slots ? index->mask + 1 : 0;
    if (index->slots && (uint64_t{index->used} + 1) * 4 <= uint64_t{size} * 3) {
        return NO_ERR;
    }
    if (index->used >= kMaxEntries) {
        return ERR_INT_MALLOC_FAILED;
    }
    const uint32_t newsize = size ? size * 2 : kFirstSlots;
    auto *slots = static_cast<val_keyhash_slot_t *>(qmx_mem_zalloc(sizeof(val_keyhash_slot_t) * newsize));
    if (!slots) {
        return ERR_INT_MALLOC_FAILED;
    }
    val_keyhash_slot_t *old = index->slots;
    index->slots = slots;
    index->mask = newsize - 1;
    for (uint32_t i = 0; i < size; ++i) {
        if (old[i].entry) {
            place(index, old[i].hash, old[i].entry);
        }
    }
    qmx_mem_free(old);
    return NO_ERR;
}

// The slot of the entry with the keys of val, or -1.
int64_t find_slot(const val_keyhash_t *index, const val_value_t *val, uint64_t hash) {
    if (!index->slots) {
        return -1;
    }
    for (uint32_t i = home_of(index, hash); index->slots[i].entry; i = (i + 1) & index->mask) {
        const val_keyhash_slot_t &slot = index->slots[i];
        if (slot.hash == hash && (slot.entry == val || index_match(val, slot.entry) == 0)) {
            return i;
        }
    }
    return -1;
}

// The slot holding this very entry, or -1: first along the probe of its present keys, then,
// for an entry whose keys changed since it came, anywhere.
int64_t slot_of_entry(const val_keyhash_t *index, const val_value_t *entry) {
    if (!index->slots) {
        return -1;
    }
    uint64_t hash = 0;
    if (val_keyhash_of(entry, &hash)) {
        for (uint32_t i = home_of(index, hash); index->slots[i].entry; i = (i + 1) & index->mask) {
            if (index->slots[i].entry == entry) {
                return i;
            }
        }
    }
    for (uint32_t i = 0; i <= index->mask; ++i) {
        if (index->slots[i].entry == entry) {
            return i;
        }
    }
    return -1;
}

// Empties slot i and moves back the entries after it whose probe passed over it, so that no
// probe meets a gap before its entry.
void take_out(val_keyhash_t *index, uint32_t i) {
    for (uint32_t j = (i + 1) & index->mask; index->slots[j].entry; j = (j + 1) & index->mask) {
        const uint32_t home = home_of(index, index->slots[j].hash);
        // The entry at j may fill the gap at i unless its home lies cyclically in (i, j].
        const bool home_after_gap = i <= j ? (home > i && home <= j) : (home > i || home <= j);
        if (!home_after_gap) {
            index->slots[i] = index->slots[j];
            i = j;
        }
    }
    index->slots[i] = {0, nullptr};
    index->used--;
}

}  // namespace

boolean val_keyhash_fits(const obj_template_t *listobj) {
    QMX_RET_IF_MISSING(!listobj || listobj->kind != OBJ_KIND_LIST, false);
    for (auto *key = dlq_firstRec<obj_key_t>(&listobj->def.list->keyQ); key; key = dlq_nextRec(key)) {
        const qmx_btype_t base = obj_get_basetype(key->keyobj);
        if (!text_position(base) && !hashed_by_content(base)) {
            return false;
        }
    }
    return true;
}

boolean val_keyhash_of(const val_value_t *entry, uint64_t *hash) {
    QMX_RET_IF_MISSING(!entry || !hash, false);
    const dlq_hdr_t *chain = val_index_chain(entry);
    if (entry->btyp != QMX_BT_LIST || !entry->obj || entry->obj->kind != OBJ_KIND_LIST || !chain) {
        return false;
    }
    uint64_t h = kFnvBasis;
    const auto *idx = dlq_firstRec<val_index_t>(chain);
    const auto *key = dlq_firstRec<obj_key_t>(&entry->obj->def.list->keyQ);
    for (; idx && key; idx = dlq_nextRec(idx), key = dlq_nextRec(key)) {
        uint64_t kh = 0;
        if (!key_hash(idx->val, key->keyobj, &kh)) {
            return false;
        }
        h = (h ^ kh) * kFnvPrime;
    }
    if (idx || key) {
        return false;
    }
    *hash = finish(h);
    return true;
}

boolean val_keyhash_value(const val_value_t *val, uint64_t *hash) {
    QMX_RET_IF_MISSING(!val || !hash, false);
    if (val->flags & VAL_FL_WILDCARD) {
        return false;
    }
    if (hashed_as_text(val->btyp)) {
        *hash = finish(text_hash(val));
        return true;
    }
    if (hashed_by_content(val->btyp)) {
        *hash = finish(content_hash(val));
        return true;
    }
    return false;
}

val_keyhash_t *val_keyhash_new(void) {
    return static_cast<val_keyhash_t *>(qmx_mem_zalloc(sizeof(val_keyhash_t)));
}

void val_keyhash_free(val_keyhash_t *index) {
    QMX_VOID_QUIET_IF_MISSING(!index);
    qmx_mem_free(index->slots);
    qmx_mem_free(index);
}

status_t val_keyhash_add(val_keyhash_t *index, val_value_t *entry, uint64_t hash, val_value_t **holder) {
    QMX_RET_IF_MISSING(!index || !entry || !holder, ERR_INT_NULL_PTR);
    *holder = nullptr;
    if (const int64_t i = find_slot(index, entry, hash); i >= 0) {
        *holder = index->slots[i].entry;
        return ERR_DUPLICATE_ENTRY;
    }
    if (const status_t res = reserve_one(index); res != NO_ERR) {
        return res;
    }
    place(index, hash, entry);
    index->used++;
    return NO_ERR;
}

val_value_t *val_keyhash_find(const val_keyhash_t *index, const val_value_t *val, uint64_t hash) {
    QMX_RET_IF_MISSING(!index || !val, nullptr);
    const int64_t i = find_slot(index, val, hash);
    return i >= 0 ? index->slots[i].entry : nullptr;
}

boolean val_keyhash_remove(val_keyhash_t *index, const val_value_t *entry) {
    QMX_RET_IF_MISSING(!index || !entry, false);
    const int64_t i = slot_of_entry(index, entry);
    if (i < 0) {
        return false;
    }
    take_out(index, static_cast<uint32_t>(i));
    return true;
}

uint32_t val_keyhash_count(const val_keyhash_t *index) {
    QMX_RET_IF_MISSING(!index, 0);
    return index->used;
}
