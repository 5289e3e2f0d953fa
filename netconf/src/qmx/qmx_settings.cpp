#include "qmx_settings.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "log.h"
#include "qmx_mem.h"

// Builds the best-match module index; provided by module search. Weak so that programs
// which never link module search (nothing to index) still link.
status_t qmxmod_setup_bestmatch(void) __attribute__((weak));

namespace {

// One entry of the YANG trace list.
struct ydtrace_t {
    dlq_hdr_t qhdr;
    xmlChar *fname;
};

// Every field is a plain process-wide variable; see the header for who may write it when.
struct settings_t {
    boolean initialized = false;
    boolean starting = false;  // between qmx_settings_init and the end of start-up
    boolean threaded = false;
    char progname[QMX_PROGNAME_SIZE] = {};
    xmlChar *subsys_id = nullptr;
    dlq_hdr_t ydtraceQ = {};
    dlq_hdr_t warnoffQ = {};
    dlq_hdr_t warnupQ = {};
    dlq_hdr_t objptrQ = {};
    boolean use_objptrs = false;
    qmx_owner_name_cbfn_t owner_name_cbfn = nullptr;
    obj_template_t *cached[QMX_CACHED_OBJ_COUNT] = {};
    boolean cache_attr_objects = false;

    boolean save_descr = false;
    boolean collapse_submods = false;
    boolean return_status = false;
    boolean with_yang_metadata = true;
    boolean with_json_metadata = false;
    boolean ns_relaxed = false;
    uint32_t warn_idlen = QMX_DEF_WARN_IDLEN;
    uint32_t warn_linelen = QMX_DEF_WARN_LINELEN;
    boolean warn_error = false;
    boolean warn_off_yang = false;
    uint32_t protocols = 0;
    qmx_display_mode_t display_mode = QMX_DISPLAY_MODE_PREFIX;
    int8_t message_indent = 0;
    uint16_t chunk_size = QMX_DEF_CHUNK_SIZE;
    uint16_t tcp_connect_timeout = QMX_DEF_TCP_CONNECT_TIMEOUT;
    uint32_t binary_display_maxlen = 0;
    uint32_t max_strlen = QMX_DEF_MAX_STRLEN;
    qmx_handle_badreply_t handle_badreply = QMX_BAD_REPLY_ERROR;
    boolean use_data_templates = true;
    boolean ignore_missing_vars = false;
    boolean with_ocpattern = false;
    boolean bestmatch = true;
    boolean modprefix_fallback = false;
    boolean skip_obsolete_uses = false;
    boolean cwd_subdirs = false;
    boolean use_xml_prefixes = false;
    boolean enable_check = true;
    boolean enable_check_threaded = false;
    boolean unsupported_disables = false;
    boolean create_empty_npcon = true;
    boolean npcon_ro_defaults = false;
    boolean sort_system_ordered = false;
    uint32_t system_sort_mode = 1;
    boolean check_top_mandatory = true;
    boolean get_when_default = false;
    boolean keep_unknown_children = false;
    boolean clean_xml_strings = false;
    boolean xml_match_by_sibling = false;
    boolean prune_unknown_ns = false;
    uint32_t prune_mode = 1;
    boolean delete_all_lists = false;
    boolean delete_all_leaflists = false;
    boolean parse_canonical = false;
    boolean parse_owners = false;
    boolean cfg_write_lock = false;
    boolean cfg_write_ok = false;
    uint32_t default_max_entries = QMX_DEF_MAX_ENTRIES;
    boolean hrx_priority_used = false;
    uint32_t modset_id = 0;
    boolean sm_enabled = false;
    sm_rootcb_t *sm_rootcb = nullptr;
    boolean sm_cxt_active = false;
    dlq_hdr_t sm_rootcbQ = {};
};

settings_t S;

// Queues of the record are created at start-up; before that they are zero-filled.
dlq_hdr_t *ready_queue(dlq_hdr_t *que) {
    if (!que->next) {
        dlq_createSQue(que);
    }
    return que;
}

xmlChar *copy_string(const xmlChar *src) {
    size_t len = std::strlen(reinterpret_cast<const char *>(src));
    auto *copy = static_cast<xmlChar *>(qmx_mem_alloc(len + 1));
    if (copy) {
        std::memcpy(copy, src, len + 1);
    }
    return copy;
}

void free_ydtraceQ(void) {
    if (!S.ydtraceQ.next) {
        return;
    }
    while (dlq_hdr_t *node = dlq_deque(&S.ydtraceQ)) {
        auto *entry = reinterpret_cast<ydtrace_t *>(node);
        qmx_mem_free(entry->fname);
        qmx_mem_free(entry);
    }
}

// Protocol number 1 to 6 to its bit; 0 (after the internal-error line) otherwise.
#define PROTO_BIT(proto) proto_bit((proto), __func__, __LINE__)
uint32_t proto_bit(qmx_protocol_t proto, const char *func, int line) {
    if (proto < QMX_PROTO_NETCONF10 || proto > QMX_PROTO_RESTCONF) {
        status_internal_report(__FILE__, func, line);
        return 0;
    }
    return 1u << (proto - 1);
}

// Setters that need start-up also work during start-up itself, so that the bootstrap
// parameters (read before the initialised flag is set) take effect.
boolean setter_allowed(void) {
    return S.initialized || S.starting;
}

constexpr const char *bestmatch_tools[] = {"ravav-evu", "forvel-pro", "forvel-sdk", "zo-vizid"};

}  // namespace

