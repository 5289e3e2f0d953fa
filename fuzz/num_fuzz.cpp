// Fuzz target: number texts from modules, instance data and user input, read as every
// numeric base type (qmx_decode_num, qmx_convert_num with each format) and as decimal64
// with every count of fraction digits.
//
// Input: the text to read.

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_util.h"
#include "qmx_num.h"

namespace {

using tesk_fuzz::xml_of;

constexpr qmx_btype_t kTypes[] = {QMX_BT_INT8,    QMX_BT_INT16,    QMX_BT_INT32,  QMX_BT_INT64,
                                  QMX_BT_UINT8,   QMX_BT_UINT16,   QMX_BT_UINT32, QMX_BT_UINT64,
                                  QMX_BT_FLOAT64, QMX_BT_DECIMAL64};
constexpr qmx_numfmt_t kFormats[] = {QMX_NF_NONE, QMX_NF_OCTAL, QMX_NF_DEC, QMX_NF_HEX, QMX_NF_REAL};

// A number filled with a pattern no conversion writes, so an untouched number is seen.
qmx_num_t marked() {
    qmx_num_t n;
    std::memset(&n, 0xA5, sizeof n);
    return n;
}

bool unchanged(const qmx_num_t &n) {
    const qmx_num_t m = marked();
    return std::memcmp(&n, &m, sizeof n) == 0;
}

bool is_hex_digit(char ch) {
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

std::string print(const qmx_num_t &n, qmx_btype_t btyp) {
    xmlChar buf[QMX_NUM_MAX_STRLEN];
    uint32_t len = 0;
    FUZZ_CHECK(qmx_sprintf_num(buf, &n, btyp, &len) == NO_ERR, "a converted number prints");
    FUZZ_CHECK(len < QMX_NUM_MAX_STRLEN && len == std::strlen(to_char(buf)), "the printed length is right");
    return std::string(to_char(buf), len);
}

// A decimal integer text without leading zeros reads as the value the standard library reads.
void check_plain_decimal(const std::string &text, qmx_btype_t btyp, status_t res, const qmx_num_t &n) {
    const bool negative = !text.empty() && text[0] == '-';
    const std::string_view digits = std::string_view(text).substr(negative ? 1 : 0);
    if (digits.empty() || digits.size() > 18 || digits[0] == '0' ||
        digits.find_first_not_of("0123456789") != std::string_view::npos || btyp != QMX_BT_INT64) {
        return;
    }
    int64_t expected = 0;
    std::from_chars(text.data(), text.data() + text.size(), expected);
    FUZZ_CHECK(res == NO_ERR && n.l == expected, "a plain decimal int64 reads as its value");
}

// Whatever the type, a failed read leaves the number alone, a read after a 0x prefix took
// hexadecimal digits only, and a number that was read prints back to the same number.
void fuzz_decode(const std::string &text) {
    const bool hex = text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    for (qmx_btype_t btyp : kTypes) {
        qmx_num_t n = marked();
        const status_t res = qmx_decode_num(xml_of(text), btyp, &n);
        check_plain_decimal(text, btyp, res, n);
        if (res != NO_ERR) {
            FUZZ_CHECK(unchanged(n), "a failed read leaves the number as it was");
            continue;
        }
        if (hex) {
            const std::string_view rest = std::string_view(text).substr(2);
            for (char ch : rest) {
                FUZZ_CHECK(is_hex_digit(ch), "only hex digits follow a 0x prefix");
            }
        }
        if (btyp == QMX_BT_FLOAT64 || btyp == QMX_BT_DECIMAL64) {
            continue;  // the float text and the default digits are checked elsewhere
        }
        qmx_num_t back = marked();
        const std::string printed = print(n, btyp);
        FUZZ_CHECK(qmx_decode_num(xml_of(printed), btyp, &back) == NO_ERR, "a printed number reads back");
        FUZZ_CHECK(qmx_compare_nums(&n, &back, btyp) == 0, "a printed number reads back as itself");
    }
}

void fuzz_convert(const std::string &text) {
    for (qmx_numfmt_t fmt : kFormats) {
        for (qmx_btype_t btyp : kTypes) {
            qmx_num_t n = marked();
            if (qmx_convert_num(xml_of(text), fmt, btyp, &n) != NO_ERR) {
                FUZZ_CHECK(unchanged(n), "a failed conversion leaves the number as it was");
            }
        }
    }
}

// A decimal64 read prints back to the same value with the same digits.
void fuzz_dec64(const std::string &text) {
    for (uint8_t digits = 1; digits <= QMX_DEC64_MAX_DIGITS; ++digits) {
        qmx_num_t n = marked();
        if (qmx_decode_dec64(xml_of(text), digits, &n) != NO_ERR) {
            FUZZ_CHECK(unchanged(n), "a failed decimal64 read leaves the number as it was");
            continue;
        }
        FUZZ_CHECK(n.dec.digits == digits, "the number has the digits asked for");
        const std::string printed = print(n, QMX_BT_DECIMAL64);
        qmx_num_t back = marked();
        FUZZ_CHECK(qmx_decode_dec64(xml_of(printed), digits, &back) == NO_ERR,
                   "a printed decimal64 reads back");
        FUZZ_CHECK(back.dec.val == n.dec.val, "a printed decimal64 reads back as itself");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text = tesk_fuzz::text_of(data, size);
    const int64_t before = tesk_fuzz::counted_in_use();
    qmx_get_numfmt(xml_of(text));
    fuzz_decode(text);
    fuzz_convert(text);
    fuzz_dec64(text);
    FUZZ_CHECK(tesk_fuzz::counted_in_use() == before, "reading numbers allocates nothing it keeps");
    return 0;
}
