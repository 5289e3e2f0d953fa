/*
 * Runs the script side of the command line: the if, elif, else, while and end blocks, the run
 * commands, and the command or script given for startup. The block commands only evaluate their
 * condition and hand the outcome to the runstack, which keeps the open blocks, script levels and
 * loops. Starting a script only pushes a level with the open file. runstack_run_pending then reads
 * line after line from the scripts and loops, runs each and waits for the session to become idle
 * before the next. The runstack context and its reading mark are shared by all of them, so a
 * nested run adds its level and leaves the reading to the outer loop.
 */
#include "quarn_script.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "log.h"
#include "mgr.h"
#include "mgr_io.h"
#include "mgr_ses.h"
#include "obj.h"
#include "qmx_mem.h"
#include "qmxmod_find.h"
#include "qrn_run.h"
#include "quarn_cmd.h"
#include "quarn_dispatch.h"
#include "quarn_parse.h"
#include "quarn_utils.h"
#include "quarn_vars.h"
#include "runstack.h"
#include "server_cb.h"
#include "session_cb.h"
#include "val.h"
#include "var.h"
#include "xml_util.h"
#include "xml_val.h"
#include "xmlns.h"
#include "xpath.h"
#include "xpath1.h"
#include "xpath1_res.h"

namespace {

// The longest startup command accepted, in bytes: 5000 passes, 5001 is refused.
constexpr uint32_t MAX_STARTUP_COMMAND = 5000;
// Used when a while command gives no maxloops.
constexpr uint32_t DEFAULT_MAX_LOOPS = 65535;
// A script line's reply is looked for again at least this often, whatever wakes the wait.
constexpr uint32_t IDLE_RECHECK_MS = 1000;

using qmx_text::C;

using qmx_text::X;

struct value_deleter {
    void operator()(val_value_t *val) const { val_free_value(val); }
};
using value_ptr = std::unique_ptr<val_value_t, value_deleter>;

struct text_deleter {
    void operator()(xmlChar *text) const { qmx_mem_free(text); }
};
using text_ptr = std::unique_ptr<xmlChar, text_deleter>;

// A parameter that carries a parse error counts as absent.
val_value_t *parm(val_value_t *valset, const char *name) {
    val_value_t *val = valset ? val_find_child(valset, nullptr, X(name)) : nullptr;
    return val && val->res == NO_ERR ? val : nullptr;
}

// The first parameter that carries an error, as its status.
status_t parm_error(val_value_t *valset) {
    for (val_value_t *child = valset ? val_get_first_child(valset) : nullptr; child;
         child = val_get_next_child(child)) {
        if (child->res != NO_ERR) {
            return child->res;
        }
    }
    return NO_ERR;
}

// The boolean of expr against docroot, or a new empty data container when none is given.
status_t eval_expr(runstack_context_t *rcxt, const xmlChar *expr, val_value_t *docroot, boolean *result) {
    // Owns the container only when it is made here. A docroot from the caller stays the caller's,
    // so it must not be put into this pointer.
    value_ptr own;
    if (!docroot) {
        own.reset(xml_val_new_struct(X("data"), xmlns_nc_id()));
        if (!own) {
            return ERR_INT_MALLOC_FAILED;
        }
        docroot = own.get();
    }
    xpath_pcb_t *pcb = xpath_new_pcb_ex(expr, xpath_var_callback, rcxt);
    if (!pcb) {
        return ERR_INT_MALLOC_FAILED;
    }
    status_t res = NO_ERR;
    xpath_result_t *value = xpath1_eval_expr(pcb, docroot, docroot, TRUE, FALSE, &res);
    // The result is written only on success, so the caller's value survives an error. An
    // evaluation without a value counts as false.
    if (res == NO_ERR) {
        *result = value ? xpath_cvt_boolean(value) : FALSE;
    }
    xpath_free_result(value);
    xpath_free_pcb(pcb);
    return res;
}

enum class branch_t { IF, ELIF };

status_t conditional(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                     const xmlChar *line, uint32_t len, branch_t branch) {
    QMX_RET_IF_MISSING(!server_cb || !rpc || !line, ERR_INT_NULL_PTR);
    status_t res = NO_ERR;
    const value_ptr valset(get_valset(server_cb, session_cb, rpc, line + len, &res));
    if (res != NO_ERR) {
        return res;
    }
    // A parse error in expr ends here as a missing parameter, because parm hides such a value.
    // do_while reports the parameter's own error instead.
    const val_value_t *expr = parm(valset.get(), "expr");
    if (!expr || !expr->v.str) {
        return ERR_MISSING_PARAMETER;
    }
    runstack_context_t *rcxt = server_cb->runstack_context;
    // A false branch opens false blocks, and a taken branch leaves the others false: neither
    // evaluates anything.
    boolean cond = FALSE;
    // An if is skipped when the code around it is not being run, an elif when an earlier branch of
    // its block was taken. With "if 1" followed by "elif $x", the second expression is not
    // evaluated, so an unknown variable in it causes no error.
    const bool skip = branch == branch_t::IF ? !runstack_get_cond_state(rcxt) : runstack_get_if_used(rcxt);
    if (!skip) {
        res = eval_expr(rcxt, expr->v.str, parm(valset.get(), "docroot"), &cond);
        if (res != NO_ERR) {
            return res;
        }
    }
    // The runstack is told even when the expression was skipped. A skipped if still opens a block,
    // and without it the matching end would close the block outside it.
    return branch == branch_t::IF ? runstack_handle_if(rcxt, cond) : runstack_handle_elif(rcxt, cond);
}

// else and end take no parameters: any text after the name is refused, so that a line meant
// for another command never closes a block.
status_t no_parameters(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                       const xmlChar *line, uint32_t len) {
    status_t res = NO_ERR;
    const value_ptr valset(get_valset(server_cb, session_cb, rpc, line + len, &res));
    // A line without parameters comes back as skipped and without a value set. So "end" alone
    // passes, while "end foo" is refused, whether the parser made values from the text or skipped
    // it.
    if (valset || (res == INFO_OPERATION_SKIPPED && !xml_isspace_str(line + len))) {
        return ERR_INVALID_VALUE;
    }
    return res == INFO_OPERATION_SKIPPED ? NO_ERR : res;
}

// The record of a manager session id, or NULL when the session went.
session_cb_t *record_of(uint32_t sid) {
    // Goes from the id to the session and on to the engine's record, and each step may find
    // nothing. Looking it up by id avoids touching a record that was freed in the meantime.
    ses_scb_t *scb = sid ? mgr_ses_get_scb(sid) : nullptr;
    mgr_scb_t *mscb = scb ? mgr_ses_get_mscb(scb) : nullptr;
    return mscb ? static_cast<session_cb_t *>(mscb->engine_scb) : nullptr;
}

// After a line that sent a request: the session's idle state, waited for with the API lock let
// go. *session_cb is the record found again by its manager session id; 274 when it went or can
// take no more lines.
status_t wait_until_idle(session_cb_t **session_cb) {
    // The id is read before the first wait, while the record is sure to exist. After the lock was
    // let go, the old pointer may no longer be used.
    const uint32_t sid = (*session_cb)->mgr_sid;
    for (;;) {
        // The count of state writes is taken before the state is read. If it were read afterwards,
        // a change between the two would go unnoticed, and the wait would last until its time
        // limit.
        const uint64_t seen = session_cb_state_writes();
        switch (session_cb_get_state(*session_cb)) {
            case MGR_IO_ST_IDLE:
            case MGR_IO_ST_CONN_IDLE:
                return NO_ERR;
            // These states pass by themselves: a connection being made, a reply awaited, a cancel
            // or close under way. The loop waits and looks again.
            case MGR_IO_ST_CONNECT:
            case MGR_IO_ST_CONN_START:
            case MGR_IO_ST_CONN_RPYWAIT:
            case MGR_IO_ST_CONN_CANCELWAIT:
            case MGR_IO_ST_CONN_CLOSEWAIT:
                break;
            default:
                return ERR_OPERATION_FAILED;
        }
        // Without an id the record could not be found again after the wait, so the wait is not
        // begun.
        if (sid == 0) {
            return ERR_OPERATION_FAILED;
        }
        {
            // The lock is let go only inside these braces and is held again before record_of looks
            // the session up. Others can then work on the sessions while the script waits.
            const api_unlock_scope_t unlocked;
            session_cb_wait_state_write(seen, IDLE_RECHECK_MS);
        }
        *session_cb = record_of(sid);
        // The caller's pointer is null now, which is how runstack_run_pending learns that the
        // session is gone.
        if (!*session_cb) {
            return ERR_OPERATION_FAILED;
        }
    }
}

// Stops whatever is pending: a script unwinds level by level as its lines are read, a loop
// typed at level 0 gives its lines back to the caller.
void cancel_pending(runstack_context_t *rcxt) {
    if (runstack_level(rcxt) > 0) {
        runstack_cancel(rcxt);
    } else {
        rcxt->cancel = TRUE;
    }
}

status_t start_script_level(server_cb_t *server_cb, const xmlChar *path) {
    FILE *fp = std::fopen(C(path), "r");
    if (!fp) {
        return ERR_MISSING_FILE;
    }
    // On success the new level keeps the open file. Only when no level was made does it have to be
    // closed here.
    const status_t res = new_stack_entry(server_cb->runstack_context, path, fp);
    if (res != NO_ERR) {
        std::fclose(fp);
    }
    return res;
}

}  // namespace

