/*
 * Looks up, counts and walks the key records and unique statements that a list object holds in two
 * queues, and creates and frees those records. Key lookups go through one helper that yields the
 * list's key queue, or NULL for an object of another kind, so such an object simply has no keys. A
 * key record refers to its leaf object without owning it, while a unique statement owns its path
 * text and its queue of components. The walk over ancestors calls back once per key leaf, and the
 * count up to the root is built on it.
 */
#include "obj_key.h"

#include <cstring>

#include "obj_access.h"
#include "obj_module.h"
#include "obj_util.h"
#include "qmx_mem.h"
#include "xml_util.h"

namespace {

// The kind is tested before def.list is read, because only a list keeps its definition there.
dlq_hdr_t *key_queue(const obj_template_t *obj) {
    return (obj->kind == OBJ_KIND_LIST && obj->def.list) ? &obj->def.list->keyQ : nullptr;
}

// Returning true keeps obj_traverse_keys going, so each visited key adds one to the counter behind
// cookie1.
boolean count_key(obj_template_t *, void *cookie1, void *, boolean) {
    ++*static_cast<uint32_t *>(cookie1);
    return true;
}

// The key leaf of a list whose name matches, under the module-name filter.
template <typename NameMatch>
obj_template_t *find_key_leaf(obj_template_t *obj, const xmlChar *modname, NameMatch matches) {
    dlq_hdr_t *keyQ = key_queue(obj);
    if (!keyQ) {
        return nullptr;
    }
    // The filter is tested once, against the module of the list object and not of each key leaf; a
    // NULL modname accepts every module.
    if (modname && xml_strcmp(obj_get_mod_name(obj), modname) != 0) {
        return nullptr;
    }
    for (auto *key = dlq_firstRec<obj_key_t>(keyQ); key; key = dlq_nextRec(key)) {
        if (key->keyobj && matches(obj_get_name(key->keyobj))) {
            return key->keyobj;
        }
    }
    return nullptr;
}

}  // namespace

// ===================================================================== keys

obj_key_t *obj_new_key(void) {
    return static_cast<obj_key_t *>(qmx_mem_zalloc(sizeof(obj_key_t)));
}

// Releases the record only; the leaf that keyobj refers to stays with the schema tree.
void obj_free_key(obj_key_t *key) {
    qmx_mem_free(key);
}

obj_key_t *obj_first_key(obj_template_t *obj) {
    return const_cast<obj_key_t *>(obj_first_ckey(obj));
}

const obj_key_t *obj_first_ckey(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, nullptr);
    dlq_hdr_t *keyQ = key_queue(obj);
    return keyQ ? dlq_firstRec<obj_key_t>(keyQ) : nullptr;
}

obj_key_t *obj_last_key(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, nullptr);
    dlq_hdr_t *keyQ = key_queue(obj);
    return keyQ ? dlq_lastRec<obj_key_t>(keyQ) : nullptr;
}

obj_key_t *obj_next_key(obj_key_t *key) {
    QMX_RET_IF_MISSING(!key, nullptr);
    return dlq_nextRec(key);
}

const obj_key_t *obj_next_ckey(const obj_key_t *key) {
    QMX_RET_IF_MISSING(!key, nullptr);
    return dlq_nextRec(key);
}

obj_key_t *obj_prev_key(obj_key_t *key) {
    QMX_RET_IF_MISSING(!key, nullptr);
    return dlq_prevRec(key);
}

obj_key_t *obj_find_key(dlq_hdr_t *keyQ, const xmlChar *keyname) {
    QMX_RET_IF_MISSING(!keyQ || !keyname, nullptr);
    for (auto *key = dlq_firstRec<obj_key_t>(keyQ); key; key = dlq_nextRec(key)) {
        if (key->keyobj && xml_strcmp(obj_get_name(key->keyobj), keyname) == 0) {
            return key;
        }
    }
    return nullptr;
}

// Matches by object identity, so a leaf of the same name under another list is not found.
obj_key_t *obj_find_key2(dlq_hdr_t *keyQ, const obj_template_t *keyobj) {
    QMX_RET_IF_MISSING(!keyQ || !keyobj, nullptr);
    for (auto *key = dlq_firstRec<obj_key_t>(keyQ); key; key = dlq_nextRec(key)) {
        if (key->keyobj == keyobj) {
            return key;
        }
    }
    return nullptr;
}

// Counts queue records, including any whose keyobj is still unset; the walking functions pass over
// those.
uint32_t obj_key_count(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, 0);
    dlq_hdr_t *keyQ = key_queue(obj);
    return keyQ ? dlq_count(keyQ) : 0;
}

void obj_traverse_keys(obj_template_t *obj, void *cookie1, void *cookie2, obj_walker_fn_t walkerfn) {
    QMX_VOID_IF_MISSING(!obj || !walkerfn);
    if (obj->flags & OBJ_FL_ROOT) {
        return;
    }
    // Recursing before looking at this object's own keys makes the walk run from the outermost
    // list inwards, the order in which keys stand in an instance path.
    if (obj->parent) {
        obj_traverse_keys(obj->parent, cookie1, cookie2, walkerfn);
    }
    dlq_hdr_t *keyQ = key_queue(obj);
    if (!keyQ) {
        return;
    }
    for (auto *key = dlq_firstRec<obj_key_t>(keyQ); key; key = dlq_nextRec(key)) {
        if (key->keyobj && !walkerfn(key->keyobj, cookie1, cookie2, false)) {
            return;
        }
    }
}

