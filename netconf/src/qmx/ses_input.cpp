// Input framing: reads, the message store the framings share, NETCONF 1.0 and 1.1 (see
// ses_input.h; HTTP and server-sent events are in ses_input_http.cpp, the XML reader's side
// in ses_input_read.cpp).

#include "ses_input.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "dlq.h"
#include "log.h"
#include "qmx_settings.h"
#include "ses_input_http.h"
#include "ses_input_store.h"
#include "ses_msg.h"

namespace {

constexpr const char V10_MARKER[] = "]]>]]>";
constexpr uint32_t V10_MARKER_LEN = 6;
// Full reads one call takes while a message is under way: a peer that never stops sending
// cannot keep the call, nor the messages it completes, from the manager.
constexpr int MAX_READS_PER_CALL = 32;
// Chunk sizes are unsigned 32-bit numbers of at most 10 digits.
constexpr uint32_t V11_MAX_DIGITS = 10;

// Installed by the manager at its start, called with no other lock than its own.
std::atomic<ses_input_break_fn_t> input_break_fn{nullptr};

// ---- reads

// One read into the session's buffer: the byte count, 0 at the peer's close, or -1 with
// *res set (0 when the read found no data). A read without data is not tried again here: the
// socket shows the next bytes to the poll, and what a transport holds beyond the socket its
// read function reports (read_pending), so a wait here would only hold the API lock.
ssize_t read_once(ses_scb_t *scb, status_t *res) {
    boolean retry = FALSE;
    ssize_t got = 0;
    // Cleared first: a read function may fail without a system error, and the text of an
    // earlier one would name a cause that did not happen.
    errno = 0;
    int err = 0;
    if (scb->rdfn) {
        got = scb->rdfn(scb, scb->readbuff, scb->readbuff_len, &retry);
        err = errno;
    } else {
        got = read(scb->fd, scb->readbuff, scb->readbuff_len);
        err = errno;
        retry = got < 0 && (err == EAGAIN || err == EWOULDBLOCK || err == EINTR);
    }
    if (got >= 0) {
        return got;
    }
    if (!retry) {
        log_error("\nError: ses read failed on session %d (%s)", scb->sid,
                  err != 0 ? strerror(err) : "no system error");
        *res = ERR_READ_FAILED;
        return -1;
    }
    *res = NO_ERR;
    return -1;
}

// The framing of the session's protocol.
status_t frame_read(ses_scb_t *scb, size_t count) {
    switch (scb->protocol) {
        case QMX_PROTO_NETCONF10:
            return accept_buffer_ssh_v10(scb, count);
        case QMX_PROTO_NETCONF11:
        case QMX_PROTO_TCONTROL:
            return accept_buffer_ssh_v11(scb, count, 0);
        case QMX_PROTO_ZOVIZID:
            return scb->framing11 ? accept_buffer_ssh_v11(scb, count, 0) : accept_buffer_ssh_v10(scb, count);
        case QMX_PROTO_YANGAPI:
        case QMX_PROTO_RESTCONF:
            return (scb->sse_input || ses_in_sse_state(scb)) ? accept_buffer_sse(scb, count)
                                                             : accept_buffer_http(scb, count);
        default:
            QMX_INTERNAL_ERROR();
            return ERR_INT_INVALID_VALUE;
    }
}

// NUL bytes between messages are filler that some peers send after a message: they are
// skipped. Inside a message a NUL is data like any other byte.
size_t skip_filler(const uint8_t *p, size_t n, size_t i) {
    const size_t from = i;
    while (i < n && p[i] == '\0') {
        i++;
    }
    if (i > from) {
        log_debug3("\nses: dropping zero byte at EObuff");
    }
    return i;
}

// ---- NETCONF 1.0

// After a mismatch with k marker characters held and the byte b: how many characters of
// marker[0..k) + b, taken from its end, still begin the marker.
uint32_t v10_marker_fallback(uint32_t k, uint8_t b) {
    for (uint32_t j = k; j > 0; j--) {
        bool match = true;
        for (uint32_t t = 0; t < j && match; t++) {
            const uint32_t at = k + 1 - j + t;
            match = static_cast<uint8_t>(at < k ? V10_MARKER[at] : b) == static_cast<uint8_t>(V10_MARKER[t]);
        }
        if (match) {
            return j;
        }
    }
    return 0;
}

status_t v10_complete(ses_scb_t *scb) {
    scb->instate = SES_INST_IDLE;
    scb->insubstate = 0;
    ses_msg_t *msg = ses_in_open_msg(scb);
    if (!msg) {
        // A message of the marker alone carries nothing.
        return NO_ERR;
    }
    ses_in_finish_msg(scb, msg);
    return NO_ERR;
}

// One step on the marker; *i is at the byte to read and moves on.
status_t v10_marker_byte(ses_scb_t *scb, const uint8_t *p, size_t *i) {
    const uint32_t k = scb->insubstate;
    const uint8_t b = p[*i];
    if (b == static_cast<uint8_t>(V10_MARKER[k])) {
        ++*i;
        if (k + 1 < V10_MARKER_LEN) {
            scb->insubstate = k + 1;
            return NO_ERR;
        }
        return v10_complete(scb);
    }
    // The held characters that no longer begin the marker are message data after all.
    const uint32_t keep = v10_marker_fallback(k, b);
    const uint32_t flush = keep ? k + 1 - keep : k;
    status_t res = ses_in_store(scb, reinterpret_cast<const uint8_t *>(V10_MARKER), flush);
    if (keep) {
        ++*i;
        scb->insubstate = keep;
    } else {
        scb->instate = SES_INST_INMSG;
        scb->insubstate = 0;
    }
    return res;
}

// Message bytes up to the next "]", copied at once.
status_t v10_data(ses_scb_t *scb, const uint8_t *p, size_t n, size_t *i) {
    const auto *bracket = static_cast<const uint8_t *>(memchr(p + *i, ']', n - *i));
    const size_t end = bracket ? static_cast<size_t>(bracket - p) : n;
    status_t res = ses_in_store(scb, p + *i, end - *i);
    if (end > *i) {
        scb->instate = SES_INST_INMSG;
    }
    *i = end;
    if (bracket && res == NO_ERR) {
        ++*i;
        scb->instate = SES_INST_INEND;
        scb->insubstate = 1;
    }
    return res;
}

// Right after a marker: a newline and "#" mean the peer now sends chunks (it switched to
// NETCONF 1.1 after its hello). A newline that ends the read is held until the next byte.
// Returns true when the rest of the read went to the 1.1 framing (its status in *res).
bool v10_switch(ses_scb_t *scb, const uint8_t *p, size_t n, size_t *i, status_t *res) {
    if (scb->instate == SES_INST_V10_NEWLINE) {
        if (p[*i] == '#') {
            scb->instate = SES_INST_INSTART;
            scb->insubstate = 1 | SES_INSUB_PEER_CHUNKED;
            *res = ses_in_frame_v11(scb, p + *i, n - *i);
            return true;
        }
        scb->instate = SES_INST_INMSG;
        scb->insubstate = 0;
        *res = ses_in_store(scb, reinterpret_cast<const uint8_t *>("\n"), 1);
        return *res != NO_ERR;
    }
    if (scb->instate != SES_INST_IDLE || p[*i] != '\n') {
        return false;
    }
    if (*i + 1 == n) {
        scb->instate = SES_INST_V10_NEWLINE;
        ++*i;
        return false;
    }
    if (p[*i + 1] != '#') {
        return false;
    }
    scb->insubstate = SES_INSUB_PEER_CHUNKED;
    *res = ses_in_frame_v11(scb, p + *i, n - *i);
    return true;
}

// ---- NETCONF 1.1

status_t v11_error(const char *where) {
    log_debug("\nses: invalid base:1;1 framing (%s)", where);
    return ERR_INVALID_PROTOCOL_FRAMING_CHARACTERS_RECEIVED;
}

uint32_t v11_sub(const ses_scb_t *scb) {
    return scb->insubstate & ~SES_INSUB_PEER_CHUNKED;
}

void v11_set(ses_scb_t *scb, uint32_t state, uint32_t sub) {
    scb->instate = state;
    scb->insubstate = (scb->insubstate & SES_INSUB_PEER_CHUNKED) | sub;
}

// The digits of a chunk header, ended by its newline: the chunk begins.
status_t v11_chunk_begins(ses_scb_t *scb) {
    const uint32_t digits = v11_sub(scb) - 2;
    uint64_t size = 0;
    for (uint32_t d = 0; d < digits; d++) {
        size = size * 10 + static_cast<uint64_t>(scb->chunk_digits[d] - '0');
    }
    if (size > UINT32_MAX) {
        return v11_error("instart: invalid number");
    }
    // A size past the cap is refused as it is announced, before any of its bytes are kept.
    const status_t res = ses_in_need_room(scb, size);
    if (res != NO_ERR) {
        return res;
    }
    ses_msg_t *msg = ses_in_open_msg(scb);
    msg->chunk_size = size;
    msg->chunk_bytes = 0;
    v11_set(scb, SES_INST_INMSG, 0);
    return NO_ERR;
}

// One byte of a chunk header (state 3).
status_t v11_instart(ses_scb_t *scb, uint8_t b) {
    const uint32_t sub = v11_sub(scb);
    if (sub == 1) {
        return b == '#' ? (v11_set(scb, SES_INST_INSTART, 2), NO_ERR) : v11_error("instart: expect '#'");
    }
    if (sub == 2) {
        if (b < '1' || b > '9') {
            return v11_error("instart: expect digit");
        }
        scb->chunk_digits[0] = static_cast<char>(b);
        v11_set(scb, SES_INST_INSTART, 3);
        return NO_ERR;
    }
    if (sub > V11_MAX_DIGITS + 2) {
        return v11_error("instart: number too long");
    }
    if (b >= '0' && b <= '9') {
        if (sub - 2 < V11_MAX_DIGITS) {
            scb->chunk_digits[sub - 2] = static_cast<char>(b);
        }
        v11_set(scb, SES_INST_INSTART, sub + 1);
        return NO_ERR;
    }
    if (b == '\n') {
        return v11_chunk_begins(scb);
    }
    return v11_error("instart: expect digit char");
}

// Chunk data: as much as the chunk and the read hold, copied at once.
status_t v11_data(ses_scb_t *scb, const uint8_t *p, size_t n, size_t *i) {
    ses_msg_t *msg = ses_in_open_msg(scb);
    if (!msg) {
        QMX_INTERNAL_ERROR();
        return ERR_INT_INVALID_VALUE;
    }
    const uint64_t left = msg->chunk_size - msg->chunk_bytes;
    const size_t take = left < n - *i ? static_cast<size_t>(left) : n - *i;
    const status_t res = ses_in_store(scb, p + *i, take);
    if (res != NO_ERR) {
        return res;
    }
    *i += take;
    msg->chunk_bytes += take;
    if (msg->chunk_bytes == msg->chunk_size) {
        v11_set(scb, SES_INST_INBETWEEN, 0);
    }
    return NO_ERR;
}

// One byte between chunks (state 4) or of the end of chunks (state 5); *i moves on unless
// the byte begins the next chunk's size.
status_t v11_after_chunk(ses_scb_t *scb, uint8_t b, size_t *i) {
    const uint32_t sub = v11_sub(scb);
    ++*i;
    if (scb->instate == SES_INST_INEND) {
        if (b != '\n') {
            return v11_error("inend: expect newline");
        }
        v11_set(scb, SES_INST_IDLE, 0);
        ses_msg_t *msg = ses_in_open_msg(scb);
        if (msg) {
            ses_in_finish_msg(scb, msg);
        }
        return NO_ERR;
    }
    if (sub == 0) {
        return b == '\n' ? (v11_set(scb, SES_INST_INBETWEEN, 1), NO_ERR)
                         : v11_error("inbetween: expect newline");
    }
    if (sub == 1) {
        return b == '#' ? (v11_set(scb, SES_INST_INBETWEEN, 2), NO_ERR) : v11_error("inbetween: expect '#'");
    }
    if (b == '#') {
        v11_set(scb, SES_INST_INEND, 3);
        return NO_ERR;
    }
    if (b >= '1' && b <= '9') {
        --*i;
        v11_set(scb, SES_INST_INSTART, 2);
        return NO_ERR;
    }
    return v11_error("inbetween: expect digit or '#'");
}

}  // namespace

