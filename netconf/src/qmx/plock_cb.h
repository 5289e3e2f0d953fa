#pragma once
// The partial-lock record: one session's lock on the configuration nodes that a list of XPath
// select expressions picks out of running. The running datastore owns its records.

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"
#include "status.h"
#include "tstamp.h"

struct xpath_result_t;

struct plock_cb_t {
    dlq_hdr_t qhdr;                      // links the record into running's partial-lock queue
    uint32_t plock_id;                   // from the process-wide counter, first id 1
    uint32_t sid;                        // the owning session
    dlq_hdr_t selectQ;                   // xpath_pcb_t of the select expressions, owned
    dlq_hdr_t resultQ;                   // xpath_result_t, one per select, same order, owned
    xpath_result_t *final_result;        // node-set of the locked nodes, owned
    xmlChar timestamp[TSTAMP_MIN_SIZE];  // UTC creation time
};

// A record for the session with the next lock id; NULL with *res set on failure: 269 when the
// ids are used up (see plock_cb_restart_ids), 3 when out of memory. *res is written only on
// failure. A NULL res is an internal error (NULL).
plock_cb_t *plock_cb_new(uint32_t sid, status_t *res);
// Frees the select blocks, the results, the final result and the record; NULL is ignored.
void plock_cb_free(plock_cb_t *plock);
// Sets the last id handed out (the next record takes id + 1): a server that keeps its ids
// across a restart, and tests that reach the end of the range.
void plock_cb_set_last_id(uint32_t id);
// When the id counter is used up, starts it again so that the next id is 1.
void plock_cb_restart_ids(void);
