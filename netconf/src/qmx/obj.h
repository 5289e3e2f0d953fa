#pragma once
// Object templates: the compiled form of every YANG statement that defines a schema node
// or changes one (uses, refine, augment). A template is a common part plus one kind record
// whose layout depends on the kind. The parser makes them with obj_new_template; the
// cloning code (uses and augment expansion) makes blank ones and attaches kind records
// that borrow members of their origin, as the cloned flag and flags_two 0x200/0x400 say.
//
// This header holds the records (templates, kind records, keys, unique statements,
// default values, deviations, annotations) and the construction and freeing of templates.
// The operations on templates are declared beside their sources: obj_access.h (names,
// texts, types, modules, queues), obj_config.h (config, access, instance qualifiers),
// obj_scope.h (parents, levels, scoped lookups, ancestor axis), obj_pred.h (kind, flag
// and placement predicates, the enabled test), obj_child.h (child navigation and
// sorting), obj_meta.h (annotations, inherited if-features and whens), obj_backptr.h
// (XPath, unique and data-rule back-pointers, key stack), obj_struct.h (structural
// accessors), obj_key.h (keys and unique statements), obj_defval.h (default values),
// obj_deviation.h (deviations) and obj_refine.h (queue copies and refines).

#include <cstdint>
#include <type_traits>

#include "dlq.h"
#include "procdefs.h"
#include "qmx.h"
#include "qmx_enums.h"
#include "qmx_stmt_extra.h"
#include "status.h"
#include "xmlns.h"

struct typ_def_t;
struct grp_template_t;
struct grp_index_t;
struct xpath_pcb_t;
struct qmx_iffeature_t;
struct sm_rootcb_t;
struct obj_template_t;
struct val_value_t;

// Kind of a template; fixed at creation, selects the kind record.
enum obj_kind_t : uint32_t {
    OBJ_KIND_NONE = 0,
    OBJ_KIND_ANYXML = 1,
    OBJ_KIND_CONTAINER = 2,
    OBJ_KIND_LEAF = 3,
    OBJ_KIND_LEAF_LIST = 4,
    OBJ_KIND_LIST = 5,
    OBJ_KIND_CHOICE = 6,
    OBJ_KIND_CASE = 7,
    OBJ_KIND_USES = 8,
    OBJ_KIND_REFINE = 9,
    OBJ_KIND_AUGMENT = 10,
    OBJ_KIND_RPC = 11,
    OBJ_KIND_RPCIO = 12,
    OBJ_KIND_NOTIF = 13,
    OBJ_KIND_ANYDATA = 14,
    OBJ_KIND_ACTION = 15,
};
inline constexpr uint32_t OBJ_KIND_MAX = OBJ_KIND_ACTION;

// ---- first flag word (obj_template_t.flags)
inline constexpr uint32_t OBJ_FL_CLONE = 0x1;
inline constexpr uint32_t OBJ_FL_CLI_TEXT_BLOCK = 0x2;
inline constexpr uint32_t OBJ_FL_AUGCLONE = 0x4;
inline constexpr uint32_t OBJ_FL_DELETED = 0x8;
inline constexpr uint32_t OBJ_FL_XPATH_DIRTY2 = 0x10;  // back-pointers dirty, second mark (query 1)
inline constexpr uint32_t OBJ_FL_TOP = 0x20;
inline constexpr uint32_t OBJ_FL_EMPTY = 0x40;
inline constexpr uint32_t OBJ_FL_XPATH_DIRTY = 0x80;  // back-pointers dirty, first mark (query 0)
inline constexpr uint32_t OBJ_FL_HIDDEN = 0x200;
inline constexpr uint32_t OBJ_FL_ROOT = 0x400;
inline constexpr uint32_t OBJ_FL_PASSWORD = 0x800;
inline constexpr uint32_t OBJ_FL_CLI = 0x1000;
inline constexpr uint32_t OBJ_FL_XSDLIST = 0x2000;
inline constexpr uint32_t OBJ_FL_KEY = 0x4000;
inline constexpr uint32_t OBJ_FL_ABSTRACT = 0x8000;
inline constexpr uint32_t OBJ_FL_CONFSET = 0x10000;
inline constexpr uint32_t OBJ_FL_CONFIG = 0x20000;
inline constexpr uint32_t OBJ_FL_MANDSET = 0x40000;
inline constexpr uint32_t OBJ_FL_MANDATORY = 0x80000;
inline constexpr uint32_t OBJ_FL_UNIQUE = 0x100000;
inline constexpr uint32_t OBJ_FL_XPATH = 0x200000;
inline constexpr uint32_t OBJ_FL_QNAME = 0x400000;
inline constexpr uint32_t OBJ_FL_SCHEMAINST = 0x800000;
inline constexpr uint32_t OBJ_FL_SECURE = 0x1000000;
inline constexpr uint32_t OBJ_FL_VERY_SECURE = 0x2000000;
inline constexpr uint32_t OBJ_FL_DEFPARM_EQ_OK = 0x4000000;
inline constexpr uint32_t OBJ_FL_HRX_DEL_CHILDREN_FIRST = 0x8000000;
inline constexpr uint32_t OBJ_FL_NO_CREATE = 0x10000000;
inline constexpr uint32_t OBJ_FL_NO_UPDATE = 0x20000000;
inline constexpr uint32_t OBJ_FL_NO_DELETE = 0x40000000;
inline constexpr uint32_t OBJ_FL_RPC_ROOT = 0x80000000;

