#include "qmx_num.h"

#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#if __has_include("typ.h")
#include "typ.h"
#define QMX_NUM_HAVE_TYP 1
#endif

#include "tk.h"

namespace {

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

constexpr double kFloatMin = std::numeric_limits<double>::lowest();
constexpr double kFloatMax = std::numeric_limits<double>::max();

bool is_small_signed(qmx_btype_t b) {
    return b >= QMX_BT_INT8 && b <= QMX_BT_INT32;
}
bool is_small_unsigned(qmx_btype_t b) {
    return b >= QMX_BT_UINT8 && b <= QMX_BT_UINT32;
}
bool is_small(qmx_btype_t b) {
    return is_small_signed(b) || is_small_unsigned(b);
}

int64_t signed_min(qmx_btype_t b) {
    switch (b) {
        case QMX_BT_INT8:
            return INT8_MIN;
        case QMX_BT_INT16:
            return INT16_MIN;
        case QMX_BT_INT32:
            return INT32_MIN;
        default:
            return INT64_MIN;
    }
}

int64_t signed_max(qmx_btype_t b) {
    switch (b) {
        case QMX_BT_INT8:
            return INT8_MAX;
        case QMX_BT_INT16:
            return INT16_MAX;
        case QMX_BT_INT32:
            return INT32_MAX;
        default:
            return INT64_MAX;
    }
}

uint64_t unsigned_max(qmx_btype_t b) {
    switch (b) {
        case QMX_BT_UINT8:
            return UINT8_MAX;
        case QMX_BT_UINT16:
            return UINT16_MAX;
        case QMX_BT_UINT32:
            return UINT32_MAX;
        default:
            return UINT64_MAX;
    }
}

int cmp3(auto a, auto b) {
    return (a < b) ? -1 : ((a > b) ? 1 : 0);
}

const char *skip_blanks(const char *s) {
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\f' || *s == '\v') {
        ++s;
    }
    return s;
}

// Stores an integer result of the given type; the caller has checked the range.
void store_int(qmx_num_t *num, qmx_btype_t btyp, int64_t v) {
    if (is_small_signed(btyp)) {
        num->i = static_cast<int32_t>(v);
    } else {
        num->l = v;
    }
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

uint8_t dec64_zeroes_for(int64_t val, uint8_t digits) {
    if (val == 0 || digits == 0) {
        return 0;
    }
    uint64_t mag = (val < 0) ? (0 - static_cast<uint64_t>(val)) : static_cast<uint64_t>(val);
    if (mag >= static_cast<uint64_t>(kPow10[digits])) {
        return 0;
    }
    return static_cast<uint8_t>(digits - count_digits(mag) + 1);
}

// Converts a double holding a whole-number part into a signed or unsigned 64-bit target.
status_t double_to_int64(double d, qmx_btype_t dsttyp, qmx_num_t *dst) {
    if (std::isnan(d)) {
        return ERR_VALUE_NOT_IN_RANGE;
    }
    double t = std::trunc(d);
    if (dsttyp == QMX_BT_UINT64) {
        // 2^64 is exactly representable; anything at or above it does not fit
        if (t < 0.0 || t >= 18446744073709551616.0) {
            return ERR_VALUE_NOT_IN_RANGE;
        }
        dst->ul = static_cast<uint64_t>(t);
        return NO_ERR;
    }
    if (t < -9223372036854775808.0 || t >= 9223372036854775808.0) {
        return ERR_VALUE_NOT_IN_RANGE;
    }
    dst->l = static_cast<int64_t>(t);
    return NO_ERR;
}

// Scales an integer into a decimal64 target with its own digits (0 means the default).
status_t scale_to_dec64(int64_t v, qmx_num_t *dst) {
    uint8_t digits = dst->dec.digits;
    if (digits == 0) {
        digits = QMX_DEC64_DEFAULT_DIGITS;
    }
    if (digits > QMX_DEC64_MAX_DIGITS) {
        return ERR_INVALID_VALUE;
    }
    int64_t scaled = 0;
    if (__builtin_mul_overflow(v, kPow10[digits], &scaled)) {
        return ERR_VALUE_NOT_IN_RANGE;
    }
    dst->dec.val = scaled;
    dst->dec.digits = digits;
    dst->dec.zeroes = 0;
    return NO_ERR;
}

// The text of a decimal64 number; the zeroes count is recomputed from the value, so a
// number made by arithmetic or a cast prints the same as one parsed from text.
std::string dec64_text(int64_t val, uint8_t digits) {
    if (val == 0) {
        return "0.0";
    }
    uint64_t mag = (val < 0) ? (0 - static_cast<uint64_t>(val)) : static_cast<uint64_t>(val);
    uint64_t scale = static_cast<uint64_t>(kPow10[digits]);
    uint64_t ipart = mag / scale;
    uint64_t fpart = mag % scale;
    std::string frac = std::to_string(fpart);
    frac.insert(0, digits - frac.size(), '0');
    while (frac.size() > 1 && frac.back() == '0') {
        frac.pop_back();
    }
    std::string out;
    if (val < 0) {
        out.push_back('-');
    }
    out += std::to_string(ipart);
    out.push_back('.');
    out += frac;
    return out;
}

std::string float_text(double d) {
    if (std::isnan(d)) {
        return "NaN";
    }
    if (std::isinf(d)) {
        return d < 0 ? "-Infinity" : "Infinity";
    }
    if (d == 0.0) {
        return "0";
    }
    char buf[64];
    if (std::trunc(d) == d && std::fabs(d) < 1e15) {
        int n = snprintf(buf, sizeof buf, "%.0f", d);
        return std::string(buf, static_cast<size_t>(n > 0 ? n : 0));
    }
    auto res = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, res.ptr);
}

