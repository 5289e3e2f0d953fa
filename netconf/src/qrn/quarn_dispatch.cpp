/*
 * Resolves a typed or scripted line to its rpc, then either runs a handler in this process or
 * builds the rpc's input and sends it on the session. Both entry paths resolve first, send text
 * that names no rpc to no_command, and apply the disabled, pipe, group or shell rules before
 * anything runs. Local handlers go through run_local, which brackets them with the session's
 * output start and finish; server rpcs go through send_server_rpc. The pending assignment in the
 * context and the run stack's conditional state change what a line means. Recorded and echoed
 * lines pass through quarn_masked_line first.
 */
#include "quarn_dispatch.h"

#include <cstring>
#include <string>
#include <string_view>

#include "device_cfg.h"
#include "log.h"
#include "mgr_load.h"
#include "mgr_ses.h"
#include "obj_access.h"
#include "obj_flag_access.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_search.h"
#include "qmx.h"
#include "qmx_modcheck.h"
#include "quarn_assign.h"
#include "quarn_cmd.h"
#include "quarn_config.h"
#include "quarn_disabled.h"
#include "quarn_eval.h"
#include "quarn_get_cmds.h"
#include "quarn_group.h"
#include "quarn_group_cmd.h"
#include "quarn_parse.h"
#include "quarn_pipe.h"
#include "quarn_record_test.h"
#include "quarn_ses_cmd.h"
#include "quarn_unit_test_run.h"
#include "quarn_utils.h"
#include "quarn_vars.h"
#include "runstack.h"
#include "server_cb.h"
#include "session_cb.h"
#include "session_cfg.h"
#include "user_cfg.h"
#include "val.h"
#include "val_clone.h"
#include "val_set.h"
#include "xml_util.h"

