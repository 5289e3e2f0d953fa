#include "xml_rd.h"

#include <libxml/parser.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

#include "qmx_mem.h"
#include "xml_ahead.h"
#include "xml_events.h"
#include "xml_util.h"

namespace {

constexpr const char *PDU_URL = "netconf://pdu";
constexpr const char *NO_NS_MODULE = "riro-vazaduv";

// What every reader leaves out is as important as what it sets: no XML_PARSE_RECOVER (a
// malformed document is an error, not a guess), no XML_PARSE_HUGE (libxml2's limits on
// text size and nesting depth stay), no XML_PARSE_NOENT or XML_PARSE_DTDLOAD (no entity
// is substituted and no external DTD or entity is fetched), never the network, and no
// XML_PARSE_NOBLANKS: its guess drops the whitespace-only text of a leaf when a read ends
// inside the end tag after it. The reader skips whitespace between elements itself.
constexpr int COMMON_OPTS = XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA | XML_PARSE_NONET;
constexpr int DOC_OPTS = COMMON_OPTS;
constexpr int SESSION_OPTS = COMMON_OPTS;

// Prefixes up to this length are looked up from the stack.
constexpr uint32_t SHORT_PREFIX = 256;

// The parser options cover a fresh context, but the library's process-wide defaults
// (xmlSubstituteEntitiesDefault, xmlLoadExtDtdDefaultValue) could still switch these on.
// libxml2 writes some faults (an oversized text node among them) to standard error even
// under XML_PARSE_NOERROR; the reader's own structured handler keeps them quiet, and the
// fault still reaches the caller as a failed read.
void quiet(void *, xmlErrorPtr) {}
void quiet_generic(void *, const char *, ...) {}

// libxml2's parser globals cost about half a megabyte of a process that may never read XML
// (a YANG compile reads none), so they are set up before the first reader, not at start-up.
// libxml2 2.9 wants that set-up done once before threads share it. A session resets its
// reader for every message, so the common case is one load.
std::mutex parser_mutex;
std::atomic<bool> parser_ready{false};

void ready_parser(void) {
    if (parser_ready.load(std::memory_order_acquire)) {
        return;
    }
    std::lock_guard<std::mutex> lock(parser_mutex);
    if (!parser_ready.load(std::memory_order_relaxed)) {
        xmlInitParser();
        parser_ready.store(true, std::memory_order_release);
    }
}

// What the library keeps with a reader, as the argument of its error handler, the one place
// a libxml2 reader holds a pointer of its user's. Only the reader's user touches it.
//
// A document read as one whole (a buffer, a file) is read as events (xml_events): the text
// reader stays the caller's handle, and could still be read with libxml2's own functions,
// but the library's reads never build its per-node tree. A session's reader, which pulls
// message after message through the session, is read as a text reader.
struct reader_state_t {
    bool at_start;     // the reader stands on a start tag with content to follow
    bool after_start;  // ... and did so one node before
    status_t refused;  // a document type or entity reference ended the document
    bool reported;     // ... and that was logged
    // events
    xml_evsrc_t *events;
    xml_ahead_t *ahead;    // the thread that fills the batches, once started
    xml_evbatch_t *batch;  // the batch the current event is in
    uint32_t next;         // the next event of the batch
    const xml_ev_t *cur;   // the current event; null before the first and after the end
    bool ended;            // the document ended: end_res is what every further read gives
    status_t end_res;
};

reader_state_t *state_of(xmlTextReaderPtr reader) {
    xmlTextReaderErrorFunc f = nullptr;
    void *arg = nullptr;
    xmlTextReaderGetErrorHandler(reader, &f, &arg);
    return static_cast<reader_state_t *>(arg);
}

// The reader's state when its document is read as events.
reader_state_t *events_of(xmlTextReaderPtr reader) {
    reader_state_t *state = state_of(reader);
    return state && state->events ? state : nullptr;
}

// Large enough that the thread's start and its blocks are small beside the document.
constexpr size_t DEFAULT_READ_AHEAD_MIN = 256 * 1024;
std::atomic<size_t> read_ahead_min{DEFAULT_READ_AHEAD_MIN};

// A reader used again for the next message keeps its state record.
status_t harden(xmlTextReaderPtr reader) {
    reader_state_t *state = state_of(reader);
    if (!state) {
        state = static_cast<reader_state_t *>(qmx_mem_zalloc(sizeof(reader_state_t)));
        if (!state) {
            return ERR_INT_MALLOC_FAILED;
        }
    }
    *state = {};
    xmlTextReaderSetStructuredErrorHandler(reader, quiet, state);
    if (xmlTextReaderSetParserProp(reader, XML_PARSER_SUBST_ENTITIES, 0) < 0 ||
        xmlTextReaderSetParserProp(reader, XML_PARSER_LOADDTD, 0) < 0 ||
        xmlTextReaderSetParserProp(reader, XML_PARSER_DEFAULTATTRS, 0) < 0) {
        return ERR_XML_READER_START_FAILED;
    }
    return NO_ERR;
}

// events, when given, is the reader's document as an event source, which the reader takes.
status_t finish_open(xmlTextReaderPtr made, xmlTextReaderPtr *reader, xml_evsrc_t *events = nullptr) {
    if (!made) {
        xml_evsrc_free(events);
        return ERR_XML_READER_START_FAILED;
    }
    if (const status_t res = harden(made); res != NO_ERR) {
        xml_evsrc_free(events);
        qmx_mem_free(state_of(made));
        xmlFreeTextReader(made);
        return res == ERR_INT_MALLOC_FAILED ? res : ERR_XML_READER_START_FAILED;
    }
    state_of(made)->events = events;
    *reader = made;
    return NO_ERR;
}

// The session's callbacks behind a shim that fills each read the reader asks for, until the
// buffer is full or the message ends. libxml2 2.9 keeps a finished document's state across
// xmlReaderNewIO and then fails the next document unless its first read already holds the
// root element's start tag; a socket may hand out a message a few bytes at a time.
struct session_input {
    xmlInputReadCallback readfn;
    xmlInputCloseCallback closefn;
    void *ctx;
};

int session_read(void *context, char *buffer, int len) {
    auto *in = static_cast<session_input *>(context);
    int got = 0;
    while (got < len) {
        int n = in->readfn(in->ctx, buffer + got, len - got);
        if (n < 0) {
            return got ? got : n;  // the failure comes again with the next read
        }
        if (n == 0) {
            break;
        }
        got += n;
    }
    return got;
}

// libxml2 calls this exactly once for every input it was given, also when opening fails.
int session_close(void *context) {
    auto *in = static_cast<session_input *>(context);
    int ret = in->closefn ? in->closefn(in->ctx) : 0;
    qmx_mem_free(in);
    return ret;
}

session_input *new_session_input(xmlInputReadCallback readfn, xmlInputCloseCallback closefn, void *ctx) {
    auto *in = static_cast<session_input *>(qmx_mem_alloc(sizeof(session_input)));
    if (in) {
        *in = {readfn, closefn, ctx};
    }
    return in;
}

// libxml2's type of the reader's node. A text is told from whitespace here: libxml2's own
// answer also walks the ancestors for xml:space, which tells significant whitespace from the
// other kind, and the reader treats both alike.
int node_type(xmlTextReaderPtr reader) {
    const xmlNode *cur = xmlTextReaderCurrentNode(reader);
    if (!cur || cur->type != XML_TEXT_NODE) {
        return xmlTextReaderNodeType(reader);
    }
    for (const xmlChar *ch = cur->content; ch && *ch; ++ch) {
        if (*ch != ' ' && *ch != '\t' && *ch != '\n' && *ch != '\r') {
            return XML_READER_TYPE_TEXT;
        }
    }
    return XML_READER_TYPE_WHITESPACE;
}

// One node on, noting whether the node left was a start tag with content. The node's type goes
// to *type (-1 when there is no node), worked out once per node.
int advance(xmlTextReaderPtr reader, reader_state_t *state, int *type) {
    const int ret = xmlTextReaderRead(reader);
    *type = ret == 1 ? node_type(reader) : -1;
    if (state) {
        state->after_start = state->at_start;
        state->at_start = *type == XML_READER_TYPE_ELEMENT && xmlTextReaderIsEmptyElement(reader) != 1;
    }
    return ret;
}

// The end of the input counts as the end only when the document came out whole.
status_t read_next(xmlTextReaderPtr reader, reader_state_t *state, int *type) {
    int ret = advance(reader, state, type);
    if (ret == 1) {
        return NO_ERR;
    }
    if (ret == 0 && xmlTextReaderReadState(reader) != XML_TEXTREADER_MODE_ERROR) {
        return ERR_XML_READER_EOF;
    }
    return ERR_XML_READER_READ_FAILED;
}

// The default namespace in scope at a node. Text in an element of no prefix has that
// element's namespace as its default, which the element holds: the usual case needs no
// search through the declarations up the tree.
const xmlNs *default_ns_of(xmlNodePtr cur) {
    const xmlNode *parent = cur->type == XML_TEXT_NODE ? cur->parent : nullptr;
    if (parent && parent->type == XML_ELEMENT_NODE && parent->ns && !parent->ns->prefix && parent->ns->href) {
        return parent->ns;
    }
    return xmlSearchNs(cur->doc, cur, nullptr);
}

// The URI bound to a prefix of prefixlen bytes (default namespace when prefixlen is 0) at
// the reader's current node, or null (*res 3 when a long prefix could not be copied). Read
// in place from the tree rather than through xmlTextReaderLookupNamespace, which copies
// it: every text node asks once.
const xmlChar *lookup_uri(xmlTextReaderPtr reader, const xmlChar *prefix, uint32_t prefixlen, status_t *res) {
    *res = NO_ERR;
    xmlNodePtr cur = xmlTextReaderCurrentNode(reader);
    if (!cur) {
        return nullptr;
    }
    const xmlNs *ns = nullptr;
    if (!prefix || prefixlen == 0) {
        ns = default_ns_of(cur);
    } else if (prefixlen < SHORT_PREFIX) {
        std::array<xmlChar, SHORT_PREFIX> buff;  // xml_strncpy ends the copy
        xml_strncpy(buff.data(), prefix, prefixlen);
        ns = xmlSearchNs(cur->doc, cur, buff.data());
    } else if (xmlChar *copy = xml_strndup(prefix, prefixlen)) {
        ns = xmlSearchNs(cur->doc, cur, copy);
        qmx_mem_free(copy);
    } else {
        *res = ERR_INT_MALLOC_FAILED;
    }
    return ns ? ns->href : nullptr;
}

uint32_t prefix_len_of(const xmlChar *qname) {
    const char *colon = std::strchr(to_char(qname), ':');
    return colon ? static_cast<uint32_t>(colon - to_char(qname)) + 1 : 0;
}

// A prefix or local name that breaks XML Namespaces ("p:" alone, a prefix nobody bound)
// is only a namespace error to libxml2, which reads on with the name unsplit or the
// element outside any namespace; either would pose as another name, so it is a failed read.
// prefix and uri are what libxml2 took for the node.
bool namespace_malformed(const xmlChar *prefix, const xmlChar *uri, const xmlChar *qname, uint32_t pfixlen) {
    if (pfixlen == 0) {
        return prefix != nullptr;
    }
    if (!prefix || xml_strlen(prefix) != pfixlen - 1 || xml_strncmp(prefix, qname, pfixlen - 1) != 0) {
        return true;
    }
    return qname[pfixlen] == 0 || !uri;
}

bool namespace_malformed(xmlTextReaderPtr reader, const xmlChar *qname, uint32_t pfixlen) {
    const xmlChar *prefix = xmlTextReaderConstPrefix(reader);
    const xmlChar *uri = prefix && pfixlen ? xmlTextReaderConstNamespaceUri(reader) : nullptr;
    return namespace_malformed(prefix, uri, qname, pfixlen);
}

// Whether the memo holds uri as one the registry did not know.
bool memo_knows_unknown(xml_ns_memo_t &memo, const xmlChar *uri) {
    for (uint32_t i = 0; i < XML_NS_MEMO_UNKNOWN; ++i) {
        const uint32_t slot = (memo.last_unknown + i) % XML_NS_MEMO_UNKNOWN;
        const xmlChar *unknown = memo.unknown[slot];
        if (unknown[0] && std::strcmp(to_char(unknown), to_char(uri)) == 0) {
            memo.last_unknown = slot;
            return true;
        }
    }
    return false;
}

void memo_unknown(xml_ns_memo_t &memo, const xmlChar *uri) {
    const size_t len = std::strlen(to_char(uri));
    if (len == 0 || len >= XML_NS_MEMO_UNKNOWN_LEN) {
        return;
    }
    std::memcpy(memo.unknown[memo.next_unknown], uri, len + 1);
    memo.last_unknown = memo.next_unknown;
    memo.next_unknown = (memo.next_unknown + 1) % XML_NS_MEMO_UNKNOWN;
}

// The registered id of a URI (0: none), through the caller's memo when it holds the URI.
xmlns_id_t find_ns_id(xml_ns_memo_t *memo, const xmlChar *uri) {
    if (memo) {
        for (uint32_t i = 0; i < XML_NS_MEMO_SIZE; ++i) {
            const uint32_t slot = (memo->last + i) % XML_NS_MEMO_SIZE;
            const xml_ns_memo_t::entry_t &entry = memo->entries[slot];
            if (entry.uri && std::strcmp(to_char(entry.uri), to_char(uri)) == 0) {
                memo->last = slot;
                return entry.id;
            }
        }
        if (memo_knows_unknown(*memo, uri)) {
            return 0;
        }
    }
    const xmlns_id_t id = xmlns_find_ns_by_name(uri);
    const xmlChar *name = id ? xmlns_get_ns_name(id) : nullptr;
    if (memo && name && xml_strcmp(name, uri) == 0) {
        memo->entries[memo->next] = {name, id};
        memo->last = memo->next;
        memo->next = (memo->next + 1) % XML_NS_MEMO_SIZE;
    } else if (memo && id == 0) {
        memo_unknown(*memo, uri);
    }
    return id;
}

// The namespace URI of the reader's current node. An element's is read from the node
// itself: the reader's own accessor interns the text in its dictionary on every call. The
// text lives only as long as the reader's node; anything kept past it (a bad namespace
// shown in an error) is taken from the accessor.
const xmlChar *current_ns_uri(xmlTextReaderPtr reader) {
    const xmlNode *cur = xmlTextReaderCurrentNode(reader);
    if (cur && cur->type == XML_ELEMENT_NODE) {
        return cur->ns ? cur->ns->href : nullptr;
    }
    return xmlTextReaderConstNamespaceUri(reader);
}

// The namespace of the reader's current element or attribute.
status_t check_ns(xmlTextReaderPtr reader, xml_ns_memo_t *memo, const xmlChar *elname, xmlns_id_t *id,
                  uint32_t *pfix_len, const xmlChar **badns) {
    *pfix_len = prefix_len_of(elname);
    *badns = nullptr;
    const xmlChar *uri = current_ns_uri(reader);
    if (!uri) {
        *id = 0;
        return NO_ERR;
    }
    *id = find_ns_id(memo, uri);
    if (*id == 0) {
        *id = xmlns_inv_id();
        *badns = xmlTextReaderConstNamespaceUri(reader);
        return ERR_UNKNOWN_NAMESPACE;
    }
    return NO_ERR;
}

void check_qname_content(xmlTextReaderPtr reader, xml_node_t *node) {
    if (!node->simval) {
        return;
    }
    uint32_t pfixlen = prefix_len_of(node->simval);
    status_t res = NO_ERR;  // a prefix too long to copy leaves the field as it is
    const xmlChar *uri = lookup_uri(reader, node->simval, pfixlen ? pfixlen - 1 : 0, &res);
    if (uri) {
        node->contentnsid = find_ns_id(node->nsmemo, uri);
    }
}

xml_attr_t *append_attr(dlq_hdr_t *attrs, xmlChar *dname, uint32_t localpos, xmlChar *val) {
    xml_attr_t *attr = xml_new_attr();
    if (!attr || !dname || !val) {
        qmx_mem_free(attr);
        qmx_mem_free(dname);
        qmx_mem_free(val);
        return nullptr;
    }
    attr->attr_dname = dname;
    attr->attr_qname = dname;
    attr->attr_name = dname + localpos;
    attr->attr_val = val;
    dlq_enque(&attr->qhdr, attrs);
    return attr;
}

status_t add_ns_decl(dlq_hdr_t *attrs, xmlns_id_t declared, const xmlChar *pfix, const xmlChar *uri) {
    uint32_t pfixlen = pfix ? xml_strlen(pfix) : 0;
    auto *dname = static_cast<xmlChar *>(qmx_mem_alloc(pfixlen + 7));
    if (dname) {
        xml_strcpy(dname, to_xml("xmlns"));
        if (pfix) {
            xml_strcat(dname, to_xml(":"));
            xml_strcat(dname, pfix);
        }
    }
    xml_attr_t *attr = append_attr(attrs, dname, pfix ? 6 : 0, xml_strdup(uri));
    if (!attr) {
        return ERR_INT_MALLOC_FAILED;
    }
    attr->attr_ns = xmlns_ns_id();
    attr->attr_xmlns_ns = declared;
    return NO_ERR;
}

// One attribute at the reader's current attribute position.
status_t read_one_attr(xmlTextReaderPtr reader, xml_node_t *node) {
    const xmlChar *qname = xmlTextReaderConstName(reader);
    if (!qname) {
        return ERR_XML_READER_NULL_NAME;
    }
    xmlns_id_t nsid = 0;
    uint32_t pfixlen = 0;
    const xmlChar *badns = nullptr;
    // An attribute in an unregistered namespace keeps the "INVALID" id and is no error.
    (void)check_ns(reader, node->nsmemo, qname, &nsid, &pfixlen, &badns);
    if (namespace_malformed(reader, qname, pfixlen)) {
        return ERR_XML_READER_READ_FAILED;
    }
    const xmlChar *value = xmlTextReaderConstValue(reader);
    if (!value) {
        return ERR_XML_READER_NULL_VALUE;
    }
    status_t res = NO_ERR;
    if (xml_attr_t *attr = xml_add_qattr(&node->attrs, nsid, qname, pfixlen, value, &res)) {
        attr->attr_badns = badns;
        // The scope of the value's prefix is this element's: resolve it while the reader is
        // here. A declaration's value is a URI, and its node is no tree node to search from.
        const bool decl = xmlTextReaderIsNamespaceDecl(reader) == 1;
        const uint32_t valpfix = decl ? 0 : prefix_len_of(value);
        const xmlChar *uri = valpfix ? lookup_uri(reader, value, valpfix - 1, &res) : nullptr;
        attr->attr_valnsid = uri ? find_ns_id(node->nsmemo, uri) : 0;
    }
    return res;
}

status_t read_attrs(xmlTextReaderPtr reader, xml_node_t *node) {
    int ret = xmlTextReaderMoveToFirstAttribute(reader);
    if (ret == 0) {
        return NO_ERR;
    }
    status_t res = NO_ERR;
    while (ret == 1) {
        if (node->skip_ns_decls && xmlTextReaderIsNamespaceDecl(reader) == 1) {
            res = NO_ERR;  // what a declaration read as an attribute gives
            ret = xmlTextReaderMoveToNextAttribute(reader);
            continue;
        }
        res = read_one_attr(reader, node);
        if (res == ERR_INT_MALLOC_FAILED || res == ERR_XML_READER_READ_FAILED) {
            break;
        }
        ret = xmlTextReaderMoveToNextAttribute(reader);
    }
    if (ret < 0 || xmlTextReaderMoveToElement(reader) != 1) {
        return ERR_SYS_XML_READER_INTERNAL;
    }
    return res;
}

// The text into the node's own buffer when it fits, else into a counted copy; null when
// the copy could not be made.
xmlChar *keep_text(const xmlChar *text, uint32_t len, xmlChar *inline_buf, uint32_t inline_size) {
    if (len < inline_size) {
        std::memcpy(inline_buf, text, len);
        inline_buf[len] = 0;
        return inline_buf;
    }
    return xml_strndup(text, len);
}

// The qualified name of an element as the reader's accessor gives it ("prefix:name", or the
// name alone when libxml2 took no prefix), put together from the node itself: the accessor
// interns the name in the reader's dictionary on every call.
xmlChar *keep_element_name(const xmlNode *cur, xml_node_t *node) {
    const xmlChar *prefix = cur->ns ? cur->ns->prefix : nullptr;
    const uint32_t pfixlen = prefix ? xml_strlen(prefix) + 1 : 0;
    const uint32_t namelen = xml_strlen(cur->name);
    const uint32_t len = pfixlen + namelen;
    auto *name = len < XML_NODE_INLINE_NAME ? node->qnamebuf : static_cast<xmlChar *>(qmx_mem_alloc(len + 1));
    if (!name) {
        return nullptr;
    }
    if (prefix) {
        std::memcpy(name, prefix, pfixlen - 1);
        name[pfixlen - 1] = ':';
    }
    std::memcpy(name + pfixlen, cur->name, namelen);
    name[len] = 0;
    return name;
}

// The element's name into the node; false when it has none. prefix and uri are what libxml2
// took for it, for the check of its namespace; parent_ns tells that it shares its parent's
// namespace declaration.
bool read_element_name(xmlTextReaderPtr reader, xml_node_t *node, const xmlChar **prefix, const xmlChar **uri,
                       bool *parent_ns) {
    const xmlNode *cur = xmlTextReaderCurrentNode(reader);
    if (cur && cur->type == XML_ELEMENT_NODE && cur->name) {
        *prefix = cur->ns ? cur->ns->prefix : nullptr;
        *uri = cur->ns ? cur->ns->href : nullptr;
        *parent_ns =
            cur->ns && cur->parent && cur->parent->type == XML_ELEMENT_NODE && cur->ns == cur->parent->ns;
        node->qname = keep_element_name(cur, node);
        return true;
    }
    const xmlChar *qname = xmlTextReaderConstName(reader);
    if (!qname) {
        return false;
    }
    *prefix = xmlTextReaderConstPrefix(reader);
    *uri = xmlTextReaderConstNamespaceUri(reader);
    *parent_ns = false;
    node->qname = keep_text(qname, xml_strlen(qname), node->qnamebuf, XML_NODE_INLINE_NAME);
    return true;
}

// A child of the open start (one level below it) whose namespace is its parent's own
// declaration is in the namespace the start found, when the start found a registered one.
bool in_start_ns(const xml_node_t *startnode, const xml_node_t *node, bool parent_ns) {
    return parent_ns && startnode && startnode->nodetyp == XML_NT_START &&
           node->depth == startnode->depth + 1 && startnode->nsid != 0 && !startnode->badns;
}

// *attrres, when given, gets what the attributes alone gave.
status_t read_element(xmlTextReaderPtr reader, xml_node_t *node, boolean nserr,
                      const xml_node_t *startnode = nullptr, status_t *attrres_out = nullptr) {
    const xmlChar *prefix = nullptr;
    const xmlChar *uri = nullptr;
    bool parent_ns = false;
    if (!read_element_name(reader, node, &prefix, &uri, &parent_ns)) {
        return ERR_OPERATION_FAILED;
    }
    if (!node->qname) {
        return ERR_INT_MALLOC_FAILED;
    }
    uint32_t pfixlen = 0;
    status_t nsres = NO_ERR;
    const bool known_ns = in_start_ns(startnode, node, parent_ns);
    if (known_ns) {
        pfixlen = prefix_len_of(node->qname);
        node->nsid = startnode->nsid;
    } else {
        nsres = check_ns(reader, node->nsmemo, node->qname, &node->nsid, &pfixlen, &node->badns);
    }
    if (namespace_malformed(prefix, uri, node->qname, pfixlen)) {
        return ERR_XML_READER_READ_FAILED;
    }
    if (nsres == ERR_UNKNOWN_NAMESPACE && !nserr) {
        nsres = NO_ERR;
    }
    node->elname = node->qname + pfixlen;
    status_t attrres = NO_ERR;
    if (node->nodetyp != XML_NT_END) {
        attrres = read_attrs(reader, node);
    }
    if (known_ns) {
        node->module = startnode->module;
    } else {
        node->module = node->nsid ? xmlns_get_module(node->nsid) : to_xml(NO_NS_MODULE);
    }
    if (attrres_out) {
        *attrres_out = attrres;
    }
    return nsres != NO_ERR ? nsres : attrres;
}

// Text right inside an open start of no prefix in a registered namespace has that namespace
// as its default, which the start already found: a text of no prefix needs no lookup.
bool text_takes_start_ns(const xml_node_t *startnode, const xml_node_t *node) {
    return startnode && startnode->nodetyp == XML_NT_START && node->depth == startnode->depth + 1 &&
           startnode->nsid != 0 && !startnode->badns && startnode->elname == startnode->qname &&
           !std::strchr(to_char(node->simval), ':');
}

status_t read_string(xmlTextReaderPtr reader, xml_node_t *node, const xml_node_t *startnode = nullptr) {
    node->simval = to_xml("");
    const xmlChar *value = xmlTextReaderConstValue(reader);
    if (!value) {
        return NO_ERR;
    }
    const uint32_t len = xml_strlen(value);
    xmlChar *kept = keep_text(value, len, node->simbuf, XML_NODE_INLINE_TEXT);
    if (!kept) {
        return ERR_INT_MALLOC_FAILED;
    }
    node->simfree = kept == node->simbuf ? nullptr : kept;
    node->simval = kept;
    node->simlen = len;
    if (text_takes_start_ns(startnode, node)) {
        node->contentnsid = startnode->nsid;
    } else {
        check_qname_content(reader, node);
    }
    return NO_ERR;
}

// Whitespace-only text is a value when it is all its element holds: it follows the start
// tag and nothing follows it. The reader parses on until the first child of a start is
// complete, so a text that has no next sibling when it is read has none at all. Any other
// whitespace stands between elements and is skipped.
bool whitespace_is_value(xmlTextReaderPtr reader, const reader_state_t *state) {
    const xmlNode *cur = xmlTextReaderCurrentNode(reader);
    return state && state->after_start && cur && !cur->next;
}

enum class node_class_t { TAKE, SKIP, REFUSE };

// Sets the node type from the reader's node, of libxml2's type. A document type declaration or
// an entity reference is refused: the library substitutes no entity and loads no DTD, so
// either would silently lose text. moved tells that advance() just noted the node in state.
node_class_t classify(xmlTextReaderPtr reader, const reader_state_t *state, int type, bool moved,
                      xml_node_t *node) {
    switch (type) {
        case XML_READER_TYPE_TEXT:
            node->nodetyp = XML_NT_STRING;
            return node_class_t::TAKE;
        case XML_READER_TYPE_WHITESPACE:
        case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
            if (!whitespace_is_value(reader, state)) {
                return node_class_t::SKIP;
            }
            node->nodetyp = XML_NT_STRING;
            return node_class_t::TAKE;
        case XML_READER_TYPE_END_ELEMENT:
            node->nodetyp = XML_NT_END;
            return node_class_t::TAKE;
        case XML_READER_TYPE_ELEMENT:
            if (moved && state) {
                node->nodetyp = state->at_start ? XML_NT_START : XML_NT_EMPTY;
            } else {
                node->nodetyp = xmlTextReaderIsEmptyElement(reader) == 1 ? XML_NT_EMPTY : XML_NT_START;
            }
            return node_class_t::TAKE;
        case XML_READER_TYPE_DOCUMENT_TYPE:
        case XML_READER_TYPE_ENTITY_REFERENCE:
        case XML_READER_TYPE_ENTITY:
        case XML_READER_TYPE_NOTATION:
            return node_class_t::REFUSE;
        default:
            return node_class_t::SKIP;
    }
}

// Logs a refused document once, on the side of the reader's user.
status_t report_refused(xmlTextReaderPtr reader, status_t res) {
    reader_state_t *state = res != NO_ERR ? state_of(reader) : nullptr;
    if (state && state->refused != NO_ERR && !state->reported) {
        state->reported = true;
        log_error(
            "\nError: XML document refused: document type declarations and entity references "
            "are not accepted");
    }
    return res;
}

const char *dump_type_name(xml_nodetyp_t typ) {
    switch (typ) {
        case XML_NT_START:
            return "START";
        case XML_NT_EMPTY:
            return "EMPTY";
        case XML_NT_END:
            return "END";
        default:
            return "STRING";
    }
}

// An end tag at the depth of an open element's start is that element's own (the reader
// hands out every element's end, in order): the same libxml2 node, the same name and
// namespace, which the start node already holds. A start in an unregistered namespace is
// looked up again so that the end reports it the same way.
bool ends_start(const xml_node_t *startnode, const xml_node_t *node) {
    return node->nodetyp == XML_NT_END && startnode->nodetyp == XML_NT_START &&
           node->depth == startnode->depth && startnode->qname && startnode->elname && !startnode->badns;
}

status_t end_of_start(const xml_node_t *startnode, xml_node_t *node) {
    node->qname =
        keep_text(startnode->qname, xml_strlen(startnode->qname), node->qnamebuf, XML_NODE_INLINE_NAME);
    if (!node->qname) {
        return ERR_INT_MALLOC_FAILED;
    }
    node->elname = node->qname + (startnode->elname - startnode->qname);
    node->nsid = startnode->nsid;
    node->module = startnode->module;
    return NO_ERR;
}

// ---- documents read as events ----

// The next event of the document, or null once it ended (state->end_res then says how). The
// batch of the event before is emptied for the next chunk (given back to the read-ahead)
// only here, so the current event stays readable until the next one is taken.
const xml_ev_t *next_event(reader_state_t *state) {
    if (state->ended) {
        return nullptr;
    }
    while (!state->batch || state->next == state->batch->count) {
        if (state->batch && state->batch->end != NO_ERR) {
            state->ended = true;
            state->end_res = state->batch->end;
            state->cur = nullptr;
            if (state->batch->refused) {
                state->refused = ERR_XML_READER_READ_FAILED;
            }
            return nullptr;
        }
        if (state->ahead) {
            state->batch = xml_ahead_next(state->ahead, state->batch);
        } else {
            if (!state->batch && !(state->batch = xml_evbatch_new())) {
                state->ended = true;
                state->end_res = ERR_INT_MALLOC_FAILED;
                return nullptr;
            }
            xml_evsrc_fill(state->events, state->batch);
        }
        state->next = 0;
    }
    state->cur = &state->batch->evs[state->next++];
    return state->cur;
}

// The namespace id of a URI the parser gave (null: no namespace); as check_ns.
status_t ns_of_uri(xml_ns_memo_t *memo, const xmlChar *uri, xmlns_id_t *id, const xmlChar **badns) {
    *badns = nullptr;
    *id = uri ? find_ns_id(memo, uri) : 0;
    if (uri && *id == 0) {
        *id = xmlns_inv_id();
        *badns = uri;
        return ERR_UNKNOWN_NAMESPACE;
    }
    return NO_ERR;
}

// "prefix:local" (or local alone) into a counted copy, or into buf when it fits.
xmlChar *join_name(const xmlChar *prefix, const xmlChar *local, xmlChar *buf, uint32_t bufsize) {
    const uint32_t pfixlen = prefix ? xml_strlen(prefix) + 1 : 0;
    const uint32_t namelen = local ? xml_strlen(local) : 0;
    const uint32_t len = pfixlen + namelen;
    auto *name = buf && len < bufsize ? buf : static_cast<xmlChar *>(qmx_mem_alloc(len + 1));
    if (!name) {
        return nullptr;
    }
    if (prefix) {
        std::memcpy(name, prefix, pfixlen - 1);
        name[pfixlen - 1] = ':';
    }
    if (namelen) {
        std::memcpy(name + pfixlen, local, namelen);
    }
    name[len] = 0;
    return name;
}

// Whether the event's element is written qname.
bool ev_name_is(const xml_ev_t *ev, const xmlChar *qname) {
    if (!qname || !ev->local) {
        return false;
    }
    if (ev->prefix) {
        const size_t len = std::strlen(to_char(ev->prefix));
        if (std::strncmp(to_char(qname), to_char(ev->prefix), len) != 0 || qname[len] != ':') {
            return false;
        }
        qname += len + 1;
    }
    return std::strcmp(to_char(qname), to_char(ev->local)) == 0;
}

// The namespace of a QName-valued text where the event stands.
void ev_qname_content(const xml_ev_t *ev, xml_node_t *node) {
    if (!ev || !node->simval) {
        return;
    }
    const uint32_t pfixlen = prefix_len_of(node->simval);
    const xmlChar *uri = xml_evscope_lookup(ev->scope, node->simval, pfixlen ? pfixlen - 1 : 0);
    if (uri) {
        node->contentnsid = find_ns_id(node->nsmemo, uri);
    }
}

status_t ev_text(const reader_state_t *state, const xml_ev_t *ev, xml_node_t *node,
                 const xml_node_t *startnode) {
    const xmlChar *text = state->batch->bytes + ev->text;
    xmlChar *kept = keep_text(text, ev->textlen, node->simbuf, XML_NODE_INLINE_TEXT);
    if (!kept) {
        node->simval = to_xml("");
        return ERR_INT_MALLOC_FAILED;
    }
    node->simfree = kept == node->simbuf ? nullptr : kept;
    node->simval = kept;
    node->simlen = ev->textlen;
    if (text_takes_start_ns(startnode, node)) {
        node->contentnsid = startnode->nsid;
    } else {
        ev_qname_content(ev, node);
    }
    return NO_ERR;
}

// One attribute (or namespace declaration) of the element the event starts.
status_t ev_attr(const reader_state_t *state, const xml_ev_t *ev, const xml_evattr_t &a, xml_node_t *node) {
    xmlChar *dname =
        a.decl ? join_name(to_xml("xmlns"), a.prefix, nullptr, 0) : join_name(a.prefix, a.local, nullptr, 0);
    if (a.decl && dname && !a.prefix) {
        dname[5] = 0;  // "xmlns" alone declares the default namespace
    }
    if (!dname) {
        return ERR_INT_MALLOC_FAILED;
    }
    const uint32_t pfixlen = prefix_len_of(dname);
    if (!a.decl && namespace_malformed(a.prefix, a.uri, dname, pfixlen)) {
        qmx_mem_free(dname);
        return ERR_XML_READER_READ_FAILED;
    }
    xmlns_id_t nsid = 0;
    const xmlChar *badns = nullptr;
    // An attribute in an unregistered namespace keeps the "INVALID" id and is no error.
    (void)ns_of_uri(node->nsmemo, a.decl ? to_xml(XMLNS_NS_URN) : a.uri, &nsid, &badns);
    const xmlChar *value = state->batch->bytes + a.value;
    xml_attr_t *attr = append_attr(&node->attrs, dname, pfixlen, xml_strndup(value, a.valuelen));
    if (!attr) {
        return ERR_INT_MALLOC_FAILED;
    }
    attr->attr_ns = nsid;
    attr->attr_badns = badns;
    // The scope of the value's prefix is this element's. A declaration's value is a URI.
    const uint32_t valpfix = a.decl ? 0 : prefix_len_of(attr->attr_val);
    const xmlChar *uri = valpfix ? xml_evscope_lookup(ev->scope, attr->attr_val, valpfix - 1) : nullptr;
    attr->attr_valnsid = uri ? find_ns_id(node->nsmemo, uri) : 0;
    return NO_ERR;
}

status_t ev_attrs(const reader_state_t *state, const xml_ev_t *ev, xml_node_t *node) {
    status_t res = NO_ERR;
    for (uint32_t i = 0; i < ev->attr_count; ++i) {
        const xml_evattr_t &a = state->batch->attrs[ev->first_attr + i];
        if (a.decl && node->skip_ns_decls) {
            res = NO_ERR;
            continue;
        }
        res = ev_attr(state, ev, a, node);
        if (res == ERR_INT_MALLOC_FAILED || res == ERR_XML_READER_READ_FAILED) {
            break;
        }
    }
    return res;
}

// The element the event starts or ends into the node, as read_element reads it from the tree.
status_t ev_element(const reader_state_t *state, const xml_ev_t *ev, xml_node_t *node, boolean nserr,
                    const xml_node_t *startnode) {
    node->qname = join_name(ev->prefix, ev->local, node->qnamebuf, XML_NODE_INLINE_NAME);
    if (!node->qname) {
        return ERR_INT_MALLOC_FAILED;
    }
    const uint32_t pfixlen = prefix_len_of(node->qname);
    status_t nsres = NO_ERR;
    const bool known_ns = in_start_ns(startnode, node, ev->parent_uri);
    if (known_ns) {
        node->nsid = startnode->nsid;
    } else {
        nsres = ns_of_uri(node->nsmemo, ev->uri, &node->nsid, &node->badns);
    }
    if (namespace_malformed(ev->prefix, ev->uri, node->qname, pfixlen)) {
        return ERR_XML_READER_READ_FAILED;
    }
    if (nsres == ERR_UNKNOWN_NAMESPACE && !nserr) {
        nsres = NO_ERR;
    }
    node->elname = node->qname + pfixlen;
    const status_t attrres = node->nodetyp != XML_NT_END ? ev_attrs(state, ev, node) : NO_ERR;
    if (known_ns) {
        node->module = startnode->module;
    } else {
        node->module = node->nsid ? xmlns_get_module(node->nsid) : to_xml(NO_NS_MODULE);
    }
    return nsres != NO_ERR ? nsres : attrres;
}

constexpr xml_nodetyp_t EV_NODE_TYPE[] = {XML_NT_START, XML_NT_EMPTY, XML_NT_END, XML_NT_STRING, XML_NT_NONE};

// xml_consume_node and xml_consume_inner_node (startnode set) where the document is read as events.
status_t ev_consume(reader_state_t *state, const xml_node_t *startnode, xml_node_t *node, boolean nserr,
                    boolean adv) {
    node->nodetyp = XML_NT_NONE;
    if (state->refused != NO_ERR) {
        return state->refused;  // nothing after a refusal is read as if it were the document
    }
    const xml_ev_t *ev = state->cur;
    if (adv) {
        do {
            ev = next_event(state);
        } while (ev && ev->kind == XML_EV_OTHER);
        if (!ev) {
            return state->end_res;
        }
    } else if (state->ahead || !ev || ev->kind == XML_EV_OTHER) {
        // what the read-ahead handed over is not read again
        return ERR_SYS_XML_READER_INTERNAL;
    }
    node->nodetyp = EV_NODE_TYPE[ev->kind];
    node->depth = ev->depth;
    if (ev->kind == XML_EV_TEXT) {
        return ev_text(state, ev, node, startnode);
    }
    if (startnode && ends_start(startnode, node)) {
        return end_of_start(startnode, node);
    }
    return ev_element(state, ev, node, nserr, startnode);
}

}  // namespace

