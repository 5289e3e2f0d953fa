#include "runstack.h"

#include "qmx_mem.h"
#include "var_que.h"

namespace {

runstack_context_t default_context;
boolean ready = false;
runstack_context_t *live_contexts = nullptr;

void list_live(runstack_context_t *rcxt) {
    if (!rcxt->live) {
        rcxt->live = TRUE;
        rcxt->next_live = live_contexts;
        live_contexts = rcxt;
    }
}

void unlist_live(runstack_context_t *rcxt) {
    for (runstack_context_t **link = &live_contexts; *link; link = &(*link)->next_live) {
        if (*link == rcxt) {
            *link = rcxt->next_live;
            break;
        }
    }
    rcxt->live = FALSE;
    rcxt->next_live = nullptr;
}

runstack_context_t *context(runstack_context_t *rcxt) {
    if (rcxt) {
        return rcxt;
    }
    return ready ? &default_context : nullptr;
}

}  // namespace

runstack_context_t *runstack_new_context(void) {
    auto *rcxt = static_cast<runstack_context_t *>(qmx_mem_zalloc(sizeof(runstack_context_t)));
    if (rcxt) {
        runstack_init_context(rcxt);
        list_live(rcxt);
    }
    return rcxt;
}

void runstack_init_context(runstack_context_t *rcxt) {
    QMX_VOID_IF_MISSING(!rcxt);
    runstack_context_t *const next_live = rcxt->next_live;
    const boolean live = rcxt->live;
    *rcxt = runstack_context_t{};
    rcxt->next_live = next_live;
    rcxt->live = live;
    rcxt->cond_state = TRUE;
    rcxt->max_level = RUNSTACK_MAX_LEVEL;
    rcxt->source = RUNSTACK_SRC_USER;
    dlq_createSQue(&rcxt->levelQ);
    dlq_createSQue(&rcxt->globalQ);
    dlq_createSQue(&rcxt->localQ);
    dlq_createSQue(&rcxt->condcbQ);
}

void runstack_clean_context(runstack_context_t *rcxt) {
    QMX_VOID_QUIET_IF_MISSING(!rcxt);
    var_clean_varQ(&rcxt->globalQ);
    var_clean_varQ(&rcxt->localQ);
    runstack_init_context(rcxt);
}

void runstack_free_context(runstack_context_t *rcxt) {
    QMX_VOID_QUIET_IF_MISSING(!rcxt);
    runstack_clean_context(rcxt);
    unlist_live(rcxt);
    qmx_mem_free(rcxt);
}

void runstack_init_default_context(void) {
    if (!ready) {
        runstack_init_context(&default_context);
        list_live(&default_context);
        ready = true;
    }
}

void runstack_clean_default_context(void) {
    if (ready) {
        runstack_clean_context(&default_context);
        unlist_live(&default_context);
        ready = false;
    }
}

boolean runstack_is_initialized(void) {
    return ready;
}

runstack_context_t *runstack_get_default_context(void) {
    return context(nullptr);
}

uint32_t runstack_level(runstack_context_t *rcxt) {
    const runstack_context_t *cx = context(rcxt);
    return cx ? cx->level : 0;
}

boolean runstack_get_cond_state(runstack_context_t *rcxt) {
    const runstack_context_t *cx = context(rcxt);
    return cx ? cx->cond_state : TRUE;
}

runstack_src_t runstack_get_source(runstack_context_t *rcxt) {
    const runstack_context_t *cx = context(rcxt);
    return cx ? cx->source : RUNSTACK_SRC_USER;
}

void runstack_cancel(runstack_context_t *rcxt) {
    runstack_context_t *cx = context(rcxt);
    if (cx && cx->level > 0) {
        cx->cancel = TRUE;
    }
}

dlq_hdr_t *runstack_get_que(runstack_context_t *rcxt, uint32_t que_num) {
    runstack_context_t *cx = context(rcxt);
    QMX_RET_QUIET_IF_MISSING(!cx, nullptr);
    switch (que_num) {
        case RUNSTACK_QUE_LOCAL:
            // A script level keeps its own locals; none runs yet, so level 0's serve.
            return cx->level == 0 ? &cx->localQ : nullptr;
        case RUNSTACK_QUE_SESSION:
            return cx->sessionQ;
        case RUNSTACK_QUE_GROUP:
            return cx->groupQ;
        case RUNSTACK_QUE_GLOBAL:
            return &cx->globalQ;
        default:
            return nullptr;
    }
}

dlq_hdr_t *runstack_get_parm_que(runstack_context_t * /*rcxt*/) {
    // Parameters belong to a script level, and level 0 has none.
    return nullptr;
}

void runstack_set_sessionQ(runstack_context_t *rcxt, dlq_hdr_t *sessionQ) {
    if (runstack_context_t *cx = context(rcxt)) {
        cx->sessionQ = sessionQ;
    }
}

void runstack_set_groupQ(runstack_context_t *rcxt, dlq_hdr_t *groupQ) {
    if (runstack_context_t *cx = context(rcxt)) {
        cx->groupQ = groupQ;
    }
}

void runstack_forget_que(const dlq_hdr_t *que) {
    for (runstack_context_t *cx = live_contexts; cx && que; cx = cx->next_live) {
        if (cx->sessionQ == que) {
            cx->sessionQ = nullptr;
        }
        if (cx->groupQ == que) {
            cx->groupQ = nullptr;
        }
    }
}
