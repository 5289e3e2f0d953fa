#include "qmx_pool.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "qmx_mem.h"
#include "support/test_util.h"

namespace {

// Record sizes of the library's pools and an odd one that the stride must round up.
constexpr size_t SIZES[] = {24, 32, 64, 72, 128, 13};

// The chunk machinery itself: a pool made with direct = false runs chunks in every build.
class QmxPoolChunks : public ::testing::TestWithParam<size_t> {
protected:
    qmx_pool_t pool_{GetParam(), false};

    std::vector<void *> take(size_t n) {
        std::vector<void *> recs;
        for (size_t i = 0; i < n; ++i) {
            void *rec = qmx_pool_take(&pool_);
            EXPECT_NE(rec, nullptr);
            recs.push_back(rec);
        }
        return recs;
    }
    void give(const std::vector<void *> &recs) {
        for (void *rec : recs) {
            qmx_pool_give(&pool_, rec);
        }
    }
    bool all_zero(const void *rec) const {
        const auto *bytes = static_cast<const unsigned char *>(rec);
        return std::all_of(bytes, bytes + GetParam(), [](unsigned char b) { return b == 0; });
    }
};

TEST_P(QmxPoolChunks, RecordsAreZeroedAlignedAndDoNotOverlap) {
    const size_t size = GetParam();
    const size_t n = 2 * qmx_pool_chunk_capacity(size) + 3;  // three chunks
    std::vector<void *> recs = take(n);
    EXPECT_EQ(pool_.live, n);
    EXPECT_EQ(pool_.chunks, 3u);
    for (void *rec : recs) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(rec) % 8, 0u);
        const auto *bytes = static_cast<const unsigned char *>(rec);
        EXPECT_TRUE(std::all_of(bytes, bytes + size, [](unsigned char b) { return b == 0; }));
    }
    // Filling every record whole must leave every other record's pattern intact.
    for (size_t i = 0; i < n; ++i) {
        std::memset(recs[i], static_cast<int>(i % 251) + 1, size);
    }
    for (size_t i = 0; i < n; ++i) {
        const auto *bytes = static_cast<const unsigned char *>(recs[i]);
        ASSERT_TRUE(std::all_of(bytes, bytes + size, [i](unsigned char b) { return b == i % 251 + 1; })) << i;
    }
    give(recs);
    EXPECT_EQ(pool_.live, 0u);
}

TEST_P(QmxPoolChunks, AGivenRecordIsTakenAgainZeroed) {
    const size_t size = GetParam();
    std::vector<void *> recs = take(5);
    std::memset(recs[2], 0xa5, size);
    qmx_pool_give(&pool_, recs[2]);
    void *again = qmx_pool_take(&pool_);
    EXPECT_EQ(again, recs[2]) << "the free record is reused before the untouched tail";
    const auto *bytes = static_cast<const unsigned char *>(again);
    EXPECT_TRUE(std::all_of(bytes, bytes + size, [](unsigned char b) { return b == 0; }));
    give(recs);
}

// Records come zeroed whichever way they are taken: fresh from a chunk the system just gave,
// given back and taken again, or laid out anew in a chunk that was emptied and kept.
TEST_P(QmxPoolChunks, EveryWayOfTakingARecordGivesItZeroed) {
    const size_t size = GetParam();
    const uint32_t cap = qmx_pool_chunk_capacity(size);
    for (int round = 0; round < 3; ++round) {  // fresh, then the kept chunk twice
        std::vector<void *> recs = take(cap);
        EXPECT_EQ(pool_.chunks, 1u) << round;
        for (size_t i = 0; i < recs.size(); ++i) {
            ASSERT_TRUE(all_zero(recs[i])) << "round " << round << " record " << i;
            std::memset(recs[i], 0x5a, size);
        }
        qmx_pool_give(&pool_, recs[cap / 2]);  // given back and taken again
        recs[cap / 2] = qmx_pool_take(&pool_);
        EXPECT_TRUE(all_zero(recs[cap / 2])) << round;
        std::memset(recs[cap / 2], 0x5a, size);
        give(recs);
    }
}

