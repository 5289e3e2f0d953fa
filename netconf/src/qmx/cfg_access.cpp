// Which datastore state allows which operation, and the global lock and unlock of a datastore.
// The state and the global-lock fields are read and written inside the library's critical section, a
// verdict and the change it allows within one hold.

#include "cfg.h"

#include <ctime>

#include "log.h"
#include "qmx_list.h"
#include "qmx_lock.h"
#include "qmx_settings.h"
#include "val.h"
#include "xml_util.h"

namespace {

// A datastore without a name logs as "--", so the log calls that print through this never pass a
// null string to %s.
const char *name_of(const cfg_template_t *cfg) {
    return cfg->name ? to_char(cfg->name) : "--";
}

const char *verdict(status_t res) {
    return res == NO_ERR ? "OK" : "DENIED";
}

// Operational and factory-default take no global lock: their lock and unlock pass and record
// nothing.
bool lockless(const cfg_template_t *cfg) {
    return cfg->cfg_id == QMX_CFGID_OPERATIONAL || cfg->cfg_id == QMX_CFGID_FACTORY;
}

// Gate for recording a global lock. A datastore past startup can pass lock_verdict, but cfg_lock2
// and do_unlock then change none of its fields. The test looks at the id alone, so a fake
// candidate with an id in this range does have its lock recorded.
bool lockable(const cfg_template_t *cfg) {
    return cfg->cfg_id <= QMX_CFGID_STARTUP;
}

// Reads the state without locking, so the caller must already hold the critical section, as with
// the other verdict functions here. The fake candidate and the lockless datastores are answered
// first, so their state never matters.
status_t lock_verdict(const cfg_template_t *cfg) {
    if (cfg->fake_candidate || lockless(cfg)) {
        return NO_ERR;
    }
    switch (cfg->cfg_state) {
        case CFG_ST_NONE:
        case CFG_ST_INIT:
        case CFG_ST_CLEANUP:
            return ERR_WRONG_CONFIG_STATE_2;
        // The dirty flag counts for the candidate alone: a ready candidate with pending edits gets
        // the discard-changes status, while a ready running or startup with the same flag passes.
        case CFG_ST_READY:
            return cfg->cfg_id == QMX_CFGID_CANDIDATE && (cfg->flags & CFG_FL_DIRTY)
                       ? ERR_CANDIDATE_CANNOT_BE_LOCKED_DISCARD_CHANGES_NEEDED
                       : NO_ERR;
        // The holder is not looked at, so a session that already has the global lock is denied a
        // second one. Partial locks on running also keep a global lock out until the last of them
        // is gone.
        case CFG_ST_PLOCK:
        case CFG_ST_FLOCK:
            return ERR_LOCK_DENIED;
    }
    // Reached only when cfg_state holds a value outside the cases above. With no default label, a
    // compiler can warn when a new state is added but not handled here.
    QMX_INTERNAL_ERROR();
    return ERR_INT_INVALID_VALUE;
}

// Only a recorded global lock can be ended, and both the session and the flag must match. If
// session 5 locked with flag 1, an unlock by session 5 with flag 0 gets ERR_CONFIG_LOCKED, and one
// with flag 1 passes. Session 0 has no bypass here, unlike in write_verdict.
status_t unlock_verdict(const cfg_template_t *cfg, uint32_t sid, uint8_t lock_flag) {
    if (cfg->fake_candidate || lockless(cfg)) {
        return NO_ERR;
    }
    switch (cfg->cfg_state) {
        case CFG_ST_NONE:
        case CFG_ST_INIT:
        case CFG_ST_READY:
        case CFG_ST_PLOCK:
        case CFG_ST_CLEANUP:
            return ERR_WRONG_CONFIG_STATE_2;
        case CFG_ST_FLOCK:
            return cfg->locked_by == sid && cfg->lock_flag == lock_flag ? NO_ERR : ERR_CONFIG_LOCKED;
    }
    QMX_INTERNAL_ERROR();
    return ERR_INT_INVALID_VALUE;
}

// The order of the tests decides the answer. Operational and the fake candidate pass whatever
// their state, factory-default is refused whatever its state, and the init state is settled before
// the target flag is looked at.
status_t write_verdict(const cfg_template_t *cfg, uint32_t sid) {
    if (cfg->fake_candidate || cfg->cfg_id == QMX_CFGID_OPERATIONAL) {
        return NO_ERR;
    }
    if (cfg->cfg_id == QMX_CFGID_FACTORY) {
        return ERR_TARGET_IS_READ_ONLY;
    }
    if (cfg->cfg_state == CFG_ST_INIT) {
        // The allow setting cancels only the library-wide block, not the datastore's own one. With
        // block and allow both true, a write passes if block_init_writes is false and is refused
        // if it is true.
        const bool blocked = qmx_get_block_init_write() && !qmx_get_allow_init_write();
        return blocked || cfg->block_init_writes ? ERR_WRONG_CONFIG_STATE_2 : NO_ERR;
    }
    // Ids up to startup skip this flag test. The init state has returned above, so a datastore
    // past startup may be filled during init without being a target.
    if (cfg->cfg_id > QMX_CFGID_STARTUP && !(cfg->flags & CFG_FL_TARGET)) {
        return ERR_TARGET_IS_READ_ONLY;
    }
    switch (cfg->cfg_state) {
        case CFG_ST_NONE:
        case CFG_ST_CLEANUP:
            return ERR_WRONG_CONFIG_STATE_2;
        // A partial lock marks nodes in running's tree, not the whole datastore, so this
        // datastore-wide answer is still yes. The lock queue is not consulted here.
        case CFG_ST_READY:
        case CFG_ST_PLOCK:
            return NO_ERR;
        case CFG_ST_FLOCK:
            if (cfg->locked_by == sid) {
                return NO_ERR;
            }
            // Session 0 writes through a global lock held by any other session; the lock itself
            // stays in place and keeps its holder.
            if (sid == 0) {
                log_debug("\ncfg: Superuser session ignoring lock on %s by session %d", name_of(cfg),
                          static_cast<int>(cfg->locked_by));
                return NO_ERR;
            }
            return ERR_CONFIG_LOCKED;
        // Init has already returned above; the label only keeps the switch complete over the
        // states.
        case CFG_ST_INIT:
            break;
    }
    QMX_INTERNAL_ERROR();
    return ERR_OPERATION_FAILED;
}

// State 2 again after a global lock ends; the lock flag and the start time are cleared by
// the callers that own them.
void end_global_lock(cfg_template_t *cfg) {
    // Call with the critical section held. The lock_time text is left as it was; the getters below
    // test for CFG_ST_FLOCK before they hand out a time, so an old value does not show once the
    // lock has ended.
    cfg->cfg_state = CFG_ST_READY;
    cfg->locked_by = 0;
    cfg->lock_src = 0;
}

// Whether the datastore's state lets it be read or partially locked: ready or locked, yes; not
// yet set up or being cleaned up, the wrong-state status.
status_t state_verdict(const cfg_template_t *cfg) {
    switch (cfg->cfg_state) {
        case CFG_ST_READY:
        case CFG_ST_PLOCK:
        case CFG_ST_FLOCK:
            return NO_ERR;
        case CFG_ST_NONE:
        case CFG_ST_INIT:
        case CFG_ST_CLEANUP:
            return ERR_WRONG_CONFIG_STATE_2;
        default:
            QMX_INTERNAL_ERROR();
            return ERR_INT_INVALID_VALUE;
    }
}

// Only running takes partial locks, and none while a global lock holds it.
status_t partial_lock_verdict(const cfg_template_t *cfg) {
    // The global lock has to be tested here because state_verdict accepts that state. Ready and
    // already partially locked both pass, so several partial locks can stand on running at once.
    return cfg->cfg_id != QMX_CFGID_RUNNING || cfg->cfg_state == CFG_ST_FLOCK ? ERR_LOCK_DENIED
                                                                              : state_verdict(cfg);
}

}  // namespace

