/*
 * Runs GET2 callbacks on demand while an XPath expression is evaluated and turns what they return
 * into records and result nodes. A record starts in the INIT state, is FETCHING while its callback
 * runs, and ends as DONE or FAILED, so each callback answer is kept in the record and reused.
 * Expansion and single-record checks both go through fetch_record, which hands the walker a
 * get2_walk_t; the walker fills the record or places new nodes in the result queue and leaves its
 * status there. New list entry records go on the block's get2_records queue, so the evaluation
 * state must exist before a retrieval starts. The last part builds a chain of already fetched
 * records from a framework block, for expressions evaluated inside a callback.
 */
#include "xpath1_get2.h"

#include "getcb.h"
#include "log.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_key.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_retrieval.h"
#include "qmx_mem.h"
#include "srv_hooks.h"
#include "val.h"
#include "val_clone.h"
#include "val_cmp.h"
#include "val_query.h"
#include "xml_msg.h"
#include "xml_util.h"
#include "xpath.h"
#include "xpath1_aio.h"
#include "xpath1_res.h"

// ---------------------------------------------------------------- parents

status_t xpath1_get2_set_resnode_parent(xpath_resnode_t *resnode) {
    QMX_RET_IF_MISSING(!resnode, ERR_MISSING_PARAMETER);
    auto *rec = static_cast<xpath1_get2cb_t *>(resnode->node);
    if (resnode->kind != XP_RN_GET2 || !rec) {
        return ERR_OPERATION_FAILED;
    }
    switch (resnode->form) {
        case XP_GET2_FORM_GETCB:
        case XP_GET2_FORM_LEAFLIST:
            // The parent value wins over the parent record when both are set. With neither, the
            // call fails and the node is left as it was.
            if (rec->parent_val) {
                resnode->kind = XP_RN_VAL;
                resnode->node = rec->parent_val;
                resnode->form = XP_GET2_FORM_NONE;
            } else if (rec->parent_rec) {
                resnode->node = rec->parent_rec;
                resnode->form = XP_GET2_FORM_GETCB;
            } else {
                return ERR_OPERATION_FAILED;
            }
            resnode->value = nullptr;
            return NO_ERR;
        // A node of this form stands for a terminal inside the record, so its parent is the record
        // itself: the node pointer stays and only the value and form change.
        case XP_GET2_FORM_TERM:
            resnode->value = nullptr;
            resnode->form = XP_GET2_FORM_GETCB;
            return NO_ERR;
        default:
            QMX_INTERNAL_ERROR();
            return ERR_INT_INVALID_VALUE;
    }
}

// ---------------------------------------------------------------- fetching