status_t num_text(const qmx_num_t *num, qmx_btype_t btyp, std::string &out) {
    char buf[64];
    int n = -1;
    switch (btyp) {
        case QMX_BT_INT8:
        case QMX_BT_INT16:
        case QMX_BT_INT32:
            n = snprintf(buf, sizeof buf, "%d", num->i);
            break;
        case QMX_BT_UINT8:
        case QMX_BT_UINT16:
        case QMX_BT_UINT32:
            n = snprintf(buf, sizeof buf, "%u", num->u);
            break;
        case QMX_BT_INT64:
            n = snprintf(buf, sizeof buf, "%" PRId64, num->l);
            break;
        case QMX_BT_UINT64:
            n = snprintf(buf, sizeof buf, "%" PRIu64, num->ul);
            break;
        case QMX_BT_FLOAT64:
            out = float_text(num->d);
            return NO_ERR;
        case QMX_BT_DECIMAL64:
            if (num->dec.digits == 0 || num->dec.digits > QMX_DEC64_MAX_DIGITS) {
                QMX_INTERNAL_ERROR();
                return ERR_INT_INVALID_VALUE;
            }
            out = dec64_text(num->dec.val, num->dec.digits);
            return NO_ERR;
        default:
            QMX_INTERNAL_ERROR();
            return ERR_INT_INVALID_VALUE;
    }
    if (n < 0) {
        return ERR_INVALID_NUMBER;
    }
    out.assign(buf, static_cast<size_t>(n));
    return NO_ERR;
}

// Signed integer of a small or 64-bit signed type from text in the given base.
status_t convert_signed(const char *s, int base, qmx_btype_t btyp, qmx_num_t *val) {
    char *end = nullptr;
    errno = 0;
    long long v = strtoll(s, &end, base);
    int err = errno;
    if (end == s || *end != '\0') {
        return ERR_INVALID_NUMBER;
    }
    if (err == ERANGE) {
        return ERR_VALUE_NOT_IN_RANGE;
    }
    if (err != 0) {
        return ERR_INVALID_NUMBER;
    }
    if (v < signed_min(btyp) || v > signed_max(btyp)) {
        return ERR_VALUE_NOT_IN_RANGE;
    }
    store_int(val, btyp, v);
    return NO_ERR;
}

status_t convert_unsigned(const char *s, int base, qmx_btype_t btyp, qmx_num_t *val) {
    char *end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(s, &end, base);
    int err = errno;
    if (end == s || *end != '\0') {
        return ERR_INVALID_NUMBER;
    }
    // strtoull accepts a sign and wraps a negative number: refuse it as below the range
    if (*skip_blanks(s) == '-') {
        return ERR_VALUE_NOT_IN_RANGE;
    }
    if (err == ERANGE) {
        return ERR_VALUE_NOT_IN_RANGE;
    }
    if (err != 0) {
        return ERR_INVALID_NUMBER;
    }
    if (v > unsigned_max(btyp)) {
        return ERR_VALUE_NOT_IN_RANGE;
    }
    if (btyp == QMX_BT_UINT64) {
        val->ul = v;
    } else {
        val->u = static_cast<uint32_t>(v);
    }
    return NO_ERR;
}

status_t convert_float(const char *s, qmx_numfmt_t fmt, qmx_num_t *val) {
    if (fmt == QMX_NF_OCTAL || fmt == QMX_NF_HEX) {
        char *end = nullptr;
        errno = 0;
        long long v = strtoll(s, &end, fmt == QMX_NF_HEX ? 16 : 8);
        int err = errno;
        if (end == s || *end != '\0') {
            return fmt == QMX_NF_HEX ? ERR_INVALID_HEX_NUMBER : ERR_INVALID_NUMBER;
        }
        if (err == ERANGE) {
            return ERR_VALUE_NOT_IN_RANGE;
        }
        if (err != 0) {
            return ERR_INVALID_NUMBER;
        }
        val->d = static_cast<double>(v);
        return NO_ERR;
    }
    // strtod would read "0x.." as a hexadecimal float; only decimal text is meant here
    if (strpbrk(s, "xX") != nullptr) {
        return ERR_INVALID_NUMBER;
    }
    char *end = nullptr;
    errno = 0;
    double d = strtod(s, &end);
    int err = errno;
    if (end == s || *end != '\0') {
        return ERR_INVALID_NUMBER;
    }
    if (err == ERANGE && std::isinf(d)) {
        return ERR_VALUE_NOT_IN_RANGE;
    }
    // an underflow to a subnormal or zero keeps the nearest value
    if (err != 0 && err != ERANGE) {
        return ERR_INVALID_NUMBER;
    }
    val->d = d;
    return NO_ERR;
}

}  // namespace

// ---------------------------------------------------------------------------
// Initialisation and special values
// ---------------------------------------------------------------------------

void qmx_init_num(qmx_num_t *num) {
    if (num == nullptr) {
        QMX_INTERNAL_ERROR();
        return;
    }
    memset(num, 0, sizeof(*num));
}

void qmx_clean_num(qmx_btype_t btyp, qmx_num_t *num) {
    if (num == nullptr) {
        return;
    }
    if (btyp == QMX_BT_NONE) {
        return;
    }
    if (!qmx_btype_is_numeric(btyp)) {
        QMX_INTERNAL_ERROR();
        return;
    }
    if (btyp == QMX_BT_DECIMAL64) {
        num->dec.val = 0;
        num->dec.digits = 0;
        num->dec.zeroes = 0;
    } else if (is_small(btyp)) {
        num->u = 0;
    } else if (btyp == QMX_BT_FLOAT64) {
        num->d = 0.0;
    } else {
        num->ul = 0;
    }
}

