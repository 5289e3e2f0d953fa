// All-in-One retrieval: the callback of the top of such a subtree returns the whole subtree
// as one XML or JSON text; it is parsed into values here, list entries are filtered against
// the request's keys, and each value is handed whole to the XML or JSON writer.

#include "getcb_aio.h"
#include "getcb.h"
#include "getcb_queue.h"
#include "getcb_walk.h"
#include "json_parse.h"
#include "json_wr_get2.h"
#include "log.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_child.h"
#include "obj_key.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_retrieval.h"
#include "obj_scope.h"
#include "obj_util.h"
#include "ses.h"
#include "status.h"
#include "typ_base.h"
#include "val.h"
#include "val_child.h"
#include "val_cmp.h"
#include "val_default.h"
#include "val_dump.h"
#include "xml_msg.h"
#include "xml_parse.h"
#include "xml_wr.h"

namespace {

// The cast is needed because obj_get_name takes a non-const pointer.
const char *name_of(const obj_template_t *obj) {
    return to_char(obj_get_name(const_cast<obj_template_t *>(obj)));
}

// The XML flag is tested first, so it wins if an object carries both. The buffer parser below uses
// the result just to tell whether the object has an encoding; which parser runs comes from the
// block's own aio_encoding.
uint32_t aio_encoding_of(const obj_template_t *obj) {
    if (obj->flags_three & OBJ_FL3_AIO_GET2_XML) {
        return GETCB_AIO_ENC_XML;
    }
    return (obj->flags_three & OBJ_FL3_AIO_GET2_JSON) ? GETCB_AIO_ENC_JSON : GETCB_AIO_ENC_NONE;
}

// Returns before walking the queue unless debug4 logging is on, so a normal run does not pay for
// the dump.
void log_parsed(getcb_get2_t *cb, boolean xml) {
    if (log_get_debug_level() < LOG_DEBUG_DEBUG4) {
        return;
    }
    log_debug4(xml ? "\nGot XML input:\n" : "\nGot JSON input:\n");
    uint32_t n = 0;
    for (auto *val = dlq_firstRec<val_value_t>(&cb->return_aioQ); val; val = dlq_nextRec(val)) {
        log_debug4(xml ? "\nagt_restcmn: XML input node %u\n" : "\nagt_restcmn: JSON input node %u\n", ++n);
        val_dump_value(val, 0, LOG_DEBUG_DEBUG4);
    }
}

// Null covers two cases, a request without lookups and one with none for this object; keys_match
// treats both as no restriction.
getcb_get2_lookup_t *lookup_of(const xml_msg_hdr_t *msg, obj_template_t *obj) {
    return msg->lookupQ ? getcb_find_get2_lookup(obj, msg->lookupQ) : nullptr;
}

// The list entries from val up to the top of the All-in-One subtree match their complete lookups.
boolean keys_match(const xml_msg_hdr_t *msg, val_value_t *val) {
    // The climb starts at the value itself and follows the parents, so a nested entry passes only
    // if its enclosing entries pass too: an inner entry whose own key fits is still refused when
    // the outer entry's key differs. A list with no lookup, or an incomplete one, filters nothing.
    for (val_value_t *cur = val; cur && cur->obj && obj_has_aio_list(cur->obj); cur = cur->parent) {
        if (!obj_is_list(cur->obj)) {
            continue;
        }
        getcb_get2_lookup_t *lookup = lookup_of(msg, cur->obj);
        if (lookup && lookup->complete && !getcb_match_keys_lookup(cur->obj, cur, lookup)) {
            return false;
        }
        // Tested after the key check, so the keys of a top list are still compared before the
        // climb ends.
        if (obj_is_top_aio_get2(cur->obj)) {
            break;
        }
    }
    return true;
}

// Indent and test function come from the walk head, which is shared by the values written in this
// walk. The XML branch returns NO_ERR; the JSON branch passes on the writer's status, which ends
// the loops of the callers.
status_t write_value(const getcb_walk_t &w, getcb_get2_t *cb, val_value_t *val, boolean lookup) {
    getcb_walk_head_t *h = getcb_walk::head(w);
    switch (ses_get_out_encoding(w.scb)) {
        case QMX_DISPLAY_MODE_XML:
            xml_wr_full_check_val(w.scb, w.msg, val, h->indent, h->testfn, true);
            return NO_ERR;
        case QMX_DISPLAY_MODE_JSON: {
            w.msg->cur_get2cb = cb;
            const xmlns_id_t nsid = val->obj && val->obj->parent ? obj_get_nsid(val->obj->parent) : 0;
            const status_t res =
                json_wr_aio_children(w.scb, w.msg, nsid, val, h->indent, h->testfn, h->aio_next_member,
                                     cb->json_list, cb->aio_last_member, lookup);
            // Set after the write: this value was passed the earlier state, and the next one
            // written through the same walk head is passed true.
            h->aio_next_member = true;
            return res;
        }
        default:
            QMX_INTERNAL_ERROR();
            return ERR_INT_INVALID_VALUE;
    }
}

}  // namespace