// ---------------------------------------------------------------- start-up and clean-up

void qmx_settings_init(boolean threaded, boolean save_descr, boolean collapse_submods, int argc,
                       char *const argv[]) {
    S.starting = true;
    S.threaded = threaded;
    qmx_mem_reset_counts();

    S.save_descr = save_descr;
    S.collapse_submods = collapse_submods;
    S.warn_error = false;
    S.warn_off_yang = false;
    S.warn_idlen = QMX_DEF_WARN_IDLEN;
    S.warn_linelen = QMX_DEF_WARN_LINELEN;

    ready_queue(&S.warnoffQ);
    ready_queue(&S.warnupQ);
    ready_queue(&S.ydtraceQ);
    ready_queue(&S.objptrQ);
    S.use_objptrs = threaded;
    ready_queue(&S.sm_rootcbQ);

    S.return_status = false;
    S.with_yang_metadata = true;
    S.with_json_metadata = false;
    S.ns_relaxed = false;
    S.display_mode = QMX_DISPLAY_MODE_PREFIX;
    S.message_indent = 0;
    S.chunk_size = QMX_DEF_CHUNK_SIZE;
    S.tcp_connect_timeout = QMX_DEF_TCP_CONNECT_TIMEOUT;
    S.binary_display_maxlen = 0;
    S.max_strlen = QMX_DEF_MAX_STRLEN;
    S.handle_badreply = QMX_BAD_REPLY_ERROR;
    S.use_data_templates = true;
    S.ignore_missing_vars = false;
    S.with_ocpattern = false;
    S.bestmatch = true;
    S.modprefix_fallback = false;
    S.cwd_subdirs = false;
    S.use_xml_prefixes = false;
    S.enable_check = true;
    S.enable_check_threaded = false;
    S.unsupported_disables = false;
    S.create_empty_npcon = true;
    S.npcon_ro_defaults = false;
    S.sort_system_ordered = false;
    S.system_sort_mode = 1;
    S.check_top_mandatory = true;
    S.get_when_default = false;
    S.keep_unknown_children = false;
    S.clean_xml_strings = false;
    S.xml_match_by_sibling = false;
    S.prune_unknown_ns = false;
    S.prune_mode = 1;
    S.delete_all_lists = false;
    S.delete_all_leaflists = false;
    S.parse_canonical = false;
    S.parse_owners = false;
    S.cfg_write_lock = false;
    S.cfg_write_ok = false;
    S.default_max_entries = QMX_DEF_MAX_ENTRIES;
    S.hrx_priority_used = false;
    S.modset_id = 0;
    S.sm_enabled = false;
    S.sm_rootcb = nullptr;
    S.sm_cxt_active = false;
    S.cache_attr_objects = false;
    for (auto &obj : S.cached) {
        obj = nullptr;
    }

    if (argc != 0) {
        qmx_set_progname(argv ? argv[0] : nullptr);
    }
    std::string_view prog(S.progname);
    boolean tool = false;
    for (const char *name : bestmatch_tools) {
        if (prog.find(name) != std::string_view::npos) {
            tool = true;
        }
    }
    if (!tool) {
        S.bestmatch = false;
    }
}

