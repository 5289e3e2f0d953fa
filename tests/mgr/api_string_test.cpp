/*
 * Pins down two string types that can hold no value: xstring, whose null state is distinct from
 * empty text, and optstring, which is either valid or not. The xstring tests follow its text
 * through comparison, C-string access, appending, slicing and copying, and watch that the NUL
 * added for C callers never becomes part of the text. Operations that need a value throw
 * runtime_error with a fixed message, which failure_of turns into a string to compare. The
 * optstring tests cover assignment, access and ordering.
 */
#include "api-string.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

#include "qmx_mem.h"

namespace {

using tesk::optstring;
using tesk::xstring;

// The runtime_error text that fn throws, or "" when it throws nothing.
template <typename Fn>
std::string failure_of(Fn fn) {
    // Only runtime_error and types derived from it are turned into text; any other exception
    // passes through to the test.
    try {
        fn();
    } catch (const std::runtime_error &e) {
        return e.what();
    }
    return "";
}

TEST(XstringTest, NullIsNotEmpty) {
    const xstring null(static_cast<const char *>(nullptr));
    const xstring empty("");
    EXPECT_TRUE(null.isNull());
    EXPECT_FALSE(empty.isNull());
    // A default xstring is empty text, not null, whereas a default optstring is invalid.
    EXPECT_FALSE(xstring().isNull());
    EXPECT_TRUE(xstring(nullptr).isNull());
    // empty() holds for null as well, so it can't tell the two apart; length() throws on null, so
    // isNull() has to be asked first.
    EXPECT_TRUE(null.empty());
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty.length(), 0u);
    EXPECT_EQ(failure_of([&] { (void)null.length(); }), "requested length of null xstring");
}

TEST(XstringTest, NullOperationsThrowTheirTexts) {
    xstring null(nullptr);
    // The const reference selects the const overloads, so both they and the ones for a changeable
    // object are run on the same null string.
    const xstring &cnull = null;
    struct Case {
        std::function<void()> op;
        const char *text;
    } cases[] = {
        {[&] { (void)cnull.str(); }, "requested std::string of null xstring"},
        {[&] { (void)null.container(); }, "requested container of null xstring"},
        {[&] { (void)null.begin(); }, "requested iterator of null xstring"},
        {[&] { (void)cnull.end(); }, "requested iterator of null xstring"},
        {[&] { (void)cnull.substr(0); }, "requested substr of null xstring"},
        {[&] { null += xstring("a"); }, "operator+= called on null xstring"},
        {[&] { null += 'a'; }, "operator+= called on null xstring"},
        {[&] { (void)(null + xstring(nullptr)); }, "operator+= called on null xstring"},
        {[&] { (void)(static_cast<const char *>(nullptr) + xstring("a")); },
         "operator+= called on null xstring"},
        {[&] {
             xstring a("a");
             // Here the left side has text and only the right side is null, which gives a
             // different message from appending to a null string.
             a += null;
         },
         "operator+= called with null parameter"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(failure_of(c.op), c.text);
    }
    EXPECT_EQ(cnull.c_str(), nullptr);
    EXPECT_EQ(cnull.c_strdup(), nullptr);
    // A null string hashes to the largest size_t instead of throwing.
    EXPECT_EQ(cnull.hash(), static_cast<size_t>(-1));
    null.terminate();
    EXPECT_TRUE(null.isNull());
}

// Null sorts before empty, and the rest compare as unsigned bytes with a prefix before the longer
// text. The byte 0xC3 is 195, above 'z' at 122; read as a signed char it would be negative and
// sort before the letters. An embedded NUL counts as byte 0, which puts "a\0b" before "ab".
TEST(XstringTest, OrderIsNullFirstThenUnsignedBytes) {
    // Each row orders strictly before the next.
    const xstring rows[] = {xstring(nullptr),   xstring(""),   xstring("\0", 1), xstring("a"),
                            xstring("a\0b", 3), xstring("ab"), xstring("z"),     xstring("\xC3\xA9")};
    const size_t n = std::size(rows);
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n; ++j) {
            // Every pair is compared both ways and compare() must return exactly -1, 0 or 1, not
            // just the right sign.
            const int want = i < j ? -1 : (i > j ? 1 : 0);
            EXPECT_EQ(rows[i].compare(rows[j]), want) << i << " vs " << j;
            EXPECT_EQ(rows[i] < rows[j], i < j);
            EXPECT_EQ(rows[i] == rows[j], i == j);
        }
    }
    EXPECT_EQ(xstring(nullptr), xstring(nullptr));
    std::map<xstring, int> keyed{{xstring("\xC3"), 1}, {xstring("z"), 2}, {xstring(nullptr), 3}};
    EXPECT_EQ(keyed.begin()->second, 3);
    EXPECT_EQ(keyed.rbegin()->second, 1);
}

// After c_str() the length, iterators, equality and hash must still see three characters.
TEST(XstringTest, CStrAddsANulOutsideTheText) {
    xstring text("abc");
    const char *first = text.c_str();
    EXPECT_STREQ(first, "abc");
    EXPECT_EQ(text.c_str(), first);  // the NUL is added once
    EXPECT_EQ(text.length(), 3u);
    EXPECT_EQ(text.str(), "abc");
    EXPECT_EQ(text.end() - text.begin(), 3);
    EXPECT_EQ(text, xstring("abc"));
    EXPECT_EQ(text.hash(), std::hash<std::string>()("abc"));

    // The NUL from the earlier c_str() must not stay between the old text and the new, or the
    // result would be "abc", a NUL and "de", six characters long.
    text += xstring("de");
    EXPECT_EQ(text.str(), "abcde");
    EXPECT_EQ(text.length(), 5u);
    EXPECT_STREQ(text.c_str(), "abcde");
    text += 'f';
    EXPECT_EQ(text.str(), std::string("abcdef"));

    // container() hands the text without the NUL out for editing.
    text.c_str();
    text.container().push_back('g');
    EXPECT_EQ(text.str(), "abcdefg");

    // Appending a string to itself reads the text as it was.
    xstring twice("xy");
    twice.c_str();
    // Source and target are the same object, already terminated by c_str(), so dropping the NUL
    // and growing the text must not disturb what is being appended.
    twice += twice;
    EXPECT_EQ(twice.str(), "xyxy");
}

