/*
 * Writes value trees as JSON text into a session: whole values, the instances of one child object,
 * files, and the single names and brackets from which callers build a frame. Stored values pass
 * through write_value, which fetches the content, leaves out what the test, the text check or the
 * depth limit refuses, puts the comma, and lets write_member choose array element, object or leaf.
 * Objects lead through write_children back to write_value. item_t tells each call its place in the
 * output, and the wrote flags coming back keep commas and brackets in step with what was really
 * put.
 */
#include "json_wr.h"

#include <cstdio>
#include <cstring>

#include "getcb.h"
#include "json_wr_util.h"
#include "log.h"
#include "obj_access.h"
#include "obj_child.h"
#include "obj_pred.h"
#include "obj_struct.h"
#include "obj_util.h"
#include "qmx_file.h"
#include "qmx_mem.h"
#include "qmx_nmda.h"
#include "rpc.h"
#include "ses.h"
#include "srv_hooks.h"
#include "val.h"
#include "val_child.h"
#include "val_query.h"
#include "wr_util.h"
#include "xml_msg.h"
#include "xml_util.h"

using json_wr_util::jw_t;

namespace {

// What one call of the recursive writer is asked to do.
struct item_t {
    // Gives the member an object of its own, with "{" before it.
    bool top = false;
    // Counts only together with top: true closes that object in the same call, false leaves the
    // "}" to the caller.
    bool close = false;
    // Nothing precedes the value in the enclosing object or array; otherwise write_value puts a
    // comma before it.
    bool first = true;
    // The instance that puts the member name and "[" of an array.
    bool first_inst = true;
    // Leaves out the name of a leaf or object, and a leaf's metadata; instances of lists and
    // leaf-lists take no notice of it.
    bool array_item = false;
    // The instance that puts "]", followed for a leaf-list by its annotations array.
    bool close_array = true;
    // Makes an instance an array element although its object is neither a list nor a leaf-list.
    bool as_array = false;
    bool wrap = false;
    // 0 means none; a modname_override wins over it.
    xmlns_id_t nsid_override = 0;
    const xmlChar *name_override = nullptr;
    const xmlChar *modname_override = nullptr;
};

// Declared ahead because the children lead back here. *wrote becomes true when something was put
// and is otherwise left alone, so the caller clears it first; NO_ERR with *wrote still false means
// that the value was left out.
status_t write_value(jw_t &w, xmlns_id_t parent_nsid, val_value_t *val, int32_t indent, const item_t &it,
                     bool *wrote);

bool is_array_obj(const val_value_t *val) {
    return val->obj && (obj_is_list(val->obj) || obj_is_leaf_list(val->obj));
}

// A null on either side ends the run, which lets callers pass a missing previous or next sibling.
// A value for which val_foreign_ns holds never joins one.
bool same_run(const val_value_t *a, const val_value_t *b) {
    return a && b && val_get_nsid(a) == val_get_nsid(b) && xml_strcmp(a->name, b->name) == 0 &&
           !val_foreign_ns(a) && !val_foreign_ns(b);
}

// Whether the writer would write anything for the child (the test callback, the content
// rules and the depth limit say no).
bool will_write(jw_t &w, val_value_t *val, bool first_inst) {
    if (w.testfn && !w.testfn(w.msg, w.msg->withdef, val)) {
        return false;
    }
    if (!json_wr_util::has_text(val)) {
        return false;
    }
    const bool complex = val_btype_is_complex(val->btyp);
    // write_value raises cur_depth before it tests the limit, so the depth is taken one higher
    // here. With max_depth 3 and cur_depth 2, a later list entry gives 3 < 3 and is refused; the
    // first entry passes, since it has to put the empty array.
    return first_inst || !complex || !w.msg->max_depth || w.msg->cur_depth + 1 < w.msg->max_depth;
}

// The next sibling of the same run that will be written, or null.
val_value_t *next_in_run(jw_t &w, val_value_t *val) {
    // Refused siblings are stepped over, so null means that the current instance is the last one
    // to be written and has to close the array.
    for (val_value_t *n = val_get_next_child(val); same_run(val, n); n = val_get_next_child(n)) {
        if (will_write(w, n, false)) {
            return n;
        }
    }
    return nullptr;
}

// Children in stored order; the instances of a list or leaf-list form one array.
// The keys of a list entry come first, in key order, as in XML.
bool keys_first(const val_value_t *val) {
    // Where this is false, the keys of a list entry are written at their stored places with the
    // other children.
    return val->btyp == QMX_BT_LIST && val_index_chain(val) && !wr_util_need_skip_any(val);
}

// *first stays true until a key has really been put, so the member that follows knows whether it
// needs a comma.
status_t write_keys(jw_t &w, val_value_t *val, int32_t indent, bool *first) {
    status_t res = NO_ERR;
    for (auto *ix = dlq_firstRec<val_index_t>(val_index_chain(val)); ix && res == NO_ERR;
         ix = dlq_nextRec(ix)) {
        bool wrote = false;
        res = write_value(w, val_get_nsid(val), ix->val, indent, item_t{.first = *first}, &wrote);
        *first = *first && !wrote;
    }
    return res;
}

// A message that merges operational data walks the children in schema order: stored
// instances are written as they are, and a child object without one whose data a callback
// gives is fetched through the retrieval walk.
bool schema_order(const jw_t &w, const val_value_t *val) {
    // The merge flag, a complex value and an object with child objects are all required. Without
    // NMDA parameters the schema walk is then used; with them only for the operational datastore.
    if (!(w.msg->flags & XML_MSG_FL_MERGE_OPER) || !val->obj || !val_btype_is_complex(val->btyp) ||
        !obj_first_child(val->obj)) {
        return false;
    }
    const qmx_nmda_params_t *nmda = w.msg->nmda_params;
    return !nmda || nmda->datastore == QMX_NMDA_DS_OPERATIONAL;
}

status_t write_schema_children(jw_t &w, val_value_t *val, obj_template_t *parent_obj, int32_t indent,
                               bool *first) {
    for (obj_template_t *ch = obj_first_child(parent_obj); ch && !ses_io_failed(w.scb);
         ch = obj_next_child(ch)) {
        // A choice or case is no node of the data tree: its children are looked up in the same
        // parent value and share the comma state.
        if (obj_is_choice_or_case(ch)) {
            if (const status_t res = write_schema_children(w, val, ch, indent, first); res != NO_ERR) {
                return res;
            }
            continue;
        }
        // The callee's flag tells whether a member came before, the reverse of *first, so it is
        // turned round going in and coming back. A child that puts nothing leaves both as they
        // were.
        boolean wrote = !*first;
        const status_t res =
            json_wr_check_child_obj_ex(w.scb, w.msg, val, ch, indent, w.testfn, false, &wrote);
        *first = !wrote;
        // A callback that found nothing, or failed, leaves its node out; the reply goes on.
        if (res != NO_ERR) {
            log_debug("\njson_wr: retrieval of '%s' failed (%s)", to_char(obj_get_name(ch)),
                      status_text(res));
        }
    }
    return NO_ERR;
}

status_t write_children(jw_t &w, val_value_t *val, int32_t indent, bool first) {
    if (schema_order(w, val)) {
        return write_schema_children(w, val, val->obj, indent, &first);
    }
    const xmlns_id_t nsid = val_get_nsid(val);
    // Keys put by write_keys carry VAL_FL_KEY and are passed over in the loop below; without that
    // they would appear twice in the object.
    const bool skip_keys = keys_first(val);
    status_t res = skip_keys ? write_keys(w, val, indent, &first) : NO_ERR;
    val_value_t *prev = nullptr;
    bool open_array = false;
    for (val_value_t *ch = val_get_first_child(val); ch && res == NO_ERR && !ses_io_failed(w.scb);
         ch = val_get_next_child(ch)) {
        // With the children a, b, b, b, c, where b is a list, the first b writes all three, the
        // other two are passed over here, and c starts afresh. prev stays at the first b
        // meanwhile, because this branch leaves it alone.
        if ((open_array && same_run(prev, ch)) || (skip_keys && (ch->flags & VAL_FL_KEY))) {
            continue;  // written with the first instance of its run, or with the keys
        }
        open_array = false;
        prev = ch;
        // Content without schema (anydata, anyxml) has no list objects: a run of same-named
        // members is what was an array, and JSON allows a member name once per object.
        const bool generic_run = !is_array_obj(ch) && ch->obj && val_obj_is_generic(ch->obj) &&
                                 same_run(ch, val_get_next_child(ch));
        // A schemaless member without an equal neighbour is no run and is written plainly, without
        // brackets.
        if (!is_array_obj(ch) && !generic_run) {
            bool wrote = false;
            res = write_value(w, nsid, ch, indent, item_t{.first = first}, &wrote);
            first = first && !wrote;
            continue;
        }
        open_array = true;
        val_value_t *cur = ch;
        // The test may refuse the first instance and accept a later one; the array then opens with
        // the later one, or does not open when none is left.
        if (!will_write(w, cur, true)) {
            cur = next_in_run(w, cur);
        }
        bool first_inst = true;
        while (cur && res == NO_ERR) {
            // Looked up before the write, because the current instance must know whether it is the
            // one that closes the array.
            val_value_t *next = next_in_run(w, cur);
            bool wrote = false;
            res = write_value(w, nsid, cur, indent,
                              item_t{.first = first && first_inst,
                                     .first_inst = first_inst,
                                     .close_array = next == nullptr,
                                     .as_array = generic_run},
                              &wrote);
            // Both flags fall only when text was really put: if write_value leaves an instance
            // out, the next one still puts the name and "[", and no comma goes before the first
            // member.
            first = first && !wrote;
            first_inst = first_inst && !wrote;
            cur = next;
        }
    }
    return res;
}

void put_comma(jw_t &w) {
    ses_put_char(w.scb, ',');
}

// Member name of a value: its module when the rules ask for one, and ":".
void put_value_name(jw_t &w, xmlns_id_t parent_nsid, val_value_t *val, int32_t indent, const item_t &it) {
    if (!json_wr_util::has_json_name(w, val)) {
        return;
    }
    const xmlChar *modname = nullptr;
    // The order decides: a given module name wins over a namespace id, and the rules count only
    // without either. They want the module for a local duplicate, for a namespace that differs
    // from the parent's, or when need_module_name says so. A parent_nsid of 0 skips the comparison
    // with the parent.
    if (it.modname_override) {
        modname = it.modname_override;
    } else if (it.nsid_override) {
        modname = xmlns_get_module(it.nsid_override);
    } else if ((val->obj && obj_is_dup_local(val->obj)) ||
               (parent_nsid && parent_nsid != val_get_nsid(val)) ||
               json_wr_util::need_module_name(w, val->obj, val, it.top)) {
        modname = json_wr_util::module_of(w, val);
    }
    json_wr_util::put_member_name(w, modname, it.name_override ? it.name_override : val->name, indent);
}

// The space after the colon of a complex member.
void put_complex_colon_space(jw_t &w, int32_t indent) {
    // With an indent of 0 or less the bracket follows the colon directly. The space before a
    // leaf's text depends on json_leaf_space instead.
    if (indent > 0) {
        ses_put_char(w.scb, ' ');
    }
}

// The text comes from content, the name and metadata from val. A simple JSON value has no room for
// annotations, so they follow as a second member beside the leaf, behind a comma of their own, and
// only if the text was put without an error.
status_t write_leaf(jw_t &w, xmlns_id_t parent_nsid, val_value_t *val, val_value_t *content, int32_t indent,
                    const item_t &it) {
    if (!it.array_item) {
        put_value_name(w, parent_nsid, val, indent, it);
        if (w.msg->json_leaf_space) {
            ses_put_char(w.scb, ' ');
        }
    }
    status_t res = json_wr_util::put_simple(w, content, indent);
    if (res == NO_ERR && !it.array_item && json_wr_util::has_metadata(w, val)) {
        put_comma(w);
        json_wr_util::put_meta_name(w, val, indent);
        ses_put_str(w.scb, to_xml(" {"));
        json_wr_util::write_meta_members(w, val, indent);
        ses_put_indent(w.scb, indent);
        ses_put_char(w.scb, '}');
    }
    return res;
}

// The annotations array of a leaf-list whose items carry any: one element per item.
void write_leaflist_meta(jw_t &w, val_value_t *last, int32_t indent) {
    const val_child_hdr_t *hdr = last->hdr;
    // The header of one instance leads to all of them. Without a header only last is looked at, as
    // both loops then end after one round.
    val_value_t *first = hdr ? val_child_hdr_first(hdr) : last;
    bool any = false;
    for (val_value_t *v = first; v && !any; v = hdr ? val_child_hdr_next(hdr, v) : nullptr) {
        any = json_wr_util::has_metadata(w, v);
    }
    if (!any) {
        return;
    }
    put_comma(w);
    json_wr_util::put_meta_name(w, last, indent);
    ses_put_str(w.scb, to_xml(" ["));
    const int32_t inner = json_wr_util::step_in(w, indent);
    bool firstel = true;
    for (val_value_t *v = first; v; v = hdr ? val_child_hdr_next(hdr, v) : nullptr) {
        if (!firstel) {
            put_comma(w);
        }
        firstel = false;
        ses_put_indent(w.scb, inner);
        if (!json_wr_util::has_metadata(w, v)) {
            // null holds the place of an item without annotations, so the elements after it keep
            // their positions: with only the third of three items annotated, the array reads null,
            // null, {...}.
            ses_put_str(w.scb, to_xml("null"));
            continue;
        }
        ses_put_char(w.scb, '{');
        json_wr_util::write_meta_members(w, v, inner);
        ses_put_indent(w.scb, inner);
        ses_put_char(w.scb, '}');
    }
    ses_put_indent(w.scb, indent);
    ses_put_char(w.scb, ']');
}

// The metadata of val goes first, as a member named "@", and counts for the commas: first turns
// false before the children of content follow. The closing brace is put even when a child failed,
// so the brackets stay paired.
status_t write_object_body(jw_t &w, val_value_t *val, val_value_t *content, int32_t indent) {
    ses_put_char(w.scb, '{');
    const int32_t inner = json_wr_util::step_in(w, indent);
    bool first = true;
    if (json_wr_util::has_metadata(w, val)) {
        ses_put_indent(w.scb, inner);
        ses_put_str(w.scb, to_xml("\"@\": {"));
        json_wr_util::write_meta_members(w, val, inner);
        ses_put_indent(w.scb, inner);
        ses_put_char(w.scb, '}');
        first = false;
    }
    const status_t res = write_children(w, content, inner, first);
    ses_put_indent(w.scb, indent);
    ses_put_char(w.scb, '}');
    return res;
}

// Takes one call for each instance and holds no state between them: first_inst and close_array
// carry the frame of the array. For the items 1, 2 and 3 the calls add "x":[1 then 2 then 3], and
// write_value has put the commas between them.
status_t write_array_element(jw_t &w, xmlns_id_t parent_nsid, val_value_t *val, val_value_t *content,
                             int32_t indent, const item_t &it) {
    if (it.first_inst) {
        put_value_name(w, parent_nsid, val, indent, it);
        put_complex_colon_space(w, indent);
        ses_put_char(w.scb, '[');
    }
    const int32_t inner = json_wr_util::step_in(w, indent);
    status_t res = NO_ERR;
    // At the limit write_value lets only the first complex instance come this far, so no element
    // may be put here; the brackets around this step still are.
    if (xml_msg_test_max_depth(w.msg, val->obj) && val_btype_is_complex(val->btyp)) {
        // Only the empty array stands for the entries below the limit.
    } else if (val_btype_is_complex(content->btyp)) {
        ses_put_indent(w.scb, inner);
        res = write_object_body(w, val, content, inner);
    } else {
        ses_put_indent(w.scb, inner);
        res = json_wr_util::put_simple(w, content, inner);
    }
    if (it.close_array) {
        ses_put_indent(w.scb, indent);
        ses_put_char(w.scb, ']');
        // val is the last instance written, and the annotations array must come after the "]", as
        // a member beside the leaf-list.
        if (obj_is_leaf_list(val->obj)) {
            write_leaflist_meta(w, val, indent);
        }
    }
    return res;
}

status_t write_complex(jw_t &w, xmlns_id_t parent_nsid, val_value_t *val, val_value_t *content,
                       int32_t indent, const item_t &it) {
    if (!it.array_item) {
        put_value_name(w, parent_nsid, val, indent, it);
        put_complex_colon_space(w, indent);
    }
    // At the limit the member keeps its name, while "{}" takes the place of its children and its
    // metadata.
    if (xml_msg_test_max_depth(w.msg, val->obj)) {
        ses_put_str(w.scb, to_xml("{}"));
        return NO_ERR;
    }
    return write_object_body(w, val, content, indent);
}

status_t write_member(jw_t &w, xmlns_id_t parent_nsid, val_value_t *val, val_value_t *content, int32_t indent,
                      const item_t &it) {
    // The array test must come first: a list entry is complex too and would otherwise be written
    // as a plain object, with its name repeated for each entry.
    if (it.as_array || is_array_obj(val)) {
        return write_array_element(w, parent_nsid, val, content, indent, it);
    }
    if (val_btype_is_complex(content->btyp)) {
        return write_complex(w, parent_nsid, val, content, indent, it);
    }
    return write_leaf(w, parent_nsid, val, content, indent, it);
}

status_t write_value(jw_t &w, xmlns_id_t parent_nsid, val_value_t *val, int32_t indent, const item_t &it,
                     bool *wrote) {
    if (!w.msg || !val || !w.scb || !val->obj) {
        return ERR_MISSING_PARAMETER;
    }
    status_t res = NO_ERR;
    // From here on the text and children are taken from content, the name, object and metadata
    // from val. Null content ends the call with the status from fetch, before any text is put or
    // the depth is changed.
    val_value_t *content = json_wr_util::fetch(w, val, &res);
    if (!content) {
        return res;
    }
    if ((w.testfn && !w.testfn(w.msg, w.msg->withdef, val)) || !json_wr_util::has_text(content)) {
        return NO_ERR;
    }
    // Raised for this value and lowered again on both ways out below; a missed decrement would
    // make the following siblings look deeper than they are.
    xml_msg_inc_cur_depth(w.msg);
    const bool at_limit = xml_msg_test_max_depth(w.msg, val->obj);
    // The first instance alone stands for an array cut at the limit. Later complex ones put
    // nothing, not even a comma, and leave *wrote as it was.
    if (at_limit && !it.first_inst && val_btype_is_complex(content->btyp)) {
        xml_msg_dec_cur_depth(w.msg);
        return NO_ERR;
    }
    // The comma goes before a value rather than after the previous one, because only at this point
    // is it certain that something follows.
    if (!it.first) {
        put_comma(w);
    }
    int32_t inner = indent;
    const bool wrap = it.top;
    if (wrap) {
        ses_put_char(w.scb, '{');
        inner = json_wr_util::step_in(w, indent);
    }
    item_t sub = it;
    // A value in an object of its own has no neighbours to share an array with, so both flags are
    // forced: one list entry comes out as {"m:x": [{...}]}, opened and closed in this call.
    if (it.top) {
        sub.first_inst = true;
        sub.close_array = true;
    }
    res = write_member(w, parent_nsid, val, content, inner, sub);
    if (wrap && it.close) {
        ses_put_indent(w.scb, indent);
        ses_put_char(w.scb, '}');
    }
    *wrote = true;
    xml_msg_dec_cur_depth(w.msg);
    // Reported only after the brackets are closed and the depth is lowered. An error from
    // write_member comes first, then the status in w.refused, then the general write error.
    if (res == NO_ERR && w.unprintable) {
        res = w.refused != NO_ERR ? w.refused : ERR_SYS_CANNOT_WRITE_FILE;
    }
    return res;
}

// The wrote flag ends here, so for the callers NO_ERR also covers a value that was left out.
// Passwords are shown when either the argument or the message header asks for it.
status_t run_value(ses_scb_t *scb, xml_msg_hdr_t *msg, xmlns_id_t parent_nsid, val_value_t *val,
                   int32_t indent, xml_wr_testfn_t testfn, const item_t &it, bool show_passwords) {
    if (!scb || !msg || !val) {
        return ERR_MISSING_PARAMETER;
    }
    jw_t w = json_wr_util::make_writer(scb, msg, testfn, false, show_passwords || msg->show_passwords);
    bool wrote = false;
    return write_value(w, parent_nsid, val, indent, it, &wrote);
}

}  // namespace