// Emptied chunks go back to the system; one stays for the next record, so that a tree built
// and freed over and over does not map and unmap a chunk each time.
TEST_P(QmxPoolChunks, EmptyChunksAreReleasedButOne) {
    const uint32_t cap = qmx_pool_chunk_capacity(GetParam());
    std::vector<void *> recs = take(4 * cap);
    EXPECT_EQ(pool_.chunks, 4u);
    give(recs);
    EXPECT_EQ(pool_.chunks, 1u);
    EXPECT_EQ(pool_.live, 0u);
    recs = take(cap);
    EXPECT_EQ(pool_.chunks, 1u) << "the spare chunk is used first";
    std::set<void *> distinct(recs.begin(), recs.end());
    EXPECT_EQ(distinct.size(), recs.size());
    give(recs);
    EXPECT_EQ(pool_.chunks, 1u);
}

// Chunks come from slabs mapped whole and released whole once all their chunks are back; the
// slab kept gives its pages back, so the records of the next tree are zero without a write.
TEST_P(QmxPoolChunks, SlabsAreReleasedWholeAndReadZeroAgain) {
    constexpr uint32_t SLABS = 5;
    const uint32_t before = qmx_pool_slabs_mapped();  // earlier tests' slabs may have room left
    const size_t n = SLABS * 64 * size_t{qmx_pool_chunk_capacity(GetParam())};
    std::vector<void *> recs = take(n);
    EXPECT_GE(qmx_pool_slabs_mapped(), before + SLABS - 1);
    for (void *rec : recs) {
        std::memset(rec, 0x5a, GetParam());
    }
    give(recs);
    // left: the slab of the pool's spare chunk and the one empty slab kept
    EXPECT_LE(qmx_pool_slabs_mapped(), before + 2);
    recs = take(n);
    EXPECT_EQ(std::count_if(recs.begin(), recs.end(), [this](void *rec) { return !all_zero(rec); }), 0);
    give(recs);
}

// A chunk that was full takes records again once one of them is given back, before any new chunk.
TEST_P(QmxPoolChunks, AFullChunkWithAFreedRecordIsUsedBeforeANewOne) {
    const uint32_t cap = qmx_pool_chunk_capacity(GetParam());
    std::vector<void *> recs = take(cap);
    EXPECT_EQ(pool_.chunks, 1u);
    qmx_pool_give(&pool_, recs[cap / 2]);
    recs[cap / 2] = qmx_pool_take(&pool_);
    EXPECT_EQ(pool_.chunks, 1u);
    give(recs);
}

// A record asked for without zeroing keeps what its last user left (past the free list's link);
// asked for with zeroing, it is cleared up to the bytes the caller uses.
TEST_P(QmxPoolChunks, ARecordIsZeroedOnlyWhenZeroIsAskedFor) {
    const size_t size = GetParam();
    std::vector<void *> recs = take(3);
    std::memset(recs[1], 0xc3, size);
    qmx_pool_give(&pool_, recs[1]);
    void *raw = qmx_pool_take_block(&pool_, size, false);
    ASSERT_EQ(raw, recs[1]);
    const auto *bytes = static_cast<const unsigned char *>(raw);
    EXPECT_TRUE(std::all_of(bytes + sizeof(void *), bytes + size, [](unsigned char b) { return b == 0xc3; }));
    std::memset(raw, 0xc3, size);
    qmx_pool_give(&pool_, raw);
    void *zeroed = qmx_pool_take_block(&pool_, size, true);
    ASSERT_EQ(zeroed, recs[1]);
    EXPECT_TRUE(all_zero(zeroed));
    recs[1] = zeroed;
    give(recs);
}

// A record is known as the pools' by its address alone, and names its pool, as long as its
// slab is mapped; once the slabs go back, their addresses are no longer taken for ours.
TEST_P(QmxPoolChunks, RecordsAreKnownByAddressWhileTheirSlabIsMapped) {
    const size_t per_slab = 64 * size_t{qmx_pool_chunk_capacity(GetParam())};
    std::vector<void *> recs = take(5 * per_slab);
    EXPECT_TRUE(std::all_of(recs.begin(), recs.end(), [](void *rec) { return qmx_pool_holds(rec); }));
    EXPECT_TRUE(
        std::all_of(recs.begin(), recs.end(), [this](void *rec) { return qmx_pool_of(rec) == &pool_; }));
    give(recs);
    // left: the slab of the pool's spare chunk and the one empty slab kept
    const auto still = std::count_if(recs.begin(), recs.end(), [](void *rec) { return qmx_pool_holds(rec); });
    EXPECT_LE(static_cast<size_t>(still), 2 * per_slab);
}