TEST(XstringTest, EmbeddedNulsAreText) {
    const std::string bytes("a\0b", 3);
    xstring text(bytes);
    EXPECT_EQ(text.length(), 3u);
    EXPECT_EQ(text.str(), bytes);
    EXPECT_EQ(xstring("a\0b", 3), text);
    // Without a length, the constructor stops at the first NUL and keeps just "a".
    EXPECT_EQ(xstring("a\0b").length(), 1u);
    std::ostringstream out;
    out << text << '|' << xstring(nullptr) << '|' << xstring("");
    // The eleven bytes are three of text with its NUL, a bar, six for "(null)" and another bar;
    // the empty string adds nothing.
    EXPECT_EQ(out.str(), std::string("a\0b|(null)|", 11));

    char *copy = text.c_strdup();
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "a");  // the core library's duplicate stops at the first NUL
    // The duplicate belongs to the caller and goes back through the core library's own free
    // function.
    qmx_mem_free(copy);
}

TEST(XstringTest, Substr) {
    const xstring abc("abc");
    struct Case {
        size_t start;
        size_t count;
        const char *text;
    } cases[] = {
        {2, xstring::npos, "c"},
        {3, xstring::npos, ""},
        {5, xstring::npos, ""},
        {0, 2, "ab"},
        {1, 99, "bc"},
        {0, 0, ""},
        {0, xstring::npos, "abc"},
    };
    for (const auto &c : cases) {
        // A start past the end gives empty text, where std::string::substr would throw
        // out_of_range, and a count that is too large is cut: start 1 with count 99 gives "bc".
        const xstring part = abc.substr(c.start, c.count);
        EXPECT_FALSE(part.isNull());
        EXPECT_EQ(part.str(), c.text) << c.start << "," << c.count;
    }
}

TEST(XstringTest, SumsAndCopies) {
    EXPECT_EQ((xstring("ab") + xstring("cd")).str(), "abcd");
    EXPECT_EQ(("ab" + xstring("cd")).str(), "abcd");
    EXPECT_EQ((xstring("ab") + 'c').str(), "abc");
    EXPECT_EQ(xstring("") + xstring(""), xstring(""));

    xstring a("one");
    // Terminating a before the copy checks that b can grow from a terminated source and that a
    // keeps its own text.
    a.c_str();
    xstring b(a);
    b += xstring("two");
    EXPECT_EQ(a.str(), "one");
    EXPECT_EQ(b.str(), "onetwo");
    b = xstring(nullptr);
    EXPECT_TRUE(b.isNull());
    a.setNull();
    EXPECT_TRUE(a.isNull());
    // clear() also takes a string out of the null state, leaving it empty.
    a.clear();
    EXPECT_FALSE(a.isNull());
    EXPECT_EQ(a.length(), 0u);
    EXPECT_EQ(a.hash(), std::hash<std::string>()(""));
}

TEST(OptstringTest, ValidityAndValue) {
    const optstring none(static_cast<const char *>(nullptr));
    EXPECT_FALSE(none.valid());
    EXPECT_FALSE(static_cast<bool>(none));
    EXPECT_EQ(failure_of([&] { (void)none.value(); }), "tried to access value of invalid optstring");
    EXPECT_EQ(failure_of([&] { none.check(); }), "tried to access value of invalid optstring");
    EXPECT_FALSE(optstring().valid());
    EXPECT_FALSE(optstring(nullptr).valid());

    optstring empty("");
    EXPECT_TRUE(empty.valid());
    EXPECT_EQ(empty.value(), "");
    // Assigning a null pointer makes a valid optstring invalid, while assigning text makes it
    // valid again.
    empty = static_cast<const char *>(nullptr);
    EXPECT_FALSE(empty.valid());
    empty = std::string("x");
    EXPECT_EQ(*empty, "x");
    empty = "y";
    EXPECT_EQ(empty->size(), 1u);
    EXPECT_EQ(empty.value(), "y");
    empty.reset();
    EXPECT_FALSE(empty.valid());
    // value() throws before the assignment happens, so it can't be used to make an invalid
    // optstring valid.
    EXPECT_EQ(failure_of([&] { empty.value() = "z"; }), "tried to access value of invalid optstring");
}

TEST(OptstringTest, Compare) {
    const optstring none;
    EXPECT_EQ(none.compare(optstring()), 0);
    EXPECT_LT(none.compare(optstring("")), 0);
    EXPECT_GT(optstring("").compare(none), 0);
    EXPECT_EQ(optstring("ab").compare(optstring("ab")), 0);
    EXPECT_LT(optstring("ab").compare(optstring("abc")), 0);
    EXPECT_LT(optstring("z").compare(optstring("\xC3")), 0);
    // The result can be a byte difference, here 97 - 99 = -2, and not just -1, 0 or 1 as with
    // xstring, so callers should test the sign.
    EXPECT_EQ(optstring("a").compare(optstring("c")), -2);
    EXPECT_LT(optstring("abc"), optstring("abd"));
}

}  // namespace
