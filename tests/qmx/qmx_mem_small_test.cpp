#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "qmx_mem.h"
#include "qmx_pool.h"
#include "support/test_util.h"

namespace {

// Small blocks come from the size-class pools while this is in scope, also in sanitizer
// builds, where the library runs on plain malloc.
class SmallBlocksOn {
public:
    SmallBlocksOn() : saved_(qmx_mem_set_small_blocks(true)) {}
    ~SmallBlocksOn() { qmx_mem_set_small_blocks(saved_); }
    SmallBlocksOn(const SmallBlocksOn &) = delete;
    SmallBlocksOn &operator=(const SmallBlocksOn &) = delete;

private:
    bool saved_;
};

class QmxMemSmall : public ::testing::Test {
protected:
    SmallBlocksOn on_;
    tesk_test::AllocBalance balance_;
};

bool filled_with(const void *p, size_t size, unsigned char b) {
    const auto *bytes = static_cast<const unsigned char *>(p);
    return std::all_of(bytes, bytes + size, [b](unsigned char c) { return c == b; });
}

// Every class edge and its neighbours, zero, and sizes past the limit.
std::vector<size_t> edge_sizes() {
    std::vector<size_t> sizes{0, 1};
    for (size_t edge = QMX_MEM_SMALL_STEP; edge <= QMX_MEM_SMALL_MAX; edge += QMX_MEM_SMALL_STEP) {
        sizes.insert(sizes.end(), {edge - 1, edge, edge + 1});
    }
    sizes.insert(sizes.end(), {QMX_MEM_SMALL_MAX + 8, 4096});
    return sizes;
}

// Each size lands in the class that holds it (or in malloc past the limit), the whole
// requested size is usable without touching a neighbour, and each call counts once.
TEST_F(QmxMemSmall, EverySizeAroundEveryClassEdgeGetsAUsableBlockOfItsClass) {
    for (const size_t size : edge_sizes()) {
        SCOPED_TRACE(size);
        const size_t used = size ? size : 1;
        const uint32_t m0 = qmx_mem_get_malloc_count();
        void *a = qmx_mem_alloc(size);
        void *b = qmx_mem_zalloc(size);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(qmx_mem_get_malloc_count() - m0, 2u);
        const bool small = used <= QMX_MEM_SMALL_MAX;
        EXPECT_EQ(qmx_pool_holds(a), small);
        EXPECT_EQ(qmx_pool_holds(b), small);
        if (small) {
            EXPECT_EQ(qmx_pool_of(a), qmx_mem_small_pool(size));
            EXPECT_EQ(qmx_pool_of(b), qmx_mem_small_pool(size));
            EXPECT_GE(qmx_mem_small_pool(size)->recsize, used);
            EXPECT_LT(qmx_mem_small_pool(size)->recsize, used + QMX_MEM_SMALL_STEP);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u);
        } else {
            EXPECT_EQ(qmx_mem_small_pool(size), nullptr);
        }
        EXPECT_TRUE(filled_with(b, used, 0));
        std::memset(a, 0xa1, used);
        std::memset(b, 0xb2, used);
        EXPECT_TRUE(filled_with(a, used, 0xa1));
        EXPECT_TRUE(filled_with(b, used, 0xb2));
        const uint32_t f0 = qmx_mem_get_free_count();
        qmx_mem_free(a);
        qmx_mem_free(b);
        EXPECT_EQ(qmx_mem_get_free_count() - f0, 2u);
    }
}

// A block given back is the next one of its class; qmx_mem_zalloc clears what its last user
// left, qmx_mem_alloc does not spend time on it.
TEST_F(QmxMemSmall, AFreedBlockIsReusedZeroedOnlyWhenZeroIsAskedFor) {
    for (const size_t size : {size_t{1}, size_t{8}, size_t{24}, size_t{100}, QMX_MEM_SMALL_MAX}) {
        SCOPED_TRACE(size);
        void *keep = qmx_mem_alloc(size);  // the class's chunk stays in use between the steps
        void *dirty = qmx_mem_alloc(size);
        std::memset(dirty, 0xee, size);
        qmx_mem_free(dirty);
        void *zeroed = qmx_mem_zalloc(size);
        EXPECT_EQ(zeroed, dirty);
        EXPECT_TRUE(filled_with(zeroed, size, 0));
        std::memset(zeroed, 0xee, size);
        qmx_mem_free(zeroed);
        void *raw = qmx_mem_alloc(size);
        EXPECT_EQ(raw, dirty);
        // the first word holds the free list's link while the block is free
        if (size > sizeof(void *)) {
            EXPECT_TRUE(filled_with(static_cast<char *>(raw) + sizeof(void *), size - sizeof(void *), 0xee));
        }
        qmx_mem_free(raw);
        qmx_mem_free(keep);
    }
}

