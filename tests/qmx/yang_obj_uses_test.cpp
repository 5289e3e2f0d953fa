// Uses and refine statements read from module text and expanded: copies in place of the
// uses, name clashes, refine checks and merging, conditions handed to the copies, and the
// expanded tree against yanglint's.

#include "yang_obj_uses.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "obj_access.h"
#include "obj_child.h"
#include "obj_config.h"
#include "obj_meta.h"
#include "obj_pred.h"
#include "obj_queue.h"
#include "obj_search.h"
#include "obj_struct.h"
#include "obj_walk.h"
#include "qmx_feature.h"
#include "qmx_settings.h"
#include "xml_util.h"
#include "xpath.h"
#include "yang_obj_expand_fixture.h"
#include "yang_obj_refine.h"

namespace {

using tesk_test::S;
using tesk_test::X;
using yang_obj_expand::ExpandText;

// Overlapping hits count as well, since the search restarts one character after the last hit: "aa"
// in "aaa" gives 2. An empty part would match at every position and give the text length plus one,
// so callers pass a real phrase.
size_t count_of(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) {
        n++;
    }
    return n;
}

// Names come back in sibling order, so comparing the whole vector checks order, missing nodes and
// surplus nodes in one step. An unexpanded uses adds no entry, which lets the failure tests expect
// only the real data nodes.
std::vector<std::string> child_names(obj_template_t *obj) {
    std::vector<std::string> out;
    for (obj_template_t *child = obj_first_child(obj); child; child = obj_next_child(child)) {
        out.push_back(S(obj_get_name(child)));
    }
    return out;
}

// The null check covers a node for which no must queue can be had, and such a node counts as zero.
size_t must_count(obj_template_t *obj) {
    dlq_hdr_t *que = obj_make_mustQ(obj);
    return que ? dlq_count(que) : 0;
}

// Both lookups return null when the name is absent, so tests assert on the result before they use
// it where a miss is plausible.
class Uses : public ExpandText {
protected:
    // The module pointer is dereferenced for its name, so it must not be null. Tests that expect a
    // load error therefore call this only inside a check of out.mod.
    obj_template_t *top(qmx_module_t *mod, const char *name) {
        return obj_find_template_top(mod, mod->name, X(name));
    }
    // The null second argument leaves the search free of a module name. The lookup also finds a
    // leaf inside a choice or case when given the container around it, which the config test below
    // relies on.
    obj_template_t *child(obj_template_t *parent, const char *name) {
        return obj_find_child(parent, nullptr, X(name));
    }
};

// ---------------------------------------------------------------- expansion in place

