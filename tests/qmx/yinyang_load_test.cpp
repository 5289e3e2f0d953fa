// YIN and YANG forms of the same IETF modules loaded through the module parser give equal
// records: header, revisions, imports, extension usages, features with their if-features,
// identities with their bases. The YIN forms are written by yanglint.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "ext.h"
#include "qmx.h"
#include "qmx_appinfo.h"
#include "qmx_feature.h"
#include "qmx_settings.h"
#include "qmxmod_fixture.h"
#include "support/run_program.h"
#include "support/test_util.h"
#include "yang_pcb.h"

namespace {

namespace fs = std::filesystem;
using tesk_test::S;
using tesk_test::X;

std::string modules_dir() {
    const char *src = std::getenv("TESK_SOURCE_DIR");
    return (fs::path(src ? src : ".") / "tests" / "qmx" / "yinyang_modules").string();
}

// Text as both forms can carry it: the tokenizer keeps deep indentation as tabs where
// yanglint writes spaces, and yanglint writes line breaks inside attribute values as they
// are, which XML reads back as spaces.
std::string comparable(const xmlChar *text) {
    std::string s = text ? S(text) : "-";
    for (size_t at = s.find('\t'); at != std::string::npos; at = s.find('\t', at)) {
        s.replace(at, 1, 8, ' ');
    }
    std::replace(s.begin(), s.end(), '\n', ' ');
    return s;
}

std::string appinfo_of(const dlq_hdr_t *que) {
    std::string out;
    for (const auto *a = dlq_firstRec<qmx_appinfo_t>(que); a; a = dlq_nextRec(a)) {
        out += " ext(" + comparable(a->prefix) + ":" + comparable(a->name) + "=" + comparable(a->value) + ")";
    }
    return out;
}

std::string iffeatures_of(const dlq_hdr_t *que) {
    std::string out;
    for (const auto *iff = dlq_firstRec<qmx_iffeature_t>(que); iff; iff = dlq_nextRec(iff)) {
        out += " if(" + comparable(iff->prefix) + ":" + comparable(iff->name) + "->" +
               (iff->feature ? S(iff->feature->name) : "unresolved") + ")";
    }
    return out;
}

// Everything the parser keeps of a module's header, linkage, features and identities.
std::string records_of(const qmx_module_t *mod) {
    std::string out = "module " + S(mod->name) + " prefix " + S(mod->prefix) + " ns " + comparable(mod->ns) +
                      " langver " + std::to_string(mod->langver) + " revision " + comparable(mod->version) +
                      "\norganization " + comparable(mod->organization) + "\ncontact " +
                      comparable(mod->contact_info) + "\ndescr " + comparable(mod->descr) + "\nref " +
                      comparable(mod->ref) + "\n" + appinfo_of(&mod->appinfoQ) + "\n";
    for (const auto *r = dlq_firstRec<qmx_revhist_t>(&mod->revhistQ); r; r = dlq_nextRec(r)) {
        out += "revision " + comparable(r->version) + " " + comparable(r->descr) + " " + comparable(r->ref) +
               "\n";
    }
    for (const auto *i = dlq_firstRec<qmx_import_t>(&mod->importQ); i; i = dlq_nextRec(i)) {
        out += "import " + comparable(i->module) + " " + comparable(i->prefix) + " " +
               comparable(i->revision) + appinfo_of(&i->appinfoQ) + "\n";
    }
    for (const auto *f = dlq_firstRec<qmx_feature_t>(&mod->featureQ); f; f = dlq_nextRec(f)) {
        out += "feature " + S(f->name) + " status " + std::to_string(f->status) + " " + comparable(f->descr) +
               " " + comparable(f->ref) + iffeatures_of(&f->iffeatureQ) + appinfo_of(&f->appinfoQ) + "\n";
    }
    for (const auto *id = dlq_firstRec<qmx_identity_t>(&mod->identityQ); id; id = dlq_nextRec(id)) {
        out += "identity " + S(id->name) + " status " + std::to_string(id->status) + " " +
               comparable(id->descr) + " " + comparable(id->ref);
        for (const auto *b = dlq_firstRec<qmx_identity_base_t>(&id->baseQ); b; b = dlq_nextRec(b)) {
            out += " base(" + comparable(b->prefix) + ":" + comparable(b->name) + "->" +
                   (b->identity ? S(b->identity->modname) + ":" + S(b->identity->name) : "unresolved") + ")";
        }
        out +=
            iffeatures_of(qmx_get_identity_iffeatureQ(id)) + appinfo_of(qmx_get_identity_appinfoQ(id)) + "\n";
    }
    out += "typedefs " + std::to_string(dlq_count(&mod->typeQ)) + " extensions " +
           std::to_string(dlq_count(&mod->extensionQ)) + "\n";
    return out;
}

class YinLoad : public qmxmod_test::ModFiles, public ::testing::WithParamInterface<const char *> {
protected:
    void SetUp() override {
        ModFiles::SetUp();
        // Descriptions and references are kept, so that they are compared too.
        char *argv[] = {const_cast<char *>("yinyang-load-test"), nullptr};
        qmx_settings_init(FALSE, TRUE, FALSE, 1, argv);
        yang_set_parse_entry(nullptr);
        const char *src = std::getenv("TESK_SOURCE_DIR");
        set_env("DARAREZ_MODPATH", modules_dir() + ":" + (src ? std::string(src) : ".") + "/netconf/modules");
        start();
    }

    void TearDown() override {
        ModFiles::TearDown();
        qmx_settings_cleanup();
    }

    // Parses one file as the top module and describes it; the registry is emptied after.
    std::string load(const std::string &file, boolean isyang) {
        tesk_test::LogCapture log(LOG_DEBUG_ERROR);
        yang_pcb_t *pcb = yang_new_pcb();
        status_t res = yang_parse_from_filespec(X(file.c_str()), pcb, YANG_PT_TOP, isyang);
        EXPECT_EQ(res, NO_ERR) << file << "\n" << log.text();
        std::string out = pcb->top ? records_of(pcb->top) : "no module";
        yang_free_pcb(pcb);
        qmx_registry_cleanup();
        qmx_reset_cur_modQ();
        return out;
    }
};

TEST_P(YinLoad, BothFormsGiveEqualRecords) {
    const std::string yang = modules_dir() + "/" + GetParam() + ".yang";
    const std::string yin = p(std::string(GetParam()) + ".yin");
    const int rc = tesk_test::run_program({"yanglint", "-f", "yin", "-p", modules_dir(), "-o", yin, yang});
    if (rc == -1 && !fs::exists(yin)) {
        GTEST_SKIP() << "yanglint is not installed";
    }
    ASSERT_EQ(rc, 0);
    const std::string from_yang = load(yang, TRUE);
    const std::string from_yin = load(yin, FALSE);
    // Descriptions were kept: the comparison covers them.
    EXPECT_EQ(from_yang.find("\ndescr -\n"), std::string::npos) << from_yang;
    EXPECT_EQ(from_yin, from_yang);
}

INSTANTIATE_TEST_SUITE_P(Ietf, YinLoad,
                         ::testing::Values("ietf-interfaces@2014-05-08", "iana-if-type@2014-05-08",
                                           "ietf-system@2014-08-06"));

}  // namespace
