/*
 * Walks and empties queues of XPath control blocks; a null queue or block ends a walk with null.
 */
#include "obj_util.h"

#include "xpath.h"

namespace {

xpath_pcb_t *pcb_of(dlq_hdr_t *node) {
    // Valid only while the queue header stays the first member of xpath_pcb_t.
    return reinterpret_cast<xpath_pcb_t *>(node);
}

}  // namespace

xpath_pcb_t *obj_first_pcb(const dlq_hdr_t *que) {
    dlq_hdr_t *node = que ? dlq_headNode(que) : nullptr;
    return node ? pcb_of(node) : nullptr;
}

xpath_pcb_t *obj_next_pcb(const xpath_pcb_t *pcb) {
    dlq_hdr_t *node = pcb ? dlq_nextNode(&pcb->hdr) : nullptr;
    return node ? pcb_of(node) : nullptr;
}

void obj_clean_pcbQ(dlq_hdr_t *que) {
    QMX_VOID_QUIET_IF_MISSING(!que);
    while (dlq_hdr_t *node = dlq_deque(que)) {
        xpath_free_pcb(pcb_of(node));
    }
}
