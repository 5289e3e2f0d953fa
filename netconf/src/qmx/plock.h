#pragma once
// What the rest of the library reads and fills in a partial lock: its ids, time stamp and
// select expressions, and the final node-set of the nodes it covers.

#include <cstdint>

#include "procdefs.h"
#include "status.h"

struct plock_cb_t;
struct xpath_pcb_t;
struct xpath_result_t;

// A NULL record is an internal error and answers 0 or NULL.
uint32_t plock_get_id(const plock_cb_t *plock);
uint32_t plock_get_sid(const plock_cb_t *plock);
const xmlChar *plock_get_timestamp(const plock_cb_t *plock);
xpath_result_t *plock_get_final_result(plock_cb_t *plock);
xpath_pcb_t *plock_get_first_select(plock_cb_t *plock);
xpath_pcb_t *plock_get_next_select(xpath_pcb_t *xpathpcb);

// Appends a select expression and its result; the record owns both from then on. A NULL
// argument is an internal error and changes nothing.
void plock_add_select(plock_cb_t *plock, xpath_pcb_t *xpathpcb, xpath_result_t *result);

// Moves every node of every select result into the final node-set, in select order, and drops
// repeated nodes: 233 without a record, 4 without a select expression, 371 when no node is
// left.
status_t plock_make_final_result(plock_cb_t *plock);
