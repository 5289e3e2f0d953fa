#pragma once
// Pools of fixed-size records (value nodes, child headers, key index entries). A large tree
// holds millions of such records; taking them from chunks of many records saves the per-block
// overhead of the general allocator and most of its time. A chunk goes back once every record
// in it is free (one empty chunk is kept for the next record). Chunks come from slabs of 64,
// shared by every pool and mapped and released whole: a slab whose chunks all came back is
// released, except one, whose pages go back to the system while its addresses stay; a chunk of
// records of 4 KB or more gives its pages back as soon as it comes back. Slabs are aligned to
// their size and known by address, so a block can be told from one of another allocator
// without a header (the counted allocator's small blocks rely on this).
//
// This is the bare mechanism: records are counted and subject to failure injection through
// qmx_mem_zalloc_rec / qmx_mem_free_rec (qmx_mem.h), which is what the library calls.
// Safe to use from several threads. In address-sanitizer builds the library's pools hand out
// every record as its own block of the C++ allocator, so that a use after free is still
// caught, a leak reported, and a record given to the wrong free reported as an allocation
// mismatch; a pool made with direct = false still runs the chunks there (their free records
// poisoned), which is how the chunk machinery itself is tested.

#include <atomic>
#include <cstddef>
#include <cstdint>

struct qmx_pool_chunk_t;

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool QMX_POOL_DIRECT_DEFAULT = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool QMX_POOL_DIRECT_DEFAULT = true;
#else
inline constexpr bool QMX_POOL_DIRECT_DEFAULT = false;
#endif
#else
inline constexpr bool QMX_POOL_DIRECT_DEFAULT = false;
#endif

// The pool's lock is held for a few dozen instructions per record, and nearly always by the
// one thread building or freeing a tree: a flag taken with one atomic exchange costs a
// fraction of a mutex. A thread that finds it held spins briefly, then yields its time slice.
class qmx_pool_lock_t {
public:
    void lock() {
        while (held_.exchange(true, std::memory_order_acquire)) {
            wait_free();
        }
    }
    void unlock() { held_.store(false, std::memory_order_release); }

private:
    void wait_free();
    std::atomic<bool> held_{false};
};

struct qmx_pool_t {
    explicit constexpr qmx_pool_t(size_t size, bool use_direct = QMX_POOL_DIRECT_DEFAULT,
                                  bool thread_cached = false)
        : recsize(size), direct(use_direct), cached(thread_cached) {}
    qmx_pool_t(const qmx_pool_t &) = delete;
    qmx_pool_t &operator=(const qmx_pool_t &) = delete;

    const size_t recsize;
    const bool direct;  // every record is its own block: no chunks
    // Each thread keeps a few free records of it for qmx_mem_zalloc_rec and qmx_mem_free_rec
    // (qmx_mem.h): only for a pool that lives as long as the process.
    const bool cached;
    qmx_pool_lock_t lock;
    qmx_pool_chunk_t *open = nullptr;   // chunks with a free record, most recent first
    qmx_pool_chunk_t *spare = nullptr;  // an empty chunk kept for the next record
    uint32_t chunks = 0;                // chunks held, the spare included
    uint64_t live = 0;                  // records handed out and not given back
};

// A zero-filled record; NULL when out of memory.
void *qmx_pool_take(qmx_pool_t *pool);
// A record of which the caller uses the first `used` bytes (at most recsize; address-sanitizer
// builds poison the rest of a chunk record), zero-filled when `zero` is asked for and otherwise
// as its last user left it; NULL when out of memory.
void *qmx_pool_take_block(qmx_pool_t *pool, size_t used, bool zero);
// Gives a record from qmx_pool_take or qmx_pool_take_block back; NULL is ignored.
void qmx_pool_give(qmx_pool_t *pool, void *rec);
// Up to n records of a chunk pool under one lock, as their last users left them, into recs;
// answers how many (0 when out of memory, and always for a direct pool).
uint32_t qmx_pool_take_many(qmx_pool_t *pool, void **recs, uint32_t n);
// Gives n records of a chunk pool back under one lock.
void qmx_pool_give_many(qmx_pool_t *pool, void *const *recs, uint32_t n);
// True when the address lies in a slab of the pools' chunks; an address from any other
// allocator answers false. Takes no lock.
bool qmx_pool_holds(const void *addr);
// The pool whose chunk holds a record (an address qmx_pool_holds accepts, handed out and not
// given back).
qmx_pool_t *qmx_pool_of(const void *rec);
// Slabs mapped now, the kept empty one included.
uint32_t qmx_pool_slabs_mapped(void);
// Records one chunk holds for a pool of this record size (0 when a chunk holds none).
uint32_t qmx_pool_chunk_capacity(size_t recsize);
