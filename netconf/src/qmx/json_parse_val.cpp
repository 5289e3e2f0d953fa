/*
 * Turns one JSON token into a simple value. is_simple_token decides which tokens may stand for a
 * value, and set_simple passes the token's text and kind to val_text_set, which checks them
 * against the type of the object.
 */
#include "json_parse_val.h"

#include "obj_access.h"
#include "qmx_types.h"
#include "tk.h"
#include "val.h"
#include "val_text.h"
#include "xml_util.h"

namespace json_parse_val {

namespace {

bool is_word(const tk_token_t *tk, const char *word) {
    // The type test comes first, so a quoted "true" stays a string and is not taken for the word.
    return (tk->typ == TK_TT_TSTRING || tk->typ == TK_TT_STRING) && !xml_strcmp(tk->val, to_xml(word));
}

// The kind of token a simple value came as; RFC 7951 ties each base type to one.
val_text_json_t token_kind(const tk_token_t *tk) {
    switch (tk->typ) {
        case TK_TT_DNUM:
        case TK_TT_RNUM:
            return VAL_JSON_NUMBER;
        case TK_TT_QSTRING:
            return VAL_JSON_STRING;
        // set_simple has already refused other tokens, so only true, false and null get here from
        // it.
        default:
            return VAL_JSON_WORD;
    }
}

bool with_errinfo(qmx_btype_t btyp) {
    switch (btyp) {
        case QMX_BT_STRING:
        case QMX_BT_LEAFREF:
        case QMX_BT_BINARY:
        case QMX_BT_BITS:
        case QMX_BT_SLIST:
        case QMX_BT_UNION:
            return true;
        default:
            return qmx_btype_is_numeric(btyp);
    }
}

}  // namespace

bool is_simple_token(const tk_token_t *tk) {
    if (!tk) {
        return false;
    }
    switch (tk->typ) {
        case TK_TT_QSTRING:
        case TK_TT_DNUM:
        case TK_TT_RNUM:
            return true;
        case TK_TT_STRING:
        case TK_TT_TSTRING:
            return is_word(tk, "true") || is_word(tk, "false") || is_word(tk, "null");
        default:
            return false;
    }
}

status_t set_simple(ses_scb_t *scb, obj_template_t *obj, const tk_token_t *tk, val_value_t *val,
                    bool *errinfo) {
    *errinfo = with_errinfo(val->btyp);
    // *errinfo is set by now, so a caller can read it after this refusal too; val is left as it
    // was.
    if (!is_simple_token(tk)) {
        return ERR_INVALID_VALUE;
    }
    val_text_rules_t rules;
    rules.enc = VAL_TEXT_JSON;
    rules.json = token_kind(tk);
    rules.scb = scb;
    rules.keep_refused = true;
    return val_text_set(val, obj_get_typdef(obj), tk->val, rules);
}

}  // namespace json_parse_val