// For a leaf in a list with two keys, itself inside a list with one key, the result is 1 + 2 = 3.
uint32_t obj_key_count_to_root(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, 0);
    uint32_t count = 0;
    obj_traverse_keys(obj, &count, nullptr, count_key);
    return count;
}

obj_template_t *obj_find_key_leaf(obj_template_t *obj, const xmlChar *modname, const xmlChar *keyname) {
    QMX_RET_IF_MISSING(!obj || !keyname, nullptr);
    return find_key_leaf(obj, modname,
                         [keyname](const xmlChar *name) { return name && xml_strcmp(name, keyname) == 0; });
}

obj_template_t *obj_find_key_leaf_len(obj_template_t *obj, const xmlChar *modname, const xmlChar *name,
                                      uint32_t namelen) {
    QMX_RET_IF_MISSING(!obj || !name, nullptr);
    return find_key_leaf(obj, modname, [name, namelen](const xmlChar *keyname) {
        // The length is compared first because xml_strncmp alone would accept a longer key: with
        // name "id" and namelen 2, the key "id2" would match.
        return keyname && xml_strlen(keyname) == namelen && xml_strncmp(keyname, name, namelen) == 0;
    });
}

// Starts from the leaf and finds its record through the parent list: with keys "a b", a gives b
// and b gives NULL. A leaf that is not a key gives NULL too.
obj_template_t *obj_next_key_leaf(obj_template_t *keyobj) {
    QMX_RET_IF_MISSING(!keyobj, nullptr);
    dlq_hdr_t *keyQ = keyobj->parent ? key_queue(keyobj->parent) : nullptr;
    obj_key_t *key = keyQ ? obj_find_key2(keyQ, keyobj) : nullptr;
    obj_key_t *next = key ? dlq_nextRec(key) : nullptr;
    return next ? next->keyobj : nullptr;
}

// ===================================================================== unique statements

obj_unique_t *obj_new_unique(void) {
    auto *un = static_cast<obj_unique_t *>(qmx_mem_zalloc(sizeof(obj_unique_t)));
    if (un) {
        // The zeroed record still needs its component queue set up before anything can be queued
        // or dequeued.
        dlq_createSQue(&un->compQ);
    }
    return un;
}

// Overwrites the record without freeing, so one that already holds a path or components must go
// through obj_clean_unique first.
void obj_init_unique(obj_unique_t *un) {
    QMX_VOID_IF_MISSING(!un);
    std::memset(un, 0, sizeof(*un));
    dlq_createSQue(&un->compQ);
}

void obj_clean_unique(obj_unique_t *un) {
    QMX_VOID_QUIET_IF_MISSING(!un);
    qmx_mem_free(un->xpath);
    un->xpath = nullptr;
    // Each component is taken off the queue before it is freed, which leaves an empty queue and a
    // record that can be filled again.
    while (auto *comp = dlq_dequeRec<obj_unique_comp_t>(&un->compQ)) {
        obj_free_unique_comp(comp);
    }
}

// The record is not unlinked here; one that is still in a list's uniqueQ must be removed from it
// first.
void obj_free_unique(obj_unique_t *un) {
    QMX_VOID_QUIET_IF_MISSING(!un);
    obj_clean_unique(un);
    qmx_mem_free(un);
}

obj_unique_comp_t *obj_new_unique_comp(void) {
    return static_cast<obj_unique_comp_t *>(qmx_mem_zalloc(sizeof(obj_unique_comp_t)));
}

void obj_free_unique_comp(obj_unique_comp_t *unc) {
    QMX_VOID_QUIET_IF_MISSING(!unc);
    qmx_mem_free(unc->xpath);
    qmx_mem_free(unc);
}

// Compares the path text exactly, so two spellings of the same path count as different statements.
obj_unique_t *obj_find_unique(dlq_hdr_t *uniqueQ, const xmlChar *xpath) {
    QMX_RET_IF_MISSING(!uniqueQ || !xpath, nullptr);
    for (auto *un = dlq_firstRec<obj_unique_t>(uniqueQ); un; un = dlq_nextRec(un)) {
        if (un->xpath && xml_strcmp(un->xpath, xpath) == 0) {
            return un;
        }
    }
    return nullptr;
}

obj_unique_t *obj_first_unique(obj_template_t *listobj) {
    QMX_RET_IF_MISSING(!listobj, nullptr);
    if (listobj->kind != OBJ_KIND_LIST || !listobj->def.list) {
        return nullptr;
    }
    return dlq_firstRec<obj_unique_t>(&listobj->def.list->uniqueQ);
}

obj_unique_t *obj_next_unique(obj_unique_t *un) {
    QMX_RET_IF_MISSING(!un, nullptr);
    return dlq_nextRec(un);
}

obj_unique_comp_t *obj_first_unique_comp(obj_unique_t *un) {
    QMX_RET_IF_MISSING(!un, nullptr);
    return dlq_firstRec<obj_unique_comp_t>(&un->compQ);
}

obj_unique_comp_t *obj_next_unique_comp(obj_unique_comp_t *uncomp) {
    QMX_RET_IF_MISSING(!uncomp, nullptr);
    return dlq_nextRec(uncomp);
}
