// The XPath checks of a module's final schema tree, on module text loaded through the real
// loader: config nodes whose expressions read non-config data, conditions on key leaves,
// and loops of leafref paths. yanglint gives its verdict on the same files.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "obj_search.h"
#include "qmx/yang_module_fixture.h"
#include "qmx_diag.h"
#include "qmx_lookup.h"
#include "qmx_settings.h"
#include "tk.h"
#include "typ_base.h"
#include "yang_obj_xpath.h"

namespace {

using tesk_test::X;
using yang_module_fixture::count;
using yang_module_fixture::line_of;
using yang_module_fixture::Loaded;
using yang_module_fixture::ModuleText;
using yang_module_fixture::reported_at;

using yang_module_fixture::WithGenericRoot;

class XPathChecks : public WithGenericRoot {
protected:
    struct Run {
        std::string text;
        Loaded loaded;
        int lint = -1;
    };
    Run run(const std::string &name, const std::string &body, const char *version = "1.1",
            const std::string &linkage = "") {
        Run r;
        r.text = module(name, body, version, linkage);
        r.loaded = load(name, r.text);
        if (has_yanglint()) {
            r.lint = yanglint(name);
        }
        return r;
    }
};

// ---------------------------------------------------------------- non-config references

TEST_F(XPathChecks, ConfigMustReadingStateDataWarnsWithBothNamesAndTheExpression) {
    const Run r =
        run("ncref", "leaf s { type int32; config false; }\nleaf x { type int32; must \"../s > 1\"; }");
    ASSERT_EQ(r.loaded.res, NO_ERR) << r.loaded.log;
    EXPECT_TRUE(
        r.loaded.logged("\nWarning: nonconfig object 's' used in config obj 'x' XPath\n  expr: '../s > 1'\n"))
        << r.loaded.log;
    EXPECT_TRUE(reported_at(r.loaded.log, "ncref", line_of(r.text, "leaf x"), "warning\\(1055\\)"))
        << r.loaded.log;
}

TEST_F(XPathChecks, StateMustReadingStateDataIsQuiet) {
    const Run r =
        run("ncstate",
            "leaf s { type int32; config false; }\nleaf x { type int32; config false; must \"../s > 1\"; }");
    ASSERT_EQ(r.loaded.res, NO_ERR) << r.loaded.log;
    EXPECT_FALSE(r.loaded.logged("nonconfig object")) << r.loaded.log;
}

TEST_F(XPathChecks, RpcInputMustReadingStateDataIsQuiet) {
    const Run r = run("ncrpc",
                      "leaf s { type int32; config false; }\n"
                      "rpc r { input { leaf x { type int32; must \"/ncrpc:s > 1\"; } } }");
    ASSERT_EQ(r.loaded.res, NO_ERR) << r.loaded.log;
    EXPECT_FALSE(r.loaded.logged("nonconfig object")) << r.loaded.log;
}

TEST_F(XPathChecks, OperationalFlagTurnsTheWarningIntoAnInfoLine) {
    const Run r = run("ncoper",
                      "leaf s { type int32; config false; }\n"
                      "leaf x { twx:xpath-operational-ok; type int32; must \"../s > 1\"; }",
                      "1.1", "  import teskworks-extensions { prefix twx; }\n");
    ASSERT_EQ(r.loaded.res, NO_ERR) << r.loaded.log;
    EXPECT_TRUE(
        r.loaded.logged("\nNonconfig object 's' allowed in config obj 'x' XPath\n  expr: '../s > 1'\n"))
        << r.loaded.log;
    EXPECT_FALSE(r.loaded.logged("warning(1055)")) << r.loaded.log;
}

TEST_F(XPathChecks, ConfigWhenReadingStateDataWarns) {
    const Run r =
        run("ncwhen", "leaf s { type int32; config false; }\nleaf x { when \"../s = 1\"; type int32; }");
    ASSERT_EQ(r.loaded.res, NO_ERR) << r.loaded.log;
    EXPECT_TRUE(
        r.loaded.logged("\nWarning: nonconfig object 's' used in config obj 'x' XPath\n  expr: '../s = 1'\n"))
        << r.loaded.log;
}

TEST_F(XPathChecks, SwitchedOffWarningLogsNothing) {
    ASSERT_EQ(qmx_turn_off_warning(WARN_NON_CONFIG_OBJECT_REFERENCED_IN_CONFIG_NODE_XPATH), NO_ERR);
    const Run r =
        run("ncoff", "leaf s { type int32; config false; }\nleaf x { type int32; must \"../s > 1\"; }");
    ASSERT_EQ(r.loaded.res, NO_ERR) << r.loaded.log;
    EXPECT_FALSE(r.loaded.logged("nonconfig object")) << r.loaded.log;
    EXPECT_FALSE(r.loaded.logged("1055")) << r.loaded.log;
}

// An obsolete branch is never instantiated: its conditions are not looked at.
TEST_F(XPathChecks, WhenInAnObsoleteBranchIsNotChecked) {
    const Run current = run("whencur", "container c { leaf x { when \"../nothere = 1\"; type string; } }");
    EXPECT_TRUE(current.loaded.logged("no child node '*:nothere' found for parent 'whencur:c'"))
        << current.loaded.log;
    const Run obsolete = run(
        "whenobs",
        "container c { status obsolete; leaf x { status obsolete; when \"../nothere = 1\"; type string; } }");
    EXPECT_EQ(obsolete.loaded.res, NO_ERR) << obsolete.loaded.log;
    EXPECT_FALSE(obsolete.loaded.logged("nothere")) << obsolete.loaded.log;
}

// The when of a uses is checked once, as the same expression on a leaf is.
TEST_F(XPathChecks, UsesWhenIsCheckedOnce) {
    const char *expr = "\"../../nothere = 1\"";
    // A top-level leaf has the context a uses in a top-level container has.
    const Run leaf = run("whenleaf", std::string("leaf y { when ") + expr + "; type string; }");
    const Run uses = run("whenuses", std::string("grouping g { leaf y { type string; } }\n") +
                                         "container c { uses g { when " + expr + "; } }");
    const std::size_t once = count(leaf.loaded.log, "no parent found in XPath expr");
    ASSERT_GT(once, 0u) << leaf.loaded.log;
    EXPECT_EQ(count(uses.loaded.log, "no parent found in XPath expr"), once) << uses.loaded.log;
}

// ---------------------------------------------------------------- conditions on keys

struct KeyCase {
    const char *name;
    const char *version;
    const char *body;
    bool loads;
    const char *logged;  // the message (none: not checked)
    const char *report;  // the report at the key leaf (none: nothing about keys may be logged)
    // yanglint gives the same verdict. It takes an if-feature on a YANG 1.1 key leaf and, in
    // YANG 1.0, a key leaf's when or if-feature that its list does not share; the compiler refuses them,
    // since a list entry would then exist without its key whenever the condition is false.
    bool lint_agrees;
};

// In YANG 1.1 a key leaf carries no condition at all; in YANG 1.0 it may carry the one of
// its list.
const KeyCase kKeyCases[] = {
    {"kwhen11", "1.1",
     "container c { leaf a { type string; } list l { key k; leaf k { when \"../a\"; type string; } "
     "leaf a { type string; } } }",
     false, "\nError: when-stmts on key leaf 'k'", "error\\(409\\)", true},
    {"kiff11", "1.1", "feature f;\nlist l { key k; leaf k { if-feature f; type string; } }", false,
     "\nError: if-feature-stmts on key leaf 'k'", "error\\(410\\)", false},
    {"kwhen10", "1",
     "container c { leaf a { type string; } list l { key k; leaf k { when \"../a\"; type string; } "
     "leaf a { type string; } } }",
     false, "\nError: when-stmt for key object 'k' not applied to list l", "error\\(343\\)", false},
    {"kwhen10same", "1",
     "container c { leaf a { type string; } list l { when \"../a\"; key k; leaf k { when \"../a\"; type "
     "string; } "
     "leaf a { type string; } } }",
     true, nullptr, nullptr, true},
    {"kiff10", "1", "feature f;\nlist l { key k; leaf k { if-feature f; type string; } }", false, nullptr,
     "error\\(343\\)", false},
    {"kiff10same", "1", "feature f;\nlist l { if-feature f; key k; leaf k { if-feature f; type string; } }",
     true, nullptr, nullptr, true},
    {"uwhen", "1.1",
     "list l { key k; leaf k { type string; } unique u; leaf u { when \"../k\"; type string; } }", true,
     nullptr, nullptr, true},
};

TEST_F(XPathChecks, KeyLeafConditions) {
    for (const KeyCase &c : kKeyCases) {
        SCOPED_TRACE(c.name);
        const Run r = run(c.name, c.body, c.version);
        EXPECT_EQ(r.loaded.res == NO_ERR, c.loads) << r.loaded.log;
        if (c.logged) {
            EXPECT_TRUE(r.loaded.logged(c.logged)) << r.loaded.log;
        }
        if (c.report) {
            EXPECT_TRUE(reported_at(r.loaded.log, c.name, line_of(r.text, "leaf k"), c.report))
                << r.loaded.log;
        } else {
            EXPECT_FALSE(r.loaded.logged("key leaf")) << r.loaded.log;
            EXPECT_FALSE(r.loaded.logged("key object")) << r.loaded.log;
        }
        if (r.lint >= 0 && c.lint_agrees) {
            EXPECT_EQ(r.lint == 0, c.loads) << "yanglint verdict";
        }
    }
}

// ---------------------------------------------------------------- leafref loops

TEST_F(XPathChecks, LeafrefsPointingAtEachOtherAreReportedForEach) {
    const Run r = run("lrloop",
                      "leaf a { type leafref { path \"../b\"; } }\n"
                      "leaf b { type leafref { path \"../a\"; } }");
    EXPECT_NE(r.loaded.res, NO_ERR);
    EXPECT_TRUE(r.loaded.logged("\nError: leafref path in leaf a loops with leaf b")) << r.loaded.log;
    EXPECT_TRUE(r.loaded.logged("\nError: leafref path in leaf b loops with leaf a")) << r.loaded.log;
    EXPECT_TRUE(reported_at(r.loaded.log, "lrloop", line_of(r.text, "leaf a"), "error\\(359\\)"))
        << r.loaded.log;
    EXPECT_TRUE(reported_at(r.loaded.log, "lrloop", line_of(r.text, "leaf b"), "error\\(359\\)"))
        << r.loaded.log;
    if (r.lint >= 0) {
        EXPECT_NE(r.lint, 0);
    }
}

// A path naming its own leaf is refused when the path is bound, so the loop check never
// sees it from module text; the check itself is run on a leaf made to point at itself.
TEST_F(XPathChecks, LeafrefAtItselfLoopsWithSelf) {
    const Run r = run("lrself", "leaf a { type leafref { path \"../a\"; } }");
    EXPECT_NE(r.loaded.res, NO_ERR);
    EXPECT_TRUE(r.loaded.logged("\nError: path target 'a' is set to the target object")) << r.loaded.log;
    if (r.lint >= 0) {
        EXPECT_NE(r.lint, 0);
    }

    const Loaded ok = load(
        "lrselfok", module("lrselfok", "leaf a { type leafref { path \"../b\"; } }\nleaf b { type uint8; }"));
    ASSERT_EQ(ok.res, NO_ERR) << ok.log;
    obj_template_t *a = qmx_find_object(ok.mod, X("a"));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(obj_leaf_leafref_targobj(a->def.leaf), nullptr);
    EXPECT_EQ(obj_leaf_set_leafref_targobj(a->def.leaf, a), NO_ERR);
    tk_chain_t *tkc = tk_new_chain();
    tesk_test::LogCapture log(LOG_DEBUG_INFO);
    EXPECT_EQ(check_leafref_loop(tkc, ok.mod, &ok.mod->datadefQ), ERR_LEAFREF_PATH_LOOP);
    EXPECT_NE(log.text().find("\nError: leafref path in leaf a loops with self"), std::string::npos)
        << log.text();
    tk_free_chain(tkc);
}

// c points into the loop of a and b: the walk from c ends, and only a and b are reported.
TEST_F(XPathChecks, LeafrefIntoALoopOfOthersEnds) {
    const Run r = run("lrinto",
                      "leaf a { type leafref { path \"../b\"; } }\n"
                      "leaf b { type leafref { path \"../a\"; } }\n"
                      "leaf c { type leafref { path \"../a\"; } }");
    EXPECT_NE(r.loaded.res, NO_ERR);
    EXPECT_EQ(count(r.loaded.log, "loops with"), 2u) << r.loaded.log;
    EXPECT_FALSE(r.loaded.logged("leafref path in leaf c")) << r.loaded.log;
}

TEST_F(XPathChecks, LeafrefChainEndingAtAPlainLeafIsNoLoop) {
    const Run r = run("lrchain",
                      "leaf a { type leafref { path \"../b\"; } }\n"
                      "leaf b { type leafref { path \"../c\"; } }\n"
                      "leaf c { type uint8; }");
    EXPECT_EQ(r.loaded.res, NO_ERR) << r.loaded.log;
    EXPECT_FALSE(r.loaded.logged("loops with")) << r.loaded.log;
    if (r.lint >= 0) {
        EXPECT_EQ(r.lint, 0);
    }
}

}  // namespace
