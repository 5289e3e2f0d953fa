#pragma once
// Validation of a text against a type definition: the base type decides which check
// applies (ranges, lengths counted in characters, patterns of the whole typedef chain, enum
// and bit names, union members in order, identity resolution); the lookups of enum and bit
// names by number; the target type of a leafref value. Instance-identifier and XPath string
// texts are parsed and walked over the schema from the document root; union members that need
// an instance are evaluated against a value tree (val_union_ok_full).

#include <libxml/xmlregexp.h>
#include <regex.h>

#include "procdefs.h"
#include "qmx.h"
#include "qmx_errinfo.h"
#include "qmx_list.h"
#include "status.h"
#include "typ.h"
#include "val.h"

struct ses_scb_t;

// The validator: simval NULL is the empty text; *errinfo (cleared first) gets the failing
// restriction's error-info. defcond: the text is a schema default, and a value that names an
// enum, bit or identity with if-features gives 414. base64: binary lengths are decoded ones.
status_t val_simval_ok_max3(typ_def_t *typdef, const xmlChar *simval, qmx_errinfo_t **errinfo,
                            qmx_module_t *mod, boolean logerrors, boolean defcond, boolean base64);
status_t val_simval_check(typ_def_t *typdef, const xmlChar *simval);
status_t val_simval_check_errinfo(typ_def_t *typdef, const xmlChar *simval, qmx_errinfo_t **errinfo);
status_t val_simval_ok_max(typ_def_t *typdef, const xmlChar *simval, qmx_errinfo_t **errinfo,
                           qmx_module_t *mod);
status_t val_simval_check_log(typ_def_t *typdef, const xmlChar *simval, qmx_errinfo_t **errinfo,
                              qmx_module_t *mod, boolean logerrors);
status_t val_simval_ok_cond(typ_def_t *typdef, const xmlChar *simval, qmx_errinfo_t **errinfo,
                            qmx_module_t *mod, boolean logerrors, boolean defcond);

// The string family: string, binary, instance-identifier, leafref.
status_t val_string_ok_ex(ses_scb_t *scb, typ_def_t *typdef, qmx_btype_t btyp, const xmlChar *strval,
                          qmx_errinfo_t **errinfo, boolean logerrors, boolean base64);
// A string of the plain class (neither a schema instance identifier nor an XPath expression):
// its length and patterns only. For a caller that has found the class already.
status_t val_plain_string_ok(typ_def_t *typdef, const xmlChar *strval, qmx_errinfo_t **errinfo);
status_t val_string_ok_msg(ses_scb_t *scb, typ_def_t *typdef, qmx_btype_t btyp, const xmlChar *strval,
                           qmx_errinfo_t **errinfo, boolean logerrors);
status_t val_string_ok(typ_def_t *typdef, qmx_btype_t btyp, const xmlChar *strval);
status_t val_string_ok_errinfo(typ_def_t *typdef, qmx_btype_t btyp, const xmlChar *strval,
                               qmx_errinfo_t **errinfo);

// Every pattern of the type and of the types it derives from; 333 at the first failure, the
// compile status of a pattern that did not compile.
status_t val_pattern_ok_errinfo(typ_def_t *typdef, const xmlChar *strval, qmx_errinfo_t **errinfo);
status_t val_pattern_check(typ_def_t *typdef, const xmlChar *strval);
boolean val_pattern_match(xmlRegexpPtr regex, const xmlChar *strval);
boolean val_ocpattern_match(regex_t *ocregex, const xmlChar *strval);

// The first member type of a union that takes the text; resultval's base type becomes the
// member's and *rettypdef the member.
status_t val_union_ok_ex(typ_def_t *typdef, const xmlChar *strval, val_value_t *resultval,
                         qmx_errinfo_t **errinfo, qmx_module_t *mod, typ_def_t **rettypdef);
// Union members in order, with the instance tests of leafref and instance-identifier members
// evaluated from contextval in the tree of rootval; the first member that takes the text
// sets resultval.
status_t val_union_ok_full(typ_def_t *typdef, const xmlChar *strval, val_value_t *contextval,
                           val_value_t *rootval, val_value_t *resultval, qmx_errinfo_t **errinfo);
status_t val_union_check(typ_def_t *typdef, const xmlChar *strval, val_value_t *resultval);
status_t val_union_check_errinfo(typ_def_t *typdef, const xmlChar *strval, val_value_t *resultval,
                                 qmx_errinfo_t **errinfo);

// Members of a bits (2) or slist (22) list.
status_t val_list_ok_errinfo(typ_def_t *typdef, qmx_btype_t btyp, qmx_list_t *list, qmx_errinfo_t **errinfo);
status_t val_list_check(typ_def_t *typdef, qmx_btype_t btyp, qmx_list_t *list);

// The derived-from test of XPath: the value's identity against the identity qname names.
boolean val_idref_derived_from(qmx_module_t *mod, val_value_t *val, const xmlChar *qname, boolean orself);
status_t val_identity_ok(typ_def_t *typdef, qmx_identity_t *identity);
boolean val_has_conditional_value(val_value_t *val);

// Names by number along the typedef chain; NULL when not found.
const xmlChar *val_find_bit_name(val_value_t *val, uint32_t bitnum);
const xmlChar *val_find_enum_name(val_value_t *val, int32_t enunum);
const xmlChar *val_find_enum_name2(qmx_btype_t btyp, typ_def_t *typdef, int32_t enunum);

// The target type of a leafref value; with union_member the member of a union target that
// takes the value's text (the plain target is val_get_leafref_typdef, val_query.h).
typ_def_t *val_get_leafref_typdef_ex(val_value_t *val, boolean union_member);
