// XPath checks of schema subtrees (leafref and XPath back-pointers) and custom error
// messages whose placeholders are filled by XPath.

#include "obj_xpath.h"

#include <gtest/gtest.h>

#include "obj_backptr.h"
#include "obj_errmsg.h"
#include "obj_errmsg_text.h"
#include "obj_queue.h"
#include "qmx/xpath_tree.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "qmx_xpath.h"
#include "support/test_util.h"

namespace {

using tesk_test::LogCapture;
using tesk_test::S;
using tesk_test::X;

class ObjXPath : public ::testing::Test {
protected:
    // The cached generic root is process-wide, so it has to point at this fixture's data object
    // before a test body runs any XPath code. TearDown runs before the members are destroyed,
    // which clears the slot while tree_ still exists and leaves no stale pointer for the next
    // test.
    void SetUp() override { qmx_set_cached_obj(QMX_CACHED_GEN_ROOT, tree_.data_); }
    void TearDown() override { qmx_set_cached_obj(QMX_CACHED_GEN_ROOT, nullptr); }
    // Declared before tree_, so it is built first and destroyed last; whatever tree_ allocates and
    // releases falls within its lifetime.
    tesk_test::AllocBalance balance_;
    xpath_tree::Tree tree_;
};

TEST_F(ObjXPath, LeafrefTargetGetsOneBackPointer) {
    obj_template_t *ref = tree_.schema_.leaf("ref", tree_.top_, QMX_BT_LEAFREF);
    EXPECT_EQ(obj_leaf_set_leafref_targobj(ref->def.leaf, tree_.label_), NO_ERR);
    ASSERT_EQ(obj_set_xpath_backptrs(tree_.top_), NO_ERR);
    // The repeated pass is deliberate: the target must still hold a single back-pointer, so the
    // pass has to notice one that is already there.
    ASSERT_EQ(obj_set_xpath_backptrs(tree_.top_), NO_ERR);
    dlq_hdr_t *que = obj_get_leafrefQ(tree_.label_);
    ASSERT_NE(que, nullptr);
    ASSERT_EQ(dlq_count(que), 1u);
    EXPECT_EQ(qmx_first_backptr(que)->node, ref);

    // The setter takes any object here and returns NO_ERR; whether the target is acceptable shows
    // only when the pass runs, so both calls have to be checked.
    EXPECT_EQ(obj_leaf_set_leafref_targobj(ref->def.leaf, tree_.item_),
              NO_ERR);  // a list is no leafref target
    EXPECT_EQ(obj_set_xpath_backptrs(tree_.top_), ERR_OPERATION_FAILED);
    EXPECT_EQ(obj_leaf_set_leafref_targobj(ref->def.leaf, tree_.top_), NO_ERR);
    EXPECT_EQ(obj_set_xpath_backptrs(tree_.top_), ERR_OPERATION_FAILED);
    EXPECT_EQ(obj_set_xpath_backptrs(nullptr), ERR_MISSING_PARAMETER);
}

TEST_F(ObjXPath, MustExpressionsRecordWhatTheyName) {
    // Paths start at the leaf that owns the must, here name: "../value" reaches its sibling and
    // "../../label" goes one level higher. Both targets get a back-pointer to this must, while
    // foo, which the expression does not name, gets none.
    xpath_pcb_t *must = xpath_new_pcb(X("../value > 5 and ../../label != 'x'"), nullptr);
    dlq_enque(&must->hdr, obj_make_mustQ(tree_.name_));
    ASSERT_EQ(obj_set_xpath_backptrs(tree_.top_), NO_ERR);
    EXPECT_EQ(must->validate_status, NO_ERR);
    EXPECT_TRUE(obj_find_xpath_backptr(tree_.value_, must));
    EXPECT_TRUE(obj_find_xpath_backptr(tree_.label_, must));
    EXPECT_FALSE(obj_find_xpath_backptr(tree_.foo_, must));

    // A must that does not parse stops the pass with its status.
    xpath_pcb_t *bad = xpath_new_pcb(X("1 +"), nullptr);
    // The first must is still queued and valid, so the error can come only from this one.
    dlq_enque(&bad->hdr, obj_make_mustQ(tree_.foo_));
    LogCapture log(LOG_DEBUG_ERROR);
    EXPECT_EQ(obj_set_xpath_backptrs(tree_.top_), ERR_INVALID_XPATH_EXPRESSION_SYNTAX);
}

TEST_F(ObjXPath, ModulePassRunsOverTopLevelConfigObjects) {
    obj_template_t *ref = tree_.schema_.leaf("ref", tree_.top_, QMX_BT_LEAFREF);
    EXPECT_EQ(obj_leaf_set_leafref_targobj(ref->def.leaf, tree_.label_), NO_ERR);
    // Only the module is passed, so the pass has to find top and descend to ref by itself before
    // label can receive its back-pointer.
    EXPECT_EQ(qmx_set_mod_xpath_backptrs(tree_.mod_), NO_ERR);
    EXPECT_EQ(dlq_count(obj_get_leafrefQ(tree_.label_)), 1u);
    EXPECT_EQ(qmx_set_mod_xpath_backptrs(nullptr), ERR_MISSING_PARAMETER);
}

// Finds the value leaf under the item that the lookup returns, or null when either is absent. The
// message tests use it as the context node for their parameters.
val_value_t *first_value(xpath_tree::Tree &tree) {
    val_value_t *item = val_child_find(tree.top, nullptr, X("item"));
    return item ? val_child_find(item, nullptr, X("value")) : nullptr;
}

TEST_F(ObjXPath, ErrmsgFillsPlaceholdersFromItsParameters) {
    obj_errmsg_t *rec = nullptr;
    // Three placeholders but only two parameters: "." gives 10 and "../name" gives k1, in the
    // order they were added. The third has nothing to fill it, so its "%s" stays in the text and a
    // warning is logged.
    ASSERT_EQ(new_errmsg(tree_.value_, X("value %s of %s is too big%s"), &rec), NO_ERR);
    ASSERT_EQ(new_errmsg_parm(rec, X(".")), NO_ERR);
    ASSERT_EQ(new_errmsg_parm(rec, X("../name")), NO_ERR);
    // The filter ties the record to one error tag, which is why the same value asked about
    // "too-big" further down yields INFO_OPERATION_SKIPPED rather than a message.
    ASSERT_EQ(new_errmsg_filter(rec, X("invalid-value"), true), NO_ERR);
    val_value_t *val = first_value(tree_);
    ASSERT_NE(val, nullptr);

    LogCapture log(LOG_DEBUG_WARN);
    xmlChar *text = nullptr;
    EXPECT_EQ(obj_get_errmsg(X("invalid-value"), nullptr, nullptr, val, &text), NO_ERR);
    EXPECT_EQ(S(text), "value 10 of k1 is too big%s");
    EXPECT_TRUE(log.contains("missing parm in errmsg for 'value'"));
    // The text belongs to the caller, who releases it with qmx_mem_free.
    qmx_mem_free(text);
    for (auto *parm = dlq_firstRec<obj_errmsg_parm_t>(&rec->parmQ); parm; parm = dlq_nextRec(parm)) {
        EXPECT_EQ(parm->value, nullptr);  // nothing is held between calls
        EXPECT_EQ(parm->len, 0u);
    }
    EXPECT_EQ(obj_has_errmsg(X("invalid-value"), nullptr, nullptr, val), NO_ERR);
    EXPECT_EQ(obj_has_errmsg(X("too-big"), nullptr, nullptr, val), INFO_OPERATION_SKIPPED);
    EXPECT_EQ(obj_get_errmsg(X("too-big"), nullptr, nullptr, val, &text), INFO_OPERATION_SKIPPED);
    EXPECT_EQ(obj_get_errmsg(nullptr, nullptr, nullptr, val, &text), ERR_MISSING_PARAMETER);
    EXPECT_EQ(obj_has_errmsg(X("invalid-value"), nullptr, nullptr, nullptr), ERR_MISSING_PARAMETER);
}

TEST_F(ObjXPath, ErrmsgParameterThatFailsIsPassedThrough) {
    obj_errmsg_t *rec = nullptr;
    // This record has no filter, so the tag "any" still selects it and its parameter is evaluated.
    // The unknown function's status comes back unchanged, and text stays null, leaving the caller
    // nothing to release.
    ASSERT_EQ(new_errmsg(tree_.value_, X("bad %s"), &rec), NO_ERR);
    ASSERT_EQ(new_errmsg_parm(rec, X("nosuch()")), NO_ERR);
    xmlChar *text = nullptr;
    EXPECT_EQ(obj_get_errmsg(X("any"), nullptr, nullptr, first_value(tree_), &text), ERR_UNKNOWN_PARAMETER);
    EXPECT_EQ(text, nullptr);
}

}  // namespace
