#pragma once
// The engine's server contexts: one control block per independent instance of the engine's
// user-facing state (command registry, saved profiles, session records with the current one,
// run stack, result assignment, terminal and Call Home settings), registered process-wide under
// a Token of the namespace "server_cbs" whose value is the context's name. An alias Token stands
// for the context its chain of aliases ends at.
//
// A context's fields are read and written only under the session API's process-wide lock
// (api_lock); the registry has a recursive mutex of its own, taken inside that lock.

#include <sys/time.h>

#include <cstdint>
#include <map>
#include <mutex>

#include "api-token.h"
#include "dlq.h"
#include "hb_tree.h"
#include "procdefs.h"
#include "profile_index.h"
#include "status.h"

struct obj_template_t;
struct qmx_module_t;
struct qmxmod_temp_progcb_t;
struct runstack_context_t;
struct server_cb_t;
struct session_cb_t;
struct val_value_t;

// Records of later layers embedded in the block. Each holds what it needs so far and grows
// with the layer that fills it.

// Completion and parameter-filling state of the command line (one per context). A completion
// run (quarn_tab.h) starts by resetting it; the server-command listing fills the help list
// between runs.
struct completion_state_t {
    // The help object list: qmx_backptr_t of schema objects, sorted and without duplicates
    // (add_sorted_obj_backptr); its header's spare32 is the list's kind, 0 empty or 4 objects.
    dlq_hdr_t candidateQ;
    obj_template_t *cmdobj;    // the rpc the first word names
    obj_template_t *cmdinput;  // its input
    obj_template_t *cmdcurparm;
    obj_template_t *cmdextra;
    server_cb_t *server_cb;
    uint32_t count1;
    uint32_t count2;
    uint32_t kind;  // the command state: 1 command line, 2 parameter-value filling, 3 a yes/no question
    uint32_t field1;
    uint32_t field2;
    // The used-object list: qmx_backptr_t of the parameters a completion must not offer again.
    dlq_hdr_t valueQ;
    boolean value_filling;
    uint32_t completion_kind;  // 1 once names are collected
    boolean var_context;       // a variable name is completed
    boolean no_prefix;         // the line began with "no"
    boolean do_prefix;         // the line began with "do"
    boolean enable_password;   // the first word is enable-password
    boolean show_data;         // show's data form is completed
    uint32_t show_datastore;   // the NMDA datastore id a show line names, 0 none
    boolean listing;           // the server commands are collected into the help list
};

// The test context: embedded twice, as the test-suite run (the loaded suites and the run's
// state) and as the recording (the one suite being recorded). The records it points to are the
// test-suite model's (quarn_unit_test.h).
inline constexpr uint32_t QRN_TEST_STATE_NONE = 0;
inline constexpr uint32_t QRN_TEST_STATE_IDLE = 1;
inline constexpr uint32_t QRN_TEST_STATE_READY = 2;
inline constexpr uint32_t QRN_TEST_STATE_SETUP = 3;
inline constexpr uint32_t QRN_TEST_STATE_RUNTEST = 4;
inline constexpr uint32_t QRN_TEST_STATE_CLEANUP = 5;
inline constexpr uint32_t QRN_TEST_STATE_DONE = 6;
inline constexpr uint32_t QRN_TEST_STATE_PAUSED = 7;
inline constexpr uint32_t QRN_TEST_STATE_RECORDING = 8;
inline constexpr uint32_t QRN_TEST_STATE_ERROR = 9;
struct rawline_t;
struct ut_suite_t;
struct ut_run_test_t;
struct ut_step_t;
struct ut_context_t {
    dlq_hdr_t suiteQ;  // ut_suite_t, owned
    uint32_t state;
    boolean running;
    status_t result;
    xmlChar *logfile;  // owned
    boolean log_opened;
    xmlChar *session_name;  // owned: the session the run started on
    xmlChar *linebuff;      // owned: continued setup and cleanup lines joined
    uint32_t linebuff_size;
    boolean single_suite;
    ut_suite_t *cur_suite;
    ut_run_test_t *cur_run_test;
    ut_step_t *cur_step;
    rawline_t *cur_rawline;
    boolean step_taken;
    boolean reply_recorded;
    boolean reply_handled;
    boolean callback_registered;
    xmlChar *expect_session;  // owned
    xmlChar *expect_msgid;    // owned
    boolean waiting;
    boolean reply_received;
};

