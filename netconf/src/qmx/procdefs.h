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
