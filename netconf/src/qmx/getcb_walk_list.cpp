// The retrieval walk of a list: the first entry from the GET call, then GETNEXT calls (or the
// entries a get-bulk answer carried) while the callback announces more data, each entry
// written as it comes so that a long list never sits in memory at once.

#include "getbulk.h"
#include "getcb.h"
#include "getcb_queue.h"
#include "getcb_walk.h"
#include "log.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_key.h"
#include "obj_pred.h"
#include "ses.h"
#include "status.h"
#include "val.h"
#include "val_cmp.h"
#include "xml_msg.h"

namespace getcb_walk {

namespace {

const char *name_of(const obj_template_t *obj) {
    return to_char(obj_get_name(const_cast<obj_template_t *>(obj)));
}

// Empties the queue and frees each value; the header itself is not freed, so this also fits a
// header on the stack such as prevQ in getnext.
void free_valQ(dlq_hdr_t *que) {
    while (auto *val = dlq_dequeRec<val_value_t>(que)) {
        val_free_value(val);
    }
}

boolean complete_lookup(const xml_msg_hdr_t *msg, obj_template_t *obj) {
    getcb_get2_lookup_t *lookup = msg->lookupQ ? getcb_find_get2_lookup(obj, msg->lookupQ) : nullptr;
    return lookup && lookup->complete;
}

// The next entry of a get-bulk answer becomes the block's current entry.
void take_getbulk_entry(getcb_get2_t *cb) {
    // The oldest queued entry is taken first. With an empty queue the block keeps its own keys and
    // values, so this can follow a callback that answered with a single entry.
    auto *entry = dlq_firstRec<getcb_get2_getbulk_t>(&cb->getbulkQ);
    if (!entry) {
        return;
    }
    dlq_remove(&entry->qhdr);
    // The old keys and values go before the new ones are moved in, otherwise the block would hold
    // the keys of two entries and the key counts would no longer fit the list.
    free_valQ(&cb->return_keyQ);
    getcb_clean_return_vals(cb);
    dlq_block_enque(&entry->return_keyQ, &cb->return_keyQ);
    dlq_block_enque(&entry->return_valQ, &cb->return_valQ);
    getcb_free_getbulk_entry(entry);
}

// The same return keys as the entry before: a callback that does not advance.
boolean same_keys(dlq_hdr_t *prevQ, dlq_hdr_t *curQ) {
    // Stops at the end of the shorter queue, so two empty queues, or one that is a prefix of the
    // other, count as the same. That is why getnext compares the counts first and requires at
    // least one key.
    val_value_t *a = dlq_firstRec<val_value_t>(prevQ);
    val_value_t *b = dlq_firstRec<val_value_t>(curQ);
    for (; a && b; a = dlq_nextRec(a), b = dlq_nextRec(b)) {
        if (val_compare(a, b) != 0) {
            return false;
        }
    }
    return true;
}

// One GETNEXT call; the block then holds the next entry.
status_t getnext(const getcb_walk_t &w, getcb_get2_t *cb, obj_template_t *obj, getcb_fn2_t cbfn,
                 boolean getbulk) {
    const uint32_t prev_count = dlq_count(&cb->return_keyQ);
    dlq_hdr_t prevQ;
    dlq_createSQue(&prevQ);
    // The keys are cloned before the callback runs, because it answers into the same return_keyQ
    // and the check for a repeated entry needs both sets.
    status_t res = getcb_clone_valQ(&cb->return_keyQ, &prevQ);
    if (res != NO_ERR) {
        free_valQ(&prevQ);
        return res;
    }
    getcb_transfer_return_keys(cb);
    getcb_clean_return_vals(cb);
    cb->cbmode = GETCB_GETNEXT_VALUE;
    // Cleared before each call, so the callback has to announce further data anew with every
    // entry; if it does not, and no bulk entries are queued, getnext_loop ends after this one.
    cb->more_data = false;
    if (ses_check_output(w.scb)) {
        free_valQ(&prevQ);
        return ERR_SESSION_DROPPED;
    }
    log_debug3("\ngetcb: start getnext for list '%s'", name_of(obj));
    res = cbfn(w.scb, w.msg, cb);
    if (res == NO_ERR) {
        const uint32_t count = dlq_count(&cb->return_keyQ);
        // With two keys on the entry before, two equal keys are a duplicate, one key is a failed
        // operation, and none is a missing key. During get-bulk no keys in the block is accepted,
        // as they can come with the queued entries. A keyless list that returns none passes all
        // three tests.
        if (count == prev_count && count && same_keys(&prevQ, &cb->return_keyQ)) {
            log_debug2("\ngetcb: duplicate list return for '%s'", name_of(obj));
            res = ERR_DUPLICATE_ENTRY;
        } else if (count != prev_count && count) {
            res = ERR_OPERATION_FAILED;
        } else if (!count && obj_key_count(obj) && !getbulk) {
            res = ERR_EXPECTED_KEY_LEAF_IN_LIST;
        }
    }
    log_debug3("\ngetcb: end getnext for list '%s' status (%s)", name_of(obj), status_text(res));
    free_valQ(&prevQ);
    if (res == NO_ERR) {
        take_getbulk_entry(cb);
    }
    return res;
}

// Writes the entry the block holds now.
status_t write_entry(const getcb_walk_t &w, getcb_get2_t *cb, obj_template_t *obj, uint32_t *ws) {
    switch (cb->api_mode) {
        case GETCB_GET2_API_MODE_NORMAL:
            // The entry is the last only when the callback has no more data and no bulk entry is
            // waiting; it must be known before the walker is called. Choice mode takes the default
            // branch, and process_normal_mode_get_first sets the flag there.
            cb->last_entry = !cb->more_data && dlq_isEmpty(&cb->getbulkQ);
            return process_get2_complex(w, cb, obj, ws);
        case GETCB_GET2_API_MODE_1SHOT:
            *ws = call_walker(w, GETCB_WALK_1SHOT, cb, obj, nullptr);
            return NO_ERR;
        default:
            return process_normal_mode_get_first(w, cb, obj, ws);
    }
}

status_t save_last_keys(const getcb_walk_t &w, getcb_get2_t *cb) {
    // An entry without keys leaves the saved position as it was.
    if (!w.msg->getbulk || dlq_isEmpty(&cb->return_keyQ)) {
        return NO_ERR;
    }
    return getbulk_save_return_keys(w.msg->getbulk, &cb->return_keyQ);
}

status_t getnext_loop(const getcb_walk_t &w, getcb_get2_t *cb, obj_template_t *obj, getcb_fn2_t cbfn,
                      uint32_t *ws, boolean getbulk) {
    // The entry of the GET call counts as the first. With max_entries 3 the loop writes two more,
    // written reaches 3, and if data is still pending the next pass closes the list instead of
    // fetching. A max_entries of 0 sets no limit.
    uint32_t written = 1;
    status_t res = NO_ERR;
    while ((cb->more_data || !dlq_isEmpty(&cb->getbulkQ)) && *ws == GETCB_WALKER_CONTINUE && res == NO_ERR) {
        if (getbulk && cb->max_entries && written >= cb->max_entries) {
            res = finish_get2_list_output(w, cb, obj, ws);
            break;
        }
        // Queued bulk entries are used up before the callback is asked again, which keeps the
        // entries in the order they were given.
        if (!dlq_isEmpty(&cb->getbulkQ)) {
            take_getbulk_entry(cb);
        } else {
            res = getnext(w, cb, obj, cbfn, getbulk);
            if (res != NO_ERR) {
                break;
            }
        }
        add_get2_defaults(w, cb, obj);
        res = write_entry(w, cb, obj, ws);
        ++written;
        // Saved after every entry written without error, so the keys kept are those of the last
        // entry that went out.
        if (res == NO_ERR && getbulk) {
            res = save_last_keys(w, cb);
        }
    }
    // The normal end and both breaks pass through here. An early return inside the loop would
    // leave the return keys unrestored.
    getcb_restore_return_keys(cb);
    return res;
}

// Whether entries after the first are fetched; may stop the walk.
boolean more_entries_wanted(const getcb_walk_t &w, getcb_get2_t *cb, obj_template_t *obj, uint32_t *ws,
                            boolean getbulk, boolean filtered, status_t *res) {
    const boolean more = cb->more_data || !dlq_isEmpty(&cb->getbulkQ);
    if (complete_lookup(w.msg, obj)) {
        // The lookup named one entry: the list ends here, whatever the callback has after
        // it; the nodes after the list are still written.
        return false;
    }
    if (!more) {
        // The list is exhausted, so its only or last keys are saved now, since getnext_loop will
        // not run to do it.
        if (getbulk) {
            *res = save_last_keys(w, cb);
            if (cb->max_entries == 1) {
                *ws = GETCB_WALKER_STOP;
            }
        }
        return false;
    }
    const obj_template_t *target = w.msg->aio_target;
    // Entries of a keyless list cannot be told apart by keys, so a multi-instance request whose
    // target is a leaf or leaf-list stops after the first one.
    if (w.msg->get2_multi_instance && !obj_key_count(obj) && target &&
        (obj_is_leaf(target) || obj_is_leaf_list(target))) {
        *ws = GETCB_WALKER_STOP;
        return false;
    }
    if (getbulk) {
        // The single entry allowed is already written while more data is pending: the list output
        // is closed, the keys are saved for it, and the walk stops.
        if (!filtered && cb->max_entries == 1) {
            *res = finish_get2_list_output(w, cb, obj, ws);
            if (*res == NO_ERR) {
                *res = save_last_keys(w, cb);
            }
            *ws = GETCB_WALKER_STOP;
            return false;
        }
        return true;
    }
    // An XML document has one root element, so a single-instance request for the list itself can
    // hold only one entry.
    if (ses_get_out_encoding(w.scb) == QMX_DISPLAY_MODE_XML && obj == target && !w.msg->get2_multi_instance) {
        log_debug4("\ngetcb: skip list entries for '%s', invalid XML response would be returned",
                   name_of(obj));
        *ws = GETCB_WALKER_STOP;
        return false;
    }
    return true;
}

}  // namespace

status_t process_normal_mode_get_first(const getcb_walk_t &w, getcb_get2_t *cb, obj_template_t *obj,
                                       uint32_t *ws) {
    *ws = GETCB_WALKER_CONTINUE;
    const boolean lookup = complete_lookup(w.msg, obj);
    // A complete lookup makes this the last entry even if the callback announced more, which
    // agrees with more_entries_wanted ending the list. In one-shot mode more_data is cleared too,
    // as the walker gets the whole block in a single call.
    cb->last_entry = (!cb->more_data && dlq_isEmpty(&cb->getbulkQ)) || lookup;
    if (lookup && cb->api_mode == GETCB_GET2_API_MODE_1SHOT && cb->more_data) {
        cb->more_data = false;
    }
    switch (cb->api_mode) {
        case GETCB_GET2_API_MODE_NORMAL:
            return process_get2_complex(w, cb, obj, ws);
        case GETCB_GET2_API_MODE_1SHOT:
            *ws = call_walker(w, GETCB_WALK_1SHOT, cb, obj, nullptr);
            return NO_ERR;
        case GETCB_GET2_API_MODE_CHOICE:
            *ws = call_walker(w, GETCB_WALK_CHOICE, cb, obj, nullptr);
            return NO_ERR;
        // All-in-One mode is not handled here: it lands in this branch, which reports an internal
        // error and stops the walk.
        default:
            QMX_INTERNAL_ERROR();
            *ws = GETCB_WALKER_STOP;
            return ERR_INT_INVALID_VALUE;
    }
}

status_t finish_get2_list_output(const getcb_walk_t &w, getcb_get2_t *cb, obj_template_t *obj, uint32_t *ws) {
    const qmx_display_mode_t enc = ses_get_out_encoding(w.scb);
    // JSON and CBOR need an explicit end for the list as a whole. The walker mode is the same as
    // for the end of one entry, so a flag raised only around this call tells the two apart. Other
    // encodings have nothing to close, and the walk goes on.
    if (enc == QMX_DISPLAY_MODE_JSON && w.walkdata) {
        getcb_walk_head_t *h = head(w);
        xml_msg_inc_cur_depth(w.msg);
        h->json_list_end = true;
        h->indent = ses_add_indent(w.scb, h->indent);
        *ws = call_walker(w, GETCB_WALK_END, cb, obj, nullptr);
        h->json_list_end = false;
        cb->list_closed = true;
    } else if (enc == QMX_DISPLAY_MODE_CBOR) {
        xml_msg_inc_cur_depth(w.msg);
        cb->cbor_list_end = true;
        *ws = call_walker(w, GETCB_WALK_END, cb, obj, nullptr);
        cb->cbor_list_end = false;
    } else {
        *ws = GETCB_WALKER_CONTINUE;
    }
    return NO_ERR;
}

// Expects the block to hold the answer of a successful GET call. The first entry is checked and
// written here, and getnext_loop handles the rest if more_entries_wanted agrees.
status_t process_get2_list_obj(const getcb_walk_t &w, getcb_get2_t *cb, obj_template_t *obj, uint32_t *ws,
                               boolean filtered) {
    if (*ws == GETCB_WALKER_STOP) {
        return NO_ERR;
    }
    getcb_fn2_t cbfn = get2_callback(obj);
    if (!cbfn) {
        log_debug3("\ngetcb: list_obj called with NULL get2 cbfn '%s'", name_of(obj));
        return NO_ERR;
    }
    const boolean getbulk = w.msg->getbulk && getbulk_with_get2(w.msg->getbulk, obj);
    if (!getbulk) {
        take_getbulk_entry(cb);
    }
    const uint32_t nkeys = obj_key_count(obj);
    const uint32_t nret = dlq_count(&cb->return_keyQ);
    // A list with two keys and only one return key is dropped as skipped, a status
    // process_get2_children turns into success so that the siblings are still written. Keyless
    // lists are not tested.
    if (nkeys && nret != nkeys) {
        log_warn("\nWarning: Dropping invalid list GET2 response; Found %u return keys, expecting %u", nret,
                 nkeys);
        return INFO_OPERATION_SKIPPED;
    }
    status_t res = NO_ERR;
    // A filtered first entry is not written, but the entries after it may still be fetched.
    if (!filtered) {
        res = process_normal_mode_get_first(w, cb, obj, ws);
        if (res != NO_ERR) {
            return res;
        }
    }
    // The call can also set res, so res is tested after it. If the walker stopped at the first
    // entry, the loop condition in getnext_loop ends it before any fetch.
    if (!more_entries_wanted(w, cb, obj, ws, getbulk, filtered, &res) || res != NO_ERR) {
        return res;
    }
    return getnext_loop(w, cb, obj, cbfn, ws, getbulk);
}

}  // namespace getcb_walk
