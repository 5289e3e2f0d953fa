// If-feature tests of enums, bits and annotations at run time.

#include "yang_typ.h"

#include <gtest/gtest.h>
#include <libxml/xmlregexp.h>

#include <atomic>
#include <thread>
#include <vector>

#include "iff_eval.h"
#include "log.h"
#include "qmx/schema_build.h"
#include "support/test_util.h"
#include "tk_diag.h"
#include "typ_enum.h"
#include "typ_range.h"
#include "xml_util.h"

namespace {

using schema_build::Modules;
using tesk_test::X;

// Fixture for the enabled checks: one module with two features, off_ switched off and on_ left as
// created. balance_ is declared before mods_, so it is constructed first and destroyed last, after
// the modules are gone.
class YangTypTest : public ::testing::Test {
protected:
    // The feature code is initialised before the first feature is made. TearDown() undoes it while
    // mods_ is still alive, because gtest destroys the fixture's members only after TearDown()
    // returns.
    void SetUp() override {
        qmx_feature_init();
        mod_ = mods_.module("m", "m", 2);
        on_ = Modules::feature(mod_, "on");
        off_ = Modules::feature(mod_, "off");
        off_->enabled = false;
    }
    void TearDown() override { qmx_feature_cleanup(); }

    // A parsed if-feature expression appended to the queue.
    qmx_iffeature_t *add_iff(dlq_hdr_t *que, const char *text) {
        qmx_iffeature_t *iff = qmx_new_iffeature();
        iff->name = schema_build::dup(text);
        iff->tkc = tk_new_chain();
        tk_setup_chain_feature(iff->tkc, iff->name);
        EXPECT_EQ(tk_tokenize_input(iff->tkc, mod_), NO_ERR);
        for (qmx_feature_t *f : {on_, off_}) {
            qmx_iff_ref_t *ref = qmx_new_iff_ref(nullptr, 0, f->name);
            ref->feature = f;
            dlq_enque(&ref->qhdr, &iff->refQ);
        }
        dlq_enque(&iff->qhdr, que);
        return iff;
    }

    tesk_test::AllocBalance balance_;
    Modules mods_;
    qmx_module_t *mod_ = nullptr;
    qmx_feature_t *on_ = nullptr;
    qmx_feature_t *off_ = nullptr;
};

// With nothing in the if-feature queue the answer is yes. A null record gives no and logs an
// internal error, which is why the capture starts only before that second call.
TEST_F(YangTypTest, EnumWithoutIfFeatureIsEnabled) {
    typ_enum_t *enu = typ_new_enum(X("a"));
    EXPECT_TRUE(yang_typ_enubit_enabled(enu));
    typ_free_enum(enu);

    tesk_test::LogCapture log(LOG_DEBUG_WRITE);
    EXPECT_FALSE(yang_typ_enubit_enabled(nullptr));
    EXPECT_TRUE(log.contains("Error: INTERNAL"));
}

// Several if-features on one enum must all hold. The second enum has "on" (true) and "on and off"
// (false), so it is disabled, and the cached flags hold the evaluated bit alone.
TEST_F(YangTypTest, EnumFollowsItsIfFeaturesAndKeepsTheAnswer) {
    typ_enum_t *on_only = typ_new_enum(X("a"));
    add_iff(&qmx_own_stmt_extra(&on_only->extra)->iffeatureQ, "on");
    EXPECT_TRUE(yang_typ_enubit_enabled(on_only));
    // Two bits are needed: the evaluated bit tells a stored "disabled" from a record that was
    // never asked about, whose cache has neither bit.
    EXPECT_EQ(on_only->iffeature_cache, TYP_IFF_EVALUATED | TYP_IFF_ENABLED);
    typ_free_enum(on_only);

    typ_enum_t *enu = typ_new_enum(X("b"));
    add_iff(&qmx_own_stmt_extra(&enu->extra)->iffeatureQ, "on");
    qmx_iffeature_t *second = add_iff(&qmx_own_stmt_extra(&enu->extra)->iffeatureQ, "on and off");
    EXPECT_FALSE(yang_typ_enubit_enabled(enu));
    // The first condition is true, so evaluation has to go on to the second; this checks that it
    // got there.
    EXPECT_TRUE(second->evaluated);
    EXPECT_EQ(enu->iffeature_cache, TYP_IFF_EVALUATED);
    // The answer is cached in the record: a later change of the feature is not seen.
    off_->flags = QMX_FEATURE_FL_CACHED | QMX_FEATURE_FL_ENABLED;
    // If the conditions were evaluated again here, the feature's own flags now say enabled. Code
    // that changes features after the first check must therefore clear iffeature_cache itself.
    EXPECT_FALSE(yang_typ_enubit_enabled(enu));
    typ_free_enum(enu);
}

// If-features count only when is_annotation is set: the plain template has a false one and is
// still reported as enabled. For a real annotation the first answer is cached, as for enums.
TEST_F(YangTypTest, AnnotationTest) {
    typ_template_t *plain = typ_new_template();
    add_iff(&qmx_own_stmt_extra(&plain->extra)->iffeatureQ, "off");
    EXPECT_TRUE(yang_typ_annotation_enabled(plain)) << "not an annotation";

    typ_template_t *ann = typ_new_template();
    ann->is_annotation = true;
    EXPECT_TRUE(yang_typ_annotation_enabled(ann));
    EXPECT_EQ(ann->iffeature_cache, TYP_IFF_EVALUATED | TYP_IFF_ENABLED);
    add_iff(&qmx_own_stmt_extra(&ann->extra)->iffeatureQ, "off");
    EXPECT_TRUE(yang_typ_annotation_enabled(ann)) << "the first answer is kept";
    // Zero clears the evaluated bit, so the next call reads the queue again and now finds the
    // "off" condition added after the first answer.
    ann->iffeature_cache = 0;
    EXPECT_FALSE(yang_typ_annotation_enabled(ann));
    EXPECT_EQ(ann->iffeature_cache, TYP_IFF_EVALUATED);
    typ_free_template(plain);
    typ_free_template(ann);
}

}  // namespace

