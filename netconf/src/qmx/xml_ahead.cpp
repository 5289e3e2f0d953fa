#include "xml_ahead.h"

#include <pthread.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "qmx_mem.h"
#include "xml_util.h"

namespace {

// Nodes go over in blocks, so that the two threads meet once per block, not once per node;
// a fixed number of blocks bounds the memory the thread may read ahead.
constexpr uint32_t BLOCK_NODES = 512;
constexpr uint32_t BLOCKS = 8;
constexpr size_t ARENA_CHUNK = 16384;
constexpr const char *XML_PREFIX_URI = "http://www.w3.org/XML/1998/namespace";

// The namespace declarations of one element and those of the elements around it (parent).
// Elements that declare nothing share their parent's scope; equal declarations under one
// scope share one record, so a document that repeats the same declaration under every list
// entry keeps one record for all of them.
struct ns_binding_t {
    const xmlChar *prefix;  // null for the default namespace
    const xmlChar *uri;
};

struct ns_scope_t {
    const ns_scope_t *parent;
    uint64_t hash;
    uint32_t count;
    ns_binding_t *bindings;
};

struct arena_chunk_t {
    arena_chunk_t *next;
    size_t used;
    size_t size;
    // the records and texts follow
};

struct ahead_node_t {
    xml_node_t node;
    status_t res;      // as read with nserr set
    status_t attrres;  // what the attributes alone gave: the result when nserr is off
    const ns_scope_t *scope;
};

struct ahead_block_t {
    ahead_block_t *next;
    uint32_t count;  // filled by the thread
    uint32_t taken;  // taken by the reader's user
    bool last;       // the document ends (or failed) with this block's last node
    ahead_node_t nodes[BLOCK_NODES];
};

// What the thread keeps of an open start at each depth: the hints of its children's reads
// and the scope its children inherit.
struct open_start_t {
    xml_node_t node;
    const ns_scope_t *scope;
};

}  // namespace

struct xml_ahead_t {
    xmlTextReaderPtr reader = nullptr;
    std::thread thread;
    std::mutex lock;
    std::condition_variable can_fill;
    std::condition_variable can_take;
    ahead_block_t *free_blocks = nullptr;
    ahead_block_t *ready_head = nullptr;  // filled blocks, oldest first
    ahead_block_t *ready_tail = nullptr;
    bool stop = false;
    bool filler_waits = false;
    bool taker_waits = false;
    // the reader's user
    ahead_block_t *taking = nullptr;
    bool ended = false;
    status_t end_res = NO_ERR;
    xml_nodetyp_t cur_type = XML_NT_NONE;
    int32_t cur_depth = -1;
    const ns_scope_t *cur_scope = nullptr;
    // the thread
    xml_ns_memo_t memo{};
    open_start_t **open = nullptr;  // by depth
    uint32_t open_size = 0;
    arena_chunk_t *arena = nullptr;
    const ns_scope_t **table = nullptr;  // the scopes, hashed
    uint32_t table_size = 0;
    uint32_t table_used = 0;
};

namespace {

// ---- scopes (the thread makes them; the reader's user only reads them) ----

void *arena_take(xml_ahead_t *ah, size_t size) {
    size = (size + 7) & ~static_cast<size_t>(7);
    arena_chunk_t *chunk = ah->arena;
    if (!chunk || chunk->size - chunk->used < size) {
        const size_t want = size > ARENA_CHUNK ? size : ARENA_CHUNK;
        chunk = static_cast<arena_chunk_t *>(qmx_mem_alloc(sizeof(arena_chunk_t) + want));
        if (!chunk) {
            return nullptr;
        }
        *chunk = {ah->arena, 0, want};
        ah->arena = chunk;
    }
    void *p = reinterpret_cast<char *>(chunk + 1) + chunk->used;
    chunk->used += size;
    return p;
}

const xmlChar *arena_text(xml_ahead_t *ah, const xmlChar *text) {
    if (!text) {
        return nullptr;
    }
    const size_t len = std::strlen(to_char(text));
    auto *copy = static_cast<xmlChar *>(arena_take(ah, len + 1));
    if (copy) {
        std::memcpy(copy, text, len + 1);
    }
    return copy;
}

uint64_t hash_bytes(uint64_t h, const void *data, size_t len) {
    const auto *p = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < len; ++i) {
        h = (h ^ p[i]) * 1099511628211ULL;
    }
    return h;
}

