#pragma once
// Tokens: the session API's identifiers. A Token names one thing within a namespace (a server
// context, a Session, a registered callback, an awaited reply); copies share one immutable
// record, so Tokens are cheap to copy, may be handed between threads, and serve as keys of
// ordered and hashed maps. A process-wide registry hands out fresh Tokens per key. The random
// values that the registry and the Sessions draw come from here too.

#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace tesk {

class Token {
public:
    // What a Token stands for; never changed once made, its hash included.
    struct data_t {
        std::string name;  // the namespace
        bool numeric = false;
        uint64_t magnitude = 0;  // the integer's absolute value; 0 when not numeric
        bool negative = false;   // below zero; false when not numeric
        std::string value;       // the value as text, any bytes
        std::size_t hash = 0;
    };

    // The empty Token.
    Token() = default;
    // A value text that is an integer (an optional sign, decimal digits that fit 64 bits,
    // trailing white space) makes a numeric Token: 12, +12, 012 and "12 " are one Token, and
    // so are -0 and 0.
    Token(const std::string &name, const std::string &value);
    Token(const std::string &name, int64_t value);
    Token(const std::string &name, uint64_t value);
    template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, int64_t> && !std::same_as<I, uint64_t>)
        Token(const std::string &name, I value)
        : Token(name, static_cast<std::conditional_t<std::is_signed_v<I>, int64_t, uint64_t>>(value)) {}
    // The next fresh Token of key from the registry: each key starts at a random 256-bit point
    // and counts up by one per Token, so no two Tokens of a key are alike. The value text is the
    // counter's 32 bytes, big-endian; the Token is never numeric. Throws std::system_error when
    // the registry cannot be locked.
    explicit Token(const std::string &key);

    bool isNull() const { return !data_; }

    // Negative, zero or positive. The empty Token orders first; then the names as unsigned
    // bytes; within a name two numeric Tokens by their integers, any other pair by the value
    // texts as unsigned bytes.
    int compare(const Token &other) const;
    // 0 for the empty Token; equal Tokens hash equally.
    std::size_t hash() const;

    // The namespace, the value text and the whole record; throw StatusFailure "tried to use
    // invalid Token" (empty value) on the empty Token.
    const std::string &name() const;
    const std::string &value() const;
    const data_t &data() const;

    friend bool operator==(const Token &a, const Token &b) { return a.compare(b) == 0; }
    friend std::strong_ordering operator<=>(const Token &a, const Token &b) { return a.compare(b) <=> 0; }

private:
    explicit Token(std::shared_ptr<const data_t> data) : data_(std::move(data)) {}
    static Token make(data_t data);

    std::shared_ptr<const data_t> data_;
};

// n bytes, each the low byte of one 32-bit draw from the platform's secure random source; a
// byte whose draw fails stays 0.
std::vector<uint8_t> randomBytes(std::size_t n);
// n characters from "!" to "~", one per byte of randomBytes.
std::string randomText(std::size_t n);

// Adds one to a big-endian unsigned counter; all bytes 255 wrap to all zeros. The registry's
// step from one fresh Token of a key to the next.
void incrementCounter(std::vector<uint8_t> &counter);

}  // namespace tesk

template <>
struct std::hash<tesk::Token> {
    std::size_t operator()(const tesk::Token &token) const { return token.hash(); }
};
