#pragma once
// The extension usages and if-feature statements of a definition: the one record that object
// templates, identities, typedefs, annotations, enums and bits all keep them in. Few
// definitions carry either, so identities, typedefs and enums point at a record made on the
// first write (qmx_own_stmt_extra), and the rest hold one null pointer instead of two queue
// headers; a template holds it inside its statement record (obj_substmt_t in obj.h), which it
// makes on the first write of any of its members. Either way the record is filled by
// qmx_init_stmt_extra and emptied by qmx_clean_stmt_extra, and read through
// qmx_stmt_extra_appinfoQ / qmx_stmt_extra_iffeatureQ, which answer an empty queue for an
// absent record.

#include "dlq.h"

struct qmx_stmt_extra_t {
    dlq_hdr_t appinfoQ;    // qmx_appinfo_t
    dlq_hdr_t iffeatureQ;  // qmx_iffeature_t
};

// The queues of a record, or an empty read-only queue while there is no record.
const dlq_hdr_t *qmx_stmt_extra_appinfoQ(const qmx_stmt_extra_t *extra);
const dlq_hdr_t *qmx_stmt_extra_iffeatureQ(const qmx_stmt_extra_t *extra);

// Readies the empty queues of a record held inside another one.
void qmx_init_stmt_extra(qmx_stmt_extra_t *extra);
// Frees the usages and if-features of a record, leaving its queues empty.
void qmx_clean_stmt_extra(qmx_stmt_extra_t *extra);
// Moves every usage and if-feature of from to the end of to's queues.
void qmx_move_stmt_extra(qmx_stmt_extra_t *from, qmx_stmt_extra_t *to);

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
