// Child slots and the key index: order of slots, add modes and duplicate rules, finding, the
// deleted mark, removal, system sort, choice clean-up on edits and the XPath walks; solo
// children (no header) beside headers, and how a solo child becomes a header.

#include "val_child.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "obj_child.h"
#include "qmx/obj_test_builders.h"
#include "qmx/val_test_builders.h"
#include "qmx/xpath_tree.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "support/test_util.h"
#include "val.h"
#include "val_filter.h"
#include "val_tree.h"
#include "val_unique.h"

namespace {

using obj_build::Schema;
using tesk_test::S;
using tesk_test::X;
using val_build::child_names;
using val_build::Values;

// Gives each test a small schema and a holder for values: a container top with the leaves a and b,
// the container box and the list item, whose key is the leaf name. Tests build values from these
// objects through vals_ and link them with the calls under test. The order in which SetUp makes
// the objects matters, because the expected strings such as "a box item" follow it.
class ValChildTest : public ::testing::Test {
protected:
    void SetUp() override {
        mod_ = schema_.module("m", "m");
        top_ = schema_.make(OBJ_KIND_CONTAINER, "top", nullptr, mod_);
        a_ = schema_.leaf("a", top_);
        b_ = schema_.leaf("b", top_);
        box_ = schema_.make(OBJ_KIND_CONTAINER, "box", top_);
        list_ = schema_.make(OBJ_KIND_LIST, "item", top_);
        name_ = schema_.leaf("name", list_);
        Schema::key(list_, name_);
        // Numbering comes after all children of top exist. A test that makes a further child of
        // top and depends on its place has to number the children again, as the nums and tags
        // tests do.
        val_build::number_children(top_);
        val_build::number_children(list_);
    }

    // The header of obj under parent; NULL when there is none (a solo child has none).
    val_child_hdr_t *hdr_of(const val_value_t *parent, const obj_template_t *obj) {
        // hdrQ holds two kinds of nodes in one queue: headers, and the nodes of solo children,
        // which belong to the value itself. Only the tag tells them apart.
        for (dlq_hdr_t *node = dlq_headNode(&parent->v.hdrQ); node; node = dlq_nextNode(node)) {
            auto *hdr = dlq_rec<val_child_hdr_t>(node);
            // The tag is tested before hdr is dereferenced. For a solo node the record around it
            // is not a header, so reading hdr->obj there would read another type's memory. This is
            // also why a solo child gives nullptr here, just like an object with no child at all.
            if (!(node->tag & VAL_CH_TAG_SOLO) && hdr->obj == obj) {
                return hdr;
            }
        }
        return nullptr;
    }

    // Members are destroyed in reverse order of declaration, so balance_ goes last, after the
    // values and the schema have given their memory back. For the same reason vals_ stands after
    // schema_: values go while the objects they point to still exist. Keep this order when adding
    // members.
    tesk_test::AllocBalance balance_;
    Schema schema_;
    Values vals_;
    qmx_module_t *mod_ = nullptr;
    obj_template_t *top_ = nullptr;
    obj_template_t *a_ = nullptr;
    obj_template_t *b_ = nullptr;
    obj_template_t *box_ = nullptr;
    obj_template_t *list_ = nullptr;
    obj_template_t *name_ = nullptr;
};

// The leaf b goes in before a, yet the walk gives a first: an add looks for the slot's place among
// the objects instead of appending it. The child found afterwards must also carry its parent link
// and its own text.
TEST_F(ValChildTest, HeadersFollowSchemaOrderNotAddOrder) {
    val_value_t *top = vals_.node(top_);
    ASSERT_EQ(val_child_add(vals_.str(b_, "2"), top), NO_ERR);
    ASSERT_EQ(val_child_add(vals_.str(a_, "1"), top), NO_ERR);
    EXPECT_EQ(child_names(top), "a b");
    EXPECT_EQ(val_child_count(top), 2u);
    val_value_t *a = val_child_find(top, nullptr, X("a"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->parent, top);
    EXPECT_EQ(S(a->v.str), "1");
}

// box is a container, so top may hold one live instance of it. A plain add checks that rule; the
// forced add skips the check and keeps both, which leaves a state that iteration has to cope with.
TEST_F(ValChildTest, SecondSingleInstanceIsRefusedUnlessForced) {
    val_value_t *top = vals_.node(top_);
    val_value_t *first = vals_.node(box_);
    val_value_t *second = vals_.node(box_);
    ASSERT_EQ(val_child_add(first, top), NO_ERR);
    EXPECT_EQ(val_child_add(second, top), ERR_DUPLICATE_ENTRY);
    // A refused value stays unlinked and still belongs to the caller. The test depends on this,
    // since it passes the same value to the forced add next.
    EXPECT_EQ(second->hdr, nullptr);
    ASSERT_EQ(val_child_add_force(second, top), NO_ERR);
    val_child_hdr_t *hdr = hdr_of(top, box_);
    ASSERT_NE(hdr, nullptr);
    // The length of valueQ and hdr->count agree here because both instances are live. They part
    // once an instance is marked deleted: it stays in the queue but leaves the count.
    EXPECT_EQ(dlq_count(&hdr->valueQ), 2u);
    EXPECT_EQ(hdr->count, 2u);
    // Iteration shows only the first instance of a single-instance header.
    EXPECT_EQ(val_child_first(top), first);
    EXPECT_EQ(val_child_next(first), nullptr);
}

// Each bad argument has its own status: a missing child or parent, a parent that cannot hold
// children (a leaf), and a child with no object. None of these calls may link anything.
TEST_F(ValChildTest, AddArgumentChecks) {
    val_value_t *top = vals_.node(top_);
    val_value_t *leaf = vals_.str(a_, "x");
    EXPECT_EQ(val_child_add(nullptr, top), ERR_MISSING_PARAMETER);
    EXPECT_EQ(val_child_add(leaf, nullptr), ERR_MISSING_PARAMETER);
    EXPECT_EQ(val_child_add(vals_.str(b_, "y"), leaf), ERR_WRONG_DATA_TYPE);
    val_value_t *noobj = vals_.node(a_);
    noobj->obj = nullptr;
    // The missing object is reported as an internal error as well as returned, and errs counts
    // those reports. It is built right before the call, so the count of one belongs to this call
    // alone.
    obj_build::InternalErrors errs;
    EXPECT_EQ(val_child_add(noobj, top), ERR_INT_NULL_PTR);
    EXPECT_EQ(errs.count(), 1u);
}

// An entry kept beside its twin, added or forced in alike, flags the header: once the indexed
// twin is deleted the scan still finds it. An entry without keys flags nothing unless forced.
TEST_F(ValChildTest, EqualKeysAreBothKeptSecondOutsideIndex) {
    // Both ways of adding run through the same checks, because the flag and the index must not
    // depend on which of them brought the twin in. Only the last check, on an entry without keys,
    // expects a difference.
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force ? "forced" : "added");
        auto add = [&](val_value_t *entry, val_value_t *top) {
            return force ? val_child_add_force(entry, top) : val_child_add(entry, top);
        };
        val_value_t *top = vals_.node(top_);
        val_value_t *e1 = vals_.entry(list_, name_, "k");
        val_value_t *e2 = vals_.entry(list_, name_, "k");
        ASSERT_EQ(add(e1, top), NO_ERR);
        ASSERT_EQ(add(e2, top), NO_ERR);
        val_child_hdr_t *hdr = hdr_of(top, list_);
        ASSERT_NE(hdr, nullptr);
        EXPECT_EQ(hdr->count, 2u);
        EXPECT_NE(hdr->flags & VAL_CH_FL_DUPKEYS, 0u);
        // The header holds two entries but the index only one: e1 came first and owns the key "k",
        // while e2 is linked and left out of the index. Looking up with e2 as the probe therefore
        // gives e1.
        EXPECT_EQ(val_child_index_count(hdr), 1u);
        EXPECT_EQ(val_child_index_find(hdr, e2), e1);
        EXPECT_EQ(val_child_find_same(e2, top, VAL_MATCH_SAME), e1);
        // Marking e1 takes it out of the index, and e2 was never in it, so an index lookup alone
        // would find nothing. VAL_CH_FL_DUPKEYS on the header is what makes the find go on to scan
        // the entries and reach e2.
        val_child_mark_deleted(e1);
        EXPECT_EQ(val_child_find_same(e2, top, VAL_MATCH_SAME), e2);

        // A separate parent, so that the flag set by the twins above cannot leak into this check.
        // It gets one entry with the key "k" and one with no key leaf, and the flag is expected in
        // the forced round only.
        val_value_t *other = vals_.node(top_);
        ASSERT_EQ(add(vals_.entry(list_, name_, "k"), other), NO_ERR);
        ASSERT_EQ(add(vals_.node(list_), other), NO_ERR);
        EXPECT_EQ((hdr_of(other, list_)->flags & VAL_CH_FL_DUPKEYS) != 0, force);
    }
}

