// Namespace registry: ids 1 to 4096 handed out in registration order, one record per
// namespace, found by id through a direct table, by URI through the definition registry,
// and by module name and prefix through hash indexes kept beside the table.

#include "xmlns.h"

#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "def_reg.h"
#include "log.h"
#include "qmx_mem.h"
#include "xml_util.h"

namespace {

// Indexes of the cached well-known ids.
enum wk_t : uint32_t {
    WK_NC,
    WK_QMX,
    WK_NS,
    WK_XS,
    WK_INV,
    WK_XSI,
    WK_XML,
    WK_NCN,
    WK_YANG,
    WK_YIN,
    WK_EMPTY,
    WK_WDA,
    WK_ATTRS,
    WK_ORIGIN,
    WK_COUNT
};

// Compared in this order when a namespace is registered.
constexpr std::array<const char *, WK_COUNT> wk_uris{
    XMLNS_NC_URN,    XMLNS_QMX_URN, XMLNS_NS_URN,    XMLNS_XS_URN,     XMLNS_INVALID_URN,
    XMLNS_XSI_URN,   XMLNS_XML_URN, XMLNS_NCN_URN,   XMLNS_YANG_URN,   XMLNS_YIN_URN,
    XMLNS_EMPTY_URN, XMLNS_WDA_URN, XMLNS_ATTRS_URN, XMLNS_ORIGIN_URN,
};

struct fixed_ns_t {
    const char *uri;
    const char *prefix;
    const char *modname;
    // A module may declare the URI as its own: no module of its own comes with the library,
    // and modules other than the library's do define things in it (a YANG module defining
    // the with-defaults attribute as an annotation).
    bool adoptable;
};

constexpr std::array<fixed_ns_t, XMLNS_NUM_FIXED> fixed_ns{{
    {XMLNS_INVALID_URN, "inv", "tesk-qmx", false},
    {XMLNS_EMPTY_URN, "___", "tesk-qmx", false},
    {XMLNS_YIN_URN, "yin", "yin", true},
    {XMLNS_NS_URN, "namespace", "W3C XML Namespaces", false},
    {XMLNS_XS_URN, "xs", "W3C XML Schema Definition", false},
    {XMLNS_XSI_URN, "xsi", "W3C XML Schema Instance", false},
    {XMLNS_XML_URN, "xml", "W3C XML Lang Attribute", false},
    {XMLNS_WDA_URN, "wda", "ietf-netconf-with-defaults", true},
}};

std::string_view view(const xmlChar *s) {
    return std::string_view(to_char(s));
}

// Ids of the records that carry one text (module name, prefix or URI). The keys point
// into the records' own strings, so a record leaves the index before its strings change
// or are freed. Several records may share a text; the lookups want the lowest id that
// passes a test, which is the first in id order as a scan of the table would meet it.
class text_index {
public:
    void add(const xmlChar *key, xmlns_id_t id) {
        if (key) {
            map_.emplace(view(key), id);
        }
    }
    void remove(const xmlChar *key, xmlns_id_t id) {
        if (!key) {
            return;
        }
        auto [it, end] = map_.equal_range(view(key));
        for (; it != end; ++it) {
            if (it->second == id) {
                map_.erase(it);
                return;
            }
        }
    }
    template <typename Fn>
    void for_each(std::string_view key, Fn fn) const {
        auto [it, end] = map_.equal_range(key);
        for (; it != end; ++it) {
            fn(it->second);
        }
    }
    template <typename Pred>
    xmlns_id_t lowest(std::string_view key, Pred pred) const {
        xmlns_id_t best = 0;
        for_each(key, [&](xmlns_id_t id) {
            if ((best == 0 || id < best) && pred(id)) {
                best = id;
            }
        });
        return best;
    }
    void clear() { std::unordered_multimap<std::string_view, xmlns_id_t>().swap(map_); }

private:
    std::unordered_multimap<std::string_view, xmlns_id_t> map_;
};

// One bit per id whose slot holds a record, so that the lowest empty slot is found a
// word at a time once the counter has handed out every id.
class slot_bits {
public:
    void set(xmlns_id_t id) { words_[id / 64] |= bit(id); }
    void reset(xmlns_id_t id) { words_[id / 64] &= ~bit(id); }
    void clear() { words_.fill(0); }
    // Lowest id from 1 to XMLNS_MAX_NS with an empty slot; 0 when every slot is taken.
    xmlns_id_t lowest_free() const {
        for (uint32_t w = 0; w < words_.size(); w++) {
            uint64_t used = words_[w] | (w == 0 ? 1u : 0u);  // id 0 is never handed out
            if (~used != 0) {
                uint32_t id = w * 64 + static_cast<uint32_t>(std::countr_one(used));
                return id <= XMLNS_MAX_NS ? static_cast<xmlns_id_t>(id) : 0;
            }
        }
        return 0;
    }

private:
    static uint64_t bit(xmlns_id_t id) { return uint64_t{1} << (id % 64); }
    std::array<uint64_t, XMLNS_MAX_NS / 64 + 1> words_{};
};

struct registry_t {
    std::array<xmlns_t *, XMLNS_MAX_NS + 1> slots{};  // slot 0 unused
    slot_bits used;
    uint32_t next_id = 1;  // passes 4096 once every id was handed out
    std::array<xmlns_id_t, WK_COUNT> wk_ids{};
    std::array<xmlns_id_t, XMLNS_NUM_FIXED> fixed_ids{};  // by index of fixed_ns
    uint32_t temp_count = 0;
    uint32_t prefix_generation = 0;  // never reset: see xmlns_prefix_generation
    bool initialized = false;
    bool unloaded_exist = false;
    text_index by_module;
    text_index by_prefix;
    text_index by_uri;
};

registry_t reg;

xmlns_t *rec_of(xmlns_id_t id) {
    if (id == 0 || id > XMLNS_MAX_NS) {
        return nullptr;
    }
    xmlns_t *rec = reg.slots[id];
    return (rec && rec->ns_id == id) ? rec : nullptr;
}

bool is_live(xmlns_id_t id) {
    const xmlns_t *rec = rec_of(id);
    return rec && !rec->ns_unloaded;
}

// Highest id the scans have to look at.
uint32_t last_id() {
    return reg.next_id > XMLNS_MAX_NS ? XMLNS_MAX_NS : reg.next_id - 1;
}

// Calls fn for every record of ids 1 up to the last id handed out, unloaded ones included.
template <typename Fn>
void for_each_rec(Fn fn) {
    const uint32_t last = last_id();
    for (uint32_t id = 1; id <= last; id++) {
        if (xmlns_t *rec = reg.slots[id]) {
            fn(*rec);
        }
    }
}

void index_names(const xmlns_t *rec) {
    reg.by_module.add(rec->ns_module, rec->ns_id);
    reg.by_prefix.add(rec->ns_pfix, rec->ns_id);
}

void unindex_names(const xmlns_t *rec) {
    reg.by_module.remove(rec->ns_module, rec->ns_id);
    reg.by_prefix.remove(rec->ns_pfix, rec->ns_id);
}

// A URI that a namespace in use holds. The empty URI cannot be a key of the definition
// registry, so its record is looked for in the URI index.
bool uri_taken(const xmlChar *ns) {
    if (ns[0]) {
        const xmlns_t *old = def_reg_find_ns(ns);
        return old && old->ns_id != 0;
    }
    return reg.by_uri.lowest(view(ns), is_live) != 0;
}

// The record a freed module left for this URI, or null.
xmlns_t *unloaded_rec_for(const xmlChar *ns) {
    xmlns_id_t id = reg.by_uri.lowest(view(ns), [](xmlns_id_t i) { return !is_live(i) && rec_of(i); });
    return rec_of(id);
}

void free_rec(xmlns_t *rec) {
    if (!rec) {
        return;
    }
    qmx_mem_free(rec->ns_pfix);
    qmx_mem_free(rec->ns_name);
    qmx_mem_free(rec->ns_module);
    qmx_mem_free(rec);
}

// Takes the record out of the definition registry when the entry there is its own.
void unindex_uri(xmlns_t *rec) {
    if (rec->ns_name && rec->ns_name[0] && def_reg_find_ns(rec->ns_name) == rec) {
        def_reg_del_ns(rec->ns_name);
    }
}

void drop_slot(xmlns_id_t id) {
    xmlns_t *rec = reg.slots[id];
    if (!rec) {
        return;
    }
    unindex_uri(rec);
    unindex_names(rec);
    reg.by_uri.remove(rec->ns_name, id);
    if (rec->ns_temp && reg.temp_count) {
        reg.temp_count--;
    }
    free_rec(rec);
    reg.slots[id] = nullptr;
    reg.used.reset(id);
    reg.prefix_generation++;
}

void clear_state() {
    reg.slots.fill(nullptr);
    reg.used.clear();
    reg.wk_ids.fill(0);
    reg.fixed_ids.fill(0);
    reg.next_id = 1;
    reg.temp_count = 0;
    reg.unloaded_exist = false;
    reg.by_module.clear();
    reg.by_prefix.clear();
    reg.by_uri.clear();
    reg.prefix_generation++;
}

// The id for a new record: the counter while it lasts, then the lowest empty slot.
xmlns_id_t choose_id(bool *from_counter) {
    *from_counter = reg.next_id >= 1 && reg.next_id <= XMLNS_MAX_NS;
    return *from_counter ? static_cast<xmlns_id_t>(reg.next_id) : reg.used.lowest_free();
}

void note_well_known(const xmlChar *ns, xmlns_id_t id) {
    for (uint32_t w = 0; w < WK_COUNT; w++) {
        if (!strcmp(to_char(ns), wk_uris[w])) {
            reg.wk_ids[w] = id;
            return;
        }
    }
}

// Copies of the texts a registration gives; on failure nothing is left allocated.
struct rec_texts {
    xmlChar *pfix = nullptr;
    xmlChar *module = nullptr;

