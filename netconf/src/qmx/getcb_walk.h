#pragma once
// Steps of the retrieval walk shared by its files: the walk's state for one writer call, the
// public walk entries, and the steps that call each other across
// the list, choice and All-in-One files. Not for callers outside the walk and the writers.

#include <cstdint>

#include "getcb.h"
#include "procdefs.h"
#include "status.h"

struct obj_template_t;
struct ses_scb_t;
struct val_value_t;
struct xml_msg_hdr_t;

// One writer call of the walk.
struct getcb_walk_t {
    ses_scb_t *scb;
    xml_msg_hdr_t *msg;
    boolean withdef;
    getcb_walker_fn_t walker;
    void *walkdata;  // getcb_walk_head_t first
};

// The retrieval walk of one child object of parent_val: each instance the callbacks give is
// handed to walker with walkdata (a getcb_walk_head_t first).
status_t getcb_process_get2_child_obj(ses_scb_t *scb, xml_msg_hdr_t *msg, val_value_t *parent_val,
                                      getcb_get2_t *parent_get2cb, obj_template_t *obj, boolean withdef,
                                      getcb_walker_fn_t walker, void *walkdata);
status_t getcb_process_get2_child_obj_ex(ses_scb_t *scb, xml_msg_hdr_t *msg, val_value_t *parent_val,
                                         getcb_get2_t *parent_get2cb, obj_template_t *obj, boolean withdef,
                                         getcb_walker_fn_t walker, void *walkdata, getcb_get2_t *get2cb,
                                         uint32_t api_mode);

namespace getcb_walk {

inline getcb_walk_head_t *head(const getcb_walk_t &w) {
    return static_cast<getcb_walk_head_t *>(w.walkdata);
}

// Calls the walker and logs the call at debug4.
uint32_t call_walker(const getcb_walk_t &w, uint32_t mode, getcb_get2_t *get2cb, obj_template_t *obj,
                     val_value_t *val);

status_t process_get2_child_obj(const getcb_walk_t &w, val_value_t *parent_val, getcb_get2_t *parent_get2cb,
                                obj_template_t *obj, uint32_t *walker_status, getcb_get2_t *given,
                                uint32_t api_mode);
status_t process_get2_complex(const getcb_walk_t &w, getcb_get2_t *get2cb, obj_template_t *obj,
                              uint32_t *walker_status);
status_t process_get2_children(const getcb_walk_t &w, getcb_get2_t *get2cb, obj_template_t *obj,
                               uint32_t *walker_status);
// children: called for a child of a container or case, else for the object itself.
status_t process_get2_leaflist(const getcb_walk_t &w, getcb_get2_t *get2cb, obj_template_t *obj,
                               uint32_t *walker_status, boolean children);
status_t process_get2_list_obj(const getcb_walk_t &w, getcb_get2_t *get2cb, obj_template_t *obj,
                               uint32_t *walker_status, boolean filtered);
status_t process_normal_mode_get_first(const getcb_walk_t &w, getcb_get2_t *get2cb, obj_template_t *obj,
                                       uint32_t *walker_status);
status_t finish_get2_list_output(const getcb_walk_t &w, getcb_get2_t *get2cb, obj_template_t *obj,
                                 uint32_t *walker_status);
// The GET2 callback of obj: its own, else an enabled fallback; NULL when none.
getcb_fn2_t get2_callback(obj_template_t *obj);
// When the message asks for defaults (and does not trim them), the leafs of a container or list
// entry that came back without a value get their defaults; called for every entry of a list.
void add_get2_defaults(const getcb_walk_t &w, getcb_get2_t *get2cb, obj_template_t *obj);
// Whether the node of obj is written; *skip: its retrieval is not needed either.
boolean getcb_node_in_depth(xml_msg_hdr_t *msg, obj_template_t *obj, boolean *skip);
status_t getcb_check_when(ses_scb_t *scb, obj_template_t *obj, val_value_t *parent_val,
                          getcb_get2_t *parent_get2cb, boolean *istrue);

// Settles the active case of every choice from the outermost one down to obj. *skip: obj
// lies in an inactive case. *out: the block of the choice whose case holds obj (freed by
// the caller).
status_t getcb_pre_get_choice(const getcb_walk_t &w, getcb_get2_t *parent_get2cb, obj_template_t *obj,
                              val_value_t *parent_val, uint32_t choice_count, obj_template_t *choice_obj,
                              boolean *skip, getcb_get2_t **out);

// All-in-One mode after a successful callback.
status_t process_get2_allinone(const getcb_walk_t &w, getcb_get2_t *get2cb, obj_template_t *obj);
status_t process_get2_aio_children(const getcb_walk_t &w, getcb_get2_t *get2cb, val_value_t *val);

}  // namespace getcb_walk
