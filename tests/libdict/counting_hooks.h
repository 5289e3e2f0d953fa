#pragma once
// Tree memory counted by the tests themselves, the way the core library counts it once it
// points the dictionary's allocation hooks at its own allocator.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "tree_common.h"

namespace dict_test {

inline uint64_t &alloc_count() {
    static uint64_t n = 0;
    return n;
}
inline uint64_t &free_count() {
    static uint64_t n = 0;
    return n;
}

inline void *counting_alloc(size_t size) {
    void *p = dict_default_alloc(size);
    if (p != nullptr) {
        ++alloc_count();
    }
    return p;
}

inline void counting_free(void *ptr) {
    if (ptr != nullptr) {
        ++free_count();
        dict_default_free(ptr);
    }
}

// Fails the test when a record, node or iterator made through the hooks is not released.
class CountedHooksTest : public ::testing::Test {
protected:
    void SetUp() override {
        dict_alloc_hook = counting_alloc;
        dict_free_hook = counting_free;
        allocs_ = alloc_count();
        frees_ = free_count();
    }
    void TearDown() override {
        EXPECT_EQ(alloc_count() - allocs_, free_count() - frees_) << "tree memory not released";
        dict_alloc_hook = dict_default_alloc;
        dict_free_hook = dict_default_free;
    }

private:
    uint64_t allocs_ = 0;
    uint64_t frees_ = 0;
};

}  // namespace dict_test
