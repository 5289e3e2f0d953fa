/*
 * Lets a definition go without its record until there is something to store: reads of an absent
 * record fall back to one shared empty queue, and qmx_own_stmt_extra allocates on the first write.
 * Parsing fills a local reader, whose keep splices both queues into the definition's record.
 */
#include "qmx_stmt_extra.h"

#include "qmx_appinfo.h"
#include "qmx_feature.h"
#include "qmx_mem.h"
#include "status.h"

namespace {

// What a definition without a record reads: a zero-filled header holds no nodes.
const dlq_hdr_t EMPTY_QUEUE{};

}  // namespace

// The fallback queue is const and shared by all definitions without a record, so the result is for
// reading, not enqueuing.
const dlq_hdr_t *qmx_stmt_extra_appinfoQ(const qmx_stmt_extra_t *extra) {
    return extra ? &extra->appinfoQ : &EMPTY_QUEUE;
}

const dlq_hdr_t *qmx_stmt_extra_iffeatureQ(const qmx_stmt_extra_t *extra) {
    return extra ? &extra->iffeatureQ : &EMPTY_QUEUE;
}

void qmx_init_stmt_extra(qmx_stmt_extra_t *extra) {
    QMX_VOID_IF_MISSING(!extra);
    dlq_createSQue(&extra->appinfoQ);
    dlq_createSQue(&extra->iffeatureQ);
}

void qmx_clean_stmt_extra(qmx_stmt_extra_t *extra) {
    QMX_VOID_IF_MISSING(!extra);
    qmx_clean_appinfoQ(&extra->appinfoQ);
    qmx_clean_iffeatureQ(&extra->iffeatureQ);
}

void qmx_move_stmt_extra(qmx_stmt_extra_t *from, qmx_stmt_extra_t *to) {
    QMX_VOID_IF_MISSING(!from || !to);
    dlq_block_enque(&from->appinfoQ, &to->appinfoQ);
    dlq_block_enque(&from->iffeatureQ, &to->iffeatureQ);
}

qmx_stmt_extra_t *qmx_own_stmt_extra(qmx_stmt_extra_t **slot) {
    QMX_RET_IF_MISSING(!slot, nullptr);
    if (!*slot) {
        auto *extra = static_cast<qmx_stmt_extra_t *>(qmx_mem_zalloc(sizeof(qmx_stmt_extra_t)));
        if (!extra) {
            return nullptr;
        }
        // Zeroed memory is not yet a created queue, so both headers are set up before *slot
        // exposes the record.
        qmx_init_stmt_extra(extra);
        *slot = extra;
    }
    return *slot;
}

qmx_stmt_extra_reader_t::qmx_stmt_extra_reader_t() {
    qmx_init_stmt_extra(&extra);
}

qmx_stmt_extra_reader_t::~qmx_stmt_extra_reader_t() {
    qmx_clean_stmt_extra(&extra);
}

bool qmx_stmt_extra_reader_t::keep(qmx_stmt_extra_t **slot) {
    if (dlq_isEmpty(&extra.appinfoQ) && dlq_isEmpty(&extra.iffeatureQ)) {
        return true;
    }
    qmx_stmt_extra_t *own = qmx_own_stmt_extra(slot);
    // The entries stay in the reader here, and its destructor frees them.
    if (!own) {
        return false;
    }
    // Leaves the reader's queues empty, so its destructor cannot free what the definition now
    // owns.
    qmx_move_stmt_extra(&extra, own);
    return true;
}

void qmx_free_stmt_extra(qmx_stmt_extra_t **slot) {
    QMX_VOID_IF_MISSING(!slot);
    if (*slot) {
        // Queue entries are separate allocations and must go before the record holding their
        // headers.
        qmx_clean_stmt_extra(*slot);
        qmx_mem_free(*slot);
        *slot = nullptr;
    }
}
