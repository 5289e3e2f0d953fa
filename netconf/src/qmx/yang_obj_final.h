#pragma once
// The final checks of a module's schema tree, once uses, augments and deviations have given
// it its last shape: config inherited from parents and checked against them, top-level
// mandatory nodes, defaults against mandatory, element limits, choice defaults, list keys
// and unique statements, the default-parm extension, and the final type pass over every
// default value.

#include "dlq.h"
#include "obj.h"
#include "qmx.h"
#include "status.h"
#include "tk.h"
#include "yang.h"

// The walk over a queue. ingrouping: the definitions of a grouping (no top-level checks);
// settop: the queue is the module's top level (its objects get the top flag).
status_t yang_obj_resolve_final(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *datadefQ,
                                boolean ingrouping, boolean settop);

// Keys and uniques of every list of a submodule's top-level queue and below.
status_t resolve_top_final(tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *datadefQ);

// A place for checks that need the whole module; there are none.
status_t yang_obj_final_hook(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *datadefQ);

// The XPath checks of the queue, then the final type pass over every default value.
status_t yang_obj_check_defaults(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *datadefQ);

// Config, element limits, keys and unique statements of a list (keys and uniques are
// resolved once: a filled queue is left as it is).
status_t get_unique_comps(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, obj_list_t *list,
                          obj_template_t *listobj, boolean ingrouping);

// Config, the top-level mandatory warning, sorted children and the mount point of a
// container, before its children are checked.
status_t check_container_final(tk_chain_t *tkc, qmx_module_t *mod, obj_template_t *obj, boolean ingrouping);

// After the checks of a container's children (outside groupings): whether a config default
// lies below it (OBJ_FL2_NP_DEFAULTS_BELOW, and OBJ_FL2_NP_DEFAULTS for a concrete config
// non-presence container), from its children's answers, so that each container costs one
// step per child however deep the nest.
void yang_obj_final_np_defaults(obj_template_t *obj);

// A config true node below a config false one: 258 for a data node, 1017 for another node.
status_t check_parent_config(tk_chain_t *tkc, qmx_module_t *mod, obj_template_t *obj);

// A node without its own config value takes its parent's (config true at the top).
void set_config_from_parent(obj_template_t *obj);

// Warning 1048 for a mandatory top-level node; kindtext names its kind in the message.
status_t check_top_mandatory(tk_chain_t *tkc, qmx_module_t *mod, obj_template_t *obj, const char *kindtext);

// The child that the qmx:default-parm extension of a container or rpc input names.
status_t resolve_default_parm(tk_chain_t *tkc, qmx_module_t *mod, obj_template_t *obj);
