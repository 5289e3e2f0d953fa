// The hash form of a keyed list's key index: lookups answer as the ordered form does (several
// keys, twins, deleted and removed entries, keys given after the entry, swaps), values of
// other types whose texts equal a key's are found, an entry whose key changed in place leaves
// nothing behind when it goes, churn past many growths keeps every live entry findable, and a
// refused allocation while the table is made or grows changes nothing.

#include "val_keyhash.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "qmx/obj_test_builders.h"
#include "qmx/val_test_builders.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "support/test_util.h"
#include "val.h"
#include "val_child.h"
#include "val_cmp.h"
#include "xml_util.h"

namespace {

using obj_build::Schema;
using tesk_test::X;
using val_build::Values;

// A key tuple of the two-key list: name, then port.
struct Keys {
    std::string name;
    uint32_t port;
};

class ValKeyHashTest : public ::testing::Test {
protected:
    void SetUp() override {
        mod_ = schema_.module("m", "m");
        top_ = schema_.make(OBJ_KIND_CONTAINER, "top", nullptr, mod_);
        pair_ = schema_.make(OBJ_KIND_LIST, "pair", top_);
        name_ = schema_.leaf("name", pair_);
        port_ = schema_.leaf("port", pair_, QMX_BT_UINT32);
        Schema::key(pair_, name_);
        Schema::key(pair_, port_);
        val_build::number_children(top_);
        val_build::number_children(pair_);
    }
    void TearDown() override { qmx_set_sort_system_ordered(false); }

    // The ordered form is built for a list kept sorted by its keys, the hash otherwise.
    void use_tree(bool tree) {
        pair_->def.list->ordersys = tree;
        pair_->def.list->sort_type = tree ? OBJ_SORT_ASCENDING : OBJ_SORT_NONE;
        qmx_set_sort_system_ordered(tree);
    }

    // Gives a list entry its key leaves, child first, and their index chain.
    void give_keys(val_value_t *entry, const Keys &keys) {
        val_value_t *name = vals_.str(name_, keys.name.c_str());
        val_value_t *port = vals_.u32(port_, keys.port);
        for (val_value_t *key : {name, port}) {
            ASSERT_EQ(val_child_add(key, entry), NO_ERR);
            ASSERT_EQ(val_add_test_valindex(entry, key), NO_ERR);
            vals_.release(key);
        }
    }
    val_value_t *entry(const Keys &keys) {
        val_value_t *val = vals_.node(pair_);
        give_keys(val, keys);
        return val;
    }
    val_value_t *find(val_value_t *top, const Keys &keys) {
        val_value_t *probe = entry(keys);
        val_value_t *found = val_child_find_same(probe, top, VAL_MATCH_SAME);
        val_free_value(probe);
        vals_.release(probe);
        return found;
    }
    // The list's header under top, even when every entry in it is deleted.
    val_child_hdr_t *hdr(val_value_t *top) {
        for (dlq_hdr_t *node = dlq_headNode(&top->v.hdrQ); node; node = dlq_nextNode(node)) {
            auto *h = dlq_rec<val_child_hdr_t>(node);
            if (!(node->tag & VAL_CH_TAG_SOLO) && h->obj == pair_) {
                return h;
            }
        }
        return nullptr;
    }
    void drop(val_value_t *val) {
        val_child_remove(val);
        val_free_value(val);
        vals_.release(val);
    }

