/*
 * Builds and searches a hash table of object pointers keyed by object name, with linear probing.
 * The constructor sizes the table and feeds the queue through add, which drops unnamed or disabled
 * objects and recurses through choices and cases down to insert. Both insert and find depend on
 * free slots remaining, which grow keeps up by rehashing.
 */
#include "yang_obj_names.h"

#include "obj_access.h"
#include "obj_enabled.h"
#include "obj_queue.h"
#include "xml_util.h"

namespace {

uint64_t name_hash(const xmlChar *name) {
    uint64_t h = 1469598103934665603ULL;
    for (const xmlChar *p = name; *p; ++p) {
        h = (h ^ *p) * 1099511628211ULL;
    }
    return h;
}

size_t table_size(size_t expected) {
    size_t size = 16;
    // Doubling from 16 keeps the size a power of two, which the index masks need: expected 10
    // gives 32.
    while (size < expected * 2) {
        size *= 2;
    }
    return size;
}

}  // namespace

yang_obj_names::yang_obj_names(dlq_hdr_t *que, size_t expected) {
    const size_t count = que ? dlq_count(que) : 0;
    slots_.assign(table_size(count + expected), nullptr);
    for (auto *obj = que ? dlq_firstRec<obj_template_t>(que) : nullptr; obj; obj = dlq_nextRec(obj)) {
        add(obj);
    }
}

void yang_obj_names::add(obj_template_t *obj) {
    if (!obj || !obj_has_name(obj) || !obj_is_enabled(obj)) {
        return;
    }
    if (obj->kind != OBJ_KIND_CHOICE && obj->kind != OBJ_KIND_CASE) {
        insert(obj);
        return;
    }
    dlq_hdr_t *childQ = obj_get_datadefQ(obj);
    for (auto *child = childQ ? dlq_firstRec<obj_template_t>(childQ) : nullptr; child;
         child = dlq_nextRec(child)) {
        add(child);
    }
}

obj_template_t *yang_obj_names::find(const xmlChar *name) const {
    if (!name) {
        return nullptr;
    }
    const size_t mask = slots_.size() - 1;
    // An empty slot ends the probe; insert keeps at least half the slots free, so the loop ends.
    for (size_t i = name_hash(name) & mask; slots_[i]; i = (i + 1) & mask) {
        if (xml_strcmp(obj_get_name(slots_[i]), name) == 0) {
            return slots_[i];
        }
    }
    return nullptr;
}

void yang_obj_names::insert(obj_template_t *obj) {
    if ((used_ + 1) * 2 > slots_.size()) {
        grow();
    }
    const xmlChar *name = obj_get_name(obj);
    const size_t mask = slots_.size() - 1;
    size_t i = name_hash(name) & mask;
    for (; slots_[i]; i = (i + 1) & mask) {
        if (xml_strcmp(obj_get_name(slots_[i]), name) == 0) {
            return;
        }
    }
    slots_[i] = obj;
    used_++;
}

void yang_obj_names::grow() {
    std::vector<obj_template_t *> old(slots_.size() * 2, nullptr);
    old.swap(slots_);
    // insert counts each moved object again.
    used_ = 0;
    for (obj_template_t *obj : old) {
        if (obj) {
            insert(obj);
        }
    }
}
