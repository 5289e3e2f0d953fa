#pragma once
// A GET2 control block to and from the get-request and get-response messages (the schema
// objects of the messages come from the caller); with copyflag clear values are moved out
// of the source.

#include <cstdint>

#include "getcb.h"
#include "procdefs.h"
#include "status.h"

struct obj_template_t;
struct val_value_t;
struct xml_msg_hdr_t;

getcb_get2_t *getcb_request_val_to_get2cb(val_value_t *reqval, boolean copyflag, status_t *res);
val_value_t *getcb_get2cb_to_request_val(getcb_get2_t *get2cb, obj_template_t *reqobj, boolean copyflag,
                                         xml_msg_hdr_t *msg, status_t *res);
getcb_get2_t *getcb_response_val_to_get2cb(val_value_t *rpyval, boolean copyflag, status_t *res);
val_value_t *getcb_get2cb_to_response_val(getcb_get2_t *get2cb, obj_template_t *rpyobj, boolean copyflag,
                                          status_t *res);
// The "flags" text of a request: the names of the set flags, each followed by one space
// except "pre-process"; "with-origin" when the message asks for origins. NULL when out of
// memory; the caller frees it.
xmlChar *getcb_get2cb_flags_text(const getcb_get2_t *get2cb, const xml_msg_hdr_t *msg);
status_t getcb_replace_response_get2cb(getcb_get2_t *src, getcb_get2_t *dest, boolean clean);
status_t getcb_transfer_response_get2cb(getcb_get2_t *src, getcb_get2_t *dest);
