#pragma once
// The JSON form of the retrieval walk: list and leaf-list instances that a retrieval walk
// delivers one event at a time become JSON arrays and objects.

#include <cstdint>

#include "procdefs.h"
#include "xml_wr.h"

struct ses_scb_t;
struct xml_msg_hdr_t;
struct val_value_t;
struct obj_template_t;
struct getcb_get2_t;

// The walk record. The driver sets first_entry and last_entry before each event of a list
// entry or leaf-list item (the retrieval block has no such marks); the other fields are the
// walker's state.
struct json_wr_walk_t {
    ses_scb_t *scb;
    xml_msg_hdr_t *msg;
    int32_t indent;
    xml_wr_testfn_t testfn;
    boolean first_entry;
    boolean last_entry;
    boolean open_brace;      // "{" and one indent step come before the next output
    boolean depth_reached;   // the element being started is at the depth limit
    boolean member_written;  // a member was written in the current object: "," before the next
};

// Events 1 start, 2 terminal value, 3 end; answers 1 continue, 2 fetch failed, 3 skip the
// children, 4 stop (also without a walk record).
uint32_t json_wr_get2_walker(uint32_t event, getcb_get2_t *get2cb, obj_template_t *obj, val_value_t *val,
                             void *walkdata);
