// The object resolution pass on module text loaded through the real loader: the list-key
// rule and where it does not apply, the form of augment targets, qmx:metadata annotations,
// and the object callbacks that run only for objects resolved cleanly.

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "obj.h"
#include "obj_access.h"
#include "obj_meta.h"
#include "obj_search.h"
#include "qmx.h"
#include "qmx/yang_module_fixture.h"
#include "qmx_lookup.h"
#include "qmx_settings.h"
#include "tk.h"
#include "typ.h"
#include "yang_obj_res.h"
#include "yang_pcb.h"

namespace {

using tesk_test::S;
using tesk_test::X;
using yang_module_fixture::line_of;
using yang_module_fixture::Loaded;
using yang_module_fixture::ModuleText;
using yang_module_fixture::reported_at;
using yang_module_fixture::WithGenericRoot;

// Names of the objects the YANG object callback was called for, in call order.
std::vector<std::string> &called() {
    // The callback is a plain function without a context argument, so it reaches its record
    // through this static. The vector outlives a single test and has to be cleared between tests.
    static std::vector<std::string> names;
    return names;
}

void record_object(qmx_module_t *, obj_template_t *obj) {
    called().push_back(S(obj_get_name(obj)));
}

class Resolution : public WithGenericRoot {
protected:
    // Unregisters the callback before the base class tears down, so nothing done there is
    // recorded. It runs for the tests that registered no callback as well.
    void TearDown() override {
        qmx_clear_yang_obj_callback(record_object);
        called().clear();
        WithGenericRoot::TearDown();
    }

