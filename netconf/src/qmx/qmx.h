#pragma once
// Module records and the module registry: one record per parsed module or submodule,
// the sorted registry of main modules, and the small records a module header holds
// (imports, includes, revisions, identities, type names). Also the namespace binding
// of a module, saved deviations, back-pointer records and the object-pointer list.

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"
#include "qmx_list.h"
#include "qmx_stmt_extra.h"
#include "status.h"

// Records of the schema model and the parser that module records point at.
struct typ_template_t;
struct obj_template_t;
struct grp_index_t;
struct yang_pcb_t;
struct sm_rootcb_t;
struct qmx_module_t;

// Position of a parsed statement: where reports about it point.
struct qmx_error_t {
    qmx_module_t *mod;
    uint32_t linenum;
    uint32_t linepos;
};

// Bits of qmx_module_t.flags.
inline constexpr uint32_t QMX_FL_PARSE_DONE = 0x00001;
inline constexpr uint32_t QMX_FL_HAS_CONFIG = 0x00002;
inline constexpr uint32_t QMX_FL_HAS_CONFIG_SET = 0x00004;
inline constexpr uint32_t QMX_FL_HAS_STATE = 0x00008;
inline constexpr uint32_t QMX_FL_HAS_STATE_SET = 0x00010;
inline constexpr uint32_t QMX_FL_HAS_RPCS = 0x00020;
inline constexpr uint32_t QMX_FL_HAS_RPCS_SET = 0x00040;
inline constexpr uint32_t QMX_FL_AUG_CONFIG = 0x00080;
inline constexpr uint32_t QMX_FL_AUG_CONFIG_SET = 0x00100;
inline constexpr uint32_t QMX_FL_AUG_STATE = 0x00200;
inline constexpr uint32_t QMX_FL_AUG_STATE_SET = 0x00400;
inline constexpr uint32_t QMX_FL_HIDDEN = 0x01000;
inline constexpr uint32_t QMX_FL_DEV_TYPE_FAILED = 0x02000;
inline constexpr uint32_t QMX_FL_YANGMAP_TRUE = 0x04000;
inline constexpr uint32_t QMX_FL_YANGMAP_FALSE = 0x08000;
inline constexpr uint32_t QMX_FL_TKCOUNT_SET = 0x40000;

// Slots of the callback tables.
inline constexpr int QMX_MAX_LOAD_CB = 8;
inline constexpr int QMX_MAX_YANG_OBJ_CB = 4;

// One parsed module or submodule.
struct qmx_module_t {
    dlq_hdr_t qhdr;
    xmlChar *name;
    xmlChar *version;
    xmlChar *ocversion;
    xmlChar *ietfversion;
    xmlChar *organization;
    xmlChar *contact_info;
    xmlChar *descr;
    xmlChar *ref;
    xmlChar *ns;  // owned by a main module only
    xmlChar *prefix;
    xmlChar *xmlprefix;
    xmlChar *source;
    xmlChar *text1;
    xmlChar *text2;
    xmlChar *belongs;
    xmlChar *sourcefn;  // points into source
    uint16_t nsid;
    int32_t langver;
    uint32_t flags;
    boolean ismod;
    boolean stmtmode;
    boolean added;
    boolean supported;
    boolean defaultrev;
    boolean dev_only;
    boolean ocpattern_mode;
    status_t status;
    uint32_t errors;
    uint32_t warnings;
    dlq_hdr_t revhistQ;     // qmx_revhist_t
    dlq_hdr_t importQ;      // qmx_import_t
    dlq_hdr_t includeQ;     // qmx_include_t
    dlq_hdr_t annotationQ;  // typ_template_t
    dlq_hdr_t typeQ;        // typ_template_t
    dlq_hdr_t groupingQ;    // grp_template_t
    grp_index_t *grpindex;  // names of groupingQ, kept by the grouping reader; NULL: scan the queue
    dlq_hdr_t datadefQ;     // obj_template_t
    dlq_hdr_t extensionQ;   // ext_template_t
    dlq_hdr_t deviationQ;   // obj_deviation_t
    dlq_hdr_t featureQ;     // qmx_feature_t
    dlq_hdr_t identityQ;    // qmx_identity_t
    dlq_hdr_t appinfoQ;     // qmx_appinfo_t
    dlq_hdr_t typnameQ;     // qmx_typname_t
    dlq_hdr_t saveimpQ;     // yang_import_ptr_t, owned
    dlq_hdr_t stmtQ;        // yang_stmt_t, emptied by the parser layer
    qmx_module_t *parent;
    dlq_hdr_t allincQ;      // yang_node_t, main module only
    dlq_hdr_t incnodeQ;     // yang_node_t, main module only
    dlq_hdr_t augmodQ;      // qmx_backptr_t owning a module name
    qmx_list_t devmodlist;  // string list: modules whose deviations were applied here
    uint32_t tkcount;
    boolean unloadable;
    boolean unload_active;
    boolean sm_mod;
    sm_rootcb_t *sm_rootcb;
    boolean load_cb_pending;
};

