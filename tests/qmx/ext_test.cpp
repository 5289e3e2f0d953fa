// Extension definitions: lookups through modules and submodules, and the callback registry.

#include "ext.h"

#include <gtest/gtest.h>

#include <string>

#include "log.h"
#include "qmx/schema_build.h"
#include "support/test_util.h"

namespace {

using schema_build::Modules;
using tesk_test::X;

status_t first_cb(yang_pcb_t *, qmx_module_t *, tk_chain_t *, ext_template_t *, void *, const xmlChar *,
                  uint32_t, void *) {
    return NO_ERR;
}

status_t second_cb(yang_pcb_t *, qmx_module_t *, tk_chain_t *, ext_template_t *, void *, const xmlChar *,
                   uint32_t, void *) {
    return ERR_INVALID_VALUE;
}

class ExtTest : public ::testing::Test {
protected:
    void SetUp() override { ext_init(); }
    void TearDown() override { ext_cleanup(); }

    tesk_test::AllocBalance balance_;
    Modules mods_;
};

// ------------------------------------------------------------------ templates

TEST_F(ExtTest, NewTemplateIsCurrentAndFreesItsUsages) {
    ext_template_t *ext = ext_new_template();
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->status, 1);
    EXPECT_EQ(ext->cbfn, nullptr);
    ext->name = schema_build::dup("e");
    ext->arg = schema_build::dup("value");
    qmx_appinfo_t *nested = Modules::usage(&ext->appinfoQ, "p", "outer", "v");
    Modules::usage(nested->appinfoQ, "p", "inner");
    ext_free_template(ext);  // the balance check proves usages, nested ones and strings went too
    ext_free_template(nullptr);
}

// ------------------------------------------------------------------ lookups

TEST_F(ExtTest, FindInQueueTakesTheFirstOfAName) {
    qmx_module_t *mod = mods_.module("m", "m");
    ext_template_t *first = Modules::extension(mod, "e");
    Modules::extension(mod, "e");
    EXPECT_EQ(ext_find_extension_que(&mod->extensionQ, X("e")), first);
    EXPECT_EQ(ext_find_extension_que(&mod->extensionQ, X("x")), nullptr);

    tesk_test::LogCapture log(LOG_DEBUG_WRITE);
    EXPECT_EQ(ext_find_extension_que(nullptr, X("e")), nullptr);
    EXPECT_TRUE(log.contains("Error: INTERNAL"));
}

// YANG 1.0: only the submodules named by include statements are searched; a submodule not
// yet remembered in its include record is found in the all-includes queue and remembered.
TEST_F(ExtTest, Yang10SearchesIncludedSubmodules) {
    qmx_module_t *mod = mods_.module("m", "m", 1);
    qmx_module_t *inc = mods_.submodule(mod, "m-inc", mod);
    qmx_module_t *other = mods_.submodule(mod, "m-other");  // in all-includes, never included
    ext_template_t *in_inc = Modules::extension(inc, "from-inc");
    Modules::extension(other, "from-other");

    EXPECT_EQ(ext_find_extension(mod, X("from-inc")), in_inc);
    auto *increc = dlq_firstRec<qmx_include_t>(&mod->includeQ);
    EXPECT_EQ(increc->submod, inc) << "the submodule is remembered in its include record";
    EXPECT_EQ(ext_find_extension(mod, X("from-other")), nullptr);
    EXPECT_NE(ext_find_extension_all(mod, X("from-other")), nullptr);
}

TEST_F(ExtTest, Yang11SearchesEverySubmodule) {
    qmx_module_t *mod = mods_.module("m", "m", 2);
    mods_.submodule(mod, "m-inc", mod);
    qmx_module_t *other = mods_.submodule(mod, "m-other");
    ext_template_t *ext = Modules::extension(other, "from-other");
    EXPECT_EQ(ext_find_extension(mod, X("from-other")), ext);
}

