#pragma once
// What if-feature statements answer at run time. An expression (YANG 1.1: not, and, or and
// parentheses over feature names) is tokenized once by the parser, which also binds every
// feature it names (iff_walk_expr with a resolver); its value is computed on first use from
// the features' enabled state and kept in the if-feature record. Enums, bits, identities
// and annotations answer through their if-feature queues, cached in the record where it
// has room for it.

#include "procdefs.h"
#include "qmx_feature.h"
#include "status.h"

struct qmx_identity_t;
struct qmx_module_t;
struct tk_token_t;
struct typ_enum_t;
struct typ_template_t;

// Called for each feature reference the walk meets; a non-zero status stops it.
using iff_ref_fn_t = status_t (*)(void *ctx, qmx_iffeature_t *iff, const tk_token_t *tk);

// Walks iff's expression from the start of its chain. With on_ref the references go to it
// and the answer is false; without, the features bound to them are asked. *res gets the
// first fault (ERR_WRONG_TOKEN_TYPE for a malformed expression, or on_ref's status).
bool iff_walk_expr(qmx_iffeature_t *iff, iff_ref_fn_t on_ref, void *ctx, status_t *res);

// The expression's value, computed once; FALSE for a record without tokens.
boolean yang_feature_eval_iffeature(qmx_module_t *mod, qmx_iffeature_t *iff);
// TRUE when every record of the queue is (TRUE for an empty queue).
boolean yang_feature_eval_iffeatureQ(qmx_module_t *mod, dlq_hdr_t *iffeatureQ);

// TRUE when every if-feature of the enum or bit is true (and when it has none).
boolean yang_typ_enubit_enabled(typ_enum_t *enu);
// The same for an identity; the answer is kept in the identity.
boolean yang_typ_identity_enabled(qmx_identity_t *identity);
// TRUE for a template that is not an annotation; for an annotation, its if-features decide.
// The answer is kept in the template.
boolean yang_typ_annotation_enabled(typ_template_t *annotation);
