#pragma once
// Refine statements of a uses: reading them into refine objects, finding and checking each
// target against what the target's kind may have refined, and merging the refines of one
// uses that name the same target into the first of them.

#include "dlq.h"
#include "obj.h"
#include "qmx.h"
#include "status.h"
#include "tk.h"
#include "yang.h"

// One refine statement inside the uses (the cursor on the "refine" keyword), added to the
// uses' child queue. A fatal status frees the refine; the caller then frees the uses.
status_t consume_refine(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, obj_template_t *usesobj);

// Finds the target of every refine of the uses and checks its sub-statements and defaults.
// Targets are looked up in searchQ when given, else in the grouping's own definitions.
status_t resolve_refines(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, obj_uses_t *uses,
                         obj_template_t *usesobj, dlq_hdr_t *searchQ);

// Folds every later refine of the queue that names the target of an earlier one into that
// earlier one; a sub-statement given in both is reported (346). Refines of kinds that cannot
// be refined are dropped.
status_t merge_refines(tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *datadefQ);
