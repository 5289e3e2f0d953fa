#include "def_reg.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "qmx_mem.h"
#include "xml_util.h"
#include "xmlns.h"

namespace {

constexpr uint32_t kHashInit = 0x7E456289;  // 2,118,476,425

// The table starts with the DEF_REG_NUM_BUCKETS buckets held here and doubles, into a
// counted block, whenever its entries outnumber its buckets, so a walk stays short however
// many sessions, namespaces and marks are registered.
dlq_hdr_t first_buckets[DEF_REG_NUM_BUCKETS];
dlq_hdr_t *buckets = first_buckets;
uint32_t bucket_count = DEF_REG_NUM_BUCKETS;
uint32_t entry_count = 0;
bool initialised = false;

// Sessions by id, beside their entries in the table: the I/O passes look a session up for
// every socket of the read set each time, and a key printed and hashed per look-up made the
// pass of many idle sessions cost more than its poll. Ids below the index's size that are in
// it are found there; any other id (one the index could not be grown for) in the table. The
// index goes with its last session, so that no block outlives the sessions it served.
constexpr uint32_t kScbIndexFirst = 64;
constexpr uint32_t kScbIndexLimit = 1u << 16;
def_reg_scbkey_t **scb_index = nullptr;
uint32_t scb_index_size = 0;
uint32_t scb_indexed = 0;

void release_scb_index() {
    qmx_mem_free(scb_index);
    scb_index = nullptr;
    scb_index_size = 0;
    scb_indexed = 0;
}

void index_scb(def_reg_scbkey_t *holder) {
    const uint32_t sid = holder->sid;
    if (sid >= kScbIndexLimit) {
        return;
    }
    if (sid >= scb_index_size) {
        uint32_t size = scb_index_size != 0 ? scb_index_size : kScbIndexFirst;
        while (size <= sid) {
            size *= 2;
        }
        auto *grown = static_cast<def_reg_scbkey_t **>(qmx_mem_zalloc(sizeof(def_reg_scbkey_t *) * size));
        if (grown == nullptr) {
            return;
        }
        if (scb_index_size != 0) {
            memcpy(grown, scb_index, sizeof(def_reg_scbkey_t *) * scb_index_size);
        }
        qmx_mem_free(scb_index);
        scb_index = grown;
        scb_index_size = size;
    }
    scb_index[sid] = holder;
    ++scb_indexed;
}

void unindex_scb(const def_reg_scbkey_t *holder) {
    if (holder->sid < scb_index_size && scb_index[holder->sid] == holder) {
        scb_index[holder->sid] = nullptr;
        if (--scb_indexed == 0) {
            release_scb_index();
        }
    }
}

inline void mix(uint32_t &a, uint32_t &b, uint32_t &c) {
    a -= b;
    a -= c;
    a ^= (c >> 13);
    b -= c;
    b -= a;
    b ^= (a << 8);
    c -= a;
    c -= b;
    c ^= (b >> 13);
    a -= b;
    a -= c;
    a ^= (c >> 12);
    b -= c;
    b -= a;
    b ^= (a << 16);
    c -= a;
    c -= b;
    c ^= (b >> 5);
    a -= b;
    a -= c;
    a ^= (c >> 3);
    b -= c;
    b -= a;
    b ^= (a << 10);
    c -= a;
    c -= b;
    c ^= (b >> 15);
}

// Four key bytes, the first the lowest.
inline uint32_t word(const xmlChar *k) {
    return static_cast<uint32_t>(k[0]) | (static_cast<uint32_t>(k[1]) << 8) |
           (static_cast<uint32_t>(k[2]) << 16) | (static_cast<uint32_t>(k[3]) << 24);
}

// The registry's hash of a key of len bytes; an empty key hashes to 0 (bucket 0).
uint32_t key_hash(const xmlChar *key, size_t len) {
    return len == 0 ? 0 : def_reg_hash(key, static_cast<uint32_t>(len), kHashInit);
}

// Every entry carries a copy of its key right behind it, in the same allocation: a lookup
// compares with the copy, which lies beside the entry it has just read, instead of
// fetching the record's key from wherever the record keeps it.
const char *key_copy(const def_reg_entry_t *e) {
    return reinterpret_cast<const char *>(e + 1);
}

bool entry_matches(const def_reg_entry_t *e, def_reg_nodetyp_t nodetyp, uint32_t hash, std::string_view key) {
    return e->hash == hash && e->nodetyp == nodetyp && e->keylen == key.size() &&
           memcmp(key_copy(e), key.data(), key.size()) == 0;
}

dlq_hdr_t *bucket_of(uint32_t hash) {
    return &buckets[hash & (bucket_count - 1)];
}

void free_entry(def_reg_entry_t *e) {
    switch (e->nodetyp) {
        case DEF_NT_NSNODE:
        case DEF_NT_MODCACHE:
            break;  // the records belong to their own registries
        case DEF_NT_SCBNODE:
            unindex_scb(static_cast<const def_reg_scbkey_t *>(e->data));
            qmx_mem_free(e->data);
            break;
        case DEF_NT_MUST_VISIT:
            qmx_mem_free(e->ownkey);
            break;
        default:
            QMX_INTERNAL_ERROR();
            break;
    }
    qmx_mem_free(e);
}

void remove_entry(def_reg_entry_t *e) {
    dlq_remove(&e->qhdr);
    --entry_count;
    free_entry(e);
}

void release_table() {
    if (buckets != first_buckets) {
        qmx_mem_free(buckets);
    }
    buckets = first_buckets;
    bucket_count = DEF_REG_NUM_BUCKETS;
}

// Doubles the table and moves every entry to its bucket there. When the larger table
// cannot be had the registry goes on with longer walks.
void grow_table() {
    const uint32_t count = bucket_count * 2;
    auto *grown = static_cast<dlq_hdr_t *>(qmx_mem_alloc(sizeof(dlq_hdr_t) * count));
    if (grown == nullptr) {
        return;
    }
    for (uint32_t b = 0; b < count; ++b) {
        dlq_createSQue(&grown[b]);
    }
    for (uint32_t b = 0; b < bucket_count; ++b) {
        while (def_reg_entry_t *e = dlq_dequeRec<def_reg_entry_t>(&buckets[b])) {
            dlq_enque(&e->qhdr, &grown[e->hash & (count - 1)]);
        }
    }
    release_table();
    buckets = grown;
    bucket_count = count;
}

// Record registered under a kind and key; a missing key is a caller's fault.
void *find_data(def_reg_nodetyp_t nodetyp, const xmlChar *key) {
    QMX_RET_IF_MISSING(key == nullptr, nullptr);
    const def_reg_entry_t *e = def_reg_find_node(nodetyp, key, nullptr);
    return e != nullptr ? e->data : nullptr;
}

// Removes the entry of a kind and key when there is one; a missing key does nothing.
void delete_key(def_reg_nodetyp_t nodetyp, const xmlChar *key) {
    if (key == nullptr) {
        return;
    }
    if (def_reg_entry_t *e = def_reg_find_node(nodetyp, key, nullptr)) {
        remove_entry(e);
    }
}

// Must-visit key: the two pointers printed back to back, the second object's first.
void must_visit_key(const obj_template_t *obj1, const obj_template_t *obj2, char (&buf)[64]) {
    snprintf(buf, sizeof buf, "%p%p", static_cast<const void *>(obj2), static_cast<const void *>(obj1));
}

// Session ids print in decimal; false when the id cannot be printed.
bool session_key(uint32_t sessionid, xmlChar (&buf)[DEF_REG_SCB_KEYLEN]) {
    return snprintf(to_char(buf), sizeof buf, "%u", sessionid) > 0;
}

}  // namespace