// The key index looks beside the entry added last before it descends: keys in runs (numbered
// names, whose text order jumps at each new digit), runs downwards, keys between neighbours,
// repeats, and adds after the entries around that spot were removed must all stay findable.
TEST_F(ValChildTest, KeysInRunsJumpsAndAfterRemovalsAreAllFound) {
    struct Case {
        const char *name;
        std::vector<std::string> keys;
    };
    std::vector<std::string> numbered;
    // Text order differs from number order: "eth10" is added right after "eth9" but sorts between
    // "eth1" and "eth2". Going up to 119 gives such jumps both at 10 and at 100, where the place
    // beside the last added entry is the wrong one.
    for (int i = 0; i < 120; ++i) {
        numbered.push_back("eth" + std::to_string(i));
    }
    const Case cases[] = {
        {"numbered", numbered},
        {"downwards", {"z", "y", "x", "w", "m", "l", "k", "b", "a"}},
        {"between and repeated", {"a", "z", "m", "n", "o", "n", "b", "c", "y", "x", "a", "p"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        val_value_t *top = vals_.node(top_);
        std::vector<val_value_t *> first_of;  // the entry each key was first added with
        for (const std::string &key : c.keys) {
            val_value_t *entry = vals_.entry(list_, name_, key.c_str());
            ASSERT_EQ(val_child_add(entry, top), NO_ERR);
            // The entry that answers is stored, not the one just added. For a repeated key that is
            // the earlier one: in the third case the second "n" gives the entry added fourth, and
            // the second "a" the very first entry.
            first_of.push_back(val_child_find_same(entry, top, VAL_MATCH_SAME));
            ASSERT_NE(first_of.back(), nullptr) << key;
        }
        val_child_hdr_t *hdr = hdr_of(top, list_);
        ASSERT_NE(hdr, nullptr);
        // Asserts that the index is there, whichever add built it, before its count is compared
        // below.
        ASSERT_TRUE(val_child_build_key_index(hdr));
        // Every key finds the entry it was first added with; repeats stay outside the index.
        for (size_t i = 0; i < c.keys.size(); ++i) {
            EXPECT_EQ(S(val_child_first(first_of[i])->v.str), c.keys[i]);
        }
        // The set gives the number of keys the index should hold: 120 of 120, 9 of 9, and 10 of 12
        // in the third case, where "a" and "n" come twice.
        const std::set<std::string> distinct(c.keys.begin(), c.keys.end());
        EXPECT_EQ(val_child_index_count(hdr), distinct.size());

        // Take out the entry added last and the first one, then add their keys again and one
        // beside each: the new entries are found, the index stays whole.
        for (val_value_t *gone : {first_of.back(), first_of.front()}) {
            // The order matters: the entry is unlinked while it is still valid, then freed, and
            // then vals_ is told to forget it, or the holder would free it a second time.
            val_child_remove(gone);
            val_free_value(gone);
            vals_.release(gone);
        }
        // The removed keys come back, each with a longer neighbour. In the first case these are
        // "eth119", "eth0", "eth1190" and "eth00", none of which is still present, so each add
        // must find its place again.
        for (const std::string &key :
             {c.keys.back(), c.keys.front(), c.keys.back() + "0", c.keys.front() + "0"}) {
            val_value_t *entry = vals_.entry(list_, name_, key.c_str());
            ASSERT_EQ(val_child_add(entry, top), NO_ERR);
            // Where a repeat stayed outside the index, the first live entry with the keys answers.
            val_value_t *found = val_child_find_same(entry, top, VAL_MATCH_SAME);
            ASSERT_NE(found, nullptr) << key;
            EXPECT_EQ(S(val_child_first(found)->v.str), key);
            // Only the cases without repeats can demand the new entry itself. In the third case
            // the second "a" outlived the removal of the first and stands before the new one, so
            // it may answer in its place.
            if (distinct.size() == c.keys.size()) {
                EXPECT_EQ(found, entry) << key;
            }
        }
    }
}

// Twins forced in on both adds. The index knows only e1, so the test reads the two lookups side by
// side once e1 is deleted: the index has no answer, while the find that honours the flag still
// gives the second entry.
TEST_F(ValChildTest, ForcedEqualKeysFlagTheHeaderAndFindScans) {
    val_value_t *top = vals_.node(top_);
    val_value_t *e1 = vals_.entry(list_, name_, "k");
    val_value_t *e2 = vals_.entry(list_, name_, "k");
    ASSERT_EQ(val_child_add_force(e1, top), NO_ERR);
    ASSERT_EQ(val_child_add_force(e2, top), NO_ERR);
    val_child_hdr_t *hdr = hdr_of(top, list_);
    EXPECT_NE(hdr->flags & VAL_CH_FL_DUPKEYS, 0u);
    // The scan finds the first live entry with the keys: with it deleted, the second.
    val_child_mark_deleted(e1);
    EXPECT_EQ(val_child_index_find(hdr, e2), nullptr);
    // e1 serves as the probe although it is marked deleted. A probe only lends its object and
    // keys; whether it is linked or live itself plays no part in the match.
    EXPECT_EQ(val_child_find_same(e1, top, VAL_MATCH_SAME), e2);
}

// e1 and e2 have the same keys, and only e1 is indexed. Removal has to check that the indexed
// entry is the very one being removed; going by the keys alone, removing e2 would drop e1 from the
// index.
TEST_F(ValChildTest, RemovingAnEntryOutsideTheIndexKeepsTheIndexedTwin) {
    val_value_t *top = vals_.node(top_);
    val_value_t *e1 = vals_.entry(list_, name_, "k");
    val_value_t *e2 = vals_.entry(list_, name_, "k");
    ASSERT_EQ(val_child_add(e1, top), NO_ERR);
    ASSERT_EQ(val_child_add(e2, top), NO_ERR);
    val_child_hdr_t *hdr = hdr_of(top, list_);
    val_child_remove(e2);
    EXPECT_EQ(val_child_index_find(hdr, e1), e1);
    val_child_mark_deleted(e2);  // an unlinked value: nothing to adjust
    val_free_value(e2);
    vals_.release(e2);
    EXPECT_EQ(val_child_find_same(e1, top, VAL_MATCH_SAME), e1);
}

// A deleted mark leaves the value linked but hides it from iteration, finds and counts, and takes
// a list entry out of the key index. Taking the mark off must undo all of this, index entry
// included.
TEST_F(ValChildTest, DeletedMarkHidesAndUnmarkRestores) {
    val_value_t *top = vals_.node(top_);
    val_value_t *leaf = vals_.str(a_, "x");
    val_value_t *e1 = vals_.entry(list_, name_, "k1");
    val_value_t *e2 = vals_.entry(list_, name_, "k2");
    ASSERT_EQ(val_child_add(leaf, top), NO_ERR);
    ASSERT_EQ(val_child_add(e1, top), NO_ERR);
    ASSERT_EQ(val_child_add(e2, top), NO_ERR);
    // The header is fetched before the marks are set and used after them. That works because
    // marking unlinks nothing, so the header stays even when both of its entries are hidden.
    val_child_hdr_t *listhdr = hdr_of(top, list_);
    ASSERT_NE(listhdr, nullptr);

    val_child_mark_deleted(leaf);
    val_child_mark_deleted(e1);
    val_child_mark_deleted(e2);
    EXPECT_EQ(val_child_first(top), nullptr);
    EXPECT_EQ(val_child_find(top, nullptr, X("a")), nullptr);
    EXPECT_EQ(val_child_index_find(listhdr, e1), nullptr);
    EXPECT_EQ(val_child_count(top), 0u);
    EXPECT_EQ(val_child_find_same(e1, top, VAL_MATCH_SAME), nullptr);

    // e2 keeps its mark on purpose, so the checks below can tell restoring one entry from
    // restoring the whole header. The count of 2 is the leaf plus e1.
    val_child_mark_undeleted(leaf);
    val_child_mark_undeleted(e1);
    EXPECT_EQ(val_child_first(top), leaf);
    EXPECT_EQ(val_child_find(top, nullptr, X("a")), leaf);
    EXPECT_EQ(val_child_index_find(listhdr, e1), e1);
    EXPECT_EQ(val_child_index_find(listhdr, e2), nullptr);
    EXPECT_EQ(val_child_count(top), 2u);
}

// When a child is removed for good its slot must go too, or top would still look like a parent
// with children. The test takes out both leaves and then repeats the last removal on a value that
// is already unlinked.
TEST_F(ValChildTest, RemovingTheLastInstanceFreesItsHeader) {
    val_value_t *top = vals_.node(top_);
    val_value_t *leaf = vals_.str(a_, "x");
    val_value_t *other = vals_.str(b_, "y");
    ASSERT_EQ(val_child_add(leaf, top), NO_ERR);
    ASSERT_EQ(val_child_add(other, top), NO_ERR);
    val_child_remove(leaf);
    EXPECT_EQ(leaf->parent, nullptr);
    EXPECT_EQ(hdr_of(top, a_), nullptr);
    // The queue length shows that the slot is gone: two leaves make two nodes, and removing one
    // leaves one. hdr_of alone could not show it, since it passes over solo nodes.
    EXPECT_EQ(dlq_count(&top->v.hdrQ), 1u);
    val_child_remove(other);
    EXPECT_FALSE(val_has_children(top));
    // The capture starts after the two valid removals, so the message it finds can only come from
    // the repeated one.
    tesk_test::LogCapture log(LOG_DEBUG_ERROR);
    val_child_remove(other);  // no header any more: reported, nothing else happens
    EXPECT_TRUE(log.contains("val_child hdr is NULL for 'b'"));
}

// The probe is an unlinked entry with the key "b". The previous and next modes first locate the
// linked match and then step to its neighbours, so the same probe gives the entries "a" and "c".
TEST_F(ValChildTest, KeyedFindUsesTheIndexAndModesStepAround) {
    val_value_t *top = vals_.node(top_);
    std::vector<val_value_t *> entries;
    for (const char *key : {"a", "b", "c"}) {
        entries.push_back(vals_.entry(list_, name_, key));
        ASSERT_EQ(val_child_add(entries.back(), top), NO_ERR);
    }
    val_value_t *probe = vals_.entry(list_, name_, "b");
    EXPECT_EQ(val_child_find_same(probe, top, VAL_MATCH_SAME), entries[1]);
    EXPECT_EQ(val_child_find_same(probe, top, VAL_MATCH_PREV), entries[0]);
    EXPECT_EQ(val_child_find_same(probe, top, VAL_MATCH_NEXT), entries[2]);
    val_value_t *missing = vals_.entry(list_, name_, "z");
    EXPECT_EQ(val_child_find_same(missing, top, VAL_MATCH_SAME), nullptr);
    // The entry "c" has two others before it and its position is still 1: the number returned is
    // not its place among all entries of the list.
    EXPECT_EQ(val_instance_position(top, entries[2]), 1u);
}

// An entry without its key leaf can be added and counted, but there is nothing to index it by. The
// entry check is the call that reports the gap, with a status of its own.
TEST_F(ValChildTest, EntryMissingItsKeyStaysOutOfTheIndex) {
    val_value_t *top = vals_.node(top_);
    val_value_t *nokey = vals_.node(list_);
    ASSERT_EQ(val_child_add(nokey, top), NO_ERR);
    val_child_hdr_t *hdr = hdr_of(top, list_);
    EXPECT_EQ(val_child_index_count(hdr), 0u);
    status_t res = NO_ERR;
    EXPECT_FALSE(val_tree_entry_ok(nokey, &res));
    EXPECT_EQ(res, ERR_EXPECTED_KEY_LEAF_IN_LIST);
    EXPECT_EQ(val_child_count(top), 1u);
}

// One check, three kinds of refusal and success, each with its own status: a value that is no list
// entry, an entry of a list without keys, and a complete entry.
TEST_F(ValChildTest, EntryCheckStatuses) {
    // The list "bag" is made without a call to Schema::key, which is all that makes it keyless.
    obj_template_t *keyless = schema_.make(OBJ_KIND_LIST, "bag", top_);
    status_t res = NO_ERR;
    EXPECT_FALSE(val_tree_entry_ok(vals_.str(a_, "x"), &res));
    EXPECT_EQ(res, ERR_WRONG_NODE_TYPE);
    EXPECT_FALSE(val_tree_entry_ok(vals_.node(keyless), &res));
    EXPECT_EQ(res, ERR_OPERATION_FAILED);
    // res still holds the failure of the call before, so finding NO_ERR in it shows that success
    // writes the status too.
    EXPECT_TRUE(val_tree_entry_ok(vals_.entry(list_, name_, "k"), &res));
    EXPECT_EQ(res, NO_ERR);
}

// A keyed header builds its key index only for a second entry. Every case runs twice: with
// the index built right after the first add, and left to build itself; the answers must not
// differ.
class ValChildKeyIndexTest : public ValChildTest, public ::testing::WithParamInterface<bool> {
protected:
    bool eager() const { return GetParam(); }

    // A null key makes an entry without its key leaf. The new entry is returned so that tests can
    // compare pointers with what a find gives.
    val_value_t *add(const char *key, val_value_t *top, bool force = false) {
        val_value_t *entry = key ? vals_.entry(list_, name_, key) : vals_.node(list_);
        // EXPECT and not ASSERT: a fatal assertion returns without a value, and gtest allows it
        // only in functions that return void.
        EXPECT_EQ(force ? val_child_add_force(entry, top) : val_child_add(entry, top), NO_ERR);
        // a list's only entry is a solo child: there is no header to build an index in yet
        if (val_child_hdr_t *hdr = hdr_of(top, list_); eager() && hdr) {
            // Asking again when the index is already there is harmless and must still give true,
            // since this runs after every add that leaves a header.
            EXPECT_TRUE(val_child_build_key_index(hdr));
        }
        return entry;
    }
    // Builds a fresh unlinked probe on each call, so a match can come only from the object and key
    // text, never from the probe being the linked entry itself.
    val_value_t *find(const char *key, val_value_t *top) {
        return val_child_find_same(vals_.entry(list_, name_, key), top, VAL_MATCH_SAME);
    }
};

// Follows a list from one entry to two and back to one live entry. The solo stage is answered
// without any header; the second add creates header and index together and has to carry the first
// entry over into both.
TEST_P(ValChildKeyIndexTest, OneEntryIsFoundWithoutAnIndex) {
    val_value_t *top = vals_.node(top_);
    val_value_t *e1 = add("k1", top);
    EXPECT_EQ(hdr_of(top, list_), nullptr) << "one entry needs no header and no index";
    EXPECT_EQ(find("k1", top), e1);
    EXPECT_EQ(find("k2", top), nullptr);
    // A lone entry has no neighbour, so the next mode must give nothing even though the probe's
    // keys do match it.
    EXPECT_EQ(val_child_find_same(vals_.entry(list_, name_, "k1"), top, VAL_MATCH_NEXT), nullptr);
    val_value_t *e2 = add("k2", top);
    val_child_hdr_t *hdr = hdr_of(top, list_);
    ASSERT_NE(hdr, nullptr) << "a second entry brings the header";
    ASSERT_TRUE(val_child_index_built(hdr)) << "and builds the index, the first entry in it";
    EXPECT_EQ(val_child_index_count(hdr), 2u);
    // The first entry's own link changes when the slot does: hdr was null while it was solo and
    // must now point to the new header, or later calls on e1 would still treat it as solo.
    EXPECT_EQ(e1->hdr, hdr);
    EXPECT_FALSE(val_child_is_solo(e1));
    EXPECT_EQ(find("k1", top), e1);
    EXPECT_EQ(find("k2", top), e2);
    EXPECT_EQ(val_child_first(top), e1) << "the first entry keeps its place";
    EXPECT_EQ(val_child_next(e1), e2);
    // Back to one live entry, the header stays and answers through its index.
    val_child_mark_deleted(e1);
    // The header does not turn back into a solo slot when one of its two entries is hidden. Both
    // answers come from the index, which lost "k1" with the mark and kept "k2".
    EXPECT_EQ(find("k1", top), nullptr);
    EXPECT_EQ(find("k2", top), e2);
}

// Takes one key through its whole life: hidden, shown, replaced by a twin while hidden, shown
// again beside that twin, then removed and added afresh. At each step at most one entry may answer
// for "k".
TEST_P(ValChildKeyIndexTest, DeletedMarksRemovalAndEqualKeys) {
    val_value_t *top = vals_.node(top_);
    val_value_t *e1 = add("k", top);
    val_child_mark_deleted(e1);
    EXPECT_EQ(find("k", top), nullptr);
    val_child_mark_undeleted(e1);
    EXPECT_EQ(find("k", top), e1);
    val_child_mark_deleted(e1);
    val_value_t *e2 = add("k", top);  // the deleted twin is no duplicate
    EXPECT_EQ(find("k", top), e2);
    {
        tesk_test::LogCapture log(LOG_DEBUG_ERROR);
        // Taking the mark off succeeds as far as linking goes, but the index place for "k" now
        // belongs to e2. The entry therefore comes back live and outside the index, which is
        // logged as a failed add.
        val_child_mark_undeleted(e1);  // now it is: it stays outside the index
        EXPECT_TRUE(log.contains("add undeleted child failed"));
    }
    EXPECT_EQ(find("k", top), e2);
    // Both twins leave, and their slot goes with the last one. The entry e3 then starts without
    // flags or index entries from the earlier pair, which is why it answers both before and after
    // its own twin comes in.
    val_child_remove(e2);
    val_free_value(e2);
    vals_.release(e2);
    val_child_remove(e1);
    val_free_value(e1);
    vals_.release(e1);
    val_value_t *e3 = add("k", top);  // a fresh header
    EXPECT_EQ(find("k", top), e3);
    add("k", top);  // its twin is kept outside the index
    EXPECT_EQ(find("k", top), e3);
}

// Covers the two sorts of entries the index does not hold: those with no key to go by, and twins
// that were forced in.
TEST_P(ValChildKeyIndexTest, EntriesWithoutKeysOrForcedTwinsStayOut) {
    val_value_t *top = vals_.node(top_);
    // The incomplete entry comes first, so the slot is already in use when "k" arrives. The index
    // must then hold one entry although the list has two.
    val_value_t *nokey = add(nullptr, top);
    EXPECT_EQ(find("k", top), nullptr);
    val_value_t *e1 = add("k", top);
    EXPECT_EQ(find("k", top), e1);
    EXPECT_EQ(val_child_index_count(hdr_of(top, list_)), 1u);
    val_child_remove(nokey);
    val_free_value(nokey);
    vals_.release(nokey);

    val_value_t *other = vals_.node(top_);
    val_value_t *f1 = add("k", other, true);
    val_value_t *f2 = add("k", other, true);
    EXPECT_NE(hdr_of(other, list_)->flags & VAL_CH_FL_DUPKEYS, 0u);
    EXPECT_EQ(find("k", other), f1);
    // Hiding f1 leaves no indexed entry for "k". The flag checked above sends the find to a scan,
    // which reaches f2.
    val_child_mark_deleted(f1);
    EXPECT_EQ(find("k", other), f2);
}

// The swapped entry is the list's only one, so repl takes over a solo slot and there is no index
// place to inherit. Lookups must go by the keys of the value now in the slot: "new" is found and
// "old" is not.
TEST_P(ValChildKeyIndexTest, SwapPutsTheNewEntryInTheIndex) {
    val_value_t *top = vals_.node(top_);
    val_value_t *e1 = add("old", top);
    val_value_t *repl = vals_.entry(list_, name_, "new");
    ASSERT_EQ(swap_child_value(repl, e1), NO_ERR);
    EXPECT_EQ(find("new", top), repl);
    EXPECT_EQ(find("old", top), nullptr);
    EXPECT_EQ(e1->hdr, nullptr);
}

// The queue should read "cab" when ascending: the deleted c stays where it was, b goes behind it,
// and a is placed before b. If c counted for the order, a and b would both move in front of it.
// Descending gives "cba".
TEST_P(ValChildKeyIndexTest, SystemSortedEntriesBesideOneIndexedEntry) {
    list_->def.list->ordersys = true;
    // The sort switch is one setting for the whole program, not for one tree. It has to be turned
    // off again at the end, or tests that expect add order would see sorted children.
    qmx_set_sort_system_ordered(true);
    for (obj_sort_type_t sort : {OBJ_SORT_ASCENDING, OBJ_SORT_DESCENDING}) {
        list_->def.list->sort_type = sort;
        val_value_t *top = vals_.node(top_);
        val_child_mark_deleted(add("c", top));  // a deleted entry does not count for the order
        add("b", top);
        add("a", top);
        std::string got;
        // Walks valueQ itself, because the normal child iteration skips the deleted entry, whose
        // place is part of what is checked.
        for (auto *v = dlq_firstRec<val_value_t>(&hdr_of(top, list_)->valueQ); v; v = dlq_nextRec(v)) {
            got += S(val_child_first(v)->v.str);
        }
        EXPECT_EQ(got, sort == OBJ_SORT_ASCENDING ? "cab" : "cba");
    }
    qmx_set_sort_system_ordered(false);
}

// The instance check trusts the key index for repeated keys only while it holds every live
// entry. Each row adds entries by key (null: an entry without its key; a leading '!' forces
// it in), then runs the steps: 'd' marks the first entry deleted, 'u' unmarks it, 'r' removes
// and frees the second one.
TEST_P(ValChildKeyIndexTest, KeysDistinctOnlyWhileTheIndexHoldsEveryLiveEntry) {
    // Two separate answers per row. distinct is what the index may promise, repeats is what is
    // really in the list. A row may have both false: the index cannot promise, yet the comparison
    // finds no repeat.
    struct Case {
        const char *what;
        std::vector<const char *> keys;
        const char *steps;
        bool distinct;  // the index vouches
        bool repeats;   // two live entries share their keys
    };
    // In the row "a twin of a deleted entry" the second k1 was left outside the index on add and
    // stays out when the first is marked deleted. The live keys k1 and k2 differ, but the index
    // lacks one of them. In "the twin removed" the step takes out exactly that outsider, so the
    // index again holds all live entries and may promise.
    const Case cases[] = {
        {"one entry", {"k1"}, "", true, false},
        {"distinct keys", {"k1", "k3", "k2"}, "", true, false},
        {"a twin", {"k1", "k2", "k1"}, "", false, true},
        {"a forced twin", {"k1", "!k1"}, "", false, true},
        {"an entry without its key", {"k1", nullptr}, "", false, false},
        {"a twin of a deleted entry", {"k1", "k1", "k2"}, "d", false, false},
        {"the deleted entry back beside its twin", {"k1", "k2"}, "dXu", false, true},
        {"the twin removed", {"k1", "k1", "k2"}, "r", true, false},
        {"the entry without its key removed", {"k1", nullptr, "k2"}, "r", true, false},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.what);
        val_value_t *top = vals_.node(top_);
        std::vector<val_value_t *> entries;
        for (const char *key : tc.keys) {
            // The null test comes first, because a null key is a valid row value. For a forced
            // key, key + 1 drops the mark, so "!k1" is added as "k1".
            const bool force = key && key[0] == '!';
            entries.push_back(add(force ? key + 1 : key, top, force));
        }
        // The 'u' step makes the library log that the entry could not go back into the index. The
        // capture takes the log output for the steps and the checks that follow.
        tesk_test::LogCapture log(LOG_DEBUG_ERROR);
        for (const char *step = tc.steps; *step; ++step) {
            if (*step == 'd') {
                val_child_mark_deleted(entries[0]);
            } else if (*step == 'u') {
                val_child_mark_undeleted(entries[0]);
            } else if (*step == 'X') {
                entries.push_back(add("k1", top));  // the deleted one's twin, now in the index
            } else {
                val_child_remove(entries[1]);
                val_free_value(entries[1]);
                vals_.release(entries[1]);
                // The freed entry also leaves the vector, so no later step or check can reach it
                // by index.
                entries.erase(entries.begin() + 1);
            }
        }
        // Starts from the first live entry found through the object, since entries[0] may carry
        // the deleted mark by now.
        val_value_t *first = val_child_find_obj(top, list_);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(val_child_keys_distinct(first), tc.distinct);
        // whatever the index says, the instance check's own comparison must agree
        EXPECT_EQ(val_duplicate_chk(first), tc.repeats ? ERR_DUPLICATE_ENTRY : NO_ERR);
        // Guards the table itself: a row that had the index promise distinct keys while two live
        // entries share theirs would contradict the rule under test.
        EXPECT_FALSE(tc.distinct && tc.repeats);
    }
    // A leaf that is no list entry gets no promise, so a caller falls back to its own comparison.
    EXPECT_FALSE(val_child_keys_distinct(vals_.str(a_, "x")));
}

// Bool() supplies false and true, so each test of the suite runs once as "Lazy" and once as
// "Eager". The names make a failure show which way the index was built.
INSTANTIATE_TEST_SUITE_P(BuiltEarlyOrLate, ValChildKeyIndexTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "Eager" : "Lazy";
                         });

