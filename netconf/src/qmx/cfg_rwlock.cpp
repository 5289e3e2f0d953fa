// The read/write locks threads take on datastore records. A thread keeps its holds in its own
// control block, so nested holds count levels instead of locking twice; a read hold is never
// upgraded, since two readers that both upgrade would wait on each other for ever. Several
// datastores are taken only through the request block, in ascending id order.

#include "cfg.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "log.h"
#include "thd.h"

namespace {

constexpr const char *LOCK_TAG = "[LOCK]";
// Pause between two tries in take_write_lock, in microseconds: 10000 is 10 ms, so a freed lock may
// go unnoticed for about that long.
constexpr useconds_t WRLOCK_POLL_US = 10000;

const char *name_of(const cfg_template_t *cfg) {
    return cfg->name ? to_char(cfg->name) : "--";
}

int sess(const thd_tcb_t *tcb) {
    return static_cast<int>(tcb->sid);
}

// Turns a system error number into text for one log call. strerror_r may return a fixed string and
// leave buf unused, so text is the member to print. It may also point into buf, so the object has
// to live until the log call ends, as a temporary argument does.
struct errtext {
    char buf[128];
    const char *text;
    explicit errtext(int err) : buf{}, text(strerror_r(err, buf, sizeof(buf))) {}
};

// The thread's hold slot for the record's id; NULL (after the internal-error line) for a
// record whose id is out of range or whose lock was never made.
thd_cfg_hold_t *hold_slot(thd_tcb_t *tcb, const cfg_template_t *cfg) {
    // The id is tested first because it becomes the array index below. The ready flag is cleared
    // again by the destroy call, so a destroyed record is refused as well.
    QMX_RET_IF_MISSING(cfg->cfg_id >= THD_CFG_MAX || !cfg->rwlock_ready, nullptr);
    return &tcb->cfg_hold[cfg->cfg_id];
}

// A thread that holds one record at an id may not take another record of the same id: the
// slot would lose the first hold.
bool slot_taken_by_other(const thd_cfg_hold_t *hold, const cfg_template_t *cfg, const char *func) {
    if (hold->level > 0 && hold->cfg != cfg) {
        log_error("\n%s:%s: cfg '%s' id %u already held for another record", LOCK_TAG, func, name_of(cfg),
                  cfg->cfg_id);
        return true;
    }
    return false;
}

// The mark sits on the record, not in a control block, so holds of other threads are seen too. No
// lock is held during the scan, and the answer can be out of date when it is used.
bool any_polled_write(void) {
    for (qmx_cfg_t id = 0; id < CFG_NUM_STATIC; id++) {
        const cfg_template_t *cfg = cfg_get_datastore(id);
        if (cfg && cfg->polled_wrlock.load()) {
            return true;
        }
    }
    return false;
}

// Takes the system write lock: by polling while no other datastore is held by a polled write,
// else by blocking. 0 or the system's error number.
int take_write_lock(const thd_tcb_t *tcb, cfg_template_t *cfg) {
    // The scan does not leave out cfg itself: a polled hold of this same datastore by another
    // thread also leads to the blocking call.
    if (any_polled_write()) {
        return pthread_rwlock_wrlock(&cfg->rwlock);
    }
    int rc;
    // EBUSY, meaning a reader or writer is in the way, is the one result that is retried, and
    // there is no limit on the tries. Another error ends the loop and goes to the caller through
    // rc.
    while ((rc = pthread_rwlock_trywrlock(&cfg->rwlock)) == EBUSY) {
        log_pthread_debug4("\n%s: WR LOCK Pending, sess %d", LOCK_TAG, sess(tcb));
        usleep(WRLOCK_POLL_US);
    }
    if (rc == 0) {
        cfg->polled_wrlock.store(1);
    }
    return rc;
}

char id_letter(qmx_cfg_t id) {
    return id == QMX_CFGID_RUNNING ? 'R' : id == QMX_CFGID_CANDIDATE ? 'C' : 'S';
}

// Each bracket is request:want_write:taken for ids 0 to 3. After a granted write request for id 0
// it reads R=[0:1:1], because cfg_rwlock_acquire_locks clears the request flag before it takes the
// lock.
void trace_block(const thd_tcb_t *tcb, const char *func, const char *res) {
    const thd_cfg_request_t &r = tcb->cfg_req;
    if (res) {
        log_pthread_debug2("\n%s: sess %d, res %s, tcb R=[%d:%d:%d] C=[%d:%d:%d] S=[%d:%d:%d] O=[%d:%d:%d]",
                           func, sess(tcb), res, r.request[0], r.want_write[0], r.taken[0], r.request[1],
                           r.want_write[1], r.taken[1], r.request[2], r.want_write[2], r.taken[2],
                           r.request[3], r.want_write[3], r.taken[3]);
    } else {
        log_pthread_debug2("\n%s: sess %d, tcb R=[%d:%d:%d] C=[%d:%d:%d] S=[%d:%d:%d] O=[%d:%d:%d]", func,
                           sess(tcb), r.request[0], r.want_write[0], r.taken[0], r.request[1],
                           r.want_write[1], r.taken[1], r.request[2], r.want_write[2], r.taken[2],
                           r.request[3], r.want_write[3], r.taken[3]);
    }
}

void trace_one(const thd_tcb_t *tcb, const char *func, qmx_cfg_t id, const char *res) {
    const thd_cfg_request_t &r = tcb->cfg_req;
    if (res) {
        log_pthread_debug2("\n%s: sess %d, res=%s, tcb %c=[%d:%d:%d]", func, sess(tcb), res, id_letter(id),
                           r.request[id], r.want_write[id], r.taken[id]);
    } else {
        log_pthread_debug2("\n%s: sess %d, tcb %c=[%d:%d:%d]", func, sess(tcb), id_letter(id), r.request[id],
                           r.want_write[id], r.taken[id]);
    }
}

}  // namespace

