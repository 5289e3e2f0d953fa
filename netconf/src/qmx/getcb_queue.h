#pragma once
// The value queues of a GET2 control block: appending, finding, copying, the GETNEXT key
// swap, the active case, get-bulk entries and the All-in-One text. NULL arguments do nothing
// or give NULL.

#include <cstdint>

#include "dlq.h"
#include "getcb.h"
#include "procdefs.h"
#include "status.h"

struct obj_template_t;
struct val_value_t;

// A new block for obj whose return keys are copies of keyQ; NULL when out of memory or a
// copy fails (a block with some keys missing would ask for the wrong entry).
getcb_get2_t *getcb_new_get2cb_keys(obj_template_t *obj, dlq_hdr_t *keyQ);
void getcb_add_key_val(getcb_get2_t *get2cb, val_value_t *val);
void getcb_add_match_val(getcb_get2_t *get2cb, val_value_t *val);
void getcb_add_return_key(getcb_get2_t *get2cb, val_value_t *val);
void getcb_add_return_val(getcb_get2_t *get2cb, val_value_t *val);
void getcb_add_aio_val(getcb_get2_t *get2cb, val_value_t *val);
// Frees the return values and the embedded value's contents.
void getcb_clean_return_vals(getcb_get2_t *get2cb);
void getcb_clean_aio_vals(getcb_get2_t *get2cb);
val_value_t *getcb_find_key_val(getcb_get2_t *get2cb, const obj_template_t *obj);
val_value_t *getcb_find_match_val(getcb_get2_t *get2cb, const obj_template_t *obj);
val_value_t *getcb_find_return_val(getcb_get2_t *get2cb, const obj_template_t *obj);
// nsid 0 matches any namespace.
val_value_t *getcb_find_return_key_name(getcb_get2_t *get2cb, xmlns_id_t nsid, const xmlChar *name);
val_value_t *getcb_find_return_val_name(getcb_get2_t *get2cb, xmlns_id_t nsid, const xmlChar *name);
val_value_t *getcb_find_return_val_value(getcb_get2_t *get2cb, xmlns_id_t nsid, const xmlChar *name,
                                         const xmlChar *valstr);
val_value_t *getcb_find_key_modname(getcb_get2_t *get2cb, const xmlChar *modname, const xmlChar *name);
// The n-th key value (from 1), if it has that module name and name.
val_value_t *getcb_find_key_nth(getcb_get2_t *get2cb, uint32_t n, const xmlChar *modname,
                                const xmlChar *name);
// A key value of that module name and name whose object stands at level (below the mount
// point for mounted objects in threaded mode); a non-matching value that is not a key leaf
// ends the search.
val_value_t *getcb_find_key_level(getcb_get2_t *get2cb, const xmlChar *modname, const xmlChar *name,
                                  uint32_t level);
// The next value after val with the same object (both with objects), else the same name and
// namespace id.
val_value_t *getcb_find_next_instance(val_value_t *val);
// Appends copies of every value of srcQ to destQ: 233 for a NULL argument, 3 when a copy fails.
status_t getcb_clone_valQ(dlq_hdr_t *srcQ, dlq_hdr_t *destQ);
// Moves the return keys to the end of the key queue for a GETNEXT call, replacing the key
// values from the first return key's object on; fixed-value marks carry over.
void getcb_transfer_return_keys(getcb_get2_t *get2cb);
// Moves the chain getcb_transfer_return_keys moved back to the return keys.
void getcb_restore_return_keys(getcb_get2_t *get2cb);
// Owned copies: 233 without a case name, 3 when out of memory.
status_t getcb_set_active_case(getcb_get2_t *get2cb, const xmlChar *modname, const xmlChar *casename);
// Moves the current return keys and values into a new get-bulk entry: 233, 3.
status_t getcb_add_getbulk_entry(getcb_get2_t *get2cb);
// An owned copy of the All-in-One text and the encoding of the block's object: 258 for a
// NULL block or an object marked neither XML nor JSON, 3 when out of memory.
status_t getcb_set_return_aio_buff(getcb_get2_t *get2cb, const xmlChar *buff);
void getcb_clean_return_aio_buff(getcb_get2_t *get2cb);
