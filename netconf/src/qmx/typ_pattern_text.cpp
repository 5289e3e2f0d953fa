#include "typ_pattern_text.h"

#include "xml_util.h"

namespace {

bool is_digit(xmlChar ch) {
    return ch >= '0' && ch <= '9';
}

const xmlChar *skip_digits(const xmlChar *p) {
    while (is_digit(*p)) {
        p++;
    }
    return p;
}

// The length of the quantifier at p, 0 when none starts there. A '{' that does not open a
// quantity is left to the engine, which refuses it.
size_t quantifier_len(const xmlChar *p) {
    if (*p == '?' || *p == '*' || *p == '+') {
        return 1;
    }
    if (*p != '{' || !is_digit(p[1])) {
        return 0;
    }
    const xmlChar *q = skip_digits(p + 1);
    if (*q == ',') {
        q = skip_digits(q + 1);
    }
    return *q == '}' ? static_cast<size_t>(q + 1 - p) : 0;
}

// After the '\' at p: a category escape runs to its '}', any other escape is one character.
const xmlChar *skip_escape(const xmlChar *p) {
    if ((p[1] == 'p' || p[1] == 'P') && p[2] == '{') {
        for (p += 3; *p && *p != '}'; p++) {
        }
        return *p ? p + 1 : p;
    }
    return p[1] ? p + 2 : p + 1;
}

// After the '[' at p, past its closing ']'; a subtraction ("[a-z-[aeiou]]") nests.
const xmlChar *skip_class(const xmlChar *p) {
    uint32_t depth = 0;
    while (*p) {
        if (*p == '\\') {
            p = skip_escape(p);
            continue;
        }
        if (*p == '[') {
            depth++;
        } else if (*p == ']' && --depth == 0) {
            return p + 1;
        }
        p++;
    }
    return p;
}

// One pass over the branches: whether what came last is an atom a quantifier may follow.
bool quantifiers_follow_atoms(const xmlChar *p) {
    bool atom = false;
    while (*p) {
        if (const size_t qlen = quantifier_len(p)) {
            if (!atom) {
                return false;
            }
            atom = false;
            p += qlen;
            continue;
        }
        switch (*p) {
            case '\\':
                p = skip_escape(p);
                atom = true;
                continue;
            case '[':
                p = skip_class(p);
                atom = true;
                continue;
            case '(':
            case '|':
                atom = false;
                break;
            default:  // ')' ends a group, an atom; so does any other character
                atom = true;
                break;
        }
        p++;
    }
    return true;
}

}  // namespace

const char *typ_pattern_text_flaw(const xmlChar *pat_str, boolean posix) {
    if (!pat_str) {
        return "no text";
    }
    if (!xml_valid_utf8(pat_str, xml_strlen(pat_str))) {
        return "not valid UTF-8";
    }
    if (!posix && !quantifiers_follow_atoms(pat_str)) {
        return "a quantifier must follow an atom";
    }
    return nullptr;
}
