#include "ses_msg_out.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "log.h"
#include "qmx_owner.h"
#include "ses_msg_util.h"

namespace {

ses_msg_accept_fn_t accept_input_fn = nullptr;

bool framed_output(const ses_scb_t *scb) {
    return scb->framing11 || scb->http_chunked_out;
}

void make_outready_entry(ses_scb_t *scb) {
    if (scb->outready_control) {
        ses_msg_make_outready_tcontrol(scb);
    } else {
        ses_msg_make_outready(scb);
    }
}

// Writes the text so that it ends just before the payload; the offset where it begins.
uint64_t put_header(ses_msg_buff_t *buff, const char *text, size_t len) {
    const uint64_t begin = SES_MSG_HDR_ROOM - len;
    std::memcpy(buff->buff + begin, text, len);
    return begin;
}

uint64_t put_trailer(ses_msg_buff_t *buff, uint64_t end, const char *text) {
    const size_t len = std::strlen(text);
    std::memcpy(buff->buff + end, text, len);
    return end + len;
}

// "\n#<size>\n" in front of the payload, "\n##\n" behind the last one. An empty last buffer
// carries only the end marker: a chunk of size 0 does not exist.
uint64_t frame_netconf11(ses_msg_buff_t *buff, uint64_t payload, uint64_t *end) {
    uint64_t begin = SES_MSG_HDR_ROOM;
    if (payload > 0) {
        char hdr[24];
        const int len = std::snprintf(hdr, sizeof hdr, "\n#%llu\n", static_cast<unsigned long long>(payload));
        begin = put_header(buff, hdr, static_cast<size_t>(len));
    }
    if (buff->islast) {
        *end = put_trailer(buff, *end, "\n##\n");
    }
    return begin;
}

// "<hex size>\r\n" in front of the payload and "\r\n" behind it; the last buffer adds the
// last chunk and ends the chunked body.
uint64_t frame_http(ses_scb_t *scb, ses_msg_buff_t *buff, uint64_t payload, uint64_t *end) {
    uint64_t begin = SES_MSG_HDR_ROOM;
    if (payload > 0) {
        char hdr[24];
        const int len = std::snprintf(hdr, sizeof hdr, "%llx\r\n", static_cast<unsigned long long>(payload));
        begin = put_header(buff, hdr, static_cast<size_t>(len));
        *end = put_trailer(buff, *end, "\r\n");
    }
    if (buff->islast) {
        *end = put_trailer(buff, *end, "0\r\n\r\n");
        scb->http_chunked_out = false;
    }
    return begin;
}

}  // namespace

status_t ses_msg_add_framing(ses_scb_t *scb, ses_msg_buff_t *buff) {
    QMX_RET_QUIET_IF_MISSING(!scb || !buff, ERR_MISSING_PARAMETER);
    // A buffer filled before framing went on has no header room and goes out as it is.
    if (!framed_output(scb) || buff->buffstart != SES_MSG_HDR_ROOM || buff->bufflen < SES_MSG_HDR_ROOM) {
        return NO_ERR;
    }
    const uint64_t payload = buff->bufflen - SES_MSG_HDR_ROOM;
    if (payload > SES_MSG_BUFFSIZE - SES_MSG_HDR_ROOM) {
        QMX_INTERNAL_ERROR();  // no room left for the trailer
        return ERR_INT_INVALID_VALUE;
    }
    uint64_t end = buff->bufflen;
    const uint64_t begin =
        scb->framing11 ? frame_netconf11(buff, payload, &end) : frame_http(scb, buff, payload, &end);
    buff->buffstart = begin;
    buff->bufflen = end - begin;
    return NO_ERR;
}

namespace {

status_t send_bytes(ses_scb_t *scb, const ses_msg_buff_t *buff, uint64_t count, const char *fmt) {
    const status_t res = send_buff(scb->fd, reinterpret_cast<const char *>(buff->buff + buff->buffstart),
                                   count, ses_msg_read_cb, scb);
    if (res != NO_ERR) {
        const int err = errno;
        log_debug4(fmt, scb->sid, scb->fd, err, std::strerror(err));
    }
    return res;
}

}  // namespace