// The caller describes the place in the output and must keep first, first_inst and close_array in
// step with what it has already written. With top set and close not, the object stays open for the
// caller to end. Passwords follow the message header alone.
status_t write_json_value(ses_scb_t *scb, xml_msg_hdr_t *msg, xmlns_id_t parent_nsid, val_value_t *val,
                          int32_t indent, xml_wr_testfn_t testfn, boolean top, boolean close, boolean first,
                          boolean first_inst, boolean array_item, boolean close_array, boolean as_array,
                          xmlns_id_t nsid_override, const xmlChar *name_override, boolean wrap_leaf) {
    // The initialisers go by position and must keep the field order of item_t; modname_override
    // comes last and stays null.
    const item_t it{top,         close,    first,     first_inst,    array_item,
                    close_array, as_array, wrap_leaf, nsid_override, name_override};
    return run_value(scb, msg, parent_nsid, val, indent, testfn, it, false);
}

status_t json_wr_val(ses_scb_t *scb, xml_msg_hdr_t *msg, xmlns_id_t parent_nsid, val_value_t *val,
                     int32_t indent, xml_wr_testfn_t testfn) {
    return json_wr_val_name(scb, msg, parent_nsid, val, indent, testfn, 0, nullptr);
}

// Puts a complete object around the value, opened and closed in this call. An nsid_override of 0
// or a null name_override leaves that part to the value itself.
status_t json_wr_val_name(ses_scb_t *scb, xml_msg_hdr_t *msg, xmlns_id_t parent_nsid, val_value_t *val,
                          int32_t indent, xml_wr_testfn_t testfn, xmlns_id_t nsid_override,
                          const xmlChar *name_override) {
    item_t it{};
    it.top = it.close = it.wrap = true;
    it.nsid_override = nsid_override;
    it.name_override = name_override;
    // A request body goes to the device: passwords are sent as they are.
    return run_value(scb, msg, parent_nsid, val, indent, testfn, it, true);
}

