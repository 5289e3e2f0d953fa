// XML documents into value trees beside yanglint: documents that the peer refuses as
// configuration data are refused here too, and documents it takes are read here. The schema
// is written once as YANG for the peer and built the same way in memory for this side.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "def_reg.h"
#include "log.h"
#include "obj.h"
#include "qmx/obj_test_builders.h"
#include "qmx/yang_typ_fixture.h"
#include "support/run_program.h"
#include "support/test_util.h"
#include "typ.h"
#include "typ_base.h"
#include "val.h"
#include "xml_parse.h"
#include "xmlns.h"

namespace {

using tesk_test::TempDir;
using tesk_test::X;

// Both sides use this URI: the peer's module declares it, and SetUp registers it and gives its id
// to the module built in memory.
constexpr const char *EX_URI = "urn:example:parse";

// The same text goes into the peer's module and through types_, so a type changed here changes on
// both sides. A new type also needs a leaf in peer_module and its name in the SetUp loop.
constexpr const char *TYPES = R"(
    typedef i8 { type int8; }
    typedef d2 { type decimal64 { fraction-digits 2; } }
    typedef s3 { type string { length 0..3; } }
    typedef en { type enumeration { enum one; enum two; } }
    typedef bin { type binary; }
    typedef b { type boolean; }
)";

// The same leaves for the peer: each named after its type.
std::string peer_module() {
    return std::string("module ex { yang-version 1.1; namespace \"") + EX_URI + "\"; prefix ex;\n" + TYPES +
           "container top { leaf i8 { type i8; } leaf d2 { type d2; } leaf s3 { type s3; } leaf en { type "
           "en; }\n"
           "  leaf bin { type bin; } leaf b { type b; } } }\n";
}

class XmlParsePeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // This check comes before any global state is touched. TearDown runs even after a skip,
        // and started_, still false then, makes it leave the registries and the log level alone.
        if (!tesk_test::run_program_output({"yanglint", "--version"}, std::chrono::seconds(10))) {
            GTEST_SKIP() << "yanglint is not installed";
        }
        saved_level_ = log_get_log_level();
        log_set_log_level(LOG_DEBUG_NONE);
        ASSERT_EQ(tesk_test::start_registries(), NO_ERR);
        ASSERT_EQ(typ_load_basetypes(), NO_ERR);
        ASSERT_EQ(xmlns_register_ns(X(EX_URI), X("ex"), X("ex"), nullptr, &ex_id_), NO_ERR);
        ASSERT_EQ(types_.read(TYPES), NO_ERR);
        ASSERT_EQ(types_.resolve(), NO_ERR);
        mod_ = schema_.module("ex", "ex");
        mod_->nsid = ex_id_;
        top_ = schema_.make(OBJ_KIND_CONTAINER, "top", nullptr, mod_);
        for (const char *name : {"i8", "d2", "s3", "en", "bin", "b"}) {
            obj_template_t *leaf = schema_.leaf(name, top_);
            // The leaf's first type definition is cleaned before it is set up again as a named one
            // that points to the typedef of the same name in types_.
            typ_clean_typdef(leaf->def.leaf->typdef);
            typ_init_named(leaf->def.leaf->typdef);
            typ_set_named_template(leaf->def.leaf->typdef, types_.typ(name));
        }
        std::ofstream(dir_.file("ex.yang")) << peer_module();
        started_ = true;
    }
    void TearDown() override {
        if (!started_) {
            return;
        }
        typ_unload_basetypes();
        tesk_test::stop_registries();
        log_set_log_level(saved_level_);
    }

    bool peer_accepts(const std::string &doc) {
        // The temporary stream is closed at the end of this statement, so the document is complete
        // on disk before yanglint opens it.
        std::ofstream(dir_.file("doc.xml")) << doc;
        auto result = tesk_test::run_program_output(
            {"yanglint", "-t", "config", dir_.file("ex.yang"), dir_.file("doc.xml")},
            std::chrono::seconds(10));
        // A program that could not be run would otherwise look like a refusal and let the bad
        // documents pass.
        EXPECT_TRUE(result.has_value());
        return result && result->status == 0;
    }
    status_t ours(const std::string &doc) {
        dlq_hdr_t q;
        dlq_createSQue(&q);
        status_t res = xml_parse_buffer(X(doc.c_str()), top_, &q);
        // The tests need the status alone, so any tree that was read is released here.
        val_clean_valQ(&q);
        return res;
    }

    bool started_ = false;
    log_debug_t saved_level_ = LOG_DEBUG_NONE;
    TempDir dir_;
    // types_ is built from mods_, so mods_ has to be declared first.
    schema_build::Modules mods_;
    yang_typ_fixture::TypeModule types_{mods_, "t"};
    obj_build::Schema schema_;
    qmx_module_t *mod_ = nullptr;
    obj_template_t *top_ = nullptr;
    xmlns_id_t ex_id_ = 0;
};

std::string doc(const std::string &body, const char *uri = EX_URI) {
    return std::string("<top xmlns=\"") + uri + "\">" + body + "</top>";
}

// Each document breaks one rule. For example, 200 is above the int8 maximum of 127, 1.234 has
// three fraction digits where two are allowed, and the s3 value has four characters where three
// are allowed. Any error status from our side will do, as yanglint reports only success or failure
// here.
TEST_F(XmlParsePeerTest, BadDocumentsAreRefusedByBoth) {
    const std::vector<std::string> bad = {
        doc("<zz>1</zz>"),
        doc("<i8>1</i8>", "urn:nobody"),
        doc("<i8>0x10</i8>"),
        doc("<i8>200</i8>"),
        doc("<d2>1.234</d2>"),
        doc("<en>three</en>"),
        doc("<s3>\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9</s3>"),
        doc("<bin>!!!</bin>"),
        doc("text"),
        doc("<b>yes</b>"),
    };
    for (const std::string &text : bad) {
        EXPECT_FALSE(peer_accepts(text)) << text;
        EXPECT_NE(ours(text), NO_ERR) << text;
    }
}

// These sit on the edges of the types: -128 is the lowest int8, and the empty s3 has the minimum
// length 0. Lengths count characters after decoding, so three two-byte letters fit in s3, and so
// does the escaped value, which is ten bytes in the document and three characters once read.
TEST_F(XmlParsePeerTest, GoodDocumentsAreReadByBoth) {
    const std::vector<std::string> good = {
        doc("<i8>-128</i8><d2>1.5</d2><s3>\xc3\xa9\xc3\xa9\xc3\xa9</s3><en>two</en><bin>QUJD</bin><b>true</"
            "b>"),
        doc("<s3/>"),
        doc("<s3>&lt;&amp;\"</s3>"),
        doc(""),
    };
    for (const std::string &text : good) {
        EXPECT_TRUE(peer_accepts(text)) << text;
        EXPECT_EQ(ours(text), NO_ERR) << text;
    }
}

// Listed differences, each ours by design: a boolean written as 1 or 0 is taken (the text
// setter reads both forms, and the engine's own files use them).
TEST_F(XmlParsePeerTest, KnownDifferences) {
    for (const std::string &text : {doc("<b>1</b>"), doc("<b>0</b>")}) {
        // The peer's refusal is checked as well, so a yanglint that takes these forms fails the
        // test and shows that the listed difference is gone.
        EXPECT_FALSE(peer_accepts(text)) << text;
        EXPECT_EQ(ours(text), NO_ERR) << text;
    }
}

}  // namespace
