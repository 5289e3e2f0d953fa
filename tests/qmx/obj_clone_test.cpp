// Uses and augment expansion: what a copy shares with its grouping object, what it owns,
// how one refine shapes it, duplicate children, case wrapping for augments of a choice,
// failure clean-up, and the expanded tree against yanglint's view of the same module.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "obj_access.h"
#include "obj_clone.h"
#include "obj_defval.h"
#include "obj_expand_builders.h"
#include "obj_key.h"
#include "obj_meta.h"
#include "obj_pred.h"
#include "obj_queue.h"
#include "obj_refine.h"
#include "obj_walk.h"
#include "qmx_appinfo.h"
#include "qmx_feature.h"
#include "qmx_settings.h"
#include "sm.h"
#include "support/test_util.h"

using obj_build::InternalErrors;
using obj_build::Schema;
using obj_build::str;
using obj_expand::below;
using obj_expand::expand_augment;
using obj_expand::expand_uses;
using obj_expand::in_grouping;
using obj_expand::must;
using obj_expand::must_texts;
using obj_expand::refine;
using obj_expand::refine_default;
using tesk_test::AllocBalance;
using tesk_test::LogCapture;
using tesk_test::X;

namespace {

// A module m with a grouping g and a top-level container where g is used.
class Expansion : public ::testing::Test {
protected:
    // The module is given nsid 41 so that later checks can tell a namespace id taken from this
    // module from the zero of an object that never received one, or from the 42 of the augmenting
    // module.
    void SetUp() override {
        char *argv[] = {const_cast<char *>("obj-clone-test"), nullptr};
        qmx_settings_init(false, false, false, 1, argv);
        qmx_settings_set_initialized(true);
        mod_ = s_.module("m", "m");
        mod_->nsid = 41;
        grp_ = Schema::grouping("g", &mod_->groupingQ, mod_);
        top_ = s_.make(OBJ_KIND_CONTAINER, "top", nullptr, mod_);
    }
    // The schema s_ is a member of the fixture, so the objects it holds are destroyed after this
    // function has returned, when the settings have already been cleaned up.
    void TearDown() override {
        qmx_settings_cleanup();
        qmx_settings_set_initialized(false);
    }

    // Adds a uses of grouping g but does not expand it, so a test can still attach refines to the
    // returned object. Without an argument it goes below top, and a test may call this several
    // times to get separate refine queues.
    obj_template_t *use_here(obj_template_t *parent = nullptr) {
        return obj_expand::uses(parent ? parent : top_, grp_);
    }
    // The object named name below parent, in any queue down the tree, enabled or not.
    static obj_template_t *copy_of(obj_template_t *parent, const char *name) {
        // The search is depth first in queue order and returns the first match. A parent without a
        // child queue gives null, the same result as a name that is not found.
        dlq_hdr_t *que = obj_get_datadefQ(parent);
        for (auto *cur = que ? dlq_firstRec<obj_template_t>(que) : nullptr; cur; cur = dlq_nextRec(cur)) {
            if (obj_has_name(cur) && str(obj_get_name(cur)) == name) {
                return cur;
            }
            // Only choices and cases are entered, since their children belong to the same data
            // level as parent. A name inside a nested container or list is found only when that
            // node itself is passed as parent, as is done for the copied list "entries" further
            // down.
            if (cur->kind == OBJ_KIND_CHOICE || cur->kind == OBJ_KIND_CASE) {
                if (obj_template_t *inner = copy_of(cur, name)) {
                    return inner;
                }
            }
        }
        return nullptr;
    }

    Schema s_;
    qmx_module_t *mod_ = nullptr;
    grp_template_t *grp_ = nullptr;
    obj_template_t *top_ = nullptr;
};

// One row of the flag table. The two expect fields are masks: bits in expect_set must all be on in
// the copy, bits in expect_clear must all be off, and bits in neither mask are not judged by them.
struct FlagCase {
    const char *what;
    uint32_t grouping_flags;
    uint32_t refine_flags;
    uint32_t expect_set;
    uint32_t expect_clear;
};

}  // namespace

// ===================================================================== one refine per copy

TEST_F(Expansion, RefineOfFalseClearsTheValueAndKeepsTheGivenMark) {
    // Each property uses two bits, one saying that the statement was given and one holding its
    // value. In the first row the grouping's leaf has both mandatory bits and the refine has only
    // OBJ_FL_MANDSET, which means "mandatory false". The copy must therefore keep OBJ_FL_MANDSET
    // and lose OBJ_FL_MANDATORY. Simply joining the two flag words would leave the value bit on.
    const FlagCase cases[] = {
        {"mandatory false", OBJ_FL_MANDSET | OBJ_FL_MANDATORY, OBJ_FL_MANDSET, OBJ_FL_MANDSET,
         OBJ_FL_MANDATORY},
        {"config false", OBJ_FL_CONFSET | OBJ_FL_CONFIG, OBJ_FL_CONFSET, OBJ_FL_CONFSET, OBJ_FL_CONFIG},
        {"mandatory true", 0, OBJ_FL_MANDSET | OBJ_FL_MANDATORY, OBJ_FL_MANDSET | OBJ_FL_MANDATORY, 0},
        {"config true", OBJ_FL_CONFSET, OBJ_FL_CONFSET | OBJ_FL_CONFIG, OBJ_FL_CONFSET | OBJ_FL_CONFIG, 0},
    };
    for (const FlagCase &c : cases) {
        // A grouping and a uses per row, with the row's text as the leaf name, keep the four
        // copies from clashing with each other, since they all land below top.
        grp_template_t *grp = Schema::grouping(c.what, &mod_->groupingQ, mod_);
        obj_template_t *leaf = in_grouping(grp, OBJ_KIND_LEAF, c.what);
        leaf->flags |= c.grouping_flags;
        obj_template_t *u = obj_expand::uses(top_, grp);
        refine(u, leaf)->flags |= c.refine_flags;
        expand_uses(mod_, u);
        obj_template_t *copy = copy_of(top_, c.what);
        ASSERT_NE(copy, nullptr) << c.what;
        EXPECT_EQ(copy->flags & c.expect_set, c.expect_set) << c.what;
        EXPECT_EQ(copy->flags & c.expect_clear, 0u) << c.what;
        EXPECT_TRUE(copy->flags & OBJ_FL_CLONE) << c.what;
        // The whole flag word of the source is compared, not just the bits under test, so the
        // expansion may not leave any other mark on the grouping's object either.
        EXPECT_EQ(leaf->flags, c.grouping_flags | 0u) << c.what << ": the grouping's object changed";
    }
}