// ---- readers ----

void xml_cleanup_parser(void) {
    std::lock_guard<std::mutex> lock(parser_mutex);
    if (parser_ready.load(std::memory_order_relaxed)) {
        xmlCleanupParser();
        parser_ready.store(false, std::memory_order_release);
    }
}

// A document read as events needs a text reader only to hold the reader's state: one over an
// empty text, so that the input is opened and read once, by the event source (a pipe given
// as the file would lose what a second reading took), and a buffer is not scanned twice.
xmlTextReaderPtr event_holder(void) {
    return xmlReaderForMemory("", 0, PDU_URL, nullptr, DOC_OPTS);
}

status_t xml_get_reader_from_buffer(const xmlChar *buff, xmlTextReaderPtr *reader) {
    QMX_RET_QUIET_IF_MISSING(!buff || !reader, ERR_MISSING_PARAMETER);
    ready_parser();
    status_t res = NO_ERR;
    xml_evsrc_t *events = xml_evsrc_for_buffer(buff, xml_strlen(buff), &res);
    if (!events) {
        return res;
    }
    return finish_open(event_holder(), reader, events);
}

status_t xml_get_reader_for_file(const char *filespec, xmlTextReaderPtr *reader) {
    QMX_RET_QUIET_IF_MISSING(!filespec || !reader, ERR_MISSING_PARAMETER);
    // libxml2 reports an unreadable input (a folder) on standard error before the reader
    // exists to take a handler: such a file is refused here, and anything else the opening
    // reports is kept quiet. What the caller sees is the status.
    struct stat st {};
    if (::stat(filespec, &st) == 0 && S_ISDIR(st.st_mode)) {
        log_error("\nError: '%s' is a folder, not an XML file", filespec);
        return ERR_XML_READER_START_FAILED;
    }
    ready_parser();
    const xmlGenericErrorFunc saved_fn = xmlGenericError;
    void *saved_ctx = xmlGenericErrorContext;
    xmlSetGenericErrorFunc(nullptr, quiet_generic);
    status_t res = NO_ERR;
    xml_evsrc_t *events = xml_evsrc_for_file(filespec, &res);
    xmlTextReaderPtr made = events ? event_holder() : nullptr;
    xmlSetGenericErrorFunc(saved_ctx, saved_fn);
    if (!events) {
        return res;
    }
    return finish_open(made, reader, events);
}

