#pragma once
// Value nodes: every piece of instance data (device data, edits, RPC input and output,
// command parameters, saved profiles) is a tree of val_value_t nodes built against schema
// objects. A complex node keeps its children grouped per schema object in child headers
// (val_child.h); a simple node holds its content in the union by base type.
//
// This header holds the node record with its flag word, its optional side record (with the
// extra part some nodes carry) and edit variables, the node's life cycle (allocate, initialise from a
// template, clean, free), the configuration-class tests, the edit-state marks, virtual values and metadata,
// and the older child entry points that forward to val_child. Queries are in val_query.h,
// printed forms in val_print.h, comparisons in val_cmp.h.

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "dlq.h"
#include "obj.h"
#include "op.h"
#include "procdefs.h"
#include "qmx_enums.h"
#include "qmx_list.h"
#include "qmx_num.h"
#include "qmx_str.h"
#include "qmx_types.h"
#include "qmx_valrec.h"
#include "status.h"
#include "xmlns.h"

struct typ_def_t;
struct typ_pattern_t;
struct xpath_pcb_t;
struct ses_scb_t;
struct sm_mpid_t;
struct val_child_hdr_t;
struct val_value_t;
struct qmx_identity_t;
struct xml_attr_t;

// ---- flag word (val_value_t.flags); the cache bits are written by the named test
inline constexpr uint32_t VAL_FL_DUPDONE = 0x1;               // val_duplicates_allowed ran
inline constexpr uint32_t VAL_FL_DUPOK = 0x2;                 // ... and allowed duplicates
inline constexpr uint32_t VAL_FL_DEFSET = 0x4;                // made from a schema default
inline constexpr uint32_t VAL_FL_META = 0x8;                  // an attribute in a metaQ
inline constexpr uint32_t VAL_FL_DIRTY = 0x10;                // changed since the last clean
inline constexpr uint32_t VAL_FL_DEFVALSET = 0x40;            // val_is_default ran
inline constexpr uint32_t VAL_FL_DEFVAL = 0x80;               // ... and found the default
inline constexpr uint32_t VAL_FL_WITHDEF = 0x100;             // with-defaults "default" attribute given
inline constexpr uint32_t VAL_FL_DELETED = 0x200;             // kept in its header, marked deleted
inline constexpr uint32_t VAL_FL_SUBTREE_DIRTY = 0x400;       // some descendant is dirty
inline constexpr uint32_t VAL_FL_CHILD_DELETED = 0x800;       // a child was deleted
inline constexpr uint32_t VAL_FL_NO_VAREXPR = 0x1000;         // the variable expression stays unresolved
inline constexpr uint32_t VAL_FL_FIXEDVAL = 0x2000;           // fixed-value attribute was true
inline constexpr uint32_t VAL_FL_ENCODED = 0x8000;            // content came from encoded text
inline constexpr uint32_t VAL_FL_CONFIGSET = 0x10000;         // config test cached
inline constexpr uint32_t VAL_FL_CONFIG = 0x20000;            // ... the node is configuration
inline constexpr uint32_t VAL_FL_VALUESET = 0x40000;          // val_is_value_set answered true
inline constexpr uint32_t VAL_FL_UNION_REQINST = 0x80000;     // union member needs an instance
inline constexpr uint32_t VAL_FL_CANONICAL_CB = 0x1000000;    // canonical form from a type callback
inline constexpr uint32_t VAL_FL_KEY = 0x2000000;             // key leaf with an index entry
inline constexpr uint32_t VAL_FL_WILDCARD = 0x4000000;        // matches any value, printed "_***_"
inline constexpr uint32_t VAL_FL_ANYXML_KEY = 0x8000000;      // tracked object is a key
inline constexpr uint32_t VAL_FL_ANYXML_CONFIG = 0x10000000;  // tracked object is configuration
inline constexpr uint32_t VAL_FL_ANYXML_NOOBJ = 0x20000000;   // no object was found to track
inline constexpr uint32_t VAL_FL_MARKED = 0x40000000;         // left out by the skip-marked counts

// ---- xflags
inline constexpr uint8_t VAL_XFL_EXTERN_COPIED = 0x1;  // copied with an extern value by the clone
inline constexpr uint8_t VAL_XFL_RAW_FILE = 0x2;       // the extern file holds raw data, not XML