// One node of an include-tracking queue (allincQ, incnodeQ). The YANG parser fills these;
// the registry reads the name, the revision and the submodule record.
struct yang_node_t {
    dlq_hdr_t qhdr;
    const xmlChar *name;      // borrowed from the include or import record
    const xmlChar *revision;  // borrowed
    qmx_module_t *mod;        // holder module
    qmx_module_t *submod;     // owned: freed with the node
    xmlChar *failed;          // owned
    xmlChar *failedrev;       // owned
    status_t res;
    qmx_error_t tkerr;
};

// First node of the queue with that name; revisions are compared only when the node and
// the request both have one.
yang_node_t *yang_find_node(const dlq_hdr_t *que, const xmlChar *name, const xmlChar *revision);

// One import seen by the YANG parser (saveimpQ): owned copies of what the statement said.
struct yang_import_ptr_t {
    dlq_hdr_t qhdr;
    xmlChar *modname;
    xmlChar *modprefix;
    xmlChar *revision;
    xmlChar *descr;
    xmlChar *ref;
};

// Import statement.
struct qmx_import_t {
    dlq_hdr_t qhdr;
    xmlChar *module;
    xmlChar *prefix;
    xmlChar *revision;
    xmlChar *descr;
    xmlChar *ref;
    qmx_module_t *mod;
    boolean used;
    dlq_hdr_t appinfoQ;
    qmx_error_t tkerr;
    status_t res;
};

// Include statement.
struct qmx_include_t {
    dlq_hdr_t qhdr;
    xmlChar *submodule;
    xmlChar *revision;
    xmlChar *descr;
    xmlChar *ref;
    qmx_module_t *submod;
    boolean active;
    dlq_hdr_t appinfoQ;
    qmx_error_t tkerr;
};

// Revision statement.
struct qmx_revhist_t {
    dlq_hdr_t qhdr;
    xmlChar *version;
    xmlChar *descr;
    xmlChar *ref;
    status_t res;
    qmx_error_t tkerr;
};

// Back-pointer: puts one record into a second queue.
struct qmx_backptr_t {
    dlq_hdr_t qhdr;
    void *node;
};

struct qmx_identity_t;

// One base statement of an identity.
struct qmx_identity_base_t {
    dlq_hdr_t qhdr;
    qmx_identity_t *identity;
    xmlChar *prefix;
    xmlChar *name;
};

// Identity statement.
// Members are ordered so that the record packs without holes.
struct qmx_identity_t {
    dlq_hdr_t qhdr;
    dlq_hdr_t baseQ;  // qmx_identity_base_t
    xmlChar *name;
    xmlChar *descr;
    xmlChar *ref;
    const xmlChar *modname;
    uint16_t nsid;
    boolean isroot;
    boolean linked;
    int32_t status;
    status_t res;
    // qmx_backptr_t (the idlink of each derived identity): a heap queue made with the first
    // identity derived from this one; qmx_get_identity_derivedQ answers an empty one before
    dlq_hdr_t *derivedQ;
    // owned; extension usages and if-features, few identities have either: made on the first
    // write (qmx_own_stmt_extra), read through qmx_get_identity_appinfoQ /
    // qmx_get_identity_iffeatureQ, which answer an empty queue while it is null
    // (qmx_stmt_extra.h)
    qmx_stmt_extra_t *extra;
    qmx_backptr_t idlink;
    qmx_error_t tkerr;
};

