#pragma once
// XML element writers on a session's output: start tags with prefixes, namespace
// declarations and attributes, empty elements, end tags and whole simple elements, with
// indentation and line fitting.

#include <cstdint>
#include <cstdio>

#include "dlq.h"
#include "getcb.h"
#include "procdefs.h"
#include "qmx_enums.h"
#include "status.h"
#include "xmlns.h"

struct ses_scb_t;
struct xml_msg_hdr_t;
struct val_value_t;

// Called for each node before output; a node it rejects is not written.
using xml_wr_testfn_t = boolean (*)(xml_msg_hdr_t *msg, qmx_withdefaults_t withdef, val_value_t *val);

// Namespace ids declared on one start tag, 0-terminated.
inline constexpr uint32_t XML_WR_MAX_DECLARED = 256;

// attrs holds xml_attr_t records when isattrq is set (metadata values otherwise).
void xml_wr_begin_elem_ex(ses_scb_t *scb, xml_msg_hdr_t *msg, xmlns_id_t parent_nsid, xmlns_id_t nsid,
                          const xmlChar *elname, const dlq_hdr_t *attrs, boolean isattrq, int32_t indent,
                          boolean empty);
void xml_wr_begin_elem(ses_scb_t *scb, xml_msg_hdr_t *msg, xmlns_id_t parent_nsid, xmlns_id_t nsid,
                       const xmlChar *elname, int32_t indent);
void xml_wr_empty_elem(ses_scb_t *scb, xml_msg_hdr_t *msg, xmlns_id_t parent_nsid, xmlns_id_t nsid,
                       const xmlChar *elname, int32_t indent);
void xml_wr_end_elem(ses_scb_t *scb, xml_msg_hdr_t *msg, xmlns_id_t nsid, const xmlChar *elname,
                     int32_t indent);
void xml_wr_string_elem(ses_scb_t *scb, xml_msg_hdr_t *msg, const xmlChar *str, xmlns_id_t parent_nsid,
                        xmlns_id_t nsid, const xmlChar *elname, const dlq_hdr_t *attrs, boolean isattrq,
                        int32_t indent);
void xml_wr_uint_elem(ses_scb_t *scb, xml_msg_hdr_t *msg, uint32_t num, xmlns_id_t parent_nsid,
                      xmlns_id_t nsid, const xmlChar *elname, const dlq_hdr_t *attrs, boolean isattrq,
                      int32_t indent);
void xml_wr_qname_elem(ses_scb_t *scb, xml_msg_hdr_t *msg, xmlns_id_t val_nsid, const xmlChar *str,
                       xmlns_id_t parent_nsid, xmlns_id_t nsid, const xmlChar *elname, const dlq_hdr_t *attrs,
                       boolean isattrq, int32_t indent, boolean isdefault);
void xml_wr_buff(ses_scb_t *scb, const xmlChar *buff, uint32_t bufflen);

// One xmlns declaration; skipped when the session omits namespaces or the id is already in
// the declared list (which it then joins). The URI is escaped: temporary namespaces come
// from devices.
void xml_wr_write_xmlns_decl(ses_scb_t *scb, const xmlChar *pfix, xmlns_id_t nsid, int32_t indent,
                             xmlns_id_t *declared, uint32_t declared_size);

// ---- value trees

// The content of a value (its children for a complex value), not its own element.
void xml_wr_check_val(ses_scb_t *scb, xml_msg_hdr_t *msg, val_value_t *val, int32_t indent,
                      xml_wr_testfn_t testfn);
void xml_wr_val(ses_scb_t *scb, xml_msg_hdr_t *msg, val_value_t *val, int32_t indent);
// The value's whole element.
void xml_wr_full_check_val(ses_scb_t *scb, xml_msg_hdr_t *msg, val_value_t *val, int32_t indent,
                           xml_wr_testfn_t testfn, boolean expand);
void xml_wr_full_val(ses_scb_t *scb, xml_msg_hdr_t *msg, val_value_t *val, int32_t indent);
// Whole element; a value without parent takes parent_nsid as its parent's namespace.
void xml_wr_full_check_val2(ses_scb_t *scb, xml_msg_hdr_t *msg, val_value_t *val, int32_t indent,
                            xml_wr_testfn_t testfn, boolean force_xmlns, boolean expand,
                            xmlns_id_t parent_nsid);
