#include "xml_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "log.h"
#include "qmx_mem.h"
#include "support/test_util.h"

namespace {

using tesk_test::S;
using tesk_test::X;

// Frees a counted copy when the scope ends.
struct Counted {
    xmlChar *p;
    explicit Counted(xmlChar *ptr) : p(ptr) {}
    ~Counted() { qmx_mem_free(p); }
};

// Every copy made by a test is freed through the counted allocator.
class XmlUtilTest : public ::testing::Test {
protected:
    tesk_test::AllocBalance balance_;
};

TEST_F(XmlUtilTest, MissingArgumentsGiveTheFixedAnswers) {
    xmlChar buf[8] = "keep";
    boolean flag = true;
    uint32_t used = 77;

    EXPECT_EQ(xml_strlen(nullptr), 0u);
    EXPECT_EQ(xml_strlen_sp(nullptr, &flag), 0u);
    EXPECT_TRUE(flag);
    EXPECT_EQ(xml_strlen_sp(X("a b"), nullptr), 0u);
    EXPECT_EQ(xml_strcpy(nullptr, X("x")), 0u);
    EXPECT_EQ(xml_strcpy(buf, nullptr), 0u);
    EXPECT_EQ(xml_strncpy(buf, nullptr, 3), 0u);
    EXPECT_EQ(xml_strdup(nullptr), nullptr);
    EXPECT_EQ(xml_strndup(nullptr, 4), nullptr);
    EXPECT_EQ(xml_ch_strndup(nullptr, 4), nullptr);
    EXPECT_EQ(xml_strcat(buf, nullptr), nullptr);
    EXPECT_EQ(xml_strcat(nullptr, X("x")), nullptr);
    EXPECT_EQ(xml_strncat(buf, nullptr, 2), nullptr);
    EXPECT_EQ(xml_strncat(buf, X("zz"), 0), nullptr);
    EXPECT_EQ(xml_strcmp(nullptr, X("a")), 0);
    EXPECT_EQ(xml_strcmp(X("a"), nullptr), 0);
    EXPECT_EQ(xml_stricmp(nullptr, X("a")), 0);
    EXPECT_EQ(xml_strncmp(X("a"), nullptr, 1), 0);
    EXPECT_EQ(xml_strnicmp(nullptr, nullptr, 1), 0);
    EXPECT_TRUE(xml_isspace_str(nullptr));
    EXPECT_EQ(xml_strcmp_nosp(nullptr, X("a")), 0);
    EXPECT_EQ(xml_strcmp_nosp2(X("a"), nullptr), 0);
    EXPECT_EQ(xml_copy_clean_string(nullptr), nullptr);
    EXPECT_EQ(xml_trim_string(nullptr), nullptr);
    EXPECT_EQ(xml_convert_char_entity(nullptr, &used), ' ');
    EXPECT_EQ(used, 77u);
    // Nothing was written through any pointer.
    EXPECT_EQ(S(buf), "keep");
}

// Each missing string is reported with the internal-error line naming the function; a missing
// buffer to trim is not.
TEST(XmlUtilReportTest, MissingArgumentsAreReported) {
    tesk_test::LogCapture log(LOG_DEBUG_INFO);
    xml_strcmp(nullptr, X("a"));
    xml_strdup(nullptr);
    xml_trim_string(nullptr);
    std::string got = log.text();

    const std::string head = "\nError: INTERNAL in file 'netconf/src/qmx/xml_util.cpp', function '";
    EXPECT_NE(got.find(head + "xml_strcmp', line "), std::string::npos) << got;
    EXPECT_NE(got.find(head + "xml_strdup', line "), std::string::npos) << got;
    EXPECT_EQ(got.find("xml_trim_string"), std::string::npos) << got;
}

TEST_F(XmlUtilTest, ComparisonsGiveExactlyMinusOneZeroOne) {
    enum Fn { CMP, ICMP, NCMP, NICMP };
    struct Case {
        Fn fn;
        const char *a;
        const char *b;
        uint32_t n;
        int want;
    } cases[] = {
        {CMP, "abc", "abd", 0, -1},
        {CMP, "abd", "abc", 0, 1},
        {CMP, "ab", "abc", 0, -1},
        {CMP, "abc", "ab", 0, 1},
        {CMP, "same", "same", 0, 0},
        {CMP, "", "", 0, 0},
        {CMP, "", "a", 0, -1},
        {CMP, "z", "a", 0, 1},         // far apart still gives exactly 1
        {CMP, "\xc3\xa9", "z", 0, 1},  // bytes compare unsigned: 0xc3 is above 'z'
        {CMP, "A", "a", 0, -1},
        {ICMP, "NetConf", "netconf", 0, 0},
        {ICMP, "ABC", "abd", 0, -1},
        {ICMP, "[", "a", 0, -1},                // '[' sits between 'Z' and 'a' and is not folded
        {ICMP, "\xc3\x89", "\xc3\xa9", 0, -1},  // non-ASCII letters are not folded
        {NCMP, "abcx", "abcy", 3, 0},
        {NCMP, "abcx", "abcy", 4, -1},
        {NCMP, "ab", "ab", 10, 0},  // stops after the common NUL
        {NCMP, "ab", "abc", 10, -1},
        {NCMP, "x", "y", 0, 0},
        {NICMP, "ABCx", "abcy", 3, 0},
        {NICMP, "ABCy", "abcx", 4, 1},
    };
    for (const auto &c : cases) {
        int got = 0;
        switch (c.fn) {
            case CMP:
                got = xml_strcmp(X(c.a), X(c.b));
                break;
            case ICMP:
                got = xml_stricmp(X(c.a), X(c.b));
                break;
            case NCMP:
                got = xml_strncmp(X(c.a), X(c.b), c.n);
                break;
            case NICMP:
                got = xml_strnicmp(X(c.a), X(c.b), c.n);
                break;
        }
        EXPECT_EQ(got, c.want) << "fn " << c.fn << " '" << c.a << "' '" << c.b << "' n=" << c.n;
    }
}

TEST_F(XmlUtilTest, LengthsAndWhitespaceFlag) {
    boolean sp = false;
    EXPECT_EQ(xml_strlen(X("")), 0u);
    EXPECT_EQ(xml_strlen(X("h\xc3\xa9llo")), 6u);  // bytes, not characters
    EXPECT_EQ(xml_strlen_sp(X("a b"), &sp), 3u);
    EXPECT_TRUE(sp);
    EXPECT_EQ(xml_strlen_sp(X("ab"), &sp), 2u);
    EXPECT_FALSE(sp);
    EXPECT_EQ(xml_strlen_sp(X("a\xa0"), &sp), 2u);  // 160 is not whitespace
    EXPECT_FALSE(sp);
}

TEST_F(XmlUtilTest, CopiesAndAppends) {
    xmlChar buf[16];
    std::memset(buf, 'Z', sizeof(buf));
    EXPECT_EQ(xml_strcpy(buf, X("hello")), 5u);
    EXPECT_EQ(S(buf), "hello");

    std::memset(buf, 'Z', sizeof(buf));
    EXPECT_EQ(xml_strncpy(buf, X("abcdef"), 3), 3u);
    EXPECT_EQ(std::memcmp(buf, "abc\0", 4), 0);
    EXPECT_EQ(buf[4], 'Z');  // nothing past maximum + 1

    std::memset(buf, 'Z', sizeof(buf));
    EXPECT_EQ(xml_strncpy(buf, X("ab"), 5), 2u);
    EXPECT_EQ(std::memcmp(buf, "ab\0", 3), 0);
    EXPECT_EQ(buf[3], 'Z');

    std::memset(buf, 'Z', sizeof(buf));
    EXPECT_EQ(xml_strncpy(buf, X("abc"), 0), 0u);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[1], 'Z');

