// Module utilities: OpenConfig pattern mode, version texts and include lookups.

#include "qmx_modutil.h"

#include <gtest/gtest.h>

#include <string>

#include "log.h"
#include "qmx/schema_build.h"
#include "qmx_settings.h"
#include "support/test_util.h"

namespace {

using schema_build::Modules;
using tesk_test::S;
using tesk_test::X;

class ModUtilTest : public ::testing::Test {
protected:
    // The setting is global and outlives a test, so it is switched off here even when a failed
    // assertion ends the test early.
    void TearDown() override { qmx_set_with_ocpattern(false); }

    // Members are destroyed in reverse order, so balance_ is declared first to outlive mods_ and
    // the modules it holds.
    tesk_test::AllocBalance balance_;
    Modules mods_;
};

TEST_F(ModUtilTest, OcPatternNameNeedsTheSettingAndMoreThanThePrefix) {
    struct Case {
        const char *name;
        bool with_setting;
    } cases[] = {
        {"openconfig-interfaces", true}, {"openconfig-", false},  // exactly the prefix
        {"openconfig", false},           {"ietf-interfaces", false}, {"xopenconfig-a", false},
    };
    // Each name is tried with the setting on and then off. Without the setting even
    // "openconfig-interfaces" is no pattern name.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qmx_set_with_ocpattern(true);
        EXPECT_EQ(qmx_modname_is_ocpattern(X(c.name)), c.with_setting);
        qmx_set_with_ocpattern(false);
        EXPECT_FALSE(qmx_modname_is_ocpattern(X(c.name)));
    }
    tesk_test::LogCapture log(LOG_DEBUG_WRITE);
    EXPECT_FALSE(qmx_modname_is_ocpattern(nullptr));
    EXPECT_TRUE(log.contains("Error: INTERNAL"));
}

TEST_F(ModUtilTest, PatternModeFollowsTheSettingUnlessForced) {
    qmx_module_t *mod = mods_.module("openconfig-x", "oc");
    // The request for pattern mode has no effect while the setting is off, and nothing is saved up
    // for later: the mode has to be requested again once the setting is on.
    qmx_set_ocpattern_mode(mod, true);
    EXPECT_FALSE(qmx_get_ocpattern_mode(mod)) << "with-ocpattern is off";

    qmx_set_with_ocpattern(true);
    {
        tesk_test::LogCapture log(LOG_DEBUG_DEBUG2);
        qmx_set_ocpattern_mode(mod, true);
        EXPECT_TRUE(qmx_get_ocpattern_mode(mod));
        EXPECT_TRUE(log.contains("\nSetting ocpattern_mode [pattern-match] for 'openconfig-x'"));
    }
    qmx_set_ocpattern_mode(mod, false);
    EXPECT_FALSE(qmx_get_ocpattern_mode(mod));

    qmx_set_with_ocpattern(false);
    tesk_test::LogCapture log(LOG_DEBUG_DEBUG2);
    // Forcing ignores the setting, which was switched off just above. The text in brackets in the
    // log tells the two causes apart: pattern-match for the setting, oc-ext:regexp-posix for a
    // forced mode.
    qmx_force_ocpattern_mode(mod);
    EXPECT_TRUE(qmx_get_ocpattern_mode(mod));
    EXPECT_TRUE(log.contains("\nSetting ocpattern_mode [oc-ext:regexp-posix] for 'openconfig-x'"));
    // The first message is dropped, so the check below sees only what the second call writes.
    log.clear();
    qmx_force_ocpattern_mode(mod);
    EXPECT_FALSE(log.contains("Setting ocpattern_mode")) << "already on: nothing to say";
}

TEST_F(ModUtilTest, SubmoduleAnswersWithItsModulesMode) {
    qmx_module_t *mod = mods_.module("m", "m");
    qmx_module_t *sub = mods_.submodule(mod, "m-sub");
    qmx_module_t *subsub = mods_.submodule(mod, "m-subsub");
    // This makes a chain of two levels, from m-subsub through m-sub to m. The lookup has to climb
    // to the main module, since stopping at the direct parent would find a mode that is off.
    subsub->parent = sub;
    qmx_force_ocpattern_mode(mod);
    EXPECT_TRUE(qmx_get_ocpattern_mode(sub));
    EXPECT_TRUE(qmx_get_ocpattern_mode(subsub));
    // The mode is read from the main module at each question and is not copied into the submodule,
    // whose own field stays false.
    EXPECT_FALSE(sub->ocpattern_mode);

    tesk_test::LogCapture log(LOG_DEBUG_WRITE);
    EXPECT_FALSE(qmx_get_ocpattern_mode(nullptr));
    EXPECT_TRUE(log.contains("Error: INTERNAL"));
}

TEST_F(ModUtilTest, VersionSetters) {
    qmx_module_t *mod = mods_.module("m", "m");
    qmx_module_t *sub = mods_.submodule(mod, "m-sub");
    tesk_test::LogCapture log(LOG_DEBUG_DEBUG2);
    EXPECT_EQ(qmx_set_mod_ocversion(mod, X("1.0.0")), NO_ERR);
    EXPECT_EQ(qmx_set_mod_ocversion(mod, X("1.1.0")), NO_ERR);  // the old text is freed
    EXPECT_EQ(S(mod->ocversion), "1.1.0");
    EXPECT_TRUE(log.contains("\nSet openconfig-version for module 'm' to '1.1.0'"));
    // The setter takes a submodule as well, and its log message then says "submodule" instead of
    // "module".
    EXPECT_EQ(qmx_set_mod_ietfversion(sub, X("2.0.0")), NO_ERR);
    EXPECT_EQ(S(sub->ietfversion), "2.0.0");
    EXPECT_TRUE(log.contains("\nSet IETF Semver for submodule 'm-sub' to '2.0.0'"));

    EXPECT_EQ(qmx_set_mod_ocversion(nullptr, X("1")), ERR_MISSING_PARAMETER);
    EXPECT_EQ(qmx_set_mod_ietfversion(mod, nullptr), ERR_MISSING_PARAMETER);
}

TEST_F(ModUtilTest, IncludeSubmoduleIsLookedUpOnceAndRemembered) {
    qmx_module_t *mod = mods_.module("m", "m");
    // The third argument also puts an include of m-sub into the module's includeQ; the next line
    // takes that record from the queue.
    qmx_module_t *sub = mods_.submodule(mod, "m-sub", mod);
    auto *inc = dlq_firstRec<qmx_include_t>(&mod->includeQ);
    EXPECT_EQ(inc->submod, nullptr);
    EXPECT_EQ(qmx_get_include_submod(mod, inc), sub);
    // The submodule found is kept in the include record, which was empty before the lookup.
    EXPECT_EQ(inc->submod, sub);

    qmx_include_t *missing = qmx_new_include();
    missing->submodule = schema_build::dup("not-loaded");
    dlq_enque(&missing->qhdr, &mod->includeQ);
    // An include whose submodule is not loaded gives null and no other error, so callers have to
    // test the result.
    EXPECT_EQ(qmx_get_include_submod(mod, missing), nullptr);

    // An include made inside a submodule is found in its module's all-includes queue.
    qmx_include_t *from_sub = qmx_new_include();
    from_sub->submodule = schema_build::dup("m-sub");
    dlq_enque(&from_sub->qhdr, &sub->includeQ);
    EXPECT_EQ(qmx_get_include_submod(sub, from_sub), sub);
}

}  // namespace
