// Fuzz target: the string readers that take names and URL text from servers and files:
// identifier checks, the bounded name check, path segments, percent-decoding, base-URI
// comparison, triple-quote tracking and C-safe copies.
//
// Input: the text; a second line, when present, is the other URI of the comparison.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_util.h"
#include "qmx_mem.h"
#include "qmx_str.h"

namespace {

using tesk_fuzz::view_of;
using tesk_fuzz::xml_of;

// Gives 0 to 15 for a hex digit of either case and -1 for any other byte, so a caller can tell a
// bad digit from the digit 0.
int hex_value(char ch) {
    if (ch >= '0' && ch <= '9') {
        return ch - '0';
    }
    if (ch >= 'a' && ch <= 'f') {
        return ch - 'a' + 10;
    }
    if (ch >= 'A' && ch <= 'F') {
        return ch - 'A' + 10;
    }
    return -1;
}

// The three name checks agree with each other and with the character tests.
void fuzz_names(const std::string &text) {
    const xmlChar *str = xml_of(text);
    const boolean valid = qmx_valid_name2(str);
    FUZZ_CHECK(valid == qmx_valid_name(str, static_cast<uint32_t>(text.size())), "both name checks agree");
    uint32_t len = 0;
    const status_t res = qmx_parse_name(str, &len);
    if (res == NO_ERR) {
        FUZZ_CHECK(len >= 1 && len <= text.size(), "a parsed name lies inside the text");
        FUZZ_CHECK(qmx_valid_name(str, len), "the parsed part is a valid name");
        // The length test comes first: when the name fills the text, no character follows it that
        // could have been a name character.
        FUZZ_CHECK(len == text.size() || !qmx_valid_name_ch(str[len]), "the parsed part is the longest one");
        // For example, "ab/c" parses with len 2 of 4, so the whole-text checks must have said no.
        FUZZ_CHECK(valid == (len == text.size()), "a valid name is parsed whole");
    } else {
        FUZZ_CHECK(!valid && len == 0, "a text that parses no name is no name");
    }
    if (qmx_valid_bounded_name(str)) {
        FUZZ_CHECK(!text.empty() && text.size() <= QMX_MAX_BOUNDED_NAME_LEN, "a bounded name is short");
        // substr(1) throws on an empty string, so the emptiness check above has to come first. The
        // cast keeps bytes from 0x80 up from turning negative where char is signed.
        for (char ch : text.substr(1)) {
            FUZZ_CHECK(qmx_valid_name_ch(static_cast<uint8_t>(ch)), "a bounded name has name characters");
        }
    }
    FUZZ_CHECK(!(qmx_is_true(str) && qmx_is_false(str)), "no text is both true and false");
}

// The segment is the text before the first '/', copied whole or not at all.
void fuzz_segment(const std::string &text) {
    const size_t slash = text.find('/');
    const size_t seglen = slash == std::string::npos ? text.size() : slash;
    // Size 1 has room for the NUL alone, so just an empty segment fits; size 8 takes "abcdefg" but
    // refuses "abcdefgh".
    for (uint32_t buffsize : {1u, 8u, 64u}) {
        // A heap block of exactly buffsize lets a sanitizer catch a write even one byte past the
        // end.
        auto buffer = std::make_unique<xmlChar[]>(buffsize);
        const xmlChar *stop = qmx_get_name_segment(xml_of(text), buffer.get(), buffsize);
        if (seglen >= buffsize) {
            FUZZ_CHECK(stop == nullptr, "a segment that does not fit is refused");
            continue;
        }
        // The returned pointer points into the source text, not into the buffer.
        FUZZ_CHECK(stop == xml_of(text) + seglen, "copying stops at the '/' or the end");
        FUZZ_CHECK(view_of(buffer.get()) == std::string_view(text).substr(0, seglen),
                   "the segment is copied");
    }
}

// Counting and decoding agree; each escape is exactly two hex digits and never a NUL.
void fuzz_url_decode(const std::string &text) {
    const auto len = static_cast<uint32_t>(text.size());
    uint32_t counted = 0;
    // With a null buffer the call only counts; the second call below, with a real buffer, must
    // reach the same verdict and length.
    const status_t res_count = qmx_decode_url_string(xml_of(text), len, nullptr, &counted);
    // Decoding never lengthens the text, as three bytes become one, so the source length plus a
    // NUL is enough.
    auto buffer = std::make_unique<xmlChar[]>(text.size() + 1);
    uint32_t decoded = 0;
    const status_t res = qmx_decode_url_string(xml_of(text), len, buffer.get(), &decoded);
    FUZZ_CHECK(res == res_count, "counting and decoding give one verdict");
    if (res != NO_ERR) {
        FUZZ_CHECK(decoded == 0, "nothing is counted for a refused text");
        return;
    }
    FUZZ_CHECK(decoded == counted && decoded <= len, "counting and decoding give one length");
    FUZZ_CHECK(view_of(buffer.get()).size() == decoded, "the decoded text has no NUL inside");
    std::string expected;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            // Both digits must lie inside the text: "%41" gives 4 and 1, thus 0x41, while "%4" at
            // the end gives -1. The low digit is looked up only after a good high one, which keeps
            // its index in range.
            const int hi = i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
            const int lo = hi >= 0 ? hex_value(text[i + 2]) : -1;
            FUZZ_CHECK(hi >= 0 && lo >= 0, "an accepted escape is two hex digits");
            expected += static_cast<char>(hi * 16 + lo);
            // The loop's own ++i steps over the third byte of the escape.
            i += 2;
        } else {
            expected += text[i];
        }
    }
    FUZZ_CHECK(view_of(buffer.get()) == expected, "each escape becomes its byte");
}

