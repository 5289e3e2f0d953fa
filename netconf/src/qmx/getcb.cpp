// Retrieval control blocks, key values, lookups and selects: creation, freeing and matching.

#include "getcb.h"

#include "log.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_config.h"
#include "obj_key.h"
#include "obj_module.h"
#include "obj_mount.h"
#include "obj_pred.h"
#include "obj_retrieval.h"
#include "qmx_mem.h"
#include "qmx_nmda.h"
#include "sm_mpid.h"
#include "status.h"
#include "typ_base.h"
#include "val.h"
#include "val_cmp.h"
#include "val_print.h"
#include "val_query.h"
#include "xml_msg.h"
#include "xml_util.h"

namespace {

// Takes the pointer by reference and clears it, so cleaning the same block again does not free the
// text twice.
void free_text(xmlChar *&text) {
    qmx_mem_free(text);
    text = nullptr;
}

// Empties the queue record by record and leaves its header usable.
void free_values(dlq_hdr_t *que) {
    while (auto *val = dlq_dequeRec<val_value_t>(que)) {
        val_free_value(val);
    }
}

}  // namespace

// The memory comes from a plain allocation without zero fill, so getcb_init_get2cb must run before
// any field is read.
getcb_get2_t *getcb_new_get2cb(void) {
    auto *get2cb = static_cast<getcb_get2_t *>(qmx_mem_alloc(sizeof(getcb_get2_t)));
    if (get2cb) {
        getcb_init_get2cb(get2cb);
    }
    return get2cb;
}

// Overwrites the block without freeing anything. A block that already holds values must go through
// getcb_clean_get2cb with reinit set, or those values are lost. The zero fill has to come before
// the queue set-up, since it would wipe the queue headers.
void getcb_init_get2cb(getcb_get2_t *get2cb) {
    QMX_VOID_IF_MISSING(!get2cb);
    *get2cb = getcb_get2_t{};
    dlq_createSQue(&get2cb->keyvalQ);
    dlq_createSQue(&get2cb->matchvalQ);
    dlq_createSQue(&get2cb->selectQ);
    dlq_createSQue(&get2cb->getbulkQ);
    dlq_createSQue(&get2cb->return_keyQ);
    dlq_createSQue(&get2cb->return_valQ);
    dlq_createSQue(&get2cb->return_get2cbQ);
    dlq_createSQue(&get2cb->return_aioQ);
    val_init_value(&get2cb->return_val);
}

// Releases the owned contents but not the block itself. Without reinit the plain fields, such as
// obj and the modes, keep their old values. With reinit everything is zeroed, including qhdr and
// parent_get2cb, so a block must not be linked in a parent's queue at that moment.
void getcb_clean_get2cb(getcb_get2_t *get2cb, boolean reinit) {
    QMX_VOID_QUIET_IF_MISSING(!get2cb);
    while (auto *entry = dlq_dequeRec<getcb_get2_getbulk_t>(&get2cb->getbulkQ)) {
        getcb_free_getbulk_entry(entry);
    }
    // This recurses: each child is cleaned in turn, which frees its own children, so a whole tree
    // of blocks goes at once.
    getcb_free_return_get2cbs(get2cb);
    free_text(get2cb->txid_str);
    free_text(get2cb->active_case_modname);
    free_text(get2cb->active_case);
    free_values(&get2cb->keyvalQ);
    free_values(&get2cb->matchvalQ);
    while (auto *sel = dlq_dequeRec<getcb_get2_select_t>(&get2cb->selectQ)) {
        getcb_free_get2_select(sel);
    }
    free_values(&get2cb->return_keyQ);
    free_values(&get2cb->return_valQ);
    free_values(&get2cb->return_aioQ);
    free_text(get2cb->aio_buff);
    // The value is embedded in the block, so it is cleaned and not freed. A base type of none
    // means no callback filled it.
    if (getcb_return_val_used(get2cb)) {
        val_clean_value(&get2cb->return_val);
    }
    // Only an mpid the block owns is freed. Pointer and flag are both cleared afterwards, so a
    // second clean finds nothing to release.
    if (get2cb->mpid_malloced) {
        sm_free_mpid(get2cb->mpid);
    }
    get2cb->mpid = nullptr;
    get2cb->mpid_malloced = false;
    if (reinit) {
        getcb_init_get2cb(get2cb);
    }
}

