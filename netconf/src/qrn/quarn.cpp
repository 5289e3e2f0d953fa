/*
 * Starts, holds and stops the command-line engine. quarn_init clears the one static state record
 * and runs init_steps, which returns at the first failing step and leaves what it built in that
 * record. quarn_shutdown takes the pieces down by the record's flags and pointers, so it also fits
 * a start-up that ended early. Aliases, user variables and test suites are read late in start-up
 * and written back early in shut-down, while the default context still exists. The getters at the
 * end hand out what the record holds, which is good only until shut-down.
 */
#include "quarn.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "api-yangapi.h"
#include "device_cfg_cmd.h"
#include "device_cfg_file.h"
#include "help.h"
#include "help_text.h"
#include "log.h"
#include "mgr.h"
#include "mgr_io.h"
#include "mgr_not.h"
#include "mgr_ses.h"
#include "mgr_startup.h"
#include "obj_search.h"
#include "profile_file.h"
#include "profile_list.h"
#include "qmx_file.h"
#include "qmx_init.h"
#include "qmx_lookup.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "qmxmod.h"
#include "qmxmod_dirs.h"
#include "qmxmod_index.h"
#include "qmxmod_load.h"
#include "qmxmod_result.h"
#include "qmxmod_scan.h"
#include "qmxmod_temp.h"
#include "qrn_io.h"
#include "qrn_module.h"
#include "qrn_run.h"
#include "quarn_alias.h"
#include "quarn_autoconfig.h"
#include "quarn_autoload.h"
#include "quarn_autolock.h"
#include "quarn_autotest.h"
#include "quarn_cache.h"
#include "quarn_callhome.h"
#include "quarn_callhome_cmd.h"
#include "quarn_caps.h"
#include "quarn_cli_parms.h"
#include "quarn_cmd.h"
#include "quarn_config.h"
#include "quarn_connect.h"
#include "quarn_custom.h"
#include "quarn_disabled.h"
#include "quarn_disabled_ses.h"
#include "quarn_edit.h"
#include "quarn_engine_cmds.h"
#include "quarn_eval.h"
#include "quarn_event_handler.h"
#include "quarn_event_handler_run.h"
#include "quarn_files.h"
#include "quarn_getwalk.h"
#include "quarn_group_cmd.h"
#include "quarn_http.h"
#include "quarn_list.h"
#include "quarn_local.h"
#include "quarn_modset.h"
#include "quarn_notif.h"
#include "quarn_passwd.h"
#include "quarn_pipe.h"
#include "quarn_record_test.h"
#include "quarn_register_rsp.h"
#include "quarn_reply.h"
#include "quarn_save.h"
#include "quarn_schema_server.h"
#include "quarn_script.h"
#include "quarn_ses_util.h"
#include "quarn_sessions.h"
#include "quarn_show.h"
#include "quarn_show_extern.h"
#include "quarn_sm.h"
#include "quarn_state.h"
#include "quarn_subscribe.h"
#include "quarn_term.h"
#include "quarn_timer.h"
#include "quarn_unit_test_cmd.h"
#include "quarn_unit_test_file.h"
#include "quarn_unit_test_run.h"
#include "quarn_uservars.h"
#include "quarn_uservars_cmd.h"
#include "quarn_vars.h"
#include "server_cb.h"
#include "server_cb_free.h"
#include "session_cb.h"
#include "sm.h"
#include "user_cfg_cmd.h"
#include "user_cfg_file.h"
#include "xml_util.h"

namespace {

// Reads the string member without looking at the value's type, so it is for string values only. A
// null string gives "", which lets callers build a std::string from the result.
const char *val_text(const val_value_t *val) {
    return val->v.str ? to_char(val->v.str) : "";
}

constexpr const char *BENCH_HOME = "~/.config/TeskWorks/vure-zuzed";
constexpr const char *CLI_HOME = "~/.dararez";

// The engine's modules: a failure stops start-up; then the optional ones, whose absence is
// logged once.
constexpr const char *REQUIRED_MODULES[] = {"riro-vazaduv", "ravav-evu", "ietf-netconf-monitoring",
                                            "vodevozez-ared", "notifications"};
// The two config-change events' modules are loaded with the engine, which follows both events
// on every session, whether or not a session's server names their module.
constexpr const char *OPTIONAL_MODULES[] = {"nc-notifications", "ietf-netconf-notifications", "vivi-rozudi",
                                            "teskworks-attrs"};

// Entry i is looked up into config_objs[i], and get_config_command_obj reads that slot by its
// quarn_config_cmd_t value. The order here must therefore follow that enum, and the name table
// below must keep the same order.
constexpr const char *CONFIG_COMMANDS[QUARN_CFG_COUNT] = {"do", "config-commit", "gotop", "enable-password",
                                                          "no", "apply",         "exit",  "return"};
// The name each lookup failure reports.
constexpr const char *CONFIG_COMMAND_NAMES[QUARN_CFG_COUNT] = {
    "do", "config-commit", "config-gotop", "enable-password", "no", "apply", "exit", "return"};

// Everything start-up makes and shut-down has to undo. The three _started and _installed flags are
// set only for steps that ran here, so a library or manager that the host brought up is left
// alone. cli_valset, tempdir, first_session and the contents of the three queues are freed by
// quarn_shutdown; the module pointers are only borrowed from the library.
struct quarn_state_t {
    boolean library_mode;
    boolean bench;
    boolean startup_finished;
    boolean test_suites_loaded;  // the test-suite file was read at start-up
    boolean library_started;     // qmx_init ran here: qmx_cleanup runs at shut-down
    boolean manager_started;     // likewise manager_startup
    boolean callbacks_installed;
    qmx_module_t *riro_mod;
    qmx_module_t *test_mod;
    val_value_t *cli_valset;
    dlq_hdr_t modlibQ;
    dlq_hdr_t cache_modQ;
    dlq_hdr_t cache_modlibQ;
    obj_template_t *config_objs[QUARN_CFG_COUNT];
    qmxmod_temp_progcb_t *tempdir;
    tesk::Token default_token;
    session_cb_t *first_session;
};

quarn_state_t &state() {
    // Never destroyed: the Token inside must outlive every static that may still run a shut-down.
    static auto *s = new quarn_state_t{};
    return *s;
}

// Frees nothing: it overwrites the record, so whatever it owned must have been released before.
// The assignment also zeroes the queue headers, which is why all three are created again before
// anyone may use them.
void reset_state(void) {
    quarn_state_t &s = state();
    s = quarn_state_t{};
    dlq_createSQue(&s.modlibQ);
    dlq_createSQue(&s.cache_modQ);
    dlq_createSQue(&s.cache_modlibQ);
}

// Every missing folder of the path made private; the folders there already stay as they are.
status_t make_private_dirs(const std::string &path) {
    // The search begins at 1 to pass over the leading slash. For "/home/u/.config/x" the loop
    // makes "/home", "/home/u" and "/home/u/.config", and the call after it makes the full path.
    // Parents come first because a folder can't be made inside a missing one.
    for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
        if (status_t res = qmxmod_make_dir(path.substr(0, pos).c_str(), nullptr); res != NO_ERR) {
            return res;
        }
    }
    return qmxmod_make_dir(path.c_str(), nullptr);
}

