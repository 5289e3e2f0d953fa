#pragma once
// The library's counted allocation. Every record and string the library creates goes
// through these so that clean-up can compare allocations with frees and report a leak.

#include <cstddef>
#include <cstdint>

// Uninitialised block of the given size; NULL when out of memory (the count is kept only on success).
void *qmx_mem_alloc(size_t size);
// Zero-filled block; NULL when out of memory.
void *qmx_mem_zalloc(size_t size);
// Frees a block from qmx_mem_alloc/qmx_mem_zalloc; NULL is ignored and not counted.
void qmx_mem_free(void *ptr);

uint32_t qmx_mem_get_malloc_count(void);
uint32_t qmx_mem_get_free_count(void);
// Zeroes both counters (library start-up).
void qmx_mem_reset_counts(void);
