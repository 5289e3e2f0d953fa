#pragma once
// The engine's control block of one session of a server context, kept from its creation until
// it is deleted, connected or not: its saved profile, the manager session id and manager I/O
// state, the command mode (the engine-generated request it waits for), its copy of the
// session-scoped variables and the per-session state of autoload, locks, configure mode, pipes
// and tests. The manager block of the session points at it (engine_scb); the record never
// points back, so either may go first.
//
// Read and written only under the session API's process-wide lock (api_lock).

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "dlq.h"
#include "mgr_io.h"
#include "procdefs.h"
#include "quarn_vars.h"
#include "status.h"
#include "tstamp.h"

struct autotest_cb_t;
struct mgr_scb_t;
struct obj_template_t;
struct qmx_list_t;
struct server_cb_t;
struct session_cfg_t;
struct ses_scb_t;
struct subscribe_cb_t;
struct val_value_t;

// Command modes: the engine-generated request the session waits for; 1 takes user commands.
inline constexpr uint32_t CMD_MODE_NONE = 0;
inline constexpr uint32_t CMD_MODE_NORMAL = 1;
inline constexpr uint32_t CMD_MODE_AUTOLOAD = 2;
inline constexpr uint32_t CMD_MODE_AUTOLOAD_GET_SCHEMAS = 3;
inline constexpr uint32_t CMD_MODE_AUTOLOAD_MISSING = 4;
inline constexpr uint32_t CMD_MODE_AUTOLOAD_CONNECTING_SCHEMA_SERVER = 5;
inline constexpr uint32_t CMD_MODE_AUTOLOAD_MODULES_STATE = 6;
inline constexpr uint32_t CMD_MODE_AUTOLOAD_MODULE_SET = 7;
inline constexpr uint32_t CMD_MODE_AUTOLOCK = 8;
inline constexpr uint32_t CMD_MODE_AUTOUNLOCK = 9;
inline constexpr uint32_t CMD_MODE_AUTODISCARD = 10;
inline constexpr uint32_t CMD_MODE_AUTOCONFIG = 11;
inline constexpr uint32_t CMD_MODE_AUTONOTIF = 12;
inline constexpr uint32_t CMD_MODE_AUTOTEST = 13;
inline constexpr uint32_t CMD_MODE_CONFIG_EDIT = 14;
inline constexpr uint32_t CMD_MODE_SAVE = 15;
inline constexpr uint32_t CMD_MODE_GETWALK = 18;
inline constexpr uint32_t CMD_MODE_SCHEMA_MOUNT = 19;
inline constexpr uint32_t CMD_MODE_USERGET = 21;

// Lock states of a datastore's lock record.
inline constexpr uint32_t QRN_LOCK_STATE_NONE = 1;
inline constexpr uint32_t QRN_LOCK_STATE_RETRY = 3;
inline constexpr uint32_t QRN_LOCK_STATE_FAILED = 4;
inline constexpr uint32_t QRN_LOCK_STATE_LOCKED = 5;
inline constexpr uint32_t QRN_LOCK_STATE_RELEASED = 7;
inline constexpr uint32_t QRN_LOCK_COUNT = 3;  // running, candidate, startup
inline constexpr uint32_t QRN_LOCK_TIMEOUT = 120;
inline constexpr uint32_t QRN_LOCK_RETRY_INTERVAL = 1;

// Save targets a server names beyond the manager's: a local or a remote file (the url
// capability).
inline constexpr uint32_t QRN_TARGET_LOCAL_FILE = 3;
inline constexpr uint32_t QRN_TARGET_REMOTE_FILE = 4;

// The most sessions of one context that may be connected at once.
inline constexpr uint32_t QRN_MAX_SESSIONS = 1000;
// A new record's time-out for its requests, in seconds.
inline constexpr uint32_t QRN_DEF_SESSION_TIMEOUT = 30;

