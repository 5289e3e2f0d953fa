/*
 * Checks what is known about each base type: its names, its range type, the yes or no questions
 * asked of it, and the table of built-in type templates. The classification tests are driven by
 * class_rows, which run_column turns into calls, and they also check whether an internal error was
 * logged. The table tests run in a fixture that sets up the namespaces first, because loaded
 * templates carry a namespace id. Loading also affects number decoding, so load and unload order
 * shows in the decimal test.
 */
#include "typ_base.h"

#include <gtest/gtest.h>

#include <string>

#include "qmx_mem.h"
#include "qmx_num.h"
#include "support/test_util.h"
#include "tk.h"
#include "xmlns.h"

namespace {

using tesk_test::LogCapture;
using tesk_test::S;

TEST(TypBaseNames, EnumerationNamesAndKeywords) {
    EXPECT_STREQ(qmx_get_btyp_string(QMX_BT_NONE), "QMX_BT_NONE");
    EXPECT_STREQ(qmx_get_btyp_string(QMX_BT_INSTANCE_ID), "QMX_BT_INSTANCE_ID");
    EXPECT_STREQ(qmx_get_btyp_string(QMX_BT_INTERN), "QMX_BT_INTERN");
    {
        // Lives in its own block so that the capture covers this one lookup. A value outside the
        // enumeration logs an internal error and still returns printable text, never null.
        LogCapture log;
        EXPECT_STREQ(qmx_get_btyp_string(static_cast<qmx_btype_t>(30)), "--");
        EXPECT_TRUE(log.contains("INTERNAL"));
    }
    EXPECT_STREQ(tk_get_btype_sym(QMX_BT_EXTERN), "extern");
    EXPECT_STREQ(tk_get_btype_sym(QMX_BT_INTERN), "intern");
    EXPECT_STREQ(tk_get_btype_sym(static_cast<qmx_btype_t>(30)), "none");
}

// A range on binary, string or list-of-strings types limits a length, hence uint32. Numeric types
// are ranged in their own type, and types that take no range give QMX_BT_NONE.
TEST(TypBaseNames, RangeType) {
    EXPECT_EQ(typ_get_range_type(QMX_BT_BINARY), QMX_BT_UINT32);
    EXPECT_EQ(typ_get_range_type(QMX_BT_DECIMAL64), QMX_BT_DECIMAL64);
    EXPECT_EQ(typ_get_range_type(QMX_BT_ENUM), QMX_BT_NONE);
    EXPECT_EQ(typ_get_range_type(QMX_BT_STRING), QMX_BT_UINT32);
    EXPECT_EQ(typ_get_range_type(QMX_BT_SLIST), QMX_BT_UINT32);
    EXPECT_EQ(typ_get_range_type(QMX_BT_INT8), QMX_BT_INT8);
    EXPECT_EQ(typ_get_range_type(QMX_BT_FLOAT64), QMX_BT_FLOAT64);
    EXPECT_EQ(typ_get_range_type(QMX_BT_LEAFREF), QMX_BT_NONE);
}

// 'y' TRUE, 'n' FALSE, 'e' internal error and FALSE, '1' TRUE unless YANG 1.0.
struct class_row {
    qmx_btype_t btyp;
    const char *cols;  // simple, XSD simple, key 1.1, key 1.0, union member, XSD list member, children
};

// Each letter stands at the index that run_column switches on. For QMX_BT_EMPTY, "yn1n1nn" reads:
// simple, not XSD simple, a key in 1.1 but not in 1.0, a union member in 1.1, neither an XSD list
// member nor a parent. The last row uses a value outside the enumeration and expects false and an
// error nearly everywhere.
const class_row class_rows[] = {
    {QMX_BT_NONE, "eennnnn"},
    {QMX_BT_ANY, "nnnnnny"},
    {QMX_BT_BITS, "yyyyynn"},
    {QMX_BT_ENUM, "yyyyyyn"},
    {QMX_BT_EMPTY, "yn1n1nn"},
    {QMX_BT_BOOLEAN, "yyyyyyn"},
    {QMX_BT_INT8, "yyyyyyn"},
    {QMX_BT_UINT64, "yyyyyyn"},
    {QMX_BT_DECIMAL64, "yyyyyyn"},
    {QMX_BT_FLOAT64, "yyyyyyn"},
    {QMX_BT_STRING, "yyyyyyn"},
    {QMX_BT_BINARY, "yyyyynn"},
    {QMX_BT_INSTANCE_ID, "yyyyynn"},
    {QMX_BT_UNION, "yyyyynn"},
    {QMX_BT_LEAFREF, "yyyy1nn"},
    {QMX_BT_IDREF, "yyyyyen"},
    {QMX_BT_SLIST, "yyyyeen"},
    {QMX_BT_CONTAINER, "nnnnney"},
    {QMX_BT_CHOICE, "nnnnney"},
    {QMX_BT_CASE, "nnnnney"},
    {QMX_BT_LIST, "nneeeey"},
    {QMX_BT_ANYDATA, "nnnnnny"},
    {QMX_BT_EXTERN, "nneeeen"},
    {QMX_BT_INTERN, "nneeeen"},
    {static_cast<qmx_btype_t>(30), "eeeeeen"},
};

// Columns 2 and 4 depend on the language version; the others ignore it and must answer the same in
// both rounds. A new column needs a case here, a letter in each row and a higher loop bound in the
// test, or the default would answer for it.
bool run_column(int col, int32_t langver, qmx_btype_t btyp) {
    switch (col) {
        case 0:
            return typ_is_simple(btyp);
        case 1:
            return typ_is_xsd_simple(btyp);
        case 2:
            return typ_ok_for_inline_index(langver, btyp);
        case 3:
            return typ_ok_for_inline_index_v1(btyp);
        case 4:
            return typ_ok_for_union(langver, btyp);
        case 5:
            return typ_ok_for_xsdlist(btyp);
        default:
            return typ_has_children(btyp);
    }
}

TEST(TypBaseClass, EveryTestOnEveryKindOfBaseType) {
    for (const class_row &row : class_rows) {
        for (int col = 0; col < 7; ++col) {
            for (int32_t langver : {QMX_YANG_VERSION10, QMX_YANG_VERSION11}) {
                const char want = row.cols[col];
                // A fresh capture for each combination keeps an error logged by one call from
                // being counted for the next.
                LogCapture log;
                const bool got = run_column(col, langver, row.btyp);
                // The letters n and e both expect false; what separates them is the log check
                // below.
                const bool expect_true = want == 'y' || (want == '1' && langver != QMX_YANG_VERSION10);
                EXPECT_EQ(got, expect_true)
                    << "btyp " << row.btyp << " column " << col << " version " << langver;
                EXPECT_EQ(log.contains("INTERNAL"), want == 'e')
                    << "btyp " << row.btyp << " column " << col << " version " << langver;
            }
        }
    }
}

TEST(TypBaseClass, LanguageVersionRows) {
    EXPECT_FALSE(typ_ok_for_union(QMX_YANG_VERSION10, QMX_BT_EMPTY));
    EXPECT_FALSE(typ_ok_for_union(QMX_YANG_VERSION10, QMX_BT_LEAFREF));
    EXPECT_TRUE(typ_ok_for_union(QMX_YANG_VERSION11, QMX_BT_EMPTY));
    EXPECT_TRUE(typ_ok_for_union(QMX_YANG_VERSION11, QMX_BT_LEAFREF));
    EXPECT_TRUE(typ_ok_for_inline_index(QMX_YANG_VERSION11, QMX_BT_EMPTY));
    // The _v1 form takes no version and applies the 1.0 rule, so it refuses what the call above
    // accepts for 1.1.
    EXPECT_FALSE(typ_ok_for_inline_index_v1(QMX_BT_EMPTY));
}

// Pins the numeric values of qmx_btype_t: numbers fill 6 to 15 without a gap, while the
// string-like types are scattered. Inserting or reordering enumerators breaks these expectations.
TEST(TypBaseClass, SmallTests) {
    for (uint32_t v = 0; v <= QMX_LAST_DATATYPE; ++v) {
        const auto btyp = static_cast<qmx_btype_t>(v);
        EXPECT_EQ(typ_is_number(btyp), v >= 6 && v <= 15) << v;
        EXPECT_EQ(typ_is_string(btyp), v == 16 || v == 18 || v == 20 || v == 22) << v;
        EXPECT_EQ(typ_is_enum(btyp), v == 3) << v;
        EXPECT_EQ(typ_is_list(btyp), v == 26) << v;
    }
}

class TypBuiltins : public ::testing::Test {
protected:
    // Does not load the base types, because one test needs to see the table while it is still
    // empty.
    void SetUp() override {
        xmlns_init();
        ASSERT_EQ(xmlns_register_fixed(), NO_ERR);
    }
    void TearDown() override {
        // Runs whether or not the test has loaded or already unloaded the types, so unloading an
        // empty table must be harmless. The types go before the namespaces, the reverse of how
        // they were set up.
        typ_unload_basetypes();
        xmlns_cleanup();
    }
};

TEST_F(TypBuiltins, LoadedOnceWithTheirKeywords) {
    {
        LogCapture log;
        EXPECT_EQ(typ_get_basetype_typ(QMX_BT_ANY), nullptr);  // not loaded yet
        EXPECT_TRUE(log.contains("INTERNAL"));
    }
    ASSERT_EQ(typ_load_basetypes(), NO_ERR);
    // ANY to ANYDATA is the span that has templates. NONE below it and EXTERN above it are refused
    // further down.
    for (uint32_t v = QMX_BT_ANY; v <= QMX_BT_ANYDATA; ++v) {
        const auto btyp = static_cast<qmx_btype_t>(v);
        typ_template_t *typ = typ_get_basetype_typ(btyp);
        ASSERT_NE(typ, nullptr) << v;
        EXPECT_EQ(S(typ->name), tk_get_btype_sym(btyp));
        EXPECT_EQ(typ->nsid, xmlns_xs_id());
        EXPECT_EQ(typ->status, QMX_STATUS_CURRENT);
        EXPECT_EQ(typ->typdef.tclass, TYP_CL_BASE);
        EXPECT_EQ(typ->typdef.iqual, QMX_IQUAL_ONE);
        EXPECT_EQ(typ_get_basetype_typdef(btyp), &typ->typdef);
        EXPECT_EQ(typ_get_basetype(&typ->typdef), btyp);
    }
    // Without this, the comparison in the loop would also hold if both ids were zero.
    EXPECT_NE(xmlns_xs_id(), 0);
    EXPECT_EQ(S(typ_get_basetype_typ(QMX_BT_ANY)->name), "anyxml");

    typ_template_t *first = typ_get_basetype_typ(QMX_BT_STRING);
    // A repeated load succeeds without allocating and leaves the templates in place, so pointers
    // handed out earlier stay valid.
    const uint32_t mallocs = qmx_mem_get_malloc_count();
    EXPECT_EQ(typ_load_basetypes(), NO_ERR);
    EXPECT_EQ(qmx_mem_get_malloc_count(), mallocs);
    EXPECT_EQ(typ_get_basetype_typ(QMX_BT_STRING), first);

    for (qmx_btype_t bad : {QMX_BT_NONE, QMX_BT_EXTERN}) {
        LogCapture log;
        EXPECT_EQ(typ_get_basetype_typ(bad), nullptr);
        EXPECT_EQ(typ_get_basetype_typdef(bad), nullptr);
        EXPECT_TRUE(log.contains("INTERNAL")) << bad;
    }
}

TEST_F(TypBuiltins, UnloadFreesEverythingAndAllowsReload) {
    tesk_test::AllocBalance balance;
    ASSERT_EQ(typ_load_basetypes(), NO_ERR);
    typ_unload_basetypes();
    typ_unload_basetypes();
    ASSERT_EQ(typ_load_basetypes(), NO_ERR);
    EXPECT_NE(typ_get_basetype_typ(QMX_BT_LIST), nullptr);
    // The balance object ends with this body, before TearDown runs, so the test must unload the
    // table itself.
    typ_unload_basetypes();
}

// Loading the type layer lets the number layer read a definition's fraction digits.
TEST_F(TypBuiltins, DecimalTextIsScaledByTheDefinitionsDigits) {
    tesk_test::AllocBalance balance;
    typ_def_t *dec = typ_new_typdef();
    typ_init_simple(dec, QMX_BT_DECIMAL64);
    ASSERT_EQ(typ_set_fraction_digits(dec, 3), NO_ERR);
    // A definition that refers to another one: its digits must be found by following the reference
    // to dec.
    typ_def_t *ref = typ_new_typdef();
    ref->tclass = TYP_CL_REF;
    ref->def.ref.typdef = dec;
    qmx_num_t num{};

    ASSERT_EQ(typ_load_basetypes(), NO_ERR);
    ASSERT_EQ(qmx_decode_num_ex(tesk_test::X("2.5"), QMX_BT_DECIMAL64, &num, dec), NO_ERR);
    // Three fraction digits scale by 1000: 2.5 is stored as 2500, and 0.125 further down as 125.
    EXPECT_EQ(num.dec.val, 2500);
    EXPECT_EQ(num.dec.digits, 3);
    // the definition decides even when the caller names no decimal64 base type
    ASSERT_EQ(qmx_decode_num_ex(tesk_test::X("0.125"), QMX_BT_NONE, &num, ref), NO_ERR);
    EXPECT_EQ(num.dec.val, 125);

    typ_unload_basetypes();
    ASSERT_EQ(qmx_decode_num_ex(tesk_test::X("2.5"), QMX_BT_DECIMAL64, &num, dec), NO_ERR);
    // Once unloaded, the number layer no longer looks into the definition: dec still says 3, but
    // the default digit count is used.
    EXPECT_EQ(num.dec.digits, QMX_DEC64_DEFAULT_DIGITS);

    // The reference does not own its target, so both definitions are freed, each once.
    typ_free_typdef(ref);
    typ_free_typdef(dec);
}

// Every allocation of a load may fail: the load reports it, serves nothing, and a later
// load still builds the whole table without leaking what the failed one made.
TEST_F(TypBuiltins, LoadOutOfMemory) {
    tesk_test::AllocBalance balance;
    // Has no upper bound because the number of allocations is not fixed here. The loop ends at the
    // first n that the load does not reach, which shows as an injected count of zero.
    for (uint32_t n = 1;; ++n) {
        qmx_mem_fail_nth(n);
        const status_t res = typ_load_basetypes();
        // Read before the injection is switched off, as it decides whether this round tested a
        // failure or a full load.
        const bool refused = qmx_mem_get_injected_count() != 0;
        qmx_mem_fail_off();
        if (!refused) {
            EXPECT_EQ(res, NO_ERR);
            break;
        }
        EXPECT_EQ(res, ERR_INT_MALLOC_FAILED) << n;
        {
            LogCapture log;
            EXPECT_EQ(typ_get_basetype_typ(QMX_BT_STRING), nullptr);
        }
        ASSERT_EQ(typ_load_basetypes(), NO_ERR);
        EXPECT_NE(typ_get_basetype_typ(QMX_BT_ANYDATA), nullptr);
        // Empties the table for the next round. Otherwise the next load would find it filled,
        // allocate nothing and end the loop too early.
        typ_unload_basetypes();
    }
    // Releases the table built by the last round, which left the loop before the unload above.
    typ_unload_basetypes();
}

}  // namespace
