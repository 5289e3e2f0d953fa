#include "rpc_err.h"

#include "qmx_mem.h"
#include "val.h"

rpc_err_rec_t *rpc_err_new_record(void) {
    auto *err = static_cast<rpc_err_rec_t *>(qmx_mem_zalloc(sizeof(rpc_err_rec_t)));
    if (err) {
        dlq_createSQue(&err->error_info);
    }
    return err;
}

void rpc_err_free_record(rpc_err_rec_t *err) {
    QMX_VOID_QUIET_IF_MISSING(!err);
    qmx_mem_free(err->error_app_tag);
    qmx_mem_free(err->error_path);
    qmx_mem_free(err->error_message);
    while (auto *info = dlq_dequeRec<rpc_err_info_t>(&err->error_info)) {
        rpc_err_free_info(info);
    }
    qmx_mem_free(err);
}

rpc_err_info_t *rpc_err_new_info(void) {
    return static_cast<rpc_err_info_t *>(qmx_mem_zalloc(sizeof(rpc_err_info_t)));
}

void rpc_err_free_info(rpc_err_info_t *info) {
    QMX_VOID_QUIET_IF_MISSING(!info);
    val_free_value(info->val_node);
    qmx_mem_free(info->dname);
    qmx_mem_free(info->strval);
    qmx_mem_free(info);
}

void rpc_err_clean_errQ(dlq_hdr_t *errQ) {
    QMX_VOID_IF_MISSING(!errQ);
    while (auto *err = dlq_dequeRec<rpc_err_rec_t>(errQ)) {
        rpc_err_free_record(err);
    }
}
