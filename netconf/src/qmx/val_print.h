#pragma once
// Printed forms of simple values: the one routine that turns a simple value's content into
// text, in two passes (without a buffer it only measures; the caller then allocates the
// length plus one and prints). Options: URL encoding for key values in RESTCONF paths, an
// XPath literal form for values inside predicates, and showing password text.
//
// Password objects print as "****" for display. Request bodies, saved files and variable
// expansion need the real text: they ask for it with the show-passwords option. The URL form
// always carries the real text.

#include <cstdint>

#include "procdefs.h"
#include "qmx_mem.h"
#include "status.h"

struct val_value_t;

inline constexpr const char *VAL_PASSWORD_MASK = "****";
inline constexpr const char *VAL_WILDCARD_TEXT = "_***_";

// buff NULL measures only; *len gets the length without the NUL. quotechar 0 prints the
// plain text; the apostrophe or the double quote prints the value as a complete XPath 1.0
// literal, delimiters included, that reads back as exactly the value (an instance-identifier
// predicate adds no quotes of its own). URL encoding takes precedence over quoting.
status_t val_sprintf_simval_xpath_ex(xmlChar *buff, const val_value_t *val, boolean url_encode,
                                     xmlChar quotechar, boolean show_passwords, uint32_t *len);
// Password text masked.
status_t val_sprintf_simval_xpath(xmlChar *buff, const val_value_t *val, boolean url_encode,
                                  xmlChar quotechar, uint32_t *len);
status_t val_sprintf_simval(xmlChar *buff, const val_value_t *val, uint32_t *len);
status_t val_sprintf_simval_url(xmlChar *buff, const val_value_t *val, boolean url_encode, uint32_t *len);
// New counted text of the plain printed form (password masked); NULL on any failure.
xmlChar *val_make_sprintf_string(const val_value_t *val);
// The same, with the real password text when show_passwords is set.
xmlChar *val_make_sprintf_string_ex(const val_value_t *val, boolean show_passwords);

// Prints the plain form (passwords as show_passwords says) and hands the text, writable, and
// its length to use: short texts through a stack buffer, longer ones through one counted
// block sized by measuring first. The print status, or 3 when the block cannot be had.
template <typename Use>
status_t val_with_printed_text(const val_value_t *val, boolean show_passwords, const Use &use) {
    uint32_t len = 0;
    status_t res = val_sprintf_simval_xpath_ex(nullptr, val, false, 0, show_passwords, &len);
    if (res != NO_ERR) {
        return res;
    }
    xmlChar small[256];
    xmlChar *text = len < sizeof small ? small : static_cast<xmlChar *>(qmx_mem_alloc(len + 1));
    if (!text) {
        return ERR_INT_MALLOC_FAILED;
    }
    res = val_sprintf_simval_xpath_ex(text, val, false, 0, show_passwords, &len);
    if (res == NO_ERR) {
        use(text, len);
    }
    if (text != small) {
        qmx_mem_free(text);
    }
    return res;
}

// Length of the URL-encoded text (unreserved characters kept, every other byte %XX);
// written with its NUL when buff is given.
uint32_t val_url_encode_string(const xmlChar *str, xmlChar *buff);
// The text as an XPath 1.0 literal: quoted with quotechar when the text lacks it, else with
// the other quote, else as concat() of quoted pieces. A text holding a backslash is never
// put inside double quotes, where the library's own tokenizer reads escapes. 258 for a
// quote character other than the two quotes.
status_t val_escape_xpath_quote(const xmlChar *str, xmlChar quotechar, xmlChar *buff, uint32_t *len);
