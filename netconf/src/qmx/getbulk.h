#pragma once
// The get-bulk request of a message (owned by its message header): which list it pages
// through, how many entries a page holds, where to continue and which entries to keep.

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"
#include "status.h"

struct obj_template_t;
struct val_value_t;

struct getbulk_cb_t {
    xmlChar *list_test_str;    // owned: the list-test expression as the request gave it
    obj_template_t *obj;       // the list the request is for
    uint32_t count;            // entries per page
    val_value_t *list_test;    // owned: its XPath control block filters entries
    val_value_t *start_keys;   // owned container: the keys after which to continue
    val_value_t *last_keys;    // owned container: the keys last returned
    val_value_t *fields;       // owned: the request's field selection, kept for the reply
    val_value_t *next_keys;    // owned: the keys that continue the next page, kept for the reply
    obj_template_t *keys_obj;  // the container object of start_keys and last_keys
};

// Zero-filled; NULL when out of memory.
getbulk_cb_t *getbulk_new_cb(void);
// Frees the text, the five values and the record; NULL is ignored.
void getbulk_free_cb(getbulk_cb_t *getbulk);
// The record is for the list object.
boolean getbulk_with_get2(const getbulk_cb_t *getbulk, const obj_template_t *obj);
// 233 for a NULL argument, 2001 (count 0, no keys) when the record is for another object.
status_t getbulk_get_info(getbulk_cb_t *getbulk, const obj_template_t *obj, uint32_t *count,
                          val_value_t **start_keys);
// A new last-keys container with copies of the entry's keys: 282 for a value that is not a
// list entry, 274 without a key index or key-container object, 224 when last keys exist.
status_t getbulk_save_last_keys(getbulk_cb_t *getbulk, val_value_t *entry);
// Replaces the last keys by copies of keyQ's values: 274 for an empty queue or without a
// key-container object.
status_t getbulk_save_return_keys(getbulk_cb_t *getbulk, dlq_hdr_t *keyQ);
