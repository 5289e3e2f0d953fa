#pragma once
// Text primitives of the tokenizer: byte classes, searches that pass sixteen bytes at a
// time where the processor allows, and the values of double-quoted strings (YANG escapes
// and layout trimming, JSON decoding).

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>
#include <cstddef>
#include <cstdint>

#include "procdefs.h"

namespace tk_text {

// Character classes of the scanner, one table lookup each.
enum : uint8_t {
    CH_WSP = 0x1,    // whitespace (line feed included)
    CH_START = 0x2,  // may start an identifier
    CH_NAME = 0x4,   // may continue an identifier
    CH_DIGIT = 0x8,
    CH_XDIGIT = 0x10,
    CH_ALPHA = 0x20,
    CH_BINARY = 0x40,  // control byte that makes a line binary content
};

constexpr std::array<uint8_t, 256> make_class_table() {
    std::array<uint8_t, 256> t{};
    for (uint32_t c = 0; c < 256; c++) {
        const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        uint8_t v = 0;
        v |= (c == ' ' || (c >= '\t' && c <= '\r')) ? CH_WSP : 0;
        v |= (alpha || c == '_') ? CH_START : 0;
        v |= (alpha || digit || c == '-' || c == '.' || c == '_') ? CH_NAME : 0;
        v |= digit ? CH_DIGIT : 0;
        v |= (digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) ? CH_XDIGIT : 0;
        v |= alpha ? CH_ALPHA : 0;
        v |= ((c < 0x20 && !(v & CH_WSP)) || c == 0x7f) ? CH_BINARY : 0;
        t[c] = v;
    }
    return t;
}
inline constexpr std::array<uint8_t, 256> char_class = make_class_table();

inline bool has_class(xmlChar c, uint8_t cls) {
    return (char_class[c] & cls) != 0;
}
inline bool is_wsp(xmlChar c) {
    return has_class(c, CH_WSP);
}
inline bool is_digit(xmlChar c) {
    return has_class(c, CH_DIGIT);
}
inline bool is_alpha(xmlChar c) {
    return has_class(c, CH_ALPHA);
}
inline bool is_start_ch(xmlChar c) {
    return has_class(c, CH_START);
}
inline bool is_name_ch(xmlChar c) {
    return has_class(c, CH_NAME);
}
inline bool is_blank(xmlChar c) {
    return c == ' ' || c == '\t';
}
// The value of a hexadecimal digit of either case, or -1.
inline int hex_value(xmlChar c) {
    if (!has_class(c, CH_XDIGIT)) {
        return -1;
    }
    return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
}

inline uint32_t col_width(xmlChar c) {
    return c == '\t' ? 8 : 1;
}

inline uint32_t span_width(const xmlChar *start, const xmlChar *end) {
    uint32_t w = static_cast<uint32_t>(end - start);
    for (const xmlChar *p = start; p < end; p++) {
        w += (*p == '\t') ? 7 : 0;
    }
    return w;
}

// The first byte in [p, end) that is one of C..., or end. Long runs of text (descriptions)
// are passed sixteen bytes at a time where the processor allows.
template <xmlChar... C>
const xmlChar *find_first(const xmlChar *p, const xmlChar *end) {
#if defined(__SSE2__)
    while (end - p >= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        __m128i hit = _mm_setzero_si128();
        ((hit = _mm_or_si128(hit, _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(C))))), ...);
        const int bits = _mm_movemask_epi8(hit);
        if (bits) {
            return p + __builtin_ctz(static_cast<unsigned>(bits));
        }
        p += 16;
    }
#endif
    while (p < end && ((*p != C) && ...)) {
        p++;
    }
    return p;
}

// Copies text from index i to out from index *o up to the first of C... (or len); returns
// the index where it stopped. The output of a string value never runs ahead of its input
// (*o <= i), so whole sixteen-byte chunks may be stored: they stay inside the space taken
// for the value, and what they write beyond the copied run is overwritten later.
template <xmlChar... C>
size_t copy_until(const xmlChar *text, size_t i, size_t len, xmlChar *out, size_t *o) {
#if defined(__SSE2__)
    while (i + 16 <= len) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + *o), x);
        __m128i hit = _mm_setzero_si128();
        ((hit = _mm_or_si128(hit, _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(C))))), ...);
        const int bits = _mm_movemask_epi8(hit);
        if (bits) {
            const size_t k = static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(bits)));
            *o += k;
            return i + k;
        }
        i += 16;
        *o += 16;
    }
#endif
    while (i < len && ((text[i] != C) && ...)) {
        out[(*o)++] = text[i++];
    }
    return i;
}

// The first byte in [p, end) that is not a space, or end.
inline const xmlChar *skip_spaces(const xmlChar *p, const xmlChar *end) {
#if defined(__SSE2__)
    while (end - p >= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const unsigned other =
            ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8(' ')))) & 0xffff;
        if (other) {
            return p + __builtin_ctz(other);
        }
        p += 16;
    }
#endif
    while (p < end && *p == ' ') {
        p++;
    }
    return p;
}

// Text read from a file holds no NUL and no control byte but whitespace: the first byte
// that breaks the rule, or null.
const xmlChar *first_binary(const xmlChar *text, size_t len);

// Value of a double-quoted string outside JSON, written to out (room for len + 1 bytes):
// the four escapes decoded, and with trim the layout after each line break dropped up to
// the opening quote's column col. Returns its length; *bad gets the character after the
// first unknown escape, which stays as written (0 when none).
size_t dq_value(const xmlChar *text, size_t len, uint32_t col, bool trim, xmlChar *out, xmlChar *bad);

// Value of a JSON string, written to out (room for len + 1 bytes): every character kept,
// every escape decoded. False at the first bad escape, with the character after its
// backslash in *bad.
bool json_value(const xmlChar *text, size_t len, xmlChar *out, size_t *olen, xmlChar *bad);

}  // namespace tk_text
