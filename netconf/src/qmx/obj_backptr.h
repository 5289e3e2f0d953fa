#pragma once
// Back-pointers kept by object templates: the XPath expressions that name an object (two
// inline places, then a queue, always packed), the lists whose unique statements name a
// leaf, the data rules attached to an object, and the key stack of an object's lists.

#include <cstdint>

#include "dlq.h"
#include "obj.h"
#include "procdefs.h"
#include "status.h"

// ---- XPath back-pointers
status_t obj_add_xpath_backptr(obj_template_t *obj, xpath_pcb_t *pcb);
boolean obj_find_xpath_backptr(const obj_template_t *obj, const xpath_pcb_t *pcb);
xpath_pcb_t *obj_first_xpath_backptr(obj_template_t *obj);
// The block recorded after pcb; NULL at the end or when pcb is not recorded.
xpath_pcb_t *obj_next_xpath_backptr(obj_template_t *obj, xpath_pcb_t *pcb);
void obj_clear_xpath_backptr(obj_template_t *obj, xpath_pcb_t *pcb);
// Sets or clears dirty mark `which` (0 or 1) on the object, its recorded blocks and, below
// it, every visible configuration data node.
void obj_flag_xpath_backptrs_dirty(obj_template_t *obj, uint32_t which, boolean dirty);

// ---- unique back-pointers (leaf -> lists)
status_t obj_add_unique_backptr(obj_template_t *leaf, obj_template_t *list);
obj_template_t *obj_first_unique_list(obj_template_t *leaf);
obj_template_t *obj_next_unique_list(obj_template_t *leaf, obj_template_t *list);

// ---- data rules (caller records, not owned)
status_t obj_add_datarule(obj_template_t *obj, void *rule);
void obj_clear_datarule(obj_template_t *obj, void *rule);
// The object or an ancestor below the root holds the rule.
boolean obj_match_datarule(const obj_template_t *obj, const void *rule);

// ---- key stack
// Back-pointers to the key leaves of every list from the top down to the object, outermost
// list first, put at the front of the queue.
status_t obj_fill_keystackQ(obj_template_t *obj, dlq_hdr_t *keyQ);
void obj_dump_keystackQ(dlq_hdr_t *keyQ);
