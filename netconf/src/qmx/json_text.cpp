#include "json_text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "log.h"
#include "tk_text.h"
#include "xml_util.h"

namespace {

using tk_text::CH_XDIGIT;
using tk_text::has_class;
using tk_text::is_alpha;
using tk_text::is_digit;

// Line feeds occur only between tokens (a raw one inside a string is a fault itself), so the
// column of a fault is measured from the start of its line once, when it is found.
status_t fail(json_text_scan_t &s, const xmlChar *at, status_t res, const char *fmt, ...) QMX_PRINTF(4, 5);

status_t fail(json_text_scan_t &s, const xmlChar *at, status_t res, const char *fmt, ...) {
    s.fault->line = s.line;
    s.fault->col = 1 + tk_text::span_width(s.line_start, at);
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(s.fault->what, sizeof s.fault->what, fmt, ap);
    va_end(ap);
    return res;
}

// The code unit of the four hexadecimal digits at p; -1 when they are not four of them.
int32_t hex4(const xmlChar *p) {
    int32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        const xmlChar c = p[i];
        if (!has_class(c, CH_XDIGIT)) {
            return -1;
        }
        v = v * 16 + (is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return v;
}

bool is_low_surrogate(int32_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// "\u" and its digits at q: the bytes they take (a surrogate pair takes both escapes), or a fault.
status_t u_escape(json_text_scan_t &s, const xmlChar *q, size_t *used) {
    const int32_t u = hex4(q + 2);
    if (u < 0) {
        return fail(s, q, ERR_INVALID_VALUE, "escape \\u is not followed by four hexadecimal digits");
    }
    if (u == 0) {
        return fail(s, q, ERR_INVALID_VALUE, "escape \\u0000 is a character no value can carry");
    }
    if (is_low_surrogate(u)) {
        return fail(s, q, ERR_INVALID_VALUE, "escape \\u%04X is a low surrogate without a high one", u);
    }
    if (u < 0xD800 || u > 0xDBFF) {
        *used = 6;
        return NO_ERR;
    }
    if (q[6] != '\\' || q[7] != 'u' || !is_low_surrogate(hex4(q + 8))) {
        return fail(s, q, ERR_INVALID_VALUE, "escape \\u%04X is a high surrogate without a low one", u);
    }
    *used = 12;
    return NO_ERR;
}

// The escape at q (a backslash): the bytes it takes, or a fault.
status_t escape(json_text_scan_t &s, const xmlChar *q, size_t *used) {
    const xmlChar c = q[1];
    if (c == 'u') {
        return u_escape(s, q, used);
    }
    if (c == 0) {
        return fail(s, s.p, ERR_UNENDED_QUOTED_STRING, "a string has no closing quote");
    }
    if (std::strchr("\"\\/bfnrt", c)) {
        *used = 2;
        return NO_ERR;
    }
    if (c > 0x20 && c < 0x7F) {
        return fail(s, q, ERR_INVALID_VALUE, "escape \\%c is not a JSON escape", c);
    }
    return fail(s, q, ERR_INVALID_VALUE,
                "a backslash is followed by byte 0x%02X, which starts no JSON escape", c);
}

// The first byte from q on that a string's scan must look at: a quote, a backslash, a control
// byte or a byte of a multi-byte character (the NUL at end among them). A body is mostly
// plain text inside strings, passed here sixteen bytes at a time where the processor allows.
const xmlChar *plain_run_end(const xmlChar *q, const xmlChar *end) {
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    while (end - q >= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q));
        // Taken as signed, the bytes from 0x80 up are below the space too: one compare
        // finds them and the control bytes.
        const __m128i hit = _mm_or_si128(
            _mm_cmplt_epi8(x, space), _mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)));
        const int bits = _mm_movemask_epi8(hit);
        if (bits) {
            return q + __builtin_ctz(static_cast<unsigned>(bits));
        }
        q += 16;
    }
#else
    (void)end;
#endif
    return q;
}

// The string whose opening quote is at s.p, up to and past its closing quote.
status_t quoted_string(json_text_scan_t &s) {
    const xmlChar *q = s.p + 1;
    s.escaped = false;
    for (;;) {
        q = plain_run_end(q, s.end);
        const xmlChar c = *q;
        size_t used = 1;
        status_t res = NO_ERR;
        if (c == '"') {
            s.p = q + 1;
            return NO_ERR;
        }
        if (c == 0) {
            return fail(s, s.p, ERR_UNENDED_QUOTED_STRING, "a string has no closing quote");
        }
        if (c < 0x20) {
            return fail(s, q, ERR_INVALID_TOKEN,
                        "control character U+%04X inside a string must be written as an escape", c);
        }
        if (c == '\\') {
            s.escaped = true;
            res = escape(s, q, &used);
        } else if (c >= 0x80 && !(used = xml_utf8_char_len(q, SIZE_MAX))) {
            res = fail(s, q, ERR_INVALID_TOKEN, "byte 0x%02X inside a string is not UTF-8", c);
        }
        if (res != NO_ERR) {
            return res;
        }
        q += used;
    }
}