// ------------------------------------------------------------------ record locks

status_t cfg_rwlock_init_record(cfg_template_t *cfg) {
    QMX_RET_IF_MISSING(!cfg, ERR_MISSING_PARAMETER);
    const int rc = pthread_rwlock_init(&cfg->rwlock, nullptr);
    if (rc != 0) {
        log_error("\n%s: Error %d", "cfg_rwlock_init", rc);
        return ERR_INT_INTERNAL_READ_WRITE_LOCK_ERROR;
    }
    // Set last, so hold_slot refuses the record until the system lock exists.
    cfg->rwlock_ready = 1;
    log_pthread_debug2("\nINIT rwlock cfg '%s'", name_of(cfg));
    return NO_ERR;
}

// A second call has no effect, because the ready flag is down by then. No thread may still hold
// the lock: destroying a pthread lock in use is undefined.
void cfg_rwlock_destroy_record(cfg_template_t *cfg) {
    QMX_VOID_QUIET_IF_MISSING(!cfg || !cfg->rwlock_ready);
    if (const int rc = pthread_rwlock_destroy(&cfg->rwlock); rc != 0) {
        log_error("\nCfg '%s' rwlock mutex delete, rc=%d", name_of(cfg), rc);
    }
    cfg->rwlock_ready = 0;
}

// ------------------------------------------------------------------ one record

status_t cfg_rwlock_rdlock(thd_tcb_t *tcb, cfg_template_t *cfg) {
    // The system lock is taken for the thread's first hold only; deeper holds raise the level in
    // its slot. Asking the system again could block for ever behind a writer that is itself
    // waiting for this thread's first read lock.
    if (!tcb || !cfg) {
        return ERR_MISSING_PARAMETER;
    }
    log_pthread_debug("\n%s: READ lock REQ rwlock cfg '%s', sess %d", LOCK_TAG, name_of(cfg), sess(tcb));
    thd_cfg_hold_t *hold = hold_slot(tcb, cfg);
    if (!hold || slot_taken_by_other(hold, cfg, __func__)) {
        return ERR_INT_INTERNAL_READ_WRITE_LOCK_ERROR;
    }
    if (hold->level > 0) {
        // A read request inside a write hold counts as one more write level: level 1 becomes 2
        // with the write flag unchanged, and two unlocks are needed to let go.
        const uint32_t from = hold->level++;
        if (hold->write) {
            log_pthread_debug("\n%s: cfg '%s' WR LOCKED @ level %d->%d", LOCK_TAG, name_of(cfg),
                              static_cast<int>(from), static_cast<int>(hold->level));
        } else {
            log_pthread_debug("\n%s: RD Already LOCKED rwlock cfg '%s' @ level %d", LOCK_TAG, name_of(cfg),
                              static_cast<int>(hold->level));
        }
        return NO_ERR;
    }
    if (const int rc = pthread_rwlock_rdlock(&cfg->rwlock); rc != 0) {
        log_error("\n%s:%s: Error %s cfg '%s'", LOCK_TAG, "cfg_rwlock_rdlock", errtext(rc).text,
                  name_of(cfg));
        return ERR_INT_INTERNAL_READ_WRITE_LOCK_ERROR;
    }
    // Single values, not a count of readers: with several threads reading, the holder shown is the
    // one that stored last.
    cfg->rdlocked.store(1);
    cfg->rdlock_holder.store(tcb->sid);
    *hold = {cfg, 0, 1};
    log_pthread_debug("\n%s: RD LOCKED rwlock cfg '%s' @ level %d, sess %d", LOCK_TAG, name_of(cfg), 1,
                      sess(tcb));
    return NO_ERR;
}