// Checks properties that hold for any pair of texts, so no expected order has to be worked out
// here.
void fuzz_uris(const std::string &a, const std::string &b) {
    const int32_t ab = qmx_compare_base_uris(xml_of(a), xml_of(b));
    const int32_t ba = qmx_compare_base_uris(xml_of(b), xml_of(a));
    // Only signs are compared, since the two results may differ in magnitude.
    FUZZ_CHECK((ab > 0) == (ba < 0) && (ab == 0) == (ba == 0), "the comparison is antisymmetric");
    FUZZ_CHECK(qmx_compare_base_uris(xml_of(a), xml_of(a)) == 0, "a URI equals itself");
    // Without a '?', find gives npos and base is the whole of a.
    const std::string base = a.substr(0, a.find('?'));
    FUZZ_CHECK(qmx_compare_base_uris(xml_of(a), xml_of(base)) == 0, "the query is not compared");
}

// Three separate checks share the text: the triple-quote flag, the C-safe copy and the counted
// string copy.
void fuzz_copies(const std::string &text) {
    const boolean flag = qmx_toggle_triple_quotes(xml_of(text), false);
    FUZZ_CHECK(qmx_toggle_triple_quotes(xml_of(text), true) == !flag, "the start flag is only inverted");

    const auto size = static_cast<uint32_t>(text.size() + 1);
    // The first size lacks just the byte for the NUL. For an empty text it is 0, and that too must
    // be refused as an overflow.
    for (uint32_t bufsize : {size - 1, size}) {
        auto buffer = std::make_unique<xmlChar[]>(bufsize);
        uint32_t len = 0;
        const status_t res = qmx_copy_c_safe_str(buffer.get(), bufsize, xml_of(text), &len);
        if (bufsize < size) {
            FUZZ_CHECK(res == ERR_BUFFER_OVERFLOW, "a text and NUL that do not fit are refused");
            continue;
        }
        FUZZ_CHECK(res == NO_ERR && len == text.size(), "a text that fits is copied whole");
        std::string_view out = view_of(buffer.get());
        // Equal lengths on both sides mean that separators are replaced one for one, not dropped.
        FUZZ_CHECK(out.size() == len && out.find_first_of("-./\\") == std::string_view::npos,
                   "no separator or '-' is left");
    }

    const int64_t before = tesk_fuzz::counted_in_use();
    // src borrows the bytes of own, which must outlive it; only copy is an allocation to clean.
    std::string own = text;
    qmx_str_t src = to_xml(own.data());
    qmx_str_t copy = nullptr;
    FUZZ_CHECK(qmx_copy_str(&src, &copy, QMX_BT_STRING) == NO_ERR && view_of(copy) == text,
               "a string copies");
    FUZZ_CHECK(qmx_compare_strs(&src, &copy, QMX_BT_STRING) == 0, "a copy compares equal");
    qmx_clean_str(&copy);
    FUZZ_CHECK(copy == nullptr && tesk_fuzz::counted_in_use() == before, "a cleaned copy is given back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text = tesk_fuzz::text_of(data, size);
    std::vector<std::string> lines = tesk_fuzz::lines_of(data, size, 2);
    fuzz_names(text);
    fuzz_segment(text);
    fuzz_url_decode(text);
    // lines[0] is read unconditionally, so lines_of must give at least one line even for empty
    // input. Without a second line, the first is compared with an empty URI.
    fuzz_uris(lines[0], lines.size() > 1 ? lines[1] : std::string());
    fuzz_copies(text);
    return 0;
}
