// Namespace registry: ids 1 to 4096 handed out in registration order, one record per
// namespace, found by id through a direct table and by URI through the definition registry.

#include "xmlns.h"

#include <array>
#include <cstdio>
#include <cstring>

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
};

constexpr std::array<fixed_ns_t, XMLNS_NUM_FIXED> fixed_ns{{
    {XMLNS_INVALID_URN, "inv", "tesk-qmx"},
    {XMLNS_EMPTY_URN, "___", "tesk-qmx"},
    {XMLNS_YIN_URN, "yin", "yin"},
    {XMLNS_NS_URN, "namespace", "W3C XML Namespaces"},
    {XMLNS_XS_URN, "xs", "W3C XML Schema Definition"},
    {XMLNS_XSI_URN, "xsi", "W3C XML Schema Instance"},
    {XMLNS_XML_URN, "xml", "W3C XML Lang Attribute"},
    {XMLNS_WDA_URN, "wda", "ietf-netconf-with-defaults"},
}};

struct registry_t {
    std::array<xmlns_t *, XMLNS_MAX_NS + 1> slots{};  // slot 0 unused
    uint32_t next_id = 1;                             // passes 4096 once every id was handed out
    std::array<xmlns_id_t, WK_COUNT> wk_ids{};
    uint32_t temp_count = 0;
    bool initialized = false;
    bool unloaded_exist = false;
};

registry_t reg;

const xmlChar *xc(const char *s) {
    return reinterpret_cast<const xmlChar *>(s);
}
const char *cs(const xmlChar *s) {
    return reinterpret_cast<const char *>(s);
}

