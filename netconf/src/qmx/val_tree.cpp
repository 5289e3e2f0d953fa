/*
 * Keeps an index of keyed list entries in a balanced tree that stores bare pointers and orders
 * them by their key chains. An entry goes through val_tree_entry_ok before it meets the tree,
 * because the comparison relies on complete key chains. val_tree_add lets val_tree_admit and the
 * threaded setting decide which failures the caller hears of, while val_tree_add_undeleted and
 * val_tree_swap call insert_entry directly. Since the tree reads keys through its pointers, an
 * entry has to leave the index before it is freed or its keys change.
 */
#include "val_tree.h"

#include "log.h"
#include "obj_key.h"
#include "obj_pred.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "val.h"
#include "val_cmp.h"

namespace {

// Only entries that passed the entry check meet here (list entries of a list with keys), so
// the key chains are compared straight away.
int32_t entry_compare(const void *a, const void *b) {
    if (a == b) {
        return 0;
    }
    return index_match(static_cast<const val_value_t *>(a), static_cast<const val_value_t *>(b));
}

// The tree never owns an entry.
void entry_keep(void *, void *) {}

const char *entry_name(const val_value_t *val) {
    return val->name ? to_char(val->name) : "none";
}

// The slot of a passing entry: 0 and a new slot, 224 for keys already present, 274 without a slot.
status_t insert_entry(val_value_t *val, val_tree_t *holder, boolean *inserted) {
    bool isnew = false;
    void **slot = hb_tree_insert(holder->tree, val, &isnew);
    if (!slot) {
        return ERR_OPERATION_FAILED;
    }
    // The entry that came first keeps its slot; the new one stays outside the tree.
    if (!isnew) {
        return ERR_DUPLICATE_ENTRY;
    }
    *slot = val;
    *inserted = true;
    return NO_ERR;
}

// Takes the entry out only when the tree holds this very entry, not another with equal keys.
boolean remove_entry(val_value_t *val, val_tree_t *holder) {
    if (hb_tree_search(holder->tree, val) != val) {
        return false;
    }
    return hb_tree_remove(holder->tree, val);
}

}  // namespace

val_tree_t *val_tree_new(void) {
    auto *holder = static_cast<val_tree_t *>(qmx_mem_zalloc(sizeof(val_tree_t)));
    if (!holder) {
        return nullptr;
    }
    holder->tree = hb_tree_new(entry_compare, entry_keep);
    if (!holder->tree) {
        qmx_mem_free(holder);
        return nullptr;
    }
    return holder;
}

void val_tree_free(val_tree_t *holder) {
    QMX_VOID_QUIET_IF_MISSING(!holder);
    hb_tree_free(holder->tree);
    qmx_mem_free(holder);
}

// The order of the tests matters: obj is read only once it is known to be set, and keys are
// counted only for a list. The chain must match the key count exactly, so an entry with one key in
// its chain, of a list with two, answers ERR_EXPECTED_KEY_LEAF_IN_LIST.
boolean val_tree_entry_ok(const val_value_t *val, status_t *res) {
    QMX_RET_IF_MISSING(!val || !res, false);
    *res = NO_ERR;
    if (val->btyp != QMX_BT_LIST) {
        *res = ERR_WRONG_NODE_TYPE;
    } else if (!val->obj) {
        *res = ERR_OPERATION_FAILED;
    } else if (!obj_is_list(val->obj)) {
        *res = ERR_WRONG_NODE_TYPE;
    } else {
        const uint32_t keys = obj_key_count(val->obj);
        if (keys == 0) {
            *res = ERR_OPERATION_FAILED;
        } else if (dlq_count(val_index_chain(val)) != keys) {
            *res = ERR_EXPECTED_KEY_LEAF_IN_LIST;
        }
    }
    return *res == NO_ERR;
}

// NO_ERR does not mean admitted: a failing entry also answers NO_ERR when the threaded setting is
// off or force is set. Callers have to read *admit.
status_t val_tree_admit(const val_value_t *val, boolean force, boolean *admit) {
    QMX_RET_QUIET_IF_MISSING(!val || !admit, ERR_MISSING_PARAMETER);
    *admit = false;
    status_t checkres = NO_ERR;
    if (val_tree_entry_ok(val, &checkres)) {
        *admit = true;
        return NO_ERR;
    }
    if (!qmx_get_threaded() || force) {
        log_debug4("\nval_tree: ignore sanity check failed for '%s'", entry_name(val));
        return NO_ERR;
    }
    log_debug("\nval_tree: sanity check failed for '%s' (%s)", entry_name(val), status_text(checkres));
    return checkres;
}

