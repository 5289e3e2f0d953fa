#pragma once
// Restrictions of a simple type definition: range and length parts (bounds in the range
// base type, keyword flags), their normalisation, patterns with the engine that
// compiled them (libxml2 XML Schema expressions, or POSIX extended expressions for
// modules in OpenConfig pattern mode), and the string-restriction kind.

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"
#include "qmx_errinfo.h"
#include "qmx_num.h"
#include "qmx_types.h"
#include "status.h"
#include "typ.h"

// ---- range parts ----
typ_rangedef_t *typ_new_rangedef(void);
void typ_free_rangedef(typ_rangedef_t *rv, qmx_btype_t btyp);
// Merges adjacent integer parts ("1..5 | 6..10" becomes "1..10"); run after a range is read.
void typ_normalize_rangeQ(dlq_hdr_t *rangeQ, qmx_btype_t btyp);
// TRUE when the number (of the part's range base type) lies inside the part.
boolean typ_rangedef_contains(const typ_rangedef_t *rv, const qmx_num_t *num);

// ---- patterns ----
typ_pattern_t *typ_new_pattern(const xmlChar *pat_str, boolean posix);
// Compiles the pattern text; ERR_INVALID_PATTERN when it does not compile or, for the default
// flavour, is not well-formed UTF-8.
status_t typ_compile_pattern(typ_pattern_t *pat);
// As typ_compile_pattern, but a good expression of the default flavour is not kept: the
// first match compiles it again (most patterns of a loaded schema never see a value).
status_t typ_check_pattern(typ_pattern_t *pat);
void typ_free_pattern(typ_pattern_t *pat);
// Matches a value against a compiled pattern (the invert modifier is the caller's);
// a pattern that did not compile answers with its compile result instead.
status_t typ_match_pattern(const typ_pattern_t *pat, const xmlChar *value, boolean *matched);
// A good expression of the default flavour run on a value, with xmlRegexpExec's answer:
// 1 a match, 0 none, below 0 an engine failure. Known expressions take their exact matcher;
// a checked one is compiled here on first use (as the value checks that call this, under
// the caller's lock).
int typ_exec_pattern(const typ_pattern_t *pat, const xmlChar *value);

// ---- accessors ----
dlq_hdr_t *typ_get_rangeQ(typ_def_t *typdef);
const dlq_hdr_t *typ_get_crangeQ(const typ_def_t *typdef);
dlq_hdr_t *typ_get_rangeQ_con(typ_def_t *typdef);
const dlq_hdr_t *typ_get_crangeQ_con(const typ_def_t *typdef);
typ_range_t *typ_get_range_con(typ_def_t *typdef);
const typ_range_t *typ_get_crange_con(const typ_def_t *typdef);
const typ_rangedef_t *typ_first_rangedef(const typ_def_t *typdef);
const typ_rangedef_t *typ_first_rangedef_con(const typ_def_t *typdef);
const xmlChar *typ_get_rangestr(const typ_def_t *typdef);
status_t typ_get_rangebounds_con(const typ_def_t *typdef, qmx_btype_t *btyp, const qmx_num_t **lb,
                                 const qmx_num_t **ub);
qmx_errinfo_t *typ_get_range_errinfo(typ_def_t *typdef);
qmx_btype_t typ_get_rangedef_btyp(const typ_rangedef_t *rangedef);
typ_pattern_t *typ_get_first_pattern(typ_def_t *typdef);
const typ_pattern_t *typ_get_first_cpattern(const typ_def_t *typdef);
typ_pattern_t *typ_get_next_pattern(typ_pattern_t *curpat);
const typ_pattern_t *typ_get_next_cpattern(const typ_pattern_t *curpat);
uint32_t typ_get_pattern_count(const typ_def_t *typdef);
typ_strrest_t typ_get_strrest(const typ_def_t *typdef);
void typ_set_strrest(typ_def_t *typdef, typ_strrest_t strrest);