status_t ses_in_frame_v10(ses_scb_t *scb, const uint8_t *p, size_t n) {
    size_t i = 0;
    status_t res = NO_ERR;
    while (i < n && res == NO_ERR) {
        if (scb->instate == SES_INST_IDLE) {
            i = skip_filler(p, n, i);
            if (i == n) {
                break;
            }
        }
        if (v10_switch(scb, p, n, &i, &res)) {
            return res;
        }
        if (i >= n || res != NO_ERR) {
            break;
        }
        if (scb->instate == SES_INST_INEND) {
            res = v10_marker_byte(scb, p, &i);
        } else {
            res = v10_data(scb, p, n, &i);
        }
    }
    return res;
}

status_t ses_in_frame_v11(ses_scb_t *scb, const uint8_t *p, size_t n) {
    size_t i = 0;
    status_t res = NO_ERR;
    while (i < n && res == NO_ERR) {
        switch (scb->instate) {
            case SES_INST_IDLE:
                i = skip_filler(p, n, i);
                if (i == n) {
                    break;
                }
                if (p[i++] != '\n') {
                    return v11_error("idle: expect first newline");
                }
                v11_set(scb, SES_INST_INSTART, 1);
                break;
            case SES_INST_INSTART:
                res = v11_instart(scb, p[i++]);
                break;
            case SES_INST_INMSG:
                res = v11_data(scb, p, n, &i);
                break;
            case SES_INST_INBETWEEN:
            case SES_INST_INEND:
                res = v11_after_chunk(scb, p[i], &i);
                break;
            default:
                QMX_INTERNAL_ERROR();
                return ERR_INT_INVALID_VALUE;
        }
    }
    return res;
}

