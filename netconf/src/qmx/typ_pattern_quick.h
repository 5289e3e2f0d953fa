#pragma once
// Exact matchers for a few pattern texts that configurations use on nearly every entry (the
// IPv4 address types of ietf-inet-types). libxml2 runs such an expression through a
// non-deterministic automaton, thousands of steps per address; these give the same verdict
// in one pass for text of plain ASCII, and leave anything else to the expression engine.

#include <cstdint>

#include "procdefs.h"

// The known expression a pattern text is, exactly as written; 0 when it is none of them.
uint8_t typ_pattern_quick_kind(const xmlChar *pat_str);

// 1: the value matches, 0: it does not, -1: undecided here (the expression engine decides).
int typ_pattern_quick_match(uint8_t kind, const xmlChar *value);
