/*
 * Keeps a linear-probing hash table from grouping name to grouping beside a queue. Adding first
 * makes sure the table exists and has room, then places the entry; finding walks from the name's
 * slot to the first free one. Single entries are not removed, so after groupings leave the queue
 * the table is rebuilt from it. A failed allocation while adding or rebuilding leaves the caller
 * with a null index rather than a partial one.
 */
#include "grp_index.h"

#include <algorithm>
#include <cstddef>

#include "grp.h"
#include "qmx_mem.h"
#include "xml_util.h"

namespace {

// Most queues holding groupings hold a few: a small first table, doubled as they grow.
constexpr uint32_t kFirstSize = 8;

// The mask stands in for a modulo, which works because size is a power of two. The result depends
// on size, so a slot number is void once the table grows.
uint32_t slot_of(const grp_index_t *index, const xmlChar *name) {
    uint32_t hash = 2166136261u;  // FNV-1a
    for (const xmlChar *p = name; *p; p++) {
        hash = (hash ^ *p) * 16777619u;
    }
    return hash & (index->size - 1);
}

grp_index_t *new_index(uint32_t size) {
    auto *index = static_cast<grp_index_t *>(qmx_mem_zalloc(sizeof(grp_index_t)));
    if (!index) {
        return nullptr;
    }
    // Zeroed memory matters: a null slot is what marks it free and ends a probe.
    index->slots = static_cast<grp_template_t **>(qmx_mem_zalloc(sizeof(grp_template_t *) * size));
    if (!index->slots) {
        qmx_mem_free(index);
        return nullptr;
    }
    index->size = size;
    return index;
}

// Puts grp in its slot unless a grouping of its name is there already; the table has room.
void place(grp_index_t *index, grp_template_t *grp) {
    // Ends only because grow() ran first and left a free slot; on a full table without this name
    // it would loop forever.
    for (uint32_t at = slot_of(index, grp->name);; at = (at + 1) & (index->size - 1)) {
        if (!index->slots[at]) {
            index->slots[at] = grp;
            index->used++;
            return;
        }
        if (xml_strcmp(index->slots[at]->name, grp->name) == 0) {
            return;
        }
    }
}

// Doubles the table once it is half full.
bool grow(grp_index_t *index) {
    // With 8 slots the fourth entry still fits, (3 + 1) * 2 = 8, while the fifth gives 10 and
    // doubles the table to 16.
    if ((index->used + 1) * 2 <= index->size) {
        return true;
    }
    const uint32_t old_size = index->size;
    grp_template_t **old = index->slots;
    index->slots = static_cast<grp_template_t **>(qmx_mem_zalloc(sizeof(grp_template_t *) * old_size * 2));
    if (!index->slots) {
        // The old table goes back in so that drop() can free it with the record.
        index->slots = old;
        return false;
    }
    index->size = old_size * 2;
    index->used = 0;
    for (uint32_t i = 0; i < old_size; i++) {
        if (old[i]) {
            place(index, old[i]);
        }
    }
    qmx_mem_free(old);
    return true;
}

status_t drop(grp_index_t **index) {
    grp_index_free(*index);
    *index = nullptr;
    return ERR_INT_MALLOC_FAILED;
}

}  // namespace

status_t grp_index_add(grp_index_t **index, grp_template_t *grp) {
    QMX_RET_IF_MISSING(!index || !grp || !grp->name, ERR_MISSING_PARAMETER);
    if (!*index && !(*index = new_index(kFirstSize))) {
        return ERR_INT_MALLOC_FAILED;
    }
    if (!grow(*index)) {
        return drop(index);
    }
    place(*index, grp);
    return NO_ERR;
}

grp_template_t *grp_index_find(const grp_index_t *index, const xmlChar *name) {
    QMX_RET_IF_MISSING(!index || !name, nullptr);
    for (uint32_t at = slot_of(index, name); index->slots[at]; at = (at + 1) & (index->size - 1)) {
        if (xml_strcmp(index->slots[at]->name, name) == 0) {
            return index->slots[at];
        }
    }
    return nullptr;
}

status_t grp_index_rebuild(grp_index_t **index, dlq_hdr_t *que) {
    QMX_RET_IF_MISSING(!index || !que, ERR_MISSING_PARAMETER);
    if (*index && !dlq_isEmpty(que)) {
        // Cleared before any name is compared, so groupings that have left the queue are not read
        // through stale slots.
        std::fill_n((*index)->slots, (*index)->size, nullptr);
        (*index)->used = 0;
        for (auto *grp = dlq_firstRec<grp_template_t>(que); grp; grp = dlq_nextRec(grp)) {
            if (!grp->name) {
                continue;
            }
            if (!grow(*index)) {
                return drop(index);
            }
            place(*index, grp);
        }
        return NO_ERR;
    }
    grp_index_free(*index);
    *index = nullptr;
    for (auto *grp = dlq_firstRec<grp_template_t>(que); grp; grp = dlq_nextRec(grp)) {
        if (grp->name && grp_index_add(index, grp) != NO_ERR) {
            // grp_index_add has already freed the index and set it to null.
            return ERR_INT_MALLOC_FAILED;
        }
    }
    return NO_ERR;
}

void grp_index_free(grp_index_t *index) {
    QMX_VOID_QUIET_IF_MISSING(!index);
    qmx_mem_free(index->slots);
    qmx_mem_free(index);
}
