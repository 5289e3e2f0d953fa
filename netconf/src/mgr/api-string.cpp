/*
 * Implements text that can be absent: one type holds a byte vector with a null flag, the other a
 * standard string with a validity flag. The vector may carry one extra NUL behind the text, added
 * by c_str and recorded in a flag; textSize subtracts it, so lengths, comparisons and hashes
 * ignore it. Code that resizes the text takes that NUL off first or resets flags and vector
 * together. Both types compare through the same byte ordering.
 */
#include "api-string.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string_view>

#include "procdefs.h"
#include "xml_util.h"

namespace tesk {

namespace {

// Unsigned bytes over the shorter length, then the shorter first: the first differing bytes'
// difference, else the difference of the lengths.
int64_t byte_order(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // Plain char may be signed, which would put a byte such as 0xE9 before the ASCII letters.
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[i]);
        if (ca != cb) {
            return static_cast<int64_t>(ca) - static_cast<int64_t>(cb);
        }
    }
    // Sizes are unsigned, so the smaller is taken from the larger and the sign added afterwards:
    // "ab" against "abcd" gives -2.
    return a.size() >= b.size() ? static_cast<int64_t>(a.size() - b.size())
                                : -static_cast<int64_t>(b.size() - a.size());
}

int sign_of(int64_t v) {
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

}  // namespace

// ---------------------------------------------------------------- xstring

xstring::xstring(const char *text, size_type len) {
    if (!text) {
        flags_.null = true;
        return;
    }
    const size_type n = len == npos ? std::strlen(text) : len;
    chars_.assign(text, text + n);
}

xstring::xstring(const std::string &text) : chars_(text.begin(), text.end()) {}

void xstring::requireNotNull(const char *what) const {
    if (flags_.null) {
        throw std::runtime_error(std::string("requested ") + what + " of null xstring");
    }
}

void xstring::setNull() {
    // The flags must change together with the characters: a terminated flag left on an empty
    // vector would make textSize wrap below 0.
    flags_ = {true, false};
    chars_.clear();
}

void xstring::clear() {
    flags_ = {false, false};
    chars_.clear();
}

bool xstring::empty() const {
    return flags_.null || textSize() == 0;
}

xstring::size_type xstring::length() const {
    requireNotNull("length");
    return textSize();
}

int xstring::compare(const xstring &other) const {
    if (flags_.null || other.flags_.null) {
        // Null counts as 0 and not null as 1, so null against a text gives -1 and two nulls give
        // 0.
        return (flags_.null ? 0 : 1) - (other.flags_.null ? 0 : 1);
    }
    const std::string_view a(chars_.data(), textSize());
    const std::string_view b(other.chars_.data(), other.textSize());
    return sign_of(byte_order(a, b));
}

std::string xstring::str() const {
    requireNotNull("std::string");
    return std::string(chars_.data(), textSize());
}

xstring::container_type &xstring::container() {
    requireNotNull("container");
    // Edits at the end of the vector then join the text directly. A later c_str puts the NUL back
    // into this same vector, so call container again before editing further.
    unterminate();
    return chars_;
}

xstring::iterator xstring::begin() {
    requireNotNull("iterator");
    return chars_.begin();
}

xstring::iterator xstring::end() {
    requireNotNull("iterator");
    return chars_.begin() + static_cast<std::ptrdiff_t>(textSize());
}

xstring::const_iterator xstring::begin() const {
    requireNotNull("iterator");
    return chars_.cbegin();
}

xstring::const_iterator xstring::end() const {
    requireNotNull("iterator");
    return chars_.cbegin() + static_cast<std::ptrdiff_t>(textSize());
}

void xstring::terminate() const {
    if (flags_.null || flags_.terminated) {
        return;
    }
    // This may reallocate the vector, so iterators taken earlier can become invalid even on a
    // constant string.
    chars_.push_back('\0');
    flags_.terminated = true;
}

void xstring::unterminate() const {
    if (!flags_.terminated) {
        return;
    }
    chars_.pop_back();
    flags_.terminated = false;
}

const char *xstring::c_str() const {
    if (flags_.null) {
        return nullptr;
    }
    terminate();
    return chars_.data();
}

char *xstring::c_str() {
    if (flags_.null) {
        return nullptr;
    }
    terminate();
    return chars_.data();
}

