/*
 * Reads, casts, rounds, compares and prints numbers held in an untagged union, where the base type
 * passed along with the number decides which member is used. A table maps each numeric type to its
 * member and, for integers, its bounds. Integer work runs through a sign-and-magnitude form:
 * scanning text or loading a member produces it, one range check judges it, and one store writes
 * it back. Decimal64 is an int64 scaled by its own digit count, which must be set before some
 * calls that write such a number. Conversions write their target after the checks have passed. The
 * one shared variable is the type hook consulted when text is decoded.
 */
#include "qmx_num.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

namespace {

// The index is the exponent, and 10^18 is the largest power of ten an int64 holds. Digit counts
// are checked or clamped before they index this table, since index 19 would read past its end.
constexpr int64_t kPow10[19] = {1LL,
                                10LL,
                                100LL,
                                1000LL,
                                10000LL,
                                100000LL,
                                1000000LL,
                                10000000LL,
                                100000000LL,
                                1000000000LL,
                                10000000000LL,
                                100000000000LL,
                                1000000000000LL,
                                10000000000000LL,
                                100000000000000LL,
                                1000000000000000LL,
                                10000000000000000LL,
                                100000000000000000LL,
                                1000000000000000000LL};

// lowest() is the most negative double; min() would be the smallest positive normal one.
constexpr double kFloatMin = std::numeric_limits<double>::lowest();
constexpr double kFloatMax = std::numeric_limits<double>::max();

// Atomic so that a hook can be installed while other threads decode. qmx_decode_num_ex loads it
// once into a local, so the pointer it tests is the pointer it calls.
std::atomic<qmx_num_typdef_hook_t> typdef_hook{nullptr};

// ---------------------------------------------------------------------------
// What each numeric base type is: the member of the union it lives in and, for the
// integer types, its bounds. Every operation asks here instead of switching on the type.
// ---------------------------------------------------------------------------

enum class Member { I32, U32, I64, U64, Dec, F64, None };

// The lower bound is signed and the upper one unsigned, so INT64_MIN and UINT64_MAX both fit in
// one row. The zero bounds of decimal64 and float64 are fillers that no range check reads.
struct num_class {
    Member member;
    int64_t min;   // integer types
    uint64_t max;  // integer types
};

// Indexed by base type minus QMX_BT_INT8.
constexpr num_class kClasses[] = {
    {Member::I32, INT8_MIN, INT8_MAX},
    {Member::I32, INT16_MIN, INT16_MAX},
    {Member::I32, INT32_MIN, INT32_MAX},
    {Member::I64, INT64_MIN, INT64_MAX},
    {Member::U32, 0, UINT8_MAX},
    {Member::U32, 0, UINT16_MAX},
    {Member::U32, 0, UINT32_MAX},
    {Member::U64, 0, UINT64_MAX},
    {Member::Dec, 0, 0},
    {Member::F64, 0, 0},
};
// Catches a missing or extra row but not two swapped ones: the rows must follow the order of the
// base type enum from QMX_BT_INT8 to QMX_BT_FLOAT64.
static_assert(sizeof kClasses / sizeof kClasses[0] == QMX_BT_FLOAT64 - QMX_BT_INT8 + 1, "one class per type");

// The caller has checked that btyp is numeric.
const num_class &class_of(qmx_btype_t btyp) {
    // No bounds check here: a type outside the numeric range would index outside the table. Code
    // that has not yet checked its type goes through member_of.
    return kClasses[btyp - QMX_BT_INT8];
}

// Validates and classifies in one step: Member::None tells the caller that the type is not
// numeric.
Member member_of(qmx_btype_t btyp) {
    return qmx_btype_is_numeric(btyp) ? class_of(btyp).member : Member::None;
}

// The members that use 32 bits of the union. qmx_copy_num picks the copy width by this, and casts
// use it to refuse 64-bit sources.
bool is_narrow(Member m) {
    return m == Member::I32 || m == Member::U32;
}

bool is_integer(Member m) {
    return m == Member::I32 || m == Member::U32 || m == Member::I64 || m == Member::U64;
}

// An integer of any integer type as sign and magnitude, so that one range check serves
// every signed and unsigned type without overflow.
struct int_value {
    bool negative = false;
    uint64_t mag = 0;
    // The sign takes part in the comparison, so {true, 0} differs from {false, 0}. is_bound can
    // rely on this because signed_value marks only values below zero as negative, so zero has one
    // form there.
    bool operator==(const int_value &) const = default;
};

constexpr uint64_t magnitude_of(int64_t v) {
    // Negates in unsigned arithmetic, because -INT64_MIN overflows int64. INT64_MIN gives
    // 9223372036854775808, which uint64 holds.
    return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
}

constexpr int_value signed_value(int64_t v) {
    return {v < 0, magnitude_of(v)};
}

// "-0" is negative zero: an unsigned type refuses it like any other negative text.
bool fits(const num_class &c, int_value v) {
    // For int8 the bounds are -128 and 127: -128 passes since 128 <= 128, -129 fails, and +128
    // fails against the maximum.
    return v.negative ? (c.min < 0 && v.mag <= magnitude_of(c.min)) : v.mag <= c.max;
}

bool fits_int64(int_value v) {
    return fits(class_of(QMX_BT_INT64), v);
}

int64_t to_int64(int_value v) {
    // The value must have passed fits_int64. A negative magnitude of 2^63 wraps to the same bits,
    // which read as INT64_MIN.
    return static_cast<int64_t>(v.negative ? 0 - v.mag : v.mag);
}

// Stores an integer that fits the member.
void store(qmx_num_t *num, Member m, int_value v) {
    // The two's complement pattern in 64 bits: -5 becomes 2^64 - 5, and the narrowing below turns
    // that back into -5 in an int32. The range must have been checked before, as a larger value
    // would lose its upper bits silently.
    const uint64_t bits = v.negative ? 0 - v.mag : v.mag;
    switch (m) {
        case Member::I32:
            num->i = static_cast<int32_t>(static_cast<int64_t>(bits));
            break;
        case Member::U32:
            num->u = static_cast<uint32_t>(bits);
            break;
        case Member::I64:
            num->l = static_cast<int64_t>(bits);
            break;
        // Serves uint64. Callers branch off decimal64 and float64 before they get here.
        default:
            num->ul = bits;
            break;
    }
}

int_value load(const qmx_num_t *num, Member m) {
    switch (m) {
        case Member::I32:
            return signed_value(num->i);
        case Member::U32:
            return {false, num->u};
        case Member::I64:
            return signed_value(num->l);
        case Member::U64:
            return {false, num->ul};
        // Members that hold no integer give zero, so callers must have sorted them out first.
        default:
            return {};
    }
}

// Comparing instead of subtracting avoids overflow, for example with INT32_MIN against 1. NaN
// would compare as equal to everything, so doubles go through compare_doubles.
int cmp3(auto a, auto b) {
    return (a < b) ? -1 : ((a > b) ? 1 : 0);
}

bool valid_digits(uint8_t digits) {
    // Zero digits is refused as well: a decimal64 that is printed, cast or rounded needs at least
    // one fraction digit. Passing this check also makes the count a valid index into kPow10.
    return digits != 0 && digits <= QMX_DEC64_MAX_DIGITS;
}

// Writes all three fields together, so no stale zeroes count survives a new value. digits and
// zeroes have the same type, so swapped arguments would compile without complaint.
void set_dec64(qmx_num_t *num, int64_t val, uint8_t digits, uint8_t zeroes) {
    num->dec.val = val;
    num->dec.digits = digits;
    num->dec.zeroes = zeroes;
}

// Number of decimal digits of a magnitude (at least 1).
int count_digits(uint64_t mag) {
    int n = 1;
    while (mag >= 10) {
        mag /= 10;
        ++n;
    }
    return n;
}

// Counts as leading_zeroes does for text, but from the scaled value. With 2 digits, 5 stands for
// 0.05 and gives 2 - 1 + 1 = 2; 50 stands for 0.50 and gives 1. Zero, and numbers with a non-zero
// integer part, give 0.
uint8_t dec64_zeroes_for(int64_t val, uint8_t digits) {
    const uint64_t mag = magnitude_of(val);
    if (val == 0 || digits == 0 || mag >= static_cast<uint64_t>(kPow10[digits])) {
        return 0;
    }
    return static_cast<uint8_t>(digits - count_digits(mag) + 1);
}

// ---------------------------------------------------------------------------
// Reading integer text. One reader serves every integer conversion: the platform syntax
// (leading blanks, a sign, a 0x prefix in base 16) where a conversion takes the whole
// text, bare digits where the caller has taken a 0x prefix off already.
// ---------------------------------------------------------------------------

enum class Syntax { Platform, DigitsOnly };

// Result of one scan. Text after the last digit is no error here: used tells where the scan
// stopped, so the decimal64 reader can go on at the point.
struct int_scan {
    int_value value;
    size_t used = 0;        // characters read
    bool digits = false;    // at least one digit
    // Once set, the magnitude in value is meaningless and must not be used.
    bool overflow = false;  // the magnitude does not fit 64 bits
};

int digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    // Larger than any base in use, so the single test digit_value(c) < base rejects non-digits as
    // well as digits too high for the base, such as 8 in octal.
    return 99;
}

