// Filling candidate and operational from another datastore. The copy is made first: a copy
// that fails leaves the target's root, dirty flag and transaction id as they were. Only then
// is the fill hook called and the old root replaced. On the session's own thread the source
// and target are locked through the request block, so always in id order.

#include "cfg.h"

#include <cinttypes>

#include "log.h"
#include "thd.h"
#include "val.h"
#include "val_copy.h"

namespace {

constexpr const char *LOCK_TAG = "[LOCK]";

const char *name_of(const cfg_template_t *cfg) {
    return cfg->name ? to_char(cfg->name) : "--";
}

int dirty(const cfg_template_t *cfg) {
    return cfg_get_dirty_flag(cfg) ? 1 : 0;
}

// The session's block when the calling thread is that session's own thread.
thd_tcb_t *own_tcb(uint32_t sid) {
    // A null result means the fill takes no datastore locks through a request block.
    return thd_find_tcb_by_sid(sid, true);
}

// A thread the thread module knows must fill through its block; an unknown thread goes on
// without locks. 0 or 14.
status_t check_no_tcb(uint32_t sid, const char *func) {
    // Preset to -1 because that value is read below as a thread without a number. A numbered
    // thread that passes another session's id also ends up here, since own_tcb finds no block of
    // its own for it, and is refused.
    int32_t thread_number = -1;
    int32_t thread_sid = -1;
    thd_get_ids(&thread_number, &thread_sid);
    if (thread_number != -1) {
        log_error("\n%s: Unexpected NULL tcb, session %d", func, static_cast<int>(sid));
        return ERR_INT_INTERNAL_READ_WRITE_LOCK_ERROR;
    }
    return NO_ERR;
}

// The hold table has one slot per datastore id, so the template pointer is compared as well: a
// hold on another template with the same id does not count. The write mark matters only while
// level is above 0.
bool holds_for_write(const thd_tcb_t *tcb, const cfg_template_t *cfg) {
    const thd_cfg_hold_t &hold = tcb->cfg_hold[cfg->cfg_id];
    return hold.cfg == cfg && hold.level > 0 && hold.write;
}

// Source (read, or write when this thread already writes it) and target (write).
status_t lock_pair(thd_tcb_t *tcb, cfg_template_t *source, cfg_template_t *target, const char *func) {
    // Example: a thread already writing running asks for write on both running and candidate;
    // otherwise it asks for read on running and write on candidate. The fills return at once on an
    // error without unlocking, so they rely on a failed request leaving no new hold.
    const status_t res = cfg_rwlock_request_pair(tcb, source, holds_for_write(tcb, source), target, true);
    if (res != NO_ERR) {
        log_error("%s:%s: Lock error for cfg pair '%s'- '%s' (%s)", LOCK_TAG, func, name_of(target),
                  name_of(source), status_text(res));
    }
    return res;
}

// Unlocks first, then second; res, or 14 when an unlock fails.
status_t unlock_both(thd_tcb_t *tcb, cfg_template_t *first, cfg_template_t *second, const char *func,
                     status_t res) {
    // The second unlock is tried even when the first fails, so one error does not leave the other
    // datastore locked. An unlock error replaces whatever status the copy gave.
    for (cfg_template_t *cfg : {first, second}) {
        if (const status_t r = cfg_rwlock_unlock(tcb, cfg); r != NO_ERR) {
            log_error("%s:%s: unLock error cfg '%s' rc=%d", LOCK_TAG, func, name_of(cfg),
                      static_cast<int>(r));
            res = ERR_INT_INTERNAL_READ_WRITE_LOCK_ERROR;
        }
    }
    return res;
}

// The hook, then the old root goes and the copy takes its place.
void swap_root(cfg_template_t *target, val_value_t *copy) {
    // Takes ownership of copy. The hook runs while the old tree is still in place; after the free,
    // pointers into that tree are invalid, so nothing may keep one across a fill.
    if (cfg_fill_hook_t hook = cfg_get_fill_hook()) {
        hook();
    }
    val_free_value(target->root);
    target->root = copy;
}

// A copy that comes back without a status failed for want of memory.
status_t copy_status(const val_value_t *copy, status_t res) {
    // A null copy with NO_ERR becomes ERR_INT_MALLOC_FAILED; a null copy that came with its own
    // error keeps that error.
    return !copy && res == NO_ERR ? ERR_INT_MALLOC_FAILED : res;
}

}  // namespace

