#include "qmx_mem.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <sys/mman.h>

#include "qmx_pool.h"
#include "status.h"

namespace {

// The counters and the refusal state are atomic rather than locked: a document's read-ahead
// thread allocates beside its reader's user also outside threaded mode, and each allocation
// then takes one number of its own.
std::atomic<uint32_t> malloc_count{0};
std::atomic<uint32_t> free_count{0};

enum class fail_mode { off, nth, after };

struct injection_t {
    std::atomic<fail_mode> mode{fail_mode::off};
    std::atomic<uint32_t> at{0};        // the allocation number the mode refers to
    std::atomic<uint32_t> seen{0};      // allocations numbered since the mode was set
    std::atomic<uint32_t> injected{0};  // of those, refused
};

injection_t injection;

// True when the allocation now being made is to be refused.
bool refuse_this_one(void) {
    const fail_mode mode = injection.mode.load(std::memory_order_acquire);
    if (mode == fail_mode::off) {
        return false;
    }
    const uint32_t seen = injection.seen.fetch_add(1, std::memory_order_relaxed) + 1;
    const uint32_t at = injection.at.load(std::memory_order_relaxed);
    const bool refuse = mode == fail_mode::nth ? seen == at : seen > at;
    if (refuse) {
        injection.injected.fetch_add(1, std::memory_order_relaxed);
    }
    return refuse;
}

template <typename Get>
void *counted(Get get) {
    void *p = refuse_this_one() ? nullptr : get();
    if (p) {
        malloc_count.fetch_add(1, std::memory_order_relaxed);
    }
    return p;
}

void count_free(void) {
    free_count.fetch_add(1, std::memory_order_relaxed);
}

// Armed while no other thread allocates (a test between operations).
void set_injection(fail_mode mode, uint32_t at) {
    injection.mode.store(fail_mode::off, std::memory_order_relaxed);
    injection.at.store(at, std::memory_order_relaxed);
    injection.seen.store(0, std::memory_order_relaxed);
    injection.injected.store(0, std::memory_order_relaxed);
    injection.mode.store(mode, std::memory_order_release);
}

constexpr size_t SMALL_CLASSES = QMX_MEM_SMALL_MAX / QMX_MEM_SMALL_STEP;
static_assert(SMALL_CLASSES * QMX_MEM_SMALL_STEP == QMX_MEM_SMALL_MAX);

// One pool per size class, built at compile time: a static object's constructor may
// allocate before any other code runs. Class pools always run chunks, also in sanitizer
// builds, where their free records are poisoned.
template <size_t... I>
struct class_pools_t {
    qmx_pool_t pool[sizeof...(I)] = {qmx_pool_t{(I + 1) * QMX_MEM_SMALL_STEP, false}...};
};

template <size_t... I>
class_pools_t<I...> class_pools_for(std::index_sequence<I...>);

constinit decltype(class_pools_for(std::make_index_sequence<SMALL_CLASSES>{})) classes;
std::atomic<bool> small_blocks{!QMX_POOL_DIRECT_DEFAULT};

qmx_pool_t *class_pool(size_t size) {
    return &classes.pool[(size - 1) / QMX_MEM_SMALL_STEP];
}

// Each thread keeps a few free blocks of every class, taken from and given back to the class
// pool a batch at a time under one lock: a pool lock per block would cost more than the
// allocation itself, and the read-ahead thread's blocks are freed by the parsing thread.
// Sanitizer builds keep none, so that a block is poisoned the moment it is freed.
constexpr uint32_t CACHE_BLOCKS = QMX_POOL_DIRECT_DEFAULT ? 0 : 16;
constexpr uint32_t CACHE_BATCH = CACHE_BLOCKS / 2;

struct class_cache_t {
    uint32_t n;
    void *blocks[CACHE_BLOCKS ? CACHE_BLOCKS : 1];
};

// The free records a thread keeps of one cached record pool (value nodes, child headers): a
// tree of a million values, built and freed as a large reply streams by, otherwise takes the
// pool's lock for every one of them. A few pools only, found by a look at each.
// Sanitizer builds keep them too: their library pools hand out direct blocks, which are never
// cached, so only a chunk pool made to test this runs through a bin there.
constexpr uint32_t RECORD_BINS = 4;
constexpr uint32_t RECORD_BLOCKS = 16;
constexpr uint32_t RECORD_BATCH = RECORD_BLOCKS / 2;

struct record_cache_t {
    qmx_pool_t *pool;  // null: the bin is free
    uint32_t n;
    void *blocks[RECORD_BLOCKS];
};

// Plain data, so that a free after the thread's clean-up (another thread-local object's
// destructor, or a static one at exit) still finds it and goes straight to the pool.
struct thread_cache_t {
    bool opened;  // the clean-up at thread exit is registered
    bool closed;  // the clean-up ran: no more caching on this thread
    class_cache_t bins[SMALL_CLASSES];
    record_cache_t records[RECORD_BINS];
};

constinit thread_local thread_cache_t cache{};

void flush_cache(void) {
    for (size_t i = 0; i < SMALL_CLASSES; ++i) {
        class_cache_t &bin = cache.bins[i];
        if (bin.n) {
            qmx_pool_give_many(&classes.pool[i], bin.blocks, bin.n);
            bin.n = 0;
        }
    }
    for (record_cache_t &bin : cache.records) {
        if (bin.n) {
            qmx_pool_give_many(bin.pool, bin.blocks, bin.n);
            bin.n = 0;
        }
        bin.pool = nullptr;
    }
}

struct cache_closer_t {
    cache_closer_t() { cache.opened = true; }
    ~cache_closer_t() {
        flush_cache();
        cache.closed = true;
    }
};

// Whether this thread may cache blocks now (registers its clean-up on first use).
bool cache_open(void) {
    if (!cache.opened && !cache.closed) {
        static thread_local cache_closer_t closer;
    }
    return !cache.closed;
}

void *take_small(size_t used, bool zero) {
    qmx_pool_t *pool = class_pool(used);
    if constexpr (CACHE_BLOCKS > 0) {
        class_cache_t &bin = cache.bins[(used - 1) / QMX_MEM_SMALL_STEP];
        if (bin.n == 0 && cache_open()) {
            bin.n = qmx_pool_take_many(pool, bin.blocks, CACHE_BATCH);
        }
        if (bin.n) {
            void *p = bin.blocks[--bin.n];
            if (zero) {
                std::memset(p, 0, used);
            }
            return p;
        }
    }
    return qmx_pool_take_block(pool, used, zero);
}

// The thread's bin of a cached pool (one is given to it on first use), or null: the pool is
// not cached, the bins are all taken, or the thread keeps nothing.
record_cache_t *record_bin(qmx_pool_t *pool) {
    if (!pool->cached || pool->direct || !cache_open()) {
        return nullptr;
    }
    for (record_cache_t &bin : cache.records) {
        if (bin.pool == pool) {
            return &bin;
        }
    }
    for (record_cache_t &bin : cache.records) {
        if (!bin.pool) {
            bin.pool = pool;
            return &bin;
        }
    }
    return nullptr;
}

// Keeps p in a bin of size blocks; a full one first gives its older half to the pool, the
// recently used stay.
template <uint32_t size>
void keep_in_bin(qmx_pool_t *pool, uint32_t &n, void *(&blocks)[size], void *p) {
    if (n == size) {
        qmx_pool_give_many(pool, blocks, size / 2);
        std::memmove(blocks, blocks + size / 2, (size - size / 2) * sizeof(void *));
        n -= size / 2;
    }
    blocks[n++] = p;
}

// A block is cached only by its class; a record of another pool given here by mistake still
// goes back where it came from.
void give_small(void *p) {
    qmx_pool_t *pool = qmx_pool_of(p);
    const auto i = static_cast<size_t>(pool - classes.pool);
    if constexpr (CACHE_BLOCKS > 0) {
        if (i < SMALL_CLASSES && cache_open()) {
            keep_in_bin(pool, cache.bins[i].n, cache.bins[i].blocks, p);
            return;
        }
    }
    qmx_pool_give(pool, p);
}

// A block from its size class, or from the C allocator when it is larger, small blocks are
// off, or its class has no memory left (a failing slab mapping need not fail the caller).
void *take_block(size_t size, bool zero) {
    const size_t used = size ? size : 1;
    if (used <= QMX_MEM_SMALL_MAX && small_blocks.load(std::memory_order_relaxed)) {
        if (void *p = take_small(used, zero)) {
            return p;
        }
    }
    void *p = zero ? std::calloc(1, used) : std::malloc(used);
    qmx_mem_prefer_huge_pages(p, used);
    return p;
}

}  // namespace

