// Modules that fail to load, or are removed, leave nothing behind in the modules they
// reached into: the nodes their augments copied into other modules' trees go again, and the
// nodes there that shared a name with such a copy lose that mark.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "obj_access.h"
#include "obj_augcopy.h"
#include "obj_child.h"
#include "obj_enabled.h"
#include "obj_module.h"
#include "obj_search.h"
#include "obj_struct.h"
#include "yang_obj_expand_fixture.h"

namespace {

using tesk_test::S;
using tesk_test::X;

// The module everything augments: a container, a choice, an rpc and a notification.
constexpr const char *TGT_BODY = R"(
  container c { leaf a { type string; } }
  container h { choice ch { leaf one { type string; } } }
  rpc r { input { leaf in { type string; } } }
  notification n { leaf e { type string; } })";

// Every node below the top-level node of tgt, depth first, as "module:name" (cases and
// choices included), read through the module records of the nodes.
void walk(obj_template_t *obj, std::vector<std::string> *out) {
    for (obj_template_t *k = obj_first_child(obj); k; k = obj_next_child(k)) {
        out->push_back(S(obj_get_mod_name(k)) + ":" + S(obj_get_name(k)));
        walk(k, out);
    }
}

class FailedLoad : public yang_obj_expand::ExpandText {
protected:
    void SetUp() override {
        ExpandText::SetUp();
        write("tgt", module("tgt", TGT_BODY));
    }

    obj_template_t *tgt_top(const char *name) {
        qmx_module_t *tgt = qmx_find_module(X("tgt"), nullptr);
        return tgt ? obj_find_template_top(tgt, X("tgt"), X(name)) : nullptr;
    }

    std::vector<std::string> below(const char *name) {
        std::vector<std::string> out;
        obj_template_t *top = tgt_top(name);
        EXPECT_NE(top, nullptr) << name;
        if (top) {
            walk(top, &out);
        }
        return out;
    }

    // tgt as it was loaded: what each top-level node holds.
    void expect_untouched() {
        EXPECT_EQ(below("c"), (std::vector<std::string>{"tgt:a"}));
        EXPECT_EQ(below("h"), (std::vector<std::string>{"tgt:ch", "tgt:one", "tgt:one"}));
        EXPECT_EQ(below("r"), (std::vector<std::string>{"tgt:input", "tgt:in", "tgt:output"}));
        EXPECT_EQ(below("n"), (std::vector<std::string>{"tgt:e"}));
    }
};

// Augments of every kind of target, one of them adding a leaf named like tgt's own, and a
// deviation of one of the copies.
constexpr const char *AUGMENTS = R"(
  augment "/t:c" { leaf x { type string; } leaf a { type int8; } container k { leaf y { type string; } } }
  augment "/t:c/b:k" { leaf z { type string; } }
  augment "/t:h/t:ch" { leaf two { type string; } }
  augment "/t:r/t:input" { leaf more { type string; } }
  augment "/t:n" { leaf f { type string; } }
  deviation "/t:c/b:x" { deviate not-supported; })";

TEST_F(FailedLoad, ItsAugmentCopiesLeaveTheTargetsItFailedAfter) {
    struct Case {
        const char *what;
        std::string fault;
    };
    const Case cases[] = {
        {"a uses of an unknown grouping", "\n  container d { uses missing; }"},
        {"a leafref path to nothing", "\n  leaf l { type leafref { path \"/b:nothere\"; } }"},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.what);
        const auto out =
            load("bad", module("bad", AUGMENTS + cs.fault, "1.1", "  import tgt { prefix t; }\n"));
        EXPECT_NE(out.res, NO_ERR) << out.log;
        if (has_yanglint()) {
            EXPECT_NE(yanglint("bad"), 0) << "the peer refuses the module too";
        }
        EXPECT_EQ(qmx_find_module(X("bad"), nullptr), nullptr);
        expect_untouched();
        obj_template_t *a = obj_find_child(tgt_top("c"), X("tgt"), X("a"));
        ASSERT_NE(a, nullptr);
        EXPECT_FALSE(obj_is_dup_local(a));
        EXPECT_TRUE(obj_is_enabled(a));
        reset();
    }
}

