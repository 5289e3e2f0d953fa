/*
 * Wraps a tree that maps profile names to their records; it is made on the first add and dropped
 * by the clean, after which an add starts a new one. The keys are borrowed pointers, so a name
 * must not be changed or freed while it is in the tree.
 */
#include "profile_index.h"

#include "xml_util.h"

namespace {

int32_t compare_names(const void *a, const void *b) {
    return xml_strcmp(static_cast<const xmlChar *>(a), static_cast<const xmlChar *>(b));
}

}  // namespace

void *profile_index_find(profile_index_t *index, const xmlChar *name) {
    QMX_RET_QUIET_IF_MISSING(!index || !name || !index->tree, nullptr);
    return hb_tree_search(index->tree, name);
}

status_t profile_index_add(profile_index_t *index, const xmlChar *name, void *rec) {
    QMX_RET_IF_MISSING(!index || !name || !rec, ERR_MISSING_PARAMETER);
    if (!index->tree) {
        index->tree = hb_tree_new(compare_names, nullptr);
        if (!index->tree) {
            return ERR_INT_MALLOC_FAILED;
        }
    }
    bool inserted = false;
    // The tree never writes through its keys; the name stays the profile's.
    void **slot = hb_tree_insert(index->tree, const_cast<xmlChar *>(name), &inserted);
    if (!slot) {
        return ERR_INT_MALLOC_FAILED;
    }
    // The slot then holds the record stored earlier under that name; it is left untouched, and rec
    // stays with the caller.
    if (!inserted) {
        return ERR_DUPLICATE_ENTRY;
    }
    *slot = rec;
    return NO_ERR;
}

void profile_index_remove(profile_index_t *index, const xmlChar *name) {
    QMX_VOID_QUIET_IF_MISSING(!index || !name || !index->tree);
    hb_tree_remove(index->tree, name);
}

void profile_index_clean(profile_index_t *index) {
    QMX_VOID_QUIET_IF_MISSING(!index || !index->tree);
    hb_tree_free(index->tree);
    index->tree = nullptr;
}
