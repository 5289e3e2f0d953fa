/*
 * Exercises the dictionary front end: its calls are forwarded through operation tables to a
 * height-balanced tree, and the results are compared with a std::map or with fixed values. The
 * fixture counts tree allocations and frees, so its tests must release each dictionary and
 * iterator they create. Keys live in local arrays or vectors, and the dictionaries hold only
 * pointers to them. The last tests cover the compare and hash functions and the null-argument
 * assertions without the fixture.
 */
#include "dict.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "libdict/counting_hooks.h"

namespace {

// Shared by the tests of the process, so the fixture resets it before each of its own.
int g_deletes = 0;
void count_delete(void *, void *) {
    ++g_deletes;
}

// Works for data as well as keys, because the tests that use it store the key's own address as the
// datum.
int key_of(const void *key) {
    return *static_cast<const int32_t *>(key);
}

class DictTest : public dict_test::CountedHooksTest {
protected:
    void SetUp() override {
        // Has to run for the counting hooks to be installed; without it the leak check at teardown
        // would see none of this test's allocations.
        CountedHooksTest::SetUp();
        g_deletes = 0;
    }
};

TEST_F(DictTest, FreeReturnsEntriesAndDeletesEach) {
    int32_t keys[] = {30, 10, 20};
    dict *d = hb_dict_new(dict_compare_int, count_delete);
    ASSERT_NE(d, nullptr);
    for (int32_t &k : keys) {
        bool inserted = false;
        void **slot = dict_insert(d, &k, &inserted);
        ASSERT_NE(slot, nullptr);
        EXPECT_TRUE(inserted);
        *slot = &k;
    }
    EXPECT_EQ(dict_count(d), 3u);
    EXPECT_TRUE(dict_verify(d));
    // dict_free reports how many entries it released, and the delete callback must have run once
    // for each.
    EXPECT_EQ(dict_free(d), 3u);
    EXPECT_EQ(g_deletes, 3);
}

// The front end over the tree, driven through the tables against a reference map.
TEST_F(DictTest, OperationsThroughTablesMatchStdMap) {
    // Sized once and never grown, since the dictionary keeps addresses of its elements.
    std::vector<int32_t> pool(200);
    for (int i = 0; i < 200; ++i) {
        pool[i] = i * 2;  // even keys only, so odd probes fall between entries
    }
    dict *d = hb_dict_new(dict_compare_int, count_delete);
    std::map<int32_t, int32_t> ref;
    // A fixed seed repeats the same sequence of operations on each run, so a failure can be
    // reproduced.
    std::mt19937 rng(7);
    for (int step = 0; step < 2000; ++step) {
        int32_t &k = pool[rng() % pool.size()];
        // Inserts about two times in three, so repeated inserts and removals of absent keys both
        // occur.
        if (rng() % 3 != 0) {
            bool inserted = false;
            void **slot = dict_insert(d, &k, &inserted);
            ASSERT_NE(slot, nullptr);
            EXPECT_EQ(inserted, ref.count(k) == 0);
            *slot = &k;
            ref[k] = k;
        } else {
            EXPECT_EQ(dict_remove(d, &k), ref.erase(k) == 1);
        }
    }
    ASSERT_TRUE(dict_verify(d));
    ASSERT_EQ(dict_count(d), ref.size());

    // No key is negative, so -1 can stand for "nothing found" on both sides of the comparisons.
    auto val = [](void *datum) { return datum != nullptr ? key_of(datum) : -1; };
    dict_itor *it = dict_itor_new(d);
    ASSERT_NE(it, nullptr);
    // The keys lie in 0 to 398, so the probes run from below the smallest possible key to above
    // the largest.
    for (int32_t probe = -1; probe <= 400; ++probe) {
        // With only 4 and 8 stored, probe 4 gives ge 4, gt 8, le 4 and lt -1; probe 5 gives 8, 8,
        // 4 and 4. The lower neighbours are found by stepping back from the upper ones.
        auto ge = ref.lower_bound(probe);
        auto gt = ref.upper_bound(probe);
        const int want_ge = ge != ref.end() ? ge->first : -1;
        const int want_gt = gt != ref.end() ? gt->first : -1;
        const int want_le = gt != ref.begin() ? std::prev(gt)->first : -1;
        const int want_lt = ge != ref.begin() ? std::prev(ge)->first : -1;
        SCOPED_TRACE(probe);
        EXPECT_EQ(val(dict_search(d, &probe)), ref.count(probe) ? probe : -1);
        EXPECT_EQ(val(dict_search_le(d, &probe)), want_le);
        EXPECT_EQ(val(dict_search_lt(d, &probe)), want_lt);
        EXPECT_EQ(val(dict_search_ge(d, &probe)), want_ge);
        EXPECT_EQ(val(dict_search_gt(d, &probe)), want_gt);
        // The iterator searches return whether they found an entry. The same iterator serves all
        // probes, so each search must work from whatever position the last one left.
        EXPECT_EQ(dict_itor_search_ge(it, &probe), want_ge != -1);
        if (want_ge != -1) {
            EXPECT_EQ(key_of(dict_itor_key(it)), want_ge);
            EXPECT_EQ(key_of(*dict_itor_data(it)), want_ge);
        }
        EXPECT_EQ(dict_itor_search_lt(it, &probe), want_lt != -1);
        EXPECT_EQ(dict_itor_search_le(it, &probe), want_le != -1);
        EXPECT_EQ(dict_itor_search_gt(it, &probe), want_gt != -1);
        EXPECT_EQ(dict_itor_search(it, &probe), ref.count(probe) == 1);
    }

    // Forward and backward walks through the iterator table.
    std::vector<int32_t> fwd;
    for (bool ok = dict_itor_first(it); ok; ok = dict_itor_next(it)) {
        fwd.push_back(key_of(dict_itor_key(it)));
    }
    std::vector<int32_t> want;
    for (auto &[k, v] : ref) {
        want.push_back(k);
    }
    EXPECT_EQ(fwd, want);
    EXPECT_FALSE(dict_itor_valid(it));
    EXPECT_FALSE(dict_itor_next(it));  // the generic step does not restart
    std::vector<int32_t> back;
    // The iterator is invalid at this point; dict_itor_last gives it a position again.
    for (bool ok = dict_itor_last(it); ok; ok = dict_itor_prev(it)) {
        back.push_back(key_of(dict_itor_key(it)));
    }
    EXPECT_EQ(back, std::vector<int32_t>(want.rbegin(), want.rend()));
    // The steps below index want[2].
    ASSERT_GE(want.size(), 3u);
    EXPECT_TRUE(dict_itor_first(it));
    EXPECT_TRUE(dict_itor_nextn(it, 2));
    EXPECT_EQ(key_of(dict_itor_key(it)), want[2]);
    EXPECT_TRUE(dict_itor_prevn(it, 2));
    EXPECT_EQ(key_of(dict_itor_key(it)), want[0]);
    // Stepping back from the smallest key leaves the range, which is reported as false.
    EXPECT_FALSE(dict_itor_prevn(it, 1));
    EXPECT_TRUE(dict_itor_last(it));
    dict_itor_invalidate(it);
    EXPECT_FALSE(dict_itor_valid(it));
    dict_itor_free(it);

    const size_t n = ref.size();
    // The visitor returns true to go on, so the result is the number of all entries.
    EXPECT_EQ(dict_traverse(d, [](const void *, void *) { return true; }), n);
    // The removals in the random steps have already called count_delete, so only the difference is
    // compared.
    const int before = g_deletes;
    EXPECT_EQ(dict_clear(d), n);
    EXPECT_EQ(g_deletes - before, static_cast<int>(n));
    EXPECT_EQ(dict_count(d), 0u);
    EXPECT_EQ(dict_free(d), 0u);
}

// With a null clone callback both dictionaries point at the same keys, yet each has its own tree.
// Removing 5 from the copy leaves 3 entries there and 4 in the source.
TEST_F(DictTest, CloneSharesTableAndCopiesEntries) {
    int32_t keys[] = {5, 1, 9, 3};
    dict *d = hb_dict_new(dict_compare_int, nullptr);
    for (int32_t &k : keys) {
        *dict_insert(d, &k, nullptr) = &k;
    }
    dict *c = dict_clone(d, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->operations, d->operations);
    EXPECT_NE(c->object, d->object);
    EXPECT_EQ(dict_count(c), 4u);
    EXPECT_TRUE(dict_remove(c, &keys[0]));
    EXPECT_EQ(dict_search(d, &keys[0]), &keys[0]);
    EXPECT_EQ(dict_free(c), 3u);
    EXPECT_EQ(dict_free(d), 4u);
}

// Number of allocations that may still succeed. A budget of 2 lets two calls through, and the
// third returns null.
int g_allocs_left = 0;
void *failing_alloc(size_t size) {
    return g_allocs_left-- > 0 ? dict_test::counting_alloc(size) : nullptr;
}

TEST_F(DictTest, AllocationFailuresLeaveNothingBehind) {
    int32_t key = 1;
    dict *d = hb_dict_new(dict_compare_int, nullptr);
    *dict_insert(d, &key, nullptr) = &key;
    // Switched only after the one-entry dictionary exists, so the failures hit just the calls
    // under test.
    dict_alloc_hook = failing_alloc;
    // A new dictionary and a new iterator each take two allocations, so budgets 0 and 1 fail at
    // the first and the second. The budget is set again before each call because the call before
    // has used it up.
    for (int budget = 0; budget < 2; ++budget) {
        g_allocs_left = budget;
        EXPECT_EQ(hb_dict_new(nullptr, nullptr), nullptr);
        g_allocs_left = budget;
        EXPECT_EQ(hb_dict_itor_new(static_cast<hb_tree *>(d->object)), nullptr);
        g_allocs_left = budget;
        EXPECT_EQ(dict_clone(d, nullptr), nullptr);
    }
    g_allocs_left = 2;
    EXPECT_EQ(dict_clone(d, nullptr), nullptr);  // record and tree fine, node fails
    dict_alloc_hook = dict_test::counting_alloc;
    // The source still has its entry after all the failed clones.
    EXPECT_EQ(dict_free(d), 1u);
}

// The three values are equal, so a comparison by value would keep only one entry. The addresses of
// array elements rise with the index, which fixes the expected order.
TEST_F(DictTest, NullCompareOrdersByAddress) {
    int32_t slots[3] = {0, 0, 0};
    dict *d = hb_dict_new(nullptr, nullptr);
    ASSERT_EQ(static_cast<hb_tree *>(d->object)->cmp, dict_compare_ptr);
    dict_insert(d, &slots[2], nullptr);
    dict_insert(d, &slots[0], nullptr);
    dict_insert(d, &slots[1], nullptr);
    dict_itor *it = dict_itor_new(d);
    ASSERT_TRUE(dict_itor_first(it));
    EXPECT_EQ(dict_itor_key(it), &slots[0]);
    ASSERT_TRUE(dict_itor_last(it));
    EXPECT_EQ(dict_itor_key(it), &slots[2]);
    dict_itor_free(it);
    dict_free(d);
}

TEST(DictCompare, IntegerComparisonsAre32Bit) {
    struct Case {
        int64_t a, b;
        int32_t want_signed, want_unsigned;
    };
    // -1 is the largest unsigned 32-bit value; values are read as exactly four bytes.
    const Case cases[] = {
        {1, 2, -1, -1},
        {2, 2, 0, 0},
        {-1, 1, -1, 1},
        {INT32_MIN, INT32_MAX, -1, 1},
        {0, -2147483647 - 1, 1, -1},
    };
    for (const Case &c : cases) {
        // The compare functions take addresses, so each value is first stored as a 32-bit object.
        // The long variants get the same four-byte objects.
        const int32_t a = static_cast<int32_t>(c.a);
        const int32_t b = static_cast<int32_t>(c.b);
        SCOPED_TRACE(std::to_string(c.a) + " vs " + std::to_string(c.b));
        EXPECT_EQ(dict_compare_int(&a, &b), c.want_signed);
        EXPECT_EQ(dict_compare_long(&a, &b), c.want_signed);
        EXPECT_EQ(dict_compare_uint(&a, &b), c.want_unsigned);
        EXPECT_EQ(dict_compare_ulong(&a, &b), c.want_unsigned);
        EXPECT_EQ(dict_compare_int(&b, &a), -c.want_signed);
    }
    // Only the addresses are compared; the values are never read.
    int32_t x[2];
    EXPECT_EQ(dict_compare_ptr(&x[0], &x[1]), -1);
    EXPECT_EQ(dict_compare_ptr(&x[1], &x[0]), 1);
    EXPECT_EQ(dict_compare_ptr(&x[1], &x[1]), 0);
}

TEST(DictCompare, StringsCompareAsSignedBytes) {
    struct Case {
        const char *a;
        const char *b;
        int32_t want;
    };
    const Case cases[] = {
        {"abc", "abc", 0},
        {"", "", 0},
        {"abc", "abd", -1},
        {"ab", "abc", -1},  // a prefix sorts before a longer ASCII continuation
        {"", "a", -1},
        {"\xC3\xA9t\xC3\xA9", "abc", -1},  // bytes of 0x80 and above sort before ASCII
        {"Z", "\x80", 1},
        // The end of a string (0) is compared like any other byte, so a prefix sorts after a
        // continuation whose next byte is 0x80 or above.
        {"ab", "ab\xC3\xA9", 1},
        {"ab\xFF", "ab", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        // Results are exactly -1, 0 or 1, not just a sign. In "ab" against "ab\xC3\xA9" the
        // terminator 0 meets 0xC3, which is -61 as a signed byte, so the result is 1.
        EXPECT_EQ(dict_compare_str(c.a, c.b), c.want);
        EXPECT_EQ(dict_compare_str(c.b, c.a), -c.want);
    }
}

TEST(DictHash, Fnv1a32) {
    // No byte is mixed in, so the empty string yields the starting value itself.
    EXPECT_EQ(dict_hash_str(""), 2166136261u);
    // Reference values of 32-bit FNV-1a.
    EXPECT_EQ(dict_hash_str("a"), 0xE40C292Cu);
    EXPECT_EQ(dict_hash_str("foobar"), 0xBF9CF968u);
    // One round by hand: xor with the byte, then multiply modulo 2^32. The byte must enter as 255;
    // sign-extended it would flip all 32 bits.
    EXPECT_EQ(dict_hash_str("\xFF"), (2166136261u ^ 0xFFu) * 16777619u);
}

TEST(DictDeath, NullDictionaryIsAProgrammingError) {
    // Runs each death test in a freshly started copy of the test program instead of carrying on
    // from a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern fixes the file, function and condition in the message but accepts any line
    // number.
    EXPECT_DEATH(dict_free(nullptr),
                 "libdict/src/dict.cpp:[0-9]+ \\(dict_free\\) assertion failed: dct != NULL");
    EXPECT_DEATH(dict_itor_free(nullptr), "\\(dict_itor_free\\) assertion failed: itor != NULL");
}

}  // namespace
