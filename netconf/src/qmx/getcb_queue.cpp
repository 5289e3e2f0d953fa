// The value queues of a retrieval control block: appending, finding, copying, the GETNEXT
// key swap, the active case, get-bulk entries and the All-in-One text.

#include "getcb.h"

#include "getcb_queue.h"
#include "log.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_module.h"
#include "obj_mount.h"
#include "obj_pred.h"
#include "obj_scope.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "val_clone.h"
#include "val_cmp.h"
#include "val_query.h"
#include "xml_util.h"

namespace {

// Links val itself into the queue without copying it, so the block holds it from then on. A value
// has a single queue header and can be on one queue at a time. If either argument is null nothing
// is queued and val remains the caller's.
void add_to(dlq_hdr_t *que, val_value_t *val) {
    if (que && val) {
        dlq_enque(&val->qhdr, que);
    }
}

// Each value is unlinked before it is freed, which leaves an empty queue that can be filled again.
void free_values(dlq_hdr_t *que) {
    while (auto *val = dlq_dequeRec<val_value_t>(que)) {
        val_free_value(val);
    }
}

// A namespace id of 0 matches any namespace, so only the name decides.
boolean names_match(const val_value_t *val, xmlns_id_t nsid, const xmlChar *name) {
    return (nsid == 0 || val_get_nsid(val) == nsid) && xml_strcmp(val->name, name) == 0;
}

val_value_t *find_name(dlq_hdr_t *que, xmlns_id_t nsid, const xmlChar *name) {
    QMX_RET_QUIET_IF_MISSING(!name, nullptr);
    for (auto *val = dlq_firstRec<val_value_t>(que); val; val = dlq_nextRec(val)) {
        if (names_match(val, nsid, name)) {
            return val;
        }
    }
    return nullptr;
}

// A null modname matches any module; the name must be equal in every case.
boolean modname_matches(const val_value_t *val, const xmlChar *modname, const xmlChar *name) {
    if (xml_strcmp(val->name, name) != 0) {
        return false;
    }
    return !modname || xml_strcmp(val_get_mod_name(val), modname) == 0;
}

// The level that makes key values of different mounted schemas comparable.
uint32_t key_level(obj_template_t *obj) {
    if (qmx_get_threaded() && obj_is_mounted(obj)) {
        return obj_get_level_mp(obj);
    }
    return obj_get_level(obj);
}

}  // namespace

// As in the other add functions here, a null block becomes a null queue, and add_to then leaves
// val with the caller.
void getcb_add_key_val(getcb_get2_t *get2cb, val_value_t *val) {
    add_to(get2cb ? &get2cb->keyvalQ : nullptr, val);
}

void getcb_add_match_val(getcb_get2_t *get2cb, val_value_t *val) {
    add_to(get2cb ? &get2cb->matchvalQ : nullptr, val);
}

void getcb_add_return_key(getcb_get2_t *get2cb, val_value_t *val) {
    add_to(get2cb ? &get2cb->return_keyQ : nullptr, val);
}

void getcb_add_return_val(getcb_get2_t *get2cb, val_value_t *val) {
    add_to(get2cb ? &get2cb->return_valQ : nullptr, val);
}

void getcb_add_aio_val(getcb_get2_t *get2cb, val_value_t *val) {
    add_to(get2cb ? &get2cb->return_aioQ : nullptr, val);
}

void getcb_clean_return_vals(getcb_get2_t *get2cb) {
    QMX_VOID_QUIET_IF_MISSING(!get2cb);
    free_values(&get2cb->return_valQ);
    if (getcb_return_val_used(get2cb)) {
        // The value is embedded in the block, so it is cleaned in place instead of freed, then
        // initialised again so that the next callback can fill it.
        val_clean_value(&get2cb->return_val);
        val_init_value(&get2cb->return_val);
    }
}

void getcb_clean_aio_vals(getcb_get2_t *get2cb) {
    QMX_VOID_QUIET_IF_MISSING(!get2cb);
    free_values(&get2cb->return_aioQ);
}

val_value_t *getcb_find_key_val(getcb_get2_t *get2cb, const obj_template_t *obj) {
    return get2cb ? getcb_find_valQ_obj(&get2cb->keyvalQ, obj) : nullptr;
}

