/*
 * Runs a configured script when a watched notification arrives, and carries out the commands that
 * create, show, save and delete such handlers. The registration hooks run_event_handler to the
 * events in WATCHED; when called, it picks the first matching handler attached to the session's
 * context, writes the notification to a temporary XML file, starts the script with that path as an
 * argument and leaves process and file to event_script_track. The handlers themselves live in
 * server_cb's event_handlerQ, and a context's entries are matched to them by name. Commands that
 * alter the list set event_handlers_changed, which save_event_handlers_file consults.
 */
#include "quarn_event_handler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "log.h"
#include "mgr_ses.h"
#include "obj_search.h"
#include "profile_cmd.h"
#include "profile_file.h"
#include "profile_value.h"
#include "qmx.h"
#include "qmx_lookup.h"
#include "qmx_mem.h"
#include "qmxmod_temp.h"
#include "quarn_event_handler_run.h"
#include "quarn_files.h"
#include "quarn_notif.h"
#include "quarn_parse.h"
#include "quarn_shell.h"
#include "quarn_vars.h"
#include "server_cb.h"
#include "ses.h"
#include "session_cb.h"
#include "session_cfg.h"
#include "val.h"
#include "val_set.h"
#include "xml_util.h"
#include "xml_wr.h"

namespace {

// The longest notification file name, its terminating zero included.
constexpr size_t FILE_NAME_MAX = 4096;

// Registration and removal both loop over this table, so a new row is hooked and unhooked alike. A
// handler may be configured for an event without a row, but nothing here will call it.
constexpr struct {
    const char *module;
    const char *event;
} WATCHED[] = {
    {"ietf-netconf-notifications", "netconf-config-change"}, {"vivi-rozudi", "sysConfigChange"},
    {"ietf-netconf-notifications", "netconf-session-start"}, {"vivi-rozudi", "sysSessionStart"},
    {"ietf-netconf-notifications", "netconf-session-end"},   {"vivi-rozudi", "sysSessionEnd"},
};

using qmx_text::C;

// The first attached handler, looked up by name in the context's list, that matches.
const event_handler_cfg_t *matching_handler(server_cb_t *server_cb, session_cfg_t *cfg, const xmlChar *module,
                                            const xmlChar *event) {
    // The context's entries supply only names and their order; event and module are read from the
    // server's current list. A handler deleted there is therefore skipped even though the context
    // still names it, and when two match, only the first one runs.
    for (auto *copy = dlq_firstRec<event_handler_cfg_t>(&cfg->event_handlerQ); copy;
         copy = dlq_nextRec(copy)) {
        const event_handler_cfg_t *handler = find_event_handler_cfg(server_cb, copy->name);
        if (handler && xml_strcmp(handler->event_name, event) == 0 &&
            xml_strcmp(handler->module_name, module) == 0) {
            return handler;
        }
    }
    return nullptr;
}

// Writes the content to a new 0600 file in the program's temporary folder; its path, or empty
// with the failure logged.
std::string write_notification(server_cb_t *server_cb, const xmlChar *event_time, val_value_t *content) {
    const qmxmod_temp_progcb_t *tempdir = server_cb->program_tempdir;
    if (!tempdir || !tempdir->source) {
        log_error("\nError: no temporary folder for the event handler's file");
        return {};
    }
    // The X's are the part that mkstemps replaces to make the name unique. Without an event time
    // the name begins as "quarn-event-none-".
    std::string path =
        std::string(C(tempdir->source)) + "/quarn-event-" + event_time_file_part(event_time) + "-XXXXXX.xml";
    // The added one is the terminating zero: a path of 4095 characters still fits, one of 4096
    // does not.
    if (path.size() + 1 > FILE_NAME_MAX) {
        log_error("\nError: event handler file name too long (%s)",
                  status_text(ERR_SYS_BUFFER_OVERFLOW_ERROR));
        return {};
    }
    // mkstemps writes the final name into its argument, so it needs a writable, zero-terminated
    // buffer.
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    // The 4 is the length of ".xml", which has to stay behind the replaced part.
    const int fd = ::mkstemps(name.data(), 4);
    if (fd < 0) {
        log_error("\nError: event handler file could not be made (%s)", status_text(status_from_errno()));
        return {};
    }
    // From here path is the real file name, which the failure branches below need for removing the
    // file.
    path.assign(name.data());
    (void)::fchmod(fd, S_IRUSR | S_IWUSR);
    // Once this succeeds the stream owns the descriptor and fclose closes both; only on failure is
    // the descriptor closed by hand.
    FILE *fp = ::fdopen(fd, "w");
    if (!fp) {
        ::close(fd);
        (void)::unlink(path.c_str());
        return {};
    }
    status_t res =
        xml_wr_open_file_ex(fp, content, nullptr, TRUE, TRUE, TRUE, FALSE, FALSE, FALSE, 0, 2, nullptr);
    // Closing flushes what is still buffered, so a failure here can mean lost content. An earlier
    // write failure keeps its own status, being the first cause.
    if (std::fclose(fp) != 0 && res == NO_ERR) {
        res = ERR_SYS_CANNOT_CLOSE_FILE;
    }
    // A partly written file is removed, so a script is not started on half a document.
    if (res != NO_ERR) {
        log_error("\nError: event handler file '%s' could not be written (%s)", path.c_str(),
                  status_text(res));
        (void)::unlink(path.c_str());
        return {};
    }
    return path;
}

// The run-shell parameter set with each argument a string leaf as given: nothing in a value
// is read as syntax.
val_value_t *make_run_shell_parms(obj_template_t *input, const std::vector<const xmlChar *> &values,
                                  status_t *res) {
    // The caller owns the returned set. A null return comes with a status in *res.
    val_value_t *set = val_new_value();
    if (!set) {
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    val_init_from_template(set, input);
    // Paired with values by position: the first value is the script and the next eight are P1 to
    // P8. Changing the order here changes what each script receives.
    static constexpr const char *NAMES[] = {"script", "P1", "P2", "P3", "P4", "P5", "P6", "P7", "P8"};
    for (size_t i = 0; i < values.size() && i < std::size(NAMES); ++i) {
        // A missing value leaves its parameter out without moving the later ones: with no event
        // time there is no P5, and the file path is still P6.
        if (!values[i]) {
            continue;
        }
        obj_template_t *obj = obj_find_child(input, nullptr, to_xml(NAMES[i]));
        val_value_t *leaf = obj ? val_make_simval_obj(obj, values[i], res) : nullptr;
        // Either the schema lacks the parameter or the leaf could not be made; in the second case
        // a status already set is kept and memory failure is assumed only without one.
        if (!leaf) {
            *res = obj ? (*res ? *res : ERR_INT_MALLOC_FAILED) : ERR_DEFINITION_NOT_FOUND;
            val_free_value(set);
            return nullptr;
        }
        val_add_child(leaf, set);
    }
    *res = NO_ERR;
    return set;
}

// Null if the module, the rpc or its input section cannot be found; run_event_handler then logs a
// failure and starts nothing.
obj_template_t *run_shell_input(void) {
    qmx_module_t *mod = qmx_find_module(to_xml("ravav-evu"), nullptr);
    obj_template_t *rpc = mod ? qmx_find_rpc(mod, to_xml("run-shell")) : nullptr;
    return rpc ? obj_find_child(rpc, nullptr, to_xml("input")) : nullptr;
}

uint32_t count_handlers(server_cb_t *server_cb) {
    return static_cast<uint32_t>(dlq_count(&server_cb->event_handlerQ));
}

// The flag matters because the list is now empty: without it save_event_handlers_file could take
// the list for one never used and not write the change.
void clear_handlers(server_cb_t *server_cb) {
    free_event_handler_queue(&server_cb->event_handlerQ);
    server_cb->event_handlers_changed = TRUE;
}

// Adapts show_event_handlers to the callback type of the command table, which passes the mode as a
// plain number.
void show_all(server_cb_t *server_cb, uint32_t mode) {
    show_event_handlers(server_cb, static_cast<help_mode_t>(mode));
}

// The clear message names "user(s)" for this list too.
constexpr profile_cmd_t EVENT_HANDLERS_CMD = {
    "user",
    "event_handlers",
    QUARN_FILE_EVENT_HANDLERS,
    count_handlers,
    clear_handlers,
    load_event_handlers,
    save_event_handlers,
    show_all,
    get_event_handlers_file,
    &server_cb_t::event_handlers_file,
};

const xmlChar *valid_text(const val_value_t *valset, const char *name) {
    return profile_param_str(valset, name);
}

status_t delete_action(server_cb_t *server_cb, const xmlChar *name) {
    // An empty list is reported as information and an unknown name as an error, though both return
    // ERR_NOT_FOUND.
    if (dlq_isEmpty(&server_cb->event_handlerQ)) {
        log_info("\nNo saved event_handlers found");
        return ERR_NOT_FOUND;
    }
    if (!find_event_handler_cfg(server_cb, name)) {
        log_error("\nError: saved event_handler '%s' not found", C(name));
        return ERR_NOT_FOUND;
    }
    (void)delete_event_handler_cfg(server_cb, name);
    log_info("\nDeleted saved event_handler '%s' ", C(name));
    server_cb->event_handlers_changed = TRUE;
    (void)set_def_quarn_file_changed(QUARN_FILE_EVENT_HANDLERS, TRUE);
    return NO_ERR;
}

status_t save_action(server_cb_t *server_cb, const xmlChar *name) {
    if (!find_event_handler_cfg(server_cb, name)) {
        log_warn("\nWarning:This event handler is not configured.");
        return ERR_NOT_FOUND;
    }
    // The whole list is written, not just the named handler: the name serves only for the check
    // above and the message. The target is the path from get_event_handlers_file, even if
    // server_cb names another file.
    const char *file = get_event_handlers_file();
    const status_t res = save_event_handlers(server_cb, to_xml(file));
    if (res != NO_ERR) {
        log_error("\nSave event_handlers to '%s' failed (%s)\n", file, status_text(res));
        return res;
    }
    log_info("\nSaved '%s' event_handler to '%s'\n", C(name), file);
    (void)set_def_quarn_file_changed(QUARN_FILE_EVENT_HANDLERS, TRUE);
    return NO_ERR;
}

status_t create_action(server_cb_t *server_cb, const val_value_t *valset) {
    const xmlChar *name = valid_text(valset, "create");
    const xmlChar *module = valid_text(valset, "module-name");
    const xmlChar *event = profile_param_str(valset, "event-name");
    if (!name || !module || !event) {
        return NO_ERR;
    }
    log_debug("\nThe event_handler id '%s' ", C(name));
    log_debug("\nThe event_handler module name '%s' ", C(module));
    log_debug("\nThe event_handler event name '%s' ", C(event));
    // Handlers are looked up by name alone, so names must be unique; this is tested before a new
    // entry is built.
    if (find_event_handler_cfg(server_cb, name)) {
        log_error("\nThis event_handler-id already exists '%s' ", C(name));
        return ERR_ENTRY_EXISTS;
    }
    status_t res = NO_ERR;
    event_handler_cfg_t *handler = parse_event_handler_cfg(valset, "create", &res);
    if (!handler) {
        return res;
    }
    // The queue owns the handler from here on; the pointer stays valid for the display below.
    dlq_enque(&handler->qhdr, &server_cb->event_handlerQ);
    server_cb->event_handlers_changed = TRUE;
    log_info("\nA new event_handler is created: event_handler-id=%s", C(name));
    show_event_handler_cfg(handler);
    return NO_ERR;
}

// Also reached when the command names no action at all, in which case there is no name to show and
// ERR_NOT_FOUND is returned.
status_t show_action(server_cb_t *server_cb, const val_value_t *valset) {
    const xmlChar *name = valid_text(valset, "show");
    if (!name) {
        log_error("\nNo default saved event_handler found");
        return ERR_NOT_FOUND;
    }
    const event_handler_cfg_t *handler = find_event_handler_cfg(server_cb, name);
    if (!handler) {
        log_error("\nError: saved event_handler '%s' not found", C(name));
        return ERR_NOT_FOUND;
    }
    if (profile_param(valset, "brief")) {
        log_info("\nEvent Handler '%s'", C(handler->name));
    } else {
        show_event_handler_cfg(handler);
    }
    return NO_ERR;
}

}  // namespace

// Makes the event time usable within a file name by replacing other characters one for one, so the
// length stays the same. A slash would otherwise be read as a folder separator: "a/b c" becomes
// "a_b_c". Null gives "none".
std::string event_time_file_part(const xmlChar *event_time) {
    std::string part = event_time ? C(event_time) : "none";
    for (char &c : part) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '.' || c == '_' || c == ':' || c == '+' || c == '-';
        if (!plain) {
            c = '_';
        }
    }
    return part;
}

