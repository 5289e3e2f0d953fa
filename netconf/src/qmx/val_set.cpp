/*
 * Turns text into typed value nodes and maintains the private data attached to them. Most text
 * ends in val_set_simval_str, which clears the node, fixes its type, name and namespace, and hands
 * the text to val_text_set; the plain string path and binary content store theirs separately. The
 * constructors pair a fresh node with one of these setters and free it again on failure, so a
 * caller receives a complete node or null. Private names, variable expressions and cached leafref
 * copies hang off the node's side and extra records, which are created on first use.
 */
#include "val_set.h"

#include <cstring>

#include "log.h"
#include "obj_access.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_search.h"
#include "qmx_list.h"
#include "qmx_list_finish.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "ses.h"
#include "tk.h"
#include "typ_base.h"
#include "typ_enum.h"
#include "val_check.h"
#include "val_child.h"
#include "val_enubit.h"
#include "val_simval.h"
#include "val_text.h"
#include "val_util.h"
#include "xml_rd.h"
#include "xml_util.h"
#include "xpath.h"

namespace {

// Lets a null text be copied like an empty one, so that a null copy in store_copy can only mean
// that memory ran out.
const xmlChar *or_empty(const xmlChar *text) {
    return text ? text : to_xml("");
}

// Overwrites v.str without releasing what was there, so it is meant for a node that holds no
// string yet. The node owns the copy.
status_t store_copy(val_value_t *val, const xmlChar *valstr) {
    val->v.str = xml_strdup(or_empty(valstr));
    return val->v.str ? NO_ERR : ERR_INT_MALLOC_FAILED;
}

// Any and anydata content set from text is kept as a plain string.
void take_base_type(val_value_t *val, typ_def_t **typdef) {
    // The type pointer is passed by address because the any and anydata case replaces it too. The
    // caller then records the string type, keeping btyp, obj and typdef in agreement.
    val->btyp = typ_get_basetype(*typdef);
    if (val->btyp == QMX_BT_ANY || val->btyp == QMX_BT_ANYDATA) {
        val->btyp = QMX_BT_STRING;
        val->obj = qmx_get_gen_string();
        *typdef = typ_get_basetype_typdef(QMX_BT_STRING);
    }
}

}  // namespace

status_t val_set_simval_str(val_value_t *val, typ_def_t *typdef, xmlns_id_t nsid, const xmlChar *valname,
                            uint32_t valnamelen, const xmlChar *valstr) {
    QMX_RET_IF_MISSING(!val || !typdef, ERR_MISSING_PARAMETER);
    // a node that held a complex value (a parameter given on a command line without a value)
    // reads its own name as a true boolean
    val_text_rules_t rules;
    // Read before take_base_type overwrites btyp, since the answer depends on what the node held
    // earlier. A fresh node with QMX_BT_NONE does not get the rule.
    rules.name_is_true = val->btyp != QMX_BT_NONE && !typ_is_simple(val->btyp);
    clean_value(val, FALSE);
    // Zeroes the whole union, so no pointer or number of the previous type can be read as part of
    // the new one.
    memset(&val->v, 0, sizeof(val->v));
    take_base_type(val, &typdef);
    // A name already on the node wins over valname. To rename a node, call val_set_name instead.
    if (!val->name && valname) {
        val_set_name(val, valname, valnamelen);
    }
    // A node that came with its own object keeps it; only one without any falls back to the
    // generic string object.
    if (!val->obj) {
        val->obj = qmx_get_gen_string();
    }
    val->nsid = nsid;
    // This is the type after take_base_type, which can differ from the one the caller passed.
    val->typdef = typdef;
    return val_text_set(val, typdef, valstr, rules);
}

status_t val_set_simval(val_value_t *val, typ_def_t *typdef, xmlns_id_t nsid, const xmlChar *valname,
                        const xmlChar *valstr) {
    QMX_RET_IF_MISSING(!val || !typdef, ERR_MISSING_PARAMETER);
    // A null name counts as length 0 and leaves the node's name alone, because the setter looks at
    // the length only when a name is given.
    const uint32_t len = valname ? static_cast<uint32_t>(xmlStrlen(valname)) : 0;
    return val_set_simval_str(val, typdef, nsid, valname, len, valstr);
}

