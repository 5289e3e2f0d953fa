#pragma once
// Partial locks on value trees: which configuration nodes a lock selected, whether a
// session may lock a subtree, and whether an edit may write through another session's
// lock. The lock record lives with the datastore; a node only points at it.

#include <cstdint>

#include "op.h"
#include "status.h"

struct plock_cb_t;
struct val_value_t;

// 0 when no configuration node of the subtree is partially locked; 269 when by this
// session; 268 and the holder's id when by another; 258 for session 0; 342 for a
// non-configuration value.
status_t val_ok_to_partial_lock(val_value_t *val, uint32_t sid, uint32_t *lock_holder);
// Records the lock in the value: 342 for a non-configuration value, 269 or 268 when the
// value already holds one (of this session or another).
status_t val_set_partial_lock(val_value_t *val, plock_cb_t *plock);
// Removes the lock from the configuration node holding it (nothing below it is visited).
void val_clear_partial_lock(val_value_t *val, plock_cb_t *plock);
// Whether session sid may apply edit operation editop to the value: 372 with the lock's
// id when another session's lock protects it (with check_ancestors, any ancestor's too;
// replace, delete and remove test every configuration child as well); 303 for a
// non-configuration value; 274 when the running datastore does not exist.
status_t val_write_partial_lock_ok(val_value_t *val, op_editop_t editop, uint32_t sid,
                                   boolean check_ancestors, uint32_t *lockid);
// The new value takes the old one's lock and its place in the lock's selected nodes.
void val_move_partial_lock(val_value_t *old_val, val_value_t *new_val);
// Takes the value out of its lock's selected nodes.
void val_drop_partial_lock_ref(val_value_t *val);
