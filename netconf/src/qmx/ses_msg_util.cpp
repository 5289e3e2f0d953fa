/*
 * Moves message bytes between three shapes: queues of temporary chunks, the buffer chain of a
 * message, and one flat text. Input bytes are spread over buffers by one shared filling loop, and
 * the buffer that ends a message carries islast. Complete input messages wait on the session's
 * msgQ, while finished output waits on outQ beside the current outbuff. Sizes are taken from the
 * offsets in each buffer, since its payload need not begin at the first byte.
 */
#include "ses_msg_util.h"

#include <algorithm>
#include <cstring>

#include "qmx_mem.h"

// Ownership of data passes to the record only on success; after NULL the caller still has to free
// it. The data must come from the qmx_mem allocator, because ses_msg_free_tempchunk releases it
// there.
ses_msg_tempchunk_t *ses_msg_new_tempchunk(xmlChar *data, uint32_t len) {
    auto *chunk = static_cast<ses_msg_tempchunk_t *>(qmx_mem_zalloc(sizeof(ses_msg_tempchunk_t)));
    if (!chunk) {
        return nullptr;
    }
    chunk->data = data;
    chunk->len = len;
    return chunk;
}

void ses_msg_free_tempchunk(ses_msg_tempchunk_t *chunk) {
    QMX_VOID_QUIET_IF_MISSING(!chunk);
    qmx_mem_free(chunk->data);
    qmx_mem_free(chunk);
}

// Each record is unlinked before it is freed, so the queue header stays valid and empty and can be
// used again.
void ses_msg_free_tempchunkQ(dlq_hdr_t *chunkQ) {
    QMX_VOID_QUIET_IF_MISSING(!chunkQ);
    while (auto *chunk = dlq_dequeRec<ses_msg_tempchunk_t>(chunkQ)) {
        ses_msg_free_tempchunk(chunk);
    }
}

uint64_t ses_msg_size_tempchunkQ(const dlq_hdr_t *chunkQ) {
    QMX_RET_IF_MISSING(!chunkQ, 0);
    // A 64-bit sum of 32-bit lengths: two chunks of 3,000,000,000 bytes give 6,000,000,000, which
    // would wrap in 32 bits.
    uint64_t total = 0;
    for (auto *chunk = dlq_firstRec<ses_msg_tempchunk_t>(chunkQ); chunk; chunk = dlq_nextRec(chunk)) {
        total += chunk->len;
    }
    return total;
}

namespace {

// The buffer behind prev in the message, or a new one appended to it.
status_t next_fill_buff(ses_scb_t *scb, ses_msg_t *msg, ses_msg_buff_t *prev, ses_msg_buff_t **buff) {
    ses_msg_buff_t *next = prev ? dlq_nextRec(prev) : dlq_firstRec<ses_msg_buff_t>(&msg->buffQ);
    if (!next) {
        const status_t res = ses_msg_new_buff(scb, false, &next);
        if (res != NO_ERR) {
            return res;
        }
        // Appended at once, so the message owns the new buffer and releasing the message also
        // releases it if a later step fails.
        dlq_enque(&next->qhdr, &msg->buffQ);
    }
    *buff = next;
    return NO_ERR;
}

// Every offset and flag is set again because the buffer may be one the message already used. The
// caller keeps count within SES_MSG_BUFFSIZE and marks the last buffer afterwards.
void fill_buff(ses_msg_buff_t *buff, const xmlChar *bytes, uint64_t count) {
    std::memcpy(buff->buff, bytes, count);
    buff->buffstart = 0;
    buff->bufflen = count;
    buff->buffpos = 0;
    buff->islast = false;
    buff->isbinary = false;
}

// Copies the bytes into the message's buffers after prev, SES_MSG_BUFFSIZE at most in each.
status_t fill_bytes(ses_scb_t *scb, ses_msg_t *msg, const xmlChar *bytes, uint64_t len,
                    ses_msg_buff_t **prev) {
    // Each call starts in the buffer after prev, so chunks are not packed together: chunks of 3
    // and 5 bytes take two buffers. A single run of SES_MSG_BUFFSIZE + 1 bytes also takes two, the
    // second holding 1 byte. With len 0 nothing is taken and prev stays as it was.
    for (uint64_t done = 0; done < len;) {
        ses_msg_buff_t *buff = nullptr;
        const status_t res = next_fill_buff(scb, msg, *prev, &buff);
        if (res != NO_ERR) {
            return res;
        }
        const uint64_t count = std::min<uint64_t>(len - done, SES_MSG_BUFFSIZE);
        fill_buff(buff, bytes + done, count);
        done += count;
        *prev = buff;
    }
    return NO_ERR;
}

// Marks last the buffer that ends the message and frees those behind it.
void end_message_at(ses_scb_t *scb, ses_msg_buff_t *last) {
    last->islast = true;
    // The successor is read from last again on each turn, as the previous one has been unlinked
    // and freed by then.
    while (ses_msg_buff_t *extra = dlq_nextRec(last)) {
        dlq_remove(&extra->qhdr);
        ses_msg_free_buff(scb, extra);
    }
}

}  // namespace