struct quarn_lock_cb_t {
    uint32_t config_id;       // 0 running, 1 candidate, 2 startup
    const char *config_name;  // constant
    uint32_t lock_state;      // QRN_LOCK_STATE_*
    boolean lock_used;
    // When its last lock or unlock went, in milliseconds of the steady clock (0: none): whole
    // seconds would let a retry of "every 2 s" go after a little more than one.
    int64_t last_msg_ms;
};

// The pipe of the command line being run (quarn_pipe): filters, redirect file, display mode.
struct pipe_filter_t {
    dlq_hdr_t qhdr;
    const val_value_t *value;  // the filter text; owned by the parsed pipe parameters
    void *regex;               // owned compiled expression (xmlRegexpPtr); null for a substring
    size_t textlen;
};
struct pipe_cb_t {
    dlq_hdr_t excludeQ;  // pipe_filter_t
    dlq_hdr_t includeQ;  // pipe_filter_t
    xmlChar *pipe_text;  // owned: the text after the bar; a pipe exists while it is set
    val_value_t *parms;  // owned: the parsed pipe parameters
    pipe_filter_t *begin;
    xmlChar *redirect_name;  // owned, expanded
    boolean redirect_append;
    uint32_t display_mode;
    FILE *redirect_fp;
    boolean output_started;
    boolean wait_reply;    // the line sent a request: the reply's output takes the pipe
    boolean reply_output;  // the output being captured is a reply's
};
// The pager of the session's output (quarn_more).
struct more_cb_t {
    uint16_t page_length;
    uint16_t line_count;
    boolean active;
    boolean prompt_shown;
};

// What a server offers for notifications, as qrn_subscribe_set_caps reads it at connect.
struct notif_caps_t {
    boolean netconf_session;  // NETCONF 1.0 or 1.1
    boolean xpath;            // :xpath:1.0
    boolean establish;        // reveradiv-udovuv's establish-subscription: it cancels an RFC 5277 one
    boolean notification;     // :notification:1.0, RFC 5277
    boolean interleave;       // :interleave:1.0
    boolean replay;           // the features and rpcs of ietf-subscribed-notifications
    boolean dynamic;
    boolean modify;
    boolean delete_sub;
    boolean kill;
    boolean configured;
    boolean dscp;
    boolean streams;
    boolean filters;
    boolean yang_push;  // ietf-yang-push
    boolean on_change;
    boolean encode_xml;
    boolean encode_json;
    boolean encode_cbor;
};