// The arguments go through quarn_cli_shown_arg, which gets the whole array and the index and
// decides what text is shown. Printing argv[i] directly would bypass that.
void log_command_line(int argc, char *argv[]) {
    if (log_get_debug_level() < LOG_DEBUG_DEBUG2 || argc <= 1) {
        return;
    }
    log_debug2("\nCommand line parameters:");
    for (int i = 0; i < argc; ++i) {
        log_debug2("\n   arg%d: %s", i, quarn_cli_shown_arg(argc, argv, i).c_str());
    }
}

// Sets up the work folder, then the temporary, cache and record-test folders that belong to it.
// The work folder must come first. Each failure is logged with the path concerned and ends the
// start-up through the returned status.
status_t setup_folders(boolean bench) {
    const char *home = bench ? BENCH_HOME : CLI_HOME;
    status_t res = NO_ERR;
    if (bench) {
        // The bench folder may not exist yet, so its path is resolved and created before it is
        // forced as the work folder. When the path can't be resolved, the status in res skips the
        // setup and is reported below.
        xmlChar *full = qmx_get_source(to_xml(home), &res);
        if (full) {
            res = make_private_dirs(to_char(full));
            qmx_mem_free(full);
        }
        if (res == NO_ERR) {
            res = qmxmod_setup_teskdir_force(to_xml(home));
        }
    } else {
        res = qmxmod_setup_teskdir();
    }
    if (res != NO_ERR) {
        log_error("\nError: could not setup tesk dir '%s'\n", home);
        return res;
    }
    if (res = qmxmod_setup_tempdir(); res != NO_ERR) {
        log_error("\nError: could not setup temp dir '%s/tmp'\n", home);
        return res;
    }
    // The path keeps its leading "~"; for the command-line home it is "~/.dararez/.quarn_cache".
    const std::string cache = std::string(home) + "/.quarn_cache";
    if (res = qmxmod_setup_quarn_cache_dir(to_xml(cache.c_str())); res != NO_ERR) {
        log_error("\nError: could not setup cache '%s' (%s)\n", cache.c_str(), status_text(res));
        return res;
    }
    const std::string yanglib = std::string(home) + "/.yanglib_cache";
    if (res = qmxmod_setup_yanglib_cache_dir(to_xml(yanglib.c_str())); res != NO_ERR) {
        log_error("\nError: could not setup yanglib cache '%s' (%s)\n", yanglib.c_str(), status_text(res));
        return res;
    }
    // Unlike the steps above there is no early return here, but the failure still reaches the
    // caller through the last line.
    if (res = qmxmod_setup_recordtest_dir(); res != NO_ERR) {
        log_error("\nError: could not setup recordtest dir '%s/recordtest'\n", home);
    }
    return res;
}

status_t load_modules(void) {
    log_debug2("\nravav-evu: Loading DaraRez CLI Parameters");
    quarn_state_t &s = state();
    for (const char *name : REQUIRED_MODULES) {
        qmx_module_t *mod = nullptr;
        if (status_t res = qmxmod_load_module(to_xml(name), nullptr, nullptr, &mod); res != NO_ERR) {
            return res;
        }
        // Comparing pointers is enough here, because the loop variable holds the very pointer
        // stored in the array. The first entry of REQUIRED_MODULES must therefore stay the module
        // that get_riro_mod is to return.
        if (name == REQUIRED_MODULES[0]) {
            s.riro_mod = mod;
        } else if (std::string(name) == "vodevozez-ared") {
            s.test_mod = mod;
        }
    }
    for (const char *name : OPTIONAL_MODULES) {
        qmx_module_t *mod = nullptr;
        // The status is only logged and the loop goes on, so one absent module doesn't keep the
        // next ones from loading.
        if (qmxmod_load_module(to_xml(name), nullptr, nullptr, &mod) != NO_ERR) {
            log_error("\nError: continuing init without finding %s module\n", name);
        }
    }
    return NO_ERR;
}

// The connect command's input, as the parameter set that start-up fills.
status_t make_connect_valset(void) {
    qmx_module_t *mod = get_quarn_mod();
    obj_template_t *connect =
        mod ? obj_find_template_top(mod, to_xml("ravav-evu"), to_xml("connect")) : nullptr;
    obj_template_t *input = connect ? obj_find_child(connect, nullptr, to_xml("input")) : nullptr;
    if (!input) {
        return ERR_DEFINITION_NOT_FOUND;
    }
    // The value takes its shape from the input node of the connect command and is handed to
    // set_connect_valset, from where start-up reads it back with get_connect_valset. The module
    // must already be loaded, otherwise the lookup above finds no input and start-up ends.
    val_value_t *val = val_new_value();
    if (!val) {
        return ERR_INT_MALLOC_FAILED;
    }
    val_init_from_template(val, input);
    set_connect_valset(val);
    return NO_ERR;
}

