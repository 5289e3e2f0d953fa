#pragma once
// The JSON form of the retrieval walk: list and leaf-list instances that a retrieval walk
// delivers one event at a time become JSON arrays and objects.

#include <cstdint>

#include "getcb.h"
#include "procdefs.h"
#include "status.h"
#include "xml_wr.h"
#include "xmlns.h"

struct ses_scb_t;
struct xml_msg_hdr_t;
struct val_value_t;
struct obj_template_t;
struct getcb_get2_t;

// The walk record. The head carries what the retrieval walk reads and sets (indent, node
// test, the list-end and member flags); aio_next_member doubles as the walker's own "a member
// was written in the current object" mark, so the walk's All-in-One values and the walker's
// members share one "," rule. First and last entries of lists and leaf-lists come from the
// marks the walk sets in the block.
struct json_wr_walk_t : getcb_walk_head_t {
    boolean open_brace;     // "{" and one indent step come before the next output
    boolean depth_reached;  // the element being started is at the depth limit
};

// Events 1 start, 2 terminal value, 3 end; answers 1 continue, 2 fetch failed, 3 skip the
// children, 4 stop (also without a walk record).
uint32_t json_wr_get2_walker(uint32_t event, getcb_get2_t *get2cb, obj_template_t *obj, val_value_t *val,
                             void *walkdata);

// One child object of the parent through a retrieval walk, as members of the open object at
// indent. *wrote: on entry whether a member came before ("," first); on return also whether
// the walk wrote one.
status_t json_wr_get2_child_obj(ses_scb_t *scb, xml_msg_hdr_t *msg, val_value_t *parent,
                                obj_template_t *child_obj, int32_t indent, xml_wr_testfn_t testfn,
                                boolean *wrote);

// One value of an All-in-One answer as a member of the open object. next_member: a member
// came before (","). A list entry opens its array with list_first and closes it with
// list_last; an entry asked for by its keys (lookup) is alone in its array.
status_t json_wr_aio_children(ses_scb_t *scb, xml_msg_hdr_t *msg, xmlns_id_t parent_nsid, val_value_t *val,
                              int32_t indent, xml_wr_testfn_t testfn, boolean next_member, boolean list_first,
                              boolean list_last, boolean lookup);
