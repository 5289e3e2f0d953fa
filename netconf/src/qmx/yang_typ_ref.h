#pragma once
// Leafref paths bound to their target objects once the schema tree is complete: the path of
// a leaf's type walked from the leaf, and the absolute path of a typedef walked from the
// document root. The target's type becomes the leafref's value type.

#include "obj.h"
#include "procdefs.h"
#include "qmx.h"
#include "status.h"
#include "tk.h"
#include "typ.h"
#include "yang.h"

// The leafref paths of an object's type, its union members included: 0 for a deleted object
// or a type without paths, 274 for an object without a type.
status_t yang_typ_resolve_object_leafref(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod,
                                         obj_template_t *obj);

// The final-pass binding of a leafref definition (obj is NULL for a typedef, whose relative
// path waits for the leaves that use it). A target that cannot be found for an object is a
// warning while warning 1034 is on.
status_t yang_typ_bind_path_final(tk_chain_t *tkc, qmx_module_t *mod, typ_def_t *typdef, const xmlChar *name,
                                  obj_template_t *obj);