void qmx_set_num_min(qmx_num_t *num, qmx_btype_t btyp) {
    if (num == nullptr || !qmx_btype_is_numeric(btyp)) {
        QMX_INTERNAL_ERROR();
        return;
    }
    if (is_small_signed(btyp) || btyp == QMX_BT_INT64) {
        store_int(num, btyp, signed_min(btyp));
    } else if (is_small_unsigned(btyp)) {
        num->u = 0;
    } else if (btyp == QMX_BT_UINT64) {
        num->ul = 0;
    } else if (btyp == QMX_BT_DECIMAL64) {
        num->dec.val = INT64_MIN;
        num->dec.zeroes = 0;
    } else {
        num->d = kFloatMin;
    }
}

void qmx_set_num_max(qmx_num_t *num, qmx_btype_t btyp) {
    if (num == nullptr || !qmx_btype_is_numeric(btyp)) {
        QMX_INTERNAL_ERROR();
        return;
    }
    if (is_small_signed(btyp) || btyp == QMX_BT_INT64) {
        store_int(num, btyp, signed_max(btyp));
    } else if (is_small_unsigned(btyp)) {
        num->u = static_cast<uint32_t>(unsigned_max(btyp));
    } else if (btyp == QMX_BT_UINT64) {
        num->ul = UINT64_MAX;
    } else if (btyp == QMX_BT_DECIMAL64) {
        num->dec.val = INT64_MAX;
        num->dec.zeroes = 0;
    } else {
        num->d = kFloatMax;
    }
}

void qmx_set_num_zero(qmx_num_t *num, qmx_btype_t btyp) {
    if (num == nullptr || !qmx_btype_is_numeric(btyp)) {
        QMX_INTERNAL_ERROR();
        return;
    }
    if (is_small(btyp)) {
        num->u = 0;
    } else if (btyp == QMX_BT_DECIMAL64) {
        num->dec.val = 0;
        num->dec.zeroes = 0;
    } else if (btyp == QMX_BT_FLOAT64) {
        num->d = 0.0;
    } else {
        num->ul = 0;
    }
}

void qmx_set_num_one(qmx_num_t *num, qmx_btype_t btyp) {
    if (num == nullptr || !qmx_btype_is_numeric(btyp)) {
        QMX_INTERNAL_ERROR();
        return;
    }
    if (is_small(btyp)) {
        num->u = 1;
    } else if (btyp == QMX_BT_DECIMAL64) {
        uint8_t digits = num->dec.digits <= QMX_DEC64_MAX_DIGITS ? num->dec.digits : QMX_DEC64_MAX_DIGITS;
        num->dec.val = kPow10[digits];
        num->dec.zeroes = 0;
    } else if (btyp == QMX_BT_FLOAT64) {
        num->d = 1.0;
    } else {
        num->ul = 1;
    }
}

void qmx_set_num_nan(qmx_num_t *num, qmx_btype_t btyp) {
    if (num == nullptr) {
        QMX_INTERNAL_ERROR();
        return;
    }
    if (btyp == QMX_BT_FLOAT64) {
        num->d = std::numeric_limits<double>::quiet_NaN();
    }
}

boolean qmx_num_is_nan(const qmx_num_t *num, qmx_btype_t btyp) {
    if (num == nullptr) {
        QMX_INTERNAL_ERROR();
        return TRUE;
    }
    return btyp == QMX_BT_FLOAT64 && std::isnan(num->d);
}

boolean qmx_num_zero(const qmx_num_t *num, qmx_btype_t btyp) {
    if (num == nullptr || !qmx_btype_is_numeric(btyp)) {
        QMX_INTERNAL_ERROR();
        return FALSE;
    }
    if (is_small(btyp)) {
        return num->u == 0;
    }
    if (btyp == QMX_BT_DECIMAL64) {
        return num->dec.val == 0;
    }
    if (btyp == QMX_BT_FLOAT64) {
        return num->d == 0.0;
    }
    return num->ul == 0;
}

boolean qmx_is_min(const qmx_num_t *num, qmx_btype_t btyp) {
    if (num == nullptr || !qmx_btype_is_numeric(btyp)) {
        QMX_INTERNAL_ERROR();
        return FALSE;
    }
    if (is_small_signed(btyp)) {
        return num->i == signed_min(btyp);
    }
    switch (btyp) {
        case QMX_BT_INT64:
            return num->l == INT64_MIN;
        case QMX_BT_UINT64:
            return num->ul == 0;
        case QMX_BT_DECIMAL64:
            return num->dec.val == INT64_MIN;
        case QMX_BT_FLOAT64:
            return num->d == kFloatMin;
        default:
            return num->u == 0;
    }
}

boolean qmx_is_max(const qmx_num_t *num, qmx_btype_t btyp) {
    if (num == nullptr || !qmx_btype_is_numeric(btyp)) {
        QMX_INTERNAL_ERROR();
        return FALSE;
    }
    if (is_small_signed(btyp)) {
        return num->i == signed_max(btyp);
    }
    if (is_small_unsigned(btyp)) {
        return num->u == unsigned_max(btyp);
    }
    switch (btyp) {
        case QMX_BT_INT64:
            return num->l == INT64_MAX;
        case QMX_BT_UINT64:
            return num->ul == UINT64_MAX;
        case QMX_BT_DECIMAL64:
            return num->dec.val == INT64_MAX;
        default:
            return num->d == kFloatMax;
    }
}

// ---------------------------------------------------------------------------
// Copy, cast and arithmetic
// ---------------------------------------------------------------------------

