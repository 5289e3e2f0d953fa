// Predicates of object templates: kinds, flags, placement in rpcs, notifications, lists,
// augments and abstract definitions, data and datastore tests, and the enabled test with
// its cache.

#include <gtest/gtest.h>

#include "obj.h"
#include "obj_enabled.h"
#include "obj_meta.h"
#include "obj_pred.h"
#include "obj_test_builders.h"
#include "qmx_feature.h"
#include "qmx_settings.h"
#include "support/test_util.h"
#include "tk.h"
#include "xmlns.h"

using obj_build::dup;
using obj_build::InternalErrors;
using obj_build::Schema;
using tesk_test::X;

// ---- kinds and flags

TEST(ObjKindTests, EachKindAnswersItsOwnTestsOnly) {
    using test_fn = boolean (*)(const obj_template_t *);
    // One line per kind: the predicate that belongs to it and the expected answers of the three
    // group predicates.
    struct Row {
        obj_kind_t kind;
        test_fn own;
        bool any, leafy, terminal;
    };
    // In every row terminal is true exactly when any or leafy is. A new kind needs a row here, or
    // neither its own predicate nor its effect on the others is checked.
    const Row rows[] = {
        {OBJ_KIND_ANYXML, obj_is_anyxml, true, false, true},
        {OBJ_KIND_CONTAINER, obj_is_container, false, false, false},
        {OBJ_KIND_LEAF, obj_is_leaf, false, true, true},
        {OBJ_KIND_LEAF_LIST, obj_is_leaf_list, false, true, true},
        {OBJ_KIND_LIST, obj_is_list, false, false, false},
        {OBJ_KIND_CHOICE, obj_is_choice, false, false, false},
        {OBJ_KIND_CASE, obj_is_case, false, false, false},
        {OBJ_KIND_USES, obj_is_uses, false, false, false},
        {OBJ_KIND_REFINE, obj_is_refine, false, false, false},
        {OBJ_KIND_AUGMENT, obj_is_augment, false, false, false},
        {OBJ_KIND_RPC, obj_is_rpc, false, false, false},
        {OBJ_KIND_RPCIO, obj_is_rpcio, false, false, false},
        {OBJ_KIND_NOTIF, obj_is_notif, false, false, false},
        {OBJ_KIND_ANYDATA, obj_is_anydata, true, false, true},
        {OBJ_KIND_ACTION, obj_is_action, false, false, false},
    };
    Schema s;
    for (const Row &r : rows) {
        obj_template_t *obj = s.make(r.kind, "x");
        // Each predicate is asked about each kind, 15 by 15, so one that also accepts a
        // neighbouring kind fails, for example an rpc test that says yes to an action.
        for (const Row &other : rows) {
            EXPECT_EQ(other.own(obj), other.kind == r.kind) << r.kind << " asked as " << other.kind;
        }
        EXPECT_EQ(obj_is_any(obj), r.any) << r.kind;
        EXPECT_EQ(obj_is_leafy(obj), r.leafy) << r.kind;
        EXPECT_EQ(obj_is_terminal(obj), r.terminal) << r.kind;
    }
}

TEST(ObjFlagTests, DirtyQueriesAndMissingObjects) {
    Schema s;
    obj_template_t *obj = s.leaf("a");
    obj->flags |= OBJ_FL_XPATH_DIRTY;
    // The second argument selects which dirty mark is asked for. With only the XPath mark set, 0
    // and 2 see it while 1 and 3 do not.
    EXPECT_TRUE(obj_is_dirty(obj, 0));
    EXPECT_FALSE(obj_is_dirty(obj, 1));
    EXPECT_TRUE(obj_is_dirty(obj, 2));
    EXPECT_FALSE(obj_is_dirty(obj, 3));
    InternalErrors errors;
    // 4 is outside the known selectors: the answer is false and an internal error is reported.
    EXPECT_FALSE(obj_is_dirty(obj, 4));
    EXPECT_EQ(errors.count(), 1u);
    EXPECT_FALSE(obj_is_root(nullptr));  // the one predicate without a report
    EXPECT_EQ(errors.count(), 1u);
    EXPECT_FALSE(obj_is_key(nullptr));
    // The counter runs on from the check above, so 2 means one new report for the null object.
    EXPECT_EQ(errors.count(), 2u);
    obj_force_root(obj);
    EXPECT_TRUE(obj_is_root(obj));
    EXPECT_FALSE(obj_is_hidden_from_cli(obj));
}

