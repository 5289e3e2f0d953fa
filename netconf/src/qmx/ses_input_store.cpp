// The message store of the input framings (see ses_input_store.h).

#include "ses_input_store.h"

#include <cstring>

#include "dlq.h"
#include "log.h"
#include "qmx_settings.h"

namespace {

// Bytes of a fresh buffer looked at to tell text from binary data.
constexpr size_t BINARY_PROBE = 100;
// Bytes of a read a binary dump shows.
constexpr size_t DUMP_MAX = 256;
constexpr size_t DUMP_LINE = 8;

// Text is printable ASCII, UTF-8 and the blanks; anything else below 0x20, and DEL, is not.
bool is_control(uint8_t b) {
    return (b < 0x20 && b != '\t' && b != '\r' && b != '\n') || b == 0x7f;
}

bool has_control(const uint8_t *p, size_t n) {
    // Only the first 100 bytes decide, and an empty range counts as text.
    const size_t probe = n < BINARY_PROBE ? n : BINARY_PROBE;
    for (size_t i = 0; i < probe; i++) {
        if (is_control(p[i])) {
            return true;
        }
    }
    return false;
}

void hex_dump(const uint8_t *p, size_t count) {
    // A count of 300 is cut to 256 and prints as 32 lines; a count of 20 gives lines of 8, 8 and 4
    // bytes.
    const size_t shown = count < DUMP_MAX ? count : DUMP_MAX;
    log_debug4("\nBinary buffer dump (%zu of %zu)", shown, count);
    for (size_t line = 0; line < shown; line += DUMP_LINE) {
        const size_t end = line + DUMP_LINE < shown ? line + DUMP_LINE : shown;
        char text[DUMP_LINE + 1] = {};
        log_debug4_append("\n  ");
        for (size_t i = line; i < end; i++) {
            log_debug4_append("%02X ", p[i]);
            text[i - line] = (p[i] >= 0x20 && p[i] < 0x7f) ? static_cast<char>(p[i]) : '.';
        }
        log_debug4_append("   %s", text);
    }
}

// True once the message's first element is known to be an rpc-reply. A notification that
// happens to be under way when a request times out is someone else's message and stays whole;
// so does a message whose first element has not arrived yet.
bool starts_rpc_reply(const ses_msg_t *msg) {
    // Only the first buffer is examined; a root element that begins beyond it counts as unknown,
    // and the message is kept.
    const auto *buff = dlq_firstRec<ses_msg_buff_t>(&msg->buffQ);
    if (!buff) {
        return false;
    }
    const char *p = reinterpret_cast<const char *>(buff->buff);
    const char *end = p + ses_in_filled(buff);
    // Steps over blanks and closed prologue pieces to the first element. With an XML declaration
    // before an nc:rpc-reply start tag, the loop resumes just after the ?>, stops at the tag, and
    // the code below compares rpc-reply, the part after the colon.
    while (p < end) {
        if (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') {
            p++;
            continue;
        }
        if (*p != '<' || end - p < 2) {
            return false;
        }
        const char *closer = p[1] == '?' ? "?>" : p[1] == '!' ? "-->" : nullptr;
        if (!closer) {
            break;
        }
        const size_t closer_len = strlen(closer);
        const auto *close = static_cast<const char *>(memmem(p + 2, end - p - 2, closer, closer_len));
        if (!close) {
            return false;
        }
        p = close + closer_len;
    }
    const char *name = ++p;
    while (p < end && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n' && *p != '>' && *p != '/') {
        p++;
    }
    // The name may go on in bytes still to come, so one that touches the end of the data is not
    // judged.
    if (p == end) {
        return false;
    }
    const char *colon = static_cast<const char *>(memchr(name, ':', p - name));
    const char *local = colon ? colon + 1 : name;
    static constexpr char REPLY[] = "rpc-reply";
    // Comparing the length first keeps memcmp inside the name and rejects longer names that merely
    // begin with rpc-reply.
    return static_cast<size_t>(p - local) == sizeof REPLY - 1 && memcmp(local, REPLY, sizeof REPLY - 1) == 0;
}

}  // namespace

ses_msg_t *ses_in_open_msg(ses_scb_t *scb) {
    // Only the newest message can be open, because ses_in_get_msg appends another only when this
    // finds none.
    ses_msg_t *msg = dlq_lastRec<ses_msg_t>(&scb->msgQ);
    return (msg && !msg->ready) ? msg : nullptr;
}

status_t ses_in_get_msg(ses_scb_t *scb, ses_msg_t **msg) {
    *msg = ses_in_open_msg(scb);
    if (*msg) {
        return NO_ERR;
    }
    const status_t res = ses_msg_new_msg(msg);
    if (res == NO_ERR) {
        // The new message is zeroed and so not ready, which makes it the one ses_in_open_msg finds
        // from here on.
        dlq_enque(&(*msg)->qhdr, &scb->msgQ);
    }
    return res;
}

status_t ses_in_need_room(ses_scb_t *scb, uint64_t more) {
    ses_msg_t *msg = nullptr;
    const status_t res = ses_in_get_msg(scb, &msg);
    if (res != NO_ERR) {
        return res;
    }
    const uint64_t cap = qmx_get_max_msg_bytes();
    // Subtracting from the cap instead of adding to the count keeps a huge announced size from
    // wrapping around. With a cap of 1000 and 900 bytes taken, 100 more pass and 101 do not.
    if (msg->bytes <= cap && more <= cap - msg->bytes) {
        return NO_ERR;
    }
    log_error("\nError: message on session %u would pass %llu bytes: dropped, session closed", scb->sid,
              static_cast<unsigned long long>(cap));
    // The message leaves the session's queue first, since ses_msg_free_msg may chain it into the
    // free pool through the same link.
    dlq_remove(&msg->qhdr);
    ses_msg_free_msg(scb, msg);
    return ERR_TOO_BIG;
}

