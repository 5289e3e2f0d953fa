#include "xml_parse.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "log.h"
#include "obj_access.h"
#include "obj_child.h"
#include "obj_config.h"
#include "obj_enabled.h"
#include "obj_flag_access.h"
#include "obj_meta.h"
#include "obj_module.h"
#include "obj_mount.h"
#include "obj_pred.h"
#include "obj_queue.h"
#include "obj_scope.h"
#include "obj_search.h"
#include "obj_walk.h"
#include "op.h"
#include "qmx_list.h"
#include "qmx_list_finish.h"
#include "qmx_lookup.h"
#include "qmx_mem.h"
#include "qmx_nmda.h"
#include "qmx_owner.h"
#include "qmx_settings.h"
#include "ses.h"
#include "sm_mpid.h"
#include "tk.h"
#include "typ_base.h"
#include "typ_userdef.h"
#include "val_check.h"
#include "val_child.h"
#include "val_enubit.h"
#include "val_query.h"
#include "val_set.h"
#include "val_simval.h"
#include "val_text.h"
#include "val_util.h"
#include "xml_msg.h"
#include "xml_util.h"
#include "xmlns.h"
#include "xpath.h"
#include "xpath1.h"
#include "xpath1_res.h"
#include "xpath_path.h"
#include "xpath_yang_path.h"

namespace {

// A child object the search found under a parent for an element's namespace and name.
struct found_child_t {
    xmlns_id_t nsid;
    const xmlChar *module;  // the registry's name of the namespace's module
    std::string name;
    obj_template_t *obj;
};

// Objects remembered by object, as hints only: a hint is checked against the element before
// it is taken, so two objects that fall on the same slot merely cost each other a guess.
// Looked up for every child element of a document, hence a plain table and no hashing of
// a general map.
// The hint keeps the names its object answers with, asked once when it was remembered.
struct child_hint_t {
    obj_template_t *obj;
    const xmlChar *name;
    const xmlChar *modname;
};

class hint_table_t {
public:
    child_hint_t &at(const obj_template_t *key) {
        constexpr uint64_t SPREAD = 0x9E3779B97F4A7C15ull;  // golden-ratio multiplier
        const uint64_t hash = (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key)) >> 4) * SPREAD;
        slot_t &slot = slots_[hash >> (64 - SLOT_BITS)];
        if (slot.key != key) {
            slot = {key, {}};
        }
        return slot.hint;
    }

private:
    static constexpr unsigned SLOT_BITS = 8;
    struct slot_t {
        const obj_template_t *key;
        child_hint_t hint;
    };
    std::array<slot_t, size_t{1} << SLOT_BITS> slots_{};
};

// State of one document parse that the message header does not carry.
struct parse_ctx_t {
    ses_scb_t *scb;
    xml_msg_hdr_t *msg;
    val_value_t *action;     // the one action element of the document
    xml_ns_memo_t nsmemo{};  // shared by the nodes of this document
    // A child value just made from its object for the element being parsed: it is already
    // initialised from that object and is not initialised again.
    const val_value_t *fresh = nullptr;
    const obj_template_t *fresh_obj = nullptr;
    // What the search answered for elements the expected place did not give (a child inside
    // a choice, most often), by parent: a document repeats the same elements under every
    // entry of a list, and the answer does not change while one document is read.
    std::unordered_map<const obj_template_t *, std::vector<found_child_t>> found{};
    // The object whose element followed another's (or came first under a parent) when last
    // seen: entries of a list repeat the same sequence.
    hint_table_t next_after{};
    hint_table_t first_under{};
    // A module name of the schema and the registry's copy of it last found equal.
    struct {
        const xmlChar *schema = nullptr;
        const xmlChar *registry = nullptr;
    } same_module{};
    // URIs the registry does not know, met in anyxml content; the values in them share these.
    // The registry is not changed while a document is read (a read-ahead reads it), and a
    // device may not fill memory with namespaces: past the bound the document is refused.
    std::array<val_nsuri_t *, XML_PARSE_MAX_FOREIGN_NS> foreign{};
    uint32_t foreign_count = 0;
};

void release_foreign(parse_ctx_t &ctx) {
    for (uint32_t i = 0; i < ctx.foreign_count; ++i) {
        val_release_nsuri(ctx.foreign[i]);
        ctx.foreign[i] = nullptr;
    }
    ctx.foreign_count = 0;
}

// The document's shared record of an unregistered URI, made on its first use.
status_t foreign_nsuri(parse_ctx_t &ctx, const xmlChar *uri, val_nsuri_t **nsuri) {
    for (uint32_t i = 0; i < ctx.foreign_count; ++i) {
        if (!xml_strcmp(ctx.foreign[i]->uri, uri)) {
            *nsuri = ctx.foreign[i];
            return NO_ERR;
        }
    }
    if (ctx.foreign_count == XML_PARSE_MAX_FOREIGN_NS) {
        log_error("\nError: more than %u unknown namespaces in one document", XML_PARSE_MAX_FOREIGN_NS);
        return ERR_RESOURCE_DENIED;
    }
    *nsuri = val_new_nsuri(uri, xml_strlen(uri));
    if (!*nsuri) {
        return ERR_INT_MALLOC_FAILED;
    }
    ctx.foreign[ctx.foreign_count++] = *nsuri;
    return NO_ERR;
}

// An element or attribute in a namespace the registry does not know keeps its URI.
status_t keep_foreign_ns(parse_ctx_t &ctx, xmlns_id_t nsid, const xmlChar *badns, val_value_t *val) {
    if (!badns || nsid != xmlns_inv_id()) {
        return NO_ERR;
    }
    val_nsuri_t *nsuri = nullptr;
    status_t res = foreign_nsuri(ctx, badns, &nsuri);
    return res == NO_ERR ? val_set_foreign_ns(val, nsuri) : res;
}

// A node that reads elements of the document below its top: it shares the document's
// namespace memo, and namespace declarations, which no value keeps, are not copied out.
void use_for_document(parse_ctx_t &ctx, xml_node_t *node) {
    node->nsmemo = &ctx.nsmemo;
    node->skip_ns_decls = TRUE;
}

// Initialises val from obj unless it was made from obj for this element a moment ago.
void init_for_element(parse_ctx_t &ctx, val_value_t *val, obj_template_t *obj) {
    const bool fresh = val == ctx.fresh && obj == ctx.fresh_obj;
    ctx.fresh = nullptr;
    ctx.fresh_obj = nullptr;
    if (!fresh) {
        val_init_from_template(val, obj);
    }
}

const char *name_or_none(const xmlChar *name) {
    return name ? to_char(name) : "none";
}

bool is_delete_op(op_editop_t op) {
    return op == OP_EDITOP_DELETE || op == OP_EDITOP_REMOVE || op == OP_EDITOP_DELETE_ALL ||
           op == OP_EDITOP_REMOVE_ALL;
}

bool is_all_op(op_editop_t op) {
    return op == OP_EDITOP_DELETE_ALL || op == OP_EDITOP_REMOVE_ALL;
}

bool all_whitespace(const xmlChar *text) {
    return !text || xml_isspace_str(text);
}

