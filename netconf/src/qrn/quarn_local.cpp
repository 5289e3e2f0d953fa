/*
 * Carries out commands that the program handles itself: help, terminal length, sleep, quit,
 * working directory, logging, history, fill and the event log. Most handlers share one path:
 * parameters parses the text from line + len on into a value set, parm picks out a parameter that
 * parsed without error, and the work follows. Value sets and strings sit in unique_ptr wrappers,
 * so early returns free them. State that outlasts a command lives in the server and session
 * contexts, such as the optional flag that do_fill borrows and the notification queue that
 * do_eventlog prints and empties.
 */
#include "quarn_local.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "dlq.h"
#include "help.h"
#include "log.h"
#include "mgr.h"
#include "mgr_io.h"
#include "mgr_not.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_help.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "qmx_file.h"
#include "qmx_lookup.h"
#include "qmx_mem.h"
#include "qrn_module.h"
#include "quarn_assign.h"
#include "quarn_disabled.h"
#include "quarn_fill.h"
#include "quarn_more.h"
#include "quarn_parse.h"
#include "quarn_ses_cmd.h"
#include "quarn_ses_util.h"
#include "quarn_shell.h"
#include "quarn_utils.h"
#include "quarn_vars.h"
#include "server_cb.h"
#include "session_cb.h"
#include "typ.h"
#include "val.h"
#include "val_dump.h"
#include "val_print.h"
#include "val_query.h"
#include "xml_util.h"
#include "xpath_path.h"