status_t do_if(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
               uint32_t len) {
    return conditional(server_cb, session_cb, rpc, line, len, branch_t::IF);
}

status_t do_elif(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                 uint32_t len) {
    return conditional(server_cb, session_cb, rpc, line, len, branch_t::ELIF);
}

status_t do_else(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                 uint32_t len) {
    QMX_RET_IF_MISSING(!server_cb || !rpc || !line, ERR_INT_NULL_PTR);
    const status_t res = no_parameters(server_cb, session_cb, rpc, line, len);
    return res != NO_ERR ? res : runstack_handle_else(server_cb->runstack_context);
}

status_t do_end(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                uint32_t len) {
    QMX_RET_IF_MISSING(!server_cb || !rpc || !line, ERR_INT_NULL_PTR);
    status_t res = no_parameters(server_cb, session_cb, rpc, line, len);
    if (res == NO_ERR) {
        res = runstack_handle_end(server_cb->runstack_context);
    }
    // An end typed at the prompt may complete a loop, whose lines are then waiting with nobody to
    // read them, so they are run from here. If the end came from a script, the reading mark is set
    // and the call returns at once.
    if (res == NO_ERR && runstack_get_source(server_cb->runstack_context) == RUNSTACK_SRC_LOOP) {
        res = runstack_run_pending(server_cb, session_cb);
    }
    return res;
}