status_t cfg_rwlock_wrlock(thd_tcb_t *tcb, cfg_template_t *cfg) {
    if (!tcb || !cfg) {
        return ERR_MISSING_PARAMETER;
    }
    thd_cfg_hold_t *hold = hold_slot(tcb, cfg);
    if (!hold || slot_taken_by_other(hold, cfg, __func__)) {
        return ERR_INT_INTERNAL_READ_WRITE_LOCK_ERROR;
    }
    log_pthread_debug("\n%s: WRITE lock REQ rwlock cfg '%s' @ lvl %d->%d, sess %d", LOCK_TAG, name_of(cfg),
                      static_cast<int>(hold->level), static_cast<int>(hold->level + 1), sess(tcb));
    if (hold->level > 0) {
        // The refusal also keeps the thread out of the polling loop, where its own read lock would
        // keep answering EBUSY.
        if (!hold->write) {
            log_error("\n%s:%s: ERROR - cfg '%s' is RD locked @ level %d", LOCK_TAG, "cfg_rwlock_wrlock",
                      name_of(cfg), static_cast<int>(hold->level));
            return ERR_INT_INTERNAL_READ_WRITE_LOCK_ERROR;
        }
        hold->level++;
        log_pthread_debug("\n%s: WR Already LOCKED rwlock cfg '%s' @ level %d", LOCK_TAG, name_of(cfg),
                          static_cast<int>(hold->level));
        return NO_ERR;
    }
    if (const int rc = take_write_lock(tcb, cfg); rc != 0) {
        log_error("\n%s:%s: Error %s cfg '%s'", LOCK_TAG, "cfg_rwlock_wrlock", errtext(rc).text,
                  name_of(cfg));
        return ERR_INT_INTERNAL_READ_WRITE_LOCK_ERROR;
    }
    cfg->wrlocked.store(1);
    cfg->wrlock_holder.store(tcb->sid);
    *hold = {cfg, 1, 1};
    log_pthread_debug("\n%s: WR LOCKED rwlock cfg '%s' @ level %d, sess %d", LOCK_TAG, name_of(cfg), 1,
                      sess(tcb));
    return NO_ERR;
}

