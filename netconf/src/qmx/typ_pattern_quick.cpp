#include "typ_pattern_quick.h"

#include <array>
#include <string>
#include <utility>

namespace {

enum quick_kind_t : uint8_t {
    QUICK_NONE = 0,
    QUICK_IPV4_ZONE_ALNUM = 1,  // dotted quad, then optionally '%' and letters or digits
    QUICK_IPV4_ZONE_ANY = 2,    // dotted quad, then optionally '%' and any characters
    QUICK_DIGITS_DOTS = 3,      // digits and dots only, also none
};

constexpr const char *OCTET = "([0-9]|[1-9][0-9]|1[0-9][0-9]|2[0-4][0-9]|25[0-5])";

std::string ipv4_text(const char *zone) {
    return std::string("(") + OCTET + "\\.){3}" + OCTET + zone;
}

bool is_digit(xmlChar ch) {
    return ch >= '0' && ch <= '9';
}

bool is_ascii_alnum(xmlChar ch) {
    return is_digit(ch) || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
}

// One decimal octet, 0 to 255 without a leading zero; the position after it, or null.
const xmlChar *octet_end(const xmlChar *p) {
    if (!is_digit(p[0])) {
        return nullptr;
    }
    if (p[0] == '0' || !is_digit(p[1])) {
        return p + 1;
    }
    if (!is_digit(p[2])) {
        return p + 2;
    }
    const int value = (p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0');
    return value <= 255 ? p + 3 : nullptr;
}

// The zone after '%': one or more characters of the class; for "any", every character but
// the line ends.
bool zone_fits(const xmlChar *p, quick_kind_t kind) {
    if (!*p) {
        return false;
    }
    for (; *p; ++p) {
        const bool fits = kind == QUICK_IPV4_ZONE_ALNUM ? is_ascii_alnum(*p) : (*p != '\n' && *p != '\r');
        if (!fits) {
            return false;
        }
    }
    return true;
}

int ipv4_match(const xmlChar *value, quick_kind_t kind) {
    const xmlChar *p = value;
    for (int i = 0; i < 4; i++) {
        p = octet_end(p);
        if (!p) {
            return 0;
        }
        if (i < 3) {
            if (*p != '.') {
                return 0;
            }
            ++p;
        }
    }
    if (!*p) {
        return 1;
    }
    return *p == '%' && zone_fits(p + 1, kind) ? 1 : 0;
}

int digits_dots_match(const xmlChar *value) {
    for (const xmlChar *p = value; *p; ++p) {
        if (!is_digit(*p) && *p != '.') {
            return 0;
        }
    }
    return 1;
}

bool all_ascii(const xmlChar *value) {
    for (const xmlChar *p = value; *p; ++p) {
        if (*p >= 0x80) {
            return false;
        }
    }
    return true;
}

}  // namespace

uint8_t typ_pattern_quick_kind(const xmlChar *pat_str) {
    if (!pat_str) {
        return QUICK_NONE;
    }
    static const std::array<std::pair<std::string, quick_kind_t>, 3> known = {{
        {ipv4_text("(%[\\p{N}\\p{L}]+)?"), QUICK_IPV4_ZONE_ALNUM},
        {ipv4_text("(%.+)?"), QUICK_IPV4_ZONE_ANY},
        {"[0-9\\.]*", QUICK_DIGITS_DOTS},
    }};
    for (const auto &[text, kind] : known) {
        if (text == to_char(pat_str)) {
            return kind;
        }
    }
    return QUICK_NONE;
}

int typ_pattern_quick_match(uint8_t kind, const xmlChar *value) {
    // Beyond ASCII the expression engine's own reading of UTF-8 and of the Unicode classes
    // decides.
    if (!value || kind == QUICK_NONE || !all_ascii(value)) {
        return -1;
    }
    switch (kind) {
        case QUICK_IPV4_ZONE_ALNUM:
        case QUICK_IPV4_ZONE_ANY:
            return ipv4_match(value, static_cast<quick_kind_t>(kind));
        case QUICK_DIGITS_DOTS:
            return digits_dots_match(value);
        default:
            return -1;
    }
}
