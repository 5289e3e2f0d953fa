/*
 * Exercises Token, a name with a value that is compared as a number when its text is an integer,
 * and the random sources behind fresh ones. The first tests fix which texts count as integers, and
 * how equality, order and hash follow from that. A Token made from a name alone draws its value
 * from a 32-byte counter kept for that name, so the registry tests compare successive draws
 * through incrementCounter and repeat them from several threads. The last test checks the random
 * text and bytes.
 */
#include "api-token.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api-status.h"

namespace {

using tesk::Token;

std::vector<uint8_t> bytes_of(const Token &t) {
    return std::vector<uint8_t>(t.value().begin(), t.value().end());
}

TEST(TokenTest, EmptyTokenOrdersFirst) {
    const Token empty;
    EXPECT_TRUE(empty.isNull());
    // A name with an empty value is still a Token; only one made from nothing is null, and it
    // sorts before all the others here.
    EXPECT_FALSE(Token("ns", "").isNull());
    EXPECT_EQ(empty, Token());
    EXPECT_LT(empty, Token("", ""));
    EXPECT_GT(Token("", "").compare(empty), 0);
    EXPECT_EQ(empty.hash(), 0u);
    try {
        (void)empty.value();
        ADD_FAILURE() << "the empty Token gave a value";
    } catch (const tesk::StatusFailure &e) {
        // Only the start of the text is compared, because a StatusFailure adds its status text
        // after the message.
        EXPECT_EQ(std::string(e.what()).rfind("tried to use invalid Token", 0), 0u) << e.what();
        EXPECT_EQ(e.status(), ERR_EMPTY_VALUE);
    }
}

// A plus sign, leading zeros and trailing whitespace don't change the number, so such Tokens are
// equal and must share a hash for hashed containers to work. value() still returns the original
// spelling, so equal Tokens can have different texts.
TEST(TokenTest, EqualIntegersAreOneToken) {
    const Token twelve("ns", "12");
    for (const char *text : {"12", "+12", "012", "12 ", "12\t\n", "0000000000000000000000000012"}) {
        const Token t("ns", text);
        EXPECT_TRUE(t.data().numeric) << text;
        EXPECT_EQ(t, twelve) << "'" << text << "'";
        EXPECT_EQ(t.hash(), twelve.hash()) << text;
        EXPECT_EQ(t.value(), text);  // the text stays as given
    }
    EXPECT_EQ(Token("ns", "-0"), Token("ns", "0"));
    // Zero drops its sign; otherwise "-0" and "0" would differ.
    EXPECT_FALSE(Token("ns", "-0").data().negative);
    EXPECT_EQ(Token("ns", "007").hash(), Token("ns", "7").hash());
    EXPECT_EQ(Token("ns", int64_t{-5}), Token("ns", "-5"));
    EXPECT_EQ(Token("ns", uint64_t{18446744073709551615u}), Token("ns", "18446744073709551615"));
    EXPECT_EQ(Token("ns", 12), twelve);
    EXPECT_EQ(Token("ns", 12u).value(), "12");
    // The magnitude is unsigned because 2^63 doesn't fit in an int64_t.
    EXPECT_EQ(Token("ns", INT64_MIN).data().magnitude, uint64_t{1} << 63);
    EXPECT_EQ(Token("ns", INT64_MIN).value(), "-9223372036854775808");
}

TEST(TokenTest, TextsThatAreNotIntegers) {
    // Leading whitespace is refused although trailing whitespace is allowed. 18446744073709551616
    // is 2^64, one more than a uint64_t can hold, so it stays text.
    for (const char *text :
         {"", " 12", "-", "+", "1 2", "12x", "0x1", "--1", "18446744073709551616", "1.0"}) {
        EXPECT_FALSE(Token("ns", text).data().numeric) << "'" << text << "'";
    }
    EXPECT_FALSE(Token("ns", std::string("12\0", 3)).data().numeric);
    EXPECT_NE(Token("ns", " 12"), Token("ns", "12"));
}

// Null comes first, then the name decides, which puts "nt" last despite its -100. Within a name,
// integers sort by value before other texts: -5 before -2, and 3 before 10, which comparison as
// text would reverse. "9x" is not an integer, so it follows 10.
TEST(TokenTest, Order) {
    // Each row orders strictly before the next.
    const Token rows[] = {
        Token(),          Token("a", "zz"),  Token("ns", "-5"), Token("ns", "-2"),   Token("ns", "0"),
        Token("ns", "3"), Token("ns", "10"), Token("ns", "9x"), Token("ns", "\xC3"), Token("nt", "-100")};
    const std::size_t n = std::size(rows);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            const int got = rows[i].compare(rows[j]);
            EXPECT_EQ(got < 0, i < j) << i << " vs " << j;
            EXPECT_EQ(got == 0, i == j) << i << " vs " << j;
            EXPECT_EQ(rows[i] <= rows[j], i <= j);
            EXPECT_EQ(rows[i] != rows[j], i != j);
        }
    }
    const std::set<Token> keyed(std::begin(rows), std::end(rows));
    EXPECT_EQ(keyed.size(), n);
}

