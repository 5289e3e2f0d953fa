// XML element writers: prefixes and declarations in both namespace modes, duplicate
// declarations, attribute line fitting, escaped namespace URIs, QName and empty elements.

#include "xml_wr.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "def_reg.h"
#include "ses.h"
#include "support/test_util.h"
#include "xml_msg.h"
#include "xml_rd.h"
#include "xmlns.h"

namespace {

using tesk_test::X;

// Each test calls the element writers on an internal session whose output stream is a memory
// buffer, then compares the exact text, line breaks and indentation included. The writers decide
// on a declaration from the parent and element namespace ids they are given, and the flags in msg_
// choose between default and prefixed names. The attribute queue belongs to the fixture, which
// empties it after each test.
class XmlWrTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(tesk_test::start_registries(), NO_ERR);
        a_ = reg("urn:a", "a", "ma");
        b_ = reg("urn:b", "b", "mb");
        scb_ = ses_new_internal_scb();
        scb_->fp = open_memstream(&buf_, &len_);
        xml_msg_init_hdr(&msg_);
        dlq_createSQue(&attrs_);
    }
    void TearDown() override {
        while (auto *a = dlq_dequeRec<xml_attr_t>(&attrs_)) {
            xml_free_attr(a);
        }
        xml_msg_clean_hdr(&msg_);
        // The stream can still move the buffer while it is open, so the buffer is freed only after
        // the session that holds the stream.
        ses_free_scb(scb_);
        std::free(buf_);
        tesk_test::stop_registries();
    }
    static xmlns_id_t reg(const char *uri, const char *pfix, const char *mod) {
        xmlns_id_t id = 0;
        EXPECT_EQ(xmlns_register_ns(X(uri), X(pfix), X(mod), nullptr, &id), NO_ERR);
        return id;
    }
    std::string text() {
        // open_memstream brings buf_ and len_ up to date only on a flush or close. The text is
        // returned as a copy since later output may move the buffer.
        std::fflush(scb_->fp);
        return std::string(buf_, len_);
    }

    xmlns_id_t a_ = 0;
    xmlns_id_t b_ = 0;
    ses_scb_t *scb_ = nullptr;
    char *buf_ = nullptr;
    size_t len_ = 0;
    xml_msg_hdr_t msg_{};
    dlq_hdr_t attrs_;
    tesk_test::AllocBalance balance_;
};

TEST_F(XmlWrTest, DefaultNamespaceMode) {
    // Parent id 0 means no namespace is in scope, so top declares urn:a. The child same has equal
    // ids and declares nothing, while other changes to urn:b and declares that.
    xml_wr_begin_elem(scb_, &msg_, 0, a_, X("top"), 0);
    xml_wr_begin_elem(scb_, &msg_, a_, a_, X("same"), 2);
    xml_wr_string_elem(scb_, &msg_, X("x<y&z"), a_, b_, X("other"), nullptr, false, 4);
    xml_wr_end_elem(scb_, &msg_, a_, X("same"), 2);
    xml_wr_end_elem(scb_, &msg_, a_, X("top"), 0);
    EXPECT_EQ(text(),
              "\n<top xmlns=\"urn:a\">\n  <same>\n    <other xmlns=\"urn:b\">x&lt;y&amp;z</other>\n  "
              "</same>\n</top>");
}

TEST_F(XmlWrTest, PrefixMode) {
    msg_.flags |= XML_MSG_FL_PREFIX;
    // An indent of -1 keeps everything on one line, as the expected text shows.
    xml_wr_begin_elem(scb_, &msg_, 0, a_, X("top"), -1);
    xml_wr_uint_elem(scb_, &msg_, 42, a_, b_, X("n"), nullptr, false, -1);
    xml_wr_empty_elem(scb_, &msg_, a_, a_, X("e"), -1);
    xml_wr_end_elem(scb_, &msg_, a_, X("top"), -1);
    EXPECT_EQ(text(), "<a:top xmlns:a=\"urn:a\"><b:n xmlns:b=\"urn:b\">42</b:n><a:e/></a:top>");
}

