#pragma once
// Small decisions shared by the XML and JSON value writers.

#include <cstdint>
#include <cstdio>

#include "procdefs.h"
#include "status.h"

struct rpc_msg_t;
struct ses_scb_t;
struct xml_msg_hdr_t;
struct obj_template_t;
struct val_value_t;

// False when All-in-One retrieval skips the node.
boolean wr_util_check_start_depth(const xml_msg_hdr_t *msg, const obj_template_t *obj);
boolean wr_util_fit_on_line(const ses_scb_t *scb, const val_value_t *val);
// Mode report-all-tagged.
boolean wr_util_need_default_attr(const xml_msg_hdr_t *msg);
boolean wr_util_need_origin_attr(const xml_msg_hdr_t *msg);
// The children are written one by one, without key ordering.
boolean wr_util_need_skip_any(const val_value_t *val);

// Writes into the caller's open file through an internal session (indent step at most 9)
// and a new output message; write fills the session and finishes its message. The file
// stays open. After a good write, a failed session write or flush gives
// ERR_SYS_CANNOT_WRITE_FILE.
using wr_util_file_fn = status_t (*)(ses_scb_t *scb, rpc_msg_t *rpc, const void *cookie);
status_t wr_util_write_open_file(FILE *fp, int32_t indent, wr_util_file_fn write, const void *cookie);
