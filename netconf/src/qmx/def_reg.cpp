#include "def_reg.h"

#include <cstdio>
#include <cstring>

#include "qmx_mem.h"
#include "xmlns.h"

namespace {

constexpr uint32_t kHashInit = 0x7E456289;  // 2,118,476,425

dlq_hdr_t buckets[DEF_REG_NUM_BUCKETS];
bool initialised = false;

void mix(uint32_t &a, uint32_t &b, uint32_t &c) {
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

uint32_t word(const xmlChar *k) {
    return static_cast<uint32_t>(k[0]) | (static_cast<uint32_t>(k[1]) << 8) |
           (static_cast<uint32_t>(k[2]) << 16) | (static_cast<uint32_t>(k[3]) << 24);
}

const xmlChar *entry_key(const def_reg_entry_t *e) {
    return e->nodetyp == DEF_NT_MUST_VISIT ? e->ownkey : e->key;
}

void free_entry(def_reg_entry_t *e) {
    switch (e->nodetyp) {
        case DEF_NT_NSNODE:
        case DEF_NT_MODCACHE:
            break;  // the records belong to their own registries
        case DEF_NT_SCBNODE:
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
    free_entry(e);
}

// Record registered under a kind and key; a missing key is a caller's fault.
void *find_data(def_reg_nodetyp_t nodetyp, const xmlChar *key) {
    if (key == nullptr) {
        QMX_INTERNAL_ERROR();
        return nullptr;
    }
    def_reg_entry_t *e = def_reg_find_node(nodetyp, key, nullptr);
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

void session_key(uint32_t sessionid, char (&buf)[DEF_REG_SCB_KEYLEN], int *len) {
    *len = snprintf(buf, sizeof buf, "%u", sessionid);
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
    if (key == nullptr) {
        return 0;
    }
    uint32_t len = static_cast<uint32_t>(strlen(reinterpret_cast<const char *>(key)));
    if (len == 0) {
        return 0;
    }
    return def_reg_hash(key, len, kHashInit) & (DEF_REG_NUM_BUCKETS - 1);
}

qmx_modcache_t *qmx_new_modcache(const xmlChar *modname, uint8_t flag) {
    if (modname == nullptr) {
        QMX_INTERNAL_ERROR();
        return nullptr;
    }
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
    for (auto &b : buckets) {
        dlq_createSQue(&b);
    }
    initialised = true;
}

void def_reg_cleanup(void) {
    if (!initialised) {
        return;
    }
    for (auto &b : buckets) {
        while (dlq_hdr_t *node = dlq_deque(&b)) {
            free_entry(reinterpret_cast<def_reg_entry_t *>(node));
        }
    }
    initialised = false;
}

def_reg_entry_t *def_reg_find_node(def_reg_nodetyp_t nodetyp, const xmlChar *key, uint32_t *bucket) {
    if (bucket != nullptr) {
        *bucket = 0;
    }
    if (key == nullptr || !initialised) {
        return nullptr;
    }
    const char *k = reinterpret_cast<const char *>(key);
    if (*k == '\0') {
        return nullptr;
    }
    uint32_t h = def_reg_hash_bucket(key);
    if (bucket != nullptr) {
        *bucket = h;
    }
    for (dlq_hdr_t *node = dlq_headNode(&buckets[h]); node != nullptr; node = dlq_nextNode(node)) {
        auto *e = reinterpret_cast<def_reg_entry_t *>(node);
        const xmlChar *ek = entry_key(e);
        if (e->nodetyp == nodetyp && ek != nullptr && strcmp(reinterpret_cast<const char *>(ek), k) == 0) {
            return e;
        }
    }
    return nullptr;
}

status_t add_top_node(def_reg_nodetyp_t nodetyp, const xmlChar *key, xmlChar *ownkey, void *data) {
    const xmlChar *lookup = (nodetyp == DEF_NT_MUST_VISIT) ? ownkey : key;
    if (lookup == nullptr) {
        return ERR_MISSING_PARAMETER;
    }
    // a registry used before start-up still works rather than dropping the record
    def_reg_init();
    uint32_t bucket = 0;
    if (def_reg_find_node(nodetyp, lookup, &bucket) != nullptr) {
        return ERR_DUPLICATE_ENTRY;
    }
    auto *e = static_cast<def_reg_entry_t *>(qmx_mem_zalloc(sizeof(def_reg_entry_t)));
    if (e == nullptr) {
        return ERR_INT_MALLOC_FAILED;
    }
    e->nodetyp = nodetyp;
    e->key = key;
    e->ownkey = ownkey;
    e->data = data;
    dlq_enque(&e->qhdr, &buckets[bucket]);
    return NO_ERR;
}

status_t def_reg_add_ns(xmlns_t *ns) {
    if (ns == nullptr) {
        return ERR_MISSING_PARAMETER;
    }
    return add_top_node(DEF_NT_NSNODE, ns->ns_name, nullptr, ns);
}

xmlns_t *def_reg_find_ns(const xmlChar *nsname) {
    return static_cast<xmlns_t *>(find_data(DEF_NT_NSNODE, nsname));
}

void def_reg_del_ns(const xmlChar *nsname) {
    delete_key(DEF_NT_NSNODE, nsname);
}

status_t def_reg_add_scb(uint32_t sessionid, ses_scb_t *scb) {
    if (scb == nullptr) {
        return ERR_MISSING_PARAMETER;
    }
    auto *holder = static_cast<def_reg_scbkey_t *>(qmx_mem_zalloc(sizeof(def_reg_scbkey_t)));
    if (holder == nullptr) {
        return ERR_INT_MALLOC_FAILED;
    }
    char buf[DEF_REG_SCB_KEYLEN];
    int len = 0;
    session_key(sessionid, buf, &len);
    if (len <= 0) {
        qmx_mem_free(holder);
        return ERR_INVALID_NUMBER;
    }
    memcpy(holder->key, buf, static_cast<size_t>(len) + 1);
    holder->sid = sessionid;
    holder->scb = scb;
    status_t res = add_top_node(DEF_NT_SCBNODE, holder->key, nullptr, holder);
    if (res != NO_ERR) {
        qmx_mem_free(holder);
    }
    return res;
}

ses_scb_t *def_reg_find_scb(uint32_t sessionid) {
    char buf[DEF_REG_SCB_KEYLEN];
    int len = 0;
    session_key(sessionid, buf, &len);
    if (len <= 0) {
        return nullptr;
    }
    auto *holder =
        static_cast<def_reg_scbkey_t *>(find_data(DEF_NT_SCBNODE, reinterpret_cast<const xmlChar *>(buf)));
    return holder != nullptr ? holder->scb : nullptr;
}

void def_reg_del_scb(uint32_t sessionid) {
    char buf[DEF_REG_SCB_KEYLEN];
    int len = 0;
    session_key(sessionid, buf, &len);
    if (len > 0) {
        delete_key(DEF_NT_SCBNODE, reinterpret_cast<const xmlChar *>(buf));
    }
}

status_t def_reg_add_modcache(qmx_modcache_t *modcache) {
    if (modcache == nullptr) {
        return ERR_MISSING_PARAMETER;
    }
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
    size_t len = strlen(buf);
    auto *ownkey = static_cast<xmlChar *>(qmx_mem_alloc(len + 1));
    if (ownkey == nullptr) {
        return ERR_INT_MALLOC_FAILED;
    }
    memcpy(ownkey, buf, len + 1);
    status_t res = add_top_node(DEF_NT_MUST_VISIT, nullptr, ownkey, nullptr);
    if (res != NO_ERR) {
        qmx_mem_free(ownkey);
    }
    return res;
}

boolean def_reg_find_must_visit(const obj_template_t *obj1, const obj_template_t *obj2) {
    char buf[64];
    must_visit_key(obj1, obj2, buf);
    return def_reg_find_node(DEF_NT_MUST_VISIT, reinterpret_cast<const xmlChar *>(buf), nullptr) != nullptr;
}

void def_reg_clean_must_visit(void) {
    if (!initialised) {
        return;
    }
    for (auto &b : buckets) {
        dlq_hdr_t *node = dlq_headNode(&b);
        while (node != nullptr) {
            dlq_hdr_t *next = dlq_nextNode(node);
            auto *e = reinterpret_cast<def_reg_entry_t *>(node);
            if (e->nodetyp == DEF_NT_MUST_VISIT) {
                remove_entry(e);
            }
            node = next;
        }
    }
}