    // The pass run by hand on an object of a loaded module, with a block and chain of its own.
    status_t resolve_again(obj_template_t *obj, qmx_module_t *mod, boolean redo,
                           boolean in_yangdata = false) {
        // The block and the chain are made for one call and freed after it, so no state passes
        // from one call to the next. The yang-data mark lives on the block and must be set before
        // resolve_datadef() runs.
        yang_pcb_t *pcb = yang_new_pcb();
        tk_chain_t *tkc = tk_new_chain();
        EXPECT_NE(pcb, nullptr);
        EXPECT_NE(tkc, nullptr);
        yang_set_in_yangdata(pcb, in_yangdata);
        const status_t res = resolve_datadef(pcb, tkc, mod, obj, redo);
        tk_free_chain(tkc);
        yang_free_pcb(pcb);
        return res;
    }
};

TEST_F(Resolution, ConfigListWithoutKeyIsReportedAtTheList) {
    const std::string text = module("nokey", "list l { leaf a { type string; } }");
    const Loaded r = load("nokey", text);
    EXPECT_NE(r.res, NO_ERR);
    const std::string line = std::to_string(line_of(text, "list l"));
    EXPECT_TRUE(r.logged("\nError: No key present for list 'l' on line " + line)) << r.log;
    // The line is checked twice: in the message text above, and here in the position of the
    // numbered report, which is printed separately.
    EXPECT_TRUE(reported_at(r.log, "nokey", line_of(text, "list l"), "error\\(272\\)")) << r.log;
}

TEST_F(Resolution, StateListNeedsNoKey) {
    const Loaded r =
        load("statelist", module("statelist", "list l { config false; leaf a { type string; } }"));
    EXPECT_EQ(r.res, NO_ERR) << r.log;
    EXPECT_FALSE(r.logged("No key present")) << r.log;
}

// The same list made config true again: the rule applies, except for an abstract list and
// while a yang-data template is read.
TEST_F(Resolution, KeyRuleSkipsAbstractAndYangDataLists) {
    const Loaded r = load("keyrule", module("keyrule", "list l { config false; leaf a { type string; } }"));
    ASSERT_EQ(r.res, NO_ERR) << r.log;
    obj_template_t *list = qmx_find_object(r.mod, X("l"));
    ASSERT_NE(list, nullptr);
    // A config true list without a key would not load, so the module is loaded with config false
    // and the flag is turned on afterwards. The pass run by hand then meets a list that breaks the
    // rule.
    list->flags |= OBJ_FL_CONFIG;

    EXPECT_EQ(resolve_again(list, r.mod, false), ERR_DATA_MISSING);
    // The yang-data call comes before ABSTRACT is set, because that flag stays on the list. In the
    // other order, NO_ERR here could come from the flag instead of the yang-data mark.
    EXPECT_EQ(resolve_again(list, r.mod, false, true), NO_ERR);
    list->flags |= OBJ_FL_ABSTRACT;
    EXPECT_EQ(resolve_again(list, r.mod, false), NO_ERR);
}

TEST_F(Resolution, AugmentTargetForms) {
    const std::string top_text = module("augtop",
                                        "container c { leaf x { type string; } }\n"
                                        "augment \"c\" { leaf y { type string; } }");
    const Loaded top = load("augtop", top_text);
    // At the top level the target must start with a slash; "c" is the descendant form. The nested
    // case below is the mirror image: inside a uses, "/top/c" is refused because the target is
    // relative to the used nodes.
    EXPECT_NE(top.res, NO_ERR);
    EXPECT_TRUE(
        top.logged("\nError: descendant schema-nodeid form not allowed in top-level augment statement"))
        << top.log;
    EXPECT_TRUE(reported_at(top.log, "augtop", line_of(top_text, "augment"), "error\\(345\\)")) << top.log;

    const std::string nested_text =
        module("augnest",
               "grouping g { container c { leaf x { type string; } } }\n"
               "container top { uses g { augment \"/top/c\" { leaf y { type string; } } } }");
    const Loaded nested = load("augnest", nested_text);
    EXPECT_NE(nested.res, NO_ERR);
    EXPECT_TRUE(nested.logged("\nError: absolute schema-nodeid form not allowed in nested augment statement"))
        << nested.log;
    EXPECT_TRUE(nested.logged("error(258)")) << nested.log;
}

TEST_F(Resolution, MetadataAnnotations) {
    const std::string imp = "  import tesk-qmx { prefix qmx; }\n";
    // The annotation string is a type followed by a name. "empty flag" asks for type empty and
    // fails; "string key" below gives an entry called key with base type string.
    const std::string bad_text =
        module("metabad", "container c { qmx:metadata \"empty flag\"; }", "1.1", imp);
    const Loaded bad = load("metabad", bad_text);
    EXPECT_NE(bad.res, NO_ERR);
    EXPECT_TRUE(bad.logged("\nError: Builtin type empty not allowed for metadata in obj c")) << bad.log;
    EXPECT_TRUE(bad.logged("\nError: Invalid qmx:metadata string")) << bad.log;
    EXPECT_TRUE(reported_at(bad.log, "metabad", line_of(bad_text, "qmx:metadata"), "error\\(258\\)"))
        << bad.log;

    const Loaded key =
        load("metakey", module("metakey", "container c { qmx:metadata \"string key\"; }", "1.1", imp));
    // The reserved name draws a warning but the status stays NO_ERR, and the annotation is stored
    // all the same.
    ASSERT_EQ(key.res, NO_ERR) << key.log;
    EXPECT_TRUE(key.logged("\nWarning: metadata using reserved name 'key' for object c")) << key.log;
    obj_template_t *c = qmx_find_object(key.mod, X("c"));
    ASSERT_NE(c, nullptr);
    obj_metadata_t *meta = obj_find_metadata(c, X("key"));
    ASSERT_NE(meta, nullptr);
    EXPECT_EQ(typ_get_basetype(meta->typdef), QMX_BT_STRING);
}

TEST_F(Resolution, CallbacksRunOnlyForCleanObjects) {
    // Registered before the load, since the resolution pass runs during it.
    ASSERT_EQ(qmx_set_yang_obj_callback(record_object), NO_ERR);
    const Loaded r =
        load("cbs", module("cbs",
                           "container c { leaf good { type string; } leaf bad { type nosuch; } }\n"
                           "leaf top { type uint8; }"));
    EXPECT_NE(r.res, NO_ERR);
    const std::vector<std::string> &names = called();
    auto has = [&](const char *n) { return std::find(names.begin(), names.end(), n) != names.end(); };
    // The unknown type of bad does not end the pass: its sibling good and the later leaf top are
    // still resolved and reported. The error does reach the parent, so c is left out.
    EXPECT_TRUE(has("good"));
    EXPECT_TRUE(has("top"));
    EXPECT_FALSE(has("bad"));
    EXPECT_FALSE(has("c")) << "a child error makes the container unclean";
}

// Re-check mode looks at types only: a container is not walked again.
TEST_F(Resolution, RecheckModeDoesNotWalkChildren) {
    const Loaded r = load("recheck", module("recheck", "container c { leaf x { type string; } }"));
    ASSERT_EQ(r.res, NO_ERR) << r.log;
    obj_template_t *c = qmx_find_object(r.mod, X("c"));
    ASSERT_NE(c, nullptr);
    // Registered after the load, so the record holds what the pass run by hand reports and nothing
    // from loading.
    ASSERT_EQ(qmx_set_yang_obj_callback(record_object), NO_ERR);
    EXPECT_EQ(resolve_again(c, r.mod, true), NO_ERR);
    // The whole record is compared: a walk into the container would add x to it.
    EXPECT_EQ(called(), std::vector<std::string>{"c"});
    obj_template_t *x = obj_find_child(c, X("recheck"), X("x"));
    ASSERT_NE(x, nullptr);
    // Without this the record would hold c and x, and the comparison below would fail.
    called().clear();
    EXPECT_EQ(resolve_again(x, r.mod, true), NO_ERR);
    EXPECT_EQ(called(), std::vector<std::string>{"x"});
}

TEST_F(Resolution, LeafListTypeGetsZeroOrMore) {
    const Loaded r = load("llq", module("llq", "leaf-list x { type string; }"));
    ASSERT_EQ(r.res, NO_ERR) << r.log;
    obj_template_t *x = qmx_find_object(r.mod, X("x"));
    ASSERT_NE(x, nullptr);
    // The type definition, not just the object kind, says that the value may occur any number of
    // times, so code that sees just the type still knows it.
    EXPECT_EQ(x->def.leaflist->typdef->iqual, QMX_IQUAL_ZMORE);
}

}  // namespace
