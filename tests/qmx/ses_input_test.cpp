#include "ses_input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "http_head.h"
#include "qmx_settings.h"
#include "ses_input_store.h"
#include "support/ses_feed.h"
#include "support/test_util.h"

namespace {

using tesk_test::AllocBalance;
using tesk_test::FeedSession;
using tesk_test::frame_whole;
using tesk_test::Framed;
using tesk_test::LogCapture;
using tesk_test::pieces_of;
using tesk_test::split_at;

using namespace std::string_literals;

constexpr qmx_protocol_t V10 = QMX_PROTO_NETCONF10;
constexpr qmx_protocol_t V11 = QMX_PROTO_NETCONF11;
constexpr qmx_protocol_t HTTP = QMX_PROTO_RESTCONF;

struct Case {
    Case(const char *n, std::string s, std::vector<std::string> m, status_t r = NO_ERR, std::string l = "",
         bool c = false)
        : name(n), stream(std::move(s)), msgs(std::move(m)), res(r), log(std::move(l)), close(c) {}
    const char *name;
    std::string stream;
    std::vector<std::string> msgs;
    status_t res;
    std::string log;  // a debug text the framing must write
    bool close;       // the peer closes after the stream
};

// Frames the stream whole, cut at every point, and in one-byte reads: every way gives the
// same messages, result and debug text. After a failure the unfinished message is not compared.
// stream_request: the number of the HTTP request that asked for an event stream (0 none).
void expect_any_split(qmx_protocol_t protocol, const Case &c, uint32_t stream_request = 0) {
    auto check = [&](const std::vector<std::string> &pieces, const std::string &how) {
        AllocBalance balance;
        LogCapture log(LOG_DEBUG_DEBUG);
        FeedSession feed(protocol);
        feed.scb()->http_stream_request = stream_request;
        const Framed got = feed.run(pieces, c.close);
        EXPECT_EQ(got.msgs, c.msgs) << c.name << how;
        EXPECT_EQ(got.res, c.res) << c.name << how;
        if (!c.log.empty()) {
            EXPECT_TRUE(log.contains(c.log)) << c.name << how << "\n" << log.text();
        }
        return got;
    };
    const Framed whole = check({c.stream}, " whole");
    for (size_t at = 1; at < c.stream.size(); at++) {
        const Framed cut = check(split_at(c.stream, at), " cut at " + std::to_string(at));
        if (c.res == NO_ERR) {
            EXPECT_EQ(cut.open, whole.open) << c.name << " cut at " << at;
        }
    }
    check(pieces_of(c.stream, 1), " in one-byte reads");
}

TEST(SesInputV11, ChunksAtEverySplit) {
    const Case cases[] = {
        {"one chunk", "\n#4\nabcd\n##\n", {"abcd"}},
        {"two chunks", "\n#2\nab\n#2\ncd\n##\n", {"abcd"}},
        {"two messages", "\n#1\na\n##\n\n#3\nxyz\n##\n", {"a", "xyz"}},
        {"NUL inside", "\n#5\na\0b\0c\n##\n"s, {"a\0b\0c"s}},
        {"NUL ending a chunk", "\n#2\na\0\n#1\nb\n##\n"s, {"a\0b"s}},
        {"NUL between messages", "\n#1\na\n##\n\0\0\n#1\nb\n##\n\0"s, {"a", "b"}},
        {"largest size past the cap",
         "\n#4294967295\nab",
         {},
         ERR_TOO_BIG,
         "\nError: message on session 0 would pass 536870912 bytes: dropped, session closed"},
        {"first digit 0",
         "\n#04\nabcd\n##\n",
         {},
         ERR_INVALID_PROTOCOL_FRAMING_CHARACTERS_RECEIVED,
         "\nses: invalid base:1;1 framing (instart: expect digit)"},
        {"eleven digits",
         "\n#12345678901\nabcd\n##\n",
         {},
         ERR_INVALID_PROTOCOL_FRAMING_CHARACTERS_RECEIVED,
         "\nses: invalid base:1;1 framing (instart: number too long)"},
        {"above 32 bits",
         "\n#4294967296\nabcd\n##\n",
         {},
         ERR_INVALID_PROTOCOL_FRAMING_CHARACTERS_RECEIVED,
         "\nses: invalid base:1;1 framing (instart: invalid number)"},
        {"no first newline",
         "#4\nabcd\n##\n",
         {},
         ERR_INVALID_PROTOCOL_FRAMING_CHARACTERS_RECEIVED,
         "\nses: invalid base:1;1 framing (idle: expect first newline)"},
        {"no hash",
         "\n4\nabcd\n##\n",
         {},
         ERR_INVALID_PROTOCOL_FRAMING_CHARACTERS_RECEIVED,
         "\nses: invalid base:1;1 framing (instart: expect '#')"},
        {"letter in size",
         "\n#4x\nabcd\n##\n",
         {},
         ERR_INVALID_PROTOCOL_FRAMING_CHARACTERS_RECEIVED,
         "\nses: invalid base:1;1 framing (instart: expect digit char)"},
        {"data too long",
         "\n#2\nabc\n##\n",
         {},
         ERR_INVALID_PROTOCOL_FRAMING_CHARACTERS_RECEIVED,
         "\nses: invalid base:1;1 framing (inbetween: expect newline)"},
        {"no end hash",
         "\n#2\nab\n\n",
         {},
         ERR_INVALID_PROTOCOL_FRAMING_CHARACTERS_RECEIVED,
         "\nses: invalid base:1;1 framing (inbetween: expect '#')"},
        {"bad end",
         "\n#2\nab\n#x",
         {},
         ERR_INVALID_PROTOCOL_FRAMING_CHARACTERS_RECEIVED,
         "\nses: invalid base:1;1 framing (inbetween: expect digit or '#')"},
        {"no final newline",
         "\n#2\nab\n##x",
         {},
         ERR_INVALID_PROTOCOL_FRAMING_CHARACTERS_RECEIVED,
         "\nses: invalid base:1;1 framing (inend: expect newline)"},
        {"message after a bad one stays out",
         "\n#1\na\n##\n\n#0\nb\n##\n",
         {"a"},
         ERR_INVALID_PROTOCOL_FRAMING_CHARACTERS_RECEIVED,
         "(instart: expect digit)"},
    };
    for (const Case &c : cases) {
        expect_any_split(V11, c);
    }
}

// Chunk data crosses the 9,000-byte buffers with every byte kept, text and binary alike.
TEST(SesInputV11, LargeChunksAcrossBuffers) {
    AllocBalance balance;
    std::string data(20000, 'x');
    for (size_t i = 0; i < data.size(); i++) {
        data[i] = static_cast<char>(i % 251);
    }
    const std::string stream =
        "\n#12000\n" + data.substr(0, 12000) + "\n#8000\n" + data.substr(12000) + "\n##\n";
    for (size_t size : {1000u, 8999u, 9000u, 9001u, 30000u}) {
        FeedSession feed(V11);
        const Framed got = feed.run(pieces_of(stream, size));
        ASSERT_EQ(got.res, NO_ERR) << size;
        ASSERT_EQ(got.msgs.size(), 1u) << size;
        EXPECT_EQ(got.msgs[0], data) << size;
    }
}

TEST(SesInputV10, MarkerAtEverySplit) {
    const Case cases[] = {
        {"one message", "<a/>]]>]]>", {"<a/>"}},
        {"extra bracket stays data", "<a>]</a>]]]>]]>", {"<a>]</a>]"}},
        {"marker prefixes stay data", "]]>]]]>]]>x]]>]>]]>]]>", {"]]>]", "x]]>]>"}},
        {"marker alone is dropped", "]]>]]><a/>]]>]]>]]>]]><b/>]]>]]>", {"<a/>", "<b/>"}},
        {"NUL inside", "<a>\0</a>]]>]]>"s, {"<a>\0</a>"s}},
        {"NUL between messages", "<a/>]]>]]>\0<b/>]]>]]>\0"s, {"<a/>", "<b/>"}},
        {"open message", "<a/>]]>]]><b", {"<a/>"}},
        {"switch to chunks", "<hello/>]]>]]>\n#4\nabcd\n##\n\n#3\nxyz\n##\n", {"<hello/>", "abcd", "xyz"}},
        {"newline without hash", "<hello/>]]>]]>\nabc]]>]]>", {"<hello/>", "\nabc"}},
        {"bad chunk after the switch",
         "<hello/>]]>]]>\n#0\n",
         {"<hello/>"},
         ERR_INVALID_PROTOCOL_FRAMING_CHARACTERS_RECEIVED,
         "(instart: expect digit)"},
    };
    for (const Case &c : cases) {
        expect_any_split(V10, c);
    }
}

// The marker cut after its fourth character at the end of a full buffer: no marker byte
// stays in either buffer.
TEST(SesInputV10, MarkerAcrossBuffers) {
    AllocBalance balance;
    for (size_t before : {8996u, 8997u, 8999u, 9000u, 9004u}) {
        const std::string body(before, 'x');
        FeedSession feed(V10);
        const Framed got = feed.run(pieces_of(body + "]]>]]>" + body + "]]>]]>", 9000));
        ASSERT_EQ(got.res, NO_ERR) << before;
        EXPECT_EQ(got.msgs, (std::vector<std::string>{body, body})) << before;
    }
}

TEST(SesInputHttp, ResponsesAtEverySplit) {
    const std::string chunked =
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n";
    const std::string trailer =
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\n0\r\nT: 1\r\n\r\n";
    const std::string no_content = "HTTP/1.1 204 No Content\r\nServer: x\r\n\r\n";
    const std::string empty = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    const std::string lower = "HTTP/1.1 200 OK\r\ncontent-length: 5\r\n\r\nhello";
    const std::string bare_lf = "HTTP/1.1 200 OK\nContent-Length: 2\n\nok";
    const std::string mention = "HTTP/1.1 200 OK\r\nX-Note: Content-Length: 3\r\n\r\nabcdef";
    const std::string last_gzip = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\n5\r\nhello";
    const std::string not_modified = "HTTP/1.1 304 Not Modified\r\nContent-Length: 9\r\n\r\n";
    const std::string cont = "HTTP/1.1 100 Continue\r\n\r\n";
    const Case cases[] = {
        {"204 without body", no_content, {no_content}},
        {"Content-Length 0", empty + lower, {empty, lower}},
        {"lower-case names", lower, {lower}},
        {"chunked", chunked, {chunked}},
        {"chunk extension and trailer", trailer, {trailer}},
        {"line ends without CR", bare_lf, {bare_lf}},
        {"pipelined", lower + no_content + chunked, {lower, no_content, chunked}},
        {"line ends before the status line", "\r\n\r\n\0"s + lower, {lower}},
        {"1xx then the response", cont + lower, {cont, lower}},
        {"304 has no body", not_modified + lower, {not_modified, lower}},
        {"a name mentioned in a value", mention, {mention}, WARN_SESSION_CLOSED_BY_REMOTE_PEER, "", true},
        {"gzip after chunked runs to the close",
         last_gzip,
         {last_gzip},
         WARN_SESSION_CLOSED_BY_REMOTE_PEER,
         "",
         true},
        {"close-delimited",
         "HTTP/1.1 200 OK\r\n\r\nto the end",
         {"HTTP/1.1 200 OK\r\n\r\nto the end"},
         WARN_SESSION_CLOSED_BY_REMOTE_PEER,
         "",
         true},
        {"no CR LF after chunk data",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello5\r\nworld",
         {},
         ERR_INVALID_VALUE,
         "\nses: cannot read end chunk"},
        {"chunk size overflow",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffff\r\n",
         {},
         ERR_INVALID_VALUE,
         "\nses: cannot read chunk size header"},
        {"Content-Length overflow",
         "HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n",
         {},
         ERR_INVALID_VALUE,
         "\nses: invalid HTTP response head"},
        {"Content-Length not digits",
         "HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\nhello",
         {},
         ERR_INVALID_VALUE,
         "\nses: invalid HTTP response head"},
        {"no status line",
         "Content-Length: 5\r\n\r\nhello",
         {},
         ERR_INVALID_VALUE,
         "\nses: invalid HTTP response head"},
    };
    for (const Case &c : cases) {
        expect_any_split(HTTP, c);
    }
}

// A JSON body of known length beyond one buffer is stored as one block of its own behind the
// head, however the reads cut it, and the response after it is framed as before; an XML body,
// a body of one buffer, a chunked one and one without a media type stay in ordinary buffers.
// The message's bytes are the response's either way.
TEST(SesInputHttp, AJsonBodyOfKnownLengthIsStoredAsOneBlock) {
    const std::string json = "{\"ex:top\":{\"s\":\"" + std::string(30000, 'j') + "\"}}";
    const std::string xml = "<top xmlns=\"urn:ex\"><s>" + std::string(30000, 'x') + "</s></top>";
    const std::string one_buffer = "{\"s\":\"" + std::string(SES_MSG_BUFFSIZE - 8, 'o') + "\"}";
    auto sized = [](const std::string &type, const std::string &body) {
        return "HTTP/1.1 200 OK\r\n" + type + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    };
    const std::string chunked_head =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
        "Transfer-Encoding: chunked\r\n\r\n";
    const struct {
        const char *name;
        std::string head;
        std::string body;
        bool whole;
    } cases[] = {
        {"yang-data+json", sized("Content-Type: application/yang-data+json\r\n", json), json, true},
        {"json with a parameter", sized("content-type: Application/JSON; charset=utf-8\r\n", json), json,
         true},
        {"yang-data+xml", sized("Content-Type: application/yang-data+xml\r\n", xml), xml, false},
        {"json of one buffer", sized("Content-Type: application/yang-data+json\r\n", one_buffer), one_buffer,
         false},
        {"no media type", sized("", json), json, false},
        {"chunked json", chunked_head, "7530\r\n" + std::string(30000, 'c') + "\r\n0\r\n\r\n", false},
    };
    const std::string next = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    for (const auto &c : cases) {
        const std::string response = c.head + c.body;
        for (size_t size : {size_t{1}, size_t{7}, size_t{4096}, size_t{SES_MSG_BUFFSIZE}, response.size()}) {
            SCOPED_TRACE(std::string(c.name) + ", reads of " + std::to_string(size));
            AllocBalance balance;
            FeedSession feed(HTTP);
            const Framed got = feed.run(pieces_of(response + next, size));
            ASSERT_EQ(got.res, NO_ERR);
            EXPECT_EQ(got.msgs, (std::vector<std::string>{response, next}));
            const auto *msg = dlq_firstRec<ses_msg_t>(&feed.scb()->msgQ);
            const auto *last = dlq_lastRec<ses_msg_buff_t>(&msg->buffQ);
            EXPECT_EQ(static_cast<bool>(ses_msg_is_large_buff(last)), c.whole);
            if (c.whole) {
                EXPECT_EQ(last->bufflen, c.body.size());
                EXPECT_EQ(dlq_count(&msg->buffQ), 2u);  // the head's buffer and the block
            }
            EXPECT_FALSE(ses_msg_is_large_buff(dlq_lastRec<ses_msg_buff_t>(&dlq_nextRec(msg)->buffQ)));
        }
    }
}

// Each allocation the framing of a JSON body stored whole makes may be refused: the read fails
// with 3 and nothing leaks.
TEST(SesInputHttp, AJsonBodyStoredWholeSurvivesRefusedAllocations) {
    const std::string json = "{\"s\":\"" + std::string(20000, 'j') + "\"}";
    const std::string response =
        "HTTP/1.1 200 OK\r\nContent-Type: application/yang-data+json\r\nContent-Length: " +
        std::to_string(json.size()) + "\r\n\r\n" + json;
    const uint32_t tried = tesk_test::sweep_refusals(
        20, "JSON body stored whole",
        [] {
            ses_msg_cleanup();  // no pooled message to hide an allocation
            return std::make_unique<FeedSession>(HTTP);
        },
        [&](const std::unique_ptr<FeedSession> &feed) { return feed->run(pieces_of(response, 4096)).res; },
        [](std::unique_ptr<FeedSession> &feed) { feed.reset(); });
    EXPECT_GT(tried, 2u);  // the message, the head's buffer and the block were each refused
}

// A chunk whose data ends a read: the next read must begin with its CR LF.
TEST(SesInputHttp, ChunkEndingARead) {
    AllocBalance balance;
    LogCapture log(LOG_DEBUG_DEBUG);
    FeedSession feed(HTTP);
    const Framed got = feed.run(
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello", "5\r\nworld\r\n0\r\n\r\n"});
    EXPECT_EQ(got.res, ERR_INVALID_VALUE);
    EXPECT_TRUE(got.msgs.empty());
    EXPECT_TRUE(log.contains("\nses: cannot read end chunk")) << log.text();
}

// Lines longer than the longest line, and heads longer than the longest head, are refused
// however they arrive; a body without length is whole before the close is reported.
TEST(SesInputHttp, LimitsAndClose) {
    AllocBalance balance;
    const std::string long_line = "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(HTTP_LINE_MAX, 'a') + "\r\n\r\n";
    std::string many = "HTTP/1.1 200 OK\r\n";
    while (many.size() <= HTTP_HEAD_MAX) {
        many += "X-Field: " + std::string(100, 'b') + "\r\n";
    }
    // The head stored so far carries the reason, for the manager that hands it over.
    const std::pair<const std::string &, ses_msg_cut_t> refusals[] = {
        {long_line, SES_MSG_CUT_HEAD_LINE_TOO_LONG}, {many, SES_MSG_CUT_HEAD_TOO_LONG}};
    for (const auto &[stream, cut] : refusals) {
        for (size_t size : {7u, 9000u}) {
            FeedSession feed(HTTP);
            EXPECT_EQ(feed.run(pieces_of(stream, size)).res, ERR_INVALID_VALUE)
                << stream.size() << " " << size;
            const ses_msg_t *open = ses_in_open_msg(feed.scb());
            ASSERT_NE(open, nullptr);
            EXPECT_EQ(open->cut, cut) << stream.size() << " " << size;
        }
    }
    const std::string body(30000, 'z');
    FeedSession feed(HTTP);
    const Framed got = feed.run(pieces_of("HTTP/1.1 200 OK\r\n\r\n" + body, 4096), true);
    EXPECT_EQ(got.res, WARN_SESSION_CLOSED_BY_REMOTE_PEER);
    EXPECT_EQ(got.msgs, std::vector<std::string>{"HTTP/1.1 200 OK\r\n\r\n" + body});
    EXPECT_TRUE(feed.scb()->http_header_phase);
}

std::string chunk(const std::string &data) {
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + data + "\r\n";
}

TEST(SesInputSse, EventsAtEverySplit) {
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string plain_head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n";
    const std::string n1 = "<notification><n>1</n></notification>";
    const std::string n2 = "<notification><n>2</n></notification>";
    const Case cases[] = {
        {"one event a chunk",
         head + chunk("data: " + n1 + "\n\n") + chunk("data: " + n2 + "\n\n") + "0\r\n\r\n",
         {head, n1 + "\n", n2 + "\n"},
         WARN_SESSION_CLOSED_BY_REMOTE_PEER},
        {"events across chunks, CR LF lines, comments and other fields",
         head + chunk(": keep-alive\r\nevent: x\r\nda") + chunk("ta: " + n1 + "\r\ndata:b\r\n") +
             chunk("\r\ndata\n\n") + "0\r\n\r\n",
         {head, n1 + "\nb\n", "\n"},
         WARN_SESSION_CLOSED_BY_REMOTE_PEER},
        {"cut event dropped at the end",
         head + chunk("data: " + n1 + "\n\ndata: cut") + "0\r\n\r\n",
         {head, n1 + "\n"},
         WARN_SESSION_CLOSED_BY_REMOTE_PEER},
        {"stream to the close",
         plain_head + "data: " + n1 + "\r\n\r\ndata: " + n2 + "\r\r",
         {plain_head, n1 + "\n", n2 + "\n"},
         WARN_SESSION_CLOSED_BY_REMOTE_PEER,
         "",
         true},
        {"bad chunk end", head + "3\r\nabcX", {head}, ERR_INVALID_VALUE, "\nses: cannot read end chunk"},
    };
    for (const Case &c : cases) {
        expect_any_split(HTTP, c, 1);
    }
}

// Only the response to the request that asked for a stream starts one; any other event-stream
// response stops the input (its head stays unfinished, for the manager to refuse).
TEST(SesInputSse, OnlyTheSubscriptionsResponseStartsAStream) {
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string plain_head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n";
    const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
    const std::string none = "HTTP/1.1 204 No Content\r\n\r\n";
    const std::string events = chunk("data: <a/>\n\n") + "0\r\n\r\n";
    const std::string refused = "\nses: event stream in answer to a request that asked for none";
    struct StreamCase {
        Case c;
        uint32_t stream_request;
    };
    const StreamCase cases[] = {
        {{"asked", head + events, {head, "<a/>\n"}, WARN_SESSION_CLOSED_BY_REMOTE_PEER}, 1},
        {{"asked second, after an interim and a final response",
          interim + none + head + events,
          {interim, none, head, "<a/>\n"},
          WARN_SESSION_CLOSED_BY_REMOTE_PEER},
         2},
        {{"not asked", head + events, {}, ERR_INVALID_VALUE, refused}, 0},
        {{"not asked, to the close", plain_head + "data: <a/>\n\n", {}, ERR_INVALID_VALUE, refused, true}, 0},
        {{"asked by the next request", head + events, {}, ERR_INVALID_VALUE, refused}, 2},
        {{"asked by the one before", none + head + events, {none}, ERR_INVALID_VALUE, refused}, 1},
    };
    for (const StreamCase &sc : cases) {
        expect_any_split(HTTP, sc.c, sc.stream_request);
    }
}

// The last chunk ends the stream: 1010, the event flags cleared, and the session reads a
// response head again.
TEST(SesInputSse, LastChunkEndsTheStream) {
    AllocBalance balance;
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
    FeedSession feed(HTTP);
    feed.scb()->http_stream_request = 1;
    Framed got = feed.run({head, chunk("data: <a/>\n\n")});
    EXPECT_EQ(got.res, NO_ERR);
    EXPECT_TRUE(feed.scb()->sse_input);
    EXPECT_TRUE(feed.scb()->event_stream_in);
    got = feed.run({"0\r\n\r\n"});
    EXPECT_EQ(got.res, WARN_SESSION_CLOSED_BY_REMOTE_PEER);
    EXPECT_EQ(got.msgs, (std::vector<std::string>{head, "<a/>\n"}));
    EXPECT_FALSE(feed.scb()->sse_input);
    EXPECT_FALSE(feed.scb()->event_stream_in);
    EXPECT_FALSE(feed.scb()->chunked_transfer);
    EXPECT_TRUE(feed.scb()->http_header_phase);
    const std::string next = "HTTP/1.1 204 No Content\r\n\r\n";
    EXPECT_EQ(feed.run({next}).msgs.back(), next);
}

// A read that fills the read buffer is followed by another in the same call while the
// message is still open; the session's byte counter counts every read.
TEST(SesInputRead, FullReadsContinue) {
    AllocBalance balance;
    const std::string body(20000, 'q');
    FeedSession feed(V10);
    EXPECT_EQ(feed.run({body + "]]>]]>"}).msgs, std::vector<std::string>{body});
    EXPECT_EQ(feed.scb()->in_bytes, body.size() + 6);
}

// A peer that never stops sending does not keep the call: it returns after 32 full reads,
// and the next call goes on (here up to the close behind the bytes).
TEST(SesInputRead, EndlessMessageReturns) {
    AllocBalance balance;
    FeedSession feed(V10);
    feed.add({std::string(40 * 9000, 'e')});
    EXPECT_EQ(ses_accept_input(feed.scb()), NO_ERR);
    EXPECT_EQ(feed.scb()->in_bytes, 32u * 9000);
    EXPECT_EQ(ses_accept_input(feed.scb()), WARN_SESSION_CLOSED_BY_REMOTE_PEER);
    EXPECT_EQ(feed.scb()->in_bytes, 40u * 9000);
}

ssize_t failing_read(ses_scb_t *, char *, size_t, boolean *retry) {
    *retry = FALSE;
    errno = EIO;
    return -1;
}

// A transport failure that is not a system call's: errno is left as it was.
ssize_t library_failing_read(ses_scb_t *, char *, size_t, boolean *retry) {
    *retry = FALSE;
    return -1;
}

ssize_t empty_read(ses_scb_t *, char *, size_t, boolean *retry) {
    *retry = TRUE;
    return -1;
}

TEST(SesInputRead, Refusals) {
    EXPECT_EQ(ses_accept_input(nullptr), ERR_MISSING_PARAMETER);
    FeedSession feed(V11);
    feed.scb()->state = SES_ST_SHUTDOWN;
    EXPECT_EQ(feed.run({"\n#1\na\n##\n"}).res, WARN_SESSION_CLOSED_BY_REMOTE_PEER);
    feed.scb()->state = SES_ST_IDLE;
    // The logged cause is the failing read's own, never one left over from an earlier call.
    struct failure_case {
        ses_read_fn_t fn;
        const char *cause;
    };
    for (const failure_case &c : {failure_case{failing_read, "(Input/output error)"},
                                  failure_case{library_failing_read, "(no system error)"}}) {
        feed.scb()->rdfn = c.fn;
        LogCapture log(LOG_DEBUG_ERROR);
        errno = ENOTTY;
        EXPECT_EQ(ses_accept_input(feed.scb()), ERR_READ_FAILED);
        EXPECT_TRUE(log.contains("\nError: ses read failed on session")) << log.text();
        EXPECT_TRUE(log.contains(c.cause)) << log.text();
        EXPECT_FALSE(log.contains(strerror(ENOTTY))) << log.text();
    }
    // A read that keeps asking to be retried gives up without data after its tries.
    feed.scb()->rdfn = empty_read;
    EXPECT_EQ(ses_accept_input(feed.scb()), NO_ERR);
    EXPECT_EQ(feed.scb()->in_bytes, 0u);
    feed.scb()->protocol = QMX_PROTO_UDP_NOTIF;
    EXPECT_EQ(ses_accept_input(feed.scb()), ERR_OPERATION_NOT_SUPPORTED);
}

}  // namespace

namespace {

// A message or buffer that cannot be had fails the read with 3, and what was taken is given
// back with the session.
TEST(SesInputRead, RefusedAllocations) {
    const std::string body(20000, 'r');
    const struct {
        qmx_protocol_t protocol;
        std::string stream;
    } cases[] = {
        {V10, body + "]]>]]><a/>]]>]]>"},
        {V11, "\n#20000\n" + body + "\n##\n"},
        {HTTP, "HTTP/1.1 200 OK\r\nContent-Length: 20000\r\n\r\n" + body},
        {HTTP, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\ndata: " + body + "\n\n"},
    };
    for (const auto &c : cases) {
        const uint32_t runs = tesk_test::sweep_refusals(
            16, c.stream.substr(0, 40),
            [&] {
                auto feed = std::make_unique<FeedSession>(c.protocol);
                feed->scb()->http_stream_request = 1;  // a stream is what was asked for
                return feed;
            },
            [&](std::unique_ptr<FeedSession> &feed) { return feed->run(pieces_of(c.stream, 9000)).res; },
            [](std::unique_ptr<FeedSession> &feed) { feed.reset(); });
        EXPECT_GT(runs, 1u) << c.stream.substr(0, 40);
        EXPECT_LT(runs, 16u) << c.stream.substr(0, 40);
    }
}

}  // namespace

namespace {

// The message byte cap for one test, the default back after it.
class CapScope {
public:
    explicit CapScope(uint64_t bytes) { qmx_set_max_msg_bytes(bytes); }
    ~CapScope() { qmx_set_max_msg_bytes(0); }
    CapScope(const CapScope &) = delete;
    CapScope &operator=(const CapScope &) = delete;
};

// Reads until the framing or the close ends the input; the most buffers the session held at
// any point.
uint32_t feed_to_end(FeedSession &feed, status_t *res) {
    uint32_t most = 0;
    do {
        *res = ses_accept_input(feed.scb());
        most = std::max(most, feed.scb()->buffcnt);
    } while (*res == NO_ERR);
    return most;
}

std::string v11_chunks(size_t total, size_t size) {
    std::string out;
    for (size_t sent = 0; sent < total; sent += size) {
        out += "\n#" + std::to_string(size) + "\n" + std::string(size, 'c');
    }
    return out;
}

// A message that would pass the cap is dropped with its buffers and the input fails with 259,
// however the peer sends it: an end that never comes, a size announced up front, a body without
// length, one endless event. The session's buffers stay within what the cap needs; a message
// right at the cap, and those before, still arrive.
TEST(SesInputCap, MessagesPastTheCapAreDropped) {
    constexpr uint64_t CAP = 64 * 1024;
    const CapScope cap(CAP);
    const std::string endless(1024 * 1024, 'e');
    const std::string at_cap(CAP, 'k');
    const std::string http_ok = "HTTP/1.1 200 OK\r\n";
    const std::string sse_head = http_ok + "Content-Type: text/event-stream\r\n\r\n";
    const struct {
        const char *name;
        qmx_protocol_t protocol;
        std::string stream;
        std::vector<std::string> msgs;  // complete before the input ended
        status_t res;
    } cases[] = {
        {"1.0 reply without end", V10, "<a/>]]>]]>" + endless, {"<a/>"}, ERR_TOO_BIG},
        {"1.0 reply at the cap", V10, at_cap + "]]>]]>", {at_cap}, WARN_SESSION_CLOSED_BY_REMOTE_PEER},
        {"1.0 reply one byte past", V10, at_cap + "k]]>]]>", {}, ERR_TOO_BIG},
        {"1.1 chunks without end",
         V11,
         "\n#1\na\n##\n" + v11_chunks(endless.size(), 9000),
         {"a"},
         ERR_TOO_BIG},
        {"1.1 chunk of 32 bits", V11, "\n#4294967295\n" + endless, {}, ERR_TOO_BIG},
        {"1.1 chunk one byte past", V11, "\n#65536\n" + at_cap + "\n#1\nk\n##\n", {}, ERR_TOO_BIG},
        {"1.1 chunks at the cap",
         V11,
         "\n#65535\n" + at_cap.substr(1) + "\n#1\nk\n##\n",
         {at_cap},
         WARN_SESSION_CLOSED_BY_REMOTE_PEER},
        {"HTTP length past the cap",
         HTTP,
         http_ok + "Content-Length: 1048576\r\n\r\n" + endless,
         {},
         ERR_TOO_BIG},
        {"HTTP chunk past the cap",
         HTTP,
         http_ok + "Transfer-Encoding: chunked\r\n\r\n100000\r\n" + endless,
         {},
         ERR_TOO_BIG},
        {"HTTP small chunks without end",
         HTTP,
         http_ok + "Transfer-Encoding: chunked\r\n\r\n" +
             [&] {
                 std::string out;
                 for (int i = 0; i < 200; i++) {
                     out += chunk(std::string(1000, 'h'));
                 }
                 return out;
             }(),
         {},
         ERR_TOO_BIG},
        {"HTTP body to the close", HTTP, http_ok + "\r\n" + endless, {}, ERR_TOO_BIG},
        {"one endless event",
         HTTP,
         sse_head + "data: <a/>\n\ndata: " + endless,
         {sse_head, "<a/>\n"},
         ERR_TOO_BIG},
    };
    const uint32_t bound = CAP / SES_MSG_BUFFSIZE + 2;
    for (const auto &c : cases) {
        AllocBalance balance;
        LogCapture log(LOG_DEBUG_ERROR);
        FeedSession feed(c.protocol);
        feed.scb()->http_stream_request = 1;  // an event stream, where one comes, was asked for
        feed.add(pieces_of(c.stream, 9000));
        status_t res = NO_ERR;
        const uint32_t most = feed_to_end(feed, &res);
        EXPECT_EQ(res, c.res) << c.name;
        EXPECT_EQ(feed.collect().msgs, c.msgs) << c.name;
        EXPECT_EQ(ses_in_open_msg(feed.scb()), nullptr) << c.name;
        EXPECT_LE(most, bound) << c.name;
        EXPECT_LT(feed.scb()->in_bytes, c.stream.size() / 2 + CAP) << c.name;
        EXPECT_EQ(log.contains("would pass 65536 bytes: dropped, session closed"), c.res == ERR_TOO_BIG)
            << c.name << log.text();
    }
    // Under a larger cap the largest chunk size is taken and waits for its bytes.
    const CapScope large(uint64_t{8} << 30);
    FeedSession feed(V11);
    const Framed got = feed.run({"\n#4294967295\nab"});
    EXPECT_EQ(got.res, NO_ERR);
    EXPECT_EQ(got.open, "ab");
}

// A message whose request is gone is dropped as it comes: its buffers go back at once, later
// bytes are not kept, nothing of it is handed over, and the next message arrives whole.
TEST(SesInputCap, DiscardedMessageStopsGrowing) {
    const std::string part(50000, 'd');
    const struct {
        qmx_protocol_t protocol;
        std::string head, rest, next;
    } cases[] = {
        {V10, "<rpc-reply>" + part, part + "</rpc-reply>]]>]]>", "<ok/>]]>]]>"},
        {V11, "\n#100011\n<rpc-reply>" + part, part + "\n##\n", "\n#5\n<ok/>\n##\n"},
    };
    for (const auto &c : cases) {
        AllocBalance balance;
        FeedSession feed(c.protocol);
        EXPECT_EQ(feed.run(pieces_of(c.head, 9000)).res, NO_ERR);
        ASSERT_NE(ses_in_open_msg(feed.scb()), nullptr);
        const uint32_t before = feed.scb()->buffcnt;
        EXPECT_GE(before, 5u);
        ses_in_discard_open_msg(feed.scb());
        const Framed after = feed.run(pieces_of(c.rest, 9000));
        EXPECT_EQ(after.res, NO_ERR);
        EXPECT_TRUE(after.msgs.empty());
        EXPECT_EQ(after.open, "");
        EXPECT_LE(feed.scb()->buffcnt, before);
        EXPECT_EQ(dlq_firstRec<ses_msg_t>(&feed.scb()->msgQ), nullptr);
        EXPECT_EQ(feed.run({c.next}).msgs, std::vector<std::string>{"<ok/>"});
    }
}

// Only a reply under way is dropped when a request times out: a notification arriving at that
// moment is someone else's message, and a message whose first element has not shown up yet
// cannot be told apart, so both stay whole. A declared, prefixed reply is still a reply.
TEST(SesInputCap, DiscardKeepsWhatIsNotAReply) {
    const struct {
        std::string head, rest;
        bool dropped;
    } cases[] = {
        {"<?xml version=\"1.0\"?><!-- x --> <nc:rpc-reply xmlns:nc=\"n\">", "<ok/></nc:rpc-reply>]]>]]>",
         true},
        {"<notification xmlns=\"n\"><eventTime>", "t</eventTime></notification>]]>]]>", false},
        {"<rpc-replyx>", "</rpc-replyx>]]>]]>", false},
        {"<?xml version=\"1.0\"?>", "<rpc-reply/>]]>]]>", false},
        {"  <rpc-rep", "ly/>]]>]]>", false},
    };
    for (const auto &c : cases) {
        FeedSession feed(V10);
        EXPECT_EQ(feed.run({c.head}).res, NO_ERR);
        ses_in_discard_open_msg(feed.scb());
        const Framed after = feed.run({c.rest});
        EXPECT_EQ(after.res, NO_ERR);
        EXPECT_EQ(after.msgs.empty(), c.dropped) << c.head;
        if (!c.dropped) {
            EXPECT_EQ(after.msgs, std::vector<std::string>{c.head + c.rest.substr(0, c.rest.size() - 6)})
                << c.head;
        }
    }
}

}  // namespace