// The given module qualifies the member without asking the naming rules; a null modname falls back
// to them. The parent namespace is 0, so no comparison with a parent takes place, and no test
// function filters the children.
status_t json_wr_val_as(ses_scb_t *scb, xml_msg_hdr_t *msg, val_value_t *val, int32_t indent,
                        const xmlChar *modname) {
    item_t it{};
    it.top = it.close = it.wrap = true;
    it.modname_override = modname;
    return run_value(scb, msg, 0, val, indent, nullptr, it, true);
}

status_t json_wr_val_ex(ses_scb_t *scb, xml_msg_hdr_t *msg, xmlns_id_t parent_nsid, val_value_t *val,
                        int32_t indent, xml_wr_testfn_t testfn, boolean top, boolean close, boolean first,
                        boolean first_inst, boolean array_item, boolean close_array, boolean as_array) {
    return json_wr_val_ex_name(scb, msg, parent_nsid, val, indent, testfn, top, close, first, first_inst,
                               array_item, close_array, as_array, 0, nullptr);
}

status_t json_wr_val_ex_name(ses_scb_t *scb, xml_msg_hdr_t *msg, xmlns_id_t parent_nsid, val_value_t *val,
                             int32_t indent, xml_wr_testfn_t testfn, boolean top, boolean close,
                             boolean first, boolean first_inst, boolean array_item, boolean close_array,
                             boolean as_array, xmlns_id_t nsid_override, const xmlChar *name_override) {
    return write_json_value(scb, msg, parent_nsid, val, indent, testfn, top, close, first, first_inst,
                            array_item, close_array, as_array, nsid_override, name_override, false);
}

