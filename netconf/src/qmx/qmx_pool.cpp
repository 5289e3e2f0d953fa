#include "qmx_pool.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define QMX_POOL_POISON(rec, size) ASAN_POISON_MEMORY_REGION(rec, size)
#define QMX_POOL_UNPOISON(rec, size) ASAN_UNPOISON_MEMORY_REGION(rec, size)
#define QMX_POOL_IS_POISONED(rec) (__asan_address_is_poisoned(rec) != 0)
#else
#define QMX_POOL_POISON(rec, size) ((void)(rec), (void)(size))
#define QMX_POOL_UNPOISON(rec, size) ((void)(rec), (void)(size))
#define QMX_POOL_IS_POISONED(rec) ((void)(rec), false)
#endif

namespace {

// Chunks are aligned to their size, so a record finds its chunk by masking its address.
constexpr size_t CHUNK_BYTES = size_t{64} * 1024;
constexpr size_t REC_ALIGN = 8;
// Chunks are mapped and released by the slab of 64: a tree of millions of records takes and
// gives its memory in a few dozen system calls, not one (or three) per chunk.
constexpr uint32_t SLAB_CHUNKS = 64;
constexpr size_t SLAB_BYTES = SLAB_CHUNKS * CHUNK_BYTES;
constexpr uint64_t ALL_CHUNKS = ~uint64_t{0};

// Slabs are aligned to their own size, so an address names its slab by a shift, and one bit
// per slab of the address space tells whether an address is ours: a free that may be handed
// a block of the C++ or C allocator answers without a lock or a search. 48 bits cover the
// user address space of x86-64 and AArch64 as mmap hands it out; the map is 8 MB of zero
// pages, of which only those covering our slabs are ever written. It is a plain array of
// words, zero as loaded, reached through atomic_ref: an array of 2^20 atomics needs their
// constructors, which a compiler may run at start-up (writing every page) or refuse to
// evaluate at compile time.
constexpr unsigned SLAB_SHIFT = 22;
static_assert(size_t{1} << SLAB_SHIFT == SLAB_BYTES);
constexpr unsigned ADDRESS_BITS = 48;
constexpr size_t SLAB_NUMBERS = size_t{1} << (ADDRESS_BITS - SLAB_SHIFT);
using slab_word_ref = std::atomic_ref<uint64_t>;
alignas(slab_word_ref::required_alignment) uint64_t slab_bits[SLAB_NUMBERS / 64];

void mark_slab(const void *base, bool ours) {
    const size_t n = reinterpret_cast<uintptr_t>(base) >> SLAB_SHIFT;
    const uint64_t bit = uint64_t{1} << (n % 64);
    if (ours) {
        slab_word_ref(slab_bits[n / 64]).fetch_or(bit, std::memory_order_release);
    } else {
        slab_word_ref(slab_bits[n / 64]).fetch_and(~bit, std::memory_order_release);
    }
}

struct free_rec_t {
    free_rec_t *next;
};

struct slab_t {
    char *base;           // SLAB_CHUNKS chunks, the first aligned to CHUNK_BYTES
    uint64_t free_mask;   // chunks not handed to a pool
    uint64_t fresh_mask;  // of those, chunks as the system gave them: all zero
    slab_t *prev;         // in the list of slabs with a free chunk
    slab_t *next;
};

}  // namespace

struct qmx_pool_chunk_t {
    slab_t *slab;  // where the chunk goes back to
    qmx_pool_t *pool;
    qmx_pool_chunk_t *prev;  // in the pool's open list
    qmx_pool_chunk_t *next;
    free_rec_t *freelist;  // records given back
    uint32_t live;         // records handed out
    uint32_t bumped;       // records ever handed out from the untouched tail
    uint32_t capacity;
    bool listed;  // on the open list
    bool zeroed;  // the untouched tail is still as the system mapped it: all zero
};