void qmx_mem_prefer_huge_pages(void *block, size_t size) {
#ifdef MADV_HUGEPAGE
    constexpr size_t HUGE_PAGE = size_t{2} << 20;
    if (!block || size < 2 * HUGE_PAGE) {
        return;
    }
    const auto start = reinterpret_cast<uintptr_t>(block);
    const uintptr_t first = (start + HUGE_PAGE - 1) & ~(uintptr_t{HUGE_PAGE} - 1);
    const uintptr_t last = (start + size) & ~(uintptr_t{HUGE_PAGE} - 1);
    if (last > first) {
        // Advice only: a system without huge pages leaves the block as it was.
        (void)madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
    }
#else
    (void)block;
    (void)size;
#endif
}

void *qmx_mem_alloc(size_t size) {
    return counted([size] { return take_block(size, false); });
}

void *qmx_mem_zalloc(size_t size) {
    return counted([size] { return take_block(size, true); });
}

void qmx_mem_free(void *ptr) {
    QMX_VOID_QUIET_IF_MISSING(!ptr);
    count_free();
    if (qmx_pool_holds(ptr)) {
        give_small(ptr);
    } else {
        std::free(ptr);
    }
}

bool qmx_mem_set_small_blocks(bool on) {
    return small_blocks.exchange(on, std::memory_order_relaxed);
}

