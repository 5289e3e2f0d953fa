/*
 * Turns the events of a retrieval walk into JSON text, written to the session as they arrive.
 * json_wr_get2_child_obj fills the walk record and hands json_wr_get2_walker to the walk; the
 * walker passes start, terminal and end events to walk_start, walk_term and walk_end. No value
 * tree is built for containers and lists, so what must survive between events sits in the record
 * (indent, member mark) and in the block's marks. Brackets and indent balance only if an element's
 * end follows its start with the same block. json_wr_aio_children stays outside the walk and sets
 * the comma and bracket flags for one value.
 */
#include "json_wr_get2.h"

#include "getcb.h"
#include "getcb_walk.h"
#include "json_wr.h"
#include "json_wr_util.h"
#include "obj_access.h"
#include "obj_key.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "ses.h"
#include "val.h"
#include "val_query.h"
#include "xml_msg.h"

using json_wr_util::jw_t;

namespace {

jw_t writer_of(const json_wr_walk_t &w) {
    return json_wr_util::make_writer(w.scb, w.msg, w.testfn, false, w.msg->show_passwords);
}

// Sets the mark even when no comma is written, so a call commits the caller to writing a member
// next.
void separator(json_wr_walk_t &w) {
    if (w.aio_next_member) {
        ses_put_char(w.scb, ',');
    }
    w.aio_next_member = true;
}

// The member name of an object: qualified where the rules ask for it.
void put_obj_name(json_wr_walk_t &w, obj_template_t *obj) {
    jw_t jw = writer_of(w);
    obj_template_t *parent = obj->parent;
    // A parent that is a root object does not count as a namespace change; need_module_name alone
    // decides there.
    const bool ns_change = parent && !obj_is_root(parent) && obj_get_nsid(parent) != obj_get_nsid(obj);
    const bool qualify = ns_change || json_wr_util::need_module_name(jw, obj, nullptr, false);
    json_wr_util::put_member_name(jw, qualify ? obj_get_mod_name(obj) : nullptr, obj_get_name(obj), w.indent);
    if (w.indent > 0) {
        ses_put_char(w.scb, ' ');
    }
}

int32_t step(const json_wr_walk_t &w, int32_t indent, bool in) {
    return ses_adjust_indent(in, indent, ses_get_msg_indent(w.scb));
}

// The entry's keys, in key order, from the block's return keys.
void put_keys(json_wr_walk_t &w, getcb_get2_t *get2cb, obj_template_t *list) {
    jw_t jw = writer_of(w);
    for (obj_key_t *k = obj_first_key(list); k; k = obj_next_key(k)) {
        val_value_t *key = getcb_find_get2_keyval(get2cb, k->keyobj);
        // A key without a value in the block is passed over before separator runs, so it leaves no
        // stray comma.
        if (!key) {
            continue;
        }
        separator(w);
        json_wr_util::put_member_name(jw, nullptr, key->name, w.indent);
        (void)json_wr_util::put_simple(jw, key, w.indent);
    }
}

uint32_t walk_start(json_wr_walk_t &w, getcb_get2_t *get2cb, obj_template_t *obj) {
    xml_msg_inc_cur_depth(w.msg);
    w.depth_reached = xml_msg_test_max_depth(w.msg, obj);
    // first_entry is read before json_list_next is set below; the other order would make the first
    // entry look like a later one and lose the member name and "[".
    const bool list = obj_is_list(obj);
    // An entry of this list came before when the block says so.
    const bool first_entry = !get2cb || !get2cb->json_list_next;
    if (list && get2cb) {
        get2cb->json_list_next = true;
    }
    if (!list || first_entry) {
        separator(w);
        put_obj_name(w, obj);
        if (list) {
            ses_put_char(w.scb, '[');
        }
    } else {
        ses_put_char(w.scb, ',');
    }
    // started_elem is not set on this path, so the depth count is taken back here and not left to
    // walk_end.
    if (w.depth_reached) {
        ses_put_str(w.scb, to_xml(list ? "]" : "{}"));
        xml_msg_dec_cur_depth(w.msg);
        return GETCB_WALKER_SKIP_CHILDREN;
    }
    // A list moves the indent in twice, once for the array and once for the entry's object, and a
    // container once; walk_end steps back by the same number.
    if (list) {
        w.indent = step(w, w.indent, true);
        ses_put_indent(w.scb, w.indent);
    }
    ses_put_char(w.scb, '{');
    w.indent = step(w, w.indent, true);
    // A new object has no members yet. This must come before put_keys, whose first key would
    // otherwise start with a comma.
    w.aio_next_member = false;
    if (get2cb) {
        get2cb->started_elem = true;
        if (list) {
            put_keys(w, get2cb, obj);
        }
    }
    return GETCB_WALKER_CONTINUE;
}

void put_leaflist_item(json_wr_walk_t &w, getcb_get2_t *get2cb, obj_template_t *obj, val_value_t *val) {
    jw_t jw = writer_of(w);
    // Without a block the value counts as both first and last and becomes a complete one-element
    // array. With marks, values 1, 2, 3 arrive as three events: the first writes the name, "[", 1
    // and ",", the second 2 and ",", the third 3 and "]".
    const bool first = !get2cb || get2cb->first_llentry;
    const bool last = !get2cb || get2cb->last_llentry;
    if (first) {
        separator(w);
        put_obj_name(w, obj);
        ses_put_char(w.scb, '[');
    }
    // The deeper indent is computed for this item only; w.indent stays at the member's level,
    // where the closing bracket goes.
    ses_put_indent(w.scb, step(w, w.indent, true));
    (void)json_wr_util::put_simple(jw, val, step(w, w.indent, true));
    if (last) {
        ses_put_indent(w.scb, w.indent);
        ses_put_char(w.scb, ']');
    } else {
        ses_put_char(w.scb, ',');
    }
}

uint32_t walk_term(json_wr_walk_t &w, getcb_get2_t *get2cb, obj_template_t *obj, val_value_t *val) {
    // Key leaves were already written by put_keys at the entry's start, so they are skipped here
    // unless the key itself is the request's target.
    if ((obj_is_key(obj) && obj != w.msg->aio_target) || !val) {
        return GETCB_WALKER_CONTINUE;
    }
    if (obj_is_leaf_list(obj)) {
        put_leaflist_item(w, get2cb, obj, val);
        return GETCB_WALKER_CONTINUE;
    }
    const bool plain = obj_is_anyxml(obj) || obj_is_anydata(obj) || val_obj_is_generic(obj);
    // write_json_value puts the comma itself, from its "first" argument, so separator is not
    // called and the member mark is set by hand afterwards.
    const status_t res = write_json_value(w.scb, w.msg, obj->parent ? obj_get_nsid(obj->parent) : 0, val,
                                          w.indent, plain ? nullptr : w.testfn, false, false,
                                          !w.aio_next_member, true, false, true, false, 0, nullptr, false);
    w.aio_next_member = true;
    return res == NO_ERR ? GETCB_WALKER_CONTINUE : GETCB_WALKER_STOP;
}

uint32_t walk_end(json_wr_walk_t &w, getcb_get2_t *get2cb, obj_template_t *obj) {
    if (w.json_list_end) {
        // The walk ends a list whose last entry was written without knowing it was the last.
        xml_msg_dec_cur_depth(w.msg);
        w.indent = step(w, w.indent, false);
        ses_put_indent(w.scb, w.indent);
        ses_put_char(w.scb, ']');
        return GETCB_WALKER_CONTINUE;
    }
    // started_elem says that walk_start opened a brace for this block; without it there is nothing
    // to close.
    if (!get2cb || !get2cb->started_elem) {
        return GETCB_WALKER_CONTINUE;
    }
    xml_msg_dec_cur_depth(w.msg);
    w.indent = step(w, w.indent, false);
    ses_put_indent(w.scb, w.indent);
    ses_put_char(w.scb, '}');
    if (obj_is_list(obj)) {
        w.indent = step(w, w.indent, false);
        // When more entries follow, the array stays open and the next walk_start writes the comma.
        if (get2cb->last_entry) {
            ses_put_indent(w.scb, w.indent);
            ses_put_char(w.scb, ']');
        }
    }
    // Clearing the mark keeps a repeated end event from closing twice; the member mark then makes
    // the next sibling in the enclosing object start with a comma.
    get2cb->started_elem = false;
    w.aio_next_member = true;
    return GETCB_WALKER_CONTINUE;
}

// Nothing is written when the target itself is anyxml or anydata. No function here writes the "}"
// that matches this brace.
void open_brace(json_wr_walk_t &w, obj_template_t *obj) {
    const bool any_target = obj && obj == w.msg->aio_target && (obj_is_anyxml(obj) || obj_is_anydata(obj));
    if (!any_target) {
        ses_put_char(w.scb, '{');
        w.indent = step(w, w.indent, true);
        w.aio_next_member = false;
    }
}

}  // namespace

