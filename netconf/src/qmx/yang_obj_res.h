#pragma once
// The object resolution pass of the YANG compiler: once a module body is read, every data
// definition resolves what it needs by itself (extension usages, if-features, types, local
// typedefs and groupings, the form of an augment target, qmx:metadata annotations), and the
// YANG object callbacks run for each object that resolved cleanly. The same per-object step
// runs again, in re-check mode, on objects that deviations changed.

#include "dlq.h"
#include "obj.h"
#include "qmx.h"
#include "status.h"
#include "tk.h"
#include "yang.h"

// Every object of the queue in normal mode. 233 for a missing argument; a fatal status
// ends the walk at once, otherwise the last error is the result.
status_t yang_obj_resolve_datadefs(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *datadefQ);

// The object walk of the pass over one child queue (the same rules as above, without the
// argument check): for the steps of other passes that resolve the children they own.
status_t resolve_datadef_queue(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *datadefQ);

// One object; redo selects the re-check mode used after deviations (types only).
status_t resolve_datadef(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, obj_template_t *obj,
                         boolean redo);

// The qmx:metadata usages of the object become its annotation definitions.
status_t resolve_metadata(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, obj_template_t *obj);

// Local typedefs and groupings of an rpc, action or notification, then its children.
status_t resolve_rpc_datadef(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, obj_template_t *obj);

// One step of a walk: an error is remembered in *last; false when the status is fatal and
// the walk must stop.
bool yang_obj_keep(status_t *last, status_t res);

// Where a report about the object points: the uses that made it when it is a copy, else
// its own statement.
qmx_error_t *yang_obj_err_pos(obj_template_t *obj);

// Sends the report of res to the position (when given), counted in the module.
void yang_obj_report_at(tk_chain_t *tkc, qmx_module_t *mod, qmx_error_t *pos, status_t res);
