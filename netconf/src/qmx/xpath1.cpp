#include "xpath1.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "def_reg.h"
#include "log_host.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_axis.h"
#include "obj_backptr.h"
#include "obj_config.h"
#include "obj_enabled.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_scope.h"
#include "obj_search.h"
#include "obj_struct.h"
#include "qmx_diag.h"
#include "qmx_mem.h"
#include "qmx_modcheck.h"
#include "qmx_settings.h"
#include "sm_mpid.h"
#include "tk_diag.h"
#include "typ_base.h"
#include "typ_enum.h"
#include "val.h"
#include "val_child.h"
#include "val_print.h"
#include "val_query.h"
#include "var_que.h"
#include "xml_rd.h"
#include "xml_util.h"
#include "xmlns.h"
#include "xpath1_cmp.h"
#include "xpath1_fn.h"
#include "xpath1_get2.h"
#include "xpath1_get2_step.h"
#include "xpath1_order.h"
#include "xpath1_pred.h"

// ---------------------------------------------------------------- reporting and tokens

status_t xpath1_error(xpath_pcb_t *pcb, status_t res, const char *fmt, ...) {
    if (!pcb->log_errors) {
        return res;
    }
    va_list args;
    va_start(args, fmt);
    const std::string text = log_host_format(fmt, args);
    va_end(args);
    log_error("%s", text.c_str());
    qmx_print_errormsg(pcb->tokens, pcb->error_pos.mod, res);
    return res;
}

status_t xpath_expect_token(xpath_pcb_t *pcb, tk_type_t tktype) {
    QMX_RET_IF_MISSING(!pcb || !pcb->tokens, ERR_MISSING_PARAMETER);
    if (!tk_advance(pcb->tokens)) {
        if (pcb->log_errors) {
            log_error("\nError: truncated XPath expression");
            qmx_print_errormsg(pcb->tokens, pcb->error_pos.mod, ERR_INVALID_XPATH_EXPRESSION_SYNTAX);
        }
        return ERR_INVALID_XPATH_EXPRESSION_SYNTAX;
    }
    if (TK_CUR_TYP(pcb->tokens) != tktype) {
        if (pcb->log_errors) {
            qmx_mod_exp_err(pcb->tokens, pcb->error_pos.mod, ERR_WRONG_TOKEN_TYPE, tk_get_token_name(tktype));
        }
        return ERR_WRONG_TOKEN_TYPE;
    }
    return NO_ERR;
}

namespace {

const char *expr_text(const xpath_pcb_t *pcb) {
    return pcb->expr ? to_char(pcb->expr) : "";
}

tk_type_t next_typ(const xpath_pcb_t *pcb) {
    return tk_next_typ(pcb->tokens);
}

// The next token is the bare name word (an operator name such as "or" or "div").
boolean next_is_word(const xpath_pcb_t *pcb, const char *word) {
    if (next_typ(pcb) != TK_TT_TSTRING) {
        return false;
    }
    const xmlChar *val = tk_next_val(pcb->tokens);
    return val && xml_strcmp(val, to_xml(word)) == 0;
}

boolean instanceid(const xpath_pcb_t *pcb) {
    return (pcb->flags & XP_FL_INSTANCEID) != 0;
}

status_t iid_error(xpath_pcb_t *pcb) {
    return xpath1_error(pcb, ERR_INVALID_INSTANCE_IDENTIFIER_SYNTAX,
                        "\nError: XPath found in instance-identifier '%s'", expr_text(pcb));
}

double to_double(const xpath_result_t *result) {
    if (!result) {
        return NAN;
    }
    qmx_num_t num{};
    num.d = NAN;
    xpath_cvt_number(result, &num);
    return num.d;
}

void release2(xpath_pcb_t *pcb, xpath_result_t *a, xpath_result_t *b) {
    xpath1_release_result(pcb, a);
    xpath1_release_result(pcb, b);
}

}  // namespace

// ---------------------------------------------------------------- expression levels

namespace {

xpath_result_t *parse_and_expr(xpath_pcb_t *pcb, status_t *res);
xpath_result_t *parse_equality_expr(xpath_pcb_t *pcb, status_t *res);
xpath_result_t *parse_additive_expr(xpath_pcb_t *pcb, status_t *res);
xpath_result_t *parse_multiplicative_expr(xpath_pcb_t *pcb, status_t *res);
xpath_result_t *parse_unary_expr(xpath_pcb_t *pcb, status_t *res);
xpath_result_t *parse_union_expr(xpath_pcb_t *pcb, status_t *res);
xpath_result_t *parse_path_expr(xpath_pcb_t *pcb, status_t *res);
xpath_result_t *parse_primary_expr(xpath_pcb_t *pcb, status_t *res);

using level_fn_t = xpath_result_t *(*)(xpath_pcb_t *, status_t *);

// One and/or chain. Once the chain is decided in evaluation mode its remaining operands are
// parsed only (their functions and variables are looked up, never run), so the result stays
// at the deciding value.
xpath_result_t *parse_chain(xpath_pcb_t *pcb, status_t *res, const char *word, level_fn_t operand) {
    const boolean is_or = word[0] == 'o';
    xpath_result_t *result = operand(pcb, res);
    if (*res != NO_ERR || !next_is_word(pcb, word)) {
        return result;
    }
    const boolean active = !xpath1_skipping(pcb);
    boolean acc = active && result && xpath_cvt_boolean(result);
    xpath1_release_result(pcb, result);
    result = nullptr;
    boolean set_skip = false;
    while (*res == NO_ERR && next_is_word(pcb, word)) {
        tk_advance(pcb->tokens);
        if (active && acc == is_or && xpath1_eval_mode(pcb) && !(pcb->flags & XP_FL_SKIP_EVAL)) {
            pcb->flags |= XP_FL_SKIP_EVAL;
            set_skip = true;
        }
        const boolean counts = !xpath1_skipping(pcb);
        xpath_result_t *val2 = operand(pcb, res);
        if (*res == NO_ERR && counts) {
            const boolean b2 = val2 && xpath_cvt_boolean(val2);
            acc = is_or ? (acc || b2) : (acc && b2);
        }
        xpath1_release_result(pcb, val2);
    }
    if (set_skip) {
        pcb->flags &= ~XP_FL_SKIP_EVAL;
    }
    if (*res != NO_ERR || !active) {
        return nullptr;
    }
    return xpath1_new_boolean(pcb, acc, res);
}

xpath_result_t *parse_and_expr(xpath_pcb_t *pcb, status_t *res) {
    return parse_chain(pcb, res, "and", parse_equality_expr);
}

// ---- comparisons

uint32_t equality_op(tk_type_t typ) {
    return typ == TK_TT_EQUAL ? XP_EXOP_EQUAL : (typ == TK_TT_NOTEQUAL ? XP_EXOP_NOTEQUAL : 0);
}

uint32_t relational_op(tk_type_t typ) {
    switch (typ) {
        case TK_TT_LT:
            return XP_EXOP_LT;
        case TK_TT_GT:
            return XP_EXOP_GT;
        case TK_TT_LEQUAL:
            return XP_EXOP_LEQUAL;
        case TK_TT_GEQUAL:
            return XP_EXOP_GEQUAL;
        default:
            return 0;
    }
}

// In instance-identifier syntax every `=` is a key or position predicate of a list or leaf-list.
status_t check_instanceid_expr(xpath_pcb_t *pcb, const xpath_result_t *lhs, const xpath_result_t *rhs) {
    if (!xpath_eval_of(pcb)->doc_root_val) {
        return NO_ERR;
    }
    obj_template_t *cxtobj = xpath_get_resnode_obj(&xpath_eval_of(pcb)->context);
    if (!cxtobj) {
        QMX_INTERNAL_ERROR();
        return ERR_INT_INVALID_VALUE;
    }
    const char *reason = nullptr;
    if (!lhs || lhs->restype != XP_RT_NODESET) {
        reason = "LHS has wrong data type";
    } else if (!obj_is_list(cxtobj) && !obj_is_leaf_list(cxtobj)) {
        reason = "wrong context node type";
    } else if (!rhs) {
        reason = "missing RHS value in predicate";
    } else if (rhs->restype != XP_RT_NUMBER && rhs->restype != XP_RT_STRING) {
        reason = "RHS has wrong data type";
    }
    if (!reason) {
        return NO_ERR;
    }
    return xpath1_error(pcb, ERR_INVALID_INSTANCE_IDENTIFIER_SYNTAX,
                        "\nError: %s in instance-identifier '%s'", reason, expr_text(pcb));
}

// A comparison level: operands joined by the operators op_of() knows, each step a boolean.
xpath_result_t *parse_compare_level(xpath_pcb_t *pcb, status_t *res, uint32_t (*op_of)(tk_type_t),
                                    level_fn_t operand) {
    xpath_result_t *result = operand(pcb, res);
    uint32_t equals_seen = 0;
    while (*res == NO_ERR) {
        const uint32_t op = op_of(next_typ(pcb));
        if (!op) {
            break;
        }
        if (instanceid(pcb) && (op != XP_EXOP_EQUAL || ++equals_seen > 1)) {
            *res = iid_error(pcb);
            break;
        }
        tk_advance(pcb->tokens);
        xpath_result_t *val2 = operand(pcb, res);
        if (*res == NO_ERR && !xpath1_skipping(pcb)) {
            if (op == XP_EXOP_EQUAL && instanceid(pcb)) {
                *res = check_instanceid_expr(pcb, result, val2);
            }
            boolean answer = false;
            if (*res == NO_ERR && result && val2) {
                answer = xpath1_cmp_results(pcb, result, val2, op, res);
            }
            release2(pcb, result, val2);
            result = *res == NO_ERR ? xpath1_new_boolean(pcb, answer, res) : nullptr;
        } else {
            release2(pcb, result, val2);
            result = nullptr;
        }
    }
    return result;
}

xpath_result_t *parse_equality_expr(xpath_pcb_t *pcb, status_t *res) {
    return parse_compare_level(pcb, res, equality_op, parse_relational_expr);
}

// ---- arithmetic, in IEEE doubles as XPath 1.0 has it: nothing traps or wraps

double apply_arith(tk_type_t typ, const xmlChar *word, double a, double b) {
    switch (typ) {
        case TK_TT_PLUS:
            return a + b;
        case TK_TT_MINUS:
            return a - b;
        case TK_TT_STAR:
            return a * b;
        default:
            break;
    }
    return word[0] == 'd' ? a / b : std::fmod(a, b);
}

// The arithmetic operator at the cursor's next token, or TK_TT_NONE.
tk_type_t arith_op(xpath_pcb_t *pcb, boolean multiplicative) {
    const tk_type_t typ = next_typ(pcb);
    if (!multiplicative) {
        return (typ == TK_TT_PLUS || typ == TK_TT_MINUS) ? typ : TK_TT_NONE;
    }
    if (typ == TK_TT_STAR || next_is_word(pcb, "div") || next_is_word(pcb, "mod")) {
        return typ;
    }
    return TK_TT_NONE;
}

xpath_result_t *parse_arith_level(xpath_pcb_t *pcb, status_t *res, boolean multiplicative,
                                  level_fn_t operand) {
    xpath_result_t *result = operand(pcb, res);
    while (*res == NO_ERR) {
        const tk_type_t typ = arith_op(pcb, multiplicative);
        if (typ == TK_TT_NONE) {
            break;
        }
        if (instanceid(pcb)) {
            *res = iid_error(pcb);
            break;
        }
        tk_advance(pcb->tokens);
        const xmlChar *word = TK_CUR_VAL(pcb->tokens);
        xpath_result_t *val2 = operand(pcb, res);
        if (*res == NO_ERR && !xpath1_skipping(pcb) && result && val2) {
            const double d = apply_arith(typ, word, to_double(result), to_double(val2));
            release2(pcb, result, val2);
            result = xpath1_new_number(pcb, d, res);
        } else {
            release2(pcb, result, val2);
            result = nullptr;
        }
    }
    return result;
}

xpath_result_t *parse_additive_expr(xpath_pcb_t *pcb, status_t *res) {
    return parse_arith_level(pcb, res, false, parse_multiplicative_expr);
}

xpath_result_t *parse_multiplicative_expr(xpath_pcb_t *pcb, status_t *res) {
    return parse_arith_level(pcb, res, true, parse_unary_expr);
}

xpath_result_t *parse_unary_expr(xpath_pcb_t *pcb, status_t *res) {
    uint32_t minus = 0;
    while (next_typ(pcb) == TK_TT_MINUS) {
        if (instanceid(pcb)) {
            *res = iid_error(pcb);
            return nullptr;
        }
        tk_advance(pcb->tokens);
        ++minus;
    }
    xpath_result_t *result = parse_union_expr(pcb, res);
    if (*res != NO_ERR || !(minus & 1) || !result || xpath1_skipping(pcb)) {
        return result;
    }
    if (result->restype == XP_RT_NUMBER) {
        result->r.num.d = -result->r.num.d;
        return result;
    }
    const double d = to_double(result);
    xpath1_release_result(pcb, result);
    return xpath1_new_number(pcb, -d, res);
}

// The merged sets are put in document order once, after the last operand.
xpath_result_t *parse_union_expr(xpath_pcb_t *pcb, status_t *res) {
    xpath_result_t *result = parse_path_expr(pcb, res);
    boolean merged = false;
    while (*res == NO_ERR && next_typ(pcb) == TK_TT_BAR) {
        if (instanceid(pcb)) {
            *res = iid_error(pcb);
            break;
        }
        tk_advance(pcb->tokens);
        xpath_result_t *val2 = parse_path_expr(pcb, res);
        if (*res == NO_ERR && !xpath1_skipping(pcb) && result && val2) {
            *res = merge_nodeset(pcb, val2, result);
            merged = true;
        }
        xpath1_release_result(pcb, val2);
        if (xpath1_skipping(pcb)) {
            xpath1_release_result(pcb, result);
            result = nullptr;
        }
    }
    if (*res == NO_ERR && merged && result) {
        *res = xpath1_sort_nodeset(pcb, result);
    }
    return result;
}

// ---- paths and filters

boolean is_nodetype_name(const xmlChar *name) {
    for (const char *type : {"comment", "text", "processing-instruction", "node"}) {
        if (xml_strcmp(name, to_xml(type)) == 0) {
            return true;
        }
    }
    return false;
}

boolean starts_location_path(xpath_pcb_t *pcb) {
    switch (next_typ(pcb)) {
        case TK_TT_PERIOD:
            // ".5" comes from the tokenizer as a period and a number.
            return tk_next_typ2(pcb->tokens) != TK_TT_DNUM;
        case TK_TT_STAR:
        case TK_TT_ATSIGN:
        case TK_TT_FSLASH:
        case TK_TT_RANGESEP:
        case TK_TT_DBLFSLASH:
        case TK_TT_MSTRING:
        case TK_TT_NCNAME_STAR:
            return true;
        case TK_TT_TSTRING: {
            const tk_type_t typ2 = tk_next_typ2(pcb->tokens);
            if (typ2 == TK_TT_LPAREN) {
                return is_nodetype_name(tk_next_val(pcb->tokens));
            }
            return true;
        }
        default:
            return false;
    }
}

xpath_result_t *parse_filter_expr(xpath_pcb_t *pcb, status_t *res) {
    xpath_result_t *result = parse_primary_expr(pcb, res);
    // A filter's positions count in document order, whatever order the set was made in.
    if (*res == NO_ERR && result && next_typ(pcb) == TK_TT_LBRACK) {
        *res = xpath1_sort_nodeset(pcb, result);
    }
    while (*res == NO_ERR && next_typ(pcb) == TK_TT_LBRACK) {
        *res = parse_predicate(pcb, &result);
    }
    return result;
}

xpath_result_t *parse_path_expr(xpath_pcb_t *pcb, status_t *res) {
    if (starts_location_path(pcb)) {
        return parse_step(pcb, nullptr, res);
    }
    xpath_result_t *result = parse_filter_expr(pcb, res);
    if (*res == NO_ERR && (next_typ(pcb) == TK_TT_FSLASH || next_typ(pcb) == TK_TT_DBLFSLASH)) {
        return parse_step(pcb, result, res);
    }
    return result;
}

}  // namespace

