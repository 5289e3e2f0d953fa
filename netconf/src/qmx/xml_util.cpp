/*
 * Measures, copies, compares and trims NUL-terminated byte strings, decodes entities and checks
 * UTF-8. The public functions keep no state between calls; most test their pointers first and then
 * work directly or through the small helpers in the unnamed namespace. Duplicates all end in
 * xml_strndup, which measures, allocates and terminates in one place. Comparisons go either to the
 * C library, with the result reduced by unit_sign, or to the templates that fold case or skip
 * whitespace. xml_chars_ok builds on xml_valid_utf8, which steps through the text by the lengths
 * xml_utf8_char_len returns.
 */
#include "xml_util.h"

#include <cstring>
#include <string_view>

#include "qmx_mem.h"
#include "status.h"

namespace {

// Only the six ASCII whitespace characters; a byte with the high bit set belongs to a
// multi-byte sequence and must never be taken for whitespace.
constexpr bool is_ws(uint32_t ch) {
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}

// Folds ASCII letters alone, 'Q' (81) to 'q' (113); bytes of multi-byte sequences pass unchanged,
// so accented letters still compare by exact bytes.
constexpr xmlChar fold(xmlChar ch) {
    return (ch >= 'A' && ch <= 'Z') ? static_cast<xmlChar>(ch - 'A' + 'a') : ch;
}

// Callers must have found the bytes different: equal ones would give 1.
constexpr int sign_of(xmlChar c1, xmlChar c2) {
    return (c1 < c2) ? -1 : 1;
}

// The C library compares whole words at a time; callers get -1, 0 or 1 as from the byte loops.
constexpr int unit_sign(int diff) {
    // For 7 this is 1 - 0 = 1, for -7 it is 0 - 1 = -1, and for 0 it is 0.
    return (diff > 0) - (diff < 0);
}

// Bytes before the NUL, looking at no more than maxlen of them.
// Every copied value text is measured here: the C library's scan, not a byte loop.
uint32_t bounded_len(const xmlChar *str, uint32_t maxlen) {
    return static_cast<uint32_t>(strnlen(to_char(str), maxlen));
}

template <bool Fold>
int compare_n(const xmlChar *s1, const xmlChar *s2, uint32_t maxlen) {
    for (uint32_t i = 0; i < maxlen; ++i) {
        xmlChar c1 = Fold ? fold(s1[i]) : s1[i];
        xmlChar c2 = Fold ? fold(s2[i]) : s2[i];
        if (c1 != c2) {
            return sign_of(c1, c2);
        }
        // The bytes are equal here, so one test covers both strings and stops before either is
        // read past its NUL.
        if (!c1) {
            return 0;
        }
    }
    return 0;
}

template <bool Fold>
int compare_all(const xmlChar *s1, const xmlChar *s2) {
    for (;;) {
        xmlChar c1 = Fold ? fold(*s1) : *s1;
        xmlChar c2 = Fold ? fold(*s2) : *s2;
        if (c1 != c2) {
            return sign_of(c1, c2);
        }
        if (!c1) {
            return 0;
        }
        ++s1;
        ++s2;
    }
}

const xmlChar *skip_ws(const xmlChar *str) {
    while (*str && is_ws(*str)) {
        ++str;
    }
    return str;
}

// Runs of whitespace match only where both strings have one (Paired), or are ignored
// wherever they appear after the first byte (!Paired).
template <bool Paired>
int compare_nosp(const xmlChar *s1, const xmlChar *s2) {
    // With Paired, "a b" equals "a   b" but not "ab"; without it all three are equal, and trailing
    // whitespace is ignored too.
    s1 = skip_ws(s1);
    s2 = skip_ws(s2);
    while (*s1) {
        // The end of s2 has to be tested before the order of bytes. It gives -1 for "abc" against
        // "ab", where xml_strcmp gives 1, so the two orderings must not be mixed in one sorted
        // list.
        if (!*s2 || *s1 < *s2) {
            return -1;
        }
        if (*s2 < *s1) {
            return 1;
        }
        ++s1;
        ++s2;
        if (Paired) {
            if (is_ws(*s1) && is_ws(*s2)) {
                s1 = skip_ws(s1);
                s2 = skip_ws(s2);
            }
        } else {
            s1 = skip_ws(s1);
            s2 = skip_ws(s2);
        }
    }
    return *s2 ? 1 : 0;
}

struct entity_t {
    const char *name;
    xmlChar ch;
};

constexpr entity_t entities[] = {
    {"gt", '>'}, {"lt", '<'}, {"quot", '"'}, {"amp", '&'}, {"apos", '\''},
};

// Bounds the search for ';' so that a bare '&' in long text costs a few bytes of lookahead, not a
// scan to the end.
constexpr uint32_t MAX_ENTITY_NAME = 8;

}  // namespace

