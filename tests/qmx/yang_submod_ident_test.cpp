// Identities, typedefs and groupings named in submodule text: a name or prefix written in a
// submodule is read with that submodule's own prefix and imports, against the identities of
// the whole module, wherever the statement ends up (a YANG 1.0 submodule resolved on its own,
// a YANG 1.1 submodule whose definitions the module takes over, a grouping expanded in the
// main module or in another submodule). yanglint gives its verdict on the same files.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "obj_access.h"
#include "obj_search.h"
#include "qmx/yang_module_fixture.h"
#include "typ.h"
#include "typ_enum.h"

namespace {

using tesk_test::S;
using tesk_test::X;
using yang_module_fixture::Loaded;
using yang_module_fixture::ModuleText;

using yang_module_fixture::Files;

// A module t to import: identities, a typedef and a grouping.
const char *const T_MOD =
    "module t { namespace \"urn:t\"; prefix t;\n"
    "  identity B; identity D { base B; }\n"
    "  typedef T { type string { length 1..8; } }\n"
    "  grouping G { leaf gg { type T; } }\n"
    "}\n";

// A module u whose prefix clashes with the one a submodule gives t.
const char *const U_MOD =
    "module u { namespace \"urn:u\"; prefix u; identity Z; typedef T { type int8; } }\n";

// A YANG 1.1 submodule of m that imports t as tt and writes its own module's prefix as q.
const char *const A11 =
    "submodule a { yang-version 1.1; belongs-to m { prefix q; }\n"
    "  import t { prefix tt; }\n"
    "  identity FA; identity FWD { base q:FA; } identity E { base tt:B; }\n"
    "  typedef TQ { type string; }\n"
    "  typedef TI { type identityref { base q:FA; } default q:FWD; }\n"
    "  grouping g2 { leaf g2l { type q:TQ; } }\n"
    "  grouping g {\n"
    "    uses q:g2;\n"
    "    leaf x { type identityref { base tt:B; } default tt:D; }\n"
    "    leaf y { type identityref { base q:FA; } default q:FWD; }\n"
    "    leaf e { type identityref { base tt:B; } default q:E; }\n"
    "    leaf-list yl { type identityref { base q:FA; } default q:FWD; }\n"
    "    leaf ti { type q:TI; }\n"
    "    leaf z { type tt:T; default abc; }\n"
    "    uses tt:G;\n"
    "  }\n"
    "}\n";

// The YANG 1.0 twin of A11 (the same module prefix as m).
const char *const A10 =
    "submodule a { belongs-to m { prefix p; }\n"
    "  import t { prefix tt; }\n"
    "  identity FA; identity FWD { base p:FA; } identity E { base tt:B; }\n"
    "  grouping g {\n"
    "    leaf x { type identityref { base tt:B; } default tt:D; }\n"
    "    leaf y { type identityref { base p:FA; } default p:FWD; }\n"
    "    leaf e { type identityref { base tt:B; } default E; }\n"
    "    leaf z { type tt:T; default abc; }\n"
    "    uses tt:G;\n"
    "  }\n"
    "  container top { uses g; }\n"
    "}\n";

// One object of the loaded module and what it must hold: the identity its identityref base
// is bound to ("module:name"), or, without one, only that it exists; and, when given, its
// default.
struct Expect {
    const char *path;  // "container/leaf"
    const char *base;
    const char *defval = nullptr;
};

struct Case {
    const char *what;
    Files files;  // the main module m last
    std::vector<Expect> expect;
};

const std::vector<Case> &cases() {
    static const std::vector<Case> table = {
        {"1.0 default names the submodule's own identity",
         {{"a",
           "submodule a { belongs-to m { prefix p; }\n"
           "  identity FA; identity FWD { base FA; }\n"
           "  container top { leaf y { type identityref { base FA; } default FWD; } }\n"
           "}\n"},
          {"m", "module m { namespace \"urn:m\"; prefix p; include a; }\n"}},
         {{"top/y", "m:FA"}}},
        {"1.0 default with the module's prefix",
         {{"a",
           "submodule a { belongs-to m { prefix p; }\n"
           "  identity FA; identity FWD { base p:FA; }\n"
           "  container top { leaf y { type identityref { base p:FA; } default p:FWD; } }\n"
           "}\n"},
          {"m", "module m { namespace \"urn:m\"; prefix p; include a; }\n"}},
         {{"top/y", "m:FA"}}},
        {"1.0 grouping of a submodule used there and in the main module",
         {{"t", T_MOD},
          {"a", A10},
          {"m", "module m { namespace \"urn:m\"; prefix p; include a; container c { uses g; } }\n"}},
         {{"top/x", "t:B"},
          {"top/e", "t:B"},
          {"c/x", "t:B"},
          {"c/y", "m:FA"},
          {"c/z", nullptr},
          {"c/gg", nullptr}}},
        {"1.0 grouping of a submodule used in another submodule",
         {{"t", T_MOD},
          {"a", A10},
          {"b", "submodule b { belongs-to m { prefix p; } include a; container cb { uses g; } }\n"},
          {"m", "module m { namespace \"urn:m\"; prefix p; include a; include b; }\n"}},
         {{"cb/x", "t:B"}, {"cb/y", "m:FA"}, {"cb/e", "t:B"}, {"cb/z", nullptr}, {"cb/gg", nullptr}}},
        {"1.1 grouping base through the submodule's import, used in the main module",
         {{"t", T_MOD},
          {"a", A11},
          {"m",
           "module m { yang-version 1.1; namespace \"urn:m\"; prefix p; include a;\n"
           "  container c { uses g; }\n"
           "}\n"}},
         {{"c/x", "t:B"},
          {"c/y", "m:FA"},
          {"c/e", "t:B"},
          {"c/z", nullptr},
          {"c/gg", nullptr},
          {"c/g2l", nullptr}}},
        {"1.1 grouping used in another submodule",
         {{"t", T_MOD},
          {"a", A11},
          {"b", "submodule b { yang-version 1.1; belongs-to m { prefix r; } container cb { uses g; } }\n"},
          {"m", "module m { yang-version 1.1; namespace \"urn:m\"; prefix p; include a; include b; }\n"}},
         {{"cb/x", "t:B"}, {"cb/y", "m:FA"}, {"cb/z", nullptr}, {"cb/gg", nullptr}, {"cb/g2l", nullptr}}},
        {"1.1 the main module gives the submodule's import prefix to another module",
         {{"t", T_MOD},
          {"u", U_MOD},
          {"a", A11},
          {"m",
           "module m { yang-version 1.1; namespace \"urn:m\"; prefix p; import u { prefix tt; }\n"
           "  include a;\n"
           "  container c { uses g; leaf w { type identityref { base tt:Z; } } }\n"
           "}\n"}},
         {{"c/x", "t:B"}, {"c/e", "t:B"}, {"c/w", "u:Z"}, {"c/z", nullptr}, {"c/gg", nullptr}}},
        {"1.1 refine default written with another submodule's prefix",
         {{"t", T_MOD},
          {"a", A11},
          {"b",
           "submodule b { yang-version 1.1; belongs-to m { prefix r; }\n"
           "  identity FR { base r:FA; }\n"
           "  container cb { uses g { refine y { default r:FR; } } }\n"
           "}\n"},
          {"m", "module m { yang-version 1.1; namespace \"urn:m\"; prefix p; include a; include b; }\n"}},
         {{"cb/y", "m:FA", "r:FR"}}},
    };
    return table;
}

class SubmodIdent : public ModuleText {
protected:
    static obj_template_t *find_path(qmx_module_t *mod, const std::string &path) {
        const auto slash = path.find('/');
        obj_template_t *top = obj_find_template_top(mod, mod->name, X(path.substr(0, slash).c_str()));
        return top ? obj_find_child(top, mod->name, X(path.substr(slash + 1).c_str())) : nullptr;
    }
};

TEST_F(SubmodIdent, NamesInSubmoduleTextResolveWhereTheyWereWritten) {
    const bool peer = has_yanglint();
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.what);
        forget();
        const Loaded r = load_all(c.files);
        if (peer) {
            EXPECT_EQ(yanglint_all(c.files), 0) << "yanglint accepts the same files";
        }
        EXPECT_EQ(r.res, NO_ERR) << r.log;
        ASSERT_NE(r.mod, nullptr);
        for (const Expect &e : c.expect) {
            SCOPED_TRACE(e.path);
            obj_template_t *obj = find_path(r.mod, e.path);
            typ_idref_t *idref = obj && e.base ? typ_get_first_idref(obj_get_typdef(obj)) : nullptr;
            EXPECT_NE(obj, nullptr);
            if (obj && e.defval) {
                EXPECT_EQ(S(obj_get_default(obj)), e.defval);
            }
            if (!e.base || !obj) {
                continue;
            }
            ASSERT_TRUE(idref && idref->base);
            EXPECT_EQ(S(idref->base->modname) + ":" + S(idref->base->name), e.base);
        }
    }
}

