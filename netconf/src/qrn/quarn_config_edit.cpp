/*
 * Turns the nodes of a configure-mode line into edits and sends them to the server.
 * config_add_node grows the working tree under config_root and moves the position config_cur;
 * config_end_of_line then marks the operation on the last node and, by edit mode and level, queues
 * the tree, applies it or just enters a level. Queued records hold clones, so the tree can be
 * trimmed or freed without touching them. config_apply_edits moves the records from config_editQ
 * to config_sentQ and sends copies of their values in one request. The records wait there until
 * config_edit_reply frees them or puts them back in front of the queue.
 */
#include "quarn_config_edit.h"

#include "log.h"
#include "mgr_ses.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_scope.h"
#include "obj_search.h"
#include "obj_walk.h"
#include "qmx.h"
#include "qmx_mem.h"
#include "quarn_autoconfig.h"
#include "quarn_config.h"
#include "quarn_edit.h"
#include "quarn_save.h"
#include "quarn_show.h"
#include "quarn_utils.h"
#include "quarn_vars.h"
#include "server_cb.h"
#include "ses.h"
#include "session_cb.h"
#include "val.h"
#include "val_attr.h"
#include "val_clone.h"
#include "val_cmp.h"
#include "val_dump.h"
#include "xml_util.h"
#include "xml_val.h"
#include "xmlns.h"