namespace {

using qmx_text::C;

using qmx_text::X;

// Lets a unique_ptr release a value tree through val_free_value, which a plain delete would not
// do. The handlers rely on it for their many early returns.
struct value_deleter {
    void operator()(val_value_t *val) const { val_free_value(val); }
};
using value_ptr = std::unique_ptr<val_value_t, value_deleter>;

// For strings that came from the library's allocator and must go back through qmx_mem_free rather
// than delete.
struct text_deleter {
    void operator()(xmlChar *text) const { qmx_mem_free(text); }
};

// The command's parameter set; *res the parse status (2001 for a command without input). A
// parameter that did not parse counts as absent: the handlers look at what the set holds.
value_ptr parameters(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                     const xmlChar *line, uint32_t len, status_t *res) {
    // The first len bytes of the line are skipped, so len must not exceed the length of the line.
    return value_ptr(get_valset(server_cb, session_cb, rpc, line + len, res));
}

// A parameter of the set that parsed without an error; null when absent or in error.
val_value_t *parm(val_value_t *valset, const char *name) {
    // A null set is accepted, so handlers can ask for parameters without testing the result of the
    // parse first.
    val_value_t *val = valset ? val_find_child(valset, nullptr, X(name)) : nullptr;
    return val && val->res == NO_ERR ? val : nullptr;
}

// The lookup failures of help by their kind's message.
status_t lookup_failed(status_t res, const char *kind, const char *name) {
    // An ambiguous name gets just a newline here and keeps its status, so the caller can still
    // tell it from a name that was not found.
    if (res == ERR_AMBIGUOUS_COMMAND) {
        quarn_out("\n");
    } else if (res == ERR_DEFINITION_NOT_FOUND || res == NO_ERR) {
        quarn_out_error("\nError: %s definition (%s) not found", kind, name);
        res = ERR_DEFINITION_NOT_FOUND;
    } else {
        quarn_out_error("\nError: %s error (%s)", kind, status_text(res));
    }
    return res;
}

status_t help_command(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *name,
                      help_mode_t mode) {
    uint32_t kind = QRN_DEF_OBJECT;
    uint32_t name_len = 0;
    status_t res = NO_ERR;
    obj_template_t *obj = resolve_command_name(server_cb, session_cb, &kind, name, &name_len, &res);
    // What was found decides, and res is read only when the object does not qualify. A hidden or
    // disabled command falls through to the same message as an unknown one, so help does not
    // reveal that it exists.
    if (obj && (obj_is_rpc(obj) || obj_is_action(obj)) && !obj_is_hidden_from_cli(obj) &&
        !command_is_disabled(obj)) {
        help_object(obj, mode);
        return NO_ERR;
    }
    if (res == ERR_AMBIGUOUS_COMMAND) {
        quarn_out("\n");
        return res;
    }
    if (res == NO_ERR || res == ERR_DEFINITION_NOT_FOUND) {
        quarn_out_error("\nError: command (%s) not found", C(name));
        return ERR_DEFINITION_NOT_FOUND;
    }
    quarn_out_error("\nError: command error (%s)", status_text(res));
    return res;
}

// The rpcs of one module not hidden from the command line; TRUE when one was printed.
bool dump_module_rpcs(qmx_module_t *mod, help_mode_t mode, bool shell_only) {
    bool any = false;
    for (obj_template_t *obj = qmx_get_first_object(mod); obj; obj = qmx_get_next_object(mod, obj)) {
        if (!obj_is_rpc(obj) || obj_is_hidden_from_cli(obj)) {
            continue;
        }
        // With shell_only set, an rpc must also be a shell command by module and name.
        // help_commands asks for this in program mode 2.
        if (shell_only && !is_kq_shell_command(obj_get_mod_name(obj), obj_get_name(obj))) {
            continue;
        }
        obj_dump_template(obj, mode, mode == HELP_MODE_BRIEF ? 1 : 0, 0);
        any = true;
    }
    return any;
}

status_t help_commands(server_cb_t *server_cb, session_cb_t *session_cb, help_mode_t mode) {
    // A null session and a session without a queue end in the same error, so the code below can
    // use session_cb freely.
    dlq_hdr_t *modQ = session_cb ? get_session_modptrQ(session_cb) : nullptr;
    if (!modQ) {
        log_error("\nError: internal error in do_help_commands");
        return ERR_OPERATION_FAILED;
    }
    const uint32_t program_mode = get_program_mode();
    bool any = false;
    // The server section needs both program mode 1 and a session with modules. In the other cases
    // the list starts with the local commands.
    if (program_mode == 1 && session_has_modules(session_cb)) {
        quarn_out("\nServer Commands:\n");
        for (auto *modptr = dlq_firstRec<modptr_t>(modQ); modptr; modptr = dlq_nextRec(modptr)) {
            // The call stands to the left of the || on purpose: with any first, short-circuiting
            // would stop printing modules after the first one that had a command.
            any = dump_module_rpcs(modptr->mod, mode, false) || any;
        }
    }
    quarn_out("\nLocal Commands:\n");
    if (qmx_module_t *mod = qrn_find_module(server_cb, session_cb, X(QRN_COMMAND_MODULE))) {
        any = dump_module_rpcs(mod, mode, program_mode == 2) || any;
    }
    // The closing newline is printed only when some rpc was dumped by either section.
    if (any) {
        quarn_out("\n");
    }
    return NO_ERR;
}

status_t help_type_named(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *name,
                         help_mode_t mode) {
    uint32_t kind = QRN_DEF_TYPEDEF;
    uint32_t name_len = 0;
    status_t res = NO_ERR;
    void *def = resolve_command_name(server_cb, session_cb, &kind, name, &name_len, &res);
    if (def && res == NO_ERR) {
        // The cast relies on the lookup having been asked for QRN_DEF_TYPEDEF; the untyped pointer
        // carries no sign of what it points to.
        help_type(static_cast<typ_template_t *>(def), mode);
        return NO_ERR;
    }
    return lookup_failed(res, "type", C(name));
}

// Shows help for a data object, given by path or by name. The first character picks the way:
// "/system/clock" is converted and followed as a schema path, while "clock" goes through the same
// name lookup as commands do. The name must not be null, since that character is read without a
// test.
status_t help_object_named(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *name,
                           help_mode_t mode) {
    obj_template_t *obj = nullptr;
    status_t res = NO_ERR;
    if (name[0] == '/') {
        // A path is typed as a URL is: names matched as the session matches them, an optional
        // module name before a ":", no keys; it ends at a schema node, not at an instance.
        const quarn_session_vars_t &svars = session_cb->session_vars;
        xmlChar *path =
            xpath_convert_url_to_path(name, static_cast<qmx_name_match_t>(svars.match_names), svars.alt_names,
                                      FALSE, FALSE, FALSE, TRUE, QMX_PROTO_YANGAPI, &res);
        // When the conversion fails, obj stays null and res holds the reason, which then reaches
        // lookup_failed at the end. The converted path is needed only for the search and is freed
        // straight after it.
        if (path) {
            res = xpath_find_schema_target_int(path, &obj);
            qmx_mem_free(path);
        }
    } else {
        uint32_t kind = QRN_DEF_OBJECT;
        uint32_t name_len = 0;
        obj = resolve_command_name(server_cb, session_cb, &kind, name, &name_len, &res);
    }
    // Both ways of finding the object meet in this test. An rpc, a notification or a hidden object
    // is refused even though the lookup itself succeeded, and lookup_failed turns that into not
    // found.
    if (obj && res == NO_ERR && obj_is_data(obj) && !obj_is_hidden_from_cli(obj)) {
        help_object(obj, mode);
        if (obj_is_leaf(obj) || obj_is_leaf_list(obj)) {
            quarn_out("\n");
        }
        return NO_ERR;
    }
    return lookup_failed(res, "object", C(name));
}

status_t help_notification_named(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *name,
                                 help_mode_t mode) {
    uint32_t kind = QRN_DEF_OBJECT;
    uint32_t name_len = 0;
    status_t res = NO_ERR;
    obj_template_t *obj = resolve_command_name(server_cb, session_cb, &kind, name, &name_len, &res);
    // The lookup works on objects in general, so the kind is tested afterwards; a container with
    // the given name counts as not found.
    if (obj && res == NO_ERR && obj_is_notif(obj) && !obj_is_hidden_from_cli(obj)) {
        help_object(obj, mode);
        return NO_ERR;
    }
    return lookup_failed(res, "notification", C(name));
}

void help_summary(server_cb_t *server_cb, session_cb_t *session_cb, help_mode_t mode) {
    quarn_out("\n\nquarn summary:");
    quarn_out("\n\n  Commands are defined with YANG rpc statements.");
    quarn_out("\n  Use 'help commands' to see current list of commands.");
    quarn_out(
        "\n\n  Global variables are created with 2 dollar signs\n  in assignment statements ($$foo = 7).");
    quarn_out("\n  Use 'show globals' to see current list of global variables.");
    quarn_out(
        "\n\n  Local variables (within a stack frame) are created\n  with 1 dollar sign in assignment "
        "statements ($foo = $bar).");
    quarn_out("\n  Use 'show locals' to see current list of local variables.");
    quarn_out("\n\n  Use 'show vars' to see all program variables.\n");
    // Outside brief mode the summary ends with the full help of the help command itself. Its
    // status is dropped, because the summary above has already been printed and stands on its own.
    if (mode != HELP_MODE_BRIEF) {
        (void)help_command(server_cb, session_cb, X("help"), HELP_MODE_FULL);
    }
}

// Common body of the four log commands; the caller supplies the log function, which sets the
// level, and the label put before the text. A missing msg is an error, while an empty one succeeds
// without writing a line.
status_t log_message(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                     const xmlChar *line, uint32_t len, void (*logger)(const char *, ...),
                     const char *label) {
    QMX_RET_IF_MISSING(!server_cb || !rpc || !line, ERR_INT_NULL_PTR);
    status_t res = NO_ERR;
    value_ptr valset = parameters(server_cb, session_cb, rpc, line, len, &res);
    const val_value_t *msg = parm(valset.get(), "msg");
    if (!msg) {
        log_error("\nError: missing 'msg' parameter");
        return ERR_DEFINITION_NOT_FOUND;
    }
    if (msg->v.str && *msg->v.str) {
        // The message is passed as an argument and not as the format, so a percent sign typed by
        // the user is printed as it is.
        logger("\n%s: %s\n", label, C(msg->v.str));
    }
    return NO_ERR;
}

// How a notification's element is named in the session's display mode.
std::string element_name(const session_cb_t *session_cb, const val_value_t *event) {
    const std::string name = C(event->name);
    switch (session_cb->session_vars.display_mode) {
        case QMX_DISPLAY_MODE_PREFIX:
            // Without a prefix the name falls back to the bare bracketed form. With prefix "if"
            // and name "linkUp" the result is "<if:linkUp>", and without one it is "<linkUp>".
            // Module mode works the same way with the module name.
            if (const xmlChar *prefix = val_get_mod_prefix(event)) {
                return "<" + std::string(C(prefix)) + ":" + name + ">";
            }
            return "<" + name + ">";
        case QMX_DISPLAY_MODE_MODULE:
            if (const xmlChar *mod = val_get_mod_name(event)) {
                return "<" + std::string(C(mod)) + ":" + name + ">";
            }
            return "<" + name + ">";
        // Plain mode is the one case without angle brackets.
        case QMX_DISPLAY_MODE_PLAIN:
            return name;
        default:
            return "<" + name + ">";
    }
}

// The sequence-id a notification carries, if any.
const val_value_t *sequence_id(const mgr_not_msg_t *msg) {
    // The returned value still belongs to the notification, so it must not be freed and is valid
    // only as long as the message is.
    return msg->notification ? val_find_child(msg->notification, nullptr, X("sequence-id")) : nullptr;
}

}  // namespace