void qmx_settings_cleanup(void) {
    free_ydtraceQ();
    for (auto &obj : S.cached) {
        obj = nullptr;
    }
    S.use_objptrs = false;
    qmx_mem_free(S.subsys_id);
    S.subsys_id = nullptr;
}

void qmx_settings_set_initialized(boolean initialized) {
    S.initialized = initialized;
    S.starting = false;
}
boolean qmx_settings_get_initialized(void) {
    return S.initialized;
}

// ---------------------------------------------------------------- book-keeping

boolean qmx_threads_enabled(void) {
    return S.initialized && S.threaded;
}
boolean qmx_get_threaded(void) {
    return S.threaded;
}

uint32_t qmx_get_malloc_count(void) {
    return qmx_mem_get_malloc_count();
}
uint32_t qmx_get_free_count(void) {
    return qmx_mem_get_free_count();
}

const char *qmx_get_progname(void) {
    return S.progname;
}

void qmx_set_progname(const char *name) {
    std::snprintf(S.progname, sizeof(S.progname), "%s", name ? name : "none");
}

status_t qmx_set_subsys_id(const xmlChar *subsys_id) {
    if (!subsys_id) {
        return ERR_MISSING_PARAMETER;
    }
    xmlChar *copy = copy_string(subsys_id);
    if (!copy) {
        return ERR_INT_MALLOC_FAILED;
    }
    qmx_mem_free(S.subsys_id);
    S.subsys_id = copy;
    return NO_ERR;
}

const xmlChar *qmx_get_subsys_id(void) {
    return S.subsys_id;
}

status_t qmx_add_ydtrace(const xmlChar *fname) {
    if (!fname) {
        return ERR_MISSING_PARAMETER;
    }
    auto *entry = static_cast<ydtrace_t *>(qmx_mem_zalloc(sizeof(ydtrace_t)));
    if (!entry) {
        return ERR_INT_MALLOC_FAILED;
    }
    entry->fname = copy_string(fname);
    if (!entry->fname) {
        qmx_mem_free(entry);
        return ERR_INT_MALLOC_FAILED;
    }
    dlq_enque(&entry->qhdr, ready_queue(&S.ydtraceQ));
    return NO_ERR;
}

boolean qmx_find_ydtrace(const xmlChar *fname) {
    if (!fname || !S.ydtraceQ.next) {
        return false;
    }
    for (dlq_hdr_t *node = dlq_headNode(&S.ydtraceQ); node; node = dlq_nextNode(node)) {
        auto *entry = reinterpret_cast<ydtrace_t *>(node);
        if (xmlStrEqual(entry->fname, fname)) {
            return true;
        }
    }
    return false;
}

void qmx_set_owner_name_cbfn(qmx_owner_name_cbfn_t cbfn) {
    S.owner_name_cbfn = cbfn;
}

const xmlChar *qmx_get_owner_name(uint8_t owner_id) {
    return S.owner_name_cbfn ? S.owner_name_cbfn(owner_id) : nullptr;
}

dlq_hdr_t *qmx_get_objptrQ(void) {
    return ready_queue(&S.objptrQ);
}
void qmx_set_use_objptrs(void) {
    S.use_objptrs = true;
}
boolean qmx_get_use_objptrs(void) {
    return S.use_objptrs;
}

dlq_hdr_t *qmx_get_warnoffQ(void) {
    return ready_queue(&S.warnoffQ);
}
dlq_hdr_t *qmx_get_warnupQ(void) {
    return ready_queue(&S.warnupQ);
}

