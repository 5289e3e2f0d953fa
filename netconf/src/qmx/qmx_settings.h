#pragma once
// Process-wide settings of the core library: plain variables with one-line getters and
// setters. Start-up gives them their start values; afterwards they are changed by the
// engine's parameter processing on its own thread and read everywhere, without a lock.
// Getters marked "needs start-up" answer false (or 0) while the library is not initialised,
// and the matching setters do nothing then.

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"
#include "qmx_enums.h"
#include "status.h"

struct obj_template_t;
struct sm_rootcb_t;

// Default start values.
inline constexpr uint32_t QMX_DEF_WARN_IDLEN = 64;
inline constexpr uint32_t QMX_DEF_WARN_LINELEN = 0;
inline constexpr uint16_t QMX_DEF_CHUNK_SIZE = 1400;
inline constexpr uint16_t QMX_MIN_CHUNK_SIZE = 1000;
inline constexpr uint16_t QMX_MAX_CHUNK_SIZE = 9000;
inline constexpr uint16_t QMX_DEF_TCP_CONNECT_TIMEOUT = 10;
inline constexpr uint32_t QMX_DEF_SEND_STALL_TIMEOUT = 10;
inline constexpr uint64_t QMX_DEF_MAX_MSG_BYTES = uint64_t{512} * 1024 * 1024;
inline constexpr uint32_t QMX_DEF_MAX_STRLEN = 0x40000;
inline constexpr uint32_t QMX_MIN_MAX_STRLEN = 0x10000;
inline constexpr uint32_t QMX_DEF_MAX_ENTRIES = 10;
inline constexpr int8_t QMX_MAX_MESSAGE_INDENT = 9;
inline constexpr uint32_t QMX_PROGNAME_SIZE = 128;

// Slots of the schema objects that start-up looks up once and keeps until clean-up.
enum qmx_cached_obj_t : uint32_t {
    QMX_CACHED_GEN_ANY = 0,
    QMX_CACHED_GEN_STRUCT,
    QMX_CACHED_GEN_STRING,
    QMX_CACHED_GEN_EMPTY,
    QMX_CACHED_GEN_ROOT,
    QMX_CACHED_GEN_BINARY,
    QMX_CACHED_GEN_LEAFLIST,
    QMX_CACHED_YANG_INSERT,
    QMX_CACHED_YANG_KEY,
    QMX_CACHED_YANG_VALUE,
    QMX_CACHED_OPERATION,  // on-demand attribute objects
    QMX_CACHED_DATAPATH,
    QMX_CACHED_FIXED_VALUE,
    QMX_CACHED_BTYPE,
    QMX_CACHED_OBJ_COUNT
};

// Maps an owner id to a name (embedding application).
typedef const xmlChar *(*qmx_owner_name_cbfn_t)(uint8_t owner_id);

// ---- Start-up and clean-up (called by the library start-up and clean-up) ----

// Gives every setting its start value: stores threaded mode, save descriptions and collapse
// submodules, zeroes the allocation counters, empties the settings' queues, and takes the
// program name from argv[0] ("none" when missing) when argc is not 0. Best match then stays on
// only for the tools that use it. Settings documented as kept across start-ups are left alone.
void qmx_settings_init(boolean threaded, boolean save_descr, boolean collapse_submods, int argc,
                       char *const argv[]);
// Frees the YANG trace list and the subsystem id, clears the cached objects and the use-objptrs
// flag. The initialised flag is cleared separately, last.
void qmx_settings_cleanup(void);
void qmx_settings_set_initialized(boolean initialized);
boolean qmx_settings_get_initialized(void);

// ---- Book-keeping ----

// Library initialised and started threaded.
boolean qmx_threads_enabled(void);
// The raw threaded-mode flag.
boolean qmx_get_threaded(void);

uint32_t qmx_get_malloc_count(void);
uint32_t qmx_get_free_count(void);

const char *qmx_get_progname(void);
// Copies at most 127 characters; NULL stores "none".
void qmx_set_progname(const char *name);

// Stores a copy, replacing the old one; 233 without text, 3 when out of memory.
status_t qmx_set_subsys_id(const xmlChar *subsys_id);
const xmlChar *qmx_get_subsys_id(void);

// YANG trace list: file names the parser traces.
status_t qmx_add_ydtrace(const xmlChar *fname);
boolean qmx_find_ydtrace(const xmlChar *fname);

void qmx_set_owner_name_cbfn(qmx_owner_name_cbfn_t cbfn);
// NULL without a callback.
const xmlChar *qmx_get_owner_name(uint8_t owner_id);

// Object-pointer list (sorted top-level data objects) and its use flag.
dlq_hdr_t *qmx_get_objptrQ(void);
void qmx_set_use_objptrs(void);
boolean qmx_get_use_objptrs(void);