status_t getcb_process_get_aio_buffer(getcb_get2_t *get2cb, obj_template_t *obj, boolean add_npcons_flag) {
    QMX_RET_IF_MISSING(!get2cb || !obj, ERR_MISSING_PARAMETER);
    if (aio_encoding_of(obj) == GETCB_AIO_ENC_NONE || !get2cb->aio_buff) {
        return NO_ERR;
    }
    log_debug4("\ngetcb: begin AIO buffer parsing");
    log_debug4("\ngetcb: AIO GET2 buffer:\n%s", to_char(get2cb->aio_buff));
    status_t res = NO_ERR;
    const boolean xml = get2cb->aio_encoding == GETCB_AIO_ENC_XML;
    if (xml) {
        res = xml_parse_buffer(get2cb->aio_buff, obj, &get2cb->return_aioQ);
    } else if (get2cb->aio_encoding == GETCB_AIO_ENC_JSON) {
        res = json_parse_buffer_notop(get2cb->aio_buff, obj, &get2cb->return_aioQ);
    } else {
        QMX_INTERNAL_ERROR();
        return WARN_NO_INSTANCE_FOUND;
    }
    // Bad text ends in the same status as absent data, so one broken callback need not look like
    // an internal failure. The queue is cleaned first, so values parsed before the error do not
    // reach a writer.
    if (res != NO_ERR) {
        log_warn(xml ? "\nWarning: failed to parse XML AIO buffer for '%s' (%s)"
                     : "\nWarning: failed to parse JSON AIO buffer for '%s' (%s)",
                 name_of(obj), status_text(res));
        getcb_clean_aio_vals(get2cb);
        return WARN_NO_INSTANCE_FOUND;
    }
    log_parsed(get2cb, xml);
    if (add_npcons_flag) {
        for (auto *val = dlq_firstRec<val_value_t>(&get2cb->return_aioQ); val; val = dlq_nextRec(val)) {
            // A failure here is logged and the loop goes on: the value stays queued without the
            // added containers and the result is still NO_ERR.
            const status_t npres = add_npcons(obj, val);
            if (npres != NO_ERR) {
                log_warn("\nWarning: failed to add AIO NPcons '%s' (%s)", name_of(obj), status_text(npres));
            }
        }
    }
    log_debug4("\ngetcb: end AIO buffer parsing");
    return NO_ERR;
}

