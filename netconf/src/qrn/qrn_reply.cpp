#include "qrn_reply.h"

#include <sys/time.h>

#include <cstdio>

#include "log.h"
#include "mgr.h"
#include "mgr_rpc.h"
#include "obj_access.h"
#include "qrn_hooks.h"
#include "quarn_assign.h"
#include "quarn_eval.h"
#include "quarn_pipe.h"
#include "quarn_reply_rest.h"
#include "quarn_show.h"
#include "quarn_state.h"
#include "quarn_table.h"
#include "quarn_utils.h"
#include "server_cb.h"
#include "ses.h"
#include "session_cb.h"
#include "typ_base.h"
#include "val.h"
#include "val_clone.h"
#include "val_dump.h"
#include "xml_util.h"

namespace {

// A reply value with children to look in: an HTTP response without a body (204) leaves the
// reply's empty value untyped.
const val_value_t *complex_reply(const mgr_rpc_rpy_t *rpy) {
    return rpy->reply && typ_has_children(rpy->reply->btyp) ? rpy->reply : nullptr;
}

// An error reply: the manager said so, its parse failed, or it holds an <rpc-error>.
bool is_error(const mgr_rpc_rpy_t *rpy) {
    const val_value_t *reply = complex_reply(rpy);
    return rpy->error || rpy->res != NO_ERR ||
           (reply && val_find_child_name(reply, reinterpret_cast<const xmlChar *>("rpc-error")));
}

// An HTTP response carries no message-id: it answers the request it came for.
void hand_to_session(ses_scb_t *scb, const mgr_rpc_req_t *req, const mgr_rpc_rpy_t *rpy) {
    const qrn_session_api_t *api = qrn_get_session_api();
    const xmlChar *msg_id = rpy->msg_id != nullptr ? rpy->msg_id : req != nullptr ? req->msg_id : nullptr;
    if (api != nullptr && rpy->reply != nullptr) {
        api->deliver_reply(scb, rpy->reply, is_error(rpy) ? TRUE : FALSE, msg_id);
    }
}

// A line that assigned its command's result waits for this reply: the reply's data (its <data>
// when it has one), or the status text of an error.
void finish_assignment(session_cb_t *record, const mgr_rpc_rpy_t *rpy, status_t checked) {
    server_cb_t *server_cb = session_cb_server_cb(record, TRUE);
    if (!server_cb || (!server_cb->result_name && !server_cb->result_filename)) {
        return;
    }
    if (is_error(rpy) || !rpy->reply || checked != NO_ERR) {
        const status_t res = checked != NO_ERR    ? checked
                             : rpy->res != NO_ERR ? rpy->res
                                                  : ERR_OPERATION_FAILED;
        (void)finish_result_assign(server_cb, record, nullptr,
                                   reinterpret_cast<const xmlChar *>(status_text(res)));
        return;
    }
    const val_value_t *data = complex_reply(rpy)
                                  ? val_find_child_name(rpy->reply, reinterpret_cast<const xmlChar *>("data"))
                                  : nullptr;
    (void)finish_result_assign(server_cb, record, val_clone(data ? data : rpy->reply), nullptr);
}

// The reply as check-replies sees it; a refused reply's status, or 0.
status_t check_reply(session_cb_t *record, const mgr_rpc_req_t *req, const mgr_rpc_rpy_t *rpy) {
    server_cb_t *server_cb = session_cb_server_cb(record, TRUE);
    if (!server_cb || !req || !req->rpc || !record->session_vars.check_replies) {
        return NO_ERR;
    }
    const val_value_t *reply = complex_reply(rpy);
    uint32_t kind = QRN_REPLY_DATA;
    if (is_error(rpy)) {
        kind = QRN_REPLY_ERROR;
    } else if (!reply || val_find_child_name(reply, reinterpret_cast<const xmlChar *>("ok"))) {
        kind = QRN_REPLY_OK;
    }
    return validate_rpc_reply(server_cb, record, req->rpc, kind, rpy->reply);
}

// The round trip of a timed request: one line in the statistics file while timing runs, else
// the printed time.
void report_roundtrip(session_cb_t *record, const mgr_rpc_req_t *req) {
    if (!req || !record->session_vars.time_rpcs) {
        return;
    }
    struct timeval now {};
    (void)gettimeofday(&now, nullptr);
    long sec = static_cast<long>(now.tv_sec) - static_cast<long>(req->perf_sec);
    long usec = static_cast<long>(now.tv_usec) - static_cast<long>(req->perf_usec);
    if (usec < 0) {
        --sec;
        usec += 1000000;
    }
    if (record->session_vars.time_rpcs_stats && record->rpc_stats_fp) {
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
    }
    log_write("\nRoundtrip time: %s seconds\n", text);
}

// The reply's output passes the session's pipe, capture and pager like a command's does.
void print_reply(session_cb_t *record, const mgr_rpc_req_t *req, const mgr_rpc_rpy_t *rpy) {
    server_cb_t *server_cb = session_cb_server_cb(record, TRUE);
    if (!server_cb) {
        return;
    }
    const xmlChar *name = req && req->rpc ? obj_get_name(req->rpc) : nullptr;
    (void)start_session_output(server_cb, record, name, TRUE);
    const val_value_t *reply = complex_reply(rpy);
    const val_value_t *data = reply && !is_error(rpy)
                                  ? val_find_child_name(reply, reinterpret_cast<const xmlChar *>("data"))
                                  : nullptr;
    // The reply to a show data request prints as a table when it fits; any other data as it is.
    if (data && !(show_data_mode(record) && check_table_output(server_cb, record, rpy->reply))) {
        val_dump_value(const_cast<val_value_t *>(data), 0, LOG_DEBUG_INFO);
    }
    (void)finish_session_output(server_cb, record, NO_ERR);
    clear_show_data_mode(record);
}

}  // namespace

boolean quarn_reply(ses_scb_t *scb, mgr_rpc_req_t *req, mgr_rpc_rpy_t *rpy) {
    auto *mscb = scb ? static_cast<mgr_scb_t *>(scb->mgrcb) : nullptr;
    auto *record = mscb ? static_cast<session_cb_t *>(mscb->engine_scb) : nullptr;
    // A session still starting answers its own start-up requests.
    if (record && req &&
        (scb->state == SES_ST_HELLO_WAIT || scb->state == SES_ST_XRD_WAIT ||
         scb->state == SES_ST_REST_CAPS_WAIT)) {
        return quarn_reply_startup(scb, req, rpy, record);
    }
    if (rpy) {
        if (record) {
            report_roundtrip(record, req);
            finish_assignment(record, rpy, check_reply(record, req, rpy));
        }
        hand_to_session(scb, req, rpy);
        if (record) {
            print_reply(record, req, rpy);
        }
    }
    if (record) {
        // A value kept earlier and not taken is the caller's no longer.
        if (record->keep_reply && record->kept_reply && rpy && rpy->reply) {
            val_free_value(record->kept_reply);
            record->kept_reply = nullptr;
        }
        val_value_t *value = rpy ? rpy->reply : nullptr;
        const status_t res = handle_auto_request_reply(session_cb_server_cb(record, TRUE), record, scb, mscb,
                                                       &value, rpy && is_error(rpy) ? TRUE : FALSE, 0);
        if (rpy) {
            rpy->reply = value;
        }
        if (res != NO_ERR && res != INFO_OPERATION_SKIPPED) {
            log_debug("\nquarn_reply: reply step failed (%s)", status_text(res));
        }
    }
    mgr_rpc_free_request(req);
    mgr_rpc_free_reply(rpy);
    (void)check_session_deleted(scb);
    return TRUE;
}
