#include "yang_typ_range.h"

#include <cstring>

#include "log.h"
#include "qmx_diag.h"
#include "qmx_mem.h"
#include "qmx_num.h"
#include "tk_diag.h"
#include "typ_base.h"
#include "typ_range.h"
#include "xml_util.h"
#include "yang.h"
#include "yang_typ_stmt.h"

namespace {

constexpr const char *BOUND_EXP = "number or min, max, -INF, INF keywords";

struct range_ctx_t {
    tk_chain_t *tkc;
    qmx_module_t *mod;
    qmx_btype_t rtyp;  // 0: bounds kept as text
    uint8_t digits;

    // A decimal64 range may come before the fraction-digits that give its numbers their
    // scale: its numbers are kept as text, and the type's resolution reads and orders them.
    bool numbers_as_text() const { return rtyp == QMX_BT_NONE || (rtyp == QMX_BT_DECIMAL64 && !digits); }
};

// Keyword flags of one bound: {min, max, -INF, INF} for the lower or the upper end.
struct bound_flags_t {
    uint8_t min, max, ninf, inf;
};
constexpr bound_flags_t LOWER{TYP_FL_LBMIN, TYP_FL_LBMAX, TYP_FL_LBINF, TYP_FL_LBINF2};
constexpr bound_flags_t UPPER{TYP_FL_UBMIN, TYP_FL_UBMAX, TYP_FL_UBINF, TYP_FL_UBINF2};

// Anything but a number is a wrong keyword rather than a bad number.
bool looks_numeric(const xmlChar *val) {
    const xmlChar *p = (*val == '-' || *val == '+') ? val + 1 : val;
    return (*p >= '0' && *p <= '9') || *p == '.';
}

// One bound from its text: a keyword, or a number of the range base type.
status_t bound_from_text(const range_ctx_t &rc, typ_rangedef_t *rv, const bound_flags_t &fl,
                         const xmlChar *val, qmx_num_t *num, xmlChar **str) {
    const bool real = rc.rtyp == QMX_BT_FLOAT64 || rc.rtyp == QMX_BT_NONE;
    if (!xml_strcmp(val, to_xml("min"))) {
        rv->flags |= fl.min;
    } else if (!xml_strcmp(val, to_xml("max"))) {
        rv->flags |= fl.max;
    } else if (real && !xml_strcmp(val, to_xml("-INF"))) {
        rv->flags |= fl.ninf;
    } else if (real && !xml_strcmp(val, to_xml("INF"))) {
        rv->flags |= fl.inf;
    } else if (!looks_numeric(val)) {
        return ERR_WRONG_TOKEN_VALUE;
    } else if (rc.numbers_as_text()) {
        *str = xml_strdup(val);
        return *str ? NO_ERR : ERR_INT_MALLOC_FAILED;
    } else if (rc.rtyp == QMX_BT_DECIMAL64) {
        return qmx_decode_dec64(val, rc.digits, num);
    } else {
        return qmx_decode_num(val, rc.rtyp, num);
    }
    return NO_ERR;
}

// One bound at the current token.
status_t read_bound(const range_ctx_t &rc, typ_rangedef_t *rv, const bound_flags_t &fl, qmx_num_t *num,
                    xmlChar **str) {
    tk_chain_t *tkc = rc.tkc;
    const tk_type_t typ = TK_CUR_TYP(tkc);
    status_t res = NO_ERR;
    if (tk_type_is_num(typ) || tk_type_is_string(typ)) {
        res = bound_from_text(rc, rv, fl, TK_CUR_VAL(tkc), num, str);
    } else {
        res = ERR_WRONG_TOKEN_TYPE;
    }
    if (res != NO_ERR) {
        yang_report_unexpected(tkc, rc.mod, res, BOUND_EXP);
    }
    return res;
}

// A part the range tokenizer left whole ("-INF..INF"): both bounds from its text.
status_t read_joined_part(const range_ctx_t &rc, typ_rangedef_t *rv, const xmlChar *text,
                          const xmlChar *sep) {
    xmlChar *lower = xml_strndup(text, static_cast<uint32_t>(sep - text));
    if (!lower) {
        return ERR_INT_MALLOC_FAILED;
    }
    status_t res = bound_from_text(rc, rv, LOWER, lower, &rv->lb, &rv->lbstr);
    qmx_mem_free(lower);
    if (res == NO_ERR) {
        res = bound_from_text(rc, rv, UPPER, sep + 2, &rv->ub, &rv->ubstr);
    }
    if (res != NO_ERR) {
        yang_report_unexpected(rc.tkc, rc.mod, res, BOUND_EXP);
    }
    return res;
}

// A single value: the upper bound is the lower one.
status_t copy_lower_to_upper(const range_ctx_t &rc, typ_rangedef_t *rv) {
    if (rv->flags & TYP_FL_LBMIN) {
        rv->flags |= TYP_FL_UBMIN;
    }
    if (rv->flags & TYP_FL_LBMAX) {
        rv->flags |= TYP_FL_UBMAX;
    }
    if (rv->flags & TYP_FL_LBINF) {
        rv->flags |= TYP_FL_UBINF;
    }
    if (rv->flags & TYP_FL_LBINF2) {
        rv->flags |= TYP_FL_UBINF2;
    }
    if (rv->lbstr) {
        rv->ubstr = xml_strdup(rv->lbstr);
        return rv->ubstr ? NO_ERR : ERR_INT_MALLOC_FAILED;
    }
    if (rc.rtyp != QMX_BT_NONE &&
        !(rv->flags & (TYP_FL_LBMIN | TYP_FL_LBMAX | TYP_FL_LBINF | TYP_FL_LBINF2))) {
        return qmx_copy_num(&rv->lb, &rv->ub, rc.rtyp);
    }
    return NO_ERR;
}

// The checks one part allows on its own.
status_t check_part(const range_ctx_t &rc, const typ_rangedef_t *rv, bool first) {
    const uint8_t f = rv->flags;
    if ((f & (TYP_FL_LBMAX | TYP_FL_LBINF2)) && !(f & (TYP_FL_UBMAX | TYP_FL_UBINF2))) {
        return ERR_INVALID_RANGE;
    }
    if ((f & (TYP_FL_UBMIN | TYP_FL_UBINF)) && !(f & (TYP_FL_LBMIN | TYP_FL_LBINF))) {
        return ERR_INVALID_RANGE;
    }
    if ((f & TYP_FL_LBINF) && !first) {
        return ERR_OVERLAPPING_RANGE;
    }
    const uint8_t keywords = TYP_FL_LBMIN | TYP_FL_LBMAX | TYP_FL_LBINF | TYP_FL_LBINF2 | TYP_FL_UBMIN |
                             TYP_FL_UBMAX | TYP_FL_UBINF | TYP_FL_UBINF2;
    if (!rc.numbers_as_text() && !(f & keywords) && qmx_compare_nums(&rv->lb, &rv->ub, rc.rtyp) > 0) {
        return ERR_INVALID_RANGE;
    }
    return NO_ERR;
}

// The part's own text: "lower..upper", or the single value (upper none). It is what a
// merge of touching parts joins, so a merged part reads as the range it stands for.
status_t set_part_text(typ_rangedef_t *rv, const xmlChar *lower, const xmlChar *upper) {
    const uint32_t lowlen = lower ? xml_strlen(lower) : 0;
    const uint32_t uplen = upper ? xml_strlen(upper) + 2 : 0;
    auto *text = static_cast<xmlChar *>(qmx_mem_alloc(lowlen + uplen + 1));
    if (!text) {
        return ERR_INT_MALLOC_FAILED;
    }
    xml_strncpy(text, lower ? lower : to_xml(""), lowlen);
    if (upper) {
        xml_strcpy(text + lowlen, to_xml(".."));
        xml_strcpy(text + lowlen + 2, upper);
    }
    qmx_mem_free(rv->rangestr);
    rv->rangestr = text;
    return NO_ERR;
}

// One part; the cursor on its first token, left on the token after it.
status_t read_part(const range_ctx_t &rc, typ_rangedef_t *rv, bool first) {
    tk_chain_t *tkc = rc.tkc;
    // token texts stay in the chain while the statement is read
    const xmlChar *lower = TK_CUR_VAL(tkc);
    const xmlChar *upper = nullptr;
    const xmlChar *joined =
        tk_type_is_string(TK_CUR_TYP(tkc)) ? to_xml(strstr(to_char(TK_CUR_VAL(tkc)), "..")) : nullptr;
    status_t res = joined ? read_joined_part(rc, rv, TK_CUR_VAL(tkc), joined)
                          : read_bound(rc, rv, LOWER, &rv->lb, &rv->lbstr);
    if (yang_typ_fatal(res)) {
        return res;
    }
    status_t next = yang_typ_next(tkc, rc.mod);
    if (next != NO_ERR) {
        return next;
    }
    const tk_type_t typ = TK_CUR_TYP(tkc);
    if (typ == TK_TT_RANGESEP) {
        if ((next = yang_typ_next(tkc, rc.mod)) != NO_ERR) {
            return next;
        }
        upper = TK_CUR_VAL(tkc);
        status_t ures = read_bound(rc, rv, UPPER, &rv->ub, &rv->ubstr);
        if (res == NO_ERR) {
            res = ures;
        }
        if (yang_typ_fatal(res) || (next = yang_typ_next(tkc, rc.mod)) != NO_ERR) {
            return yang_typ_fatal(res) ? res : next;
        }
    } else if (typ == TK_TT_SEMICOL || typ == TK_TT_LBRACE || typ == TK_TT_BAR) {
        if (res == NO_ERR && !joined) {
            res = copy_lower_to_upper(rc, rv);
        }
    } else {
        yang_report_unexpected(tkc, rc.mod, ERR_WRONG_TOKEN_TYPE, BOUND_EXP);
        if (res == NO_ERR) {
            res = ERR_WRONG_TOKEN_TYPE;
        }
        if ((next = yang_typ_next(tkc, rc.mod)) != NO_ERR) {
            return next;
        }
    }
    if (res == NO_ERR) {
        res = check_part(rc, rv, first);
        if (res != NO_ERR) {
            qmx_print_errormsg(tkc, rc.mod, res);
        }
    }
    if (res == NO_ERR) {
        res = set_part_text(rv, lower, upper);
    }
    return res;
}

}  // namespace

