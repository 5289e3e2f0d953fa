#pragma once
// Value trees as JSON in the YANG style: objects for containers and list entries, arrays for
// lists and leaf-lists, member names qualified with the module name where the namespace
// changes, 64-bit numbers and decimals as strings, and "@" members for metadata. Writes go
// through a session's checked writers; a write that fails sets the session's output-error
// flag, and every further write is skipped.
//
// anyxml content in a namespace no module declares (its URI kept by the XML reader) has no
// JSON name, since RFC 7951 names namespaces by module: such a write is refused with 229
// (unknown namespace) instead of moving the node into another namespace or dropping it.
//
// Passwords: json_wr_val (request bodies) and the writers by path (exports and saves) write
// the real text; the open-file writers (the printer's display entry) write "****" unless
// the header asks for the real text.

#include <cstdint>
#include <cstdio>

#include "procdefs.h"
#include "qmx_types.h"
#include "status.h"
#include "xml_wr.h"
#include "xmlns.h"

struct ses_scb_t;
struct xml_msg_hdr_t;
struct val_value_t;
struct obj_template_t;

// ---- value writers

// The recursive writer. top: "{" before and, with close, "}" after; first: no "," before;
// first_inst: the member name (and "[" for an array) comes first; array_item: the value is
// an element of an open array; close_array: the array ends after this value; as_array: the
// value is written as an array element even when its object is no list or leaf-list.
// nsid_override and name_override replace the member's module and name when set; wrap_leaf
// wraps a lone leaf written as the top value in "{" and "}".
status_t write_json_value(ses_scb_t *scb, xml_msg_hdr_t *msg, xmlns_id_t parent_nsid, val_value_t *val,
                          int32_t indent, xml_wr_testfn_t testfn, boolean top, boolean close, boolean first,
                          boolean first_inst, boolean array_item, boolean close_array, boolean as_array,
                          xmlns_id_t nsid_override, const xmlChar *name_override, boolean wrap_leaf);

// A whole value as a top-level object; passwords are written as they are.
status_t json_wr_val(ses_scb_t *scb, xml_msg_hdr_t *msg, xmlns_id_t parent_nsid, val_value_t *val,
                     int32_t indent, xml_wr_testfn_t testfn);
status_t json_wr_val_name(ses_scb_t *scb, xml_msg_hdr_t *msg, xmlns_id_t parent_nsid, val_value_t *val,
                          int32_t indent, xml_wr_testfn_t testfn, xmlns_id_t nsid_override,
                          const xmlChar *name_override);
// json_wr_val with the top member named by modname instead of the module of the value's
// namespace (a server may know a module by another name than the library does).
status_t json_wr_val_as(ses_scb_t *scb, xml_msg_hdr_t *msg, val_value_t *val, int32_t indent,
                        const xmlChar *modname);
status_t json_wr_val_ex(ses_scb_t *scb, xml_msg_hdr_t *msg, xmlns_id_t parent_nsid, val_value_t *val,
                        int32_t indent, xml_wr_testfn_t testfn, boolean top, boolean close, boolean first,
                        boolean first_inst, boolean array_item, boolean close_array, boolean as_array);
status_t json_wr_val_ex_name(ses_scb_t *scb, xml_msg_hdr_t *msg, xmlns_id_t parent_nsid, val_value_t *val,
                             int32_t indent, xml_wr_testfn_t testfn, boolean top, boolean close,
                             boolean first, boolean first_inst, boolean array_item, boolean close_array,
                             boolean as_array, xmlns_id_t nsid_override, const xmlChar *name_override);

// Every stored instance of one child object of the parent (only the first at the depth
// limit). *wrote: on entry, whether a member came before in the object (a "," goes first);
// on return, also whether this call wrote anything. With close_object a "}" follows at the
// indent when this call wrote something and the child is not anyxml.
status_t json_wr_check_child_obj(ses_scb_t *scb, xml_msg_hdr_t *msg, val_value_t *parent,
                                 obj_template_t *child_obj, int32_t indent, xml_wr_testfn_t testfn,
                                 boolean close_object, boolean *wrote);
