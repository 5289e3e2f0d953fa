#pragma once
// Character and identifier tests, the true/false words, string values of string-like
// base types, path segments and URL percent-decoding. Character classes are ASCII only.

#include <cstdint>

#include "procdefs.h"
#include "qmx_types.h"
#include "status.h"

// The value of a string-like base type: one owned string (NULL for none).
using qmx_str_t = xmlChar *;

// Longest identifier accepted.
inline constexpr uint32_t QMX_MAX_NAME_LEN = 0x7FFFFFF;
// Longest text accepted by qmx_valid_bounded_name.
inline constexpr uint32_t QMX_MAX_BOUNDED_NAME_LEN = 64;

// First character of an identifier: letter or '_'.
boolean qmx_valid_fname_ch(uint32_t ch);
// Further characters: letter, digit, '-', '.' or '_'.
boolean qmx_valid_name_ch(uint32_t ch);
boolean qmx_valid_name(const xmlChar *str, uint32_t len);
boolean qmx_valid_name2(const xmlChar *str);
// Length of the identifier at the start of str.
status_t qmx_parse_name(const xmlChar *str, uint32_t *len);
boolean qmx_valid_bounded_name(const xmlChar *str);

boolean qmx_is_true(const xmlChar *str);
boolean qmx_is_false(const xmlChar *str);

// -1, 0 or 1 by byte order; 0 (internal error) for a base type that is not string-like.
int32_t qmx_compare_strs(const qmx_str_t *str1, const qmx_str_t *str2, qmx_btype_t btyp);
// *dest gets a counted copy of *src (NULL for NULL).
status_t qmx_copy_str(const qmx_str_t *src, qmx_str_t *dest, qmx_btype_t btyp);
void qmx_clean_str(qmx_str_t *str);

// Copies the text before the first '/' into buffer; returns where copying stopped (the '/' or
// the NUL), NULL when the segment and its NUL do not fit.
const xmlChar *qmx_get_name_segment(const xmlChar *str, xmlChar *buffer, uint32_t buffsize);
// Percent-decodes urlstrlen bytes; without a buffer the bytes are only counted.
status_t qmx_decode_url_string(const xmlChar *urlstr, uint32_t urlstrlen, xmlChar *buffer, uint32_t *cnt);
// Percent-encodes strlen bytes for a URI query or path segment: letters, digits and "-._~"
// stay, every other byte becomes "%XX" (upper-case hex). Without a buffer the bytes are only
// counted; a buffer needs *cnt + 1 bytes. 258 when the result would not fit 32 bits.
status_t qmx_encode_url_string(const xmlChar *str, uint32_t strlen, xmlChar *buffer, uint32_t *cnt);
// cur_flag inverted once per run of three double quotes in line.
boolean qmx_toggle_triple_quotes(const xmlChar *line, boolean cur_flag);
// Compares the parts before the first '?': shorter is smaller, equal lengths byte-wise.
int32_t qmx_compare_base_uris(const xmlChar *str1, const xmlChar *str2);
// Copies strval into buffer (bufsize bytes) with '-', '.', '/' and '\\' made '_'; *len gets the
// length. ERR_BUFFER_OVERFLOW, and nothing written, when the text and its NUL do not fit.
status_t qmx_copy_c_safe_str(xmlChar *buffer, uint32_t bufsize, const xmlChar *strval, uint32_t *len);

// The .conf reader's quoted form of a text (conf.h reads it back unchanged).
// The text in the quoted form the .conf reader gives back unchanged: in single quotes when it holds
// none, else in double quotes with backslash and double quote escaped and each reference
// start "$(" (one with a ")" after it) written "$$(", which the reader takes as the two
// characters instead of a reference; line ends stay as they are. A counted copy (free with
// qmx_mem_free); NULL when out of memory.
xmlChar *conf_quote_text(const xmlChar *text);
