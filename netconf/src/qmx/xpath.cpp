#include "xpath.h"

#include <cstring>

#include "log.h"
#include "qmx_diag.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "ses.h"
#include "val.h"
#include "var_que.h"
#include "xml_util.h"
#include "xmlns.h"
#include "xpath1_aio.h"
#include "xpath1_get2_rec.h"
#include "xpath1_res.h"

namespace {

// Where a shared copy holds its token view: right after the block.
tk_chain_t *inline_view(xpath_pcb_t *pcb) {
    return reinterpret_cast<tk_chain_t *>(pcb + 1);
}

// A block with room for extra bytes after it (a shared copy's token view).
xpath_pcb_t *new_block(const xmlChar *expr, xpath_getvar_fn_t getvar_cb, void *cookie, size_t extra) {
    auto *pcb = static_cast<xpath_pcb_t *>(qmx_mem_zalloc(sizeof(xpath_pcb_t) + extra));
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
    if (getvar_cb || cookie) {
        xpath_ext_t *ext = xpath_make_ext(pcb);
        if (!ext) {
            xpath_free_pcb(pcb);
            return nullptr;
        }
        ext->getvar_cb = getvar_cb;
        ext->getvar_cookie = cookie;
    }
    return pcb;
}

}  // namespace

xpath_pcb_t *xpath_new_pcb_ex(const xmlChar *expr, xpath_getvar_fn_t getvar_cb, void *cookie) {
    return new_block(expr, getvar_cb, cookie, 0);
}

xpath_ext_t *xpath_make_ext(xpath_pcb_t *pcb) {
    QMX_RET_IF_MISSING(!pcb, nullptr);
    if (!pcb->ext) {
        pcb->ext = static_cast<xpath_ext_t *>(qmx_mem_zalloc(sizeof(xpath_ext_t)));
        if (pcb->ext) {
            dlq_createSQue(&pcb->ext->var_bindings);
            dlq_createSQue(&pcb->ext->pred_entries);
        }
    }
    return pcb->ext;
}

const qmx_errinfo_t *xpath_errinfo_of(const xpath_pcb_t *pcb) {
    static const qmx_errinfo_t none{};
    return pcb->errinfo ? pcb->errinfo : &none;
}

namespace {

// A copy that borrowed its source's texts takes its own, and a record for them, before one of
// them changes; nothing changes when that cannot be had.
status_t own_texts(xpath_pcb_t *pcb) {
    xmlChar *expr = pcb->expr ? xml_strdup(pcb->expr) : nullptr;
    qmx_errinfo_t *errinfo = qmx_new_errinfo();
    if ((pcb->expr && !expr) || !errinfo ||
        (pcb->errinfo && qmx_copy_errinfo(pcb->errinfo, errinfo) != NO_ERR)) {
        qmx_mem_free(expr);
        qmx_free_errinfo(errinfo);
        return ERR_INT_MALLOC_FAILED;
    }
    pcb->expr = expr;
    pcb->errinfo = errinfo;
    pcb->borrowed = false;
    return NO_ERR;
}

}  // namespace

qmx_errinfo_t *xpath_make_errinfo(xpath_pcb_t *pcb) {
    QMX_RET_IF_MISSING(!pcb, nullptr);
    if (pcb->borrowed && own_texts(pcb) != NO_ERR) {
        return nullptr;
    }
    if (!pcb->errinfo) {
        pcb->errinfo = qmx_new_errinfo();
    }
    return pcb->errinfo;
}

namespace {

// Frees the record of rarely used members with the result, bindings and entries it holds.
void free_ext(xpath_pcb_t *pcb) {
    xpath_ext_t *ext = pcb->ext;
    if (!ext) {
        return;
    }
    xpath_free_result(ext->result);
    var_clean_varQ(&ext->var_bindings);
    while (auto *ent = dlq_dequeRec<xpath_pred_ent_t>(&ext->pred_entries)) {
        xpath_free_pred_ent(ent);
    }
    qmx_mem_free(ext);
    pcb->ext = nullptr;
}

}  // namespace