// ---- second flag word (obj_template_t.flags_two)
inline constexpr uint32_t OBJ_FL2_NP_DEFAULTS = 0x1;
inline constexpr uint32_t OBJ_FL2_ENABLE_CHECKED = 0x2;
inline constexpr uint32_t OBJ_FL2_ENABLED = 0x4;
inline constexpr uint32_t OBJ_FL2_DUP_LOCAL = 0x8;
inline constexpr uint32_t OBJ_FL2_EXCLUSIVE_RPC = 0x10;
inline constexpr uint32_t OBJ_FL2_HRX_FORCE_REPLAY = 0x20;
inline constexpr uint32_t OBJ_FL2_HRX_FORCE_REPLACE_REPLAY = 0x40;
inline constexpr uint32_t OBJ_FL2_DATAPATH = 0x80;
// Set by the final checks of a non-presence container, after those of its children: a config
// child below it, through non-presence containers, has a default (what
// obj_npcon_has_defaults_slow answered then). Its parent's check reads it instead of walking.
inline constexpr uint32_t OBJ_FL2_NP_DEFAULTS_BELOW = 0x100;
inline constexpr uint32_t OBJ_FL2_OWN_UNITS = 0x200;   // a cloned leafy object owns its units
inline constexpr uint32_t OBJ_FL2_OWN_TYPDEF = 0x400;  // a cloned leafy object owns its type
inline constexpr uint32_t OBJ_FL2_EDIT2 = 0x800;
// The client engine has compared the top-level object's local name with the other modules'
// (its dup-local test ran once; OBJ_FL2_DUP_LOCAL holds the answer).
inline constexpr uint32_t OBJ_FL2_DUP_LOCAL_CHECKED = 0x2000;
inline constexpr uint32_t OBJ_FL2_OWN_TEXTS = 0x1000;  // a cloned object owns its description and reference
inline constexpr uint32_t OBJ_FL2_GENERIC = 0x10000;   // one of the library's generic objects
inline constexpr uint32_t OBJ_FL2_LIBRARY_MODE_RPC = 0x80000;
inline constexpr uint32_t OBJ_FL2_NO_NVSTORE = 0x200000;
inline constexpr uint32_t OBJ_FL2_NO_HRX_DEL_CHILDREN_FIRST = 0x400000;
inline constexpr uint32_t OBJ_FL2_HRX_TEST_GET_WHEN_SET = 0x40000000;
inline constexpr uint32_t OBJ_FL2_HRX_TEST_GET_WHEN = 0x80000000;

// ---- third flag word (obj_template_t.flags_three)
inline constexpr uint32_t OBJ_FL3_AIO_GET2 = 0x1;
inline constexpr uint32_t OBJ_FL3_AIO_GET2_ANCESTOR = 0x2;
inline constexpr uint32_t OBJ_FL3_AIO_GET2_XML = 0x4;
inline constexpr uint32_t OBJ_FL3_AIO_GET2_JSON = 0x8;
inline constexpr uint32_t OBJ_FL3_HASHED_VALUE = 0x20;
inline constexpr uint32_t OBJ_FL3_NO_NOLOCK_GET = 0x40;
inline constexpr uint32_t OBJ_FL3_MOUNT_POINT = 0x80;
inline constexpr uint32_t OBJ_FL3_MOUNT_BELOW = 0x100;
inline constexpr uint32_t OBJ_FL3_EDIT2 = 0x200;
inline constexpr uint32_t OBJ_FL3_HIDDEN_FROM_CLI = 0x400;
inline constexpr uint32_t OBJ_FL3_CONFIRM_DATA = 0x800;
inline constexpr uint32_t OBJ_FL3_NO_EDIT2 = 0x1000;
inline constexpr uint32_t OBJ_FL3_OPER_DATA = 0x4000;