qmx_data_class_t data_class_of(obj_template_t *obj, qmx_data_class_t inherited) {
    if (obj && (obj->flags & OBJ_FL_CONFSET)) {
        return obj_get_config_flag(obj) ? QMX_DC_CONFIG : QMX_DC_STATE;
    }
    return inherited;
}

// A "datapath" attribute names the schema node the element really is; it is taken off the
// value whether or not it resolves.
obj_template_t *datapath_object(val_value_t *val, obj_template_t *obj) {
    const xmlns_id_t attrs_ns = xmlns_attrs_id();
    val_value_t *meta = attrs_ns ? val_find_meta(val, attrs_ns, to_xml("datapath")) : nullptr;
    if (!meta) {
        return obj;
    }
    if (meta->res == NO_ERR && meta->v.str) {
        obj_template_t *target = nullptr;
        if (xpath_find_schema_target_int(meta->v.str, &target) == NO_ERR && target) {
            log_debug3("\nxml_parse: Overriding datapath obj '%s' with '%s'", name_or_none(obj_get_name(obj)),
                       name_or_none(obj_get_name(target)));
            obj = target;
        } else {
            log_warn("\nWarning: cannot find datapath object for target '%s'", to_char(meta->v.str));
        }
    }
    dlq_remove(&meta->qhdr);
    val_free_value(meta);
    val->flags |= VAL_FL_ENCODED;
    return obj;
}

status_t parse_element(parse_ctx_t &ctx, obj_template_t *obj, const xml_node_t *startnode,
                       qmx_data_class_t dc, val_value_t *val);

}  // namespace

// ------------------------------------------------------------------ node reading

namespace {

// A namespace declaration ("xmlns" or "xmlns:p"); its local name is the declared prefix.
bool is_ns_declaration(const xml_attr_t *attr) {
    const xmlChar *qname = attr->attr_qname;
    return qname && !xml_strncmp(qname, to_xml("xmlns"), 5) && (qname[5] == 0 || qname[5] == ':');
}

// "select" and "key" attribute values are XPath: parsed while the reader still stands on
// their element, so that their prefixes resolve in the document's own declarations. A
// declaration of the prefix "key" or "select" is no such attribute.
status_t attach_attr_xpath(ses_scb_t *scb, xml_attr_t *attr) {
    if (is_ns_declaration(attr)) {
        return NO_ERR;
    }
    const bool is_select = !xml_strcmp(attr->attr_name, to_xml("select"));
    const bool is_key = !xml_strcmp(attr->attr_name, to_xml("key"));
    // Both are checked against the library's generic root, which start-up loads; before
    // that (tools reading files without the library up) the text stays as it is.
    if ((!is_select && !is_key) || attr->attr_xpcb || !qmx_get_gen_root()) {
        return NO_ERR;
    }
    // A filter may read the session's variables; a key predicate reads none.
    const xmlChar *expr = attr->attr_val ? attr->attr_val : to_xml("");
    status_t res = NO_ERR;
    xpath_pcb_t *pcb = is_select ? xpath_new_session_pcb(scb, expr, &res) : xpath_new_pcb(expr, nullptr);
    if (!pcb) {
        return res != NO_ERR ? res : ERR_INT_MALLOC_FAILED;
    }
    if (is_key) {
        res = xpath_yang_validate_xml_keyexpr(scb->reader, pcb, nullptr, false);
    } else {
        val_value_t *docroot = val_new_value();
        if (!docroot) {
            res = ERR_INT_MALLOC_FAILED;
        } else {
            val_init_from_template(docroot, qmx_get_gen_root());
            xpath_free_result(xpath1_eval_xmlexpr(scb->reader, pcb, nullptr, docroot, false, false, &res));
            val_free_value(docroot);
        }
    }
    if (res != NO_ERR) {
        xpath_free_pcb(pcb);
        return res == ERR_INT_MALLOC_FAILED ? res : ERR_INVALID_XPATH_EXPRESSION_SYNTAX;
    }
    attr->attr_xpcb = pcb;
    attr->attr_xpcb_free = xpath_free_pcb;
    return NO_ERR;
}

}  // namespace

namespace {

// A start node's attributes that hold an XPath expression get it parsed.
status_t attach_attr_xpaths(ses_scb_t *scb, xml_node_t *node, status_t res) {
    if (res != NO_ERR || (node->nodetyp != XML_NT_START && node->nodetyp != XML_NT_EMPTY)) {
        return res;
    }
    for (xml_attr_t *attr = xml_get_first_attr(node); attr; attr = xml_next_attr(attr)) {
        if (const status_t ares = attach_attr_xpath(scb, attr); ares != NO_ERR) {
            res = ares;
        }
    }
    return res;
}

// The next node inside the element of startnode, as get_xml_node reads it.
// A node that has read nothing since it was made or cleaned holds nothing to clean: the leaf
// reads its text and its end into such nodes.
bool holds_a_read(const xml_node_t *node) {
    return node->nodetyp != XML_NT_NONE || node->qname || node->simfree || !dlq_isEmpty(&node->attrs);
}

status_t get_inner_node(parse_ctx_t &ctx, const xml_node_t *startnode, xml_node_t *node) {
    if (holds_a_read(node)) {
        xml_clean_node(node);
    }
    return attach_attr_xpaths(ctx.scb, node, xml_consume_inner_node(ctx.scb->reader, startnode, node, TRUE));
}

}  // namespace

status_t get_xml_node(ses_scb_t *scb, xml_msg_hdr_t *, xml_node_t *node, boolean nserr) {
    QMX_RET_IF_MISSING(!scb || !node, ERR_MISSING_PARAMETER);
    xml_clean_node(node);
    return attach_attr_xpaths(scb, node, xml_consume_node(scb->reader, node, nserr, TRUE));
}

status_t skip_to_endnode(ses_scb_t *scb, xml_msg_hdr_t *msg, const xml_node_t *startnode, boolean *found) {
    QMX_RET_IF_MISSING(!scb || !startnode || !found, ERR_MISSING_PARAMETER);
    *found = FALSE;
    xml_node_t node;
    xml_init_node(&node);
    status_t res = NO_ERR;
    for (;;) {
        res = get_xml_node(scb, msg, &node, TRUE);
        if (res == ERR_XML_READER_EOF || res == ERR_EOF_REACHED) {
            break;
        }
        if (res == ERR_UNKNOWN_NAMESPACE) {
            continue;
        }
        if (xml_endnode_match(startnode, &node) == NO_ERR) {
            *found = TRUE;
            res = NO_ERR;
            break;
        }
        if (res != NO_ERR) {
            break;
        }
    }
    xml_clean_node(&node);
    return res;
}

void skip_subtree(ses_scb_t *scb, const xml_node_t *startnode) {
    QMX_VOID_IF_MISSING(!scb || !startnode);
    xmlTextReaderPtr reader = scb->reader;
    switch (startnode->nodetyp) {
        case XML_NT_EMPTY:
        case XML_NT_END:
        case XML_NT_STRING:
            return;
        case XML_NT_START:
            break;
        default:
            QMX_INTERNAL_ERROR();
            return;
    }
    if (xml_reader_at_end_of(reader, startnode)) {
        return;
    }
    while (xml_reader_read(reader)) {
        const int32_t depth = xml_reader_depth(reader);
        if (depth == -1) {
            QMX_INTERNAL_ERROR();
            return;
        }
        if (depth <= startnode->depth) {
            return;
        }
    }
}

