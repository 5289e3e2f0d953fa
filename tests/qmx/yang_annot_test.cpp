// Metadata annotations: the start-up of their handler and the annotation usages of a module
// read into its annotation queue, or left as plain extension usages with the setting off.

#include "yang_annot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "ext.h"
#include "qmx/yang_module_fixture.h"
#include "qmx_appinfo.h"
#include "qmx_settings.h"
#include "qmxmod.h"
#include "typ.h"

namespace {

using tesk_test::S;
using tesk_test::X;
using yang_module_fixture::Loaded;
using yang_module_fixture::ModuleText;

// Body text placed in the test module; it binds the prefix md that the md:annotation statement
// relies on.
constexpr const char *METADATA = "  import ietf-yang-metadata { prefix md; }\n";

// Brings up the extension registry around each test and leaves yang_annot_init to the test,
// because its outcome depends on the metadata setting chosen first.
class YangAnnot : public ModuleText {
protected:
    void SetUp() override {
        ModuleText::SetUp();
        ext_init();
        qmx_settings_set_initialized(true);
        // The setting is global and the tests change it, so its value is kept here for TearDown to
        // restore.
        saved_ = qmx_get_with_yang_metadata();
    }
    void TearDown() override {
        // Undoes SetUp roughly in reverse: the annotation handler goes before the extension
        // registry, and the base fixture comes last.
        forget();
        qmx_set_with_yang_metadata(saved_);
        qmx_settings_set_initialized(false);
        yang_annot_cleanup();
        ext_cleanup();
        ModuleText::TearDown();
    }

    // Loads module m with one annotation and one ordinary leaf. The detailed log level is needed
    // because the tests look for the "consume" line.
    Loaded load_m() {
        return load("m",
                    module("m",
                           "  md:annotation last-modified {\n    type string;\n    units seconds;\n"
                           "    description \"when\";\n  }\n  leaf x { type int8; }",
                           "1.1", METADATA),
                    LOG_DEBUG_DEBUG2);
    }

    boolean saved_ = true;
};

TEST_F(YangAnnot, AnnotationUsageBecomesAnAnnotationDefinition) {
    qmx_set_with_yang_metadata(true);
    tesk_test::LogCapture log(LOG_DEBUG_INFO);
    ASSERT_EQ(yang_annot_init(), NO_ERR) << log.text();
    EXPECT_TRUE(yang_annot_is_registered());
    EXPECT_NE(qmx_find_module(X("ietf-yang-metadata"), nullptr), nullptr) << "loaded by start-up";
    // A second start-up without a cleanup in between is refused as a wrong call order.
    EXPECT_EQ(yang_annot_init(), ERR_INT_WRONG_INIT_SEQUENCE);

    Loaded r = load_m();
    ASSERT_EQ(r.res, NO_ERR) << r.log;
    EXPECT_TRUE(r.logged("\nyang_annot: consume m:last-modified")) << r.log;
    auto *annot = dlq_firstRec<typ_template_t>(&r.mod->annotationQ);
    ASSERT_NE(annot, nullptr);
    EXPECT_EQ(S(annot->name), "last-modified");
    EXPECT_EQ(typ_get_basetype(&annot->typdef), QMX_BT_STRING);
    // The leaf x must not show up in the queue: the annotation is its only entry.
    EXPECT_EQ(dlq_nextRec(annot), nullptr);
    // The same module file is also given to yanglint where that is installed; without it this
    // check is skipped and the test can still pass.
    if (has_yanglint()) {
        const char *src = std::getenv("TESK_SOURCE_DIR");
        const std::string modules = std::string(src ? src : ".") + "/netconf/modules";
        EXPECT_EQ(tesk_test::run_program({"yanglint", "-p", p("mods"), "-p", modules, p("mods/m.yang")}), 0);
    }
}

TEST_F(YangAnnot, SettingOffLeavesAnnotationsAsPlainUsages) {
    qmx_set_with_yang_metadata(false);
    {
        tesk_test::LogCapture log(LOG_DEBUG_DEBUG2);
        // With the setting off, start-up still succeeds, but it neither registers the handler nor
        // loads ietf-yang-metadata.
        ASSERT_EQ(yang_annot_init(), NO_ERR);
        EXPECT_TRUE(log.contains("\nyang_annot: ietf-yang-metadata module disabled")) << log.text();
    }
    EXPECT_FALSE(yang_annot_is_registered());
    EXPECT_EQ(qmx_find_module(X("ietf-yang-metadata"), nullptr), nullptr);

    // The same text as in the test above still loads. The usage now stays in the appinfo queue
    // under md:annotation, and the annotation queue is empty.
    Loaded r = load_m();
    ASSERT_EQ(r.res, NO_ERR) << r.log;
    EXPECT_TRUE(dlq_isEmpty(&r.mod->annotationQ));
    EXPECT_NE(qmx_find_appinfo(&r.mod->appinfoQ, X("md"), X("annotation")), nullptr)
        << "kept as an ordinary extension usage";
    EXPECT_FALSE(r.logged("yang_annot: consume")) << r.log;
}

// ietf-origin, when the shared IETF collection is there beside the project, defines its
// "origin" annotation.
TEST_F(YangAnnot, SharedIetfOriginDefinesItsAnnotation) {
    const std::filesystem::path shared = shared_ietf_dir();
    if (!std::filesystem::is_directory(shared)) {
        GTEST_SKIP() << "no shared IETF modules at " << shared.string();
    }
    restart_on(shared);
    qmx_set_with_yang_metadata(true);
    ASSERT_EQ(yang_annot_init(), NO_ERR);
    Loaded r = load_file("ietf-origin", LOG_DEBUG_WARN);
    ASSERT_EQ(r.res, NO_ERR) << r.log;
    auto *annot = dlq_firstRec<typ_template_t>(&r.mod->annotationQ);
    ASSERT_NE(annot, nullptr);
    EXPECT_EQ(S(annot->name), "origin");
    // The type is an identity reference here, so annotations are not limited to plain types such
    // as the string in module m.
    EXPECT_EQ(typ_get_basetype(&annot->typdef), QMX_BT_IDREF);
}

TEST_F(YangAnnot, CallbackRefusesMissingArguments) {
    // The name alone is not enough: with the other pointers null the callback returns an error.
    EXPECT_EQ(yang_annot_callback(nullptr, nullptr, nullptr, nullptr, nullptr, X("a"), 0, nullptr),
              ERR_MISSING_PARAMETER);
}

}  // namespace