namespace {

// What the walker needs for one fetch.
struct get2_walk_t {
    xpath_pcb_t *pcb;
    xpath1_get2cb_t *rec;      // the record being fetched
    obj_template_t *childobj;  // the child asked for, when known
    // May be NULL, in which case new nodes get a false dblslash.
    xpath_resnode_t *origin;   // the node that asked; its dblslash goes to new nodes
    xpath_resnode_t *next;     // new nodes go before it; NULL: to the end of resQ
    dlq_hdr_t *resQ;
    // The walker can only answer continue or stop, so the real status travels here and
    // fetch_record reads it after the walk.
    status_t res;
    // Set once the all-in-one subtree has been handled, so that later events of the same walk do
    // not build it again.
    boolean aio_done;
};

// Inserting each node ahead of the same next keeps the order of arrival: entries A then B before N
// give A, B, N. With no next, the node goes to the end of resQ.
void put_node(get2_walk_t &w, xpath_resnode_t *node) {
    if (w.next) {
        dlq_insertAhead(&node->qhdr, &w.next->qhdr);
    } else {
        dlq_enque(&node->qhdr, w.resQ);
    }
}

boolean dblslash_of(const get2_walk_t &w) {
    return w.origin && w.origin->dblslash;
}

// The subtree an all-in-one callback returned becomes value nodes that know their record;
// with a complete lookup for the list only the entries it names.
uint32_t simulate_aio(get2_walk_t &w, obj_template_t *obj) {
    // Set before anything can fail, so the subtree is tried once per walk whatever the outcome.
    w.aio_done = true;
    status_t res = new_aiocb(w.pcb, w.rec, obj);
    if (res != NO_ERR) {
        w.res = res;
        return GETCB_WALKER_STOP;
    }
    xml_msg_hdr_t *msg = xpath_ext_of(w.pcb)->msg;
    log_debug4("\nxpath1_get2: Start simulate_callback for '%s'", to_char(obj_get_name(obj)));
    // Only a complete lookup may filter the entries. A partial one is dropped to NULL here, which
    // keeps every entry and leaves the choice to the expression's own predicates.
    getcb_get2_lookup_t *lookup = nullptr;
    if (obj_is_list(w.rec->obj) && msg && msg->lookupQ) {
        lookup = getcb_find_get2_lookup(w.rec->obj, msg->lookupQ);
        lookup = (lookup && lookup->complete) ? lookup : nullptr;
    }
    xpath1_aiocb_t *aiocb = xpath1_aio_find_cb(w.pcb, w.rec, w.rec->obj);
    if (!aiocb) {
        log_debug2("\nxpath1_get2: AIOCB not found for '%s'", to_char(obj_get_name(w.rec->obj)));
        return GETCB_WALKER_CONTINUE;
    }
    for (val_value_t *val = xpath1_aio_get_first_ptr(aiocb); val; val = xpath1_aio_get_next_aio_ptr(val)) {
        if (lookup && !getcb_match_keys_lookup(w.rec->obj, val, lookup)) {
            continue;
        }
        xpath_resnode_t *node = xpath1_alloc_aio_resnode(w.pcb, dblslash_of(w), val);
        if (!node) {
            log_error("\nError: AIO xget2 failed for '%s:%s' (%s)\n", to_char(obj_get_mod_name(obj)),
                      to_char(obj_get_name(obj)), status_text(ERR_INT_MALLOC_FAILED));
            w.res = ERR_INT_MALLOC_FAILED;
            return GETCB_WALKER_STOP;
        }
        put_node(w, node);
    }
    return GETCB_WALKER_CONTINUE;
}

// One instance the callback returned: for a list a new record of the entry with its node,
// else what came back goes into the record being fetched.
uint32_t take_instance(get2_walk_t &w, getcb_get2_t *get2cb, obj_template_t *obj, val_value_t *val) {
    // Anything but a list is stored in the record being fetched. A list's own record only stands
    // for the request, and each instance gets a record of its own.
    xpath1_get2cb_t *target = w.rec;
    const boolean list = obj_is_list(obj);
    if (list) {
        // The entry takes the parents of the list record rather than the list record itself, so a
        // parent step from an entry leads straight to the node above the list.
        target = xpath1_get2_new_cb(obj, w.rec->parent_val, w.rec->parent_rec);
        if (!target) {
            w.res = ERR_INT_MALLOC_FAILED;
            return GETCB_WALKER_CONTINUE;
        }
        // Queued before its contents are filled in, so the error returns below leave the record
        // reachable from the block instead of losing it. This relies on fetch_record having called
        // xpath_make_eval.
        dlq_enque(&target->qhdr, &w.pcb->eval->get2_records);
        const status_t res = val_clone_valQ(&get2cb->return_keyQ, &target->keyQ);
        if (res != NO_ERR) {
            log_error("\nError: clone XPath GET2 return_keyQ failed (%s)", status_text(res));
            w.res = res;
            return GETCB_WALKER_STOP;
        }
    }
    dlq_block_enque(&get2cb->return_valQ, &target->valueQ);
    // An entry is complete from the start: a later check_get2_value on it returns at once and runs
    // no callback.
    target->state = XP_GET2_ST_DONE;
    // Terminals with a single value also keep a copy in value, and the first one stays. Leaf-lists
    // are left out because their instances are read from valueQ by expand_leaflist.
    if (val && !target->value && (obj_is_leaf(obj) || obj_is_anyxml(obj) || obj_is_anydata(obj))) {
        target->value = val_clone(val);
        if (!target->value) {
            w.res = ERR_INT_MALLOC_FAILED;
            return GETCB_WALKER_STOP;
        }
    }
    if (list) {
        // Entries of a list exist for the expression only as nodes, so a list cannot be fetched
        // without a result queue.
        if (!w.resQ) {
            log_error("\nError: XPath resnodeQ not set");
            w.res = ERR_INT_INVALID_VALUE;
            return GETCB_WALKER_STOP;
        }
        xpath_resnode_t *node =
            xpath1_alloc_get2_resnode(w.pcb, dblslash_of(w), nullptr, target, XP_GET2_FORM_GETCB);
        if (!node) {
            w.res = ERR_INT_MALLOC_FAILED;
            return GETCB_WALKER_STOP;
        }
        put_node(w, node);
    }
    w.res = NO_ERR;
    return GETCB_WALKER_CONTINUE;
}

// Called by the retrieval walk for each event of a one-shot fetch.
uint32_t xpath1_get2_walker(uint32_t mode, getcb_get2_t *get2cb, obj_template_t *obj, val_value_t *val,
                            void *walkdata) {
    auto &w = *static_cast<get2_walk_t *>(walkdata);
    if (log_get_log_level() >= LOG_DEBUG_DEBUG4) {
        getcb_log_walker("xpath1_get2_walker", mode, obj ? obj_get_name(obj) : nullptr,
                         val && val->btyp == QMX_BT_STRING ? val->v.str : nullptr);
    }
    // The first event that carries an all-in-one top builds the subtree, whatever its mode. Unless
    // that stops the walk, the event then still passes through the switch below.
    if (obj && !w.aio_done && obj_is_top_aio_get2(obj)) {
        const uint32_t ret = simulate_aio(w, obj);
        if (ret == GETCB_WALKER_STOP) {
            return ret;
        }
    }
    switch (mode) {
        case GETCB_WALK_NONE:
            w.res = ERR_INVALID_VALUE;
            return GETCB_WALKER_STOP;
        // In a one-shot fetch these events carry nothing to store, so the walk just goes on.
        case GETCB_WALK_START:
        case GETCB_WALK_TERM:
        case GETCB_WALK_END:
        case GETCB_WALK_CHOICE:
            w.res = NO_ERR;
            return GETCB_WALKER_CONTINUE;
        case GETCB_WALK_1SHOT:
            // Without an object or a block there is no instance to take. The walk ends without an
            // error, and the record counts as fetched but empty.
            if (!obj || !get2cb) {
                w.res = NO_ERR;
                return GETCB_WALKER_STOP;
            }
            if (w.aio_done && obj_is_top_aio_get2(obj)) {
                // The subtree came as values, already placed: the record is read.
                w.rec->state = XP_GET2_ST_DONE;
                w.res = NO_ERR;
                return GETCB_WALKER_CONTINUE;
            }
            return take_instance(w, get2cb, obj, val);
        default:
            QMX_INTERNAL_ERROR();
            w.res = ERR_INT_INVALID_VALUE;
            return GETCB_WALKER_STOP;
    }
}

// Copies of the keys of every list entry from val up to the root, outermost first.
void add_value_keys(val_value_t *val, dlq_hdr_t *keyQ) {
    if (!val || !val->obj || obj_is_root(val->obj)) {
        return;
    }
    // The recursion comes before this level's own keys, which gives the outermost-first order: for
    // a leaf under list a with key 1 and list b with key 2, the queue gets 1, then 2.
    add_value_keys(val->parent, keyQ);
    if (!obj_is_list(val->obj)) {
        return;
    }
    for (obj_key_t *key = obj_first_key(val->obj); key; key = obj_next_key(key)) {
        val_value_t *keyval = val_find_child_obj(val, key->keyobj);
        val_value_t *copy = keyval ? val_clone(keyval) : nullptr;
        if (!copy) {
            log_error("\nError: cannot clone key value '%s'", to_char(obj_get_name(key->keyobj)));
            continue;
        }
        dlq_enque(&copy->qhdr, keyQ);
    }
}

// The keys of the record chain above and including rec, outermost first: the values above
// the topmost record, then each list record's returned keys.
void add_chain_keys(xpath1_get2cb_t *rec, dlq_hdr_t *keyQ) {
    if (!rec) {
        return;
    }
    // Only the topmost record's parent value is read. A record with a parent record gets its outer
    // keys through that record, so no ancestor's keys are added twice.
    if (rec->parent_rec) {
        add_chain_keys(rec->parent_rec, keyQ);
    } else {
        add_value_keys(rec->parent_val, keyQ);
    }
    if (!obj_is_list(rec->obj) || dlq_isEmpty(&rec->keyQ)) {
        return;
    }
    log_debug2("\nxpath1_get2: transfer %u from parent return_keyQ to get2cb keyQ", dlq_count(&rec->keyQ));
    const status_t res = val_clone_valQ(&rec->keyQ, keyQ);
    if (res != NO_ERR) {
        log_error("\nError: clone_keyQ failed (%s)", status_text(res));
    }
}

// A framework block standing for the parent record, for a record whose parent has none.
getcb_get2_t *get2_parent_cb(xpath1_get2cb_t *parent) {
    // The caller owns the block and must free it. Its keys include those of the parent record
    // itself, not just those above it: for an entry 2 under an entry 1 they are 1, 2.
    getcb_get2_t *cb = getcb_new_get2cb();
    if (cb) {
        cb->obj = parent->obj;
        add_chain_keys(parent, &cb->keyvalQ);
    }
    return cb;
}

// Runs one retrieval for a record: picks the parent context, lets the walker store the answer and
// settles the final state. Callers must have checked that the state is INIT. The allocation
// failures before the state change leave it at INIT, so the record can still be fetched later.
status_t fetch_record(xpath_pcb_t *pcb, xpath1_get2cb_t *rec, obj_template_t *childobj,
                      xpath_resnode_t *origin, xpath_resnode_t *next, dlq_hdr_t *resQ) {
    if (rec->get2cb) {
        log_debug2("\nxpath1_get2: cb->get2cb not NULL");
        getcb_free_get2cb(rec->get2cb);
    }
    rec->get2cb = getcb_new_get2cb();
    if (!rec->get2cb || !xpath_make_eval(pcb)) {
        return ERR_INT_MALLOC_FAILED;
    }
    getcb_get2_t *parent_cb = nullptr;
    getcb_get2_t *made_cb = nullptr;
    // A parent value is enough context by itself. Otherwise the parent record's block is used, or
    // a temporary one is built when it has none, as for records made from a list's answer.
    if (rec->parent_rec && !rec->parent_val) {
        parent_cb = rec->parent_rec->get2cb;
        if (!parent_cb) {
            parent_cb = made_cb = get2_parent_cb(rec->parent_rec);
            if (!made_cb) {
                return ERR_INT_MALLOC_FAILED;
            }
        }
    }
    // Set before the callback runs, so that a check_get2_value on this same record during the
    // retrieval fails instead of starting it a second time.
    rec->state = XP_GET2_ST_FETCHING;
    xml_msg_hdr_t *msg = xpath_ext_of(pcb)->msg;
    // Stands in when the block has no message header. It is initialised only in that case, so the
    // cleanup below has to test for it too.
    xml_msg_hdr_t local;
    if (!msg) {
        xml_msg_init_hdr(&local);
        msg = &local;
    }
    get2_walk_t w{pcb, rec, childobj, origin, next, resQ, NO_ERR, false};
    status_t res =
        srv_process_get2_child_obj_ex(xpath_ext_of(pcb)->session, msg, rec->parent_val, parent_cb, rec->obj,
                                      false, xpath1_get2_walker, &w, rec->get2cb, GETCB_GET2_API_MODE_1SHOT);
    // The walker's status counts only when the retrieval itself succeeded; otherwise the
    // retrieval's own status is kept.
    if (res == NO_ERR) {
        res = w.res;
    }
    if (msg == &local) {
        xml_msg_clean_hdr(&local);
    }
    getcb_free_get2cb(made_cb);
    // No instance and a skipped operation are valid answers: the record becomes DONE with nothing
    // in it and its callback is not asked again.
    if (res == NO_ERR || res == WARN_NO_INSTANCE_FOUND || res == INFO_OPERATION_SKIPPED) {
        if (res != NO_ERR) {
            log_debug2("\nxpath1_get2: skipping failing callback for '%s' (%s)",
                       to_char(obj_get_name(rec->obj)), status_text(res));
        }
        rec->state = XP_GET2_ST_DONE;
        return NO_ERR;
    }
    log_error("\nError: xget2 failed for '%s:%s' (%s)\n", to_char(obj_get_mod_name(rec->obj)),
              to_char(obj_get_name(rec->obj)), status_text(res));
    // This state is final here: check_get2_value answers a failed record with an error and does
    // not retry the callback.
    rec->state = XP_GET2_ST_FAILED;
    return res;
}

}  // namespace

