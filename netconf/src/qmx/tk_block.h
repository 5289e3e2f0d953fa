#pragma once
// Per-chain block allocator: a token chain takes its token records and short texts from a
// few large counted blocks instead of one allocation each, and gives them all back at once
// when the chain is freed.

#include <cstddef>
#include <cstdint>
#include <cstring>

struct tk_block_t;

struct tk_blocks_t {
    tk_block_t *head;  // newest block first; its free space serves the next request
    uint8_t *next;     // free space of the newest block
    uint8_t *end;
    size_t used;    // bytes handed out so far
    size_t held;    // bytes of all blocks (headers included): what the chain keeps
    uint32_t hint;  // preferred block size; 0 for the default
};

// Largest request served from a block; a longer text is allocated on its own.
inline constexpr size_t TK_BLOCK_MAX_PIECE = 1024;

// Sizes the blocks to come by the input they will hold (bytes of text to tokenize).
void tk_blocks_size_for(tk_blocks_t *blocks, size_t input_len);
// Sizes the blocks to come for at most bytes of tokens and texts (within the block limits).
void tk_blocks_size_exact(tk_blocks_t *blocks, size_t bytes);
// Space of size bytes (at most TK_BLOCK_MAX_PIECE) from a new block; null when its
// allocation fails. The inline operations below call it when the newest block is full.
uint8_t *tk_blocks_take_new(tk_blocks_t *blocks, size_t size);
// A text taken for len bytes that turned out to need only used bytes (and its NUL) gives
// the rest back when it is still the newest piece; otherwise nothing changes.
void tk_blocks_give_back(tk_blocks_t *blocks, const uint8_t *text, size_t len, size_t used);
// Where tk_blocks_shrink moved the space: a pointer p into [lo, hi) now reads p + delta.
struct tk_blocks_move_t {
    uintptr_t lo;
    uintptr_t hi;
    ptrdiff_t delta;
};
// Outcome of tk_blocks_shrink.
enum tk_shrink_t : uint8_t {
    TK_SHRINK_NONE = 0,       // more than one block, or too little to gain: nothing changed
    TK_SHRINK_MOVED = 1,      // the caller relocates every pointer into the old space by *move
    TK_SHRINK_NO_MEMORY = 2,  // the new block could not be had: nothing changed
};
// Moves what a single block handed out into a block of just that size, so that a small
// chain kept for long does not hold a whole block; later requests take new blocks.
tk_shrink_t tk_blocks_shrink(tk_blocks_t *blocks, tk_blocks_move_t *move);
// Frees every block; the allocator can be used again afterwards.
void tk_blocks_free(tk_blocks_t *blocks);

// Pointer-aligned space of size bytes (at most TK_BLOCK_MAX_PIECE), not initialised; null
// when a new block is needed and cannot be had.
inline void *tk_blocks_alloc(tk_blocks_t *blocks, size_t size) {
    const uintptr_t at =
        (reinterpret_cast<uintptr_t>(blocks->next) + alignof(void *) - 1) & ~(alignof(void *) - 1);
    if (blocks->next && size <= TK_BLOCK_MAX_PIECE && at + size <= reinterpret_cast<uintptr_t>(blocks->end)) {
        blocks->next = reinterpret_cast<uint8_t *>(at + size);
        blocks->used += size;
        return reinterpret_cast<void *>(at);
    }
    return size <= TK_BLOCK_MAX_PIECE ? tk_blocks_take_new(blocks, size) : nullptr;
}

// The same, zero-filled.
inline void *tk_blocks_zalloc(tk_blocks_t *blocks, size_t size) {
    void *p = tk_blocks_alloc(blocks, size);
    if (p) {
        memset(p, 0, size);
    }
    return p;
}

// Uninitialised space for a text of len bytes and its NUL; null when len is
// TK_BLOCK_MAX_PIECE or more, or a new block cannot be had.
inline uint8_t *tk_blocks_text(tk_blocks_t *blocks, size_t len) {
    if (len >= TK_BLOCK_MAX_PIECE) {
        return nullptr;
    }
    if (blocks->next && len + 1 <= static_cast<size_t>(blocks->end - blocks->next)) {
        uint8_t *p = blocks->next;
        blocks->next += len + 1;
        blocks->used += len + 1;
        return p;
    }
    return tk_blocks_take_new(blocks, len + 1);
}