uint32_t def_reg_hash(const xmlChar *k, uint32_t length, uint32_t initval) {
    uint32_t a = 0x9E3779B9;
    uint32_t b = 0x9E3779B9;
    uint32_t c = initval;
    uint32_t len = length;
    while (len >= 12) {
        a += word(k);
        b += word(k + 4);
        c += word(k + 8);
        mix(a, b, c);
        k += 12;
        len -= 12;
    }
    c += length;
    // the low byte of c is taken by the length
    switch (len) {
        case 11:
            c += static_cast<uint32_t>(k[10]) << 24;
            [[fallthrough]];
        case 10:
            c += static_cast<uint32_t>(k[9]) << 16;
            [[fallthrough]];
        case 9:
            c += static_cast<uint32_t>(k[8]) << 8;
            [[fallthrough]];
        case 8:
            b += static_cast<uint32_t>(k[7]) << 24;
            [[fallthrough]];
        case 7:
            b += static_cast<uint32_t>(k[6]) << 16;
            [[fallthrough]];
        case 6:
            b += static_cast<uint32_t>(k[5]) << 8;
            [[fallthrough]];
        case 5:
            b += k[4];
            [[fallthrough]];
        case 4:
            a += static_cast<uint32_t>(k[3]) << 24;
            [[fallthrough]];
        case 3:
            a += static_cast<uint32_t>(k[2]) << 16;
            [[fallthrough]];
        case 2:
            a += static_cast<uint32_t>(k[1]) << 8;
            [[fallthrough]];
        case 1:
            a += k[0];
            break;
        default:
            break;
    }
    mix(a, b, c);
    return c;
}