uint32_t json_wr_get2_walker(uint32_t event, getcb_get2_t *get2cb, obj_template_t *obj, val_value_t *val,
                             void *walkdata) {
    auto *w = static_cast<json_wr_walk_t *>(walkdata);
    if (!w || !w->scb || !w->msg || ses_io_failed(w->scb)) {
        return GETCB_WALKER_STOP;
    }
    if (w->open_brace && event >= GETCB_WALK_START && event <= GETCB_WALK_END) {
        open_brace(*w, obj);
    }
    // Cleared after the first event that gets this far, so the outer brace appears at most once,
    // and before the object test, so an event without an object can still open it.
    w->open_brace = false;
    if (!obj) {
        return event == GETCB_WALK_NONE ? GETCB_WALKER_STOP : GETCB_WALKER_CONTINUE;
    }
    // The message points at this event's block only while the handler runs; restoring the old
    // pointer keeps an enclosing walk's block current.
    getcb_get2_t *saved = w->msg->cur_get2cb;
    w->msg->cur_get2cb = get2cb;
    uint32_t result = GETCB_WALKER_STOP;
    switch (event) {
        case GETCB_WALK_START:
            result = walk_start(*w, get2cb, obj);
            break;
        case GETCB_WALK_TERM:
            result = walk_term(*w, get2cb, obj, val);
            break;
        case GETCB_WALK_END:
            result = walk_end(*w, get2cb, obj);
            break;
        default:
            QMX_INTERNAL_ERROR();
            break;
    }
    w->msg->cur_get2cb = saved;
    return result;
}

