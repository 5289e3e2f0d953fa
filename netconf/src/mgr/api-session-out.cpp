/*
 * Finds the usable session behind a control block and tracks the one buffer being written to it.
 * Starting a buffer frames it and records its write range in the mscb; dropping it clears that
 * range. A blocked write is timed by a stamp kept in the same mscb.
 */
#include "api-session-out.h"

#include <chrono>

#include "dlq.h"
#include "qmx_settings.h"
#include "ses_msg.h"
#include "ses_msg_out.h"
#include "session_cb.h"

namespace tesk {

Session connected_session(const ses_scb_t *scb) {
    Session session;
    try {
        session = Session::lookupByScb(scb);
    } catch (const StatusFailure &) {
        return Session();
    }
    const auto &data = session.data();
    if (!data || data->closed || data->mscb == nullptr) {
        return Session();
    }
    const auto *record = static_cast<const session_cb_t *>(data->mscb->engine_scb);
    const uint32_t state = record != nullptr ? record->state : MGR_IO_ST_NONE;
    if (state < MGR_IO_ST_CONNECT || state > MGR_IO_ST_CONN_SHUT) {
        return Session();
    }
    return session;
}

namespace {

// Milliseconds of the steady clock, never 0 (0 marks "not stalled").
uint64_t out_now_ms() {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count()) + 1;
}

}  // namespace

// The first call of a stall only stamps the time; the stamp stays until reset to 0. With a timeout
// of 30, a stamp of 5001 expires at 35001.
bool out_stall_expired(mgr_scb_t *mscb) {
    const uint64_t now = out_now_ms();
    if (mscb->wr_stalled_ms == 0) {
        mscb->wr_stalled_ms = now;
        return false;
    }
    return now - mscb->wr_stalled_ms >= uint64_t{qmx_get_send_stall_timeout()} * 1000;
}

status_t out_start_buffer(ses_scb_t *scb, mgr_scb_t *mscb, ses_msg_buff_t *buff) {
    // Decided before framing, since the test reads header fields the framing call may change.
    const bool framed = (scb->framing11 || scb->http_chunked_out) && buff->buffstart == SES_MSG_HDR_ROOM &&
                        buff->bufflen >= SES_MSG_HDR_ROOM;
    const status_t res = ses_msg_add_framing(scb, buff);
    if (res != NO_ERR) {
        return res;
    }
    mscb->wr_buff = buff;
    mscb->wr_pos = buff->buffstart;
    // Framed, bufflen counts from buffstart; otherwise it is an end offset, clamped to avoid a
    // negative range. Start 10 and bufflen 50 end at 60 or 50.
    mscb->wr_end = framed ? buff->buffstart + buff->bufflen
                          : (buff->bufflen > buff->buffstart ? buff->bufflen : buff->buffstart);
    return NO_ERR;
}

void out_drop_buffer(ses_scb_t *scb, mgr_scb_t *mscb, ses_msg_buff_t *buff) {
    // Unlink first: the queue header lives inside the buffer.
    dlq_remove(&buff->qhdr);
    ses_msg_free_buff(scb, buff);
    mscb->wr_buff = nullptr;
    mscb->wr_pos = 0;
    mscb->wr_end = 0;
}

}  // namespace tesk