// Three things have to come together for sorting: ordersys on the leaf-list, a sort type, and the
// global switch. The values then find their place on add: 3, then 1 3, then 1 2 3, and the
// repeated 2 is kept next to its equal.
TEST_F(ValChildTest, SystemSortedLeafListKeepsAscendingOrder) {
    obj_template_t *nums = schema_.leaflist("nums", top_);
    typ_init_simple(nums->def.leaflist->typdef, QMX_BT_UINT32);
    nums->def.leaflist->ordersys = true;
    nums->def.leaflist->sort_type = OBJ_SORT_ASCENDING;
    // nums was made after SetUp numbered the children of top, so they are numbered again to
    // include it.
    val_build::number_children(top_);
    qmx_set_sort_system_ordered(true);
    val_value_t *top = vals_.node(top_);
    for (uint32_t n : {3u, 1u, 2u, 2u}) {
        ASSERT_EQ(val_child_add(vals_.u32(nums, n), top), NO_ERR);
    }
    // The switch can go off before the result is read, because the place was fixed when each value
    // was added; iteration only follows the queue.
    qmx_set_sort_system_ordered(false);
    std::vector<uint32_t> got;
    for (val_value_t *v = val_child_first(top); v; v = val_child_next(v)) {
        got.push_back(v->v.num.u);
    }
    EXPECT_EQ(got, (std::vector<uint32_t>{1, 2, 2, 3}));
}