// Foreign blocks (the C allocator's) given to qmx_mem_free are freed as before, and blocks
// taken before a switch of the small-block setting are freed correctly after it.
// (The foreign free is counted like any other, so the counts do not balance here.)
TEST(QmxMemSmallFree, BlocksOfTheCAllocatorAndOfEitherSettingAreFreedByAddress) {
    SmallBlocksOn on;
    void *foreign = std::malloc(24);
    ASSERT_NE(foreign, nullptr);
    EXPECT_FALSE(qmx_pool_holds(foreign));
    int on_stack = 0;
    EXPECT_FALSE(qmx_pool_holds(&on_stack));
    EXPECT_FALSE(qmx_pool_holds(nullptr));
    const uint32_t f0 = qmx_mem_get_free_count();
    qmx_mem_free(foreign);
    EXPECT_EQ(qmx_mem_get_free_count() - f0, 1u);

    void *pooled = qmx_mem_alloc(40);
    qmx_mem_set_small_blocks(false);
    void *heap = qmx_mem_alloc(40);
    EXPECT_TRUE(qmx_pool_holds(pooled));
    EXPECT_FALSE(qmx_pool_holds(heap));
    qmx_mem_set_small_blocks(true);
    qmx_mem_free(heap);
    qmx_mem_free(pooled);
}

// A record of another chunk pool given to qmx_mem_free by mistake goes back to that pool, not
// into a size class (nor the C allocator).
TEST(QmxMemSmallFree, ARecordOfAnotherPoolGoesBackToItsOwnPool) {
    SmallBlocksOn on;
    qmx_pool_t pool{40, false};
    void *keep = qmx_pool_take(&pool);
    void *rec = qmx_pool_take(&pool);
    const uint64_t class_live = qmx_mem_small_pool(40)->live;
    qmx_mem_free(rec);
    EXPECT_EQ(pool.live, 1u);
    EXPECT_EQ(qmx_mem_small_pool(40)->live, class_live);
    EXPECT_EQ(qmx_pool_take(&pool), rec);
    qmx_pool_give(&pool, rec);
    qmx_pool_give(&pool, keep);
}

// Refusals number small and large allocations alike: over a sequence of mixed sizes, arming
// the n-th refuses exactly that one, whatever path it would have taken.
TEST_F(QmxMemSmall, RefusalSweepOverMixedSizesRefusesExactlyTheChosenOne) {
    const size_t sizes[] = {0, 8, 9, 255, 256, 257, 1024, 16, 200};
    constexpr uint32_t N = sizeof(sizes) / sizeof(sizes[0]);
    for (uint32_t nth = 1; nth <= N; ++nth) {
        SCOPED_TRACE(nth);
        const uint32_t m0 = qmx_mem_get_malloc_count();
        qmx_mem_fail_nth(nth);
        std::vector<void *> got;
        for (uint32_t i = 0; i < N; ++i) {
            got.push_back(i % 2 ? qmx_mem_zalloc(sizes[i]) : qmx_mem_alloc(sizes[i]));
        }
        qmx_mem_fail_off();
        for (uint32_t i = 0; i < N; ++i) {
            EXPECT_EQ(got[i] == nullptr, i + 1 == nth) << i;
            qmx_mem_free(got[i]);
        }
        EXPECT_EQ(qmx_mem_get_malloc_count() - m0, N - 1);
    }
}

// Chunks whose blocks all came back go to the slabs; one stays with the class for the next
// block, and a second round maps no new slab.
TEST_F(QmxMemSmall, EmptiedChunksGoBackButOne) {
    constexpr size_t SIZE = 136;
    const qmx_pool_t *pool = qmx_mem_small_pool(SIZE);
    qmx_mem_small_flush();  // blocks earlier tests left for this thread's reuse
    ASSERT_EQ(pool->live, 0u);
    std::vector<void *> blocks(4 * size_t{qmx_pool_chunk_capacity(SIZE)});
    uint32_t peak_slabs[2] = {};
    for (int round = 0; round < 2; ++round) {
        for (void *&p : blocks) {
            p = qmx_mem_alloc(SIZE);
            ASSERT_NE(p, nullptr);
        }
        EXPECT_GE(pool->chunks, 4u) << round;
        peak_slabs[round] = qmx_pool_slabs_mapped();
        for (void *p : blocks) {
            qmx_mem_free(p);
        }
        qmx_mem_small_flush();
        EXPECT_EQ(pool->chunks, 1u) << round;
        EXPECT_EQ(pool->live, 0u) << round;
    }
    EXPECT_EQ(peak_slabs[1], peak_slabs[0]);
}

// A thread keeps some freed blocks for its next allocations; they go back to their pools when
// it exits or flushes, so a finished thread holds nothing.
TEST_F(QmxMemSmall, AThreadsKeptBlocksGoBackWhenItExitsOrFlushes) {
    const qmx_pool_t *pool = qmx_mem_small_pool(200);
    qmx_mem_small_flush();
    const uint64_t live0 = pool->live;
    auto churn = [] {
        std::vector<void *> blocks;
        for (int i = 0; i < 100; ++i) {
            blocks.push_back(qmx_mem_alloc(200));
        }
        for (void *p : blocks) {
            qmx_mem_free(p);
        }
    };
    std::thread(churn).join();
    EXPECT_EQ(pool->live, live0);
    churn();
    qmx_mem_small_flush();
    EXPECT_EQ(pool->live, live0);
}