// A pool that keeps growing has the pages of each new chunk backed when it takes the chunk,
// not faulted in one by one as its records are first written; its first chunks are backed
// only as far as they are touched.
TEST_P(QmxPoolChunks, AGrowingPoolsNewChunksArePopulatedWhole) {
    const uint32_t cap = qmx_pool_chunk_capacity(GetParam());
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    constexpr size_t CHUNK = size_t{64} * 1024;
    std::vector<void *> recs = take(4 * cap + 1);
    ASSERT_EQ(pool_.chunks, 5u);
    for (uint32_t chunk = 2; chunk < 5; ++chunk) {
        // the chunk's first record, handed out before any other of the chunk was written
        void *base = reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(recs[chunk * cap]) & ~(CHUNK - 1));
        std::vector<unsigned char> resident(CHUNK / page);
        ASSERT_EQ(::mincore(base, CHUNK, resident.data()), 0);
        const auto in_memory =
            std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; });
        EXPECT_EQ(static_cast<size_t>(in_memory), resident.size()) << "chunk " << chunk;
    }
    give(recs);
}

INSTANTIATE_TEST_SUITE_P(Sizes, QmxPoolChunks, ::testing::ValuesIn(SIZES));

// Batches move records under one lock: a batch spanning a chunk's end opens the next chunk,
// and giving it back empties them as single gives would. A direct pool has no batches.
TEST(QmxPool, BatchesTakeAndGiveDistinctRecordsAcrossChunks) {
    qmx_pool_t pool{48, false};
    const uint32_t cap = qmx_pool_chunk_capacity(48);
    std::vector<void *> recs(cap + 5);
    ASSERT_EQ(qmx_pool_take_many(&pool, recs.data(), cap - 3), cap - 3);
    ASSERT_EQ(qmx_pool_take_many(&pool, recs.data() + cap - 3, 8), 8u);
    EXPECT_EQ(pool.live, cap + 5);
    EXPECT_EQ(pool.chunks, 2u);
    EXPECT_EQ(std::set<void *>(recs.begin(), recs.end()).size(), recs.size());
    qmx_pool_give_many(&pool, recs.data(), static_cast<uint32_t>(recs.size()));
    EXPECT_EQ(pool.live, 0u);
    EXPECT_EQ(pool.chunks, 1u);

    qmx_pool_t direct{48, true};
    void *rec = nullptr;
    EXPECT_EQ(qmx_pool_take_many(&direct, &rec, 1), 0u);
}

// Slabs serve every pool; once two are mapped the process is building a large tree, and each
// further slab is advised to be huge pages, so that filling it takes two faults, not 1024.
TEST(QmxPool, SlabsPastTheSecondAreAdvisedHugePages) {
    qmx_pool_t pool{64, false};
    const uint32_t per_slab = 64 * qmx_pool_chunk_capacity(64);
    std::vector<void *> recs;
    const uint32_t before = qmx_pool_slabs_mapped();
    // enough records for the slabs mapped to reach three more than before, and at least three
    while (qmx_pool_slabs_mapped() < std::max(before, 2u) + 3 && recs.size() < 8u * per_slab) {
        recs.push_back(qmx_pool_take(&pool));
        ASSERT_NE(recs.back(), nullptr);
    }
    ASSERT_GE(qmx_pool_slabs_mapped(), 3u);
    const std::string flags = tesk_test::vm_flags_of(recs.back());
    EXPECT_NE(flags.find(" hg "), std::string::npos) << flags;
    EXPECT_EQ(flags.find(" nh "), std::string::npos) << flags;
    std::memset(recs.back(), 0x5a, 64);
    for (void *rec : recs) {
        qmx_pool_give(&pool, rec);
    }
}

