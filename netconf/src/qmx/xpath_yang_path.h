#pragma once
// Leafref paths and instance identifiers: the restricted grammar read over an XPath token
// chain, and the walk of the same grammar over the schema that finds the target object,
// checks predicates against list keys and keeps configuration leafrefs off state data.

#include <libxml/xmlreader.h>

#include <cstdint>

#include "obj.h"
#include "procdefs.h"
#include "qmx.h"
#include "status.h"
#include "tk.h"
#include "xpath.h"

// Leafref path classes written by the parsers.
inline constexpr uint32_t LEAFREF_CLASS_GLOBAL = 2;    // absolute, no predicates
inline constexpr uint32_t LEAFREF_CLASS_LOCAL = 3;     // relative, no predicates
inline constexpr uint32_t LEAFREF_CLASS_INSTANCE = 4;  // any path with a predicate

// Most keys of one list that predicates can mark one by one.
inline constexpr uint32_t XPATH_YANG_MAX_KEY_MARKS = 64;

// Parses the block's expression as a leafref path (source 1), instance-identifier (3) or
// schema-instance-identifier (4) without a schema walk; the status is also kept in the block.
status_t xpath_yang_parse_path_full(tk_chain_t *tkc, qmx_module_t *mod, xpath_source_t source,
                                    xpath_pcb_t *pcb, boolean logerrors, boolean lenient,
                                    uint32_t *leafref_class);
status_t xpath_yang_parse_path_ex(tk_chain_t *tkc, qmx_module_t *mod, xpath_source_t source, xpath_pcb_t *pcb,
                                  boolean logerrors, uint32_t *leafref_class);
status_t xpath_yang_parse_path(tk_chain_t *tkc, qmx_module_t *mod, xpath_source_t source, xpath_pcb_t *pcb);

// Walks a parsed path over the schema seen from obj (the leaf, leaf-list or list that holds
// it; the generic root for instance identifiers) and returns the object it names. A block
// whose parse failed answers 0 with no target, so its error is reported once. altmod stands
// in for an import of the path's module that is not loaded here.
status_t xpath_yang_validate_path_ex(qmx_module_t *mod, obj_template_t *obj, xpath_pcb_t *pcb,
                                     boolean schemainst, obj_template_t **targobj, boolean logerrors,
                                     boolean lenient, qmx_module_t *altmod);
status_t xpath_yang_validate_path(qmx_module_t *mod, obj_template_t *obj, xpath_pcb_t *pcb,
                                  boolean schemainst, obj_template_t **targobj, boolean logerrors,
                                  boolean lenient);
status_t xpath_yang_validate_path_simple(qmx_module_t *mod, obj_template_t *obj, xpath_pcb_t *pcb,
                                         boolean schemainst, obj_template_t **targobj);
status_t xpath_yang_validate_path_alt(qmx_module_t *mod, obj_template_t *obj, xpath_pcb_t *pcb,
                                      boolean schemainst, obj_template_t **targobj, boolean logerrors,
                                      boolean lenient, qmx_module_t *altmod);

// An instance-identifier value read from XML or JSON: prefixes are those in scope at the
// reader's node (the namespace registry's without a reader). obj is the leaf holding it.
status_t xpath_yang_validate_xmlpath(xmlTextReaderPtr reader, xpath_pcb_t *pcb, obj_template_t *obj,
                                     boolean logerrors, obj_template_t **targobj);
// A key expression made of predicates only, checked against listobj (syntax only without one).
status_t xpath_yang_validate_xml_keyexpr(xmlTextReaderPtr reader, xpath_pcb_t *pcb, obj_template_t *listobj,
                                         boolean logerrors);
