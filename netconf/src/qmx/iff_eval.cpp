#include "iff_eval.h"

#include "log.h"
#include "qmx_feature.h"
#include "tk.h"
#include "typ.h"
#include "xml_util.h"

namespace {

// One pass over an expression's tokens from the chain's cursor. A pass that meets a token
// it cannot use stops at once with a non-zero status.
struct IffPass {
    qmx_iffeature_t *iff;
    tk_chain_t *tkc;
    status_t res = NO_ERR;
    iff_ref_fn_t on_ref = nullptr;  // set: resolve every new reference; the value stays FALSE
    void *ctx = nullptr;
};

bool next_is_keyword(tk_chain_t *tkc, const char *keyword) {
    return tk_next_typ(tkc) == TK_TT_TSTRING && xml_strcmp(tk_next_val(tkc), to_xml(keyword)) == 0;
}

// Makes the next token current and checks its kind.
bool consume_iff_token(IffPass &p, tk_type_t typ) {
    tk_token_t *tk = tk_advance(p.tkc);
    if (!tk) {
        p.res = ERR_INVALID_VALUE;
        return false;
    }
    if (tk->typ != typ) {
        p.res = ERR_WRONG_TOKEN_TYPE;
        return false;
    }
    return true;
}

// The value of one feature reference. Once the value of the enclosing term or expression is
// settled, the features of the remaining operands are not asked.
bool reference_value(IffPass &p, const tk_token_t *tk) {
    if (p.on_ref) {
        p.res = p.on_ref(p.ctx, p.iff, tk);
        return false;
    }
    if (p.iff->short_circuit) {
        return false;
    }
    qmx_iff_ref_t *ref = qmx_find_iff_ref(&p.iff->refQ, tk->prefix, tk_prefixlen(tk), tk->val);
    return ref && ref->feature && qmx_feature_enabled(ref->feature);
}

bool parse_expr(IffPass &p);

// factor: any number of "not", then a feature reference or a parenthesised expression.
bool parse_factor(IffPass &p) {
    bool invert = false;
    for (;;) {
        tk_token_t *tk = tk_advance(p.tkc);
        if (!tk) {
            p.res = ERR_INVALID_VALUE;
            return false;
        }
        bool value = false;
        switch (tk->typ) {
            case TK_TT_TSTRING:
                if (xml_strcmp(tk->val, to_xml("not")) == 0) {
                    invert = !invert;
                    continue;
                }
                value = reference_value(p, tk);
                break;
            case TK_TT_MSTRING:
                value = reference_value(p, tk);
                break;
            case TK_TT_LPAREN:
                value = parse_expr(p);
                if (p.res != NO_ERR || !consume_iff_token(p, TK_TT_RPAREN)) {
                    return false;
                }
                break;
            default:
                p.res = ERR_WRONG_TOKEN_TYPE;
                return false;
        }
        return invert ? !value : value;
    }
}

// Operands joined by one operator ("and" within a term, "or" within an expression). The
// first operand that settles the value sets the short-circuit mark; the one that set it
// clears it again, so a nested expression never leaves it behind.
template <typename Operand>
bool parse_chain(IffPass &p, const char *op, bool settled_by, Operand operand) {
    bool value = operand(p);
    bool set_here = false;
    while (p.res == NO_ERR && next_is_keyword(p.tkc, op)) {
        if (value == settled_by && !p.iff->short_circuit) {
            p.iff->short_circuit = true;
            set_here = true;
        }
        tk_advance(p.tkc);
        bool next = operand(p);
        value = settled_by ? (value || next) : (value && next);
    }
    if (set_here) {
        p.iff->short_circuit = false;
    }
    return value;
}

bool parse_term(IffPass &p) {
    return parse_chain(p, "and", false, parse_factor);
}

bool parse_expr(IffPass &p) {
    return parse_chain(p, "or", true, parse_term);
}

// Evaluates the record's expression from the chain's cursor.
bool parse_iff_expr(IffPass &p) {
    if (dlq_isEmpty(&p.iff->tkc->tkQ)) {
        p.res = ERR_WRONG_TOKEN_TYPE;
        return false;
    }
    bool value = parse_expr(p);
    // Tokens after a complete expression ("a b") are refused rather than ignored.
    if (p.res == NO_ERR && tk_next_typ(p.tkc) != TK_TT_NONE) {
        p.res = ERR_WRONG_TOKEN_TYPE;
    }
    return value;
}

}  // namespace

bool iff_walk_expr(qmx_iffeature_t *iff, iff_ref_fn_t on_ref, void *ctx, status_t *res) {
    IffPass p{iff, iff->tkc, NO_ERR, on_ref, ctx};
    const bool value = parse_iff_expr(p);
    *res = p.res;
    return value;
}

boolean yang_feature_eval_iffeature(qmx_module_t *mod, qmx_iffeature_t *iff) {
    (void)mod;  // references were resolved against it when the expression was parsed
    QMX_RET_IF_MISSING(!iff, false);
    if (!iff->tkc) {
        return false;
    }
    if (iff->evaluated) {
        return iff->value;
    }
    // Met again while its own value is being computed: the features loop through their
    // if-features, and the record counts as false instead of recursing without end.
    if (iff->eval_mode) {
        return false;
    }
    iff->value = false;
    iff->short_circuit = false;
    iff->eval_mode = true;
    tk_reset_chain(iff->tkc);
    status_t res = NO_ERR;
    bool value = iff_walk_expr(iff, nullptr, nullptr, &res);
    if (res != NO_ERR) {
        log_error("\nError: eval if-feature called for invalid expr");
        value = false;
    }
    iff->evaluated = true;
    iff->value = value;
    return value;
}

boolean yang_feature_eval_iffeatureQ(qmx_module_t *mod, dlq_hdr_t *iffeatureQ) {
    QMX_RET_IF_MISSING(!iffeatureQ, false);
    for (auto *iff = dlq_firstRec<qmx_iffeature_t>(iffeatureQ); iff; iff = dlq_nextRec(iff)) {
        if (!iff->tkc || !yang_feature_eval_iffeature(mod, iff)) {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------- enums, bits, identities, annotations

namespace {

// The if-feature answer is worked out once and kept in the record's cache byte. A record
// without if-features (no queue) is enabled.
boolean cached_iffeature(uint8_t &cache, dlq_hdr_t *iffeatureQ) {
    if (!(cache & TYP_IFF_EVALUATED)) {
        cache = TYP_IFF_EVALUATED;
        if (!iffeatureQ || yang_feature_eval_iffeatureQ(nullptr, iffeatureQ)) {
            cache |= TYP_IFF_ENABLED;
        }
    }
    return (cache & TYP_IFF_ENABLED) != 0;
}

}  // namespace

boolean yang_typ_enubit_enabled(typ_enum_t *enu) {
    QMX_RET_IF_MISSING(!enu, false);
    return cached_iffeature(enu->iffeature_cache, enu->extra ? &enu->extra->iffeatureQ : nullptr);
}

boolean yang_typ_identity_enabled(qmx_identity_t *identity) {
    QMX_RET_IF_MISSING(!identity, false);
    // the identity record has no cache byte of its own; each if-feature record keeps its value
    return !identity->extra || yang_feature_eval_iffeatureQ(nullptr, &identity->extra->iffeatureQ);
}

boolean yang_typ_annotation_enabled(typ_template_t *annotation) {
    QMX_RET_IF_MISSING(!annotation, false);
    if (!annotation->is_annotation) {
        return true;
    }
    return cached_iffeature(annotation->iffeature_cache,
                            annotation->extra ? &annotation->extra->iffeatureQ : nullptr);
}