status_t json_wr_get2_child_obj(ses_scb_t *scb, xml_msg_hdr_t *msg, val_value_t *parent,
                                obj_template_t *child_obj, int32_t indent, xml_wr_testfn_t testfn,
                                boolean *wrote) {
    QMX_RET_IF_MISSING(!scb || !msg || !child_obj || !wrote, ERR_MISSING_PARAMETER);
    // Zero initialisation leaves open_brace off, because the members go into an object the caller
    // has already opened.
    json_wr_walk_t walk{};
    walk.scb = scb;
    walk.msg = msg;
    walk.indent = indent;
    walk.testfn = testfn;
    walk.aio_next_member = *wrote;
    const boolean withdef =
        msg->withdef == QMX_WITHDEF_REPORT_ALL || msg->withdef == QMX_WITHDEF_REPORT_ALL_TAGGED;
    ses_clean_breadcrumbQ(scb);
    const status_t res = getcb_process_get2_child_obj(scb, msg, parent, nullptr, child_obj, withdef,
                                                      json_wr_get2_walker, &walk);
    *wrote = walk.aio_next_member;
    return res;
}

status_t json_wr_aio_children(ses_scb_t *scb, xml_msg_hdr_t *msg, xmlns_id_t parent_nsid, val_value_t *val,
                              int32_t indent, xml_wr_testfn_t testfn, boolean next_member, boolean list_first,
                              boolean list_last, boolean lookup) {
    QMX_RET_IF_MISSING(!scb || !msg || !val, ERR_MISSING_PARAMETER);
    const bool list = val->obj && obj_is_list(val->obj);
    // For a list of three entries, the first gets the name and "[", the second neither bracket,
    // the third "]". A lookup or a value that is no list gets both ends at once.
    const bool first_inst = !list || list_first || lookup;
    const bool close_array = !list || list_last || lookup;
    // An entry after the first continues the open array: "," whatever came before it.
    const bool first = first_inst ? !next_member : false;
    return write_json_value(scb, msg, parent_nsid, val, indent, testfn, false, false, first, first_inst,
                            false, close_array, false, 0, nullptr, false);
}