// Makes the context named "default" and its first session record, idle and current. The program's
// temporary folder has to exist already, as its pointer is copied into the context here.
status_t make_default_context(boolean bench) {
    quarn_state_t &s = state();
    const tesk::Token token = new_server_cb(to_xml("default"), bench);
    if (token.isNull()) {
        return ERR_INT_MALLOC_FAILED;
    }
    // Recorded before the steps that can still fail, so that quarn_shutdown finds the context and
    // removes it even when no session record was made.
    s.default_token = token;
    set_default_server_token(token);
    server_cb_t *server_cb = find_server_cb(token, FALSE);
    if (!server_cb) {
        return ERR_NOT_FOUND;
    }
    server_cb->program_tempdir = s.tempdir;
    // The host's default context keeps its sessions' profiles with their records and throws
    // hello-wait failures, with or without the bench flag.
    server_cb->zazov_mode = TRUE;
    server_cb->program_mode = get_program_mode();
    s.first_session = new_session_cb(server_cb, nullptr);
    if (!s.first_session) {
        return ERR_INT_MALLOC_FAILED;
    }
    s.first_session->state = MGR_IO_ST_IDLE;
    s.first_session->default_session = TRUE;
    // Listed so that "default" finds it like any named session; the engine, not the context,
    // frees it (context_owned stays off).
    dlq_enque(&s.first_session->qhdr, &server_cb->session_cbQ);
    set_current_session(server_cb, s.first_session);
    return NO_ERR;
}

// The version line, and for help the start-up parameters in the help mode asked for.
void print_version_or_help(const quarn_vars_t *vars) {
    char version[196] = {};
    // A failed version query leaves an empty text, so the line is still printed, with nothing
    // after the word "version".
    if (qmx_get_version(to_xml(version), sizeof(version)) != NO_ERR) {
        version[0] = '\0';
    }
    std::printf("\n%s version %s\n\n", "ravav-evu", version);
    std::fflush(stdout);
    if (vars->help_requested) {
        help_program_module(to_xml("ravav-evu"), to_xml("ravav-evu"),
                            static_cast<help_mode_t>(vars->help_mode));
    }
}

status_t make_program_tempdir(void) {
    status_t res = NO_ERR;
    // Kept in the state record, which owns it; the default context gets the same pointer later
    // without owning it.
    state().tempdir = qmxmod_new_program_tempdir(&res);
    if (res != NO_ERR) {
        log_error("\nError: no temporary folder for the engine (%s)", status_text(res));
    }
    return res;
}

// Requested deviations and modules; the first failure ends both loops, not start-up.
void load_requested_modules(val_value_t *valset) {
    // A missing parameter set or one without a module parameter gives null, and the loop body
    // never runs. Repeated module parameters are loaded in the order in which they stand in the
    // set.
    for (val_value_t *parm = valset ? val_find_child(valset, nullptr, to_xml("module")) : nullptr; parm;
         parm = val_next_child_same(parm)) {
        std::string name(val_text(parm));
        std::string revision;
        // Splits at the first "@": "foo@2020-01-01" loads module foo in revision 2020-01-01. "foo"
        // and "foo@" both leave the revision empty, and null is then passed for it.
        if (const size_t at = name.find('@'); at != std::string::npos) {
            revision = name.substr(at + 1);
            name.resize(at);
        }
        log_info("\nravav-evu: Loading requested module %s", val_text(parm));
        qmx_module_t *mod = nullptr;
        const status_t res = qmxmod_load_module(
            to_xml(name.c_str()), revision.empty() ? nullptr : to_xml(revision.c_str()), nullptr, &mod);
        if (res != NO_ERR) {
            log_info("\n load module failed (%s)", status_text(res));
            return;
        }
        log_info("\n load OK");
    }
}

// Caches the objects of the configure-mode commands so that later code can fetch them by index.
// One missing object fails the start-up; the slot is written before the test, so it then holds
// null.
status_t find_config_objects(void) {
    qmx_module_t *mod = get_quarn_mod();
    for (uint32_t i = 0; i < QUARN_CFG_COUNT; ++i) {
        obj_template_t *obj =
            mod ? obj_find_template_top(mod, to_xml("ravav-evu"), to_xml(CONFIG_COMMANDS[i])) : nullptr;
        state().config_objs[i] = obj;
        if (!obj) {
            log_error("\nError: '%s' object not found in ravav-evu YANG module", CONFIG_COMMAND_NAMES[i]);
            return ERR_DEFINITION_NOT_FOUND;
        }
    }
    return NO_ERR;
}

void print_banner(void) {
    // Nothing is printed when the I/O thread is enabled.
    if (tesk::YangAPI::ioThreadEnabled()) {
        return;
    }
    char version[196] = {};
    if (qmx_get_version(to_xml(version), sizeof(version)) != NO_ERR) {
        version[0] = '\0';
    }
    log_info("\n  %s version %s", "ravav-evu", version);
    log_info("\n\n  TeskZazov command-line client engine\n");
}

// The saved-file tracking reads the settings folder and the configured file of each kind
// from the configuration record.
boolean files_bench(void) {
    return get_quarn_vars()->bench;
}
// Returns the vars record's own string, which may be null when no file is configured, and null
// also for a kind that has no case here. The caller must not free it.
const char *files_configured(uint32_t kind) {
    const quarn_vars_t *vars = get_quarn_vars();
    switch (kind) {
        case QUARN_FILE_ALIASES:
            return vars->aliases_file;
        case QUARN_FILE_USERVARS:
            return vars->uservars_file;
        case QUARN_FILE_SESSIONS:
            return vars->sessions_file;
        case QUARN_FILE_TESTS:
            return vars->test_suite_file;
        case QUARN_FILE_DEVICES:
            return vars->devices_file;
        case QUARN_FILE_USERS:
            return vars->users_file;
        case QUARN_FILE_SCHEMA_SERVERS:
            return vars->schema_servers_file;
        case QUARN_FILE_EVENT_HANDLERS:
            return vars->event_handlers_file;
        default:
            return nullptr;
    }
}
// Has static storage because its address is handed to set_quarn_files_config and is used until
// quarn_shutdown sets null there.
constexpr quarn_files_config_t FILES_CONFIG = {files_bench, files_configured};

