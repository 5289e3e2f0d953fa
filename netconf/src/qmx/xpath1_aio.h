#pragma once
// All-in-one GET2 subtrees in XPath: a callback that serves a whole subtree at once hands it
// back as values. The block keeps one AIO record per GET2 record and subtree top; each value
// points back at its record through its extra record, so that a step can climb from inside
// the subtree to the data it was fetched for.

#include "dlq.h"
#include "procdefs.h"
#include "status.h"

struct obj_template_t;
struct val_value_t;
struct xpath_pcb_t;
struct xpath1_get2cb_t;

struct xpath1_aiocb_t {
    dlq_hdr_t qhdr;
    xpath1_get2cb_t *get2cb;  // borrowed
    obj_template_t *obj;      // the top object of the subtree
    dlq_hdr_t valueQ;         // val_value_t, owned
};

// Makes (or refreshes) the block's AIO record for the record and object: the values the
// record's framework block parsed for the subtree move into it. 233 without block or record,
// 0 without object, 3 when memory runs out.
status_t new_aiocb(xpath_pcb_t *pcb, xpath1_get2cb_t *rec, obj_template_t *obj);
xpath1_aiocb_t *xpath1_aio_find_cb(xpath_pcb_t *pcb, xpath1_get2cb_t *rec, obj_template_t *obj);
xpath1_aiocb_t *xpath1_aio_get_first(xpath_pcb_t *pcb);
xpath1_aiocb_t *xpath1_aio_get_next_aio(xpath1_aiocb_t *aiocb);
val_value_t *xpath1_aio_get_first_ptr(xpath1_aiocb_t *aiocb);
val_value_t *xpath1_aio_get_next_aio_ptr(val_value_t *val);
// Frees the record and its values; NULL is ignored.
void xpath1_aio_free_cb(xpath1_aiocb_t *aiocb);
void xpath1_aio_clean_records(dlq_hdr_t *que);
// For a value an all-in-one callback returned: its AIO record, with the parent value and
// parent record of the GET2 record it was fetched for; NULL (outputs cleared) otherwise.
xpath1_aiocb_t *xpath1_aio_get_parent(const val_value_t *val, val_value_t **parent_val,
                                      xpath1_get2cb_t **parent_rec);

// Whether the value lies in a subtree an all-in-one callback returned (it or an ancestor was
// returned as a top value).
boolean xpath1_aio_holds(const val_value_t *val);

// Searches of a queue of AIO records.
xpath1_aiocb_t *xpath1_aio_find_in_queue(dlq_hdr_t *que, obj_template_t *obj, xpath1_get2cb_t *rec);
xpath1_aiocb_t *xpath1_aio_find_by_object(dlq_hdr_t *que, obj_template_t *obj);
// Whether the value and each ancestor whose object has an AIO list above it carry the keys
// of the corresponding record of the chain.
boolean xpath1_aio_match_keys(val_value_t *val, xpath1_get2cb_t *rec);
