/*
 * Finds the entries of enumeration and bits types by name, value or position, and answers simple
 * questions about list values. The find functions search a queue of entries given by the caller;
 * the val functions start from a type definition and get the queue from enum_list. Both routes
 * meet in find_entry, which takes the first match and lets usable_entry check its if-feature
 * condition. Returned entries and names point into the type definition and are not copies.
 */
#include "val_enubit.h"

#include "iff_eval.h"
#include "log.h"
#include "qmx_list.h"
#include "typ_enum.h"
#include "val_check.h"
#include "xml_util.h"

namespace {

// The if-feature gate every lookup ends with; `what` names the kind in the debug line.
status_t usable_entry(typ_enum_t *enu, const char *what, typ_enum_t **retenu) {
    // A disabled entry has its own status, so callers can tell it from one that does not exist;
    // the result stays null, as find_entry set it.
    if (!yang_typ_enubit_enabled(enu)) {
        log_debug4("\n%s '%s' is disabled by if-feature", what, to_char(enu->name));
        return ERR_VALUE_DISABLED_BY_IF_FEATURE_STMT;
    }
    *retenu = enu;
    return NO_ERR;
}

template <typename Match>
status_t find_entry(dlq_hdr_t *enuQ, Match match, status_t absent, const char *what, typ_enum_t **retenu) {
    QMX_RET_IF_MISSING(!enuQ || !retenu, ERR_MISSING_PARAMETER);
    *retenu = nullptr;
    for (auto *enu = dlq_firstRec<typ_enum_t>(enuQ); enu; enu = dlq_nextRec(enu)) {
        if (match(enu)) {
            // The first match ends the search even when it is disabled; a later entry with the
            // same key is not tried.
            return usable_entry(enu, what, retenu);
        }
    }
    return absent;
}

// The simple definition holding the entries of an enumeration (3) or bits (2) type.
status_t enum_list(typ_def_t *typdef, qmx_btype_t want, dlq_hdr_t **enuQ) {
    // On failure enuQ is left untouched, so callers test the status before using it.
    if (typ_get_basetype(typdef) != want) {
        return ERR_VAL_WRONG_DATA_TYPE;
    }
    typ_def_t *simple = typ_get_correct_enumdef(typdef);
    // The class is checked before def.simple is read, because the queue exists just in a simple
    // definition.
    if (!simple || simple->tclass != TYP_CL_SIMPLE) {
        return ERR_OPERATION_FAILED;
    }
    *enuQ = &simple->def.simple->valQ;
    return NO_ERR;
}

// Name lookup shared by enums and bits: an obsolete entry is refused, unless obsolete
// references are allowed for the moment.
status_t named_entry(typ_def_t *typdef, qmx_btype_t want, const xmlChar *name, typ_enum_t **retenu) {
    dlq_hdr_t *enuQ = nullptr;
    status_t res = enum_list(typdef, want, &enuQ);
    if (res == NO_ERR) {
        res = find_enubit_by_name(name, enuQ, retenu);
    }
    // This test follows the if-feature gate, so an entry both disabled and obsolete is reported as
    // disabled. The result is cleared again so that a refused entry does not reach the caller.
    if (res == NO_ERR && (*retenu)->status == QMX_STATUS_OBSOLETE && !val_obsolete_ok()) {
        *retenu = nullptr;
        res = ERR_USING_OBSOLETE_DEFINITION;
    }
    return res;
}

}  // namespace

status_t find_enubit_by_name(const xmlChar *name, dlq_hdr_t *enuQ, typ_enum_t **retenu) {
    QMX_RET_IF_MISSING(!name, ERR_MISSING_PARAMETER);
    auto same_name = [name](const typ_enum_t *enu) { return xml_strcmp(enu->name, name) == 0; };
    return find_entry(enuQ, same_name, ERR_VALUE_NOT_IN_SET, "enum/bit", retenu);
}

status_t find_bit_by_pos(uint32_t pos, dlq_hdr_t *enuQ, typ_enum_t **retenu) {
    auto same_pos = [pos](const typ_enum_t *enu) { return enu->pos == pos; };
    return find_entry(enuQ, same_pos, ERR_NOT_FOUND, "bit", retenu);
}

status_t find_enum_by_value(int32_t val, dlq_hdr_t *enuQ, typ_enum_t **retenu) {
    // Enum values are signed, so negative ones can be looked up, while bit positions are unsigned.
    auto same_val = [val](const typ_enum_t *enu) { return enu->val == val; };
    return find_entry(enuQ, same_val, ERR_NOT_FOUND, "enum", retenu);
}

status_t val_enum_ok(typ_def_t *typdef, const xmlChar *enumval, int32_t *retval, const xmlChar **retstr) {
    QMX_RET_IF_MISSING(!typdef || !enumval || !retval || !retstr, ERR_MISSING_PARAMETER);
    *retval = 0;
    *retstr = nullptr;
    typ_enum_t *enu = nullptr;
    // On failure the value stays 0, which can also be a real enum value, so the status has to be
    // checked.
    status_t res = named_entry(typdef, QMX_BT_ENUM, enumval, &enu);
    if (res == NO_ERR) {
        *retval = enu->val;
        *retstr = enu->name;
    }
    return res;
}

status_t val_bit_ok(typ_def_t *typdef, const xmlChar *bitname, uint32_t *position) {
    QMX_RET_IF_MISSING(!typdef || !bitname, ERR_MISSING_PARAMETER);
    typ_enum_t *bit = nullptr;
    status_t res = named_entry(typdef, QMX_BT_BITS, bitname, &bit);
    // A null position merely asks whether the bit is valid. On failure position is not written,
    // unlike the results of val_enum_ok.
    if (res == NO_ERR && position) {
        *position = bit->pos;
    }
    return res;
}

status_t val_bit_name(typ_def_t *typdef, uint32_t bitpos, const xmlChar **name) {
    // The name is cleared before the type is checked, so it is null after any failure.
    if (name) {
        *name = nullptr;
    }
    QMX_RET_IF_MISSING(!typdef, ERR_MISSING_PARAMETER);
    dlq_hdr_t *enuQ = nullptr;
    typ_enum_t *bit = nullptr;
    status_t res = enum_list(typdef, QMX_BT_BITS, &enuQ);
    if (res == NO_ERR) {
        // The lookup by position skips the obsolete test of named_entry, so an obsolete bit still
        // yields its name.
        res = find_bit_by_pos(bitpos, enuQ, &bit);
    }
    if (res == NO_ERR && name) {
        *name = bit->name;
    }
    return res;
}

boolean val_find_bit(const val_value_t *val, const xmlChar *name) {
    QMX_RET_IF_MISSING(!val || !name, false);
    // The list member of v is read just after the type test; a value of another type gives false.
    return val->btyp == QMX_BT_BITS && qmx_string_in_list(name, &val->v.list);
}

uint32_t val_liststr_count(const val_value_t *val) {
    QMX_RET_IF_MISSING(!val, 0);
    // The result 0 stands for a null value, a type without a list or an empty list alike.
    QMX_RET_IF_MISSING(val->btyp != QMX_BT_BITS && val->btyp != QMX_BT_SLIST, 0);
    return qmx_list_cnt(&val->v.list);
}