// Pages of the chunk at the record's address that are in memory; an unmapped chunk has none.
size_t resident_pages(const void *rec) {
    constexpr size_t CHUNK = size_t{64} * 1024;
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    void *base = reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(rec) & ~(CHUNK - 1));
    std::vector<unsigned char> resident(CHUNK / page);
    if (::mincore(base, CHUNK, resident.data()) != 0) {
        return 0;
    }
    return static_cast<size_t>(
        std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }));
}

// A reader passes a long message's buffers in order while the slab they fill is still in use:
// a chunk of such large records gives its pages back as soon as it is empty, and its records
// come zeroed when taken again. A chunk of small records keeps its pages for the next tree.
TEST(QmxPool, EmptiedChunksOfLargeRecordsGiveTheirPagesBackAtOnce) {
    constexpr size_t MESSAGE_BUFFER = 9056;
    for (const size_t size : {MESSAGE_BUFFER, size_t{64}}) {
        SCOPED_TRACE(size);
        qmx_pool_t pool{size, false};
        const uint32_t cap = qmx_pool_chunk_capacity(size);
        constexpr uint32_t CHUNKS = 8;
        std::vector<void *> recs;
        for (uint32_t i = 0; i < CHUNKS * cap; ++i) {
            recs.push_back(qmx_pool_take(&pool));
            ASSERT_NE(recs.back(), nullptr);
            std::memset(recs.back(), 0x5a, size);
        }
        // the first chunk emptied stays as the pool's spare; every other one after it goes back
        // while its neighbours are still in use
        std::vector<void *> given;
        for (uint32_t chunk = 0; chunk < CHUNKS; chunk += 2) {
            const size_t first = size_t{chunk} * cap;
            ASSERT_GT(resident_pages(recs[first]), 0u);
            for (uint32_t k = 0; k < cap; ++k) {
                qmx_pool_give(&pool, recs[first + k]);
                given.push_back(recs[first + k]);
                recs[first + k] = nullptr;
            }
        }
        for (uint32_t chunk = 2; chunk < CHUNKS; chunk += 2) {
            const size_t pages = resident_pages(given[size_t{chunk / 2} * cap]);
            if (size == MESSAGE_BUFFER) {
                EXPECT_EQ(pages, 0u) << "chunk " << chunk;
            } else {
                EXPECT_GT(pages, 0u) << "chunk " << chunk;
            }
        }
        for (uint32_t i = 0; i < given.size(); ++i) {
            void *rec = qmx_pool_take(&pool);
            ASSERT_NE(rec, nullptr);
            const auto *bytes = static_cast<const unsigned char *>(rec);
            ASSERT_TRUE(std::all_of(bytes, bytes + size, [](unsigned char b) { return b == 0; })) << i;
            recs.push_back(rec);
        }
        for (void *rec : recs) {
            qmx_pool_give(&pool, rec);
        }
        EXPECT_EQ(pool.live, 0u);
    }
}

// Blocks of other allocators are never taken for the pools'.
TEST(QmxPool, OtherAllocatorsBlocksAreNotThePools) {
    static int in_data = 0;
    int on_stack = 0;
    std::vector<char> heap(64);
    auto big = std::make_unique<char[]>(1 << 20);
    for (const void *addr :
         {static_cast<const void *>(&in_data), static_cast<const void *>(&on_stack),
          static_cast<const void *>(heap.data()), static_cast<const void *>(big.get()),
          static_cast<const void *>(nullptr), reinterpret_cast<const void *>(~uintptr_t{0})}) {
        EXPECT_FALSE(qmx_pool_holds(addr)) << addr;
    }
}