TEST(ObjFlagTests, OrderingAndPresence) {
    Schema s;
    // An object that is not a list counts as system ordered; for a list the ordersys member
    // decides.
    EXPECT_TRUE(obj_is_system_ordered(s.make(OBJ_KIND_CONTAINER, "c")));
    obj_template_t *list = s.make(OBJ_KIND_LIST, "l");
    EXPECT_TRUE(obj_is_system_ordered(list));
    list->def.list->ordersys = false;
    EXPECT_FALSE(obj_is_system_ordered(list));
    obj_template_t *con = s.make(OBJ_KIND_CONTAINER, "p");
    EXPECT_TRUE(obj_is_np_container(con));
    // The presence text alone separates the two kinds of container, and the two predicates must
    // give opposite answers.
    con->def.container->presence = dup("on");
    EXPECT_TRUE(obj_is_p_container(con));
    EXPECT_FALSE(obj_is_np_container(con));
}

TEST(ObjFlagTests, XpathAndSchemaInstanceStrings) {
    Schema s;
    EXPECT_FALSE(obj_is_xpath_string(s.leaf("plain")));
    // This answer comes from the base type, while the next object has a plain string type and gets
    // it from a flag.
    EXPECT_TRUE(obj_is_xpath_string(s.leaf("iid", nullptr, QMX_BT_INSTANCE_ID)));
    obj_template_t *marked = s.leaf("x");
    marked->flags |= OBJ_FL_SCHEMAINST;
    EXPECT_TRUE(obj_is_xpath_string(marked));
    EXPECT_TRUE(obj_is_schema_instance_string(marked));
    obj_template_t *num = s.leaf("n", nullptr, QMX_BT_UINT8);
    // The same flag on a number has no effect: a schema instance string must be a string in the
    // first place.
    num->flags |= OBJ_FL_SCHEMAINST;
    EXPECT_FALSE(obj_is_schema_instance_string(num));
    InternalErrors errors;  // a uses has no base type: asking must not report one
    EXPECT_FALSE(obj_is_xpath_string(s.make(OBJ_KIND_USES, nullptr)));
    EXPECT_EQ(errors.count(), 0u);
}

TEST(ObjFlagTests, MatchByNameAndNamespace) {
    Schema s;
    obj_template_t *a1 = s.leaf("a");
    obj_template_t *a2 = s.leaf("a");
    a1->nsid = 3;
    EXPECT_TRUE(obj_is_match(a1, a2));  // a zero id matches any
    // Now both ids are nonzero and differ, 3 against 4, so the equal names no longer suffice.
    a2->nsid = 4;
    EXPECT_FALSE(obj_is_match(a1, a2));
    a2->nsid = 3;
    EXPECT_TRUE(obj_is_match(a1, a2));
    EXPECT_FALSE(obj_is_match(a1, s.leaf("b")));
    // An object made without a name matches nothing here and must not upset the comparison.
    EXPECT_FALSE(obj_is_match(a1, s.make(OBJ_KIND_USES, nullptr)));
}

// ---- placement

TEST(ObjPlacement, RpcInputOutputAndActions) {
    Schema s;
    // The same tree is built below an rpc and below an action, since some predicates tell the two
    // apart and others do not.
    for (obj_kind_t kind : {OBJ_KIND_RPC, OBJ_KIND_ACTION}) {
        obj_template_t *rpc = s.make(kind, "op");
        obj_template_t *in = s.leaf("i", s.rpcio(rpc, "input"));
        obj_template_t *out = s.leaf("o", s.rpcio(rpc, "output"));
        const bool is_rpc = kind == OBJ_KIND_RPC;
        // obj_in_rpc and obj_in_action cover the input side only. A node in the output is found by
        // obj_in_rpc_reply, which answers alike for both kinds.
        EXPECT_EQ(obj_in_rpc(in), is_rpc);
        EXPECT_EQ(obj_in_action(in), !is_rpc);
        EXPECT_FALSE(obj_in_rpc(out));
        EXPECT_FALSE(obj_in_action(out));
        EXPECT_TRUE(obj_in_rpc_reply(out));
        EXPECT_FALSE(obj_in_rpc_reply(in));
        EXPECT_FALSE(obj_in_notif(out));
        // Parameters are data, but they do not belong to a datastore, and the operation itself is
        // neither.
        EXPECT_TRUE(obj_is_data(in));
        EXPECT_FALSE(obj_is_data(rpc));
        EXPECT_FALSE(obj_is_data_db(in));
        EXPECT_FALSE(obj_is_data_db(rpc));
    }
}

