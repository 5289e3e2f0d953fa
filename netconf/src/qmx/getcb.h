#pragma once
// Records of on-demand (GET2) data retrieval that other records own and free: the
// retrieval control block with its child blocks, the key-value records and the lookup
// records that tell a retrieval which list entries are wanted.

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"

struct obj_template_t;

// One key value of a lookup: a text, or a value node it points at (not owned).
struct getcb_keyval_t {
    dlq_hdr_t qhdr;
    xmlChar *keyval;  // owned, may be NULL
    void *keynode;    // not owned
    obj_template_t *obj;
    uint32_t flags;
};

// The list entries wanted of one list object.
struct getcb_get2_lookup_t {
    dlq_hdr_t qhdr;
    obj_template_t *obj;
    dlq_hdr_t keyvalQ;  // getcb_keyval_t, owned
    uint8_t complete;   // not a list, or at least as many key values as keys
};

// One retrieval call: what is asked and what came back.
struct getcb_get2_t {
    dlq_hdr_t qhdr;
    xmlChar *txid_str;  // owned
    obj_template_t *obj;
    uint32_t api_mode;
    uint32_t cbmode;
    uint32_t max_entries;
    uint8_t more_data;
    xmlChar *active_case_modname;  // owned
    xmlChar *active_case;          // owned
    dlq_hdr_t return_get2cbQ;      // getcb_get2_t, owned child blocks
    getcb_get2_t *parent_get2cb;   // not owned
    xmlChar *aio_buff;             // owned
};

getcb_get2_t *getcb_new_get2cb(void);
void getcb_init_get2cb(getcb_get2_t *get2cb);
// Frees what the block owns; with reinit the block is ready for the next call.
void getcb_clean_get2cb(getcb_get2_t *get2cb, boolean reinit);
// Cleans and frees the block; NULL is ignored.
void getcb_free_get2cb(getcb_get2_t *get2cb);
// The child block is freed with the parent.
void getcb_add_return_get2cb(getcb_get2_t *get2cb, getcb_get2_t *child);
void getcb_free_return_get2cbs(getcb_get2_t *get2cb);

getcb_keyval_t *getcb_new_keyval(const xmlChar *keyval);
getcb_keyval_t *getcb_new_keyval3(const xmlChar *keyval, obj_template_t *obj, uint32_t flags);
void getcb_free_keyval(getcb_keyval_t *keyval);
void getcb_clean_keyvalQ(dlq_hdr_t *que);

// Takes every record of keyvalQ into the new lookup; NULL arguments are an internal error.
getcb_get2_lookup_t *getcb_new_get2_lookup(obj_template_t *obj, dlq_hdr_t *keyvalQ);
void getcb_free_get2_lookup(getcb_get2_lookup_t *lookup);
// Frees every lookup of the queue; the queue itself stays.
void getcb_clean_get2_lookupQ(dlq_hdr_t *que);

// A get-bulk request's state, owned by its message header.
struct getbulk_cb_t {
    uint32_t max_entries;
    xmlChar *last_key;  // owned
};

// NULL is ignored.
void getbulk_free_cb(getbulk_cb_t *cb);
