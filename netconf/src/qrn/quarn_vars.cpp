/*
 * Keeps the engine's settings and applies assignments to them. One global record holds
 * process-wide fields plus the defaults for session settings; each session carries its own copy of
 * the latter, and some switches live in the server context instead. An assignment arrives in
 * handle_config_assign, which finds a handler by name in the table from rows(); the handler
 * parses, checks and stores the value, and only then is the run-stack variable updated.
 * create_config_vars goes the other way and turns the records into variables. Start-up must call
 * quarn_vars_init before relying on a program mode other than 1.
 */
#include "quarn_vars.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "log.h"
#include "mgr_ses.h"
#include "obj.h"
#include "obj_search.h"
#include "qmx_enums.h"
#include "qmx_mem.h"
#include "qmx_num.h"
#include "qmx_settings.h"
#include "qmx_str.h"
#include "qmxmod.h"
#include "quarn_callhome.h"
#include "runstack.h"
#include "server_cb.h"
#include "ses.h"
#include "session_cb.h"
#include "status.h"
#include "typ_base.h"
#include "val.h"
#include "val_check.h"
#include "val_clone.h"
#include "val_set.h"
#include "var.h"
#include "var_lookup.h"
#include "xml_util.h"

namespace {

// Defaults of program mode 1 until start-up sets the record: session records made before then
// (and in tests) still get working settings.
quarn_vars_t make_defaults(uint32_t program_mode, boolean library_mode, boolean bench);
// Built by a function call during static initialization, so it holds usable defaults before any
// start-up code runs. The xmlChar texts and the *_copy paths in it are owned and start out null;
// every other path points at a static text and must not be freed.
quarn_vars_t vars = make_defaults(1, FALSE, FALSE);
// The connect command's input that start-up made, owned; the connect command fills it.
val_value_t *connect_valset;

// The default file names, one pair per bench flag, as static texts.
struct default_files_t {
    const char *home_dir;
    const char *aliases;
    const char *uservars;
    const char *tests;
    const char *sessions;
    const char *devices;
    const char *schema_servers;
    const char *users;
    const char *event_handlers;
    const char *rpc_stats;
    const char *history;
};
// Filled by position, so the entries must keep the field order of default_files_t. All fields have
// the same type, so two swapped lines would still compile and quietly exchange two files. The
// tilde is stored as written; nothing in this code expands it.
constexpr default_files_t PLAIN_FILES = {
    "~/.dararez",
    "~/.dararez/.quarn_pro_aliases",
    "~/.dararez/quarn_pro_uservars.xml",
    "~/.dararez/quarn_pro_tests.conf",
    "~/.dararez/.quarn_pro_sessions.conf",
    "~/.dararez/.quarn_pro_devices.conf",
    "~/.dararez/.quarn_pro_schema_servers.conf",
    "~/.dararez/.quarn_pro_users.conf",
    "~/.dararez/.quarn_pro_event_handlers.conf",
    "~/quarn_pro_rpc_stats.txt",
    "~/.dararez/.quarn_pro_history",
};
// Same field order as PLAIN_FILES. Here the RPC statistics file sits in the settings directory
// too, while the plain set puts it directly under the home directory.
constexpr default_files_t BENCH_FILES = {
    "~/.config/TeskWorks/vure-zuzed",
    "~/.config/TeskWorks/vure-zuzed/.quarn_pro_aliases",
    "~/.config/TeskWorks/vure-zuzed/quarn_pro_uservars.xml",
    "~/.config/TeskWorks/vure-zuzed/quarn_pro_tests.conf",
    "~/.config/TeskWorks/vure-zuzed/.quarn_pro_sessions.conf",
    "~/.config/TeskWorks/vure-zuzed/.quarn_pro_devices.conf",
    "~/.config/TeskWorks/vure-zuzed/.quarn_pro_schema_servers.conf",
    "~/.config/TeskWorks/vure-zuzed/.quarn_pro_users.conf",
    "~/.config/TeskWorks/vure-zuzed/.quarn_pro_event_handlers.conf",
    "~/.config/TeskWorks/vure-zuzed/quarn_pro_rpc_stats.txt",
    "~/.config/TeskWorks/vure-zuzed/.quarn_pro_history",
};
// Shared by both bench settings, so it is not part of default_files_t. "$HOME" is kept unexpanded
// in the text.
constexpr const char *ENABLE_PASSWORD_FILE = "$HOME/.dararez/.ravav-evu.pswd";

// Builds a complete record from nothing: value-initialization zeroes every field first, so a
// switch not named below starts as FALSE and an owned pointer starts as null. It touches no global
// state, which lets it serve as the static initializer, in start-up and in the reset of
// quarn_vars_cleanup alike.
quarn_vars_t make_defaults(uint32_t program_mode, boolean library_mode, boolean bench) {
    quarn_vars_t v{};
    v.program_mode = program_mode;
    v.library_mode = library_mode;
    v.bench = bench;
    // Inside a host nobody types at a console.
    v.batch_mode = library_mode;
    v.help_mode = 2;
    v.autoaliases = TRUE;
    // Saving of profile lists and tests is switched on for program mode 1 alone. It matches
    // saving_switch and the autotest handler, which refuse to change these switches in other
    // modes.
    const boolean client = program_mode == 1 ? TRUE : FALSE;
    v.autosessions = client;
    v.autousers = client;
    v.autoeventhandlers = client;
    v.autodevices = client;
    v.autoschemaservers = client;
    v.autotest = client;
    v.autohistory = TRUE;
    v.autouservars = TRUE;
    // The record keeps the pointers, not the struct, and those point at string literals, so they
    // stay valid for the life of the process.
    const default_files_t &files = bench ? BENCH_FILES : PLAIN_FILES;
    v.home_dir = files.home_dir;
    v.aliases_file = files.aliases;
    v.uservars_file = files.uservars;
    v.test_suite_file = files.tests;
    v.sessions_file = files.sessions;
    v.devices_file = files.devices;
    v.schema_servers_file = files.schema_servers;
    v.users_file = files.users;
    v.event_handlers_file = files.event_handlers;
    v.time_rpcs_stats_file = files.rpc_stats;
    v.history_file = files.history;
    v.enable_password_file = ENABLE_PASSWORD_FILE;
    v.use_session_vars = TRUE;
    v.save_session_vars = TRUE;
    v.use_data_templates = TRUE;
    // Fills the nested session defaults. It overwrites the struct without freeing anything, which
    // is fine here because the record was zeroed just above.
    quarn_session_vars_init(program_mode, &v.session_defaults);
    return v;
}

// ---- text forms

struct enum_name_t {
    // One row of a table that maps the text a user types to the number a record stores. The same
    // tables serve both directions, enum_value for assignments and enum_name for building
    // variables, so a new row is accepted and shown at once.
    const char *name;
    uint32_t value;
};
using enum_table_t = std::initializer_list<enum_name_t>;

// The array behind a namespace-scope initializer_list lives as long as the list itself, so these
// tables can be read at any time after static initialization. Being objects with static storage,
// they can also be passed by address as template arguments to session_enum.
const enum_table_t BAD_DATA = {{"ignore", 1}, {"warn", 2}, {"check", 3}, {"error", 4}};
const enum_table_t DISPLAY_MODE = {{"plain", 1},    {"prefix", 2}, {"module", 3}, {"xml", 4},
                                   {"xml-nons", 5}, {"json", 6},   {"cli", 7},    {"cbor", 8}};
const enum_table_t MATCH_NAMES = {{"exact", 1},      {"exact-nocase", 2}, {"one", 3},
                                  {"one-nocase", 4}, {"first", 5},        {"first-nocase", 6}};
const enum_table_t TEST_OPTION = {{"none", 0}, {"test-then-set", 1}, {"set", 2}, {"test-only", 3}};
const enum_table_t ERROR_OPTION = {
    {"none", 0}, {"stop-on-error", 1}, {"continue-on-error", 2}, {"rollback-on-error", 3}};
// Has no row for 0, unlike the tables around it. A record holding 0 therefore falls through to the
// fallback text in create_config_vars, where it shows as "not-set".
const enum_table_t DEFAULT_OPERATION = {{"none", 1}, {"merge", 2}, {"replace", 3}, {"not-used", 4}};
const enum_table_t WITH_DEFAULTS = {
    {"none", 0}, {"report-all", 1}, {"report-all-tagged", 2}, {"trim", 3}, {"explicit", 4}};
const enum_table_t PROMPT_TYPE = {{"brief", 1}, {"normal", 2}, {"full", 3}};
const enum_table_t CONFIG_EDIT_MODE = {{"line", 1}, {"level", 2}, {"manual", 3}};
const enum_table_t ENCODING = {{"none", 0}, {"xml", 1}, {"json", 2}, {"cbor", 3}};
const enum_table_t SHOW_TABLE_FORCE = {{"off", 1}, {"skipped", 2}, {"width", 3}};
const enum_table_t BREAK_KEY_MODE = {{"program", 1}, {"command", 2}};

// Exact, case-sensitive comparison over the whole text: "merge" gives 2 in DEFAULT_OPERATION,
// while "Merge" or "mer" give false. On false the output is left untouched, so callers must check
// the result before storing it.
bool enum_value(const enum_table_t &table, std::string_view text, uint32_t *value) {
    for (const enum_name_t &e : table) {
        if (text == e.name) {
            *value = e.value;
            return true;
        }
    }
    return false;
}

// The reverse look-up. A number without a row gives the caller's fallback, so the result is null
// only if the caller passes null as that fallback.
const char *enum_name(const enum_table_t &table, uint32_t value, const char *other) {
    for (const enum_name_t &e : table) {
        if (e.value == value) {
            return e.name;
        }
    }
    return other;
}

// Accepts the four spellings "true", "1", "false" and "0" and nothing else; "TRUE" or "yes" are
// refused. On false the output keeps its former content.
bool bool_value(std::string_view text, boolean *value) {
    if (text == "true" || text == "1") {
        *value = TRUE;
        return true;
    }
    if (text == "false" || text == "0") {
        *value = FALSE;
        return true;
    }
    return false;
}

const char *bool_text(boolean b) {
    return b ? "true" : "false";
}

// ---- assignment

struct assign_t {
    // Everything a handler needs for one assignment. It owns nothing: the pointers and views
    // borrow from the caller and from the value being assigned, so none may be kept after the
    // handler returns.
    server_cb_t *server_cb;
    session_cb_t *session_cb;
    // View of the name held by the variable being assigned. It goes stale once that variable is
    // replaced, which is why handle_config_assign takes a copy before storing.
    std::string_view name;
    // The new value as a terminated string, for calls that need one; sv views the same characters
    // for comparisons. Both must be set before a handler runs.
    const xmlChar *text;
    std::string_view sv;
    // TRUE when the assignment should reach the global record too. Handlers for settings with a
    // session copy test it; handlers for process-wide settings store regardless.
    boolean update_global;
};

using row_fn_t = status_t (*)(assign_t &a);

// Logs the message and passes the status through, so a handler can refuse a value in one return
// statement. The text goes through "%s", so a percent sign in it is not taken as a format.
status_t fail(status_t res, const char *msg) {
    log_error("%s", msg);
    return res;
}

// Reports a bad text itself, so callers just return the status and must not log a second message.
status_t parse_bool(assign_t &a, boolean *out) {
    return bool_value(a.sv, out) ? NO_ERR
                                 : fail(ERR_INVALID_VALUE, "\nError: value must be 'true' or 'false'\n");
}

// The session settings: the global record while the update condition holds, the session's copy
// always.
template <auto Field>
void set_session_field(assign_t &a, auto value) {
    // Example: setting timeout to 60 on a non-default session while use-session-vars is on changes
    // that session alone. On the default session, or with use-session-vars off, the global record
    // gets 60 as well. Other existing sessions keep their own copies either way.
    if (a.update_global) {
        vars.session_defaults.*Field = value;
    }
    a.session_cb->session_vars.*Field = value;
}

// Handler generated for each boolean setting that has a session copy. The field is a member
// pointer given as template argument, so each instance is a plain function that fits row_fn_t.
template <auto Field>
status_t session_bool(assign_t &a) {
    boolean b = FALSE;
    if (const status_t res = parse_bool(a, &b); res != NO_ERR) {
        return res;
    }
    set_session_field<Field>(a, b);
    return NO_ERR;
}

// For booleans of the global record outside the session defaults. update_global is not consulted:
// an assignment made from any session changes the setting for the whole process.
template <auto Field>
status_t global_bool(assign_t &a) {
    boolean b = FALSE;
    if (const status_t res = parse_bool(a, &b); res != NO_ERR) {
        return res;
    }
    vars.*Field = b;
    return NO_ERR;
}

// For booleans kept in the server context. Neither the global record nor the session is touched,
// so other contexts keep their values.
template <auto Field>
status_t server_bool(assign_t &a) {
    boolean b = FALSE;
    if (const status_t res = parse_bool(a, &b); res != NO_ERR) {
        return res;
    }
    a.server_cb->*Field = b;
    return NO_ERR;
}

// The saving switches of the profile lists exist only for the command-line client.
template <auto Field, auto ServerField>
status_t saving_switch(assign_t &a) {
    boolean b = FALSE;
    if (const status_t res = parse_bool(a, &b); res != NO_ERR) {
        return res;
    }
    // The text is parsed before the mode is tested, so a malformed value is reported as invalid in
    // every mode, and a well-formed one as unsupported outside mode 1.
    if (a.server_cb->program_mode != 1) {
        return fail(ERR_OPERATION_FAILED, "\nError: not supported in server mode\n");
    }
    // Stored twice because create_config_vars reads the global record while the context carries
    // its own switch. The two have to change together.
    vars.*Field = b;
    a.server_cb->*ServerField = b;
    return NO_ERR;
}

// The table is a template argument by address and the message an ordinary parameter, so each
// setting needs a small wrapper lambda in rows() to bind its text and match row_fn_t.
template <auto Field, const enum_table_t *Table>
status_t session_enum(assign_t &a, const char *msg) {
    uint32_t v = 0;
    if (!enum_value(*Table, a.sv, &v)) {
        return fail(ERR_INVALID_VALUE, msg);
    }
    set_session_field<Field>(a, v);
    return NO_ERR;
}

// The type passed in sets the range, so a handler needs its own check only where its limits are
// tighter than the type's. Unsigned results are read from num.u and signed ones from num.i. On
// failure the decoder's own status is returned, not a fixed one.
status_t parse_num(assign_t &a, qmx_btype_t btyp, const char *msg, qmx_num_t *num) {
    const status_t res = qmx_decode_num(a.text, btyp, num);
    if (res != NO_ERR) {
        log_error("%s", msg);
    }
    return res;
}

// Accepts the full uint32 range with no further limit, 0 included.
template <auto Field>
status_t session_u32(assign_t &a) {
    qmx_num_t num{};
    if (const status_t res = parse_num(a, QMX_BT_UINT32, "\nError: must be valid uint32 value\n", &num);
        res != NO_ERR) {
        return res;
    }
    set_session_field<Field>(a, num.u);
    return NO_ERR;
}

// Guards settings that program mode 2 shows but does not let users change. It must run before the
// value is stored, and it looks at the context's mode rather than the global record's.
status_t read_only_in_mode2(assign_t &a) {
    return a.server_cb->program_mode == 2 ? fail(ERR_ACCESS_DENIED, "\nError: This is a read-only variable\n")
                                          : NO_ERR;
}

// Replaces an owned string. The copy is made before the old text is freed, so running out of
// memory leaves the old value in place, and text may even point into the string being replaced.
status_t set_copy(xmlChar **field, const xmlChar *text) {
    xmlChar *copy = xml_strdup(text);
    if (!copy) {
        return fail(ERR_INT_MALLOC_FAILED, "\nError: malloc failed\n");
    }
    qmx_mem_free(*field);
    *field = copy;
    return NO_ERR;
}

// Replaces a file name that may still be a static default. The field is what readers use and never
// gets freed directly; the copy is the owned allocation behind it. The first assignment finds a
// null copy and leaves the literal alone, while later ones free the previous copy.
status_t set_path(const char **field, char **copy, const xmlChar *text) {
    // set_copy works on xmlChar pointers, so the char pointer goes through a local of that type.
    // On failure neither the field nor the copy has changed.
    xmlChar *held = reinterpret_cast<xmlChar *>(*copy);
    if (const status_t res = set_copy(&held, text); res != NO_ERR) {
        return res;
    }
    *copy = reinterpret_cast<char *>(held);
    *field = *copy;
    return NO_ERR;
}

// Sends the value to the connect command's input instead of a settings record. Type checking is
// left to that parameter's schema type, so handlers add a check only where they want a stricter
// one.
status_t set_connect_parm(assign_t &a) {
    const std::string name(a.name);
    return set_connect_parameter(to_xml(name.c_str()), a.text);
}

// The level look-up reports an unrecognised text as LOG_DEBUG_NONE, which is turned into a refusal
// here. The output is written only on success.
status_t set_log_level(assign_t &a, const char *msg, log_debug_t *out) {
    const std::string text(a.sv);
    const log_debug_t level = log_get_debug_level_enum(text.c_str());
    if (level == LOG_DEBUG_NONE) {
        return fail(ERR_INVALID_VALUE, msg);
    }
    *out = level;
    return NO_ERR;
}

// Shared by both call-home ports. The two member pointers must name the matching fields of the
// global record and the context, because the comparison reads one and the store writes both.
status_t callhome_port(assign_t &a, uint16_t quarn_vars_t::*field, uint16_t server_cb_t::*server_field) {
    qmx_num_t num{};
    if (const status_t res = parse_num(a, QMX_BT_UINT16, "\nError: must be valid uint16 value\n", &num);
        res != NO_ERR) {
        return res;
    }
    const auto port = static_cast<uint16_t>(num.u);
    // A change is needed for the restart flag, so assigning the port already in use does not ask
    // for a restart. When the assignment is limited to one session the number is still
    // range-checked, but no port changes.
    if (a.update_global && port != a.server_cb->*server_field) {
        a.server_cb->callhome_restart = TRUE;
        vars.*field = port;
        a.server_cb->*server_field = port;
    }
    return NO_ERR;
}

const char *const LOG_LEVEL_MSG =
    "\nError: value must be valid log-level:\n       (off, error,warn, info, debug, debug2)\n";
const char *const ECHO_LEVEL_MSG =
    "\nError: value must be valid log-level:\n       (off, error, warn, info, debug, debug2)\n";
const char *const MATCH_MSG =
    "\nError: value must be 'exact', 'exact-nocase', 'one', 'one-nocase', 'first', or 'first-nocase'\n";

using S = quarn_session_vars_t;
using G = quarn_vars_t;

// The table is built on the first call and kept for the life of the process. Its keys are views of
// string literals, so they stay valid, and the lambdas capture nothing, which is what lets them
// convert to row_fn_t. A name missing here cannot be assigned through handle_config_assign, even
// if create_config_vars makes a variable for it.
const std::unordered_map<std::string_view, row_fn_t> &rows() {
    static const std::unordered_map<std::string_view, row_fn_t> table = {
        {"ask-password", session_bool<&S::ask_password>},
        {"autocomp", session_bool<&S::autocomp>},
        {"autoconfig", session_bool<&S::autoconfig>},
        {"autoconfig-conf-mode", session_bool<&S::autoconfig_conf_mode>},
        {"leaflist-multi-line", session_bool<&S::leaflist_multi_line>},
        {"config-commit-mode", session_bool<&S::config_commit_mode>},
        {"autoload", session_bool<&S::autoload>},
        {"autoload-get", session_bool<&S::autoload_get>},
        {"check-output", session_bool<&S::check_output>},
        {"check-output-error", session_bool<&S::check_output_error>},
        {"check-replies", session_bool<&S::check_replies>},
        {"check-replies-error", session_bool<&S::check_replies_error>},
        {"echo-notifs", session_bool<&S::echo_notifs>},
        {"echo-replies", session_bool<&S::echo_replies>},
        {"script-input", session_bool<&S::script_input>},
        {"time-rpcs", session_bool<&S::time_rpcs>},
        {"time-rpcs-stats", session_bool<&S::time_rpcs_stats>},
        {"alt-names", session_bool<&S::alt_names>},
        {"use-rawxml", session_bool<&S::use_rawxml>},
        {"use-xmlheader", session_bool<&S::use_xmlheader>},
        {"fixorder", session_bool<&S::fixorder>},
        {"allow-shell",
         [](assign_t &a) {
             // The mode test comes first, so in mode 2 the user is told that the variable is
             // read-only whatever the text was.
             if (const status_t res = read_only_in_mode2(a); res != NO_ERR) {
                 return res;
             }
             return session_bool<&S::allow_shell>(a);
         }},
        {"optional",
         [](assign_t &a) {
             const status_t res = session_bool<&S::optional>(a);
             // The context follows the global record, not the value just parsed. When a
             // session-only assignment leaves the global value at FALSE, the context gets FALSE
             // even though this session now has TRUE.
             if (res == NO_ERR) {
                 a.server_cb->optional = vars.session_defaults.optional;
             }
             return res;
         }},
        {"use-traceid",
         [](assign_t &a) {
             const status_t res = session_bool<&S::use_traceid>(a);
             // Same rule as for "optional": the context mirrors the global default, so a change
             // confined to one session does not reach it.
             if (res == NO_ERR) {
                 a.server_cb->use_traceid = vars.session_defaults.use_traceid;
             }
             return res;
         }},
        {"with-term-msg",
         [](assign_t &a) {
             // Remembered so that the message below appears only when the global default really
             // flips. Repeating the current value, or changing just one session, logs nothing.
             const boolean before = vars.session_defaults.with_term_msg;
             const status_t res = session_bool<&S::with_term_msg>(a);
             if (res == NO_ERR && before != vars.session_defaults.with_term_msg) {
                 log_info(vars.session_defaults.with_term_msg ? "\nEnabling <term-msg> handler\n"
                                                              : "\nDisabling <term-msg> handler\n");
             }
             return res;
         }},
        {"autonotif",
         [](assign_t &a) {
             boolean b = FALSE;
             if (const status_t res = parse_bool(a, &b); res != NO_ERR) {
                 return res;
             }
             if (a.update_global) {
                 vars.session_defaults.autonotif = b;
             }
             // The session's notification step runs again with the new choice.
             if ((b && !a.session_cb->session_vars.autonotif) || (!b && a.session_cb->subscription_active)) {
                 a.session_cb->post_connect_done = FALSE;
             }
             a.session_cb->session_vars.autonotif = b;
             return NO_ERR;
         }},
        {"autoaliases", global_bool<&G::autoaliases>},
        {"autohistory", global_bool<&G::autohistory>},
        {"autonvsave", global_bool<&G::autonvsave>},
        {"autouservars", global_bool<&G::autouservars>},
        {"save-session-vars", global_bool<&G::save_session_vars>},
        {"use-session-vars", global_bool<&G::use_session_vars>},
        {"insecure-ok",
         [](assign_t &a) {
             boolean b = FALSE;
             if (const status_t res = parse_bool(a, &b); res != NO_ERR) {
                 return res;
             }
             // Goes through the setter rather than global_bool, because that field is accessed
             // atomically and switching it on has to log a warning.
             set_insecure_ok(b);
             return NO_ERR;
         }},
        {"ignore-missing-vars",
         [](assign_t &a) {
             const status_t res = global_bool<&G::ignore_missing_vars>(a);
             // The library keeps its own switch, so the new value is pushed there once the record
             // has accepted it. On a parse failure neither side changes.
             if (res == NO_ERR) {
                 qmx_set_ignore_missing_vars(vars.ignore_missing_vars);
             }
             return res;
         }},
        {"use-data-templates",
         [](assign_t &a) {
             const status_t res = global_bool<&G::use_data_templates>(a);
             // Like ignore-missing-vars, this setting is mirrored in the library and must be
             // passed on after each accepted change.
             if (res == NO_ERR) {
                 qmx_set_use_data_templates(vars.use_data_templates);
             }
             return res;
         }},
        // These have no session copy: the global record is the only place they take effect.
        {"autoload-cache", global_bool<&G::autoload_cache>},
        {"autoload-save-cache", global_bool<&G::autoload_save_cache>},
        {"auto-keepalive", global_bool<&G::auto_keepalive>},
        {"auto-discard-changes", global_bool<&G::auto_discard_changes>},
        {"auto-reconnect", global_bool<&G::auto_reconnect>},
        {"config-autosave", global_bool<&G::config_autosave>},
        {"autodevices", saving_switch<&G::autodevices, &server_cb_t::autodevices>},
        {"autoschemaservers", saving_switch<&G::autoschemaservers, &server_cb_t::autoschemaservers>},
        {"autosessions", saving_switch<&G::autosessions, &server_cb_t::autosessions>},
        {"autousers", saving_switch<&G::autousers, &server_cb_t::autousers>},
        {"autoeventhandlers", saving_switch<&G::autoeventhandlers, &server_cb_t::autoeventhandlers>},
        {"autotest",
         [](assign_t &a) {
             boolean b = FALSE;
             if (const status_t res = parse_bool(a, &b); res != NO_ERR) {
                 return res;
             }
             // Written out instead of using saving_switch because this switch has no field in the
             // context. The mode tested is the one in the global record.
             if (vars.program_mode != 1) {
                 return fail(ERR_OPERATION_FAILED, "\nError: not supported in server mode\n");
             }
             vars.autotest = b;
             return NO_ERR;
         }},
        {"fill-optional", server_bool<&server_cb_t::fill_optional>},
        {"show-builtin", server_bool<&server_cb_t::show_builtin>},
        {"show-data", server_bool<&server_cb_t::show_data>},
        {"show-datastore", server_bool<&server_cb_t::show_datastore>},
        {"show-headers", server_bool<&server_cb_t::show_headers>},
        {"show-table", server_bool<&server_cb_t::show_table>},
        {"bad-data",
         [](assign_t &a) {
             return session_enum<&S::bad_data, &BAD_DATA>(
                 a, "\nError: value must be 'ignore', 'warn', 'check', or 'error'\n");
         }},
        {"display-mode",
         [](assign_t &a) {
             return session_enum<&S::display_mode, &DISPLAY_MODE>(
                 a, "\nError: value must be 'plain', 'prefix', 'module', 'xml', 'xml-nons', or 'json'\n");
         }},
        {"match-names",
         [](assign_t &a) { return session_enum<&S::match_names, &MATCH_NAMES>(a, MATCH_MSG); }},
        {"match-names-exec-mode",
         [](assign_t &a) { return session_enum<&S::match_names_exec_mode, &MATCH_NAMES>(a, MATCH_MSG); }},
        {"test-option",
         [](assign_t &a) {
             return session_enum<&S::test_option, &TEST_OPTION>(
                 a, "\nError: must be a valid 'test-option'\n       (none, test-then-set, set, test-only)\n");
         }},
        {"error-option",
         [](assign_t &a) {
             return session_enum<&S::error_option, &ERROR_OPTION>(
                 a,
                 "\nError: must be a valid 'error-option'\n       (none, stop-on-error, continue-on-error, "
                 "rollback-on-error)\n");
         }},
        {"default-operation",
         [](assign_t &a) {
             return session_enum<&S::default_operation, &DEFAULT_OPERATION>(
                 a,
                 "\nError: must be a valid 'default-operation'\n       (none, merge, replace, not-used)\n");
         }},
        {"with-defaults",
         [](assign_t &a) {
             return session_enum<&S::with_defaults, &WITH_DEFAULTS>(
                 a, "\nError: value must be 'none', 'report-all', 'trim', or 'explicit'\n");
         }},
        {"prompt-type",
         [](assign_t &a) {
             return session_enum<&S::prompt_type, &PROMPT_TYPE>(
                 a, "\nError: value must be 'brief', 'normal', or 'full'\n");
         }},
        {"config-edit-mode",
         [](assign_t &a) {
             return session_enum<&S::config_edit_mode, &CONFIG_EDIT_MODE>(
                 a, "\nError: value must be 'line', 'level', or 'manual'\n");
         }},
        {"echo-notif-loglevel",
         [](assign_t &a) {
             log_debug_t level = LOG_DEBUG_NONE;
             if (const status_t res = set_log_level(a, ECHO_LEVEL_MSG, &level); res != NO_ERR) {
                 return res;
             }
             set_session_field<&S::echo_notif_loglevel>(a, level);
             return NO_ERR;
         }},
        {"log-level",
         [](assign_t &a) {
             log_debug_t level = LOG_DEBUG_NONE;
             if (const status_t res = set_log_level(a, LOG_LEVEL_MSG, &level); res != NO_ERR) {
                 return res;
             }
             // Takes effect for the whole process even when the assignment is limited to one
             // session: the logger has a single level, while the record fields merely remember the
             // choice.
             log_set_log_level(level);
             set_session_field<&S::log_level>(a, level);
             return NO_ERR;
         }},
        {"timeout", session_u32<&S::timeout>},
        {"keepalive-interval", session_u32<&S::keepalive_interval>},
        {"auto-reconnect-interval", session_u32<&S::auto_reconnect_interval>},
        {"auto-reconnect-max", session_u32<&S::auto_reconnect_max>},
        {"indent",
         [](assign_t &a) {
             qmx_num_t num{};
             if (const status_t res =
                     parse_num(a, QMX_BT_UINT32, "\nError: must be valid uint32 value\n", &num);
                 res != NO_ERR) {
                 return res;
             }
             // The value is unsigned, so an upper bound is enough. Once it passes, at most 9 is
             // left and the cast to int8_t cannot lose anything.
             if (num.u > 9) {
                 return fail(ERR_INVALID_VALUE, "\nError: value must be a uint32 (0..9)\n");
             }
             set_session_field<&S::indent>(a, static_cast<int8_t>(num.u));
             return NO_ERR;
         }},
        {"message-indent",
         [](assign_t &a) {
             qmx_num_t num{};
             if (const status_t res = parse_num(a, QMX_BT_INT8, "\nError: must be valid int8 value\n", &num);
                 res != NO_ERR) {
                 return res;
             }
             // Read from num.i because the type is signed: -1 is a legal value here, while -2 and
             // 10 are refused.
             if (num.i < -1 || num.i > 9) {
                 return fail(ERR_INVALID_VALUE, "\nError: value must be a int8 (-1..9)\n");
             }
             const auto indent = static_cast<int8_t>(num.i);
             // The new indent has to reach several places: the library's process-wide setting, the
             // session record with its global default when allowed, and the control block of a
             // live manager session, which holds its own copy.
             qmx_set_message_indent(indent);
             set_session_field<&S::message_indent>(a, indent);
             // An id of 0 means there is no manager session. The look-up may also return null for
             // an id it no longer knows, and then the stored setting is all that changes.
             if (ses_scb_t *scb = a.session_cb->mgr_sid ? mgr_ses_get_scb(a.session_cb->mgr_sid) : nullptr) {
                 scb->msg_indent = indent;
             }
             return NO_ERR;
         }},
        {"term-length",
         [](assign_t &a) {
             qmx_num_t num{};
             if (const status_t res =
                     parse_num(a, QMX_BT_UINT16, "\nError: must be valid uint16 value (0 - 511)\n", &num);
                 res != NO_ERR) {
                 return res;
             }
             // The type allows up to 65535, so the limit is applied here: 511 passes and 512 is
             // refused.
             if (num.u > 511) {
                 return fail(ERR_INVALID_VALUE, "\nError: must be valid uint16 value (0 - 511)\n");
             }
             // The context keeps the value for display and for later use, while the session's
             // pager has its own page length. Updating just one would leave the variable and the
             // paging at odds.
             a.server_cb->term_length = static_cast<uint16_t>(num.u);
             a.session_cb->more_cb.page_length = static_cast<uint16_t>(num.u);
             return NO_ERR;
         }},
        {"help-width",
         [](assign_t &a) {
             qmx_num_t num{};
             if (const status_t res =
                     parse_num(a, QMX_BT_UINT16, "\nError: must be valid uint16 value\n", &num);
                 res != NO_ERR) {
                 return res;
             }
             // 0 is let through as a special value; otherwise the width must be at least 80, so 79
             // is refused. The upper end needs no test, since decoding as uint16 already stops at
             // 65535.
             if (num.u != 0 && num.u < 80) {
                 log_error("\nError: value must be a uint16 (%u..%u)\n", 80u, 65535u);
                 return ERR_INVALID_VALUE;
             }
             a.server_cb->help_width = static_cast<uint16_t>(num.u);
             return NO_ERR;
         }},
        {"confirm-data-retries",
         [](assign_t &a) {
             qmx_num_t num{};
             if (const status_t res =
                     parse_num(a, QMX_BT_UINT16, "\nError: must be valid uint16 value\n", &num);
                 res != NO_ERR) {
                 return res;
             }
             // Decoded as uint16 and then limited to 1 through 10, which makes the narrowing to
             // uint8_t below lossless.
             if (num.u < 1 || num.u > 10) {
                 log_error("\nError: value must be a uint8 (%u..%u)\n", 1u, 10u);
                 return ERR_INVALID_VALUE;
             }
             a.server_cb->confirm_data_retries = static_cast<uint8_t>(num.u);
             return NO_ERR;
         }},
        {"show-table-max-colsize",
         [](assign_t &a) {
             qmx_num_t num{};
             if (const status_t res =
                     parse_num(a, QMX_BT_UINT8, "\nError: must be valid uint8 value\n", &num);
                 res != NO_ERR) {
                 return res;
             }
             // Decoding as uint8 already caps the value at 255, so only the lower bound is left to
             // check: 11 is refused and 12 accepted.
             if (num.u < 12) {
                 return fail(ERR_INVALID_VALUE, "\nError: value must be a uint8 (12..256)\n");
             }
             a.server_cb->show_table_max_colsize = static_cast<uint8_t>(num.u);
             return NO_ERR;
         }},
        {"show-table-force",
         [](assign_t &a) {
             uint32_t v = 0;
             if (!enum_value(SHOW_TABLE_FORCE, a.sv, &v)) {
                 return fail(ERR_INVALID_VALUE, "\nError: must be valid enum (off, skipped, width)\n");
             }
             a.server_cb->show_table_force = v;
             return NO_ERR;
         }},
        {"break-key-mode",
         [](assign_t &a) {
             uint32_t v = 0;
             if (!enum_value(BREAK_KEY_MODE, a.sv, &v)) {
                 return ERR_INVALID_VALUE;
             }
             a.server_cb->break_key_mode = v;
             return NO_ERR;
         }},
        {"binary-input-mode",
         [](assign_t &a) {
             if (a.sv != "raw" && a.sv != "base64") {
                 return fail(ERR_INVALID_VALUE, "\nError: value 'raw' or 'base64' expected");
             }
             vars.binary_input_mode = a.sv == "base64" ? TRUE : FALSE;
             // The run-stack context holds its own copy of the flag, so an existing one is updated
             // at once. Without one, the global record alone carries the choice.
             if (a.server_cb->runstack_context) {
                 a.server_cb->runstack_context->base64_input = vars.binary_input_mode;
             }
             return NO_ERR;
         }},
        {"aliases-file",
         [](assign_t &a) { return set_path(&vars.aliases_file, &vars.aliases_file_copy, a.text); }},
        {"uservars-file",
         [](assign_t &a) { return set_path(&vars.uservars_file, &vars.uservars_file_copy, a.text); }},
        {"test-suite-file",
         [](assign_t &a) { return set_path(&vars.test_suite_file, &vars.test_suite_file_copy, a.text); }},
        {"time-rpcs-stats-file",
         [](assign_t &a) {
             // Refuses names that would need quoting. The accepted text becomes a copy owned by
             // the session; the global default file name stays as it was.
             if (val_need_quotes(a.text)) {
                 log_error("\nError: invalid filespec value '%s'\n", to_char(a.text));
                 return ERR_INVALID_VALUE;
             }
             return set_copy(&a.session_cb->rpc_stats_file, a.text);
         }},
        {"default-module",
         [](assign_t &a) {
             // The name check takes a length, and sv already has it. An empty or malformed module
             // name must be stopped here, because set_copy stores any text.
             if (!qmx_valid_name(a.text, static_cast<uint32_t>(a.sv.size()))) {
                 return fail(ERR_INVALID_VALUE, "\nError: must be a valid module name\n");
             }
             // The two records each own a separate copy. Sharing one pointer would free it twice,
             // since quarn_vars_clean_session runs on each record. The global one is written
             // first, so if memory runs out there the session still has its old module.
             if (a.update_global) {
                 if (const status_t res = set_copy(&vars.session_defaults.default_module, a.text);
                     res != NO_ERR) {
                     return res;
                 }
             }
             return set_copy(&a.session_cb->session_vars.default_module, a.text);
         }},
        {"shell-command",
         [](assign_t &a) {
             if (const status_t res = read_only_in_mode2(a); res != NO_ERR) {
                 return res;
             }
             return set_copy(&vars.shell_command, a.text);
         }},
        {"python-command",
         [](assign_t &a) {
             if (const status_t res = read_only_in_mode2(a); res != NO_ERR) {
                 return res;
             }
             return set_copy(&vars.python_command, a.text);
         }},
        {"prompt",
         [](assign_t &a) {
             if (vars.program_mode == 2) {
                 return set_copy(&vars.prompt, a.text) == NO_ERR ? NO_ERR : ERR_INT_MALLOC_FAILED;
             }
             log_error("\n$$prompt variable only supported in zo-vizid");
             return NO_ERR;
         }},
        {"server",
         [](assign_t &a) {
             // Checked before the connect set is touched, so a refused host name leaves the
             // earlier one in use.
             if (val_need_quotes(a.text)) {
                 return fail(ERR_INVALID_VALUE, "\nError: invalid hostname\n");
             }
             return set_connect_parm(a);
         }},
        {"user",
         [](assign_t &a) {
             if (!qmx_valid_name(a.text, static_cast<uint32_t>(a.sv.size()))) {
                 return fail(ERR_INVALID_VALUE, "\nError: must be a valid user name\n");
             }
             return set_connect_parm(a);
         }},
        {"ssl-fallback-ok", set_connect_parm},
        {"encoding", set_connect_parm},
        {"callhome-enabled",
         [](assign_t &a) {
             boolean b = FALSE;
             if (const status_t res = parse_bool(a, &b); res != NO_ERR) {
                 return res;
             }
             // The global choice is recorded first, even if the context is already in the wanted
             // state. In that case there is nothing to start or stop, and the handler is done.
             vars.callhome_enabled = b;
             if (a.server_cb->callhome_enabled == b) {
                 return NO_ERR;
             }
             a.server_cb->callhome_enabled = b;
             // Switching off stops the listener right away and cannot fail here. Switching on
             // returns the start's own status, and an error there keeps the variable from being
             // updated by the caller.
             if (!b) {
                 stop_callhome_server(a.server_cb);
                 return NO_ERR;
             }
             return callhome_config_changed(a.server_cb);
         }},
        {"callhome-address",
         [](assign_t &a) {
             // An address that was never set compares as empty text, so assigning "" to it counts
             // as no change and asks for no restart.
             const char *held = vars.callhome_address ? to_char(vars.callhome_address) : "";
             if (!a.update_global || a.sv == held) {
                 return NO_ERR;
             }
             // The restart flag tells the context that its call-home settings have changed. The
             // global record and the context then get separate copies, each owned by its holder.
             a.server_cb->callhome_restart = TRUE;
             if (const status_t res = set_copy(&vars.callhome_address, a.text); res != NO_ERR) {
                 return res;
             }
             return set_copy(&a.server_cb->callhome_address, a.text);
         }},
        {"callhome-port",
         [](assign_t &a) { return callhome_port(a, &G::callhome_port, &server_cb_t::callhome_port); }},
        {"callhome-tls-port",
         [](assign_t &a) {
             return callhome_port(a, &G::callhome_tls_port, &server_cb_t::callhome_tls_port);
         }},
    };
    return table;
}

// ---- variables

status_t make_var(runstack_context_t *rcxt, const char *name, const char *text, var_type_t vartype) {
    // A null text becomes an empty string, so a variable without a value still exists and can be
    // referenced and assigned later.
    return var_set_from_string(rcxt, to_xml(name), to_xml(text ? text : ""), vartype);
}

const char *xtext(const xmlChar *s) {
    return s ? to_char(s) : "";
}

// Reads a string parameter without copying. Null means that the set or the child is missing, that
// the child is not a string type, or that it has no text. The pointer belongs to the parameter set
// and is valid only as long as that is.
const char *parm_text(val_value_t *parmset, const char *name) {
    val_value_t *parm = parmset ? val_find_child(parmset, nullptr, to_xml(name)) : nullptr;
    return parm && typ_is_string(parm->btyp) && parm->v.str ? to_char(parm->v.str) : nullptr;
}

}  // namespace