val_value_t *getcb_find_match_val(getcb_get2_t *get2cb, const obj_template_t *obj) {
    return get2cb ? getcb_find_valQ_obj(&get2cb->matchvalQ, obj) : nullptr;
}

val_value_t *getcb_find_return_val(getcb_get2_t *get2cb, const obj_template_t *obj) {
    return get2cb ? getcb_find_valQ_obj(&get2cb->return_valQ, obj) : nullptr;
}

val_value_t *getcb_find_return_key_name(getcb_get2_t *get2cb, xmlns_id_t nsid, const xmlChar *name) {
    return get2cb ? find_name(&get2cb->return_keyQ, nsid, name) : nullptr;
}

val_value_t *getcb_find_return_val_name(getcb_get2_t *get2cb, xmlns_id_t nsid, const xmlChar *name) {
    return get2cb ? find_name(&get2cb->return_valQ, nsid, name) : nullptr;
}

// Unlike the search by name alone, this goes on past values with the right name and another
// content. With two leaf-list values "a" and "b", asking for "b" returns the second.
val_value_t *getcb_find_return_val_value(getcb_get2_t *get2cb, xmlns_id_t nsid, const xmlChar *name,
                                         const xmlChar *valstr) {
    QMX_RET_QUIET_IF_MISSING(!get2cb || !name || !valstr, nullptr);
    for (auto *val = dlq_firstRec<val_value_t>(&get2cb->return_valQ); val; val = dlq_nextRec(val)) {
        if (!names_match(val, nsid, name)) {
            continue;
        }
        status_t res = NO_ERR;
        // A comparison that reports an error does not count as a match, even if it returns 0.
        if (val_compare_to_string(val, valstr, &res) == 0 && res == NO_ERR) {
            return val;
        }
    }
    return nullptr;
}

// Returns the match nearest the front of the queue. When nested lists use the same key name,
// getcb_find_key_nth or getcb_find_key_level can reach the later ones.
val_value_t *getcb_find_key_modname(getcb_get2_t *get2cb, const xmlChar *modname, const xmlChar *name) {
    QMX_RET_QUIET_IF_MISSING(!get2cb || !name, nullptr);
    for (auto *val = dlq_firstRec<val_value_t>(&get2cb->keyvalQ); val; val = dlq_nextRec(val)) {
        if (modname_matches(val, modname, name)) {
            return val;
        }
    }
    return nullptr;
}

// The position n starts at 1 and counts all keys in the queue, not just those with the given name.
// With keys name, id, name, asking for "name" at 3 gives the last one, while asking for it at 2
// gives null because id stands there.
val_value_t *getcb_find_key_nth(getcb_get2_t *get2cb, uint32_t n, const xmlChar *modname,
                                const xmlChar *name) {
    QMX_RET_QUIET_IF_MISSING(!get2cb || !name || n == 0, nullptr);
    uint32_t count = 0;
    for (auto *val = dlq_firstRec<val_value_t>(&get2cb->keyvalQ); val; val = dlq_nextRec(val)) {
        if (++count == n) {
            return modname_matches(val, modname, name) ? val : nullptr;
        }
    }
    return nullptr;
}

val_value_t *getcb_find_key_level(getcb_get2_t *get2cb, const xmlChar *modname, const xmlChar *name,
                                  uint32_t level) {
    QMX_RET_QUIET_IF_MISSING(!get2cb || !name, nullptr);
    for (auto *val = dlq_firstRec<val_value_t>(&get2cb->keyvalQ); val; val = dlq_nextRec(val)) {
        // A value without an object has no level to compare, so it is passed over.
        if (!val->obj) {
            continue;
        }
        if (key_level(val->obj) == level) {
            if (modname_matches(val, modname, name)) {
                return val;
            }
            // Keys of one list stand together; past them the level holds no more keys.
            if (!obj_is_key(val->obj)) {
                return nullptr;
            }
        }
    }
    return nullptr;
}