// Decides whether output may begin at this node. A start depth of 0 sets no limit. With start
// depth 3 and a target at level 3, a level 2 node is refused, a level 3 node other than the target
// is refused, and a level 4 node passes.
boolean getcb_aio_node_in_depth(xml_msg_hdr_t *msg, obj_template_t *obj) {
    QMX_RET_IF_MISSING(!msg || !obj, false);
    const uint32_t start = xml_msg_get_start_depth(msg);
    if (start == 0) {
        return true;
    }
    const uint32_t level = obj_get_real_level(obj);
    if (level < start) {
        log_debug4("\ngetcb: skip AIO node '%s'; start-depth=%u; cur=%u", name_of(obj), start, level);
        return false;
    }
    if (level == start && msg->aio_target && obj != msg->aio_target) {
        log_debug4("\ngetcb: skip AIO node; not target obj '%s', target=%s", name_of(obj),
                   name_of(msg->aio_target));
        return false;
    }
    if (msg->aio_target) {
        log_debug4("\ngetcb: start AIO node; for target obj '%s'", name_of(msg->aio_target));
    }
    return true;
}

// Each key of obj needs a child in val and an equal value in keyQ for the same key object,
// compared by pointer; the order of keyQ does not matter. A missing key child or an empty keyQ
// gives false, while an object without keys gives true.
boolean getcb_val_matches_keyQ(obj_template_t *obj, val_value_t *val, dlq_hdr_t *keyQ) {
    QMX_RET_IF_MISSING(!obj || !val || !keyQ, false);
    for (obj_key_t *key = obj_first_key(obj); key; key = obj_next_key(key)) {
        val_value_t *child = val_find_child_obj(val, key->keyobj);
        boolean matched = false;
        for (auto *kv = dlq_firstRec<val_value_t>(keyQ); kv && child && !matched; kv = dlq_nextRec(kv)) {
            matched = kv->obj == key->keyobj && val_compare(kv, child) == 0;
        }
        if (!matched) {
            return false;
        }
    }
    return true;
}

boolean getcb_aio_entry_matches_keys(obj_template_t *obj, val_value_t *entry, getcb_get2_t *get2cb) {
    QMX_RET_IF_MISSING(!obj || !entry || !get2cb, false);
    return getcb_val_matches_keyQ(obj, entry, &get2cb->keyvalQ);
}

// Looks at obj and its children, and goes deeper just through choices and cases, which are schema
// nodes without data of their own. An All-in-One top below a child container or list is therefore
// not reported.
boolean getcb_no_aio_top(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, true);
    if (obj->flags_three & OBJ_FL3_AIO_GET2) {
        return false;
    }
    for (obj_template_t *ch = obj_first_child(obj); ch; ch = obj_next_child(ch)) {
        if (ch->flags_three & OBJ_FL3_AIO_GET2) {
            return false;
        }
        if (obj_is_choice_or_case(ch) && !getcb_no_aio_top(ch)) {
            return false;
        }
    }
    return true;
}