namespace {

constexpr const char *QUARN_MOD = "ravav-evu";
constexpr const char *NC_MOD = "riro-vazaduv";

using qmx_text::C;
using qmx_text::X;

// A null text compares as no match, so callers can hand over a looked-up name without testing it
// first.
bool named(const xmlChar *text, const char *name) {
    return text && std::strcmp(C(text), name) == 0;
}

// The engine's own command: an rpc of its module, or any rpc the registry holds by its name.
bool is_engine_command(server_cb_t *server_cb, obj_template_t *rpc) {
    // Without a command tree only the module name decides. With one, an rpc of another module that
    // shares a registered command's name is also run locally rather than sent.
    return named(obj_get_mod_name(rpc), QUARN_MOD) ||
           (server_cb->cmdtree && find_quarn_command(server_cb, obj_get_name(rpc)) != nullptr);
}

// The commands run_session_command calls itself, around the registry's mode and top flags;
// those without a handler here run the registry's.
struct special_t {
    const char *name;
    // Null means the handler is fetched from the registry when the command runs, so the row only
    // routes the name past run_local.
    quarn_command_fn_t handler;
};
// A name listed here skips run_local in run_session_command: no session output is started and the
// program mode flags are not consulted, unless the handler answers INFO_OPERATION_SKIPPED. Row
// order has no effect, because the lookup compares whole names.
constexpr special_t SPECIALS[] = {
    {"action", nullptr},
    {"auto-test", nullptr},
    {"cache", nullptr},
    {"config", do_config},
    {"create", nullptr},
    {"delete", nullptr},
    {"delete-all", nullptr},
    {"exit", do_exit},
    {"enable", do_enable},
    {"get-locks", nullptr},
    {"get-walk", nullptr},
    {"insert", nullptr},
    {"merge", nullptr},
    {"refresh-library", nullptr},
    {"rawrpc", do_rawrpc},
    {"release-locks", nullptr},
    {"remove", nullptr},
    {"remove-all", nullptr},
    {"replace", nullptr},
    {"save", nullptr},
    {"sget", do_sget},
    {"sget-config", do_sget_config},
    {"sget-data", do_sget_data},
    {"start-rpc-timing", nullptr},
    {"stop-rpc-timing", nullptr},
    {"subscribe", do_subscribe},
    {"xget", do_xget},
    {"unsubscribe", do_unsubscribe},
    {"update-config", nullptr},
    {"xget-config", do_xget_config},
    {"xget-data", do_xget_data},
};
// Adding or removing a row breaks the build until this count is changed with it.
static_assert(sizeof(SPECIALS) / sizeof(SPECIALS[0]) == 31);

// The whole name must match; "get" does not find "get-walk". Null tells run_session_command to use
// run_local_command.
const special_t *find_special(const xmlChar *name) {
    for (const special_t &s : SPECIALS) {
        if (named(name, s.name)) {
            return &s;
        }
    }
    return nullptr;
}

// Stops at the terminator, so a blank line yields a pointer to the empty string at its end;
// callers test *p to detect that.
const xmlChar *skip_blanks(const xmlChar *p) {
    while (*p && xml_isspace(*p)) {
        ++p;
    }
    return p;
}

// The line as the recorder and the logs may see it. Masking resolves the command again, so it
// is done only for a recording that takes the step.
void record_step(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line) {
    if (!record_is_active(server_cb)) {
        return;
    }
    // The status of new_record_step is dropped: the command has already run, and a failed
    // recording must not turn its result into an error.
    const std::string shown = quarn_masked_line(server_cb, session_cb, line);
    (void)new_record_step(server_cb, session_cb, rpc, X(shown.c_str()));
}

// The masked line is made only when the debug level prints it.
void log_skipped(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *line) {
    if (log_get_debug_level() >= LOG_DEBUG_DEBUG) {
        log_debug("\nrSkipping false conditional command '%s'",
                  quarn_masked_line(server_cb, session_cb, line).c_str());
    }
}

// No rpc: the text of a line on the right of a pending assignment is the value; otherwise
// the parser's status is reported.
status_t no_command(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *line, status_t res) {
    // A pending assignment takes precedence over any parser status, so a right-hand side that is
    // no command is not reported as an error. Outer blanks go and inner ones stay: "  a b  " is
    // assigned as "a b".
    if (server_cb->result_name || server_cb->result_filename) {
        std::string text(C(skip_blanks(line)));
        while (!text.empty() && xml_isspace(static_cast<xmlChar>(text.back()))) {
            text.pop_back();
        }
        return finish_result_assign(server_cb, session_cb, nullptr, X(text.c_str()));
    }
    switch (res) {
        case ERR_DEFINITION_NOT_FOUND:
            log_error("\nError: Unrecognized command\n");
            break;
        case ERR_AMBIGUOUS_COMMAND:
            log_error("\n");
            break;
        // No rpc together with a success status is a contradiction from the resolver. It becomes
        // ERR_OPERATION_FAILED so that the caller does not take the line as done.
        case NO_ERR:
            QMX_INTERNAL_ERROR();
            res = ERR_OPERATION_FAILED;
            log_error("\nError: %s\n", status_text(res));
            break;
        default:
            log_error("\nError: %s\n", status_text(res));
            break;
    }
    return res;
}

// The content of the request: the operation's value with the line's parameters as children.
status_t build_request(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                       const xmlChar *params, val_value_t **out) {
    // The caller owns the value handed out through out. On any failure it is freed here and out is
    // left unset.
    val_value_t *content = val_new_value();
    if (!content) {
        log_error("\nError allocating a new RPC request\n");
        return ERR_INT_MALLOC_FAILED;
    }
    val_init_from_template(content, rpc);
    status_t res = NO_ERR;
    // A line that holds only the command name skips parsing, and the content stays as the template
    // made it.
    if (*params) {
        boolean from_file = FALSE;
        boolean raw = FALSE;
        val_value_t *input = parse_rpc_cli(server_cb, rpc, params, &res, &from_file, &raw);
        if (res == NO_ERR && input && !session_cb->session_vars.use_rawxml) {
            status_t expanded = NO_ERR;
            // Expansion is optional: when it fails, the parsed input is kept and res stays NO_ERR,
            // so the request still goes out with the raw XML.
            val_value_t *loaded = mgr_load_expand_rawxml(input, &expanded);
            if (expanded != NO_ERR) {
                log_debug("\nCooked XML failed (%s), using raw XML\n", status_text(expanded));
            } else if (loaded) {
                input = loaded;
            }
        }
        // Runs after the expansion, so the check sees the tree that will really be sent.
        if (res == NO_ERR && input && session_cb->session_vars.check_output) {
            res = validate_rpc_input(server_cb, session_cb, rpc, input);
        }
        if (res != NO_ERR) {
            log_error("\nError in the parameters for '%s' command (%s)\n", C(obj_get_name(rpc)),
                      status_text(res));
        } else if (input) {
            // The children change owner, which leaves input an empty shell; freeing it below does
            // not touch the request. On the error path input still holds its children and they go
            // with it.
            val_move_children(input, content);
        }
        val_free_value(input);
    }
    if (res != NO_ERR) {
        log_error("\n");
        val_free_value(content);
        return res;
    }
    *out = content;
    return NO_ERR;
}

status_t send_server_rpc(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, xmlChar *line,
                         uint32_t name_len, boolean internal) {
    const xmlChar *name = obj_get_name(rpc);
    // In program mode 2, while the command mode is normal, only the shell's own commands may be
    // sent. Lines built by the engine pass internal and are exempt.
    if (get_program_mode() == 2 && session_cb->command_mode == CMD_MODE_NORMAL && !internal &&
        !is_kq_shell_command(obj_get_mod_name(rpc), name)) {
        log_error("\nError: %s command not allowed\n", C(name));
        return ERR_OPERATION_FAILED;
    }
    val_value_t *content = nullptr;
    // name_len is an offset from the start of the line, so the parameters begin at the first
    // nonblank after it. With "get-config source=running" and name_len 10 the parser receives
    // "source=running".
    if (const status_t res =
            build_request(server_cb, session_cb, rpc, skip_blanks(line + name_len), &content);
        res != NO_ERR) {
        return res;
    }
    if (session_cb->getwalk_flag) {
        // get-walk sends the next pages from this request's input.
        val_free_value(session_cb->getwalk_value);
        // The copy has to be taken before the send, since content is not touched here once it has
        // been handed over. If cloning fails, nothing is sent and getwalk_value is left null.
        session_cb->getwalk_value = val_clone(content);
        if (!session_cb->getwalk_value) {
            val_free_value(content);
            return ERR_INT_MALLOC_FAILED;
        }
    }
    const bool nc_base = named(obj_get_mod_name(rpc), NC_MOD);
    // close-session counts only in the base module, while shutdown below is matched by name in
    // whatever module. Both flags are rewritten for each request, so marks from an earlier one do
    // not linger.
    const bool close = nc_base && named(name, "close-session");
    session_cb->shutdown_sent = named(name, "shutdown") ? TRUE : FALSE;
    session_cb->close_session_sent = close ? TRUE : FALSE;
    // A member of a group speaks for the whole group.
    const bool group = session_cb->session_cfg && session_cb->session_cfg->group;
    // content is handed over with this call and is not used or freed afterwards, whatever the
    // status.
    const status_t res = group ? send_group_request(server_cb, session_cb, rpc, content, close ? TRUE : FALSE)
                               : send_rpc_request_ex(server_cb, session_cb, rpc, content);
    if (res != NO_ERR) {
        log_error("\nError: send <%s> message failed (%s)\n", C(name), status_text(res));
        return res;
    }
    record_step(server_cb, session_cb, rpc, line);
    // The state moves to close-wait only after the send succeeded; a failed close-session returns
    // above and leaves the session's state as it was.
    if (close) {
        session_cb_set_state(session_cb, MGR_IO_ST_CONN_CLOSEWAIT);
    }
    quarn_ut_check_req(server_cb, session_cb, nullptr);
    return NO_ERR;
}

// The word of a parameter ("name=value", "--name=value", "-name value") and where its value
// begins; the value runs to the next blank outside quotes.
size_t token_end(const std::string &text, size_t pos) {
    // Holds the open quote character, or 0 outside quotes. For the text a="x y" b from position 0,
    // the blank at 4 is inside quotes and is passed over, and the result is 7, the blank after the
    // closing quote. An unclosed quote runs to the end of the text.
    char quote = 0;
    for (; pos < text.size(); ++pos) {
        const char ch = text[pos];
        if (quote) {
            // A backslash protects the next character inside double quotes only; in single quotes
            // it is an ordinary character, so the next single quote closes the value.
            if (ch == '\\' && quote == '"' && pos + 1 < text.size()) {
                ++pos;
            } else if (ch == quote) {
                quote = 0;
            }
        } else if (ch == '"' || ch == '\'') {
            quote = ch;
        } else if (xml_isspace(static_cast<xmlChar>(ch))) {
            break;
        }
    }
    return pos;
}

bool is_password_parm(obj_template_t *input, const std::string &name) {
    // An option made of dashes alone leaves an empty name, which is answered without a lookup.
    if (name.empty()) {
        return false;
    }
    obj_template_t *parm = obj_find_child(input, nullptr, X(name.c_str()));
    return parm && obj_is_password(parm);
}

}  // namespace

