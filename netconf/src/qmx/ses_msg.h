#pragma once
// Message buffers and output framing. All session data, in and out, travels in 9,000-byte
// buffers grouped into messages and recycled: buffers through a cache per session, messages
// through one pool per process. Output buffers reserve 10 bytes in front of the payload
// for a chunk header, so framing copies nothing. The ready queues tell the manager's I/O
// pass which sessions have complete input or pending output.
//
// Concurrency: the message pool and both ready queues are process-wide and unlocked, and a
// session's buffers belong to it alone. Only the thread holding the engine's API mutex (the
// I/O pass, or the caller that holds it) may call anything here.

#include <cstddef>
#include <cstdint>

#include "dlq.h"
#include "procdefs.h"
#include "qmx_valrec.h"
#include "ses.h"
#include "status.h"

inline constexpr uint32_t SES_MSG_BUFFSIZE = 9000;
// Room behind the data for a framing trailer ("\n##\n", or CR LF and "0" CR LF CR LF).
inline constexpr uint32_t SES_MSG_TRAILER_ROOM = 8;
// Header room in front of a framed output buffer's payload.
inline constexpr uint32_t SES_MSG_HDR_ROOM = 10;
// Per-session and per-process limits.
inline constexpr uint32_t SES_MAX_FREE_BUFFERS = 32;
inline constexpr uint32_t SES_MAX_FREE_MSGS = 32;
inline constexpr uint32_t SES_MAX_BUFFERS = 499999;
// One gathered send takes at most this many buffers and bytes.
inline constexpr uint32_t SES_MAX_BUFFSEND = 32;
inline constexpr uint32_t SES_MAX_BYTESEND = 65535;

struct ses_msg_buff_t {
    dlq_hdr_t qhdr;
    uint64_t buffstart;  // first byte to send; after framing where the chunk header begins
    uint64_t bufflen;    // end of the valid bytes; after framing the count to send from start
    uint64_t buffpos;    // write or read position; send position while queued for output
    boolean islast;      // ends its message
    boolean isbinary;
    // The bytes: the record's own, or a block of its own for an HTTP body stored whole (a
    // large buffer), with buffsize bytes before the trailer room.
    xmlChar *buff;
    uint64_t buffsize;
    xmlChar own[SES_MSG_BUFFSIZE + SES_MSG_TRAILER_ROOM];
};

// Why the input framing ended an HTTP response head early, so that its reader can name
// the cause instead of seeing a head that merely stops.
enum ses_msg_cut_t : uint8_t {
    SES_MSG_CUT_NONE = 0,
    SES_MSG_CUT_HEAD_LINE_TOO_LONG,
    SES_MSG_CUT_HEAD_TOO_LONG,
    SES_MSG_CUT_UNASKED_STREAM,  // an event stream answers a request that asked for none
};

struct ses_msg_t {
    dlq_hdr_t qhdr;
    boolean ready;                // complete
    ses_msg_buff_t *curbuff;      // read buffer, NULL until reading starts
    dlq_hdr_t buffQ;              // ses_msg_buff_t
    uint32_t prolog_state;        // of the XML read callback
    uint64_t chunk_bytes;         // NETCONF 1.1 input: bytes of the current chunk received
    uint64_t chunk_size;          // and its size
    qmx_msg_encoding_t encoding;  // 0 unset, 2 JSON, 3 CBOR
    ses_msg_cut_t cut;            // set when the framing refused the rest of the head
    boolean discard;              // its request is gone: the bytes are counted, not kept
    uint64_t bytes;               // bytes the framing took for it (kept or discarded)
    uint8_t tag_state;            // of the attribute count over the bytes handed to the reader
    boolean tag_refused;          // an element had too many attributes: the reader gets -1
    uint32_t tag_attrs;           // attributes of the start tag being handed over
};

struct ses_msg_tempchunk_t {
    dlq_hdr_t qhdr;
    xmlChar *data;  // owned
    uint32_t len;
};

// Once per process (a second call does nothing); ses_msg_cleanup frees the pooled messages.
void ses_msg_init(void);
void ses_msg_cleanup(void);
boolean ses_msg_is_initialized(void);

// A zeroed message from the pool or the heap: 233 for a missing out argument, 3 when
// memory runs out.
status_t ses_msg_new_msg(ses_msg_t **msg);
// Releases the message's buffers to the session (NULL: freed), then pools the message
// while fewer than 32 are pooled, else frees it. NULL message ignored.
void ses_msg_free_msg(ses_scb_t *scb, ses_msg_t *msg);
// A buffer from the session's cache or the heap, reset for input or output: 233 for a
// missing argument, 269 past 499,999 buffers in use, 3 when memory runs out.
status_t ses_msg_new_buff(ses_scb_t *scb, boolean outbuff, ses_msg_buff_t **buff);
// Back to the session's cache (at most 32), or freed when the cache is full, the session
// is shutting down (state above 6) or there is no session. NULL ignored.
void ses_msg_free_buff(ses_scb_t *scb, ses_msg_buff_t *buff);
// An input buffer whose bytes are a block of size bytes (and the trailer room) of its own, for
// a body that is read as one piece: the block is never copied, only handed over
// (ses_msg_take_block). Errors as ses_msg_new_buff; 3 also when the block cannot be had.
status_t ses_msg_new_large_buff(ses_scb_t *scb, uint64_t size, ses_msg_buff_t **buff);
// True for a buffer made by ses_msg_new_large_buff that still holds its block.
boolean ses_msg_is_large_buff(const ses_msg_buff_t *buff);
// Hands over a large buffer's block, its bufflen bytes (*len; an input buffer's start at 0) and
// a NUL after them (for qmx_mem_free), and frees the buffer; NULL for any other buffer, which is
// left as it was.
xmlChar *ses_msg_take_block(ses_scb_t *scb, ses_msg_buff_t *buff, uint64_t *len);
// Position 0, flags clear; start and length 10 for an output buffer of a framed session,
// else 0. Returns that value.
uint64_t ses_msg_reset_outbuff(ses_scb_t *scb, boolean outbuff, ses_msg_buff_t *buff);
// Stores one byte: 233 for a missing argument, 106 when the buffer has reached the
// session's chunk size (less 8 when framed).
status_t ses_msg_put_char(ses_scb_t *scb, ses_msg_buff_t *buff, xmlChar ch);

// The ready queues. make appends the session's entry unless it is queued; take removes the
// first entry that fits and answers NULL when none does. Entries are looked for by a walk,
// which stays short: a queue holds at most one entry per open session.
void ses_msg_make_inready(ses_scb_t *scb);
void ses_msg_make_outready(ses_scb_t *scb);
void ses_msg_make_outready_tcontrol(ses_scb_t *scb);
ses_ready_t *ses_msg_take_inready(boolean control_only);
ses_ready_t *ses_msg_take_inready_sid(uint32_t sid);
ses_ready_t *ses_msg_take_outready(void);
ses_ready_t *ses_msg_take_outready_tcontrol(void);
// Called after an entry joined the output-ready queue (NULL: nobody), so that a thread that
// pauses until there is work learns of it; installed by the layer that writes the queue out.
using ses_msg_outready_fn_t = void (*)(void);
void ses_msg_set_outready_fn(ses_msg_outready_fn_t fn);
// Takes the session's entries off both queues (a session that goes).
void ses_msg_unmake_ready(ses_scb_t *scb);
