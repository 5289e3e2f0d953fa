/*
 * Keeps the library's process-wide settings in one static record, S, together with the accessors
 * that read and write it. Start-up first puts a fresh options record in place, accepts bootstrap
 * settings while the starting flag is up, and ends when the initialised flag is set. Some getters
 * answer false, and some setters do nothing, outside those phases. State held beside the options
 * record, such as protocol bits, queues and the subsystem id, is not touched by the swap of
 * options. The accessors here take no lock of their own.
 */
#include "qmx_settings.h"

#include <cstdio>
#include <string_view>

#include "log.h"
#include "qmx_lock.h"
#include "qmx_mem.h"
#include "xml_util.h"

namespace {

// One entry of the YANG trace list.
struct ydtrace_t {
    dlq_hdr_t qhdr;
    // The entry's own copy of the name, freed together with the entry in free_ydtraceQ.
    xmlChar *fname;
};

// The settings that start-up gives their start values; each member's initialiser is its
// start value, so start-up resets them all by assigning a fresh record.
struct options_t {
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
    qmx_display_mode_t display_mode = QMX_DISPLAY_MODE_PREFIX;
    // Ranges from -1 to QMX_MAX_MESSAGE_INDENT; the setter folds every negative value into -1.
    int8_t message_indent = 0;
    uint16_t chunk_size = QMX_DEF_CHUNK_SIZE;
    uint16_t tcp_connect_timeout = QMX_DEF_TCP_CONNECT_TIMEOUT;
    uint32_t send_stall_timeout = QMX_DEF_SEND_STALL_TIMEOUT;
    uint64_t max_msg_bytes = QMX_DEF_MAX_MSG_BYTES;
    uint32_t binary_display_maxlen = 0;
    uint32_t max_strlen = QMX_DEF_MAX_STRLEN;
    qmx_handle_badreply_t handle_badreply = QMX_BAD_REPLY_ERROR;
    boolean use_data_templates = true;
    boolean ignore_missing_vars = false;
    boolean with_ocpattern = false;
    // This start value is short-lived: qmx_settings_init replaces it with the result of its
    // program name test.
    boolean bestmatch = true;
    boolean modprefix_fallback = false;
    boolean cwd_subdirs = false;
    boolean use_xml_prefixes = false;
    boolean enable_check = true;
    boolean enable_check_threaded = false;
    boolean unsupported_disables = false;
    boolean create_empty_npcon = true;
    boolean npcon_ro_defaults = false;
    boolean sort_system_ordered = false;
    // Reported only while sort_system_ordered is set; otherwise the getter answers 1 whatever is
    // stored here.
    uint32_t system_sort_mode = 1;
    boolean check_top_mandatory = true;
    boolean get_when_default = false;
    boolean keep_unknown_children = false;
    boolean keep_failed_children = false;
    boolean clean_xml_strings = false;
    boolean xml_match_by_sibling = false;
    boolean prune_unknown_ns = false;
    uint32_t prune_mode = 1;
    boolean delete_all_lists = false;
    boolean delete_all_leaflists = false;
    boolean parse_canonical = false;
    boolean parse_owners = false;
    // Two pairs of accessors share this field, cfg_write_lock and block_init_write, so setting one
    // changes what the other reads.
    boolean cfg_write_lock = false;
    // Shared in the same way by the cfg_write_ok and allow_init_write accessors.
    boolean cfg_write_ok = false;
    uint32_t default_max_entries = QMX_DEF_MAX_ENTRIES;
    boolean hrx_priority_used = false;
    uint32_t modset_id = 0;
    boolean sm_enabled = false;
    // A borrowed pointer: replacing or resetting it frees nothing.
    sm_rootcb_t *sm_rootcb = nullptr;
    boolean sm_cxt_active = false;
    // Borrowed schema objects indexed by slot. Clean-up and a fresh options record forget them
    // without freeing them.
    obj_template_t *cached[QMX_CACHED_OBJ_COUNT] = {};
    boolean cache_attr_objects = false;
};

// Every field is a plain process-wide variable; see the header for who may write it when.
struct settings_t {
    // Written only by qmx_settings_set_initialized. qmx_settings_init leaves it alone, so a
    // repeated start-up keeps whatever value it had.
    boolean initialized = false;
    boolean starting = false;  // between qmx_settings_init and the end of start-up
    // The mode asked for at start-up; it takes effect for the lock layer only once initialized is
    // set too.
    boolean threaded = false;
    char progname[QMX_PROGNAME_SIZE] = {};
    // An owned heap copy, replaced by qmx_set_subsys_id and freed at clean-up.
    xmlChar *subsys_id = nullptr;
    dlq_hdr_t ydtraceQ = {};
    dlq_hdr_t warnoffQ = {};
    dlq_hdr_t warnupQ = {};
    dlq_hdr_t objptrQ = {};
    dlq_hdr_t sm_rootcbQ = {};
    boolean use_objptrs = false;
    qmx_owner_name_cbfn_t owner_name_cbfn = nullptr;
    // Set at program start and kept across start-ups: start-up does not reset these two.
    uint32_t protocols = 0;
    // Lives outside opt so that a value set before qmx_settings_init survives the reset of the
    // options.
    boolean skip_obsolete_uses = false;
    options_t opt;
};

settings_t S;

// Queues of the record are created at start-up; before that they are zero-filled.
dlq_hdr_t *ready_queue(dlq_hdr_t *que) {
    // A null next marks a queue that was never created. One already created is left as it is, so
    // entries added before start-up are still there after it.
    if (!que->next) {
        dlq_createSQue(que);
    }
    return que;
}

// Empties the trace list from the front. The name goes first because the entry holds the only
// pointer to it.
void free_ydtraceQ(void) {
    while (ydtrace_t *entry = dlq_dequeRec<ydtrace_t>(&S.ydtraceQ)) {
        qmx_mem_free(entry->fname);
        qmx_mem_free(entry);
    }
}

// Protocol number 1 to 6 to its bit; 0 (after the internal-error line) otherwise.
#define PROTO_BIT(proto) proto_bit((proto), __func__, __LINE__)
// The caller's function name and line are passed in by the macro, so that the report points at the
// accessor that got the bad number and not at this helper.
uint32_t proto_bit(qmx_protocol_t proto, const char *func, int line) {
    if (proto < QMX_PROTO_NETCONF10 || proto > QMX_PROTO_RESTCONF) {
        status_internal_report(__FILE__, func, line);
        return 0;
    }
    // Protocol 1 gives 0x1, protocol 3 gives 0x4 and protocol 6 gives 0x20, so every bit also fits
    // the 16-bit masks used per value.
    return 1u << (proto - 1);
}

// Setters that need start-up also work during start-up itself, so that the bootstrap
// parameters (read before the initialised flag is set) take effect.
boolean setter_allowed(void) {
    return S.initialized || S.starting;
}

// The layers below the settings (queues, counted allocation, logging) read threaded mode
// from the lock layer; it follows every change of the two flags it depends on.
void publish_threaded(void) {
    // Both flags are needed. In a first start-up with threaded true, the lower layers therefore
    // still run unthreaded until qmx_settings_set_initialized(true) publishes again.
    qmx_lock_set_threaded(S.initialized && S.threaded);
}

// Looked for as substrings of the whole stored program name. As argv[0] is stored with its path, a
// directory name containing one of these counts as a match too.
constexpr const char *bestmatch_tools[] = {"ravav-evu", "forvel-pro", "forvel-sdk", "zo-vizid"};

}  // namespace

