#include "yang_ext.h"

#include "ext.h"
#include "log.h"
#include "qmx_appinfo.h"
#include "qmx_diag.h"
#include "qmx_mem.h"
#include "xml_util.h"

namespace {

bool is_keyword(const tk_token_t *tk, const char *kw) {
    return tk->typ == TK_TT_TSTRING && xml_strcmp(tk->val, to_xml(kw)) == 0;
}

// argument name [ '{' yin-element true|false '}' | ';' ]
status_t consume_argument(tk_chain_t *tkc, qmx_module_t *mod, ext_template_t *ext, boolean *dup) {
    if (*dup) {
        qmx_print_errormsg(tkc, mod, ERR_ENTRY_EXISTS);
    }
    xmlChar *arg = nullptr;
    status_t res = yang_consume_id_string(tkc, mod, &arg);
    if (res != NO_ERR) {
        return res;
    }
    if (*dup) {
        qmx_mem_free(arg);
        res = ERR_ENTRY_EXISTS;
    } else {
        ext->arg = arg;
        *dup = true;
    }
    boolean block = false;
    status_t endres = yang_consume_block_start(tkc, mod, &block);
    if (endres != NO_ERR || !block) {
        return endres != NO_ERR ? endres : res;
    }
    boolean yindup = false;
    status_t subres = yang_consume_substmts(tkc, mod, nullptr, [&](const tk_token_t *tk) {
        if (is_keyword(tk, "yin-element")) {
            return yang_consume_boolean(tkc, mod, &ext->arg_yin, &yindup, &ext->appinfoQ);
        }
        if (tk->typ == TK_TT_MSTRING) {
            return qmx_consume_appinfo(tkc, mod, &ext->appinfoQ);
        }
        status_t bad = tk->typ == TK_TT_TSTRING ? ERR_WRONG_TOKEN_VALUE : ERR_WRONG_TOKEN_TYPE;
        yang_report_unexpected(tkc, mod, bad, "yin-element keyword");
        status_t skipres = yang_skip_statement(tkc, mod);
        return yang_fatal_status(skipres) ? skipres : bad;
    });
    // A sub-statement's error outranks a duplicate argument.
    return subres != NO_ERR ? subres : res;
}

status_t consume_substmt(tk_chain_t *tkc, qmx_module_t *mod, ext_template_t *ext, boolean *dups) {
    const tk_token_t *tk = tk_cur_token(tkc);
    if (tk->typ == TK_TT_MSTRING) {
        return qmx_consume_appinfo(tkc, mod, &ext->appinfoQ);
    }
    if (is_keyword(tk, "argument")) {
        return consume_argument(tkc, mod, ext, &dups[0]);
    }
    if (is_keyword(tk, "status")) {
        return yang_consume_status(tkc, mod, &ext->status, &dups[1], &ext->appinfoQ);
    }
    if (is_keyword(tk, "description")) {
        return yang_consume_descr(tkc, mod, &ext->descr, &dups[2], &ext->appinfoQ);
    }
    if (is_keyword(tk, "reference")) {
        return yang_consume_descr(tkc, mod, &ext->ref, &dups[3], &ext->appinfoQ);
    }
    status_t res = tk->typ == TK_TT_TSTRING ? ERR_WRONG_TOKEN_VALUE : ERR_WRONG_TOKEN_TYPE;
    yang_report_unexpected(tkc, mod, res, "extension sub-statement");
    status_t skipres = yang_skip_statement(tkc, mod);
    return yang_fatal_status(skipres) ? skipres : res;
}

status_t consume_body(tk_chain_t *tkc, qmx_module_t *mod, ext_template_t *ext) {
    boolean block = false;
    status_t endres = yang_consume_block_start(tkc, mod, &block);
    if (endres != NO_ERR || !block) {
        return endres;
    }
    boolean dups[4] = {false, false, false, false};
    return yang_consume_substmts(tkc, mod, "extension sub-statement",
                                 [&](const tk_token_t *) { return consume_substmt(tkc, mod, ext, dups); });
}

}  // namespace

status_t yang_ext_consume_extension(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod) {
    (void)pcb;  // extension definitions need nothing of the load request yet
    if (!tkc || !mod) {
        return ERR_MISSING_PARAMETER;
    }
    ext_template_t *ext = ext_new_template();
    if (!ext) {
        qmx_print_errormsg(tkc, mod, ERR_INT_MALLOC_FAILED);
        return ERR_INT_MALLOC_FAILED;
    }
    tk_token_t *kw = tk_cur_token(tkc);
    qmx_set_error(&ext->tkerr, mod, kw ? kw->linenum : 0, kw ? kw->linepos : 0);
    status_t res = yang_consume_id_string(tkc, mod, &ext->name);
    if (res != NO_ERR) {
        ext_free_template(ext);
        return res;
    }
    res = consume_body(tkc, mod, ext);
    if (yang_fatal_status(res)) {
        ext_free_template(ext);
        return res;
    }
    if (const ext_template_t *old = ext_find_extension_all(mod, ext->name)) {
        log_error("\nError: extension '%s' already defined on line %u", to_char(ext->name),
                  old->tkerr.linenum);
        tkc->curerr = &ext->tkerr;
        qmx_print_errormsg(tkc, mod, ERR_DUPLICATE_ENTRY);
        ext_free_template(ext);
        return ERR_DUPLICATE_ENTRY;
    }
    ext_find_cbfn(mod->name, ext->name, ext);
    dlq_enque(&ext->qhdr, &mod->extensionQ);
    return res;
}