// The read-ahead thread allocates beside the parsing thread, and blocks made on one are freed
// on the other: every block keeps its owner's mark until it is freed, and the classes balance.
TEST_F(QmxMemSmall, TwoThreadsAllocateAndFreeAcrossClassesAndHandBlocksOver) {
    constexpr unsigned ROUNDS = 40000;
    std::vector<uint64_t> live0;
    for (size_t size = QMX_MEM_SMALL_STEP; size <= QMX_MEM_SMALL_MAX; size += QMX_MEM_SMALL_STEP) {
        live0.push_back(qmx_mem_small_pool(size)->live);
    }
    struct block_t {
        unsigned char *p;
        size_t size;
        unsigned char mark;
    };
    std::mutex handoff_lock;
    std::vector<block_t> handoff;
    std::atomic<unsigned> broken{0};
    std::atomic<bool> done{false};
    auto size_of = [](unsigned i) { return size_t{(i * 2654435761u) % (QMX_MEM_SMALL_MAX + 40)}; };
    auto make = [](size_t size, unsigned char mark, bool zero) {
        auto *p = static_cast<unsigned char *>(zero ? qmx_mem_zalloc(size) : qmx_mem_alloc(size));
        std::memset(p, mark, size);
        return block_t{p, size, mark};
    };
    auto check_and_free = [&broken](const block_t &b) {
        broken += filled_with(b.p, b.size, b.mark) ? 0 : 1;
        qmx_mem_free(b.p);
    };
    std::thread maker([&] {
        std::vector<block_t> own;
        for (unsigned i = 0; i < ROUNDS; ++i) {
            const block_t b = make(size_of(i), static_cast<unsigned char>(1 + i % 200), i % 3 == 0);
            if (i % 2) {
                std::lock_guard<std::mutex> guard(handoff_lock);
                handoff.push_back(b);
            } else {
                own.push_back(b);
            }
            if (own.size() > 64) {
                check_and_free(own.front());
                own.erase(own.begin());
            }
        }
        for (const block_t &b : own) {
            check_and_free(b);
        }
        done = true;
    });
    std::thread taker([&] {
        std::vector<block_t> batch;
        for (unsigned i = 0;; ++i) {
            const bool last = done;
            {
                std::lock_guard<std::mutex> guard(handoff_lock);
                batch.swap(handoff);
            }
            for (const block_t &b : batch) {
                check_and_free(b);
                const block_t mine = make(size_of(i + b.size), 0xfe, b.size % 2);
                check_and_free(mine);
            }
            batch.clear();
            if (last) {
                break;
            }
        }
    });
    maker.join();
    taker.join();
    EXPECT_EQ(broken, 0u);
    size_t i = 0;
    for (size_t size = QMX_MEM_SMALL_STEP; size <= QMX_MEM_SMALL_MAX; size += QMX_MEM_SMALL_STEP, ++i) {
        EXPECT_EQ(qmx_mem_small_pool(size)->live, live0[i]) << size;
    }
}

#if defined(__SANITIZE_ADDRESS__)
void write_past(size_t size) {
    SmallBlocksOn on;
    auto *p = static_cast<unsigned char *>(qmx_mem_alloc(size));
    *static_cast<volatile unsigned char *>(p + size) = 1;
    qmx_mem_free(p);
}

void use_after_free(void) {
    SmallBlocksOn on;
    void *keep = qmx_mem_alloc(48);
    auto *p = static_cast<unsigned char *>(qmx_mem_alloc(48));
    qmx_mem_free(p);
    *static_cast<volatile unsigned char *>(p + 20) = 1;
    qmx_mem_free(keep);
}

void double_free(void) {
    SmallBlocksOn on;
    void *keep = qmx_mem_alloc(48);
    void *p = qmx_mem_alloc(48);
    qmx_mem_free(p);
    qmx_mem_free(p);
    qmx_mem_free(keep);
}

// In sanitizer builds the bytes of a class record past the requested size, free records and
// records never handed out are poisoned, so the usual faults are still reported.
TEST(QmxMemSmallDeathTest, OverflowsUseAfterFreeAndDoubleFreeAreCaughtUnderTheSanitizer) {
    EXPECT_FALSE(qmx_mem_set_small_blocks(false)) << "sanitizer builds run on plain malloc";
    EXPECT_DEATH(write_past(13), "use-after-poison");  // inside its class's record
    EXPECT_DEATH(write_past(16), "use-after-poison");  // into the next record, never handed out
    EXPECT_DEATH(use_after_free(), "use-after-poison");
    EXPECT_DEATH(double_free(), "use-after-poison");
}
#endif

}  // namespace
