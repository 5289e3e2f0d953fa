// Modules that fail to load, or are removed, leave nothing behind in the modules they
// reached into: the nodes their augments copied into other modules' trees go again, and the
// nodes there that shared a name with such a copy lose that mark.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "obj_access.h"
#include "obj_augcopy.h"
#include "obj_child.h"
#include "obj_enabled.h"
#include "obj_module.h"
#include "obj_search.h"
#include "obj_struct.h"
#include "qmx_list.h"
#include "qmxmod_load.h"
#include "tk.h"
#include "typ.h"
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

// ---------------------------------------------------------------- saved deviations

std::string fixture(const std::string &name) {
    const char *src = std::getenv("TESK_SOURCE_DIR");
    return tesk_test::read_file(std::string(src ? src : ".") + "/tests/fixtures/yang/compile/" + name +
                                ".yang");
}

class FailedLoadDeviations : public yang_obj_expand::ExpandText {
protected:
    void SetUp() override {
        ExpandText::SetUp();
        dlq_createSQue(&savedevQ_);
        write("dev-lender", fixture("dev-lender"));
    }
    void TearDown() override {
        qmx_clean_save_deviationsQ(&savedevQ_);
        ExpandText::TearDown();
    }

    qmx_module_t *lender() {
        EXPECT_EQ(qmxmod_load_deviation(X("dev-lender"), &savedevQ_), NO_ERR);
        qmx_module_t *devmod = qmx_find_deviation_module(X("dev-lender"));
        EXPECT_NE(devmod, nullptr);
        return devmod;
    }

    yang_module_fixture::Loaded load_target(const std::string &text) {
        write("dev-target", text);
        yang_module_fixture::Loaded out;
        tesk_test::LogCapture log(LOG_DEBUG_INFO);
        out.res = qmxmod_load_module(X("dev-target"), nullptr, &savedevQ_, &out.mod);
        out.log = log.text();
        return out;
    }

    // What the deviations change in the target, one line per node of c.
    static std::string deviated(qmx_module_t *mod) {
        obj_template_t *c = mod ? obj_find_template_top(mod, X("dev-target"), X("c")) : nullptr;
        if (!c) {
            return "no c";
        }
        const auto text = [](const xmlChar *s) { return s ? S(s) : std::string("-"); };
        std::string out;
        for (auto *k = dlq_firstRec<obj_template_t>(obj_get_datadefQ(c)); k; k = dlq_nextRec(k)) {
            out += S(obj_get_name(k)) + ((k->flags & OBJ_FL_DELETED) ? " deleted" : "");
            if (k->kind == OBJ_KIND_LEAF) {
                out += std::string(" ") + tk_get_btype_sym(typ_get_basetype(obj_get_typdef(k))) + " units " +
                       text(obj_leaf_units(k->def.leaf)) + " default " + text(obj_get_default(k));
            } else if (k->kind == OBJ_KIND_LIST) {
                out += " max " + std::to_string(k->def.list->maxelems) + " unique " +
                       std::to_string(dlq_count(&k->def.list->uniqueQ)) + " must " +
                       std::to_string(obj_get_mustQ(k) ? dlq_count(obj_get_mustQ(k)) : 0);
            }
            out += "\n";
        }
        return out;
    }

    // The target's tree beside yanglint's with the deviation module (nothing without yanglint).
    void expect_peer_tree(qmx_module_t *mod) {
        if (!has_yanglint()) {
            return;
        }
        auto result = tesk_test::run_program_output({"yanglint", "-f", "tree", "-p", p("mods"),
                                                     p("mods/dev-target.yang"), p("mods/dev-lender.yang")});
        ASSERT_TRUE(result && result->status == 0) << "yanglint refused the deviations";
        EXPECT_EQ(yang_obj_expand::joined(yang_obj_expand::our_tree(mod)),
                  yang_obj_expand::joined(yang_obj_expand::parse_yanglint_tree(result->out)));
    }

    dlq_hdr_t savedevQ_;
};

// A target that fails to load gives back the deviations it took from the saved deviation
// module: loaded again, fixed, it takes them all and becomes what a first load makes.
TEST_F(FailedLoadDeviations, AFailedTargetGivesItsDeviationsBack) {
    const std::string good = fixture("dev-target");
    const std::string anchor = "    list l {";
    ASSERT_NE(good.find(anchor), std::string::npos);
    const struct {
        const char *what;
        const char *fault;
    } cases[] = {
        {"a leafref path to nothing", "    leaf r { type leafref { path \"../none\"; } }\n"},
        {"a uses of an unknown grouping", "    uses missing;\n"},
        {"a must that does not parse", "    leaf m { type string; must \"((\"; }\n"},
    };
    const std::string expected =
        "a uint8 units ms default -\nb deleted string units - default -\nd int8 units - default 7\n"
        "l max 8 unique 1 must 1\n";
    {
        SCOPED_TRACE("first load");
        lender();
        const auto first = load_target(good);
        ASSERT_EQ(first.res, NO_ERR) << first.log;
        ASSERT_EQ(deviated(first.mod), expected);
    }
    for (const auto &cs : cases) {
        SCOPED_TRACE(cs.what);
        reset();
        qmx_clean_save_deviationsQ(&savedevQ_);
        qmx_module_t *devmod = lender();
        ASSERT_NE(devmod, nullptr);
        ASSERT_EQ(dlq_count(&devmod->deviationQ), 4u);
        std::string broken = good;
        broken.insert(broken.find(anchor), cs.fault);
        const auto bad = load_target(broken);
        EXPECT_NE(bad.res, NO_ERR) << bad.log;
        EXPECT_EQ(qmx_find_module(X("dev-target"), nullptr), nullptr);
        const auto again = load_target(good);
        ASSERT_EQ(again.res, NO_ERR) << again.log;
        EXPECT_EQ(deviated(again.mod), expected);
        EXPECT_TRUE(qmx_string_in_list(X("dev-lender"), &again.mod->devmodlist));
        EXPECT_TRUE(dlq_isEmpty(&devmod->deviationQ));
        expect_peer_tree(again.mod);
    }
}

TEST_F(FailedLoad, MissingModuleIsIgnored) {
    tesk_test::LogCapture log(LOG_DEBUG_ERROR);
    obj_remove_augment_copies(nullptr);
    EXPECT_TRUE(log.contains("INTERNAL")) << log.text();
}

}  // namespace
