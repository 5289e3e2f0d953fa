#pragma once
// What the text of a pattern must be before an expression engine compiles it. Patterns come
// from modules and from XPath arguments, that is from peers; the engines trust their input:
// libxml2's expression compiler grows without bound on text that is not UTF-8, and takes
// some quantifier sequences that the XML Schema grammar has no place for.

#include "procdefs.h"

// Why the pattern text may not be compiled, as a phrase for an error message ("...: %s"), or
// NULL when it may. Every flavour must be UTF-8; an XML Schema expression (not posix) may
// put a quantifier (?, *, +, {n}, {n,}, {n,m}) only right after an atom, so "a**",
// "a{1,2}{3}", "a+?" and "*a" are refused.
const char *typ_pattern_text_flaw(const xmlChar *pat_str, boolean posix);
