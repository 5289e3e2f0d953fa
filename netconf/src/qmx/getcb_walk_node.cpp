// The retrieval walk below one fetched node: a container or list entry with its children in
// schema order, leaf-list entries, the depth test of a message that starts below the root,
// and the when-test of a node whose data a callback gives.

#include "cfg.h"
#include "getcb.h"
#include "getcb_queue.h"
#include "getcb_walk.h"
#include "log.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_child.h"
#include "obj_config.h"
#include "obj_key.h"
#include "obj_meta.h"
#include "obj_pred.h"
#include "obj_retrieval.h"
#include "obj_scope.h"
#include "obj_search.h"
#include "obj_util.h"
#include "ses.h"
#include "status.h"
#include "val.h"
#include "val_when.h"
#include "xml_msg.h"
#include "xpath1_get2.h"

namespace getcb_walk {

namespace {

const char *name_of(const obj_template_t *obj) {
    return to_char(obj_get_name(const_cast<obj_template_t *>(obj)));
}

// obj lies on the path from the root down to the target (the target excluded).
boolean on_target_path(const xml_msg_hdr_t *msg, obj_template_t *obj) {
    // Climbs from the parent of the target and stops below the root; without a target no object is
    // on the path.
    for (obj_template_t *cur = msg->aio_target ? msg->aio_target->parent : nullptr; cur && !obj_is_root(cur);
         cur = cur->parent) {
        if (cur == obj) {
            return true;
        }
    }
    return false;
}

// Walker status 2 and 3 end only the node they answered.
boolean walker_stops(uint32_t *ws, uint32_t r) {
    if (r == GETCB_WALKER_STOP) {
        *ws = r;
        return true;
    }
    *ws = GETCB_WALKER_CONTINUE;
    return false;
}

// Sets or clears the config flag from the schema, whatever the value carried before.
void mark_data(val_value_t *val, obj_template_t *obj) {
    if (obj_get_config_flag_deep(obj)) {
        val->flags |= VAL_FL_CONFIG;
    } else {
        val->flags &= ~VAL_FL_CONFIG;
    }
}

// A key leaf of a list entry is written with the entry's start, unless it is the target of a
// message that asks for one instance: then its value comes from the return keys.
status_t terminal_child(const getcb_walk_t &w, getcb_get2_t *cb, obj_template_t *parent, obj_template_t *ch,
                        uint32_t *ws) {
    val_value_t *val = nullptr;
    if (obj_is_key(ch) && obj_is_list(parent)) {
        if (ch != w.msg->aio_target || w.msg->get2_multi_instance) {
            return NO_ERR;
        }
        val = getcb_find_get2_keyval(cb, ch);
    } else {
        // A false condition leaves the node out without an error, while a failed test ends the
        // walk of the siblings through its status.
        if (obj_has_when_stmts(ch) && obj_use_get_when_check(ch)) {
            log_debug4("\ngetcb: child terminal '%s' has when-stmts", name_of(ch));
            boolean istrue = true;
            const status_t res = getcb_check_when(w.scb, ch, cb->parent_val, cb, &istrue);
            if (res != NO_ERR) {
                return res;
            }
            if (!istrue) {
                return NO_ERR;
            }
        }
        if (obj_is_leaf_list(ch)) {
            return process_get2_leaflist(w, cb, ch, ws, true);
        }
        // A leaf value can arrive in two places: the block's single return_val, used when it is
        // filled and belongs to this leaf, or the queue of return values. If neither has it,
        // nothing is written and that is no error.
        val = getcb_return_val_used(cb) && cb->return_val.obj == ch ? &cb->return_val
                                                                    : getcb_find_return_val(cb, ch);
    }
    if (!val) {
        return NO_ERR;
    }
    mark_data(val, ch);
    // The result is ignored on purpose: the call matters for *ws, which becomes stop, or continue
    // for any other answer.
    walker_stops(ws, call_walker(w, GETCB_WALK_TERM, cb, ch, val));
    return NO_ERR;
}

}  // namespace

// Example with start depth 3 and a target at level 3: a container at level 1 on the path is
// entered but written only for a multi-instance request; a leaf at level 2 and a sibling of the
// target at level 3 are skipped; the target and nodes at level 4 are written. A start depth of 0
// writes everything.
boolean getcb_node_in_depth(xml_msg_hdr_t *msg, obj_template_t *obj, boolean *skip) {
    *skip = false;
    const uint32_t start = xml_msg_get_start_depth(msg);
    if (start == 0) {
        return true;
    }
    const uint32_t level = obj_get_real_level(obj);
    if (level < start) {
        log_debug4("\ngetcb: skip GET2 walker; start-depth=%u; cur=%u", start, level);
        const boolean container = obj_is_list(obj) || obj_is_container(obj) || obj_is_choice(obj);
        if (container && on_target_path(msg, obj)) {
            return msg->get2_multi_instance;
        }
        *skip = true;
        return false;
    }
    if (level == start && msg->aio_target && obj != msg->aio_target) {
        log_debug4("\ngetcb: skip GET2 walker; not target obj '%s', target=%s", name_of(obj),
                   name_of(msg->aio_target));
        *skip = true;
        return false;
    }
    if (msg->aio_target && !obj_is_terminal(msg->aio_target)) {
        log_debug4("\ngetcb: start GET2 walker; for target obj '%s'", name_of(msg->aio_target));
    }
    return true;
}

status_t getcb_check_when(ses_scb_t *scb, obj_template_t *obj, val_value_t *parent_val,
                          getcb_get2_t *parent_get2cb, boolean *istrue) {
    *istrue = true;
    // On this error, and on a failed breadcrumb, *istrue is still true, so callers must look at
    // the status first.
    val_value_t *root = cfg_get_root(CFG_RUNNING_ID);
    if (!root) {
        return ERR_OPERATION_FAILED;
    }
    // With neither a parent value nor a parent block there is nothing to evaluate against, and the
    // node counts as present.
    if (!parent_val && !parent_get2cb) {
        return NO_ERR;
    }
    status_t res = ses_add_breadcrumb(scb, obj);
    if (res != NO_ERR) {
        return res;
    }
    boolean whenfalse = false;
    // Without a parent block the ancestors are real values, and the value tree alone serves as
    // context.
    if (!parent_get2cb) {
        res = val_check_get2_when(parent_val, root, nullptr, obj, nullptr, scb, &whenfalse);
        *istrue = res == NO_ERR && !whenfalse;
        return res;
    }
    // The retrieved ancestors exist only in their blocks: they become fetched records, and the
    // object itself a record below them, so that a path in the expression climbs from the node
    // the when-statement is written on, as it would in a value tree.
    dlq_hdr_t fakeQ;
    dlq_createSQue(&fakeQ);
    xpath1_get2cb_t *bottom = nullptr;
    res = xpath1_get2_make_fake_nodes(parent_get2cb, &fakeQ, &bottom);
    xpath1_get2cb_t *self =
        res == NO_ERR ? xpath1_get2_new_cb(obj, parent_get2cb->parent_val, bottom) : nullptr;
    if (res == NO_ERR && !self) {
        res = ERR_INT_MALLOC_FAILED;
    }
    if (res == NO_ERR) {
        self->state = XP_GET2_ST_DONE;
        xpath1_get2_node_t context{self, nullptr, XP_GET2_FORM_GETCB};
        res = val_check_get2_when(parent_val, root, &context, obj, parent_get2cb->msg, scb, &whenfalse);
    }
    // Success and failure after the creation of the fake nodes both pass here. The record of the
    // object goes first, as it was created below them; a return added above would leak both.
    xpath1_get2_free_cb(self);
    xpath1_get2_free_fake_nodes(&fakeQ);
    *istrue = res == NO_ERR && !whenfalse;
    return res;
}

// Brackets the children with a start and an end call to the walker. When the depth test says the
// node is not written, both calls are left out but the children are still visited, since the
// target may lie below.
status_t process_get2_complex(const getcb_walk_t &w, getcb_get2_t *cb, obj_template_t *obj, uint32_t *ws) {
    if (*ws == GETCB_WALKER_STOP) {
        return NO_ERR;
    }
    boolean skip = false;
    const boolean started = getcb_node_in_depth(w.msg, obj, &skip);
    if (started) {
        const uint32_t r = call_walker(w, GETCB_WALK_START, cb, obj, nullptr);
        // Any answer but continue drops this node's children and its end call; only a stop also
        // ends the walk around it.
        if (r != GETCB_WALKER_CONTINUE) {
            walker_stops(ws, r);
            return NO_ERR;
        }
    }
    // Holds while the children and the end of this entry are written, and is cleared afterwards
    // because the block is reused for the next entry.
    cb->keyless_list = obj_is_list(obj) && obj_key_count(obj) == 0;
    status_t res = NO_ERR;
    if (cb->api_mode == GETCB_GET2_API_MODE_AIO && obj_is_top_aio_get2(obj)) {
        res = process_get2_allinone(w, cb, obj);
    } else {
        res = process_get2_children(w, cb, obj, ws);
    }
    // The end is sent even if a child failed, so that a started node is closed; only a stop
    // prevents it.
    if (started && *ws != GETCB_WALKER_STOP) {
        walker_stops(ws, call_walker(w, GETCB_WALK_END, cb, obj, nullptr));
    }
    cb->keyless_list = false;
    return res;
}

status_t process_get2_children(const getcb_walk_t &w, getcb_get2_t *cb, obj_template_t *obj, uint32_t *ws) {
    status_t res = NO_ERR;
    for (obj_template_t *ch = obj_first_child(obj); ch && res == NO_ERR && *ws != GETCB_WALKER_STOP;
         ch = obj_next_child(ch)) {
        // getcb_check_when adds breadcrumbs for the node it tests; they are cleared here so that
        // they do not carry over to the next sibling.
        ses_clean_breadcrumbQ(w.scb);
        boolean skip = false;
        const boolean written = getcb_node_in_depth(w.msg, ch, &skip);
        // For a container, list or choice only skip counts, because a node that is not written can
        // still lead to the target. A terminal has nothing below it, so it needs written.
        if (!obj_is_terminal(ch)) {
            if (skip) {
                continue;
            }
            const uint32_t mode =
                obj_is_top_aio_get2(ch) ? GETCB_GET2_API_MODE_AIO : GETCB_GET2_API_MODE_NORMAL;
            if (mode == GETCB_GET2_API_MODE_AIO && !obj_is_list(obj) && w.walkdata) {
                head(w)->aio_first_member = cb->aio_first_member;
            }
            res = process_get2_child_obj(w, nullptr, cb, ch, ws, nullptr, mode);
            // A child without data, or one whose answer was dropped, must not end the loop: the
            // status becomes success and the next sibling follows.
            if (res == WARN_NO_INSTANCE_FOUND || res == INFO_OPERATION_SKIPPED) {
                cb->list_closed = false;
                res = NO_ERR;
            }
        } else if (written) {
            res = terminal_child(w, cb, obj, ch, ws);
        }
    }
    return res;
}

status_t process_get2_leaflist(const getcb_walk_t &w, getcb_get2_t *cb, obj_template_t *obj, uint32_t *ws,
                               boolean children) {
    val_value_t *first = nullptr;
    val_value_t *last = nullptr;
    // The queue can also hold values of other objects, so the first pass finds the ends of this
    // leaf-list. With a, x, b and x of another object, first is a and last is b; the second pass
    // skips x and marks a as first and b as last. A lone value is both, and no match writes
    // nothing.
    for (auto *val = dlq_firstRec<val_value_t>(&cb->return_valQ); val; val = dlq_nextRec(val)) {
        if (val->obj && obj_is_same_template(val->obj, obj)) {
            first = first ? first : val;
            last = val;
        }
    }
    const boolean single_xml = obj == w.msg->aio_target && !w.msg->getbulk && !w.msg->get2_multi_instance &&
                               ses_get_out_encoding(w.scb) == QMX_DISPLAY_MODE_XML;
    for (val_value_t *val = first; val && *ws == GETCB_WALKER_CONTINUE; val = dlq_nextRec(val)) {
        if (!val->obj || !obj_is_same_template(val->obj, obj)) {
            continue;
        }
        cb->first_llentry = val == first;
        cb->last_llentry = val == last;
        if (children) {
            mark_data(val, obj);
        } else {
            // When the leaf-list itself was fetched, more_data follows the position in the queue:
            // true for each value before the last, false for the last.
            cb->more_data = val != last;
        }
        *ws = call_walker(w, GETCB_WALK_TERM, cb, obj, val);
        if (!children) {
            cb->json_list = false;
        }
        // Only one entry is written when the leaf-list is the single-instance target in XML, for
        // the same reason as with lists.
        if (single_xml) {
            log_debug4("\ngetcb: skip leaf-list entries for '%s', invalid XML response would be returned",
                       name_of(obj));
            return INFO_OPERATION_SKIPPED;
        }
        if (val == last) {
            break;
        }
    }
    // These two answers end only this leaf-list, so the siblings go on; a stop stays in *ws for
    // the callers.
    if (*ws == GETCB_WALKER_FETCH_FAILED || *ws == GETCB_WALKER_SKIP_CHILDREN) {
        *ws = GETCB_WALKER_CONTINUE;
    }
    cb->first_llentry = false;
    cb->last_llentry = false;
    return NO_ERR;
}

}  // namespace getcb_walk