namespace getcb_walk {

// Descends until a node is deep enough to begin output, then writes that node whole and goes no
// further down. An entry whose keys do not match is passed over with NO_ERR, so the caller moves
// on to its siblings.
status_t process_get2_aio_children(const getcb_walk_t &w, getcb_get2_t *cb, val_value_t *val) {
    if (getcb_aio_node_in_depth(w.msg, val->obj)) {
        getcb_get2_lookup_t *lookup = obj_is_list(val->obj) ? lookup_of(w.msg, val->obj) : nullptr;
        if (keys_match(w.msg, val)) {
            // True stops the sibling loops of the callers. A list entry without a lookup leaves it
            // false, because further entries of that list may also have to be written.
            cb->aio_lookup_match = lookup != nullptr || !obj_is_list(val->obj);
            const status_t res = write_value(w, cb, val, lookup != nullptr);
            if (obj_is_list(val->obj) && ses_get_out_encoding(w.scb) == QMX_DISPLAY_MODE_JSON && !lookup) {
                cb->aio_next_member = false;
                cb->json_list = false;
            }
            return res;
        }
        return NO_ERR;
    }
    const obj_template_t *target = w.msg->aio_target;
    const boolean terminal_target = target && obj_is_terminal(target);
    const boolean one_above = xml_msg_get_start_depth(w.msg) == obj_get_real_level(val->obj) + 1;
    for (val_value_t *ch = val_get_first_child(val); ch; ch = val_get_next_child(ch)) {
        // Leafs are skipped unless the target is itself a terminal node and lies one level below
        // val. With start depth 4 and a leaf target, the leafs of a level 3 node are visited and
        // the depth check picks the target; at level 2 they are passed over.
        if (!(terminal_target && one_above) && !typ_has_children(ch->btyp)) {
            continue;
        }
        const status_t res = process_get2_aio_children(w, cb, ch);
        if (res != NO_ERR || cb->aio_lookup_match) {
            return res;
        }
    }
    return NO_ERR;
}

status_t process_get2_allinone(const getcb_walk_t &w, getcb_get2_t *cb, obj_template_t *obj) {
    status_t res = getcb_process_get_aio_buffer(cb, obj, w.msg ? w.msg->get2_add_npcons : false);
    if (res != NO_ERR || dlq_isEmpty(&cb->return_aioQ)) {
        return res;
    }
    // The depth limit, the lookups and the target are read from the message, so nothing can be
    // written without one.
    if (!w.msg) {
        return ERR_OPERATION_FAILED;
    }
    const boolean xml = ses_get_out_encoding(w.scb) == QMX_DISPLAY_MODE_XML;
    cb->aio_first_member = false;
    cb->aio_next_member = true;
    cb->aio_last_member = true;
    if (xml) {
        cb->json_list = true;
        cb->json_list_next = true;
    } else {
        cb->aio_terminal = true;
        cb->json_list = true;
    }
    if (obj_is_list(obj)) {
        log_debug3("\ngetcb: Processing AIO list '%s'", name_of(obj));
        getcb_get2_lookup_t *lookup = lookup_of(w.msg, obj);
        const boolean complete = lookup && lookup->complete;
        // Without complete keys several entries could become top elements of one XML reply, which
        // is not well formed, so nothing is written and NO_ERR is returned.
        if (!complete && xml && obj == w.msg->aio_target && !w.msg->get2_multi_instance) {
            log_debug4("\ngetcb: skip list entries for '%s', invalid XML response would be returned",
                       name_of(obj));
            return NO_ERR;
        }
        // The last entry written closes a JSON array: with a lookup, the last one that matches.
        val_value_t *last = nullptr;
        // A separate pass, because the last match must be known before the first write. For
        // entries 1 to 4 with a lookup that matches 2, last is entry 2; without a complete lookup
        // it is entry 4. If none matches it stays null and the next loop writes nothing.
        for (auto *entry = dlq_firstRec<val_value_t>(&cb->return_aioQ); entry; entry = dlq_nextRec(entry)) {
            if (!complete || getcb_match_keys_lookup(obj, entry, lookup)) {
                last = entry;
            }
        }
        for (auto *entry = dlq_firstRec<val_value_t>(&cb->return_aioQ); entry && res == NO_ERR;
             entry = dlq_nextRec(entry)) {
            if (complete && !getcb_match_keys_lookup(obj, entry, lookup)) {
                continue;
            }
            cb->aio_last_member = entry == last;
            res = process_get2_aio_children(w, cb, entry);
            // Cleared after the first entry handled, so later entries are passed json_list false.
            cb->json_list = false;
            cb->json_list_next = false;
        }
    } else {
        log_debug3("\ngetcb: Processing AIO container '%s'", name_of(obj));
        cb->aio_first_member = false;
        // A container has one instance, so the first value of the queue is taken.
        res = process_get2_aio_children(w, cb, dlq_firstRec<val_value_t>(&cb->return_aioQ));
    }
    if (res != NO_ERR) {
        // The first and last flags are set back to true on any failure. A skipped operation is
        // returned like an error but not logged as one.
        cb->aio_first_member = cb->aio_last_member = true;
        if (res != INFO_OPERATION_SKIPPED) {
            log_error("\nError: process_get2_allinone failed (%s)", status_text(res));
        }
    }
    return res;
}

}  // namespace getcb_walk
