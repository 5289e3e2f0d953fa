// Text that XML easily alters, read, written as a document and read again: values over
// several lines, carriage returns, whitespace-only values and keys. What is written must read
// back into an equal tree, be written again the same, and be valid for yanglint.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qmx/yang_module_fixture.h"
#include "qmx_lookup.h"
#include "val.h"
#include "val_child.h"
#include "val_cmp.h"
#include "val_util.h"
#include "xml_parse.h"
#include "xml_rd.h"
#include "xml_wr.h"

namespace {

using tesk_test::S;
using tesk_test::X;

constexpr const char *kTxModule =
    "module tx {\n  yang-version 1.1;\n  namespace \"urn:t:tx\";\n  prefix tx;\n"
    "  container c {\n"
    "    leaf d { type string; }\n"
    "    list l { key k; leaf k { type string; } leaf v { type string; } }\n"
    "    anyxml ax;\n"
    "  }\n}\n";

class XmlTextRoundTripPeer : public yang_module_fixture::ModuleText {
protected:
    void SetUp() override {
        dlq_createSQue(&trees_);
        ModuleText::SetUp();
        yang_module_fixture::Loaded tx = load("tx", kTxModule);
        ASSERT_EQ(tx.res, NO_ERR) << tx.log;
        top_ = qmx_find_object(tx.mod, X("c"));
        ASSERT_NE(top_, nullptr);
    }
    void TearDown() override {
        while (auto *v = dlq_dequeRec<val_value_t>(&trees_)) {
            val_free_value(v);
        }
        ModuleText::TearDown();
    }
    // Our verdict on a document, and the tree it gives (kept until the test ends).
    status_t parse(const std::string &doc, val_value_t **tree) {
        dlq_hdr_t q;
        dlq_createSQue(&q);
        const status_t res = xml_parse_buffer(X(doc.c_str()), top_, &q);
        *tree = dlq_dequeRec<val_value_t>(&q);
        EXPECT_TRUE(dlq_isEmpty(&q));
        if (*tree) {
            EXPECT_EQ(val_build_index_chains_top(*tree), NO_ERR);
            dlq_enque(&(*tree)->qhdr, &trees_);
        }
        return res;
    }
    val_value_t *read(const std::string &doc) {
        val_value_t *tree = nullptr;
        EXPECT_EQ(parse(doc, &tree), NO_ERR) << doc;
        return tree;
    }
    // Written as an indented document (output mode 2), the way an edited subtree is saved.
    std::string write(val_value_t *val, const std::string &name) {
        const std::string path = p(name);
        dlq_hdr_t attrs;
        dlq_createSQue(&attrs);
        EXPECT_EQ(xml_wr_file(X(path.c_str()), val, &attrs, true, true, true, true, false, 0, 2), NO_ERR);
        return path;
    }
    // Written, read back equal, written again the same, and accepted by yanglint as
    // configuration; the text written is returned.
    std::string round_trip(val_value_t *tree, const std::string &name) {
        const std::string first = write(tree, name + "-1.xml");
        const std::string text = tesk_test::read_file(first);
        val_value_t *again = read(text);
        EXPECT_NE(again, nullptr);
        if (!again) {
            return text;
        }
        EXPECT_EQ(val_compare(tree, again), 0) << text;
        EXPECT_EQ(tesk_test::read_file(write(again, name + "-2.xml")), text);
        if (has_yanglint()) {
            const auto lint = tesk_test::run_program_output(
                {"yanglint", "-p", p("mods"), "-t", "config", p("mods/tx.yang"), first});
            EXPECT_TRUE(lint.has_value());
            EXPECT_EQ(lint ? lint->status : -1, 0) << (lint ? lint->out : "") << text;
        }
        return text;
    }
    // The text of a child leaf of a node.
    static std::string leaf(val_value_t *parent, const char *name) {
        val_value_t *ch = val_find_child(parent, X("tx"), X(name));
        return ch && ch->btyp == QMX_BT_STRING ? S(ch->v.str) : std::string("<none>");
    }

    obj_template_t *top_ = nullptr;
    dlq_hdr_t trees_;
};

TEST_F(XmlTextRoundTripPeer, MultiLineAndCarriageReturnTextIsWrittenAsItIs) {
    val_value_t *tree = read(
        "<c xmlns=\"urn:t:tx\"><d>line one\n  line two&#13;\nthree\n</d>"
        "<l><k>a&#13;b</k><v>\n\nx\r\ny</v></l></c>");
    ASSERT_NE(tree, nullptr);
    ASSERT_EQ(leaf(tree, "d"), "line one\n  line two\r\nthree\n");
    val_value_t *entry = val_find_child(tree, X("tx"), X("l"));
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(leaf(entry, "k"), "a\rb");
    ASSERT_EQ(leaf(entry, "v"), "\n\nx\ny");  // a raw CR LF is read as a newline
    const std::string text = round_trip(tree, "lines");
    EXPECT_NE(text.find("<d>line one\n  line two&#13;\nthree\n</d>"), std::string::npos) << text;
    EXPECT_NE(text.find("<k>a&#13;b</k>"), std::string::npos) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos) << "no raw carriage return: " << text;
}