void xml_wr_max_check_val(ses_scb_t *scb, xml_msg_hdr_t *msg, val_value_t *val, int32_t indent,
                          xml_wr_testfn_t testfn, boolean force_xmlns);
// The whole element under a replacement namespace and name; no origin attributes.
void xml_wr_max_check_val_force(ses_scb_t *scb, xml_msg_hdr_t *msg, val_value_t *val, int32_t indent,
                                xml_wr_testfn_t testfn, boolean force_xmlns, xmlns_id_t nsid,
                                const xmlChar *name);
// The whole element with origin attributes wherever the NMDA parameters ask for them.
void xml_wr_full_val2(ses_scb_t *scb, xml_msg_hdr_t *msg, val_value_t *val, int32_t indent);
// Whole element; show_passwords adds to the header's flag for this subtree (requests).
void xml_wr_file_write_check_val(ses_scb_t *scb, xml_msg_hdr_t *msg, val_value_t *val, int32_t indent,
                                 xml_wr_testfn_t testfn, boolean expand, boolean show_passwords);
struct obj_template_t;
// Every instance of one child object of the parent; only the first once the depth limit is
// reached.
void xml_wr_check_child_obj(ses_scb_t *scb, xml_msg_hdr_t *msg, val_value_t *parent,
                            obj_template_t *child_obj, int32_t indent, xml_wr_testfn_t testfn);
// One child object of the parent through a retrieval walk.
void xml_wr_check_child_obj_ex(ses_scb_t *scb, xml_msg_hdr_t *msg, val_value_t *parent,
                               obj_template_t *child_obj, int32_t indent, xml_wr_testfn_t testfn);

// The walk record of a retrieval walk: the head the walk reads, and whether virtual values
// are expanded.
struct xml_wr_walk_t : getcb_walk_head_t {
    boolean expand;
};

struct getcb_get2_t;
struct obj_template_t;
// The retrieval-walk callback: events 1 start, 2 terminal value, 3 end; answers 1 continue,
// 2 fetch failed, 3 skip the children, 4 stop.
uint32_t xml_wr_get2_walker(uint32_t event, getcb_get2_t *get2cb, obj_template_t *obj, val_value_t *val,
                            void *walkdata);

// ---- files
// Passwords: the by-path writers and xml_wr_open_file_ex write the real text (the files go
// to devices or are read back). xml_wr_check_open_file(_ex), the printer's display entry,
// writes "****": its target may be the terminal or the log. The printer's save form to a
// file writes through xml_wr_open_file_ex.
// Results: 3, 100 (cannot open), 102 (close failed), 103 (a write or the flush failed), 233.

status_t xml_wr_check_open_file_ex(FILE *fp, val_value_t *val, dlq_hdr_t *attrs, boolean docmode,
                                   boolean xmlhdr, boolean withns, boolean expand, boolean withmeta,
                                   boolean use_val_meta, int32_t startindent, int32_t indent,
                                   xml_wr_testfn_t testfn);
status_t xml_wr_check_open_file(FILE *fp, val_value_t *val, dlq_hdr_t *attrs, boolean docmode, boolean xmlhdr,
                                boolean withns, boolean expand, boolean withmeta, int32_t startindent,
                                int32_t indent, xml_wr_testfn_t testfn);
status_t xml_wr_open_file_ex(FILE *fp, val_value_t *val, dlq_hdr_t *attrs, boolean docmode, boolean xmlhdr,
                             boolean withns, boolean expand, boolean withmeta, boolean use_val_meta,
                             int32_t startindent, int32_t indent, xml_wr_testfn_t testfn);
// A regular file (or a new one) is replaced through a 0600 sibling temporary, so a failed
// write leaves it whole; any other existing target (a FIFO, a device) is written in place.
status_t xml_wr_check_file(const xmlChar *filespec, val_value_t *val, dlq_hdr_t *attrs, boolean docmode,
                           boolean xmlhdr, boolean withns, boolean expand, boolean withmeta,
                           int32_t startindent, int32_t indent, xml_wr_testfn_t testfn, boolean sync);
status_t xml_wr_file(const xmlChar *filespec, val_value_t *val, dlq_hdr_t *attrs, boolean docmode,
                     boolean xmlhdr, boolean withns, boolean expand, boolean withmeta, int32_t startindent,
                     int32_t indent);
