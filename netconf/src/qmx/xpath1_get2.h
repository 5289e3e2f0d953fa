#pragma once
// XPath over data fetched on demand. The records exist so blocks can carry and free them;
// fetching waits for the manager's retrieval: no evaluation needs GET2 data yet, and a
// GET2 context or node answers ERR_OPERATION_NOT_SUPPORTED.

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"
#include "status.h"

struct obj_template_t;
struct val_value_t;
struct xpath_pcb_t;
struct xpath_result_t;

// One level of fetched data: the object, its returned values and the level above.
struct xpath1_get2_node_t {
    dlq_hdr_t qhdr;
    obj_template_t *obj;
    xpath1_get2_node_t *parent;
    val_value_t *parent_val;  // borrowed
    dlq_hdr_t valueQ;         // val_value_t, owned
    uint32_t state;           // 4 once fetched
};

xpath1_get2_node_t *xpath1_get2_new_node(obj_template_t *obj);
void xpath1_get2_free_node(xpath1_get2_node_t *node);
void xpath1_get2_clean_records(dlq_hdr_t *que);

// The level above a GET2 node without changing it: forms 1 and 2 give the record's parent
// value and parent record, form 3 the record itself; another form is an internal error (4).
inline constexpr uint32_t XP_GET2_FORM_GETCB = 1;
inline constexpr uint32_t XP_GET2_FORM_LEAFLIST = 2;
inline constexpr uint32_t XP_GET2_FORM_TERM = 3;
status_t xpath1_get2_get_resnode_parent(const xpath1_get2_node_t *rec, uint32_t form,
                                        val_value_t **parent_val, xpath1_get2_node_t **parent_rec);

// Whether the object's data must be fetched through a GET2 callback: no retrieval callback
// is ever registered in this library, so never.
boolean get2_needed(xpath_pcb_t *pcb, obj_template_t *obj);
// Expands the GET2 nodes of a node-set: none can exist yet; one found gives 273.
status_t get2_expand_result(xpath_pcb_t *pcb, xpath_result_t *result);
