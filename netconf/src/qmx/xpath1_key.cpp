#include "xpath1_key.h"

#include <cstring>

#include "getcb.h"
#include "log.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_key.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_search.h"
#include "qmx_mem.h"
#include "qmx_num.h"
#include "typ_base.h"
#include "val.h"
#include "val_child.h"
#include "xml_msg.h"
#include "xml_util.h"
#include "xpath1.h"
#include "xpath1_aio.h"

namespace {

// Longest key the lookup builds a probe for; wider keys are evaluated per entry.
constexpr uint32_t XP_MAX_LOOKUP_KEYS = 16;

struct key_pred_t {
    obj_template_t *keyobj;
    tk_token_t *literal;
};

// The list header a lone header node of a keyed list stands for, else NULL.
val_child_hdr_t *keyed_list_hdr(xpath_result_t *result) {
    if (result->restype != XP_RT_NODESET || dlq_count(&result->r.nodeQ) != 1) {
        return nullptr;
    }
    xpath_resnode_t *rn = xpath_get_first_resnode(result);
    if (rn->kind != XP_RN_HDR) {
        return nullptr;
    }
    auto *hdr = static_cast<val_child_hdr_t *>(rn->node);
    return (hdr->obj && obj_is_list(hdr->obj) && obj_key_count(hdr->obj) > 0) ? hdr : nullptr;
}

// A literal fits a key when the index compares it the way the expression would: a quoted
// text against a string key, a plain decimal integer against an integer key.
boolean literal_fits(obj_template_t *keyobj, const tk_token_t *literal) {
    const qmx_btype_t btyp = obj_get_basetype(keyobj);
    if (tk_type_is_qstring(literal->typ)) {
        return btyp == QMX_BT_STRING;
    }
    if (literal->typ != TK_TT_DNUM || !typ_is_number(btyp) || btyp == QMX_BT_DECIMAL64 ||
        btyp == QMX_BT_FLOAT64) {
        return false;
    }
    return literal->val && (literal->val[0] != '0' || literal->val[1] == 0);
}

obj_template_t *key_by_name(obj_template_t *list, const tk_token_t *tk) {
    if (tk->typ != TK_TT_TSTRING) {
        return nullptr;
    }
    obj_key_t *key = obj_get_key_by_name(list, tk->val);
    return key ? key->keyobj : nullptr;
}

// Reads `key = literal ]` (and `[` before each further key) ahead of the cursor without
// moving it; the token after the last `]` in *end. FALSE when the predicates do not name
// every key once with a fitting literal.
boolean scan_key_preds(xpath_pcb_t *pcb, obj_template_t *list, key_pred_t *preds, uint32_t nkeys,
                       tk_token_t **end) {
    tk_token_t *tk = pcb->tokens->cur;  // the `[` just consumed
    for (uint32_t i = 0; i < nkeys; ++i) {
        if (i > 0) {
            tk = tk ? dlq_nextRec(tk) : nullptr;
            if (!tk || tk->typ != TK_TT_LBRACK) {
                return false;
            }
        }
        tk_token_t *name = tk ? dlq_nextRec(tk) : nullptr;
        tk_token_t *eq = name ? dlq_nextRec(name) : nullptr;
        tk_token_t *lit = eq ? dlq_nextRec(eq) : nullptr;
        tk_token_t *close = lit ? dlq_nextRec(lit) : nullptr;
        if (!close || eq->typ != TK_TT_EQUAL || close->typ != TK_TT_RBRACK) {
            return false;
        }
        obj_template_t *keyobj = key_by_name(list, name);
        if (!keyobj || !literal_fits(keyobj, lit)) {
            return false;
        }
        for (uint32_t j = 0; j < i; ++j) {
            if (preds[j].keyobj == keyobj) {
                return false;
            }
        }
        preds[i] = key_pred_t{keyobj, lit};
        tk = close;
    }
    *end = tk;
    return true;
}

status_t set_key_content(val_value_t *keyval, const tk_token_t *literal) {
    if (tk_type_is_qstring(literal->typ)) {
        clean_value(keyval, false);
        keyval->v.str = xml_strdup(literal->val ? literal->val : to_xml(""));
        return keyval->v.str ? NO_ERR : ERR_INT_MALLOC_FAILED;
    }
    return qmx_convert_num(literal->val, QMX_NF_DEC, keyval->btyp, &keyval->v.num);
}

// A probe entry holding just the keys, in key order, indexed like a real entry.
status_t build_probe(obj_template_t *list, const key_pred_t *preds, uint32_t nkeys, val_value_t **probe) {
    val_value_t *entry = val_new_value();
    if (!entry) {
        return ERR_INT_MALLOC_FAILED;
    }
    val_init_from_template(entry, list);
    status_t res = NO_ERR;
    for (obj_key_t *key = obj_first_key(list); key && res == NO_ERR; key = obj_next_key(key)) {
        const key_pred_t *pred = nullptr;
        for (uint32_t i = 0; i < nkeys && !pred; ++i) {
            pred = preds[i].keyobj == key->keyobj ? &preds[i] : nullptr;
        }
        val_value_t *keyval = val_new_value();
        if (!keyval) {
            res = ERR_INT_MALLOC_FAILED;
            break;
        }
        val_init_from_template(keyval, key->keyobj);
        res = set_key_content(keyval, pred->literal);
        if (res == NO_ERR) {
            res = val_child_add(keyval, entry);
        }
        if (res != NO_ERR) {
            val_free_value(keyval);
            break;
        }
        res = val_add_test_valindex(entry, keyval);
    }
    if (res != NO_ERR) {
        val_free_value(entry);
        return res;
    }
    *probe = entry;
    return NO_ERR;
}

}  // namespace

