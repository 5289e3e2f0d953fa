// The XML reader inside a started library: "key" attributes of edit requests are XPath key
// predicates, checked while their element is read against the document's own prefixes.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "qmx_init.h"
#include "qmx_lookup.h"
#include "qmxmod_load.h"
#include "support/test_util.h"
#include "val.h"
#include "xml_parse.h"

namespace {

using tesk_test::EnvGuard;
using tesk_test::TempDir;
using tesk_test::X;

// Starts the library for each test, loads a one-list module written to a temporary directory, and
// parses documents whose single entry carries the attributes under test. SetUp puts the module and
// the two environment variables in place before qmx_init, and loads ex only after it. parse() adds
// the given attributes to an entry that already asks for yang:insert="after", then notes in
// key_parsed_ whether the value came back with a parsed predicate.
class XmlParseStarted : public ::testing::Test {
protected:
    void SetUp() override {
        const char *src = std::getenv("TESK_SOURCE_DIR");
        // Without TESK_SOURCE_DIR the path is relative, so the test then has to run from the
        // source root.
        const std::string modules = std::string(src ? src : ".") + "/netconf/modules";
        std::ofstream(tmp_.file("ex.yang"))
            << "module ex { yang-version 1.1; namespace \"urn:ex\"; prefix ex;\n"
               "  container top { list entry { key name; leaf name { type string; } "
               "ordered-by user; } } }\n";
        home_ = std::make_unique<EnvGuard>("HOME", tmp_.str().c_str());
        modpath_ = std::make_unique<EnvGuard>("DARAREZ_MODPATH", (tmp_.str() + ":" + modules).c_str());
        char prog[] = "prog";
        char *argv[] = {prog, nullptr};
        ASSERT_EQ(qmx_init(FALSE, TRUE, LOG_DEBUG_NONE, FALSE, TRUE, FALSE, nullptr, 1, argv), NO_ERR);
        qmx_module_t *mod = nullptr;
        ASSERT_EQ(qmxmod_load_module(X("ex"), nullptr, nullptr, &mod), NO_ERR);
        top_ = qmx_find_object(mod, X("top"));
        ASSERT_NE(top_, nullptr);
    }
    void TearDown() override { qmx_cleanup(); }

    status_t parse(const std::string &entry_attrs) {
        const std::string doc =
            "<top xmlns=\"urn:ex\" xmlns:yang=\"urn:ietf:params:xml:ns:yang:1\" "
            "xmlns:ex=\"urn:ex\"><entry yang:insert=\"after\" " +
            entry_attrs + "><name>a</name></entry></top>";
        dlq_hdr_t q;
        dlq_createSQue(&q);
        const status_t res = xml_parse_buffer(X(doc.c_str()), top_, &q);
        // key_parsed_ changes only when a value came back; after a parse that leaves the queue
        // empty it still holds the earlier answer.
        if (val_value_t *top = dlq_firstRec<val_value_t>(&q)) {
            val_value_t *entry = val_get_first_child(top);
            key_parsed_ = entry && val_editvars(entry) && val_editvars(entry)->insertxpcb;
        }
        val_clean_valQ(&q);
        return res;
    }

    TempDir tmp_;
    // The guards are members, so the environment stays set until after TearDown has called
    // qmx_cleanup.
    std::unique_ptr<EnvGuard> home_;
    std::unique_ptr<EnvGuard> modpath_;
    obj_template_t *top_ = nullptr;
    bool key_parsed_ = false;
};

TEST_F(XmlParseStarted, KeyAttributeIsACheckedKeyPredicate) {
    EXPECT_EQ(parse("yang:key=\"[ex:name='b']\""), NO_ERR);
    EXPECT_TRUE(key_parsed_) << "the parsed predicate goes with the edit";
    // Each row breaks the accepted predicate in one way: no closing bracket, a prefix zz that the
    // document does not declare, no brackets. The undeclared prefix is reported as a syntax error
    // too.
    struct Row {
        const char *attrs;
        status_t want;
    } rows[] = {
        {"yang:key=\"[ex:name='b'\"", ERR_INVALID_XPATH_EXPRESSION_SYNTAX},
        {"yang:key=\"[zz:name='b']\"", ERR_INVALID_XPATH_EXPRESSION_SYNTAX},
        {"yang:key=\"ex:name='b'\"", ERR_INVALID_XPATH_EXPRESSION_SYNTAX},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(parse(r.attrs), r.want) << r.attrs;
    }
}

}  // namespace