// Stops at the first row that fails and leaves the earlier rows registered;
// unregister_event_handler_callbacks goes through the whole table.
status_t register_event_handler_callbacks(void) {
    for (const auto &row : WATCHED) {
        if (const status_t res = new_event_cb(to_xml(row.module), to_xml(row.event), run_event_handler);
            res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

void unregister_event_handler_callbacks(void) {
    for (const auto &row : WATCHED) {
        remove_event_cb(to_xml(row.module), to_xml(row.event), run_event_handler);
    }
}

// Called for each watched notification. It has no status to return, so failures are logged or
// simply end the call, and the notification itself is left unchanged for its owner.
void run_event_handler(session_cb_t *session_cb, const xmlChar *module, const xmlChar *event,
                       const xmlChar *event_time, val_value_t *content) {
    // The callback receives only the session, so the handler list comes from the default server
    // control block.
    server_cb_t *server_cb = get_default_server_cb();
    if (!server_cb || dlq_isEmpty(&server_cb->event_handlerQ) || !session_cb || !session_cb->session_cfg) {
        return;
    }
    session_cfg_t *cfg = session_cb->session_cfg;
    const event_handler_cfg_t *handler = matching_handler(server_cb, cfg, module, event);
    if (!handler) {
        return;
    }
    // A handler names its program in one of two fields; script is preferred when both are set.
    const xmlChar *script = handler->script ? handler->script : handler->shell_script;
    obj_template_t *input = run_shell_input();
    if (!script || !input) {
        log_write("\nError: start script %s failed (%s)", "run-shell", status_text(ERR_OPERATION_FAILED));
        return;
    }
    // Written only once a handler, a script and the run-shell definition are known, so unhandled
    // notifications leave no files behind.
    const std::string file = write_notification(server_cb, event_time, content);
    if (file.empty()) {
        return;
    }
    const xmlChar *address = nullptr;
    // Without a manager session, or if its control block cannot be found, address stays null and
    // P8 is left out.
    if (ses_scb_t *scb = session_cb->mgr_sid ? mgr_ses_get_scb(session_cb->mgr_sid) : nullptr) {
        address = ses_get_peeraddr(scb);
    }
    status_t res = NO_ERR;
    // The script is passed twice, as the script parameter and as P1. P2 to P8 are handler name,
    // module, event, event time, file path, context name and peer address.
    val_value_t *parms = make_run_shell_parms(
        input,
        {script, script, handler->name, module, event, event_time, to_xml(file.c_str()), cfg->name, address},
        &res);
    pid_t pid = 0;
    if (parms) {
        // The set is still owned here and is freed as soon as the start call returns, whether or
        // not it worked.
        res = start_shell_file(script, parms, &pid);
        val_free_value(parms);
    }
    // Reached with a failure from building the parameters or from the start. No script will read
    // the file in either case, so it is removed.
    if (res != NO_ERR) {
        log_write("\nError: start script %s failed (%s)", "run-shell", status_text(res));
        (void)::unlink(file.c_str());
        return;
    }
    // The script may still be reading the file when this function returns, so the file is not
    // removed here; its path goes to the tracker with the process id and the session's timeout.
    event_script_track(pid, file, session_cb->session_vars.timeout, C(script));
}

void show_event_handler_cfg(const event_handler_cfg_t *handler) {
    QMX_VOID_IF_MISSING(!handler);
    log_info("\n   Event Handler '%s'", C(handler->name));
    log_info_append("\n      module-name=%s", C(handler->module_name));
    log_info_append("\n      event-name=%s", C(handler->event_name));
    // Exactly one of the two program fields is printed, with the same preference that
    // run_event_handler uses when it starts the handler.
    if (handler->script) {
        log_info_append("\n      script=%s", C(handler->script));
    } else {
        log_info_append("\n      shell-script=%s", C(handler->shell_script));
    }
}

void show_event_handlers(server_cb_t *server_cb, help_mode_t mode) {
    QMX_VOID_IF_MISSING(!server_cb);
    if (dlq_isEmpty(&server_cb->event_handlerQ)) {
        log_info("\nNo saved event_handlers found in memory");
        return;
    }
    // The source line depends on whether a handlers file has been read, so the user can see where
    // the list comes from.
    log_info("\nSaved event_handlers source: '%s'",
             profile_list_source(server_cb, &EVENT_HANDLERS_CMD, event_handlers_read(server_cb)));
    for (auto *handler = dlq_firstRec<event_handler_cfg_t>(&server_cb->event_handlerQ); handler;
         handler = dlq_nextRec(handler)) {
        if (mode == HELP_MODE_BRIEF) {
            log_info("\nEvent Handler '%s'", C(handler->name));
        } else {
            show_event_handler_cfg(handler);
        }
    }
}

// Prints the context's own entries without looking them up in the server's list, as
// matching_handler does. An empty list prints nothing.
void show_session_event_handlers(const session_cfg_t *session_cfg, help_mode_t mode) {
    QMX_VOID_QUIET_IF_MISSING(!session_cfg);
    for (const auto *handler = dlq_firstRec<event_handler_cfg_t>(&session_cfg->event_handlerQ); handler;
         handler = dlq_nextRec(handler)) {
        if (mode == HELP_MODE_BRIEF) {
            log_info("\nEvent Handler '%s'", C(handler->name));
        } else {
            show_event_handler_cfg(handler);
        }
    }
}

void read_event_handlers_file(server_cb_t *server_cb) {
    QMX_VOID_IF_MISSING(!server_cb);
    // Copied into server_cb so that save_event_handlers_file later follows the setting that was in
    // force at loading.
    server_cb->autoeventhandlers = get_quarn_vars()->autoeventhandlers;
    if (!server_cb->autoeventhandlers) {
        return;
    }
    const xmlChar *source = server_cb->event_handlers_file;
    const status_t res = load_event_handlers(server_cb, source, source ? TRUE : FALSE);
    // A cancelled load is not reported as a failure; saving treats a cancelled write likewise.
    if (res != NO_ERR && res != INFO_OPERATION_CANCELED) {
        log_error("\nError: load configured eventhandlers file failed (%s) \n", status_text(res));
    }
}

void save_event_handlers_file(server_cb_t *server_cb) {
    QMX_VOID_QUIET_IF_MISSING(!server_cb);
    // With nothing read, changed or listed there is nothing worth writing, so a run without
    // handlers leaves no file. A list emptied by a command has the changed flag set and is still
    // saved.
    if (!server_cb->autoeventhandlers ||
        (!event_handlers_read(server_cb) && !server_cb->event_handlers_changed &&
         dlq_isEmpty(&server_cb->event_handlerQ))) {
        return;
    }
    const status_t res = save_event_handlers(server_cb, server_cb->event_handlers_file);
    if (res != NO_ERR && res != INFO_OPERATION_CANCELED) {
        log_error(
            "\nError: could not save configured eventhandlers file '%s'\n",
            server_cb->event_handlers_file ? C(server_cb->event_handlers_file) : get_event_handlers_file());
    }
}

// Chooses one action per call in a fixed order: delete, save, create, show. A line that gives both
// delete and save therefore only deletes.
status_t do_event_handler_cfg(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                              const xmlChar *line, uint32_t len) {
    QMX_RET_IF_MISSING(!server_cb || !rpc || !line, ERR_INT_NULL_PTR);
    log_debug("\n do_event_handler_cfg.");
    status_t res = NO_ERR;
    val_value_t *valset = get_valset(server_cb, session_cb, rpc, line + len, &res);
    // The set is released on this path too, since a failed parse may still have handed one back.
    if (res != NO_ERR) {
        val_free_value(valset);
        return res;
    }
    if (const xmlChar *name = valid_text(valset, "delete")) {
        res = delete_action(server_cb, name);
    } else if (const xmlChar *name = valid_text(valset, "save")) {
        res = save_action(server_cb, name);
    } else if (profile_param(valset, "create") || profile_param(valset, "module-name") ||
               profile_param(valset, "event-name")) {
        // Any one of create, module-name and event-name leads here; show is what remains when none
        // of the other actions was asked for.
        res = create_action(server_cb, valset);
    } else {
        res = show_action(server_cb, valset);
    }
    // Ends the output of whichever action ran, failed ones included.
    log_info_append("\n");
    val_free_value(valset);
    return res;
}

// Uses the shared list command, which reaches this list through the functions and the file member
// in EVENT_HANDLERS_CMD.
status_t do_event_handlers_cfg(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                               const xmlChar *line, uint32_t len) {
    return run_profile_list_command(server_cb, session_cb, rpc, line, len, &EVENT_HANDLERS_CMD);
}