namespace {

// Line mode queues and sends as a line finishes. Level mode queues while inside a level and sends
// when the level is left or a line finishes at the top. Manual mode only queues here; sending is
// left to whoever calls config_apply_edits.
constexpr uint32_t MODE_LINE = 1;
constexpr uint32_t MODE_LEVEL = 2;
constexpr uint32_t MODE_MANUAL = 3;

using qmx_text::C;
using qmx_text::X;

uint32_t edit_mode(const session_cb_t *session_cb) {
    return session_cb->session_vars.config_edit_mode;
}

// False for null and for a value without an object, so the result of a lookup can be passed in
// unchecked.
bool is_list_entry(const val_value_t *val) {
    return val && val->obj && obj_is_list(val->obj);
}

bool is_leafy(const val_value_t *val) {
    return val && val->obj && obj_is_leafy(val->obj);
}

bool is_key(const val_value_t *val) {
    return val && val->obj && obj_is_key(val->obj);
}

// Same object and, for a list entry, the same keys.
bool same_instance(const val_value_t *a, const val_value_t *b) {
    // Objects are compared by address, and null matches nothing, not even null. Two leaf-list
    // entries with different values still count as the same instance, so callers that must tell
    // them apart add val_compare.
    if (!a || !b || a->obj != b->obj) {
        return false;
    }
    return !is_list_entry(a) || val_index_match(a, b);
}

// Merge and replace are not in the set, so a queued replace does not count as a delete in
// any_queued_delete.
bool deletes(op_editop_t op) {
    return op == OP_EDITOP_DELETE || op == OP_EDITOP_REMOVE || op == OP_EDITOP_DELETE_ALL ||
           op == OP_EDITOP_REMOVE_ALL;
}

// Only the way down to a level: containers and list entries with their keys, nothing set and
// no operation. Entering a level and leaving it changes nothing on the server.
bool path_only(const val_value_t *val) {
    // A key only says which entry is meant, so it passes; any other leaf is a value being set. An
    // entry interface "eth0" alone is a bare path, while the same entry with an mtu leaf, or with
    // a remove mark on it, is not.
    if (val->editop != OP_EDITOP_NONE || (is_leafy(val) && !is_key(val))) {
        return false;
    }
    for (const val_value_t *child = val_get_first_child(val); child; child = val_get_next_child(child)) {
        if (!path_only(child)) {
            return false;
        }
    }
    return true;
}

// Looks at the operation of the queued records, not at the marks on nodes inside their values.
bool any_queued_delete(session_cb_t *session_cb) {
    for (auto *edit = dlq_firstRec<config_edit_t>(&session_cb->config_editQ); edit;
         edit = dlq_nextRec(edit)) {
        if (deletes(edit->edit_op)) {
            return true;
        }
    }
    return false;
}

// Works for a top node too, which has no parent to be taken from. Session pointers into the
// subtree are not touched, so a caller has to clear or move those that may point there.
void remove_free(val_value_t *val) {
    if (val->parent) {
        val_remove_child(val);
    }
    val_free_value(val);
}

// The operation attribute the request carries, and the node's own mark the merges read.
status_t mark_op(val_value_t *val, op_editop_t op) {
    // The mark is set only once the attribute is in place, so the request and the merges cannot
    // disagree about the node.
    const status_t res = val_add_operation_attr(val, op);
    if (res == NO_ERR) {
        val->editop = op;
    }
    return res;
}

// config_deleted is a separate clone, not a pointer into the working tree, so the tree is
// unaffected.
void drop_deleted(session_cb_t *session_cb) {
    val_free_value(session_cb->config_deleted);
    session_cb->config_deleted = nullptr;
}

// The queued edit for the working tree's top node (for config_last_set without a tree).
config_edit_t *find_queued(session_cb_t *session_cb) {
    // Each record holds a whole tree from its top node, so the search climbs to the top before
    // comparing. Without a tree, config_last_set stands in; config_add_node sets it to the still
    // unattached node before calling here.
    const val_value_t *node = session_cb->config_root ? session_cb->config_root : session_cb->config_last_set;
    while (node && node->parent) {
        node = node->parent;
    }
    if (!node) {
        return nullptr;
    }
    for (auto *edit = dlq_firstRec<config_edit_t>(&session_cb->config_editQ); edit;
         edit = dlq_nextRec(edit)) {
        if (same_instance(edit->edit_value, node)) {
            return edit;
        }
    }
    return nullptr;
}

// Children of the other cases of val's choice go from parent.
void clear_other_cases(val_value_t *parent, const val_value_t *val) {
    // A YANG choice allows data from one case at a time. Choice and case exist only in the schema,
    // so in the data tree the children of different cases are plain siblings, told apart by the
    // parent of their objects. If case a holds x and case b holds y, setting y removes x.
    obj_template_t *casobj = val->obj ? val->obj->parent : nullptr;
    if (!casobj || !obj_is_case(casobj)) {
        return;
    }
    obj_template_t *choice = casobj->parent;
    for (val_value_t *child = val_get_first_child(parent); child;) {
        // The successor is read first because child may be freed below.
        val_value_t *next = val_get_next_child(child);
        obj_template_t *other = child->obj ? child->obj->parent : nullptr;
        if (other && other != casobj && obj_is_case(other) && other->parent == choice) {
            remove_free(child);
        }
        child = next;
    }
}

// A copy of src's subtree merged into dst (same instance): leaves replace theirs, interior
// nodes merge, new nodes are added. false when memory runs out.
bool merge_into(val_value_t *dst, const val_value_t *src) {
    for (val_value_t *child = val_get_first_child(src); child; child = val_get_next_child(child)) {
        if (is_key(child) && is_list_entry(dst)) {
            continue;  // the same instance has the same keys, and its index points at them
        }
        val_value_t *match = val_first_child_match(dst, child);
        // Merging goes deeper only when neither side carries an operation of its own. A node
        // marked for delete or replace on either side has to be taken over whole, so it falls
        // through and the copy takes the place of the match.
        if (match && !is_leafy(child) && same_instance(match, child) && !child->editop && !match->editop) {
            if (!merge_into(match, child)) {
                return false;
            }
            continue;
        }
        // A leaf-list match with a different value stays and the copy is added beside it: 5 in dst
        // and 7 in src give both. An equal value removes the old entry first, so the value does
        // not appear twice.
        if (match && (!is_leafy(child) || !obj_is_leaf_list(child->obj) || val_compare(match, child) == 0)) {
            remove_free(match);
        }
        val_value_t *copy = val_clone(child);
        if (!copy) {
            log_error("\nError: malloc failed");
            return false;
        }
        clear_other_cases(dst, copy);
        val_add_child(copy, dst);
    }
    return true;
}

// Manual mode: the working tree goes into the queued edit of the same top node.
status_t merge_queued(session_cb_t *session_cb, config_edit_t *edit, op_editop_t op) {
    val_value_t *root = session_cb->config_root;
    // find_queued may have matched through config_last_set with no tree present. There is nothing
    // to merge then, and the queued edit stays as it was.
    if (!root || !same_instance(edit->edit_value, root)) {
        log_debug2("\nEditing failed for config-edit-mode manual.");
        return ERR_OPERATION_FAILED;
    }
    if (op != edit->edit_op && !deletes(op)) {
        // A merge after a queued delete of the same node: the new content takes its place.
        val_value_t *copy = val_clone(root);
        // The clone comes before the free, so a failed allocation leaves the queued edit intact.
        if (!copy) {
            log_error("\nError: malloc failed");
            return ERR_INT_MALLOC_FAILED;
        }
        val_free_value(edit->edit_value);
        edit->edit_value = copy;
        edit->edit_op = op;
        return NO_ERR;
    }
    // merge_into handles only children, so the mark on the top node itself has to be carried over
    // here.
    if (root->editop) {
        edit->edit_value->editop = root->editop;
    }
    if (!merge_into(edit->edit_value, root)) {
        log_debug2("\nEditing failed for config-edit-mode manual.");
        return ERR_INT_MALLOC_FAILED;
    }
    // One delete merged in makes the whole record count as a delete for any_queued_delete and
    // config_apply_edits. What the server removes is still decided by the marks on the nodes in
    // edit_value.
    if (deletes(op)) {
        edit->edit_op = op;
    }
    return NO_ERR;
}

// In manual mode the tree is kept only while there is a level to stand in. With no config_path and
// config_obj null or neither list nor container, the line ended at the top and the tree can go.
// config_queue_edit calls this only after the content has reached the queue.
void manual_cleanup(session_cb_t *session_cb) {
    obj_template_t *obj = session_cb->config_obj;
    if (edit_mode(session_cb) == MODE_MANUAL && session_cb->config_root && !session_cb->config_path &&
        (!obj || (!obj_is_list(obj) && !obj_is_container(obj)))) {
        config_free_tree(session_cb);
        session_cb->config_line_start = nullptr;
        session_cb->config_obj = nullptr;
        session_cb->config_last_set = nullptr;
    }
}

// Moves one level up in the working tree.
void level_up(session_cb_t *session_cb) {
    val_value_t *cur = session_cb->config_cur;
    if (!cur) {
        return;
    }
    // The node may be freed below, so no session pointer to it may remain.
    if (session_cb->config_line_start == cur) {
        session_cb->config_line_start = nullptr;
    }
    val_value_t *parent = cur->parent;
    // Manual mode just moves the position: the node that was left stays in the tree for later
    // merges, and only a top node is freed. The other modes take the node out, so the next queued
    // copy of the tree does not repeat it.
    if (edit_mode(session_cb) == MODE_MANUAL) {
        session_cb->config_cur = parent;
        if (!parent) {
            session_cb->config_root = nullptr;
            val_free_value(cur);
        }
        return;
    }
    if (session_cb->config_first_new == cur) {
        session_cb->config_first_new = nullptr;
    }
    if (session_cb->config_last_set == cur) {
        session_cb->config_last_set = nullptr;
    }
    remove_free(cur);
    session_cb->config_cur = parent;
    if (!parent) {
        session_cb->config_root = nullptr;
    }
}

// Finishing a line: queue, trim, and maybe apply.
status_t finish_line(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *start_obj,
                     boolean apply_now, boolean leaf_set) {
    // Checked before queueing, so a refused line adds no record. apply_now matters only in level
    // mode with no start_obj: line mode applies whenever queueing worked, and manual mode does not
    // apply here at all.
    if (start_obj && obj_is_choice(start_obj)) {
        log_error("\nError: choice object '%s' cannot be set\n", C(obj_get_name(start_obj)));
        return ERR_INVALID_VALUE;
    }
    // Queue first, trim after: the record is a clone, so nothing removed from the tree below is
    // lost from the edit.
    const status_t queued = config_queue_edit(session_cb);
    status_t res = queued;
    const boolean keep = session_cb->config_keep_tree;
    switch (edit_mode(session_cb)) {
        case MODE_LEVEL:
            // A line given inside a level is only queued; config_exit_level sends it when the
            // level is left.
            if (start_obj || queued != NO_ERR) {
                (void)config_trim_tree(server_cb, session_cb, FALSE);
            } else {
                (void)config_trim_tree(server_cb, session_cb, apply_now);
                // At the top there may be no level to leave later, so the edit is sent now unless
                // the line ended in a node whose tree is kept and did not ask for it.
                if (apply_now || !keep) {
                    res = config_apply_edits(server_cb, session_cb);
                    if (!keep) {
                        config_free_tree(session_cb);
                    }
                }
            }
            break;
        case MODE_MANUAL:
            (void)config_trim_tree(server_cb, session_cb, FALSE);
            if (!start_obj && queued == NO_ERR && !keep) {
                config_free_tree(session_cb);
            }
            break;
        default: {
            // Line mode: what the line set is taken out of the tree again once queued.
            if (val_value_t *v = session_cb->config_cur) {
                val_value_t *p = v->parent;
                val_value_t *f = val_get_first_child(v);
                if (!f) {
                    // The position is on the leaf just set. Inside interface "eth0", the line "mtu
                    // 1500" has queued eth0 with its mtu; the leaf now goes and the position
                    // returns to eth0, so a following "description x" queues eth0 with the
                    // description alone.
                    if (is_leafy(v) && p) {
                        remove_free(v);
                        session_cb->config_cur = p;
                    }
                } else if (!is_list_entry(v)) {
                    if (is_leafy(f)) {
                        remove_free(f);
                    }
                } else {
                    // Keys are passed over, since without them the entry could no longer be
                    // identified; the first other leaf is what goes.
                    val_value_t *leaf = nullptr;
                    for (val_value_t *c = f; c && !leaf; c = val_get_next_child(c)) {
                        if (is_leafy(c) && !is_key(c)) {
                            leaf = c;
                        }
                    }
                    if (leaf) {
                        remove_free(leaf);
                    } else if (p && (is_list_entry(p) || (is_key(f) && any_queued_delete(session_cb)))) {
                        // An entry with no leaf of its own goes as a whole when it is nested in
                        // another entry or a delete is queued. Position and object move to the
                        // parent together, because the prompt path and the next node added depend
                        // on both.
                        remove_free(v);
                        session_cb->config_cur = p;
                        session_cb->config_obj = p->obj;
                    }
                }
            }
            // After a failed queueing, res already holds the error and nothing is sent.
            if (queued == NO_ERR) {
                res = config_apply_edits(server_cb, session_cb);
            }
            break;
        }
    }
    // Setting a leaf or deleting does not change the level, however deep the line reached. A line
    // that named a container and then a leaf inside it returns to the node it started from.
    if (leaf_set || session_cb->config_no) {
        session_cb->config_obj = start_obj;
        val_value_t *start = session_cb->config_line_start;
        if (start && start != session_cb->config_cur && start->obj == start_obj) {
            session_cb->config_cur = start;
        }
    }
    return res;
}

// False without a manager session, so config_line_op then decides by the program mode alone.
bool netconf11(const session_cb_t *session_cb) {
    const ses_scb_t *scb = session_cb->mgr_sid ? mgr_ses_get_scb(session_cb->mgr_sid) : nullptr;
    return scb && scb->protocol == QMX_PROTO_NETCONF11;
}

// Puts the sent edits back in front of the queue, in their order.
void requeue_sent(session_cb_t *session_cb) {
    if (dlq_isEmpty(&session_cb->config_sentQ)) {
        return;
    }
    // Unsent edits are appended behind the sent ones and the joined list moves back as a block.
    // With A and B sent and C waiting, the queue becomes A, B, C and the sent list is empty.
    while (!dlq_isEmpty(&session_cb->config_editQ)) {
        dlq_enque(dlq_deque(&session_cb->config_editQ), &session_cb->config_sentQ);
    }
    dlq_block_enque(&session_cb->config_sentQ, &session_cb->config_editQ);
    session_cb->config_pending = TRUE;
}

}  // namespace

