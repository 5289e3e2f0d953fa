#pragma once
// Basic types shared by every source of the core library.

#include <cstdint>

#include <libxml/xmlstring.h>  // xmlChar: the library's UTF-8 byte string unit

// The core library's truth type.
using boolean = bool;

#ifndef TRUE
#define TRUE true
#endif
#ifndef FALSE
#define FALSE false
#endif

// The library keeps text as xmlChar (libxml2's UTF-8 unit) and hands it to C APIs as char:
// these are the only casts between the two.
inline const xmlChar *to_xml(const char *s) {
    return reinterpret_cast<const xmlChar *>(s);
}
inline xmlChar *to_xml(char *s) {
    return reinterpret_cast<xmlChar *>(s);
}
inline const char *to_char(const xmlChar *s) {
    return reinterpret_cast<const char *>(s);
}
inline char *to_char(xmlChar *s) {
    return reinterpret_cast<char *>(s);
}

// Short forms for sources that cast on nearly every line (log arguments, name lookups), taken in
// with `using qmx_text::C;`. C gives "" for a missing text, as a "%s" argument needs.
namespace qmx_text {
inline const char *C(const xmlChar *s) {
    return s ? to_char(s) : "";
}
inline const xmlChar *X(const char *s) {
    return to_xml(s);
}
}  // namespace qmx_text
