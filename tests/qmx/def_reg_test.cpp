#include "def_reg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "support/test_util.h"
#include "xmlns.h"

namespace {

using tesk_test::X;

class DefReg : public ::testing::Test {
protected:
    void SetUp() override { def_reg_init(); }
    void TearDown() override { def_reg_cleanup(); }
    // Checked after TearDown: everything the registry allocated is given back by clean-up.
    tesk_test::AllocBalance balance_;
};

xmlns_t make_ns(const char *uri) {
    xmlns_t ns{};
    ns.ns_name = const_cast<xmlChar *>(X(uri));
    return ns;
}

TEST(DefRegHash, BucketsSpreadAndStayInRange) {
    std::set<uint32_t> used;
    for (int i = 0; i < 2000; ++i) {
        std::string key = "urn:example:" + std::to_string(i);
        uint32_t b = def_reg_hash_bucket(X(key.c_str()));
        ASSERT_LT(b, DEF_REG_NUM_BUCKETS);
        used.insert(b);
    }
    EXPECT_GT(used.size(), 240u);
    EXPECT_EQ(def_reg_hash_bucket(X("")), 0u);
}

TEST_F(DefReg, NamespacesAddFindDelete) {
    xmlns_t a = make_ns("urn:a");
    xmlns_t b = make_ns("urn:b");
    EXPECT_EQ(def_reg_add_ns(&a), NO_ERR);
    EXPECT_EQ(def_reg_add_ns(&b), NO_ERR);
    xmlns_t a2 = make_ns("urn:a");
    EXPECT_EQ(def_reg_add_ns(&a2), ERR_DUPLICATE_ENTRY);
    EXPECT_EQ(def_reg_add_ns(nullptr), ERR_MISSING_PARAMETER);
    EXPECT_EQ(def_reg_find_ns(X("urn:a")), &a);
    EXPECT_EQ(def_reg_find_ns(X("urn:b")), &b);
    EXPECT_EQ(def_reg_find_ns(X("urn:c")), nullptr);
    EXPECT_EQ(def_reg_find_ns(X("urn:")), nullptr);
    EXPECT_EQ(def_reg_find_ns(nullptr), nullptr);

    def_reg_del_ns(X("urn:a"));
    EXPECT_EQ(def_reg_find_ns(X("urn:a")), nullptr);
    EXPECT_EQ(def_reg_find_ns(X("urn:b")), &b);
    def_reg_del_ns(X("urn:unknown"));
    def_reg_del_ns(nullptr);
    // the record was not freed with its entry and can be registered again
    EXPECT_EQ(def_reg_add_ns(&a), NO_ERR);
    EXPECT_EQ(def_reg_find_ns(X("urn:a")), &a);
}

TEST_F(DefReg, KindsAreSeparate) {
    xmlns_t ns = make_ns("ietf-interfaces");
    qmx_modcache_t *mc = qmx_new_modcache(X("ietf-interfaces"), 1);
    ASSERT_NE(mc, nullptr);
    EXPECT_EQ(def_reg_add_ns(&ns), NO_ERR);
    EXPECT_EQ(def_reg_add_modcache(mc), NO_ERR);  // same text, other kind
    EXPECT_EQ(def_reg_find_modcache(X("ietf-interfaces")), mc);
    EXPECT_EQ(def_reg_find_ns(X("ietf-interfaces")), &ns);
    EXPECT_EQ(def_reg_add_modcache(mc), ERR_DUPLICATE_ENTRY);
    def_reg_del_modcache(X("ietf-interfaces"));
    EXPECT_EQ(def_reg_find_modcache(X("ietf-interfaces")), nullptr);
    EXPECT_EQ(def_reg_find_ns(X("ietf-interfaces")), &ns);
    qmx_free_modcache(mc);
    EXPECT_EQ(qmx_new_modcache(nullptr, 0), nullptr);
    qmx_free_modcache(nullptr);
}

TEST_F(DefReg, ManyKeysInOneTable) {
    // more keys than buckets: chains must hold several entries each
    std::vector<std::string> uris;
    std::vector<xmlns_t> recs(1000);
    for (int i = 0; i < 1000; ++i) {
        uris.push_back("urn:test:" + std::to_string(i));
    }
    for (int i = 0; i < 1000; ++i) {
        recs[i] = make_ns(uris[i].c_str());
        ASSERT_EQ(def_reg_add_ns(&recs[i]), NO_ERR);
    }
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(def_reg_find_ns(X(uris[i].c_str())), &recs[i]) << i;
    }
    for (int i = 0; i < 1000; i += 2) {
        def_reg_del_ns(X(uris[i].c_str()));
    }
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(def_reg_find_ns(X(uris[i].c_str())) != nullptr, i % 2 == 1) << i;
    }
}

