#include "qrn_reply.h"

#include "api-session.h"
#include "log.h"
#include "mgr.h"
#include "mgr_rpc.h"
#include "session_cb.h"
#include "val.h"
#include "xml_util.h"

namespace {

// An error reply: the manager said so, its parse failed, or it holds an <rpc-error>.
bool is_error(const mgr_rpc_rpy_t *rpy) {
    return rpy->error || rpy->res != NO_ERR ||
           (rpy->reply && val_find_child_name(rpy->reply, reinterpret_cast<const xmlChar *>("rpc-error")));
}

void hand_to_session(ses_scb_t *scb, mgr_rpc_rpy_t *rpy) {
    try {
        const tesk::Session session = tesk::Session::lookupByScb(scb);
        if (!session.data() || !rpy->reply) {
            return;
        }
        // A recorded error reply is delivered as well, so that the recording caller learns
        // that it failed.
        const bool error = is_error(rpy);
        if (session._recordReply(rpy->reply) && !error) {
            return;
        }
        const tesk::xstring id =
            rpy->msg_id ? tesk::xstring(reinterpret_cast<const char *>(rpy->msg_id)) : tesk::xstring(nullptr);
        tesk::ResponseCapture capture(session, tesk::ResponseCapture::kReply);
        capture.deliverValue(rpy->reply, false, error, id);
    } catch (...) {
        log_debug("\nquarn_reply: get session failed\n");
    }
}

}  // namespace

boolean quarn_reply(ses_scb_t *scb, mgr_rpc_req_t *req, mgr_rpc_rpy_t *rpy) {
    auto *mscb = scb ? static_cast<mgr_scb_t *>(scb->mgrcb) : nullptr;
    auto *record = mscb ? static_cast<session_cb_t *>(mscb->engine_scb) : nullptr;
    if (rpy) {
        hand_to_session(scb, rpy);
        if (record && record->keep_reply && rpy->reply) {
            val_free_value(record->kept_reply);
            record->kept_reply = rpy->reply;
            rpy->reply = nullptr;
        }
    }
    if (record && dlq_isEmpty(&mscb->reqQ) && session_cb_get_state(record) == MGR_IO_ST_CONN_RPYWAIT) {
        session_cb_set_state(record, MGR_IO_ST_CONN_IDLE);
    }
    mgr_rpc_free_request(req);
    mgr_rpc_free_reply(rpy);
    return TRUE;
}
