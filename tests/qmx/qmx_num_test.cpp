/*
 * Checks the routines that turn text and tokens into numbers, print them, cast them between base
 * types, compare them and round them, largely through tables of input, expected status and
 * expected value. Two helpers carry much of the work: one builds a decimal64 from its raw members,
 * the other prints a number and cross-checks the reported length. Failure rows often fill the
 * number with a known pattern first, so a conversion that writes before it fails is noticed. One
 * test also compares verdicts with the yanglint program and skips itself when that cannot be run.
 * The typedef hook is state shared by the whole process, so the test that installs it also clears
 * it.
 */
#include "qmx_num.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/test_util.h"
#include "tk.h"
#include "tk_num.h"

namespace {

using tesk_test::X;

// Prints twice, once into a buffer and once with a null buffer that asks for the length only, and
// expects both lengths to match the text. A failed print comes back as "<err>", so a caller that
// passes no status pointer still sees a mismatch in its text comparison.
std::string print(const qmx_num_t &n, qmx_btype_t btyp, status_t *res = nullptr) {
    xmlChar buf[QMX_NUM_MAX_STRLEN];
    // The odd start value shows that a failing call really sets the length to 0 rather than
    // leaving it as it was.
    uint32_t len = 99;
    status_t r = qmx_sprintf_num(buf, &n, btyp, &len);
    if (res != nullptr) {
        *res = r;
    }
    if (r != NO_ERR) {
        EXPECT_EQ(len, 0u);
        return "<err>";
    }
    uint32_t len_only = 0;
    EXPECT_EQ(qmx_sprintf_num(nullptr, &n, btyp, &len_only), NO_ERR);
    EXPECT_EQ(len_only, len);
    EXPECT_EQ(strlen(reinterpret_cast<char *>(buf)), len);
    return reinterpret_cast<char *>(buf);
}

// Fills the members directly, with no parsing or range check, so tests can also build numbers the
// parser refuses, such as one with 0 digits. The value is val divided by ten to the power digits:
// dec(150, 2) is 1.50.
qmx_num_t dec(int64_t val, uint8_t digits, uint8_t zeroes = 0) {
    qmx_num_t n{};
    n.dec.val = val;
    n.dec.digits = digits;
    n.dec.zeroes = zeroes;
    return n;
}

// A leading zero means octal only when more digits follow and there is no point: "0" is decimal,
// "012" is octal and "0.5" is real. Empty text has no format at all.
TEST(QmxNum, FormatDetection) {
    struct {
        const char *text;
        qmx_numfmt_t fmt;
    } cases[] = {
        {"", QMX_NF_NONE},    {"0", QMX_NF_DEC},    {"012", QMX_NF_OCTAL},
        {"0x1F", QMX_NF_HEX}, {"0X1f", QMX_NF_HEX}, {"1.5", QMX_NF_REAL},
        {"0.5", QMX_NF_REAL}, {"42", QMX_NF_DEC},   {"-7", QMX_NF_DEC},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(qmx_get_numfmt(X(c.text)), c.fmt) << c.text;
    }
}

TEST(QmxNum, ConvertIntegersTable) {
    // The bounds come in pairs, the last value that fits and the first that does not, such as 127
    // and 128 for int8. "08" fails because its leading zero selects octal, where 8 is no digit. A
    // real text is refused with ERR_WRONG_NUMBER_TYPE for the other integer types listed with it
    // but with ERR_WRONG_TOKEN_TYPE for uint64, and callers may depend on that difference.
    struct {
        const char *text;
        qmx_btype_t btyp;
        status_t res;
        int64_t value;  // checked when res is NO_ERR
    } cases[] = {
        {"0", QMX_BT_INT8, NO_ERR, 0},
        {"012", QMX_BT_INT32, NO_ERR, 10},
        {"0x1F", QMX_BT_INT16, NO_ERR, 31},
        {"-128", QMX_BT_INT8, NO_ERR, -128},
        {"127", QMX_BT_INT8, NO_ERR, 127},
        {"128", QMX_BT_INT8, ERR_VALUE_NOT_IN_RANGE, 0},
        {"-129", QMX_BT_INT8, ERR_VALUE_NOT_IN_RANGE, 0},
        {"32768", QMX_BT_INT16, ERR_VALUE_NOT_IN_RANGE, 0},
        {"-32768", QMX_BT_INT16, NO_ERR, -32768},
        {"2147483648", QMX_BT_INT32, ERR_VALUE_NOT_IN_RANGE, 0},
        {"-2147483648", QMX_BT_INT32, NO_ERR, INT32_MIN},
        {"12a", QMX_BT_INT16, ERR_INVALID_NUMBER, 0},
        {"1.5", QMX_BT_INT32, ERR_WRONG_NUMBER_TYPE, 0},
        {"1.5", QMX_BT_INT64, ERR_WRONG_NUMBER_TYPE, 0},
        {"1.5", QMX_BT_UINT8, ERR_WRONG_NUMBER_TYPE, 0},
        {"1.5", QMX_BT_UINT64, ERR_WRONG_TOKEN_TYPE, 0},
        {"9223372036854775807", QMX_BT_INT64, NO_ERR, INT64_MAX},
        {"-9223372036854775808", QMX_BT_INT64, NO_ERR, INT64_MIN},
        {"9223372036854775808", QMX_BT_INT64, ERR_VALUE_NOT_IN_RANGE, 0},
        {"-1", QMX_BT_UINT8, ERR_VALUE_NOT_IN_RANGE, 0},
        {"-1", QMX_BT_UINT64, ERR_VALUE_NOT_IN_RANGE, 0},
        {"255", QMX_BT_UINT8, NO_ERR, 255},
        {"256", QMX_BT_UINT8, ERR_VALUE_NOT_IN_RANGE, 0},
        {"65536", QMX_BT_UINT16, ERR_VALUE_NOT_IN_RANGE, 0},
        {"4294967295", QMX_BT_UINT32, NO_ERR, 4294967295LL},
        {"4294967296", QMX_BT_UINT32, ERR_VALUE_NOT_IN_RANGE, 0},
        {"18446744073709551616", QMX_BT_UINT64, ERR_VALUE_NOT_IN_RANGE, 0},
        {"08", QMX_BT_INT32, ERR_INVALID_NUMBER, 0},
        {"abc", QMX_BT_INT32, ERR_INVALID_NUMBER, 0},
    };
    for (const auto &c : cases) {
        qmx_num_t n{};
        // A non-zero pattern is needed here: with a zeroed number, a failed conversion that stored
        // 0 would go unseen.
        n.ul = 0x5A5A5A5A5A5A5A5AULL;
        const qmx_num_t before = n;
        // QMX_NF_NONE leaves the choice of format to the call, so "012" is read as octal 10 and
        // "0x1F" as 31.
        EXPECT_EQ(qmx_convert_num(X(c.text), QMX_NF_NONE, c.btyp, &n), c.res) << c.text << " as " << c.btyp;
        if (c.res == NO_ERR) {
            // The helper picks the member that belongs to the base type, so one int64_t column can
            // serve signed and unsigned rows alike.
            EXPECT_EQ(qmx_cvt_to_int64(&n, c.btyp), c.value) << c.text;
        } else {
            EXPECT_EQ(memcmp(&n, &before, sizeof n), 0) << "number changed on failure: " << c.text;
        }
    }
    // The largest uint64 does not fit the signed value column of the table, so it is checked here
    // through the unsigned member.
    qmx_num_t n{};
    EXPECT_EQ(qmx_convert_num(X("18446744073709551615"), QMX_NF_NONE, QMX_BT_UINT64, &n), NO_ERR);
    EXPECT_EQ(n.ul, UINT64_MAX);
}

// Each kind of bad argument has its own status. Null text or a null number is a missing parameter,
// and empty text is an invalid value. Decimal64 is refused because this call has no argument for
// the fraction digits; qmx_convert_dec64 takes them. A non-numeric type or an unknown format
// counts as an internal value error.
TEST(QmxNum, ConvertArgumentErrors) {
    qmx_num_t n{};
    EXPECT_EQ(qmx_convert_num(nullptr, QMX_NF_NONE, QMX_BT_INT8, &n), ERR_MISSING_PARAMETER);
    EXPECT_EQ(qmx_convert_num(X("1"), QMX_NF_NONE, QMX_BT_INT8, nullptr), ERR_MISSING_PARAMETER);
    EXPECT_EQ(qmx_convert_num(X(""), QMX_NF_NONE, QMX_BT_INT8, &n), ERR_INVALID_VALUE);
    EXPECT_EQ(qmx_convert_num(X("1"), QMX_NF_NONE, QMX_BT_DECIMAL64, &n), ERR_OPERATION_FAILED);
    EXPECT_EQ(qmx_convert_num(X("1"), QMX_NF_NONE, QMX_BT_STRING, &n), ERR_INT_INVALID_VALUE);
    EXPECT_EQ(qmx_convert_num(X("1"), static_cast<qmx_numfmt_t>(9), QMX_BT_INT8, &n), ERR_INT_INVALID_VALUE);
}

TEST(QmxNum, Float64HoldsDoubles) {
    // Integer formats work for float64 too, so "012" gives 10.0 and not 12.0. "1e999" is beyond
    // the largest double and is a range error rather than infinity. Left-over characters give a
    // different status after a hexadecimal prefix than after a decimal text.
    struct {
        const char *text;
        status_t res;
        double value;
    } cases[] = {
        {"1.5", NO_ERR, 1.5},
        {"-0.25", NO_ERR, -0.25},
        {"42", NO_ERR, 42.0},
        {"012", NO_ERR, 10.0},
        {"0x10", NO_ERR, 16.0},
        {"1e3", NO_ERR, 1000.0},
        {"1e999", ERR_VALUE_NOT_IN_RANGE, 0},
        {"1.5x", ERR_INVALID_NUMBER, 0},
        {"0x1G", ERR_INVALID_HEX_NUMBER, 0},
    };
    for (const auto &c : cases) {
        qmx_num_t n{};
        EXPECT_EQ(qmx_convert_num(X(c.text), QMX_NF_NONE, QMX_BT_FLOAT64, &n), c.res) << c.text;
        if (c.res == NO_ERR) {
            EXPECT_DOUBLE_EQ(n.d, c.value) << c.text;
        }
    }
    // Whole doubles print without a point, 5.0 as "5", and 0.1 must not show the digits of its
    // binary rounding. Large values may switch to an exponent, as 1e20 does.
    struct {
        double d;
        const char *text;
    } prints[] = {{5.0, "5"}, {-3.0, "-3"}, {1.5, "1.5"}, {0.1, "0.1"}, {0.0, "0"}, {1e20, "1e+20"}};
    for (const auto &p : prints) {
        qmx_num_t n{};
        n.d = p.d;
        EXPECT_EQ(print(n, QMX_BT_FLOAT64), p.text);
    }
    // NaN must be recognised, print as "NaN" and not count as integral.
    qmx_num_t n{};
    qmx_set_num_nan(&n, QMX_BT_FLOAT64);
    EXPECT_TRUE(qmx_num_is_nan(&n, QMX_BT_FLOAT64));
    EXPECT_EQ(print(n, QMX_BT_FLOAT64), "NaN");
    EXPECT_FALSE(qmx_num_is_integral(&n, QMX_BT_FLOAT64));
    n.d = 2.5;
    EXPECT_FALSE(qmx_num_is_integral(&n, QMX_BT_FLOAT64));
    n.d = 2.0;
    EXPECT_TRUE(qmx_num_is_integral(&n, QMX_BT_FLOAT64));
    // A null number is reported as NaN, so a true result does not prove that there is a number to
    // read.
    EXPECT_TRUE(qmx_num_is_nan(nullptr, QMX_BT_FLOAT64));
}

// The decode calls take no format and work it out from the text. A bare "0x" has a prefix but no
// digits and is an invalid value, the same status as empty text.
TEST(QmxNum, DecodeDetectsFormat) {
    qmx_num_t n{};
    EXPECT_EQ(qmx_decode_num(X("0x1f"), QMX_BT_UINT8, &n), NO_ERR);
    EXPECT_EQ(n.u, 31u);
    EXPECT_EQ(qmx_decode_num(X("0x"), QMX_BT_UINT8, &n), ERR_INVALID_VALUE);
    EXPECT_EQ(qmx_decode_num(X("017"), QMX_BT_INT32, &n), NO_ERR);
    EXPECT_EQ(n.i, 15);
    EXPECT_EQ(qmx_decode_num(X("0"), QMX_BT_INT32, &n), NO_ERR);
    EXPECT_EQ(n.i, 0);
    // A text that starts with a point counts as real: int32 refuses it for its number type, while
    // float64 reads it as 0.5.
    EXPECT_EQ(qmx_decode_num(X(".5"), QMX_BT_INT32, &n), ERR_WRONG_NUMBER_TYPE);
    EXPECT_EQ(qmx_decode_num(X(".5"), QMX_BT_FLOAT64, &n), NO_ERR);
    EXPECT_DOUBLE_EQ(n.d, 0.5);
    EXPECT_EQ(qmx_decode_num(X(""), QMX_BT_INT32, &n), ERR_INVALID_VALUE);
    EXPECT_EQ(qmx_decode_num(nullptr, QMX_BT_INT32, &n), ERR_MISSING_PARAMETER);
    // decimal64 without a type definition takes two fraction digits
    EXPECT_EQ(qmx_decode_num_ex(X("2.5"), QMX_BT_DECIMAL64, &n, nullptr), NO_ERR);
    // 2.5 scaled by ten to the power 2 is stored as 250.
    EXPECT_EQ(n.dec.val, 250);
    EXPECT_EQ(n.dec.digits, 2);
}

// After a 0x prefix only hexadecimal digits may follow: no second prefix, sign or blank
// that the platform's conversion would otherwise take, and no fraction for decimal64.
TEST(QmxNum, HexPrefixTakesDigitsOnly) {
    struct {
        const char *text;
        qmx_btype_t btyp;
        status_t res;
    } cases[] = {
        {"0x", QMX_BT_INT32, ERR_INVALID_VALUE},
        {"0X", QMX_BT_UINT64, ERR_INVALID_VALUE},
        {"0x", QMX_BT_FLOAT64, ERR_INVALID_VALUE},
        {"0x0x5", QMX_BT_INT32, ERR_INVALID_NUMBER},
        {"0x-5", QMX_BT_INT32, ERR_INVALID_NUMBER},
        {"0x 5", QMX_BT_INT32, ERR_INVALID_NUMBER},
        {"0x+5", QMX_BT_INT32, ERR_INVALID_NUMBER},
        {"0x\t5", QMX_BT_INT8, ERR_INVALID_NUMBER},
        {"0x-5", QMX_BT_INT64, ERR_INVALID_NUMBER},
        {"0x0x5", QMX_BT_UINT8, ERR_INVALID_NUMBER},
        {"0x-1", QMX_BT_UINT64, ERR_INVALID_NUMBER},
        {"0x+5", QMX_BT_UINT32, ERR_INVALID_NUMBER},
        // float64 reports left-over characters of a hexadecimal text as a bad hex number
        {"0x-5", QMX_BT_FLOAT64, ERR_INVALID_HEX_NUMBER},
        {"0x0x5", QMX_BT_FLOAT64, ERR_INVALID_HEX_NUMBER},
        {"0x 5", QMX_BT_FLOAT64, ERR_INVALID_HEX_NUMBER},
    };
    for (const auto &c : cases) {
        qmx_num_t n{};
        // The same pattern is checked after every row, since all the texts in this table must fail
        // without touching the number.
        n.ul = 0x5A5A5A5A5A5A5A5AULL;
        EXPECT_EQ(qmx_decode_num(X(c.text), c.btyp, &n), c.res) << c.text << " as " << c.btyp;
        EXPECT_EQ(n.ul, 0x5A5A5A5A5A5A5A5AULL) << "number changed on failure: " << c.text;
    }
    struct {
        const char *text;
        status_t res;
    } dcases[] = {
        {"0x", ERR_INVALID_VALUE},    {"0x10.5", ERR_INVALID_NUMBER}, {"0x0x5", ERR_INVALID_NUMBER},
        {"0x-5", ERR_INVALID_NUMBER}, {"0x 5", ERR_INVALID_NUMBER},   {"0x+5", ERR_INVALID_NUMBER},
        {"0x.5", ERR_INVALID_NUMBER},
    };
    for (const auto &c : dcases) {
        // The values 777, 9 and 9 match none of the expected results, so a failed decode that
        // stores something shows up in val.
        qmx_num_t n = dec(777, 9, 9);
        EXPECT_EQ(qmx_decode_dec64(X(c.text), 2, &n), c.res) << c.text;
        EXPECT_EQ(n.dec.val, 777) << "number changed on failure: " << c.text;
        // The general decode must report the same status as the decimal64 decode it is compared
        // with, so the prefix rule cannot differ between the two ways in.
        EXPECT_EQ(qmx_decode_num(X(c.text), QMX_BT_DECIMAL64, &n), c.res) << c.text;
    }
    // the prefix with digits still reads as before
    qmx_num_t n{};
    EXPECT_EQ(qmx_decode_num(X("0xfF"), QMX_BT_UINT8, &n), NO_ERR);
    EXPECT_EQ(n.u, 255u);
    EXPECT_EQ(qmx_decode_num(X("0x7FFFFFFFFFFFFFFF"), QMX_BT_INT64, &n), NO_ERR);
    EXPECT_EQ(n.l, INT64_MAX);
    // This text is 2 to the power 64, one more than the largest uint64.
    EXPECT_EQ(qmx_decode_num(X("0x10000000000000000"), QMX_BT_UINT64, &n), ERR_VALUE_NOT_IN_RANGE);
    // Hexadecimal 1a is 26, which at one fraction digit is stored as 260.
    EXPECT_EQ(qmx_decode_dec64(X("0X1a"), 1, &n), NO_ERR);
    EXPECT_EQ(n.dec.val, 260);
}

// The type layer tells through the hook which definitions are decimal64 and with how many
// fraction digits; without the hook a definition does not change the reading.
boolean three_digit_types(const typ_def_t *typdef, uint8_t *digits) {
    // Returning FALSE for a null definition hands the decision back to the base type, which the
    // calls without a definition in the next test rely on.
    if (typdef == nullptr) {
        return FALSE;
    }
    *digits = 3;
    return TRUE;
}

TEST(QmxNum, DecimalTypeComesFromTheHook) {
    // Only the address of this integer matters. It stands for some non-null definition, and the
    // hook above compares the pointer with null without reading through it.
    int fake = 0;
    const auto *typdef = reinterpret_cast<const typ_def_t *>(&fake);
    qmx_num_t n{};
    EXPECT_EQ(qmx_decode_num_ex(X("1.5"), QMX_BT_INT32, &n, typdef), ERR_WRONG_NUMBER_TYPE);
    // The same call is made before, during and after the hook is set. While it is set, its answer
    // outranks the int32 base type: "1.5" becomes a decimal64 with 3 digits, stored as 1500, where
    // it was an error before.
    qmx_set_num_typdef_hook(three_digit_types);
    EXPECT_EQ(qmx_decode_num_ex(X("1.5"), QMX_BT_INT32, &n, typdef), NO_ERR);
    EXPECT_EQ(n.dec.val, 1500);
    EXPECT_EQ(n.dec.digits, 3);
    // no definition: the base type decides, with the default digits for decimal64
    EXPECT_EQ(qmx_decode_num_ex(X("1.5"), QMX_BT_DECIMAL64, &n, nullptr), NO_ERR);
    EXPECT_EQ(n.dec.digits, QMX_DEC64_DEFAULT_DIGITS);
    EXPECT_EQ(qmx_decode_num_ex(X("7"), QMX_BT_INT32, &n, nullptr), NO_ERR);
    EXPECT_EQ(n.i, 7);
    // The hook stays set until replaced, so without this reset any later decode in the process
    // that passes a definition would read it as decimal64 with 3 digits.
    qmx_set_num_typdef_hook(nullptr);
    EXPECT_EQ(qmx_decode_num_ex(X("1.5"), QMX_BT_INT32, &n, typdef), ERR_WRONG_NUMBER_TYPE);
}

// Exit status of yanglint run on the files; -1 when it cannot be run.
int yanglint(const std::vector<std::string> &files) {
    // The program name goes first, as in an argument vector, and the files keep the order the
    // caller gave, the module before the data that uses it.
    std::vector<std::string> args{"yanglint"};
    args.insert(args.end(), files.begin(), files.end());
    return tesk_test::run_program(args);
}

// Plain decimal texts, which both read the same way, against yanglint's verdict on instance
// data: the type bounds, left-over characters and decimal64 fraction digits agree.
TEST(QmxNum, DecimalTextsAgreeWithYanglint) {
    tesk_test::TempDir dir;
    const std::string module = dir.file("m.yang");
    // The stream is a temporary, so it is flushed and closed at the end of this statement. A named
    // stream still open at the first yanglint run could leave the module incomplete on disk. The
    // two fraction digits of leaf dec2 have to match the default that qmx_decode_num uses for
    // decimal64, because that call takes no digits.
    std::ofstream(module)
        << "module m { yang-version 1.1; namespace \"urn:t\"; prefix t;\n"
           "leaf int8 { type int8; } leaf int16 { type int16; } leaf int32 { type int32; }\n"
           "leaf int64 { type int64; } leaf uint8 { type uint8; } leaf uint16 { type uint16; }\n"
           "leaf uint32 { type uint32; } leaf uint64 { type uint64; }\n"
           "leaf dec2 { type decimal64 { fraction-digits 2; } } }\n";
    struct {
        const char *leaf;
        qmx_btype_t btyp;  // decimal64 reads with 2 digits
        const char *text;
    } cases[] = {
        {"int8", QMX_BT_INT8, "127"},
        {"int8", QMX_BT_INT8, "128"},
        {"int8", QMX_BT_INT8, "-128"},
        {"int8", QMX_BT_INT8, "-129"},
        {"int8", QMX_BT_INT8, "12a"},
        {"int8", QMX_BT_INT8, "1.5"},
        {"int8", QMX_BT_INT8, "+7"},
        {"int16", QMX_BT_INT16, "32767"},
        {"int16", QMX_BT_INT16, "-32769"},
        {"int32", QMX_BT_INT32, "2147483648"},
        {"int32", QMX_BT_INT32, "-2147483648"},
        {"int64", QMX_BT_INT64, "9223372036854775807"},
        {"int64", QMX_BT_INT64, "9223372036854775808"},
        {"int64", QMX_BT_INT64, "-9223372036854775809"},
        {"uint8", QMX_BT_UINT8, "255"},
        {"uint8", QMX_BT_UINT8, "256"},
        {"uint8", QMX_BT_UINT8, "-1"},
        {"uint16", QMX_BT_UINT16, "65536"},
        {"uint32", QMX_BT_UINT32, "4294967295"},
        {"uint64", QMX_BT_UINT64, "18446744073709551615"},
        {"uint64", QMX_BT_UINT64, "18446744073709551616"},
        {"uint64", QMX_BT_UINT64, "1.0"},
        {"dec2", QMX_BT_DECIMAL64, "3.14"},
        {"dec2", QMX_BT_DECIMAL64, "1.234"},
        {"dec2", QMX_BT_DECIMAL64, "-0.5"},
        {"dec2", QMX_BT_DECIMAL64, "7"},
        {"dec2", QMX_BT_DECIMAL64, "1."},
        {"dec2", QMX_BT_DECIMAL64, "12a"},
        {"dec2", QMX_BT_DECIMAL64, "92233720368547758.07"},
        {"dec2", QMX_BT_DECIMAL64, "92233720368547758.08"},
        {"dec2", QMX_BT_DECIMAL64, "-92233720368547758.08"},
    };
    for (const auto &c : cases) {
        const std::string data = dir.file("d.xml");
        // Each round overwrites the same file, again through a temporary stream so that the text
        // is complete before yanglint starts.
        std::ofstream(data) << "<" << c.leaf << " xmlns=\"urn:t\">" << c.text << "</" << c.leaf << ">\n";
        const int verdict = yanglint({module, data});
        // The skip leaves the whole test at the first row that cannot be run, so a machine without
        // yanglint reports a skip and not a list of failures.
        if (verdict == -1) {
            GTEST_SKIP() << "yanglint is not available";
        }
        qmx_num_t n{};
        const status_t res = qmx_decode_num(X(c.text), c.btyp, &n);
        // Only acceptance is compared: exit status 0 must go with NO_ERR and any other with some
        // error. Which error it is does not matter here, as the other tables check the codes.
        EXPECT_EQ(res == NO_ERR, verdict == 0) << c.leaf << " " << c.text << ": status " << res;
    }
}

TEST(QmxNum, Decimal64ParseTable) {
    // The zeroes column counts the zeros before the first significant digit, including the one
    // before the point, for non-zero values below one. "0.05" at 3 digits is 0.050, so val is 50
    // and zeroes is 2; numbers from one upwards, and zero itself, have 0. Too many fraction digits
    // are refused rather than rounded. At 2 digits the limits are the int64 bounds divided by 100,
    // so the negative side reaches .08 and the positive side only .07. Empty text is accepted as
    // zero here, unlike in the integer conversions.
    struct {
        const char *text;
        uint8_t digits;
        status_t res;
        int64_t val;
        uint8_t zeroes;
        const char *printed;  // null: not checked
    } cases[] = {
        {"3.14", 2, NO_ERR, 314, 0, "3.14"},
        {"0.05", 3, NO_ERR, 50, 2, "0.05"},
        {"0.5", 1, NO_ERR, 5, 1, "0.5"},
        {"-0.5", 1, NO_ERR, -5, 1, "-0.5"},
        {"-0.005", 3, NO_ERR, -5, 3, "-0.005"},
        {"-1.25", 2, NO_ERR, -125, 0, "-1.25"},
        {"1.234", 2, ERR_DECIMAL64_FRACTION_PRECISION_OVERFLOW, 0, 0, nullptr},
        {"1.5", 0, ERR_DECIMAL64_FRACTION_PRECISION_OVERFLOW, 0, 0, nullptr},
        {"7", 3, NO_ERR, 7000, 0, "7.0"},
        {"0", 2, NO_ERR, 0, 0, "0.0"},
        {"0.000", 3, NO_ERR, 0, 0, "0.0"},
        {"", 2, NO_ERR, 0, 0, "0.0"},
        {"+2.5", 1, NO_ERR, 25, 0, "2.5"},
        {".5", 1, NO_ERR, 5, 1, "0.5"},
        {"1.", 2, ERR_INVALID_NUMBER, 0, 0, nullptr},
        {"1.5a", 2, ERR_INVALID_NUMBER, 0, 0, nullptr},
        {"1.-5", 2, ERR_INVALID_NUMBER, 0, 0, nullptr},
        {"1a", 2, ERR_INVALID_NUMBER, 0, 0, nullptr},
        {"12345678901234567890123456789012345678901", 2, ERR_SYS_BUFFER_OVERFLOW_ERROR, 0, 0, nullptr},
        {"-0.000000000000000001", 18, NO_ERR, -1, 18, "-0.000000000000000001"},
        {"0000000000000000000000000000000000001.5", 1, NO_ERR, 15, 0, "1.5"},
        {"92233720368547758.07", 2, NO_ERR, INT64_MAX, 0, "92233720368547758.07"},
        {"92233720368547758.08", 2, ERR_DECIMAL64_BASE_NUMBER_OVERFLOW, 0, 0, nullptr},
        {"-92233720368547758.08", 2, NO_ERR, INT64_MIN, 0, "-92233720368547758.08"},
        {"92233720368547759", 2, ERR_DECIMAL64_BASE_NUMBER_OVERFLOW, 0, 0, nullptr},
        {"99999999999999999999", 1, ERR_DECIMAL64_BASE_NUMBER_OVERFLOW, 0, 0, nullptr},
        {"0x10", 2, NO_ERR, 1600, 0, "16.0"},
        // Leading zeros do not make a decimal64 octal.
        {"012", 2, NO_ERR, 1200, 0, "12.0"},
        {"-010", 1, NO_ERR, -100, 0, "-10.0"},
        {"019", 1, NO_ERR, 190, 0, "19.0"},
    };
    for (const auto &c : cases) {
        // The number starts with digits and zeroes of 9, so the checks below also prove that a
        // successful decode overwrites both and does not just set val.
        qmx_num_t n = dec(777, 9, 9);
        EXPECT_EQ(qmx_decode_dec64(X(c.text), c.digits, &n), c.res) << c.text << "/" << int(c.digits);
        if (c.res != NO_ERR) {
            EXPECT_EQ(n.dec.val, 777) << "number changed on failure: " << c.text;
            continue;
        }
        EXPECT_EQ(n.dec.val, c.val) << c.text;
        EXPECT_EQ(n.dec.digits, c.digits) << c.text;
        EXPECT_EQ(n.dec.zeroes, c.zeroes) << c.text;
        // The printer rejects a decimal64 with 0 digits, so printing makes sense only for rows
        // with at least one.
        if (c.printed != nullptr && c.digits > 0) {
            EXPECT_EQ(print(n, QMX_BT_DECIMAL64), c.printed) << c.text;
        }
    }
    qmx_num_t n{};
    EXPECT_EQ(qmx_convert_dec64(X("0.05"), QMX_NF_NONE, 3, &n), NO_ERR);
    EXPECT_EQ(n.dec.val, 50);
    // 18 fraction digits is the most accepted, as the rows above use, so 19 is an invalid value.
    EXPECT_EQ(qmx_convert_dec64(X("1"), QMX_NF_NONE, 19, &n), ERR_INVALID_VALUE);
    // Even an explicit octal format does not change the base for decimal64: "012" at one digit
    // gives 120, twelve, and not 100.
    EXPECT_EQ(qmx_convert_dec64(X("012"), QMX_NF_OCTAL, 1, &n), NO_ERR);
    EXPECT_EQ(n.dec.val, 120);
    EXPECT_EQ(qmx_convert_dec64(nullptr, QMX_NF_NONE, 2, &n), ERR_MISSING_PARAMETER);
}

TEST(QmxNum, Decimal64PrintTable) {
    // Trailing zeros of the fraction are dropped, but one digit after the point always stays: 150
    // at 2 digits prints as "1.5" and 100 as "1.0". The INT64_MIN row matters because its positive
    // counterpart does not fit in an int64_t, so a printer that simply negated the value would
    // overflow.
    struct {
        int64_t val;
        uint8_t digits;
        const char *text;
    } cases[] = {
        {150, 2, "1.5"},
        {100, 2, "1.0"},
        {0, 2, "0.0"},
        {-150, 2, "-1.5"},
        {5, 3, "0.005"},
        {50, 3, "0.05"},
        {123456, 3, "123.456"},
        {-1, 18, "-0.000000000000000001"},
        {INT64_MIN, 18, "-9.223372036854775808"},
    };
    for (const auto &c : cases) {
        // zeroes left at 0: the printer must still place the leading zeros of numbers below one
        EXPECT_EQ(print(dec(c.val, c.digits), QMX_BT_DECIMAL64), c.text) << c.val << "/" << int(c.digits);
    }
    // A decimal64 needs at least one fraction digit to print, so 0 digits ends in an internal
    // value error and the "<err>" text.
    status_t res = NO_ERR;
    EXPECT_EQ(print(dec(5, 0), QMX_BT_DECIMAL64, &res), "<err>");
    EXPECT_EQ(res, ERR_INT_INVALID_VALUE);
}

TEST(QmxNum, IntegerPrintTable) {
    // The member follows the type: i for signed types up to 32 bits, u for the unsigned ones, l
    // and ul for 64 bits. Filling the wrong member would test some other value.
    qmx_num_t n{};
    n.i = -128;
    EXPECT_EQ(print(n, QMX_BT_INT8), "-128");
    n.u = 4294967295u;
    EXPECT_EQ(print(n, QMX_BT_UINT32), "4294967295");
    n.l = INT64_MIN;
    EXPECT_EQ(print(n, QMX_BT_INT64), "-9223372036854775808");
    n.ul = UINT64_MAX;
    EXPECT_EQ(print(n, QMX_BT_UINT64), "18446744073709551615");
    // The length is set to 0 for a type that cannot be printed, even when there is no buffer and
    // the length came in as 5.
    uint32_t len = 5;
    EXPECT_EQ(qmx_sprintf_num(nullptr, &n, QMX_BT_STRING, &len), ERR_INT_INVALID_VALUE);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(qmx_sprintf_num(nullptr, nullptr, QMX_BT_INT8, &len), ERR_MISSING_PARAMETER);
}

// The arguments are exponent, mantissa and digits, and the stored value is the mantissa times ten
// to the power exponent plus digits. For 2, 3 and 1 that is 3 times 1000, or 3000. A negative sum
// divides instead, and only when nothing is lost: 12300 by 100 gives 123, but 12345 would leave 45
// behind.
TEST(QmxNum, MakeDec64) {
    qmx_num_t n{};
    EXPECT_EQ(qmx_make_dec64(-2, 314, 2, &n), NO_ERR);
    EXPECT_EQ(n.dec.val, 314);
    EXPECT_EQ(qmx_make_dec64(-3, 50, 3, &n), NO_ERR);  // 0.050
    EXPECT_EQ(n.dec.val, 50);
    EXPECT_EQ(n.dec.zeroes, 2);
    EXPECT_EQ(qmx_make_dec64(2, 3, 1, &n), NO_ERR);  // 300.0
    EXPECT_EQ(n.dec.val, 3000);
    EXPECT_EQ(qmx_make_dec64(-4, 12300, 2, &n), NO_ERR);  // 1.2300 -> 1.23
    EXPECT_EQ(n.dec.val, 123);
    EXPECT_EQ(qmx_make_dec64(-4, 12345, 2, &n), ERR_INVALID_VALUE);  // would drop 45
    // Exponent 18 is within the accepted range and fails only because 18 plus 2 asks for ten to
    // the power 20, which overflows. Exponent 19, further down, is refused as an argument and so
    // gets a different status.
    EXPECT_EQ(qmx_make_dec64(18, 1, 2, &n), ERR_DECIMAL64_BASE_NUMBER_OVERFLOW);
    EXPECT_EQ(qmx_make_dec64(0, INT64_MAX, 1, &n), ERR_DECIMAL64_BASE_NUMBER_OVERFLOW);
    EXPECT_EQ(qmx_make_dec64(0, 1, 0, &n), ERR_INVALID_VALUE);
    EXPECT_EQ(qmx_make_dec64(19, 1, 2, &n), ERR_INVALID_VALUE);
    // A null target gives ERR_OPERATION_FAILED here, not the ERR_MISSING_PARAMETER that the
    // conversions from text return.
    EXPECT_EQ(qmx_make_dec64(0, 1, 2, nullptr), ERR_OPERATION_FAILED);
}

// The sign travels apart from the magnitude, so 128 is valid for int8 only when negative, and
// 9223372036854775808 with the sign gives INT64_MIN. Values that do not fit yield
// ERR_INVALID_VALUE, where conversion from text yields ERR_VALUE_NOT_IN_RANGE. Decimal64 and
// float64 are not supported by this call.
TEST(QmxNum, ConvertMagnitude) {
    struct {
        uint64_t mag;
        bool neg;
        qmx_btype_t btyp;
        status_t res;
        int64_t value;
    } cases[] = {
        {127, false, QMX_BT_INT8, NO_ERR, 127},
        {128, true, QMX_BT_INT8, NO_ERR, -128},
        {128, false, QMX_BT_INT8, ERR_INVALID_VALUE, 0},
        {32768, true, QMX_BT_INT16, NO_ERR, -32768},
        {2147483648ULL, true, QMX_BT_INT32, NO_ERR, INT32_MIN},
        {9223372036854775808ULL, true, QMX_BT_INT64, NO_ERR, INT64_MIN},
        {9223372036854775808ULL, false, QMX_BT_INT64, ERR_INVALID_VALUE, 0},
        {255, false, QMX_BT_UINT8, NO_ERR, 255},
        {256, false, QMX_BT_UINT8, ERR_INVALID_VALUE, 0},
        {1, true, QMX_BT_UINT32, ERR_INVALID_VALUE, 0},
        {1, false, QMX_BT_DECIMAL64, ERR_OPERATION_FAILED, 0},
        {1, false, QMX_BT_FLOAT64, ERR_OPERATION_FAILED, 0},
    };
    for (const auto &c : cases) {
        qmx_num_t n{};
        EXPECT_EQ(qmx_convert_magnitude(&n, c.mag, c.neg, c.btyp), c.res) << c.mag;
        if (c.res == NO_ERR) {
            EXPECT_EQ(qmx_cvt_to_int64(&n, c.btyp), c.value);
        }
    }
    qmx_num_t n{};
    EXPECT_EQ(qmx_convert_magnitude(&n, UINT64_MAX, false, QMX_BT_UINT64), NO_ERR);
    EXPECT_EQ(n.ul, UINT64_MAX);
}

TEST(QmxNum, CastTable) {
    qmx_num_t src{};
    qmx_num_t dst{};

    src.i = 7;
    // For a cast to decimal64 the digits of the target are an input: they must be set beforehand
    // and decide the scale, so 7 at 3 digits becomes 7000.
    dst.dec.digits = 3;
    EXPECT_EQ(qmx_cast_num(&src, QMX_BT_INT32, &dst, QMX_BT_DECIMAL64), NO_ERR);
    EXPECT_EQ(dst.dec.val, 7000);
    EXPECT_EQ(print(dst, QMX_BT_DECIMAL64), "7.0");

    dst = qmx_num_t{};  // no digits: two are assumed
    EXPECT_EQ(qmx_cast_num(&src, QMX_BT_INT32, &dst, QMX_BT_DECIMAL64), NO_ERR);
    EXPECT_EQ(dst.dec.digits, 2);
    EXPECT_EQ(dst.dec.val, 700);

    // The fraction is cut off towards zero in both directions: 123.45 becomes 123 and -123.45
    // becomes -123, where flooring would give -124.
    src = dec(12345, 2);
    EXPECT_EQ(qmx_cast_num(&src, QMX_BT_DECIMAL64, &dst, QMX_BT_INT64), NO_ERR);
    EXPECT_EQ(dst.l, 123);
    src = dec(-12345, 2);
    EXPECT_EQ(qmx_cast_num(&src, QMX_BT_DECIMAL64, &dst, QMX_BT_INT64), NO_ERR);
    EXPECT_EQ(dst.l, -123);
    EXPECT_EQ(qmx_cast_num(&src, QMX_BT_DECIMAL64, &dst, QMX_BT_UINT64), ERR_VALUE_NOT_IN_RANGE);
    EXPECT_EQ(qmx_cast_num(&src, QMX_BT_DECIMAL64, &dst, QMX_BT_FLOAT64), NO_ERR);
    EXPECT_DOUBLE_EQ(dst.d, -123.45);
    // The value -123 would fit an int32, so it is the pair of types that is refused here, not the
    // number. The same holds for the casts from float64 to int8 and decimal64 below, where 5.0
    // would fit.
    EXPECT_EQ(qmx_cast_num(&src, QMX_BT_DECIMAL64, &dst, QMX_BT_INT32), ERR_INVALID_VALUE);
    src = dec(5, 0);
    EXPECT_EQ(qmx_cast_num(&src, QMX_BT_DECIMAL64, &dst, QMX_BT_INT64), ERR_INVALID_VALUE);

    src.d = 5.0;
    EXPECT_EQ(qmx_cast_num(&src, QMX_BT_FLOAT64, &dst, QMX_BT_INT8), ERR_INVALID_VALUE);
    EXPECT_EQ(qmx_cast_num(&src, QMX_BT_FLOAT64, &dst, QMX_BT_DECIMAL64), ERR_INVALID_VALUE);
    EXPECT_EQ(qmx_cast_num(&src, QMX_BT_FLOAT64, &dst, QMX_BT_INT64), NO_ERR);
    EXPECT_EQ(dst.l, 5);
    // 1e19 lies between the largest int64, about 9.22e18, and the largest uint64, about 1.84e19,
    // so one cast must fail and the other succeed.
    src.d = 1e19;
    EXPECT_EQ(qmx_cast_num(&src, QMX_BT_FLOAT64, &dst, QMX_BT_INT64), ERR_VALUE_NOT_IN_RANGE);
    EXPECT_EQ(qmx_cast_num(&src, QMX_BT_FLOAT64, &dst, QMX_BT_UINT64), NO_ERR);
    EXPECT_EQ(dst.ul, 10000000000000000000ULL);
    // NaN has no integer value and is reported as out of range.
    qmx_set_num_nan(&src, QMX_BT_FLOAT64);
    EXPECT_EQ(qmx_cast_num(&src, QMX_BT_FLOAT64, &dst, QMX_BT_INT64), ERR_VALUE_NOT_IN_RANGE);

    src.l = 300;
    EXPECT_EQ(qmx_cast_num(&src, QMX_BT_INT64, &dst, QMX_BT_INT8), ERR_INVALID_VALUE);
    src.l = -1;
    EXPECT_EQ(qmx_cast_num(&src, QMX_BT_INT64, &dst, QMX_BT_UINT64), ERR_VALUE_NOT_IN_RANGE);
    // The largest uint64 exceeds the signed 64-bit storage of int64 and decimal64, even before any
    // scaling. Float64 accepts it but rounds it to 2 to the power 64; the literal in the last
    // check rounds the same way.
    src.ul = UINT64_MAX;
    EXPECT_EQ(qmx_cast_num(&src, QMX_BT_UINT64, &dst, QMX_BT_INT64), ERR_VALUE_NOT_IN_RANGE);
    EXPECT_EQ(qmx_cast_num(&src, QMX_BT_UINT64, &dst, QMX_BT_DECIMAL64), ERR_VALUE_NOT_IN_RANGE);
    EXPECT_EQ(qmx_cast_num(&src, QMX_BT_UINT64, &dst, QMX_BT_FLOAT64), NO_ERR);
    EXPECT_DOUBLE_EQ(dst.d, 18446744073709551615.0);
}

TEST(QmxNum, CastsAtTheLimits) {
    // Rows sit on both sides of each limit and mix signedness: a negative source must be refused
    // by unsigned targets rather than wrapped, and a uint32 of 4294967295 must stay positive when
    // widened to int64.
    struct {
        qmx_btype_t from;
        int64_t value;  // held in the member of 'from'
        qmx_btype_t to;
        status_t res;
        int64_t result;
    } cases[] = {
        {QMX_BT_INT32, 127, QMX_BT_INT8, NO_ERR, 127},
        {QMX_BT_INT32, 128, QMX_BT_INT8, ERR_VALUE_NOT_IN_RANGE, 0},
        {QMX_BT_INT32, -128, QMX_BT_INT8, NO_ERR, -128},
        {QMX_BT_INT32, -129, QMX_BT_INT8, ERR_VALUE_NOT_IN_RANGE, 0},
        {QMX_BT_INT16, -1, QMX_BT_UINT8, ERR_VALUE_NOT_IN_RANGE, 0},
        {QMX_BT_INT16, -1, QMX_BT_UINT64, ERR_VALUE_NOT_IN_RANGE, 0},
        {QMX_BT_INT32, -1, QMX_BT_INT64, NO_ERR, -1},
        {QMX_BT_UINT32, 4294967295LL, QMX_BT_INT32, ERR_VALUE_NOT_IN_RANGE, 0},
        {QMX_BT_UINT32, 4294967295LL, QMX_BT_INT64, NO_ERR, 4294967295LL},
        {QMX_BT_UINT32, 4294967295LL, QMX_BT_UINT64, NO_ERR, 4294967295LL},
        {QMX_BT_UINT16, 65535, QMX_BT_UINT8, ERR_VALUE_NOT_IN_RANGE, 0},
        {QMX_BT_UINT8, 255, QMX_BT_INT16, NO_ERR, 255},
        {QMX_BT_INT64, INT64_MAX, QMX_BT_UINT64, NO_ERR, INT64_MAX},
        {QMX_BT_INT64, INT64_MIN, QMX_BT_INT64, NO_ERR, INT64_MIN},
    };
    for (const auto &c : cases) {
        qmx_num_t src{};
        // The value has to go into the member that the source type reads: l for int64, u for the
        // unsigned types up to 32 bits and i for the rest. A new source type in the table, such as
        // uint64, needs its own branch.
        if (c.from == QMX_BT_INT64) {
            src.l = c.value;
        } else if (c.from == QMX_BT_UINT32 || c.from == QMX_BT_UINT16 || c.from == QMX_BT_UINT8) {
            src.u = static_cast<uint32_t>(c.value);
        } else {
            src.i = static_cast<int32_t>(c.value);
        }
        qmx_num_t dst{};
        EXPECT_EQ(qmx_cast_num(&src, c.from, &dst, c.to), c.res) << c.value << " " << c.from << "->" << c.to;
        if (c.res == NO_ERR) {
            EXPECT_EQ(qmx_cvt_to_int64(&dst, c.to), c.result);
        }
    }
    // decimal64 scaling that would overflow is refused, not wrapped
    qmx_num_t src{};
    src.l = 100;
    qmx_num_t dst{};
    // With 17 digits the factor is ten to the power 17, so 100 would become 1e19 and overflow,
    // while 92 becomes 9.2e18 and still fits.
    dst.dec.digits = 17;
    EXPECT_EQ(qmx_cast_num(&src, QMX_BT_INT64, &dst, QMX_BT_DECIMAL64), ERR_VALUE_NOT_IN_RANGE);
    // The target is not reset between the two casts, so this one also shows that the failed cast
    // left its 17 digits in place.
    src.l = 92;
    EXPECT_EQ(qmx_cast_num(&src, QMX_BT_INT64, &dst, QMX_BT_DECIMAL64), NO_ERR);
    EXPECT_EQ(dst.dec.val, 9200000000000000000LL);
    // INT32_MIN times ten to the power 9 is about -2.1e18 and fits; with one digit more it is
    // about -2.1e19 and does not.
    src.i = INT32_MIN;
    dst = qmx_num_t{};
    dst.dec.digits = 9;
    EXPECT_EQ(qmx_cast_num(&src, QMX_BT_INT32, &dst, QMX_BT_DECIMAL64), NO_ERR);
    EXPECT_EQ(dst.dec.val, static_cast<int64_t>(INT32_MIN) * 1000000000LL);
    dst.dec.digits = 10;
    EXPECT_EQ(qmx_cast_num(&src, QMX_BT_INT32, &dst, QMX_BT_DECIMAL64), ERR_VALUE_NOT_IN_RANGE);

    EXPECT_EQ(qmx_cast_num(nullptr, QMX_BT_INT8, &dst, QMX_BT_INT8), ERR_MISSING_PARAMETER);
    EXPECT_EQ(qmx_cast_num(&src, QMX_BT_STRING, &dst, QMX_BT_INT8), ERR_INT_INVALID_VALUE);
    EXPECT_EQ(qmx_cast_num(&src, QMX_BT_INT8, &dst, QMX_BT_BOOLEAN), ERR_INT_INVALID_VALUE);
}

TEST(QmxNum, CompareTable) {
    // Numbers with different digits must be compared by value, not by their stored integers. Here
    // 1.5 is stored as 15 and 1.25 as 125, so comparing the raw values would give the wrong order,
    // and 150 at 2 digits must equal 15 at 1.
    qmx_num_t a = dec(-50, 3);  // -0.05
    qmx_num_t b = dec(-5, 1);   // -0.5
    EXPECT_EQ(qmx_compare_nums(&a, &b, QMX_BT_DECIMAL64), 1);
    a = dec(15, 1);
    b = dec(125, 2);
    EXPECT_EQ(qmx_compare_nums(&a, &b, QMX_BT_DECIMAL64), 1);
    EXPECT_EQ(qmx_compare_nums(&b, &a, QMX_BT_DECIMAL64), -1);
    a = dec(150, 2);
    b = dec(15, 1);
    EXPECT_EQ(qmx_compare_nums(&a, &b, QMX_BT_DECIMAL64), 0);
    a = dec(-150, 2);
    b = dec(-100, 2);
    EXPECT_EQ(qmx_compare_nums(&a, &b, QMX_BT_DECIMAL64), -1);

    a.i = -1;
    b.i = 1;
    EXPECT_EQ(qmx_compare_nums(&a, &b, QMX_BT_INT32), -1);
    // the same bits as unsigned: 0xFFFFFFFF is the larger
    EXPECT_EQ(qmx_compare_nums(&a, &b, QMX_BT_UINT32), 1);
    a.l = -1;
    b.l = 1;
    EXPECT_EQ(qmx_compare_nums(&a, &b, QMX_BT_INT64), -1);
    EXPECT_EQ(qmx_compare_nums(&a, &b, QMX_BT_UINT64), 1);
    a.d = 1.25;
    b.d = 1.5;
    EXPECT_EQ(qmx_compare_nums(&a, &b, QMX_BT_FLOAT64), -1);
    // NaN ranks above an ordinary number and equals itself, unlike the comparison operators on
    // double, which gives it a fixed place in an ordering.
    qmx_set_num_nan(&a, QMX_BT_FLOAT64);
    EXPECT_EQ(qmx_compare_nums(&a, &b, QMX_BT_FLOAT64), 1);
    EXPECT_EQ(qmx_compare_nums(&a, &a, QMX_BT_FLOAT64), 0);
    // A missing operand gives 0, the same result as equal numbers, so callers that must tell the
    // two apart need their own null check.
    EXPECT_EQ(qmx_compare_nums(&a, nullptr, QMX_BT_FLOAT64), 0);
}

TEST(QmxNum, SpecialValues) {
    const qmx_btype_t all[] = {QMX_BT_INT8,   QMX_BT_INT16,  QMX_BT_INT32,  QMX_BT_INT64,     QMX_BT_UINT8,
                               QMX_BT_UINT16, QMX_BT_UINT32, QMX_BT_UINT64, QMX_BT_DECIMAL64, QMX_BT_FLOAT64};
    for (qmx_btype_t t : all) {
        qmx_num_t n{};
        // The digits are set before the minimum and maximum are stored, because decimal64 needs a
        // scale that the setters do not take as an argument. For the other types the stored value
        // replaces whatever this leaves.
        n.dec.digits = 2;
        qmx_set_num_min(&n, t);
        EXPECT_TRUE(qmx_is_min(&n, t)) << t;
        EXPECT_FALSE(qmx_is_max(&n, t)) << t;
        qmx_num_t m{};
        m.dec.digits = 2;
        qmx_set_num_max(&m, t);
        EXPECT_TRUE(qmx_is_max(&m, t)) << t;
        EXPECT_EQ(qmx_compare_nums(&n, &m, t), -1) << t;
        qmx_set_num_zero(&m, t);
        EXPECT_TRUE(qmx_num_zero(&m, t)) << t;
        qmx_set_num_one(&m, t);
        EXPECT_FALSE(qmx_num_zero(&m, t)) << t;
        // Zero and one are written over the maximum already in the number, so left-over bits from
        // it would show up in these checks.
        EXPECT_EQ(qmx_cvt_to_int64(&m, t), 1) << t;
        EXPECT_FALSE(qmx_num_is_nan(&m, t)) << t;
    }
    qmx_num_t n{};
    n.dec.digits = 3;
    // One in decimal64 is ten to the power digits, so the digits already in the number must
    // survive: 3 digits give 1000.
    qmx_set_num_one(&n, QMX_BT_DECIMAL64);
    EXPECT_EQ(n.dec.val, 1000);
    EXPECT_EQ(n.dec.digits, 3);
    qmx_set_num_max(&n, QMX_BT_INT8);
    EXPECT_EQ(n.i, 127);
    qmx_set_num_max(&n, QMX_BT_UINT16);
    EXPECT_EQ(n.u, 65535u);
    qmx_set_num_min(&n, QMX_BT_INT16);
    EXPECT_EQ(n.i, -32768);
    // a non-numeric type stores nothing
    n.u = 9;
    qmx_set_num_zero(&n, QMX_BT_STRING);
    EXPECT_EQ(n.u, 9u);
    // A non-numeric type is never zero, so a false result does not mean that the number holds
    // something else.
    EXPECT_FALSE(qmx_num_zero(&n, QMX_BT_STRING));

    qmx_init_num(&n);
    // All three members are non-zero first, so cleaning has something to erase. The last call only
    // has to return when given no number.
    n.dec = {123, 2, 1};
    qmx_clean_num(QMX_BT_DECIMAL64, &n);
    EXPECT_EQ(n.dec.val, 0);
    EXPECT_EQ(n.dec.digits, 0);
    qmx_clean_num(QMX_BT_NONE, nullptr);
}

TEST(QmxNum, CopyAndIntegralParts) {
    qmx_num_t a = dec(-12345, 3, 0);
    qmx_num_t b{};
    EXPECT_EQ(qmx_copy_num(&a, &b, QMX_BT_DECIMAL64), NO_ERR);
    EXPECT_EQ(b.dec.val, -12345);
    EXPECT_EQ(b.dec.digits, 3);
    // Both parts are cut towards zero and keep the sign: -12.345 splits into -12 and -345, and -12
    // times 1000 plus -345 gives the stored -12345 again.
    EXPECT_EQ(qmx_get_dec64_base(&a), -12);
    EXPECT_EQ(qmx_get_dec64_fraction(&a), -345);
    EXPECT_FALSE(qmx_num_is_integral(&a, QMX_BT_DECIMAL64));
    a = dec(12000, 3);
    EXPECT_TRUE(qmx_num_is_integral(&a, QMX_BT_DECIMAL64));
    // With 0 digits the number is not treated as a valid decimal64 and so is not integral, yet the
    // base part still returns the whole value and the fraction is 0.
    a = dec(7, 0);
    EXPECT_FALSE(qmx_num_is_integral(&a, QMX_BT_DECIMAL64));
    EXPECT_EQ(qmx_get_dec64_base(&a), 7);
    EXPECT_EQ(qmx_get_dec64_fraction(&a), 0);
    EXPECT_EQ(qmx_copy_num(&a, nullptr, QMX_BT_INT8), ERR_MISSING_PARAMETER);
    EXPECT_EQ(qmx_copy_num(&a, &b, QMX_BT_ENUM), ERR_INT_INVALID_VALUE);
}

TEST(QmxNum, FloorCeilingRound) {
    // Halves round towards positive infinity, so 2.5 becomes 3 but -2.5 becomes -2, not -3. The
    // expected -0.0 equals 0.0 in these comparisons, so the sign of a zero result is not checked.
    struct {
        double x, fl, ce, ro;
    } fcases[] = {
        {2.5, 2, 3, 3}, {-2.5, -3, -2, -2}, {-0.4, -1, -0.0, -0.0}, {7, 7, 7, 7}, {1.49, 1, 2, 1},
    };
    for (const auto &c : fcases) {
        qmx_num_t s{};
        s.d = c.x;
        qmx_num_t d{};
        // A fatal check is used because the next line reads the result, which means nothing if the
        // call failed.
        ASSERT_EQ(qmx_num_floor(&s, &d, QMX_BT_FLOAT64), NO_ERR);
        EXPECT_EQ(d.d, c.fl) << c.x;
        ASSERT_EQ(qmx_num_ceiling(&s, &d, QMX_BT_FLOAT64), NO_ERR);
        EXPECT_EQ(d.d, c.ce) << c.x;
        ASSERT_EQ(qmx_round_num(&s, &d, QMX_BT_FLOAT64), NO_ERR);
        EXPECT_EQ(d.d, c.ro) << c.x;
    }
    // The same rules on values stored with 2 digits: -250 is -2.5 and rounds up to -200, while
    // -251 is past the half and goes to -300. The results keep the scale of the source, so whole
    // numbers stay multiples of 100.
    struct {
        int64_t val, fl, ce, ro;
    } dcases[] = {
        {250, 200, 300, 300}, {-250, -300, -200, -200}, {-251, -300, -200, -300}, {149, 100, 200, 100},
        {0, 0, 0, 0},
    };
    for (const auto &c : dcases) {
        qmx_num_t s = dec(c.val, 2);
        qmx_num_t d{};
        ASSERT_EQ(qmx_num_floor(&s, &d, QMX_BT_DECIMAL64), NO_ERR);
        EXPECT_EQ(d.dec.val, c.fl) << c.val;
        EXPECT_EQ(d.dec.digits, 2);
        ASSERT_EQ(qmx_num_ceiling(&s, &d, QMX_BT_DECIMAL64), NO_ERR);
        EXPECT_EQ(d.dec.val, c.ce) << c.val;
        ASSERT_EQ(qmx_round_num(&s, &d, QMX_BT_DECIMAL64), NO_ERR);
        EXPECT_EQ(d.dec.val, c.ro) << c.val;
    }
    // The number is 92233720368547758.07, and its ceiling ending in 759 would need
    // 9223372036854775900 in storage, which is more than an int64 holds.
    qmx_num_t s = dec(INT64_MAX, 2);
    qmx_num_t d{};
    EXPECT_EQ(qmx_num_ceiling(&s, &d, QMX_BT_DECIMAL64), ERR_VALUE_NOT_IN_RANGE);
    // Integers have nothing to round and are just copied to the target.
    s.i = -5;
    EXPECT_EQ(qmx_round_num(&s, &d, QMX_BT_INT8), NO_ERR);
    EXPECT_EQ(d.i, -5);
    EXPECT_EQ(qmx_num_floor(nullptr, &d, QMX_BT_INT8), ERR_MISSING_PARAMETER);
}

// Builds a one-token chain so the cursor sits on a token of the given type.
class TokenChain {
public:
    // Clears both structures so that unset fields are zero, then points the cursor at the token
    // held in the same object. The text is not copied and must outlive the object, as string
    // literals do. Copying a TokenChain would leave the new cursor pointing at the token of the
    // old one.
    TokenChain(tk_type_t typ, const char *val) {
        memset(&chain_, 0, sizeof chain_);
        memset(&tok_, 0, sizeof tok_);
        tok_.typ = typ;
        tok_.val = const_cast<xmlChar *>(X(val));
        tok_.len = static_cast<uint32_t>(strlen(val));
        chain_.cur = &tok_;
    }
    tk_chain_t *get() { return &chain_; }

private:
    tk_chain_t chain_;
    tk_token_t tok_;
};

// The integer and float64 conversion looks at the text as well as the token type: "017" in a
// decimal token is still octal 15, and a quoted "0x10" is read as 16. Decimal64 is refused there
// even for a plain number, because the fraction digits must come through qmx_convert_tkdec64.
TEST(QmxNum, FromTokens) {
    qmx_num_t n{};
    TokenChain hex(TK_TT_HNUM, "0x1F");
    EXPECT_EQ(qmx_convert_tknum(hex.get(), QMX_BT_UINT8, &n), NO_ERR);
    EXPECT_EQ(n.u, 31u);
    TokenChain oct(TK_TT_DNUM, "017");
    EXPECT_EQ(qmx_convert_tknum(oct.get(), QMX_BT_INT32, &n), NO_ERR);
    EXPECT_EQ(n.i, 15);
    TokenChain dnum(TK_TT_DNUM, "42");
    EXPECT_EQ(qmx_convert_tknum(dnum.get(), QMX_BT_INT64, &n), NO_ERR);
    EXPECT_EQ(n.l, 42);
    EXPECT_EQ(qmx_convert_tknum(dnum.get(), QMX_BT_DECIMAL64, &n), ERR_WRONG_DATA_TYPE);
    TokenChain real(TK_TT_RNUM, "2.5");
    EXPECT_EQ(qmx_convert_tknum(real.get(), QMX_BT_INT32, &n), ERR_WRONG_NUMBER_TYPE);
    EXPECT_EQ(qmx_convert_tknum(real.get(), QMX_BT_FLOAT64, &n), NO_ERR);
    EXPECT_DOUBLE_EQ(n.d, 2.5);
    TokenChain str(TK_TT_QSTRING, "0x10");
    EXPECT_EQ(qmx_convert_tknum(str.get(), QMX_BT_INT16, &n), NO_ERR);
    EXPECT_EQ(n.i, 16);
    EXPECT_EQ(qmx_convert_tknum(nullptr, QMX_BT_INT16, &n), ERR_OPERATION_FAILED);

    EXPECT_EQ(qmx_convert_tkdec64(real.get(), 2, &n), NO_ERR);
    EXPECT_EQ(n.dec.val, 250);
    // A decimal token whose text holds a fraction is still parsed by its text: at 3 digits it
    // gives 50 with two zeros, just as the plain decoder does.
    TokenChain small(TK_TT_DNUM, "0.05");
    EXPECT_EQ(qmx_convert_tkdec64(small.get(), 3, &n), NO_ERR);
    EXPECT_EQ(n.dec.val, 50);
    EXPECT_EQ(n.dec.zeroes, 2);
    EXPECT_EQ(qmx_convert_tkdec64(oct.get(), 1, &n), NO_ERR);  // "017" is seventeen here
    EXPECT_EQ(n.dec.val, 170);
    // The hexadecimal token keeps its base for decimal64, so 0x1F is 31 and is stored as 310 at
    // one digit.
    EXPECT_EQ(qmx_convert_tkdec64(hex.get(), 1, &n), NO_ERR);
    EXPECT_EQ(n.dec.val, 310);
    TokenChain sdec(TK_TT_SQSTRING, "-1.5");
    EXPECT_EQ(qmx_convert_tkdec64(sdec.get(), 2, &n), NO_ERR);
    EXPECT_EQ(n.dec.val, -150);
    EXPECT_EQ(qmx_convert_tkdec64(sdec.get(), 2, nullptr), ERR_MISSING_PARAMETER);
}

TEST(QmxNum, PrintsToFile) {
    tesk_test::TempDir dir;
    const std::string path = dir.file("num.txt");
    // The mode allows both writing and reading, so the output can be read back through the same
    // stream.
    FILE *fp = fopen(path.c_str(), "w+");
    ASSERT_NE(fp, nullptr);
    qmx_num_t n = dec(150, 2);
    qmx_printf_num_ex(&n, QMX_BT_DECIMAL64, LOG_DEBUG_INFO, fp);
    fputc('|', fp);
    // A type that cannot be printed writes a message in place of the number, and the bar written
    // before it shows where the first output ends.
    qmx_printf_num_ex(&n, QMX_BT_STRING, LOG_DEBUG_INFO, fp);
    // A stream must be repositioned between writing and reading, and this also moves it to the
    // start, where the printed text begins.
    rewind(fp);
    char buf[128] = {};
    size_t got = fread(buf, 1, sizeof buf - 1, fp);
    fclose(fp);
    EXPECT_EQ(std::string(buf, got), "1.5|invalid num 'invalid internal value'");
}

}  // namespace