status_t qmx_copy_num(const qmx_num_t *num1, qmx_num_t *num2, qmx_btype_t btyp) {
    if (num1 == nullptr || num2 == nullptr) {
        return ERR_MISSING_PARAMETER;
    }
    if (!qmx_btype_is_numeric(btyp)) {
        QMX_INTERNAL_ERROR();
        return ERR_INT_INVALID_VALUE;
    }
    if (is_small(btyp)) {
        num2->u = num1->u;
    } else if (btyp == QMX_BT_DECIMAL64) {
        num2->dec = num1->dec;
    } else {
        num2->ul = num1->ul;
    }
    return NO_ERR;
}

status_t qmx_cast_num(const qmx_num_t *num1, qmx_btype_t btyp1, qmx_num_t *num2, qmx_btype_t btyp2) {
    if (num1 == nullptr || num2 == nullptr) {
        return ERR_MISSING_PARAMETER;
    }
    if (!qmx_btype_is_numeric(btyp1) || !qmx_btype_is_numeric(btyp2)) {
        QMX_INTERNAL_ERROR();
        return ERR_INT_INVALID_VALUE;
    }

    if (btyp1 == QMX_BT_DECIMAL64) {
        uint8_t digits = num1->dec.digits;
        if (digits == 0 || digits > QMX_DEC64_MAX_DIGITS) {
            return ERR_INVALID_VALUE;
        }
        if (btyp2 == QMX_BT_DECIMAL64) {
            num2->dec = num1->dec;
            return NO_ERR;
        }
        if (is_small(btyp2)) {
            return ERR_INVALID_VALUE;
        }
        if (btyp2 == QMX_BT_FLOAT64) {
            // a double can carry the fraction, so keep it (XPath arithmetic on decimal64 leaves)
            num2->d = static_cast<double>(num1->dec.val) / static_cast<double>(kPow10[digits]);
            return NO_ERR;
        }
        int64_t ipart = num1->dec.val / kPow10[digits];
        if (btyp2 == QMX_BT_UINT64) {
            if (ipart < 0) {
                return ERR_VALUE_NOT_IN_RANGE;
            }
            num2->ul = static_cast<uint64_t>(ipart);
        } else {
            num2->l = ipart;
        }
        return NO_ERR;
    }

    if (btyp1 == QMX_BT_FLOAT64) {
        if (btyp2 == QMX_BT_FLOAT64) {
            num2->d = num1->d;
            return NO_ERR;
        }
        if (is_small(btyp2) || btyp2 == QMX_BT_DECIMAL64) {
            return ERR_INVALID_VALUE;
        }
        return double_to_int64(num1->d, btyp2, num2);
    }

    if (btyp1 == QMX_BT_INT64 || btyp1 == QMX_BT_UINT64) {
        if (is_small(btyp2)) {
            return ERR_INVALID_VALUE;
        }
        bool neg = btyp1 == QMX_BT_INT64 && num1->l < 0;
        switch (btyp2) {
            case QMX_BT_INT64:
                if (btyp1 == QMX_BT_UINT64 && num1->ul > static_cast<uint64_t>(INT64_MAX)) {
                    return ERR_VALUE_NOT_IN_RANGE;
                }
                num2->l = num1->l;
                return NO_ERR;
            case QMX_BT_UINT64:
                if (neg) {
                    return ERR_VALUE_NOT_IN_RANGE;
                }
                num2->ul = num1->ul;
                return NO_ERR;
            case QMX_BT_FLOAT64:
                num2->d =
                    (btyp1 == QMX_BT_INT64) ? static_cast<double>(num1->l) : static_cast<double>(num1->ul);
                return NO_ERR;
            default:  // decimal64
                if (btyp1 == QMX_BT_UINT64 && num1->ul > static_cast<uint64_t>(INT64_MAX)) {
                    return ERR_VALUE_NOT_IN_RANGE;
                }
                return scale_to_dec64(num1->l, num2);
        }
    }

    // 8- to 32-bit source
    int64_t v = is_small_signed(btyp1) ? static_cast<int64_t>(num1->i) : static_cast<int64_t>(num1->u);
    if (is_small_signed(btyp2) || btyp2 == QMX_BT_INT64) {
        if (v < signed_min(btyp2) || v > signed_max(btyp2)) {
            return ERR_VALUE_NOT_IN_RANGE;
        }
        store_int(num2, btyp2, v);
        return NO_ERR;
    }
    if (is_small_unsigned(btyp2) || btyp2 == QMX_BT_UINT64) {
        if (v < 0 || static_cast<uint64_t>(v) > unsigned_max(btyp2)) {
            return ERR_VALUE_NOT_IN_RANGE;
        }
        if (btyp2 == QMX_BT_UINT64) {
            num2->ul = static_cast<uint64_t>(v);
        } else {
            num2->u = static_cast<uint32_t>(v);
        }
        return NO_ERR;
    }
    if (btyp2 == QMX_BT_FLOAT64) {
        num2->d = static_cast<double>(v);
        return NO_ERR;
    }
    return scale_to_dec64(v, num2);
}