// Whitespace-only text is a value like any other: a leaf of blanks keeps them, and list
// entries keyed by one and by two blanks stay two entries. Read directly and read ahead.
TEST_F(XmlTextRoundTripPeer, WhitespaceOnlyValuesAndKeysStay) {
    const std::string doc =
        "<c xmlns=\"urn:t:tx\">\n  <d>   </d>\n  <l>\n    <k> </k>\n    <v>\t</v>\n  </l>\n"
        "  <l><k>  </k><v>x</v></l>\n</c>\n";
    const size_t saved = xml_get_read_ahead_min();
    for (size_t ahead : {size_t{0}, size_t{1}}) {
        SCOPED_TRACE(ahead ? "read ahead" : "read directly");
        xml_set_read_ahead_min(ahead);
        val_value_t *tree = read(doc);
        ASSERT_NE(tree, nullptr);
        EXPECT_EQ(leaf(tree, "d"), "   ");
        std::vector<std::string> keys;
        std::vector<std::string> values;
        for (val_value_t *e = val_find_child(tree, X("tx"), X("l")); e;
             e = val_find_next_child(tree, X("tx"), X("l"), e)) {
            keys.push_back(leaf(e, "k"));
            values.push_back(leaf(e, "v"));
        }
        EXPECT_EQ(keys, (std::vector<std::string>{" ", "  "}));
        EXPECT_EQ(values, (std::vector<std::string>{"\t", "x"}));
        const std::string text = round_trip(tree, ahead ? "blank-a" : "blank-d");
        EXPECT_NE(text.find("<d>   </d>"), std::string::npos) << text;
    }
    xml_set_read_ahead_min(saved);
    // The layout of a container written with nothing in it is no text of the container.
    val_value_t *empty = read("<c xmlns=\"urn:t:tx\">\n  \n</c>");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(val_get_first_child(empty), nullptr);
}

// A document type or an entity reference ends the parse with an error, from a buffer and
// from a file, read directly and read ahead; no entity is loaded or expanded.
TEST_F(XmlTextRoundTripPeer, DocumentTypesAndEntitiesAreRefusedByTheDataReaders) {
    tesk_test::write_file(p("secret.txt"), "SECRET");
    const std::string body = "<c xmlns=\"urn:t:tx\"><d>a&e;b</d></c>";
    const std::string docs[] = {
        "<!DOCTYPE c [<!ENTITY e \"zz\">]>" + body,
        "<!DOCTYPE c [<!ENTITY e SYSTEM \"file://" + p("secret.txt") + "\">]>" + body,
        "<!DOCTYPE c SYSTEM \"file://" + p("secret.txt") + "\"><c xmlns=\"urn:t:tx\"><d>x</d></c>",
        "<!DOCTYPE c [<!ENTITY e \"zz\">]><c xmlns=\"urn:t:tx\"><d>x</d></c>",
        body,
        "<c xmlns=\"urn:t:tx\"><ax><y a=\"&e;\"/></ax></c>",
    };
    const size_t saved = xml_get_read_ahead_min();
    for (const std::string &doc : docs) {
        for (size_t ahead : {size_t{0}, size_t{1}}) {
            SCOPED_TRACE(doc + (ahead ? " (read ahead)" : " (read directly)"));
            xml_set_read_ahead_min(ahead);
            val_value_t *tree = nullptr;
            EXPECT_EQ(parse(doc, &tree), ERR_XML_READER_READ_FAILED);
            tesk_test::write_file(p("bad.xml"), doc);
            dlq_hdr_t q;
            dlq_createSQue(&q);
            EXPECT_EQ(xml_parse_file(p("bad.xml").c_str(), top_, &q), ERR_XML_READER_READ_FAILED);
            EXPECT_TRUE(dlq_isEmpty(&q));
        }
    }
    xml_set_read_ahead_min(saved);
    // yanglint's verdict on the same documents is a refusal too
    if (has_yanglint()) {
        for (const std::string &doc : docs) {
            tesk_test::write_file(p("bad.xml"), doc);
            EXPECT_NE(tesk_test::run_program(
                          {"yanglint", "-p", p("mods"), "-t", "config", p("mods/tx.yang"), p("bad.xml")}),
                      0)
                << doc;
        }
    }
}

// A folder is no XML file: the status says so, and libxml2 prints nothing of its own.
TEST_F(XmlTextRoundTripPeer, FolderIsRefusedWithoutLibxml2Output) {
    std::filesystem::create_directories(p("folder.xml"));
    dlq_hdr_t q;
    dlq_createSQue(&q);
    testing::internal::CaptureStderr();
    const status_t res = xml_parse_file(p("folder.xml").c_str(), top_, &q);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(res, ERR_XML_READER_START_FAILED);
    EXPECT_TRUE(dlq_isEmpty(&q));
    EXPECT_EQ(err.find("I/O error"), std::string::npos) << err;
}

}  // namespace