status_t do_send_buff(ses_scb_t *scb, ses_msg_buff_t *buff) {
    QMX_RET_QUIET_IF_MISSING(!scb || !buff, ERR_MISSING_PARAMETER);
    if (scb->output_error) {
        return ERR_SESSION_DROPPED;
    }
    if (framed_output(scb) && buff->buffstart == SES_MSG_HDR_ROOM) {
        const status_t res = ses_msg_add_framing(scb, buff);
        if (res != NO_ERR) {
            return res;
        }
        log_debug2("\nses_msg: send 1.1 buff:%zd for s:%u\n", static_cast<ssize_t>(buff->bufflen), scb->sid);
        if (log_get_debug_level() >= LOG_DEBUG_DEBUG3) {
            if (scb->out_encoding == QMX_DISPLAY_MODE_CBOR) {
                log_debug3("\nCBOR binary buffer not shown");
            } else {
                trace_buff(buff);
            }
        }
        if (buff->bufflen == 0) {
            log_debug2("\nses_msg: skip sending empty 1.1 buffer on s:%d", static_cast<int>(scb->sid));
            return NO_ERR;
        }
        return send_bytes(scb, buff, buff->bufflen,
                          "\nses_msg: send_buff failed sid=%u fd=%d  errno=%d (%s)");
    }
    // Unframed: the bytes from start (10 when the header room was kept but framing is off).
    if (buff->buffstart >= buff->bufflen) {
        log_debug2("\nses_msg: skip sending empty 1.0 buffer on s:%d", static_cast<int>(scb->sid));
        return NO_ERR;
    }
    const uint64_t count = buff->bufflen - buff->buffstart;
    log_debug2("\nses_msg: send 1.0 buff:%zd for s:%u\n", static_cast<ssize_t>(count), scb->sid);
    return send_bytes(scb, buff, count, "\nses_msg: send_buff failed sid=%u fd=%d errno=%d (%s)");
}

namespace {

// Writes the current buffer now (the write function, else do_send_buff); a failure ends
// the session's output.
status_t write_now(ses_scb_t *scb) {
    status_t res;
    if (scb->wrfn) {
        scb->in_direct_write = true;
        res = scb->wrfn(scb);
        scb->in_direct_write = false;
    } else {
        res = do_send_buff(scb, scb->outbuff);
    }
    if (res != NO_ERR) {
        scb->output_error = true;
    }
    return res;
}

}  // namespace

status_t ses_msg_new_output_buff(ses_scb_t *scb, boolean start_http_chunking) {
    QMX_RET_QUIET_IF_MISSING(!scb, ERR_MISSING_PARAMETER);
    ses_msg_buff_t *buff = scb->outbuff;
    if (!buff) {
        QMX_INTERNAL_ERROR();
        return ERR_INT_INVALID_VALUE;
    }
    buff->buffpos = buff->buffstart;
    if (scb->direct_send) {
        if (buff->bufflen <= buff->buffstart) {
            QMX_INTERNAL_ERROR();  // only a full buffer or a flush gets here
            return ERR_INT_INVALID_VALUE;
        }
        const status_t res = write_now(scb);
        if (start_http_chunking) {
            scb->http_chunked_out = true;
        }
        ses_msg_reset_outbuff(scb, true, buff);
        return res;
    }
    dlq_enque(&buff->qhdr, &scb->outQ);
    scb->outbuff = nullptr;
    make_outready_entry(scb);
    if (start_http_chunking) {
        scb->http_chunked_out = true;  // before the fresh buffer, so that it keeps header room
    }
    return ses_msg_new_buff(scb, true, &scb->outbuff);
}

void ses_msg_finish_outmsg(ses_scb_t *scb) {
    QMX_VOID_IF_MISSING(!scb);
    ses_msg_buff_t *buff = scb->outbuff;
    if (!buff || scb->output_error) {
        return;
    }
    if (scb->direct_send) {
        const status_t res = write_now(scb);
        ses_msg_reset_outbuff(scb, true, buff);
        if (res != NO_ERR) {
            log_error("\nError: IO failed on session '%d' (%s)", static_cast<int>(scb->sid),
                      status_text(res));
        }
        return;
    }
    // An empty last buffer still carries the end of the message.
    if (buff->bufflen > buff->buffstart || buff->islast) {
        buff->buffpos = buff->buffstart;
        dlq_enque(&buff->qhdr, &scb->outQ);
        scb->outbuff = nullptr;
        // A missing buffer is taken again by the next write.
        (void)ses_msg_new_buff(scb, true, &scb->outbuff);
    }
    if (!dlq_isEmpty(&scb->outQ) && scb->transport != SES_TRANSPORT_COAP) {
        make_outready_entry(scb);
    }
}

