#include "yang_typ_stmt.h"

#include "log.h"
#include "qmx_appinfo.h"
#include "qmx_diag.h"
#include "qmx_enums.h"
#include "qmx_feature.h"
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
    status_t res = yang_typ_consume_semiapp(tkc, mod, appinfoQ);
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

status_t yang_typ_consume_semiapp(tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *appinfoQ) {
    status_t res = yang_typ_next(tkc, mod);
    if (res != NO_ERR) {
        return res;
    }
    if (TK_CUR_TYP(tkc) == TK_TT_SEMICOL) {
        return NO_ERR;
    }
    if (TK_CUR_TYP(tkc) != TK_TT_LBRACE) {
        yang_typ_exp_err(tkc, mod, ERR_WRONG_TOKEN_TYPE, "semi-colon or left brace");
        return ERR_WRONG_TOKEN_TYPE;
    }
    yang_typ_retres_t ret;
    for (;;) {
        if ((res = yang_typ_next(tkc, mod)) != NO_ERR) {
            return res;
        }
        if (TK_CUR_TYP(tkc) == TK_TT_RBRACE) {
            return ret.last;
        }
        if (yang_typ_is_extension(tkc) && appinfoQ) {
            res = qmx_consume_appinfo(tkc, mod, appinfoQ);
        } else {
            res = on_string(tkc) ? ERR_WRONG_TOKEN_VALUE : ERR_WRONG_TOKEN_TYPE;
            yang_typ_exp_err(tkc, mod, res, "extension statement");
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

status_t yang_typ_consume_strclause(tk_chain_t *tkc, qmx_module_t *mod, xmlChar **str, bool *dupflag,
                                    dlq_hdr_t *appinfoQ) {
    status_t argres = NO_ERR;
    xmlChar *copy = nullptr;
    status_t res = yang_consume_string(tkc, mod, &copy);
    if (yang_typ_fatal(res)) {
        return res;
    }
    argres = res;
    if (res == NO_ERR && dupflag && *dupflag) {
        argres = ERR_ENTRY_EXISTS;
        qmx_print_errormsg(tkc, mod, argres);
        qmx_mem_free(copy);
    } else if (res == NO_ERR && str) {
        qmx_mem_free(*str);
        *str = copy;
    } else {
        qmx_mem_free(copy);
    }
    if (dupflag) {
        *dupflag = true;
    }
    if (res != NO_ERR && TK_CUR_TYP(tkc) == TK_TT_SEMICOL) {
        return argres;
    }
    return finish(tkc, mod, argres, appinfoQ);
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

status_t yang_typ_consume_boolean(tk_chain_t *tkc, qmx_module_t *mod, boolean *val, dlq_hdr_t *appinfoQ) {
    status_t res = next_argument(tkc, mod, "true or false");
    if (yang_typ_fatal(res)) {
        return res;
    }
    status_t argres = res;
    if (res == NO_ERR) {
        if (!xml_strcmp(TK_CUR_VAL(tkc), to_xml("true"))) {
            *val = true;
        } else if (!xml_strcmp(TK_CUR_VAL(tkc), to_xml("false"))) {
            *val = false;
        } else {
            argres = ERR_WRONG_TOKEN_VALUE;
            yang_typ_exp_err(tkc, mod, argres, "true or false");
        }
    } else if (TK_CUR_TYP(tkc) == TK_TT_SEMICOL) {
        return argres;
    }
    return finish(tkc, mod, argres, appinfoQ);
}

status_t yang_typ_consume_status(tk_chain_t *tkc, qmx_module_t *mod, qmx_status_t *status,
                                 dlq_hdr_t *appinfoQ) {
    status_t res = next_argument(tkc, mod, "status enumeration string");
    if (yang_typ_fatal(res)) {
        return res;
    }
    status_t argres = res;
    if (res == NO_ERR) {
        qmx_status_t st = qmx_get_status_enum(TK_CUR_VAL(tkc));
        if (st == QMX_STATUS_NONE) {
            argres = ERR_WRONG_TOKEN_VALUE;
            yang_typ_exp_err(tkc, mod, argres, "status enumeration string");
        } else {
            *status = st;
        }
    } else if (TK_CUR_TYP(tkc) == TK_TT_SEMICOL) {
        return argres;
    }
    return finish(tkc, mod, argres, appinfoQ);
}

status_t yang_typ_consume_error_stmts(tk_chain_t *tkc, qmx_module_t *mod, qmx_errinfo_t *errinfo,
                                      dlq_hdr_t *appinfoQ, boolean *modifier) {
    yang_typ_retres_t ret;
    bool msg = false, tag = false, descr = false, ref = false, mod_seen = false;
    for (;;) {
        status_t res = yang_typ_next(tkc, mod);
        if (res != NO_ERR) {
            return res;
        }
        if (TK_CUR_TYP(tkc) == TK_TT_RBRACE) {
            return ret.last;
        }
        if (yang_typ_is_keyword(tkc, "error-message")) {
            res = yang_typ_consume_strclause(tkc, mod, &errinfo->error_message, &msg, appinfoQ);
        } else if (yang_typ_is_keyword(tkc, "error-app-tag")) {
            res = yang_typ_consume_strclause(tkc, mod, &errinfo->error_app_tag, &tag, appinfoQ);
        } else if (yang_typ_is_keyword(tkc, "description")) {
            res = yang_typ_consume_strclause(tkc, mod, &errinfo->descr, &descr, appinfoQ);
        } else if (yang_typ_is_keyword(tkc, "reference")) {
            res = yang_typ_consume_strclause(tkc, mod, &errinfo->ref, &ref, appinfoQ);
        } else if (modifier && yang_typ_is_keyword(tkc, "modifier")) {
            xmlChar *val = nullptr;
            res = yang_typ_consume_strclause(tkc, mod, &val, &mod_seen, appinfoQ);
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

status_t yang_typ_consume_iffeature(tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *iffeatureQ,
                                    dlq_hdr_t *appinfoQ) {
    qmx_iffeature_t *iff = qmx_new_iffeature();
    if (!iff) {
        return ERR_INT_MALLOC_FAILED;
    }
    qmx_set_error(&iff->tkerr, mod, TK_CUR_LNUM(tkc), TK_CUR_LPOS(tkc));
    status_t res = yang_consume_string(tkc, mod, &iff->name);
    if (res == NO_ERR) {
        iff->tkc = tk_new_chain();
        if (!iff->tkc) {
            res = ERR_INT_MALLOC_FAILED;
        } else {
            tk_setup_chain_feature(iff->tkc, iff->name);
            res = tk_tokenize_input(iff->tkc, mod);
            if (res != NO_ERR) {
                qmx_print_errormsg(tkc, mod, res);
            }
        }
    }
    if (res != NO_ERR) {
        qmx_free_iffeature(iff);
        if (yang_typ_fatal(res) || TK_CUR_TYP(tkc) == TK_TT_SEMICOL) {
            return res;
        }
        status_t end = yang_typ_consume_semiapp(tkc, mod, appinfoQ);
        return end != NO_ERR ? end : res;
    }
    dlq_enque(&iff->qhdr, iffeatureQ);
    return yang_typ_consume_semiapp(tkc, mod, appinfoQ);
}
