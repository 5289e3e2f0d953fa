/*
 * Builds exceptions that join a message with a status code's text, converts setting text to bool
 * and integers, and translates between enumeration names and their numbers. The integer converters
 * share one strict stream-based reader, while the bool one compares fixed words. Each name array
 * serves both directions: makeNameMap walks its name function from 0 until it gives null, and the
 * lookups search the resulting constant maps.
 */
#include "api-status.h"

#include <cctype>
#include <iterator>
#include <limits>
#include <locale>
#include <sstream>

namespace tesk {

namespace {

std::string with_status(const std::string &message, status_t status) {
    std::string text;
    const char *status_txt = status_text(status);
    // The 5 is the three characters of " ('" plus the two of "')", so the appends fit the reserved
    // space.
    text.reserve(message.size() + std::char_traits<char>::length(status_txt) + 5);
    text.append(message).append(" ('").append(status_txt).append("')");
    return text;
}

[[noreturn]] void cannot_interpret() {
    throw std::invalid_argument("val() can't interpret the provided string");
}

// The classic-locale stream extraction of T from the whole of text. The standard extraction
// reads "-1" into an unsigned type as its maximum; a setting never means that, so a minus
// sign fails there.
template <typename T>
T read_integer(const xstring &text) {
    const std::string digits = text.str();
    if constexpr (!std::numeric_limits<T>::is_signed) {
        // Extraction skips leading white space by itself, so the sign has to be looked for behind
        // it, as in " -1".
        auto first = digits.begin();
        while (first != digits.end() && std::isspace(static_cast<unsigned char>(*first))) {
            ++first;
        }
        if (first != digits.end() && *first == '-') {
            cannot_interpret();
        }
    }
    std::istringstream in(digits);
    // Under a global locale with digit grouping, separators inside the number could be accepted.
    in.imbue(std::locale::classic());
    T value{};
    in >> value;
    // A value out of range sets the fail bit, as 70000 does for unsigned short, and "42x" leaves
    // the x for peek. The fail test comes first because peek itself sets that bit once the digits
    // have run to the end.
    if (in.fail() || in.peek() != std::char_traits<char>::eof()) {
        cannot_interpret();
    }
    return value;
}

// Names in value order; past the end the null xstring.
template <size_t N>
xstring name_at(const char *const (&names)[N], uint32_t value) {
    return value < N ? xstring(names[value]) : xstring(nullptr);
}

}  // namespace

StatusFailure::StatusFailure(status_t status) : std::runtime_error(status_text(status)), status_(status) {}

StatusFailure::StatusFailure(const std::string &message, status_t status)
    : std::runtime_error(with_status(message, status)), status_(status) {}

StatusFailure::~StatusFailure() = default;

ContextChangeFailure::ContextChangeFailure(const std::string &message, status_t status)
    : StatusFailure(message, status) {}

ContextChangeFailure::~ContextChangeFailure() = default;

template <>
bool val<bool>(const xstring &text) {
    // Comparison accepts a null operand, so a null text matches none of the four words and reaches
    // the final throw.
    if (text == xstring("true") || text == xstring("1")) {
        return true;
    }
    if (text == xstring("false") || text == xstring("0")) {
        return false;
    }
    cannot_interpret();
}

template <>
int val<int>(const xstring &text) {
    return read_integer<int>(text);
}

template <>
unsigned int val<unsigned int>(const xstring &text) {
    return read_integer<unsigned int>(text);
}

template <>
unsigned short val<unsigned short>(const xstring &text) {
    return read_integer<unsigned short>(text);
}

NameMap makeNameMap(const std::function<xstring(uint32_t)> &nameOf) {
    NameMap names;
    // The 32-bit range bounds a function that never says null.
    for (uint32_t value = 0;; ++value) {
        xstring name = nameOf(value);
        if (name.isNull()) {
            break;
        }
        names.insert_or_assign(std::move(name), value);
        // Stepping past the maximum would wrap value to 0 and start the walk over.
        if (value == std::numeric_limits<uint32_t>::max()) {
            break;
        }
    }
    return names;
}

xstring matchNamesName(uint32_t value) {
    // The position in the array is the value, so a name inserted in the middle renumbers those
    // behind it.
    static const char *const names[] = {"exact",      "exact-nocase", "one",
                                        "one-nocase", "first",        "first-nocase"};
    return name_at(names, value);
}

xstring promptTypeName(uint32_t value) {
    static const char *const names[] = {"brief", "normal", "full"};
    return name_at(names, value);
}

xstring logLevelName(uint32_t value) {
    static const char *const names[] = {"off",   "error",  "warn",   "info",
                                        "debug", "debug2", "debug3", "debug4"};
    return name_at(names, value);
}

// Static initialisers of another source file may run before these are built, so they must not
// depend on the lookups.
const NameMap matchNamesMap = makeNameMap(matchNamesName);
const NameMap promptTypeMap = makeNameMap(promptTypeName);
const NameMap logLevelMap = makeNameMap(logLevelName);

namespace {

uint32_t lookup(const NameMap &map, const xstring &name) {
    // A null name can be searched for like another key; makeNameMap stores none, so find misses
    // it.
    const auto it = map.find(name);
    if (it == map.end()) {
        throw std::invalid_argument("invalid string");
    }
    return it->second;
}

}  // namespace

uint32_t matchNamesValue(const xstring &name) {
    return lookup(matchNamesMap, name);
}

uint32_t promptTypeValue(const xstring &name) {
    return lookup(promptTypeMap, name);
}

uint32_t logLevelValue(const xstring &name) {
    return lookup(logLevelMap, name);
}

}  // namespace tesk
