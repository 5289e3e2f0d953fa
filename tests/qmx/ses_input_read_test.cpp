// The reading side of input messages: the XML reader's callback with its prolog, and lines.

#include <gtest/gtest.h>

#include <libxml/xmlreader.h>

#include <chrono>
#include <string>
#include <vector>

#include "qmx_settings.h"
#include "ses_input.h"
#include "ses_msg.h"
#include "support/ses_feed.h"
#include "support/test_util.h"
#include "xml_rd.h"

namespace {

using tesk_test::AllocBalance;
using tesk_test::FeedSession;
using tesk_test::LogCapture;
using tesk_test::pieces_of;

// What the XML reader made of the session's first message: the names of its elements in
// document order, and whether it read to the end without error.
struct ReadDoc {
    std::vector<std::string> elements;
    size_t text = 0;  // bytes of element text
    bool complete = false;
};

ReadDoc read_document(ses_scb_t *scb) {
    ReadDoc doc;
    xmlTextReaderPtr reader = nullptr;
    if (xml_get_reader_for_session(ses_read_cb, nullptr, scb, &reader) != NO_ERR) {
        return doc;
    }
    int ret = 0;
    while ((ret = xmlTextReaderRead(reader)) == 1) {
        const int type = xmlTextReaderNodeType(reader);
        if (type == XML_READER_TYPE_ELEMENT) {
            doc.elements.emplace_back(reinterpret_cast<const char *>(xmlTextReaderConstLocalName(reader)));
        } else if (type == XML_READER_TYPE_TEXT) {
            doc.text += xmlStrlen(xmlTextReaderConstValue(reader));
        }
    }
    doc.complete = ret == 0;
    xml_free_reader(reader);
    return doc;
}

// Every way a message may begin reaches the reader as one well-formed document: with its
// own declaration, without one, after blanks, and across buffers.
TEST(SesInputReadCb, DocumentsWithAndWithoutProlog) {
    const std::string big(20000, 'x');
    const struct {
        std::string msg;
        std::vector<std::string> elements;
        size_t text;
    } cases[] = {
        {"<rpc-reply><ok/></rpc-reply>", {"rpc-reply", "ok"}, 0},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><hello/>", {"hello"}, 0},
        {"\n<?xml version=\"1.0\"?>\n<hello/>", {"hello"}, 0},
        {"  \n<?xml version=\"1.0\"?>\n<a>t</a>", {"a"}, 1},
        {"\n\n<a><b>text</b></a>\n", {"a", "b"}, 4},
        {"<a>" + big + "</a>", {"a"}, big.size()},
    };
    for (const auto &c : cases) {
        AllocBalance balance;
        FeedSession feed(QMX_PROTO_NETCONF10);
        ASSERT_EQ(feed.run(pieces_of(c.msg + "]]>]]>", 4096)).msgs.size(), 1u);
        const ReadDoc doc = read_document(feed.scb());
        EXPECT_TRUE(doc.complete) << c.msg.substr(0, 40);
        EXPECT_EQ(doc.elements, c.elements) << c.msg.substr(0, 40);
        EXPECT_EQ(doc.text, c.text) << c.msg.substr(0, 40);
    }
    xml_cleanup_parser();
}

// An HTTP response: the head is read in lines, then the body as a document from where the
// lines stopped.
TEST(SesInputReadCb, BodyAfterHeadLines) {
    AllocBalance balance;
    const std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<data><x>1</x></data>\n";
    const std::string response =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    FeedSession feed(QMX_PROTO_RESTCONF);
    ASSERT_EQ(feed.run({response}).msgs.size(), 1u);
    xmlChar line[64];
    std::vector<std::string> head;
    do {
        ASSERT_EQ(ses_get_line(line, sizeof line, feed.scb()), NO_ERR);
        head.emplace_back(reinterpret_cast<char *>(line));
    } while (head.back() != "\r\n");
    EXPECT_EQ(head.front(), "HTTP/1.1 200 OK\r\n");
    const ReadDoc doc = read_document(feed.scb());
    EXPECT_TRUE(doc.complete);
    EXPECT_EQ(doc.elements, (std::vector<std::string>{"data", "x"}));
    xml_cleanup_parser();
}

// Requests of every size, 4 among them once the message is under way, get the message's
// bytes and nothing else.
TEST(SesInputReadCb, RequestSizes) {
    AllocBalance balance;
    const std::string msg = "\n<?xml version=\"1.0\"?><a>" + std::string(9100, 'b') + "</a>";
    for (int size : {1, 3, 4, 5, 43, 4000, 20000}) {
        FeedSession feed(QMX_PROTO_NETCONF10);
        feed.run({msg + "]]>]]>"});
        std::string got;
        std::vector<char> buf(static_cast<size_t>(size));
        int n = 0;
        while ((n = ses_read_cb(feed.scb(), buf.data(), size)) > 0) {
            got.append(buf.data(), static_cast<size_t>(n));
        }
        EXPECT_EQ(n, 0) << size;
        // Only a first request of four bytes is the reader's probe.
        EXPECT_EQ(got, size == 4 ? "\n<?x" + msg : msg) << size;
    }
    FeedSession feed(QMX_PROTO_NETCONF10);
    char buf[8];
    EXPECT_EQ(ses_read_cb(feed.scb(), buf, sizeof buf), 0);
    EXPECT_EQ(ses_read_cb(nullptr, buf, sizeof buf), -1);
    feed.scb()->state = SES_ST_SHUTDOWN;
    EXPECT_EQ(ses_read_cb(feed.scb(), buf, sizeof buf), -1);
}

// A message of many buffers is not held whole while it is read: each buffer the reads have
// passed goes back to the session at once, the one being read stays, and the message behind
// it is not touched. The bytes read are the message's, whatever the request size.
TEST(SesInputReadCb, BuffersReadPastGoBackToTheSession) {
    AllocBalance balance;
    const std::string first =
        "\n<?xml version=\"1.0\"?><a>" + std::string(5 * SES_MSG_BUFFSIZE, 'b') + "</a>";
    const std::string second = "<c>" + std::string(2 * SES_MSG_BUFFSIZE, 'd') + "</c>";
    for (int size : {1000, static_cast<int>(SES_MSG_BUFFSIZE), 20000}) {
        SCOPED_TRACE(size);
        FeedSession feed(QMX_PROTO_NETCONF10);
        feed.run({first + "]]>]]>" + second + "]]>]]>"});
        ASSERT_EQ(dlq_count(&feed.scb()->msgQ), 2u);
        auto *msg = dlq_firstRec<ses_msg_t>(&feed.scb()->msgQ);
        auto *behind = dlq_nextRec(msg);
        const uint32_t buffers = dlq_count(&msg->buffQ);
        ASSERT_GE(buffers, 6u);
        std::string got;
        std::vector<char> buf(static_cast<size_t>(size));
        int n = 0;
        while ((n = ses_read_cb(feed.scb(), buf.data(), size)) > 0) {
            got.append(buf.data(), static_cast<size_t>(n));
            // what is left of the message: the buffer that gave the last byte and those after it
            const size_t passed = (got.size() - 1) / SES_MSG_BUFFSIZE;
            EXPECT_EQ(dlq_count(&msg->buffQ) + passed, buffers) << got.size();
            EXPECT_EQ(dlq_firstRec<ses_msg_buff_t>(&msg->buffQ), msg->curbuff);
        }
        EXPECT_EQ(n, 0);
        EXPECT_EQ(got, first);
        EXPECT_EQ(dlq_count(&msg->buffQ), 1u) << "the last buffer stays with its message";
        EXPECT_EQ(FeedSession::bytes_of(behind), second);
    }
}

std::vector<std::string> all_lines(ses_scb_t *scb, uint32_t size, status_t *end) {
    std::vector<std::string> lines;
    std::vector<xmlChar> buf(size);
    while ((*end = ses_get_line(buf.data(), size, scb)) == NO_ERR) {
        lines.emplace_back(reinterpret_cast<char *>(buf.data()));
    }
    return lines;
}

TEST(SesInputGetLine, Lines) {
    const struct {
        std::string msg;
        uint32_t size;
        std::vector<std::string> lines;
        bool warns;  // a full line without a blank cannot be cut
    } cases[] = {
        {"line one\nline two\nlast", 64, {"line one\n", "line two\n", "last"}, false},
        {"aaaa bbbb cccc dddd\n", 16, {"aaaa bbbb cccc ", "dddd\n"}, false},
        {"aaaaa bbbbb cccccc\n", 16, {"aaaaa bbbbb ", "cccccc\n"}, false},
        {"abcdefghijklmnopqrstuvwxyz\n", 16, {"abcdefghijklmno", "pqrstuvwxyz\n"}, true},
    };
    for (const auto &c : cases) {
        AllocBalance balance;
        LogCapture log(LOG_DEBUG_WARN);
        FeedSession feed(QMX_PROTO_NETCONF10);
        ASSERT_EQ(feed.run({c.msg + "]]>]]>"}).msgs.size(), 1u);
        status_t end = NO_ERR;
        EXPECT_EQ(all_lines(feed.scb(), c.size, &end), c.lines) << c.msg.substr(0, 30);
        EXPECT_EQ(end, ERR_EOF_REACHED);
        EXPECT_EQ(log.contains("\nWarning: could not back up input  for session"), c.warns);
    }
}

// The line cut spans two buffers, and so does the move back.
TEST(SesInputGetLine, CutAcrossBuffers) {
    AllocBalance balance;
    const std::string first(8990, 'x');
    FeedSession feed(QMX_PROTO_NETCONF10);
    ASSERT_EQ(feed.run({first + "\n12345 789012345678\n]]>]]>"}).msgs.size(), 1u);
    std::vector<xmlChar> buf(9100);
    ASSERT_EQ(ses_get_line(buf.data(), 9100, feed.scb()), NO_ERR);
    ASSERT_EQ(ses_get_line(buf.data(), 16, feed.scb()), NO_ERR);
    EXPECT_STREQ(reinterpret_cast<char *>(buf.data()), "12345 ");
    ASSERT_EQ(ses_get_line(buf.data(), 64, feed.scb()), NO_ERR);
    EXPECT_STREQ(reinterpret_cast<char *>(buf.data()), "789012345678\n");
}

TEST(SesInputGetLine, Refusals) {
    AllocBalance balance;
    xmlChar buf[16];
    FeedSession feed(QMX_PROTO_NETCONF10);
    EXPECT_EQ(ses_get_line(buf, sizeof buf, feed.scb()), ERR_EOF_REACHED);
    EXPECT_EQ(ses_get_line(buf, 15, feed.scb()), ERR_OPERATION_FAILED);
    EXPECT_EQ(ses_get_line(nullptr, sizeof buf, feed.scb()), ERR_OPERATION_FAILED);
    EXPECT_EQ(ses_get_line(buf, sizeof buf, nullptr), ERR_OPERATION_FAILED);
    feed.run({std::string(QMX_MIN_MAX_STRLEN + 10, 'a') + "]]>]]>"});
    qmx_set_max_strlen(QMX_MIN_MAX_STRLEN);
    std::vector<xmlChar> big(QMX_MIN_MAX_STRLEN);
    EXPECT_EQ(ses_get_line(big.data(), QMX_MIN_MAX_STRLEN, feed.scb()), ERR_TOO_BIG);
    qmx_set_max_strlen(QMX_DEF_MAX_STRLEN);
    feed.scb()->state = SES_ST_SHUTDOWN;
    EXPECT_EQ(ses_get_line(buf, sizeof buf, feed.scb()), INFO_OPERATION_SKIPPED);
}

std::string with_attrs(size_t count, const std::string &value = "1") {
    std::string tag = "<x";
    for (size_t i = 0; i < count; i++) {
        tag += " a" + std::to_string(i) + "=\"" + value + "\"";
    }
    return tag + "/>";
}

// An element of more attributes than the bound is refused before the parser meets it, within
// a second however many it has; an "=" or ">" in a value, comment or instruction counts for
// nothing, and a reply of many small elements reads whole.
TEST(SesInputReadCb, AttributesPerElementAreBounded) {
    std::string many;
    for (int i = 0; i < 50000; i++) {
        many += "<x a=\"1\" b=\"2\">t</x>";
    }
    const std::string eqs(3000, '=');
    const struct {
        const char *name;
        std::string body;
        bool complete;
        size_t elements;
    } cases[] = {
        {"200,000 attributes", with_attrs(200000), false, 0},
        {"one past the bound", with_attrs(SES_MAX_ATTRS_PER_ELEMENT + 1), false, 0},
        {"at the bound, values holding = and >", with_attrs(SES_MAX_ATTRS_PER_ELEMENT, "=>'"), true, 3},
        {"= in single quotes, a comment and an instruction",
         "<x a='" + eqs + "' b=\"" + eqs + "\"/><!-- " + eqs + " --><?pi " + eqs + "?>", true, 3},
        {"many elements", many, true, 50002},
    };
    for (const auto &c : cases) {
        AllocBalance balance;
        LogCapture log(LOG_DEBUG_ERROR);
        FeedSession feed(QMX_PROTO_NETCONF10);
        const std::string msg = "<rpc-reply><data>" + c.body + "</data></rpc-reply>";
        ASSERT_EQ(feed.run(pieces_of(msg + "]]>]]>", 9000)).msgs.size(), 1u) << c.name;
        const auto start = std::chrono::steady_clock::now();
        const ReadDoc doc = read_document(feed.scb());
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(doc.complete, c.complete) << c.name;
        if (!c.complete) {
            EXPECT_LT(took, std::chrono::seconds(1)) << c.name;
        }
        EXPECT_EQ(log.contains("more than 1024 attributes in the message on session"), !c.complete)
            << c.name << log.text();
        if (c.complete) {
            EXPECT_EQ(doc.elements.size(), c.elements) << c.name;
        }
    }
    xml_cleanup_parser();
}

}  // namespace
