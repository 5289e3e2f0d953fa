// Augment statements read from module text and expanded: depth order, target kinds, the case
// made around a node added to a choice, duplicate copies, mandatory nodes of external and
// default-case augments, the order of several augments of one target, and the augmented tree
// against yanglint's.

#include "yang_obj_aug.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "obj_access.h"
#include "obj_child.h"
#include "obj_key.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_queue.h"
#include "obj_search.h"
#include "obj_struct.h"
#include "obj_walk.h"
#include "yang_obj_expand_fixture.h"

namespace {

using tesk_test::S;
using tesk_test::X;
using yang_obj_expand::ExpandText;

// Walks the direct children in sibling order, so a comparison checks placement as well as
// presence. A null obj gives an empty list: a node that was not found shows up as a failed
// comparison, not a crash.
std::vector<std::string> child_names(obj_template_t *obj) {
    std::vector<std::string> out;
    for (obj_template_t *child = obj ? obj_first_child(obj) : nullptr; child; child = obj_next_child(child)) {
        out.push_back(S(obj_get_name(child)));
    }
    return out;
}

// The search resumes one character after each hit, so overlapping hits count separately: "aa"
// occurs twice in "aaa". The tests use it where a message must appear an exact number of times,
// which a plain logged() check can't tell.
size_t count_of(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) {
        n++;
    }
    return n;
}

// Tests look at two separate results of a load: the tree and the captured log. The module is null
// unless the status is NO_ERR or INFO_OPERATION_SKIPPED, so out.mod has to be checked before it
// goes to top() or first_augment(), which both dereference it.
class Augment : public ExpandText {
protected:
    // Searches under the module's own name, so it suits nodes the module itself defines. For a
    // target in an imported module, the tests look up that module first and call
    // obj_find_template_top directly.
    obj_template_t *top(qmx_module_t *mod, const char *name) {
        return obj_find_template_top(mod, mod->name, X(name));
    }
    // Passes a null parent through as null, so lookups can be nested, as in child(top(mod, "top"),
    // "mid"), with one check at the end. The lookup used also returns choice and case nodes, which
    // the choice tests below rely on.
    static obj_template_t *child(obj_template_t *parent, const char *name) {
        return parent ? obj_find_child_choice_case(parent, nullptr, X(name)) : nullptr;
    }
    // The first augment statement of the module.
    static obj_template_t *first_augment(qmx_module_t *mod) {
        // Augment statements sit in the same queue as the module's data definitions and are still
        // there after expansion, so they are picked out by kind.
        for (auto *obj = dlq_firstRec<obj_template_t>(&mod->datadefQ); obj; obj = dlq_nextRec(obj)) {
            if (obj->kind == OBJ_KIND_AUGMENT) {
                return obj;
            }
        }
        return nullptr;
    }
};

// ---------------------------------------------------------------- order and placement

TEST_F(Augment, AnAugmentOfWhatAnotherAddsExpandsWhateverTheirOrder) {
    const std::string first = R"(
  augment "/top" {
    container added { leaf a { type string; } }
  })";
    const std::string second = R"(
  augment "/top/added" {
    leaf b { type string; }
  })";
    // The leaf t is there before any augment, so the expected {"t", "added"} also shows that added
    // nodes go after the target's own children.
    const std::string base = "\n  container top { leaf t { type string; } }";
    int i = 0;
    // The second body puts the augment of /top/added ahead of the one that creates that container.
    // Expanding in statement order would find no target there. By depth, "/top" (1) goes before
    // "/top/added" (2), so both bodies must give the same tree.
    for (const std::string &body : {base + first + second, base + second + first}) {
        const std::string name = "a" + std::to_string(i++);
        auto out = load(name, module(name, body));
        ASSERT_NE(out.mod, nullptr) << out.log;
        EXPECT_FALSE(out.logged("error(")) << out.log;
        obj_template_t *t = top(out.mod, "top");
        EXPECT_EQ(child_names(t), (std::vector<std::string>{"t", "added"}));
        obj_template_t *added = child(t, "added");
        ASSERT_NE(added, nullptr);
        EXPECT_EQ(child_names(added), (std::vector<std::string>{"a", "b"}));
        // The node in the tree is a copy of the one in the augment statement: it is flagged as
        // such, its parent is the real target, and obj_augobj leads back to the statement it came
        // from. The target text "/top" identifies which of the two augments that is.
        EXPECT_TRUE(added->flags & OBJ_FL_AUGCLONE);
        EXPECT_EQ(added->parent, t);
        ASSERT_NE(obj_augobj(added), nullptr);
        EXPECT_EQ(S(obj_augobj(added)->def.augment->target), "/top");
        reset();
    }
}