namespace {

// The instances of one child object; first: no member came before them in the object.
status_t child_obj_instances(ses_scb_t *scb, xml_msg_hdr_t *msg, val_value_t *parent,
                             obj_template_t *child_obj, int32_t indent, xml_wr_testfn_t testfn, bool first,
                             bool *wrote_now) {
    jw_t w = json_wr_util::make_writer(scb, msg, testfn, false, msg->show_passwords);
    // When the depth already stands at the limit, one instance stands for all of them: next stays
    // null, so it opens and closes the array by itself.
    const bool first_only = msg->max_depth && msg->cur_depth >= msg->max_depth;
    val_value_t *cur = val_child_find_obj(parent, child_obj);
    if (cur && !will_write(w, cur, true)) {
        cur = next_in_run(w, cur);
    }
    status_t res = NO_ERR;
    while (cur && res == NO_ERR) {
        val_value_t *next = first_only ? nullptr : next_in_run(w, cur);
        bool one = false;
        // *wrote_now must be false on entry. It drives both the comma and first_inst, so the name
        // and "[" fall to the first instance that is really written, even if earlier ones were
        // left out.
        res = write_value(
            w, val_get_nsid(parent), cur, indent,
            item_t{.first = first && !*wrote_now, .first_inst = !*wrote_now, .close_array = next == nullptr},
            &one);
        *wrote_now = *wrote_now || one;
        cur = next;
    }
    return res;
}

}  // namespace

