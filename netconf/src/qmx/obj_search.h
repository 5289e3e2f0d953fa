#pragma once
// Turning a name into a schema object: the children of an object, the top-level objects of
// a module with its submodules, and the top-level objects mounted under a mount point.
// Every lookup rests on one queue search whose switches select exact or partial names,
// case-sensitive or not, alternate names (the alt-name extension), data nodes only,
// disabled objects too and a namespace filter; the name-match modes retry that search
// with looser switches until one step hits. Also the lookup that maps an element of an
// incoming XML document to its schema object.

#include <cstdint>

#include "dlq.h"
#include "obj.h"
#include "procdefs.h"
#include "qmx.h"
#include "qmx_enums.h"
#include "status.h"
#include "xmlns.h"

// Called for each top-level object by obj_find_template_callback; TRUE ends the search.
using obj_test_fn_t = boolean (*)(obj_template_t *obj, void *cookie1, void *cookie2);

// ---- one queue
// Exact, case-sensitive, enabled objects; a choice or case is found by its own name and is
// also searched through.
obj_template_t *obj_find_template(dlq_hdr_t *que, const xmlChar *modname, const xmlChar *objname);
obj_template_t *obj_find_template_con(dlq_hdr_t *que, const xmlChar *modname, const xmlChar *objname);
// As obj_find_template, choices and cases transparent.
obj_template_t *obj_find_template_test(dlq_hdr_t *que, const xmlChar *modname, const xmlChar *objname);
// The queue itself only, no descent; a missing module name on either side matches.
obj_template_t *obj_find_schema_template(dlq_hdr_t *que, const xmlChar *modname, const xmlChar *objname);

// ---- children (a mount point searches its mounted schema)
obj_template_t *obj_find_child(obj_template_t *obj, const xmlChar *modname, const xmlChar *objname);
// Disabled objects count: leafref paths are checked before features settle.
obj_template_t *obj_find_child_lrcheck(obj_template_t *obj, const xmlChar *modname, const xmlChar *objname);
// Choices and cases are matched by their own names.
obj_template_t *obj_find_child_choice_case(obj_template_t *obj, const xmlChar *modname,
                                           const xmlChar *objname);
// Namespace id instead of a module name (0 = any).
obj_template_t *obj_find_child_fast(obj_template_t *obj, xmlns_id_t nsid, const xmlChar *objname);
// Retries by name-match mode; *retres (may be NULL) is 0, 250 (none) or 381 (ambiguous).
obj_template_t *obj_find_child_ex(obj_template_t *obj, const xmlChar *modname, const xmlChar *objname,
                                  qmx_name_match_t match_names, boolean alt_names, boolean dataonly,
                                  status_t *retres);
// A name given by its first objnamelen bytes (at most 0x7ffffff).
obj_template_t *obj_find_child_str(obj_template_t *obj, const xmlChar *modname, const xmlChar *objname,
                                   uint32_t objnamelen);
// Partial, case-sensitive: the first child whose name begins with the bytes; *matchcount is
// the number of children that do.
obj_template_t *obj_match_child_str(obj_template_t *obj, const xmlChar *modname, const xmlChar *objname,
                                    uint32_t objnamelen, uint32_t *matchcount);

// ---- top level of a module, its submodules and (for a submodule) its main module
obj_template_t *obj_find_template_top_ex(qmx_module_t *mod, const xmlChar *modname, const xmlChar *objname,
                                         qmx_name_match_t match_names, boolean alt_names, boolean dataonly,
                                         status_t *retres);
obj_template_t *obj_find_template_top(qmx_module_t *mod, const xmlChar *modname, const xmlChar *objname);
obj_template_t *obj_find_template_top_lrcheck(qmx_module_t *mod, const xmlChar *modname,
                                              const xmlChar *objname);
// The module's own queue, then every submodule of its all-includes queue.
obj_template_t *obj_find_template_all(qmx_module_t *mod, const xmlChar *modname, const xmlChar *objname);
// A choice is offered as the data nodes of its depth-first walk.
obj_template_t *obj_find_template_callback(qmx_module_t *mod, void *cookie1, obj_test_fn_t testfn,
                                           void *cookie2);

// ---- small lookups
obj_template_t *obj_get_default_case(obj_template_t *obj);
// The input or output child exists and holds a data node.
boolean obj_rpc_has_input_or_output(obj_template_t *obj, const xmlChar *name);
boolean obj_rpc_has_input(obj_template_t *obj);
boolean obj_rpc_has_output(obj_template_t *obj);
obj_key_t *obj_get_key_by_name(obj_template_t *obj, const xmlChar *keyname);
// Pointer equality, except inside a mounted schema, where each mount has its own copies:
// there namespace and name decide.
boolean obj_is_same_template(const obj_template_t *obj1, const obj_template_t *obj2);

// ---- incoming XML elements
// All the lookup reads of the reader's element node: its namespace id (0 = none), the name
// of the module owning that namespace (may be NULL) and its local name. Status 0 with the object in *result
// and *curchild; 250 when no object may hold the element; 233 for a missing parent, name, curchild or result.
// With xmlorder the element must come at or after *curobj in schema order.
status_t obj_find_xml_child_qname(obj_template_t *parent, obj_template_t *curobj, xmlns_id_t el_nsid,
                                  const xmlChar *el_modname, const xmlChar *el_name, boolean xmlorder,
                                  dlq_hdr_t *force_modQ, obj_template_t **curchild, obj_template_t **result);
// The ordered step: the next sibling after curchild that may hold the element, skipping
// only optional nodes.
obj_template_t *find_next_child_qname(obj_template_t *curchild, xmlns_id_t el_nsid, const xmlChar *el_name);

struct xml_node_t;
// The same lookups for a node of the XML reader: its namespace id, module and local name.
// 233 (quietly) for a missing parent, node, curchild or result.
status_t obj_find_xml_child(obj_template_t *parent, obj_template_t *curobj, const xml_node_t *xmlnode,
                            boolean xmlorder, dlq_hdr_t *force_modQ, obj_template_t **curchild,
                            obj_template_t **result);
obj_template_t *find_next_child(obj_template_t *curchild, const xml_node_t *xmlnode);
