#pragma once
// rpc-error records of a message: the least layer that message clean-up needs.

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"
#include "status.h"

struct val_value_t;

// One error-info entry; a value node, when present, holds the whole entry.
struct rpc_err_info_t {
    dlq_hdr_t qhdr;
    val_value_t *val_node;  // owned
    const xmlChar *name;
    xmlChar *dname;   // owned
    xmlChar *strval;  // owned
};

struct rpc_err_rec_t {
    dlq_hdr_t qhdr;
    status_t error_res;
    uint32_t error_type;  // layer
    uint32_t error_tag;
    uint32_t error_severity;
    const xmlChar *error_tag_name;  // not owned
    xmlChar *error_app_tag;         // owned
    xmlChar *error_path;            // owned
    xmlChar *error_message;         // owned
    const xmlChar *error_message_lang;
    dlq_hdr_t error_info;  // rpc_err_info_t
};

// NULL when out of memory.
rpc_err_rec_t *rpc_err_new_record(void);
void rpc_err_free_record(rpc_err_rec_t *err);
rpc_err_info_t *rpc_err_new_info(void);
void rpc_err_free_info(rpc_err_info_t *info);
// Frees every record of the queue; the queue itself stays.
void rpc_err_clean_errQ(dlq_hdr_t *errQ);
