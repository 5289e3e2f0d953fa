// Input framing of HTTP/1.1 responses and server-sent-event streams (see ses_input_http.h).

#include "ses_input_http.h"

#include <cstring>

#include "dlq.h"
#include "http_head.h"
#include "log.h"
#include "ses_input.h"
#include "ses_input_store.h"
#include "ses_msg.h"

namespace {

// Head and trailer lines keep, in the sub-state, the bytes of the line so far (shifted by
// one) and whether the last of them was a CR.
constexpr uint32_t LINE_CR = 1;

// Event streams keep the chunk-size line's state in the low half of the sub-state and the
// event line's state in the high half.
constexpr uint32_t EV_SHIFT = 16;
constexpr uint32_t CHUNK_LINE_MASK = (1u << EV_SHIFT) - 1;
enum ev_state_t : uint32_t {
    EV_LINE_START = 0,
    EV_NAME = 1,         // the field name; how much of "data" it matched is kept beside
    EV_VALUE_START = 2,  // after "data:", where one space is dropped
    EV_VALUE = 3,
    EV_SKIP = 4,  // a comment or another field, up to the line end
};
constexpr uint32_t EV_STATE_MASK = 0x7;
constexpr uint32_t EV_CR = 0x8;  // the last byte was a CR, so an LF right after it ends nothing
constexpr uint32_t EV_MATCH_SHIFT = 4;
constexpr uint32_t EV_NOT_DATA = 5;  // matched count of a name that is not "data"
constexpr char DATA_NAME[] = "data";
constexpr uint32_t DATA_NAME_LEN = 4;

status_t http_error(const char *what) {
    log_debug("\nses: %s", what);
    return ERR_INVALID_VALUE;
}

// Ready for the next response head.
void http_reset(ses_scb_t *scb) {
    scb->instate = SES_INST_IDLE;
    scb->insubstate = 0;
    scb->http_header_phase = TRUE;
    scb->content_length = FALSE;
    scb->chunked_transfer = FALSE;
    scb->expect_chunk_crlf = FALSE;
    scb->http_remaining = 0;
}

void http_complete(ses_scb_t *scb) {
    if (ses_msg_t *msg = ses_in_open_msg(scb)) {
        ses_in_finish_msg(scb, msg);
    }
    http_reset(scb);
}

void drop_open_msg(ses_scb_t *scb) {
    if (ses_msg_t *msg = ses_in_open_msg(scb)) {
        dlq_remove(&msg->qhdr);
        ses_msg_free_msg(scb, msg);
    }
}

// Hands each line of the head stored in msg to the field reader, up to the empty line.
status_t read_stored_head(const ses_msg_t *msg, http_head_t *head) {
    http_head_init(head);
    char line[HTTP_LINE_MAX + 2];
    size_t len = 0;
    for (auto *buff = dlq_firstRec<ses_msg_buff_t>(&msg->buffQ); buff; buff = dlq_nextRec(buff)) {
        const uint8_t *p = buff->buff;
        const size_t n = ses_in_filled(buff);
        for (size_t i = 0; i < n;) {
            const auto *lf = static_cast<const uint8_t *>(memchr(p + i, '\n', n - i));
            const size_t end = lf ? static_cast<size_t>(lf - p) : n;
            if (len + (end - i) > sizeof line) {
                QMX_INTERNAL_ERROR();
                return ERR_INT_INVALID_VALUE;
            }
            memcpy(line + len, p + i, end - i);
            len += end - i;
            if (!lf) {
                break;
            }
            i = end + 1;
            len -= (len && line[len - 1] == '\r') ? 1 : 0;
            if (len == 0) {
                return NO_ERR;
            }
            const status_t res = http_head_line(head, line, len);
            if (res != NO_ERR) {
                log_debug("\nses: invalid HTTP response head (line %u: %.*s)", head->lines,
                          static_cast<int>(len), line);
                return res;
            }
            len = 0;
        }
    }
    return NO_ERR;
}

// The head stored so far still answers its request (the manager hands it over); it carries
// the reason it stops.
void mark_cut(ses_scb_t *scb, ses_msg_cut_t cut) {
    ses_msg_t *msg = scb->http_header_phase ? ses_in_open_msg(scb) : nullptr;
    if (msg != nullptr) {
        msg->cut = cut;
    }
}

// Stores line bytes up to and including the next LF, counting the line and the total in
// *total against limit. *empty tells that an empty line just ended.
status_t line_bytes(ses_scb_t *scb, const uint8_t *p, size_t n, size_t *i, uint32_t limit, bool *empty) {
    const auto *lf = static_cast<const uint8_t *>(memchr(p + *i, '\n', n - *i));
    const size_t end = lf ? static_cast<size_t>(lf - p) + 1 : n;
    const size_t text = end - *i - (lf ? 1 : 0);
    const size_t line = (scb->insubstate >> 1) + text;
    if (line > HTTP_LINE_MAX + 1) {
        mark_cut(scb, SES_MSG_CUT_HEAD_LINE_TOO_LONG);
        return http_error("HTTP line too long");
    }
    if (static_cast<size_t>(scb->http_remaining) + (end - *i) > limit) {
        mark_cut(scb, SES_MSG_CUT_HEAD_TOO_LONG);
        return http_error("HTTP response head too long");
    }
    const status_t res = ses_in_store(scb, p + *i, end - *i);
    if (res != NO_ERR) {
        return res;
    }
    scb->http_remaining += static_cast<int32_t>(end - *i);
    const uint32_t cr = text ? (p[*i + text - 1] == '\r' ? LINE_CR : 0) : (scb->insubstate & LINE_CR);
    *i = end;
    *empty = lf && (line == 0 || (line == 1 && cr));
    scb->insubstate = lf ? 0 : (static_cast<uint32_t>(line) << 1) | cr;
    return NO_ERR;
}

// The head ended with its empty line: the head is read and the body begins.
status_t head_complete(ses_scb_t *scb) {
    const ses_msg_t *msg = ses_in_open_msg(scb);
    http_head_t head;
    if (!msg || read_stored_head(msg, &head) != NO_ERR) {
        return http_error("invalid HTTP response head");
    }
    const http_body_t body = http_head_body(&head);
    const bool final_response = head.status >= 200;
    if (final_response) {
        ++scb->http_responses_read;
    }
    const bool stream = head.event_stream && (body == HTTP_BODY_CHUNKED || body == HTTP_BODY_CLOSE);
    if (stream && (!final_response || scb->http_stream_request == 0 ||
                   scb->http_responses_read != scb->http_stream_request)) {
        // Read as a body, a stream would never end; and after it no response could be found.
        mark_cut(scb, SES_MSG_CUT_UNASKED_STREAM);
        return http_error("event stream in answer to a request that asked for none");
    }
    scb->http_header_phase = FALSE;
    scb->http_remaining = 0;
    scb->insubstate = 0;
    if (stream) {
        scb->http_stream_request = 0;
        // The head reaches the manager at once; the stream stays open behind it.
        ses_in_finish_msg(scb, ses_in_open_msg(scb));
        scb->event_stream_in = TRUE;
        scb->sse_input = TRUE;
        scb->chunked_transfer = body == HTTP_BODY_CHUNKED ? TRUE : FALSE;
        scb->instate = body == HTTP_BODY_CHUNKED ? SES_INST_SSE_CHUNK_SIZE : SES_INST_SSE_PLAIN;
        return NO_ERR;
    }
    switch (body) {
        case HTTP_BODY_NONE:
            http_complete(scb);
            break;
        case HTTP_BODY_LENGTH:
            if (const status_t res = ses_in_need_room(scb, head.length); res != NO_ERR) {
                return res;
            }
            // A JSON body is parsed from one piece: stored as one from the start, it is neither
            // spread over buffers nor joined from them later. An XML body is read a buffer at a
            // time, each given back once passed, so it stays in buffers.
            if (head.json_media && head.length > SES_MSG_BUFFSIZE) {
                if (const status_t res = ses_in_store_whole(scb, head.length); res != NO_ERR) {
                    return res;
                }
            }
            scb->content_length = TRUE;
            scb->http_remaining = static_cast<int32_t>(head.length);
            scb->instate = SES_INST_HTTP_LENGTH;
            break;
        case HTTP_BODY_CHUNKED:
            scb->chunked_transfer = TRUE;
            scb->instate = SES_INST_HTTP_CHUNK_SIZE;
            break;
        case HTTP_BODY_CLOSE:
            scb->instate = SES_INST_HTTP_CLOSE;
            break;
    }
    return NO_ERR;
}

status_t head_bytes(ses_scb_t *scb, const uint8_t *p, size_t n, size_t *i) {
    // Line ends and NUL filler before a status line are no part of a response.
    if (scb->http_remaining == 0 && scb->insubstate == 0) {
        while (*i < n && (p[*i] == '\r' || p[*i] == '\n' || p[*i] == '\0')) {
            ++*i;
        }
        if (*i == n) {
            return NO_ERR;
        }
    }
    bool empty = false;
    const status_t res = line_bytes(scb, p, n, i, HTTP_HEAD_MAX, &empty);
    return (res == NO_ERR && empty) ? head_complete(scb) : res;
}

// Body bytes that a count bounds (Content-Length, chunk data), copied at once; true when
// the count ran out.
status_t counted_bytes(ses_scb_t *scb, const uint8_t *p, size_t n, size_t *i, bool *done) {
    const auto left = static_cast<size_t>(scb->http_remaining);
    const size_t take = left < n - *i ? left : n - *i;
    const status_t res = ses_in_store(scb, p + *i, take);
    *i += take;
    scb->http_remaining -= static_cast<int32_t>(take);
    *done = scb->http_remaining == 0;
    return res;
}

// A chunk-size line, as far as this read holds it, stored at once.
status_t chunk_size_bytes(ses_scb_t *scb, const uint8_t *p, size_t n, size_t *i) {
    auto size = static_cast<uint32_t>(scb->http_remaining);
    http_chunk_step_t step = HTTP_CHUNK_MORE;
    size_t j = *i;
    while (j < n && step == HTTP_CHUNK_MORE) {
        step = http_chunk_size_byte(&scb->insubstate, &size, p[j++]);
    }
    if (step == HTTP_CHUNK_BAD) {
        return http_error("cannot read chunk size header");
    }
    status_t res = ses_in_store(scb, p + *i, j - *i);
    if (res == NO_ERR && step == HTTP_CHUNK_DONE) {
        res = ses_in_need_room(scb, size);
    }
    *i = j;
    scb->http_remaining = static_cast<int32_t>(size);
    if (step == HTTP_CHUNK_DONE) {
        scb->insubstate = 0;
        scb->instate = size ? SES_INST_HTTP_CHUNK_DATA : SES_INST_HTTP_TRAILER;
    }
    return res;
}

// The CR LF that ends chunk data (the CR optional); a read may end between them.
status_t chunk_end_byte(ses_scb_t *scb, uint8_t b, bool *done) {
    *done = false;
    if (b == '\r' && scb->insubstate == 0) {
        scb->insubstate = LINE_CR;
    } else if (b == '\n') {
        *done = true;
    } else {
        return http_error("cannot read end chunk");
    }
    return ses_in_store(scb, &b, 1);
}

status_t http_step(ses_scb_t *scb, const uint8_t *p, size_t n, size_t *i) {
    bool done = false;
    status_t res = NO_ERR;
    switch (scb->instate) {
        case SES_INST_IDLE:
            return head_bytes(scb, p, n, i);
        case SES_INST_HTTP_LENGTH:
            res = counted_bytes(scb, p, n, i, &done);
            if (res == NO_ERR && done) {
                http_complete(scb);
            }
            return res;
        case SES_INST_HTTP_CHUNK_SIZE:
            return chunk_size_bytes(scb, p, n, i);
        case SES_INST_HTTP_CHUNK_DATA:
            res = counted_bytes(scb, p, n, i, &done);
            if (done) {
                scb->instate = SES_INST_HTTP_CHUNK_END;
                scb->insubstate = 0;
                scb->expect_chunk_crlf = TRUE;
            }
            return res;
        case SES_INST_HTTP_CHUNK_END:
            res = chunk_end_byte(scb, p[(*i)++], &done);
            if (done) {
                scb->instate = SES_INST_HTTP_CHUNK_SIZE;
                scb->insubstate = 0;
                scb->expect_chunk_crlf = FALSE;
            }
            return res;
        case SES_INST_HTTP_TRAILER:
            res = line_bytes(scb, p, n, i, HTTP_HEAD_MAX, &done);
            if (res == NO_ERR && done) {
                http_complete(scb);
            }
            return res;
        case SES_INST_HTTP_CLOSE:
            res = ses_in_store(scb, p + *i, n - *i);
            *i = n;
            return res;
        default:
            QMX_INTERNAL_ERROR();
            return ERR_INT_INVALID_VALUE;
    }
}

// ---- server-sent events

uint32_t ev_get(const ses_scb_t *scb) {
    return scb->insubstate >> EV_SHIFT;
}

void ev_put(ses_scb_t *scb, uint32_t ev) {
    scb->insubstate = (scb->insubstate & CHUNK_LINE_MASK) | (ev << EV_SHIFT);
}

// The end of an event line: a data value ends with a newline; an empty line ends the event.
status_t ev_line_end(ses_scb_t *scb, uint32_t *ev) {
    const uint32_t state = *ev & EV_STATE_MASK;
    const uint32_t match = *ev >> EV_MATCH_SHIFT;
    status_t res = NO_ERR;
    if (state == EV_LINE_START) {
        if (ses_msg_t *msg = ses_in_open_msg(scb)) {
            ses_in_finish_msg(scb, msg);
        }
    } else if (state == EV_VALUE_START || state == EV_VALUE || (state == EV_NAME && match == DATA_NAME_LEN)) {
        res = ses_in_store(scb, reinterpret_cast<const uint8_t *>("\n"), 1);
    }
    *ev = EV_LINE_START;
    return res;
}

// Bytes up to the next CR or LF.
size_t run_to_line_end(const uint8_t *p, size_t n) {
    size_t k = 0;
    while (k < n && p[k] != '\r' && p[k] != '\n') {
        k++;
    }
    return k;
}

// One byte of a field name: "data" is told from every other name and from comments.
uint32_t ev_name_byte(uint32_t ev, uint8_t b) {
    const uint32_t state = ev & EV_STATE_MASK;
    uint32_t match = state == EV_NAME ? ev >> EV_MATCH_SHIFT : 0;
    if (b == ':') {
        return (state == EV_NAME && match == DATA_NAME_LEN) ? EV_VALUE_START : EV_SKIP;
    }
    match = (match < DATA_NAME_LEN && b == static_cast<uint8_t>(DATA_NAME[match])) ? match + 1 : EV_NOT_DATA;
    return EV_NAME | (match << EV_MATCH_SHIFT);
}

// Decoded stream bytes through the event reader.
status_t ev_bytes(ses_scb_t *scb, const uint8_t *p, size_t n) {
    uint32_t ev = ev_get(scb);
    status_t res = NO_ERR;
    size_t i = 0;
    while (i < n && res == NO_ERR) {
        const uint8_t b = p[i];
        const bool after_cr = ev & EV_CR;
        ev &= ~EV_CR;
        if (b == '\n' && after_cr) {
            i++;
        } else if (b == '\r' || b == '\n') {
            res = ev_line_end(scb, &ev);
            ev |= b == '\r' ? EV_CR : 0;
            i++;
        } else if ((ev & EV_STATE_MASK) == EV_VALUE || (ev & EV_STATE_MASK) == EV_SKIP) {
            const size_t run = run_to_line_end(p + i, n - i);
            if ((ev & EV_STATE_MASK) == EV_VALUE) {
                res = ses_in_store(scb, p + i, run);
            }
            i += run;
        } else if ((ev & EV_STATE_MASK) == EV_VALUE_START) {
            ev = EV_VALUE;
            i += b == ' ' ? 1 : 0;
        } else {
            ev = ev_name_byte(ev, b);
            i++;
        }
    }
    ev_put(scb, ev);
    return res;
}

// The stream is over: an event cut short is dropped and the session reads heads again.
void sse_end(ses_scb_t *scb) {
    drop_open_msg(scb);
    scb->sse_input = FALSE;
    scb->event_stream_in = FALSE;
    http_reset(scb);
}

status_t sse_chunk_size(ses_scb_t *scb, const uint8_t *p, size_t n, size_t *i) {
    uint32_t line = scb->insubstate & CHUNK_LINE_MASK;
    auto size = static_cast<uint32_t>(scb->http_remaining);
    http_chunk_step_t step = HTTP_CHUNK_MORE;
    while (*i < n && step == HTTP_CHUNK_MORE) {
        step = http_chunk_size_byte(&line, &size, p[(*i)++]);
    }
    if (step == HTTP_CHUNK_BAD) {
        return http_error("cannot read chunk size header");
    }
    scb->http_remaining = static_cast<int32_t>(size);
    scb->insubstate = (scb->insubstate & ~CHUNK_LINE_MASK) | (step == HTTP_CHUNK_DONE ? 0 : line);
    if (step != HTTP_CHUNK_DONE) {
        return NO_ERR;
    }
    if (size == 0) {
        sse_end(scb);
        log_debug("\nses: event stream ended");
        return WARN_SESSION_CLOSED_BY_REMOTE_PEER;
    }
    scb->instate = SES_INST_SSE_CHUNK_DATA;
    return NO_ERR;
}

status_t sse_step(ses_scb_t *scb, const uint8_t *p, size_t n, size_t *i) {
    status_t res = NO_ERR;
    switch (scb->instate) {
        case SES_INST_SSE_CHUNK_SIZE:
            return sse_chunk_size(scb, p, n, i);
        case SES_INST_SSE_CHUNK_DATA: {
            const auto left = static_cast<size_t>(scb->http_remaining);
            const size_t take = left < n - *i ? left : n - *i;
            res = ev_bytes(scb, p + *i, take);
            *i += take;
            scb->http_remaining -= static_cast<int32_t>(take);
            if (scb->http_remaining == 0) {
                scb->instate = SES_INST_SSE_CHUNK_END;
                scb->expect_chunk_crlf = TRUE;
            }
            return res;
        }
        case SES_INST_SSE_CHUNK_END: {
            const uint8_t b = p[(*i)++];
            const uint32_t cr = scb->insubstate & CHUNK_LINE_MASK;
            if (b == '\r' && !cr) {
                scb->insubstate |= LINE_CR;
            } else if (b == '\n') {
                scb->insubstate &= ~CHUNK_LINE_MASK;
                scb->instate = SES_INST_SSE_CHUNK_SIZE;
                scb->expect_chunk_crlf = FALSE;
            } else {
                return http_error("cannot read end chunk");
            }
            return NO_ERR;
        }
        case SES_INST_SSE_PLAIN:
            res = ev_bytes(scb, p + *i, n - *i);
            *i = n;
            return res;
        default:
            QMX_INTERNAL_ERROR();
            return ERR_INT_INVALID_VALUE;
    }
}

}  // namespace

