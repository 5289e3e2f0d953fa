#pragma once
// Base types of the library: the YANG built-in types, the library's string list,
// and the kinds of nodes that hold children. The numbers are fixed.

#include <cstdint>

enum qmx_btype_t : uint32_t {
    QMX_BT_NONE = 0,
    QMX_BT_ANY = 1,
    QMX_BT_BITS = 2,
    QMX_BT_ENUM = 3,
    QMX_BT_EMPTY = 4,
    QMX_BT_BOOLEAN = 5,
    QMX_BT_INT8 = 6,
    QMX_BT_INT16 = 7,
    QMX_BT_INT32 = 8,
    QMX_BT_INT64 = 9,
    QMX_BT_UINT8 = 10,
    QMX_BT_UINT16 = 11,
    QMX_BT_UINT32 = 12,
    QMX_BT_UINT64 = 13,
    QMX_BT_DECIMAL64 = 14,
    QMX_BT_FLOAT64 = 15,
    QMX_BT_STRING = 16,
    QMX_BT_BINARY = 17,
    QMX_BT_INSTANCE_ID = 18,
    QMX_BT_UNION = 19,
    QMX_BT_LEAFREF = 20,
    QMX_BT_IDREF = 21,
    QMX_BT_SLIST = 22,
    QMX_BT_CONTAINER = 23,
    QMX_BT_CHOICE = 24,
    QMX_BT_CASE = 25,
    QMX_BT_LIST = 26,
    QMX_BT_ANYDATA = 27,
    QMX_BT_EXTERN = 28,
    QMX_BT_INTERN = 29,
};

inline constexpr qmx_btype_t QMX_FIRST_DATATYPE = QMX_BT_ANY;
inline constexpr qmx_btype_t QMX_LAST_DATATYPE = QMX_BT_INTERN;

// Numeric base types occupy one contiguous range.
constexpr bool qmx_btype_is_numeric(qmx_btype_t btyp) {
    return btyp >= QMX_BT_INT8 && btyp <= QMX_BT_FLOAT64;
}
