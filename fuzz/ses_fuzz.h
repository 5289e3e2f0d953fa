#pragma once
// What the input framing fuzz targets share: the input cut into read sizes and a stream,
// the stream framed whole and in those reads, and small reference decoders that read the
// whole stream at once by the rules of each framing.
//
// Input: byte 0 holds flags for the target; byte 1 says how many read sizes follow (1 to
// 8), each byte one size (1 to 256), used in turn; the rest is the stream. The framed
// results must agree with each other and with the reference: the same messages, the same
// result, and nothing counted left allocated.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "../tests/support/ses_feed.h"
#include "fuzz_util.h"
#include "http_head.h"
#include "ses.h"
#include "ses_msg.h"

namespace tesk_fuzz {

struct SesInput {
    uint8_t flags = 0;
    std::vector<size_t> sizes;
    std::string stream;
};

inline SesInput ses_input_of(const uint8_t *data, size_t size) {
    SesInput in;
    size_t i = 0;
    in.flags = size > i ? data[i++] : 0;
    const size_t count = size > i ? 1 + data[i++] % 8 : 1;
    for (size_t k = 0; k < count; k++) {
        in.sizes.push_back(size > i ? 1 + static_cast<size_t>(data[i++]) : 1);
    }
    in.stream.assign(reinterpret_cast<const char *>(data) + (i < size ? i : size),
                     size - (i < size ? i : size));
    return in;
}

inline std::vector<std::string> pieces_by(const std::string &stream, const std::vector<size_t> &sizes) {
    std::vector<std::string> out;
    for (size_t at = 0, k = 0; at < stream.size(); k++) {
        const size_t take = sizes[k % sizes.size()];
        out.push_back(stream.substr(at, take));
        at += take;
    }
    return out;
}

// What a reference decoder read: the messages completed, and whether the stream broke the
// framing's rules.
struct RefResult {
    std::vector<std::string> msgs;
    bool error = false;
};

// ---- NETCONF

// How far a reference decoder got: a piece read whole, the stream ended first, or a broken rule.
enum class Step { DONE, MORE, BAD };

// The byte at *i is want: DONE with *i past it, MORE at the stream's end, BAD for another byte.
inline Step ref_expect(const std::string &s, size_t *i, char want) {
    if (*i == s.size()) {
        return Step::MORE;
    }
    return s[(*i)++] == want ? Step::DONE : Step::BAD;
}

// A chunk size: 1 to UINT32_MAX in at most 10 decimal digits and no leading zero, then LF.
inline Step ref_v11_size(const std::string &s, size_t *i, uint64_t *size) {
    const size_t n = s.size();
    if (*i == n) {
        return Step::MORE;
    }
    if (s[*i] < '1' || s[*i] > '9') {
        return Step::BAD;
    }
    size_t j = *i;
    while (j < n && j - *i < 11 && s[j] >= '0' && s[j] <= '9') {
        j++;
    }
    if (j == n) {
        return Step::MORE;
    }
    if (j - *i == 11 || s[j] != '\n') {
        return Step::BAD;
    }
    *size = std::stoull(s.substr(*i, j - *i));
    *i = j + 1;
    return *size > UINT32_MAX ? Step::BAD : Step::DONE;
}

// One chunked message from i: chunks up to the end-of-chunks marker; its text in *msg.
inline Step ref_v11_msg(const std::string &s, size_t *i, std::string *msg) {
    for (;;) {
        uint64_t size = 0;
        Step step = ref_v11_size(s, i, &size);
        if (step != Step::DONE) {
            return step;
        }
        if (s.size() - *i < size) {
            return Step::MORE;
        }
        *msg += s.substr(*i, size);
        *i += size;
        if ((step = ref_expect(s, i, '\n')) != Step::DONE || (step = ref_expect(s, i, '#')) != Step::DONE) {
            return step;
        }
        if (*i == s.size()) {
            return Step::MORE;
        }
        if (s[*i] == '#') {
            if ((step = ref_expect(s, i, '#')) != Step::DONE) {
                return step;
            }
            return ref_expect(s, i, '\n');
        }
    }
}

// RFC 6242 chunked framing from i; NUL bytes between messages are skipped.
inline void ref_v11(const std::string &s, size_t i, RefResult &out) {
    for (;;) {
        while (i < s.size() && s[i] == '\0') {
            i++;
        }
        if (i == s.size()) {
            return;
        }
        std::string msg;
        Step step = ref_expect(s, &i, '\n');
        step = step == Step::DONE ? ref_expect(s, &i, '#') : step;
        step = step == Step::DONE ? ref_v11_msg(s, &i, &msg) : step;
        if (step != Step::DONE) {
            out.error = step == Step::BAD;
            return;
        }
        out.msgs.push_back(msg);
    }
}

// The whole stream read as NETCONF 1.1 from its start.
inline RefResult ref_v11(const std::string &s) {
    RefResult out;
    ref_v11(s, 0, out);
    return out;
}

// NETCONF 1.0: messages end at the first "]]>]]>"; a marker alone is no message; NUL bytes
// between messages are skipped; a newline and "#" there start chunked framing for the rest.
inline RefResult ref_v10(const std::string &s) {
    RefResult out;
    size_t i = 0;
    for (;;) {
        while (i < s.size() && s[i] == '\0') {
            i++;
        }
        if (i + 1 < s.size() && s[i] == '\n' && s[i + 1] == '#') {
            ref_v11(s, i, out);
            return out;
        }
        const size_t marker = s.find("]]>]]>", i);
        if (marker == std::string::npos) {
            return out;
        }
        if (marker > i) {
            out.msgs.push_back(s.substr(i, marker - i));
        }
        i = marker + 6;
    }
}

// ---- HTTP and server-sent events

// A line from i up to its LF: its bytes before the LF within the limit, the whole line in
// *next. MORE when the stream ends first (BAD already when the bytes so far are too many).
inline Step ref_line(const std::string &s, size_t i, size_t limit, std::string *line, size_t *next) {
    const size_t lf = s.find('\n', i);
    const size_t end = lf == std::string::npos ? s.size() : lf;
    if (end - i > limit) {
        return Step::BAD;
    }
    if (lf == std::string::npos) {
        return Step::MORE;
    }
    *line = s.substr(i, end - i);
    *next = lf + 1;
    return Step::DONE;
}

inline int hex_digit(char ch) {
    if (ch >= '0' && ch <= '9') {
        return ch - '0';
    }
    if (ch >= 'a' && ch <= 'f') {
        return ch - 'a' + 10;
    }
    return (ch >= 'A' && ch <= 'F') ? ch - 'A' + 10 : -1;
}

// A chunk-size line: hexadecimal digits (a size up to HTTP_SIZE_MAX), then blanks or ";"
// and anything, then LF with an optional CR right before it.
inline Step ref_chunk_line(const std::string &s, size_t i, uint32_t *size, size_t *next) {
    uint64_t value = 0;
    size_t j = i;
    for (; j < s.size() && hex_digit(s[j]) >= 0; j++) {
        value = value * 16 + static_cast<uint64_t>(hex_digit(s[j]));
        if (value > HTTP_SIZE_MAX || j - i >= HTTP_LINE_MAX) {
            return Step::BAD;
        }
    }
    if (j == s.size()) {
        return Step::MORE;
    }
    if (j == i || (s[j] != ';' && s[j] != ' ' && s[j] != '\t' && s[j] != '\r' && s[j] != '\n')) {
        return Step::BAD;
    }
    const size_t stop = s.find_first_of("\r\n", j);
    const size_t content = (stop == std::string::npos ? s.size() : stop) - i;
    if (content > HTTP_LINE_MAX) {
        return Step::BAD;
    }
    if (stop == std::string::npos || (s[stop] == '\r' && stop + 1 == s.size())) {
        return Step::MORE;
    }
    if (s[stop] == '\r' && s[stop + 1] != '\n') {
        return Step::BAD;
    }
    *size = static_cast<uint32_t>(value);
    *next = stop + (s[stop] == '\r' ? 2 : 1);
    return Step::DONE;
}

// The CR LF after chunk data, the CR optional.
inline Step ref_chunk_end(const std::string &s, size_t i, size_t *next) {
    if (i < s.size() && s[i] == '\r') {
        i++;
    }
    if (i == s.size()) {
        return Step::MORE;
    }
    if (s[i] != '\n') {
        return Step::BAD;
    }
    *next = i + 1;
    return Step::DONE;
}

// Events in decoded stream text: lines end at CR, LF or CR LF; "data" fields add their
// value (one leading space dropped) and a newline; an empty line ends an event that has data.
inline void ref_events(const std::string &text, RefResult &out) {
    std::string data;
    bool have = false;
    size_t i = 0;
    while (i < text.size()) {
        const size_t stop = text.find_first_of("\r\n", i);
        if (stop == std::string::npos) {
            return;
        }
        const std::string line = text.substr(i, stop - i);
        i = stop + ((text[stop] == '\r' && stop + 1 < text.size() && text[stop + 1] == '\n') ? 2 : 1);
        if (line.empty()) {
            if (have) {
                out.msgs.push_back(data);
            }
            data.clear();
            have = false;
            continue;
        }
        const size_t colon = line.find(':');
        if (line.substr(0, colon) != "data") {
            continue;
        }
        std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
        if (!value.empty() && value[0] == ' ') {
            value.erase(0, 1);
        }
        data += value + "\n";
        have = true;
    }
}

// An event stream from i, in chunked coding or running to the close. A CR that ends the
// decoded text before a LF arrives counts as a line end there already.
inline void ref_sse(const std::string &s, size_t i, bool chunked, RefResult &out) {
    if (!chunked) {
        ref_events(s.substr(i), out);
        return;
    }
    std::string text;
    for (;;) {
        uint32_t size = 0;
        Step step = ref_chunk_line(s, i, &size, &i);
        if (step == Step::DONE && size == 0) {
            break;  // the last chunk ends the stream
        }
        if (step == Step::DONE) {
            const size_t take = std::min<size_t>(size, s.size() - i);
            text += s.substr(i, take);
            i += take;
            step = take < size ? Step::MORE : ref_chunk_end(s, i, &i);
        }
        if (step != Step::DONE) {
            out.error = step == Step::BAD;
            break;
        }
    }
    ref_events(text, out);
}

// The whole stream read as an event stream from its start.
inline RefResult ref_sse(const std::string &s, bool chunked) {
    RefResult out;
    ref_sse(s, 0, chunked, out);
    return out;
}

// A line of a head or trailer block that began at start, the CR before its LF dropped; BAD
// when the line or the block so far is too long.
inline Step ref_block_line(const std::string &s, size_t start, size_t *i, std::string *line) {
    const Step step = ref_line(s, *i, HTTP_LINE_MAX + 1, line, i);
    const size_t seen = (step == Step::DONE ? *i : s.size()) - start;
    if (step == Step::BAD || seen > HTTP_HEAD_MAX) {
        return Step::BAD;
    }
    if (step == Step::DONE && !line->empty() && line->back() == '\r') {
        line->pop_back();
    }
    return step;
}

// Trailer lines after the last chunk, up to the empty line.
inline Step ref_trailer(const std::string &s, size_t *i) {
    const size_t start = *i;
    for (;;) {
        std::string line;
        const Step step = ref_block_line(s, start, i, &line);
        if (step != Step::DONE || line.empty()) {
            return step;
        }
    }
}

inline Step ref_chunked_body(const std::string &s, size_t *i) {
    for (;;) {
        uint32_t size = 0;
        Step step = ref_chunk_line(s, *i, &size, i);
        if (step != Step::DONE) {
            return step;
        }
        if (size == 0) {
            return ref_trailer(s, i);
        }
        if (s.size() - *i < size) {
            return Step::MORE;
        }
        *i += size;
        step = ref_chunk_end(s, *i, i);
        if (step != Step::DONE) {
            return step;
        }
    }
}

// A response head from start, read once its empty line has come: its lines through the
// field reader. DONE with *i after the empty line.
inline Step ref_head(const std::string &s, size_t start, http_head_t *head, size_t *i) {
    std::vector<std::string> lines;
    *i = start;
    for (;;) {
        std::string line;
        const Step step = ref_block_line(s, start, i, &line);
        if (step != Step::DONE) {
            return step;
        }
        if (line.empty()) {
            break;
        }
        lines.push_back(line);
    }
    http_head_init(head);
    for (const std::string &line : lines) {
        if (http_head_line(head, line.data(), line.size()) != NO_ERR) {
            return Step::BAD;
        }
    }
    return Step::DONE;
}

// HTTP responses one after the other up to the peer's close. Only the final response
// numbered stream_response (from 1; 0 none) was asked for an event stream: an event stream
// anywhere else breaks the framing.
inline RefResult ref_http(const std::string &s, uint32_t stream_response) {
    RefResult out;
    size_t i = 0;
    uint32_t finals = 0;
    for (;;) {
        while (i < s.size() && (s[i] == '\r' || s[i] == '\n' || s[i] == '\0')) {
            i++;
        }
        if (i == s.size()) {
            return out;
        }
        const size_t start = i;
        http_head_t head;
        Step step = ref_head(s, start, &head, &i);
        if (step != Step::DONE) {
            out.error = step == Step::BAD;
            return out;
        }
        const http_body_t body = http_head_body(&head);
        finals += head.status >= 200 ? 1 : 0;
        if (head.event_stream && (body == HTTP_BODY_CHUNKED || body == HTTP_BODY_CLOSE)) {
            if (head.status < 200 || finals != stream_response) {
                out.error = true;
                return out;
            }
            out.msgs.push_back(s.substr(start, i - start));
            ref_sse(s, i, body == HTTP_BODY_CHUNKED, out);
            return out;
        }
        if (body == HTTP_BODY_CLOSE) {
            out.msgs.push_back(s.substr(start));
            return out;
        }
        if (body == HTTP_BODY_LENGTH) {
            if (s.size() - i < head.length) {
                return out;
            }
            i += head.length;
        } else if (body == HTTP_BODY_CHUNKED) {
            step = ref_chunked_body(s, &i);
            if (step != Step::DONE) {
                out.error = step == Step::BAD;
                return out;
            }
        }
        out.msgs.push_back(s.substr(start, i - start));
    }
}

// ---- the check

// Frames the stream whole and in the input's reads (each followed by the peer's close,
// set up by prepare) and holds both against the reference.
template <typename Prepare>
void check_framing(qmx_protocol_t protocol, const SesInput &in, const RefResult &ref, Prepare &&prepare) {
    const int64_t before = counted_in_use();
    auto frame = [&](const std::vector<std::string> &pieces) {
        tesk_test::FeedSession feed(protocol);
        prepare(feed.scb());
        return feed.run(pieces, true);
    };
    const tesk_test::Framed whole = frame({in.stream});
    const tesk_test::Framed split = frame(pieces_by(in.stream, in.sizes));
    FUZZ_CHECK(split.msgs == whole.msgs, "the reads' split changes no message");
    FUZZ_CHECK(split.res == whole.res, "the reads' split changes no result");
    FUZZ_CHECK(whole.msgs == ref.msgs, "the messages are the reference decoder's");
    FUZZ_CHECK((whole.res != WARN_SESSION_CLOSED_BY_REMOTE_PEER) == ref.error,
               "the framing fails where the reference does, and reaches the close otherwise");
    FUZZ_CHECK(counted_in_use() == before, "framing leaves nothing allocated");
}

}  // namespace tesk_fuzz