status_t accept_buffer_ssh_v10(ses_scb_t *scb, size_t count) {
    QMX_RET_IF_MISSING(!scb || count > scb->readbuff_len, ERR_MISSING_PARAMETER);
    ses_in_trace(scb, "ssh/1.0", count);
    const auto *p = reinterpret_cast<const uint8_t *>(scb->readbuff);
    if (scb->insubstate & SES_INSUB_PEER_CHUNKED) {
        return ses_in_frame_v11(scb, p, count);
    }
    return ses_in_frame_v10(scb, p, count);
}

status_t accept_buffer_ssh_v11(ses_scb_t *scb, size_t count, size_t start) {
    QMX_RET_IF_MISSING(!scb || count > scb->readbuff_len || start > count, ERR_MISSING_PARAMETER);
    ses_in_trace(scb, "ssh/1.1", count);
    return ses_in_frame_v11(scb, reinterpret_cast<const uint8_t *>(scb->readbuff) + start, count - start);
}

status_t ses_accept_input(ses_scb_t *scb) {
    QMX_RET_IF_MISSING(!scb, ERR_MISSING_PARAMETER);
    if (scb->transport == SES_TRANSPORT_UDP_NOTIF || scb->protocol == QMX_PROTO_UDP_NOTIF) {
        return ERR_OPERATION_NOT_SUPPORTED;
    }
    for (int reads = 1;; reads++) {
        log_debug3("\nses_accept_input on session %d", scb->sid);
        if (scb->state > SES_ST_IN_MSG) {
            return WARN_SESSION_CLOSED_BY_REMOTE_PEER;
        }
        status_t res = NO_ERR;
        const ssize_t got = read_once(scb, &res);
        if (got < 0) {
            return res;
        }
        if (got == 0) {
            log_info("\nses: session %d shut by remote peer", scb->sid);
            ses_in_peer_closed(scb);
            return WARN_SESSION_CLOSED_BY_REMOTE_PEER;
        }
        log_debug2("\nses read OK (%zd) on session %d", got, scb->sid);
        scb->in_bytes += static_cast<uint32_t>(got);
        ses_get_total_stats()->in_bytes += static_cast<uint32_t>(got);
        scb->readbuff[got] = '\0';
        res = frame_read(scb, static_cast<size_t>(got));
        if (res != NO_ERR) {
            if (res == WARN_SESSION_CLOSED_BY_REMOTE_PEER) {
                log_info("\n%s: ses read failed on session %d (%s)", "ses_accept_input", scb->sid,
                         status_text(res));
            } else {
                log_error("\n%s: ses read failed on session %d (%s)", "ses_accept_input", scb->sid,
                          status_text(res));
            }
            return res;
        }
        const ses_msg_t *newest = dlq_lastRec<ses_msg_t>(&scb->msgQ);
        if (!scb->rdfn || static_cast<size_t>(got) < scb->readbuff_len || !newest || newest->ready ||
            reads == MAX_READS_PER_CALL) {
            return NO_ERR;
        }
    }
}