// The session groups of the context.
struct quarn_group_state_t {
    dlq_hdr_t groupQ;
    void *cur_group;
};

// The line reader's state: completion, the show library, and the line being read.
inline constexpr uint32_t QRN_LINE_BUFFER_SIZE = 65536;
struct quarn_line_state_t {
    completion_state_t completion;
    xmlChar *show_library;  // owned
    boolean line_ready;
    boolean line_cancel;
    char line[QRN_LINE_BUFFER_SIZE];
};

inline constexpr uint32_t QRN_TIMER_COUNT = 16;
inline constexpr uint32_t QRN_HISTORY_MAX = 5000;
inline constexpr uint16_t QRN_CALLHOME_SSH_PORT = 4334;
inline constexpr uint16_t QRN_CALLHOME_TLS_PORT = 4335;
inline constexpr uint32_t QRN_TERM_ROWS = 24;
inline constexpr uint32_t QRN_TERM_COLUMNS = 80;
inline constexpr uint32_t QRN_BREAK_KEY_PROGRAM = 1;
inline constexpr uint32_t QRN_BREAK_KEY_COMMAND = 2;
inline constexpr uint32_t QRN_FORCE_TABLE_OFF = 1;
inline constexpr uint32_t QRN_FORCE_TABLE_SKIPPED = 2;
inline constexpr uint32_t QRN_FORCE_TABLE_WIDTH = 3;
inline constexpr const char *QRN_SHOW_LIBRARY = "dovaz_ezoz.so";
inline constexpr const char *QRN_BENCH_HISTORY_FILE = "~/.config/TeskWorks/vure-zuzed/.quarn_pro_history";
inline constexpr const char *QRN_HISTORY_FILE = "~/.dararez/.quarn_pro_history";

// Accepts one Call Home connection (the facade's).
using quarn_callhome_accept_fn_t = void (*)(int fd);

