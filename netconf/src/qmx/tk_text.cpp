// Text primitives of the tokenizer: control-byte search and string values.

#include "tk_text.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

namespace tk_text {

namespace {

// Writes one character of a double-quoted string outside JSON to out: the four escapes
// become their character, any other escape stays as written and is remembered in *bad.
// Returns the index after what was read.
size_t copy_dq_char(const xmlChar *text, size_t len, size_t i, xmlChar *out, size_t *o, xmlChar *bad) {
    if (text[i] != '\\' || i + 1 >= len) {
        out[(*o)++] = text[i];
        return i + 1;
    }
    const xmlChar e = text[i + 1];
    switch (e) {
        case '\\':
        case '"':
            out[(*o)++] = e;
            break;
        case 'n':
            out[(*o)++] = '\n';
            break;
        case 't':
            out[(*o)++] = '\t';
            break;
        default:
            out[(*o)++] = '\\';
            out[(*o)++] = e;
            if (!*bad) {
                *bad = e;
            }
            break;
    }
    return i + 2;
}

// The blanks from text[i] on: their count, and in *width their columns (a tab counts 8).
// Indentation is mostly spaces, and runs of them are measured sixteen at a time.
uint32_t measure_indent(const xmlChar *text, size_t len, size_t i, uint32_t *width) {
    size_t j = i;
    for (;;) {
        const size_t spaces = static_cast<size_t>(skip_spaces(text + j, text + len) - (text + j));
        *width += static_cast<uint32_t>(spaces);
        j += spaces;
        if (j == len || text[j] != '\t') {
            return static_cast<uint32_t>(j - i);
        }
        *width += 8;
        j++;
    }
}

// After a line break in the value: the blanks before it go, and of the blanks after it
// only the indentation beyond the opening quote's column stays (tabs first, never more
// characters than were written). Returns the index after the blanks read.
size_t trim_line_break(const xmlChar *text, size_t len, size_t i, uint32_t col, xmlChar *out, size_t *o) {
    size_t lf = *o - 1;
    while (lf > 0 && is_blank(out[lf - 1])) {
        lf--;
    }
    out[lf] = '\n';
    *o = lf + 1;
    uint32_t width = 0;
    const uint32_t nchars = measure_indent(text, len, i, &width);
    if (width > col) {
        const uint32_t excess = width - col;
        uint32_t tabs = excess / 8;
        uint32_t spaces = excess % 8;
        if (nchars < tabs + spaces) {
            spaces = tabs <= nchars ? nchars - tabs : 0;
            tabs = std::min(tabs, nchars);
        }
        memset(out + *o, '\t', tabs);
        memset(out + *o + tabs, ' ', spaces);
        *o += tabs + spaces;
    }
    return i + nchars;
}

// The code unit of "\uXXXX" at text; -1 when the text is not one.
int32_t read_u_escape(const xmlChar *text, size_t len) {
    if (len < 6 || text[0] != '\\' || text[1] != 'u') {
        return -1;
    }
    uint32_t v = 0;
    const char *digits = to_char(text + 2);
    const auto [end, ec] = std::from_chars(digits, digits + 4, v, 16);
    return (ec == std::errc() && end == digits + 4) ? static_cast<int32_t>(v) : -1;
}

// Decodes "\uXXXX" (a surrogate pair as two of them) at text into one code point; returns
// the bytes read, 0 when malformed, a lone surrogate, or U+0000 (values end at a NUL).
size_t read_code_point(const xmlChar *text, size_t len, uint32_t *cp) {
    const int32_t hi = read_u_escape(text, len);
    if (hi <= 0 || (hi >= 0xDC00 && hi <= 0xDFFF)) {
        return 0;
    }
    if (hi < 0xD800 || hi > 0xDBFF) {
        *cp = static_cast<uint32_t>(hi);
        return 6;
    }
    const int32_t lo = read_u_escape(text + 6, len - 6);
    if (lo < 0xDC00 || lo > 0xDFFF) {
        return 0;
    }
    *cp = 0x10000 + ((static_cast<uint32_t>(hi) - 0xD800) << 10) + (static_cast<uint32_t>(lo) - 0xDC00);
    return 12;
}

size_t put_utf8(uint32_t cp, xmlChar *out) {
    if (cp < 0x80) {
        out[0] = static_cast<xmlChar>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<xmlChar>(0xC0 | (cp >> 6));
        out[1] = static_cast<xmlChar>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<xmlChar>(0xE0 | (cp >> 12));
        out[1] = static_cast<xmlChar>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<xmlChar>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<xmlChar>(0xF0 | (cp >> 18));
    out[1] = static_cast<xmlChar>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<xmlChar>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<xmlChar>(0x80 | (cp & 0x3F));
    return 4;
}

// One JSON escape at text[0] == '\\' written to out; returns the bytes read, 0 when JSON
// has no such escape. The output never outgrows the escape it comes from.
size_t json_escape(const xmlChar *text, size_t len, xmlChar *out, size_t *o) {
    static constexpr std::string_view from = "\"\\/bfnrt";
    static constexpr std::string_view to = "\"\\/\b\f\n\r\t";
    if (len < 2) {
        return 0;
    }
    const size_t k = from.find(static_cast<char>(text[1]));
    if (k != std::string_view::npos) {
        out[(*o)++] = static_cast<xmlChar>(to[k]);
        return 2;
    }
    uint32_t cp = 0;
    const size_t used = text[1] == 'u' ? read_code_point(text, len, &cp) : 0;
    if (used) {
        *o += put_utf8(cp, out + *o);
    }
    return used;
}

}  // namespace

// Text read from a file holds no NUL and no control byte but whitespace: the first byte
// that breaks the rule, or null.
const xmlChar *first_binary(const xmlChar *text, size_t len) {
    size_t i = 0;
#if defined(__SSE2__)
    // Bytes up to 0x1f that are not 0x09 to 0x0d, and 0x7f.
    for (; i + 16 <= len; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i));
        const __m128i ctl = _mm_cmpeq_epi8(_mm_max_epu8(x, _mm_set1_epi8(0x1f)), _mm_set1_epi8(0x1f));
        const __m128i ws = _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(x, _mm_set1_epi8(0x09)), x),
                                         _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x0d)), x));
        const __m128i bad = _mm_or_si128(_mm_andnot_si128(ws, ctl), _mm_cmpeq_epi8(x, _mm_set1_epi8(0x7f)));
        const int bits = _mm_movemask_epi8(bad);
        if (bits) {
            return text + i + __builtin_ctz(static_cast<unsigned>(bits));
        }
    }
