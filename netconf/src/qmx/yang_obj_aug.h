#pragma once
// Augment statements: reading them (at module level and inside a uses), expanding each by
// copying its nodes into its target, lowest target depth first, and checking at the end of a
// module's resolve phase the nodes that augments of other modules' trees added.

#include <cstdint>

#include "dlq.h"
#include "obj.h"
#include "qmx.h"
#include "status.h"
#include "tk.h"
#include "yang.h"

// One augment statement (the cursor on the "augment" keyword) appended to que; parent is the
// uses it stands in, or none at module level.
status_t consume_augment(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *que,
                         obj_template_t *parent);

// A module-level augment into the module's top-level queue. 233 on a missing argument.
status_t yang_obj_consume_augment(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod);

// Expands the augments of the queue, searching their targets from the queue itself.
// 233 on a missing argument.
status_t yang_obj_resolve_augments(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *datadefQ);

// Expands the augments of augQ in order of target depth (queue order among equals), each
// target searched from scopeQ. Every augment is tried; the last error is returned.
status_t expand_augment_queue(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *augQ,
                              dlq_hdr_t *scopeQ);

// Copies the nodes of one augment into its target (a choice gets each wrapped in a case).
status_t expand_augment(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, obj_template_t *augobj,
                        dlq_hdr_t *scopeQ);

// The number of '/' in an augment's target path.
uint16_t yang_obj_augment_depth(const obj_template_t *augobj);

// The mandatory-node checks of the nodes that the queue's external augments added to their
// targets. 233 on a missing argument.
status_t yang_obj_check_external_augments(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod,
                                          dlq_hdr_t *datadefQ);

// Checks the objects of targQ that module mod added through the augment (only those named
// like name when given); *warned keeps a mandatory node from being reported twice.
status_t check_external_augment_nodes(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *targQ,
                                      obj_template_t *target, const xmlChar *name, obj_template_t *augobj,
                                      boolean *warned);

// A mandatory node added by an external augment warns (1056, result 0); one added to the
// default case of a choice is an error (335).
status_t check_mandatory_augment_node(obj_template_t *node, obj_template_t *target, boolean external,
                                      tk_chain_t *tkc, qmx_module_t *mod, obj_template_t *augobj);
