#pragma once
// Output framing and sending: a finished output buffer is framed in the room reserved in
// front of its payload (NETCONF 1.1 chunks or HTTP chunked transfer coding) and written at
// once (direct-send mode) or queued for the manager's I/O pass. Same concurrency rule as
// ses_msg.h: only the holder of the engine's API mutex calls these.

#include "procdefs.h"
#include "ses.h"
#include "ses_msg.h"
#include "status.h"

// Finishes the current output buffer: in direct-send mode it is written now (HTTP chunked
// output goes on after it when start_http_chunking) and reset for reuse; in queued mode it
// joins the output queue, the session the output-ready queue, and a fresh buffer is current.
status_t ses_msg_new_output_buff(ses_scb_t *scb, boolean start_http_chunking);
// Ends a message's output: written now in direct-send mode, else queued for the I/O pass.
void ses_msg_finish_outmsg(ses_scb_t *scb);
// Writes the chunk header into the reserved room and the trailer behind the payload (the
// end-of-chunks marker or the last HTTP chunk when the buffer ends its message); start and
// length then frame exactly the bytes to send. Nothing for an unframed session.
status_t ses_msg_add_framing(ses_scb_t *scb, ses_msg_buff_t *buff);
// Frames and writes one buffer on the session's descriptor: 400 once output failed,
// otherwise what the send gives.
status_t do_send_buff(ses_scb_t *scb, ses_msg_buff_t *buff);
// Sends the output queue (the I/O pass, for a session off the output-ready queue). An
// interrupted send is retried; a send that would block keeps the rest queued and answers 0.
// 400 once the output failed: what is queued may miss bytes.
// *logged tells whether a line was logged.
status_t ses_msg_send_buffs(ses_scb_t *scb, boolean *logged);

// The input handler a blocked send runs (send_buff's callback, cbarg the session): 258
// without session, else the handler the input side installed (2001 while there is none).
status_t ses_msg_read_cb(void *scb);
using ses_msg_accept_fn_t = status_t (*)(ses_scb_t *scb);
void ses_msg_set_accept_input(ses_msg_accept_fn_t fn);
