#pragma once
// Readers of rpc and action statements with their input and output. Every rpc or action
// ends up with both an input and an output child, empty when the statement had none.

#include "dlq.h"
#include "grp.h"
#include "obj.h"
#include "qmx.h"
#include "status.h"
#include "tk.h"
#include "yang.h"

// An rpc (isaction false) or action into que.
status_t consume_rpc(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *que,
                     obj_template_t *parent, grp_template_t *grp, boolean isaction);
