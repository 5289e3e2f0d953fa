#pragma once
// The extension usages and if-feature statements of a definition that few definitions of its
// kind carry (identities, typedefs, enums and bits): a record made on the first write of
// either queue, so that the rest hold one null pointer instead of two queue headers.

#include "dlq.h"

struct qmx_stmt_extra_t {
    dlq_hdr_t appinfoQ;    // qmx_appinfo_t
    dlq_hdr_t iffeatureQ;  // qmx_iffeature_t
};

// The queues of a record, or an empty read-only queue while there is no record.
const dlq_hdr_t *qmx_stmt_extra_appinfoQ(const qmx_stmt_extra_t *extra);
const dlq_hdr_t *qmx_stmt_extra_iffeatureQ(const qmx_stmt_extra_t *extra);

// The record in *slot, made with empty queues on the first call; null only when memory runs
// out, *slot then unchanged.
qmx_stmt_extra_t *qmx_own_stmt_extra(qmx_stmt_extra_t **slot);

// Frees the record in *slot with the usages and if-features it holds; *slot becomes null.
void qmx_free_stmt_extra(qmx_stmt_extra_t **slot);

// The usages and if-features of a statement being read: they are read into these queues and
// move into the definition's record only when something was added; what is still held when
// the reader goes is freed.
struct qmx_stmt_extra_reader_t {
    qmx_stmt_extra_t extra;

    qmx_stmt_extra_reader_t();
    ~qmx_stmt_extra_reader_t();
    qmx_stmt_extra_reader_t(const qmx_stmt_extra_reader_t &) = delete;
    qmx_stmt_extra_reader_t &operator=(const qmx_stmt_extra_reader_t &) = delete;

    // Hands what was read to the record in *slot, made only when there is something; false
    // (nothing moved) when the record cannot be made.
    bool keep(qmx_stmt_extra_t **slot);
};