void pwd(void) {
    // The nothrow form gives null when memory runs out, which is what the test below depends on;
    // the ordinary form would throw instead.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[8192]);
    if (!buffer) {
        quarn_out("\nMalloc failure\n");
        return;
    }
    // The size includes the terminating zero, so a path of up to 8191 bytes fits. For a longer one
    // getcwd returns null and the failure text is printed.
    if (!::getcwd(buffer.get(), 8192)) {
        quarn_out("\nGet CWD failure\n");
        return;
    }
    quarn_out("\nCurrent working directory is %s\n", buffer.get());
}

// Prints queued notifications from position start on, at most max of them, or without limit when
// max is negative. With ten messages queued, start 2 and max 3 print the entries 2, 3 and 4 and
// stop on reaching 5. The queue is left unchanged.
void print_event_log(server_cb_t *server_cb, session_cb_t *session_cb, help_mode_t mode, uint32_t start,
                     int32_t max) {
    QMX_VOID_IF_MISSING(!server_cb || !session_cb);
    uint32_t index = 0;
    int32_t shown = 0;
    for (auto *msg = dlq_firstRec<mgr_not_msg_t>(&session_cb->notificationQ); msg;
         msg = dlq_nextRec(msg), ++index) {
        // Skipped messages still advance index, so the number printed is the position in the queue
        // and can be given back as a start value. The limit is held against shown, which counts
        // printed entries alone.
        if (index < start) {
            continue;
        }
        if (max >= 0 && shown >= max) {
            break;
        }
        ++shown;
        // The event element is preferred and the whole notification is the fallback. With neither,
        // the entry keeps its number and gets an empty name.
        const val_value_t *event = msg->event ? msg->event : msg->notification;
        quarn_out("\n [%u]\t", index);
        if (mode != HELP_MODE_BRIEF) {
            // The text made from the event time is owned here and freed when this block ends. A
            // missing time, or a text that could not be made, prints as none.
            std::unique_ptr<xmlChar, text_deleter> time(
                msg->eventTime ? val_make_sprintf_string(msg->eventTime) : nullptr);
            quarn_out(" [%s] ", time ? C(time.get()) : "none");
            if (const val_value_t *seq = sequence_id(msg)) {
                std::unique_ptr<xmlChar, text_deleter> text(val_make_sprintf_string(seq));
                quarn_out("(%s)\t", text ? C(text.get()) : "--");
            } else {
                quarn_out("(--)\t");
            }
        }
        quarn_out("%s", event ? element_name(session_cb, event).c_str() : "");
        if (mode == HELP_MODE_FULL && msg->notification) {
            val_dump_value(msg->notification, 2, interactive_mode() ? LOG_DEBUG_NONE : LOG_DEBUG_WRITE);
        }
    }
    // An empty queue, or a start beyond its end, prints nothing at all, not even the closing
    // newline.
    if (shown) {
        quarn_out("\n");
    }
}