// The one-line accessors. Each macro writes out one setter and one getter under the names
// given, so every name can still be found as written.
//   QMX_SETTING: plain read and write.
//   QMX_SETTING_STARTUP: both need start-up (getter false, setter ignored before it).
//   QMX_SETTING_STARTUP_GET: only the getter needs start-up.
#define QMX_SETTING(type, setter, getter, field) \
    void setter(type val) {                      \
        S.opt.field = val;                       \
    }                                            \
    type getter(void) {                          \
        return S.opt.field;                      \
    }
// A value set before qmx_settings_init is dropped without notice. One set during start-up is
// stored, but the getter keeps answering false until the initialised flag is set.
#define QMX_SETTING_STARTUP(setter, getter, field) \
    void setter(boolean val) {                     \
        if (setter_allowed()) {                    \
            S.opt.field = val;                     \
        }                                          \
    }                                              \
    boolean getter(void) {                         \
        return S.initialized && S.opt.field;       \
    }
// The setter stores at any time, yet a value stored before qmx_settings_init is lost when that
// call assigns the fresh options record.
#define QMX_SETTING_STARTUP_GET(setter, getter, field) \
    void setter(boolean val) {                         \
        S.opt.field = val;                             \
    }                                                  \
    boolean getter(void) {                             \
        return S.initialized && S.opt.field;           \
    }