status_t xml_get_reader_for_session(xmlInputReadCallback readfn, xmlInputCloseCallback closefn, void *ctx,
                                    xmlTextReaderPtr *reader) {
    if (!readfn || !reader) {
        return ERR_MISSING_PARAMETER;
    }
    ready_parser();
    session_input *in = new_session_input(readfn, closefn, ctx);
    if (!in) {
        return ERR_INT_MALLOC_FAILED;
    }
    return finish_open(xmlReaderForIO(session_read, session_close, in, PDU_URL, nullptr, SESSION_OPTS),
                       reader);
}

status_t xml_reset_reader_for_session(xmlInputReadCallback readfn, xmlInputCloseCallback closefn, void *ctx,
                                      xmlTextReaderPtr reader) {
    if (!readfn || !reader) {
        return ERR_MISSING_PARAMETER;
    }
    ready_parser();
    session_input *in = new_session_input(readfn, closefn, ctx);
    if (!in) {
        return ERR_INT_MALLOC_FAILED;
    }
    if (xmlReaderNewIO(reader, session_read, session_close, in, PDU_URL, nullptr, SESSION_OPTS) != 0) {
        return ERR_XML_READER_START_FAILED;
    }
    return harden(reader);
}

void xml_free_reader(xmlTextReaderPtr reader) {
    if (reader) {
        reader_state_t *state = state_of(reader);
        if (state && state->ahead) {
            xml_ahead_stop(state->ahead);  // its batches go with it
        } else if (state) {
            xml_evbatch_free(state->batch);
        }
        xml_evsrc_free(state ? state->events : nullptr);
        xmlFreeTextReader(reader);
        qmx_mem_free(state);
    }
}

