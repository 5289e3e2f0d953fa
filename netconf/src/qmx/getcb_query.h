#pragma once
// What a GET2 control block asks for (the requested children, an exact get), the fetch of a
// node through the writers' tests, a block turned into a value, the list test, the dump.

#include <cstdint>

#include "getcb.h"
#include "procdefs.h"
#include "status.h"

struct obj_template_t;
struct ses_scb_t;
struct val_value_t;
struct xml_msg_hdr_t;
struct xpath_pcb_t;

boolean getcb_obj_requested(getcb_get2_t *get2cb, obj_template_t *obj);
obj_template_t *getcb_first_requested_child(getcb_get2_t *get2cb, obj_template_t *obj);
obj_template_t *getcb_next_requested_child(getcb_get2_t *get2cb, obj_template_t *obj);
boolean getcb_is_get_exact(const getcb_get2_t *get2cb);
status_t getcb_fetch_get2_value(ses_scb_t *scb, xml_msg_hdr_t *msg, getcb_testfn_t testfn,
                                getcb_get2_t *get2cb);
// A new entry or container value of the block's object holding copies of the return keys
// and values: 273 for other objects.
val_value_t *getcb_get2cb_to_val(getcb_get2_t *get2cb, status_t *res);
// 0 when the entry passes the list test, 2001 when it does not.
status_t getcb_eval_list_test(xpath_pcb_t *pcb, getcb_get2_t *get2cb);
void getcb_dump_get2cb(getcb_get2_t *get2cb);
