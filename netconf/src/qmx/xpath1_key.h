#pragma once
// List lookups through the key index for predicates that give every key of a keyed list.

#include "status.h"
#include "xpath.h"
#include "xpath1_res.h"

// At a `[` (already consumed) after a node-set of one keyed-list header: when the predicates
// ahead give each key as [key = literal] with a literal of the key's own kind (a quoted text
// for a key compared as text, a number for a numeric key), looks the entry up in the index,
// consumes those predicates and answers TRUE. Anything else leaves the chain untouched and
// answers FALSE, for evaluation per entry.
boolean xpath1_try_key_lookup(xpath_pcb_t *pcb, xpath_result_t *result, status_t *res);

// Access-control rule paths (back-pointer kind 3) note each [key = 'literal'] predicate ahead
// of a keyed list's node as a predicate entry of the block, without consuming anything.
status_t xpath1_record_pred_entries(xpath_pcb_t *pcb, xpath_result_t *result);
// Over data fetched on demand: at a `[` (already consumed) after a lone GET2 node of a keyed
// list, the [key = literal] predicates ahead (read, not consumed) become a lookup in the
// message's lookup queue, so that the retrieval fetches only the entry they name.
status_t xpath1_get2_add_key_lookup(xpath_pcb_t *pcb, xpath_result_t *result);
