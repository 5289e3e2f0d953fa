#include "mgr_val_parse.h"

#include <libxml/xmlstring.h>

#include <cstring>
#include <string>
#include <string_view>

#include "log.h"
#include "mgr_xml.h"
#include "obj_access.h"
#include "obj_child.h"
#include "obj_meta.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_search.h"
#include "op.h"
#include "qmx.h"
#include "qmx_num.h"
#include "qmx_settings.h"
#include "typ.h"
#include "typ_base.h"
#include "typ_userdef.h"
#include "val_child.h"
#include "val_print.h"
#include "val_query.h"
#include "val_set.h"
#include "val_text.h"
#include "val_util.h"
#include "xml_parse.h"
#include "xml_util.h"
#include "xmlns.h"
#include "xpath.h"
#include "xpath_path.h"

namespace {

// The object a child element was last found as, one to a slot chosen by parent, namespace
// and name: a reply repeats a few element names many times under the same parents, and a
// lookup walks the parent's children comparing names. A slot only answers for the parents,
// namespace and name it was filled for, so a collision costs a lookup, never a wrong object.
inline constexpr size_t CHILD_MEMO_SLOTS = 64;

struct child_memo_t {
    obj_template_t *parent;
    obj_template_t *parent2;
    xmlns_id_t nsid;
    obj_template_t *child;  // null: the slot is empty
};

// What one parse keeps beside the values: the text of the last leaf whose content its type
// refused, which "adapt" turns into a string (a refused number leaves its value empty), the
// namespaces its nodes met last, so that a reply of many entries asks the registry once per
// URI rather than once per element, and the objects of child elements found so far.
struct parse_ctx_t {
    ses_scb_t *scb;
    std::string refused;
    bool has_refused = false;
    xml_ns_memo_t nsmemo{};
    child_memo_t children[CHILD_MEMO_SLOTS]{};
};

// A node that reads the document being parsed: it shares the parse's namespace memo, and
// leaves namespace declarations in the reader unless the session keeps them as metadata.
void use_node(parse_ctx_t &ctx, xml_node_t *node) {
    node->nsmemo = &ctx.nsmemo;
    node->skip_ns_decls = ctx.scb->keep_xmlns ? FALSE : TRUE;
}

status_t parse_btype(parse_ctx_t &ctx, obj_template_t *obj, const xml_node_t *startnode, val_value_t *val);
status_t parse_complex(parse_ctx_t &ctx, obj_template_t *obj, obj_template_t *obj2,
                       const xml_node_t *startnode, val_value_t *val, bool datapath);

const char *name_or_none(const xmlChar *name) {
    return name ? to_char(name) : "none";
}

bool is_text(const xmlChar *text, const char *want) {
    return text && !xmlStrcmp(text, to_xml(want));
}

// The statuses after which nothing of the document can be trusted: internal and system
// failures, and a reader that ran out or cannot read on. No bad-reply mode keeps a node then.
bool ends_parse(status_t res) {
    return static_cast<uint32_t>(res) < 124 || res == ERR_EOF_REACHED || res == ERR_MISSING_PARAMETER ||
           res == ERR_XML_READER_EOF || res == ERR_XML_READER_READ_FAILED;
}

bool is_any(qmx_btype_t btyp) {
    return btyp == QMX_BT_ANY || btyp == QMX_BT_ANYDATA;
}

// A value takes another object's kind only while it holds nothing yet (any-data made from the
// generic object starts with an empty child queue): the content its last kind left is cleared
// first, so that no part of one kind is ever read, or freed, as another's.
void retype(val_value_t *val, obj_template_t *obj) {
    std::memset(&val->v, 0, sizeof(val->v));
    val_init_from_template(val, obj);
}

// ------------------------------------------------------------------ attributes

bool is_ns_declaration(const xml_attr_t *attr) {
    return attr->attr_qname && !xmlStrncmp(attr->attr_qname, to_xml("xmlns"), 5);
}

// A declaration names a prefix when its qualified name is more than its local name.
bool declares_prefix(const xml_attr_t *attr) {
    return attr->attr_name && xmlStrcmp(attr->attr_qname, attr->attr_name) != 0;
}

status_t add_meta(parse_ctx_t &ctx, typ_def_t *typdef, xml_attr_t *attr, val_value_t *val) {
    val_value_t *meta = nullptr;
    status_t res = val_new_meta(ctx.scb, typdef, attr, &meta);
    if (res != NO_ERR) {
        return res;
    }
    res = val_add_meta(meta, val);
    if (res != NO_ERR) {
        val_free_value(meta);
    }
    return res;
}

// Attributes that are kept as text whatever the object says.
bool string_attr(const xml_attr_t *attr) {
    return val_match_metaval(attr, xmlns_yang_id(), to_xml("key")) ||
           val_match_metaval(attr, xmlns_yang_id(), to_xml("value")) ||
           val_match_metaval(attr, xmlns_xml_id(), to_xml("lang")) ||
           val_match_metaval(attr, xmlns_qmx_id(), to_xml("last-modified")) ||
           val_match_metaval(attr, xmlns_qmx_id(), to_xml("etag")) ||
           (xmlns_attrs_id() && val_match_metaval(attr, xmlns_attrs_id(), to_xml("owner")));
}

// One attribute that changes the value instead of becoming metadata; false when it is none.
bool value_attr(const xml_attr_t *attr, val_value_t *val, status_t *res) {
    const xmlChar *text = attr->attr_val ? attr->attr_val : to_xml("");
    if (val_match_metaval(attr, xmlns_nc_id(), to_xml("operation"))) {
        val->editop = op_editop_id(text);
        *res = val->editop == OP_EDITOP_NONE ? ERR_INVALID_VALUE : NO_ERR;
        return true;
    }
    if (val_match_metaval(attr, xmlns_yang_id(), to_xml("insert"))) {
        *res = val_editvars(val) ? NO_ERR : val_new_editvars(val);
        if (*res == NO_ERR) {
            val_editvars(val)->insertop = op_insertop_id(text);
            *res = val_editvars(val)->insertop == OP_INSOP_NONE ? ERR_INVALID_VALUE : NO_ERR;
        }
        return true;
    }
    if (val_match_metaval(attr, xmlns_wda_id(), to_xml("default"))) {
        *res = NO_ERR;
        if (is_text(text, "true")) {
            val_set_withdef_default(val);
        } else if (!is_text(text, "false")) {
            log_error("\nError: wd:default attribute has invalid value '%s'\n", to_char(text));
            *res = ERR_INVALID_VALUE;
        }
        return true;
    }
    if (xmlns_attrs_id() && val_match_metaval(attr, xmlns_attrs_id(), to_xml("fixed-value"))) {
        if (is_text(text, "true")) {
            val->flags |= VAL_FL_FIXEDVAL;
        }
        *res = NO_ERR;
        return true;
    }
    return false;
}

// The type of an attribute the object does not fix: its annotation, else string.
typ_def_t *attr_type(obj_template_t *obj, const xml_attr_t *attr, bool logunknown) {
    if (obj_metadata_t *meta = obj ? obj_find_metadata(obj, attr->attr_name) : nullptr) {
        return meta->typdef;
    }
    if (logunknown) {
        log_debug("\nmgr_val_parse: unknown attribute found %s='%s', using type 'string'",
                  to_char(attr->attr_qname), attr->attr_val ? to_char(attr->attr_val) : "");
    }
    return typ_get_basetype_typdef(QMX_BT_STRING);
}

// Every attribute in document order; the last failure is returned, memory for edit
// variables at once.
status_t parse_metadata(parse_ctx_t &ctx, obj_template_t *obj, const xml_node_t *node, bool logunknown,
                        val_value_t *val) {
    typ_def_t *string_type = typ_get_basetype_typdef(QMX_BT_STRING);
    status_t result = NO_ERR;
    for (xml_attr_t *attr = xml_get_first_attr(node); attr; attr = xml_next_attr(attr)) {
        status_t res = NO_ERR;
        if (is_ns_declaration(attr)) {
            if (ctx.scb->keep_xmlns && declares_prefix(attr)) {
                res = add_meta(ctx, string_type, attr, val);
            }
        } else if (ctx.scb->strict_extern || string_attr(attr)) {
            res = add_meta(ctx, string_type, attr, val);
        } else if (value_attr(attr, val, &res)) {
            if (res == ERR_INT_MALLOC_FAILED) {
                return res;
            }
        } else {
            res = add_meta(ctx, attr_type(obj, attr, logunknown), attr, val);
        }
        if (res != NO_ERR) {
            result = res;
        }
    }
    return result;
}

// "key" and "value" of YANG, and each annotation of the object, at most once.
status_t check_metadata_count(const val_value_t *val) {
    uint32_t keys = 0;
    uint32_t values = 0;
    for (val_value_t *m = val_get_first_meta(val); m; m = val_get_next_meta(m)) {
        const bool yang = m->nsid == 0 || m->nsid == xmlns_yang_id();
        keys += yang && is_text(m->name, "key") ? 1 : 0;
        values += yang && is_text(m->name, "value") ? 1 : 0;
    }
    if (keys > 1 || values > 1) {
        return ERR_EXTRA_ATTRIBUTE_INSTANCE_S_FOUND;
    }
    for (obj_metadata_t *def = val->obj ? obj_first_metadata(val->obj) : nullptr; def;
         def = obj_next_metadata(def)) {
        uint32_t count = 0;
        for (val_value_t *m = val_get_first_meta(val); m; m = val_get_next_meta(m)) {
            count += m->name && !xmlStrcmp(m->name, def->name) ? 1 : 0;
        }
        if (count > 1) {
            return ERR_EXTRA_ATTRIBUTE_INSTANCE_S_FOUND;
        }
    }
    return NO_ERR;
}

// ------------------------------------------------------------------ leaf content

// A variable expression of the client engine: "$name" or "$(...)", only with data templates on.
status_t parse_varexpr(const xmlChar *text, val_value_t *val) {
    QMX_RET_IF_MISSING(!text || !val, ERR_MISSING_PARAMETER);
    const bool plain = text[0] == '$' && (xml_isspace(text[1]) == FALSE && text[1] != 0 && text[1] != '(');
    const bool expr = text[0] == '$' && text[1] == '(';
    if (!qmx_get_use_data_templates() || (!plain && !expr)) {
        return INFO_OPERATION_SKIPPED;
    }
    const status_t res = val_set_varexpr(val, text);
    if (res == NO_ERR) {
        val->flags = expr ? (val->flags | VAL_FL_NO_VAREXPR) : (val->flags & ~VAL_FL_NO_VAREXPR);
    }
    return res;
}

// The wildcard text, or a variable expression, stands for the content; 2001 when it is neither.
status_t special_text(parse_ctx_t &ctx, const xmlChar *text, val_value_t *val) {
    if (ctx.scb->wildcard && is_text(text, "_***_")) {
        val_set_wildcard_string(val);
        return NO_ERR;
    }
    return parse_varexpr(text, val);
}

// The text of one leaf element: null for empty content. It stays in the string node it was
// read into while the leaf is made.
struct leaf_text_t {
    xml_node_t node;
    const xmlChar *text = nullptr;  // into node
    bool endread = false;           // the reader stands past the element