// Best-match revision selection for the library-mode client, with its index.
status_t setup_bestmatch(uint32_t mode, boolean library_mode) {
    // Switches the selection on but never off. The index is also built when the setting was
    // already on, for example in mode 1 without library mode, and skipped when it is off.
    if (mode == 1 && library_mode) {
        qmx_set_bestmatch(TRUE);
    }
    return qmx_get_bestmatch() ? qmx_setup_bestmatch() : NO_ERR;
}

// The modules on the search path and in the engine's module cache, found once for the
// commands that list or complete them; quiet unless the log asks for the scan's detail.
status_t scan_module_queues(void) {
    quarn_state_t &s = state();
    // The level is saved so that it can be put back after the scan. The restore stands before the
    // return and runs after a failed scan too; otherwise the engine would stay silent from here
    // on.
    const log_debug_t level = log_get_log_level();
    const boolean quiet = level < LOG_DEBUG_DEBUG3 ? TRUE : FALSE;
    if (quiet) {
        log_set_log_level(LOG_DEBUG_NONE);
    }
    status_t res = qmxmod_find_all_modules(&s.modlibQ);
    // Fills two of the three queues of the state record; cache_modlibQ is left empty here. The
    // second scan is skipped when the first failed.
    if (res == NO_ERR) {
        res = qmxmod_find_all_modules_qrn_cache(&s.cache_modQ);
    }
    if (quiet) {
        log_set_log_level(level);
    }
    return res;
}

// The saved users, devices and sessions files, each when its switch is on; the context then
// writes them back at its end. A file that cannot be read is reported and start-up goes on without it. The
// other saved files come with their commands.
void read_saved_profiles(server_cb_t *server_cb, const quarn_vars_t *vars) {
    // Users and devices are loaded before the sessions that refer to them. Each loader is told
    // with its last argument whether a file was configured. INFO_OPERATION_CANCELED is not treated
    // as an error, so it leaves no log line.
    server_cb->autousers = vars->autousers;
    server_cb->autodevices = vars->autodevices;
    if (server_cb->autousers) {
        const status_t res =
            load_users(server_cb, server_cb->users_file, server_cb->users_file ? TRUE : FALSE);
        if (res != NO_ERR && res != INFO_OPERATION_CANCELED) {
            log_error("\nError: load configured users file failed (%s) \n", status_text(res));
        }
    }
    if (server_cb->autodevices) {
        const status_t res =
            load_devices(server_cb, server_cb->devices_file, server_cb->devices_file ? TRUE : FALSE);
        if (res != NO_ERR && res != INFO_OPERATION_CANCELED) {
            log_error("\nError: load configured devices file failed (%s) \n", status_text(res));
        }
    }
    server_cb->autoschemaservers = vars->autoschemaservers;
    if (server_cb->autoschemaservers) {
        const status_t res = load_schema_servers(server_cb, server_cb->schema_servers_file,
                                                 server_cb->schema_servers_file ? TRUE : FALSE);
        if (res != NO_ERR && res != INFO_OPERATION_CANCELED) {
            log_error("\nError: load configured schema-server file failed (%s) \n", status_text(res));
        }
    }
    // Sessions attach copies of event handlers and name saved devices and users: they come last.
    read_event_handlers_file(server_cb);
    server_cb->autosessions = vars->autosessions;
    if (server_cb->autosessions) {
        const status_t res =
            load_sessions(server_cb, server_cb->sessions_file, server_cb->sessions_file ? TRUE : FALSE);
        if (res != NO_ERR && res != INFO_OPERATION_CANCELED) {
            log_error("\nError: load configured sessions file failed (%s) \n", status_text(res));
        }
    }
}

// The aliases and the global user variables, each when its switch is on. An aliases file that
// cannot be read stops start-up; the user variables' only logs. Only a file other than the
// folder's default must exist.
status_t read_aliases_and_uservars(server_cb_t *server_cb, const quarn_vars_t *vars) {
    if (vars->autoaliases && !server_cb->no_aliases) {
        const char *file = vars->aliases_file;
        const char *def = def_quarn_file_builtin(QUARN_FILE_ALIASES, vars->bench);
        // With no file configured, or with one equal to the built-in default, this is FALSE and
        // the file may be absent. A different name makes it TRUE, and the loader is then told that
        // the file must exist.
        const boolean other = file && def && std::string(file) != def ? TRUE : FALSE;
        if (status_t res = load_aliases(server_cb, state().first_session, to_xml(file), other);
            res != NO_ERR) {
            return res;
        }
    }
    if (vars->autouservars) {
        const char *file = vars->uservars_file;
        const char *def = def_quarn_file_builtin(QUARN_FILE_USERVARS, vars->bench);
        const boolean other = file && def && std::string(file) != def ? TRUE : FALSE;
        if (status_t res = load_uservars(server_cb, to_xml(file), other); res != NO_ERR) {
            log_error("\nError: load uservars file failed (%s)\n", status_text(res));
        }
    }
    return NO_ERR;
}

// The user variables and the aliases, each when its switch is on and it changed, unless another
// program rewrote the file since the engine last read or wrote it.
void save_aliases_and_uservars(server_cb_t *server_cb, const quarn_vars_t *vars) {
    if (vars->autouservars && is_def_quarn_file_changed(QUARN_FILE_USERVARS)) {
        // Begins as an error so that a missing context is reported below. When another program
        // changed the file, the message has already been logged, and NO_ERR keeps the general one
        // from following it.
        status_t res = ERR_MISSING_PARAMETER;
        if (server_cb && check_def_file_mtime_changed(QUARN_FILE_USERVARS)) {
            log_error("\nError: Uservars cannot be saved in %s. Another client has modified this file.\n",
                      vars->uservars_file ? vars->uservars_file : "");
            res = NO_ERR;
        } else if (server_cb) {
            res = save_uservars(server_cb, nullptr);
        }
        if (res != NO_ERR && res != INFO_OPERATION_CANCELED) {
            log_error("\nError: ravav-evu user variables could not be saved (%s)\n", status_text(res));
        }
    }
    if (vars->autoaliases && server_cb && !server_cb->no_aliases &&
        is_def_quarn_file_changed(QUARN_FILE_ALIASES)) {
        // The time check comes before the write: saving first would overwrite what the other
        // program had put into the file. In that case the engine's own changes are given up and
        // only the message is left.
        if (check_def_file_mtime_changed(QUARN_FILE_ALIASES)) {
            log_error("\nError: Aliases cannot be saved in %s. Another client has modified this file.\n",
                      vars->aliases_file ? vars->aliases_file : "");
        } else if (const status_t res = save_aliases(nullptr);
                   res != NO_ERR && res != INFO_OPERATION_CANCELED) {
            log_error("\nError: ravav-evu command aliases could not be saved (%s)\n", status_text(res));
        }
    }
}