TEST_F(Uses, CopiesTakeThePlaceOfTheUsesInGroupingOrder) {
    // The uses sits between two plain leafs so that position is checked as well as presence:
    // copies appended at the end would give first, last, a, c.
    auto out = load("u1", module("u1", R"(
  grouping g {
    leaf a { type string; }
    container c { leaf b { type uint8; } }
  }
  container top {
    leaf first { type string; }
    uses g;
    leaf last { type string; }
  })"));
    ASSERT_NE(out.mod, nullptr) << out.log;
    obj_template_t *t = top(out.mod, "top");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(child_names(t), (std::vector<std::string>{"first", "a", "c", "last"}));
    obj_template_t *a = child(t, "a");
    ASSERT_NE(a, nullptr);
    // Every copy keeps a link back to the uses that brought it. The next checks follow that link
    // to reach the uses, which child_names does not show.
    ASSERT_NE(obj_usesobj(a), nullptr);
    EXPECT_EQ(obj_usesobj(a)->kind, OBJ_KIND_USES);
    EXPECT_EQ(a->parent, t);
    EXPECT_TRUE(yang_obj_uses_expanded(obj_usesobj(a)));
    EXPECT_TRUE(obj_usesobj(a)->flags & OBJ_FL_EMPTY);  // "uses g;" has no block
    obj_template_t *c = child(t, "c");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(child_names(c), (std::vector<std::string>{"b"}));
    // The parent link of a nested node must lead to the copied container. A link still pointing at
    // the grouping's own container would pass the name checks and go wrong only on a walk upwards.
    EXPECT_EQ(child(c, "b")->parent, c);
}

TEST_F(Uses, TopLevelUsesCopiesBecomeTopLevelNodes) {
    auto out = load("u2", module("u2", R"(
  grouping g {
    container one { leaf x { type string; } }
    leaf two { type string; }
  }
  uses g;)"));
    ASSERT_NE(out.mod, nullptr) << out.log;
    obj_template_t *one = top(out.mod, "one");
    ASSERT_NE(one, nullptr);
    // A top-level node may have no parent at all or hang below a root object, and both forms count
    // as top level here.
    EXPECT_TRUE(!one->parent || obj_is_root(one->parent));
    // The config lookup climbs through the parents, so it also shows that the climb from a copy
    // ends properly at the top. With no config statement on the way the answer is true.
    EXPECT_TRUE(obj_get_config_flag_deep(one));
    EXPECT_NE(top(out.mod, "two"), nullptr);
}

// The top-level name check of other loaded modules compares the nodes a uses brings; the
// uses itself has no name to compare.
TEST_F(Uses, TopLevelUsesIsComparedWithOtherModulesThroughItsCopies) {
    // Two modules with the same top-level leaf load without error, because a name shared between
    // modules is legal. What the clash leaves behind is a mark on the nodes, checked further down.
    for (const char *other : {"o1", "o2"}) {
        ASSERT_EQ(load(other, module(other, "\n  leaf two { type string; }")).res, NO_ERR);
    }
    auto out = load("u3", module("u3", R"(
  grouping g {
    container one { leaf x { type string; } }
    leaf two { type string; }
  }
  uses g;)"),
                    LOG_DEBUG_ERROR);
    ASSERT_NE(out.mod, nullptr) << out.log;
    // A nameless uses handed to the name comparison would show up as an internal error in the log,
    // so the absence of that word is part of the result.
    EXPECT_EQ(count_of(out.log, "INTERNAL"), 0u) << out.log;
    // The name "one" exists in u3 alone and must stay unmarked, while "two" is shared by three
    // modules and must be marked in each of them, including the two that were loaded earlier.
    EXPECT_FALSE(obj_is_dup_local(top(out.mod, "one")));
    for (const char *name : {"o1", "o2", "u3"}) {
        qmx_module_t *mod = qmx_find_module(X(name), nullptr);
        ASSERT_NE(mod, nullptr) << name;
        EXPECT_TRUE(obj_is_dup_local(top(mod, "two"))) << name;
    }
}

// Leaf x is refined where the inner grouping is used, and y only where the outer one is used. For
// the second refine to find y, the copies of inner must already stand among the nodes that outer
// brings.
TEST_F(Uses, NestedGroupingsExpandFlatWithTheirRefines) {
    auto out = load("u3", module("u3", R"(
  grouping inner {
    leaf x { type string; }
    leaf y { type string; }
  }
  grouping outer {
    uses inner {
      refine x { default "dx"; }
    }
    leaf z { type string; }
  }
  container top {
    uses outer {
      refine y { default "dy"; }
    }
  })"));
    ASSERT_NE(out.mod, nullptr) << out.log;
    obj_template_t *t = top(out.mod, "top");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(child_names(t), (std::vector<std::string>{"x", "y", "z"}));
    // The default set by the inner refine has to survive the second copy, from outer into top.
    EXPECT_EQ(S(obj_get_default(child(t, "x"))), "dx");
    EXPECT_EQ(S(obj_get_default(child(t, "y"))), "dy");
}

TEST_F(Uses, AGroupingUsedTwiceInOneContainerCopiesNothingTheSecondTime) {
    auto out = load("u4", module("u4", R"(
  grouping g {
    leaf a { type string; }
    leaf b { type string; }
  }
  container top {
    uses g;
    uses g;
  })"));
    // Each clash names the first copy and is reported at the grouping's node.
    EXPECT_EQ(count_of(out.log, "Error: object 'a' already defined at line 8"), 1u) << out.log;
    EXPECT_EQ(count_of(out.log, "Error: object 'b' already defined at line 9"), 1u) << out.log;
    // One error for each clashing leaf makes two in total. A third would mean that a clash was
    // reported twice or that the uses itself was rejected too.
    EXPECT_EQ(count_of(out.log, "error(224)"), 2u) << out.log;
    EXPECT_TRUE(out.logged("u4.yang:8.5: error(224)")) << out.log;
    // A load that logged errors may or may not hand back a module, so the tree is checked only
    // when there is one. The other failure tests use the same guard.
    if (out.mod) {
        EXPECT_EQ(child_names(top(out.mod, "top")), (std::vector<std::string>{"a", "b"}));
    }
}

TEST_F(Uses, UsesNamedLikeAnEarlierSiblingIsRejectedWhenRead) {
    auto out = load("u5", module("u5", R"(
  grouping g { leaf a { type string; } }
  container top {
    leaf g { type string; }
    uses g;
  })"));
    // The clash is between the name of the grouping in the uses and the leaf g before it, not
    // between copied nodes: the grouping holds only a leaf a.
    EXPECT_TRUE(out.logged("Error: object 'g' already defined at line")) << out.log;
    if (out.mod) {
        // Leaf a is absent, so the rejected uses was not expanded later on either.
        EXPECT_EQ(child_names(top(out.mod, "top")), (std::vector<std::string>{"g"}));
    }
}

TEST_F(Uses, MissingGroupingIsReportedAndNothingIsCopied) {
    auto out = load("u6", module("u6", R"(
  container top {
    uses nope;
    leaf l { type string; }
  })"));
    EXPECT_TRUE(out.logged("Error: grouping 'nope' not found")) << out.log;
    EXPECT_TRUE(out.logged("error(250)")) << out.log;
    if (out.mod) {
        // The sibling after the failed uses is still read and kept, so one unresolved grouping
        // does not cost the container its other children.
        EXPECT_EQ(child_names(top(out.mod, "top")), (std::vector<std::string>{"l"}));
    }
}

TEST_F(Uses, UsesInsideItsOwnGroupingIsUnboundAndNotExpanded) {
    // The outer uses in top is valid and must still expand. Only the inner one, which would make g
    // contain itself, loses its grouping.
    auto out = load("u11", module("u11", R"(
  grouping g {
    leaf a { type string; }
    container c {
      uses g;
    }
  }
  container top { uses g; })"));
    EXPECT_TRUE(out.logged("Error: uses of 'g' is contained within that grouping, defined on line 7"))
        << out.log;
    EXPECT_TRUE(out.logged("error(325)")) << out.log;
    if (out.mod) {
        obj_template_t *t = top(out.mod, "top");
        EXPECT_EQ(child_names(t), (std::vector<std::string>{"a", "c"}));
        // Container c is copied, but the uses inside it has no grouping left to expand, so the
        // copy is empty. If the inner uses stayed bound, each expansion of g would bring another c
        // with another uses of g.
        EXPECT_TRUE(child_names(child(t, "c")).empty());
    }
}

TEST_F(Uses, CurrentUsesOfADeprecatedGroupingIsReported) {
    // The uses has no status statement and therefore counts as current, which is what the message
    // reports. A current definition must not refer to a deprecated one in the same module.
    auto out = load("u7", module("u7", R"(
  grouping g {
    status deprecated;
    leaf a { type string; }
  }
  container top { uses g; })"));
    EXPECT_TRUE(out.logged("Error: uses-stmt status is 'current' and grouping 'g' is 'deprecated'"))
        << out.log;
    EXPECT_TRUE(out.logged("error(416)")) << out.log;
}

TEST_F(Uses, UnknownSubStatementIsReportedAndReadingGoesOn) {
    auto out = load("u8", module("u8", R"(
  grouping g { leaf a { type string; } }
  container top {
    uses g {
      bogus;
      description "still read";
    }
  })"));
    // The valid description after the unknown statement gives the parser something to continue
    // with inside the same block.
    EXPECT_TRUE(out.logged("Expected: uses sub-statement")) << out.log;
    EXPECT_TRUE(out.logged("error(246)")) << out.log;
}

TEST_F(Uses, CopiesInheritTheIfFeaturesOfTheUses) {
    auto out = load("u9", module("u9", R"(
  feature f;
  grouping g { leaf a { type string; } }
  container top {
    uses g { if-feature f; }
  })"));
    ASSERT_NE(out.mod, nullptr) << out.log;
    obj_template_t *a = obj_find_child_lrcheck(top(out.mod, "top"), nullptr, X("a"));
    ASSERT_NE(a, nullptr) << out.log;
    ASSERT_EQ(dlq_count(obj_inherit_iffeatureQ(a)), 1u);
    // Comparing pointers shows that the copy refers to the very record held by the uses and has no
    // duplicate of its own. The uses must therefore outlive its copies.
    EXPECT_EQ(obj_first_iffeature_ptr(a)->iffeature,
              dlq_firstRec<qmx_iffeature_t>(obj_iffeatureQ(obj_usesobj(a))));
}

// The conditions of the uses and of the choices and cases it stands in, not those above.
TEST(UsesConditions, CopiesInheritFromTheUsesAndItsEnclosingChoiceAndCase) {
    // The tree is built by hand as container, choice, case, uses, with the clone left outside it,
    // so that anything found on the clone can only have come from inherit_conditions.
    obj_template_t *outer = obj_new_template(OBJ_KIND_CONTAINER);
    obj_template_t *ch = obj_new_template(OBJ_KIND_CHOICE);
    obj_template_t *cas = obj_new_template(OBJ_KIND_CASE);
    obj_template_t *usesobj = obj_new_template(OBJ_KIND_USES);
    obj_template_t *clone = obj_new_template(OBJ_KIND_LEAF);
    ASSERT_TRUE(outer && ch && cas && usesobj && clone);
    obj_add_child(ch, outer);
    obj_add_child(cas, ch);
    obj_add_child(usesobj, cas);
    std::vector<qmx_iffeature_t *> iffs;
    // Every level gets one if-feature and one when. The vector fills in the order outer 0, choice
    // 1, case 2, uses 3, and these indexes identify the origin of each inherited entry below.
    for (obj_template_t *obj : {outer, ch, cas, usesobj}) {
        qmx_iffeature_t *iff = qmx_new_iffeature();
        ASSERT_NE(iff, nullptr);
        dlq_enque(&iff->qhdr, obj_make_iffeatureQ(obj));
        iffs.push_back(iff);
        EXPECT_EQ(obj_set_when(obj, xpath_new_pcb(X("1 = 1"), nullptr)), NO_ERR);
        ASSERT_NE(obj_when(obj), nullptr);
    }
    ASSERT_EQ(inherit_conditions(usesobj, clone), NO_ERR);
    std::vector<qmx_iffeature_t *> got;
    for (auto *p = obj_first_iffeature_ptr(clone); p; p = dlq_nextRec(p)) {
        got.push_back(p->iffeature);
    }
    // The walk starts at the uses and climbs, so the nearest condition comes first: entries 3, 2,
    // 1. Entry 0 belongs to the container, which is the parent of the copies in the data tree and
    // applies its own condition there.
    EXPECT_EQ(got, (std::vector<qmx_iffeature_t *>{iffs[3], iffs[2], iffs[1]}));
    std::vector<void *> whens;
    for (auto *bp = obj_first_inherit_when_ptr(clone); bp; bp = dlq_nextRec(bp)) {
        whens.push_back(bp->node);
    }
    // The when conditions follow the same order and the same stop at the container. The entries
    // are back pointers to the conditions of the original nodes, hence the comparison by address.
    EXPECT_EQ(whens, (std::vector<void *>{obj_when(usesobj), obj_when(cas), obj_when(ch)}));

    // A copy of that copy (a nested expansion) passes the inherited ones on too.
    obj_template_t *second = obj_new_template(OBJ_KIND_USES);
    obj_template_t *clone2 = obj_new_template(OBJ_KIND_LEAF);
    ASSERT_TRUE(second && clone2);
    // The clone has no condition of its own and no parent, so the three entries expected of each
    // kind can only be the ones it inherited in the step before.
    ASSERT_EQ(inherit_conditions(clone, clone2), NO_ERR);
    EXPECT_EQ(dlq_count(obj_inherit_iffeatureQ(clone2)), 3u);
    EXPECT_EQ(dlq_count(obj_inherit_whenQ(clone2)), 3u);
    // The clones were never added to a tree and are freed one by one. They go before outer because
    // their queues point at conditions attached to its descendants, which are freed along with it.
    obj_free_template(clone2);
    obj_free_template(second);
    obj_free_template(clone);
    obj_free_template(outer);
}

TEST_F(Uses, ObsoleteUsesIsNotExpandedWhenTheEngineAsksToSkipIt) {
    // The engine's flag counts once the library has started.
    const boolean started = qmx_settings_get_initialized();
    qmx_settings_set_initialized(true);
    qmx_set_skip_obsolete_uses(true);
    auto out = load("u12", module("u12", R"(
  grouping g { leaf a { type string; } }
  container top {
    uses g { status obsolete; }
    leaf b { type string; }
  })"),
                    LOG_DEBUG_DEBUG);
    // Both settings are put back before the first check, since a failing ASSERT returns from the
    // test at once and would otherwise leave them changed.
    qmx_set_skip_obsolete_uses(false);
    qmx_settings_set_initialized(started);
    EXPECT_TRUE(out.logged("Skip expand of obsolete uses 'g' in module 'u12'")) << out.log;
    ASSERT_NE(out.mod, nullptr) << out.log;
    // The obsolete uses brings nothing and leaves its sibling b untouched, and the module still
    // loads.
    EXPECT_EQ(child_names(top(out.mod, "top")), (std::vector<std::string>{"b"}));
}

// A uses that reaches its own grouping again, which the grouping checks normally unbind, ends
// the expansion with a loop report instead of recursing.
TEST(UsesLoop, AUsesMetAgainWhileItsGroupingExpandsIsALoop) {
    // The loop is wired by hand because module text cannot produce it: the reader would unbind the
    // inner uses, as the test of a uses inside its own grouping shows.
    grp_template_t *g = grp_new_template();
    ASSERT_NE(g, nullptr);
    g->name = xml_strdup(X("g"));
    obj_template_t *inner = obj_new_template(OBJ_KIND_USES);
    ASSERT_NE(inner, nullptr);
    inner->def.uses->name = xml_strdup(X("g"));
    inner->def.uses->grp = g;
    // This ties the inner uses to g as the grouping it is defined in, while the line before makes
    // g the grouping it expands. Together the two links form the loop.
    EXPECT_EQ(obj_set_grp(inner, g), NO_ERR);
    dlq_enque(&inner->qhdr, &g->datadefQ);
    obj_template_t *outer = obj_new_template(OBJ_KIND_USES);
    ASSERT_NE(outer, nullptr);
    outer->def.uses->name = xml_strdup(X("g"));
    outer->def.uses->grp = g;
    dlq_hdr_t que;
    dlq_createSQue(&que);
    dlq_enque(&outer->qhdr, &que);
    qmx_module_t *mod = qmx_new_module();
    ASSERT_NE(mod, nullptr);
    mod->name = xml_strdup(X("loop"));
    yang_pcb_t *pcb = yang_new_pcb();
    ASSERT_NE(pcb, nullptr);
    tesk_test::LogCapture log(LOG_DEBUG_ERROR);
    // The call starts with the outer uses in the queue, enters g, meets the inner uses and is led
    // to g again while g is still being expanded. That second arrival has to return an error, as
    // recursion would never end.
    EXPECT_EQ(yang_obj_resolve_uses(pcb, nullptr, mod, &que), ERR_DEFINITION_LOOP_DETECTED);
    EXPECT_TRUE(log.contains("Error: uses of 'g' loops back into its own grouping")) << log.text();
    EXPECT_FALSE(yang_obj_uses_expanded(outer));
    // The queue still holds just the outer uses, so the failed expansion left no partial copies
    // behind.
    EXPECT_EQ(dlq_count(&que), 1u);
    yang_free_pcb(pcb);
    // The queue head lives on the stack, so only its content is released here. The outer uses
    // refers to g and goes first; the inner one sits in g's own queue and goes with the grouping.
    obj_clean_datadefQ(&que);
    grp_free_template(g);
    qmx_free_module(mod);
}

// ---------------------------------------------------------------- refines

TEST_F(Uses, EachRefineTakesEffectOnce) {
    auto out = load("r1", module("r1", R"(
  grouping g {
    leaf a {
      type string;
      must ". != 'x'";
    }
    container c;
  }
  container top {
    uses g {
      refine a {
        must ". != 'y'";
        mandatory true;
        description "refined";
      }
      refine c { presence "on"; }
    }
  })"));
    ASSERT_NE(out.mod, nullptr) << out.log;
    obj_template_t *a = child(top(out.mod, "top"), "a");
    ASSERT_NE(a, nullptr);
    // One must comes from the grouping and one from the refine. A refine applied twice would give
    // 3, and one that replaced the list instead of adding to it would give 1.
    EXPECT_EQ(must_count(a), 2u);
    EXPECT_TRUE(obj_is_mandatory(a));
    obj_template_t *c = child(top(out.mod, "top"), "c");
    ASSERT_NE(c, nullptr);
    // The grouping defines c without presence, so it can be a presence container only through the
    // refine.
    EXPECT_TRUE(obj_is_p_container(c));
}

TEST_F(Uses, TwoRefinesWithADefaultOnOneLeafClash) {
    // Both refines are valid by themselves. The clash arises because a leaf takes a single default
    // and the second refine finds it already set by the first.
    auto out = load("r2", module("r2", R"(
  grouping g { leaf a { type string; } }
  container top {
    uses g {
      refine a { default "one"; }
      refine a { default "two"; }
    }
  })"));
    EXPECT_TRUE(out.logged("Error: default-stmt set in refine on line 10")) << out.log;
    EXPECT_TRUE(out.logged("r2.yang:11.18: error(346)")) << out.log;  // the later default
    if (out.mod) {
        // The first refine in document order wins, and the later one changes nothing.
        EXPECT_EQ(S(obj_get_default(child(top(out.mod, "top"), "a"))), "one");
    }
}

TEST_F(Uses, TwoRefinesWithMandatoryOnOneChoiceClash) {
    // The values differ on purpose, but the message names only the statement and the line of the
    // earlier refine, here 15, where mandatory was first set.
    auto out = load("r3", module("r3", R"(
  grouping g {
    choice ch {
      leaf p { type string; }
      leaf q { type string; }
    }
  }
  container top {
    uses g {
      refine ch { mandatory true; }
      refine ch { mandatory false; }
    }
  })"));
    EXPECT_TRUE(out.logged("Error: mandatory-stmt set in refine on line 15")) << out.log;
    EXPECT_TRUE(out.logged("error(346)")) << out.log;
}

TEST_F(Uses, RefinesOfOneTargetMergeTheirStatements) {
    // Two refines of one node are no error by themselves. They clash only when both set the same
    // single-valued statement, and here the first sets the default while the second sets mandatory
    // and description.
    auto out = load("r4", module("r4", R"(
  grouping g { leaf a { type string; } }
  container top {
    uses g {
      refine a { default "d"; }
      refine a { mandatory false; description "merged"; }
    }
  })"));
    ASSERT_NE(out.mod, nullptr) << out.log;
    EXPECT_FALSE(out.logged("error(")) << out.log;
    obj_template_t *a = child(top(out.mod, "top"), "a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(S(obj_get_default(a)), "d");
    EXPECT_FALSE(obj_is_mandatory(a));
}

// One sub-statement not allowed on the target kind: the message, and no other refine message.
struct RefusedRefine {
    const char *grouping_node;
    const char *refine_body;
    const char *message;
};

TEST_F(Uses, RefinementsTheTargetKindCannotTakeAreRefused) {
    const RefusedRefine cases[] = {
        {"leaf n { type string; }", "presence \"p\";", "Error: 'presence' refinement on leaf 'n'"},
        {"container n;", "max-elements 3;", "Error: 'max-elements' refinement on container 'n'"},
        {"container n;", "default \"x\";", "Error: 'default' refinement on container 'n'"},
        {"leaf n { type string; }", "min-elements 1;", "Error: 'min-elements' refinement on leaf 'n'"},
        {"list n { key k; leaf k { type string; } }", "mandatory true;",
         "Error: 'mandatory' refinement on list 'n'"},
        {"choice n { leaf p { type string; } }", "must \"1 = 1\";", "Error: 'must' refinement on choice 'n'"},
        {"anyxml n;", "presence \"p\";", "Error: 'presence' refinement on anyxml 'n'"},
    };
    int i = 0;
    for (const RefusedRefine &c : cases) {
        // Each case loads under its own module name, rr0 to rr6, so no load can be answered with
        // the module of an earlier case.
        const std::string name = "rr" + std::to_string(i++);
        auto out = load(name, module(name, std::string("  grouping g { ") + c.grouping_node +
                                               " }\n  container top {\n    uses g {\n      refine n { " +
                                               c.refine_body + " }\n    }\n  }"));
        // Counting the shared part of the messages catches a second refusal of the same statement,
        // which a search for the expected message alone would miss.
        EXPECT_EQ(count_of(out.log, "refinement on"), 1u) << c.message << "\n" << out.log;
        EXPECT_TRUE(out.logged(c.message)) << out.log;
        EXPECT_TRUE(out.logged("error(324)")) << out.log;
        reset();
    }
}

TEST_F(Uses, ConfigOnAnyNodeAndMustOnAnyxmlAndAnydataAreAccepted) {
    auto out = load("r5", module("r5", R"(
  grouping g {
    choice ch {
      leaf p { type string; }
    }
    anyxml ax;
    anydata ad;
    container c {
      choice inner {
        case k { leaf v { type string; } }
      }
    }
  }
  container top {
    uses g {
      refine ch { config false; }
      refine ax { must "1 = 1"; config false;
}
refine ad {
    must "1 = 1";
}
refine "c/inner/k" {
    config false;
}
}
})"));
    ASSERT_NE(out.mod, nullptr) << out.log;
    EXPECT_FALSE(out.logged("refinement on")) << out.log;
    EXPECT_FALSE(out.logged("error(")) << out.log;
    obj_template_t *t = top(out.mod, "top");
    // A choice is not a data node, so it needs the lookup that also matches choices and cases. The
    // plain child lookup passes through it and finds leaf p directly under top.
    obj_template_t *ch = obj_find_child_choice_case(t, nullptr, X("ch"));
    ASSERT_NE(ch, nullptr);
    EXPECT_FALSE(obj_get_config_flag_deep(ch));
    // Leaf p was not refined itself. It becomes config false because the lookup climbs through its
    // case and choice, where the refine set the value.
    EXPECT_FALSE(obj_get_config_flag_deep(child(t, "p")));
    obj_template_t *ax = child(t, "ax");
    ASSERT_NE(ax, nullptr);
    EXPECT_EQ(must_count(ax), 1u);
    EXPECT_FALSE(obj_get_config_flag_deep(ax));
    EXPECT_EQ(must_count(child(t, "ad")), 1u);
    // The refine path "c/inner/k" names the choice and the case as steps, since it addresses
    // schema nodes. Leaf v then takes config false from case k, although the data path from c to v
    // skips both.
    EXPECT_FALSE(obj_get_config_flag_deep(child(child(t, "c"), "v")));
}

TEST_F(Uses, ChoiceDefaultNamingACaseWithAMandatoryLeafIsRefused) {
    auto out = load("r6", module("r6", R"(
  grouping g {
    choice ch {
      case one {
        leaf m { type string; mandatory true; }
      }
      case two { leaf o { type string; } }
    }
  }
  container top {
    uses g {
      refine ch { default one; }
    }
  })"));
    // Both statements are valid alone, as "one" is an existing case. They conflict because a
    // default case applies when nothing is configured, and a mandatory leaf in it could not be met
    // then.
    EXPECT_TRUE(out.logged("r6.yang:10.9: error(326)")) << out.log;  // at the mandatory leaf
}

TEST_F(Uses, ChoiceDefaultNamingNoCaseIsRefused) {
    auto out = load("r7", module("r7", R"(
  grouping g {
    choice ch { leaf p { type string; } }
  }
  container top {
    uses g { refine ch { default nope; } }
  })"));
    // The choice has a single case, the implicit one named p after its leaf, so "nope" matches
    // nothing.
    EXPECT_TRUE(out.logged("Error: Refined choice default 'nope' is not a valid case name")) << out.log;
    EXPECT_TRUE(out.logged("error(258)")) << out.log;
}

TEST_F(Uses, RefinedDefaultsAreCheckedAgainstTheType) {
    auto out = load("r8", module("r8", R"(
  grouping g {
    leaf n { type uint8; }
    leaf-list ns { type uint8; }
  }
  container top {
    uses g {
      refine n { default 300; }
      refine ns { default 1; default abc; }
    }
  })"));
    // The value 300 is a well-formed number but lies above 255, the largest uint8, so this case
    // tests the range, while "abc" below tests the syntax.
    EXPECT_TRUE(out.logged("Error: Leaf refinement 'n' has invalid default value (300)")) << out.log;
    EXPECT_TRUE(out.logged("Error: Leaf-list refinement 'ns' has invalid default value (abc)")) << out.log;
    // The defaults of a leaf-list are checked one by one, so the bad second value must not bring
    // the good first one into the log.
    EXPECT_FALSE(out.logged("invalid default value (1)")) << out.log;
}

TEST_F(Uses, RefineOfAMissingNodeIsReported) {
    auto out = load("r9", module("r9", R"(
  grouping g { leaf a { type string; } }
  container top {
    uses g { refine zz { description "none"; } }
  })"));
    EXPECT_TRUE(out.logged("Error: refinement node 'zz' not found in grouping 'g'")) << out.log;
    EXPECT_TRUE(out.logged("error(366)")) << out.log;
}

TEST_F(Uses, IfFeatureInARefineOfAYang10ModuleIsRefusedButTheRefineStays) {
    // The module is written as YANG 1.0 through the last argument, "1". A refine may hold an
    // if-feature only from YANG 1.1 on.
    auto out = load("r10", module("r10", R"(
  feature f;
  grouping g { leaf a { type string; } }
  container top {
    uses g {
      refine a {
        if-feature f;
        default "kept";
      }
    }
  })",
                                  "1"));
    EXPECT_TRUE(out.logged("Error: if-feature not allowed in YANG 1.0 refine-stmt")) << out.log;
    EXPECT_TRUE(out.logged("Expected: refine target")) << out.log;
    if (out.mod) {
        // The refused if-feature is followed by a default in the same block, and that default must
        // still reach the leaf. The error drops one statement and not the whole refine.
        EXPECT_EQ(S(obj_get_default(child(top(out.mod, "top"), "a"))), "kept");
    }
}

TEST_F(Uses, AugmentInsideAUsesAddsToTheCopies) {
    auto out = load("u10", module("u10", R"(
  grouping g {
    container c { leaf b { type string; } }
  }
  container top {
    uses g {
      augment "c" {
        leaf z { type string; }
      }
    }
  })"));
    ASSERT_NE(out.mod, nullptr) << out.log;
    obj_template_t *c = child(top(out.mod, "top"), "c");
    ASSERT_NE(c, nullptr);
    // The augment path "c" is relative to the nodes the uses brings, so it can be resolved only
    // after the copies exist. The added leaf goes behind the copied one.
    EXPECT_EQ(child_names(c), (std::vector<std::string>{"b", "z"}));
    // The new leaf keeps a link to its augment, just as copies keep a link to their uses.
    EXPECT_NE(obj_augobj(child(c, "z")), nullptr);
}

// ---------------------------------------------------------------- all-in-one marker

TEST(UsesAio, AMarkedNodeBelowAMarkedAncestorLosesItsMarker) {
    obj_template_t *outer = obj_new_template(OBJ_KIND_CONTAINER);
    obj_template_t *mid = obj_new_template(OBJ_KIND_CONTAINER);
    obj_template_t *leaf = obj_new_template(OBJ_KIND_LEAF);
    ASSERT_TRUE(outer && mid && leaf);
    ASSERT_EQ(obj_set_name(outer, X("outer")), NO_ERR);
    ASSERT_EQ(obj_set_name(mid, X("mid")), NO_ERR);
    ASSERT_EQ(obj_set_name(leaf, X("leaf")), NO_ERR);
    obj_add_child(mid, outer);
    obj_add_child(leaf, mid);

    // Nothing marked above: every ancestor learns that a marked node lies below it.
    leaf->flags_three |= OBJ_FL3_AIO_GET2;
    // The first call climbs from the leaf and sets the ancestor flag on mid and outer. The second
    // half of the test starts from these flags, so the two calls cannot be swapped.
    check_aio_parents(leaf);
    EXPECT_TRUE(leaf->flags_three & OBJ_FL3_AIO_GET2);
    EXPECT_TRUE(mid->flags_three & OBJ_FL3_AIO_GET2_ANCESTOR);
    EXPECT_TRUE(outer->flags_three & OBJ_FL3_AIO_GET2_ANCESTOR);

    // A marked ancestor wins: the node loses its marker and the walk ends at that ancestor.
    outer->flags_three |= OBJ_FL3_AIO_GET2;
    tesk_test::LogCapture log(LOG_DEBUG_WARN);
    check_aio_parents(leaf);
    EXPECT_TRUE(log.contains("Warning: Ignoring AIO node for 'leaf' (parent AIO already exists)"))
        << log.text();
    EXPECT_FALSE(leaf->flags_three & OBJ_FL3_AIO_GET2);
    // The second climb takes back the flag on mid, as no marked node is left below it. It stops at
    // outer without clearing the flag there, so that one remains set.
    EXPECT_FALSE(mid->flags_three & OBJ_FL3_AIO_GET2_ANCESTOR);
    EXPECT_TRUE(outer->flags_three & OBJ_FL3_AIO_GET2_ANCESTOR);
    obj_free_template(outer);
}

TEST_F(Uses, AnAllInOneCopyBelowAMarkedContainerLosesItsMarker) {
    auto out = load("aio",
                    module("aio", R"(
  grouping g {
    container inner {
      twx:hrx-aio-get2 "val";
      leaf x { type string; }
    }
  }
  container outer {
    twx:hrx-aio-get2 "val";
    uses g;
  }
  container plain {
    uses g;
  })",
                           "1.1", "  import teskworks-extensions { prefix twx; }\n"),
                    LOG_DEBUG_WARN);
    ASSERT_NE(out.mod, nullptr) << out.log;
    // The grouping is copied twice but only the copy below the marked container conflicts, hence
    // exactly one warning.
    EXPECT_EQ(count_of(out.log, "Warning: Ignoring AIO node for 'inner' (parent AIO already exists)"), 1u)
        << out.log;
    obj_template_t *outer = top(out.mod, "outer");
    obj_template_t *plain = top(out.mod, "plain");
    ASSERT_TRUE(outer && plain);
    EXPECT_TRUE(outer->flags_three & OBJ_FL3_AIO_GET2);
    EXPECT_FALSE(child(outer, "inner")->flags_three & OBJ_FL3_AIO_GET2);
    // The marker is dropped on one copy and kept on the other, so the flag belongs to each copy
    // and clearing it does not reach back into the grouping.
    EXPECT_TRUE(child(plain, "inner")->flags_three & OBJ_FL3_AIO_GET2);
    EXPECT_TRUE(plain->flags_three & OBJ_FL3_AIO_GET2_ANCESTOR);
}

// ---------------------------------------------------------------- peer

const char *const kPeerFixture = R"(
  grouping addr {
    leaf ip { type string; mandatory true; }
    leaf prefix-length { type uint8; }
  }
  grouping entry {
    list address {
      key "ip";
      uses addr;
      leaf origin { type string; config false; }
    }
    container stats {
      leaf count { type uint32; }
    }
    choice mode {
      leaf auto { type empty; }
      case manual {
        leaf gateway { type string; }
      }
    }
  }
  container interfaces {
    list interface {
      key "name";
      leaf name { type string; }
      uses entry {
        refine stats { config false; presence "counting"; }
        refine mode { mandatory true; }
        augment "stats" {
          leaf drops { type uint32; }
        }
      }
      leaf enabled { type boolean; }
    }
  })";

TEST_F(Uses, ExpandedTreeMatchesYanglint) {
    if (!has_yanglint()) {
        GTEST_SKIP() << "yanglint is not installed: the peer comparison is skipped";
    }
    const std::string text = module("peer1", kPeerFixture);
    auto out = load("peer1", text);
    ASSERT_NE(out.mod, nullptr) << out.log;
    // Matching trees alone would not show an error that was logged but left the tree intact, so
    // the log is checked first.
    EXPECT_FALSE(out.logged("error(")) << out.log;
    auto result =
        tesk_test::run_program_output({"yanglint", "-f", "tree", "-p", p("mods"), p("mods/peer1.yang")});
    ASSERT_TRUE(result && result->status == 0);
    const std::vector<std::string> expected = yang_obj_expand::parse_yanglint_tree(result->out);
    // An empty expected list would mean that no nodes were parsed from the yanglint output, and
    // comparing it with an empty tree of our own would pass without testing anything.
    ASSERT_FALSE(expected.empty()) << result->out;
    EXPECT_EQ(yang_obj_expand::joined(yang_obj_expand::our_tree(out.mod)), yang_obj_expand::joined(expected))
        << result->out;
}

// Groupings used in notifications, actions and rpc input, with a refine and augments of an
// rpc input and a notification: the rpcs and notifications sections as well.
TEST_F(Uses, OperationsMatchYanglint) {
    if (!has_yanglint()) {
        GTEST_SKIP() << "yanglint is not installed: the peer comparison is skipped";
    }
    // The grouping args is used in four places with different parents: a nested notification, an
    // action input, an rpc input and a top-level notification. Only the rpc input refines leaf a,
    // so the mandatory mark must not show up in the other three.
    auto out = load("peer3", module("peer3", R"(
  grouping args {
    leaf a { type string; }
    container deep { leaf d { type int8; } }
  }
  container top {
    leaf x { type string; }
    notification changed { uses args; }
    action reset {
      input { uses args; }
      output { leaf ok { type boolean; } }
    }
  }
  rpc go {
    input { uses args { refine a { mandatory true; } } }
  }
  rpc stop;
  notification event {
    uses args;
    leaf when { type string; }
  }
  augment "/go/input" { leaf extra { type string; } }
  augment "/event" { leaf more { type string; } })"));
    ASSERT_NE(out.mod, nullptr) << out.log;
    EXPECT_FALSE(out.logged("error(")) << out.log;
    auto result =
        tesk_test::run_program_output({"yanglint", "-f", "tree", "-p", p("mods"), p("mods/peer3.yang")});
    ASSERT_TRUE(result && result->status == 0);
    const std::vector<std::string> expected = yang_obj_expand::parse_yanglint_tree(result->out);
    ASSERT_FALSE(expected.empty()) << result->out;
    EXPECT_EQ(yang_obj_expand::joined(yang_obj_expand::our_tree(out.mod)), yang_obj_expand::joined(expected))
        << result->out;
}

}  // namespace

// A grouping defined in a container is in scope everywhere below the container, the bodies of
// the container's other groupings included (yanglint accepts all three).
TEST_F(Uses, AGroupingOfAContainerIsFoundFromTheBodyOfASiblingGrouping) {
    auto out = load("u6", module("u6", R"(
  container c {
    grouping a { leaf x { type string; } }
    grouping b { container d { uses a; } }
    grouping e { uses a; }
    uses b;
    uses e;
  })"));
    ASSERT_NE(out.mod, nullptr) << out.log;
    obj_template_t *c = top(out.mod, "c");
    ASSERT_NE(c, nullptr);
    // Grouping b brings d and grouping e brings x, in the order of their uses. There is no name
    // clash although a is expanded twice, because one x stands directly in c and the other inside
    // d.
    EXPECT_EQ(child_names(c), (std::vector<std::string>{"d", "x"}));
    EXPECT_EQ(child_names(child(c, "d")), (std::vector<std::string>{"x"}));
}
