/*
 * Hands out and recycles the messages and buffers that carry session data, and queues the sessions
 * that have input or output to handle. Messages come from one process-wide pool, buffers from the
 * session's cache first and then from a shared record pool. Freeing a message sends its buffers
 * through ses_msg_free_buff, which chooses between cache and pool. The ready queues link entries
 * that live inside the session blocks and never free them, so a session has to pass through
 * ses_msg_unmake_ready before its block goes away. Each free count must match the length of its
 * queue, because the limits are tested on the counts.
 */
#include "ses_msg.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <initializer_list>

#include "log.h"
#include "qmx_mem.h"
#include "qmx_pool.h"

namespace {

// Process-wide and unlocked: only the holder of the engine's API mutex gets here.
struct ses_msg_globals_t {
    boolean initialized;
    dlq_hdr_t freeQ;  // ses_msg_t
    uint32_t freecnt;
    dlq_hdr_t inreadyQ;   // ses_ready_t
    dlq_hdr_t outreadyQ;  // ses_ready_t
};

// Static storage starts zeroed, so initialized is false before any code runs and ensure_init can
// rely on it.
ses_msg_globals_t G;

// Buffers are records of one pool, whose chunks every pool of the library shares: the buffers
// of a long message, given back as the reader passes them, become room for the values made
// from it instead of staying with the general allocator.
qmx_pool_t buff_pool(sizeof(ses_msg_buff_t));

// The queues exist before start-up runs, so that a session made first still finds them.
void ensure_init(void) {
    if (!G.initialized) {
        ses_msg_init();
    }
}

// Decides both the header room of a fresh output buffer and the trailer room that ses_msg_put_char
// holds back.
bool framed_output(const ses_scb_t *scb) {
    return scb->framing11 || scb->http_chunked_out;
}

const char *dir_name(boolean outbuff) {
    return outbuff ? "out" : "in";
}

// Drops the links of a ready queue whose entries live in session blocks.
void unlink_ready(dlq_hdr_t *que) {
    while (auto *entry = dlq_dequeRec<ses_ready_t>(que)) {
        entry->inq = false;
    }
}

void make_ready(dlq_hdr_t *que, ses_ready_t *entry, uint32_t sid, boolean control) {
    // An entry has a single link, so it may be queued only once. One that is already queued keeps
    // its place, sid and control flag.
    if (entry->inq) {
        return;
    }
    entry->sid = sid;
    entry->control = control;
    entry->inq = true;
    dlq_enque(&entry->qhdr, que);
}

std::atomic<ses_msg_outready_fn_t> outready_fn{nullptr};

void tell_outready(void) {
    // Loaded once, so that the test and the call use the same pointer even if another is installed
    // in between.
    if (const ses_msg_outready_fn_t fn = outready_fn.load()) {
        fn();
    }
}

// Removes the first entry the test accepts; NULL when none does.
template <typename Pred>
ses_ready_t *take_ready(dlq_hdr_t *que, Pred &&accept) {
    ensure_init();
    for (auto *entry = dlq_firstRec<ses_ready_t>(que); entry; entry = dlq_nextRec(entry)) {
        if (accept(*entry)) {
            // The walk ends with this removal, so it never steps on from an unlinked entry.
            // Entries passed over keep their order.
            dlq_remove(&entry->qhdr);
            entry->inq = false;
            return entry;
        }
    }
    return nullptr;
}

}  // namespace

void ses_msg_init(void) {
    // Creating the queues again would lose whatever they link.
    if (G.initialized) {
        return;
    }
    dlq_createSQue(&G.freeQ);
    dlq_createSQue(&G.inreadyQ);
    dlq_createSQue(&G.outreadyQ);
    G.freecnt = 0;
    G.initialized = true;
}

void ses_msg_cleanup(void) {
    if (!G.initialized) {
        return;
    }
    // Pooled messages hold no buffers, as ses_msg_free_msg emptied them, so freeing the record is
    // enough.
    while (auto *msg = dlq_dequeRec<ses_msg_t>(&G.freeQ)) {
        qmx_mem_free(msg);
    }
    unlink_ready(&G.inreadyQ);
    unlink_ready(&G.outreadyQ);
    G.freecnt = 0;
    G.initialized = false;
}

boolean ses_msg_is_initialized(void) {
    return G.initialized;
}

status_t ses_msg_new_msg(ses_msg_t **msg) {
    QMX_RET_QUIET_IF_MISSING(!msg, ERR_MISSING_PARAMETER);
    ensure_init();
    ses_msg_t *rec = dlq_dequeRec<ses_msg_t>(&G.freeQ);
    if (rec) {
        --G.freecnt;
    } else {
        rec = static_cast<ses_msg_t *>(qmx_mem_alloc(sizeof(ses_msg_t)));
        if (!rec) {
            return ERR_INT_MALLOC_FAILED;
        }
    }
    // Wipes what a pooled message kept from its last use, including the queue header, which is why
    // the buffer queue is created afterwards.
    std::memset(rec, 0, sizeof(*rec));
    dlq_createSQue(&rec->buffQ);
    log_debug4("\nses_msg: allocate msg %p", static_cast<void *>(rec));
    *msg = rec;
    return NO_ERR;
}

