// Variable records in name-sorted queues, as XPath control blocks keep their bindings.

#include "var.h"

#include <gtest/gtest.h>

#include <string>

#include "qmx/obj_test_builders.h"
#include "qmx/val_test_builders.h"
#include "support/test_util.h"

namespace {

using tesk_test::S;
using tesk_test::X;

class VarQueue : public ::testing::Test {
protected:
    void SetUp() override {
        dlq_createSQue(&que_);
        leaf_ = schema_.leaf("v");
    }
    void TearDown() override { var_clean_varQ(&que_); }
    val_value_t *text(const char *t) {
        val_value_t *val = vals_.str(leaf_, t);
        vals_.release(val);  // the variable takes it over
        return val;
    }
    std::string names() {
        std::string out;
        for (auto *var = dlq_firstRec<qmx_var_t>(&que_); var; var = dlq_nextRec(var)) {
            out += (out.empty() ? "" : " ") + S(var->name);
        }
        return out;
    }
    tesk_test::AllocBalance balance_;
    obj_build::Schema schema_;
    val_build::Values vals_;
    obj_template_t *leaf_ = nullptr;
    dlq_hdr_t que_;
};

TEST_F(VarQueue, BindingsStaySortedAndReplaceByName) {
    ASSERT_EQ(var_set_binding(&que_, X("user"), text("alice")), NO_ERR);
    ASSERT_EQ(var_set_binding(&que_, X("host"), text("h1")), NO_ERR);
    ASSERT_EQ(var_set_binding(&que_, X("zone"), text("z")), NO_ERR);
    ASSERT_EQ(var_set_binding(&que_, X("username"), text("x")), NO_ERR);
    EXPECT_EQ(names(), "host user username zone");
    ASSERT_EQ(var_set_binding(&que_, X("user"), text("bob")), NO_ERR);
    EXPECT_EQ(names(), "host user username zone");
    qmx_var_t *var = var_get_que_raw(&que_, 0, X("user"));
    ASSERT_NE(var, nullptr);
    EXPECT_EQ(S(var->val->v.str), "bob");
    EXPECT_EQ(var->vartype, VAR_TYP_QUEUE);
    EXPECT_EQ(var_get_que_raw(&que_, 4, X("username")), var);  // a counted prefix of a longer text
    EXPECT_EQ(var_get_que_raw(&que_, 0, X("use")), nullptr);
    EXPECT_EQ(var_get_que_raw(&que_, 0, X("nobody")), nullptr);
}

TEST_F(VarQueue, MissingArgumentsAndReadOnlyVariables) {
    EXPECT_EQ(var_set_binding(&que_, nullptr, text("a")), ERR_MISSING_PARAMETER);
    EXPECT_EQ(var_set_binding(nullptr, X("a"), text("a")), ERR_MISSING_PARAMETER);
    EXPECT_EQ(var_set_binding(&que_, X("a"), nullptr), ERR_MISSING_PARAMETER);
    EXPECT_EQ(new_var(nullptr, nullptr, X("a"), 0, text("a"), VAR_TYP_LOCAL), ERR_OPERATION_FAILED);
    ASSERT_EQ(new_var(nullptr, &que_, X("sys"), 0, text("1"), VAR_TYP_SYSTEM), NO_ERR);
    EXPECT_EQ(new_var(nullptr, &que_, X("sys"), 0, text("2"), VAR_TYP_LOCAL), ERR_VARIABLE_IS_READ_ONLY);
    EXPECT_EQ(S(var_get_que_raw(&que_, 0, X("sys"))->val->v.str), "1");
    EXPECT_EQ(dlq_count(&que_), 1u);
}

}  // namespace
