// The retrieval walk: one child object of a reply is fetched through its GET2 callback and
// every node that comes back is handed to the writer's walker. This file builds the request
// of one call (keys, lookups, get-bulk, matches, selects), runs the callback and dispatches
// the answer by object kind; lists, choices and All-in-One subtrees have files of their own.

#include <utility>

#include "getbulk.h"
#include "getcb.h"
#include "getcb_aio.h"
#include "getcb_choice.h"
#include "getcb_query.h"
#include "getcb_queue.h"
#include "getcb_switch.h"
#include "getcb_walk.h"
#include "log.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_child.h"
#include "obj_key.h"
#include "obj_meta.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_retrieval.h"
#include "obj_util.h"
#include "obj_walk.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "ses.h"
#include "sm_mpid.h"
#include "status.h"
#include "typ_base.h"
#include "val.h"
#include "val_copy.h"
#include "val_print.h"
#include "val_query.h"
#include "val_set.h"
#include "val_util.h"
#include "xml_msg.h"
#include "xml_util.h"

namespace getcb_walk {

namespace {

// For log lines only; the leading blank lets the text follow the quoted object name directly.
const char *api_mode_text(uint32_t api_mode) {
    switch (api_mode) {
        case GETCB_GET2_API_MODE_NORMAL:
            return " in normal API mode";
        case GETCB_GET2_API_MODE_1SHOT:
            return " in 1shot API mode";
        case GETCB_GET2_API_MODE_CHOICE:
            return " in CHOICE API mode";
        case GETCB_GET2_API_MODE_AIO:
            return " in All in One API mode";
        case GETCB_GET2_API_MODE_1SHOT_AIO:
            return " in 1shot All in One API mode";
        default:
            return " in UNKNOWN API mode";
    }
}

const char *name_of(const obj_template_t *obj) {
    return to_char(obj_get_name(const_cast<obj_template_t *>(obj)));
}

// Gives false when the message is null or carries no NMDA parameters, so a plain request takes the
// non-operational branch in the callers.
boolean operational(const xml_msg_hdr_t *msg) {
    return msg && msg->nmda_params && msg->nmda_params->datastore == QMX_NMDA_DS_OPERATIONAL;
}

// Empties the queue but keeps its header usable: getbulk_first_page refills the same queue right
// after this call.
void free_valQ(dlq_hdr_t *que) {
    while (auto *val = dlq_dequeRec<val_value_t>(que)) {
        val_free_value(val);
    }
}

// The text of a simple value: its string for string types, else its printed form (owned
// through *owned).
const xmlChar *value_text(val_value_t *val, xmlChar **owned) {
    *owned = nullptr;
    // The string is borrowed from val and *owned stays null, so the text lives only as long as val
    // does. The caller can pass *owned to the free call without asking which way was taken.
    if (typ_is_string(val->btyp)) {
        return val->v.str;
    }
    *owned = val_make_sprintf_string(val);
    return *owned;
}

// The key values of the parent block, then its return keys in place of the key of the same
// object (the entry it stands for).
status_t transfer_parent_keys(getcb_get2_t *cb, getcb_get2_t *parent) {
    // The user data and the mount id are taken over from the parent block. Clearing mpid_malloced
    // marks the id as borrowed, not allocated for this block.
    cb->user_data1 = parent->user_data1;
    cb->user_data2 = parent->user_data2;
    cb->mpid = parent->mpid;
    cb->mpid_malloced = false;
    log_debug2("\ngetcb: transfer %u from parent_keyQ to keyQ", dlq_count(&parent->keyvalQ));
    status_t res = getcb_clone_valQ(&parent->keyvalQ, &cb->keyvalQ);
    if (res != NO_ERR) {
        log_debug("\nError: clone_keyQ failed (%s)", status_text(res));
        return res;
    }
    // The return keys are newer than the keys the parent was called with. With parent keys a=1,
    // b=3 and a return key b=5, the copy of b takes the place of b=3 and the result is a=1, b=5.
    // With parent keys a=1 alone, b=5 is appended, which gives the same order.
    for (auto *rkey = dlq_firstRec<val_value_t>(&parent->return_keyQ); rkey; rkey = dlq_nextRec(rkey)) {
        log_debug2("\ngetcb: GETNEXT transfer %s from parent_return_keyQ to keyQ", to_char(rkey->name));
        // The parent keeps its own return keys, so a copy is queued here; a value can sit in one
        // queue only.
        val_value_t *copy = val_clone(rkey);
        if (!copy) {
            return ERR_INT_MALLOC_FAILED;
        }
        val_value_t *old = getcb_find_key_val(cb, rkey->obj);
        if (old) {
            log_debug2(" swap node");
            dlq_swap(&copy->qhdr, &old->qhdr);
            val_free_value(old);
        } else {
            log_debug2(" add node");
            dlq_enque(&copy->qhdr, &cb->keyvalQ);
        }
    }
    return NO_ERR;
}

// The keys of every list entry from the parent value up, outermost entry first and each
// entry's keys in key order.
status_t gen_parent_keys(getcb_get2_t *cb, val_value_t *parent_val) {
    dlq_hdr_t tmpQ;
    dlq_createSQue(&tmpQ);
    status_t res = val_gen_keyclones(parent_val, &tmpQ);
    if (res != NO_ERR) {
        log_debug4("\nError: val_gen_keyclones failed (%s)", status_text(res));
        // The generator may have queued some clones before it failed, and tmpQ is a local header,
        // so they would be lost on return.
        free_valQ(&tmpQ);
        return res;
    }
    log_debug2("\ngetcb: gen %u in keyQ", dlq_count(&tmpQ));
    // tmpQ runs innermost entry first: take the entries from its end, each in its own order.
    while (auto *last = dlq_lastRec<val_value_t>(&tmpQ)) {
        // Keys of one entry share the list object as their parent, which is how a group is told
        // from its neighbour. For an outer list with key o and an inner list with keys i1 and i2,
        // tmpQ holds i1, i2, o. The first round moves o, the second finds i2, steps back to i1 and
        // moves both, so the key queue reads o, i1, i2.
        obj_template_t *list = last->obj ? last->obj->parent : nullptr;
        val_value_t *first = last;
        for (auto *prev = dlq_prevRec(first); prev && prev->obj && prev->obj->parent == list;
             prev = dlq_prevRec(prev)) {
            first = prev;
        }
        val_value_t *next = nullptr;
        for (val_value_t *cur = first; cur; cur = next) {
            // The successor is read before the removal, since unlinking cur breaks its link. The
            // group is at the tail of tmpQ, so this loop ends with the group's last key.
            next = dlq_nextRec(cur);
            dlq_remove(&cur->qhdr);
            dlq_enque(&cur->qhdr, &cb->keyvalQ);
        }
    }
    // Data below a mount point is asked for with the id of the mount point it lies under.
    if (val_value_t *mp = sm_find_mp_val(parent_val, false); mp && !cb->mpid) {
        // An id already set in the block wins; otherwise it is borrowed from the mount point
        // value, which therefore has to outlive the call.
        cb->mpid = val_get_mpid(mp);
        cb->mpid_malloced = false;
    }
    return NO_ERR;
}

// The lookup's key value for one key leaf: by the value node's namespace and name, or by
// the record's object name.
getcb_keyval_t *lookup_keyval(getcb_get2_lookup_t *lookup, obj_template_t *keyobj) {
    // The first matching record wins. A record that has a value node which does not match is not
    // tried again by its object.
    for (auto *kv = dlq_firstRec<getcb_keyval_t>(&lookup->keyvalQ); kv; kv = dlq_nextRec(kv)) {
        auto *node = static_cast<val_value_t *>(kv->keynode);
        if (node) {
            if (val_get_nsid(node) == obj_get_nsid(keyobj) &&
                xml_strcmp(node->name, obj_get_name(keyobj)) == 0) {
                return kv;
            }
        } else if (kv->obj && xml_strcmp(obj_get_name(kv->obj), obj_get_name(keyobj)) == 0) {
            return kv;
        }
    }
    return nullptr;
}

// Without a node the value is made from the record's text, and a string node is rebuilt from its
// text in the same way, so both get their type from keyobj. A node of any other type is cloned as
// it stands. *res is filled on each path, and the result belongs to the caller.
val_value_t *make_lookup_key(getcb_keyval_t *kv, obj_template_t *keyobj, status_t *res) {
    auto *node = static_cast<val_value_t *>(kv->keynode);
    if (!node) {
        return val_make_simval_obj(keyobj, kv->keyval, res);
    }
    if (typ_is_string(node->btyp)) {
        return val_make_simval_obj(keyobj, node->v.str, res);
    }
    val_value_t *copy = val_clone(node);
    *res = copy ? NO_ERR : ERR_INT_MALLOC_FAILED;
    return copy;
}

// Fixed keys from the message's lookup for obj; *complete: the lookup names every key.
status_t add_get2_lookup_keys(getcb_get2_t *cb, xml_msg_hdr_t *msg, obj_template_t *obj, boolean *complete) {
    *complete = false;
    getcb_get2_lookup_t *lookup = msg->lookupQ ? getcb_find_get2_lookup(obj, msg->lookupQ) : nullptr;
    if (!lookup || !obj_is_list(obj)) {
        return NO_ERR;
    }
    for (obj_key_t *key = obj_first_key(obj); key; key = obj_next_key(key)) {
        getcb_keyval_t *kv = lookup_keyval(lookup, key->keyobj);
        if (!kv) {
            log_debug("\ngetcb: no content-match found for key '%s'", name_of(key->keyobj));
            // A key without a match is left out and the call goes on. If a list has keys a and b
            // and only b is named, the queue gets b alone, so a position in the queue does not
            // tell which key a value is for.
            continue;
        }
        status_t res = NO_ERR;
        val_value_t *val = make_lookup_key(kv, key->keyobj, &res);
        if (!val) {
            // Keys queued before the failure stay in the block; process_get2_child_obj cleans it
            // up after the run, whatever the result.
            return res == NO_ERR ? ERR_INT_MALLOC_FAILED : res;
        }
        // The mark sets a key pinned by the request apart from the get-bulk start keys, for which
        // this file does not set it.
        val->flags |= VAL_FL_FIXEDVAL;
        log_debug4("\ngetcb: Set FIXED_VALUE for '%s'", name_of(key->keyobj));
        dlq_enque(&val->qhdr, &cb->keyvalQ);
    }
    *complete = lookup->complete;
    return NO_ERR;
}

// Being outside the get-bulk record is no error: the call then goes on as an ordinary one with
// *getbulk false. A record with a count of 20 and no start entry gives *getbulk true and leaves
// the callback mode alone, which is the first page. With a start entry its children are copied as
// keys and the mode becomes GETNEXT, so retrieval goes on after that entry.
status_t add_get2_getbulk_keys(getcb_get2_t *cb, xml_msg_hdr_t *msg, obj_template_t *obj, uint32_t *count,
                               boolean *getbulk) {
    *count = 0;
    *getbulk = false;
    val_value_t *start = nullptr;
    if (!msg->getbulk || getbulk_get_info(msg->getbulk, obj, count, &start) != NO_ERR) {
        return NO_ERR;
    }
    *getbulk = true;
    if (!start) {
        return NO_ERR;
    }
    for (val_value_t *key = val_get_first_child(start); key; key = val_get_next_child(key)) {
        val_value_t *copy = val_clone(key);
        if (!copy) {
            return ERR_INT_MALLOC_FAILED;
        }
        dlq_enque(&copy->qhdr, &cb->keyvalQ);
    }
    cb->cbmode = GETCB_GETNEXT_VALUE;
    return NO_ERR;
}

status_t add_get2_matches(getcb_get2_t *cb, xml_msg_hdr_t *msg, obj_template_t *obj) {
    getcb_get2_lookup_t *lookup = msg->matchQ ? getcb_find_get2_lookup(obj, msg->matchQ) : nullptr;
    if (!lookup) {
        return NO_ERR;
    }
    for (auto *kv = dlq_firstRec<getcb_keyval_t>(&lookup->keyvalQ); kv; kv = dlq_nextRec(kv)) {
        auto *node = static_cast<val_value_t *>(kv->keynode);
        // Both parts are needed: the node supplies the text and the object supplies the type of
        // the new value. A record lacking either ends the request with an internal error.
        if (!node || !kv->obj) {
            QMX_INTERNAL_ERROR();
            return ERR_INT_INVALID_VALUE;
        }
        xmlChar *owned = nullptr;
        status_t res = NO_ERR;
        val_value_t *val = val_make_simval_obj(kv->obj, value_text(node, &owned), &res);
        // The buffer can be released only now, because the text handed to the value maker may have
        // been this very buffer.
        qmx_mem_free(owned);
        if (!val) {
            return res == NO_ERR ? ERR_INT_MALLOC_FAILED : res;
        }
        dlq_enque(&val->qhdr, &cb->matchvalQ);
    }
    return NO_ERR;
}

status_t add_get2_selects(getcb_get2_t *cb, xml_msg_hdr_t *msg, obj_template_t *obj) {
    getcb_get2_lookup_t *lookup = msg->selectQ ? getcb_find_get2_lookup(obj, msg->selectQ) : nullptr;
    if (!lookup) {
        return NO_ERR;
    }
    cb->select_only = true;
    // A select record that names no child asks for the object itself. If the message's target is a
    // leaf or another terminal, both flags end up false and the answer is not narrowed; otherwise
    // both are true and only the keys are wanted. When children are named, select_only stays true
    // and each name is added below.
    if (dlq_isEmpty(&lookup->keyvalQ)) {
        const boolean terminal_target = msg->aio_target && obj_is_terminal(msg->aio_target);
        cb->keys_only = !terminal_target;
        cb->select_only = !terminal_target;
        return NO_ERR;
    }
    for (auto *kv = dlq_firstRec<getcb_keyval_t>(&lookup->keyvalQ); kv; kv = dlq_nextRec(kv)) {
        if (!kv->obj) {
            continue;
        }
        const status_t res = getcb_add_get2_select(cb, obj_get_mod_name(kv->obj), obj_get_name(kv->obj));
        if (res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

// Removes again every key value of obj's keys: those the lookup and the get-bulk start keys
// added belong to this call only.
void remove_list_keys(getcb_get2_t *cb, obj_template_t *obj) {
    if (!obj_is_list(obj)) {
        return;
    }
    for (obj_key_t *key = obj_first_key(obj); key; key = obj_next_key(key)) {
        // A key can be queued twice, once from the lookup and once from the get-bulk start entry,
        // so the search repeats until nothing is found. Each value is unlinked before it is freed
        // to keep the queue intact.
        while (val_value_t *val = getcb_find_key_val(cb, key->keyobj)) {
            dlq_remove(&val->qhdr);
            val_free_value(val);
        }
    }
}

// Defaults of the leafs and leaf-lists below obj that came back without a value: a
// leaf-list gets all of its defaults, in order.
void add_defaults(getcb_get2_t *cb, obj_template_t *obj) {
    for (obj_template_t *ch = obj_first_child(obj); ch; ch = obj_next_child(ch)) {
        // Keys identify the entry and are not filled in. Nodes with when-statements are left out
        // because their conditions are not evaluated here, and a default could then appear where
        // the node may not exist.
        if ((!obj_is_leaf(ch) && !obj_is_leaf_list(ch)) || obj_is_key(ch) || obj_has_when_stmts(ch) ||
            getcb_find_return_val(cb, ch)) {
            continue;
        }
        qmx_backptr_t *cur = nullptr;
        for (const xmlChar *def = obj_get_first_default(ch, &cur); def;
             def = obj_get_next_default(ch, cur, &cur)) {
            status_t res = NO_ERR;
            val_value_t *val = val_make_simval_obj(ch, def, &res);
            if (!val) {
                // The function has no status to return: the filling ends here, and the reply goes
                // on with the values added so far.
                log_debug("\nAdd defaults to object '%s' failed (%s)", name_of(obj), status_text(res));
                return;
            }
            log_debug4("\ngetcb: Adding default %s %s='%s'", to_char(val_get_yang_typename(val)), name_of(ch),
                       to_char(def));
            getcb_add_return_val(cb, val);
            // A leaf stops after one default, while a leaf-list with defaults 1 and 2 goes round
            // twice and gets both. The test for an existing return value was made before this
            // loop, so the first default does not block the second.
            if (!obj_is_leaf_list(ch)) {
                break;
            }
        }
    }
}

// Trim mode leaves default values out of a reply, so adding them would be wrong even when the
// message flag asks for them.
boolean wants_defaults(const xml_msg_hdr_t *msg) {
    return (msg->flags & XML_MSG_FL_GET2_DEFAULTS) && msg->withdef != QMX_WITHDEF_TRIM;
}

// The case of a choice (directly or through nested choices) named by the block.
obj_template_t *active_case_of(obj_template_t *choice, const getcb_get2_t *cb) {
    if (!cb->active_case) {
        return nullptr;
    }
    // The module name tells apart cases of the same name, such as one defined with the choice and
    // one added by another module. Without a module in the block, the module of the choice being
    // searched is used, and that is worked out anew for each nested choice.
    const xmlChar *modname = cb->active_case_modname ? cb->active_case_modname : obj_get_mod_name(choice);
    for (obj_template_t *ch = obj_first_child(choice); ch; ch = obj_next_child(ch)) {
        if (obj_is_case(ch) && xml_strcmp(obj_get_name(ch), cb->active_case) == 0 &&
            xml_strcmp(obj_get_mod_name(ch), modname) == 0) {
            return ch;
        }
        // Only a choice standing directly below this one is entered; a choice inside a case
        // belongs to that case and is not searched.
        if (obj_is_choice(ch)) {
            if (obj_template_t *inner = active_case_of(ch, cb)) {
                return inner;
            }
        }
    }
    return nullptr;
}

// The terminal value written for a leaf or any node: the embedded value when it belongs to
// obj, else the object's return value.
val_value_t *terminal_value(getcb_get2_t *cb, obj_template_t *obj) {
    // The embedded value is part of the block itself, so the pointer returned here must not be
    // freed by the receiver and ends with the block.
    if (getcb_return_val_used(cb) && cb->return_val.obj == obj) {
        return &cb->return_val;
    }
    return getcb_find_return_val(cb, obj);
}

status_t output_by_kind(const getcb_walk_t &w, getcb_get2_t *cb, obj_template_t *obj, uint32_t *ws,
                        boolean filtered) {
    status_t res = NO_ERR;
    switch (obj->kind) {
        case OBJ_KIND_LEAF:
        case OBJ_KIND_ANYXML:
        case OBJ_KIND_ANYDATA: {
            // The walker is called even if there is no value to pass. Only a stop is copied to
            // *ws; its other answers leave the state as it was.
            const uint32_t r = call_walker(w, GETCB_WALK_TERM, cb, obj, terminal_value(cb, obj));
            if (r == GETCB_WALKER_STOP) {
                *ws = r;
            }
            return NO_ERR;
        }
        case OBJ_KIND_LEAF_LIST:
            return process_get2_leaflist(w, cb, obj, ws, false);
        case OBJ_KIND_CHOICE: {
            // A choice has no node of its own in the data, so only the children of the active case
            // are written. After a stop, or when the block names no case that is found here, the
            // result is NO_ERR with no output.
            obj_template_t *cas = *ws == GETCB_WALKER_STOP ? nullptr : active_case_of(obj, cb);
            if (cas) {
                res = process_get2_children(w, cb, cas, ws);
                if (res != NO_ERR) {
                    log_debug3("\nError: process_get2_choice failed (%s)", status_text(res));
                }
            }
            return res;
        }
        case OBJ_KIND_CONTAINER:
            res = process_get2_complex(w, cb, obj, ws);
            if (res != NO_ERR) {
                log_debug3("\nError: process_get2_complex failed (%s)", status_text(res));
            }
            return res;
        case OBJ_KIND_LIST:
            res = process_get2_list_obj(w, cb, obj, ws, filtered);
            if (res != NO_ERR && res != WARN_NO_INSTANCE_FOUND) {
                log_debug3("\nError: process_get2_list failed (%s)", status_text(res));
            }
            // The block may be a local one that is cleaned up after this run, so the flag is
            // handed up to the parent block now, on failure as well.
            if (cb->parent_get2cb) {
                cb->parent_get2cb->list_closed = cb->list_closed;
            }
            return res;
        default:
            QMX_INTERNAL_ERROR();
            return ERR_INT_INVALID_VALUE;
    }
}

// What the callback's status means for the output: NO_ERR to write, else the result.
status_t judge_callback(const getcb_walk_t &w, obj_template_t *obj, status_t res) {
    if (res == NO_ERR) {
        return NO_ERR;
    }
    // A non-presence container exists only through its children, so a callback that finds nothing
    // must not hide them: the answer turns into NO_ERR and the output goes on. For the operational
    // datastore the container is skipped instead, and for every other kind of object no data means
    // skipped.
    const boolean npcon = obj_is_np_container(obj);
    if (res == WARN_NO_INSTANCE_FOUND || res == INFO_OPERATION_SKIPPED) {
        if (!npcon) {
            return INFO_OPERATION_SKIPPED;
        }
        if (operational(w.msg)) {
            log_debug2("\nGot '%s' error for NMDA GET2 callback, skip NP-con", status_text(res));
            return INFO_OPERATION_SKIPPED;
        }
        return NO_ERR;
    }
    log_debug3("\ngetcb: recording error '%u' for object '%s'", res, name_of(obj));
    // A dropped session is the one error passed on unchanged for ordinary objects, which lets the
    // callers end the walk.
    if (res == ERR_SESSION_DROPPED) {
        if (!npcon) {
            return res;
        }
        log_warn(
            "\nWarning: Ignoring error return from GET2 callback for NP-cont '%s' (fix callback function)",
            name_of(obj));
        return operational(w.msg) ? res : NO_ERR;
    }
    // Any other error is logged and reduced to a skip, so the callers see a missing node and not a
    // failed request. A non-presence container is written all the same, except for the operational
    // datastore.
    log_error("\nError: get2cb failed for '%s:%s' (%s)\n", to_char(obj_get_mod_name(obj)), name_of(obj),
              status_text(res));
    if (!npcon) {
        return INFO_OPERATION_SKIPPED;
    }
    return operational(w.msg) ? INFO_OPERATION_SKIPPED : NO_ERR;
}

// Whether the callback of an NP container runs: it is skipped when nothing it could return
// was asked for.
boolean npcon_callback_needed(const getcb_walk_t &w, getcb_get2_t *cb, obj_template_t *obj) {
    if (operational(w.msg)) {
        return true;
    }
    // This test stands ahead of the two skips below: a container whose when-statements test_whens
    // leaves alone gets its callback even if it holds no leaf.
    if (obj_has_when_stmts(obj) && !obj_use_get_when_check(obj)) {
        log_debug4("\ngetcb: force GET2 callback for NP-con '%s' when-stmts", name_of(obj));
        return true;
    }
    // When only keys are wanted, a container has none to give. Both skips also need
    // getcb_no_aio_top to agree, since an All-in-One callback answers for more than the
    // container's own leafs.
    if (cb->keys_only && getcb_no_aio_top(obj)) {
        log_debug4("\ngetcb: skip GET2 callback for NP-con '%s' complex select", name_of(obj));
        return false;
    }
    if (!obj_first_terminal_child(obj) && getcb_no_aio_top(obj)) {
        log_debug4("\ngetcb: skip GET2 callback for NP-con '%s' no terminals", name_of(obj));
        return false;
    }
    return true;
}

// The when-statements of obj decide: *skip when one is false.
status_t test_whens(const getcb_walk_t &w, getcb_get2_t *cb, obj_template_t *obj, boolean *skip) {
    *skip = false;
    // Choices and cases do not appear in the data, so their conditions are not tested at this
    // point.
    if (obj_is_choice_or_case(obj) || !obj_has_when_stmts(obj)) {
        return NO_ERR;
    }
    log_debug4("\ngetcb: object '%s' has when-stmts", name_of(obj));
    if (!obj_use_get_when_check(obj)) {
        log_debug4(" check disabled");
        return NO_ERR;
    }
    log_debug4(" check enabled");
    // The answer counts only together with NO_ERR. If the check itself fails, the error goes back
    // and *skip stays false.
    boolean istrue = true;
    const status_t res = getcb_check_when(w.scb, obj, cb->parent_val, cb->parent_get2cb, &istrue);
    if (res == NO_ERR && !istrue) {
        *skip = true;
    }
    return res;
}

// The request's common fields, right before the call.
void complete_request(const getcb_walk_t &w, getcb_get2_t *cb, obj_template_t *obj, boolean getnext) {
    cb->prepared = 1;
    cb->oper_data = true;
    cb->config_data = true;
    cb->more_data = false;
    cb->obj = obj;
    cb->cbmode = getnext ? GETCB_GETNEXT_VALUE : GETCB_GET_VALUE;
    cb->with_defaults = w.withdef;
    cb->pre_process = w.msg->get2_pre_process;
}

// Step 14: the first get-bulk entry of the block becomes the current entry; *filtered: the
// record's list test refused it.
status_t getbulk_first_page(const getcb_walk_t &w, getcb_get2_t *cb, boolean *filtered) {
    *filtered = false;
    getbulk_cb_t *gb = w.msg->getbulk;
    auto *entry = dlq_firstRec<getcb_get2_getbulk_t>(&cb->getbulkQ);
    // A callback may pack its answer into get-bulk entries. The first one is moved into the
    // block's own return queues, so the output code sees the usual single-entry form: with entries
    // e1, e2, e3 the block holds e1 and the queue keeps e2 and e3. With an empty queue, the return
    // keys and values stay as the callback left them.
    if (entry) {
        dlq_remove(&entry->qhdr);
        free_valQ(&cb->return_keyQ);
        getcb_clean_return_vals(cb);
        // The moves leave the entry's queues empty, so freeing the entry below does not touch the
        // values now held by the block.
        dlq_block_enque(&entry->return_keyQ, &cb->return_keyQ);
        dlq_block_enque(&entry->return_valQ, &cb->return_valQ);
        getcb_free_getbulk_entry(entry);
    }
    if (gb->list_test && val_get_xpathpcb(gb->list_test)) {
        const status_t res = getcb_eval_list_test(val_get_xpathpcb(gb->list_test), cb);
        // A refused entry is no error. Its keys are still saved below, which lets the next page
        // start after it and not meet it again.
        if (res == INFO_OPERATION_SKIPPED) {
            *filtered = true;
        } else if (res != NO_ERR) {
            return res;
        }
    }
    if (!dlq_isEmpty(&cb->return_keyQ)) {
        return getbulk_save_return_keys(gb, &cb->return_keyQ);
    }
    return NO_ERR;
}

// Sets up the request from the parent block or value, the message's lookups, get-bulk
// record, matches and selects. *getnext: get-bulk start keys made the call a GETNEXT.
status_t build_request(const getcb_walk_t &w, getcb_get2_t *cb, obj_template_t *obj, val_value_t *parent_val,
                       getcb_get2_t *parent_get2cb, boolean *getbulk, boolean *getnext) {
    status_t res = NO_ERR;
    // The parent block is preferred over the parent value because it holds the keys as they were
    // just retrieved. Ancestor keys have to go in first: the lookup and get-bulk keys of obj are
    // appended behind them, so the queue runs from the outermost list inwards.
    if (parent_get2cb) {
        res = transfer_parent_keys(cb, parent_get2cb);
    } else if (parent_val) {
        res = gen_parent_keys(cb, parent_val);
    }
    if (res != NO_ERR) {
        log_debug3("\nError: process_transfer_keys failed (%s)", status_text(res));
        return res;
    }
    boolean complete = false;
    res = add_get2_lookup_keys(cb, w.msg, obj, &complete);
    if (res != NO_ERR) {
        log_debug4("\nError: add_get2_lookup_keys failed (%s)", status_text(res));
        return res;
    }
    uint32_t count = 0;
    res = add_get2_getbulk_keys(cb, w.msg, obj, &count, getbulk);
    if (res != NO_ERR) {
        log_debug("\nError: add_get2_getbulk_keys failed (%s)", status_text(res));
        return res;
    }
    *getnext = cb->cbmode == GETCB_GETNEXT_VALUE;
    // A get-bulk count wins: 20 gives 20. Without one, a lookup that names every key can match a
    // single entry, so the limit is 1, and otherwise the configured default applies. A leaf-list
    // gets 0 and any other object 1.
    if (obj_is_list(obj)) {
        cb->max_entries = count ? count : complete ? 1 : qmx_get_default_max_entries();
    } else {
        cb->max_entries = obj_is_leaf_list(obj) ? 0 : 1;
    }
    res = add_get2_matches(cb, w.msg, obj);
    if (res == NO_ERR) {
        res = add_get2_selects(cb, w.msg, obj);
        if (res != NO_ERR) {
            log_debug("\nError: add_get2_selects failed (%s)", status_text(res));
        }
    }
    return res;
}

// Runs the callback of obj unless nothing it returns is wanted; NO_ERR to write the answer.
status_t fetch(const getcb_walk_t &w, getcb_get2_t *cb, obj_template_t *obj, getcb_fn2_t cbfn,
               boolean getnext) {
    boolean run = true;
    const boolean npcon = obj_is_np_container(obj);
    if (npcon) {
        run = npcon_callback_needed(w, cb, obj);
    } else if (!obj_is_list(obj)) {
        // keys_only is kept for lists, and for non-presence containers, where it has just helped
        // to decide on the call. Any other object has no keys to return, so the wish is dropped
        // before its callback can see it.
        cb->keys_only = false;
    }
    boolean skip = false;
    if (!npcon || run || operational(w.msg)) {
        const status_t res = test_whens(w, cb, obj, &skip);
        if (res != NO_ERR) {
            return res;
        }
        if (skip) {
            return INFO_OPERATION_SKIPPED;
        }
    }
    // The fields are filled even when the callback is left out, because the block goes on to the
    // output and choose_callback reads its obj when the block serves as a parent.
    complete_request(w, cb, obj, getnext);
    if (!run) {
        return NO_ERR;
    }
    // A null callback gets this far when choose_callback accepted obj only because it lies in a
    // choice. Terminals of a choice do not come here, as run_block takes their values from the
    // choice block.
    if (!cbfn) {
        log_debug("\ngetcb: get2 callback not found, no retrieval done for '%s'", name_of(obj));
        return WARN_NO_INSTANCE_FOUND;
    }
    log_debug4("\ngetcb: start GET_VALUE for '%s'", name_of(obj));
    const status_t res = cbfn(w.scb, w.msg, cb);
    log_debug4("\ngetcb: end GET_VALUE for '%s', status (%s)", name_of(obj), status_text(res));
    return judge_callback(w, obj, res);
}

// Step 16: what the API mode adds after a successful retrieval and its output.
status_t finish_mode(const getcb_walk_t &w, getcb_get2_t *cb, obj_template_t *obj, uint32_t api_mode,
                     uint32_t *ws) {
    // In contrast to the leaf output, the walker's answer is stored in *ws as it is, not only when
    // it is a stop.
    switch (api_mode) {
        case GETCB_GET2_API_MODE_CHOICE:
            *ws = call_walker(w, GETCB_WALK_CHOICE, cb, obj, nullptr);
            return NO_ERR;
        case GETCB_GET2_API_MODE_AIO:
            return process_get2_allinone(w, cb, obj);
        case GETCB_GET2_API_MODE_1SHOT_AIO: {
            const status_t res = getcb_process_get_aio_buffer(cb, obj, false);
            if (res == NO_ERR) {
                *ws = call_walker(w, GETCB_WALK_1SHOT, cb, obj, nullptr);
            }
            return res;
        }
        case GETCB_GET2_API_MODE_1SHOT:
            if (obj_is_list(obj)) {
                // The filter result is always false here, because list tests on a get-bulk page
                // run in normal mode only.
                return process_get2_list_obj(w, cb, obj, ws, false);
            }
            *ws = call_walker(w, GETCB_WALK_1SHOT, cb, obj, terminal_value(cb, obj));
            return NO_ERR;
        default:
            return NO_ERR;
    }
}

// Everything after the callback choice: the block, the call and the output.
status_t run_block(const getcb_walk_t &w, getcb_get2_t *cb, obj_template_t *obj, val_value_t *parent_val,
                   getcb_get2_t *parent_get2cb, getcb_get2_t *choice_cb, uint32_t *ws, uint32_t api_mode,
                   getcb_fn2_t cbfn) {
    // The callback of the choice has already fetched the terminals of its active case. For such an
    // object the values are copied from the choice block, and no request is built and no callback
    // runs.
    const boolean from_choice = choice_cb && obj_is_terminal(obj);
    boolean getbulk = false;
    status_t res = NO_ERR;
    if (from_choice) {
        res = getcb_clone_valQ(&choice_cb->return_valQ, &cb->return_valQ);
        if (res == NO_ERR && getcb_return_val_used(choice_cb)) {
            // The embedded value is not part of the return queue and needs its own copy, which
            // goes into the queue of this block. If the clone fails, appending null does nothing
            // and res carries the error.
            val_value_t *copy = val_clone(&choice_cb->return_val);
            res = copy ? NO_ERR : ERR_INT_MALLOC_FAILED;
            getcb_add_return_val(cb, copy);
        }
    } else {
        boolean getnext = false;
        res =
            build_request(w, cb, obj, parent_val, choice_cb ? choice_cb : parent_get2cb, &getbulk, &getnext);
        if (res == NO_ERR) {
            res = fetch(w, cb, obj, cbfn, getnext);
        }
    }
    if (res != NO_ERR) {
        return res;
    }
    boolean filtered = false;
    if (getbulk && api_mode == GETCB_GET2_API_MODE_NORMAL && obj_is_list(obj)) {
        res = getbulk_first_page(w, cb, &filtered);
        if (res != NO_ERR) {
            return res;
        }
    }
    if (cb->parent_get2cb && !obj_is_terminal(obj)) {
        cb->json_list = cb->parent_get2cb->json_list;
    }
    // Defaults come after the get-bulk page, since unpacking a page throws away the return values
    // present and would take the defaults with them. They also have to be in place before anything
    // is written.
    add_get2_defaults(w, cb, obj);
    // The other modes hand the answer over whole (finish_mode); a choice block asked for its
    // active case writes nothing.
    if (api_mode == GETCB_GET2_API_MODE_NORMAL || from_choice) {
        res = output_by_kind(w, cb, obj, ws, filtered);
    }
    // A terminal from a choice was written just above whatever the mode is; going on to
    // finish_mode would write it a second time in one-shot mode.
    if (res == NO_ERR && !from_choice) {
        res = finish_mode(w, cb, obj, api_mode, ws);
    }
    return res;
}

// The callback that serves obj in this walk; *found false when none applies.
status_t choose_callback(const getcb_walk_t &w, val_value_t *parent_val, getcb_get2_t *parent_get2cb,
                         obj_template_t *obj, uint32_t api_mode, uint32_t *choice_count,
                         obj_template_t **choice_obj, getcb_fn2_t *cbfn) {
    *choice_count = 0;
    *choice_obj = nullptr;
    *cbfn = nullptr;
    obj_extra_t *extra = obj_extra(obj);
    getcb_fn2_t own = extra ? extra->get2cb : nullptr;
    boolean ok = false;
    // Without a parent block or value, obj is at the top. There, and in choice mode, only the
    // object's own callback counts and the fallbacks are not used.
    obj_template_t *parent_obj = parent_get2cb ? parent_get2cb->obj : parent_val ? parent_val->obj : nullptr;
    if (api_mode == GETCB_GET2_API_MODE_CHOICE || !parent_obj) {
        ok = own != nullptr;
    } else {
        // The count and the choice object are filled by the second test, which runs only if the
        // first allows obj.
        ok = getcb_get2_allowed(w.msg, obj) && getcb_need_get2_ex(parent_obj, obj, choice_count, choice_obj);
    }
    if (!ok) {
        log_debug("\ngetcb: get2 callback not found, no retrieval done for '%s'", name_of(obj));
        return WARN_NO_INSTANCE_FOUND;
    }
    *cbfn = own;
    // With a choice count but no callback of its own, obj is accepted and *cbfn stays null, so the
    // fallbacks are not tried.
    if (own || *choice_count) {
        return NO_ERR;
    }
    // The first fallback takes precedence when both are enabled. One that is enabled without a
    // callback is reported as an internal error.
    if (getcb_fallback1_enabled() || getcb_fallback2_enabled()) {
        *cbfn = getcb_fallback1_enabled() ? getcb_fallback1_cbfn() : getcb_fallback2_cbfn();
        if (!*cbfn) {
            QMX_INTERNAL_ERROR();
            return ERR_INT_INVALID_VALUE;
        }
        return NO_ERR;
    }
    log_error("\nError: Missing get2 callback function for '%s'", name_of(obj));
    return WARN_NO_INSTANCE_FOUND;
}

}  // namespace

void add_get2_defaults(const getcb_walk_t &w, getcb_get2_t *cb, obj_template_t *obj) {
    if (!wants_defaults(w.msg)) {
        return;
    }
    if (obj_is_container(obj) || obj_is_list(obj)) {
        add_defaults(cb, obj);
    } else if (obj_is_choice(obj)) {
        // Only the active case is filled: defaults from another case would put nodes of two cases
        // side by side, which a choice does not allow.
        if (obj_template_t *active = active_case_of(obj, cb)) {
            add_defaults(cb, active);
        }
    }
}

uint32_t call_walker(const getcb_walk_t &w, uint32_t mode, getcb_get2_t *get2cb, obj_template_t *obj,
                     val_value_t *val) {
    // The value is printed to text only at this debug level, which spares the cost for each node
    // in normal running.
    if (log_get_debug_level() >= LOG_DEBUG_DEBUG4) {
        xmlChar *text = val && typ_is_simple(val->btyp) ? val_make_sprintf_string(val) : nullptr;
        getcb_log_walker("getcb", mode, obj ? obj_get_name(obj) : nullptr, text);
        qmx_mem_free(text);
    }
    // A walker may start a retrieval of its own that comes through here again. Saving and
    // restoring the pointer keeps the message on the outer block once the inner call is done.
    const getcb_get2_t *saved = w.msg->cur_get2cb;
    w.msg->cur_get2cb = get2cb;
    const uint32_t res = w.walker(mode, get2cb, obj, val, w.walkdata);
    w.msg->cur_get2cb = const_cast<getcb_get2_t *>(saved);
    return res;
}

// Follows the same preference as choose_callback, but tests neither permission nor choices. The
// result can be null, also when a fallback is enabled without a callback, so it has to be tested.
getcb_fn2_t get2_callback(obj_template_t *obj) {
    obj_extra_t *extra = obj_extra(obj);
    if (extra && extra->get2cb) {
        return extra->get2cb;
    }
    if (getcb_fallback1_enabled()) {
        return getcb_fallback1_cbfn();
    }
    return getcb_fallback2_enabled() ? getcb_fallback2_cbfn() : nullptr;
}

// Takes obj from the choice of its callback to the clean-up. A given block stays with the caller,
// while without one a local block is used and cleaned before the return. The status and *ws are
// separate answers: a stopped walk returns NO_ERR, so the caller has to look at both.
status_t process_get2_child_obj(const getcb_walk_t &w, val_value_t *parent_val, getcb_get2_t *parent_get2cb,
                                obj_template_t *obj, uint32_t *ws, getcb_get2_t *given, uint32_t api_mode) {
    log_debug4("\ngetcb: process_get2_child_obj for '%s'%s", name_of(obj), api_mode_text(api_mode));
    if (*ws == GETCB_WALKER_STOP) {
        return NO_ERR;
    }
    // *ws belongs to the caller, so setting it here also ends the work on the siblings that
    // follow.
    if (ses_check_output(w.scb)) {
        *ws = GETCB_WALKER_STOP;
        return NO_ERR;
    }
    uint32_t choice_count = 0;
    obj_template_t *choice_obj = nullptr;
    getcb_fn2_t cbfn = nullptr;
    status_t res =
        choose_callback(w, parent_val, parent_get2cb, obj, api_mode, &choice_count, &choice_obj, &cbfn);
    if (res != NO_ERR) {
        return res;
    }
    getcb_get2_t *choice_cb = nullptr;
    // The choice around obj is asked first, to learn which case is active. The block it yields
    // belongs to this function and is released on each way out from here.
    if (choice_count) {
        boolean skip = false;
        res = getcb_pre_get_choice(w, parent_get2cb, obj, parent_val, choice_count, choice_obj, &skip,
                                   &choice_cb);
        if (res != NO_ERR || skip) {
            getcb_free_get2cb(choice_cb);
            return res != NO_ERR ? res : INFO_OPERATION_SKIPPED;
        }
        // A terminal gets no callback of its own in this situation, so without a value in the
        // choice block there is nothing to write.
        if (obj_is_terminal(obj) && (!choice_cb || !getcb_find_return_val(choice_cb, obj))) {
            getcb_free_get2cb(choice_cb);
            return INFO_OPERATION_SKIPPED;
        }
    }
    getcb_get2_t local;
    getcb_get2_t *cb = given;
    if (!cb) {
        getcb_init_get2cb(&local);
        cb = &local;
        cb->parent_val = parent_val;
        // The choice block stands between obj and the real parent, and run_block takes the keys
        // from it in the same way.
        cb->parent_get2cb = choice_cb ? choice_cb : parent_get2cb;
        cb->scb = w.scb;
        cb->msg = w.msg;
    } else if (api_mode == GETCB_GET2_API_MODE_1SHOT_AIO ||
               (api_mode == GETCB_GET2_API_MODE_1SHOT && !cb->parent_val)) {
        // A given block normally keeps the parents it was filled with. One-shot All-in-One
        // replaces both, and plain one-shot only supplies a parent value where there is none.
        cb->parent_val = parent_val;
        if (api_mode == GETCB_GET2_API_MODE_1SHOT_AIO) {
            cb->parent_get2cb = parent_get2cb;
        }
    }
    cb->api_mode = api_mode;
    res = run_block(w, cb, obj, parent_val, parent_get2cb, choice_cb, ws, api_mode, cbfn);
    if (cb == given) {
        // The caller may use its block again for the next call. Keys left over from this list
        // would then be mixed with the new ones, so they go even when the run failed.
        remove_list_keys(cb, obj);
    }
    if (res != NO_ERR && res != WARN_NO_INSTANCE_FOUND && res != INFO_OPERATION_SKIPPED) {
        log_debug("\nError: get2cb failed for '%s:%s' (%s)\n", to_char(obj_get_mod_name(obj)), name_of(obj),
                  status_text(res));
    }
    // The local block goes first, because its parent pointer may lead to the choice block that is
    // released next.
    if (cb == &local) {
        getcb_clean_get2cb(&local, false);
    }
    getcb_free_get2cb(choice_cb);
    return res;
}

}  // namespace getcb_walk

using getcb_walk::process_get2_child_obj;

status_t getcb_process_get2_child_obj(ses_scb_t *scb, xml_msg_hdr_t *msg, val_value_t *parent_val,
                                      getcb_get2_t *parent_get2cb, obj_template_t *obj, boolean withdef,
                                      getcb_walker_fn_t walker, void *walkdata) {
    QMX_RET_IF_MISSING(!scb || !msg || !obj || !walker, ERR_MISSING_PARAMETER);
    const getcb_walk_t w{scb, msg, withdef, walker, walkdata};
    // The walk state is local to this call: a stop asked for by the walker ends the work below
    // obj, but the caller cannot tell it from the status.
    uint32_t ws = GETCB_WALKER_CONTINUE;
    const uint32_t api_mode = obj_is_top_aio_get2(obj) ? GETCB_GET2_API_MODE_AIO : GETCB_GET2_API_MODE_NORMAL;
    return process_get2_child_obj(w, parent_val, parent_get2cb, obj, &ws, nullptr, api_mode);
}

status_t getcb_process_get2_child_obj_ex(ses_scb_t *scb, xml_msg_hdr_t *msg, val_value_t *parent_val,
                                         getcb_get2_t *parent_get2cb, obj_template_t *obj, boolean withdef,
                                         getcb_walker_fn_t walker, void *walkdata, getcb_get2_t *get2cb,
                                         uint32_t api_mode) {
    QMX_RET_IF_MISSING(!scb || !msg || !obj || !walker, ERR_MISSING_PARAMETER);
    // For such an object one-shot becomes one-shot All-in-One, and every other mode, normal and
    // choice included, becomes All-in-One. For all other objects the caller's mode is used
    // unchanged.
    if (obj_is_top_aio_get2(obj)) {
        api_mode =
            api_mode == GETCB_GET2_API_MODE_1SHOT ? GETCB_GET2_API_MODE_1SHOT_AIO : GETCB_GET2_API_MODE_AIO;
    }
    const getcb_walk_t w{scb, msg, withdef, walker, walkdata};
    uint32_t ws = GETCB_WALKER_CONTINUE;
    return process_get2_child_obj(w, parent_val, parent_get2cb, obj, &ws, get2cb, api_mode);
}