// *wrote is read as well as set: on entry it tells whether a member came before in the same
// object. A caller that walks several children starts with false and passes the same variable on;
// a child that puts nothing leaves it unchanged.
status_t json_wr_check_child_obj(ses_scb_t *scb, xml_msg_hdr_t *msg, val_value_t *parent,
                                 obj_template_t *child_obj, int32_t indent, xml_wr_testfn_t testfn,
                                 boolean close_object, boolean *wrote) {
    if (!scb || !msg || !parent || !child_obj || !wrote) {
        return ERR_MISSING_PARAMETER;
    }
    bool wrote_now = false;
    const status_t res =
        child_obj_instances(scb, msg, parent, child_obj, indent, testfn, !*wrote, &wrote_now);
    // Only output of this call counts for the brace, not a *wrote that was already true on entry.
    if (close_object && wrote_now && !obj_is_anyxml(child_obj)) {
        ses_put_indent(scb, indent);
        ses_put_char(scb, '}');
    }
    *wrote = *wrote || wrote_now;
    return res;
}

status_t json_wr_check_child_obj_ex(ses_scb_t *scb, xml_msg_hdr_t *msg, val_value_t *parent,
                                    obj_template_t *child_obj, int32_t indent, xml_wr_testfn_t testfn,
                                    boolean, boolean *wrote) {
    if (!scb || !msg || !parent || !child_obj || !wrote) {
        return ERR_MISSING_PARAMETER;
    }
    // A child with no stored instance whose data a callback gives is fetched now.
    if (!val_child_find_obj(parent, child_obj) && parent->obj && getcb_get2_allowed(msg, child_obj) &&
        getcb_need_get2(parent->obj, child_obj)) {
        // No instance has been put yet, so the hook gets wrote just as the caller passed it and
        // the comma state carries on from there.
        return srv_json_get2_child_obj(scb, msg, parent, child_obj, indent, testfn, wrote);
    }
    bool wrote_now = false;
    const status_t res =
        child_obj_instances(scb, msg, parent, child_obj, indent, testfn, !*wrote, &wrote_now);
    *wrote = *wrote || wrote_now;
    return res;
}

