#include "dlq.h"

#include "log.h"
#include "qmx_lock.h"
#include "qmx_mem.h"
#include "status.h"

// In threaded mode every queue change runs under the library's global lock; the
// macros report a lock failure with this file and the calling operation, and
// the operation goes on.
#define DLQ_LOCK()               \
    boolean dlq_locked_ = false; \
    QMX_LOCK_CS_IF_THREADED(dlq_locked_)
#define DLQ_UNLOCK() QMX_UNLOCK_CS_IF_LOCKED(dlq_locked_)

namespace {

// A header that was zero-filled and never initialised has no links; it reads as
// empty.
bool que_empty(const dlq_hdr_t *que) {
    return !que->next || que->next == que || que->next->kind != DLQ_DATA;
}

void unlink_node(dlq_hdr_t *node) {
    node->prev->next = node->next;
    node->next->prev = node->prev;
    node->kind = DLQ_DELETED;
    node->prev = nullptr;
    node->next = nullptr;
}

// Every single-node link is this: the node goes between two neighbours.
void link_between(dlq_hdr_t *node, dlq_hdr_t *before, dlq_hdr_t *after) {
    node->prev = before;
    node->next = after;
    before->next = node;
    after->prev = node;
    node->kind = DLQ_DATA;
}

void reset_que(dlq_hdr_t *que) {
    que->prev = que;
    que->next = que;
}

// Every block move is this: the source's nodes go, in order, between two neighbours, and
// the source is left empty. A missing or empty source changes nothing.
void splice(dlq_hdr_t *src, dlq_hdr_t *before, dlq_hdr_t *after) {
    if (!src || que_empty(src)) {
        return;
    }
    dlq_hdr_t *first = src->next;
    dlq_hdr_t *last = src->prev;
    before->next = first;
    first->prev = before;
    last->next = after;
    after->prev = last;
    reset_que(src);
}

const char *kind_label(uint16_t kind) {
    switch (kind) {
        case DLQ_DHDR:
            return "dhdr node";
        case DLQ_SHDR:
            return "shdr node";
        case DLQ_DATA:
            return "data node";
        case DLQ_DELETED:
            return "deleted       ";
        case DLQ_UNUSED:
            return "unused        ";
        default:
            return "invalid       ";
    }
}

}  // namespace

dlq_hdr_t *dlq_createQue(void) {
    DLQ_LOCK();
    auto *que = static_cast<dlq_hdr_t *>(qmx_mem_alloc(sizeof(dlq_hdr_t)));
    if (que) {
        que->kind = DLQ_DHDR;
        que->tag = 0;
        reset_que(que);
    }
    DLQ_UNLOCK();
    return que;
}

void dlq_createSQue(dlq_hdr_t *queAddr) {
    DLQ_LOCK();
    queAddr->kind = DLQ_SHDR;
    queAddr->tag = 0;
    reset_que(queAddr);
    DLQ_UNLOCK();
}

void dlq_destroyQue(dlq_hdr_t *listP) {
    if (!listP || listP->kind != DLQ_DHDR) {
        return;
    }
    DLQ_LOCK();
    qmx_mem_free(listP);
    DLQ_UNLOCK();
}

void dlq_enque(dlq_hdr_t *newP, dlq_hdr_t *listP) {
    DLQ_LOCK();
    link_between(newP, listP->prev, listP);
    DLQ_UNLOCK();
}

dlq_hdr_t *dlq_deque(dlq_hdr_t *listP) {
    DLQ_LOCK();
    dlq_hdr_t *node = nullptr;
    if (!que_empty(listP)) {
        node = listP->next;
        unlink_node(node);
    }
    DLQ_UNLOCK();
    return node;
}

void dlq_insertAhead(dlq_hdr_t *newP, dlq_hdr_t *nodeP) {
    DLQ_LOCK();
    link_between(newP, nodeP->prev, nodeP);
    DLQ_UNLOCK();
}

void dlq_insertAfter(dlq_hdr_t *newP, dlq_hdr_t *nodeP) {
    DLQ_LOCK();
    link_between(newP, nodeP, nodeP->next);
    DLQ_UNLOCK();
}

void dlq_remove(dlq_hdr_t *nodeP) {
    DLQ_LOCK();
    if (nodeP->prev && nodeP->next) {
        unlink_node(nodeP);
    } else {
        // Already off its queue: following the null links would crash.
        QMX_INTERNAL_ERROR();
    }
    DLQ_UNLOCK();
}

void dlq_swap(dlq_hdr_t *newP, dlq_hdr_t *curP) {
    DLQ_LOCK();
    if (curP->prev && curP->next) {
        link_between(newP, curP->prev, curP->next);
        curP->kind = DLQ_DELETED;
        curP->prev = nullptr;
        curP->next = nullptr;
    } else {
        // Nothing to take the place of; the null links would crash.
        QMX_INTERNAL_ERROR();
    }
    DLQ_UNLOCK();
}

void dlq_block_insertAhead(dlq_hdr_t *srcP, dlq_hdr_t *dstP) {
    DLQ_LOCK();
    splice(srcP, dstP->prev, dstP);
    DLQ_UNLOCK();
}

// The tail of a queue is the place ahead of its header; for an empty destination the
// header's prev is the header itself, so no special case is needed.
void dlq_block_enque(dlq_hdr_t *srcP, dlq_hdr_t *dstP) {
    dlq_block_insertAhead(srcP, dstP);
}

void dlq_block_insertAfter(dlq_hdr_t *srcP, dlq_hdr_t *dstP) {
    DLQ_LOCK();
    splice(srcP, dstP, dstP->next);
    DLQ_UNLOCK();
}

uint32_t dlq_count(const dlq_hdr_t *listP) {
    QMX_RET_QUIET_IF_MISSING(!listP, 0);
    DLQ_LOCK();
    uint32_t cnt = 0;
    if (listP->next && listP->next != listP) {
        for (const dlq_hdr_t *node = listP->next; node && node->kind == DLQ_DATA; node = node->next) {
            ++cnt;
        }
    }
    DLQ_UNLOCK();
    return cnt;
}

boolean dlq_onQueue(const dlq_hdr_t *nodeP) {
    DLQ_LOCK();
    boolean ret = nodeP->kind == DLQ_DATA;
    DLQ_UNLOCK();
    return ret;
}

void dlq_reverse(dlq_hdr_t *listP) {
    QMX_VOID_QUIET_IF_MISSING(!listP);
    DLQ_LOCK();
    dlq_hdr_t tmpQ;
    dlq_createSQue(&tmpQ);
    while (!que_empty(listP)) {
        dlq_hdr_t *last = listP->prev;
        dlq_remove(last);
        dlq_enque(last, &tmpQ);
    }
    dlq_block_enque(&tmpQ, listP);
    DLQ_UNLOCK();
}

void dlq_printHdr(const dlq_hdr_t *nodeP) {
    if (!nodeP) {
        log_debug("\ndlq: NULL hdr");
        return;
    }
    DLQ_LOCK();
    log_debug("\ndlq: ");
    log_debug_append("%s", kind_label(nodeP->kind));
    log_debug_append("(%p) p (%p) n (%p)", static_cast<const void *>(nodeP),
                     static_cast<const void *>(nodeP->prev), static_cast<const void *>(nodeP->next));
    DLQ_UNLOCK();
}