// ------------------------------------------------------------------ access checks

status_t cfg_ok_to_lock(const cfg_template_t *cfg) {
    QMX_RET_IF_MISSING(!cfg, ERR_MISSING_PARAMETER);
    status_t res;
    {
        // The guard's scope ends before the logging. The answer is therefore a snapshot that may
        // be out of date once returned, which is why cfg_lock2 works out the verdict again instead
        // of relying on an earlier call.
        qmx_cs_guard guard;
        res = lock_verdict(cfg);
    }
    log_pthread_debug("\nLock access to '%s': %s (%s)", name_of(cfg), verdict(res), status_text(res));
    return res;
}

status_t cfg_ok_to_unlock2(const cfg_template_t *cfg, uint32_t sid, uint8_t lock_flag) {
    QMX_RET_IF_MISSING(!cfg, ERR_MISSING_PARAMETER);
    status_t res;
    {
        qmx_cs_guard guard;
        res = unlock_verdict(cfg, sid, lock_flag);
    }
    log_pthread_debug("\nUnlock access to '%s' %s (%s)", name_of(cfg), verdict(res), status_text(res));
    return res;
}

// Flag 0 is what cfg_lock records, so this checks locks taken that way; a lock taken with another
// flag needs cfg_ok_to_unlock2.
status_t cfg_ok_to_unlock(const cfg_template_t *cfg, uint32_t sid) {
    return cfg_ok_to_unlock2(cfg, sid, 0);
}