// A name that no module defines is still refused, with the status and message it always had.
TEST_F(SubmodIdent, AnUnknownIdentityIsStillRefused) {
    struct Bad {
        const char *what;
        Files files;
        status_t res;
        const char *message;
    };
    const std::vector<Bad> bad = {
        {"1.0 default naming no identity",
         {{"a",
           "submodule a { belongs-to m { prefix p; }\n"
           "  identity FA;\n"
           "  container top { leaf y { type identityref { base FA; } default NOPE; } }\n"
           "}\n"},
          {"m", "module m { namespace \"urn:m\"; prefix p; include a; }\n"}},
         ERR_INVALID_VALUE,
         "Error: leaf 'y' has invalid default value (NOPE)"},
        {"1.1 grouping base naming no identity of the submodule's import",
         {{"t", T_MOD},
          {"a",
           "submodule a { yang-version 1.1; belongs-to m { prefix q; }\n"
           "  import t { prefix tt; }\n"
           "  grouping g { leaf x { type identityref { base tt:NOPE; } } }\n"
           "}\n"},
          {"m",
           "module m { yang-version 1.1; namespace \"urn:m\"; prefix p; include a;\n"
           "  container c { uses g; }\n"
           "}\n"}},
         ERR_DEFINITION_NOT_FOUND,
         "Error: identityref has unknown base value (NOPE)"},
    };
    const bool peer = has_yanglint();
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.what);
        forget();
        const Loaded r = load_all(b.files);
        EXPECT_EQ(r.res, b.res) << r.log;
        EXPECT_TRUE(r.logged(b.message)) << r.log;
        if (peer) {
            EXPECT_NE(yanglint_all(b.files), 0) << "yanglint refuses the same files";
        }
    }
}

}  // namespace