boolean xpath1_try_key_lookup(xpath_pcb_t *pcb, xpath_result_t *result, status_t *res) {
    if (pcb->flags & XP_FL_SKIP_EVAL) {
        return false;
    }
    val_child_hdr_t *hdr = keyed_list_hdr(result);
    const uint32_t nkeys = hdr ? obj_key_count(hdr->obj) : 0;
    key_pred_t preds[XP_MAX_LOOKUP_KEYS];
    tk_token_t *end = nullptr;
    if (!hdr || nkeys > XP_MAX_LOOKUP_KEYS || !scan_key_preds(pcb, hdr->obj, preds, nkeys, &end)) {
        return false;
    }
    val_value_t *probe = nullptr;
    if (build_probe(hdr->obj, preds, nkeys, &probe) != NO_ERR) {
        return false;  // a key that does not convert is left to the per-entry evaluation
    }
    log_debug4("\nMaking list lookup for '%s'", to_char(obj_get_name(hdr->obj)));
    val_value_t *match = val_child_hdr_find_match(hdr, probe);
    val_free_value(probe);
    pcb->tokens->cur = end;
    xpath1_release_nodes(pcb, result);
    if (match) {
        xpath_resnode_t *node = xpath1_alloc_val_resnode(pcb, false, match);
        if (!node) {
            *res = ERR_INT_MALLOC_FAILED;
            return true;
        }
        node->in_aio = xpath1_aio_holds(match);
        xpath1_res_add_resnode(node, result);
    }
    *res = NO_ERR;
    return true;
}

namespace {

// The list a lone header or object node of a keyed list stands for, else NULL.
obj_template_t *keyed_list_obj(xpath_result_t *result) {
    if (result->restype != XP_RT_NODESET || dlq_count(&result->r.nodeQ) != 1) {
        return nullptr;
    }
    xpath_resnode_t *rn = xpath_get_first_resnode(result);
    if (rn->kind != XP_RN_HDR && rn->kind != XP_RN_OBJ) {
        return nullptr;
    }
    obj_template_t *obj = xpath_get_resnode_obj(rn);
    return (obj && obj_is_list(obj) && obj_key_count(obj) > 0) ? obj : nullptr;
}

// One `[name = value]` predicate in the token chain.
struct key_pred_toks_t {
    tk_token_t *open;  // NULL when there is no further predicate
    tk_token_t *name;  // NULL (with lit and close) when the predicate has another shape
    tk_token_t *lit;
    tk_token_t *close;
};

// The i-th predicate of a step: tk is the `[` just consumed for i = 0, else the `]` that closed
// the one before.
key_pred_toks_t key_pred_at(tk_token_t *tk, uint32_t i) {
    key_pred_toks_t pred{};
    if (i > 0) {
        tk = tk ? dlq_nextRec(tk) : nullptr;
        if (!tk || tk->typ != TK_TT_LBRACK) {
            return pred;
        }
    }
    pred.open = tk;
    tk_token_t *name = tk ? dlq_nextRec(tk) : nullptr;
    tk_token_t *eq = name ? dlq_nextRec(name) : nullptr;
    tk_token_t *lit = eq ? dlq_nextRec(eq) : nullptr;
    tk_token_t *close = lit ? dlq_nextRec(lit) : nullptr;
    if (close && eq->typ == TK_TT_EQUAL && close->typ == TK_TT_RBRACK) {
        pred.name = name;
        pred.lit = lit;
        pred.close = close;
    }
    return pred;
}

}  // namespace

