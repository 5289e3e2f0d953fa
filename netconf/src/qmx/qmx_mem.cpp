#include "qmx_mem.h"

#include <cstdlib>

namespace {
uint32_t malloc_count = 0;
uint32_t free_count = 0;
}  // namespace

void *qmx_mem_alloc(size_t size) {
    void *p = std::malloc(size ? size : 1);
    if (p) {
        ++malloc_count;
    }
    return p;
}

void *qmx_mem_zalloc(size_t size) {
    void *p = std::calloc(1, size ? size : 1);
    if (p) {
        ++malloc_count;
    }
    return p;
}

void qmx_mem_free(void *ptr) {
    if (!ptr) {
        return;
    }
    ++free_count;
    std::free(ptr);
}

uint32_t qmx_mem_get_malloc_count(void) { return malloc_count; }
uint32_t qmx_mem_get_free_count(void) { return free_count; }

void qmx_mem_reset_counts(void) {
    malloc_count = 0;
    free_count = 0;
}
