#include "xml_walk.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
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
#include "obj_search.h"
#include "op.h"
#include "qmx.h"
#include "qmx_lookup.h"
#include "qmx_mem.h"
#include "qmx_nmda.h"
#include "qmx_num.h"
#include "qmx_owner.h"
#include "qmx_settings.h"
#include "sm_mpid.h"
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
#include "xml_val.h"
#include "xmlns.h"
#include "xpath.h"
#include "xpath1.h"
#include "xpath1_res.h"
#include "xpath_path.h"
#include "xpath_yang_path.h"

const xml_walk_policy_t XML_WALK_DEVICE = {true, true, true, false, true, false};
const xml_walk_policy_t XML_WALK_DEVICE_MESSAGE = {true, true, true, false, true, true};
const xml_walk_policy_t XML_WALK_DOCUMENT = {false, false, false, true, false, false};

namespace {

thread_local const xml_walk_sink_t *walk_sink = nullptr;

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

// State of one walk that the values and the message header do not carry.
struct walk_ctx_t {
    ses_scb_t *scb;
    xml_msg_hdr_t *msg;
    const xml_walk_policy_t pol;    // a copy: read at every step, one load away
    val_value_t *action = nullptr;  // the one action element of the document
    xml_ns_memo_t nsmemo{};         // shared by the nodes of this walk
    // The text of the last leaf whose content its type refused, which "adapt" turns into a
    // string (a refused number leaves its value empty).
    std::string refused{};
    bool has_refused = false;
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
    // document may not fill memory with namespaces: past the bound it is refused.
    std::array<val_nsuri_t *, XML_PARSE_MAX_FOREIGN_NS> foreign{};
    uint32_t foreign_count = 0;
    const xml_walk_sink_t *sink = nullptr;  // follows this walk's children

