#pragma once
// What the SSH and TLS transports share of a Session's non-blocking writes: the Session of a
// protocol block while it is connected, and the head buffer of the output queue as a write in
// progress, framed once, its unsent bytes between the manager block's write offsets
// (mgr_scb_t::wr_buff, wr_pos, wr_end), freed when all of it went.
//
// Called by the transports' write functions with the API lock held.

#include <cstdint>

#include "api-session.h"
#include "mgr.h"
#include "ses.h"
#include "status.h"

namespace tesk {

// The Session of the block while its engine record is connected (manager I/O state 3 to 9);
// empty otherwise, and when there is no engine facade.
Session connected_session(const ses_scb_t *scb);

// The write in progress took nothing now: the stall starts when none was running; TRUE once it
// has lasted the send stall time-out (qmx_get_send_stall_timeout) without progress.
bool out_stall_expired(mgr_scb_t *mscb);

// Frames the buffer for the session's protocol and makes it the write in progress. A framed
// buffer's length counts from its start, an unframed one's is its end offset.
status_t out_start_buffer(ses_scb_t *scb, mgr_scb_t *mscb, ses_msg_buff_t *buff);
// Takes the buffer off the output queue and frees it; the write in progress ends.
void out_drop_buffer(ses_scb_t *scb, mgr_scb_t *mscb, ses_msg_buff_t *buff);

}  // namespace tesk
