#include "xml_wr.h"

#include <cstdio>
#include <cstring>

#include "log.h"
#include "ses.h"
#include "xml_msg.h"
#include "xml_rd.h"
#include "xml_util.h"

namespace {

bool prefix_mode(const xml_msg_hdr_t *msg) {
    return (msg->flags & XML_MSG_FL_PREFIX) != 0;
}

void put_sep(ses_scb_t *scb, int32_t indent) {
    if (indent < 0) {
        ses_put_char(scb, ' ');
    } else {
        ses_put_indent(scb, indent);
    }
}

bool already_declared(const xmlns_id_t *declared, uint32_t size, xmlns_id_t nsid) {
    for (uint32_t i = 0; declared && i < size && declared[i]; ++i) {
        if (declared[i] == nsid) {
            return true;
        }
    }
    return false;
}

void note_declared(xmlns_id_t *declared, uint32_t size, xmlns_id_t nsid) {
    if (!declared) {
        return;
    }
    for (uint32_t i = 0; i + 1 < size; ++i) {
        if (declared[i] == 0) {
            declared[i] = nsid;
            declared[i + 1] = 0;
            return;
        }
    }
}

void put_attr_value(ses_scb_t *scb, const xmlChar *val, int32_t indent) {
    ses_put_str(scb, to_xml("=\""));
    ses_put_escaped_attrval(scb, val ? val : to_xml(""), indent);
    ses_put_char(scb, '"');
}

// Before an attribute: a space while it fits on the line, else a new line.
void place_attr(ses_scb_t *scb, const xmlChar *name, const xmlChar *val, int32_t indent) {
    const size_t need = xml_strlen(name) + (val ? xml_strlen(val) : 0) + scb->column + 4;
    if (indent < 0 || need < scb->linesize) {
        ses_put_char(scb, ' ');
    } else {
        ses_put_indent(scb, indent);
    }
}

void write_attr_rec(ses_scb_t *scb, xml_msg_hdr_t *msg, const xml_attr_t *attr, xmlns_id_t elem_nsid,
                    int32_t indent, xmlns_id_t *declared) {
    place_attr(scb, attr->attr_qname, attr->attr_val, indent);
    if (attr->attr_ns == xmlns_ns_id() || attr->attr_xmlns_ns) {
        ses_put_str(scb, attr->attr_qname);
        put_attr_value(scb, attr->attr_val, indent);
        note_declared(declared, XML_WR_MAX_DECLARED, attr->attr_xmlns_ns);
        return;
    }
    if (attr->attr_ns) {
        boolean xneeded = false;
        const xmlChar *pfix = xml_msg_get_prefix(msg, elem_nsid, attr->attr_ns, nullptr, &xneeded);
        if (pfix && xneeded && !already_declared(declared, XML_WR_MAX_DECLARED, attr->attr_ns)) {
            xml_wr_write_xmlns_decl(scb, pfix, attr->attr_ns, -1, declared, XML_WR_MAX_DECLARED);
            ses_put_char(scb, ' ');
        }
        if (pfix) {
            ses_put_str(scb, pfix);
            ses_put_char(scb, ':');
        }
    }
    ses_put_str(scb, attr->attr_name);
    put_attr_value(scb, attr->attr_val, indent);
}

void write_attrs(ses_scb_t *scb, xml_msg_hdr_t *msg, const dlq_hdr_t *attrs, xmlns_id_t elem_nsid,
                 int32_t indent, xmlns_id_t *declared) {
    for (auto *attr = dlq_firstRec<xml_attr_t>(attrs); attr && !ses_io_failed(scb);
         attr = dlq_nextRec(attr)) {
        write_attr_rec(scb, msg, attr, elem_nsid, indent, declared);
    }
}

void close_tag(ses_scb_t *scb, int32_t indent, boolean empty) {
    if (!empty) {
        ses_put_char(scb, '>');
        return;
    }
    ses_put_str(scb, to_xml("/>"));
    if (ses_get_mode(scb) == SES_MODE_XMLDOC && indent < 3 * ses_get_indent(scb)) {
        ses_put_char(scb, '\n');
    }
}

void put_default_attr(ses_scb_t *scb, xml_msg_hdr_t *msg) {
    const xmlChar *pfix = xml_msg_get_prefix_xpath(msg, xmlns_wda_id());
    ses_put_char(scb, ' ');
    if (pfix) {
        ses_put_str(scb, pfix);
        ses_put_char(scb, ':');
    }
    ses_put_str(scb, to_xml("default=\"true\""));
}

// The start tag; xpath_nsid, when set, is declared too (QName content).
void begin_elem_ex(ses_scb_t *scb, xml_msg_hdr_t *msg, xmlns_id_t parent_nsid, xmlns_id_t nsid,
                   const xmlChar *elname, const dlq_hdr_t *attrs, boolean isattrq, int32_t indent,
                   boolean empty, xmlns_id_t xpath_nsid, boolean isdefault) {
    if (ses_io_failed(scb)) {
        return;
    }
    ses_put_indent(scb, indent);
    ses_put_char(scb, '<');
    boolean xneeded = false;
    const xmlChar *pfix = xml_msg_get_prefix(msg, parent_nsid, nsid, nullptr, &xneeded);
    if (prefix_mode(msg) && pfix) {
        ses_put_str(scb, pfix);
        ses_put_char(scb, ':');
    }
    ses_put_str(scb, elname);
    if (isdefault && msg->withdef == QMX_WITHDEF_REPORT_ALL_TAGGED) {
        put_default_attr(scb, msg);
    }
    const int32_t attr_indent = indent < 0 ? indent : ses_add_indent(scb, indent);
    xmlns_id_t declared[XML_WR_MAX_DECLARED + 1] = {};
    const bool has_attrs = attrs && !dlq_isEmpty(attrs);
    if (has_attrs && isattrq) {
        write_attrs(scb, msg, attrs, nsid, attr_indent, declared);
    }
    if (xneeded) {
        xml_wr_write_xmlns_decl(scb, prefix_mode(msg) ? pfix : nullptr, nsid, has_attrs ? attr_indent : -1,
                                declared, XML_WR_MAX_DECLARED);
    }
    if (xpath_nsid) {
        const xmlChar *xpfix = xml_msg_get_prefix_xpath(msg, xpath_nsid);
        if (!xpfix) {
            QMX_INTERNAL_ERROR();
            return;
        }
        xml_wr_write_xmlns_decl(scb, xpfix, xpath_nsid, -1, declared, XML_WR_MAX_DECLARED);
    }
    close_tag(scb, indent, empty);
}

}  // namespace

