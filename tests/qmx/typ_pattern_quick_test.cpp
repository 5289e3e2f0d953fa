// Exact matchers for known pattern texts: each verdict they give must be the expression
// engine's own, on every input, so each table runs both and compares.

#include "typ_pattern_quick.h"

#include <gtest/gtest.h>

#include <libxml/xmlregexp.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "qmx_mem.h"
#include "support/test_util.h"
#include "typ.h"
#include "typ_range.h"

namespace {

using tesk_test::X;

// A number from 0 to 255 without a leading zero. 249 fits 2[0-4][0-9] and 250 fits 25[0-5], while
// 256 and 01 fit none of the alternatives.
const std::string OCTET = "([0-9]|[1-9][0-9]|1[0-9][0-9]|2[0-4][0-9]|25[0-5])";
const std::string IPV4_ALNUM_ZONE = "(" + OCTET + "\\.){3}" + OCTET + "(%[\\p{N}\\p{L}]+)?";
const std::string IPV4_ANY_ZONE = "(" + OCTET + "\\.){3}" + OCTET + "(%.+)?";
const std::string DIGITS_DOTS = "[0-9\\.]*";

// The pattern of a typedef as the module writes it, its quoted pieces joined.
std::string module_pattern(const std::string &file, const std::string &typedef_name) {
    // Without the variable the fixtures are looked up below the current directory. If the file
    // cannot be read, the text is empty, the result is empty too, and the comparison in the test
    // fails.
    const char *src = std::getenv("TESK_SOURCE_DIR");
    std::ifstream in(std::filesystem::path(src ? src : ".") / "tests" / "fixtures" / "yang" / "ietf" / file);
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    // The blank and brace after the name matter: they keep "ipv4-address" from finding the typedef
    // "ipv4-address-no-zone".
    size_t pos = text.find("typedef " + typedef_name + " {");
    pos = text.find("pattern", pos);
    // The pattern statement is taken to end at the first semicolon, and its pieces at single
    // quotes, so this reader suits patterns that contain neither character.
    const size_t end = text.find(';', pos);
    std::string joined;
    while (pos != std::string::npos && pos < end) {
        const size_t open = text.find('\'', pos);
        // No further quote before the semicolon means that all pieces have been joined. A quote
        // beyond it belongs to a later statement.
        if (open == std::string::npos || open > end) {
            break;
        }
        const size_t close = text.find('\'', open + 1);
        joined += text.substr(open + 1, close - open - 1);
        pos = close + 1;
    }
    return joined;
}

// Inputs around the edges of each expression, then random ones over the characters that
// matter to them.
std::vector<std::string> inputs() {
    std::vector<std::string> all = {
        "",
        "0.0.0.0",
        "255.255.255.255",
        "256.1.1.1",
        "1.1.1.256",
        "01.1.1.1",
        "1.01.1.1",
        "1.1.1.00",
        "00.0.0.0",
        "1.2.3",
        "1.2.3.4.",
        ".1.2.3.4",
        "1..2.3",
        "1.2.3.4.5",
        "1.2.3.4%",
        "1.2.3.4%eth0",
        "1.2.3.4%%",
        "1.2.3.4%a b",
        "1.2.3.4%a\n",
        "1.2.3.4%\r",
        "1.2.3.4%-",
        "1.2.3.4%_x",
        "1.2.3.4%Z9",
        "199.249.250.251",
        "249.1.1.1",
        "250.1.1.1",
        "260.1.1.1",
        "300.1.1.1",
        "1000.1.1.1",
        "10.0.0.1 ",
        " 10.0.0.1",
        "10.0.0.1\n",
        "1.2.3.4%\t",
        "1.2.3.4%é",
        "é",
        "1.2.3.4%\xff",
        "1.2.3.\xc3\xa9",
        "12345",
        "...",
        "1.2.3.4%:",
        "a.b.c.d",
        "1.2.3.-4",
    };
    for (int v = 0; v < 1000; v += 7) {
        all.push_back(std::to_string(v) + ".1." + std::to_string(v % 300) + ".9");
        all.push_back("0" + std::to_string(v) + ".1.1.1");
    }
    // The fixed seed makes the inputs the same on every run with the same standard library, so a
    // failing value can be reproduced.
    std::mt19937 gen(20261216);
    const std::string alphabet = "0123456789.%aZ \n\r-:_";
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> length(0, 18);
    for (int i = 0; i < 4000; i++) {
        std::string s;
        for (int n = length(gen); n > 0; n--) {
            s += alphabet[pick(gen)];
        }
        all.push_back(s);
    }
    // mostly well-formed quads, with the odd change that a random string rarely reaches
    std::uniform_int_distribution<int> octet(0, 299);
    // Octets run from 0 to 299, so many addresses are valid and others just miss.
    for (int i = 0; i < 2000; i++) {
        std::string s = std::to_string(octet(gen)) + "." + std::to_string(octet(gen)) + "." +
                        std::to_string(octet(gen)) + "." + std::to_string(octet(gen));
        // Every third address gets a zone of one to four characters cut from the alphabet. The
        // start is limited to the first twelve characters, so the cut never runs past the end.
        if (i % 3 == 1) {
            s += "%" + alphabet.substr(pick(gen) % 12, 1 + i % 4);
        }
        all.push_back(s);
    }
    return all;
}

class TypPatternQuick : public ::testing::Test {
protected:
    tesk_test::AllocBalance balance_;
};

TEST_F(TypPatternQuick, KnownTextsOnlyExactlyAsWritten) {
    // as the inet types module in the fixtures writes them
    EXPECT_EQ(module_pattern("ietf-inet-types@2013-07-15.yang", "ipv4-address"), IPV4_ALNUM_ZONE);
    EXPECT_EQ(module_pattern("ietf-inet-types@2013-07-15.yang", "ipv4-address-no-zone"), DIGITS_DOTS);
    for (const std::string &text : {IPV4_ALNUM_ZONE, IPV4_ANY_ZONE, DIGITS_DOTS}) {
        EXPECT_NE(typ_pattern_quick_kind(X(text.c_str())), 0) << text;
    }
    // None of these may get a matcher, although "[0-9.]*" accepts the same values as the known
    // "[0-9\\.]*". The lookup compares the text and not the meaning, and 0 stands for no matcher.
    const char *others[] = {"[0-9\\.]+", "[0-9.]*", "[0-9a-fA-F:\\.]*", "", "(%.+)?"};
    for (const char *text : others) {
        EXPECT_EQ(typ_pattern_quick_kind(X(text)), 0) << text;
    }
    EXPECT_EQ(typ_pattern_quick_kind(X((IPV4_ALNUM_ZONE + " ").c_str())), 0);
    EXPECT_EQ(typ_pattern_quick_kind(X(IPV4_ANY_ZONE.substr(1).c_str())), 0);
    EXPECT_EQ(typ_pattern_quick_kind(nullptr), 0);
}

TEST_F(TypPatternQuick, VerdictsAreTheExpressionEnginesOwn) {
    const std::vector<std::string> values = inputs();
    for (const std::string &text : {IPV4_ALNUM_ZONE, IPV4_ANY_ZONE, DIGITS_DOTS}) {
        const uint8_t kind = typ_pattern_quick_kind(X(text.c_str()));
        xmlRegexpPtr regex = xmlRegexpCompile(X(text.c_str()));
        ASSERT_NE(regex, nullptr) << text;
        int matched = 0;
        for (const std::string &value : values) {
            // The result has three values: 1 for a match, 0 for none, and -1 when the matcher
            // leaves the value to the engine.
            const int quick = typ_pattern_quick_match(kind, X(value.c_str()));
            // Plain char may be signed, which would make the bytes of "é" negative and thus
            // smaller than 0x80. The cast keeps them above it.
            const bool ascii = std::all_of(value.begin(), value.end(),
                                           [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
            if (!ascii) {
                EXPECT_EQ(quick, -1) << text << " on '" << value << "'";
                continue;
            }
            EXPECT_EQ(quick, xmlRegexpExec(regex, X(value.c_str()))) << text << " on '" << value << "'";
            // Counts the matches so that the checks after the loop can show that the comparison
            // did not run on one verdict alone.
            matched += quick == 1 ? 1 : 0;
        }
        // the inputs reach both verdicts
        EXPECT_GT(matched, 100) << text;
        EXPECT_LT(matched, static_cast<int>(values.size()) - 100) << text;
        xmlRegFreeRegexp(regex);
    }
}

// Through the pattern record, known or not, every value gets the engine's answer.
TEST_F(TypPatternQuick, CompiledPatternsAnswerAsTheEngine) {
    const std::vector<std::string> values = inputs();
    // The last text is not a known one, so its record has quick set to 0 and the same loop also
    // covers the path that relies on the engine alone.
    for (const std::string &text : {IPV4_ALNUM_ZONE, IPV4_ANY_ZONE, DIGITS_DOTS, std::string("[0-9\\.]+")}) {
        typ_pattern_t *pat = typ_new_pattern(X(text.c_str()), false);
        ASSERT_NE(pat, nullptr);
        ASSERT_EQ(typ_compile_pattern(pat), NO_ERR) << text;
        EXPECT_EQ(pat->quick, typ_pattern_quick_kind(X(text.c_str())));
        for (const std::string &value : values) {
            boolean matched = false;
            ASSERT_EQ(typ_match_pattern(pat, X(value.c_str()), &matched), NO_ERR);
            // Compares the raw result first, then the boolean derived from it, where anything but
            // 1 counts as no match.
            EXPECT_EQ(typ_exec_pattern(pat, X(value.c_str())), xmlRegexpExec(pat->regex, X(value.c_str())))
                << text << " on '" << value << "'";
            EXPECT_EQ(matched, xmlRegexpExec(pat->regex, X(value.c_str())) == 1)
                << text << " on '" << value << "'";
        }
        typ_free_pattern(pat);
    }
    // a pattern of the POSIX flavour never takes a matcher
    typ_pattern_t *posix = typ_new_pattern(X(DIGITS_DOTS.c_str()), true);
    // The text is one the default flavour does have a matcher for. The matcher judges the whole
    // value, while an unanchored POSIX expression may match anywhere, so the two could disagree.
    ASSERT_EQ(typ_compile_pattern(posix), NO_ERR);
    EXPECT_EQ(posix->quick, 0);
    typ_free_pattern(posix);
}

}  // namespace
