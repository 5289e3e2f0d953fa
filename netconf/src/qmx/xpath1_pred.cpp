#include "xpath1_pred.h"

#include <cmath>
#include <cstring>

#include "getcb.h"
#include "log.h"
#include "obj.h"
#include "qmx_diag.h"
#include "val.h"
#include "val_child.h"
#include "xml_msg.h"
#include "xpath1.h"
#include "xpath1_aio.h"
#include "xpath1_get2.h"
#include "xpath1_key.h"

namespace {

// Context and predicate bookkeeping of the block, saved around a predicate (they nest).
struct pred_state_t {
    xpath_resnode_t context;
    xpath_result_t *pred_nodeset;
    uint32_t pred_pos;
    uint32_t pred_size;
};

pred_state_t save_state(const xpath_pcb_t *pcb) {
    return pred_state_t{pcb->eval->context, pcb->eval->pred_nodeset, pcb->eval->pred_pos,
                        pcb->eval->pred_size};
}

void restore_state(xpath_pcb_t *pcb, const pred_state_t &st) {
    pcb->eval->context = st.context;
    pcb->eval->pred_nodeset = st.pred_nodeset;
    pcb->eval->pred_pos = st.pred_pos;
    pcb->eval->pred_size = st.pred_size;
}

// Parses the predicate expression and its `]`; the result, if any, is handed back.
xpath_result_t *eval_pred_expr(xpath_pcb_t *pcb, status_t *res) {
    xpath_result_t *result = parse_or_expr(pcb, res);
    if (*res == NO_ERR) {
        *res = xpath_expect_token(pcb, TK_TT_RBRACK);
    }
    if (*res != NO_ERR) {
        xpath1_release_result(pcb, result);
        return nullptr;
    }
    return result;
}

// Parses without evaluating: parse mode, a skipped operand, or nothing to filter.
status_t skip_predicate(xpath_pcb_t *pcb) {
    const uint32_t saved = pcb->flags;
    pcb->flags |= XP_FL_SKIP_EVAL;
    status_t res = NO_ERR;
    xpath1_release_result(pcb, eval_pred_expr(pcb, &res));
    pcb->flags = (pcb->flags & ~XP_FL_SKIP_EVAL) | (saved & XP_FL_SKIP_EVAL);
    return res;
}

// [N]: the entry at a whole position N, or nothing; N is never wrapped or truncated.
boolean try_positional(xpath_pcb_t *pcb, xpath_result_t *result, status_t *res) {
    if (!xpath1_eval_mode(pcb) || (pcb->flags & XP_FL_SKIP_EVAL) || result->restype != XP_RT_NODESET ||
        tk_next_typ(pcb->tokens) != TK_TT_DNUM || tk_next_typ2(pcb->tokens) != TK_TT_RBRACK ||
        xpath_first_resnode_is_get2(result)) {
        return false;  // GET2 entries have no value to pick: they count positions one by one
    }
    tk_advance(pcb->tokens);
    const double pos = xpath_str_to_double(TK_CUR_VAL(pcb->tokens));
    tk_advance(pcb->tokens);
    val_value_t *entry = nullptr;
    if (pos >= 1 && pos == std::floor(pos) &&
        pos <= static_cast<double>(xpath1_res_get_instance_count(result))) {
        entry = xpath1_res_find_entry(result, static_cast<int64_t>(pos));
    }
    xpath1_release_nodes(pcb, result);
    if (entry) {
        xpath_resnode_t *node = xpath1_alloc_val_resnode(pcb, false, entry);
        if (!node) {
            *res = ERR_INT_MALLOC_FAILED;
            return true;
        }
        node->in_aio = xpath1_aio_holds(entry);
        xpath1_res_add_resnode(node, result);
    }
    return true;
}

// Whether an instance passes: a number predicate is a position, anything else a boolean.
boolean pred_passes(const xpath_result_t *value, uint32_t pos) {
    if (!value) {
        return false;
    }
    if (value->restype == XP_RT_NUMBER) {
        return value->r.num.d == static_cast<double>(pos);
    }
    return xpath_cvt_boolean(value);
}

status_t one_predicate(xpath_pcb_t *pcb, tk_token_t *start, uint32_t pos, boolean *passes) {
    pcb->tokens->cur = start;
    pcb->eval->pred_pos = pos;
    status_t res = NO_ERR;
    xpath_result_t *value = eval_pred_expr(pcb, &res);
    if (res == NO_ERR && !value) {
        res = ERR_OPERATION_FAILED;
    }
    *passes = res == NO_ERR && pred_passes(value, pos);
    xpath1_release_result(pcb, value);
    return res;
}

// Evaluation mode: every instance is tested in order; passing instances of a header become
// value nodes, failing value nodes are dropped.
status_t filter_values(xpath_pcb_t *pcb, xpath_result_t *result, tk_token_t *start) {
    dlq_hdr_t keptQ;
    dlq_createSQue(&keptQ);
    pcb->eval->pred_size = xpath1_res_get_instance_count(result);
    pcb->eval->pred_nodeset = result;
    uint32_t pos = 0;
    status_t res = NO_ERR;
    while (auto *rn = dlq_dequeRec<xpath_resnode_t>(&result->r.nodeQ)) {
        if (res != NO_ERR) {
            xpath1_release_resnode(pcb, rn);
            continue;
        }
        if (rn->kind == XP_RN_GET2) {
            // A GET2 node is tested once, as itself.
            xpath1_res_copy_resnode(rn, &pcb->eval->context);
            boolean passes = false;
            res = one_predicate(pcb, start, ++pos, &passes);
            if (res == NO_ERR && passes) {
                dlq_enque(&rn->qhdr, &keptQ);
            } else {
                xpath1_release_resnode(pcb, rn);
            }
            continue;
        }
        if (rn->kind != XP_RN_VAL && rn->kind != XP_RN_HDR) {
            res = ERR_OPERATION_FAILED;
            xpath1_release_resnode(pcb, rn);
            continue;
        }
        for (val_value_t *val = xpath_first_resnode_valptr(rn); val && res == NO_ERR;
             val = xpath_next_resnode_valptr(rn, val)) {
            std::memset(&pcb->eval->context, 0, sizeof(xpath_resnode_t));
            pcb->eval->context.kind = XP_RN_VAL;
            pcb->eval->context.node = val;
            boolean passes = false;
            res = one_predicate(pcb, start, ++pos, &passes);
            if (res == NO_ERR && passes) {
                xpath_resnode_t *kept = xpath1_alloc_val_resnode(pcb, rn->dblslash, val);
                if (!kept) {
                    res = ERR_INT_MALLOC_FAILED;
                } else {
                    kept->in_aio = rn->in_aio;
                    dlq_enque(&kept->qhdr, &keptQ);
                }
            }
        }
        xpath1_release_resnode(pcb, rn);
    }
    dlq_block_enque(&keptQ, &result->r.nodeQ);
    return res;
}

// Schema mode: the expression is validated against each node's object; all nodes stay.
status_t filter_objects(xpath_pcb_t *pcb, xpath_result_t *result, tk_token_t *start) {
    pcb->eval->pred_nodeset = result;
    pcb->eval->pred_size = xpath1_res_get_instance_count(result);
    status_t res = NO_ERR;
    uint32_t pos = 0;
    for (auto *rn = xpath_get_first_resnode(result); rn && res == NO_ERR; rn = xpath_get_next_resnode(rn)) {
        std::memset(&pcb->eval->context, 0, sizeof(xpath_resnode_t));
        pcb->eval->context.kind = XP_RN_OBJ;
        pcb->eval->context.node = xpath_get_resnode_obj(rn);
        boolean passes = false;
        res = one_predicate(pcb, start, ++pos, &passes);
    }
    return res;
}

// A predicate on a number, string or boolean: evaluated once; false leaves no result.
status_t filter_single(xpath_pcb_t *pcb, xpath_result_t *result) {
    pcb->eval->pred_nodeset = nullptr;
    pcb->eval->pred_size = 1;
    boolean passes = false;
    const status_t res = one_predicate(pcb, pcb->tokens->cur, 1, &passes);
    if (res == NO_ERR && !passes && xpath1_eval_mode(pcb)) {
        xpath_clean_result(result);
    }
    return res;
}

}  // namespace