// Takes ownership of edit_value even on failure, when it is freed here; the caller must not free
// it again.
config_edit_t *new_config_edit(op_editop_t edit_op, val_value_t *edit_value) {
    auto *edit = static_cast<config_edit_t *>(qmx_mem_zalloc(sizeof(config_edit_t)));
    if (!edit) {
        val_free_value(edit_value);
        return nullptr;
    }
    edit->edit_value = edit_value;
    edit->edit_op = edit_op;
    return edit;
}

// A record still linked must be taken off its queue first, as the links are freed with it.
void free_config_edit(config_edit_t *edit) {
    if (!edit) {
        return;
    }
    val_free_value(edit->edit_value);
    qmx_mem_free(edit);
}

void free_config_edits(session_cb_t *session_cb) {
    QMX_VOID_IF_MISSING(!session_cb);
    // The sent list is included, so records whose reply has not arrived are released too. The
    // working tree is separate and needs config_free_tree.
    for (dlq_hdr_t *queue : {&session_cb->config_editQ, &session_cb->config_sentQ}) {
        while (auto *edit = dlq_dequeRec<config_edit_t>(queue)) {
            free_config_edit(edit);
        }
    }
}

op_editop_t config_line_op(session_cb_t *session_cb) {
    if (!session_cb->config_no) {
        return OP_EDITOP_MERGE;
    }
    // In NETCONF, delete fails when the data does not exist while remove ignores that, and remove
    // came only with base 1.1. So "no" uses remove on a 1.1 session, or in program mode 2 whatever
    // the session speaks, and delete otherwise.
    return netconf11(session_cb) || get_program_mode() == 2 ? OP_EDITOP_REMOVE : OP_EDITOP_DELETE;
}