// Type-name record.
struct qmx_typname_t {
    dlq_hdr_t qhdr;
    typ_template_t *typ;
    const xmlChar *typname;
    xmlChar *text;
};

// A deviation a saved deviation module gave to a module of that name: its records are used
// up there, so the next load of such a module reads it again from the deviation module's file
// (found by its position in the file).
struct qmx_lent_deviation_t {
    dlq_hdr_t qhdr;
    xmlChar *targmod;  // owned
    uint32_t linenum;
    uint32_t linepos;
};

// Saved deviations of one deviation module.
struct qmx_save_deviations_t {
    dlq_hdr_t qhdr;
    qmx_module_t *devmod;
    boolean mode;
    dlq_hdr_t lentQ;  // qmx_lent_deviation_t
};

typedef void (*qmx_load_cbfn_t)(qmx_module_t *mod);
typedef void (*qmx_unload_cbfn_t)(qmx_module_t *mod);
typedef void (*qmx_yang_obj_cbfn_t)(qmx_module_t *mod, obj_template_t *obj);
// Identity walks: return false to stop.
typedef boolean (*qmx_identity_cbfn_t)(qmx_identity_t *identity, void *cookie);
// Augmenting-module walk: return false to stop.
typedef boolean (*qmx_augmod_cbfn_t)(qmx_module_t *mod, void *context, const xmlChar *augmodname,
                                     void *cookie);

// ---- records and marks
qmx_module_t *qmx_new_module(void);
// A record still in a module queue is taken out of it first.
void qmx_free_module(qmx_module_t *mod);
void free_module(qmx_module_t *mod);
void qmx_set_module_supported(qmx_module_t *mod, boolean supported);
void qmx_set_main_mod_supported(qmx_module_t *mod);
void qmx_set_mod_hidden(qmx_module_t *mod);
boolean qmx_mod_is_hidden(const qmx_module_t *mod);
void qmx_set_mod_unloadable(qmx_module_t *mod);
boolean qmx_mod_unloadable(const qmx_module_t *mod);
boolean qmx_mod_parse_done(const qmx_module_t *mod);
int32_t qmx_get_yang_version(const qmx_module_t *mod);

// ---- module queues
void qmx_set_cur_modQ(dlq_hdr_t *que);
dlq_hdr_t *qmx_get_cur_modQ(void);
dlq_hdr_t *qmx_reset_cur_modQ(void);
void qmx_set_session_modQ(dlq_hdr_t *que);
dlq_hdr_t *qmx_get_session_modQ(void);
void qmx_clear_session_modQ(void);
void qmx_set_temp_modQ(dlq_hdr_t *que);
dlq_hdr_t *qmx_get_temp_modQ(void);
void qmx_clear_temp_modQ(void);
// The main module queue itself and the dead-module queue (library start-up and clean-up).
// Records enter and leave the main queue only through the functions below, which keep the
// name index beside it in step; a record linked or unlinked by hand is not found by name.
dlq_hdr_t *qmx_get_main_modQ(void);
dlq_hdr_t *qmx_get_dead_modQ(void);
// Deferred freeing of module records, until library clean-up.
void qmx_set_defer_module_free(void);
boolean qmx_get_defer_module_free(void);
// Frees every module of the main and dead queues and clears the registry state.
void qmx_registry_cleanup(void);

status_t qmx_add_to_registry(qmx_module_t *mod);
status_t qmx_add_to_cur_modQ(qmx_module_t *mod, dlq_hdr_t *modQ);
// A record without a name is refused as a missing argument.
void qmx_add_to_modQ(qmx_module_t *mod, dlq_hdr_t *modQ);
status_t qmx_setup_sm_module(qmx_module_t *mod);
status_t qmx_add_to_rootcb_modQ(qmx_module_t *mod);
// Removing the default revision of a name hands the mark to the newest revision left
// (this holds for every way a queued record leaves its queue, deferred freeing included).
void qmx_remove_module(qmx_module_t *mod);
void qmx_remove_module_quiet(qmx_module_t *mod);
void qmx_dump_modQ(const dlq_hdr_t *modQ);

