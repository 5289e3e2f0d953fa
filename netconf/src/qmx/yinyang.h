#pragma once
// YIN modules: the XML form of a YANG module is read element by element into the token
// chain that the same module written as YANG text would give, so that one parser serves
// both forms. Every YANG 1.1 statement (the keyword map of RFC 7950) is understood.

#include "procdefs.h"
#include "status.h"
#include "tk.h"

// One statement of the YIN keyword map.
struct yin_mapping_t {
    const char *keyword;
    const char *argname;  // null for statements without an argument
    boolean elem;         // the argument is the text of a child element, not an attribute
};

// The map entry of a statement name, or null.
const yin_mapping_t *yin_find_keyword(const xmlChar *name);

// The token chain of a YIN file; null with *res set on any failure (the chain is freed),
// which is reported with the file and the line where it was found.
tk_chain_t *yinyang_convert_token_chain(const xmlChar *filespec, status_t *res);
