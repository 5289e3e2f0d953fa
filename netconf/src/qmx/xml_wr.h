#pragma once
// XML element writers on a session's output: start tags with prefixes, namespace
// declarations and attributes, empty elements, end tags and whole simple elements, with
// indentation and line fitting.

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"
#include "status.h"
#include "xmlns.h"

struct ses_scb_t;
struct xml_msg_hdr_t;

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