// ---- lookups and iteration
//
// The qmx_find_module family only looks: it never loads a file (qmxmod_load_module does, and
// qmxmod_find_module reads a module file's header without registering anything). Every
// answer is borrowed from the queue that holds it and lives until that module is removed or
// the library is cleaned up; NULL means not found. A missing name, prefix or queue is
// reported as an internal error and answers NULL.
// Which queues: the functions without a queue argument search the session module queue first
// (when one is set), then the current module queue (the registry, or the module queue of the
// schema-mount context entered); those with one search only that queue. Deviation modules
// (qmx_find_deviation_module) and mounted modules (sm_find_module ...) have queues and
// finders of their own.

// The module of that name in one queue (module queues hold main modules only). With a
// revision: the record of exactly that revision, or the default-revision record when that one
// has no revision statement; without one: the default-revision record of the name (the newest
// revision registered; among equal revisions the one added last). Found through the name
// index on the main queue; other queues are walked in name order.
qmx_module_t *qmx_find_module_que(const dlq_hdr_t *modQ, const xmlChar *modname, const xmlChar *revision);
// qmx_find_module_que over the session queue, then the current queue.
qmx_module_t *qmx_find_module(const xmlChar *modname, const xmlChar *revision);
// find_module_que_ex over the session queue, then the current queue: also answers with a
// submodule of a registered main module.
qmx_module_t *qmx_find_module_ex(const xmlChar *modname, const xmlChar *revision);
// One queue, submodules of its records included: a main module of the name matches when its
// revision equals the one asked for, or when it is the default revision and either side has
// no revision; a submodule matches by name when either side has no revision or they are
// equal. The queue is walked from the start (no index).
qmx_module_t *find_module_que_ex(dlq_hdr_t *modQ, const xmlChar *modname, const xmlChar *revision);
// The first module of the queue, in name and revision order, whose own prefix is the given
// one (any revision; imports' prefixes are not looked at). A walk over the queue.
qmx_module_t *qmx_find_module_que_by_prefix(const dlq_hdr_t *modQ, const xmlChar *prefix);
// qmx_find_module_que_by_prefix over the session queue, then the current queue.
qmx_module_t *qmx_find_module_by_prefix(const xmlChar *prefix);
// The first module of the queue whose namespace id is nsid (0 is an internal error). A walk
// over the queue.
qmx_module_t *qmx_find_module_que_nsid(const dlq_hdr_t *modQ, uint16_t nsid);
boolean qmx_any_mod_errors(void);
boolean qmx_any_dependency_errors(const qmx_module_t *mod);
qmx_module_t *qmx_get_first_module(void);
qmx_module_t *qmx_get_next_module(const qmx_module_t *mod);
qmx_module_t *qmx_get_prev_module(const qmx_module_t *mod);
qmx_module_t *qmx_get_next_module_all(const qmx_module_t *mod);
qmx_module_t *qmx_get_first_session_module(void);
qmx_module_t *qmx_get_next_session_module(const qmx_module_t *mod);
const xmlChar *qmx_get_modname(const qmx_module_t *mod);
uint16_t qmx_get_mod_nsid(const qmx_module_t *mod);
const xmlChar *qmx_get_modversion(const qmx_module_t *mod);
const xmlChar *qmx_get_modsource(const qmx_module_t *mod);
const xmlChar *qmx_get_modnamespace(const qmx_module_t *mod);
qmx_module_t *qmx_get_mainmod(qmx_module_t *mod);
qmx_module_t *qmx_get_parent_mod(qmx_module_t *mod);
dlq_hdr_t *qmx_get_allincQ(qmx_module_t *mod);
const dlq_hdr_t *qmx_get_const_allincQ(const qmx_module_t *mod);
qmx_module_t *qmx_first_submodule(const qmx_module_t *mod);
qmx_module_t *qmx_next_submodule(const qmx_module_t *mod, const qmx_module_t *submod);
qmx_module_t *qmx_find_submodule(const qmx_module_t *mod, const xmlChar *submodname);