// This is the fill that cfg_reload_candidate_if_dirty uses to throw away candidate edits. A server
// without a candidate has nothing to fill, which counts as success.
status_t cfg_fill_candidate_from_running(uint32_t sid) {
    cfg_template_t *candidate = cfg_get_datastore(QMX_CFGID_CANDIDATE);
    if (!candidate) {
        return NO_ERR;
    }
    cfg_template_t *running = cfg_get_datastore(QMX_CFGID_RUNNING);
    QMX_RET_IF_MISSING(!running, ERR_INT_INVALID_VALUE);
    // Tested before locking and copying, so an empty running leaves the candidate as it was.
    if (!running->root) {
        return ERR_DATA_MISSING;
    }
    log_debug2("\nFill CAND <- RUNNING [c=%d:r=%d], session %d, TXID <- %" PRIu64 " <==========",
               dirty(candidate), dirty(running), static_cast<int>(sid), running->last_txid);
    thd_tcb_t *tcb = own_tcb(sid);
    if (tcb) {
        if (const status_t res = lock_pair(tcb, running, candidate, __func__); res != NO_ERR) {
            return res;
        }
    }
    log_debug("\nFilling candidate config from running config");
    status_t res = NO_ERR;
    val_value_t *copy = val_clone_config_data(running->root, &res);
    res = copy_status(copy, res);
    if (copy) {
        swap_root(candidate, copy);
        cfg_clear_dirty_flag(candidate);
        // The candidate now matches running and takes its transaction id: with running at 42, the
        // candidate ends with last_txid 42 and cur_txid 0.
        candidate->cur_txid = 0;
        candidate->last_txid = running->last_txid;
        log_debug2("\nFill CAND <- RUNNING [c=%d:r=%d], TXID <- %" PRIu64 " COMPLETE", dirty(candidate),
                   dirty(running), candidate->last_txid);
    }
    // Unlocking comes last because running's last_txid is read above and has to belong to the same
    // tree that was copied.
    return tcb ? unlock_both(tcb, candidate, running, __func__, res) : res;
}

// Here a missing candidate is an error, unlike in the fill from running, because the caller asked
// for startup to be loaded into it.
status_t cfg_fill_candidate_from_startup(uint32_t sid) {
    cfg_template_t *candidate = cfg_get_datastore(QMX_CFGID_CANDIDATE);
    cfg_template_t *startup = cfg_get_datastore(QMX_CFGID_STARTUP);
    QMX_RET_IF_MISSING(!candidate || !startup, ERR_INT_INVALID_VALUE);
    if (!startup->root) {
        return ERR_DATA_MISSING;
    }
    log_debug2("\nFill CAND <- STARTUP [c=%d:r=%d], session %d, TXID <- %" PRIu64 " <==========",
               dirty(candidate), dirty(startup), static_cast<int>(sid), startup->last_txid);
    thd_tcb_t *tcb = own_tcb(sid);
    if (tcb) {
        if (const status_t res = lock_pair(tcb, startup, candidate, __func__); res != NO_ERR) {
            return res;
        }
    } else if (const status_t res = check_no_tcb(sid, __func__); res != NO_ERR) {
        return res;
    }
    val_value_t *copy = val_clone2(startup->root);
    // val_clone2 hands back no status, so a null result is reported as lack of memory.
    const status_t res = copy ? NO_ERR : ERR_INT_MALLOC_FAILED;
    if (copy) {
        swap_root(candidate, copy);
        cfg_clear_dirty_flag(candidate);
        candidate->cur_txid = 0;
        candidate->last_txid = startup->last_txid;
    }
    // Startup is released first here, while the fills from running release the target first. Only
    // the order of taking locks matters against deadlock, so either is fine.
    return tcb ? unlock_both(tcb, startup, candidate, __func__, res) : res;
}