namespace {

enum class RoundMode { Floor, Ceiling, Half };

status_t round_common(const qmx_num_t *num1, qmx_num_t *num2, qmx_btype_t btyp, RoundMode mode) {
    if (num1 == nullptr || num2 == nullptr) {
        return ERR_MISSING_PARAMETER;
    }
    if (!qmx_btype_is_numeric(btyp)) {
        QMX_INTERNAL_ERROR();
        return ERR_INT_INVALID_VALUE;
    }
    if (is_small(btyp)) {
        num2->u = num1->u;
        return NO_ERR;
    }
    if (btyp == QMX_BT_INT64 || btyp == QMX_BT_UINT64) {
        num2->ul = num1->ul;
        return NO_ERR;
    }
    if (btyp == QMX_BT_FLOAT64) {
        double x = num1->d;
        double r = x;
        if (std::isfinite(x)) {
            switch (mode) {
                case RoundMode::Floor:
                    r = std::floor(x);
                    break;
                case RoundMode::Ceiling:
                    r = std::ceil(x);
                    break;
                case RoundMode::Half: {
                    // XPath round: halves go towards positive infinity; -0.5 gives -0
                    double f = std::floor(x);
                    r = (x - f >= 0.5) ? f + 1.0 : f;
                    if (r == 0.0 && std::signbit(x)) {
                        r = -0.0;
                    }
                    break;
                }
            }
        }
        num2->d = r;
        return NO_ERR;
    }
    // decimal64: same digits, fraction removed
    uint8_t digits = num1->dec.digits;
    if (digits == 0 || digits > QMX_DEC64_MAX_DIGITS) {
        return ERR_INVALID_VALUE;
    }
    int64_t scale = kPow10[digits];
    int64_t ipart = num1->dec.val / scale;
    int64_t frac = num1->dec.val % scale;
    switch (mode) {
        case RoundMode::Floor:
            if (frac < 0) {
                --ipart;
            }
            break;
        case RoundMode::Ceiling:
            if (frac > 0) {
                ++ipart;
            }
            break;
        case RoundMode::Half:
            if (frac > 0 && frac * 2 >= scale) {
                ++ipart;
            } else if (frac < 0 && -frac * 2 > scale) {
                --ipart;
            }
            break;
    }
    int64_t v = 0;
    if (__builtin_mul_overflow(ipart, scale, &v)) {
        return ERR_VALUE_NOT_IN_RANGE;
    }
    num2->dec.val = v;
    num2->dec.digits = digits;
    num2->dec.zeroes = 0;
    return NO_ERR;
}

}  // namespace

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
    if (num == nullptr || !qmx_btype_is_numeric(btyp)) {
        QMX_INTERNAL_ERROR();
        return FALSE;
    }
    if (btyp == QMX_BT_FLOAT64) {
        return std::isfinite(num->d) && std::trunc(num->d) == num->d;
    }
    if (btyp != QMX_BT_DECIMAL64) {
        return TRUE;
    }
    if (num->dec.digits == 0 || num->dec.digits > QMX_DEC64_MAX_DIGITS) {
        QMX_INTERNAL_ERROR();
        return FALSE;
    }
    return num->dec.val % kPow10[num->dec.digits] == 0;
}

int64_t qmx_cvt_to_int64(const qmx_num_t *num, qmx_btype_t btyp) {
    if (num == nullptr || !qmx_btype_is_numeric(btyp)) {
        QMX_INTERNAL_ERROR();
        return 0;
    }
    if (is_small_signed(btyp)) {
        return num->i;
    }
    if (is_small_unsigned(btyp)) {
        return num->u;
    }
    if (btyp == QMX_BT_FLOAT64) {
        // no status to report: saturate, NaN gives 0
        double d = num->d;
        if (std::isnan(d)) {
            return 0;
        }
        if (d <= -9223372036854775808.0) {
            return INT64_MIN;
        }
        if (d >= 9223372036854775808.0) {
            return INT64_MAX;
        }
        return static_cast<int64_t>(d);
    }
    if (btyp == QMX_BT_DECIMAL64) {
        if (num->dec.digits == 0 || num->dec.digits > QMX_DEC64_MAX_DIGITS) {
            QMX_INTERNAL_ERROR();
            return 0;
        }
        return num->dec.val / kPow10[num->dec.digits];
    }
    return num->l;
}

int64_t qmx_get_dec64_base(const qmx_num_t *num) {
    if (num == nullptr) {
        QMX_INTERNAL_ERROR();
        return 0;
    }
    if (num->dec.digits == 0 || num->dec.digits > QMX_DEC64_MAX_DIGITS) {
        return num->dec.val;
    }
    return num->dec.val / kPow10[num->dec.digits];
}

int64_t qmx_get_dec64_fraction(const qmx_num_t *num) {
    if (num == nullptr) {
        QMX_INTERNAL_ERROR();
        return 0;
    }
    if (num->dec.digits == 0 || num->dec.digits > QMX_DEC64_MAX_DIGITS) {
        return 0;
    }
    return num->dec.val % kPow10[num->dec.digits];
}

int32_t qmx_compare_nums(const qmx_num_t *num1, const qmx_num_t *num2, qmx_btype_t btyp) {
    if (num1 == nullptr || num2 == nullptr || !qmx_btype_is_numeric(btyp)) {
        QMX_INTERNAL_ERROR();
        return 0;
    }
    if (is_small_signed(btyp)) {
        return cmp3(num1->i, num2->i);
    }
    if (is_small_unsigned(btyp)) {
        return cmp3(num1->u, num2->u);
    }
    switch (btyp) {
        case QMX_BT_INT64:
            return cmp3(num1->l, num2->l);
        case QMX_BT_UINT64:
            return cmp3(num1->ul, num2->ul);
        case QMX_BT_FLOAT64: {
            // an ordering, not an XPath test: NaN equals NaN and sorts above every number
            bool n1 = std::isnan(num1->d);
            bool n2 = std::isnan(num2->d);
            if (n1 || n2) {
                return (n1 && n2) ? 0 : (n1 ? 1 : -1);
            }
            return cmp3(num1->d, num2->d);
        }
        default:
            break;
    }
    uint8_t d1 = num1->dec.digits <= QMX_DEC64_MAX_DIGITS ? num1->dec.digits : 0;
    uint8_t d2 = num2->dec.digits <= QMX_DEC64_MAX_DIGITS ? num2->dec.digits : 0;
    int64_t i1 = num1->dec.val / kPow10[d1];
    int64_t i2 = num2->dec.val / kPow10[d2];
    if (i1 != i2) {
        return cmp3(i1, i2);
    }
    uint8_t dm = d1 > d2 ? d1 : d2;
    // fractions are below 10^digits, so scaling to at most 18 digits cannot overflow
    int64_t f1 = (num1->dec.val % kPow10[d1]) * kPow10[dm - d1];
    int64_t f2 = (num2->dec.val % kPow10[d2]) * kPow10[dm - d2];
    return cmp3(f1, f2);
}

