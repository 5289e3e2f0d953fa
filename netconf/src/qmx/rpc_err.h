#pragma once
// rpc-error records of a message and their error-info entries, the error-tag table and the
// severities. Printing them is rpc_err_dump's, which needs the value printer.

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"
#include "qmx_num.h"
#include "qmx_types.h"
#include "status.h"
#include "xmlns.h"

struct val_value_t;
struct xml_msg_hdr_t;

// The NETCONF error-tag values, in the order of their names.
enum rpc_err_t : uint32_t {
    RPC_ERR_NONE = 0,
    RPC_ERR_IN_USE = 1,
    RPC_ERR_INVALID_VALUE = 2,
    RPC_ERR_TOO_BIG = 3,
    RPC_ERR_MISSING_ATTRIBUTE = 4,
    RPC_ERR_BAD_ATTRIBUTE = 5,
    RPC_ERR_UNKNOWN_ATTRIBUTE = 6,
    RPC_ERR_MISSING_ELEMENT = 7,
    RPC_ERR_BAD_ELEMENT = 8,
    RPC_ERR_UNKNOWN_ELEMENT = 9,
    RPC_ERR_UNKNOWN_NAMESPACE = 10,
    RPC_ERR_ACCESS_DENIED = 11,
    RPC_ERR_LOCK_DENIED = 12,
    RPC_ERR_RESOURCE_DENIED = 13,
    RPC_ERR_ROLLBACK_FAILED = 14,
    RPC_ERR_DATA_EXISTS = 15,
    RPC_ERR_DATA_MISSING = 16,
    RPC_ERR_OPERATION_NOT_SUPPORTED = 17,
    RPC_ERR_OPERATION_FAILED = 18,
    RPC_ERR_PARTIAL_OPERATION = 19,
    RPC_ERR_MALFORMED_MESSAGE = 20,
};
inline constexpr uint32_t RPC_ERR_TAG_COUNT = 21;

enum rpc_err_sev_t : uint32_t {
    RPC_ERR_SEV_NONE = 0,
    RPC_ERR_SEV_WARNING = 1,
    RPC_ERR_SEV_ERROR = 2,
};

// One error-info entry. A value node, when present, holds the whole entry and nothing else
// is read. Otherwise the value is text (v.strval, usually dval), a number, or, for base types
// any, container, choice, list and anydata, a value tree (v.cpxval, owned).
struct rpc_err_info_t {
    dlq_hdr_t qhdr;
    val_value_t *val_node;  // owned
    const xmlChar *name;    // not owned unless it is dname
    xmlChar *dname;         // owned
    xmlChar *dval;          // owned
    boolean isqname;        // the value is a qualified name: val_nsid and v.strval
    qmx_btype_t val_btype;
    xmlns_id_t val_nsid;
    union {
        const xmlChar *strval;
        qmx_num_t numval;
        val_value_t *cpxval;
    } v;
};

struct rpc_err_rec_t {
    dlq_hdr_t qhdr;
    status_t error_res;
    uint32_t error_type;  // layer (qmx_layer_t)
    rpc_err_t error_tag;
    rpc_err_sev_t error_severity;
    const xmlChar *error_tag_name;  // not owned: a table name
    xmlChar *error_app_tag;         // owned
    xmlChar *error_path;            // owned
    xmlChar *error_message;         // owned
    const xmlChar *error_message_lang;
    dlq_hdr_t error_info;  // rpc_err_info_t
};

// The name of an error-tag value; a value past the table is an internal error and "none".
const xmlChar *rpc_err_get_errtag(rpc_err_t errtag);
// The value of an error-tag name; unknown names 0, a missing name an internal error and 0.
rpc_err_t rpc_err_get_errtag_enum(const xmlChar *errtag);
// "warning" or "error"; any other value is an internal error and "".
const xmlChar *rpc_err_get_severity(rpc_err_sev_t sev);

// A zeroed record with an empty info queue. When memory runs out one static fallback record
// is handed out instead, once: while it is in use a second failure answers NULL.
rpc_err_rec_t *rpc_err_new_record(void);
void rpc_err_init_record(rpc_err_rec_t *err);
// Empties the record in place: owned texts and every info entry freed, the rest cleared.
void rpc_err_clean_record(rpc_err_rec_t *err);
// Cleans and frees the record; the fallback record is only marked free again. NULL ignored.
void rpc_err_free_record(rpc_err_rec_t *err);
// Frees every record of the queue; the queue itself stays.
void rpc_err_free_recordQ(dlq_hdr_t *errQ);

// Whether an entry of that base type holds its value as a tree (v.cpxval).
boolean rpc_err_info_is_tree(qmx_btype_t btyp);
// A zeroed entry; NULL when out of memory.
rpc_err_info_t *rpc_err_new_info(void);
void rpc_err_free_info(rpc_err_info_t *info);

// True when the message header holds at least one rpc-error.
boolean rpc_err_any_errors(const xml_msg_hdr_t *msg);
