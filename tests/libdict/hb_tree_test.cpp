#include "hb_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "libdict/counting_hooks.h"

namespace {

int32_t cmp_int(const void *a, const void *b) {
    const int x = *static_cast<const int *>(a);
    const int y = *static_cast<const int *>(b);
    return (x > y) - (x < y);
}

// Records every delete call so tests can see which entries left the tree.
std::vector<std::pair<void *, void *>> g_deleted;
void record_delete(void *key, void *datum) {
    g_deleted.emplace_back(key, datum);
}

int key_of(const void *key) {
    return *static_cast<const int *>(key);
}

// Stable storage for integer keys: the tree keeps pointers into it.
struct KeyPool {
    explicit KeyPool(int n) : keys(n) {
        for (int i = 0; i < n; ++i) {
            keys[i] = i;
        }
    }
    int *at(int k) { return &keys[k]; }
    std::vector<int> keys;
};

class HbTreeTest : public dict_test::CountedHooksTest {
protected:
    void SetUp() override {
        CountedHooksTest::SetUp();
        g_deleted.clear();
    }
};

hb_node *root_of(hb_tree *t) {
    return static_cast<hb_node *>(t->root);
}

void insert_keys(hb_tree *t, KeyPool &pool, std::initializer_list<int> keys) {
    for (int k : keys) {
        bool inserted = false;
        void **slot = hb_tree_insert(t, pool.at(k), &inserted);
        ASSERT_NE(slot, nullptr);
        ASSERT_TRUE(inserted);
        *slot = pool.at(k);
    }
}

// Checks every structural property from the outside, independently of hb_tree_verify.
void expect_matches(hb_tree *t, const std::map<int, int> &ref) {
    ASSERT_EQ(hb_tree_count(t), ref.size());
    hb_itor *it = hb_itor_new(t);
    ASSERT_NE(it, nullptr);
    auto r = ref.begin();
    for (bool ok = hb_itor_first(it); ok; ok = hb_itor_next(it), ++r) {
        ASSERT_NE(r, ref.end());
        EXPECT_EQ(key_of(hb_itor_key(it)), r->first);
        EXPECT_EQ(*static_cast<int *>(*hb_itor_data(it)), r->second);
    }
    EXPECT_EQ(r, ref.end());
    // Backwards as well, so that predecessor steps are covered.
    auto rr = ref.rbegin();
    for (bool ok = hb_itor_last(it); ok; ok = hb_itor_prev(it), ++rr) {
        ASSERT_NE(rr, ref.rend());
        EXPECT_EQ(key_of(hb_itor_key(it)), rr->first);
    }
    EXPECT_EQ(rr, ref.rend());
    hb_itor_free(it);
}

// Expected key for each ordered search, computed on the reference map; -1 means none.
void expect_ordered_searches(hb_tree *t, const std::map<int, int> &ref, int lo, int hi) {
    for (int probe = lo; probe <= hi; ++probe) {
        auto ge = ref.lower_bound(probe);
        auto gt = ref.upper_bound(probe);
        const int want_ge = ge != ref.end() ? ge->first : -1;
        const int want_gt = gt != ref.end() ? gt->first : -1;
        const int want_le = gt != ref.begin() ? std::prev(gt)->first : -1;
        const int want_lt = ge != ref.begin() ? std::prev(ge)->first : -1;
        auto got = [](tree_node_base *n) { return n != nullptr ? key_of(n->key) : -1; };
        SCOPED_TRACE("probe " + std::to_string(probe));
        EXPECT_EQ(got(tree_search_le_node(t, &probe)), want_le);
        EXPECT_EQ(got(tree_search_lt_node(t, &probe)), want_lt);
        EXPECT_EQ(got(tree_search_ge_node(t, &probe)), want_ge);
        EXPECT_EQ(got(tree_search_gt_node(t, &probe)), want_gt);
        // The datum searches return what was stored under the found key.
        void *d = tree_search_le(t, &probe);
        EXPECT_EQ(d != nullptr ? key_of(d) : -1, want_le);
        d = tree_search_gt(t, &probe);
        EXPECT_EQ(d != nullptr ? key_of(d) : -1, want_gt);
        d = hb_tree_search(t, &probe);
        EXPECT_EQ(d != nullptr, ref.count(probe) == 1);
    }
}

TEST_F(HbTreeTest, RandomInsertsAndRemovesStayBalancedAndMatchStdMap) {
    constexpr int kRange = 600;
    KeyPool pool(kRange);
    hb_tree *t = hb_tree_new(cmp_int, record_delete);
    ASSERT_NE(t, nullptr);
    std::map<int, int> ref;
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> pick(0, kRange - 1);
    size_t deletes_expected = 0;

    for (int step = 0; step < 6000; ++step) {
        const int k = pick(rng);
        // Grow for the first half, then lean towards removal so the tree shrinks again.
        const bool insert = step < 3000 ? (rng() % 4 != 0) : (rng() % 4 == 0);
        if (insert) {
            bool inserted = false;
            void **slot = hb_tree_insert(t, pool.at(k), &inserted);
            ASSERT_NE(slot, nullptr);
            EXPECT_EQ(inserted, ref.count(k) == 0);
            if (inserted) {
                EXPECT_EQ(*slot, nullptr);
                *slot = pool.at(k);
                ref[k] = k;
            } else {
                EXPECT_EQ(*slot, pool.at(k));  // the old datum is untouched
            }
        } else {
            const size_t before = g_deleted.size();
            const bool removed = hb_tree_remove(t, &k);
            EXPECT_EQ(removed, ref.erase(k) == 1);
            if (removed) {
                ++deletes_expected;
                ASSERT_EQ(g_deleted.size(), before + 1);
                // delete sees the removed entry, never the neighbour that took its place.
                EXPECT_EQ(key_of(g_deleted.back().first), k);
                EXPECT_EQ(key_of(g_deleted.back().second), k);
            } else {
                EXPECT_EQ(g_deleted.size(), before);
            }
        }
        ASSERT_TRUE(hb_tree_verify(t)) << "after step " << step;
        ASSERT_EQ(hb_tree_count(t), ref.size());
        if (step % 500 == 0) {
            expect_matches(t, ref);
            expect_ordered_searches(t, ref, -1, kRange);
            const double n = static_cast<double>(ref.size());
            // AVL height bound: below 1.4405 log2(n + 2).
            EXPECT_LE(static_cast<double>(hb_tree_height(t) + 1), 1.4405 * std::log2(n + 2) + 1e-9);
        }
    }
    expect_matches(t, ref);
    expect_ordered_searches(t, ref, -1, kRange);
    EXPECT_EQ(g_deleted.size(), deletes_expected);
    EXPECT_GT(t->rotations, 0u);

    const size_t left = ref.size();
    EXPECT_EQ(hb_tree_free(t), left);
    EXPECT_EQ(g_deleted.size(), deletes_expected + left);
}

TEST_F(HbTreeTest, AscendingAndZigZagInsertsRotateOnceAndTwice) {
    KeyPool pool(4);
    struct Case {
        std::initializer_list<int> keys;
        uint64_t rotations;
    };
    for (const Case &c : {Case{{1, 2, 3}, 1}, Case{{3, 1, 2}, 2}, Case{{3, 2, 1}, 1}, Case{{1, 3, 2}, 2}}) {
        hb_tree *t = hb_tree_new(cmp_int, nullptr);
        insert_keys(t, pool, c.keys);
        hb_node *root = root_of(t);
        EXPECT_EQ(key_of(root->key), 2);
        EXPECT_EQ(root->bal, 0);
        EXPECT_EQ(root->parent, nullptr);
        EXPECT_EQ(key_of(root->llink->key), 1);
        EXPECT_EQ(key_of(root->rlink->key), 3);
        EXPECT_EQ(t->rotations, c.rotations);
        EXPECT_TRUE(hb_tree_verify(t));
        EXPECT_EQ(hb_tree_free(t), 3u);
    }
}

uint64_t g_compares = 0;
int32_t counting_cmp_int(const void *a, const void *b) {
    ++g_compares;
    return cmp_int(a, b);
}

// Keys in order are the common input: each one is placed with one comparison (against the
// last inserted key, at an end) or two (against it and its neighbour), a repeat is found the
// same way, and a key elsewhere takes the full descent; the shape stays balanced throughout.
TEST_F(HbTreeTest, OrderedRunsCompareOnceOrTwiceAndMixedInsertsStayBalanced) {
    constexpr int kRange = 1200;
    KeyPool pool(kRange);
    hb_tree *t = hb_tree_new(counting_cmp_int, nullptr);
    ASSERT_NE(t, nullptr);
    std::map<int, int> ref;
    auto add = [&](int k) {
        insert_keys(t, pool, {k});
        ref[k] = k;
    };
    struct Run {
        const char *name;
        int from, to, step;
        uint64_t compares_each;
    };
    // Tens ascending from 600 (the last always the largest), tens descending below 600 (the
    // last always the smallest), then 11..19 (each between the last key and its successor 20).
    // The first key of a run is a jump away from the last one: it takes the descent.
    for (const Run &r : {Run{"ascending", 600, 1200, 10, 1}, Run{"descending", 590, -10, -10, 1},
                         Run{"between", 11, 20, 1, 2}}) {
        SCOPED_TRACE(r.name);
        for (int k = r.from; k != r.to; k += r.step) {
            g_compares = 0;
            add(k);
            if (k != r.from) {
                ASSERT_EQ(g_compares, r.compares_each) << "key " << k;
            }
        }
        ASSERT_TRUE(hb_tree_verify(t));
        EXPECT_LE(hb_tree_height(t) + 1, static_cast<uint64_t>(1.4405 * std::log2(ref.size() + 2)));
    }

    // A repeat of the last key, and of its neighbour, is found without a descent.
    for (int k : {19, 20}) {
        int probe = k;
        bool inserted = true;
        g_compares = 0;
        void **slot = hb_tree_insert(t, &probe, &inserted);
        ASSERT_NE(slot, nullptr);
        EXPECT_FALSE(inserted);
        EXPECT_EQ(*slot, pool.at(k));
        EXPECT_LE(g_compares, 2u);
    }
    expect_matches(t, ref);
    expect_ordered_searches(t, ref, -1, kRange);
    EXPECT_EQ(hb_tree_free(t), ref.size());
}

// The remembered node never outlives its tree's nodes: a removal, a clear (also the generic
// one), or a clone whose source goes leave every later insert correct (ASan sees a stale one).
TEST_F(HbTreeTest, InsertsAfterRemoveClearAndCloneStayCorrect) {
    KeyPool pool(64);
    struct Case {
        const char *name;
        void (*change)(hb_tree **t, KeyPool &pool);
    };
    const Case cases[] = {
        {"remove last inserted", [](hb_tree **t, KeyPool &pool) { hb_tree_remove(*t, pool.at(9)); }},
        {"remove its neighbour", [](hb_tree **t, KeyPool &pool) { hb_tree_remove(*t, pool.at(8)); }},
        {"remove a two-child node", [](hb_tree **t, KeyPool &pool) { hb_tree_remove(*t, pool.at(3)); }},
        {"hb clear", [](hb_tree **t, KeyPool &) { hb_tree_clear(*t); }},
        {"generic clear", [](hb_tree **t, KeyPool &) { tree_clear(*t); }},
        {"clone, source freed",
         [](hb_tree **t, KeyPool &) {
             hb_tree *copy = hb_tree_clone(*t, nullptr);
             ASSERT_NE(copy, nullptr);
             hb_tree_free(*t);
             *t = copy;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        hb_tree *t = hb_tree_new(cmp_int, nullptr);
        insert_keys(t, pool, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
        c.change(&t, pool);
        std::map<int, int> ref;
        for (int k = 0; k < 10; ++k) {
            if (hb_tree_search(t, pool.at(k)) != nullptr) {
                ref[k] = k;
            }
        }
        for (int k : {10, 9, 8, 3, 11, 20, 19, 12}) {
            bool inserted = false;
            void **slot = hb_tree_insert(t, pool.at(k), &inserted);
            ASSERT_NE(slot, nullptr);
            EXPECT_EQ(inserted, ref.count(k) == 0) << "key " << k;
            *slot = pool.at(k);
            ref[k] = k;
            ASSERT_TRUE(hb_tree_verify(t));
        }
        expect_matches(t, ref);
        hb_tree_free(t);
    }
}

TEST_F(HbTreeTest, DuplicateInsertKeepsDatumAndCount) {
    KeyPool pool(3);
    int other_key = 1;  // equal to pool key 1 under the compare, but a different address
    hb_tree *t = hb_tree_new(cmp_int, nullptr);
    insert_keys(t, pool, {0, 1, 2});
    bool inserted = true;
    void **slot = hb_tree_insert(t, &other_key, &inserted);
    ASSERT_NE(slot, nullptr);
    EXPECT_FALSE(inserted);
    EXPECT_EQ(*slot, pool.at(1));
    EXPECT_EQ(hb_tree_count(t), 3u);
    // The stored key is the first one, not the one just offered.
    hb_itor *it = hb_itor_new(t);
    ASSERT_TRUE(tree_iterator_search(it, &other_key));
    EXPECT_EQ(hb_itor_key(it), pool.at(1));
    hb_itor_free(it);
    // A NULL flag is allowed.
    EXPECT_EQ(hb_tree_insert(t, &other_key, nullptr), slot);
    hb_tree_free(t);
}

TEST_F(HbTreeTest, RemovingBalancedRootMovesPredecessorUpAndDeletesRemovedEntry) {
    KeyPool pool(4);
    hb_tree *t = hb_tree_new(cmp_int, record_delete);
    insert_keys(t, pool, {2, 1, 3});
    hb_node *root = root_of(t);
    ASSERT_EQ(root->bal, 0);
    const int two = 2;
    ASSERT_TRUE(hb_tree_remove(t, &two));
    // Same node record, now holding the predecessor's entry.
    EXPECT_EQ(root_of(t), root);
    EXPECT_EQ(key_of(root->key), 1);
    EXPECT_EQ(root->datum, pool.at(1));
    EXPECT_EQ(root->llink, nullptr);
    ASSERT_EQ(g_deleted.size(), 1u);
    EXPECT_EQ(g_deleted[0].first, pool.at(2));
    EXPECT_EQ(g_deleted[0].second, pool.at(2));
    EXPECT_TRUE(hb_tree_verify(t));

    const int missing = 7;
    EXPECT_FALSE(hb_tree_remove(t, &missing));
    EXPECT_EQ(g_deleted.size(), 1u);
    EXPECT_EQ(hb_tree_count(t), 2u);
    hb_tree_free(t);
}

TEST_F(HbTreeTest, IteratorsRestartOrStayInvalid) {
    KeyPool pool(6);
    hb_tree *t = hb_tree_new(cmp_int, nullptr);
    insert_keys(t, pool, {3, 1, 4, 5, 2});
    hb_itor *it = hb_itor_new(t);
    ASSERT_NE(it, nullptr);
    EXPECT_FALSE(hb_itor_valid(it));
    EXPECT_EQ(hb_itor_key(it), nullptr);
    EXPECT_EQ(hb_itor_data(it), nullptr);

    EXPECT_TRUE(hb_itor_next(it));  // fresh iterator starts at the smallest key
    EXPECT_EQ(key_of(hb_itor_key(it)), 1);
    EXPECT_TRUE(hb_itor_nextn(it, 3));
    EXPECT_EQ(key_of(hb_itor_key(it)), 4);
    EXPECT_FALSE(hb_itor_nextn(it, 2));  // steps past the end
    EXPECT_FALSE(hb_itor_valid(it));
    EXPECT_TRUE(hb_itor_prev(it));  // invalid restarts at the largest key
    EXPECT_EQ(key_of(hb_itor_key(it)), 5);
    EXPECT_TRUE(hb_itor_prevn(it, 0));
    EXPECT_TRUE(hb_itor_prevn(it, 4));
    EXPECT_EQ(key_of(hb_itor_key(it)), 1);
    *hb_itor_data(it) = pool.at(0);
    EXPECT_EQ(hb_tree_search(t, pool.at(1)), pool.at(0));
    hb_itor_invalidate(it);
    EXPECT_FALSE(hb_itor_valid(it));

    // The generic steps do not restart.
    EXPECT_FALSE(tree_iterator_next(it));
    EXPECT_FALSE(tree_iterator_valid(it));
    EXPECT_FALSE(tree_iterator_prev(it));
    EXPECT_FALSE(tree_iterator_next_n(it, 1));
    EXPECT_TRUE(tree_iterator_first(it));
    EXPECT_TRUE(tree_iterator_next_n(it, 4));
    EXPECT_EQ(key_of(tree_iterator_key(it)), 5);
    EXPECT_FALSE(tree_iterator_next_n(it, 1));
    EXPECT_TRUE(tree_iterator_last(it));
    EXPECT_TRUE(tree_iterator_prev_n(it, 2));
    EXPECT_EQ(key_of(tree_iterator_key(it)), 3);
    EXPECT_EQ(*tree_iterator_data(it), pool.at(3));

    const int probe = 0;
    EXPECT_FALSE(tree_iterator_search_le(it, &probe));
    EXPECT_TRUE(tree_iterator_search_gt(it, &probe));
    EXPECT_EQ(key_of(tree_iterator_key(it)), 1);
    const int six = 6;
    EXPECT_TRUE(tree_iterator_search_lt(it, &six));
    EXPECT_EQ(key_of(tree_iterator_key(it)), 5);
    EXPECT_FALSE(tree_iterator_search_ge(it, &six));
    EXPECT_FALSE(tree_iterator_search(it, &six));
    hb_itor_free(it);

    hb_tree *empty = hb_tree_new(cmp_int, nullptr);
    hb_itor *eit = hb_itor_new(empty);
    EXPECT_FALSE(hb_itor_first(eit));
    EXPECT_FALSE(hb_itor_next(eit));
    EXPECT_FALSE(hb_itor_prev(eit));
    tree_iterator_free(eit);
    hb_tree_free(empty);
    hb_tree_free(t);
}

std::vector<int> g_visited;
bool visit_all(const void *key, void *) {
    g_visited.push_back(key_of(key));
    return true;
}
bool visit_first(const void *key, void *) {
    g_visited.push_back(key_of(key));
    return false;
}

TEST_F(HbTreeTest, TraverseMinMaxAndOrderedSearchEnds) {
    KeyPool pool(10);
    hb_tree *t = hb_tree_new(cmp_int, nullptr);
    EXPECT_EQ(hb_tree_traverse(t, visit_all), 0u);
    EXPECT_EQ(hb_tree_min(t), nullptr);
    EXPECT_EQ(hb_tree_max(t), nullptr);
    insert_keys(t, pool, {5, 3, 8, 1, 4});
    g_visited.clear();
    EXPECT_EQ(hb_tree_traverse(t, visit_all), 5u);
    EXPECT_EQ(g_visited, (std::vector<int>{1, 3, 4, 5, 8}));
    g_visited.clear();
    EXPECT_EQ(hb_tree_traverse(t, visit_first), 1u);
    EXPECT_EQ(g_visited, (std::vector<int>{1}));
    EXPECT_EQ(key_of(hb_tree_min(t)), 1);
    EXPECT_EQ(key_of(hb_tree_max(t)), 8);

    const int below = 0;
    const int above = 9;
    EXPECT_EQ(tree_search_le_node(t, &below), nullptr);
    ASSERT_NE(tree_search_le_node(t, &above), nullptr);
    EXPECT_EQ(key_of(tree_search_le_node(t, &above)->key), 8);
    EXPECT_EQ(tree_search_gt_node(t, &above), nullptr);
    hb_tree_free(t);
}

TEST_F(HbTreeTest, ShapeMeasures) {
    KeyPool pool(9);
    hb_tree *t = hb_tree_new(cmp_int, nullptr);
    EXPECT_EQ(hb_tree_height(t), 0u);
    EXPECT_EQ(hb_tree_pathlen(t), 0u);
    EXPECT_EQ(tree_min_leaf_depth(t), 0u);
    insert_keys(t, pool, {1});
    EXPECT_EQ(hb_tree_height(t), 0u);
    EXPECT_EQ(tree_max_leaf_depth(t), 1u);
    // Ascending 1..7 ends as the perfect tree rooted at 4.
    insert_keys(t, pool, {2, 3, 4, 5, 6, 7});
    EXPECT_EQ(key_of(root_of(t)->key), 4);
    EXPECT_EQ(hb_tree_height(t), 2u);
    EXPECT_EQ(hb_tree_mheight(t), 2u);
    EXPECT_EQ(hb_tree_pathlen(t), 10u);  // 0 + 2*1 + 4*2
    EXPECT_EQ(tree_min_leaf_depth(t), 3u);
    EXPECT_EQ(tree_max_leaf_depth(t), 3u);
    insert_keys(t, pool, {8});
    EXPECT_EQ(hb_tree_height(t), 3u);
    EXPECT_EQ(hb_tree_mheight(t), 2u);
    EXPECT_EQ(hb_tree_pathlen(t), 13u);
    EXPECT_EQ(tree_min_leaf_depth(t), 3u);
    EXPECT_EQ(tree_max_leaf_depth(t), 4u);
    hb_tree_free(t);
}

TEST_F(HbTreeTest, ClearDeletesEveryEntryAndTreeIsReusable) {
    KeyPool pool(2000);
    hb_tree *t = hb_tree_new(cmp_int, record_delete);
    for (int k = 0; k < 2000; ++k) {
        *hb_tree_insert(t, pool.at(k), nullptr) = pool.at(k);
    }
    EXPECT_EQ(hb_tree_clear(t), 2000u);
    EXPECT_EQ(hb_tree_count(t), 0u);
    EXPECT_EQ(t->root, nullptr);
    ASSERT_EQ(g_deleted.size(), 2000u);
    std::vector<int> keys;
    for (auto &[k, d] : g_deleted) {
        EXPECT_EQ(k, d);
        keys.push_back(key_of(k));
    }
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(std::unique(keys.begin(), keys.end()), keys.end());
    EXPECT_TRUE(hb_tree_verify(t));

    // The two clears differ only in order: the height-balanced one releases leaves first, the
    // generic one a node before its left and then its right subtree.
    auto deleted_keys = [] {
        std::vector<int> order;
        for (auto &[k, d] : g_deleted) {
            order.push_back(key_of(k));
        }
        g_deleted.clear();
        return order;
    };
    g_deleted.clear();
    insert_keys(t, pool, {5, 3, 7, 6});  // 5 at the root, 3 left, 7 right with 6 below it
    EXPECT_EQ(hb_tree_clear(t), 4u);
    EXPECT_EQ(deleted_keys(), (std::vector<int>{3, 6, 7, 5}));
    insert_keys(t, pool, {5, 3, 7, 6});
    EXPECT_EQ(tree_clear(t), 4u);
    EXPECT_EQ(deleted_keys(), (std::vector<int>{5, 3, 7, 6}));
    EXPECT_EQ(t->root, nullptr);
    EXPECT_EQ(hb_tree_count(t), 0u);
    EXPECT_EQ(hb_tree_free(t), 0u);
}

// Deep-copies heap string keys and datums for the clone test.
char *copy_str(const char *s) {
    auto *p = static_cast<char *>(dict_test::counting_alloc(std::strlen(s) + 1));
    std::strcpy(p, s);
    return p;
}
void clone_strs(void **key, void **datum) {
    *key = copy_str(static_cast<char *>(*key));
    *datum = copy_str(static_cast<char *>(*datum));
}
void free_strs(void *key, void *datum) {
    dict_test::counting_free(key);
    dict_test::counting_free(datum);
}
int32_t cmp_str(const void *a, const void *b) {
    return std::strcmp(static_cast<const char *>(a), static_cast<const char *>(b));
}

TEST_F(HbTreeTest, CloneCopiesShapeAndDeepCopiesThroughCallback) {
    hb_tree *t = hb_tree_new(cmp_str, free_strs);
    for (int i = 0; i < 50; ++i) {
        const std::string k = "k" + std::to_string(i * 7 % 50);
        *hb_tree_insert(t, copy_str(k.c_str()), nullptr) = copy_str(("v" + k).c_str());
    }
    hb_tree *deep = hb_tree_clone(t, clone_strs);
    ASSERT_NE(deep, nullptr);
    EXPECT_TRUE(hb_tree_verify(deep));
    EXPECT_EQ(hb_tree_count(deep), 50u);
    EXPECT_EQ(deep->rotations, t->rotations);
    EXPECT_EQ(hb_tree_pathlen(deep), hb_tree_pathlen(t));
    for (auto a = tree_node_min(t->root), b = tree_node_min(deep->root); a != nullptr || b != nullptr;
         a = tree_node_next(a), b = tree_node_next(b)) {
        ASSERT_TRUE(a != nullptr && b != nullptr);
        EXPECT_STREQ(static_cast<char *>(a->key), static_cast<char *>(b->key));
        EXPECT_STREQ(static_cast<char *>(a->datum), static_cast<char *>(b->datum));
        EXPECT_NE(a->key, b->key);  // deep copy
        EXPECT_EQ(static_cast<hb_node *>(a)->bal, static_cast<hb_node *>(b)->bal);
    }
    // The copy is independent: removing from it leaves the source intact.
    EXPECT_TRUE(hb_tree_remove(deep, "k3"));
    EXPECT_NE(hb_tree_search(t, "k3"), nullptr);
    EXPECT_EQ(hb_tree_free(deep), 49u);

    // Without a callback the copy shares entries; free it without deleting them.
    hb_tree *shallow = hb_tree_clone(t, nullptr);
    ASSERT_NE(shallow, nullptr);
    EXPECT_EQ(hb_tree_search(shallow, "k9"), hb_tree_search(t, "k9"));
    shallow->del = nullptr;
    EXPECT_EQ(hb_tree_free(shallow), 50u);
    EXPECT_EQ(hb_tree_free(t), 50u);
}

int g_allocs_left = 0;
void *failing_alloc(size_t size) {
    if (g_allocs_left-- <= 0) {
        return nullptr;
    }
    return dict_test::counting_alloc(size);
}

TEST_F(HbTreeTest, OutOfMemoryLeavesTreesConsistent) {
    KeyPool pool(30);
    hb_tree *t = hb_tree_new(cmp_int, record_delete);
    for (int k = 0; k < 20; ++k) {
        *hb_tree_insert(t, pool.at(k), nullptr) = pool.at(k);
    }
    dict_alloc_hook = failing_alloc;

    g_allocs_left = 0;
    bool inserted = true;
    EXPECT_EQ(hb_tree_insert(t, pool.at(25), &inserted), nullptr);
    EXPECT_TRUE(inserted);  // untouched on failure
    EXPECT_EQ(hb_tree_count(t), 20u);
    EXPECT_TRUE(hb_tree_verify(t));
    EXPECT_EQ(hb_tree_new(cmp_int, nullptr), nullptr);
    EXPECT_EQ(hb_itor_new(t), nullptr);

    // Clone failing at every possible point: no copy, no leak, and the shared entries are
    // never handed to delete (they still belong to the source).
    for (int budget = 0; budget <= 20; ++budget) {
        g_allocs_left = budget;
        EXPECT_EQ(hb_tree_clone(t, nullptr), nullptr) << budget;
        EXPECT_TRUE(g_deleted.empty());
    }
    g_allocs_left = 21;
    hb_tree *copy = hb_tree_clone(t, nullptr);
    ASSERT_NE(copy, nullptr);
    dict_alloc_hook = dict_test::counting_alloc;
    EXPECT_TRUE(hb_tree_verify(copy));
    copy->del = nullptr;
    hb_tree_free(copy);
    EXPECT_EQ(hb_tree_free(t), 20u);
}

TEST_F(HbTreeTest, VerifyReportsBrokenBalanceWithoutEndingProcess) {
    KeyPool pool(3);
    hb_tree *t = hb_tree_new(cmp_int, nullptr);
    insert_keys(t, pool, {0, 1, 2});
    root_of(t)->bal = 1;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(hb_tree_verify(t));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("(node_verify) verification failed: node->bal == (int)rheight - (int)lheight"),
              std::string::npos)
        << err;
    root_of(t)->bal = 0;
    t->count = 4;
    EXPECT_TRUE(hb_tree_verify(t));  // the count is only checked against emptiness
    t->count = 3;
    hb_tree_free(t);
}

TEST_F(HbTreeTest, NullTreeIsAProgrammingError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int key = 1;
    EXPECT_DEATH(hb_tree_insert(nullptr, &key, nullptr),
                 "\\(hb_tree_insert\\) assertion failed: tree != NULL");
    EXPECT_DEATH(tree_iterator_next(nullptr), "assertion failed: iterator != NULL");
}

}  // namespace