xpath_eval_t *xpath_make_eval(xpath_pcb_t *pcb) {
    QMX_RET_IF_MISSING(!pcb, nullptr);
    if (!pcb->eval) {
        pcb->eval = static_cast<xpath_eval_t *>(qmx_mem_zalloc(sizeof(xpath_eval_t)));
        if (pcb->eval) {
            for (dlq_hdr_t *que : {&pcb->eval->free_results, &pcb->eval->free_resnodes,
                                   &pcb->eval->get2_records, &pcb->eval->aio_records}) {
                dlq_createSQue(que);
            }
        }
    }
    return pcb->eval;
}

void xpath_free_eval(xpath_pcb_t *pcb) {
    xpath_eval_t *ev = pcb ? pcb->eval : nullptr;
    if (!ev) {
        return;
    }
    while (auto *result = dlq_dequeRec<xpath_result_t>(&ev->free_results)) {
        xpath_free_result(result);
    }
    while (auto *node = dlq_dequeRec<xpath_resnode_t>(&ev->free_resnodes)) {
        xpath_free_resnode(node);
    }
    xpath1_get2_clean_records(&ev->get2_records);
    xpath1_aio_clean_records(&ev->aio_records);
    qmx_mem_free(ev);
    pcb->eval = nullptr;
}

xpath_pcb_t *xpath_new_pcb(const xmlChar *expr, xpath_getvar_fn_t getvar_cb) {
    return xpath_new_pcb_ex(expr, getvar_cb, nullptr);
}

namespace {

// The document a copy is evaluated against and where a path walk stands, when the source has
// an evaluation record: the rest of that record (results, context nodes, GET2 and AIO state,
// the walk's stand-in module) is the source's own.
status_t copy_eval_document(const xpath_pcb_t *src, xpath_pcb_t *dst) {
    if (!src->eval) {
        return NO_ERR;
    }
    xpath_eval_t *ev = xpath_make_eval(dst);
    if (!ev) {
        return ERR_INT_MALLOC_FAILED;
    }
    ev->context_val = src->eval->context_val;
    ev->doc_root_val = src->eval->doc_root_val;
    ev->doc_kind = src->eval->doc_kind;
    ev->get2_context = src->eval->get2_context;
    ev->cur_slot = src->eval->cur_slot;
    ev->alt_obj = src->eval->alt_obj;
    ev->key_obj = src->eval->key_obj;
    ev->rpc_obj = src->eval->rpc_obj;
    return NO_ERR;
}

// What a copy carries over of the rarely used members, when the source has them: the
// reader, the callback and the function table (the callback itself came with the copy's
// making). Bindings, the result, predicate entries, session and message are the source's
// run state.
status_t copy_ext(const xpath_pcb_t *src, xpath_pcb_t *dst) {
    if (!src->ext) {
        return NO_ERR;
    }
    xpath_ext_t *ext = xpath_make_ext(dst);
    if (!ext) {
        return ERR_INT_MALLOC_FAILED;
    }
    ext->reader = src->ext->reader;
    ext->functions = src->ext->functions;
    return NO_ERR;
}

// The fields a copy carries over; the run state (bindings, results, context nodes, GET2
// and AIO state, back-pointer marks) starts fresh in the copy.
void copy_pcb_fields(const xpath_pcb_t *src, xpath_pcb_t *dst) {
    dst->source = src->source;
    dst->log_errors = src->log_errors;
    dst->target_obj = src->target_obj;
    dst->context_obj = src->context_obj;
    dst->context_mod = src->context_mod;
    dst->prefix_mod = src->prefix_mod;
    dst->doc_root_obj = src->doc_root_obj;
    dst->flags = src->flags;
    dst->parse_status = src->parse_status;
    dst->validate_status = src->validate_status;
    dst->eval_status = src->eval_status;
    qmx_set_error(&dst->error_pos, src->error_pos.mod, src->error_pos.linenum, src->error_pos.linepos);
    dst->first_ref_obj = src->first_ref_obj;
    dst->when_owner = src->when_owner;
}

// The expression and error texts of a shared copy are its source's.
void borrow_texts(const xpath_pcb_t *src, xpath_pcb_t *dst) {
    dst->borrowed = true;
    dst->expr = src->expr;
    dst->errinfo = src->errinfo;
}

// A deep copy's error texts are its own.
status_t copy_errinfo(const xpath_pcb_t *src, xpath_pcb_t *dst) {
    if (!src->errinfo) {
        return NO_ERR;
    }
    qmx_errinfo_t *errinfo = xpath_make_errinfo(dst);
    return errinfo ? qmx_copy_errinfo(src->errinfo, errinfo) : ERR_INT_MALLOC_FAILED;
}

xpath_pcb_t *clone_pcb(const xpath_pcb_t *pcb, bool shared) {
    const xpath_ext_t *ext = xpath_ext_of(pcb);
    // A shared copy holds its view of the source's tokens in place: copies of a loaded
    // schema's objects number in the thousands.
    const bool view = shared && pcb->tokens;
    xpath_pcb_t *newpcb =
        new_block(shared ? nullptr : pcb->expr, ext->getvar_cb, ext->getvar_cookie, view ? TK_VIEW_SIZE : 0);
    if (!newpcb) {
        return nullptr;
    }
    if (shared) {
        borrow_texts(pcb, newpcb);
    }
    if (view) {
        newpcb->tokens = inline_view(newpcb);
        tk_init_view(newpcb->tokens, pcb->tokens);
        newpcb->view_inline = true;
    } else if (pcb->tokens) {
        newpcb->tokens = tk_clone_chain(pcb->tokens);
        if (!newpcb->tokens) {
            xpath_free_pcb(newpcb);
            return nullptr;
        }
    }
    if ((!shared && copy_errinfo(pcb, newpcb) != NO_ERR) || copy_eval_document(pcb, newpcb) != NO_ERR ||
        copy_ext(pcb, newpcb) != NO_ERR) {
        xpath_free_pcb(newpcb);
        return nullptr;
    }
    copy_pcb_fields(pcb, newpcb);
    return newpcb;
}

}  // namespace