namespace {

// Records start on a cache line, so that a record of 64 or 128 bytes never straddles one.
constexpr size_t CACHE_LINE = 64;
constexpr size_t FIRST_REC = (sizeof(qmx_pool_chunk_t) + CACHE_LINE - 1) & ~(CACHE_LINE - 1);

size_t rec_stride(size_t recsize) {
    const size_t size = recsize < sizeof(free_rec_t) ? sizeof(free_rec_t) : recsize;
    return (size + REC_ALIGN - 1) & ~(REC_ALIGN - 1);
}

// Past this many slabs the process is building a large tree, whose records fill every chunk.
constexpr uint32_t HUGE_AFTER_SLABS = 2;

// SLAB_BYTES aligned to SLAB_BYTES: twice the size is mapped and the ends trimmed. A slab
// beyond the address map is given back: the pool treats it as a shortage.
void *map_aligned_slab(uint32_t mapped) {
    const size_t span = 2 * SLAB_BYTES;
    void *raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
        return nullptr;
    }
    const auto start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + SLAB_BYTES - 1) & ~(uintptr_t{SLAB_BYTES} - 1);
    if (aligned > start) {
        munmap(raw, aligned - start);
    }
    const uintptr_t tail = aligned + SLAB_BYTES;
    const uintptr_t end = start + span;
    if (end > tail) {
        munmap(reinterpret_cast<void *>(tail), end - tail);
    }
    if ((aligned >> SLAB_SHIFT) >= SLAB_NUMBERS) {
        munmap(reinterpret_cast<void *>(aligned), SLAB_BYTES);
        return nullptr;
    }
    // Pools touch a slab a chunk at a time and give chunks back: a huge page would make a
    // few records cost 2 MB where the system backs aligned regions with them unasked. A large
    // tree fills its slabs, and there a huge page is one fault where small pages are 512,
    // each far dearer than the zeroing it does (on a virtual machine tens of microseconds).
    madvise(reinterpret_cast<void *>(aligned), SLAB_BYTES,
            mapped >= HUGE_AFTER_SLABS ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
    return reinterpret_cast<void *>(aligned);
}

// The slabs of every pool. A slab whose chunks all came back is released, except one, which
// gives its pages back to the system but keeps its addresses, for the next tree.
struct slab_source_t {
    qmx_pool_lock_t lock;
    slab_t *avail = nullptr;  // slabs with a free chunk
    slab_t *spare = nullptr;  // the one empty slab kept
    uint32_t mapped = 0;
};

slab_source_t slabs;

void link_slab(slab_t *slab) {
    slab->prev = nullptr;
    slab->next = slabs.avail;
    if (slabs.avail) {
        slabs.avail->prev = slab;
    }
    slabs.avail = slab;
}

void unlink_slab(slab_t *slab) {
    if (slab->prev) {
        slab->prev->next = slab->next;
    } else {
        slabs.avail = slab->next;
    }
    if (slab->next) {
        slab->next->prev = slab->prev;
    }
    slab->prev = slab->next = nullptr;
}

slab_t *new_slab(void) {
    auto *slab = static_cast<slab_t *>(std::malloc(sizeof(slab_t)));
    void *base = slab ? map_aligned_slab(slabs.mapped) : nullptr;
    if (!base) {
        std::free(slab);
        return nullptr;
    }
    *slab = slab_t{static_cast<char *>(base), ALL_CHUNKS, ALL_CHUNKS, nullptr, nullptr};
    slabs.mapped++;
    mark_slab(base, true);
    QMX_POOL_POISON(base, SLAB_BYTES);
    link_slab(slab);
    return slab;
}

// A chunk for a pool, and whether it is still all zero; null when the system has no memory.
void *take_chunk(slab_t **owner, bool *fresh) {
    std::lock_guard<qmx_pool_lock_t> guard(slabs.lock);
    slab_t *slab = slabs.avail;
    if (slab && slab == slabs.spare && slab->next) {
        slab = slab->next;  // a slab in use first: the empty one may yet be released
    }
    if (!slab) {
        slab = new_slab();
    }
    if (!slab) {
        return nullptr;
    }
    if (slab == slabs.spare) {
        slabs.spare = nullptr;
    }
    const int i = __builtin_ctzll(slab->free_mask);
    const uint64_t bit = uint64_t{1} << i;
    slab->free_mask &= ~bit;
    *fresh = (slab->fresh_mask & bit) != 0;
    slab->fresh_mask &= ~bit;
    if (!slab->free_mask) {
        unlink_slab(slab);
    }
    *owner = slab;
    char *chunk = slab->base + static_cast<size_t>(i) * CHUNK_BYTES;
    QMX_POOL_UNPOISON(chunk, CHUNK_BYTES);
    return chunk;
}

// A chunk of a pool of records this large (message buffers, seven to a chunk) gives its pages
// back to the system as soon as it empties. Such records are passed in order, a reader's
// through a long message, and a slab holds hundreds of them: its pages would otherwise stay
// until the last of them is read, some 4 MB held past their use. A pool of small records keeps
// its chunks' pages, so that a tree freed and built again costs no system call per chunk.
constexpr size_t RELEASED_RECORD = CHUNK_BYTES / 16;

