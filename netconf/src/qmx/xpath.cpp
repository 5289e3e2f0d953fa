#include "xpath.h"

#include "qmx_diag.h"
#include "qmx_mem.h"
#include "xml_util.h"

xpath_pcb_t *xpath_new_pcb_ex(const xmlChar *expr, xpath_getvar_fn_t getvar_cb, void *cookie) {
    auto *pcb = static_cast<xpath_pcb_t *>(qmx_mem_zalloc(sizeof(xpath_pcb_t)));
    if (!pcb) {
        return nullptr;
    }
    if (expr) {
        pcb->expr = xml_strdup(expr);
        if (!pcb->expr) {
            qmx_mem_free(pcb);
            return nullptr;
        }
    }
    qmx_init_errinfo(&pcb->errinfo);
    pcb->getvar_cb = getvar_cb;
    pcb->getvar_cookie = cookie;
    for (dlq_hdr_t *que : {&pcb->var_bindings, &pcb->free_results, &pcb->free_resnodes, &pcb->get2_records,
                           &pcb->pred_entries, &pcb->aio_records}) {
        dlq_createSQue(que);
    }
    return pcb;
}

xpath_pcb_t *xpath_new_pcb(const xmlChar *expr, xpath_getvar_fn_t getvar_cb) {
    return xpath_new_pcb_ex(expr, getvar_cb, nullptr);
}

namespace {

// The fields a copy carries over; the run state (bindings, results, context nodes, GET2
// and AIO state, back-pointer marks) starts fresh in the copy.
void copy_pcb_fields(const xpath_pcb_t *src, xpath_pcb_t *dst) {
    dst->reader = src->reader;
    dst->source = src->source;
    dst->log_errors = src->log_errors;
    dst->target_obj = src->target_obj;
    dst->alt_obj = src->alt_obj;
    dst->key_obj = src->key_obj;
    dst->cur_slot = src->cur_slot;
    dst->context_obj = src->context_obj;
    dst->context_mod = src->context_mod;
    dst->prefix_mod = src->prefix_mod;
    dst->doc_root_obj = src->doc_root_obj;
    dst->rpc_obj = src->rpc_obj;
    dst->context_val = src->context_val;
    dst->doc_root_val = src->doc_root_val;
    dst->doc_kind = src->doc_kind;
    dst->get2_context = src->get2_context;
    dst->flags = src->flags;
    dst->functions = src->functions;
    dst->parse_status = src->parse_status;
    dst->validate_status = src->validate_status;
    dst->eval_status = src->eval_status;
    qmx_set_error(&dst->error_pos, src->error_pos.mod, src->error_pos.linenum, src->error_pos.linepos);
    dst->first_ref_obj = src->first_ref_obj;
    dst->when_owner = src->when_owner;
}

}  // namespace

xpath_pcb_t *xpath_clone_pcb(const xpath_pcb_t *pcb) {
    QMX_RET_IF_MISSING(!pcb, nullptr);
    xpath_pcb_t *newpcb = xpath_new_pcb_ex(pcb->expr, pcb->getvar_cb, pcb->getvar_cookie);
    if (!newpcb) {
        return nullptr;
    }
    if (pcb->tokens) {
        newpcb->tokens = tk_clone_chain(const_cast<tk_chain_t *>(pcb->tokens));  // read only
        if (!newpcb->tokens) {
            xpath_free_pcb(newpcb);
            return nullptr;
        }
    }
    if (qmx_copy_errinfo(&pcb->errinfo, &newpcb->errinfo) != NO_ERR) {
        xpath_free_pcb(newpcb);
        return nullptr;
    }
    copy_pcb_fields(pcb, newpcb);
    return newpcb;
}

void xpath_free_pcb(xpath_pcb_t *pcb) {
    if (!pcb) {
        return;
    }
    // The result pools, variable bindings, GET2, predicate and AIO records are filled
    // only by the evaluator, which frees them here when it lands; a block that only
    // held a parsed or unparsed path owns the chain, the text and the error info.
    tk_free_chain(pcb->tokens);
    qmx_mem_free(pcb->expr);
    qmx_clean_errinfo(&pcb->errinfo);
    qmx_mem_free(pcb);
}

void xpath_set_backptrs_dirty(xpath_pcb_t *pcb, uint32_t kind, boolean dirty) {
    QMX_VOID_IF_MISSING(!pcb || kind > 3);
    if (kind == 3) {
        return;
    }
    const auto bit = static_cast<uint8_t>(1u << kind);
    pcb->backptr_dirty =
        dirty ? (pcb->backptr_dirty | bit) : (pcb->backptr_dirty & static_cast<uint8_t>(~bit));
}

boolean xpath_check_backptrs_dirty(const xpath_pcb_t *pcb, uint32_t kind) {
    QMX_RET_IF_MISSING(!pcb || kind > 3, false);
    return kind != 3 && (pcb->backptr_dirty & (1u << kind)) != 0;
}

void xpath_set_manual_clear(xpath_pcb_t *pcb) {
    QMX_VOID_IF_MISSING(!pcb);
    pcb->manual_clear = true;
}

boolean xpath_check_manual_clear(const xpath_pcb_t *pcb) {
    QMX_RET_IF_MISSING(!pcb, false);
    return pcb->manual_clear;
}