status_t do_while(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                  uint32_t len) {
    QMX_RET_IF_MISSING(!server_cb || !rpc || !line, ERR_INT_NULL_PTR);
    status_t res = NO_ERR;
    const value_ptr valset(get_valset(server_cb, session_cb, rpc, line + len, &res));
    if (res != NO_ERR) {
        return res;
    }
    // A bad value has to be reported before parm is used, since parm would treat it as absent.
    // Otherwise an invalid maxloops would silently become 65535 rounds.
    if (res = parm_error(valset.get()); res != NO_ERR) {
        return res;
    }
    const val_value_t *expr = parm(valset.get(), "expr");
    if (!expr || !expr->v.str) {
        return ERR_MISSING_PARAMETER;
    }
    const val_value_t *maxloops = parm(valset.get(), "maxloops");
    const uint32_t max_loops = maxloops ? maxloops->v.num.u : DEFAULT_MAX_LOOPS;
    value_ptr docroot;
    if (val_value_t *given = parm(valset.get(), "docroot")) {
        // The loop needs the docroot after this call, but valset is freed on return. So the node
        // is first taken out of valset, and without that step it would be freed twice on an error.
        val_remove_child(given);
        docroot.reset(given);
    } else {
        docroot.reset(xml_val_new_struct(X("data"), xmlns_nc_id()));
    }
    runstack_context_t *rcxt = server_cb->runstack_context;
    xpath_pcb_t *pcb = xpath_new_pcb_ex(expr->v.str, xpath_var_callback, rcxt);
    if (!docroot || !pcb) {
        xpath_free_pcb(pcb);
        return ERR_INT_MALLOC_FAILED;
    }
    // On success the loop takes over both the expression and the docroot, which is why docroot is
    // released below. On failure both are still owned here: the expression is freed by hand, the
    // docroot by its pointer.
    res = runstack_handle_while(rcxt, max_loops, pcb, docroot.get());
    if (res != NO_ERR) {
        xpath_free_pcb(pcb);
        return res;
    }
    (void)docroot.release();
    return NO_ERR;
}

