#pragma once
// Input framing: the bytes a session reads from its transport, cut into messages by the
// session's protocol: the NETCONF 1.0 end marker, NETCONF 1.1 chunks, HTTP/1.1 responses
// (Content-Length, chunked transfer coding, a body that runs to the close) and the events
// of a server-sent-event stream. Each complete message is marked ready and its session
// enters the input-ready queue (ses_msg.h), where the manager takes it.
//
// Every framing is byte-exact and keeps its whole state in the session between reads, so
// a marker, a chunk header, a head line or a line end may be cut by a read anywhere: the
// messages never depend on how the bytes were split. Message bytes are copied as they are,
// NUL bytes included (the XML reader refuses those later); NUL bytes between messages,
// which some peers send after a message, are skipped.
//
// What a message holds: NETCONF messages their content without the framing; an HTTP
// response all its bytes, status line, fields, empty line and body as sent (chunk framing
// included, for the HTTP reader to decode); an event of a stream the values of its "data"
// fields, each followed by a newline.
//
// Runs on the thread that holds the engine's API mutex (ses_msg.h): it takes no lock.

#include <cstddef>
#include <cstdint>

#include "procdefs.h"
#include "ses.h"
#include "status.h"

// Framing states (the session's instate; SES_INST_IDLE, 1, is between messages).
// NETCONF 1.1 (RFC 6242 chunks): 2 inside chunk data; 3 reading a chunk header (sub-state 1
// expects "#", 2 the first digit, 3 to 12 further digits or the newline, 13 too many
// digits); 4 after chunk data (sub-state 0 expects a newline, 1 "#", 2 a digit or a
// second "#"); 5 end of chunks (sub-state 3 expects the final newline).
inline constexpr uint32_t SES_INST_INMSG = 2;
inline constexpr uint32_t SES_INST_INSTART = 3;
inline constexpr uint32_t SES_INST_INBETWEEN = 4;
inline constexpr uint32_t SES_INST_INEND = 5;
// NETCONF 1.0: 2 inside a message; 5 matching the end marker "]]>]]>", the sub-state
// counting the characters matched (held back, never stored); 6 a newline followed the
// marker at the end of a read, and the next byte tells whether the peer switched to chunks.
inline constexpr uint32_t SES_INST_V10_NEWLINE = 6;
// Set in the sub-state, and kept there, once a peer put a chunk header right after a 1.0
// message (its hello): from then on the session's input is read as chunks whatever its
// protocol says, until the hello exchange sets the protocol itself.
inline constexpr uint32_t SES_INSUB_PEER_CHUNKED = 0x100;

// HTTP responses: 1 (idle) reading the head; then the body by its kind.
inline constexpr uint32_t SES_INST_HTTP_LENGTH = 20;      // Content-Length bytes
inline constexpr uint32_t SES_INST_HTTP_CHUNK_SIZE = 21;  // a chunk-size line
inline constexpr uint32_t SES_INST_HTTP_CHUNK_DATA = 22;
inline constexpr uint32_t SES_INST_HTTP_CHUNK_END = 23;  // the CR LF after chunk data
inline constexpr uint32_t SES_INST_HTTP_TRAILER = 24;    // trailer fields up to the empty line
inline constexpr uint32_t SES_INST_HTTP_CLOSE = 25;      // a body that runs to the close
// Server-sent events, in chunked coding or running to the close.
inline constexpr uint32_t SES_INST_SSE_CHUNK_SIZE = 30;
inline constexpr uint32_t SES_INST_SSE_CHUNK_DATA = 31;
inline constexpr uint32_t SES_INST_SSE_CHUNK_END = 32;
inline constexpr uint32_t SES_INST_SSE_PLAIN = 33;

// Prolog states of a message handed to the XML reader (ses_read_cb).
inline constexpr uint32_t SES_PROLOG_NONE = 0;    // nothing handed out yet
inline constexpr uint32_t SES_PROLOG_WAIT = 1;    // too few bytes yet to decide
inline constexpr uint32_t SES_PROLOG_DONE = 2;    // decided
inline constexpr uint32_t SES_PROLOG_PROBED = 3;  // the reader's 4-byte probe was answered

// Reads once from the session (its read function, else its descriptor) and frames what
// came. Repeats while a read function filled the whole read buffer and the newest message
// is still incomplete, up to 32 reads in one call. 0 when the read was handled (complete messages are on the
// input-ready queue); 233 without session; 1010 when the peer closed the connection (a
// body that runs to the close is completed first), a server-sent-event stream ended, or the
// session is shutting down; 240 when the read failed; 273 for the udp-notif transport or
// protocol; 378 for bad NETCONF framing; 258 for bad HTTP framing; 269 or 3 when no buffer
// or message can be had; 259 when a message (or a chunk or body length it announces) would
// pass the message byte cap, the message then dropped; 4 for a protocol without framing.
status_t ses_accept_input(ses_scb_t *scb);

// The framings over the first count bytes of the session's read buffer (from start for
// 1.1, where a 1.0 read hands over). Same results as ses_accept_input, 1010 only for the
// end of an event stream.
status_t accept_buffer_ssh_v10(ses_scb_t *scb, size_t count);
status_t accept_buffer_ssh_v11(ses_scb_t *scb, size_t count, size_t start);
status_t accept_buffer_http(ses_scb_t *scb, size_t count);
status_t accept_buffer_sse(ses_scb_t *scb, size_t count);

// The XML reader's input callback (context is the session): copies bytes of the session's
// first input message, following its buffers, and answers 0 at its end. The reader's first
// request of exactly 4 bytes is answered "\n<?x", and the message then begins with a
// newline and an XML declaration (its own, or one put in front), so that the declaration
// becomes the data of that harmless processing instruction. The buffers it has read past go
// back to the session at once, so the message cannot be read again from its start. -1 for a
// missing argument, a session shutting down, or a message refused for its attributes.
int ses_read_cb(void *context, char *buffer, int len);
// Run by the reader's input callback each time it has handed out the next part of a message:
// the manager gives other work its turn there while a long message is parsed (its session's
// blocks and message stay as they are across the call). NULL for none.
using ses_input_break_fn_t = void (*)(ses_scb_t *scb);
void ses_set_input_break_fn(ses_input_break_fn_t fn);
// Attributes (namespace declarations included) one start tag may carry: the reader's input
// callback refuses the message, with -1 from then on, as soon as a tag passes it. Real data
// carries a handful.
inline constexpr uint32_t SES_MAX_ATTRS_PER_ELEMENT = 1024;

// Copies one line of the session's first input message into buffer (size bytes with the
// NUL), from the message's read position across its buffers; a newline ends the line and is
// kept, the end of the message ends it too. A line that fills the buffer without a newline
// is cut after its last blank and the read position moves back by exactly what was cut, so
// the next call starts there (without a blank it is returned whole, with a warning). 274 for
// a size below 16 or a missing argument; 2001 for a session shutting down; 244 when there is
// no input message or nothing left in it; 259 for a full line when size reaches the
// library's longest string.
status_t ses_get_line(xmlChar *buffer, uint32_t size, ses_scb_t *scb);
