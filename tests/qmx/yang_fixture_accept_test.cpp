// Valid modules the compiler once refused or reported wrongly, read from the fixture folder:
// each loads, binds its leafrefs where they point, makes the tree yanglint makes and names the
// file its warnings are about; the changed copies that break a rule are refused by both.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "obj_access.h"
#include "obj_child.h"
#include "obj_pred.h"
#include "obj_search.h"
#include "qmx/yang_module_fixture.h"
#include "support/run_program.h"
#include "support/test_util.h"
#include "yang_obj_expand_fixture.h"

namespace {

using tesk_test::S;
using tesk_test::X;
using yang_module_fixture::Loaded;

std::string fixture(const std::string &name) {
    const char *src = std::getenv("TESK_SOURCE_DIR");
    return tesk_test::read_file(std::string(src ? src : ".") + "/tests/fixtures/yang/compile/" + name +
                                ".yang");
}

// Every occurrence of from replaced by to; the text must hold one.
std::string replaced(std::string text, const std::string &from, const std::string &to) {
    EXPECT_NE(text.find(from), std::string::npos) << from;
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

class FixtureAccept : public yang_obj_expand::ExpandText {
protected:
    // Copies the fixtures into the module folder, the last one loaded.
    Loaded load_fixtures(const std::vector<std::string> &names) {
        for (const std::string &name : names) {
            write(name, fixture(name));
        }
        return load_file(names.back(), LOG_DEBUG_WARN);
    }

    // The module's tree beside yanglint's tree of the same file (nothing without yanglint).
    void expect_peer_tree(const std::string &name, qmx_module_t *mod) {
        if (!has_yanglint()) {
            return;
        }
        auto result = tesk_test::run_program_output(
            {"yanglint", "-f", "tree", "-p", p("mods"), p("mods/" + name + ".yang")});
        ASSERT_TRUE(result && result->status == 0) << "yanglint refused " << name;
        EXPECT_EQ(yang_obj_expand::joined(yang_obj_expand::our_tree(mod)),
                  yang_obj_expand::joined(yang_obj_expand::parse_yanglint_tree(result->out)));
    }

    // The node at the slash-separated path of names below the module's top.
    static obj_template_t *node(qmx_module_t *mod, const std::string &path) {
        obj_template_t *cur = nullptr;
        std::size_t from = 0;
        while (from <= path.size()) {
            const std::size_t to = std::min(path.find('/', from), path.size());
            const std::string name = path.substr(from, to - from);
            cur = cur ? obj_find_child(cur, nullptr, X(name.c_str()))
                      : obj_find_template_top(mod, mod->name, X(name.c_str()));
            if (!cur) {
                ADD_FAILURE() << "no node " << name << " in " << path;
                return nullptr;
            }
            from = to + 1;
        }
        return cur;
    }
};

// A leafref that does not require its instance may name state data from configuration, as a
// plain type or as a member of a union, however deep.
TEST_F(FixtureAccept, RequireInstanceFalseReachesStateDataFromAUnionMember) {
    const Loaded out = load_fixtures({"union-ref"});
    ASSERT_EQ(out.res, NO_ERR) << out.log;
    expect_peer_tree("union-ref", out.mod);
    obj_template_t *id = node(out.mod, "top/m/id");
    for (const char *leaf : {"top/plain", "top/member", "top/nested"}) {
        SCOPED_TRACE(leaf);
        EXPECT_EQ(obj_get_leafref_targobj(node(out.mod, leaf)), id);
    }
    // the same leafrefs requiring their instance are refused, the union members too
    const struct {
        const char *what;
        const char *from;
        const char *leaf;
    } cases[] = {
        {"plain", "type leafref {\n        path \"../m/id\";\n        require-instance false;", "plain"},
        {"member",
         "type empty;\n        type leafref {\n          path \"../m/id\";\n          require-instance "
         "false;",
         "member"},
        {"nested", "type leafref {\n            path \"../m/id\";\n            require-instance false;",
         "nested"},
    };
    for (const auto &cs : cases) {
        SCOPED_TRACE(cs.what);
        reset();
        const std::string from = cs.from;
        const std::string to = from.substr(0, from.rfind("require-instance false;"));
        const Loaded bad = load("union-ref", replaced(fixture("union-ref"), from, to), LOG_DEBUG_WARN);
        EXPECT_EQ(bad.res, ERR_OBJECT_NOT_CONFIG) << bad.log;
        EXPECT_TRUE(bad.logged("for leafref '" + std::string(cs.leaf) + "' must be a config object"))
            << bad.log;
        if (has_yanglint()) {
            EXPECT_NE(yanglint("union-ref"), 0);
        }
    }
}

// An unprefixed name in a typedef's path is in the namespace of the leaf using the type, as in
// a grouping it is in the namespace of the module using the grouping.
TEST_F(FixtureAccept, UnprefixedTypedefPathNamesAreWhereTheTypeIsUsed) {
    const Loaded out = load_fixtures({"ref-store", "ref-user"});
    ASSERT_EQ(out.res, NO_ERR) << out.log;
    expect_peer_tree("ref-user", out.mod);
    qmx_module_t *store = qmx_find_module(X("ref-store"), nullptr);
    ASSERT_NE(store, nullptr);
    const std::pair<const char *, obj_template_t *> bound[] = {
        {"c/bag", node(store, "store/bag/name")},
        {"c/item", node(store, "store/bag/item/name")},
        {"c/local/same", node(out.mod, "c/local/name")},
    };
    for (const auto &[leaf, target] : bound) {
        SCOPED_TRACE(leaf);
        EXPECT_EQ(obj_get_leafref_targobj(node(out.mod, leaf)), target);
    }

    // the reverse: names the typedef's module has but the using module has not
    reset();
    const Loaded wrong = load_fixtures({"ref-store-bare", "ref-wrong"});
    EXPECT_EQ(wrong.res, ERR_DEFINITION_NOT_FOUND) << wrong.log;
    EXPECT_TRUE(wrong.logged("XPath node 'rw:bag' not found in parent 'rsb:store'")) << wrong.log;
    if (has_yanglint()) {
        EXPECT_NE(yanglint("ref-wrong"), 0);
    }
}

// A grouping is seen from the bodies of the groupings defined beside it or below them, and
// from a list's own grouping that uses one of the container's.
TEST_F(FixtureAccept, GroupingsSeeTheirSiblingsAndAncestorsGroupings) {
    const Loaded out = load_fixtures({"grouping-scope"});
    ASSERT_EQ(out.res, NO_ERR) << out.log;
    expect_peer_tree("grouping-scope", out.mod);
    for (const char *leaf : {"c/a", "c/deeper/a", "c/l/a", "c/l/deeper/a"}) {
        SCOPED_TRACE(leaf);
        EXPECT_NE(node(out.mod, leaf), nullptr);
    }
}

// Warnings on the musts and whens of a YANG 1.1 submodule, whose definitions its module
// resolves, name the submodule's file at the lines of the expressions.
TEST_F(FixtureAccept, SubmoduleXPathWarningsNameTheSubmodule) {
    const Loaded out = load_fixtures({"warn-sub", "warn-main"});
    ASSERT_EQ(out.res, NO_ERR) << out.log;
    expect_peer_tree("warn-main", out.mod);
    const std::string sub = fixture("warn-sub");
    const struct {
        const char *at;
        const char *what;
    } cases[] = {
        {"must \"../not-there\"", R"(warning\(1032\))"},
        {"when \"/wm:top/wm:missing\"", R"(warning\(1032\))"},
        {"leaf config-ref", R"(warning\(1055\))"},
    };
    for (const auto &cs : cases) {
        SCOPED_TRACE(cs.at);
        EXPECT_TRUE(yang_module_fixture::reported_at(out.log, "warn-sub",
                                                     yang_module_fixture::line_of(sub, cs.at), cs.what))
            << out.log;
    }
    EXPECT_EQ(yang_module_fixture::count(out.log, "warn-main.yang:"), 0u) << out.log;
}

}  // namespace
