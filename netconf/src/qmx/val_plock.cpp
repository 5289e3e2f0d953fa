/*
 * Keeps partial locks on configuration nodes and tests edits against them. A node holds at most
 * one lock, as a pointer in its extra block, while the lock's final result refers back to nodes,
 * so replacing or dropping a node has to update both sides. Setting a lock looks only at the node
 * itself; conflicts further down are found by val_ok_to_partial_lock, which therefore has to run
 * first.
 */
#include "val_plock.h"

#include "cfg.h"
#include "dlq.h"
#include "log.h"
#include "obj_config.h"
#include "obj_pred.h"
#include "obj_retrieval.h"
#include "plock.h"
#include "val.h"
#include "xpath1_res.h"

namespace {

bool is_config(const val_value_t *val) {
    return val->obj && obj_get_config_flag_deep(val->obj);
}

plock_cb_t *lock_of(const val_value_t *val) {
    return val_extra(val) ? static_cast<plock_cb_t *>(val_extra(val)->plock) : nullptr;
}

// 372 with the lock id when the value holds a lock of another session.
status_t check_one(const val_value_t *val, uint32_t sid, uint32_t *lockid) {
    const plock_cb_t *plock = lock_of(val);
    if (plock && plock_get_sid(plock) != sid) {
        *lockid = plock_get_id(plock);
        return ERR_NODE_IS_PROTECTED_BY_A_PARTIAL_LOCK;
    }
    return NO_ERR;
}

// Searches depth first and stops at the first conflict, whose lock id stays in *lockid. The
// starting node is not tested, so the caller checks it beforehand. A child that is not
// configuration is skipped with everything under it.
status_t check_subtree(val_value_t *val, uint32_t sid, uint32_t *lockid) {
    for (val_value_t *ch = val_get_first_child(val); ch; ch = val_get_next_child(ch)) {
        if (!is_config(ch)) {
            continue;
        }
        status_t res = check_one(ch, sid, lockid);
        if (res == NO_ERR) {
            res = check_subtree(ch, sid, lockid);
        }
        if (res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

}  // namespace

// Reports the holder's session id, not a lock id. If session 5 asks for a container whose child is
// locked by session 7, the call for the child sets *lock_holder to 7 and returns ERR_LOCK_DENIED,
// which ends the walk. A lock of the asking session gives ERR_RESOURCE_DENIED and leaves the
// holder at 0.
status_t val_ok_to_partial_lock(val_value_t *val, uint32_t sid, uint32_t *lock_holder) {
    QMX_RET_IF_MISSING(!val || !lock_holder, ERR_INT_NULL_PTR);
    *lock_holder = 0;
    if (sid == 0) {
        return ERR_INVALID_VALUE;
    }
    if (!is_config(val)) {
        return ERR_OBJECT_NOT_CONFIG;
    }
    if (const plock_cb_t *plock = lock_of(val)) {
        if (plock_get_sid(plock) == sid) {
            return ERR_RESOURCE_DENIED;
        }
        *lock_holder = plock_get_sid(plock);
        return ERR_LOCK_DENIED;
    }
    for (val_value_t *ch = val_get_first_child(val); ch; ch = val_get_next_child(ch)) {
        if (!is_config(ch)) {
            continue;
        }
        if (const status_t res = val_ok_to_partial_lock(ch, sid, lock_holder); res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

status_t val_set_partial_lock(val_value_t *val, plock_cb_t *plock) {
    QMX_RET_IF_MISSING(!val || !plock, ERR_INT_NULL_PTR);
    if (!is_config(val)) {
        return ERR_OBJECT_NOT_CONFIG;
    }
    // Even setting the same lock again is refused, with ERR_RESOURCE_DENIED.
    if (const plock_cb_t *held = lock_of(val)) {
        return plock_get_sid(held) == plock_get_sid(plock) ? ERR_RESOURCE_DENIED : ERR_LOCK_DENIED;
    }
    val_extra_t *extra = val_get_or_make_extra(val);
    if (!extra) {
        return ERR_INT_MALLOC_FAILED;
    }
    extra->plock = plock;
    return NO_ERR;
}

void val_clear_partial_lock(val_value_t *val, plock_cb_t *plock) {
    QMX_VOID_IF_MISSING(!val || !plock);
    if (!is_config(val)) {
        return;
    }
    // The search ends at a node holding this lock, without visiting its children. Only the pointer
    // is cleared; the lock itself is not freed.
    if (lock_of(val) == plock) {
        val_extra(val)->plock = nullptr;
        return;
    }
    for (val_value_t *ch = val_get_first_child(val); ch; ch = val_get_next_child(ch)) {
        val_clear_partial_lock(ch, plock);
    }
}

status_t val_write_partial_lock_ok(val_value_t *val, op_editop_t editop, uint32_t sid,
                                   boolean check_ancestors, uint32_t *lockid) {
    QMX_RET_IF_MISSING(!val || !lockid, ERR_MISSING_PARAMETER);
    *lockid = 0;
    if (editop == OP_EDITOP_NONE) {
        return NO_ERR;
    }
    if (!is_config(val)) {
        return ERR_MAX_ACCESS_EXCEEDED;
    }
    // With no partial lock on the running datastore, the tree walks can be skipped. Operational
    // data does not take this shortcut and goes straight to the node checks.
    if (!obj_is_in_oper_data(val->obj)) {
        cfg_template_t *running = cfg_get_datastore(CFG_RUNNING_ID);
        if (!running) {
            return ERR_OPERATION_FAILED;
        }
        if (dlq_isEmpty(&running->plockQ)) {
            return NO_ERR;
        }
    }
    if (status_t res = check_one(val, sid, lockid); res != NO_ERR) {
        return res;
    }
    if (check_ancestors) {
        // The climb stops below the root, whose own lock is not examined.
        for (val_value_t *anc = val->parent; anc && !(anc->obj && obj_is_root(anc->obj)); anc = anc->parent) {
            if (status_t res = check_one(anc, sid, lockid); res != NO_ERR) {
                return res;
            }
        }
    }
    // These operations affect the whole subtree, so a lock on any configuration descendant blocks
    // them. If session 4 deletes a list with an entry under session 9's lock 12, *lockid becomes
    // 12; a merge on the same list does not look at the entry.
    if (editop == OP_EDITOP_REPLACE || editop == OP_EDITOP_DELETE || editop == OP_EDITOP_REMOVE) {
        return check_subtree(val, sid, lockid);
    }
    return NO_ERR;
}

void val_move_partial_lock(val_value_t *old_val, val_value_t *new_val) {
    QMX_VOID_IF_MISSING(!old_val || !new_val);
    plock_cb_t *plock = lock_of(old_val);
    if (!plock) {
        return;
    }
    // The extra block is obtained before anything changes, so on failure the old node still holds
    // the lock.
    val_extra_t *extra = val_get_or_make_extra(new_val);
    if (!extra) {
        log_error("\nError: new val extra failed (%s)", status_text(ERR_INT_MALLOC_FAILED));
        return;
    }
    extra->plock = plock;
    val_extra(old_val)->plock = nullptr;
    // The lock's result must follow the move, or it would still point to the old node.
    if (xpath_result_t *result = plock_get_final_result(plock)) {
        xpath_nodeset_swap_valptr(result, old_val, new_val);
    }
}

void val_drop_partial_lock_ref(val_value_t *val) {
    QMX_VOID_IF_MISSING(!val);
    plock_cb_t *plock = lock_of(val);
    if (!plock) {
        return;
    }
    // Only the lock's result forgets the node; the node's own pointer to the lock stays set.
    if (xpath_result_t *result = plock_get_final_result(plock)) {
        xpath_nodeset_delete_valptr(result, val);
    }
}