// ---------------------------------------------------------------------------
// Conversion from text
// ---------------------------------------------------------------------------

qmx_numfmt_t qmx_get_numfmt(const xmlChar *numstr) {
    if (numstr == nullptr) {
        QMX_INTERNAL_ERROR();
        return QMX_NF_NONE;
    }
    const char *s = reinterpret_cast<const char *>(numstr);
    if (*s == '\0') {
        return QMX_NF_NONE;
    }
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        return QMX_NF_HEX;
    }
    if (strchr(s, '.') != nullptr) {
        return QMX_NF_REAL;
    }
    if (s[0] == '0' && s[1] == '\0') {
        return QMX_NF_DEC;
    }
    if (s[0] == '0') {
        return QMX_NF_OCTAL;
    }
    return QMX_NF_DEC;
}

status_t qmx_convert_num(const xmlChar *numstr, qmx_numfmt_t numfmt, qmx_btype_t btyp, qmx_num_t *val) {
    if (numstr == nullptr || val == nullptr) {
        return ERR_MISSING_PARAMETER;
    }
    const char *s = reinterpret_cast<const char *>(numstr);
    if (*s == '\0') {
        return ERR_INVALID_VALUE;
    }
    errno = 0;
    if (numfmt == QMX_NF_NONE) {
        numfmt = qmx_get_numfmt(numstr);
    }
    if (btyp == QMX_BT_DECIMAL64) {
        return ERR_OPERATION_FAILED;
    }
    if (!qmx_btype_is_numeric(btyp)) {
        QMX_INTERNAL_ERROR();
        return ERR_INT_INVALID_VALUE;
    }
    int base = 10;
    switch (numfmt) {
        case QMX_NF_OCTAL:
            base = 8;
            break;
        case QMX_NF_DEC:
        case QMX_NF_REAL:
            base = 10;
            break;
        case QMX_NF_HEX:
            base = 16;
            break;
        default:
            QMX_INTERNAL_ERROR();
            return ERR_INT_INVALID_VALUE;
    }
    if (btyp == QMX_BT_FLOAT64) {
        return convert_float(s, numfmt, val);
    }
    if (numfmt == QMX_NF_REAL) {
        return btyp == QMX_BT_UINT64 ? ERR_WRONG_TOKEN_TYPE : ERR_WRONG_NUMBER_TYPE;
    }
    if (is_small_signed(btyp) || btyp == QMX_BT_INT64) {
        return convert_signed(s, base, btyp, val);
    }
    return convert_unsigned(s, base, btyp, val);
}

status_t qmx_decode_num(const xmlChar *numstr, qmx_btype_t btyp, qmx_num_t *retnum) {
    return qmx_decode_num_ex(numstr, btyp, retnum, nullptr);
}

status_t qmx_decode_num_ex(const xmlChar *numstr, qmx_btype_t btyp, qmx_num_t *retnum,
                           const typ_def_t *typdef) {
    if (numstr == nullptr || retnum == nullptr) {
        return ERR_MISSING_PARAMETER;
    }
#ifdef QMX_NUM_HAVE_TYP
    // the type layer's getters may take a non-const definition; they only read it
    typ_def_t *tdef = const_cast<typ_def_t *>(typdef);
    if (btyp == QMX_BT_DECIMAL64 || (tdef != nullptr && typ_get_basetype(tdef) == QMX_BT_DECIMAL64)) {
        uint8_t digits = QMX_DEC64_DEFAULT_DIGITS;
        if (tdef != nullptr) {
            digits = static_cast<uint8_t>(typ_get_fraction_digits(tdef));
        }
        return qmx_decode_dec64(numstr, digits, retnum);
    }
#else
    // Without the type layer a definition cannot tell its fraction digits.
    (void)typdef;
    if (btyp == QMX_BT_DECIMAL64) {
        return qmx_decode_dec64(numstr, QMX_DEC64_DEFAULT_DIGITS, retnum);
    }
#endif
    const char *s = reinterpret_cast<const char *>(numstr);
    if (*s == '\0') {
        return ERR_INVALID_VALUE;
    }
    qmx_numfmt_t fmt = QMX_NF_DEC;
    if (s[0] == '.') {
        fmt = QMX_NF_REAL;
    } else if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        if (s[2] == '\0') {
            return ERR_INVALID_VALUE;
        }
        return qmx_convert_num(numstr + 2, QMX_NF_HEX, btyp, retnum);
    } else if (strchr(s, '.') != nullptr) {
        fmt = QMX_NF_REAL;
    } else if (s[0] == '0' && s[1] != '.') {
        fmt = QMX_NF_OCTAL;
    }
    return qmx_convert_num(numstr, fmt, btyp, retnum);
}

