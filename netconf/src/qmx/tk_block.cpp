// Per-chain block allocator.
//
// Blocks grow with what the chain already holds, so a small chain (an XPath expression, a
// metadata string) keeps a small block and a large module several larger ones; the space
// left at the end of the last block, and at the end of a block too full for the next
// request, is the only waste. Blocks stay small enough for that waste to stay small.

#include "tk_block.h"

#include <algorithm>

#include "qmx_mem.h"

struct tk_block_t {
    tk_block_t *next;
};

namespace {

constexpr size_t MIN_BLOCK = 512;
constexpr size_t MAX_BLOCK = 8 * 1024;
// Below this much unused space a block is not worth moving.
constexpr size_t MIN_SAVING = 64;
constexpr size_t HEADER = (sizeof(tk_block_t) + alignof(void *) - 1) / alignof(void *) * alignof(void *);

// A new block grows with the chain (a quarter of what it holds so far), within the limits
// and never below the size the input suggested.
size_t next_block_size(const tk_blocks_t *blocks, size_t need) {
    size_t size = std::max<size_t>(blocks->hint, blocks->held / 4);
    size = std::clamp(size, MIN_BLOCK, MAX_BLOCK);
    return std::max(size, need);
}

}  // namespace

void tk_blocks_size_for(tk_blocks_t *blocks, size_t input_len) {
    // Token records take a few times the bytes of the text they come from; a quarter of the
    // input per block keeps both the number of blocks and the unused end small.
    blocks->hint = static_cast<uint32_t>(std::clamp(input_len / 4, MIN_BLOCK, MAX_BLOCK));
}

void tk_blocks_size_exact(tk_blocks_t *blocks, size_t bytes) {
    blocks->hint = static_cast<uint32_t>(std::clamp(bytes, MIN_BLOCK, MAX_BLOCK));
}

uint8_t *tk_blocks_take_new(tk_blocks_t *blocks, size_t size) {
    const size_t bsize = next_block_size(blocks, size);
    auto *b = static_cast<tk_block_t *>(qmx_mem_alloc(HEADER + bsize));
    if (!b) {
        return nullptr;
    }
    b->next = blocks->head;
    blocks->head = b;
    blocks->held += HEADER + bsize;
    uint8_t *p = reinterpret_cast<uint8_t *>(b) + HEADER;
    blocks->next = p + size;
    blocks->end = p + bsize;
    blocks->used += size;
    return p;
}

void tk_blocks_give_back(tk_blocks_t *blocks, const uint8_t *text, size_t len, size_t used) {
    if (used < len && text + len + 1 == blocks->next) {
        blocks->next -= len - used;
        blocks->used -= len - used;
    }
}

tk_shrink_t tk_blocks_shrink(tk_blocks_t *blocks, tk_blocks_move_t *move) {
    tk_block_t *old = blocks->head;
    if (!old || old->next || static_cast<size_t>(blocks->end - blocks->next) < MIN_SAVING) {
        return TK_SHRINK_NONE;
    }
    uint8_t *from = reinterpret_cast<uint8_t *>(old) + HEADER;
    const size_t taken = static_cast<size_t>(blocks->next - from);
    auto *b = static_cast<tk_block_t *>(qmx_mem_alloc(HEADER + taken));
    if (!b) {
        return TK_SHRINK_NO_MEMORY;
    }
    b->next = nullptr;
    uint8_t *to = reinterpret_cast<uint8_t *>(b) + HEADER;
    memcpy(to, from, taken);
    move->lo = reinterpret_cast<uintptr_t>(from);
    move->hi = move->lo + taken;
    move->delta = to - from;
    qmx_mem_free(old);
    blocks->head = b;
    blocks->next = blocks->end = to + taken;
    blocks->held = HEADER + taken;
    return TK_SHRINK_MOVED;
}

void tk_blocks_free(tk_blocks_t *blocks) {
    tk_block_t *b = blocks->head;
    while (b) {
        tk_block_t *next = b->next;
        qmx_mem_free(b);
        b = next;
    }
    *blocks = tk_blocks_t{};
}