// Sort type of a list or leaf-list record.
enum obj_sort_type_t : uint32_t {
    OBJ_SORT_NONE = 0,
    OBJ_SORT_OFF = 1,
    OBJ_SORT_ASCENDING = 2,
    OBJ_SORT_DESCENDING = 3,
};

// Argument of a deviate statement.
enum obj_deviate_arg_t : uint32_t {
    OBJ_DARG_NONE = 0,
    OBJ_DARG_ADD = 1,
    OBJ_DARG_DELETE = 2,
    OBJ_DARG_REPLACE = 3,
    OBJ_DARG_NOT_SUPPORTED = 4,
};

// ---- kind records. Texts are owned unless the template is a clone that borrows them.

// The rarer members of a leaf or leaf-list (units, default, reference, leafref target, must
// queue): about one leaf in four sets any of them, so the rest hold one null pointer instead of
// five members. Leaf and leaf-list keep the same record in their member more, read and written
// through one family of accessors that takes either kind record:
// - readers obj_leaf_units / obj_leaf_defval / obj_leaf_ref / obj_leaf_leafref_targobj answer
//   null while the record is absent and never make it; the must queue is read through
//   obj_get_mustQ (obj_queue.h), which answers an empty queue without making one;
// - writers obj_leaf_set_text / obj_leaf_set_leafref_targobj make the record on the first
//   write that is not null, or refuse with the record unchanged; obj_make_mustQ (obj_queue.h)
//   is the one maker of the must queue; obj_leaf_make_more hands the record to a reader of
//   sub-statements that writes a text slot in place.
// Ownership is the kind record's: units, defval and ref are owned or borrowed exactly as the
// owning template's flags say; the target is never owned. A copy made by uses or augment
// expansion has a record that holds its source's units and (unless refined) reference, and a
// default of its own. defval is the single default of a leaf: a leaf-list's defaults are
// several and stay in its own defvalQ.
struct obj_leaf_more_t {
    xmlChar *units;
    xmlChar *defval;  // leaf only
    xmlChar *ref;
    obj_template_t *leafref_targobj;
    // xpath_pcb_t; a heap queue made with the first must (obj_make_mustQ): null before
    dlq_hdr_t *mustQ;
};

// anyxml, leaf, anydata
struct obj_leaf_t {
    xmlChar *name;
    xmlChar *descr;
    typ_def_t *typdef;
    obj_leaf_more_t *more;  // owned; null while no rare member was written
    qmx_status_t status;
    uint16_t keynum;  // position in the list's key statement, from 1
};

// Every loaded leaf pays for this record (tens of thousands in a large collection): a member
// added here belongs in obj_leaf_more_t unless nearly all leaves set it.
static_assert(sizeof(obj_leaf_t) == 40, "leaf record layout");

struct obj_leaflist_t {
    xmlChar *name;
    xmlChar *descr;
    typ_def_t *typdef;
    obj_leaf_more_t *more;  // owned; null while no rare member was written
    boolean defaults_set;
    boolean ordersys;
    boolean minset;
    uint32_t minelems;
    boolean maxset;
    uint32_t maxelems;
    qmx_status_t status;
    dlq_hdr_t defvalQ;  // qmx_backptr_t whose node is an owned text
    obj_sort_type_t sort_type;
};

// The kind records that keep an obj_leaf_more_t; the accessors below take either.
template <typename R>
concept obj_leafy_record = std::is_same_v<R, obj_leaf_t> || std::is_same_v<R, obj_leaflist_t>;

template <obj_leafy_record R>
inline xmlChar *obj_leaf_units(const R *rec) {
    return rec->more ? rec->more->units : nullptr;
}
template <obj_leafy_record R>
inline xmlChar *obj_leaf_defval(const R *rec) {
    return rec->more ? rec->more->defval : nullptr;
}
template <obj_leafy_record R>
inline xmlChar *obj_leaf_ref(const R *rec) {
    return rec->more ? rec->more->ref : nullptr;
}
template <obj_leafy_record R>
inline obj_template_t *obj_leaf_leafref_targobj(const R *rec) {
    return rec->more ? rec->more->leafref_targobj : nullptr;
}