TEST_F(XmlWrTest, DuplicateDeclarationSkipped) {
    // The queue already declares urn:a, and with parent id 0 the writer needs that same
    // declaration. Two equal xmlns attributes would not be well-formed XML.
    ASSERT_EQ(xml_add_xmlns_attr(&attrs_, a_, nullptr), NO_ERR);
    tesk_test::LogCapture log(LOG_DEBUG_DEBUG3);
    xml_wr_begin_elem_ex(scb_, &msg_, 0, a_, X("top"), &attrs_, true, -1, true);
    EXPECT_EQ(text(), "<top xmlns=\"urn:a\"/>");
    EXPECT_TRUE(log.contains("xml_wr: skip xmlns duplicate")) << log.text();
}

TEST_F(XmlWrTest, AttributePastTheLineLimitStartsANewLine) {
    ASSERT_EQ(xml_add_attr(&attrs_, 0, X("short"), X("1")), NO_ERR);
    // The first line is 14 characters long with short="1"; a space and the 67 characters of the
    // long attribute would make it 82. Continuation lines are indented two more than the element.
    const std::string longval(60, 'v');
    ASSERT_EQ(xml_add_attr(&attrs_, 0, X("long"), X(longval.c_str())), NO_ERR);
    xml_wr_begin_elem_ex(scb_, &msg_, a_, a_, X("e"), &attrs_, true, 2, true);
    EXPECT_EQ(text(), "\n  <e short=\"1\"\n    long=\"" + longval + "\"\n    xmlns=\"urn:a\"/>");
}

TEST_F(XmlWrTest, NamespaceUriFromADeviceIsEscaped) {
    xmlns_id_t t = 0;
    ASSERT_EQ(xmlns_register_temp_ns(X("urn:x?a=1&b=\"<\""), X("t"), &t), NO_ERR);
    xml_wr_empty_elem(scb_, &msg_, 0, t, X("e"), -1);
    EXPECT_EQ(text(), "<e xmlns=\"urn:x?a=1&amp;b=&quot;&lt;&quot;\"/>");
}

TEST_F(XmlWrTest, QnameElementDeclaresItsContentNamespace) {
    // The content is a QName, so it needs a prefix even in default mode: a bare ident would belong
    // to urn:a, the default namespace here.
    xml_wr_qname_elem(scb_, &msg_, b_, X("ident"), a_, a_, X("type"), nullptr, false, -1, false);
    EXPECT_EQ(text(), "<type xmlns=\"urn:a\" xmlns:b=\"urn:b\">b:ident</type>");
}

TEST_F(XmlWrTest, OmittedNamespacesAndPrettyEmptyElements) {
    // Parent id 0 would normally force a declaration on e; this setting suppresses it.
    ses_set_omit_xmlns(scb_, true);
    ses_set_mode(scb_, SES_MODE_XMLDOC);
    xml_wr_empty_elem(scb_, &msg_, 0, a_, X("e"), 0);
    xml_wr_empty_elem(scb_, &msg_, a_, a_, X("deep"), 6);
    xml_wr_begin_elem(scb_, &msg_, a_, a_, X("next"), 0);
    // no blank line after an empty element
    EXPECT_EQ(text(), "\n<e/>\n      <deep/>\n<next>");
}

TEST_F(XmlWrTest, FailedOutputWritesNothingMore) {
    scb_->output_error = true;
    // With the error already set, neither the start tag nor its matching end tag may reach the
    // stream.
    xml_wr_begin_elem(scb_, &msg_, 0, a_, X("top"), 0);
    xml_wr_end_elem(scb_, &msg_, a_, X("top"), 0);
    EXPECT_EQ(text(), "");
}

}  // namespace