// ---- the XML reader's side

namespace {

constexpr const char PROBE_ANSWER[] = "\n<?x";
constexpr size_t PROBE_LEN = 4;
constexpr const char XML_DECL[] = "\n<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
constexpr size_t XML_DECL_LEN = sizeof XML_DECL - 1;
// Room a request must leave for the declaration put in front of a document.
constexpr int PROLOG_ROOM = 43;
constexpr uint32_t GET_LINE_MIN = 16;

// A read position in a message: a buffer and the offset in it.
struct msg_pos_t {
    ses_msg_buff_t *buff;
    size_t pos;
};

msg_pos_t read_pos(ses_msg_t *msg) {
    if (!msg->curbuff) {
        msg->curbuff = dlq_firstRec<ses_msg_buff_t>(&msg->buffQ);
    }
    return {msg->curbuff, msg->curbuff ? msg->curbuff->buffpos : 0};
}

void save_pos(ses_msg_t *msg, msg_pos_t at) {
    msg->curbuff = at.buff;
    if (at.buff) {
        at.buff->buffpos = at.pos;
    }
}

// Past the end of its buffer, the position moves to the next one; false at the end of
// the message.
bool at_data(msg_pos_t *at) {
    while (at->buff && at->pos >= at->buff->bufflen) {
        ses_msg_buff_t *next = dlq_nextRec(at->buff);
        if (!next) {
            return false;
        }
        at->buff->buffpos = at->buff->bufflen;
        at->buff = next;
        at->pos = next->buffpos;
    }
    return at->buff != nullptr;
}

bool next_byte(msg_pos_t *at, uint8_t *b) {
    if (!at_data(at)) {
        return false;
    }
    *b = at->buff->buff[at->pos++];
    return true;
}

// The bytes from the read position (at most want), without moving it.
size_t peek(msg_pos_t at, uint8_t *out, size_t want) {
    size_t got = 0;
    for (; at.buff && got < want; at.buff = dlq_nextRec(at.buff), at.pos = 0) {
        for (size_t i = at.pos; i < at.buff->bufflen && got < want; i++) {
            out[got++] = at.buff->buff[i];
        }
    }
    return got;
}

// What the document at the read position needs in front, after the probe "\n<?x", so that
// its own declaration, or one put there, becomes that instruction's data: 0 nothing (it
// begins with a newline and "<?", or its first "<" opens an instruction after other bytes,
// or it has no "<" at all), 1 a newline (it begins with "<?"), 2 a newline and a
// declaration; -1 to wait for more bytes of an incomplete message.
int prolog_choice(const ses_msg_t *msg, msg_pos_t at) {
    uint8_t head[3] = {};
    const size_t got = peek(at, head, sizeof head);
    if (got < 3 && !msg->ready) {
        return -1;
    }
    if (got >= 3 && head[0] == '\n' && head[1] == '<' && head[2] == '?') {
        return 0;
    }
    if (got >= 2 && head[0] == '<' && head[1] == '?') {
        return 1;
    }
    const ses_msg_buff_t *buff = at.buff;
    const size_t n = buff ? buff->bufflen : 0;
    for (size_t i = at.pos; i < n; i++) {
        if (buff->buff[i] == '<') {
            return (i + 1 < n && buff->buff[i + 1] == '?') ? 0 : 2;
        }
        if (buff->buff[i] == '\0') {
            return 2;
        }
    }
    return 0;
}

// Puts what the prolog needs at the start of buffer; the count put, or -1.
int put_prolog(ses_msg_t *msg, msg_pos_t at, char *buffer, int len) {
    const int choice = prolog_choice(msg, at);
    if (choice < 0) {
        msg->prolog_state = SES_PROLOG_WAIT;
        return 0;
    }
    msg->prolog_state = SES_PROLOG_DONE;
    if (choice == 0) {
        return 0;
    }
    if (choice == 1) {
        buffer[0] = '\n';
        return 1;
    }
    if (len < PROLOG_ROOM) {
        QMX_INTERNAL_ERROR();
        return -1;
    }
    memcpy(buffer, XML_DECL, XML_DECL_LEN);
    return static_cast<int>(XML_DECL_LEN);
}

// Moves the position back by count bytes, across buffers.
void back_up(msg_pos_t *at, size_t count) {
    while (count > 0 && at->buff) {
        if (at->pos >= count) {
            at->pos -= count;
            return;
        }
        count -= at->pos;
        at->buff->buffpos = 0;
        at->buff = dlq_prevRec(at->buff);
        at->pos = at->buff ? at->buff->bufflen : 0;
    }
}

// The buffers before the read position go back to the session at once: the reader never
// returns to them, and a long message is not held whole while its values are made.
void release_passed(ses_scb_t *scb, ses_msg_t *msg) {
    if (!msg->curbuff) {
        return;
    }
    while (auto *first = dlq_firstRec<ses_msg_buff_t>(&msg->buffQ)) {
        if (first == msg->curbuff) {
            return;
        }
        dlq_remove(&first->qhdr);
        ses_msg_free_buff(scb, first);
    }
}

bool is_space(uint8_t b) {
    return b == ' ' || b == '\t' || b == '\r' || b == '\n';
}

// A line that filled the buffer without a newline is cut after its last blank, and the
// read position goes back by what was cut.
void cut_full_line(xmlChar *buffer, uint32_t count, msg_pos_t *at, const ses_scb_t *scb) {
    if (is_space(buffer[count - 1])) {
        return;
    }
    uint32_t keep = count;
    while (keep > 0 && !is_space(buffer[keep - 1])) {
        keep--;
    }
    if (keep == 0) {
        log_warn("\nWarning: could not back up input  for session %u", scb->sid);
        return;
    }
    back_up(at, count - keep);
    buffer[keep] = 0;
}

// Where the attribute count of the bytes handed to the reader stands between two calls.
enum tag_scan_t : uint8_t {
    TAG_TEXT = 0,  // outside markup
    TAG_OPEN,      // right after "<"
    TAG_IN,        // in a start tag, outside quotes: each "=" begins an attribute value
    TAG_DQUOTE,
    TAG_SQUOTE,
    TAG_OTHER,  // an end tag, comment, instruction or declaration, up to its ">"
};

// Skips to the byte after the next ch; false when the bytes run out first.
bool skip_past(const char *p, size_t n, size_t *i, char ch) {
    const auto *at = static_cast<const char *>(memchr(p + *i, ch, n - *i));
    *i = at ? static_cast<size_t>(at - p) + 1 : n;
    return at != nullptr;
}

// Counts the attributes of each start tag in the next n bytes; false once one passes the bound.
// libxml2 compares every attribute of a tag with every other for duplicates, so a tag of a
// few hundred thousand attributes would hold the parse, and the I/O pass, for minutes: the
// count runs before the bytes reach it.
bool attrs_within_bound(ses_msg_t *msg, const char *p, size_t n) {
    auto state = static_cast<tag_scan_t>(msg->tag_state);
    uint32_t attrs = msg->tag_attrs;
    for (size_t i = 0; i < n;) {
        switch (state) {
            case TAG_TEXT:
                state = skip_past(p, n, &i, '<') ? TAG_OPEN : TAG_TEXT;
                break;
            case TAG_OPEN:
                state = (p[i] == '/' || p[i] == '?' || p[i] == '!') ? TAG_OTHER : TAG_IN;
                attrs = 0;
                i++;
                break;
            case TAG_IN: {
                const char c = p[i++];
                if (c == '"') {
                    state = TAG_DQUOTE;
                } else if (c == '\'') {
                    state = TAG_SQUOTE;
                } else if (c == '>') {
                    state = TAG_TEXT;
                } else if (c == '=' && ++attrs > SES_MAX_ATTRS_PER_ELEMENT) {
                    return false;
                }
                break;
            }
            case TAG_DQUOTE:
            case TAG_SQUOTE:
                state = skip_past(p, n, &i, state == TAG_DQUOTE ? '"' : '\'') ? TAG_IN : state;
                break;
            case TAG_OTHER:
                state = skip_past(p, n, &i, '>') ? TAG_TEXT : TAG_OTHER;
                break;
        }
    }
    msg->tag_state = state;
    msg->tag_attrs = attrs;
    return true;
}

}  // namespace