// Drops one level, and gives the system lock back when the level reaches 0. It has to run on the
// thread that took the lock, since a pthread lock may be released only by its holder.
status_t cfg_rwlock_unlock(thd_tcb_t *tcb, cfg_template_t *cfg) {
    if (!tcb || !cfg) {
        return ERR_MISSING_PARAMETER;
    }
    thd_cfg_hold_t *hold = cfg->cfg_id < THD_CFG_MAX ? &tcb->cfg_hold[cfg->cfg_id] : nullptr;
    // The pointer comparison rejects another record with the same id, and the level test keeps the
    // count from being lowered below zero.
    if (!hold || hold->cfg != cfg || hold->level == 0) {
        log_error("\n%s: %s: Error - cfg '%s' is not locked by sess %d ", LOCK_TAG, "cfg_rwlock_unlock",
                  name_of(cfg), sess(tcb));
        return ERR_INT_INTERNAL_READ_WRITE_LOCK_ERROR;
    }
    const char *kind = hold->write ? "write" : "read";
    log_pthread_debug("\n%s: Unlock REQ for %s locked rwlock cfg '%s' @ lvl %d->%d, sess %d", LOCK_TAG, kind,
                      name_of(cfg), static_cast<int>(hold->level), static_cast<int>(hold->level - 1),
                      sess(tcb));
    if (--hold->level > 0) {
        log_pthread_debug("\n%s: UNLOCK %s locked rwlock cfg '%s' @ lvl %d", LOCK_TAG, kind, name_of(cfg),
                          static_cast<int>(hold->level));
        return NO_ERR;
    }
    // The marks go before the system lock: once it is released another thread may take the
    // record and set them again.
    if (hold->write) {
        cfg->wrlocked.store(0);
        cfg->wrlock_holder.store(0);
        cfg->polled_wrlock.store(0);
    } else {
        cfg->rdlocked.store(0);
        cfg->rdlock_holder.store(0);
    }
    *hold = {nullptr, 0, 0};
    // The slot is already empty here, so after a failure the thread no longer counts as a holder
    // and a second unlock gets the "not locked" error.
    if (const int rc = pthread_rwlock_unlock(&cfg->rwlock); rc != 0) {
        log_error("\n%s:%s: Error %d", LOCK_TAG, "cfg_rwlock_unlock", rc);
        return ERR_INT_INTERNAL_READ_WRITE_LOCK_ERROR;
    }
    log_pthread_debug("\n%s: Unlocked %s locked rwlock cfg '%s' @ lvl %d, sess %d", LOCK_TAG, kind,
                      name_of(cfg), 0, sess(tcb));
    return NO_ERR;
}

// ------------------------------------------------------------------ the request block

status_t cfg_rwlock_clear_requests(thd_tcb_t *tcb) {
    QMX_RET_IF_MISSING(!tcb, ERR_MISSING_PARAMETER);
    // Resets the request block but leaves cfg_hold alone, so locks taken earlier stay held and can
    // still be released.
    tcb->cfg_req = {};
    return NO_ERR;
}

// Only the id goes into the block. The walk looks the record up again with cfg_get_datastore, so
// cfg should be the datastore registered under its id.
status_t cfg_rwlock_request(thd_tcb_t *tcb, cfg_template_t *cfg, boolean write) {
    if (!tcb || !cfg) {
        return ERR_MISSING_PARAMETER;
    }
    QMX_RET_IF_MISSING(cfg->cfg_id >= THD_CFG_MAX, ERR_INT_INVALID_VALUE);
    cfg_rwlock_clear_requests(tcb);
    tcb->cfg_req.request[cfg->cfg_id] = 1;
    tcb->cfg_req.want_write[cfg->cfg_id] = write ? 1 : 0;
    trace_one(tcb, __func__, cfg->cfg_id, nullptr);
    const status_t res = cfg_rwlock_acquire_locks(tcb);
    trace_one(tcb, __func__, cfg->cfg_id, status_text(res));
    return res;
}

status_t cfg_rwlock_request_read(thd_tcb_t *tcb, cfg_template_t *cfg) {
    return cfg_rwlock_request(tcb, cfg, false);
}

status_t cfg_rwlock_request_write(thd_tcb_t *tcb, cfg_template_t *cfg) {
    return cfg_rwlock_request(tcb, cfg, true);
}

// The argument order does not decide the lock order: with ids 1 and 0 passed in that order, the
// walk still takes 0 before 1.
status_t cfg_rwlock_request_pair(thd_tcb_t *tcb, cfg_template_t *cfg1, boolean write1, cfg_template_t *cfg2,
                                 boolean write2) {
    if (!tcb || !cfg1 || !cfg2) {
        return ERR_MISSING_PARAMETER;
    }
    QMX_RET_IF_MISSING(cfg1->cfg_id >= THD_CFG_MAX || cfg2->cfg_id >= THD_CFG_MAX, ERR_INT_INVALID_VALUE);
    cfg_rwlock_clear_requests(tcb);
    tcb->cfg_req.request[cfg1->cfg_id] = 1;
    tcb->cfg_req.want_write[cfg1->cfg_id] = write1 ? 1 : 0;
    tcb->cfg_req.request[cfg2->cfg_id] = 1;
    tcb->cfg_req.want_write[cfg2->cfg_id] = write2 ? 1 : 0;
    return cfg_rwlock_acquire_locks(tcb);
}