struct session_cb_t {
    dlq_hdr_t qhdr;
    session_cfg_t *session_cfg;         // the saved-session profile; null for the default session
    boolean profile_owned;              // session_cfg is the record's own and goes with it
    quarn_session_vars_t session_vars;  // this session's copy of the session settings
    boolean schemas_list_done;
    boolean modules_state_done;
    boolean default_session;  // the engine's default session, found under "default"
    boolean timing_active;
    xmlChar *timing_file;
    xmlChar *rpc_stats_file;
    FILE *rpc_stats_fp;
    const char *default_target;  // constant "candidate" or "running", or null
    uint32_t default_target_id;  // 0 running, 1 candidate
    boolean autoconfig_at_creation;
    boolean steps_begun;
    boolean notif_caps_done;
    boolean caps_reported;
    boolean sm_info_done;
    boolean sm_yanglib_done;
    boolean post_connect_done;
    uint32_t sm_state;
    boolean candidate_is_target;
    boolean startup_supported;
    boolean subscription_active;  // a started subscription remains, or a start is awaited
    boolean subscription_reply_seen;
    boolean shutdown_sent;
    boolean close_session_sent;
    boolean stop_requested;
    boolean autoconfig_started;
    boolean connect_reported;
    boolean callhome_tls;
    boolean delete_after_close;
    boolean stop_type3;
    xmlChar *parked_line;  // the run-line logic's
    mgr_io_state_t state;  // the manager I/O state the engine keeps for the session
    uint32_t mgr_sid;      // 0 when the session has no manager session
    uint32_t drop_state;   // 0 none, 2 closed by the peer
    uint32_t command_mode;
    uint32_t next_command_mode;
    boolean prompt_refresh;
    boolean closed;
    uint32_t last_closed_sid;
    // Lock control of get-locks and release-locks.
    boolean locks_active;
    boolean locks_waiting;
    uint32_t locks_cur_cfg;
    uint32_t locks_timeout;
    uint32_t locks_retry_interval;
    boolean locks_cleanup;
    int64_t locks_start_ms;  // steady clock, as last_msg_ms
    quarn_lock_cb_t lock_cb[QRN_LOCK_COUNT];
    // The message-id of the lock or unlock request outstanding; empty when none. Only its reply
    // moves the lock records: a user line's reply meanwhile is an ordinary one.
    xmlChar locks_msg_id[16];
    dlq_hdr_t deviationQ;
    dlq_hdr_t modptrQ;  // modptr_t, owned records of borrowed modules (qrn_module.h)
    dlq_hdr_t notificationQ;
    boolean retrieval_supported;
    dlq_hdr_t searchresultQ;
    void *cur_searchresult;
    dlq_hdr_t failed_modQ;  // failedptr_t, owned (quarn_ses_util.h)
    dlq_hdr_t modules_stateQ;
    xmlChar send_scratch[TSTAMP_MIN_SIZE];
    xmlChar start_time[TSTAMP_MIN_SIZE];
    autotest_cb_t *autotest_cb;  // owned, released through the auto-test hooks
    val_value_t *config_tree;    // owned: the last retrieved configuration
    // Configure mode.
    boolean config_mode;
    uint32_t config_edit_count;
    uint32_t config_edit_flags;
    xmlChar *config_path;      // owned: the configure-mode path as the prompt shows it
    val_value_t *config_root;  // owned: the working tree
    val_value_t *config_cur;   // not owned: a node of config_root
    boolean config_pending;    // edits made since the last apply
    boolean config_no;         // the line began with "no"
    dlq_hdr_t config_editQ;    // config_edit_t, owned (quarn_config_edit.h)
    dlq_hdr_t config_sentQ;    // config_edit_t sent, kept until the reply says whether they took
    boolean enable_mode;
    boolean config_from_enable;
    boolean config_keep_tree;
    boolean config_gotop;
    boolean config_replace;
    boolean config_replace_top;
    obj_template_t *config_obj;      // not owned: the object of the current level
    val_value_t *config_line_start;  // not owned
    val_value_t *config_first_new;   // not owned
    val_value_t *config_last_set;    // not owned
    val_value_t *config_deleted;     // owned: a copy of what the last "no" line deleted
    boolean saved_alt_names;
    uint32_t saved_match_names;
    uint32_t saved_match_names_exec_mode;
    boolean saved_autoconfig;
    boolean autoconfig_requested;
    boolean autoconfig_stale;  // the server's configuration changed since config_tree was taken
    boolean autoconfig_error;  // the last retrieval brought no data: no refresh until asked
    boolean autoconfig_quiet;  // a retrieval of auto-configure's own runs: its data reply is not printed
    boolean print_next_data;   // show running fetched the copy: its data reply is printed in any state
    xmlChar *notif_cap_text1;
    xmlChar *notif_cap_text2;
    uint8_t notif_cap_mode;
    uint32_t keepalive_timer_id;
    boolean keepalive_sent;
    uint32_t reconnect_timer_id;
    uint32_t reconnect_attempts;
    boolean reconnect_wanted;
    boolean reconnect_scheduled;
    xmlChar *config_id_text;
    uint32_t http_status;
    boolean http_status_valid;
    boolean xrd_pending;
    boolean first_request_pending;
    boolean restconf_caps_done;
    xmlChar *entry_point;  // owned: the RESTCONF root record, so far its entry point
    xmlChar *content_id;
    xmlChar *modset_text1;
    xmlChar *modset_text2;
    boolean callhome_accepted;
    void *autoload_module_set;  // not owned
    pipe_cb_t pipe_cb;
    more_cb_t more_cb;
    boolean capture_active;
    xmlChar *capture_file;        // owned while capturing
    session_cb_t *schema_client;  // not owned
    session_cb_t *schema_server;  // not owned
    boolean schema_server_done;
    val_value_t *getwalk_value;  // owned
    boolean getwalk_flag;
    boolean keep_reply;       // the next reply's value tree is kept
    val_value_t *kept_reply;  // owned
    boolean rpc_error_reply;  // the last reply checked by check-replies was an <rpc-error>
    dlq_hdr_t config_objectQ;
    dlq_hdr_t notif_objectQ;
    boolean ready;  // reached conn-idle after its start-up work
    boolean sm_flag;
    dlq_hdr_t sm_rootQ;  // sm_rootcb_t, owned
    uint32_t sm_count;
    dlq_hdr_t subscriptionQ;               // subscribe_cb_t, owned, in start order
    subscribe_cb_t *pending_subscription;  // its start reply is awaited; owned when off the queue
    notif_caps_t notif_caps;
    // The show command's last data request: its target (none outside show data mode) and its
    // NMDA datastore id.
    obj_template_t *show_data_obj;  // not owned
    uint32_t show_data_mode;
    xmlChar *userget_text;
    // ---- kept beside the fields above
    server_cb_t *server_cb;  // not owned: the context the session belongs to
    boolean timed_out;       // the request last sent ended by its time-out
    // The record belongs to its context's session list (add_session_cb made it): the context
    // frees it. Other records there are held by a Session (or the facade) and only unlinked.
    boolean context_owned;
    // get-data's data node of the session's NMDA module is marked a data root (once).
    boolean nmda_root_marked;
    // Set by the show command while it completes a path of its data form: top-level names are
    // then matched loosely and filtered by the NMDA datastore chosen for that request (0 none,
    // 5 operational, any other a configuration datastore).
    boolean show_data_completion;
    uint32_t show_data_datastore;
    // ---- autoload, module sets and schema mount (quarn_autoload, quarn_modset, quarn_sm)
    boolean yanglib_continue;       // the YANG-library step continues into the module fetches
    boolean get_schemas_pending;    // "sget /netconf-state/schemas" outstanding
    void *cur_rootcb;               // sm_rootcb_t, not owned: the mount point autoload works for
    boolean sm_mp_reported;         // the server reported at least one of the client's mount points
    uint32_t sm_request_kind;       // 1 get-sm-yanglib, 2 xget of the mount point's path
    qmx_list_t *autoload_features;  // owned: the base module's features, borrowed by its modptr
    // ---- connecting (quarn_connect)
    boolean connect_printed;  // the last connect attempt wrote a debug line or an error
};