uint32_t def_reg_hash_bucket(const xmlChar *key) {
    QMX_RET_QUIET_IF_MISSING(!key, 0);
    return key_hash(key, strlen(to_char(key))) & (bucket_count - 1);
}

uint32_t def_reg_bucket_count(void) {
    return bucket_count;
}

qmx_modcache_t *qmx_new_modcache(const xmlChar *modname, uint8_t flag) {
    QMX_RET_IF_MISSING(modname == nullptr, nullptr);
    auto *mc = static_cast<qmx_modcache_t *>(qmx_mem_zalloc(sizeof(qmx_modcache_t)));
    if (mc == nullptr) {
        return nullptr;
    }
    mc->modname = modname;
    mc->flag = flag;
    return mc;
}

void qmx_free_modcache(qmx_modcache_t *modcache) {
    qmx_mem_free(modcache);
}

void def_reg_init(void) {
    if (initialised) {
        return;
    }
    for (auto &b : first_buckets) {
        dlq_createSQue(&b);
    }
    entry_count = 0;
    initialised = true;
}

void def_reg_cleanup(void) {
    if (!initialised) {
        return;
    }
    for (uint32_t b = 0; b < bucket_count; ++b) {
        while (def_reg_entry_t *e = dlq_dequeRec<def_reg_entry_t>(&buckets[b])) {
            free_entry(e);
        }
    }
    release_table();
    release_scb_index();
    entry_count = 0;
    initialised = false;
}

def_reg_entry_t *def_reg_find_node(def_reg_nodetyp_t nodetyp, const xmlChar *key, uint32_t *bucket) {
    if (bucket != nullptr) {
        *bucket = 0;
    }
    if (key == nullptr || !initialised || key[0] == 0) {
        return nullptr;
    }
    const std::string_view text(to_char(key));
    const uint32_t hash = key_hash(key, text.size());
    if (bucket != nullptr) {
        *bucket = hash & (bucket_count - 1);
    }
    for (def_reg_entry_t *e = dlq_firstRec<def_reg_entry_t>(bucket_of(hash)); e != nullptr;
         e = dlq_nextRec(e)) {
        if (entry_matches(e, nodetyp, hash, text)) {
            return e;
        }
    }
    return nullptr;
}

status_t add_top_node(def_reg_nodetyp_t nodetyp, const xmlChar *key, xmlChar *ownkey, void *data) {
    const xmlChar *lookup = (nodetyp == DEF_NT_MUST_VISIT) ? ownkey : key;
    QMX_RET_IF_MISSING(lookup == nullptr, ERR_MISSING_PARAMETER);
    // a registry used before start-up still works rather than dropping the record
    def_reg_init();
    if (def_reg_find_node(nodetyp, lookup, nullptr) != nullptr) {
        return ERR_DUPLICATE_ENTRY;
    }
    const size_t len = strlen(to_char(lookup));
    auto *e = static_cast<def_reg_entry_t *>(qmx_mem_zalloc(sizeof(def_reg_entry_t) + len + 1));
    if (e == nullptr) {
        return ERR_INT_MALLOC_FAILED;
    }
    memcpy(e + 1, lookup, len);
    e->keylen = static_cast<uint32_t>(len);
    e->nodetyp = nodetyp;
    e->key = key;
    e->ownkey = ownkey;
    e->data = data;
    e->hash = key_hash(lookup, len);
    dlq_enque(&e->qhdr, bucket_of(e->hash));
    if (++entry_count > bucket_count) {
        grow_table();
    }
    return NO_ERR;
}