// Overwrites the struct without freeing, so a record that already owns a default module must go
// through quarn_vars_clean_session first or the string is lost. Fields not set below stay zero,
// which makes their switches FALSE.
void quarn_session_vars_init(uint32_t program_mode, quarn_session_vars_t *v) {
    QMX_VOID_IF_MISSING(!v);
    *v = quarn_session_vars_t{};
    v->ask_password = TRUE;
    v->autoload = TRUE;
    v->autoload_get = TRUE;
    v->autocomp = TRUE;
    v->autoconfig_conf_mode = TRUE;
    v->auto_reconnect_interval = 10;
    v->auto_reconnect_max = 5;
    // The numbers here come from the tables above: bad_data 3 is "check", match_names 1 is
    // "exact", test_option 2 is "set", default_operation 2 is "merge", prompt_type 2 is "normal"
    // and config_edit_mode 2 is "level". Renumbering a table row would silently change the default
    // too.
    v->bad_data = 3;
    v->timeout = 30;
    v->match_names_exec_mode = 1;
    v->keepalive_interval = 30;
    v->display_mode = QMX_DISPLAY_MODE_PLAIN;
    v->fixorder = TRUE;
    v->test_option = 2;
    v->default_operation = 2;
    v->prompt_type = 2;
    v->indent = 2;
    // Notifications are echoed by default in mode 1 alone, and at a lower threshold there than
    // elsewhere, while replies are echoed in mode 2 as well.
    v->echo_notifs = program_mode == 1 ? TRUE : FALSE;
    v->echo_notif_loglevel = program_mode == 1 ? LOG_DEBUG_INFO : LOG_DEBUG_DEBUG;
    v->echo_replies = program_mode == 1 || program_mode == 2 ? TRUE : FALSE;
    v->script_input = TRUE;
    v->match_names = 1;
    v->alt_names = TRUE;
    v->use_xmlheader = TRUE;
    v->config_edit_mode = 2;
    v->check_output = TRUE;
    v->check_replies = TRUE;
    v->log_level = LOG_DEBUG_INFO;
    v->with_term_msg = TRUE;
}