// The manager I/O state is also read by the session API's command waits, which do not hold the
// API lock: every read and write of it that can meet such a wait goes through these two. A
// write tells the session API (its table's state_changed), whose waits sleep until then.
inline mgr_io_state_t session_cb_get_state(const session_cb_t *session_cb) {
    return std::atomic_ref<mgr_io_state_t>(const_cast<session_cb_t *>(session_cb)->state)
        .load(std::memory_order_acquire);
}
void session_cb_set_state(session_cb_t *session_cb, mgr_io_state_t state);
// The record's manager session and that session's manager block; null while it has none.
ses_scb_t *session_cb_scb(const session_cb_t *session_cb);
mgr_scb_t *session_cb_mscb(const session_cb_t *session_cb);
// The engine's own wait on state writes, for a script line that sent a request: how many
// state writes happened so far, and a wait, with no API lock held, until a write follows the
// count seen or limit_ms passed.
uint64_t session_cb_state_writes(void);
void session_cb_wait_state_write(uint64_t seen, uint32_t limit_ms);

// A record for the context in state MGR_IO_ST_INIT and command mode 1, opened from the profile
// (NULL: none; not owned); NULL when memory runs out. The context is not told: making it
// current is set_current_session, placing it in its session list session_cb_place.
session_cb_t *new_session_cb(server_cb_t *server_cb, session_cfg_t *session_cfg);
// Frees the record and what it owns, its modules and an owned profile included; takes it off
// its context's session list; when it is its context's current
// record, the context is left without one. NULL is ignored.
void free_session_cb(session_cb_t *session_cb);
// Places a record that has a profile in the context's session list, before the first record
// whose profile name sorts after its own; nothing when a record of the same profile name, or
// the record itself, is there already. 274 without context, record or profile.
status_t session_cb_place(server_cb_t *server_cb, session_cb_t *session_cb);
// A new record for the saved profile, placed in the context's list and owned by the context;
// null on failure. Callers check beforehand that no record of that name exists.
session_cb_t *add_session_cb(server_cb_t *server_cb, session_cfg_t *session_cfg);
// Unlinks and frees a record other than the default one and one whose connect runs; the current record falls
// back to the one found under "default".
void delete_session_cb(server_cb_t *server_cb, session_cb_t *session_cb);
// Frees the context's records that it owns and unlinks the others (a Session holds them); the
// default record stays unless all is set.
void free_session_cbs(server_cb_t *server_cb, boolean all);

