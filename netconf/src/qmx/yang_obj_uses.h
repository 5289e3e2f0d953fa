#pragma once
// Uses and refine statements: reading them into uses objects, and expanding each uses by
// cloning its grouping's nodes with the refines merged in.

#include "dlq.h"
#include "grp.h"
#include "obj.h"
#include "qmx.h"
#include "status.h"
#include "tk.h"
#include "yang.h"

// One uses statement, the cursor on the "uses" keyword; the uses object is appended to que.
// parent is the enclosing object (none at module or grouping level), grp the grouping the
// statement stands in directly (none elsewhere).
status_t consume_uses(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *que,
                      obj_template_t *parent, grp_template_t *grp);