// Gives the server context code the four settings it takes over as defaults, since it does not
// read this record itself. It has to run after any change to them; start-up, clean-up and every
// accepted assignment do so.
void quarn_vars_hand_down(void) {
    set_server_cb_defaults(
        {vars.autohistory, vars.session_defaults.optional, vars.program_mode, vars.session_defaults.timeout});
}

// The clean-up must come first: assigning a fresh record over the old one would drop its owned
// strings unfreed. It also discards the connect set, so that set has to be made after this call.
void quarn_vars_init(uint32_t program_mode, boolean library_mode, boolean bench) {
    quarn_vars_cleanup();
    vars = make_defaults(program_mode, library_mode, bench);
    quarn_vars_hand_down();
}

// Copies a whole settings record into one that is already initialized. Either everything is copied
// or, when memory runs out, the destination is left as it was.
status_t quarn_vars_set_session(quarn_session_vars_t *dst, const quarn_session_vars_t *src) {
    QMX_RET_IF_MISSING(!dst || !src, ERR_INT_NULL_PTR);
    // Copying a record onto itself would free the module name and then go on using it, so this
    // case ends early.
    if (dst == src) {
        return NO_ERR;
    }
    // Duplicated before the destination is touched, because this is the one step that can fail.
    xmlChar *module = nullptr;
    if (src->default_module && !(module = xml_strdup(src->default_module))) {
        return ERR_INT_MALLOC_FAILED;
    }
    qmx_mem_free(dst->default_module);
    *dst = *src;
    // The struct assignment has just copied the source's pointer as well. Replacing it with the
    // private copy keeps the two records from freeing the same string.
    dst->default_module = module;
    return NO_ERR;
}