uint64_t hash_text(uint64_t h, const xmlChar *text) {
    return text ? hash_bytes(h, text, std::strlen(to_char(text)) + 1) : hash_bytes(h, "", 1) * 31;
}

uint64_t hash_decls(const ns_scope_t *parent, const xmlNs *decls) {
    uint64_t h = hash_bytes(14695981039346656037ULL, &parent, sizeof(parent));
    for (const xmlNs *ns = decls; ns; ns = ns->next) {
        h = hash_text(hash_text(h, ns->prefix), ns->href);
    }
    return h;
}

bool same_text(const xmlChar *a, const xmlChar *b) {
    return a == b || (a && b && std::strcmp(to_char(a), to_char(b)) == 0);
}

bool same_decls(const ns_scope_t *scope, const ns_scope_t *parent, uint64_t hash, const xmlNs *decls) {
    if (scope->parent != parent || scope->hash != hash) {
        return false;
    }
    uint32_t i = 0;
    for (const xmlNs *ns = decls; ns; ns = ns->next, ++i) {
        if (i == scope->count || !same_text(scope->bindings[i].prefix, ns->prefix) ||
            !same_text(scope->bindings[i].uri, ns->href)) {
            return false;
        }
    }
    return i == scope->count;
}

bool grow_table(xml_ahead_t *ah) {
    const uint32_t size = ah->table_size ? ah->table_size * 2 : 64;
    auto *table = static_cast<const ns_scope_t **>(qmx_mem_zalloc(size * sizeof(ns_scope_t *)));
    if (!table) {
        return false;
    }
    for (uint32_t i = 0; i < ah->table_size; ++i) {
        if (const ns_scope_t *s = ah->table[i]) {
            uint32_t slot = static_cast<uint32_t>(s->hash) & (size - 1);
            while (table[slot]) {
                slot = (slot + 1) & (size - 1);
            }
            table[slot] = s;
        }
    }
    qmx_mem_free(static_cast<void *>(ah->table));
    ah->table = table;
    ah->table_size = size;
    return true;
}

const ns_scope_t *new_scope(xml_ahead_t *ah, const ns_scope_t *parent, uint64_t hash, const xmlNs *decls) {
    uint32_t count = 0;
    for (const xmlNs *ns = decls; ns; ns = ns->next) {
        ++count;
    }
    auto *scope = static_cast<ns_scope_t *>(arena_take(ah, sizeof(ns_scope_t)));
    auto *bindings = static_cast<ns_binding_t *>(arena_take(ah, count * sizeof(ns_binding_t)));
    if (!scope || !bindings) {
        return nullptr;
    }
    *scope = {parent, hash, count, bindings};
    uint32_t i = 0;
    for (const xmlNs *ns = decls; ns; ns = ns->next, ++i) {
        bindings[i] = {arena_text(ah, ns->prefix), arena_text(ah, ns->href)};
        if ((ns->prefix && !bindings[i].prefix) || (ns->href && !bindings[i].uri)) {
            return nullptr;
        }
    }
    return scope;
}