// The same rule for keyed lists, with the key deciding. Ascending, the entries go c, then ac, acd,
// abcd and finally aabcd. The second "a" is a twin outside the index and must still land beside
// the first, so sorting cannot depend on the index alone.
TEST_F(ValChildTest, SystemSortedListsTakeTheirPlaceInKeyOrder) {
    list_->def.list->ordersys = true;
    qmx_set_sort_system_ordered(true);
    for (obj_sort_type_t sort : {OBJ_SORT_ASCENDING, OBJ_SORT_DESCENDING}) {
        list_->def.list->sort_type = sort;
        val_value_t *top = vals_.node(top_);
        for (const char *key : {"c", "a", "d", "b", "a"}) {
            ASSERT_EQ(val_child_add(vals_.entry(list_, name_, key), top), NO_ERR);
        }
        std::string got;
        for (val_value_t *v = val_child_first(top); v; v = val_child_next(v)) {
            got += S(val_child_first(v)->v.str);
        }
        EXPECT_EQ(got, sort == OBJ_SORT_ASCENDING ? "aabcd" : "dcbaa");
    }
    qmx_set_sort_system_ordered(false);
}

// Has the same ordersys and sort type as the ascending test, but leaves the global switch alone.
// The list settings by themselves must not reorder anything, so 3, 1, 2 comes back as added. It
// depends on the other tests turning the switch off.
TEST_F(ValChildTest, SortingOffKeepsAddOrder) {
    obj_template_t *nums = schema_.leaflist("nums", top_);
    typ_init_simple(nums->def.leaflist->typdef, QMX_BT_UINT32);
    nums->def.leaflist->ordersys = true;
    nums->def.leaflist->sort_type = OBJ_SORT_ASCENDING;
    val_value_t *top = vals_.node(top_);
    for (uint32_t n : {3u, 1u, 2u}) {
        ASSERT_EQ(val_child_add(vals_.u32(nums, n), top), NO_ERR);
    }
    std::vector<uint32_t> got;
    for (val_value_t *v = val_child_first(top); v; v = val_child_next(v)) {
        got.push_back(v->v.num.u);
    }
    EXPECT_EQ(got, (std::vector<uint32_t>{3, 1, 2}));
}

// Each operation changes the queue in a way the final string shows: x, then first x, then first
// before-x x, then after-x behind x, then end. Only before and after use the sibling argument.
TEST_F(ValChildTest, InsertOperations) {
    obj_template_t *tags = schema_.leaflist("tags", top_);
    val_build::number_children(top_);
    val_value_t *top = vals_.node(top_);
    val_value_t *x = vals_.str(tags, "x");
    ASSERT_EQ(val_child_add(x, top), NO_ERR);
    ASSERT_EQ(insert_child_value(vals_.str(tags, "first"), nullptr, top, OP_INSOP_FIRST), NO_ERR);
    ASSERT_EQ(insert_child_value(vals_.str(tags, "before-x"), x, top, OP_INSOP_BEFORE), NO_ERR);
    ASSERT_EQ(insert_child_value(vals_.str(tags, "after-x"), x, top, OP_INSOP_AFTER), NO_ERR);
    // Before without a sibling has nothing to stand before: the end of the header.
    ASSERT_EQ(insert_child_value(vals_.str(tags, "end"), nullptr, top, OP_INSOP_BEFORE), NO_ERR);
    // An operation value out of range must be refused without linking the child: "bad" does not
    // appear in the string below.
    EXPECT_EQ(insert_child_value(vals_.str(tags, "bad"), nullptr, top, static_cast<op_insertop_t>(9)),
              ERR_INVALID_VALUE);
    std::string got;
    for (val_value_t *v = val_child_first(top); v; v = val_child_next(v)) {
        got += S(v->v.str) + ",";
    }
    EXPECT_EQ(got, "first,before-x,x,after-x,end,");
}

// The choice has the case one with x and the case two with y and ys. Only one case may have data,
// so adding x has to clear y and both ys entries, while the leaf a, which is outside the choice,
// is left alone.
TEST_F(ValChildTest, EditIntoOneCaseDeletesAndQueuesTheOtherCase) {
    obj_template_t *choice = schema_.make(OBJ_KIND_CHOICE, "how", top_);
    obj_template_t *c1 = schema_.make(OBJ_KIND_CASE, "one", choice);
    obj_template_t *c2 = schema_.make(OBJ_KIND_CASE, "two", choice);
    obj_template_t *x = schema_.leaf("x", c1);
    obj_template_t *y = schema_.leaf("y", c2);
    obj_template_t *ys = schema_.leaflist("ys", c2);
    val_value_t *top = vals_.node(top_);
    val_value_t *a = vals_.str(a_, "keep");
    val_value_t *yv = vals_.str(y, "old");
    val_value_t *ys1 = vals_.str(ys, "1");
    val_value_t *ys2 = vals_.str(ys, "2");
    for (val_value_t *v : {a, yv, ys1, ys2}) {
        ASSERT_EQ(val_child_add(v, top), NO_ERR);
    }
    // The queue lives on the stack and has to be initialised before the edit appends to it.
    dlq_hdr_t backptrQ;
    dlq_createSQue(&backptrQ);
    const val_edit_rec_t edit{OP_INSOP_NONE, nullptr};
    ASSERT_EQ(val_add_child_clean(&edit, vals_.str(x, "new"), top, &backptrQ), NO_ERR);
    EXPECT_EQ(child_names(top), "a x");
    // The old values are only marked, not unlinked or freed. The pointers held here and in the
    // queue therefore stay valid for the checks.
    EXPECT_NE(yv->flags & VAL_FL_DELETED, 0u);
    EXPECT_NE(ys2->flags & VAL_FL_DELETED, 0u);
    EXPECT_EQ(a->flags & VAL_FL_DELETED, 0u);
    std::vector<void *> queued;
    // The caller owns the queued records, so each is freed after its node pointer is noted.
    // Freeing a record leaves the value it points to alone.
    while (qmx_backptr_t *ptr = dlq_dequeRec<qmx_backptr_t>(&backptrQ)) {
        queued.push_back(ptr->node);
        qmx_free_backptr(ptr);
    }
    // The order is checked too: records come in the order of the children, with a leaf-list giving
    // one record for each entry and not one for the slot.
    EXPECT_EQ(queued, (std::vector<void *>{yv, ys1, ys2}));
}

// The clean-up call on its own only collects what would have to go: y is queued but not marked,
// and the new x is not linked. Marking and adding are done by val_add_child_clean, as the test
// before shows.
TEST_F(ValChildTest, ChoiceCleanupWithoutAddOnlyQueues) {
    obj_template_t *choice = schema_.make(OBJ_KIND_CHOICE, "how", top_);
    obj_template_t *x = schema_.leaf("x", schema_.make(OBJ_KIND_CASE, "one", choice));
    obj_template_t *y = schema_.leaf("y", schema_.make(OBJ_KIND_CASE, "two", choice));
    val_value_t *top = vals_.node(top_);
    val_value_t *yv = vals_.str(y, "old");
    ASSERT_EQ(val_child_add(yv, top), NO_ERR);
    dlq_hdr_t backptrQ;
    dlq_createSQue(&backptrQ);
    val_value_t *xv = vals_.str(x, "new");
    ASSERT_EQ(val_choice_cleanup(xv, top, &backptrQ), NO_ERR);
    EXPECT_EQ(dlq_count(&backptrQ), 1u);
    EXPECT_EQ(yv->flags & VAL_FL_DELETED, 0u);
    EXPECT_EQ(xv->hdr, nullptr);
    // Frees the record left in the queue; the value it points to still belongs to top.
    qmx_clean_backptrQ(&backptrQ);
}

// An edit that replaces a leaf must not fail as a duplicate: the new value takes the old one's
// place and the count stays at 1.
TEST_F(ValChildTest, EditReplaceSwapsTheMatchingLeaf) {
    val_value_t *top = vals_.node(top_);
    val_value_t *old = vals_.str(a_, "old");
    ASSERT_EQ(val_child_add(old, top), NO_ERR);
    // The holder has to let go before the edit runs. Afterwards old is freed memory, and the
    // holder must not touch it.
    vals_.release(old);  // the edit frees it
    val_value_t *fresh = vals_.str(a_, "new");
    ASSERT_EQ(val_add_child_clean_match(nullptr, fresh, top, nullptr, true), NO_ERR);
    EXPECT_EQ(val_child_find(top, nullptr, X("a")), fresh);
    EXPECT_EQ(val_child_count(top), 1u);
    obj_template_t *tags = schema_.leaflist("tags", top_);
    // top has no tags entry to stand before, and an edit treats that as an error. The lower-level
    // insert_child_value is more lenient: without a sibling it appends, as InsertOperations shows.
    const val_edit_rec_t before{OP_INSOP_BEFORE, nullptr};
    EXPECT_EQ(val_add_child_clean(&before, vals_.str(tags, "t"), top, nullptr),
              ERR_MISSING_INSTANCE_FOR_INSERT_OPERATION);
}

