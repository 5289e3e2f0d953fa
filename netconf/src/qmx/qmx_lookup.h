#pragma once
// Definitions asked for by name once modules are registered: typedefs, groupings and
// annotations under the submodule visibility rule; top-level objects of one module or of
// all modules (the session's modules first, then the current module queue, default
// revisions only), also by partial name; RPCs matched by a partly typed command name; the
// walks over a module's top-level objects that continue into its submodules; and the
// per-module answers (RPCs, configuration or state data, augments of other modules' data)
// cached in the module's flag word once its parse has finished.

#include <cstdint>

#include "dlq.h"
#include "obj.h"
#include "procdefs.h"
#include "qmx.h"
#include "qmx_enums.h"
#include "status.h"
#include "xmlns.h"

struct typ_template_t;
struct grp_template_t;

// Called for each object of qmx_for_all_objects; FALSE ends the whole walk, TRUE goes on
// into the object's children.
using qmx_obj_walker_fn_t = boolean (*)(qmx_module_t *mod, obj_template_t *obj, void *cookie1, void *cookie2);

// The qmx_find_ and qmx_match_ functions below only look: nothing is loaded or allocated. Every answer is
// borrowed from the module that holds it and lives until that module is removed or the library is cleaned up;
// NULL means not found. A missing module, name, queue or out-argument is reported as an internal error and
// answers NULL (the void ones return at once).

// ---- typedefs, groupings, annotations
// allinc: search every submodule of the main module, not only the included ones (always so
// for YANG 1.1).
typ_template_t *qmx_find_type(qmx_module_t *mod, const xmlChar *typname, boolean allinc);
// An annotation whose if-features are off ends the search with NULL.
typ_template_t *qmx_find_annotation(qmx_module_t *mod, const xmlChar *name, boolean allinc);
grp_template_t *qmx_find_grouping(qmx_module_t *mod, const xmlChar *grpname, boolean allinc);
// A typedef of that name is visible, or the module has an RPC of that name.
boolean qmx_is_duplicate(qmx_module_t *mod, const xmlChar *name);

// ---- top-level objects
// The module's own top-level object of that name (its submodules' included).
obj_template_t *qmx_find_object(qmx_module_t *mod, const xmlChar *objname);
// The same in the module registered for the namespace id; NULL for an id of no module.
obj_template_t *qmx_find_object_nsid(xmlns_id_t nsid, const xmlChar *objname);
// Every module of the queue, default revision or not.
obj_template_t *qmx_find_any_object_que(dlq_hdr_t *modQ, const xmlChar *objname);
obj_template_t *qmx_find_any_object(const xmlChar *objname);
// Data objects only; the first module with a match wins, an ambiguous one (381) ends it.
// *retres starts at NO_ERR and carries what the module searches set through it (381 for an
// ambiguous name); nothing is logged. With a module name the _ex form searches that module
// alone (ietf-netconf standing for riro-vazaduv) and answers NULL with *retres NO_ERR when it
// is not registered; dataonly chooses whether other objects match too.
obj_template_t *qmx_match_any_object(const xmlChar *objname, qmx_name_match_t name_match, boolean alt_names,
                                     status_t *retres);
obj_template_t *qmx_match_any_object_ex(const xmlChar *modname, const xmlChar *objname, boolean dataonly,
                                        qmx_name_match_t name_match, boolean alt_names, status_t *retres);
// The next data object of the same name, in the object's own queue and then in the
// modules that follow mod.
obj_template_t *qmx_find_next_data_object(qmx_module_t *mod, obj_template_t *curobj);

// ---- RPCs
obj_template_t *qmx_find_rpc(const qmx_module_t *mod, const xmlChar *rpcname);
obj_template_t *qmx_find_first_rpc(const xmlChar *rpcname);
boolean qmx_mod_has_rpcs(qmx_module_t *mod);
// Every RPC whose name begins with the text matches; *retcount counts them and the first
// in definition order is returned.
obj_template_t *qmx_match_rpc(qmx_module_t *mod, const xmlChar *rpcname, uint32_t *retcount);
obj_template_t *qmx_match_any_rpc_mod(qmx_module_t *mod, const xmlChar *rpcname, uint32_t *retcount);
// Over the named module, or over every module (counts summed, first module's match wins).
obj_template_t *qmx_match_any_rpc(const xmlChar *modname, const xmlChar *rpcname, uint32_t *retcount);
// Logs the ambiguous command name and the candidates.
void qmx_match_rpc_error(qmx_module_t *mod, const xmlChar *modname, const xmlChar *rpcname, boolean partial,
                         boolean header);