// Warning-control lists (records of the parser diagnostics).
dlq_hdr_t *qmx_get_warnoffQ(void);
dlq_hdr_t *qmx_get_warnupQ(void);

// ---- Cached schema objects ----

void qmx_set_cached_obj(qmx_cached_obj_t slot, obj_template_t *obj);
obj_template_t *qmx_get_cached_obj(qmx_cached_obj_t slot);
obj_template_t *qmx_get_gen_any(void);
obj_template_t *qmx_get_gen_struct(void);
obj_template_t *qmx_get_gen_string(void);
obj_template_t *qmx_get_gen_empty(void);
obj_template_t *qmx_get_gen_root(void);
obj_template_t *qmx_get_gen_binary(void);
obj_template_t *qmx_get_gen_leaflist(void);
obj_template_t *qmx_get_yang_insert(void);
obj_template_t *qmx_get_yang_key(void);
obj_template_t *qmx_get_yang_value(void);
// Keep on-demand attribute objects once found (otherwise kept only in threaded mode).
void qmx_set_cache_attr_objects(void);
boolean qmx_get_cache_attr_objects(void);

// ---- Settings ----

boolean qmx_get_save_descriptions(void);
boolean qmx_get_collapse_submodules(void);

void qmx_set_return_status(void);  // needs start-up
boolean qmx_get_return_status(void);
void qmx_set_with_yang_metadata(boolean val);  // needs start-up
boolean qmx_get_with_yang_metadata(void);
void qmx_set_with_json_metadata(boolean val);  // needs start-up
boolean qmx_get_with_json_metadata(void);
void qmx_set_ns_relaxed(boolean val);  // needs start-up
boolean qmx_get_ns_relaxed(void);

void qmx_set_warn_idlen(uint32_t warnlen);
uint32_t qmx_get_warn_idlen(void);
void qmx_set_warn_linelen(uint32_t warnlen);
uint32_t qmx_get_warn_linelen(void);
void qmx_set_warn_error(boolean val);
boolean qmx_get_warn_error(void);
void qmx_set_warn_off_yang(boolean val);
boolean qmx_get_warn_off_yang(void);  // needs start-up

// Protocols. A number outside 1 to 6 is an internal error: tests give false, setters do nothing.
boolean qmx_protocol_enabled(qmx_protocol_t proto);
boolean qmx_val_protocol_enabled(qmx_protocol_t proto, uint16_t mask);
void qmx_set_protocol_enabled(qmx_protocol_t proto);
void qmx_set_protocol_disabled(qmx_protocol_t proto);
void qmx_set_val_protocol_enabled(qmx_protocol_t proto, uint16_t *mask);
void qmx_set_val_protocol_disabled(qmx_protocol_t proto, uint16_t *mask);
uint32_t qmx_get_protocols_enabled(void);

qmx_display_mode_t qmx_get_display_mode(void);

// Above 9 stores 9, any negative value stores -1 (no indent).
void qmx_set_message_indent(int32_t indent);
int8_t qmx_get_message_indent(void);

// 258 outside 1000..9000, the old size stays.
status_t qmx_set_chunk_size(uint32_t chunksize);
uint16_t qmx_get_chunk_size(void);  // needs start-up

void qmx_set_tcp_connect_timeout(uint16_t timeout);
uint16_t qmx_get_tcp_connect_timeout(void);

// Seconds a send may go without any progress before the session counts as dropped (send_buff);
// 0 drops it at the first stall.
void qmx_set_send_stall_timeout(uint32_t seconds);
uint32_t qmx_get_send_stall_timeout(void);

// Bytes one incoming message (a NETCONF reply or notification, an HTTP response, one event of a
// stream) may hold before it is dropped and its session closed; 0 stores the default.
void qmx_set_max_msg_bytes(uint64_t bytes);
uint64_t qmx_get_max_msg_bytes(void);

void qmx_set_binary_display_maxlen(uint32_t maxlen);
uint32_t qmx_get_binary_display_maxlen(void);

// Values below 65,536 store 65,536.
void qmx_set_max_strlen(uint32_t maxlen);
uint32_t qmx_get_max_strlen(void);

void qmx_set_handle_badreply(qmx_handle_badreply_t mode);
qmx_handle_badreply_t qmx_get_handle_badreply(void);

void qmx_set_use_data_templates(boolean val);
boolean qmx_get_use_data_templates(void);
void qmx_set_ignore_missing_vars(boolean val);
boolean qmx_get_ignore_missing_vars(void);
void qmx_set_with_ocpattern(boolean val);
boolean qmx_get_with_ocpattern(void);

