// Small modules the compiler once refused although they are valid, and two it refused with a
// message that named the wrong cause, each loaded through the real loader from the project's
// fixture folder. A module yanglint takes must compile to the same schema tree as yanglint
// prints for it. Beside the verdicts: the with-defaults attribute namespace a module declares
// for itself, the status rules for defaults, require-instance on imported typedefs and config
// checked where a grouping is used.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "obj_config.h"
#include "qmx.h"
#include "qmx/schema_tree_peer.h"
#include "qmx/yang_module_fixture.h"
#include "typ.h"
#include "typ_enum.h"
#include "val.h"
#include "val_query.h"
#include "xmlns.h"

namespace {

namespace fs = std::filesystem;
using tesk_test::S;
using tesk_test::X;
using yang_module_fixture::find_in;
using yang_module_fixture::Loaded;
using yang_module_fixture::WithGenericRoot;

// The tests use this one string both as a document namespace and as the key for looking up the
// namespace id, so the two cannot drift apart.
constexpr const char *WDA_URI = "urn:ietf:params:xml:ns:netconf:default:1.0";

// Without TESK_SOURCE_DIR the path is relative, so the tests then have to be started from the
// project's root folder.
fs::path fixture_dir() {
    const char *src = std::getenv("TESK_SOURCE_DIR");
    return fs::path(src ? src : ".") / "tests/fixtures/yang/compile";
}

// Copies every fixture module into the mods folder, where modules written by a test also go, so
// the loader and yanglint read the same texts and find the same imports.
class CompileFixture : public WithGenericRoot {
protected:
    void SetUp() override {
        // The base set-up has to run first: copy_file creates no folders, so mods must exist
        // before the loop below starts.
        WithGenericRoot::SetUp();
        // the namespaces start-up claims, the with-defaults attribute's among them
        if (!xmlns_wda_id()) {
            // Id 0 means nobody has claimed the namespace yet. The registration is skipped when an
            // id is already there, so it is not repeated for each test in the same process.
            ASSERT_EQ(xmlns_register_fixed(), NO_ERR);
        }
        for (const auto &entry : fs::directory_iterator(fixture_dir())) {
            // copy_file throws when the target exists, so every test needs a mods folder that does
            // not yet hold these names.
            fs::copy_file(entry.path(), p("mods/" + entry.path().filename().string()));
        }
    }

    // yanglint's tree of the module, as node paths; empty when it prints none.
    std::set<std::string> yanglint_tree(const std::string &name) {
        const auto printed = tesk_test::run_program_output(
            {"yanglint", "-p", p("mods"), "-f", "tree", p("mods/" + name + ".yang")});
        // A function that returns a value cannot use ASSERT, so a failed run is recorded here and
        // the empty set goes back to the caller, whose comparison then fails as well.
        EXPECT_TRUE(printed && printed->status == 0) << name;
        return printed && printed->status == 0 ? schema_tree_peer::yanglint_tree(printed->out)
                                               : std::set<std::string>{};
    }