// The side record in *slot, made empty on first call; null only when memory runs out, *slot
// then unchanged.
obj_leaf_more_t *obj_leaf_own_more(obj_leaf_more_t **slot);
template <obj_leafy_record R>
inline obj_leaf_more_t *obj_leaf_make_more(R *rec) {
    return obj_leaf_own_more(&rec->more);
}

// Stores text in a text member of the side record in *slot (units, defval or ref), making the
// record when text is set; what the member held before is the caller's to free or keep.
// ERR_INT_MALLOC_FAILED, with the record unchanged, when it cannot be made.
status_t obj_leaf_put_text(obj_leaf_more_t **slot, xmlChar *obj_leaf_more_t::*member, xmlChar *text);
template <obj_leafy_record R>
inline status_t obj_leaf_set_text(R *rec, xmlChar *obj_leaf_more_t::*member, xmlChar *text) {
    return obj_leaf_put_text(&rec->more, member, text);
}

// Records the leafref target (not owned) the same way.
status_t obj_leaf_put_leafref_targobj(obj_leaf_more_t **slot, obj_template_t *target);
template <obj_leafy_record R>
inline status_t obj_leaf_set_leafref_targobj(R *rec, obj_template_t *target) {
    return obj_leaf_put_leafref_targobj(&rec->more, target);
}

struct obj_container_t {
    xmlChar *name;
    xmlChar *descr;
    xmlChar *ref;
    xmlChar *presence;
    dlq_hdr_t *typedefQ;    // typ_template_t; parsed objects only
    dlq_hdr_t *groupingQ;   // grp_template_t; parsed objects only
    grp_index_t *grpindex;  // names of groupingQ (shared by copies, as the queue); NULL: scan it
    dlq_hdr_t *datadefQ;    // obj_template_t
    qmx_status_t status;
    dlq_hdr_t mustQ;  // xpath_pcb_t
    obj_template_t *defaultparm;
};

struct obj_list_t {
    xmlChar *name;
    xmlChar *keystr;
    xmlChar *descr;
    xmlChar *ref;
    dlq_hdr_t *typedefQ;
    dlq_hdr_t *groupingQ;
    grp_index_t *grpindex;
    dlq_hdr_t *datadefQ;
    dlq_hdr_t keyQ;     // obj_key_t, in key order
    dlq_hdr_t uniqueQ;  // obj_unique_t
    boolean ordersys;
    boolean minset;
    uint32_t minelems;
    boolean maxset;
    uint32_t maxelems;
    qmx_status_t status;
    dlq_hdr_t mustQ;
    obj_sort_type_t sort_type;
};

struct obj_choice_t {
    xmlChar *name;
    xmlChar *defval;  // name of the default case
    xmlChar *descr;
    xmlChar *ref;
    dlq_hdr_t *caseQ;  // obj_template_t of kind case
    qmx_status_t status;
};

struct obj_case_t {
    xmlChar *name;
    xmlChar *descr;
    xmlChar *ref;
    dlq_hdr_t *datadefQ;
    boolean nameclone;  // the name belongs to the origin case
    qmx_status_t status;
};

struct obj_uses_t {
    xmlChar *prefix;
    xmlChar *name;  // grouping name
    xmlChar *descr;
    xmlChar *ref;
    grp_template_t *grp;
    dlq_hdr_t *datadefQ;  // the refine and augment objects written inside
    qmx_status_t status;
};

// The config and mandatory values of a refine live in its template's first flag word.
struct obj_refine_t {
    xmlChar *target;
    obj_template_t *targobj;
    xmlChar *descr;
    qmx_error_t descr_tkerr;
    xmlChar *ref;
    qmx_error_t ref_tkerr;
    xmlChar *presence;
    qmx_error_t presence_tkerr;
    dlq_hdr_t defvalQ;  // obj_defval_tk_t
    qmx_error_t config_tkerr;
    qmx_error_t mandatory_tkerr;
    uint32_t minelems;
    qmx_error_t minelems_tkerr;  // given when its module is set
    uint32_t maxelems;
    qmx_error_t maxelems_tkerr;
    dlq_hdr_t mustQ;
};

struct obj_augment_t {
    xmlChar *target;
    xmlChar *descr;
    xmlChar *ref;
    obj_template_t *targobj;
    qmx_status_t status;
    dlq_hdr_t datadefQ;
};