std::string quarn_masked_line(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *line) {
    std::string text(line ? C(line) : "");
    if (!server_cb || text.empty()) {
        return text;
    }
    uint32_t kind = 4;
    uint32_t name_len = 0;
    status_t res = NO_ERR;
    // The resolver takes a writable line, so it gets a copy. The name_len it returns is still
    // valid for text, which has the same bytes.
    std::string copy = text;
    obj_template_t *rpc = resolve_command_name(server_cb, session_cb, &kind,
                                               reinterpret_cast<xmlChar *>(copy.data()), &name_len, &res);
    // Password typing is read from the rpc's input node. Without an rpc or an input there is
    // nothing to compare names with, and the text is returned unchanged.
    obj_template_t *input = rpc ? obj_find_child(rpc, obj_get_mod_name(rpc), X("input")) : nullptr;
    if (!input) {
        return text;
    }
    size_t pos = name_len;
    bool mask_next = false;
    while (pos < text.size()) {
        while (pos < text.size() && xml_isspace(static_cast<xmlChar>(text[pos]))) {
            ++pos;
        }
        if (pos >= text.size()) {
            break;
        }
        const size_t end = token_end(text, pos);
        // The previous word was a password parameter's name without "=", so this whole word is its
        // value. The replacement changes the text's length, which makes end stale; pos therefore
        // advances by the four stars instead.
        if (mask_next) {
            text.replace(pos, end - pos, "****");
            pos += 4;
            mask_next = false;
            continue;
        }
        size_t start = pos;
        while (start < end && text[start] == '-') {
            ++start;
        }
        // The search runs to the end of the text, so an "=" found at or past end belongs to a
        // later parameter and is ignored.
        const size_t eq = text.find('=', start);
        if (eq != std::string::npos && eq < end) {
            if (is_password_parm(input, text.substr(start, eq - start))) {
                text.replace(eq + 1, end - eq - 1, "****");
                // Steps to just after the stars. In "login password=secret x" the "=" is at 14 and
                // the word ends at 21; the six value bytes become four at 15 to 18, and scanning
                // resumes at 19, the blank before x.
                pos = eq + 5;
                continue;
            }
        } else if (is_password_parm(input, text.substr(start, end - start))) {
            mask_next = true;
        }
        pos = end;
    }
    return text;
}

