// Paths and XPath written in submodule text: augment, deviation and refine targets, leafref
// paths, must and when expressions and unique descendant paths are read with the prefixes of
// the submodule they were written in (its own belongs-to prefix and its imports), wherever
// they are resolved: in the submodule, in the main module that takes over a YANG 1.1
// submodule's definitions, or in a module or another submodule that uses its grouping. The
// main module here gives the submodule's import prefix to another module. yanglint gives its
// verdict on the same files.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "obj_access.h"
#include "obj_search.h"
#include "obj_struct.h"
#include "qmx.h"
#include "qmx/yang_module_fixture.h"

namespace {

using tesk_test::S;
using tesk_test::X;
using yang_module_fixture::count;
using yang_module_fixture::Loaded;
using yang_module_fixture::WithGenericRoot;

using yang_module_fixture::Files;

// The module the submodule imports as tt.
const char *const T_MOD =
    "module t { namespace \"urn:t\"; prefix t; revision 2020-01-01;\n"
    "  container tc { leaf a { type string; } leaf b { type string; } }\n"
    "}\n";

// The module the main module imports as tt.
const char *const U_MOD =
    "module u { namespace \"urn:u\"; prefix u; revision 2020-01-01; container uc { leaf a { type string; } } "
    "}\n";

// A module whose grouping another module uses.
const char *const AA_MOD =
    "module aa { namespace \"urn:aa\"; prefix a; revision 2020-01-01; grouping g { leaf x { type string; } } "
    "}\n";

// Submodule a of m: its own module's prefix is q (m's is p) and tt is t (m's tt is u).
std::string sub_a(const char *version, const std::string &body) {
    return std::string("submodule a { yang-version ") + version + "; belongs-to m { prefix q; }\n" +
           "  import t { prefix tt; } revision 2020-01-01;\n" + body + "\n}\n";
}

// The main module m, which holds the container c that the submodule's paths name, and a
// leafref to u through its own prefix for u (tt unless given).
std::string main_m(const char *version, const std::string &body, const std::string &includes = "include a;",
                   const std::string &u_prefix = "tt") {
    const std::string up = u_prefix + ":";
    return std::string("module m { yang-version ") + version + "; namespace \"urn:m\"; prefix p;\n" +
           "  import u { prefix " + u_prefix + "; } " + includes + " revision 2020-01-01;\n" +
           "  container c { leaf cl { type string; }\n" + "    leaf cu { type leafref { path \"/" + up +
           "uc/" + up + "a\"; } } }\n" + body + "\n}\n";
}

// A grouping of the submodule whose leafref paths, must and when expressions and unique
// paths use both of its prefixes.
const char *const GROUPING =
    "  grouping g {\n"
    "    leaf gr { type leafref { path \"/q:c/q:cl\"; } }\n"
    "    leaf gt { type leafref { path \"/tt:tc/tt:a\"; } }\n"
    "    leaf gw { type string; must \"../q:gr != /tt:tc/tt:a\"; when \"/tt:tc/tt:b\"; }\n"
    "    list gl { key k; unique \"q:i/q:v\"; leaf k { type string; } container i { leaf v { type string; } "
    "} }\n"
    "  }\n";

// What one object of the loaded modules must be: "module:top/child/..." present (or absent),
// with this default, and its leafref path bound to that object ("module:top/child/...").
struct Expect {
    const char *path;
    bool present = true;
    const char *defval = nullptr;
    const char *leafref = nullptr;
};

struct Case {
    const char *what;
    Files files;  // the main module last
    std::vector<Expect> expect;
    bool peer_agrees = true;  // yanglint accepts the files too
};

const std::vector<Case> &cases() {
    static const std::vector<Case> table = {
        {"1.1 augment with the submodule's own prefix",
         {{"t", T_MOD},
          {"u", U_MOD},
          {"a", sub_a("1.1", "augment \"/q:c\" { leaf ax { type string; } }")},
          {"m", main_m("1.1", "")}},
         {{"m:c/ax"}}},
        {"1.0 augment with the submodule's own prefix",
         {{"t", T_MOD},
          {"u", U_MOD},
          {"a", sub_a("1", "container sc; augment \"/q:sc\" { leaf ax { type string; } }")},
          {"m", main_m("1", "")}},
         {{"m:sc/ax"}}},
        {"1.1 augment of the submodule's import",
         {{"t", T_MOD},
          {"u", U_MOD},
          {"a", sub_a("1.1", "augment \"/tt:tc\" { leaf tx { type string; } }")},
          {"m", main_m("1.1", "")}},
         {{"t:tc/tx"}}},
        {"1.1 deviation of the submodule's own node",
         {{"t", T_MOD},
          {"u", U_MOD},
          {"a", sub_a("1.1", "deviation \"/q:c/q:cl\" { deviate add { default dv; } }")},
          {"m", main_m("1.1", "")}},
         {{"m:c/cl", true, "dv"}}},
        // Deviations of an import are applied where that module is loaded with this one as
        // its deviation module; here the target must be found in t, not in u (m's tt).
        {"1.1 deviation of the submodule's import",
         {{"t", T_MOD},
          {"u", U_MOD},
          {"a", sub_a("1.1", "deviation \"/tt:tc/tt:b\" { deviate not-supported; }")},
          {"m", main_m("1.1", "")}},
         {{"t:tc/a"}, {"t:tc/b"}}},
        {"1.1 leafref paths, must, when and unique in the submodule",
         {{"t", T_MOD},
          {"u", U_MOD},
          {"a", sub_a("1.1",
                      "container sc {\n"
                      "  leaf r { type leafref { path \"/q:c/q:cl\"; } }\n"
                      "  leaf rt { type leafref { path \"/tt:tc/tt:a\"; } }\n"
                      "  leaf w { type string; must \"../q:r != /tt:tc/tt:a\"; when \"/q:c/q:cl\"; }\n"
                      "  list sl { key k; unique \"q:i/q:v\"; leaf k { type string; }\n"
                      "    container i { leaf v { type string; } } }\n"
                      "}\n")},
          {"m", main_m("1.1", "")}},
         {{"m:sc/r", true, nullptr, "m:c/cl"},
          {"m:sc/rt", true, nullptr, "t:tc/a"},
          {"m:sc/w"},
          {"m:sc/sl/i/v"}}},
        {"1.1 grouping of the submodule used in the main module",
         {{"t", T_MOD},
          {"u", U_MOD},
          {"a", sub_a("1.1", GROUPING)},
          {"m", main_m("1.1", "container mc { uses g; }")}},
         {{"m:c/cu", true, nullptr, "u:uc/a"},
          {"m:mc/gr", true, nullptr, "m:c/cl"},
          {"m:mc/gt", true, nullptr, "t:tc/a"},
          {"m:mc/gw"},
          {"m:mc/gl/i/v"}}},
        {"1.0 grouping of the submodule used in the main module",
         {{"t", T_MOD},
          {"u", U_MOD},
          {"a", sub_a("1", GROUPING)},
          {"m", main_m("1", "container mc { uses g; }")}},
         {{"m:mc/gr", true, nullptr, "m:c/cl"},
          {"m:mc/gt", true, nullptr, "t:tc/a"},
          {"m:mc/gw"},
          {"m:mc/gl/i/v"}}},
        {"1.1 the main module gives the submodule's own prefix to an import",
         {{"t", T_MOD},
          {"u", U_MOD},
          {"a", sub_a("1.1", std::string("augment \"/q:c\" { leaf ax { type string; } }\n") + GROUPING)},
          {"m", main_m("1.1", "container mc { uses g; }", "include a;", "q")}},
         {{"m:c/cu", true, nullptr, "u:uc/a"},
          {"m:c/ax"},
          {"m:mc/gr", true, nullptr, "m:c/cl"},
          {"m:mc/gt", true, nullptr, "t:tc/a"},
          {"m:mc/gw"},
          {"m:mc/gl/i/v"}}},
        {"1.1 grouping of the submodule used in another submodule",
         {{"t", T_MOD},
          {"u", U_MOD},
          {"a", sub_a("1.1", GROUPING)},
          {"b",
           "submodule b { yang-version 1.1; belongs-to m { prefix r; } revision 2020-01-01;\n"
           "  container bc { uses g; }\n"
           "}\n"},
          {"m", main_m("1.1", "", "include a; include b;")}},
         {{"m:bc/gr", true, nullptr, "m:c/cl"},
          {"m:bc/gt", true, nullptr, "t:tc/a"},
          {"m:bc/gw"},
          {"m:bc/gl/i/v"}}},
        {"refine of an imported grouping with the using module's prefix",
         {{"aa", AA_MOD},
          {"bb",
           "module bb { namespace \"urn:bb\"; prefix b; import aa { prefix a; } revision 2020-01-01;\n"
           "  container c { uses a:g { refine \"b:x\" { default d; } } }\n"
           "}\n"}},
         {{"bb:c/x", true, "d"}}},
        // yanglint refuses a prefixed key name in any module; a key is a node identifier and
        // its prefix is that of the text.
        {"1.1 key with the submodule's own prefix, in the submodule and in its grouping",
         {{"t", T_MOD},
          {"u", U_MOD},
          {"a", sub_a("1.1",
                      "grouping gk { list kl { key \"q:k\"; leaf k { type string; } } }\n"
                      "container sc { uses gk; }\n")},
          {"m", main_m("1.1", "container mc { uses gk; }", "include a;", "q")}},
         {{"m:sc/kl/k"}, {"m:mc/kl/k"}},
         false},
        // yanglint reads the descendant paths of a uses in the main module's prefixes and
        // refuses these two; a submodule's own prefix names its module everywhere in its text.
        {"1.1 refine with the submodule's own prefix",
         {{"t", T_MOD},
          {"u", U_MOD},
          {"a", sub_a("1.1",
                      "grouping gg { container gi { leaf x { type string; } } }\n"
                      "container sc { uses gg { refine \"q:gi/q:x\" { default d; } } }\n")},
          {"m", main_m("1.1", "")}},
         {{"m:sc/gi/x", true, "d"}},
         false},
        {"1.1 augment in a uses with the submodule's own prefix",
         {{"t", T_MOD},
          {"u", U_MOD},
          {"a", sub_a("1.1",
                      "grouping gg { container gi { leaf x { type string; } } }\n"
                      "container sc { uses gg { augment \"q:gi\" { leaf y { type string; } } } }\n")},
          {"m", main_m("1.1", "")}},
         {{"m:sc/gi/y"}},
         false},
    };
    return table;
}

class SubmodPath : public WithGenericRoot {
protected:
    // Forgets every loaded module and loads the library's own module again, whose root the
    // expressions are checked against.
    void fresh() {
        qmx_set_cached_obj(QMX_CACHED_GEN_ROOT, nullptr);
        forget();
        const Loaded own = load_file("tesk-qmx");
        ASSERT_EQ(own.res, NO_ERR) << own.log;
        qmx_set_cached_obj(QMX_CACHED_GEN_ROOT, obj_find_template_top(own.mod, own.mod->name, X("root")));
    }