void ses_msg_free_msg(ses_scb_t *scb, ses_msg_t *msg) {
    QMX_VOID_QUIET_IF_MISSING(!msg);
    ensure_init();
    if (scb) {
        log_debug4("\nses_msg: free msg %p for session %u\n", static_cast<void *>(msg), scb->sid);
    } else {
        log_debug4("\nses_msg: free msg %p for NULL session\n", static_cast<void *>(msg));
    }
    // The buffers must go before the message is pooled, because the wipe on its next use would
    // lose them.
    while (auto *buff = dlq_dequeRec<ses_msg_buff_t>(&msg->buffQ)) {
        ses_msg_free_buff(scb, buff);
    }
    if (G.freecnt < SES_MAX_FREE_MSGS) {
        dlq_enque(&msg->qhdr, &G.freeQ);
        ++G.freecnt;
    } else {
        qmx_mem_free(msg);
    }
}

namespace {

ses_msg_buff_t *reuse_buff(ses_scb_t *scb, boolean outbuff) {
    auto *buff = dlq_dequeRec<ses_msg_buff_t>(&scb->freeQ);
    if (!buff) {
        QMX_INTERNAL_ERROR();  // the count says there is one
        // Brings the count back in line with the empty queue; the NULL makes ses_msg_new_buff
        // allocate a record instead.
        scb->freecnt = 0;
        return nullptr;
    }
    --scb->freecnt;
    log_debug4("\nses_msg: reused %s buff %p for s %u", dir_name(outbuff), static_cast<void *>(buff),
               scb->sid);
    return buff;
}

}  // namespace

status_t ses_msg_new_buff(ses_scb_t *scb, boolean outbuff, ses_msg_buff_t **buff) {
    QMX_RET_QUIET_IF_MISSING(!scb || !buff, ERR_MISSING_PARAMETER);
    ses_msg_buff_t *rec = scb->freecnt > 0 ? reuse_buff(scb, outbuff) : nullptr;
    if (!rec) {
        // The count covers cached buffers as well as those in use, so reusing one neither changes
        // it nor is held to this limit.
        if (scb->buffcnt + 1 > SES_MAX_BUFFERS) {
            return ERR_RESOURCE_DENIED;
        }
        // Not zeroed: the header fields are set below and the data is written before it is read.
        rec = static_cast<ses_msg_buff_t *>(qmx_mem_alloc_rec(&buff_pool));
        if (!rec) {
            return ERR_INT_MALLOC_FAILED;
        }
        ++scb->buffcnt;
        log_debug4("\nses_msg: new %s buff %p for s %u", dir_name(outbuff), static_cast<void *>(rec),
                   scb->sid);
    }
    std::memset(&rec->qhdr, 0, sizeof(rec->qhdr));
    // A recycled buffer can still have a size cut down by ses_in_store_whole or left from a block
    // that was taken, so both fields are set anew.
    rec->buff = rec->own;
    rec->buffsize = SES_MSG_BUFFSIZE;
    ses_msg_reset_outbuff(scb, outbuff, rec);
    *buff = rec;
    return NO_ERR;
}

status_t ses_msg_new_large_buff(ses_scb_t *scb, uint64_t size, ses_msg_buff_t **buff) {
    QMX_RET_QUIET_IF_MISSING(!scb || !buff, ERR_MISSING_PARAMETER);
    ses_msg_buff_t *rec = nullptr;
    status_t res = ses_msg_new_buff(scb, FALSE, &rec);
    if (res != NO_ERR) {
        return res;
    }
    auto *block = static_cast<xmlChar *>(qmx_mem_alloc(size + SES_MSG_TRAILER_ROOM));
    if (!block) {
        // The record still points to its own bytes here, so only the record is given back.
        ses_msg_free_buff(scb, rec);
        return ERR_INT_MALLOC_FAILED;
    }
    rec->buff = block;
    // The size leaves out the 8 trailer bytes, so filling the buffer to its size still leaves room
    // for the NUL of ses_msg_take_block.
    rec->buffsize = size;
    *buff = rec;
    return NO_ERR;
}

boolean ses_msg_is_large_buff(const ses_msg_buff_t *buff) {
    return buff && buff->buff != buff->own ? TRUE : FALSE;
}

xmlChar *ses_msg_take_block(ses_scb_t *scb, ses_msg_buff_t *buff, uint64_t *len) {
    QMX_RET_IF_MISSING(!len, nullptr);
    if (!ses_msg_is_large_buff(buff)) {
        return nullptr;
    }
    xmlChar *block = buff->buff;
    *len = buff->bufflen;
    block[*len] = 0;  // within the trailer room
    // Turns the record back into an ordinary buffer, so that ses_msg_free_buff does not free the
    // block the caller now owns.
    buff->buff = buff->own;
    ses_msg_free_buff(scb, buff);
    return block;
}