boolean xml_reader_read(xmlTextReaderPtr reader) {
    if (reader_state_t *state = reader ? events_of(reader) : nullptr) {
        return state->refused == NO_ERR && next_event(state) != nullptr;
    }
    const reader_state_t *state = reader ? state_of(reader) : nullptr;
    int type = -1;
    return reader && !(state && state->refused != NO_ERR) && advance(reader, state_of(reader), &type) == 1;
}

boolean xml_reader_done(xmlTextReaderPtr reader) {
    return !xml_reader_read(reader);
}

boolean xml_reader_at_end_of(xmlTextReaderPtr reader, const xml_node_t *startnode) {
    QMX_RET_IF_MISSING(!reader || !startnode, FALSE);
    if (const reader_state_t *state = events_of(reader)) {
        const xml_ev_t *ev = state->cur;
        return ev && ev->kind == XML_EV_END && ev->depth == startnode->depth &&
               ev_name_is(ev, startnode->qname);
    }
    return xmlTextReaderNodeType(reader) == XML_READER_TYPE_END_ELEMENT &&
           xmlTextReaderDepth(reader) == startnode->depth &&
           !xmlStrcmp(xmlTextReaderConstName(reader), startnode->qname);
}

int32_t xml_reader_depth(xmlTextReaderPtr reader) {
    QMX_RET_IF_MISSING(!reader, -1);
    if (const reader_state_t *state = events_of(reader)) {
        return state->cur ? state->cur->depth : -1;
    }
    return xmlTextReaderDepth(reader);
}