// The scope of an element declaring decls inside parent; null when memory ran out.
const ns_scope_t *scope_of(xml_ahead_t *ah, const ns_scope_t *parent, const xmlNs *decls) {
    if (!decls) {
        return parent;
    }
    if ((ah->table_used + 1) * 2 > ah->table_size && !grow_table(ah)) {
        return nullptr;
    }
    const uint64_t hash = hash_decls(parent, decls);
    uint32_t slot = static_cast<uint32_t>(hash) & (ah->table_size - 1);
    for (; ah->table[slot]; slot = (slot + 1) & (ah->table_size - 1)) {
        if (same_decls(ah->table[slot], parent, hash, decls)) {
            return ah->table[slot];
        }
    }
    const ns_scope_t *scope = new_scope(ah, parent, hash, decls);
    if (scope) {
        ah->table[slot] = scope;
        ++ah->table_used;
    }
    return scope;
}

// ---- the thread ----

open_start_t *open_at(xml_ahead_t *ah, uint32_t depth) {
    if (depth >= ah->open_size) {
        const uint32_t size = depth + 16;
        auto *open = static_cast<open_start_t **>(qmx_mem_zalloc(size * sizeof(open_start_t *)));
        if (!open) {
            return nullptr;
        }
        if (ah->open_size) {
            std::memcpy(static_cast<void *>(open), ah->open, ah->open_size * sizeof(open_start_t *));
        }
        qmx_mem_free(static_cast<void *>(ah->open));
        ah->open = open;
        ah->open_size = size;
    }
    if (!ah->open[depth]) {
        ah->open[depth] = static_cast<open_start_t *>(qmx_mem_alloc(sizeof(open_start_t)));
        if (!ah->open[depth]) {
            return nullptr;
        }
        xml_init_node(&ah->open[depth]->node);
        ah->open[depth]->scope = nullptr;
    }
    return ah->open[depth];
}

const open_start_t *parent_of(const xml_ahead_t *ah, int32_t depth) {
    return depth > 0 && static_cast<uint32_t>(depth - 1) < ah->open_size ? ah->open[depth - 1] : nullptr;
}

// Keeps what the children of a start read from it: its name, namespace and scope.
status_t remember_start(xml_ahead_t *ah, const ahead_node_t &an) {
    open_start_t *open = open_at(ah, static_cast<uint32_t>(an.node.depth));
    if (!open) {
        return ERR_INT_MALLOC_FAILED;
    }
    xml_node_t &keep = open->node;
    xml_clean_node(&keep);
    const size_t len = std::strlen(to_char(an.node.qname));
    keep.qname = len < XML_NODE_INLINE_NAME ? keep.qnamebuf : static_cast<xmlChar *>(qmx_mem_alloc(len + 1));
    if (!keep.qname) {
        return ERR_INT_MALLOC_FAILED;
    }
    std::memcpy(keep.qname, an.node.qname, len + 1);
    keep.elname = keep.qname + (an.node.elname - an.node.qname);
    keep.nodetyp = an.node.nodetyp;
    keep.depth = an.node.depth;
    keep.nsid = an.node.nsid;
    keep.module = an.node.module;
    keep.badns = an.node.badns;
    open->scope = an.scope;
    return NO_ERR;
}

status_t forget_start(xml_ahead_t *ah, int32_t depth) {
    if (static_cast<uint32_t>(depth) < ah->open_size && ah->open[depth]) {
        xml_clean_node(&ah->open[depth]->node);
        ah->open[depth]->scope = nullptr;
    }
    return NO_ERR;
}