    tesk_test::AllocBalance balance_;
    Schema schema_;
    Values vals_;
    qmx_module_t *mod_ = nullptr;
    obj_template_t *top_ = nullptr;
    obj_template_t *pair_ = nullptr;
    obj_template_t *name_ = nullptr;
    obj_template_t *port_ = nullptr;
};

// Each row runs its steps on a fresh list, once with the hash and once with the tree, and
// asks for keys: the answer is the entry of that step number, or none (-1). Steps: 'a' adds
// an entry with the keys, 'f' forces one in, 'n' adds one without keys, 'k' gives entry
// `target` the keys, 'd' / 'u' mark it deleted / not deleted, 'r' removes it, 's' swaps a new
// entry with the keys in for it.
TEST_F(ValKeyHashTest, HashAnswersAsTheTreeDoes) {
    struct Step {
        char op;
        Keys keys;
        int target;
    };
    struct Probe {
        Keys keys;
        int expect;
    };
    struct Case {
        const char *what;
        std::vector<Step> steps;
        std::vector<Probe> probes;
    };
    const Case cases[] = {
        {"both keys decide",
         {{'a', {"a", 1}, 0}, {'a', {"a", 2}, 0}, {'a', {"b", 1}, 0}},
         {{{"a", 1}, 0}, {{"a", 2}, 1}, {{"b", 1}, 2}, {{"b", 2}, -1}, {{"a", 3}, -1}}},
        {"a twin answers once the first is deleted",
         {{'a', {"a", 1}, 0}, {'a', {"a", 1}, 0}, {'a', {"b", 1}, 0}, {'d', {}, 0}},
         {{{"a", 1}, 1}, {{"b", 1}, 2}}},
        {"a forced twin, the first removed",
         {{'f', {"a", 1}, 0}, {'f', {"a", 1}, 0}, {'r', {}, 0}},
         {{{"a", 1}, 1}}},
        {"the deleted entry back beside its twin, which keeps the index",
         {{'a', {"a", 1}, 0}, {'a', {"b", 1}, 0}, {'d', {}, 0}, {'a', {"a", 1}, 0}, {'u', {}, 0}},
         {{{"a", 1}, 2}, {{"b", 1}, 1}}},
        {"every entry deleted",
         {{'a', {"a", 1}, 0}, {'a', {"b", 1}, 0}, {'d', {}, 0}, {'d', {}, 1}},
         {{{"a", 1}, -1}, {{"b", 1}, -1}}},
        {"keys given after the entry was added are not indexed",
         {{'n', {}, 0}, {'a', {"b", 1}, 0}, {'k', {"a", 1}, 0}},
         {{{"a", 1}, -1}, {{"b", 1}, 1}}},
        {"that entry removed, its keys added again",
         {{'n', {}, 0}, {'a', {"b", 1}, 0}, {'k', {"a", 1}, 0}, {'r', {}, 0}, {'a', {"a", 1}, 0}},
         {{{"a", 1}, 2}, {{"b", 1}, 1}}},
        {"removed entries are gone, the rest stay",
         {{'a', {"a", 1}, 0},
          {'a', {"b", 1}, 0},
          {'a', {"c", 1}, 0},
          {'a', {"d", 1}, 0},
          {'r', {}, 1},
          {'r', {}, 3}},
         {{{"a", 1}, 0}, {{"b", 1}, -1}, {{"c", 1}, 2}, {{"d", 1}, -1}}},
        {"a swap takes the new keys in and the old ones out",
         {{'a', {"a", 1}, 0}, {'a', {"b", 1}, 0}, {'s', {"c", 1}, 0}},
         {{{"a", 1}, -1}, {{"c", 1}, 2}, {{"b", 1}, 1}}},
    };
    for (const bool tree : {false, true}) {
        use_tree(tree);
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(tree ? "tree: " : "hash: ") + c.what);
            val_value_t *top = vals_.node(top_);
            std::vector<val_value_t *> made;
            tesk_test::LogCapture log(LOG_DEBUG_ERROR);  // a refused undelete reports itself
            for (const Step &s : c.steps) {
                val_value_t *target = s.op == 'a' || s.op == 'f' || s.op == 'n' ? nullptr : made[s.target];
                switch (s.op) {
                    case 'a':
                    case 'f':
                    case 'n':
                        made.push_back(s.op == 'n' ? vals_.node(pair_) : entry(s.keys));
                        ASSERT_EQ(s.op == 'f' ? val_child_add_force(made.back(), top)
                                              : val_child_add(made.back(), top),
                                  NO_ERR);
                        break;
                    case 'k':
                        give_keys(target, s.keys);
                        break;
                    case 'd':
                        val_child_mark_deleted(target);
                        break;
                    case 'u':
                        val_child_mark_undeleted(target);
                        break;
                    case 'r':
                        drop(target);
                        break;
                    case 's': {
                        made.push_back(entry(s.keys));
                        ASSERT_EQ(swap_child_value(made.back(), target), NO_ERR);
                        vals_.release(made.back());
                        break;
                    }
                }
            }
            ASSERT_TRUE(val_child_build_key_index(hdr(top)));
            EXPECT_EQ((hdr(top)->keystate & VAL_CH_KEY_HASHED) != 0, !tree);
            for (const Probe &p : c.probes) {
                val_value_t *want = p.expect < 0 ? nullptr : made[p.expect];
                EXPECT_EQ(find(top, p.keys), want) << p.keys.name << "," << p.keys.port;
            }
        }
    }
}