uint32_t xml_strlen(const xmlChar *str) {
    QMX_RET_IF_MISSING(!str, 0);
    return static_cast<uint32_t>(std::strlen(to_char(str)));
}

uint32_t xml_strlen_sp(const xmlChar *str, boolean *sp) {
    // On a missing argument *sp is not written, so the caller has to initialise it before relying
    // on it.
    QMX_RET_IF_MISSING(!str || !sp, 0);
    boolean found = false;
    const xmlChar *p = str;
    for (; *p; ++p) {
        if (!found && is_ws(*p)) {
            found = true;
        }
    }
    *sp = found;
    return static_cast<uint32_t>(p - str);
}

uint32_t xml_strcpy(xmlChar *copyTo, const xmlChar *copyFrom) {
    QMX_RET_IF_MISSING(!copyTo || !copyFrom, 0);
    uint32_t cnt = 0;
    while ((copyTo[cnt] = copyFrom[cnt]) != 0) {
        ++cnt;
    }
    return cnt;
}

uint32_t xml_strncpy(xmlChar *copyTo, const xmlChar *copyFrom, uint32_t maxlen) {
    QMX_RET_IF_MISSING(!copyTo || !copyFrom, 0);
    for (uint32_t i = 0; i < maxlen; ++i) {
        copyTo[i] = copyFrom[i];
        // The NUL has been stored by now; the rest of the buffer stays untouched, without the zero
        // padding of strncpy.
        if (!copyFrom[i]) {
            return i;
        }
    }
    // Reached when no NUL was met within maxlen: "abcd" with maxlen 3 becomes "abc" and fills four
    // bytes.
    copyTo[maxlen] = 0;
    return maxlen;
}

xmlChar *xml_strdup(const xmlChar *copyFrom) {
    QMX_RET_IF_MISSING(!copyFrom, nullptr);
    // The largest count stands for "no limit"; the copy still ends at the NUL.
    return xml_strndup(copyFrom, UINT32_MAX);
}

xmlChar *xml_strndup(const xmlChar *copyFrom, uint32_t maxlen) {
    QMX_RET_IF_MISSING(!copyFrom, nullptr);
    const uint32_t len = bounded_len(copyFrom, maxlen);
    // Widened before the addition, since a 32-bit len at its maximum would wrap to 0.
    auto *copy = static_cast<xmlChar *>(qmx_mem_alloc(static_cast<size_t>(len) + 1));
    if (!copy) {
        return nullptr;
    }
    std::memcpy(copy, copyFrom, len);
    copy[len] = 0;
    return copy;
}

char *xml_ch_strndup(const char *copyFrom, uint32_t maxlen) {
    QMX_RET_IF_MISSING(!copyFrom, nullptr);
    return to_char(xml_strndup(to_xml(copyFrom), maxlen));
}

xmlChar *xml_strcat(xmlChar *appendTo, const xmlChar *appendFrom) {
    QMX_RET_IF_MISSING(!appendTo || !appendFrom, nullptr);
    xmlChar *end = appendTo + xml_strlen(appendTo);
    while ((*end++ = *appendFrom++) != 0) {
    }
    return appendTo;
}