namespace {

status_t predicate_body(xpath_pcb_t *pcb, xpath_result_t **result);

}  // namespace

status_t parse_predicate(xpath_pcb_t *pcb, xpath_result_t **result) {
    QMX_RET_IF_MISSING(!pcb || !result, ERR_MISSING_PARAMETER);
    // The lookups this predicate finds tell the retrieval which entries to fetch; they hold
    // for this predicate only.
    xml_msg_hdr_t *msg = xpath_ext_of(pcb)->msg;
    dlq_hdr_t lookupQ;
    dlq_createSQue(&lookupQ);
    dlq_hdr_t *saved = msg ? msg->lookupQ : nullptr;
    if (msg) {
        msg->lookupQ = &lookupQ;
    }
    const status_t res = predicate_body(pcb, result);
    if (msg) {
        msg->lookupQ = saved;
    }
    getcb_clean_get2_lookupQ(&lookupQ);
    return res;
}

namespace {

status_t predicate_body(xpath_pcb_t *pcb, xpath_result_t **result) {
    status_t res = xpath_expect_token(pcb, TK_TT_LBRACK);
    if (res != NO_ERR) {
        return res;
    }
    pcb->flags |= XP_FL_HAS_PREDICATES;
    xpath_result_t *cur = *result;
    if (cur && !(pcb->flags & XP_FL_SKIP_EVAL) && xpath1_get2_in_play(pcb)) {
        res = xpath1_get2_add_key_lookup(pcb, cur);
        if (res == NO_ERR) {
            res = xpath1_get2_expand_result(pcb, cur, false);
        }
        if (res != NO_ERR) {
            return res;
        }
    }
    if (xpath1_skipping(pcb) || !cur) {
        // An instance-identifier's position predicate [N] is the one place its syntax takes a
        // number.
        if ((pcb->flags & XP_FL_INSTANCEID) && tk_next_typ(pcb->tokens) == TK_TT_DNUM &&
            tk_next_typ2(pcb->tokens) == TK_TT_RBRACK) {
            tk_advance(pcb->tokens);
            tk_advance(pcb->tokens);
            return NO_ERR;
        }
        return skip_predicate(pcb);
    }
    res = xpath1_record_pred_entries(pcb, cur);
    if (res != NO_ERR) {
        return res;
    }
    if (try_positional(pcb, cur, &res)) {
        return res;
    }
    if (xpath1_eval_mode(pcb) && xpath1_try_key_lookup(pcb, cur, &res)) {
        return res;
    }
    tk_token_t *start = pcb->tokens->cur;  // the `[`: each evaluation restarts after it
    const pred_state_t saved = save_state(pcb);
    if (cur->restype != XP_RT_NODESET) {
        res = filter_single(pcb, cur);
    } else if (dlq_isEmpty(&cur->r.nodeQ) || (xpath1_eval_mode(pcb) && !xpath_first_resnode_is_get2(cur) &&
                                              !xpath_first_value_resnode(cur))) {
        xpath1_release_nodes(pcb, cur);
        res = skip_predicate(pcb);
    } else if (xpath1_eval_mode(pcb)) {
        res = filter_values(pcb, cur, start);
    } else {
        res = filter_objects(pcb, cur, start);
    }
    restore_state(pcb, saved);
    return res;
}

}  // namespace
