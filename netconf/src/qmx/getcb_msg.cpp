// A retrieval control block to and from the get-request and get-response messages that carry
// it between processes, and the hand-over of one response into another block. The caller
// gives the messages' schema objects; only the child names and their order are fixed here.

#include <cstdio>
#include <string>

#include "getcb.h"

#include "getcb_aio.h"
#include "getcb_msg.h"
#include "log.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_child.h"
#include "obj_config.h"
#include "obj_ident.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_retrieval.h"
#include "obj_search.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "sm_mpid.h"
#include "val_attr.h"
#include "val_child.h"
#include "val_copy.h"
#include "val_enubit.h"
#include "val_print.h"
#include "val_set.h"
#include "xml_msg.h"
#include "xml_util.h"
#include "xpath_path.h"

namespace {

using qmx_text::X;

// No module name is passed, so the child is selected by its local name alone.
val_value_t *child(val_value_t *parent, const char *name) {
    return val_find_child(parent, nullptr, X(name));
}

// The text still belongs to the message, so whoever keeps it must copy it. It reads the string
// member of the value, so name must be a leaf held as a string. Null stands for a missing child as
// well as for one without text.
const xmlChar *child_text(val_value_t *parent, const char *name) {
    val_value_t *ch = child(parent, name);
    return ch ? ch->v.str : nullptr;
}

// Each child of src goes to que: a copy, or the child itself taken out of src.
status_t take_children(val_value_t *src, dlq_hdr_t *que, boolean copyflag) {
    // A null src counts as an empty container, so callers can pass the result of a failed child
    // lookup directly and get NO_ERR.
    val_value_t *ch = src ? val_get_first_child(src) : nullptr;
    while (ch) {
        // Fetched first, because taking ch out of src and queueing it elsewhere changes its links.
        val_value_t *next = val_get_next_child(ch);
        val_value_t *item = ch;
        if (copyflag) {
            item = val_clone(ch);
            if (!item) {
                // Copies queued before the failure stay in que; the owner of the queue frees them
                // with the block.
                return ERR_INT_MALLOC_FAILED;
            }
        } else {
            val_remove_child(ch);
        }
        dlq_enque(&item->qhdr, que);
        ch = next;
    }
    return NO_ERR;
}

// Links the child; on failure the child is freed (the message would not hold it).
status_t link_child(val_value_t *child, val_value_t *parent) {
    const status_t res = val_child_add(child, parent);
    if (res != NO_ERR) {
        val_free_value(child);
    }
    return res;
}

// ---- request to block

// A select names an object below the retrieved one; the record points at the schema's
// names, which outlive any message.
obj_template_t *find_selected(obj_template_t *obj, const xmlChar *modname, const xmlChar *name, int depth) {
    // Bounds the recursion. The search starts at depth 0, so nodes are looked at down to 65 levels
    // below the starting object.
    if (depth > 64) {
        return nullptr;
    }
    for (obj_template_t *ch = obj_first_child(obj); ch; ch = obj_next_child(ch)) {
        if (xml_strcmp(obj_get_name(ch), name) == 0 &&
            (!modname || xml_strcmp(obj_get_mod_name(ch), modname) == 0)) {
            return ch;
        }
        // The whole subtree of a child is searched before its next sibling, so if a name occurs
        // twice, a deeper node under an earlier child wins over a direct child that comes later.
        if (obj_template_t *found = find_selected(ch, modname, name, depth + 1)) {
            return found;
        }
    }
    return nullptr;
}

// A select without an objname, or one that names nothing below the object, is skipped and does not
// fail the request. Failing to add a record does.
status_t add_selects(getcb_get2_t *get2cb, val_value_t *selnodes) {
    for (val_value_t *sel = val_get_first_child(selnodes); sel; sel = val_get_next_child(sel)) {
        const xmlChar *objname = child_text(sel, "objname");
        if (!objname) {
            continue;
        }
        const xmlChar *modname = child_text(sel, "modname");
        obj_template_t *found = find_selected(get2cb->obj, modname, objname, 0);
        if (!found) {
            log_debug("\ngetcb: select-node '%s' is not below '%s'", to_char(objname),
                      to_char(obj_get_name(get2cb->obj)));
            continue;
        }
        // The module name is recorded only if the request gave one, so a select by bare name stays
        // a select by bare name.
        const status_t res =
            getcb_add_get2_select(get2cb, modname ? obj_get_mod_name(found) : nullptr, obj_get_name(found));
        if (res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

// A missing flags leaf and a flags leaf without bits differ: the first asks for operational data
// by a plain get, the second leaves the config and oper fields both false. In either case the mode
// is a plain get unless the getnext bit is set.
void set_flags(getcb_get2_t *get2cb, val_value_t *flags) {
    get2cb->cbmode = GETCB_GET_VALUE;
    if (!flags) {
        get2cb->oper_data = true;
        return;
    }
    get2cb->keys_only = val_find_bit(flags, X("keys"));
    get2cb->config_data = val_find_bit(flags, X("config"));
    get2cb->oper_data = val_find_bit(flags, X("oper"));
    get2cb->pre_process = val_find_bit(flags, X("pre-process"));
    get2cb->with_defaults = val_find_bit(flags, X("withdef"));
    get2cb->select_only = val_find_bit(flags, X("select"));
    get2cb->with_origin = val_find_bit(flags, X("with-origin"));
    if (val_find_bit(flags, X("getnext"))) {
        get2cb->cbmode = GETCB_GETNEXT_VALUE;
    }
}

// Used when the request has no max-entries, which fill_request_val writes for lists only. A
// leaf-list gets 0, a list the configured default, and other nodes 1.
uint32_t default_max_entries(obj_template_t *obj) {
    if (obj_is_leaf_list(obj)) {
        return 0;
    }
    return obj_is_list(obj) ? qmx_get_default_max_entries() : 1;
}

// Each step runs only if the ones before it worked. On failure the block is left partly filled and
// the caller frees it. Without copyflag the key and match values are moved out of reqval, so the
// message is no longer complete afterwards, even when a later step fails.
status_t fill_request(getcb_get2_t *get2cb, val_value_t *reqval, boolean copyflag) {
    val_value_t *maxval = child(reqval, "max-entries");
    get2cb->max_entries = maxval ? maxval->v.num.u : default_max_entries(get2cb->obj);
    set_flags(get2cb, child(reqval, "flags"));
    status_t res = take_children(child(reqval, "keys"), &get2cb->keyvalQ, copyflag);
    if (res == NO_ERR) {
        res = take_children(child(reqval, "matches"), &get2cb->matchvalQ, copyflag);
    }
    if (res == NO_ERR) {
        if (val_value_t *selnodes = child(reqval, "select-nodes")) {
            res = add_selects(get2cb, selnodes);
        }
    }
    if (res == NO_ERR) {
        if (val_value_t *mpidval = child(reqval, "mpid")) {
            get2cb->mpid = sm_make_mpid_from_val(mpidval, copyflag, &res);
            // Set only when an mpid was really made, so the flag does not claim an allocation for
            // a null pointer.
            get2cb->mpid_malloced = get2cb->mpid != nullptr;
        }
    }
    return res;
}

// ---- block to request

val_value_t *add_node(val_value_t *parent, const char *name, status_t *res) {
    // The new node's object is looked up below the parent's object, so parent must already be
    // initialized from its template. A name the schema lacks gives ERR_NOT_FOUND with nothing
    // allocated.
    obj_template_t *obj = obj_find_child(parent->obj, nullptr, X(name));
    if (!obj) {
        *res = ERR_NOT_FOUND;
        return nullptr;
    }
    val_value_t *node = val_new_value();
    if (!node) {
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    val_init_from_template(node, obj);
    *res = link_child(node, parent);
    return *res == NO_ERR ? node : nullptr;
}

// Values of que into a new child container: copies, or the values moved out of que; with
// datapath each gets the attribute naming its object's data path.
status_t add_holder(val_value_t *parent, const char *name, dlq_hdr_t *que, boolean copyflag,
                    boolean datapath) {
    // In move mode a failure part way does not put values back: those already linked belong to the
    // message and are freed with it, the failed one is freed by link_child, and the rest stay in
    // que. A caller that must keep its block intact passes copyflag.
    status_t res = NO_ERR;
    val_value_t *holder = add_node(parent, name, &res);
    if (!holder) {
        return res;
    }
    auto *val = dlq_firstRec<val_value_t>(que);
    while (val) {
        // Read before the move, since dlq_remove and the new parent change the links of val.
        auto *next = dlq_nextRec(val);
        val_value_t *item = val;
        if (copyflag) {
            item = val_clone(val);
            if (!item) {
                return ERR_INT_MALLOC_FAILED;
            }
        } else {
            dlq_remove(&val->qhdr);
        }
        if (res = link_child(item, holder); res != NO_ERR) {
            return res;
        }
        // Added after linking, so if this fails the value already has an owner and is freed with
        // the message.
        if (datapath && item->obj) {
            if (res = val_add_datapath_attr(item, item->obj); res != NO_ERR) {
                return res;
            }
        }
        val = next;
    }
    return NO_ERR;
}

// Builds the text of the flags leaf, names separated by spaces. A keys-only request for
// operational data with pre-processing gives "keys oper pre-process"; with no flag set the text is
// empty. The with-origin name comes from the message's NMDA parameters and not from the block, so
// a null msg leaves it out.
std::string flags_text(const getcb_get2_t *get2cb, const xml_msg_hdr_t *msg) {
    const struct {
        bool set;
        const char *name;
    } flags[] = {
        {get2cb->keys_only != 0, "keys"},
        {get2cb->config_data != 0, "config"},
        {get2cb->oper_data != 0, "oper"},
        {get2cb->cbmode == GETCB_GETNEXT_VALUE, "getnext"},
        {get2cb->with_defaults != 0, "withdef"},
        {get2cb->select_only != 0, "select"},
        {msg && msg->nmda_params && msg->nmda_params->with_origin, "with-origin"},
    };
    std::string text;
    for (const auto &f : flags) {
        if (f.set) {
            text += f.name;
            text += ' ';
        }
    }
    if (get2cb->pre_process) {
        text += "pre-process";
    }
    return text;
}

status_t add_select_nodes(val_value_t *reqval, getcb_get2_t *get2cb) {
    status_t res = NO_ERR;
    val_value_t *holder = add_node(reqval, "select-nodes", &res);
    // The holder is part of the condition: if it could not be made, the loop does not run and the
    // status from add_node is returned.
    for (auto *sel = dlq_firstRec<getcb_get2_select_t>(&get2cb->selectQ); holder && sel;
         sel = dlq_nextRec(sel)) {
        val_value_t *node = add_node(holder, "select-node", &res);
        if (!node) {
            return res;
        }
        if (res = val_add_child_leaf(node, "objname", sel->objname); res == NO_ERR && sel->modname) {
            res = val_add_child_leaf(node, "modname", sel->modname);
        }
        if (res != NO_ERR) {
            return res;
        }
    }
    return res;
}

// A null result with NO_ERR still counts as a failure and is reported as lack of memory, so the
// caller cannot take a missing mpid for success.
status_t add_mpid(val_value_t *reqval, getcb_get2_t *get2cb, boolean copyflag) {
    obj_template_t *obj = obj_find_child(reqval->obj, nullptr, X("mpid"));
    if (!obj) {
        return ERR_DEFINITION_NOT_FOUND;
    }
    status_t res = NO_ERR;
    val_value_t *mpidval = sm_make_mpid_val(get2cb->mpid, obj, copyflag, &res);
    if (!mpidval) {
        return res == NO_ERR ? ERR_INT_MALLOC_FAILED : res;
    }
    return link_child(mpidval, reqval);
}

// Writes the children in a fixed order and stops at the first error. The transaction-id is written
// even when the block has none, as empty text, because getcb_request_val_to_get2cb refuses a
// request without that child. Empty queues produce no container, which the reader takes as an
// empty list.
status_t fill_request_val(val_value_t *reqval, getcb_get2_t *get2cb, boolean copyflag, xml_msg_hdr_t *msg) {
    status_t res = val_add_child_leaf(reqval, "transaction-id", get2cb->txid_str ? get2cb->txid_str : X(""));
    if (res == NO_ERR) {
        xmlChar *flags = getcb_get2cb_flags_text(get2cb, msg);
        res = flags ? val_add_child_leaf(reqval, "flags", flags) : ERR_INT_MALLOC_FAILED;
        qmx_mem_free(flags);
    }
    if (res == NO_ERR && obj_is_list(get2cb->obj)) {
        // Room enough for a 32-bit number: at most 10 digits and the terminating zero.
        char num[16];
        std::snprintf(num, sizeof num, "%u", get2cb->max_entries);
        res = val_add_child_leaf(reqval, "max-entries", X(num));
    }
    if (res == NO_ERR) {
        xmlChar *path = nullptr;
        res = obj_gen_object_id_datapath(get2cb->obj, &path);
        if (res == NO_ERR) {
            res = val_add_child_leaf(reqval, "path", path);
        }
        // Runs on success and failure alike; path starts as null, so there is nothing to release
        // if no text was made.
        qmx_mem_free(path);
    }
    if (res == NO_ERR && !dlq_isEmpty(&get2cb->keyvalQ)) {
        res = add_holder(reqval, "keys", &get2cb->keyvalQ, copyflag, true);
    }
    if (res == NO_ERR && !dlq_isEmpty(&get2cb->matchvalQ)) {
        res = add_holder(reqval, "matches", &get2cb->matchvalQ, copyflag, true);
    }
    if (res == NO_ERR && !dlq_isEmpty(&get2cb->selectQ)) {
        res = add_select_nodes(reqval, get2cb);
    }
    if (res == NO_ERR && get2cb->mpid) {
        res = add_mpid(reqval, get2cb, copyflag);
    }
    return res;
}

// ---- response to block

status_t take_entry(getcb_get2_t *get2cb, val_value_t *entry, boolean copyflag) {
    auto *rec = static_cast<getcb_get2_getbulk_t *>(qmx_mem_zalloc(sizeof(getcb_get2_getbulk_t)));
    if (!rec) {
        return ERR_INT_MALLOC_FAILED;
    }
    dlq_createSQue(&rec->return_keyQ);
    dlq_createSQue(&rec->return_valQ);
    // Queued before it is filled, so if taking the children fails the record already belongs to
    // the block and goes away when the caller frees that block.
    dlq_enque(&rec->qhdr, &get2cb->getbulkQ);
    const status_t res = take_children(child(entry, "return-keys"), &rec->return_keyQ, copyflag);
    return res == NO_ERR ? take_children(child(entry, "values"), &rec->return_valQ, copyflag) : res;
}

// The top of an All-in-One subtree goes to the All-in-One values; the rest are return values.
status_t take_values(getcb_get2_t *get2cb, val_value_t *values, boolean copyflag) {
    // The values pass through a local queue because the target depends on each value's object. The
    // queue is drained even after a failed copy, so those already taken end up in the block and
    // are freed with it.
    dlq_hdr_t taken;
    dlq_createSQue(&taken);
    const status_t res = take_children(values, &taken, copyflag);
    while (auto *val = dlq_dequeRec<val_value_t>(&taken)) {
        const boolean aio = val->obj && obj_is_top_aio_get2(val->obj);
        dlq_enque(&val->qhdr, aio ? &get2cb->return_aioQ : &get2cb->return_valQ);
    }
    return res;
}

// A missing leaf is no error and leaves the output untouched. The text is copied even when the
// other parts of the response are moved, so the message keeps its own.
status_t copy_text(val_value_t *rpyval, const char *name, xmlChar **out) {
    const xmlChar *text = child_text(rpyval, name);
    if (!text) {
        return NO_ERR;
    }
    *out = xml_strdup(text);
    return *out ? NO_ERR : ERR_INT_MALLOC_FAILED;
}

boolean child_true(val_value_t *parent, const char *name) {
    val_value_t *ch = child(parent, name);
    return ch && ch->v.boo;
}

// The transaction-id child must exist; getcb_response_val_to_get2cb checks that before calling,
// and it is used here without a test. Missing more-data and match-test-done leafs read as false,
// matching fill_response_val, which writes them only when true.
status_t fill_response(getcb_get2_t *get2cb, val_value_t *rpyval, boolean copyflag) {
    val_value_t *txid = child(rpyval, "transaction-id");
    get2cb->txid_str = copyflag ? (txid->v.str ? xml_strdup(txid->v.str) : nullptr) : val_str_take(txid);
    if (txid->v.str && !get2cb->txid_str) {  // a copy or a take that ran out of memory
        return ERR_INT_MALLOC_FAILED;
    }
    get2cb->more_data = child_true(rpyval, "more-data");
    get2cb->match_test_done = child_true(rpyval, "match-test-done");
    status_t res = copy_text(rpyval, "active-case-modname", &get2cb->active_case_modname);
    if (res == NO_ERR) {
        res = copy_text(rpyval, "active-case", &get2cb->active_case);
    }
    if (const xmlChar *origin = child_text(rpyval, "origin")) {
        get2cb->origin = qmx_nmda_get_origin_enum(origin);
    }
    if (res == NO_ERR) {
        res = take_children(child(rpyval, "return-keys"), &get2cb->return_keyQ, copyflag);
    }
    if (res == NO_ERR) {
        res = take_values(get2cb, child(rpyval, "values"), copyflag);
    }
    // A response may hold several entry children, each becoming one getbulk record in message
    // order. take_entry takes values from inside the entry and leaves the entry itself linked, so
    // stepping to the next child stays valid even in move mode.
    for (val_value_t *ch = val_get_first_child(rpyval); ch && res == NO_ERR; ch = val_get_next_child(ch)) {
        if (xml_strcmp(ch->name, X("entry")) == 0) {
            res = take_entry(get2cb, ch, copyflag);
        }
    }
    return res;
}

// ---- block to response

boolean origin_wanted(const getcb_get2_t *get2cb) {
    // Origin is sent only if it was asked for and is set, and only for configuration nodes;
    // containers without presence and choices are left out.
    obj_template_t *obj = get2cb->obj;
    return get2cb->with_origin && obj && obj_get_config_flag_deep(obj) && !obj_is_np_container(obj) &&
           !obj_is_choice(obj) && get2cb->origin != 0;
}

// Copies even when the caller asked for a move: return_val is a member of the block, not an
// allocation of its own, so the message cannot take it over and free it later.
status_t add_embedded(val_value_t *rpyval, getcb_get2_t *get2cb) {
    status_t res = NO_ERR;
    val_value_t *holder = add_node(rpyval, "values", &res);
    if (!holder) {
        return res;
    }
    val_value_t *copy = val_clone(&get2cb->return_val);
    if (!copy) {
        return ERR_INT_MALLOC_FAILED;
    }
    return link_child(copy, holder);
}

// Shared shape of one getbulk entry. Keys get the data path attribute, values do not, and an empty
// queue writes no container.
status_t add_keys_values(val_value_t *parent, dlq_hdr_t *keyQ, dlq_hdr_t *valQ, boolean copyflag) {
    status_t res = NO_ERR;
    if (!dlq_isEmpty(keyQ)) {
        res = add_holder(parent, "return-keys", keyQ, copyflag, true);
    }
    if (res == NO_ERR && !dlq_isEmpty(valQ)) {
        res = add_holder(parent, "values", valQ, copyflag, false);
    }
    return res;
}

status_t fill_response_val(val_value_t *rpyval, getcb_get2_t *get2cb, boolean copyflag) {
    // Checked before anything is written, so an object that is not a response schema fails at once
    // and not only when a block happens to have getbulk entries.
    if (!obj_find_child(rpyval->obj, nullptr, X("entry"))) {
        return ERR_NOT_FOUND;
    }
    status_t res = val_add_child_leaf(rpyval, "transaction-id", get2cb->txid_str ? get2cb->txid_str : X(""));
    if (res == NO_ERR && get2cb->more_data) {
        res = val_add_child_leaf(rpyval, "more-data", X("true"));
    }
    if (res == NO_ERR && get2cb->match_test_done) {
        res = val_add_child_leaf(rpyval, "match-test-done", X("true"));
    }
    // The module name is written only together with a case name; a module name alone is left out
    // of the message.
    if (res == NO_ERR && get2cb->active_case) {
        if (get2cb->active_case_modname) {
            res = val_add_child_leaf(rpyval, "active-case-modname", get2cb->active_case_modname);
        }
        if (res == NO_ERR) {
            res = val_add_child_leaf(rpyval, "active-case", get2cb->active_case);
        }
    }
    if (res == NO_ERR && origin_wanted(get2cb)) {
        res = val_add_child_leaf(rpyval, "origin", qmx_nmda_get_origin_str(get2cb->origin));
    }
    if (res == NO_ERR && !dlq_isEmpty(&get2cb->return_keyQ)) {
        res = add_holder(rpyval, "return-keys", &get2cb->return_keyQ, copyflag, true);
    }
    if (res == NO_ERR) {
        // One source fills the values container, tried in this order: the embedded value, the
        // All-in-One values, then the queue of return values.
        if (getcb_return_val_used(get2cb)) {
            res = add_embedded(rpyval, get2cb);
        } else if (get2cb->obj && obj_is_top_aio_get2(get2cb->obj)) {
            // A block whose text was parsed already holds its All-in-One values.
            if (dlq_isEmpty(&get2cb->return_aioQ)) {
                // Text not parsed yet is parsed here, without adding containers. If it does not
                // parse, the warning status ends the build and no response message is returned.
                res = getcb_process_get_aio_buffer(get2cb, get2cb->obj, false);
            }
            if (res == NO_ERR && !dlq_isEmpty(&get2cb->return_aioQ)) {
                res = add_holder(rpyval, "values", &get2cb->return_aioQ, copyflag, false);
            }
        } else if (!dlq_isEmpty(&get2cb->return_valQ)) {
            res = add_holder(rpyval, "values", &get2cb->return_valQ, copyflag, false);
        }
    }
    for (auto *e = dlq_firstRec<getcb_get2_getbulk_t>(&get2cb->getbulkQ); e && res == NO_ERR;
         e = dlq_nextRec(e)) {
        val_value_t *entry = add_node(rpyval, "entry", &res);
        if (entry) {
            res = add_keys_values(entry, &e->return_keyQ, &e->return_valQ, copyflag);
        }
    }
    return res;
}

// ---- replacing a response

void move_or_append(dlq_hdr_t *src, dlq_hdr_t *dest, boolean clean) {
    // With clean the old values of dest are freed first, otherwise they stay. Moving 2 values to a
    // queue of 3 leaves 2 with clean and 5 without; src is empty afterwards in both cases.
    if (clean) {
        while (auto *val = dlq_dequeRec<val_value_t>(dest)) {
            val_free_value(val);
        }
    }
    dlq_block_enque(src, dest);
}

// A block has room for one embedded value, so a used one in dest is cleaned before being
// overwritten, whether or not the caller asked for clean. The object of dest is preferred, and
// that of the source value serves when dest has none.
status_t move_embedded(getcb_get2_t *src, getcb_get2_t *dest) {
    val_value_t *from = &src->return_val;
    val_value_t *to = &dest->return_val;
    if (getcb_return_val_used(dest)) {
        val_clean_value(to);
    }
    val_init_from_template(to, dest->obj ? dest->obj : from->obj);
    if (val_btype_is_complex(from->btyp)) {
        // Takes the first child again each time, as removing it makes the next one first. On a
        // failed link the children moved so far stay in dest and the rest in src.
        while (val_value_t *ch = val_get_first_child(from)) {
            val_remove_child(ch);
            if (const status_t res = link_child(ch, to); res != NO_ERR) {
                return res;
            }
        }
        return NO_ERR;
    }
    // A simple value goes over as text and is parsed again for the destination's object, so it is
    // set according to that object's type and src keeps its own value.
    xmlChar *printed = val_make_sprintf_string(from);
    if (!printed) {
        return ERR_INT_MALLOC_FAILED;
    }
    const status_t res = val_set_simval_obj(to, to->obj, printed);
    qmx_mem_free(printed);
    return res;
}

}  // namespace

// The result is a new string that the caller frees with qmx_mem_free, as fill_request_val does;
// null means there was no memory.
xmlChar *getcb_get2cb_flags_text(const getcb_get2_t *get2cb, const xml_msg_hdr_t *msg) {
    QMX_RET_IF_MISSING(!get2cb, nullptr);
    return xml_strdup(X(flags_text(get2cb, msg).c_str()));
}

// The transaction-id, the path and its schema object are checked before a block is made, so a bad
// request costs no allocation. The caller keeps reqval, but without copyflag its keys and matches
// have moved into the block.
getcb_get2_t *getcb_request_val_to_get2cb(val_value_t *reqval, boolean copyflag, status_t *res) {
    QMX_RET_IF_MISSING(!reqval || !res, nullptr);
    if (!child(reqval, "transaction-id")) {
        *res = ERR_MISSING_PARAMETER;
        return nullptr;
    }
    const xmlChar *path = child_text(reqval, "path");
    if (!path) {
        *res = ERR_NOT_FOUND;
        return nullptr;
    }
    obj_template_t *obj = nullptr;
    if (*res = xpath_find_schema_target_int(path, &obj); *res != NO_ERR) {
        return nullptr;
    }
    getcb_get2_t *get2cb = getcb_new_get2cb();
    if (!get2cb) {
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    get2cb->obj = obj;
    get2cb->prepared = 1;
    // The leaf may be present without text, in which case the block gets an empty string and not
    // null.
    const xmlChar *txid = child_text(reqval, "transaction-id");
    get2cb->txid_str = xml_strdup(txid ? txid : X(""));
    *res = get2cb->txid_str ? fill_request(get2cb, reqval, copyflag) : ERR_INT_MALLOC_FAILED;
    if (*res != NO_ERR) {
        getcb_free_get2cb(get2cb);
        return nullptr;
    }
    return get2cb;
}

// With copyflag false the keys and matches leave the block. If the build then fails, those already
// moved are freed with the unfinished message, so the block cannot simply be sent again.
val_value_t *getcb_get2cb_to_request_val(getcb_get2_t *get2cb, obj_template_t *reqobj, boolean copyflag,
                                         xml_msg_hdr_t *msg, status_t *res) {
    QMX_RET_IF_MISSING(!get2cb || !get2cb->obj || !reqobj || !res, nullptr);
    val_value_t *reqval = val_new_value();
    if (!reqval) {
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    val_init_from_template(reqval, reqobj);
    *res = fill_request_val(reqval, get2cb, copyflag, msg);
    if (*res != NO_ERR) {
        val_free_value(reqval);
        return nullptr;
    }
    return reqval;
}

// A response carries no path, so the new block's obj is not set here. The caller keeps rpyval,
// whose returned values have moved into the block unless copyflag is set.
getcb_get2_t *getcb_response_val_to_get2cb(val_value_t *rpyval, boolean copyflag, status_t *res) {
    QMX_RET_IF_MISSING(!rpyval || !res, nullptr);
    if (!child(rpyval, "transaction-id")) {
        *res = ERR_MISSING_PARAMETER;
        return nullptr;
    }
    getcb_get2_t *get2cb = getcb_new_get2cb();
    if (!get2cb) {
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    *res = fill_response(get2cb, rpyval, copyflag);
    if (*res != NO_ERR) {
        getcb_free_get2cb(get2cb);
        return nullptr;
    }
    return get2cb;
}

// The caller owns the returned message. Without copyflag the queued return values leave the block,
// also when the build fails part way; an embedded value stays in it.
val_value_t *getcb_get2cb_to_response_val(getcb_get2_t *get2cb, obj_template_t *rpyobj, boolean copyflag,
                                          status_t *res) {
    QMX_RET_IF_MISSING(!get2cb || !rpyobj || !res, nullptr);
    val_value_t *rpyval = val_new_value();
    if (!rpyval) {
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    val_init_from_template(rpyval, rpyobj);
    *res = fill_response_val(rpyval, get2cb, copyflag);
    if (*res != NO_ERR) {
        val_free_value(rpyval);
        return nullptr;
    }
    return rpyval;
}

// Hands the results of src to dest. The status fields, origin and active case are overwritten
// whatever clean says; clean decides whether old queue contents are dropped or added to. The
// transaction id and object of dest stay as they were. The two blocks must be different, since
// dest's case names are freed before those of src are taken.
status_t getcb_replace_response_get2cb(getcb_get2_t *src, getcb_get2_t *dest, boolean clean) {
    QMX_RET_IF_MISSING(!src || !dest, ERR_MISSING_PARAMETER);
    dest->more_data = src->more_data;
    dest->match_test_done = src->match_test_done;
    dest->origin = src->origin;
    qmx_mem_free(dest->active_case_modname);
    qmx_mem_free(dest->active_case);
    dest->active_case_modname = src->active_case_modname;
    dest->active_case = src->active_case;
    // Cleared because dest owns the strings now; otherwise freeing both blocks would free them
    // twice.
    src->active_case_modname = nullptr;
    src->active_case = nullptr;
    const boolean embedded = getcb_return_val_used(src);
    move_or_append(&src->return_keyQ, &dest->return_keyQ, clean);
    move_or_append(&src->return_aioQ, &dest->return_aioQ, clean);
    if (clean) {
        // Getbulk entries are records with queues of their own, so they need their own free
        // function and cannot go through move_or_append.
        while (auto *entry = dlq_dequeRec<getcb_get2_getbulk_t>(&dest->getbulkQ)) {
            getcb_free_getbulk_entry(entry);
        }
    }
    dlq_block_enque(&src->getbulkQ, &dest->getbulkQ);
    if (!embedded) {
        move_or_append(&src->return_valQ, &dest->return_valQ, clean);
        return NO_ERR;
    }
    // The one step that can fail. By then the fields and the other queues have already moved, so
    // an error leaves both blocks changed.
    return move_embedded(src, dest);
}

// Adds the queued results of src behind those already in dest; the status fields and an embedded
// value are still replaced.
status_t getcb_transfer_response_get2cb(getcb_get2_t *src, getcb_get2_t *dest) {
    return getcb_replace_response_get2cb(src, dest, false);
}