void ses_msg_free_buff(ses_scb_t *scb, ses_msg_buff_t *buff) {
    QMX_VOID_QUIET_IF_MISSING(!buff);
    // The cache holds ordinary buffers only; a block is released here even when its record is
    // kept.
    if (ses_msg_is_large_buff(buff)) {
        qmx_mem_free(buff->buff);
        buff->buff = buff->own;
        buff->buffsize = SES_MSG_BUFFSIZE;
    }
    if (!scb) {
        qmx_mem_free_rec(&buff_pool, buff);
        return;
    }
    // A cached buffer stays in the session's count; only one that really leaves lowers it.
    if (scb->state > SES_ST_IN_MSG || scb->freecnt >= SES_MAX_FREE_BUFFERS) {
        qmx_mem_free_rec(&buff_pool, buff);
        if (scb->buffcnt > 0) {
            --scb->buffcnt;
        }
        return;
    }
    dlq_enque(&buff->qhdr, &scb->freeQ);
    ++scb->freecnt;
}

uint64_t ses_msg_reset_outbuff(ses_scb_t *scb, boolean outbuff, ses_msg_buff_t *buff) {
    QMX_RET_IF_MISSING(!scb || !buff, 0);
    // With framing the length starts at 10, so the first byte stored lands behind the room for the
    // chunk header.
    const uint64_t start = (outbuff && framed_output(scb)) ? SES_MSG_HDR_ROOM : 0;
    buff->buffpos = 0;
    buff->islast = false;
    buff->isbinary = false;
    buff->buffstart = start;
    buff->bufflen = start;
    return start;
}

status_t ses_msg_put_char(ses_scb_t *scb, ses_msg_buff_t *buff, xmlChar ch) {
    QMX_RET_QUIET_IF_MISSING(!scb || !buff, ERR_MISSING_PARAMETER);
    // The trailer room behind the data keeps framed buffers 8 bytes short of the chunk size.
    uint64_t limit = std::min<uint64_t>(scb->chunk_size, SES_MSG_BUFFSIZE);
    if (framed_output(scb)) {
        limit -= SES_MSG_TRAILER_ROOM;
    }
    // With a chunk size of 9000 a framed buffer stops at 8992, which is 8982 payload bytes after
    // the header room.
    if (buff->bufflen >= limit) {
        return ERR_SYS_BUFFER_OVERFLOW_ERROR;
    }
    buff->buff[buff->bufflen++] = ch;
    return NO_ERR;
}

void ses_msg_make_inready(ses_scb_t *scb) {
    QMX_VOID_IF_MISSING(!scb);
    ensure_init();
    make_ready(&G.inreadyQ, &scb->inready, scb->sid, scb->protocol == QMX_PROTO_TCONTROL);
}

void ses_msg_make_outready(ses_scb_t *scb) {
    QMX_VOID_IF_MISSING(!scb);
    ensure_init();
    make_ready(&G.outreadyQ, &scb->outready, scb->sid, false);
    // Runs even when the entry was already queued.
    tell_outready();
}

void ses_msg_make_outready_tcontrol(ses_scb_t *scb) {
    QMX_VOID_IF_MISSING(!scb);
    ensure_init();
    make_ready(&G.outreadyQ, &scb->outready, scb->sid, true);
    tell_outready();
}

void ses_msg_set_outready_fn(ses_msg_outready_fn_t fn) {
    outready_fn.store(fn);
}

ses_ready_t *ses_msg_take_inready(boolean control_only) {
    // When only control sessions are wanted, the others are passed over and stay queued.
    return take_ready(&G.inreadyQ,
                      [control_only](const ses_ready_t &e) { return !control_only || e.control; });
}

ses_ready_t *ses_msg_take_inready_sid(uint32_t sid) {
    return take_ready(&G.inreadyQ, [sid](const ses_ready_t &e) { return e.sid == sid; });
}

ses_ready_t *ses_msg_take_outready(void) {
    return take_ready(&G.outreadyQ, [](const ses_ready_t &e) { return !e.control; });
}

ses_ready_t *ses_msg_take_outready_tcontrol(void) {
    return take_ready(&G.outreadyQ, [](const ses_ready_t &e) { return e.control; });
}

void ses_msg_unmake_ready(ses_scb_t *scb) {
    QMX_VOID_QUIET_IF_MISSING(!scb);
    for (ses_ready_t *entry : {&scb->inready, &scb->outready}) {
        // The flag tells whether the entry is linked at all; removing an unlinked one would follow
        // stale links.
        if (entry->inq) {
            dlq_remove(&entry->qhdr);
            entry->inq = false;
        }
    }
}