status_t yang_typ_consume_range(tk_chain_t *tkc, qmx_module_t *mod, typ_def_t *typdef, bool isrange) {
    QMX_RET_IF_MISSING(!tkc || !mod || !typdef, ERR_MISSING_PARAMETER);
    typ_range_t *range = typ_get_range_con(typdef);
    if (!range) {
        // A definition with a range record misses its own copy only when memory ran out.
        return typ_get_crange_con(typdef) ? ERR_INT_MALLOC_FAILED : ERR_INT_NULL_PTR;
    }
    qmx_set_error(&range->tkerr, mod, TK_CUR_LNUM(tkc), TK_CUR_LPOS(tkc));
    const qmx_btype_t btyp = typ_get_basetype(typdef);
    range_ctx_t rc{tkc, mod, typ_get_range_type(btyp), typ_get_fraction_digits(typdef)};
    if (!isrange && rc.rtyp == QMX_BT_NONE) {
        rc.rtyp = QMX_BT_UINT32;
    }
    status_t res = yang_typ_next(tkc, mod);
    if (res != NO_ERR) {
        return res;
    }
    if (tk_type_is_string(TK_CUR_TYP(tkc))) {
        xmlChar *text = xml_strdup(TK_CUR_VAL(tkc));
        if (!text) {
            return ERR_INT_MALLOC_FAILED;
        }
        qmx_mem_free(range->rangestr);
        range->rangestr = text;
        res = tk_retokenize_cur_string(tkc, mod);
        if (res != NO_ERR) {
            qmx_print_errormsg(tkc, mod, res);
            return res;
        }
    }
    yang_typ_retres_t ret;
    for (bool first = true;; first = false) {
        typ_rangedef_t *rv = typ_new_rangedef();
        if (!rv) {
            return ERR_INT_MALLOC_FAILED;
        }
        rv->btyp = rc.rtyp;
        res = read_part(rc, rv, first);
        if (res == NO_ERR) {
            dlq_enque(&rv->qhdr, &range->rangeQ);
        } else {
            typ_free_rangedef(rv, rc.rtyp);
            if (yang_typ_fatal(res)) {
                return res;
            }
            ret.keep(res);
        }
        switch (TK_CUR_TYP(tkc)) {
            case TK_TT_SEMICOL:
                return ret.last;
            case TK_TT_BAR:
                if ((res = yang_typ_next(tkc, mod)) != NO_ERR) {
                    return res;
                }
                continue;
            case TK_TT_LBRACE:
                res = yang_consume_error_stmts(tkc, mod, &range->range_errinfo, &typdef->appinfoQ, false,
                                               nullptr);
                return res != NO_ERR ? res : ret.last;
            default:
                yang_report_unexpected(tkc, mod, ERR_WRONG_TOKEN_TYPE,
                                       "semi-colon, left brace, or vertical bar");
                return ERR_WRONG_TOKEN_TYPE;
        }
    }
}