void xml_wr_write_xmlns_decl(ses_scb_t *scb, const xmlChar *pfix, xmlns_id_t nsid, int32_t indent,
                             xmlns_id_t *declared, uint32_t declared_size) {
    QMX_VOID_IF_MISSING(!scb);
    if (ses_omit_xmlns(scb)) {
        return;
    }
    const xmlChar *uri = xmlns_get_ns_name(nsid);
    if (!uri) {
        QMX_INTERNAL_ERROR();
        return;
    }
    if (already_declared(declared, declared_size, nsid)) {
        log_debug3("\nxml_wr: skip xmlns duplicate (%u=%s)", nsid, to_char(uri));
        return;
    }
    put_sep(scb, indent);
    ses_put_str(scb, to_xml("xmlns"));
    if (pfix && *pfix) {
        ses_put_char(scb, ':');
        ses_put_str(scb, pfix);
    }
    put_attr_value(scb, uri, -1);
    note_declared(declared, declared_size, nsid);
}

void xml_wr_begin_elem_ex(ses_scb_t *scb, xml_msg_hdr_t *msg, xmlns_id_t parent_nsid, xmlns_id_t nsid,
                          const xmlChar *elname, const dlq_hdr_t *attrs, boolean isattrq, int32_t indent,
                          boolean empty) {
    QMX_VOID_IF_MISSING(!scb || !msg || !elname);
    begin_elem_ex(scb, msg, parent_nsid, nsid, elname, attrs, isattrq, indent, empty, 0, false);
}

