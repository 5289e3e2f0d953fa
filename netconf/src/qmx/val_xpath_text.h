#pragma once
// The prefixes of an XPath expression held as a string value (yang:xpath1.0 and the strings
// the library treats as XPath). XML binds them through the namespace declarations in scope at
// the element; JSON names modules instead (RFC 7951 6.11). A value keeps one form: its text
// with prefixes, and the parsed expression whose prefixed names each carry their namespace,
// so that the XML writer can declare them and the JSON writer can map them to module names.
//
// The prefixes of a text are found as the XPath tokenizer finds them (a name followed by ':'
// and a name or '*', outside literals); each must meet its prefixed token of the parsed
// expression, so a text that the two read differently is never rewritten.

#include "procdefs.h"
#include "status.h"

struct tk_token_t;
struct xpath_pcb_t;

// The prefix text of a token that has one: a prefixed name or variable, or the NCName of
// "prefix:*"; null for every other token.
const xmlChar *val_xpath_token_prefix(const tk_token_t *tk);

// The kept text in the JSON form, a new counted allocation in *out: each prefix whose token in
// pcb (the parsed expression of kept) is bound to a module's namespace becomes the module's
// name; a prefix bound to no module stays as it is. 258 when pcb holds no tokens or they do not
// meet the text's prefixes.
status_t val_xpath_to_json(const xmlChar *kept, const xpath_pcb_t *pcb, xmlChar **out);

// A JSON text in the kept form, parsed: a new pcb in *pcb (the caller frees it) whose expr is
// the text with each module name replaced by the registered prefix of the module's namespace,
// and whose prefixed tokens carry that namespace. 331 (undefined prefix) for a name of no
// loaded module: JSON has no other way to bind it, and a prefix lookup would bind it to
// whichever module happens to use that prefix. 348 for a text the tokenizer refuses.
status_t val_xpath_from_json(const xmlChar *text, xpath_pcb_t **pcb);