// ---------------------------------------------------------------- cached schema objects

void qmx_set_cached_obj(qmx_cached_obj_t slot, obj_template_t *obj) {
    if (slot >= QMX_CACHED_OBJ_COUNT) {
        QMX_INTERNAL_ERROR();
        return;
    }
    S.cached[slot] = obj;
}

obj_template_t *qmx_get_cached_obj(qmx_cached_obj_t slot) {
    if (slot >= QMX_CACHED_OBJ_COUNT) {
        QMX_INTERNAL_ERROR();
        return nullptr;
    }
    return S.cached[slot];
}

obj_template_t *qmx_get_gen_any(void) {
    return S.cached[QMX_CACHED_GEN_ANY];
}
obj_template_t *qmx_get_gen_struct(void) {
    return S.cached[QMX_CACHED_GEN_STRUCT];
}
obj_template_t *qmx_get_gen_string(void) {
    return S.cached[QMX_CACHED_GEN_STRING];
}
obj_template_t *qmx_get_gen_empty(void) {
    return S.cached[QMX_CACHED_GEN_EMPTY];
}
obj_template_t *qmx_get_gen_root(void) {
    return S.cached[QMX_CACHED_GEN_ROOT];
}
obj_template_t *qmx_get_gen_binary(void) {
    return S.cached[QMX_CACHED_GEN_BINARY];
}
obj_template_t *qmx_get_gen_leaflist(void) {
    return S.cached[QMX_CACHED_GEN_LEAFLIST];
}
obj_template_t *qmx_get_yang_insert(void) {
    return S.cached[QMX_CACHED_YANG_INSERT];
}
obj_template_t *qmx_get_yang_key(void) {
    return S.cached[QMX_CACHED_YANG_KEY];
}
obj_template_t *qmx_get_yang_value(void) {
    return S.cached[QMX_CACHED_YANG_VALUE];
}

void qmx_set_cache_attr_objects(void) {
    S.cache_attr_objects = true;
}
boolean qmx_get_cache_attr_objects(void) {
    return S.cache_attr_objects || qmx_threads_enabled();
}

// ---------------------------------------------------------------- settings

boolean qmx_get_save_descriptions(void) {
    return S.save_descr;
}
boolean qmx_get_collapse_submodules(void) {
    return S.collapse_submods;
}

void qmx_set_return_status(void) {
    if (setter_allowed()) {
        S.return_status = true;
    }
}
boolean qmx_get_return_status(void) {
    return S.initialized && S.return_status;
}

void qmx_set_with_yang_metadata(boolean val) {
    if (setter_allowed()) {
        S.with_yang_metadata = val;
    }
}
boolean qmx_get_with_yang_metadata(void) {
    return S.initialized && S.with_yang_metadata;
}

void qmx_set_with_json_metadata(boolean val) {
    if (setter_allowed()) {
        S.with_json_metadata = val;
    }
}
boolean qmx_get_with_json_metadata(void) {
    return S.initialized && S.with_json_metadata;
}

void qmx_set_ns_relaxed(boolean val) {
    if (setter_allowed()) {
        S.ns_relaxed = val;
    }
}
boolean qmx_get_ns_relaxed(void) {
    return S.initialized && S.ns_relaxed;
}

void qmx_set_warn_idlen(uint32_t warnlen) {
    S.warn_idlen = warnlen;
}
uint32_t qmx_get_warn_idlen(void) {
    return S.warn_idlen;
}
void qmx_set_warn_linelen(uint32_t warnlen) {
    S.warn_linelen = warnlen;
}
uint32_t qmx_get_warn_linelen(void) {
    return S.warn_linelen;
}
void qmx_set_warn_error(boolean val) {
    S.warn_error = val;
}
boolean qmx_get_warn_error(void) {
    return S.warn_error;
}
void qmx_set_warn_off_yang(boolean val) {
    S.warn_off_yang = val;
}
boolean qmx_get_warn_off_yang(void) {
    return S.initialized && S.warn_off_yang;
}

