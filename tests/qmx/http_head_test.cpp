/*
 * Checks how an HTTP response head is read line by line, how the kind of body is derived from it,
 * and how a chunk-size line is read byte by byte. Tables pair input with the expected status and
 * with the state left behind, which counts even when a line is refused. Two helpers drive the code
 * under test: one starts a fresh head and feeds it lines until the first refusal, the other
 * carries the chunk reader's state from byte to byte. The limits are tested on both sides, with
 * the longest or largest input that passes and the next one that does not.
 */
#include "http_head.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A head read from its lines; the status of the first line refused, or NO_ERR.
status_t read_head(const std::vector<std::string> &lines, http_head_t *head) {
    // Resets the head first, so callers may pass an uninitialised one. After a refusal it keeps
    // what the earlier lines set, and the tests look at exactly that.
    http_head_init(head);
    for (const std::string &line : lines) {
        // Passed as pointer and length; the reader is told where the line ends and need not look
        // for a terminator.
        const status_t res = http_head_line(head, line.data(), line.size());
        if (res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

TEST(HttpHead, StatusLines) {
    // The status must be three digits after one blank, and not below 100: 2040, 20, a double blank
    // and 099 are refused. A missing reason phrase is fine. A refused line leaves the status at 0.
    const struct {
        const char *line;
        status_t res;
        uint32_t status;
    } cases[] = {
        {"HTTP/1.1 200 OK", NO_ERR, 200},
        {"HTTP/1.1 204", NO_ERR, 204},
        {"HTTP/1.0 304 Not Modified", NO_ERR, 304},
        {"HTTP/1.1 404 Not Found at all", NO_ERR, 404},
        {"HTTP/1.1 2040 Bad", ERR_INVALID_VALUE, 0},
        {"HTTP/1.1 20 OK", ERR_INVALID_VALUE, 0},
        {"HTTP/1.1  200 OK", ERR_INVALID_VALUE, 0},
        {"http/1.1 200 OK", ERR_INVALID_VALUE, 0},
        {"HTTP/1.1 099 Low", ERR_INVALID_VALUE, 0},
        {"Content-Length: 5", ERR_INVALID_VALUE, 0},
        {"", ERR_INVALID_VALUE, 0},
    };
    for (const auto &c : cases) {
        http_head_t head;
        EXPECT_EQ(read_head({c.line}, &head), c.res) << c.line;
        EXPECT_EQ(head.status, c.status) << c.line;
    }
}

// The name is what precedes the colon, in any case; a name merely mentioned elsewhere in a
// line says nothing.
TEST(HttpHead, FieldsByNameInAnyCase) {
    // The last transfer coding decides, even across repeated fields: "chunked" then "gzip" means
    // reading until close, the reverse order means chunked. Chunked wins over a Content-Length,
    // whose value is still stored (9). Repeating the same length is accepted, a different one is
    // refused and the first value stays. The largest length taken is 2147483647. The event-stream
    // flag comes from the media type itself, not from a parameter that mentions it.
    const struct {
        std::vector<std::string> fields;
        status_t res;
        http_body_t body;
        uint32_t length;
        bool event_stream;
    } cases[] = {
        {{"Content-Length: 47"}, NO_ERR, HTTP_BODY_LENGTH, 47, false},
        {{"content-length: 5"}, NO_ERR, HTTP_BODY_LENGTH, 5, false},
        {{"CONTENT-LENGTH:\t12 "}, NO_ERR, HTTP_BODY_LENGTH, 12, false},
        {{"Content-Length: 0"}, NO_ERR, HTTP_BODY_NONE, 0, false},
        {{"X-Note: Content-Length: 5"}, NO_ERR, HTTP_BODY_CLOSE, 0, false},
        {{"X-Content-Length: 5"}, NO_ERR, HTTP_BODY_CLOSE, 0, false},
        {{"Server: chunked Transfer-Encoding"}, NO_ERR, HTTP_BODY_CLOSE, 0, false},
        {{"transfer-encoding: Chunked"}, NO_ERR, HTTP_BODY_CHUNKED, 0, false},
        {{"Transfer-Encoding: gzip, chunked"}, NO_ERR, HTTP_BODY_CHUNKED, 0, false},
        {{"Transfer-Encoding: chunked, gzip"}, NO_ERR, HTTP_BODY_CLOSE, 0, false},
        {{"Transfer-Encoding: chunked", "Transfer-Encoding: gzip"}, NO_ERR, HTTP_BODY_CLOSE, 0, false},
        {{"Transfer-Encoding: gzip", "Transfer-Encoding: chunked"}, NO_ERR, HTTP_BODY_CHUNKED, 0, false},
        {{"Transfer-Encoding: chunked", "Content-Length: 9"}, NO_ERR, HTTP_BODY_CHUNKED, 9, false},
        {{"Content-Length: 5", "Content-Length: 5"}, NO_ERR, HTTP_BODY_LENGTH, 5, false},
        {{"Content-Type: Text/Event-Stream; charset=utf-8", "Transfer-Encoding: chunked"},
         NO_ERR,
         HTTP_BODY_CHUNKED,
         0,
         true},
        {{"Content-Type: text/plain; note=text/event-stream"}, NO_ERR, HTTP_BODY_CLOSE, 0, false},
        {{"Content-Length: 5", "Content-Length: 6"}, ERR_INVALID_VALUE, HTTP_BODY_LENGTH, 5, false},
        {{"Content-Length: +5"}, ERR_INVALID_VALUE, HTTP_BODY_CLOSE, 0, false},
        {{"Content-Length: 5 5"}, ERR_INVALID_VALUE, HTTP_BODY_CLOSE, 0, false},
        {{"Content-Length: 0x10"}, ERR_INVALID_VALUE, HTTP_BODY_CLOSE, 0, false},
        {{"Content-Length:"}, ERR_INVALID_VALUE, HTTP_BODY_CLOSE, 0, false},
        {{"Content-Length: 2147483647"}, NO_ERR, HTTP_BODY_LENGTH, 2147483647u, false},
        {{"Content-Length: 2147483648"}, ERR_INVALID_VALUE, HTTP_BODY_CLOSE, 0, false},
        {{"Content-Length: 99999999999999999999999"}, ERR_INVALID_VALUE, HTTP_BODY_CLOSE, 0, false},
        {{"Content-Length : 5"}, ERR_INVALID_VALUE, HTTP_BODY_CLOSE, 0, false},
        {{"no colon here"}, ERR_INVALID_VALUE, HTTP_BODY_CLOSE, 0, false},
        {{": no name"}, ERR_INVALID_VALUE, HTTP_BODY_CLOSE, 0, false},
        {{"Server: x", " folded"}, ERR_INVALID_VALUE, HTTP_BODY_CLOSE, 0, false},
    };
    for (const auto &c : cases) {
        // A 200 status line comes first because that status allows a body, which leaves the fields
        // to decide.
        std::vector<std::string> lines{"HTTP/1.1 200 OK"};
        lines.insert(lines.end(), c.fields.begin(), c.fields.end());
        http_head_t head;
        const std::string what = c.fields.front() + (c.fields.size() > 1 ? " | " + c.fields.back() : "");
        EXPECT_EQ(read_head(lines, &head), c.res) << what;
        // Checked for refused heads too: a bad field must leave the body kind as the earlier lines
        // had set it.
        EXPECT_EQ(http_head_body(&head), c.body) << what;
        EXPECT_EQ(head.length, c.length) << what;
        EXPECT_EQ(static_cast<bool>(head.event_stream), c.event_stream) << what;
    }
}

// The status code decides first: 1xx, 204 and 304 have no body whatever the fields say.
TEST(HttpHead, StatusWithoutBody) {
    // The same Content-Length follows each status line, so the status alone makes the difference.
    // In "200 OK 204" the second number is part of the reason phrase and has no effect; 205 still
    // follows its length.
    const struct {
        const char *status;
        http_body_t body;
    } cases[] = {
        {"HTTP/1.1 100 Continue", HTTP_BODY_NONE},        {"HTTP/1.1 204 No Content", HTTP_BODY_NONE},
        {"HTTP/1.1 304 Not Modified", HTTP_BODY_NONE},    {"HTTP/1.1 200 OK 204", HTTP_BODY_LENGTH},
        {"HTTP/1.1 205 Reset Content", HTTP_BODY_LENGTH},
    };
    for (const auto &c : cases) {
        http_head_t head;
        ASSERT_EQ(read_head({c.status, "Content-Length: 3"}, &head), NO_ERR) << c.status;
        EXPECT_EQ(http_head_body(&head), c.body) << c.status;
    }
}

TEST(HttpHead, LineLimit) {
    http_head_t head;
    // "X-Pad: " takes 7 characters, so this line is exactly HTTP_LINE_MAX long; one more "a" makes
    // it too long.
    const std::string longest = "X-Pad: " + std::string(HTTP_LINE_MAX - 7, 'a');
    EXPECT_EQ(read_head({"HTTP/1.1 200 OK", longest}, &head), NO_ERR);
    EXPECT_EQ(read_head({"HTTP/1.1 200 OK", longest + "a"}, &head), ERR_INVALID_VALUE);
}

// A chunk-size line read a byte at a time: the size, or the byte at which it was refused.
struct ChunkLine {
    http_chunk_step_t step;
    // After a refusal, the value of the digits accepted so far.
    uint32_t size;
    size_t at;  // bytes taken
};

ChunkLine read_chunk_line(const std::string &text) {
    // Both start at zero for a new line and are handed back unchanged at each call, as the reader
    // keeps its progress in them.
    uint32_t state = 0;
    uint32_t size = 0;
    for (size_t i = 0; i < text.size(); i++) {
        const http_chunk_step_t step = http_chunk_size_byte(&state, &size, static_cast<uint8_t>(text[i]));
        if (step != HTTP_CHUNK_MORE) {
            return {step, size, i + 1};
        }
    }
    // The text ran out before the line was finished or refused.
    return {HTTP_CHUNK_MORE, size, text.size()};
}

TEST(HttpHead, ChunkSizeLines) {
    // "1a" gives 1 * 16 + 10 = 26, after 4 bytes with its line end. The value is limited, not the
    // number of digits: twenty zeros before a 4 pass, while "80000000" is refused at its eighth
    // digit, with the size still 0x8000000 from the first seven. A bare line feed ends the line,
    // but a carriage return must be followed by one. In the last two rows the line before its
    // ending may be HTTP_LINE_MAX bytes long; the byte after that is refused.
    const struct {
        std::string text;
        http_chunk_step_t step;
        uint32_t size;
        size_t at;
    } cases[] = {
        {"1a\r\n", HTTP_CHUNK_DONE, 26, 4},
        {"FF\n", HTTP_CHUNK_DONE, 255, 3},
        {"0\r\n", HTTP_CHUNK_DONE, 0, 3},
        {"000000000000000000004\r\n", HTTP_CHUNK_DONE, 4, 23},
        {"a;name=value\r\n", HTTP_CHUNK_DONE, 10, 14},
        {"a ;ext\r\n", HTTP_CHUNK_DONE, 10, 8},
        {"7fffffff\r\n", HTTP_CHUNK_DONE, 0x7fffffff, 10},
        {"80000000\r\n", HTTP_CHUNK_BAD, 0x8000000, 8},
        {"fffffffffffffffff\r\n", HTTP_CHUNK_BAD, 0xfffffff, 8},
        {"\r\n", HTTP_CHUNK_BAD, 0, 1},
        {";a\r\n", HTTP_CHUNK_BAD, 0, 1},
        {"g\r\n", HTTP_CHUNK_BAD, 0, 1},
        {"5x\r\n", HTTP_CHUNK_BAD, 5, 2},
        {"5\rx", HTTP_CHUNK_BAD, 5, 3},
        {"5;" + std::string(HTTP_LINE_MAX, 'e') + "\r\n", HTTP_CHUNK_BAD, 5, HTTP_LINE_MAX + 1},
        {"5;" + std::string(HTTP_LINE_MAX - 2, 'e') + "\r\n", HTTP_CHUNK_DONE, 5, HTTP_LINE_MAX + 2},
    };
    for (const auto &c : cases) {
        const ChunkLine got = read_chunk_line(c.text);
        // Cut to 24 characters because two rows are as long as the line limit.
        const std::string what = c.text.substr(0, 24);
        EXPECT_EQ(got.step, c.step) << what;
        EXPECT_EQ(got.size, c.size) << what;
        EXPECT_EQ(got.at, c.at) << what;
    }
}

}  // namespace