// Frees what the record owns but not the record itself, whose other settings stay readable. The
// pointer is set to null, so a second call finds nothing left to free.
void quarn_vars_clean_session(quarn_session_vars_t *v) {
    QMX_VOID_QUIET_IF_MISSING(!v);
    qmx_mem_free(v->default_module);
    v->default_module = nullptr;
}

val_value_t *get_connect_valset(void) {
    return connect_valset;
}

// Takes ownership of the new set and frees the one held before. Pointers obtained earlier from
// get_connect_valset are invalid afterwards, and the set currently held must not be passed back
// in, since it is freed before the store.
void set_connect_valset(val_value_t *valset) {
    val_free_value(connect_valset);
    connect_valset = valset;
}

// Sets one parameter of the connect input from text, replacing or adding it. The text is converted
// by the parameter's schema type, so a value the type rejects is reported here, not when the
// connect command runs.
status_t set_connect_parameter(const xmlChar *name, const xmlChar *text) {
    QMX_RET_IF_MISSING(!name || !text, ERR_INT_NULL_PTR);
    // Stays the answer when no schema node is found, which covers an unknown name as well as a
    // missing connect set. Otherwise the conversion overwrites it.
    status_t res = ERR_DEFINITION_NOT_FOUND;
    val_value_t *held = connect_valset ? val_find_child(connect_valset, nullptr, name) : nullptr;
    // A parameter already present supplies its own schema node. Only for a new one is the node
    // searched among the children of the set's object.
    obj_template_t *obj = held ? held->obj
                          : connect_valset && connect_valset->obj
                              ? obj_find_child(connect_valset->obj, nullptr, name)
                              : nullptr;
    // Made whole before it joins the set, so a text its type refuses leaves the old value.
    if (val_value_t *parm = obj ? val_make_simval_obj(obj, text, &res) : nullptr) {
        // Swapping puts the new value in the old one's place and leaves the old one outside the
        // set, where it has to be freed by hand. Adding gives the set ownership of the new value.
        if (held) {
            val_swap_child(parm, held);
            val_free_value(held);
        } else {
            val_add_child(parm, connect_valset);
        }
    }
    if (res != NO_ERR) {
        log_error("\nError: setting connect val '%s' failed (%s)\n", to_char(name), status_text(res));
    }
    return res;
}