status_t command_needs_session(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc) {
    if (!server_cb || !rpc) {
        return ERR_MISSING_PARAMETER;
    }
    // An rpc the registry does not hold gives no record and so NO_ERR; this check speaks only for
    // registered commands.
    const quarn_command_t *command =
        server_cb->cmdtree ? find_quarn_command(server_cb, obj_get_name(rpc)) : nullptr;
    if (command && !command->top_cmd && (!session_cb || !session_cb_connected(session_cb))) {
        return INFO_OPERATION_SKIPPED;
    }
    return NO_ERR;
}

namespace {

// run_local_command; known: the registry record the name was resolved by, when there was one.
status_t run_local(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, xmlChar *line,
                   uint32_t parm_offset, boolean not_connected, const quarn_command_t *known) {
    const xmlChar *name = obj_get_name(rpc);
    // Once this succeeds, each later return goes through finish_session_output, which receives the
    // command's status. A new early return has to do the same or the output stays open.
    status_t res = start_session_output(server_cb, session_cb, name, FALSE);
    if (res != NO_ERR) {
        return res;
    }
    const uint32_t mode = get_program_mode();
    // The record found by the rpc's own name, as the registry would give it again.
    const quarn_command_t *command = known && known->rpc == rpc && named(known->name, C(name)) ? known
                                     : server_cb->cmdtree ? find_quarn_command(server_cb, name)
                                                          : nullptr;
    // The two cases share one exit. Program mode 2 answers INFO_OPERATION_SKIPPED without a
    // message; the other modes log an error and return ERR_INVALID_VALUE, and the disabled check
    // merely picks the wording.
    if (!command || (not_connected && !command->top_cmd)) {
        if (mode == 2) {
            res = INFO_OPERATION_SKIPPED;
        } else {
            if (is_a_disabled_command(server_cb, nullptr, name)) {
                log_error("\nError: The %s command is not available\n", C(name));
            } else {
                log_error("\nError: The %s command is not allowed in this mode\n", C(name));
            }
            res = ERR_INVALID_VALUE;
        }
        (void)finish_session_output(server_cb, session_cb, res);
        return res;
    }
    const boolean cond = runstack_get_cond_state(server_cb->runstack_context);
    // Modes 2 and 3 have their own flags; any other mode is judged by mode1_ok.
    const bool allowed = mode == 2 ? command->mode2_ok : (mode == 3 ? command->mode3_ok : command->mode1_ok);
    if (!allowed) {
        log_error("\nError: The %s command is not allowed in this mode\n", C(name));
        res = ERR_OPERATION_NOT_SUPPORTED;
        (void)finish_session_output(server_cb, session_cb, res);
        return res;
    }
    if (log_get_debug_level() >= LOG_DEBUG_DEBUG4) {
        log_debug4("\nStart line (%s): %s", cond ? "T" : "F",
                   quarn_masked_line(server_cb, session_cb, line).c_str());
    }
    // The block commands run in a false branch too, to keep the branches' nesting.
    const auto block_command = [name] {
        return named(name, "if") || named(name, "elif") || named(name, "else") || named(name, "end") ||
               named(name, "while");
    };
    // Program mode 2 ignores the conditional state. In the other modes, a false branch still runs
    // "end", while an ordinary command is only logged and counts as success, so the script goes
    // on.
    if (mode == 2 || cond || block_command()) {
        res = command->command_fn(server_cb, session_cb, rpc, line, parm_offset);
    } else {
        log_skipped(server_cb, session_cb, line);
        res = NO_ERR;
    }
    if (res != NO_ERR && mode != 2) {
        log_error("\n");
    }
    const status_t finished = finish_session_output(server_cb, session_cb, res);
    // The command's own error wins; a failure to finish the output is reported only when the
    // command itself succeeded.
    return res != NO_ERR ? res : finished;
}

}  // namespace

