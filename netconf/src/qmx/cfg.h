#pragma once
// Configuration datastores and their partial locks: the least layer a client needs. The
// client creates no datastore record, so the lookups answer from an empty table.

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"
#include "status.h"

struct val_value_t;
struct xpath_result_t;

inline constexpr uint32_t CFG_NUM_STATIC = 5;
inline constexpr uint32_t CFG_RUNNING_ID = 0;

// One partial lock: its id, the session that holds it and the nodes it covers.
struct plock_cb_t {
    dlq_hdr_t qhdr;
    uint32_t plock_id;
    uint32_t sid;
    xpath_result_t *final_result;  // not owned here
};

struct cfg_template_t {
    uint32_t cfg_id;
    uint64_t last_txid;  // transaction id of the last change
    uint64_t cur_txid;   // second transaction word; a fill clears it
    xmlChar *name;       // owned
    val_value_t *root;   // owned
    dlq_hdr_t plockQ;    // plock_cb_t
};

void cfg_init(void);
void cfg_cleanup(void);
// A record for tests and for a session's detached datastore; NULL when out of memory.
cfg_template_t *cfg_new_template(const xmlChar *name, uint32_t cfg_id);
void cfg_free_template(cfg_template_t *cfg);
// Installs the record in the table (ids 0 to 4); the table owns it until cfg_cleanup.
status_t cfg_install(cfg_template_t *cfg);
cfg_template_t *cfg_get_datastore(uint32_t cfg_id);
// The root of a datastore, NULL when it has none.
val_value_t *cfg_get_root(uint32_t cfg_id);
// The last transaction id; 0 with an internal-error report for no record.
uint64_t cfg_get_last_txid(const cfg_template_t *cfg);
// The id as decimal text in buffer: 233 for a missing argument or zero length, 106 when the
// text and its NUL do not fit buflen.
status_t cfg_txid_to_string(uint64_t txid, xmlChar *buffer, uint32_t buflen);
// The record's last transaction id as cfg_txid_to_string writes it.
status_t cfg_get_txid_string(const cfg_template_t *cfg, xmlChar *buffer, uint32_t buflen);
plock_cb_t *cfg_first_partial_lock(cfg_template_t *cfg);
plock_cb_t *cfg_next_partial_lock(plock_cb_t *plock);

uint32_t plock_get_id(const plock_cb_t *plock);
uint32_t plock_get_sid(const plock_cb_t *plock);
xpath_result_t *plock_get_final_result(plock_cb_t *plock);
