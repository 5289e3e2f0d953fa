#include "qmx_mem.h"

#include <atomic>
#include <cstdlib>

#include "qmx_lock.h"
#include "qmx_pool.h"

namespace {

// Counted without the lock: a document's read-ahead thread allocates beside its reader's
// user also outside threaded mode.
std::atomic<uint32_t> malloc_count{0};
std::atomic<uint32_t> free_count{0};

enum class fail_mode { off, nth, after };

struct injection_t {
    fail_mode mode = fail_mode::off;
    uint32_t at = 0;        // the allocation number the mode refers to
    uint32_t seen = 0;      // allocations numbered since the mode was set
    uint32_t injected = 0;  // of those, refused
};

injection_t injection;

// True when the allocation now being made is to be refused (caller holds the lock).
bool refuse_this_one(void) {
    if (injection.mode == fail_mode::off) {
        return false;
    }
    ++injection.seen;
    const bool refuse =
        injection.mode == fail_mode::nth ? injection.seen == injection.at : injection.seen > injection.at;
    if (refuse) {
        ++injection.injected;
    }
    return refuse;
}

// In threaded mode the counters and the injection state are shared by every thread and
// change under the global lock.
template <typename Get>
void *counted(Get get) {
    boolean locked = false;
    QMX_LOCK_CS_IF_THREADED(locked);
    void *p = refuse_this_one() ? nullptr : get();
    if (p) {
        malloc_count.fetch_add(1, std::memory_order_relaxed);
    }
    QMX_UNLOCK_CS_IF_LOCKED(locked);
    return p;
}

void count_free(void) {
    free_count.fetch_add(1, std::memory_order_relaxed);
}

void set_injection(fail_mode mode, uint32_t at) {
    boolean locked = false;
    QMX_LOCK_CS_IF_THREADED(locked);
    injection = injection_t{mode, at, 0, 0};
    QMX_UNLOCK_CS_IF_LOCKED(locked);
}

}  // namespace

void *qmx_mem_alloc(size_t size) {
    return counted([size] { return std::malloc(size ? size : 1); });
}

void *qmx_mem_zalloc(size_t size) {
    return counted([size] { return std::calloc(1, size ? size : 1); });
}

void qmx_mem_free(void *ptr) {
    if (!ptr) {
        return;
    }
    count_free();
    std::free(ptr);
}

void *qmx_mem_zalloc_rec(qmx_pool_t *pool) {
    return counted([pool] { return qmx_pool_take(pool); });
}

void qmx_mem_free_rec(qmx_pool_t *pool, void *rec) {
    if (!rec) {
        return;
    }
    count_free();
    qmx_pool_give(pool, rec);
}

uint32_t qmx_mem_get_malloc_count(void) {
    return malloc_count.load(std::memory_order_relaxed);
}
uint32_t qmx_mem_get_free_count(void) {
    return free_count.load(std::memory_order_relaxed);
}

void qmx_mem_reset_counts(void) {
    malloc_count.store(0, std::memory_order_relaxed);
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
    return injection.injected;
}

uint32_t qmx_mem_get_seen_count(void) {
    return injection.seen;
}
