// Instance checks of a node's children (element counts, qualifiers, choices, when-conditions,
// unique statements, recursion) and the choice queries.

#include "val_inst.h"

#include <gtest/gtest.h>

#include <string>

#include "obj_key.h"
#include "qmx/obj_test_builders.h"
#include "qmx/val_test_builders.h"
#include "qmx_mem.h"
#include "support/test_util.h"
#include "val_child.h"
#include "xml_util.h"
#include "xpath.h"

namespace {

using obj_build::Schema;
using tesk_test::LogCapture;
using tesk_test::S;
using tesk_test::X;
using val_build::Values;

class ValInst : public ::testing::Test {
protected:
    void SetUp() override {
        mod_ = schema_.module("m", "m");
        top_ = schema_.make(OBJ_KIND_CONTAINER, "top", nullptr, mod_);
        mand_ = schema_.leaf("must-have", top_);
        mand_->flags |= OBJ_FL_MANDSET | OBJ_FL_MANDATORY;
        list_ = schema_.make(OBJ_KIND_LIST, "l", top_);
        key_ = schema_.leaf("k", list_);
        Schema::key(list_, key_);
        val_ = schema_.leaf("v", list_);
        opt_ = schema_.make(OBJ_KIND_CONTAINER, "opt", top_);
        choice_ = schema_.make(OBJ_KIND_CHOICE, "how", top_);
        c1_ = schema_.make(OBJ_KIND_CASE, "c1", choice_);
        a_ = schema_.leaf("a", c1_);
        a2_ = schema_.leaf("a2", c1_);
        a2_->flags |= OBJ_FL_MANDSET | OBJ_FL_MANDATORY;
        c2_ = schema_.make(OBJ_KIND_CASE, "c2", choice_);
        b_ = schema_.leaf("b", c2_);
        val_build::number_children(top_);
        val_build::number_children(list_);
    }

    void elements(uint32_t min, uint32_t max) {
        list_->def.list->minset = min > 0;
        list_->def.list->minelems = min;
        list_->def.list->maxset = max > 0;
        list_->def.list->maxelems = max;
    }

    // top { must-have, <n> entries of l, a2 } unless told otherwise
    val_value_t *tree(int entries, bool with_mandatory = true) {
        val_value_t *top = vals_.node(top_);
        if (with_mandatory) {
            EXPECT_EQ(vals_.adopt(vals_.str(mand_, "m"), top), NO_ERR);
            EXPECT_EQ(vals_.adopt(vals_.str(a2_, "x"), top), NO_ERR);
        }
        for (int i = 0; i < entries; ++i) {
            val_value_t *e = vals_.entry(list_, key_, ("e" + std::to_string(i)).c_str());
            EXPECT_EQ(vals_.adopt(vals_.str(val_, "same"), e), NO_ERR);
            EXPECT_EQ(vals_.adopt(e, top), NO_ERR);
        }
        return top;
    }

