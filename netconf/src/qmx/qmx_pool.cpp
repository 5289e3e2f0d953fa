#include "qmx_pool.h"

#include <sys/mman.h>

#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define QMX_POOL_POISON(rec, size) ASAN_POISON_MEMORY_REGION(rec, size)
#define QMX_POOL_UNPOISON(rec, size) ASAN_UNPOISON_MEMORY_REGION(rec, size)
#else
#define QMX_POOL_POISON(rec, size) ((void)(rec), (void)(size))
#define QMX_POOL_UNPOISON(rec, size) ((void)(rec), (void)(size))
#endif

namespace {

// Chunks are aligned to their size, so a record finds its chunk by masking its address.
constexpr size_t CHUNK_BYTES = size_t{64} * 1024;
constexpr size_t REC_ALIGN = 8;

struct free_rec_t {
    free_rec_t *next;
};

}  // namespace

struct qmx_pool_chunk_t {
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

// A block of CHUNK_BYTES aligned to CHUNK_BYTES: twice the size is mapped and the ends trimmed.
void *map_aligned_chunk(void) {
    void *raw = mmap(nullptr, 2 * CHUNK_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
        return nullptr;
    }
    const auto start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + CHUNK_BYTES - 1) & ~(uintptr_t{CHUNK_BYTES} - 1);
    if (aligned > start) {
        munmap(raw, aligned - start);
    }
    const uintptr_t tail = aligned + CHUNK_BYTES;
    const uintptr_t end = start + 2 * CHUNK_BYTES;
    if (end > tail) {
        munmap(reinterpret_cast<void *>(tail), end - tail);
    }
    return reinterpret_cast<void *>(aligned);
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

// A chunk with room, from the open list, the spare, or the system (caller holds the lock).
qmx_pool_chunk_t *chunk_with_room(qmx_pool_t *pool) {
    if (pool->open) {
        return pool->open;
    }
    qmx_pool_chunk_t *chunk = pool->spare;
    if (chunk) {
        pool->spare = nullptr;
    } else {
        void *block = map_aligned_chunk();
        if (!block) {
            return nullptr;
        }
        chunk = static_cast<qmx_pool_chunk_t *>(block);
        *chunk = qmx_pool_chunk_t{
            pool, nullptr, nullptr, nullptr, 0, 0, qmx_pool_chunk_capacity(pool->recsize), false, true};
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
    auto *node = static_cast<free_rec_t *>(rec);
    node->next = chunk->freelist;
    chunk->freelist = node;
    QMX_POOL_POISON(rec, pool->recsize);
    pool->live--;
    if (--chunk->live != 0) {
        if (!chunk->listed) {
            link_open(pool, chunk);
        }
        return;
    }
    // Empty: kept as the spare (fresh, so that its records are laid out again in order), or released.
    unlink_open(pool, chunk);
    QMX_POOL_UNPOISON(chunk, CHUNK_BYTES);
    if (!pool->spare) {
        chunk->freelist = nullptr;
        chunk->bumped = 0;
        chunk->zeroed = false;
        pool->spare = chunk;
        return;
    }
    pool->chunks--;
    munmap(chunk, CHUNK_BYTES);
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

uint32_t qmx_pool_chunk_capacity(size_t recsize) {
    return static_cast<uint32_t>((CHUNK_BYTES - FIRST_REC) / rec_stride(recsize));
}

void *qmx_pool_take(qmx_pool_t *pool) {
    void *rec = nullptr;
    if (pool->direct) {
        rec = ::operator new(pool->recsize, std::nothrow);
        if (rec) {
            {
                std::lock_guard<qmx_pool_lock_t> guard(pool->lock);
                pool->live++;
            }
            std::memset(rec, 0, pool->recsize);
        }
    } else {
        bool dirty = true;
        {
            std::lock_guard<qmx_pool_lock_t> guard(pool->lock);
            rec = take_locked(pool, &dirty);
        }
        // a record never handed out before is as the system gave it: writing zeros over it
        // would only touch a page the caller is about to fill anyway
        if (rec && dirty) {
            std::memset(rec, 0, pool->recsize);
        }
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