status_t def_reg_add_ns(xmlns_t *ns) {
    QMX_RET_IF_MISSING(ns == nullptr, ERR_MISSING_PARAMETER);
    return add_top_node(DEF_NT_NSNODE, ns->ns_name, nullptr, ns);
}

xmlns_t *def_reg_find_ns(const xmlChar *nsname) {
    return static_cast<xmlns_t *>(find_data(DEF_NT_NSNODE, nsname));
}

void def_reg_del_ns(const xmlChar *nsname) {
    delete_key(DEF_NT_NSNODE, nsname);
}

status_t def_reg_add_scb(uint32_t sessionid, ses_scb_t *scb) {
    QMX_RET_IF_MISSING(scb == nullptr, ERR_MISSING_PARAMETER);
    auto *holder = static_cast<def_reg_scbkey_t *>(qmx_mem_zalloc(sizeof(def_reg_scbkey_t)));
    if (holder == nullptr) {
        return ERR_INT_MALLOC_FAILED;
    }
    status_t res = ERR_INVALID_NUMBER;
    if (session_key(sessionid, holder->key)) {
        holder->sid = sessionid;
        holder->scb = scb;
        res = add_top_node(DEF_NT_SCBNODE, holder->key, nullptr, holder);
    }
    if (res != NO_ERR) {
        qmx_mem_free(holder);
    } else {
        index_scb(holder);
    }
    return res;
}

ses_scb_t *def_reg_find_scb(uint32_t sessionid) {
    if (sessionid < scb_index_size && scb_index[sessionid] != nullptr) {
        return scb_index[sessionid]->scb;
    }
    xmlChar key[DEF_REG_SCB_KEYLEN];
    if (!session_key(sessionid, key)) {
        return nullptr;
    }
    const auto *holder = static_cast<const def_reg_scbkey_t *>(find_data(DEF_NT_SCBNODE, key));
    return holder != nullptr ? holder->scb : nullptr;
}

void def_reg_del_scb(uint32_t sessionid) {
    xmlChar key[DEF_REG_SCB_KEYLEN];
    if (session_key(sessionid, key)) {
        delete_key(DEF_NT_SCBNODE, key);
    }
}

status_t def_reg_add_modcache(qmx_modcache_t *modcache) {
    QMX_RET_IF_MISSING(modcache == nullptr, ERR_MISSING_PARAMETER);
    return add_top_node(DEF_NT_MODCACHE, modcache->modname, nullptr, modcache);
}

qmx_modcache_t *def_reg_find_modcache(const xmlChar *modname) {
    return static_cast<qmx_modcache_t *>(find_data(DEF_NT_MODCACHE, modname));
}

void def_reg_del_modcache(const xmlChar *modname) {
    delete_key(DEF_NT_MODCACHE, modname);
}

status_t def_reg_add_must_visit(const obj_template_t *obj1, const obj_template_t *obj2) {
    char buf[64];
    must_visit_key(obj1, obj2, buf);
    xmlChar *ownkey = to_xml(xml_ch_strndup(buf, sizeof buf));
    if (ownkey == nullptr) {
        return ERR_INT_MALLOC_FAILED;
    }
    const status_t res = add_top_node(DEF_NT_MUST_VISIT, nullptr, ownkey, nullptr);
    if (res != NO_ERR) {
        qmx_mem_free(ownkey);
    }
    return res;
}

boolean def_reg_find_must_visit(const obj_template_t *obj1, const obj_template_t *obj2) {
    char buf[64];
    must_visit_key(obj1, obj2, buf);
    return def_reg_find_node(DEF_NT_MUST_VISIT, to_xml(buf), nullptr) != nullptr;
}

void def_reg_clean_must_visit(void) {
    if (!initialised) {
        return;
    }
    for (uint32_t b = 0; b < bucket_count; ++b) {
        def_reg_entry_t *e = dlq_firstRec<def_reg_entry_t>(&buckets[b]);
        while (e != nullptr) {
            def_reg_entry_t *next = dlq_nextRec(e);
            if (e->nodetyp == DEF_NT_MUST_VISIT) {
                remove_entry(e);
            }
            e = next;
        }
    }
}