// Runs the first kind of help found among the parameters, in the order command, commands, type,
// object, notification; the rest are ignored. The parse status is not acted on, so help without
// input still gets an answer, which is the summary or, in full mode, the help of the command
// module.
status_t do_help(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                 uint32_t len) {
    QMX_RET_IF_MISSING(!server_cb || !rpc || !line, ERR_INT_NULL_PTR);
    // The session is required because object help by path reads its name-matching settings.
    if (!session_cb) {
        return ERR_OPERATION_FAILED;
    }
    status_t res = NO_ERR;
    value_ptr valset = parameters(server_cb, session_cb, rpc, line, len, &res);
    const help_mode_t mode = quarn_help_mode(valset.get());
    if (const val_value_t *command = parm(valset.get(), "command")) {
        return help_command(server_cb, session_cb, command->v.str, mode);
    }
    if (parm(valset.get(), "commands")) {
        return help_commands(server_cb, session_cb, mode);
    }
    if (const val_value_t *type = parm(valset.get(), "type")) {
        return help_type_named(server_cb, session_cb, type->v.str, mode);
    }
    if (const val_value_t *object = parm(valset.get(), "object")) {
        return help_object_named(server_cb, session_cb, object->v.str, mode);
    }
    if (const val_value_t *notif = parm(valset.get(), "notification")) {
        return help_notification_named(server_cb, session_cb, notif->v.str, mode);
    }
    if (mode == HELP_MODE_FULL) {
        help_program_module(X(QRN_COMMAND_MODULE), X(QRN_COMMAND_MODULE), HELP_MODE_FULL);
    } else {
        help_summary(server_cb, session_cb, mode);
    }
    return NO_ERR;
}

