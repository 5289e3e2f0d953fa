// When-checks of value nodes: own, inherited and choice/case conditions, stand-in context
// values, and the removal of nodes whose condition is false with its three report forms.

#include "val_when.h"

#include <gtest/gtest.h>

#include <string>

#include "cfg.h"
#include "obj_access.h"
#include "obj_pred.h"
#include "qmx/config_module.h"
#include "qmx/obj_test_builders.h"
#include "qmx/val_test_builders.h"
#include "qmx_mem.h"
#include "support/test_util.h"
#include "typ_base.h"
#include "val_child.h"
#include "xpath.h"

namespace {

using obj_build::Schema;
using tesk_test::LogCapture;
using tesk_test::S;
using tesk_test::X;
using val_build::Values;

// Evaluates the when conditions attached to schema nodes against instance trees, and removes or
// reports the nodes whose condition is false. The schema has a container top with a leaf type that
// the conditions read, x with its own condition, y with none, and z inside a case that has one.
// tree() builds a matching instance, and check() asks about one node and collects the status, the
// result and the number of conditions evaluated. The walking calls go through a whole tree, and
// their effect is read from the child names left.
class ValWhen : public val_build::TopFixture {
protected:
    void SetUp() override {
        TopFixture::SetUp();
        type_ = schema_.leaf("type", top_);
        x_ = schema_.leaf("x", top_);
        // A node's own condition is read with the node itself as context, so it steps up to reach
        // its sibling type.
        EXPECT_EQ(obj_set_when(x_, xpath_new_pcb(X("../type = 'a'"), nullptr)), NO_ERR);
        y_ = schema_.leaf("y", top_);
        choice_ = schema_.make(OBJ_KIND_CHOICE, "ch", top_);
        case_ = schema_.make(OBJ_KIND_CASE, "c1", choice_);
        z_ = schema_.leaf("z", case_);
        // A case has no value in the tree, so its condition is read from the parent, and type is
        // named without stepping up.
        EXPECT_EQ(obj_set_when(case_, xpath_new_pcb(X("type = 'b'"), nullptr)), NO_ERR);
        val_build::number_children(top_);
    }
    void TearDown() override {
        // inherit() queues only back pointers to these conditions, so the fixture keeps the
        // conditions themselves and frees them here.
        for (xpath_pcb_t *pcb : inherited_) {
            xpath_free_pcb(pcb);
        }
    }

    // A when inherited from a uses or augment: read with the parent as context.
    void inherit(obj_template_t *obj, const char *expr) {
        xpath_pcb_t *pcb = xpath_new_pcb(X(expr), nullptr);
        inherited_.push_back(pcb);
        dlq_enque(&qmx_new_backptr(pcb)->qhdr, &obj_make_extra(obj)->inherit_whenQ);
    }

    // top { type <type>, <leaf> "v" }
    val_value_t *tree(const char *type, obj_template_t *leaf) {
        val_value_t *top = vals_.node(top_);
        EXPECT_EQ(vals_.adopt(vals_.str(type_, type), top), NO_ERR);
        if (leaf) {
            EXPECT_EQ(vals_.adopt(vals_.str(leaf, "v"), top), NO_ERR);
        }
        return top;
    }

    // The result starts as false and the count as 0, so a true result or a nonzero count must have
    // been written by the call.
    struct Check {
        status_t res = NO_ERR;
        boolean cond = false;
        uint32_t count = 0;
    };
    Check check(val_value_t *top, obj_template_t *obj, val_value_t *val) {
        // top is both the parent and the root of the document, so relative and absolute paths see
        // the same tree. A null val asks about a node that is not there.
        Check out;
        out.res = val_check_when(top, top, val, obj, &out.cond, &out.count);
        return out;
    }

