// Out-of-memory sweep over a module load with imports: a main module imports two small
// modules and uses a typedef, a grouping and an identity of one of them. The load runs with
// its n-th counted allocation refused, n = 1, 2, ... A refused load fails with the
// out-of-memory status (an import that ran out answers through the importing module's
// "imported module has errors", its own status logged at the import), or succeeds where the
// refusal hit nothing the load needs; it gives
// back all it took and leaves no trace of the main module in the registry; an import it
// finished stays whole. After the sweep a plain load still gives the complete module.

#include <gtest/gtest.h>

#include <string>

#include "qmx.h"
#include "qmx/yang_module_fixture.h"
#include "qmx_feature.h"
#include "qmx_lookup.h"
#include "qmx_mem.h"
#include "support/test_util.h"
#include "typ_base.h"

namespace {

using tesk_test::X;

constexpr const char *kDefs = R"(
  typedef percent { type uint8 { range "0..100"; } }
  grouping named { leaf name { type string; } }
  identity animal;
  identity cat { base animal; })";

constexpr const char *kFeatures = R"(
  feature fast;
  typedef label { type string { length "1..8"; } })";

constexpr const char *kMain = R"(
  container top {
    uses d:named;
    leaf load { type d:percent; }
    leaf kind { type identityref { base d:animal; } }
    leaf tag { if-feature f:fast; type f:label; }
  })";

constexpr const char *kImports = "  import d { prefix d; }\n  import f { prefix f; }\n";

class YangLoadAlloc : public yang_module_fixture::ModuleText {
protected:
    void SetUp() override {
        ModuleText::SetUp();
        ASSERT_EQ(typ_load_basetypes(), NO_ERR);
        write("d", module("d", kDefs));
        write("f", module("f", kFeatures));
        write("m", module("m", kMain, "1.1", kImports));
    }
    void TearDown() override {
        qmx_mem_fail_off();
        forget();
        ModuleText::TearDown();
        typ_unload_basetypes();
    }

    // A module of that name that the registry holds has all its definitions.
    static void expect_whole_or_absent(const char *name) {
        qmx_module_t *mod = qmx_find_module(X(name), nullptr);
        if (!mod) {
            return;
        }
        SCOPED_TRACE(name);
        const std::string n = name;
        if (n == "d") {
            EXPECT_NE(qmx_find_type(mod, X("percent"), false), nullptr);
            EXPECT_NE(qmx_find_grouping(mod, X("named"), false), nullptr);
            EXPECT_NE(qmx_find_identity(mod, X("cat"), false), nullptr);
        } else if (n == "f") {
            EXPECT_NE(qmx_find_type(mod, X("label"), false), nullptr);
            EXPECT_NE(qmx_find_feature(mod, X("fast")), nullptr);
        } else {
            obj_template_t *top = qmx_find_object(mod, X("top"));
            ASSERT_NE(top, nullptr);
            for (const char *leaf : {"name", "load", "kind", "tag"}) {
                EXPECT_NE(obj_find_child(top, X(name), X(leaf)), nullptr) << leaf;
            }
        }
    }
};

TEST_F(YangLoadAlloc, EveryRefusedAllocationFailsTheLoadAndLeavesNoHalfModule) {
    // The namespace registry keeps a URI once seen (a failed module's as a temporary entry
    // that the next load of it takes over): one load first, so every run finds them there.
    ASSERT_EQ(load_file("m").res, NO_ERR);
    forget();
    uint32_t refused_loads = 0;
    uint32_t n = 1;
    constexpr uint32_t kLimit = 20000;
    for (; n < kLimit; ++n) {
        SCOPED_TRACE("refused allocation " + std::to_string(n));
        const uint32_t mallocs = qmx_mem_get_malloc_count();
        const uint32_t frees = qmx_mem_get_free_count();
        qmx_module_t *mod = nullptr;
        tesk_test::LogCapture log(LOG_DEBUG_ERROR);
        qmx_mem_fail_nth(n);
        const status_t res = qmxmod_load_module(X("m"), nullptr, nullptr, &mod);
        const uint32_t refused = qmx_mem_get_injected_count();
        qmx_mem_fail_off();
        const std::string text = log.text();
        if (refused == 0) {
            ASSERT_EQ(res, NO_ERR) << status_text(res);
            break;
        }
        // An import that failed is reported at the import statement with its own status, and
        // the importing module answers that its import has errors.
        const bool import_refused =
            res == ERR_IMPORTED_MODULE_HAS_ERRORS && text.find("malloc failed") != std::string::npos;
        ASSERT_TRUE(res == NO_ERR || res == ERR_INT_MALLOC_FAILED || import_refused)
            << status_text(res) << text;
        if (res != NO_ERR) {
            ++refused_loads;
            EXPECT_EQ(qmx_find_module(X("m"), nullptr), nullptr) << "a failed main module stays registered";
        }
        for (const char *name : {"d", "f", "m"}) {
            expect_whole_or_absent(name);
        }
        forget();
        ASSERT_EQ(qmx_mem_get_malloc_count() - mallocs, qmx_mem_get_free_count() - frees) << "leak";
        if (testing::Test::HasFailure()) {
            return;  // one report is enough to find the spot
        }
    }
    EXPECT_LT(n, kLimit) << "no load without a refusal";
    EXPECT_GT(refused_loads, 100u) << "the load takes counted memory";
    forget();

    const yang_module_fixture::Loaded again = load_file("m");
    ASSERT_EQ(again.res, NO_ERR) << again.log;
    for (const char *name : {"d", "f", "m"}) {
        ASSERT_NE(qmx_find_module(X(name), nullptr), nullptr) << name;
        expect_whole_or_absent(name);
    }
}

}  // namespace