status_t ses_msg_fill_from_tempchunks(ses_scb_t *scb, ses_msg_t *msg, dlq_hdr_t *chunkQ) {
    QMX_RET_QUIET_IF_MISSING(!scb || !msg || !chunkQ, ERR_MISSING_PARAMETER);
    // These early exits leave chunkQ with the caller; past this point the chunks are freed whether
    // the copy succeeds or fails.
    if (dlq_isEmpty(&msg->buffQ) || dlq_isEmpty(chunkQ)) {
        return ERR_OPERATION_FAILED;
    }
    ses_msg_buff_t *prev = nullptr;
    status_t res = NO_ERR;
    for (auto *chunk = dlq_firstRec<ses_msg_tempchunk_t>(chunkQ); chunk && res == NO_ERR;
         chunk = dlq_nextRec(chunk)) {
        // prev carries the fill position from one chunk to the next. A failure ends the loop with
        // the message partly overwritten and no end marked, so its content must not be used.
        res = fill_bytes(scb, msg, chunk->data, chunk->len, &prev);
    }
    if (res == NO_ERR) {
        if (!prev) {  // only empty chunks: an empty message
            prev = dlq_firstRec<ses_msg_buff_t>(&msg->buffQ);
            fill_buff(prev, nullptr, 0);
        }
        end_message_at(scb, prev);
    }
    ses_msg_free_tempchunkQ(chunkQ);
    return res;
}

status_t ses_msg_new_msg_from_buffer(ses_scb_t *scb, const xmlChar *bytes, uint64_t len) {
    QMX_RET_QUIET_IF_MISSING(!scb || !bytes, ERR_MISSING_PARAMETER);
    if (len == 0) {
        return ERR_INVALID_VALUE;
    }
    ses_msg_t *msg = nullptr;
    status_t res = ses_msg_new_msg(&msg);
    if (res != NO_ERR) {
        return res;
    }
    ses_msg_buff_t *last = nullptr;
    res = fill_bytes(scb, msg, bytes, len, &last);
    if (res != NO_ERR) {
        // The message is not on msgQ yet, so it is freed directly without being unlinked.
        ses_msg_free_msg(scb, msg);
        return res;
    }
    // last is set here, because len is above 0 and the filling loop ran at least once.
    last->islast = true;
    // Complete: the input side must not append a following read to it.
    msg->ready = true;
    dlq_enque(&msg->qhdr, &scb->msgQ);
    return NO_ERR;
}

