#pragma once
// XML node reader: every XML document the library reads (session messages, files, text in
// memory, YIN modules) comes out one node at a time as an xml_node_t, with its namespace
// already turned into a registry id and its attributes collected. The handle is a libxml2
// text reader; a document read as one whole (a buffer, a file) is tokenized by libxml2's SAX2
// push parser into compact events instead (xml_events), which builds no tree per node, and a
// session's messages go through the text reader itself. Input is untrusted: readers never recover from
// malformed markup, never accept oversized text or nesting, never touch the network and never load or
// substitute external entities, so a broken or truncated document is a read failure (213) and the end of the
// input (221) only ever means the document was complete.

#include <cstddef>
#include <cstdint>

#include <libxml/xmlreader.h>

#include "dlq.h"
#include "log.h"
#include "procdefs.h"
#include "status.h"
#include "xmlns.h"

struct xpath_pcb_t;

enum xml_nodetyp_t : uint32_t {
    XML_NT_NONE = 0,
    XML_NT_EMPTY = 1,
    XML_NT_START = 2,
    XML_NT_END = 3,
    XML_NT_STRING = 4,
};

struct xml_attr_t {
    dlq_hdr_t qhdr;
    xmlns_id_t attr_ns;         // 0 when the attribute has no namespace
    xmlns_id_t attr_xmlns_ns;   // for a declaration: the namespace it declares
    const xmlChar *attr_badns;  // not owned (the reader's): URI when attr_ns is the "INVALID" id
    const xmlChar *attr_qname;  // into attr_dname
    const xmlChar *attr_name;   // into attr_dname, after the prefix and colon
    xmlChar *attr_dname;        // owned
    xmlChar *attr_val;          // owned
    // The namespace of the value's prefix when the value is a prefixed name whose prefix is
    // declared in scope (an identityref annotation, say); 0 otherwise.
    xmlns_id_t attr_valnsid;
    xpath_pcb_t *attr_xpcb;  // owned; a parsed "select" or "key" value
    // How attr_xpcb is freed: set with it by the layer that parses the value, since the
    // reader knows nothing of XPath.
    void (*attr_xpcb_free)(xpath_pcb_t *pcb);
};

// Names and texts up to this many bytes (with their terminator) are kept in the node
// itself: a document is mostly short names and short values, read one node at a time.
inline constexpr uint32_t XML_NODE_INLINE_NAME = 64;
inline constexpr uint32_t XML_NODE_INLINE_TEXT = 96;

// The namespaces found for the last few URIs read. A caller that reads one document keeps
// one of these for all its nodes (xml_node_t.nsmemo): a document mostly moves between a
// handful of namespaces (a list entry and its augmenting modules), and the registry is not
// asked again for a URI it answered a moment ago.
inline constexpr uint32_t XML_NS_MEMO_SIZE = 4;
// URIs the registry did not know are remembered too, apart from the registered ones: content of
// a module the client has not loaded names the same one or two namespaces at every element and
// in its QName texts. The registry does not change while one document is read, so the answer
// holds for the memo's life. Each is a copy (the reader's text goes with its node); a longer
// URI is asked of the registry each time.
inline constexpr uint32_t XML_NS_MEMO_UNKNOWN = 2;
inline constexpr uint32_t XML_NS_MEMO_UNKNOWN_LEN = 128;

struct xml_ns_memo_t {
    struct entry_t {
        const xmlChar *uri;  // the registry's text of the URI; null when the slot is empty
        xmlns_id_t id;
    };
    entry_t entries[XML_NS_MEMO_SIZE];
    uint32_t next;  // the slot the next new URI takes
    uint32_t last;  // the slot that answered last: nodes in a row mostly share their namespace
    xmlChar unknown[XML_NS_MEMO_UNKNOWN][XML_NS_MEMO_UNKNOWN_LEN];  // "" when the slot is empty
    uint32_t next_unknown;
    uint32_t last_unknown;
};

