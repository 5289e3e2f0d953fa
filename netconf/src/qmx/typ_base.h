#pragma once
// Built-in base types: the names of qmx_btype_t, the tests that classify base types,
// and the 27 built-in typedef templates that library start-up builds once, so that any
// type definition can be pointed at a template of its base type.

#include <cstdint>

#include "procdefs.h"
#include "qmx_types.h"
#include "status.h"
#include "typ.h"

// YANG language version as a module states it: 1 is YANG 1.0.
inline constexpr int32_t QMX_YANG_VERSION10 = 1;
inline constexpr int32_t QMX_YANG_VERSION11 = 2;

// Enumeration name of a base type ("QMX_BT_INT8"); "--" for an unknown value.
const char *qmx_get_btyp_string(qmx_btype_t btyp);

// Loading also lets the number layer read fraction digits from type definitions.
status_t typ_load_basetypes(void);
void typ_unload_basetypes(void);
typ_template_t *typ_get_basetype_typ(qmx_btype_t btyp);
typ_def_t *typ_get_basetype_typdef(qmx_btype_t btyp);

boolean typ_is_simple(qmx_btype_t btyp);
boolean typ_is_xsd_simple(qmx_btype_t btyp);
boolean typ_ok_for_inline_index(int32_t langver, qmx_btype_t btyp);
boolean typ_ok_for_inline_index_v1(qmx_btype_t btyp);
boolean typ_ok_for_union(int32_t langver, qmx_btype_t btyp);
boolean typ_ok_for_xsdlist(qmx_btype_t btyp);
boolean typ_has_children(qmx_btype_t btyp);
boolean typ_is_number(qmx_btype_t btyp);
boolean typ_is_string(qmx_btype_t btyp);
boolean typ_is_enum(qmx_btype_t btyp);
boolean typ_is_list(qmx_btype_t btyp);

// Base type in which range and length bounds are kept: the numeric type itself, uint32
// for string, binary and slist, none otherwise.
qmx_btype_t typ_get_range_type(qmx_btype_t btyp);
