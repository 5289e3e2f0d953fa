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
#include "xpath1_get2_rec.h"

struct getcb_get2_t;
struct obj_template_t;
struct val_value_t;
struct xpath_pcb_t;
struct xpath_resnode_t;
struct xpath_result_t;

// ---- steps (the child step is in xpath1_get2_step.h)
// Turns a GET2 node into its parent in place: a value node of the record's parent value, a
// form-1 node of the parent record, or (form 3) a form-1 node of its own record.
status_t xpath1_get2_set_resnode_parent(xpath_resnode_t *resnode);
// Fetches what the GET2 nodes of a node-set stand for before a predicate filters it: lists
// become their entries, leaf-list records their values, other records are fetched in place.
status_t xpath1_get2_expand_result(xpath_pcb_t *pcb, xpath_result_t *result, boolean leaflists_only);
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

// ---- fake nodes: the record chain for an expression the framework evaluates in a callback
// One fetched record per block of the chain from get2cb up through its parents, top first,
// each with a form-1 node appended to que; *rec is the bottom record (NULL for no chain).
status_t xpath1_get2_make_fake_nodes(getcb_get2_t *get2cb, dlq_hdr_t *que, xpath1_get2cb_t **rec);
// Frees every node of the queue and the record it points at.
void xpath1_get2_free_fake_nodes(dlq_hdr_t *que);
