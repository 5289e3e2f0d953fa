#pragma once
// Resolution of the type records a module was read into: named types bound to their
// typedefs and loops among them found, restrictions checked against the eventual base type,
// range and length bounds computed in the range base type and checked against each other and
// against the ranges of the parent types, derived enums and bits checked against their base,
// identityref bases bound, and defaults checked. The final pass binds what the first could
// not, and leafref paths to their targets (yang_typ_ref.h).
//
// A definition whose base type could not be found in the first pass carries TYP_FL_RES1
// (unresolved) for the final pass.

#include "dlq.h"
#include "grp.h"
#include "obj.h"
#include "procdefs.h"
#include "qmx.h"
#include "qmx_num.h"
#include "status.h"
#include "tk.h"
#include "typ.h"
#include "yang.h"
#include "yang_typ_ref.h"  // leafref binding, part of the same resolve phase

inline constexpr uint8_t TYP_FL_UNRESOLVED = TYP_FL_RES1;

// Every typedef of a queue (the module's, or local to an object, rpc or grouping).
status_t yang_typ_resolve_typedefs(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *typeQ,
                                   obj_template_t *obj);
status_t yang_typ_resolve_typedefs_grp(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *typeQ,
                                       obj_template_t *obj, grp_template_t *grp);
// The final pass over the templates still without error.
status_t yang_typ_resolve_typedefs_final(tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *typeQ);
// The type of a leaf or leaf-list.
status_t yang_typ_resolve_type(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, typ_def_t *typdef,
                               const xmlChar *defval, obj_template_t *obj);
status_t yang_typ_resolve_type_final(tk_chain_t *tkc, qmx_module_t *mod, typ_def_t *typdef,
                                     const xmlChar *name, const xmlChar *defval, obj_template_t *obj);
// The number against the range parts of the definition and of every ancestor with parts.
status_t yang_typ_check_range_chain(typ_def_t *typdef, const qmx_num_t *num);