// Two uses of the same grouping carry the same refine with the same disabled feature. They differ
// in where they stand: one in a plain container, the other inside grouping h. In the container the
// refine is dropped as a whole, inside h it is applied and brings its if-feature along.
TEST_F(Expansion, RefineWithDisabledIfFeatureCountsOnlyInsideAGrouping) {
    mod_->added = true;
    mod_->supported = true;
    qmx_feature_t *off = Schema::feature(mod_, "off", false);
    obj_template_t *leaf = in_grouping(grp_, OBJ_KIND_LEAF, "a");
    leaf->def.leaf->descr = obj_build::dup("grouping text");

    // A container of its own for this uses keeps its copy of "a" apart from the copy made for the
    // other one, so copy_of can find each by its parent.
    obj_template_t *outside = use_here(s_.make(OBJ_KIND_CONTAINER, "c1", nullptr, mod_));
    obj_template_t *r1 = refine(outside, leaf);
    r1->def.refine->descr = obj_build::dup("refined text");
    r1->flags |= OBJ_FL_MANDSET | OBJ_FL_MANDATORY;
    Schema::iffeature(r1, off);

    grp_template_t *inner_grp = Schema::grouping("h", &mod_->groupingQ, mod_);
    obj_template_t *holder = in_grouping(inner_grp, OBJ_KIND_CONTAINER, "c2");
    obj_template_t *inside = obj_expand::uses(holder, grp_);
    obj_template_t *r2 = refine(inside, leaf);
    EXPECT_EQ(obj_set_grp(r2, inner_grp), NO_ERR);  // written inside grouping h
    r2->def.refine->descr = obj_build::dup("refined text");
    r2->flags |= OBJ_FL_MANDSET | OBJ_FL_MANDATORY;
    Schema::iffeature(r2, off);

    LogCapture log;
    expand_uses(mod_, outside);
    expand_uses(mod_, inside);
    obj_template_t *ignored = copy_of(outside->parent, "a");
    obj_template_t *applied = copy_of(holder, "a");
    ASSERT_NE(ignored, nullptr);
    ASSERT_NE(applied, nullptr);
    EXPECT_EQ(str(obj_get_description(ignored)), "grouping text");
    // The mandatory flag and the if-feature queue are checked as well as the description, because
    // a skipped refine must have no effect at all, not just lose its texts.
    EXPECT_FALSE(ignored->flags & OBJ_FL_MANDATORY);
    EXPECT_TRUE(dlq_isEmpty(obj_iffeatureQ(ignored))) << "a refine that is not used adds no if-feature";
    EXPECT_TRUE(log.contains("refine-stmt disabled so not added to target 'a'")) << log.text();
    EXPECT_EQ(str(obj_get_description(applied)), "refined text");
    EXPECT_TRUE(applied->flags & OBJ_FL_MANDATORY);
    EXPECT_EQ(dlq_count(obj_iffeatureQ(applied)), 1u) << "the refine's if-feature goes with it";
}

TEST_F(Expansion, OfTwoRefinesOfOneTargetTheFirstCounts) {
    obj_template_t *leaf = in_grouping(grp_, OBJ_KIND_LEAF, "a");
    obj_template_t *u = use_here();
    obj_template_t *first = refine(u, leaf);
    first->def.refine->descr = obj_build::dup("first");
    obj_template_t *second = refine(u, leaf);
    second->def.refine->descr = obj_build::dup("second");
    // The second refine sets properties the first one does not mention. If the two were merged,
    // the mandatory mark and the default "x" would show up in the copy even though the description
    // still read "first".
    second->flags |= OBJ_FL_MANDSET | OBJ_FL_MANDATORY;
    refine_default(second, "x");
    expand_uses(mod_, u);
    obj_template_t *copy = copy_of(top_, "a");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(str(obj_get_description(copy)), "first");
    EXPECT_FALSE(copy->flags & OBJ_FL_MANDSET);
    EXPECT_EQ(obj_leaf_defval(copy->def.leaf), nullptr);
}

