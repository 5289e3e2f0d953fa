// Type resolution: named types and their loops, ranges against parents and their merge,
// min and max, derived enums, identityref bases and typedef defaults.

#include "yang_typ_res.h"

#include <gtest/gtest.h>

#include <string>

#include "log.h"
#include "qmx/obj_test_builders.h"
#include "qmx/yang_typ_fixture.h"
#include "typ_enum.h"
#include "typ_range.h"

namespace {

using schema_build::Modules;
using tesk_test::X;
using yang_typ_fixture::TypeModule;

class TypeResTest : public ::testing::Test {
protected:
    // "lb..ub" of each part of the definition's own range, numbers as integers.
    static std::string parts(typ_def_t *def) {
        // Reads the definition's own range queue, not its parent's. Parts are joined by a blank,
        // so "-5..0 15..20" means two parts and "1..8" a single one.
        std::string out;
        for (auto *rv = dlq_firstRec<typ_rangedef_t>(&typ_get_range_con(def)->rangeQ); rv;
             rv = dlq_nextRec(rv)) {
            out += (out.empty() ? "" : " ") + std::to_string(qmx_cvt_to_int64(&rv->lb, rv->btyp)) + ".." +
                   std::to_string(qmx_cvt_to_int64(&rv->ub, rv->btyp));
        }
        return out;
    }