status_t check_get2_value(xpath_pcb_t *pcb, xpath1_get2cb_t *rec, obj_template_t *obj,
                          xpath_resnode_t *origin, xpath_resnode_t *next, dlq_hdr_t *resQ) {
    QMX_RET_IF_MISSING(!pcb || !rec, ERR_MISSING_PARAMETER);
    switch (rec->state) {
        case XP_GET2_ST_INIT:
            return fetch_record(pcb, rec, obj, origin, next, resQ);
        case XP_GET2_ST_DONE:
            return NO_ERR;
        // A retrieval still under way has no complete answer yet, and a failed one is not
        // repeated, so both are errors for the caller.
        case XP_GET2_ST_FETCHING:
        case XP_GET2_ST_FAILED:
            return ERR_OPERATION_FAILED;
        default:
            QMX_INTERNAL_ERROR();
            return ERR_INT_INVALID_VALUE;
    }
}

status_t xpath1_get2_pre_get_choice(xpath_pcb_t *pcb, xpath1_get2cb_t *rec, obj_template_t *child,
                                    uint32_t choice_count, obj_template_t *choice_obj, boolean *skip) {
    QMX_RET_IF_MISSING(!pcb || !rec || !child || !choice_obj || !skip, ERR_MISSING_PARAMETER);
    *skip = false;
    // The match is on the object pointer, so one value of child is enough to show that its case
    // was already settled and added.
    for (auto *val = dlq_firstRec<val_value_t>(&rec->valueQ); val; val = dlq_nextRec(val)) {
        if (val->obj == child) {
            // Asked before: result nodes may point at these values, so they are never replaced.
            return NO_ERR;
        }
    }
    // Entries made from a list's answer have no block of their own: one is built from the
    // record's keys so that the choice callback learns which entry it is asked about.
    getcb_get2_t *parent_cb = rec->get2cb;
    getcb_get2_t *made_cb = nullptr;
    if (!parent_cb) {
        parent_cb = made_cb = get2_parent_cb(rec);
        if (!made_cb) {
            return ERR_INT_MALLOC_FAILED;
        }
    }
    xml_msg_hdr_t *msg = xpath_ext_of(pcb)->msg;
    xml_msg_hdr_t local;
    if (!msg) {
        xml_msg_init_hdr(&local);
        msg = &local;
    }
    getcb_get2_t *choice_cb = nullptr;
    status_t res = srv_pre_get_choice(xpath_ext_of(pcb)->session, msg, parent_cb, child, rec->parent_val,
                                      choice_count, choice_obj, skip, &choice_cb);
    if (res == WARN_NO_INSTANCE_FOUND || res == INFO_OPERATION_SKIPPED) {
        // As for a record's own callback: a choice callback with nothing to say means no instance.
        log_debug2("\nxpath1_get2: skipping failing callback for '%s' (%s)",
                   to_char(obj_get_name(choice_obj)), status_text(res));
        *skip = true;
        res = NO_ERR;
    }
    // Values join the record only when child lies in the active case. They stay in valueQ, so the
    // next request for the same child ends at the loop above without a callback.
    if (res == NO_ERR && !*skip && choice_cb) {
        dlq_block_enque(&choice_cb->return_valQ, &rec->valueQ);
    }
    getcb_free_get2cb(choice_cb);
    if (msg == &local) {
        xml_msg_clean_hdr(&local);
    }
    getcb_free_get2cb(made_cb);
    return res;
}