    xml_strcpy(buf, X("ab"));
    EXPECT_EQ(xml_strcat(buf, X("cd")), buf);
    EXPECT_EQ(S(buf), "abcd");
    EXPECT_EQ(xml_strncat(buf, X("efgh"), 2), buf);
    EXPECT_EQ(S(buf), "abcdef");
    EXPECT_EQ(xml_strncat(buf, X("x"), 5), buf);
    EXPECT_EQ(S(buf), "abcdefx");
}

TEST_F(XmlUtilTest, DuplicatesAreCountedAndExact) {
    uint32_t before = qmx_mem_get_malloc_count();
    Counted a(xml_strdup(X("hello")));
    Counted b(xml_strndup(X("abcdef"), 2));
    Counted c(xml_strndup(X("abcdef"), 10));
    Counted d(xml_strndup(X("abc"), 0));
    char *e = xml_ch_strndup("plain", 3);
    EXPECT_EQ(qmx_mem_get_malloc_count() - before, 5u);
    ASSERT_NE(a.p, nullptr);
    ASSERT_NE(b.p, nullptr);
    ASSERT_NE(c.p, nullptr);
    ASSERT_NE(d.p, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(S(a.p), "hello");
    EXPECT_EQ(S(b.p), "ab");
    EXPECT_EQ(S(c.p), "abcdef");
    EXPECT_EQ(S(d.p), "");
    EXPECT_STREQ(e, "pla");
    qmx_mem_free(e);
}

TEST_F(XmlUtilTest, WhitespaceIsSevenBitOnly) {
    for (uint32_t ch : {32u, 9u, 10u, 11u, 12u, 13u}) {
        EXPECT_TRUE(xml_isspace(ch)) << ch;
    }
    for (uint32_t ch : {0u, 97u, 95u, 0x85u, 160u, 0x1cu, 0x120u, 0x8au}) {
        EXPECT_FALSE(xml_isspace(ch)) << ch;
    }
    EXPECT_TRUE(xml_isspace_str(X("")));
    EXPECT_TRUE(xml_isspace_str(X(" \t\r\n")));
    EXPECT_FALSE(xml_isspace_str(X(" x ")));
    EXPECT_FALSE(xml_isspace_str(X(" \xa0")));
}

TEST_F(XmlUtilTest, Utf8Validity) {
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain", true},
        {"caf\xc3\xa9", true},
        {"\xe2\x82\xac", true},
        {"\xf0\x9f\x98\x80", true},
        {"\xf4\x8f\xbf\xbf", true},  // U+10FFFF
        {"\xed\x9f\xbf", true},      // U+D7FF, just below the surrogates
        {"\xef\xbf\xbe", true},      // U+FFFE: a noncharacter, still UTF-8
        {std::string("a\0b", 3), true},
        {"\x80", false},  // stray continuation byte
        {"\xbf", false},
        {"\xc3", false},  // cut off at the end
        {"\xc3(", false},
        {"\xe2\x82", false},
        {"\xe2\x82(", false},
        {"\xf0\x9f\x98", false},
        {"\xc0\xaf", false},  // overlong '/'
        {"\xc1\xbf", false},
        {"\xe0\x80\xaf", false},      // overlong, three bytes
        {"\xf0\x80\x80\xaf", false},  // overlong, four bytes
        {"\xed\xa0\x80", false},      // surrogate U+D800
        {"\xed\xbf\xbf", false},      // surrogate U+DFFF
        {"\xf4\x90\x80\x80", false},  // U+110000
        {"\xf5\x80\x80\x80", false},
        {"\xff", false},
        {"\xfe", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(xml_valid_utf8(X(c.text.c_str()), c.text.size()), c.valid);
    }
    // The length bounds the look: a sequence cut by it is invalid, bytes after it unread.
    EXPECT_FALSE(xml_valid_utf8(X("\xc3\xa9"), 1));
    EXPECT_TRUE(xml_valid_utf8(X("a\xff"), 1));
    EXPECT_TRUE(xml_valid_utf8(nullptr, 0));
}

TEST_F(XmlUtilTest, WhitespaceInsensitiveCompares) {
    struct Case {
        const char *a;
        const char *b;
        int nosp;
        int nosp2;
    } cases[] = {
        {"  a  b ", "a\tb\n", 0, 0},
        {"a b", "ab", -1, 0},  // a run on one side only is an ordinary byte for nosp
        {"ab", "a b", 1, 0},
        {"ab", "abc", 1, 1},  // first ran out: 1 (the opposite of xml_strcmp)
        {"abc", "ab", -1, -1},
        {"abc ", "abc", -1, 0},  // trailing blank matches only trailing blank
        {"abc", "abc ", 1, 0},
        {"abc ", "abc\n", 0, 0},
        {"   ", "", 0, 0},
        {"", "x", 1, 1},
        {"a", "b", -1, -1},
        {"b", "a", 1, 1},
        {" hello  world", "hello world", 0, 0},
        {"a b c", "abc", -1, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(xml_strcmp_nosp(X(c.a), X(c.b)), c.nosp) << "'" << c.a << "' '" << c.b << "'";
        EXPECT_EQ(xml_strcmp_nosp2(X(c.a), X(c.b)), c.nosp2) << "'" << c.a << "' '" << c.b << "'";
    }
}

TEST_F(XmlUtilTest, CleanCopy) {
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        {"  x y \n", "x y"},        {"   ", "   "}, {"", ""}, {"x", "x"}, {"\tx", "x"}, {"x\r\n", "x"},
        {"\xa0x\xa0", "\xa0x\xa0"},  // continuation bytes are text, not whitespace
    };
    for (const auto &c : cases) {
        uint32_t before = qmx_mem_get_malloc_count();
        Counted got(xml_copy_clean_string(X(c.in)));
        ASSERT_NE(got.p, nullptr);
        EXPECT_EQ(qmx_mem_get_malloc_count() - before, 1u);
        EXPECT_EQ(S(got.p), c.out) << "'" << c.in << "'";
    }
}

TEST_F(XmlUtilTest, TrimInPlace) {
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        {" x ", "x"}, {"   ", ""}, {"", ""}, {"x", "x"}, {"\t a b \n", "a b"}, {"ab  ", "ab"}, {"  ab", "ab"},
    };
    for (const auto &c : cases) {
        xmlChar buf[32];
        xml_strcpy(buf, X(c.in));
        uint32_t before = qmx_mem_get_malloc_count();
        EXPECT_EQ(xml_trim_string(buf), buf);
        EXPECT_EQ(qmx_mem_get_malloc_count(), before);
        EXPECT_EQ(S(buf), c.out) << "'" << c.in << "'";
    }
}