// The test suites read at start-up, unless another program rewrote their file since.
void save_test_suites_at_exit(server_cb_t *server_cb, const quarn_vars_t *vars) {
    // Nothing is written when the suites are unchanged or their switch is off. The caller also
    // requires that the file was read at start-up, since writing after a failed read would replace
    // its suites with what little is in memory.
    if (!vars->autotest || !is_def_quarn_file_changed(QUARN_FILE_TESTS)) {
        return;
    }
    if (check_def_file_mtime_changed(QUARN_FILE_TESTS)) {
        log_error("\nError: The test suites cannot be saved in %s. Another client has modified this file.\n",
                  vars->test_suite_file ? vars->test_suite_file : "");
    } else if (const status_t res = quarn_ut_save(server_cb, to_xml(vars->test_suite_file)); res != NO_ERR) {
        log_error("\nError: ravav-evu test suites could not be saved (%s)\n", status_text(res));
    }
}

// The handlers that have landed, in place of the registry's refusal; a disabled command was
// never registered.
void install_command_handlers(server_cb_t *server_cb) {
    static constexpr struct {
        const char *name;
        quarn_command_fn_t handler;
    } handlers[] = {
        {"mgrload", do_mgrload_command},
        {"start-rpc-timing", do_start_rpc_timing},
        {"stop-rpc-timing", do_stop_rpc_timing},
        {"start-timer", do_start_timer},
        {"stop-timer", do_stop_timer},
        {"event-handler-cfg", do_event_handler_cfg},
        {"event-handlers-cfg", do_event_handlers_cfg},
        {"device-cfg", do_device_cfg},
        {"devices-cfg", do_devices_cfg},
        {"user-cfg", do_user_cfg},
        {"users-cfg", do_users_cfg},
        {"alias", do_alias},
        {"aliases", do_aliases},
        {"unset", do_unset},
        {"uservars", do_uservars},
        {"merge", do_merge},
        {"replace", do_replace},
        {"create", do_create},
        {"delete", do_delete},
        {"remove", do_remove},
        {"delete-all", do_delete_all},
        {"remove-all", do_remove_all},
        {"insert", do_insert},
        {"action", do_action},
        {"session-cfg", do_session_cfg},
        {"sessions-cfg", do_sessions_cfg},
        {"session", do_session},
        {"start-session", do_start_session},
        {"stop-session", do_stop_session},
        {"cache", do_cache},
        {"yanglib-cache", do_yanglib_cache},
        {"refresh-library", refresh_library},
        {"connect", do_connect_command},
        {"if", do_if},
        {"elif", do_elif},
        {"else", do_else},
        {"end", do_end},
        {"while", do_while},
        {"run", do_run},
        {"test-suite", do_test_suite},
        {"record-test", do_record_test},
        {"run-shell", do_run_shell},
        {"eval", do_eval},
        {"help", do_help},
        {"terminal", do_terminal},
        {"sleep", do_sleep},
        {"quit", do_quit},
        {"pwd", do_pwd},
        {"cd", do_cd},
        {"log-debug", do_log_debug},
        {"log-info", do_log_info},
        {"log-warn", do_log_warn},
        {"log-error", do_log_error},
        {"history", do_history},
        {"recall", do_recall},
        {"fill", do_fill},
        {"clear", do_clear},
        {"eventlog", do_eventlog},
        {"enable-password", do_enable_password},
        {"callhome-server", do_callhome_server},
        {"callhome-user", do_callhome_user},
        {"group", do_group},
        {"schema-server-cfg", do_schema_server_cfg},
        {"schema-servers-cfg", do_schema_servers_cfg},
        {"show", do_show},
        {"list", do_list},
        {"save", do_save},
        {"nvsave", do_nvsave},
        {"auto-test", start_auto_test},
        {"get-locks", do_get_locks},
        {"release-locks", do_release_locks},
        {"get-walk", getwalk_start},
        {"update-config", do_update_config},
    };
    // Works on commands that are already registered, so register_builtin_commands must have run. A
    // name that isn't found is passed over silently, which is the normal case for a disabled
    // command.
    for (const auto &row : handlers) {
        if (quarn_command_t *command = find_quarn_command(server_cb, to_xml(row.name))) {
            command->command_fn = row.handler;
        }
    }
}

