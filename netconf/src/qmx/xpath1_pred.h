#pragma once
// Predicates: one `[` ... `]` filters a result in place. A number literal alone picks its
// position directly; a full set of key predicates on a keyed list looks the entry up in the
// list's key index when every key value is a literal of the key's own kind; everything else
// is evaluated once per instance.

#include "status.h"
#include "xpath.h"
#include "xpath1_res.h"

status_t parse_predicate(xpath_pcb_t *pcb, xpath_result_t **result);