// Searches only behind val, so feeding each result back in walks the remaining instances in queue
// order. The value must be on a queue for this to work.
val_value_t *getcb_find_next_instance(val_value_t *val) {
    QMX_RET_QUIET_IF_MISSING(!val, nullptr);
    for (auto *next = dlq_nextRec(val); next; next = dlq_nextRec(next)) {
        // When both values have an object, the object pointers alone decide: different objects do
        // not match even if their names are equal. Namespace and name are compared only if one of
        // them lacks an object.
        if (val->obj && next->obj) {
            if (next->obj == val->obj) {
                return next;
            }
        } else if (val_get_nsid(next) == val_get_nsid(val) && xml_strcmp(next->name, val->name) == 0) {
            return next;
        }
    }
    return nullptr;
}

status_t getcb_clone_valQ(dlq_hdr_t *srcQ, dlq_hdr_t *destQ) {
    QMX_RET_IF_MISSING(!srcQ || !destQ, ERR_MISSING_PARAMETER);
    return val_clone_valQ(srcQ, destQ);
}

// The copied keys go to return_keyQ, as if a callback had returned them, not to keyvalQ. The
// caller keeps keyQ, which may be null for a block without keys, and obj is stored as a pointer.
// If cloning fails the new block is freed and null is returned.
getcb_get2_t *getcb_new_get2cb_keys(obj_template_t *obj, dlq_hdr_t *keyQ) {
    getcb_get2_t *get2cb = getcb_new_get2cb();
    if (!get2cb) {
        return nullptr;
    }
    get2cb->obj = obj;
    if (keyQ) {
        const status_t res = getcb_clone_valQ(keyQ, &get2cb->return_keyQ);
        if (res != NO_ERR) {
            log_debug4("\nError: clone_keyQ failed (%s)", status_text(res));
            getcb_free_get2cb(get2cb);
            return nullptr;
        }
    }
    return get2cb;
}

// Makes the returned keys the starting point of the next GETNEXT. With a=1, b=2 in keyvalQ and b=3
// in return_keyQ, the old b=2 is freed, keyvalQ becomes a=1, b=3 and return_keyQ is left empty.
// The ancestor key a=1 is not touched.
void getcb_transfer_return_keys(getcb_get2_t *get2cb) {
    QMX_VOID_QUIET_IF_MISSING(!get2cb);
    auto *first = dlq_firstRec<val_value_t>(&get2cb->return_keyQ);
    // Marks where the moved keys begin, for getcb_restore_return_keys. It is null when nothing was
    // returned, and the restore then does nothing.
    get2cb->saved_return_key = first;
    if (!first) {
        return;
    }
    for (auto *rk = first; rk; rk = dlq_nextRec(rk)) {
        // The fixed flag is read from the old keys, so this loop has to run before they are freed
        // below.
        val_value_t *key = getcb_find_valQ_obj(&get2cb->keyvalQ, rk->obj);
        if (key && (key->flags & VAL_FL_FIXEDVAL)) {
            rk->flags |= VAL_FL_FIXEDVAL;
        }
    }
    // The keys from the first returned one on describe the entry just given: they are
    // replaced by what the callback returned.
    if (val_value_t *from = getcb_find_valQ_obj(&get2cb->keyvalQ, first->obj)) {
        while (from) {
            // The successor must be read first, because from is unlinked and freed before the loop
            // moves on.
            val_value_t *next = dlq_nextRec(from);
            dlq_remove(&from->qhdr);
            val_free_value(from);
            from = next;
        }
    }
    // Moves the whole block of keys in order to the end of keyvalQ. If the first returned key had
    // no counterpart there, nothing was removed and the keys simply follow the existing ones.
    dlq_block_enque(&get2cb->return_keyQ, &get2cb->keyvalQ);
}

// Undoes the move made by getcb_transfer_return_keys: everything from the saved key to the end of
// keyvalQ goes back to return_keyQ. In the example there, a=1 stays and b=3 moves back; the
// replaced b=2 was freed and does not return.
void getcb_restore_return_keys(getcb_get2_t *get2cb) {
    QMX_VOID_QUIET_IF_MISSING(!get2cb);
    val_value_t *first = get2cb->saved_return_key;
    // Cleared at once, so a second call without a new transfer has no effect.
    get2cb->saved_return_key = nullptr;
    if (!first || !dlq_onQueue(&first->qhdr)) {
        return;
    }
    while (first) {
        // Taken before the removal, since re-queuing first changes its links and the walk would
        // otherwise continue in return_keyQ.
        val_value_t *next = dlq_nextRec(first);
        dlq_remove(&first->qhdr);
        dlq_enque(&first->qhdr, &get2cb->return_keyQ);
        first = next;
    }
}