// With one buffer the result points into the message: it is valid only as long as that buffer and
// has no terminating NUL, so callers must go by len. Buffers of 3 and 5 bytes instead give a
// 9-byte allocation with len 8.
const xmlChar *ses_msg_get_onebuff(const ses_msg_t *msg, xmlChar **alloc, uint64_t *len) {
    QMX_RET_IF_MISSING(!msg || !alloc || !len, nullptr);
    *alloc = nullptr;
    *len = 0;
    auto *first = dlq_firstRec<ses_msg_buff_t>(&msg->buffQ);
    if (!first) {
        return nullptr;
    }
    if (!dlq_nextRec(first)) {
        *len = ses_msg_buff_size(first);
        return first->buff + first->buffstart;
    }
    uint64_t total = 0;
    for (auto *buff = first; buff; buff = dlq_nextRec(buff)) {
        total += ses_msg_buff_size(buff);
    }
    auto *joined = static_cast<xmlChar *>(qmx_mem_alloc(total + 1));
    if (!joined) {
        return nullptr;
    }
    uint64_t at = 0;
    for (auto *buff = first; buff; buff = dlq_nextRec(buff)) {
        std::memcpy(joined + at, buff->buff + buff->buffstart, ses_msg_buff_size(buff));
        at += ses_msg_buff_size(buff);
    }
    joined[total] = 0;
    *alloc = joined;
    *len = total;
    return joined;
}

xmlChar *ses_msg_dup_text(const ses_msg_t *msg) {
    xmlChar *alloc = nullptr;
    uint64_t len = 0;
    const xmlChar *bytes = ses_msg_get_onebuff(msg, &alloc, &len);
    // Two cases end here: no bytes, where alloc is NULL too, and a joined copy that the caller can
    // already own. Only the bytes of a single buffer still need copying.
    if (bytes == nullptr || alloc != nullptr) {
        return alloc;
    }
    auto *text = static_cast<xmlChar *>(qmx_mem_alloc(len + 1));
    if (text != nullptr) {
        std::memcpy(text, bytes, len);
        text[len] = 0;
    }
    return text;
}

ses_msg_buff_t *ses_msg_first_outbuff(const ses_scb_t *scb) {
    QMX_RET_IF_MISSING(!scb, nullptr);
    return dlq_firstRec<ses_msg_buff_t>(&scb->outQ);
}

ses_msg_buff_t *ses_msg_next_outbuff(const ses_msg_buff_t *buff) {
    QMX_RET_IF_MISSING(!buff, nullptr);
    return dlq_nextRec(buff);
}

uint64_t ses_msg_buff_size(const ses_msg_buff_t *buff) {
    QMX_RET_IF_MISSING(!buff, 0);
    // The comparison keeps the unsigned subtraction from wrapping: bufflen 10 with buffstart 4
    // gives 6, and bufflen 4 with buffstart 10 gives 0.
    return buff->bufflen > buff->buffstart ? buff->bufflen - buff->buffstart : 0;
}

// text needs room for size + 1 bytes, since a payload of exactly size bytes is still followed by a
// NUL. A larger payload is refused whole rather than cut.
uint64_t ses_msg_copy_buff(const ses_msg_buff_t *buff, xmlChar *text, uint64_t size) {
    QMX_RET_IF_MISSING(!buff || !text, 0);
    const uint64_t count = ses_msg_buff_size(buff);
    if (count == 0 || count > size) {
        return 0;
    }
    std::memcpy(text, buff->buff + buff->buffstart, count);
    text[count] = 0;
    return count;
}

void ses_msg_clean_outbuffs(ses_scb_t *scb) {
    QMX_VOID_IF_MISSING(!scb);
    while (auto *buff = dlq_dequeRec<ses_msg_buff_t>(&scb->outQ)) {
        ses_msg_free_buff(scb, buff);
    }
    // The current buffer is held outside outQ, so draining the queue does not reach it.
    ses_msg_free_buff(scb, scb->outbuff);
    scb->outbuff = nullptr;
}

namespace {

// The first byte of a queued output buffer not yet sent.
uint64_t unsent_from(const ses_msg_buff_t *buff) {
    // buffpos can lie before the payload when nothing has been sent: buffstart 10 and buffpos 0
    // start at 10. After a partial send up to 40 the start is 40, and with bufflen 100 there are
    // 60 bytes left.
    return std::max(buff->buffstart, buff->buffpos);
}

uint64_t unsent_count(const ses_msg_buff_t *buff) {
    const uint64_t from = unsent_from(buff);
    return buff->bufflen > from ? buff->bufflen - from : 0;
}

}  // namespace

