#pragma once
// Per-chain block allocator: a token chain takes its token records and short texts from a
// few large counted blocks instead of one allocation each, and gives them all back at once
// when the chain is freed.

#include <cstddef>
#include <cstdint>

struct tk_block_t;

struct tk_blocks_t {
    tk_block_t *head;  // newest block first; its free space serves the next request
    size_t used;       // bytes handed out so far
    size_t held;       // bytes of all blocks (headers included): what the chain keeps
    uint32_t hint;     // preferred block size; 0 for the default
};

// Largest request served from a block; a longer text is allocated on its own.
inline constexpr size_t TK_BLOCK_MAX_PIECE = 2048;

// Sizes the blocks to come by the input they will hold (bytes of text to tokenize).
void tk_blocks_size_for(tk_blocks_t *blocks, size_t input_len);
// Zero-filled, pointer-aligned space of size bytes (at most TK_BLOCK_MAX_PIECE); null when
// the allocation of a new block fails.
void *tk_blocks_zalloc(tk_blocks_t *blocks, size_t size);
// Uninitialised space for a text of len bytes and its NUL; null when len is over
// TK_BLOCK_MAX_PIECE - 1 or the allocation fails.
uint8_t *tk_blocks_text(tk_blocks_t *blocks, size_t len);
// A text taken for len bytes that turned out to need only used bytes (and its NUL) gives
// the rest back when it is still the newest piece; otherwise nothing changes.
void tk_blocks_give_back(tk_blocks_t *blocks, const uint8_t *text, size_t len, size_t used);
// Frees every block; the allocator can be used again afterwards.
void tk_blocks_free(tk_blocks_t *blocks);
