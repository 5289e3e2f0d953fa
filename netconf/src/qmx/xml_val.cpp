#include "xml_val.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "obj_config.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "typ_base.h"
#include "val_set.h"
#include "xml_util.h"

namespace {

// A value of a generic object with the built-in type of its base type.
val_value_t *new_generic(obj_template_t *obj, qmx_btype_t btyp, const xmlChar *name, xmlns_id_t nsid) {
    val_value_t *val = val_new_value();
    if (!val) {
        return nullptr;
    }
    // Of its template a generic node keeps the object and its class of data alone: its type,
    // name and namespace are its own, set below, and a large reply makes millions of them.
    if (val_btype_is_complex(btyp)) {
        val_init_complex(val, btyp);
    } else {
        val->btyp = btyp;
    }
    if (obj) {
        val->obj = obj;
        val->dataclass = obj_get_config_flag(obj) ? QMX_DC_CONFIG : QMX_DC_STATE;
    }
    val->typdef = typ_get_basetype_typdef(btyp);
    val->name = name;
    val->nsid = nsid;
    return val;
}

// The copy replaces the kept name; a value whose name cannot be stored is given up.
val_value_t *with_copied_name(val_value_t *val, const xmlChar *name) {
    if (val && name && val_set_dname(val, name) != NO_ERR) {
        val_free_value(val);
        return nullptr;
    }
    if (val && name) {
        val->name = val_get_dname(val);
    }
    return val;
}

val_value_t *new_string(obj_template_t *obj, const xmlChar *name, xmlns_id_t nsid, xmlChar *strval) {
    val_value_t *val = new_generic(obj, QMX_BT_STRING, name, nsid);
    if (val) {
        val->v.str = strval;
    }
    return val;
}

val_value_t *new_copied_string(const xmlChar *name, xmlns_id_t nsid, const xmlChar *strval) {
    xmlChar *copy = xml_strdup(strval ? strval : to_xml(""));
    if (!copy) {
        return nullptr;
    }
    val_value_t *val = new_string(qmx_get_gen_string(), name, nsid, copy);
    if (!val) {
        qmx_mem_free(copy);
    }
    return val;
}

val_value_t *new_empty(const xmlChar *name, xmlns_id_t nsid, boolean flag) {
    val_value_t *val = new_generic(qmx_get_gen_empty(), QMX_BT_EMPTY, name, nsid);
    if (val) {
        val->v.boo = flag;
    }
    return val;
}

// ---- the pool of names

constexpr size_t POOL_SLOTS = size_t{1} << 15;  // open addressing, at most half of them taken
constexpr size_t POOL_NAMES = POOL_SLOTS / 2;
constexpr size_t POOL_BYTES = size_t{1} << 20;
constexpr size_t POOL_CHUNK = size_t{64} << 10;
constexpr size_t POOL_LONGEST = 255;  // a longer name is too rare to keep
constexpr size_t CACHE_SLOTS = 64;

// Every name of a read reply is hashed: eight bytes at a time, the last word padded with zeros.
uint64_t name_hash(const xmlChar *name, size_t *len) {
    constexpr uint64_t mult = 0x9E3779B97F4A7C15ULL;
    const size_t n = std::strlen(to_char(name));
    uint64_t h = n * mult;
    for (size_t at = 0; at < n; at += sizeof(uint64_t)) {
        uint64_t word = 0;
        std::memcpy(&word, name + at, std::min(sizeof word, n - at));
        h = (h ^ word) * mult;
        h ^= h >> 29;
    }
    *len = n;
    // The table's slot is taken from the low bits: the high ones are folded in.
    h ^= h >> 32;
    return h * mult;
}

bool same_name(const xmlChar *a, const xmlChar *b) {
    return std::strcmp(to_char(a), to_char(b)) == 0;
}

// Names kept for the life of the process, so that a node may point at one without owning
// it; bounded, so that a peer that sends ever new names fills it only once.
class name_pool_t {
public:
    const xmlChar *find_or_add(const xmlChar *name, size_t len, uint64_t hash) {
        const std::lock_guard<std::mutex> lock(mutex_);
        size_t i = hash & (POOL_SLOTS - 1);
        for (; slots_[i]; i = (i + 1) & (POOL_SLOTS - 1)) {
            if (same_name(slots_[i], name)) {
                return slots_[i];
            }
        }
        if (len > POOL_LONGEST || names_ >= POOL_NAMES || bytes_ + len + 1 > POOL_BYTES) {
            return nullptr;
        }
        if (left_ < len + 1) {
            chunks_.push_back(std::make_unique<xmlChar[]>(POOL_CHUNK));
            next_ = chunks_.back().get();
            left_ = POOL_CHUNK;
        }
        xmlChar *copy = next_;
        std::memcpy(copy, name, len + 1);
        next_ += len + 1;
        left_ -= len + 1;
        bytes_ += len + 1;
        names_++;
        slots_[i] = copy;
        return copy;
    }

private:
    std::mutex mutex_;
    std::vector<const xmlChar *> slots_ = std::vector<const xmlChar *>(POOL_SLOTS);
    std::vector<std::unique_ptr<xmlChar[]>> chunks_;
    xmlChar *next_ = nullptr;
    size_t left_ = 0;
    size_t bytes_ = 0;
    size_t names_ = 0;
};

name_pool_t &name_pool() {
    // Never destroyed: nodes freed while the process ends may still point into it.
    static name_pool_t *pool = new name_pool_t;
    return *pool;
}

// The names a thread looked up last, so that a reader takes the pool's lock only for a
// name it has not met lately.
struct cached_name_t {
    uint64_t hash = 0;
    const xmlChar *name = nullptr;
};
thread_local cached_name_t name_cache[CACHE_SLOTS];

val_value_t *with_pooled_name(val_value_t *val, const xmlChar *name) {
    const xmlChar *pooled = val ? xml_val_pooled_name(name) : nullptr;
    if (!pooled) {
        return with_copied_name(val, name);
    }
    val->name = pooled;
    return val;
}

}  // namespace