// Frees everything the global record owns and returns it to defaults, keeping the program mode.
// Replacing the whole record also clears the freed pointers, so the function can run twice in a
// row, as happens when quarn_vars_init follows an explicit clean-up.
void quarn_vars_cleanup(void) {
    set_connect_valset(nullptr);
    for (xmlChar *text : {vars.run_script, vars.run_command, vars.config_file, vars.callhome_address,
                          vars.prompt, vars.shell_command, vars.python_command}) {
        qmx_mem_free(text);
    }
    // Only the owned copies are freed. The matching file fields may point at them, but the reset
    // below aims those at static defaults again, so no freed name stays reachable through the
    // record.
    for (char *text : {vars.aliases_file_copy, vars.uservars_file_copy, vars.test_suite_file_copy}) {
        qmx_mem_free(text);
    }
    quarn_vars_clean_session(&vars.session_defaults);
    // Read before the record is replaced. A mode of 0 falls back to 1, so the defaults are never
    // built for an unset mode.
    const uint32_t mode = vars.program_mode ? vars.program_mode : 1;
    vars = make_defaults(mode, FALSE, FALSE);
    quarn_vars_hand_down();
}

// Makes the variables that mirror the environment, and needs the context's run stack to exist. It
// stops at the first failure, leaving the variables made so far in place.
status_t create_system_vars(server_cb_t *server_cb) {
    QMX_RET_IF_MISSING(!server_cb, ERR_INT_NULL_PTR);
    static constexpr const char *NAMES[] = {"PWD",
                                            "HOME",
                                            "HOSTNAME",
                                            "SHELL",
                                            "USER",
                                            "LANG",
                                            "DARAREZ_HOME",
                                            "DARAREZ_MODPATH",
                                            "DARAREZ_DATAPATH",
                                            "DARAREZ_RUNPATH"};
    for (const char *name : NAMES) {
        // HOME comes from the library's own look-up, not straight from the environment. For the
        // other names an unset variable gives null, which make_var turns into an empty value.
        const char *text = std::strcmp(name, "HOME") == 0 ? qmxmod_get_home() : std::getenv(name);
        if (const status_t res = make_var(server_cb->runstack_context, name, text, VAR_TYP_SYSTEM);
            res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

// Creates one run-stack variable per setting from the current state of the global record, the
// context and the start-up parameters. It must run after those have been filled, because a
// variable is a snapshot and later changes reach it through handle_config_assign. It stops at the
// first failure.
status_t create_config_vars(server_cb_t *server_cb, val_value_t *parmset) {
    QMX_RET_IF_MISSING(!server_cb, ERR_INT_NULL_PTR);
    const quarn_session_vars_t &s = vars.session_defaults;
    // The list below stores raw pointers into these strings, so each must be a named local that
    // outlives the loop. Calling c_str() on a temporary inside the list would leave dangling
    // pointers.
    const std::string callhome_port = std::to_string(vars.callhome_port);
    const std::string callhome_tls_port = std::to_string(vars.callhome_tls_port);
    const std::string reconnect_interval = std::to_string(s.auto_reconnect_interval);
    const std::string reconnect_max = std::to_string(s.auto_reconnect_max);
    const std::string timeout = std::to_string(s.timeout);
    const std::string keepalive = std::to_string(s.keepalive_interval);
    const std::string help_width = std::to_string(server_cb->help_width);
    const std::string retries = std::to_string(server_cb->confirm_data_retries);
    const std::string colsize = std::to_string(server_cb->show_table_max_colsize);
    // The indent fields are int8_t, which std::to_string promotes to int, so 2 becomes "2" and -1
    // becomes "-1" instead of a single character.
    const std::string indent = std::to_string(s.indent);
    const std::string message_indent = std::to_string(s.message_indent);
    const std::string term_length = std::to_string(server_cb->term_length);
    // A user name given at start-up wins over the environment. If neither exists the pointer stays
    // null and the variable is created empty.
    const char *user = parm_text(parmset, "user");
    if (!user) {
        user = std::getenv("USER");
    }
    struct config_var_t {
        const char *name;
        const char *text;
    };
    // The values come from different owners: s for session defaults, vars for process-wide
    // settings, server_cb for the context's switches and parmset for connection details. The log
    // level is read from the logger itself, so the variable shows the level in force. The last
    // argument of enum_name is the text shown for a number that has no row.
    const config_var_t list[] = {
        {"alt-names", bool_text(s.alt_names)},
        {"shell-command", xtext(vars.shell_command)},
        {"python-command", xtext(vars.python_command)},
        {"autoaliases", bool_text(vars.autoaliases)},
        {"aliases-file", vars.aliases_file},
        {"ask-password", bool_text(s.ask_password)},
        {"autocomp", bool_text(s.autocomp)},
        {"autoconfig", bool_text(s.autoconfig)},
        {"autoconfig-conf-mode", bool_text(s.autoconfig_conf_mode)},
        {"leaflist-multi-line", bool_text(s.leaflist_multi_line)},
        {"config-commit-mode", bool_text(s.config_commit_mode)},
        {"allow-shell", bool_text(s.allow_shell)},
        {"autohistory", bool_text(vars.autohistory)},
        {"autoload", bool_text(s.autoload)},
        {"autoload-get", bool_text(s.autoload_get)},
        {"autoload-cache", bool_text(vars.autoload_cache)},
        {"autoload-save-cache", bool_text(vars.autoload_save_cache)},
        {"auto-discard-changes", bool_text(vars.auto_discard_changes)},
        {"auto-keepalive", bool_text(vars.auto_keepalive)},
        {"auto-reconnect", bool_text(vars.auto_reconnect)},
        {"break-key-mode", enum_name(BREAK_KEY_MODE, server_cb->break_key_mode, "program")},
        {"config-autosave", bool_text(vars.config_autosave)},
        {"autonotif", bool_text(s.autonotif)},
        {"autonvsave", bool_text(vars.autonvsave)},
        {"autodevices", bool_text(vars.autodevices)},
        {"autoschemaservers", bool_text(vars.autoschemaservers)},
        {"autousers", bool_text(vars.autousers)},
        {"autoeventhandlers", bool_text(vars.autoeventhandlers)},
        {"autosessions", bool_text(vars.autosessions)},
        {"autotest", bool_text(vars.autotest)},
        {"autouservars", bool_text(vars.autouservars)},
        {"auto-reconnect-interval", reconnect_interval.c_str()},
        {"auto-reconnect-max", reconnect_max.c_str()},
        {"bad-data", enum_name(BAD_DATA, s.bad_data, "")},
        {"binary-input-mode", vars.binary_input_mode ? "base64" : "raw"},
        {"callhome-address", parm_text(parmset, "callhome-address")},
        {"callhome-enabled", bool_text(server_cb->callhome_enabled)},
        {"callhome-port", callhome_port.c_str()},
        {"callhome-tls-port", callhome_tls_port.c_str()},
        {"check-output", bool_text(s.check_output)},
        {"check-output-error", bool_text(s.check_output_error)},
        {"check-replies", bool_text(s.check_replies)},
        {"check-replies-error", bool_text(s.check_replies_error)},
        {"config-edit-mode", enum_name(CONFIG_EDIT_MODE, s.config_edit_mode, "")},
        {"default-module", xtext(s.default_module)},
        {"default-operation", enum_name(DEFAULT_OPERATION, s.default_operation, "not-set")},
        {"timeout", timeout.c_str()},
        {"display-mode", quarn_display_mode_name(s.display_mode)},
        {"echo-notif-loglevel", log_get_debug_level_string(s.echo_notif_loglevel)},
        {"echo-notifs", bool_text(s.echo_notifs)},
        {"echo-replies", bool_text(s.echo_replies)},
        {"encoding", enum_name(ENCODING, s.encoding, "none")},
        {"error-option", enum_name(ERROR_OPTION, s.error_option, "none")},
        {"fixorder", bool_text(s.fixorder)},
        {"help-width", help_width.c_str()},
        {"confirm-data-retries", retries.c_str()},
        {"ignore-missing-vars", bool_text(vars.ignore_missing_vars)},
        {"indent", indent.c_str()},
        {"insecure-ok", bool_text(get_insecure_ok())},
        {"keepalive-interval", keepalive.c_str()},
        {"log-level", log_get_debug_level_string(log_get_debug_level())},
        {"match-names", enum_name(MATCH_NAMES, s.match_names, "")},
        {"match-names-exec-mode", enum_name(MATCH_NAMES, s.match_names_exec_mode, "")},
        {"message-indent", message_indent.c_str()},
        {"optional", bool_text(s.optional)},
        {"fill-optional", bool_text(server_cb->fill_optional)},
        {"prompt", vars.program_mode == 2 ? xtext(vars.prompt) : nullptr},
        {"prompt-type", enum_name(PROMPT_TYPE, s.prompt_type, "none")},
        {"save-session-vars", bool_text(vars.save_session_vars)},
        {"script-input", bool_text(s.script_input)},
        {"server", parm_text(parmset, "server")},
        {"ssl-fallback-ok", bool_text(s.ssl_fallback_ok)},
        {"show-builtin", bool_text(server_cb->show_builtin)},
        {"show-data", bool_text(server_cb->show_data)},
        {"show-datastore", bool_text(server_cb->show_datastore)},
        {"show-headers", bool_text(server_cb->show_headers)},
        {"show-table", bool_text(server_cb->show_table)},
        {"show-table-force", enum_name(SHOW_TABLE_FORCE, server_cb->show_table_force, "none")},
        {"show-table-max-colsize", colsize.c_str()},
        {"term-length", term_length.c_str()},
        {"test-option", enum_name(TEST_OPTION, s.test_option, "none")},
        {"test-suite-file", vars.test_suite_file},
        {"time-rpcs", bool_text(s.time_rpcs)},
        {"time-rpcs-stats", bool_text(s.time_rpcs_stats)},
        {"time-rpcs-stats-file", vars.time_rpcs_stats_file},
        {"use-data-templates", bool_text(vars.use_data_templates)},
        {"use-rawxml", bool_text(s.use_rawxml)},
        {"use-traceid", bool_text(s.use_traceid)},
        {"use-session-vars", bool_text(vars.use_session_vars)},
        {"use-xmlheader", bool_text(s.use_xmlheader)},
        {"user", user},
        {"uservars-file", vars.uservars_file},
        {"with-defaults", enum_name(WITH_DEFAULTS, s.with_defaults, "none")},
        {"with-term-msg", bool_text(s.with_term_msg)},
    };
    for (const config_var_t &v : list) {
        // The prompt variable exists in program mode 2 only. Skipping it here, rather than storing
        // an empty one, leaves it undefined in the other modes.
        if (vars.program_mode != 2 && std::strcmp(v.name, "prompt") == 0) {
            continue;
        }
        if (const status_t res = make_var(server_cb->runstack_context, v.name, v.text, VAR_TYP_CONFIG);
            res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

// Assigns a configuration variable: apply the setting first, then store the text, so a refused
// value changes neither the variable nor its visible text. The new value comes as newval or, when
// that is null, as newtext. The function takes newval over, and callers must not use it after the
// call, whatever the result.
status_t handle_config_assign(server_cb_t *server_cb, session_cb_t *session_cb, val_value_t *varval,
                              val_value_t *newval, const xmlChar *newtext) {
    if (!server_cb || !session_cb || !varval || !varval->name) {
        // Freed before the check reports the missing argument and returns, because ownership of
        // newval has already passed to this function.
        val_free_value(newval);
        QMX_RET_IF_MISSING(true, ERR_INT_NULL_PTR);
    }
    assign_t a{server_cb, session_cb, to_char(varval->name), newtext, {}, FALSE};
    // The default session speaks for the whole program, so its changes reach the global record.
    // Other sessions do so only while use-session-vars is off.
    a.update_global = session_cb->default_session || !vars.use_session_vars ? TRUE : FALSE;
    if (newval) {
        // The handlers read text, so a container or a value of a numeric type is turned away
        // before its string member would be read.
        if (!typ_is_string(newval->btyp)) {
            val_free_value(newval);
            return ERR_WRONG_DATA_TYPE;
        }
        if (!newval->v.str) {
            val_free_value(newval);
            return ERR_INVALID_VALUE;
        }
        a.text = newval->v.str;
    } else if (!newtext) {
        log_error("\nError: NULL value in config assignment\n");
        return ERR_INVALID_VALUE;
    }
    // Set from text after the source has been chosen, so the view and the pointer describe the
    // same string. With newval that string lives inside the value, which therefore must not be
    // freed before the handler has returned.
    a.sv = to_char(a.text);
    const auto &table = rows();
    const auto row = table.find(a.name);
    if (row == table.end()) {
        log_error("\nError: got unknown parameter name '%s'", to_char(varval->name));
        val_free_value(newval);
        return ERR_OPERATION_FAILED;
    }
    // The handler logs its own reason for most refusals, so no further message is added here. The
    // variable keeps its old text.
    if (const status_t res = row->second(a); res != NO_ERR) {
        val_free_value(newval);
        return res;
    }
    quarn_vars_hand_down();
    // The name is copied first: storing the text replaces the value that holds it.
    const std::string name(a.name);
    runstack_context_t *rcxt = server_cb->runstack_context;
    // With newval the value itself is handed to the variable, which saves a copy; with text alone
    // a new string value is made from it. The length is passed because the name look-up works on
    // counted names.
    const status_t res = newval ? var_set_value(rcxt, to_xml(name.c_str()),
                                                static_cast<uint32_t>(name.size()), VAR_TYP_CONFIG, newval)
                                : var_set_from_string(rcxt, to_xml(name.c_str()), newtext, VAR_TYP_CONFIG);
    if (res != NO_ERR) {
        log_error("\nError: set result for '%s' failed (%s)\n", name.c_str(), status_text(res));
        return res;
    }
    log_info("\nSystem variable set\n");
    return NO_ERR;
}

// Merges the parameters of a connect command into the remembered set, so a later connect can start
// from them. Parameters missing from parms keep their earlier values. Running out of memory stops
// the merge halfway, with the parameters handled so far already replaced.
status_t save_connect_valset(const val_value_t *parms) {
    QMX_RET_IF_MISSING(!parms, ERR_INT_NULL_PTR);
    val_value_t *valset = get_connect_valset();
    if (!valset) {
        // Start-up makes the set; without it there is nothing to merge into.
        return ERR_INT_NULL_PTR;
    }
    for (val_value_t *parm = val_get_first_child(parms); parm; parm = val_get_next_child(parm)) {
        // The loop walks the caller's list by its links, so the originals must stay where they are
        // and copies go into the set. Moving a child across would break the step to the next one.
        val_value_t *copy = val_clone(parm);
        if (!copy) {
            return ERR_INT_MALLOC_FAILED;
        }
        // The match is made against the source parameter, and the copy then takes the old value's
        // position. The old value leaves the set with the swap and is freed here.
        if (val_value_t *held = val_first_child_match(valset, parm)) {
            log_debug("\nReplacing connect_valset '%s' parameter", to_char(parm->name));
            val_swap_child(copy, held);
            val_free_value(held);
        } else {
            log_debug3("\nCreating new connect_valset '%s' parameter", to_char(parm->name));
            val_add_child(copy, valset);
        }
    }
    return NO_ERR;
}

// Connects variable references to the default context's run stack. Without a context, or before
// its run stack exists, nothing is registered; the context is returned either way, so a null
// result means that there is no default context.
server_cb_t *register_var_lookup_callback(void) {
    server_cb_t *server_cb = get_default_server_cb();
    if (server_cb && server_cb->runstack_context) {
        var_set_lookup_callback(var_lookup, server_cb->runstack_context);
    }
    return server_cb;
}

// Numbers without a row, such as 0 or 9, read as "plain". The result is a static text and must not
// be freed.
const char *quarn_display_mode_name(uint32_t mode) {
    return enum_name(DISPLAY_MODE, mode, "plain");
}

// ---- accessors: the global record's fields

quarn_vars_t *get_quarn_vars(void) {
    // Gives direct write access to the global record. A caller that changes autohistory, optional,
    // the program mode or the timeout this way must call quarn_vars_hand_down itself, since only
    // the functions here do it on their own.
    return &vars;
}
uint32_t get_program_mode(void) {
    return vars.program_mode;
}
// Like the other accessors that read session_defaults, it answers from the global record. A
// session with its own settings may hold a different value in its session_vars.
boolean get_allow_shell(void) {
    return vars.session_defaults.allow_shell;
}
// The fallback applies while the setting is unset; an empty text counts as set and is returned. A
// configured text belongs to the record and is freed by the next assignment, so callers should not
// keep the pointer.
const char *get_shell_command(void) {
    return vars.shell_command ? to_char(vars.shell_command) : "/bin/bash";
}
const char *get_python_command(void) {
    // Debian ships no plain "python".
    return vars.python_command ? to_char(vars.python_command) : "/usr/bin/python3";
}
// Points either at a static default or at the owned copy made by set_path. In the second case the
// next assignment of the file name frees it, so it should be used at once or copied. The same
// holds for the user variables and test suite files.
const char *get_aliases_file(void) {
    return vars.aliases_file;
}
const char *get_uservars_file(void) {
    return vars.uservars_file;
}
const char *get_test_suite_file(void) {
    return vars.test_suite_file;
}
const char *get_enable_password_file(void) {
    return vars.enable_password_file;
}
const char *get_devices_file(void) {
    return vars.devices_file;
}
const char *get_users_file(void) {
    return vars.users_file;
}
const char *get_sessions_file(void) {
    return vars.sessions_file;
}
const char *get_schema_servers_file(void) {
    return vars.schema_servers_file;
}
const char *get_event_handlers_file(void) {
    return vars.event_handlers_file;
}
// Null until a prompt has been assigned, and the text stays owned by the record.
const xmlChar *get_prompt(void) {
    return vars.prompt;
}
boolean get_ask_password(void) {
    return vars.session_defaults.ask_password;
}
uint32_t get_match_names_exec_mode(void) {
    return vars.session_defaults.match_names_exec_mode;
}
boolean get_autocomp(void) {
    return vars.session_defaults.autocomp;
}
boolean get_autoload_cache(void) {
    return vars.autoload_cache;
}
boolean get_autoload_save_cache(void) {
    return vars.autoload_save_cache;
}
boolean get_auto_keepalive(void) {
    return vars.auto_keepalive;
}
boolean get_auto_discard_changes(void) {
    return vars.auto_discard_changes;
}
boolean get_auto_reconnect(void) {
    return vars.auto_reconnect;
}
uint32_t get_auto_reconnect_interval(void) {
    return vars.session_defaults.auto_reconnect_interval;
}
uint32_t get_auto_reconnect_max(void) {
    return vars.session_defaults.auto_reconnect_max;
}
boolean get_config_autosave(void) {
    return vars.config_autosave;
}
uint32_t get_bad_data(void) {
    return vars.session_defaults.bad_data;
}
boolean get_time_rpcs(void) {
    return vars.session_defaults.time_rpcs;
}
boolean get_time_rpcs_stats(void) {
    return vars.session_defaults.time_rpcs_stats;
}
boolean get_echo_replies(void) {
    return vars.session_defaults.echo_replies;
}
// Null when no default module is set. The record owns the text, and a later assignment to the
// global default frees it.
const xmlChar *get_default_module(void) {
    return vars.session_defaults.default_module;
}
int8_t get_indent(void) {
    return vars.session_defaults.indent;
}
boolean get_use_data_templates(void) {
    return vars.use_data_templates;
}
boolean get_use_session_vars(void) {
    return vars.use_session_vars;
}
boolean get_autonvsave(void) {
    return vars.autonvsave;
}
boolean get_check_output_error(void) {
    return vars.session_defaults.check_output_error;
}
boolean get_binary_input_mode(void) {
    return vars.binary_input_mode;
}
boolean get_autoload(void) {
    return vars.session_defaults.autoload;
}

// Read atomically, paired with the atomic store in the setter, so a thread that checks this while
// another changes it sees either the old or the new value.
boolean get_insecure_ok(void) {
    return std::atomic_ref<boolean>(vars.insecure_ok).load();
}

// Any non-zero input is stored as TRUE. The warning is logged each time it is switched on, even if
// it was on already, and switching it off stays silent.
void set_insecure_ok(boolean on) {
    std::atomic_ref<boolean>(vars.insecure_ok).store(on ? TRUE : FALSE);
    if (on) {
        log_warn(
            "\nWarning: insecure-ok is on: TLS server certificates that fail verification are accepted\n");
    }
}