uint32_t xml_reader_line(xmlTextReaderPtr reader) {
    QMX_RET_IF_MISSING(!reader, 0);
    if (const reader_state_t *state = events_of(reader)) {
        return state->cur && !state->ahead ? state->cur->line : 0;
    }
    const xmlNode *node = xmlTextReaderCurrentNode(reader);
    const long line = node ? xmlGetLineNo(node) : -1;
    return line > 0 ? static_cast<uint32_t>(line) : 0;
}

void xml_set_read_ahead_min(size_t bytes) {
    read_ahead_min.store(bytes, std::memory_order_relaxed);
}

size_t xml_get_read_ahead_min(void) {
    return read_ahead_min.load(std::memory_order_relaxed);
}

status_t xml_reader_read_ahead(xmlTextReaderPtr reader, size_t docsize) {
    QMX_RET_IF_MISSING(!reader, ERR_MISSING_PARAMETER);
    const size_t min = xml_get_read_ahead_min();
    reader_state_t *state = events_of(reader);
    // only a document read as events, and only before its first read
    if (min == 0 || docsize < min || !state || state->ahead || state->batch || state->ended) {
        return NO_ERR;
    }
    status_t res = NO_ERR;
    xml_ahead_t *ahead = xml_ahead_start(state->events, &res);
    if (!ahead) {
        // no thread to be had: the document is read directly
        return res == ERR_INT_MALLOC_FAILED ? res : NO_ERR;
    }
    state->ahead = ahead;
    return NO_ERR;
}