    static obj_template_t *child(obj_template_t *parent, const char *name) {
        return obj_find_child(parent, nullptr, X(name));
    }
};

// One expected outcome for this compiler and one for yanglint, kept apart because they may differ:
// t-empty-namespace is refused here but accepted there. The tree flag may be true only where
// refusal is null, since the tree comparison reads the loaded module.
struct Verdict {
    const char *name;
    const char *refusal;  // text the refusal logs; null when the module loads
    bool lint;            // yanglint accepts the module
    bool tree;            // yanglint prints its tree
};

const Verdict verdicts[] = {
    // yanglint's tree printer crashes on a module that defines an annotation
    {"t-wd-annotation", nullptr, true, false},
    {"t-obsolete-default", nullptr, true, true},
    {"t-reqinst-use", nullptr, true, true},
    {"t-grouping-config", nullptr, true, true},
    {"t-grouping-config-state", "is marked as configuration, but parent node 'd' is not", false, false},
    // yanglint takes any text as a namespace
    {"t-empty-namespace", "namespace '' is not a URI", true, false},
};

TEST_F(CompileFixture, VerdictsAndTreesAgreeWithYanglint) {
    for (const auto &v : verdicts) {
        SCOPED_TRACE(v.name);
        const Loaded loaded = load_file(v.name);
        if (v.refusal) {
            EXPECT_NE(loaded.res, NO_ERR);
            EXPECT_TRUE(loaded.logged(v.refusal)) << loaded.log;
            // A refusal must give its real cause. An empty namespace, for instance, has to be
            // reported as malformed and not as a clash with another module.
            EXPECT_FALSE(loaded.logged("duplicate namespace")) << loaded.log;
        } else {
            ASSERT_EQ(loaded.res, NO_ERR) << loaded.log;
            ASSERT_NE(loaded.mod, nullptr);
            // A result of NO_ERR is not enough: a valid module must also load without logging an
            // error.
            EXPECT_FALSE(loaded.logged("Error:")) << loaded.log;
        }
        if (!has_yanglint()) {
            continue;
        }
        EXPECT_EQ(yanglint(v.name) == 0, v.lint);
        if (v.tree) {
            std::set<std::string> ours;
            schema_tree_peer::collect_tree(&loaded.mod->datadefQ, "", true, ours);
            const std::set<std::string> lint = yanglint_tree(v.name);
            // Two empty sets would compare equal, so a tree that could not be collected has to be
            // caught before the comparison.
            EXPECT_FALSE(ours.empty());
            EXPECT_EQ(ours, lint) << "yanglint's only:\n"
                                  << schema_tree_peer::missing_from(lint, ours) << "ours only:\n"
                                  << schema_tree_peer::missing_from(ours, lint);
        }
    }
}

TEST_F(CompileFixture, FirstModuleDeclaringTheWithDefaultsNamespaceOwnsIt) {
    // Taken before any module loads, because the rest of the test checks that this same id
    // survives loading, refusal, removal and reloading.
    const xmlns_id_t wda = xmlns_wda_id();
    ASSERT_NE(wda, 0);
    const Loaded first = load_file("t-wd-annotation");
    ASSERT_EQ(first.res, NO_ERR) << first.log;
    // The module takes over the id the library had reserved; it does not get a new one for the
    // same URI.
    EXPECT_EQ(first.mod->nsid, wda);
    EXPECT_EQ(S(xmlns_get_module(wda)), "t-wd-annotation");
    EXPECT_EQ(xmlns_get_modptr(wda), first.mod);

    // The second module declares the same namespace while the first still holds it. The refusal
    // must name the holder, and the check after it shows that the failed load did not displace the
    // owner.
    const Loaded second = load_file("t-wd-annotation-again");
    EXPECT_NE(second.res, NO_ERR);
    EXPECT_TRUE(second.logged("registered by module 't-wd-annotation'")) << second.log;
    EXPECT_EQ(xmlns_get_modptr(wda), first.mod);

    // the attribute is still read as the with-defaults marker, in the module's own document too
    for (const auto &[text, marked] : {std::pair{"true", true}, std::pair{"false", false}}) {
        SCOPED_TRACE(text);
        // The default namespace and the wda prefix are bound to the same URI, so the elements and
        // the attribute share one namespace id. The attribute must still set the marker and not be
        // taken for ordinary module data.
        val_value_t *root =
            read_under_root(first.mod, "top",
                            std::string("<top xmlns=\"") + WDA_URI + "\" xmlns:wda=\"" + WDA_URI +
                                "\"><name wda:default=\"" + text + "\">x</name></top>");
        ASSERT_NE(root, nullptr);
        // The value returned is the wrapper the document was read under; its first child is top,
        // and name is looked up inside that.
        val_value_t *name = val_find_child(val_get_first_child(root), nullptr, X("name"));
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(static_cast<bool>(val_has_withdef_default(name)), marked);
        val_free_value(root);
    }

    // taken out, the module gives the namespace back to the library under the same id
    qmx_remove_module(first.mod);
    // This has to follow the removal, since it deals with namespaces whose module is gone. From
    // here on first.mod must not be dereferenced.
    xmlns_delete_unloaded_ns();
    EXPECT_EQ(xmlns_find_ns_by_name(X(WDA_URI)), wda);
    EXPECT_EQ(S(xmlns_get_module(wda)), "ietf-netconf-with-defaults");
    EXPECT_EQ(xmlns_get_modptr(wda), nullptr);
    // The text refused earlier now loads, which shows that the refusal came from the namespace
    // being held and not from the module itself.
    const Loaded again = load_file("t-wd-annotation-again");
    ASSERT_EQ(again.res, NO_ERR) << again.log;
    EXPECT_EQ(again.mod->nsid, wda);
}

TEST_F(CompileFixture, ObsoleteDefaultsMayNameObsoleteValues) {
    const Loaded loaded = load_file("t-obsolete-default");
    ASSERT_EQ(loaded.res, NO_ERR) << loaded.log;
    const struct {
        const char *parent;
        const char *leaf;
        const char *defval;
    } cases[] = {
        {"c", "mode", "old"},      {"c", "flags", "a old"}, {"c", "kind", "gone"},
        {"c", "legacy", "legacy"}, {"gone", "mode", "old"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.parent) + "/" + c.leaf);
        obj_template_t *leaf = child(find_in(&loaded.mod->datadefQ, c.parent), c.leaf);
        ASSERT_NE(leaf, nullptr);
        // The default is compared as the text written in the module, so the flags row expects both
        // bit names in one string, "a old".
        EXPECT_EQ(S(obj_get_default(leaf)), c.defval);
    }
}

