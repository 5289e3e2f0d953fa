#include "yangapi.h"

#include <initializer_list>

#include "qmx_mem.h"
#include "status.h"

yangapi_rcb_t *yangapi_new_rcb(void) {
    auto *rcb = static_cast<yangapi_rcb_t *>(qmx_mem_zalloc(sizeof(yangapi_rcb_t)));
    if (!rcb) {
        return nullptr;
    }
    dlq_createSQue(&rcb->paramQ);
    dlq_createSQue(&rcb->acceptQ);
    dlq_createSQue(&rcb->accept2Q);
    return rcb;
}

void yangapi_free_param(yangapi_param_t *param) {
    QMX_VOID_QUIET_IF_MISSING(!param);
    qmx_mem_free(param->name);
    qmx_mem_free(param->value);
    qmx_mem_free(param);
}

void yangapi_free_accept(yangapi_accept_t *accept) {
    QMX_VOID_QUIET_IF_MISSING(!accept);
    qmx_mem_free(accept->type);
    qmx_mem_free(accept->subtype);
    qmx_mem_free(accept->parm1);
    qmx_mem_free(accept->parm2);
    qmx_mem_free(accept);
}

void yangapi_free_rcb(yangapi_rcb_t *rcb) {
    QMX_VOID_QUIET_IF_MISSING(!rcb);
    while (auto *param = dlq_dequeRec<yangapi_param_t>(&rcb->paramQ)) {
        yangapi_free_param(param);
    }
    for (dlq_hdr_t *que : {&rcb->acceptQ, &rcb->accept2Q}) {
        while (auto *accept = dlq_dequeRec<yangapi_accept_t>(que)) {
            yangapi_free_accept(accept);
        }
    }
    qmx_mem_free(rcb);
}
