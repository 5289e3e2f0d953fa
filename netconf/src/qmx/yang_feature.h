#pragma once
// Evaluation of YANG 1.1 if-feature expressions (not, and, or, parentheses over feature
// names) against the enabled state of the features they name. The parser tokenizes each
// expression once and records the features it names; the value is computed on first use and
// kept in the if-feature record.

#include "dlq.h"
#include "procdefs.h"
#include "qmx.h"
#include "qmx_feature.h"

// The expression's value, computed once; FALSE for a record without tokens.
boolean yang_feature_eval_iffeature(qmx_module_t *mod, qmx_iffeature_t *iff);
// TRUE when every record of the queue is (TRUE for an empty queue).
boolean yang_feature_eval_iffeatureQ(qmx_module_t *mod, dlq_hdr_t *iffeatureQ);