xmlChar *ses_msg_convert_outbuffs(ses_scb_t *scb, uint64_t *len) {
    QMX_RET_IF_MISSING(!scb || !len, nullptr);
    *len = 0;
    uint64_t total = 0;
    for (auto *buff = ses_msg_first_outbuff(scb); buff; buff = dlq_nextRec(buff)) {
        total += unsent_count(buff);
    }
    // Leaving here, or when the allocation fails, keeps the buffers queued. They are taken off
    // only once there is memory for all their bytes.
    if (total == 0) {
        return nullptr;
    }
    auto *text = static_cast<xmlChar *>(qmx_mem_alloc(total + 2));
    if (!text) {
        return nullptr;
    }
    uint64_t at = 0;
    while (auto *buff = dlq_dequeRec<ses_msg_buff_t>(&scb->outQ)) {
        std::memcpy(text + at, buff->buff + unsent_from(buff), unsent_count(buff));
        at += unsent_count(buff);
        ses_msg_free_buff(scb, buff);
    }
    text[total] = 0;
    *len = total;
    return text;
}

void ses_msg_clean_msgQ(ses_scb_t *scb) {
    QMX_VOID_IF_MISSING(!scb);
    while (auto *msg = dlq_dequeRec<ses_msg_t>(&scb->msgQ)) {
        ses_msg_free_msg(scb, msg);
    }
}

boolean ses_msg_is_binary(const ses_msg_t *msg) {
    QMX_RET_IF_MISSING(!msg, false);
    // A declared encoding decides alone; the first buffer is looked at only while none is set.
    if (msg->encoding != QMX_MSG_ENC_NONE) {
        return msg->encoding == QMX_MSG_ENC_CBOR;
    }
    const auto *first = dlq_firstRec<ses_msg_buff_t>(&msg->buffQ);
    return first && first->isbinary;
}

boolean ses_msg_is_json(const ses_msg_t *msg) {
    QMX_RET_IF_MISSING(!msg, false);
    if (msg->encoding != QMX_MSG_ENC_NONE) {
        return msg->encoding == QMX_MSG_ENC_JSON;
    }
    const auto *first = dlq_firstRec<ses_msg_buff_t>(&msg->buffQ);
    // Just the first payload byte is tested, so text that begins with white space or '[' does not
    // count as JSON.
    return first && ses_msg_buff_size(first) > 0 && first->buff[first->buffstart] == '{';
}

void ses_msg_dump(log_debug_t level, const ses_msg_t *msg, const xmlChar *heading) {
    QMX_VOID_IF_MISSING(!msg);
    if (heading) {
        log_write_at_level(level, "\n%s\n", to_char(heading));
    }
    const auto *first = dlq_firstRec<ses_msg_buff_t>(&msg->buffQ);
    if (first && first->isbinary) {
        log_write_at_level_append(level, "\n%s\n  buff cnt: %u", "***binary***", dlq_count(&msg->buffQ));
        return;
    }
    for (auto *buff = first; buff; buff = dlq_nextRec(buff)) {
        // A length beyond the buffer's capacity would read outside it, so that buffer is reported
        // and skipped while the following ones are still logged.
        if (buff->bufflen > buff->buffsize) {
            log_write_at_level_append(level, "\nError: invalid message buffer length '%lu'",
                                      static_cast<unsigned long>(buff->bufflen));
            continue;
        }
        const uint64_t count = ses_msg_buff_size(buff);
        log_write_at_level_append(level, "%.*s", static_cast<int>(count),
                                  reinterpret_cast<const char *>(buff->buff + buff->buffstart));
    }
}

void trace_buff(const ses_msg_buff_t *buff) {
    QMX_VOID_IF_MISSING(!buff);
    const uint64_t count = std::min<uint64_t>(unsent_count(buff), SES_MSG_BUFFSIZE);
    log_write("\n%s:\n%.*s", "trace_buff", static_cast<int>(count),
              reinterpret_cast<const char *>(buff->buff + unsent_from(buff)));
}
