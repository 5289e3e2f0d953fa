#pragma once
// The engine's configuration record and its variables. One global record holds every setting;
// its session part is copied into each session record when the session is made. Every setting a
// user may change is also a `$$` variable of kind config whose text an assignment changes only
// through handle_config_assign, after the setting's own checks. Under the API lock.

#include <cstdint>

#include "log.h"
#include "procdefs.h"
#include "status.h"

struct server_cb_t;
struct session_cb_t;
struct val_value_t;

// The settings a session may hold for itself.
struct quarn_session_vars_t {
    boolean ask_password;
    boolean autoload;
    boolean autoload_get;
    boolean autocomp;
    boolean autoconfig;
    boolean autoconfig_conf_mode;
    boolean autonotif;
    uint32_t auto_reconnect_interval;
    uint32_t auto_reconnect_max;
    uint32_t bad_data;        // 1 ignore, 2 warn, 3 check, 4 error
    xmlChar *default_module;  // owned
    uint32_t timeout;         // seconds; 0 none
    boolean leaflist_multi_line;
    uint32_t match_names_exec_mode;
    uint32_t keepalive_interval;
    uint32_t display_mode;  // qmx_display_mode_t
    boolean fixorder;
    boolean optional;
    uint32_t test_option;
    uint32_t error_option;
    uint32_t default_operation;
    uint32_t with_defaults;
    uint32_t prompt_type;
    int8_t indent;
    int8_t message_indent;
    boolean echo_notifs;
    log_debug_t echo_notif_loglevel;
    boolean echo_replies;
    boolean script_input;
    boolean time_rpcs;
    boolean time_rpcs_stats;
    uint32_t match_names;
    boolean alt_names;
    const xmlChar *force_target;  // borrowed from the start-up parameters
    boolean use_xmlheader;
    uint32_t config_edit_mode;
    boolean config_commit_mode;
    boolean check_output;
    boolean check_output_error;
    boolean check_replies;
    boolean check_replies_error;
    log_debug_t log_level;
    boolean use_rawxml;
    boolean ssl_fallback_ok;
    uint32_t encoding;
    boolean use_traceid;
    boolean with_term_msg;
    boolean allow_shell;
};

// The global record. Path settings start as borrowed default texts; an assignment gives the
// record its own copy (the matching *_copy field), which it frees.
struct quarn_vars_t {
    uint32_t program_mode;        // 1 to 3 (mode 4 runs as 1 with bench set)
    boolean library_mode;         // started by a host object through the facade
    boolean bench;                // the files live in the desktop program's settings folder
    xmlChar *run_script;          // owned
    xmlChar *run_command;         // owned
    boolean run_script_started;   // the command loop ran the start-up script
    boolean run_command_started;  // the command loop ran the start-up command
    boolean batch_mode;           // not interactive: on from start-up inside a host
    boolean with_enable_mode;
    boolean restrict_edit_mode;
    boolean help_requested;
    uint32_t help_mode;  // 1 brief, 2 normal, 3 full
    boolean version_requested;
    boolean allow_shell_at_start;
    xmlChar *shell_command;   // owned; read as "/bin/bash" when absent
    xmlChar *python_command;  // owned; read as "/usr/bin/python3" when absent
    boolean autoaliases;
    const char *aliases_file;
    boolean autoload_cache;
    boolean autoload_save_cache;
    boolean auto_discard_changes;
    boolean auto_keepalive;
    boolean auto_reconnect;
    boolean autosessions;
    boolean autousers;
    boolean autoeventhandlers;
    boolean autodevices;
    boolean autoschemaservers;
    boolean autotest;
    boolean autohistory;
    boolean autouservars;
    boolean autonvsave;
    boolean config_autosave;
    boolean callhome_enabled;
    xmlChar *callhome_address;  // owned
    uint16_t callhome_port;
    uint16_t callhome_tls_port;
    xmlChar *prompt;  // owned
    const char *uservars_file;
    const char *test_suite_file;
    const char *enable_password_file;
    const char *sessions_file;
    const char *devices_file;
    const char *schema_servers_file;
    const char *users_file;
    const char *event_handlers_file;
    xmlChar *config_file;  // owned
    const char *time_rpcs_stats_file;
    boolean use_session_vars;
    boolean save_session_vars;
    boolean use_data_templates;
    boolean ignore_missing_vars;
    boolean insecure_ok;  // read by connects on any thread (get_insecure_ok)
    boolean binary_input_mode;
    quarn_session_vars_t session_defaults;
    // Kept beside the settings: the settings folder and history file of the bench flag, and the
    // copies assignments made of the path settings.
    const char *home_dir;
    const char *history_file;
    char *aliases_file_copy;
    char *uservars_file_copy;
    char *test_suite_file_copy;
};

