#include "qmx_mem.h"

#include <atomic>
#include <cstdlib>

#include "qmx_pool.h"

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
    return injection.injected.load(std::memory_order_relaxed);
}

uint32_t qmx_mem_get_seen_count(void) {
    return injection.seen.load(std::memory_order_relaxed);
}