// The other four pointers lead into the tree that config_root owns, so they are cleared with it.
// config_obj, config_path and the queues are left alone; callers that return to the top reset
// config_obj themselves.
void config_free_tree(session_cb_t *session_cb) {
    val_free_value(session_cb->config_root);
    session_cb->config_root = nullptr;
    session_cb->config_cur = nullptr;
    session_cb->config_first_new = nullptr;
    session_cb->config_last_set = nullptr;
    session_cb->config_line_start = nullptr;
}

// Past the null check, newval belongs to this function: it is attached to the tree or freed, on
// errors and also when the tree already has the node. After the call, continue from config_cur,
// not from newval.
status_t config_add_node(session_cb_t *session_cb, val_value_t *newval) {
    QMX_RET_IF_MISSING(!session_cb || !newval, ERR_INT_NULL_PTR);
    const op_editop_t op = config_line_op(session_cb);
    const bool manual = edit_mode(session_cb) == MODE_MANUAL;
    // The real parent skips choice and case, so a node inside a top-level choice still counts as a
    // top node.
    obj_template_t *parentobj = newval->obj ? obj_get_real_parent(newval->obj) : nullptr;
    const bool top = !parentobj || obj_is_root(parentobj);
    // Must come before find_queued, which falls back to this pointer when there is no tree.
    session_cb->config_last_set = newval;
    bool dropped_top = false;
    config_edit_t *queued = find_queued(session_cb);
    // New content after an unsent delete of the same top node has to go out as a replace; a plain
    // merge would leave on the server what the delete was meant to take away.
    if (queued &&
        (queued->edit_op == OP_EDITOP_REPLACE || (op == OP_EDITOP_MERGE && deletes(queued->edit_op)))) {
        session_cb->config_replace = TRUE;
        // The new tree will be queued as a record of its own, so the old one is dropped. Manual
        // mode keeps it, because there merge_queued updates the record in place.
        if (top && !manual) {
            dlq_remove(&queued->qhdr);
            free_config_edit(queued);
            queued = nullptr;
            session_cb->config_replace_top = TRUE;
            dropped_top = true;
        } else if (val_value_t *deleted = session_cb->config_deleted;
                   deleted && (is_leafy(deleted) || !deleted->parent) && !same_instance(deleted, newval)) {
            // The last "no" named a different node, so this one replaces nothing. After "no mtu",
            // the line "description x" finds mtu in config_deleted, clears the flag and gives the
            // queued record the merge operation.
            session_cb->config_replace = FALSE;
            queued->edit_op = op;
        }
    }
    // Only now, since the test above still needed it. So just the first node added after a "no"
    // line is compared with what that line deleted.
    drop_deleted(session_cb);
    // Set anew for each node, so the last one on the line decides. It is false only for a
    // top-level node that is neither a list nor a leaf-list, such as a top container.
    session_cb->config_keep_tree =
        (obj_is_leaf_list(newval->obj) || obj_is_list(newval->obj) || !top) ? TRUE : FALSE;
    val_value_t *cur = session_cb->config_cur;
    if (!cur) {
        // A top node with no position: it starts the working tree (an older one goes).
        if (session_cb->config_root != newval) {
            val_free_value(session_cb->config_root);
        }
        session_cb->config_root = newval;
    } else if (is_leafy(cur)) {
        // A leaf cannot hold children, so the new node becomes its sibling. A leaf without a
        // parent offers no place for one.
        val_value_t *parent = cur->parent;
        if (!parent) {
            val_free_value(newval);
            session_cb->config_last_set = nullptr;
            return ERR_OPERATION_FAILED;
        }
        // A leaf-list may hold several entries, so it is not checked here. For other nodes a
        // second setting is an error without a config_path, and inside a level the later value
        // wins.
        if (val_value_t *old =
                obj_is_leaf_list(newval->obj) ? nullptr : val_find_child_obj(parent, newval->obj)) {
            if (!session_cb->config_path) {
                log_error("\nError: leaf %s already set\n", C(obj_get_name(newval->obj)));
                val_free_value(newval);
                session_cb->config_last_set = nullptr;
                return ERR_DUPLICATE_ENTRY;
            }
            if (session_cb->config_first_new == old) {
                session_cb->config_first_new = nullptr;
            }
            // old may be the current leaf itself; config_cur is moved to newval before it is read
            // again.
            remove_free(old);
        }
        clear_other_cases(parent, newval);
        val_add_child(newval, parent);
    } else {
        val_value_t *target = cur;
        // The position can be on a node of the same level as the new one. With the position on
        // interface "eth0", a new interface "eth1" has the same real parent and belongs beside
        // eth0, not inside it.
        if (cur->obj && newval->obj && cur->parent && obj_get_real_parent(cur->obj) == parentobj &&
            cur->obj != parentobj) {
            target = cur->parent;  // a sibling of the current node
        }
        val_value_t *existing = val_first_child_match(target, newval);
        if (existing && !is_leafy(newval) && same_instance(existing, newval)) {
            if (!session_cb->config_path && target == cur && !cur->parent &&
                session_cb->config_line_start == nullptr) {
                log_error("\nError: leaf %s already set\n", C(obj_get_name(newval->obj)));
                val_free_value(newval);
                session_cb->config_last_set = nullptr;
                return ERR_DUPLICATE_ENTRY;
            }
            if (!session_cb->config_replace) {
                // Named again: the walk goes on in the node the tree has.
                val_free_value(newval);
                session_cb->config_cur = existing;
                session_cb->config_last_set = existing;
                return NO_ERR;
            }
            // In a replace the node must start empty, so what the tree held for it goes.
            remove_free(existing);
        } else if (existing && is_leafy(newval)) {
            if (!obj_is_leaf_list(newval->obj)) {
                if (!session_cb->config_path && !cur->parent && cur == session_cb->config_line_start) {
                    log_error("\nError: leaf %s already set\n", C(obj_get_name(newval->obj)));
                    val_free_value(newval);
                    session_cb->config_last_set = nullptr;
                    return ERR_DUPLICATE_ENTRY;
                }
                remove_free(existing);
            } else if (val_compare(existing, newval) == 0) {
                remove_free(existing);
            } else {
                // The first match has another value, so the remaining entries are searched for an
                // equal one. Naming 7 when the tree holds 5 and 7 drops the old 7, and after the
                // add below there is one of each.
                for (val_value_t *c = val_get_first_child(target); c;) {
                    val_value_t *next = val_get_next_child(c);
                    if (c->obj == newval->obj && val_compare(c, newval) == 0) {
                        remove_free(c);
                    }
                    c = next;
                }
            }
        }
        if (dropped_top && !obj_is_case(parentobj ? parentobj : newval->obj) && top) {
            // The queued edit of this top node went: the node starts a new working tree.
            config_free_tree(session_cb);
            // newval is not yet attached to the old tree, so it survives the free. The position
            // pointers cleared by the free are set again below.
            session_cb->config_root = newval;
        } else {
            // Must happen before the request is built: data from two cases of one choice is not
            // valid together.
            clear_other_cases(target, newval);
            val_add_child(newval, target);
        }
    }
    if (session_cb->config_replace_top && !session_cb->config_path && !top) {
        (void)mark_op(newval, OP_EDITOP_REPLACE);
    }
    session_cb->config_cur = newval;
    // Later nodes do not move this pointer; it stays on the first node added since it was last
    // cleared.
    if (!session_cb->config_first_new) {
        session_cb->config_first_new = newval;
    }
    session_cb->config_last_set = newval;
    return NO_ERR;
}

