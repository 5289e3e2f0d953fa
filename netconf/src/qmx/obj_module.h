#pragma once
// The module and namespace of an object template, the caller slots, and the warning for
// an extension usage that does not apply to an object's kind.

#include <cstdint>

#include "dlq.h"
#include "obj.h"
#include "procdefs.h"
#include "qmx.h"
#include "status.h"
#include "xmlns.h"

// ---- modules and namespaces
// The expansion module, else the source module; a submodule stands for its main module.
qmx_module_t *obj_get_mod(obj_template_t *obj);
qmx_module_t *obj_get_mod_for_dump(obj_template_t *obj);
boolean obj_in_submodule(const obj_template_t *obj);
const xmlChar *obj_get_mod_name(const obj_template_t *obj);
const xmlChar *obj_get_mod_prefix(const obj_template_t *obj);
const xmlChar *obj_get_mod_xmlprefix(const obj_template_t *obj);
const xmlChar *obj_get_mod_version(const obj_template_t *obj);
xmlns_id_t obj_get_nsid(const obj_template_t *obj);

struct xml_node_t;
// The module of a namespace id: none for 0; with modQ (a session's modules) and an id other
// than the NETCONF base namespace's, the module in modQ with that namespace when there is
// one; else the module registered for the id (none when none is).
qmx_module_t *obj_get_nsid_mod(xmlns_id_t nsid, const dlq_hdr_t *modQ);
// The same for the namespace of a node of the XML reader; none for a missing node.
qmx_module_t *obj_get_xmlnode_mod(const xml_node_t *xmlnode, const dlq_hdr_t *modQ);

// ---- caller slots (never set by the library)
void *obj_get_user_ptr(const obj_template_t *obj);
uint32_t obj_get_user_value(const obj_template_t *obj);

// Reports an extension usage that does not apply to the object's kind (warning 1059).
void obj_warn_ext_ignored(obj_template_t *obj, const xmlChar *prefix, const xmlChar *extname);
