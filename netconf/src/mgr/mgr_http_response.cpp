// Reading a complete HTTP response into a reply (see mgr_http.h, parse_http_response).

#include <algorithm>
#include <cstring>

#include "http_head.h"
#include "log.h"
#include "mgr_http.h"
#include "mgr_rpc.h"
#include "ses_msg.h"

namespace {

// The bytes of a complete message, across its buffers: each holds buff[0, bufflen).
class MsgBytes {
public:
    explicit MsgBytes(ses_msg_t *msg) : buff_(dlq_firstRec<ses_msg_buff_t>(&msg->buffQ)) {
        for (const ses_msg_buff_t *b = buff_; b != nullptr; b = dlq_nextRec(b)) {
            left_ += b->bufflen;
        }
        settle();
    }

    bool at_end() const { return buff_ == nullptr; }
    uint8_t peek() const { return buff_->buff[pos_]; }
    uint8_t next() {
        const uint8_t ch = buff_->buff[pos_++];
        left_--;
        settle();
        return ch;
    }
    // The bytes left in the current buffer.
    const uint8_t *run(size_t *len) const {
        *len = static_cast<size_t>(buff_->bufflen - pos_);
        return buff_->buff + pos_;
    }
    void skip(size_t len) {
        pos_ += len;
        left_ -= len;
        settle();
    }
    // The bytes from here to the message's end.
    uint64_t remaining() const { return left_; }
    // The buffer whose first byte is the next one, if the next byte begins a buffer.
    ses_msg_buff_t *buffer_start() const { return pos_ == 0 ? buff_ : nullptr; }

private:
    // Moves past the end of each buffer that has no byte left.
    void settle() {
        while (buff_ != nullptr && pos_ >= buff_->bufflen) {
            buff_ = dlq_nextRec(buff_);
            pos_ = 0;
        }
    }
    ses_msg_buff_t *buff_;
    size_t pos_ = 0;
    uint64_t left_ = 0;
};

// Writes the body over the raw response in the same buffers, from the first one on: it never
// overtakes the reader, since it writes no more than was read and fills each buffer whole
// before the next, so the message becomes the body without a copy elsewhere.
class BodyWriter {
public:
    explicit BodyWriter(ses_msg_t *msg) : msg_(msg), buff_(dlq_firstRec<ses_msg_buff_t>(&msg->buffQ)) {}

    uint64_t written() const { return written_; }
    // The first byte of the body that is not a blank; 0 while there is none.
    char first() const { return first_; }

    // Moves len bytes from the reader, which holds at least that many.
    void take(MsgBytes &in, uint64_t len) {
        while (len > 0) {
            if (pos_ == buff_->buffsize) {
                buff_ = dlq_nextRec(buff_);
                pos_ = 0;
            }
            size_t avail = 0;
            const uint8_t *from = in.run(&avail);
            const size_t count =
                static_cast<size_t>(std::min<uint64_t>({avail, len, buff_->buffsize - pos_}));
            note_first(from, count);
            memmove(buff_->buff + pos_, from, count);
            in.skip(count);
            pos_ += count;
            written_ += count;
            len -= count;
        }
    }

    // The body is the whole of the message's last buffer, which the framing stored apart from
    // the head: the buffers before it go back to the session, and it stays as it is.
    void take_whole(ses_scb_t *scb, ses_msg_buff_t *whole) {
        while (auto *first = dlq_firstRec<ses_msg_buff_t>(&msg_->buffQ)) {
            if (first == whole) {
                break;
            }
            dlq_remove(&first->qhdr);
            ses_msg_free_buff(scb, first);
        }
        buff_ = whole;
        pos_ = static_cast<size_t>(whole->bufflen);
        written_ = whole->bufflen;
        note_first(whole->buff, static_cast<size_t>(whole->bufflen));
    }

    // Ends the message after the body; the buffers behind it go back to the session.
    void finish(ses_scb_t *scb) {
        buff_->bufflen = pos_;
        buff_->buffpos = 0;
        buff_->islast = TRUE;
        while (ses_msg_buff_t *extra = dlq_nextRec(buff_)) {
            dlq_remove(&extra->qhdr);
            ses_msg_free_buff(scb, extra);
        }
        msg_->curbuff = nullptr;
    }

private:
    void note_first(const uint8_t *from, size_t count) {
        for (size_t i = 0; i < count && first_ == 0; i++) {
            if (from[i] != ' ' && from[i] != '\t' && from[i] != '\r' && from[i] != '\n') {
                first_ = static_cast<char>(from[i]);
            }
        }
    }