boolean ses_in_sse_state(const ses_scb_t *scb) {
    return scb->instate >= SES_INST_SSE_CHUNK_SIZE && scb->instate <= SES_INST_SSE_PLAIN;
}

status_t ses_in_frame_http(ses_scb_t *scb, const uint8_t *p, size_t n) {
    size_t i = 0;
    while (i < n) {
        if (ses_in_sse_state(scb)) {
            return ses_in_frame_sse(scb, p + i, n - i);
        }
        const status_t res = http_step(scb, p, n, &i);
        if (res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

status_t ses_in_frame_sse(ses_scb_t *scb, const uint8_t *p, size_t n) {
    if (!ses_in_sse_state(scb)) {
        // The manager turned event input on: the body under way is the stream.
        scb->instate = scb->chunked_transfer ? SES_INST_SSE_CHUNK_SIZE : SES_INST_SSE_PLAIN;
        scb->insubstate = 0;
        scb->http_remaining = 0;
        scb->http_header_phase = FALSE;
    }
    size_t i = 0;
    while (i < n) {
        const status_t res = sse_step(scb, p, n, &i);
        if (res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

void ses_in_peer_closed(ses_scb_t *scb) {
    if (scb->protocol != QMX_PROTO_RESTCONF && scb->protocol != QMX_PROTO_YANGAPI) {
        return;
    }
    if (scb->instate == SES_INST_HTTP_CLOSE) {
        http_complete(scb);
    } else if (ses_in_sse_state(scb)) {
        sse_end(scb);
    }
}

status_t accept_buffer_http(ses_scb_t *scb, size_t count) {
    QMX_RET_IF_MISSING(!scb || count > scb->readbuff_len, ERR_MISSING_PARAMETER);
    ses_in_trace(scb, "http", count);
    return ses_in_frame_http(scb, reinterpret_cast<const uint8_t *>(scb->readbuff), count);
}

status_t accept_buffer_sse(ses_scb_t *scb, size_t count) {
    QMX_RET_IF_MISSING(!scb || count > scb->readbuff_len, ERR_MISSING_PARAMETER);
    ses_in_trace(scb, "SSE", count);
    return ses_in_frame_sse(scb, reinterpret_cast<const uint8_t *>(scb->readbuff), count);
}