TEST(ObjPlacement, NotificationsRefinesAndTheRoot) {
    Schema s;
    obj_template_t *notif = s.make(OBJ_KIND_NOTIF, "event");
    obj_template_t *leaf = s.leaf("a", s.make(OBJ_KIND_CONTAINER, "c", notif));
    EXPECT_TRUE(obj_in_notif(leaf));
    EXPECT_FALSE(obj_is_data(leaf));
    EXPECT_FALSE(obj_is_data_db(leaf));
    // Below a root object nothing above it counts.
    obj_template_t *root = s.make(OBJ_KIND_CONTAINER, "root", notif);
    // The root sits inside the notification, so the answers below show that the upward walk ends
    // at it.
    root->flags |= OBJ_FL_ROOT;
    obj_template_t *below = s.leaf("b", root);
    EXPECT_FALSE(obj_in_notif(below));
    EXPECT_TRUE(obj_is_data(below));
    EXPECT_TRUE(obj_is_data_db(below));
    // The root object itself counts as datastore data, despite the notification above it.
    EXPECT_TRUE(obj_is_data_db(root));
}

TEST(ObjPlacement, ListsAreSeenThroughAnUnexpandedAugment) {
    Schema s;
    obj_template_t *list = s.make(OBJ_KIND_LIST, "l");
    obj_template_t *target = s.make(OBJ_KIND_CONTAINER, "in", list);
    obj_template_t *aug = s.make(OBJ_KIND_AUGMENT, nullptr);
    obj_template_t *added = s.leaf("x", aug);
    // The augment has no target yet, so nothing above the leaf leads to a list.
    EXPECT_FALSE(obj_in_list(added));
    // With a target set, the walk goes from x to the augment, over to the container "in", and up
    // to the list.
    aug->def.augment->targobj = target;
    EXPECT_TRUE(obj_in_list(added));
    EXPECT_TRUE(obj_in_augment(added));
    // A list is not inside itself; only one further up would count.
    EXPECT_FALSE(obj_in_list(list));
    // While the node still hangs below the augment, it is not taken for datastore data.
    EXPECT_FALSE(obj_is_data_db(added));
    aug->flags |= OBJ_FL_ROOT;  // a root stops the augment walk, even the object itself
    EXPECT_FALSE(obj_in_augment(aug));
}

TEST(ObjPlacement, AbstractAndDeletedAcrossAugments) {
    Schema s;
    obj_template_t *abstract = s.make(OBJ_KIND_CONTAINER, "abs");
    obj_template_t *aug = s.make(OBJ_KIND_AUGMENT, nullptr);
    obj_template_t *added = s.leaf("x", aug);
    EXPECT_FALSE(obj_in_abstract(added));
    aug->def.augment->targobj = abstract;
    // Both marks are put on the target only; the leaf and the augment stay unmarked.
    abstract->flags |= OBJ_FL_ABSTRACT | OBJ_FL_DELETED;
    EXPECT_TRUE(obj_in_abstract(added));
    EXPECT_TRUE(obj_is_deleted_ex(added));
    // obj_is_deleted looks at the object's own flag, whereas the _ex form also follows the augment
    // to its target.
    EXPECT_FALSE(obj_is_deleted(added));
}

TEST(ObjPlacement, CommandLineFlagReachesThroughTheRoot) {
    Schema s;
    obj_template_t *cli = s.make(OBJ_KIND_CONTAINER, "cli");
    cli->flags |= OBJ_FL_CLI;
    obj_template_t *root = s.make(OBJ_KIND_CONTAINER, "root", cli);
    // Unlike the notification test, this one looks past the root, so the leaf still counts as part
    // of the command line.
    root->flags |= OBJ_FL_ROOT;
    obj_template_t *leaf = s.leaf("a", root);
    EXPECT_TRUE(obj_is_cli(leaf));
    EXPECT_FALSE(obj_is_data_db(leaf));
}

