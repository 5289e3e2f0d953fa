#include "yang_grp.h"

#include "log.h"
#include "qmx_appinfo.h"
#include "qmx_diag.h"
#include "qmx_lookup.h"
#include "qmx_objdefs.h"
#include "qmx_str.h"
#include "xml_util.h"
#include "yang_obj.h"
#include "yang_typ.h"

namespace {

struct grp_seen_t {
    boolean status = false, descr = false, ref = false;
};

// One entry of a grouping's block.
status_t grouping_substmt(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, grp_template_t *grp,
                          obj_template_t *obj, tk_token_t *tk, grp_seen_t &seen) {
    if (tk->typ == TK_TT_MSTRING) {
        return qmx_consume_appinfo(tkc, mod, &grp->appinfoQ);
    }
    if (tk->typ != TK_TT_TSTRING) {
        qmx_mod_exp_err(tkc, mod, ERR_WRONG_TOKEN_TYPE, "keyword");
        return ERR_WRONG_TOKEN_TYPE;
    }
    if (yang_obj_is_kw(tk, "typedef")) {
        return yang_typ_consume_typedef(pcb, tkc, mod, &grp->typedefQ);
    }
    if (yang_obj_is_kw(tk, "grouping")) {
        return yang_grp_consume_grouping(pcb, tkc, mod, &grp->groupingQ, obj);
    }
    if (yang_obj_is_kw(tk, "status")) {
        return yang_consume_status(tkc, mod, &grp->status, &seen.status, &grp->appinfoQ);
    }
    if (yang_obj_is_kw(tk, "description")) {
        return yang_consume_descr(tkc, mod, &grp->descr, &seen.descr, &grp->appinfoQ);
    }
    if (yang_obj_is_kw(tk, "reference")) {
        return yang_consume_descr(tkc, mod, &grp->ref, &seen.ref, &grp->appinfoQ);
    }
    return yang_obj_consume_datadef_grp(pcb, tkc, mod, &grp->datadefQ, nullptr, grp);
}

// The ';' or block after the name.
status_t consume_grouping_body(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, grp_template_t *grp,
                               obj_template_t *obj) {
    tk_token_t *tk = tk_advance(tkc);
    if (!tk) {
        qmx_print_errormsg(tkc, mod, ERR_EOF_REACHED);
        return ERR_EOF_REACHED;
    }
    if (tk->typ == TK_TT_SEMICOL) {
        return NO_ERR;
    }
    if (tk->typ != TK_TT_LBRACE) {
        yang_report_unexpected(tkc, mod, ERR_WRONG_TOKEN_TYPE, "semi-colon or left brace");
        return ERR_WRONG_TOKEN_TYPE;
    }
    grp_seen_t seen;
    return yang_consume_substmts(tkc, mod, nullptr, [&](tk_token_t *sub) {
        return grouping_substmt(pcb, tkc, mod, grp, obj, sub, seen);
    });
}

// A grouping of the same name in the target queue, or (checked next) at module level.
status_t grouping_clash(tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *que, grp_template_t *grp) {
    const grp_template_t *old = qmx_find_grouping_que(que, grp->name);
    if (old) {
        log_error("\nError: grouping '%s' already defined at line %u", to_char(grp->name),
                  old->tkerr.linenum);
    } else if (grp->istop && (old = qmx_find_grouping(mod, grp->name, true)) != nullptr) {
        log_error("\nError: grouping '%s' already defined in '%s' at line %u", to_char(grp->name),
                  old->tkerr.mod ? to_char(old->tkerr.mod->name) : "--", old->tkerr.linenum);
    } else {
        return NO_ERR;
    }
    tkc->curerr = &grp->tkerr;
    qmx_print_errormsg(tkc, mod, ERR_DUPLICATE_ENTRY);
    return ERR_DUPLICATE_ENTRY;
}

status_t add_grouping(tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *que, grp_template_t *grp) {
    status_t res = grouping_clash(tkc, mod, que, grp);
    if (res != NO_ERR) {
        grp_free_template(grp);
        return res;
    }
    log_debug4("\nyang_grp: adding grouping (%s) to mod (%s)", to_char(grp->name), to_char(mod->name));
    dlq_enque(&grp->qhdr, que);
    if (grp->istop && mod->stmtmode) {
        yang_stmt_t *stmt = yang_new_grp_stmt(grp);
        if (!stmt) {
            log_error("\nError: malloc failure for grp_stmt");
            qmx_print_errormsg(tkc, mod, ERR_INT_MALLOC_FAILED);
            return ERR_INT_MALLOC_FAILED;
        }
        dlq_enque(&stmt->qhdr, &mod->stmtQ);
    }
    return NO_ERR;
}

}  // namespace

status_t yang_grp_consume_grouping(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *que,
                                   obj_template_t *obj) {
    QMX_RET_IF_MISSING(!pcb || !tkc || !mod || !que, ERR_MISSING_PARAMETER);
    grp_template_t *grp = grp_new_template();
    if (!grp) {
        qmx_print_errormsg(tkc, mod, ERR_INT_MALLOC_FAILED);
        return ERR_INT_MALLOC_FAILED;
    }
    const tk_token_t *tk = tk_cur_token(tkc);
    qmx_set_error(&grp->tkerr, mod, tk ? tk->linenum : 0, tk ? tk->linepos : 0);
    grp->parent = obj;
    grp->istop = que == &mod->groupingQ;
    status_t last = yang_consume_id_string(tkc, mod, &grp->name);
    yang_obj_keep_block_start(tkc, last);
    if (!yang_fatal_status(last)) {
        status_t res = consume_grouping_body(pcb, tkc, mod, grp, obj);
        last = res != NO_ERR ? res : last;
    }
    if (yang_fatal_status(last)) {
        grp_free_template(grp);
        return last;
    }
    if (!grp->name || !qmx_valid_name2(grp->name)) {
        grp_free_template(grp);
        return last;
    }
    status_t res = add_grouping(tkc, mod, que, grp);
    return res != NO_ERR ? res : last;
}