char *xstring::c_strdup() const {
    const char *text = c_str();
    if (!text) {
        return nullptr;
    }
    // The copy reads up to a NUL, which c_str has just ensured. The null string has already
    // returned, so NULL here means the allocation failed.
    xmlChar *copy = xml_strdup(to_xml(text));
    if (!copy) {
        throw std::bad_alloc();
    }
    return to_char(copy);
}

xstring xstring::substr(size_type start, size_type count) const {
    if (flags_.null) {
        throw std::runtime_error("requested substr of null xstring");
    }
    const size_type size = textSize();
    // Returning here keeps size - start from wrapping. It also keeps the data pointer of an empty
    // vector, which may be NULL, from turning the result into a null string.
    if (start >= size || count == 0) {
        return xstring();
    }
    // For "abcdef" with start 4 and count npos, the smaller of npos and 2 is taken, giving "ef".
    const size_type take = std::min(count, size - start);
    return xstring(chars_.data() + start, take);
}

xstring::size_type xstring::hash() const {
    if (flags_.null) {
        return std::numeric_limits<size_type>::max();
    }
    return std::hash<std::string_view>()(std::string_view(chars_.data(), textSize()));
}

xstring &xstring::operator+=(const xstring &other) {
    if (flags_.null) {
        throw std::runtime_error("operator+= called on null xstring");
    }
    if (other.flags_.null) {
        throw std::runtime_error("operator+= called with null parameter");
    }
    // A NUL left in place would end up between the old text and the appended one.
    unterminate();
    // The other may be this string: its text is measured before the vector grows and read
    // from the grown vector, where it still begins at the start.
    const size_type n = other.textSize();
    if (n > 0) {
        const size_type old = chars_.size();
        chars_.resize(old + n);
        // Appending "ab" to itself grows the vector from 2 to 4 bytes and copies bytes 0 and 1 to
        // 2 and 3.
        std::memmove(chars_.data() + old, other.chars_.data(), n);
    }
    return *this;
}

xstring &xstring::operator+=(char ch) {
    if (flags_.null) {
        throw std::runtime_error("operator+= called on null xstring");
    }
    unterminate();
    chars_.push_back(ch);
    return *this;
}

xstring operator+(const xstring &left, const xstring &right) {
    xstring sum(left);
    sum += right;
    return sum;
}

xstring operator+(const char *left, const xstring &right) {
    xstring sum(left);
    sum += right;
    return sum;
}

xstring operator+(const xstring &left, char right) {
    xstring sum(left);
    sum += right;
    return sum;
}

std::ostream &operator<<(std::ostream &os, const xstring &text) {
    if (text.isNull()) {
        return os << "(null)";
    }
    // The explicit count writes embedded NULs too, where streaming the pointer would stop at the
    // first.
    return os.write(text.c_str(), static_cast<std::streamsize>(text.length()));
}

// ---------------------------------------------------------------- optstring

optstring::optstring(const char *text) : valid_(text != nullptr), value_(text ? text : "") {}

optstring::optstring(const std::string &text) : valid_(true), value_(text) {}

void optstring::check() const {
    if (!valid_) {
        throw std::runtime_error("tried to access value of invalid optstring");
    }
}

const std::string &optstring::value() const {
    check();
    return value_;
}

std::string &optstring::value() {
    check();
    return value_;
}

optstring &optstring::operator=(const std::string &text) {
    valid_ = true;
    value_ = text;
    return *this;
}

optstring &optstring::operator=(const char *text) {
    valid_ = text != nullptr;
    value_ = text ? text : "";
    return *this;
}

void optstring::reset() {
    valid_ = false;
    value_.clear();
}

int optstring::compare(const optstring &other) const {
    if (!valid_ || !other.valid_) {
        return (valid_ ? 1 : 0) - (other.valid_ ? 1 : 0);
    }
    // Unlike xstring::compare, the size of the difference is kept: "a" against "c" gives -2.
    // Clamping before the cast preserves the sign; a length difference of 2^32 cut to 32 bits
    // would read as equal.
    const int64_t diff = byte_order(value_, other.value_);
    return static_cast<int>(std::clamp<int64_t>(diff, INT32_MIN, INT32_MAX));
}

}  // namespace tesk