void give_chunk(qmx_pool_chunk_t *chunk) {
    slab_t *slab = chunk->slab;
    const auto i = static_cast<uint32_t>((reinterpret_cast<char *>(chunk) - slab->base) / CHUNK_BYTES);
    const bool large = chunk->pool->recsize >= RELEASED_RECORD;
    QMX_POOL_POISON(chunk, CHUNK_BYTES);
    // Still no one else's: its bit in the slab is not set yet. Released, it reads as zero again.
    const bool released = large && madvise(chunk, CHUNK_BYTES, MADV_DONTNEED) == 0;
    std::lock_guard<qmx_pool_lock_t> guard(slabs.lock);
    if (!slab->free_mask) {
        link_slab(slab);
    }
    slab->free_mask |= uint64_t{1} << i;
    if (released) {
        slab->fresh_mask |= uint64_t{1} << i;
    }
    if (slab->free_mask != ALL_CHUNKS) {
        return;
    }
    if (!slabs.spare) {
        // its pages go back to the system; the addresses stay, and read as zero again
        madvise(slab->base, SLAB_BYTES, MADV_DONTNEED);
        slab->fresh_mask = ALL_CHUNKS;
        slabs.spare = slab;
        return;
    }
    unlink_slab(slab);
    mark_slab(slab->base, false);
    QMX_POOL_UNPOISON(slab->base, SLAB_BYTES);
    munmap(slab->base, SLAB_BYTES);
    std::free(slab);
    slabs.mapped--;
}

qmx_pool_chunk_t *chunk_of(const void *rec) {
    return reinterpret_cast<qmx_pool_chunk_t *>(reinterpret_cast<uintptr_t>(rec) &
                                                ~(uintptr_t{CHUNK_BYTES} - 1));
}

void link_open(qmx_pool_t *pool, qmx_pool_chunk_t *chunk) {
    chunk->prev = nullptr;
    chunk->next = pool->open;
    if (pool->open) {
        pool->open->prev = chunk;
    }
    pool->open = chunk;
    chunk->listed = true;
}

void unlink_open(qmx_pool_t *pool, qmx_pool_chunk_t *chunk) {
    if (chunk->prev) {
        chunk->prev->next = chunk->next;
    } else {
        pool->open = chunk->next;
    }
    if (chunk->next) {
        chunk->next->prev = chunk->prev;
    }
    chunk->prev = chunk->next = nullptr;
    chunk->listed = false;
}

// A pool past this many chunks is building a large tree and fills every chunk it takes.
constexpr uint32_t POPULATE_AFTER_CHUNKS = 2;

// The pages of a fresh chunk, backed in one call rather than one fault each: a tree of a
// million entries otherwise spends a tenth of its time entering the kernel page by page. Only
// a growing pool does this, so that a process keeping a few records of a kind commits no more
// than the pages it touches. A kernel without the call leaves the pages to their faults.
void populate_chunk(void *chunk) {
#ifdef MADV_POPULATE_WRITE
    (void)madvise(chunk, CHUNK_BYTES, MADV_POPULATE_WRITE);
#else
    (void)chunk;
#endif
}

// A chunk with room, from the open list, the spare, or the system (caller holds the lock).
qmx_pool_chunk_t *chunk_with_room(qmx_pool_t *pool) {
    if (pool->open) {
        return pool->open;
    }
    qmx_pool_chunk_t *chunk = pool->spare;
    if (chunk) {
        pool->spare = nullptr;
    } else {
        slab_t *slab = nullptr;
        bool fresh = false;
        void *block = take_chunk(&slab, &fresh);
        if (!block) {
            return nullptr;
        }
        if (fresh && pool->chunks >= POPULATE_AFTER_CHUNKS) {
            populate_chunk(block);
        }
        chunk = static_cast<qmx_pool_chunk_t *>(block);
        *chunk = qmx_pool_chunk_t{slab,    pool, nullptr, nullptr,
                                  nullptr, 0,    0,       qmx_pool_chunk_capacity(pool->recsize),
                                  false,   fresh};
        QMX_POOL_POISON(reinterpret_cast<char *>(chunk) + FIRST_REC, CHUNK_BYTES - FIRST_REC);
        pool->chunks++;
    }
    link_open(pool, chunk);
    return chunk;
}

// A record, and whether it still holds what it held before (else it is all zero).
void *take_locked(qmx_pool_t *pool, bool *dirty) {
    qmx_pool_chunk_t *chunk = chunk_with_room(pool);
    if (!chunk) {
        return nullptr;
    }
    void *rec = nullptr;
    if (chunk->freelist) {
        rec = chunk->freelist;
        QMX_POOL_UNPOISON(rec, pool->recsize);
        chunk->freelist = chunk->freelist->next;
        *dirty = true;
    } else {
        rec = reinterpret_cast<char *>(chunk) + FIRST_REC + chunk->bumped * rec_stride(pool->recsize);
        QMX_POOL_UNPOISON(rec, pool->recsize);
        chunk->bumped++;
        *dirty = !chunk->zeroed;
    }
    if (++chunk->live == chunk->capacity) {
        unlink_open(pool, chunk);
    }
    pool->live++;
    return rec;
}