// rpc and action
struct obj_rpc_t {
    xmlChar *name;
    xmlChar *descr;
    xmlChar *ref;
    qmx_status_t status;
    dlq_hdr_t *typedefQ;
    dlq_hdr_t *groupingQ;
    grp_index_t *grpindex;
    dlq_hdr_t datadefQ;  // the input and output objects
    boolean is_action;
    boolean supported;
};

// input and output
struct obj_rpcio_t {
    xmlChar *name;
    dlq_hdr_t *typedefQ;
    dlq_hdr_t *groupingQ;
    grp_index_t *grpindex;
    dlq_hdr_t datadefQ;
    dlq_hdr_t mustQ;
    boolean is_input;
    obj_template_t *defaultparm;
};

struct obj_notif_t {
    xmlChar *name;
    xmlChar *descr;
    xmlChar *ref;
    qmx_status_t status;
    dlq_hdr_t *typedefQ;
    dlq_hdr_t *groupingQ;
    grp_index_t *grpindex;
    dlq_hdr_t datadefQ;
    dlq_hdr_t mustQ;
    boolean enabled;
    boolean log_drops;
    boolean nested;
};

// Command-line table header lines.
struct obj_tabparms_t {
    xmlChar *hdr1;
    xmlChar *hdr2;
    xmlChar *hdr3;
    uint8_t hdr1len;
    uint8_t hdr2len;
    uint8_t hdr3len;
    uint8_t count;
};

// Called by the schema axes and key walks for each node they visit; FALSE stops the walk.
using obj_walker_fn_t = boolean (*)(obj_template_t *obj, void *cookie1, void *cookie2, boolean flag);

struct ses_scb_t;
struct xml_msg_hdr_t;
struct getcb_get2_t;

// Operational-data (GET2) callback of the object: the same type as getcb_fn2_t. The client
// installs none.
using obj_get2_cbfn_t = status_t (*)(ses_scb_t *scb, xml_msg_hdr_t *msg, getcb_get2_t *get2cb);

// Answers the object's must or when expression without XPath, for objects whose condition
// code can decide faster; INFO_OPERATION_SKIPPED hands the expression back to the evaluator.
using obj_xpath_boolcb_t = status_t (*)(xpath_pcb_t *pcb, val_value_t *val, val_value_t *docroot,
                                        boolean *result);

// Members few templates ever set (about one in eighty in a large collection): annotations,
// back-pointers, custom error messages, inherited if-feature and when conditions, callbacks,
// table headers and the schema-mount block. They are kept aside so that every other template
// saves their room; the first write of any of them makes the record (obj_make_extra), the
// template reaches it through its statement record (obj_substmt_t) and frees it with itself.
// Readers reach it through obj_extra, null while absent. The mount block is read through
// obj_sm_rootcb and recorded, not owned, by obj_set_sm_rootcb.
struct obj_extra_t {
    dlq_hdr_t metadataQ;   // obj_metadata_t
    dlq_hdr_t *dataruleQ;  // qmx_backptr_t; made on first use
    obj_get2_cbfn_t get2cb;
    obj_xpath_boolcb_t xpath_boolcb;  // not owned: nothing to free
    xpath_pcb_t *xpath_backptr1;
    xpath_pcb_t *xpath_backptr2;
    dlq_hdr_t xpath_backptrQ;  // qmx_backptr_t, once both places are used
    dlq_hdr_t *errmsgQ;        // custom error messages; made on first use
    void *user_ptr;
    uint32_t user_value;
    obj_tabparms_t *tabparms;
    dlq_hdr_t inherit_iffeatureQ;  // obj_iffeature_ptr_t
    dlq_hdr_t inherit_whenQ;       // qmx_backptr_t -> xpath_pcb_t
    dlq_hdr_t leafrefQ;            // qmx_backptr_t: objects whose leafref path points at this leaf
    dlq_hdr_t uniqueQ;             // leaf: qmx_backptr_t, lists whose unique statements name it
    sm_rootcb_t *sm_rootcb;        // schema mount point; not owned (the mount code keeps the blocks)
};