// ---------------------------------------------------------------- expansion

namespace {

// Lists and all-in-one tops still in state 1 are fetched whole: their entries (or subtree
// values) take the node's place. *done tells whether the retrieval ran.
status_t get2_fetch_node(xpath_pcb_t *pcb, xpath_resnode_t *node, xpath_resnode_t *next, dlq_hdr_t *resQ,
                         boolean *done) {
    *done = false;
    auto *rec = static_cast<xpath1_get2cb_t *>(node->node);
    // Records that are already fetched, and those that are neither a list nor an all-in-one top,
    // keep their node, and the caller sees *done as false.
    if (!rec || rec->state != XP_GET2_ST_INIT || !(obj_is_list(rec->obj) || obj_is_top_aio_get2(rec->obj))) {
        return NO_ERR;
    }
    *done = true;
    // With *done already set, the callers drop the old node even if this fetch fails.
    return fetch_record(pcb, rec, nullptr, node, next, resQ);
}

// A fetched leaf-list record stands for each value it returned, in order.
status_t expand_leaflist(xpath_pcb_t *pcb, xpath_resnode_t *node) {
    // Each value goes in ahead of the record's node, so values 1, 2 become two nodes in that
    // order. The caller then removes the record's node, and a record without values simply
    // disappears from the set.
    auto *rec = static_cast<xpath1_get2cb_t *>(node->node);
    for (auto *val = dlq_firstRec<val_value_t>(&rec->valueQ); val; val = dlq_nextRec(val)) {
        xpath_resnode_t *one =
            xpath1_alloc_get2_resnode(pcb, node->dblslash, val, rec, XP_GET2_FORM_LEAFLIST);
        if (!one) {
            return ERR_INT_MALLOC_FAILED;
        }
        dlq_insertAhead(&one->qhdr, &node->qhdr);
    }
    return NO_ERR;
}

}  // namespace