TEST_F(Augment, TargetDepthCountsTheSlashesOfTheTarget) {
    auto out = load("a2", module("a2", R"(
  container top { container mid { leaf x { type string; } } }
  augment "/top/mid" { leaf y { type string; } })"));
    ASSERT_NE(out.mod, nullptr) << out.log;
    obj_template_t *aug = first_augment(out.mod);
    ASSERT_NE(aug, nullptr);
    // "/top/mid" has two slashes, so its depth is 2.
    EXPECT_EQ(yang_obj_augment_depth(aug), 2);
    // The resolved target has to be the very object in the module's tree, not an equal copy,
    // because the nodes are added under it. Hence the comparison of pointers.
    EXPECT_EQ(aug->def.augment->targobj, child(top(out.mod, "top"), "mid"));
}

TEST_F(Augment, ALeafAddedToAChoiceGetsACaseOfItsName) {
    auto out = load("a3", module("a3", R"(
  container top {
    choice ch {
      leaf one { type string; }
    }
  }
  augment "/top/ch" {
    leaf two { type string; }
    case three { leaf t3 { type string; } }
  })"));
    ASSERT_NE(out.mod, nullptr) << out.log;
    EXPECT_FALSE(out.logged("error(")) << out.log;
    obj_template_t *ch = child(top(out.mod, "top"), "ch");
    ASSERT_NE(ch, nullptr);
    // The children of a choice are its cases. The shorthand leaf "one" and the added leaf "two"
    // each appear through a case of the same name, while "three" was written as a case and is
    // taken as it is.
    EXPECT_EQ(child_names(ch), (std::vector<std::string>{"one", "two", "three"}));
    // The made case and the leaf inside it are both called "two", so the name alone doesn't tell
    // them apart. The kind check shows that the search from the choice stops at the case, and the
    // case's one child is then the leaf.
    obj_template_t *cas = obj_find_child_choice_case(ch, nullptr, X("two"));
    ASSERT_NE(cas, nullptr);
    EXPECT_EQ(cas->kind, OBJ_KIND_CASE);
    EXPECT_EQ(child_names(cas), (std::vector<std::string>{"two"}));
    // The link back to the augment statement is checked on the leaf inside the made case, since
    // the leaf is what the statement wrote.
    EXPECT_NE(obj_augobj(obj_first_child(cas)), nullptr);
}

TEST_F(Augment, ACopyTakesTheConfigOfItsTarget) {
    auto out = load("a4", module("a4", R"(
  container state {
    config false;
  }
  augment "/state" {
    leaf counter { type uint32; }
  })"));
    ASSERT_NE(out.mod, nullptr) << out.log;
    obj_template_t *counter = child(top(out.mod, "state"), "counter");
    ASSERT_NE(counter, nullptr);
    // Neither the leaf nor the augment has a config statement, so false can come only from the
    // container "state" the copy was put under.
    EXPECT_FALSE(obj_get_config_flag_deep(counter));
}

// ---------------------------------------------------------------- refused targets

struct RefusedTarget {
    // Statements for the module body: a target and the augment that must fail on it. The nodes to
    // be added are named y or q so that the test can look for both names in every case.
    const char *body;
    const char *message;
    // Expected in the log in the form "error(N)", with N the numeric value of the status.
    status_t res;
};

TEST_F(Augment, TargetsThatCannotTakeTheNodesAreRefused) {
    // The refusal depends on both the target and the added node. Leafs, leaf-lists and anydata
    // nodes take nothing, a choice refuses a further choice, a container refuses a case, and an
    // rpc or action is augmented through its input or output. A path whose last name does not
    // exist fails earlier, with a status of its own.
    const RefusedTarget cases[] = {
        {"container top { leaf x { type string; } }\n  augment \"/top/x\" { leaf y { type string; } }",
         "Error: leaf 'x' cannot be augmented", ERR_INVALID_AUGMENT_TARGET},
        {"container top { leaf-list x { type string; } }\n  augment \"/top/x\" { leaf y { type string; } }",
         "Error: leaf-list 'x' cannot be augmented", ERR_INVALID_AUGMENT_TARGET},
        {"container top { choice ch { leaf p { type string; } } }\n  augment \"/top/ch\" { choice c2 { leaf "
         "q { "
         "type string; } } }",
         "Error: invalid choice 'c2' augmenting choice node", ERR_INVALID_AUGMENT_TARGET},
        {"container top { anydata x; }\n  augment \"/top/x\" { leaf y { type string; } }",
         "Error: cannot augment anydata node 'x'", ERR_INVALID_AUGMENT_TARGET},
        {"container top;\n  augment \"/top/nope\" { leaf y { type string; } }",
         "Error: object 'nope' not found", ERR_DEFINITION_SEGMENT_NOT_FOUND},
        {"container top { choice ch { leaf p { type string; } } }\n  augment \"/top\" { case y { leaf q { "
         "type string; } } }",
         "Error: invalid case 'y' augmenting data node", ERR_INVALID_AUGMENT_TARGET},
        {"container top;\n  rpc r;\n  augment \"/r\" { leaf y { type string; } }",
         "Error: cannot augment rpc node 'r'; use 'input' or 'output' instead", ERR_INVALID_AUGMENT_TARGET},
        {"container top { action act; }\n  augment \"/top/act\" { leaf y { type string; } }",
         "Error: cannot augment action node 'act'; use 'input' or 'output' instead",
         ERR_INVALID_AUGMENT_TARGET},
    };
    int i = 0;
    for (const RefusedTarget &c : cases) {
        const std::string name = "ar" + std::to_string(i++);
        auto out = load(name, module(name, "\n  " + std::string(c.body)));
        EXPECT_TRUE(out.logged(c.message)) << c.message << "\n" << out.log;
        EXPECT_TRUE(out.logged("error(" + std::to_string(c.res) + ")")) << out.log;
        // The load may or may not hand back a module after such an error. When it does, the
        // refused nodes must not have been left under "top".
        if (out.mod) {
            obj_template_t *t = top(out.mod, "top");
            EXPECT_EQ(obj_find_child_choice_case(t, nullptr, X("y")), nullptr) << c.message;
            EXPECT_EQ(obj_find_child_choice_case(t, nullptr, X("q")), nullptr) << c.message;
        }
        reset();
    }
}

TEST_F(Augment, UnknownStatementInAnAugmentNamesTheVersionsKeywords) {
    // The same augment syntax is read under both versions because the list of expected keywords
    // differs: action and notification came with YANG 1.1. In the 1.0 module "action" is therefore
    // itself the unknown statement, while the 1.1 module needs the made-up word "bogus" to get the
    // message.
    auto v1 = load("a5", module("a5", "\n  container top;\n  augment \"/top\" { action go; }", "1"));
    EXPECT_TRUE(v1.logged("Expected: container, leaf, leaf-list, list, choice, or uses keyword")) << v1.log;
    EXPECT_TRUE(v1.logged("error(246)")) << v1.log;
    auto v11 = load("a6", module("a6", "\n  container top;\n  augment \"/top\" { bogus; }"));
    EXPECT_TRUE(
        v11.logged("Expected: container, leaf, leaf-list, list, choice, action, notification, or uses "
                   "keyword"))
        << v11.log;
}

TEST_F(Augment, ANodeAlreadyCopiedIsNotCopiedAgain) {
    auto out = load("a7", module("a7", R"(
  container top;
  augment "/top" { leaf x { type string; } })"));
    ASSERT_NE(out.mod, nullptr) << out.log;
    // The load has already expanded the augment, so this is a second pass over the same queue, run
    // with a parser control block of its own that is freed right after.
    yang_pcb_t *pcb = yang_new_pcb();
    ASSERT_NE(pcb, nullptr);
    // Starts after the load, so the captured text belongs to the second pass alone. The level is
    // LOG_DEBUG_DEBUG so that debug lines, such as the one about the skipped node, are kept.
    tesk_test::LogCapture log(LOG_DEBUG_DEBUG);
    EXPECT_EQ(yang_obj_resolve_augments(pcb, nullptr, out.mod, &out.mod->datadefQ), NO_ERR);
    yang_free_pcb(pcb);
    EXPECT_TRUE(log.contains("Skipping expand_augment for node a7:x, done")) << log.text();
    // A second copy would show here as {"x", "x"}.
    EXPECT_EQ(child_names(top(out.mod, "top")), (std::vector<std::string>{"x"}));
}

TEST_F(Augment, InputOfAnRpcTakesAugmentedNodes) {
    auto out = load("a8", module("a8", R"(
  rpc r {
    input { leaf a { type string; } }
  }
  augment "/r/input" { leaf b { type string; } })"));
    ASSERT_NE(out.mod, nullptr) << out.log;
    EXPECT_FALSE(out.logged("error(")) << out.log;
    // The rpc is found like a top-level data node, and its input is then a child of it. The
    // augment path "/r/input" follows the same two steps.
    obj_template_t *r = top(out.mod, "r");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(child_names(obj_find_child(r, nullptr, X("input"))), (std::vector<std::string>{"a", "b"}));
}

TEST_F(Augment, SameNameFromAnotherModuleIsCopiedWithTheLocalNameMarked) {
    // Only written, not loaded: the import in "other" brings it in. The augmented tree belongs to
    // this module, so it is looked up through qmx_find_module and not through out.mod.
    write("base", module("base", "\n  container top { leaf x { type string; } }"));
    auto out = load("other", module("other", R"(
  augment "/b:top" { leaf x { type uint8; } })",
                                    "1.1", "  import base { prefix b; }\n"));
    ASSERT_NE(out.mod, nullptr) << out.log;
    EXPECT_FALSE(out.logged("error(")) << out.log;
    obj_template_t *t = obj_find_template_top(qmx_find_module(X("base"), nullptr), X("base"), X("top"));
    ASSERT_NE(t, nullptr);
    std::vector<std::string> owners;
    for (obj_template_t *c = obj_first_child(t); c; c = obj_next_child(c)) {
        EXPECT_EQ(S(obj_get_name(c)), "x");
        // Both leafs carry the mark, the target's own x as well as the copy, because from then on
        // the local name "x" no longer identifies one child. The module name does, which is why
        // the owners are collected.
        EXPECT_TRUE(obj_is_dup_local(c)) << S(obj_get_mod_name(c));
        owners.push_back(S(obj_get_mod_name(c)));
    }
    EXPECT_EQ(owners, (std::vector<std::string>{"base", "other"}));
}

// A list another module adds is a list of the target like its own: keys bound in key order.
TEST_F(Augment, AListAddedByAnotherModuleHasItsKeysInTheTarget) {
    write("base", module("base", "\n  container top { leaf x { type string; } }"));
    auto out = load("other", module("other", R"(
  augment "/b:top" { list l { key "k2 k1"; leaf k1 { type string; } leaf k2 { type uint8; } leaf v { type string; } } })",
                                    "1.1", "  import base { prefix b; }\n"));
    ASSERT_NE(out.mod, nullptr) << out.log;
    obj_template_t *t = obj_find_template_top(qmx_find_module(X("base"), nullptr), X("base"), X("top"));
    obj_template_t *l = child(t, "l");
    ASSERT_NE(l, nullptr);
    std::vector<std::string> keys;
    for (auto *key = dlq_firstRec<obj_key_t>(&l->def.list->keyQ); key; key = dlq_nextRec(key)) {
        keys.push_back(S(obj_get_name(key->keyobj)));
    }
    // The leafs are declared k1 then k2 while the key statement says "k2 k1". The two orders
    // differ on purpose: keys bound in the order of the children would give {"k1", "k2"} and fail.
    EXPECT_EQ(keys, (std::vector<std::string>{"k2", "k1"}));
}

// ---------------------------------------------------------------- mandatory nodes

const char *const kBase = R"(
  container top {
    leaf t { type string; }
    choice ch {
      default one;
      case one { leaf o { type string; } }
      case two { leaf w { type string; } }
    }
  })";

TEST_F(Augment, MandatoryLeafOfAnExternalAugmentWarnsInYang10) {
    write("base", module("base", kBase));
    auto out = load("ext10", module("ext10", R"(
  augment "/b:top" {
    leaf m { type string; mandatory true; }
  })",
                                    "1", "  import base { prefix b; }\n"));
    // Reported once, when expanding: the final check allows it below a top-level container.
    EXPECT_EQ(count_of(out.log, "Mandatory object 'm' not allowed in external augment of target 'top'"), 1u)
        << out.log;
    EXPECT_TRUE(out.logged("(1056)")) << out.log;
    EXPECT_FALSE(out.logged("error(")) << out.log;
    ASSERT_NE(out.mod, nullptr);
    // The warning does not cost the node its place: the leaf is still added to the target in the
    // other module and keeps its mandatory flag.
    obj_template_t *m =
        child(obj_find_template_top(qmx_find_module(X("base"), nullptr), X("base"), X("top")), "m");
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(obj_is_mandatory(m));
}

TEST_F(Augment, MandatoryLeafOfAnExternalAugmentIsDeferredInYang11) {
    write("base", module("base", kBase));
    // The level goes down to LOG_DEBUG_DEBUG2 because the deferral is looked for among the debug
    // lines, which load's default of LOG_DEBUG_INFO is not meant to keep.
    auto out = load("ext11",
                    module("ext11", R"(
  augment "/b:top" {
    leaf m { type string; mandatory true; }
  })",
                           "1.1", "  import base { prefix b; }\n"),
                    LOG_DEBUG_DEBUG2);
    EXPECT_TRUE(out.logged("conditional object 'm' augmenting 'top'; validation deferred")) << out.log;
    // Version 1.0 gives warning 1056 for the same leaf on the same target. Here it must stay out
    // for the whole load, the final check included, since the target is a top-level container.
    EXPECT_FALSE(out.logged("(1056)")) << out.log;
}