// The block must already be out of any queue, because nothing here unlinks it.
void getcb_free_get2cb(getcb_get2_t *get2cb) {
    QMX_VOID_QUIET_IF_MISSING(!get2cb);
    getcb_clean_get2cb(get2cb, false);
    qmx_mem_free(get2cb);
}

// Ownership of the child passes to the parent, so the caller must not free it afterwards. With a
// NULL argument nothing is linked, and the child stays with the caller.
void getcb_add_return_get2cb(getcb_get2_t *get2cb, getcb_get2_t *child) {
    QMX_VOID_QUIET_IF_MISSING(!get2cb || !child);
    child->parent_get2cb = get2cb;
    dlq_enque(&child->qhdr, &get2cb->return_get2cbQ);
}

void getcb_free_return_get2cbs(getcb_get2_t *get2cb) {
    QMX_VOID_QUIET_IF_MISSING(!get2cb);
    // Each child is unlinked before it is freed, so the queue never points at released memory.
    while (auto *child = dlq_dequeRec<getcb_get2_t>(&get2cb->return_get2cbQ)) {
        getcb_free_get2cb(child);
    }
}

// The record carries no object, so getcb_match_keys_lookup tries it against every key of the list.
getcb_keyval_t *getcb_new_keyval(const xmlChar *keyval) {
    return getcb_new_keyval3(keyval, nullptr, 0);
}

// The text is duplicated and the object is only referenced. If the duplicate fails, the record is
// freed too, so NULL always means that nothing was created.
getcb_keyval_t *getcb_new_keyval3(const xmlChar *keyval, obj_template_t *obj, uint32_t flags) {
    auto *rec = static_cast<getcb_keyval_t *>(qmx_mem_zalloc(sizeof(getcb_keyval_t)));
    if (!rec) {
        return nullptr;
    }
    if (keyval) {
        rec->keyval = xml_strdup(keyval);
        if (!rec->keyval) {
            qmx_mem_free(rec);
            return nullptr;
        }
    }
    rec->obj = obj;
    rec->flags = flags;
    return rec;
}

// Only the text belongs to the record. The node in keynode is left to its owner.
void getcb_free_keyval(getcb_keyval_t *keyval) {
    QMX_VOID_QUIET_IF_MISSING(!keyval);
    qmx_mem_free(keyval->keyval);
    qmx_mem_free(keyval);
}

void getcb_clean_keyvalQ(dlq_hdr_t *que) {
    QMX_VOID_QUIET_IF_MISSING(!que);
    while (auto *rec = dlq_dequeRec<getcb_keyval_t>(que)) {
        getcb_free_keyval(rec);
    }
}

// On success the records move into the lookup and the caller's queue is left empty. When NULL is
// returned they are still in the caller's queue, and the caller must free them.
getcb_get2_lookup_t *getcb_new_get2_lookup(obj_template_t *obj, dlq_hdr_t *keyvalQ) {
    QMX_RET_IF_MISSING(!obj || !keyvalQ, nullptr);
    auto *lookup = static_cast<getcb_get2_lookup_t *>(qmx_mem_zalloc(sizeof(getcb_get2_lookup_t)));
    if (!lookup) {
        return nullptr;
    }
    lookup->obj = obj;
    dlq_createSQue(&lookup->keyvalQ);
    dlq_block_enque(keyvalQ, &lookup->keyvalQ);
    // The count is taken from the lookup's own queue, so this must follow the move. A list with
    // two keys and one key value gives 1 >= 2, not complete; with two values it is complete. An
    // object that is not a list is complete even with no key values.
    lookup->complete = !obj_is_list(obj) || dlq_count(&lookup->keyvalQ) >= obj_key_count(obj);
    return lookup;
}

void getcb_free_get2_lookup(getcb_get2_lookup_t *lookup) {
    QMX_VOID_QUIET_IF_MISSING(!lookup);
    getcb_clean_keyvalQ(&lookup->keyvalQ);
    qmx_mem_free(lookup);
}

