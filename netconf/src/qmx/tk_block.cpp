// Per-chain block allocator.
//
// Blocks grow with what the chain already holds, so a small chain (an XPath expression, a
// metadata string) keeps a small block and a large module a few large ones; the space left
// at the end of the last block is the only waste.

#include "tk_block.h"

#include <algorithm>
#include <cstring>

#include "qmx_mem.h"

struct tk_block_t {
    tk_block_t *next;
    size_t size;  // usable bytes after the header
    size_t free;  // offset of the first free byte
};

namespace {

constexpr size_t ALIGN = alignof(void *);  // records hold pointers and 32-bit numbers
constexpr size_t MIN_BLOCK = 512;
constexpr size_t MAX_BLOCK = 64 * 1024;
constexpr size_t HEADER = (sizeof(tk_block_t) + ALIGN - 1) / ALIGN * ALIGN;

// A new block grows with the chain (a quarter of what it holds so far), within the limits
// and never below the size the input suggested, so the unused end of the last block stays
// a small part of the whole.
size_t next_block_size(const tk_blocks_t *blocks, size_t need) {
    size_t size = std::max<size_t>(blocks->hint, blocks->held / 4);
    size = std::clamp(size, MIN_BLOCK, MAX_BLOCK);
    return std::max(size, need);
}

uint8_t *take(tk_blocks_t *blocks, size_t size, size_t align) {
    tk_block_t *b = blocks->head;
    size_t at = b ? (b->free + align - 1) / align * align : 0;
    if (!b || at > b->size || b->size - at < size) {
        const size_t bsize = next_block_size(blocks, size);
        b = static_cast<tk_block_t *>(qmx_mem_alloc(HEADER + bsize));
        if (!b) {
            return nullptr;
        }
        b->next = blocks->head;
        b->size = bsize;
        b->free = 0;
        blocks->head = b;
        blocks->held += HEADER + bsize;
        at = 0;
    }
    b->free = at + size;
    blocks->used += size;
    return reinterpret_cast<uint8_t *>(b) + HEADER + at;
}

}  // namespace

void tk_blocks_size_for(tk_blocks_t *blocks, size_t input_len) {
    // Token records take a few times the bytes of the text they come from; a quarter of the
    // input per block keeps both the number of blocks and the unused end small.
    blocks->hint = static_cast<uint32_t>(std::clamp(input_len / 4, MIN_BLOCK, MAX_BLOCK));
}

void *tk_blocks_zalloc(tk_blocks_t *blocks, size_t size) {
    if (size > TK_BLOCK_MAX_PIECE) {
        return nullptr;
    }
    uint8_t *p = take(blocks, size, ALIGN);
    if (p) {
        memset(p, 0, size);
    }
    return p;
}

uint8_t *tk_blocks_text(tk_blocks_t *blocks, size_t len) {
    if (len >= TK_BLOCK_MAX_PIECE) {
        return nullptr;
    }
    return take(blocks, len + 1, 1);
}

void tk_blocks_give_back(tk_blocks_t *blocks, const uint8_t *text, size_t len, size_t used) {
    tk_block_t *b = blocks->head;
    if (!b || used >= len) {
        return;
    }
    const uint8_t *base = reinterpret_cast<const uint8_t *>(b) + HEADER;
    if (text + len + 1 == base + b->free) {
        b->free -= len - used;
        blocks->used -= len - used;
    }
}

void tk_blocks_free(tk_blocks_t *blocks) {
    tk_block_t *b = blocks->head;
    while (b) {
        tk_block_t *next = b->next;
        qmx_mem_free(b);
        b = next;
    }
    blocks->head = nullptr;
    blocks->used = 0;
    blocks->held = 0;
}