    // The object "module:top/child/..." of a loaded module; null when there is none.
    static obj_template_t *find_path(const std::string &path) {
        const auto colon = path.find(':');
        qmx_module_t *mod = qmx_find_module(X(path.substr(0, colon).c_str()), nullptr);
        obj_template_t *obj = nullptr;
        std::size_t at = colon + 1;
        while (mod && at <= path.size()) {
            const auto slash = std::min(path.find('/', at), path.size());
            const std::string name = path.substr(at, slash - at);
            obj = obj ? obj_find_child(obj, nullptr, X(name.c_str()))
                      : obj_find_template_top(mod, mod->name, X(name.c_str()));
            if (!obj) {
                return nullptr;
            }
            at = slash + 1;
        }
        return obj;
    }
};

TEST_F(SubmodPath, PathsInSubmoduleTextResolveWithItsPrefixes) {
    const bool peer = has_yanglint();
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.what);
        fresh();
        const Loaded r = load_all(c.files);
        if (peer) {
            EXPECT_EQ(yanglint_all(c.files) == 0, c.peer_agrees) << "yanglint's verdict on the same files";
        }
        EXPECT_EQ(r.res, NO_ERR) << r.log;
        EXPECT_FALSE(r.logged("Error")) << r.log;
        // A deviation of another module in an ordinary load is left out, and says so.
        EXPECT_EQ(count(r.log, "Warning"),
                  count(r.log, "import not used") + count(r.log, "and is not applied"))
            << r.log;
        EXPECT_NE(r.mod, nullptr);
        for (const Expect &e : c.expect) {
            SCOPED_TRACE(e.path);
            obj_template_t *obj = find_path(e.path);
            EXPECT_EQ(obj != nullptr, e.present);
            if (!obj) {
                continue;
            }
            if (e.defval) {
                EXPECT_EQ(S(obj_get_default(obj)), e.defval);
            }
            if (e.leafref) {
                EXPECT_EQ(obj_get_leafref_targobj(obj), find_path(e.leafref));
                EXPECT_NE(obj_get_leafref_targobj(obj), nullptr);
            }
        }
    }
}