// Runs no entry check of its own, so both entries must have passed val_tree_entry_ok.
int32_t val_tree_compare(const val_value_t *a, const val_value_t *b) {
    return entry_compare(a, b);
}

status_t val_tree_add(val_value_t *val, val_tree_t *holder, boolean force, boolean *inserted) {
    if (!val || !holder || !holder->tree || !inserted) {
        return ERR_MISSING_PARAMETER;
    }
    *inserted = false;
    const boolean strict = qmx_get_threaded();
    boolean admit = false;
    // The test is on admit, not on the status, so an entry that was passed over ends here with
    // NO_ERR and *inserted false.
    if (const status_t checkres = val_tree_admit(val, force, &admit); !admit) {
        return checkres;
    }
    const status_t res = insert_entry(val, holder, inserted);
    if (res == ERR_OPERATION_FAILED) {
        log_debug4("\nval_tree: datum_location not set '%s'", entry_name(val));
    } else if (res == ERR_DUPLICATE_ENTRY) {
        log_debug4("\nval_tree: insert failed '%s'", entry_name(val));
    }
    // A duplicate reaches the caller as a status only in threaded mode without force; otherwise
    // *inserted is the only sign of it.
    return (strict && !force) ? res : NO_ERR;
}

val_value_t *val_tree_find(const val_value_t *val, val_tree_t *holder) {
    QMX_RET_IF_MISSING(!val || !holder, nullptr);
    status_t res = NO_ERR;
    if (!holder->tree || !val_tree_entry_ok(val, &res)) {
        return nullptr;
    }
    auto *found = static_cast<val_value_t *>(hb_tree_search(holder->tree, val));
    // A deleted entry still holds its slot although it is not found here, so adding another with
    // the same keys is a duplicate until the deleted one is removed.
    if (found && (found->flags & VAL_FL_DELETED)) {
        return nullptr;
    }
    return found;
}

void val_tree_remove(val_value_t *val, val_tree_t *holder) {
    QMX_VOID_IF_MISSING(!val || !holder);
    status_t res = NO_ERR;
    if (holder->tree && val_tree_entry_ok(val, &res)) {
        remove_entry(val, holder);
    }
}

void val_tree_remove_deleted(val_value_t *val, val_tree_t *holder) {
    QMX_VOID_IF_MISSING(!val || !holder);
    status_t res = NO_ERR;
    if (!holder->tree || !val_tree_entry_ok(val, &res) || !remove_entry(val, holder)) {
        log_debug("\nval_tree_remove_deleted: remove failed for '%s'", entry_name(val));
    }
}

// Ignores both the threaded setting and force: a failed entry check and duplicate keys are
// returned to the caller in every mode.
status_t val_tree_add_undeleted(val_value_t *val, val_tree_t *holder) {
    if (!val || !holder || !holder->tree) {
        return ERR_MISSING_PARAMETER;
    }
    status_t res = NO_ERR;
    if (!val_tree_entry_ok(val, &res)) {
        return res;
    }
    boolean inserted = false;
    return insert_entry(val, holder, &inserted);
}

status_t val_tree_swap(val_value_t *newval, val_value_t *curval, val_tree_t *holder) {
    if (!newval || !curval || !holder || !holder->tree) {
        return ERR_MISSING_PARAMETER;
    }
    status_t res = NO_ERR;
    // The old entry goes first: with equal keys its slot would otherwise turn the new one away as
    // a duplicate. A failed removal is only logged, and the insert is still tried.
    if (!val_tree_entry_ok(curval, &res) || !remove_entry(curval, holder)) {
        log_debug("\nval_tree_swap: remove failed for '%s'", entry_name(curval));
    }
    // A new entry that fails the check is left out with NO_ERR, so the index may then hold neither
    // of the two.
    if (!val_tree_entry_ok(newval, &res)) {
        return NO_ERR;
    }
    boolean inserted = false;
    return insert_entry(newval, holder, &inserted);
}
