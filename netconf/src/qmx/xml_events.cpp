#include "xml_events.h"

#include <libxml/parser.h>
#include <libxml/xmlIO.h>

#include <cstring>
#include <new>

#include "qmx_mem.h"
#include "xml_util.h"

namespace {

constexpr const char *PDU_URL = "netconf://pdu";
constexpr const char *XML_PREFIX_URI = "http://www.w3.org/XML/1998/namespace";

// The same options the text readers had: no recovery, no substitution, no DTD, no network, no
// XML_PARSE_HUGE (libxml2's caps on names and attribute values stay), CDATA as plain text.
constexpr int OPTS = XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA | XML_PARSE_NONET;

// Input goes to the parser in chunks of this size: a batch then holds the events of one chunk,
// which keeps the batch and the parser's own buffer small and warm in the cache.
constexpr size_t CHUNK = 16 * 1024;

// libxml2's limits without XML_PARSE_HUGE, which its tree builder enforces and a SAX user has
// to enforce itself: the nesting depth (xmlParserMaxDepth) and the size of one text node.
constexpr int32_t MAX_DEPTH = 256;
constexpr size_t MAX_TEXT = 10000000;

constexpr size_t ARENA_CHUNK = 16384;

void quiet(void *, xmlErrorPtr) {}

struct arena_chunk_t {
    arena_chunk_t *next;
    size_t used;
    size_t size;
};

}  // namespace

struct xml_evscope_t {
    const xml_evscope_t *parent;
    uint64_t hash;
    uint32_t count;
    const xmlChar **pairs;  // prefix (null: default namespace), URI; the parser's texts
};

struct xml_evsrc_t {
    xmlParserCtxtPtr ctxt = nullptr;
    // input: a buffer read in place, or a file through libxml2's own input (which also opens
    // compressed files as the text reader did)
    const xmlChar *buff = nullptr;
    size_t len = 0;
    size_t pos = 0;
    xmlParserInputBufferPtr file = nullptr;
    char *chunk = nullptr;
    // the document's end: NO_ERR until then
    status_t end = NO_ERR;
    bool refused = false;
    status_t fault = NO_ERR;         // found by a callback: ends the document after the chunk
    xml_evbatch_t *batch = nullptr;  // being filled
    // the open elements, by depth
    int32_t open = 0;
    const xml_evscope_t *scopes[MAX_DEPTH + 1] = {};
    const xmlChar *uris[MAX_DEPTH + 1] = {};
    uint32_t lines[MAX_DEPTH + 1] = {};
    bool empty_open = false;  // an empty-element tag, whose end the parser reports at once
    bool after_start = false;
    // the text since the last markup
    xmlChar *text = nullptr;
    size_t text_len = 0;
    size_t text_size = 0;
    uint32_t text_line = 0;
    // scopes
    arena_chunk_t *arena = nullptr;
    const xml_evscope_t **table = nullptr;
    uint32_t table_size = 0;
    uint32_t table_used = 0;
};