namespace {

bool prune_invalid_node(xml_msg_hdr_t *, val_value_t *, status_t) {
    // this library never drops an invalid node: the prune switch stays off
    return false;
}

// ------------------------------------------------------------------ attributes

status_t insert_attr(val_value_t *val, xml_attr_t *attr, uint8_t kind) {
    val_editvars_t *ev = val_editvars(val);
    if (ev->insert_text) {
        return ERR_EXTRA_ATTRIBUTE_INSTANCE_S_FOUND;
    }
    ev->insert_kind = kind;
    ev->insert_text = xml_strdup(attr->attr_val ? attr->attr_val : to_xml(""));
    if (!ev->insert_text) {
        return ERR_INT_MALLOC_FAILED;
    }
    if (kind == 1) {
        ev->insertxpcb = attr->attr_xpcb;
        attr->attr_xpcb = nullptr;
    }
    ev->attr_given = TRUE;
    return NO_ERR;
}

// The type of a YANG annotation of that name in the attribute's namespace, when annotations
// are read as metadata; the header notes that one was used.
typ_def_t *annotation_type(parse_ctx_t &ctx, const xml_attr_t *attr) {
    if (!qmx_get_with_yang_metadata() || !attr->attr_ns) {
        return nullptr;
    }
    qmx_module_t *mod = xmlns_get_modptr(attr->attr_ns);
    typ_template_t *ann = mod ? qmx_find_annotation(mod, attr->attr_name, true) : nullptr;
    if (!ann) {
        return nullptr;
    }
    if (ctx.msg) {
        ctx.msg->flags |= XML_MSG_FL_ANNOTATION;
    }
    return &ann->typdef;
}

typ_def_t *meta_type(parse_ctx_t &ctx, obj_template_t *obj, const xml_attr_t *attr) {
    if (obj_metadata_t *meta = obj ? obj_find_metadata(obj, attr->attr_name) : nullptr) {
        return meta->typdef;
    }
    if (typ_def_t *typdef = annotation_type(ctx, attr)) {
        return typdef;
    }
    const qmx_btype_t btyp = obj ? obj_get_basetype(obj) : QMX_BT_ANY;
    if (btyp == QMX_BT_ANY || btyp == QMX_BT_ANYDATA) {
        return typ_get_basetype_typdef(QMX_BT_STRING);
    }
    return nullptr;
}

status_t meta_attr(parse_ctx_t &ctx, obj_template_t *obj, xml_attr_t *attr, val_value_t *val) {
    typ_def_t *typdef = meta_type(ctx, obj, attr);
    if (!typdef) {
        return ERR_UNKNOWN_OR_UNEXPECTED_ATTRIBUTE;
    }
    val_value_t *meta = nullptr;
    status_t res = val_new_meta(ctx.scb, typdef, attr, &meta);
    if (res != NO_ERR) {
        return res;
    }
    res = keep_foreign_ns(ctx, attr->attr_ns, attr->attr_badns, meta);
    if (res == NO_ERR) {
        res = val_add_meta(meta, val);
    }
    if (res != NO_ERR) {
        val_free_value(meta);
    }
    return res;
}

bool true_text(const xmlChar *text) {
    return text && (!xmlStrcmp(text, to_xml("true")) || !xmlStrcmp(text, to_xml("1")));
}

bool false_text(const xmlChar *text) {
    return text && (!xmlStrcmp(text, to_xml("false")) || !xmlStrcmp(text, to_xml("0")));
}

// One attribute; fixed-value is taken off the node (remove set) once read.
status_t one_attr(parse_ctx_t &ctx, obj_template_t *obj, xml_attr_t *attr, val_value_t *val, bool *remove) {
    const xmlChar *text = attr->attr_val;
    if (val_match_metaval(attr, xmlns_nc_id(), to_xml("operation"))) {
        val->editop = op_editop_id(text ? text : to_xml(""));
        if (val->editop == OP_EDITOP_NONE ||
            (is_all_op(val->editop) && !qmx_delete_all_allowed(obj && obj_is_leaf_list(obj)))) {
            return ERR_INVALID_VALUE;
        }
        val_editvars(val)->attr_given = TRUE;
        return NO_ERR;
    }
    if (val_match_metaval(attr, xmlns_yang_id(), to_xml("insert"))) {
        val_editvars(val)->insertop = op_insertop_id(text ? text : to_xml(""));
        if (val_editvars(val)->insertop == OP_INSOP_NONE) {
            return ERR_INVALID_VALUE;
        }
        val_editvars(val)->attr_given = TRUE;
        return NO_ERR;
    }
    if (val_match_metaval(attr, xmlns_yang_id(), to_xml("key"))) {
        return insert_attr(val, attr, 1);
    }
    if (val_match_metaval(attr, xmlns_yang_id(), to_xml("value"))) {
        return insert_attr(val, attr, 2);
    }
    if (val_match_metaval(attr, xmlns_wda_id(), to_xml("default"))) {
        if (true_text(text)) {
            val_set_withdef_default(val);
        } else if (!false_text(text)) {
            return ERR_INVALID_VALUE;
        }
        return NO_ERR;
    }
    if (xmlns_attrs_id() && val_match_metaval(attr, xmlns_attrs_id(), to_xml("owner"))) {
        // Owner names are stored only when a program asks for them.
        if (!qmx_get_parse_owners()) {
            return NO_ERR;
        }
        uint8_t owner_id = 0;
        const status_t res = qmx_owner_store_name(text ? text : to_xml(""), &owner_id);
        return res == NO_ERR ? val_set_owner_id(val, owner_id) : res;
    }
    if (xmlns_origin_id() && ses_get_protocol(ctx.scb) == QMX_PROTO_TCONTROL &&
        val_match_metaval(attr, xmlns_origin_id(), to_xml("origin"))) {
        const xmlChar *colon = text ? xmlStrchr(text, ':') : nullptr;
        const xmlChar *name = colon ? colon + 1 : (text ? text : to_xml(""));
        val_side_t *side = val_get_or_make_side(val);
        if (!side) {
            return ERR_INT_MALLOC_FAILED;
        }
        side->origin = static_cast<val_origin_t>(qmx_nmda_get_origin_enum(name));
        *remove = true;
        return NO_ERR;
    }
    if (xmlns_attrs_id() && val_match_metaval(attr, xmlns_attrs_id(), to_xml("fixed-value"))) {
        if (true_text(text)) {
            val->flags |= VAL_FL_FIXEDVAL;
        }
        *remove = true;
        return NO_ERR;
    }
    return meta_attr(ctx, obj, attr, val);
}

bool stops_attr_loop(status_t res) {
    // statuses up to 123 are the internal and system ones
    return res != NO_ERR && (static_cast<uint32_t>(res) < 124 || res == ERR_EOF_REACHED);
}

// Attributes in document order; the last status that did not stop the loop is kept.
status_t parse_attrs(parse_ctx_t &ctx, obj_template_t *obj, const xml_node_t *startnode, val_value_t *val) {
    auto *node = const_cast<xml_node_t *>(startnode);
    status_t kept = NO_ERR;
    xml_attr_t *attr = xml_get_first_attr(node);
    while (attr) {
        xml_attr_t *next = xml_next_attr(attr);
        if (!xmlStrncmp(attr->attr_qname, to_xml("xmlns"), 5)) {
            attr = next;
            continue;
        }
        if (!val_editvars(val)) {
            if (!val->obj) {
                val->obj = qmx_get_gen_any();
            }
            status_t res = val_new_editvars(val);
            if (res != NO_ERR) {
                return res;
            }
        }
        bool remove = false;
        status_t res = one_attr(ctx, obj, attr, val, &remove);
        if (remove) {
            dlq_remove(&attr->qhdr);
            xml_free_attr(attr);
        }
        if (res != NO_ERR) {
            kept = res;
            if (stops_attr_loop(res)) {
                return res;
            }
        }
        attr = next;
    }
    return kept;
}

// ------------------------------------------------------------------ leaf content

// The text of one leaf element: null for empty content. It stays in the string node it was
// read into (most texts are short and sit in the node itself) for as long as the leaf is
// made; endread tells whether the reader already stands past the element.
struct leaf_text_t {
    xml_node_t node;
    const xmlChar *text = nullptr;  // into node
    xmlns_id_t contentnsid = 0;
    bool endread = false;

