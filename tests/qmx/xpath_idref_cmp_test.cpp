// An identityref compared with a text in an expression that has no module of its own: a
// prefix the value's module does not import is read the way derived-from-or-self() reads its
// argument, so `=` answers as that function does for an identity nothing derives from,
// without an error.

#include <gtest/gtest.h>

#include <string>

#include "qmx/yang_module_fixture.h"
#include "qmx_lookup.h"
#include "qmx_mem.h"
#include "support/test_util.h"
#include "val.h"
#include "val_child.h"
#include "xml_parse.h"
#include "xpath.h"
#include "xpath1.h"
#include "xpath1_res.h"

namespace {

using tesk_test::S;
using tesk_test::X;
using yang_module_fixture::Loaded;

// b defines the base; cmod (prefix c, which a does not import) the identities the value takes;
// a the leaf.
constexpr const char *kBase =
    "module b { yang-version 1.1; namespace \"urn:t:b\"; prefix b; identity base-id; }\n";
constexpr const char *kIdentities =
    "module cmod { yang-version 1.1; namespace \"urn:t:cmod\"; prefix c; import b { prefix b; }\n"
    "  identity derived { base b:base-id; }\n  identity other { base b:base-id; }\n}\n";
constexpr const char *kLeaf =
    "module a { yang-version 1.1; namespace \"urn:t:a\"; prefix a; import b { prefix b; }\n"
    "  container top { leaf kind { type identityref { base b:base-id; } } }\n}\n";

class IdrefCompare : public yang_module_fixture::WithGenericRoot {
protected:
    void SetUp() override {
        WithGenericRoot::SetUp();
        write("b", kBase);
        write("cmod", kIdentities);
        const Loaded a = load("a", kLeaf);
        ASSERT_EQ(a.res, NO_ERR) << a.log;
        const Loaded c = load_file("cmod");
        ASSERT_EQ(c.res, NO_ERR) << c.log;
        // the device names the identity through a prefix of its own
        const char *doc = "<top xmlns=\"urn:t:a\"><kind xmlns:cc=\"urn:t:cmod\">cc:derived</kind></top>";
        root_ = read_under_root(a.mod, "top", doc);
        ASSERT_NE(root_, nullptr);
    }
    void TearDown() override {
        val_free_value(root_);
        WithGenericRoot::TearDown();
    }

    // The expression's boolean answer as "true" or "false", or "error N".
    std::string eval(const std::string &expr) { return eval_string(root_, expr); }

    val_value_t *root_ = nullptr;
};

// `!=` is true as soon as the texts differ; with the same text the identities are compared.
TEST_F(IdrefCompare, PrefixesOutsideTheValuesModuleAnswerAsDerivedFromOrSelf) {
    struct Case {
        const char *text;
        const char *equal;
        const char *not_equal;
    };
    for (const Case &c : {Case{"c:derived", "true", "false"},    // the text the value prints as
                          Case{"cc:derived", "true", "true"},    // the prefix the device wrote
                          Case{"cmod:derived", "true", "true"},  // the module's name
                          Case{"c:other", "false", "true"},      // a sibling identity
                          Case{"derived", "true", "true"}}) {
        SCOPED_TRACE(c.text);
        const std::string lit = std::string("'") + c.text + "'";
        EXPECT_EQ(eval("/top/kind = " + lit), c.equal);
        EXPECT_EQ(eval(lit + " = /top/kind"), c.equal);
        EXPECT_EQ(eval("/top/kind != " + lit), c.not_equal);
        EXPECT_EQ(eval("derived-from-or-self(/top/kind, " + lit + ")"), c.equal);
    }
}

// The base is not the value, though the value derives from it; a text of a known prefix
// naming no identity matches nothing, as derived-from-or-self() finds nothing.
TEST_F(IdrefCompare, OtherIdentitiesDiffer) {
    EXPECT_EQ(eval("/top/kind = 'b:base-id'"), "false");
    EXPECT_EQ(eval("derived-from(/top/kind, 'b:base-id')"), "true");
    EXPECT_EQ(eval("/top/kind = 'c:missing'"), "false");
    EXPECT_EQ(eval("derived-from-or-self(/top/kind, 'c:missing')"), "false");
    EXPECT_EQ(eval("/top/kind != 'c:missing'"), "true");
}

}  // namespace