void qmx_set_bestmatch(boolean val);
boolean qmx_get_bestmatch(void);  // internal error before start-up
// The best-match setting as last set, readable before start-up (for the loader building its
// index).
boolean qmx_bestmatch_requested(void);

void qmx_set_modprefix_fallback(boolean val);
boolean qmx_get_modprefix_fallback(void);
void qmx_set_skip_obsolete_uses(boolean val);
boolean qmx_get_skip_obsolete_uses(void);  // needs start-up
boolean qmx_get_cwd_subdirs(void);
void qmx_set_use_xml_prefixes(boolean val);
boolean qmx_get_use_xml_prefixes(void);
void qmx_set_enable_check(boolean val);  // needs start-up
boolean qmx_get_enable_check(void);
void qmx_set_enable_check_threaded(boolean val);
boolean qmx_get_enable_check_threaded(void);
void qmx_set_unsupported_disables(boolean val);
boolean qmx_get_unsupported_disables(void);  // needs start-up
void qmx_set_create_empty_npcon(boolean val);
boolean qmx_get_create_empty_npcon(void);
void qmx_set_npcon_ro_defaults(boolean val);
boolean qmx_get_npcon_ro_defaults(void);
void qmx_set_sort_system_ordered(boolean val);
boolean qmx_get_sort_system_ordered(void);
void qmx_set_system_sort_mode(uint32_t mode);
// 1 while sort system-ordered is off.
uint32_t qmx_get_system_sort_mode(void);
void qmx_set_check_top_mandatory(boolean val);
boolean qmx_get_check_top_mandatory(void);
void qmx_set_get_when_default(boolean val);
boolean qmx_get_get_when_default(void);
void qmx_set_keep_unknown_children(boolean val);
boolean qmx_get_keep_unknown_children(void);  // needs start-up
// A container or list entry that failed to parse stays in its parent, its status kept.
void qmx_set_keep_failed_children(boolean val);
boolean qmx_get_keep_failed_children(void);
void qmx_set_clean_xml_strings(boolean val);
boolean qmx_get_clean_xml_strings(void);
void qmx_set_xml_match_by_sibling(boolean val);
boolean qmx_get_xml_match_by_sibling(void);

void qmx_set_prune_unknown_ns(boolean val);
boolean qmx_get_prune_unknown_flag(void);
void qmx_set_prune_mode(uint32_t mode);
uint32_t qmx_get_prune_mode(void);
// Skip a node of unknown namespace: session type 2, flag on and mode 1.
boolean qmx_prune_unknown_ns(uint32_t ses_type);

void qmx_set_delete_all_lists(boolean val);
boolean qmx_get_delete_all_lists(void);
void qmx_set_delete_all_leaflists(boolean val);
boolean qmx_get_delete_all_leaflists(void);
// delete-all / remove-all on a list (is_leaflist false) or leaf-list object.
boolean qmx_delete_all_allowed(boolean is_leaflist);

void qmx_set_parse_canonical(boolean val);
boolean qmx_get_parse_canonical(void);
void qmx_set_parse_owners(boolean val);
boolean qmx_get_parse_owners(void);
void qmx_set_cfg_write_lock(boolean val);
boolean qmx_get_cfg_write_lock(void);
void qmx_set_cfg_write_ok(boolean val);
boolean qmx_get_cfg_write_ok(void);
// The same two flags under the names the datastore write check reads: while a datastore is
// still being loaded, a write is refused when writes are blocked and not explicitly allowed.
// Both false unless set.
void qmx_set_block_init_write(boolean val);
boolean qmx_get_block_init_write(void);
void qmx_set_allow_init_write(boolean val);
boolean qmx_get_allow_init_write(void);
void qmx_set_default_max_entries(uint32_t val);
uint32_t qmx_get_default_max_entries(void);
void qmx_set_hrx_priority_used(void);
boolean qmx_get_hrx_priority_used(void);

void qmx_set_modset_id(uint32_t id);
uint32_t qmx_get_modset_id(void);
// Decimal text of id; 233 without buffer or size, 106 when it does not fit.
status_t qmx_modset_id2str(uint32_t id, char *buff, uint32_t buffsize);

void qmx_set_sm_enabled(boolean val);
boolean qmx_get_sm_enabled(void);
void qmx_set_sm_rootcb(sm_rootcb_t *rootcb);
sm_rootcb_t *qmx_get_sm_rootcb(void);
void qmx_set_sm_cxt_active(boolean val);
boolean qmx_sm_cxt_active(void);
dlq_hdr_t *qmx_get_sm_rootcbQ(void);
sm_rootcb_t *qmx_first_sm_rootcb(void);
sm_rootcb_t *qmx_next_sm_rootcb(sm_rootcb_t *rootcb);

// Fixed values.
uint32_t qmx_get_default_vtimeout(void);
boolean qmx_get_conf_env_replace(void);