const xmlChar *xml_val_pooled_name(const xmlChar *name) {
    if (!name) {
        return nullptr;
    }
    size_t len = 0;
    const uint64_t hash = name_hash(name, &len);
    cached_name_t &cached = name_cache[hash & (CACHE_SLOTS - 1)];
    if (cached.name && cached.hash == hash && same_name(cached.name, name)) {
        return cached.name;
    }
    const xmlChar *pooled = name_pool().find_or_add(name, len, hash);
    if (pooled) {
        cached = cached_name_t{hash, pooled};
    }
    return pooled;
}

val_value_t *xml_val_new_struct_pooled(const xmlChar *name, xmlns_id_t nsid) {
    return with_pooled_name(xml_val_new_struct(nullptr, nsid), name);
}

val_value_t *xml_val_new_cstring_pooled(const xmlChar *name, xmlns_id_t nsid, const xmlChar *strval) {
    return with_pooled_name(new_copied_string(nullptr, nsid, strval), name);
}

val_value_t *xml_val_new_empty_pooled(const xmlChar *name, xmlns_id_t nsid) {
    return with_pooled_name(new_empty(nullptr, nsid, TRUE), name);
}

val_value_t *xml_val_new_struct(const xmlChar *name, xmlns_id_t nsid) {
    return new_generic(qmx_get_gen_struct(), QMX_BT_CONTAINER, name, nsid);
}

val_value_t *xml_val_new_struct2(const xmlChar *name, xmlns_id_t nsid) {
    return with_copied_name(xml_val_new_struct(nullptr, nsid), name);
}

val_value_t *xml_val_new_root(const xmlChar *name, xmlns_id_t nsid) {
    return new_generic(qmx_get_gen_root(), QMX_BT_CONTAINER, name, nsid);
}

val_value_t *xml_val_new_string(const xmlChar *name, xmlns_id_t nsid, xmlChar *strval) {
    return new_string(qmx_get_gen_string(), name, nsid, strval);
}

val_value_t *xml_val_new_cstring(const xmlChar *name, xmlns_id_t nsid, const xmlChar *strval) {
    return new_copied_string(name, nsid, strval);
}