status_t do_terminal(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                     const xmlChar *line, uint32_t len) {
    QMX_RET_IF_MISSING(!server_cb || !rpc || !line, ERR_INT_NULL_PTR);
    status_t res = NO_ERR;
    value_ptr valset = parameters(server_cb, session_cb, rpc, line, len, &res);
    const val_value_t *length = parm(valset.get(), "length");
    // A length that was given but did not parse is also reported as missing, since parm hides
    // parameters in error.
    if (!length) {
        log_error("\nError: missing length parameter");
        return ERR_MISSING_PARAMETER;
    }
    set_term_length(server_cb, session_cb, static_cast<uint16_t>(length->v.num.u));
    log_info("\nOK\n");
    return NO_ERR;
}

status_t do_sleep(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                  uint32_t len) {
    QMX_RET_IF_MISSING(!server_cb || !rpc || !line, ERR_INT_NULL_PTR);
    status_t res = NO_ERR;
    value_ptr valset = parameters(server_cb, session_cb, rpc, line, len, &res);
    const val_value_t *seconds = parm(valset.get(), "seconds");
    if (!seconds) {
        log_error("\nError: missing 'seconds' parameter");
        return ERR_DEFINITION_NOT_FOUND;
    }
    // Copied out because the parameter lives in the set, which is released before the wait starts.
    const uint32_t count = seconds->v.num.u;
    if (count >= 2) {
        log_debug3("\nSleeping for %u seconds", count);
    } else {
        log_debug3("\nSleeping for 1 second");
    }
    valset.reset();
    if (count > 0) {
        // The wait runs through a callback that captured the count by value, so it needs nothing
        // from the freed set. A count of zero skips the wait altogether.
        res = quarn_wait_released(server_cb, session_cb,
                                  [count] { std::this_thread::sleep_for(std::chrono::seconds(count)); });
        // A failed wait ends the command with its own status, before the closing debug message.
        if (res != NO_ERR) {
            return res;
        }
    }
    if (count >= 2) {
        log_debug3("\nSlept for %u seconds", count);
    } else {
        log_debug3("\nSlept for 1 second");
    }
    return NO_ERR;
}

status_t do_quit(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                 uint32_t len) {
    QMX_RET_IF_MISSING(!server_cb || !rpc || !line, ERR_INT_NULL_PTR);
    status_t res = NO_ERR;
    value_ptr valset = parameters(server_cb, session_cb, rpc, line, len, &res);
    // INFO_OPERATION_SKIPPED is the normal status of a command typed without parameters and must
    // pass. Any other status is a parse error, and then the program keeps running.
    if (res != NO_ERR && res != INFO_OPERATION_SKIPPED) {
        return res;
    }
    // The session, when there is one, is marked as shutting down before the shutdown of the whole
    // program is requested. Quitting without a session is allowed.
    if (session_cb) {
        session_cb_set_state(session_cb, MGR_IO_ST_SHUT);
    }
    mgr_request_shutdown();
    return NO_ERR;
}

status_t do_pwd(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                uint32_t len) {
    QMX_RET_IF_MISSING(!server_cb || !rpc || !line, ERR_INT_NULL_PTR);
    status_t res = NO_ERR;
    value_ptr valset = parameters(server_cb, session_cb, rpc, line, len, &res);
    // The parameters are not used, but input that does not parse still stops the command.
    if (res != NO_ERR && res != INFO_OPERATION_SKIPPED) {
        return res;
    }
    pwd();
    return NO_ERR;
}