TEST_F(Augment, MandatoryLeafAddedToTheDefaultCaseIsAnErrorInYang10) {
    // kBase makes "one" the default case of the choice. A mandatory leaf there would be required
    // even when nothing of the choice is present, which YANG 1.0 forbids. The augment is in the
    // same module, so this is the default-case rule and not the one for external augments.
    auto out = load("dc10", module("dc10", std::string(kBase) + R"(
  augment "/top/ch/one" {
    leaf m { type string; mandatory true; }
  })",
                                   "1"));
    EXPECT_TRUE(out.logged("Error: Mandatory object 'm' not allowed in default case 'one'")) << out.log;
    EXPECT_TRUE(out.logged("error(335)")) << out.log;
}

TEST_F(Augment, MandatoryLeafAddedToTheDefaultCaseIsOnlyNotedInYang11) {
    // The same body as in the 1.0 test; only the version differs, and the error gives way to a
    // deferral note.
    auto out = load("dc11", module("dc11", std::string(kBase) + R"(
  augment "/top/ch/one" {
    leaf m { type string; mandatory true; }
  })"),
                    LOG_DEBUG_DEBUG2);
    EXPECT_FALSE(out.logged("error(335)")) << out.log;
    EXPECT_TRUE(out.logged("conditional object 'm' augmenting 'one'; validation deferred")) << out.log;
}