xpath_pcb_t *xpath_clone_pcb(const xpath_pcb_t *pcb) {
    QMX_RET_IF_MISSING(!pcb, nullptr);
    return clone_pcb(pcb, false);
}

xpath_pcb_t *xpath_clone_pcb_shared(const xpath_pcb_t *pcb) {
    QMX_RET_IF_MISSING(!pcb, nullptr);
    return clone_pcb(pcb, true);
}

void xpath_free_pcb(xpath_pcb_t *pcb) {
    QMX_VOID_QUIET_IF_MISSING(!pcb);
    if (!pcb->view_inline || pcb->tokens != inline_view(pcb)) {
        tk_free_chain(pcb->tokens);
    }
    if (!pcb->borrowed) {
        qmx_mem_free(pcb->expr);
        qmx_free_errinfo(pcb->errinfo);
    }
    xpath_free_eval(pcb);
    free_ext(pcb);
    qmx_mem_free(pcb);
}

namespace {

// One bit per kind, as the object model's dirty marks set and test them.
uint8_t dirty_bit(uint32_t kind) {
    return static_cast<uint8_t>(1u << kind);
}

}  // namespace

void xpath_set_backptrs_dirty(xpath_pcb_t *pcb, uint32_t kind, boolean dirty) {
    QMX_VOID_IF_MISSING(!pcb || kind > 3);
    if (kind == 3) {
        return;
    }
    const uint8_t bit = dirty_bit(kind);
    pcb->backptr_dirty =
        dirty ? (pcb->backptr_dirty | bit) : (pcb->backptr_dirty & static_cast<uint8_t>(~bit));
}

boolean xpath_check_backptrs_dirty(const xpath_pcb_t *pcb, uint32_t kind) {
    QMX_RET_IF_MISSING(!pcb || kind > 3, false);
    return kind != 3 && (pcb->backptr_dirty & dirty_bit(kind)) != 0;
}

void xpath_set_manual_clear(xpath_pcb_t *pcb) {
    QMX_VOID_IF_MISSING(!pcb);
    pcb->manual_clear = true;
}

boolean xpath_check_manual_clear(const xpath_pcb_t *pcb) {
    QMX_RET_IF_MISSING(!pcb, false);
    return pcb->manual_clear;
}

