#pragma once
// The records of XPath over data fetched on demand: one record per schema node instance
// being retrieved, the GET2 nodes that point at them, and what the result and node-set
// code below the fetch reads of them (parents, returned keys) and frees with an XPath
// block. The fetch itself is in xpath1_get2.h.

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"
#include "status.h"
#include "xpath.h"

struct getcb_get2_t;
struct obj_template_t;
struct val_value_t;

// Record states: a record is fetched at most once per block.
inline constexpr uint32_t XP_GET2_ST_INIT = 1;
inline constexpr uint32_t XP_GET2_ST_FETCHING = 3;
inline constexpr uint32_t XP_GET2_ST_DONE = 4;
inline constexpr uint32_t XP_GET2_ST_FAILED = 5;

// Forms of a GET2 result node (xpath_resnode_t.form).
inline constexpr uint32_t XP_GET2_FORM_NONE = 0;
inline constexpr uint32_t XP_GET2_FORM_GETCB = 1;     // a record still to be read
inline constexpr uint32_t XP_GET2_FORM_LEAFLIST = 2;  // the values a leaf-list record returned
inline constexpr uint32_t XP_GET2_FORM_TERM = 3;      // one terminal value inside a record

// One schema node instance being retrieved.
struct xpath1_get2cb_t {
    dlq_hdr_t qhdr;
    uint32_t state;
    obj_template_t *obj;
    // lists and containers: a value made from the object; leafs, anyxml, anydata: the value
    // the callback returned (cloned); owned
    val_value_t *value;
    val_value_t *parent_val;      // borrowed: the real value the instance lies under
    xpath1_get2cb_t *parent_rec;  // borrowed: the record of the parent instance
    getcb_get2_t *get2cb;         // owned: the framework's block of the last fetch
    dlq_hdr_t keyQ;               // val_value_t: the instance's returned keys, owned
    dlq_hdr_t valueQ;             // val_value_t: returned leafs and leaf-list entries, owned
    dlq_hdr_t lookupQ;            // getcb_get2_lookup_t, owned
};

// A GET2 node kept outside any node-set: the GET2 context of an evaluation.
struct xpath1_get2_node_t {
    xpath1_get2cb_t *get2cb;  // borrowed
    val_value_t *value;       // borrowed, may be NULL
    uint32_t form;
};

// ---- records and nodes
// A record in state 1; NULL when memory runs out (nothing half-made is left).
xpath1_get2cb_t *xpath1_get2_new_cb(obj_template_t *obj, val_value_t *parent_val,
                                    xpath1_get2cb_t *parent_rec);
// Frees the value, the three queues, the framework block and the record; NULL is ignored.
void xpath1_get2_free_cb(xpath1_get2cb_t *rec);
// Frees every record of the queue.
void xpath1_get2_clean_records(dlq_hdr_t *que);
xpath1_get2_node_t *xpath1_get2_new_node(xpath1_get2cb_t *rec, val_value_t *value, uint32_t form);
void xpath1_get2_free_node(xpath1_get2_node_t *node);

// The level above a GET2 node without changing it: forms 1 and 2 give the record's parent
// value and parent record, form 3 the record itself; another form is an internal error (4).
status_t xpath1_get2_get_resnode_parent(const xpath1_get2cb_t *rec, uint32_t form, val_value_t **parent_val,
                                        xpath1_get2cb_t **parent_rec);
// The returned key of the record for the key object (by object, or by namespace and name).
val_value_t *xpath1_get2_find_return_key(xpath1_get2cb_t *rec, obj_template_t *keyobj);

// An evaluation whose node-sets can hold GET2 nodes: one from a GET2 context, or one that has
// made GET2 records. Value-only evaluations skip the GET2 passes.
inline boolean xpath1_get2_in_play(const xpath_pcb_t *pcb) {
    const xpath_eval_t *ev = xpath_eval_of(pcb);
    return ev->get2_context || !dlq_isEmpty(&ev->get2_records);
}
