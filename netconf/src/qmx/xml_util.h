#pragma once
// String helpers of the core library. Every library string is NUL-terminated UTF-8 and is
// measured, copied, compared and trimmed here. A missing argument is reported as an
// internal error and answered with a harmless fixed result; comparisons give exactly
// -1, 0 or 1; whitespace is 7-bit only, so no byte of a multi-byte sequence counts as one.

#include <cstddef>
#include <cstdint>

#include "procdefs.h"

uint32_t xml_strlen(const xmlChar *str);
// Length; *sp is set when the string holds a whitespace byte.
uint32_t xml_strlen_sp(const xmlChar *str, boolean *sp);

// Copies with the NUL; bytes copied, NUL not counted.
uint32_t xml_strcpy(xmlChar *copyTo, const xmlChar *copyFrom);
// At most maxlen bytes; the destination must hold maxlen + 1 bytes.
uint32_t xml_strncpy(xmlChar *copyTo, const xmlChar *copyFrom, uint32_t maxlen);

// Counted copies owned by the caller (free with qmx_mem_free); NULL when out of memory.
xmlChar *xml_strdup(const xmlChar *copyFrom);
xmlChar *xml_strndup(const xmlChar *copyFrom, uint32_t maxlen);
char *xml_ch_strndup(const char *copyFrom, uint32_t maxlen);

// Appends and returns appendTo.
xmlChar *xml_strcat(xmlChar *appendTo, const xmlChar *appendFrom);
// Appends at most maxlen bytes, then a NUL; NULL when maxlen is 0.
xmlChar *xml_strncat(xmlChar *appendTo, const xmlChar *appendFrom, uint32_t maxlen);

// Unsigned byte order; a proper prefix is the lower.
int xml_strcmp(const xmlChar *s1, const xmlChar *s2);
// ASCII case-insensitive.
int xml_stricmp(const xmlChar *s1, const xmlChar *s2);
int xml_strncmp(const xmlChar *s1, const xmlChar *s2, uint32_t maxlen);
int xml_strnicmp(const xmlChar *s1, const xmlChar *s2, uint32_t maxlen);

boolean xml_isspace(uint32_t ch);
// True when every byte is whitespace (and for the empty string).
boolean xml_isspace_str(const xmlChar *str);

// Leading whitespace ignored; whitespace runs present in both strings at the same place match
// each other. When one string runs out first: 1 if s1 did, -1 if s2 did.
int xml_strcmp_nosp(const xmlChar *s1, const xmlChar *s2);
// As xml_strcmp_nosp, but all whitespace after the first compared byte is ignored.
int xml_strcmp_nosp2(const xmlChar *s1, const xmlChar *s2);

// New counted copy without leading and trailing whitespace; an all-whitespace string is copied whole.
xmlChar *xml_copy_clean_string(const xmlChar *str);
// Trims in place and returns the same buffer.
xmlChar *xml_trim_string(xmlChar *str);

// Decodes a predefined entity at str (or takes the byte as it is); *used gets the input bytes consumed.
xmlChar xml_convert_char_entity(const xmlChar *str, uint32_t *used);

// The length of the well-formed UTF-8 character at p, of which at most avail bytes may be
// read: 1 for ASCII, 2 to 4 otherwise, 0 when it is not one (overlong forms, surrogates and
// code points past U+10FFFF included). A NUL among its bytes ends it as malformed, so a
// NUL-terminated text may be read with any avail.
size_t xml_utf8_char_len(const xmlChar *p, size_t avail);
// Whether the len bytes are well-formed UTF-8: no stray continuation byte, no cut-off, overlong
// or surrogate sequence, nothing above U+10FFFF. A NUL is taken as an ordinary character.
// Text from files and peers must pass this before an engine that trusts its input sees it.
boolean xml_valid_utf8(const xmlChar *str, size_t len);
// As xml_valid_utf8 over a NUL-terminated text, and every character is an XML 1.0 character:
// no control byte other than tab, line feed and carriage return, and neither U+FFFE nor U+FFFF.
boolean xml_chars_ok(const xmlChar *str);
