#include "qmx_mem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "support/test_util.h"

namespace {

// The counters are what the clean-up leak check compares, so each call must move exactly one
// of them by exactly one, and a NULL free must move neither.
TEST(QmxMemTest, EachAllocationAndFreeIsCountedOnce) {
    const uint32_t m0 = qmx_mem_get_malloc_count();
    const uint32_t f0 = qmx_mem_get_free_count();

    void *a = qmx_mem_alloc(32);
    ASSERT_NE(a, nullptr);
    std::memset(a, 0x5a, 32);  // the whole block is usable
    EXPECT_EQ(qmx_mem_get_malloc_count() - m0, 1u);

    auto *z = static_cast<unsigned char *>(qmx_mem_zalloc(64));
    ASSERT_NE(z, nullptr);
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(z[i], 0) << i;
    }
    EXPECT_EQ(qmx_mem_get_malloc_count() - m0, 2u);

    // A zero-size request still gives a distinct block that must be freed and counted.
    void *empty = qmx_mem_alloc(0);
    void *zempty = qmx_mem_zalloc(0);
    ASSERT_NE(empty, nullptr);
    ASSERT_NE(zempty, nullptr);
    EXPECT_EQ(qmx_mem_get_malloc_count() - m0, 4u);

    qmx_mem_free(nullptr);
    EXPECT_EQ(qmx_mem_get_free_count(), f0);
    for (void *p : {a, static_cast<void *>(z), empty, zempty}) {
        qmx_mem_free(p);
    }
    EXPECT_EQ(qmx_mem_get_free_count() - f0, 4u);
    EXPECT_EQ(qmx_mem_get_malloc_count() - m0, 4u);
}

TEST(QmxMemTest, ResetZeroesBothCounters) {
    void *p = qmx_mem_alloc(8);
    ASSERT_NE(p, nullptr);
    qmx_mem_free(p);
    qmx_mem_reset_counts();
    EXPECT_EQ(qmx_mem_get_malloc_count(), 0u);
    EXPECT_EQ(qmx_mem_get_free_count(), 0u);
}

// The hook itself: the n-th allocation alone, or every one from the n-th on, answers NULL and
// is not counted; switching it off lets everything through again.
TEST(QmxMemTest, FailureInjectionRefusesTheChosenAllocations) {
    const uint32_t m0 = qmx_mem_get_malloc_count();
    const uint32_t f0 = qmx_mem_get_free_count();
    qmx_mem_fail_nth(2);
    void *a = qmx_mem_alloc(8);
    void *b = qmx_mem_alloc(8);
    void *c = qmx_mem_zalloc(8);
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(b, nullptr);
    EXPECT_NE(c, nullptr);
    EXPECT_EQ(qmx_mem_get_injected_count(), 1u);
    EXPECT_EQ(qmx_mem_get_seen_count(), 3u);
    qmx_mem_free(a);
    qmx_mem_free(c);

    qmx_mem_fail_after(1);
    a = qmx_mem_alloc(8);
    b = qmx_mem_alloc(8);
    c = qmx_mem_zalloc(8);
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(qmx_mem_get_injected_count(), 2u);
    qmx_mem_free(a);

    qmx_mem_fail_off();
    a = qmx_mem_alloc(8);
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(qmx_mem_get_injected_count(), 0u);
    qmx_mem_free(a);

    qmx_mem_fail_nth(0);  // refuses none
    a = qmx_mem_alloc(8);
    EXPECT_NE(a, nullptr);
    qmx_mem_free(a);
    qmx_mem_fail_off();
    // Refused allocations are not counted, so the counts still balance.
    EXPECT_EQ(qmx_mem_get_malloc_count() - m0, qmx_mem_get_free_count() - f0);
    EXPECT_EQ(qmx_mem_get_malloc_count() - m0, 5u);
}

// Two threads allocating at once (a document's read-ahead beside its parse) outside threaded
// mode: every call is counted, and with refusals armed each allocation takes one number, so
// exactly one is refused.
TEST(QmxMemTest, TwoThreadsAreCountedExactly) {
    constexpr uint32_t PER_THREAD = 50000;
    const auto churn = [] {
        for (uint32_t i = 0; i < PER_THREAD; ++i) {
            qmx_mem_free(qmx_mem_alloc(16));
        }
    };
    const uint32_t m0 = qmx_mem_get_malloc_count();
    const uint32_t f0 = qmx_mem_get_free_count();
    qmx_mem_fail_nth(PER_THREAD);
    std::vector<std::thread> threads;
    threads.emplace_back(churn);
    threads.emplace_back(churn);
    for (std::thread &t : threads) {
        t.join();
    }
    EXPECT_EQ(qmx_mem_get_seen_count(), 2 * PER_THREAD);
    EXPECT_EQ(qmx_mem_get_injected_count(), 1u);
    qmx_mem_fail_off();
    EXPECT_EQ(qmx_mem_get_malloc_count() - m0, 2 * PER_THREAD - 1);
    EXPECT_EQ(qmx_mem_get_free_count() - f0, 2 * PER_THREAD - 1);
}

// A large block is filled soon after it is taken: its whole 2 MB pages are advised to be huge
// pages (one fault each instead of 512), the advice reaching no further than the block; a
// small block and one under the limit get none. The data stays the block's.
TEST(QmxMemTest, LargeBlocksAreAdvisedHugePagesInsideTheirBounds) {
    constexpr size_t MB = size_t{1} << 20;
    struct Case {
        size_t size;
        bool zero;
        bool huge;
    };
    const Case cases[] = {
        {64, false, false},    {64 << 10, false, false},   {3 * MB, false, false},
        {8 * MB, false, true}, {8 * MB + 123, true, true}, {32 * MB, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        auto *block = static_cast<unsigned char *>(c.zero ? qmx_mem_zalloc(c.size) : qmx_mem_alloc(c.size));
        ASSERT_NE(block, nullptr);
        const std::string middle = tesk_test::vm_flags_of(block + c.size / 2);
        ASSERT_FALSE(middle.empty());
        EXPECT_EQ(middle.find(" hg ") != std::string::npos, c.huge) << middle;
        if (c.huge && reinterpret_cast<uintptr_t>(block) % (2 * MB) != 0) {
            // the advice stops at the block's bounds: the page holding its first byte is shared
            // with the allocator's header and keeps its own flags
            EXPECT_EQ(tesk_test::vm_flags_of(block).find(" hg "), std::string::npos);
        }
        for (size_t i = 0; i < c.size; i += 4096) {
            block[i] = static_cast<unsigned char>(i >> 12);
        }
        for (size_t i = 0; i < c.size; i += 4096) {
            ASSERT_EQ(block[i], static_cast<unsigned char>(i >> 12)) << i;
        }
        qmx_mem_free(block);
    }
}

// The advice is for any block, and a null or small one is left as it is.
TEST(QmxMemTest, HugePageAdviceLeavesSmallAndUnalignedRegionsAlone) {
    std::vector<unsigned char> small(3 << 20, 7);
    qmx_mem_prefer_huge_pages(nullptr, size_t{64} << 20);
    qmx_mem_prefer_huge_pages(small.data(), small.size());
    EXPECT_EQ(tesk_test::vm_flags_of(small.data() + small.size() / 2).find(" hg "), std::string::npos);
    EXPECT_EQ(std::count(small.begin(), small.end(), 7), static_cast<long>(small.size()));
}

}  // namespace
