/*
 * Reads the fields of a partial-lock record and builds its final node-set. Select expressions and
 * their results are first added in pairs, then plock_make_final_result merges the results into one
 * set.
 */
#include "plock.h"

#include "dlq.h"
#include "obj_util.h"
#include "plock_cb.h"
#include "xpath.h"
#include "xpath1_res.h"

uint32_t plock_get_id(const plock_cb_t *plock) {
    QMX_RET_IF_MISSING(!plock, 0);
    return plock->plock_id;
}

uint32_t plock_get_sid(const plock_cb_t *plock) {
    QMX_RET_IF_MISSING(!plock, 0);
    return plock->sid;
}

const xmlChar *plock_get_timestamp(const plock_cb_t *plock) {
    QMX_RET_IF_MISSING(!plock, nullptr);
    return plock->timestamp;
}

xpath_result_t *plock_get_final_result(plock_cb_t *plock) {
    QMX_RET_IF_MISSING(!plock, nullptr);
    return plock->final_result;
}

xpath_pcb_t *plock_get_first_select(plock_cb_t *plock) {
    QMX_RET_IF_MISSING(!plock, nullptr);
    return obj_first_pcb(&plock->selectQ);
}

xpath_pcb_t *plock_get_next_select(xpath_pcb_t *xpathpcb) {
    QMX_RET_IF_MISSING(!xpathpcb, nullptr);
    return obj_next_pcb(xpathpcb);
}

// Both queues grow together, so the n-th result belongs to the n-th select expression.
void plock_add_select(plock_cb_t *plock, xpath_pcb_t *xpathpcb, xpath_result_t *result) {
    QMX_VOID_IF_MISSING(!plock || !xpathpcb || !result);
    dlq_enque(&xpathpcb->hdr, &plock->selectQ);
    dlq_enque(&result->qhdr, &plock->resultQ);
}

status_t plock_make_final_result(plock_cb_t *plock) {
    QMX_RET_IF_MISSING(!plock, ERR_MISSING_PARAMETER);
    xpath_pcb_t *first = obj_first_pcb(&plock->selectQ);
    // The first select block is needed as the XPath context of the expansion and pruning below.
    QMX_RET_IF_MISSING(!first || !plock->final_result, ERR_INT_INVALID_VALUE);
    xpath_result_t *final = plock->final_result;
    for (auto *result = dlq_firstRec<xpath_result_t>(&plock->resultQ); result; result = dlq_nextRec(result)) {
        // Results of another type hold no nodes and are passed over.
        if (result->restype == XP_RT_NODESET) {
            // One node-set holding values is enough to mark the final set so, which decides
            // whether headers are expanded.
            final->is_value = final->is_value || result->is_value;
            xpath_move_nodeset(result, final);
        }
    }
    // A list or leaf-list header stands for all its instances: each one is a node of its own,
    // so that a node picked by two selects is found equal and held once.
    if (final->is_value) {
        if (const status_t res = xpath1_res_expand_hdr_nodes(first, final); res != NO_ERR) {
            return res;
        }
    }
    // Pruning follows the expansion, because the expanded instances are what can repeat.
    xpath1_prune_nodeset(first, final);
    return xpath_nodeset_empty(final) ? ERR_XPATH_NODE_SET_RESULT_IS_EMPTY : NO_ERR;
}