    leaf_text_t() { xml_init_node(&node); }
    ~leaf_text_t() { xml_clean_node(&node); }
    leaf_text_t(const leaf_text_t &) = delete;
    leaf_text_t &operator=(const leaf_text_t &) = delete;
};

status_t read_leaf_text(parse_ctx_t &ctx, const xml_node_t *startnode, const char *step, leaf_text_t *out) {
    if (startnode->nodetyp == XML_NT_EMPTY) {
        out->endread = true;
        return NO_ERR;
    }
    log_debug3("\n%s: expecting string node.", step);
    use_for_document(ctx, &out->node);
    status_t res = get_inner_node(ctx, startnode, &out->node);
    if (res != NO_ERR) {
        return res;
    }
    switch (out->node.nodetyp) {
        case XML_NT_STRING:
            out->text = out->node.simval;
            out->contentnsid = out->node.contentnsid;
            break;
        case XML_NT_END:
            out->endread = true;
            return xml_endnode_match(startnode, &out->node);
        case XML_NT_START:
            return ERR_EXPECTING_STRING_NODE_TYPE;
        default:
            return ERR_WRONG_NODE_TYPE;
    }
    log_debug3("\n%s: expecting end for %s", step, to_char(startnode->qname));
    xml_node_t end;
    xml_init_node(&end);
    use_for_document(ctx, &end);
    res = get_inner_node(ctx, startnode, &end);
    if (res == NO_ERR) {
        res = xml_endnode_match(startnode, &end);
    }
    out->endread = res == NO_ERR;
    xml_clean_node(&end);
    return res;
}

// Empty content of a type that needs text: a delete needs no value.
bool empty_allowed_for_delete(obj_template_t *obj, op_editop_t op) {
    return is_delete_op(op) && (obj_is_leaf(obj) || is_all_op(op));
}

// Types whose value cannot be empty text; for the string family only a delete asks for none.
bool needs_text(qmx_btype_t btyp, op_editop_t op) {
    switch (btyp) {
        case QMX_BT_BOOLEAN:
        case QMX_BT_ENUM:
        case QMX_BT_IDREF:
        case QMX_BT_INSTANCE_ID:
            return true;
        case QMX_BT_STRING:
        case QMX_BT_LEAFREF:
        case QMX_BT_BINARY:
            return is_delete_op(op);
        default:
            return qmx_btype_is_numeric(btyp);
    }
}

// What a delete needs no value for is settled here; the text itself goes through the one
// conversion every reader shares, with the prefixes in scope at the element.
status_t leaf_content(parse_ctx_t &ctx, obj_template_t *obj, typ_def_t *typdef, leaf_text_t &lt,
                      val_value_t *val) {
    const bool del = empty_allowed_for_delete(obj, val->editop);
    if (!lt.text && needs_text(val->btyp, val->editop)) {
        return del ? NO_ERR : ERR_INVALID_VALUE;
    }
    if (!lt.text && del && val->btyp == QMX_BT_UNION) {
        return val_set_string(val, nullptr, to_xml(""));
    }
    if ((val->btyp == QMX_BT_ENUM || val->btyp == QMX_BT_IDREF) && is_delete_op(val->editop) &&
        all_whitespace(lt.text)) {
        return NO_ERR;
    }
    val_text_rules_t rules;
    rules.enc = VAL_TEXT_XML;
    rules.scb = ctx.scb;
    rules.reader = ctx.scb ? ctx.scb->reader : nullptr;
    rules.contentnsid = lt.contentnsid;
    rules.keep_refused = true;
    rules.handover = lt.node.simfree && lt.text == lt.node.simfree ? &lt.node.simfree : nullptr;
    return val_text_set(val, typdef, lt.text, rules);
}

const char *step_name(qmx_btype_t btyp) {
    switch (btyp) {
        case QMX_BT_BOOLEAN:
            return "parse_boolean";
        case QMX_BT_ENUM:
            return "parse_enum";
        case QMX_BT_EMPTY:
            return "parse_empty";
        case QMX_BT_UNION:
            return "parse_union";
        case QMX_BT_IDREF:
            return "parse_idref";
        case QMX_BT_STRING:
        case QMX_BT_LEAFREF:
        case QMX_BT_BINARY:
        case QMX_BT_INSTANCE_ID:
        case QMX_BT_BITS:
        case QMX_BT_SLIST:
            return "parse_string";
        default:
            return "parse_num";
    }
}

const char *failure_format(qmx_btype_t btyp) {
    switch (btyp) {
        case QMX_BT_UNION:
            return "\nxml_parse union '%s' for obj '%s:%s' failed (%s)";
        case QMX_BT_IDREF:
            return "\nxml_parse idref '%s' for obj '%s:%s' failed (%s)";
        case QMX_BT_STRING:
        case QMX_BT_LEAFREF:
        case QMX_BT_BINARY:
        case QMX_BT_INSTANCE_ID:
        case QMX_BT_BITS:
        case QMX_BT_SLIST:
        case QMX_BT_BOOLEAN:
        case QMX_BT_ENUM:
        case QMX_BT_EMPTY:
            return "\nxml_parse string '%s' for obj '%s:%s' failed (%s)";
        default:
            return "\nxml_parse num '%s' for obj '%s:%s' failed (%s)";
    }
}

// A rejected text reaches the log only for objects that hold no secret.
void log_leaf_failure(obj_template_t *obj, qmx_btype_t btyp, const xmlChar *text, status_t res) {
    const char *shown = obj_is_password(obj) ? "****" : (text ? to_char(text) : "");
    log_debug(failure_format(btyp), shown, name_or_none(obj_get_mod_name(obj)),
              name_or_none(obj_get_name(obj)), status_text(res));
}

status_t leaf_start_ok(obj_template_t *obj, const xml_node_t *startnode, val_value_t *val) {
    const qmx_btype_t btyp = val->btyp;
    const bool stringlike = btyp == QMX_BT_STRING || btyp == QMX_BT_LEAFREF || btyp == QMX_BT_BINARY ||
                            btyp == QMX_BT_INSTANCE_ID || btyp == QMX_BT_BITS || btyp == QMX_BT_SLIST ||
                            btyp == QMX_BT_EMPTY || btyp == QMX_BT_UNION;
    if (startnode->nodetyp == XML_NT_START) {
        return NO_ERR;
    }
    if (startnode->nodetyp != XML_NT_EMPTY) {
        return ERR_WRONG_NODE_TYPE;
    }
    if (stringlike || !is_delete_op(val->editop)) {
        return stringlike ? NO_ERR : ERR_WRONG_NODE_TYPE;
    }
    return empty_allowed_for_delete(obj, val->editop) ? NO_ERR : ERR_INVALID_VALUE;
}

status_t parse_leaf(parse_ctx_t &ctx, obj_template_t *obj, const xml_node_t *startnode, qmx_data_class_t dc,
                    val_value_t *val) {
    const op_editop_t editop = val->editop;
    init_for_element(ctx, val, obj);
    val->editop = editop;
    val->nsid = startnode->nsid;
    val->dataclass = data_class_of(obj, dc);
    typ_def_t *typdef = obj_get_typdef(obj);
    leaf_text_t lt;
    status_t res = leaf_start_ok(obj, startnode, val);
    if (res == NO_ERR) {
        res = read_leaf_text(ctx, startnode, step_name(val->btyp), &lt);
    }
    if (res == NO_ERR) {
        res = leaf_content(ctx, obj, typdef, lt, val);
    }
    if (obj_is_key(obj) && val->parent) {
        status_t keyres = new_index(val);
        res = res == NO_ERR ? keyres : res;
    }
    if (res != NO_ERR) {
        if (!lt.endread) {
            skip_subtree(ctx.scb, startnode);
        }
        log_leaf_failure(obj, val->btyp, lt.text, res);
    }
    return res;
}

// ------------------------------------------------------------------ containers and lists

op_editop_t operation_of(const xml_node_t *node) {
    const xml_attr_t *attr = xml_find_ro_attr(node, xmlns_nc_id(), to_xml("operation"));
    return attr && attr->attr_val ? op_editop_id(attr->attr_val) : OP_EDITOP_NONE;
}

bool is_load_config(const xml_node_t *node) {
    return node->elname && !xmlStrcmp(node->elname, to_xml("load-config")) &&
           (node->nsid == 0 || node->nsid == xmlns_nc_id() || node->nsid == xmlns_qmx_id());
}

// An action element stands for its input; a document holds at most one.
status_t enter_action(parse_ctx_t &ctx, obj_template_t **obj, const xml_node_t *startnode, val_value_t *val) {
    if (!obj_is_action(*obj)) {
        return NO_ERR;
    }
    log_debug4("\nParsing YANG 1.1 <action> '%s'; changing obj to <input>", to_char(obj_get_name(*obj)));
    obj_template_t *input = obj_find_child(*obj, nullptr, to_xml("input"));
    if (!input) {
        return ERR_INVALID_VALUE;
    }
    if (ctx.action) {
        log_debug("\nCannot invoke multiple actions in one request.\nFound <%s> and then <%s>",
                  name_or_none(ctx.action->name), to_char(startnode->elname));
        return ERR_OPERATION_FAILED;
    }
    ctx.action = val;
    *obj = input;
    return NO_ERR;
}

status_t add_parsed_child(val_value_t *child, val_value_t *val) {
    if (obj_is_list(child->obj) && is_all_op(child->editop)) {
        return val_child_add_force(child, val);
    }
    return val_child_add(child, val);
}

// Children mostly come in schema order, so the object of the previous child (the next entry
// of a list) or one soon after it usually is the element's. Such a guess is taken only
// where the search by name would give the same answer: a parent whose children are its own
// queue (no document root, notification wrapper or mount point), and a direct, enabled data
// child of that parent with the element's name and module. Anything else is searched.
struct child_guess_t {
    bool usable = false;
    obj_template_t *prev = nullptr;  // object of the previous child element
};

bool searched_plainly(obj_template_t *obj) {
    const bool wrapper =
        obj_get_nsid(obj) == xmlns_ncn_id() && !xml_strcmp(obj_get_name(obj), to_xml("notification"));
    return !obj_is_root(obj) && !wrapper && !obj_is_mountpoint(obj) && obj_get_datadefQ(obj);
}

// What makes a child object a candidate at all, whatever the element: none of it changes while
// one document is read, so a remembered hint has passed it already.
bool guessable(obj_template_t *cand) {
    return cand->kind != OBJ_KIND_CHOICE && cand->kind != OBJ_KIND_CASE && obj_has_name(cand) &&
           obj_is_enabled(cand);
}

// The element names a candidate of this name and module. The registry keeps one copy of a
// module's name and the schema another, so the pair last found equal is not compared again.
bool names_element(parse_ctx_t &ctx, const xmlChar *name, const xmlChar *modname, const xml_node_t *node) {
    // most candidates differ in their first letter already
    if (!name || name[0] != node->elname[0] || xml_strcmp(name, node->elname) != 0) {
        return false;
    }
    if (!modname || !node->module) {
        return false;
    }
    if (modname == ctx.same_module.schema && node->module == ctx.same_module.registry) {
        return true;
    }
    if (xml_strcmp(modname, node->module) != 0) {
        return false;
    }
    ctx.same_module = {modname, node->module};
    return true;
}

bool names_element(parse_ctx_t &ctx, const obj_template_t *cand, const xml_node_t *node) {
    const xmlChar *name = obj_get_name(cand);
    // the module is asked only once the name matches
    return name && name[0] == node->elname[0] && names_element(ctx, name, obj_get_mod_name(cand), node);
}

bool guess_fits(parse_ctx_t &ctx, const obj_template_t *parent, obj_template_t *cand,
                const xml_node_t *node) {
    return cand && cand->parent == parent && names_element(ctx, cand, node) && guessable(cand);
}

// The element's object among the parent's own children, looked for from the expected place
// on: the previous child's object and the ones after it, then those before it.
obj_template_t *scan_children(parse_ctx_t &ctx, obj_template_t *obj, const child_guess_t &guess,
                              const xml_node_t *node) {
    obj_template_t *first = dlq_firstRec<obj_template_t>(obj_get_datadefQ(obj));
    obj_template_t *start = guess.prev && guess.prev->parent == obj ? guess.prev : first;
    for (obj_template_t *cand = start; cand; cand = dlq_nextRec(cand)) {
        if (guess_fits(ctx, obj, cand, node)) {
            return cand;
        }
    }
    for (obj_template_t *cand = first; cand && cand != start; cand = dlq_nextRec(cand)) {
        if (guess_fits(ctx, obj, cand, node)) {
            return cand;
        }
    }
    return nullptr;
}

// What followed the previous object last time is tried first; it holds only where the scan
// would find it too, and the scan found it a candidate already.
obj_template_t *guess_child(parse_ctx_t &ctx, obj_template_t *obj, const child_guess_t &guess,
                            const xml_node_t *node) {
    if (!guess.usable || !node->elname) {
        return nullptr;
    }
    child_hint_t &hint = guess.prev ? ctx.next_after.at(guess.prev) : ctx.first_under.at(obj);
    if (hint.obj && hint.obj->parent == obj && names_element(ctx, hint.name, hint.modname, node)) {
        return hint.obj;
    }
    obj_template_t *found = scan_children(ctx, obj, guess, node);
    if (found) {
        hint = {found, obj_get_name(found), obj_get_mod_name(found)};
    }
    return found;
}

// The element's object by the search by name, remembered for the document under parents
// whose children are their own queue.
obj_template_t *searched_child(parse_ctx_t &ctx, obj_template_t *obj, const child_guess_t &guess,
                               const xml_node_t *node) {
    std::vector<found_child_t> *known = guess.usable ? &ctx.found[obj] : nullptr;
    if (known) {
        for (const found_child_t &f : *known) {
            if (f.nsid == node->nsid && f.module == node->module && f.name == to_char(node->elname)) {
                return f.obj;
            }
        }
    }
    obj_template_t *next = nullptr;
    obj_template_t *chobj = nullptr;
    if (obj_find_xml_child(obj, nullptr, node, FALSE, nullptr, &next, &chobj) != NO_ERR || !chobj) {
        return nullptr;
    }
    if (known) {
        known->push_back({node->nsid, node->module, to_char(node->elname), chobj});
    }
    return chobj;
}

// One child element of a complex value.
status_t complex_child(parse_ctx_t &ctx, obj_template_t *obj, const xml_node_t *node, val_value_t *val,
                       child_guess_t *guess, bool *childfailed) {
    obj_template_t *chobj = guess_child(ctx, obj, *guess, node);
    if (!chobj) {
        chobj = searched_child(ctx, obj, *guess, node);
        if (!chobj) {
            skip_subtree(ctx.scb, node);
            return ERR_UNKNOWN_OBJECT;
        }
    }
    guess->prev = chobj;
    val_value_t *child =
        val_new_child_val(obj_get_nsid(chobj), obj_get_name(chobj), FALSE, val, operation_of(node), chobj);
    if (!child) {
        skip_subtree(ctx.scb, node);
        return ERR_INT_MALLOC_FAILED;
    }
    ctx.fresh = child;
    ctx.fresh_obj = chobj;
    status_t res = parse_element(ctx, chobj, node, val->dataclass, child);
    if (res == NO_ERR) {
        res = add_parsed_child(child, val);
        if (res == NO_ERR && obj_is_mountpoint(chobj)) {
            res = sm_setup_mpid(ctx.scb, child, chobj);
        }
        if (res == NO_ERR) {
            return NO_ERR;
        }
    }
    if (val_child_is_linked(child)) {
        val_child_remove(child);
    }
    *childfailed = !prune_invalid_node(ctx.msg, child, res);
    // A failed container or list entry may stay, its status kept, for a caller that shows
    // what was wrong; a leaf never does.
    if (!*childfailed || !qmx_get_keep_failed_children() || obj_is_leafy(chobj) ||
        add_parsed_child(child, val) != NO_ERR) {
        val_free_value(child);
    }
    return *childfailed ? res : NO_ERR;
}

status_t complex_children(parse_ctx_t &ctx, obj_template_t *obj, const xml_node_t *startnode,
                          val_value_t *val, bool *childfailed) {
    xml_node_t node;
    xml_init_node(&node);
    use_for_document(ctx, &node);
    child_guess_t guess;
    guess.usable = searched_plainly(obj);
    const bool load_config = is_load_config(startnode);
    status_t res = NO_ERR;
    for (;;) {
        res = get_inner_node(ctx, startnode, &node);
        if (res == INFO_OPERATION_SKIPPED) {
            continue;
        }
        if (res != NO_ERR) {
            break;
        }
        log_debug3("\nparse_complex: expecting start-child or end node.");
        if (node.nodetyp == XML_NT_END) {
            res = xml_endnode_match(startnode, &node);
            break;
        }
        if (xml_node_is_blank(&node)) {
            continue;  // the layout of an element written with nothing in it
        }
        if (node.nodetyp == XML_NT_STRING) {
            skip_subtree(ctx.scb, startnode);
            res = ERR_EXPECTING_COMPLEX_NODE_TYPE;
            break;
        }
        if (node.nodetyp != XML_NT_START && node.nodetyp != XML_NT_EMPTY) {
            res = ERR_WRONG_NODE_TYPE;
            break;
        }
        res = complex_child(ctx, obj, &node, val, &guess, childfailed);
        if (res != NO_ERR) {
            skip_subtree(ctx.scb, startnode);
            break;
        }
        if (load_config) {
            break;
        }
    }
    xml_clean_node(&node);
    return res;
}

status_t parse_complex(parse_ctx_t &ctx, obj_template_t *obj, const xml_node_t *startnode,
                       qmx_data_class_t dc, val_value_t *val, bool *childfailed) {
    const op_editop_t editop = val->editop;
    init_for_element(ctx, val, obj);
    val->editop = editop;
    val->nsid = startnode->nsid;
    val->dataclass = data_class_of(obj, dc);
    if (startnode->nodetyp == XML_NT_END || startnode->nodetyp == XML_NT_STRING) {
        return ERR_EXPECTING_COMPLEX_NODE_TYPE;
    }
    if (startnode->nodetyp != XML_NT_START && startnode->nodetyp != XML_NT_EMPTY) {
        return ERR_WRONG_NODE_TYPE;
    }
    val->editop = operation_of(startnode);
    status_t res = enter_action(ctx, &obj, startnode, val);
    if (res != NO_ERR) {
        skip_subtree(ctx.scb, startnode);
        return res;
    }
    if (startnode->nodetyp == XML_NT_EMPTY) {
        return NO_ERR;
    }
    return complex_children(ctx, obj, startnode, val, childfailed);
}

// ------------------------------------------------------------------ anyxml and anydata

status_t set_any_empty(val_value_t *val, xmlns_id_t nsid) {
    obj_template_t *gen = qmx_get_gen_empty();
    if (gen) {
        val_init_from_template(val, gen);
    }
    val->btyp = QMX_BT_EMPTY;
    val->v.boo = TRUE;
    val->nsid = nsid;
    return NO_ERR;
}

status_t set_any_string(val_value_t *val, const xml_node_t *node, xmlns_id_t nsid) {
    obj_template_t *gen = qmx_get_gen_string();
    if (gen) {
        val_init_from_template(val, gen);
    }
    val->btyp = QMX_BT_STRING;
    val->typdef = typ_get_basetype_typdef(QMX_BT_STRING);
    val->nsid = nsid;
    val->v.str = xml_strndup(node->simval, node->simlen);
    return val->v.str ? NO_ERR : ERR_INT_MALLOC_FAILED;
}

status_t parse_any_nc(parse_ctx_t &ctx, const xml_node_t *startnode, qmx_data_class_t dc, val_value_t *val);

status_t any_child(parse_ctx_t &ctx, const xml_node_t *node, qmx_data_class_t dc, val_value_t *val) {
    val_value_t *child = val_new_child_val(node->nsid, node->elname, TRUE, val, operation_of(node), nullptr);
    if (!child) {
        return ERR_INT_MALLOC_FAILED;
    }
    if (obj_template_t *gen = qmx_get_gen_any()) {
        val_init_from_template(child, gen);
        val_set_name(child, node->elname, static_cast<uint32_t>(xmlStrlen(node->elname)));
    }
    child->nsid = node->nsid;
    status_t res = keep_foreign_ns(ctx, node->nsid, node->badns, child);
    if (res != NO_ERR) {
        val_free_value(child);
        return res;
    }
    res = val_child_add_last(child, val);
    if (res != NO_ERR) {
        val_free_value(child);
        return res;
    }
    res = parse_attrs(ctx, child->obj, node, child);
    status_t content = parse_any_nc(ctx, node, dc, child);
    res = content != NO_ERR ? content : res;
    if (res != NO_ERR) {
        child->res = res;
        if (prune_invalid_node(ctx.msg, child, res)) {
            val_child_remove(child);
            val_free_value(child);
            return NO_ERR;
        }
    }
    return res;
}

status_t any_children(parse_ctx_t &ctx, const xml_node_t *startnode, xml_node_t *node, qmx_data_class_t dc,
                      val_value_t *val, xmlns_id_t ownid) {
    obj_template_t *own = val->obj;
    val_init_from_template(val, own && !val_obj_is_generic(own) ? own : qmx_get_gen_struct());
    if (!val->obj) {
        val_init_complex(val, QMX_BT_CONTAINER);
    }
    val->nsid = ownid;
    val->dataclass = dc;
    for (;;) {
        status_t res = any_child(ctx, node, dc, val);
        if (res != NO_ERR) {
            return res;
        }
        log_debug3("\nparse_any: expecting start, empty, or end node");
        res = get_xml_node(ctx.scb, ctx.msg, node, FALSE);
        if (res != NO_ERR) {
            return res;
        }
        if (node->nodetyp == XML_NT_END) {
            return xml_endnode_match(startnode, node);
        }
        if (node->nodetyp == XML_NT_STRING) {
            skip_subtree(ctx.scb, startnode);
            return ERR_WRONG_NODE_TYPE;
        }
        if (node->nodetyp != XML_NT_START && node->nodetyp != XML_NT_EMPTY) {
            QMX_INTERNAL_ERROR();
            return ERR_INT_INVALID_VALUE;
        }
    }
}

status_t parse_any_nc(parse_ctx_t &ctx, const xml_node_t *startnode, qmx_data_class_t dc, val_value_t *val) {
    val->dataclass = dc;
    const bool no_ns =
        startnode->nsid == 0 && startnode->module && !xmlStrcmp(startnode->module, to_xml("riro-vazaduv"));
    const xmlns_id_t ownid = no_ns && val->obj ? obj_get_nsid(val->obj) : startnode->nsid;
    if (startnode->nodetyp == XML_NT_EMPTY) {
        return set_any_empty(val, startnode->nsid);
    }
    if (startnode->nodetyp != XML_NT_START) {
        return ERR_WRONG_NODE_TYPE;
    }
    xml_node_t node;
    xml_init_node(&node);
    use_for_document(ctx, &node);
    log_debug3("\nparse_any: expecting any node type");
    status_t res = get_xml_node(ctx.scb, ctx.msg, &node, FALSE);
    if (res == NO_ERR) {
        switch (node.nodetyp) {
            case XML_NT_END:
                res = xml_endnode_match(startnode, &node);
                if (res == NO_ERR) {
                    set_any_empty(val, ownid);
                }
                break;
            case XML_NT_STRING:
                res = set_any_string(val, &node, startnode->nsid);
                if (res == NO_ERR) {
                    log_debug3("\nparse_any: expecting end node for %s", to_char(startnode->qname));
                    res = get_xml_node(ctx.scb, ctx.msg, &node, FALSE);
                }
                if (res == NO_ERR) {
                    res = xml_endnode_match(startnode, &node);
                }
                break;
            case XML_NT_START:
            case XML_NT_EMPTY:
                res = any_children(ctx, startnode, &node, dc, val, ownid);
                break;
            default:
                res = ERR_WRONG_NODE_TYPE;
                break;
        }
    }
    xml_clean_node(&node);
    if (res != NO_ERR) {
        skip_subtree(ctx.scb, startnode);
    }
    return res;
}

// ------------------------------------------------------------------ one element

status_t meta_inst_error(status_t res, const char *attrname) {
    log_debug("\nxml_parse: attribute '%s' (%s)", attrname, status_text(res));
    return res;
}

// The insert attributes must fit the object and each other; an annotation occurs once.
status_t metadata_inst_check(val_value_t *val) {
    if (!val->obj) {
        QMX_INTERNAL_ERROR();
        return ERR_INT_INVALID_VALUE;
    }
    const val_editvars_t *ev = val_editvars(val);
    if (!ev) {
        return NO_ERR;
    }
    const bool is_list = obj_is_list(val->obj);
    const bool is_llist = obj_is_leaf_list(val->obj);
    if (ev->insertop != OP_INSOP_NONE && !is_list && !is_llist) {
        return meta_inst_error(ERR_EXTRA_ATTRIBUTE_INSTANCE_S_FOUND, "insert");
    }
    const bool before_after = ev->insertop == OP_INSOP_BEFORE || ev->insertop == OP_INSOP_AFTER;
    const bool insert_ok = before_after || ev->insertop == OP_INSOP_NONE;
    if (ev->insert_kind == 1 && (!is_list || !insert_ok || is_delete_op(val->editop))) {
        return meta_inst_error(ERR_EXTRA_ATTRIBUTE_INSTANCE_S_FOUND, "key");
    }
    if (ev->insert_kind == 2 && (!is_llist || !insert_ok || is_delete_op(val->editop))) {
        return meta_inst_error(ERR_EXTRA_ATTRIBUTE_INSTANCE_S_FOUND, "value");
    }
    if (before_after && ev->insert_kind != (is_list ? 1 : 2)) {
        return meta_inst_error(ERR_REQUIRED_ATTRIBUTE_NOT_FOUND, is_list ? "key" : "value");
    }
    for (obj_metadata_t *meta = obj_first_metadata(val->obj); meta; meta = obj_next_metadata(meta)) {
        uint32_t count = 0;
        for (val_value_t *m = val_get_first_meta(val); m; m = val_get_next_meta(m)) {
            count += m->name && !xmlStrcmp(m->name, meta->name) ? 1 : 0;
        }
        if (count > 1) {
            return meta_inst_error(ERR_EXTRA_ATTRIBUTE_INSTANCE_S_FOUND, to_char(meta->name));
        }
    }
    return NO_ERR;
}

// btyp: the object's base type.
status_t parse_content(parse_ctx_t &ctx, obj_template_t *obj, qmx_btype_t btyp, const xml_node_t *startnode,
                       qmx_data_class_t dc, val_value_t *val, bool *childfailed) {
    switch (btyp) {
        case QMX_BT_ANY:
        case QMX_BT_ANYDATA:
            if (obj_is_root(obj) && !xmlStrcmp(obj_get_name(obj), to_xml("config"))) {
                log_debug4("\nConvert anydata to root container for '%s'", to_char(obj_get_name(obj)));
                return parse_complex(ctx, obj, startnode, dc, val, childfailed);
            }
            val_init_from_template(val, obj);
            return parse_any_nc(ctx, startnode, dc, val);
        case QMX_BT_CONTAINER:
        case QMX_BT_CHOICE:
        case QMX_BT_CASE:
        case QMX_BT_LIST:
            return parse_complex(ctx, obj, startnode, dc, val, childfailed);
        default:
            return parse_leaf(ctx, obj, startnode, dc, val);
    }
}

status_t parse_element(parse_ctx_t &ctx, obj_template_t *obj, const xml_node_t *startnode,
                       qmx_data_class_t dc, val_value_t *val) {
    // Taken here, so that it can only ever speak of this element's value.
    const bool made_here = val == ctx.fresh && obj == ctx.fresh_obj;
    ctx.fresh = nullptr;
    ctx.fresh_obj = nullptr;
    val->editop = OP_EDITOP_NONE;
    val->nsid = startnode->nsid;
    const qmx_btype_t btyp = obj_get_basetype(obj);
    val->btyp = btyp;
    status_t attrres = parse_attrs(ctx, obj, startnode, val);
    if (stops_attr_loop(attrres)) {
        skip_subtree(ctx.scb, startnode);
        return attrres;
    }
    obj_template_t *madefrom = obj;
    obj = datapath_object(val, obj);
    const qmx_btype_t objtyp = obj == madefrom ? btyp : obj_get_basetype(obj);
    val->btyp = objtyp;
    val->flags |= VAL_FL_ENCODED;
    if (made_here) {
        ctx.fresh = val;
        ctx.fresh_obj = madefrom;  // a datapath object differs from it: initialised anew
    }
    bool childfailed = false;
    status_t res = parse_content(ctx, obj, objtyp, startnode, dc, val, &childfailed);
    ctx.fresh = nullptr;
    ctx.fresh_obj = nullptr;
    val->flags |= VAL_FL_ENCODED;
    if (res == NO_ERR && val->typdef && typ_is_simple(val->btyp)) {
        res = typ_userdef_validate(val);
        if (res == NO_ERR && qmx_get_parse_canonical()) {
            res = typ_userdef_canonical(val);
        }
    }
    if (res == NO_ERR && attrres != NO_ERR) {
        res = attrres;
    }
    if (res == NO_ERR) {
        res = metadata_inst_check(val);
    }
    if (!childfailed) {
        val->res = res;
    }
    return res;
}

}  // namespace