// start_obj is the object of the level the line was entered in, null at the top. The line ends in
// one of three ways: it is queued and perhaps applied, it opens a new level without queueing
// anything, or it leaves the level as it was.
status_t config_end_of_line(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *start_obj,
                            boolean leaf_set) {
    QMX_RET_IF_MISSING(!session_cb, ERR_INT_NULL_PTR);
    drop_deleted(session_cb);
    const boolean no = session_cb->config_no;
    if (val_value_t *cur = session_cb->config_cur) {
        status_t res = NO_ERR;
        if (no && !session_cb->config_replace) {
            // Only the deepest node the line named gets the operation; the nodes above it serve as
            // the path and stay unmarked.
            res = mark_op(cur, config_line_op(session_cb));
            if (res == NO_ERR) {
                // A clone is kept because finish_line may remove the node from the tree, while the
                // next config_add_node still has to compare against it.
                session_cb->config_deleted = val_clone(cur);
                session_cb->config_pending = TRUE;
            }
        } else if (session_cb->config_replace || session_cb->config_replace_top) {
            res = mark_op(cur, OP_EDITOP_REPLACE);
            session_cb->config_pending = TRUE;
        }
        if (res != NO_ERR) {
            return res;
        }
    }
    obj_template_t *x = session_cb->config_obj;
    const uint32_t mode = edit_mode(session_cb);
    const boolean keep = session_cb->config_keep_tree;
    status_t res = NO_ERR;
    bool handled = false;
    // A leaf or a "no" does not open a level. At the top the line is finished at once; inside a
    // level, x is set back to start_obj and the branch below treats the level as unchanged.
    if (!x || leaf_set || no) {
        if (!start_obj) {
            res = finish_line(server_cb, session_cb, start_obj, TRUE, leaf_set);
            handled = true;
        } else {
            x = start_obj;
        }
    }
    if (!handled && x == start_obj) {
        const bool top = !x || obj_is_root(obj_get_real_parent(x)) || !obj_get_real_parent(x);
        if (mode == MODE_LINE) {
            res = finish_line(server_cb, session_cb, start_obj, no, leaf_set);
        } else if (mode == MODE_LEVEL) {
            // A list or leaf-list entry, or any node below the top, is queued here and waits for
            // the level to be left.
            if (keep) {
                res = finish_line(server_cb, session_cb, start_obj, FALSE, leaf_set);
            } else if (no) {
                res = finish_line(server_cb, session_cb, start_obj, TRUE, leaf_set);
            } else if (top) {
                res = finish_line(server_cb, session_cb, start_obj, FALSE, leaf_set);
            }
        } else {
            res = finish_line(server_cb, session_cb, start_obj, no, leaf_set);
        }
    } else if (!handled) {
        // A node without writable children offers nothing to set inside, so it is finished
        // immediately and not opened as a level.
        const bool rw = obj_has_rw_children(x);
        bool enter = false;
        if (mode == MODE_LINE) {
            res = finish_line(server_cb, session_cb, start_obj, rw ? FALSE : TRUE, leaf_set);
        } else if (mode == MODE_LEVEL) {
            // In level mode, "interfaces" alone at the top is a container with keep false, so the
            // level opens and nothing is queued. Followed by interface "eth0" on the same line,
            // keep is true and the path is queued.
            if (rw && !keep) {
                enter = true;
            } else {
                res = finish_line(server_cb, session_cb, start_obj, rw ? FALSE : TRUE, leaf_set);
            }
        } else if (keep || !rw) {
            res = finish_line(server_cb, session_cb, start_obj, FALSE, leaf_set);
        } else {
            enter = true;
        }
        if (enter) {
            if (obj_is_choice(x)) {
                log_error("\nError: choice object '%s' cannot be set\n", C(obj_get_name(x)));
                return ERR_INVALID_VALUE;
            }
            // Set although the queue may be empty: config_exit_level then sees pending content and
            // queues the tree.
            session_cb->config_pending = TRUE;
            log_debug("\nEntering config mode for %s %s\n", C(obj_get_typestr(x)), C(obj_get_name(x)));
        }
    }
    // Cleared only after finishing, because config_queue_edit picks the operation from this flag
    // and config_apply_edits the default operation.
    session_cb->config_no = FALSE;
    manual_cleanup(session_cb);
    // The path is rebuilt only when the line moved to another level.
    if (res == NO_ERR && session_cb->config_obj && session_cb->config_obj != start_obj) {
        res = set_config_path(session_cb);
    }
    return res;
}

