#include "plock_cb.h"

#include <limits>

#include "obj_util.h"
#include "qmx_lock.h"
#include "qmx_mem.h"
#include "xpath1_res.h"

namespace {

// The last id handed out; at the maximum no new record can be made until it is restarted,
// so that an id is never reused while an old lock with it may still be held.
uint32_t last_plock_id = 0;
constexpr uint32_t PLOCK_ID_EXHAUSTED = std::numeric_limits<uint32_t>::max();

}  // namespace

plock_cb_t *plock_cb_new(uint32_t sid, status_t *res) {
    QMX_RET_IF_MISSING(!res, nullptr);
    qmx_cs_guard guard;
    if (last_plock_id == PLOCK_ID_EXHAUSTED) {
        *res = ERR_RESOURCE_DENIED;
        return nullptr;
    }
    auto *plock = static_cast<plock_cb_t *>(qmx_mem_zalloc(sizeof(plock_cb_t)));
    if (!plock) {
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    plock->final_result = xpath_new_result(XP_RT_NODESET);
    if (!plock->final_result) {
        qmx_mem_free(plock);
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    dlq_createSQue(&plock->selectQ);
    dlq_createSQue(&plock->resultQ);
    plock->plock_id = ++last_plock_id;
    plock->sid = sid;
    tstamp_datetime(plock->timestamp);
    return plock;
}

void plock_cb_free(plock_cb_t *plock) {
    QMX_VOID_QUIET_IF_MISSING(!plock);
    obj_clean_pcbQ(&plock->selectQ);
    while (auto *result = dlq_dequeRec<xpath_result_t>(&plock->resultQ)) {
        xpath_free_result(result);
    }
    xpath_free_result(plock->final_result);
    qmx_mem_free(plock);
}

void plock_cb_set_last_id(uint32_t id) {
    qmx_cs_guard guard;
    last_plock_id = id;
}

void plock_cb_restart_ids(void) {
    qmx_cs_guard guard;
    if (last_plock_id == PLOCK_ID_EXHAUSTED) {
        last_plock_id = 0;
    }
}