// The extension usages, if-feature statements and when expression of a template, and the way
// to its rarer members. Few templates have any of them (one in ten in a large collection has
// this record, one in eighty the side record behind it), so a template keeps one pointer for
// all and the rest hold one null pointer instead of two queue headers and two pointers; the
// record is made on the first write of any of them.
// The usages and if-features are the statement-extras record every kind of definition keeps
// them in (qmx_stmt_extra_t), here held inside: it is readied, emptied and read by the
// functions of qmx_stmt_extra.h like that of an identity, typedef or enum.
// While the record is absent, readers get an empty queue from obj_appinfoQ / obj_iffeatureQ
// and a null obj_when. Writers make it through obj_make_appinfoQ / obj_make_iffeatureQ /
// obj_take_appinfoQ / obj_set_when (which frees the expression it replaces). The compiler
// reads the usages inside an object's sub-statements into a queue of its own before moving
// them over.
struct obj_substmt_t {
    qmx_stmt_extra_t stmt;  // extension usages and if-features
    xpath_pcb_t *when;      // owned
    obj_extra_t *extra;     // owned; null until one of its members is set
};

// Where a template comes from, when that is not just its module: the grouping it is written
// in, or the uses or augment whose expansion made it. About one template in six has one.
// Read through obj_grp / obj_usesobj / obj_augobj (null while absent); made by the first
// obj_set_grp / obj_set_usesobj / obj_set_augobj that is not null.
struct obj_origin_t {
    grp_template_t *grp;      // defining grouping
    obj_template_t *usesobj;  // clones made by a uses expansion
    obj_template_t *augobj;   // clones made by an augment expansion
};

// Members are ordered so that the record packs without holes: a schema has tens of thousands.
// Members that few templates set live in side records: the statement record (substmt), which
// also leads to the record of rarer members (obj_extra_t), and the origin.
struct obj_template_t {
    dlq_hdr_t qhdr;
    obj_kind_t kind : 8;
    uint8_t hrx_priority;
    uint16_t data_objnum;
    uint32_t flags;
    uint32_t flags_two;
    uint32_t flags_three;
    xmlns_id_t nsid;  // 0: the namespace of the source module
    boolean xpath_oper_ok;
    qmx_error_t tkerr;  // source position; its module is the home module unless mod is set
    obj_template_t *parent;
    obj_origin_t *origin;    // owned; null for a template neither in a grouping nor made by an expansion
    obj_substmt_t *substmt;  // owned; null while the template has none of its statements or rarer members
    qmx_module_t *mod;       // expansion module of a clone
    union {
        void *any;
        obj_leaf_t *leaf;
        obj_leaflist_t *leaflist;
        obj_container_t *container;
        obj_list_t *list;
        obj_choice_t *choic;
        obj_case_t *cas;
        obj_uses_t *uses;
        obj_refine_t *refine;
        obj_augment_t *augment;
        obj_rpc_t *rpc;
        obj_rpcio_t *rpcio;
        obj_notif_t *notif;
    } def;
};

// The template pool hands out records of this size; a member added here costs its room on
// every template of every loaded schema, so it goes into a side record unless nearly all
// templates set it.
static_assert(sizeof(obj_template_t) == 104, "object template layout");

// The side record of the template's rarer members: null while it has none.
inline obj_extra_t *obj_extra(const obj_template_t *obj) {
    return obj->substmt ? obj->substmt->extra : nullptr;
}
// The side record of the template, made (with empty queues) on first call; null only when
// memory runs out, the template then unchanged.
obj_extra_t *obj_make_extra(obj_template_t *obj);
// The heap queue of the side record that que names (dataruleQ, errmsgQ), made with the side
// record on first call; null only when memory runs out.
dlq_hdr_t *obj_make_extra_queue(obj_template_t *obj, dlq_hdr_t *obj_extra_t::*que);

// The template's origin (null members while it has no record).
inline grp_template_t *obj_grp(const obj_template_t *obj) {
    return obj->origin ? obj->origin->grp : nullptr;
}
inline obj_template_t *obj_usesobj(const obj_template_t *obj) {
    return obj->origin ? obj->origin->usesobj : nullptr;
}
inline obj_template_t *obj_augobj(const obj_template_t *obj) {
    return obj->origin ? obj->origin->augobj : nullptr;
}
// Sets one member of the origin, making the record for the first one that is not null:
// NO_ERR, or ERR_INT_MALLOC_FAILED with the template unchanged.
status_t obj_set_grp(obj_template_t *obj, grp_template_t *grp);
status_t obj_set_usesobj(obj_template_t *obj, obj_template_t *usesobj);
status_t obj_set_augobj(obj_template_t *obj, obj_template_t *augobj);