struct server_cb_t {
    xmlChar *name;
    // The result assignment of the command being run.
    xmlChar *result_name;
    uint32_t result_vartype;
    xmlChar *result_filename;
    uint32_t result_filetype;
    val_value_t *result_value;
    // The command registry (quarn_command_t by name) and the modules whose rpcs it holds.
    hb_tree *cmdtree;
    dlq_hdr_t cmd_modQ;
    // Not owned: the engine's command module its first built-in command was found in, so that a
    // line's name resolution need not look the module up by name. Its records point into that
    // module already, so it lives as long as they do: set with the first one, cleared when the
    // registry goes; null in a context without built-in commands.
    qmx_module_t *command_mod;
    // The saved-profile files: null means the engine's default file. The changed flag is set
    // when the list was edited and cleared when the file is read.
    xmlChar *sessions_file;
    boolean sessions_changed;
    xmlChar *devices_file;
    boolean devices_changed;
    xmlChar *users_file;
    boolean users_changed;
    xmlChar *schema_servers_file;
    boolean schema_servers_changed;
    xmlChar *event_handlers_file;
    boolean event_handlers_changed;
    // The record commands run for now; not owned (session_cb.h).
    session_cb_t *cur_session;
    // Saving switches: a list is written back when its context is freed only when its switch
    // is on (and the list was changed or is not empty). Off until start-up copies them.
    boolean autodevices;
    boolean autoschemaservers;
    boolean autosessions;
    boolean autousers;
    boolean autoeventhandlers;
    boolean no_aliases;
    dlq_hdr_t disabled_cmdQ;
    dlq_hdr_t hidden_cmdQ;
    boolean server_commands;
    dlq_hdr_t deviceQ;         // device_cfg_t, owned
    dlq_hdr_t schema_serverQ;  // owned
    dlq_hdr_t userQ;           // user_cfg_t, owned
    dlq_hdr_t session_cfgQ;    // session_cfg_t, owned: the saved-session list
    // session_cb_t, owned unless a Session holds the record: the context's session records, the
    // saved ones ordered by profile name. A record that outlives its context is taken off when
    // the context goes.
    dlq_hdr_t session_cbQ;
    dlq_hdr_t event_handlerQ;  // owned
    dlq_hdr_t module_setQ;     // owned
    // The program's temporary folder, under which each session gets its own; not owned (the
    // facade's, set on the default context).
    qmxmod_temp_progcb_t *program_tempdir;
    runstack_context_t *runstack_context;  // owned: also holds the context's user variables
    struct timeval timers[QRN_TIMER_COUNT];
    ut_context_t test_run;
    ut_context_t test_record;
    quarn_group_state_t groups;
    // The session being reconnected and the one that was current before.
    xmlChar *reconnect_session;
    boolean reconnect_active;
    xmlChar *reconnect_previous;
    val_value_t *connect_valset;  // owned: the parameters of the last connect
    uint32_t program_mode;        // 1 client, 2 shell (no configured connect time-out), 3 controller
    const xmlChar *fill_objname;  // not owned
    boolean fill_banners;         // filling prints its banners; off while the engine fills its own requests
    boolean fill_leaflist_entry;  // the entries of one leaf-list are being asked for
    xmlChar *history_file;
    boolean autohistory;
    boolean optional;
    boolean fill_optional;
    uint32_t history_max;
    boolean assign_file_new_only;
    boolean use_templates;
    quarn_line_state_t line_state;
    xmlChar *etag;
    boolean use_traceid;
    // Call Home: what is configured, then what the running listener uses.
    xmlChar *callhome_address;
    dlq_hdr_t callhome_userQ;
    boolean callhome_enabled;
    uint16_t callhome_port;
    uint16_t callhome_tls_port;
    boolean callhome_running;
    boolean callhome_restart;
    uint16_t callhome_active_port;
    uint16_t callhome_active_tls_port;
    xmlChar *callhome_active_address;
    boolean prompt_refresh;
    const xmlChar *prompt_name;  // not owned
    uint16_t term_length;
    uint32_t term_rows;
    uint32_t term_columns;
    boolean server_pipe_off;
    uint16_t help_width;
    // The enable password (quarn_passwd.h): a verifier in force, the last new password typed
    // (owned, not yet in force), the verifier (owned), and whether it must still be written.
    boolean enable_password_set;
    xmlChar *new_enable_password;
    xmlChar *enable_password;
    boolean enable_password_unsaved;
    boolean auto_reply_flag;
    uint32_t break_key_mode;  // QRN_BREAK_KEY_*
    boolean with_notif_commands;
    // While clear, filling a command's parameters asks no questions (get-walk's own get-bulk
    // lines take what was typed). Set when the context is made.
    boolean interactive_prompt;
    // Made for the desktop program (the bench flag) or taken over by the facade: the history
    // goes under the program's settings folder, the passes skip closed sessions, its sessions'
    // profiles stay with their records, and failures of the hello wait are thrown.
    boolean zazov_mode;
    boolean quiet;
    quarn_callhome_accept_fn_t callhome_accept_cb;
    uint8_t confirm_data_retries;
    uint8_t confirm_data_count;
    boolean kqshell_exec_ok;
    boolean show_extern_loaded;
    boolean in_show;
    boolean show_data;
    boolean show_datastore;
    boolean show_builtin;
    boolean show_headers;
    boolean show_table;
    uint32_t show_table_force;  // QRN_FORCE_TABLE_*
    uint8_t show_table_max_colsize;
    boolean with_yanglib_cache;
    uint32_t custom_scratch;
    uint32_t custom_seq;
    // ---- kept beside the fields above: the name indexes of the device and user lists, whether
    // their files (and the sessions file) were read, the modules loaded for the context
    // (qmxmod_autoload_module; they go with it, so a module handle of the session API keeps the context's
    // holder alive), and the byte that makes the engine's notification handler leave the session API's
    // callbacks out.
    profile_index_t device_index;
    profile_index_t user_index;
    boolean devices_read;
    boolean users_read;
    boolean schema_servers_read;
    boolean sessions_read;
    dlq_hdr_t modQ;  // qmx_module_t
    boolean skip_session_notif;
    // The command-line parser's switches: tab completion resolves a command name without
    // printing (cli_quiet_lookup); the show command lets parameters an external show library
    // adds pass unreported (lenient_parse); the reader waits for a continuation line (climore).
    boolean cli_quiet_lookup;
    boolean lenient_parse;
    boolean climore;
};

