/*
 * Maps each module name and revision to a record of the list, through a tree whose keys are the
 * records themselves. Adding and removing look at the record's successor in the list, so they run
 * while it is linked. A record found out of order, or a failed insertion, frees the tree and sets
 * cap_modunordered; additions then return at once and look-ups answer NULL.
 */
#include "cap_index.h"

#include "hb_tree.h"
#include "xml_util.h"

namespace {

// Module name, then revision: none before any, then in text order.
int32_t compare_modcaps(const void *a, const void *b) {
    const auto *capa = static_cast<const cap_rec_t *>(a);
    const auto *capb = static_cast<const cap_rec_t *>(b);
    if (const int cmp = xml_strcmp(capa->cap_mod, capb->cap_mod); cmp != 0) {
        return cmp;
    }
    if (!capa->cap_revision || !capb->cap_revision) {
        // With one revision missing this gives -1 or 1, so the record without it sorts first; with
        // both missing the records count as equal.
        return (capa->cap_revision ? 1 : 0) - (capb->cap_revision ? 1 : 0);
    }
    return xml_strcmp(capa->cap_revision, capb->cap_revision);
}

// The tree's free callback does nothing, because the list owns the records.
void keep_entry(void *, void *) {}

bool indexed(const cap_rec_t *cap) {
    return cap->cap_subject == CAP_SUBJTYP_DM && cap->cap_mod;
}

// The next named module record after cap in the list.
cap_rec_t *next_indexed(const cap_rec_t *cap) {
    cap_rec_t *next = cap_next_modcap(cap);
    while (next && !next->cap_mod) {
        next = cap_next_modcap(next);
    }
    return next;
}

void drop_index(cap_list_t *caplist) {
    cap_index_free(caplist);
    // Without this mark the next cap_index_add would start a new tree that lacks the earlier
    // records.
    caplist->cap_modunordered = true;
}

// Makes the record the entry of its pair, replacing an entry of an equal record.
bool set_entry(hb_tree *tree, cap_rec_t *cap) {
    hb_tree_remove(tree, cap);
    bool inserted = false;
    void **slot = hb_tree_insert(tree, cap, &inserted);
    if (!slot) {
        return false;
    }
    *slot = cap;
    return true;
}

}  // namespace

boolean cap_index_usable(const cap_list_t *caplist) {
    return caplist && caplist->cap_modindex && !caplist->cap_modunordered;
}

cap_rec_t *cap_index_successor(const cap_list_t *caplist, const cap_rec_t *newcap) {
    QMX_RET_IF_MISSING(!cap_index_usable(caplist) || !newcap || !newcap->cap_mod, nullptr);
    // Without revision it goes ahead of every record of its name; with one, after those of
    // the same or an earlier revision.
    const tree_base *tree = caplist->cap_modindex;
    cap_rec_t probe{};
    probe.cap_mod = newcap->cap_mod;
    if (!newcap->cap_revision) {
        return static_cast<cap_rec_t *>(tree_search_ge(tree, &probe));
    }
    probe.cap_revision = newcap->cap_revision;
    return static_cast<cap_rec_t *>(tree_search_gt(tree, &probe));
}

void cap_index_add(cap_list_t *caplist, cap_rec_t *cap) {
    QMX_VOID_IF_MISSING(!caplist || !cap);
    if (caplist->cap_modunordered || !indexed(cap)) {
        return;
    }
    if (!caplist->cap_modindex && !(caplist->cap_modindex = hb_tree_new(compare_modcaps, keep_entry))) {
        caplist->cap_modunordered = true;
        return;
    }
    hb_tree *tree = caplist->cap_modindex;
    const cap_rec_t *next = next_indexed(cap);
    const auto *last = next ? nullptr : static_cast<const cap_rec_t *>(hb_tree_max(tree));
    if ((next && compare_modcaps(cap, next) > 0) || (last && compare_modcaps(last, cap) > 0)) {
        drop_index(caplist);
        return;
    }
    auto *entry = static_cast<cap_rec_t *>(hb_tree_search(tree, cap));
    // With equal records A then B in the list, adding B finds A, which is not B's next, and A
    // stays. Adding B ahead of A finds A as next, and B takes over as the first of the pair.
    if (entry && entry != next) {
        return;  // a later record of a pair already indexed
    }
    if (!set_entry(tree, cap)) {
        drop_index(caplist);
    }
}

void cap_index_remove(cap_list_t *caplist, cap_rec_t *cap) {
    QMX_VOID_IF_MISSING(!caplist || !cap);
    // A later duplicate is not the pair's entry, so removing it leaves the tree as it is.
    if (!cap_index_usable(caplist) || !indexed(cap) || hb_tree_search(caplist->cap_modindex, cap) != cap) {
        return;
    }
    cap_rec_t *next = next_indexed(cap);
    if (next && compare_modcaps(cap, next) == 0) {
        if (!set_entry(caplist->cap_modindex, next)) {
            drop_index(caplist);
        }
        return;
    }
    hb_tree_remove(caplist->cap_modindex, cap);
}

cap_rec_t *cap_index_find(const cap_list_t *caplist, const xmlChar *modname) {
    QMX_RET_IF_MISSING(!cap_index_usable(caplist) || !modname, nullptr);
    cap_rec_t probe{};
    probe.cap_mod = const_cast<xmlChar *>(modname);
    auto *cap = static_cast<cap_rec_t *>(tree_search_ge(caplist->cap_modindex, &probe));
    // The probe without revision sorts ahead of the name's records, so the search lands on a later
    // name when there are none.
    return (cap && xml_strcmp(cap->cap_mod, modname) == 0) ? cap : nullptr;
}

void cap_index_free(cap_list_t *caplist) {
    QMX_VOID_QUIET_IF_MISSING(!caplist || !caplist->cap_modindex);
    hb_tree_free(caplist->cap_modindex);
    caplist->cap_modindex = nullptr;
}
