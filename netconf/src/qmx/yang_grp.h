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
