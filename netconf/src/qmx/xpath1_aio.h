#pragma once
// All-in-one GET2 subtrees: the record a block keeps for each subtree a callback returned.
// Nothing registers such callbacks yet, so no value lies in one and no parent is found.

#include "dlq.h"
#include "procdefs.h"

struct obj_template_t;
struct val_value_t;
struct xpath_pcb_t;

struct xpath1_aio_rec_t {
    dlq_hdr_t qhdr;
    obj_template_t *obj;
    val_value_t *rootval;  // owned
};

xpath1_aio_rec_t *xpath1_aio_new_record(obj_template_t *obj);
void xpath1_aio_free_record(xpath1_aio_rec_t *rec);
void xpath1_aio_clean_records(dlq_hdr_t *que);
// The parent of a value returned inside an all-in-one subtree; NULL while none exist.
val_value_t *xpath1_aio_get_parent(xpath_pcb_t *pcb, val_value_t *val);
