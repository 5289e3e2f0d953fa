#pragma once
// When-checks of value trees: whether a node may exist, by the when-statements that apply to
// its object (its own, those inherited from uses and augment, and those of enclosing choices
// and cases), and the removal of nodes whose conditions are false. A node set by default
// stays: its default was given by the schema, not by the user.

#include <cstdint>

#include "obj.h"
#include "procdefs.h"
#include "status.h"
#include "val.h"
#include "xpath.h"

struct ses_scb_t;
struct xml_msg_hdr_t;
struct xpath1_get2_node_t;

// How remove_false_when reports a node with a false condition.
inline constexpr uint32_t VAL_WHEN_REPORT_DEBUG = 1;
inline constexpr uint32_t VAL_WHEN_REPORT_WARN = 2;
inline constexpr uint32_t VAL_WHEN_REPORT_ERROR = 3;

// Evaluates one expression on a private copy of its control block, with context as the
// context node (none when get2node is given). nameval names the target in the debug line.
status_t eval_when_expr(const val_value_t *nameval, val_value_t *docroot, val_value_t *context,
                        const xpath_pcb_t *whenexpr, xml_msg_hdr_t *msg, boolean configonly,
                        boolean oper_refs, boolean extra, ses_scb_t *scb, xpath1_get2_node_t *get2node,
                        boolean *condresult);

// *condresult: every when-expression that applies to obj is true; *whencount: how many were
// evaluated (0: none applies). val may be NULL, then a temporary value stands in for it.
status_t val_check_when_full(val_value_t *parent, val_value_t *docroot, val_value_t *val,
                             xpath1_get2_node_t *get2node, obj_template_t *obj, xml_msg_hdr_t *msg,
                             boolean configonly, boolean extra, ses_scb_t *scb, boolean *condresult,
                             uint32_t *whencount);
status_t val_check_when(val_value_t *parent, val_value_t *docroot, val_value_t *val, obj_template_t *obj,
                        boolean *condresult, uint32_t *whencount);
// The when-check of an object whose data a retrieval callback gives: evaluated against the
// running root with context (the running root when NULL) as the parent, get2node standing for
// the retrieved ancestors when given. *whenfalse: a condition failed. 233 for a missing object,
// root or out flag.
status_t val_check_get2_when(val_value_t *context, val_value_t *runningroot, xpath1_get2_node_t *get2node,
                             obj_template_t *obj, xml_msg_hdr_t *msg, ses_scb_t *scb, boolean *whenfalse);
// Whether any when-expression applies to obj: its own, an inherited one, or one of an
// enclosing choice or case. Without one, the checks above find nothing to evaluate.
boolean val_obj_has_whens(const obj_template_t *obj);

// Walks the subtree of val; *removeit asks the caller to remove val itself. With remove set,
// children whose condition is false are removed and freed.
status_t remove_false_when(val_value_t *val, obj_template_t *obj, val_value_t *docroot, boolean *removeit,
                           uint32_t reportmode, boolean remove, const xmlChar *name);
status_t val_remove_false_when(val_value_t *val, boolean *removeit);
status_t val_check_false_when(const xmlChar *name, val_value_t *root, obj_template_t *obj, boolean errors,
                              boolean remove, boolean *removeit);