// ---------------------------------------------------------------- start-up and clean-up

void qmx_settings_init(boolean threaded, boolean save_descr, boolean collapse_submods, int argc,
                       char *const argv[]) {
    // Raised before anything else so that setters bound to start-up are accepted from here until
    // qmx_settings_set_initialized lowers it.
    S.starting = true;
    S.threaded = threaded;
    // Done before the counter and queue calls below, because those layers take their threaded mode
    // from the lock layer.
    publish_threaded();
    // A host that logged before it started the library already holds the log's output buffers;
    // they outlive the reset, so clean-up must still count them as allocated.
    qmx_mem_reset_counts_live((log_get_syslog_buf_in_use() ? 1U : 0U) +
                              (log_get_vendor_buf_in_use() ? 1U : 0U));

    // Drops every earlier option, cached objects and the root control block pointer included. The
    // two arguments must be stored after this assignment or it would wipe them.
    S.opt = options_t{};
    S.opt.save_descr = save_descr;
    S.opt.collapse_submods = collapse_submods;

    ready_queue(&S.warnoffQ);
    ready_queue(&S.warnupQ);
    ready_queue(&S.ydtraceQ);
    ready_queue(&S.objptrQ);
    ready_queue(&S.sm_rootcbQ);
    // Assigned, not merged: an earlier qmx_set_use_objptrs is undone when start-up is unthreaded.
    S.use_objptrs = threaded;

    // With argc 0 a name set earlier stays and is the one tested below. A non-zero argc with a
    // null argv or argv[0] stores "none".
    if (argc != 0) {
        qmx_set_progname(argv ? argv[0] : nullptr);
    }
    std::string_view prog(S.progname);
    boolean tool = false;
    for (const char *name : bestmatch_tools) {
        tool = tool || prog.find(name) != std::string_view::npos;
    }
    // Overwrites the initialiser's true, so a program matching none of the names starts with
    // false. A later qmx_set_bestmatch still overrides this.
    S.opt.bestmatch = tool;
}

// Releases what the record owns and forgets the cached objects. It changes neither the initialised
// flag nor the remaining options, and it leaves the entries of the other queues in place.
void qmx_settings_cleanup(void) {
    free_ydtraceQ();
    for (auto &obj : S.opt.cached) {
        obj = nullptr;
    }
    S.use_objptrs = false;
    qmx_mem_free(S.subsys_id);
    // Cleared so that a second clean-up, or the next qmx_set_subsys_id, does not free the same
    // block again.
    S.subsys_id = nullptr;
}

// Ends the starting phase for either value. With false, setters bound to start-up become inert,
// their getters answer false, and the lock layer is told to run unthreaded.
void qmx_settings_set_initialized(boolean initialized) {
    S.initialized = initialized;
    S.starting = false;
    publish_threaded();
}
boolean qmx_settings_get_initialized(void) {
    return S.initialized;
}

// ---------------------------------------------------------------- book-keeping