void ses_in_discard_open_msg(ses_scb_t *scb) {
    ses_msg_t *msg = ses_in_open_msg(scb);
    if (!msg || msg->discard || !starts_rpc_reply(msg)) {
        return;
    }
    log_info("\nses: dropping the rest of the message under way on session %u", scb->sid);
    msg->discard = TRUE;
    while (auto *buff = dlq_dequeRec<ses_msg_buff_t>(&msg->buffQ)) {
        ses_msg_free_buff(scb, buff);
    }
    // The buffers just given back may include the one this pointed to.
    msg->curbuff = nullptr;
}

status_t ses_in_store(ses_scb_t *scb, const uint8_t *p, size_t n) {
    if (n == 0) {
        return NO_ERR;
    }
    status_t res = ses_in_need_room(scb, n);
    if (res != NO_ERR) {
        return res;
    }
    ses_msg_t *msg = ses_in_open_msg(scb);
    // Counted before the discard test, so that a message being dropped still runs into the cap.
    msg->bytes += n;
    if (msg->discard) {
        return NO_ERR;
    }
    ses_msg_buff_t *buff = dlq_lastRec<ses_msg_buff_t>(&msg->buffQ);
    while (res == NO_ERR && n > 0) {
        // Equal length and size mark a full buffer. Appending 10000 bytes to a buffer that holds
        // 8500 puts 500 there, 9000 in a second buffer and 500 in a third.
        if (!buff || buff->bufflen == buff->buffsize) {
            res = ses_msg_new_buff(scb, FALSE, &buff);
            if (res != NO_ERR) {
                break;
            }
            dlq_enque(&buff->qhdr, &msg->buffQ);
        }
        // The flag is settled by the piece that begins the buffer; later pieces do not change it.
        if (buff->buffpos == 0) {
            buff->isbinary = has_control(p, n) ? TRUE : FALSE;
        }
        const size_t room = buff->buffsize - buff->buffpos;
        const size_t take = n < room ? n : room;
        memcpy(buff->buff + buff->buffpos, p, take);
        buff->buffpos += take;
        p += take;
        n -= take;
        if (buff->buffpos == buff->buffsize) {
            buff->bufflen = buff->buffsize;
            buff->buffpos = 0;
        }
    }
    return res;
}

status_t ses_in_store_whole(ses_scb_t *scb, uint64_t size) {
    ses_msg_t *msg = nullptr;
    status_t res = ses_in_get_msg(scb, &msg);
    if (res != NO_ERR || msg->discard) {
        return res;
    }
    // The last buffer ends where its bytes end, so that the next bytes go to the block.
    if (ses_msg_buff_t *last = dlq_lastRec<ses_msg_buff_t>(&msg->buffQ);
        last && last->bufflen != last->buffsize) {
        // Shrinking the size to the bytes held makes the buffer count as full: with 300 bytes
        // stored, size and length both become 300. The position is cleared last because both
        // values are taken from it.
        last->buffsize = last->buffpos;
        last->bufflen = last->buffpos;
        last->buffpos = 0;
    }
    ses_msg_buff_t *whole = nullptr;
    res = ses_msg_new_large_buff(scb, size, &whole);
    if (res == NO_ERR) {
        // The block joins with length and position 0, so the next ses_in_store calls fill it and
        // count its bytes.
        dlq_enque(&whole->qhdr, &msg->buffQ);
    }
    return res;
}

void ses_in_finish_msg(ses_scb_t *scb, ses_msg_t *msg) {
    if (msg->discard) {
        log_debug("\nses: dropped a message of %llu bytes on session %u",
                  static_cast<unsigned long long>(msg->bytes), scb->sid);
        dlq_remove(&msg->qhdr);
        ses_msg_free_msg(scb, msg);
        return;
    }
    ses_msg_buff_t *last = dlq_lastRec<ses_msg_buff_t>(&msg->buffQ);
    if (last) {
        // A full buffer already has its length and position 0; treating it like a partial one
        // would set its length to 0.
        if (last->bufflen != last->buffsize) {
            last->bufflen = last->buffpos;
            last->buffpos = 0;
        }
        last->islast = TRUE;
    }
    msg->curbuff = nullptr;
    // Once ready, the message is no longer open, and the next bytes start a new one.
    msg->ready = TRUE;
    ses_msg_make_inready(scb);
}

void ses_in_trace(const ses_scb_t *scb, const char *label, size_t count) {
    const log_debug_t level = log_get_debug_level();
    if (level < LOG_DEBUG_DEBUG3) {
        return;
    }
    const auto *p = reinterpret_cast<const uint8_t *>(scb->readbuff);
    if (level >= LOG_DEBUG_DEBUG4 && scb->binary_dump && has_control(p, count)) {
        log_debug4("\nses read %s: binary", label);
        hex_dump(p, count);
        return;
    }
    // The precision limits the output to the bytes of this read.
    log_debug3("\nses read %s:\n%.*s", label, static_cast<int>(count), scb->readbuff);
}