status_t run_local_command(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                           xmlChar *line, uint32_t parm_offset, boolean not_connected) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb || !rpc || !line, ERR_INT_NULL_PTR);
    // With no record passed, run_local looks the command up by the rpc's name.
    return run_local(server_cb, session_cb, rpc, line, parm_offset, not_connected, nullptr);
}

status_t dispatch_command_line(server_cb_t *server_cb, session_cb_t *session_cb, xmlChar *line,
                               boolean from_do, boolean sse_mode) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb || !line, ERR_INT_NULL_PTR);
    if (!*skip_blanks(line)) {
        return NO_ERR;
    }
    disable_ut_trace();
    uint32_t kind = 4;
    uint32_t name_len = 0;
    status_t res = NO_ERR;
    // Filled by the resolver when the name came from the registry, and passed to run_local, which
    // can then spare itself a second lookup.
    quarn_command_t *command = nullptr;
    obj_template_t *rpc =
        resolve_command_name_ex(server_cb, session_cb, &kind, line, &name_len, &res, &command);
    // An object that is no rpc is treated like an unknown name, so with an assignment pending its
    // text still becomes the value.
    if (!rpc || !obj_is_rpc(rpc)) {
        return no_command(server_cb, session_cb, line, rpc ? ERR_WRONG_DATA_TYPE : res);
    }
    const xmlChar *name = obj_get_name(rpc);
    // A server rpc cannot run here, so this block always returns. The pipe check comes first, and
    // its message therefore takes precedence over the one about the connection.
    if (!is_engine_command(server_cb, rpc)) {
        if (!quarn_pipe_allowed(session_cb, name)) {
            log_error("\nError: pipe command not allowed for '%s' command", C(name));
            return ERR_OPERATION_FAILED;
        }
        if (!sse_mode) {
            log_error("\nError: Not connected to server.\nLocal commands only in this mode.\n");
            return ERR_OPERATION_FAILED;
        }
        // The one server rpc let through in event-stream mode. run_session_command resolves the
        // line again and applies its own checks, including the one for a live manager session.
        if (named(obj_get_mod_name(rpc), NC_MOD) && named(name, "close-session")) {
            return run_session_command(server_cb, session_cb, line, FALSE, FALSE);
        }
        log_error("\nError: Not available in SSE mode.\nLocal commands only in this mode.\n");
        return ERR_OPERATION_FAILED;
    }
    if (!quarn_pipe_allowed(session_cb, name)) {
        log_error("\nError:pipe command not allowed for '%s' command", C(name));
        return ERR_OPERATION_FAILED;
    }
    if ((get_program_mode() == 2 && !is_kq_shell_command(obj_get_mod_name(rpc), name)) ||
        (from_do && !is_clear_help_quit_show(name))) {
        log_error("\nError: %s command not allowed\n", C(name));
        return ERR_OPERATION_FAILED;
    }
    res = run_local(server_cb, session_cb, rpc, line, name_len, TRUE, command);
    // A command skipped in a false branch also returns NO_ERR and is recorded, which keeps the
    // recorded script complete; failed and INFO_OPERATION_SKIPPED lines are not.
    if (res == NO_ERR) {
        record_step(server_cb, session_cb, rpc, line);
    }
    return res;
}

