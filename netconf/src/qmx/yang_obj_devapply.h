#pragma once
// Applying deviations to a module's objects: the module's own deviations are resolved, the
// deviations saved from deviation modules loaded earlier that target this module are taken
// over, deviations of one target are merged, and each deviate changes its target. Objects
// that a not-supported deviate removed are then disabled where they stand.

#include "dlq.h"
#include "qmx.h"
#include "status.h"
#include "tk.h"
#include "yang.h"

// Once per module, right after its augments are expanded. In deviation mode, for the top
// module, the deviations are only saved with the control block. 233 without chain or module.
status_t apply_object_deviations(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod);

// Disables every object of the tree under que that a deviation marked deleted and re-checks
// its parent. 233 on a missing argument.
status_t yang_obj_process_deleted(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *que);