TEST_F(ValChildTest, ForeignObjectsWithEqualNumbersKeepTheirOwnHeaders) {
    // Leaves of two other parents, each first among its siblings, gathered under one node (as
    // the ancestor keys of a mount-point id are): their numbers say nothing here.
    obj_template_t *p = schema_.leaf("p", schema_.make(OBJ_KIND_CONTAINER, "one"));
    obj_template_t *q = schema_.leaf("q", schema_.make(OBJ_KIND_CONTAINER, "two"));
    // Makes both numbers equal on purpose. A lookup that compared only the numbers would take p
    // for q.
    p->data_objnum = q->data_objnum = 1;
    val_value_t *top = vals_.node(top_);
    val_value_t *pv = vals_.str(p, "1");
    val_value_t *qv = vals_.str(q, "2");
    ASSERT_EQ(val_child_add_last(pv, top), NO_ERR);
    ASSERT_EQ(val_child_add_last(qv, top), NO_ERR);
    // The probe is of object q, and pv with the same number stands before qv. The right answer
    // comes only if the object itself is compared.
    EXPECT_EQ(val_child_find_same(vals_.str(q, "probe"), top, VAL_MATCH_SAME), qv);
    EXPECT_EQ(val_child_find_obj(top, q), qv);
    EXPECT_EQ(val_child_find_hdr(pv, top), pv->hdr);
}

// Both parents hold an a before the move. Moving hands over whole slots and does not merge them,
// so dst ends with two slots for the same object, and no duplicate rule is applied.
TEST_F(ValChildTest, MoveChildrenKeepsSeparateHeaders) {
    val_value_t *src = vals_.node(top_);
    val_value_t *dst = vals_.node(top_);
    ASSERT_EQ(val_child_add(vals_.str(a_, "1"), src), NO_ERR);
    ASSERT_EQ(val_child_add(vals_.str(a_, "2"), dst), NO_ERR);
    val_child_move_children(src, dst);
    EXPECT_FALSE(val_has_children(src));
    EXPECT_EQ(dlq_count(&dst->v.hdrQ), 2u);
    // Uses the walk over all instances, so that each moved child is checked for its new parent and
    // not only what normal iteration would show.
    for (val_value_t *child = val_child_first_all(dst); child; child = val_child_next_all(child)) {
        EXPECT_EQ(child->parent, dst);
    }
}

// A swap must keep three things in step: the place in the queue, the index, and the old value's
// links. It is tried with a replacement of equal keys, with a value that is no longer linked, and
// with keys another entry already holds.
TEST_F(ValChildTest, SwapPutsTheNewValueInTheOldPlace) {
    val_value_t *top = vals_.node(top_);
    val_value_t *e1 = vals_.entry(list_, name_, "a");
    val_value_t *e2 = vals_.entry(list_, name_, "b");
    ASSERT_EQ(val_child_add(e1, top), NO_ERR);
    ASSERT_EQ(val_child_add(e2, top), NO_ERR);
    val_value_t *repl = vals_.entry(list_, name_, "a");
    ASSERT_EQ(swap_child_value(repl, e1), NO_ERR);
    EXPECT_EQ(e1->hdr, nullptr);
    EXPECT_EQ(val_child_first(top), repl);
    EXPECT_EQ(val_child_find_same(e1, top, VAL_MATCH_SAME), repl);
    // e1 left the tree in the first swap, so there is no place to hand over and the call is
    // refused.
    EXPECT_EQ(swap_child_value(vals_.entry(list_, name_, "q"), e1), ERR_OPERATION_FAILED);
    // A replacement whose keys another entry holds stays outside the index, as on add.
    val_value_t *twin = vals_.entry(list_, name_, "b");
    // twin stands first in the list but e2 keeps the index place for "b", so the find gives e2
    // although it comes later in the queue.
    ASSERT_EQ(swap_child_value(twin, repl), NO_ERR);
    EXPECT_EQ(val_child_find_same(twin, top, VAL_MATCH_SAME), e2);
    EXPECT_EQ(val_child_find_same(repl, top, VAL_MATCH_SAME), nullptr) << "the old entry left the index";
    EXPECT_EQ(val_child_count(top), 2u);
}

// Lets chosen allocations fail and checks that a refused add leaves nothing half done: no parent
// link, no slot, no lost index entry. It also shows which adds need no allocation.
TEST_F(ValChildTest, OutOfMemoryLeavesTheParentUnchanged) {
    val_value_t *top = vals_.node(top_);
    val_value_t *leaf = vals_.str(a_, "x");
    val_value_t *entry = vals_.entry(list_, name_, "k");
    // A single-instance child, and a list's first entry, need no header: nothing to allocate.
    for (val_value_t *val : {leaf, entry}) {
        qmx_mem_fail_nth(1);
        // The result is stored and the failing switched off before anything is checked, so an
        // allocation made by the checks cannot be the one that fails. The failure is still pending
        // here, since the add never allocated.
        const status_t res = val_child_add(val, top);
        qmx_mem_fail_off();
        EXPECT_EQ(res, NO_ERR);
        EXPECT_TRUE(val_child_is_solo(val));
        val_child_remove(val);
        EXPECT_FALSE(val_has_children(top));
    }
    // The header comes with a list's second entry, and the key index holder after it: either
    // refused, the second stays out and the first is still found by its keys.
    ASSERT_EQ(val_child_add(entry, top), NO_ERR);
    // In the second round the header is allocation 1 again and the index holder 2. This works only
    // because the failed first round left the slot solo; had a header stayed behind, the count
    // would be off by one.
    for (uint32_t nth : {1u, 2u}) {
        SCOPED_TRACE(nth);
        // Built before the failure is armed, since making the entry allocates memory itself.
        val_value_t *second = vals_.entry(list_, name_, "l");
        qmx_mem_fail_nth(nth);
        EXPECT_EQ(val_child_add(second, top), ERR_INT_MALLOC_FAILED);
        qmx_mem_fail_off();
        EXPECT_EQ(second->parent, nullptr);
        EXPECT_FALSE(val_child_is_linked(second));
        EXPECT_EQ(val_child_count(top), 1u);
        EXPECT_EQ(val_child_find_same(vals_.entry(list_, name_, "k"), top, VAL_MATCH_SAME), entry);
    }
    val_value_t *bare = vals_.node(list_);
    qmx_mem_fail_nth(1);
    // The key mark on the leaf must not be set before the allocation has succeeded. Otherwise the
    // leaf would claim to be a key of an entry whose chain does not contain it.
    EXPECT_EQ(val_add_test_valindex(bare, leaf), ERR_INT_MALLOC_FAILED);
    qmx_mem_fail_off();
    EXPECT_EQ(val_index_chain(bare), nullptr);
    EXPECT_EQ(leaf->flags & VAL_FL_KEY, 0u);
}

// The leaf-list holds one default entry, d1, and one plain entry, u1. Defaults give way in two
// steps: they are first hidden, which can be undone, and then removed for good by the finishing
// call.
TEST_F(ValChildTest, DefaultLeafListEntriesDeleteUndeleteAndFinish) {
    obj_template_t *tags = schema_.leaflist("tags", top_);
    val_value_t *top = vals_.node(top_);
    val_value_t *d1 = vals_.str(tags, "d1");
    val_value_t *u1 = vals_.str(tags, "u1");
    d1->flags |= VAL_FL_DEFSET;
    ASSERT_EQ(val_child_add(d1, top), NO_ERR);
    vals_.release(d1);  // finishing frees it
    ASSERT_EQ(val_child_add(u1, top), NO_ERR);
    // The argument only points out the slot: the entries hidden are its default ones. d1 drops out
    // of the count, which goes from 2 to 1, and u1 itself stays visible.
    val_child_mark_default_deleted(u1);
    EXPECT_EQ(val_child_count(top), 1u);
    val_child_mark_default_undeleted(u1);
    EXPECT_EQ(val_child_count(top), 2u);
    val_child_mark_default_deleted(u1);
    // Needs the mark set just before. It unlinks and frees d1, which is why vals_ had to give d1
    // up earlier, and u1 is then the only entry.
    val_child_finish_default_deleted(u1);
    EXPECT_EQ(child_names(top), "tags");
    EXPECT_EQ(val_child_first(top), u1);
}

// Two filtered walks over the same three children. The terminal walk leaves out the container and
// the list entry; the tested walk leaves the choice to a callback.
TEST_F(ValChildTest, TerminalAndTestedIteration) {
    val_value_t *top = vals_.node(top_);
    ASSERT_EQ(val_child_add(vals_.str(a_, "1"), top), NO_ERR);
    ASSERT_EQ(val_child_add(vals_.node(box_), top), NO_ERR);
    ASSERT_EQ(val_child_add(vals_.entry(list_, name_, "k"), top), NO_ERR);
    std::string terms;
    for (val_value_t *v = val_child_first_terminal(top); v; v = val_child_next_terminal(v)) {
        terms += S(v->name) + " ";
    }
    EXPECT_EQ(terms, "a ");
    // Captures nothing and takes the object to skip through the cookie. It reads hdr without a
    // null check, although all children here are solo: the walk has to supply a header for them
    // too.
    auto not_box = [](const val_child_hdr_t *hdr, void *cookie) { return hdr->obj != cookie; };
    std::string tested;
    for (val_value_t *v = val_child_first_test(top, not_box, nullptr, box_); v;
         v = val_child_next_test(v, not_box, nullptr, box_)) {
        tested += S(v->name) + " ";
    }
    EXPECT_EQ(tested, "a item ");
}

// The plain count includes marked entries, while the extended one skips them when its last
// argument is true: 2 against 1 for the same slot.
TEST_F(ValChildTest, CountByNamespaceSkipsMarked) {
    obj_template_t *tags = schema_.leaflist("tags", top_);
    val_value_t *top = vals_.node(top_);
    val_value_t *t1 = vals_.str(tags, "1");
    val_value_t *t2 = vals_.str(tags, "2");
    ASSERT_EQ(val_child_add(t1, top), NO_ERR);
    ASSERT_EQ(val_child_add(t2, top), NO_ERR);
    t1->flags |= VAL_FL_MARKED;
    val_value_t *first = nullptr;
    EXPECT_EQ(val_child_count_nsid(top, 0, X("tags"), &first), 2u);
    EXPECT_EQ(first, t1);
    EXPECT_EQ(val_child_count_nsid_ex(top, 0, X("tags"), nullptr, true), 1u);
    // first still points to t1 from the call above, so the null check after this line shows that
    // the call clears it when nothing matches.
    EXPECT_EQ(val_child_count_nsid(top, 0, X("none"), &first), 0u);
    EXPECT_EQ(first, nullptr);
}

