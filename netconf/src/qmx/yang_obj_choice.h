#pragma once
// Readers of choice and case statements: a choice holds its cases, each written in full or
// as one short-case data statement, and every name of a case's nodes must be unique among
// the choice's cases and the choices that enclose it.

#include "dlq.h"
#include "obj.h"
#include "qmx.h"
#include "status.h"
#include "tk.h"
#include "yang_obj.h"

status_t consume_choice(const yang_obj_place_t &pl);
// One case: with withcase the full "case" statement, otherwise the short form around the
// one data statement that is current. caseQ is the choice's case queue (or an augment's
// child queue), parent the choice (or augment).
status_t consume_case(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *caseQ,
                      obj_template_t *parent, boolean withcase);