// ------------------------------------------------------------------ type statements

namespace {

// Fixture for the statement readers. Text becomes a token chain, one statement is consumed from
// it, and the result lands in mod_'s typedef queue, where last(), sim(), enubits() and ranges()
// inspect the newest entry.
class TypeStmtTest : public ::testing::Test {
protected:
    void SetUp() override { mod_ = mods_.module("m", "m", 2); }

    // Reads one typedef statement into the module's typedef queue.
    status_t read(const char *text, qmx_module_t *mod = nullptr) {
        qmx_module_t *m = mod ? mod : mod_;
        schema_build::YangChain ch(text, m);
        EXPECT_EQ(ch.res, NO_ERR) << text;
        ch.on_first();
        return yang_typ_consume_typedef(nullptr, ch.tkc, m, &m->typeQ);
    }
    // Reads one type statement into a definition of its own (kept even when it fails).
    status_t read_type(const char *text) {
        typ_template_t *typ = typ_new_template();
        dlq_enque(&typ->qhdr, &mod_->typeQ);
        schema_build::YangChain ch(text, mod_);
        EXPECT_EQ(ch.res, NO_ERR) << text;
        ch.on_first();
        return yang_typ_consume_type(nullptr, ch.tkc, mod_, &typ->typdef);
    }
    typ_template_t *last() { return dlq_lastRec<typ_template_t>(&mod_->typeQ); }
    // Nothing is checked here: the queue must not be empty and the newest type must have a simple
    // definition. A type that refers to another by name uses def.named instead.
    typ_simple_t &sim() { return *last()->typdef.def.simple; }

    // "name=value" of each enum, or "name=position" of each bit, in order.
    std::string enubits() {
        std::string out;
        for (typ_enum_t *e = typ_first_enumdef(&last()->typdef); e; e = typ_next_enumdef(e)) {
            // Both arms are widened to 64 bits, because positions are unsigned and values signed.
            // Position 4294967295 prints as such and value -2147483648 keeps its sign.
            out += (out.empty() ? "" : " ") + tesk_test::S(e->name) + "=" +
                   std::to_string((e->flags & TYP_FL_ISBITS) ? static_cast<int64_t>(e->pos) : e->val);
        }
        return out;
    }
    // "lb..ub" of each part: numbers as integers, keywords by name.
    std::string ranges() {
        std::string out;
        // a named type keeps its restrictions in its local definition
        for (auto *rv = dlq_firstRec<typ_rangedef_t>(&typ_get_range_con(&last()->typdef)->rangeQ); rv;
             rv = dlq_nextRec(rv)) {
            // The keyword flags are tested before the stored number, since a bound given as a
            // keyword is to be shown by name. The same lambda serves both ends; the caller passes
            // the flag bits of the end in question.
            auto bound = [&](const qmx_num_t &n, uint8_t minf, uint8_t maxf, uint8_t ninf, uint8_t inf) {
                if (rv->flags & minf) {
                    return std::string("min");
                }
                if (rv->flags & maxf) {
                    return std::string("max");
                }
                if (rv->flags & ninf) {
                    return std::string("-INF");
                }
                if (rv->flags & inf) {
                    return std::string("INF");
                }
                // No base type means the bounds are still text. The address of n tells which end
                // is wanted, so n must stay a reference: with a copy the comparison would fail and
                // the upper text would be returned for both ends.
                if (rv->btyp == QMX_BT_NONE) {
                    return tesk_test::S(&n == &rv->lb ? rv->lbstr : rv->ubstr);
                }
                return std::to_string(qmx_cvt_to_int64(&n, rv->btyp));
            };
            // Lower and upper bounds have their own flag bits. In each set the plain INF flag
            // stands for minus infinity and the one ending in 2 for plus infinity. With no parts
            // in the queue the result is an empty string.
            out += (out.empty() ? "" : " ") +
                   bound(rv->lb, TYP_FL_LBMIN, TYP_FL_LBMAX, TYP_FL_LBINF, TYP_FL_LBINF2) + ".." +
                   bound(rv->ub, TYP_FL_UBMIN, TYP_FL_UBMAX, TYP_FL_UBINF, TYP_FL_UBINF2);
        }
        return out;
    }