    walk_ctx_t(ses_scb_t *s, xml_msg_hdr_t *m, const xml_walk_policy_t &p) : scb(s), msg(m), pol(p) {}
    ~walk_ctx_t() {
        for (uint32_t i = 0; i < foreign_count; ++i) {
            val_release_nsuri(foreign[i]);
        }
    }
    walk_ctx_t(const walk_ctx_t &) = delete;
    walk_ctx_t &operator=(const walk_ctx_t &) = delete;
};

// The follower learns that a child it was told of goes.
void child_dropped(walk_ctx_t &ctx, val_value_t *parent, val_value_t *child) {
    if (ctx.sink) {
        ctx.sink->dropped(ctx.sink->cookie, parent, child);
    }
}

// ------------------------------------------------------------------ node reading

// A namespace declaration ("xmlns" or "xmlns:p"); its local name is the declared prefix.
bool declares_namespace(const xml_attr_t *attr) {
    const xmlChar *qname = attr->attr_qname;
    return qname && !xml_strncmp(qname, to_xml("xmlns"), 5) && (qname[5] == 0 || qname[5] == ':');
}

// "select" and "key" attribute values are XPath: parsed while the reader still stands on
// their element, so that their prefixes resolve in the document's own declarations. A
// declaration of the prefix "key" or "select" is no such attribute.
status_t attach_attr_xpath(ses_scb_t *scb, xml_attr_t *attr) {
    if (declares_namespace(attr)) {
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

// A node that has read nothing since it was made or cleaned holds nothing to clean: the leaf
// reads its text and its end into such nodes.
bool holds_a_read(const xml_node_t *node) {
    return node->nodetyp != XML_NT_NONE || node->qname || node->simfree || !dlq_isEmpty(&node->attrs);
}

// The next node inside the element of startnode, as get_xml_node reads it with unknown
// namespaces as errors.
status_t get_inner_xml_node(ses_scb_t *scb, const xml_node_t *startnode, xml_node_t *node) {
    if (holds_a_read(node)) {
        xml_clean_node(node);
    }
    return attach_attr_xpaths(scb, node, xml_consume_inner_node(scb->reader, startnode, node, TRUE));
}

// ------------------------------------------------------------------ walk state helpers

// The document's shared record of an unregistered URI, made on its first use.
status_t foreign_nsuri(walk_ctx_t &ctx, const xmlChar *uri, val_nsuri_t **nsuri) {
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

// An element or attribute of a document in a namespace the registry does not know keeps
// its URI; device data keeps no such URI.
status_t keep_foreign_ns(walk_ctx_t &ctx, xmlns_id_t nsid, const xmlChar *badns, val_value_t *val) {
    if (ctx.pol.attrs_as_metadata || !badns || nsid != xmlns_inv_id()) {
        return NO_ERR;
    }
    val_nsuri_t *nsuri = nullptr;
    status_t res = foreign_nsuri(ctx, badns, &nsuri);
    return res == NO_ERR ? val_set_foreign_ns(val, nsuri) : res;
}

// A node that reads elements below the top: it shares the walk's namespace memo, and leaves
// namespace declarations in the reader unless device data keeps them as metadata.
void use_node(walk_ctx_t &ctx, xml_node_t *node) {
    node->nsmemo = &ctx.nsmemo;
    node->skip_ns_decls = ctx.pol.attrs_as_metadata && ctx.scb->keep_xmlns ? FALSE : TRUE;
}

// Initialises val from obj unless it was made from obj for this element a moment ago.
void init_for_element(walk_ctx_t &ctx, val_value_t *val, obj_template_t *obj) {
    const bool fresh = val == ctx.fresh && obj == ctx.fresh_obj;
    ctx.fresh = nullptr;
    ctx.fresh_obj = nullptr;
    if (!fresh) {
        val_init_from_template(val, obj);
    }
}

// A value takes another object's kind only while it holds nothing yet (any-data made from the
// generic object starts with an empty child queue): the content its last kind left is cleared
// first, so that no part of one kind is ever read, or freed, as another's.
void retype(val_value_t *val, obj_template_t *obj) {
    std::memset(&val->v, 0, sizeof(val->v));
    if (obj) {
        val_init_from_template(val, obj);
    }
}

const char *name_or_none(const xmlChar *name) {
    return name ? to_char(name) : "none";
}

bool is_text(const xmlChar *text, const char *want) {
    return text && !xmlStrcmp(text, to_xml(want));
}

bool is_any(qmx_btype_t btyp) {
    return btyp == QMX_BT_ANY || btyp == QMX_BT_ANYDATA;
}

// The statuses after which nothing of the data can be trusted: internal and system failures,
// and a reader that ran out or cannot read on. No bad-reply mode keeps a node then.
bool ends_parse(status_t res) {
    return static_cast<uint32_t>(res) < 124 || res == ERR_EOF_REACHED || res == ERR_MISSING_PARAMETER ||
           res == ERR_XML_READER_EOF || res == ERR_XML_READER_READ_FAILED;
}

bool is_delete_op(op_editop_t op) {
    return op == OP_EDITOP_DELETE || op == OP_EDITOP_REMOVE || op == OP_EDITOP_DELETE_ALL ||
           op == OP_EDITOP_REMOVE_ALL;
}

bool is_all_op(op_editop_t op) {
    return op == OP_EDITOP_DELETE_ALL || op == OP_EDITOP_REMOVE_ALL;
}

qmx_data_class_t data_class_of(obj_template_t *obj, qmx_data_class_t inherited) {
    if (obj && (obj->flags & OBJ_FL_CONFSET)) {
        return obj_get_config_flag(obj) ? QMX_DC_CONFIG : QMX_DC_STATE;
    }
    return inherited;
}

op_editop_t operation_of(const xml_node_t *node) {
    const xml_attr_t *attr = xml_find_ro_attr(node, xmlns_nc_id(), to_xml("operation"));
    return attr && attr->attr_val ? op_editop_id(attr->attr_val) : OP_EDITOP_NONE;
}

status_t walk_element(walk_ctx_t &ctx, obj_template_t *obj, obj_template_t *obj2, const xml_node_t *startnode,
                      qmx_data_class_t dc, val_value_t *val, bool message);

// ------------------------------------------------------------------ attributes

bool is_ns_declaration(const xml_attr_t *attr) {
    return attr->attr_qname && !xmlStrncmp(attr->attr_qname, to_xml("xmlns"), 5);
}

// A declaration names a prefix when its qualified name is more than its local name.
bool declares_prefix(const xml_attr_t *attr) {
    return attr->attr_name && xmlStrcmp(attr->attr_qname, attr->attr_name) != 0;
}

bool true_text(const xmlChar *text) {
    return text && (!xmlStrcmp(text, to_xml("true")) || !xmlStrcmp(text, to_xml("1")));
}

bool false_text(const xmlChar *text) {
    return text && (!xmlStrcmp(text, to_xml("false")) || !xmlStrcmp(text, to_xml("0")));
}

status_t add_meta(walk_ctx_t &ctx, typ_def_t *typdef, xml_attr_t *attr, val_value_t *val) {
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

// Attributes of device data that are kept as text whatever the object says.
bool string_attr(const xml_attr_t *attr) {
    return val_match_metaval(attr, xmlns_yang_id(), to_xml("key")) ||
           val_match_metaval(attr, xmlns_yang_id(), to_xml("value")) ||
           val_match_metaval(attr, xmlns_xml_id(), to_xml("lang")) ||
           val_match_metaval(attr, xmlns_qmx_id(), to_xml("last-modified")) ||
           val_match_metaval(attr, xmlns_qmx_id(), to_xml("etag")) ||
           (xmlns_attrs_id() && val_match_metaval(attr, xmlns_attrs_id(), to_xml("owner")));
}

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
typ_def_t *annotation_type(walk_ctx_t &ctx, const xml_attr_t *attr) {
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

// The type of an attribute the walk does not read itself: the object's annotation; for a
// document a loaded module's annotation, else string for anyxml only (null: refused); for
// device data string.
typ_def_t *meta_type(walk_ctx_t &ctx, obj_template_t *obj, const xml_attr_t *attr, bool logunknown) {
    if (obj_metadata_t *meta = obj ? obj_find_metadata(obj, attr->attr_name) : nullptr) {
        return meta->typdef;
    }
    if (ctx.pol.attrs_as_metadata) {
        if (logunknown) {
            log_debug("\nmgr_val_parse: unknown attribute found %s='%s', using type 'string'",
                      to_char(attr->attr_qname), attr->attr_val ? to_char(attr->attr_val) : "");
        }
        return typ_get_basetype_typdef(QMX_BT_STRING);
    }
    if (typ_def_t *typdef = annotation_type(ctx, attr)) {
        return typdef;
    }
    return !obj || is_any(obj_get_basetype(obj)) ? typ_get_basetype_typdef(QMX_BT_STRING) : nullptr;
}

// "operation" and "insert" set the edit variables; a document may delete all entries only
// where the library allows it, and notes that an attribute was given.
status_t edit_attr(walk_ctx_t &ctx, obj_template_t *obj, const xml_attr_t *attr, val_value_t *val,
                   bool *matched) {
    const xmlChar *text = attr->attr_val ? attr->attr_val : to_xml("");
    const bool document = !ctx.pol.attrs_as_metadata;
    *matched = true;
    if (val_match_metaval(attr, xmlns_nc_id(), to_xml("operation"))) {
        val->editop = op_editop_id(text);
        if (val->editop == OP_EDITOP_NONE ||
            (document && is_all_op(val->editop) && !qmx_delete_all_allowed(obj && obj_is_leaf_list(obj)))) {
            return ERR_INVALID_VALUE;
        }
        if (document) {
            val_editvars(val)->attr_given = TRUE;
        }
        return NO_ERR;
    }
    if (val_match_metaval(attr, xmlns_yang_id(), to_xml("insert"))) {
        if (!val_editvars(val)) {
            if (const status_t res = val_new_editvars(val); res != NO_ERR) {
                return res;
            }
        }
        val_editvars(val)->insertop = op_insertop_id(text);
        if (val_editvars(val)->insertop == OP_INSOP_NONE) {
            return ERR_INVALID_VALUE;
        }
        if (document) {
            val_editvars(val)->attr_given = TRUE;
        }
        return NO_ERR;
    }
    if (val_match_metaval(attr, xmlns_wda_id(), to_xml("default"))) {
        if (document ? true_text(text) : is_text(text, "true")) {
            val_set_withdef_default(val);
        } else if (document ? !false_text(text) : !is_text(text, "false")) {
            if (!document) {
                log_error("\nError: wd:default attribute has invalid value '%s'\n", to_char(text));
            }
            return ERR_INVALID_VALUE;
        }
        return NO_ERR;
    }
    *matched = false;
    return NO_ERR;
}

// Attributes only a document reads; fixed-value and origin are taken off the node (remove set).
status_t document_attr(walk_ctx_t &ctx, xml_attr_t *attr, val_value_t *val, bool *matched, bool *remove) {
    const xmlChar *text = attr->attr_val;
    *matched = true;
    if (val_match_metaval(attr, xmlns_yang_id(), to_xml("key"))) {
        return insert_attr(val, attr, 1);
    }
    if (val_match_metaval(attr, xmlns_yang_id(), to_xml("value"))) {
        return insert_attr(val, attr, 2);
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
    *matched = false;
    return NO_ERR;
}

// One attribute that is not a namespace declaration.
status_t one_attr(walk_ctx_t &ctx, obj_template_t *obj, xml_attr_t *attr, bool logunknown, val_value_t *val,
                  bool *remove) {
    typ_def_t *string_type = typ_get_basetype_typdef(QMX_BT_STRING);
    if (ctx.pol.attrs_as_metadata && (ctx.scb->strict_extern || string_attr(attr))) {
        return add_meta(ctx, string_type, attr, val);
    }
    bool matched = false;
    status_t res = edit_attr(ctx, obj, attr, val, &matched);
    if (!matched && !ctx.pol.attrs_as_metadata) {
        res = document_attr(ctx, attr, val, &matched, remove);
    }
    if (matched) {
        return res;
    }
    if (xmlns_attrs_id() && val_match_metaval(attr, xmlns_attrs_id(), to_xml("fixed-value"))) {
        if (ctx.pol.attrs_as_metadata ? is_text(attr->attr_val, "true") : true_text(attr->attr_val)) {
            val->flags |= VAL_FL_FIXEDVAL;
        }
        *remove = !ctx.pol.attrs_as_metadata;
        return NO_ERR;
    }
    typ_def_t *typdef = meta_type(ctx, obj, attr, logunknown);
    return typdef ? add_meta(ctx, typdef, attr, val) : ERR_UNKNOWN_OR_UNEXPECTED_ATTRIBUTE;
}

// After which status no further attribute is read: device data goes on unless memory ran
// out; a document stops at internal and system failures (statuses up to 123).
bool stops_attr_loop(const walk_ctx_t &ctx, status_t res) {
    if (ctx.pol.attrs_as_metadata) {
        return res == ERR_INT_MALLOC_FAILED;
    }
    return res != NO_ERR && (static_cast<uint32_t>(res) < 124 || res == ERR_EOF_REACHED);
}

// Attributes in document order; the last failure is kept, one that stops the loop returned.
status_t parse_attrs(walk_ctx_t &ctx, obj_template_t *obj, const xml_node_t *startnode, bool logunknown,
                     val_value_t *val) {
    auto *node = const_cast<xml_node_t *>(startnode);
    status_t kept = NO_ERR;
    xml_attr_t *next = nullptr;
    for (xml_attr_t *attr = xml_get_first_attr(node); attr; attr = next) {
        next = xml_next_attr(attr);
        status_t res = NO_ERR;
        bool remove = false;
        if (is_ns_declaration(attr)) {
            if (ctx.pol.attrs_as_metadata && ctx.scb->keep_xmlns && declares_prefix(attr)) {
                res = add_meta(ctx, typ_get_basetype_typdef(QMX_BT_STRING), attr, val);
            }
        } else {
            if (!ctx.pol.attrs_as_metadata && !val_editvars(val)) {
                if (!val->obj) {
                    val->obj = qmx_get_gen_any();
                }
                if (const status_t evres = val_new_editvars(val); evres != NO_ERR) {
                    return evres;
                }
            }
            res = one_attr(ctx, obj, attr, logunknown, val, &remove);
        }
        if (remove) {
            dlq_remove(&attr->qhdr);
            xml_free_attr(attr);
        }
        if (res != NO_ERR) {
            kept = res;
            if (stops_attr_loop(ctx, res)) {
                return res;
            }
        }
    }
    return kept;
}

// An annotation of the value's object given more than once.
const xmlChar *repeated_annotation(const val_value_t *val) {
    for (obj_metadata_t *def = val->obj ? obj_first_metadata(val->obj) : nullptr; def;
         def = obj_next_metadata(def)) {
        uint32_t count = 0;
        for (val_value_t *m = val_get_first_meta(val); m; m = val_get_next_meta(m)) {
            count += m->name && !xmlStrcmp(m->name, def->name) ? 1 : 0;
        }
        if (count > 1) {
            return def->name;
        }
    }
    return nullptr;
}

// Device data: "key" and "value" of YANG, and each annotation of the object, at most once.
status_t check_metadata_count(const val_value_t *val) {
    uint32_t keys = 0;
    uint32_t values = 0;
    for (val_value_t *m = val_get_first_meta(val); m; m = val_get_next_meta(m)) {
        const bool yang = m->nsid == 0 || m->nsid == xmlns_yang_id();
        keys += yang && is_text(m->name, "key") ? 1 : 0;
        values += yang && is_text(m->name, "value") ? 1 : 0;
    }
    if (keys > 1 || values > 1 || repeated_annotation(val)) {
        return ERR_EXTRA_ATTRIBUTE_INSTANCE_S_FOUND;
    }
    return NO_ERR;
}

status_t meta_inst_error(status_t res, const char *attrname) {
    log_debug("\nxml_parse: attribute '%s' (%s)", attrname, status_text(res));
    return res;
}

// A document: the insert attributes must fit the object and each other; an annotation
// occurs once.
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
    if (const xmlChar *name = repeated_annotation(val)) {
        return meta_inst_error(ERR_EXTRA_ATTRIBUTE_INSTANCE_S_FOUND, to_char(name));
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

// The wildcard text, or a variable expression, stands for the content; 2001 when it is neither
// or the policy reads no templates.
status_t special_text(walk_ctx_t &ctx, const xmlChar *text, val_value_t *val) {
    if (!ctx.pol.templates || !text) {
        return INFO_OPERATION_SKIPPED;
    }
    if (ctx.scb->wildcard && is_text(text, "_***_")) {
        val_set_wildcard_string(val);
        return NO_ERR;
    }
    return parse_varexpr(text, val);
}

// The text of one leaf element: null for empty content. It stays in the string node it was
// read into (most texts are short and sit in the node itself) for as long as the leaf is
// made; endread tells whether the reader already stands past the element.
struct leaf_text_t {
    xml_node_t node;
    const xmlChar *text = nullptr;  // into node
    xmlns_id_t contentnsid = 0;
    bool endread = false;

    explicit leaf_text_t(walk_ctx_t &ctx) {
        xml_init_node(&node);
        use_node(ctx, &node);
    }
    ~leaf_text_t() { xml_clean_node(&node); }
    leaf_text_t(const leaf_text_t &) = delete;
    leaf_text_t &operator=(const leaf_text_t &) = delete;
};

// step: the name of the reading step in the debug3 lines, none for device data.
status_t read_leaf_text(walk_ctx_t &ctx, const xml_node_t *startnode, const char *step, leaf_text_t *out) {
    if (startnode->nodetyp == XML_NT_EMPTY) {
        out->endread = true;
        return NO_ERR;
    }
    if (step) {
        log_debug3("\n%s: expecting string node.", step);
    }
    status_t res = get_inner_xml_node(ctx.scb, startnode, &out->node);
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
    if (step) {
        log_debug3("\n%s: expecting end for %s", step, to_char(startnode->qname));
    }
    xml_node_t end;
    xml_init_node(&end);
    use_node(ctx, &end);
    res = get_inner_xml_node(ctx.scb, startnode, &end);
    if (res == NO_ERR) {
        res = xml_endnode_match(startnode, &end);
    }
    out->endread = res == NO_ERR;
    xml_clean_node(&end);
    return res;
}

// Device data: numbers come as decimal (a leading zero is no octal mark) or real text;
// hexadecimal and anything else is the wrong number type. Blanks around the number are
// layout, as XML's numeric types collapse them. The decimal form goes to the shared
// conversion.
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

// Device data: what a device sends is taken as far as it can be.
status_t device_text(walk_ctx_t &ctx, obj_template_t *obj, const leaf_text_t &lt, val_value_t *val) {
    const qmx_btype_t btyp = val->btyp;
    const xmlChar *text = lt.text;
    if (const status_t res = special_text(ctx, text, val); res != INFO_OPERATION_SKIPPED) {
        return res;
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
    rules.contentnsid = lt.contentnsid;
    const status_t res = val_text_set(val, obj_get_typdef(obj), text, rules);
    if (res != NO_ERR && res != ERR_INT_MALLOC_FAILED && text && holds_xpath(obj, btyp)) {
        return keep_xpath_text(text, res, val);
    }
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

// A document: what a delete needs no value for is settled here; the text itself goes through
// the one conversion every reader shares, with the prefixes in scope at the element.
status_t document_text(walk_ctx_t &ctx, obj_template_t *obj, typ_def_t *typdef, leaf_text_t &lt,
                       val_value_t *val) {
    const bool del = empty_allowed_for_delete(obj, val->editop);
    if (!lt.text && needs_text(val->btyp, val->editop)) {
        return del ? NO_ERR : ERR_INVALID_VALUE;
    }
    if (!lt.text && del && val->btyp == QMX_BT_UNION) {
        return val_set_string(val, nullptr, to_xml(""));
    }
    if ((val->btyp == QMX_BT_ENUM || val->btyp == QMX_BT_IDREF) && is_delete_op(val->editop) &&
        (!lt.text || xml_isspace_str(lt.text))) {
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

// The failure line names the step's kind: booleans, enumerations and empty leaves count as
// strings.
const char *failure_format(qmx_btype_t btyp) {
    const std::string_view step = step_name(btyp);
    if (step == "parse_union") {
        return "\nxml_parse union '%s' for obj '%s:%s' failed (%s)";
    }
    if (step == "parse_idref") {
        return "\nxml_parse idref '%s' for obj '%s:%s' failed (%s)";
    }
    if (step == "parse_num") {
        return "\nxml_parse num '%s' for obj '%s:%s' failed (%s)";
    }
    return "\nxml_parse string '%s' for obj '%s:%s' failed (%s)";
}

// A rejected text reaches the log only for objects that hold no secret.
void log_leaf_failure(obj_template_t *obj, qmx_btype_t btyp, const xmlChar *text, status_t res) {
    const char *shown = obj_is_password(obj) ? "****" : (text ? to_char(text) : "");
    log_debug(failure_format(btyp), shown, name_or_none(obj_get_mod_name(obj)),
              name_or_none(obj_get_name(obj)), status_text(res));
}

bool stringlike(qmx_btype_t btyp) {
    return btyp == QMX_BT_STRING || btyp == QMX_BT_LEAFREF || btyp == QMX_BT_BINARY ||
           btyp == QMX_BT_INSTANCE_ID || btyp == QMX_BT_BITS || btyp == QMX_BT_SLIST ||
           btyp == QMX_BT_EMPTY || btyp == QMX_BT_UNION;
}

// The start node of a leaf: a start element, or an empty one where the type or (in a
// document) a delete allows no text; device data must be in the object's namespace.
status_t leaf_start_ok(walk_ctx_t &ctx, obj_template_t *obj, const xml_node_t *startnode, val_value_t *val) {
    if (!ctx.pol.edit_rules) {
        const status_t res = xml_node_match(startnode, obj_get_nsid(obj), nullptr, XML_NT_NONE);
        if (res != NO_ERR) {
            return res;
        }
    }
    if (startnode->nodetyp == XML_NT_START) {
        return NO_ERR;
    }
    const bool empty_ok = stringlike(val->btyp);
    if (startnode->nodetyp != XML_NT_EMPTY) {
        return ERR_WRONG_NODE_TYPE;
    }
    if (empty_ok || !ctx.pol.edit_rules || !is_delete_op(val->editop)) {
        return empty_ok ? NO_ERR : ERR_WRONG_NODE_TYPE;
    }
    return empty_allowed_for_delete(obj, val->editop) ? NO_ERR : ERR_INVALID_VALUE;
}

// Leaves of every simple type: the start node, the content and its end.
status_t parse_leaf(walk_ctx_t &ctx, obj_template_t *obj, const xml_node_t *startnode, qmx_data_class_t dc,
                    val_value_t *val) {
    const xmlns_id_t nsid = val->nsid;
    const op_editop_t editop = val->editop;
    if (ctx.pol.edit_rules) {
        init_for_element(ctx, val, obj);
        val->nsid = startnode->nsid;
        val->dataclass = data_class_of(obj, dc);
    } else {
        retype(val, obj);
        val->nsid = nsid;
    }
    val->editop = editop;
    leaf_text_t lt(ctx);
    status_t res = leaf_start_ok(ctx, obj, startnode, val);
    if (res == NO_ERR) {
        res = read_leaf_text(ctx, startnode, ctx.pol.edit_rules ? step_name(val->btyp) : nullptr, &lt);
    }
    if (res == NO_ERR) {
        res = ctx.pol.edit_rules ? document_text(ctx, obj, obj_get_typdef(obj), lt, val)
                                 : device_text(ctx, obj, lt, val);
        if (res != NO_ERR && !ctx.pol.edit_rules) {
            ctx.refused = lt.text ? to_char(lt.text) : "";
            ctx.has_refused = true;
        }
    }
    if (ctx.pol.edit_rules && obj_is_key(obj) && val->parent) {
        const status_t keyres = new_index(val);
        res = res == NO_ERR ? keyres : res;
    }
    if (!lt.endread) {
        skip_subtree(ctx.scb, startnode);
    }
    if (res != NO_ERR && ctx.pol.edit_rules) {
        log_leaf_failure(obj, val->btyp, lt.text, res);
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

status_t set_any_string(walk_ctx_t &ctx, const xml_node_t *startnode, const xml_node_t *node,
                        val_value_t *val) {
    const xmlns_id_t nsid = ctx.pol.unknown_as_any ? val->nsid : startnode->nsid;
    retype(val, qmx_get_gen_string());
    val->btyp = QMX_BT_STRING;
    val->typdef = typ_get_basetype_typdef(QMX_BT_STRING);
    val->nsid = nsid;
    status_t res = special_text(ctx, node->simval, val);
    if (res == INFO_OPERATION_SKIPPED) {
        val->v.str = xml_strndup(node->simval, node->simlen);
        res = val->v.str ? NO_ERR : ERR_INT_MALLOC_FAILED;
    }
    if (res == NO_ERR && ctx.pol.unknown_as_any && startnode->nsid == xmlns_inv_id()) {
        if (ctx.scb->strict_extern) {
            log_debug("\nmgr_val_parse: Rejecting INV namespace  for node '%s'", to_char(startnode->elname));
            return ERR_UNKNOWN_NAMESPACE;
        }
        val->nsid = 0;
    }
    return res;
}

status_t parse_any(walk_ctx_t &ctx, const xml_node_t *startnode, qmx_data_class_t dc, val_value_t *val);

// One child element of any-data, itself any-data. Device data parses it as an element of its
// own and appends it when it parsed; a document appends it first and reads its attributes
// and content.
status_t any_child(walk_ctx_t &ctx, const xml_node_t *node, qmx_data_class_t dc, val_value_t *val) {
    obj_template_t *gen = qmx_get_gen_any();
    // Content without schema repeats a few names many times: the pool keeps each once.
    const xmlChar *pooled = xml_val_pooled_name(node->elname);
    val_value_t *child = val_new_child_val(node->nsid, pooled ? pooled : node->elname, pooled == nullptr, val,
                                           operation_of(node), nullptr);
    if (!child) {
        return ERR_INT_MALLOC_FAILED;
    }
    if (ctx.pol.unknown_as_any) {
        val_init_from_template(child, gen);
        child->nsid = node->nsid;
        if (ctx.sink) {
            ctx.sink->enter(ctx.sink->cookie, child);
        }
        status_t res = walk_element(ctx, gen, nullptr, node, dc, child, false);
        if (res == NO_ERR) {
            res = val_child_add_last(child, val);
        }
        if (res != NO_ERR) {
            child_dropped(ctx, val, child);
            val_free_value(child);
        } else if (ctx.sink) {
            ctx.sink->added(ctx.sink->cookie, val, child);
        }
        return res;
    }
    if (gen) {
        val_init_from_template(child, gen);
        val_set_name(child, node->elname, static_cast<uint32_t>(xmlStrlen(node->elname)));
    }
    child->nsid = node->nsid;
    status_t res = keep_foreign_ns(ctx, node->nsid, node->badns, child);
    if (res == NO_ERR) {
        res = val_child_add_last(child, val);
    }
    if (res != NO_ERR) {
        val_free_value(child);
        return res;
    }
    res = parse_attrs(ctx, child->obj, node, false, child);
    const status_t content = parse_any(ctx, node, dc, child);
    res = content != NO_ERR ? content : res;
    child->res = res;
    return res;
}

// The children of any-data, from the first child node on. Device data skips text between
// them and goes on after a failed child (the last failure is returned); a document refuses
// both.
status_t any_children(walk_ctx_t &ctx, const xml_node_t *startnode, xml_node_t *node, qmx_data_class_t dc,
                      val_value_t *val, xmlns_id_t ownid) {
    obj_template_t *own = val->obj;
    const bool device = ctx.pol.unknown_as_any;
    const bool keep_own = own && !val_obj_is_generic(own) && (!device || is_any(obj_get_basetype(own)));
    retype(val, keep_own ? own : qmx_get_gen_struct());
    if (device || !val->obj) {
        val_init_complex(val, QMX_BT_CONTAINER);
    }
    val->nsid = ownid;
    if (!device) {
        val->dataclass = dc;
    }
    status_t result = NO_ERR;
    for (;;) {
        if (node->nodetyp == XML_NT_START || node->nodetyp == XML_NT_EMPTY) {
            const status_t res = any_child(ctx, node, dc, val);
            if (res != NO_ERR && (!device || ends_parse(res))) {
                return res;
            }
            result = res != NO_ERR ? res : result;
        } else if (node->nodetyp == XML_NT_STRING) {
            if (!device) {
                skip_subtree(ctx.scb, startnode);
                return ERR_WRONG_NODE_TYPE;
            }
            log_debug("\nmgr_val_parse: skipping mixed-mode string node '%s'", to_char(node->simval));
        } else if (node->nodetyp == XML_NT_END) {
            const status_t res = xml_endnode_match(startnode, node);
            return res != NO_ERR ? res : result;
        } else {
            QMX_INTERNAL_ERROR();
            return ERR_INT_INVALID_VALUE;
        }
        if (!device) {
            log_debug3("\nparse_any: expecting start, empty, or end node");
        }
        if (const status_t res = get_xml_node(ctx.scb, ctx.msg, node, FALSE); res != NO_ERR) {
            return res;
        }
    }
}

status_t parse_any(walk_ctx_t &ctx, const xml_node_t *startnode, qmx_data_class_t dc, val_value_t *val) {
    const bool device = ctx.pol.unknown_as_any;
    // Content in no namespace under the base protocol's element is its module's.
    const bool no_ns = !device && startnode->nsid == 0 && is_text(startnode->module, "riro-vazaduv");
    const xmlns_id_t ownid =
        device ? val->nsid : (no_ns && val->obj ? obj_get_nsid(val->obj) : startnode->nsid);
    if (!device) {
        val->dataclass = dc;
    }
    if (startnode->nodetyp == XML_NT_EMPTY) {
        set_any_empty(val, startnode->nsid);
        return NO_ERR;
    }
    if (startnode->nodetyp != XML_NT_START) {
        return device ? ERR_INVALID_VALUE : ERR_WRONG_NODE_TYPE;
    }
    xml_node_t node;
    xml_init_node(&node);
    use_node(ctx, &node);
    if (!device) {
        log_debug3("\nparse_any: expecting any node type");
    }
    status_t res = get_xml_node(ctx.scb, ctx.msg, &node, FALSE);
    if (res == NO_ERR) {
        switch (node.nodetyp) {
            case XML_NT_START:
            case XML_NT_EMPTY:
                res = any_children(ctx, startnode, &node, dc, val, ownid);
                break;
            case XML_NT_END:
                set_any_empty(val, ownid);
                res = xml_endnode_match(startnode, &node);
                break;
            case XML_NT_STRING:
                res = set_any_string(ctx, startnode, &node, val);
                if (res == NO_ERR) {
                    res = get_xml_node(ctx.scb, ctx.msg, &node, FALSE);
                }
                if (res == NO_ERR) {
                    res = xml_endnode_match(startnode, &node);
                }
                break;
            default:
                res = device ? ERR_INVALID_VALUE : ERR_WRONG_NODE_TYPE;
                break;
        }
    }
    xml_clean_node(&node);
    if (res != NO_ERR && !ends_parse(res)) {
        skip_subtree(ctx.scb, startnode);
    }
    return res;
}

// ------------------------------------------------------------------ containers and lists

bool is_load_config(const xml_node_t *node) {
    return is_text(node->elname, "load-config") &&
           (node->nsid == 0 || node->nsid == xmlns_nc_id() || node->nsid == xmlns_qmx_id());
}

// The element "data" of the base protocol directly under an rpc-reply holds top-level data.
bool is_reply_data(const xml_node_t *node, const val_value_t *parent) {
    return is_text(node->elname, "data") && is_text(node->module, "riro-vazaduv") &&
           is_text(parent->name, "rpc-reply");
}

// A document's action element stands for its input; a document holds at most one.
status_t enter_action(walk_ctx_t &ctx, obj_template_t **obj, const xml_node_t *startnode, val_value_t *val) {
    if (!ctx.pol.edit_rules || !obj_is_action(*obj)) {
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
bool names_element(walk_ctx_t &ctx, const xmlChar *name, const xmlChar *modname, const xml_node_t *node) {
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

bool names_element(walk_ctx_t &ctx, const obj_template_t *cand, const xml_node_t *node) {
    const xmlChar *name = obj_get_name(cand);
    // the module is asked only once the name matches
    return name && name[0] == node->elname[0] && names_element(ctx, name, obj_get_mod_name(cand), node);
}

bool guess_fits(walk_ctx_t &ctx, const obj_template_t *parent, obj_template_t *cand, const xml_node_t *node) {
    return cand && cand->parent == parent && names_element(ctx, cand, node) && guessable(cand);
}

// The element's object among the parent's own children, looked for from the expected place
// on: the previous child's object and the ones after it, then those before it.
obj_template_t *scan_children(walk_ctx_t &ctx, obj_template_t *obj, const child_guess_t &guess,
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
obj_template_t *guess_child(walk_ctx_t &ctx, obj_template_t *obj, const child_guess_t &guess,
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

// The element's object by the search by name, remembered for the walk under parents whose
// children are their own queue. Device data is searched with the session's own modules too.
obj_template_t *searched_child(walk_ctx_t &ctx, obj_template_t *obj, bool usable, const xml_node_t *node) {
    std::vector<found_child_t> *known = usable ? &ctx.found[obj] : nullptr;
    if (known) {
        for (const found_child_t &f : *known) {
            if (f.nsid == node->nsid && f.module == node->module && f.name == to_char(node->elname)) {
                return f.obj;
            }
        }
    }
    dlq_hdr_t *modQ = ctx.pol.unknown_as_any ? qmx_get_session_modQ() : nullptr;
    obj_template_t *next = nullptr;
    obj_template_t *chobj = nullptr;
    if (obj_find_xml_child(obj, nullptr, node, FALSE, modQ, &next, &chobj) != NO_ERR || !chobj) {
        return nullptr;
    }
    if (known) {
        known->push_back({node->nsid, node->module, to_char(node->elname), chobj});
    }
    return chobj;
}

// The object of a child element: of obj, else of obj2 (the output of a reply's operation).
obj_template_t *child_object(walk_ctx_t &ctx, obj_template_t *obj, obj_template_t *obj2,
                             const child_guess_t &guess, const xml_node_t *node) {
    obj_template_t *chobj = guess_child(ctx, obj, guess, node);
    if (!chobj) {
        chobj = searched_child(ctx, obj, guess.usable, node);
    }
    if (!chobj && obj2) {
        chobj = searched_child(ctx, obj2, false, node);
    }
    return chobj;
}

// A new value for a child element: of its object, or, in device data, any-data named after
// the element.
val_value_t *new_child(walk_ctx_t &ctx, const xml_node_t *node, val_value_t *parent, obj_template_t **chobj) {
    if (!ctx.pol.unknown_as_any) {
        val_value_t *child = val_new_child_val(obj_get_nsid(*chobj), obj_get_name(*chobj), FALSE, parent,
                                               operation_of(node), *chobj);
        ctx.fresh = child;
        ctx.fresh_obj = *chobj;
        return child;
    }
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
val_value_t *adapted_child(walk_ctx_t &ctx, val_value_t *child, status_t *res) {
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
bool handle_bad_child(walk_ctx_t &ctx, val_value_t *child, status_t res, val_value_t *val, status_t *memres) {
    const qmx_handle_badreply_t mode =
        ctx.pol.bad_reply && ctx.scb->mgrcb ? qmx_get_handle_badreply() : QMX_BAD_REPLY_ERROR;
    const char *modname = name_or_none(val_get_mod_name(child));
    if (mode == QMX_BAD_REPLY_PRUNE) {
        log_warn("\nWarning: invalid node '%s:%s' pruned (%s)", modname, name_or_none(child->name),
                 status_text(res));
        child_dropped(ctx, val, child);
        val_free_value(child);
        return true;
    }
    if (mode != QMX_BAD_REPLY_ADAPT) {
        return false;
    }
    const bool simple = typ_is_simple(child->btyp);
    const std::string name = name_or_none(child->name);
    if (simple) {
        child_dropped(ctx, val, child);  // a new value stands for it
    }
    val_value_t *kept = adapted_child(ctx, child, memres);
    if (kept && val_child_add_force_last(kept, val) == NO_ERR) {
        if (ctx.sink) {
            if (simple) {
                ctx.sink->enter(ctx.sink->cookie, kept);
            }
            ctx.sink->added(ctx.sink->cookie, val, kept);
        }
        return true;
    }
    if (!simple) {
        child_dropped(ctx, val, kept);
    }
    log_error(simple ? "\nError: could not adapt simple invalid node '%s:%s'"
                     : "\nError: could not adapt complex invalid node '%s:%s'",
              modname, name.c_str());
    val_free_value(kept);
    return true;
}

// A document's child joins its parent in order; a list entry that deletes all may repeat.
status_t add_parsed_child(walk_ctx_t &ctx, val_value_t *child, val_value_t *val) {
    if (!ctx.pol.edit_rules) {
        return val_child_add_last(child, val);
    }
    if (obj_is_list(child->obj) && is_all_op(child->editop)) {
        return val_child_add_force(child, val);
    }
    return val_child_add(child, val);
}

// A document's child that failed: a failed container or list entry may stay, its status
// kept, for a caller that shows what was wrong; a leaf never does. Its status ends the parse.
status_t document_child_failed(walk_ctx_t &ctx, obj_template_t *chobj, val_value_t *child, status_t res,
                               val_value_t *val, bool *childfailed) {
    if (val_child_is_linked(child)) {
        val_child_remove(child);
    }
    *childfailed = true;
    if (!qmx_get_keep_failed_children() || obj_is_leafy(chobj) ||
        add_parsed_child(ctx, child, val) != NO_ERR) {
        val_free_value(child);
    }
    return res;
}

// One child element. A status that ends the parse is returned; device data records any
// other in result and goes on.
status_t complex_child(walk_ctx_t &ctx, obj_template_t *obj, obj_template_t *obj2, const xml_node_t *node,
                       val_value_t *val, child_guess_t *guess, status_t *result, bool *childfailed) {
    obj_template_t *chobj = child_object(ctx, obj, obj2, *guess, node);
    if (!chobj && !ctx.pol.unknown_as_any) {
        skip_subtree(ctx.scb, node);
        return ERR_UNKNOWN_OBJECT;
    }
    guess->prev = chobj ? chobj : guess->prev;
    val_value_t *child = new_child(ctx, node, val, &chobj);
    if (!child) {
        skip_subtree(ctx.scb, node);
        return ERR_INT_MALLOC_FAILED;
    }
    ctx.refused.clear();
    ctx.has_refused = false;
    if (ctx.sink) {
        ctx.sink->enter(ctx.sink->cookie, child);
    }
    status_t res = walk_element(ctx, chobj, nullptr, node, val->dataclass, child, false);
    if (res == NO_ERR ||
        (ctx.pol.unknown_as_any && res == ERR_MODULE_NOT_FOUND && child->btyp == QMX_BT_IDREF)) {
        // A follower that freed earlier entries answers for their keys.
        res = ctx.sink && ctx.sink->admit && obj_is_list(chobj)
                  ? ctx.sink->admit(ctx.sink->cookie, val, child)
                  : NO_ERR;
        res = res == NO_ERR ? add_parsed_child(ctx, child, val) : res;
        if (res == NO_ERR && ctx.pol.edit_rules && obj_is_mountpoint(chobj)) {
            res = sm_setup_mpid(ctx.scb, child, chobj);
        }
        if (res == NO_ERR) {
            if (ctx.sink) {
                ctx.sink->added(ctx.sink->cookie, val, child);
            }
            return NO_ERR;
        }
    }
    if (!ctx.pol.unknown_as_any) {
        return document_child_failed(ctx, chobj, child, res, val, childfailed);
    }
    if (ends_parse(res)) {
        child_dropped(ctx, val, child);
        val_free_value(child);
        return res;
    }
    status_t memres = NO_ERR;
    if (handle_bad_child(ctx, child, res, val, &memres)) {
        return memres;
    }
    child_dropped(ctx, val, child);
    val_free_value(child);
    *result = res;
    return NO_ERR;
}

// The children up to the element's end. A failure that ends the parse, or any failure of a
// document, leaves the rest of the element skipped; device data records the others and reads
// on.
status_t complex_children(walk_ctx_t &ctx, obj_template_t *obj, obj_template_t *obj2,
                          const xml_node_t *startnode, val_value_t *val, bool *childfailed) {
    xml_node_t node;
    xml_init_node(&node);
    use_node(ctx, &node);
    child_guess_t guess;
    guess.usable = searched_plainly(obj);
    const bool load_config = is_load_config(startnode);
    const bool device = ctx.pol.unknown_as_any;
    status_t result = NO_ERR;
    for (;;) {
        status_t res = get_inner_xml_node(ctx.scb, startnode, &node);
        if (res == INFO_OPERATION_SKIPPED) {
            continue;
        }
        const bool element = node.nodetyp == XML_NT_START || node.nodetyp == XML_NT_EMPTY;
        if (device && res == ERR_UNKNOWN_NAMESPACE && element && node.elname) {
            val->res = res;
        } else if (res != NO_ERR) {
            // A document that breaks off or cannot be read is no document: it fails.
            result = res;
            break;
        }
        if (node.nodetyp == XML_NT_END) {
            res = xml_endnode_match(startnode, &node);
            if (res != NO_ERR) {
                result = res;
                if (device && !ends_parse(res)) {
                    skip_subtree(ctx.scb, startnode);
                }
            }
            break;
        }
        if (xml_node_is_blank(&node)) {
            continue;  // the layout of an element written with nothing in it
        }
        if (!element) {
            const bool text = node.nodetyp == XML_NT_STRING;
            result =
                text ? ERR_EXPECTING_COMPLEX_NODE_TYPE : (device ? ERR_INVALID_VALUE : ERR_WRONG_NODE_TYPE);
            if (text || device) {
                skip_subtree(ctx.scb, startnode);
            }
            break;
        }
        res = complex_child(ctx, obj, obj2, &node, val, &guess, &result, childfailed);
        if (res != NO_ERR) {
            result = res;
            if (!device) {
                skip_subtree(ctx.scb, startnode);
            }
            break;
        }
        if (load_config) {
            break;
        }
    }
    xml_clean_node(&node);
    return result;
}

// datapath: the element's object came from a "datapath" attribute; device data then need not
// hold every key of a list entry.
status_t parse_complex(walk_ctx_t &ctx, obj_template_t *obj, obj_template_t *obj2,
                       const xml_node_t *startnode, qmx_data_class_t dc, val_value_t *val, bool datapath,
                       bool *childfailed) {
    const bool device = ctx.pol.unknown_as_any;
    if (ctx.pol.edit_rules) {
        const op_editop_t editop = val->editop;
        init_for_element(ctx, val, obj);
        val->editop = editop;
        val->nsid = startnode->nsid;
        val->dataclass = data_class_of(obj, dc);
    } else {
        const xmlns_id_t nsid = val->nsid;
        retype(val, obj);
        if (is_any(obj_get_basetype(obj))) {
            val_init_complex(val, QMX_BT_CONTAINER);  // a root: top-level data of any module
        }
        val->nsid = nsid ? nsid : val->nsid;
    }
    if (startnode->nodetyp != XML_NT_START && startnode->nodetyp != XML_NT_EMPTY) {
        if (device) {
            return ERR_INVALID_VALUE;
        }
        const bool text = startnode->nodetyp == XML_NT_END || startnode->nodetyp == XML_NT_STRING;
        return text ? ERR_EXPECTING_COMPLEX_NODE_TYPE : ERR_WRONG_NODE_TYPE;
    }
    val->editop = operation_of(startnode);
    if (const status_t res = enter_action(ctx, &obj, startnode, val); res != NO_ERR) {
        skip_subtree(ctx.scb, startnode);
        return res;
    }
    if (startnode->nodetyp == XML_NT_EMPTY) {
        return NO_ERR;
    }
    const status_t res = complex_children(ctx, obj, obj2, startnode, val, childfailed);
    if (res != NO_ERR || ctx.pol.edit_rules || !obj_is_list(obj)) {
        return res;
    }
    const status_t keyres = val_gen_index_chain(obj, val);
    return keyres == ERR_MISSING_INDEX_COMPONENT && datapath ? NO_ERR : keyres;
}

// ------------------------------------------------------------------ one element

// A document's any-data root "config" holds top-level data: it is read as a container. (Device
// data reads every root object so, unless a datapath named it, before the dispatch.)
bool config_root(obj_template_t *obj) {
    if (obj_is_root(obj) && !xmlStrcmp(obj_get_name(obj), to_xml("config"))) {
        log_debug4("\nConvert anydata to root container for '%s'", to_char(obj_get_name(obj)));
        return true;
    }
    return false;
}

// The base-type dispatch; obj2 only reaches containers and lists.
status_t parse_content(walk_ctx_t &ctx, obj_template_t *obj, obj_template_t *obj2, qmx_btype_t btyp,
                       const xml_node_t *startnode, qmx_data_class_t dc, val_value_t *val, bool datapath,
                       bool *childfailed) {
    switch (btyp) {
        case QMX_BT_ANY:
        case QMX_BT_ANYDATA:
            if (!ctx.pol.unknown_as_any) {
                if (config_root(obj)) {
                    return parse_complex(ctx, obj, obj2, startnode, dc, val, false, childfailed);
                }
                val_init_from_template(val, obj);
            }
            return parse_any(ctx, startnode, dc, val);
        case QMX_BT_CHOICE:
        case QMX_BT_CASE:
            if (ctx.pol.unknown_as_any) {
                break;
            }
            [[fallthrough]];
        case QMX_BT_CONTAINER:
        case QMX_BT_LIST:
            return parse_complex(ctx, obj, obj2, startnode, dc, val, datapath, childfailed);
        default:
            break;
    }
    if (!ctx.pol.unknown_as_any || (typ_is_simple(btyp) && btyp != QMX_BT_EXTERN && btyp != QMX_BT_INTERN)) {
        return parse_leaf(ctx, obj, startnode, dc, val);
    }
    log_error("\nError: got invalid btype '%d'", static_cast<int>(btyp));
    return ERR_INT_INVALID_VALUE;
}

// The object a "datapath" attribute names; null when there is none or it does not resolve.
// Device data may only name the element's own schema node (a device cannot make an element
// of one name parse as the schema node of another) and keeps the attribute; a document's is
// taken off the value whether or not it resolves.
obj_template_t *datapath_object(walk_ctx_t &ctx, val_value_t *val, obj_template_t *obj,
                                const xml_node_t *startnode) {
    const xmlns_id_t attrs = xmlns_attrs_id();
    val_value_t *meta = attrs ? val_find_meta(val, attrs, to_xml("datapath")) : nullptr;
    if (!meta) {
        return nullptr;
    }
    const bool device = ctx.pol.attrs_as_metadata;
    obj_template_t *target = nullptr;
    if (meta->res == NO_ERR && meta->v.str && (!device || typ_is_string(meta->btyp))) {
        if (xpath_find_schema_target_int(meta->v.str, &target) != NO_ERR || !target ||
            (device && (!is_text(obj_get_name(target), to_char(startnode->elname)) ||
                        obj_get_nsid(target) != startnode->nsid))) {
            if (device) {
                log_info("\nCannot find datapath object for target '%s'", to_char(meta->v.str));
            } else {
                log_warn("\nWarning: cannot find datapath object for target '%s'", to_char(meta->v.str));
            }
            target = nullptr;
        } else if (device) {
            log_debug3("\nmgr_val__parse: Overriding datapath obj '%s' with '%s'",
                       name_or_none(obj_get_name(obj)), name_or_none(obj_get_name(target)));
        } else {
            log_debug3("\nxml_parse: Overriding datapath obj '%s' with '%s'", name_or_none(obj_get_name(obj)),
                       name_or_none(obj_get_name(target)));
        }
    }
    if (!device) {
        dlq_remove(&meta->qhdr);
        val_free_value(meta);
    }
    return target;
}

// The type's own checks of a simple value (a message's top has none; a document asks for the
// canonical form only with the setting on), then the attributes' status, then the checks of
// the attributes against each other.
status_t finish_value(walk_ctx_t &ctx, val_value_t *val, status_t attrres, bool message) {
    status_t res = NO_ERR;
    if (!message && val->typdef && typ_is_simple(val->btyp)) {
        res = typ_userdef_validate(val);
        if (res == NO_ERR && (!ctx.pol.edit_rules || qmx_get_parse_canonical())) {
            res = typ_userdef_canonical(val);
        }
    }
    if (res == NO_ERR && attrres != NO_ERR) {
        res = attrres;
    }
    if (res == NO_ERR) {
        res = ctx.pol.edit_rules ? metadata_inst_check(val) : check_metadata_count(val);
    }
    return res;
}

status_t walk_element(walk_ctx_t &ctx, obj_template_t *obj, obj_template_t *obj2, const xml_node_t *startnode,
                      qmx_data_class_t dc, val_value_t *val, bool message) {
    const bool device = ctx.pol.unknown_as_any;
    // Taken here, so that it can only ever speak of this element's value.
    const bool made_here = val == ctx.fresh && obj == ctx.fresh_obj;
    ctx.fresh = nullptr;
    ctx.fresh_obj = nullptr;
    qmx_btype_t btyp = obj_get_basetype(obj);
    bool logunknown = !is_any(btyp);
    if (!device) {
        val->editop = OP_EDITOP_NONE;
        val->btyp = btyp;
    }
    if (!device || message || !val->nsid) {
        val->nsid = startnode->nsid;
    }
    if (device && !message && is_any(btyp) && !ctx.scb->strict_extern) {
        logunknown = false;
        if (val->nsid == xmlns_inv_id()) {
            log_debug("\nClearing INVALID namespace for anyxml node '%s'", name_or_none(val->name));
            val->nsid = 0;
        }
    } else if (device && !message) {
        logunknown = true;
    }
    const status_t attrres = parse_attrs(ctx, obj, startnode, logunknown, val);
    if (stops_attr_loop(ctx, attrres)) {
        if (!device) {
            skip_subtree(ctx.scb, startnode);
            return attrres;
        }
        val->res = attrres;
        return attrres;
    }
    obj_template_t *given = obj;
    obj_template_t *target = message ? nullptr : datapath_object(ctx, val, obj, startnode);
    if (target) {
        obj = target;
        btyp = obj_get_basetype(obj);
    }
    if (!device) {
        val->btyp = btyp;
    }
    if (!message) {
        val->flags |= VAL_FL_ENCODED;
    }
    if (made_here) {
        ctx.fresh = val;
        ctx.fresh_obj = given;  // a datapath object differs from it: initialised anew
    }
    bool childfailed = false;
    status_t res = NO_ERR;
    if (message && btyp == QMX_BT_IDREF) {
        log_error("\nError: got invalid btype '%d'", static_cast<int>(btyp));
        res = ERR_INT_INVALID_VALUE;
    } else if (message) {
        res = parse_content(ctx, obj, obj2, btyp, startnode, dc, val, false, &childfailed);
    } else if (device && is_any(btyp) && obj_is_root(obj) && !target) {
        res = parse_complex(ctx, obj, nullptr, startnode, dc, val, false, &childfailed);
    } else {
        res = parse_content(ctx, obj, nullptr, btyp, startnode, dc, val, target != nullptr, &childfailed);
    }
    ctx.fresh = nullptr;
    ctx.fresh_obj = nullptr;
    if (device && target) {
        val->obj = given;
        val->nsid = obj_get_nsid(given);
    }
    if (res != NO_ERR && device) {
        if (!message && obj_is_leafy(obj)) {
            log_debug("\nParse '%s' node failed (%s)", name_or_none(val->name), status_text(res));
        }
        val->res = res;
        return res;
    }
    if (!device) {
        val->flags |= VAL_FL_ENCODED;
    }
    if (res == NO_ERR) {
        res = finish_value(ctx, val, attrres, message);
    }
    if (!childfailed) {
        val->res = res;
    }
    return res;
}

}  // namespace

status_t xml_walk_attach_xpaths(ses_scb_t *scb, xml_node_t *node, status_t res) {
    return attach_attr_xpaths(scb, node, res);
}

status_t xml_walk_element(ses_scb_t *scb, xml_msg_hdr_t *msg, const xml_walk_policy_t &policy,
                          obj_template_t *obj, obj_template_t *obj2, const xml_node_t *startnode,
                          qmx_data_class_t parentdc, val_value_t *val) {
    QMX_RET_IF_MISSING(!scb || !obj || !startnode || !val, ERR_MISSING_PARAMETER);
    // Only the top element is a message: its children are plain data of the same reader.
    xml_walk_policy_t inner = policy;
    inner.message = false;
    walk_ctx_t ctx(scb, msg, inner);
    const xml_walk_sink_t *sink = walk_sink;
    if (sink && policy.message && policy.unknown_as_any && sink->scb == scb &&
        sink->begin(sink->cookie, val, startnode)) {
        ctx.sink = sink;
    }
    return walk_element(ctx, obj, obj2, startnode, parentdc, val, policy.message);
}

const xml_walk_sink_t *xml_walk_set_sink(const xml_walk_sink_t *sink) {
    const xml_walk_sink_t *before = walk_sink;
    walk_sink = sink;
    return before;
}