namespace {

// ---- growing arrays through the counted allocator ----

bool grow(void **array, size_t *cap, size_t want, size_t elem) {
    if (want <= *cap) {
        return true;
    }
    size_t size = *cap ? *cap : 256;
    while (size < want) {
        size *= 2;
    }
    void *bigger = qmx_mem_alloc(size * elem);
    if (!bigger) {
        return false;
    }
    if (*cap) {
        std::memcpy(bigger, *array, *cap * elem);
    }
    qmx_mem_free(*array);
    *array = bigger;
    *cap = size;
    return true;
}

template <typename T, typename N>
bool grow_to(T **array, N *cap, size_t want) {
    size_t c = *cap;
    void *a = *array;
    if (!grow(&a, &c, want, sizeof(T))) {
        return false;
    }
    *array = static_cast<T *>(a);
    *cap = static_cast<N>(c);
    return true;
}

void fail(xml_evsrc_t *src, status_t res) {
    if (src->fault == NO_ERR) {
        src->fault = res;
    }
    xmlStopParser(src->ctxt);
}

// ---- scopes ----

void *arena_take(xml_evsrc_t *src, size_t size) {
    size = (size + 7) & ~static_cast<size_t>(7);
    arena_chunk_t *chunk = src->arena;
    if (!chunk || chunk->size - chunk->used < size) {
        const size_t want = size > ARENA_CHUNK ? size : ARENA_CHUNK;
        chunk = static_cast<arena_chunk_t *>(qmx_mem_alloc(sizeof(arena_chunk_t) + want));
        if (!chunk) {
            return nullptr;
        }
        *chunk = {src->arena, 0, want};
        src->arena = chunk;
    }
    void *p = reinterpret_cast<char *>(chunk + 1) + chunk->used;
    chunk->used += size;
    return p;
}

// The parser interns prefixes and URIs: equal texts are the same pointer.
uint64_t hash_decls(const xml_evscope_t *parent, const xmlChar **ns, uint32_t count) {
    uint64_t h = 14695981039346656037ULL ^ reinterpret_cast<uintptr_t>(parent);
    for (uint32_t i = 0; i < 2 * count; ++i) {
        h = (h ^ reinterpret_cast<uintptr_t>(ns[i])) * 1099511628211ULL;
    }
    return h ^ (h >> 29);
}

bool same_decls(const xml_evscope_t *s, const xml_evscope_t *parent, uint64_t hash, const xmlChar **ns,
                uint32_t count) {
    return s->parent == parent && s->hash == hash && s->count == count &&
           std::memcmp(static_cast<const void *>(s->pairs), static_cast<const void *>(ns),
                       2 * count * sizeof(xmlChar *)) == 0;
}

bool grow_table(xml_evsrc_t *src) {
    const uint32_t size = src->table_size ? src->table_size * 2 : 64;
    auto *table = static_cast<const xml_evscope_t **>(qmx_mem_zalloc(size * sizeof(xml_evscope_t *)));
    if (!table) {
        return false;
    }
    for (uint32_t i = 0; i < src->table_size; ++i) {
        if (const xml_evscope_t *s = src->table[i]) {
            uint32_t slot = static_cast<uint32_t>(s->hash) & (size - 1);
            while (table[slot]) {
                slot = (slot + 1) & (size - 1);
            }
            table[slot] = s;
        }
    }
    qmx_mem_free(static_cast<void *>(src->table));
    src->table = table;
    src->table_size = size;
    return true;
}

// The scope of an element declaring count namespaces inside parent; null when memory ran out.
const xml_evscope_t *scope_of(xml_evsrc_t *src, const xml_evscope_t *parent, const xmlChar **ns,
                              uint32_t count) {
    if (count == 0) {
        return parent;
    }
    if ((src->table_used + 1) * 2 > src->table_size && !grow_table(src)) {
        return nullptr;
    }
    const uint64_t hash = hash_decls(parent, ns, count);
    uint32_t slot = static_cast<uint32_t>(hash) & (src->table_size - 1);
    for (; src->table[slot]; slot = (slot + 1) & (src->table_size - 1)) {
        if (same_decls(src->table[slot], parent, hash, ns, count)) {
            return src->table[slot];
        }
    }
    auto *scope = static_cast<xml_evscope_t *>(arena_take(src, sizeof(xml_evscope_t)));
    auto *pairs = static_cast<const xmlChar **>(arena_take(src, 2 * count * sizeof(xmlChar *)));
    if (!scope || !pairs) {
        return nullptr;
    }
    std::memcpy(static_cast<void *>(pairs), static_cast<const void *>(ns), 2 * count * sizeof(xmlChar *));
    *scope = {parent, hash, count, pairs};
    src->table[slot] = scope;
    ++src->table_used;
    return scope;
}

// ---- the batch being filled ----

xml_ev_t *add_event(xml_evsrc_t *src, xml_evkind_t kind, int32_t depth) {
    xml_evbatch_t *b = src->batch;
    if (b->count == b->cap && !grow_to(&b->evs, &b->cap, b->count + 1)) {
        fail(src, ERR_INT_MALLOC_FAILED);
        return nullptr;
    }
    xml_ev_t *ev = &b->evs[b->count++];
    *ev = {};
    ev->kind = kind;
    ev->depth = depth;
    return ev;
}

// Room for len bytes and a terminator; the offset of the room, or false.
bool add_bytes(xml_evsrc_t *src, size_t len, uint32_t *offset) {
    xml_evbatch_t *b = src->batch;
    if (b->used + len + 1 > UINT32_MAX || !grow_to(&b->bytes, &b->size, b->used + len + 1)) {
        fail(src, ERR_INT_MALLOC_FAILED);
        return false;
    }
    *offset = static_cast<uint32_t>(b->used);
    b->used += len + 1;
    b->bytes[b->used - 1] = 0;
    return true;
}

// An attribute value as the parser hands it over: without entity substitution, an ampersand
// that a reference stands for stays escaped as "&#38;", which the tree builder decodes. No
// other reference can be left in a value: a document type ends the document before it.
bool add_value(xml_evsrc_t *src, const xmlChar *value, size_t len, uint32_t *offset, uint32_t *outlen) {
    if (!add_bytes(src, len, offset)) {
        return false;
    }
    xmlChar *out = src->batch->bytes + *offset;
    if (!std::memchr(value, '&', len)) {
        std::memcpy(out, value, len);
        *outlen = static_cast<uint32_t>(len);
        return true;
    }
    size_t n = 0;
    for (size_t i = 0; i < len; ++i) {
        if (value[i] == '&' && len - i >= 5 && std::memcmp(value + i, "&#38;", 5) == 0) {
            i += 4;
        }
        out[n++] = value[i];
    }
    out[n] = 0;
    *outlen = static_cast<uint32_t>(n);
    return true;
}

bool add_attr(xml_evsrc_t *src, const xml_evattr_t &attr) {
    xml_evbatch_t *b = src->batch;
    if (b->attr_count == b->attr_cap && !grow_to(&b->attrs, &b->attr_cap, b->attr_count + 1)) {
        fail(src, ERR_INT_MALLOC_FAILED);
        return false;
    }
    b->attrs[b->attr_count++] = attr;
    return true;
}

bool is_blank(const xmlChar *text, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        if (text[i] != ' ' && text[i] != '\t' && text[i] != '\n' && text[i] != '\r') {
            return false;
        }
    }
    return true;
}

