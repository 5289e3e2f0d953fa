#pragma once
// XPath over data produced on demand by GET2 callbacks. A node-set over such data holds GET2
// nodes (result nodes of kind 4) that point at GET2 records: one record per schema node
// instance being retrieved, fetched lazily when a step first needs what it holds. A child
// step asks the retrieval framework for data through a walker that turns each returned
// instance into a record and a node; a parent step climbs out of the records back to the
// values they lie under.

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"
#include "status.h"
#include "xpath.h"

struct getcb_get2_t;
struct obj_template_t;
struct val_value_t;
struct xpath_pcb_t;
struct xpath_resnode_t;
struct xpath_result_t;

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

// ---- steps (the child step is in xpath1_get2_step.h)
// Turns a GET2 node into its parent in place: a value node of the record's parent value, a
// form-1 node of the parent record, or (form 3) a form-1 node of its own record.
status_t xpath1_get2_set_resnode_parent(xpath_resnode_t *resnode);
// The level above a GET2 node without changing it: forms 1 and 2 give the record's parent
// value and parent record, form 3 the record itself; another form is an internal error (4).
status_t xpath1_get2_get_resnode_parent(const xpath1_get2cb_t *rec, uint32_t form, val_value_t **parent_val,
                                        xpath1_get2cb_t **parent_rec);
// Fetches what the GET2 nodes of a node-set stand for before a predicate filters it: lists
// become their entries, leaf-list records their values, other records are fetched in place.
status_t xpath1_get2_expand_result(xpath_pcb_t *pcb, xpath_result_t *result, boolean leaflists_only);
// An evaluation whose node-sets can hold GET2 nodes: one from a GET2 context, or one that has
// made GET2 records. Value-only evaluations skip the GET2 passes.
inline boolean xpath1_get2_in_play(const xpath_pcb_t *pcb) {
    const xpath_eval_t *ev = xpath_eval_of(pcb);
    return ev->get2_context || !dlq_isEmpty(&ev->get2_records);
}
// A step's result stands for instances: each list (or all-in-one top) record still in state
// 1 is fetched and its node replaced by its entries' nodes.
status_t xpath1_get2_fetch_lists(xpath_pcb_t *pcb, xpath_result_t *result);
// Makes sure the record is fetched: state 1 fetches now (new nodes go before next, or to the
// end of resQ), state 4 answers 0, states 3 and 5 answer 274.
status_t check_get2_value(xpath_pcb_t *pcb, xpath1_get2cb_t *rec, obj_template_t *obj,
                          xpath_resnode_t *origin, xpath_resnode_t *next, dlq_hdr_t *resQ);
// A list or all-in-one top record still in state 1 is fetched whole: its entries' nodes go
// before next (or to the end of resQ) and *done is set; any other node is left alone.
status_t xpath1_get2_fetch_node(xpath_pcb_t *pcb, xpath_resnode_t *node, xpath_resnode_t *next,
                                dlq_hdr_t *resQ, boolean *done);
// Settles the choices (choice_count of them, choice_obj the outermost) between the fetched
// record's object and its terminal child: the values of the active case join the record's
// valueQ, unless it holds a value of child already. *skip: child lies in an inactive case (or
// no choice instance exists), so it has no instance here.
status_t xpath1_get2_pre_get_choice(xpath_pcb_t *pcb, xpath1_get2cb_t *rec, obj_template_t *child,
                                    uint32_t choice_count, obj_template_t *choice_obj, boolean *skip);
// The returned key of the record for the key object (by object, or by namespace and name).
val_value_t *xpath1_get2_find_return_key(xpath1_get2cb_t *rec, obj_template_t *keyobj);

// ---- fake nodes: the record chain for an expression the framework evaluates in a callback
// One fetched record per block of the chain from get2cb up through its parents, top first,
// each with a form-1 node appended to que; *rec is the bottom record (NULL for no chain).
status_t xpath1_get2_make_fake_nodes(getcb_get2_t *get2cb, dlq_hdr_t *que, xpath1_get2cb_t **rec);
// Frees every node of the queue and the record it points at.
void xpath1_get2_free_fake_nodes(dlq_hdr_t *que);
