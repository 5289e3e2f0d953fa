#pragma once
// Predicates and helpers that command dispatch, completion, the session life cycle, the saved
// profiles, the start-up parameters and test runs share: the connected sessions of a context,
// the entity tag and configuration id that tell whether a server's configuration changed, the
// YANG-library content id, the log level around test-suite steps, command-name classes, the
// "no-password" leaf, parameter access in value sets, the configure-mode edit mode names and
// the subscription records of a session. Under the session API's lock.

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"
#include "status.h"
#include "xmlns.h"

struct cap_list_t;
struct mgr_rpc_rpy_t;
struct obj_template_t;
struct server_cb_t;
struct session_cb_t;
struct val_value_t;

// Subscription kinds and states of a subscription record.
inline constexpr uint32_t QRN_SUB_KIND_NONE = 0;
inline constexpr uint32_t QRN_SUB_KIND_OLD_DYNAMIC = 1;  // RFC 5277 <create-subscription>
inline constexpr uint32_t QRN_SUB_KIND_NEW_DYNAMIC = 2;  // RFC 8639 <establish-subscription>
inline constexpr uint32_t QRN_SUB_KIND_NEW_CONFIGURED = 3;
inline constexpr uint32_t QRN_SUB_STATE_NONE = 0;
inline constexpr uint32_t QRN_SUB_STATE_REQUESTED = 1;  // its start reply is awaited
inline constexpr uint32_t QRN_SUB_STATE_ACTIVE = 2;
inline constexpr uint32_t QRN_SUB_STATE_SUSPENDED = 3;
inline constexpr uint32_t QRN_SUB_STATE_END = 4;

// A subscription of a session: a record of its subscriptionQ, or its pending subscription
// alone once a stop took it off the queue before the start reply came.
struct subscribe_cb_t {
    dlq_hdr_t qhdr;
    xmlChar *stream;        // owned; stream subscriptions
    xmlChar *datastore;     // owned; datastore subscriptions
    xmlChar *filter;        // owned: a stream's filter, a datastore's data selection
    xmlChar *description;   // owned
    xmlChar *encoding;      // owned: "xml", "json" or "cbor"
    uint16_t refresh_rate;  // centiseconds
    uint32_t sub_id;        // 0 until the server gives one
    boolean datastore_flag;
    boolean on_change;
    uint32_t kind;   // QRN_SUB_KIND_*
    uint32_t state;  // QRN_SUB_STATE_*
    // Stopped while its start reply was awaited: the reply frees it, after a stop request
    // when the subscription started.
    boolean stop_when_started;
    xmlChar start_msg_id[16];  // the start request's message-id while its reply is awaited
};
// A record with copies of the texts given (each may be NULL); NULL when memory runs out.
subscribe_cb_t *new_subscribe_cb(const xmlChar *stream, const xmlChar *datastore, const xmlChar *filter,
                                 const xmlChar *encoding, const xmlChar *description);
// NULL is ignored.
void free_subscribe_cb(subscribe_cb_t *subscription);

// Configure-mode edit modes ("config-edit-mode").
inline constexpr uint32_t QRN_CONFIG_EDIT_LINE = 1;
inline constexpr uint32_t QRN_CONFIG_EDIT_LEVEL = 2;
inline constexpr uint32_t QRN_CONFIG_EDIT_MANUAL = 3;

// ---- sessions
// The first session of the context's list that has a manager session id and is connected, and
// the next such one after a session in its list; NULL when none.
session_cb_t *first_connected_session(server_cb_t *server_cb);
session_cb_t *next_connected_session(session_cb_t *session_cb);
// session_cb_connected of the session (NULL: the context's current one); false without either.
boolean session_is_connected(server_cb_t *server_cb, session_cb_t *session_cb);
// The module-set-id or content-id of the server's capability list; NULL without manager
// session or id.
const xmlChar *get_session_content_id(session_cb_t *session_cb);
// The context's entity tag and the session's config id are both there and equal.
boolean config_id_matches_etag(server_cb_t *server_cb, session_cb_t *session_cb);
// Keeps a copy of the reply's entity tag in the context (one copy; a reply without tag changes
// nothing); 0, or 3 when memory runs out.
status_t get_etag(server_cb_t *server_cb, session_cb_t *session_cb, mgr_rpc_rpy_t *reply);
// Keeps the session's config id from the list's config-id capability: 250 when it has none.
status_t get_cap_config_id(server_cb_t *server_cb, session_cb_t *session_cb, const cap_list_t *caplist);
// The server announced both notification:1.0 and interleave:1.0.
boolean session_has_notif_interleave(session_cb_t *session_cb);
// The session's stream subscription of that stream (first name) and filter (second name; an
// absent one matches only an absent one); NULL when none.
subscribe_cb_t *find_subscribe_cb(session_cb_t *session_cb, const xmlChar *first_name,
                                  const xmlChar *second_name);

// ---- commands
// The registered command's top_cmd flag; false for names not registered, and without default
// context (with an error line).
boolean is_top_command(const xmlChar *name);
// Whether the rpc may be used in the shell program mode.
boolean is_kq_shell_command(const xmlChar *module, const xmlChar *rpc_name);
boolean is_clear_help_quit_show(const xmlChar *rpc_name);
boolean is_enable_password_cmd(const xmlChar *rpc_name);
// 0 for an rpc that is no registered engine command (a server command for completion); 273 for
// no rpc, a session in configure mode or an engine command; 274 without default context.
status_t check_server_cmd_for_tab(session_cb_t *session_cb, obj_template_t *obj);
// The namespace is the engine's command module's.
boolean is_quarn_module_nsid(xmlns_id_t nsid);

// ---- values and names
// An empty "no-password" leaf of the engine's module under the parent, in schema order: 274
// when the parent has no schema node, 250 when that has no such child, 3 out of memory.
status_t add_no_password_leaf(val_value_t *parent);
// A new copy of the string of the first non-deleted child of that name (module: any when
// NULL); NULL when none or out of memory.
xmlChar *get_valset_string(val_value_t *valset, const xmlChar *module, const xmlChar *name);
// A deep copy of the value added under the parent; 0 without parent, 3 when the copy fails.
status_t clone_and_add_child(val_value_t *value, val_value_t *parent);
// "line", "level", "manual" for 1 to 3; other values are an internal error ("").
const char *config_edit_mode_name(uint32_t mode);
// 1 to 3 for "line", "level", "manual" exactly; 0 otherwise.
uint32_t config_edit_mode_enum(const xmlChar *name);

// ---- test-suite log control
// A test-suite step runs on the default context and the current session logs at info.
boolean check_autotest_loginfo(void);
// Before a command: the log level follows the current session's (the global one for the
// default session); while a test step runs the session's server and user are noted first and
// an info level turns logging off.
void disable_ut_trace(void);
// The log level back to the current session's (the global one for the default session).
void enable_log_trace(void);