status_t cfg_ok_to_read(const cfg_template_t *cfg) {
    QMX_RET_IF_MISSING(!cfg, ERR_MISSING_PARAMETER);
    status_t res;
    cfg_state_t state;
    {
        qmx_cs_guard guard;
        res = cfg->fake_candidate ? NO_ERR : state_verdict(cfg);
        // Copied in the same hold as the verdict, so the log line shows the state the verdict was
        // based on, even if another thread changes it right after.
        state = cfg->cfg_state;
    }
    log_pthread_debug("\nRead access to '%s' %s (%s), state = %d", name_of(cfg), verdict(res),
                      status_text(res), static_cast<int>(state));
    return res;
}

status_t cfg_ok_to_write(const cfg_template_t *cfg, uint32_t sid) {
    QMX_RET_IF_MISSING(!cfg, ERR_MISSING_PARAMETER);
    status_t res;
    cfg_state_t state;
    {
        qmx_cs_guard guard;
        res = write_verdict(cfg, sid);
        state = cfg->cfg_state;
    }
    log_pthread_debug("\nWrite access to '%s' %s (%s), state = %d", name_of(cfg), verdict(res),
                      status_text(res), static_cast<int>(state));
    return res;
}

status_t cfg_ok_to_partial_lock(const cfg_template_t *cfg) {
    QMX_RET_IF_MISSING(!cfg, ERR_MISSING_PARAMETER);
    status_t res;
    cfg_state_t state;
    {
        // cfg_add_partial_lock calls this while it already holds a guard, so the critical section
        // must let the same thread enter it again.
        qmx_cs_guard guard;
        res = partial_lock_verdict(cfg);
        state = cfg->cfg_state;
    }
    log_pthread_debug("\nPartial lock access to '%s' %s (%s), state = %d", name_of(cfg), verdict(res),
                      status_text(res), static_cast<int>(state));
    return res;
}

// ------------------------------------------------------------------ global lock and unlock

status_t cfg_lock2(cfg_template_t *cfg, uint32_t sid, uint32_t lock_src, uint8_t lock_flag) {
    QMX_RET_IF_MISSING(!cfg, ERR_MISSING_PARAMETER);
    status_t res;
    cfg_state_t state;
    {
        // Another thread may take the lock between a verdict and the taking: both in one hold.
        qmx_cs_guard guard;
        res = lock_verdict(cfg);
        // A lockless datastore passes the verdict but fails this test: the caller sees success and
        // no holder is recorded.
        if (res == NO_ERR && lockable(cfg)) {
            cfg->cfg_state = CFG_ST_FLOCK;
            cfg->locked_by = sid;
            cfg->lock_flag = lock_flag;
            cfg->lock_src = lock_src;
            // The text form is made from the stored number, not from a second clock reading, so
            // lock_start and lock_time describe the same moment.
            cfg->lock_start = time(nullptr);
            tstamp_time2datetime(cfg->lock_start, cfg->lock_time);
        }
        state = cfg->cfg_state;
    }
    log_pthread_debug("\nLock access to '%s': %s (%s)", name_of(cfg), verdict(res), status_text(res));
    log_pthread_debug("\ncfg '%s', state=%u, LOCK%s, session %d", name_of(cfg), static_cast<unsigned>(state),
                      res == NO_ERR ? "ED" : " REQ FAIL", static_cast<int>(sid));
    return res;
}