xmlChar *xml_strncat(xmlChar *appendTo, const xmlChar *appendFrom, uint32_t maxlen) {
    QMX_RET_IF_MISSING(!appendTo || !appendFrom, nullptr);
    // appendTo keeps its content here, so a caller should not assign the result over its sole
    // pointer to the buffer.
    if (maxlen == 0) {
        return nullptr;
    }
    xmlChar *end = appendTo + xml_strlen(appendTo);
    uint32_t i = 0;
    // The bound is tested before the byte is read, so appendFrom needs no NUL within its first
    // maxlen bytes.
    for (; i < maxlen && appendFrom[i]; ++i) {
        end[i] = appendFrom[i];
    }
    end[i] = 0;
    return appendTo;
}

int xml_strcmp(const xmlChar *s1, const xmlChar *s2) {
    // A missing argument yields 0, the same as equality; callers that must tell them apart check
    // for null first.
    QMX_RET_IF_MISSING(!s1 || !s2, 0);
    return unit_sign(std::strcmp(to_char(s1), to_char(s2)));
}

int xml_stricmp(const xmlChar *s1, const xmlChar *s2) {
    QMX_RET_IF_MISSING(!s1 || !s2, 0);
    return compare_all<true>(s1, s2);
}

int xml_strncmp(const xmlChar *s1, const xmlChar *s2, uint32_t maxlen) {
    QMX_RET_IF_MISSING(!s1 || !s2, 0);
    return unit_sign(std::strncmp(to_char(s1), to_char(s2), maxlen));
}

int xml_strnicmp(const xmlChar *s1, const xmlChar *s2, uint32_t maxlen) {
    QMX_RET_IF_MISSING(!s1 || !s2, 0);
    return compare_n<true>(s1, s2, maxlen);
}

boolean xml_isspace(uint32_t ch) {
    return is_ws(ch);
}

boolean xml_isspace_str(const xmlChar *str) {
    QMX_RET_IF_MISSING(!str, true);
    return *skip_ws(str) == 0;
}

int xml_strcmp_nosp(const xmlChar *s1, const xmlChar *s2) {
    QMX_RET_IF_MISSING(!s1 || !s2, 0);
    return compare_nosp<true>(s1, s2);
}

int xml_strcmp_nosp2(const xmlChar *s1, const xmlChar *s2) {
    QMX_RET_IF_MISSING(!s1 || !s2, 0);
    return compare_nosp<false>(s1, s2);
}

xmlChar *xml_copy_clean_string(const xmlChar *str) {
    QMX_RET_IF_MISSING(!str, nullptr);
    uint32_t len = xml_strlen(str);
    uint32_t last = len;  // one past the last non-whitespace byte
    // For "  ab " last goes from 5 to 4, first becomes 2, and two bytes are copied.
    while (last > 0 && is_ws(str[last - 1])) {
        --last;
    }
    if (last == 0) {
        // Empty or whitespace only: kept as it is.
        return xml_strndup(str, len);
    }
    uint32_t first = 0;
    // Needs no end test: last > 0 guarantees a non-whitespace byte that stops it.
    while (is_ws(str[first])) {
        ++first;
    }
    return xml_strndup(str + first, last - first);
}

xmlChar *xml_trim_string(xmlChar *str) {
    // Null is an accepted input here and comes back without a report.
    if (!str || !*str) {
        return str;
    }
    uint32_t first = 0;
    while (str[first] && is_ws(str[first])) {
        ++first;
    }
    // Starting at first makes an all-whitespace string come out empty, whereas
    // xml_copy_clean_string keeps such a string whole.
    uint32_t end = first;  // one past the last non-whitespace byte
    for (uint32_t i = first; str[i]; ++i) {
        if (!is_ws(str[i])) {
            end = i + 1;
        }
    }
    uint32_t len = end - first;
    if (first > 0) {
        // Source and destination overlap, which memcpy does not allow; the NUL is written after
        // the move.
        std::memmove(str, str + first, len);
    }
    str[len] = 0;
    return str;
}

