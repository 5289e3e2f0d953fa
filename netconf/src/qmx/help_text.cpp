/*
 * Converts help modes to and from their names, gives the nesting limit of each mode, and writes
 * indented text a character at a time. The two writers lay text out alike, but the limited one
 * counts every blank and character after the opening line break and stops in the middle of the
 * text.
 */
#include "help_text.h"

#include <string_view>

#include "log.h"
#include "status.h"

namespace {

void print_indent(uint32_t indent) {
    if (indent > 0) {
        log_stdout("%*s", static_cast<int>(indent), "");
    }
}

}  // namespace

// Matching is exact and case-sensitive; null, "Full" or any unknown word gives HELP_MODE_NONE.
help_mode_t help_cvt_str(const xmlChar *str) {
    std::string_view text = str ? to_char(str) : "";
    if (text == "brief") {
        return HELP_MODE_BRIEF;
    }
    if (text == "normal") {
        return HELP_MODE_NORMAL;
    }
    return text == "full" ? HELP_MODE_FULL : HELP_MODE_NONE;
}

const xmlChar *help_cvt_enum(help_mode_t mode) {
    static const char *const names[] = {"none", "brief", "normal", "full"};
    // The enum is unsigned, so this one upper check keeps the index inside names.
    if (mode > HELP_MODE_FULL) {
        QMX_INTERNAL_ERROR();
        return to_xml(names[0]);
    }
    return to_xml(names[mode]);
}

uint32_t get_nestlevel(help_mode_t mode) {
    switch (mode) {
        case HELP_MODE_BRIEF:
            return 9;
        case HELP_MODE_NORMAL:
            return 31;
        case HELP_MODE_FULL:
            return 0;
        default:
            QMX_INTERNAL_ERROR();
            return 9;
    }
}

void help_print_text(const xmlChar *text, uint32_t indent, boolean newline) {
    if (newline) {
        log_stdout("\n");
        print_indent(indent);
    }
    for (const xmlChar *ch = text; ch && *ch; ++ch) {
        log_stdout("%c", *ch);
        if (*ch == '\n') {
            print_indent(indent);
        }
    }
}

void help_print_text_limited(const xmlChar *text, uint32_t indent, boolean newline, uint32_t limit) {
    if (limit == 0) {
        return;
    }
    if (newline) {
        log_stdout("\n");
    }
    uint32_t count = 0;
    // Counts one written character; true once the limit is passed and "..." is out.
    auto put = [&](char ch) {
        log_stdout("%c", ch);
        // The character that passes the limit is already written: with limit 3 and no indent,
        // "abc" comes out whole and "abcdef" as "abcd...".
        if (++count > limit) {
            log_stdout("...");
            return true;
        }
        return false;
    };
    auto put_indent = [&]() {
        for (uint32_t i = 0; i < indent; ++i) {
            if (put(' ')) {
                return true;
            }
        }
        return false;
    };
    if (newline && put_indent()) {
        return;
    }
    for (const xmlChar *ch = text; ch && *ch; ++ch) {
        // The indent after a newline counts too, so a deep indent can use up the limit by itself.
        if (put(static_cast<char>(*ch)) || (*ch == '\n' && put_indent())) {
            return;
        }
    }
}