// Runs the start-up steps in an order where each relies on earlier ones: library, folders,
// modules, manager, default context, parameters, commands, saved files, connect. It undoes nothing
// on failure; quarn_shutdown does that from the state record. mode is the settled program mode
// from 1 to 3, while program_mode is the caller's raw number and is passed on only to
// add_custom_command.
status_t init_steps(int argc, char *argv[], int program_mode, boolean *quit, int log_level,
                    boolean *return_status, uint32_t mode, boolean bench) {
    quarn_state_t &s = state();
    quarn_vars_init(mode, s.library_mode, bench);
    qrn_show_extern_reset();
    reset_def_quarn_files();
    set_quarn_files_config(&FILES_CONFIG);
    std::setlocale(LC_CTYPE, "");

    // A host that brought the library up itself keeps it: start-up neither starts nor stops it.
    s.library_started = qmx_settings_get_initialized() || qmxmod_is_initialized() ? FALSE : TRUE;
    // A log_level of 0 or less means that the host asked for none.
    const log_debug_t level = log_level > 0 ? static_cast<log_debug_t>(log_level) : LOG_DEBUG_NONE;
    status_t res = NO_ERR;
    if (s.library_started) {
        res = qmx_init(FALSE, TRUE, level, FALSE, TRUE, FALSE, nullptr, argc, argv);
    }
    if (res != NO_ERR) {
        // Cleared so that quarn_shutdown doesn't call qmx_cleanup for a library that never came
        // up.
        s.library_started = FALSE;
        return res;
    }
    // Comes after qmx_init, which is given the log level, because the function tests that level
    // before it prints.
    log_command_line(argc, argv);
    // The global log level is the library's until the parameters say otherwise: making the first
    // record current must not turn the level the host asked for back to the default.
    get_quarn_vars()->session_defaults.log_level = log_get_debug_level();
    if (res = quarn_notif_init(); res != NO_ERR) {
        return res;
    }
    if (res = register_config_change_handlers(); res != NO_ERR) {
        log_error("\nError: autoconfig module init failed\n");
        return res;
    }

    if (res = setup_folders(bench); res != NO_ERR) {
        return res;
    }
    if (res = load_modules(); res != NO_ERR) {
        return res;
    }
    // Follows load_modules because the manager's start-up looks up its protocol objects in loaded
    // modules. A manager that already runs is used as it is and manager_started stays FALSE, so
    // shut-down leaves it running.
    if (!manager_is_initialized()) {
        if (res = manager_startup(); res != NO_ERR) {
            return res;
        }
        s.manager_started = TRUE;
    }
    if (res = quarn_pipe_init_objects(); res != NO_ERR) {
        return res;
    }
    if (res = make_connect_valset(); res != NO_ERR) {
        return res;
    }
    // Must come before make_default_context, which copies the folder's pointer into the context.
    if (res = make_program_tempdir(); res != NO_ERR) {
        return res;
    }
    qrn_io_install_callbacks();
    // Tells quarn_shutdown to take out these callbacks and the command-loop step; a start-up that
    // failed earlier has none to remove.
    s.callbacks_installed = TRUE;
    // The controller takes its lines from elsewhere; the facade takes the step out again.
    if (mode != 3) {
        mgr_io_set_app_cbfn(quarn_command_loop_step);
    }
    if (res = make_default_context(bench); res != NO_ERR) {
        return res;
    }
    if (res = qrn_load_show_library(); res != NO_ERR) {
        return res;
    }
    // The || stops at the first failure, so the second call runs only when the first succeeded,
    // and res holds the status of the one that failed.
    if (res = qrn_show_extern_init(); res != NO_ERR || (res = qrn_rsp_register_init()) != NO_ERR) {
        return res;
    }
    register_var_lookup_callback();

    server_cb_t *server_cb = find_server_cb(s.default_token, FALSE);
    // The parsed set goes straight into the state record, so quarn_shutdown frees it on every
    // later way out. The parameters reach the vars record here, and the steps below read them from
    // there.
    if (res = quarn_vars_process_cli_input(server_cb, argc, argv, &s.cli_valset); res != NO_ERR) {
        return res;
    }
    quarn_cli_log_parms(s.cli_valset, LOG_DEBUG_DEBUG);
    if (return_status) {
        *return_status = qmx_get_return_status();
    }
    if (res = setup_bestmatch(mode, s.library_mode); res != NO_ERR) {
        return res;
    }
    quarn_session_vars_t &session_defaults = get_quarn_vars()->session_defaults;
    // At this debug level an indent of 0 or less becomes 1, while an indent of 2 stays as it is.
    // It has to happen before the first session copies the defaults below.
    if (log_get_debug_level() >= LOG_DEBUG_DEBUG4 && session_defaults.message_indent <= 0) {
        log_debug4("\nForcing message-indent from %d to 1", session_defaults.message_indent);
        session_defaults.message_indent = 1;
    }
    // A request for the version or help ends the start-up here with NO_ERR and *quit set.
    // quarn_init then leaves startup_finished FALSE, so shut-down doesn't write aliases, user
    // variables or test suites that were never read.
    if (get_quarn_vars()->version_requested || get_quarn_vars()->help_requested) {
        print_version_or_help(get_quarn_vars());
        *quit = TRUE;
        return NO_ERR;
    }
    // The parameters may have changed what the context copied when it was made.
    const quarn_vars_t *vars = get_quarn_vars();
    server_cb->autohistory = vars->autohistory;
    server_cb->optional = vars->session_defaults.optional;
    server_cb->program_mode = vars->program_mode;
    // The record was made before the command line was read, so it takes the session defaults again
    // now.
    if (res = quarn_vars_set_session(&s.first_session->session_vars, &vars->session_defaults);
        res != NO_ERR) {
        return res;
    }
    if (res = quarn_http_init(); res != NO_ERR) {
        return res;
    }
    mgr_signal_set_int_cbfn(quarn_interrupt_handler);
    load_requested_modules(s.cli_valset);

    quarn_disabled_session_init();
    // The disabled names must be known before register_builtin_commands runs, since a disabled
    // command is left out of the registry instead of being removed from it later.
    if (res = init_cli_disabled_commands(server_cb, s.cli_valset);
        res != NO_ERR || (res = disable_aliases_commands(server_cb)) != NO_ERR) {
        return res;
    }
    if (res = register_builtin_commands(server_cb); res != NO_ERR) {
        return res;
    }
    // Handlers of layers above the registry, installed into it; and the runner that
    // call_mgrload hands its line to.
    install_command_handlers(server_cb);
    set_custom_command_handler(do_custom_command);
    if (res = register_event_handler_callbacks(); res != NO_ERR) {
        return res;
    }
    // The installs from here on plug functions of higher layers into slots that lower ones call.
    // They stand before the saved files are read and before the connect, both of which may already
    // need them.
    install_session_closer();
    install_config_hooks();
    install_subscribe_hooks();
    install_save_lock_steps();
    install_autotest_hooks();
    install_config_walk_steps();
    // Both tables are static because only their addresses are passed on. The lists hold getters
    // and not queue pointers, so each use asks the state record anew.
    static const autoload_lists_t lists = {get_modlibQ, get_cache_modQ, get_cache_modlibQ, get_cli_valset};
    set_autoload_lists(&lists);
    // The entries are positional and must keep the field order of autoload_steps_t. The lambda in
    // the list adapts save_sm_modcap by fixing its last argument to FALSE.
    static constexpr autoload_steps_t autoload = {
        autoload_reply_step,
        autoload_compile_on_timeout,
        check_autoload_use_searchresultq,
        handle_sm_info_request,
        start_sm_yanglib,
        show_sm_mount_points,
        [](server_cb_t *cb, session_cb_t *rec, ses_scb_t *scb, val_value_t *value, boolean error) {
            return save_sm_modcap(cb, rec, scb, value, error, FALSE);
        },
        setup_tempdir};
    set_autoload_steps(&autoload);
    set_http_reply_handler(quarn_reply);
    set_http_edit_check(quarn_ut_check_req);
    set_session_connect_fn(connect_session_cfg);
    install_callhome_accept();
    // These lambdas capture nothing and only fix the help mode, so that each lister fits a slot
    // that passes the context alone.
    set_profile_lister(QUARN_FILE_DEVICES, [](server_cb_t *cb) { show_devices(cb, HELP_MODE_NORMAL); });
    set_profile_lister(QUARN_FILE_USERS, [](server_cb_t *cb) { show_users(cb, HELP_MODE_NORMAL); });
    set_profile_lister(QUARN_FILE_EVENT_HANDLERS,
                       [](server_cb_t *cb) { show_event_handlers(cb, HELP_MODE_NORMAL); });
    // The queues are still empty and are filled by scan_module_queues below. Passing their
    // addresses this early works because the state record is allocated once and never moves.
    set_caps_search_queues(&s.modlibQ, &s.cache_modQ);
    set_quarn_line_runner(quarn_run_line);
    if (res = add_custom_command(server_cb, s.cli_valset, static_cast<uint32_t>(program_mode));
        res != NO_ERR) {
        return res;
    }
    if (res = create_system_vars(server_cb);
        res != NO_ERR || (res = create_config_vars(server_cb, s.cli_valset)) != NO_ERR) {
        return res;
    }
    // Runs after the parameters have been processed, so the log level it saves and restores is the
    // one they asked for.
    if (res = scan_module_queues(); res != NO_ERR) {
        return res;
    }
    if (vars->session_defaults.with_term_msg && (res = register_term_msg_handler()) != NO_ERR) {
        return res;
    }
    // In mode 3 no saved file is read, and quarn_shutdown in turn writes no aliases or user
    // variables in that mode.
    if (vars->program_mode != 3) {
        if (res = read_aliases_and_uservars(server_cb, vars); res != NO_ERR) {
            return res;
        }
        read_saved_profiles(server_cb, vars);
        // Read quietly; a suite file that cannot be read is forgotten.
        s.test_suites_loaded =
            vars->autotest && quarn_ut_load(server_cb, to_xml(vars->test_suite_file), FALSE) == NO_ERR
                ? TRUE
                : FALSE;
    }
    // Needs the engine's module, which load_modules brought in; a command without an object there
    // ends the start-up.
    if (res = find_config_objects(); res != NO_ERR) {
        return res;
    }
    // The shell's restrictions follow its connect to the local server, which comes before them.
    if (res = disable_shell_commands(server_cb, s.first_session); res != NO_ERR) {
        return res;
    }
    if (res = load_passwd(server_cb, to_xml(QUARN_PASSWD_FILE)); res != NO_ERR) {
        return res;
    }
    print_banner();
    // The command-line client connects at once when the start-up parameters name a server; its
    // failure stops the start-up only in batch mode.
    bool connect_tried = false;
    if (vars->program_mode == 1) {
        session_cb_set_state(s.first_session, MGR_IO_ST_IDLE);
        const val_value_t *connect = get_connect_valset();
        const val_value_t *server = connect ? val_find_child(connect, nullptr, to_xml("server")) : nullptr;
        // A server parameter counts only when it was accepted without an error. connect_tried is
        // set before the attempt, so a connect that fails still counts as tried for the
        // mount-point step below.
        if (server && server->res == NO_ERR) {
            connect_tried = true;
            res = do_connect(server_cb, s.first_session, nullptr, nullptr, 0, TRUE);
            // Example: when the server can't be reached, an interactive client goes on with NO_ERR
            // and shows its prompt unconnected, while a batch run returns the connect's status.
            if (res != NO_ERR && !vars->batch_mode) {
                res = NO_ERR;
            }
            if (res != NO_ERR) {
                return res;
            }
        }
    }
    if (res = start_callhome_server_if_enabled(server_cb); res != NO_ERR) {
        return res;
    }
    // Mount points met while the engine's own modules loaded serve no session when none connects.
    if (!connect_tried && vars->program_mode != 2) {
        sm_move_rootcbQ(nullptr);
    }
    return NO_ERR;
}

}  // namespace

