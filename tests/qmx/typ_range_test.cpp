/*
 * Checks how the parts of a range are merged and tested for membership, which restrictions a
 * definition shows for itself or through its typedef, and how patterns are screened, compiled and
 * matched. The range tests put parts into a queue owned by the fixture, normalise it and compare
 * the remaining texts, bounds and flags. The pattern tests create a record, compile it, match
 * values against it and free it, since matching needs the outcome of the compile step. At the end,
 * the default pattern flavour is compared with the verdicts of yanglint, if that program can be
 * run.
 */
#include "typ_range.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "qmx/typ_test_builders.h"
#include "qmx_mem.h"
#include "support/run_program.h"
#include "support/test_util.h"
#include "tk.h"
#include "typ_pattern_text.h"

namespace {

using namespace typ_test;
using tesk_test::LogCapture;
using tesk_test::S;
using tesk_test::X;

// Holds a queue of range parts that is set up before each test and emptied after it. TearDown
// leaves the queue empty but usable, so some tests call it halfway to start again with another
// type.
class TypRange : public ::testing::Test {
protected:
    void SetUp() override { dlq_createSQue(&que_); }
    void TearDown() override {
        // Each part is freed with its own base type, because that type tells which member of the
        // number union is in use.
        while (auto *rv = dlq_dequeRec<typ_rangedef_t>(&que_)) {
            typ_free_rangedef(rv, rv->btyp);
        }
    }
    // Appends a part to the fixture's queue, which owns it. Tests may use the returned pointer to
    // complete or query the part, but must not free it.
    typ_rangedef_t *part(qmx_btype_t btyp, const char *text, qmx_num_t lb, qmx_num_t ub, uint8_t flags = 0) {
        return add_part(&que_, btyp, text, lb, ub, flags);
    }
    dlq_hdr_t que_;
    tesk_test::AllocBalance balance_;
};

// The parts touch because 5 + 1 = 6. The first part survives, keeps its lower text "1" and takes
// the upper text "10" and the bound 10 from the second.
TEST_F(TypRange, TouchingIntegerPartsMergeIntoOneText) {
    part(QMX_BT_INT32, "1..5", num_i(1), num_i(5));
    part(QMX_BT_INT32, "6..10", num_i(6), num_i(10));
    typ_normalize_rangeQ(&que_, QMX_BT_INT32);
    ASSERT_EQ(dlq_count(&que_), 1u);
    const auto *rv = dlq_firstRec<typ_rangedef_t>(&que_);
    EXPECT_EQ(S(rv->rangestr), "1..10");
    EXPECT_EQ(rv->lb.i, 1);
    EXPECT_EQ(rv->ub.i, 10);
}

// 6 lies between the parts: 5 + 1 is not 7, so merging them would admit a value that was not
// written.
TEST_F(TypRange, GapsAndDecimalsStayApart) {
    part(QMX_BT_INT32, "1..5", num_i(1), num_i(5));
    part(QMX_BT_INT32, "7..10", num_i(7), num_i(10));
    typ_normalize_rangeQ(&que_, QMX_BT_INT32);
    EXPECT_EQ(part_texts(&que_), "1..5 | 7..10");
    // Empties the queue early so that the decimal parts do not mix with the integer ones. The
    // regular call after the test then finds just what was added since.
    TearDown();

    // 1.00..5.00 | 5.01..9.00 on two fraction digits: no "next value" merges decimals
    part(QMX_BT_DECIMAL64, "1.00..5.00", num_dec(100, 2), num_dec(500, 2));
    // The stored numbers 500 and 501 are neighbours as integers, so applying the integer rule to
    // the raw values would wrongly join these parts.
    part(QMX_BT_DECIMAL64, "5.01..9.00", num_dec(501, 2), num_dec(900, 2));
    typ_normalize_rangeQ(&que_, QMX_BT_DECIMAL64);
    EXPECT_EQ(part_texts(&que_), "1.00..5.00 | 5.01..9.00");
}

// The merged part describes the merged range: upper text, upper bound text and upper
// keyword flag come from the part it swallowed.
TEST_F(TypRange, MergedPartCarriesTheUpperKeyword) {
    part(QMX_BT_UINT8, "1..5", num_u(1), num_u(5));
    typ_rangedef_t *max = part(QMX_BT_UINT8, "6..max", num_u(6), num_u(255), TYP_FL_UBMAX);
    // The upper bound text is a separate string that belongs to the part. After the merge it has
    // to be found in the surviving part, although the part it was set on is gone.
    max->ubstr = xml_strdup(X("max"));
    typ_normalize_rangeQ(&que_, QMX_BT_UINT8);
    ASSERT_EQ(dlq_count(&que_), 1u);
    const auto *rv = dlq_firstRec<typ_rangedef_t>(&que_);
    EXPECT_EQ(S(rv->rangestr), "1..max");
    EXPECT_EQ(S(rv->ubstr), "max");
    EXPECT_EQ(rv->ub.u, 255u);
    EXPECT_EQ(rv->flags & TYP_FL_UBMAX, TYP_FL_UBMAX);
}

// Merging repeats on the grown part: -1 + 1 = 0 gives min..0, then 0 + 1 = 1 gives min..3. 3 + 1
// is not 5, so the last part stays. The blanks of "1 .. 3" vanish because just its upper text is
// taken over.
TEST_F(TypRange, ChainsOfSingleValuesAndRanges) {
    part(QMX_BT_INT16, "min..-1", num_i(-32768), num_i(-1), TYP_FL_LBMIN);
    part(QMX_BT_INT16, "0", num_i(0), num_i(0));
    part(QMX_BT_INT16, "1 .. 3", num_i(1), num_i(3));
    part(QMX_BT_INT16, "5", num_i(5), num_i(5));
    typ_normalize_rangeQ(&que_, QMX_BT_INT16);
    EXPECT_EQ(part_texts(&que_), "min..3 | 5");
    const auto *rv = dlq_firstRec<typ_rangedef_t>(&que_);
    // An exact comparison: the lower keyword flag of the first part stays, and the merges add no
    // upper flag.
    EXPECT_EQ(rv->flags, TYP_FL_LBMIN);
    EXPECT_EQ(rv->ub.i, 3);
}

// A part ending at the type's largest value has no next value: parts after it (written
// out of order) must never look adjacent through an overflow.
TEST_F(TypRange, NoMergeAcrossTheTypesMaximum) {
    // The wrapped column holds what the maximum plus one becomes on overflow. For uint32 that is
    // 4294967295 + 1 = 0, precisely the lower bound of the part queued next.
    struct row {
        qmx_btype_t btyp;
        qmx_num_t max;
        qmx_num_t wrapped;
    };
    const row rows[] = {
        {QMX_BT_INT32, num_i(std::numeric_limits<int32_t>::max()),
         num_i(std::numeric_limits<int32_t>::min())},
        {QMX_BT_UINT32, num_u(std::numeric_limits<uint32_t>::max()), num_u(0)},
        {QMX_BT_INT64, num_l(std::numeric_limits<int64_t>::max()),
         num_l(std::numeric_limits<int64_t>::min())},
        {QMX_BT_UINT64, num_ul(std::numeric_limits<uint64_t>::max()), num_ul(0)},
    };
    for (const row &r : rows) {
        // The maximum comes first on purpose. In ascending order the end of the first part would
        // not be the type's maximum, and the overflow would not be reached.
        part(r.btyp, "max", r.max, r.max, TYP_FL_LBMAX | TYP_FL_UBMAX);
        part(r.btyp, "min", r.wrapped, r.wrapped, TYP_FL_LBMIN | TYP_FL_UBMIN);
        typ_normalize_rangeQ(&que_, r.btyp);
        EXPECT_EQ(dlq_count(&que_), 2u) << tk_get_btype_sym(r.btyp);
        // Clears the parts of this row, so that the next type starts with an empty queue and the
        // count of 2 holds again.
        TearDown();
    }
}

TEST_F(TypRange, NormalisingOtherTypes) {
    // Both parts carry the same dummy bounds, 0 and 0, yet two parts remain: floating point ranges
    // are left as written.
    part(QMX_BT_FLOAT64, "1..2", num_i(0), num_i(0));
    part(QMX_BT_FLOAT64, "3..4", num_i(0), num_i(0));
    typ_normalize_rangeQ(&que_, QMX_BT_FLOAT64);
    EXPECT_EQ(dlq_count(&que_), 2u);
    LogCapture log;
    typ_normalize_rangeQ(&que_, QMX_BT_ENUM);
    typ_normalize_rangeQ(&que_, QMX_BT_STRING);
    EXPECT_TRUE(log.contains("function 'typ_normalize_rangeQ'"));
    EXPECT_EQ(dlq_count(&que_), 2u);
}

// Both ends belong to the range: -5 and 5 are inside, -6 and 6 are outside.
TEST_F(TypRange, PartMembership) {
    typ_rangedef_t *rv = part(QMX_BT_INT8, "-5..5", num_i(-5), num_i(5));
    for (int32_t v : {-5, 0, 5}) {
        qmx_num_t n = num_i(v);
        EXPECT_TRUE(typ_rangedef_contains(rv, &n)) << v;
    }
    for (int32_t v : {-6, 6}) {
        qmx_num_t n = num_i(v);
        EXPECT_FALSE(typ_rangedef_contains(rv, &n)) << v;
    }
    // The largest uint64 value has all bits set. Compared as a signed number it would be -1 and
    // fall below 10, so this part checks that the base type picks the unsigned comparison.
    qmx_num_t big = num_ul(std::numeric_limits<uint64_t>::max());
    typ_rangedef_t *u64 = part(QMX_BT_UINT64, "10..max", num_ul(10), big, TYP_FL_UBMAX);
    EXPECT_TRUE(typ_rangedef_contains(u64, &big));
    qmx_num_t nine = num_ul(9);
    EXPECT_FALSE(typ_rangedef_contains(u64, &nine));
}

class TypRestrictions : public ::testing::Test {
protected:
    tesk_test::AllocBalance balance_;
};

TEST_F(TypRestrictions, BoundsOfThisDefinitionOnly) {
    typ_def_t *u8 = simple_def(QMX_BT_UINT8);
    add_part(u8, "min..10", num_u(0), num_u(10), TYP_FL_LBMIN);
    add_part(u8, "20..max", num_u(20), num_u(255), TYP_FL_UBMAX);
    qmx_btype_t btyp = QMX_BT_NONE;
    const qmx_num_t *lb = nullptr;
    const qmx_num_t *ub = nullptr;
    // The lower bound comes from the first part and the upper one from the last, giving 0 and 255.
    // The gap from 11 to 19 is not visible in this answer, so it cannot replace a membership test.
    ASSERT_EQ(typ_get_rangebounds_con(u8, &btyp, &lb, &ub), NO_ERR);
    EXPECT_EQ(btyp, QMX_BT_UINT8);
    EXPECT_EQ(lb->u, 0u);
    EXPECT_EQ(ub->u, 255u);
    EXPECT_EQ(typ_first_rangedef(u8)->flags, TYP_FL_LBMIN);
    EXPECT_EQ(dlq_nextRec(typ_first_rangedef(u8))->flags, TYP_FL_UBMAX);

    // All the result pointers are required. A missing one gives an error status instead of a
    // partial answer.
    EXPECT_EQ(typ_get_rangebounds_con(u8, &btyp, nullptr, &ub), ERR_OPERATION_FAILED);
    typ_def_t *empty = simple_def(QMX_BT_UINT8);
    EXPECT_EQ(typ_get_rangebounds_con(empty, &btyp, &lb, &ub), ERR_NOT_FOUND);
    typ_def_t *ref = ref_def(u8);
    // The reference points at u8, which has a range, but it is not followed: this query looks at
    // the given definition alone.
    EXPECT_EQ(typ_get_rangebounds_con(ref, &btyp, &lb, &ub), ERR_NOT_FOUND);
    typ_def_t *other = typ_new_typdef();
    other->tclass = TYP_CL_BASE;
    // One record is switched through the remaining classes, and each has its own status: a base
    // definition is skipped, a complex one is a wrong type, and an unset class is an internal
    // error.
    EXPECT_EQ(typ_get_rangebounds_con(other, &btyp, &lb, &ub), INFO_OPERATION_SKIPPED);
    other->tclass = TYP_CL_COMPLEX;
    EXPECT_EQ(typ_get_rangebounds_con(other, &btyp, &lb, &ub), ERR_VAL_WRONG_DATA_TYPE);
    other->tclass = TYP_CL_NONE;
    {
        LogCapture log;
        EXPECT_EQ(typ_get_rangebounds_con(other, &btyp, &lb, &ub), ERR_INT_INVALID_VALUE);
        EXPECT_TRUE(log.contains("INTERNAL"));
    }
    // The reference comes before u8 in this list because it points at it.
    for (typ_def_t *t : {other, ref, empty, u8}) {
        typ_free_typdef(t);
    }
}

TEST_F(TypRestrictions, TypedefLengthSeenThroughTheNamedType) {
    typ_template_t *typ = simple_typedef("name", QMX_BT_STRING);
    add_part(&typ->typdef, "1..64", num_u(1), num_u(64));
    typ_own_simple(&typ->typdef)->range.rangestr = xml_strdup(X("1..64"));
    typ_def_t *leaf = named_def(typ);

    // The plain accessor reaches through to the typedef's range, while the _con variants look at
    // the leaf's own restrictions and give null as long as there are none.
    EXPECT_EQ(typ_get_rangeQ(leaf), &typ->typdef.def.simple->range.rangeQ);
    EXPECT_EQ(typ_get_rangeQ_con(leaf), nullptr);
    EXPECT_EQ(typ_get_range_con(leaf), nullptr);
    EXPECT_EQ(typ_first_rangedef_con(leaf), nullptr);
    EXPECT_EQ(S(typ_get_rangestr(leaf)), "1..64");
    EXPECT_EQ(typ_get_range_errinfo(leaf), nullptr);

    // local restrictions without a length still show the typedef's
    ASSERT_EQ(typ_make_new_named(leaf, QMX_BT_STRING), NO_ERR);
    // The local definition exists now but has no parts, so the search still has to end at the
    // typedef. Stopping at the empty one would lose the length limit.
    EXPECT_EQ(typ_get_rangeQ(leaf), &typ->typdef.def.simple->range.rangeQ);
    // the writable accessors give the local definition its own part first
    const dlq_hdr_t *local_rangeQ = typ_get_rangeQ_con(leaf);
    // The accessor result is stored first because function arguments have no fixed order of
    // evaluation, and def.simple must be read after the accessor has run.
    EXPECT_EQ(local_rangeQ, &leaf->def.named.newtyp->def.simple->range.rangeQ);
    const qmx_errinfo_t *local_errinfo = typ_get_range_errinfo(leaf);
    EXPECT_EQ(local_errinfo, &leaf->def.named.newtyp->def.simple->range.range_errinfo);

    add_part(leaf->def.named.newtyp, "2..8", num_u(2), num_u(8));
    typ_own_simple(leaf->def.named.newtyp)->range.rangestr = xml_strdup(X("2..8"));
    // With a part in the local definition both accessors agree on it, and the typedef's 1..64 is
    // no longer shown.
    EXPECT_EQ(typ_get_rangeQ(leaf), typ_get_rangeQ_con(leaf));
    EXPECT_EQ(S(typ_get_rangestr(leaf)), "2..8");
    EXPECT_EQ(typ_first_rangedef(leaf)->ub.u, 8u);
    // The part restricts the length of a string, so its bounds are unsigned 32-bit numbers
    // although the type itself is a string.
    EXPECT_EQ(typ_get_rangedef_btyp(typ_first_rangedef(leaf)), QMX_BT_UINT32);

    typ_free_typdef(leaf);
    typ_free_template(typ);
}

TEST_F(TypRestrictions, LocalPatternHidesTheTypedefsButBothApply) {
    typ_template_t *typ = simple_typedef("word", QMX_BT_STRING);
    typ_pattern_t *outer = typ_new_pattern(X("[a-z]+"), false);
    ASSERT_EQ(typ_compile_pattern(outer), NO_ERR);
    dlq_enque(&outer->qhdr, &typ_own_simple(&typ->typdef)->patternQ);
    // The kind of restriction is stored apart from the pattern queue, so it has to be set along
    // with the queued pattern.
    typ_set_strrest(&typ->typdef, TYP_STRREST_PATTERN);
    typ_def_t *leaf = named_def(typ);
    // Unlike the length lookup, the pattern lookup does not reach through to the typedef. A caller
    // that wants all patterns has to walk the parent definitions, as the lambda below does.
    EXPECT_EQ(typ_get_first_pattern(leaf), nullptr);
    EXPECT_EQ(typ_get_strrest(leaf), TYP_STRREST_NONE);

    ASSERT_EQ(typ_make_new_named(leaf, QMX_BT_STRING), NO_ERR);
    typ_pattern_t *inner = typ_new_pattern(X(".{1,3}"), false);
    ASSERT_EQ(typ_compile_pattern(inner), NO_ERR);
    dlq_enque(&inner->qhdr, &typ_own_simple(leaf->def.named.newtyp)->patternQ);
    typ_set_strrest(leaf, TYP_STRREST_PATTERN);
    EXPECT_EQ(typ_get_strrest(leaf), TYP_STRREST_PATTERN);
    EXPECT_EQ(typ_get_first_pattern(leaf), inner);
    EXPECT_EQ(typ_get_next_pattern(inner), nullptr);
    EXPECT_EQ(typ_get_pattern_count(leaf), 1u);

    // the value check walks the parents: "abcd" passes the local pattern's length only
    // if it is short, and the typedef's letters only if it has no digit
    auto passes = [&](const char *value) {
        for (typ_def_t *t = leaf; t; t = typ_get_parent_typdef(t)) {
            for (typ_pattern_t *p = typ_get_first_pattern(t); p; p = typ_get_next_pattern(p)) {
                boolean matched = false;
                EXPECT_EQ(typ_match_pattern(p, X(value), &matched), NO_ERR);
                // Equality means failure for both kinds: a normal pattern that did not match
                // (false and false) and an inverted one that did (true and true).
                if (matched == p->invert) {
                    return false;
                }
            }
        }
        return true;
    };
    // "abc" satisfies both levels. "abcd" has four characters and fails the local .{1,3}, while
    // "a1" passes that one and fails the typedef's [a-z]+.
    EXPECT_TRUE(passes("abc"));
    EXPECT_FALSE(passes("abcd"));
    EXPECT_FALSE(passes("a1"));

    typ_free_typdef(leaf);
    typ_free_template(typ);
}

TEST_F(TypRestrictions, StringRestrictionKindByClass) {
    typ_def_t *ref = ref_def(nullptr);
    LogCapture log;
    // A reference definition has no place to keep a string restriction, so setting one is logged
    // as an error.
    typ_set_strrest(ref, TYP_STRREST_PATTERN);
    EXPECT_TRUE(log.contains("function 'typ_set_strrest'"));
    typ_def_t *complex = typ_new_typdef();
    complex->tclass = TYP_CL_COMPLEX;
    // Drops the message of the setter, so that the checks below see just what the two queries log
    // for a complex definition.
    log.clear();
    EXPECT_EQ(typ_get_strrest(complex), TYP_STRREST_NONE);
    EXPECT_EQ(typ_get_first_pattern(complex), nullptr);
    EXPECT_TRUE(log.contains("function 'typ_get_strrest'"));
    EXPECT_TRUE(log.contains("function 'typ_get_first_cpattern'"));
    typ_free_typdef(complex);
    typ_free_typdef(ref);
}

// One expectation: the pattern, its flavour, a value and whether it should match.
struct pattern_case {
    const char *pattern;
    bool posix;
    const char *value;
    bool match;
};

// Default flavour: XML Schema expressions, always the whole value. POSIX flavour:
// extended syntax, matching anywhere unless the pattern anchors itself.
const pattern_case pattern_cases[] = {
    {"^[0-9]{1,3}$", true, "12", true},
    {"^[0-9]{1,3}$", true, "1234", false},
    {"^[0-9]{1,3}$", true, "a12", false},
    {"^(ab|cd)+$", true, "abcd", true},
    {"^(ab|cd)+$", true, "abce", false},
    {"b+", true, "abbc", true},
    {"[0-9]{1,3}", false, "12", true},
    {"[0-9]{1,3}", false, "1234", false},
    {"[0-9]{1,3}", false, "a12", false},
    {"(ab|cd)+", false, "abcd", true},
    {"b+", false, "abbc", false},
    {"\\d+(\\.\\d+)?", false, "3.14", true},
    {"\\p{L}+", false, "\xc3\xa9t\xc3\xa9", true},
};

// The same "b+" on "abbc" shows the difference: POSIX finds it inside the value, while the default
// flavour needs the whole value to match and says no.
TEST_F(TypRestrictions, PatternMatchesByFlavour) {
    for (const pattern_case &c : pattern_cases) {
        typ_pattern_t *pat = typ_new_pattern(X(c.pattern), c.posix);
        ASSERT_NE(pat, nullptr);
        // A new record carries this status until it is compiled, so an uncompiled pattern can be
        // told from a good or a broken one.
        EXPECT_EQ(pat->res, INFO_OPERATION_SKIPPED);
        ASSERT_EQ(typ_compile_pattern(pat), NO_ERR) << c.pattern;
        // Starts as the opposite of the expected answer, so a match call that never wrote its
        // result would be noticed.
        boolean matched = !c.match;
        EXPECT_EQ(typ_match_pattern(pat, X(c.value), &matched), NO_ERR);
        EXPECT_EQ(matched, c.match) << c.pattern << (c.posix ? " (posix) " : " ") << c.value;
        typ_free_pattern(pat);
    }
}

TEST_F(TypRestrictions, PatternThatDoesNotCompile) {
    for (bool posix : {true, false}) {
        typ_pattern_t *pat = typ_new_pattern(X("(ab"), posix);
        EXPECT_EQ(typ_compile_pattern(pat), ERR_INVALID_PATTERN);
        EXPECT_EQ(pat->res, ERR_INVALID_PATTERN);
        EXPECT_FALSE(pat->compiled);  // nothing for the POSIX free to release
        EXPECT_EQ(S(pat->pat_str), "(ab");
        boolean matched = true;
        // Matching with a broken pattern returns the compile error again, so a caller cannot
        // mistake it for a value that merely did not match.
        EXPECT_EQ(typ_match_pattern(pat, X("ab"), &matched), ERR_INVALID_PATTERN);
        typ_free_pattern(pat);
    }
    EXPECT_EQ(typ_compile_pattern(nullptr), ERR_OPERATION_FAILED);
    EXPECT_EQ(typ_new_pattern(nullptr, false), nullptr);
    // Both free functions accept null, so cleanup code can call them without a check.
    typ_free_pattern(nullptr);
    typ_free_rangedef(nullptr, QMX_BT_INT8);
}

// Text that is not UTF-8 makes libxml2's expression compiler grow without bound, and a
// quantifier has to follow an atom: such text is refused before any engine sees it. The
// screen is asserted first, so that a regression stops here instead of feeding libxml2.
TEST_F(TypRestrictions, PatternTextRefusedBeforeCompiling) {
    // Two kinds of text are listed. Text that is not valid UTF-8 is refused in both flavours,
    // while a quantifier at the start, after an opening bracket or bar, or after another
    // quantifier is refused in the default flavour.
    const struct {
        const char *pattern;
        bool posix;
    } cases[] = {
        {"[\xc3]", false},
        {"[\xc3]", true},
        {"[a\x86]", false},  // a stray continuation byte in a class: libxml2 never gets past it
        {"[^\x86]", false},
        {"[\xED\xA0\x80]", false},
        {"a\xff", false},
        {"\xe2\x82", true},
        {"\xc0\xaf", false},
        {"a**", false},
        {"a+*", false},
        {"a{2}?", false},
        {"a*{2}", false},
        {"a{1,2}{3}", false},
        {"a{1,1000}{1,1000}", false},
        {"(a){2}{3}", false},
        {"*a", false},
        {"(*a)", false},
        {"a|+b", false},
        {"{2}", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + (c.posix ? " (posix)" : ""));
        typ_pattern_t *pat = typ_new_pattern(X(c.pattern), c.posix);
        ASSERT_NE(pat, nullptr);
        ASSERT_NE(typ_pattern_text_flaw(pat->pat_str, pat->posix), nullptr);
        EXPECT_EQ(typ_compile_pattern(pat), ERR_INVALID_PATTERN);
        // Neither engine has left anything in the record: regex belongs to the default flavour,
        // compiled to the POSIX one.
        EXPECT_EQ(pat->regex, nullptr);
        EXPECT_FALSE(pat->compiled);
        EXPECT_EQ(typ_check_pattern(pat), ERR_INVALID_PATTERN);
        boolean matched = true;
        EXPECT_EQ(typ_match_pattern(pat, X("a"), &matched), ERR_INVALID_PATTERN);
        typ_free_pattern(pat);
    }
    // The screen returns the reason as text, or null if it finds none, so callers can both test
    // the result and report it.
    EXPECT_STREQ(typ_pattern_text_flaw(X("[\xc3]"), false), "not valid UTF-8");
    EXPECT_STREQ(typ_pattern_text_flaw(X("a**"), false), "a quantifier must follow an atom");
    // POSIX expressions have their own quantifier rules, left to their compiler.
    EXPECT_EQ(typ_pattern_text_flaw(X("a**"), true), nullptr);
    // Quantifier characters that are escaped, in a class, or after a group are no quantifiers
    // of their own.
    for (const char *ok : {"a\\*\\*", "[*+?{]+", "(a*)*", "()*", "\\p{L}*", "[a-z-[aeiou]]+",
                           "a{2}b{1,}c{0,3}", "[\\]*]+", "\xc3\xa9+", "a{x}", ""}) {
        SCOPED_TRACE(ok);
        // In "(a*)*" the second star follows a closed group, which counts as an atom. In "a{x}"
        // the brace does not start a count, so the screen lets it pass.
        EXPECT_EQ(typ_pattern_text_flaw(X(ok), false), nullptr);
        typ_pattern_t *pat = typ_new_pattern(X(ok), false);
        ASSERT_NE(pat, nullptr);
        typ_compile_pattern(pat);  // libxml2 decides about "a{x}"
        typ_free_pattern(pat);
    }
}

TEST_F(TypRestrictions, RecordsOutOfMemory) {
    // A pattern record takes two allocations. When the second fails, the first has been made
    // already and must be released before null is returned.
    for (uint32_t n : {1u, 2u}) {
        qmx_mem_fail_nth(n);
        EXPECT_EQ(typ_new_pattern(X("a+"), false), nullptr) << n;
    }
    qmx_mem_fail_nth(1);
    EXPECT_EQ(typ_new_rangedef(), nullptr);
    qmx_mem_fail_off();
}

// Without memory for the merged text the parts stay as written, which still describes
// the same values.
TEST_F(TypRange, NormalisingOutOfMemoryKeepsTheParts) {
    part(QMX_BT_INT32, "1..5", num_i(1), num_i(5));
    part(QMX_BT_INT32, "6..10", num_i(6), num_i(10));
    // Fails the next allocation, the one for the merged text. It has to be made before the parts
    // are changed, because afterwards nothing could be put back.
    qmx_mem_fail_nth(1);
    typ_normalize_rangeQ(&que_, QMX_BT_INT32);
    qmx_mem_fail_off();
    EXPECT_EQ(part_texts(&que_), "1..5 | 6..10");
    // The bound must still be 5. A half-finished merge, with 10 as the bound but "1..5" as the
    // text, would contradict itself.
    EXPECT_EQ(dlq_firstRec<typ_rangedef_t>(&que_)->ub.i, 5);
}

using tesk_test::run_program;

struct peer_case {
    const char *pattern;  // as written in a single-quoted YANG string
    const char *value;    // XML text content
};

const peer_case peer_cases[] = {
    {"[0-9]{1,3}", "12"},
    {"[0-9]{1,3}", "1234"},
    {"[0-9]{1,3}", "a12"},
    {"(ab|cd)+", "abcd"},
    {"(ab|cd)+", "abce"},
    {"\\d+(\\.\\d+)?", "3.14"},
    {"\\d+(\\.\\d+)?", "3."},
    {"\\p{L}+", "\xc3\xa9t\xc3\xa9"},
    {"\\p{L}+", "e1"},
    {"[^:]+", "a:b"},
    {"[^:]+", "ab"},
    {"a{2,}", "aaa"},
    {"a{2,}", "a"},
    {"[a-zA-Z_][a-zA-Z0-9_.\\-]*", "_x1"},
    {"[a-zA-Z_][a-zA-Z0-9_.\\-]*", "1x"},
    {"b+", "abbc"},
};

// The default flavour must give yanglint's verdict for every value: the data is valid
// exactly when the value matches the leaf's pattern.
TEST(TypPatternPeer, VerdictsAgreeWithYanglint) {
    // A plain TEST has no fixture, so the object is local. Declared first, it is destroyed last,
    // after the strings and the directory.
    tesk_test::AllocBalance balance;
    tesk_test::TempDir dir;
    const std::string module = dir.file("pat.yang");
    {
        std::ofstream out(module);
        out << "module pat {\n  yang-version 1.1;\n  namespace \"urn:pat\";\n  prefix p;\n";
        for (size_t i = 0; i < std::size(peer_cases); ++i) {
            // Leaf i belongs to table row i, and the data files use the same number. The pattern
            // goes between single quotes unescaped, so the rows must not contain one.
            out << "  leaf p" << i << " { type string { pattern '" << peer_cases[i].pattern << "'; } }\n";
        }
        out << "}\n";
    }
    // 127 and -1 are taken to mean that the program could not be run, which skips the test. Other
    // non-zero results mean that it ran and rejected the module, which is a failure.
    if (const int loaded = run_program({"yanglint", module}); loaded == 127 || loaded == -1) {
        GTEST_SKIP() << "yanglint is not available: pattern verdicts not compared";
    } else {
        ASSERT_EQ(loaded, 0) << "yanglint refused the test module";
    }
    for (size_t i = 0; i < std::size(peer_cases); ++i) {
        const peer_case &c = peer_cases[i];
        const std::string data = dir.file("d" + std::to_string(i) + ".xml");
        // The temporary stream is destroyed at the end of this statement, so the file is written
        // and closed before yanglint reads it. The value is inserted unescaped and must therefore
        // be plain XML text.
        std::ofstream(data) << "<p" << i << " xmlns=\"urn:pat\">" << c.value << "</p" << i << ">\n";
        // Exit status 0 means the data is valid. Each document holds a single leaf, so the verdict
        // depends on one pattern and one value.
        const bool peer_valid = run_program({"yanglint", "-t", "config", module, data}) == 0;

        // single-quoted YANG text is taken as written, so the module held this very text
        const std::string pattern = c.pattern;
        typ_pattern_t *pat = typ_new_pattern(X(pattern.c_str()), false);
        ASSERT_EQ(typ_compile_pattern(pat), NO_ERR) << pattern;
        boolean matched = false;
        EXPECT_EQ(typ_match_pattern(pat, X(c.value), &matched), NO_ERR);
        EXPECT_EQ(matched, peer_valid) << "pattern '" << pattern << "' value '" << c.value << "'";
        typ_free_pattern(pat);
    }
}

}  // namespace