namespace {

void log_send_request(ses_scb_t *scb, boolean *logged) {
    if (log_get_debug_level() < LOG_DEBUG_DEBUG2) {
        return;
    }
    log_debug2("\nses_msg: send first buffer:\n");
    trace_buff(ses_msg_first_outbuff(scb));
    if (log_get_debug_level() >= LOG_DEBUG_DEBUG3) {
        log_debug3("\nses_msg: send full msg:\n");
        for (auto *buff = ses_msg_first_outbuff(scb); buff; buff = dlq_nextRec(buff)) {
            trace_buff(buff);
        }
    }
    *logged = true;
}

// Framed buffers each go through do_send_buff, which frames them in place.
status_t send_framed(ses_scb_t *scb) {
    uint32_t sent = 0;
    for (auto *buff = ses_msg_first_outbuff(scb); buff && sent < SES_MAX_BUFFSEND; ++sent) {
        auto *next = dlq_nextRec(buff);
        dlq_remove(&buff->qhdr);
        const status_t res = do_send_buff(scb, buff);
        ses_msg_free_buff(scb, buff);
        if (res != NO_ERR) {
            scb->output_error = true;
            return res;
        }
        buff = next;
    }
    return NO_ERR;
}

// Collects the unsent rest of the queued buffers, at most SES_MAX_BUFFSEND pieces and
// SES_MAX_BYTESEND bytes; the number of pieces.
int gather(ses_scb_t *scb, iovec *iov, size_t *total) {
    int count = 0;
    *total = 0;
    for (auto *buff = ses_msg_first_outbuff(scb); buff && count < static_cast<int>(SES_MAX_BUFFSEND);
         buff = dlq_nextRec(buff)) {
        const size_t len = buff->bufflen > buff->buffpos ? buff->bufflen - buff->buffpos : 0;
        if (*total + len > SES_MAX_BYTESEND) {
            break;
        }
        iov[count].iov_base = buff->buff + buff->buffpos;
        iov[count].iov_len = len;
        *total += len;
        ++count;
    }
    return count;
}

// Takes the written bytes off the front of the output queue.
void consume(ses_scb_t *scb, size_t written) {
    while (written > 0) {
        auto *buff = ses_msg_first_outbuff(scb);
        if (!buff) {
            return;
        }
        const size_t rest = buff->bufflen - buff->buffpos;
        if (written < rest) {
            buff->buffpos += written;
            return;
        }
        written -= rest;
        dlq_remove(&buff->qhdr);
        ses_msg_free_buff(scb, buff);
    }
}

status_t send_gathered(ses_scb_t *scb) {
    iovec iov[SES_MAX_BUFFSEND];
    size_t total = 0;
    const int count = gather(scb, iov, &total);
    if (count == 0) {
        QMX_INTERNAL_ERROR();
        return ERR_OPERATION_FAILED;
    }
    msghdr mh{};
    mh.msg_iov = iov;
    mh.msg_iovlen = static_cast<size_t>(count);
    ssize_t written;
    do {
        written = ::sendmsg(scb->fd, &mh, MSG_NOSIGNAL);
    } while (written < 0 && errno == EINTR);
    if (written < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // The socket is full: the rest stays queued for the next pass.
            make_outready_entry(scb);
            return NO_ERR;
        }
        const status_t res = status_from_errno();
        log_info("\nses msg write failed for session %d", static_cast<int>(scb->sid));
        scb->output_error = true;
        return res;
    }
    log_debug2("\nses wrote %zd of %d bytes on session %d\n", written, static_cast<int>(total),
               static_cast<int>(scb->sid));
    consume(scb, static_cast<size_t>(written));
    return NO_ERR;
}

}  // namespace

status_t ses_msg_send_buffs(ses_scb_t *scb, boolean *logged) {
    QMX_RET_QUIET_IF_MISSING(!scb || !logged, ERR_MISSING_PARAMETER);
    *logged = false;
    if (dlq_isEmpty(&scb->outQ)) {
        return NO_ERR;
    }
    if (scb->output_error) {
        return ERR_SESSION_DROPPED;  // what is queued may have a hole in it
    }
    log_debug("\nses got send request on session %d", static_cast<int>(scb->sid));
    if (scb->wrfn) {
        log_send_request(scb, logged);
        return scb->wrfn(scb);
    }
    if (scb->fd < 0) {
        return NO_ERR;
    }
    const status_t res = framed_output(scb) ? send_framed(scb) : send_gathered(scb);
    // What one pass could not take waits for the next.
    if (res == NO_ERR && !dlq_isEmpty(&scb->outQ)) {
        make_outready_entry(scb);
    }
    return res;
}

status_t ses_msg_read_cb(void *scb) {
    QMX_RET_QUIET_IF_MISSING(!scb, ERR_INVALID_VALUE);
    if (!accept_input_fn) {
        return INFO_OPERATION_SKIPPED;
    }
    return accept_input_fn(static_cast<ses_scb_t *>(scb));
}

void ses_msg_set_accept_input(ses_msg_accept_fn_t fn) {
    accept_input_fn = fn;
}
