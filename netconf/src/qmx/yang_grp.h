#pragma once
// Grouping statements: reading them (at module level, nested in other groupings and local
// to data nodes), and in the module's resolve phase resolving what they hold, checking that
// no local grouping shadows another definition, removing groupings whose uses loop back into
// themselves, and expanding the uses inside groupings once each.

#include "dlq.h"
#include "grp.h"
#include "obj.h"
#include "qmx.h"
#include "status.h"
#include "tk.h"
#include "yang.h"

// One grouping statement (the "grouping" keyword current) into que; obj is the data node
// the grouping is local to (none at module level and for groupings nested in those).
status_t yang_grp_consume_grouping(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *que,
                                   obj_template_t *obj);
// Resolves extension usages, typedefs, nested groupings and data definitions of every
// grouping of the queue, then runs the shadow and uses-loop checks; looping groupings are
// removed from the queue and freed, and uses bound to them are unbound and reported.
status_t yang_grp_resolve_groupings(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *groupingQ,
                                    obj_template_t *obj);
// Expands the uses inside each grouping of the queue (nested groupings first), once per
// grouping; open uses at a grouping's top stay as they are (yang_obj_uses_open).
status_t yang_grp_resolve_uses(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *groupingQ);
// Final object checks over each grouping's data definitions, then the unused-definition
// warnings of its typedefs and nested groupings.
status_t yang_grp_final_check(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *groupingQ);
// 325 when the uses stands inside the grouping it uses (or inside one nested in it).
status_t yang_grp_check_uses_contained(tk_chain_t *tkc, qmx_module_t *mod, obj_template_t *uses,
                                       grp_template_t *grp);