// A fixed set, so the result does not depend on the locale as isspace does.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Looks at the very start only; skip_platform_prefix therefore passes the text that follows the
// blanks and the sign.
bool has_hex_prefix(std::string_view s) {
    return s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
}

// Where the digits start under the platform syntax; the sign is noted.
size_t skip_platform_prefix(std::string_view s, int base, bool *negative) {
    size_t pos = 0;
    while (pos < s.size() && is_blank(s[pos])) {
        ++pos;
    }
    // At most one sign is taken. In "+-5" the scan then meets "-" where a digit is due and finds
    // no digits.
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        *negative = s[pos] == '-';
        ++pos;
    }
    // the prefix counts only when a digit follows, else the "0" is the number
    if (base == 16 && has_hex_prefix(s.substr(pos)) && pos + 2 < s.size() && digit_value(s[pos + 2]) < 16) {
        // "0x1F" continues at the "1". "0xg" stays on the "0", which is read as the number and
        // leaves "xg" behind, so whole_integer refuses the text.
        pos += 2;
    }
    return pos;
}

int_scan scan_integer(std::string_view s, int base, Syntax syntax) {
    int_scan scan;
    // With DigitsOnly nothing is skipped, so a sign, a blank or a second 0x after a removed prefix
    // stops the scan and the text is refused.
    size_t pos = (syntax == Syntax::Platform) ? skip_platform_prefix(s, base, &scan.value.negative) : 0;
    const auto ubase = static_cast<uint64_t>(base);
    for (; pos < s.size() && digit_value(s[pos]) < base; ++pos) {
        scan.digits = true;
        const auto d = static_cast<uint64_t>(digit_value(s[pos]));
        // Tests before multiplying whether mag * base + d still fits. In base 10 with mag
        // 1844674407370955161, a next digit of 5 gives exactly UINT64_MAX and passes, while 6
        // overflows.
        if (scan.value.mag > (UINT64_MAX - d) / ubase) {
            // The loop runs on after an overflow so that used still covers all digits. An overlong
            // number with a stray letter is thus reported as malformed, not as out of range.
            scan.overflow = true;
        } else {
            scan.value.mag = scan.value.mag * ubase + d;
        }
    }
    scan.used = pos;
    return scan;
}

// The whole text as one integer: digits and nothing left over.
bool whole_integer(std::string_view s, const int_scan &scan) {
    // The digits flag is needed because a lone "-" is consumed completely and yet holds no number.
    return scan.digits && scan.used == s.size();
}

int base_of(qmx_numfmt_t fmt) {
    switch (fmt) {
        case QMX_NF_OCTAL:
            return 8;
        case QMX_NF_DEC:
        case QMX_NF_REAL:
            return 10;
        case QMX_NF_HEX:
            return 16;
        default:
            // 0 is not a base but the sign of a format that cannot be read, which callers report
            // as an internal error.
            return 0;
    }
}

// Format qmx_decode_num_ex detects when the text has no 0x prefix.
qmx_numfmt_t decode_format(std::string_view s) {
    // The point is looked for before the leading zero, so "0.5" is real and not octal.
    if (s.find('.') != std::string_view::npos) {
        return QMX_NF_REAL;
    }
    // The text must not be empty. A lone "0" counts as octal here, unlike in qmx_get_numfmt, and
    // reads as zero either way.
    return s[0] == '0' ? QMX_NF_OCTAL : QMX_NF_DEC;
}

// float64 reads decimal and real text as a double; strtod would also take "0x.." as a
// hexadecimal float, which is not meant here.
status_t read_double(const char *s, qmx_num_t *val) {
    if (strpbrk(s, "xX") != nullptr) {
        return ERR_INVALID_NUMBER;
    }
    char *end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old value would
    // be taken for a new failure.
    errno = 0;
    const double d = strtod(s, &end);
    const int err = errno;
    // end == s means nothing was read; a character left at end means trailing text such as
    // "1.5abc".
    if (end == s || *end != '\0') {
        return ERR_INVALID_NUMBER;
    }
    // ERANGE reports overflow and underflow alike, and the infinity test picks out the overflow.
    // "1e999" is refused, while "inf" spelled out yields infinity without ERANGE and is accepted.
    if (err == ERANGE && std::isinf(d)) {
        return ERR_VALUE_NOT_IN_RANGE;
    }
    // an underflow to a subnormal or zero keeps the nearest value
    val->d = d;
    return NO_ERR;
}

