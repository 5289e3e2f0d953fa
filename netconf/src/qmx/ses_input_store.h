#pragma once
// The message store that every input framing writes into: the session's open message (the
// newest of its message queue while it is not ready), bytes appended across its 9,000-byte
// buffers (or into one block for a body read as one piece), and the completion that hands it to the manager.
// While a message fills, each buffer's position is its write position; a full buffer gets its length and
// position 0; a complete message's last buffer gets its length and the last flag, every position is 0.

#include <cstddef>
#include <cstdint>

#include "ses.h"
#include "ses_msg.h"
#include "status.h"

// The bytes a buffer holds while its message fills: a full one's length, else its position.
inline size_t ses_in_filled(const ses_msg_buff_t *buff) {
    return buff->bufflen == buff->buffsize ? buff->bufflen : buff->buffpos;
}
// The open message, or NULL when the newest message is ready or there is none.
ses_msg_t *ses_in_open_msg(ses_scb_t *scb);
// The open message, a new one appended when there is none: 3 or 269 as ses_msg.h says.
status_t ses_in_get_msg(ses_scb_t *scb, ses_msg_t **msg);
// Appends n bytes to the open message (made when needed). A buffer begun by these bytes is
// flagged binary when one of its first 100 bytes is a control character other than tab,
// CR and LF. 3 or 269 when no message or buffer can be had (the bytes before stay); 259 past
// the message byte cap (ses_in_need_room).
status_t ses_in_store(ses_scb_t *scb, const uint8_t *p, size_t n);
// The next size bytes of the open message (made when needed) go to one block of their own,
// a large buffer after the bytes so far, for a body that is read as one piece: the block is
// handed over as it is rather than joined from the buffers later. size is under the message
// byte cap (ses_in_need_room) and more than one buffer holds. 3 or 269 as ses_msg.h says;
// nothing happens to a message being dropped.
status_t ses_in_store_whole(ses_scb_t *scb, uint64_t size);
// Room for more bytes in the open message (made when needed) under the message byte cap
// (qmx_get_max_msg_bytes); past it the message is dropped, its buffers given back, and 259
// returned, which closes the session. Framings call it too where a count announces bytes to
// come (a chunk size, a Content-Length), so that the announcement alone is refused.
status_t ses_in_need_room(ses_scb_t *scb, uint64_t more);
// From now on the open message is dropped as it comes: its buffers go back at once, later
// bytes are counted against the cap but not kept, and at its end it is removed instead of
// handed over. Nothing happens without an open message.
void ses_in_discard_open_msg(ses_scb_t *scb);
// Marks the message complete and puts the session on the input-ready queue (a discarded
// message is removed instead).
void ses_in_finish_msg(ses_scb_t *scb, ses_msg_t *msg);
// Debug trace of a read of count bytes from the read buffer under the framing's label; at
// debug4 with the session's binary-dump flag, a read with control characters in its first
// 100 bytes is hex-dumped instead.
void ses_in_trace(const ses_scb_t *scb, const char *label, size_t count);

// The NETCONF framings over any bytes, for the hand-over between them (ses_input.cpp).
status_t ses_in_frame_v10(ses_scb_t *scb, const uint8_t *p, size_t n);
status_t ses_in_frame_v11(ses_scb_t *scb, const uint8_t *p, size_t n);