boolean qmx_threads_enabled(void) {
    // True only once start-up is complete, whereas qmx_get_threaded gives the requested mode at
    // any time.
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

// A null name becomes "none". A longer name is cut to QMX_PROGNAME_SIZE - 1 characters and still
// terminated.
void qmx_set_progname(const char *name) {
    std::snprintf(S.progname, sizeof(S.progname), "%s", name ? name : "none");
}

status_t qmx_set_subsys_id(const xmlChar *subsys_id) {
    QMX_RET_QUIET_IF_MISSING(!subsys_id, ERR_MISSING_PARAMETER);
    // Copied before the old id is freed: a failed allocation keeps the old id, and a caller may
    // pass the pointer it got from qmx_get_subsys_id.
    xmlChar *copy = xml_strdup(subsys_id);
    if (!copy) {
        return ERR_INT_MALLOC_FAILED;
    }
    qmx_mem_free(S.subsys_id);
    S.subsys_id = copy;
    return NO_ERR;
}

// Null until an id is set. The pointer is valid only until the next qmx_set_subsys_id or the
// clean-up.
const xmlChar *qmx_get_subsys_id(void) {
    return S.subsys_id;
}

// Adds a copy of the name without looking for an equal one, so a name added twice is held twice.
// It also works before start-up, since the queue is created on demand.
status_t qmx_add_ydtrace(const xmlChar *fname) {
    QMX_RET_QUIET_IF_MISSING(!fname, ERR_MISSING_PARAMETER);
    auto *entry = static_cast<ydtrace_t *>(qmx_mem_zalloc(sizeof(ydtrace_t)));
    if (!entry) {
        return ERR_INT_MALLOC_FAILED;
    }
    entry->fname = xml_strdup(fname);
    if (!entry->fname) {
        // The entry is not on the queue yet, so freeing it here is all the undoing needed.
        qmx_mem_free(entry);
        return ERR_INT_MALLOC_FAILED;
    }
    dlq_enque(&entry->qhdr, ready_queue(&S.ydtraceQ));
    return NO_ERR;
}

// Walks the list from the front until a name compares equal; a null name is simply not found.
boolean qmx_find_ydtrace(const xmlChar *fname) {
    QMX_RET_QUIET_IF_MISSING(!fname, false);
    for (auto *entry = dlq_firstRec<ydtrace_t>(ready_queue(&S.ydtraceQ)); entry; entry = dlq_nextRec(entry)) {
        if (xml_strcmp(entry->fname, fname) == 0) {
            return true;
        }
    }
    return false;
}

void qmx_set_owner_name_cbfn(qmx_owner_name_cbfn_t cbfn) {
    S.owner_name_cbfn = cbfn;
}

const xmlChar *qmx_get_owner_name(uint8_t owner_id) {
    // Without a callback there is no name to give, so callers must be ready for null.
    return S.owner_name_cbfn ? S.owner_name_cbfn(owner_id) : nullptr;
}

dlq_hdr_t *qmx_get_objptrQ(void) {
    return ready_queue(&S.objptrQ);
}
// Can only switch the flag on; it falls back at clean-up or with the next unthreaded start-up.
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
    // The slot is used as an array index, so it is checked first; QMX_CACHED_OBJ_COUNT itself is
    // the first value refused.
    QMX_VOID_IF_MISSING(slot >= QMX_CACHED_OBJ_COUNT);
    S.opt.cached[slot] = obj;
}

obj_template_t *qmx_get_cached_obj(qmx_cached_obj_t slot) {
    QMX_RET_IF_MISSING(slot >= QMX_CACHED_OBJ_COUNT, nullptr);
    return S.opt.cached[slot];
}

// These getters need no range check because each slot is a constant fixed where the macro is used.
// They give null until the slot is filled.
#define QMX_CACHED_GETTER(getter, slot) \
    obj_template_t *getter(void) {      \
        return S.opt.cached[slot];      \
    }
