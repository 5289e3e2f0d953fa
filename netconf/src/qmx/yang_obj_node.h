#pragma once
// Readers of the named data nodes: leaf, leaf-list, container, list, anyxml and anydata,
// and notification. Each reads one statement into the place's queue.

#include "dlq.h"
#include "grp.h"
#include "obj.h"
#include "qmx.h"
#include "status.h"
#include "tk.h"
#include "yang_obj.h"

status_t consume_leaf(const yang_obj_place_t &pl);
status_t consume_leaflist(const yang_obj_place_t &pl);
status_t consume_container(const yang_obj_place_t &pl);
status_t consume_list(const yang_obj_place_t &pl);
// anyxml, or anydata with isdata.
status_t consume_anyxml(const yang_obj_place_t &pl, bool isdata);
// A notification into que; nested when it has a parent (a data node or an augment).
status_t consume_notification(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *que,
                              obj_template_t *parent, grp_template_t *grp);