// ---- files

namespace {

// Travels as one cookie through the file and session helpers to write_session, so it has to stay
// alive until the write is done.
struct file_args_t {
    val_value_t *val;
    int32_t startindent;
    int32_t indent;
    xml_wr_testfn_t testfn;
    bool with_modnames;
    bool leaf_space;
    bool show_passwords;
};

// The value of the arguments (the cookie) into the session over the caller's file.
status_t write_session(ses_scb_t *scb, rpc_msg_t *rpc, const void *cookie) {
    const file_args_t &a = *static_cast<const file_args_t *>(cookie);
    // Held to 9 at most: 4 stays 4, while 10 and 12 both become 9.
    ses_set_msg_indent(scb, a.indent >= 10 ? 9 : a.indent);
    xml_msg_hdr_t *msg = &rpc->mhdr;
    // Both settings must be in the header before the write starts: write_leaf reads the leaf space
    // from it, and children written in schema order get a new writer that takes the password
    // setting from it.
    msg->json_leaf_space = a.leaf_space;
    msg->show_passwords = a.show_passwords;
    // The fourth argument is the reverse of with_modnames; the other writers made here pass false.
    jw_t w = json_wr_util::make_writer(scb, msg, a.testfn, !a.with_modnames, a.show_passwords);
    // Without a parent the namespace is 0, so only the remaining naming rules can ask for a module
    // name.
    const xmlns_id_t parent_nsid = a.val->parent ? val_get_nsid(a.val->parent) : 0;
    item_t it{};
    it.top = it.close = it.wrap = true;
    bool wrote = false;
    status_t res = write_value(w, parent_nsid, a.val, a.startindent, it, &wrote);
    // Called after a failed write too; the status of the write is what the caller gets.
    ses_finish_msg(scb);
    return res;
}

status_t write_open_file(FILE *fp, const file_args_t &a) {
    if (!fp || !a.val) {
        return ERR_MISSING_PARAMETER;
    }
    return wr_util_write_open_file(fp, a.indent, write_session, &a);
}

status_t write_path(const xmlChar *filespec, const file_args_t &a) {
    if (!filespec || !a.val) {
        return ERR_MISSING_PARAMETER;
    }
    // The cookie is a void pointer that is not const, so a local copy is passed. The lambda may
    // use it only while this call lasts.
    file_args_t args = a;
    return qmx_file_write_by_path(
        to_char(filespec), "JSON", false,
        [](FILE *fp, void *cookie) { return write_open_file(fp, *static_cast<const file_args_t *>(cookie)); },
        &args);
}

}  // namespace