boolean qmx_protocol_enabled(qmx_protocol_t proto) {
    uint32_t bit = PROTO_BIT(proto);
    return bit && (S.protocols & bit);
}

boolean qmx_val_protocol_enabled(qmx_protocol_t proto, uint16_t mask) {
    uint32_t bit = PROTO_BIT(proto);
    return bit && (mask & bit);
}

void qmx_set_protocol_enabled(qmx_protocol_t proto) {
    S.protocols |= PROTO_BIT(proto);
}
void qmx_set_protocol_disabled(qmx_protocol_t proto) {
    S.protocols &= ~PROTO_BIT(proto);
}

void qmx_set_val_protocol_enabled(qmx_protocol_t proto, uint16_t *mask) {
    uint32_t bit = PROTO_BIT(proto);
    if (!mask) {
        QMX_INTERNAL_ERROR();
        return;
    }
    *mask = static_cast<uint16_t>(*mask | bit);
}

void qmx_set_val_protocol_disabled(qmx_protocol_t proto, uint16_t *mask) {
    uint32_t bit = PROTO_BIT(proto);
    if (!mask) {
        QMX_INTERNAL_ERROR();
        return;
    }
    *mask = static_cast<uint16_t>(*mask & ~bit);
}

uint32_t qmx_get_protocols_enabled(void) {
    return S.protocols;
}

qmx_display_mode_t qmx_get_display_mode(void) {
    return S.display_mode;
}

void qmx_set_message_indent(int32_t indent) {
    if (indent > QMX_MAX_MESSAGE_INDENT) {
        S.message_indent = QMX_MAX_MESSAGE_INDENT;
    } else if (indent < 0) {
        S.message_indent = -1;
    } else {
        S.message_indent = static_cast<int8_t>(indent);
    }
}
int8_t qmx_get_message_indent(void) {
    return S.message_indent;
}

status_t qmx_set_chunk_size(uint32_t chunksize) {
    if (chunksize < QMX_MIN_CHUNK_SIZE || chunksize > QMX_MAX_CHUNK_SIZE) {
        return ERR_INVALID_VALUE;
    }
    S.chunk_size = static_cast<uint16_t>(chunksize);
    return NO_ERR;
}
uint16_t qmx_get_chunk_size(void) {
    return S.initialized ? S.chunk_size : 0;
}

void qmx_set_tcp_connect_timeout(uint16_t timeout) {
    log_debug4("\nqmx: Set TCP connect timeout to '%u'", static_cast<unsigned>(timeout));
    S.tcp_connect_timeout = timeout;
}
uint16_t qmx_get_tcp_connect_timeout(void) {
    return S.tcp_connect_timeout;
}

void qmx_set_binary_display_maxlen(uint32_t maxlen) {
    S.binary_display_maxlen = maxlen;
}
uint32_t qmx_get_binary_display_maxlen(void) {
    return S.binary_display_maxlen;
}

void qmx_set_max_strlen(uint32_t maxlen) {
    S.max_strlen = maxlen < QMX_MIN_MAX_STRLEN ? QMX_MIN_MAX_STRLEN : maxlen;
}
uint32_t qmx_get_max_strlen(void) {
    return S.max_strlen;
}

void qmx_set_handle_badreply(qmx_handle_badreply_t mode) {
    S.handle_badreply = mode;
}
qmx_handle_badreply_t qmx_get_handle_badreply(void) {
    return S.handle_badreply;
}

void qmx_set_use_data_templates(boolean val) {
    S.use_data_templates = val;
}
boolean qmx_get_use_data_templates(void) {
    return S.use_data_templates;
}
void qmx_set_ignore_missing_vars(boolean val) {
    S.ignore_missing_vars = val;
}
boolean qmx_get_ignore_missing_vars(void) {
    return S.ignore_missing_vars;
}
void qmx_set_with_ocpattern(boolean val) {
    S.with_ocpattern = val;
}
boolean qmx_get_with_ocpattern(void) {
    return S.with_ocpattern;
}