// Cleaning the edit marks of a list's header leaves its key state alone: a lone entry is still
// found by its keys, and stays the indexed one when a second entry with the same keys comes.
TEST_F(ValChildTest, CleaningMarksKeepsALoneEntryIndexed) {
    val_value_t *top = vals_.node(top_);
    val_value_t *entry = vals_.entry(list_, name_, "k");
    ASSERT_EQ(val_child_add(entry, top), NO_ERR);
    val_set_dirty_flag(entry, false);
    val_clean_tree(top);
    EXPECT_EQ(val_child_find_same(vals_.entry(list_, name_, "k"), top, VAL_MATCH_SAME), entry);
    val_value_t *twin = vals_.entry(list_, name_, "k");
    ASSERT_EQ(val_child_add(twin, top), NO_ERR);
    EXPECT_EQ(val_child_find_same(twin, top, VAL_MATCH_SAME), entry);
    EXPECT_EQ(val_child_index_count(hdr_of(top, list_)), 1u);
}

// ---- solo children

TEST_F(ValChildTest, SingleInstanceChildrenHaveNoHeader) {
    val_value_t *top = vals_.node(top_);
    val_value_t *a = vals_.str(a_, "1");
    val_value_t *box = vals_.node(box_);
    val_value_t *entry = vals_.entry(list_, name_, "k");
    ASSERT_EQ(val_child_add(entry, top), NO_ERR);
    ASSERT_EQ(val_child_add(box, top), NO_ERR);
    ASSERT_EQ(val_child_add(a, top), NO_ERR);
    EXPECT_EQ(child_names(top), "a box item");
    EXPECT_EQ(dlq_count(&top->v.hdrQ), 3u);
    for (val_value_t *solo : {a, box, entry}) {  // a list's only entry has none either
        EXPECT_TRUE(val_child_is_solo(solo));
        EXPECT_EQ(solo->hdr, nullptr);
        EXPECT_EQ(solo->parent, top);
        EXPECT_EQ(val_child_find_hdr(solo, top), nullptr);
        EXPECT_EQ(val_child_slot_count(solo), 1u);
    }
    EXPECT_EQ(val_child_is_solo(val_child_first(entry)), TRUE) << "the key leaf";
    // The duplicate rule holds without a header: the live solo child itself is what makes the
    // second a be refused.
    EXPECT_EQ(val_child_add(vals_.str(a_, "2"), top), ERR_DUPLICATE_ENTRY);
    EXPECT_EQ(val_child_find_same(vals_.str(a_, "probe"), top, VAL_MATCH_SAME), a);
    EXPECT_EQ(val_child_find_same(vals_.str(a_, "probe"), top, VAL_MATCH_NEXT), nullptr);
    val_child_remove(a);
    EXPECT_FALSE(val_child_is_linked(a));
    EXPECT_EQ(a->parent, nullptr);
    EXPECT_EQ(child_names(top), "box item");
    vals_.adopt(a, top);
}

// A second instance turns the solo slot into a header in the same place, holding both in the
// order the add asked for, with the marks the slot had.
// A list's first entry is a solo child found by its keys; an entry forced in without its keys
// takes a header at once, which tells lookups to scan for it once it has them.
TEST_F(ValChildTest, ListEntriesStartSoloUnlessForcedInWithoutKeys) {
    val_value_t *top = vals_.node(top_);
    val_value_t *entry = vals_.entry(list_, name_, "k");
    ASSERT_EQ(val_child_add(entry, top), NO_ERR);
    EXPECT_TRUE(val_child_is_solo(entry));
    EXPECT_TRUE(val_child_keys_distinct(entry));
    EXPECT_EQ(val_child_find_same(vals_.entry(list_, name_, "k"), top, VAL_MATCH_SAME), entry);
    EXPECT_EQ(val_child_find_same(vals_.entry(list_, name_, "x"), top, VAL_MATCH_SAME), nullptr);

    val_value_t *other = vals_.node(top_);
    // Has no key leaf, and the forced add below has no solo form for that, since a solo slot could
    // not tell lookups to scan.
    val_value_t *bare = vals_.node(list_);
    ASSERT_EQ(val_child_add_force(bare, other), NO_ERR);
    EXPECT_FALSE(val_child_is_solo(bare));
    ASSERT_NE(bare->hdr, nullptr);
    EXPECT_NE(bare->hdr->flags & VAL_CH_FL_DUPKEYS, 0u);
    EXPECT_FALSE(val_child_keys_distinct(bare));
    val_value_t *key = vals_.str(name_, "late");
    ASSERT_EQ(val_add_test_valindex(bare, key), NO_ERR);
    ASSERT_EQ(val_child_add(key, bare), NO_ERR);
    vals_.release(key);
    EXPECT_EQ(val_child_find_same(vals_.entry(list_, name_, "late"), other, VAL_MATCH_SAME), bare);
}

// Four ways to bring in a second box. Only the insert before puts the new one first; the other
// three place it behind, which second_first records for the checks on order.
TEST_F(ValChildTest, SecondInstanceTurnsASoloChildIntoAHeader) {
    enum class How { FORCE, FORCE_LAST, BEFORE, AFTER };
    struct Case {
        How how;
        bool second_first;
    };
    const Case cases[] = {
        {How::FORCE, false}, {How::FORCE_LAST, false}, {How::BEFORE, true}, {How::AFTER, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.how));
        val_value_t *top = vals_.node(top_);
        val_value_t *first = vals_.node(box_);
        val_value_t *second = vals_.node(box_);
        // Neighbours on both sides of box, added so that a header put at the wrong place in the
        // queue would show in the order.
        ASSERT_EQ(val_child_add(vals_.str(a_, "1"), top), NO_ERR);
        ASSERT_EQ(val_child_add(first, top), NO_ERR);
        ASSERT_EQ(val_child_add(vals_.entry(list_, name_, "k"), top), NO_ERR);
        // Marks the child while it is still solo, when the mark lives in its slot. It would be
        // lost if the conversion started with fresh header flags.
        val_set_dirty_flag(first, false);
        status_t res = NO_ERR;
        switch (c.how) {
            case How::FORCE:
                res = val_child_add_force(second, top);
                break;
            case How::FORCE_LAST:
                res = val_child_add_force_last(second, top);
                break;
            case How::BEFORE:
                res = insert_child_value(second, first, top, OP_INSOP_BEFORE);
                break;
            case How::AFTER:
                res = insert_child_value(second, first, top, OP_INSOP_AFTER);
                break;
        }
        ASSERT_EQ(res, NO_ERR);
        val_child_hdr_t *hdr = hdr_of(top, box_);
        ASSERT_NE(hdr, nullptr);
        EXPECT_EQ(dlq_count(&top->v.hdrQ), 3u) << "the header took the solo child's place";
        EXPECT_EQ(first->hdr, hdr);
        EXPECT_EQ(second->hdr, hdr);
        EXPECT_FALSE(val_child_is_solo(first));
        EXPECT_EQ(hdr->count, 2u);
        EXPECT_NE(hdr->flags & VAL_CH_FL_DIRTY, 0u) << "the solo child's mark moved to the header";
        val_value_t *head = c.second_first ? second : first;
        val_value_t *tail = c.second_first ? first : second;
        EXPECT_EQ(val_child_hdr_first(hdr), head);
        EXPECT_EQ(val_child_hdr_last(hdr), tail);
        EXPECT_EQ(child_names(top), "a box item") << "iteration shows one instance";
        EXPECT_EQ(val_child_first_all(top)->obj, a_);
        // The walk over all instances goes a, then head, then tail, so two steps from the start
        // reach the second box. The normal iteration above shows only one.
        EXPECT_EQ(val_child_next_all(val_child_next_all(val_child_first_all(top))), tail);
        val_child_remove(head);
        // Removing one of two leaves the header in place with a count of 1, so hdr may still be
        // read here. The slot does not go back to solo.
        EXPECT_EQ(hdr->count, 1u);
        EXPECT_EQ(val_child_find_obj(top, box_), tail);
        vals_.adopt(head, top);
    }
}

// Turning a solo slot into a header needs one allocation. If it fails, both ways of adding must
// leave first in its solo slot and second unlinked, so that the caller can try again with the same
// value.
TEST_F(ValChildTest, OutOfMemoryTurningASoloChildKeepsIt) {
    val_value_t *top = vals_.node(top_);
    val_value_t *first = vals_.node(box_);
    val_value_t *second = vals_.node(box_);
    ASSERT_EQ(val_child_add(first, top), NO_ERR);
    qmx_mem_fail_nth(1);
    EXPECT_EQ(val_child_add_force(second, top), ERR_INT_MALLOC_FAILED);
    // Armed afresh so that the counting starts with this call.
    qmx_mem_fail_nth(1);
    EXPECT_EQ(insert_child_value(second, first, top, OP_INSOP_AFTER), ERR_INT_MALLOC_FAILED);
    qmx_mem_fail_off();
    EXPECT_TRUE(val_child_is_solo(first));
    EXPECT_FALSE(val_child_is_linked(second));
    EXPECT_EQ(val_child_find_obj(top, box_), first);
    EXPECT_EQ(val_child_count(top), 1u);
}

// A deleted solo child has no header whose count could hide it, so each lookup has to look at the
// value's own mark. The lambda asks all of them at once, for the hidden and the shown state.
TEST_F(ValChildTest, DeletedSoloChildIsInvisible) {
    val_value_t *top = vals_.node(top_);
    val_value_t *a = vals_.str(a_, "1");
    val_value_t *b = vals_.str(b_, "2");
    ASSERT_EQ(val_child_add(a, top), NO_ERR);
    ASSERT_EQ(val_child_add(b, top), NO_ERR);
    auto visible = [&](bool shown) {
        val_value_t *first = nullptr;
        // Starts at 99, so the zero expected for a hidden child must have been written by the
        // call.
        uint32_t cnt = 99;
        EXPECT_EQ(val_child_find(top, nullptr, X("a")), shown ? a : nullptr);
        EXPECT_EQ(val_child_find_nsid(top, 0, X("a")), shown ? a : nullptr);
        EXPECT_EQ(val_child_find_obj(top, a_), shown ? a : nullptr);
        EXPECT_EQ(val_child_find_count(top, nullptr, X("a"), &cnt), shown ? a : nullptr);
        EXPECT_EQ(cnt, shown ? 1u : 0u);
        EXPECT_EQ(val_child_count_nsid(top, 0, X("a"), &first), shown ? 1u : 0u);
        EXPECT_EQ(first, shown ? a : nullptr);
        // The totals include b, which stays live throughout: 2 with a shown and 1 without.
        EXPECT_EQ(val_child_count(top), shown ? 2u : 1u);
        EXPECT_EQ(val_child_slot_count(a), shown ? 1u : 0u);
        EXPECT_EQ(val_child_first(top), shown ? a : b);
        EXPECT_EQ(val_child_find_same(a, top, VAL_MATCH_SAME), shown ? a : nullptr);
        EXPECT_EQ(child_names(top), shown ? "a b" : "b");
    };
    val_child_mark_deleted(a);
    visible(false);
    EXPECT_TRUE(val_child_is_solo(a)) << "a deleted child stays in its slot";
    EXPECT_EQ(val_child_first_all(top), a);
    val_child_mark_undeleted(a);
    visible(true);
    // A new instance beside a deleted one is not a duplicate: the slot becomes a header.
    val_child_mark_deleted(a);
    val_value_t *fresh = vals_.str(a_, "3");
    ASSERT_EQ(val_child_add(fresh, top), NO_ERR);
    EXPECT_EQ(val_child_find(top, nullptr, X("a")), fresh);
    EXPECT_EQ(val_child_count(top), 2u);
    ASSERT_NE(hdr_of(top, a_), nullptr);
    // The header counts live instances only, so it says 1 while its queue holds both the deleted a
    // and the fresh one. The parent's count of 2 above is fresh plus b.
    EXPECT_EQ(hdr_of(top, a_)->count, 1u);
    EXPECT_EQ(dlq_count(&hdr_of(top, a_)->valueQ), 2u);
}

