#pragma once
// What a JSON text must be before its tokens are cut (RFC 8259): whitespace is space, tab,
// line feed and carriage return; strings hold UTF-8 without raw control characters and only
// the escapes JSON defines; numbers follow JSON's grammar (no leading zero, no '+'); the only
// bare words are true, false and null. The tokenizer serves lenient sources too (YANG, XPath,
// parameters), so a JSON text from a device or a file is held to these rules, and its first
// fault is told with its place: a whole text at once (json_text_check), or token by token as
// the JSON lexer cuts them (json_text_check_token), so that a body is walked once. The
// structure is the reader's business.
//
// No allocation, no recursion: any text up to its NUL is safe to give.

#include <cstddef>
#include <cstdint>

#include "procdefs.h"
#include "status.h"

// The first fault of a text: where it is and what it is.
struct json_text_fault_t {
    uint32_t line;  // from 1
    uint32_t col;   // from 1, counted as the tokenizer counts (a byte a column, a tab eight)
    char what[112];
};

// A place in a text being checked, and where a fault found from it is told.
struct json_text_scan_t {
    const xmlChar *p;           // the next byte to look at
    const xmlChar *end;         // the text's NUL
    const xmlChar *line_start;  // the first byte of p's line
    uint32_t line;              // p's line, from 1
    json_text_fault_t *fault;
    bool escaped;  // the last string checked holds an escape
};

// NO_ERR, or the first fault's status with *fault filled: 241 ("invalid number") for a
// number JSON does not define, 258 ("invalid value") for an escape JSON does not define
// (a lone surrogate among them), "\u0000" (which no value can carry) or an unquoted word,
// 239 ("unended quoted string") for a string without its closing quote, and 238 ("invalid
// token") for a byte not allowed where it stands: a control character or a byte that is
// not UTF-8 inside a string, anything but JSON's tokens and whitespace outside one.
status_t json_text_check(const xmlChar *text, json_text_fault_t *fault);
// The same for a text whose length (up to its NUL) the caller knows.
status_t json_text_check_len(const xmlChar *text, size_t len, json_text_fault_t *fault);
// The same for the rest of a text, from s.p (the start of a token or of whitespace) on.
status_t json_text_check_rest(json_text_scan_t &s);
// The token at s.p (a punctuation mark, string, number or word, no whitespace before it)
// checked: NO_ERR with s.p just past it, or its fault as json_text_check tells it. s.p
// must not be at the text's end.
status_t json_text_check_token(json_text_scan_t &s);
// The first byte from q on (up to end) that a string's plain run of text does not hold: a
// quote, a backslash, a control character or a byte of a character beyond ASCII. A string
// whose run ends at its closing quote is one json_text_check_token lets through as it stands.
const xmlChar *json_text_plain_run(const xmlChar *q, const xmlChar *end);
