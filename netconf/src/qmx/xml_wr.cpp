/*
 * Turns value trees, and single elements given by name, into XML text on a session's output. Start
 * tags go through begin_elem_ex, which settles the prefix, attributes and namespace declarations
 * of one tag before closing it; value trees recurse through write_full, write_element,
 * write_content and write_children. The session carries the output column and the failure flags,
 * and the message header carries the prefix map, password setting and current depth, so a depth
 * raised for an element must be lowered again after it. A retrieval can instead drive the output
 * by events, with xml_wr_get2_walker keeping the indent between calls. The file writers at the end
 * set up a message header first, then write the top tag themselves and leave the rest to the same
 * recursion.
 */
#include "xml_wr.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "getcb.h"
#include "log.h"
#include "obj_access.h"
#include "obj_config.h"
#include "obj_key.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "qmx_file.h"
#include "qmx_mem.h"
#include "qmx_nmda.h"
#include "rpc.h"
#include "ses.h"
#include "srv_hooks.h"
#include "tk.h"
#include "val.h"
#include "val_child.h"
#include "val_cmp.h"
#include "val_output.h"
#include "val_print.h"
#include "val_query.h"
#include "val_util.h"
#include "val_xpath_text.h"
#include "wr_util.h"
#include "xml_msg.h"
#include "xml_rd.h"
#include "xml_util.h"
#include "xpath.h"