status_t xml_parse_btype_nc(ses_scb_t *scb, xml_msg_hdr_t *msg, obj_template_t *obj,
                            const xml_node_t *startnode, qmx_data_class_t parentdc, val_value_t *retval) {
    QMX_RET_IF_MISSING(!scb || !obj || !startnode || !retval, ERR_MISSING_PARAMETER);
    parse_ctx_t ctx{scb, msg, nullptr};
    const status_t res = parse_element(ctx, obj, startnode, parentdc, retval);
    release_foreign(ctx);
    return res;
}

// ------------------------------------------------------------------ documents

namespace {

status_t parse_document(ses_scb_t *scb, obj_template_t *docobj, val_value_t **retval) {
    xml_node_t node;
    xml_init_node(&node);
    status_t res = xml_consume_node(scb->reader, &node, TRUE, TRUE);
    if (res != NO_ERR) {
        log_debug4("\nxml_consume_node: return (%s)", status_text(res));
    } else {
        log_debug4("\nxml_consume_node:");
        xml_dump_node(&node, LOG_DEBUG_DEBUG4);
        *retval = val_new_value();
        res = *retval ? xml_parse_btype_nc(scb, nullptr, docobj, &node, QMX_DC_STATE, *retval)
                      : ERR_INT_MALLOC_FAILED;
    }
    xml_clean_node(&node);
    return res;
}

}  // namespace