// Value trees are built on the worker thread and read and freed by the GUI thread: records
// taken on one thread and given back on another must keep the pool whole.
TEST(QmxPool, TwoThreadsTakeAndGiveAtOnce) {
    for (const bool direct : {false, true}) {
        qmx_pool_t pool{48, direct};
        auto work = [&pool](unsigned seed) {
            std::vector<void *> held;
            for (unsigned i = 0; i < 20000; ++i) {
                if (held.empty() || (i * 2654435761u + seed) % 3 != 0) {
                    void *rec = qmx_pool_take(&pool);
                    ASSERT_NE(rec, nullptr);
                    std::memset(rec, static_cast<int>(seed), 48);
                    held.push_back(rec);
                } else {
                    qmx_pool_give(&pool, held.back());
                    held.pop_back();
                }
            }
            for (void *rec : held) {
                qmx_pool_give(&pool, rec);
            }
        };
        std::thread a(work, 1u);
        std::thread b(work, 2u);
        a.join();
        b.join();
        EXPECT_EQ(pool.live, 0u) << (direct ? "direct" : "chunks");
        EXPECT_LE(pool.chunks, 1u);
    }
}

// Records taken on one thread and given back on another, while both threads also take and give
// their own: every record carries its taker's mark until it is given back, so a record handed
// out twice (a lock that let two threads into the chunk lists at once) shows as a broken mark.
TEST(QmxPool, RecordsPassedBetweenThreadsAreNeverHandedOutTwice) {
    constexpr size_t SIZE = 40;
    constexpr unsigned ROUNDS = 30000;
    qmx_pool_t pool{SIZE, false};
    std::mutex handoff_lock;
    std::vector<void *> handoff;
    std::atomic<bool> producing{true};
    std::atomic<unsigned> broken{0};
    auto mark = [](void *rec, unsigned tag) { std::memset(rec, static_cast<int>(tag), SIZE); };
    auto intact = [](const void *rec, unsigned tag) {
        const auto *bytes = static_cast<const unsigned char *>(rec);
        return std::all_of(bytes, bytes + SIZE, [tag](unsigned char b) { return b == tag; });
    };
    auto churn = [&](unsigned tag) {  // takes and gives its own records, checking their marks
        std::vector<void *> own;
        for (unsigned i = 0; i < 64; ++i) {
            void *rec = qmx_pool_take(&pool);
            mark(rec, tag);
            own.push_back(rec);
        }
        for (void *rec : own) {
            broken += intact(rec, tag) ? 0 : 1;
            qmx_pool_give(&pool, rec);
        }
    };
    std::thread producer([&] {
        for (unsigned i = 0; i < ROUNDS; ++i) {
            void *rec = qmx_pool_take(&pool);
            mark(rec, 0x11);
            {
                std::lock_guard<std::mutex> guard(handoff_lock);
                handoff.push_back(rec);
            }
            if (i % 512 == 0) {
                churn(0x22);
            }
        }
        producing = false;
    });
    std::thread consumer([&] {
        std::vector<void *> batch;
        for (unsigned i = 0;; ++i) {
            const bool last = !producing;
            {
                std::lock_guard<std::mutex> guard(handoff_lock);
                batch.swap(handoff);
            }
            for (void *rec : batch) {
                broken += intact(rec, 0x11) ? 0 : 1;
                qmx_pool_give(&pool, rec);
            }
            batch.clear();
            if (last) {
                break;
            }
            if (i % 8 == 0) {
                churn(0x33);
            }
        }
    });
    producer.join();
    consumer.join();
    EXPECT_EQ(broken, 0u);
    EXPECT_EQ(pool.live, 0u);
    EXPECT_LE(pool.chunks, 1u);
}

// Records from a pool are counted allocations: they balance the counters and the failure
// injection refuses them at their turn, exactly like qmx_mem_zalloc.
TEST(QmxPool, CountedRecordsBalanceAndCanBeRefused) {
    qmx_pool_t pool{40};
    tesk_test::AllocBalance balance;
    const uint32_t m0 = qmx_mem_get_malloc_count();
    qmx_mem_fail_nth(2);
    void *a = qmx_mem_zalloc_rec(&pool);
    void *b = qmx_mem_zalloc_rec(&pool);
    void *c = qmx_mem_zalloc_rec(&pool);
    qmx_mem_fail_off();
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(b, nullptr);
    EXPECT_NE(c, nullptr);
    EXPECT_EQ(qmx_mem_get_malloc_count() - m0, 2u);
    EXPECT_EQ(pool.live, 2u);
    const uint32_t f0 = qmx_mem_get_free_count();
    qmx_mem_free_rec(&pool, nullptr);
    EXPECT_EQ(qmx_mem_get_free_count(), f0);
    qmx_mem_free_rec(&pool, a);
    qmx_mem_free_rec(&pool, c);
    EXPECT_EQ(pool.live, 0u);
}

