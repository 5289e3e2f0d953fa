#pragma once
// One value of a numeric base type. The number does not know its own type: every
// operation takes the base type, and the caller keeps it beside the number.

#include <cstdint>
#include <cstdio>

#include "log.h"
#include "procdefs.h"
#include "qmx_types.h"
#include "status.h"

struct typ_def_t;

// decimal64: the number times 10^digits. zeroes is 0 when the integer part is not
// zero (or for zero itself); for a number between -1 and 1 it is 1 plus the count of
// zeros between the decimal point and the first non-zero fraction digit, so the
// printer can restore "0.05" from value 5 with 3 digits.
struct qmx_dec64_t {
    int64_t val;
    uint8_t digits;  // fraction digits, 0 to 18
    uint8_t zeroes;
};

// 16 bytes; all-zero means zero of every type.
union qmx_num_t {
    int32_t i;        // int8, int16, int32
    uint32_t u;       // uint8, uint16, uint32
    int64_t l;        // int64
    uint64_t ul;      // uint64
    double d;         // float64: an IEEE 754 double
    qmx_dec64_t dec;  // decimal64
};
static_assert(sizeof(qmx_num_t) == 16, "number union layout");

enum qmx_numfmt_t : uint32_t {
    QMX_NF_NONE = 0,  // detect from the text
    QMX_NF_OCTAL = 1,
    QMX_NF_DEC = 2,
    QMX_NF_HEX = 3,
    QMX_NF_REAL = 4,
};

// Largest text a number can print to, terminator included.
inline constexpr uint32_t QMX_NUM_MAX_STRLEN = 47;
// Longest decimal64 text accepted by the decimal64 converters. The longest canonical
// texts ("-92233720368547758.08", "-0.000000000000000001") take 21 characters; the rest
// leaves room for redundant leading zeros.
inline constexpr uint32_t QMX_DEC64_MAX_STRLEN = 40;
inline constexpr uint8_t QMX_DEC64_MAX_DIGITS = 18;
// Digits a decimal64 target gets when a cast or decode has none to go by.
inline constexpr uint8_t QMX_DEC64_DEFAULT_DIGITS = 2;

// ---- initialisation and special values ----
void qmx_init_num(qmx_num_t *num);
void qmx_clean_num(qmx_btype_t btyp, qmx_num_t *num);
void qmx_set_num_min(qmx_num_t *num, qmx_btype_t btyp);
void qmx_set_num_max(qmx_num_t *num, qmx_btype_t btyp);
void qmx_set_num_zero(qmx_num_t *num, qmx_btype_t btyp);
void qmx_set_num_one(qmx_num_t *num, qmx_btype_t btyp);
void qmx_set_num_nan(qmx_num_t *num, qmx_btype_t btyp);
boolean qmx_num_is_nan(const qmx_num_t *num, qmx_btype_t btyp);
boolean qmx_num_zero(const qmx_num_t *num, qmx_btype_t btyp);
boolean qmx_is_min(const qmx_num_t *num, qmx_btype_t btyp);
boolean qmx_is_max(const qmx_num_t *num, qmx_btype_t btyp);

// ---- copy, cast and arithmetic ----
status_t qmx_copy_num(const qmx_num_t *num1, qmx_num_t *num2, qmx_btype_t btyp);
// dst->dec.digits must be set beforehand for a decimal64 target (0 means 2).
status_t qmx_cast_num(const qmx_num_t *num1, qmx_btype_t btyp1, qmx_num_t *num2, qmx_btype_t btyp2);
status_t qmx_num_floor(const qmx_num_t *num1, qmx_num_t *num2, qmx_btype_t btyp);
status_t qmx_num_ceiling(const qmx_num_t *num1, qmx_num_t *num2, qmx_btype_t btyp);
status_t qmx_round_num(const qmx_num_t *num1, qmx_num_t *num2, qmx_btype_t btyp);
boolean qmx_num_is_integral(const qmx_num_t *num, qmx_btype_t btyp);
int64_t qmx_cvt_to_int64(const qmx_num_t *num, qmx_btype_t btyp);
int64_t qmx_get_dec64_base(const qmx_num_t *num);
int64_t qmx_get_dec64_fraction(const qmx_num_t *num);
// -1, 0 or 1.
int32_t qmx_compare_nums(const qmx_num_t *num1, const qmx_num_t *num2, qmx_btype_t btyp);

// ---- conversion from text ----
// The type layer answers, for a type definition, whether it is a decimal64 type and with
// how many fraction digits. It installs the hook when it starts; until then (or with a null
// hook) a definition passed to qmx_decode_num_ex tells nothing and the base type decides.
using qmx_num_typdef_hook_t = boolean (*)(const typ_def_t *typdef, uint8_t *digits);
void qmx_set_num_typdef_hook(qmx_num_typdef_hook_t hook);

qmx_numfmt_t qmx_get_numfmt(const xmlChar *numstr);
status_t qmx_convert_num(const xmlChar *numstr, qmx_numfmt_t numfmt, qmx_btype_t btyp, qmx_num_t *val);
// The decoders detect the format from the text. After a 0x prefix only hexadecimal digits
// may follow: no sign, blank or second prefix, and for decimal64 no fraction.
status_t qmx_decode_num(const xmlChar *numstr, qmx_btype_t btyp, qmx_num_t *retnum);
status_t qmx_decode_num_ex(const xmlChar *numstr, qmx_btype_t btyp, qmx_num_t *retnum,
                           const typ_def_t *typdef);
status_t qmx_convert_dec64(const xmlChar *numstr, qmx_numfmt_t numfmt, uint8_t digits, qmx_num_t *val);
status_t qmx_decode_dec64(const xmlChar *numstr, uint8_t digits, qmx_num_t *retnum);
status_t qmx_make_dec64(int32_t exponent, int64_t mantissa, uint8_t digits, qmx_num_t *num);
status_t qmx_convert_magnitude(qmx_num_t *num, uint64_t magnitude, boolean negative, qmx_btype_t btyp);

// ---- text forms ----
// buf holds QMX_NUM_MAX_STRLEN bytes; a null buf computes the length only.
status_t qmx_sprintf_num(xmlChar *buf, const qmx_num_t *num, qmx_btype_t btyp, uint32_t *len);
void qmx_printf_num_ex(const qmx_num_t *num, qmx_btype_t btyp, log_debug_t level, FILE *fp);
void qmx_printf_num(const qmx_num_t *num, qmx_btype_t btyp, log_debug_t level);
void qmx_alt_printf_num(const qmx_num_t *num, qmx_btype_t btyp);
void qmx_audit_printf_num(const qmx_num_t *num, qmx_btype_t btyp);