status_t do_run(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                uint32_t len) {
    QMX_RET_IF_MISSING(!server_cb || !rpc || !line, ERR_INT_NULL_PTR);
    status_t res = NO_ERR;
    const value_ptr valset(get_valset(server_cb, session_cb, rpc, line + len, &res));
    if (res != NO_ERR) {
        return res;
    }
    const val_value_t *script = parm(valset.get(), "script");
    if (!script || !script->v.str) {
        return ERR_DEFINITION_NOT_FOUND;
    }
    // Only opens the script and sets its parameters; no line has run yet. For a run command inside
    // a script the call at the end does nothing, and the outer loop reads the new level's lines
    // next.
    res = do_start_script(server_cb, script->v.str, valset.get(), nullptr);
    if (res != NO_ERR) {
        log_write("\nError: start script %s failed (%s)", C(script->v.str), status_text(res));
        return res;
    }
    return runstack_run_pending(server_cb, session_cb);
}

status_t do_run_shell(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                      const xmlChar *line, uint32_t len) {
    QMX_RET_IF_MISSING(!server_cb || !rpc || !line, ERR_INT_NULL_PTR);
    // Checked before the line is parsed, so without the setting no part of the command is looked
    // at.
    if (!get_allow_shell()) {
        log_warn("\nWarning: allow-shell is not enabled.");
        return ERR_OPERATION_NOT_SUPPORTED;
    }
    status_t res = NO_ERR;
    const value_ptr valset(get_valset(server_cb, session_cb, rpc, line + len, &res));
    if (res != NO_ERR) {
        return res;
    }
    const val_value_t *script = parm(valset.get(), "script");
    if (!script || !script->v.str) {
        return ERR_DEFINITION_NOT_FOUND;
    }
    // The script's wait finds the session the line came on again, not whichever is current.
    session_cb_t *owner = session_cb ? session_cb : server_cb->cur_session;
    res = int_start_shell_command_for(server_cb, owner, script->v.str, valset.get(), nullptr);
    if (res != NO_ERR) {
        log_write("\nError: start script %s failed (%s)", C(script->v.str), status_text(res));
    }
    return res;
}

status_t do_start_script(server_cb_t *server_cb, const xmlChar *name, val_value_t *params,
                         quarn_custom_run_t *custom) {
    QMX_RET_IF_MISSING(!server_cb, ERR_INT_NULL_PTR);
    status_t res = NO_ERR;
    // A name is searched for as a script file and takes precedence. The path in custom is opened
    // as it stands, and only when no name is given.
    if (name) {
        const text_ptr path(qmxmod_find_script_file(name, &res));
        if (!path) {
            return res != NO_ERR ? res : ERR_MISSING_FILE;
        }
        res = start_script_level(server_cb, path.get());
    } else if (custom && custom->script_path) {
        res = start_script_level(server_cb, custom->script_path);
    } else {
        return ERR_OPERATION_FAILED;
    }
    if (res != NO_ERR) {
        return res;
    }
    runstack_context_t *rcxt = server_cb->runstack_context;
    // The level is already on the stack at this point, so each failure from here on has to pop it.
    // Otherwise the script would be read later in spite of the error.
    if (!params) {
        (void)runstack_pop(rcxt);
        return ERR_OPERATION_FAILED;
    }
    static constexpr const char *POSITIONAL[] = {"P1", "P2", "P3", "P4", "P5", "P6", "P7", "P8", "P9"};
    // P1 to P9 become the local variables 1 to 9. For P3, i is 2 and '1' + 2 gives "3". A
    // parameter left out is skipped and the others keep their numbers, so P1 and P3 alone set 1
    // and 3. This comes after the push so that the variables belong to the new script's level.
    for (size_t i = 0; i < sizeof POSITIONAL / sizeof POSITIONAL[0]; ++i) {
        const val_value_t *value = parm(params, POSITIONAL[i]);
        if (!value) {
            continue;
        }
        const char number[] = {static_cast<char>('1' + i), '\0'};
        res = var_set_from_string(rcxt, X(number), value->v.str, VAR_TYP_LOCAL);
        if (res != NO_ERR) {
            (void)runstack_pop(rcxt);
            return res;
        }
    }
    return NO_ERR;
}

