#pragma once
// Default values: the leaf-list's own defaults (back-pointer records owning their text),
// the default records of refines and deviates, and copying them into a leaf-list queue.

#include "dlq.h"
#include "obj.h"
#include "procdefs.h"
#include "status.h"

dlq_hdr_t *obj_get_leaflist_defvalQ(obj_template_t *obj);
boolean obj_leaflist_defaults_set(const obj_template_t *obj);
obj_defval_tk_t *obj_first_refine_defval(obj_refine_t *refine);
obj_defval_tk_t *obj_first_deviate_defval(obj_deviate_t *deviate);
obj_defval_tk_t *obj_next_defval(obj_defval_tk_t *defval);
// The text is one of the object's defaults (a leaf-list's type default counts only when
// the leaf-list has none of its own).
boolean obj_find_defval(const obj_template_t *obj, const xmlChar *defval);
void obj_find_delete_defval(obj_template_t *obj, const xmlChar *defval);
void obj_delete_all_defvals(obj_template_t *obj);
// Appends to targQ a copy of each text of defvalQ when that holds any, else of each
// leaf-list default of leaflistQ.
status_t clone_defvalQ(dlq_hdr_t *targQ, const dlq_hdr_t *leaflistQ, const dlq_hdr_t *defvalQ);