val_value_t *xml_val_new_cstring2(const xmlChar *name, xmlns_id_t nsid, const xmlChar *strval) {
    return with_copied_name(new_copied_string(nullptr, nsid, strval), name);
}

val_value_t *xml_val_new_leaflist_string(const xmlChar *name, xmlns_id_t nsid, xmlChar *strval) {
    return new_string(qmx_get_gen_leaflist(), name, nsid, strval);
}

val_value_t *xml_val_new_empty(const xmlChar *name, xmlns_id_t nsid) {
    return new_empty(name, nsid, TRUE);
}

val_value_t *xml_val_new_empty2(const xmlChar *name, xmlns_id_t nsid) {
    return with_copied_name(new_empty(nullptr, nsid, TRUE), name);
}

val_value_t *xml_val_new_flag(const xmlChar *name, xmlns_id_t nsid, boolean flag) {
    return new_empty(name, nsid, flag);
}

val_value_t *xml_val_new_number(const xmlChar *name, xmlns_id_t nsid, const qmx_num_t *num,
                                qmx_btype_t btyp) {
    QMX_RET_IF_MISSING(!num, nullptr);
    val_value_t *val = new_generic(qmx_get_gen_string(), btyp, name, nsid);
    if (val && qmx_copy_num(num, &val->v.num, btyp) != NO_ERR) {
        val_free_value(val);
        return nullptr;
    }
    return val;
}

status_t xml_val_add_attr(const xmlChar *name, xmlns_id_t nsid, xmlChar *attrval, val_value_t *parent) {
    val_value_t *meta = parent ? new_generic(nullptr, QMX_BT_STRING, name, nsid) : nullptr;
    if (!meta) {
        return ERR_INT_MALLOC_FAILED;
    }
    meta->v.str = attrval;
    status_t res = val_add_meta(meta, parent);
    if (res != NO_ERR) {
        meta->v.str = nullptr;  // the caller keeps what was not taken
        val_free_value(meta);
    }
    return res;
}

status_t xml_val_add_cattr(const xmlChar *name, xmlns_id_t nsid, const xmlChar *cattrval,
                           val_value_t *parent) {
    if (!parent) {
        return ERR_INT_MALLOC_FAILED;
    }
    xmlChar *copy = xml_strdup(cattrval ? cattrval : to_xml(""));
    if (!copy) {
        return ERR_INT_MALLOC_FAILED;
    }
    status_t res = xml_val_add_attr(name, nsid, copy, parent);
    if (res != NO_ERR) {
        qmx_mem_free(copy);
    }
    return res;
}

uint32_t xml_val_qname_len(xmlns_id_t nsid, const xmlChar *name) {
    const xmlChar *prefix = xmlns_get_ns_prefix(nsid);
    return static_cast<uint32_t>(xmlStrlen(prefix) + 1 + xmlStrlen(name));
}

uint32_t xml_val_sprintf_qname(xmlChar *buff, uint32_t bufflen, xmlns_id_t nsid, const xmlChar *name) {
    QMX_RET_IF_MISSING(!buff || !name, 0);
    const uint32_t len = xml_val_qname_len(nsid, name);
    if (bufflen < len + 1) {
        QMX_INTERNAL_ERROR();
        return 0;
    }
    const xmlChar *prefix = xmlns_get_ns_prefix(nsid);
    const size_t plen = static_cast<size_t>(xmlStrlen(prefix));
    memcpy(buff, prefix, plen);
    buff[plen] = ':';
    memcpy(buff + plen + 1, name, len - plen - 1);
    buff[len] = 0;
    return len;
}

xmlChar *xml_val_make_qname(xmlns_id_t nsid, const xmlChar *name) {
    QMX_RET_IF_MISSING(!name, nullptr);
    const uint32_t len = xml_val_qname_len(nsid, name);
    auto *buff = static_cast<xmlChar *>(qmx_mem_alloc(len + 1));
    if (buff) {
        xml_val_sprintf_qname(buff, len + 1, nsid, name);
    }
    return buff;
}