xpath_result_t *parse_or_expr(xpath_pcb_t *pcb, status_t *res) {
    if (++pcb->eval->depth > XP_MAX_NEST_DEPTH) {
        --pcb->eval->depth;
        *res = xpath1_error(pcb, ERR_TOO_BIG, "\nError: XPath expression nested too deeply '%s'",
                            expr_text(pcb));
        return nullptr;
    }
    xpath_result_t *result = parse_chain(pcb, res, "or", parse_and_expr);
    --pcb->eval->depth;
    if (*res != NO_ERR) {
        xpath1_release_result(pcb, result);
        return nullptr;
    }
    return result;
}

xpath_result_t *parse_relational_expr(xpath_pcb_t *pcb, status_t *res) {
    return parse_compare_level(pcb, res, relational_op, parse_additive_expr);
}

// ---------------------------------------------------------------- primary expressions

namespace {

xpath_result_t *parse_literal(xpath_pcb_t *pcb, status_t *res) {
    tk_advance(pcb->tokens);
    if (pcb->flags & XP_FL_SKIP_EVAL) {
        return nullptr;
    }
    xpath_result_t *result = xpath1_alloc_result(pcb, XP_RT_STRING);
    if (result) {
        const xmlChar *text = TK_CUR_VAL(pcb->tokens);
        result->r.str = xml_strdup(text ? text : to_xml(""));
    }
    if (!result || !result->r.str) {
        xpath1_release_result(pcb, result);
        xpath1_malloc_failed(pcb);
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    return result;
}

// Number literals are decimal, with or without a fraction; a leading zero is still decimal.
xpath_result_t *parse_number(xpath_pcb_t *pcb, status_t *res) {
    if (instanceid(pcb)) {
        *res = iid_error(pcb);
        return nullptr;
    }
    std::string fraction;
    if (next_typ(pcb) == TK_TT_PERIOD) {
        tk_advance(pcb->tokens);
        fraction = "0.";
    }
    tk_advance(pcb->tokens);
    const xmlChar *text = TK_CUR_VAL(pcb->tokens);
    if (!text || !*text) {
        *res = ERR_INVALID_VALUE;
        return nullptr;
    }
    if (!fraction.empty()) {
        fraction += to_char(text);
        text = to_xml(fraction.c_str());
    }
    if (TK_CUR_TYP(pcb->tokens) == TK_TT_HNUM) {
        *res =
            xpath1_error(pcb, ERR_WRONG_NUMBER_TYPE, "\nError: invalid number '%s' in XPath expression '%s'",
                         to_char(text), expr_text(pcb));
        return nullptr;
    }
    const double d = xpath_str_to_double(text);
    if (std::isnan(d)) {
        *res = xpath1_error(pcb, ERR_INVALID_NUMBER, "\nError: invalid number '%s' in XPath expression '%s'",
                            to_char(text), expr_text(pcb));
        return nullptr;
    }
    return (pcb->flags & XP_FL_SKIP_EVAL) ? nullptr : xpath1_new_number(pcb, d, res);
}

// The XPath value of a variable's value node.
xpath_result_t *cvt_from_value(xpath_pcb_t *pcb, val_value_t *val, status_t *res) {
    if (val_is_virtual(val)) {
        val = val_get_virtual_value(xpath_ext_of(pcb)->session, val, res);
        if (!val || *res != NO_ERR) {
            return nullptr;
        }
    }
    if (val_btype_is_complex(val->btyp)) {
        xpath_result_t *result = xpath1_new_single_nodeset(pcb, val->obj, val, false);
        if (!result) {
            *res = ERR_INT_MALLOC_FAILED;
        }
        return result;
    }
    if (typ_is_number(val->btyp)) {
        qmx_num_t num{};
        *res = qmx_cast_num(&val->v.num, val->btyp, &num, QMX_BT_FLOAT64);
        return *res == NO_ERR ? xpath1_new_number(pcb, num.d, res) : nullptr;
    }
    if (val->btyp == QMX_BT_BOOLEAN) {
        return xpath1_new_boolean(pcb, val->v.boo, res);
    }
    xpath_result_t *result = xpath1_alloc_result(pcb, XP_RT_STRING);
    if (result) {
        result->r.str = typ_is_string(val->btyp) ? xml_strdup(val->v.str ? val->v.str : to_xml(""))
                                                 : val_make_sprintf_string(val);
    }
    if (!result || !result->r.str) {
        xpath1_release_result(pcb, result);
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    return result;
}

xpath_result_t *parse_variable(xpath_pcb_t *pcb, status_t *res) {
    if (instanceid(pcb)) {
        *res = iid_error(pcb);
        return nullptr;
    }
    tk_advance(pcb->tokens);
    const xmlChar *name = TK_CUR_VAL(pcb->tokens);
    if (!xpath1_eval_mode(pcb) || (pcb->flags & XP_FL_SKIP_EVAL)) {
        return nullptr;
    }
    if (TK_CUR_TYP(pcb->tokens) == TK_TT_QVARBIND) {
        *res = xpath1_error(pcb, ERR_DEFINITION_NOT_FOUND, "\nError: unknown variable binding '%s'",
                            to_char(TK_CUR_MOD(pcb->tokens)));
        return nullptr;
    }
    qmx_var_t *var = nullptr;
    const xpath_ext_t *ext = xpath_ext_of(pcb);
    if (ext->getvar_cb) {
        var = ext->getvar_cb(pcb, name, res);
        if (!var || *res != NO_ERR) {
            const status_t failed = *res != NO_ERR ? *res : ERR_DEFINITION_NOT_FOUND;
            const char *fmt = failed == ERR_DEFINITION_NOT_FOUND ? "\nError: unknown variable binding '%s'"
                                                                 : "\nError: error in variable binding '%s'";
            *res = xpath1_error(pcb, failed, fmt, to_char(name));
            return nullptr;
        }
    } else {
        var = pcb->ext ? var_get_que_raw(&pcb->ext->var_bindings, 0, name) : nullptr;
        if (!var) {
            *res = xpath1_error(pcb, ERR_DEFINITION_NOT_FOUND, "\nError: unknown variable binding '%s'",
                                to_char(name));
            return nullptr;
        }
    }
    return cvt_from_value(pcb, var->val, res);
}

const xpath_fncb_t *find_function(const xpath_pcb_t *pcb, const xmlChar *name) {
    for (const xpath_fncb_t *row = xpath_functions_of(pcb); row && row->name; ++row) {
        if (xml_strcmp(row->name, name) == 0) {
            return row;
        }
    }
    return nullptr;
}

// The arguments up to the closing parenthesis; results that exist are queued in order.
status_t parse_arguments(xpath_pcb_t *pcb, dlq_hdr_t *parmQ, int32_t *count) {
    status_t res = xpath_expect_token(pcb, TK_TT_LPAREN);
    if (res != NO_ERR || next_typ(pcb) == TK_TT_RPAREN) {
        return res == NO_ERR ? xpath_expect_token(pcb, TK_TT_RPAREN) : res;
    }
    while (true) {
        xpath_result_t *parm = parse_or_expr(pcb, &res);
        if (res != NO_ERR) {
            return res;
        }
        ++*count;
        if (parm) {
            dlq_enque(&parm->qhdr, parmQ);
        }
        if (next_typ(pcb) != TK_TT_COMMA) {
            return xpath_expect_token(pcb, TK_TT_RPAREN);
        }
        tk_advance(pcb->tokens);
    }
}

xpath_result_t *parse_function_call(xpath_pcb_t *pcb, status_t *res) {
    if (instanceid(pcb)) {
        *res = iid_error(pcb);
        return nullptr;
    }
    tk_advance(pcb->tokens);
    const xmlChar *name = TK_CUR_VAL(pcb->tokens);
    const xpath_fncb_t *row = find_function(pcb, name);
    if (!row) {
        *res = xpath1_error(pcb, ERR_UNKNOWN_PARAMETER, "\nError: Invalid XPath function name '%s'",
                            to_char(name));
        return nullptr;
    }
    dlq_hdr_t parmQ;
    dlq_createSQue(&parmQ);
    int32_t count = 0;
    *res = parse_arguments(pcb, &parmQ, &count);
    if (*res == NO_ERR && row->parmcnt >= 0 && count != row->parmcnt) {
        *res = xpath1_error(pcb, count < row->parmcnt ? ERR_MISSING_PARAMETER : ERR_EXTRA_PARAMETER,
                            "\nError: wrong number of parameters got %d, need %d for function '%s'", count,
                            row->parmcnt, to_char(name));
    }
    xpath_result_t *result = nullptr;
    if (*res == NO_ERR && !xpath1_skipping(pcb)) {
        result = row->fn(pcb, &parmQ, res);
        if (*res != NO_ERR) {
            xpath1_release_result(pcb, result);
            result = nullptr;
        }
    }
    while (auto *parm = dlq_dequeRec<xpath_result_t>(&parmQ)) {
        xpath1_release_result(pcb, parm);
    }
    return result;
}

xpath_result_t *parse_primary_expr(xpath_pcb_t *pcb, status_t *res) {
    const tk_type_t typ = next_typ(pcb);
    switch (typ) {
        case TK_TT_NONE:
            *res = xpath1_error(pcb, ERR_INVALID_XPATH_EXPRESSION_SYNTAX,
                                "\nError: token expected in XPath expression '%s'", expr_text(pcb));
            return nullptr;
        case TK_TT_LPAREN: {
            if (instanceid(pcb)) {
                *res = iid_error(pcb);
                return nullptr;
            }
            tk_advance(pcb->tokens);
            xpath_result_t *result = parse_or_expr(pcb, res);
            if (*res == NO_ERR) {
                *res = xpath_expect_token(pcb, TK_TT_RPAREN);
            }
            return result;
        }
        case TK_TT_QSTRING:
        case TK_TT_SQSTRING:
            return parse_literal(pcb, res);
        case TK_TT_DNUM:
        case TK_TT_RNUM:
        case TK_TT_HNUM:
            return parse_number(pcb, res);
        case TK_TT_PERIOD:
            if (tk_next_typ2(pcb->tokens) == TK_TT_DNUM) {
                return parse_number(pcb, res);
            }
            break;
        case TK_TT_VARBIND:
        case TK_TT_QVARBIND:
            return parse_variable(pcb, res);
        case TK_TT_TSTRING:
            if (tk_next_typ2(pcb->tokens) == TK_TT_LPAREN) {
                return parse_function_call(pcb, res);
            }
            break;
        default:
            break;
    }
    *res = xpath1_error(pcb, ERR_WRONG_TOKEN_TYPE, "\nError: Unexpected token '%s' in XPath expression '%s'",
                        tk_get_token_name(typ), expr_text(pcb));
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------- location paths

namespace {

enum xpath_axis_t : uint32_t {
    XP_AX_NONE = 0,
    XP_AX_ANCESTOR = 1,
    XP_AX_ANCESTOR_OR_SELF = 2,
    XP_AX_ATTRIBUTE = 3,
    XP_AX_CHILD = 4,
    XP_AX_DESCENDANT = 5,
    XP_AX_DESCENDANT_OR_SELF = 6,
    XP_AX_FOLLOWING = 7,
    XP_AX_FOLLOWING_SIBLING = 8,
    XP_AX_NAMESPACE = 9,
    XP_AX_PARENT = 10,
    XP_AX_PRECEDING = 11,
    XP_AX_PRECEDING_SIBLING = 12,
    XP_AX_SELF = 13,
};

uint32_t get_axis_id(const xmlChar *name) {
    static const char *const names[] = {
        "ancestor",  "ancestor-or-self",  "attribute", "child",  "descendant", "descendant-or-self",
        "following", "following-sibling", "namespace", "parent", "preceding",  "preceding-sibling",
        "self"};
    for (uint32_t i = 0; i < sizeof(names) / sizeof(names[0]); ++i) {
        if (xml_strcmp(name, to_xml(names[i])) == 0) {
            return i + 1;
        }
    }
    return XP_AX_NONE;
}

struct node_test_t {
    xmlns_id_t nsid;
    const xmlChar *name;  // NULL: any name
    boolean textmode;
};

// A warning of the schema walk: enabled ones only, as an error when elevated; never a status.
void issue_warning(xpath_pcb_t *pcb, status_t code, const char *fmt, ...) QMX_PRINTF(3, 4);
void issue_warning(xpath_pcb_t *pcb, status_t code, const char *fmt, ...) {
    if (!pcb->log_errors || !qmx_warning_enabled(code)) {
        return;
    }
    va_list args;
    va_start(args, fmt);
    char text[1024];
    std::vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    if (qmx_warning_elevated(code)) {
        log_error("\nError: %s", text);
    } else {
        log_warn("\nWarning: %s", text);
    }
    qmx_print_errormsg(pcb->tokens, pcb->context_mod ? pcb->context_mod : pcb->error_pos.mod, code);
}

struct walker_t {
    xpath_pcb_t *pcb;
    dlq_hdr_t *que;
    std::unordered_set<const void *> seen;
    status_t res;
    uint32_t axis;
    boolean dedupe;  // the walks can meet a node twice
};

// A header stands for all its instances; a solo child is a value node of its own.
boolean add_value_node(val_child_hdr_t *hdr, val_value_t *val, void *cookie1, void * /*cookie2*/) {
    auto *w = static_cast<walker_t *>(cookie1);
    const void *key = hdr ? static_cast<const void *>(hdr) : val;
    if (w->dedupe && !w->seen.insert(key).second) {
        return true;
    }
    xpath_resnode_t *node =
        hdr ? xpath1_alloc_hdr_resnode(w->pcb, false, hdr) : xpath1_alloc_val_resnode(w->pcb, false, val);
    if (!node) {
        w->res = ERR_INT_MALLOC_FAILED;
        return false;
    }
    dlq_enque(&node->qhdr, w->que);
    return true;
}

status_t add_val(walker_t &w, val_value_t *val) {
    if (w.dedupe && !w.seen.insert(val).second) {
        return NO_ERR;
    }
    xpath_resnode_t *node = xpath1_alloc_val_resnode(w.pcb, false, val);
    if (!node) {
        return ERR_INT_MALLOC_FAILED;
    }
    dlq_enque(&node->qhdr, w.que);
    return NO_ERR;
}

boolean check_when_stmt_self(xpath_pcb_t *pcb, obj_template_t *cand, uint32_t axis);

boolean add_object_node(obj_template_t *obj, void *cookie1, void * /*cookie2*/, boolean child) {
    auto *w = static_cast<walker_t *>(cookie1);
    log_debug3("\nxpath1: enter object walker for %s:%s (%d)", to_char(obj_get_mod_name(obj)),
               to_char(obj_get_name(obj)), static_cast<int>(w->res));
    if (child && !w->pcb->first_ref_obj) {
        w->pcb->first_ref_obj = obj;
    }
    if (check_when_stmt_self(w->pcb, obj, w->axis) || !w->seen.insert(obj).second) {
        return true;
    }
    xpath_resnode_t *node = xpath1_alloc_obj_resnode(w->pcb, false, obj);
    if (!node) {
        w->res = ERR_INT_MALLOC_FAILED;
        return false;
    }
    dlq_enque(&node->qhdr, w->que);
    return true;
}

boolean obj_match_node_test(const obj_template_t *obj, boolean textmode, xmlns_id_t nsid,
                            const xmlChar *name) {
    if (textmode) {
        return obj_has_text_content(obj);
    }
    if (nsid && obj_get_nsid(obj) != nsid) {
        return false;
    }
    return !name || xml_strcmp(obj_get_name(obj), name) == 0;
}

boolean val_match_node_test(const val_value_t *val, const node_test_t &t) {
    if (t.textmode) {
        return !val_btype_is_complex(val->btyp);
    }
    if (t.nsid && val_get_nsid(val) != t.nsid) {
        return false;
    }
    return !t.name || xml_strcmp(val->name, t.name) == 0;
}

boolean check_when_stmt_self(xpath_pcb_t *pcb, obj_template_t *cand, uint32_t axis) {
    obj_template_t *owner = pcb->when_owner;
    if (!owner || axis < XP_AX_CHILD || axis > XP_AX_DESCENDANT_OR_SELF) {
        return false;
    }
    obj_template_t *origobj = xpath_get_resnode_obj(&xpath_eval_of(pcb)->orig_context);
    if (origobj && !obj_is_root(origobj) && !obj_is_ancestor(origobj, cand)) {
        return false;
    }
    boolean self = false;
    if (owner->kind == OBJ_KIND_USES) {
        self = obj_get_usesobj(cand) == owner;
    } else if (owner->kind == OBJ_KIND_AUGMENT) {
        self = obj_get_augobj(cand) == owner;
    } else {
        self = cand == owner || obj_is_ancestor(owner, cand);
    }
    if (self) {
        log_debug2("\nxpath1: skipping child '%s' not in context for when-stmt", to_char(obj_get_name(cand)));
        issue_warning(pcb, WARN_REFERENCING_XPATH_NODE_REMOVED_FOR_WHEN_STMT,
                      "when-stmt object depends on itself in XPath expr '%s'", expr_text(pcb));
    }
    return self;
}

}  // namespace

boolean xpath1_skip_when_self(xpath_pcb_t *pcb, obj_template_t *obj) {
    QMX_RET_IF_MISSING(!pcb || !obj, false);
    return check_when_stmt_self(pcb, obj, XP_AX_CHILD);
}

namespace {

// ---- evaluation mode

boolean config_skip(const xpath_pcb_t *pcb, const val_value_t *val) {
    return (pcb->flags & XP_FL_CONFIG_ONLY) && !val_is_config_data(val);
}

// A node and, unless only siblings are asked for, all below it, in document order.
status_t add_subtree(walker_t &w, val_value_t *val, const node_test_t &t, boolean deep) {
    if (config_skip(w.pcb, val)) {
        return NO_ERR;
    }
    if (val_match_node_test(val, t)) {
        const status_t res = add_val(w, val);
        if (res != NO_ERR) {
            return res;
        }
    }
    if (!deep || !val_btype_is_complex(val->btyp)) {
        return NO_ERR;
    }
    for (val_value_t *child = val_child_first(val); child; child = val_child_next(child)) {
        const status_t res = add_subtree(w, child, t, true);
        if (res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

// The earlier siblings of cur with their subtrees, in document order; for preceding, those of
// cur's ancestors first, as they come earlier in the document.
status_t val_preceding(walker_t &w, val_value_t *cur, const node_test_t &t, boolean sibling) {
    if (!cur || cur == xpath_eval_of(w.pcb)->doc_root_val || !cur->parent) {
        return NO_ERR;
    }
    if (!sibling) {
        const status_t res = val_preceding(w, cur->parent, t, false);
        if (res != NO_ERR) {
            return res;
        }
    }
    for (val_value_t *sib = val_child_first(cur->parent); sib && sib != cur; sib = val_child_next(sib)) {
        const status_t res = add_subtree(w, sib, t, !sibling);
        if (res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

// following and preceding take the later (earlier) siblings of the node and of each of its
// ancestors with their subtrees; the sibling axes the node's own siblings alone. Each
// instance of a list is a sibling of its own.
status_t val_pf_axis(walker_t &w, val_value_t *val, const node_test_t &t) {
    const boolean sibling = w.axis == XP_AX_FOLLOWING_SIBLING || w.axis == XP_AX_PRECEDING_SIBLING;
    if (w.axis == XP_AX_PRECEDING || w.axis == XP_AX_PRECEDING_SIBLING) {
        return val_preceding(w, val, t, sibling);
    }
    for (val_value_t *cur = val; cur && cur != xpath_eval_of(w.pcb)->doc_root_val && cur->parent;
         cur = cur->parent) {
        for (val_value_t *sib = val_child_next(cur); sib; sib = val_child_next(sib)) {
            const status_t res = add_subtree(w, sib, t, !sibling);
            if (res != NO_ERR) {
                return res;
            }
        }
        if (sibling) {
            break;
        }
    }
    return NO_ERR;
}

status_t val_axis_one(walker_t &w, val_value_t *val, boolean dblslash, const node_test_t &t) {
    xpath_pcb_t *pcb = w.pcb;
    const boolean configonly = (pcb->flags & XP_FL_CONFIG_ONLY) != 0;
    switch (w.axis) {
        case XP_AX_CHILD:
        case XP_AX_DESCENDANT:
        case XP_AX_DESCENDANT_OR_SELF:
            if (w.axis == XP_AX_CHILD && !dblslash) {
                val_child_find_all_children(add_value_node, &w, pcb, val, t.nsid, t.name, configonly,
                                            t.textmode);
            } else {
                val_child_find_all_descendants(add_value_node, &w, pcb, val, t.nsid, t.name, configonly,
                                               t.textmode, w.axis == XP_AX_DESCENDANT_OR_SELF);
            }
            return w.res;
        case XP_AX_PARENT:
            if (val != xpath_eval_of(pcb)->doc_root_val && val->parent &&
                val_match_node_test(val->parent, t)) {
                return add_val(w, val->parent);
            }
            return NO_ERR;
        case XP_AX_SELF:
            return val_match_node_test(val, t) ? add_val(w, val) : NO_ERR;
        case XP_AX_ANCESTOR:
        case XP_AX_ANCESTOR_OR_SELF:
            for (val_value_t *anc = w.axis == XP_AX_ANCESTOR ? val->parent : val;
                 anc && anc != xpath_eval_of(pcb)->doc_root_val; anc = anc->parent) {
                if (val_match_node_test(anc, t) && add_val(w, anc) != NO_ERR) {
                    return ERR_INT_MALLOC_FAILED;
                }
            }
            return NO_ERR;
        case XP_AX_FOLLOWING:
        case XP_AX_PRECEDING:
        case XP_AX_FOLLOWING_SIBLING:
        case XP_AX_PRECEDING_SIBLING:
            return val_pf_axis(w, val, t);
        default:
            return NO_ERR;
    }
}

// A GET2 node (or what it turns into) joins the step's set once.
status_t add_get2_copy(walker_t &w, const xpath_resnode_t &copy, const node_test_t &t) {
    if (copy.kind == XP_RN_VAL) {
        auto *val = static_cast<val_value_t *>(copy.node);
        return val_match_node_test(val, t) ? add_val(w, val) : NO_ERR;
    }
    obj_template_t *obj = xpath_get_resnode_obj(&copy);
    if (!obj || !obj_match_node_test(obj, t.textmode, t.nsid, t.name)) {
        return NO_ERR;
    }
    // Within one step a record, or a value it returned, comes back only as the same pointer.
    if (!w.seen.insert(copy.value ? static_cast<const void *>(copy.value) : copy.node).second) {
        return NO_ERR;
    }
    xpath_resnode_t *node = xpath1_alloc_get2_resnode(w.pcb, false, copy.value, copy.node, copy.form);
    if (!node) {
        return ERR_INT_MALLOC_FAILED;
    }
    dlq_enque(&node->qhdr, w.que);
    return NO_ERR;
}

// Over data fetched on demand the parent and self axes climb or keep the records; the child
// step is the GET2 retrieval's (handed over for the whole step); the other axes would have to
// fetch whole subtrees and are not offered.
status_t get2_axis_node(walker_t &w, const xpath_resnode_t *node, const node_test_t &t) {
    xpath_resnode_t copy{};
    xpath1_res_copy_resnode(node, &copy);
    switch (w.axis) {
        case XP_AX_PARENT: {
            const status_t res = xpath1_get2_set_resnode_parent(&copy);
            return res == NO_ERR ? add_get2_copy(w, copy, t) : res;
        }
        case XP_AX_SELF:
            return add_get2_copy(w, copy, t);
        default:
            return ERR_OPERATION_NOT_SUPPORTED;
    }
}

status_t val_axis_node(walker_t &w, xpath_resnode_t *node, const node_test_t &t) {
    if (node->kind == XP_RN_GET2) {
        return get2_axis_node(w, node, t);
    }
    if (node->kind != XP_RN_VAL && node->kind != XP_RN_HDR) {
        QMX_INTERNAL_ERROR();
        return ERR_INT_INVALID_VALUE;
    }
    for (val_value_t *val = xpath_first_resnode_valptr(node); val;
         val = xpath_next_resnode_valptr(node, val)) {
        const status_t res = val_axis_one(w, val, node->dblslash, t);
        if (res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

// ---- schema mode

obj_template_t *schema_parent(xpath_pcb_t *pcb, obj_template_t *obj) {
    if (obj == pcb->doc_root_obj) {
        return obj_is_root(obj) ? nullptr : obj;
    }
    obj_template_t *parent = obj_get_parent(obj);
    while (parent && (parent->kind == OBJ_KIND_CHOICE || parent->kind == OBJ_KIND_CASE ||
                      (parent->kind == OBJ_KIND_RPCIO && obj_get_parent(parent) &&
                       obj_is_action(obj_get_parent(parent))))) {
        parent = obj_get_parent(parent);
    }
    return parent ? parent : pcb->doc_root_obj;
}

// A step from an rpc or action goes to its input in an input document, else to its output.
obj_template_t *schema_step_start(xpath_pcb_t *pcb, obj_template_t *obj) {
    // A YANG 1.0 rpc as the document root holds its input under the rpc's own name.
    if ((!obj_is_rpc(obj) && !obj_is_action(obj)) || obj == pcb->doc_root_obj) {
        return obj;
    }
    const uint32_t flag = obj_is_rpc(obj) ? XP_FL_RPC_INPUT : XP_FL_ACTION_INPUT;
    const boolean input = (pcb->flags & flag) || xpath_eval_of(pcb)->doc_kind == XP_DOC_RPC;
    return obj_find_child(obj, nullptr, to_xml(input ? "input" : "output"));
}

status_t obj_axis_one(walker_t &w, obj_template_t *obj, boolean dblslash, const node_test_t &t) {
    xpath_pcb_t *pcb = w.pcb;
    const boolean configonly = (pcb->flags & XP_FL_CONFIG_ONLY) != 0;
    const boolean useroot = (pcb->flags & XP_FL_USE_VALUES) && !pcb->backptr_on;
    const xmlChar *modname = t.nsid ? xmlns_get_module(t.nsid) : nullptr;
    boolean called = false;
    switch (w.axis) {
        case XP_AX_CHILD:
        case XP_AX_DESCENDANT:
        case XP_AX_DESCENDANT_OR_SELF:
            obj = schema_step_start(pcb, obj);
            if (!obj) {
                return NO_ERR;
            }
            if (w.axis == XP_AX_CHILD && !dblslash) {
                obj_find_all_children(pcb->prefix_mod, add_object_node, &w, pcb, obj, modname, t.name,
                                      configonly, t.textmode, useroot);
            } else {
                obj_find_all_descendants(pcb->prefix_mod, add_object_node, &w, pcb, obj, modname, t.name,
                                         configonly, t.textmode, useroot, w.axis == XP_AX_DESCENDANT_OR_SELF,
                                         &called);
            }
            return w.res;
        case XP_AX_PARENT: {
            obj_template_t *parent = schema_parent(pcb, obj);
            if (parent && obj_match_node_test(parent, t.textmode, t.nsid, t.name)) {
                add_object_node(parent, &w, pcb, false);
            }
            return w.res;
        }
        case XP_AX_SELF:
            if (obj_match_node_test(obj, t.textmode, t.nsid, t.name)) {
                add_object_node(obj, &w, pcb, false);
            }
            return w.res;
        case XP_AX_ANCESTOR:
        case XP_AX_ANCESTOR_OR_SELF:
            obj_find_all_ancestors(pcb->prefix_mod, add_object_node, &w, pcb, obj, modname, t.name,
                                   configonly, t.textmode, useroot, w.axis == XP_AX_ANCESTOR_OR_SELF,
                                   &called);
            return w.res;
        case XP_AX_FOLLOWING:
        case XP_AX_PRECEDING:
        case XP_AX_FOLLOWING_SIBLING:
        case XP_AX_PRECEDING_SIBLING:
            obj_find_all_pfaxis(pcb->prefix_mod, add_object_node, &w, pcb, obj, modname, t.name, configonly,
                                dblslash, t.textmode, useroot, w.axis, &called);
            return w.res;
        default:
            return NO_ERR;
    }
}

void warn_no_schema_match(xpath_pcb_t *pcb, uint32_t axis, const node_test_t &t, obj_template_t *last) {
    if (!pcb->log_errors) {
        return;
    }
    const char *what = expr_text(pcb);
    switch (axis) {
        case XP_AX_CHILD:
        case XP_AX_DESCENDANT:
        case XP_AX_DESCENDANT_OR_SELF: {
            if (!t.name || !last || obj_is_root(last) || xml_strcmp(t.name, to_xml("rpc")) == 0 ||
                qmx_skip_child_node_warn(obj_get_mod_name(last))) {
                return;
            }
            const char *modname = t.nsid ? to_char(xmlns_get_module(t.nsid)) : "*";
            const boolean child = axis == XP_AX_CHILD;
            issue_warning(pcb, child ? WARN_NO_CHILD_NODE_AVAILABLE : WARN_NO_DESCENDANT_NODE_AVAILABLE,
                          "no %s node '%s:%s' found for parent '%s:%s'\nXPath: %s",
                          child ? "child" : "descendant", modname, to_char(t.name),
                          to_char(obj_get_mod_name(last)), to_char(obj_get_name(last)), what);
            return;
        }
        case XP_AX_PARENT:
            issue_warning(pcb, WARN_NO_PARENT_NODE_AVAILABLE, "no parent found in XPath expr '%s'", what);
            return;
        case XP_AX_SELF:
            issue_warning(pcb, WARN_NO_NODES_AVAILABLE, "no self node found in XPath expr '%s'", what);
            return;
        case XP_AX_ANCESTOR:
        case XP_AX_ANCESTOR_OR_SELF:
            issue_warning(pcb, WARN_NO_ANCESTOR_NODE_AVAILABLE, "no %s nodes found in XPath expr '%s'",
                          axis == XP_AX_ANCESTOR ? "ancestor" : "ancestor-or-self", what);
            return;
        default:
            issue_warning(pcb, WARN_NO_NODES_AVAILABLE, "no axis nodes found in XPath expr '%s'", what);
            return;
    }
}

// Applies one axis and node test to every node of the set; processed context nodes go back
// to the pool.
status_t apply_axis(xpath_pcb_t *pcb, xpath_result_t *result, uint32_t axis, const node_test_t &t) {
    dlq_hdr_t newQ;
    dlq_createSQue(&newQ);
    // Distinct context nodes have distinct children: only the other axes (and child steps
    // that search below a `//`) can meet a node twice.
    boolean dedupe = axis != XP_AX_CHILD;
    for (auto *rn = dlq_firstRec<xpath_resnode_t>(&result->r.nodeQ); rn && !dedupe; rn = dlq_nextRec(rn)) {
        dedupe = rn->dblslash != 0;
    }
    walker_t w{pcb, &newQ, {}, NO_ERR, axis, dedupe};
    const boolean schema = !xpath1_eval_mode(pcb);
    obj_template_t *last = nullptr;
    status_t res = NO_ERR;
    if (schema) {
        obj_set_force_enabled();
    }
    while (auto *node = dlq_dequeRec<xpath_resnode_t>(&result->r.nodeQ)) {
        if (res == NO_ERR && axis != XP_AX_ATTRIBUTE && axis != XP_AX_NAMESPACE) {
            if (schema) {
                last = static_cast<obj_template_t *>(node->node);
                res = node->kind == XP_RN_OBJ ? obj_axis_one(w, last, node->dblslash, t)
                                              : ERR_INT_INVALID_VALUE;
            } else {
                res = val_axis_node(w, node, t);
            }
        }
        xpath1_release_resnode(pcb, node);
    }
    if (schema) {
        obj_clear_force_enabled();
        if (res == NO_ERR && dlq_isEmpty(&newQ) && axis != XP_AX_ATTRIBUTE && axis != XP_AX_NAMESPACE) {
            warn_no_schema_match(pcb, axis, t, last);
        }
    }
    dlq_block_enque(&newQ, &result->r.nodeQ);
    return res;
}

// ---- the step's syntax

status_t get_prefix_nsid(xpath_pcb_t *pcb, tk_token_t *tk, xmlns_id_t *nsid) {
    if (tk->nsid) {
        *nsid = tk->nsid;
        return NO_ERR;
    }
    qmx_module_t *mod = nullptr;
    status_t res = xpath_get_curmod_from_prefix_str(
        pcb, tk->prefix, tk_prefixlen(tk), pcb->prefix_mod ? pcb->prefix_mod : pcb->error_pos.mod, &mod);
    if (res == INFO_OPERATION_SKIPPED) {
        *nsid = 0;
        return NO_ERR;
    }
    if (res != NO_ERR || !mod) {
        res = res != NO_ERR ? res : ERR_MODULE_NOT_FOUND;
        std::string prefix(to_char(tk->prefix), tk_prefixlen(tk));
        return xpath1_error(pcb, res, "\nError: Module for prefix '%s' not found", prefix.c_str());
    }
    tk->nsid = qmx_get_mod_nsid(mod);
    *nsid = tk->nsid;
    return NO_ERR;
}

// A namespace registered only because input used it: no module declares its nodes.
boolean temporary_namespace(xmlns_id_t nsid) {
    const xmlChar *name = nsid ? xmlns_get_ns_name(nsid) : nullptr;
    const xmlns_t *ns = name ? def_reg_find_ns(name) : nullptr;
    return ns && ns->ns_temp;
}

// An access-control rule path must name nodes some module declares, or the rule would guard
// nothing while looking as if it did.
status_t prefixed_name_nsid(xpath_pcb_t *pcb, tk_token_t *tk, xmlns_id_t *nsid) {
    const status_t res = get_prefix_nsid(pcb, tk, nsid);
    if (res == NO_ERR && pcb->backptr_kind == 3 && temporary_namespace(*nsid)) {
        return ERR_DEFINITION_NOT_FOUND;
    }
    return res;
}

// node-type tests: comment() and processing-instruction() select nothing in YANG data.
status_t parse_nodetype_test(xpath_pcb_t *pcb, node_test_t *t, boolean *empty) {
    tk_advance(pcb->tokens);
    const xmlChar *type = TK_CUR_VAL(pcb->tokens);
    status_t res = xpath_expect_token(pcb, TK_TT_LPAREN);
    const boolean pi = xml_strcmp(type, to_xml("processing-instruction")) == 0;
    if (res == NO_ERR && pi && tk_type_is_qstring(next_typ(pcb))) {
        tk_advance(pcb->tokens);
    }
    if (res == NO_ERR) {
        res = xpath_expect_token(pcb, TK_TT_RPAREN);
    }
    if (xml_strcmp(type, to_xml("text")) == 0) {
        t->textmode = true;
    } else if (pi || xml_strcmp(type, to_xml("comment")) == 0) {
        *empty = true;
        if (pcb->context_obj && !xpath1_eval_mode(pcb)) {
            issue_warning(pcb, WARN_EMPTY_XPATH_RESULT_IN_MUST_OR_WHEN_EXPR,
                          "no %s nodes available in XPath expr '%s'",
                          pi ? "processing instruction" : "comment", expr_text(pcb));
        }
    }
    return res;
}

// With relaxed namespaces a plain name in a must or when names a node of the module of the
// expression's own object; otherwise it matches any module.
xmlns_id_t relaxed_nsid(const xpath_pcb_t *pcb) {
    if (pcb->source != XP_SRC_YANG || !qmx_get_ns_relaxed()) {
        return 0;
    }
    obj_template_t *obj = xpath_get_resnode_obj(&xpath_eval_of(pcb)->orig_context);
    return (obj && !obj_is_root(obj)) ? obj_get_nsid(obj) : 0;
}

status_t parse_node_test(xpath_pcb_t *pcb, node_test_t *t, boolean *empty) {
    const tk_type_t typ = next_typ(pcb);
    switch (typ) {
        case TK_TT_NONE:
            return xpath1_error(pcb, ERR_INVALID_XPATH_EXPRESSION_SYNTAX,
                                "\nError: token expected in XPath expression '%s'", expr_text(pcb));
        case TK_TT_STAR:
            if (instanceid(pcb)) {
                return iid_error(pcb);
            }
            tk_advance(pcb->tokens);
            return NO_ERR;
        case TK_TT_TSTRING:
            if (tk_next_typ2(pcb->tokens) == TK_TT_LPAREN && is_nodetype_name(tk_next_val(pcb->tokens))) {
                return instanceid(pcb) ? iid_error(pcb) : parse_nodetype_test(pcb, t, empty);
            }
            tk_advance(pcb->tokens);
            t->name = TK_CUR_VAL(pcb->tokens);
            t->nsid = relaxed_nsid(pcb);
            return NO_ERR;
        case TK_TT_MSTRING:
        case TK_TT_NCNAME_STAR:
            if (typ == TK_TT_NCNAME_STAR && instanceid(pcb)) {
                return iid_error(pcb);
            }
            tk_advance(pcb->tokens);
            t->name = typ == TK_TT_MSTRING ? TK_CUR_VAL(pcb->tokens) : nullptr;
            return prefixed_name_nsid(pcb, TK_CUR(pcb->tokens), &t->nsid);
        default:
            return xpath1_error(pcb, ERR_WRONG_TOKEN_TYPE,
                                "\nError: Unexpected token '%s' in XPath expression '%s'",
                                tk_get_token_name(typ), expr_text(pcb));
    }
}

// The axis of the step (advancing past an axis name and its "::"); XP_AX_NONE with *res set
// when the step does not start right.
uint32_t parse_axis(xpath_pcb_t *pcb, status_t *res) {
    const tk_type_t typ = next_typ(pcb);
    if (typ == TK_TT_ATSIGN) {
        if (instanceid(pcb)) {
            *res = iid_error(pcb);
            return XP_AX_NONE;
        }
        tk_advance(pcb->tokens);
        return XP_AX_ATTRIBUTE;
    }
    if (typ == TK_TT_TSTRING && tk_next_typ2(pcb->tokens) == TK_TT_DBLCOLON) {
        tk_advance(pcb->tokens);
        const uint32_t axis = get_axis_id(TK_CUR_VAL(pcb->tokens));
        if (axis == XP_AX_NONE) {
            *res = xpath1_error(pcb, ERR_INVALID_XPATH_EXPRESSION_SYNTAX,
                                "\nError: invalid axis name '%s' in XPath expression '%s'",
                                to_char(TK_CUR_VAL(pcb->tokens)), expr_text(pcb));
            return XP_AX_NONE;
        }
        if (instanceid(pcb)) {
            *res = iid_error(pcb);
            return XP_AX_NONE;
        }
        tk_advance(pcb->tokens);
        return axis;
    }
    if (typ == TK_TT_STAR || typ == TK_TT_TSTRING || typ == TK_TT_MSTRING || typ == TK_TT_NCNAME_STAR) {
        return XP_AX_CHILD;
    }
    *res = typ == TK_TT_NONE ? xpath1_error(pcb, ERR_WRONG_TOKEN_TYPE,
                                            "\nError: End reached in XPath expression '%s'", expr_text(pcb))
                             : xpath1_error(pcb, ERR_WRONG_TOKEN_TYPE,
                                            "\nError: Unexpected token '%s' in XPath expression '%s'",
                                            tk_get_token_name(typ), expr_text(pcb));
    return XP_AX_NONE;
}

// `.` and `..`: the context itself or its parent; no predicates follow.
xpath_result_t *abbreviated_step(xpath_pcb_t *pcb, xpath_result_t *result, status_t *res) {
    const boolean parent = next_typ(pcb) == TK_TT_RANGESEP;
    if (parent && instanceid(pcb)) {
        *res = iid_error(pcb);
        return result;
    }
    tk_advance(pcb->tokens);
    if (xpath1_skipping(pcb)) {
        return result;
    }
    if (!result) {
        result = xpath1_res_new_cxt_nodeset(pcb, false);
        if (!result) {
            *res = ERR_INT_MALLOC_FAILED;
            return nullptr;
        }
    }
    if (parent) {
        *res = apply_axis(pcb, result, XP_AX_PARENT, node_test_t{0, nullptr, false});
    }
    return result;
}

// ---- predicates of a step

// Predicates count proximity positions outwards from the context node. The preceding walks
// give document order, so their predicates see the nodes reversed; ancestor walks already
// start at the nearest node.
boolean walk_in_reverse(uint32_t axis) {
    return axis == XP_AX_PRECEDING || axis == XP_AX_PRECEDING_SIBLING;
}

status_t run_predicates(xpath_pcb_t *pcb, xpath_result_t *result, uint32_t axis) {
    const boolean flip = xpath1_eval_mode(pcb) && !xpath1_skipping(pcb) && result &&
                         result->restype == XP_RT_NODESET && walk_in_reverse(axis);
    if (flip) {
        dlq_reverse(&result->r.nodeQ);
    }
    xpath_result_t *cur = result;
    status_t res = NO_ERR;
    while (res == NO_ERR && next_typ(pcb) == TK_TT_LBRACK) {
        res = parse_predicate(pcb, &cur);
    }
    if (flip) {
        dlq_reverse(&result->r.nodeQ);
    }
    return res;
}

// A `//` before these steps stands for every node below its context node.
boolean axis_descends(uint32_t axis) {
    return axis == XP_AX_CHILD || axis == XP_AX_DESCENDANT || axis == XP_AX_DESCENDANT_OR_SELF;
}

// A step's predicates filter what each context node yields on its own; one context node is
// the common case and keeps the positional and key lookups on the whole step result.
boolean per_context_step(xpath_pcb_t *pcb, const xpath_result_t *result, uint32_t axis) {
    if (!xpath1_eval_mode(pcb) || xpath1_skipping(pcb) || !result || result->restype != XP_RT_NODESET ||
        next_typ(pcb) != TK_TT_LBRACK) {
        return false;
    }
    boolean dblslash = false;
    for (auto *rn = dlq_firstRec<xpath_resnode_t>(&result->r.nodeQ); rn; rn = dlq_nextRec(rn)) {
        if ((rn->kind != XP_RN_VAL && rn->kind != XP_RN_HDR) || rn->in_aio) {
            return false;
        }
        dblslash = dblslash || rn->dblslash;
    }
    return (dblslash && axis_descends(axis)) || xpath1_res_get_instance_count(result) > 1;
}

boolean any_dblslash(xpath_result_t *result);

// In multi-thread mode a child step of an evaluation for a message (or for access-control
// rule setup) may reach data that GET2 callbacks produce: the retrieval takes it over.
boolean get2_child_step(xpath_pcb_t *pcb, xpath_result_t *result, uint32_t axis) {
    if (axis != XP_AX_CHILD || !xpath1_eval_mode(pcb) || !qmx_get_threaded() ||
        (!xpath_ext_of(pcb)->msg && pcb->backptr_kind != 3)) {
        return false;
    }
    const xmlChar *expr = pcb->expr;
    return !(expr && expr[0] == '/' && expr[1] == '/') && !any_dblslash(result);
}

struct step_eval_t {
    xpath_pcb_t *pcb;
    uint32_t axis;
    const node_test_t &t;
    tk_token_t *start;    // the token before the step's first `[`
    tk_token_t *end;      // the token after its last `]`, once evaluated
    xpath_result_t *one;  // the node-set of one context node, reused
    // Child steps from distinct context nodes meet distinct nodes, in the order the whole step
    // has: what passes is queued as it comes. Other steps note what passed and filter the
    // whole step afterwards.
    dlq_hdr_t *passed;
    std::vector<const val_value_t *> kept;
};

status_t step_from(step_eval_t &s, val_value_t *cxt) {
    xpath1_release_nodes(s.pcb, s.one);
    xpath_resnode_t *node = xpath1_alloc_val_resnode(s.pcb, false, cxt);
    if (!node) {
        return ERR_INT_MALLOC_FAILED;
    }
    xpath1_res_add_resnode(node, s.one);
    s.pcb->tokens->cur = s.start;
    status_t res = apply_axis(s.pcb, s.one, s.axis, s.t);
    if (res == NO_ERR && s.end && dlq_isEmpty(&s.one->r.nodeQ)) {
        s.pcb->tokens->cur = s.end;  // nothing to filter: the predicates need no second parse
        return NO_ERR;
    }
    if (res == NO_ERR) {
        res = run_predicates(s.pcb, s.one, s.axis);
    }
    s.end = s.pcb->tokens->cur;
    if (res != NO_ERR || s.one->restype != XP_RT_NODESET) {
        return res;
    }
    if (s.passed) {
        dlq_block_enque(&s.one->r.nodeQ, s.passed);
        return NO_ERR;
    }
    for (auto *rn = xpath_get_first_resnode(s.one); rn; rn = xpath_get_next_resnode(rn)) {
        for (val_value_t *val = xpath_first_resnode_valptr(rn); val;
             val = xpath_next_resnode_valptr(rn, val)) {
            s.kept.push_back(val);
        }
    }
    return NO_ERR;
}

// The context node and every node below it; a leaf has no children to step to.
status_t step_below(step_eval_t &s, val_value_t *cxt) {
    if (config_skip(s.pcb, cxt)) {
        return NO_ERR;
    }
    const boolean complex = val_btype_is_complex(cxt->btyp);
    status_t res = complex || s.axis == XP_AX_DESCENDANT_OR_SELF ? step_from(s, cxt) : NO_ERR;
    for (val_value_t *child = complex ? val_child_first(cxt) : nullptr; child && res == NO_ERR;
         child = val_child_next(child)) {
        res = step_below(s, child);
    }
    return res;
}

// The whole step in the order it has without predicates, keeping the nodes that passed
// for some context node.
status_t keep_passed(xpath_pcb_t *pcb, xpath_result_t *result, std::vector<const val_value_t *> &kept) {
    std::sort(kept.begin(), kept.end());
    dlq_hdr_t keptQ;
    dlq_createSQue(&keptQ);
    status_t res = NO_ERR;
    while (auto *rn = dlq_dequeRec<xpath_resnode_t>(&result->r.nodeQ)) {
        for (val_value_t *val = xpath_first_resnode_valptr(rn); val && res == NO_ERR;
             val = xpath_next_resnode_valptr(rn, val)) {
            if (!std::binary_search(kept.begin(), kept.end(), val)) {
                continue;
            }
            xpath_resnode_t *node = xpath1_alloc_val_resnode(pcb, false, val);
            if (!node) {
                res = ERR_INT_MALLOC_FAILED;
            } else {
                dlq_enque(&node->qhdr, &keptQ);
            }
        }
        xpath1_release_resnode(pcb, rn);
    }
    dlq_block_enque(&keptQ, &result->r.nodeQ);
    return res;
}

boolean any_dblslash(xpath_result_t *result) {
    for (auto *rn = xpath_get_first_resnode(result); rn; rn = xpath_get_next_resnode(rn)) {
        if (rn->dblslash) {
            return true;
        }
    }
    return false;
}

// Evaluates the step and its predicates once per context node and unions what passed.
status_t step_per_context(xpath_pcb_t *pcb, xpath_result_t *result, uint32_t axis, const node_test_t &t) {
    dlq_hdr_t passedQ;
    dlq_createSQue(&passedQ);
    const boolean direct = axis == XP_AX_CHILD && !any_dblslash(result);
    step_eval_t s{pcb,
                  axis,
                  t,
                  pcb->tokens->cur,
                  nullptr,
                  xpath1_alloc_result(pcb, XP_RT_NODESET),
                  direct ? &passedQ : nullptr,
                  {}};
    if (!s.one) {
        return ERR_INT_MALLOC_FAILED;
    }
    const boolean below = axis_descends(axis);
    status_t res = NO_ERR;
    for (auto *rn = xpath_get_first_resnode(result); rn && res == NO_ERR; rn = xpath_get_next_resnode(rn)) {
        for (val_value_t *val = xpath_first_resnode_valptr(rn); val && res == NO_ERR;
             val = xpath_next_resnode_valptr(rn, val)) {
            res = rn->dblslash && below ? step_below(s, val) : step_from(s, val);
        }
    }
    xpath1_release_result(pcb, s.one);
    if (res == NO_ERR && !s.end) {
        // every context node was left out: the predicates are only parsed
        xpath1_release_nodes(pcb, result);
        return run_predicates(pcb, result, axis);
    }
    if (res == NO_ERR) {
        pcb->tokens->cur = s.end;
    }
    if (res != NO_ERR || direct) {
        xpath1_release_nodes(pcb, result);
        dlq_block_enque(&passedQ, &result->r.nodeQ);
        return res;
    }
    res = apply_axis(pcb, result, axis, t);
    return res == NO_ERR ? keep_passed(pcb, result, s.kept) : res;
}

// The reverse axes give their nodes nearest first or, from several context nodes, in no
// single order; once their predicates have counted, the step's set goes to document order.
status_t reverse_step_in_order(xpath_pcb_t *pcb, xpath_result_t *result, uint32_t axis) {
    const boolean reverse = walk_in_reverse(axis) || axis == XP_AX_ANCESTOR || axis == XP_AX_ANCESTOR_OR_SELF;
    return reverse && result ? xpath1_sort_nodeset(pcb, result) : NO_ERR;
}

xpath_result_t *one_step(xpath_pcb_t *pcb, xpath_result_t *result, status_t *res) {
    const tk_type_t typ = next_typ(pcb);
    if (typ == TK_TT_PERIOD || typ == TK_TT_RANGESEP) {
        return abbreviated_step(pcb, result, res);
    }
    const uint32_t axis = parse_axis(pcb, res);
    node_test_t t{0, nullptr, false};
    boolean empty = axis == XP_AX_ATTRIBUTE || axis == XP_AX_NAMESPACE;
    if (*res == NO_ERR) {
        *res = parse_node_test(pcb, &t, &empty);
    }
    if (*res != NO_ERR) {
        return result;
    }
    if (empty && pcb->context_obj && !xpath1_eval_mode(pcb) && axis != XP_AX_CHILD) {
        issue_warning(pcb, WARN_EMPTY_XPATH_RESULT_IN_MUST_OR_WHEN_EXPR,
                      "%s axis is empty in XPath expr '%s'",
                      axis == XP_AX_ATTRIBUTE ? "attribute" : "namespace", expr_text(pcb));
    }
    if (!xpath1_skipping(pcb)) {
        if (!result) {
            result = xpath1_res_new_cxt_nodeset(pcb, false);
        }
        if (!result) {
            *res = ERR_INT_MALLOC_FAILED;
            return nullptr;
        }
        if (empty) {
            xpath_clear_nodeset_result(result);
        } else if (get2_child_step(pcb, result, axis)) {
            *res = xpath1_get2_set_nodeset_child(pcb, result, t.nsid, t.name, t.textmode, axis);
        } else if (per_context_step(pcb, result, axis)) {
            *res = step_per_context(pcb, result, axis, t);
            if (*res == NO_ERR) {
                *res = reverse_step_in_order(pcb, result, axis);
            }
            return result;
        } else {
            *res = apply_axis(pcb, result, axis, t);
        }
    }
    if (*res == NO_ERR) {
        *res = run_predicates(pcb, result, axis);
    }
    // A list fetched on demand stays one node until its predicates have told the retrieval
    // which entries are wanted; after them the step stands for the entries.
    if (*res == NO_ERR && !xpath1_skipping(pcb) && xpath1_get2_in_play(pcb)) {
        *res = xpath1_get2_fetch_lists(pcb, result);
    }
    if (*res == NO_ERR) {
        *res = reverse_step_in_order(pcb, result, axis);
    }
    return result;
}

boolean ends_root_path(tk_type_t typ) {
    switch (typ) {
        case TK_TT_NONE:
        case TK_TT_EQUAL:
        case TK_TT_BAR:
        case TK_TT_PLUS:
        case TK_TT_MINUS:
        case TK_TT_LT:
        case TK_TT_GT:
        case TK_TT_NOTEQUAL:
        case TK_TT_LEQUAL:
        case TK_TT_GEQUAL:
        case TK_TT_RPAREN:
        case TK_TT_COMMA:
        case TK_TT_RBRACK:
            return true;
        default:
            return false;
    }
}

// The start of an absolute or relative path; *done when a lone `/` is the whole path.
xpath_result_t *path_start(xpath_pcb_t *pcb, status_t *res, boolean *done) {
    const tk_type_t typ = next_typ(pcb);
    if (typ == TK_TT_DBLFSLASH) {
        if (instanceid(pcb)) {
            *res = iid_error(pcb);
            return nullptr;
        }
        tk_advance(pcb->tokens);
        return xpath1_skipping(pcb) ? nullptr : xpath1_res_new_cxt_nodeset(pcb, true);
    }
    if (typ != TK_TT_FSLASH) {
        return nullptr;  // relative: the first step starts at the context node
    }
    tk_advance(pcb->tokens);
    xpath_result_t *result = nullptr;
    if (!xpath1_skipping(pcb)) {
        if (xpath1_eval_mode(pcb) && !xpath_eval_of(pcb)->doc_root_val) {
            *res = ERR_INT_MALLOC_FAILED;
            return nullptr;
        }
        result = xpath1_new_single_nodeset(pcb, pcb->doc_root_obj, xpath_eval_of(pcb)->doc_root_val, false);
        if (!result) {
            *res = ERR_INT_MALLOC_FAILED;
            return nullptr;
        }
    }
    *done = ends_root_path(next_typ(pcb));
    return result;
}

// Schema validation in back-pointer mode tells each object at the end of a path that this
// expression names it (access-control paths collect key predicates instead).
status_t record_backptrs(xpath_pcb_t *pcb, xpath_result_t *result) {
    if (!pcb->backptr_on || pcb->backptr_kind == 3 || !result || result->restype != XP_RT_NODESET) {
        return NO_ERR;
    }
    log_debug2("\nxpath_backptr: add while processing '%s'", expr_text(pcb));
    for (xpath_resnode_t *rn = xpath_get_first_resnode(result); rn; rn = xpath_get_next_resnode(rn)) {
        if (rn->kind != XP_RN_OBJ) {
            continue;
        }
        const status_t res = obj_add_xpath_backptr(static_cast<obj_template_t *>(rn->node), pcb);
        if (res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

}  // namespace

xpath_result_t *parse_step(xpath_pcb_t *pcb, xpath_result_t *input, status_t *res) {
    QMX_RET_IF_MISSING(!pcb || !res, nullptr);
    xpath_result_t *result = input;
    if (input && input->restype != XP_RT_NODESET && !(pcb->flags & XP_FL_SKIP_EVAL)) {
        *res = xpath1_error(pcb, ERR_INVALID_VALUE,
                            "\nError: invalid step not nodeset in XPath expression '%s'", expr_text(pcb));
        return result;
    }
    boolean need_step = !input;
    if (!input) {
        boolean done = false;
        result = path_start(pcb, res, &done);
        if (*res != NO_ERR || done) {
            return result;
        }
    }
    while (*res == NO_ERR) {
        if (!need_step) {
            const tk_type_t typ = next_typ(pcb);
            if (typ != TK_TT_FSLASH && typ != TK_TT_DBLFSLASH) {
                break;
            }
            tk_advance(pcb->tokens);
            if (typ == TK_TT_DBLFSLASH && result && result->restype == XP_RT_NODESET) {
                for (auto *rn = xpath_get_first_resnode(result); rn; rn = xpath_get_next_resnode(rn)) {
                    rn->dblslash = 1;
                }
            }
        }
        need_step = false;
        result = one_step(pcb, result, res);
    }
    if (*res == NO_ERR) {
        *res = record_backptrs(pcb, result);
    }
    return result;
}

// ---------------------------------------------------------------- entry points

namespace {

status_t tokenize(xpath_pcb_t *pcb, qmx_module_t *mod, uint32_t line, uint32_t col) {
    if (pcb->tokens) {
        return NO_ERR;
    }
    if (!pcb->expr) {
        return ERR_MISSING_PARAMETER;
    }
    status_t res = NO_ERR;
    pcb->tokens = tk_tokenize_xpath_string(mod, pcb->expr, line, col, &res);
    if (!pcb->tokens || res != NO_ERR) {
        tk_free_chain(pcb->tokens);
        pcb->tokens = nullptr;
        res = res != NO_ERR ? res : ERR_INT_MALLOC_FAILED;
        if (pcb->log_errors) {
            log_error("\nError: Invalid XPath string '%s'", expr_text(pcb));
        }
    }
    return res;
}

// One whole pass from the start of the chain: a location path for instance-identifiers,
// else an expression; a token left over is a syntax error.
xpath_result_t *run_pass(xpath_pcb_t *pcb, boolean path_only, status_t *res) {
    tk_reset_chain(pcb->tokens);
    pcb->eval->depth = 0;
    pcb->flags &= ~XP_FL_SKIP_EVAL;
    xpath_result_t *result = path_only ? parse_step(pcb, nullptr, res) : parse_or_expr(pcb, res);
    if (*res == NO_ERR && next_typ(pcb) != TK_TT_NONE) {
        *res = path_only ? xpath1_error(pcb, ERR_INVALID_INSTANCE_IDENTIFIER_SYNTAX,
                                        "\nError: extra tokens in instance-identifier '%s'", expr_text(pcb))
                         : xpath1_error(pcb, ERR_INVALID_XPATH_EXPRESSION_SYNTAX,
                                        "\nError: extra tokens in XPath expression '%s'", expr_text(pcb));
    }
    if (*res != NO_ERR) {
        xpath1_release_result(pcb, result);
        return nullptr;
    }
    return result;
}

// A block that keeps its result holds it in its record of rarely used members; when that
// record cannot be made the result goes and the pass fails.
status_t keep_or_release(xpath_pcb_t *pcb, xpath_result_t *result, status_t res) {
    xpath_ext_t *ext = (pcb->flags & XP_FL_KEEP_RESULT) ? xpath_make_ext(pcb) : nullptr;
    if (!ext) {
        xpath1_release_result(pcb, result);
        return (pcb->flags & XP_FL_KEEP_RESULT) && res == NO_ERR ? ERR_INT_MALLOC_FAILED : res;
    }
    xpath1_release_result(pcb, ext->result);
    ext->result = result;
    return res;
}

// A pass starts from an empty context in the block's evaluation record, made here; false
// when it cannot be made.
boolean clear_context(xpath_pcb_t *pcb) {
    pcb->context_obj = nullptr;
    pcb->doc_root_obj = nullptr;
    xpath_eval_t *ev = xpath_make_eval(pcb);
    if (!ev) {
        return false;
    }
    ev->context_val = nullptr;
    ev->doc_root_val = nullptr;
    ev->get2_context = nullptr;
    ev->doc_kind = XP_DOC_NONE;
    std::memset(&ev->context, 0, sizeof(xpath_resnode_t));
    std::memset(&ev->orig_context, 0, sizeof(xpath_resnode_t));
    return true;
}

void set_context_node(xpath_pcb_t *pcb, uint32_t kind, void *node) {
    std::memset(&pcb->eval->context, 0, sizeof(xpath_resnode_t));
    pcb->eval->context.kind = kind;
    pcb->eval->context.node = node;
    pcb->eval->orig_context = pcb->eval->context;
}

void set_value_context(xpath_pcb_t *pcb, val_value_t *val) {
    set_context_node(pcb, XP_RN_VAL, val);
}

}  // namespace

status_t parse_expr(tk_chain_t *tkc, qmx_module_t *mod, xpath_pcb_t *pcb, xpath_source_t source) {
    QMX_RET_IF_MISSING(!pcb, ERR_MISSING_PARAMETER);
    pcb->log_errors = true;
    pcb->cmp_warnings = true;
    tk_token_t *cur = tkc ? tk_cur_token(tkc) : nullptr;
    status_t res = tokenize(pcb, mod, cur ? cur->linenum : 1, cur ? cur->linepos : 1);
    if (res != NO_ERR) {
        qmx_print_errormsg(tkc, mod, res);
        pcb->parse_status = res;
        return res;
    }
    pcb->source = source;
    qmx_set_error(&pcb->error_pos, mod, cur ? cur->linenum : 1, cur ? cur->linepos : 1);
    pcb->prefix_mod = mod;
    if (!clear_context(pcb)) {
        return pcb->parse_status = ERR_INT_MALLOC_FAILED;
    }
    pcb->parse_status = NO_ERR;
    if (source == XP_SRC_INSTANCEID) {
        pcb->flags |= XP_FL_INSTANCEID;
    } else {
        pcb->flags &= ~XP_FL_INSTANCEID;
    }
    xpath_result_t *result = run_pass(pcb, source == XP_SRC_INSTANCEID, &res);
    res = keep_or_release(pcb, result, res);
    // Reading is done once; an evaluation makes its own record.
    xpath_free_eval(pcb);
    pcb->parse_status = res;
    return res;
}

namespace {

boolean yang10(const qmx_module_t *mod) {
    return mod && mod->langver == 1;
}

boolean uses_in_augment(obj_template_t *obj) {
    obj_template_t *parent = obj->kind == OBJ_KIND_USES ? obj_get_parent(obj) : nullptr;
    return parent && parent->kind == OBJ_KIND_AUGMENT;
}

// The data node a must or when applies to: choice, case and uses are no data nodes, and in
// YANG 1.1 neither are an rpc's input and output. A uses inside an augment puts its nodes
// into the augment's target.
obj_template_t *validation_context(xpath_pcb_t *pcb, obj_template_t *obj, boolean yang11) {
    while (obj) {
        if (uses_in_augment(obj)) {
            obj = obj_get_parent(obj)->def.augment->targobj;
        } else if (obj->kind == OBJ_KIND_CHOICE || obj->kind == OBJ_KIND_CASE || obj->kind == OBJ_KIND_USES) {
            obj = obj_get_parent(obj);
        } else if (yang11 && obj->kind == OBJ_KIND_RPCIO) {
            obj_template_t *owner = obj_get_parent(obj);
            if (owner && obj->def.rpcio->is_input) {
                pcb->flags |= obj_is_action(owner) ? XP_FL_ACTION_INPUT : XP_FL_RPC_INPUT;
            }
            pcb->eval->rpc_obj = owner;
            obj = owner;
        } else {
            break;
        }
    }
    return obj;
}

obj_template_t *rpcio_of(obj_template_t *obj) {
    while (obj && obj->kind != OBJ_KIND_RPCIO) {
        obj = obj_get_parent(obj);
    }
    return obj;
}

// Which document the expression's object lives in: data, an rpc or action input, an rpc
// output or a notification. In YANG 1.0 an rpc's input or output is its own document; an
// input is then named after its rpc for the validation, so that absolute paths beginning
// with the rpc's name resolve (the renamed node is returned for the caller to set back).
obj_template_t *set_document_kind(xpath_pcb_t *pcb, qmx_module_t *mod, obj_template_t *obj, status_t *res) {
    if (obj_is_root(obj) || !(obj_in_notif(obj) || obj_in_rpc(obj) || obj_in_rpc_reply(obj) ||
                              obj_in_action(obj) || obj_is_action(obj))) {
        pcb->eval->doc_kind = XP_DOC_DATABASE;
        return nullptr;
    }
    if (obj_in_notif(obj)) {
        pcb->eval->doc_kind = XP_DOC_NOTIFICATION;
        return nullptr;
    }
    if (!obj_in_rpc(obj) && !obj_in_rpc_reply(obj)) {
        pcb->eval->doc_kind = XP_DOC_RPC;  // an action or its input
        pcb->flags |= XP_FL_ACTION_INPUT;
        return nullptr;
    }
    const boolean input = obj_in_rpc(obj);
    pcb->eval->doc_kind = input ? XP_DOC_RPC : XP_DOC_RPC_REPLY;
    if (input) {
        pcb->flags |= XP_FL_RPC_INPUT;
    }
    obj_template_t *io = rpcio_of(obj);
    if (!yang10(mod) || !io) {
        return nullptr;
    }
    pcb->doc_root_obj = io;
    obj_template_t *rpc = obj_get_parent(io);
    if (!input || !rpc) {
        return nullptr;
    }
    *res = obj_set_name(io, obj_get_name(rpc));
    if (*res != NO_ERR) {
        return nullptr;
    }
    pcb->doc_root_obj = rpc;
    return io;
}

}  // namespace

namespace {

// The validation pass itself, in the evaluation record clear_context made.
status_t validate_pass(qmx_module_t *mod, obj_template_t *obj, xpath_pcb_t *pcb, boolean backptr_on,
                       uint32_t backptr_kind) {
    pcb->context_mod = mod;
    pcb->backptr_on = backptr_on;
    pcb->backptr_kind = backptr_kind;
    if ((pcb->source == XP_SRC_YANG) && obj_get_config_flag_deep(obj) &&
        (yang10(mod) || obj->kind != OBJ_KIND_RPCIO)) {
        pcb->flags |= XP_FL_CONFIG_ONLY;
    }
    obj_template_t *root = qmx_get_gen_root();
    if (!root) {
        QMX_INTERNAL_ERROR();
        return ERR_INT_INVALID_VALUE;
    }
    pcb->flags &= ~(XP_FL_RPC_INPUT | XP_FL_ACTION_INPUT);
    pcb->eval->rpc_obj = nullptr;
    obj_template_t *cxt = validation_context(pcb, obj, !yang10(mod));
    pcb->context_obj = cxt ? cxt : root;
    pcb->doc_root_obj = root;
    status_t res = NO_ERR;
    obj_template_t *renamed = set_document_kind(pcb, mod, obj, &res);
    if (res != NO_ERR) {
        return res;
    }
    set_context_node(pcb, XP_RN_OBJ, pcb->context_obj);
    tk_reset_chain(pcb->tokens);
    if (tk_next_typ(pcb->tokens) == TK_TT_DBLFSLASH) {
        pcb->cmp_warnings = false;
    }
    xpath_result_t *result = run_pass(pcb, pcb->source == XP_SRC_INSTANCEID, &res);
    res = keep_or_release(pcb, result, res);
    if (renamed) {
        const status_t named = obj_set_name(renamed, to_xml("input"));
        res = res != NO_ERR ? res : named;
    }
    pcb->backptr_on = false;
    pcb->context_obj = nullptr;
    return res;
}

}  // namespace

status_t xpath1_validate_expr_ex(qmx_module_t *mod, obj_template_t *obj, xpath_pcb_t *pcb,
                                 boolean /*missing_is_error*/, boolean backptr_on, uint32_t backptr_kind) {
    if (!mod || !obj || !pcb || !pcb->tokens) {
        return ERR_MISSING_PARAMETER;
    }
    if (pcb->parse_status != NO_ERR) {
        return NO_ERR;
    }
    pcb->prefix_mod = pcb->error_pos.mod ? pcb->error_pos.mod : mod;
    pcb->log_errors = true;
    pcb->cmp_warnings = true;
    if (!clear_context(pcb)) {
        return pcb->validate_status = ERR_INT_MALLOC_FAILED;
    }
    const status_t res = validate_pass(mod, obj, pcb, backptr_on, backptr_kind);
    // A schema's expressions are validated once: the pass's record goes with it.
    xpath_free_eval(pcb);
    return pcb->validate_status = res;
}

status_t xpath1_validate_expr(qmx_module_t *mod, obj_template_t *obj, xpath_pcb_t *pcb) {
    return xpath1_validate_expr_ex(mod, obj, pcb, true, false, 0);
}

status_t xpath1_validate_when_expr(qmx_module_t *mod, obj_template_t *whenobj, obj_template_t *obj,
                                   xpath_pcb_t *pcb) {
    if (!pcb || !mod || !obj || !pcb->tokens) {
        return ERR_MISSING_PARAMETER;
    }
    pcb->when_owner = whenobj;
    return xpath1_validate_expr_ex(mod, obj, pcb, true, false, 0);
}

namespace {

// A must or when whose object answers it without XPath: true when the object's callback
// decided (its status in *res), false when the expression must be evaluated.
boolean object_answers(xpath_pcb_t *pcb, val_value_t *val, val_value_t *docroot, boolean *answer,
                       status_t *res) {
    obj_template_t *obj = val ? val->obj : nullptr;
    if (pcb->source != XP_SRC_YANG || !obj || !obj_extra(obj) || !obj_extra(obj)->xpath_boolcb) {
        return false;
    }
    log_debug2("\nxpath1: Invoking Bool Eval Callback for %s", to_char(obj_get_name(obj)));
    const status_t cbres = obj_extra(obj)->xpath_boolcb(pcb, val, docroot, answer);
    log_debug2("\nxpath1: Bool Eval Callback return: (%s)", status_text(cbres));
    if (cbres == INFO_OPERATION_SKIPPED) {
        return false;
    }
    *res = cbres;
    return true;
}

}  // namespace

xpath_result_t *xpath1_eval_expr3(xpath_pcb_t *pcb, val_value_t *val, val_value_t *docroot, boolean logerrors,
                                  boolean configonly, boolean ignore_configonly, xml_msg_hdr_t *msg,
                                  boolean no_boolcb, xpath1_get2_node_t *get2, status_t *res) {
    QMX_RET_IF_MISSING(!pcb || (!val && !get2) || !docroot || !res, nullptr);
    *res = NO_ERR;
    if (msg) {
        xpath_ext_t *ext = xpath_make_ext(pcb);
        if (!ext) {
            *res = ERR_INT_MALLOC_FAILED;
            return nullptr;
        }
        ext->msg = msg;
    }
    if (no_boolcb) {
        pcb->flags |= XP_FL_GET2_NOW;
    } else if (boolean answer = false; object_answers(pcb, val, docroot, &answer, res)) {
        return *res == NO_ERR ? xpath1_new_boolean(pcb, answer, res) : nullptr;
    }
    pcb->log_errors = logerrors;
    *res = tokenize(pcb, pcb->error_pos.mod, 1, 1);
    if (*res == NO_ERR) {
        *res = pcb->parse_status != NO_ERR ? pcb->parse_status : pcb->validate_status;
    }
    if (*res != NO_ERR) {
        return nullptr;
    }
    if (!clear_context(pcb)) {
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    // Data below a schema mount point has the mount point as its document root.
    val_value_t *mountpoint = val && !get2 ? sm_find_mp_val(val, false) : nullptr;
    pcb->eval->doc_root_val = (mountpoint && mountpoint != val) ? mountpoint : docroot;
    if (get2) {
        // The context stands in fetched data: a GET2 node, no value context.
        pcb->eval->get2_context = get2;
        set_context_node(pcb, XP_RN_GET2, get2->get2cb);
        pcb->eval->context.value = pcb->eval->orig_context.value = get2->value;
        pcb->eval->context.form = pcb->eval->orig_context.form = get2->form;
        val = nullptr;
    } else {
        pcb->eval->context_val = val;
        set_value_context(pcb, val);
    }
    pcb->cmp_warnings = logerrors;
    if (!pcb->prefix_mod) {
        pcb->prefix_mod = pcb->error_pos.mod;
    }
    const boolean config =
        !ignore_configonly && (configonly || ((pcb->source == XP_SRC_YANG) && val && val->obj &&
                                              !obj_is_root(val->obj) && val_is_config_data(val)));
    pcb->flags = config ? (pcb->flags | XP_FL_CONFIG_ONLY) : (pcb->flags & ~XP_FL_CONFIG_ONLY);
    pcb->flags |= XP_FL_USE_VALUES;
    xpath_result_t *result = run_pass(pcb, pcb->source == XP_SRC_INSTANCEID, res);
    pcb->eval_status = *res;
    if (log_get_log_level() >= LOG_DEBUG_DEBUG3) {
        xpath1_dump_result(LOG_DEBUG_DEBUG3, pcb, result, "eval_expr");
    }
    return result;
}

xpath_result_t *xpath1_eval_expr(xpath_pcb_t *pcb, val_value_t *val, val_value_t *docroot, boolean logerrors,
                                 boolean configonly, status_t *res) {
    return xpath1_eval_expr3(pcb, val, docroot, logerrors, configonly, false, nullptr, false, nullptr, res);
}

xpath_result_t *xpath1_eval_expr_ex(xpath_pcb_t *pcb, val_value_t *val, val_value_t *docroot,
                                    boolean logerrors, boolean configonly, boolean ignore_configonly,
                                    status_t *res) {
    return xpath1_eval_expr3(pcb, val, docroot, logerrors, configonly, ignore_configonly, nullptr, false,
                             nullptr, res);
}

namespace {

// A leafref's path must select a node-set, and one with an instance when the type requires it.
status_t check_instance_result(xpath_pcb_t *pcb, xpath_result_t *result) {
    val_value_t *val = xpath_eval_of(pcb)->context_val;
    if (!val || !xpath_eval_of(pcb)->doc_root_val || val->btyp != QMX_BT_LEAFREF || !result) {
        return NO_ERR;
    }
    const char *reason = nullptr;
    status_t res = NO_ERR;
    if (result->restype != XP_RT_NODESET) {
        reason = "wrong result type";
        res = ERR_INVALID_INSTANCE_IDENTIFIER_SYNTAX;
    } else if (!xpath_first_value_resnode(result) && val->typdef && typ_get_constrained(val->typdef)) {
        reason = "missing instance";
        res = ERR_REQUIRE_INSTANCE_TEST_FAILED;
    }
    return reason ? xpath1_error(pcb, res, "\nError: %s in leafref path '%s'", reason, expr_text(pcb))
                  : NO_ERR;
}

}  // namespace

xpath_result_t *xpath1_eval_xmlexpr(xmlTextReaderPtr reader, xpath_pcb_t *pcb, val_value_t *val,
                                    val_value_t *docroot, boolean logerrors, boolean configonly,
                                    status_t *res) {
    QMX_RET_IF_MISSING(!pcb || !docroot || !res, nullptr);
    if (reader && !xpath_make_ext(pcb)) {
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    pcb->log_errors = logerrors;
    *res = tokenize(pcb, nullptr, 1, 1);
    if (*res == NO_ERR) {
        *res = pcb->parse_status != NO_ERR ? pcb->parse_status : pcb->validate_status;
    }
    if (*res != NO_ERR) {
        return nullptr;
    }
    if (!clear_context(pcb)) {
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    if (pcb->ext) {
        pcb->ext->reader = reader;
    }
    pcb->prefix_mod = nullptr;
    qmx_set_error(&pcb->error_pos, nullptr, 0, 0);
    pcb->eval->context_val = val ? val : docroot;
    pcb->eval->doc_root_val = docroot;
    set_value_context(pcb, xpath_eval_of(pcb)->context_val);
    const boolean config =
        configonly || ((pcb->source == XP_SRC_YANG) && val && val->obj && val_is_config_data(val));
    pcb->flags = config ? (pcb->flags | XP_FL_CONFIG_ONLY) : (pcb->flags & ~XP_FL_CONFIG_ONLY);
    pcb->flags |= XP_FL_USE_VALUES;
    xpath_result_t *result = run_pass(pcb, false, res);
    if (*res == NO_ERR) {
        *res = check_instance_result(pcb, result);
    }
    if (log_get_log_level() >= LOG_DEBUG_DEBUG3) {
        xpath1_dump_result(LOG_DEBUG_DEBUG3, pcb, result, "eval_xmlexpr");
    }
    if (pcb->ext) {
        pcb->ext->reader = nullptr;
    }
    pcb->eval_status = NO_ERR;
    return result;
}

status_t xpath1_eval_obj_expr(xpath_pcb_t *pcb) {
    if (!pcb || !pcb->expr) {
        return ERR_MISSING_PARAMETER;
    }
    obj_template_t *root = qmx_get_gen_root();
    if (!root) {
        return ERR_OPERATION_FAILED;
    }
    status_t res = tokenize(pcb, pcb->error_pos.mod, 1, 1);
    if (res != NO_ERR) {
        return pcb->validate_status = res;
    }
    if (!clear_context(pcb)) {
        return pcb->validate_status = ERR_INT_MALLOC_FAILED;
    }
    pcb->log_errors = false;
    pcb->context_mod = nullptr;
    pcb->context_obj = root;
    pcb->doc_root_obj = root;
    pcb->eval->doc_kind = XP_DOC_DATABASE;
    set_context_node(pcb, XP_RN_OBJ, root);
    xpath_result_t *result = run_pass(pcb, false, &res);
    res = keep_or_release(pcb, result, res);
    // Like a validation, this pass keeps nothing of its record.
    xpath_free_eval(pcb);
    pcb->context_obj = nullptr;
    return pcb->validate_status = res;
}

void xpath1_dump_result(log_debug_t level, xpath_pcb_t *pcb, const xpath_result_t *result,
                        const char *label) {
    if (!pcb || !result || log_get_log_level() < level) {
        return;
    }
    log_at_level(level, "\n%s", label ? label : "");
    if (pcb->error_pos.mod && pcb->error_pos.mod->name) {
        log_at_level_append(level, " mod:%s, line:%u", to_char(pcb->error_pos.mod->name),
                            pcb->error_pos.linenum);
    }
    log_at_level_append(
        level,
        xpath_eval_of(pcb)->doc_root_val ? "\nxpath value result for '%s'" : "\nxpath object result for '%s'",
        expr_text(pcb));
    switch (result->restype) {
        case XP_RT_NONE:
            log_at_level_append(level, "\n  typ: none");
            return;
        case XP_RT_NODESET:
            log_at_level_append(level, "\n  typ: nodeset (size: %u) = ", xpath_resnode_count(result));
            for (auto *rn = dlq_firstRec<xpath_resnode_t>(&result->r.nodeQ); rn; rn = dlq_nextRec(rn)) {
                const xmlChar *name = xpath1_res_get_resnode_name(rn);
                log_at_level_append(level, "\n   node %s", name ? to_char(name) : "NULL");
            }
            return;
        case XP_RT_NUMBER: {
            char buff[XP_NUMBUF_SIZE];
            xpath_double_to_str(result->r.num.d, buff);
            log_at_level_append(level, "\n  typ: number = %s", buff);
            return;
        }
        case XP_RT_STRING:
            log_at_level_append(level, "\n  typ: string = %s", result->r.str ? to_char(result->r.str) : "");
            return;
        case XP_RT_BOOLEAN:
            log_at_level_append(level, "\n  typ: boolean = %s", result->r.boo ? "true" : "false");
            return;
    }
    log_at_level_append(level, "\n  typ: INVALID (%d)", static_cast<int>(result->restype));
}
