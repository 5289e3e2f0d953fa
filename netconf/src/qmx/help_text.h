#pragma once
// The modes of help text and the writer every help printer shares: indented text through
// the logging's standard-output writer, whole or cut at a limit.

#include <cstdint>

#include "procdefs.h"

enum help_mode_t : uint32_t {
    HELP_MODE_NONE = 0,
    HELP_MODE_BRIEF = 1,
    HELP_MODE_NORMAL = 2,
    HELP_MODE_FULL = 3,
};

help_mode_t help_cvt_str(const xmlChar *str);
const xmlChar *help_cvt_enum(help_mode_t mode);
// Brief 9, normal 31, full 0 (no limit).
uint32_t get_nestlevel(help_mode_t mode);

// With the flag: "\n" and indent blanks first; indent blanks again after every newline
// inside the text.
void help_print_text(const xmlChar *text, uint32_t indent, boolean newline);
// As help_print_text, but stops with "..." once indent blanks and text pass the limit;
// nothing at all for limit 0.
void help_print_text_limited(const xmlChar *text, uint32_t indent, boolean newline, uint32_t limit);
