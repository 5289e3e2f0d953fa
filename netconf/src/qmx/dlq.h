#pragma once
// Intrusive, circular, doubly linked queues. The same header starts a queue and every
// record that can be queued, so linking a record never allocates a list cell. The node
// kind tells a walk where the ring ends: the walk stops at the first node that is not a
// linked data node, which is the queue header (or a node that was taken off meanwhile).

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "procdefs.h"

// Node kinds.
inline constexpr uint16_t DLQ_DHDR = 3434;     // queue header allocated by dlq_createQue
inline constexpr uint16_t DLQ_SHDR = 2727;     // queue header embedded in another record
inline constexpr uint16_t DLQ_DATA = 5757;     // record linked in a queue
inline constexpr uint16_t DLQ_DELETED = 8686;  // record taken off its queue
inline constexpr uint16_t DLQ_UNUSED = 1313;   // known to the dump only

struct dlq_hdr_t {
    uint16_t kind;
    // The rest of the first word is free for the record that owns the header: the queue
    // functions clear tag when they make a queue header and never touch these bytes otherwise.
    // A record zeroes them with itself. A value tree tells its child slots apart by tag; a
    // value node names spare8 and spare32 as its own fields (val.h), a typed list its base type.
    uint8_t tag;
    uint8_t spare8;
    uint32_t spare32;
    dlq_hdr_t *prev;  // header: last node, or itself when empty
    dlq_hdr_t *next;  // header: first node, or itself when empty
};

static_assert(sizeof(dlq_hdr_t) == 24, "queue header layout");

// Lock-free accessors; each answers NULL once the neighbour is not a data node.
inline dlq_hdr_t *dlq_headNode(const dlq_hdr_t *que) {
    return (que->next && que->next->kind == DLQ_DATA) ? que->next : nullptr;
}
inline dlq_hdr_t *dlq_tailNode(const dlq_hdr_t *que) {
    return (que->prev && que->prev->kind == DLQ_DATA) ? que->prev : nullptr;
}
inline dlq_hdr_t *dlq_nextNode(const dlq_hdr_t *node) {
    return (node->next && node->next->kind == DLQ_DATA) ? node->next : nullptr;
}
inline dlq_hdr_t *dlq_prevNode(const dlq_hdr_t *node) {
    return (node->prev && node->prev->kind == DLQ_DATA) ? node->prev : nullptr;
}
// A zero-filled header that was never initialised holds no nodes either.
inline boolean dlq_isEmpty(const dlq_hdr_t *que) {
    return que->next == que || que->next == nullptr;
}

// Heap header (one counted allocation); NULL when out of memory.
dlq_hdr_t *dlq_createQue(void);
// Initialises a header embedded in another record.
void dlq_createSQue(dlq_hdr_t *queAddr);
// Frees a header from dlq_createQue; NULL or an embedded header is ignored. Linked nodes are left alone.
void dlq_destroyQue(dlq_hdr_t *listP);

void dlq_enque(dlq_hdr_t *newP, dlq_hdr_t *listP);
// Unlinks and returns the first node; NULL for an empty queue.
dlq_hdr_t *dlq_deque(dlq_hdr_t *listP);
void dlq_insertAhead(dlq_hdr_t *newP, dlq_hdr_t *nodeP);
void dlq_insertAfter(dlq_hdr_t *newP, dlq_hdr_t *nodeP);
void dlq_remove(dlq_hdr_t *nodeP);
// newP takes curP's place in its queue; curP ends unlinked.
void dlq_swap(dlq_hdr_t *newP, dlq_hdr_t *curP);

// Block moves: every node of srcP, in order, goes to the new place; srcP ends empty.
// A missing or empty source does nothing.
void dlq_block_enque(dlq_hdr_t *srcP, dlq_hdr_t *dstP);
void dlq_block_insertAhead(dlq_hdr_t *srcP, dlq_hdr_t *dstP);
void dlq_block_insertAfter(dlq_hdr_t *srcP, dlq_hdr_t *dstP);

// Consecutive data nodes from the first; 0 for NULL or an empty queue.
uint32_t dlq_count(const dlq_hdr_t *listP);
boolean dlq_onQueue(const dlq_hdr_t *nodeP);
void dlq_reverse(dlq_hdr_t *listP);
// One debug line: kind label, address and both links.
void dlq_printHdr(const dlq_hdr_t *nodeP);

// ---- typed access to records whose first member is the queue header `qhdr`

// A record can be queued only when its header comes first: the casts below turn a
// header pointer into the record pointer and back.
template <typename T>
concept dlq_record = std::is_standard_layout_v<T> && std::is_same_v<decltype(T::qhdr), dlq_hdr_t> &&
    (offsetof(T, qhdr) == 0);

template <dlq_record T>
inline T *dlq_rec(const dlq_hdr_t *node) {
    return reinterpret_cast<T *>(const_cast<dlq_hdr_t *>(node));
}
template <dlq_record T>
inline T *dlq_firstRec(const dlq_hdr_t *que) {
    return dlq_rec<T>(dlq_headNode(que));
}
template <dlq_record T>
inline T *dlq_lastRec(const dlq_hdr_t *que) {
    return dlq_rec<T>(dlq_tailNode(que));
}
template <dlq_record T>
inline T *dlq_nextRec(const T *rec) {
    return dlq_rec<T>(dlq_nextNode(&rec->qhdr));
}
template <dlq_record T>
inline T *dlq_prevRec(const T *rec) {
    return dlq_rec<T>(dlq_prevNode(&rec->qhdr));
}
template <dlq_record T>
inline T *dlq_dequeRec(dlq_hdr_t *que) {
    return dlq_rec<T>(dlq_deque(que));
}
