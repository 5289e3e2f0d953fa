#pragma once
// Input framing of HTTP/1.1 responses (RESTCONF and YANG-API) and of server-sent-event
// streams; accept_buffer_http and accept_buffer_sse (ses_input.h) come in here.
//
// A response is one message of all its bytes. Its head is stored line by line (a line cut
// by a read carries over to the next) and read whole once its empty line has come, by the
// field reader of http_head.h; the head then tells where the body ends: with the head (1xx,
// 204, 304, Content-Length 0), after Content-Length bytes, at the last chunk and its
// trailer, or at the peer's close. A head that announces an event stream is a message of
// its own, and its body is read as events from then on (the session's SSE-input and
// event-stream flags set): one message per event, the values of its "data" fields each
// followed by a newline; the stream's last chunk ends it with 1010.
//
// The session's flags follow the framing: the header phase is on while a head is read,
// Content-Length or chunked transfer while such a body is; the bytes still to read of a
// body or chunk are in the remaining count (during a head, the head's bytes so far).

#include <cstddef>
#include <cstdint>

#include "procdefs.h"
#include "ses.h"
#include "status.h"

// The framings over any bytes (the HTTP one hands an event stream over to the other).
status_t ses_in_frame_http(ses_scb_t *scb, const uint8_t *p, size_t n);
status_t ses_in_frame_sse(ses_scb_t *scb, const uint8_t *p, size_t n);
// True while the session's framing reads an event stream.
boolean ses_in_sse_state(const ses_scb_t *scb);
// The peer closed the connection: a body that runs to the close is complete; an event cut
// short is dropped and the event stream has ended.
void ses_in_peer_closed(ses_scb_t *scb);