status_t cfg_lock(cfg_template_t *cfg, uint32_t sid, uint32_t lock_src) {
    return cfg_lock2(cfg, sid, lock_src, 0);
}

// Shared body of the public unlock calls. Verdict and release happen in one hold, then the
// candidate may be reloaded with the critical section already left.
status_t do_unlock(cfg_template_t *cfg, uint32_t sid, boolean skip_reload, uint8_t lock_flag) {
    if (!cfg) {
        return ERR_OPERATION_FAILED;
    }
    status_t res;
    {
        qmx_cs_guard guard;
        res = unlock_verdict(cfg, sid, lock_flag);
        if (res == NO_ERR && lockable(cfg)) {
            end_global_lock(cfg);
            // The flag belongs to the lock just ended. The forced releases below leave it, which
            // does no harm to the next lock because cfg_lock2 overwrites it.
            cfg->lock_flag = 0;
        }
    }
    log_pthread_debug("\nUnlock access to '%s' %s (%s)", name_of(cfg), verdict(res), status_text(res));
    if (res != NO_ERR || !lockable(cfg)) {
        return res;
    }
    log_pthread_debug("\nUnlock '%s' (session %u)", name_of(cfg), sid);
    // The lock is already gone here, so an error from the reload does not mean the datastore is
    // still locked.
    return skip_reload ? NO_ERR : cfg_reload_candidate_if_dirty(cfg, sid);
}

status_t cfg_unlock(cfg_template_t *cfg, uint32_t sid) {
    return do_unlock(cfg, sid, false, 0);
}

status_t cfg_unlock2(cfg_template_t *cfg, uint32_t sid, uint8_t lock_flag) {
    return do_unlock(cfg, sid, false, lock_flag);
}

// With skip_reload true, a dirty candidate keeps its edits and its dirty flag after the unlock,
// and a new lock on it is then denied by lock_verdict.
status_t cfg_unlock_ex(cfg_template_t *cfg, uint32_t sid, boolean skip_reload) {
    return do_unlock(cfg, sid, skip_reload, 0);
}

// Datastores other than the candidate return at once, so the release paths can call this for
// whichever one they unlocked. A successful fill clears the dirty flag, so a repeated call finds
// nothing to do.
status_t cfg_reload_candidate_if_dirty(cfg_template_t *cfg, uint32_t sid) {
    QMX_RET_IF_MISSING(!cfg, ERR_MISSING_PARAMETER);
    if (cfg->cfg_id != QMX_CFGID_CANDIDATE) {
        return NO_ERR;
    }
    if (!cfg_get_dirty_flag(cfg)) {
        log_debug2("\ncfg: unlock clean candidate skipping reload");
        return NO_ERR;
    }
    log_debug2("\ncfg: unlock dirty candidate forcing reload");
    return cfg_fill_candidate_from_running(sid);
}

boolean cfg_is_global_locked(const cfg_template_t *cfg) {
    QMX_RET_IF_MISSING(!cfg, false);
    qmx_cs_guard guard;
    return cfg->cfg_state == CFG_ST_FLOCK;
}

boolean cfg_is_partial_locked(const cfg_template_t *cfg) {
    QMX_RET_IF_MISSING(!cfg, false);
    qmx_cs_guard guard;
    return cfg->cfg_state == CFG_ST_PLOCK;
}