xmlns_t *rec_of(xmlns_id_t id) {
    if (id == 0 || id > XMLNS_MAX_NS) {
        return nullptr;
    }
    xmlns_t *rec = reg.slots[id];
    return (rec && rec->ns_id == id) ? rec : nullptr;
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

// The id of the first record, in id order and not unloaded, that the test accepts; else 0.
template <typename Pred>
xmlns_id_t find_first(Pred pred) {
    const uint32_t last = last_id();
    for (uint32_t id = 1; id <= last; id++) {
        const xmlns_t *rec = reg.slots[id];
        if (rec && !rec->ns_unloaded && pred(*rec)) {
            return rec->ns_id;
        }
    }
    return 0;
}

// A URI that is already registered. The empty URI cannot be a key of the definition
// registry, so its record is looked for in the table.
bool uri_taken(const xmlChar *ns) {
    if (ns[0]) {
        const xmlns_t *old = def_reg_find_ns(ns);
        return old && old->ns_id != 0;
    }
    bool found = false;
    for_each_rec([&](const xmlns_t &rec) { found = found || (rec.ns_name && !rec.ns_name[0]); });
    return found;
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
void unindex_rec(xmlns_t *rec) {
    if (rec->ns_name && rec->ns_name[0] && def_reg_find_ns(rec->ns_name) == rec) {
        def_reg_del_ns(rec->ns_name);
    }
}

void drop_slot(xmlns_id_t id) {
    xmlns_t *rec = reg.slots[id];
    if (!rec) {
        return;
    }
    unindex_rec(rec);
    if (rec->ns_temp && reg.temp_count) {
        reg.temp_count--;
    }
    free_rec(rec);
    reg.slots[id] = nullptr;
}

void clear_state() {
    reg.slots.fill(nullptr);
    reg.wk_ids.fill(0);
    reg.next_id = 1;
    reg.temp_count = 0;
    reg.unloaded_exist = false;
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
    for (const auto &f : fixed_ns) {
        xmlns_id_t id = 0;
        status_t res = xmlns_register_ns(xc(f.uri), xc(f.prefix), xc(f.modname), nullptr, &id);
        if (res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

status_t xmlns_reg(const xmlChar *ns, const xmlChar *pfix, const xmlChar *modname, qmx_module_t *modptr,
                   boolean tempns, xmlns_id_t *ns_id) {
    if (!ns || !ns_id) {
        QMX_INTERNAL_ERROR();
        return ERR_INT_MALLOC_FAILED;
    }
    xmlns_init();

    char genpfix[16];
    if (!pfix) {
        snprintf(genpfix, sizeof(genpfix), "n%u", reg.next_id);
        pfix = xc(genpfix);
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

    xmlns_id_t id = 0;
    bool from_counter = false;
    if (reg.next_id >= 1 && reg.next_id <= XMLNS_MAX_NS) {
        id = static_cast<xmlns_id_t>(reg.next_id);
        from_counter = true;
    } else {
        for (uint32_t i = 1; i <= XMLNS_MAX_NS; i++) {
            if (!reg.slots[i]) {
                id = static_cast<xmlns_id_t>(i);
                break;
            }
        }
        if (id == 0) {
            return ERR_INT_TOO_MANY_ENTRIES;
        }
    }

    auto *rec = static_cast<xmlns_t *>(qmx_mem_zalloc(sizeof(xmlns_t)));
    if (!rec) {
        return ERR_INT_MALLOC_FAILED;
    }
    rec->ns_pfix = xml_strdup(pfix);
    rec->ns_name = xml_strdup(ns);
    if (modname) {
        rec->ns_module = xml_strdup(modname);
    }
    if (!rec->ns_pfix || !rec->ns_name || (modname && !rec->ns_module)) {
        free_rec(rec);
        return ERR_INT_MALLOC_FAILED;
    }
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

    if (!tempns) {
        for (uint32_t w = 0; w < WK_COUNT; w++) {
            if (!strcmp(cs(ns), wk_uris[w])) {
                reg.wk_ids[w] = id;
                break;
            }
        }
    } else {
        reg.temp_count++;
    }

    if (log_get_debug_level() >= LOG_DEBUG_DEBUG2) {
        log_debug2("\nxmlns_reg: %s id:%2d mod:%s\turi: %s", tempns ? "temporary" : "", static_cast<int>(id),
                   modname ? cs(modname) : "none", cs(ns));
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
    if (!ns || !ns_id) {
        return ERR_MISSING_PARAMETER;
    }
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
    xmlChar *newpfix = nullptr;
    xmlChar *newmod = nullptr;
    if (pfix) {
        newpfix = xml_strdup(pfix);
        if (!newpfix) {
            return ERR_INT_MALLOC_FAILED;
        }
    }
    if (modname) {
        newmod = xml_strdup(modname);
        if (!newmod) {
            qmx_mem_free(newpfix);
            return ERR_INT_MALLOC_FAILED;
        }
    }
    if (newpfix) {
        qmx_mem_free(rec->ns_pfix);
        rec->ns_pfix = newpfix;
    }
    if (newmod) {
        qmx_mem_free(rec->ns_module);
        rec->ns_module = newmod;
        rec->ns_mod = modptr;
    }
    rec->ns_temp = FALSE;
    if (reg.temp_count) {
        reg.temp_count--;
    }
    return NO_ERR;
}

void xmlns_make_temp_ns(xmlns_id_t ns_id) {
    xmlns_t *rec = rec_of(ns_id);
    if (!rec) {
        return;
    }
    rec->ns_unloaded = TRUE;
    rec->ns_mod = nullptr;
    reg.unloaded_exist = true;
}

void xmlns_delete_unloaded_ns(void) {
    if (!reg.unloaded_exist) {
        return;
    }
    for_each_rec([](xmlns_t &rec) {
        if (rec.ns_unloaded) {
            if (log_get_debug_level() >= LOG_DEBUG_DEBUG2) {
                log_debug2("\nDeleting namespace id '%u' for unload module '%s'",
                           static_cast<uint32_t>(rec.ns_id), rec.ns_module ? cs(rec.ns_module) : "none");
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

void xmlns_set_modptrs(const xmlChar *modname, qmx_module_t *modptr) {
    if (!modname) {
        QMX_INTERNAL_ERROR();
        return;
    }
    if (!reg.initialized) {
        xmlns_init();
        return;
    }
    for_each_rec([&](xmlns_t &rec) {
        if (rec.ns_module && !xml_strcmp(rec.ns_module, modname)) {
            rec.ns_mod = modptr;
        }
    });
}

void xmlns_clear_modptrs(qmx_module_t *modptr) {
    if (!modptr) {
        QMX_INTERNAL_ERROR();
        return;
    }
    if (!reg.initialized) {
        xmlns_init();
        return;
    }
    for_each_rec([&](xmlns_t &rec) {
        if (rec.ns_mod == modptr) {
            rec.ns_mod = nullptr;
        }
    });
}

// ---------------------------------------------------------------------------
// Lookups by id
// ---------------------------------------------------------------------------

const xmlChar *xmlns_get_ns_prefix(xmlns_id_t ns_id) {
    const xmlns_t *rec = rec_of(ns_id);
    return rec ? rec->ns_pfix : xc("--");
}

const xmlChar *xmlns_get_ns_name(xmlns_id_t ns_id) {
    const xmlns_t *rec = rec_of(ns_id);
    return rec ? rec->ns_name : nullptr;
}

const xmlChar *xmlns_get_module(xmlns_id_t ns_id) {
    if (!reg.initialized) {
        xmlns_init();
        return nullptr;
    }
    const xmlns_t *rec = rec_of(ns_id);
    return rec ? rec->ns_module : nullptr;
}

qmx_module_t *xmlns_get_modptr(xmlns_id_t ns_id) {
    if (!reg.initialized) {
        xmlns_init();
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
    if (!name) {
        QMX_INTERNAL_ERROR();
        return 0;
    }
    if (!name[0]) {
        return 0;
    }
    const xmlns_t *rec = def_reg_find_ns(name);
    return rec ? rec->ns_id : 0;
}

xmlns_id_t xmlns_find_ns_by_name_str(const xmlChar *name, uint32_t namelen) {
    if (!name || namelen == 0) {
        QMX_INTERNAL_ERROR();
        return 0;
    }
    // A URI longer than the text matches too: only its first bytes are compared.
    return find_first([&](const xmlns_t &rec) {
        return rec.ns_name && xml_strlen(rec.ns_name) >= namelen && !memcmp(rec.ns_name, name, namelen);
    });
}

xmlns_id_t xmlns_find_ns_by_module(const xmlChar *modname) {
    if (!modname) {
        QMX_INTERNAL_ERROR();
        return 0;
    }
    return find_first(
        [&](const xmlns_t &rec) { return rec.ns_module && !xml_strcmp(rec.ns_module, modname); });
}

xmlns_id_t xmlns_find_ns_by_module_len(const xmlChar *modname, uint32_t modnamelen) {
    if (!modname) {
        return 0;
    }
    return find_first([&](const xmlns_t &rec) {
        return rec.ns_module && xml_strlen(rec.ns_module) == modnamelen &&
               !memcmp(rec.ns_module, modname, modnamelen);
    });
}

xmlns_id_t xmlns_find_ns_by_prefix(const xmlChar *pfix) {
    if (!pfix) {
        return 0;
    }
    return find_first(
        [&](const xmlns_t &rec) { return rec.ns_pfix && rec.ns_pfix[0] && !xml_strcmp(rec.ns_pfix, pfix); });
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
    if (!pmap) {
        return;
    }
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
