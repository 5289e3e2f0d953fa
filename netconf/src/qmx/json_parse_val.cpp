#include "json_parse_val.h"

#include <cstring>

#include "log.h"
#include "obj_access.h"
#include "obj_pred.h"
#include "qmx_list.h"
#include "qmx_list_finish.h"
#include "qmx_num.h"
#include "qmx_valrec.h"
#include "tk.h"
#include "typ.h"
#include "val.h"
#include "val_check.h"
#include "val_enubit.h"
#include "val_query.h"
#include "val_set.h"
#include "val_simval.h"
#include "xml_util.h"
#include "xmlns.h"
#include "xpath.h"
#include "xpath1.h"
#include "xpath1_res.h"
#include "xpath_yang_path.h"

namespace json_parse_val {

namespace {

bool is_word(const tk_token_t *tk, const char *word) {
    return (tk->typ == TK_TT_TSTRING || tk->typ == TK_TT_STRING) && !xml_strcmp(tk->val, to_xml(word));
}

// A number as JSON writes it: a leading zero is no octal mark; hexadecimal text and words
// are refused.
status_t number_value(typ_def_t *typdef, const tk_token_t *tk, val_value_t *val) {
    if (!is_simple_token(tk) || !tk->val || !*tk->val) {
        return ERR_INVALID_VALUE;
    }
    qmx_numfmt_t fmt = qmx_get_numfmt(tk->val);
    if (fmt == QMX_NF_OCTAL) {
        fmt = QMX_NF_DEC;
    }
    if (fmt != QMX_NF_DEC && fmt != QMX_NF_REAL) {
        return ERR_WRONG_NUMBER_TYPE;
    }
    const status_t res = val->btyp == QMX_BT_DECIMAL64
                             ? qmx_convert_dec64(tk->val, fmt, typ_get_fraction_digits(typdef), &val->v.num)
                             : qmx_convert_num(tk->val, fmt, val->btyp, &val->v.num);
    return res == NO_ERR ? val_range_ok_errinfo(typdef, val->btyp, &val->v.num, nullptr) : res;
}

status_t list_value(typ_def_t *typdef, const tk_token_t *tk, val_value_t *val) {
    if (!is_simple_token(tk)) {
        return ERR_INVALID_VALUE;
    }
    const qmx_btype_t listtyp = val->btyp == QMX_BT_BITS ? QMX_BT_BITS : QMX_BT_STRING;
    qmx_init_list(&val->v.list, listtyp);
    status_t res = qmx_set_list(listtyp, tk->val, &val->v.list);
    if (res == NO_ERR && listtyp == QMX_BT_BITS) {
        res = qmx_finish_list(typdef, &val->v.list);
    }
    return res == NO_ERR ? val_list_ok_errinfo(typdef, val->btyp, &val->v.list, nullptr) : res;
}

// A path value is parsed and checked against the schema and kept with the value; a path that
// names nothing in the schema is only logged: the data may come from a device that knows
// more modules.
status_t attach_path(obj_template_t *obj, val_value_t *val, const xmlChar *text) {
    xpath_pcb_t *pcb = xpath_new_pcb(text, nullptr);
    val_extra_t *extra = pcb ? val_get_or_make_extra(val) : nullptr;
    if (!extra) {
        xpath_free_pcb(pcb);
        return ERR_INT_MALLOC_FAILED;
    }
    obj_template_t *target = nullptr;
    const status_t res = xpath_yang_validate_xmlpath(nullptr, pcb, obj, false, &target);
    if (res != NO_ERR) {
        pcb->validate_status = res;
        log_debug("\njson_parse: cannot validate XPath '%s' for object '%s' (%s)", to_char(text),
                  to_char(obj_get_name(obj)), status_text(res));
    }
    xpath_free_pcb(extra->xpathpcb);
    extra->xpathpcb = pcb;
    return NO_ERR;
}

// An XPath expression held as a string is evaluated once over the tree being read: an
// expression that cannot be evaluated is no value of the type. The parsed expression stays
// with the value.
status_t check_expression(val_value_t *val, const xmlChar *text) {
    xpath_pcb_t *pcb = xpath_new_pcb(text, nullptr);
    val_extra_t *extra = pcb ? val_get_or_make_extra(val) : nullptr;
    if (!extra) {
        xpath_free_pcb(pcb);
        return ERR_INT_MALLOC_FAILED;
    }
    val_value_t *root = val;
    while (root->parent) {
        root = root->parent;
    }
    status_t res = NO_ERR;
    xpath_free_result(xpath1_eval_expr(pcb, val, root, false, false, &res));
    xpath_free_pcb(extra->xpathpcb);
    extra->xpathpcb = pcb;
    return res;
}

// The string family keeps its text even when the check fails, for the error report.
status_t string_value(ses_scb_t *scb, obj_template_t *obj, typ_def_t *typdef, const tk_token_t *tk,
                      val_value_t *val) {
    if (!is_simple_token(tk)) {
        return ERR_INVALID_VALUE;
    }
    if (val->btyp == QMX_BT_BINARY) {
        val->flags |= VAL_FL_ENCODED;
        const status_t res = val_binary_ok(typdef, tk->val, val, nullptr);
        return res == NO_ERR ? val_set_binary(tk->val, tk->len, val) : res;
    }
    val->v.str = xml_strdup(tk->val);
    if (!val->v.str) {
        return ERR_INT_MALLOC_FAILED;
    }
    if (val->btyp == QMX_BT_INSTANCE_ID) {
        return attach_path(obj, val, tk->val);
    }
    const status_t res = val_string_ok_ex(scb, typdef, val->btyp, tk->val, nullptr, false, false);
    if (res != NO_ERR || !obj_is_xpath_string(obj)) {
        return res;
    }
    return obj_is_schema_instance_string(obj) ? attach_path(obj, val, tk->val)
                                              : check_expression(val, tk->val);
}

status_t union_value(typ_def_t *typdef, const tk_token_t *tk, val_value_t *val) {
    if (!is_simple_token(tk)) {
        return ERR_INVALID_VALUE;
    }
    val->flags |= VAL_FL_ENCODED;
    typ_def_t *member = nullptr;
    status_t res = val_union_ok_ex(typdef, tk->val, val, nullptr, nullptr, &member);
    if (res != NO_ERR || !member) {
        return res != NO_ERR ? res : ERR_INVALID_VALUE;
    }
    if (typ_get_basetype(member) == QMX_BT_BINARY) {
        val->btyp = QMX_BT_BINARY;
        val->typdef = member;
        return val_set_binary(tk->val, tk->len, val);
    }
    return val_set_simval(val, member, val->nsid, val->name, tk->val);
}

// [module:]identity; an unknown identity keeps its text as the name.
status_t idref_value(typ_def_t *typdef, const tk_token_t *tk, val_value_t *val) {
    if (!is_simple_token(tk)) {
        return ERR_INVALID_VALUE;
    }
    const xmlChar *name = nullptr;
    qmx_identity_t *identity = nullptr;
    const status_t res = val_idref_ok_ex(typdef, tk->val, 0, true, nullptr, false, &name, &identity);
    if (res != NO_ERR || !identity) {
        val->v.idref.name = xml_strdup(tk->val);
        return res != NO_ERR ? res : ERR_INVALID_VALUE;
    }
    val->v.idref.nsid = identity->nsid;
    val->v.idref.identity = identity;
    val->v.idref.name = xml_strdup(identity->name);
    return val->v.idref.name ? NO_ERR : ERR_INT_MALLOC_FAILED;
}

status_t enum_value(typ_def_t *typdef, const tk_token_t *tk, val_value_t *val) {
    if (!is_simple_token(tk)) {
        return ERR_INVALID_VALUE;
    }
    int32_t number = 0;
    const xmlChar *name = nullptr;
    const status_t res = val_enum_ok(typdef, tk->val, &number, &name);
    return res == NO_ERR ? qmx_set_enum(name, number, &val->v.enu) : res;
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
    typ_def_t *typdef = obj_get_typdef(obj);
    *errinfo = with_errinfo(val->btyp);
    switch (val->btyp) {
        case QMX_BT_BOOLEAN:
            if (is_word(tk, "true") || is_word(tk, "false")) {
                val->v.boo = is_word(tk, "true");
                return NO_ERR;
            }
            return ERR_INVALID_VALUE;
        case QMX_BT_EMPTY:
            if (!is_word(tk, "null")) {
                return ERR_INVALID_VALUE;
            }
            val->v.boo = true;
            return NO_ERR;
        case QMX_BT_ENUM:
            return enum_value(typdef, tk, val);
        case QMX_BT_IDREF:
            return idref_value(typdef, tk, val);
        case QMX_BT_BITS:
        case QMX_BT_SLIST:
            return list_value(typdef, tk, val);
        case QMX_BT_STRING:
        case QMX_BT_LEAFREF:
        case QMX_BT_BINARY:
        case QMX_BT_INSTANCE_ID:
            return string_value(scb, obj, typdef, tk, val);
        case QMX_BT_UNION:
            return union_value(typdef, tk, val);
        default:
            if (qmx_btype_is_numeric(val->btyp)) {
                return number_value(typdef, tk, val);
            }
            return ERR_OPERATION_FAILED;
    }
}

}  // namespace json_parse_val