// The table grows as it fills: with far more keys than the first 256 buckets, the buckets
// that lookups report spread over the larger table, and every key stays reachable through
// each growth, including after deletions in between.
TEST_F(DefReg, TableGrowsWithItsEntries) {
    constexpr int kKeys = 20000;
    std::vector<std::string> uris;
    uris.reserve(kKeys);
    for (int i = 0; i < kKeys; ++i) {
        uris.push_back("urn:grow:" + std::to_string(i));
    }
    std::vector<xmlns_t> recs(kKeys);
    for (int i = 0; i < kKeys; ++i) {
        recs[i] = make_ns(uris[i].c_str());
        ASSERT_EQ(def_reg_add_ns(&recs[i]), NO_ERR) << i;
        if (i % 3 == 0 && i > 0) {
            def_reg_del_ns(X(uris[i - 1].c_str()));
        }
    }
    std::set<uint32_t> used;
    for (int i = 0; i < kKeys; ++i) {
        uint32_t bucket = 0;
        def_reg_entry_t *e = def_reg_find_node(DEF_NT_NSNODE, X(uris[i].c_str()), &bucket);
        const bool deleted = (i + 1) % 3 == 0 && i + 1 < kKeys;
        ASSERT_EQ(e != nullptr, !deleted) << i;
        EXPECT_EQ(bucket, def_reg_hash_bucket(X(uris[i].c_str()))) << i;
        EXPECT_LT(bucket, def_reg_bucket_count()) << i;
        if (e != nullptr) {
            EXPECT_EQ(e->data, &recs[i]);
        }
        used.insert(bucket);
    }
    // far more buckets than the first table had are in use
    EXPECT_GT(used.size(), 4 * DEF_REG_NUM_BUCKETS);
    EXPECT_EQ(def_reg_add_ns(&recs[kKeys - 1]), ERR_DUPLICATE_ENTRY);
    // clean-up gives the grown table back and starts over with the first buckets
    def_reg_cleanup();
    EXPECT_EQ(def_reg_bucket_count(), DEF_REG_NUM_BUCKETS);
    def_reg_init();
    EXPECT_EQ(def_reg_add_ns(&recs[0]), NO_ERR);
    EXPECT_EQ(def_reg_find_ns(X(uris[0].c_str())), &recs[0]);
}

TEST_F(DefReg, Sessions) {
    int blocks[3];
    auto *s7 = reinterpret_cast<ses_scb_t *>(&blocks[0]);
    auto *s70 = reinterpret_cast<ses_scb_t *>(&blocks[1]);
    auto *big = reinterpret_cast<ses_scb_t *>(&blocks[2]);
    EXPECT_EQ(def_reg_add_scb(7, s7), NO_ERR);
    EXPECT_EQ(def_reg_add_scb(70, s70), NO_ERR);
    EXPECT_EQ(def_reg_add_scb(4000000000u, big), NO_ERR);
    EXPECT_EQ(def_reg_add_scb(7, s70), ERR_DUPLICATE_ENTRY);
    EXPECT_EQ(def_reg_add_scb(8, nullptr), ERR_MISSING_PARAMETER);
    EXPECT_EQ(def_reg_find_scb(7), s7);
    EXPECT_EQ(def_reg_find_scb(70), s70);
    EXPECT_EQ(def_reg_find_scb(4000000000u), big);
    EXPECT_EQ(def_reg_find_scb(8), nullptr);
    def_reg_del_scb(7);
    EXPECT_EQ(def_reg_find_scb(7), nullptr);
    EXPECT_EQ(def_reg_find_scb(70), s70);
    def_reg_del_scb(12345);
    // 70 and the large id stay registered: clean-up must free their key holders
}