// ---- node records ----

xml_node_t *xml_new_node(void) {
    auto *node = static_cast<xml_node_t *>(qmx_mem_alloc(sizeof(xml_node_t)));
    if (node) {
        xml_init_node(node);
    }
    return node;
}

namespace {

// The inline buffers are always written before they are read: only the fields are set,
// one node per leaf of a large document.
void clear_node_fields(xml_node_t *node) {
    node->nodetyp = XML_NT_NONE;
    node->nsid = 0;
    node->contentnsid = 0;
    node->module = nullptr;
    node->badns = nullptr;
    node->qname = nullptr;
    node->elname = nullptr;
    node->simval = nullptr;
    node->simlen = 0;
    node->simfree = nullptr;
    node->depth = 0;
}

}  // namespace

void xml_init_node(xml_node_t *node) {
    QMX_VOID_IF_MISSING(!node);
    clear_node_fields(node);
    node->nsmemo = nullptr;
    node->skip_ns_decls = FALSE;
    dlq_createSQue(&node->attrs);
}

void xml_clean_node(xml_node_t *node) {
    QMX_VOID_IF_MISSING(!node);
    // cleaned before every read: most nodes own nothing, and no call is made for that
    if (node->qname && node->qname != node->qnamebuf) {
        qmx_mem_free(node->qname);
    }
    if (node->simfree) {
        qmx_mem_free(node->simfree);
    }
    if (!dlq_isEmpty(&node->attrs)) {
        xml_clean_attrs(&node->attrs);
    }
    clear_node_fields(node);
}