void getcb_clean_get2_lookupQ(dlq_hdr_t *que) {
    QMX_VOID_IF_MISSING(!que);
    while (auto *lookup = dlq_dequeRec<getcb_get2_lookup_t>(que)) {
        getcb_free_get2_lookup(lookup);
    }
}

// Relies on val_init_value having left the base type at none in a fresh block.
boolean getcb_return_val_used(const getcb_get2_t *get2cb) {
    return get2cb && get2cb->return_val.btyp != QMX_BT_NONE;
}

void getcb_free_getbulk_entry(getcb_get2_getbulk_t *entry) {
    QMX_VOID_QUIET_IF_MISSING(!entry);
    free_values(&entry->return_keyQ);
    free_values(&entry->return_valQ);
    qmx_mem_free(entry);
}

// The two texts are stored as pointers, not copied, so they must outlive the record.
getcb_get2_select_t *getcb_new_get2_select(const xmlChar *modname, const xmlChar *objname) {
    QMX_RET_IF_MISSING(!objname, nullptr);
    auto *sel = static_cast<getcb_get2_select_t *>(qmx_mem_zalloc(sizeof(getcb_get2_select_t)));
    if (sel) {
        sel->modname = modname;
        sel->objname = objname;
    }
    return sel;
}

// The names are not freed, since they belong to whoever made the selection.
void getcb_free_get2_select(getcb_get2_select_t *sel) {
    qmx_mem_free(sel);
}

// The text is left NULL on purpose: keyval_matches looks at the node only when there is no text.
// The node is borrowed and must stay alive as long as the record.
getcb_keyval_t *getcb_new_keyval2(val_value_t *keynode, obj_template_t *obj, uint32_t flags) {
    getcb_keyval_t *rec = getcb_new_keyval3(nullptr, obj, flags);
    if (rec) {
        rec->keynode = keynode;
    }
    return rec;
}

namespace {

// Lookup and select queues are embedded or allocated queue headers; anything else is a
// caller passing a record where its queue belongs.
boolean is_que_hdr(const dlq_hdr_t *que) {
    if (que->kind == DLQ_SHDR || que->kind == DLQ_DHDR) {
        return true;
    }
    log_error("\ngetcb: que is not HDR node (%p)", static_cast<const void *>(que));
    return false;
}

// The entry's key child that a text key value names: found by namespace id and name.
val_value_t *entry_key_child(val_value_t *entry, obj_template_t *keyobj) {
    const xmlns_id_t nsid = obj_get_nsid(keyobj);
    const xmlChar *name = obj_get_name(keyobj);
    for (val_value_t *ch = val_get_first_child(entry); ch; ch = val_get_next_child(ch)) {
        // The name alone is not enough, because an augmenting module can add a child of the same
        // name in another namespace.
        if (val_get_nsid(ch) == nsid && xml_strcmp(ch->name, name) == 0) {
            return ch;
        }
    }
    return nullptr;
}

// String types are compared directly, with a NULL string taken as empty. Other types are compared
// by their printed form, so a number printed as 7 matches the text 7 but not 07. If printing
// fails, the result is no match.
boolean text_matches(val_value_t *child, const xmlChar *text) {
    if (typ_is_string(child->btyp)) {
        return xml_strcmp(child->v.str ? child->v.str : to_xml(""), text) == 0;
    }
    xmlChar *printed = val_make_sprintf_string(child);
    const boolean same = printed && xml_strcmp(printed, text) == 0;
    qmx_mem_free(printed);
    return same;
}

// A text takes precedence over a node. Nodes must share the same object template before their
// values are compared, and a record with neither text nor node matches nothing.
boolean keyval_matches(getcb_keyval_t *kv, val_value_t *child) {
    if (kv->keyval) {
        return text_matches(child, kv->keyval);
    }
    auto *node = static_cast<val_value_t *>(kv->keynode);
    return node && node->obj == child->obj && val_compare(node, child) == 0;
}

}  // namespace

