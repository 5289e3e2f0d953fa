/*
 * Takes each reply from its arrival to the release of its memory. The entry point puts request and
 * reply under one owner and turns exceptions into a FALSE result; the handler below it finds the
 * context and session, makes that session current, and picks the start-up or the ordinary road.
 * The ordinary road prints first, then runs hooks and checks, then lets a pending assignment take
 * the value, and last hands what is left to the engine's request sequences. The state shared by
 * these steps travels in one struct, whose session pointer is cleared once the session is gone, so
 * that the context's current session can be restored afterwards.
 */
#include "quarn_reply.h"

#include <sys/time.h>

#include <cassert>
#include <cstdio>
#include <exception>

#include "api-status.h"
#include "log.h"
#include "mgr.h"
#include "mgr_rpc.h"
#include "obj_access.h"
#include "qmx.h"
#include "quarn_assign.h"
#include "quarn_eval.h"
#include "quarn_group.h"
#include "quarn_pipe.h"
#include "quarn_register_rsp.h"
#include "quarn_reply_print.h"
#include "quarn_reply_rest.h"
#include "quarn_show.h"
#include "quarn_show_extern.h"
#include "quarn_state.h"
#include "quarn_unit_test_run.h"
#include "quarn_utils.h"
#include "quarn_vars.h"
#include "rpc_err.h"
#include "runstack.h"
#include "server_cb.h"
#include "ses.h"
#include "session_cb.h"
#include "typ_base.h"
#include "val.h"