const xmlChar *digits(const xmlChar *q) {
    while (is_digit(*q)) {
        ++q;
    }
    return q;
}

// The number at s.p: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?, then no more of a word.
status_t number(json_text_scan_t &s) {
    const xmlChar *start = s.p;
    const xmlChar *q = start + (*start == '-' ? 1 : 0);
    if (!is_digit(*q)) {
        return fail(s, start, ERR_INVALID_NUMBER, "'-' is not followed by a digit");
    }
    if (q[0] == '0' && is_digit(q[1])) {
        return fail(s, start, ERR_INVALID_NUMBER, "a JSON number has no leading zero");
    }
    q = digits(q);
    if (*q == '.') {
        if (!is_digit(q[1])) {
            return fail(s, start, ERR_INVALID_NUMBER, "a decimal point is not followed by a digit");
        }
        q = digits(q + 1);
    }
    if (*q == 'e' || *q == 'E') {
        q += (q[1] == '+' || q[1] == '-') ? 2 : 1;
        if (!is_digit(*q)) {
            return fail(s, start, ERR_INVALID_NUMBER, "an exponent has no digits");
        }
        q = digits(q);
    }
    if (is_alpha(*q) || *q == '_' || *q == '.' || *q == '+' || *q == '-') {
        return fail(s, start, ERR_INVALID_NUMBER, "a number runs on into '%c'", *q);
    }
    if (*q >= 0x80) {
        return fail(s, start, ERR_INVALID_NUMBER, "a number runs on into byte 0x%02X", *q);
    }
    s.p = q;
    return NO_ERR;
}

// A bare word at s.p: true, false or null.
status_t word(json_text_scan_t &s) {
    const xmlChar *q = s.p;
    while (is_alpha(*q) || is_digit(*q) || *q == '_') {
        ++q;
    }
    const std::string_view w(to_char(s.p), static_cast<size_t>(q - s.p));
    if (w != "true" && w != "false" && w != "null") {
        return fail(s, s.p, ERR_INVALID_VALUE,
                    "unquoted word '%.*s' is not JSON; a string is written in double quotes",
                    static_cast<int>(w.size() > 40 ? 40 : w.size()), w.data());
    }
    s.p = q;
    return NO_ERR;
}

status_t stray(json_text_scan_t &s) {
    const xmlChar c = *s.p;
    if (c == '+' && is_digit(s.p[1])) {
        return fail(s, s.p, ERR_INVALID_NUMBER, "a JSON number does not start with '+'");
    }
    if (c > 0x20 && c < 0x7F) {
        return fail(s, s.p, ERR_INVALID_TOKEN, "character '%c' is not allowed outside a string", c);
    }
    return fail(s, s.p, ERR_INVALID_TOKEN, "byte 0x%02X is not allowed outside a string", c);
}

// One token or whitespace character at s.p.
status_t step(json_text_scan_t &s) {
    const xmlChar c = *s.p;
    switch (c) {
        case '\n':
            ++s.p;
            ++s.line;
            s.line_start = s.p;
            return NO_ERR;
        case ' ':
        case '\t':
        case '\r':
        case '{':
        case '}':
        case '[':
        case ']':
        case ',':
        case ':':
            ++s.p;
            return NO_ERR;
        case '"':
            return quoted_string(s);
        case '-':
            return number(s);
        default:
            break;
    }
    if (is_digit(c)) {
        return number(s);
    }
    return is_alpha(c) ? word(s) : stray(s);
}

}  // namespace

status_t json_text_check(const xmlChar *text, json_text_fault_t *fault) {
    QMX_RET_IF_MISSING(!text || !fault, ERR_INT_NULL_PTR);
    return json_text_check_len(text, std::strlen(to_char(text)), fault);
}

status_t json_text_check_len(const xmlChar *text, size_t len, json_text_fault_t *fault) {
    QMX_RET_IF_MISSING(!text || !fault, ERR_INT_NULL_PTR);
    json_text_scan_t s{text, text + len, text, 1, fault, false};
    return json_text_check_rest(s);
}

status_t json_text_check_rest(json_text_scan_t &s) {
    while (*s.p) {
        if (const status_t res = step(s); res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

status_t json_text_check_token(json_text_scan_t &s) {
    return step(s);
}

const xmlChar *json_text_plain_run(const xmlChar *q, const xmlChar *end) {
    q = plain_run_end(q, end);
    while (q < end && *q >= 0x20 && *q < 0x80 && *q != '"' && *q != '\\') {
        ++q;
    }
    return q;
}