// Start-up entry point. quit and return_status may both be null: a local stands in for quit
// because init_steps writes through it, and return_status is tested before each write. After a
// failure the state record still holds what was built, so quarn_shutdown is the way to release it.
status_t quarn_init(int argc, char *argv[], int program_mode, boolean *quit, boolean library_mode,
                    int log_level, boolean *return_status) {
    tesk::YangAPI::ensureInstance();
    boolean local_quit = FALSE;
    quit = quit ? quit : &local_quit;
    *quit = FALSE;
    if (return_status) {
        *return_status = FALSE;
    }
    // Refused before reset_state, so the state record of an engine that is already up isn't
    // overwritten.
    if (program_mode == 5) {
        return ERR_OPERATION_NOT_SUPPORTED;
    }
    reset_state();
    quarn_state_t &s = state();
    s.library_mode = library_mode;
    const boolean bench = program_mode == 4 ? TRUE : FALSE;
    s.bench = bench;
    // Modes 1 to 3 stay as they are and any other number runs as mode 1. So 4 gives mode 1 with
    // bench set, and 0 gives mode 1 without it.
    const uint32_t mode = (program_mode >= 1 && program_mode <= 3) ? static_cast<uint32_t>(program_mode) : 1;
    const status_t res = init_steps(argc, argv, program_mode, quit, log_level, return_status, mode, bench);
    // Stays FALSE after a version or help request even though the status is NO_ERR; quarn_shutdown
    // uses it to decide whether saved files may be written.
    s.startup_finished = res == NO_ERR && !*quit ? TRUE : FALSE;
    return res;
}