// The text read since the last markup becomes an event. Whitespace alone is a value only when
// it is all its element holds (keep_blank: it follows the start tag and the end tag follows
// it); anywhere else it is layout and is dropped.
void flush_text(xml_evsrc_t *src, bool keep_blank) {
    const size_t len = src->text_len;
    src->text_len = 0;
    if (len == 0 || src->open == 0 || (!keep_blank && is_blank(src->text, len))) {
        return;
    }
    xml_ev_t *ev = add_event(src, XML_EV_TEXT, src->open);
    uint32_t offset = 0;
    if (!ev) {
        return;
    }
    if (!add_bytes(src, len, &offset)) {
        --src->batch->count;  // no event of what could not be kept whole
        return;
    }
    std::memcpy(src->batch->bytes + offset, src->text, len);
    ev->text = offset;
    ev->textlen = static_cast<uint32_t>(len);
    ev->line = src->text_line;
    ev->scope = src->scopes[src->open - 1];
}

// ---- the parser's callbacks ----

bool add_attrs(xml_evsrc_t *src, xml_ev_t *ev, int nb_namespaces, const xmlChar **namespaces,
               int nb_attributes, const xmlChar **attributes) {
    ev->first_attr = src->batch->attr_count;
    for (int i = 0; i < nb_namespaces; ++i) {
        const xmlChar *uri = namespaces[2 * i + 1];
        xml_evattr_t attr{namespaces[2 * i], nullptr, uri, 0, 0, true};
        const size_t len = uri ? std::strlen(to_char(uri)) : 0;
        if (!add_value(src, uri ? uri : to_xml(""), len, &attr.value, &attr.valuelen) ||
            !add_attr(src, attr)) {
            return false;
        }
    }
    for (int i = 0; i < nb_attributes; ++i) {
        const xmlChar **a = attributes + 5 * i;  // local name, prefix, URI, value, value end
        xml_evattr_t attr{a[1], a[0], a[2], 0, 0, false};
        if (!add_value(src, a[3], static_cast<size_t>(a[4] - a[3]), &attr.value, &attr.valuelen) ||
            !add_attr(src, attr)) {
            return false;
        }
    }
    ev->attr_count = src->batch->attr_count - ev->first_attr;
    return true;
}