status_t cfg_rwlock_acquire_locks(thd_tcb_t *tcb) {
    QMX_RET_IF_MISSING(!tcb, ERR_MISSING_PARAMETER);
    thd_cfg_request_t &r = tcb->cfg_req;
    trace_block(tcb, __func__, nullptr);
    status_t res = NO_ERR;
    // Kept apart from r.taken, which may also show locks of an earlier walk that a failure here
    // must not release.
    bool took[CFG_NUM_STATIC] = {};
    // Ascending ids give the threads that use the block one common order, so two of them cannot
    // each hold the datastore the other waits for.
    for (qmx_cfg_t id = 0; id < CFG_NUM_STATIC && res == NO_ERR; id++) {
        if (!r.request[id]) {
            continue;
        }
        cfg_template_t *cfg = cfg_get_datastore(id);
        if (!cfg) {
            log_error("\n%s:%s: Lock req inactive data store (cfg %d)", LOCK_TAG, __func__,
                      static_cast<int>(id));
            continue;
        }
        if (r.taken[id]) {
            log_error("\n%s:%s: Lock req already locked (cfg '%s')", LOCK_TAG, __func__, name_of(cfg));
            continue;
        }
        // Cleared before the attempt, so a refused request is not tried again by a later walk over
        // the same block.
        r.request[id] = 0;
        res = r.want_write[id] ? cfg_rwlock_wrlock(tcb, cfg) : cfg_rwlock_rdlock(tcb, cfg);
        if (res != NO_ERR) {
            r.result[id] = static_cast<uint8_t>(res);
        } else {
            r.taken[id] = 1;
            took[id] = true;
        }
    }
    // A refused request gives back what this walk took, so that the caller, which returns at
    // once, leaves nothing held.
    if (res != NO_ERR) {
        // The test compares before it lowers, so the body sees CFG_NUM_STATIC - 1 down to 0, and
        // an unsigned id does not wrap.
        for (qmx_cfg_t id = CFG_NUM_STATIC; id-- > 0;) {
            if (took[id]) {
                // This takes off one level, so a hold the thread already had before the walk
                // survives.
                cfg_rwlock_unlock(tcb, cfg_get_datastore(id));
                r.taken[id] = 0;
            }
        }
    }
    trace_block(tcb, __func__, status_text(res));
    return res;
}

// Works from the hold slots, not the request block, so it also releases locks taken by direct
// calls, down through their nested levels. After a failure it goes on with the lower ids and
// returns the last error.
status_t cfg_rwlock_release_all_locks(thd_tcb_t *tcb) {
    QMX_RET_IF_MISSING(!tcb, ERR_MISSING_PARAMETER);
    status_t res = NO_ERR;
    for (qmx_cfg_t id = THD_CFG_MAX; id-- > 0;) {
        thd_cfg_hold_t &hold = tcb->cfg_hold[id];
        while (hold.level > 0 && hold.cfg) {
            // Copied because the last unlock empties the slot, while the log line below still
            // needs the record's name.
            cfg_template_t *cfg = hold.cfg;
            if (const status_t r = cfg_rwlock_unlock(tcb, cfg); r != NO_ERR) {
                log_error("\n%s:%s: cfg '%s' could not be unlocked (%s)", LOCK_TAG,
                          "cfg_rwlock_release_all_locks", name_of(cfg), status_text(r));
                res = r;
                break;
            }
        }
    }
    return res;
}

namespace {

// Tells whether some thread, the caller included, has the write lock. It takes no lock itself, so
// the answer is a snapshot; an id without a datastore or a ready lock gives false.
boolean write_locked(qmx_cfg_t id) {
    const cfg_template_t *cfg = cfg_get_datastore(id);
    return cfg && cfg->rwlock_ready && cfg->wrlocked.load();
}

}  // namespace

boolean cfg_running_write_locked(void) {
    return write_locked(QMX_CFGID_RUNNING);
}

boolean cfg_candidate_write_locked(void) {
    return write_locked(QMX_CFGID_CANDIDATE);
}

boolean cfg_operational_write_locked(void) {
    return write_locked(QMX_CFGID_OPERATIONAL);
}
