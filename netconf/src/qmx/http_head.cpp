// HTTP/1.1 response heads and chunk-size lines (see http_head.h).

#include "http_head.h"

#include <string_view>

#include "tk_text.h"

namespace {

bool is_blank(char ch) {
    return ch == ' ' || ch == '\t';
}

bool is_digit(char ch) {
    return ch >= '0' && ch <= '9';
}

// Changes ASCII letters only and ignores the locale, so protocol words compare the same
// everywhere.
char lower(char ch) {
    return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
}

// Only text is lowered; lower_word must be given in lower case already or it cannot match.
bool same_word(std::string_view text, std::string_view lower_word) {
    if (text.size() != lower_word.size()) {
        return false;
    }
    for (size_t i = 0; i < text.size(); i++) {
        if (lower(text[i]) != lower_word[i]) {
            return false;
        }
    }
    return true;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// "HTTP/" digit "." digit, a space, three digits, then the end or a space and a reason.
status_t read_status_line(http_head_t *head, std::string_view line) {
    constexpr std::string_view PREFIX = "HTTP/";
    // The length test comes first because the rest index up to line[11]; "HTTP/1.1 200" is exactly
    // 12 characters. A leading 0 in the code is refused, so a status that was read is at least 100
    // and cannot be taken for the unread 0.
    if (line.size() < 12 || line.substr(0, PREFIX.size()) != PREFIX || !is_digit(line[5]) || line[6] != '.' ||
        !is_digit(line[7]) || line[8] != ' ' || !is_digit(line[9]) || !is_digit(line[10]) ||
        !is_digit(line[11]) || line[9] == '0' || (line.size() > 12 && line[12] != ' ')) {
        return ERR_INVALID_VALUE;
    }
    head->status = static_cast<uint32_t>((line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0'));
    return NO_ERR;
}

status_t read_content_length(http_head_t *head, std::string_view value) {
    if (value.empty()) {
        return ERR_INVALID_VALUE;
    }
    uint32_t length = 0;
    for (char ch : value) {
        if (!is_digit(ch)) {
            return ERR_INVALID_VALUE;
        }
        const auto digit = static_cast<uint32_t>(ch - '0');
        // Tests before multiplying, so length cannot wrap. At 214748364 a next digit 7 gives
        // 2147483647, the maximum, and passes; for 8 the bound drops to 214748363 and the value is
        // refused.
        if (length > (HTTP_SIZE_MAX - digit) / 10) {
            return ERR_INVALID_VALUE;
        }
        length = length * 10 + digit;
    }
    // A repeated field is accepted when the numbers agree, so "5" followed by "05" passes and "5"
    // followed by "6" fails.
    if (head->has_length && head->length != length) {
        return ERR_INVALID_VALUE;
    }
    head->has_length = TRUE;
    head->length = length;
    return NO_ERR;
}

// The codings are applied in the order listed: only a last "chunked" frames the body.
void read_transfer_encoding(http_head_t *head, std::string_view value) {
    const size_t comma = value.rfind(',');
    std::string_view last = comma == std::string_view::npos ? value : value.substr(comma + 1);
    // Parameters after ";" are dropped before the comparison. For "gzip, chunked" the text after
    // the last comma trims to "chunked"; for "chunked, gzip" it is "gzip", and chunked becomes
    // false. A later field line overwrites the answer of an earlier one.
    last = trim(last.substr(0, last.find(';')));
    head->has_coding = TRUE;
    head->chunked = same_word(last, "chunked") ? TRUE : FALSE;
}

void read_content_type(http_head_t *head, std::string_view value) {
    const std::string_view media = trim(value.substr(0, value.find(';')));
    head->event_stream = same_word(media, "text/event-stream") ? TRUE : FALSE;
    constexpr std::string_view JSON_SUFFIX = "+json";
    // For "application/problem+json; charset=utf-8" the parameters are already cut off and the
    // last five characters match. The strict size test refuses a bare "+json" and keeps the substr
    // start from going below zero.
    const bool suffixed = media.size() > JSON_SUFFIX.size() &&
                          same_word(media.substr(media.size() - JSON_SUFFIX.size()), JSON_SUFFIX);
    head->json_media = suffixed || same_word(media, "application/json") ? TRUE : FALSE;
}

status_t read_field_line(http_head_t *head, std::string_view line) {
    // The first colon splits the line, so a value may hold colons of its own.
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
        return ERR_INVALID_VALUE;
    }
    const std::string_view name = line.substr(0, colon);
    // A blank before the colon, as in "Content-Length : 5", is refused rather than trimmed, so
    // such a line cannot set the body length.
    for (char ch : name) {
        if (is_blank(ch)) {
            return ERR_INVALID_VALUE;
        }
    }
    const std::string_view value = trim(line.substr(colon + 1));
    if (same_word(name, "content-length")) {
        return read_content_length(head, value);
    }
    if (same_word(name, "transfer-encoding")) {
        read_transfer_encoding(head, value);
    } else if (same_word(name, "content-type")) {
        read_content_type(head, value);
    }
    return NO_ERR;
}

// Chunk-size line phases, in the low bits of the state; the bytes read so far above them.
enum chunk_phase_t : uint32_t {
    CHUNK_FIRST_DIGIT = 0,
    CHUNK_DIGITS = 1,
    CHUNK_EXTENSION = 2,
    CHUNK_AFTER_CR = 3,
};
// The four phases fill these two bits exactly; a fifth would need a wider field, which also moves
// the byte count.
constexpr uint32_t CHUNK_PHASE_BITS = 2;
constexpr uint32_t CHUNK_PHASE_MASK = (1u << CHUNK_PHASE_BITS) - 1;

}  // namespace

void http_head_init(http_head_t *head) {
    if (head) {
        *head = http_head_t{};
    }
}

status_t http_head_line(http_head_t *head, const char *line, size_t len) {
    QMX_RET_IF_MISSING(!head || (!line && len), ERR_MISSING_PARAMETER);
    if (len > HTTP_LINE_MAX) {
        return ERR_INVALID_VALUE;
    }
    const std::string_view text(line ? line : "", len);
    // The line counts even if it proves invalid: after a bad status line the next call would parse
    // a field, so a caller starts again with http_head_init. An overlong line is refused before
    // this and is not counted.
    const bool first = head->lines++ == 0;
    if (first) {
        return read_status_line(head, text);
    }
    // The empty line that ends a head is refused as well, so the caller must recognise it and not
    // pass it on.
    if (text.empty() || is_blank(text.front())) {
        return ERR_INVALID_VALUE;
    }
    return read_field_line(head, text);
}

http_body_t http_head_body(const http_head_t *head) {
    // Status 0, a head whose status line was not read, also falls under 200 and gives no body.
    if (!head || head->status < 200 || head->status == 204 || head->status == 304) {
        return HTTP_BODY_NONE;
    }
    // Tested before the length, so a Content-Length sent along with a transfer coding has no
    // effect on where the body ends.
    if (head->has_coding) {
        return head->chunked ? HTTP_BODY_CHUNKED : HTTP_BODY_CLOSE;
    }
    if (head->has_length) {
        return head->length ? HTTP_BODY_LENGTH : HTTP_BODY_NONE;
    }
    return HTTP_BODY_CLOSE;
}

// For "1a" CR LF the size goes 1, then 1 * 16 + 10 = 26, and the state goes 0, 5, 9, 11: the count
// times 4 plus the phase. The LF returns HTTP_CHUNK_DONE without resetting either value, so the
// caller zeroes both before the next line.
http_chunk_step_t http_chunk_size_byte(uint32_t *state, uint32_t *size, uint8_t ch) {
    QMX_RET_IF_MISSING(!state || !size, HTTP_CHUNK_BAD);
    const uint32_t phase = *state & CHUNK_PHASE_MASK;
    const uint32_t count = *state >> CHUNK_PHASE_BITS;  // bytes of the line before its end
    if (phase == CHUNK_AFTER_CR) {
        return ch == '\n' ? HTTP_CHUNK_DONE : HTTP_CHUNK_BAD;
    }
    // Line ends are handled ahead of the length check, so a line of exactly HTTP_LINE_MAX bytes
    // can still end.
    if (ch == '\n' || ch == '\r') {
        if (phase == CHUNK_FIRST_DIGIT) {
            return HTTP_CHUNK_BAD;
        }
        if (ch == '\n') {
            return HTTP_CHUNK_DONE;
        }
        *state = (count << CHUNK_PHASE_BITS) | CHUNK_AFTER_CR;
        return HTTP_CHUNK_MORE;
    }
    if (count >= HTTP_LINE_MAX) {
        return HTTP_CHUNK_BAD;
    }
    uint32_t next = CHUNK_EXTENSION;
    const int digit = tk_text::hex_value(ch);
    // Once in the extension, hex digits no longer count: "1a;b" leaves the size at 26.
    if (phase != CHUNK_EXTENSION && digit >= 0) {
        // The same check before multiplying as for Content-Length: 0x7ffffff followed by f gives
        // 0x7fffffff and passes, while 0x8000000 followed by any digit is refused.
        if (*size > (HTTP_SIZE_MAX - static_cast<uint32_t>(digit)) / 16) {
            return HTTP_CHUNK_BAD;
        }
        *size = *size * 16 + static_cast<uint32_t>(digit);
        next = CHUNK_DIGITS;
    } else if (phase == CHUNK_FIRST_DIGIT ||
               (phase == CHUNK_DIGITS && ch != ';' && !is_blank(static_cast<char>(ch)))) {
        return HTTP_CHUNK_BAD;
    }
    *state = ((count + 1) << CHUNK_PHASE_BITS) | next;
    return HTTP_CHUNK_MORE;
}