// Mode of the get callback of a virtual node: fetch the value.
inline constexpr uint32_t VAL_GETCB_GET_VALUE = 1;

// Get callback of a virtual node: fills newval for node val; a status other than 0 means
// no value (1009 and 2001 say there is none to give).
using val_getcb_fn_t = status_t (*)(ses_scb_t *scb, uint32_t cbmode, val_value_t *val, val_value_t *newval);

// NMDA origin of a node.
enum val_origin_t : uint32_t {
    VAL_ORIGIN_NONE = 0,
    VAL_ORIGIN_INTENDED = 1,
    VAL_ORIGIN_DYNAMIC = 2,
    VAL_ORIGIN_SYSTEM = 3,
    VAL_ORIGIN_LEARNED = 4,
    VAL_ORIGIN_DEFAULT = 5,
    VAL_ORIGIN_UNKNOWN = 6,
};

// Identityref content.
struct val_idref_t {
    xmlns_id_t nsid;  // namespace of the identity's module
    xmlChar *name;    // owned local name
    qmx_identity_t *identity;
};

// The part of the side record that few nodes carry (private names, virtual values, parsed
// expressions, back-pointers ...): made on first use, freed with the node.
// A namespace URI the registry does not know (anyxml content from a device), shared by every
// value of one document that is in it, so that a long URI declared once is kept once.
struct val_nsuri_t {
    uint32_t refs;  // counted under the global lock in threaded mode
    xmlChar *uri;   // owned
};

struct val_extra_t {
    val_getcb_fn_t getcb;
    val_value_t *virtual_value;  // owned: the last fetched value
    time_t fetch_time;
    // Owned: the fetched value that the last fetch replaced (at most one), kept for a caller
    // that still holds it; the next replacing fetch frees it (val_get_virtual_value).
    dlq_hdr_t retiredQ;
    xpath_pcb_t *xpathpcb;        // owned
    void *plock;                  // partial lock that selected the node (not owned)
    dlq_hdr_t *backptrQ;          // owned heap queue of qmx_backptr_t
    xmlChar *varexpr;             // owned: content comes from a client-engine variable
    void *aiocb;                  // not owned
    sm_mpid_t *mpid;              // owned
    val_value_t *leafref_val;     // owned typed copy of a leafref value
    typ_pattern_t *regex_filter;  // owned
    val_nsuri_t *foreign_ns;      // one reference: the namespace when the registry has none for it
};

// Edit variables, created on first use.
struct val_editvars_t {
    val_value_t *edit_parent;
    op_insertop_t insertop;
    xmlChar *insert_text;     // owned: "key" or "value" attribute
    xpath_pcb_t *insertxpcb;  // owned: parsed "key" attribute
    val_value_t *insert_value;
    uint8_t insert_kind;  // 1 key attribute, 2 value attribute
    uint8_t hrx_priority;
    uint8_t attr_given;
    void *pcookie;
    uint32_t icookie;
    uint8_t skip_hrx_partial;
    uint8_t deleted_leaf;
};
inline constexpr uint8_t VAL_EDITVARS_DEF_PRIORITY = 255;

// One entry of a list entry's key index chain (the leaf stays owned by the entry).
struct val_index_t {
    dlq_hdr_t qhdr;
    val_value_t *val;
};

// Node state that most nodes never carry, kept apart so that a plain parsed node stays small:
// made on first use, read through the accessors below, which answer the empty value when
// there is none, and freed with the node. A list entry's key index makes the short form,
// which ends before last_modified: every entry of a large list has one, and most hold nothing
// else. A private name makes the short form too: every node of a document read as any-data
// has one, and it needs no more. Any other field set grows it into the whole record (full),
// moving the chain and the name over.
struct val_side_t {
    dlq_hdr_t index_chain;  // val_index_t; the chain exists only while has_index_chain
    uint8_t owner_id;
    val_origin_t origin : 8;
    uint8_t xflags;
    boolean has_index_chain;
    boolean has_extra;  // the record is a val_side_ext_t (and full)
    boolean full;       // the fields below exist
    xmlChar *dname;     // owned private name; the node's name then points here
    time_t last_modified;
    uint64_t etag;
    dlq_hdr_t *metaQ;          // owned heap queue of metadata values
    val_editvars_t *editvars;  // owned
};
// The bytes of the short form.
inline constexpr size_t VAL_SIDE_SHORT_BYTES = offsetof(val_side_t, last_modified);
static_assert(VAL_SIDE_SHORT_BYTES == 40 && sizeof(val_side_t) == 72, "side record layout");

