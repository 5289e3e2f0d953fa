#pragma once
// Text that may be absent, as the session API passes it across every boundary where a C
// character pointer may be NULL: `xstring` keeps a null state apart from the empty text, and
// `optstring` is a standard string with a validity flag, `optvalue` any value with one. All are
// plain values; copies copy the characters. Misuse of a null or invalid value throws
// std::runtime_error with a fixed text, so a caller can tell it from the status failures.

#include <compare>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <vector>

namespace tesk {

class xstring {
public:
    using container_type = std::vector<char>;
    using iterator = container_type::iterator;
    using const_iterator = container_type::const_iterator;
    using size_type = std::size_t;
    static constexpr size_type npos = static_cast<size_type>(-1);

    // Not null, empty.
    xstring() = default;
    // Null.
    xstring(std::nullptr_t) : flags_{true, false} {}
    // NULL gives a null string; otherwise len bytes are copied (NULs included), or the bytes
    // up to the first NUL when no length is given.
    xstring(const char *text, size_type len = npos);
    // Not null; every byte of text, embedded NULs included.
    xstring(const std::string &text);

    bool isNull() const { return flags_.null; }
    // Null: no characters, not terminated.
    void setNull();
    // Empty and not null.
    void clear();
    // True for the empty text and for a null string.
    bool empty() const;
    // Bytes of the text, the NUL that c_str adds not counted. Throws on a null string.
    size_type length() const;

    // Three-way (-1, 0, 1): a null string orders before every string, the empty one included;
    // texts compare as unsigned bytes, a proper prefix first. Every map keyed by xstring uses it.
    int compare(const xstring &other) const;

    // The text as a standard string. Throws on a null string.
    std::string str() const;
    // The character vector for direct modification, without the NUL that c_str adds. Throws on
    // a null string.
    container_type &container();

    // The text's bytes, never the NUL that c_str adds. Throw on a null string.
    iterator begin();
    iterator end();
    const_iterator begin() const;
    const_iterator end() const;

    // Keep or drop one NUL after the text, outside it; no effect on a null string.
    void terminate() const;
    void unterminate() const;
    // The text as a NUL-terminated string; NULL for a null string. The NUL is added once and
    // kept, so repeated calls copy nothing; changing the text takes it off again. The pointer
    // stays valid until the string changes.
    const char *c_str() const;
    char *c_str();
    // A counted copy of the text up to its first NUL (free with qmx_mem_free); NULL for a null
    // string. Throws std::bad_alloc when memory runs out.
    char *c_strdup() const;

    // A new, not-null string of at most count bytes from start; empty when start is at or past
    // the end or count is 0. Throws on a null string.
    xstring substr(size_type start, size_type count = npos) const;

    // The standard string hash of the text; all ones for a null string.
    size_type hash() const;

    // Appends the other's text. Throws when this string is null, then when the other is.
    xstring &operator+=(const xstring &other);
    xstring &operator+=(char ch);

    friend bool operator==(const xstring &a, const xstring &b) { return a.compare(b) == 0; }
    friend std::strong_ordering operator<=>(const xstring &a, const xstring &b) { return a.compare(b) <=> 0; }

private:
    // The text's length; the vector may hold one NUL more.
    size_type textSize() const { return chars_.size() - (flags_.terminated ? 1 : 0); }
    void requireNotNull(const char *what) const;

    // Copied together: a null string is never terminated.
    struct flags_t {
        bool null = false;
        bool terminated = false;
    };
    // c_str adds and removes the outside NUL on a constant string too; the text never changes.
    mutable flags_t flags_;
    mutable container_type chars_;
};

// A copy of the left side with the right one appended; failures as xstring::operator+=. A NULL
// left pointer makes the left side null.
xstring operator+(const xstring &left, const xstring &right);
xstring operator+(const char *left, const xstring &right);
xstring operator+(const xstring &left, char right);

// Writes the text, or "(null)" for a null string.
std::ostream &operator<<(std::ostream &os, const xstring &text);

class optstring {
public:
    // Not valid, empty.
    optstring() = default;
    optstring(std::nullptr_t) {}
    // Valid exactly when text is not NULL.
    optstring(const char *text);
    // Valid, a copy.
    optstring(const std::string &text);

    bool valid() const { return valid_; }
    explicit operator bool() const { return valid_; }

    // The text; throw "tried to access value of invalid optstring" when not valid.
    const std::string &value() const;
    std::string &value();
    const std::string &operator*() const { return value(); }
    std::string &operator*() { return value(); }
    const std::string *operator->() const { return &value(); }
    std::string *operator->() { return &value(); }
    // Throws as value() does; nothing otherwise.
    void check() const;

    optstring &operator=(const std::string &text);
    // NULL makes it not valid and empty.
    optstring &operator=(const char *text);
    // Not valid, empty.
    void reset();

    // A not-valid one orders first and two not-valid ones are equal; valid ones compare their
    // texts as unsigned bytes (the first differing byte decides), then by length, the
    // difference clamped to the 32-bit range.
    int compare(const optstring &other) const;

    friend bool operator==(const optstring &a, const optstring &b) { return a.compare(b) == 0; }
    friend std::strong_ordering operator<=>(const optstring &a, const optstring &b) {
        return a.compare(b) <=> 0;
    }

private:
    bool valid_ = false;
    std::string value_;
};

// The API's optional value: a value of T with a validity flag.
template <typename T>
class optvalue {
public:
    optvalue() = default;
    optvalue(const T &value) : valid_(true), value_(value) {}

    bool valid() const { return valid_; }
    explicit operator bool() const { return valid_; }

    // The value; throw "tried to access value of invalid optional type" when not valid.
    const T &value() const {
        check();
        return value_;
    }
    T &value() {
        check();
        return value_;
    }
    void check() const {
        if (!valid_) {
            throw std::runtime_error("tried to access value of invalid optional type");
        }
    }

    optvalue &operator=(const T &value) {
        valid_ = true;
        value_ = value;
        return *this;
    }
    void reset() {
        valid_ = false;
        value_ = T();
    }

private:
    bool valid_ = false;
    T value_{};
};

}  // namespace tesk

template <>
struct std::hash<tesk::xstring> {
    std::size_t operator()(const tesk::xstring &text) const { return text.hash(); }
};