// Ids on both sides of the index's first size, of its growth and of its limit are found as
// registered, a deleted id is gone at once (also when its slot is taken again by another
// session), and clean-up forgets them all.
TEST_F(DefReg, SessionsFoundByIdAcrossTheIndex) {
    const uint32_t ids[] = {0, 1, 63, 64, 65, 1000, 65535, 65536, 70000, 4000000000u};
    constexpr size_t kCount = sizeof ids / sizeof ids[0];
    int blocks[2][kCount];
    const auto block = [&](int round, size_t i) { return reinterpret_cast<ses_scb_t *>(&blocks[round][i]); };
    for (size_t i = 0; i < kCount; ++i) {
        ASSERT_EQ(def_reg_add_scb(ids[i], block(0, i)), NO_ERR) << ids[i];
    }
    for (size_t i = 0; i < kCount; ++i) {
        EXPECT_EQ(def_reg_find_scb(ids[i]), block(0, i)) << ids[i];
        EXPECT_EQ(def_reg_find_scb(ids[i] + 7), nullptr) << ids[i] + 7;
        def_reg_del_scb(ids[i]);
        EXPECT_EQ(def_reg_find_scb(ids[i]), nullptr) << ids[i];
        ASSERT_EQ(def_reg_add_scb(ids[i], block(1, i)), NO_ERR) << ids[i];
        EXPECT_EQ(def_reg_find_scb(ids[i]), block(1, i)) << ids[i];
    }
    for (size_t i = 0; i < kCount; ++i) {
        def_reg_del_scb(ids[i]);
    }
    for (size_t i = 0; i < kCount; ++i) {
        EXPECT_EQ(def_reg_find_scb(ids[i]), nullptr) << ids[i];
    }
    // The first session after the last one went starts a fresh index; clean-up drops it.
    ASSERT_EQ(def_reg_add_scb(5, block(0, 0)), NO_ERR);
    EXPECT_EQ(def_reg_find_scb(5), block(0, 0));
    def_reg_cleanup();
    EXPECT_EQ(def_reg_find_scb(5), nullptr);
    def_reg_init();
}

TEST_F(DefReg, MustVisitPairsAreOrdered) {
    int objs[3] = {0, 0, 0};
    auto *a = reinterpret_cast<const obj_template_t *>(&objs[0]);
    auto *b = reinterpret_cast<const obj_template_t *>(&objs[1]);
    auto *c = reinterpret_cast<const obj_template_t *>(&objs[2]);
    EXPECT_EQ(def_reg_add_must_visit(a, b), NO_ERR);
    EXPECT_EQ(def_reg_add_must_visit(a, b), ERR_DUPLICATE_ENTRY);
    EXPECT_TRUE(def_reg_find_must_visit(a, b));
    EXPECT_FALSE(def_reg_find_must_visit(b, a));
    EXPECT_FALSE(def_reg_find_must_visit(a, c));
    EXPECT_EQ(def_reg_add_must_visit(b, c), NO_ERR);

    xmlns_t ns = make_ns("urn:kept");
    EXPECT_EQ(def_reg_add_ns(&ns), NO_ERR);
    def_reg_clean_must_visit();
    EXPECT_FALSE(def_reg_find_must_visit(a, b));
    EXPECT_FALSE(def_reg_find_must_visit(b, c));
    EXPECT_EQ(def_reg_find_ns(X("urn:kept")), &ns);
    EXPECT_EQ(def_reg_add_must_visit(a, b), NO_ERR);
}

TEST_F(DefReg, EmptyKeyIsNeverFound) {
    xmlns_t ns = make_ns("");
    EXPECT_EQ(def_reg_add_ns(&ns), NO_ERR);
    EXPECT_EQ(def_reg_find_ns(X("")), nullptr);
    // a second record under the empty key is not a duplicate, since the first cannot be found
    xmlns_t ns2 = make_ns("");
    EXPECT_EQ(def_reg_add_ns(&ns2), NO_ERR);
    uint32_t bucket = 99;
    EXPECT_EQ(def_reg_find_node(DEF_NT_NSNODE, X(""), &bucket), nullptr);
    EXPECT_EQ(bucket, 0u);
}

TEST(DefRegLife, CleanupWithoutInitAndTwice) {
    def_reg_cleanup();
    def_reg_cleanup();
    EXPECT_EQ(def_reg_find_ns(X("urn:a")), nullptr);
    def_reg_init();
    def_reg_init();
    xmlns_t ns = make_ns("urn:a");
    EXPECT_EQ(def_reg_add_ns(&ns), NO_ERR);
    def_reg_cleanup();
    EXPECT_EQ(def_reg_find_ns(X("urn:a")), nullptr);
    // after clean-up the registry starts empty again
    def_reg_init();
    EXPECT_EQ(def_reg_add_ns(&ns), NO_ERR);
    def_reg_cleanup();
}

}  // namespace