// A side record with the extra part after it. A node's side record grows into this form the
// first time an extra field is set; the plain form stays small for the many list entries whose
// side record holds only their key index chain.
struct val_side_ext_t {
    val_side_t side;
    val_extra_t extra;
};

// The value node. qhdr links it into its child header, a metadata queue or a caller's queue.
// What walks and finds read comes first, within the node's first 64 bytes, so that a walk
// touches at most two cache lines of a node however the pool placed it.
struct val_value_t {
    union {
        dlq_hdr_t qhdr;
        // The edit operation and the result live in the header's spare bytes, which the queue
        // functions never write: a million nodes save a word each.
        struct {
            uint8_t qhdr_kind_tag_[3];  // qhdr's kind and tag: never written through here
            op_editop_t editop : 8;
            status_t res;
        };
    };
    uint32_t flags;
    xmlns_id_t nsid;  // 0: the object's namespace applies
    qmx_btype_t btyp : 8;
    qmx_data_class_t dataclass : 8;
    obj_template_t *obj;
    val_child_hdr_t *hdr;  // the header holding the node; NULL while unlinked and for a solo child
    val_value_t *parent;
    const xmlChar *name;  // into the object, or the extra part's dname
    typ_def_t *typdef;
    val_side_t *side;  // NULL until some rarely set state needs it
    union {
        dlq_hdr_t hdrQ;  // complex types: child slots in schema order (val_child.h)
        qmx_num_t num;
        qmx_str_t str;  // string, instance-identifier, leafref, unresolved union
        qmx_binary_t binary;
        qmx_list_t list;  // bits, slist
        qmx_enum_t enu;   // name points into the type definition or at dname
        boolean boo;      // empty (set) and boolean
        val_idref_t idref;
        xmlChar *fname;    // extern: owned file name
        xmlChar *intbuff;  // intern: owned text buffer
    } v;
};
// Trees hold millions of nodes: every byte here counts a million times.
static_assert(sizeof(val_value_t) == 104, "value node layout");
static_assert(offsetof(val_value_t, res) == offsetof(dlq_hdr_t, spare32), "result in the spare word");
static_assert(offsetof(val_value_t, name) + sizeof(const xmlChar *) <= 64, "walked fields in the first line");

// ---- the side record's fields; a setter makes the record when needed (setting the empty
// value makes none) and answers 3 when out of memory
inline time_t val_last_modified(const val_value_t *val) {
    return val->side && val->side->full ? val->side->last_modified : 0;
}
inline uint64_t val_etag(const val_value_t *val) {
    return val->side && val->side->full ? val->side->etag : 0;
}
// The node's own owner; val_get_owner_id also asks the ancestors.
inline uint8_t val_owner_id(const val_value_t *val) {
    return val->side ? val->side->owner_id : 0;
}
inline val_origin_t val_origin(const val_value_t *val) {
    return val->side ? val->side->origin : VAL_ORIGIN_NONE;
}
inline uint8_t val_xflags(const val_value_t *val) {
    return val->side ? val->side->xflags : 0;
}
inline dlq_hdr_t *val_metaQ(const val_value_t *val) {
    return val->side && val->side->full ? val->side->metaQ : nullptr;
}
inline val_editvars_t *val_editvars(const val_value_t *val) {
    return val->side && val->side->full ? val->side->editvars : nullptr;
}
// The extra part; NULL while the node has none.
inline val_extra_t *val_extra(const val_value_t *val) {
    return val->side && val->side->has_extra ? &reinterpret_cast<val_side_ext_t *>(val->side)->extra
                                             : nullptr;
}
// The key index chain; NULL while the entry has none.
inline dlq_hdr_t *val_index_chain(const val_value_t *val) {
    return val->side && val->side->has_index_chain ? &val->side->index_chain : nullptr;
}
// The whole side record, made when missing or grown from the short form; NULL when out of
// memory (a short form then stays as it was).
val_side_t *val_get_or_make_side(val_value_t *val);
// The side record in whatever form it has, made in the short form when missing (for its key
// index chain or its private name); NULL when out of memory.
val_side_t *val_get_or_make_short_side(val_value_t *val);
status_t val_set_last_modified(val_value_t *val, time_t last_modified);
status_t val_set_etag(val_value_t *val, uint64_t etag);
status_t val_set_owner_id(val_value_t *val, uint8_t owner_id);
status_t val_set_xflags(val_value_t *val, uint8_t xflags);
// The metadata queue, made when missing; NULL when out of memory.
dlq_hdr_t *val_get_or_make_metaQ(val_value_t *val);
// Frees the key index entries and ends the chain.
void val_free_index_chain(val_value_t *val);
// Frees one key index entry taken off its chain.
void val_free_index_entry(val_index_t *entry);