TEST_F(XmlUtilTest, CharacterEntities) {
    struct Case {
        const char *in;
        xmlChar ch;
        uint32_t used;
    } cases[] = {
        {"&lt;b", '<', 4},  {"&gt;", '>', 4},        {"&amp;x", '&', 5},
        {"&quot;", '"', 6}, {"&apos;", '\'', 6},     {"&lt", '<', 3},  // name ended by the end of the text
        {"&nbsp;", '&', 1}, {"&;", '&', 1},                            // empty name
        {"&", '&', 1},      {"&abcdefghi;", '&', 1},                   // name longer than eight bytes
        {"&LT;", '&', 1},                                              // names are case-sensitive
        {"x", 'x', 1},      {"<", '<', 1},
    };
    for (const auto &c : cases) {
        uint32_t used = 99;
        EXPECT_EQ(xml_convert_char_entity(X(c.in), &used), c.ch) << c.in;
        EXPECT_EQ(used, c.used) << c.in;
    }
}

// Well-formed UTF-8, and XML characters on top of it: the checks outside text passes before it
// reaches libxml2's expression compiler or becomes an XPath literal.
TEST_F(XmlUtilTest, Utf8AndXmlCharacters) {
    struct Case {
        const char *text;
        bool utf8, chars;
    };
    const Case cases[] = {
        {"", true, true},
        {"plain\t\n\r", true, true},
        {"\x7F", true, true},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", true, true},  // up to U+10FFFF
        {"\xEE\x80\x80\xEF\xBF\xBD", true, true},                              // U+E000, U+FFFD
        {"a\x01", true, false},
        {"\x1F", true, false},
        {"\xEF\xBF\xBE", true, false},       // U+FFFE
        {"\xEF\xBF\xBF", true, false},       // U+FFFF
        {"\x86", false, false},              // a continuation byte alone
        {"a\xC3", false, false},             // cut short at the end
        {"\xC3(", false, false},             // a missing continuation byte
        {"\xC0\xAF", false, false},          // overlong
        {"\xE0\x80\xAF", false, false},      // overlong
        {"\xED\xA0\x80", false, false},      // a surrogate
        {"\xF4\x90\x80\x80", false, false},  // above U+10FFFF
        {"\xF8\x88\x80\x80\x80", false, false},
        {"\xFF", false, false},
        // plain text first, then what needs decoding
        {"eth0 \xC3\xA9 port", true, true},
        {"ab\xC3\xA9\x01", true, false},
        {"ab\t\xC3(", false, false},
        {"abc\xEF\xBF\xBE", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(xml_valid_utf8(X(c.text), std::strlen(c.text)) != 0, c.utf8);
        EXPECT_EQ(xml_chars_ok(X(c.text)) != 0, c.chars);
    }
    tesk_test::LogCapture quiet(LOG_DEBUG_NONE);
    EXPECT_FALSE(xml_chars_ok(nullptr));
}

}  // namespace