// A key compares equal to a value of another text-like type with the same text (a number
// given as a string, as a reader without the type makes it): the hash must send both to the
// same place. A changed text or number must not match.
TEST_F(ValKeyHashTest, KeysOfOtherTypesWithEqualTextsAreFound) {
    val_value_t *top = vals_.node(top_);
    val_value_t *e1 = entry({"eth0", 5});
    val_value_t *e2 = entry({"eth1", 12});
    ASSERT_EQ(vals_.adopt(e1, top), NO_ERR);
    ASSERT_EQ(vals_.adopt(e2, top), NO_ERR);
    ASSERT_TRUE(hdr(top)->keystate & VAL_CH_KEY_HASHED);
    struct Case {
        const char *name;
        const char *port;  // the port key given as a string value
        val_value_t *expect;
    };
    const Case cases[] = {
        {"eth0", "5", e1},
        {"eth1", "12", e2},
        {"eth1", "012", nullptr},
        {"eth0", "12", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + "," + c.port);
        val_value_t *probe = vals_.node(pair_);
        val_value_t *name = vals_.str(name_, c.name);
        val_value_t *port = vals_.str(name_, c.port);  // a string leaf standing for the port
        port->obj = port_;
        for (val_value_t *key : {name, port}) {
            ASSERT_EQ(val_child_add(key, probe), NO_ERR);
            ASSERT_EQ(val_add_test_valindex(probe, key), NO_ERR);
            vals_.release(key);
        }
        uint64_t hash = 0;
        ASSERT_TRUE(val_keyhash_of(probe, &hash));
        // the comparison's own verdict, which the hash must follow
        EXPECT_EQ(index_match(probe, e1) == 0 || index_match(probe, e2) == 0, c.expect != nullptr);
        EXPECT_EQ(val_child_find_same(probe, top, VAL_MATCH_SAME), c.expect);
    }
    // A wildcard key cannot be hashed: the header is compared entry by entry instead.
    val_value_t *wild = entry({"eth1", 0});
    val_value_t *port = val_child_find(wild, nullptr, X("port"));
    port->flags |= VAL_FL_WILDCARD;
    uint64_t hash = 0;
    EXPECT_FALSE(val_keyhash_of(wild, &hash));
    EXPECT_EQ(val_child_find_same(wild, top, VAL_MATCH_SAME), e2);
}

// An entry whose key text changed after it went in is no longer found by the old keys, and
// when it goes the table keeps nothing of it: a later probe of the old keys would otherwise
// compare against a freed entry.
TEST_F(ValKeyHashTest, AnEntryRenamedInPlaceLeavesNothingBehind) {
    for (const char *how : {"removed", "deleted", "swapped"}) {
        SCOPED_TRACE(how);
        val_value_t *top = vals_.node(top_);
        std::vector<val_value_t *> entries;
        for (int i = 0; i < 20; ++i) {  // past the first growth of the table
            entries.push_back(entry({"k" + std::to_string(i), 1}));
            ASSERT_EQ(vals_.adopt(entries.back(), top), NO_ERR);
        }
        val_value_t *renamed = entries[7];
        val_value_t *name = val_child_find(renamed, nullptr, X("name"));
        ASSERT_EQ(val_str_set(name, X("other"), 5), NO_ERR);
        EXPECT_EQ(find(top, {"k7", 1}), nullptr);
        const uint32_t indexed = val_child_index_count(hdr(top));
        if (std::string(how) == "removed") {
            val_child_remove(renamed);
            val_free_value(renamed);
        } else if (std::string(how) == "deleted") {
            val_child_mark_deleted(renamed);
        } else {
            ASSERT_EQ(swap_child_value(vals_.node(pair_), renamed), NO_ERR);
            val_free_value(renamed);
        }
        EXPECT_EQ(val_child_index_count(hdr(top)), indexed - 1);
        EXPECT_EQ(find(top, {"k7", 1}), nullptr);
        EXPECT_EQ(find(top, {"other", 1}), nullptr);
        for (int i : {0, 6, 8, 19}) {
            EXPECT_EQ(find(top, {"k" + std::to_string(i), 1}), entries[i]);
        }
    }
}

