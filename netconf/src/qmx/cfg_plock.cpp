// Partial locks live on running: adding one moves it to the partial-locked state, and removing
// the last one, by id or with its session, makes it ready again.

#include "cfg.h"

#include "log.h"
#include "plock.h"
#include "plock_cb.h"
#include "qmx_lock.h"
#include "val_plock.h"

namespace {

// Unlinks the lock, takes its marks off running's tree and frees it; running is ready again
// when it was the last one. Under the library's lock, as every use of the lock queue.
void drop_partial_lock(cfg_template_t *cfg, plock_cb_t *plock) {
    dlq_remove(&plock->qhdr);
    if (cfg->root) {
        val_clear_partial_lock(cfg->root, plock);
    }
    plock_cb_free(plock);
    if (dlq_isEmpty(&cfg->plockQ) && cfg->cfg_state == CFG_ST_PLOCK) {
        cfg->cfg_state = CFG_ST_READY;
    }
}

}  // namespace

status_t cfg_add_partial_lock(cfg_template_t *cfg, plock_cb_t *plock) {
    QMX_RET_IF_MISSING(!cfg || !plock, ERR_MISSING_PARAMETER);
    // A global lock taken between the verdict and the queueing would stand beside this one.
    qmx_cs_guard guard;
    const status_t res = cfg_ok_to_partial_lock(cfg);
    if (res == NO_ERR) {
        cfg->cfg_state = CFG_ST_PLOCK;
        dlq_enque(&plock->qhdr, &cfg->plockQ);
    }
    return res;
}

plock_cb_t *cfg_find_partial_lock(cfg_template_t *cfg, uint32_t lockid) {
    QMX_RET_IF_MISSING(!cfg, nullptr);
    qmx_cs_guard guard;
    for (auto *plock = dlq_firstRec<plock_cb_t>(&cfg->plockQ); plock; plock = dlq_nextRec(plock)) {
        if (plock->plock_id == lockid) {
            return plock;
        }
    }
    return nullptr;
}

plock_cb_t *cfg_first_partial_lock(cfg_template_t *cfg) {
    QMX_RET_IF_MISSING(!cfg, nullptr);
    qmx_cs_guard guard;
    return dlq_firstRec<plock_cb_t>(&cfg->plockQ);
}

plock_cb_t *cfg_next_partial_lock(plock_cb_t *plock) {
    QMX_RET_IF_MISSING(!plock, nullptr);
    qmx_cs_guard guard;
    return dlq_nextRec(plock);
}

void cfg_delete_partial_lock(cfg_template_t *cfg, uint32_t lockid) {
    QMX_VOID_IF_MISSING(!cfg);
    qmx_cs_guard guard;
    QMX_VOID_IF_MISSING(cfg->cfg_state != CFG_ST_PLOCK);
    if (plock_cb_t *plock = cfg_find_partial_lock(cfg, lockid)) {
        drop_partial_lock(cfg, plock);
    }
}

void cfg_release_partial_locks(uint32_t sid) {
    cfg_template_t *running = cfg_get_datastore(QMX_CFGID_RUNNING);
    if (!running) {
        return;
    }
    qmx_cs_guard guard;
    plock_cb_t *plock = dlq_firstRec<plock_cb_t>(&running->plockQ);
    while (plock) {
        plock_cb_t *next = dlq_nextRec(plock);
        if (plock->sid == sid) {
            log_info("\ncfg forced partial unlock (id:%u) on running config, held by session %d",
                     plock->plock_id, static_cast<int>(sid));
            drop_partial_lock(running, plock);
        }
        plock = next;
    }
}

void cfg_release_locks(uint32_t sid) {
    if (sid == 0) {
        return;
    }
    cfg_release_partial_locks(sid);
    cfg_release_global_locks(sid);
}