// Reads the reader's next node into an; false when the document ended or failed with it.
bool read_one(xml_ahead_t *ah, ahead_node_t &an) {
    xml_node_t *node = &an.node;
    // what the node held went to the reader's user (or was cleaned): only its fields are reset
    xml_init_node(node);
    node->nsmemo = &ah->memo;
    an.scope = nullptr;
    an.attrres = NO_ERR;
    an.res = xml_read_position(ah->reader, node);
    if (an.res != NO_ERR) {
        return false;
    }
    node->skip_ns_decls = node->depth > 0;
    const open_start_t *parent = parent_of(ah, node->depth);
    const open_start_t *self =
        node->nodetyp == XML_NT_END && static_cast<uint32_t>(node->depth) < ah->open_size
            ? ah->open[node->depth]
            : nullptr;
    const xml_node_t *startnode = self ? &self->node : (parent ? &parent->node : nullptr);
    an.res = xml_read_positioned(ah->reader, startnode, node, &an.attrres);
    if (node->nodetyp == XML_NT_END || node->nodetyp == XML_NT_STRING) {
        an.scope = self ? self->scope : (parent ? parent->scope : nullptr);
        return true;
    }
    const xmlNode *cur = xmlTextReaderCurrentNode(ah->reader);
    an.scope = scope_of(ah, parent ? parent->scope : nullptr, cur ? cur->nsDef : nullptr);
    if (!an.scope && cur && cur->nsDef && an.res == NO_ERR) {
        an.res = ERR_INT_MALLOC_FAILED;
    }
    if (node->nodetyp == XML_NT_START) {
        // a start that could not be read leaves no hint: its end is then read in full
        const status_t res =
            node->qname && node->elname ? remember_start(ah, an) : forget_start(ah, node->depth);
        if (res != NO_ERR && an.res == NO_ERR) {
            an.res = res;
        }
    }
    return true;
}

// Fills a block; true when the document ended with it.
bool fill(xml_ahead_t *ah, ahead_block_t *block) {
    block->count = 0;
    block->taken = 0;
    block->last = false;
    while (block->count < BLOCK_NODES) {
        ahead_node_t &an = block->nodes[block->count++];
        if (!read_one(ah, an)) {
            block->last = true;
            return true;
        }
    }
    return false;
}

ahead_block_t *wait_free_block(xml_ahead_t *ah) {
    std::unique_lock<std::mutex> guard(ah->lock);
    while (!ah->free_blocks && !ah->stop) {
        ah->filler_waits = true;
        ah->can_fill.wait(guard);
        ah->filler_waits = false;
    }
    if (ah->stop) {
        return nullptr;
    }
    ahead_block_t *block = ah->free_blocks;
    ah->free_blocks = block->next;
    return block;
}

void publish(xml_ahead_t *ah, ahead_block_t *block) {
    std::lock_guard<std::mutex> guard(ah->lock);
    block->next = nullptr;
    if (ah->ready_tail) {
        ah->ready_tail->next = block;
    } else {
        ah->ready_head = block;
    }
    ah->ready_tail = block;
    if (ah->taker_waits) {
        ah->can_take.notify_one();
    }
}

void run(xml_ahead_t *ah) {
    // named for the thread lists of debuggers and profilers
    pthread_setname_np(pthread_self(), "xml-read-ahead");
    for (;;) {
        ahead_block_t *block = wait_free_block(ah);
        if (!block) {
            return;
        }
        const bool last = fill(ah, block);
        publish(ah, block);
        if (last) {
            return;
        }
    }
}

// ---- the reader's user ----

void give_back(xml_ahead_t *ah, ahead_block_t *block) {
    std::lock_guard<std::mutex> guard(ah->lock);
    block->next = ah->free_blocks;
    ah->free_blocks = block;
    if (ah->filler_waits) {
        ah->can_fill.notify_one();
    }
}

ahead_block_t *wait_ready_block(xml_ahead_t *ah) {
    std::unique_lock<std::mutex> guard(ah->lock);
    while (!ah->ready_head) {
        ah->taker_waits = true;
        ah->can_take.wait(guard);
        ah->taker_waits = false;
    }
    ahead_block_t *block = ah->ready_head;
    ah->ready_head = block->next;
    if (!ah->ready_head) {
        ah->ready_tail = nullptr;
    }
    return block;
}

// The next node read, or null once the document ended (end_res then says how).
ahead_node_t *next_node(xml_ahead_t *ah) {
    if (ah->ended) {
        return nullptr;
    }
    if (ah->taking && ah->taking->taken == ah->taking->count) {
        give_back(ah, ah->taking);
        ah->taking = nullptr;
    }
    if (!ah->taking) {
        ah->taking = wait_ready_block(ah);
    }
    ahead_node_t *an = &ah->taking->nodes[ah->taking->taken++];
    if (ah->taking->last && ah->taking->taken == ah->taking->count) {
        ah->ended = true;
        ah->end_res = an->res;
    }
    return an;
}