// Changes the working directory of the whole process, so relative paths used afterwards, in other
// commands too, start from the new place. On success pwd prints the directory as confirmation.
status_t do_cd(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
               uint32_t len) {
    QMX_RET_IF_MISSING(!server_cb || !rpc || !line, ERR_INT_NULL_PTR);
    status_t res = NO_ERR;
    value_ptr valset = parameters(server_cb, session_cb, rpc, line, len, &res);
    const val_value_t *dir = parm(valset.get(), "dir");
    if (!dir || !dir->v.str || !*dir->v.str) {
        log_error("\nError: 'dir' parameter is missing");
        return ERR_MISSING_PARAMETER;
    }
    std::unique_ptr<xmlChar, text_deleter> path(qmx_get_source_ex(dir->v.str, FALSE, &res));
    if (!path || res != NO_ERR) {
        log_error("\nError: get path string failed (%s)", status_text(res));
        // A null path can come back with res still NO_ERR. Returning res as it stands would then
        // report success, so an allocation failure is returned in its place.
        return res != NO_ERR ? res : ERR_INT_MALLOC_FAILED;
    }
    if (::chdir(C(path.get())) != 0) {
        // errno is saved at once, since the calls that build and print the message may change it.
        const int err = errno;
        quarn_out("\nChange CWD failure (%s)\n", std::strerror(err));
        return ERR_INVALID_VALUE;
    }
    pwd();
    return NO_ERR;
}

// The four log handlers leave the checks, the parsing and the empty-message rule to log_message
// and differ only in the log function and the label.
status_t do_log_debug(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                      const xmlChar *line, uint32_t len) {
    return log_message(server_cb, session_cb, rpc, line, len, log_debug, "Debug");
}

status_t do_log_info(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                     const xmlChar *line, uint32_t len) {
    return log_message(server_cb, session_cb, rpc, line, len, log_info, "Info");
}

status_t do_log_warn(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                     const xmlChar *line, uint32_t len) {
    return log_message(server_cb, session_cb, rpc, line, len, log_warn, "Warning");
}

status_t do_log_error(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                      const xmlChar *line, uint32_t len) {
    return log_message(server_cb, session_cb, rpc, line, len, log_error, "Error");
}

// Answers with ERR_OPERATION_NOT_SUPPORTED once the arguments are present; the parameters only
// choose the message. When show is given, clear, load and save are not looked at and the message
// about the line editor is used.
status_t do_history(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                    const xmlChar *line, uint32_t len) {
    QMX_RET_IF_MISSING(!server_cb || !rpc || !line, ERR_INT_NULL_PTR);
    status_t res = NO_ERR;
    value_ptr valset = parameters(server_cb, session_cb, rpc, line, len, &res);
    if (!parm(valset.get(), "show")) {
        if (parm(valset.get(), "clear")) {
            log_error("\nError: clear history failed\n");
            return ERR_OPERATION_NOT_SUPPORTED;
        }
        if (parm(valset.get(), "load")) {
            log_error("\nError: load history failed\n");
            return ERR_OPERATION_NOT_SUPPORTED;
        }
        if (parm(valset.get(), "save")) {
            log_error("\nError: save history failed\n");
            return ERR_OPERATION_NOT_SUPPORTED;
        }
    }
    log_error("\nError: no line editor found");
    return ERR_OPERATION_NOT_SUPPORTED;
}

status_t do_recall(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                   uint32_t len) {
    QMX_RET_IF_MISSING(!server_cb || !rpc || !line, ERR_INT_NULL_PTR);
    // Tested before parsing, so outside interactive mode the result is ERR_OPERATION_FAILED
    // whether or not an index was given.
    if (!interactive_mode()) {
        return ERR_OPERATION_FAILED;
    }
    status_t res = NO_ERR;
    value_ptr valset = parameters(server_cb, session_cb, rpc, line, len, &res);
    if (!parm(valset.get(), "index")) {
        log_error("\nError: missing index parameter");
        return ERR_MISSING_PARAMETER;
    }
    return ERR_OPERATION_NOT_SUPPORTED;
}