status_t convert_float(const char *s, qmx_numfmt_t fmt, Syntax syntax, qmx_num_t *val) {
    if (fmt == QMX_NF_DEC || fmt == QMX_NF_REAL) {
        return read_double(s, val);
    }
    // Hexadecimal and octal text is read as an integer and must fit int64, even though a double
    // could hold a larger magnitude. Octal "010" therefore gives 8.0.
    const std::string_view text(s);
    const int_scan scan = scan_integer(text, base_of(fmt), syntax);
    if (!whole_integer(text, scan)) {
        return fmt == QMX_NF_HEX ? ERR_INVALID_HEX_NUMBER : ERR_INVALID_NUMBER;
    }
    if (scan.overflow || !fits_int64(scan.value)) {
        return ERR_VALUE_NOT_IN_RANGE;
    }
    // Above 2^53 the conversion rounds to a nearby double.
    val->d = static_cast<double>(to_int64(scan.value));
    return NO_ERR;
}

// The form is checked before the range, so malformed text gets ERR_INVALID_NUMBER whatever its
// size. "300" for uint8 is well formed, fails against 255 and leaves val unwritten.
status_t convert_integer(const char *s, int base, qmx_btype_t btyp, Syntax syntax, qmx_num_t *val) {
    const std::string_view text(s);
    const int_scan scan = scan_integer(text, base, syntax);
    if (!whole_integer(text, scan)) {
        return ERR_INVALID_NUMBER;
    }
    const num_class &c = class_of(btyp);
    if (scan.overflow || !fits(c, scan.value)) {
        return ERR_VALUE_NOT_IN_RANGE;
    }
    store(val, c.member, scan.value);
    return NO_ERR;
}

// qmx_convert_num for a text read in the given syntax.
status_t convert_text(const char *s, qmx_numfmt_t fmt, qmx_btype_t btyp, Syntax syntax, qmx_num_t *val) {
    if (*s == '\0') {
        return ERR_INVALID_VALUE;
    }
    if (fmt == QMX_NF_NONE) {
        fmt = qmx_get_numfmt(to_xml(s));
    }
    // Decimal64 needs a digit count, which this signature does not carry; such text goes through
    // convert_dec64_text.
    if (btyp == QMX_BT_DECIMAL64) {
        return ERR_OPERATION_FAILED;
    }
    const int base = base_of(fmt);
    if (!qmx_btype_is_numeric(btyp) || base == 0) {
        QMX_INTERNAL_ERROR();
        return ERR_INT_INVALID_VALUE;
    }
    // Must come before the test for real text below, because float64 is the one type here that
    // accepts a fraction.
    if (btyp == QMX_BT_FLOAT64) {
        return convert_float(s, fmt, syntax, val);
    }
    if (fmt == QMX_NF_REAL) {
        // The error code depends on the type: real text gives ERR_WRONG_TOKEN_TYPE for uint64 and
        // ERR_WRONG_NUMBER_TYPE for the other integer types.
        return btyp == QMX_BT_UINT64 ? ERR_WRONG_TOKEN_TYPE : ERR_WRONG_NUMBER_TYPE;
    }
    return convert_integer(s, base, btyp, syntax, val);
}

// ---------------------------------------------------------------------------
// Decimal64 text
// ---------------------------------------------------------------------------

// The fraction digits after the point, scaled to the number's digits and signed.
status_t read_fraction(std::string_view frac, uint8_t digits, bool negative, int64_t *out) {
    // A point with nothing after it, as in "5.", is refused here.
    if (frac.empty() || frac.find_first_not_of("0123456789") != std::string_view::npos) {
        return ERR_INVALID_NUMBER;
    }
    // Trailing zeros count too: "1.500" does not fit 2 digits although its value would.
    if (frac.size() > digits) {
        return ERR_DECIMAL64_FRACTION_PRECISION_OVERFLOW;
    }
    int64_t f = 0;
    for (char c : frac) {
        f = f * 10 + (c - '0');  // at most 18 digits
    }
    // Pads on the right to the full digit count: "5" with 2 digits becomes 50. The result stays
    // below 10^18, so it cannot overflow.
    f *= kPow10[digits - frac.size()];
    *out = negative ? -f : f;
    return NO_ERR;
}

// Zeroes of a number whose integer part is 0: 1 plus the zeros that lead the fraction,
// or -1 when the fraction holds nothing but zeros (the number is zero).
int leading_zeroes(std::string_view frac) {
    // In "05" the first other digit is at index 1, which gives 2. An empty fraction gives 1 rather
    // than -1, so that "0." goes on to read_fraction and is refused there instead of passing as
    // zero.
    const size_t first = frac.find_first_not_of('0');
    if (first == std::string_view::npos && !frac.empty()) {
        return -1;
    }
    return 1 + static_cast<int>(first == std::string_view::npos ? 0 : first);
}

status_t convert_dec64_text(std::string_view text, qmx_numfmt_t fmt, uint8_t digits, Syntax syntax,
                            qmx_num_t *val) {
    // Guards the kPow10 index below. Zero digits is let through and means a scale of 1.
    if (digits > QMX_DEC64_MAX_DIGITS) {
        return ERR_INVALID_VALUE;
    }
    // Empty text is the number zero for decimal64, whereas convert_text refuses it for the other
    // types.
    if (text.empty()) {
        set_dec64(val, 0, digits, 0);
        return NO_ERR;
    }
    if (text.size() > QMX_DEC64_MAX_STRLEN) {
        return ERR_SYS_BUFFER_OVERFLOW_ERROR;
    }
    // A decimal64 value is decimal whatever its leading zeros: "012" is twelve. The octal
    // reading belongs to the integer types only.
    const int base = base_of(fmt == QMX_NF_OCTAL ? QMX_NF_DEC : fmt);
    if (base == 0) {
        QMX_INTERNAL_ERROR();
        return ERR_INT_INVALID_VALUE;
    }
    // Reads the integer part only. For "12.5" the scan stops at the point and rest is ".5".
    const int_scan scan = scan_integer(text, base, syntax);
    const std::string_view rest = text.substr(scan.used);
    const bool fraction = !rest.empty() && rest[0] == '.';
    // ".5" and "-.5" have an empty integer part; a hexadecimal number has no fraction
    if (fraction ? base != 10 : !whole_integer(text, scan)) {
        return ERR_INVALID_NUMBER;
    }
    if (scan.overflow || !fits_int64(scan.value)) {
        return ERR_DECIMAL64_BASE_NUMBER_OVERFLOW;
    }
    int64_t scaled = 0;
    // Brings the integer part to the stored scale: 12 with 2 digits becomes 1200, to which the
    // fraction 50 of "12.5" is added later to give 1250.
    if (__builtin_mul_overflow(to_int64(scan.value), kPow10[digits], &scaled)) {
        return ERR_DECIMAL64_BASE_NUMBER_OVERFLOW;
    }
    uint8_t zeroes = 0;
    if (fraction) {
        const std::string_view frac = rest.substr(1);
        // zeroes is counted only when the integer part is 0; for other numbers it stays 0.
        if (scan.value.mag == 0) {
            const int z = leading_zeroes(frac);
            // The number is zero, so its sign is dropped and the length of the fraction is not
            // held against the digit count: "-0.0000" passes with 2 digits.
            if (z < 0) {
                set_dec64(val, 0, digits, 0);
                return NO_ERR;
            }
            zeroes = static_cast<uint8_t>(z);
        }
        int64_t f = 0;
        // The sign has to be passed on, because in "-0.5" the integer part is 0 and cannot carry
        // it.
        const status_t res = read_fraction(frac, digits, scan.value.negative, &f);
        if (res != NO_ERR) {
            return res;
        }
        // The sum can overflow where the product did not. With 18 digits, 9 scales to
        // 9000000000000000000, which fits, but 9.3 would need 9300000000000000000, above
        // INT64_MAX.
        if (__builtin_add_overflow(scaled, f, &scaled)) {
            return ERR_DECIMAL64_BASE_NUMBER_OVERFLOW;
        }
    }
    set_dec64(val, scaled, digits, zeroes);
    return NO_ERR;
}

