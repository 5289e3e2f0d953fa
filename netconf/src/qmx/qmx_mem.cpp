#include "qmx_mem.h"

#include <cstdlib>

#include "thd.h"

namespace {
uint32_t malloc_count = 0;
uint32_t free_count = 0;

// In threaded mode the counters are shared by every thread and change under the global lock.
void bump(uint32_t &counter) {
    boolean locked = false;
    THD_LOCK_CS_IF_THREADED(locked);
    ++counter;
    THD_UNLOCK_CS_IF_LOCKED(locked);
}
}  // namespace

void *qmx_mem_alloc(size_t size) {
    void *p = std::malloc(size ? size : 1);
    if (p) {
        bump(malloc_count);
    }
    return p;
}

void *qmx_mem_zalloc(size_t size) {
    void *p = std::calloc(1, size ? size : 1);
    if (p) {
        bump(malloc_count);
    }
    return p;
}

void qmx_mem_free(void *ptr) {
    if (!ptr) {
        return;
    }
    bump(free_count);
    std::free(ptr);
}

uint32_t qmx_mem_get_malloc_count(void) {
    return malloc_count;
}
uint32_t qmx_mem_get_free_count(void) {
    return free_count;
}

void qmx_mem_reset_counts(void) {
    malloc_count = 0;
    free_count = 0;
}
