/*
 * Checks how a status failure builds its text, how val() reads bools and integers from an xstring,
 * and how a name map grows from a function that names numbers. The failure and integer tests are
 * table driven, so a new case is one more row. Rejected text is expected as std::invalid_argument
 * with one shared message, while a null text read as an integer fails earlier with the string's
 * own runtime_error. The last test ties the ready-made setting maps to the same naming rules.
 */
#include "api-status.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using tesk::ContextChangeFailure;
using tesk::StatusFailure;
using tesk::val;
using tesk::xstring;

constexpr const char *kCannot = "val() can't interpret the provided string";

TEST(StatusFailureTest, TextsFromStatusAndMessage) {
    struct Case {
        const char *message;  // NULL: the status alone
        uint32_t status;
        const char *text;
    } cases[] = {
        {nullptr, 274, "operation failed"},
        {nullptr, 258, "invalid value"},
        {nullptr, 999, "--"},
        {"failed to create server_cb", 258, "failed to create server_cb ('invalid value')"},
        {"mscb or session_cb is NULL", 274, "mscb or session_cb is NULL ('operation failed')"},
        {"no such code", 999, "no such code ('--')"},
        {"", 274, " ('operation failed')"},
    };
    for (const auto &c : cases) {
        const auto status = static_cast<status_t>(c.status);
        // A null message picks the constructor that takes the status alone, giving the bare status
        // text. An empty message is still a message, so the quoted status follows it after a
        // space.
        const StatusFailure failure = c.message ? StatusFailure(c.message, status) : StatusFailure(status);
        EXPECT_STREQ(failure.what(), c.text) << c.status;
        EXPECT_EQ(failure.status(), status);
    }
}

// The handler takes the base class by reference, so the derived object survives: the text and
// status are read through the base, and the dynamic_cast still finds the derived type.
TEST(StatusFailureTest, ContextChangeIsCaughtAsStatusFailureWithItsText) {
    static_assert(std::is_base_of_v<std::runtime_error, StatusFailure>);
    try {
        throw ContextChangeFailure("cannot enter configure mode", ERR_OPERATION_FAILED);
    } catch (const StatusFailure &failure) {
        EXPECT_STREQ(failure.what(), "cannot enter configure mode ('operation failed')");
        EXPECT_EQ(failure.status(), ERR_OPERATION_FAILED);
        EXPECT_NE(dynamic_cast<const ContextChangeFailure *>(&failure), nullptr);
        return;
    }
    FAIL() << "ContextChangeFailure escaped a StatusFailure handler";
}

TEST(StatusFailureTest, CopyKeepsTextAndStatus) {
    const StatusFailure original("lost", ERR_INVALID_VALUE);
    const StatusFailure copy(original);
    EXPECT_STREQ(copy.what(), "lost ('invalid value')");
    EXPECT_EQ(copy.status(), ERR_INVALID_VALUE);
}

TEST(ValTest, BoolTakesExactlyFourTexts) {
    EXPECT_TRUE(val<bool>(xstring("true")));
    EXPECT_TRUE(val<bool>(xstring("1")));
    EXPECT_FALSE(val<bool>(xstring("false")));
    EXPECT_FALSE(val<bool>(xstring("0")));
    // The last text is built with a length of 2, so its NUL counts and it differs from "1". A null
    // text gets the same exception as a misspelt one here, unlike in the integer reads.
    for (const xstring &text : {xstring("TRUE"), xstring(" true"), xstring("yes"), xstring("true "),
                                xstring(""), xstring("01"), xstring(nullptr), xstring("1\0", 2)}) {
        try {
            (void)val<bool>(text);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const std::invalid_argument &e) {
            EXPECT_STREQ(e.what(), kCannot);
        }
    }
}

// One row per text: the value when it is taken, or nothing when it throws.
struct IntCase {
    const char *text;
    bool ok;
    long long value;
};

// Reads each text as T and compares the value, or expects the shared message when ok is false;
// value is ignored in such rows. A failed row does not stop the later ones.
template <typename T>
void check_ints(const std::vector<IntCase> &cases) {
    for (const auto &c : cases) {
        if (c.ok) {
            EXPECT_EQ(val<T>(xstring(c.text)), static_cast<T>(c.value)) << "'" << c.text << "'";
            continue;
        }
        try {
            const T got = val<T>(xstring(c.text));
            ADD_FAILURE() << "'" << c.text << "' read as " << got;
        } catch (const std::invalid_argument &e) {
            EXPECT_STREQ(e.what(), kCannot);
        }
    }
}

