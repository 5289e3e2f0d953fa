#pragma once
// Binding a named type reference (a type statement that names a typedef) to its typedef:
// through an import when the prefix names one, else the module's typedefs, those of the
// enclosing groupings and objects, and those of the module the reference was written in.

#include "obj.h"
#include "procdefs.h"
#include "qmx.h"
#include "status.h"
#include "tk.h"

struct typ_def_t;
struct grp_template_t;

// typname: the typedef being defined with this type, or NULL. 0 when bound (or nothing to
// bind); 299 when the typedef is not found, 325 for a typedef that uses itself; both point
// the token chain's next report at the reference.
status_t obj_resolve_named_type(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, const xmlChar *typname,
                                typ_def_t *typdef, obj_template_t *obj, grp_template_t *grp);