status_t json_wr_check_open_file_ex(FILE *fp, val_value_t *val, int32_t startindent, int32_t indent,
                                    xml_wr_testfn_t testfn, boolean with_modnames, boolean leaf_space) {
    // The last argument keeps show_passwords off for a stream the caller has opened; the variants
    // that take a path turn it on.
    return write_open_file(fp,
                           file_args_t{val, startindent, indent, testfn, with_modnames, leaf_space, false});
}

status_t json_wr_check_open_file(FILE *fp, val_value_t *val, int32_t startindent, int32_t indent,
                                 xml_wr_testfn_t testfn) {
    // The two booleans turn module names on and the space before a leaf's text off;
    // json_wr_check_file fills in the same.
    return json_wr_check_open_file_ex(fp, val, startindent, indent, testfn, true, false);
}

status_t json_wr_check_open_file_mod(FILE *fp, val_value_t *val, int32_t startindent, int32_t indent,
                                     xml_wr_testfn_t testfn, boolean with_modnames) {
    return json_wr_check_open_file_ex(fp, val, startindent, indent, testfn, with_modnames, false);
}

status_t json_wr_check_file_ex(const xmlChar *filespec, val_value_t *val, int32_t startindent, int32_t indent,
                               xml_wr_testfn_t testfn, boolean with_modnames, boolean leaf_space) {
    // Files are exported and read back: passwords keep their text.
    return write_path(filespec,
                      file_args_t{val, startindent, indent, testfn, with_modnames, leaf_space, true});
}

status_t json_wr_check_file(const xmlChar *filespec, val_value_t *val, int32_t startindent, int32_t indent,
                            xml_wr_testfn_t testfn) {
    return json_wr_check_file_ex(filespec, val, startindent, indent, testfn, true, false);
}

status_t json_wr_check_file_mod(const xmlChar *filespec, val_value_t *val, int32_t startindent,
                                int32_t indent, xml_wr_testfn_t testfn, boolean with_modnames) {
    return json_wr_check_file_ex(filespec, val, startindent, indent, testfn, with_modnames, false);
}

status_t json_wr_file(const xmlChar *filespec, val_value_t *val, int32_t startindent, int32_t indent) {
    // A null test function means that no callback filters the values; those without text are still
    // left out.
    return json_wr_check_file_ex(filespec, val, startindent, indent, nullptr, true, false);
}

status_t json_wr_file_mod(const xmlChar *filespec, val_value_t *val, int32_t startindent, int32_t indent,
                          boolean with_modnames) {
    return json_wr_check_file_ex(filespec, val, startindent, indent, nullptr, with_modnames, false);
}

status_t json_wr_file_ex(const xmlChar *filespec, val_value_t *val, int32_t startindent, int32_t indent,
                         boolean with_modnames, boolean leaf_space) {
    return json_wr_check_file_ex(filespec, val, startindent, indent, nullptr, with_modnames, leaf_space);
}

// ---- framing helpers

namespace {

jw_t framing_writer(ses_scb_t *scb, xml_msg_hdr_t *msg) {
    // Without a message the password setting counts as off.
    return json_wr_util::make_writer(scb, msg, nullptr, false, msg && msg->show_passwords);
}

// The module of a value's member when the naming rules want it.
const xmlChar *val_member_module(jw_t &w, val_value_t *val) {
    // Null is a normal result here: the name is then written bare. The value counts as nested,
    // because top is passed as false.
    return json_wr_util::need_module_name(w, val->obj, val, false) ? json_wr_util::module_of(w, val)
                                                                   : nullptr;
}

// A named object or array member up to its opening bracket; the module qualifies the name
// only where the naming rules want it (always when no object is given).
void start_named_obj(ses_scb_t *scb, xml_msg_hdr_t *msg, const xmlChar *modname, const xmlChar *name,
                     obj_template_t *obj, int32_t indent, char open) {
    jw_t w = framing_writer(scb, msg);
    const bool qualify = modname && (!obj || json_wr_util::need_module_name(w, obj, nullptr, false));
    json_wr_util::put_member_name(w, qualify ? modname : nullptr, name, indent);
    put_complex_colon_space(w, indent);
    ses_put_char(scb, open);
}

}  // namespace

// Stops after the name, as in {"m:x": with the value still to come. The caller puts that value and
// then the "}" of the outer object.
void json_wr_start_object(ses_scb_t *scb, xml_msg_hdr_t *msg, const xmlChar *modname, const xmlChar *name,
                          int32_t indent) {
    json_wr_start_object_ex(scb, msg, modname, name, indent, true, false);
}