void xml_free_node(xml_node_t *node) {
    QMX_VOID_QUIET_IF_MISSING(!node);
    xml_clean_node(node);
    qmx_mem_free(node);
}

namespace {

// Moves the reader to the next node that is returned (or checks the current one when adv is
// off) and sets the node's type and depth. state is the reader's own record (may be null).
status_t position_node(xmlTextReaderPtr reader, reader_state_t *state, xml_node_t *node, boolean adv) {
    node->nodetyp = XML_NT_NONE;
    if (state && state->refused != NO_ERR) {
        return state->refused;  // nothing after a refusal is read as if it were the document
    }
    for (;;) {
        int type = -1;
        if (adv) {
            status_t res = read_next(reader, state, &type);
            if (res != NO_ERR) {
                return res;
            }
        } else {
            type = node_type(reader);
        }
        const node_class_t cls = classify(reader, state, type, adv, node);
        if (cls == node_class_t::TAKE) {
            break;
        }
        if (cls == node_class_t::REFUSE) {
            if (state) {
                state->refused = ERR_XML_READER_READ_FAILED;
            }
            node->nodetyp = XML_NT_NONE;
            return ERR_XML_READER_READ_FAILED;
        }
        if (!adv) {
            return ERR_SYS_XML_READER_INTERNAL;
        }
    }
    node->depth = xmlTextReaderDepth(reader);
    if (node->depth < 0) {
        QMX_INTERNAL_ERROR();
        node->depth = 0;
    }
    return NO_ERR;
}

}  // namespace

status_t xml_consume_node(xmlTextReaderPtr reader, xml_node_t *node, boolean nserr, boolean adv) {
    QMX_RET_QUIET_IF_MISSING(!reader || !node, ERR_MISSING_PARAMETER);
    reader_state_t *state = state_of(reader);
    if (state && state->events) {
        return report_refused(reader, ev_consume(state, nullptr, node, nserr, adv));
    }
    status_t res = position_node(reader, state, node, adv);
    if (res != NO_ERR) {
        return report_refused(reader, res);
    }
    if (node->nodetyp == XML_NT_STRING) {
        return read_string(reader, node);
    }
    return read_element(reader, node, nserr);
}

status_t xml_consume_inner_node(xmlTextReaderPtr reader, const xml_node_t *startnode, xml_node_t *node,
                                boolean nserr) {
    if (!reader || !startnode || !node) {
        return ERR_MISSING_PARAMETER;
    }
    reader_state_t *state = state_of(reader);
    if (state && state->events) {
        return report_refused(reader, ev_consume(state, startnode, node, nserr, TRUE));
    }
    status_t res = position_node(reader, state, node, TRUE);
    if (res != NO_ERR) {
        return report_refused(reader, res);
    }
    if (node->nodetyp == XML_NT_STRING) {
        return read_string(reader, node, startnode);
    }
    if (ends_start(startnode, node)) {
        return end_of_start(startnode, node);
    }
    return read_element(reader, node, nserr, startnode);
}

boolean xml_node_is_blank(const xml_node_t *node) {
    QMX_RET_IF_MISSING(!node, FALSE);
    if (node->nodetyp != XML_NT_STRING || !node->simval) {
        return FALSE;
    }
    for (uint32_t i = 0; i < node->simlen; ++i) {
        const xmlChar ch = node->simval[i];
        if (ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r') {
            return FALSE;
        }
    }
    return TRUE;
}

status_t xml_node_match(const xml_node_t *node, xmlns_id_t nsid, const xmlChar *elname,
                        xml_nodetyp_t nodetyp) {
    if (!node) {
        return ERR_MISSING_PARAMETER;
    }
    if (nsid && node->nsid && nsid != node->nsid) {
        return ERR_RPC_WRONG_NAMESPACE;
    }
    if (elname) {
        if (!node->elname) {
            return ERR_UNKNOWN_OR_UNEXPECTED_ELEMENT;
        }
        if (xml_strcmp(elname, node->elname) != 0) {
            return ERR_WRONG_ELEMENT;
        }
    }
    if (nodetyp != XML_NT_NONE && nodetyp != node->nodetyp) {
        return ERR_WRONG_NODE_TYPE;
    }
    return NO_ERR;
}

status_t xml_endnode_match(const xml_node_t *startnode, const xml_node_t *endnode) {
    QMX_RET_QUIET_IF_MISSING(!startnode || !endnode, ERR_MISSING_PARAMETER);
    if (endnode->nodetyp != XML_NT_END) {
        return ERR_WRONG_NODE_TYPE;
    }
    if (startnode->depth != endnode->depth) {
        return ERR_WRONG_NODE_DEPTH;
    }
    // both names are there: compared in place, with no checks of their own
    const xmlChar *start = startnode->elname;
    const xmlChar *end = endnode->elname;
    if (!start || !end || start[0] != end[0] || std::strcmp(to_char(start), to_char(end)) != 0) {
        return ERR_UNKNOWN_OR_UNEXPECTED_ELEMENT;
    }
    if (startnode->nsid && !endnode->nsid) {
        return ERR_RPC_UNKNOWN_NAMESPACE;
    }
    if (startnode->nsid != endnode->nsid) {
        return ERR_RPC_WRONG_NAMESPACE;
    }
    return NO_ERR;
}

void xml_dump_node(const xml_node_t *node, log_debug_t level) {
    QMX_VOID_IF_MISSING(!node);
    if (node->nodetyp == XML_NT_NONE || node->nodetyp > XML_NT_STRING) {
        log_at_level_append(level, "\nXML node ERR (%s)", node->nodetyp == XML_NT_NONE ? "NONE" : "ERR");
        log_at_level_append(level, "\n");
        return;
    }
    const xmlChar *name = node->nodetyp == XML_NT_STRING || !node->elname ? to_xml("") : node->elname;
    log_at_level_append(level, "\nXML node (%d:%d): %s %s", static_cast<int>(node->nsid), node->depth,
                        dump_type_name(node->nodetyp), to_char(name));
    if (node->simval) {
        log_at_level_append(level, "\n   val(%u):%s", node->simlen, to_char(node->simval));
    }
    for (const xml_attr_t *attr = xml_get_first_attr(node); attr; attr = dlq_nextRec(attr)) {
        log_at_level_append(level, "\n   attr: ns:%d name:%s (%s)", static_cast<int>(attr->attr_ns),
                            to_char(attr->attr_name), to_char(attr->attr_val));
    }
    log_at_level_append(level, "\n");
}

const char *xml_node_type_name(uint32_t nodetyp) {
    static constexpr std::array<const char *, 21> names = {
        "XML_ELEMENT_NODE",
        "XML_ATTRIBUTE_NODE",
        "XML_TEXT_NODE",
        "XML_CDATA_SECTION_NODE",
        "XML_ENTITY_REF_NODE",
        "XML_ENTITY_NODE",
        "XML_PI_NODE",
        "XML_COMMENT_NODE",
        "XML_DOCUMENT_NODE",
        "XML_DOCUMENT_TYPE_NODE",
        "XML_DOCUMENT_FRAG_NODE",
        "XML_NOTATION_NODE",
        "XML_HTML_DOCUMENT_NODE",
        "XML_DTD_NODE",
        "XML_ELEMENT_DECL",
        "XML_ATTRIBUTE_DECL",
        "XML_ENTITY_DECL",
        "XML_NAMESPACE_DECL",
        "XML_XINCLUDE_START",
        "XML_XINCLUDE_END",
        "XML_DOCB_DOCUMENT_NODE",
    };
    if (nodetyp < 1 || nodetyp > names.size()) {
        return "**unknown**";
    }
    return names[nodetyp - 1];
}