// What configure mode (a layer above) does for a record here: free its queued edits when the
// record goes, and leave configure mode when its session closes. Installed at start-up.
struct session_config_hooks_t {
    void (*free_edits)(session_cb_t *session_cb);
    void (*force_exit)(server_cb_t *server_cb, session_cb_t *session_cb);
    // The reply to configure mode's <edit-config> (command mode 14) and to its save (15).
    status_t (*edit_reply)(server_cb_t *server_cb, session_cb_t *session_cb, boolean error);
    status_t (*save_reply)(server_cb_t *server_cb, session_cb_t *session_cb, boolean error);
};
void set_session_config_hooks(const session_config_hooks_t *hooks);
const session_config_hooks_t *session_config_hooks(void);
// What auto-test (a layer above) does for a record: the reply of its request, the test's end
// (a session closed, a request unanswered), and the release of its record when the record goes.
// Installed at start-up.
struct session_autotest_hooks_t {
    status_t (*reply)(server_cb_t *server_cb, session_cb_t *session_cb, val_value_t *reply, boolean error);
    void (*clear)(session_cb_t *session_cb);
    void (*release)(session_cb_t *session_cb);
};
void set_session_autotest_hooks(const session_autotest_hooks_t *hooks);
const session_autotest_hooks_t *session_autotest_hooks(void);