void on_start(void *ctx, const xmlChar *localname, const xmlChar *prefix, const xmlChar *uri,
              int nb_namespaces, const xmlChar **namespaces, int nb_attributes, int,
              const xmlChar **attributes) {
    auto *src = static_cast<xml_evsrc_t *>(ctx);
    if (src->open > MAX_DEPTH) {
        fail(src, ERR_XML_READER_READ_FAILED);
        return;
    }
    flush_text(src, false);
    const int32_t depth = src->open;
    const xml_evscope_t *parent = depth ? src->scopes[depth - 1] : nullptr;
    const xml_evscope_t *scope = scope_of(src, parent, namespaces, static_cast<uint32_t>(nb_namespaces));
    if (!scope && nb_namespaces) {
        fail(src, ERR_INT_MALLOC_FAILED);
        return;
    }
    // the parser reports the start when it stands on the tag's closing "/>" or ">"
    const xmlParserInputPtr in = src->ctxt->input;
    const bool empty = in && in->cur && in->cur[0] == '/';
    xml_ev_t *ev = add_event(src, empty ? XML_EV_EMPTY : XML_EV_START, depth);
    if (!ev) {
        return;
    }
    ev->line = in ? static_cast<uint32_t>(in->line) : 0;
    ev->prefix = prefix;
    ev->local = localname;
    ev->uri = uri;
    ev->parent_uri = depth > 0 && uri && uri == src->uris[depth - 1];
    ev->scope = scope;
    if (!add_attrs(src, ev, nb_namespaces, namespaces, nb_attributes, attributes)) {
        --src->batch->count;  // an element without all its attributes would pose as another
        return;
    }
    src->after_start = !empty;
    src->empty_open = empty;
    if (!empty) {
        src->scopes[depth] = scope;
        src->uris[depth] = uri;
        src->lines[depth] = ev->line;
        src->open = depth + 1;
    }
}

void on_end(void *ctx, const xmlChar *localname, const xmlChar *prefix, const xmlChar *uri) {
    auto *src = static_cast<xml_evsrc_t *>(ctx);
    if (src->empty_open) {
        src->empty_open = false;  // the empty-element tag's event stands for both
        return;
    }
    flush_text(src, src->after_start);
    src->after_start = false;
    if (src->open == 0) {
        return;
    }
    const int32_t depth = --src->open;
    xml_ev_t *ev = add_event(src, XML_EV_END, depth);
    if (ev) {
        ev->line = src->lines[depth];  // an end is told by its element's line
        ev->prefix = prefix;
        ev->local = localname;
        ev->uri = uri;
        ev->parent_uri = depth > 0 && uri && uri == src->uris[depth - 1];
        ev->scope = src->scopes[depth];
    }
}