status_t config_queue_edit(session_cb_t *session_cb) {
    QMX_RET_IF_MISSING(!session_cb, ERR_INT_NULL_PTR);
    const op_editop_t op = config_line_op(session_cb);
    config_edit_t *found = find_queued(session_cb);
    if (found && edit_mode(session_cb) == MODE_MANUAL) {
        status_t res = NO_ERR;
        // Content and operation equal to the queued record leave nothing to merge.
        if (!(session_cb->config_root && val_compare(session_cb->config_root, found->edit_value) == 0 &&
              found->edit_op == op)) {
            res = merge_queued(session_cb, found, op);
        }
        if (res == NO_ERR) {
            session_cb->config_pending = TRUE;
            manual_cleanup(session_cb);
        }
        return res;
    }
    // Outside manual mode the tree is queued afresh instead of merged, so the earlier record for
    // this top node is superseded. The new one goes to the end of the queue.
    if (found) {
        dlq_remove(&found->qhdr);
        free_config_edit(found);
    }
    // Having no tree is not an error; there is simply nothing to queue.
    if (!session_cb->config_root) {
        return NO_ERR;
    }
    val_value_t *copy = val_clone(session_cb->config_root);
    // new_config_edit frees the copy if it fails, so one check covers both allocations without a
    // leak.
    config_edit_t *edit = copy ? new_config_edit(op, copy) : nullptr;
    if (!edit) {
        log_error("\nError: malloc failed");
        return ERR_INT_MALLOC_FAILED;
    }
    dlq_enque(&edit->qhdr, &session_cb->config_editQ);
    // In manual mode this can free the tree just copied, so callers must read config_root and
    // config_cur again afterwards.
    manual_cleanup(session_cb);
    session_cb->config_pending = TRUE;
    return NO_ERR;
}

status_t config_trim_tree(server_cb_t *server_cb, session_cb_t *session_cb, boolean apply_now) {
    QMX_RET_IF_MISSING(!session_cb, ERR_INT_NULL_PTR);
    val_value_t *cur = session_cb->config_cur;
    if (!cur) {
        return NO_ERR;
    }
    // Without a line start there is no node to trim back to: the whole tree goes when applying,
    // otherwise it stays.
    if (!session_cb->config_line_start) {
        if (apply_now) {
            config_free_tree(session_cb);
            session_cb->config_obj = nullptr;
        }
        return NO_ERR;
    }
    if (any_queued_delete(session_cb)) {
        // A nested node that was deleted is left by moving up, which also removes it from the
        // tree. For a top node, or in the other modes, the delete is sent right away. Without
        // apply_now the tree stays as it is.
        if (edit_mode(session_cb) == MODE_LEVEL && cur->parent) {
            if (apply_now) {
                level_up(session_cb);
            }
        } else if (apply_now) {
            return config_apply_edits(server_cb, session_cb);
        }
        return NO_ERR;
    }
    if (apply_now) {
        for (val_value_t *child = val_get_first_child(cur); child;) {
            val_value_t *next = val_get_next_child(child);
            // Keys stay, because later lines still need them to identify the entry.
            if (!(is_list_entry(cur) && is_key(child))) {
                if (session_cb->config_first_new == child) {
                    session_cb->config_first_new = nullptr;
                }
                remove_free(child);
            }
            child = next;
        }
    }
    // A leaf-list entry cannot be a level, so the position goes back to its parent. The parent's
    // other values are dropped as well unless the line was a "no"; finish_line queued them before
    // trimming.
    if (edit_mode(session_cb) == MODE_MANUAL && cur->obj && obj_is_leaf_list(cur->obj) && cur->parent) {
        val_value_t *parent = cur->parent;
        if (!session_cb->config_no) {
            for (val_value_t *child = val_get_first_child(parent); child;) {
                val_value_t *next = val_get_next_child(child);
                if (!(is_list_entry(parent) && is_key(child))) {
                    if (session_cb->config_first_new == child) {
                        session_cb->config_first_new = nullptr;
                    }
                    if (session_cb->config_last_set == child) {
                        session_cb->config_last_set = nullptr;
                    }
                    remove_free(child);
                }
                child = next;
            }
        }
        // cur may have been freed in the loop, so the position comes from the parent saved
        // earlier.
        session_cb->config_cur = parent;
    }
    return NO_ERR;
}