// ---- texts of the string family (v.str)
// A text of up to VAL_STR_INLINE_MAX bytes may be held in the node itself, in the content's
// spare bytes with v.str pointing there; a longer one is a counted block. Whatever frees,
// hands over or moves v.str goes through these, never qmx_mem_free, so that a held text is
// never freed as a block and never leaves its node by a pointer or a struct copy.
inline constexpr uint32_t VAL_STR_INLINE_MAX = sizeof(val_value_t::v) - sizeof(qmx_str_t) - 1;
static_assert(VAL_STR_INLINE_MAX >= 15, "an address or an interface name fits in the node");
inline boolean val_str_is_inline(const val_value_t *val) {
    return val->v.str && val->v.str == reinterpret_cast<const xmlChar *>(&val->v) + sizeof(qmx_str_t);
}
// Frees a text block or forgets a held text; v.str is NULL after.
void val_str_free(val_value_t *val);
// Replaces the text with a copy of len bytes, held in the node when it fits; 3 when out of
// memory, with the old text kept.
status_t val_str_set(val_value_t *val, const xmlChar *text, uint32_t len);
// Hands the text over as a counted block the caller frees (a held text is copied out), and
// the node has none after; NULL when there is none or, the text kept, when out of memory.
xmlChar *val_str_take(val_value_t *val);
// Frees dest's text and moves src's over (a held text is copied into dest); src has none after.
void val_str_move(val_value_t *src, val_value_t *dest);

// The library's generic objects carry values that have no schema node of their own.
inline boolean val_obj_is_generic(const obj_template_t *obj) {
    return qmx_obj_is_generic(obj);
}

// True for base types whose content is the child-header queue. Inline: every child find and
// add asks it.
inline boolean val_btype_is_complex(qmx_btype_t btyp) {
    switch (btyp) {
        case QMX_BT_ANY:
        case QMX_BT_CONTAINER:
        case QMX_BT_CHOICE:
        case QMX_BT_CASE:
        case QMX_BT_LIST:
        case QMX_BT_ANYDATA:
            return true;
        default:
            return false;
    }
}

// ---- life cycle
val_value_t *val_new_value(void);
void val_init_value(val_value_t *val);
void val_init_complex(val_value_t *val, qmx_btype_t btyp);
void val_init_from_template(val_value_t *val, obj_template_t *obj);
void init_from_template(val_value_t *val, obj_template_t *obj, qmx_btype_t btyp);
void val_reinit_from_template(val_value_t *val, obj_template_t *obj);
// Frees what the node owns; without full the name, private name, edit variables, metadata,
// variable expression, get callback and cached virtual values stay.
void clean_value(val_value_t *val, boolean full);
void val_clean_value(val_value_t *val);
// Frees the node and everything below it; a linked node must be removed from its header first.
void val_free_value(val_value_t *val);
void val_free_value_safe(val_value_t *val);
void val_clean_valQ(dlq_hdr_t *valQ);
val_value_t *val_new_deleted_value(void);
void val_force_empty(val_value_t *val);

status_t val_new_editvars(val_value_t *val);
void int_free_editvars(val_editvars_t *editvars);
void val_free_editvars(val_value_t *val);
status_t val_set_pcookie(val_value_t *val, void *pcookie);
status_t val_set_icookie(val_value_t *val, uint32_t icookie);
void *val_get_pcookie(val_value_t *val);
uint32_t val_get_icookie(val_value_t *val);