// ---------------------------------------------------------------------------
// Casts
// ---------------------------------------------------------------------------

// Scales an integer into a decimal64 target with its own digits (0 means the default).
status_t scale_to_dec64(int_value v, qmx_num_t *dst) {
    // The target is an input too: its digits must be set or zeroed before the cast, as leftover
    // bytes would choose the scale. With 2 digits, 5 becomes 500.
    uint8_t digits = dst->dec.digits;
    if (digits == 0) {
        digits = QMX_DEC64_DEFAULT_DIGITS;
    }
    if (digits > QMX_DEC64_MAX_DIGITS) {
        return ERR_INVALID_VALUE;
    }
    int64_t scaled = 0;
    // The order matters: to_int64 is meaningful only after fits_int64 has passed, which a uint64
    // above INT64_MAX does not.
    if (!fits_int64(v) || __builtin_mul_overflow(to_int64(v), kPow10[digits], &scaled)) {
        return ERR_VALUE_NOT_IN_RANGE;
    }
    set_dec64(dst, scaled, digits, 0);
    return NO_ERR;
}

// wide_source: a 64-bit source, which the 8- to 32-bit types never take.
status_t cast_from_integer(int_value v, bool wide_source, qmx_num_t *dst, qmx_btype_t dsttyp) {
    const Member to = class_of(dsttyp).member;
    if (to == Member::F64) {
        // A double takes every magnitude, rounding above 2^53, so this branch needs no range
        // check.
        const auto d = static_cast<double>(v.mag);
        dst->d = v.negative ? -d : d;
        return NO_ERR;
    }
    if (to == Member::Dec) {
        return scale_to_dec64(v, dst);
    }
    // The type of the source decides, not its value: even an int64 holding 5 is refused for int32.
    // An int32 holding 300 does get as far as the range check for uint8 and fails there with a
    // different code.
    if (wide_source && is_narrow(to)) {
        return ERR_INVALID_VALUE;
    }
    if (!fits(class_of(dsttyp), v)) {
        return ERR_VALUE_NOT_IN_RANGE;
    }
    store(dst, to, v);
    return NO_ERR;
}

status_t cast_from_double(double d, qmx_num_t *dst, qmx_btype_t dsttyp) {
    const Member to = class_of(dsttyp).member;
    if (to == Member::F64) {
        dst->d = d;
        return NO_ERR;
    }
    // Only float64, int64 and uint64 accept a double; decimal64 and the narrow integers are
    // refused whatever the value.
    if (to != Member::I64 && to != Member::U64) {
        return ERR_INVALID_VALUE;
    }
    if (std::isnan(d)) {
        return ERR_VALUE_NOT_IN_RANGE;
    }
    // 2^64 is exactly representable: anything at or above it fits no 64-bit integer
    const double t = std::trunc(d);
    // Also stops both infinities. The conversion to uint64 below is undefined outside the range of
    // that type, so this test must precede it.
    if (std::fabs(t) >= 18446744073709551616.0) {
        return ERR_VALUE_NOT_IN_RANGE;
    }
    // The sign is taken after truncation: -0.5 becomes -0.0, which is not below zero, so uint64
    // receives 0. -1.0 stays negative and fails the range check for uint64.
    return cast_from_integer({t < 0.0, static_cast<uint64_t>(std::fabs(t))}, true, dst, dsttyp);
}

status_t cast_from_dec64(const qmx_dec64_t &dec, qmx_num_t *dst, qmx_btype_t dsttyp) {
    if (!valid_digits(dec.digits)) {
        return ERR_INVALID_VALUE;
    }
    switch (class_of(dsttyp).member) {
        case Member::Dec:
            // The source's digits are copied along with the value; digits preset in the target are
            // not honoured here.
            dst->dec = dec;
            return NO_ERR;
        case Member::F64:
            // a double can carry the fraction, so keep it (XPath arithmetic on decimal64 leaves)
            dst->d = static_cast<double>(dec.val) / static_cast<double>(kPow10[dec.digits]);
            return NO_ERR;
        default:
            // Division drops the fraction towards zero: -250 with 2 digits gives -2. Decimal64
            // counts as a wide source, so the 8- to 32-bit types refuse it.
            return cast_from_integer(signed_value(dec.val / kPow10[dec.digits]), true, dst, dsttyp);
    }
}

// ---------------------------------------------------------------------------
// Rounding
// ---------------------------------------------------------------------------

enum class RoundMode { Floor, Ceiling, Half };

double round_double(double x, RoundMode mode) {
    // NaN and the infinities come back unchanged in all modes.
    if (!std::isfinite(x)) {
        return x;
    }
    switch (mode) {
        case RoundMode::Floor:
            return std::floor(x);
        case RoundMode::Ceiling:
            return std::ceil(x);
        case RoundMode::Half:
            break;
    }
    // XPath round: halves go towards positive infinity; -0.5 gives -0
    const double f = std::floor(x);
    // Compares the distance from the floor instead of adding 0.5 first, since 0.49999999999999994
    // + 0.5 already rounds up to 1.0. For -2.5 the floor is -3 and the distance 0.5, giving -2.
    const double r = (x - f >= 0.5) ? f + 1.0 : f;
    return (r == 0.0 && std::signbit(x)) ? -0.0 : r;
}

// The same digits, fraction removed.
status_t round_dec64(const qmx_dec64_t &dec, qmx_num_t *dst, RoundMode mode) {
    if (!valid_digits(dec.digits)) {
        return ERR_INVALID_VALUE;
    }
    const int64_t scale = kPow10[dec.digits];
    // Division truncates towards zero and the remainder takes the sign of the value. -1.25 with 2
    // digits splits into -1 and -25, so each mode corrects from there.
    int64_t ipart = dec.val / scale;
    const int64_t frac = dec.val % scale;
    switch (mode) {
        case RoundMode::Floor:
            // Truncation has already rounded positive values down, so only a negative fraction
            // needs a step: -1.25 goes from -1 to -2.
            ipart -= (frac < 0) ? 1 : 0;
            break;
        case RoundMode::Ceiling:
            ipart += (frac > 0) ? 1 : 0;
            break;
        case RoundMode::Half:
            // The uneven comparisons, >= here and > for negatives, send halves upwards: 2.5 gives
            // 3, -2.5 stays at -2 and -2.51 gives -3. Doubling cannot overflow because the
            // fraction is below 10^18.
            if (frac > 0 && frac * 2 >= scale) {
                ++ipart;
            } else if (frac < 0 && -frac * 2 > scale) {
                --ipart;
            }
            break;
    }
    int64_t v = 0;
    // Rounding away from zero can leave the range: with 18 digits the ceiling of 9.2 is 10, and 10
    // * 10^18 does not fit int64.
    if (__builtin_mul_overflow(ipart, scale, &v)) {
        return ERR_VALUE_NOT_IN_RANGE;
    }
    set_dec64(dst, v, dec.digits, 0);
    return NO_ERR;
}