struct xml_node_t {
    xml_nodetyp_t nodetyp;
    xmlns_id_t nsid;         // 0: no namespace; the "INVALID" id: URI not registered
    xmlns_id_t contentnsid;  // string nodes: the namespace of a QName-valued text
    const xmlChar *module;   // not owned; the module of nsid
    const xmlChar *badns;    // not owned (the reader's): URI of an unregistered namespace
    xmlChar *qname;          // owned unless it points at qnamebuf; as written, with its prefix
    const xmlChar *elname;   // into qname
    const xmlChar *simval;   // the text of a string node; "" when it has none
    uint32_t simlen;
    xmlChar *simfree;  // owned; what simval points into, unless the text is in simbuf
    int32_t depth;
    dlq_hdr_t attrs;        // of xml_attr_t, in document order
    xml_ns_memo_t *nsmemo;  // not owned, may be null; kept by xml_clean_node
    boolean skip_ns_decls;  // namespace declarations are not kept as attributes; kept by xml_clean_node
    // Short names and texts; a node is therefore never copied field by field.
    xmlChar qnamebuf[XML_NODE_INLINE_NAME];
    xmlChar simbuf[XML_NODE_INLINE_TEXT];
};

// ---- readers (free with xml_free_reader) ----
// The buffer is read in place: it must outlive the reader.
status_t xml_get_reader_from_buffer(const xmlChar *buff, xmlTextReaderPtr *reader);
status_t xml_get_reader_for_file(const char *filespec, xmlTextReaderPtr *reader);
// A reader that pulls a session's input through the callbacks; ctx is the session.
status_t xml_get_reader_for_session(xmlInputReadCallback readfn, xmlInputCloseCallback closefn, void *ctx,
                                    xmlTextReaderPtr *reader);
// Points an existing session reader at the next message.
status_t xml_reset_reader_for_session(xmlInputReadCallback readfn, xmlInputCloseCallback closefn, void *ctx,
                                      xmlTextReaderPtr reader);
void xml_free_reader(xmlTextReaderPtr reader);
// Releases libxml2's parser globals, which the first reader set up; the next reader sets them up again.
void xml_cleanup_parser(void);
// One node ahead; false at the end, on a failed read and for a null reader.
boolean xml_reader_read(xmlTextReaderPtr reader);
// One node ahead; true when the document is finished, the read failed, or for a null reader.
boolean xml_reader_done(xmlTextReaderPtr reader);
// True when the reader stands on the end tag of startnode's element.
boolean xml_reader_at_end_of(xmlTextReaderPtr reader, const xml_node_t *startnode);
// The depth of the reader's current node; -1 before the first and after the end.
int32_t xml_reader_depth(xmlTextReaderPtr reader);
// The line of the document on which the reader's current node stands (an element: the line
// that ends its start tag); 0 when unknown: before the first node, for a null reader, and
// while a read-ahead serves the reader.
uint32_t xml_reader_line(xmlTextReaderPtr reader);

// ---- read-ahead (xml_ahead) ----
// Documents of at least this many bytes are read ahead by a thread of their own; 0 turns
// reading ahead off. A process-wide setting.
void xml_set_read_ahead_min(size_t bytes);
size_t xml_get_read_ahead_min(void);
// Starts reading a fresh document reader ahead when docsize is large enough: a thread of its
// own tokenizes the document while its nodes are consumed, until xml_free_reader. Only a
// document read as one whole (a file, a buffer) and not read yet may be read ahead; its
// current node cannot be read again (xml_consume_node without adv gives 121). NO_ERR also
// when it is read directly after all (a small document, or no thread to be had); 3 when the
// read-ahead's memory was refused.
status_t xml_reader_read_ahead(xmlTextReaderPtr reader, size_t docsize);