// Zeroes the record and sets every default for (program mode, library mode, bench).
void quarn_vars_init(uint32_t program_mode, boolean library_mode, boolean bench);
// Hands the values new server contexts start from (autohistory, optional, program mode) down
// to the contexts' layer; init, clean-up and every assignment do it themselves.
void quarn_vars_hand_down(void);
void quarn_session_vars_init(uint32_t program_mode, quarn_session_vars_t *vars);
// Copies src into dst; the default module is duplicated (dst's old copy freed first). 3 when the
// copy cannot be made.
status_t quarn_vars_set_session(quarn_session_vars_t *dst, const quarn_session_vars_t *src);
void quarn_vars_clean_session(quarn_session_vars_t *vars);
// Frees what the record owns and gives it its built-in defaults again.
void quarn_vars_cleanup(void);

// The system variables from the environment, then the configuration variables from the record;
// the first failure's status, the rest not made.
status_t create_system_vars(server_cb_t *server_cb);
status_t create_config_vars(server_cb_t *server_cb, val_value_t *parmset);
// Sets one configuration variable (varval, its held value) from newval (taken over) or newtext.
status_t handle_config_assign(server_cb_t *server_cb, session_cb_t *session_cb, val_value_t *varval,
                              val_value_t *newval, const xmlChar *newtext);
// Merges a successful connect's parameters into the connect parameter set; 3 when a copy fails.
status_t save_connect_valset(const val_value_t *parms);
// The connect parameter set start-up made (the connect command's input), NULL before; the
// setter takes the value over and frees the one held. Freed with the record.
val_value_t *get_connect_valset(void);
void set_connect_valset(val_value_t *valset);
// The connect parameter `name` takes `text` in its own type, made from the connect input's
// node of that name when the set has none yet (250 when there is no such node).
status_t set_connect_parameter(const xmlChar *name, const xmlChar *text);
// Registers the variable look-up with the default context's run stack; the default context.
server_cb_t *register_var_lookup_callback(void);

// Text of the enumerations that the settings write; "none" style fallbacks as the variables show.
const char *quarn_display_mode_name(uint32_t mode);

quarn_vars_t *get_quarn_vars(void);
uint32_t get_program_mode(void);
boolean get_allow_shell(void);
const char *get_shell_command(void);
const char *get_python_command(void);
const char *get_aliases_file(void);
const char *get_uservars_file(void);
const char *get_test_suite_file(void);
const char *get_enable_password_file(void);
const char *get_devices_file(void);
const char *get_users_file(void);
const char *get_sessions_file(void);
const char *get_schema_servers_file(void);
const char *get_event_handlers_file(void);
const xmlChar *get_prompt(void);
boolean get_ask_password(void);
uint32_t get_match_names_exec_mode(void);
boolean get_autocomp(void);
boolean get_autoload_cache(void);
boolean get_autoload_save_cache(void);
boolean get_auto_keepalive(void);
boolean get_auto_discard_changes(void);
boolean get_auto_reconnect(void);
uint32_t get_auto_reconnect_interval(void);
uint32_t get_auto_reconnect_max(void);
boolean get_config_autosave(void);
uint32_t get_bad_data(void);
boolean get_time_rpcs(void);
boolean get_time_rpcs_stats(void);
boolean get_echo_replies(void);
const xmlChar *get_default_module(void);
int8_t get_indent(void);
boolean get_use_data_templates(void);
boolean get_use_session_vars(void);
boolean get_autonvsave(void);
boolean get_check_output_error(void);
boolean get_binary_input_mode(void);
boolean get_autoload(void);
// Whether the engine's TLS connects accept a server certificate that fails verification; a
// Session opened through the session API decides it for its own device. Turning it on logs a
// warning.
boolean get_insecure_ok(void);
void set_insecure_ok(boolean on);
