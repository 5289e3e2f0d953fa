// Groupings: construction, clean-up of what they hold, typedef search and module name.

#include "grp.h"

#include <gtest/gtest.h>

#include "log.h"
#include "obj.h"
#include "qmx/schema_build.h"
#include "support/test_util.h"
#include "typ.h"

namespace {

using schema_build::Modules;
using tesk_test::S;

// The name is a heap copy and the typedef is linked into the grouping's queue, so the grouping
// owns both from here on and the caller must not free the returned pointer.
typ_template_t *add_typedef(grp_template_t *grp, const char *name) {
    typ_template_t *typ = typ_new_template();
    typ->name = schema_build::dup(name);
    dlq_enque(&typ->qhdr, &grp->typedefQ);
    return typ;
}

// Calling this on a returned child builds a chain, which is how the tests below reach groupings
// two levels down.
grp_template_t *add_nested(grp_template_t *grp, const char *name) {
    grp_template_t *child = grp_new_template();
    child->name = schema_build::dup(name);
    dlq_enque(&child->qhdr, &grp->groupingQ);
    return child;
}

class GrpTest : public ::testing::Test {
protected:
    // Declared before mods_ and so destroyed after it: the modules a test built are already gone
    // when the balance object ends.
    tesk_test::AllocBalance balance_;
    Modules mods_;
};

TEST_F(GrpTest, NewTemplateIsCurrentWithEmptyQueues) {
    grp_template_t *grp = grp_new_template();
    ASSERT_NE(grp, nullptr);
    EXPECT_EQ(grp->status, 1);
    EXPECT_TRUE(dlq_isEmpty(&grp->typedefQ));
    EXPECT_TRUE(dlq_isEmpty(&grp->groupingQ));
    EXPECT_TRUE(dlq_isEmpty(&grp->datadefQ));
    EXPECT_TRUE(dlq_isEmpty(&grp->appinfoQ));
    EXPECT_FALSE(grp->used);
    grp_free_template(grp);
    // Freeing null must be harmless.
    grp_free_template(nullptr);
}

// The balance check proves that typedefs, nested groupings (and theirs), data definitions,
// usages and strings all go with the grouping.
TEST_F(GrpTest, FreeTakesEverythingItHolds) {
    grp_template_t *grp = grp_new_template();
    grp->name = schema_build::dup("g");
    grp->descr = schema_build::dup("d");
    grp->ref = schema_build::dup("r");
    add_typedef(grp, "t1");
    grp_template_t *child = add_nested(grp, "inner");
    add_typedef(child, "t2");
    add_nested(child, "innermost");
    // The usage's own queue is reached through a pointer, so the next line passes it without the &
    // that the grouping's embedded queue needs.
    qmx_appinfo_t *ai = Modules::usage(&grp->appinfoQ, "x", "y", "z");
    Modules::usage(ai->appinfoQ, "x", "nested");
    Modules::usage(&child->appinfoQ, "x", "y");
    // The container goes to the outer grouping and the leaf to the nested one, so both levels hold
    // a data definition when the outer one is freed.
    for (obj_kind_t kind : {OBJ_KIND_CONTAINER, OBJ_KIND_LEAF}) {
        obj_template_t *obj = obj_new_template(kind);
        ASSERT_NE(obj, nullptr);
        dlq_enque(&obj->qhdr, kind == OBJ_KIND_LEAF ? &child->datadefQ : &grp->datadefQ);
    }
    grp_free_template(grp);

    // The queue header lives on the stack: the clean-up has to free the two entries and leave an
    // empty, still usable header.
    dlq_hdr_t que;
    dlq_createSQue(&que);
    dlq_enque(&grp_new_template()->qhdr, &que);
    dlq_enque(&grp_new_template()->qhdr, &que);
    grp_clean_groupingQ(&que);
    EXPECT_TRUE(dlq_isEmpty(&que));
}

TEST_F(GrpTest, HasTypedefsLooksIntoNestedGroupings) {
    grp_template_t *grp = grp_new_template();
    EXPECT_FALSE(grp_has_typedefs(grp));
    grp_template_t *child = add_nested(grp, "c");
    grp_template_t *grandchild = add_nested(child, "gc");
    // Nested groupings alone do not count; the answer changes once the innermost one, two levels
    // below grp, holds a typedef.
    EXPECT_FALSE(grp_has_typedefs(grp));
    add_typedef(grandchild, "t");
    EXPECT_TRUE(grp_has_typedefs(grp));
    EXPECT_TRUE(grp_has_typedefs(child));
    grp_free_template(grp);

    tesk_test::LogCapture log(LOG_DEBUG_WRITE);
    EXPECT_FALSE(grp_has_typedefs(nullptr));
    EXPECT_TRUE(log.contains("Error: INTERNAL"));
}

TEST_F(GrpTest, ModuleNameOfModuleAndSubmoduleGroupings) {
    qmx_module_t *mod = mods_.module("main-mod", "m");
    qmx_module_t *sub = mods_.submodule(mod, "sub-mod");
    grp_template_t *in_main = Modules::grouping(mod, "a");
    grp_template_t *in_sub = Modules::grouping(sub, "b");
    EXPECT_EQ(S(grp_get_mod_name(in_main)), "main-mod");
    EXPECT_EQ(S(grp_get_mod_name(in_sub)), "main-mod");

    sub->parent = nullptr;  // still being parsed: only its belongs-to names the module
    EXPECT_EQ(S(grp_get_mod_name(in_sub)), "main-mod");

    // A grouping that belongs to no module has no name to give, and as no module owns it the test
    // frees it.
    grp_template_t *orphan = grp_new_template();
    tesk_test::LogCapture log(LOG_DEBUG_WRITE);
    EXPECT_EQ(grp_get_mod_name(orphan), nullptr);
    EXPECT_EQ(grp_get_mod_name(nullptr), nullptr);
    EXPECT_TRUE(log.contains("Error: INTERNAL"));
    grp_free_template(orphan);
}

}  // namespace