status_t do_startup_command(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *command) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb, ERR_INT_NULL_PTR);
    if (!command || !*command) {
        return ERR_INVALID_VALUE;
    }
    if (std::strlen(C(command)) > MAX_STARTUP_COMMAND) {
        return ERR_RESOURCE_DENIED;
    }
    log_debug("\nBegin startup command '%s'", C(command));
    // The command is run from a copy, so the caller's text is not handed to the dispatcher.
    const text_ptr line(xml_strdup(command));
    if (!line) {
        return ERR_INT_MALLOC_FAILED;
    }
    // The state selects the way: without a connection the line goes to the general dispatcher, on
    // an idle connection to the session's commands. In any other state the command fails at once,
    // as there is no waiting for the session here.
    switch (session_cb_get_state(session_cb)) {
        case MGR_IO_ST_IDLE:
            return dispatch_command_line(server_cb, session_cb, line.get(), FALSE, FALSE);
        case MGR_IO_ST_CONN_IDLE:
            return run_session_command(server_cb, session_cb, line.get(), FALSE, FALSE);
        default:
            return ERR_OPERATION_FAILED;
    }
}

status_t do_startup_script(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *runscript) {
    QMX_RET_IF_MISSING(!server_cb, ERR_INT_NULL_PTR);
    if (!runscript || !*runscript) {
        return ERR_INVALID_VALUE;
    }
    // do_run needs the run command's definition to parse its parameters, so the command table must
    // have been built before a startup script can run.
    const quarn_command_t *command = server_cb->cmdtree ? find_quarn_command(server_cb, X("run")) : nullptr;
    obj_template_t *rpc = command ? command->rpc : nullptr;
    if (!rpc) {
        return ERR_DEFINITION_NOT_FOUND;
    }
    const std::string text = std::string("script ") + C(runscript);
    log_debug("\nBegin startup script '%s'", C(runscript));
    // The text holds only parameters and no command name, so the length to skip is 0: for "init"
    // the line parsed is "script init".
    return do_run(server_cb, session_cb, rpc, X(text.c_str()), 0);
}

// Reads and runs lines until neither a script nor a loop has any left, and returns the first
// error. An error does not leave the loop: it cancels what is pending, and the loop goes on
// reading until the levels are unwound.
status_t runstack_run_pending(server_cb_t *server_cb, session_cb_t *session_cb) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb, ERR_INT_NULL_PTR);
    runstack_context_t *rcxt = server_cb->runstack_context;
    // The reading mark keeps this from being entered twice. A line run below may itself be a run
    // or an end command, which calls this again, and two readers would take lines from the same
    // levels.
    if (!get_quarn_vars()->library_mode || !rcxt || rcxt->reading) {
        return NO_ERR;
    }
    rcxt->reading = TRUE;
    status_t first = NO_ERR;
    bool session_gone = false;
    // The source is asked for again on each pass, because the line just run may have opened a
    // script, started a loop or ended one.
    for (runstack_src_t source = runstack_get_source(rcxt); source != RUNSTACK_SRC_USER;
         source = runstack_get_source(rcxt)) {
        status_t res = NO_ERR;
        const xmlChar *next =
            source == RUNSTACK_SRC_SCRIPT ? runstack_get_cmd(rcxt, &res) : runstack_get_loop_cmd(rcxt, &res);
        if (!next) {
            // End of file, a finished loop and a cancel are normal ways for a source to end, so
            // the loop just turns to the next one. Any other status is an error and cancels the
            // rest.
            if (res != NO_ERR && res != INFO_OPERATION_CANCELED && res != ERR_EOF_REACHED &&
                res != RUNSTACK_LOOP_FINISHED) {
                first = first != NO_ERR ? first : res;
                cancel_pending(rcxt);
            }
            continue;
        }
        // Lines are still read after the session went, so that the levels unwind, but none is run,
        // as session_cb is null by now.
        if (session_gone) {
            continue;
        }
        // The line lives in the level's buffer or the loop's queue, which the run may change.
        const text_ptr copy(xml_strdup(next));
        if (!copy) {
            first = first != NO_ERR ? first : ERR_INT_MALLOC_FAILED;
            cancel_pending(rcxt);
            continue;
        }
        res = quarn_run_line(server_cb, session_cb, copy.get(), FALSE);
        if (res == NO_ERR) {
            // A line may have sent a request, and the next one may depend on its reply. The record
            // may also be replaced by the one found again, so the local pointer is updated.
            res = wait_until_idle(&session_cb);
            session_gone = session_cb == nullptr;
        }
        if (res != NO_ERR) {
            // Later errors while unwinding do not replace the first one, which tells why the
            // script stopped.
            first = first != NO_ERR ? first : res;
            cancel_pending(rcxt);
        }
    }
    // The loop above has no other way out, so the mark is cleared on each path. A return added
    // inside it would leave the mark set, and later scripts and loops would not be run.
    rcxt->reading = FALSE;
    return first;
}