void on_text(void *ctx, const xmlChar *ch, int len) {
    auto *src = static_cast<xml_evsrc_t *>(ctx);
    const auto n = static_cast<size_t>(len);
    if (src->text_len + n > MAX_TEXT) {
        fail(src, ERR_XML_READER_READ_FAILED);
        return;
    }
    if (!grow_to(&src->text, &src->text_size, src->text_len + n)) {
        fail(src, ERR_INT_MALLOC_FAILED);
        return;
    }
    if (src->text_len == 0) {
        src->text_line = src->ctxt->input ? static_cast<uint32_t>(src->ctxt->input->line) : 0;
    }
    std::memcpy(src->text + src->text_len, ch, n);
    src->text_len += n;
}

// Comments and processing instructions end a text and take the place of a node, as they did
// in the text reader's tree: a text either side of one is a text of its own.
void on_other(xml_evsrc_t *src) {
    flush_text(src, false);
    src->after_start = false;
    if (xml_ev_t *ev = add_event(src, XML_EV_OTHER, src->open)) {
        ev->scope = src->open ? src->scopes[src->open - 1] : nullptr;
    }
}

void on_comment(void *ctx, const xmlChar *) {
    on_other(static_cast<xml_evsrc_t *>(ctx));
}

void on_pi(void *ctx, const xmlChar *, const xmlChar *) {
    on_other(static_cast<xml_evsrc_t *>(ctx));
}

// No entity is substituted and no DTD is loaded, so a document type would silently lose text:
// the document ends here, before anything of its declarations is read.
void on_doctype(void *ctx, const xmlChar *, const xmlChar *, const xmlChar *) {
    auto *src = static_cast<xml_evsrc_t *>(ctx);
    src->refused = true;
    fail(src, ERR_XML_READER_READ_FAILED);
}

// ---- input ----

bool start_parser(xml_evsrc_t *src, const char *first, int first_len, const char *url) {
    xmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = on_start;
    sax.endElementNs = on_end;
    sax.characters = on_text;
    sax.ignorableWhitespace = on_text;
    sax.comment = on_comment;
    sax.processingInstruction = on_pi;
    sax.internalSubset = on_doctype;
    sax.serror = quiet;
    src->ctxt = xmlCreatePushParserCtxt(&sax, src, first, first_len, url);
    if (!src->ctxt) {
        return false;
    }
    xmlCtxtUseOptions(src->ctxt, OPTS);
    return true;
}

void end_document(xml_evsrc_t *src, status_t res) {
    src->end = res;
    qmx_mem_free(src->text);
    src->text = nullptr;
    src->text_len = 0;
    src->text_size = 0;
}

// One more chunk of input through the parser.
void feed(xml_evsrc_t *src) {
    const char *data = nullptr;
    int n = 0;
    bool last = false;
    if (src->file) {
        n = src->file->readcallback(src->file->context, src->chunk, static_cast<int>(CHUNK));
        if (n < 0) {
            end_document(src, ERR_XML_READER_READ_FAILED);
            return;
        }
        data = src->chunk;
        last = n == 0;
    } else {
        // chunks end at multiples of CHUNK, also after the first bytes given at the start
        const size_t room = CHUNK - src->pos % CHUNK;
        const size_t take = src->len - src->pos < room ? src->len - src->pos : room;
        data = reinterpret_cast<const char *>(src->buff + src->pos);
        n = static_cast<int>(take);
        src->pos += take;
        last = src->pos == src->len;
    }
    const int ret = xmlParseChunk(src->ctxt, data, n, last ? 1 : 0);
    if (src->fault != NO_ERR) {
        end_document(src, src->fault);
    } else if (ret != 0 || !src->ctxt->wellFormed) {
        end_document(src, ERR_XML_READER_READ_FAILED);
    } else if (last) {
        end_document(src, ERR_XML_READER_EOF);
    }
}

xml_evsrc_t *new_source(status_t *res) {
    void *mem = qmx_mem_alloc(sizeof(xml_evsrc_t));
    if (!mem) {
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    return new (mem) xml_evsrc_t;
}

}  // namespace

