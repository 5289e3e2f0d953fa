#include "yang_typ_stmt.h"

#include "log.h"
#include "qmx_appinfo.h"
#include "qmx_diag.h"
#include "qmx_enums.h"
#include "qmx_mem.h"
#include "qmx_str.h"
#include "xml_util.h"
#include "yang.h"

namespace {

bool on_string(const tk_chain_t *tkc) {
    return tkc->cur && tk_type_is_string(tkc->cur->typ);
}

// The argument token after the keyword: any string or number, not statement punctuation.
status_t next_argument(tk_chain_t *tkc, qmx_module_t *mod, const char *expstr) {
    status_t res = yang_typ_next(tkc, mod);
    if (res != NO_ERR) {
        return res;
    }
    tk_type_t typ = TK_CUR_TYP(tkc);
    if (typ == TK_TT_SEMICOL || typ == TK_TT_LBRACE || typ == TK_TT_RBRACE) {
        yang_typ_exp_err(tkc, mod, ERR_WRONG_TOKEN_TYPE, expstr);
        return ERR_WRONG_TOKEN_TYPE;
    }
    return NO_ERR;
}

// A wrong argument is reported and the rest of the statement still read.
status_t finish(tk_chain_t *tkc, qmx_module_t *mod, status_t argres, dlq_hdr_t *appinfoQ) {
    status_t res = yang_consume_semiapp(tkc, mod, appinfoQ);
    return res != NO_ERR ? res : argres;
}

}  // namespace

void yang_typ_exp_err(tk_chain_t *tkc, qmx_module_t *mod, status_t res, const char *expstr) {
    tk_token_t *tk = tk_cur_token(tkc);
    if (tk) {
        const char *got = tk_type_is_string(tk->typ) || tk_type_is_num(tk->typ) ? to_char(tk->val)
                                                                                : tk_get_token_sym(tk->typ);
        log_error("\nError:  Got '%s', Expected: %s", got, expstr);
    } else {
        log_error("\nError:  Expected: %s", expstr);
    }
    qmx_print_errormsg(tkc, mod, res);
}

bool yang_typ_is_keyword(const tk_chain_t *tkc, const char *keyword) {
    return tkc->cur && TK_CUR_TYP(tkc) == TK_TT_TSTRING && !xml_strcmp(TK_CUR_VAL(tkc), to_xml(keyword));
}

bool yang_typ_is_extension(const tk_chain_t *tkc) {
    return tkc->cur && TK_CUR_TYP(tkc) == TK_TT_MSTRING;
}

status_t yang_typ_next(tk_chain_t *tkc, qmx_module_t *mod) {
    if (!tk_advance(tkc)) {
        qmx_print_errormsg(tkc, mod, ERR_EOF_REACHED);
        return ERR_EOF_REACHED;
    }
    return NO_ERR;
}

status_t yang_typ_consume_num(tk_chain_t *tkc, qmx_module_t *mod, qmx_btype_t btyp, qmx_num_t *num,
                              dlq_hdr_t *appinfoQ) {
    status_t res = next_argument(tkc, mod, "number");
    if (yang_typ_fatal(res)) {
        return res;
    }
    status_t argres = res;
    if (res == NO_ERR) {
        argres = qmx_decode_num(TK_CUR_VAL(tkc), btyp, num);
        if (argres != NO_ERR) {
            yang_typ_exp_err(tkc, mod, argres, "number");
        }
    } else if (TK_CUR_TYP(tkc) == TK_TT_SEMICOL) {
        return argres;
    }
    return finish(tkc, mod, argres, appinfoQ);
}

status_t yang_typ_consume_error_stmts(tk_chain_t *tkc, qmx_module_t *mod, qmx_errinfo_t *errinfo,
                                      dlq_hdr_t *appinfoQ, boolean *modifier) {
    yang_typ_retres_t ret;
    boolean msg = false, tag = false, descr = false, ref = false, mod_seen = false;
    for (;;) {
        status_t res = yang_typ_next(tkc, mod);
        if (res != NO_ERR) {
            return res;
        }
        if (TK_CUR_TYP(tkc) == TK_TT_RBRACE) {
            return ret.last;
        }
        if (yang_typ_is_keyword(tkc, "error-message")) {
            res = yang_consume_strclause(tkc, mod, &errinfo->error_message, &msg, appinfoQ);
        } else if (yang_typ_is_keyword(tkc, "error-app-tag")) {
            res = yang_consume_strclause(tkc, mod, &errinfo->error_app_tag, &tag, appinfoQ);
        } else if (yang_typ_is_keyword(tkc, "description")) {
            res = yang_consume_descr(tkc, mod, &errinfo->descr, &descr, appinfoQ);
        } else if (yang_typ_is_keyword(tkc, "reference")) {
            res = yang_consume_descr(tkc, mod, &errinfo->ref, &ref, appinfoQ);
        } else if (modifier && yang_typ_is_keyword(tkc, "modifier")) {
            xmlChar *val = nullptr;
            res = yang_consume_strclause(tkc, mod, &val, &mod_seen, appinfoQ);
            if (res == NO_ERR) {
                if (!xml_strcmp(val, to_xml("invert-match"))) {
                    *modifier = true;
                } else {
                    res = ERR_WRONG_TOKEN_VALUE;
                    yang_typ_exp_err(tkc, mod, res, "invert-match");
                }
            }
            qmx_mem_free(val);
        } else if (yang_typ_is_extension(tkc)) {
            res = qmx_consume_appinfo(tkc, mod, appinfoQ);
        } else {
            res = on_string(tkc) ? ERR_WRONG_TOKEN_VALUE : ERR_WRONG_TOKEN_TYPE;
            yang_typ_exp_err(tkc, mod, res,
                             "description, reference, error-app-tag, or error-message keyword");
            if (on_string(tkc)) {
                status_t skip = yang_typ_skip_statement(tkc, mod);
                if (yang_typ_fatal(skip)) {
                    return skip;
                }
            }
        }
        if (yang_typ_fatal(res)) {
            return res;
        }
        ret.keep(res);
    }
}

status_t yang_typ_skip_statement(tk_chain_t *tkc, qmx_module_t *mod) {
    uint32_t depth = 0;
    for (;;) {
        status_t res = yang_typ_next(tkc, mod);
        if (res != NO_ERR) {
            return res;
        }
        switch (TK_CUR_TYP(tkc)) {
            case TK_TT_LBRACE:
                ++depth;
                break;
            case TK_TT_RBRACE:
                if (depth == 0) {
                    // the block's own end: leave it for the caller
                    tk_backup(tkc);
                    return NO_ERR;
                }
                if (--depth == 0) {
                    return NO_ERR;
                }
                break;
            case TK_TT_SEMICOL:
                if (depth == 0) {
                    return NO_ERR;
                }
                break;
            default:
                break;
        }
    }
}
