#include "api-token.h"

#include <sys/random.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <functional>
#include <map>
#include <mutex>

#include "api-status.h"

namespace tesk {

namespace {

constexpr std::size_t kCounterBytes = 32;
// The printable characters of randomText: '!' (33) and the 93 after it.
constexpr unsigned kPrintableFirst = 33;
constexpr unsigned kPrintableCount = 94;

// The registry of fresh Tokens: one big-endian counter per key, for the life of the process.
struct registry_t {
    std::mutex lock;
    std::map<std::string, std::vector<uint8_t>> counters;
};

registry_t &registry() {
    static registry_t reg;
    return reg;
}

// Reads an optional sign, decimal digits that fit 64 bits and trailing white space; the rest
// of data is left as it was when text is not such an integer.
void read_integer(const std::string &text, Token::data_t &data) {
    if (text.empty()) {
        return;
    }
    const char *p = text.data();
    const char *end = p + text.size();
    const bool minus = *p == '-';
    if (*p == '-' || *p == '+') {
        ++p;
    }
    if (p == end || !std::isdigit(static_cast<unsigned char>(*p))) {
        return;
    }
    uint64_t magnitude = 0;
    const auto [after, ec] = std::from_chars(p, end, magnitude);
    if (ec != std::errc()) {
        return;
    }
    for (p = after; p != end; ++p) {
        if (!std::isspace(static_cast<unsigned char>(*p))) {
            return;
        }
    }
    data.numeric = true;
    data.magnitude = magnitude;
    data.negative = minus && magnitude != 0;
}

int byte_order(const std::string &a, const std::string &b) {
    // char_traits<char> compares as unsigned char.
    const int diff = a.compare(b);
    return diff < 0 ? -1 : (diff > 0 ? 1 : 0);
}

int integer_order(const Token::data_t &a, const Token::data_t &b) {
    if (a.negative != b.negative) {
        return a.negative ? -1 : 1;
    }
    if (a.magnitude == b.magnitude) {
        return 0;
    }
    const bool smaller = a.magnitude < b.magnitude;
    // Among negative integers the larger magnitude is the smaller integer.
    return (smaller != a.negative) ? -1 : 1;
}

[[noreturn]] void invalid_token() {
    throw StatusFailure("tried to use invalid Token", ERR_EMPTY_VALUE);
}

}  // namespace

Token Token::make(data_t data) {
    // The hash is part of the record from the start: copies of a Token are read on several
    // threads at once, and nothing in the record is written after this.
    data.hash = std::hash<std::string>()(data.name);
    if (data.numeric) {
        data.hash += data.magnitude + (data.negative ? 1 : 0);
    } else {
        data.hash += std::hash<std::string>()(data.value);
    }
    return Token(std::make_shared<const data_t>(std::move(data)));
}

Token::Token(const std::string &name, const std::string &value) {
    data_t data;
    data.name = name;
    data.value = value;
    read_integer(value, data);
    *this = make(std::move(data));
}

Token::Token(const std::string &name, int64_t value) {
    data_t data;
    data.name = name;
    data.numeric = true;
    data.negative = value < 0;
    // Negated in unsigned arithmetic, so the lowest integer has its magnitude too.
    data.magnitude =
        data.negative ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    data.value = std::to_string(value);
    *this = make(std::move(data));
}

Token::Token(const std::string &name, uint64_t value) {
    data_t data;
    data.name = name;
    data.numeric = true;
    data.magnitude = value;
    data.value = std::to_string(value);
    *this = make(std::move(data));
}

Token::Token(const std::string &key) {
    data_t data;
    data.name = key;
    {
        registry_t &reg = registry();
        const std::lock_guard<std::mutex> hold(reg.lock);
        std::vector<uint8_t> counter;
        if (auto found = reg.counters.find(key); found != reg.counters.end()) {
            counter = std::move(found->second);
            reg.counters.erase(found);
        }
        if (counter.empty()) {
            counter = randomBytes(kCounterBytes);
        } else {
            incrementCounter(counter);
        }
        data.value.assign(counter.begin(), counter.end());
        reg.counters.emplace(key, std::move(counter));
    }
    *this = make(std::move(data));
}

int Token::compare(const Token &other) const {
    if (!data_ || !other.data_) {
        return (data_ ? 1 : 0) - (other.data_ ? 1 : 0);
    }
    const data_t &a = *data_;
    const data_t &b = *other.data_;
    if (const int names = byte_order(a.name, b.name); names != 0) {
        return names;
    }
    if (a.numeric && b.numeric) {
        return integer_order(a, b);
    }
    return byte_order(a.value, b.value);
}

std::size_t Token::hash() const {
    return data_ ? data_->hash : 0;
}

const Token::data_t &Token::data() const {
    if (!data_) {
        invalid_token();
    }
    return *data_;
}

const std::string &Token::name() const {
    return data().name;
}

const std::string &Token::value() const {
    return data().value;
}

std::vector<uint8_t> randomBytes(std::size_t n) {
    std::vector<uint8_t> bytes(n, 0);
    for (uint8_t &byte : bytes) {
        uint32_t draw = 0;
        ssize_t got;
        do {
            got = ::getrandom(&draw, sizeof draw, 0);
        } while (got < 0 && errno == EINTR);
        if (got == static_cast<ssize_t>(sizeof draw)) {
            byte = static_cast<uint8_t>(draw & 0xFF);
        }
    }
    return bytes;
}

std::string randomText(std::size_t n) {
    const std::vector<uint8_t> bytes = randomBytes(n);
    std::string text(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        text[i] = static_cast<char>(bytes[i] % kPrintableCount + kPrintableFirst);
    }
    return text;
}

void incrementCounter(std::vector<uint8_t> &counter) {
    for (auto byte = counter.rbegin(); byte != counter.rend(); ++byte) {
        if (*byte < 0xFF) {
            ++*byte;
            return;
        }
        *byte = 0;
    }
}

}  // namespace tesk