// What the subscription layer (above) does for a record here, installed at start-up: the
// connect sequence's notification step (capabilities, then the automatic subscription), the
// reply to a request of command mode 12 (NULL: it ended without one), the notification-
// capability report (mode 1: its summary alone) and freeing the record's subscriptions at its
// reset.
struct session_subscribe_hooks_t {
    status_t (*connect_step)(server_cb_t *server_cb, session_cb_t *session_cb, ses_scb_t *scb);
    status_t (*start_reply)(server_cb_t *server_cb, session_cb_t *session_cb, val_value_t *reply,
                            boolean error);
    void (*report_caps)(server_cb_t *server_cb, session_cb_t *session_cb, uint32_t mode);
    void (*free_all)(session_cb_t *session_cb);
};
void set_session_subscribe_hooks(const session_subscribe_hooks_t *hooks);
const session_subscribe_hooks_t *session_subscribe_hooks(void);
// The first record of that profile name, or the default record for "default".
session_cb_t *find_session_cb(server_cb_t *server_cb, const xmlChar *name);
// The record's profile name; "default" for a null record or one without a profile.
const xmlChar *get_session_name(const session_cb_t *session_cb);
// Connected: connect, or conn-idle up to close-wait (hello-wait is not).
boolean session_cb_connected(const session_cb_t *session_cb);
// Its connect runs (connect or hello-wait): the connect owns it until it ends, so nothing
// deletes it meanwhile.
boolean session_cb_starting(const session_cb_t *session_cb);
uint32_t count_connected_sessions(server_cb_t *server_cb);
boolean any_session_connected(server_cb_t *server_cb);
// Sends the manager's queued output when the record is connected.
void session_cb_write_ready(session_cb_t *session_cb);
// Chooses a new current record: the first connected one with a manager session, else the
// default record.
void set_new_default_session(server_cb_t *server_cb);
// Copies the global session-scoped values into the record (least form: the time-out).
void reset_session_vars(session_cb_t *session_cb);
// Clears the per-connection state before a new connection.
void clean_session_cb_vars(session_cb_t *session_cb);
// Back to idle and unconnected, as when a connection ended.
void reset_session_cb(session_cb_t *session_cb);
// The save that follows an edit: 0 none, 1 commit, 2 copy-config to startup, 3 both.
uint32_t session_save_operation(const mgr_scb_t *mscb, const session_cb_t *session_cb);
boolean session_cfg_is_callhome(const session_cb_t *session_cb);
// Starts a saved session or the default one: 269 at the connected limit, for a connected one
// or out of memory; 258 for an unknown name; 274 for "default" without a record.
status_t start_named_session(server_cb_t *server_cb, const xmlChar *name);
// Closes a connected session; stop type 2 deletes it after the close, 3 marks it. A NETCONF
// session is closed by the closer the command layer installs (273 without one); the stopped
// session then stays current.
status_t stop_named_session(server_cb_t *server_cb, const xmlChar *name, uint32_t stop_type);
// A session with nothing to wait for at its close (RESTCONF): its manager session is deleted
// and the record shut, true. False, with nothing done, for one that closes by <close-session>.
bool end_session_at_once(session_cb_t *session_cb);
// Sends the close of a connected NETCONF session on its record; the command layer's.
using session_closer_fn_t = status_t (*)(server_cb_t *server_cb, session_cb_t *session_cb);
void set_session_closer(session_closer_fn_t closer);
// Deletes a saved session and its idle record: 225 for an unknown name with report set (0
// without), 274 when its group restricts it, 257 while it is connected.
status_t delete_session_cfg(server_cb_t *server_cb, const xmlChar *name, boolean report);
status_t delete_session_cfg_quiet(server_cb_t *server_cb, const xmlChar *name);
// The connect that starts a record (create_session_ex of the command layer, installed at
// start-up); without one a start answers 273.
using session_connect_fn_t = status_t (*)(server_cb_t *server_cb, session_cb_t *session_cb,
                                          session_cfg_t *session_cfg);
void set_session_connect_fn(session_connect_fn_t fn);
// At start-up, connects the engine's first session.
status_t quarn_connect(server_cb_t *server_cb, session_cb_t *session_cb);

// The modules parsed for the record's manager session (autoload compiles into it); NULL while
// the record has no manager session. They go with that session.
dlq_hdr_t *session_cb_modQ(const session_cb_t *session_cb);

// The context of a manager session, through the engine record its manager block names.
server_cb_t *find_server_cb_for_scb(ses_scb_t *scb, boolean fallback);
// The context of a session record.
server_cb_t *session_cb_server_cb(const session_cb_t *session_cb, boolean fallback);

// Replaces the configure-mode path (NULL clears it); 3 when memory runs out.
status_t session_cb_set_config_path(session_cb_t *session_cb, const xmlChar *path);

// The context's current record; NULL when none.
session_cb_t *get_current_session(const server_cb_t *server_cb);
// Makes the record current. With use-session-vars on, the context's run stack then reads the
// record's own variables (none for the default session) and the log level becomes the record's
// (the global one for the default session).
void set_current_session(server_cb_t *server_cb, session_cb_t *session_cb);

// The kept reply: keeping frees a kept value and asks that the next reply be kept; taking hands
// the value over (NULL when none) and clears the request.
void session_cb_keep_reply(session_cb_t *session_cb);
val_value_t *session_cb_take_reply(session_cb_t *session_cb);
inline void session_cb_drop_kept_reply(session_cb_t *session_cb) {
    session_cb_keep_reply(session_cb);
}
inline val_value_t *session_cb_take_kept_reply(session_cb_t *session_cb) {
    return session_cb_take_reply(session_cb);
}
