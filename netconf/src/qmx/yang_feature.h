#pragma once
// YANG features and if-feature statements: reading `feature` and `if-feature`, resolving
// the features an if-feature names (also through imports), the loop check among features,
// and the evaluation of YANG 1.1 if-feature expressions (not, and, or, parentheses over
// feature names) against the enabled state of the features they name. The parser tokenizes
// each expression once and records the features it names; the value is computed on first
// use and kept in the if-feature record.

#include "dlq.h"
#include "iff_eval.h"
#include "procdefs.h"
#include "qmx.h"
#include "qmx_feature.h"
#include "status.h"
#include "tk.h"
#include "yang.h"

struct obj_template_t;

// ---- reading (the keyword is the current token)

// One if-feature statement into iffeatureQ: a feature reference in YANG 1.0, an expression
// text in YANG 1.1 (parsed in the resolve phase). A repeated one warns 1026 and is dropped.
status_t yang_feature_consume_iffeature(tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *iffeatureQ,
                                        dlq_hdr_t *appinfoQ);
// One if-feature statement of an object, into its if-feature queue (made here).
status_t yang_feature_consume_obj_iffeature(tk_chain_t *tkc, qmx_module_t *mod, obj_template_t *obj);
// One feature statement into the module's feature queue (a duplicate too, reported 224).
status_t yang_feature_consume_feature_stmt(tk_chain_t *tkc, qmx_module_t *mod);

// ---- resolving

// Applies the enable settings to the feature, then resolves its if-features.
status_t yang_feature_resolve_feature_iffs(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod,
                                           qmx_feature_t *feature);

// Resolves the object's if-features, with its name as the owner in messages.
status_t yang_feature_resolve_object_iffs(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod,
                                          obj_template_t *obj);
// A key or unique component's if-feature must also be on its list: 343 with as_error, else
// warning 1050; 0 when the list has the same condition.
status_t yang_feature_check_list_iffs(tk_chain_t *tkc, qmx_module_t *mod, obj_template_t *list,
                                      obj_template_t *component, qmx_iffeature_t *iff, boolean as_error);
// Binds every record of the queue; owner names the definition in messages.
status_t resolve_iffeatureQ(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, const xmlChar *owner,
                            const dlq_hdr_t *iffeatureQ);
// Tokenizes, parses and resolves one YANG 1.1 expression (once). Tokens after a complete
// expression are refused with 245.
status_t resolve_iff_expr(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, qmx_iffeature_t *iff);
// resolve_iff_expr on every record; 273 for a YANG 1.0 module.
status_t yang_feature_parse_iff_exprs(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod,
                                      dlq_hdr_t *iffeatureQ);
// 325 when target is reached again through any feature the if-features of feature refer to.
status_t yang_feature_check_iff_loop(tk_chain_t *tkc, qmx_module_t *mod, qmx_feature_t *feature,
                                     qmx_feature_t *target);