// Each brace opened here, two at most, needs its own json_wr_end_object from the caller. modname
// goes to the name as given, without the check of the naming rules that start_named_obj makes. The
// name moves one step in only when the outer brace is put.
void json_wr_start_object_ex(ses_scb_t *scb, xml_msg_hdr_t *msg, const xmlChar *modname, const xmlChar *name,
                             int32_t indent, boolean open_outer, boolean open_inner) {
    QMX_VOID_IF_MISSING(!scb || !name);
    jw_t w = framing_writer(scb, msg);
    int32_t inner = indent;
    if (open_outer) {
        ses_put_char(scb, '{');
        inner = json_wr_util::step_in(w, indent);
    }
    json_wr_util::put_member_name(w, modname, name, inner);
    put_complex_colon_space(w, inner);
    if (open_inner) {
        ses_put_char(scb, '{');
    }
}

// Puts the name at indent as given and no outer brace, so the object around it must already be
// open, with any comma before this member put by the caller.
void json_wr_start_object_val(ses_scb_t *scb, xml_msg_hdr_t *msg, val_value_t *val, int32_t indent) {
    QMX_VOID_IF_MISSING(!scb || !val || !val->name);
    jw_t w = framing_writer(scb, msg);
    json_wr_util::put_member_name(w, val_member_module(w, val), val->name, indent);
    put_complex_colon_space(w, indent);
    ses_put_char(scb, '{');
}

void json_wr_start_object_obj(ses_scb_t *scb, xml_msg_hdr_t *msg, const xmlChar *modname, const xmlChar *name,
                              obj_template_t *obj, int32_t indent) {
    QMX_VOID_IF_MISSING(!scb || !name);
    start_named_obj(scb, msg, modname, name, obj, indent, '{');
}

// Pairs with one brace of an earlier start call; indent is that of the closing line, not of the
// members inside.
void json_wr_end_object(ses_scb_t *scb, xml_msg_hdr_t *, int32_t indent) {
    QMX_VOID_IF_MISSING(!scb);
    ses_put_indent(scb, indent);
    ses_put_char(scb, '}');
}

void json_wr_start_array(ses_scb_t *scb, xml_msg_hdr_t *, int32_t indent) {
    QMX_VOID_IF_MISSING(!scb);
    ses_put_indent(scb, indent);
    ses_put_char(scb, '[');
}

void json_wr_start_array_obj(ses_scb_t *scb, xml_msg_hdr_t *msg, const xmlChar *modname, const xmlChar *name,
                             obj_template_t *obj, int32_t indent) {
    QMX_VOID_IF_MISSING(!scb || !name);
    start_named_obj(scb, msg, modname, name, obj, indent, '[');
}

// The name goes one step further in than indent, unlike in json_wr_start_object_val. With open
// false the caller puts the "[" itself.
void json_wr_start_array_val(ses_scb_t *scb, xml_msg_hdr_t *msg, val_value_t *val, int32_t indent,
                             boolean open) {
    QMX_VOID_IF_MISSING(!scb || !val || !val->name);
    jw_t w = framing_writer(scb, msg);
    const int32_t inner = json_wr_util::step_in(w, indent);
    json_wr_util::put_member_name(w, val_member_module(w, val), val->name, inner);
    put_complex_colon_space(w, inner);
    if (open) {
        ses_put_char(scb, '[');
    }
}

void json_wr_end_array(ses_scb_t *scb, xml_msg_hdr_t *, int32_t indent) {
    QMX_VOID_IF_MISSING(!scb);
    ses_put_indent(scb, indent);
    ses_put_char(scb, ']');
}

// Writes a member from plain text, without a value node, so neither the test nor the depth limit
// applies. The caller keeps track of first.
void json_wr_simval_line2(ses_scb_t *scb, xml_msg_hdr_t *msg, const xmlChar *modname, const xmlChar *name,
                          const xmlChar *text, qmx_btype_t btyp, int32_t indent, boolean first) {
    QMX_VOID_IF_MISSING(!scb || !name);
    jw_t w = framing_writer(scb, msg);
    if (!first) {
        put_comma(w);
    }
    json_wr_util::put_member_name(w, modname, name, indent);
    // RFC 7951 writes the empty type as [null]; text is not looked at.
    if (btyp == QMX_BT_EMPTY) {
        ses_put_str(scb, to_xml("[null]"));
    } else if (json_wr_util::is_bare_type(btyp) && text) {
        // Goes out unquoted and unescaped, so the text must already be valid JSON, such as 42 or
        // true.
        ses_put_str(scb, text);
    } else {
        ses_put_char(scb, '"');
        // A bare type without text ends up here as well and gives "", since a colon with nothing
        // after it would not be JSON.
        ses_put_json_str(scb, text ? text : to_xml(""), -1);
        ses_put_char(scb, '"');
    }
}

void json_wr_simval_line(ses_scb_t *scb, xml_msg_hdr_t *msg, const xmlChar *name, const xmlChar *text,
                         qmx_btype_t btyp, int32_t indent, boolean first) {
    // The null module leaves the name unqualified.
    json_wr_simval_line2(scb, msg, nullptr, name, text, btyp, indent, first);
}

// The value of an empty leaf alone; its name and any comma must already have been put.
void json_wr_output_null(ses_scb_t *scb, int32_t indent) {
    QMX_VOID_IF_MISSING(!scb);
    ses_put_indent(scb, indent);
    ses_put_str(scb, to_xml("[null]"));
}
