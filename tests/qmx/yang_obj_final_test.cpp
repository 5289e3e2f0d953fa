// The checks a module's schema tree gets once it has its final shape, on module text loaded
// through the real loader: config against parents, top-level mandatory nodes, defaults and
// element limits, choice defaults, keys and unique statements. yanglint gives its verdict on
// the same files.

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "obj.h"
#include "obj_access.h"
#include "obj_key.h"
#include "obj_search.h"
#include "qmx/yang_module_fixture.h"
#include "qmx_diag.h"
#include "qmx_lookup.h"
#include "qmx_settings.h"
#include "typ_base.h"

namespace {

using tesk_test::X;
using yang_module_fixture::count;
using yang_module_fixture::line_of;
using yang_module_fixture::Loaded;
using yang_module_fixture::ModuleText;
using yang_module_fixture::reported_at;

using yang_module_fixture::WithGenericRoot;

// The tests go through run() or load(), so a module passes through the whole loader rather than
// one check called by hand. A failure can therefore come from an earlier stage, which is why the
// expectations pin down message text, status number and line.
class FinalChecks : public WithGenericRoot {
protected:
    // The module text, its load and (when it can run) yanglint's verdict on the same file.
    struct Run {
        // Kept so that line_of() can look a statement up in the very text that was loaded.
        // Expected line numbers then follow the header that module() puts around the body and need
        // no hand counting.
        std::string text;
        Loaded loaded;
        // Stays -1 when yanglint could not run, so a test must check for lint >= 0 before it reads
        // the verdict. 0 means that yanglint accepts the module, any other result that it refuses
        // it.
        int lint = -1;
    };
    // yanglint() gets nothing but the name, so load(), which is handed the text under that name,
    // has to come first. A failed load does not stop the run: yanglint is still asked, because
    // refused modules are compared as well.
    Run run(const std::string &name, const std::string &body, const char *version = "1.1") {
        Run r;
        r.text = module(name, body, version);
        r.loaded = load(name, r.text);
        if (has_yanglint()) {
            r.lint = yanglint(name);
        }
        return r;
    }
};

// Each case is one module: whether it loads, what the log must hold, where the error points,
// and whether yanglint agrees with the verdict.
struct Case {
    // Serves three times: as the name of the generated module, as the file name looked for in the
    // log, and as the trace label. It has to be a valid YANG identifier.
    const char *name;
    // Some rules depend on the language version. The rows keyempty10 and keyempty11 have the same
    // body and differ in this field: a key leaf of type empty is refused under 1 and accepted
    // under 1.1.
    const char *version;
    const char *body;
    // True also for a module that loads with warnings, so the rows that expect a "\nWarning:" text
    // have true here.
    bool loads;
    // Fragments that must all be in the log. A message with a line number in the middle is split
    // around it, as in keyll. The leading newline ties the severity word to the start of a log
    // line. An empty list demands nothing.
    std::vector<std::string> logged;
    const char *report_line_of;  // text on the line the report points at (none: not checked)
    // Used as a regular expression, hence the escaped parentheses. It is not read when
    // report_line_of is null, so the two are null together.
    const char *report;          // "error(N)" or "warning(N)"
    // With false here, a row keeps its own checks but its outcome is not compared with yanglint's.
    bool lint_agrees;
};

// A body without a newline sits on one line of the module, so its report_line_of text ties the
// report to that line but not to one node on it. The row topmandwhen breaks the line before
// container c, which lets the check tell c from leaf a above it. Put a newline into a new body
// when the exact node matters.
const Case kCases[] = {
    {"cfgparent",
     "1.1",
     "container c { config false; leaf x { type string; config true; } }",
     false,
     {"\nError: Node 'x' is marked as configuration, but parent node 'c' is not"},
     "leaf x",
     "error\\(258\\)",
     true},
    {"cfgrpc",
     "1.1",
     "rpc r { input { container c { config false; leaf x { type string; config true; } } } }",
     true,
     {"\nInfo: Non-data node 'x' is marked as configuration : statement ignored"},
     "leaf x",
     "warning\\(1017\\)",
     true},
    {"topmand",
     "1.1",
     "leaf x { type string; mandatory true; }",
     true,
     {"\nWarning: top-level leaf 'x' is mandatory"},
     "leaf x",
     "warning\\(1048\\)",
     true},
    {"topmandwhen",
     "1.1",
     "leaf a { type string; }\ncontainer c { when \"../a\"; leaf x { type string; mandatory true; } }",
     true,
     {"\nWarning: top-level conditional NP container 'c' is mandatory"},
     "container c",
     "warning\\(1048\\)",
     true},
    {"topchoice",
     "1.1",
     "choice ch { mandatory true; leaf a { type string; } leaf b { type string; } }",
     true,
     {"\nWarning: top-level choice 'ch' is mandatory"},
     "choice ch",
     "warning\\(1048\\)",
     true},
    {"mandef",
     "1.1",
     "container c { leaf x { type string; mandatory true; default d; } }",
     false,
     {"\nError: default-stmt not allowed for mandatory leaf 'x'"},
     "leaf x",
     "error\\(258\\)",
     true},
    {"llminmax",
     "1.1",
     "leaf-list x { type string; min-elements 3; max-elements 2; }",
     false,
     {"\nError: leaf-list 'x' min-elements '3' > max-elements '2"},
     "leaf-list x",
     "error\\(258\\)",
     true},
    {"llmindef",
     "1.1",
     "leaf-list x { type string; min-elements 1; default a; }",
     false,
     {"\nError: leaf-list 'x': min-elements and default both set"},
     "leaf-list x",
     "error\\(258\\)",
     true},
    {"listminmax",
     "1.1",
     "list l { key k; leaf k { type string; } min-elements 3; max-elements 2; }",
     false,
     {"\nError: list 'l' min-elements > max-elements"},
     "list l",
     "error\\(258\\)",
     true},
    {"keyll",
     "1.1",
     "list l { key k; leaf-list k { type string; } }",
     false,
     {"\nError: node 'k' on line ", "not a leaf in key for list 'l' (leaf-list)"},
     "list l",
     "error\\(252\\)",
     true},
    {"keyempty10",
     "1",
     "list l { key k; leaf k { type empty; } }",
     false,
     {"\nError: leaf node 'k' on line ", "not valid type in key, for list 'l' (empty)"},
     "list l",
     "error\\(252\\)",
     true},
    {"keyempty11", "1.1", "list l { key k; leaf k { type empty; } }", true, {}, nullptr, nullptr, true},
    {"keymissing",
     "1.1",
     "list l { key \"k z\"; leaf k { type string; } }",
     false,
     {"\nError: invalid identifier in key for list 'l' (z)"},
     nullptr,
     nullptr,
     true},
    {"keydup",
     "1.1",
     "list l { key \"k k\"; leaf k { type string; } }",
     false,
     {"\nError: duplicate key node 'k' on line "},
     "list l",
     "error\\(224\\)",
     true},
    {"keyconfig",
     "1.1",
     "list l { key k; leaf k { type string; config false; } }",
     false,
     {"\nError: 'config-stmt for key leaf 'k' on line "},
     "list l",
     "error\\(304\\)",
     true},
    {"choicedef",
     "1.1",
     "container c { choice ch { default a; case a { leaf x { type string; mandatory true; } } "
     "case b { leaf y { type string; } } } }",
     false,
     {},
     "leaf x",
     "error\\(326\\)",
     true},
    {"choicebad",
     "1.1",
     "container c { choice ch { default z; leaf a { type string; } } }",
     false,
     {"\nError: Choice default 'z' not a valid case name"},
     "choice ch",
     "error\\(258\\)",
     true},
    {"uniquenest",
     "1.1",
     "list l { key k; leaf k { type string; } unique \"m/x\"; list m { key x; leaf x { type string; } } }",
     false,
     {"\nError: nested list 'm' cannot be in unique-stmt for list 'l'"},
     "unique \"",
     "error\\(352\\)",
     true},
    {"choicemandef",
     "1.1",
     "container c { choice ch { mandatory true; default a; leaf a { type string; } leaf b { type string; } } "
     "}",
     false,
     {"\nError: both mandatory and default statements present'ch'"},
     "choice ch",
     "error\\(258\\)",
     true},
    {"keymandfalse",
     "1.1",
     "list l { key k; leaf k { type string; mandatory false; } }",
     true,
     {"\nWarning: 'mandatory false;' ignored in leaf 'k' on line "},
     "list l",
     "warning\\(1017\\)",
     true},
    {"uniquenotleaf",
     "1.1",
     "list l { key k; leaf k { type string; } unique c; container c { leaf x { type string; } } }",
     false,
     {"\nError: container 'c' must be a leaf in list 'l' unique-stmt"},
     "unique c",
     "error\\(352\\)",
     true},
    {"uniquecont",
     "1.1",
     "list l { key k; leaf k { type string; } unique \"c/x\"; container c { leaf x { type string; } } }",
     true,
     {},
     nullptr,
     nullptr,
     true},
};

// The checks in the loop are EXPECTs, so one wrong row does not hide the result of the rows after
// it.
TEST_F(FinalChecks, CasesReportWhereTheNodeIsWrittenAndMatchYanglint) {
    for (const Case &c : kCases) {
        // The rows share the same source lines, so without this trace a failure would not show
        // which module caused it.
        SCOPED_TRACE(c.name);
        const Run r = run(c.name, c.body, c.version);
        // A warning status still leaves the module loaded.
        const bool loaded = r.loaded.res == NO_ERR || status_class(r.loaded.res) == ERR_CL_WARNING;
        // Compares in both directions: a row with loads false also fails when the module is
        // accepted. The log is printed because the status alone does not tell which check
        // answered.
        EXPECT_EQ(loaded, c.loads) << r.loaded.log;
        for (const std::string &part : c.logged) {
            EXPECT_TRUE(r.loaded.logged(part)) << part << "\n--- log:\n" << r.loaded.log;
        }
        // The row keymissing has message text but no position to check, and the accepted rows
        // without a report skip this step too. The row choicedef is the reverse: no text, so
        // error(326) on its line is what identifies the failure.
        if (c.report_line_of) {
            EXPECT_TRUE(reported_at(r.loaded.log, c.name, line_of(r.text, c.report_line_of), c.report))
                << c.report << " at " << c.report_line_of << "\n--- log:\n"
                << r.loaded.log;
        }
        // Two conditions guard the comparison: yanglint has run, and the row expects agreement.
        // For a row such as topmand, which warns and loads, yanglint has to exit with 0, so a
        // warning here does not count as a refusal.
        if (r.lint >= 0 && c.lint_agrees) {
            EXPECT_EQ(r.lint == 0, c.loads) << "yanglint verdict";
        }
    }
}

// This is the body of the row topmand with config false added, and that alone must silence the
// check. The fragment "is mandatory" carries no severity word, so it would catch the message as a
// warning and as an error. The status must be exactly NO_ERR, where the table above would let a
// warning pass.
TEST_F(FinalChecks, ConfigFalseTopLevelMandatoryIsNotWarned) {
    const Run r = run("statemand", "leaf x { type string; config false; mandatory true; }");
    EXPECT_EQ(r.loaded.res, NO_ERR) << r.loaded.log;
    EXPECT_FALSE(r.loaded.logged("is mandatory")) << r.loaded.log;
}

TEST_F(FinalChecks, ElevatedTopLevelMandatoryIsWordedAsError) {
    // Has to come before run(), since the severity word is chosen while the module loads.
    ASSERT_EQ(qmx_turn_up_warning(WARN_TOP_LEVEL_OBJECT_IS_MANDATORY), NO_ERR);
    const Run r = run("upmand", "leaf x { type string; mandatory true; }");
    EXPECT_TRUE(r.loaded.logged("\nError: top-level leaf 'x' is mandatory")) << r.loaded.log;
    // The first check would also pass if the message came out twice, once with each severity word.
    // This one makes sure that the error wording replaces the warning.
    EXPECT_FALSE(r.loaded.logged("\nWarning: top-level leaf")) << r.loaded.log;
}

TEST_F(FinalChecks, EqualLeafListDefaultsAreReportedOnce) {
    const Run r = run("lldup", "leaf-list x { type string; default a; default b; default a; default b; }");
    EXPECT_NE(r.loaded.res, NO_ERR);
    // Both a and b occur twice, yet one report is expected, and it names a, whose repetition comes
    // first in the source. Reporting b as well would raise the count to 2.
    EXPECT_EQ(count(r.loaded.log, "duplicate default value"), 1u) << r.loaded.log;
    EXPECT_TRUE(r.loaded.logged("\nError: leaf-list 'x': duplicate default value 'a'")) << r.loaded.log;
    if (r.lint >= 0) {
        EXPECT_NE(r.lint, 0) << "yanglint refuses duplicate defaults of a config leaf-list";
    }
}

// A unique statement naming one leaf twice only restates the constraint: a warning, and the
// second component is kept marked as the duplicate.
TEST_F(FinalChecks, UniqueNamingOneLeafTwiceWarnsAndKeepsBoth) {
    const Run r =
        run("uniquedup", "list l { key k; leaf k { type string; } leaf a { type string; } unique \"a a\"; }");
    // An ASSERT, because the lines below look into the loaded module and mean nothing if the load
    // failed.
    ASSERT_EQ(r.loaded.res, NO_ERR) << r.loaded.log;
    EXPECT_TRUE(r.loaded.logged("\nWarning: duplicate unique node 'a' on line ")) << r.loaded.log;
    EXPECT_TRUE(reported_at(r.loaded.log, "uniquedup", line_of(r.text, "unique \""), "warning\\(1016\\)"))
        << r.loaded.log;
    if (r.lint >= 0) {
        EXPECT_EQ(r.lint, 0);
    }
    obj_template_t *list = qmx_find_object(r.loaded.mod, X("l"));
    ASSERT_NE(list, nullptr);
    obj_unique_t *un = obj_first_unique(list);
    ASSERT_NE(un, nullptr);
    obj_unique_comp_t *first = obj_first_unique_comp(un);
    ASSERT_NE(first, nullptr);
    obj_unique_comp_t *second = obj_next_unique_comp(first);
    ASSERT_NE(second, nullptr);
    // Both components are bound to the same leaf object, so the repetition shows in the
    // isduplicate marks and not in the pointers. The first occurrence stays unmarked, and code
    // that walks the components can skip the marked one.
    EXPECT_EQ(first->unobj, second->unobj);
    EXPECT_FALSE(first->isduplicate);
    EXPECT_TRUE(second->isduplicate);
    // Together with the checks above this fixes the chain at exactly two components.
    EXPECT_EQ(obj_next_unique_comp(second), nullptr);
    EXPECT_TRUE(first->unobj->flags & OBJ_FL_UNIQUE);
}

TEST_F(FinalChecks, KeysAreBoundInKeyOrderAndNumbered) {
    // The key string names b before a while the leaves are written a before b. Had the keys been
    // bound in child order, k1 would be a and the name checks below would fail.
    const Run r = run("keys", "list l { key \"b a\"; leaf a { type string; } leaf b { type uint8; } }");
    ASSERT_EQ(r.loaded.res, NO_ERR) << r.loaded.log;
    obj_template_t *list = qmx_find_object(r.loaded.mod, X("l"));
    ASSERT_NE(list, nullptr);
    obj_key_t *k1 = obj_first_key(list);
    ASSERT_NE(k1, nullptr);
    obj_key_t *k2 = obj_next_key(k1);
    ASSERT_NE(k2, nullptr);
    EXPECT_EQ(obj_next_key(k2), nullptr);
    EXPECT_EQ(tesk_test::S(obj_get_name(k1->keyobj)), "b");
    EXPECT_EQ(tesk_test::S(obj_get_name(k2->keyobj)), "a");
    // Key numbers start at 1 and follow the key string: b gets 1 and a gets 2, although a is the
    // first child of the list.
    EXPECT_EQ(k1->keyobj->def.leaf->keynum, 1);
    EXPECT_EQ(k2->keyobj->def.leaf->keynum, 2);
}

// A YANG 1.0 submodule is resolved on its own while it is included: the names of its keys and
// uniques are found among its nodes, which carry the name of the module it belongs to.
TEST_F(FinalChecks, KeysOfASubmoduleListAreFound) {
    // The submodule must be on disk before the main module is loaded, because the include
    // statement makes the loader look for it then.
    write("subkeys",
          submodule("subkeys", "mainkeys",
                    "list l { key k; unique u; leaf k { type string; } leaf u { type string; } }", "1"));
    const Loaded r =
        load("mainkeys", module("mainkeys", "leaf x { type string; }", "1", "  include subkeys;\n"));
    ASSERT_EQ(r.res, NO_ERR) << r.log;
    // The list is looked up in the main module although its text is in the submodule, so this also
    // checks that the included nodes can be reached from there.
    obj_template_t *list = qmx_find_object(r.mod, X("l"));
    ASSERT_NE(list, nullptr);
    obj_key_t *key = obj_first_key(list);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(tesk_test::S(obj_get_name(key->keyobj)), "k");
    obj_unique_t *un = obj_first_unique(list);
    ASSERT_NE(un, nullptr);
    ASSERT_NE(obj_first_unique_comp(un), nullptr);
    EXPECT_EQ(tesk_test::S(obj_get_name(obj_first_unique_comp(un)->unobj)), "u");
}

// Config comes down from the parent when a node says nothing: a leaf below a config false
// container reads as config false, one at the top as config true.
TEST_F(FinalChecks, ConfigIsInheritedFromTheParent) {
    const Run r =
        run("inherit", "container c { config false; leaf x { type string; } }\nleaf y { type string; }");
    ASSERT_EQ(r.loaded.res, NO_ERR) << r.loaded.log;
    obj_template_t *c = qmx_find_object(r.loaded.mod, X("c"));
    obj_template_t *y = qmx_find_object(r.loaded.mod, X("y"));
    ASSERT_NE(c, nullptr);
    ASSERT_NE(y, nullptr);
    // Children are looked up by module name and node name, so the first name has to match the one
    // given to run().
    obj_template_t *x = obj_find_child(c, X("inherit"), X("x"));
    ASSERT_NE(x, nullptr);
    EXPECT_FALSE(x->flags & OBJ_FL_CONFIG);
    // CONFSET clear shows that x got its value from c. With a config statement of its own it would
    // carry this flag, and the test would no longer cover inheritance.
    EXPECT_FALSE(x->flags & OBJ_FL_CONFSET);
    EXPECT_TRUE(y->flags & OBJ_FL_CONFIG);
    EXPECT_TRUE(y->flags & OBJ_FL_TOP);
}

TEST_F(FinalChecks, DefaultParmNamesAChild) {
    const std::string imp = "  import tesk-qmx { prefix qmx; }\n";
    // The extension stands before the leaves and names the second one. Binding it as soon as it is
    // read, or falling back to the first child, would not give b.
    const std::string good_text =
        module("dparm", "container c { qmx:default-parm b; leaf a { type string; } leaf b { type string; } }",
               "1.1", imp);
    const Loaded good = load("dparm", good_text);
    ASSERT_EQ(good.res, NO_ERR) << good.log;
    obj_template_t *c = qmx_find_object(good.mod, X("c"));
    ASSERT_NE(c, nullptr);
    // The container holds a pointer to the child object and not just the name from the statement,
    // so the binding has been done by the time the load returns.
    ASSERT_NE(c->def.container->defaultparm, nullptr);
    EXPECT_EQ(tesk_test::S(obj_get_name(c->def.container->defaultparm)), "b");

    const Loaded bad =
        load("dparmbad",
             module("dparmbad", "container c { qmx:default-parm z; leaf a { type string; } }", "1.1", imp));
    // No child is called z, so the name cannot be bound and the load fails instead of leaving the
    // container without a default parameter.
    EXPECT_NE(bad.res, NO_ERR);
    EXPECT_TRUE(bad.logged("\nError: invalid 'default-parm' extension")) << bad.log;
    EXPECT_TRUE(bad.logged("error(293)")) << bad.log;
}

}  // namespace