status_t val_set_string(val_value_t *val, const xmlChar *valname, const xmlChar *valstr) {
    QMX_RET_IF_MISSING(!val, ERR_MISSING_PARAMETER);
    // The namespace is set to 0 here, so callers that need one, such as val_make_string and
    // read_key_step, assign nsid after this call and not before.
    return val_set_simval(val, typ_get_basetype_typdef(QMX_BT_STRING), 0, valname, valstr);
}

// The caller owns the returned node. On null, the reason is in *res, except when typdef or res
// itself was missing.
val_value_t *val_make_simval(typ_def_t *typdef, xmlns_id_t nsid, const xmlChar *valname,
                             const xmlChar *valstr, status_t *res) {
    QMX_RET_IF_MISSING(!typdef || !res, nullptr);
    val_value_t *val = val_new_value();
    if (!val) {
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    *res = val_set_simval(val, typdef, nsid, valname, valstr);
    if (*res != NO_ERR) {
        val_free_value(val);
        return nullptr;
    }
    return val;
}

// Reports failure by null alone, so running out of memory and a refused text look the same to the
// caller.
val_value_t *val_make_string(xmlns_id_t nsid, const xmlChar *valname, const xmlChar *valstr) {
    val_value_t *val = val_new_value();
    if (!val) {
        return nullptr;
    }
    if (val_set_string(val, valname, valstr) != NO_ERR) {
        val_free_value(val);
        return nullptr;
    }
    val->nsid = nsid;
    return val;
}

val_value_t *val_make_empty(xmlns_id_t nsid, const xmlChar *valname, status_t *res) {
    // Namespace 0 is refused here, although val_make_simval itself would accept it.
    QMX_RET_IF_MISSING(!valname || !res || nsid == 0, nullptr);
    typ_def_t *typdef = typ_get_basetype_typdef(QMX_BT_EMPTY);
    if (!typdef) {
        *res = ERR_OPERATION_FAILED;
        return nullptr;
    }
    return val_make_simval(typdef, nsid, valname, to_xml(""), res);
}

namespace {

// A backslash pair other than the four known escapes is kept as it was written.
status_t unescape_text(const xmlChar *text, uint32_t len, xmlChar **out, uint32_t *outlen) {
    // The input length plus a terminator is always enough, since a pair of input characters yields
    // at most two output characters. The four characters a, backslash, n, b become three: a,
    // newline, b.
    auto *buff = static_cast<xmlChar *>(qmx_mem_alloc(len + 1));
    if (!buff) {
        return ERR_INT_MALLOC_FAILED;
    }
    uint32_t n = 0;
    for (uint32_t i = 0; i < len; i++) {
        const xmlChar ch = text[i];
        // A bare double quote is refused, and so is a backslash in last position. The second test
        // also keeps the read of the following character below within len.
        if (ch == '"' || (ch == '\\' && i + 1 == len)) {
            qmx_mem_free(buff);
            return ERR_INVALID_VALUE;
        }
        if (ch != '\\') {
            buff[n++] = ch;
            continue;
        }
        // Advancing i here consumes both characters of the pair, so an escaped quote or backslash
        // is not examined again by the loop.
        const xmlChar next = text[++i];
        if (next == '"' || next == '\\') {
            buff[n++] = next;
        } else if (next == 'n') {
            buff[n++] = '\n';
        } else if (next == 't') {
            buff[n++] = '\t';
        } else {
            // An unknown pair such as backslash and q stays as two characters, which leaves
            // patterns like \d intact.
            buff[n++] = ch;
            buff[n++] = next;
        }
    }
    buff[n] = 0;
    *out = buff;
    *outlen = n;
    return NO_ERR;
}

// Plain strings are stored directly, while every other type goes through val_set_simval_str. The
// text need not be terminated, as len bounds it.
status_t set_string_text(val_value_t *val, const xmlChar *valname, typ_def_t *typdef, const xmlChar *text,
                         uint32_t len) {
    if (typdef) {
        val->typdef = typdef;
        val->btyp = typ_get_basetype(typdef);
        // an instance-identifier is resolved like any other typed text
        if (val->btyp != QMX_BT_STRING) {
            // The typed setter takes no text length, so a terminated copy is made for it. That
            // copy is temporary and is freed whatever the result.
            xmlChar *copy = xml_strndup(text ? text : to_xml(""), text ? len : 0);
            if (!copy) {
                return ERR_INT_MALLOC_FAILED;
            }
            status_t res = val_set_simval_str(val, typdef, 0, nullptr, 0, copy);
            qmx_mem_free(copy);
            return res;
        }
    } else {
        val->typdef = typ_get_basetype_typdef(QMX_BT_STRING);
        val->btyp = QMX_BT_STRING;
    }
    if (valname && !val->name) {
        val_set_name(val, valname, static_cast<uint32_t>(xmlStrlen(valname)));
    }
    xmlChar *copy = xml_strndup(text ? text : to_xml(""), text ? len : 0);
    if (!copy) {
        return ERR_INT_MALLOC_FAILED;
    }
    // A string goes out in XML: control characters and broken UTF-8 would make the message
    // malformed, so such text is refused here as every reader refuses it.
    if (!xml_chars_ok(copy)) {
        qmx_mem_free(copy);
        return ERR_INVALID_VALUE;
    }
    // The node takes over the checked copy; from here on it must not be freed separately.
    val->v.str = copy;
    return NO_ERR;
}

}  // namespace

status_t val_set_string3(val_value_t *val, const xmlChar *valname, typ_def_t *typdef, const xmlChar *valstr,
                         uint32_t valstrlen, boolean unescape) {
    if (!val) {
        return ERR_OPERATION_FAILED;
    }
    // With nothing to unescape, the text is passed on directly and the extra buffer is avoided. A
    // null text ends up as an empty value.
    if (!unescape || !valstr || valstrlen == 0) {
        return set_string_text(val, valname, typdef, valstr, valstrlen);
    }
    xmlChar *plain = nullptr;
    uint32_t plainlen = 0;
    status_t res = unescape_text(valstr, valstrlen, &plain, &plainlen);
    if (res == NO_ERR) {
        res = set_string_text(val, valname, typdef, plain, plainlen);
        // set_string_text makes its own copy, so the unescaped buffer can go on success and
        // failure alike. When unescape_text fails it has already freed its buffer.
        qmx_mem_free(plain);
    }
    return res;
}

status_t val_set_string_len(val_value_t *val, const xmlChar *valname, typ_def_t *typdef,
                            const xmlChar *valstr, uint32_t valstrlen) {
    return val_set_string3(val, valname, typdef, valstr, valstrlen, FALSE);
}

val_value_t *val_make_binary(xmlns_id_t nsid, const xmlChar *valname, const xmlChar *valstr,
                             uint32_t valstrlen) {
    QMX_RET_IF_MISSING(!valname, nullptr);
    if (!valstr) {
        return nullptr;
    }
    val_value_t *val = val_new_value();
    if (!val) {
        return nullptr;
    }
    val_init_from_template(val, qmx_get_gen_binary());
    // The flag is read after the template has been applied and decides how the setter is told to
    // treat valstr.
    const bool b64 = (val->flags & VAL_FL_ENCODED) != 0;
    if (val_set_simval_binary2(val, valstr, valstrlen, b64) != NO_ERR) {
        val_free_value(val);
        return nullptr;
    }
    val->nsid = nsid;
    val_set_name(val, valname, static_cast<uint32_t>(xmlStrlen(valname)));
    return val;
}

// ------------------------------------------------------------------ names

status_t new_extra(val_value_t *val) {
    QMX_RET_IF_MISSING(!val, ERR_MISSING_PARAMETER);
    return val_get_or_make_extra(val) ? NO_ERR : ERR_INT_MALLOC_FAILED;
}

const xmlChar *val_get_dname(const val_value_t *val) {
    return val && val->side ? val->side->dname : nullptr;
}

status_t val_set_dname2(val_value_t *val, const xmlChar *name, uint32_t namelen) {
    QMX_RET_IF_MISSING(!val || !name, ERR_MISSING_PARAMETER);
    val_side_t *side = val_get_or_make_short_side(val);
    // The copy is made before the old one is freed, so name may point into the current private
    // name, and a failed allocation leaves the node unchanged.
    xmlChar *copy = side ? xml_strndup(name, namelen) : nullptr;
    if (!copy) {
        return ERR_INT_MALLOC_FAILED;
    }
    // A name that pointed at the old private copy must follow to the new one, or it would refer to
    // freed memory. Two null pointers also compare equal, so an unnamed node gains its name here.
    // A name borrowed from elsewhere is left alone, which is why callers assign val_get_dname
    // afterwards.
    if (val->name == side->dname) {
        val->name = copy;
    }
    qmx_mem_free(side->dname);
    side->dname = copy;
    return NO_ERR;
}

status_t val_set_dname(val_value_t *val, const xmlChar *name) {
    QMX_RET_IF_MISSING(!val || !name, ERR_MISSING_PARAMETER);
    return val_set_dname2(val, name, static_cast<uint32_t>(xmlStrlen(name)));
}

void val_set_name(val_value_t *val, const xmlChar *name, uint32_t namelen) {
    QMX_VOID_IF_MISSING(!val || !name);
    // An equal name returns early and keeps its present storage, borrowed or private. The length
    // is compared first, so "mtu" does not match the first three characters of "mtu-size".
    if (val->name && static_cast<uint32_t>(xmlStrlen(val->name)) == namelen &&
        !xmlStrncmp(val->name, name, static_cast<int>(namelen))) {
        return;
    }
    if (val_set_dname2(val, name, namelen) != NO_ERR) {
        QMX_INTERNAL_ERROR();
        // The function returns no status, so a failed copy shows as a null name rather than as the
        // old, wrong one.
        val->name = nullptr;
        return;
    }
    val->name = val_get_dname(val);
}

void val_set_qname(val_value_t *val, xmlns_id_t nsid, const xmlChar *name, uint32_t namelen) {
    QMX_VOID_IF_MISSING(!val || !name);
    val->nsid = nsid;
    val_set_name(val, name, namelen);
}

// Gives the node and all its descendants private names, so that the tree no longer depends on name
// strings held elsewhere. It stops at the first failure; nodes done by then keep their copies, and
// a repeated call passes over them.
status_t val_set_dname_tree(val_value_t *val) {
    QMX_RET_IF_MISSING(!val, ERR_MISSING_PARAMETER);
    if (!val->name) {
        return ERR_MISSING_PARAMETER;
    }
    if (!val_get_dname(val)) {
        status_t res = val_set_dname(val, val->name);
        if (res != NO_ERR) {
            return res;
        }
        // val_set_dname leaves a borrowed name in place, so the switch to the private copy has to
        // be made here.
        val->name = val_get_dname(val);
    }
    for (val_value_t *child = val_get_first_child(val); child; child = val_get_next_child(child)) {
        status_t res = val_set_dname_tree(child);
        if (res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

const xmlChar *val_get_varexpr(const val_value_t *val) {
    return val && val_extra(val) ? val_extra(val)->varexpr : nullptr;
}

status_t val_set_varexpr(val_value_t *val, const xmlChar *varexpr) {
    QMX_RET_IF_MISSING(!val || !varexpr, ERR_MISSING_PARAMETER);
    val_extra_t *extra = val_get_or_make_extra(val);
    // Copying before the free keeps the old expression when memory runs out, and allows varexpr to
    // be that old expression itself.
    xmlChar *copy = extra ? xml_strdup(varexpr) : nullptr;
    if (!copy) {
        return ERR_INT_MALLOC_FAILED;
    }
    qmx_mem_free(extra->varexpr);
    extra->varexpr = copy;
    return NO_ERR;
}

void val_clear_varexpr(val_value_t *val) {
    QMX_VOID_IF_MISSING(!val);
    if (val_extra(val)) {
        qmx_mem_free(val_extra(val)->varexpr);
        // Cleared so that a later set or clear does not free the same string twice.
        val_extra(val)->varexpr = nullptr;
    }
}

void val_set_wildcard_string(val_value_t *val) {
    QMX_VOID_IF_MISSING(!val);
    val->flags |= VAL_FL_WILDCARD;
}

// ------------------------------------------------------------------ defaults, leafrefs

status_t val_reset_to_default(val_value_t *val) {
    QMX_RET_IF_MISSING(!val || !val->obj, ERR_MISSING_PARAMETER);
    // The default is looked up before anything is cleared, so a node whose object has none keeps
    // its value.
    const xmlChar *def = obj_get_default(val->obj);
    if (!def) {
        return ERR_OPERATION_FAILED;
    }
    clean_value(val, FALSE);
    memset(&val->v, 0, sizeof(val->v));
    if (obj_get_basetype(val->obj) == QMX_BT_UNION) {
        init_from_template(val, val->obj, QMX_BT_UNION);
    }
    const xmlChar *name = val->name;
    status_t res = val_set_simval_str(val, obj_get_typdef(val->obj), val->nsid, name,
                                      name ? static_cast<uint32_t>(xmlStrlen(name)) : 0, def);
    // the mark also tells a caller that a failed default was tried
    val->flags |= VAL_FL_DEFSET;
    return res;
}

status_t val_set_empty_leaf(val_value_t *val) {
    QMX_RET_IF_MISSING(!val, ERR_MISSING_PARAMETER);
    typ_def_t *typdef = typ_get_basetype_typdef(QMX_BT_EMPTY);
    if (!typdef) {
        return ERR_MISSING_PARAMETER;
    }
    // The node's own namespace comes first, then that of its object, and 0 if it has neither.
    xmlns_id_t nsid = val->nsid ? val->nsid : (val->obj ? obj_get_nsid(val->obj) : 0);
    return val_set_simval(val, typdef, nsid, val->name, nullptr);
}

// Builds a separate value of the type the leafref points to, parsed from the leafref's text. The
// caller owns the result; null means that the node is not a leafref, has no known target, or holds
// text the target type refuses.
val_value_t *val_convert_leafref(const val_value_t *val) {
    if (!val || !val->obj) {
        return nullptr;
    }
    typ_def_t *typdef = nullptr;
    switch (obj_get_basetype(val->obj)) {
        case QMX_BT_UNION:
            // For a union, the schema type does not tell which member matched, so the type
            // recorded on the value is used. The btyp test below then drops values that matched
            // some other member.
            typdef = val->typdef;
            break;
        case QMX_BT_LEAFREF:
            typdef = obj_get_typdef(val->obj);
            break;
        default:
            return nullptr;
    }
    typ_def_t *target = typdef ? typ_get_xref_typdef(typdef) : nullptr;
    if (!target || val->btyp != QMX_BT_LEAFREF) {
        return nullptr;
    }
    const xmlns_id_t nsid = val->nsid ? val->nsid : obj_get_nsid(val->obj);
    status_t res = NO_ERR;
    val_value_t *copy = val_make_simval(target, nsid, val->name, val->v.str, &res);
    if (copy) {
        // The copy keeps the leafref's own schema object, although its type is that of the target.
        copy->obj = val->obj;
    }
    return copy;
}

// Returns the converted copy, made on first request and kept in the extra record. The node owns
// it, so callers must not free it; val_clear_leafref_value does.
val_value_t *val_get_leafref_value(val_value_t *val) {
    if (!val || !val->obj) {
        return nullptr;
    }
    if (val_extra(val) && val_extra(val)->leafref_val) {
        return val_extra(val)->leafref_val;
    }
    val_extra_t *extra = val_get_or_make_extra(val);
    if (!extra) {
        return nullptr;
    }
    // A failed conversion stores null, which looks the same as not yet converted, so the next call
    // tries again.
    extra->leafref_val = val_convert_leafref(val);
    return extra->leafref_val;
}

void val_clear_leafref_value(val_value_t *val) {
    QMX_VOID_IF_MISSING(!val);
    if (val_extra(val)) {
        val_free_value(val_extra(val)->leafref_val);
        val_extra(val)->leafref_val = nullptr;
    }
}

// ------------------------------------------------------------------ metadata

namespace {

// An attribute's value is read as XML content is; a binary annotation keeps its text.
status_t meta_value(ses_scb_t *scb, typ_def_t *typdef, const xmlChar *text, xmlns_id_t textnsid,
                    val_value_t *meta) {
    // Binary text is only checked against the type and then stored as written, without being
    // decoded. Everything else is parsed into its typed form.
    if (meta->btyp == QMX_BT_BINARY) {
        const status_t res = val_string_ok_ex(scb, typdef, meta->btyp, text, nullptr, TRUE, FALSE);
        return res == NO_ERR ? store_copy(meta, text) : res;
    }
    val_text_rules_t rules;
    rules.enc = VAL_TEXT_XML;
    rules.scb = scb;
    rules.reader = scb ? scb->reader : nullptr;
    // The namespace that came with the attribute's value is handed on for the parser's use.
    rules.contentnsid = textnsid;
    return val_text_set(meta, typdef, text, rules);
}

}  // namespace

// Fills a node supplied by the caller and does not free it on failure, so a partly filled retval
// remains the caller's to release, as val_new_meta does.
status_t val_parse_meta(ses_scb_t *scb, typ_def_t *typdef, xml_attr_t *attr, val_value_t *retval) {
    QMX_RET_IF_MISSING(!attr || !retval || !typdef, ERR_MISSING_PARAMETER);
    retval->typdef = typdef;
    retval->flags |= VAL_FL_META;
    retval->btyp = typ_get_basetype(typdef);
    // A namespace declaration is stored under attr_qname, other attributes under attr_name.
    const bool is_decl = attr->attr_ns != 0 && attr->attr_ns == xmlns_ns_id();
    status_t res = val_set_dname(retval, is_decl ? attr->attr_qname : attr->attr_name);
    if (res != NO_ERR) {
        return res;
    }
    retval->name = val_get_dname(retval);
    retval->nsid = attr->attr_ns;
    retval->obj = qmx_get_gen_string();
    if (attr->attr_xpcb) {
        val_extra_t *extra = val_get_or_make_extra(retval);
        // The value gets its own clone of the parsed XPath, independent of the attribute's.
        if (!extra || !(extra->xpathpcb = xpath_clone_pcb(attr->attr_xpcb))) {
            return ERR_INT_MALLOC_FAILED;
        }
    }
    return meta_value(scb, typdef, attr->attr_val ? attr->attr_val : to_xml(""), attr->attr_valnsid, retval);
}

status_t val_new_meta(ses_scb_t *scb, typ_def_t *typdef, xml_attr_t *attr, val_value_t **retval) {
    QMX_RET_IF_MISSING(!retval, ERR_MISSING_PARAMETER);
    *retval = nullptr;
    val_value_t *meta = val_new_value();
    if (!meta) {
        return ERR_INT_MALLOC_FAILED;
    }
    val_init_from_template(meta, qmx_get_gen_string());
    const status_t res = val_parse_meta(scb, typdef, attr, meta);
    if (res != NO_ERR) {
        val_free_value(meta);
        return res;
    }
    *retval = meta;
    return NO_ERR;
}

// The session argument is not used. Unlike val_new_meta, this leaves *retval untouched on failure,
// so callers must go by the status.
status_t val_parse_json_meta(ses_scb_t *, typ_def_t *typdef, const xmlChar *modname, const xmlChar *attrname,
                             const xmlChar *valstr, val_value_t **retval) {
    QMX_RET_IF_MISSING(!typdef || !attrname || !valstr || !retval, ERR_MISSING_PARAMETER);
    val_value_t *meta = val_new_value();
    if (!meta) {
        return ERR_INT_MALLOC_FAILED;
    }
    val_init_from_template(meta, qmx_get_gen_string());
    meta->typdef = typdef;
    meta->flags |= VAL_FL_META;
    meta->btyp = typ_get_basetype(typdef);
    status_t res = val_set_dname(meta, attrname);
    if (res == NO_ERR) {
        meta->name = val_get_dname(meta);
        meta->obj = qmx_get_gen_string();
        // An annotation without a module name is placed in the library's own namespace.
        const xmlns_id_t nsid = modname ? xmlns_find_ns_by_module(modname) : xmlns_qmx_id();
        res = val_set_simval(meta, typdef, nsid, attrname, valstr);
    }
    if (res != NO_ERR) {
        val_free_value(meta);
        return res;
    }
    *retval = meta;
    return NO_ERR;
}

// ------------------------------------------------------------------ leaf-list defaults

status_t val_reset_leaf_list_defaults(val_value_t *val) {
    QMX_RET_IF_MISSING(!val, ERR_MISSING_PARAMETER);
    status_t res = val_reset_to_default(val);
    if (res != NO_ERR) {
        return res;
    }
    qmx_backptr_t *cur = nullptr;
    // Positions cur on the default that val already holds, so the loop starts with the second one.
    if (!obj_get_first_default(val->obj, &cur) || !val->parent) {
        return ERR_OPERATION_FAILED;
    }
    for (const xmlChar *def = obj_get_next_default(val->obj, cur, &cur); def;
         def = obj_get_next_default(val->obj, cur, &cur)) {
        // Preset to a failure, so a null entry cannot be reported as success even if the builder
        // leaves the status alone.
        res = ERR_OPERATION_FAILED;
        val_value_t *entry = val_make_simval_obj(val->obj, def, &res);
        if (!entry) {
            return res;
        }
        entry->flags |= VAL_FL_DEFSET;
        res = val_child_add(entry, val->parent);
        if (res != NO_ERR) {
            // A refused entry still belongs to this function; one that was added belongs to the
            // parent.
            val_free_value(entry);
            return res;
        }
    }
    return NO_ERR;
}

// ------------------------------------------------------------------ insert keys

namespace {

// One [name='value'] step of the key predicate chain.
status_t read_key_step(tk_chain_t *tkc, val_value_t *entry, xmlns_id_t nsid) {
    // The step is matched token by token: for [name='eth0'] the second token gives the key name
    // and the fourth the value eth0. A missing or different token ends the step before any node is
    // made.
    static constexpr tk_type_t expected[] = {TK_TT_LBRACK, TK_TT_TSTRING, TK_TT_EQUAL, TK_TT_QSTRING,
                                             TK_TT_RBRACK};
    const xmlChar *name = nullptr;
    const xmlChar *value = nullptr;
    for (tk_type_t want : expected) {
        tk_token_t *tk = tk_advance(tkc);
        if (!tk) {
            return ERR_EOF_REACHED;
        }
        // The value position accepts any string or number token, so an unquoted number passes as
        // well. The other positions need the exact type.
        const bool ok =
            want == TK_TT_QSTRING ? tk_type_is_string(tk->typ) || tk_type_is_num(tk->typ) : tk->typ == want;
        if (!ok) {
            return ERR_WRONG_TOKEN_TYPE;
        }
        if (want == TK_TT_TSTRING) {
            name = tk->val;
        } else if (want == TK_TT_QSTRING) {
            value = tk->val;
        }
    }
    val_value_t *key = val_new_value();
    if (!key) {
        return ERR_INT_MALLOC_FAILED;
    }
    // name and value still point into the tokens; the setter makes the copies the key node needs.
    status_t res = val_set_string(key, name, value);
    if (res == NO_ERR) {
        key->nsid = nsid;
        res = val_child_add(key, entry);
    }
    if (res != NO_ERR) {
        val_free_value(key);
    }
    return res;
}

}  // namespace

// Builds a list entry holding only the keys named by the insert expression of sourceval. The
// caller owns the entry, and res may be null when the reason for a failure is of no interest.
val_value_t *val_make_from_insertxpcb(val_value_t *sourceval, status_t *res) {
    status_t local = NO_ERR;
    status_t &out = res ? *res : local;
    val_value_t *entry = val_new_value();
    if (!entry) {
        out = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    if (sourceval && sourceval->obj) {
        val_init_from_template(entry, sourceval->obj);
    } else {
        QMX_INTERNAL_ERROR();
    }
    const xpath_pcb_t *pcb =
        sourceval && val_editvars(sourceval) ? val_editvars(sourceval)->insertxpcb : nullptr;
    // A null sourceval also ends here, because pcb is then null, so it is not dereferenced further
    // down.
    if (!pcb || !pcb->tokens || pcb->parse_status != NO_ERR) {
        out = ERR_OPERATION_FAILED;
        val_free_value(entry);
        return nullptr;
    }
    const xmlns_id_t nsid = sourceval->nsid ? sourceval->nsid : obj_get_nsid(sourceval->obj);
    tk_chain_t *tkc = pcb->tokens;
    // The chain belongs to the stored expression and may have been read before, so reading has to
    // restart at its beginning.
    tk_reset_chain(tkc);
    // At least one key step is required. [name='a'][type='b'] takes two passes, the second because
    // the next token is again a left bracket.
    do {
        out = read_key_step(tkc, entry, nsid);
    } while (out == NO_ERR && tk_next_typ(tkc) == TK_TT_LBRACK);
    if (out == NO_ERR) {
        // The index chain is built last, since the key children it refers to must already be in
        // the entry.
        out = val_gen_index_chain(entry->obj, entry);
    }
    if (out != NO_ERR) {
        val_free_value(entry);
        return nullptr;
    }
    return entry;
}

// Returns no status: when the extra record cannot be allocated, the node is initialised but has no
// callback, and only the log tells.
void val_init_virtual(val_value_t *val, val_getcb_fn_t cbfn, obj_template_t *obj) {
    QMX_VOID_IF_MISSING(!val || !cbfn || !obj);
    init_from_template(val, obj, obj_get_basetype(obj));
    val_extra_t *extra = val_get_or_make_extra(val);
    if (!extra) {
        log_error("\nError: init virual object failed (%s)", status_text(ERR_INT_MALLOC_FAILED));
        return;
    }
    extra->getcb = cbfn;
}

// ------------------------------------------------------------------ object-typed builders

val_value_t *val_new_child_val(xmlns_id_t nsid, const xmlChar *name, boolean copyname, val_value_t *parent,
                               op_editop_t editop, obj_template_t *obj) {
    val_value_t *val = val_new_value();
    if (!val) {
        return nullptr;
    }
    if (obj) {
        // The template is applied first, so the namespace, edit operation and name passed by the
        // caller override whatever it set.
        val_init_from_template(val, obj);
    }
    // Only the back pointer is set. The node is not inserted among the parent's children, which
    // remains for the caller to do.
    val->parent = parent;
    val->editop = editop;
    val->nsid = nsid;
    if (copyname && name) {
        if (val_set_dname(val, name) != NO_ERR) {
            val_free_value(val);
            return nullptr;
        }
        val->name = val_get_dname(val);
    } else {
        // Without copyname the pointer is borrowed, so the string must outlive the node or be
        // replaced through val_set_dname_tree.
        val->name = name;
    }
    return val;
}

val_value_t *val_make_simval_obj(obj_template_t *obj, const xmlChar *valstr, status_t *res) {
    QMX_RET_IF_MISSING(!obj || !res, nullptr);
    // Only leafs and leaf-list entries hold a single simple value, so other kinds are refused
    // before anything is allocated.
    if (obj->kind != OBJ_KIND_LEAF && obj->kind != OBJ_KIND_LEAF_LIST) {
        *res = ERR_WRONG_DATA_TYPE;
        return nullptr;
    }
    val_value_t *val = val_new_value();
    if (!val) {
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    val_init_from_template(val, obj);
    *res = val_set_simval_obj(val, obj, valstr);
    if (*res != NO_ERR) {
        val_free_value(val);
        return nullptr;
    }
    return val;
}

status_t val_add_child_leaf(val_value_t *parent, const char *name, const xmlChar *text) {
    QMX_RET_IF_MISSING(!parent || !name, ERR_MISSING_PARAMETER);
    obj_template_t *obj = parent->obj ? obj_find_child(parent->obj, nullptr, to_xml(name)) : nullptr;
    if (!obj) {
        return ERR_NOT_FOUND;
    }
    status_t res = NO_ERR;
    val_value_t *leaf = val_make_simval_obj(obj, text, &res);
    if (!leaf) {
        // Guards against returning NO_ERR when no leaf was made.
        return res == NO_ERR ? ERR_INT_MALLOC_FAILED : res;
    }
    res = val_child_add(leaf, parent);
    if (res != NO_ERR) {
        val_free_value(leaf);
    }
    return res;
}

// Type, namespace and name all come from the schema object, but the name is applied only if the
// node has none yet.
status_t val_set_simval_obj(val_value_t *val, obj_template_t *obj, const xmlChar *valstr) {
    QMX_RET_IF_MISSING(!val || !obj, ERR_MISSING_PARAMETER);
    const xmlChar *name = obj_get_name(obj);
    return val_set_simval_str(val, obj_get_typdef(obj), obj_get_nsid(obj), name,
                              name ? static_cast<uint32_t>(xmlStrlen(name)) : 0, valstr);
}