// The extra part, made when missing (the side record is made or grown, so a val_side_t pointer
// held across this call is stale); NULL when out of memory.
val_extra_t *val_get_or_make_extra(val_value_t *val);
// The All-in-One record a value of a retrieved subtree points back at (borrowed); setting it
// makes the extra record: 3 when out of memory.
void *val_get_aiocb(const val_value_t *val);
status_t val_set_aiocb(val_value_t *val, void *aiocb);
sm_mpid_t *val_get_mpid(const val_value_t *val);
// The node takes ownership of the id (an old one is freed); 3 when out of memory.
status_t val_set_mpid(val_value_t *val, sm_mpid_t *mpid);
// A shared URI record with one reference, which the caller holds; NULL when out of memory.
val_nsuri_t *val_new_nsuri(const xmlChar *uri, uint32_t len);
// Takes one more reference, or drops one (the last frees the record); NULL is ignored.
void val_hold_nsuri(val_nsuri_t *nsuri);
void val_release_nsuri(val_nsuri_t *nsuri);
// The URI of the node's namespace when the registry does not know it (its nsid is then the
// "INVALID" id); NULL otherwise.
const xmlChar *val_foreign_ns(const val_value_t *val);
val_nsuri_t *val_foreign_nsuri(const val_value_t *val);
// The node takes a reference of its own (an old one is dropped); 3 when out of memory.
status_t val_set_foreign_ns(val_value_t *val, val_nsuri_t *nsuri);

// ---- configuration class
boolean val_is_config_data(const val_value_t *val);
boolean val_is_config_newval(const val_value_t *val);
boolean val_is_config_newval_keys_only(const val_value_t *val);
boolean val_is_config_save(const val_value_t *val);
boolean val_is_config_false(const val_value_t *val);
void val_set_force_config(val_value_t *val, boolean config);
boolean val_duplicates_allowed(val_value_t *val);

// ---- edit state
boolean val_get_dirty_flag(const val_value_t *val);
boolean val_get_subtree_dirty_flag(const val_value_t *val);
boolean val_dirty_subtree(const val_value_t *val);
void val_set_dirty_flag(val_value_t *val, boolean clear_def);
void val_set_subtree_dirty_up(val_value_t *val);
void val_set_child_deleted_flag(val_value_t *val);
boolean val_get_child_deleted_flag(const val_value_t *val);
void val_clear_dirty_flag(val_value_t *val, time_t timestamp, uint64_t txid, boolean this_only,
                          boolean clear_def);
void val_clean_tree(val_value_t *val);
void val_clear_edit_marks(val_value_t *val);
void val_set_all_tags(val_value_t *val, time_t timestamp, uint64_t txid);
time_t *val_get_last_modified(val_value_t *val);
boolean val_need_last_modified_string(val_value_t *val);
boolean val_need_etag_string(val_value_t *val);
status_t val_sprintf_etag(const val_value_t *val, char *buff, int32_t buffsize);
uint8_t val_get_owner_id(const val_value_t *val);
const xmlChar *val_get_owner(const val_value_t *val);
boolean val_need_owner_string(const val_value_t *val);