TEST(ObjPlacement, AbstractContainerOfTheLibrarysOwnModuleStaysADataNode) {
    // The namespace table is shared state: it must be set up before the modules are registered,
    // and is taken down at the end of the test.
    xmlns_init();
    Schema s;
    qmx_module_t *own = s.module("tesk-qmx", "qmx");
    qmx_module_t *other = s.module("other", "o");
    // Registering fills in the module's namespace id, which is what marks it as the library's own.
    ASSERT_EQ(xmlns_register_ns(X(XMLNS_QMX_URN), X("qmx"), X("tesk-qmx"), own, &own->nsid), NO_ERR);
    ASSERT_EQ(xmlns_register_ns(X("urn:other"), X("o"), X("other"), other, &other->nsid), NO_ERR);
    // Checks the precondition first; otherwise the two objects below would not differ in the way
    // the test needs.
    ASSERT_EQ(xmlns_qmx_id(), own->nsid);
    obj_template_t *own_abs = s.make(OBJ_KIND_CONTAINER, "a", nullptr, own);
    obj_template_t *other_abs = s.make(OBJ_KIND_CONTAINER, "a", nullptr, other);
    // Both containers have the same name, kind and flag, so only the module can explain the
    // different answers.
    own_abs->flags |= OBJ_FL_ABSTRACT;
    other_abs->flags |= OBJ_FL_ABSTRACT;
    EXPECT_TRUE(obj_is_data_node(own_abs));
    EXPECT_TRUE(obj_is_data_db(own_abs));
    EXPECT_FALSE(obj_is_data_node(other_abs));
    EXPECT_FALSE(obj_is_data_db(other_abs));
    // A choice is not a data node even without the abstract mark.
    EXPECT_FALSE(obj_is_data_node(s.make(OBJ_KIND_CHOICE, "ch", nullptr, other)));
    xmlns_cleanup();
}

TEST(ObjPlacement, RpcAndNotificationQueues) {
    Schema s;
    qmx_module_t *mod = s.module("m");
    // A queue with an ordinary leaf in it must still give false; being non-empty is not enough.
    s.leaf("a", nullptr, QMX_BT_STRING, mod);
    EXPECT_FALSE(obj_any_rpcs(&mod->datadefQ));
    s.make(OBJ_KIND_RPC, "r", nullptr, mod);
    EXPECT_TRUE(obj_any_rpcs(&mod->datadefQ));
    EXPECT_FALSE(obj_any_notifs(&mod->datadefQ));
}

// ---- the enabled test

class ObjEnabled : public ::testing::Test {
protected:
    // The enabled test reads process-wide settings, so they are built for each test and removed
    // again in TearDown. The module must be both added and supported, or its own state would
    // decide the answers.
    void SetUp() override {
        char *argv[] = {const_cast<char *>("obj-test"), nullptr};
        qmx_settings_init(false, false, false, 1, argv);
        qmx_settings_set_initialized(true);
        mod_ = s_.module("m");
        mod_->added = true;
        mod_->supported = true;
    }
    void TearDown() override {
        // The force switch is global too and would reach later tests if it stayed on.
        obj_clear_force_enabled();
        qmx_settings_cleanup();
        qmx_settings_set_initialized(false);
    }
    // Lets the feature's next answer be recomputed, as a change of its setting would.
    static void set_feature(qmx_feature_t *f, boolean enabled) {
        f->enabled = enabled;
        // Without this the feature would go on giving its cached answer. The cast is needed
        // because the complement is computed as an int.
        f->flags &= static_cast<uint8_t>(~QMX_FEATURE_FL_CACHED);
    }

    Schema s_;
    qmx_module_t *mod_ = nullptr;
};

TEST_F(ObjEnabled, CaseIfFeatureIsCachedUntilTheCheckIsCleared) {
    qmx_feature_t *f = Schema::feature(mod_, "fast", false);
    obj_template_t *top = s_.make(OBJ_KIND_CONTAINER, "top", nullptr, mod_);
    obj_template_t *cas = s_.make(OBJ_KIND_CASE, "c", s_.make(OBJ_KIND_CHOICE, "ch", top));
    // The condition sits on the case, not on the leaf, so the leaf has to take it over from there.
    Schema::iffeature(cas, f);
    obj_template_t *leaf = s_.leaf("a", cas);
    // This call also stores the result in the object, which the next check relies on.
    EXPECT_FALSE(obj_is_enabled(leaf));
    set_feature(f, true);
    EXPECT_FALSE(obj_is_enabled(leaf));  // the cached answer stands
    obj_clr_enable_chk(top);             // an ancestor clears its subtree
    EXPECT_TRUE(obj_is_enabled(leaf));
    set_feature(f, false);
    // Clearing at the object itself works as well as clearing from an ancestor.
    obj_clr_enable_chk(leaf);
    EXPECT_FALSE(obj_is_enabled(leaf));
}