// Shared body of the floor, ceiling and round functions. It checks the type through member_of,
// because round_dec64 and the double branch read their union member without looking at the type.
status_t round_common(const qmx_num_t *num1, qmx_num_t *num2, qmx_btype_t btyp, RoundMode mode) {
    QMX_RET_IF_MISSING(num1 == nullptr || num2 == nullptr, ERR_MISSING_PARAMETER);
    switch (member_of(btyp)) {
        case Member::None:
            QMX_INTERNAL_ERROR();
            return ERR_INT_INVALID_VALUE;
        case Member::F64:
            num2->d = round_double(num1->d, mode);
            return NO_ERR;
        case Member::Dec:
            return round_dec64(num1->dec, num2, mode);
        default:
            // every integer is whole already
            return qmx_copy_num(num1, num2, btyp);
    }
}

// ---------------------------------------------------------------------------
// Text forms
// ---------------------------------------------------------------------------

// The text of a decimal64 number; the zeroes count is recomputed from the value, so a
// number made by arithmetic or a cast prints the same as one parsed from text.
std::string dec64_text(int64_t val, uint8_t digits) {
    // Zero has one text whatever its digit count.
    if (val == 0) {
        return "0.0";
    }
    const uint64_t mag = magnitude_of(val);
    const auto scale = static_cast<uint64_t>(kPow10[digits]);
    // The remainder loses its leading zeros when printed, so the next line restores them. For
    // -1050 with 3 digits, "50" becomes "050", the loop trims it to "05", and the text is "-1.05".
    std::string frac = std::to_string(mag % scale);
    frac.insert(0, digits - frac.size(), '0');
    // Stops at one digit, so a whole number keeps its ".0": 1200 with 2 digits prints as "12.0".
    while (frac.size() > 1 && frac.back() == '0') {
        frac.pop_back();
    }
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "literal" + std::string.
    std::string text = val < 0 ? "-" : "";
    // The sign was written separately, since the integer part of a number like -0.5 is 0 and would
    // print without it.
    text += std::to_string(mag / scale);
    text += '.';
    text += frac;
    return text;
}

std::string float_text(double d) {
    if (std::isnan(d)) {
        return "NaN";
    }
    if (std::isinf(d)) {
        return d < 0 ? "-Infinity" : "Infinity";
    }
    // Negative zero compares equal to zero, so it also prints as "0".
    if (d == 0.0) {
        return "0";
    }
    char buf[64];
    // Whole numbers below this limit print as plain digits; the shortest form used further down
    // could choose an exponent, such as "1e+06" for a million.
    if (std::trunc(d) == d && std::fabs(d) < 1e15) {
        const int n = snprintf(buf, sizeof buf, "%.0f", d);
        return std::string(buf, static_cast<size_t>(n > 0 ? n : 0));
    }
    // Writes the shortest text that reads back as the same double, independent of the locale. It
    // adds no terminating zero, so the length comes from res.ptr.
    const auto res = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, res.ptr);
}

status_t num_text(const qmx_num_t *num, qmx_btype_t btyp, std::string &out) {
    const Member m = member_of(btyp);
    // The digit count is checked before dec64_text uses it as an index into kPow10.
    if (m == Member::None || (m == Member::Dec && !valid_digits(num->dec.digits))) {
        QMX_INTERNAL_ERROR();
        return ERR_INT_INVALID_VALUE;
    }
    switch (m) {
        case Member::F64:
            out = float_text(num->d);
            break;
        case Member::Dec:
            out = dec64_text(num->dec.val, num->dec.digits);
            break;
        default: {
            const int_value v = load(num, m);
            // Through a buffer: GCC 12 warns falsely (-Wrestrict) on short strings built by appends.
            char buf[24];
            // The longest text is a sign and 20 digits or fewer, which fits the buffer with its
            // terminator. Printing the magnitude avoids negating INT64_MIN.
            std::snprintf(buf, sizeof buf, "%s%llu", v.negative ? "-" : "",
                          static_cast<unsigned long long>(v.mag));
            out = buf;
            break;
        }
    }
    return NO_ERR;
}

enum class NumSink { Log, Alt, Audit };