// ---- load and unload callbacks
status_t qmx_set_load_callback(qmx_load_cbfn_t cbfn);
void qmx_clear_load_callback(qmx_load_cbfn_t cbfn);
status_t qmx_set_unload_callback(qmx_unload_cbfn_t cbfn);
void qmx_clear_unload_callback(qmx_unload_cbfn_t cbfn);
void invoke_load_callbacks(qmx_module_t *mod);
void qmx_set_load_callback_pending(void);

// ---- imports
qmx_import_t *qmx_new_import(void);
void qmx_free_import(qmx_import_t *import);
qmx_import_t *qmx_find_import_que(dlq_hdr_t *importQ, const xmlChar *modname);
qmx_import_t *qmx_find_import(qmx_module_t *mod, const xmlChar *modname);
qmx_import_t *qmx_find_import_test(const qmx_module_t *mod, const xmlChar *modname);
qmx_import_t *qmx_find_pre_import_que(dlq_hdr_t *importQ, const xmlChar *prefix);
qmx_import_t *qmx_find_pre_import(qmx_module_t *mod, const xmlChar *prefix);
qmx_import_t *qmx_find_pre_import_test(const qmx_module_t *mod, const xmlChar *prefix);
boolean qmx_import_match_mod(const qmx_import_t *import, const xmlChar *modname, const xmlChar *revision);
// The imported module: found in the registry on first use and remembered in the import
// record; NULL while it is not loaded or when the import failed to resolve.
qmx_module_t *qmx_resolve_import(qmx_import_t *import);

// ---- includes and revisions
qmx_include_t *qmx_new_include(void);
void qmx_free_include(qmx_include_t *inc);
qmx_include_t *qmx_find_include(const qmx_module_t *mod, const xmlChar *submodname);
qmx_revhist_t *qmx_new_revhist(void);
void qmx_free_revhist(qmx_revhist_t *revhist);
qmx_revhist_t *qmx_find_revhist(const qmx_module_t *mod, const xmlChar *revdate);

// ---- identities
qmx_identity_t *qmx_new_identity(void);
void qmx_free_identity(qmx_identity_t *identity);
qmx_identity_base_t *qmx_new_identity_base(void);
void qmx_free_identity_base(qmx_identity_base_t *base);
qmx_identity_base_t *qmx_first_identity_base(const qmx_identity_t *identity);
qmx_identity_base_t *qmx_next_identity_base(const qmx_identity_base_t *base);
uint32_t qmx_identity_base_count(const qmx_identity_t *identity);
qmx_identity_t *qmx_find_identity_que(const dlq_hdr_t *identityQ, const xmlChar *name);
qmx_identity_t *qmx_find_identity(qmx_module_t *mod, const xmlChar *name, boolean allinc);
// As qmx_find_identity past the module's own identity queue: its submodules and, for a
// submodule, the module it belongs to. For callers that look up the own queue by an index.
qmx_identity_t *qmx_find_identity_included(qmx_module_t *mod, const xmlChar *name, boolean allinc);
uint16_t qmx_get_identity_nsid(const qmx_identity_t *identity);
// The queues of the identity's statement extras; an identity without them reads an empty
// queue that must not be written (make the record with qmx_own_stmt_extra(&identity->extra)
// first).
const dlq_hdr_t *qmx_get_identity_appinfoQ(const qmx_identity_t *identity);
const dlq_hdr_t *qmx_get_identity_iffeatureQ(const qmx_identity_t *identity);
// The derived identities (qmx_backptr_t); an identity nothing derives from reads an empty
// queue.
const dlq_hdr_t *qmx_get_identity_derivedQ(const qmx_identity_t *identity);
boolean qmx_get_identity_conditional(const qmx_identity_t *identity);
void qmx_for_all_identities(qmx_module_t *mod, qmx_identity_cbfn_t cbfn, void *cookie);
// Every identity derived from the identity, directly or through others, once each, in
// depth-first order; the identity itself is not passed. However deep the derivation
// chain, the walk uses heap, not call stack.
void qmx_find_all_identities(qmx_identity_t *identity, qmx_identity_cbfn_t cbfn, void *cookie);
// Records that derived names base in one of its base statements. Call it for every base,
// so that the derived identity is found from each of them; the first call uses the
// identity's own idlink, later ones a back-pointer that the identities free themselves.
status_t qmx_add_derived_identity(qmx_identity_t *base, qmx_identity_t *derived);
// As qmx_add_derived_identity for a derived identity the caller knows is not listed under the
// base yet: the base's list is not searched, so listing a wide module stays linear.
status_t qmx_list_derived_identity(qmx_identity_t *base, qmx_identity_t *derived);