// The filtered iteration asks the header test of a solo child's slot what it would have asked
// of its header, so the clean-up walk enters the marked solo children and no other.
TEST_F(ValChildTest, DirtyFilterSeesSoloAndHeadedChildrenAlike) {
    obj_template_t *inner = schema_.leaf("inner", box_);
    val_build::number_children(box_);
    struct Case {
        std::vector<const char *> marked;  // "a", "inner", or a list key
        std::string walked;
    };
    // Two filters work together. With "k2" marked, the header passes because something below it is
    // marked, and the value filter then drops k1 and k3. Marking "inner" gives "box", since the
    // mark on a leaf has to show on the slots above it as well.
    const std::vector<Case> cases = {
        {{}, ""},
        {{"a"}, "a"},
        {{"k2"}, "k2"},
        {{"inner"}, "box"},
        {{"a", "k1", "k3"}, "a k1 k3"},
        {{"inner", "k2", "a"}, "a box k2"},
    };
    for (const Case &c : cases) {
        val_value_t *top = vals_.node(top_);
        val_value_t *a = vals_.str(a_, "1");
        val_value_t *box = vals_.node(box_);
        val_value_t *in = vals_.str(inner, "x");
        // The leaf is linked into box, and box into top, before anything is marked. A mark can
        // only reach the slots above a value through its parent links.
        ASSERT_EQ(val_child_add(in, box), NO_ERR);
        ASSERT_EQ(val_child_add(vals_.str(b_, "2"), top), NO_ERR);
        ASSERT_EQ(val_child_add(a, top), NO_ERR);
        ASSERT_EQ(val_child_add(box, top), NO_ERR);
        std::vector<val_value_t *> entries;
        for (const char *key : {"k1", "k2", "k3"}) {
            entries.push_back(vals_.entry(list_, name_, key));
            ASSERT_EQ(val_child_add(entries.back(), top), NO_ERR);
        }
        for (const char *m : c.marked) {
            const std::string name = m;
            // A list key picks its entry by the digit: for "k2", name[1] is '2', and '2' - '1'
            // gives index 1. The names "a" and "inner" are handled first and never get to this
            // step.
            val_value_t *val = name == "a" ? a : name == "inner" ? in : entries[name[1] - '1'];
            val_set_dirty_flag(val, false);
        }
        std::string walked;
        for (val_value_t *v =
                 val_child_first_test(top, val_child_hdr_dirty_filter, val_edit_flags_filter, nullptr);
             v; v = val_child_next_test(v, val_child_hdr_dirty_filter, val_edit_flags_filter, nullptr)) {
            // All list entries share the name item, so they are told apart by the text of their
            // key leaf; other children go by their own name.
            const val_value_t *key = v->obj == list_ ? val_child_first(v) : v;
            walked += (walked.empty() ? "" : " ") + (key == v ? S(v->name) : S(key->v.str));
        }
        EXPECT_EQ(walked, c.walked);
        val_clean_tree(top);
        // Without a value filter the header test decides alone, so a mark left on a slot would
        // show here even if the value below it were clean.
        EXPECT_EQ(val_child_first_test(top, val_child_hdr_dirty_filter, nullptr, nullptr), nullptr)
            << "cleaning cleared the marks of solo slots and headers";
    }
    // The stand-in header carries the object and the live count.
    val_value_t *top = vals_.node(top_);
    val_value_t *a = vals_.str(a_, "1");
    ASSERT_EQ(val_child_add(a, top), NO_ERR);
    ASSERT_EQ(val_child_add(vals_.str(b_, "2"), top), NO_ERR);
    // A solo child is shown to the test through a header that carries its object and a live count
    // of 1 but has an empty valueQ. A filter may therefore use obj, count and flags, but must not
    // look for the value in the queue.
    auto live_a = [](const val_child_hdr_t *hdr, void *cookie) {
        return hdr->obj == cookie && hdr->count == 1 && dlq_isEmpty(&hdr->valueQ);
    };
    EXPECT_EQ(val_child_first_test(top, live_a, nullptr, a_), a);
    EXPECT_EQ(val_child_next_test(a, live_a, nullptr, a_), nullptr);
}

// The source has both kinds of slots: a and the list entry are solo, and box has a header with two
// instances. The move has to set the parent of each value while keeping the kind of slot it was
// in.
TEST_F(ValChildTest, MoveChildrenAndSwapCarrySoloChildren) {
    val_value_t *src = vals_.node(top_);
    val_value_t *dst = vals_.node(top_);
    val_value_t *a = vals_.str(a_, "1");
    val_value_t *box = vals_.node(box_);
    ASSERT_EQ(val_child_add(a, src), NO_ERR);
    ASSERT_EQ(val_child_add(box, src), NO_ERR);
    ASSERT_EQ(val_child_add_force(vals_.node(box_), src), NO_ERR);
    ASSERT_EQ(val_child_add(vals_.entry(list_, name_, "k"), src), NO_ERR);
    val_child_move_children(src, dst);
    EXPECT_FALSE(val_has_children(src));
    EXPECT_EQ(child_names(dst), "a box item");
    for (val_value_t *child = val_child_first_all(dst); child; child = val_child_next_all(child)) {
        EXPECT_EQ(child->parent, dst);
    }
    EXPECT_EQ(val_child_find(dst, nullptr, X("a")), a);
    EXPECT_TRUE(val_child_is_solo(a));

    // The new value takes the solo slot with its marks; the old one ends unlinked.
    val_set_dirty_flag(a, false);
    val_value_t *repl = vals_.str(a_, "2");
    ASSERT_EQ(swap_child_value(repl, a), NO_ERR);
    EXPECT_FALSE(val_child_is_linked(a));
    EXPECT_EQ(a->parent, nullptr);
    EXPECT_TRUE(val_child_is_solo(repl));
    EXPECT_EQ(repl->parent, dst);
    // The marks of a solo child belong to the slot and not to the value, so they are read through
    // val_child_slot_flags, as there is no header to hold them.
    EXPECT_NE(*val_child_slot_flags(repl) & VAL_CH_FL_DIRTY, 0u);
    EXPECT_EQ(val_child_find(dst, nullptr, X("a")), repl);
    EXPECT_EQ(child_names(dst), "a box item");
    EXPECT_EQ(swap_child_value(vals_.str(a_, "3"), a), ERR_OPERATION_FAILED) << "a is not linked any more";
    val_child_remove(repl);
    EXPECT_EQ(child_names(dst), "box item");
    vals_.adopt(repl, dst);
}

// Solo children, headers, a converted slot, deleted values and nested entries all go with
// their parent (the allocation balance and the address sanitizer check it).
TEST_F(ValChildTest, FreeingAMixedTreeReleasesEverything) {
    val_value_t *top = vals_.node(top_);
    ASSERT_EQ(val_child_add(vals_.str(a_, "1"), top), NO_ERR);
    val_value_t *b = vals_.str(b_, "2");
    ASSERT_EQ(val_child_add(b, top), NO_ERR);
    val_child_mark_deleted(b);
    ASSERT_EQ(val_child_add(vals_.node(box_), top), NO_ERR);
    ASSERT_EQ(val_child_add_force(vals_.node(box_), top), NO_ERR);
    for (const char *key : {"k1", "k2", "k3"}) {
        ASSERT_EQ(val_child_add(vals_.entry(list_, name_, key), top), NO_ERR);
    }
    // One a, no live b, two boxes and three entries make 6. The count takes in both instances of
    // box, although normal iteration shows one.
    EXPECT_EQ(val_child_count(top), 6u);
    // Four slots for seven values: a and the deleted b are solo, while the boxes and the entries
    // share a header each.
    EXPECT_EQ(dlq_count(&top->v.hdrQ), 4u);
    // top is unlinked: the holder frees it with everything below.
}

// ---- XPath over solo children: value nodes beside header nodes, in document order

class ValChildXPathTest : public ::testing::Test {
protected:
    // Declared first and so destroyed last, after the tree has freed its values.
    tesk_test::AllocBalance balance_;
    xpath_tree::Tree tree_;
};

// The expected numbers follow from the tree: 3 items, 3 pairs, 1 label and 3 x make 10 children.
// Before the first x stand 7 siblings with 15 leaves below them, 22 in all, and the 3 x bring the
// descendants to 25. The ancestors of the three values are the three items and top, so 4, as each
// shared ancestor counts once.
TEST_F(ValChildXPathTest, SoloChildrenCountAndPosition) {
    // /top: item x3 (list), pair x3 (list), label (solo), x x3 (leaf-list); an item holds the
    // solo leaves name and value.
    const std::pair<const char *, const char *> cases[] = {
        {"count(/top/label)", "1"},
        {"count(/top/*)", "10"},
        {"name(/top/*[7])", "label"},
        {"/top/*[8]", "1"},
        {"count(/top/item/value)", "3"},
        {"/top/item[2]/value", "20"},
        {"/top/item[value = 30]/name", "k3"},
        {"/top/item[3]/*[last()]", "30"},
        {"/top/item[2]/*[2]", "20"},
        {"count(/top/item[2]/*[3])", "0"},
        {"count(/top/label[1])", "1"},
        {"count(/top/label[2])", "0"},
        {"count(/top/label/preceding-sibling::*)", "6"},
        {"count(/top/label/following-sibling::*)", "3"},
        {"count(/top/label/following-sibling::x)", "3"},
        {"count(/top/item[1]/following-sibling::*)", "9"},
        {"count(/top/x[1]/preceding-sibling::label)", "1"},
        {"name(/top/item[1]/value/preceding-sibling::*)", "name"},
        {"count(/top/item/name/following-sibling::value)", "3"},
        {"count(/top/x[1]/preceding::*)", "22"},
        {"count(/top/descendant::*)", "25"},
        {"count(/top//value | /top//name)", "6"},
        {"count(/top/item/value/ancestor::*)", "4"},
        {"sum(/top/item/value)", "60"},
    };
    // Each expression is evaluated on the same tree, so a result depends only on its own row; the
    // trace names the expression that failed.
    for (const auto &[expr, text] : cases) {
        SCOPED_TRACE(expr);
        const xpath_tree::Outcome out = tree_.eval(expr);
        EXPECT_EQ(out.res, NO_ERR);
        EXPECT_EQ(out.text, text);
    }
}