// Common path of the print functions. A number that cannot be printed is replaced by its status
// text, so the output shows that something was there.
void print_num(const qmx_num_t *num, qmx_btype_t btyp, log_debug_t level, FILE *fp, NumSink sink) {
    QMX_VOID_IF_MISSING(num == nullptr);
    xmlChar buf[QMX_NUM_MAX_STRLEN];
    uint32_t len = 0;
    const status_t res = qmx_sprintf_num(buf, num, btyp, &len);
    const char *fmt = (res == NO_ERR) ? "%s" : "invalid num '%s'";
    const char *arg = (res == NO_ERR) ? to_char(buf) : status_text(res);
    switch (sink) {
        case NumSink::Alt:
            log_alt_write(fmt, arg);
            break;
        case NumSink::Audit:
            log_audit_write(fmt, arg);
            break;
        case NumSink::Log:
            // A given file takes precedence, and level is then ignored. The other two sinks use
            // neither level nor fp.
            if (fp != nullptr) {
                fprintf(fp, fmt, arg);
            } else {
                log_at_level_append(level, fmt, arg);
            }
            break;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Initialisation and special values
// ---------------------------------------------------------------------------

void qmx_init_num(qmx_num_t *num) {
    QMX_VOID_IF_MISSING(num == nullptr);
    // Zero bytes read as 0 in whichever member is used later. They also leave the decimal64 digits
    // at 0, which makes a later cast into the number use the default digit count.
    memset(num, 0, sizeof(*num));
}

void qmx_clean_num(qmx_btype_t btyp, qmx_num_t *num) {
    // A missing number or an unset type is accepted quietly, so this can be called on a value that
    // was never filled.
    if (num == nullptr || btyp == QMX_BT_NONE) {
        return;
    }
    QMX_VOID_IF_MISSING(!qmx_btype_is_numeric(btyp));
    if (btyp == QMX_BT_DECIMAL64) {
        // Clears the digit count as well, which qmx_set_num_zero would keep.
        set_dec64(num, 0, 0, 0);
    } else {
        qmx_set_num_zero(num, btyp);
    }
}

namespace {

void set_bound(qmx_num_t *num, qmx_btype_t btyp, bool max) {
    const num_class &c = class_of(btyp);
    switch (c.member) {
        case Member::Dec:
            // The bound applies to the scaled value and the digits stay as they are, so they
            // decide the number meant: with 2 digits the maximum is 92233720368547758.07.
            num->dec.val = max ? INT64_MAX : INT64_MIN;
            num->dec.zeroes = 0;
            break;
        case Member::F64:
            num->d = max ? kFloatMax : kFloatMin;
            break;
        default:
            // The minimum of an unsigned type is the 0 in its table row, so signed_value serves
            // all integer types.
            store(num, c.member, max ? int_value{false, c.max} : signed_value(c.min));
            break;
    }
}

bool is_bound(const qmx_num_t *num, qmx_btype_t btyp, bool max) {
    const num_class &c = class_of(btyp);
    switch (c.member) {
        case Member::Dec:
            return num->dec.val == (max ? INT64_MAX : INT64_MIN);
        case Member::F64:
            // Exact comparison with the finite limits: an infinity is neither the minimum nor the
            // maximum.
            return num->d == (max ? kFloatMax : kFloatMin);
        default:
            return load(num, c.member) == (max ? int_value{false, c.max} : signed_value(c.min));
    }
}

// 0 or 1 in the member of the type; decimal64 keeps its digits.
void set_small(qmx_num_t *num, qmx_btype_t btyp, int v) {
    const Member m = class_of(btyp).member;
    if (m == Member::Dec) {
        // Limits only the index into kPow10; the digits field itself is not changed. With 2
        // digits, one is stored as 100.
        const uint8_t digits =
            num->dec.digits <= QMX_DEC64_MAX_DIGITS ? num->dec.digits : QMX_DEC64_MAX_DIGITS;
        num->dec.val = v * kPow10[digits];
        num->dec.zeroes = 0;
    } else if (m == Member::F64) {
        num->d = v;
    } else {
        store(num, m, signed_value(v));
    }
}

}  // namespace

void qmx_set_num_min(qmx_num_t *num, qmx_btype_t btyp) {
    QMX_VOID_IF_MISSING(num == nullptr || !qmx_btype_is_numeric(btyp));
    set_bound(num, btyp, false);
}

void qmx_set_num_max(qmx_num_t *num, qmx_btype_t btyp) {
    QMX_VOID_IF_MISSING(num == nullptr || !qmx_btype_is_numeric(btyp));
    set_bound(num, btyp, true);
}

void qmx_set_num_zero(qmx_num_t *num, qmx_btype_t btyp) {
    QMX_VOID_IF_MISSING(num == nullptr || !qmx_btype_is_numeric(btyp));
    set_small(num, btyp, 0);
}

void qmx_set_num_one(qmx_num_t *num, qmx_btype_t btyp) {
    QMX_VOID_IF_MISSING(num == nullptr || !qmx_btype_is_numeric(btyp));
    set_small(num, btyp, 1);
}

void qmx_set_num_nan(qmx_num_t *num, qmx_btype_t btyp) {
    QMX_VOID_IF_MISSING(num == nullptr);
    // Only float64 can represent NaN; numbers of other types are left unchanged.
    if (btyp == QMX_BT_FLOAT64) {
        num->d = std::numeric_limits<double>::quiet_NaN();
    }
}

boolean qmx_num_is_nan(const qmx_num_t *num, qmx_btype_t btyp) {
    QMX_RET_IF_MISSING(num == nullptr, TRUE);
    return btyp == QMX_BT_FLOAT64 && std::isnan(num->d);
}

boolean qmx_num_zero(const qmx_num_t *num, qmx_btype_t btyp) {
    QMX_RET_IF_MISSING(num == nullptr || !qmx_btype_is_numeric(btyp), FALSE);
    switch (class_of(btyp).member) {
        case Member::Dec:
            return num->dec.val == 0;
        case Member::F64:
            // Negative zero counts as zero too.
            return num->d == 0.0;
        default:
            return load(num, class_of(btyp).member).mag == 0;
    }
}

boolean qmx_is_min(const qmx_num_t *num, qmx_btype_t btyp) {
    QMX_RET_IF_MISSING(num == nullptr || !qmx_btype_is_numeric(btyp), FALSE);
    return is_bound(num, btyp, false);
}

boolean qmx_is_max(const qmx_num_t *num, qmx_btype_t btyp) {
    QMX_RET_IF_MISSING(num == nullptr || !qmx_btype_is_numeric(btyp), FALSE);
    return is_bound(num, btyp, true);
}

// ---------------------------------------------------------------------------
// Copy, cast and arithmetic
// ---------------------------------------------------------------------------

status_t qmx_copy_num(const qmx_num_t *num1, qmx_num_t *num2, qmx_btype_t btyp) {
    QMX_RET_IF_MISSING(num1 == nullptr || num2 == nullptr, ERR_MISSING_PARAMETER);
    const Member m = member_of(btyp);
    if (m == Member::None) {
        QMX_INTERNAL_ERROR();
        return ERR_INT_INVALID_VALUE;
    }
    if (m == Member::Dec) {
        // The whole struct is copied, because the value means nothing without its digits.
        num2->dec = num1->dec;
    } else if (is_narrow(m)) {
        // Copies 32 bits for int32 as well, since both narrow members share them. The rest of the
        // target union is not written.
        num2->u = num1->u;
    } else {
        num2->ul = num1->ul;  // the 64 bits of int64, uint64 and float64 alike
    }
    return NO_ERR;
}

status_t qmx_cast_num(const qmx_num_t *num1, qmx_btype_t btyp1, qmx_num_t *num2, qmx_btype_t btyp2) {
    QMX_RET_IF_MISSING(num1 == nullptr || num2 == nullptr, ERR_MISSING_PARAMETER);
    const Member from = member_of(btyp1);
    // Both types are checked here, as the cast helpers look them up in the class table without a
    // check. For a decimal64 target with an integer source, num2 must already hold its digit
    // count.
    if (from == Member::None || !qmx_btype_is_numeric(btyp2)) {
        QMX_INTERNAL_ERROR();
        return ERR_INT_INVALID_VALUE;
    }
    switch (from) {
        case Member::Dec:
            return cast_from_dec64(num1->dec, num2, btyp2);
        case Member::F64:
            return cast_from_double(num1->d, num2, btyp2);
        default:
            return cast_from_integer(load(num1, from), !is_narrow(from), num2, btyp2);
    }
}

status_t qmx_num_floor(const qmx_num_t *num1, qmx_num_t *num2, qmx_btype_t btyp) {
    return round_common(num1, num2, btyp, RoundMode::Floor);
}

status_t qmx_num_ceiling(const qmx_num_t *num1, qmx_num_t *num2, qmx_btype_t btyp) {
    return round_common(num1, num2, btyp, RoundMode::Ceiling);
}

status_t qmx_round_num(const qmx_num_t *num1, qmx_num_t *num2, qmx_btype_t btyp) {
    return round_common(num1, num2, btyp, RoundMode::Half);
}

boolean qmx_num_is_integral(const qmx_num_t *num, qmx_btype_t btyp) {
    QMX_RET_IF_MISSING(num == nullptr || !qmx_btype_is_numeric(btyp), FALSE);
    switch (class_of(btyp).member) {
        case Member::F64:
            // The finite test is needed because truncating an infinity returns the same infinity,
            // which would pass as whole.
            return std::isfinite(num->d) && std::trunc(num->d) == num->d;
        case Member::Dec:
            QMX_RET_IF_MISSING(!valid_digits(num->dec.digits), FALSE);
            return num->dec.val % kPow10[num->dec.digits] == 0;
        default:
            return TRUE;
    }
}

int64_t qmx_cvt_to_int64(const qmx_num_t *num, qmx_btype_t btyp) {
    QMX_RET_IF_MISSING(num == nullptr || !qmx_btype_is_numeric(btyp), 0);
    const Member m = class_of(btyp).member;
    if (m == Member::F64) {
        // no status to report: saturate, NaN gives 0
        const double d = num->d;
        if (std::isnan(d)) {
            return 0;
        }
        // -2^63 and 2^63 are exact doubles while INT64_MAX is not, so the limits are written as
        // powers of two. Converting a double beyond them would be undefined.
        if (d <= -9223372036854775808.0) {
            return INT64_MIN;
        }
        return d >= 9223372036854775808.0 ? INT64_MAX : static_cast<int64_t>(d);
    }
    if (m == Member::Dec) {
        QMX_RET_IF_MISSING(!valid_digits(num->dec.digits), 0);
        return num->dec.val / kPow10[num->dec.digits];
    }
    return m == Member::U64 ? static_cast<int64_t>(num->ul) : to_int64(load(num, m));
}

int64_t qmx_get_dec64_base(const qmx_num_t *num) {
    QMX_RET_IF_MISSING(num == nullptr, 0);
    // With an unusable digit count the raw value is returned, as if the scale were 1.
    return valid_digits(num->dec.digits) ? num->dec.val / kPow10[num->dec.digits] : num->dec.val;
}

int64_t qmx_get_dec64_fraction(const qmx_num_t *num) {
    QMX_RET_IF_MISSING(num == nullptr, 0);
    // The fraction stays scaled and carries the sign: -125 with 2 digits gives -25 here and -1
    // from qmx_get_dec64_base. For -0.25 the base is 0, so only this part shows the sign.
    return valid_digits(num->dec.digits) ? num->dec.val % kPow10[num->dec.digits] : 0;
}

namespace {

// Integer parts first, then the fractions brought to the larger digit count.
int32_t compare_dec64(const qmx_dec64_t &a, const qmx_dec64_t &b) {
    // A digit count too large for the table is treated as 0, so the index stays in range.
    const uint8_t d1 = a.digits <= QMX_DEC64_MAX_DIGITS ? a.digits : 0;
    const uint8_t d2 = b.digits <= QMX_DEC64_MAX_DIGITS ? b.digits : 0;
    const int64_t i1 = a.val / kPow10[d1];
    const int64_t i2 = b.val / kPow10[d2];
    // Settling the integer parts first avoids scaling whole values to a common digit count, which
    // could overflow int64.
    if (i1 != i2) {
        return cmp3(i1, i2);
    }
    const uint8_t dm = d1 > d2 ? d1 : d2;
    // fractions are below 10^digits, so scaling to at most 18 digits cannot overflow
    const int64_t f1 = (a.val % kPow10[d1]) * kPow10[dm - d1];
    // 1.5 stored as 15 with 1 digit and 1.50 stored as 150 with 2 digits both give 50 and compare
    // equal. For -1.5 against -1.25 the fractions are -50 and -25, so the signs order them
    // correctly.
    const int64_t f2 = (b.val % kPow10[d2]) * kPow10[dm - d2];
    return cmp3(f1, f2);
}

// An ordering, not an XPath test: NaN equals NaN and sorts above every number.
int32_t compare_doubles(double a, double b) {
    const bool n1 = std::isnan(a);
    const bool n2 = std::isnan(b);
    // Without this branch cmp3 would call NaN equal to every number, which is no consistent order
    // for sorting.
    if (n1 || n2) {
        return (n1 && n2) ? 0 : (n1 ? 1 : -1);
    }
    return cmp3(a, b);
}

}  // namespace

// Both numbers are read through the same member, so operands of different types have to be cast to
// one type first.
int32_t qmx_compare_nums(const qmx_num_t *num1, const qmx_num_t *num2, qmx_btype_t btyp) {
    QMX_RET_IF_MISSING(num1 == nullptr || num2 == nullptr || !qmx_btype_is_numeric(btyp), 0);
    switch (class_of(btyp).member) {
        case Member::I32:
            return cmp3(num1->i, num2->i);
        case Member::U32:
            return cmp3(num1->u, num2->u);
        case Member::I64:
            return cmp3(num1->l, num2->l);
        case Member::U64:
            return cmp3(num1->ul, num2->ul);
        case Member::F64:
            return compare_doubles(num1->d, num2->d);
        default:
            return compare_dec64(num1->dec, num2->dec);
    }
}

// ---------------------------------------------------------------------------
// Conversion from text
// ---------------------------------------------------------------------------

void qmx_set_num_typdef_hook(qmx_num_typdef_hook_t hook) {
    // Replaces the hook set before. A null pointer turns it off, as decoding tests for null before
    // calling.
    typdef_hook.store(hook);
}

// Judges by the prefix, a point and the first character only and does not validate: "abc" is
// reported as decimal and refused later by the conversion.
qmx_numfmt_t qmx_get_numfmt(const xmlChar *numstr) {
    QMX_RET_IF_MISSING(numstr == nullptr, QMX_NF_NONE);
    const std::string_view s(to_char(numstr));
    if (s.empty()) {
        return QMX_NF_NONE;
    }
    // The tests run from the most specific form to the least: a prefix first, then a point, so
    // that "0.5" is not taken for octal, then a leading zero.
    if (has_hex_prefix(s)) {
        return QMX_NF_HEX;
    }
    if (s.find('.') != std::string_view::npos) {
        return QMX_NF_REAL;
    }
    // A lone "0" is decimal; a leading zero means octal only when more text follows.
    return (s[0] == '0' && s.size() > 1) ? QMX_NF_OCTAL : QMX_NF_DEC;
}

status_t qmx_convert_num(const xmlChar *numstr, qmx_numfmt_t numfmt, qmx_btype_t btyp, qmx_num_t *val) {
    QMX_RET_IF_MISSING(numstr == nullptr || val == nullptr, ERR_MISSING_PARAMETER);
    // Platform syntax accepts a sign and an optional prefix when the format is hexadecimal:
    // "-0x10" passed with QMX_NF_HEX gives -16.
    return convert_text(to_char(numstr), numfmt, btyp, Syntax::Platform, val);
}

status_t qmx_decode_num(const xmlChar *numstr, qmx_btype_t btyp, qmx_num_t *retnum) {
    return qmx_decode_num_ex(numstr, btyp, retnum, nullptr);
}

status_t qmx_decode_num_ex(const xmlChar *numstr, qmx_btype_t btyp, qmx_num_t *retnum,
                           const typ_def_t *typdef) {
    QMX_RET_IF_MISSING(numstr == nullptr || retnum == nullptr, ERR_MISSING_PARAMETER);
    uint8_t digits = QMX_DEC64_DEFAULT_DIGITS;
    const qmx_num_typdef_hook_t hook = typdef_hook.load();
    // The hook runs only when a typdef is given. A true result makes the number decimal64 whatever
    // btyp says, with the digit count the hook may have written; otherwise the default count
    // stays.
    const bool dec64_type = typdef != nullptr && hook != nullptr && hook(typdef, &digits);
    if (dec64_type || btyp == QMX_BT_DECIMAL64) {
        return qmx_decode_dec64(numstr, digits, retnum);
    }
    const char *s = to_char(numstr);
    // Tested after the decimal64 branch because empty text is a valid zero there. It also protects
    // decode_format, which reads the first character.
    if (*s == '\0') {
        return ERR_INVALID_VALUE;
    }
    // A prefix must be at the very start to count. "0x1F" goes on below as "1F" and gives 31,
    // while "0x-1" fails on the sign.
    if (!has_hex_prefix(s)) {
        return convert_text(s, decode_format(s), btyp, Syntax::Platform, retnum);
    }
    // only hexadecimal digits may follow the prefix
    return s[2] == '\0' ? ERR_INVALID_VALUE
                        : convert_text(s + 2, QMX_NF_HEX, btyp, Syntax::DigitsOnly, retnum);
}

status_t qmx_convert_dec64(const xmlChar *numstr, qmx_numfmt_t numfmt, uint8_t digits, qmx_num_t *val) {
    QMX_RET_IF_MISSING(numstr == nullptr || val == nullptr, ERR_MISSING_PARAMETER);
    // Detection is skipped for empty text, for which convert_dec64_text returns zero before it
    // looks at the format.
    if (numfmt == QMX_NF_NONE && numstr[0] != '\0') {
        numfmt = qmx_get_numfmt(numstr);
    }
    return convert_dec64_text(to_char(numstr), numfmt, digits, Syntax::Platform, val);
}

status_t qmx_decode_dec64(const xmlChar *numstr, uint8_t digits, qmx_num_t *retnum) {
    QMX_RET_IF_MISSING(numstr == nullptr || retnum == nullptr, ERR_MISSING_PARAMETER);
    const std::string_view s(to_char(numstr));
    // Text without a leading prefix takes the general path with detection. With a prefix the text
    // is cut and read as bare digits, which is stricter than qmx_convert_dec64.
    if (!has_hex_prefix(s)) {
        return qmx_convert_dec64(numstr, QMX_NF_NONE, digits, retnum);
    }
    // only hexadecimal digits may follow the prefix
    return s.size() == 2 ? ERR_INVALID_VALUE
                         : convert_dec64_text(s.substr(2), QMX_NF_HEX, digits, Syntax::DigitsOnly, retnum);
}

// Builds mantissa * 10^exponent at the given digit count without rounding. Mantissa 125 with
// exponent -2 and 3 digits gives a shift of 1 and a stored 1250, which is 1.25.
status_t qmx_make_dec64(int32_t exponent, int64_t mantissa, uint8_t digits, qmx_num_t *num) {
    QMX_RET_IF_MISSING(num == nullptr, ERR_OPERATION_FAILED);
    if (!valid_digits(digits) || exponent < -18 || exponent > 18) {
        return ERR_INVALID_VALUE;
    }
    int64_t value = 0;
    const int32_t shift = static_cast<int32_t>(digits) + exponent;  // power of ten applied to the mantissa
    if (shift >= 0) {
        // digits + exponent can reach 36: anything past 18 overflows unless the mantissa is 0
        if (mantissa != 0 && (shift > 18 || __builtin_mul_overflow(mantissa, kPow10[shift], &value))) {
            return ERR_DECIMAL64_BASE_NUMBER_OVERFLOW;
        }
    } else {
        const int64_t div = kPow10[-shift];  // -shift <= 17 since digits >= 1
        // Refuses to drop digits: at 2 digits and exponent -3 the divisor is 10, so 1200 becomes
        // 120, but 1205 would lose its 5 and is an error.
        if (mantissa % div != 0) {
            return ERR_INVALID_VALUE;
        }
        value = mantissa / div;
    }
    // There is no text to count zeros in, so the count is derived from the value.
    set_dec64(num, value, digits, dec64_zeroes_for(value, digits));
    return NO_ERR;
}

status_t qmx_convert_magnitude(qmx_num_t *num, uint64_t magnitude, boolean negative, qmx_btype_t btyp) {
    QMX_RET_IF_MISSING(num == nullptr, ERR_OPERATION_FAILED);
    // Only integer types have bounds in the class table, so decimal64 and float64 stop here along
    // with types that are not numeric.
    if (!is_integer(member_of(btyp))) {
        return ERR_OPERATION_FAILED;
    }
    const int_value v{negative, magnitude};
    // Magnitude 128 with the negative flag is accepted for int8 and stored as -128. A negative
    // zero is refused for unsigned types. Out of range is ERR_INVALID_VALUE here, not the range
    // error that text conversion gives.
    if (!fits(class_of(btyp), v)) {
        return ERR_INVALID_VALUE;
    }
    store(num, class_of(btyp).member, v);
    return NO_ERR;
}

// ---------------------------------------------------------------------------
// Text forms
// ---------------------------------------------------------------------------

status_t qmx_sprintf_num(xmlChar *buf, const qmx_num_t *num, qmx_btype_t btyp, uint32_t *len) {
    QMX_RET_IF_MISSING(num == nullptr || len == nullptr, ERR_MISSING_PARAMETER);
    *len = 0;
    // The text is built apart from the caller's buffer, so a failure leaves buf untouched and the
    // length at 0.
    std::string text;
    const status_t res = num_text(num, btyp, text);
    if (res != NO_ERR) {
        return res;
    }
    // The limit includes the terminating zero. It is tested without a buffer too, so a call that
    // only measures fails in the same cases as one that writes.
    if (text.size() >= QMX_NUM_MAX_STRLEN) {
        return ERR_INVALID_NUMBER;
    }
    if (buf != nullptr) {
        // The terminator is copied but not counted in the length.
        memcpy(buf, text.c_str(), text.size() + 1);
    }
    *len = static_cast<uint32_t>(text.size());
    return NO_ERR;
}

void qmx_printf_num_ex(const qmx_num_t *num, qmx_btype_t btyp, log_debug_t level, FILE *fp) {
    print_num(num, btyp, level, fp, NumSink::Log);
}

void qmx_printf_num(const qmx_num_t *num, qmx_btype_t btyp, log_debug_t level) {
    print_num(num, btyp, level, nullptr, NumSink::Log);
}

void qmx_alt_printf_num(const qmx_num_t *num, qmx_btype_t btyp) {
    // The level is a filler, since the alternate and audit sinks do not look at it.
    print_num(num, btyp, LOG_DEBUG_NONE, nullptr, NumSink::Alt);
}

void qmx_audit_printf_num(const qmx_num_t *num, qmx_btype_t btyp) {
    print_num(num, btyp, LOG_DEBUG_NONE, nullptr, NumSink::Audit);
}