QMX_CACHED_GETTER(qmx_get_gen_any, QMX_CACHED_GEN_ANY)
QMX_CACHED_GETTER(qmx_get_gen_struct, QMX_CACHED_GEN_STRUCT)
QMX_CACHED_GETTER(qmx_get_gen_string, QMX_CACHED_GEN_STRING)
QMX_CACHED_GETTER(qmx_get_gen_empty, QMX_CACHED_GEN_EMPTY)
QMX_CACHED_GETTER(qmx_get_gen_root, QMX_CACHED_GEN_ROOT)
QMX_CACHED_GETTER(qmx_get_gen_binary, QMX_CACHED_GEN_BINARY)
QMX_CACHED_GETTER(qmx_get_gen_leaflist, QMX_CACHED_GEN_LEAFLIST)
QMX_CACHED_GETTER(qmx_get_yang_insert, QMX_CACHED_YANG_INSERT)
QMX_CACHED_GETTER(qmx_get_yang_key, QMX_CACHED_YANG_KEY)
QMX_CACHED_GETTER(qmx_get_yang_value, QMX_CACHED_YANG_VALUE)

void qmx_set_cache_attr_objects(void) {
    S.opt.cache_attr_objects = true;
}
boolean qmx_get_cache_attr_objects(void) {
    // A threaded process answers true once started, even if the option was never set.
    return S.opt.cache_attr_objects || qmx_threads_enabled();
}

// ---------------------------------------------------------------- settings

boolean qmx_get_save_descriptions(void) {
    return S.opt.save_descr;
}
boolean qmx_get_collapse_submodules(void) {
    return S.opt.collapse_submods;
}
boolean qmx_get_cwd_subdirs(void) {
    return S.opt.cwd_subdirs;
}
qmx_display_mode_t qmx_get_display_mode(void) {
    return S.opt.display_mode;
}

// There is no way to switch this off again except the fresh options record of the next start-up.
void qmx_set_return_status(void) {
    if (setter_allowed()) {
        S.opt.return_status = true;
    }
}
boolean qmx_get_return_status(void) {
    return S.initialized && S.opt.return_status;
}

// For all of this group the start value shows only after start-up: with_yang_metadata and
// enable_check begin as true, yet their getters answer false until then.
QMX_SETTING_STARTUP(qmx_set_with_yang_metadata, qmx_get_with_yang_metadata, with_yang_metadata)
QMX_SETTING_STARTUP(qmx_set_with_json_metadata, qmx_get_with_json_metadata, with_json_metadata)
QMX_SETTING_STARTUP(qmx_set_ns_relaxed, qmx_get_ns_relaxed, ns_relaxed)
QMX_SETTING_STARTUP(qmx_set_enable_check, qmx_get_enable_check, enable_check)

QMX_SETTING_STARTUP_GET(qmx_set_warn_off_yang, qmx_get_warn_off_yang, warn_off_yang)
QMX_SETTING_STARTUP_GET(qmx_set_unsupported_disables, qmx_get_unsupported_disables, unsupported_disables)
QMX_SETTING_STARTUP_GET(qmx_set_keep_unknown_children, qmx_get_keep_unknown_children, keep_unknown_children)
QMX_SETTING(boolean, qmx_set_keep_failed_children, qmx_get_keep_failed_children, keep_failed_children)

