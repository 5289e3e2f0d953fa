#pragma once
// Small decisions shared by the XML and JSON value writers.

#include "procdefs.h"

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