    tesk_test::AllocBalance balance_;
    Modules mods_;
    qmx_module_t *mod_ = nullptr;
};

// A missing number is the highest so far plus one, not the previous plus one: after 7 and 2 the
// third enum gets 8. The first entry gets 0 when none is given, and a negative start counts on
// from itself, so -3 is followed by -2.
TEST_F(TypeStmtTest, EnumAndBitNumbering) {
    struct Case {
        const char *text;
        const char *want;
    } cases[] = {
        {"typedef t { type enumeration { enum a; enum b; enum c; } }", "a=0 b=1 c=2"},
        {"typedef t { type enumeration { enum a { value 5; } enum b; } }", "a=5 b=6"},
        {"typedef t { type enumeration { enum a { value -3; } enum b; } }", "a=-3 b=-2"},
        {"typedef t { type enumeration { enum a { value 7; } enum b { value 2; } enum c; } }", "a=7 b=2 c=8"},
        {"typedef t { type bits { bit a { position 3; } bit b; } }", "a=3 b=4"},
        {"typedef t { type bits { bit a; bit b; } }", "a=0 b=1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(read(c.text), NO_ERR);
        EXPECT_EQ(enubits(), c.want);
        // Each case defines a typedef named t, so the old one has to leave the queue before the
        // next read or that read would fail as a duplicate. Dequeuing hands the template over,
        // hence the free.
        typ_free_template(dlq_dequeRec<typ_template_t>(&mod_->typeQ));
    }
}

// After the largest possible value (position) a missing one cannot be given: the entry is
// refused with 258 but stays in the list with the number it had; before that, or after a
// given one below the largest, numbering goes on.
TEST_F(TypeStmtTest, NoImplicitEnumOrBitAfterTheLargest) {
    tesk_test::LogCapture log(LOG_DEBUG_INFO);
    constexpr const char *MAXINT = "value-stmt must be specified after MAXINT reached";
    constexpr const char *MAXUINT = "position-stmt must be specified after MAXUINT reached";
    // In the second row low is given 1 after the maximum. Numbering goes by the highest value
    // seen, not the last, so next is still refused and shows 0. The "near" rows reach the limit
    // exactly by adding one, which is allowed.
    struct Case {
        const char *text;
        status_t res;
        const char *want;
        const char *msg;
    } cases[] = {
        {"type enumeration { enum top { value 2147483647; } enum next; }", ERR_INVALID_VALUE,
         "top=2147483647 next=0", MAXINT},
        {"type enumeration { enum top { value 2147483647; } enum low { value 1; } enum next; }",
         ERR_INVALID_VALUE, "top=2147483647 low=1 next=0", MAXINT},
        {"type enumeration { enum near { value 2147483646; } enum top; }", NO_ERR,
         "near=2147483646 top=2147483647", nullptr},
        {"type enumeration { enum low { value -2147483648; } enum next; }", NO_ERR,
         "low=-2147483648 next=-2147483647", nullptr},
        {"type bits { bit top { position 4294967295; } bit next; }", ERR_INVALID_VALUE,
         "top=4294967295 next=0", MAXUINT},
        {"type bits { bit near { position 4294967294; } bit top; }", NO_ERR, "near=4294967294 top=4294967295",
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // One capture serves the whole loop; without clearing it, a message from an earlier row
        // would count for a later one.
        log.clear();
        EXPECT_EQ(read_type(c.text), c.res);
        EXPECT_EQ(enubits(), c.want);
        // The first check ties the presence of either message to the rows that expect one; the
        // next makes sure that enums get the MAXINT text and bits the MAXUINT text.
        EXPECT_EQ(log.contains(MAXINT) || log.contains(MAXUINT), c.msg != nullptr) << log.text();
        if (c.msg) {
            EXPECT_TRUE(log.contains(c.msg)) << log.text();
        }
        typ_free_template(dlq_dequeRec<typ_template_t>(&mod_->typeQ));
    }
}

// A repeated entry is dropped but reading goes on, and the error is returned at the end. The
// dropped entry uses up no number: in the first row b gets 1, not 2. In the last row the given
// value 1 collides with the 1 that b received implicitly.
TEST_F(TypeStmtTest, RepeatedEnumOrBitIsDroppedWith224) {
    tesk_test::LogCapture log(LOG_DEBUG_INFO);
    struct Case {
        const char *text;
        const char *want;
        const char *msg;
    } cases[] = {
        {"type enumeration { enum a; enum a; enum b; }", "a=0 b=1", "duplicate enum or bit name (a)"},
        {"type enumeration { enum a { value 1; } enum b { value 1; } }", "a=1", "duplicate enum value (1)"},
        {"type bits { bit a { position 2; } bit b { position 2; } }", "a=2", "duplicate bit position (2)"},
        {"type enumeration { enum a; enum b; enum c { value 1; } }", "a=0 b=1", "duplicate enum value (1)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read_type(c.text), ERR_DUPLICATE_ENTRY);
        EXPECT_EQ(enubits(), c.want);
        EXPECT_TRUE(log.contains(c.msg));
        typ_free_template(dlq_dequeRec<typ_template_t>(&mod_->typeQ));
    }
}

// A single number stands for both ends, so 5 is read as 5..5. Parts accepted before an error stay
// in the list: "1..2 | -INF..3" fails on its second part and leaves 1..2. INF as a lower bound
// lies above 10 and makes the range invalid.
TEST_F(TypeStmtTest, RangeParts) {
    tesk_test::LogCapture log(LOG_DEBUG_INFO);
    struct Case {
        const char *text;
        status_t res;
        const char *parts;
    } cases[] = {
        // float64 is no YANG keyword: a range on it waits, as text, for the typedef's base type
        {"type int32 { range \"1..10 | 20..30\"; }", NO_ERR, "1..10 20..30"},
        {"type int32 { range 5; }", NO_ERR, "5..5"},
        {"type int32 { range \"10..1\"; }", ERR_INVALID_RANGE, ""},
        {"type float64 { range \"INF..10\"; }", ERR_INVALID_RANGE, ""},
        {"type float64 { range \"-INF..INF\"; }", NO_ERR, "-INF..INF"},
        {"type int32 { range \"-INF..3\"; }", ERR_WRONG_TOKEN_VALUE, ""},
        {"type int32 { range \"1..2 | -3\"; }", NO_ERR, "1..2 -3..-3"},
        {"type float64 { range \"1..2 | -INF..3\"; }", ERR_OVERLAPPING_RANGE, "1..2"},
        {"type int32 { range \"1..x\"; }", ERR_WRONG_TOKEN_VALUE, ""},
        {"type uint8 { range \"min..max\"; }", NO_ERR, "min..max"},
        {"type string { length \"1..3\" { error-message \"too long\"; } }", NO_ERR, "1..3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        status_t res = read_type(c.text);
        EXPECT_EQ(res, c.res);
        EXPECT_EQ(ranges(), c.parts);
        typ_free_template(dlq_dequeRec<typ_template_t>(&mod_->typeQ));
    }
}

// A length is stored in the same range member as a numeric range, but its bounds are uint32
// whatever the type, so the unsigned member of the number is the one to read. Its error texts stay
// with it.
TEST_F(TypeStmtTest, LengthKeepsItsErrorMessageAndUint32Bounds) {
    ASSERT_EQ(read("typedef t { type string { length \"1..3\" { error-message \"too long\"; "
                   "error-app-tag len; } } }"),
              NO_ERR);
    EXPECT_EQ(tesk_test::S(sim().range.range_errinfo.error_message), "too long");
    EXPECT_EQ(tesk_test::S(sim().range.range_errinfo.error_app_tag), "len");
    const typ_rangedef_t *rv = dlq_firstRec<typ_rangedef_t>(&sim().range.rangeQ);
    EXPECT_EQ(rv->btyp, QMX_BT_UINT32);
    EXPECT_EQ(rv->ub.u, 3u);
}

// The values on either side of the limits, 0 and 19, are refused and 18 is accepted. On a type
// other than decimal64 the statement itself is the error, whatever its number.
TEST_F(TypeStmtTest, FractionDigits) {
    tesk_test::LogCapture log(LOG_DEBUG_INFO);
    EXPECT_EQ(read("typedef a { type decimal64 { fraction-digits 0; } }"), ERR_INVALID_VALUE);
    EXPECT_TRUE(log.contains("fraction-digits '0' out of range"));
    EXPECT_EQ(read("typedef b { type decimal64 { fraction-digits 19; } }"), ERR_INVALID_VALUE);
    EXPECT_EQ(read("typedef c { type int32 { fraction-digits 2; } }"),
              ERR_RESTRICTION_NOT_ALLOWED_FOR_THIS_TYPE);
    EXPECT_TRUE(log.contains("fraction-digits found for 'int32'"));
    EXPECT_EQ(dlq_count(&mod_->typeQ), 0u) << "a type that failed is not kept";
    ASSERT_EQ(read("typedef d { type decimal64 { fraction-digits 18; } }"), NO_ERR);
    EXPECT_EQ(sim().digits, 18);
}

// The sub-statements of a type come in any order. A decimal64 range read before its
// fraction-digits keeps its bounds as text, whatever sub-statements it has, and the type still
// gets its digits; resolving the type reads the bounds with them (the load tests check scale
// and order). After the digits, the bounds are read as numbers at once.
TEST_F(TypeStmtTest, RangeBeforeFractionDigitsKeepsItsBoundsForResolution) {
    // Worked number: 50.331642 with 6 digits is stored as 50331642. In the last row the words
    // fraction-digits appear first as the argument of error-app-tag, so finding the digits must go
    // by keyword and not by any matching token; their value is also quoted there.
    struct {
        const char *body;
        uint8_t digits;
        const char *upper_text;  // nullptr: read as a number
        int64_t upper;           // scaled by 10^digits, when read as a number
    } cases[] = {
        {"range \"0..50.331642\"; fraction-digits 6;", 6, "50.331642", 0},
        {"fraction-digits 6; range \"0..50.331642\";", 6, nullptr, 50331642},
        {"range \"1..2.5\" { error-message \"out\"; } fraction-digits 2;", 2, "2.5", 0},
        {"range \"0..1.5\" { error-app-tag fraction-digits; } fraction-digits \"3\";", 3, "1.5", 0},
    };
    // The typedefs stay in the module, so each needs its own name; t0 to t3 avoid the duplicate
    // error, and last() still finds the newest.
    int n = 0;
    for (const auto &c : cases) {
        // A fresh capture for each case keeps the log printed on failure limited to that case.
        tesk_test::LogCapture log(LOG_DEBUG_INFO);
        const std::string text =
            "typedef t" + std::to_string(n++) + " { type decimal64 { " + std::string(c.body) + " } }";
        ASSERT_EQ(read(text.c_str()), NO_ERR) << c.body << "\n" << log.text();
        EXPECT_EQ(sim().digits, c.digits) << c.body;
        const typ_rangedef_t *rv = dlq_lastRec<typ_rangedef_t>(&sim().range.rangeQ);
        ASSERT_NE(rv, nullptr) << c.body;
        if (c.upper_text) {
            ASSERT_NE(rv->ubstr, nullptr) << c.body;
            EXPECT_STREQ(to_char(rv->ubstr), c.upper_text) << c.body;
        } else {
            EXPECT_EQ(rv->ubstr, nullptr) << c.body;
            EXPECT_EQ(rv->ub.dec.val, c.upper) << c.body;
        }
    }
    // After the digits, a bound finer than they allow is refused as it is read.
    tesk_test::LogCapture log(LOG_DEBUG_INFO);
    // 1.234 has three fraction digits where two are allowed. It is refused rather than rounded.
    EXPECT_EQ(read("typedef u { type decimal64 { fraction-digits 2; range \"0..1.234\"; } }"),
              ERR_DECIMAL64_FRACTION_PRECISION_OVERFLOW);
}

// The result depends on the type: an empty union or bits body is missing data, while enumeration
// without a body and identityref with an empty one lack a sub-section. A leafref has its own code
// for a missing path, and a typedef without a type is missing data too.
TEST_F(TypeStmtTest, MissingBodiesAndMembers) {
    tesk_test::LogCapture log(LOG_DEBUG_INFO);
    EXPECT_EQ(read("typedef a { type union { } }"), ERR_DATA_MISSING);
    EXPECT_EQ(read("typedef b { type leafref { require-instance false; } }"), ERR_MISSING_REFINE_TARGET);
    // The leading newline is part of the match, so the message has to start a line of its own.
    EXPECT_TRUE(log.contains("\nError: path missing in leafref type"));
    EXPECT_EQ(read("typedef c { type enumeration; }"), ERR_MISSING_TYPE_SUB_SECTION);
    EXPECT_EQ(read("typedef d { type identityref { } }"), ERR_MISSING_TYPE_SUB_SECTION);
    EXPECT_EQ(read("typedef e { type bits { } }"), ERR_DATA_MISSING);
    EXPECT_EQ(read("typedef f { description x; }"), ERR_DATA_MISSING);
    EXPECT_EQ(dlq_count(&mod_->typeQ), 0u);
}

// Nothing here defines a/b, yet reading succeeds: the path is stored as written and its target is
// not looked up at this stage.
TEST_F(TypeStmtTest, LeafrefPathIsKeptUnparsed) {
    ASSERT_EQ(read("typedef r { type leafref { path \"../a/b\"; } }"), NO_ERR);
    ASSERT_NE(sim().xleafref, nullptr);
    EXPECT_STREQ(to_char(typ_get_leafref_path(&last()->typdef)), "../a/b");
    EXPECT_TRUE(sim().constrained) << "require-instance defaults to true";
}

// The type named other is defined nowhere, but the union is still accepted: an unknown local name
// is left for later resolution. Without a base type the range on it cannot be converted, so it
// keeps its text.
TEST_F(TypeStmtTest, UnionMembersAndNamedRestrictions) {
    ASSERT_EQ(read("typedef u { type union { type int8; type string { length 1..2; } type other { range "
                   "1..3; } } }"),
              NO_ERR);
    EXPECT_EQ(dlq_count(&sim().unionQ), 3u);
    typ_unionnode_t *third = dlq_lastRec<typ_unionnode_t>(&sim().unionQ);
    ASSERT_EQ(third->typdef->tclass, TYP_CL_NAMED);
    // Restrictions on a named type live in a separate local definition, not in the type it refers
    // to, so other users of that type are unaffected.
    typ_def_t *local = typ_get_new_named(third->typdef);
    ASSERT_NE(local, nullptr);
    const typ_rangedef_t *rv = dlq_firstRec<typ_rangedef_t>(&local->def.simple->range.rangeQ);
    ASSERT_NE(rv, nullptr);
    EXPECT_EQ(rv->btyp, QMX_BT_NONE) << "bounds wait as text for the base type";
    EXPECT_EQ(tesk_test::S(rv->lbstr), "1");
    EXPECT_EQ(tesk_test::S(rv->ubstr), "3");
}

// Unquoted a:b has the form of a prefixed name, yet the pattern must end up with the full text. A
// pattern that does not compile records its error in its own res, and the statements after it are
// still read, which is why two patterns are counted.
TEST_F(TypeStmtTest, PatternsCompileOrStayWith313) {
    tesk_test::LogCapture log(LOG_DEBUG_INFO);
    ASSERT_EQ(read("typedef p { type string { pattern a:b; pattern '[0-9]+' { modifier invert-match; } } }"),
              NO_ERR);
    typ_pattern_t *first = typ_get_first_pattern(&last()->typdef);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(tesk_test::S(first->pat_str), "a:b") << "the colon is put back";
    typ_pattern_t *second = typ_get_next_pattern(first);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->invert);

    // This goes through read_type() because a failed typedef would be gone from the queue. The
    // definition is left there, so last() below means this one and no longer p.
    EXPECT_EQ(read_type("type string { pattern '[a-'; pattern b; }"), ERR_INVALID_PATTERN);
    EXPECT_TRUE(log.contains("libxml2 failed to compile pattern '[a-'"));
    typ_pattern_t *bad = typ_get_first_pattern(&last()->typdef);
    ASSERT_NE(bad, nullptr) << "the pattern stays uncompiled in its definition";
    EXPECT_EQ(bad->res, ERR_INVALID_PATTERN);
    EXPECT_EQ(typ_get_pattern_count(&last()->typdef), 2u);

    EXPECT_EQ(read_type("type binary { pattern x; }"), ERR_RESTRICTION_NOT_ALLOWED_FOR_THIS_TYPE);
}

// A pattern is checked when its module loads but compiled only when a value is first
// matched against it: most patterns of a loaded collection never see a value.
TEST_F(TypeStmtTest, PatternIsCompiledOnFirstMatch) {
    ASSERT_EQ(read("typedef p { type string { pattern '[a-z]+[0-9]'; pattern '[0-9]+' { modifier "
                   "invert-match; } } }"),
              NO_ERR);
    typ_pattern_t *first = typ_get_first_pattern(&last()->typdef);
    ASSERT_NE(first, nullptr);
    typ_pattern_t *second = typ_get_next_pattern(first);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->res, NO_ERR);
    EXPECT_EQ(first->regex, nullptr) << "no compiled expression is kept by loading";
    EXPECT_EQ(second->regex, nullptr);
    // The whole value must match: "abc1" contains a digit but does not match '[0-9]+'. The results
    // for second are the raw answers of the expression: "12" gives 1 although the pattern has
    // invert-match, so a caller of typ_exec_pattern() must apply the inversion itself.
    struct Case {
        const char *value;
        boolean first;
        boolean second;
    };
    for (const Case &c : {Case{"abc1", TRUE, FALSE}, Case{"abc", FALSE, FALSE}, Case{"12", FALSE, TRUE}}) {
        SCOPED_TRACE(c.value);
        boolean matched = FALSE;
        EXPECT_EQ(typ_match_pattern(first, X(c.value), &matched), NO_ERR);
        EXPECT_EQ(matched, c.first);
        EXPECT_EQ(typ_exec_pattern(second, X(c.value)), c.second ? 1 : 0);
    }
    EXPECT_NE(first->regex, nullptr) << "compiled once, then kept";
}

// Two threads may check values of one schema at once: the first match of a pattern compiles it
// in each of them, and exactly one compiled expression is kept (a lost one would leak).
TEST_F(TypeStmtTest, PatternFirstMatchedByManyThreadsAtOnce) {
    ASSERT_EQ(read("typedef p { type string { pattern '[a-z]+[0-9]'; } }"), NO_ERR);
    typ_pattern_t *pat = typ_get_first_pattern(&last()->typdef);
    ASSERT_NE(pat, nullptr);
    constexpr int THREADS = 4;
    // Only the first match of a pattern can race, so each round starts again from an uncompiled
    // one.
    for (int round = 0; round < 50; round++) {
        // Freeing the expression here is allowed because every thread of the previous round has
        // been joined. The pointer must be reset too, or the next match would use freed memory.
        if (pat->regex) {
            xmlRegFreeRegexp(pat->regex);
            pat->regex = nullptr;
        }
        // A start gate: each thread counts itself in and spins until all four have arrived, so
        // that their first matches overlap as much as possible.
        std::atomic<int> ready{0};
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; t++) {
            threads.emplace_back([&] {
                ready++;
                while (ready.load() < THREADS) {
                }
                // 1 means a match and 0 none, so any other result also counts as wrong. "1abc"
                // fails because the pattern wants letters first and a digit last.
                if (typ_exec_pattern(pat, X("abc1")) != 1 || typ_exec_pattern(pat, X("1abc")) != 0) {
                    wrong++;
                }
            });
        }
        // The threads hold references to ready and wrong, which go out of scope at the end of the
        // round, so all must be joined before that. Joining also makes the reads of wrong and
        // pat->regex below free of races.
        for (std::thread &t : threads) {
            t.join();
        }
        ASSERT_EQ(wrong.load(), 0) << "round " << round;
        ASSERT_NE(pat->regex, nullptr);
    }
}

// A module and its submodule share one set of typedef names, and the message names the module that
// holds the first definition. Since s sits in the submodule's queue and both clashes are dropped,
// the main queue ends with just the int8 typedef a.
TEST_F(TypeStmtTest, TypedefNameClashes) {
    tesk_test::LogCapture log(LOG_DEBUG_INFO);
    qmx_module_t *sub = mods_.submodule(mod_, "sub", mod_);
    ASSERT_EQ(read("typedef s { type string; }", sub), NO_ERR);
    EXPECT_EQ(read("typedef s { type int8; }"), ERR_DUPLICATE_ENTRY);
    EXPECT_TRUE(log.contains("type 's' is already defined in 'sub'"));
    ASSERT_EQ(read("typedef a { type int8; }"), NO_ERR);
    EXPECT_EQ(read("typedef a { type int16; }"), ERR_DUPLICATE_ENTRY);
    EXPECT_EQ(dlq_count(&mod_->typeQ), 1u);
}

// With stmtmode on, a typedef is added to stmtQ only when it is read into the module's own typeQ.
// The second read uses the same module but another queue and leaves the count at 1.
TEST_F(TypeStmtTest, StatementOrderIsRecordedForModuleTypedefs) {
    mod_->stmtmode = true;
    ASSERT_EQ(read("typedef a { type int8; }"), NO_ERR);
    EXPECT_EQ(dlq_count(&mod_->stmtQ), 1u);
    dlq_hdr_t other;
    // A queue header on the stack must be initialised before use. No module owns this queue, so
    // the test has to clean it before it goes out of scope.
    dlq_createSQue(&other);
    schema_build::YangChain ch("typedef b { type int8; }", mod_);
    ch.on_first();
    ASSERT_EQ(yang_typ_consume_typedef(nullptr, ch.tkc, mod_, &other), NO_ERR);
    EXPECT_EQ(dlq_count(&mod_->stmtQ), 1u) << "a typedef of another queue is not a module statement";
    typ_clean_typeQ(&other);
    yang_clean_stmtQ(&mod_->stmtQ);  // the parser's to empty
}

// Extension statements are kept at the level where they occur: x:ext with the type, x:other with
// the typedef. No import of x is set up here, so reading does not depend on finding the extension.
// The default is stored as its text.
TEST_F(TypeStmtTest, TypedefSubstatements) {
    ASSERT_EQ(read("typedef t { type boolean { x:ext; } units sec; default true; status deprecated; "
                   "description d; reference r; x:other arg; }"),
              NO_ERR);
    typ_template_t *t = last();
    EXPECT_EQ(tesk_test::S(t->units), "sec");
    EXPECT_EQ(tesk_test::S(t->defval), "true");
    EXPECT_EQ(t->status, QMX_STATUS_DEPRECATED);
    EXPECT_EQ(dlq_count(&t->typdef.appinfoQ), 1u) << "the extension inside the type body";
    EXPECT_EQ(dlq_count(typ_template_appinfoQ(t)), 1u) << "the extension of the typedef itself";
    EXPECT_EQ(typ_get_basetype(&t->typdef), QMX_BT_BOOLEAN);
}

}  // namespace

namespace {

// Unlike the fixture above this one makes no module, since each test needs its own set.
class TypeStmtImportTest : public ::testing::Test {
protected:
    tesk_test::AllocBalance balance_;
    Modules mods_;
};

// The prefix pa leads from b to a's typedef. The reference points at the very template in a's
// queue, not a copy, so a must outlive the definition.
TEST_F(TypeStmtImportTest, ImportedTypedefIsBoundAndItsBodyReadByItsBaseType) {
    qmx_module_t *a = mods_.module("a", "a", 2);
    qmx_module_t *b = mods_.module("b", "b", 2);
    Modules::import(b, a, "pa");
    {
        schema_build::YangChain ch("typedef base { type int16; }", a);
        ch.on_first();
        ASSERT_EQ(yang_typ_consume_typedef(nullptr, ch.tkc, a, &a->typeQ), NO_ERR);
    }
    // This definition is in no queue, so nothing else frees it; the test does so at the end.
    typ_def_t *def = typ_new_typdef();
    schema_build::YangChain ch("type pa:base { range 1..5; }", b);
    ch.on_first();
    ASSERT_EQ(yang_typ_consume_type(nullptr, ch.tkc, b, def), NO_ERR);
    EXPECT_EQ(def->tclass, TYP_CL_NAMED);
    EXPECT_EQ(def->def.named.typ, dlq_firstRec<typ_template_t>(&a->typeQ));
    typ_def_t *local = typ_get_new_named(def);
    ASSERT_NE(local, nullptr);
    const typ_rangedef_t *rv = dlq_firstRec<typ_rangedef_t>(&local->def.simple->range.rangeQ);
    ASSERT_NE(rv, nullptr);
    EXPECT_EQ(rv->btyp, QMX_BT_INT16) << "the base type is known: bounds are numbers at once";
    EXPECT_EQ(rv->ub.i, 5);
    typ_free_typdef(def);

    // a deviation pass marks the name and binds nothing
    yang_pcb_t pcb{};
    pcb.deviationmode = true;
    typ_def_t *skipped = typ_new_typdef();
    schema_build::YangChain dev("type pa:base;", b);
    dev.on_first();
    EXPECT_EQ(yang_typ_consume_type(&pcb, dev.tkc, b, skipped), NO_ERR);
    EXPECT_EQ(skipped->tclass, TYP_CL_NAMED);
    EXPECT_EQ(skipped->def.named.typ, nullptr);
    EXPECT_TRUE(skipped->flags & TYP_FL_IMPORT_PREFIX);
    typ_free_typdef(skipped);
}

// The type is given by name without a body, so enumeration must fail: there is no place for its
// enums. The base type is checked for failures too: ENUM is already set when the error comes,
// while an unknown name leaves NONE.
TEST_F(TypeStmtImportTest, MetadataTypeIsANameAlone) {
    qmx_module_t *m = mods_.module("m", "m", 2);
    {
        schema_build::YangChain ch("typedef t { type uint8; }", m);
        ch.on_first();
        ASSERT_EQ(yang_typ_consume_typedef(nullptr, ch.tkc, m, &m->typeQ), NO_ERR);
    }
    struct Case {
        const char *text;
        status_t res;
        qmx_btype_t btyp;
    } cases[] = {
        {"uint32", NO_ERR, QMX_BT_UINT32},
        {"t", NO_ERR, QMX_BT_UINT8},  // bound at once
        {"enumeration", ERR_MISSING_TYPE_SUB_SECTION, QMX_BT_ENUM},
        {"nowhere", ERR_UNKNOWN_DATA_TYPE, QMX_BT_NONE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        tesk_test::LogCapture quiet(LOG_DEBUG_NONE);
        // The chain is built by hand from two tokens, the keyword and the name, with no semicolon
        // or brace after them. tk_advance() then moves onto the first one before reading starts.
        tk_chain_t *tkc = tk_new_chain();
        ASSERT_EQ(tk_add_id_token(tkc, X("type")), NO_ERR);
        ASSERT_EQ(tk_add_id_token(tkc, X(c.text)), NO_ERR);
        tk_advance(tkc);
        typ_def_t *def = typ_new_typdef();
        EXPECT_EQ(yang_typ_consume_metadata_type(nullptr, tkc, m, def), c.res);
        EXPECT_EQ(typ_get_basetype2(def), c.btyp);
        typ_free_typdef(def);
        tk_free_chain(tkc);
    }
}

// The name comes in as an argument, so the text starts at the opening brace and the chain is not
// moved with on_first() as elsewhere. The feature f is defined nowhere; reading only stores the
// condition.
TEST_F(TypeStmtImportTest, AnnotationBodyReadsLikeATypedef) {
    qmx_module_t *m = mods_.module("m", "m", 2);
    schema_build::YangChain ch("{ type string { length 1..8; } if-feature f; units u; description d; }", m);
    EXPECT_EQ(yang_typ_consume_annotation(nullptr, ch.tkc, m, X("note"), &m->annotationQ), NO_ERR);
    typ_template_t *ann = dlq_firstRec<typ_template_t>(&m->annotationQ);
    ASSERT_NE(ann, nullptr);
    EXPECT_TRUE(ann->is_annotation);
    EXPECT_EQ(tesk_test::S(ann->name), "note");
    EXPECT_EQ(dlq_count(typ_template_iffeatureQ(ann)), 1u);
    EXPECT_EQ(tesk_test::S(ann->units), "u");

    // The next read is meant to fail, so its messages are captured.
    tesk_test::LogCapture quiet(LOG_DEBUG_NONE);
    schema_build::YangChain dflt("{ type string; default x; }", m);
    EXPECT_EQ(yang_typ_consume_annotation(nullptr, dflt.tkc, m, X("other"), &m->annotationQ),
              ERR_WRONG_TOKEN_VALUE)
        << "an annotation has no default";
}

}  // namespace