QMX_SETTING(uint32_t, qmx_set_warn_idlen, qmx_get_warn_idlen, warn_idlen)
QMX_SETTING(uint32_t, qmx_set_warn_linelen, qmx_get_warn_linelen, warn_linelen)
QMX_SETTING(uint32_t, qmx_set_send_stall_timeout, qmx_get_send_stall_timeout, send_stall_timeout)
QMX_SETTING(boolean, qmx_set_warn_error, qmx_get_warn_error, warn_error)
QMX_SETTING(uint32_t, qmx_set_binary_display_maxlen, qmx_get_binary_display_maxlen, binary_display_maxlen)
QMX_SETTING(qmx_handle_badreply_t, qmx_set_handle_badreply, qmx_get_handle_badreply, handle_badreply)
QMX_SETTING(boolean, qmx_set_use_data_templates, qmx_get_use_data_templates, use_data_templates)
QMX_SETTING(boolean, qmx_set_ignore_missing_vars, qmx_get_ignore_missing_vars, ignore_missing_vars)
QMX_SETTING(boolean, qmx_set_with_ocpattern, qmx_get_with_ocpattern, with_ocpattern)
QMX_SETTING(boolean, qmx_set_modprefix_fallback, qmx_get_modprefix_fallback, modprefix_fallback)
QMX_SETTING(boolean, qmx_set_use_xml_prefixes, qmx_get_use_xml_prefixes, use_xml_prefixes)
QMX_SETTING(boolean, qmx_set_enable_check_threaded, qmx_get_enable_check_threaded, enable_check_threaded)
QMX_SETTING(boolean, qmx_set_create_empty_npcon, qmx_get_create_empty_npcon, create_empty_npcon)
QMX_SETTING(boolean, qmx_set_npcon_ro_defaults, qmx_get_npcon_ro_defaults, npcon_ro_defaults)
QMX_SETTING(boolean, qmx_set_sort_system_ordered, qmx_get_sort_system_ordered, sort_system_ordered)
QMX_SETTING(boolean, qmx_set_check_top_mandatory, qmx_get_check_top_mandatory, check_top_mandatory)
QMX_SETTING(boolean, qmx_set_get_when_default, qmx_get_get_when_default, get_when_default)
QMX_SETTING(boolean, qmx_set_clean_xml_strings, qmx_get_clean_xml_strings, clean_xml_strings)
QMX_SETTING(boolean, qmx_set_xml_match_by_sibling, qmx_get_xml_match_by_sibling, xml_match_by_sibling)
QMX_SETTING(boolean, qmx_set_prune_unknown_ns, qmx_get_prune_unknown_flag, prune_unknown_ns)
QMX_SETTING(uint32_t, qmx_set_prune_mode, qmx_get_prune_mode, prune_mode)
QMX_SETTING(boolean, qmx_set_delete_all_lists, qmx_get_delete_all_lists, delete_all_lists)
QMX_SETTING(boolean, qmx_set_delete_all_leaflists, qmx_get_delete_all_leaflists, delete_all_leaflists)
QMX_SETTING(boolean, qmx_set_parse_canonical, qmx_get_parse_canonical, parse_canonical)
QMX_SETTING(boolean, qmx_set_parse_owners, qmx_get_parse_owners, parse_owners)
QMX_SETTING(boolean, qmx_set_cfg_write_lock, qmx_get_cfg_write_lock, cfg_write_lock)
QMX_SETTING(boolean, qmx_set_cfg_write_ok, qmx_get_cfg_write_ok, cfg_write_ok)
QMX_SETTING(boolean, qmx_set_block_init_write, qmx_get_block_init_write, cfg_write_lock)
QMX_SETTING(boolean, qmx_set_allow_init_write, qmx_get_allow_init_write, cfg_write_ok)
QMX_SETTING(uint32_t, qmx_set_default_max_entries, qmx_get_default_max_entries, default_max_entries)
QMX_SETTING(uint32_t, qmx_set_modset_id, qmx_get_modset_id, modset_id)
QMX_SETTING(boolean, qmx_set_sm_enabled, qmx_get_sm_enabled, sm_enabled)
QMX_SETTING(sm_rootcb_t *, qmx_set_sm_rootcb, qmx_get_sm_rootcb, sm_rootcb)
QMX_SETTING(boolean, qmx_set_sm_cxt_active, qmx_sm_cxt_active, sm_cxt_active)

void qmx_set_skip_obsolete_uses(boolean val) {
    S.skip_obsolete_uses = val;
}
boolean qmx_get_skip_obsolete_uses(void) {
    return S.initialized && S.skip_obsolete_uses;
}