// Leading whitespace and a plus sign are accepted, but any character left after the digits fails
// the text: "12 " fails on its space and "0x10" on its x. The limits are tested on both sides, so
// 2147483647 is read and 2147483648 throws instead of being clamped.
TEST(ValTest, IntegersTakeTheWholeTextInRange) {
    check_ints<int>({{"42", true, 42},
                     {"  42", true, 42},
                     {"\t+7", true, 7},
                     {"-2147483648", true, -2147483648LL},
                     {"2147483647", true, 2147483647},
                     {"2147483648", false, 0},
                     {"-2147483649", false, 0},
                     {"12 ", false, 0},
                     {"1a2", false, 0},
                     {"", false, 0},
                     {"-", false, 0},
                     {"0x10", false, 0}});
    check_ints<unsigned short>(
        {{"65535", true, 65535}, {"0", true, 0}, {"65536", false, 0}, {"12 ", false, 0}});
    check_ints<unsigned int>(
        {{"4294967295", true, 4294967295LL}, {" +3", true, 3}, {"4294967296", false, 0}});
}

// A minus sign read by the standard extraction wraps around an unsigned type; a setting
// never means the maximum by it.
TEST(ValTest, MinusSignFailsForUnsignedTypes) {
    // The sign itself is refused, not just the wrapped result: modulo 65536, -65535 would be an
    // acceptable 1, and -0 would be 0.
    check_ints<unsigned short>(
        {{"-1", false, 0}, {"  -1", false, 0}, {"-0", false, 0}, {"-65535", false, 0}});
    check_ints<unsigned int>({{"-1", false, 0}, {"\n-4294967295", false, 0}, {"-0", false, 0}});
    check_ints<int>({{"-1", true, -1}, {"-0", true, 0}});
}

// The integer read needs the std::string of the text, and a null xstring refuses to give one. That
// failure is a runtime_error, which is unrelated to invalid_argument, so callers must handle both
// types.
TEST(ValTest, NullIntegerTextThrowsTheStringFailure) {
    try {
        (void)val<int>(xstring(nullptr));
        ADD_FAILURE() << "a null text was read";
    } catch (const std::invalid_argument &) {
        ADD_FAILURE() << "wrong exception";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "requested std::string of null xstring");
    }
}

TEST(NameMapTest, BuildsUntilNullWithLaterValuesWinning) {
    // A null name for value 0 ends the build at once and leaves the map empty.
    EXPECT_TRUE(tesk::makeNameMap([](uint32_t) { return xstring(nullptr); }).empty());

    const char *names[] = {"b", "a", "b", "c"};
    int calls = 0;
    const tesk::NameMap map = tesk::makeNameMap([&](uint32_t v) {
        ++calls;
        return v < 4 ? xstring(names[v]) : xstring(nullptr);
    });
    // Values 0 to 3 give names and value 4 gives the null that ends the build, so the function is
    // called five times.
    EXPECT_EQ(calls, 5);
    ASSERT_EQ(map.size(), 3u);
    EXPECT_EQ(map.at(xstring("a")), 1u);
    // "b" names both 0 and 2; the later value replaces the earlier one, leaving three keys for
    // four names.
    EXPECT_EQ(map.at(xstring("b")), 2u);
    EXPECT_EQ(map.at(xstring("c")), 3u);
    // Iteration follows the order of the names, not of the values: "a" comes first although its
    // value is 1.
    EXPECT_EQ(map.begin()->first, xstring("a"));
}

TEST(NameMapTest, EngineSettingMaps) {
    EXPECT_EQ(tesk::matchNamesMap.size(), 6u);
    EXPECT_EQ(tesk::matchNamesMap.at(xstring("exact")), 0u);
    EXPECT_EQ(tesk::matchNamesMap.at(xstring("first-nocase")), 5u);
    EXPECT_EQ(tesk::promptTypeMap.size(), 3u);
    EXPECT_EQ(tesk::promptTypeMap.at(xstring("full")), 2u);
    EXPECT_EQ(tesk::logLevelMap.size(), 8u);
    EXPECT_EQ(tesk::logLevelMap.at(xstring("off")), 0u);
    EXPECT_EQ(tesk::logLevelMap.at(xstring("debug4")), 7u);
    // Keys are case sensitive, so "Debug" finds nothing.
    EXPECT_EQ(tesk::logLevelMap.count(xstring("Debug")), 0u);
    EXPECT_TRUE(tesk::logLevelName(8).isNull());
}

}  // namespace
