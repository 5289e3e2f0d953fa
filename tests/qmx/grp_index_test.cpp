// The name index of a module's top-level groupings: answers as the queue scan gives them,
// through growth and rebuilds, and kept in step by the module reader.

#include "grp_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "grp.h"
#include "obj_queue.h"
#include "qmx/schema_build.h"
#include "qmx/yang_module_fixture.h"
#include "qmx_lookup.h"
#include "qmx_objdefs.h"
#include "support/test_util.h"

namespace {

using tesk_test::X;
using yang_module_fixture::Loaded;
using yang_module_fixture::ModuleText;

class GrpIndex : public ::testing::Test {
protected:
    ~GrpIndex() override {
        grp_index_free(index_);
        grp_clean_groupingQ(&que_);
    }
    grp_template_t *add(const std::string &name) {
        grp_template_t *grp = grp_new_template();
        grp->name = schema_build::dup(name.c_str());
        dlq_enque(&grp->qhdr, &que_);
        EXPECT_EQ(grp_index_add(&index_, grp), NO_ERR);
        return grp;
    }

    tesk_test::AllocBalance balance_;
    dlq_hdr_t que_ = [] {
        dlq_hdr_t q;
        dlq_createSQue(&q);
        return q;
    }();
    grp_index_t *index_ = nullptr;
};

// Far past the first table size, every name is found as the scan finds it, and names that
// are not there (a prefix, a longer name, the empty name) are not.
TEST_F(GrpIndex, FindsWhatTheScanFindsThroughGrowth) {
    std::vector<grp_template_t *> added;
    for (int i = 0; i < 1000; i++) {
        added.push_back(add("g" + std::to_string(i)));
    }
    for (int i = 0; i < 1000; i++) {
        const std::string name = "g" + std::to_string(i);
        ASSERT_EQ(grp_index_find(index_, X(name.c_str())), added[i]) << name;
        ASSERT_EQ(grp_index_find(index_, X(name.c_str())), qmx_find_grouping_que(&que_, X(name.c_str())));
    }
    for (const char *absent : {"g", "g1000", "g10000", "", "h1"}) {
        EXPECT_EQ(grp_index_find(index_, X(absent)), nullptr) << absent;
    }
}

// A second grouping of a name leaves the first in the index, as the scan would answer.
TEST_F(GrpIndex, TheFirstOfANameStays) {
    grp_template_t *first = add("a");
    add("a");
    EXPECT_EQ(grp_index_find(index_, X("a")), first);
}

// After groupings leave the queue the rebuilt index no longer knows them, and is the same record
// (copies of an object hold it too); an empty queue leaves no index at all.
TEST_F(GrpIndex, ARebuildForgetsWhatLeftTheQueue) {
    add("a");
    grp_template_t *b = add("b");
    dlq_remove(&b->qhdr);
    grp_free_template(b);
    const grp_index_t *before = index_;
    ASSERT_EQ(grp_index_rebuild(&index_, &que_), NO_ERR);
    EXPECT_EQ(index_, before);
    EXPECT_NE(grp_index_find(index_, X("a")), nullptr);
    EXPECT_EQ(grp_index_find(index_, X("b")), nullptr);
    grp_clean_groupingQ(&que_);
    ASSERT_EQ(grp_index_rebuild(&index_, &que_), NO_ERR);
    EXPECT_EQ(index_, nullptr);
}

class GrpIndexLoad : public ModuleText {};

// A loaded module's index holds each of its groupings; groupings dropped for looping in uses
// are gone from it, and the uses of the others still find theirs.
TEST_F(GrpIndexLoad, TheModuleIndexFollowsItsGroupings) {
    const Loaded r = parse("i", module("i", R"(
  grouping a { uses b; }
  grouping b { uses a; }
  grouping c { leaf x { type string; } }
  grouping d { uses c; }
  container top { uses d; })"),
                           LOG_DEBUG_ERROR);
    ASSERT_NE(r.mod, nullptr);
    ASSERT_NE(r.mod->grpindex, nullptr);
    for (const char *gone : {"a", "b"}) {
        EXPECT_EQ(grp_index_find(r.mod->grpindex, X(gone)), nullptr) << gone;
        EXPECT_EQ(qmx_find_grouping(r.mod, X(gone), true), nullptr) << gone;
    }
    for (const char *kept : {"c", "d"}) {
        EXPECT_EQ(grp_index_find(r.mod->grpindex, X(kept)), qmx_find_grouping_que(&r.mod->groupingQ, X(kept)))
            << kept;
        EXPECT_NE(grp_index_find(r.mod->grpindex, X(kept)), nullptr) << kept;
    }
    EXPECT_TRUE(r.logged("loops in uses")) << r.log;
}

// Groupings nested in a grouping or in an object have an index beside their queue too, which
// answers as the scan does, and forgets the groupings dropped for looping in uses.
TEST_F(GrpIndexLoad, NestedQueuesHaveTheirIndex) {
    const Loaded r = parse("n", module("n", R"(
  grouping outer {
    grouping a { uses b; }
    grouping b { uses a; }
    grouping inner { leaf y { type string; } }
    uses inner;
  }
  container top {
    grouping c { leaf x { type string; } }
    container k { uses c; }
    uses outer;
  })"),
                           LOG_DEBUG_ERROR);
    ASSERT_NE(r.mod, nullptr);
    EXPECT_TRUE(r.logged("loops in uses")) << r.log;
    grp_template_t *outer = qmx_find_grouping(r.mod, X("outer"), true);
    ASSERT_NE(outer, nullptr);
    ASSERT_NE(outer->grpindex, nullptr);
    for (const char *gone : {"a", "b"}) {
        EXPECT_EQ(grp_index_find(outer->grpindex, X(gone)), nullptr) << gone;
        EXPECT_EQ(qmx_find_grouping_que(&outer->groupingQ, X(gone)), nullptr) << gone;
    }
    EXPECT_EQ(grp_index_find(outer->grpindex, X("inner")),
              qmx_find_grouping_que(&outer->groupingQ, X("inner")));
    EXPECT_NE(grp_index_find(outer->grpindex, X("inner")), nullptr);
    obj_template_t *top = yang_module_fixture::find_in(&r.mod->datadefQ, "top");
    ASSERT_NE(top, nullptr);
    grp_index_t **slot = obj_get_grpindex(top);
    ASSERT_NE(slot, nullptr);
    ASSERT_NE(*slot, nullptr);
    EXPECT_EQ(grp_index_find(*slot, X("c")), qmx_find_grouping_que(obj_get_groupingQ(top), X("c")));
    EXPECT_NE(grp_index_find(*slot, X("c")), nullptr);
}

}  // namespace