    explicit leaf_text_t(parse_ctx_t &ctx) {
        xml_init_node(&node);
        use_node(ctx, &node);
    }
    ~leaf_text_t() { xml_clean_node(&node); }
    leaf_text_t(const leaf_text_t &) = delete;
    leaf_text_t &operator=(const leaf_text_t &) = delete;
};

status_t read_leaf_text(parse_ctx_t &ctx, const xml_node_t *startnode, leaf_text_t *out) {
    if (startnode->nodetyp == XML_NT_EMPTY) {
        out->endread = true;
        return NO_ERR;
    }
    status_t res = get_xml_node(ctx.scb, nullptr, &out->node, TRUE);
    if (res != NO_ERR) {
        return res;
    }
    switch (out->node.nodetyp) {
        case XML_NT_STRING:
            out->text = out->node.simval;
            break;
        case XML_NT_END:
            out->endread = true;
            return xml_endnode_match(startnode, &out->node);
        case XML_NT_START:
            return ERR_EXPECTING_STRING_NODE_TYPE;
        default:
            return ERR_WRONG_NODE_TYPE;
    }
    xml_node_t end;
    xml_init_node(&end);
    use_node(ctx, &end);
    res = get_xml_node(ctx.scb, nullptr, &end, TRUE);
    if (res == NO_ERR) {
        res = xml_endnode_match(startnode, &end);
    }
    out->endread = res == NO_ERR;
    xml_clean_node(&end);
    return res;
}

// Numbers come as decimal (a leading zero is no octal mark) or real text; hexadecimal and
// anything else is the wrong number type. Blanks around the number are layout, as XML's
// numeric types collapse them. The decimal form goes to the shared conversion.
status_t decimal_text(const xmlChar *text, std::string *out) {
    std::string_view number(to_char(text));
    const size_t first = number.find_first_not_of(" \t\r\n");
    number = first == std::string_view::npos ? std::string_view() : number.substr(first);
    number = number.substr(0, number.find_last_not_of(" \t\r\n") + 1);
    *out = number;
    const qmx_numfmt_t fmt = qmx_get_numfmt(to_xml(out->c_str()));
    if (fmt != QMX_NF_DEC && fmt != QMX_NF_OCTAL && fmt != QMX_NF_REAL) {
        return ERR_WRONG_NUMBER_TYPE;
    }
    if (fmt == QMX_NF_OCTAL) {
        const size_t digits = out->find_first_not_of(" \t\r\n+-");
        const size_t nonzero = out->find_first_not_of('0', digits);
        out->erase(digits, (nonzero == std::string::npos ? out->size() - 1 : nonzero) - digits);
    }
    return NO_ERR;
}

bool holds_xpath(obj_template_t *obj, qmx_btype_t btyp) {
    return btyp == QMX_BT_INSTANCE_ID || (btyp == QMX_BT_STRING && obj_is_xpath_string(obj)) ||
           (btyp == QMX_BT_STRING && obj_is_schema_instance_string(obj));
}

// A text that is no valid XPath is still what the device said: it is kept as plain text.
status_t keep_xpath_text(const xmlChar *text, status_t res, val_value_t *val) {
    if (!is_text(val->name, "error-path")) {
        log_debug("\nGot invalid XPath string '%s' (%s)", to_char(text), status_text(res));
    }
    val->v.str = xml_strdup(text);
    return val->v.str ? NO_ERR : ERR_INT_MALLOC_FAILED;
}

status_t leaf_content(parse_ctx_t &ctx, obj_template_t *obj, const leaf_text_t &lt, val_value_t *val) {
    const qmx_btype_t btyp = val->btyp;
    const xmlChar *text = lt.text;
    if (text) {
        if (const status_t res = special_text(ctx, text, val); res != INFO_OPERATION_SKIPPED) {
            return res;
        }
    }
    if (btyp == QMX_BT_EMPTY) {
        if (text && !xml_isspace_str(text)) {
            return ERR_INVALID_VALUE;
        }
        val->v.boo = TRUE;
        return NO_ERR;
    }
    std::string number;
    if (qmx_btype_is_numeric(btyp)) {
        if (!text) {
            return ERR_INVALID_VALUE;
        }
        if (const status_t res = decimal_text(text, &number); res != NO_ERR) {
            return res;
        }
        text = to_xml(number.c_str());
    }
    const bool needs_text =
        btyp == QMX_BT_INSTANCE_ID || btyp == QMX_BT_IDREF || btyp == QMX_BT_ENUM || btyp == QMX_BT_BOOLEAN;
    if (needs_text && (!text || (btyp == QMX_BT_IDREF && xml_isspace_str(text)))) {
        return ERR_INVALID_VALUE;
    }
    val_text_rules_t rules;
    rules.enc = VAL_TEXT_XML;
    rules.scb = ctx.scb;
    rules.reader = ctx.scb->reader;
    rules.contentnsid = lt.node.contentnsid;
    const status_t res = val_text_set(val, obj_get_typdef(obj), text, rules);
    if (res != NO_ERR && res != ERR_INT_MALLOC_FAILED && text && holds_xpath(obj, btyp)) {
        return keep_xpath_text(text, res, val);
    }
    return res;
}

// Leaves of every simple type: the start node, the content and its end.
status_t parse_leaf(parse_ctx_t &ctx, obj_template_t *obj, const xml_node_t *startnode, val_value_t *val) {
    const xmlns_id_t nsid = val->nsid;
    const op_editop_t editop = val->editop;
    retype(val, obj);
    val->nsid = nsid;
    val->editop = editop;
    const qmx_btype_t btyp = val->btyp;
    const bool empty_ok = btyp == QMX_BT_EMPTY || btyp == QMX_BT_STRING || btyp == QMX_BT_BITS ||
                          btyp == QMX_BT_BINARY || btyp == QMX_BT_INSTANCE_ID || btyp == QMX_BT_LEAFREF ||
                          btyp == QMX_BT_SLIST || btyp == QMX_BT_UNION;
    status_t res = xml_node_match(startnode, obj_get_nsid(obj), nullptr, XML_NT_NONE);
    if (res == NO_ERR && startnode->nodetyp != XML_NT_START &&
        !(empty_ok && startnode->nodetyp == XML_NT_EMPTY)) {
        res = ERR_WRONG_NODE_TYPE;
    }
    leaf_text_t lt(ctx);
    if (res == NO_ERR) {
        res = read_leaf_text(ctx, startnode, &lt);
    }
    if (res == NO_ERR) {
        res = leaf_content(ctx, obj, lt, val);
        if (res != NO_ERR) {
            ctx.refused = lt.text ? to_char(lt.text) : "";
            ctx.has_refused = true;
        }
    }
    if (!lt.endread && startnode->nodetyp == XML_NT_START) {
        mgr_xml_skip_subtree(ctx.scb->reader, startnode);
    }
    return res;
}

// ------------------------------------------------------------------ any-data

void set_any_empty(val_value_t *val, xmlns_id_t nsid) {
    retype(val, qmx_get_gen_empty());
    val->btyp = QMX_BT_EMPTY;
    val->v.boo = TRUE;
    val->nsid = nsid;
}

status_t set_any_string(parse_ctx_t &ctx, const xml_node_t *startnode, const xml_node_t *node,
                        val_value_t *val) {
    const xmlns_id_t nsid = val->nsid;
    retype(val, qmx_get_gen_string());
    val->nsid = nsid;
    status_t res = special_text(ctx, node->simval, val);
    if (res == INFO_OPERATION_SKIPPED) {
        val->v.str = xml_strndup(node->simval, node->simlen);
        res = val->v.str ? NO_ERR : ERR_INT_MALLOC_FAILED;
    }
    if (res == NO_ERR && startnode->nsid == xmlns_inv_id()) {
        if (ctx.scb->strict_extern) {
            log_debug("\nmgr_val_parse: Rejecting INV namespace  for node '%s'", to_char(startnode->elname));
            return ERR_UNKNOWN_NAMESPACE;
        }
        val->nsid = 0;
    }
    return res;
}

op_editop_t operation_of(const xml_node_t *node) {
    const xml_attr_t *attr = xml_find_ro_attr(node, xmlns_nc_id(), to_xml("operation"));
    return attr && attr->attr_val ? op_editop_id(attr->attr_val) : OP_EDITOP_NONE;
}

// One child element of any-data, itself any-data, appended when it parsed.
status_t any_child(parse_ctx_t &ctx, const xml_node_t *node, val_value_t *val) {
    val_value_t *child = val_new_child_val(node->nsid, node->elname, TRUE, val, operation_of(node), nullptr);
    if (!child) {
        return ERR_INT_MALLOC_FAILED;
    }
    val_init_from_template(child, qmx_get_gen_any());
    child->nsid = node->nsid;
    status_t res = parse_btype(ctx, qmx_get_gen_any(), node, child);
    if (res == NO_ERR) {
        res = val_child_add_last(child, val);
    }
    if (res != NO_ERR) {
        val_free_value(child);
    }
    return res;
}

// The children of any-data, from the first child node on; the last failed child's status.
status_t any_children(parse_ctx_t &ctx, const xml_node_t *startnode, xml_node_t *node, val_value_t *val) {
    const xmlns_id_t nsid = val->nsid;
    obj_template_t *own = val->obj;
    retype(val,
           own && !val_obj_is_generic(own) && is_any(obj_get_basetype(own)) ? own : qmx_get_gen_struct());
    val_init_complex(val, QMX_BT_CONTAINER);
    val->nsid = nsid;
    status_t result = NO_ERR;
    for (;;) {
        if (node->nodetyp == XML_NT_START || node->nodetyp == XML_NT_EMPTY) {
            const status_t res = any_child(ctx, node, val);
            if (res != NO_ERR) {
                if (ends_parse(res)) {
                    return res;
                }
                result = res;
            }
        } else if (node->nodetyp == XML_NT_STRING) {
            log_debug("\nmgr_val_parse: skipping mixed-mode string node '%s'", to_char(node->simval));
        } else if (node->nodetyp == XML_NT_END) {
            const status_t res = xml_endnode_match(startnode, node);
            return res != NO_ERR ? res : result;
        }
        if (const status_t res = get_xml_node_any(ctx.scb, node); res != NO_ERR) {
            return res;
        }
    }
}

status_t parse_any(parse_ctx_t &ctx, const xml_node_t *startnode, val_value_t *val) {
    if (startnode->nodetyp == XML_NT_EMPTY) {
        set_any_empty(val, startnode->nsid);
        return NO_ERR;
    }
    if (startnode->nodetyp != XML_NT_START) {
        return ERR_INVALID_VALUE;
    }
    xml_node_t node;
    xml_init_node(&node);
    use_node(ctx, &node);
    status_t res = get_xml_node_any(ctx.scb, &node);
    if (res == NO_ERR) {
        switch (node.nodetyp) {
            case XML_NT_START:
            case XML_NT_EMPTY:
                res = any_children(ctx, startnode, &node, val);
                break;
            case XML_NT_END:
                set_any_empty(val, val->nsid);
                res = xml_endnode_match(startnode, &node);
                break;
            case XML_NT_STRING:
                res = set_any_string(ctx, startnode, &node, val);
                if (res == NO_ERR) {
                    res = get_xml_node_any(ctx.scb, &node);
                }
                if (res == NO_ERR) {
                    res = xml_endnode_match(startnode, &node);
                }
                break;
            default:
                res = ERR_INVALID_VALUE;
                break;
        }
    }
    if (res != NO_ERR && !ends_parse(res) && !xml_reader_at_end_of(ctx.scb->reader, startnode)) {
        mgr_xml_skip_subtree(ctx.scb->reader, startnode);
    }
    xml_clean_node(&node);
    return res;
}

// ------------------------------------------------------------------ containers and lists

bool is_load_config(const xml_node_t *node) {
    return is_text(node->elname, "load-config") && (node->nsid == 0 || node->nsid == xmlns_qmx_id());
}

// The element "data" of the base protocol directly under an rpc-reply holds top-level data.
bool is_reply_data(const xml_node_t *node, const val_value_t *parent) {
    return is_text(node->elname, "data") && is_text(node->module, "riro-vazaduv") &&
           is_text(parent->name, "rpc-reply");
}

obj_template_t *find_child_object(obj_template_t *obj, obj_template_t *obj2, const xml_node_t *node) {
    obj_template_t *next = nullptr;
    obj_template_t *chobj = nullptr;
    if (obj_find_xml_child(obj, nullptr, node, FALSE, qmx_get_session_modQ(), &next, &chobj) == NO_ERR &&
        chobj) {
        return chobj;
    }
    chobj = nullptr;
    if (obj2 &&
        obj_find_xml_child(obj2, nullptr, node, FALSE, qmx_get_session_modQ(), &next, &chobj) == NO_ERR) {
        return chobj;
    }
    return nullptr;
}

child_memo_t &child_memo_slot(parse_ctx_t &ctx, obj_template_t *obj, const xml_node_t *node) {
    uint64_t h = reinterpret_cast<uintptr_t>(obj) ^ (uint64_t{node->nsid} << 32);
    for (const xmlChar *c = node->elname; *c; ++c) {
        h = (h ^ *c) * 0x100000001b3ULL;
    }
    return ctx.children[(h ^ (h >> 29)) % CHILD_MEMO_SLOTS];
}

// The object of a child element, through the memo: the lookup depends only on the parents and
// the element's namespace and name, all fixed for the parse.
obj_template_t *child_object(parse_ctx_t &ctx, obj_template_t *obj, obj_template_t *obj2,
                             const xml_node_t *node) {
    child_memo_t &memo = child_memo_slot(ctx, obj, node);
    if (memo.child && memo.parent == obj && memo.parent2 == obj2 && memo.nsid == node->nsid &&
        is_text(obj_get_name(memo.child), to_char(node->elname))) {
        return memo.child;
    }
    obj_template_t *chobj = find_child_object(obj, obj2, node);
    if (chobj) {
        memo = {obj, obj2, node->nsid, chobj};
    }
    return chobj;
}

// A new value for a child element: of its object, or any-data named after the element.
val_value_t *new_child(const xml_node_t *node, val_value_t *parent, obj_template_t **chobj) {
    if (*chobj) {
        val_value_t *child = val_new_value();
        if (child) {
            val_init_from_template(child, *chobj);
            child->editop = operation_of(node);
        }
        return child;
    }
    const bool root = is_reply_data(node, parent);
    log_debug("\nmgr_val_parse: '%s' has no child node '%s'. Using %s", name_or_none(parent->name),
              to_char(node->qname), root ? "qmx:root" : "anydata");
    *chobj = root ? qmx_get_gen_root() : qmx_get_gen_any();
    return val_new_child_val(xmlns_inv_id(), node->elname, TRUE, nullptr, operation_of(node), *chobj);
}

// A simple child that failed becomes a string of its text, without namespace.
val_value_t *adapted_child(parse_ctx_t &ctx, val_value_t *child, status_t *res) {
    if (!typ_is_simple(child->btyp)) {
        return child;
    }
    xmlChar *printed = ctx.has_refused ? nullptr : val_make_sprintf_string(child);
    const xmlChar *text = printed ? printed : to_xml(ctx.refused.c_str());
    val_value_t *adapted = val_make_string(0, child->name, text);
    qmx_mem_free(printed);
    val_free_value(child);
    *res = adapted ? NO_ERR : ERR_INT_MALLOC_FAILED;
    return adapted;
}

// A child that failed or could not be added, under the bad-reply setting of a manager
// session: kept (adapt) or dropped with a warning (prune). False: the setting reports it.
bool handle_bad_child(parse_ctx_t &ctx, val_value_t *child, status_t res, val_value_t *val,
                      status_t *memres) {
    const qmx_handle_badreply_t mode = ctx.scb->mgrcb ? qmx_get_handle_badreply() : QMX_BAD_REPLY_ERROR;
    const char *modname = name_or_none(val_get_mod_name(child));
    if (mode == QMX_BAD_REPLY_PRUNE) {
        log_warn("\nWarning: invalid node '%s:%s' pruned (%s)", modname, name_or_none(child->name),
                 status_text(res));
        val_free_value(child);
        return true;
    }
    if (mode != QMX_BAD_REPLY_ADAPT) {
        return false;
    }
    const bool simple = typ_is_simple(child->btyp);
    const std::string name = name_or_none(child->name);
    val_value_t *kept = adapted_child(ctx, child, memres);
    if (kept && val_child_add_force_last(kept, val) == NO_ERR) {
        return true;
    }
    log_error(simple ? "\nError: could not adapt simple invalid node '%s:%s'"
                     : "\nError: could not adapt complex invalid node '%s:%s'",
              modname, name.c_str());
    val_free_value(kept);
    return true;
}

// One child element; a status that ends the whole parse is returned, any other is recorded.
status_t complex_child(parse_ctx_t &ctx, obj_template_t *obj, obj_template_t *obj2, const xml_node_t *node,
                       val_value_t *val, status_t *result) {
    obj_template_t *chobj = child_object(ctx, obj, obj2, node);
    val_value_t *child = new_child(node, val, &chobj);
    if (!child) {
        mgr_xml_skip_subtree(ctx.scb->reader, node);
        return ERR_INT_MALLOC_FAILED;
    }
    ctx.refused.clear();
    ctx.has_refused = false;
    status_t res = parse_btype(ctx, chobj, node, child);
    if (res == NO_ERR || (res == ERR_MODULE_NOT_FOUND && child->btyp == QMX_BT_IDREF)) {
        const status_t added = val_child_add_last(child, val);
        if (added == NO_ERR) {
            return NO_ERR;
        }
        res = added;
    }
    if (ends_parse(res)) {
        val_free_value(child);
        return res;
    }
    status_t memres = NO_ERR;
    if (handle_bad_child(ctx, child, res, val, &memres)) {
        return memres;
    }
    val_free_value(child);
    *result = res;
    return NO_ERR;
}

// The rest of the element after a node that does not belong in it.
status_t skip_rest(parse_ctx_t &ctx, const xml_node_t *startnode, status_t res, status_t *result) {
    *result = res;
    mgr_xml_skip_subtree(ctx.scb->reader, startnode);
    return res;
}

status_t complex_children(parse_ctx_t &ctx, obj_template_t *obj, obj_template_t *obj2,
                          const xml_node_t *startnode, val_value_t *val) {
    status_t result = NO_ERR;
    xml_node_t node;
    xml_init_node(&node);
    use_node(ctx, &node);
    for (;;) {
        status_t res = get_xml_node(ctx.scb, nullptr, &node, TRUE);
        const bool element = node.nodetyp == XML_NT_START || node.nodetyp == XML_NT_EMPTY;
        if (res == ERR_UNKNOWN_NAMESPACE && element && node.elname) {
            val->res = res;
        } else if (res != NO_ERR) {
            // A document that breaks off or cannot be read is no document: it fails.
            result = res;
            break;
        }
        if (node.nodetyp == XML_NT_END) {
            res = xml_endnode_match(startnode, &node);
            if (res != NO_ERR && ends_parse(res)) {
                result = res;
            } else if (res != NO_ERR) {
                skip_rest(ctx, startnode, res, &result);
            }
            break;
        }
        if (!element) {
            skip_rest(ctx, startnode,
                      node.nodetyp == XML_NT_STRING ? ERR_EXPECTING_COMPLEX_NODE_TYPE : ERR_INVALID_VALUE,
                      &result);
            break;
        }
        res = complex_child(ctx, obj, obj2, &node, val, &result);
        if (res != NO_ERR) {
            result = res;
            break;
        }
        if (is_load_config(startnode)) {
            break;
        }
    }
    xml_clean_node(&node);
    return result;
}

status_t parse_complex(parse_ctx_t &ctx, obj_template_t *obj, obj_template_t *obj2,
                       const xml_node_t *startnode, val_value_t *val, bool datapath) {
    const xmlns_id_t nsid = val->nsid;
    retype(val, obj);
    if (is_any(obj_get_basetype(obj))) {
        val_init_complex(val, QMX_BT_CONTAINER);  // a root: top-level data of any module
    }
    val->nsid = nsid ? nsid : val->nsid;
    if (startnode->nodetyp != XML_NT_START && startnode->nodetyp != XML_NT_EMPTY) {
        return ERR_INVALID_VALUE;
    }
    val->editop = operation_of(startnode);
    if (startnode->nodetyp == XML_NT_EMPTY) {
        return NO_ERR;
    }
    const status_t res = complex_children(ctx, obj, obj2, startnode, val);
    if (res != NO_ERR || !obj_is_list(obj)) {
        return res;
    }
    const status_t keyres = val_gen_index_chain(obj, val);
    return keyres == ERR_MISSING_INDEX_COMPONENT && datapath ? NO_ERR : keyres;
}

// ------------------------------------------------------------------ one element

// The base-type dispatch shared by both entries; obj2 only reaches containers and lists.
status_t parse_content(parse_ctx_t &ctx, obj_template_t *obj, obj_template_t *obj2, qmx_btype_t btyp,
                       const xml_node_t *startnode, val_value_t *val, bool datapath) {
    switch (btyp) {
        case QMX_BT_ANY:
        case QMX_BT_ANYDATA:
            return parse_any(ctx, startnode, val);
        case QMX_BT_CONTAINER:
        case QMX_BT_LIST:
            return parse_complex(ctx, obj, obj2, startnode, val, datapath);
        default:
            break;
    }
    if (typ_is_simple(btyp) && btyp != QMX_BT_EXTERN && btyp != QMX_BT_INTERN) {
        return parse_leaf(ctx, obj, startnode, val);
    }
    log_error("\nError: got invalid btype '%d'", static_cast<int>(btyp));
    return ERR_INT_INVALID_VALUE;
}

// The object a "datapath" attribute names, when it is the element's own: a device cannot make
// an element of one name parse as the schema node of another.
obj_template_t *datapath_object(const val_value_t *val, const xml_node_t *startnode) {
    const xmlns_id_t attrs = xmlns_attrs_id();
    val_value_t *meta = attrs ? val_find_meta(val, attrs, to_xml("datapath")) : nullptr;
    if (!meta || meta->res != NO_ERR || !typ_is_string(meta->btyp) || !meta->v.str) {
        return nullptr;
    }
    obj_template_t *target = nullptr;
    if (xpath_find_schema_target_int(meta->v.str, &target) != NO_ERR || !target ||
        !is_text(obj_get_name(target), to_char(startnode->elname)) ||
        obj_get_nsid(target) != startnode->nsid) {
        log_info("\nCannot find datapath object for target '%s'", to_char(meta->v.str));
        return nullptr;
    }
    return target;
}

// The type's own checks of a simple value, else the attributes' status.
status_t finish_value(val_value_t *val, status_t attrres) {
    status_t res = NO_ERR;
    if (val->typdef && typ_is_simple(val->btyp)) {
        res = typ_userdef_validate(val);
        if (res == NO_ERR) {
            res = typ_userdef_canonical(val);
        }
    }
    if (res == NO_ERR) {
        res = attrres != NO_ERR ? attrres : check_metadata_count(val);
    }
    return res;
}

status_t parse_btype(parse_ctx_t &ctx, obj_template_t *obj, const xml_node_t *startnode, val_value_t *val) {
    qmx_btype_t btyp = obj_get_basetype(obj);
    if (!val->nsid) {
        val->nsid = startnode->nsid;
    }
    const bool any_plain = is_any(btyp) && !ctx.scb->strict_extern;
    if (any_plain && val->nsid == xmlns_inv_id()) {
        log_debug("\nClearing INVALID namespace for anyxml node '%s'", name_or_none(val->name));
        val->nsid = 0;
    }
    const status_t attrres = parse_metadata(ctx, obj, startnode, !any_plain, val);
    if (attrres == ERR_INT_MALLOC_FAILED) {
        val->res = attrres;
        return attrres;
    }
    obj_template_t *given = obj;
    obj_template_t *target = datapath_object(val, startnode);
    if (target) {
        log_debug3("\nmgr_val__parse: Overriding datapath obj '%s' with '%s'",
                   name_or_none(obj_get_name(obj)), name_or_none(obj_get_name(target)));
        obj = target;
        btyp = obj_get_basetype(obj);
    }
    val->flags |= VAL_FL_ENCODED;
    const bool root = is_any(btyp) && obj_is_root(obj) && !target;
    status_t res = root ? parse_complex(ctx, obj, nullptr, startnode, val, false)
                        : parse_content(ctx, obj, nullptr, btyp, startnode, val, target != nullptr);
    if (target) {
        val->obj = given;
        val->nsid = obj_get_nsid(given);
    }
    if (res != NO_ERR) {
        if (obj_is_leafy(obj)) {
            log_debug("\nParse '%s' node failed (%s)", name_or_none(val->name), status_text(res));
        }
        val->res = res;
        return res;
    }
    res = finish_value(val, attrres);
    val->res = res;
    return res;
}

// The reply and notification entry: no root or datapath handling, identityref is refused.
status_t parse_btype_rpy(parse_ctx_t &ctx, obj_template_t *obj, obj_template_t *obj2,
                         const xml_node_t *startnode, val_value_t *val) {
    const qmx_btype_t btyp = obj_get_basetype(obj);
    val->nsid = startnode->nsid;
    const status_t attrres = parse_metadata(ctx, obj, startnode, !is_any(btyp), val);
    status_t res =
        btyp == QMX_BT_IDREF
            ? (log_error("\nError: got invalid btype '%d'", static_cast<int>(btyp)), ERR_INT_INVALID_VALUE)
            : parse_content(ctx, obj, obj2, btyp, startnode, val, false);
    if (res == NO_ERR) {
        res = attrres != NO_ERR ? attrres : check_metadata_count(val);
    }
    val->res = res;
    return res;
}

// The element read here: its name and namespace go to the value, and a root object gives
// way to the top-level object of the element's own module.
status_t read_start(ses_scb_t *scb, obj_template_t **obj, xml_node_t *node, val_value_t *val) {
    status_t res = get_xml_node(scb, nullptr, node, TRUE);
    if (res != NO_ERR) {
        return res;
    }
    if (!node->elname) {
        return ERR_OPERATION_FAILED;
    }
    res = val_set_dname(val, node->elname);
    if (res != NO_ERR) {
        return res;
    }
    val->name = val_extra(val)->dname;
    val->nsid = node->nsid ? node->nsid : obj_get_nsid(*obj);
    val->obj = *obj;
    const bool differs =
        !is_text(obj_get_name(*obj), to_char(node->elname)) || obj_get_nsid(*obj) != node->nsid;
    qmx_module_t *mod = differs && obj_is_root(*obj) ? xmlns_get_modptr(node->nsid) : nullptr;
    obj_template_t *top = mod ? obj_find_template_top(mod, mod->name, node->elname) : nullptr;
    if (top) {
        log_debug4("\nReplacing qmx:root object '%s' with object '%s:%s'", name_or_none(obj_get_name(*obj)),
                   to_char(mod->name), to_char(node->elname));
        *obj = top;
        val->obj = top;
    }
    return NO_ERR;
}

}  // namespace