status_t json_wr_check_child_obj_ex(ses_scb_t *scb, xml_msg_hdr_t *msg, val_value_t *parent,
                                    obj_template_t *child_obj, int32_t indent, xml_wr_testfn_t testfn,
                                    boolean close_object, boolean *wrote);

// ---- framing helpers; a missing session or name is an internal error

void json_wr_start_object(ses_scb_t *scb, xml_msg_hdr_t *msg, const xmlChar *modname, const xmlChar *name,
                          int32_t indent);
void json_wr_start_object_ex(ses_scb_t *scb, xml_msg_hdr_t *msg, const xmlChar *modname, const xmlChar *name,
                             int32_t indent, boolean open_outer, boolean open_inner);
void json_wr_start_object_val(ses_scb_t *scb, xml_msg_hdr_t *msg, val_value_t *val, int32_t indent);
void json_wr_start_object_obj(ses_scb_t *scb, xml_msg_hdr_t *msg, const xmlChar *modname, const xmlChar *name,
                              obj_template_t *obj, int32_t indent);
void json_wr_end_object(ses_scb_t *scb, xml_msg_hdr_t *msg, int32_t indent);
void json_wr_start_array(ses_scb_t *scb, xml_msg_hdr_t *msg, int32_t indent);
void json_wr_start_array_obj(ses_scb_t *scb, xml_msg_hdr_t *msg, const xmlChar *modname, const xmlChar *name,
                             obj_template_t *obj, int32_t indent);
void json_wr_start_array_val(ses_scb_t *scb, xml_msg_hdr_t *msg, val_value_t *val, int32_t indent,
                             boolean open);
void json_wr_end_array(ses_scb_t *scb, xml_msg_hdr_t *msg, int32_t indent);
// One simple member: empty type "[null]", boolean and numbers bare, everything else quoted.
void json_wr_simval_line2(ses_scb_t *scb, xml_msg_hdr_t *msg, const xmlChar *modname, const xmlChar *name,
                          const xmlChar *text, qmx_btype_t btyp, int32_t indent, boolean first);
void json_wr_simval_line(ses_scb_t *scb, xml_msg_hdr_t *msg, const xmlChar *name, const xmlChar *text,
                         qmx_btype_t btyp, int32_t indent, boolean first);
void json_wr_output_null(ses_scb_t *scb, int32_t indent);

// ---- files
// Results: 3, 100 (cannot open), 102 (close failed), 103 (a write or the flush failed, or a
// value could not be printed), 229 (anyxml content of no module's namespace), 233.

status_t json_wr_check_open_file_ex(FILE *fp, val_value_t *val, int32_t startindent, int32_t indent,
                                    xml_wr_testfn_t testfn, boolean with_modnames, boolean leaf_space);
status_t json_wr_check_open_file(FILE *fp, val_value_t *val, int32_t startindent, int32_t indent,
                                 xml_wr_testfn_t testfn);
status_t json_wr_check_open_file_mod(FILE *fp, val_value_t *val, int32_t startindent, int32_t indent,
                                     xml_wr_testfn_t testfn, boolean with_modnames);
// A regular file (or a new one) is replaced through a 0600 sibling temporary, so a failed
// write leaves it whole; any other existing target (a FIFO, a device) is written in place.
status_t json_wr_check_file(const xmlChar *filespec, val_value_t *val, int32_t startindent, int32_t indent,
                            xml_wr_testfn_t testfn);
status_t json_wr_check_file_mod(const xmlChar *filespec, val_value_t *val, int32_t startindent,
                                int32_t indent, xml_wr_testfn_t testfn, boolean with_modnames);
status_t json_wr_check_file_ex(const xmlChar *filespec, val_value_t *val, int32_t startindent, int32_t indent,
                               xml_wr_testfn_t testfn, boolean with_modnames, boolean leaf_space);
status_t json_wr_file(const xmlChar *filespec, val_value_t *val, int32_t startindent, int32_t indent);
status_t json_wr_file_mod(const xmlChar *filespec, val_value_t *val, int32_t startindent, int32_t indent,
                          boolean with_modnames);
status_t json_wr_file_ex(const xmlChar *filespec, val_value_t *val, int32_t startindent, int32_t indent,
                         boolean with_modnames, boolean leaf_space);
