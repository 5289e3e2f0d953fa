/*
 * Tests the two predicates that pick edited nodes out of a value tree, first alone with single
 * flag words and then inside the filtered child iteration. A child is reached only when its header
 * passes the header test and the child itself passes the value test, and deleted children are
 * passed over whatever their marks. The clean-up of a tree is then run over the same marks, and
 * the edit state left on each entry shows which ones it visited.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "obj_test_builders.h"
#include "val_filter.h"
#include "val_test_builders.h"

namespace {

using obj_build::Schema;
using val_build::Values;

// Any one of 0x10, 0x20 and 0x40 is enough. Together they make 0x70, and 0x8f is every other bit
// of the byte, so that case proves that no further bit counts.
TEST(ValFilter, HeaderMarks) {
    struct Case {
        uint8_t flags;
        bool accepted;
    };
    const Case cases[] = {
        {0x00, false}, {0x04, false}, {0x08, false}, {0x06, false}, {0x05, false},       {0x80, false},
        {0x8f, false}, {0x10, true},  {0x20, true},  {0x40, true},  {0x8f | 0x40, true},
    };
    for (const auto &c : cases) {
        val_child_hdr_t hdr{};
        hdr.flags = c.flags;
        EXPECT_EQ(val_child_hdr_dirty_filter(&hdr, nullptr), c.accepted) << std::hex << unsigned(c.flags);
    }
}

// The six accepted bits add up to 0x700c10. The value 0xff8ff3ef is its exact complement, so a bit
// wrongly added to the test would be caught by that one case.
TEST(ValFilter, ValueMarks) {
    struct Case {
        uint32_t flags;
        bool accepted;
    };
    const Case cases[] = {
        {0, false},       {0x200, false},   {0x1000000, false},   {0xff8ff3ef, false},
        {0x10, true},     {0x400, true},    {0x800, true},        {0x100000, true},
        {0x200000, true}, {0x400000, true}, {0x200 | 0x10, true},
    };
    for (const auto &c : cases) {
        val_value_t val{};
        val.flags = c.flags;
        EXPECT_EQ(val_edit_flags_filter(&val, nullptr), c.accepted) << std::hex << c.flags;
    }
}

// The filtered iteration with these predicates: only marked children under marked
// headers, deleted ones never.
class ValFilterWalk : public ::testing::Test {
protected:
    // Gives the root a plain leaf with the value x and four list entries keyed e1 to e4. The
    // entries are instances of one child and share a header, while the leaf is marked through its
    // own slot flags.
    void SetUp() override {
        mod_ = schema_.module("m", "m");
        top_ = schema_.make(OBJ_KIND_CONTAINER, "top", nullptr, mod_);
        leaf_ = schema_.leaf("a", top_);
        list_ = schema_.make(OBJ_KIND_LIST, "item", top_);
        name_ = schema_.leaf("name", list_);
        Schema::key(list_, name_);
        val_build::number_children(top_);
        val_build::number_children(list_);
        root_ = vals_.node(top_);
        single_ = vals_.str(leaf_, "x");
        ASSERT_EQ(vals_.adopt(single_, root_), NO_ERR);
        for (const char *key : {"e1", "e2", "e3", "e4"}) {
            val_value_t *entry = vals_.entry(list_, name_, key);
            ASSERT_EQ(vals_.adopt(entry, root_), NO_ERR);
            entries_.push_back(entry);
        }
    }

    std::vector<std::string> walk() {
        std::vector<std::string> seen;
        for (val_value_t *child =
                 val_child_first_test(root_, val_child_hdr_dirty_filter, val_edit_flags_filter, nullptr);
             child;
             child = val_child_next_test(child, val_child_hdr_dirty_filter, val_edit_flags_filter, nullptr)) {
            // A list entry is named by its key, which is its first child. The plain leaf has no
            // separate child to offer, so its own text is used.
            val_value_t *key = val_child_first(child);
            seen.push_back(key && key != child ? tesk_test::S(key->v.str) : tesk_test::S(child->v.str));
        }
        return seen;
    }

    Schema schema_;
    Values vals_;
    qmx_module_t *mod_ = nullptr;
    obj_template_t *top_ = nullptr;
    obj_template_t *leaf_ = nullptr;
    obj_template_t *list_ = nullptr;
    obj_template_t *name_ = nullptr;
    val_value_t *root_ = nullptr;
    val_value_t *single_ = nullptr;
    std::vector<val_value_t *> entries_;
};

TEST_F(ValFilterWalk, SkipsUnmarkedHeadersAndDeletedChildren) {
    // Marked values under an unmarked header are not reached.
    single_->flags |= VAL_FL_DIRTY;
    entries_[2]->flags |= VAL_FL_DIRTY;
    EXPECT_TRUE(walk().empty());

    // One mark on the shared header opens the way to all four entries, and their own marks decide
    // from there. e1 has none, e2 is dirty but deleted, e3 is dirty, and e4 counts through its
    // deleted child.
    entries_[0]->hdr->flags |= VAL_CH_FL_SUBTREE_DIRTY;
    entries_[1]->flags |= VAL_FL_DELETED | VAL_FL_DIRTY;
    entries_[3]->flags |= VAL_FL_CHILD_DELETED;
    EXPECT_EQ(walk(), (std::vector<std::string>{"e3", "e4"}));
    EXPECT_TRUE(entries_[1]->flags & VAL_FL_DIRTY) << "a skipped deleted child keeps its marks";

    *val_child_slot_flags(single_) |= VAL_CH_FL_DIRTY;
    EXPECT_EQ(walk(), (std::vector<std::string>{"x", "e3", "e4"}));
}

// The clean-up walk descends through the same iteration: each marked entry is cleaned even
// though cleaning the first clears the marks of the header all of them hang on, and the
// entries it passes over keep their edit state.
TEST_F(ValFilterWalk, CleanTreeCleansOnlyTheMarkedPart) {
    // The edit variables serve as a trace: cleaning an entry drops them, so an entry that still
    // has them was not cleaned.
    for (val_value_t *entry : entries_) {
        ASSERT_EQ(val_new_editvars(entry), NO_ERR);
    }
    root_->flags |= VAL_FL_SUBTREE_DIRTY;
    entries_[0]->hdr->flags |= VAL_CH_FL_SUBTREE_DIRTY;
    entries_[1]->flags |= VAL_FL_DELETED | VAL_FL_DIRTY;
    entries_[2]->flags |= VAL_FL_DIRTY;
    entries_[3]->flags |= VAL_FL_SUBTREE_DIRTY;
    val_clean_tree(root_);
    EXPECT_NE(val_editvars(entries_[0]), nullptr) << "unmarked entry entered";
    EXPECT_NE(val_editvars(entries_[1]), nullptr) << "deleted entry entered";
    EXPECT_TRUE(entries_[1]->flags & VAL_FL_DIRTY);
    EXPECT_EQ(val_editvars(entries_[2]), nullptr);
    EXPECT_EQ(val_editvars(entries_[3]), nullptr) << "later instance of a cleared header missed";
    EXPECT_FALSE(entries_[2]->flags & VAL_FL_DIRTY);
    // The header is cleared although e2 below it keeps its dirty mark. The walk therefore stops at
    // the header and finds nothing.
    EXPECT_EQ(entries_[0]->hdr->flags & VAL_CH_DIRTY_MASK, 0);
    EXPECT_TRUE(walk().empty()) << "a second walk finds marks left";
}

}  // namespace