status_t run_command_line(server_cb_t *server_cb, session_cb_t *session_cb, xmlChar *line, boolean from_do,
                          boolean sse_mode) {
    QMX_RET_IF_MISSING(!server_cb || !line, ERR_INT_NULL_PTR);
    return dispatch_command_line(server_cb, session_cb, line, from_do, sse_mode);
}

status_t run_session_command(server_cb_t *server_cb, session_cb_t *session_cb, xmlChar *line, boolean from_do,
                             boolean internal) {
    QMX_RET_IF_MISSING(!server_cb || !line, ERR_INT_NULL_PTR);
    if (!session_cb) {
        return ERR_OPERATION_FAILED;
    }
    if (!*skip_blanks(line)) {
        return NO_ERR;
    }
    disable_ut_trace();
    // Session ids can outlive their control block, so the id is looked up as well as tested for
    // zero. This failure is returned without a log message.
    if (!session_cb->mgr_sid || !mgr_ses_get_scb(session_cb->mgr_sid)) {
        return ERR_OPERATION_FAILED;
    }
    uint32_t kind = 4;
    uint32_t name_len = 0;
    status_t res = NO_ERR;
    obj_template_t *rpc = resolve_command_name(server_cb, session_cb, &kind, line, &name_len, &res);
    if (!rpc) {
        return no_command(server_cb, session_cb, line, res);
    }
    const xmlChar *name = obj_get_name(rpc);
    if (!obj_is_rpc(rpc)) {
        // With an assignment pending, no_command stores the text and the wrong-type status is
        // never shown.
        if (server_cb->result_name || server_cb->result_filename) {
            return no_command(server_cb, session_cb, line, ERR_WRONG_DATA_TYPE);
        }
        log_error("\nError: '%s' is not a YANG rpc-stmt\n", C(name));
        return ERR_WRONG_DATA_TYPE;
    }
    qmx_module_t *mod = obj_get_mod(rpc);
    // Asked with the module's prefix, so same-named rpcs of different modules can be told apart.
    // It stands before the split into local and server commands and covers both.
    if (is_a_disabled_command(server_cb, mod ? qmx_get_mod_xmlprefix(mod) : nullptr, name)) {
        log_error("\nError: The %s command is not available\n", C(name));
        return ERR_INVALID_VALUE;
    }
    // A group member's requests go to the whole group, which cannot close or take locks as one;
    // the engine's own lines (a stop-session's close among them) are its business.
    if (!internal && session_cb->session_cfg && session_cb->session_cfg->group) {
        if (res = check_group_command(server_cb, name, session_cb); res != NO_ERR) {
            return res;
        }
    }
    if (!is_engine_command(server_cb, rpc)) {
        return send_server_rpc(server_cb, session_cb, rpc, line, name_len, internal);
    }
    if (from_do && !is_clear_help_quit_show(name)) {
        log_error("\nError: operation not allowed\n");
        return ERR_OPERATION_FAILED;
    }
    // A "do" line never takes the special route; it goes to run_local_command with the mode flags
    // checked.
    const special_t *special = from_do ? nullptr : find_special(name);
    if (special) {
        // Special commands bypass run_local and its conditional test, so the test is repeated
        // here. The skipped line is still recorded and counts as success.
        if (!runstack_get_cond_state(server_cb->runstack_context)) {
            log_skipped(server_cb, session_cb, line);
            record_step(server_cb, session_cb, rpc, line);
            return NO_ERR;
        }
        quarn_command_fn_t handler = special->handler;
        if (!handler) {
            const quarn_command_t *command =
                server_cb->cmdtree ? find_quarn_command(server_cb, name) : nullptr;
            handler = command ? command->command_fn : nullptr;
        }
        // No handler in the table and none in the registry ends as ERR_OPERATION_NOT_SUPPORTED,
        // which is returned below.
        res = handler ? handler(server_cb, session_cb, rpc, line, name_len) : ERR_OPERATION_NOT_SUPPORTED;
        if (res == NO_ERR) {
            record_step(server_cb, session_cb, rpc, line);
            return NO_ERR;
        }
        // INFO_OPERATION_SKIPPED means the handler declined the line; it falls through to
        // run_local_command for the ordinary treatment. Other errors end here.
        if (res != INFO_OPERATION_SKIPPED) {
            return res;
        }
    }
    // FALSE says the session is connected, so commands that are not top commands may run too.
    res = run_local_command(server_cb, session_cb, rpc, line, name_len, FALSE);
    if (res == NO_ERR) {
        record_step(server_cb, session_cb, rpc, line);
    }
    return res;
}