int ses_read_cb(void *context, char *buffer, int len) {
    auto *scb = static_cast<ses_scb_t *>(context);
    if (!scb || !buffer || len < 0) {
        return -1;
    }
    if (len == 0) {
        return 0;
    }
    if (scb->state > SES_ST_IN_MSG) {
        return -1;
    }
    ses_msg_t *msg = dlq_firstRec<ses_msg_t>(&scb->msgQ);
    if (!msg) {
        return 0;
    }
    // The reader's encoding probe: answered before any byte of the message went out.
    if (msg->prolog_state == SES_PROLOG_NONE && len == static_cast<int>(PROBE_LEN)) {
        memcpy(buffer, PROBE_ANSWER, PROBE_LEN);
        msg->prolog_state = SES_PROLOG_PROBED;
        return static_cast<int>(PROBE_LEN);
    }
    msg_pos_t at = read_pos(msg);
    int got = 0;
    if (msg->prolog_state == SES_PROLOG_PROBED || msg->prolog_state == SES_PROLOG_WAIT) {
        got = put_prolog(msg, at, buffer, len);
        if (got < 0 || msg->prolog_state == SES_PROLOG_WAIT) {
            return got;
        }
    }
    if (msg->tag_refused) {
        return -1;
    }
    msg->prolog_state = SES_PROLOG_DONE;
    const int from = got;
    while (got < len && at_data(&at)) {
        const size_t avail = at.buff->bufflen - at.pos;
        const auto want = static_cast<size_t>(len - got);
        const size_t take = avail < want ? avail : want;
        memcpy(buffer + got, at.buff->buff + at.pos, take);
        at.pos += take;
        got += static_cast<int>(take);
    }
    save_pos(msg, at);
    release_passed(scb, msg);
    if (!attrs_within_bound(msg, buffer + from, static_cast<size_t>(got - from))) {
        log_error("\nError: an element with more than %u attributes in the message on session %u: refused",
                  SES_MAX_ATTRS_PER_ELEMENT, scb->sid);
        msg->tag_refused = TRUE;
        return -1;
    }
    if (const ses_input_break_fn_t fn = input_break_fn.load(std::memory_order_relaxed)) {
        fn(scb);
    }
    return got;
}