    // First member, hence destroyed last, when the modules have already given back their memory.
    tesk_test::AllocBalance balance_;
    Modules mods_;
    // Capturing starts with the fixture, so messages from reading are kept as well as those from
    // resolution.
    tesk_test::LogCapture log_{LOG_DEBUG_INFO};
};

TEST_F(TypeResTest, TypedefsOfEachOtherLoop) {
    TypeModule m(mods_, "m");
    // Reading succeeds, since a names b before b has been seen; the loop can be noticed only when
    // the names are followed.
    ASSERT_EQ(m.read("typedef a { type b; } typedef b { type a; }"), NO_ERR);
    EXPECT_EQ(m.resolve(), ERR_DEFINITION_LOOP_DETECTED);
    EXPECT_TRUE(log_.contains("\nError: named type loops with type"));
}

TEST_F(TypeResTest, RangesAgainstTheirParents) {
    // A part must lie within a single part of the parent: 4..11 is refused although 4 and 11 are
    // both allowed, because it spans the gap from 6 to 9. Sharing just the 5 is already an
    // overlap. Parts in descending order, such as "10..max | 1..2", are reported as overlapping
    // too.
    struct Case {
        const char *text;
        status_t res;
    } cases[] = {
        {"typedef p { type int32 { range 0..100; } } typedef c { type p { range 1..10; } }", NO_ERR},
        {"typedef p { type int32 { range 0..100; } } typedef c { type p { range 1..200; } }",
         ERR_VALUE_NOT_IN_RANGE},
        {"typedef p { type int8; } typedef c { type p { range 1..200; } }", ERR_VALUE_NOT_IN_RANGE},
        {"typedef p { type int32 { range \"1..5 | 10..20\"; } } typedef c { type p { range 4..11; } }",
         ERR_VALUE_NOT_IN_RANGE},
        {"typedef c { type int32 { range \"1..5 | 3..8\"; } }", ERR_OVERLAPPING_RANGE},
        {"typedef c { type int32 { range \"1..5 | 5..8\"; } }", ERR_OVERLAPPING_RANGE},
        {"typedef p { type uint8; } typedef c { type p { range \"10..max | 1..2\"; } }",
         ERR_OVERLAPPING_RANGE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // A new set of modules for each text, because the cases reuse the typedef names p and c.
        Modules mods;
        TypeModule m(mods, "m");
        ASSERT_EQ(m.read(c.text), NO_ERR);
        EXPECT_EQ(m.resolve(), c.res);
    }
    EXPECT_TRUE(log_.contains("Range definition not a valid restriction of parent type 'p'"));

    // a bound the built-in type cannot hold fails as soon as it is read
    TypeModule m(mods_, "m");
    // Differs from the case "type p" above, where p is an int8: there the base type is unknown
    // while the range is read, so 200 is refused only at resolution. Here it is known at once.
    EXPECT_EQ(m.read("typedef i { type int8 { range 1..200; } }"), ERR_VALUE_NOT_IN_RANGE);
}

TEST_F(TypeResTest, AdjacentIntegerPartsMerge) {
    TypeModule m(mods_, "m");
    ASSERT_EQ(m.read("typedef c { type int32 { range \"1..5 | 6..8\"; } }"), NO_ERR);
    ASSERT_EQ(m.resolve(), NO_ERR);
    // 6 directly follows 5, so no integer lies between the parts and one part from 1 to 8 remains.
    EXPECT_EQ(parts(m.def("c")), "1..8");
}

// Each part keeps its own text as written ("lower..upper" or the single value), so a part
// that swallowed its neighbours reads as the whole range it now stands for.
TEST_F(TypeResTest, PartsKeepTheirTextAndMergedPartsReadAsTheirRange) {
    // Merging carries on through neighbours: -5, -4..-1 and 0 become one part, while 10 stays
    // apart from 1..8 because 9 is missing. The words min and max survive in the text. The
    // decimal64 parts are kept separate, although 5.01 is the next value after 5.00 with two
    // fraction digits.
    struct Case {
        const char *text;
        const char *def;
        const char *want;
    } cases[] = {
        {"typedef c { type int32 { range \"1..5 | 6..8 | 10\"; } }", "c", "1..8 | 10"},
        {"typedef c { type int32 { range \"1 .. 5|7\"; } }", "c", "1..5 | 7"},
        {"typedef c { type int16 { range \"-5 | -4..-1 | 0\"; } }", "c", "-5..0"},
        {"typedef c { type uint8 { range \"min..4 | 5..max\"; } }", "c", "min..max"},
        {"typedef c { type uint8 { range min..max; } }", "c", "min..max"},
        {"typedef c { type string { length \"1 | 2..3 | 5\"; } }", "c", "1..3 | 5"},
        {"typedef c { type decimal64 { fraction-digits 2; range \"1.00..5.00 | 5.01..9\"; } }", "c",
         "1.00..5.00 | 5.01..9"},
        // bounds read as text before the base type is known, merged once it is
        {"typedef p { type int32; } typedef c { type p { range \"1..3 | 4..6 | 9..max\"; } }", "c",
         "1..6 | 9..max"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Modules mods;
        TypeModule m(mods, "m");
        ASSERT_EQ(m.read(c.text), NO_ERR);
        ASSERT_EQ(m.resolve(), NO_ERR);
        std::string texts;
        for (auto *rv = dlq_firstRec<typ_rangedef_t>(&typ_get_range_con(m.def(c.def))->rangeQ); rv;
             rv = dlq_nextRec(rv)) {
            texts += (texts.empty() ? "" : " | ") + tesk_test::S(rv->rangestr);
        }
        EXPECT_EQ(texts, c.want);
    }
}

TEST_F(TypeResTest, MinAndMaxBecomeTheLimitsOfTheType) {
    TypeModule m(mods_, "m");
    // In c, min stands for p's lowest bound -5 and max for its highest, 20, and not for the int16
    // limits.
    ASSERT_EQ(m.read("typedef u { type uint8 { range min..max; } } "
                     "typedef p { type int16 { range \"-5..5 | 10..20\"; } } "
                     "typedef c { type p { range \"min..0 | 15..max\"; } }"),
              NO_ERR);
    ASSERT_EQ(m.resolve(), NO_ERR);
    EXPECT_EQ(parts(m.def("u")), "0..255");
    const typ_rangedef_t *rv = dlq_firstRec<typ_rangedef_t>(&typ_get_range_con(m.def("u"))->rangeQ);
    // The flags remain set after the bounds have received their numbers, so it can still be told
    // that they were written as min and max.
    EXPECT_EQ(rv->flags & (TYP_FL_LBMIN | TYP_FL_UBMAX), TYP_FL_LBMIN | TYP_FL_UBMAX);
    EXPECT_EQ(parts(m.def("c")), "-5..0 15..20") << "min and max of a derived type are the parent's";
}

TEST_F(TypeResTest, RestrictionsMustSuitTheBaseType) {
    struct Case {
        // All of these read without error, as the base of a named type is not known until
        // resolution. The string case with both pattern and length is the counterpart that must
        // pass.
        const char *text;
        status_t res;
    } cases[] = {
        {"typedef p { type int32; } typedef c { type p { pattern 'a*'; } }",
         ERR_RESTRICTION_NOT_ALLOWED_FOR_THIS_TYPE},
        {"typedef p { type boolean; } typedef c { type p { length 1..2; } }",
         ERR_RESTRICTION_NOT_ALLOWED_FOR_THIS_TYPE},
        {"typedef p { type string; } typedef c { type p { pattern 'a*'; length 1..2; } }", NO_ERR},
        {"typedef p { type string; } typedef c { type p { enum a; } }",
         ERR_RESTRICTION_NOT_ALLOWED_FOR_THIS_TYPE},
        {"typedef c { type nowhere; }", ERR_UNKNOWN_DATA_TYPE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Modules mods;
        TypeModule m(mods, "m");
        ASSERT_EQ(m.read(c.text), NO_ERR);
        EXPECT_EQ(m.resolve(), c.res);
    }
}

TEST_F(TypeResTest, DerivedEnumsMustExistInTheBase) {
    TypeModule m(mods_, "m");
    // In p, a gets 0 implicitly and b is 7. So c inherits 7 by leaving the value out, d names an
    // enum that p lacks, and e contradicts the 7.
    ASSERT_EQ(m.read("typedef p { type enumeration { enum a; enum b { value 7; } } } "
                     "typedef c { type p { enum b; } } "
                     "typedef d { type p { enum z; } } "
                     "typedef e { type p { enum b { value 3; } } }"),
              NO_ERR);
    // One failing typedef does not end the pass: the errors of both d and e are logged, and c is
    // still resolved. The outcome of a typedef is kept in its template's res.
    EXPECT_EQ(m.resolve(), ERR_INVALID_VALUE);
    EXPECT_TRUE(log_.contains("enum 'z' not derived from existing enum"));
    EXPECT_TRUE(log_.contains("value for enum 'b' not equal to base value (3 != 7)"));
    EXPECT_EQ(typ_first_enumdef(typ_get_new_named(m.def("c")))->val, 7) << "takes the base value";
    EXPECT_EQ(m.typ("c")->res, NO_ERR);
    EXPECT_EQ(m.typ("d")->res, ERR_INVALID_VALUE);
}

TEST_F(TypeResTest, IdentityrefBasesBind) {
    TypeModule m(mods_, "m");
    // Built by hand because the module's read() takes typedefs only. The identity must be queued
    // before resolve(), which looks up the base there.
    qmx_identity_t *id = qmx_new_identity();
    id->name = schema_build::dup("known");
    id->modname = m.mod->name;
    dlq_enque(&id->qhdr, &m.mod->identityQ);
    ASSERT_EQ(m.read("typedef k { type identityref { base known; } } "
                     "typedef u { type identityref { base unknown; } }"),
              NO_ERR);
    EXPECT_EQ(m.resolve(), ERR_DEFINITION_NOT_FOUND);
    EXPECT_TRUE(log_.contains("identityref 'u' has unknown base value (unknown)"));
    // The reference holds the very identity of the module, not a copy, and it is bound although u
    // fails in the same pass.
    EXPECT_EQ(typ_get_first_idref(m.def("k"))->base, id);
}

TEST_F(TypeResTest, TypedefDefaultsAreChecked) {
    TypeModule m(mods_, "m");
    // 20 lies outside 1..10, whereas z's default 7 is tested against the range it inherits from y.
    // A typedef may replace the default of its base in this way.
    ASSERT_EQ(m.read("typedef x { type uint8 { range 1..10; } default 20; } "
                     "typedef y { type uint8 { range 1..10; } default 5; } "
                     "typedef z { type y; default 7; }"),
              NO_ERR);
    EXPECT_EQ(m.resolve(), ERR_INVALID_VALUE);
    EXPECT_TRUE(log_.contains("\nError: Type 'x' has invalid default value (20)"));
    EXPECT_EQ(m.typ("y")->res, NO_ERR);
    EXPECT_EQ(m.typ("z")->res, NO_ERR);
}

TEST_F(TypeResTest, UnionMembersResolve) {
    TypeModule m(mods_, "m");
    // The default has three characters, too many for s with its limit of 2, so it is int8 with
    // 1..127 that accepts 100.
    ASSERT_EQ(m.read("typedef s { type string { length 1..2; } } "
                     "typedef u { type union { type s; type int8 { range 1..max; } } default 100; }"),
              NO_ERR);
    ASSERT_EQ(m.resolve(), NO_ERR);
    typ_unionnode_t *first = typ_first_unionnode(m.def("u"));
    EXPECT_EQ(first->typ, m.typ("s")) << "a named member keeps its typedef";
}

TEST_F(TypeResTest, UnionDefaultsWaitForTheFinalPass) {
    TypeModule m(mods_, "m");
    // The word "maybe" fits neither int8 nor boolean, so bad must fail. In open the relative
    // leafref has no target yet, so its default cannot be ruled out and must not be reported.
    ASSERT_EQ(m.read("typedef good { type union { type int8; type boolean; } default true; } "
                     "typedef bad { type union { type int8; type boolean; } default maybe; } "
                     "typedef open { type union { type int8; type leafref { path ../x; } } default maybe; }"),
              NO_ERR);
    // The two passes are called separately here, where the other tests use resolve(), to show
    // which of them judges the default.
    ASSERT_EQ(yang_typ_resolve_typedefs(nullptr, m.errchain, m.mod, &m.mod->typeQ, nullptr), NO_ERR)
        << "members are resolved first; no default is judged yet";
    EXPECT_EQ(yang_typ_resolve_typedefs_final(m.errchain, m.mod, &m.mod->typeQ), ERR_INVALID_VALUE);
    EXPECT_TRUE(log_.contains("Type 'bad' has invalid default value (maybe)"));
    // The failure of bad must not rub off on its neighbours in the queue.
    EXPECT_EQ(m.typ("good")->res, NO_ERR);
    EXPECT_EQ(m.typ("open")->res, NO_ERR) << "the leafref member may take it once bound";
}

TEST_F(TypeResTest, RangeChainChecksEveryAncestor) {
    TypeModule m(mods_, "m");
    ASSERT_EQ(m.read("typedef p { type int32 { range 0..100; } } typedef c { type p { range 10..20; } }"),
              NO_ERR);
    ASSERT_EQ(m.resolve(), NO_ERR);
    // Zeroed first, then set through the signed member i, the one that fits the int32 base.
    qmx_num_t n{};
    n.i = 15;
    EXPECT_EQ(yang_typ_check_range_chain(m.def("c"), &n), NO_ERR);
    // 50 is within p's 0..100 but outside c's 10..20, so the narrower range must be applied as
    // well as the parent's.
    n.i = 50;
    EXPECT_EQ(yang_typ_check_range_chain(m.def("c"), &n), ERR_VALUE_NOT_IN_RANGE);
}

}  // namespace

namespace {

TEST(TypeResScopeTest, GroupingTypedefMayNotShadowAModuleTypedef) {
    tesk_test::AllocBalance balance;
    Modules mods;
    TypeModule m(mods, "m");
    // the grouping stands before the module's typedef, so reading could not see the clash
    grp_template_t *grp = Modules::grouping(m.mod, "g");
    // Both typedefs go into the grouping's own queue and not the module's; t will clash with the
    // module's t, and u will not.
    for (const char *text : {"typedef t { type int8; }", "typedef u { type int8; }"}) {
        schema_build::YangChain ch(text, m.mod);
        ch.on_first();
        ASSERT_EQ(yang_typ_consume_typedef(nullptr, ch.tkc, m.mod, &grp->typedefQ), NO_ERR);
    }
    // The leading newlines put this typedef on a later line than the grouping's, and the message
    // refers to the line of the module's definition.
    ASSERT_EQ(m.read("\n\ntypedef t { type string; }"), NO_ERR);
    tesk_test::LogCapture log(LOG_DEBUG_INFO);
    EXPECT_EQ(yang_typ_resolve_typedefs_grp(nullptr, m.errchain, m.mod, &grp->typedefQ, nullptr, grp),
              ERR_DUPLICATE_ENTRY);
    EXPECT_TRUE(log.contains("local typedef t shadows definition in m on line"));
    // u was queued last, so this also shows that the clash of t did not stop the pass before u was
    // resolved.
    EXPECT_EQ(dlq_lastRec<typ_template_t>(&grp->typedefQ)->res, NO_ERR) << "u hides nothing";
}

}  // namespace

namespace {

// A leaf of the module whose type is read from a type statement.
obj_template_t *typed_leaf(obj_build::Schema &schema, qmx_module_t *mod, const char *name, const char *type) {
    // The builder always supplies a finished type, here a string. It has to be cleaned and
    // initialised again before the reader fills it, or the new statement would be read on top of
    // the old type.
    obj_template_t *leaf = schema.leaf(name, nullptr, QMX_BT_STRING, mod);
    typ_def_t *def = leaf->def.leaf->typdef;
    typ_clean_typdef(def);
    typ_init_typdef(def);
    schema_build::YangChain ch(type, mod);
    ch.on_first();
    EXPECT_EQ(yang_typ_consume_type(nullptr, ch.tkc, mod, def), NO_ERR);
    return leaf;
}

TEST(TypeResObjectTest, CurrentLeafMayNotUseADeprecatedTypedef) {
    tesk_test::AllocBalance balance;
    obj_build::Schema schema;
    qmx_module_t *mod = schema.module("m", "m", 2);
    schema_build::YangChain ch("typedef old { type string; status deprecated; } typedef cur { type string; }",
                               mod);
    // Both typedefs must be read and resolved before the leaves, since the leaves refer to them by
    // name.
    while (tk_advance(ch.tkc)) {
        ASSERT_EQ(yang_typ_consume_typedef(nullptr, ch.tkc, mod, &mod->typeQ), NO_ERR);
    }
    tk_chain_t *errchain = tk_new_chain();
    ASSERT_EQ(yang_typ_resolve_typedefs(nullptr, errchain, mod, &mod->typeQ, nullptr), NO_ERR);
    tesk_test::LogCapture log(LOG_DEBUG_INFO);
    // The leaf states no status and so counts as current, which may not depend on a deprecated
    // definition.
    obj_template_t *a = typed_leaf(schema, mod, "a", "type old;");
    EXPECT_EQ(yang_typ_resolve_type(nullptr, errchain, mod, a->def.leaf->typdef, nullptr, a),
              ERR_INVALID_STATUS_FOR_CHILD_NODE);
    EXPECT_TRUE(log.contains("object 'a' has status 'current' but typedef 'old' has status 'deprecated'"));
    // The length is set on the leaf's own type, so the default is judged against this restriction:
    // "abc" has three characters and is refused, although cur itself would take it.
    obj_template_t *b = typed_leaf(schema, mod, "b", "type cur { length 1..2; }");
    EXPECT_EQ(yang_typ_resolve_type(nullptr, errchain, mod, b->def.leaf->typdef, X("abc"), b),
              ERR_INVALID_VALUE);
    EXPECT_TRUE(log.contains("leaf 'b' has invalid default value (abc)"));
    // The same type is resolved a second time with a default that fits, so the refused default has
    // not spoilt the type.
    EXPECT_EQ(yang_typ_resolve_type(nullptr, errchain, mod, b->def.leaf->typdef, X("ab"), b), NO_ERR);
    // The chain belongs to the test and has to go before balance is destroyed at the end of the
    // scope.
    tk_free_chain(errchain);
}

}  // namespace