    bool copy(const xmlChar *p, const xmlChar *m) {
        pfix = p ? xml_strdup(p) : nullptr;
        module = m ? xml_strdup(m) : nullptr;
        if ((p && !pfix) || (m && !module)) {
            discard();
            return false;
        }
        return true;
    }
    void discard() {
        qmx_mem_free(pfix);
        qmx_mem_free(module);
        pfix = module = nullptr;
    }
};

// Builds and files a new record under the id; 0 or the failure status (nothing kept).
status_t file_new_rec(xmlns_id_t id, const xmlChar *ns, rec_texts &texts, qmx_module_t *modptr,
                      boolean tempns) {
    auto *rec = static_cast<xmlns_t *>(qmx_mem_zalloc(sizeof(xmlns_t)));
    xmlChar *uri = rec ? xml_strdup(ns) : nullptr;
    if (!uri) {
        qmx_mem_free(rec);
        texts.discard();
        return ERR_INT_MALLOC_FAILED;
    }
    rec->ns_pfix = texts.pfix;
    rec->ns_name = uri;
    rec->ns_module = texts.module;
    rec->ns_id = id;
    rec->ns_temp = tempns;
    rec->ns_mod = modptr;
    // The empty URI is never looked up in the definition registry (an empty key cannot be
    // found there), so it is kept out of it.
    if (ns[0]) {
        status_t res = def_reg_add_ns(rec);
        if (res != NO_ERR) {
            free_rec(rec);
            return res;
        }
    }
    reg.slots[id] = rec;
    reg.used.set(id);
    reg.by_uri.add(rec->ns_name, id);
    index_names(rec);
    return NO_ERR;
}

// Gives a record that a freed module left behind to the new registration of its URI: it
// keeps its id, so values that still hold the id mean the same namespace again.
status_t refile_unloaded_rec(xmlns_t *rec, rec_texts &texts, qmx_module_t *modptr, boolean tempns) {
    if (rec->ns_name[0]) {
        status_t res = def_reg_add_ns(rec);
        if (res != NO_ERR) {
            texts.discard();
            return res;
        }
    }
    if (rec->ns_temp && reg.temp_count) {
        reg.temp_count--;  // counted again below when it comes back temporary
    }
    unindex_names(rec);
    qmx_mem_free(rec->ns_pfix);
    qmx_mem_free(rec->ns_module);
    rec->ns_pfix = texts.pfix;
    rec->ns_module = texts.module;
    rec->ns_mod = modptr;
    rec->ns_temp = tempns;
    rec->ns_unloaded = false;
    rec->ns_shared = false;
    index_names(rec);
    return NO_ERR;
}

// Takes the record's names out of the indexes, replaces what is given and files them again.
void rename_rec(xmlns_t *rec, xmlChar *newpfix, xmlChar *newmod, qmx_module_t *modptr) {
    unindex_names(rec);
    if (newpfix) {
        qmx_mem_free(rec->ns_pfix);
        rec->ns_pfix = newpfix;
        reg.prefix_generation++;
    }
    if (newmod) {
        qmx_mem_free(rec->ns_module);
        rec->ns_module = newmod;
        rec->ns_mod = modptr;
    }
    index_names(rec);
}

// The fixed entry whose namespace a module may adopt, when the record is the one registered
// for it; else null.
const fixed_ns_t *adoptable_entry(const xmlns_t *rec) {
    for (size_t i = 0; i < fixed_ns.size(); i++) {
        if (fixed_ns[i].adoptable && reg.fixed_ids[i] == rec->ns_id) {
            return &fixed_ns[i];
        }
    }
    return nullptr;
}

// A module holds the adoptable namespace: its name replaced the library's.
bool adopted(const xmlns_t *rec, const fixed_ns_t *entry) {
    return entry && (rec->ns_mod || !rec->ns_module || strcmp(to_char(rec->ns_module), entry->modname) != 0);
}

// Gives an adopted namespace back to the library, under the same id and in the definition
// registry again, so that the well-known id keeps naming its URI; false when the record is
// not an adopted one.
bool give_back(xmlns_t *rec) {
    const fixed_ns_t *entry = adoptable_entry(rec);
    if (!adopted(rec, entry)) {
        return false;
    }
    if (xmlChar *name = xml_strdup(to_xml(entry->modname))) {
        rename_rec(rec, nullptr, name, nullptr);
    }
    rec->ns_mod = nullptr;
    rec->ns_unloaded = false;
    if (def_reg_find_ns(rec->ns_name) != rec && def_reg_add_ns(rec) != NO_ERR) {
        log_error("\nError: namespace '%s' could not be given back to the library", to_char(rec->ns_name));
    }
    reg.prefix_generation++;
    return true;
}

// The registry must be initialised before module pointers are set or cleared; the first
// such call only initialises it.
bool modptrs_ready() {
    if (reg.initialized) {
        return true;
    }
    xmlns_init();
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Registration and life cycle
// ---------------------------------------------------------------------------

void xmlns_init(void) {
    if (reg.initialized) {
        return;
    }
    clear_state();
    reg.initialized = true;
}

void xmlns_cleanup(void) {
    if (!reg.initialized) {
        return;
    }
    for_each_rec([](xmlns_t &rec) { drop_slot(rec.ns_id); });
    clear_state();
    reg.initialized = false;
}

status_t xmlns_register_fixed(void) {
    for (size_t i = 0; i < fixed_ns.size(); i++) {
        const fixed_ns_t &f = fixed_ns[i];
        xmlns_id_t id = 0;
        status_t res = xmlns_register_ns(to_xml(f.uri), to_xml(f.prefix), to_xml(f.modname), nullptr, &id);
        if (res != NO_ERR) {
            return res;
        }
        reg.fixed_ids[i] = id;
    }
    return NO_ERR;
}

boolean xmlns_reserved_free(xmlns_id_t ns_id) {
    const xmlns_t *rec = rec_of(ns_id);
    const fixed_ns_t *entry = (rec && !rec->ns_temp) ? adoptable_entry(rec) : nullptr;
    return entry && !adopted(rec, entry);
}

status_t xmlns_adopt_reserved_ns(xmlns_id_t ns_id, const xmlChar *modname, qmx_module_t *modptr) {
    QMX_RET_IF_MISSING(!modname, ERR_MISSING_PARAMETER);
    if (!xmlns_reserved_free(ns_id)) {
        return ERR_DUPLICATE_NAMESPACE;
    }
    xmlChar *name = xml_strdup(modname);
    if (!name) {
        return ERR_INT_MALLOC_FAILED;
    }
    xmlns_t *rec = rec_of(ns_id);
    rename_rec(rec, nullptr, name, modptr);
    reg.prefix_generation++;
    return NO_ERR;
}

status_t xmlns_reg(const xmlChar *ns, const xmlChar *pfix, const xmlChar *modname, qmx_module_t *modptr,
                   boolean tempns, xmlns_id_t *ns_id) {
    QMX_RET_IF_MISSING(!ns || !ns_id, ERR_INT_MALLOC_FAILED);
    xmlns_init();

    char genpfix[16];
    if (!pfix) {
        snprintf(genpfix, sizeof(genpfix), "n%u", reg.next_id);
        pfix = to_xml(genpfix);
    }
    if (pfix[0] == 0) {
        return ERR_WRONG_LENGTH;
    }
    if (uri_taken(ns)) {
        return ERR_DUPLICATE_NAMESPACE;
    }
    // Input that names ever new URIs must not crowd out the modules' namespaces.
    if (tempns && reg.temp_count >= XMLNS_MAX_TEMP_NS) {
        return ERR_INT_TOO_MANY_ENTRIES;
    }

    xmlns_t *old = unloaded_rec_for(ns);
    bool from_counter = false;
    xmlns_id_t id = old ? old->ns_id : choose_id(&from_counter);
    if (id == 0) {
        return ERR_INT_TOO_MANY_ENTRIES;
    }
    rec_texts texts;
    if (!texts.copy(pfix, modname)) {
        return ERR_INT_MALLOC_FAILED;
    }
    status_t res =
        old ? refile_unloaded_rec(old, texts, modptr, tempns) : file_new_rec(id, ns, texts, modptr, tempns);
    if (res != NO_ERR) {
        return res;
    }

    if (tempns) {
        reg.temp_count++;
    } else {
        note_well_known(ns, id);
    }
    if (log_get_debug_level() >= LOG_DEBUG_DEBUG2) {
        log_debug2("\nxmlns_reg: %s id:%2d mod:%s\turi: %s", tempns ? "temporary" : "", static_cast<int>(id),
                   modname ? to_char(modname) : "none", to_char(ns));
    }
    *ns_id = id;
    if (from_counter) {
        reg.next_id++;
    }
    return NO_ERR;
}

status_t xmlns_register_ns(const xmlChar *ns, const xmlChar *pfix, const xmlChar *modname,
                           qmx_module_t *modptr, xmlns_id_t *ns_id) {
    if (!ns || !ns_id) {
        return ERR_MISSING_PARAMETER;
    }
    return xmlns_reg(ns, pfix, modname, modptr, FALSE, ns_id);
}

status_t xmlns_register_temp_ns(const xmlChar *ns, const xmlChar *pfix, xmlns_id_t *ns_id) {
    QMX_RET_QUIET_IF_MISSING(!ns || !ns_id, ERR_MISSING_PARAMETER);
    return xmlns_reg(ns, pfix, nullptr, nullptr, TRUE, ns_id);
}

status_t xmlns_convert_temp_ns(xmlns_id_t ns_id, const xmlChar *pfix, const xmlChar *modname,
                               qmx_module_t *modptr) {
    xmlns_t *rec = rec_of(ns_id);
    if (!rec) {
        return ERR_INVALID_VALUE;
    }
    if (!rec->ns_temp) {
        return ERR_OPERATION_FAILED;
    }
    // Copy first so that a failed allocation leaves the record as it was.
    rec_texts texts;
    if (!texts.copy(pfix, modname)) {
        return ERR_INT_MALLOC_FAILED;
    }
    rename_rec(rec, texts.pfix, texts.module, modptr);
    rec->ns_temp = FALSE;
    if (reg.temp_count) {
        reg.temp_count--;
    }
    return NO_ERR;
}

void xmlns_make_temp_ns(xmlns_id_t ns_id) {
    xmlns_t *rec = rec_of(ns_id);
    if (!rec || give_back(rec)) {
        return;
    }
    rec->ns_unloaded = TRUE;
    rec->ns_mod = nullptr;
    reg.unloaded_exist = true;
    reg.prefix_generation++;
}

void xmlns_delete_unloaded_ns(void) {
    if (!reg.unloaded_exist) {
        return;
    }
    for_each_rec([](xmlns_t &rec) {
        if (rec.ns_unloaded) {
            if (log_get_debug_level() >= LOG_DEBUG_DEBUG2) {
                log_debug2("\nDeleting namespace id '%u' for unload module '%s'",
                           static_cast<uint32_t>(rec.ns_id), rec.ns_module ? to_char(rec.ns_module) : "none");
            }
            drop_slot(rec.ns_id);
        }
    });
    reg.unloaded_exist = false;
}

void xmlns_release_temp_ns(xmlns_id_t ns_id) {
    xmlns_t *rec = rec_of(ns_id);
    if (!rec || !rec->ns_temp) {
        return;
    }
    drop_slot(ns_id);
}

uint32_t xmlns_temp_count(void) {
    return reg.temp_count;
}

uint32_t xmlns_prefix_generation(void) {
    return reg.prefix_generation;
}

void xmlns_set_modptrs(const xmlChar *modname, qmx_module_t *modptr) {
    QMX_VOID_IF_MISSING(!modname);
    if (!modptrs_ready()) {
        return;
    }
    reg.by_module.for_each(view(modname), [&](xmlns_id_t id) {
        if (xmlns_t *rec = rec_of(id)) {
            rec->ns_mod = modptr;
        }
    });
}

void xmlns_clear_modptrs(qmx_module_t *modptr) {
    QMX_VOID_IF_MISSING(!modptr);
    if (!modptrs_ready()) {
        return;
    }
    for_each_rec([&](xmlns_t &rec) {
        if (rec.ns_mod == modptr && !give_back(&rec)) {
            rec.ns_mod = nullptr;
        }
    });
}

// ---------------------------------------------------------------------------
// Lookups by id
// ---------------------------------------------------------------------------

const xmlChar *xmlns_get_ns_prefix(xmlns_id_t ns_id) {
    const xmlns_t *rec = rec_of(ns_id);
    return rec ? rec->ns_pfix : to_xml("--");
}

const xmlChar *xmlns_get_ns_name(xmlns_id_t ns_id) {
    const xmlns_t *rec = rec_of(ns_id);
    return rec ? rec->ns_name : nullptr;
}

const xmlChar *xmlns_get_module(xmlns_id_t ns_id) {
    if (!modptrs_ready()) {
        return nullptr;
    }
    const xmlns_t *rec = rec_of(ns_id);
    return rec ? rec->ns_module : nullptr;
}

qmx_module_t *xmlns_get_modptr(xmlns_id_t ns_id) {
    if (!modptrs_ready()) {
        return nullptr;
    }
    const xmlns_t *rec = rec_of(ns_id);
    return rec ? rec->ns_mod : nullptr;
}

const xmlns_t *xmlns_get_ns_rec(xmlns_id_t ns_id) {
    return rec_of(ns_id);
}

// ---------------------------------------------------------------------------
// Lookups returning an id
// ---------------------------------------------------------------------------

xmlns_id_t xmlns_find_ns_by_name(const xmlChar *name) {
    QMX_RET_IF_MISSING(!name, 0);
    if (!name[0]) {
        return 0;
    }
    const xmlns_t *rec = def_reg_find_ns(name);
    return rec ? rec->ns_id : 0;
}

xmlns_id_t xmlns_find_ns_by_name_str(const xmlChar *name, uint32_t namelen) {
    QMX_RET_IF_MISSING(!name || namelen == 0, 0);
    // A URI longer than the text matches too: only its first bytes are compared. The
    // length check stops at namelen bytes, however long the URI.
    const uint32_t last = last_id();
    for (uint32_t id = 1; id <= last; id++) {
        const xmlns_t *rec = reg.slots[id];
        if (rec && !rec->ns_unloaded && rec->ns_name && strnlen(to_char(rec->ns_name), namelen) == namelen &&
            !memcmp(rec->ns_name, name, namelen)) {
            return rec->ns_id;
        }
    }
    return 0;
}

xmlns_id_t xmlns_find_ns_by_module(const xmlChar *modname) {
    QMX_RET_IF_MISSING(!modname, 0);
    return reg.by_module.lowest(view(modname), is_live);
}

xmlns_id_t xmlns_find_ns_by_module_len(const xmlChar *modname, uint32_t modnamelen) {
    QMX_RET_QUIET_IF_MISSING(!modname, 0);
    return reg.by_module.lowest(std::string_view(to_char(modname), modnamelen), is_live);
}

xmlns_id_t xmlns_find_ns_by_prefix(const xmlChar *pfix) {
    if (!pfix || !pfix[0]) {
        return 0;
    }
    return reg.by_prefix.lowest(view(pfix), is_live);
}

// ---------------------------------------------------------------------------
// Other
// ---------------------------------------------------------------------------

boolean xmlns_ids_equal(xmlns_id_t ns1, xmlns_id_t ns2) {
    return ns1 == 0 || ns2 == 0 || ns1 == ns2;
}

uint32_t xmlns_count_ns(void) {
    uint32_t cnt = 0;
    for_each_rec([&](const xmlns_t &rec) {
        if (!rec.ns_unloaded && rec.ns_pfix && rec.ns_pfix[0]) {
            cnt++;
        }
    });
    return cnt;
}

xmlns_pmap_t *xmlns_new_pmap(uint32_t buffsize) {
    auto *pmap = static_cast<xmlns_pmap_t *>(qmx_mem_zalloc(sizeof(xmlns_pmap_t)));
    if (!pmap) {
        return nullptr;
    }
    if (buffsize) {
        pmap->nm_pfix = static_cast<xmlChar *>(qmx_mem_zalloc(buffsize));
        if (!pmap->nm_pfix) {
            qmx_mem_free(pmap);
            return nullptr;
        }
    }
    return pmap;
}

void xmlns_free_pmap(xmlns_pmap_t *pmap) {
    QMX_VOID_QUIET_IF_MISSING(!pmap);
    qmx_mem_free(pmap->nm_pfix);
    qmx_mem_free(pmap);
}

xmlns_qname_t *xmlns_new_qname(void) {
    return static_cast<xmlns_qname_t *>(qmx_mem_zalloc(sizeof(xmlns_qname_t)));
}

void xmlns_free_qname(xmlns_qname_t *qname) {
    qmx_mem_free(qname);
}

// ---------------------------------------------------------------------------
// Well-known ids
// ---------------------------------------------------------------------------

xmlns_id_t xmlns_inv_id(void) {
    return reg.wk_ids[WK_INV];
}
xmlns_id_t xmlns_empty_id(void) {
    return reg.wk_ids[WK_EMPTY];
}
xmlns_id_t xmlns_yin_id(void) {
    return reg.wk_ids[WK_YIN];
}
xmlns_id_t xmlns_ns_id(void) {
    return reg.wk_ids[WK_NS];
}
xmlns_id_t xmlns_xs_id(void) {
    return reg.wk_ids[WK_XS];
}
xmlns_id_t xmlns_xsi_id(void) {
    return reg.wk_ids[WK_XSI];
}
xmlns_id_t xmlns_xml_id(void) {
    return reg.wk_ids[WK_XML];
}
xmlns_id_t xmlns_wda_id(void) {
    return reg.wk_ids[WK_WDA];
}
xmlns_id_t xmlns_nc_id(void) {
    return reg.wk_ids[WK_NC];
}
xmlns_id_t xmlns_qmx_id(void) {
    return reg.wk_ids[WK_QMX];
}
xmlns_id_t xmlns_ncn_id(void) {
    return reg.wk_ids[WK_NCN];
}
xmlns_id_t xmlns_yang_id(void) {
    return reg.wk_ids[WK_YANG];
}
xmlns_id_t xmlns_attrs_id(void) {
    return reg.wk_ids[WK_ATTRS];
}
xmlns_id_t xmlns_origin_id(void) {
    return reg.wk_ids[WK_ORIGIN];
}