// A pool a thread keeps free records of: each record comes back zeroed, whatever its last user
// left; a flush or the thread's end gives every kept record back; records freed on another
// thread than their taker stay whole.
TEST(QmxPool, ACachedPoolsRecordsComeBackZeroedAndGoHomeWithTheThread) {
    constexpr size_t SIZE = 56;
    qmx_pool_t pool{SIZE, false, true};
    std::vector<unsigned char *> recs;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 40; ++i) {
            auto *rec = static_cast<unsigned char *>(qmx_mem_zalloc_rec(&pool));
            ASSERT_NE(rec, nullptr);
            EXPECT_TRUE(std::all_of(rec, rec + SIZE, [](unsigned char c) { return c == 0; }));
            std::memset(rec, 0xA5, SIZE);
            recs.push_back(rec);
        }
        EXPECT_EQ(std::set<unsigned char *>(recs.begin(), recs.end()).size(), recs.size());
        for (unsigned char *rec : recs) {
            qmx_mem_free_rec(&pool, rec);
        }
        recs.clear();
    }
    qmx_mem_small_flush();
    EXPECT_EQ(pool.live, 0u);
    // Taken here, freed on a thread that then ends.
    for (int i = 0; i < 40; ++i) {
        recs.push_back(static_cast<unsigned char *>(qmx_mem_zalloc_rec(&pool)));
    }
    std::thread other([&] {
        for (unsigned char *rec : recs) {
            qmx_mem_free_rec(&pool, rec);
        }
    });
    other.join();
    qmx_mem_small_flush();
    EXPECT_EQ(pool.live, 0u);
}

#if defined(__SANITIZE_ADDRESS__)
void write_after_give(bool direct) {
    qmx_pool_t pool{64, direct};
    auto *rec = static_cast<unsigned char *>(qmx_pool_take(&pool));
    void *other = qmx_pool_take(&pool);  // keeps the chunk in use
    qmx_pool_give(&pool, rec);
    *static_cast<volatile unsigned char *>(rec + 8) = 1;
    qmx_pool_give(&pool, other);
}

void write_past_last_record(void) {
    qmx_pool_t pool{64, false};
    auto *rec = static_cast<unsigned char *>(qmx_pool_take(&pool));
    *static_cast<volatile unsigned char *>(rec + 64) = 1;
    qmx_pool_give(&pool, rec);
}

void write_past_short_block(void) {
    qmx_pool_t pool{64, false};
    auto *rec = static_cast<unsigned char *>(qmx_pool_take_block(&pool, 20, false));
    *static_cast<volatile unsigned char *>(rec + 20) = 1;
    qmx_pool_give(&pool, rec);
}

void general_free_of_a_record(void) {
    qmx_pool_t pool{64};
    qmx_mem_free(qmx_mem_zalloc_rec(&pool));
}

// The sanitizer still sees a record used after it went back: the library's pools hand out
// separate blocks there, and a chunk pool poisons its free records.
TEST(QmxPoolDeathTest, UseAfterGiveIsCaughtUnderTheSanitizer) {
    EXPECT_TRUE(QMX_POOL_DIRECT_DEFAULT);
    EXPECT_DEATH(write_after_give(true), "heap-use-after-free");
    EXPECT_DEATH(write_after_give(false), "use-after-poison");
}

// Records of a chunk not yet handed out, and the bytes of a record past what its taker uses,
// are poisoned: a write past the end of a block is reported.
TEST(QmxPoolDeathTest, WritesPastARecordIntoTheUntouchedRestAreCaught) {
    EXPECT_DEATH(write_past_last_record(), "use-after-poison");
    EXPECT_DEATH(write_past_short_block(), "use-after-poison");
}

// A pooled record given to the general free is reported, not silently accepted.
TEST(QmxPoolDeathTest, RecordGivenToTheGeneralFreeIsCaught) {
    EXPECT_DEATH(general_free_of_a_record(), "alloc-dealloc-mismatch");
}
#endif

}  // namespace