    std::vector<xpath_pcb_t *> inherited_;
    obj_template_t *type_ = nullptr;
    obj_template_t *x_ = nullptr;
    obj_template_t *y_ = nullptr;
    obj_template_t *choice_ = nullptr;
    obj_template_t *case_ = nullptr;
    obj_template_t *z_ = nullptr;
};

TEST_F(ValWhen, OwnConditionWithTheNodeAsContext) {
    const struct {
        const char *type;
        bool cond;
    } cases[] = {{"a", true}, {"b", false}};
    for (const auto &c : cases) {
        val_value_t *top = tree(c.type, x_);
        Check out = check(top, x_, val_child_find_obj(top, x_));
        EXPECT_EQ(out.res, NO_ERR);
        EXPECT_EQ(out.count, 1u);
        EXPECT_EQ(out.cond, c.cond) << c.type;
    }
    val_value_t *top = tree("a", nullptr);
    // y has no condition, which counts as true with nothing evaluated. The count tells this apart
    // from a condition that was met.
    Check none = check(top, y_, nullptr);
    EXPECT_EQ(none.count, 0u);
    EXPECT_TRUE(none.cond);
}

// Without the node itself a stand-in is added for the check and taken away again.
TEST_F(ValWhen, StandInValueForAMissingNode) {
    val_value_t *top = tree("a", nullptr);
    Check out = check(top, x_, nullptr);
    EXPECT_EQ(out.count, 1u);
    EXPECT_TRUE(out.cond);
    EXPECT_EQ(val_build::child_names(top), "type");
    boolean cond = true;
    EXPECT_EQ(val_check_when(nullptr, top, nullptr, x_, &cond, nullptr), ERR_OPERATION_FAILED);
    EXPECT_EQ(val_check_when(top, nullptr, nullptr, x_, &cond, nullptr), ERR_OPERATION_FAILED);
}

TEST_F(ValWhen, InheritedAndCaseConditionsReadFromTheParent) {
    inherit(y_, "type = 'a'");
    val_value_t *top = tree("a", y_);
    Check out = check(top, y_, val_child_find_obj(top, y_));
    EXPECT_EQ(out.count, 1u);
    EXPECT_TRUE(out.cond);

    val_value_t *other = tree("b", z_);
    // z has no condition of its own; the one counted is that of its case.
    out = check(other, z_, val_child_find_obj(other, z_));
    EXPECT_EQ(out.count, 1u);
    EXPECT_TRUE(out.cond);
    val_value_t *off = tree("c", z_);
    out = check(off, z_, val_child_find_obj(off, z_));
    EXPECT_FALSE(out.cond);

    // the first false condition ends the check
    inherit(x_, "type = 'zzz'");
    val_value_t *both = tree("a", x_);
    out = check(both, x_, val_child_find_obj(both, x_));
    // The own condition of x holds for type a and the inherited one fails. A count of 2 shows that
    // the own condition is read first, since a false one would have ended the check at 1.
    EXPECT_EQ(out.count, 2u);
    EXPECT_FALSE(out.cond);
}

TEST_F(ValWhen, FalseConditionRemovesUserValuesAndKeepsDefaults) {
    val_value_t *top = tree("b", x_);
    boolean removeit = false;
    EXPECT_EQ(val_remove_false_when(top, &removeit), NO_ERR);
    // removeit is about the value passed in. The child x is removed, but top itself may stay.
    EXPECT_FALSE(removeit);
    EXPECT_EQ(val_build::child_names(top), "type");

    val_value_t *withdef = tree("b", x_);
    // The flag marks x as set by default. Its condition is just as false as before, yet the value
    // stays.
    val_child_find_obj(withdef, x_)->flags |= VAL_FL_DEFSET;
    EXPECT_EQ(val_remove_false_when(withdef, &removeit), NO_ERR);
    EXPECT_EQ(val_build::child_names(withdef), "type x");

    val_value_t *kept = tree("a", x_);
    EXPECT_EQ(val_remove_false_when(kept, &removeit), NO_ERR);
    EXPECT_EQ(val_build::child_names(kept), "type x");
}

TEST_F(ValWhen, ReportForms) {
    // The fourth argument of the check chooses between error and warning, and the fifth decides
    // whether the node is removed as well. With no name for the datastore the message says <data>.
    const struct {
        boolean errors;
        log_debug_t level;
        const char *text;
    } cases[] = {
        {true, LOG_DEBUG_ERROR,
         "\nError: <running> validation: false when-stmt for node 'm:x'; should not be present"},
        {false, LOG_DEBUG_WARN,
         "\nWarning: <running> validation: false when-stmt for node 'm:x'; should not be present"},
    };
    for (const auto &c : cases) {
        val_value_t *top = tree("b", x_);
        LogCapture log(c.level);
        boolean removeit = false;
        EXPECT_EQ(val_check_false_when(X("running"), top, top_, c.errors, false, &removeit), NO_ERR);
        EXPECT_TRUE(log.contains(c.text)) << log.text();
        EXPECT_EQ(val_build::child_names(top), "type x");  // reported, not removed
    }
    val_value_t *top = tree("b", x_);
    LogCapture log(LOG_DEBUG_ERROR);
    boolean removeit = false;
    EXPECT_EQ(val_check_false_when(nullptr, top, top_, true, true, &removeit), NO_ERR);
    EXPECT_TRUE(log.contains("\nError: <data> validation: false when-stmt for node 'm:x'")) << log.text();
    EXPECT_EQ(val_build::child_names(top), "type");
}

TEST_F(ValWhen, EvaluationErrorsAreFalseWithTheirStatus) {
    val_value_t *top = tree("a", nullptr);
    xpath_pcb_t *bad = xpath_new_pcb(X("((("), nullptr);
    // Starts as true, so the false expected below must have been written by the failing call.
    boolean cond = true;
    const status_t res =
        eval_when_expr(top, top, top, bad, nullptr, false, false, false, nullptr, nullptr, &cond);
    EXPECT_NE(res, NO_ERR);
    EXPECT_FALSE(cond);
    // This condition was never attached to a schema node, so the test has to free it itself.
    xpath_free_pcb(bad);

    // Replaces the condition of x with one that cannot be parsed. The walk then returns a failure
    // and logs the node, instead of treating the condition as simply false.
    EXPECT_EQ(obj_set_when(x_, xpath_new_pcb(X("))"), nullptr)), NO_ERR);
    val_value_t *withx = tree("a", x_);
    LogCapture log(LOG_DEBUG_ERROR);
    boolean removeit = false;
    EXPECT_NE(val_remove_false_when(withx, &removeit), NO_ERR);
    EXPECT_TRUE(log.contains("\nError: when_check: failed for m:x (")) << log.text();
}

// An absolute condition of a node inside an RPC of a YANG 1.1 module reads the running
// datastore when the client has one; elsewhere it reads the document given.
TEST_F(ValWhen, AbsoluteConditionsInRpcsReadTheRunningDatastore) {
    qmx_module_t *mod11 = schema_.module("r", "r", QMX_YANG_VERSION11);
    obj_template_t *rpc = schema_.make(OBJ_KIND_RPC, "go", nullptr, mod11);
    obj_template_t *input = schema_.rpcio(rpc, "input");
    obj_template_t *arg = schema_.leaf("arg", input);
    EXPECT_EQ(obj_set_when(arg, xpath_new_pcb(X("/top/type = 'run'"), nullptr)), NO_ERR);

    config_module::Loaded nc;
    ASSERT_EQ(nc.res(), NO_ERR);
    cfg_init();
    ASSERT_EQ(new_template(CFG_RUNNING_ID), NO_ERR);
    obj_template_t *rootobj = schema_.make(OBJ_KIND_CONTAINER, "config");
    obj_force_root(rootobj);
    // The datastore takes this root over, so it is made outside vals_. For the same reason the
    // tree below is released from vals_ before it is added; otherwise two owners would free it.
    val_value_t *runroot = val_new_value();
    val_init_from_template(runroot, rootobj);
    val_value_t *runtree = tree("run", nullptr);
    vals_.release(runtree);
    ASSERT_EQ(val_child_add(runtree, runroot), NO_ERR);
    cfg_apply_load_root(cfg_get_datastore(CFG_RUNNING_ID), runroot);

    val_value_t *docroot = vals_.node(rootobj);
    // The document says "other" where the running datastore says "run", so the result alone shows
    // which of the two was read.
    ASSERT_EQ(vals_.adopt(tree("other", nullptr), docroot), NO_ERR);
    val_value_t *in = vals_.node(input);
    val_value_t *argval = vals_.str(arg, "v");
    ASSERT_EQ(vals_.adopt(argval, in), NO_ERR);
    Check out;
    out.res = val_check_when(in, docroot, argval, arg, &out.cond, &out.count);
    EXPECT_EQ(out.res, NO_ERR);
    EXPECT_EQ(out.count, 1u);
    EXPECT_TRUE(out.cond);

    // Only the language version changes. The same condition now reads the given document, finds
    // "other" and is false.
    mod11->langver = QMX_YANG_VERSION10;
    out.res = val_check_when(in, docroot, argval, arg, &out.cond, &out.count);
    EXPECT_FALSE(out.cond);
    cfg_cleanup();
}

// A root has no condition of its own, but what lies below it is checked.
TEST_F(ValWhen, CheckFromARootWalksItsChildren) {
    obj_template_t *rootobj = schema_.make(OBJ_KIND_CONTAINER, "config");
    obj_force_root(rootobj);
    val_value_t *root = vals_.node(rootobj);
    ASSERT_EQ(vals_.adopt(tree("b", x_), root), NO_ERR);
    LogCapture log(LOG_DEBUG_ERROR);
    // Starts as true, so the false below shows that the call writes it even when the starting node
    // is a root.
    boolean removeit = true;
    EXPECT_EQ(val_check_false_when(X("candidate"), root, rootobj, true, true, &removeit), NO_ERR);
    EXPECT_FALSE(removeit);
    EXPECT_TRUE(log.contains("\nError: <candidate> validation: false when-stmt for node 'm:x'"))
        << log.text();
    EXPECT_EQ(val_build::child_names(val_child_first(root)), "type");
}

// The walk passes by what holds no condition and still finds one anywhere below: on a leaf,
// on a case, or inherited, each alone in its own branch two containers deep, beside a branch
// without any.
TEST_F(ValWhen, ConditionsDeepBelowAreFoundBesideBranchesWithout) {
    obj_template_t *plain = schema_.make(OBJ_KIND_CONTAINER, "plain", top_);
    obj_template_t *plainleaf = schema_.leaf("p", plain);
    // box/inner/<leaf>, a branch of its own for each kind of condition
    auto branch = [this](const char *box) {
        // The box is made first, as the parent of inner. Each call needs a name of its own so that
        // the branches stay apart.
        return schema_.make(OBJ_KIND_CONTAINER, "inner", schema_.make(OBJ_KIND_CONTAINER, box, top_));
    };
    obj_template_t *own = schema_.leaf("own", branch("b1"));
    // Own conditions start at the leaf: three steps up pass inner and b1 and reach top. The other
    // two start at inner, since choice and case are no nodes of the tree, and need one step less.
    EXPECT_EQ(obj_set_when(own, xpath_new_pcb(X("../../../type = 'a'"), nullptr)), NO_ERR);
    obj_template_t *deepcase =
        schema_.make(OBJ_KIND_CASE, "dc", schema_.make(OBJ_KIND_CHOICE, "dch", branch("b2")));
    EXPECT_EQ(obj_set_when(deepcase, xpath_new_pcb(X("../../type = 'a'"), nullptr)), NO_ERR);
    obj_template_t *incase = schema_.leaf("incase", deepcase);
    obj_template_t *inh = schema_.leaf("inh", branch("b3"));
    inherit(inh, "../../type = 'a'");
    val_build::number_children(top_);

    const struct {
        obj_template_t *leaf;
        const char *type;
        const char *left;  // the children of inner after the walk
    } cases[] = {
        {own, "a", "own"}, {own, "b", ""},    {incase, "a", "incase"},
        {incase, "b", ""}, {inh, "a", "inh"}, {inh, "b", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(S(obj_get_name(c.leaf))) + " " + c.type);
        // For a leaf in a case, inner is three levels up the schema, past the case and the choice;
        // for the others it is the direct parent.
        obj_template_t *inner = obj_is_case(c.leaf->parent) ? c.leaf->parent->parent->parent : c.leaf->parent;
        val_value_t *top = tree(c.type, nullptr);
        val_value_t *plainval = vals_.node(plain);
        ASSERT_EQ(vals_.adopt(vals_.str(plainleaf, "v"), plainval), NO_ERR);
        ASSERT_EQ(vals_.adopt(plainval, top), NO_ERR);
        val_value_t *boxval = vals_.node(inner->parent);
        val_value_t *innerval = vals_.node(inner);
        ASSERT_EQ(vals_.adopt(vals_.str(c.leaf, "v"), innerval), NO_ERR);
        ASSERT_EQ(vals_.adopt(innerval, boxval), NO_ERR);
        ASSERT_EQ(vals_.adopt(boxval, top), NO_ERR);
        boolean removeit = true;
        EXPECT_EQ(val_check_false_when(X("candidate"), top, top_, false, true, &removeit), NO_ERR);
        EXPECT_FALSE(removeit);
        // inner stays in the tree even when its only child was removed, so the value can still be
        // read here and an empty list of names is a valid result.
        EXPECT_EQ(val_build::child_names(innerval), c.left);
        EXPECT_EQ(val_build::child_names(plainval), "p");
    }
}

}  // namespace
