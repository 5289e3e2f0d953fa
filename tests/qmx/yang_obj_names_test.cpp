// The sibling-name table of the expansion: first object of each name, choices and cases
// searched through, names added as copies arrive, growth past the first size.

#include "yang_obj_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "obj.h"
#include "obj_access.h"
#include "obj_child.h"
#include "obj_search.h"
#include "support/test_util.h"

namespace {

using tesk_test::X;

// An object has one owner here: que_ for top-level nodes, the parent for nodes made by below(),
// and loose_ for those handed to the table alone. Entering one in two places would free it twice
// in TearDown().
class Names : public ::testing::Test {
protected:
    void SetUp() override { dlq_createSQue(&que_); }
    void TearDown() override {
        obj_clean_datadefQ(&que_);
        for (obj_template_t *obj : loose_) {
            obj_free_template(obj);
        }
    }

    // Uses EXPECT because the ASSERT macros of gtest return without a value and need a void
    // function.
    static obj_template_t *make(obj_kind_t kind, const std::string &name) {
        obj_template_t *obj = obj_new_template(kind);
        EXPECT_NE(obj, nullptr);
        EXPECT_EQ(obj_set_name(obj, X(name.c_str())), NO_ERR);
        return obj;
    }
    obj_template_t *top(obj_kind_t kind, const std::string &name) {
        obj_template_t *obj = make(kind, name);
        dlq_enque(&obj->qhdr, &que_);
        return obj;
    }
    static obj_template_t *below(obj_template_t *parent, obj_kind_t kind, const std::string &name) {
        obj_template_t *obj = make(kind, name);
        obj_add_child(obj, parent);
        return obj;
    }

    dlq_hdr_t que_;
    std::vector<obj_template_t *> loose_;
};

TEST_F(Names, FindsWhatTheQueueSearchFinds) {
    obj_template_t *a = top(OBJ_KIND_LEAF, "a");
    obj_template_t *ch = top(OBJ_KIND_CHOICE, "ch");
    obj_template_t *k = below(ch, OBJ_KIND_CASE, "k");
    // Puts a choice and a case inside case k, so that the search has to pass through more than one
    // level.
    below(below(k, OBJ_KIND_CHOICE, "deep"), OBJ_KIND_CASE, "dk");
    obj_template_t *b = below(k, OBJ_KIND_LEAF, "b");
    obj_template_t *c = top(OBJ_KIND_CONTAINER, "c");
    below(c, OBJ_KIND_LEAF, "inside");
    // This object gets no name, so building the table has to cope with a nameless entry in the
    // queue.
    obj_template_t *usesobj = obj_new_template(OBJ_KIND_USES);
    ASSERT_NE(usesobj, nullptr);
    dlq_enque(&usesobj->qhdr, &que_);
    yang_obj_names names(&que_, 0);
    // The queue search is the reference: for hits and misses alike the table must return the same
    // pointer, or null where it does.
    for (const char *name : {"a", "ch", "k", "b", "c", "inside", "deep", "dk", "zz"}) {
        EXPECT_EQ(names.find(X(name)), obj_find_template_test(&que_, nullptr, X(name))) << name;
    }
    EXPECT_EQ(names.find(X("a")), a);
    EXPECT_EQ(names.find(X("b")), b);
    EXPECT_EQ(names.find(X("k")), nullptr);  // choices and cases are transparent
    EXPECT_EQ(names.find(X("ch")), nullptr);
    EXPECT_EQ(names.find(X("inside")), nullptr);  // containers are not searched through
    EXPECT_EQ(names.find(nullptr), nullptr);
}

TEST_F(Names, TheFirstOfANameStaysAndAddedNamesAreFoundAfterGrowth) {
    obj_template_t *first = top(OBJ_KIND_LEAF, "x");
    yang_obj_names names(&que_, 0);
    obj_template_t *again = make(OBJ_KIND_LEAF, "x");
    loose_.push_back(again);
    // A second x arrives after the first was taken from the queue; find() must go on returning the
    // first.
    names.add(again);
    EXPECT_EQ(names.find(X("x")), first);
    std::vector<obj_template_t *> added;
    for (int i = 0; i < 200; i++) {
        added.push_back(make(OBJ_KIND_LEAF, "n" + std::to_string(i)));
        loose_.push_back(added.back());
        names.add(added.back());
    }
    // Looked up after all 200 were added, so entries made early must survive the later growth.
    for (int i = 0; i < 200; i++) {
        EXPECT_EQ(names.find(X(("n" + std::to_string(i)).c_str())), added[i]) << i;
    }
    EXPECT_EQ(names.find(X("x")), first);
    // One past the last added name, n199: a full table must still answer null for an unknown name.
    EXPECT_EQ(names.find(X("n200")), nullptr);
}

}  // namespace