void qmx_set_bestmatch(boolean val) {
    S.bestmatch = val;
}

boolean qmx_get_bestmatch(void) {
    if (!S.initialized) {
        QMX_INTERNAL_ERROR();
        return false;
    }
    return S.bestmatch;
}

status_t qmx_setup_bestmatch(void) {
    if (!S.bestmatch || !qmxmod_setup_bestmatch) {
        return NO_ERR;
    }
    return qmxmod_setup_bestmatch();
}

void qmx_set_modprefix_fallback(boolean val) {
    S.modprefix_fallback = val;
}
boolean qmx_get_modprefix_fallback(void) {
    return S.modprefix_fallback;
}
void qmx_set_skip_obsolete_uses(boolean val) {
    S.skip_obsolete_uses = val;
}
boolean qmx_get_skip_obsolete_uses(void) {
    return S.initialized && S.skip_obsolete_uses;
}
boolean qmx_get_cwd_subdirs(void) {
    return S.cwd_subdirs;
}
void qmx_set_use_xml_prefixes(boolean val) {
    S.use_xml_prefixes = val;
}
boolean qmx_get_use_xml_prefixes(void) {
    return S.use_xml_prefixes;
}

void qmx_set_enable_check(boolean val) {
    if (setter_allowed()) {
        S.enable_check = val;
    }
}
boolean qmx_get_enable_check(void) {
    return S.initialized && S.enable_check;
}

void qmx_set_enable_check_threaded(boolean val) {
    S.enable_check_threaded = val;
}
boolean qmx_get_enable_check_threaded(void) {
    return S.enable_check_threaded;
}
void qmx_set_unsupported_disables(boolean val) {
    S.unsupported_disables = val;
}
boolean qmx_get_unsupported_disables(void) {
    return S.initialized && S.unsupported_disables;
}
void qmx_set_create_empty_npcon(boolean val) {
    S.create_empty_npcon = val;
}
boolean qmx_get_create_empty_npcon(void) {
    return S.create_empty_npcon;
}
void qmx_set_npcon_ro_defaults(boolean val) {
    S.npcon_ro_defaults = val;
}
boolean qmx_get_npcon_ro_defaults(void) {
    return S.npcon_ro_defaults;
}
void qmx_set_sort_system_ordered(boolean val) {
    S.sort_system_ordered = val;
}
boolean qmx_get_sort_system_ordered(void) {
    return S.sort_system_ordered;
}
void qmx_set_system_sort_mode(uint32_t mode) {
    S.system_sort_mode = mode;
}
uint32_t qmx_get_system_sort_mode(void) {
    return S.sort_system_ordered ? S.system_sort_mode : 1;
}
void qmx_set_check_top_mandatory(boolean val) {
    S.check_top_mandatory = val;
}
boolean qmx_get_check_top_mandatory(void) {
    return S.check_top_mandatory;
}
void qmx_set_get_when_default(boolean val) {
    S.get_when_default = val;
}
boolean qmx_get_get_when_default(void) {
    return S.get_when_default;
}
void qmx_set_keep_unknown_children(boolean val) {
    S.keep_unknown_children = val;
}
boolean qmx_get_keep_unknown_children(void) {
    return S.initialized && S.keep_unknown_children;
}
void qmx_set_clean_xml_strings(boolean val) {
    S.clean_xml_strings = val;
}
boolean qmx_get_clean_xml_strings(void) {
    return S.clean_xml_strings;
}
void qmx_set_xml_match_by_sibling(boolean val) {
    S.xml_match_by_sibling = val;
}
boolean qmx_get_xml_match_by_sibling(void) {
    return S.xml_match_by_sibling;
}

void qmx_set_prune_unknown_ns(boolean val) {
    S.prune_unknown_ns = val;
}
boolean qmx_get_prune_unknown_flag(void) {
    return S.prune_unknown_ns;
}
void qmx_set_prune_mode(uint32_t mode) {
    S.prune_mode = mode;
}
uint32_t qmx_get_prune_mode(void) {
    return S.prune_mode;
}
boolean qmx_prune_unknown_ns(uint32_t ses_type) {
    return ses_type == 2 && S.prune_unknown_ns && S.prune_mode == 1;
}

