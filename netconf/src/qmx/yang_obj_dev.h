#pragma once
// The `deviation` statement: its target path, description, reference and the deviate
// statements with the properties each one adds, replaces or deletes. Reading only checks
// what each deviate form may carry and which deviates clash; finding the target and
// changing it happen once the target's module is known (yang_obj_devapply.h).

#include "dlq.h"
#include "obj.h"
#include "qmx.h"
#include "status.h"
#include "tk.h"
#include "yang.h"

// One deviation statement (the keyword is the current token) into the module's deviation
// queue; on return the cursor is on the statement's last token. A deviation with any error
// is dropped whole.
status_t yang_obj_consume_deviation(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod);

// Whether the deviate may join the deviates already in deviateQ (one deviation, or all the
// deviations of one target): 0, or 347 after reporting each clash at the new deviate.
status_t check_deviate_conflicts(tk_chain_t *tkc, qmx_module_t *mod, obj_deviate_t *devi,
                                 dlq_hdr_t *deviateQ);