void build_prompt(server_cb_t *server_cb, session_cb_t *session_cb, xmlChar *buf, uint32_t bufsize) {
    // A zero size must be refused here, because bufsize - 1 further down would wrap around.
    QMX_VOID_IF_MISSING(!buf || bufsize == 0);
    std::string prompt;
    const boolean cond = server_cb ? runstack_get_cond_state(server_cb->runstack_context) : TRUE;
    const mgr_io_state_t state = session_cb ? session_cb_get_state(session_cb) : MGR_IO_ST_IDLE;
    // Relies on the order of the state enumeration: each state between CONN_IDLE and CONN_SHUT
    // counts as connected. A missing session counts as idle and so as unconnected.
    const bool connected = state >= MGR_IO_ST_CONN_IDLE && state <= MGR_IO_ST_CONN_SHUT;
    const bool config = session_cb && session_cb->config_mode;
    const std::string filling =
        server_cb && server_cb->fill_objname ? std::string(":") + C(server_cb->fill_objname) : std::string();
    if (!connected) {
        // With "mtu" being filled in a false branch in configure mode this gives ":mtu[F]> (c)".
        // If that does not fit with its terminator, the short form without the name is used.
        prompt = filling + (cond ? "" : "[F]") + "> " + (config ? "(c)" : "");
        if (prompt.size() >= bufsize) {
            prompt = cond ? "> " : "[F]> ";
        }
    } else {
        // The sources are tried in order and the first that applies ends the chain, even if the
        // connect parameters then turn out to lack a user or server.
        if (session_cb->session_vars.prompt_type != 0) {
            if (get_program_mode() == 2 && get_prompt()) {
                prompt += C(get_prompt());
            } else if (const session_cfg_t *cfg = session_cb->session_cfg; cfg && cfg->user && cfg->device) {
                prompt += std::string(C(cfg->user->user)) + "@" + C(cfg->device->server);
            } else if (const val_value_t *parms = get_connect_valset()) {
                const val_value_t *user = val_find_child(parms, nullptr, X("user"));
                const val_value_t *server = val_find_child(parms, nullptr, X("server"));
                if (user && server && user->v.str && server->v.str) {
                    prompt += std::string(C(user->v.str)) + "@" + C(server->v.str);
                }
            }
        }
        if (get_program_mode() == 1 && session_cb->session_cfg) {
            // The session name is appended to whatever stands in the prompt already, whereas
            // "default" is used only when nothing does. In program mode 3, user "admin" on "host1"
            // with the path "/system" in configure mode gives "admin@host1(/system)# ".
            prompt += C(get_session_name(session_cb));
        } else if (prompt.empty() && session_cb->default_session) {
            prompt += "default";
        }
        prompt += filling;
        prompt += cond ? "" : "[F]";
        if (config && session_cb->config_path && *session_cb->config_path) {
            prompt += std::string("(") + C(session_cb->config_path) + ")";
        }
        prompt += config ? "#" : ">";
        prompt += " ";
    }
    // One byte is kept for the terminator. A prompt that is too long loses its end, the closing ">
    // " or "# " included.
    const size_t len = std::min(prompt.size(), static_cast<size_t>(bufsize - 1));
    std::memcpy(buf, prompt.data(), len);
    buf[len] = 0;
}

void echo_command_line(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *line) {
    QMX_VOID_IF_MISSING(!line);
    const log_debug_t level = log_get_debug_level();
    if ((interactive_mode() && !log_is_open()) || level < LOG_DEBUG_INFO ||
        (session_cb && session_cb->config_mode)) {
        return;
    }
    // "log-info" has exactly 8 bytes and is echoed, while "log-info x" is held back until the
    // debug level is reached.
    if (std::strlen(C(line)) > 8 && std::strncmp(C(line), "log-", 4) == 0 && level < LOG_DEBUG_DEBUG) {
        return;
    }
    xmlChar prompt[QRN_PROMPT_BUFFER_SIZE];
    build_prompt(server_cb, session_cb, prompt, sizeof prompt);
    log_info("\n%s%s\n", C(prompt), quarn_masked_line(server_cb, session_cb, line).c_str());
}
