#include "val_text.h"

#include "log.h"
#include "obj_access.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "qmx_list.h"
#include "qmx_list_finish.h"
#include "qmx_mem.h"
#include "qmx_num.h"
#include "qmx_settings.h"
#include "qmx_valrec.h"
#include "tk.h"
#include "tk_diag.h"
#include "typ_enum.h"
#include "val_check.h"
#include "val_enubit.h"
#include "val_instid.h"
#include "val_simval.h"
#include "val_util.h"
#include "val_xpath_text.h"
#include "xml_rd.h"
#include "xml_util.h"
#include "xmlns.h"
#include "xpath.h"
#include "xpath1.h"
#include "xpath1_res.h"
#include "xpath_yang_path.h"

namespace {

const xmlChar *or_empty(const xmlChar *text) {
    return text ? text : to_xml("");
}

bool is_empty(const xmlChar *text) {
    return !text || !*text;
}

bool is(const xmlChar *text, const char *word) {
    return text && !xmlStrcmp(text, to_xml(word));
}

// RFC 7951 6.1-6.9: which JSON token each base type takes. A leafref takes its target's; a
// union leaves it to the member that takes the value.
bool json_token_ok(typ_def_t *typdef, qmx_btype_t btyp, val_text_json_t json) {
    if (btyp == QMX_BT_LEAFREF) {
        typ_def_t *target = typ_get_xref_typdef(typdef);
        return !target || json_token_ok(target, typ_get_basetype(target), json);
    }
    switch (btyp) {
        case QMX_BT_UNION:
            return true;
        case QMX_BT_BOOLEAN:
        case QMX_BT_EMPTY:
            return json == VAL_JSON_WORD;
        case QMX_BT_FLOAT64:
            return json != VAL_JSON_WORD;
        default:
            return val_text_json_bare(btyp) ? json == VAL_JSON_NUMBER : json == VAL_JSON_STRING;
    }
}

bool logs(const val_text_rules_t &rules) {
    return !rules.quiet && rules.enc != VAL_TEXT_JSON;
}

status_t boolean_value(val_value_t *val, const xmlChar *text, const val_text_rules_t &rules) {
    const bool plain = rules.enc == VAL_TEXT_PLAIN;
    const bool numeric = rules.enc != VAL_TEXT_JSON;  // JSON has only its two words
    if ((plain && !text) || is(text, "true") || (numeric && is(text, "1"))) {
        val->v.boo = TRUE;
    } else if (is(text, "false") || (numeric && is(text, "0"))) {
        val->v.boo = FALSE;
    } else if (rules.name_is_true && val->name && !xmlStrcmp(text, val->name)) {
        // a node given on a command line without a value reads as set
        val->v.boo = TRUE;
    } else {
        return ERR_INVALID_VALUE;
    }
    return NO_ERR;
}

status_t empty_value(val_value_t *val, const xmlChar *text, const val_text_rules_t &rules) {
    switch (rules.enc) {
        case VAL_TEXT_JSON:
            if (!is(text, "null")) {
                return ERR_INVALID_VALUE;
            }
            break;
        case VAL_TEXT_XML:
            if (!val_all_whitespace(or_empty(text))) {
                return ERR_WRONG_NODE_TYPE;
            }
            break;
        case VAL_TEXT_PLAIN:
            if (!is_empty(text)) {
                return ERR_INVALID_VALUE;
            }
            break;
    }
    val->v.boo = TRUE;
    return NO_ERR;
}

// XML and JSON write numbers in decimal: a leading zero is no octal mark, hexadecimal is
// refused. A plain text may use any format the number parser knows.
status_t number_value(val_value_t *val, typ_def_t *typdef, const xmlChar *text,
                      const val_text_rules_t &rules) {
    if (is_empty(text)) {
        return rules.enc == VAL_TEXT_PLAIN ? ERR_EMPTY_VALUE : ERR_INVALID_VALUE;
    }
    qmx_numfmt_t fmt = QMX_NF_NONE;
    if (rules.enc != VAL_TEXT_PLAIN) {
        fmt = qmx_get_numfmt(text);
        fmt = fmt == QMX_NF_OCTAL ? QMX_NF_DEC : fmt;
        if (fmt != QMX_NF_DEC && fmt != QMX_NF_REAL) {
            return ERR_WRONG_NUMBER_TYPE;
        }
    } else if (val->btyp >= QMX_BT_UINT8 && val->btyp <= QMX_BT_UINT64 && text[0] == '-') {
        return ERR_INVALID_VALUE;
    }
    const status_t res = val->btyp == QMX_BT_DECIMAL64
                             ? qmx_convert_dec64(text, fmt, typ_get_fraction_digits(typdef), &val->v.num)
                             : qmx_convert_num(text, fmt, val->btyp, &val->v.num);
    return res == NO_ERR ? val_range_ok_errinfo(typdef, val->btyp, &val->v.num, nullptr) : res;
}

status_t enum_value(val_value_t *val, typ_def_t *typdef, const xmlChar *text) {
    if (is_empty(text)) {
        return ERR_INVALID_VALUE;
    }
    int32_t number = 0;
    const xmlChar *name = nullptr;
    const status_t res = val_enum_ok(typdef, text, &number, &name);
    return res == NO_ERR ? qmx_set_enum(name, number, &val->v.enu) : res;
}

// The module the value's own node is in: an identity of that module may go without its name
// in JSON (RFC 7951 6.8).
xmlns_id_t own_nsid(const val_value_t *val) {
    return val->obj && obj_get_nsid(val->obj) ? obj_get_nsid(val->obj) : val->nsid;
}

// XML binds the text's prefix at the element; JSON names the module; a plain text uses the
// module's prefix.
status_t idref_value(val_value_t *val, typ_def_t *typdef, const xmlChar *text,
                     const val_text_rules_t &rules) {
    if (is_empty(text)) {
        return ERR_INVALID_VALUE;
    }
    const xmlChar *name = nullptr;
    qmx_identity_t *identity = nullptr;
    status_t res = rules.enc == VAL_TEXT_XML ? val_idref_ok(typdef, text, rules.contentnsid, &name, &identity)
                                             : val_idref_ok_ex(typdef, text, 0, rules.enc == VAL_TEXT_JSON,
                                                               nullptr, false, &name, &identity);
    if (res == NO_ERR && !identity) {
        res = ERR_INVALID_VALUE;
    }
    const xmlns_id_t nsid = identity ? qmx_get_identity_nsid(identity) : 0;
    if (res == NO_ERR && rules.enc == VAL_TEXT_JSON && !xmlStrchr(text, ':') && nsid != own_nsid(val)) {
        res = ERR_INVALID_VALUE;
    }
    if (res != NO_ERR) {
        if (rules.keep_refused) {
            val->v.idref.name = xml_strdup(text);
        }
        return res;
    }
    val->v.idref.nsid = rules.enc == VAL_TEXT_XML && rules.contentnsid ? rules.contentnsid : nsid;
    val->v.idref.identity = identity;
    val->v.idref.name = xml_strdup(name ? name : identity->name);
    return val->v.idref.name ? NO_ERR : ERR_INT_MALLOC_FAILED;
}

status_t list_value(val_value_t *val, typ_def_t *typdef, const xmlChar *text) {
    const qmx_btype_t listtyp = val->btyp == QMX_BT_BITS ? QMX_BT_BITS : QMX_BT_STRING;
    qmx_init_list(&val->v.list, listtyp);
    status_t res = qmx_set_list(listtyp, or_empty(text), &val->v.list);
    if (res == NO_ERR && listtyp == QMX_BT_BITS) {
        res = qmx_finish_list(typdef, &val->v.list);
    }
    return res == NO_ERR ? val_list_ok_errinfo(typdef, val->btyp, &val->v.list, nullptr) : res;
}

// Encoded readers carry base64; a plain text is the bytes themselves unless the node is
// marked as holding base64 (or was set from a schema default, which is base64).
status_t binary_value(val_value_t *val, typ_def_t *typdef, const xmlChar *text,
                      const val_text_rules_t &rules) {
    const xmlChar *str = or_empty(text);
    const uint32_t len = xml_strlen(str);
    if (rules.enc != VAL_TEXT_PLAIN) {
        val->flags |= VAL_FL_ENCODED;
    }
    if (val->flags & (VAL_FL_ENCODED | VAL_FL_DEFSET)) {
        const status_t res = val_binary_ok(typdef, str, val, nullptr);
        return res == NO_ERR && text ? val_set_binary(str, len, val) : res;
    }
    status_t res = val_string_ok_ex(rules.scb, typdef, QMX_BT_BINARY, str, nullptr, logs(rules), false);
    if (res != NO_ERR || len == 0) {
        return res;
    }
    auto *buff = static_cast<unsigned char *>(qmx_mem_alloc(len + 1));
    if (!buff) {
        return ERR_INT_MALLOC_FAILED;
    }
    memcpy(buff, str, len + 1);
    val->v.binary.ustr = buff;
    val->v.binary.ubufflen = len + 1;
    val->v.binary.ustrlen = len;
    return NO_ERR;
}

// The text stays in the value when it was taken, or when the reader keeps refused texts.
status_t keep_text(val_value_t *val, const xmlChar *text, status_t res, const val_text_rules_t &rules) {
    if (res != NO_ERR && !rules.keep_refused) {
        return res;
    }
    if (rules.handover && *rules.handover == text) {
        val->v.str = *rules.handover;  // a long text already on the heap changes hands
        *rules.handover = nullptr;
        return res;
    }
    return val_str_set(val, text, xml_strlen(text)) == NO_ERR ? res : ERR_INT_MALLOC_FAILED;
}

// The text is read in its reader's form, resolved against the schema, and kept in the one
// form the writers map to theirs (registered prefixes on every name), with its parsed path.
status_t instance_value(val_value_t *val, const xmlChar *text, const val_text_rules_t &rules) {
    const val_instid_form_t form = rules.enc == VAL_TEXT_XML    ? VAL_INSTID_XML
                                   : rules.enc == VAL_TEXT_JSON ? VAL_INSTID_JSON
                                                                : VAL_INSTID_PLAIN;
    xmlChar *kept = nullptr;
    status_t res = val_instid_to_kept(text, form, rules.enc == VAL_TEXT_XML ? rules.reader : nullptr, &kept);
    if (res != NO_ERR) {
        return keep_text(val, text, res, rules);
    }
    xpath_pcb_t *pcb = xpath_new_pcb(kept, nullptr);
    if (!pcb) {
        qmx_mem_free(kept);
        return ERR_INT_MALLOC_FAILED;
    }
    obj_template_t *target = nullptr;
    obj_template_t *holder = val->obj ? val->obj : qmx_get_gen_string();
    res = xpath_yang_validate_xmlpath(nullptr, pcb, holder, false, &target);
    if (res == NO_ERR) {
        val->v.str = kept;
        res = val_set_xpathpcb(val, pcb);
        if (res != NO_ERR) {
            xpath_free_pcb(pcb);
        }
        return res;
    }
    if (!rules.quiet) {
        log_debug("\nval_text: instance-identifier '%s' refused (%s)", to_char(text), status_text(res));
    }
    xpath_free_pcb(pcb);
    qmx_mem_free(kept);
    return keep_text(val, text, res, rules);
}

// cls is the class of the value's own type, worked out once per text: it walks the type's chain.
bool schema_instance(const val_value_t *val, typ_string_class_t cls) {
    return cls == TYP_STRING_SCHEMA_INSTANCE || (val->obj && obj_is_schema_instance_string(val->obj));
}

bool xpath_string(const val_value_t *val, typ_string_class_t cls) {
    return cls == TYP_STRING_XPATH || (val->obj && obj_is_xpath_string(val->obj));
}

// The prefixes of an expression read from XML are those in scope at its element: each name
// gets its namespace before the evaluation would look the prefix up among module prefixes.
status_t bind_xml_prefixes(xpath_pcb_t *pcb, xmlTextReaderPtr reader) {
    status_t res = NO_ERR;
    pcb->tokens = tk_tokenize_xpath_string(nullptr, pcb->expr, 1, 1, &res);
    if (!pcb->tokens || res != NO_ERR) {
        tk_free_chain(pcb->tokens);
        pcb->tokens = nullptr;
        return res == ERR_INT_MALLOC_FAILED ? res : ERR_INVALID_XPATH_EXPRESSION_SYNTAX;
    }
    for (auto *tk = dlq_firstRec<tk_token_t>(&pcb->tokens->tkQ); tk; tk = dlq_nextRec(tk)) {
        const xmlChar *pfix = tk->typ == TK_TT_QVARBIND ? nullptr : val_xpath_token_prefix(tk);
        if (pfix && xml_get_namespace_id(reader, pfix, xml_strlen(pfix), false, &tk->nsid) != NO_ERR) {
            return ERR_UNDEFINED_PREFIX;
        }
    }
    return NO_ERR;
}

// The parsed expression of a text: JSON names modules where the value keeps prefixes
// (val_xpath_text.h), the other forms are kept as they are.
status_t new_xpath_pcb(const xmlChar *text, const val_text_rules_t &rules, xpath_pcb_t **pcb) {
    if (rules.enc == VAL_TEXT_JSON) {
        return val_xpath_from_json(text, pcb);
    }
    *pcb = xpath_new_pcb(text, nullptr);
    return *pcb ? NO_ERR : ERR_INT_MALLOC_FAILED;
}

// An XPath expression held as a string: XML and JSON evaluate it once over the tree being
// read (XML with the prefixes in scope at the element), a plain text is checked against the
// schema. The parsed expression stays with the value, and so does its text in the kept form.
status_t xpath_value(val_value_t *val, const xmlChar *text, const val_text_rules_t &rules) {
    xpath_pcb_t *pcb = nullptr;
    status_t res = new_xpath_pcb(text, rules, &pcb);
    if (res != NO_ERR) {
        return res == ERR_INT_MALLOC_FAILED ? res : keep_text(val, text, res, rules);
    }
    if (rules.enc == VAL_TEXT_PLAIN) {
        obj_template_t *root = qmx_get_gen_root();
        res = parse_expr(nullptr, nullptr, pcb, XP_SRC_YANG);
        if (res == NO_ERR) {
            res = root ? xpath1_validate_expr(obj_get_mod(root), root, pcb) : ERR_OPERATION_FAILED;
        }
    } else {
        val_value_t *root = val;
        while (root->parent) {
            root = root->parent;
        }
        res = rules.reader ? bind_xml_prefixes(pcb, rules.reader) : NO_ERR;
        if (res == NO_ERR) {
            xpath_free_result(rules.reader
                                  ? xpath1_eval_xmlexpr(rules.reader, pcb, val, root, false, false, &res)
                                  : xpath1_eval_expr(pcb, val, root, false, false, &res));
        }
    }
    if (res != NO_ERR) {
        xpath_free_pcb(pcb);
        return keep_text(val, text, res, rules);
    }
    res = keep_text(val, rules.enc == VAL_TEXT_JSON ? pcb->expr : text, NO_ERR, rules);
    const status_t kept = res == NO_ERR ? val_set_xpathpcb(val, pcb) : res;
    if (kept != NO_ERR) {
        xpath_free_pcb(pcb);
    }
    return kept;
}

// Strings travel in XML messages, which hold XML characters only (RFC 7950 9.4).
status_t string_value(val_value_t *val, typ_def_t *typdef, const xmlChar *text,
                      const val_text_rules_t &rules) {
    const xmlChar *str = or_empty(text);
    if (!xml_chars_ok(str)) {
        return ERR_INVALID_VALUE;
    }
    if (val->btyp == QMX_BT_INSTANCE_ID) {
        return instance_value(val, str, rules);
    }
    const typ_string_class_t cls =
        val->btyp == QMX_BT_STRING ? typ_get_string_class(typdef) : TYP_STRING_PLAIN;
    if (val->btyp == QMX_BT_STRING && schema_instance(val, cls)) {
        return instance_value(val, str, rules);
    }
    if (val->btyp == QMX_BT_STRING && xpath_string(val, cls)) {
        return xpath_value(val, str, rules);
    }
    // a string that got here is of the plain class: its class is not looked up again
    const status_t res = val->btyp == QMX_BT_STRING ? val_plain_string_ok(typdef, str, nullptr)
                                                    : val_string_ok_ex(rules.scb, typdef, val->btyp, str,
                                                                       nullptr, logs(rules), false);
    return keep_text(val, str, res, rules);
}

// The members in order, each by the same rules; the first that takes the text holds it.
status_t union_value(val_value_t *val, typ_def_t *typdef, const xmlChar *text,
                     const val_text_rules_t &rules) {
    val_text_rules_t trial = rules;
    trial.keep_refused = false;
    trial.handover = nullptr;
    trial.quiet = true;
    const status_t res = typ_try_union_members(typdef, ERR_INVALID_VALUE, [&](typ_def_t *member) {
        const qmx_btype_t btyp = typ_get_basetype(member);
        val->btyp = btyp;
        const status_t tried = val_text_set(val, member, text, trial);
        if (tried != NO_ERR) {
            clean_value(val, FALSE);
            memset(&val->v, 0, sizeof(val->v));
            return tried;
        }
        if (btyp != QMX_BT_UNION) {
            val->typdef = member;
        }
        if ((btyp == QMX_BT_INSTANCE_ID || btyp == QMX_BT_LEAFREF) && typ_get_constrained(member)) {
            val->flags |= VAL_FL_UNION_REQINST;
        }
        return NO_ERR;
    });
    if (res == ERR_INT_MALLOC_FAILED || res == ERR_INVALID_VALUE) {
        val->btyp = QMX_BT_UNION;  // no member holds the value
    }
    return res;
}

}  // namespace