namespace {

using qmx_text::X;

using qmx_text::C;

bool netconf_protocol(uint32_t protocol) {
    return qmx_proto_uses_netconf_messages(protocol);
}

// The request and the reply the handler owns: freed once, whichever road it takes, unless
// handed on.
class Owned {
public:
    Owned(mgr_rpc_req_t *req, mgr_rpc_rpy_t *rpy) : req_(req), rpy_(rpy) {}
    ~Owned() { free(); }
    // A copy would free the same request and reply a second time.
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
    // Clears each pointer as it frees, so the destructor finds nothing left to do after an early
    // call.
    void free() {
        if (req_) {
            mgr_rpc_free_request(req_);
            req_ = nullptr;
        }
        if (rpy_) {
            mgr_rpc_free_reply(rpy_);
            rpy_ = nullptr;
        }
    }
    void release() {
        req_ = nullptr;
        rpy_ = nullptr;
    }

private:
    mgr_rpc_req_t *req_;
    mgr_rpc_rpy_t *rpy_;
};

// What the common start found, for the ordinary road.
struct Reply {
    ses_scb_t *scb;
    mgr_rpc_req_t *req;
    mgr_rpc_rpy_t *rpy;
    server_cb_t *server_cb;
    session_cb_t *saved;  // the context's current session when the reply came
    // The session the reply belongs to; set to NULL when handling ends the session, which
    // restore_current relies on.
    session_cb_t *record;
    mgr_scb_t *mscb;
    const xmlChar *rpc_name;
    uint32_t protocol;
    // Starts true; handle_reply lowers it when a loaded show library prints a user get itself,
    // unless tracing is on.
    bool print_netconf;
    bool anyout;
};

bool has_rpc_error(const val_value_t *reply) {
    // Children are searched for only when the value's type can have them.
    return reply && reply->obj && typ_has_children(reply->btyp) &&
           val_find_child_name(reply, X("rpc-error")) != nullptr;
}

// The roundtrip of a timed request: one line in the statistics file while timing statistics
// run, else the printed time.
void report_roundtrip(Reply &r) {
    const mgr_rpc_req_t *req = r.req;
    session_cb_t *record = r.record;
    struct timeval now {};
    (void)gettimeofday(&now, nullptr);
    long sec = static_cast<long>(now.tv_sec) - static_cast<long>(req->perf_sec);
    long usec = static_cast<long>(now.tv_usec) - static_cast<long>(req->perf_usec);
    // Borrows a second when the microseconds run backwards: sent at 10.900000 and answered at
    // 12.100000 gives 2 and -800000, which becomes 1 and 200000, printed as 1.200000. The
    // six-digit padding matters too: 5 microseconds must read 0.000005.
    if (usec < 0) {
        --sec;
        usec += 1000000;
    }
    r.anyout = true;
    if (record->session_vars.time_rpcs_stats && record->rpc_stats_fp) {
        // Flushed per line: a reader of the file sees each reply as it is timed.
        if (std::fprintf(record->rpc_stats_fp, "%ld.%06ld\n", sec, usec) < 0 ||
            std::fflush(record->rpc_stats_fp) != 0) {
            log_error("\nError: write to rpc stats file failed\n");
        }
        return;
    }
    char text[48];
    std::snprintf(text, sizeof text, "%ld.%06ld", sec, usec);
    if (interactive_mode()) {
        log_stdout("\nRoundtrip time: %s seconds\n", text);
        // An interactive run shows the time on the console and repeats it in the log file, if one
        // is open.
        if (log_get_outfile()) {
            log_write("\nRoundtrip time: %s seconds\n", text);
        }
        return;
    }
    log_write("\nRoundtrip time: %s seconds\n", text);
}

// The reply's value for a pending assignment: the whole value when it has no children, else its
// <data>, else its only child; NULL when there is nothing to take.
val_value_t *take_result(mgr_rpc_rpy_t *rpy) {
    val_value_t *reply = rpy->reply;
    if (!reply) {
        return nullptr;
    }
    if (!typ_has_children(reply->btyp) || !val_get_first_child(reply)) {
        // Detached from the reply, so that freeing the reply later does not free the value the
        // caller now holds.
        rpy->reply = nullptr;
        return reply;
    }
    val_value_t *child = val_find_child(reply, nullptr, X("data"));
    if (!child && val_get_child_count(reply) == 1) {
        child = val_get_first_child(reply);
    }
    if (child) {
        // Only the child leaves the tree; the rest stays with the reply and is freed along with
        // it.
        val_remove_child(child);
    }
    return child;
}

// The ordinary road, from the error count to the hand-off and the clean-up; the result.
boolean ordinary_reply(Reply &r) {
    session_cb_t *record = r.record;
    server_cb_t *server_cb = r.server_cb;
    mgr_rpc_req_t *req = r.req;
    mgr_rpc_rpy_t *rpy = r.rpy;
    // The controller's remote-request tracker is not part of this program (program mode 3).
    if (rpy && (rpy->error || has_rpc_error(rpy->reply))) {
        ++r.mscb->error_replies;
    }
    uint32_t rpy_type = QRN_REPLY_DATA;
    boolean errors = FALSE;
    status_t res = NO_ERR;
    bool closed = false;
    if (!rpy) {
        log_error("\nError: ravav-evu: no reply parsed\n");
        // Without any reply structure the session is given up: marking it closed leads to the
        // clean-up below and skips the hand-off. A structure without a value, the next case,
        // closes nothing by itself and still reaches the hand-off.
        record->closed = TRUE;
        closed = true;
    } else if (!rpy->reply) {
        log_error("\nError: ravav-evu: no reply parsed\n");
        closed = record->closed != FALSE;
    } else {
        if (record->session_vars.time_rpcs) {
            report_roundtrip(r);
        }
        (void)start_session_output(server_cb, record, r.rpc_name, TRUE);
        const boolean shell = server_cb->program_mode == 2 || server_cb->program_mode == 3 ? TRUE : FALSE;
        boolean anyout = r.anyout ? TRUE : FALSE;
        switch (r.protocol) {
            case QMX_PROTO_NETCONF10:
            case QMX_PROTO_NETCONF11:
            case QMX_PROTO_ZOVIZID:
                if (r.print_netconf) {
                    quarn_reply_print_netconf(server_cb, r.scb, req, rpy, record, shell, r.scb->sid,
                                              server_cb->zazov_mode, &rpy_type, &anyout, &errors);
                }
                break;
            case QMX_PROTO_YANGAPI:
            case QMX_PROTO_RESTCONF:
                // An exception while printing becomes a failed result here, so closing the output,
                // the callbacks and a pending assignment still follow. One thrown by the NETCONF
                // printing leaves this function and ends in quarn_reply.
                try {
                    quarn_reply_print_rest(r.scb, req, rpy, record, shell, r.scb->sid, server_cb->zazov_mode,
                                           r.scb->transport, &rpy_type, &anyout, &errors);
                } catch (const std::exception &) {
                    res = ERR_OPERATION_FAILED;
                }
                break;
            default:
                res = SET_ERROR(ERR_INT_INVALID_VALUE);
                break;
        }
        r.anyout = anyout != FALSE;
        // Has to follow the printing, which reads this mode to decide on unwrapped data and table
        // output.
        clear_show_data_mode(record);
        if (errors && rpy_type == QRN_REPLY_ERROR && r.rpc_name && xmlStrcmp(r.rpc_name, X("commit")) == 0 &&
            (record->config_mode || get_quarn_vars()->auto_discard_changes)) {
            // Whoever drives the edit sends the discard; the engine only says so.
            log_info("\nquarn_reply: <commit> failed. <discard-changes> will be sent.\n");
        }
        (void)finish_session_output(server_cb, record, NO_ERR);
        // A running test step checks the reply; otherwise the show library's response hook has it.
        if (ut_test_running(server_cb)) {
            validate_reply_data(server_cb, record, rpy_type, req->msg_id, req->data, rpy->reply);
        } else {
            (void)qrn_call_extern_response(server_cb, record, rpy_type, req->msg_id, req->data, rpy->reply);
        }
        (void)qrn_rsp_call_callbacks(server_cb, record, rpy_type, req->msg_id, req->data, rpy->reply);
        // The checks come after the hooks and callbacks, which therefore also see replies that
        // fail here, and before the assignment, which may take the value out of the reply.
        if (netconf_protocol(r.protocol)) {
            if (record->session_vars.check_replies && req->rpc) {
                // The parser's own result decides first; validation runs only on a reply that
                // parsed without error and whose request was not raw.
                res = rpy->res;
                if (res != NO_ERR) {
                    record->rpc_error_reply = TRUE;
                } else if (!req->raw) {
                    res = validate_rpc_reply(server_cb, record, req->rpc, rpy_type, rpy->reply);
                }
            }
        } else if (r.protocol != QMX_PROTO_YANGAPI && r.protocol != QMX_PROTO_RESTCONF) {
            res = SET_ERROR(ERR_INT_INVALID_VALUE);
        }
        if ((server_cb->result_name || server_cb->result_filename) && (errors || res != NO_ERR)) {
            // A refused or failed reply leaves its status text to the assignment, so that a
            // script can tell it from data.
            const status_t failed = res != NO_ERR        ? res
                                    : rpy->res != NO_ERR ? rpy->res
                                                         : ERR_OPERATION_FAILED;
            // The failure text comes from the first status that is set. With reply checks off, a
            // parse error is found only in rpy->res; an <rpc-error> in a reply that parsed and
            // passed its checks has neither, and gives the text of ERR_OPERATION_FAILED.
            res = finish_result_assign(server_cb, record, nullptr, X(status_text(failed)));
        } else if (server_cb->result_name || server_cb->result_filename) {
            if (val_value_t *value = take_result(rpy); value && !value->name) {
                // A value without a name is not assigned. It is already out of the reply, so
                // nothing else would free it.
                val_free_value(value);
            } else if (value) {
                res = finish_result_assign(server_cb, record, value, nullptr);
            }
        } else if (log_get_debug_level() >= LOG_DEBUG_INFO && !r.anyout && !errors &&
                   record->command_mode == CMD_MODE_NORMAL && interactive_mode() &&
                   (record->config_mode || ut_test_running(server_cb))) {
            log_debug("\nOK\n");
        }
        // If an assignment was pending, res may by now hold the outcome of that assignment rather
        // than of the checks; errors still tells of an error reply.
        if ((errors || res != NO_ERR) && runstack_level(server_cb->runstack_context) > 0) {
            runstack_cancel(server_cb->runstack_context);
        }
        // Read again, because the steps above may have closed the session.
        closed = record->closed != FALSE;
    }
    if (rpy && !closed) {
        // Worked out before the hand-off, which receives the address of the reply's value and so
        // may take it.
        const uint32_t tag = quarn_reply_error_tag(r.protocol, errors, rpy->reply);
        // A value kept earlier and not taken is the caller's no longer.
        if (record->keep_reply && record->kept_reply && rpy->reply) {
            // Happens only when a new value is there to replace it; a reply whose value is gone,
            // for instance taken whole by an assignment, leaves the kept one alone.
            val_free_value(record->kept_reply);
            record->kept_reply = nullptr;
        }
        const status_t done =
            handle_auto_request_reply(server_cb, record, r.scb, r.mscb, &rpy->reply, errors, tag);
        // A failed hand-off is only logged; it does not change the result or cancel a running
        // script.
        if (done != NO_ERR) {
            log_debug("\nProcess reply failed (%s)", status_text(done));
        }
        closed = record->closed != FALSE;
    }
    if (closed) {
        (void)update_group_session_count(server_cb, record, 0);
        // Comes after the group count, which still needs the record. From here on the record must
        // not be used, hence the NULL and the FALSE that keeps the manager off the session.
        cleanup_closed_session(server_cb, record);
        r.record = nullptr;
        return FALSE;
    }
    try {
        // Zero means the session is gone, here as in handle_reply: the hand-off can delete it
        // without the closed flag having shown it.
        if (check_session_deleted(r.scb) == 0) {
            r.record = nullptr;
            return FALSE;
        }
    } catch (const std::exception &) {
        // When the check itself throws, the record is given up as well, so restore_current treats
        // the session as gone, while the result stays TRUE.
        r.record = nullptr;
    }
    return TRUE;
}

// The context's current session as it was before the reply, unless the reply took it away.
void restore_current(Reply &r, session_cb_t *engine_record) {
    session_cb_t *saved = r.saved;
    // The saved pointer may refer to a session that no longer exists, so it is compared before any
    // use. If A was current and the reply to A ended it, a new default is chosen; if A was current
    // and the reply was for B, A simply becomes current again.
    if ((!r.record && saved == engine_record) || !saved) {
        set_new_default_session(r.server_cb);
        saved = get_cur_session(r.server_cb);
    }
    if (saved && saved != r.record) {
        set_current_session(r.server_cb, saved);
    }
}

// Returns what the manager is to be told about the session. Until ownership is released, the
// caller's Owned frees request and reply, so the early returns need no clean-up of their own.
boolean handle_reply(ses_scb_t *scb, mgr_rpc_req_t *req, mgr_rpc_rpy_t *rpy, Owned &owned) {
    const bool trace = log_get_debug_level() > LOG_DEBUG_DEBUG;
    if (trace) {
        log_debug2("\nquarn: start reply handler for SCB %u REQ '%s'", scb->sid, C(req->msg_id));
    }
    server_cb_t *server_cb = find_server_cb_for_scb(scb, TRUE);
    if (!server_cb) {
        return TRUE;
    }
    // Filled by position, so the order must match the fields of Reply; the session, its manager
    // block and the RPC name are still NULL and are set just below.
    Reply r{scb,     req,           rpy,  server_cb, get_cur_session(server_cb), nullptr, nullptr,
            nullptr, req->protocol, true, trace};
    r.rpc_name = req->rpc ? obj_get_name(req->rpc) : X("none");
    r.mscb = static_cast<mgr_scb_t *>(scb->mgrcb);
    r.record = r.mscb ? static_cast<session_cb_t *>(r.mscb->engine_scb) : nullptr;
    // A show library that takes a user get's raw output prints it itself.
    if (server_cb->show_extern_loaded && r.saved && r.saved->command_mode == CMD_MODE_USERGET) {
        r.print_netconf = trace;
    }
    if (!r.mscb || !r.record) {
        log_error("\nError: session no longer valid; dropping reply\n");
        // The reply cannot be matched to a session record, so both objects go at once; req and rpy
        // must not be touched after this.
        owned.free();
        return check_session_deleted(scb) != 0 ? TRUE : FALSE;
    }
    // Kept apart because r.record may be cleared on the way, and restore_current needs the old
    // pointer to see whether the lost session was the current one.
    session_cb_t *const engine_record = r.record;
    qmx_set_temp_modQ(&r.mscb->temp_modQ);
    if (r.record != r.saved) {
        set_current_session(server_cb, r.record);
    }
    boolean result = TRUE;
    if (scb->state == SES_ST_HELLO_WAIT || scb->state == SES_ST_XRD_WAIT ||
        scb->state == SES_ST_REST_CAPS_WAIT) {
        // Let go before the call, as the start-up handler takes over both objects; if it throws,
        // they are not freed a second time here.
        owned.release();
        result = quarn_reply_startup(scb, req, rpy, r.record);
        if (!result) {
            r.record = nullptr;
        }
        // The request may be freed by now, and the exit trace would otherwise read its message-id.
        r.req = nullptr;
        r.rpy = nullptr;
    } else {
        result = ordinary_reply(r);
    }
    restore_current(r, engine_record);
    if (trace) {
        log_debug2("\nquarn: exit reply handler for SCB %u REQ '%s'", scb->sid,
                   r.req ? C(r.req->msg_id) : "");
    }
    return result;
}

}  // namespace

