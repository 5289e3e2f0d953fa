#pragma once
// RPC message records: the least layer that the XML and JSON file writers use.

#include <cstdint>

#include "dlq.h"
#include "xml_msg.h"

struct val_value_t;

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