xmlChar xml_convert_char_entity(const xmlChar *str, uint32_t *used) {
    QMX_RET_IF_MISSING(!str || !used, ' ');
    if (*str != '&') {
        *used = 1;
        return *str;
    }
    const xmlChar *name = str + 1;
    uint32_t len = 0;
    while (name[len] && name[len] != ';') {
        // A ninth name byte before any ';' ends the search, and the ampersand is taken literally.
        if (++len > MAX_ENTITY_NAME) {
            *used = 1;
            return '&';
        }
    }
    if (len > 0) {
        for (const auto &ent : entities) {
            const xmlChar *ename = to_xml(ent.name);
            // The lengths must agree first, or "l" would match the start of "lt".
            if (xml_strlen(ename) == len && xml_strncmp(name, ename, len) == 0) {
                *used = 1 + len + (name[len] == ';' ? 1 : 0);
                return ent.ch;
            }
        }
    }
    *used = 1;
    // Unknown names and numeric references such as "&#65;" end here: one byte is consumed and the
    // rest is left to the caller as plain text.
    return '&';
}

size_t xml_utf8_char_len(const xmlChar *p, size_t avail) {
    QMX_RET_IF_MISSING(!p || !avail, 0);
    const xmlChar c = p[0];
    if (c < 0x80) {
        return 1;
    }
    // The first byte fixes the length and the range its second byte may take, which rules
    // out overlong forms, surrogates and code points past U+10FFFF.
    size_t n = 0;
    xmlChar lo = 0x80;
    xmlChar hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        // E0 9F BF would spell U+07FF, which fits in two bytes, so E0 needs A0 or more next; ED A0
        // 80 would be the surrogate U+D800, so ED allows at most 9F.
        lo = c == 0xE0 ? 0xA0 : 0x80;
        hi = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        lo = c == 0xF0 ? 0x90 : 0x80;
        hi = c == 0xF4 ? 0x8F : 0xBF;
    } else {
        // Takes in continuation bytes 80 to BF, C0 and C1, which could start nothing but overlong
        // forms, and F5 upwards.
        return 0;
    }
    // avail is compared first so that p[1] is not read beyond the permitted bytes.
    if (avail < n || p[1] < lo || p[1] > hi) {
        return 0;
    }
    for (size_t k = 2; k < n; ++k) {
        if ((p[k] & 0xC0) != 0x80) {
            return 0;
        }
    }
    return n;
}

boolean xml_valid_utf8(const xmlChar *str, size_t len) {
    // A null str with len 0 is valid empty text, not a missing argument.
    QMX_RET_IF_MISSING(!str && len, false);
    for (size_t i = 0; i < len;) {
        const size_t n = xml_utf8_char_len(str + i, len - i);
        if (n == 0) {
            return false;
        }
        // n is at least 1 and at most len - i, so the loop advances and cannot step past len.
        i += n;
    }
    return true;
}

boolean xml_chars_ok(const xmlChar *str) {
    QMX_RET_IF_MISSING(!str, false);
    // Nearly every value is printable ASCII: one pass settles it, and only the rest from the
    // first other byte on is decoded.
    while (*str >= 0x20 && *str < 0x80) {
        ++str;
    }
    if (*str == 0) {
        return true;
    }
    const std::string_view text = to_char(str);
    if (!xml_valid_utf8(str, text.size())) {
        return false;
    }
    // In well-formed UTF-8 a control character is its own byte and U+FFFE/U+FFFF read EF BF BE/BF.
    for (size_t i = 0; i < text.size(); ++i) {
        // Plain char may be signed; without the cast a byte such as 0xC3 could be negative and
        // pass for a control character.
        const auto c = static_cast<unsigned char>(text[i]);
        // The mask 0xFE maps both BE and BF to BE, so one comparison catches the two forbidden
        // characters.
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') ||
            (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
             (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE)) {
            return false;
        }
    }
    return true;
}