boolean quarn_reply(ses_scb_t *scb, mgr_rpc_req_t *req, mgr_rpc_rpy_t *rpy) {
    assert(scb && req);
    // Declared outside the try block, so the objects outlive the handling and are freed on the way
    // out, after a caught exception too.
    Owned owned(req, rpy);
    try {
        return handle_reply(scb, req, rpy, owned);
    } catch (const tesk::StatusFailure &failure) {
        log_error("\nError: reply handler failed (%s)", status_text(failure.status()));
    } catch (...) {
        log_error("\nError: reply handler failed (%s)", status_text(ERR_INT_UNSPECIFIED_GENERAL_ERROR));
    }
    return FALSE;
}

uint32_t quarn_reply_error_tag(uint32_t protocol, boolean errors, const val_value_t *reply) {
    // A good reply gets operation-failed as well, so the tag says something only together with the
    // errors flag.
    if (!netconf_protocol(protocol) || !errors || !reply) {
        return RPC_ERR_OPERATION_FAILED;
    }
    const val_value_t *err =
        typ_has_children(reply->btyp) ? val_find_child_name(reply, X("rpc-error")) : nullptr;
    if (!err) {
        log_error("\nError: No <rpc-error> elements found\n");
        return RPC_ERR_NONE;
    }
    if (!val_find_child(err, nullptr, X("error-tag"))) {
        log_error("\nError: <rpc-error> did not contain an <error-tag>\n");
        return RPC_ERR_NONE;
    }
    const xmlChar *text = quarn_reply_error_tag_text(err);
    // An <error-tag> that is neither an enumeration nor a string has no text, and counts as none.
    return text ? rpc_err_get_errtag_enum(text) : RPC_ERR_NONE;
}