// Follows label through three states: hidden, shown again, and turned into a header by a forced
// second instance. Positions and sibling axes have to be right in each, since they step from value
// nodes to header nodes.
TEST_F(ValChildXPathTest, DeletedAndConvertedSoloChildren) {
    val_value_t *label = val_child_find(tree_.top, nullptr, X("label"));
    ASSERT_NE(label, nullptr);
    val_child_mark_deleted(label);
    EXPECT_EQ(tree_.eval("count(/top/label)").text, "0");
    EXPECT_EQ(tree_.eval("count(/top/*)").text, "9");
    // With label live there would be 7 siblings before the first x; the hidden one must not count,
    // which leaves the 3 items and 3 pairs.
    EXPECT_EQ(tree_.eval("count(/top/x[1]/preceding-sibling::*)").text, "6");
    val_child_mark_undeleted(label);
    val_value_t *second = tree_.vals_.str(tree_.label_, "two");
    ASSERT_EQ(val_child_add_force(second, tree_.top), NO_ERR);
    tree_.vals_.release(second);
    EXPECT_EQ(tree_.eval("count(/top/label)").text, "2");
    EXPECT_EQ(tree_.eval("/top/label[2]").text, "two");
    // The ten children plus the second label. Both instances are counted here, unlike in the
    // normal child iteration, which shows only the first.
    EXPECT_EQ(tree_.eval("count(/top/*)").text, "11");
    EXPECT_EQ(tree_.eval("count(/top/label[2]/following-sibling::x)").text, "3");
    EXPECT_EQ(tree_.eval("count(/top/label[2]/preceding-sibling::pair)").text, "3");
}

// ---- XPath walks, with a callback that records the slots it is shown

struct Walk {
    std::vector<std::string> seen;
    std::string kinds;  // h: a header, v: a solo child's value
    std::string stop_at;
    // Static, so that it can be passed as a plain callback; the Walk to fill comes back through
    // the first cookie.
    static boolean record(val_child_hdr_t *hdr, val_value_t *val, void *cookie1, void *) {
        auto *self = static_cast<Walk *>(cookie1);
        // Exactly one of the two pointers is set: the header for a headed slot, the value for a
        // solo child. The name below is taken from whichever is there.
        EXPECT_NE(hdr == nullptr, val == nullptr);
        self->kinds += hdr ? 'h' : 'v';
        self->seen.push_back(S(obj_get_name(hdr ? hdr->obj : val->obj)));
        // Returning false ends the walk. The name has been stored by then, so the slot at which
        // the walk stops is the last one in seen.
        return self->seen.back() != self->stop_at;
    }
};

// Adds a ready tree to the base fixture: top with the solo children a, b and box and a single list
// entry, "k". The values that tests start from or mark are kept in members.
class ValChildWalkTest : public ValChildTest {
protected:
    void SetUp() override {
        // Runs first, because the values below are built from the objects that the base fixture
        // makes.
        ValChildTest::SetUp();
        top_val_ = vals_.node(top_);
        a_val_ = vals_.str(a_, "1");
        box_val_ = vals_.node(box_);
        ASSERT_EQ(val_child_add(a_val_, top_val_), NO_ERR);
        ASSERT_EQ(val_child_add(vals_.str(b_, "2"), top_val_), NO_ERR);
        ASSERT_EQ(val_child_add(box_val_, top_val_), NO_ERR);
        entry_ = vals_.entry(list_, name_, "k");
        ASSERT_EQ(val_child_add(entry_, top_val_), NO_ERR);
    }
    val_value_t *top_val_ = nullptr;
    val_value_t *a_val_ = nullptr;
    val_value_t *box_val_ = nullptr;
    val_value_t *entry_ = nullptr;
};

TEST_F(ValChildWalkTest, ChildrenAndStop) {
    Walk w;
    EXPECT_TRUE(val_child_find_all_children(Walk::record, &w, nullptr, top_val_, 0, nullptr, false, false));
    EXPECT_EQ(w.seen, (std::vector<std::string>{"a", "b", "box", "item"}));
    EXPECT_EQ(w.kinds, "vvvv") << "a list's only entry is a solo child";
    ASSERT_EQ(val_child_add(vals_.entry(list_, name_, "l"), top_val_), NO_ERR);
    Walk two;
    EXPECT_TRUE(val_child_find_all_children(Walk::record, &two, nullptr, top_val_, 0, nullptr, false, false));
    EXPECT_EQ(two.seen, (std::vector<std::string>{"a", "b", "box", "item"}));
    EXPECT_EQ(two.kinds, "vvvh") << "a second entry brings the header, shown once for both";
    Walk named;
    EXPECT_TRUE(
        val_child_find_all_children(Walk::record, &named, nullptr, top_val_, 0, X("b"), false, false));
    EXPECT_EQ(named.seen, (std::vector<std::string>{"b"}));
    Walk stop;
    stop.stop_at = "b";
    // The false of the callback comes back as the result of the whole walk. Two names were seen, a
    // and b, so nothing was visited after the stop.
    EXPECT_FALSE(
        val_child_find_all_children(Walk::record, &stop, nullptr, top_val_, 0, nullptr, false, false));
    EXPECT_EQ(stop.seen.size(), 2u);
    Walk text;
    // The last argument limits the walk to children with text: box and the list entry drop out,
    // and the two leaves remain.
    EXPECT_TRUE(val_child_find_all_children(Walk::record, &text, nullptr, top_val_, 0, nullptr, false, true));
    EXPECT_EQ(text.seen, (std::vector<std::string>{"a", "b"}));
    // A leaf has no children to walk, and the result is false even though the callback never asked
    // to stop.
    EXPECT_FALSE(val_child_find_all_children(Walk::record, &text, nullptr, a_val_, 0, nullptr, false, false));
}

// Runs the other axes over the same tree. The order of the names is part of each check: downward
// walks show an entry before its key leaf, and upward or preceding walks run away from the
// starting value.
TEST_F(ValChildWalkTest, DescendantsAncestorsAndSiblingAxes) {
    Walk desc;
    EXPECT_TRUE(val_child_find_all_descendants(Walk::record, &desc, nullptr, top_val_, 0, nullptr, false,
                                               false, false));
    EXPECT_EQ(desc.seen, (std::vector<std::string>{"a", "b", "box", "item", "name"}));
    EXPECT_EQ(desc.kinds, "vvvvv");
    val_child_mark_deleted(a_val_);
    Walk live;
    EXPECT_TRUE(val_child_find_all_descendants(Walk::record, &live, nullptr, top_val_, 0, nullptr, false,
                                               false, false));
    EXPECT_EQ(live.seen, (std::vector<std::string>{"b", "box", "item", "name"})) << "a deleted solo child";
    val_child_mark_undeleted(a_val_);
    Walk anc;
    val_value_t *key = val_child_first(entry_);
    // The last argument adds the starting value itself, so the key leaf comes first and its entry
    // after it. top is not among the slots shown.
    EXPECT_TRUE(
        val_child_find_all_ancestors(Walk::record, &anc, nullptr, key, 0, nullptr, false, false, true));
    EXPECT_EQ(anc.seen, (std::vector<std::string>{"name", "item"}));
    EXPECT_EQ(anc.kinds, "vv");
    Walk fol;
    EXPECT_TRUE(val_child_find_all_pfaxis(Walk::record, &fol, nullptr, a_val_, 0, nullptr, false, false,
                                          VAL_AXIS_FOLLOWING));
    EXPECT_EQ(fol.seen, (std::vector<std::string>{"b", "box", "item"}));
    Walk pre;
    // Goes backwards from box and shows the starting slot first, so a callback sees box, b, a and
    // not the schema order.
    EXPECT_TRUE(val_child_find_all_pfsibling_axis(Walk::record, &pre, nullptr, box_val_, 0, nullptr, false,
                                                  false, VAL_AXIS_PRECEDING_SIBLING));
    EXPECT_EQ(pre.seen, (std::vector<std::string>{"box", "b", "a"}));
}

// The self part of descendant-or-self from a list entry is that entry, shown as a value: its
// header would stand for every sibling entry too.
TEST_F(ValChildWalkTest, DescendantOrSelfFromAnEntryShowsThatEntryAlone) {
    val_value_t *other = vals_.entry(list_, name_, "m");
    ASSERT_EQ(val_child_add(other, top_val_), NO_ERR);
    struct Entries {
        std::vector<val_value_t *> vals;
        uint32_t headers = 0;
        static boolean record(val_child_hdr_t *hdr, val_value_t *val, void *cookie1, void *) {
            auto *self = static_cast<Entries *>(cookie1);
            // Counts any call that hands over a header. In such a call val would be null, so the
            // comparison of vals below would fail as well.
            self->headers += hdr ? 1 : 0;
            self->vals.push_back(val);
            return true;
        }
    };
    // Starts once from each of the two entries: a walk that showed the shared header would look
    // the same from both, while the entry itself has to differ.
    for (val_value_t *start : {entry_, other}) {
        Entries seen;
        EXPECT_TRUE(val_child_find_all_descendants(Entries::record, &seen, nullptr, start, 0, X("item"),
                                                   false, false, true));
        EXPECT_EQ(seen.headers, 0u);
        EXPECT_EQ(seen.vals, (std::vector<val_value_t *>{start}));
    }
    // Without a name filter the walk goes on below the entry, to its own key leaf only. The entry
    // "k" under the same header must not appear.
    Walk all;
    EXPECT_TRUE(
        val_child_find_all_descendants(Walk::record, &all, nullptr, other, 0, nullptr, false, false, true));
    EXPECT_EQ(all.seen, (std::vector<std::string>{"item", "name"}));
    EXPECT_EQ(all.kinds, "vv");
}

// This variant hands the callback values only and no headers. Asking for "name" from top has to go
// through the list entry to its key leaf, the only match in the tree.
TEST_F(ValChildWalkTest, OldDescendantWalkVisitsValues) {
    std::vector<val_value_t *> seen;
    auto record = [](val_value_t *val, void *cookie, void *) {
        static_cast<std::vector<val_value_t *> *>(cookie)->push_back(val);
        return TRUE;
    };
    EXPECT_TRUE(val_child_find_all_descendants_old(record, &seen, nullptr, top_val_, 0, X("name"), false,
                                                   false, false));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], val_child_first(entry_));
}

}  // namespace