namespace {

bool prefix_mode(const xml_msg_hdr_t *msg) {
    return (msg->flags & XML_MSG_FL_PREFIX) != 0;
}

// Separates two parts of a tag: a negative indent means stay on the line with one space, zero or
// more means a new line at that indent. The same convention for -1 runs through the writers below.
void put_sep(ses_scb_t *scb, int32_t indent) {
    if (indent < 0) {
        ses_put_char(scb, ' ');
    } else {
        ses_put_indent(scb, indent);
    }
}

// The list ends at the first 0 or at size, whichever comes first, so namespace 0 is never reported
// as declared. A null list counts as empty, which lets callers pass none when they do not track
// declarations.
bool already_declared(const xmlns_id_t *declared, uint32_t size, xmlns_id_t nsid) {
    for (uint32_t i = 0; declared && i < size && declared[i]; ++i) {
        if (declared[i] == nsid) {
            return true;
        }
    }
    return false;
}

// Appends at the first free slot and moves the 0 terminator behind it. One slot is kept for that
// terminator: with size 4 the list takes three ids, in slots 0 to 2, and the last 0 lands in slot
// 3. When it is full the id is dropped, so a later test will not find it. Noting id 0 changes
// nothing, which is why write_attr_rec may pass an attribute that declares no known namespace.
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

constexpr uint32_t XPATH_MAX_PREFIXES = 512;

// Declares every prefix the parsed expression uses, each once.
status_t write_xpath_xmlns(ses_scb_t *scb, const xpath_pcb_t *pcb, int32_t indent) {
    if (!pcb || !pcb->tokens) {
        return NO_ERR;
    }
    // One slot more than the limit, for the terminator: after 512 namespaces the ids fill slots 0
    // to 511 and the 0 sits in slot 512. The list is this expression's own and starts empty,
    // separate from the one begin_elem_ex keeps for the tag.
    xmlns_id_t declared[XPATH_MAX_PREFIXES + 1] = {};
    status_t res = NO_ERR;
    uint32_t count = 0;
    for (auto *tk = dlq_firstRec<tk_token_t>(&pcb->tokens->tkQ); tk; tk = dlq_nextRec(tk)) {
        const xmlChar *pfix = val_xpath_token_prefix(tk);
        if (!pfix) {
            continue;
        }
        // A prefix that was never resolved to a namespace has no URI to declare, so it is logged
        // and passed over while the remaining tokens are still handled.
        if (tk->nsid == 0) {
            log_debug("\nGot incomplete prefix!");
            continue;
        }
        if (already_declared(declared, XPATH_MAX_PREFIXES, tk->nsid)) {
            continue;
        }
        // Reached only for a namespace not seen before, so repeated prefixes do not use up the
        // limit. The 513th distinct namespace ends the loop with an error, and the declarations
        // already written stay in the output.
        if (count == XPATH_MAX_PREFIXES) {
            log_debug("\nExceeded limit of %u prefixes", XPATH_MAX_PREFIXES);
            res = ERR_SYS_BUFFER_OVERFLOW_ERROR;
            break;
        }
        ++count;
        xml_wr_write_xmlns_decl(scb, pfix, tk->nsid, indent, declared, XPATH_MAX_PREFIXES + 1);
    }
    return res;
}

const xpath_pcb_t *xpath_of(const val_value_t *val) {
    return val_extra(val) ? val_extra(val)->xpathpcb : nullptr;
}

// Null is written as an empty value, so an attribute always gets its quotes. The text is escaped
// for use inside quotes, which differs from the escaping of element content.
void put_attr_value(ses_scb_t *scb, const xmlChar *val, int32_t indent) {
    ses_put_str(scb, to_xml("=\""));
    ses_put_escaped_attrval(scb, val ? val : to_xml(""), indent);
    ses_put_char(scb, '"');
}

// Before an attribute: a space while it fits on the line, else a new line.
void place_attr(ses_scb_t *scb, const xmlChar *name, const xmlChar *val, int32_t indent) {
    // The 4 matches the space, the equals sign and the two quotes around the value. At column 60 a
    // 6-character name with a 10-character value needs 80, which is not below a line size of 80,
    // so the attribute starts a new line. A prefix and any escaping are not counted, so the width
    // is an estimate.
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
    // A namespace declaration found among the attributes is copied with its qualified name and
    // then noted, so that later steps for the same tag do not declare that namespace again. XML
    // forbids the same attribute twice in one tag.
    if (attr->attr_ns == xmlns_ns_id() || attr->attr_xmlns_ns) {
        ses_put_str(scb, attr->attr_qname);
        put_attr_value(scb, attr->attr_val, indent);
        note_declared(declared, XML_WR_MAX_DECLARED, attr->attr_xmlns_ns);
        return;
    }
    if (attr->attr_ns) {
        boolean xneeded = false;
        const xmlChar *pfix = xml_msg_get_prefix(msg, elem_nsid, attr->attr_ns, nullptr, &xneeded);
        // The declaration has to stand in this same tag, so it is written just ahead of the
        // attribute that uses the prefix. The space after it separates the two, since place_attr
        // has already run.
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
    // The failure test in the loop stops a long attribute list from being formatted for a session
    // that can no longer send it.
    for (auto *attr = dlq_firstRec<xml_attr_t>(attrs); attr && !ses_io_failed(scb);
         attr = dlq_nextRec(attr)) {
        write_attr_rec(scb, msg, attr, elem_nsid, indent, declared);
    }
}

// The next element or end tag starts its own line: a newline after "/>" would leave a blank
// line behind an empty element.
void close_tag(ses_scb_t *scb, boolean empty) {
    ses_put_str(scb, to_xml(empty ? "/>" : ">"));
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

// The start tag; xpath_nsid, when set, is declared too (QName content), and so is every
// prefix of an XPath-valued leaf's expression.
void put_prefixed_attr(ses_scb_t *scb, const xmlChar *pfix, const char *name, const xmlChar *text,
                       int32_t indent) {
    place_attr(scb, to_xml(name), text, indent);
    if (pfix) {
        ses_put_str(scb, pfix);
        ses_put_char(scb, ':');
    }
    ses_put_str(scb, to_xml(name));
    put_attr_value(scb, text, indent);
}

// The prefix of an attribute in namespace nsid on an element of elem_nsid, its declaration
// written first when the element needs one (attributes have no default namespace).
const xmlChar *attr_prefix(ses_scb_t *scb, xml_msg_hdr_t *msg, xmlns_id_t elem_nsid, xmlns_id_t nsid,
                           xmlns_id_t *declared) {
    boolean xneeded = false;
    const xmlChar *pfix = nsid ? xml_msg_get_prefix(msg, elem_nsid, nsid, nullptr, &xneeded) : nullptr;
    // An attribute without a prefix is in no namespace, even when its element's namespace is the
    // default one. So when the attribute shares the element's namespace the prefix must be bound
    // as well, although the element itself may not need it. Testing the list here, and not just in
    // xml_wr_write_xmlns_decl, keeps the extra space from being written for a declaration that is
    // then skipped.
    if (pfix && (xneeded || nsid == elem_nsid) && !already_declared(declared, XML_WR_MAX_DECLARED, nsid)) {
        ses_put_char(scb, ' ');
        xml_wr_write_xmlns_decl(scb, pfix, nsid, -1, declared, XML_WR_MAX_DECLARED);
    }
    return pfix;
}

// A prefix of this start tag for an attribute in a namespace the registry does not know,
// declared here: "nsN", N counting such attributes of the tag (*count), past the prefixes of
// the message, which this declaration must not hide from the element's descendants.
const xmlChar *foreign_attr_prefix(ses_scb_t *scb, xml_msg_hdr_t *msg, const xmlChar *uri, uint32_t *count,
                                   xmlChar *buff, size_t buffsize) {
    // With declarations switched off a made-up prefix would be unbound, so the caller gets null
    // and writes the bare attribute name.
    if (ses_omit_xmlns(scb)) {
        return nullptr;
    }
    // The counter moves on for every try, not just for every attribute. If the message already
    // uses ns1, the first such attribute gets ns2 and the next one starts its search at ns3, so
    // two attributes of one tag cannot end up with the same prefix.
    do {
        ++*count;
        std::snprintf(to_char(buff), buffsize, "ns%u", *count);
    } while (xml_msg_prefix_taken(msg, buff));
    ses_put_str(scb, to_xml(" xmlns:"));
    ses_put_str(scb, buff);
    put_attr_value(scb, uri, -1);
    return buff;
}

// One metadata value as an attribute in its own namespace.
void write_meta_attr(ses_scb_t *scb, xml_msg_hdr_t *msg, const val_value_t *meta, xmlns_id_t elem_nsid,
                     int32_t indent, xmlns_id_t *declared, uint32_t *foreign_count) {
    // Room for "ns", the ten digits of the largest 32-bit number and the terminator, 13 bytes in
    // all. The prefix may point into this buffer, so it is valid only until this function returns.
    xmlChar buff[16];
    const xmlChar *uri = val_foreign_ns(meta);
    const xmlChar *pfix = uri ? foreign_attr_prefix(scb, msg, uri, foreign_count, buff, sizeof buff)
                              : attr_prefix(scb, msg, elem_nsid, val_get_nsid(meta), declared);
    // The prefix is settled, and declared if need be, before the value is printed, because the
    // callback writes the attribute in one go and a declaration cannot be put inside it.
    const status_t res = val_with_printed_text(meta, msg->show_passwords, [&](const xmlChar *text, uint32_t) {
        place_attr(scb, meta->name, text, indent);
        if (pfix) {
            ses_put_str(scb, pfix);
            ses_put_char(scb, ':');
        }
        ses_put_str(scb, meta->name);
        put_attr_value(scb, text, indent);
    });
    if (res != NO_ERR) {
        // A metadata value that cannot be printed is left out of the tag, and the session is
        // marked so that the output counts as failed rather than as complete without it.
        scb->output_error = true;
    }
}

// The origin is written only where it changes, because a node without the attribute takes that of
// its parent. If a list entry and its leaf share an origin, only the entry shows it; a leaf with
// another origin shows its own. A value with no parent is compared with VAL_ORIGIN_NONE, so any
// origin it has is written. Non-configuration nodes and non-presence containers are left out.
bool wants_origin_attr(const xml_msg_hdr_t *msg, const val_value_t *val) {
    const val_origin_t parent_origin = val->parent ? val_origin(val->parent) : VAL_ORIGIN_NONE;
    return wr_util_need_origin_attr(msg) && val_origin(val) != VAL_ORIGIN_NONE &&
           val_origin(val) != parent_origin && val->obj && obj_get_config_flag_deep(val->obj) &&
           !obj_is_np_container(val->obj);
}

// The attributes a value carries: fixed-value (TControl sessions), origin, and its metadata.
void write_value_attrs(ses_scb_t *scb, xml_msg_hdr_t *msg, const val_value_t *val, xmlns_id_t elem_nsid,
                       bool origins, int32_t indent, xmlns_id_t *declared) {
    // Both attributes live in namespaces of modules that may not be loaded: without a
    // namespace there is nothing correct to write.
    if ((val->flags & VAL_FL_FIXEDVAL) && ses_get_protocol(scb) == QMX_PROTO_TCONTROL && xmlns_attrs_id()) {
        const xmlChar *pfix = attr_prefix(scb, msg, elem_nsid, xmlns_attrs_id(), declared);
        put_prefixed_attr(scb, pfix, "fixed-value", to_xml("true"), indent);
    }
    if (origins && wants_origin_attr(msg, val) && xmlns_origin_id()) {
        const xmlChar *pfix = attr_prefix(scb, msg, elem_nsid, xmlns_origin_id(), declared);
        const xmlChar *name = qmx_nmda_get_origin_str(static_cast<qmx_nmda_origin_t>(val_origin(val)));
        // The value of the origin attribute is itself a qualified identity name, so it carries the
        // same prefix as the attribute. With the prefix "or" the result has the form
        // or:origin="or:name". The declaration made by attr_prefix serves both places.
        std::string text = pfix ? to_char(pfix) + std::string(":") : std::string();
        text += to_char(name);
        put_prefixed_attr(scb, pfix, "origin", to_xml(text.c_str()), indent);
    }
    // One counter for the whole tag: restarting it for each attribute would give two foreign
    // namespaces the same prefix in one tag.
    uint32_t foreign_count = 0;
    for (const val_value_t *meta = val_get_first_meta(val); meta && !ses_io_failed(scb);
         meta = dlq_nextRec(meta)) {
        write_meta_attr(scb, msg, meta, elem_nsid, indent, declared, &foreign_count);
    }
}

// What a start tag of a value adds to the plain tag.
struct val_tag_t {
    // Null for a tag written from a name alone; then no metadata, origin or foreign namespace is
    // looked up.
    const val_value_t *val = nullptr;
    bool origins = false;
    // Asks for the element's namespace to be declared even where the surrounding element already
    // provides it, for output that must stand on its own. A namespace this tag has declared
    // already is still not repeated.
    bool force_xmlns = false;
};

// Writes a complete start tag, or an empty element when empty is set. The order matters: the
// caller's attributes come first because they may contain declarations, and all later steps except
// the XPath one consult the shared list of declared namespaces. The attribute list is written only
// when isattrq is set.
void begin_elem_ex(ses_scb_t *scb, xml_msg_hdr_t *msg, xmlns_id_t parent_nsid, xmlns_id_t nsid,
                   const xmlChar *elname, const dlq_hdr_t *attrs, boolean isattrq, int32_t indent,
                   boolean empty, xmlns_id_t xpath_nsid, boolean isdefault, const xpath_pcb_t *xpcb = nullptr,
                   val_tag_t vt = {}) {
    if (ses_io_failed(scb)) {
        return;
    }
    ses_put_indent(scb, indent);
    ses_put_char(scb, '<');
    // An element in a namespace the registry does not know declares its URI as the default
    // namespace: the end tag needs no prefix, and its known children declare theirs again.
    const xmlChar *foreign = vt.val ? val_foreign_ns(vt.val) : nullptr;
    boolean xneeded = false;
    // Reports through xneeded whether the namespace is still undeclared at this point. For a
    // foreign namespace the call is skipped, so xneeded stays false and the known-namespace
    // declaration further down is not asked for on that account.
    const xmlChar *pfix = foreign ? nullptr : xml_msg_get_prefix(msg, parent_nsid, nsid, nullptr, &xneeded);
    // Outside prefix mode the element name stays bare and its namespace is declared as the default
    // one instead. xml_wr_end_elem makes the same choice, so both tags of an element agree.
    if (prefix_mode(msg) && pfix) {
        ses_put_str(scb, pfix);
        ses_put_char(scb, ':');
    }
    ses_put_str(scb, elname);
    if (isdefault && msg->withdef == QMX_WITHDEF_REPORT_ALL_TAGGED) {
        put_default_attr(scb, msg);
    }
    // A negative indent is passed on unchanged; adding a step to -1 could make it a real indent
    // and break a tag that has to stay on one line.
    const int32_t attr_indent = indent < 0 ? indent : ses_add_indent(scb, indent);
    xmlns_id_t declared[XML_WR_MAX_DECLARED + 1] = {};
    const bool has_attrs = attrs && !dlq_isEmpty(attrs);
    if (has_attrs && isattrq) {
        write_attrs(scb, msg, attrs, nsid, attr_indent, declared);
    }
    if (vt.val) {
        write_value_attrs(scb, msg, vt.val, nsid, vt.origins, attr_indent, declared);
    }
    if (foreign && !ses_omit_xmlns(scb)) {
        ses_put_str(scb, to_xml(" xmlns"));
        put_attr_value(scb, foreign, -1);
    }
    if (xneeded || (vt.force_xmlns && nsid && !already_declared(declared, XML_WR_MAX_DECLARED, nsid))) {
        // With no prefix the namespace becomes the default one for this element and its
        // descendants. The declaration may start its own line only when the caller supplied
        // attributes; otherwise it follows on the same line.
        xml_wr_write_xmlns_decl(scb, prefix_mode(msg) ? pfix : nullptr, nsid, has_attrs ? attr_indent : -1,
                                declared, XML_WR_MAX_DECLARED);
    }
    // A qualified name used as content needs a prefix that can be resolved where the text stands,
    // so its declaration belongs in this tag. xml_wr_qname_elem asks for the prefix with the same
    // call when it writes the text, which keeps the two in step.
    if (xpath_nsid) {
        const xmlChar *xpfix = xml_msg_get_prefix_xpath(msg, xpath_nsid);
        if (!xpfix) {
            QMX_INTERNAL_ERROR();
            return;
        }
        xml_wr_write_xmlns_decl(scb, xpfix, xpath_nsid, -1, declared, XML_WR_MAX_DECLARED);
    }
    if (xpcb && write_xpath_xmlns(scb, xpcb, -1) != NO_ERR) {
        QMX_INTERNAL_ERROR();
    }
    close_tag(scb, empty);
}

}  // namespace

// Writes one declaration, as the default namespace when the prefix is null or empty. Duplicates
// are recognised by namespace id and not by prefix, so within one list a namespace is declared
// once whichever prefix is asked for. A null list switches that check off. The id is noted only
// after the text was written, so a declaration left out because of the omit setting is not
// recorded as present.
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

// Must be given the same namespace and name as the start tag, because the prefix is worked out
// again here rather than remembered. Namespace 0 gives a bare name, which write_element uses for
// elements whose start tag had no prefix. The xneeded answer is ignored: an end tag cannot carry
// declarations.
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

// A null string still gives a start and an end tag with nothing between them, not the short empty
// form. The end tag is written with -1 to stay on the line of the text, since a line break there
// would become part of the element's content.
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
    // The largest 32-bit value, 4294967295, takes ten digits and a terminator, so 16 bytes hold
    // any number.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u", num);
    xml_wr_string_elem(scb, msg, to_xml(buf), parent_nsid, nsid, elname, attrs, isattrq, indent);
}

// Writes content of the form prefix:name. Passing val_nsid to begin_elem_ex has the start tag
// declare the prefix that is then put before the text. With val_nsid 0 nothing is declared and the
// text stands alone.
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

// Copies the bytes as they are, without escaping, so the buffer must already hold finished XML.
// The length alone ends the loop; a zero byte does not.
void xml_wr_buff(ses_scb_t *scb, const xmlChar *buff, uint32_t bufflen) {
    QMX_VOID_IF_MISSING(!scb || !buff);
    for (uint32_t i = 0; i < bufflen && !ses_io_failed(scb); ++i) {
        ses_put_char(scb, buff[i]);
    }
}

// ---- value trees

namespace {

// The settings of one write, handed unchanged through the recursion. What does change on the way,
// the depth and the failure flags, lives in the message and the session it points to.
struct wr_t {
    ses_scb_t *scb;
    xml_msg_hdr_t *msg;
    // Null means that no callback filters the values; the read-access check in value_to_write
    // still applies.
    xml_wr_testfn_t testfn;
    boolean expand = true;  // variable expressions are written as their values
    bool origins = false;   // origin attributes where the NMDA parameters ask for them
};

// The top element of a write under another namespace or name, or with a forced declaration.
struct top_elem_t {
    // Zero here, and null for the name, mean the value's own. The settings reach only the
    // outermost element, because write_children calls write_full with the defaults.
    xmlns_id_t nsid = 0;
    const xmlChar *name = nullptr;
    boolean force_xmlns = false;
};

const xmlChar *varexpr_of(const val_value_t *val) {
    return val_extra(val) ? val_extra(val)->varexpr : nullptr;
}

// The expression itself, or with expansion the text of the variable (the expression when
// there is nothing to resolve, empty text on another failure).
void put_varexpr(const wr_t &w, val_value_t *val, int32_t indent) {
    const xmlChar *expr = varexpr_of(val);
    if (!w.expand) {
        ses_put_escaped_content(w.scb, expr, indent);
        return;
    }
    xmlChar *text = nullptr;
    const status_t res = val_resolve_varexpr(val, &text);
    if (res == INFO_OPERATION_SKIPPED) {
        ses_put_escaped_content(w.scb, expr, indent);
    } else if (res == NO_ERR) {
        ses_put_escaped_content(w.scb, text, indent);
    }
    // Freed on every path that asked for a resolution, as the text belongs to this function
    // whether or not it was written.
    qmx_mem_free(text);
}

bool show_passwords(const wr_t &w) {
    return w.msg->show_passwords || ses_get_protocol(w.scb) == QMX_PROTO_TCONTROL;
}

// Prints a simple value and writes it escaped; a value that cannot be printed sets the
// output-error flag, so the write fails as a whole.
void put_simple_text(const wr_t &w, const val_value_t *val, int32_t indent) {
    const status_t res = val_with_printed_text(val, show_passwords(w), [&](const xmlChar *text, uint32_t) {
        ses_put_escaped_content(w.scb, text, indent);
    });
    if (res != NO_ERR) {
        // Running out of memory is a condition of the system and not a mistake in the program, so
        // it is not reported as an internal error. The output is marked as failed in both cases.
        if (res != ERR_INT_MALLOC_FAILED) {
            QMX_INTERNAL_ERROR();
        }
        w.scb->output_error = true;
    }
}

bool is_key(const val_value_t *val) {
    return (val->flags & VAL_FL_KEY) || (val->obj && obj_is_key(val->obj));
}

// Marks leaf-like values only. A key is left unmarked because it identifies its entry, and a
// wildcard is not a real value that could equal a default.
bool wants_default_attr(const wr_t &w, val_value_t *val) {
    return wr_util_need_default_attr(w.msg) && !(val->flags & VAL_FL_WILDCARD) &&
           !val_btype_is_complex(val->btyp) && !is_key(val) && val_is_default(val);
}

void write_full(const wr_t &w, val_value_t *val, int32_t indent, xmlns_id_t parent_nsid,
                const top_elem_t &top = {});

void write_children(const wr_t &w, val_value_t *val, int32_t indent) {
    const xmlns_id_t nsid = val_get_nsid(val);
    // The index chain holds the keys in key order, while the children may be stored in another.
    // Children stored as mtu, name, type with the key name come out as name, mtu, type, which is
    // the order YANG asks for in XML. Without a chain, or where wr_util_need_skip_any says so, the
    // children are written as stored.
    if (val->btyp == QMX_BT_LIST && !wr_util_need_skip_any(val) && val_index_chain(val)) {
        for (auto *ix = dlq_firstRec<val_index_t>(val_index_chain(val)); ix; ix = dlq_nextRec(ix)) {
            write_full(w, ix->val, indent, nsid);
        }
        for (val_value_t *ch = val_get_first_child(val); ch && !ses_io_failed(w.scb);
             ch = val_get_next_child(ch)) {
            // The keys were written from the index chain just before; without this test they would
            // appear twice in the entry.
            if (!(ch->flags & VAL_FL_KEY)) {
                write_full(w, ch, indent, nsid);
            }
        }
        return;
    }
    for (val_value_t *ch = val_get_first_child(val); ch && !ses_io_failed(w.scb);
         ch = val_get_next_child(ch)) {
        write_full(w, ch, indent, nsid);
    }
}

// The content of a value: children of a complex value, else its text.
void write_content(const wr_t &w, val_value_t *val, int32_t indent) {
    // The wildcard and the variable expression are tested before the type, because such a value
    // has its type's btyp but no usable content of that type.
    if (val->flags & VAL_FL_WILDCARD) {
        ses_put_str(w.scb, to_xml(VAL_WILDCARD_TEXT));
        return;
    }
    if (varexpr_of(val)) {
        put_varexpr(w, val, indent);
        return;
    }
    if (val_btype_is_complex(val->btyp)) {
        write_children(w, val, indent);
        return;
    }
    switch (val->btyp) {
        case QMX_BT_NONE:
        case QMX_BT_EMPTY:
            return;
        case QMX_BT_IDREF: {
            boolean xneeded = false;
            // The start tag is closed by now, so a declaration could not be added and xneeded is
            // ignored. write_full covers this by passing the identity's namespace to begin_elem_ex
            // when it writes the whole element.
            const xmlChar *pfix =
                xml_msg_get_prefix(w.msg, val_get_parent_nsid(val), val->v.idref.nsid, nullptr, &xneeded);
            if (pfix) {
                ses_put_str(w.scb, pfix);
                ses_put_char(w.scb, ':');
            }
            ses_put_escaped_content(w.scb, val->v.idref.name ? val->v.idref.name : to_xml(""), indent);
            return;
        }
        case QMX_BT_EXTERN:
            val_write_extern(w.scb, val);
            return;
        case QMX_BT_INTERN:
            val_write_intern(w.scb, val);
            return;
        default:
            put_simple_text(w, val, indent);
            return;
    }
}

// Decides between a short empty element and a pair of tags. A zero-length string counts as
// content, since only the type is looked at, and gives a start and an end tag; a complex value
// without children gives the short form.
bool has_content(const val_value_t *val) {
    if (varexpr_of(val)) {
        return true;
    }
    if (val_btype_is_complex(val->btyp)) {
        return val_get_first_child(val) != nullptr;
    }
    return val->btyp != QMX_BT_EMPTY && val->btyp != QMX_BT_NONE;
}

void write_element(const wr_t &w, val_value_t *val, int32_t indent, xmlns_id_t parent_nsid, xmlns_id_t nsid,
                   const xmlChar *name, boolean force_xmlns) {
    const bool isdefault = wants_default_attr(w, val);
    const val_tag_t vt{val, w.origins, force_xmlns != 0};
    // A complex value at the depth limit is written as an empty element: the reader sees that the
    // node exists, but its children are cut off. Simple values keep their text at that depth. This
    // comes before the content-only case, so an empty value is handled here in either event.
    if (!has_content(val) || (val_btype_is_complex(val->btyp) && xml_msg_test_max_depth(w.msg, val->obj))) {
        begin_elem_ex(w.scb, w.msg, parent_nsid, nsid, name, nullptr, false, indent, true, 0, isdefault,
                      nullptr, vt);
        return;
    }
    // A copied extern value, and a node All-in-One retrieval starts below, give only their content.
    const bool content_only = (val->btyp == QMX_BT_EXTERN && (val_xflags(val) & VAL_XFL_EXTERN_COPIED)) ||
                              !wr_util_check_start_depth(w.msg, val->obj);
    const bool complex = val_btype_is_complex(val->btyp) || val->btyp == QMX_BT_EXTERN;
    if (content_only) {
        // Text gets -1 so that no line break is added to it, whereas children need the real
        // indent.
        write_content(w, val, complex ? indent : -1);
        return;
    }
    begin_elem_ex(w.scb, w.msg, parent_nsid, nsid, name, nullptr, false, indent, false, 0, isdefault,
                  xpath_of(val), vt);
    const xmlns_id_t end_nsid = val_foreign_ns(val) ? 0 : nsid;  // its start tag has no prefix
    // The children stand on their own lines one step further in, so the end tag goes on a new line
    // under its start tag. For text, the end tag must follow directly.
    if (val_btype_is_complex(val->btyp)) {
        write_content(w, val, ses_add_indent(w.scb, indent));
        xml_wr_end_elem(w.scb, w.msg, end_nsid, name, indent);
        return;
    }
    write_content(w, val, indent);
    xml_wr_end_elem(w.scb, w.msg, end_nsid, name, -1);
}

// The value a writer outputs for val: the test callback and the message's read-access check
// (not on system sessions) may leave it out; a virtual node is fetched, a leafref typed.
val_value_t *value_to_write(const wr_t &w, val_value_t *val, boolean *malloced) {
    // The status goes no further than this function. write_full takes a null result as nothing to
    // write, so a value that was filtered out and one that could not be fetched both simply leave
    // no element.
    status_t res = NO_ERR;
    return val_get_value_ex(w.scb, w.msg, val, w.testfn, !ses_is_system_session(w.scb), malloced, &res,
                            w.msg->cur_get2cb);
}

void write_full(const wr_t &w, val_value_t *val, int32_t indent, xmlns_id_t parent_nsid,
                const top_elem_t &top) {
    if (ses_io_failed(w.scb)) {
        return;
    }
    // Set when the value handed back was created for this write, such as a fetched one; it must
    // then be freed here after its element is finished. Otherwise the value still belongs to the
    // tree.
    boolean malloced = false;
    val_value_t *out = value_to_write(w, val, &malloced);
    if (!out) {
        return;
    }
    // An empty leaf exists only while its flag is true, so a false one leaves no element. A value
    // without a schema object is written only if it holds a variable expression.
    if (!(out->btyp == QMX_BT_EMPTY && !out->v.boo) && (out->obj || varexpr_of(out))) {
        const xmlns_id_t nsid = top.nsid ? top.nsid : val_get_nsid(out);
        const xmlChar *name = top.name ? top.name : out->name;
        // The value's own parent decides which namespace is in scope; the caller's parent_nsid
        // counts only for a value that hangs under no parent.
        const xmlns_id_t pnsid = out->parent ? val_get_nsid(out->parent) : parent_nsid;
        // Raised before the element is written, because the limit test in write_element reads it.
        // No path between here and the matching decrement returns, which keeps the count right for
        // the siblings that follow.
        xml_msg_inc_cur_depth(w.msg);
        // An identity's name is written with the prefix of the identity's namespace, so that
        // namespace is handed to the start tag to be declared. A wildcard has no identity behind
        // it and takes the ordinary path.
        if (out->btyp == QMX_BT_IDREF && !(out->flags & VAL_FL_WILDCARD)) {
            begin_elem_ex(w.scb, w.msg, pnsid, nsid, name, nullptr, false, indent, false, out->v.idref.nsid,
                          wants_default_attr(w, out), nullptr,
                          val_tag_t{out, w.origins, top.force_xmlns != 0});
            write_content(w, out, indent);
            xml_wr_end_elem(w.scb, w.msg, nsid, name, -1);
        } else {
            write_element(w, out, indent, pnsid, nsid, name, top.force_xmlns);
        }
        xml_msg_dec_cur_depth(w.msg);
    }
    if (malloced) {
        val_free_value(out);
    }
}

}  // namespace

void xml_wr_check_val(ses_scb_t *scb, xml_msg_hdr_t *msg, val_value_t *val, int32_t indent,
                      xml_wr_testfn_t testfn) {
    QMX_VOID_IF_MISSING(!scb || !msg || !val);
    // Writes the content without the value's own tags, but counts that element as level 1, so its
    // children are at level 2 when the depth limit is tested.
    xml_msg_set_cur_depth(msg, 1);
    write_content(wr_t{scb, msg, testfn}, val, indent);
}

void xml_wr_val(ses_scb_t *scb, xml_msg_hdr_t *msg, val_value_t *val, int32_t indent) {
    xml_wr_check_val(scb, msg, val, indent, nullptr);
}

void xml_wr_full_check_val(ses_scb_t *scb, xml_msg_hdr_t *msg, val_value_t *val, int32_t indent,
                           xml_wr_testfn_t testfn, boolean expand) {
    QMX_VOID_IF_MISSING(!scb || !msg || !val);
    write_full(wr_t{scb, msg, testfn, expand, wr_util_need_origin_attr(msg) != 0}, val, indent, 0);
}

void xml_wr_full_val2(ses_scb_t *scb, xml_msg_hdr_t *msg, val_value_t *val, int32_t indent) {
    QMX_VOID_IF_MISSING(!scb || !msg || !val);
    // Origins are switched on without asking, yet wants_origin_attr still consults the message, so
    // a message that does not request them gets none.
    write_full(wr_t{scb, msg, nullptr, true, true}, val, indent, 0);
}

void xml_wr_full_check_val2(ses_scb_t *scb, xml_msg_hdr_t *msg, val_value_t *val, int32_t indent,
                            xml_wr_testfn_t testfn, boolean force_xmlns, boolean expand,
                            xmlns_id_t parent_nsid) {
    QMX_VOID_IF_MISSING(!scb || !msg || !val);
    // The parent namespace matters only for a value without a parent of its own, as write_full
    // prefers the real one. With expand false, variable expressions are written as they stand.
    write_full(wr_t{scb, msg, testfn, expand, wr_util_need_origin_attr(msg) != 0}, val, indent, parent_nsid,
               top_elem_t{0, nullptr, force_xmlns});
}

void xml_wr_max_check_val(ses_scb_t *scb, xml_msg_hdr_t *msg, val_value_t *val, int32_t indent,
                          xml_wr_testfn_t testfn, boolean force_xmlns) {
    xml_wr_full_check_val2(scb, msg, val, indent, testfn, force_xmlns, true, 0);
}

void xml_wr_max_check_val_force(ses_scb_t *scb, xml_msg_hdr_t *msg, val_value_t *val, int32_t indent,
                                xml_wr_testfn_t testfn, boolean force_xmlns, xmlns_id_t nsid,
                                const xmlChar *name) {
    QMX_VOID_IF_MISSING(!scb || !msg || !val);
    // A namespace of 0 or a null name keeps that of the value, so either can be replaced alone.
    // Origin attributes are switched off for this form.
    write_full(wr_t{scb, msg, testfn, true, false}, val, indent, 0, top_elem_t{nsid, name, force_xmlns});
}

void xml_wr_file_write_check_val(ses_scb_t *scb, xml_msg_hdr_t *msg, val_value_t *val, int32_t indent,
                                 xml_wr_testfn_t testfn, boolean, boolean show_passwords) {
    QMX_VOID_IF_MISSING(!scb || !msg || !val);
    // The setting sits in the caller's message, so it is changed for this one write and put back
    // afterwards. The argument can only widen it: a message that already shows passwords goes on
    // doing so when the argument is false.
    const boolean saved = msg->show_passwords;
    msg->show_passwords = saved || show_passwords;
    write_full(wr_t{scb, msg, testfn, true, wr_util_need_origin_attr(msg) != 0}, val, indent, 0);
    msg->show_passwords = saved;
}

void xml_wr_check_child_obj(ses_scb_t *scb, xml_msg_hdr_t *msg, val_value_t *parent,
                            obj_template_t *child_obj, int32_t indent, xml_wr_testfn_t testfn) {
    QMX_VOID_IF_MISSING(!scb || !msg || !parent || !child_obj);
    // At the depth limit one instance is enough to show that the node exists. With a limit of 3
    // and a current depth of 3 the loop stops after the first; a limit of 0 means no limit and
    // writes all instances.
    const bool first_only = msg->max_depth && msg->cur_depth >= msg->max_depth;
    const wr_t w{scb, msg, testfn};
    val_value_t *first = val_child_find_obj(parent, child_obj);
    // The header groups the instances of one object under this parent, which is how the loop gets
    // from one to the next. Without a header only the first instance is written.
    const val_child_hdr_t *hdr = first ? first->hdr : nullptr;
    for (val_value_t *ch = first; ch && !ses_io_failed(scb);
         ch = hdr ? val_child_hdr_next(hdr, ch) : nullptr) {
        write_full(w, ch, indent, val_get_nsid(parent));
        if (first_only) {
            break;
        }
    }
}

// Unlike xml_wr_check_child_obj, this has the server retrieve the data and writes it as the walk
// reports it, through xml_wr_get2_walker. Nothing is returned: a failed retrieval is logged, and
// elements written before the failure remain in the output.
void xml_wr_check_child_obj_ex(ses_scb_t *scb, xml_msg_hdr_t *msg, val_value_t *parent,
                               obj_template_t *child_obj, int32_t indent, xml_wr_testfn_t testfn) {
    QMX_VOID_IF_MISSING(!scb || !msg || !parent || !child_obj);
    ses_clean_breadcrumbQ(scb);
    // Lives for the whole retrieval and keeps the indent from one event to the next, so the walker
    // can nest elements although each call sees a single node.
    xml_wr_walk_t walk{};
    walk.scb = scb;
    walk.msg = msg;
    walk.indent = indent;
    walk.testfn = testfn;
    walk.expand = true;
    const boolean withdef =
        msg->withdef == QMX_WITHDEF_REPORT_ALL || msg->withdef == QMX_WITHDEF_REPORT_ALL_TAGGED;
    const status_t res =
        srv_process_get2_child_obj(scb, msg, parent, nullptr, child_obj, withdef, xml_wr_get2_walker, &walk);
    if (res != NO_ERR) {
        log_debug("\nxml_wr: retrieval of '%s' failed (%s)", to_char(obj_get_name(child_obj)),
                  status_text(res));
    }
}

void xml_wr_full_val(ses_scb_t *scb, xml_msg_hdr_t *msg, val_value_t *val, int32_t indent) {
    xml_wr_full_check_val(scb, msg, val, indent, nullptr, true);
}

// ---- retrieval walk

namespace {

void begin_elem_obj(const xml_wr_walk_t &w, obj_template_t *obj, boolean empty) {
    obj_template_t *parent = obj->parent;
    // Under a root object, or with no parent, no enclosing data element provides a namespace, so 0
    // is passed and not the namespace of the root object itself.
    const xmlns_id_t pnsid = (parent && !obj_is_root(parent)) ? obj_get_nsid(parent) : 0;
    begin_elem_ex(w.scb, w.msg, pnsid, obj_get_nsid(obj), obj_get_name(obj), nullptr, false, w.indent, empty,
                  0, false);
}

uint32_t walk_start(xml_wr_walk_t &w, getcb_get2_t *get2cb, obj_template_t *obj, bool atlimit) {
    begin_elem_obj(w, obj, atlimit);
    if (get2cb) {
        // Tells walk_end whether an end tag is owed. At the depth limit the element was written in
        // its short empty form, so the level is taken back right here and walk_end must not do it
        // again.
        get2cb->started_elem = !atlimit;
    }
    if (atlimit) {
        xml_msg_dec_cur_depth(w.msg);
        return GETCB_WALKER_SKIP_CHILDREN;
    }
    const xmlns_id_t nsid = obj_get_nsid(obj);
    w.indent = ses_add_indent(w.scb, w.indent);
    if (get2cb && obj_is_list(obj)) {
        // The entry's keys first, in key order, from the block's return keys.
        for (obj_key_t *k = obj_first_key(obj); k; k = obj_next_key(k)) {
            // A key the block does not return is left out and the remaining keys are still
            // written.
            if (val_value_t *key = getcb_find_get2_keyval(get2cb, k->keyobj)) {
                write_full(wr_t{w.scb, w.msg, w.testfn}, key, w.indent, nsid);
            }
        }
    }
    return GETCB_WALKER_CONTINUE;
}

uint32_t walk_term(xml_wr_walk_t &w, obj_template_t *obj, val_value_t *val) {
    // Keys were written by walk_start at the head of their entry, so a later event for one is
    // ignored. The exception is a key that is itself the target of the retrieval, which has to be
    // written here.
    if (obj_is_key(obj) && obj != w.msg->aio_target) {
        return GETCB_WALKER_CONTINUE;
    }
    if (val) {
        // Any-data and generic values are written without the test callback, and this also holds
        // for everything below them.
        const bool plain = obj_is_anyxml(obj) || val_obj_is_generic(obj);
        const xmlns_id_t pnsid = obj->parent ? obj_get_nsid(obj->parent) : 0;
        write_full(wr_t{w.scb, w.msg, plain ? nullptr : w.testfn}, val, w.indent, pnsid);
    }
    return GETCB_WALKER_CONTINUE;
}

uint32_t walk_end(xml_wr_walk_t &w, getcb_get2_t *get2cb, obj_template_t *obj) {
    if (get2cb && get2cb->started_elem) {
        xml_msg_dec_cur_depth(w.msg);
        // The indent goes back before the end tag is written so that it lines up with the start
        // tag: started at 4 with a step of 2, the children stand at 6 and the end tag at 4 again.
        // Clearing started_elem afterwards keeps a repeated event from closing the element twice.
        w.indent = ses_dec_indent(w.scb, w.indent);
        xml_wr_end_elem(w.scb, w.msg, obj_get_nsid(obj), obj_get_name(obj), w.indent);
        get2cb->started_elem = false;
    }
    return GETCB_WALKER_CONTINUE;
}

// Keeps the walk going when an event comes without an object. The walker counts a level for each
// start event before it looks at the object, and the end event takes one back here.
uint32_t walk_without_obj(xml_wr_walk_t &w, uint32_t event) {
    if (event == GETCB_WALK_TERM) {
        log_debug("\nxml_wr: obj is NULL in get2_walker TERM");
    } else if (event == GETCB_WALK_END) {
        xml_msg_dec_cur_depth(w.msg);
        w.indent = ses_dec_indent(w.scb, w.indent);
        log_debug("\nxml_wr: obj is NULL in get2_walker END");
    }
    return event == GETCB_WALK_NONE ? GETCB_WALKER_STOP : GETCB_WALKER_CONTINUE;
}

}  // namespace

// Called once for each event of a retrieval; the state between calls is in walkdata and in the
// get2 block. A start event that was not cut off by the depth limit is to be followed by its
// children and then by an end event for the same block, which closes the element. A failed session
// stops the walk.
uint32_t xml_wr_get2_walker(uint32_t event, getcb_get2_t *get2cb, obj_template_t *obj, val_value_t *val,
                            void *walkdata) {
    auto *w = static_cast<xml_wr_walk_t *>(walkdata);
    if (!w || !w->scb || !w->msg || ses_io_failed(w->scb)) {
        return GETCB_WALKER_STOP;
    }
    bool atlimit = false;
    if (event == GETCB_WALK_START) {
        xml_msg_inc_cur_depth(w->msg);
        atlimit = xml_msg_test_max_depth(w->msg, obj);
    }
    if (!obj) {
        return walk_without_obj(*w, event);
    }
    // value_to_write hands the message's current block on when it fetches a value, so it must be
    // the one of this event while the node is written. The former block is put back because walks
    // can nest on the same message.
    getcb_get2_t *saved = w->msg->cur_get2cb;
    w->msg->cur_get2cb = get2cb;
    // Stays in force for an event that carries nothing and for an unknown one, so both end the
    // walk.
    uint32_t result = GETCB_WALKER_STOP;
    switch (event) {
        case GETCB_WALK_START:
            result = walk_start(*w, get2cb, obj, atlimit);
            break;
        case GETCB_WALK_TERM:
            result = walk_term(*w, obj, val);
            break;
        case GETCB_WALK_END:
            result = walk_end(*w, get2cb, obj);
            break;
        case GETCB_WALK_NONE:
            break;
        default:
            QMX_INTERNAL_ERROR();
            break;
    }
    w->msg->cur_get2cb = saved;
    return result;
}

// ---- files

namespace {

// The options of one file write, bundled so that they pass through the callback's single cookie
// pointer. The value and the attribute list are borrowed, not owned.
struct file_args_t {
    val_value_t *val;
    dlq_hdr_t *attrs;
    boolean docmode;
    boolean xmlhdr;
    boolean withns;
    boolean withmeta;
    // Applies only when attrs is null; see the choice at the top of write_session.
    boolean use_val_meta;
    // The indent of the top element's own tags, while the field after it is that of its children.
    int32_t startindent;
    int32_t indent;
    xml_wr_testfn_t testfn;
    boolean show_passwords;
};

// Readies the message for the top tag, which is later written from the same attribute list, so
// this has to come first. Without namespaces both the declarations and the prefixes are turned
// off, because a prefix that is nowhere declared makes the XML unreadable to a namespace-aware
// parser. The metadata step runs only once the prefix map was built.
status_t prepare_header(xml_msg_hdr_t *msg, ses_scb_t *scb, const file_args_t &a, dlq_hdr_t *attrs) {
    if (!a.withns) {
        ses_set_omit_xmlns(scb, true);
        msg->flags &= ~XML_MSG_FL_PREFIX;
    }
    msg->show_passwords = a.show_passwords;
    status_t res = xml_msg_build_prefix_map(msg, attrs, false, false);
    if (res == NO_ERR && a.withmeta) {
        msg->flags |= XML_MSG_FL_OWNER;
        res = xml_msg_gen_meta_xmlns(msg, attrs);
    }
    return res;
}

// Writes the top element directly and not through write_full, so the test callback and the
// read-access check apply to its descendants but not to the top value itself.
void write_top(const wr_t &w, const file_args_t &a, const dlq_hdr_t *attrs) {
    val_value_t *val = a.val;
    const xmlns_id_t nsid = val_get_nsid(val);
    if (!has_content(val)) {
        begin_elem_ex(w.scb, w.msg, 0, nsid, val->name, attrs, true, a.startindent, true, 0, false);
        return;
    }
    if (val->btyp == QMX_BT_IDREF && !(val->flags & VAL_FL_WILDCARD)) {
        xml_wr_qname_elem(w.scb, w.msg, val->v.idref.nsid, val->v.idref.name, 0, nsid, val->name, attrs, true,
                          a.startindent, false);
        return;
    }
    begin_elem_ex(w.scb, w.msg, 0, nsid, val->name, attrs, true, a.startindent, false, 0, false);
    // The file's top element is not counted, so its children are at level 1.
    xml_msg_set_cur_depth(w.msg, 0);
    const bool complex = val_btype_is_complex(val->btyp);
    write_content(w, val, complex ? a.indent : -1);
    xml_wr_end_elem(w.scb, w.msg, nsid, val->name, complex ? a.startindent : -1);
}

// The value of the arguments (the cookie) into the session over the caller's file.
status_t write_session(ses_scb_t *scb, rpc_msg_t *rpc, const void *cookie) {
    const file_args_t &a = *static_cast<const file_args_t *>(cookie);
    // The caller's list wins; next comes the value's metadata, if asked for and present; otherwise
    // the attributes of the temporary message are used.
    dlq_hdr_t *attrs =
        a.attrs ? a.attrs : (a.use_val_meta && val_metaQ(a.val) ? val_metaQ(a.val) : &rpc->rpc_attrs);
    const bool meta_attrs = !a.attrs && a.use_val_meta && val_metaQ(a.val);
    if (a.docmode) {
        ses_set_mode(scb, SES_MODE_XMLDOC);
    }
    // A metadata queue holds values and not attribute records, so it must reach neither the prefix
    // map nor the attribute writer. That is why the header step is skipped in this case and
    // write_top gets null. The password and namespace settings are then made separately below.
    status_t res = meta_attrs ? NO_ERR : prepare_header(&rpc->mhdr, scb, a, attrs);
    if (meta_attrs) {
        rpc->mhdr.show_passwords = a.show_passwords;
        ses_set_omit_xmlns(scb, !a.withns);
    }
    // The start of the message is written only on request and before any element; if it fails, the
    // value is not written at all.
    if (res == NO_ERR && a.xmlhdr) {
        res = ses_start_msg(scb);
    }
    if (res == NO_ERR) {
        write_top(wr_t{scb, &rpc->mhdr, a.testfn}, a, meta_attrs ? nullptr : attrs);
        ses_finish_msg(scb);
    }
    return res;
}

status_t write_open_file(FILE *fp, const file_args_t &a) {
    if (!fp || !a.val) {
        return ERR_MISSING_PARAMETER;
    }
    return wr_util_write_open_file(fp, a.indent, write_session, &a);
}

}  // namespace

status_t xml_wr_check_open_file_ex(FILE *fp, val_value_t *val, dlq_hdr_t *attrs, boolean docmode,
                                   boolean xmlhdr, boolean withns, boolean expand, boolean withmeta,
                                   boolean use_val_meta, int32_t startindent, int32_t indent,
                                   xml_wr_testfn_t testfn) {
    (void)expand;
    // The last argument hides passwords in this form, whereas xml_wr_open_file_ex passes true and
    // shows them. Choosing between the two is therefore more than a matter of the test callback.
    return write_open_file(fp, file_args_t{val, attrs, docmode, xmlhdr, withns, withmeta, use_val_meta,
                                           startindent, indent, testfn, false});
}

status_t xml_wr_check_open_file(FILE *fp, val_value_t *val, dlq_hdr_t *attrs, boolean docmode, boolean xmlhdr,
                                boolean withns, boolean expand, boolean withmeta, int32_t startindent,
                                int32_t indent, xml_wr_testfn_t testfn) {
    return xml_wr_check_open_file_ex(fp, val, attrs, docmode, xmlhdr, withns, expand, withmeta, false,
                                     startindent, indent, testfn);
}

status_t xml_wr_open_file_ex(FILE *fp, val_value_t *val, dlq_hdr_t *attrs, boolean docmode, boolean xmlhdr,
                             boolean withns, boolean expand, boolean withmeta, boolean use_val_meta,
                             int32_t startindent, int32_t indent, xml_wr_testfn_t testfn) {
    (void)expand;
    // Passwords are written in readable form here, so that the file can be loaded again with its
    // values intact.
    return write_open_file(fp, file_args_t{val, attrs, docmode, xmlhdr, withns, withmeta, use_val_meta,
                                           startindent, indent, testfn, true});
}

status_t xml_wr_check_file(const xmlChar *filespec, val_value_t *val, dlq_hdr_t *attrs, boolean docmode,
                           boolean xmlhdr, boolean withns, boolean expand, boolean withmeta,
                           int32_t startindent, int32_t indent, xml_wr_testfn_t testfn, boolean sync) {
    (void)expand;
    // The attribute list is required here, while the forms that take an open file accept null and
    // choose a list themselves.
    if (!filespec || !val || !attrs) {
        return ERR_MISSING_PARAMETER;
    }
    // Shows passwords, as in xml_wr_open_file_ex, and does not use the value's metadata as
    // attributes. The options stay on this stack frame while the file is written, and the callback
    // reaches them through the cookie since it captures nothing.
    file_args_t args{val, attrs, docmode, xmlhdr, withns, withmeta, false, startindent, indent, testfn, true};
    return qmx_file_write_by_path(
        to_char(filespec), "XML", sync,
        [](FILE *fp, void *cookie) { return write_open_file(fp, *static_cast<const file_args_t *>(cookie)); },
        &args);
}

status_t xml_wr_file(const xmlChar *filespec, val_value_t *val, dlq_hdr_t *attrs, boolean docmode,
                     boolean xmlhdr, boolean withns, boolean expand, boolean withmeta, int32_t startindent,
                     int32_t indent) {
    return xml_wr_check_file(filespec, val, attrs, docmode, xmlhdr, withns, expand, withmeta, startindent,
                             indent, nullptr, false);
}
