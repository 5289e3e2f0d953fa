#pragma once
// A document read as one whole (a file, a buffer in memory) as a stream of compact events.
// libxml2's SAX2 push parser tokenizes the input one chunk at a time; its callbacks append one
// record per element start, element end, text and passed-over markup to a batch, which the
// node reader (xml_rd) then turns into nodes. No tree is built: names and namespace URIs are
// the parser's own interned texts (alive as long as the event source), texts and attribute
// values are copied once into the batch's bytes, and a batch's arrays are reused for the next
// chunk, so reading costs no allocation per node.
//
// What the text reader enforced on untrusted input holds here as well: no recovery, no
// document type (it ends the document as refused before anything of it is read), no entity
// but the predefined ones and character references, libxml2's caps on names and attribute
// values, its depth limit and its cap on one text node.

#include <cstddef>
#include <cstdint>

#include <libxml/xmlstring.h>

#include "status.h"

// The namespace declarations in scope at an event (the element's own and its ancestors').
// Made by the source, alive as long as it; an element that declares nothing shares its
// parent's scope, and equal declarations under one scope share one record.
struct xml_evscope_t;

enum xml_evkind_t : uint8_t {
    XML_EV_START = 0,  // a start tag with content to follow
    XML_EV_EMPTY = 1,  // an empty-element tag: no end event follows
    XML_EV_END = 2,
    XML_EV_TEXT = 3,   // the whole text between two pieces of markup
    XML_EV_OTHER = 4,  // a comment or processing instruction inside the document element
};

struct xml_ev_t {
    xml_evkind_t kind;
    bool parent_uri;  // an element in the same namespace URI as its parent element
    int32_t depth;
    uint32_t line;          // an element: the line that ends its start tag; a text: where it begins
    const xmlChar *prefix;  // the parser's; null when the name has none
    const xmlChar *local;   // the parser's; null for text and other markup
    const xmlChar *uri;     // the parser's; null when the element is in no namespace
    const xml_evscope_t *scope;
    uint32_t text;  // a text: offset of its NUL-terminated bytes in the batch
    uint32_t textlen;
    uint32_t first_attr;  // the element's attributes: namespace declarations first
    uint32_t attr_count;
};

struct xml_evattr_t {
    const xmlChar *prefix;  // a declaration: the prefix it declares (null: the default namespace)
    const xmlChar *local;   // null for a declaration
    const xmlChar *uri;     // a declaration: the URI it declares
    uint32_t value;         // offset of the NUL-terminated value in the batch (a declaration: its URI)
    uint32_t valuelen;
    bool decl;
};

struct xml_evbatch_t {
    xml_ev_t *evs;
    uint32_t count;
    uint32_t cap;
    xml_evattr_t *attrs;
    uint32_t attr_count;
    uint32_t attr_cap;
    xmlChar *bytes;
    size_t used;
    size_t size;
    // After the batch's last event: NO_ERR while the document goes on, else how it ended: 221 (the
    // document is complete), 213 (malformed, truncated, beyond a limit or refused), 3 (memory).
    status_t end;
    bool refused;  // 213 because of a document type declaration
};

struct xml_evsrc_t;

// A source on a NUL-terminated buffer of len bytes, read in place (it must outlive the source).
xml_evsrc_t *xml_evsrc_for_buffer(const xmlChar *buff, size_t len, status_t *res);
// A source on a file, read a chunk at a time; 212 when it cannot be opened.
xml_evsrc_t *xml_evsrc_for_file(const char *filespec, status_t *res);
void xml_evsrc_free(xml_evsrc_t *src);

xml_evbatch_t *xml_evbatch_new(void);
void xml_evbatch_free(xml_evbatch_t *batch);
// Empties the batch and fills it with the next events, at least one unless the document ends
// first (batch->end). Once the document ended, every fill gives no events and the same end.
void xml_evsrc_fill(xml_evsrc_t *src, xml_evbatch_t *batch);

// The URI bound to the prefix of prefixlen bytes (the default namespace when prefixlen is 0) in
// scope; null when it is not bound. The prefix "xml" is always bound.
const xmlChar *xml_evscope_lookup(const xml_evscope_t *scope, const xmlChar *prefix, uint32_t prefixlen);