// Both strings are copied before the old ones are freed, so running out of memory leaves the
// previous case intact, and the arguments may even point at the block's own strings. A null
// modname clears the stored module name.
status_t getcb_set_active_case(getcb_get2_t *get2cb, const xmlChar *modname, const xmlChar *casename) {
    QMX_RET_IF_MISSING(!get2cb || !casename, ERR_MISSING_PARAMETER);
    xmlChar *newmod = modname ? xml_strdup(modname) : nullptr;
    xmlChar *newcase = xml_strdup(casename);
    if ((modname && !newmod) || !newcase) {
        qmx_mem_free(newmod);
        qmx_mem_free(newcase);
        return ERR_INT_MALLOC_FAILED;
    }
    qmx_mem_free(get2cb->active_case_modname);
    qmx_mem_free(get2cb->active_case);
    get2cb->active_case_modname = newmod;
    get2cb->active_case = newcase;
    return NO_ERR;
}

// Moves the return keys and values of the current entry, without copying them, into a new record
// at the end of getbulkQ. The block's two queues are empty afterwards and ready for the next
// entry. If the allocation fails they keep their contents.
status_t getcb_add_getbulk_entry(getcb_get2_t *get2cb) {
    QMX_RET_IF_MISSING(!get2cb, ERR_MISSING_PARAMETER);
    auto *entry = static_cast<getcb_get2_getbulk_t *>(qmx_mem_zalloc(sizeof(getcb_get2_getbulk_t)));
    if (!entry) {
        return ERR_INT_MALLOC_FAILED;
    }
    // Zeroed memory is not yet a valid queue, so both headers must be set up before values are
    // moved in.
    dlq_createSQue(&entry->return_keyQ);
    dlq_createSQue(&entry->return_valQ);
    dlq_block_enque(&get2cb->return_keyQ, &entry->return_keyQ);
    dlq_block_enque(&get2cb->return_valQ, &entry->return_valQ);
    dlq_enque(&entry->qhdr, &get2cb->getbulkQ);
    return NO_ERR;
}

// The encoding comes from the flags of the block's object, not from the text, and XML is tested
// before JSON. An object with neither flag, or a block without an object, gives ERR_INVALID_VALUE.
// The text is copied, so the caller keeps buff.
status_t getcb_set_return_aio_buff(getcb_get2_t *get2cb, const xmlChar *buff) {
    QMX_RET_QUIET_IF_MISSING(!get2cb || !buff, ERR_INVALID_VALUE);
    uint32_t encoding = GETCB_AIO_ENC_NONE;
    if (get2cb->obj && (get2cb->obj->flags_three & OBJ_FL3_AIO_GET2_XML)) {
        encoding = GETCB_AIO_ENC_XML;
    } else if (get2cb->obj && (get2cb->obj->flags_three & OBJ_FL3_AIO_GET2_JSON)) {
        encoding = GETCB_AIO_ENC_JSON;
    }
    if (encoding == GETCB_AIO_ENC_NONE) {
        log_error("Error: failed to identify AIO callback encoding for '%s'",
                  get2cb->obj ? to_char(obj_get_name(get2cb->obj)) : "--");
        return ERR_INVALID_VALUE;
    }
    // Copied before the old text is released, so on failure the block keeps its previous buffer
    // and encoding.
    xmlChar *copy = xml_strdup(buff);
    if (!copy) {
        return ERR_INT_MALLOC_FAILED;
    }
    qmx_mem_free(get2cb->aio_buff);
    get2cb->aio_buff = copy;
    get2cb->aio_encoding = encoding;
    return NO_ERR;
}

void getcb_clean_return_aio_buff(getcb_get2_t *get2cb) {
    QMX_VOID_QUIET_IF_MISSING(!get2cb);
    qmx_mem_free(get2cb->aio_buff);
    // Set to null so that the next getcb_set_return_aio_buff does not free the same text again.
    // The encoding keeps its last value, so it means something only while aio_buff is set.
    get2cb->aio_buff = nullptr;
}