boolean qmx_protocol_enabled(qmx_protocol_t proto) {
    uint32_t bit = PROTO_BIT(proto);
    // An unknown protocol has bit 0 and so counts as disabled.
    return bit && (S.protocols & bit);
}

// Tests the caller's mask instead of the library-wide set: with mask 0x5, protocols 1 and 3 are
// enabled and protocol 2 is not.
boolean qmx_val_protocol_enabled(qmx_protocol_t proto, uint16_t mask) {
    uint32_t bit = PROTO_BIT(proto);
    return bit && (mask & bit);
}

void qmx_set_protocol_enabled(qmx_protocol_t proto) {
    // For an unknown protocol this ORs in 0, which leaves the set unchanged.
    S.protocols |= PROTO_BIT(proto);
}
void qmx_set_protocol_disabled(qmx_protocol_t proto) {
    // With protocols 1 to 3 enabled (0x7), disabling protocol 2 keeps 0x5. For an unknown protocol
    // the inverted 0 is all ones, so nothing is cleared.
    S.protocols &= ~PROTO_BIT(proto);
}

void qmx_set_val_protocol_enabled(qmx_protocol_t proto, uint16_t *mask) {
    // Worked out before the mask is checked, so a bad protocol number is reported even when the
    // mask is null.
    uint32_t bit = PROTO_BIT(proto);
    QMX_VOID_IF_MISSING(!mask);
    *mask = static_cast<uint16_t>(*mask | bit);
}

void qmx_set_val_protocol_disabled(qmx_protocol_t proto, uint16_t *mask) {
    uint32_t bit = PROTO_BIT(proto);
    // After this check the complement is narrowed back to 16 bits; an unknown protocol leaves the
    // mask as it was.
    QMX_VOID_IF_MISSING(!mask);
    *mask = static_cast<uint16_t>(*mask & ~bit);
}

uint32_t qmx_get_protocols_enabled(void) {
    return S.protocols;
}

void qmx_set_message_indent(int32_t indent) {
    // Clamped while still 32 bits wide. Narrowing first would turn 300 into 44 and let it pass as
    // an ordinary indent.
    if (indent > QMX_MAX_MESSAGE_INDENT) {
        S.opt.message_indent = QMX_MAX_MESSAGE_INDENT;
    } else if (indent < 0) {
        S.opt.message_indent = -1;
    } else {
        S.opt.message_indent = static_cast<int8_t>(indent);
    }
}
int8_t qmx_get_message_indent(void) {
    return S.opt.message_indent;
}

status_t qmx_set_chunk_size(uint32_t chunksize) {
    // Tested before the value is narrowed to 16 bits, where 65540 would become 4. A refused size
    // leaves the current setting as it is.
    if (chunksize < QMX_MIN_CHUNK_SIZE || chunksize > QMX_MAX_CHUNK_SIZE) {
        return ERR_INVALID_VALUE;
    }
    S.opt.chunk_size = static_cast<uint16_t>(chunksize);
    return NO_ERR;
}
uint16_t qmx_get_chunk_size(void) {
    // Gives 0 until start-up is complete, although the record already holds the default size.
    return S.initialized ? S.opt.chunk_size : 0;
}

// Stores the value as given, 0 included; no range is applied here.
void qmx_set_tcp_connect_timeout(uint16_t timeout) {
    log_debug4("\nqmx: Set TCP connect timeout to '%u'", static_cast<unsigned>(timeout));
    S.opt.tcp_connect_timeout = timeout;
}
uint16_t qmx_get_tcp_connect_timeout(void) {
    return S.opt.tcp_connect_timeout;
}

void qmx_set_max_msg_bytes(uint64_t bytes) {
    // Passing 0 restores the default limit; it does not mean unlimited.
    S.opt.max_msg_bytes = bytes ? bytes : QMX_DEF_MAX_MSG_BYTES;
}
uint64_t qmx_get_max_msg_bytes(void) {
    return S.opt.max_msg_bytes;
}

