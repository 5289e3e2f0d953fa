// Text that XML easily alters, read, written as a document and read again: values over
// several lines, carriage returns, whitespace-only values and keys. What is written must read
// back into an equal tree, be written again the same, and be valid for yanglint.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "qmx/yang_module_fixture.h"
#include "qmx_lookup.h"
#include "val.h"
#include "val_child.h"
#include "val_cmp.h"
#include "val_util.h"
#include "xml_parse.h"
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

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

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
        const std::string text = slurp(first);
        val_value_t *again = read(text);
        EXPECT_NE(again, nullptr);
        if (!again) {
            return text;
        }
        EXPECT_EQ(val_compare(tree, again), 0) << text;
        EXPECT_EQ(slurp(write(again, name + "-2.xml")), text);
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

}  // namespace
