#pragma once
// RPC message records: the header of an outgoing message when value trees are written
// through an internal session (the XML and JSON file writers), and the reply-type names.

#include <cstdint>

#include "dlq.h"
#include "xml_msg.h"

struct val_value_t;

// What a reply carries.
enum rpc_reply_type_t : uint32_t {
    RPC_RPY_NONE = 0,
    RPC_RPY_OK = 1,
    RPC_RPY_ERROR = 2,
    RPC_RPY_DATA = 3,
};

struct rpc_msg_t {
    dlq_hdr_t qhdr;
    xml_msg_hdr_t mhdr;
    dlq_hdr_t *rpc_in_attrs;  // attributes of the top element; not owned
    uint32_t rpc_top_flag;    // 1 at creation
    val_value_t *rpc_input;   // owned
    dlq_hdr_t rpc_dataQ;      // val_value_t, owned
    dlq_hdr_t rpc_data2Q;     // val_value_t, owned
    dlq_hdr_t rpc_errdataQ;   // val_value_t, owned
    dlq_hdr_t rpc_attrs;      // xml_attr_t, owned
};

// NULL when out of memory (nothing is left allocated).
rpc_msg_t *rpc_new_msg(void);
// A message for file output: no input attribute queue.
rpc_msg_t *rpc_new_output_msg(void);
// NULL is ignored.
void rpc_free_msg(rpc_msg_t *msg);

// The name of a reply type; any other value is an internal error and "none".
const xmlChar *rpc_msg_get_reply_type(rpc_reply_type_t rpytype);
// Appends the value to the message's error-data queue, which then owns it; a missing
// argument is an internal error and nothing is added.
void rpc_msg_add_error_data(rpc_msg_t *msg, val_value_t *errdata);