// The same augments reach tgt through a module that fails as an import, through a YANG 1.0
// submodule of a module that fails, and through a submodule read on its own.
TEST_F(FailedLoad, CopiesGoWhicheverWayTheFailedRecordWasRead) {
    const std::string imp = "  import tgt { prefix t; }\n";
    write("bad", module("bad", std::string(AUGMENTS) + "\n  container d { uses missing; }", "1.1", imp));
    write("up", module("up", "", "1.1", "  import bad { prefix b; }\n"));
    auto out = load_file("up");
    EXPECT_NE(out.res, NO_ERR) << out.log;
    expect_untouched();

    reset();
    const std::string sub_body = R"(
  augment "/t:c" { leaf x { type string; } }
  augment "/t:h/t:ch" { leaf two { type string; } })";
    write("s", "submodule s {\n  belongs-to m { prefix b; }\n" + imp + "  revision 2020-01-01;\n" + sub_body +
                   "\n}\n");
    out = load("m", module("m", "\n  container d { uses missing; }", "1", "  include s;\n"));
    EXPECT_NE(out.res, NO_ERR) << out.log;
    expect_untouched();

    reset();
    ASSERT_NE(load_file("tgt").mod, nullptr);
    out = parse_file("s");
    EXPECT_EQ(out.res, NO_ERR) << out.log;
    expect_untouched();
}

// What modules that did load put into the target stays, marks included.
TEST_F(FailedLoad, CopiesOfLoadedModulesStay) {
    const std::string imp = "  import tgt { prefix t; }\n";
    const auto good = load("good", module("good", R"(
  augment "/t:c" { leaf a { type string; } leaf g { type string; } })",
                                          "1.1", imp));
    ASSERT_EQ(good.res, NO_ERR) << good.log;
    const auto bad =
        load("bad", module("bad", std::string(AUGMENTS) + "\n  container d { uses missing; }", "1.1", imp));
    EXPECT_NE(bad.res, NO_ERR);
    EXPECT_EQ(below("c"), (std::vector<std::string>{"tgt:a", "good:a", "good:g"}));
    for (obj_template_t *k = obj_first_child(tgt_top("c")); k; k = obj_next_child(k)) {
        EXPECT_EQ(obj_is_dup_local(k), S(obj_get_name(k)) == "a") << S(obj_get_mod_name(k));
    }
}

// A loaded module taken out again takes its copies with it, however it is removed.
TEST_F(FailedLoad, ARemovedModuleTakesItsCopiesAlong) {
    const std::string body = R"(
  augment "/t:c" { leaf x { type string; } leaf a { type int8; } }
  augment "/t:h/t:ch" { leaf two { type string; } }
  augment "/t:n" { leaf f { type string; } })";
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "quietly" : "with the unload callbacks");
        const auto good = load("good", module("good", body, "1.1", "  import tgt { prefix t; }\n"));
        ASSERT_EQ(good.res, NO_ERR) << good.log;
        ASSERT_NE(good.mod, nullptr);
        EXPECT_EQ(below("n"), (std::vector<std::string>{"tgt:e", "good:f"}));
        if (quiet) {
            qmx_remove_module_quiet(good.mod);
        } else {
            qmx_remove_module(good.mod);
        }
        EXPECT_EQ(qmx_find_module(X("good"), nullptr), nullptr);
        expect_untouched();
        EXPECT_FALSE(obj_is_dup_local(obj_find_child(tgt_top("c"), X("tgt"), X("a"))));
    }
}

// The target module may go first: the augments that reached into it forget their targets, so
// removing their own module later touches nothing freed.
TEST_F(FailedLoad, TheTargetModuleMayGoFirst) {
    const auto good = load("good", module("good", "augment \"/t:c\" { leaf x { type string; } }", "1.1",
                                          "  import tgt { prefix t; }\n"));
    ASSERT_EQ(good.res, NO_ERR) << good.log;
    obj_template_t *aug = nullptr;
    for (auto *obj = dlq_firstRec<obj_template_t>(&good.mod->datadefQ); obj; obj = dlq_nextRec(obj)) {
        aug = obj->kind == OBJ_KIND_AUGMENT ? obj : aug;
    }
    ASSERT_NE(aug, nullptr);
    ASSERT_NE(aug->def.augment->targobj, nullptr);
    qmx_remove_module(qmx_find_module(X("tgt"), nullptr));
    EXPECT_EQ(aug->def.augment->targobj, nullptr);
    qmx_remove_module(good.mod);
    EXPECT_EQ(qmx_find_module(X("good"), nullptr), nullptr);
}

TEST_F(FailedLoad, MissingModuleIsIgnored) {
    tesk_test::LogCapture log(LOG_DEBUG_ERROR);
    obj_remove_augment_copies(nullptr);
    EXPECT_TRUE(log.contains("INTERNAL")) << log.text();
}

}  // namespace
