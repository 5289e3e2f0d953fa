#pragma once
// The XPath 1.0 parser-evaluator: one recursive-descent pass over an expression's token
// chain that parses it and, in the same pass, computes its value. The mode comes from the
// block: value mode with a value context (or GET2 mode with a GET2 context), schema mode
// with only a schema context object, parse mode with none.

#include <libxml/xmlreader.h>

#include <cstdint>

#include "log.h"
#include "procdefs.h"
#include "qmx.h"
#include "status.h"
#include "tk.h"
#include "xpath.h"
#include "xpath1_res.h"

struct xml_msg_hdr_t;

// ---- entry points
status_t parse_expr(tk_chain_t *tkc, qmx_module_t *mod, xpath_pcb_t *pcb, xpath_source_t source);
status_t xpath1_validate_expr_ex(qmx_module_t *mod, obj_template_t *obj, xpath_pcb_t *pcb,
                                 boolean missing_is_error, boolean backptr_on, uint32_t backptr_kind);
status_t xpath1_validate_expr(qmx_module_t *mod, obj_template_t *obj, xpath_pcb_t *pcb);
status_t xpath1_validate_when_expr(qmx_module_t *mod, obj_template_t *whenobj, obj_template_t *obj,
                                   xpath_pcb_t *pcb);
xpath_result_t *xpath1_eval_expr3(xpath_pcb_t *pcb, val_value_t *val, val_value_t *docroot, boolean logerrors,
                                  boolean configonly, boolean ignore_configonly, xml_msg_hdr_t *msg,
                                  boolean no_boolcb, xpath1_get2_node_t *get2, status_t *res);
xpath_result_t *xpath1_eval_expr(xpath_pcb_t *pcb, val_value_t *val, val_value_t *docroot, boolean logerrors,
                                 boolean configonly, status_t *res);
xpath_result_t *xpath1_eval_expr_ex(xpath_pcb_t *pcb, val_value_t *val, val_value_t *docroot,
                                    boolean logerrors, boolean configonly, boolean ignore_configonly,
                                    status_t *res);
xpath_result_t *xpath1_eval_xmlexpr(xmlTextReaderPtr reader, xpath_pcb_t *pcb, val_value_t *val,
                                    val_value_t *docroot, boolean logerrors, boolean configonly,
                                    status_t *res);
status_t xpath1_eval_obj_expr(xpath_pcb_t *pcb);
void xpath1_dump_result(log_debug_t level, xpath_pcb_t *pcb, const xpath_result_t *result, const char *label);

// ---- shared by the engine's sources (the mode readers are in xpath.h)
// Logs an error of the expression (only with log-errors on) and reports it at the chain's
// position; the status is returned either way.
status_t xpath1_error(xpath_pcb_t *pcb, status_t res, const char *fmt, ...) QMX_PRINTF(3, 4);
status_t xpath_expect_token(xpath_pcb_t *pcb, tk_type_t tktype);

xpath_result_t *parse_or_expr(xpath_pcb_t *pcb, status_t *res);
xpath_result_t *parse_relational_expr(xpath_pcb_t *pcb, status_t *res);
// A candidate of a child step that is the when-stmt's own node (or lies below it) while the
// block validates a when: such a node cannot decide its own condition.
boolean xpath1_skip_when_self(xpath_pcb_t *pcb, obj_template_t *obj);
// The location-path loop: from the context (input NULL) or from a filter's node-set.
xpath_result_t *parse_step(xpath_pcb_t *pcb, xpath_result_t *input, status_t *res);
