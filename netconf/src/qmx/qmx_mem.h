#pragma once
// The library's counted allocation. Every record and string the library creates goes
// through these so that clean-up can compare allocations with frees and report a leak.
//
// A loaded schema holds some hundred thousand small blocks (queue headers, names, token
// chains) whose allocator header and rounding would cost a fifth of its heap. Blocks of up to
// QMX_MEM_SMALL_MAX bytes therefore come from record pools (qmx_pool.h), one per size class
// of QMX_MEM_SMALL_STEP bytes, without any header, and are aligned to 8 bytes rather than 16;
// larger ones come from malloc. qmx_mem_free tells the two apart by address, so a block of the
// C allocator given to it is freed as before. Address-sanitizer builds keep malloc for every
// size (the sanitizer then checks the rest of the library); tests switch the pools on there.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "procdefs.h"

struct qmx_pool_t;

// n bytes, sizeof(Word) <= n <= 2 * sizeof(Word), as a head and a tail word that may overlap;
// both are read before either is written.
template <typename Word>
inline void qmx_mem_copy_words(char *to, const char *from, size_t n) {
    Word head = 0;
    Word tail = 0;
    std::memcpy(&head, from, sizeof(Word));
    std::memcpy(&tail, from + n - sizeof(Word), sizeof(Word));
    std::memcpy(to, &head, sizeof(Word));
    std::memcpy(to + n - sizeof(Word), &tail, sizeof(Word));
}

// Copies n bytes where most copies are a few bytes (an indent, a name, a short value) and a
// large text is made of millions of them: up to sixteen move as two overlapping words each
// way, without a call into the C library.
inline void qmx_mem_copy_short(char *to, const char *from, size_t n) {
    if (n > 16) {
        std::memcpy(to, from, n);
    } else if (n >= 8) {
        qmx_mem_copy_words<uint64_t>(to, from, n);
    } else if (n >= 4) {
        qmx_mem_copy_words<uint32_t>(to, from, n);
    } else {
        for (size_t i = 0; i < n; ++i) {
            to[i] = from[i];
        }
    }
}

inline constexpr size_t QMX_MEM_SMALL_MAX = 256;
inline constexpr size_t QMX_MEM_SMALL_STEP = 8;

// Uninitialised block of the given size; NULL when out of memory (the count is kept only on success).
void *qmx_mem_alloc(size_t size);
// Zero-filled block; NULL when out of memory.
void *qmx_mem_zalloc(size_t size);
// Frees a block from qmx_mem_alloc/qmx_mem_zalloc; NULL is ignored and not counted.
void qmx_mem_free(void *ptr);

// Zero-filled record from a pool of fixed-size records (qmx_pool.h); counted, and refused by
// failure injection, exactly as qmx_mem_zalloc. NULL when out of memory.
void *qmx_mem_zalloc_rec(qmx_pool_t *pool);
// The same record as its last user left it, for records that are written before they are read.
void *qmx_mem_alloc_rec(qmx_pool_t *pool);
// Gives a record from qmx_mem_zalloc_rec or qmx_mem_alloc_rec back to the same pool; NULL is
// ignored and not counted.
void qmx_mem_free_rec(qmx_pool_t *pool, void *rec);

// Asks the system to back the whole 2 MB pages inside a large block (of at least 4 MB) with
// huge pages: a block that is about to be filled then costs one page fault per 2 MB instead of
// 512, which on a virtual machine is most of the time a large message takes. Any block.
void qmx_mem_prefer_huge_pages(void *block, size_t size);

uint32_t qmx_mem_get_malloc_count(void);
uint32_t qmx_mem_get_free_count(void);
// Zeroes both counters (library start-up).
void qmx_mem_reset_counts(void);
// Zeroes both counters but counts `live` blocks as allocated: blocks made before a reset that
// stay in use after it (the log's output buffers), so that the balance at clean-up stays true.
void qmx_mem_reset_counts_live(uint32_t live);

// Whether blocks up to QMX_MEM_SMALL_MAX bytes come from the size-class pools from now on (on
// by default, off in address-sanitizer builds); answers the previous setting. Blocks taken
// either way are freed correctly after a switch. For tests.
bool qmx_mem_set_small_blocks(bool on);
// The pool that serves blocks of this size while small blocks are on; NULL above the limit.
const qmx_pool_t *qmx_mem_small_pool(size_t size);
// Each thread keeps a few freed small blocks of every class, and records of a cached pool,
// for its next allocations (they count as taken in their pool until they go back); this gives
// the calling thread's back to their pools now, as its exit does.
void qmx_mem_small_flush(void);

// ---- Failure injection: makes out-of-memory paths reachable on purpose (tests, fault drills).
// Allocations are numbered from 1 starting with the next one after the call. A refused
// allocation answers NULL exactly as a real shortage does and is not counted.

// Refuses only the n-th allocation from now on; n = 0 refuses none.
void qmx_mem_fail_nth(uint32_t n);
// Lets the next n allocations through and refuses every one after them.
void qmx_mem_fail_after(uint32_t n);
// Stops refusing allocations.
void qmx_mem_fail_off(void);
// Allocations refused by injection since the last qmx_mem_fail_nth/qmx_mem_fail_after.
uint32_t qmx_mem_get_injected_count(void);
// Allocations seen since the last qmx_mem_fail_nth/qmx_mem_fail_after (refused ones included).
uint32_t qmx_mem_get_seen_count(void);
