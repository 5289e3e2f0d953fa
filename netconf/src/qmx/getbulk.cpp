// The get-bulk request record of a message: which list it pages through and the keys that
// mark where the next page starts.

#include "getbulk.h"

#include "qmx_mem.h"
#include "val.h"
#include "val_child.h"
#include "val_copy.h"
#include "val_query.h"

namespace {

// A new container of the key-container object holding copies of the given key values.
template <typename NextFn>
status_t new_keys_container(getbulk_cb_t *getbulk, val_value_t *first, NextFn next, val_value_t **out) {
    val_value_t *keys = val_new_value();
    if (!keys) {
        return ERR_INT_MALLOC_FAILED;
    }
    val_init_from_template(keys, getbulk->keys_obj);
    // The source values stay where they are and only clones go into the container, so the caller's
    // queue keeps its records. An empty chain would give an empty container.
    for (val_value_t *key = first; key; key = next(key)) {
        val_value_t *copy = val_clone(key);
        if (!copy) {
            val_free_value(keys);
            return ERR_INT_MALLOC_FAILED;
        }
        // A clone that could not be added does not belong to the container yet, so both need their
        // own free here.
        if (val_child_add(copy, keys) != NO_ERR) {
            val_free_value(copy);
            val_free_value(keys);
            return ERR_INT_MALLOC_FAILED;
        }
    }
    *out = keys;
    return NO_ERR;
}

}  // namespace

getbulk_cb_t *getbulk_new_cb(void) {
    return static_cast<getbulk_cb_t *>(qmx_mem_zalloc(sizeof(getbulk_cb_t)));
}

// The two object pointers, obj and keys_obj, are left alone because the record only refers to
// them.
void getbulk_free_cb(getbulk_cb_t *getbulk) {
    QMX_VOID_QUIET_IF_MISSING(!getbulk);
    qmx_mem_free(getbulk->list_test_str);
    val_free_value(getbulk->list_test);
    val_free_value(getbulk->start_keys);
    val_free_value(getbulk->last_keys);
    val_free_value(getbulk->fields);
    val_free_value(getbulk->next_keys);
    qmx_mem_free(getbulk);
}

boolean getbulk_with_get2(const getbulk_cb_t *getbulk, const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!getbulk || !obj, false);
    // Identity of the template pointer decides, so an equal-looking list object from elsewhere
    // does not count.
    return getbulk->obj == obj;
}

// Both outputs are reset before the object test, so a skipped request leaves 0 and NULL behind.
// The start keys handed out still belong to the record: the caller must not free them or use them
// after getbulk_free_cb.
status_t getbulk_get_info(getbulk_cb_t *getbulk, const obj_template_t *obj, uint32_t *count,
                          val_value_t **start_keys) {
    QMX_RET_QUIET_IF_MISSING(!getbulk || !obj || !count || !start_keys, ERR_MISSING_PARAMETER);
    *count = 0;
    *start_keys = nullptr;
    if (getbulk->obj != obj) {
        return INFO_OPERATION_SKIPPED;
    }
    *count = getbulk->count;
    *start_keys = getbulk->start_keys;
    return NO_ERR;
}

status_t getbulk_save_last_keys(getbulk_cb_t *getbulk, val_value_t *entry) {
    QMX_RET_IF_MISSING(!getbulk || !entry, ERR_MISSING_PARAMETER);
    if (entry->btyp != QMX_BT_LIST) {
        return ERR_WRONG_NODE_TYPE;
    }
    val_index_t *first = val_get_first_index(entry);
    if (!first || !getbulk->keys_obj) {
        return ERR_OPERATION_FAILED;
    }
    // Existing keys are kept and reported as a duplicate, unlike getbulk_save_return_keys, which
    // replaces them.
    if (getbulk->last_keys) {
        return ERR_DUPLICATE_ENTRY;
    }
    // The index chain links the key leafs in key order; copy them in that order.
    val_value_t *keys = val_new_value();
    if (!keys) {
        return ERR_INT_MALLOC_FAILED;
    }
    val_init_from_template(keys, getbulk->keys_obj);
    for (val_index_t *idx = first; idx; idx = val_get_next_index(idx)) {
        // An index record without a value is treated like a failed clone, so a partial key set is
        // never stored.
        val_value_t *copy = idx->val ? val_clone(idx->val) : nullptr;
        if (!copy) {
            val_free_value(keys);
            return ERR_INT_MALLOC_FAILED;
        }
        if (val_child_add(copy, keys) != NO_ERR) {
            val_free_value(copy);
            val_free_value(keys);
            return ERR_INT_MALLOC_FAILED;
        }
    }
    // The container is stored only once every key has been copied. An error on the way leaves
    // last_keys NULL, and a later call can try again.
    getbulk->last_keys = keys;
    return NO_ERR;
}

status_t getbulk_save_return_keys(getbulk_cb_t *getbulk, dlq_hdr_t *keyQ) {
    QMX_RET_IF_MISSING(!getbulk || !keyQ, ERR_MISSING_PARAMETER);
    if (dlq_isEmpty(keyQ) || !getbulk->keys_obj) {
        return ERR_OPERATION_FAILED;
    }
    val_value_t *keys = nullptr;
    const status_t res = new_keys_container(
        getbulk, dlq_firstRec<val_value_t>(keyQ), [](val_value_t *v) { return dlq_nextRec(v); }, &keys);
    if (res != NO_ERR) {
        return res;
    }
    // The old keys are freed only after the new container is complete, so a failed copy leaves the
    // previous position intact.
    val_free_value(getbulk->last_keys);
    getbulk->last_keys = keys;
    return NO_ERR;
}