// The hash belongs to the record from the moment it is made, so Tokens shared between
// threads never write to it.
TEST(TokenTest, HashIsMadeWithTheRecord) {
    const Token numeric("ns", "-7");
    const Token text("ns", "abc");
    // The numeric hash uses the magnitude, not the digits as typed, so "-7" and "-007" can agree.
    EXPECT_EQ(numeric.data().hash, std::hash<std::string>()("ns") + 7u + 1u);
    EXPECT_EQ(text.data().hash, std::hash<std::string>()("ns") + std::hash<std::string>()("abc"));
    EXPECT_EQ(numeric.hash(), numeric.data().hash);

    const Token shared("session_ids", "s");
    std::vector<std::size_t> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // Each thread holds its own copy of the Token and writes to its own element of seen, which
        // was sized beforehand and doesn't move.
        threads.emplace_back([copy = shared, &seen, i] { seen[i] = std::hash<Token>()(copy); });
    }
    for (auto &t : threads) {
        t.join();
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), shared.hash()), 8);
}

TEST(TokenRegistryTest, FreshTokensCountUpByOne) {
    // The random suffix keeps this key apart from others used in the process, whose counters may
    // already have moved on.
    const std::string key = "token_test_" + tesk::randomText(8);
    const Token first(key);
    const Token second(key);
    const Token other(key + "_other");
    EXPECT_EQ(first.name(), key);
    EXPECT_FALSE(first.data().numeric);
    ASSERT_EQ(first.value().size(), 32u);
    ASSERT_EQ(second.value().size(), 32u);
    EXPECT_NE(first, second);
    std::vector<uint8_t> next = bytes_of(first);
    tesk::incrementCounter(next);
    // The second draw must be the first plus one, taken as a 32-byte number.
    EXPECT_EQ(bytes_of(second), next);
    EXPECT_NE(bytes_of(other), next);  // another key starts at its own random point

    // Many threads drawing from one key never get the same Token twice.
    std::vector<std::vector<Token>> drawn(4);
    std::vector<std::thread> threads;
    for (auto &list : drawn) {
        // Each thread fills its own list, so the only thing shared in the drawing is the counter
        // for the key.
        threads.emplace_back([&list, &key] {
            for (int i = 0; i < 50; ++i) {
                list.emplace_back(key);
            }
        });
    }
    for (auto &t : threads) {
        t.join();
    }
    std::set<Token> all{first, second};
    for (const auto &list : drawn) {
        all.insert(list.begin(), list.end());
    }
    // Two Tokens from before plus 4 threads times 50 draws make 202; a single repeat would make
    // the set smaller.
    EXPECT_EQ(all.size(), 202u);
}

TEST(TokenRegistryTest, CounterIsBigEndianAndWraps) {
    struct Case {
        std::vector<uint8_t> before, after;
    } cases[] = {
        {{0, 0, 0}, {0, 0, 1}},
        {{0, 0, 255}, {0, 1, 0}},
        {{1, 255, 255}, {2, 0, 0}},
        {{255, 255, 254}, {255, 255, 255}},
        {std::vector<uint8_t>(32, 255), std::vector<uint8_t>(32, 0)},
    };
    for (auto &c : cases) {
        // The count is changed in place from the last byte backwards: {1, 255, 255} turns both
        // 255s into 0 and carries into the 1, giving {2, 0, 0}. When every byte is 255 the carry
        // is dropped and the length stays the same.
        tesk::incrementCounter(c.before);
        EXPECT_EQ(c.before, c.after);
    }
}

TEST(RandomTest, TextIsPrintableAndBytesVary) {
    const std::string text = tesk::randomText(4096);
    ASSERT_EQ(text.size(), 4096u);
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return c >= '!' && c <= '~'; }));
    // The range from '!' to '~' has 94 characters, so 4096 even draws give each about 43 chances,
    // and more than 80 different ones are all but certain.
    EXPECT_GT(std::set<char>(text.begin(), text.end()).size(), 80u);
    EXPECT_TRUE(tesk::randomBytes(0).empty());
    EXPECT_NE(tesk::randomBytes(32), tesk::randomBytes(32));
}

}  // namespace
