#pragma once
// Small session and schema routines of the command layer that the reply, show, completion,
// capability, clean-up and autoload code share: name building and matching, the module list of
// a session, data-mode filters, NMDA datastore ids, the module named by a capability-change
// notification and the re-load of a module through the mgrload command. Under the session
// API's lock; none keeps state except the NMDA mark of a session and the installed line runner.

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"
#include "status.h"
#include "xmlns.h"

struct obj_template_t;
struct qmx_module_t;
struct server_cb_t;
struct session_cb_t;
struct val_value_t;

// A module that failed to load for a session (the session's failed_modQ): owned copies of the
// name and the revision (NULL: none).
struct failedptr_t {
    dlq_hdr_t qhdr;
    xmlChar *name;
    xmlChar *revision;
};
// NULL when memory runs out or without name.
failedptr_t *new_failedptr(const xmlChar *name, const xmlChar *revision);
// Frees the record and both strings; NULL is ignored.
void free_failedptr(failedptr_t *failedptr);

// Name-match modes of the "match-names" setting.
inline constexpr uint32_t QRN_MATCH_EXACT = 1;
inline constexpr uint32_t QRN_MATCH_EXACT_NOCASE = 2;
inline constexpr uint32_t QRN_MATCH_ONE = 3;
inline constexpr uint32_t QRN_MATCH_ONE_NOCASE = 4;
inline constexpr uint32_t QRN_MATCH_FIRST = 5;
inline constexpr uint32_t QRN_MATCH_FIRST_NOCASE = 6;

// Data modes of show and completion: state data, all data; any other value is configuration.
inline constexpr uint32_t QRN_DATA_MODE_STATE = 0;
inline constexpr uint32_t QRN_DATA_MODE_ALL = 5;

// NMDA datastore ids.
inline constexpr uint32_t QRN_NMDA_NONE = 0;
inline constexpr uint32_t QRN_NMDA_CANDIDATE = 1;
inline constexpr uint32_t QRN_NMDA_RUNNING = 2;
inline constexpr uint32_t QRN_NMDA_STARTUP = 3;
inline constexpr uint32_t QRN_NMDA_INTENDED = 4;
inline constexpr uint32_t QRN_NMDA_OPERATIONAL = 5;

// The longest line call_mgrload builds, its terminating zero included.
inline constexpr uint32_t QRN_MGRLOAD_LINE_MAX = 4096;

// The session's module list (modptr_t records, filled by autoload); NULL without a session.
dlq_hdr_t *get_session_modptrQ(session_cb_t *session_cb);
// The module of that name, and revision when given, in the session's module list; NULL when
// none (or without session or name, an internal error).
qmx_module_t *get_session_module(session_cb_t *session_cb, const xmlChar *name, const xmlChar *revision);
// Whether the session's failed-module list has that name with a matching revision: equal, or
// either of them missing.
boolean is_failed_module(const xmlChar *name, const xmlChar *revision, server_cb_t *server_cb,
                         session_cb_t *session_cb);

// The session's display mode: no pipe of a command forces one yet, so its "display-mode".
uint32_t get_session_display_mode(const session_cb_t *session_cb);
// Connected, and the manager session's server announced with-defaults.
boolean session_has_with_defaults(session_cb_t *session_cb);
// "show-data" on and the session connected; a missing block is an internal error (false).
boolean need_check_show_data(server_cb_t *server_cb, session_cb_t *session_cb);
// The engine's own "show" command; missing arguments are an internal error (false).
boolean is_show_command(const xmlChar *module, const xmlChar *name);
// Hidden, or hidden from the command line; false for NULL.
boolean obj_hidden_from_cli(const obj_template_t *obj);
// Mode 5 all nodes; mode 0 state nodes and configuration nodes with read-only descendants;
// any other mode the node's config flag.
boolean obj_matches_data_mode(uint32_t mode, obj_template_t *obj);
// name against text in a match-names mode (1 to 6; above 6 false); mode 0 or a missing text is
// an internal error (false).
boolean test_name_match(const xmlChar *name, const xmlChar *text, uint32_t mode);
// The NMDA datastore the text names under the session's match-names mode, tried in the order
// running, operational, intended, candidate, startup; 0 for none or an unsupported one.
uint32_t get_nmda_datastore_id(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *text);
// Once per session: the data node of get-data's output in the session's ietf-netconf-nmda
// module becomes a data root, so that a reply's content below it is parsed as top-level data.
void mark_nmda_data_root(server_cb_t *server_cb, session_cb_t *session_cb);
// An rpc-reply with one child: that child, or its only grandchild under a lone "data"; any other
// value as it is.
val_value_t *unwrap_reply_data(val_value_t *value);
// "prefix:name" of a schema node into buffer: 274 without prefix or name, 106 when size is
// less than both lengths plus 2 (nothing written).
status_t make_obj_prefixed_name(const obj_template_t *obj, xmlChar *buffer, uint32_t size);
// The length make_obj_prefixed_name writes, its zero left out; 0 without node.
uint32_t get_prefixed_name_length(const obj_template_t *obj);
// Completion's filter of show's data nodes; see the rule at its definition.
boolean match_show_data_obj(obj_template_t *obj, const xmlChar *text, session_cb_t *session_cb);
// Removes every ch from the text in place; NULL is ignored.
void remove_char(xmlChar *text, xmlChar ch);
// 233 without a block, else 0.
status_t check_server_cb(const server_cb_t *server_cb);

// The module and revision named by the added capability of a capability-change notification,
// as spans of the capability's text: 250 without an added capability holding "?module=" and
// "revision="; 258 when the module is no YANG identifier or the revision (when there is one)
// no YYYY-MM-DD date, the outputs then cleared.
status_t parse_capability_module(xmlns_id_t nsid, val_value_t *notification, const xmlChar **module,
                                 uint32_t *module_len, const xmlChar **revision, uint32_t *revision_len);

// What runs a command line for call_mgrload: the command-line runner above, which installs it
// at start-up (NULL takes it out).
using quarn_line_runner_t = status_t (*)(server_cb_t *server_cb, session_cb_t *session_cb, xmlChar *line,
                                         uint32_t run_flag);
void set_quarn_line_runner(quarn_line_runner_t runner);

// Runs "mgrload module=M [revision=R] [EXTRA]" on the default context's current session and
// checks that the module is then loaded. The module must be a YANG identifier and the revision
// a YYYY-MM-DD date, the extra text "deviation=NAME" words only: 258 and nothing run otherwise,
// 106 when the line would not fit in QRN_MGRLOAD_LINE_MAX. 360 without module or when the
// module is not loaded after the command; 274 without default context or runner; a failing
// command's status as it is.
status_t call_mgrload(const xmlChar *module, const xmlChar *revision, const xmlChar *extra);