#endif
    for (; i < len; i++) {
        if (has_class(text[i], CH_BINARY)) {
            return text + i;
        }
    }
    return nullptr;
}

size_t dq_value(const xmlChar *text, size_t len, uint32_t col, bool trim, xmlChar *out, xmlChar *bad) {
    size_t o = 0;
    size_t i = 0;
    *bad = 0;
    while (i < len) {
        // Plain runs are copied whole; only a backslash or a line feed needs a look.
        const size_t run =
            trim ? copy_until<'\\', '\n'>(text, i, len, out, &o) : copy_until<'\\'>(text, i, len, out, &o);
        if (run == len) {
            break;
        }
        i = copy_dq_char(text, len, run, out, &o, bad);
        if (trim && out[o - 1] == '\n') {
            i = trim_line_break(text, len, i, col, out, &o);
        }
    }
    out[o] = 0;
    return o;
}

bool json_value(const xmlChar *text, size_t len, xmlChar *out, size_t *olen, xmlChar *bad) {
    size_t o = 0;
    size_t i = 0;
    while ((i = copy_until<'\\'>(text, i, len, out, &o)) < len) {
        const size_t used = json_escape(text + i, len - i, out, &o);
        if (!used) {
            *bad = i + 1 < len ? text[i + 1] : '\\';
            return false;
        }
        i += used;
    }
    out[o] = 0;
    *olen = o;
    return true;
}

}  // namespace tk_text