status_t config_exit_level(server_cb_t *server_cb, session_cb_t *session_cb) {
    QMX_RET_IF_MISSING(!session_cb, ERR_INT_NULL_PTR);
    if (!session_cb->config_obj) {
        // At the top there is no level left, so exit ends configure mode, unless config_gotop is
        // set and the top itself was the goal.
        if (!session_cb->config_gotop) {
            exit_config_mode(server_cb, session_cb);
        }
        return NO_ERR;
    }
    status_t res = NO_ERR;
    const uint32_t mode = edit_mode(session_cb);
    if (mode != MODE_LINE && session_cb->config_root) {
        // Covers a level that was opened without queueing. For "interfaces" followed by exit in
        // level mode, the bare container is queued here, config_apply_edits drops it as a mere
        // path, and no request goes out.
        if (dlq_isEmpty(&session_cb->config_editQ) && session_cb->config_pending) {
            res = config_queue_edit(session_cb);
        }
        if (res == NO_ERR && mode == MODE_LEVEL) {
            res = config_apply_edits(server_cb, session_cb);
        }
    }
    // The level is left even if queueing or sending failed; res only carries the error to the
    // caller.
    val_value_t *cur = session_cb->config_cur;
    if (!cur || cur->parent) {
        obj_template_t *left = session_cb->config_obj;
        obj_template_t *up = obj_get_real_parent(left);
        session_cb->config_obj = up && !obj_is_root(up) ? up : nullptr;
        if (session_cb->config_obj) {
            // When the position is already on the parent, moving up once more would leave two
            // levels for one exit.
            if (left && left->parent && obj_is_case(left->parent) && cur &&
                cur->obj == session_cb->config_obj) {
                (void)config_trim_tree(server_cb, session_cb, FALSE);
            } else {
                level_up(session_cb);
            }
            return res;
        }
    }
    // Reached from a top-level node: the session is back at the top and holds no tree.
    session_cb->config_obj = nullptr;
    config_free_tree(session_cb);
    return res;
}

status_t config_apply_edits(server_cb_t *server_cb, session_cb_t *session_cb) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb, ERR_INT_NULL_PTR);
    if (dlq_isEmpty(&session_cb->config_editQ)) {
        log_debug2("\nSkipping apply, no edits");
        session_cb->config_pending = FALSE;
        return NO_ERR;
    }
    // Once edits go out, the next line no longer has an unsent delete to be compared with.
    drop_deleted(session_cb);
    const auto count = static_cast<uint32_t>(dlq_count(&session_cb->config_editQ));
    val_value_t *root = xml_val_new_struct(X("config"), xmlns_nc_id());
    if (!root) {
        log_error("\nError: malloc failed");
        return ERR_INT_MALLOC_FAILED;
    }
    // In line mode neighbouring records of one top node are combined. Records A, A, B go out as
    // one A and one B, while A, B, A stay three, so the order between different nodes is kept.
    const bool merge_runs = edit_mode(session_cb) == MODE_LINE && !session_cb->config_keep_tree;
    val_value_t *held = nullptr;
    status_t res = NO_ERR;
    // The records move to the sent list; only copies of their values go out.
    while (auto *edit = dlq_dequeRec<config_edit_t>(&session_cb->config_editQ)) {
        if (edit_mode(session_cb) != MODE_LINE && path_only(edit->edit_value)) {
            log_debug3("\nSkipping edit due to no change:\n");
            free_config_edit(edit);
            continue;
        }
        // Moved to the sent list before the clone is tried, so if that fails, requeue_sent
        // restores this record along with the others.
        dlq_enque(&edit->qhdr, &session_cb->config_sentQ);
        val_value_t *copy = val_clone(edit->edit_value);
        if (!copy) {
            res = ERR_INT_MALLOC_FAILED;
            break;
        }
        check_updating_config_tree(session_cb, edit->edit_value, edit->edit_op);
        if (deletes(edit->edit_op) && session_cb->config_line_start) {
            // The delete now travels with the record. Its node leaves the working tree, or the
            // next queued copy would carry the delete again; the position steps off it before it
            // is freed.
            for (val_value_t *c = val_get_first_child(session_cb->config_line_start); c;
                 c = val_get_next_child(c)) {
                if (!is_key(c)) {
                    if (session_cb->config_cur == c) {
                        session_cb->config_cur = session_cb->config_line_start;
                    }
                    remove_free(c);
                    break;
                }
            }
        }
        if (!merge_runs) {
            val_add_child(copy, root);
            continue;
        }
        if (held && same_instance(held, copy)) {
            if (!merge_into(held, copy)) {
                val_free_value(copy);
                res = ERR_INT_MALLOC_FAILED;
                break;
            }
            // merge_into adds clones of the children, so the copy itself is still ours to free.
            val_free_value(copy);
            continue;
        }
        if (held) {
            val_add_child(held, root);
        }
        held = copy;
    }
    // Done after a failure as well, so that freeing root also releases the held value.
    if (held) {
        val_add_child(held, root);
    }
    if (res != NO_ERR) {
        log_error("\nError: malloc failed");
        val_free_value(root);
        requeue_sent(session_cb);
        return res;
    }
    // All records were bare paths, so there is no change to send and this counts as success.
    if (!val_has_children(root)) {
        val_free_value(root);
        session_cb->config_pending = FALSE;
        return NO_ERR;
    }
    if (!merge_runs) {
        // Taken from the sent list, because skipped records are in count but never got there.
        const uint32_t sent = dlq_count(&session_cb->config_sentQ);
        log_info(sent == 1 ? "\nApplying %u edit\n" : "\nApplying %u edits\n", sent);
    }
    if (merge_runs) {
        const xmlChar *name = get_session_name(session_cb);
        if (get_program_mode() == 2) {
            log_debug(count == 1 ? "\nApplying %u edit\n" : "\nApplying %u edits\n", count);
        } else {
            log_info(
                count == 1 ? "\nApplying %u edit to session '%s'\n" : "\nApplying %u edits to session '%s'\n",
                count, name ? C(name) : "default");
        }
    }
    // With default operation none, the server acts only on nodes that carry an operation, so the
    // path down to a deleted node is not created by the request. Otherwise unmarked nodes are
    // merged.
    const op_defop_t defop = session_cb->config_no ? OP_DEFOP_NONE : OP_DEFOP_MERGE;
    session_cb->config_pending = FALSE;
    // Set before the send, and reset either by the reply handler or below when nothing was sent.
    session_cb->command_mode = CMD_MODE_CONFIG_EDIT;
    if (session_cb->session_vars.config_commit_mode) {
        show_config_edits(server_cb, session_cb);
    }
    // Nothing here uses or frees root after this call, whatever its result.
    res =
        send_edit_config(server_cb, session_cb, nullptr, root, TRUE, session_cb->session_vars.timeout, defop);
    if (res != NO_ERR) {
        session_cb->command_mode = CMD_MODE_NORMAL;
        // The edits return to the queue and are pending again, so a later apply can retry them.
        requeue_sent(session_cb);
        return res;
    }
    // Success here means only that the request went out; the records stay in the sent list until
    // config_edit_reply.
    autoconfig_mark_stale(session_cb);
    return NO_ERR;
}

