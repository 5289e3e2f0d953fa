#pragma once
// Printing rpc-error records for people: to the log at a chosen level or to the audit log.

#include "log.h"
#include "procdefs.h"

struct rpc_err_rec_t;
struct xml_msg_hdr_t;

// One record: its status, tag, layer and severity, the app-tag, path, language and message
// that are set, then each error-info entry. Without audit nothing is printed while the log
// level is below level; with audit everything goes to the audit log.
void rpc_err_dump_record(const rpc_err_rec_t *err, log_debug_t level, boolean audit);
// Every record of the header's error queue, to the log at level.
void rpc_err_dump_errors(const xml_msg_hdr_t *msg, log_debug_t level);
// Every record of the header's error queue, to the audit log.
void rpc_err_audit_errors(const xml_msg_hdr_t *msg);