status_t qmx_convert_dec64(const xmlChar *numstr, qmx_numfmt_t numfmt, uint8_t digits, qmx_num_t *val) {
    if (numstr == nullptr || val == nullptr) {
        return ERR_MISSING_PARAMETER;
    }
    if (digits > QMX_DEC64_MAX_DIGITS) {
        return ERR_INVALID_VALUE;
    }
    const char *s = reinterpret_cast<const char *>(numstr);
    if (*s == '\0') {
        val->dec.val = 0;
        val->dec.digits = digits;
        val->dec.zeroes = 0;
        return NO_ERR;
    }
    size_t len = strlen(s);
    if (len > QMX_DEC64_MAX_STRLEN) {
        return ERR_SYS_BUFFER_OVERFLOW_ERROR;
    }
    if (numfmt == QMX_NF_NONE) {
        numfmt = qmx_get_numfmt(numstr);
    }
    // the sign must be seen before the integer part: "-0.5" has an integer part of 0
    const char *p = skip_blanks(s);
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = (*p == '-');
        ++p;
    }
    while (*p >= '0' && *p <= '9') {
        ++p;
    }

    int64_t ipart = 0;
    const char *fraction = nullptr;
    uint8_t zeroes = 0;
    if (*p == '.') {
        std::string intstr(s, static_cast<size_t>(p - s));
        // ".5" and "-.5" have an empty integer part
        if (intstr.find_first_of("0123456789") == std::string::npos) {
            intstr = "0";
        }
        char *end = nullptr;
        errno = 0;
        long long v = strtoll(intstr.c_str(), &end, 10);
        int err = errno;
        if (err == ERANGE) {
            return ERR_DECIMAL64_BASE_NUMBER_OVERFLOW;
        }
        if (err != 0 || *end != '\0') {
            return ERR_INVALID_NUMBER;
        }
        ipart = v;
        fraction = p + 1;
        if (ipart == 0) {
            const char *f = fraction;
            while (*f == '0') {
                ++f;
            }
            if (*f == '\0' && f != fraction) {
                val->dec.val = 0;
                val->dec.digits = digits;
                val->dec.zeroes = 0;
                return NO_ERR;
            }
            zeroes = static_cast<uint8_t>(1 + (f - fraction));
        }
    } else {
        int base = 10;
        switch (numfmt) {
            case QMX_NF_OCTAL:
                // A decimal64 value is decimal whatever its leading zeros: "012" is twelve.
                // The octal reading belongs to the integer types only.
            case QMX_NF_DEC:
            case QMX_NF_REAL:
                base = 10;
                break;
            case QMX_NF_HEX:
                base = 16;
                break;
            default:
                QMX_INTERNAL_ERROR();
                return ERR_INT_INVALID_VALUE;
        }
        char *end = nullptr;
        errno = 0;
        long long v = strtoll(s, &end, base);
        int err = errno;
        if (end == s || *end != '\0') {
            return ERR_INVALID_NUMBER;
        }
        if (err == ERANGE) {
            return ERR_DECIMAL64_BASE_NUMBER_OVERFLOW;
        }
        if (err != 0) {
            return ERR_INVALID_NUMBER;
        }
        ipart = v;
    }

    int64_t scaled = 0;
    if (__builtin_mul_overflow(ipart, kPow10[digits], &scaled)) {
        return ERR_DECIMAL64_BASE_NUMBER_OVERFLOW;
    }

    if (fraction != nullptr) {
        size_t flen = strlen(fraction);
        if (flen == 0 || strspn(fraction, "0123456789") != flen) {
            return ERR_INVALID_NUMBER;
        }
        if (flen > digits) {
            return ERR_DECIMAL64_FRACTION_PRECISION_OVERFLOW;
        }
        char *end = nullptr;
        errno = 0;
        long long f = strtoll(fraction, &end, 10);
        if (errno != 0 || *end != '\0') {
            return ERR_INVALID_NUMBER;
        }
        f *= kPow10[digits - flen];  // below 10^18, no overflow
        if (negative) {
            f = -f;
        }
        int64_t total = 0;
        if (__builtin_add_overflow(scaled, f, &total)) {
            return ERR_DECIMAL64_BASE_NUMBER_OVERFLOW;
        }
        scaled = total;
    }
    val->dec.val = scaled;
    val->dec.digits = digits;
    val->dec.zeroes = zeroes;
    return NO_ERR;
}

status_t qmx_decode_dec64(const xmlChar *numstr, uint8_t digits, qmx_num_t *retnum) {
    if (numstr == nullptr || retnum == nullptr) {
        return ERR_MISSING_PARAMETER;
    }
    qmx_numfmt_t fmt = QMX_NF_DEC;
    if (numstr[0] != '\0') {
        fmt = qmx_get_numfmt(numstr);
    }
    if (fmt == QMX_NF_HEX) {
        return qmx_convert_dec64(numstr + 2, fmt, digits, retnum);
    }
    return qmx_convert_dec64(numstr, fmt, digits, retnum);
}

namespace {

// Text of the chain's current token, or null when the cursor is not on a token.
const xmlChar *cur_token_value(tk_chain_t *tkc, tk_type_t *typ) {
    if (tkc == nullptr) {
        return nullptr;
    }
    tk_token_t *tk = tk_cur_token(tkc);
    if (tk == nullptr || tk->val == nullptr) {
        return nullptr;
    }
    *typ = tk->typ;
    return tk->val;
}

}  // namespace

status_t qmx_convert_tknum(tk_chain_t *tkc, qmx_btype_t btyp, qmx_num_t *val) {
    tk_type_t typ = TK_TT_NONE;
    const xmlChar *str = cur_token_value(tkc, &typ);
    if (str == nullptr) {
        return ERR_OPERATION_FAILED;
    }
    if (btyp == QMX_BT_DECIMAL64) {
        return ERR_WRONG_DATA_TYPE;
    }
    switch (typ) {
        case TK_TT_HNUM:
            return qmx_convert_num(str, QMX_NF_HEX, btyp, val);
        case TK_TT_RNUM:
            return qmx_convert_num(str, QMX_NF_REAL, btyp, val);
        case TK_TT_DNUM:
            if (*str == '\0') {
                return ERR_INVALID_VALUE;
            }
            return qmx_convert_num(str, (*str == '0') ? QMX_NF_OCTAL : QMX_NF_DEC, btyp, val);
        default:
            return qmx_decode_num_ex(str, btyp, val, nullptr);
    }
}

