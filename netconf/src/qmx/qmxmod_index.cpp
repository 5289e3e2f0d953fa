// Best-match index and the alternate-path index.

#include "qmxmod_index.h"

#include "hb_tree.h"
#include "log.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "qmxmod.h"
#include "qmxmod_scan.h"
#include "xml_util.h"

namespace {

// Gathers the revisions of each module name in a tree keyed by name, so that a lookup costs one
// tree search instead of a folder scan. A scan hands its finds to bestmatch_add_result, which
// keeps each name's queue sorted; readers then take the last record as the best one. The main tree
// and the one for an explicit path list share the entry type, the comparison and the free
// function, and both hang off one static state. Initialization has to come before set-up, and
// set-up before a lookup can succeed.
struct index_state {
    hb_tree *index = nullptr;
    bool ready = false;
    hb_tree *altindex = nullptr;
};

index_state ix;

void delete_entry(void *key, void *) {
    free_bestmatch_cb(static_cast<bestmatch_cb_t *>(key));
}

hb_tree *new_index(void) {
    return hb_tree_new(compare_bestmatch_keys, delete_entry);
}

// The probe entry lives on the stack and borrows the name: the comparison reads only modname, so
// its empty queue is never touched and nothing has to be freed.
bestmatch_cb_t *find_entry(hb_tree *index, const xmlChar *modname) {
    bestmatch_cb_t key{const_cast<xmlChar *>(modname), {}};
    return static_cast<bestmatch_cb_t *>(hb_tree_search(index, &key));
}

// Runs an index scan with logging off unless the debug level asks for the details.
status_t quiet_scan(qmxmod_index_target_t *target, const char *pathlist) {
    const log_debug_t saved = log_get_log_level();
    if (log_get_debug_level() < LOG_DEBUG_DEBUG3) {
        log_set_log_level(LOG_DEBUG_NONE);
    }
    status_t res = find_all_modules(target, true, pathlist);
    // The level is put back before the status is returned, so a failed scan does not leave logging
    // off.
    log_set_log_level(saved);
    return res;
}

}  // namespace

status_t qmxmod_index_init(void) {
    // Dropping the earlier trees first lets start-up run again without leaking them.
    qmxmod_index_cleanup();
    ix.index = new_index();
    return ix.index ? NO_ERR : ERR_INT_MALLOC_FAILED;
}

void qmxmod_index_cleanup(void) {
    if (ix.index) {
        hb_tree_free(ix.index);
    }
    // Has to run before the state is reset below, which would otherwise lose the only pointer to
    // the second tree.
    qmxmod_clear_altpath_bestmatch();
    ix = index_state{};
}

status_t qmxmod_setup_bestmatch(void) {
    if (!qmxmod_is_initialized()) {
        return ERR_INT_WRONG_INIT_SEQUENCE;
    }
    if (!ix.index) {
        return ERR_OPERATION_FAILED;
    }
    qmxmod_index_target_t target{ix.index, false};
    status_t res = quiet_scan(&target, nullptr);
    // Set whatever the scan returned: after a partial failure, lookups still work with the entries
    // filed so far.
    ix.ready = true;
    return res;
}

boolean qmxmod_bestmatch_ready(void) {
    return ix.ready;
}

qmxmod_search_result_t *find_bestmatch(const xmlChar *modname) {
    if (!ix.ready || !ix.index || !modname) {
        return nullptr;
    }
    bestmatch_cb_t *entry = find_entry(ix.index, modname);
    // The record stays in the index, so a caller must not free it or hold it past clean-up.
    return entry ? dlq_lastRec<qmxmod_search_result_t>(&entry->resultQ) : nullptr;
}

bestmatch_cb_t *new_bestmatch_cb(const xmlChar *modname) {
    QMX_RET_IF_MISSING(!modname, nullptr);
    auto *entry = static_cast<bestmatch_cb_t *>(qmx_mem_zalloc(sizeof(bestmatch_cb_t)));
    if (!entry) {
        return nullptr;
    }
    entry->modname = xml_strdup(modname);
    if (!entry->modname) {
        // A plain free is right here: the result queue has not been created yet, so
        // free_bestmatch_cb must not walk it.
        qmx_mem_free(entry);
        return nullptr;
    }
    dlq_createSQue(&entry->resultQ);
    return entry;
}

void free_bestmatch_cb(bestmatch_cb_t *bestmatch) {
    QMX_VOID_QUIET_IF_MISSING(!bestmatch);
    qmx_mem_free(bestmatch->modname);
    qmxmod_clean_search_resultQ(&bestmatch->resultQ);
    qmx_mem_free(bestmatch);
}

int32_t compare_bestmatch_keys(const void *key1, const void *key2) {
    const auto *a = static_cast<const bestmatch_cb_t *>(key1);
    const auto *b = static_cast<const bestmatch_cb_t *>(key2);
    QMX_RET_IF_MISSING(!a || !b || !a->modname || !b->modname, 0);
    return xml_strcmp(a->modname, b->modname);
}