    ses_msg_t *msg_;
    ses_msg_buff_t *buff_;
    size_t pos_ = 0;
    uint64_t written_ = 0;
    char first_ = 0;
};

// One line without its line end (LF, a CR before it dropped), NUL-terminated in line.
// 274 when the message ends first, 258 when the line is too long for the field reader.
status_t read_line(MsgBytes &in, char (&line)[HTTP_LINE_MAX + 2], size_t *len) {
    *len = 0;
    while (!in.at_end()) {
        const uint8_t ch = in.next();
        if (ch == '\n') {
            *len -= (*len > 0 && line[*len - 1] == '\r') ? 1 : 0;
            line[*len] = '\0';
            return NO_ERR;
        }
        if (*len > HTTP_LINE_MAX) {
            return ERR_INVALID_VALUE;
        }
        line[(*len)++] = static_cast<char>(ch);
    }
    return ERR_OPERATION_FAILED;
}

// The reason phrase of a status line the field reader took ("HTTP/1.1 200 OK").
void keep_reason(mgr_rpc_rpy_t *rpy, const char *line, size_t len) {
    constexpr size_t REASON_AT = 13;
    const size_t count = len > REASON_AT ? std::min(len - REASON_AT, sizeof rpy->reason - 1) : 0;
    memcpy(rpy->reason, line + std::min(len, REASON_AT), count);
    rpy->reason[count] = '\0';
}

status_t keep_field(mgr_rpc_rpy_t *rpy, const char *line, size_t len) {
    const char *colon = static_cast<const char *>(memchr(line, ':', len));
    const size_t namelen = colon != nullptr ? static_cast<size_t>(colon - line) : len;
    const char *value = colon != nullptr ? colon + 1 : line + len;
    mgr_rpc_hdrline_t *hdr =
        mgr_rpc_new_hdrline(reinterpret_cast<const xmlChar *>(line), static_cast<uint32_t>(namelen),
                            reinterpret_cast<const xmlChar *>(value));
    if (hdr == nullptr) {
        log_error("\nMalloc failed for hdrline");
        return ERR_INT_MALLOC_FAILED;
    }
    dlq_enque(&hdr->qhdr, &rpy->hdrlineQ);
    return NO_ERR;
}

// The status line and the header fields, up to and past the empty line.
status_t read_head(MsgBytes &in, ses_msg_cut_t cut, http_head_t *head, mgr_rpc_rpy_t *rpy) {
    // Line ends before a status line are no part of the response; the framing skips them too.
    while (!in.at_end() && (in.peek() == '\r' || in.peek() == '\n' || in.peek() == '\0')) {
        in.next();
    }
    http_head_init(head);
    char line[HTTP_LINE_MAX + 2];
    for (;;) {
        size_t len = 0;
        status_t res = read_line(in, line, &len);
        if (res == ERR_OPERATION_FAILED && cut == SES_MSG_CUT_HEAD_TOO_LONG) {
            log_error("\nError: mgr_http: response head too long");
            return ERR_INVALID_VALUE;
        }
        if (res == ERR_OPERATION_FAILED && cut != SES_MSG_CUT_HEAD_LINE_TOO_LONG) {
            log_error("\nError: mgr_http: response head cut short");
            return res;
        }
        if (res != NO_ERR) {
            log_error("\nError: mgr_http: response head line too long");
            return ERR_INVALID_VALUE;
        }
        log_debug4("\nheader_line: '%s'", line);
        if (len == 0 && head->lines > 0) {
            log_debug4("\nFinished reading header");
            return NO_ERR;
        }
        const bool status_line = head->lines == 0;
        res = http_head_line(head, line, len);
        if (res != NO_ERR) {
            if (status_line) {
                log_error("\nError: Parse HTTP status line failed");
            } else {
                log_error("\nError: mgr_http: invalid header line '%s'", line);
            }
            return res;
        }
        if (status_line) {
            rpy->http_status = head->status;
            rpy->error = head->status >= 400 ? TRUE : rpy->error;
            keep_reason(rpy, line, len);
        } else {
            res = keep_field(rpy, line, len);
            if (res != NO_ERR) {
                return res;
            }
        }
    }
}

// len body bytes after the response's head; 274 when the message ends first.
status_t take_body(MsgBytes &in, uint64_t len, BodyWriter &out) {
    if (in.remaining() < len) {
        log_error("\nError: mgr_http: response body cut short");
        return ERR_OPERATION_FAILED;
    }
    out.take(in, len);
    return NO_ERR;
}

status_t read_chunks(MsgBytes &in, BodyWriter &out) {
    for (;;) {
        uint32_t state = 0;
        uint32_t size = 0;
        http_chunk_step_t step = HTTP_CHUNK_MORE;
        while (step == HTTP_CHUNK_MORE && !in.at_end()) {
            step = http_chunk_size_byte(&state, &size, in.next());
        }
        if (step != HTTP_CHUNK_DONE) {
            log_warn("\nmgr_http: cannot read chunk size header");
            return step == HTTP_CHUNK_BAD ? ERR_INVALID_VALUE : ERR_OPERATION_FAILED;
        }
        if (size == 0) {
            // The trailer fields, if any, carry nothing this reader uses.
            log_debug4("\nChunk-based: done");
            return NO_ERR;
        }
        log_debug4("\nChunk-based: len=%u", size);
        status_t res = take_body(in, size, out);
        if (res != NO_ERR) {
            return res;
        }
        // The chunk's data ends with CR LF (a bare LF is taken too).
        uint8_t end = in.at_end() ? 0 : in.next();
        if (end == '\r') {
            end = in.at_end() ? 0 : in.next();
        }
        if (end != '\n') {
            log_warn("\nmgr_http: cannot read end of chunk");
            return end == 0 && in.at_end() ? ERR_OPERATION_FAILED : ERR_INVALID_VALUE;
        }
    }
}

// The body, as the head framed it, in place of the raw response.
status_t read_body(ses_scb_t *scb, MsgBytes &in, const http_head_t *head, BodyWriter &out) {
    http_body_t body = http_head_body(head);
    if (head->event_stream && (body == HTTP_BODY_CHUNKED || body == HTTP_BODY_CLOSE)) {
        // The events follow as messages of their own once the framing reads the stream.
        return NO_ERR;
    }
    switch (body) {
        case HTTP_BODY_NONE:
            return NO_ERR;
        case HTTP_BODY_LENGTH:
            log_debug4("\nContent-based: len=%u", head->length);
            if (ses_msg_buff_t *whole = in.buffer_start(); whole && ses_msg_is_large_buff(whole) &&
                                                           !dlq_nextRec(whole) &&
                                                           whole->bufflen == head->length) {
                out.take_whole(scb, whole);
                return NO_ERR;
            }
            return take_body(in, head->length, out);
        case HTTP_BODY_CHUNKED:
            return read_chunks(in, out);
        case HTTP_BODY_CLOSE:
            return take_body(in, in.remaining(), out);
    }
    QMX_INTERNAL_ERROR();
    return ERR_INT_INVALID_VALUE;
}

}  // namespace