// The template's when expression: null while it has none.
inline xpath_pcb_t *obj_when(const obj_template_t *obj) {
    return obj->substmt ? obj->substmt->when : nullptr;
}
// Gives the template its when expression, freeing the one it had: NO_ERR, or
// ERR_INT_MALLOC_FAILED with the template unchanged and when left to the caller. Clearing
// (null) never makes the record.
status_t obj_set_when(obj_template_t *obj, xpath_pcb_t *when);

// The root control block of a mount-point template: null for every other template.
inline sm_rootcb_t *obj_sm_rootcb(const obj_template_t *obj) {
    const obj_extra_t *extra = obj_extra(obj);
    return extra ? extra->sm_rootcb : nullptr;
}
// Records the template's root control block (not owned): NO_ERR, or ERR_INT_MALLOC_FAILED
// with the template unchanged. Clearing (null) never makes the side record.
status_t obj_set_sm_rootcb(obj_template_t *obj, sm_rootcb_t *rootcb);

// What the queue readers below answer for a template without the record: no records. Only
// ever read; its zero links read as an empty queue.
inline constexpr dlq_hdr_t OBJ_EMPTY_QUEUE{};

// The template's statement extras, null while it has no statement record.
inline const qmx_stmt_extra_t *obj_stmt_extra(const obj_template_t *obj) {
    return obj->substmt ? &obj->substmt->stmt : nullptr;
}
// The template's extension usages (qmx_appinfo_t), in source order; empty when it has none.
inline const dlq_hdr_t *obj_appinfoQ(const obj_template_t *obj) {
    return qmx_stmt_extra_appinfoQ(obj_stmt_extra(obj));
}
// The template's if-feature statements (qmx_iffeature_t), in source order; empty when it has
// none.
inline const dlq_hdr_t *obj_iffeatureQ(const obj_template_t *obj) {
    return qmx_stmt_extra_iffeatureQ(obj_stmt_extra(obj));
}
// The queues to write into, made with their record on first call; null only when memory runs
// out (the caller reports ERR_INT_MALLOC_FAILED).
dlq_hdr_t *obj_make_appinfoQ(obj_template_t *obj);
dlq_hdr_t *obj_make_iffeatureQ(obj_template_t *obj);
// Moves every record of srcQ (extension usages) to the end of the template's queue, making the
// queue only when there is one to move: NO_ERR, or ERR_INT_MALLOC_FAILED with srcQ untouched.
status_t obj_take_appinfoQ(obj_template_t *obj, dlq_hdr_t *srcQ);
status_t obj_take_iffeatureQ(obj_template_t *obj, dlq_hdr_t *srcQ);

// The queues of what a copy inherits from the uses or augment that made it (in the side
// record): null while the template inherits nothing.
inline dlq_hdr_t *obj_inherit_iffeatureQ(const obj_template_t *obj) {
    obj_extra_t *extra = obj_extra(obj);
    return extra ? &extra->inherit_iffeatureQ : nullptr;
}
inline dlq_hdr_t *obj_inherit_whenQ(const obj_template_t *obj) {
    obj_extra_t *extra = obj_extra(obj);
    return extra ? &extra->inherit_whenQ : nullptr;
}
inline bool obj_inherits_iffeature(const obj_template_t *obj) {
    const obj_extra_t *extra = obj_extra(obj);
    return extra && !dlq_isEmpty(&extra->inherit_iffeatureQ);
}
inline bool obj_inherits_when(const obj_template_t *obj) {
    const obj_extra_t *extra = obj_extra(obj);
    return extra && !dlq_isEmpty(&extra->inherit_whenQ);
}

// ---- records hanging off templates

// One key leaf of a list.
struct obj_key_t {
    dlq_hdr_t qhdr;
    obj_template_t *keyobj;
};

// One component of a unique statement.
struct obj_unique_comp_t {
    dlq_hdr_t qhdr;
    obj_template_t *unobj;
    xmlChar *xpath;  // owned
    boolean isduplicate;
};

// One unique statement.
struct obj_unique_t {
    dlq_hdr_t qhdr;
    xmlChar *xpath;   // owned: the argument as written
    dlq_hdr_t compQ;  // obj_unique_comp_t
    boolean isconfig;
    qmx_error_t tkerr;
};

// One default value of a refine or deviate.
struct obj_defval_tk_t {
    dlq_hdr_t qhdr;
    xmlChar *defval;  // owned
    qmx_error_t tkerr;
};

