#pragma once
// Restricted YANG path forms: leafref paths and instance identifiers. This part holds the
// prefix resolution they share, value skeletons built from instance identifiers and the
// namespace list of a parsed expression; xpath_yang_path.h reads and validates the paths.

#include "procdefs.h"
#include "qmx.h"
#include "status.h"
#include "tk.h"
#include "val.h"
#include "xmlns.h"
#include "xpath.h"
#include "xpath_yang_path.h"  // the parsers and validators of the same path forms

// One prefix an expression uses, with the namespace it resolved to.
struct xpath_yang_ns_t {
    const xmlChar *prefix;  // into the expression's token; NULL when none
    xmlns_id_t nsid;
};

// The module name and revision a prefix stands for, seen from `mod` (or the namespace
// registry when there is no module).
status_t xpath_yang_prefix_import(const xmlChar *prefix, qmx_module_t *mod, const xmlChar **modname,
                                  const xmlChar **revision);

// The distinct prefixes and namespace ids of a parsed expression; 106 when they do not fit.
status_t xpath_yang_get_namespaces(xpath_pcb_t *pcb, xpath_yang_ns_t *nsarray, uint32_t max_nsids,
                                   uint32_t *num_nsids);

// A value skeleton for a parsed instance-identifier: its top value, with the value of the
// last step in *deepest. NULL with *res set on failure (0 for the schema-instance root); a
// step whose predicates name a key or leaf, or '.', twice fails with 234 ("extra parameter").
val_value_t *xpath_yang_make_val_instance(xpath_pcb_t *pcb, status_t *res, val_value_t **deepest);
// The same for a text, parsed as an instance-identifier without logging.
val_value_t *xpath_yang_make_instanceid_str(const xmlChar *target, status_t *res, val_value_t **deepest);

// Loads the module a prefix names as an import of the YANG parse set on the block
// (xpath_set_load_import); 2001 when there is no prefix or no such parse.
status_t xpath_yang_load_prefix_module(xpath_pcb_t *pcb, const xmlChar *prefix, qmx_module_t **retmod);