// Works in the reverse sense of init_steps: write the files, take callbacks out, free sessions and
// context, then the manager, folder, queues and finally the library. Every step has to cope with a
// start-up that stopped before the matching part was made, so the context and the other pointers
// may be null here.
void quarn_shutdown(void) {
    quarn_state_t &s = state();
    switch (get_program_mode()) {
        case 1:
            log_debug2("\nShutting down ravav-evu\n");
            break;
        case 2:
            log_debug2("\nShutting down zo-vizid\n");
            break;
        case 3:
            log_debug2("\nShutting down kq-controller\n");
            break;
        default:
            log_debug2("\nShutting down error-mode\n");
            break;
    }
    // The token is null when no context was ever made, and it is then not looked up at all.
    server_cb_t *server_cb = s.default_token.isNull() ? nullptr : find_server_cb(s.default_token, FALSE);
    qrn_show_extern_cleanup();
    qrn_rsp_register_cleanup();
    callhome_cleanup(server_cb);
    unregister_event_handler_callbacks();
    event_scripts_cleanup();
    set_custom_command_handler(nullptr);
    unregister_term_msg_handler();
    // Done while the context and the vars record are still there, as both are read for the save.
    // An unfinished start-up may not have read the files yet, and writing then would replace good
    // content.
    if (s.startup_finished && get_program_mode() != 3) {
        save_aliases_and_uservars(server_cb, get_quarn_vars());
    }
    if (s.startup_finished && s.test_suites_loaded && server_cb) {
        save_test_suites_at_exit(server_cb, get_quarn_vars());
    }
    // A start-up that did not finish writes nothing; the context's freeing drops the strings.
    if (server_cb && (s.startup_finished || get_program_mode() == 3)) {
        save_passwd_at_exit(server_cb);
    }
    // The interrupt handler and the manager's callbacks go before the records and the context they
    // work on are freed.
    mgr_signal_set_int_cbfn(nullptr);
    if (s.callbacks_installed) {
        mgr_io_set_app_cbfn(nullptr);
        qrn_io_uninstall_callbacks();
    }
    if (server_cb) {
        // Needs the current session, so it stands before free_session_cb.
        release_module_cache(server_cb, get_current_session(server_cb));
    }
    // The record names its context: it goes first.
    free_session_cb(s.first_session);
    if (server_cb) {
        // The default token is reset first, so that a lookup of the default context no longer
        // leads to the one being removed. The copy in the state record still names it for the
        // removal.
        set_default_server_token(tesk::Token());
        remove_server_cb(s.default_token);
    }
    val_free_value(s.cli_valset);
    unregister_config_change_handlers();
    quarn_notif_cleanup();
    quarn_http_cleanup();
    if (s.manager_started) {
        manager_shutdown();
    }
    // Freed after the context, which held the same pointer without owning it.
    free_temp_progcb(s.tempdir);
    // The records point at modules the library frees below.
    clean_mgrload_modQ();
    // The slots are emptied before the queues they refer to are cleaned, so that nothing keeps an
    // address into freed search results.
    set_quarn_line_runner(nullptr);
    set_session_connect_fn(nullptr);
    set_http_reply_handler(nullptr);
    set_http_edit_check(nullptr);
    set_caps_search_queues(nullptr, nullptr);
    qmxmod_clean_search_resultQ(&s.modlibQ);
    qmxmod_clean_search_resultQ(&s.cache_modQ);
    qmxmod_clean_search_resultQ(&s.cache_modlibQ);
    free_aliases();
    set_autoload_lists(nullptr);
    // Both are copied out now: reset_state clears the flag, and quarn_vars_cleanup below drops the
    // record the program mode belongs to.
    const boolean library_started = s.library_started;
    const uint32_t mode = get_program_mode();
    reset_state();
    set_quarn_files_config(nullptr);
    quarn_vars_cleanup();
    // In mode 3 the library is left up even when it was started here.
    if (library_started && mode != 3) {
        qmx_cleanup();
    }
}

// Acts on the break-key mode of the default context: 1 asks the manager to shut down, 2 asks it
// for a break, and other values ignore the key. It only files a request with the manager and frees
// nothing itself. Without a default context, as before start-up or after shut-down, the key does
// nothing.
void quarn_interrupt_handler(int signo) {
    (void)signo;
    server_cb_t *server_cb = get_default_server_cb();
    if (!server_cb) {
        return;
    }
    switch (server_cb->break_key_mode) {
        case 1:
            mgr_request_shutdown();
            break;
        case 2:
            mgr_request_break();
            break;
        default:
            break;
    }
}

boolean quarn_startup_finished(void) {
    return state().startup_finished;
}

boolean get_lib_mode(void) {
    return state().library_mode;
}

// A constant: no setting changes it.
boolean get_quiet_mode(void) {
    return FALSE;
}

qmx_module_t *get_test_mod(void) {
    return state().test_mod;
}

qmx_module_t *get_riro_mod(void) {
    return state().riro_mod;
}

// The set stays owned by the state record and is freed in quarn_shutdown. It is null until the
// command line has been processed, which includes the early steps of start-up.
val_value_t *get_cli_valset(void) {
    return state().cli_valset;
}

// The address is the same for the whole run, but the entries behind it are freed at shut-down and
// the queue is then empty again.
dlq_hdr_t *get_modlibQ(void) {
    return &state().modlibQ;
}

dlq_hdr_t *get_cache_modQ(void) {
    return &state().cache_modQ;
}

dlq_hdr_t *get_cache_modlibQ(void) {
    return &state().cache_modlibQ;
}

// The range check keeps an index of QUARN_CFG_COUNT or more from reading past the array. Null also
// comes back for a valid index until find_config_objects has filled the slot.
obj_template_t *get_config_command_obj(quarn_config_cmd_t which) {
    return which < QUARN_CFG_COUNT ? state().config_objs[which] : nullptr;
}

// Null before make_program_tempdir has run and again after shut-down; the caller borrows the
// folder and must not free it.
qmxmod_temp_progcb_t *get_program_tempdir(void) {
    return state().tempdir;
}
