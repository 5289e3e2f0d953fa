/*
 * Creates, empties and frees rpc-error records with their error-info entries, and translates error
 * tags and severities to names. A record comes from the heap or, when that fails, from one static
 * record shared by the whole program, so records go back through rpc_err_free_record, which tells
 * the two apart. Cleaning is the common step: it frees the owned texts and the info entries, and
 * freeing a single record or a whole queue runs through it.
 */
#include "rpc_err.h"

#include <span>

#include "qmx_mem.h"
#include "val.h"
#include "xml_msg.h"
#include "xml_util.h"

namespace {

// The position is the tag value: rpc_err_get_errtag indexes the table and rpc_err_get_errtag_enum
// returns the position it found, so "in-use" gives 1. A new name has to stand at the value of its
// enum constant.
constexpr const char *ERRTAG_NAMES[RPC_ERR_TAG_COUNT] = {"none",
                                                         "in-use",
                                                         "invalid-value",
                                                         "too-big",
                                                         "missing-attribute",
                                                         "bad-attribute",
                                                         "unknown-attribute",
                                                         "missing-element",
                                                         "bad-element",
                                                         "unknown-element",
                                                         "unknown-namespace",
                                                         "access-denied",
                                                         "lock-denied",
                                                         "resource-denied",
                                                         "rollback-failed",
                                                         "data-exists",
                                                         "data-missing",
                                                         "operation-not-supported",
                                                         "operation-failed",
                                                         "partial-operation",
                                                         "malformed-message"};

// Handed out when a record cannot be allocated, so that an out-of-memory error can still be
// reported once; its flag says whether someone holds it.
rpc_err_rec_t fallback_record;
// Set by rpc_err_new_record and cleared by rpc_err_free_record; as long as the fallback record is
// not given back, further allocation failures get NULL.
bool fallback_in_use = false;

}  // namespace

const xmlChar *rpc_err_get_errtag(rpc_err_t errtag) {
    QMX_RET_IF_MISSING(errtag >= RPC_ERR_TAG_COUNT, to_xml(ERRTAG_NAMES[RPC_ERR_NONE]));
    return to_xml(ERRTAG_NAMES[errtag]);
}

rpc_err_t rpc_err_get_errtag_enum(const xmlChar *errtag) {
    QMX_RET_IF_MISSING(!errtag, RPC_ERR_NONE);
    for (uint32_t i = 0; i < RPC_ERR_TAG_COUNT; ++i) {
        if (xml_strcmp(errtag, to_xml(ERRTAG_NAMES[i])) == 0) {
            return static_cast<rpc_err_t>(i);
        }
    }
    return RPC_ERR_NONE;
}

const xmlChar *rpc_err_get_severity(rpc_err_sev_t sev) {
    switch (sev) {
        case RPC_ERR_SEV_WARNING:
            return to_xml("warning");
        case RPC_ERR_SEV_ERROR:
            return to_xml("error");
        default:
            QMX_INTERNAL_ERROR();
            return to_xml("");
    }
}

rpc_err_rec_t *rpc_err_new_record(void) {
    auto *err = static_cast<rpc_err_rec_t *>(qmx_mem_zalloc(sizeof(rpc_err_rec_t)));
    if (!err) {
        if (fallback_in_use) {
            return nullptr;
        }
        fallback_in_use = true;
        err = &fallback_record;
    }
    // Both kinds of record pass through here, so nothing from an earlier use of the fallback
    // record remains.
    rpc_err_init_record(err);
    return err;
}

// Overwrites every field, the queue links included, and frees nothing: a record that owns texts or
// sits in a queue must not be passed.
void rpc_err_init_record(rpc_err_rec_t *err) {
    QMX_VOID_IF_MISSING(!err);
    *err = rpc_err_rec_t{};
    dlq_createSQue(&err->error_info);
}

void rpc_err_clean_record(rpc_err_rec_t *err) {
    QMX_VOID_IF_MISSING(!err);
    err->error_res = NO_ERR;
    err->error_type = 0;
    err->error_tag = RPC_ERR_NONE;
    err->error_severity = RPC_ERR_SEV_NONE;
    err->error_tag_name = nullptr;
    // Each owned pointer is cleared after its free, so the emptied record can be filled or cleaned
    // again without a second free.
    qmx_mem_free(err->error_path);
    err->error_path = nullptr;
    qmx_mem_free(err->error_app_tag);
    err->error_app_tag = nullptr;
    qmx_mem_free(err->error_message);
    err->error_message = nullptr;
    err->error_message_lang = nullptr;
    while (auto *info = dlq_dequeRec<rpc_err_info_t>(&err->error_info)) {
        rpc_err_free_info(info);
    }
}

void rpc_err_free_record(rpc_err_rec_t *err) {
    QMX_VOID_QUIET_IF_MISSING(!err);
    rpc_err_clean_record(err);
    if (err == &fallback_record) {
        fallback_in_use = false;
    } else {
        qmx_mem_free(err);
    }
}

void rpc_err_free_recordQ(dlq_hdr_t *errQ) {
    QMX_VOID_IF_MISSING(!errQ);
    while (auto *err = dlq_dequeRec<rpc_err_rec_t>(errQ)) {
        rpc_err_free_record(err);
    }
}

boolean rpc_err_info_is_tree(qmx_btype_t btyp) {
    return btyp == QMX_BT_ANY || btyp == QMX_BT_CONTAINER || btyp == QMX_BT_CHOICE || btyp == QMX_BT_LIST ||
           btyp == QMX_BT_ANYDATA;
}

rpc_err_info_t *rpc_err_new_info(void) {
    return static_cast<rpc_err_info_t *>(qmx_mem_zalloc(sizeof(rpc_err_info_t)));
}

void rpc_err_free_info(rpc_err_info_t *info) {
    QMX_VOID_QUIET_IF_MISSING(!info);
    qmx_mem_free(info->dname);
    qmx_mem_free(info->dval);
    // A value node takes precedence, and v is then not looked at. Text in v.strval is not freed
    // through v, because the owned copy is dval.
    if (info->val_node) {
        val_free_value(info->val_node);
    } else if (rpc_err_info_is_tree(info->val_btype)) {
        val_free_value(info->v.cpxval);
    }
    qmx_mem_free(info);
}

boolean rpc_err_any_errors(const xml_msg_hdr_t *msg) {
    QMX_RET_IF_MISSING(!msg, false);
    return !dlq_isEmpty(&msg->errQ);
}