// ---- node records ----
xml_node_t *xml_new_node(void);
void xml_init_node(xml_node_t *node);
// Frees what the node owns and clears it for the next xml_consume_node.
void xml_clean_node(xml_node_t *node);
void xml_free_node(xml_node_t *node);
// Fills a clean node from the reader: the next node when adv is set, else the current one.
// Comments, processing instructions and other markup are passed over when advancing.
// 221 at the end of a complete document, 213 when the document is malformed or truncated,
// 229 for an element in an unregistered namespace only when nserr is set.
status_t xml_consume_node(xmlTextReaderPtr reader, xml_node_t *node, boolean nserr, boolean adv);
// The next node inside the element startnode (a start node the reader read last at its
// depth) as xml_consume_node gives it; that element's end takes its name and namespace from
// startnode instead of looking them up again.
status_t xml_consume_inner_node(xmlTextReaderPtr reader, const xml_node_t *startnode, xml_node_t *node,
                                boolean nserr);
// A string node of whitespace only. The reader gives one only as the whole text of an element,
// which is a value for a leaf; where elements are expected it is layout and is skipped.
boolean xml_node_is_blank(const xml_node_t *node);
status_t xml_node_match(const xml_node_t *node, xmlns_id_t nsid, const xmlChar *elname,
                        xml_nodetyp_t nodetyp);
status_t xml_endnode_match(const xml_node_t *startnode, const xml_node_t *endnode);
void xml_dump_node(const xml_node_t *node, log_debug_t level);
const char *xml_node_type_name(uint32_t nodetyp);

// ---- attributes ----
xml_attr_t *xml_new_attr(void);
void xml_free_attr(xml_attr_t *attr);
void xml_init_attrs(dlq_hdr_t *attrs);
void xml_clean_attrs(dlq_hdr_t *attrs);
void xml_move_attrs(dlq_hdr_t *srcQ, dlq_hdr_t *destQ);
status_t xml_add_attr(dlq_hdr_t *attrs, xmlns_id_t nsid, const xmlChar *attrname, const xmlChar *attrval);
// pfixlen counts the prefix and its colon; the local name starts after it.
xml_attr_t *xml_add_qattr(dlq_hdr_t *attrs, xmlns_id_t nsid, const xmlChar *attrqname, uint32_t pfixlen,
                          const xmlChar *attrval, status_t *res);
status_t xml_add_xmlns_attr(dlq_hdr_t *attrs, xmlns_id_t nsid, const xmlChar *pfix);
status_t xml_add_xmlns_attr_string(dlq_hdr_t *attrs, const xmlChar *uri, const xmlChar *pfix);
status_t xml_add_inv_xmlns_attr(dlq_hdr_t *attrs, xmlns_id_t nsid, const xmlChar *pfix, const xmlChar *uri);
xml_attr_t *xml_first_attr(dlq_hdr_t *attrs);
xml_attr_t *xml_get_first_attr(const xml_node_t *node);
xml_attr_t *xml_next_attr(xml_attr_t *attr);
// Id 0 matches any attribute, and an attribute without namespace matches any id.
xml_attr_t *xml_find_attr_q(dlq_hdr_t *attrs, xmlns_id_t nsid, const xmlChar *attrname);
xml_attr_t *xml_find_attr(xml_node_t *node, xmlns_id_t nsid, const xmlChar *attrname);
const xml_attr_t *xml_find_ro_attr(const xml_node_t *node, xmlns_id_t nsid, const xmlChar *attrname);

// ---- namespace resolution at the reader's current node ----
status_t xml_check_ns(xmlTextReaderPtr reader, const xmlChar *elname, xmlns_id_t *id, uint32_t *pfix_len,
                      const xmlChar **badns);
// An unregistered URI becomes a temporary namespace when regtemp is set (within the
// registry's cap on temporary namespaces).
status_t xml_get_namespace_id(xmlTextReaderPtr reader, const xmlChar *prefix, uint32_t prefixlen,
                              boolean regtemp, xmlns_id_t *retnsid);
void xml_check_qname_content(xmlTextReaderPtr reader, xml_node_t *node);
