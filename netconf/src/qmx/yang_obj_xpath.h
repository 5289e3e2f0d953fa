#pragma once
// The XPath checks of a module's schema tree once it has its final shape: leafref paths of
// types, when and must expressions, references from config nodes to non-config nodes, the
// conditions that key and unique leaves share with their list, and loops of leafref paths.

#include "dlq.h"
#include "obj.h"
#include "qmx.h"
#include "status.h"
#include "tk.h"
#include "xpath.h"
#include "yang.h"

// Every object of the queue (only those with matchobj's name and module when it is given).
// external: the nodes an augment of another module added (final objects are then not taken
// as this module's own).
status_t resolve_xpath(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *datadefQ,
                       obj_template_t *matchobj, boolean external);

// The when expression of the object, validated against its context (an augment's target).
status_t resolve_when(tk_chain_t *tkc, qmx_module_t *mod, xpath_pcb_t *when, obj_template_t *obj);

// Warning 1055 for a config node whose expression reads the non-config node refobj (an
// info line when the node allows operational references).
void check_config_xpath_ref(tk_chain_t *tkc, qmx_module_t *mod, obj_template_t *refobj, obj_template_t *obj,
                            const xmlChar *expr);

// The whens and if-features on the way from a key (iskey) or unique component up to its list
// must be the list's own.
status_t check_conditional_mismatch(tk_chain_t *tkc, qmx_module_t *mod, obj_template_t *list,
                                    obj_template_t *comp, boolean iskey);
status_t check_when_mismatch(tk_chain_t *tkc, qmx_module_t *mod, obj_template_t *node, obj_template_t *list,
                             boolean iskey);

// 359 for every leafref of the queue whose target chain leads back to it.
status_t check_leafref_loop(tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *datadefQ);