void qmx_set_max_strlen(uint32_t maxlen) {
    // A value below the minimum, 0 included, is raised to it without an error.
    S.opt.max_strlen = maxlen < QMX_MIN_MAX_STRLEN ? QMX_MIN_MAX_STRLEN : maxlen;
}
uint32_t qmx_get_max_strlen(void) {
    return S.opt.max_strlen;
}

void qmx_set_bestmatch(boolean val) {
    S.opt.bestmatch = val;
}

boolean qmx_get_bestmatch(void) {
    // Answers false before start-up is complete. Code running earlier has to use
    // qmx_bestmatch_requested, which reads the same field without this condition.
    QMX_RET_IF_MISSING(!S.initialized, false);
    return S.opt.bestmatch;
}

boolean qmx_bestmatch_requested(void) {
    return S.opt.bestmatch;
}

void qmx_set_system_sort_mode(uint32_t mode) {
    S.opt.system_sort_mode = mode;
}
uint32_t qmx_get_system_sort_mode(void) {
    return S.opt.sort_system_ordered ? S.opt.system_sort_mode : 1;
}

boolean qmx_prune_unknown_ns(uint32_t ses_type) {
    // All three conditions must hold. As prune_mode starts at 1, turning on prune_unknown_ns is
    // enough for sessions of type 2; any other mode disables the pruning answer.
    return ses_type == 2 && S.opt.prune_unknown_ns && S.opt.prune_mode == 1;
}

boolean qmx_delete_all_allowed(boolean is_leaflist) {
    return is_leaflist ? S.opt.delete_all_leaflists : S.opt.delete_all_lists;
}

void qmx_set_hrx_priority_used(void) {
    S.opt.hrx_priority_used = true;
}
boolean qmx_get_hrx_priority_used(void) {
    return S.opt.hrx_priority_used;
}

// Writes the id in decimal. The largest id, 4294967295, has 10 digits and needs a buffer of 11
// bytes; with 10 the call fails.
status_t qmx_modset_id2str(uint32_t id, char *buff, uint32_t buffsize) {
    if (!buff || buffsize == 0) {
        return ERR_MISSING_PARAMETER;
    }
    int len = std::snprintf(buff, buffsize, "%llu", static_cast<unsigned long long>(id));
    // snprintf returns the length the full text needs without its terminator, so a length equal to
    // buffsize already means the text was cut.
    if (len < 0 || static_cast<uint32_t>(len) >= buffsize) {
        // Leaves an empty string, so that a caller ignoring the status does not pick up a
        // shortened and therefore different id.
        buff[0] = 0;
        return ERR_SYS_BUFFER_OVERFLOW_ERROR;
    }
    return NO_ERR;
}

dlq_hdr_t *qmx_get_sm_rootcbQ(void) {
    return ready_queue(&S.sm_rootcbQ);
}

// Root control blocks begin with their queue header. Their record belongs to the layer above
// and is only declared here, so the typed queue access cannot name its header.
sm_rootcb_t *qmx_first_sm_rootcb(void) {
    return reinterpret_cast<sm_rootcb_t *>(dlq_headNode(ready_queue(&S.sm_rootcbQ)));
}

sm_rootcb_t *qmx_next_sm_rootcb(sm_rootcb_t *rootcb) {
    QMX_RET_QUIET_IF_MISSING(!rootcb, nullptr);
    // Relies on the same layout as the cast in qmx_first_sm_rootcb: a member placed ahead of the
    // queue header would break both.
    return reinterpret_cast<sm_rootcb_t *>(dlq_nextNode(reinterpret_cast<dlq_hdr_t *>(rootcb)));
}

// A fixed value with no setter and no field in the record, so start-up has no influence on it;
// qmx_get_conf_env_replace works the same way.
uint32_t qmx_get_default_vtimeout(void) {
    return 1;
}
boolean qmx_get_conf_env_replace(void) {
    return true;
}