// ---- virtual values and metadata
boolean val_is_virtual(const val_value_t *val);
boolean val_is_real(const val_value_t *val);
// The fetched value; the node keeps ownership. A cached value younger than the session's
// time-out (1 second without a session; 0 fetches every time) is given again; otherwise the
// get callback fetches a new one, which replaces it.
// Lifetime of a value handed out: it stays readable through the next fetch that replaces it
// (so the value of one call can be compared with that of the next) and is freed by the fetch
// after that, or when the node is cleaned or freed. A caller that keeps it longer, across
// further fetches of the same node, takes a copy (val_clone). The node thus holds at most
// two fetched values however often it is polled.
val_value_t *val_get_virtual_value(ses_scb_t *scb, val_value_t *val, status_t *res);
dlq_hdr_t *val_get_metaQ(const val_value_t *val);
val_value_t *val_get_first_meta(const val_value_t *val);
val_value_t *val_get_next_meta(const val_value_t *curnode);
val_value_t *val_get_first_meta_que(const dlq_hdr_t *queue);
boolean val_meta_empty(const val_value_t *val);
val_value_t *val_find_meta(const val_value_t *val, xmlns_id_t nsid, const xmlChar *name);
uint32_t val_metadata_inst_count(const val_value_t *val, xmlns_id_t nsid, const xmlChar *name);
// The attribute has that name and a namespace id of 0 or nsid.
boolean val_match_metaval(const xml_attr_t *attr, xmlns_id_t nsid, const xmlChar *name);
// Appends a metadata value to the node's queue (made on first use); the node owns it.
status_t val_add_meta(val_value_t *meta, val_value_t *val);
void val_move_metadata(val_value_t *srcval, val_value_t *destval);
void val_move_fields_for_xml(val_value_t *srcval, val_value_t *destval, boolean movemeta);
status_t val_add_test_valindex(val_value_t *val, val_value_t *keyval);
// A key entry for keyval, marked as a key, with owner's index chain made on first use; the
// caller queues it on that chain. NULL when out of memory.
val_index_t *val_new_index_entry(val_value_t *owner, val_value_t *keyval);

// ---- older child entry points (forward to val_child.h)
val_value_t *val_get_first_child(const val_value_t *parent);
val_value_t *val_get_next_child(const val_value_t *curchild);
val_value_t *val_get_first_terminal_child(const val_value_t *parent);
val_value_t *val_get_next_terminal_child(const val_value_t *curchild);
val_value_t *val_find_child(const val_value_t *parent, const xmlChar *modname, const xmlChar *childname);
val_value_t *val_find_child_by_module(const val_value_t *parent, const xmlChar *modname,
                                      const xmlChar *childname);
val_value_t *val_find_child_name(const val_value_t *parent, const xmlChar *childname);
val_value_t *val_find_child_nsid(const val_value_t *parent, xmlns_id_t nsid, const xmlChar *childname);
val_value_t *val_find_child_nsid_alt(const val_value_t *parent, xmlns_id_t nsid, const xmlChar *childname);
val_value_t *val_find_child_obj(const val_value_t *parent, const obj_template_t *obj);
val_value_t *val_find_next_child(const val_value_t *parent, const xmlChar *modname, const xmlChar *childname,
                                 const val_value_t *curchild);
val_value_t *val_find_child_que(const dlq_hdr_t *childQ, xmlns_id_t nsid, const xmlChar *childname);
val_value_t *val_next_child_same_nsid(const val_value_t *parent, const val_value_t *curchild);
val_value_t *val_find_first_child_count(const val_value_t *parent, const xmlChar *modname,
                                        const xmlChar *childname, uint32_t *cnt);
uint32_t val_instance_count_raw(const val_value_t *parent, const xmlChar *modname, const xmlChar *childname);
uint32_t val_get_child_count(const val_value_t *val);
void val_remove_child(val_value_t *child);
void val_swap_child(val_value_t *newchild, val_value_t *curchild);
void val_move_children(val_value_t *srcval, val_value_t *destval);
void val_add_child(val_value_t *child, val_value_t *parent);
void val_add_child_sorted(val_value_t *child, val_value_t *parent);
void val_insert_child(val_value_t *child, val_value_t *current, val_value_t *parent);
val_value_t *val_first_child_match(const val_value_t *parent, const val_value_t *child);
val_value_t *val_first_child_match_fast(const val_value_t *parent, const val_value_t *child,
                                        val_value_t *lastmatch);
val_value_t *val_next_child_match(const val_value_t *parent, const val_value_t *child, val_value_t *curmatch);
val_value_t *val_match_next_child(const val_value_t *parent, const val_value_t *child);
val_value_t *val_next_child_same(const val_value_t *curchild);
val_value_t *val_first_child_string(const val_value_t *parent, const xmlChar *name, const xmlChar *strval);
uint32_t val_instance_position(const val_value_t *parent, const val_value_t *entry);
val_value_t *val_next_child_for_compare(val_value_t *curchild, const val_value_t *otherparent,
                                        boolean configonly, boolean skip_defaults);
void val_delete_children(val_value_t *val);
boolean val_has_children(const val_value_t *val);
void val_move_state_children(val_value_t *srcval, val_value_t *destval);