status_t xpath1_get2_fetch_node(xpath_pcb_t *pcb, xpath_resnode_t *node, xpath_resnode_t *next,
                                dlq_hdr_t *resQ, boolean *done) {
    QMX_RET_IF_MISSING(!pcb || !node || !resQ || !done, ERR_MISSING_PARAMETER);
    return get2_fetch_node(pcb, node, next, resQ, done);
}

status_t xpath1_get2_expand_result(xpath_pcb_t *pcb, xpath_result_t *result, boolean leaflists_only) {
    QMX_RET_IF_MISSING(!pcb || !result, ERR_MISSING_PARAMETER);
    // Callbacks run only for a block in evaluation mode; in any other mode, or for a result that
    // is no node-set, the result passes through unchanged.
    if (!xpath1_eval_mode(pcb) || result->restype != XP_RT_NODESET) {
        return NO_ERR;
    }
    dlq_hdr_t *que = &result->r.nodeQ;
    xpath_resnode_t *next = nullptr;
    for (auto *node = dlq_firstRec<xpath_resnode_t>(que); node; node = next) {
        // Read before the node is expanded or released. New nodes go ahead of next, or to the end
        // when next is NULL, so this loop does not visit the nodes it has just added.
        next = dlq_nextRec(node);
        if (node->kind == XP_RN_VAL || node->kind == XP_RN_HDR) {
            continue;
        }
        if (node->kind != XP_RN_GET2) {
            QMX_INTERNAL_ERROR();
            return ERR_INT_INVALID_VALUE;
        }
        auto *rec = static_cast<xpath1_get2cb_t *>(node->node);
        status_t res = NO_ERR;
        // The test on the node's value leaves out nodes that already stand for one value. Without
        // it a second call would expand each of them again: two values would become four nodes.
        if (obj_is_leaf_list(rec->obj) && rec->state == XP_GET2_ST_DONE && !node->value) {
            res = expand_leaflist(pcb, node);
            dlq_remove(&node->qhdr);
            xpath1_release_resnode(pcb, node);
        } else if (!leaflists_only) {
            boolean done = false;
            res = get2_fetch_node(pcb, node, next, que, &done);
            if (done) {
                dlq_remove(&node->qhdr);
                xpath1_release_resnode(pcb, node);
            } else if (res == NO_ERR && node->form == XP_GET2_FORM_GETCB) {
                res = check_get2_value(pcb, rec, nullptr, node, next, que);
            }
        }
        // The first failure ends the pass: nodes handled so far stay expanded and the rest of the
        // queue is untouched.
        if (res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

// Unlike xpath1_get2_expand_result, this leaves all other GET2 records unfetched, so their
// callbacks run only if a later step needs them. Nodes of other kinds are passed over without an
// error.
status_t xpath1_get2_fetch_lists(xpath_pcb_t *pcb, xpath_result_t *result) {
    QMX_RET_IF_MISSING(!pcb || !result, ERR_MISSING_PARAMETER);
    if (!xpath1_eval_mode(pcb) || result->restype != XP_RT_NODESET) {
        return NO_ERR;
    }
    dlq_hdr_t *que = &result->r.nodeQ;
    xpath_resnode_t *next = nullptr;
    for (auto *node = dlq_firstRec<xpath_resnode_t>(que); node; node = next) {
        next = dlq_nextRec(node);
        if (node->kind != XP_RN_GET2) {
            continue;
        }
        // Removal comes before the status check, so the list's own node is gone from the set
        // whether or not its fetch worked.
        boolean done = false;
        const status_t res = get2_fetch_node(pcb, node, next, que, &done);
        if (done) {
            dlq_remove(&node->qhdr);
            xpath1_release_resnode(pcb, node);
        }
        if (res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

// ---------------------------------------------------------------- fake nodes

status_t xpath1_get2_make_fake_nodes(getcb_get2_t *get2cb, dlq_hdr_t *que, xpath1_get2cb_t **rec) {
    if (!get2cb || !que || !rec) {
        return ERR_MISSING_PARAMETER;
    }
    *rec = nullptr;
    // The chain is collected bottom-up and built top-down, each level under the one above.
    uint32_t depth = 0;
    for (getcb_get2_t *cb = get2cb; cb; cb = cb->parent_get2cb) {
        ++depth;
    }
    xpath1_get2cb_t *above = nullptr;
    for (uint32_t level = depth; level > 0; --level) {
        getcb_get2_t *cb = get2cb;
        // Blocks link only upwards, so each level is found by walking from the bottom again. With
        // depth 3, level 3 takes two parent links to the top block, level 2 takes one, and level 1
        // is get2cb itself.
        for (uint32_t i = 1; i < level; ++i) {
            cb = cb->parent_get2cb;
        }
        xpath1_get2cb_t *cur = xpath1_get2_new_cb(cb->obj, cb->parent_val, above);
        if (!cur) {
            return ERR_INT_MALLOC_FAILED;
        }
        // The framework already holds this level's data, so the record is marked fetched and an
        // expression that reaches it does not call the callback again.
        cur->state = XP_GET2_ST_DONE;
        // Keys and values are cloned, which leaves the framework's block with its own queues while
        // the expression works on the copies.
        status_t res = val_clone_valQ(&cb->keyvalQ, &cur->keyQ);
        if (res == NO_ERR) {
            res = val_clone_valQ(&cb->return_valQ, &cur->valueQ);
        }
        xpath_resnode_t *node =
            res == NO_ERR ? xpath1_alloc_get2_resnode(nullptr, false, nullptr, cur, XP_GET2_FORM_GETCB)
                          : nullptr;
        // This record is not in que yet, so it is freed here. Levels built earlier stay in que for
        // the caller to free with xpath1_get2_free_fake_nodes, and *rec stays NULL.
        if (!node) {
            xpath1_get2_free_cb(cur);
            return res == NO_ERR ? ERR_INT_MALLOC_FAILED : res;
        }
        dlq_enque(&node->qhdr, que);
        above = cur;
    }
    *rec = above;
    return NO_ERR;
}

// The queue must hold only nodes from xpath1_get2_make_fake_nodes, where each node has a record of
// its own. Two nodes sharing a record would free it twice.
void xpath1_get2_free_fake_nodes(dlq_hdr_t *que) {
    QMX_VOID_IF_MISSING(!que);
    while (auto *node = dlq_dequeRec<xpath_resnode_t>(que)) {
        xpath1_get2_free_cb(static_cast<xpath1_get2cb_t *>(node->node));
        // These nodes were allocated without a parser block, so they are freed directly instead of
        // going through xpath1_release_resnode. The record goes first because the node holds the
        // pointer to it.
        xpath_free_resnode(node);
    }
}
