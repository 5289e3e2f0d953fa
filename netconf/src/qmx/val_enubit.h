#pragma once
// Enumeration and bits checks of the value layer: a name or number is looked up in the
// effective enum/bit list of a type, and an entry whose if-features are off or whose
// status is obsolete is refused with its own status.

#include "dlq.h"
#include "status.h"
#include "typ.h"
#include "val.h"

// Entry of the enum/bit queue by name. ERR_VALUE_NOT_IN_SET when absent (or the queue is
// empty), ERR_VALUE_DISABLED_BY_IF_FEATURE_STMT when its if-features are off.
status_t find_enubit_by_name(const xmlChar *name, dlq_hdr_t *enuQ, typ_enum_t **retenu);
// Bit by position; ERR_NOT_FOUND when absent.
status_t find_bit_by_pos(uint32_t pos, dlq_hdr_t *enuQ, typ_enum_t **retenu);
// Enum by value; ERR_NOT_FOUND when absent.
status_t find_enum_by_value(int32_t val, dlq_hdr_t *enuQ, typ_enum_t **retenu);

// An enumeration name of the type: its value and the record's name (all arguments required).
// ERR_VAL_WRONG_DATA_TYPE unless the type is an enumeration, ERR_OPERATION_FAILED without a
// simple definition holding the enums, ERR_USING_OBSOLETE_DEFINITION for an obsolete enum
// (outs 0 and NULL).
status_t val_enum_ok(typ_def_t *typdef, const xmlChar *enumval, int32_t *retval, const xmlChar **retstr);
// The same for a bit name of a bits type; the position goes to *position when given.
status_t val_bit_ok(typ_def_t *typdef, const xmlChar *bitname, uint32_t *position);
// The name of the bit at a position (*name set to NULL first).
status_t val_bit_name(typ_def_t *typdef, uint32_t bitpos, const xmlChar **name);

// TRUE when a bits value has the named bit set.
boolean val_find_bit(const val_value_t *val, const xmlChar *name);
// The number of members of a bits or slist value.
uint32_t val_liststr_count(const val_value_t *val);