// Moves what the read node holds into the caller's node, which keeps its own memo and switch;
// the read node keeps nothing of its own.
void take(xml_node_t *dst, xml_node_t *src) {
    dst->nodetyp = src->nodetyp;
    dst->nsid = src->nsid;
    dst->contentnsid = src->contentnsid;
    dst->module = src->module;
    dst->badns = src->badns;
    dst->depth = src->depth;
    dst->simlen = src->simlen;
    if (src->qname == src->qnamebuf) {
        std::memcpy(dst->qnamebuf, src->qnamebuf, std::strlen(to_char(src->qnamebuf)) + 1);
        dst->qname = dst->qnamebuf;
    } else {
        dst->qname = src->qname;
    }
    dst->elname = src->elname ? dst->qname + (src->elname - src->qname) : nullptr;
    if (src->simval == src->simbuf) {
        std::memcpy(dst->simbuf, src->simbuf, src->simlen + 1);
        dst->simval = dst->simbuf;
    } else {
        dst->simval = src->simval;
        dst->simfree = src->simfree;
    }
    if (!dlq_isEmpty(&src->attrs)) {
        xml_move_attrs(&src->attrs, &dst->attrs);
    }
    // the thread resets the rest before it reads into the node again
    src->qname = nullptr;
    src->simfree = nullptr;
}

// A top node read with its declarations as attributes, taken by a node that skips them.
void drop_declarations(xml_node_t *node) {
    xml_attr_t *attr = xml_get_first_attr(node);
    while (attr) {
        xml_attr_t *next = xml_next_attr(attr);
        if (attr->attr_ns == xmlns_ns_id()) {
            dlq_remove(&attr->qhdr);
            xml_free_attr(attr);
        }
        attr = next;
    }
}

void clean_block(ahead_block_t *block, uint32_t from) {
    for (uint32_t i = from; i < block->count; ++i) {
        xml_clean_node(&block->nodes[i].node);
    }
}

void free_all(xml_ahead_t *ah) {
    if (ah->taking) {
        clean_block(ah->taking, ah->taking->taken);
        qmx_mem_free(ah->taking);
    }
    for (ahead_block_t *b = ah->ready_head; b;) {
        ahead_block_t *next = b->next;
        clean_block(b, b->taken);
        qmx_mem_free(b);
        b = next;
    }
    for (ahead_block_t *b = ah->free_blocks; b;) {
        ahead_block_t *next = b->next;
        qmx_mem_free(b);
        b = next;
    }
    for (uint32_t i = 0; i < ah->open_size; ++i) {
        if (ah->open[i]) {
            xml_clean_node(&ah->open[i]->node);
            qmx_mem_free(ah->open[i]);
        }
    }
    qmx_mem_free(static_cast<void *>(ah->open));
    for (arena_chunk_t *c = ah->arena; c;) {
        arena_chunk_t *next = c->next;
        qmx_mem_free(c);
        c = next;
    }
    qmx_mem_free(static_cast<void *>(ah->table));
}

void destroy(xml_ahead_t *ah) {
    free_all(ah);
    ah->~xml_ahead_t();
    qmx_mem_free(ah);
}

ahead_block_t *new_block(void) {
    auto *block = static_cast<ahead_block_t *>(qmx_mem_alloc(sizeof(ahead_block_t)));
    if (block) {
        block->next = nullptr;
        block->count = 0;
        block->taken = 0;
        block->last = false;
        for (ahead_node_t &an : block->nodes) {
            xml_init_node(&an.node);
        }
    }
    return block;
}

}  // namespace