// One deviate statement.
struct obj_deviate_t {
    dlq_hdr_t qhdr;
    qmx_error_t tkerr;
    boolean empty;
    obj_deviate_arg_t arg;
    typ_def_t *typdef;  // owned
    qmx_error_t type_tkerr;
    xmlChar *units;
    qmx_error_t units_tkerr;
    dlq_hdr_t defvalQ;  // obj_defval_tk_t
    boolean config;
    qmx_error_t config_tkerr;
    boolean mandatory;
    qmx_error_t mandatory_tkerr;
    uint32_t minelems;
    qmx_error_t minelems_tkerr;
    uint32_t maxelems;
    qmx_error_t maxelems_tkerr;
    dlq_hdr_t mustQ;     // xpath_pcb_t
    dlq_hdr_t uniqueQ;   // obj_unique_t
    dlq_hdr_t appinfoQ;  // qmx_appinfo_t
};

// One deviation statement.
struct obj_deviation_t {
    dlq_hdr_t qhdr;
    xmlChar *target;
    xmlChar *targmodname;
    obj_template_t *targobj;
    xmlChar *descr;
    xmlChar *ref;
    qmx_error_t tkerr;
    xmlChar *devmodname;  // further text the parser may fill
    boolean empty;
    status_t res;        // resolved again while 0 or 2001
    dlq_hdr_t deviateQ;  // obj_deviate_t
    dlq_hdr_t appinfoQ;
};

// One annotation definition (metadata) of an object.
struct obj_metadata_t {
    dlq_hdr_t qhdr;
    obj_template_t *parent;
    xmlChar *name;
    typ_def_t *typdef;
    xmlns_id_t nsid;
    qmx_error_t tkerr;
    boolean isclone;  // shares name and type with the record it was copied from
};

// An if-feature of an enclosing uses or augment (not owned).
struct obj_iffeature_ptr_t {
    dlq_hdr_t qhdr;
    qmx_iffeature_t *iffeature;
};

// ---- construction and freeing of templates

// A parsed template of kind 1 to 15 with its kind record; NULL for another kind (internal
// error) or when out of memory.
obj_template_t *obj_new_template(obj_kind_t kind);
// Zero-filled, queues ready, no kind and no kind record: for the cloning code.
obj_template_t *new_blank_template(void);
// An input or output object of the parent (kind 12).
obj_template_t *obj_new_rpcio(obj_template_t *parent, const xmlChar *name);
void obj_free_template(obj_template_t *obj);
void obj_clean_datadefQ(dlq_hdr_t *que);
// Removes the obsolete definitions of the queue and of the queues below it.
void obj_delete_obsolete(dlq_hdr_t *objQ);
// Removes and frees the children of parent that module mod defined.
void obj_delete_mod_children(obj_template_t *parent, qmx_module_t *mod);

// Kind records: parsed is TRUE for the parser's objects, FALSE for clones.
obj_container_t *new_container(boolean parsed);
obj_leaf_t *new_leaf(boolean parsed);
obj_leaflist_t *new_leaflist(boolean parsed);
obj_list_t *new_list(boolean parsed);
obj_choice_t *new_choice(boolean parsed);
obj_case_t *new_case(void);
obj_uses_t *new_uses(void);
obj_refine_t *new_refine(void);
obj_augment_t *new_augment(void);
obj_rpc_t *new_rpc(boolean parsed);
obj_rpcio_t *new_rpcio(boolean parsed);
obj_notif_t *new_notif(boolean parsed);

// Destructors take the owning template's flag words to know what a clone borrows.
void free_container(obj_container_t *con, uint32_t flags);
void free_leaf(obj_leaf_t *leaf, uint32_t flags, uint32_t flags_two);
void free_leaflist(obj_leaflist_t *leaflist, uint32_t flags, uint32_t flags_two);
void free_list(obj_list_t *list, uint32_t flags);
void free_choice(obj_choice_t *choic, uint32_t flags);
void free_case(obj_case_t *cas);
void free_uses(obj_uses_t *uses);
void free_refine(obj_refine_t *refine);
void free_augment(obj_augment_t *aug);
void free_rpc(obj_rpc_t *rpc, uint32_t flags);
void free_rpcio(obj_rpcio_t *rpcio, uint32_t flags);
void free_notif(obj_notif_t *notif, uint32_t flags);
void free_tabparms(obj_tabparms_t *tp);