status_t mgr_val_parse(ses_scb_t *scb, obj_template_t *obj, const xml_node_t *startnode,
                       val_value_t *retval) {
    QMX_RET_IF_MISSING(!scb || !obj || !retval, ERR_MISSING_PARAMETER);
    parse_ctx_t ctx{scb, {}, false};
    if (startnode) {
        return parse_btype(ctx, obj, startnode, retval);
    }
    xml_node_t node;
    xml_init_node(&node);
    status_t res = read_start(scb, &obj, &node, retval);
    if (res == NO_ERR) {
        res = parse_btype(ctx, obj, &node, retval);
    }
    xml_clean_node(&node);
    return res;
}

status_t mgr_val_parse_reply(ses_scb_t *scb, obj_template_t *obj, obj_template_t *rpc,
                             const xml_node_t *startnode, val_value_t *retval) {
    QMX_RET_IF_MISSING(!scb || !obj || !startnode || !retval, ERR_MISSING_PARAMETER);
    parse_ctx_t ctx{scb, {}, false};
    obj_template_t *output = rpc ? obj_find_child(rpc, nullptr, to_xml("output")) : nullptr;
    return parse_btype_rpy(ctx, obj, output, startnode, retval);
}

status_t mgr_val_parse_notification(ses_scb_t *scb, obj_template_t *notobj, const xml_node_t *startnode,
                                    val_value_t *retval) {
    QMX_RET_IF_MISSING(!scb || !notobj || !startnode || !retval, ERR_MISSING_PARAMETER);
    parse_ctx_t ctx{scb, {}, false};
    return parse_btype_rpy(ctx, notobj, nullptr, startnode, retval);
}