void ses_set_input_break_fn(ses_input_break_fn_t fn) {
    input_break_fn.store(fn, std::memory_order_relaxed);
}

status_t ses_get_line(xmlChar *buffer, uint32_t size, ses_scb_t *scb) {
    if (!buffer || !scb || size < GET_LINE_MIN) {
        return ERR_OPERATION_FAILED;
    }
    if (scb->state > SES_ST_IN_MSG) {
        return INFO_OPERATION_SKIPPED;
    }
    ses_msg_t *msg = dlq_firstRec<ses_msg_t>(&scb->msgQ);
    if (!msg || dlq_isEmpty(&msg->buffQ)) {
        return ERR_EOF_REACHED;
    }
    msg_pos_t at = read_pos(msg);
    uint32_t count = 0;
    uint8_t b = 0;
    bool newline = false;
    while (!newline && count + 1 < size && next_byte(&at, &b)) {
        buffer[count++] = b;
        newline = b == '\n';
    }
    buffer[count] = 0;
    status_t res = count ? NO_ERR : ERR_EOF_REACHED;
    if (!newline && count + 1 == size) {
        if (size >= qmx_get_max_strlen()) {
            res = ERR_TOO_BIG;
        } else {
            cut_full_line(buffer, count, &at, scb);
        }
    }
    save_pos(msg, at);
    return res;
}