xml_ahead_t *xml_ahead_start(xmlTextReaderPtr reader, status_t *res) {
    QMX_RET_IF_MISSING(!reader || !res, nullptr);
    void *mem = qmx_mem_alloc(sizeof(xml_ahead_t));
    auto *ah = mem ? new (mem) xml_ahead_t : nullptr;
    *res = ah ? NO_ERR : ERR_INT_MALLOC_FAILED;
    for (uint32_t i = 0; ah && i < BLOCKS && *res == NO_ERR; ++i) {
        ahead_block_t *block = new_block();
        if (!block) {
            *res = ERR_INT_MALLOC_FAILED;
            break;
        }
        block->next = ah->free_blocks;
        ah->free_blocks = block;
    }
    if (*res == NO_ERR) {
        ah->reader = reader;
        try {
            ah->thread = std::thread(run, ah);
        } catch (...) {
            *res = ERR_INSUFFICIENT_RESOURCES;  // no thread to be had: the caller reads directly
        }
    }
    if (*res != NO_ERR && ah) {
        destroy(ah);
        return nullptr;
    }
    return ah;
}

void xml_ahead_stop(xml_ahead_t *ah) {
    QMX_VOID_QUIET_IF_MISSING(!ah);
    {
        std::lock_guard<std::mutex> guard(ah->lock);
        ah->stop = true;
        ah->can_fill.notify_one();
    }
    ah->thread.join();
    destroy(ah);
}

status_t xml_ahead_next(xml_ahead_t *ah, xml_node_t *node, boolean nserr) {
    QMX_RET_IF_MISSING(!ah || !node, ERR_MISSING_PARAMETER);
    ahead_node_t *an = next_node(ah);
    if (!an) {
        node->nodetyp = XML_NT_NONE;
        return ah->end_res;
    }
    take(node, &an->node);
    if (node->skip_ns_decls && node->depth == 0) {
        drop_declarations(node);
    }
    ah->cur_type = node->nodetyp;
    ah->cur_depth = node->nodetyp == XML_NT_NONE ? -1 : node->depth;
    ah->cur_scope = an->scope;
    return an->res == ERR_UNKNOWN_NAMESPACE && !nserr ? an->attrres : an->res;
}

boolean xml_ahead_skip(xml_ahead_t *ah) {
    QMX_RET_IF_MISSING(!ah, FALSE);
    ahead_node_t *an = next_node(ah);
    if (!an || an->node.nodetyp == XML_NT_NONE) {
        return FALSE;
    }
    ah->cur_type = an->node.nodetyp;
    ah->cur_depth = an->node.depth;
    ah->cur_scope = an->scope;
    xml_clean_node(&an->node);
    return TRUE;
}

const xmlChar *xml_ahead_lookup_uri(const xml_ahead_t *ah, const xmlChar *prefix, uint32_t prefixlen) {
    QMX_RET_IF_MISSING(!ah, nullptr);
    if (ah->cur_type == XML_NT_NONE) {
        return nullptr;
    }
    const bool dflt = !prefix || prefixlen == 0;
    for (const ns_scope_t *s = ah->cur_scope; s; s = s->parent) {
        for (uint32_t i = 0; i < s->count; ++i) {
            const xmlChar *p = s->bindings[i].prefix;
            if (dflt ? !p
                     : p && std::strncmp(to_char(p), to_char(prefix), prefixlen) == 0 && p[prefixlen] == 0) {
                return s->bindings[i].uri;
            }
        }
    }
    if (!dflt && prefixlen == 3 && std::strncmp(to_char(prefix), "xml", 3) == 0) {
        return to_xml(XML_PREFIX_URI);
    }
    return nullptr;
}

xml_nodetyp_t xml_ahead_cur_type(const xml_ahead_t *ah) {
    return ah ? ah->cur_type : XML_NT_NONE;
}

int32_t xml_ahead_cur_depth(const xml_ahead_t *ah) {
    return ah ? ah->cur_depth : -1;
}