bool val_text_json_bare(qmx_btype_t btyp) {
    switch (btyp) {
        case QMX_BT_BOOLEAN:
        case QMX_BT_INT8:
        case QMX_BT_INT16:
        case QMX_BT_INT32:
        case QMX_BT_UINT8:
        case QMX_BT_UINT16:
        case QMX_BT_UINT32:
        case QMX_BT_FLOAT64:
            return true;
        default:
            return false;
    }
}

status_t val_text_set(val_value_t *val, typ_def_t *typdef, const xmlChar *text,
                      const val_text_rules_t &rules) {
    QMX_RET_IF_MISSING(!val || !typdef, ERR_MISSING_PARAMETER);
    if (rules.enc == VAL_TEXT_JSON && !json_token_ok(typdef, val->btyp, rules.json)) {
        return ERR_INVALID_VALUE;
    }
    switch (val->btyp) {
        case QMX_BT_BOOLEAN:
            return boolean_value(val, text, rules);
        case QMX_BT_EMPTY:
            return empty_value(val, text, rules);
        case QMX_BT_ENUM:
            return enum_value(val, typdef, text);
        case QMX_BT_IDREF:
            return idref_value(val, typdef, text, rules);
        case QMX_BT_BITS:
        case QMX_BT_SLIST:
            return list_value(val, typdef, text);
        case QMX_BT_BINARY:
            return binary_value(val, typdef, text, rules);
        case QMX_BT_STRING:
        case QMX_BT_LEAFREF:
        case QMX_BT_INSTANCE_ID:
            return string_value(val, typdef, text, rules);
        case QMX_BT_UNION:
            return union_value(val, typdef, text, rules);
        default:
            if (qmx_btype_is_numeric(val->btyp)) {
                return number_value(val, typdef, text, rules);
            }
            QMX_INTERNAL_ERROR();
            return ERR_INT_INVALID_VALUE;
    }
}