status_t qmx_convert_tkdec64(tk_chain_t *tkc, uint8_t digits, qmx_num_t *val) {
    tk_type_t typ = TK_TT_NONE;
    const xmlChar *str = cur_token_value(tkc, &typ);
    if (str == nullptr) {
        return ERR_OPERATION_FAILED;
    }
    if (val == nullptr) {
        return ERR_MISSING_PARAMETER;
    }
    switch (typ) {
        case TK_TT_HNUM:
            return qmx_convert_dec64(str, QMX_NF_HEX, digits, val);
        case TK_TT_RNUM:
            return qmx_convert_dec64(str, QMX_NF_REAL, digits, val);
        case TK_TT_DNUM:
            return qmx_convert_dec64(str, QMX_NF_DEC, digits, val);
        default:
            return qmx_decode_dec64(str, digits, val);
    }
}

status_t qmx_make_dec64(int32_t exponent, int64_t mantissa, uint8_t digits, qmx_num_t *num) {
    if (num == nullptr) {
        return ERR_OPERATION_FAILED;
    }
    if (digits < 1 || digits > QMX_DEC64_MAX_DIGITS || exponent < -18 || exponent > 18) {
        return ERR_INVALID_VALUE;
    }
    int64_t value = 0;
    int32_t shift = static_cast<int32_t>(digits) + exponent;  // power of ten applied to the mantissa
    if (shift >= 0) {
        // digits + exponent can reach 36: anything past 18 overflows unless the mantissa is 0
        if (mantissa != 0) {
            if (shift > 18 || __builtin_mul_overflow(mantissa, kPow10[shift], &value)) {
                return ERR_DECIMAL64_BASE_NUMBER_OVERFLOW;
            }
        }
    } else {
        int64_t div = kPow10[-shift];  // -shift <= 17 since digits >= 1
        if (mantissa % div != 0) {
            return ERR_INVALID_VALUE;
        }
        value = mantissa / div;
    }
    num->dec.val = value;
    num->dec.digits = digits;
    num->dec.zeroes = dec64_zeroes_for(value, digits);
    return NO_ERR;
}

status_t qmx_convert_magnitude(qmx_num_t *num, uint64_t magnitude, boolean negative, qmx_btype_t btyp) {
    if (num == nullptr) {
        return ERR_OPERATION_FAILED;
    }
    if (is_small_signed(btyp) || btyp == QMX_BT_INT64) {
        uint64_t limit = static_cast<uint64_t>(signed_max(btyp)) + (negative ? 1 : 0);
        if (magnitude > limit) {
            return ERR_INVALID_VALUE;
        }
        int64_t v = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
        store_int(num, btyp, v);
        return NO_ERR;
    }
    if (is_small_unsigned(btyp) || btyp == QMX_BT_UINT64) {
        if (negative || magnitude > unsigned_max(btyp)) {
            return ERR_INVALID_VALUE;
        }
        if (btyp == QMX_BT_UINT64) {
            num->ul = magnitude;
        } else {
            num->u = static_cast<uint32_t>(magnitude);
        }
        return NO_ERR;
    }
    return ERR_OPERATION_FAILED;
}

// ---------------------------------------------------------------------------
// Text forms
// ---------------------------------------------------------------------------

status_t qmx_sprintf_num(xmlChar *buf, const qmx_num_t *num, qmx_btype_t btyp, uint32_t *len) {
    if (num == nullptr || len == nullptr) {
        return ERR_MISSING_PARAMETER;
    }
    *len = 0;
    std::string text;
    status_t res = num_text(num, btyp, text);
    if (res != NO_ERR) {
        return res;
    }
    if (text.size() >= QMX_NUM_MAX_STRLEN) {
        return ERR_INVALID_NUMBER;
    }
    if (buf != nullptr) {
        memcpy(buf, text.c_str(), text.size() + 1);
    }
    *len = static_cast<uint32_t>(text.size());
    return NO_ERR;
}

namespace {

enum class NumSink { Log, Alt, Audit };

void print_num(const qmx_num_t *num, qmx_btype_t btyp, log_debug_t level, FILE *fp, NumSink sink) {
    if (num == nullptr) {
        QMX_INTERNAL_ERROR();
        return;
    }
    xmlChar buf[QMX_NUM_MAX_STRLEN];
    uint32_t len = 0;
    status_t res = qmx_sprintf_num(buf, num, btyp, &len);
    const char *fmt = (res == NO_ERR) ? "%s" : "invalid num '%s'";
    const char *arg = (res == NO_ERR) ? reinterpret_cast<const char *>(buf) : status_text(res);
    switch (sink) {
        case NumSink::Alt:
            log_alt_write(fmt, arg);
            break;
        case NumSink::Audit:
            log_audit_write(fmt, arg);
            break;
        case NumSink::Log:
            if (fp != nullptr) {
                fprintf(fp, fmt, arg);
            } else {
                log_at_level_append(level, fmt, arg);
            }
            break;
    }
}

}  // namespace

void qmx_printf_num_ex(const qmx_num_t *num, qmx_btype_t btyp, log_debug_t level, FILE *fp) {
    print_num(num, btyp, level, fp, NumSink::Log);
}

void qmx_printf_num(const qmx_num_t *num, qmx_btype_t btyp, log_debug_t level) {
    print_num(num, btyp, level, nullptr, NumSink::Log);
}

void qmx_alt_printf_num(const qmx_num_t *num, qmx_btype_t btyp) {
    print_num(num, btyp, LOG_DEBUG_NONE, nullptr, NumSink::Alt);
}

void qmx_audit_printf_num(const qmx_num_t *num, qmx_btype_t btyp) {
    print_num(num, btyp, LOG_DEBUG_NONE, nullptr, NumSink::Audit);
}