// Without a global lock the outputs are set to 0 and null and an informational status comes back.
// Otherwise locktime points at the datastore's own text, not a copy: the caller must not free it,
// and the next cfg_lock2 rewrites it.
status_t cfg_get_global_lock_info(const cfg_template_t *cfg, uint32_t *sid, const xmlChar **locktime) {
    QMX_RET_IF_MISSING(!cfg || !sid || !locktime, ERR_MISSING_PARAMETER);
    qmx_cs_guard guard;
    if (cfg->cfg_state != CFG_ST_FLOCK) {
        *sid = 0;
        *locktime = nullptr;
        return INFO_OPERATION_SKIPPED;
    }
    *sid = cfg->locked_by;
    *locktime = cfg->lock_time;
    return NO_ERR;
}

// Zero stands for an unknown id, an id past startup and a datastore with no global lock alike.
time_t cfg_get_lock_start(qmx_cfg_t cfg_id) {
    const cfg_template_t *cfg = cfg_get_datastore(cfg_id);
    if (!cfg || cfg_id > QMX_CFGID_STARTUP) {
        return 0;
    }
    qmx_cs_guard guard;
    return cfg->cfg_state == CFG_ST_FLOCK ? cfg->lock_start : 0;
}

// Ends the global lock whoever holds it: sid is not compared with locked_by and serves only the
// reload. A datastore that is not globally locked gives ERR_OPERATION_FAILED and is left
// unchanged.
status_t cfg_lock_hold_timeout(qmx_cfg_t cfg_id, uint32_t sid, boolean skip_reload) {
    cfg_template_t *cfg = cfg_id <= QMX_CFGID_STARTUP ? cfg_get_datastore(cfg_id) : nullptr;
    if (!cfg) {
        return ERR_OPERATION_FAILED;
    }
    {
        qmx_cs_guard guard;
        if (cfg->cfg_state != CFG_ST_FLOCK) {
            return ERR_OPERATION_FAILED;
        }
        end_global_lock(cfg);
        cfg->lock_start = 0;
    }
    return skip_reload ? NO_ERR : cfg_reload_candidate_if_dirty(cfg, sid);
}

void cfg_release_global_locks(uint32_t sid) {
    // An unlocked datastore has locked_by 0, so 0 cannot name a session whose locks are to be
    // ended.
    if (sid == 0) {
        return;
    }
    for (qmx_cfg_t id = QMX_CFGID_RUNNING; id <= QMX_CFGID_STARTUP; id++) {
        cfg_template_t *cfg = cfg_get_datastore(id);
        if (!cfg) {
            continue;
        }
        {
            qmx_cs_guard guard;
            // Leaving through continue also ends the guard's scope, so the critical section is
            // released before the next datastore is looked at.
            if (cfg->cfg_state != CFG_ST_FLOCK || cfg->locked_by != sid) {
                continue;
            }
            log_debug("\nRelease locks for session %u", sid);
            end_global_lock(cfg);
        }
        log_info("\ncfg forced unlock on %s config, held by session %d", name_of(cfg), static_cast<int>(sid));
        // A failed reload is only logged: the lock has already ended, and the datastores still to
        // come must be released too.
        if (const status_t res = cfg_reload_candidate_if_dirty(cfg, sid); res != NO_ERR) {
            log_error("\nError: reload candidate failed (%s)", status_text(res));
        }
    }
}

// Adds to val's list the name of each static datastore this session holds globally. Partial locks
// are not reported, and val must already be set up as a list.
void cfg_get_lock_list(uint32_t sid, val_value_t *val) {
    QMX_VOID_IF_MISSING(!val);
    if (sid == 0) {
        return;
    }
    for (qmx_cfg_t id = 0; id < CFG_NUM_STATIC; id++) {
        const cfg_template_t *cfg = cfg_get_datastore(id);
        if (!cfg || !cfg->name) {
            continue;
        }
        bool held;
        {
            qmx_cs_guard guard;
            // Only the test runs inside the critical section; the list member is made after the
            // guard is gone.
            held = cfg->cfg_state == CFG_ST_FLOCK && cfg->locked_by == sid;
        }
        if (held) {
            // A member that cannot be made leaves that name out; the list stays usable.
            (void)qmx_add_strlist_member(cfg->name, xml_strlen(cfg->name), &val->v.list);
        }
    }
}