// The new content is a tree supplied by the caller, who still owns it afterwards because only a
// clone is installed. With no source datastore involved, a single write lock on the candidate is
// enough.
status_t cfg_fill_candidate_from_inline(uint32_t sid, const val_value_t *newroot) {
    if (!newroot) {
        return ERR_MISSING_PARAMETER;
    }
    cfg_template_t *candidate = cfg_get_datastore(QMX_CFGID_CANDIDATE);
    if (!candidate) {
        return ERR_INVALID_VALUE;
    }
    log_debug2("\nFill CAND <- inline: [c=%d]", dirty(candidate));
    thd_tcb_t *tcb = own_tcb(sid);
    if (tcb) {
        if (const status_t r = cfg_rwlock_wrlock(tcb, candidate); r != NO_ERR) {
            log_error("%s:%s: WR lock error cfg '%s' rc=%d", LOCK_TAG, __func__, name_of(candidate),
                      static_cast<int>(r));
            // The caller gets one fixed lock status; the code the lock call really returned is
            // only in the log.
            return ERR_INT_INTERNAL_READ_WRITE_LOCK_ERROR;
        }
    } else if (const status_t r = check_no_tcb(sid, __func__); r != NO_ERR) {
        return r;
    }
    status_t res = NO_ERR;
    val_value_t *copy = val_clone_config_data(newroot, &res);
    res = copy_status(copy, res);
    if (copy) {
        swap_root(candidate, copy);
        // No source transaction id exists for an inline tree, so cur_txid and last_txid keep their
        // earlier values.
        cfg_clear_dirty_flag(candidate);
    }
    // Runs whether or not the copy worked, so a failed clone does not leave the candidate
    // write-locked. An unlock error overrides the copy's status.
    if (tcb) {
        if (const status_t r = cfg_rwlock_unlock(tcb, candidate); r != NO_ERR) {
            log_error("%s: unLock error cfg '%s' rc=%d", __func__, name_of(candidate), static_cast<int>(r));
            res = ERR_INT_INTERNAL_READ_WRITE_LOCK_ERROR;
        }
    }
    return res;
}

// Follows the same path as the candidate fill from running, but with a different clone call, and
// it leaves operational's dirty flag alone. A missing operational datastore counts as success.
status_t cfg_fill_operational_from_running(uint32_t sid) {
    cfg_template_t *operational = cfg_get_datastore(QMX_CFGID_OPERATIONAL);
    if (!operational) {
        return NO_ERR;
    }
    cfg_template_t *running = cfg_get_datastore(QMX_CFGID_RUNNING);
    QMX_RET_IF_MISSING(!running, ERR_INT_INVALID_VALUE);
    if (!running->root) {
        return ERR_DATA_MISSING;
    }
    log_debug2("\nFill OPER <- RUNNING [c=%d:r=%d], session %d, TXID <- %" PRIu64 " <==========",
               dirty(operational), dirty(running), static_cast<int>(sid), running->last_txid);
    thd_tcb_t *tcb = own_tcb(sid);
    if (tcb) {
        if (const status_t res = lock_pair(tcb, running, operational, __func__); res != NO_ERR) {
            return res;
        }
    }
    log_debug("\nFilling operational config from running config");
    status_t res = NO_ERR;
    val_value_t *copy = val_clone_config_false(running->root, &res);
    res = copy_status(copy, res);
    // Without a copy, root and transaction ids stay untouched, and the function still goes on to
    // the unlock below.
    if (copy) {
        swap_root(operational, copy);
        operational->cur_txid = 0;
        operational->last_txid = running->last_txid;
        log_debug2("\nFill OPER <- RUNNING [c=%d:r=%d], TXID <- %" PRIu64 " COMPLETE", dirty(operational),
                   dirty(running), operational->last_txid);
    }
    return tcb ? unlock_both(tcb, operational, running, __func__, res) : res;
}