// ---- attributes ----

xml_attr_t *xml_new_attr(void) {
    return static_cast<xml_attr_t *>(qmx_mem_zalloc(sizeof(xml_attr_t)));
}

void xml_free_attr(xml_attr_t *attr) {
    QMX_VOID_QUIET_IF_MISSING(!attr);
    qmx_mem_free(attr->attr_dname);
    qmx_mem_free(attr->attr_val);
    if (attr->attr_xpcb) {
        attr->attr_xpcb_free(attr->attr_xpcb);
    }
    qmx_mem_free(attr);
}

void xml_init_attrs(dlq_hdr_t *attrs) {
    if (attrs) {
        dlq_createSQue(attrs);
    }
}

void xml_clean_attrs(dlq_hdr_t *attrs) {
    QMX_VOID_QUIET_IF_MISSING(!attrs);
    while (xml_attr_t *attr = dlq_dequeRec<xml_attr_t>(attrs)) {
        xml_free_attr(attr);
    }
}

void xml_move_attrs(dlq_hdr_t *srcQ, dlq_hdr_t *destQ) {
    QMX_VOID_IF_MISSING(!srcQ || !destQ);
    dlq_block_enque(srcQ, destQ);
}

status_t xml_add_attr(dlq_hdr_t *attrs, xmlns_id_t nsid, const xmlChar *attrname, const xmlChar *attrval) {
    QMX_RET_QUIET_IF_MISSING(!attrs || !attrname || !attrval, ERR_MISSING_PARAMETER);
    status_t res = NO_ERR;
    xml_add_qattr(attrs, nsid, attrname, 0, attrval, &res);
    return res;
}

xml_attr_t *xml_add_qattr(dlq_hdr_t *attrs, xmlns_id_t nsid, const xmlChar *attrqname, uint32_t pfixlen,
                          const xmlChar *attrval, status_t *res) {
    QMX_RET_IF_MISSING(!attrs || !attrqname || !attrval || !res, nullptr);
    xml_attr_t *attr = append_attr(attrs, xml_strdup(attrqname), pfixlen, xml_strdup(attrval));
    if (!attr) {
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    attr->attr_ns = nsid;
    *res = NO_ERR;
    return attr;
}

status_t xml_add_xmlns_attr(dlq_hdr_t *attrs, xmlns_id_t nsid, const xmlChar *pfix) {
    QMX_RET_QUIET_IF_MISSING(!attrs, ERR_MISSING_PARAMETER);
    const xmlChar *uri = xmlns_get_ns_name(nsid);
    if (!uri) {
        return ERR_NOT_FOUND;
    }
    return add_ns_decl(attrs, nsid, pfix, uri);
}

status_t xml_add_xmlns_attr_string(dlq_hdr_t *attrs, const xmlChar *uri, const xmlChar *pfix) {
    QMX_RET_QUIET_IF_MISSING(!attrs || !uri, ERR_MISSING_PARAMETER);
    return add_ns_decl(attrs, 0, pfix, uri);
}

status_t xml_add_inv_xmlns_attr(dlq_hdr_t *attrs, xmlns_id_t nsid, const xmlChar *pfix, const xmlChar *uri) {
    QMX_RET_QUIET_IF_MISSING(!attrs, ERR_MISSING_PARAMETER);
    return add_ns_decl(attrs, nsid, pfix, uri ? uri : to_xml(XMLNS_INVALID_URN));
}

xml_attr_t *xml_first_attr(dlq_hdr_t *attrs) {
    QMX_RET_IF_MISSING(!attrs, nullptr);
    return dlq_firstRec<xml_attr_t>(attrs);
}

xml_attr_t *xml_get_first_attr(const xml_node_t *node) {
    QMX_RET_IF_MISSING(!node, nullptr);
    return dlq_firstRec<xml_attr_t>(&node->attrs);
}

xml_attr_t *xml_next_attr(xml_attr_t *attr) {
    QMX_RET_IF_MISSING(!attr, nullptr);
    return dlq_nextRec(attr);
}

xml_attr_t *xml_find_attr_q(dlq_hdr_t *attrs, xmlns_id_t nsid, const xmlChar *attrname) {
    QMX_RET_IF_MISSING(!attrs || !attrname, nullptr);
    for (xml_attr_t *attr = dlq_firstRec<xml_attr_t>(attrs); attr; attr = dlq_nextRec(attr)) {
        bool ns_fits = nsid == 0 || attr->attr_ns == 0 || attr->attr_ns == nsid;
        if (ns_fits && xml_strcmp(attr->attr_name, attrname) == 0) {
            return attr;
        }
    }
    return nullptr;
}

xml_attr_t *xml_find_attr(xml_node_t *node, xmlns_id_t nsid, const xmlChar *attrname) {
    QMX_RET_IF_MISSING(!node || !attrname, nullptr);
    return xml_find_attr_q(&node->attrs, nsid, attrname);
}

const xml_attr_t *xml_find_ro_attr(const xml_node_t *node, xmlns_id_t nsid, const xmlChar *attrname) {
    QMX_RET_IF_MISSING(!node || !attrname, nullptr);
    return xml_find_attr_q(const_cast<dlq_hdr_t *>(&node->attrs), nsid, attrname);
}

// ---- namespace resolution ----

status_t xml_check_ns(xmlTextReaderPtr reader, const xmlChar *elname, xmlns_id_t *id, uint32_t *pfix_len,
                      const xmlChar **badns) {
    if (!reader || !elname || !id || !pfix_len || !badns) {
        return ERR_MISSING_PARAMETER;
    }
    if (const reader_state_t *state = events_of(reader)) {
        *pfix_len = prefix_len_of(elname);
        return ns_of_uri(nullptr, state->cur ? state->cur->uri : nullptr, id, badns);
    }
    return check_ns(reader, nullptr, elname, id, pfix_len, badns);
}

status_t xml_get_namespace_id(xmlTextReaderPtr reader, const xmlChar *prefix, uint32_t prefixlen,
                              boolean regtemp, xmlns_id_t *retnsid) {
    if (!reader || !retnsid) {
        return ERR_MISSING_PARAMETER;
    }
    *retnsid = 0;
    status_t res = NO_ERR;
    const reader_state_t *state = events_of(reader);
    const xmlChar *uri =
        state ? (state->cur ? xml_evscope_lookup(state->cur->scope, prefix, prefixlen) : nullptr)
              : lookup_uri(reader, prefix, prefixlen, &res);
    if (!uri) {
        return res != NO_ERR ? res : ERR_RPC_UNKNOWN_NAMESPACE;
    }
    xmlns_id_t id = xmlns_find_ns_by_name(uri);
    if (id == 0 && regtemp) {
        xmlChar *pfix = prefixlen && prefix ? xml_strndup(prefix, prefixlen) : nullptr;
        res = (prefixlen && prefix && !pfix) ? ERR_INT_MALLOC_FAILED : xmlns_register_temp_ns(uri, pfix, &id);
        qmx_mem_free(pfix);
        if (res != NO_ERR) {
            log_error("\nError: register temporary nsid failed  (%s)", status_text(res));
        }
    }
    if (res != NO_ERR) {
        return res;
    }
    *retnsid = id;
    return id ? NO_ERR : ERR_RPC_UNKNOWN_NAMESPACE;
}

void xml_check_qname_content(xmlTextReaderPtr reader, xml_node_t *node) {
    QMX_VOID_IF_MISSING(!reader || !node);
    if (const reader_state_t *state = events_of(reader)) {
        ev_qname_content(state->cur, node);
        return;
    }
    check_qname_content(reader, node);
}