xpath_pcb_t *xpath_new_session_pcb(ses_scb_t *scb, const xmlChar *expr, status_t *res) {
    QMX_RET_IF_MISSING(!scb || !res, nullptr);
    if (!scb->username) {
        QMX_INTERNAL_ERROR();
        *res = ERR_INT_INVALID_VALUE;
        return nullptr;
    }
    xpath_pcb_t *pcb = xpath_new_pcb(expr, nullptr);
    obj_template_t *strobj = qmx_get_gen_string();
    val_value_t *user = (pcb && strobj) ? val_new_value() : nullptr;
    if (!user) {
        xpath_free_pcb(pcb);
        *res = (pcb && !strobj) ? ERR_INT_INVALID_VALUE : ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    val_init_from_template(user, strobj);
    user->v.str = xml_strdup(scb->username);
    if (!user->v.str) {
        val_free_value(user);
        xpath_free_pcb(pcb);
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    xpath_ext_t *ext = xpath_make_ext(pcb);
    *res = ext ? var_set_binding(&ext->var_bindings, to_xml("user"), user) : ERR_INT_MALLOC_FAILED;
    if (*res != NO_ERR) {
        xpath_free_pcb(pcb);
        return nullptr;
    }
    return pcb;
}

xpath_pcb_t *xpath_find_pcb(const dlq_hdr_t *pcbQ, const xmlChar *expr) {
    QMX_RET_IF_MISSING(!pcbQ || !expr, nullptr);
    // Blocks are queued by their first member, hdr.
    for (dlq_hdr_t *node = dlq_headNode(pcbQ); node; node = dlq_nextNode(node)) {
        auto *pcb = reinterpret_cast<xpath_pcb_t *>(node);
        if (pcb->expr && xml_strcmp(pcb->expr, expr) == 0) {
            return pcb;
        }
    }
    return nullptr;
}

dlq_hdr_t *xpath_get_varbindQ(xpath_pcb_t *pcb) {
    QMX_RET_IF_MISSING(!pcb, nullptr);
    xpath_ext_t *ext = xpath_make_ext(pcb);
    return ext ? &ext->var_bindings : nullptr;
}

void xpath_set_load_import(xpath_pcb_t *pcb, yang_pcb_t *yang_pcb) {
    QMX_VOID_IF_MISSING(!pcb);
    xpath_ext_t *ext = xpath_make_ext(pcb);
    if (!ext) {
        return;  // out of memory: the block stays as it was, with no import block
    }
    pcb->flags |= XP_FL_LOAD_IMPORT;
    ext->load_import_pcb = yang_pcb;
}

void xpath_clear_load_import(xpath_pcb_t *pcb) {
    QMX_VOID_IF_MISSING(!pcb);
    pcb->flags &= ~XP_FL_LOAD_IMPORT;
    if (pcb->ext) {
        pcb->ext->load_import_pcb = nullptr;
    }
}

yang_pcb_t *xpath_get_load_import(const xpath_pcb_t *pcb) {
    QMX_RET_IF_MISSING(!pcb, nullptr);
    return (pcb->flags & XP_FL_LOAD_IMPORT) ? xpath_ext_of(pcb)->load_import_pcb : nullptr;
}

void xpath_set_keep_result(xpath_pcb_t *pcb) {
    QMX_VOID_IF_MISSING(!pcb);
    pcb->flags |= XP_FL_KEEP_RESULT;
}

boolean xpath_expr_has_predicates(const xpath_pcb_t *pcb) {
    QMX_RET_IF_MISSING(!pcb, false);
    return (pcb->flags & XP_FL_HAS_PREDICATES) != 0;
}

boolean xpath_expr_scan_predicates(const xpath_pcb_t *pcb) {
    QMX_RET_IF_MISSING(!pcb, false);
    if (!pcb->tokens) {
        return false;
    }
    for (auto *tk = dlq_firstRec<tk_token_t>(&pcb->tokens->tkQ); tk; tk = dlq_nextRec(tk)) {
        if (tk->typ == TK_TT_LBRACK) {
            return true;
        }
    }
    return false;
}

xpath_result_t *xpath_get_result(const xpath_pcb_t *pcb) {
    return pcb ? xpath_ext_of(pcb)->result : nullptr;
}

status_t xpath_set_result(xpath_pcb_t *pcb, xpath_result_t *result) {
    QMX_RET_QUIET_IF_MISSING(!pcb || !result, ERR_OPERATION_FAILED);
    if (xpath_ext_of(pcb)->result) {
        return ERR_DUPLICATE_ENTRY;
    }
    xpath_ext_t *ext = xpath_make_ext(pcb);
    if (!ext) {
        return ERR_INT_MALLOC_FAILED;
    }
    ext->result = result;
    return NO_ERR;
}

obj_template_t *xpath_get_context_obj(const xpath_pcb_t *pcb) {
    QMX_RET_IF_MISSING(!pcb, nullptr);
    return xpath_get_resnode_obj(&xpath_eval_of(pcb)->context);
}

xpath_pred_ent_t *xpath_new_pred_ent(obj_template_t *obj, const xmlChar *text) {
    auto *ent = static_cast<xpath_pred_ent_t *>(qmx_mem_zalloc(sizeof(xpath_pred_ent_t)));
    if (ent) {
        ent->obj = obj;
        ent->text = text;
    }
    return ent;
}

void xpath_free_pred_ent(xpath_pred_ent_t *ent) {
    qmx_mem_free(ent);
}

// ---------------------------------------------------------------- prefixes

namespace {

status_t import_module(qmx_import_t *imp, qmx_module_t **targmod, const xmlChar **import_name) {
    if (!imp->mod) {
        imp->mod = qmx_find_module(imp->module, imp->revision);
    }
    if (!imp->mod) {
        if (import_name) {
            *import_name = imp->module;
        }
        return ERR_MODULE_NOT_FOUND;
    }
    *targmod = imp->mod;
    return NO_ERR;
}

}  // namespace

namespace {

// A prefix with no module to read imports from (values read from a peer): the module of the
// namespace registered with that prefix, else, once the library is up, the loaded module
// that declares it.
status_t module_of_prefix(const xmlChar *prefix, qmx_module_t **targmod) {
    if (const xmlns_id_t nsid = xmlns_find_ns_by_prefix(prefix)) {
        if (qmx_module_t *found = xmlns_get_modptr(nsid)) {
            *targmod = found;
            return NO_ERR;
        }
    }
    if (qmx_settings_get_initialized()) {
        if (qmx_module_t *found = qmx_find_module_by_prefix(prefix)) {
            *targmod = found;
            return NO_ERR;
        }
    }
    return ERR_MODULE_NOT_FOUND;
}

}  // namespace

status_t xpath_prefix_to_module(xpath_pcb_t * /*pcb*/, const xmlChar *prefix, qmx_module_t *mod,
                                qmx_module_t **targmod, const xmlChar **import_name) {
    if (!targmod) {
        return ERR_MISSING_PARAMETER;
    }
    *targmod = nullptr;
    if (import_name) {
        *import_name = nullptr;
    }
    if (!prefix || !*prefix) {
        *targmod = mod;
        return mod ? NO_ERR : ERR_DATA_MISSING;
    }
    if (!mod) {
        return module_of_prefix(prefix, targmod);
    }
    if (mod->prefix && xml_strcmp(mod->prefix, prefix) == 0) {
        *targmod = mod;
        return NO_ERR;
    }
    qmx_import_t *imp = qmx_find_pre_import_que(&mod->importQ, prefix);
    return imp ? import_module(imp, targmod, import_name) : ERR_INVALID_NAME;
}

status_t xpath_prefix_to_module_simple(xpath_pcb_t *pcb, const xmlChar *prefix, qmx_module_t *mod,
                                       qmx_module_t **targmod) {
    return xpath_prefix_to_module(pcb, prefix, mod, targmod, nullptr);
}

status_t xpath_get_curmod_from_prefix_str(xpath_pcb_t *pcb, const xmlChar *prefix, uint32_t prefixlen,
                                          qmx_module_t *mod, qmx_module_t **targmod) {
    if (!targmod) {
        return ERR_MISSING_PARAMETER;
    }
    *targmod = nullptr;
    if (!prefix || prefixlen == 0) {
        *targmod = mod;
        return mod ? NO_ERR : ERR_DATA_MISSING;
    }
    xmlChar *copy = xml_strndup(prefix, prefixlen);
    if (!copy) {
        return ERR_INT_MALLOC_FAILED;
    }
    const status_t res = xpath_prefix_to_module(pcb, copy, mod, targmod, nullptr);
    qmx_mem_free(copy);
    return res;
}