TEST_F(Augment, ExternalMandatoryLeafInTheDefaultCaseWarnsInTheFinalCheck) {
    write("base", module("base", kBase));
    auto out = load("ext12", module("ext12", R"(
  augment "/b:top/b:ch/b:one" {
    leaf m { type string; mandatory true; }
  })",
                                    "1.1", "  import base { prefix b; }\n"));
    // The leaf is now in the default case of the imported module's choice, not directly below the
    // top-level container, so the final check does warn. The count of 1 also guards against a
    // second report from the expansion step.
    EXPECT_EQ(count_of(out.log, "Mandatory object 'm' not allowed in external augment of target 'one'"), 1u)
        << out.log;
}

// Each child of the augment is reported at most once, at its first mandatory node.
TEST_F(Augment, EachExternalChildReportsItsFirstMandatoryNodeOnly) {
    write("base", module("base", kBase));
    auto out = load("ext13", module("ext13", R"(
  augment "/b:top/b:ch/b:one" {
    container c {
      leaf m1 { type string; mandatory true; }
      leaf m2 { type string; mandatory true; }
    }
    leaf m3 { type string; mandatory true; }
    leaf opt { type string; }
  })",
                                    "1.1", "  import base { prefix b; }\n"));
    // The augment has three children, and two are reported. The container c has no presence
    // statement, so its mandatory leafs make c itself mandatory: it is named once, and m1 and m2
    // get no lines of their own. m3 is the second report, and opt is optional.
    EXPECT_EQ(count_of(out.log, "not allowed in external augment of target 'one'"), 2u) << out.log;
    EXPECT_TRUE(out.logged("Mandatory object 'c' not allowed in external augment of target 'one'"))
        << out.log;
    EXPECT_TRUE(out.logged("Mandatory object 'm3' not allowed in external augment of target 'one'"))
        << out.log;
}

