#pragma once
// Reading of type and typedef statements into type records, and the run-time if-feature
// tests of type parts: whether an enum or bit, or an annotation, is present under the
// features enabled in this process. Binding and checking the records read here is the work
// of yang_typ_res.h, once the whole module is known.

#include "dlq.h"
#include "procdefs.h"
#include "qmx.h"
#include "status.h"
#include "tk.h"
#include "typ.h"
#include "yang.h"

// ---- statements (the cursor stands on the keyword; the statement is read to its end)

// A type statement of a leaf, leaf-list, deviate or typedef. Errors that do not end the
// statement are reported, remembered and the last one is returned.
status_t yang_typ_consume_type(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, typ_def_t *typdef);
// A type name alone, from a metadata string: named types are bound at once.
status_t yang_typ_consume_metadata_type(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod,
                                        typ_def_t *typdef);
// A typedef statement, appended to typeQ when its type was read without error.
status_t yang_typ_consume_typedef(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *typeQ);
// The body of an md:annotation whose name was already read, appended to annotationQ.
status_t yang_typ_consume_annotation(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, const xmlChar *name,
                                     dlq_hdr_t *annotationQ);
