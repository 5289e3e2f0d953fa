/*
 * Builds and frees message records and names the reply types. rpc_new_msg zeroes a record, sets up
 * its header and queues and gives it a new input value; rpc_new_output_msg does the same and then
 * clears the input attribute pointer. Values and attributes still queued go with the message in
 * rpc_free_msg.
 */
#include "rpc.h"

#include "qmx_mem.h"
#include "val.h"
#include "xml_rd.h"

namespace {

// Indexed by rpc_reply_type_t, so the order must follow that enum.
constexpr const char *REPLY_TYPE_NAMES[] = {"none", "ok", "error", "data"};

void free_valQ(dlq_hdr_t *que) {
    while (auto *val = dlq_dequeRec<val_value_t>(que)) {
        val_free_value(val);
    }
}

}  // namespace

rpc_msg_t *rpc_new_msg(void) {
    auto *msg = static_cast<rpc_msg_t *>(qmx_mem_zalloc(sizeof(rpc_msg_t)));
    if (!msg) {
        return nullptr;
    }
    xml_msg_init_hdr(&msg->mhdr);
    dlq_createSQue(&msg->rpc_dataQ);
    dlq_createSQue(&msg->rpc_data2Q);
    dlq_createSQue(&msg->rpc_errdataQ);
    dlq_createSQue(&msg->rpc_attrs);
    msg->rpc_in_attrs = &msg->rpc_attrs;
    msg->rpc_top_flag = 1;
    msg->rpc_input = val_new_value();
    if (!msg->rpc_input) {
        // The header and queues are ready by now, so the normal free routine can take the
        // half-built record.
        rpc_free_msg(msg);
        return nullptr;
    }
    return msg;
}

rpc_msg_t *rpc_new_output_msg(void) {
    rpc_msg_t *msg = rpc_new_msg();
    if (msg) {
        msg->rpc_in_attrs = nullptr;
    }
    return msg;
}

void rpc_free_msg(rpc_msg_t *msg) {
    QMX_VOID_QUIET_IF_MISSING(!msg);
    xml_msg_clean_hdr(&msg->mhdr);
    val_free_value(msg->rpc_input);
    free_valQ(&msg->rpc_dataQ);
    free_valQ(&msg->rpc_data2Q);
    free_valQ(&msg->rpc_errdataQ);
    while (auto *attr = dlq_dequeRec<xml_attr_t>(&msg->rpc_attrs)) {
        xml_free_attr(attr);
    }
    qmx_mem_free(msg);
}

const xmlChar *rpc_msg_get_reply_type(rpc_reply_type_t rpytype) {
    QMX_RET_IF_MISSING(rpytype > RPC_RPY_DATA, to_xml(REPLY_TYPE_NAMES[RPC_RPY_NONE]));
    return to_xml(REPLY_TYPE_NAMES[rpytype]);
}

void rpc_msg_add_error_data(rpc_msg_t *msg, val_value_t *errdata) {
    QMX_VOID_IF_MISSING(!msg || !errdata);
    dlq_enque(&errdata->qhdr, &msg->rpc_errdataQ);
}
