/*
 * Keeps object templates in an open-addressing hash table keyed by module name and object name, so
 * that a name is found without walking the list. add_tree is the way in: it works out the module
 * name once and hands it down through add_nested and add_case_children, which descend into choices
 * and cases, while insert skips a name that find already sees. The slots hold bare pointers that
 * the table does not own, so a template must outlive the table and keep its name and module while
 * it is there.
 */
#include "obj_clone_index.h"

#include "obj_access.h"
#include "obj_enabled.h"
#include "obj_module.h"
#include "obj_queue.h"
#include "xml_util.h"

namespace {

// Gives a power of two that is at least twice the expected count plus two: 3 needs 8 and stays at
// 8, while 4 needs 10 and gets 16. The power of two lets the lookups wrap an index with size - 1
// as a mask.
size_t table_size(uint32_t expected) {
    size_t size = 8;
    while (size < 2 * static_cast<size_t>(expected) + 2) {
        size *= 2;
    }
    return size;
}

// FNV-1a over the module name and the name, each followed by a separator byte.
size_t name_hash(const xmlChar *modname, const xmlChar *name) {
    size_t h = 1469598103934665603ull;
    for (const xmlChar *text : {modname, name}) {
        for (const xmlChar *c = text; *c; ++c) {
            h = (h ^ *c) * 1099511628211ull;
        }
        h = (h ^ 0xff) * 1099511628211ull;
    }
    return h;
}

// Objects that a lookup of modname can reach: named, enabled and of that module.
boolean reachable(obj_template_t *obj, const xmlChar *modname) {
    const xmlChar *own = obj_name_index::modname_of(obj);
    return obj_has_name(obj) && obj_is_enabled(obj) && own && xml_strcmp(own, modname) == 0;
}

}  // namespace

obj_name_index::obj_name_index(uint32_t expected) : slots_(table_size(expected), nullptr) {}

const xmlChar *obj_name_index::modname_of(const obj_template_t *obj) {
    return (obj->mod || obj->tkerr.mod) ? obj_get_mod_name(obj) : nullptr;
}

void obj_name_index::add_tree(obj_template_t *obj) {
    const xmlChar *modname = modname_of(obj);
    if (modname && reachable(obj, modname)) {
        add_nested(obj, modname);
    }
}

obj_template_t *obj_name_index::find(const xmlChar *modname, const xmlChar *name) const {
    const size_t mask = slots_.size() - 1;
    // Linear probing from the hashed slot, ending at a match or at the first empty slot. insert
    // keeps at least half of the slots empty, so the endless loop terminates.
    for (size_t i = name_hash(modname, name) & mask;; i = (i + 1) & mask) {
        obj_template_t *cur = slots_[i];
        if (!cur) {
            return nullptr;
        }
        if (xml_strcmp(obj_get_name(cur), name) == 0 && xml_strcmp(modname_of(cur), modname) == 0) {
            return cur;
        }
    }
}

void obj_name_index::add_nested(obj_template_t *obj, const xmlChar *modname) {
    insert(obj, modname);
    if (obj->kind != OBJ_KIND_CHOICE && obj->kind != OBJ_KIND_CASE) {
        return;
    }
    dlq_hdr_t *que = obj_get_datadefQ(obj);
    for (auto *inner = que ? dlq_firstRec<obj_template_t>(que) : nullptr; inner; inner = dlq_nextRec(inner)) {
        if (!reachable(inner, modname)) {
            continue;
        }
        // A case reached through its choice is looked through, never matched by its name.
        if (obj->kind == OBJ_KIND_CHOICE) {
            add_case_children(inner, modname);
        } else {
            add_nested(inner, modname);
        }
    }
}

void obj_name_index::add_case_children(obj_template_t *cas, const xmlChar *modname) {
    dlq_hdr_t *que = obj_get_datadefQ(cas);
    for (auto *inner = que ? dlq_firstRec<obj_template_t>(que) : nullptr; inner; inner = dlq_nextRec(inner)) {
        if (reachable(inner, modname)) {
            add_nested(inner, modname);
        }
    }
}

void obj_name_index::insert(obj_template_t *obj, const xmlChar *modname) {
    if (find(modname, obj_get_name(obj))) {
        return;
    }
    // With 8 slots the fifth object makes 10 > 8 and doubles the table before it is placed.
    if (2 * (used_ + 1) > slots_.size()) {
        grow();
    }
    place(obj, modname);
    ++used_;
}

void obj_name_index::place(obj_template_t *obj, const xmlChar *modname) {
    const size_t mask = slots_.size() - 1;
    size_t i = name_hash(modname, obj_get_name(obj)) & mask;
    while (slots_[i]) {
        i = (i + 1) & mask;
    }
    slots_[i] = obj;
}

void obj_name_index::grow() {
    std::vector<obj_template_t *> old(slots_.size() * 2, nullptr);
    old.swap(slots_);
    // The objects are placed afresh, because the wider mask can send the same hash to another
    // slot.
    for (obj_template_t *obj : old) {
        if (obj) {
            place(obj, modname_of(obj));
        }
    }
}