status_t do_line_recall(server_cb_t *, session_cb_t *, uint32_t) {
    return ERR_OPERATION_NOT_SUPPORTED;
}

status_t do_line_recall_string(server_cb_t *, session_cb_t *, const xmlChar *) {
    return ERR_OPERATION_NOT_SUPPORTED;
}

// Fills in a value for the target named by a path and passes it to the assignment that is waiting
// for a result. The existing node, if any, serves as the starting point for choices, cases and
// larger structures, while leaf-like targets get a new value. Failures after parsing call
// clear_result, so a pending result name does not carry over to a later command.
status_t do_fill(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                 uint32_t len) {
    QMX_RET_IF_MISSING(!server_cb || !rpc || !line, ERR_INT_NULL_PTR);
    // The context's optional flag is the command's only while it runs.
    struct optional_guard {
        server_cb_t *cb;
        boolean saved;
        // Runs on whichever return is taken below, so an early error cannot leave the flag changed
        // for the next command. The guard is declared before parsing, and therefore also undoes a
        // change made during it.
        ~optional_guard() { cb->optional = saved; }
    } guard{server_cb, server_cb->optional};
    status_t res = NO_ERR;
    value_ptr valset = parameters(server_cb, session_cb, rpc, line, len, &res);
    const val_value_t *target = parm(valset.get(), "target");
    if (!target || !target->v.str) {
        clear_result(server_cb);
        return ERR_MISSING_PARAMETER;
    }
    obj_template_t *targobj = nullptr;
    val_value_t *targval = nullptr;
    // tree owns what the lookup returned. targval is either that same node or a node inside it and
    // is not owned separately at this point.
    value_ptr tree(
        check_xpath_for_target_instance(target->v.str, TRUE, TRUE, FALSE, &targobj, &targval, &res));
    if (res != NO_ERR || !targobj) {
        clear_result(server_cb);
        return res != NO_ERR ? res : ERR_OPERATION_FAILED;
    }
    if (obj_is_root(targobj)) {
        log_error("\nError: The document root is not allowed here as a target");
        clear_result(server_cb);
        return ERR_OPERATION_NOT_SUPPORTED;
    }
    // The target node alone is kept.
    value_ptr node;
    // A node inside the tree has to be unlinked before node takes it over; otherwise the reset of
    // tree below would free it as well. When the target is the top of the tree, ownership simply
    // moves. Without a target value node stays empty.
    if (targval && targval != tree.get()) {
        val_remove_child(targval);
        node.reset(targval);
    } else if (targval) {
        node = std::move(tree);
    }
    tree.reset();
    // A string node without text counts as no node, so the branches below do not start from an
    // empty value.
    if (node && node->btyp == QMX_BT_STRING && !node->v.str) {
        node.reset();
    }
    const val_value_t *given = parm(valset.get(), "value");
    // Set by the command's own parameter or by the standing fill_optional setting. It can be
    // turned on here but not off, and the guard restores the earlier value.
    if (parm(valset.get(), "optional") || server_cb->fill_optional) {
        server_cb->optional = TRUE;
    }
    boolean interrupted = FALSE;
    value_ptr result;
    if (obj_is_anyxml(targobj) || obj_is_leaf(targobj) || obj_is_leaf_list(targobj) ||
        obj_is_anydata(targobj)) {
        // Leaf-like targets take their value from the value parameter, passed on as given, and not
        // from the existing node, which is freed on return.
        result.reset(get_target_value(server_cb, session_cb, rpc, targobj, given, &res, &interrupted));
    } else if (obj_is_choice(targobj) || obj_is_case(targobj)) {
        // A choice or case has no instance node of its own that could be created from its
        // template, so a node found through the path is required here.
        result = std::move(node);
        if (!result) {
            clear_result(server_cb);
            return ERR_OPERATION_FAILED;
        }
        res = obj_is_choice(targobj) ? get_choice(server_cb, session_cb, rpc, targobj, result.get(), nullptr,
                                                  TRUE, FALSE, &interrupted)
                                     : get_case(server_cb, session_cb, targobj, result.get(), nullptr, TRUE,
                                                FALSE, &interrupted);
        // A skipped choice or case is an accepted answer and not a failure, so the node goes on to
        // the assignment as it stands.
        if (res == INFO_OPERATION_SKIPPED) {
            res = NO_ERR;
        }
    } else if (obj_is_notif(targobj) || obj_is_action(targobj)) {
        // Notifications and actions can be found by path but not filled; this status leads to the
        // common failure exit below.
        res = ERR_OPERATION_NOT_SUPPORTED;
    } else {
        result = std::move(node);
        if (!result) {
            // No usable node was found, so a new value is started. It must be initialized from the
            // target's template before fill_valset works on it.
            result.reset(val_new_value());
            if (!result) {
                log_error("\nError: malloc failure");
                clear_result(server_cb);
                return ERR_INT_MALLOC_FAILED;
            }
            val_init_from_template(result.get(), targobj);
        }
        res = fill_valset(server_cb, session_cb, rpc, result.get(), nullptr, TRUE, FALSE, &interrupted);
        if (res == INFO_OPERATION_SKIPPED) {
            res = NO_ERR;
        }
    }
    // An interruption can arrive while res is still NO_ERR. It is then returned as
    // ERR_OPERATION_FAILED, so the half-filled value is dropped rather than assigned.
    if (res != NO_ERR || interrupted) {
        clear_result(server_cb);
        return res != NO_ERR ? res : ERR_OPERATION_FAILED;
    }
    // release gives the value up to the assignment, so it is not freed here. When neither a
    // variable nor a file is waiting for it, the filled value is discarded on return and the
    // command still succeeds.
    if (result && (server_cb->result_name || server_cb->result_filename)) {
        return finish_result_assign(server_cb, session_cb, result.release(), nullptr);
    }
    return NO_ERR;
}