void xml_wr_begin_elem(ses_scb_t *scb, xml_msg_hdr_t *msg, xmlns_id_t parent_nsid, xmlns_id_t nsid,
                       const xmlChar *elname, int32_t indent) {
    xml_wr_begin_elem_ex(scb, msg, parent_nsid, nsid, elname, nullptr, false, indent, false);
}

void xml_wr_empty_elem(ses_scb_t *scb, xml_msg_hdr_t *msg, xmlns_id_t parent_nsid, xmlns_id_t nsid,
                       const xmlChar *elname, int32_t indent) {
    xml_wr_begin_elem_ex(scb, msg, parent_nsid, nsid, elname, nullptr, false, indent, true);
}

void xml_wr_end_elem(ses_scb_t *scb, xml_msg_hdr_t *msg, xmlns_id_t nsid, const xmlChar *elname,
                     int32_t indent) {
    QMX_VOID_IF_MISSING(!scb || !msg || !elname);
    if (ses_io_failed(scb)) {
        return;
    }
    ses_put_indent(scb, indent);
    ses_put_str(scb, to_xml("</"));
    if (prefix_mode(msg) && nsid) {
        boolean xneeded = false;
        if (const xmlChar *pfix = xml_msg_get_prefix(msg, 0, nsid, nullptr, &xneeded)) {
            ses_put_str(scb, pfix);
            ses_put_char(scb, ':');
        }
    }
    ses_put_str(scb, elname);
    ses_put_char(scb, '>');
}

void xml_wr_string_elem(ses_scb_t *scb, xml_msg_hdr_t *msg, const xmlChar *str, xmlns_id_t parent_nsid,
                        xmlns_id_t nsid, const xmlChar *elname, const dlq_hdr_t *attrs, boolean isattrq,
                        int32_t indent) {
    QMX_VOID_IF_MISSING(!scb || !msg || !elname);
    begin_elem_ex(scb, msg, parent_nsid, nsid, elname, attrs, isattrq, indent, false, 0, false);
    if (str) {
        ses_put_escaped_content(scb, str, indent);
    }
    xml_wr_end_elem(scb, msg, nsid, elname, -1);
}

void xml_wr_uint_elem(ses_scb_t *scb, xml_msg_hdr_t *msg, uint32_t num, xmlns_id_t parent_nsid,
                      xmlns_id_t nsid, const xmlChar *elname, const dlq_hdr_t *attrs, boolean isattrq,
                      int32_t indent) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u", num);
    xml_wr_string_elem(scb, msg, to_xml(buf), parent_nsid, nsid, elname, attrs, isattrq, indent);
}

void xml_wr_qname_elem(ses_scb_t *scb, xml_msg_hdr_t *msg, xmlns_id_t val_nsid, const xmlChar *str,
                       xmlns_id_t parent_nsid, xmlns_id_t nsid, const xmlChar *elname, const dlq_hdr_t *attrs,
                       boolean isattrq, int32_t indent, boolean isdefault) {
    QMX_VOID_IF_MISSING(!scb || !msg || !elname);
    begin_elem_ex(scb, msg, parent_nsid, nsid, elname, attrs, isattrq, indent, false, val_nsid, isdefault);
    if (const xmlChar *pfix = val_nsid ? xml_msg_get_prefix_xpath(msg, val_nsid) : nullptr) {
        ses_put_str(scb, pfix);
        ses_put_char(scb, ':');
    }
    if (str) {
        ses_put_escaped_content(scb, str, indent);
    }
    xml_wr_end_elem(scb, msg, nsid, elname, -1);
}

void xml_wr_buff(ses_scb_t *scb, const xmlChar *buff, uint32_t bufflen) {
    QMX_VOID_IF_MISSING(!scb || !buff);
    for (uint32_t i = 0; i < bufflen && !ses_io_failed(scb); ++i) {
        ses_put_char(scb, buff[i]);
    }
}