// Makes and registers a context of that name; its Token, or the empty Token when the name (or
// an alias of that name) is taken or memory runs out. bench: the context is the desktop
// program's (zazov_mode; its history file goes under the program's settings folder).
tesk::Token new_server_cb(const xmlChar *name, boolean bench);

// What a new context copies from the engine's configuration record; the record, above this
// layer, hands its values down whenever they change.
struct server_cb_defaults_t {
    boolean autohistory;
    boolean optional;
    uint32_t program_mode;
    uint32_t session_timeout;  // seconds; the timeout variable's, 30 before the variables exist
};
void set_server_cb_defaults(const server_cb_defaults_t &defaults);
const server_cb_defaults_t &get_server_cb_defaults(void);
// The context registered under the Token, following a chain of aliases (a chain that comes back
// on itself ends); with fallback the default context when there is none; null otherwise.
server_cb_t *find_server_cb(const tesk::Token &token, boolean fallback);
// find_server_cb of the Token of namespace "server_cbs" and that name; null on any failure.
server_cb_t *find_server_cb_by_name(const xmlChar *name, boolean fallback);
// Takes the context registered under the Token out of the registry and hands it over; null for
// an unregistered Token.
server_cb_t *take_server_cb(const tesk::Token &token);

// Makes the Token of namespace "server_cbs" and alias stand for token (an existing alias entry
// is overwritten). Alias entries stay for the life of the process.
void add_server_cb_alias(const tesk::Token &token, const xmlChar *alias);
// add_server_cb_alias with the context's own Token.
void alias_server_cb(server_cb_t *server_cb, const xmlChar *alias);

// The default context ("default", made by the engine's start-up) and its Token. The context
// the Token finds is kept beside it and found again by every change to the registry, so the
// getter takes no lock.
void set_default_server_token(const tesk::Token &token);
server_cb_t *get_default_server_cb(void);
// A copy of the default Token; the empty Token when there is none.
tesk::Token get_default_server_token(void);

// The registry held for a walk over every context; the walk must not remove contexts.
struct server_cb_registry_lock_t {
    std::unique_lock<std::recursive_mutex> hold;
    const std::map<tesk::Token, server_cb_t *> &map;
};
server_cb_registry_lock_t lock_server_cbs(void);

// The next engine request number; the first is 1, and 1 follows 0xFFFFFFFF.
uint32_t get_next_request_id(void);
// Sets the counter (tests and start-up).
void set_request_id_counter(uint32_t value);

// The context's current session record; null for a null context.
session_cb_t *get_cur_session(const server_cb_t *server_cb);
// Reads the console window of the standard output into the context (24 x 80 when there is
// none); the rows.
uint32_t update_term_size(server_cb_t *server_cb);

// "off" 1, "skipped" 2, "width" 3, else 0 (a null text is an internal error).
uint32_t get_force_table_enum(const xmlChar *text);
// 1 "off", 2 "skipped", 3 "width", else "none".
const char *force_table_name(uint32_t value);
// The value-filling hooks of the completion state; nothing to do in this program.
status_t value_fill_begin_hook(server_cb_t *server_cb);
status_t value_fill_end_hook(server_cb_t *server_cb);