TEST_F(ExtTest, SubmoduleFindsItsModulesExtensionsLast) {
    qmx_module_t *mod = mods_.module("m", "m", 1);
    qmx_module_t *sub = mods_.submodule(mod, "m-sub");
    ext_template_t *in_main = Modules::extension(mod, "e");
    EXPECT_EQ(ext_find_extension(sub, X("e")), in_main);
    ext_template_t *own = Modules::extension(sub, "e");
    EXPECT_EQ(ext_find_extension(sub, X("e")), own);
    EXPECT_EQ(ext_find_extension_all(sub, X("nothing")), nullptr);
}

// ------------------------------------------------------------------ callback registry

TEST_F(ExtTest, RegistrationChecksArgumentsAndStartUp) {
    EXPECT_EQ(new_cbfn_ent(nullptr, X("e"), first_cb, nullptr), ERR_MISSING_PARAMETER);
    EXPECT_EQ(new_cbfn_ent(X("m"), nullptr, first_cb, nullptr), ERR_MISSING_PARAMETER);
    EXPECT_EQ(new_cbfn_ent(X("m"), X("e"), nullptr, nullptr), ERR_MISSING_PARAMETER);
    ext_cleanup();
    EXPECT_EQ(new_cbfn_ent(X("m"), X("e"), first_cb, nullptr), ERR_INT_WRONG_INIT_SEQUENCE);
    ext_init();
    EXPECT_EQ(new_cbfn_ent(X("m"), X("e"), first_cb, nullptr), NO_ERR);
}

TEST_F(ExtTest, SecondRegistrationWins) {
    int cookie1 = 1;
    int cookie2 = 2;
    ASSERT_EQ(new_cbfn_ent(X("m"), X("e"), first_cb, &cookie1), NO_ERR);
    ASSERT_EQ(new_cbfn_ent(X("m"), X("other"), first_cb, nullptr), NO_ERR);
    ASSERT_EQ(new_cbfn_ent(X("m"), X("e"), second_cb, &cookie2), NO_ERR);

    qmx_module_t *mod = mods_.module("m", "m");
    ext_template_t *ext = Modules::extension(mod, "e");
    tesk_test::LogCapture log(LOG_DEBUG_DEBUG3);
    ext_find_cbfn(X("m"), X("e"), ext);
    EXPECT_EQ(ext->cbfn, second_cb);
    EXPECT_EQ(ext->cookie, &cookie2);
    EXPECT_TRUE(log.contains("\nFound ext_cbfn for m:e ("));
    EXPECT_TRUE(log.contains("\nReplacing previous ext_cbfn for m:e (o:"));
}

TEST_F(ExtTest, NoMatchLeavesNoCallback) {
    ASSERT_EQ(new_cbfn_ent(X("m"), X("e"), first_cb, nullptr), NO_ERR);
    qmx_module_t *mod = mods_.module("n", "n");
    ext_template_t *ext = Modules::extension(mod, "e");
    ext->cbfn = first_cb;  // whatever was there before
    ext_find_cbfn(X("n"), X("e"), ext);
    EXPECT_EQ(ext->cbfn, nullptr);
    EXPECT_EQ(ext->cookie, nullptr);
}

TEST_F(ExtTest, LaterRegistrationDoesNotRebindDefinedExtensions) {
    qmx_module_t *mod = mods_.module("m", "m");
    ext_template_t *ext = Modules::extension(mod, "e");
    ext_find_cbfn(X("m"), X("e"), ext);
    ASSERT_EQ(new_cbfn_ent(X("m"), X("e"), first_cb, nullptr), NO_ERR);
    EXPECT_EQ(ext->cbfn, nullptr);
}

TEST_F(ExtTest, CleanupEmptiesTheRegistry) {
    ASSERT_EQ(new_cbfn_ent(X("m"), X("e"), first_cb, nullptr), NO_ERR);
    ext_cleanup();
    ext_init();
    qmx_module_t *mod = mods_.module("m", "m");
    ext_template_t *ext = Modules::extension(mod, "e");
    ext_find_cbfn(X("m"), X("e"), ext);
    EXPECT_EQ(ext->cbfn, nullptr);
}

}  // namespace