const qmx_pool_t *qmx_mem_small_pool(size_t size) {
    const size_t used = size ? size : 1;
    return used <= QMX_MEM_SMALL_MAX ? class_pool(used) : nullptr;
}

void qmx_mem_small_flush(void) {
    flush_cache();
}

void *qmx_mem_zalloc_rec(qmx_pool_t *pool) {
    return counted([pool] {
        record_cache_t *bin = record_bin(pool);
        if (bin && bin->n == 0) {
            bin->n = qmx_pool_take_many(pool, bin->blocks, RECORD_BATCH);
        }
        if (!bin || bin->n == 0) {
            return qmx_pool_take(pool);
        }
        void *p = bin->blocks[--bin->n];
        std::memset(p, 0, pool->recsize);
        return p;
    });
}

void *qmx_mem_alloc_rec(qmx_pool_t *pool) {
    return counted([pool] { return qmx_pool_take_block(pool, pool->recsize, false); });
}

void qmx_mem_free_rec(qmx_pool_t *pool, void *rec) {
    QMX_VOID_QUIET_IF_MISSING(!rec);
    count_free();
    if (record_cache_t *bin = record_bin(pool)) {
        keep_in_bin(pool, bin->n, bin->blocks, rec);
        return;
    }
    qmx_pool_give(pool, rec);
}

uint32_t qmx_mem_get_malloc_count(void) {
    return malloc_count.load(std::memory_order_relaxed);
}
uint32_t qmx_mem_get_free_count(void) {
    return free_count.load(std::memory_order_relaxed);
}

void qmx_mem_reset_counts(void) {
    qmx_mem_reset_counts_live(0);
}

void qmx_mem_reset_counts_live(uint32_t live) {
    malloc_count.store(live, std::memory_order_relaxed);
    free_count.store(0, std::memory_order_relaxed);
}

void qmx_mem_fail_nth(uint32_t n) {
    set_injection(n == 0 ? fail_mode::off : fail_mode::nth, n);
}

void qmx_mem_fail_after(uint32_t n) {
    set_injection(fail_mode::after, n);
}

void qmx_mem_fail_off(void) {
    set_injection(fail_mode::off, 0);
}

uint32_t qmx_mem_get_injected_count(void) {
    return injection.injected.load(std::memory_order_relaxed);
}

uint32_t qmx_mem_get_seen_count(void) {
    return injection.seen.load(std::memory_order_relaxed);
}