void give_locked(qmx_pool_t *pool, void *rec) {
    qmx_pool_chunk_t *chunk = chunk_of(rec);
    // A block handed out shorter than its record has a poisoned tail; a record given back
    // twice is poisoned from its first byte on, and the link written below reports it.
    if (!QMX_POOL_IS_POISONED(rec)) {
        QMX_POOL_UNPOISON(rec, sizeof(free_rec_t));
    }
    auto *node = static_cast<free_rec_t *>(rec);
    node->next = chunk->freelist;
    chunk->freelist = node;
    QMX_POOL_POISON(rec, rec_stride(pool->recsize));
    pool->live--;
    if (--chunk->live != 0) {
        if (!chunk->listed) {
            link_open(pool, chunk);
        }
        return;
    }
    // Empty: kept as the spare (fresh, so that its records are laid out again in order), or released.
    unlink_open(pool, chunk);
    if (!pool->spare) {
        chunk->freelist = nullptr;
        chunk->bumped = 0;
        chunk->zeroed = false;
        pool->spare = chunk;
        return;
    }
    pool->chunks--;
    give_chunk(chunk);
}

}  // namespace

void qmx_pool_lock_t::wait_free() {
    // Reads only while the flag is held, so that waiting threads do not keep taking the line
    // from the holder; after a short spin the holder is likely descheduled.
    constexpr int SPINS = 64;
    for (int i = 0; held_.load(std::memory_order_relaxed); ++i) {
        if (i < SPINS) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        } else {
            std::this_thread::yield();
        }
    }
}

uint32_t qmx_pool_slabs_mapped(void) {
    std::lock_guard<qmx_pool_lock_t> guard(slabs.lock);
    return slabs.mapped;
}

uint32_t qmx_pool_chunk_capacity(size_t recsize) {
    return static_cast<uint32_t>((CHUNK_BYTES - FIRST_REC) / rec_stride(recsize));
}

void *qmx_pool_take(qmx_pool_t *pool) {
    return qmx_pool_take_block(pool, pool->recsize, true);
}

void *qmx_pool_take_block(qmx_pool_t *pool, size_t used, bool zero) {
    void *rec = nullptr;
    bool dirty = true;
    if (pool->direct) {
        rec = ::operator new(pool->recsize, std::nothrow);
        if (rec) {
            std::lock_guard<qmx_pool_lock_t> guard(pool->lock);
            pool->live++;
        }
    } else {
        std::lock_guard<qmx_pool_lock_t> guard(pool->lock);
        rec = take_locked(pool, &dirty);
    }
    if (!rec) {
        return nullptr;
    }
    // a record never handed out before is as the system gave it: writing zeros over it
    // would only touch a page the caller is about to fill anyway
    if (zero && dirty) {
        std::memset(rec, 0, used);
    }
    if (!pool->direct && used < pool->recsize) {
        QMX_POOL_POISON(static_cast<char *>(rec) + used, pool->recsize - used);
    }
    return rec;
}

void qmx_pool_give(qmx_pool_t *pool, void *rec) {
    if (!rec) {
        return;
    }
    if (pool->direct) {
        {
            std::lock_guard<qmx_pool_lock_t> guard(pool->lock);
            pool->live--;
        }
        ::operator delete(rec);
        return;
    }
    std::lock_guard<qmx_pool_lock_t> guard(pool->lock);
    give_locked(pool, rec);
}

uint32_t qmx_pool_take_many(qmx_pool_t *pool, void **recs, uint32_t n) {
    if (pool->direct) {
        return 0;
    }
    uint32_t got = 0;
    bool dirty = true;
    std::lock_guard<qmx_pool_lock_t> guard(pool->lock);
    while (got < n && (recs[got] = take_locked(pool, &dirty)) != nullptr) {
        ++got;
    }
    return got;
}

void qmx_pool_give_many(qmx_pool_t *pool, void *const *recs, uint32_t n) {
    std::lock_guard<qmx_pool_lock_t> guard(pool->lock);
    for (uint32_t i = 0; i < n; ++i) {
        give_locked(pool, recs[i]);
    }
}

bool qmx_pool_holds(const void *addr) {
    const size_t n = reinterpret_cast<uintptr_t>(addr) >> SLAB_SHIFT;
    if (n >= SLAB_NUMBERS) {
        return false;
    }
    return (slab_word_ref(slab_bits[n / 64]).load(std::memory_order_acquire) >> (n % 64)) & 1;
}

qmx_pool_t *qmx_pool_of(const void *rec) {
    return chunk_of(rec)->pool;
}