// An obsolete enum, bit or identity may be a default only if the node is obsolete, by its own
// status or through an ancestor; deprecated is not enough. Obsolete status excuses no other fault:
// "nope" is still refused, and so is "other", which is not derived from b. A typedef is checked
// even when no leaf uses it.
TEST_F(CompileFixture, DefaultsNamingObsoleteValuesNeedAnObsoleteNode) {
    const char *enum_type = "type enumeration { enum a; enum old { status obsolete; } }";
    const struct {
        const char *body;
        bool loads;
    } cases[] = {
        {"leaf x { %T default old; }", false},
        {"leaf x { %T default old; status deprecated; }", false},
        {"leaf x { %T default old; status obsolete; }", true},
        {"leaf x { %T default nope; status obsolete; }", false},
        {"leaf x { type bits { bit a; bit old { status obsolete; } } default \"a old\"; }", false},
        {"leaf x { type bits { bit a; bit old { status obsolete; } } default \"old nope\"; status obsolete; "
         "}",
         false},
        {"identity b; identity o { base b; status obsolete; }\n"
         "  leaf x { type identityref { base b; } default o; }",
         false},
        {"identity b; identity o { base b; status obsolete; } identity other;\n"
         "  leaf x { type identityref { base b; } default other; status obsolete; }",
         false},
        {"container c { status obsolete; leaf x { %T default old; } }", true},
        {"container c { status deprecated; leaf x { %T default old; } }", false},
        {"typedef t { %T default old; }", false},
        {"typedef t { %T default old; status obsolete; }", true},
    };
    int n = 0;
    for (const auto &c : cases) {
        std::string body = c.body;
        // Only the first %T is replaced, which is enough because no body holds more than one. The
        // bits and identityref rows have none and pass through unchanged.
        if (const auto at = body.find("%T"); at != std::string::npos) {
            body.replace(at, 2, enum_type);
        }
        SCOPED_TRACE(body);
        // A fresh name for each row, od0 to od11, keeps a row from finding a module that an
        // earlier row loaded.
        const std::string name = "od" + std::to_string(n++);
        const Loaded loaded = load(name, module(name, "  " + body + "\n"));
        EXPECT_EQ(loaded.res == NO_ERR, c.loads) << loaded.log;
        if (!c.loads) {
            // Checking the message keeps a row from passing because of some unrelated error, such
            // as a slip in the YANG text.
            EXPECT_TRUE(loaded.logged("has invalid default value")) << loaded.log;
        }
    }
}

TEST_F(CompileFixture, RequireInstanceRestrictsImportedReferenceTypedefs) {
    const Loaded loaded = load_file("t-reqinst-use");
    ASSERT_EQ(loaded.res, NO_ERR) << loaded.log;
    obj_template_t *c = find_in(&loaded.mod->datadefQ, "c");
    ASSERT_NE(c, nullptr);
    for (const auto &[leaf, required] :
         {std::pair{"a", false}, std::pair{"b", false}, std::pair{"d", true}, std::pair{"e", false}}) {
        SCOPED_TRACE(leaf);
        obj_template_t *obj = child(c, leaf);
        ASSERT_NE(obj, nullptr);
        EXPECT_EQ(static_cast<bool>(typ_get_constrained(obj_get_typdef(obj))), required);
    }
    // the typedefs themselves keep requiring their instances
    obj_template_t *plain = nullptr;
    {
        // YANG 1.1 is asked for because 1.0 allows require-instance on instance-identifier only.
        // The node found here is used after this block ends, so it must belong to the loaded
        // module and not to the result record.
        const Loaded more = load("riu2", module("riu2", "  leaf p { type rit:item-ref; }\n", "1.1",
                                                "  import t-reqinst-types { prefix rit; }\n"));
        ASSERT_EQ(more.res, NO_ERR) << more.log;
        plain = find_in(&more.mod->datadefQ, "p");
    }
    ASSERT_NE(plain, nullptr);
    // This leaf adds no restriction of its own. Had the earlier module's override been written
    // into the shared typedef instead of a derived type, it would show here as false.
    EXPECT_TRUE(typ_get_constrained(obj_get_typdef(plain)));
}