status_t xpath1_record_pred_entries(xpath_pcb_t *pcb, xpath_result_t *result) {
    if (!pcb->backptr_on || pcb->backptr_kind != 3 || (pcb->flags & XP_FL_SKIP_EVAL) || !result) {
        return NO_ERR;
    }
    obj_template_t *list = keyed_list_obj(result);
    tk_token_t *before = pcb->tokens->cur ? dlq_prevRec(pcb->tokens->cur) : nullptr;
    if (!list || (before && before->typ == TK_TT_RBRACK)) {
        return NO_ERR;  // the step's first predicate has noted them all
    }
    log_debug4("\nxpath1: checking list lookup for '%s:%s' for NACM/GET2", to_char(obj_get_mod_name(list)),
               to_char(obj_get_name(list)));
    const uint32_t nkeys = obj_key_count(list);
    tk_token_t *tk = pcb->tokens->cur;  // the `[` just consumed
    for (uint32_t i = 0; i < nkeys; ++i) {
        const key_pred_toks_t pred = key_pred_at(tk, i);
        if (!pred.open) {
            break;
        }
        tk_token_t *name = pred.name;
        tk_token_t *lit = pred.lit;
        tk_token_t *close = pred.close;
        obj_template_t *keyobj = name ? key_by_name(list, name) : nullptr;
        if (!close || !keyobj || !tk_type_is_qstring(lit->typ)) {
            log_debug4("\nxpath1: wrong predicates; skip lookup");
            break;
        }
        xpath_ext_t *ext = xpath_make_ext(pcb);
        xpath_pred_ent_t *ent = ext ? xpath_new_pred_ent(keyobj, lit->val) : nullptr;
        if (!ent) {
            return ERR_INT_MALLOC_FAILED;
        }
        dlq_enque(&ent->qhdr, &ext->pred_entries);
        tk = close;
    }
    return NO_ERR;
}

namespace {

// The list of a lone GET2 node of a keyed list, else NULL.
obj_template_t *get2_keyed_list(xpath_result_t *result) {
    if (result->restype != XP_RT_NODESET || dlq_count(&result->r.nodeQ) != 1) {
        return nullptr;
    }
    xpath_resnode_t *rn = xpath_get_first_resnode(result);
    obj_template_t *obj = rn->kind == XP_RN_GET2 ? xpath_get_resnode_obj(rn) : nullptr;
    return (obj && obj_is_list(obj) && obj_key_count(obj) > 0) ? obj : nullptr;
}

boolean lookup_literal(const tk_token_t *tk) {
    return tk_type_is_qstring(tk->typ) || tk->typ == TK_TT_TSTRING || tk->typ == TK_TT_MSTRING ||
           tk->typ == TK_TT_DNUM;
}

}  // namespace

status_t xpath1_get2_add_key_lookup(xpath_pcb_t *pcb, xpath_result_t *result) {
    QMX_RET_IF_MISSING(!pcb || !result, ERR_MISSING_PARAMETER);
    xml_msg_hdr_t *msg = xpath_ext_of(pcb)->msg;
    obj_template_t *list = (pcb->flags & XP_FL_SKIP_EVAL) ? nullptr : get2_keyed_list(result);
    if (!list || !msg || !msg->lookupQ) {
        return NO_ERR;
    }
    const uint32_t nkeys = obj_key_count(list);
    log_debug4("\nxpath1: checking GET2 list lookup for '%s:%s'", to_char(obj_get_mod_name(list)),
               to_char(obj_get_name(list)));
    nkeys == 1 ? log_debug4_append(" w/ 1 key") : log_debug4_append(" w/ %u keys", nkeys);
    dlq_hdr_t keyvalQ;
    dlq_createSQue(&keyvalQ);
    tk_token_t *tk = pcb->tokens->cur;  // the `[` just consumed
    for (uint32_t i = 0; i < nkeys; ++i) {
        const key_pred_toks_t pred = key_pred_at(tk, i);
        if (!pred.open) {
            break;
        }
        tk_token_t *name = pred.name;
        tk_token_t *lit = pred.lit;
        tk_token_t *close = pred.close;
        obj_key_t *key = (name && (name->typ == TK_TT_TSTRING || name->typ == TK_TT_MSTRING))
                             ? obj_get_key_by_name(list, name->val)
                             : nullptr;
        if (!close || !key || !lookup_literal(lit)) {
            log_debug4("\nxpath1: wrong predicates; skip GET2 lookup");
            break;
        }
        getcb_keyval_t *keyval = getcb_new_keyval3(lit->val, key->keyobj, 0);
        if (!keyval) {
            getcb_clean_keyvalQ(&keyvalQ);
            return ERR_INT_MALLOC_FAILED;
        }
        dlq_enque(&keyval->qhdr, &keyvalQ);
        tk = close;
    }
    if (dlq_isEmpty(&keyvalQ)) {
        return NO_ERR;
    }
    getcb_get2_lookup_t *lookup = getcb_new_get2_lookup(list, &keyvalQ);
    if (!lookup) {
        getcb_clean_keyvalQ(&keyvalQ);
        return ERR_INT_MALLOC_FAILED;
    }
    log_debug4("\nxpath_pred: Adding fast GET2 lookup for %s", to_char(obj_get_name(list)));
    dlq_enque(&lookup->qhdr, msg->lookupQ);
    return NO_ERR;
}