// Adds, removals, deletes and undeletes of entries with distinct keys, through many growths
// of the table and the moves back after each removal. After every step a key probed finds its
// entry while that one is linked and not deleted, and nothing otherwise; no entry ever stays
// outside the hash, so the hash gave every answer.
TEST_F(ValKeyHashTest, ChurnKeepsEveryLiveEntryFindable) {
    constexpr uint32_t kKeys = 5000;
    std::mt19937 rng(39);
    val_value_t *top = vals_.node(top_);
    std::map<uint32_t, val_value_t *> linked;  // key number -> entry
    std::vector<uint32_t> order;               // the linked key numbers, for a random pick
    auto name_of = [](uint32_t n) { return "s" + std::to_string((n * 7919u) % kKeys); };
    for (int step = 0; step < 12000; ++step) {
        const uint32_t roll = rng() % 10;
        const uint32_t pick = rng() % kKeys;
        if (roll < 6 || order.empty()) {
            if (!linked.count(pick)) {
                val_value_t *e = entry({name_of(pick), 1});
                ASSERT_EQ(vals_.adopt(e, top), NO_ERR);
                linked[pick] = e;
                order.push_back(pick);
            }
        } else {
            const size_t i = rng() % order.size();
            val_value_t *e = linked[order[i]];
            if (roll < 8) {
                linked.erase(order[i]);
                order[i] = order.back();
                order.pop_back();
                val_child_remove(e);
                val_free_value(e);
            } else if (e->flags & VAL_FL_DELETED) {
                val_child_mark_undeleted(e);
            } else {
                val_child_mark_deleted(e);
            }
        }
        const uint32_t probe = rng() % kKeys;
        const auto it = linked.find(probe);
        val_value_t *want = it == linked.end() || (it->second->flags & VAL_FL_DELETED) ? nullptr : it->second;
        ASSERT_EQ(find(top, {name_of(probe), 1}), want) << name_of(probe) << " at step " << step;
    }
    ASSERT_GT(linked.size(), 1000u);
    val_child_hdr_t *h = hdr(top);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->flags & VAL_CH_FL_DUPKEYS, 0u);
    EXPECT_NE(h->keystate & VAL_CH_KEY_HASHED, 0u);
    EXPECT_EQ(val_child_index_count(h), h->count);
    for (const auto &[n, e] : linked) {
        EXPECT_EQ(find(top, {name_of(n), 1}), (e->flags & VAL_FL_DELETED) ? nullptr : e) << name_of(n);
    }
}

// The hash is made with the second entry and grows with the seventh: a refused allocation
// there fails the add with nothing changed, and the entries already there are still found.
TEST_F(ValKeyHashTest, RefusedAllocationWhileTheTableIsMadeOrGrowsChangesNothing) {
    for (const int before : {1, 6, 12}) {
        SCOPED_TRACE(before);
        struct Subject {
            val_value_t *top;
            val_value_t *added;
        };
        auto make = [&] {
            Subject s{vals_.node(top_), nullptr};
            vals_.release(s.top);
            for (int i = 0; i < before; ++i) {
                val_value_t *e = entry({"k" + std::to_string(i), 2});
                vals_.release(e);
                EXPECT_EQ(val_child_add(e, s.top), NO_ERR);
            }
            s.added = entry({"new", 2});
            vals_.release(s.added);
            return s;
        };
        auto op = [&](Subject &s) { return val_child_add(s.added, s.top); };
        // Checked once the refusals are off; the probes go with the check.
        auto release = [&](Subject &s) {
            const bool added = val_child_is_linked(s.added);
            EXPECT_EQ(val_child_slot_count(val_child_find_obj(s.top, pair_)),
                      static_cast<uint32_t>(before) + (added ? 1 : 0));
            for (int i = 0; i < before; ++i) {
                EXPECT_NE(find(s.top, {"k" + std::to_string(i), 2}), nullptr) << i;
            }
            EXPECT_EQ(find(s.top, {"new", 2}), added ? s.added : nullptr);
            if (!added) {
                val_free_value(s.added);
            }
            val_free_value(s.top);
        };
        const uint32_t n = tesk_test::sweep_refusals(50, "add", make, op, release);
        EXPECT_GT(n, 1u) << "the add must allocate";
        EXPECT_LT(n, 50u);
    }
}

}  // namespace