// The refusal must depend on the type behind the imported name: the same statement is valid on a
// reference typedef from that module.
TEST_F(CompileFixture, RequireInstanceIsRefusedOnOtherImportedTypedefs) {
    const Loaded loaded =
        load("riu3", module("riu3", "  leaf p { type rit:label { require-instance false; } }\n", "1.1",
                            "  import t-reqinst-types { prefix rit; }\n"));
    EXPECT_NE(loaded.res, NO_ERR);
    EXPECT_TRUE(loaded.logged("require-instance")) << loaded.log;
}

TEST_F(CompileFixture, ConfigInsideAGroupingIsCheckedWhereItIsUsed) {
    const Loaded loaded = load_file("t-grouping-config");
    ASSERT_EQ(loaded.res, NO_ERR) << loaded.log;
    obj_template_t *k = child(child(find_in(&loaded.mod->datadefQ, "conf"), "d"), "k");
    ASSERT_NE(k, nullptr);
    EXPECT_TRUE(obj_get_config_flag_deep(k));

    // The explicit config true sits on k, below a choice, a case and a list, and nothing in the
    // grouping contradicts it. A conflict can only come from the place of use, and the check has
    // to reach down through all these levels to find it.
    const std::string g =
        "  grouping g { container d { choice ch { case one { list l { key k;\n"
        "    leaf k { config true; type string; } } } } } }\n";
    // The config false may come from the using container, from one further up (c above e), or from
    // an augment's target. In the outer grouping with config false, the conflict is already
    // complete inside a grouping, so it is refused although nothing uses it.
    const struct {
        std::string body;
        bool loads;
    } cases[] = {
        {g, true},
        {g + "  container c { uses g; }\n", true},
        {g + "  container c { config false; uses g; }\n", false},
        {g + "  container c { config false; container e { uses g; } }\n", false},
        {g + "  container c { config false; }\n  augment /c { uses g; }\n", false},
        {g + "  grouping outer { container o { uses g; } }\n  container c { uses outer; }\n", true},
        {g + "  grouping outer { container o { config false; uses g; } }\n", false},
        // decided inside the grouping itself: refused there, used or not
        {"  grouping h { container d { config false; leaf k { config true; type string; } } }\n", false},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        const std::string name = "gc" + std::to_string(n++);
        const Loaded one = load(name, module(name, c.body));
        EXPECT_EQ(one.res == NO_ERR, c.loads) << one.log;
        // The message must appear exactly when the load is expected to fail, so a refusal for
        // another reason does not count.
        EXPECT_EQ(one.logged("is marked as configuration, but parent node"), !c.loads) << one.log;
        if (has_yanglint()) {
            EXPECT_EQ(yanglint(name) == 0, c.loads) << "yanglint's verdict";
        }
    }
}

// A namespace needs a scheme that starts with a letter, then a colon, and no spaces or quotes
// anywhere. So "urn" fails for want of a colon, ":x" for its empty scheme and "1abc:x" for its
// leading digit, while "a+b-c.d:x" passes.
TEST_F(CompileFixture, NamespacesMustBeUris) {
    const struct {
        const char *ns;
        bool uri;
    } cases[] = {
        {"", false},         {"not a uri", false},
        {"urn", false},      {":x", false},
        {"1abc:x", false},   {"ur n:x", false},
        {"urn:x y", false},  {"urn:x\"", false},
        {"urn:t:ok", true},  {"http://example.com/ns?a=1#f", true},
        {"a+b-c.d:x", true}, {"tag:x%41@y", true},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ns);
        const std::string name = "ns" + std::to_string(n++);
        std::string text = module(name, "  leaf x { type string; }\n");
        const std::string from = "\"urn:t:" + name + "\"";
        std::string ns = c.ns;
        // Escapes quotes so that the value stays one YANG string. For urn:x" the quote is at 5;
        // the inserted backslash moves it to 6, and the search resumes at 7. A step of one would
        // find the same quote again without end.
        for (std::size_t at = 0; (at = ns.find('"', at)) != std::string::npos; at += 2) {
            ns.insert(at, "\\");
        }
        // This relies on module() writing the namespace as "urn:t:" plus the name, in double
        // quotes. If that form changed, find would return npos and replace would throw.
        text.replace(text.find(from), from.size(), "\"" + ns + "\"");
        const Loaded loaded = load(name, text);
        EXPECT_EQ(loaded.res == NO_ERR, c.uri) << loaded.log;
        EXPECT_EQ(loaded.logged("is not a URI"), !c.uri) << loaded.log;
        EXPECT_FALSE(loaded.logged("duplicate namespace")) << loaded.log;
    }
}

}  // namespace