// Takes over the result once the arguments pass the check: it is either queued or freed, on
// failure too, so the caller must not touch it afterwards. After ERR_INT_INVALID_VALUE it still
// belongs to the caller.
status_t bestmatch_add_result(hb_tree *index, qmxmod_search_result_t *sr) {
    QMX_RET_IF_MISSING(!index || !sr || !sr->module, ERR_INT_INVALID_VALUE);
    bestmatch_cb_t *entry = find_entry(index, sr->module);
    if (!entry) {
        entry = new_bestmatch_cb(sr->module);
        bool inserted = false;
        void **slot = entry ? hb_tree_insert(index, entry, &inserted) : nullptr;
        // No slot means that either the entry or its tree node could not be made;
        // free_bestmatch_cb accepts the NULL of the first case.
        if (!slot) {
            free_bestmatch_cb(entry);
            qmxmod_free_search_result(sr);
            return ERR_OPERATION_FAILED;
        }
        *slot = entry;
    }
    // Without revision first; then ascending revisions, so the last one is the newest.
    auto *cur = dlq_firstRec<qmxmod_search_result_t>(&entry->resultQ);
    if (!sr->revision) {
        if (cur && !cur->revision) {
            qmxmod_free_search_result(sr);
        } else if (cur) {
            dlq_insertAhead(&sr->qhdr, &cur->qhdr);
        } else {
            dlq_enque(&sr->qhdr, &entry->resultQ);
        }
        return NO_ERR;
    }
    // Revisions are compared as text, which is date order for the year-month-day form. With
    // 2019-01-01 and 2022-01-01 queued, 2020-06-01 passes the first, meets a greater one and goes
    // ahead of it; 2023-01-01 passes both and is appended below.
    for (; cur; cur = dlq_nextRec(cur)) {
        if (!cur->revision) {
            continue;
        }
        const int cmp = xml_strcmp(cur->revision, sr->revision);
        if (cmp == 0) {
            qmxmod_free_search_result(sr);  // the first one found stays
            return NO_ERR;
        }
        if (cmp > 0) {
            dlq_insertAhead(&sr->qhdr, &cur->qhdr);
            return NO_ERR;
        }
    }
    dlq_enque(&sr->qhdr, &entry->resultQ);
    return NO_ERR;
}

// ---------------------------------------------------------------- alternate-path index

status_t qmxmod_setup_altpath_bestmatch(const char *pathlist) {
    QMX_RET_QUIET_IF_MISSING(!pathlist, ERR_MISSING_PARAMETER);
    if (!qmxmod_is_initialized()) {
        return ERR_INT_WRONG_INIT_SEQUENCE;
    }
    // A second tree is not replaced silently. This holds after a failed scan as well, because the
    // tree is kept then, so it has to be cleared before another set-up.
    if (ix.altindex) {
        return ERR_RESOURCE_IN_USE;
    }
    ix.altindex = new_index();
    if (!ix.altindex) {
        return ERR_INT_MALLOC_FAILED;
    }
    const char *saved = qmxmod_get_altpath();
    qmxmod_set_altpath(pathlist);
    qmxmod_index_target_t target{ix.altindex, true};
    status_t res = quiet_scan(&target, pathlist);
    // The alternate path was changed only for the scan; the one in force before comes back, or
    // none if there was none.
    if (saved) {
        qmxmod_set_altpath(saved);
    } else {
        qmxmod_clear_altpath();
    }
    return res;
}

status_t qmxmod_walk_altpath_bestmatch(qmxmod_bestmatch_walk_fn_t cbfn, void *cookie) {
    if (!qmxmod_is_initialized()) {
        return ERR_INT_WRONG_INIT_SEQUENCE;
    }
    if (!cbfn) {
        return ERR_MISSING_PARAMETER;
    }
    if (!ix.altindex) {
        return ERR_OPERATION_FAILED;
    }
    hb_itor *itor = hb_itor_new(ix.altindex);
    if (!itor) {
        return ERR_INT_MALLOC_FAILED;
    }
    status_t res = NO_ERR;
    for (bool ok = hb_itor_first(itor); ok && res == NO_ERR; ok = hb_itor_next(itor)) {
        auto *entry = static_cast<bestmatch_cb_t *>(hb_itor_key(itor));
        auto *best = dlq_lastRec<qmxmod_search_result_t>(&entry->resultQ);
        // A callback that returns false turns the status into INFO_OPERATION_CANCELED, which ends
        // the loop and tells the caller that the walk was cut short.
        if (best && !cbfn(best, cookie)) {
            res = INFO_OPERATION_CANCELED;
        }
    }
    hb_itor_free(itor);
    return res;
}

void qmxmod_clear_altpath_bestmatch(void) {
    if (ix.altindex) {
        hb_tree_free(ix.altindex);
        ix.altindex = nullptr;
    }
}

status_t qmx_setup_bestmatch(void) {
    if (!qmx_bestmatch_requested()) {
        return NO_ERR;
    }
    return qmxmod_setup_bestmatch();
}
