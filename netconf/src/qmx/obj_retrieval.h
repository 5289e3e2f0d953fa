#pragma once
// How an object's data is retrieved: whether its when statement is tested on retrieval,
// asynchronous get2 subtrees, whether a get2 callback serves it, lock-free reads,
// operational data, the XPath-operational mark and edit2 mode. Walks upwards follow real
// parents (obj_get_data_parent) and stop below the root.

#include "obj.h"
#include "procdefs.h"

boolean obj_use_get_when_check(const obj_template_t *obj);

// ---- asynchronous get2 subtrees (twx:hrx-aio-get2)
// The object or an ancestor is the top of such a subtree.
boolean obj_is_in_aio_get2(obj_template_t *obj);
// The object is in such a subtree and its real parent is not.
boolean obj_is_top_aio_get2(obj_template_t *obj);
// The top of the subtree the object is in; NULL outside one.
obj_template_t *obj_get_top_aio_get2(obj_template_t *obj);
// A list lies between the object (included) and the top of its subtree.
boolean obj_has_aio_list(obj_template_t *obj);

// A get2 callback serves the object: its own, or a library-wide fallback.
boolean obj_has_get2cb(obj_template_t *obj);

boolean obj_ok_for_nolock(const obj_template_t *obj);
void obj_ban_nolock_get(obj_template_t *obj);

boolean obj_get_xpath_oper_ok(const obj_template_t *obj);
void obj_set_xpath_oper_ok(obj_template_t *obj);

void obj_set_oper_data_flags(obj_template_t *obj);
// The object or an ancestor carries the operational-data mark.
boolean obj_is_in_oper_data(obj_template_t *obj);

// Edit2 mode, decided at the nearest container or list.
boolean obj_in_edit2_mode(obj_template_t *obj);
