#pragma once
// Uses statements: reading them into uses objects, binding each to its grouping in the
// object resolution pass, and expanding each uses by cloning its grouping's nodes in its
// place with the refines merged in. The refine statements themselves are read, checked and
// merged in yang_obj_refine.

#include <cstdint>

#include "dlq.h"
#include "grp.h"
#include "obj.h"
#include "qmx.h"
#include "status.h"
#include "tk.h"
#include "yang.h"

// Bits of a uses object's third flag word, kept by the expansion. The grouping's copies stand
// before the uses once it is expanded; its refines are resolved at most once.
inline constexpr uint32_t YANG_USES_FL3_EXPANDED = 0x40000000;
inline constexpr uint32_t YANG_USES_FL3_REFINES_RESOLVED = 0x80000000;
// Set while the grouping's own uses are being expanded: a uses met again then loops.
inline constexpr uint32_t YANG_USES_FL3_EXPANDING = 0x20000000;

// One uses statement, the cursor on the "uses" keyword; the uses object is appended to que.
// parent is the enclosing object (none at module or grouping level), grp the grouping the
// statement stands in directly (none elsewhere).
status_t consume_uses(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *que,
                      obj_template_t *parent, grp_template_t *grp);

// Resolves the objects of a queue (the object resolution pass over a uses' refine and augment
// objects); the uses step calls it between binding the grouping and checking the refines.
using yang_obj_queue_fn_t = status_t (*)(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *que);

// The uses step of the object resolution pass: finds the grouping, checks its status, runs
// resolve_children (may be NULL) over the uses' child queue, then resolves and merges the
// refines unless the uses stands in a grouping that is still being resolved.
status_t yang_obj_resolve_uses_stmt(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod,
                                    obj_template_t *usesobj, yang_obj_queue_fn_t resolve_children);

// Expands every uses of the queue and of the queues below it, in place. 233 on a missing
// argument; a fatal status ends the walk, otherwise the last error is returned.
status_t yang_obj_resolve_uses(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *datadefQ);

// Gives the clone the if-features and when conditions of the uses or augment that made it,
// and of the choices and cases that enclose that statement. 0, or 3 when out of memory.
status_t inherit_conditions(obj_template_t *srcobj, obj_template_t *clone);

// Keeps the all-in-one retrieval marker on one node per branch: a marked node below a marked
// ancestor loses its marker (with a warning); otherwise its ancestors get the below-marker bit.
void check_aio_parents(obj_template_t *obj);

// Whether the object is an open uses: one at the top of a grouping without refines or
// augments. Such a uses is never expanded inside its grouping; wherever the grouping is
// copied, the open uses' grouping is copied in its place, so that a chain of groupings costs
// the copies of the tree it makes and no more.
boolean yang_obj_uses_open(const obj_template_t *obj);

// Whether the uses' copies are in place.
boolean yang_obj_uses_expanded(const obj_template_t *usesobj);