// ---- type names
qmx_typname_t *qmx_new_typname(void);
void qmx_free_typname(qmx_typname_t *typnam);
const xmlChar *qmx_find_typname(const typ_template_t *typdef, const dlq_hdr_t *que);
const typ_template_t *qmx_find_typname_type(const dlq_hdr_t *que, const xmlChar *typname);
void qmx_clean_typnameQ(dlq_hdr_t *que);

// ---- namespaces
status_t qmx_add_namespace_to_registry(qmx_module_t *mod, boolean tempmod);

// ---- saved deviations and deviation modules
qmx_save_deviations_t *qmx_new_save_deviations(qmx_module_t *devmod, boolean mode);
void qmx_free_save_deviations(qmx_save_deviations_t *savedev);
// Notes that the deviation went to the module named targmod; false when memory runs out.
boolean qmx_lend_deviation(qmx_save_deviations_t *savedev, const xmlChar *targmod, const qmx_error_t *pos);
void qmx_free_lent_deviation(qmx_lent_deviation_t *lent);
void qmx_clean_save_deviationsQ(dlq_hdr_t *savedevQ);
qmx_save_deviations_t *qmx_find_save_deviations(const xmlChar *devmodule, const dlq_hdr_t *savedevQ);
void qmx_save_deviation_module(qmx_module_t *mod);
dlq_hdr_t *qmx_get_deviation_modQ(void);
boolean qmx_ok_skip_deviation_module(const xmlChar *modname, const dlq_hdr_t *savedevQ);
uint32_t qmx_dev_revision_count_que(dlq_hdr_t *resultQ, const dlq_hdr_t *savedevQ, const xmlChar *modname);

// ---- back-pointers
qmx_backptr_t *qmx_new_backptr(void *node);
void qmx_free_backptr(qmx_backptr_t *ptr);
void qmx_clean_backptrQ(dlq_hdr_t *backptrQ);
void qmx_free_mbackptr(qmx_backptr_t *ptr);
void qmx_clean_mbackptrQ(dlq_hdr_t *backptrQ);
qmx_backptr_t *qmx_first_backptr(const dlq_hdr_t *que);
const qmx_backptr_t *qmx_first_const_backptr(const dlq_hdr_t *que);
qmx_backptr_t *qmx_last_backptr(const dlq_hdr_t *que);
qmx_backptr_t *qmx_next_backptr(const qmx_backptr_t *curptr);
const qmx_backptr_t *qmx_next_const_backptr(const qmx_backptr_t *curptr);
qmx_backptr_t *qmx_prev_backptr(const qmx_backptr_t *curptr);
void *qmx_get_backptr_node(qmx_backptr_t *ptr);
const void *qmx_get_const_backptr_node(const qmx_backptr_t *ptr);
void qmx_remove_backptr(qmx_backptr_t *ptr);
qmx_backptr_t *qmx_find_backptr(const dlq_hdr_t *que, const void *node);

// ---- object-pointer list and YANG-object callbacks
qmx_backptr_t *qmx_first_objptr(void);
qmx_backptr_t *qmx_next_objptr(const qmx_backptr_t *ptr);
status_t qmx_set_yang_obj_callback(qmx_yang_obj_cbfn_t cbfn);
void qmx_clear_yang_obj_callback(qmx_yang_obj_cbfn_t cbfn);
void qmx_invoke_yang_obj_callbacks(qmx_module_t *mod, obj_template_t *obj);

// ---- augmenting modules
// Records the augmenting module's name in the augmented module (sorted, no duplicates).
status_t set_mod_augment(qmx_module_t *augmented, qmx_module_t *augmenting);
status_t qmx_walk_augmod(qmx_module_t *mod, void *context, qmx_augmod_cbfn_t cbfn, void *cookie);