namespace {

// One document of docsize bytes from an opened reader (null when it could not be opened: res
// says why), which is freed here. A large document is read ahead by a thread of its own.
status_t parse_with_reader(const char *who, xmlTextReaderPtr reader, status_t res, size_t docsize,
                           obj_template_t *obj, dlq_hdr_t *retQ) {
    log_debug3("\n%s: %s:%s btyp:%s", who, name_or_none(obj_get_mod_prefix(obj)),
               name_or_none(obj_get_name(obj)), tk_get_btype_sym(obj_get_basetype(obj)));
    const bool is_list = obj_is_list(obj);
    obj_template_t *docobj = is_list ? obj_get_parent(obj) : obj;
    ses_scb_t *scb = docobj ? ses_new_internal_scb() : nullptr;
    if (!scb || res != NO_ERR) {
        xml_free_reader(reader);
        ses_free_scb(scb);
        return !docobj ? ERR_OPERATION_FAILED : (!scb ? ERR_INT_MALLOC_FAILED : res);
    }
    scb->reader = reader;
    val_value_t *val = nullptr;
    res = xml_reader_read_ahead(reader, docsize);
    if (res == NO_ERR) {
        res = parse_document(scb, docobj, &val);
    }
    if (res == NO_ERR && is_list) {
        for (val_value_t *entry = val_get_first_child(val); entry; entry = val_get_first_child(val)) {
            val_child_remove(entry);
            dlq_enque(&entry->qhdr, retQ);
        }
        val_free_value(val);
    } else if (res == NO_ERR) {
        dlq_enque(&val->qhdr, retQ);
    } else {
        val_free_value(val);
    }
    xml_free_reader(scb->reader);
    scb->reader = nullptr;
    ses_free_scb(scb);
    return res;
}

}  // namespace

status_t xml_parse_buffer(const xmlChar *buff, obj_template_t *obj, dlq_hdr_t *retQ) {
    QMX_RET_IF_MISSING(!buff || !obj || !retQ, ERR_MISSING_PARAMETER);
    xmlTextReaderPtr reader = nullptr;
    const status_t res = xml_get_reader_from_buffer(buff, &reader);
    return parse_with_reader("xml_parse_buffer", reader, res, xml_strlen(buff), obj, retQ);
}

status_t xml_parse_file(const char *filespec, obj_template_t *obj, dlq_hdr_t *retQ) {
    QMX_RET_IF_MISSING(!filespec || !obj || !retQ, ERR_MISSING_PARAMETER);
    xmlTextReaderPtr reader = nullptr;
    const status_t res = xml_get_reader_for_file(filespec, &reader);
    std::error_code ec;
    const auto size = std::filesystem::file_size(filespec, ec);
    return parse_with_reader("xml_parse_file", reader, res, ec ? 0 : static_cast<size_t>(size), obj, retQ);
}