xml_evsrc_t *xml_evsrc_for_buffer(const xmlChar *buff, size_t len, status_t *res) {
    QMX_RET_IF_MISSING(!buff || !res, nullptr);
    xml_evsrc_t *src = new_source(res);
    if (!src) {
        return nullptr;
    }
    src->buff = buff;
    src->len = len;
    // the first bytes tell the parser the document's encoding
    const int first = len < 4 ? static_cast<int>(len) : 4;
    if (!start_parser(src, reinterpret_cast<const char *>(buff), first, PDU_URL)) {
        xml_evsrc_free(src);
        *res = ERR_XML_READER_START_FAILED;
        return nullptr;
    }
    src->pos = static_cast<size_t>(first);
    *res = NO_ERR;
    return src;
}

xml_evsrc_t *xml_evsrc_for_file(const char *filespec, status_t *res) {
    QMX_RET_IF_MISSING(!filespec || !res, nullptr);
    xml_evsrc_t *src = new_source(res);
    if (!src) {
        return nullptr;
    }
    src->chunk = static_cast<char *>(qmx_mem_alloc(CHUNK));
    src->file = src->chunk ? xmlParserInputBufferCreateFilename(filespec, XML_CHAR_ENCODING_NONE) : nullptr;
    if (!src->file || !src->file->readcallback || !start_parser(src, nullptr, 0, filespec)) {
        *res = src->chunk ? ERR_XML_READER_START_FAILED : ERR_INT_MALLOC_FAILED;
        xml_evsrc_free(src);
        return nullptr;
    }
    *res = NO_ERR;
    return src;
}

void xml_evsrc_free(xml_evsrc_t *src) {
    if (!src) {
        return;
    }
    if (src->ctxt) {
        xmlFreeParserCtxt(src->ctxt);
    }
    if (src->file) {
        xmlFreeParserInputBuffer(src->file);
    }
    qmx_mem_free(src->chunk);
    qmx_mem_free(src->text);
    for (arena_chunk_t *c = src->arena; c;) {
        arena_chunk_t *next = c->next;
        qmx_mem_free(c);
        c = next;
    }
    qmx_mem_free(static_cast<void *>(src->table));
    src->~xml_evsrc_t();
    qmx_mem_free(src);
}

xml_evbatch_t *xml_evbatch_new(void) {
    return static_cast<xml_evbatch_t *>(qmx_mem_zalloc(sizeof(xml_evbatch_t)));
}

void xml_evbatch_free(xml_evbatch_t *batch) {
    if (batch) {
        qmx_mem_free(batch->evs);
        qmx_mem_free(batch->attrs);
        qmx_mem_free(batch->bytes);
        qmx_mem_free(batch);
    }
}

void xml_evsrc_fill(xml_evsrc_t *src, xml_evbatch_t *batch) {
    QMX_VOID_IF_MISSING(!src || !batch);
    batch->count = 0;
    batch->attr_count = 0;
    batch->used = 0;
    src->batch = batch;
    while (batch->count == 0 && src->end == NO_ERR) {
        feed(src);
    }
    src->batch = nullptr;
    batch->end = src->end;
    batch->refused = src->refused;
}

const xmlChar *xml_evscope_lookup(const xml_evscope_t *scope, const xmlChar *prefix, uint32_t prefixlen) {
    const bool dflt = !prefix || prefixlen == 0;
    for (const xml_evscope_t *s = scope; s; s = s->parent) {
        for (uint32_t i = 0; i < s->count; ++i) {
            const xmlChar *p = s->pairs[2 * i];
            if (dflt ? !p
                     : p && std::strncmp(to_char(p), to_char(prefix), prefixlen) == 0 && p[prefixlen] == 0) {
                return s->pairs[2 * i + 1];
            }
        }
    }
    if (!dflt && prefixlen == 3 && std::strncmp(to_char(prefix), "xml", 3) == 0) {
        return to_xml(XML_PREFIX_URI);
    }
    return nullptr;
}