status_t parse_http_response(ses_scb_t *scb, ses_msg_t *msg, mgr_rpc_req_t *req, mgr_rpc_rpy_t *rpy) {
    QMX_RET_IF_MISSING(scb == nullptr || msg == nullptr || req == nullptr || rpy == nullptr,
                       ERR_MISSING_PARAMETER);
    MsgBytes in(msg);
    BodyWriter out(msg);
    http_head_t head;
    status_t res = read_head(in, msg->cut, &head, rpy);
    if (res == NO_ERR && msg->cut == SES_MSG_CUT_UNASKED_STREAM) {
        log_error("\nError: mgr_http: an event stream answers a request that asked for none");
        return ERR_INVALID_VALUE;
    }
    if (res == NO_ERR) {
        res = read_body(scb, in, &head, out);
    }
    if (res != NO_ERR || out.written() == 0) {
        return res;
    }
    if (out.written() > UINT32_MAX) {
        return ERR_INVALID_VALUE;
    }
    out.finish(scb);
    rpy->body_len = static_cast<uint32_t>(out.written());
    rpy->first_char = out.first();
    rpy->body_encoding = rpy->first_char == '<'   ? QMX_MSG_ENC_XML
                         : rpy->first_char == '{' ? QMX_MSG_ENC_JSON
                                                  : req->msg_encoding;
    return NO_ERR;
}