// A prefix that neither the submodule nor its module knows, or that names another module
// than the one holding the node, is still refused.
TEST_F(SubmodPath, WrongPrefixesAreStillRefused) {
    struct Bad {
        const char *what;
        Files files;  // the main module last
        const char *message;
    };
    const auto in_a = [](const std::string &body) {
        return Files{{"t", T_MOD}, {"u", U_MOD}, {"a", sub_a("1.1", body)}, {"m", main_m("1.1", "")}};
    };
    const std::vector<Bad> bad = {
        {"augment", in_a("augment \"/zz:c\" { leaf ax { type string; } }"),
         "Error: prefix 'zz' not found in module imports in Xpath target /zz:c"},
        {"leafref", in_a("container sc { leaf r { type leafref { path \"/zz:c/zz:cl\"; } } }"),
         "Error: module for prefix 'zz' not found"},
        {"must", in_a("container sc { leaf s { type string; must \"../zz:s\"; } }"),
         "Error: Module for prefix 'zz' not found"},
        {"unique naming the submodule's import",
         in_a("list sl { key k; unique \"tt:v\"; leaf k { type string; } leaf v { type string; } }"),
         "Error: object 'v' not found in module t in Xpath target tt:v"},
        {"key naming the submodule's import", in_a("list kl { key \"tt:k\"; leaf k { type string; } }"),
         "Error: invalid identifier in key for list 'kl' (tt:k)"},
        {"refine naming the grouping's module, not the using one",
         {{"aa", AA_MOD},
          {"bb",
           "module bb { namespace \"urn:bb\"; prefix b; import aa { prefix a; } revision 2020-01-01;\n"
           "  container c { uses a:g { refine \"a:x\" { default d; } } }\n"
           "}\n"}},
         "Error: refinement node 'a:x' not found in grouping 'g'"},
    };
    const bool peer = has_yanglint();
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.what);
        fresh();
        const Loaded r = load_all(b.files);
        EXPECT_NE(r.res, NO_ERR) << r.log;
        EXPECT_TRUE(r.logged(b.message)) << r.log;
        if (peer) {
            EXPECT_NE(yanglint_all(b.files), 0) << "yanglint refuses the same files";
        }
    }
}

}  // namespace