getcb_get2_lookup_t *getcb_find_get2_lookup(const obj_template_t *obj, dlq_hdr_t *lookupQ) {
    QMX_RET_QUIET_IF_MISSING(!obj || !lookupQ, nullptr);
    if (!is_que_hdr(lookupQ)) {
        return nullptr;
    }
    for (auto *lookup = dlq_firstRec<getcb_get2_lookup_t>(lookupQ); lookup; lookup = dlq_nextRec(lookup)) {
        // Compares template pointers, and the first lookup for the object wins.
        if (lookup->obj == obj) {
            return lookup;
        }
    }
    return nullptr;
}

// Walks the keys of the list and counts those that some key value matches. With two keys, the
// count goes from 0 to 1 to 2 and the entry is accepted; if the first key finds no match, the
// count can reach only 1 and the entry is refused. The order of the key values in the lookup does
// not matter.
boolean getcb_match_keys_lookup(obj_template_t *obj, val_value_t *entry, getcb_get2_lookup_t *lookup) {
    QMX_RET_IF_MISSING(!obj || !entry || !lookup, false);
    const uint32_t keycount = obj_key_count(obj);
    uint32_t matched = 0;
    for (obj_key_t *key = obj_first_key(obj); key && key->keyobj; key = obj_next_key(key)) {
        val_value_t *child = entry_key_child(entry, key->keyobj);
        // An entry that lacks one of its key leafs cannot be identified, so it is refused at once.
        if (!child) {
            return false;
        }
        for (auto *kv = dlq_firstRec<getcb_keyval_t>(&lookup->keyvalQ); kv; kv = dlq_nextRec(kv)) {
            // A key value tied to an object is tried only against that key, while one without an
            // object is tried against each.
            if (kv->obj && kv->obj != key->keyobj) {
                continue;
            }
            if (keyval_matches(kv, child)) {
                ++matched;
                // Stopping here counts a key once even when several key values match it, so
                // duplicates cannot make up for another key that is missing.
                break;
            }
        }
        if (matched == keycount) {
            return true;
        }
    }
    // For a list without keys the loop does not run and 0 equals 0, so every entry matches.
    return matched == keycount;
}

// The names are kept as pointers in the block's select queue and must stay valid until the block
// is cleaned.
status_t getcb_add_get2_select(getcb_get2_t *get2cb, const xmlChar *modname, const xmlChar *objname) {
    QMX_RET_QUIET_IF_MISSING(!get2cb || !objname, ERR_MISSING_PARAMETER);
    getcb_get2_select_t *sel = getcb_new_get2_select(modname, objname);
    if (!sel) {
        return ERR_INT_MALLOC_FAILED;
    }
    dlq_enque(&sel->qhdr, &get2cb->selectQ);
    return NO_ERR;
}

boolean getcb_find_get2_select(getcb_get2_t *get2cb, const xmlChar *modname, const xmlChar *objname) {
    QMX_RET_QUIET_IF_MISSING(!get2cb || !objname, false);
    if (!is_que_hdr(&get2cb->selectQ)) {
        return false;
    }
    for (auto *sel = dlq_firstRec<getcb_get2_select_t>(&get2cb->selectQ); sel; sel = dlq_nextRec(sel)) {
        // Both sides must have a module name or both must lack one. A record without a module is
        // therefore not found by a search with one, and the comparison below never meets a NULL
        // name.
        if ((modname != nullptr) != (sel->modname != nullptr)) {
            continue;
        }
        if (modname && xml_strcmp(modname, sel->modname) != 0) {
            continue;
        }
        if (xml_strcmp(objname, sel->objname) == 0) {
            return true;
        }
    }
    return false;
}

val_value_t *getcb_find_valQ_obj(dlq_hdr_t *valQ, const obj_template_t *obj) {
    QMX_RET_QUIET_IF_MISSING(!valQ || !obj, nullptr);
    auto *o = const_cast<obj_template_t *>(obj);
    // Generic and mounted objects exist once per use, so the same node has another template.
    const boolean by_name = val_obj_is_generic(obj) || obj_is_mounted(o);
    // These two are filled only for a comparison by name. Otherwise the 0 and NULL are never used,
    // because by_name is tested first in the loop.
    const xmlns_id_t nsid = by_name ? obj_get_nsid(obj) : 0;
    const xmlChar *name = by_name ? obj_get_name(obj) : nullptr;
    for (auto *val = dlq_firstRec<val_value_t>(valQ); val; val = dlq_nextRec(val)) {
        if (val->obj == obj || (by_name && val_get_nsid(val) == nsid && xml_strcmp(val->name, name) == 0)) {
            return val;
        }
    }
    return nullptr;
}