// ---------------------------------------------------------------- peer

TEST_F(Augment, AugmentedTreeMatchesYanglint) {
    if (!has_yanglint()) {
        GTEST_SKIP() << "yanglint is not installed: the peer comparison is skipped";
    }
    // No target is augmented more than once here, so yanglint's own ordering of several augments
    // does not come into play and the trees are compared without reordering. The last augment aims
    // at "state", which exists only through the one before it.
    auto out = load("peer2", module("peer2", R"(
  container top {
    leaf first { type string; }
    choice ch {
      leaf one { type string; }
    }
    list items {
      key "id";
      leaf id { type string; }
    }
  }
  augment "/top/items" {
    container detail {
      presence "shown";
      leaf level { type uint8; }
    }
  }
  augment "/top/ch" {
    leaf two { type string; }
    case three { leaf t3 { type string; mandatory true; } }
  }
  augment "/top" {
    leaf-list tags { type string; }
    container state { config false; leaf up { type boolean; } }
    list pairs {
      key "second first";
      leaf first { type string; }
      leaf note { type string; }
      leaf second { type string; }
    }
  }
  augment "/top/state" {
    leaf since { type string; }
  })"));
    ASSERT_NE(out.mod, nullptr) << out.log;
    EXPECT_FALSE(out.logged("error(")) << out.log;
    auto result =
        tesk_test::run_program_output({"yanglint", "-f", "tree", "-p", p("mods"), p("mods/peer2.yang")});
    ASSERT_TRUE(result && result->status == 0);
    const std::vector<std::string> expected = yang_obj_expand::parse_yanglint_tree(result->out);
    // Two empty trees would compare equal, so yanglint's side has to hold something before the
    // comparison means anything.
    ASSERT_FALSE(expected.empty()) << result->out;
    EXPECT_EQ(yang_obj_expand::joined(yang_obj_expand::our_tree(out.mod)), yang_obj_expand::joined(expected))
        << result->out;
}

// yanglint takes an augment it has applied out of its list of pending ones by moving the last
// pending one into its place: three or more augments of one target come out first, last, last
// but one, ..., neither in statement nor in include order. Here they come in statement order
// within a module and submodule by submodule in the order the submodules finish loading,
// which for ietf-snmp is the order of its include statements.
constexpr const char *YANGLINT_PENDING_ORDER =
    "yanglint applies three or more augments of one target first, last, last but one";

// Compares our tree with yanglint's after putting the children of each listed node in the
// order they come here; a listed node or child yanglint does not have fails.
void expect_same_tree(const std::vector<std::string> &ours, std::vector<std::string> expected,
                      const std::vector<yang_obj_expand::OrderDifference> &order, const std::string &what) {
    for (const yang_obj_expand::OrderDifference &diff : order) {
        // An empty string means the children were put in the given order. Any other result is a
        // text saying what did not fit, so a listed path that has gone stale fails instead of
        // being ignored.
        EXPECT_EQ(yang_obj_expand::reorder_children(expected, diff), "") << what << ": " << diff.reason;
    }
    EXPECT_EQ(yang_obj_expand::joined(ours), yang_obj_expand::joined(expected)) << what;
}

// A YANG 1.0 submodule of module m with its includes.
std::string submodule10(const std::string &name, const std::string &includes, const std::string &body) {
    // There is no yang-version statement, and a submodule without one is YANG 1.0. The prefix m is
    // the same in each submodule built here, so adds() can write /m:x whichever of them declares
    // x.
    return "submodule " + name + " {\n  belongs-to m { prefix m; }\n" + includes +
           "  revision 2020-01-01;\n" + body + "\n}\n";
}

std::string adds(const std::string &leaf) {
    return "  augment /m:x { leaf " + leaf + " { type string; } }\n";
}

// Several augments of one target, from one module or from submodules: each submodule is
// expanded when it finishes loading, so one included by another submodule comes before it.
struct AugmentOrder {
    const char *what;
    std::string linkage;                                    // of module m
    std::string body;                                       // of module m
    std::vector<std::pair<std::string, std::string>> subs;  // name, text
    std::vector<std::string> children;                      // of x, as they come here
    // When null, yanglint's tree is compared as printed. Otherwise the children of x are first put
    // in the order given above, so their names must still agree exactly.
    const char *reason;  // why yanglint's order differs, or none when it agrees
};

TEST_F(Augment, AugmentsOfOneTargetComeInStatementAndLoadOrder) {
    const char *const finished_first =
        "a submodule that another includes finishes loading, and has its augments expanded, before "
        "the including one's body is read; yanglint takes the module's include statements in order";
    // Holds nothing but the container x, so submodules that augment x can include it without
    // including one another.
    const std::string c0 = submodule10("c0", "", "  container x;");
    const AugmentOrder cases[] = {
        {"one module",
         "",
         "  container x;\n" + adds("a") + adds("b") + adds("c") + adds("d"),
         {},
         {"a", "b", "c", "d"},
         YANGLINT_PENDING_ORDER},
        {"sibling submodules in include order",
         "  include c0;\n  include a;\n  include b;\n  include c;\n",
         "",
         {{"c0", c0},
          {"a", submodule10("a", "  include c0;\n", "  container ta;\n" + adds("a"))},
          {"b", submodule10("b", "  include c0;\n", "  container tb;\n" + adds("b"))},
          {"c", submodule10("c", "  include c0;\n", "  container tc;\n" + adds("c"))}},
         {"a", "b", "c"},
         YANGLINT_PENDING_ORDER},
        {"two submodules, the first including the second",
         "  include c0;\n  include a;\n  include b;\n",
         "",
         {{"c0", c0},
          {"a", submodule10("a", "  include c0;\n  include b;\n", "  container ta;\n" + adds("a"))},
          {"b", submodule10("b", "  include c0;\n", "  container tb;\n" + adds("b"))}},
         {"b", "a"},
         finished_first},
        {"a submodule only other submodules include",
         "  include a;\n  include c;\n",
         "",
         {{"a", submodule10("a", "  include b;\n", "  container ta;\n" + adds("a"))},
          {"b", submodule10("b", "", "  container x;\n" + adds("b"))},
          {"c", submodule10("c", "  include b;\n", "  container tc;\n" + adds("c"))}},
         {"b", "a", "c"},
         finished_first},
    };
    // The expected orders follow from which submodule finishes first. When a includes b, b is
    // complete before the body of a is read: hence {"b", "a"}. In the last case a again pulls in
    // b, and c comes after both, although c includes b too: {"b", "a", "c"}.
    for (const AugmentOrder &c : cases) {
        for (const auto &[name, text] : c.subs) {
            write(name, text);
        }
        // The submodules must already be in the module folder, since loading m is what reads them,
        // through the include statements in its linkage.
        auto out = load("m", module("m", c.body, "1", c.linkage));
        ASSERT_NE(out.mod, nullptr) << c.what << "\n" << out.log;
        EXPECT_FALSE(out.logged("error(")) << c.what << "\n" << out.log;
        // Found in every submodule: the plain top-level lookup walks the module's own includes.
        obj_template_t *x = obj_find_template_all(out.mod, X("m"), X("x"));
        ASSERT_NE(x, nullptr) << c.what;
        EXPECT_EQ(child_names(x), c.children) << c.what;
        // The check of our own order above runs without yanglint; only this comparison depends on
        // it.
        if (has_yanglint()) {
            auto result =
                tesk_test::run_program_output({"yanglint", "-f", "tree", "-p", p("mods"), p("mods/m.yang")});
            ASSERT_TRUE(result && result->status == 0) << c.what;
            std::vector<yang_obj_expand::OrderDifference> order;
            if (c.reason) {
                order.push_back({"x", c.children, c.reason});
            }
            expect_same_tree(yang_obj_expand::our_tree(out.mod),
                             yang_obj_expand::parse_yanglint_tree(result->out), order,
                             std::string(c.what) + "\n" + result->out);
        }
        // The cases reuse the names a, b and c with different texts and do not all have a c0.
        // Removing the files leaves no submodule of one case for the next, and m.yang is simply
        // overwritten.
        for (const auto &[name, text] : c.subs) {
            std::filesystem::remove(p("mods/" + name + ".yang"));
        }
        reset();
    }
}

// IETF modules with groupings, refines and augments of their own and of other modules' trees:
// the tree of one module as yanglint prints it with the others loaded. Files are taken from
// the project's fixture folder ("F/") or this test's own folder ("M/") and put into the
// module folder for the case.
struct IetfTree {
    const char *load;                // the module loaded
    // Differs from the loaded module when that one augments another: ietf-ip adds its nodes to the
    // tree of ietf-interfaces, so the result has to be read there.
    const char *tree;                // the module whose tree is compared
    std::vector<std::string> files;  // F/ fixture, M/ own copy, S/ own copy of a submodule
    // Each path names a parent by its node names from the top, joined by slashes. When left empty,
    // yanglint's order must match as it stands.
    std::vector<yang_obj_expand::OrderDifference> order = {};
};

TEST_F(Augment, IetfModuleTreesMatchYanglint) {
    if (!has_yanglint()) {
        GTEST_SKIP() << "yanglint is not installed: the peer comparison is skipped";
    }
    // The variable is tested before use because a std::string cannot be built from a null pointer.
    // Without it, the paths start at the current directory.
    const std::string src = std::getenv("TESK_SOURCE_DIR") ? std::getenv("TESK_SOURCE_DIR") : ".";
    const std::string fixtures = src + "/tests/fixtures/yang/ietf";
    const std::string own = src + "/tests/qmx/yang_obj_expand_modules";
    const IetfTree cases[] = {
        {"ietf-ip", "ietf-interfaces", {"F/ietf-interfaces@2018-02-20.yang", "F/ietf-ip@2018-02-22.yang"}},
        {"ietf-ip", "ietf-interfaces", {"M/ietf-interfaces@2014-05-08.yang", "M/ietf-ip@2014-06-16.yang"}},
        {"ietf-netconf-acm", "ietf-netconf-acm", {"F/ietf-netconf-acm@2018-02-14.yang"}},
        {"ietf-system",
         "ietf-system",
         {"M/ietf-system@2014-08-06.yang", "M/iana-crypt-hash@2014-08-06.yang"}},
        {"ietf-ipv4-unicast-routing",
         "ietf-routing",
         {"M/ietf-routing@2018-03-13.yang", "M/ietf-ipv4-unicast-routing@2018-03-13.yang"}},
        {"ietf-ipv6-unicast-routing",
         "ietf-routing",
         {"M/ietf-routing@2018-03-13.yang", "M/ietf-ipv6-unicast-routing@2018-03-13.yang",
          "S/ietf-ipv6-router-advertisements@2018-03-13.yang"}},
        {"ietf-snmp",
         "ietf-snmp",
         {"F/ietf-snmp@2014-12-10.yang"},
         {{"snmp",
           {"engine", "target", "target-params", "notify", "notify-filter-profile", "proxy", "community",
            "usm", "tsm", "vacm", "tlstm"},
           YANGLINT_PENDING_ORDER},
          {"snmp/target/transport", {"udp", "tls", "dtls", "ssh"}, YANGLINT_PENDING_ORDER},
          {"snmp/target-params/params", {"v1", "v2c", "usm", "tsm"}, YANGLINT_PENDING_ORDER}}},
    };
    for (const IetfTree &c : cases) {
        std::vector<std::string> args{"yanglint", "-f", "tree", "-p", p("mods"), "-p", fixtures};
        for (const std::string &f : c.files) {
            const std::string name = f.substr(2);
            write(name.substr(0, name.size() - 5),
                  tesk_test::read_file((f[0] == 'F' ? fixtures : own) + "/" + name));
            if (f[0] != 'S') {  // a submodule is found through its module
                args.push_back(p("mods/" + name));
            }
        }
        auto out = load_file(c.load);
        ASSERT_NE(out.mod, nullptr) << out.log;
        EXPECT_FALSE(out.logged("error(")) << c.load << "\n" << out.log;
        qmx_module_t *treemod = qmx_find_module(X(c.tree), nullptr);
        ASSERT_NE(treemod, nullptr) << c.tree;
        auto result = tesk_test::run_program_output(args);
        ASSERT_TRUE(result && result->status == 0) << c.tree;
        const std::vector<std::string> expected = yang_obj_expand::parse_yanglint_tree(result->out);
        // A lower bound on the size, so that output the tree parser barely recognises fails here
        // and is not taken for a small tree.
        ASSERT_GT(expected.size(), 10u) << result->out;
        expect_same_tree(yang_obj_expand::our_tree(treemod), expected, c.order,
                         std::string(c.tree) + "\n" + result->out);
        // Two cases load ietf-ip without naming a revision, each with its own set of files. A file
        // left in the module folder would be open to the search of a later case.
        for (const std::string &f : c.files) {
            std::filesystem::remove(p("mods/" + f.substr(2)));
        }
        reset();
    }
}

}  // namespace