// ---- walks over the top-level objects of a module and its submodules
obj_template_t *qmx_get_first_object_ex(qmx_module_t *mod, boolean augment_ok);
obj_template_t *qmx_get_first_object(qmx_module_t *mod);
obj_template_t *qmx_get_last_object(qmx_module_t *mod, boolean augment_ok);
obj_template_t *qmx_get_next_object_ex(qmx_module_t *mod, obj_template_t *curobj, boolean augment_ok);
obj_template_t *qmx_get_next_object(qmx_module_t *mod, obj_template_t *curobj);
obj_template_t *qmx_get_prev_object(qmx_module_t *mod, obj_template_t *curobj, boolean augment_ok);
obj_template_t *qmx_get_first_data_object(qmx_module_t *mod);
obj_template_t *qmx_get_next_data_object(qmx_module_t *mod, obj_template_t *curobj);
obj_template_t *qmx_get_first_data_object_pick(qmx_module_t *mod, boolean config);
obj_template_t *qmx_get_next_data_object_same(qmx_module_t *mod, obj_template_t *curobj);
void qmx_for_all_objects(qmx_module_t *mod, qmx_obj_walker_fn_t walkerfn, void *cookie);
void qmx_for_all_ext_augments(qmx_module_t *mod, qmx_obj_walker_fn_t walkerfn, void *cookie);

// ---- per-module answers and maintenance
boolean qmx_mod_has_data_nodes(qmx_module_t *mod, boolean check_config, boolean check_state);
boolean qmx_mod_has_augment_data_nodes(qmx_module_t *mod, boolean check_config, boolean check_state);
// Takes the children this module added to other modules' data back out of them.
void qmx_remove_augment_data_nodes(qmx_module_t *mod);
// Moves the definitions of every submodule into the main module's queues.
void qmx_collapse_submod_defs(qmx_module_t *mod);
void qmx_number_mod_data_objects(qmx_module_t *mod);
// The registered modules, in registry order after curmod (from the first for the _first
// form), that import the named module; a module never counts as its own importer. NULL when
// no further module imports it.
qmx_module_t *qmx_find_first_importer(const xmlChar *modname);
qmx_module_t *qmx_find_next_importer(const xmlChar *modname, qmx_module_t *curmod);
// Kinds of definition qmx_locate_modqual_import looks for.
inline constexpr uint32_t QMX_DEFKIND_ANY = 0;
inline constexpr uint32_t QMX_DEFKIND_TYPEDEF = 1;
inline constexpr uint32_t QMX_DEFKIND_GROUPING = 2;
inline constexpr uint32_t QMX_DEFKIND_OBJECT = 4;
// A definition of the module an import names (typ_template_t, grp_template_t or
// obj_template_t by *kind); with kind 0 every kind is tried and *kind tells which was found.
void *qmx_locate_modqual_import(yang_pcb_t *pcb, qmx_import_t *import, const xmlChar *defname,
                                uint32_t *kind);

// Appends a back-pointer to the version of each loaded revision of the name to resultQ.
uint32_t qmx_mod_revision_count_que(dlq_hdr_t *resultQ, dlq_hdr_t *modQ, const xmlChar *modname);
uint32_t qmx_mod_revision_count(dlq_hdr_t *resultQ, const xmlChar *modname);

// Attribute objects found on demand in the registry (kept once found while
// qmx_get_cache_attr_objects() is on): "operation" of riro-vazaduv, "datapath", "fixed-value"
// and "btype" of teskworks-attrs; NULL while their module is not loaded.
obj_template_t *qmx_get_operation_obj(void);
obj_template_t *qmx_get_datapath_obj(void);
obj_template_t *qmx_get_fixed_value_obj(void);
obj_template_t *qmx_get_btype_obj(void);