// Covers the three places a refine default can end up: the default case of a choice, the defaults
// of a leaf-list, which are replaced as a set, and the default text of a leaf. In each the
// grouping's own value must stay as it was.
TEST_F(Expansion, RefineDefaultBecomesDefaultCaseAndReplacesLeafListDefaults) {
    obj_template_t *choice = in_grouping(grp_, OBJ_KIND_CHOICE, "ch");
    choice->def.choic->defval = obj_build::dup("k1");
    below(below(choice, OBJ_KIND_CASE, "k1"), OBJ_KIND_LEAF, "b");
    below(below(choice, OBJ_KIND_CASE, "k2"), OBJ_KIND_LEAF, "d");
    obj_template_t *ll = in_grouping(grp_, OBJ_KIND_LEAF_LIST, "ll");
    for (const char *v : {"x", "y"}) {
        dlq_enque(&qmx_new_backptr(obj_build::dup(v))->qhdr, &ll->def.leaflist->defvalQ);
    }
    // The default queue was filled by hand in the loop above, so the flag that goes with it has to
    // be set by hand too.
    ll->def.leaflist->defaults_set = true;
    obj_template_t *leaf = in_grouping(grp_, OBJ_KIND_LEAF, "l");
    EXPECT_EQ(obj_leaf_set_text(leaf->def.leaf, &obj_leaf_more_t::defval, obj_build::dup("old")), NO_ERR);

    obj_template_t *u = use_here();
    refine_default(refine(u, choice), "k2");
    obj_template_t *rll = refine(u, ll);
    refine_default(rll, "p");
    // Both defaults go on the same refine. The copy must then hold p and q alone: the refine's
    // list takes the place of x and y and is not appended to them.
    refine_default(rll, "q");
    refine_default(refine(u, leaf), "new");
    expand_uses(mod_, u);

    obj_template_t *choice_copy = copy_of(top_, "ch");
    ASSERT_NE(choice_copy, nullptr);
    EXPECT_EQ(str(choice_copy->def.choic->defval), "k2");
    EXPECT_EQ(str(choice->def.choic->defval), "k1");
    // Collects the defaults in order through the first/next calls. The variable cur carries the
    // position from one call to the next, so it has to be the same variable in both, and a null
    // text ends the walk.
    auto defaults = [](obj_template_t *obj) {
        std::vector<std::string> out;
        qmx_backptr_t *cur = nullptr;
        for (const xmlChar *d = obj_get_first_default(obj, &cur); d;
             d = obj_get_next_default(obj, cur, &cur)) {
            out.push_back(str(d));
        }
        return out;
    };
    obj_template_t *ll_copy = copy_of(top_, "ll");
    ASSERT_NE(ll_copy, nullptr);
    EXPECT_EQ(defaults(ll_copy), (std::vector<std::string>{"p", "q"}));
    EXPECT_EQ(defaults(ll), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(str(obj_get_default(copy_of(top_, "l"))), "new");
    EXPECT_EQ(str(obj_get_default(leaf)), "old");

    // Without a refine default the grouping's defaults are copied.
    obj_template_t *plain = obj_expand::uses(s_.make(OBJ_KIND_CONTAINER, "other", nullptr, mod_), grp_);
    // This expansion runs after the refined one, so it also shows that the earlier refine did not
    // write into the grouping: x, y and k1 must still be there to copy.
    expand_uses(mod_, plain);
    EXPECT_EQ(defaults(copy_of(plain->parent, "ll")), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(str(copy_of(plain->parent, "ch")->def.choic->defval), "k1");
}

// Musts add up where a default would be replaced. The copy lists the grouping's expressions first
// and the refine's after them, so ". > 1" and ". < 9" both hold for leaf "a". The leaf and the
// container are both tested because they keep their must queues in different places.
TEST_F(Expansion, RefineMustsFollowTheGroupingsOnceAndTheGroupingStaysUnchanged) {
    obj_template_t *leaf = in_grouping(grp_, OBJ_KIND_LEAF, "a");
    must(obj_make_mustQ(leaf), ". > 1");
    obj_template_t *con = in_grouping(grp_, OBJ_KIND_CONTAINER, "box");
    must(&con->def.container->mustQ, "count(*) > 0");
    obj_template_t *u = use_here();
    must(&refine(u, leaf)->def.refine->mustQ, ". < 9");
    must(&refine(u, con)->def.refine->mustQ, "x");
    expand_uses(mod_, u);
    EXPECT_EQ(must_texts(copy_of(top_, "a")), (std::vector<std::string>{". > 1", ". < 9"}));
    EXPECT_EQ(must_texts(copy_of(top_, "box")), (std::vector<std::string>{"count(*) > 0", "x"}));
    EXPECT_EQ(must_texts(leaf), (std::vector<std::string>{". > 1"}));
    EXPECT_EQ(must_texts(con), (std::vector<std::string>{"count(*) > 0"}));

    // A second use of the grouping with the same refines starts again from the grouping.
    obj_template_t *again = obj_expand::uses(s_.make(OBJ_KIND_CONTAINER, "again", nullptr, mod_), grp_);
    must(&refine(again, leaf)->def.refine->mustQ, ". < 9");
    // If the first expansion had added its must to the leaf in the grouping, this copy would show
    // ". < 9" twice.
    expand_uses(mod_, again);
    EXPECT_EQ(must_texts(copy_of(again->parent, "a")), (std::vector<std::string>{". > 1", ". < 9"}));
}

// ===================================================================== children

TEST_F(Expansion, DuplicateChildIsLoggedReportedAsDuplicateEntryOnceAndDropped) {
    obj_template_t *con = in_grouping(grp_, OBJ_KIND_CONTAINER, "box");
    obj_template_t *x1 = below(con, OBJ_KIND_LEAF, "x");
    x1->tkerr.linenum = 3;
    obj_template_t *y = below(con, OBJ_KIND_LEAF, "y");
    // The second x is a leaf-list while the first is a leaf, so the kind of the remaining object
    // tells which of the two was kept. The line numbers 3 and 7 are there to be found again in the
    // logged message.
    obj_template_t *x2 = below(con, OBJ_KIND_LEAF_LIST, "x");
    x2->tkerr.linenum = 7;
    (void)y;
    const uint32_t errors = mod_->errors;
    LogCapture log(LOG_DEBUG_INFO);
    // The container is cloned directly, with no uses and no refine queue, so the clash arises
    // among the children of the copy itself and not against other children of top.
    obj_template_t *copy = obj_clone_template(mod_, con, nullptr);
    ASSERT_NE(copy, nullptr) << "a clash is not a failure of the copy";
    EXPECT_EQ(obj_expand::names_in(obj_get_datadefQ(copy)), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(
        obj_get_datadefQ(copy) ? dlq_firstRec<obj_template_t>(obj_get_datadefQ(copy))->kind : OBJ_KIND_NONE,
        OBJ_KIND_LEAF)
        << "the first of the two stays";
    EXPECT_TRUE(log.contains("\nError: Object x on line 7 already defined at line 3")) << log.text();
    EXPECT_TRUE(log.contains("error(224)")) << log.text();
    // The counter must rise by exactly one. Counting the clash both when it is found and again
    // when the child is dropped would give two.
    EXPECT_EQ(mod_->errors, errors + 1);
    obj_free_template(copy);
}

TEST_F(Expansion, DuplicateInsideAChoiceOfTheTargetCountsAsAClash) {
    // A leaf of a case is in the same data level as its choice's siblings.
    obj_template_t *con = in_grouping(grp_, OBJ_KIND_CONTAINER, "box");
    obj_template_t *ch = below(con, OBJ_KIND_CHOICE, "ch");
    below(below(ch, OBJ_KIND_CASE, "k"), OBJ_KIND_LEAF, "x");
    below(con, OBJ_KIND_LEAF, "x");
    LogCapture log(LOG_DEBUG_INFO);
    obj_template_t *copy = obj_clone_template(mod_, con, nullptr);
    ASSERT_NE(copy, nullptr);
    // The queue read here is the container's own, so the x inside case k is not listed. What
    // matters is that the sibling x is missing: the one in the choice came first and took the
    // name.
    EXPECT_EQ(obj_expand::names_in(obj_get_datadefQ(copy)), (std::vector<std::string>{"ch"}));
    obj_free_template(copy);
}

TEST_F(Expansion, WideChildListsAreCheckedForClashesAtEveryDepth) {
    // Many cases below one choice, then a sibling named like one of their leaves, then a
    // run of leaves with every other one repeated.
    obj_template_t *con = in_grouping(grp_, OBJ_KIND_CONTAINER, "box");
    obj_template_t *ch = below(con, OBJ_KIND_CHOICE, "ch");
    for (int i = 0; i < 40; ++i) {
        const std::string n = std::to_string(i);
        below(below(ch, OBJ_KIND_CASE, ("k" + n).c_str()), OBJ_KIND_LEAF, ("in" + n).c_str());
    }
    // This name is already taken by the leaf of case k33, two levels below the choice, so the
    // sibling must be dropped. It is left out of the expected list for that reason.
    below(con, OBJ_KIND_LEAF, "in33");
    std::vector<std::string> expected{"ch"};
    for (int i = 0; i < 60; ++i) {
        const std::string n = "x" + std::to_string(i);
        below(con, OBJ_KIND_LEAF, n.c_str());
        expected.push_back(n);
        // Each even number gets a leaf-list right after the leaf of the same name. The name is put
        // in the expected list once, for the leaf, which is first in the queue.
        if (i % 2 == 0) {
            below(con, OBJ_KIND_LEAF_LIST, n.c_str());
        }
    }
    const uint32_t errors = mod_->errors;
    LogCapture log(LOG_DEBUG_INFO);
    obj_template_t *copy = obj_clone_template(mod_, con, nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(obj_expand::names_in(obj_get_datadefQ(copy)), expected);
    // One error for "in33" and one for each even i from 0 to 58, which makes 1 + 30 = 31.
    EXPECT_EQ(mod_->errors, errors + 31);
    EXPECT_TRUE(log.contains("Object in33 on line")) << log.text();
    obj_free_template(copy);
}

// The target of the augment is a choice, whose children are cases, so a plain leaf cannot be
// placed in it directly. The expansion must build a case around the copied leaf, named like the
// leaf and reported at the leaf's line, and return that case as the new child.
TEST_F(Expansion, AugmentOfAChoiceWrapsTheLeafInACaseOfItsName) {
    obj_template_t *choice = s_.make(OBJ_KIND_CHOICE, "ch", top_);
    qmx_module_t *aug_mod = s_.module("a", "a");
    aug_mod->nsid = 42;
    obj_template_t *aug = obj_expand::augment(aug_mod, choice, "/top/ch");
    obj_template_t *leaf = below(aug, OBJ_KIND_LEAF, "w");
    leaf->tkerr.linenum = 12;
    auto copies = expand_augment(aug_mod, aug);
    ASSERT_EQ(copies.size(), 1u);
    obj_template_t *cas = copies[0];
    EXPECT_EQ(cas->kind, OBJ_KIND_CASE);
    EXPECT_EQ(str(obj_get_name(cas)), "w");
    // The augment mark is masked out and the rest compared for equality, so flags of the leaf that
    // leaked onto the case would be noticed.
    EXPECT_EQ(cas->flags & ~OBJ_FL_AUGCLONE, OBJ_FL_CLONE) << "nothing but the clone mark of its own";
    EXPECT_EQ(cas->tkerr.linenum, 12u);
    // A case is not a data node and never appears in instance data, so the made case carries no
    // namespace id. The leaf inside it does carry the augmenting module's 42.
    EXPECT_EQ(cas->nsid, 0u);
    obj_template_t *inner = obj_first_child(cas);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->kind, OBJ_KIND_LEAF);
    EXPECT_EQ(inner->parent, cas);
    EXPECT_EQ(inner->nsid, 42u);
    // These two checks compare addresses, not text. The leaf copy points at its source's name,
    // while the case was made fresh and has to free its own name, so sharing the pointer would get
    // it freed along with the case.
    EXPECT_EQ(obj_get_name(inner), obj_get_name(leaf)) << "the leaf's name is borrowed";
    EXPECT_NE(obj_get_name(cas), obj_get_name(leaf)) << "the case owns its own copy";

    // A case is copied as it is; kinds above augment are refused.
    obj_template_t *given_case = below(aug, OBJ_KIND_CASE, "kc");
    // With a case as source no second case is put around it. The copy is asked for directly here,
    // because the augment was already expanded before this child was added.
    obj_template_t *case_copy = obj_clone_template_case(aug_mod, given_case, nullptr);
    ASSERT_NE(case_copy, nullptr);
    EXPECT_TRUE(case_copy->def.cas->nameclone);
    obj_free_template(case_copy);
    // An rpc input node exists only below an rpc, so that kind is taken from a built rpc while the
    // others are placed in the augment. Each must give null and an internal error that names the
    // function.
    for (obj_kind_t kind : {OBJ_KIND_ANYDATA, OBJ_KIND_NOTIF, OBJ_KIND_RPCIO}) {
        obj_template_t *src = kind == OBJ_KIND_RPCIO ? s_.rpcio(s_.make(OBJ_KIND_RPC, "r"), "input")
                                                     : below(aug, kind, "refused");
        InternalErrors errors;
        EXPECT_EQ(obj_clone_template_case(aug_mod, src, nullptr), nullptr) << kind;
        EXPECT_TRUE(errors.names("obj_clone_template_case")) << errors.text();
    }
}

// ===================================================================== ownership

TEST_F(Expansion, FreeingCopiesLeavesTheGroupingsNamesTypesAndKeysIntact) {
    // The list gathers the members whose ownership differs: a key string, a key leaf, units, a
    // unique statement and a case inside a choice. Copies of all of them are made and freed, and
    // then the originals are read again.
    obj_template_t *list = in_grouping(grp_, OBJ_KIND_LIST, "entries");
    list->def.list->keystr = obj_build::dup("k");
    obj_template_t *k = below(list, OBJ_KIND_LEAF, "k");
    Schema::key(list, k);
    obj_template_t *val = below(list, OBJ_KIND_LEAF, "val");
    EXPECT_EQ(obj_leaf_set_text(val->def.leaf, &obj_leaf_more_t::units, obj_build::dup("seconds")), NO_ERR);
    obj_unique_t *un = obj_new_unique();
    un->xpath = obj_build::dup("val");
    dlq_enque(&un->qhdr, &list->def.list->uniqueQ);
    obj_template_t *cas_src = below(below(list, OBJ_KIND_CHOICE, "ch"), OBJ_KIND_CASE, "k1");
    below(cas_src, OBJ_KIND_LEAF, "b");

    // The second round copies from the grouping after the first copy has been freed, so it would
    // stumble over anything the first round had released or altered.
    for (int round = 0; round < 2; ++round) {
        AllocBalance balance;  // a copy and its subtree are freed whole
        // The holder is made outside the schema s_, because this test must free it before the
        // balance object goes out of scope. The uses and the copies hang below it and go with it.
        obj_template_t *holder = obj_new_template(OBJ_KIND_CONTAINER);
        ASSERT_EQ(obj_set_name(holder, X("holder")), NO_ERR);
        holder->tkerr.mod = mod_;
        obj_template_t *u = obj_expand::uses(holder, grp_);
        expand_uses(mod_, u);
        obj_template_t *copy = copy_of(holder, "entries");
        ASSERT_NE(copy, nullptr);
        // Pointer equality shows that the key string is borrowed. The unique statement further
        // down is the opposite case: its record and its xpath are new in each copy, with equal
        // text at a different address.
        EXPECT_EQ(copy->def.list->keystr, list->def.list->keystr);
        EXPECT_TRUE(dlq_isEmpty(&copy->def.list->keyQ)) << "keys are resolved again for the copy";
        obj_unique_t *un_copy = obj_first_unique(copy);
        ASSERT_NE(un_copy, nullptr);
        EXPECT_NE(un_copy->xpath, un->xpath);
        EXPECT_EQ(str(un_copy->xpath), "val");
        obj_template_t *val_copy = copy_of(copy, "val");
        EXPECT_EQ(obj_leaf_units(val_copy->def.leaf), obj_leaf_units(val->def.leaf));
        EXPECT_EQ(val_copy->def.leaf->typdef, val->def.leaf->typdef);
        obj_template_t *b_copy = copy_of(copy, "b");
        ASSERT_NE(b_copy, nullptr);
        // A copied case is marked as having a borrowed name. The name of the source case is read
        // again after both rounds, which would go wrong if freeing the copy had freed it.
        EXPECT_TRUE(b_copy->parent->def.cas->nameclone);
        obj_free_template(holder);
    }
    EXPECT_EQ(str(obj_get_name(list)), "entries");
    EXPECT_EQ(str(list->def.list->keystr), "k");
    EXPECT_EQ(str(obj_leaf_units(val->def.leaf)), "seconds");
    EXPECT_EQ(obj_get_basetype(val), QMX_BT_STRING);
    EXPECT_EQ(str(obj_get_name(cas_src)), "k1");
    EXPECT_EQ(str(un->xpath), "val");
}

// A copy normally borrows its units, but after a deviation the first copy owns them. A copy of
// that copy must go back to borrowing: it points at "km", and the ownership mark must not be
// copied along with the other flags, or both objects would free the same string.
TEST_F(Expansion, CopyOfACopyWhoseUnitsADeviationReplacedBorrowsThem) {
    obj_template_t *leaf = in_grouping(grp_, OBJ_KIND_LEAF, "a");
    EXPECT_EQ(obj_leaf_set_text(leaf->def.leaf, &obj_leaf_more_t::units, obj_build::dup("m")), NO_ERR);
    obj_template_t *first = obj_clone_template(mod_, leaf, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(obj_leaf_set_text(first->def.leaf, &obj_leaf_more_t::units, obj_build::dup("km")),
              NO_ERR);  // a deviation replaced the copy's units
    first->flags_two |= OBJ_FL2_OWN_UNITS;
    obj_template_t *second = obj_clone_template(mod_, first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(obj_leaf_units(second->def.leaf), obj_leaf_units(first->def.leaf));
    EXPECT_FALSE(second->flags_two & OBJ_FL2_OWN_UNITS);
    // The second copy has to be freed first, because its units point into the first. Reading "km"
    // afterwards shows that the string survived.
    obj_free_template(second);
    EXPECT_EQ(str(obj_leaf_units(first->def.leaf)), "km");
    obj_free_template(first);
}

// One leaf is loaded with nearly everything that can hang on an object, and a refine adds an
// extension value and an if-feature. The checks then separate what is the same pointer, what is a
// new record and what is merged.
TEST_F(Expansion, CopySharesAndOwnsWhatItShould) {
    obj_template_t *leaf = in_grouping(grp_, OBJ_KIND_LEAF, "a");
    leaf->def.leaf->descr = obj_build::dup("text");
    leaf->hrx_priority = 9;
    leaf->flags_three = OBJ_FL3_HASHED_VALUE;
    // The address is a dummy that is only compared later and never called. Do not let this leaf
    // reach code that would run its callbacks.
    obj_make_extra(leaf)->get2cb = reinterpret_cast<obj_get2_cbfn_t>(0x1);
    EXPECT_EQ(obj_set_when(leaf, xpath_new_pcb(X("../on = 'true'"), nullptr)), NO_ERR);
    xpath_pcb_t *inherited = xpath_new_pcb(X("../x"), nullptr);
    // The same when expression is queued twice on the source, so that the copy has a repeat to
    // leave out. It must end up with one entry.
    for (int i = 0; i < 2; ++i) {
        dlq_enque(&qmx_new_backptr(inherited)->qhdr, &obj_make_extra(leaf)->inherit_whenQ);
    }
    obj_metadata_t *meta = obj_new_metadata();
    meta->name = obj_build::dup("tag");
    ASSERT_EQ(obj_add_metadata(meta, leaf), NO_ERR);
    Schema::usage(obj_make_appinfoQ(leaf), "twx", "hrx-priority", "5");
    Schema::usage(obj_make_appinfoQ(leaf), "qmx", "hidden", nullptr);
    qmx_feature_t *f1 = Schema::feature(mod_, "f1", true);
    qmx_feature_t *f2 = Schema::feature(mod_, "f2", true);
    Schema::iffeature(leaf, f1);
    obj_template_t *u = use_here();
    obj_template_t *r = refine(u, leaf);
    Schema::usage(obj_make_appinfoQ(r), "twx", "hrx-priority", "7");
    Schema::iffeature(r, f2);
    expand_uses(mod_, u);
    obj_template_t *copy = copy_of(top_, "a");
    ASSERT_NE(copy, nullptr);

    EXPECT_EQ(obj_get_name(copy), obj_get_name(leaf));
    EXPECT_EQ(copy->def.leaf->descr, leaf->def.leaf->descr) << "the copy points at its source's text";
    EXPECT_EQ(str(copy->def.leaf->descr), "text");
    // The field keeps the leaf's 9 although the refine carries the statement "hrx-priority" with
    // 7. Cloning copies the field as it stands and does not work it out anew from the extension
    // statements.
    EXPECT_EQ(copy->hrx_priority, 9u);
    EXPECT_EQ(copy->flags_three, OBJ_FL3_HASHED_VALUE);
    ASSERT_NE(obj_extra(copy), nullptr);
    EXPECT_EQ(obj_extra(copy)->get2cb, obj_extra(leaf)->get2cb);
    EXPECT_EQ(copy->mod, mod_);
    EXPECT_EQ(copy->nsid, 41u);
    ASSERT_NE(obj_when(copy), nullptr);
    EXPECT_NE(obj_when(copy), obj_when(leaf));
    EXPECT_EQ(dlq_count(obj_inherit_whenQ(copy)), 1u) << "a when block is inherited once";
    obj_metadata_t *meta_copy = obj_first_metadata(copy);
    ASSERT_NE(meta_copy, nullptr);
    EXPECT_TRUE(meta_copy->isclone);
    EXPECT_EQ(meta_copy->parent, copy);
    EXPECT_EQ(meta_copy->name, meta->name);
    EXPECT_EQ(meta_copy->typdef, meta->typdef);
    std::vector<std::string> usages;
    for (auto *ai = dlq_firstRec<qmx_appinfo_t>(obj_appinfoQ(copy)); ai; ai = dlq_nextRec(ai)) {
        usages.push_back(str(ai->name) + "=" + (ai->value ? str(ai->value) : ""));
    }
    // The refine's 7 takes the place of the leaf's 5 for the same extension, and "hidden", which
    // the refine does not mention, is kept. The if-features below behave differently: f2 is added
    // after f1 and both remain.
    EXPECT_EQ(usages, (std::vector<std::string>{"hrx-priority=7", "hidden="}));
    std::vector<std::string> iffs;
    for (auto *iff = dlq_firstRec<qmx_iffeature_t>(obj_iffeatureQ(copy)); iff; iff = dlq_nextRec(iff)) {
        iffs.push_back(str(iff->name));
    }
    EXPECT_EQ(iffs, (std::vector<std::string>{"f1", "f2"}));
    EXPECT_EQ(dlq_count(obj_appinfoQ(leaf)), 2u);
    EXPECT_EQ(dlq_count(obj_iffeatureQ(leaf)), 1u);
    EXPECT_EQ(copy->parent, top_);
    // The source belongs to grouping g, but the copy stands below top, outside any grouping, so it
    // must not keep the source's grouping pointer.
    EXPECT_EQ(obj_grp(copy), nullptr);
    // The queues hold back pointers and do not own the expression, so the test frees it itself.
    // Both queues are then emptied, so that no entry pointing at the freed expression is left when
    // the schema is torn down.
    xpath_free_pcb(inherited);
    qmx_clean_backptrQ(obj_inherit_whenQ(leaf));
    qmx_clean_backptrQ(obj_inherit_whenQ(copy));
}

// A copy points at its source's description and reference; only texts a refine gives make
// the copy own both, and a refine applied to a copy later does the same. Either way freeing
// the copy frees exactly what it owns and leaves the source's texts intact.
// A when on a template that has no other statement record: the copy gets a record and an
// expression of its own (sharing only the text, as every copy of a grouping object does),
// each template frees its own once, and the mount point block is never copied (the mount code
// sets up a copy on its own, if ever).
TEST_F(Expansion, WhenWithoutOtherStatementsIsCopiedIntoTheCopysOwnRecord) {
    AllocBalance balance;
    obj_template_t *src = obj_new_template(OBJ_KIND_CONTAINER);
    obj_set_name(src, X("box"));
    ASSERT_EQ(obj_set_when(src, xpath_new_pcb(X("../on = 'true'"), nullptr)), NO_ERR);
    // The block lives on the stack, so the template can only point at it. Freeing the source at
    // the end must leave it alone.
    sm_rootcb_t block{};
    ASSERT_EQ(obj_set_sm_rootcb(src, &block), NO_ERR);
    // The test depends on the when being the only statement in the record. With an extension or an
    // if-feature present, the copy would have another reason to make a record of its own.
    ASSERT_TRUE(dlq_isEmpty(obj_appinfoQ(src)) && dlq_isEmpty(obj_iffeatureQ(src)));

    obj_template_t *copy = obj_clone_template(mod_, src, nullptr);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy->substmt, nullptr);
    EXPECT_NE(copy->substmt, src->substmt);
    ASSERT_NE(obj_when(copy), nullptr);
    EXPECT_NE(obj_when(copy), obj_when(src));
    EXPECT_EQ(str(obj_when(copy)->expr), "../on = 'true'");
    EXPECT_TRUE(dlq_isEmpty(obj_appinfoQ(copy)));
    EXPECT_EQ(obj_sm_rootcb(copy), nullptr);
    EXPECT_EQ(obj_sm_rootcb(src), &block);
    obj_free_template(copy);
    EXPECT_EQ(str(obj_when(src)->expr), "../on = 'true'") << "the source keeps its expression";
    EXPECT_EQ(obj_sm_rootcb(src), &block);
    obj_free_template(src);
}

// A leaf without units, default or reference has no side record, and neither has its copy,
// even once the copy takes texts of its own for a late refine of the description.
TEST_F(Expansion, LeafCopyWithoutRareMembersMakesNoSideRecord) {
    obj_template_t *leaf = in_grouping(grp_, OBJ_KIND_LEAF, "a");
    leaf->def.leaf->descr = obj_build::dup("text");
    // The late refine is made before the balance starts and belongs to the schema, so its memory
    // does not count towards what the copy must give back.
    obj_template_t *late = s_.make(OBJ_KIND_REFINE, nullptr);
    late->def.refine->descr = obj_build::dup("late");
    AllocBalance balance;
    obj_template_t *copy = obj_clone_template(mod_, leaf, nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->def.leaf->more, nullptr);
    ASSERT_EQ(obj_apply_refine(copy, late), NO_ERR);
    EXPECT_EQ(str(obj_get_description(copy)), "late");
    EXPECT_EQ(copy->def.leaf->more, nullptr);
    EXPECT_EQ(leaf->def.leaf->more, nullptr);
    obj_free_template(copy);
}

TEST_F(Expansion, CopyBorrowsTextsUnlessARefineGivesItsOwn) {
    struct TextCase {
        // Three meanings share the two text fields. Null means that no refine is made, and for
        // refine_descr an empty string means that a refine is present but gives no text. This
        // separates "a refine exists" from "a refine has a description", and only the latter may
        // end the borrowing.
        const char *what;
        const char *refine_descr;  // refine applied while copying
        const char *late_ref;      // refine applied to the copy afterwards
        bool borrows;
        const char *descr;
        const char *ref;
    };
    const TextCase cases[] = {
        {"no refine", nullptr, nullptr, true, "text", "rfc"},
        {"refine without texts", "", nullptr, true, "text", "rfc"},
        {"refine with a description", "refined", nullptr, false, "refined", "rfc"},
        {"late refine with a reference", nullptr, "late", false, "text", "late"},
    };
    obj_template_t *leaf = in_grouping(grp_, OBJ_KIND_LEAF, "a");
    leaf->def.leaf->descr = obj_build::dup("text");
    EXPECT_EQ(obj_leaf_set_text(leaf->def.leaf, &obj_leaf_more_t::ref, obj_build::dup("rfc")), NO_ERR);
    for (const TextCase &c : cases) {
        SCOPED_TRACE(c.what);
        // A new uses per row gives each row an empty refine queue, so refines from earlier rows
        // play no part. The uses is never expanded: its queue is handed straight to the clone
        // function.
        obj_template_t *u = use_here();
        obj_template_t *r = c.refine_descr ? refine(u, leaf) : nullptr;
        if (r && *c.refine_descr) {
            r->def.refine->descr = obj_build::dup(c.refine_descr);
        }
        obj_template_t *late = c.late_ref ? s_.make(OBJ_KIND_REFINE, nullptr) : nullptr;
        if (late) {
            late->def.refine->ref = obj_build::dup(c.late_ref);
        }
        AllocBalance balance;
        obj_template_t *copy = obj_clone_template(mod_, leaf, u->def.uses->datadefQ);
        ASSERT_NE(copy, nullptr);
        if (late) {
            ASSERT_EQ(obj_apply_refine(copy, late), NO_ERR);
        }
        // Both texts change hands together. In the third row only the description is refined, yet
        // the reference, which still reads "rfc", must be at a new address too. The two
        // comparisons are therefore made against the same flag.
        EXPECT_EQ(copy->def.leaf->descr == leaf->def.leaf->descr, c.borrows);
        EXPECT_EQ(obj_leaf_ref(copy->def.leaf) == obj_leaf_ref(leaf->def.leaf), c.borrows);
        EXPECT_EQ(str(obj_get_description(copy)), c.descr);
        EXPECT_EQ(str(obj_get_reference(copy)), c.ref);
        obj_free_template(copy);
        EXPECT_EQ(str(leaf->def.leaf->descr), "text");
        EXPECT_EQ(str(obj_leaf_ref(leaf->def.leaf)), "rfc");
    }

    // A copy that cannot take texts of its own keeps pointing at the source's.
    obj_template_t *late = s_.make(OBJ_KIND_REFINE, nullptr);
    late->def.refine->descr = obj_build::dup("late");
    // Failing the first allocation tests the case where nothing was taken yet. Failing the second
    // means that one had already succeeded, and the balance requires it to be released again when
    // the refine gives up.
    for (uint32_t n : {1u, 2u}) {
        AllocBalance balance;
        obj_template_t *copy = obj_clone_template(mod_, leaf, nullptr);
        ASSERT_NE(copy, nullptr);
        // Injection is armed after the copy has been made, so the count starts with the
        // allocations of the refine.
        qmx_mem_fail_nth(n);
        EXPECT_EQ(obj_apply_refine(copy, late), ERR_INT_MALLOC_FAILED) << "allocation " << n;
        qmx_mem_fail_off();
        EXPECT_EQ(copy->def.leaf->descr, leaf->def.leaf->descr) << "allocation " << n;
        obj_free_template(copy);
    }
    EXPECT_EQ(str(leaf->def.leaf->descr), "text");
}

TEST_F(Expansion, UsesAndAugmentCopiesShareTheirRecordAndRpcsAreNeverCopied) {
    obj_template_t *con = in_grouping(grp_, OBJ_KIND_CONTAINER, "box");
    obj_template_t *inner_uses = obj_expand::uses(con, Schema::grouping("h", &mod_->groupingQ, mod_));
    obj_template_t *copy = obj_clone_template(mod_, inner_uses, nullptr);
    ASSERT_NE(copy, nullptr);
    // A copied uses does not get a record of its own, so freeing the copy must leave the record
    // alone. The name is read from the original after the copy is gone to show this.
    EXPECT_EQ(copy->def.uses, inner_uses->def.uses);
    obj_free_template(copy);
    EXPECT_EQ(str(inner_uses->def.uses->name), "h") << "the shared record stays with its origin";

    struct Refused {
        const char *what;
        obj_template_t *src;
        dlq_hdr_t *refineQ;
    };
    obj_template_t *u = use_here();
    // The same object was copied without trouble above. It is the refine aimed at a uses that
    // makes the last row a refusal.
    refine(u, inner_uses);
    obj_template_t *rpc = s_.make(OBJ_KIND_RPC, "r");
    obj_template_t *refine_obj = s_.make(OBJ_KIND_REFINE, nullptr);
    const Refused refused[] = {
        {"no source", nullptr, nullptr},
        {"rpc", rpc, nullptr},
        {"refine", refine_obj, nullptr},
        {"refine of a uses", inner_uses, u->def.uses->datadefQ},
    };
    for (const Refused &r : refused) {
        AllocBalance balance;
        InternalErrors errors;
        EXPECT_EQ(obj_clone_template(mod_, r.src, r.refineQ), nullptr) << r.what;
        EXPECT_TRUE(errors.names("obj_clone_template")) << r.what << errors.text();
    }
}

// Builds a container with texts, conditions, musts, a list, a choice and a leaf with a default,
// and then makes the first, second, third and each further allocation of its copy fail in turn.
// After each failure the result must be null and the memory counts level.
TEST_F(Expansion, EveryAllocationFailureGivesNoCopyAndLeavesNothingBehind) {
    obj_template_t *con = in_grouping(grp_, OBJ_KIND_CONTAINER, "box");
    con->def.container->descr = obj_build::dup("d");
    EXPECT_EQ(obj_set_when(con, xpath_new_pcb(X("1"), nullptr)), NO_ERR);
    dlq_enque(&qmx_new_backptr(obj_when(con))->qhdr, &obj_make_extra(con)->inherit_whenQ);  // as from a uses
    must(&con->def.container->mustQ, "a");
    Schema::usage(obj_make_appinfoQ(con), "qmx", "hidden", nullptr);
    obj_template_t *list = below(con, OBJ_KIND_LIST, "l");
    obj_unique_t *un = obj_new_unique();
    un->xpath = obj_build::dup("v");
    dlq_enque(&un->qhdr, &list->def.list->uniqueQ);
    obj_template_t *ch = below(list, OBJ_KIND_CHOICE, "ch");
    below(below(ch, OBJ_KIND_CASE, "k"), OBJ_KIND_LEAF_LIST, "v");
    EXPECT_EQ(obj_leaf_set_text(below(con, OBJ_KIND_LEAF, "leaf")->def.leaf, &obj_leaf_more_t::defval,
                                obj_build::dup("0")),
              NO_ERR);

    LogCapture quiet(LOG_DEBUG_NONE);
    using CopyFn = obj_template_t *(*)(qmx_module_t *, obj_template_t *, dlq_hdr_t *);
    // The source is a container, so the second function has to build a case around the copy as
    // well. This runs the failure paths of the wrapping too.
    for (CopyFn copy_fn : {obj_clone_template, obj_clone_template_case}) {
        uint32_t n = 1;
        for (;; ++n) {
            // The counters run on for the whole process, so the comparison uses how much each has
            // grown since this point and not their absolute values.
            const uint32_t mallocs = qmx_mem_get_malloc_count();
            const uint32_t frees = qmx_mem_get_free_count();
            qmx_mem_fail_nth(n);
            obj_template_t *copy = copy_fn(mod_, con, nullptr);
            const uint32_t refused = qmx_mem_get_injected_count();
            qmx_mem_fail_off();
            // No injected failure means the copy finished in fewer than n allocations, so every
            // earlier one has had its turn and the loop can end. That last copy is complete and is
            // freed like any other.
            if (refused == 0) {
                ASSERT_NE(copy, nullptr);
                obj_free_template(copy);
                EXPECT_EQ(qmx_mem_get_malloc_count() - mallocs, qmx_mem_get_free_count() - frees);
                break;
            }
            EXPECT_EQ(copy, nullptr) << "allocation " << n;
            EXPECT_EQ(qmx_mem_get_malloc_count() - mallocs, qmx_mem_get_free_count() - frees)
                << "allocation " << n;
            // Reached only after the check above has already failed. The copy is freed so that one
            // wrong result does not also leak.
            if (copy) {
                obj_free_template(copy);
            }
        }
        // The loop stops at one more than the number of allocations made, so 16 or more here means
        // at least 15 were tried. A copy that ended early, for example without its children, would
        // not get that far.
        EXPECT_GT(n, 15u) << "the copy makes far more than a few allocations";
    }
}

// ===================================================================== against yanglint

namespace {

// The last test builds this same module by hand, node by node. Any change here has to be made
// there as well, in the same order, because the nodes are compared by position.
const char *kFixture = R"(module fx {
  yang-version 1.1;
  namespace "urn:fx";
  prefix fx;
  grouping g {
    leaf a { type string; mandatory true; }
    choice c {
      case k1 { leaf b { type string; } }
      case k2 { leaf d { type string; } }
    }
    container inner { leaf z { type int8; } }
    list entries { key "id"; leaf id { type string; } leaf v { type string; } }
  }
  container top {
    uses g {
      refine a { mandatory false; }
      refine inner { presence "here"; }
    }
    leaf e { type string; mandatory true; }
  }
  augment "/top/inner" {
    leaf y { type string; }
  }
  augment "/top/c" {
    leaf w { type string; }
  }
}
)";

// The node lines of "yanglint -f tree" below the module line: name and marker.
struct TreeNode {
    std::string name;
    std::string marker;  // "?" optional, "!" presence container, "*" list, "" otherwise
};

// Takes the words after "+--". For "+--rw a?   string" the first word is "rw" and the second "a?",
// which gives name "a" and marker "?". For "+--rw entries* [id]" the second word is "entries*", so
// the keys are not part of it. Cases and choices are skipped because they are not data nodes, and
// the walk in the test leaves them out too.
std::vector<TreeNode> parse_tree(const std::string &text) {
    std::vector<TreeNode> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find("+--");
        if (at == std::string::npos) {
            continue;
        }
        std::istringstream words(line.substr(at + 3));
        std::string flags;
        std::string name;
        words >> flags;
        if (flags.rfind(":(", 0) == 0) {
            continue;  // a case
        }
        words >> name;
        if (name.empty() || name[0] == '(') {
            continue;  // a choice
        }
        TreeNode node;
        const size_t end = name.find_first_of("?!*[");
        node.name = name.substr(0, end);
        node.marker = end == std::string::npos ? "" : name.substr(end, 1);
        out.push_back(node);
    }
    return out;
}

// Runs yanglint with an argument vector; its standard output, or nothing when it cannot run.
bool run_yanglint(const std::string &file, std::string *output) {
    tesk_test::TempDir dir;
    const std::string out_file = dir.file("tree.txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 1 of the child is opened on the file, so the tree is written there and this
    // process needs no pipe. Error output is not redirected.
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const char *argv[] = {"yanglint", "-f", "tree", file.c_str(), nullptr};
    pid_t pid = 0;
    // The program is looked up in PATH, and the arguments go over as a vector, so no shell
    // interprets the file name. A failure comes back as the return value, not in errno.
    int rc = posix_spawnp(&pid, "yanglint", &actions, nullptr, const_cast<char *const *>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return false;
    }
    int status = 0;
    // Waiting for the child first makes sure the whole tree has been written before the file is
    // read. The status is also needed because a program that cannot be executed may show up as a
    // child with a nonzero exit instead of a spawn error.
    waitpid(pid, &status, 0);
    *output = tesk_test::read_file(out_file);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

TEST_F(Expansion, ExpandedTreeGivesTheNodesYanglintPrints) {
    tesk_test::TempDir dir;
    const std::string file = dir.file("fx.yang");
    tesk_test::write_file(file, kFixture);
    std::string tree;
    // A nonzero exit is treated like a missing program, so a fixture text that yanglint rejects
    // makes this test skip, not fail.
    if (!run_yanglint(file, &tree)) {
        GTEST_SKIP() << "yanglint is not installed or cannot run: the peer comparison is skipped";
    }
    const std::vector<TreeNode> expected = parse_tree(tree);
    ASSERT_FALSE(expected.empty()) << tree;

    // The same module, built the way the parser leaves it before expansion.
    qmx_module_t *fx = s_.module("fx", "fx", 2);
    grp_template_t *g = Schema::grouping("g", &fx->groupingQ, fx);
    obj_template_t *a = in_grouping(g, OBJ_KIND_LEAF, "a");
    a->flags |= OBJ_FL_MANDSET | OBJ_FL_MANDATORY;
    obj_template_t *c = in_grouping(g, OBJ_KIND_CHOICE, "c");
    below(below(c, OBJ_KIND_CASE, "k1"), OBJ_KIND_LEAF, "b");
    below(below(c, OBJ_KIND_CASE, "k2"), OBJ_KIND_LEAF, "d");
    obj_template_t *inner = in_grouping(g, OBJ_KIND_CONTAINER, "inner");
    below(inner, OBJ_KIND_LEAF, "z");
    obj_template_t *entries = in_grouping(g, OBJ_KIND_LIST, "entries");
    entries->def.list->keystr = obj_build::dup("id");
    Schema::key(entries, below(entries, OBJ_KIND_LEAF, "id"));
    below(entries, OBJ_KIND_LEAF, "v");
    obj_template_t *top = s_.make(OBJ_KIND_CONTAINER, "top", nullptr, fx);
    top->flags |= OBJ_FL_CONFSET | OBJ_FL_CONFIG;
    obj_template_t *u = obj_expand::uses(top, g);
    // Only the "given" bit is set, which means "mandatory false". The copy of "a" is therefore
    // optional and has to match the "?" that yanglint prints, although the grouping's leaf is
    // mandatory.
    refine(u, a)->flags |= OBJ_FL_MANDSET;
    refine(u, inner)->def.refine->presence = obj_build::dup("here");
    obj_template_t *e = below(top, OBJ_KIND_LEAF, "e");
    e->flags |= OBJ_FL_MANDSET | OBJ_FL_MANDATORY;
    expand_uses(fx, u);
    // The augments can be built only after the uses has been expanded, because their targets
    // "inner" and "c" exist below top only as copies.
    obj_template_t *aug1 = obj_expand::augment(fx, copy_of(top, "inner"), "/top/inner");
    below(aug1, OBJ_KIND_LEAF, "y");
    obj_template_t *aug2 = obj_expand::augment(fx, copy_of(top, "c"), "/top/c");
    below(aug2, OBJ_KIND_LEAF, "w");
    expand_augment(fx, aug1);
    expand_augment(fx, aug2);

    std::vector<obj_template_t *> nodes{top};
    // Each node is stored before its children are visited, which is the order of the lines
    // yanglint prints. The walk uses the deep child functions, so the leaves of cases appear as
    // direct children, matching a parsed tree without choice and case lines.
    std::function<void(obj_template_t *)> walk = [&](obj_template_t *obj) {
        for (obj_template_t *cur = obj_first_child_deep(obj); cur; cur = obj_next_child_deep(cur)) {
            nodes.push_back(cur);
            walk(cur);
        }
    };
    walk(top);
    // The fixture has 12 data nodes: top, a, b, d, w, inner, z, y, entries, id, v and e. This is
    // an assertion because the loop below uses one index for both lists and would read past the
    // end of the shorter one.
    ASSERT_EQ(nodes.size(), expected.size()) << tree;
    for (size_t i = 0; i < nodes.size(); ++i) {
        obj_template_t *obj = nodes[i];
        EXPECT_EQ(str(obj_get_name(obj)), expected[i].name) << "node " << i << "\n" << tree;
        const std::string &marker = expected[i].marker;
        // Keys are left out because yanglint prints no "?" for them whether or not the leaf says
        // mandatory. For other leaves the mark must be there exactly when the object is not
        // mandatory: "a" has it after its refine and "e" does not.
        if (obj->kind == OBJ_KIND_LEAF && !(obj->flags & OBJ_FL_KEY)) {
            EXPECT_EQ(marker == "?", !obj_is_mandatory(obj)) << expected[i].name << "\n" << tree;
        } else if (obj->kind == OBJ_KIND_CONTAINER && obj != top) {
            // The copy of "inner" has its presence text from the refine alone, so the "!" shows
            // that the refine reached the copied container.
            EXPECT_EQ(marker == "!", obj_is_p_container(obj)) << expected[i].name << "\n" << tree;
        } else if (obj->kind == OBJ_KIND_LIST) {
            EXPECT_EQ(marker, "*") << expected[i].name;
        }
    }
}