TEST_F(ObjEnabled, InheritedIfFeaturesCountButAncestorsAboveTheCaseDoNot) {
    qmx_feature_t *off = Schema::feature(mod_, "off", false);
    obj_template_t *top = s_.make(OBJ_KIND_CONTAINER, "top", nullptr, mod_);
    Schema::iffeature(top, off);  // the container's own test is not the leaf's
    obj_template_t *leaf = s_.leaf("a", top);
    EXPECT_TRUE(obj_is_enabled(leaf));
    obj_template_t *other = s_.leaf("b", top);
    // The same disabled feature as on the container, this time reaching the leaf through its list
    // of inherited if-features.
    qmx_iffeature_t holder_iff{};
    holder_iff.feature = off;
    holder_iff.tkerr.mod = mod_;
    obj_iffeature_ptr_t *ptr = obj_new_iffeature_ptr(&holder_iff);
    // That list lives in the object's extra part, apart from its own if-feature queue, so both
    // have to be consulted.
    dlq_enque(&ptr->qhdr, &obj_make_extra(other)->inherit_iffeatureQ);
    EXPECT_FALSE(obj_is_enabled(other));
}

TEST_F(ObjEnabled, SwitchesAndMarksBeforeTheCache) {
    obj_template_t *leaf = s_.leaf("a", nullptr, QMX_BT_STRING, mod_);
    obj_force_disabled(leaf);
    EXPECT_FALSE(obj_is_enabled(leaf));
    // The global switch beats the mark that disables this one object, and the mark stays in place
    // underneath.
    obj_set_force_enabled();
    EXPECT_TRUE(obj_is_enabled(leaf));
    leaf->flags |= OBJ_FL_DELETED;
    EXPECT_TRUE(obj_is_enabled(leaf));  // force-enabled even makes a deleted object enabled
    obj_clear_force_enabled();
    EXPECT_FALSE(obj_is_enabled(leaf));
    // Taken off again so that the following answers depend on the module alone.
    leaf->flags &= ~OBJ_FL_DELETED;

    mod_->supported = false;
    qmx_set_unsupported_disables(true);
    // Also lifts the forced disabling from the start of the test; otherwise the object could not
    // become enabled below.
    obj_clr_enable_chk(leaf);
    EXPECT_FALSE(obj_is_enabled(leaf));
    // Nothing is cleared between this answer and the one before, so the module's missing support
    // is looked at on each call and is not cached.
    qmx_set_unsupported_disables(false);
    EXPECT_TRUE(obj_is_enabled(leaf));

    obj_force_disabled(leaf);
    // The object has just been disabled again, so a true answer shows that this test comes before
    // the mark.
    mod_->added = false;  // a module not in the registry enables its objects
    EXPECT_TRUE(obj_is_enabled(leaf));
    mod_->added = true;
    // With checking switched off the mark is ignored as well, although the module is back in the
    // registry.
    qmx_set_enable_check(false);
    EXPECT_TRUE(obj_is_enabled(leaf));
}

TEST_F(ObjEnabled, Yang11ExpressionIsEvaluated) {
    // 2 stands for YANG 1.1, where an if-feature can be an expression instead of a single name.
    mod_->langver = 2;
    qmx_feature_t *a = Schema::feature(mod_, "a", true);
    qmx_feature_t *b = Schema::feature(mod_, "b", false);
    obj_template_t *leaf = s_.leaf("x", nullptr, QMX_BT_STRING, mod_);
    qmx_iffeature_t *iff = qmx_new_iffeature();
    // The tokens the parser leaves for "a and not b".
    iff->tkc = tk_new_chain();
    for (const char *word : {"a", "and", "not", "b"}) {
        ASSERT_EQ(tk_add_id_token(iff->tkc, X(word)), NO_ERR);
    }
    // The tokens hold names only. These records tie each name to its feature, so that evaluation
    // can look up its state.
    for (qmx_feature_t *f : {a, b}) {
        qmx_iff_ref_t *ref = qmx_new_iff_ref(nullptr, 0, f->name);
        ref->feature = f;
        dlq_enque(&ref->qhdr, &iff->refQ);
    }
    iff->tkerr.mod = mod_;
    dlq_enque(&iff->qhdr, obj_make_iffeatureQ(leaf));
    // a is on and b is off, so "a and not b" becomes true and not false, which is true.
    EXPECT_TRUE(obj_test_iffeature(leaf, iff));
    EXPECT_TRUE(obj_is_enabled(leaf));

    // The same record read by a YANG 1.0 module asks for its one resolved feature.
    mod_->langver = 1;
    // The expression is not used now, and the single feature pointer has not been set, so the
    // answer is false.
    EXPECT_FALSE(obj_test_iffeature(leaf, iff));
    iff->feature = a;
    // The record is tested directly here, so the enabled answer cached in the leaf plays no part.
    EXPECT_TRUE(obj_test_iffeature(leaf, iff));
}