    tesk_test::AllocBalance balance_;
    Schema schema_;
    Values vals_;
    qmx_module_t *mod_ = nullptr;
    obj_template_t *top_ = nullptr;
    obj_template_t *list_ = nullptr;
    obj_template_t *key_ = nullptr;
    obj_template_t *val_ = nullptr;
    obj_template_t *opt_ = nullptr;
    obj_template_t *mand_ = nullptr;
    obj_template_t *choice_ = nullptr;
    obj_template_t *c1_ = nullptr;
    obj_template_t *a_ = nullptr;
    obj_template_t *a2_ = nullptr;
    obj_template_t *c2_ = nullptr;
    obj_template_t *b_ = nullptr;
};

TEST_F(ValInst, ElementCounts) {
    elements(2, 3);
    const struct {
        int entries;
        status_t res;
        const char *text;
    } cases[] = {
        {1, ERR_MIN_ELEMENTS_NOT_REACHED,
         "\nError: min-elements violation for object 'l'; Got '1', needed '2'"},
        {4, ERR_MAX_ELEMENTS_EXCEEDED,
         "\nError: max-elements violation for object 'l'; Got '4', allowed '3'"},
        {0, ERR_MIN_ELEMENTS_NOT_REACHED, "Got '0', needed '2'"},
        {3, NO_ERR, ""},
    };
    for (const auto &c : cases) {
        val_value_t *top = tree(c.entries);
        LogCapture log(LOG_DEBUG_ERROR);
        EXPECT_EQ(val_instance_check(top, top, top_), c.res) << c.entries;
        EXPECT_TRUE(log.contains(c.text)) << log.text();
        EXPECT_FALSE(log.contains("Mandatory object 'l'")) << log.text();
    }
}

TEST_F(ValInst, QualifiersAndTheLastErrorWins) {
    val_value_t *top = tree(0, false);
    LogCapture log(LOG_DEBUG_ERROR);
    EXPECT_EQ(val_instance_check(top, top, top_), ERR_MISSING_PARAMETER);
    EXPECT_TRUE(log.contains("\nError: Mandatory object 'must-have' is missing")) << log.text();

    val_value_t *twice = tree(0);
    ASSERT_EQ(vals_.adopt(vals_.node(opt_), twice), NO_ERR);
    ASSERT_EQ(val_child_add_force(vals_.node(opt_), twice), NO_ERR);
    EXPECT_EQ(val_instance_check(twice, twice, top_), ERR_EXTRA_VALUE_INSTANCE_S_FOUND);
    EXPECT_TRUE(log.contains("\nError: Extra instances of object 'opt' entered"));
}

TEST_F(ValInst, Choices) {
    val_value_t *top = tree(0);
    ASSERT_EQ(vals_.adopt(vals_.str(b_, "y"), top), NO_ERR);
    LogCapture log(LOG_DEBUG_ERROR);
    EXPECT_EQ(val_instance_check(top, top, top_), ERR_EXTRA_CASE_IN_CHOICE);
    EXPECT_TRUE(log.contains("\nError: Extra object 'b' in choice 'how'; Case 'c1' already selected"))
        << log.text();

    choice_->flags |= OBJ_FL_MANDSET | OBJ_FL_MANDATORY;
    val_value_t *none = tree(0, false);
    ASSERT_EQ(vals_.adopt(vals_.str(mand_, "m"), none), NO_ERR);
    EXPECT_EQ(val_instance_check(none, none, top_), ERR_MISSING_MANDATORY_CHOICE);
    EXPECT_TRUE(log.contains("\nError: Nothing selected for mandatory choice 'how'"));

    // the selected case's own children are checked
    val_value_t *partial = tree(0, false);
    ASSERT_EQ(vals_.adopt(vals_.str(mand_, "m"), partial), NO_ERR);
    ASSERT_EQ(vals_.adopt(vals_.str(a_, "x"), partial), NO_ERR);
    EXPECT_EQ(val_instance_check(partial, partial, top_), ERR_MISSING_PARAMETER);
    EXPECT_TRUE(log.contains("\nError: Mandatory object 'a2' is missing"));
}

TEST_F(ValInst, MandatoryLeafWithFalseWhenIsNotMissing) {
    mand_->when = xpath_new_pcb(X("false()"), nullptr);
    val_value_t *top = tree(0, false);
    ASSERT_EQ(vals_.adopt(vals_.str(a2_, "x"), top), NO_ERR);
    EXPECT_EQ(val_instance_check(top, top, top_), NO_ERR);
    LogCapture log(LOG_DEBUG_ERROR);
    EXPECT_EQ(val_instance_check_ex(top, top, top_, false), ERR_MISSING_PARAMETER);
}

TEST_F(ValInst, UniqueRunsOnlyWhileNothingElseFailed) {
    obj_unique_t *un = obj_new_unique();
    obj_unique_comp_t *comp = obj_new_unique_comp();
    comp->xpath = xml_strdup(X("v"));
    dlq_enque(&comp->qhdr, &un->compQ);
    un->xpath = xml_strdup(X("v"));
    un->isconfig = true;
    dlq_enque(&un->qhdr, &list_->def.list->uniqueQ);
    val_value_t *top = tree(2);
    const log_debug_t saved = log_get_log_level();
    log_set_log_level(LOG_DEBUG_NONE);
    EXPECT_EQ(val_instance_check(top, top, top_), ERR_UNIQUE_STMT_TEST_FAILED);
    val_value_t *second = val_child_next_same(val_child_find_obj(top, list_));
    EXPECT_EQ(second->res, ERR_UNIQUE_STMT_TEST_FAILED);
    second->res = NO_ERR;

    val_value_t *failing = tree(2, false);
    EXPECT_EQ(val_instance_check(failing, failing, top_), ERR_MISSING_PARAMETER);
    EXPECT_EQ(val_child_next_same(val_child_find_obj(failing, list_))->res, NO_ERR);
    log_set_log_level(saved);
}

TEST_F(ValInst, RecursionChecksConfigurationChildren) {
    val_value_t *top = tree(0);
    val_value_t *entry = vals_.node(list_);  // a list entry without its key
    ASSERT_EQ(vals_.adopt(entry, top), NO_ERR);
    LogCapture log(LOG_DEBUG_ERROR);
    EXPECT_EQ(val_instance_check_max(top, top, top_, true, false, nullptr, nullptr), NO_ERR);
    EXPECT_EQ(val_instance_check_max(top, top, top_, true, true, nullptr, nullptr), ERR_MISSING_PARAMETER);
    EXPECT_TRUE(log.contains("\nError: Mandatory object 'k' is missing")) << log.text();
}

TEST_F(ValInst, ChoiceQueries) {
    val_value_t *top = tree(0);
    val_value_t *a2 = val_child_find_obj(top, a2_);
    EXPECT_EQ(val_get_casobj(a2), c1_);
    EXPECT_EQ(val_get_casobj(val_child_find_obj(top, mand_)), nullptr);
    EXPECT_EQ(val_get_choice_first_set(top, choice_), a2);
    EXPECT_TRUE(val_choice_is_set(top, choice_));
    val_value_t *without = tree(0, false);
    ASSERT_EQ(vals_.adopt(vals_.str(a_, "x"), without), NO_ERR);
    EXPECT_FALSE(val_choice_is_set(without, choice_));  // the case's mandatory a2 is missing
    val_value_t *a = vals_.str(a_, "x");
    ASSERT_EQ(vals_.adopt(a, top), NO_ERR);
    EXPECT_TRUE(val_choice_is_set(top, choice_));
    EXPECT_EQ(val_get_choice_first_set(top, choice_), a);
    EXPECT_EQ(val_get_choice_next_set(choice_, a), a2);
    EXPECT_EQ(val_get_choice_next_set(choice_, a2), nullptr);
    a->flags |= VAL_FL_DEFSET;
    EXPECT_EQ(val_get_choice_first_set_ex(top, choice_, true), a2);
    EXPECT_EQ(val_choice_case_of(a_, choice_), c1_);
    EXPECT_EQ(val_choice_case_of(mand_, choice_), nullptr);

    obj_template_t *holder = schema_.make(OBJ_KIND_CONTAINER, "holder");
    val_value_t *outer = vals_.node(holder);
    ASSERT_EQ(val_child_add_force(top, outer), NO_ERR);
    vals_.release(top);
    EXPECT_EQ(val_get_choice_first_set(outer, choice_), nullptr);
    EXPECT_EQ(val_get_choice_first_set_full(outer, choice_), a);
}

}  // namespace