status_t do_clear(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                  uint32_t len) {
    QMX_RET_IF_MISSING(!server_cb || !rpc || !line, ERR_INT_NULL_PTR);
    status_t res = NO_ERR;
    value_ptr valset = parameters(server_cb, session_cb, rpc, line, len, &res);
    // The status for a command without input counts as success, and other parse results are passed
    // on.
    return res == INFO_OPERATION_SKIPPED ? NO_ERR : res;
}

status_t do_eventlog(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                     const xmlChar *line, uint32_t len) {
    QMX_RET_IF_MISSING(!server_cb || !rpc || !line, ERR_INT_NULL_PTR);
    if (!session_cb) {
        return ERR_OPERATION_FAILED;
    }
    status_t res = NO_ERR;
    value_ptr valset = parameters(server_cb, session_cb, rpc, line, len, &res);
    const help_mode_t mode = quarn_help_mode(valset.get());
    const val_value_t *start = parm(valset.get(), "start");
    // A missing start means position 0. It applies to printing and is not used by clear.
    const uint32_t first = start ? start->v.num.u : 0;
    if (const val_value_t *show = parm(valset.get(), "show")) {
        const int32_t count = show->v.num.i;
        // Only -1, meaning no limit, and positive counts are valid. The test keeps 0 and values
        // such as -2 away from print_event_log, which would take any negative number as no limit.
        // With start 10 and show 5 the entries 10 to 14 are printed.
        if (count == 0 || count < -1) {
            log_error("\nError: invalid show count (%d)", count);
            return ERR_INVALID_VALUE;
        }
        print_event_log(server_cb, session_cb, mode, first, count);
        return NO_ERR;
    }
    if (const val_value_t *clear = parm(valset.get(), "clear")) {
        int32_t count = clear->v.num.i;
        if (count == 0 || count < -1) {
            log_error("\nError: clear event log failed\n");
            return ERR_INVALID_VALUE;
        }
        // With -1 the count is not lowered, so the loop runs until the queue is empty. A positive
        // count drops by one for each message freed: clear 3 with two messages queued frees both,
        // finds the queue empty and still ends with OK.
        while (count != 0) {
            auto *msg = dlq_dequeRec<mgr_not_msg_t>(&session_cb->notificationQ);
            if (!msg) {
                break;
            }
            // A message taken off the queue belongs to this loop and has to be freed here.
            mgr_not_free_msg(msg);
            if (count > 0) {
                --count;
            }
        }
        log_info("\nOK\n");
        return NO_ERR;
    }
    // With neither show nor clear, the log is printed from start to its end.
    print_event_log(server_cb, session_cb, mode, first, -1);
    return NO_ERR;
}
