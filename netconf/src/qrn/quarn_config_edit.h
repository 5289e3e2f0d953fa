#pragma once
// Configure mode's working tree and edit list: the nodes a line names are added to a working
// tree that mirrors the path from the top to the current level; at the end of a line, on
// "exit", "gotop" and "apply" the tree is copied into queued edits, which go to the server as
// one <edit-config>. config-edit-mode picks the moment: after each line (line), when a level
// is left (level), or on "apply" only (manual). Sent edits stay with the session until the
// reply: an error puts them back, so "apply" can send them again. Under the API lock.

#include "dlq.h"
#include "op.h"
#include "procdefs.h"
#include "status.h"

struct obj_template_t;
struct server_cb_t;
struct session_cb_t;
struct val_value_t;

// One queued edit: a top-level configuration node with the subtree to send.
struct config_edit_t {
    dlq_hdr_t qhdr;
    val_value_t *edit_value;  // owned
    op_editop_t edit_op;
};

// A record that owns the value (freed here when memory runs out), or null.
config_edit_t *new_config_edit(op_editop_t edit_op, val_value_t *edit_value);
// Frees the value and the record; null is ignored.
void free_config_edit(config_edit_t *edit);
// Frees the queued and the sent edits of the record.
void free_config_edits(session_cb_t *session_cb);

// The operation of the current line: merge, or in a "no" line remove on NETCONF 1.1 and in
// program mode 2, delete otherwise.
op_editop_t config_line_op(session_cb_t *session_cb);

// Adds a new node (taken over) at the current position; 224 for a node the line named twice
// at the top, 274 for a leaf position without a parent node.
status_t config_add_node(session_cb_t *session_cb, val_value_t *newval);
// The end of a line that named nodes; start_obj is the line's start object, leaf_set whether
// the line set a leaf or leaf-list value.
status_t config_end_of_line(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *start_obj,
                            boolean leaf_set);
// Queues the working tree as an edit (merged into a queued one in manual mode).
status_t config_queue_edit(session_cb_t *session_cb);
// Trims what was queued off the working tree; apply_now also drops the current node's children.
status_t config_trim_tree(server_cb_t *server_cb, session_cb_t *session_cb, boolean apply_now);
// The keyword "exit": leaves one level (at the top, configure mode).
status_t config_exit_level(server_cb_t *server_cb, session_cb_t *session_cb);
// Sends the queued edits as one <edit-config> (command mode 14); 0 when none are queued.
status_t config_apply_edits(server_cb_t *server_cb, session_cb_t *session_cb);
// Frees the working tree and clears the positions in it.
void config_free_tree(session_cb_t *session_cb);

// The node of the cached configuration that a sent deleting edit removed is taken out of it,
// unless auto-configure keeps the cache.
void check_updating_config_tree(session_cb_t *session_cb, val_value_t *edit_value, op_editop_t edit_op);

// The reply to configure mode's <edit-config>: on success the kept edits go and the save
// runs (unless config-commit-mode waits for config-commit); on error they are queued again.
status_t config_edit_reply(server_cb_t *server_cb, session_cb_t *session_cb, boolean error);
// The reply to another engine request configure mode is told of (its command mode ends); a
// save's own steps are quarn_save's.
status_t config_save_reply(server_cb_t *server_cb, session_cb_t *session_cb, boolean error);

// Records a filled parameter set as a test step: no test is recorded yet, so nothing.
status_t new_step_valset(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *obj,
                         val_value_t *valset);