void check_updating_config_tree(session_cb_t *session_cb, val_value_t *edit_value, op_editop_t edit_op) {
    // Only deletes matter, and only when a cached tree exists and both autoconfig settings are
    // off.
    if (!deletes(edit_op) || session_cb->session_vars.autoconfig ||
        session_cb->session_vars.autoconfig_conf_mode || !session_cb->config_tree || !edit_value) {
        return;
    }
    log_debug3("\ncheck_updating_config_tree()");
    if (log_get_debug_level() >= LOG_DEBUG_DEBUG3) {
        log_debug3("\nbefore config_tree is updated.");
        val_dump_value(session_cb->config_tree, 0, LOG_DEBUG_DEBUG3);
    }
    // Down the edit's path to the node that carries the delete.
    val_value_t *cached = session_cb->config_tree;
    // Walks the edit and the cached tree side by side, following the first child that is not a
    // key. For interfaces, interface "eth0", mtu marked remove, it matches the first two and takes
    // mtu out of the cache. If the cache lacks a step, there is nothing to remove.
    for (const val_value_t *node = edit_value; node && cached;) {
        val_value_t *match = nullptr;
        for (val_value_t *c = val_get_first_child(cached); c && !match; c = val_get_next_child(c)) {
            // same_instance ignores leaf values, so leaf-list entries are also compared by value;
            // otherwise the wrong entry could be removed.
            if (same_instance(c, node) &&
                (!is_leafy(node) || !obj_is_leaf_list(node->obj) || val_compare(c, node) == 0)) {
                match = c;
            }
        }
        if (!match) {
            break;
        }
        if (node->editop && deletes(node->editop)) {
            remove_free(match);
            break;
        }
        const val_value_t *next = nullptr;
        for (val_value_t *c = val_get_first_child(node); c && !next; c = val_get_next_child(c)) {
            if (!is_key(c)) {
                next = c;
            }
        }
        node = next;
        cached = match;
    }
    if (log_get_debug_level() >= LOG_DEBUG_DEBUG3) {
        log_debug3("\nconfig_tree is updated.");
        val_dump_value(session_cb->config_tree, 0, LOG_DEBUG_DEBUG3);
    }
}

status_t config_edit_reply(server_cb_t *server_cb, session_cb_t *session_cb, boolean error) {
    QMX_RET_IF_MISSING(!session_cb, ERR_INT_NULL_PTR);
    session_cb->command_mode = CMD_MODE_NORMAL;
    // A refused request still returns NO_ERR: the edits are back in the queue and the user has
    // been warned.
    if (error) {
        requeue_sent(session_cb);
        log_warn("\nWarning: Config mode 'save' canceled because <edit-config> failed");
        return NO_ERR;
    }
    while (auto *edit = dlq_dequeRec<config_edit_t>(&session_cb->config_sentQ)) {
        free_config_edit(edit);
    }
    // In commit mode the edits are only in the candidate, so saving waits until they are
    // committed.
    if (session_cb->session_vars.config_commit_mode) {
        log_warn("\nWarning:edits have been made to candidate, but no commit done.");
        log_warn_append(
            "\nUse config-commit to commit the current configuration to the running datastore.\n");
        return NO_ERR;
    }
    const status_t res = do_save_ex(server_cb, session_cb);
    // A skipped save is not reported as a failure, though its status is still returned to the
    // caller.
    if (res != NO_ERR && res != INFO_OPERATION_SKIPPED) {
        log_warn("\nWarning: Config mode 'save' failed (%s)", status_text(res));
    }
    return res;
}

// Only ends the wait for the reply; the edits themselves were already released before the save was
// started.
status_t config_save_reply(server_cb_t *, session_cb_t *session_cb, boolean) {
    QMX_RET_IF_MISSING(!session_cb, ERR_INT_NULL_PTR);
    session_cb->command_mode = CMD_MODE_NORMAL;
    return NO_ERR;
}
