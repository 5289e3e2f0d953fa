#pragma once
// All-in-One subtrees: the callback's XML or JSON text parsed into values, entries matched
// against the request's keys, the depth limit of the writers.

#include <cstdint>

#include "dlq.h"
#include "getcb.h"
#include "procdefs.h"
#include "status.h"

struct obj_template_t;
struct val_value_t;
struct xml_msg_hdr_t;

// Parses the block's All-in-One text into its All-in-One values (one per list entry): 0 with
// nothing done for an object without All-in-One encoding or a block without text; 1009 (with
// a warning naming the object) when the text does not parse. add_npcons adds the missing NP
// containers to each value.
status_t getcb_process_get_aio_buffer(getcb_get2_t *get2cb, obj_template_t *obj, boolean add_npcons);
boolean getcb_aio_node_in_depth(xml_msg_hdr_t *msg, obj_template_t *obj);
boolean getcb_aio_entry_matches_keys(obj_template_t *obj, val_value_t *entry, getcb_get2_t *get2cb);
boolean getcb_val_matches_keyQ(obj_template_t *obj, val_value_t *val, dlq_hdr_t *keyQ);
boolean getcb_no_aio_top(obj_template_t *obj);
