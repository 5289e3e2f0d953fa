// Groupings that use other groupings at their top: the copies a chain of them costs, the trees
// they make beside yanglint's, and the refines, augments, conditions, loops and error reports
// that pass through such uses.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "obj.h"
#include "obj_access.h"
#include "obj_child.h"
#include "obj_search.h"
#include "qmx/yang_module_fixture.h"
#include "status.h"
#include "xml_util.h"
#include "yang_obj_expand_fixture.h"
#include "yang_obj_uses.h"
#include "yang_pcb.h"

namespace {

using tesk_test::S;
using tesk_test::X;
using yang_module_fixture::Loaded;
using yang_obj_expand::ExpandText;

// n groupings, each with a leaf and a uses of the next at its top; the first is used in a
// container.
std::string flat_chain(int n) {
    std::string out;
    for (int i = 0; i < n; i++) {
        const std::string id = std::to_string(i);
        out += "grouping g" + id + " { leaf l" + id + " { type string; } ";
        out += i + 1 < n ? "uses g" + std::to_string(i + 1) + "; }\n" : "}\n";
    }
    return out + "container top { uses g0; }\n";
}

class UsesChain : public ExpandText {
protected:
    // The module's tree and yanglint's, each joined into one text; empty pair when yanglint
    // refuses the module.
    std::pair<std::string, std::string> trees(const std::string &name, qmx_module_t *mod) {
        auto result = tesk_test::run_program_output(
            {"yanglint", "-f", "tree", "-p", p("mods"), p("mods/" + name + ".yang")});
        if (!result || result->status != 0) {
            ADD_FAILURE() << "yanglint refused " << name;
            return {};
        }
        return {yang_obj_expand::joined(yang_obj_expand::our_tree(mod)),
                yang_obj_expand::joined(yang_obj_expand::parse_yanglint_tree(result->out))};
    }
};

// Each grouping of the chain holds only its own leaf: the copies are those of the tree made,
// one per leaf and one per uses passed through, where holding every grouping's expansion
// would cost n*n/2.
TEST_F(UsesChain, AChainCopiesEachNodeOnce) {
    const int n = 300;
    const Loaded r = parse("c", module("c", flat_chain(n)), LOG_DEBUG_ERROR);
    ASSERT_EQ(r.res, NO_ERR) << r.log.substr(0, 2000);
    EXPECT_LE(pcb_->expand_copies, static_cast<uint32_t>(2 * n));
    obj_template_t *top = obj_find_template_top(r.mod, r.mod->name, X("top"));
    ASSERT_NE(top, nullptr);
    int seen = 0;
    for (obj_template_t *c = obj_first_child(top); c; c = obj_next_child(c), seen++) {
        ASSERT_EQ(S(obj_get_name(c)), "l" + std::to_string(seen));
    }
    EXPECT_EQ(seen, n);
    for (auto *grp = dlq_firstRec<grp_template_t>(&r.mod->groupingQ); grp; grp = dlq_nextRec(grp)) {
        EXPECT_LE(dlq_count(&grp->datadefQ), 2u) << S(grp->name);
    }
}

// Shapes whose nodes come through uses at the top of other groupings, each beside yanglint's
// tree: refines and augments aimed at such nodes, conditions and config on the way, keys that
// only such a uses brings, operations, and a uses in a case.
struct TreeCase {
    const char *name;
    const char *body;
};

const std::vector<TreeCase> &tree_cases() {
    static const std::vector<TreeCase> all{
        {"refines", R"(
  grouping inner { leaf x { type string; } container k { leaf z { type int8; } } }
  grouping mid { leaf a { type string; } uses inner; leaf b { type string; } }
  grouping outer { uses mid; }
  container c {
    uses outer {
      refine x { mandatory true; }
      refine k { presence "p"; config false; }
      refine "k/z" { default 3; }
    }
  })"},
        {"augments", R"(
  grouping inner { container k { leaf z { type int8; } } }
  grouping mid { uses inner; }
  container c { uses mid { augment "k" { leaf added { type string; } } } })"},
        {"conditions", R"(
  feature f;
  grouping inner { leaf x { type string; } }
  grouping mid { uses inner { if-feature f; } leaf y { type string; } }
  grouping outer { uses mid { when "../on = 'true'"; } }
  container c { leaf on { type boolean; } container d { uses outer; } }
  container ro { config false; uses outer; })"},
        {"keys", R"(
  grouping key { leaf k { type string; } }
  grouping entry { uses key; leaf v { type string; } }
  grouping table { list t { key k; uses entry; } }
  container c { list l { key k; uses entry; } uses table; })"},
        {"operations", R"(
  grouping inner { leaf x { type string; } }
  grouping mid { uses inner; }
  rpc go { input { uses mid; } output { uses mid; } }
  notification n { uses mid; }
  container c { action a { input { uses mid; } } })"},
        {"cases", R"(
  grouping inner { leaf x { type string; } }
  grouping mid { uses inner; leaf y { type string; } }
  container c { choice ch { case one { uses mid; } case two { leaf w { type string; } } } })"},
    };
    return all;
}

TEST_F(UsesChain, TreesMatchYanglint) {
    if (!has_yanglint()) {
        GTEST_SKIP() << "yanglint is not installed: the peer comparison is skipped";
    }
    for (const TreeCase &c : tree_cases()) {
        SCOPED_TRACE(c.name);
        reset();
        const std::string name = std::string("t") + c.name;
        const Loaded r = load(name, module(name, c.body));
        ASSERT_NE(r.mod, nullptr) << r.log;
        EXPECT_FALSE(r.logged("error(")) << r.log;
        const auto [ours, theirs] = trees(name, r.mod);
        EXPECT_FALSE(theirs.empty());
        EXPECT_EQ(ours, theirs);
    }
}

// A refine through such a uses changes its own copy only: the grouping's nodes and the copies
// of another use of it stay as written.
TEST_F(UsesChain, ARefineThroughAChainChangesOnlyItsCopy) {
    const Loaded r = load("r", module("r", R"(
  grouping inner { leaf x { type string; } }
  grouping mid { uses inner; }
  container a { uses mid { refine x { default "d"; } } }
  container b { uses mid; })"));
    ASSERT_NE(r.mod, nullptr) << r.log;
    obj_template_t *xa = obj_find_child(obj_find_template_top(r.mod, r.mod->name, X("a")), nullptr, X("x"));
    obj_template_t *xb = obj_find_child(obj_find_template_top(r.mod, r.mod->name, X("b")), nullptr, X("x"));
    ASSERT_NE(xa, nullptr);
    ASSERT_NE(xb, nullptr);
    EXPECT_EQ(S(obj_get_default(xa)), "d");
    EXPECT_EQ(obj_get_default(xb), nullptr);
}

// Loops through uses at a grouping's top, alone or mixed with uses in a grouping's nodes, are
// reported as loops and refused; yanglint refuses them too.
TEST_F(UsesChain, LoopsAreRefused) {
    const std::vector<std::string> bodies{
        "grouping a { uses b; } grouping b { uses a; } container c { uses a; }",
        "grouping a { uses b; } grouping b { container k { uses a; } } container c { uses a; }",
        "grouping a { container k { uses b; } } grouping b { uses a; } container c { uses b; }",
    };
    for (const std::string &body : bodies) {
        SCOPED_TRACE(body);
        forget();
        const Loaded r = load("l", module("l", body), LOG_DEBUG_ERROR);
        EXPECT_NE(r.res, NO_ERR);
        EXPECT_TRUE(r.logged("error(325)")) << r.log;
        if (has_yanglint()) {
            EXPECT_NE(yanglint("l"), 0);
        }
    }
}

// An error in a grouping is reported at its line once, whether the grouping is used, used
// through another grouping's top, or not used at all.
TEST_F(UsesChain, AnErrorInAGroupingIsReportedOnceAtItsLine) {
    const std::string bad = "grouping bad { leaf x { type int8; mandatory true; default 5; } }\n";
    const std::vector<std::string> uses{"", "container c { uses bad; }\n",
                                        "grouping mid { uses bad; }\ncontainer c { uses mid; }\n"};
    for (const std::string &tail : uses) {
        SCOPED_TRACE(tail);
        forget();
        const std::string text = module("e", bad + tail);
        const Loaded r = load("e", text, LOG_DEBUG_ERROR);
        EXPECT_EQ(r.res, ERR_INVALID_VALUE) << r.log;
        const int line = yang_module_fixture::line_of(text, "leaf x");
        EXPECT_TRUE(yang_module_fixture::reported_at(r.log, "e", line, "error\\(258\\)")) << r.log;
        EXPECT_EQ(yang_module_fixture::count(r.log, "e.yang:" + std::to_string(line) + "."), 1u) << r.log;
    }
}

}  // namespace