val_value_t *getcb_find_get2_keyval(getcb_get2_t *get2cb, const obj_template_t *obj) {
    // Only the return keys are searched, not the keys the request was made with in keyvalQ.
    return get2cb ? getcb_find_valQ_obj(&get2cb->return_keyQ, obj) : nullptr;
}

// Tells whether a callback is needed for the object, either its own or that of a choice around it.
// The climb starts at the parent and stops before topobj. For an object inside choice B, itself in
// a case of choice A, with callbacks on both choices, the count is 2 and choice_obj is A, the
// outermost. With only its own callback the answer is true, with count 0 and a NULL choice.
boolean getcb_need_get2_ex(obj_template_t *topobj, obj_template_t *obj, uint32_t *choice_count,
                           obj_template_t **choice_obj) {
    QMX_RET_IF_MISSING(!topobj || !obj, false);
    boolean need = obj_has_get2cb(obj);
    uint32_t count = 0;
    obj_template_t *outer = nullptr;
    for (obj_template_t *cur = obj->parent; cur && cur != topobj; cur = cur->parent) {
        // Cases sit between a choice and its children and are passed over without being counted.
        if (obj_is_case(cur)) {
            continue;
        }
        // The first ancestor that is neither a case nor a choice with a callback ends the climb,
        // so a choice further out is not considered even if it has a callback.
        if (!obj_is_choice(cur) || !obj_has_get2cb(cur)) {
            break;
        }
        ++count;
        outer = cur;
        need = true;
    }
    // Either output may be NULL when the caller wants only the answer, as getcb_need_get2 does.
    if (choice_count) {
        *choice_count = count;
    }
    if (choice_obj) {
        *choice_obj = outer;
    }
    return need;
}

boolean getcb_need_get2(obj_template_t *topobj, obj_template_t *obj) {
    return getcb_need_get2_ex(topobj, obj, nullptr, nullptr);
}

boolean getcb_get2_allowed(const xml_msg_hdr_t *msg, const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!msg || !obj, false);
    // The deep form of the config test is used, so the answer is not limited to a config statement
    // on the object itself.
    if (!obj_get_config_flag_deep(obj)) {
        return true;
    }
    // A message without NMDA parameters names no datastore, so configuration objects are refused
    // for it.
    return msg->nmda_params && msg->nmda_params->datastore == QMX_NMDA_DS_OPERATIONAL;
}

void getcb_log_walker(const char *caller, uint32_t mode, const xmlChar *objname, const xmlChar *valstr) {
    // Indexed by walker mode, so the order must follow the GETCB_WALK constants from 0 to 5; mode
    // 5 prints CHOICE.
    static constexpr const char *modes[] = {"NONE", "START", "TERM", "END", "1SHOT", "CHOICE"};
    if (log_get_debug_level() < LOG_DEBUG_DEBUG4) {
        // An invalid mode is reported even when the debug level is too low for the trace itself.
        if (mode > GETCB_WALK_CHOICE) {
            QMX_INTERNAL_ERROR();
        }
        return;
    }
    log_debug4("\n%s: enter walker for obj '%s'", caller ? caller : "none",
               objname ? to_char(objname) : "none");
    if (valstr) {
        log_debug4_append(" w/ val '%s'", to_char(valstr));
    }
    // This bound keeps the index inside the table. A new walker mode needs a new name there and a
    // new upper limit in both tests.
    if (mode <= GETCB_WALK_CHOICE) {
        log_debug4_append(" mode=%s", modes[mode]);
    } else {
        log_debug4_append(" mode=INVALID");
        QMX_INTERNAL_ERROR();
    }
}
