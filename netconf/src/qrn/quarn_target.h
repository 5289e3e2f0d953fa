#pragma once
// The node a retrieval or edit command works on, from its parameters (target, urltarget,
// select, value, varref, match-names, alt-names of the command module): a chain of values from
// the top of the data tree down to the target, with the target's content at the bottom; and
// the small routines the edit commands and configure mode apply to such chains (key filling,
// ancestors, insert and operation attributes, pruning, matching nodes of two trees). Under the
// API lock, on the thread that runs the engine.

#include "op.h"
#include "procdefs.h"
#include "status.h"

struct obj_template_t;
struct server_cb_t;
struct session_cb_t;
struct val_value_t;

// The content the parameter set valset of command rpc names, or null. *top is the top of the
// chain that holds it (the content itself when it is the top; null for a variable's copy or a
// select value); the caller owns the chain. optional is the optional mode for the call;
// isdelete is set for the delete and remove edits, isall for delete-all and remove-all; fill
// lets missing content be asked for; write is set for the edit commands. Null with *res 0 when
// the path names no node; null with *res set on failure, the chain freed. A skipped fill gives
// the target node with 0.
val_value_t *get_content_from_choice(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                                     val_value_t *valset, boolean optional, boolean isdelete, boolean isall,
                                     boolean fill, boolean write, status_t *res, val_value_t **top);

// The missing keys of every list entry from target_value up to top (only in write, keys-only or
// optional mode), asked for when ask is set, each entry's keys then in key order with its
// index rebuilt. 274 on an interrupt.
status_t fill_list_keys(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                        val_value_t *top, val_value_t *target_value, boolean ask, boolean write,
                        boolean keys_only);

// Adds the node of obj under *chain (the chain's current node) and makes it current: a leafy
// obj must be target_value's own object (its value goes in, a key adds nothing); a container
// becomes a new empty node (target_value when it is the target); a list that is the target
// goes in as it is, any other a new entry whose keys come from target_value or, with
// ask_keys, are asked for (a container already under *chain is taken as it is); a choice or
// case adds nothing unless it is the target, whose
// children then move in and target_value is freed. On failure target_value stays the caller's.
status_t add_target_node(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                         val_value_t *target_value, obj_template_t *obj, boolean ask_keys,
                         val_value_t **chain);
// Adds obj's ancestors below the root, outermost first, under top (the chain starts there when
// *chain is null), then obj itself; *chain ends at the last node added.
status_t add_target_path(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                         val_value_t *target_value, obj_template_t *obj, boolean ask_keys, val_value_t *top,
                         val_value_t **chain);
// add_target_path with keys asked for.
status_t add_target_path_all(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                             val_value_t *target_value, obj_template_t *obj, val_value_t *top,
                             val_value_t **chain);

// The YANG insert attribute of an ordered entry (first, last, before, after); before and after
// add the value (leaf-list entry) or key (list entry) attribute holding reference_entry. 250
// while the attribute objects are not loaded.
status_t add_insert_attrs(val_value_t *val, op_insertop_t insert_op, const xmlChar *reference_entry);
// The operation attribute on the value, or on each child of a choice or case value (and of a
// container when to_children is set); the first failure.
status_t add_edit_operation(val_value_t *val, op_editop_t operation, boolean to_children);
// Removes the childless non-presence containers with when-statements that count as mandatory
// from below the value; a container emptied by this stays.
void prune_empty_np_containers(val_value_t *val);

// The node of the tree under other_root that corresponds to node: for node equal to stop, or
// without parent, the first child of other_root that matches it, else the matching child under
// the node found for its parent. Null when a step finds nothing.
val_value_t *find_matching_node(val_value_t *node, val_value_t *stop, val_value_t *other_root);
// The candidate itself when it is the same instance as node, else its child that matches
// node and is the same instance; null otherwise.
val_value_t *match_node_or_child(val_value_t *candidate, val_value_t *node);
// The candidate when it is the same instance as node, else (for a container or list node) the
// first matching descendant down a chain of first matches that is; null when none is.
val_value_t *match_node_descendant(val_value_t *candidate, val_value_t *node);
