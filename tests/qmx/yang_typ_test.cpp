// If-feature tests of enums, bits and annotations at run time.

#include "yang_typ.h"

#include <gtest/gtest.h>

#include "log.h"
#include "qmx/schema_build.h"
#include "support/test_util.h"
#include "typ_enum.h"

namespace {

using schema_build::Modules;
using tesk_test::X;

class YangTypTest : public ::testing::Test {
protected:
    void SetUp() override {
        qmx_feature_init();
        mod_ = mods_.module("m", "m", 2);
        on_ = Modules::feature(mod_, "on");
        off_ = Modules::feature(mod_, "off");
        off_->enabled = false;
    }
    void TearDown() override { qmx_feature_cleanup(); }

    // A parsed if-feature expression appended to the queue.
    qmx_iffeature_t *add_iff(dlq_hdr_t *que, const char *text) {
        qmx_iffeature_t *iff = qmx_new_iffeature();
        iff->name = schema_build::dup(text);
        iff->tkc = tk_new_chain();
        tk_setup_chain_feature(iff->tkc, iff->name);
        EXPECT_EQ(tk_tokenize_input(iff->tkc, mod_), NO_ERR);
        for (qmx_feature_t *f : {on_, off_}) {
            qmx_iff_ref_t *ref = qmx_new_iff_ref(nullptr, 0, f->name);
            ref->feature = f;
            dlq_enque(&ref->qhdr, &iff->refQ);
        }
        dlq_enque(&iff->qhdr, que);
        return iff;
    }

    tesk_test::AllocBalance balance_;
    Modules mods_;
    qmx_module_t *mod_ = nullptr;
    qmx_feature_t *on_ = nullptr;
    qmx_feature_t *off_ = nullptr;
};

TEST_F(YangTypTest, EnumWithoutIfFeatureIsEnabled) {
    typ_enum_t *enu = typ_new_enum(X("a"));
    EXPECT_TRUE(yang_typ_enubit_enabled(enu));
    typ_free_enum(enu);

    tesk_test::LogCapture log(LOG_DEBUG_WRITE);
    EXPECT_FALSE(yang_typ_enubit_enabled(nullptr));
    EXPECT_TRUE(log.contains("Error: INTERNAL"));
}

TEST_F(YangTypTest, EnumFollowsItsIfFeaturesAndKeepsTheAnswer) {
    typ_enum_t *on_only = typ_new_enum(X("a"));
    add_iff(&on_only->iffeatureQ, "on");
    EXPECT_TRUE(yang_typ_enubit_enabled(on_only));
    EXPECT_EQ(on_only->iffeature_cache, TYP_IFF_EVALUATED | TYP_IFF_ENABLED);
    typ_free_enum(on_only);

    typ_enum_t *enu = typ_new_enum(X("b"));
    add_iff(&enu->iffeatureQ, "on");
    qmx_iffeature_t *second = add_iff(&enu->iffeatureQ, "on and off");
    EXPECT_FALSE(yang_typ_enubit_enabled(enu));
    EXPECT_TRUE(second->evaluated);
    EXPECT_EQ(enu->iffeature_cache, TYP_IFF_EVALUATED);
    // The answer is cached in the record: a later change of the feature is not seen.
    off_->flags = QMX_FEATURE_FL_CACHED | QMX_FEATURE_FL_ENABLED;
    EXPECT_FALSE(yang_typ_enubit_enabled(enu));
    typ_free_enum(enu);
}

TEST_F(YangTypTest, AnnotationTest) {
    typ_template_t *plain = typ_new_template();
    add_iff(&plain->iffeatureQ, "off");
    EXPECT_TRUE(yang_typ_annotation_enabled(plain)) << "not an annotation";

    typ_template_t *ann = typ_new_template();
    ann->is_annotation = true;
    EXPECT_TRUE(yang_typ_annotation_enabled(ann));
    EXPECT_EQ(ann->iffeature_cache, TYP_IFF_EVALUATED | TYP_IFF_ENABLED);
    add_iff(&ann->iffeatureQ, "off");
    EXPECT_TRUE(yang_typ_annotation_enabled(ann)) << "the first answer is kept";
    ann->iffeature_cache = 0;
    EXPECT_FALSE(yang_typ_annotation_enabled(ann));
    EXPECT_EQ(ann->iffeature_cache, TYP_IFF_EVALUATED);
    typ_free_template(plain);
    typ_free_template(ann);
}

}  // namespace