void qmx_set_delete_all_lists(boolean val) {
    S.delete_all_lists = val;
}
boolean qmx_get_delete_all_lists(void) {
    return S.delete_all_lists;
}
void qmx_set_delete_all_leaflists(boolean val) {
    S.delete_all_leaflists = val;
}
boolean qmx_get_delete_all_leaflists(void) {
    return S.delete_all_leaflists;
}
boolean qmx_delete_all_allowed(boolean is_leaflist) {
    return is_leaflist ? S.delete_all_leaflists : S.delete_all_lists;
}

void qmx_set_parse_canonical(boolean val) {
    S.parse_canonical = val;
}
boolean qmx_get_parse_canonical(void) {
    return S.parse_canonical;
}
void qmx_set_parse_owners(boolean val) {
    S.parse_owners = val;
}
boolean qmx_get_parse_owners(void) {
    return S.parse_owners;
}
void qmx_set_cfg_write_lock(boolean val) {
    S.cfg_write_lock = val;
}
boolean qmx_get_cfg_write_lock(void) {
    return S.cfg_write_lock;
}
void qmx_set_cfg_write_ok(boolean val) {
    S.cfg_write_ok = val;
}
boolean qmx_get_cfg_write_ok(void) {
    return S.cfg_write_ok;
}
void qmx_set_default_max_entries(uint32_t val) {
    S.default_max_entries = val;
}
uint32_t qmx_get_default_max_entries(void) {
    return S.default_max_entries;
}
void qmx_set_hrx_priority_used(void) {
    S.hrx_priority_used = true;
}
boolean qmx_get_hrx_priority_used(void) {
    return S.hrx_priority_used;
}

void qmx_set_modset_id(uint32_t id) {
    S.modset_id = id;
}
uint32_t qmx_get_modset_id(void) {
    return S.modset_id;
}

status_t qmx_modset_id2str(uint32_t id, char *buff, uint32_t buffsize) {
    if (!buff || buffsize == 0) {
        return ERR_MISSING_PARAMETER;
    }
    int len = std::snprintf(buff, buffsize, "%llu", static_cast<unsigned long long>(id));
    if (len < 0 || static_cast<uint32_t>(len) >= buffsize) {
        buff[0] = 0;
        return ERR_SYS_BUFFER_OVERFLOW_ERROR;
    }
    return NO_ERR;
}

void qmx_set_sm_enabled(boolean val) {
    S.sm_enabled = val;
}
boolean qmx_get_sm_enabled(void) {
    return S.sm_enabled;
}
void qmx_set_sm_rootcb(sm_rootcb_t *rootcb) {
    S.sm_rootcb = rootcb;
}
sm_rootcb_t *qmx_get_sm_rootcb(void) {
    return S.sm_rootcb;
}
void qmx_set_sm_cxt_active(boolean val) {
    S.sm_cxt_active = val;
}
boolean qmx_sm_cxt_active(void) {
    return S.sm_cxt_active;
}
dlq_hdr_t *qmx_get_sm_rootcbQ(void) {
    return ready_queue(&S.sm_rootcbQ);
}

// Root control blocks begin with their queue header.
sm_rootcb_t *qmx_first_sm_rootcb(void) {
    if (!S.sm_rootcbQ.next) {
        return nullptr;
    }
    return reinterpret_cast<sm_rootcb_t *>(dlq_headNode(&S.sm_rootcbQ));
}

sm_rootcb_t *qmx_next_sm_rootcb(sm_rootcb_t *rootcb) {
    if (!rootcb) {
        return nullptr;
    }
    return reinterpret_cast<sm_rootcb_t *>(dlq_nextNode(reinterpret_cast<dlq_hdr_t *>(rootcb)));
}

uint32_t qmx_get_default_vtimeout(void) {
    return 1;
}
boolean qmx_get_conf_env_replace(void) {
    return true;
}
