#pragma once
// Records of on-demand (GET2) data retrieval that other records own and free: the
// retrieval control block with its child blocks, the key-value records and the lookup
// records that tell a retrieval which list entries are wanted.

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"
#include "status.h"

struct obj_template_t;
struct val_value_t;
struct ses_scb_t;
struct xml_msg_hdr_t;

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
    dlq_hdr_t keyvalQ;             // val_value_t key values of the entry asked for, owned
    dlq_hdr_t return_valQ;         // val_value_t values returned, owned
    uint8_t started_elem;          // the walk wrote a start tag for this block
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

// ---- the retrieval walk; no retrieval callback is ever registered in this client

// Walk events and walker answers.
inline constexpr uint32_t GETCB_WALK_NONE = 0;
inline constexpr uint32_t GETCB_WALK_START = 1;
inline constexpr uint32_t GETCB_WALK_TERM = 2;
inline constexpr uint32_t GETCB_WALK_END = 3;
inline constexpr uint32_t GETCB_WALKER_CONTINUE = 1;
inline constexpr uint32_t GETCB_WALKER_FETCH_FAILED = 2;
inline constexpr uint32_t GETCB_WALKER_SKIP_CHILDREN = 3;
inline constexpr uint32_t GETCB_WALKER_STOP = 4;

using getcb_walker_fn_t = uint32_t (*)(uint32_t event, getcb_get2_t *get2cb, obj_template_t *obj,
                                       val_value_t *val, void *walkdata);
using getcb_testfn_t = boolean (*)(xml_msg_hdr_t *msg, uint32_t withdef, val_value_t *val);

// Whether the child (or a choice or case around it) has a retrieval callback: never here.
boolean getcb_need_get2(const obj_template_t *parent, const obj_template_t *child);
// Always for non-configuration objects; configuration objects only when the message asks
// for the operational datastore.
boolean getcb_get2_allowed(const xml_msg_hdr_t *msg, const obj_template_t *obj);
// 273: no retrieval callback runs in this client.
status_t getcb_fetch_get2_value(ses_scb_t *scb, xml_msg_hdr_t *msg, getcb_testfn_t testfn,
                                getcb_get2_t *get2cb);
// The key value held for the key object, or NULL.
val_value_t *getcb_find_get2_keyval(getcb_get2_t *get2cb, const obj_template_t *keyobj);
// The next returned value of the same object, or NULL.
val_value_t *getcb_next_same_entry(getcb_get2_t *get2cb, val_value_t *val);
// 273: no retrieval callback runs in this client.
status_t getcb_process_get2_child_obj(ses_scb_t *scb, xml_msg_hdr_t *msg, val_value_t *parent,
                                      obj_template_t *child, boolean withdef, getcb_walker_fn_t walker,
                                      void *walkdata);
