/*
 * Checks the string helpers one by one: name rules, boolean words, typed string values, path
 * segments, URL decoding, quote tracking, URI comparison and C-safe copying. Most tests run a
 * table of inputs and expected results, then add single checks for null pointers, zero sizes and
 * buffers that are one byte short. Output variables and buffers are preloaded with marker values
 * such as 99 or 'Z', so a missing write or an unwanted one shows up. The allocation check compares
 * differences between counter readings, so earlier allocations do not matter.
 */
#include "qmx_str.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qmx_mem.h"
#include "support/test_util.h"

namespace {

using tesk_test::S;
using tesk_test::X;

// Spelled out as ASCII ranges rather than taken from isalpha, whose answer depends on the locale
// and could accept bytes above 0x7F.
constexpr bool ascii_letter(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool ascii_digit(int c) {
    return c >= '0' && c <= '9';
}

TEST(QmxStrTest, CharacterClassesOverEveryByte) {
    for (int c = 0; c < 256; ++c) {
        bool first = ascii_letter(c) || c == '_';
        // Built on top of first, so whatever may start a name may also continue it; digits, '-'
        // and '.' are the additions.
        bool rest = first || ascii_digit(c) || c == '-' || c == '.';
        EXPECT_EQ(qmx_valid_fname_ch(static_cast<uint32_t>(c)), first) << c;
        EXPECT_EQ(qmx_valid_name_ch(static_cast<uint32_t>(c)), rest) << c;
    }
    // Code points beyond a byte are never name characters either.
    EXPECT_FALSE(qmx_valid_fname_ch(0x100 + 'a'));
    // The value before this, 0x100 + 'a', is 0x161, whose low byte is 'a': cutting the code point
    // down to a byte would wrongly accept it. 0xE9 does fit a byte but lies outside ASCII.
    EXPECT_FALSE(qmx_valid_name_ch(0xE9));
}

TEST(QmxStrTest, Identifiers) {
    struct Case {
        const char *text;
        bool valid;
    } cases[] = {
        {"_a-1.b", true}, {"a", true},   {"_", true},         {"Abc9", true},       {"x.y-z_", true},
        {"1abc", false},  {"-a", false}, {".a", false},       {"a b", false},       {"a/b", false},
        {"a:b", false},   {"", false},   {"\xc3\xa9", false}, {"a\xc3\xa9", false}, {"a\t", false},
    };
    // The same text goes through the terminated and the counted check, which must agree. strlen
    // leaves out the terminator, which would otherwise fail as a name character.
    for (const auto &c : cases) {
        EXPECT_EQ(qmx_valid_name2(X(c.text)), c.valid) << "'" << c.text << "'";
        EXPECT_EQ(qmx_valid_name(X(c.text), static_cast<uint32_t>(std::strlen(c.text))), c.valid) << c.text;
    }
    EXPECT_FALSE(qmx_valid_name(X("abc"), 0));
    EXPECT_TRUE(qmx_valid_name(X("ab cd"), 2));  // only the given length counts
    EXPECT_FALSE(qmx_valid_name(X("ab"), 5));    // the terminator inside the length fails
    EXPECT_FALSE(qmx_valid_name(X("abc"), QMX_MAX_NAME_LEN + 1));
    EXPECT_FALSE(qmx_valid_name(nullptr, 3));
    EXPECT_FALSE(qmx_valid_name2(nullptr));
}

TEST(QmxStrTest, ParseName) {
    // The 99 stands for "not written". It is set again before each failing parse, so that the 0
    // found afterwards must come from that call and not from an earlier one.
    uint32_t len = 99;
    EXPECT_EQ(qmx_parse_name(X("abc:def"), &len), NO_ERR);
    EXPECT_EQ(len, 3u);
    EXPECT_EQ(qmx_parse_name(X("a-b.c_d"), &len), NO_ERR);
    EXPECT_EQ(len, 7u);
    EXPECT_EQ(qmx_parse_name(X("x/y"), &len), NO_ERR);
    EXPECT_EQ(len, 1u);
    len = 99;
    // An unusable first character is an error, while an unusable later one just ends the name:
    // "9x" fails with length 0, but "x/y" succeeds with length 1.
    EXPECT_EQ(qmx_parse_name(X("9x"), &len), ERR_INVALID_NAME);
    EXPECT_EQ(len, 0u);
    len = 99;
    EXPECT_EQ(qmx_parse_name(X(""), &len), ERR_INVALID_NAME);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(qmx_parse_name(nullptr, &len), ERR_MISSING_PARAMETER);
    EXPECT_EQ(qmx_parse_name(X("a"), nullptr), ERR_MISSING_PARAMETER);
}

TEST(QmxStrTest, BoundedName) {
    // The two lengths sit on either side of the limit: 64 characters pass and 65 fail. Unlike the
    // identifiers above, a leading digit is accepted here, as "9lives" shows.
    std::string max64(64, 'a');
    std::string over(65, 'a');
    struct Case {
        std::string text;
        bool valid;
    } cases[] = {
        {"a", true}, {"9lives", true}, {"_x", true},  {max64, true},  {over, false},
        {"", false}, {"-a", false},    {".a", false}, {"a b", false}, {"a:b", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(qmx_valid_bounded_name(X(c.text.c_str())), c.valid) << "'" << c.text << "'";
    }
    EXPECT_FALSE(qmx_valid_bounded_name(nullptr));
}

TEST(QmxStrTest, TrueAndFalseWords) {
    struct Case {
        const char *text;
        bool is_true;
        bool is_false;
    } cases[] = {
        {"true", true, false},  {"1", true, false},     {"false", false, true},  {"0", false, true},
        {"TRUE", false, false}, {"True", false, false}, {"FALSE", false, false}, {"true ", false, false},
        {" 1", false, false},   {"01", false, false},   {"", false, false},      {"yes", false, false},
    };
    // Both functions match whole words exactly, case included. "yes" or "TRUE" is neither true nor
    // false, so one answer cannot be derived by negating the other.
    for (const auto &c : cases) {
        EXPECT_EQ(qmx_is_true(X(c.text)), c.is_true) << "'" << c.text << "'";
        EXPECT_EQ(qmx_is_false(X(c.text)), c.is_false) << "'" << c.text << "'";
    }
    EXPECT_FALSE(qmx_is_true(nullptr));
    EXPECT_FALSE(qmx_is_false(nullptr));
}

TEST(QmxStrTest, StringValues) {
    qmx_str_t a = const_cast<xmlChar *>(X("abc"));
    qmx_str_t b = const_cast<xmlChar *>(X("abd"));
    qmx_str_t none = nullptr;
    EXPECT_EQ(qmx_compare_strs(&a, &b, QMX_BT_STRING), -1);
    EXPECT_EQ(qmx_compare_strs(&b, &a, QMX_BT_LEAFREF), 1);
    EXPECT_EQ(qmx_compare_strs(&a, &a, QMX_BT_INSTANCE_ID), 0);
    EXPECT_EQ(qmx_compare_strs(&a, &b, QMX_BT_SLIST), -1);
    // A result of 0 does not prove equality: "abc" and "abd" differ, yet a type outside the string
    // group gives 0, and so does a null argument.
    EXPECT_EQ(qmx_compare_strs(&a, &b, QMX_BT_BINARY), 0);  // not string-like
    EXPECT_EQ(qmx_compare_strs(&a, &b, QMX_BT_UNION), 0);
    EXPECT_EQ(qmx_compare_strs(nullptr, &b, QMX_BT_STRING), 0);
    // A null string inside a valid argument is a value of its own and sorts before any text,
    // unlike a null argument, which gives 0.
    EXPECT_EQ(qmx_compare_strs(&none, &a, QMX_BT_STRING), -1);
    EXPECT_EQ(qmx_compare_strs(&a, &none, QMX_BT_STRING), 1);

    // Only the differences count: one copy must add one allocation, and the three clean calls
    // together one free.
    uint32_t allocs = qmx_mem_get_malloc_count();
    uint32_t frees = qmx_mem_get_free_count();
    qmx_str_t copy = nullptr;
    EXPECT_EQ(qmx_copy_str(&a, &copy, QMX_BT_STRING), NO_ERR);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, a);
    EXPECT_EQ(S(copy), "abc");
    // The clean call takes the address of the pointer so that it can reset it to null. That is
    // what makes the second call harmless.
    qmx_clean_str(&copy);
    EXPECT_EQ(copy, nullptr);
    qmx_clean_str(&copy);  // nothing left to free
    qmx_clean_str(nullptr);
    EXPECT_EQ(qmx_mem_get_malloc_count() - allocs, 1u);
    EXPECT_EQ(qmx_mem_get_free_count() - frees, 1u);

    EXPECT_EQ(qmx_copy_str(&a, &copy, QMX_BT_BITS), NO_ERR);
    qmx_clean_str(&copy);
    // Gives the target a non-null value, so the null seen after the next copy must have been
    // written by it. The target now points at a literal, so the copy must not free what it
    // overwrites.
    copy = a;
    EXPECT_EQ(qmx_copy_str(&none, &copy, QMX_BT_STRING), NO_ERR);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(qmx_copy_str(&a, &copy, QMX_BT_INT32), ERR_INVALID_VALUE);
    EXPECT_EQ(qmx_copy_str(&a, &copy, QMX_BT_ENUM), ERR_INVALID_VALUE);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(qmx_copy_str(nullptr, &copy, QMX_BT_STRING), ERR_MISSING_PARAMETER);
    EXPECT_EQ(qmx_copy_str(&a, nullptr, QMX_BT_STRING), ERR_MISSING_PARAMETER);
}

TEST(QmxStrTest, NameSegments) {
    xmlChar buf[8];
    const xmlChar *path = X("abc/def");
    std::memset(buf, 'Z', sizeof(buf));
    // Size 4 holds "abc" and its terminator exactly. The returned pointer stands on the slash, not
    // behind it, so a caller walking a path has to step over the separator itself.
    EXPECT_EQ(qmx_get_name_segment(path, buf, 4), path + 3);
    EXPECT_EQ(S(buf), "abc");
    std::memset(buf, 'Z', sizeof(buf));
    EXPECT_EQ(qmx_get_name_segment(path, buf, 3), nullptr);
    EXPECT_EQ(buf[3], 'Z');  // nothing past the given size

    const xmlChar *last = X("def");
    // For the last segment the result points at the terminator. Null is reserved for failure, so
    // the end of the path is told apart by the character found there.
    EXPECT_EQ(qmx_get_name_segment(last, buf, 8), last + 3);
    EXPECT_EQ(S(buf), "def");
    const xmlChar *lead = X("/x");
    EXPECT_EQ(qmx_get_name_segment(lead, buf, 1), lead);  // empty segment fits a 1-byte buffer
    EXPECT_EQ(S(buf), "");
    // Even an empty segment needs one byte for its terminator, so size 0 fails where size 1 above
    // succeeded.
    EXPECT_EQ(qmx_get_name_segment(X(""), buf, 0), nullptr);
    EXPECT_EQ(qmx_get_name_segment(nullptr, buf, 8), nullptr);
    EXPECT_EQ(qmx_get_name_segment(path, nullptr, 8), nullptr);
}

TEST(QmxStrTest, UrlDecoding) {
    struct Case {
        const char *in;
        int len;  // -1: the whole text
        status_t res;
        const char *out;
    } cases[] = {
        {"a%20b", -1, NO_ERR, "a b"},
        {"plain", -1, NO_ERR, "plain"},
        {"", -1, NO_ERR, ""},
        {"%41%62%7e", -1, NO_ERR, "Ab~"},
        {"%C3%A9", -1, NO_ERR, "\xc3\xa9"},
        {"%ff", -1, NO_ERR, "\xff"},
        {"a%2Fb%2fc", -1, NO_ERR, "a/b/c"},
        {"100%", -1, ERR_INVALID_VALUE, nullptr},  // '%' at the end
        {"ab%2", -1, ERR_INVALID_VALUE, nullptr},  // one character after '%'
        {"a%20b", 3, ERR_INVALID_VALUE, nullptr},  // escape cut by the length
        {"a%20b", 1, NO_ERR, "a"},
        {"%00", -1, ERR_INVALID_VALUE, nullptr},
        {"%zz", -1, ERR_INVALID_NUMBER, nullptr},
        {"%2g", -1, ERR_INVALID_NUMBER, nullptr},
        {"%+f", -1, ERR_INVALID_NUMBER, nullptr},  // no sign
        {"% f", -1, ERR_INVALID_NUMBER, nullptr},  // no blank
        {"%-1", -1, ERR_INVALID_NUMBER, nullptr},
    };
    // Each input is decoded twice, once into a buffer and once with a null buffer that only
    // counts. Both must return the same status, and on success the same length, so a caller can
    // measure first and allocate afterwards.
    for (const auto &c : cases) {
        uint32_t len = c.len < 0 ? static_cast<uint32_t>(std::strlen(c.in)) : static_cast<uint32_t>(c.len);
        xmlChar buf[32];
        std::memset(buf, 'Z', sizeof(buf));
        uint32_t cnt = 99;
        EXPECT_EQ(qmx_decode_url_string(X(c.in), len, buf, &cnt), c.res) << c.in;
        uint32_t counted = 99;
        EXPECT_EQ(qmx_decode_url_string(X(c.in), len, nullptr, &counted), c.res) << c.in;
        if (c.res == NO_ERR) {
            EXPECT_EQ(S(buf), c.out) << c.in;
            EXPECT_EQ(cnt, std::strlen(c.out)) << c.in;
            EXPECT_EQ(counted, cnt) << c.in;
        }
    }
    // A NUL inside the given length is refused as well.
    uint32_t cnt = 0;
    // The literal holds 'a', NUL and 'b', so length 3 takes in the NUL. The output is a C string,
    // and a zero byte in it would hide the 'b'.
    EXPECT_EQ(qmx_decode_url_string(X("a\0b"), 3, nullptr, &cnt), ERR_INVALID_VALUE);
    EXPECT_EQ(qmx_decode_url_string(nullptr, 3, nullptr, &cnt), ERR_MISSING_PARAMETER);
    EXPECT_EQ(qmx_decode_url_string(X("a"), 1, nullptr, nullptr), ERR_MISSING_PARAMETER);
}

TEST(QmxStrTest, TripleQuotes) {
    // The flag says whether the text before this line was inside a triple-quoted string, and each
    // run of three quotes flips it. Two runs on one line cancel out, so the starting state comes
    // back.
    EXPECT_FALSE(qmx_toggle_triple_quotes(X("x = \"\"\"a\"\"\""), false));
    EXPECT_TRUE(qmx_toggle_triple_quotes(X("x = \"\"\"a\"\"\""), true));
    EXPECT_TRUE(qmx_toggle_triple_quotes(X("start \"\"\" text"), false));
    EXPECT_FALSE(qmx_toggle_triple_quotes(X("end\"\"\""), true));
    EXPECT_FALSE(qmx_toggle_triple_quotes(X("\"\" \"a\""), false));    // pairs and singles do not count
    EXPECT_FALSE(qmx_toggle_triple_quotes(X("\"\"\"\"\"\""), false));  // six quotes: two runs
    EXPECT_TRUE(qmx_toggle_triple_quotes(X(""), true));
}

TEST(QmxStrTest, BaseUris) {
    struct Case {
        const char *a;
        const char *b;
        int want;
    } cases[] = {
        {"urn:a", "urn:a", 0},     {"urn:a?x=1", "urn:a?y=2", 0},  // the query is not compared
        {"urn:a", "urn:ab", -1},                                   // shorter is smaller
        {"urn:zz", "urn:aaa", -1},                                 // length decides before bytes
        {"urn:b", "urn:a", 1},     {"urn:a?", "urn:a", 0},        {"", "?only", 0}, {"", "x", -1},
    };
    // Only the part before '?' counts, so "?only" equals the empty URI. Length is compared first:
    // "urn:zz" has 6 characters and "urn:aaa" has 7, hence -1 although 'z' is greater than 'a'.
    for (const auto &c : cases) {
        EXPECT_EQ(qmx_compare_base_uris(X(c.a), X(c.b)), c.want) << c.a << " " << c.b;
    }
    EXPECT_EQ(qmx_compare_base_uris(nullptr, X("x")), 0);
}

TEST(QmxStrTest, CSafeCopy) {
    xmlChar buf[16];
    uint32_t len = 0;
    // The characters '-', '.', '/' and '\' each become one underscore, so the output is as long as
    // the input: 14 characters, terminator not counted.
    EXPECT_EQ(qmx_copy_c_safe_str(buf, sizeof(buf), X("ietf-ip.v1/a\\b"), &len), NO_ERR);
    EXPECT_EQ(S(buf), "ietf_ip_v1_a_b");
    EXPECT_EQ(len, 14u);

    // Exactly fitting: text plus terminator.
    EXPECT_EQ(qmx_copy_c_safe_str(buf, 4, X("a-b"), &len), NO_ERR);
    EXPECT_EQ(S(buf), "a_b");

    // One byte short: refused, nothing written.
    std::memset(buf, 'Z', sizeof(buf));
    len = 77;
    // "a-b" needs 4 bytes with its terminator. Size 3 is refused before anything is written, so
    // both the buffer and the length keep their marker values.
    EXPECT_EQ(qmx_copy_c_safe_str(buf, 3, X("a-b"), &len), ERR_BUFFER_OVERFLOW);
    EXPECT_EQ(buf[0], 'Z');
    EXPECT_EQ(len, 77u);
    EXPECT_EQ(qmx_copy_c_safe_str(buf, 0, X(""), &len), ERR_BUFFER_OVERFLOW);
    EXPECT_EQ(qmx_copy_c_safe_str(buf, 1, X(""), &len), NO_ERR);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(qmx_copy_c_safe_str(nullptr, 4, X("a"), &len), ERR_MISSING_PARAMETER);
    EXPECT_EQ(qmx_copy_c_safe_str(buf, 4, nullptr, &len), ERR_MISSING_PARAMETER);
}

}  // namespace
