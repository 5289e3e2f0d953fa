// Validation of texts against resolved typedefs: base types, lengths in characters, pattern
// chains, unions, enums and bits, identities, and the binary checks and setters.

#include "val_simval.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "def_reg.h"
#include "iff_eval.h"
#include "log.h"
#include "obj.h"
#include "qmx/yang_typ_fixture.h"
#include "qmx_feature.h"
#include "typ_enum.h"
#include "typ_range.h"
#include "val_check.h"
#include "val_enubit.h"
#include "val_query.h"
#include "xmlns.h"
#include "yang_typ.h"

namespace {

using schema_build::Modules;
using tesk_test::S;
using tesk_test::X;
using yang_typ_fixture::TypeModule;

// Sends texts and raw bytes through the value checks and compares the status, the error-info and
// the union member or identity that was chosen. SimvalTest compiles its typedefs from YANG source,
// and its check() helper covers the plain verdicts, while other tests call single checks or
// setters directly. IdentityTest builds modules, identities and identityref types by hand on top
// of the namespace and module registries. Many nodes here are raw pointers with borrowed typedefs,
// so several tests detach those before they free the node.
class SimvalTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Some values follow from the order of the statements: old comes right after two, whose
        // value is 5, and is therefore 6, while one and bit a start at 0. num leaves a gap from 11
        // to 19 between its two range parts.
        ASSERT_EQ(m_.read(R"(
            typedef e { type empty; }
            typedef u8 { type uint8; }
            typedef len { type string { length 1..3; } }
            typedef pbase { type string { pattern '[a-z]*' { error-message "lower"; } } }
            typedef pderived { type pbase { pattern '.*x' { error-message "ends in x"; } } }
            typedef inv { type string { pattern '[0-9]+' { modifier invert-match; } } }
            typedef num { type int32 { range "1..10 | 20..max" { error-message "bad number"; } } }
            typedef un { type union { type int8; type string; } }
            typedef un2 { type union {
                type int8 { range 1..5 { error-message "first"; } }
                type uint8 { range 10..20 { error-message "second"; } } } }
            typedef en { type enumeration { enum one; enum two { value 5; } enum old { status obsolete; } } }
            typedef en2 { type en; }
            typedef bi { type bits { bit a; bit b { position 4; } } }
            typedef bin { type binary { length 1..2; } }
            typedef dec { type decimal64 { fraction-digits 2; range "0.5..1.5"; } }
            typedef iid { type instance-identifier; }
            typedef lr1 { type leafref { path "../a"; } }
            typedef lr2 { type leafref { path "../b"; } }
            typedef ubin { type union { type int8; type binary { length 3; } } }
        )"),
                  NO_ERR);
        ASSERT_EQ(m_.resolve(), NO_ERR);
    }
    // Passing errinfo is optional, and a null text stays null, as the type empty treats it like an
    // empty one. The three trailing options are off, so tests that need one of them call the check
    // directly.
    status_t check(const char *typname, const char *text, qmx_errinfo_t **errinfo = nullptr) {
        return val_simval_ok_max3(m_.def(typname), text ? X(text) : nullptr, errinfo, m_.mod, false, false,
                                  false);
    }

    tesk_test::AllocBalance balance_;
    Modules mods_;
    TypeModule m_{mods_, "m"};
};

TEST_F(SimvalTest, VerdictsByBaseType) {
    // Some rows sit on an edge: -0 is refused for an unsigned type though its value is zero, 15
    // falls into the gap of num, max stands for 2147483647, and inv accepts what its pattern does
    // not match. /a[ ends inside an unfinished predicate.
    struct Case {
        const char *typ;
        const char *text;
        status_t res;
    } cases[] = {
        {"e", "", NO_ERR},
        {"e", nullptr, NO_ERR},
        {"e", "x", ERR_INVALID_VALUE},
        {"u8", "-0", ERR_INVALID_VALUE},
        {"u8", "0", NO_ERR},
        {"u8", "255", NO_ERR},
        {"len", "\xc3\xa9\xc3\xa9", NO_ERR},  // two 2-byte characters: length 2, not 4
        {"len", "\xc3\xa9\xc3\xa9\xc3\xa9", NO_ERR},
        {"len", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", ERR_VALUE_NOT_IN_RANGE},
        {"len", "", ERR_VALUE_NOT_IN_RANGE},
        {"num", "15", ERR_VALUE_NOT_IN_RANGE},
        {"num", "25", NO_ERR},
        {"num", "2147483647", NO_ERR},
        {"num", "0", ERR_VALUE_NOT_IN_RANGE},
        {"dec", "1.25", NO_ERR},
        {"dec", "1.75", ERR_VALUE_NOT_IN_RANGE},
        {"inv", "abc", NO_ERR},
        {"inv", "123", ERR_PATTERN_MATCH_FAILED},
        {"en", "two", NO_ERR},
        {"en", "three", ERR_VALUE_NOT_IN_SET},
        {"en", "old", ERR_USING_OBSOLETE_DEFINITION},
        {"en2", "one", NO_ERR},
        {"bi", "a b", NO_ERR},
        {"bi", "b c", ERR_VALUE_NOT_IN_SET},
        {"bin", "ab", NO_ERR},
        {"bin", "abc", ERR_VALUE_NOT_IN_RANGE},
        // the prefix names no registered namespace
        {"iid", "/m:a", ERR_UNDEFINED_PREFIX},
        {"iid", "/a[", ERR_EOF_REACHED},
    };
    for (const Case &c : cases) {
        // Adds type and text to the message of a failing row, since the rows share one line of
        // code.
        SCOPED_TRACE(std::string(c.typ) + " '" + (c.text ? c.text : "(null)") + "'");
        EXPECT_EQ(check(c.typ, c.text), c.res);
    }
}

TEST_F(SimvalTest, LeafrefChecksItsTargetType) {
    EXPECT_EQ(check("lr1", "5"), ERR_INVALID_VALUE) << "no target bound yet";
    typ_set_xref_typdef(m_.def("lr1"), m_.def("u8"));
    // Builds the chain lr2 to lr1 to u8, so checking lr2 has to follow two links before it reaches
    // a type with a range.
    typ_set_xref_typdef(m_.def("lr2"), m_.def("lr1"));
    // The verdict of uint8 itself serves as the reference, which keeps the test independent of the
    // exact status. The ASSERT makes sure that this reference is a failure; otherwise the
    // comparison would prove little.
    const status_t direct = check("u8", "256");
    ASSERT_NE(direct, NO_ERR);
    EXPECT_EQ(check("lr2", "256"), direct) << "a leafref to a leafref to a uint8";
    EXPECT_EQ(check("lr2", "200"), NO_ERR);

    val_value_t *v = val_new_value();
    obj_template_t *leaf = obj_new_template(OBJ_KIND_LEAF);
    v->obj = leaf;
    // The node is put together by hand with the outer leafref, and the lookup has to return the
    // type at the end of the chain, not lr1.
    v->typdef = m_.def("lr2");
    v->btyp = QMX_BT_LEAFREF;
    EXPECT_EQ(typ_get_basetype(val_get_leafref_typdef(v)), QMX_BT_UINT8);
    // The typedef belongs to the module and the leaf is freed on its own below, so the node lets
    // go of both before it is released.
    v->btyp = QMX_BT_NONE;
    v->obj = nullptr;
    v->typdef = nullptr;
    val_free_value(v);
    obj_free_template(leaf);
}

TEST_F(SimvalTest, RangeFailureHandsOutItsErrorInfo) {
    qmx_errinfo_t *errinfo = nullptr;
    // 15 lies between 10 and 20, so neither part of the range takes it.
    EXPECT_EQ(check("num", "15", &errinfo), ERR_VALUE_NOT_IN_RANGE);
    ASSERT_NE(errinfo, nullptr);
    // The error-info comes from the range statement of the typedef. The test only reads it and
    // does not free it.
    EXPECT_EQ(S(errinfo->error_message), "bad number");
    EXPECT_EQ(check("num", "5", &errinfo), NO_ERR);
    // A passing check sets the pointer back to null, so a caller that reuses one variable does not
    // see the message of an earlier failure.
    EXPECT_EQ(errinfo, nullptr);
}

TEST_F(SimvalTest, PatternsOfTypedefAndBaseBothApply) {
    qmx_errinfo_t *errinfo = nullptr;
    // abx consists of lower-case letters and ends in x, so it meets both patterns.
    EXPECT_EQ(check("pderived", "abx", &errinfo), NO_ERR);
    // ab satisfies the base pattern and fails just the derived one.
    EXPECT_EQ(check("pderived", "ab", &errinfo), ERR_PATTERN_MATCH_FAILED);
    ASSERT_NE(errinfo, nullptr);
    EXPECT_EQ(S(errinfo->error_message), "ends in x") << "the derived type's pattern is tried first";
    // ABx ends in x and so passes the derived pattern; the capitals then fail the one inherited
    // from pbase.
    EXPECT_EQ(check("pderived", "ABx", &errinfo), ERR_PATTERN_MATCH_FAILED);
    ASSERT_NE(errinfo, nullptr);
    EXPECT_EQ(S(errinfo->error_message), "lower");
}

TEST_F(SimvalTest, UncompilablePatternFailsEveryValue) {
    TypeModule bad(mods_, "bad");
    // the statement reports 313 and keeps the pattern uncompiled in a leaf's type
    typ_def_t *def = typ_new_typdef();
    // The character class in the pattern is not closed, so it cannot be compiled.
    schema_build::YangChain ch("type string { pattern '[a-'; }", bad.mod);
    ch.on_first();
    EXPECT_EQ(yang_typ_consume_type(nullptr, ch.tkc, bad.mod, def), ERR_INVALID_PATTERN);
    // Even the empty text and a text equal to the pattern itself are refused: a pattern that did
    // not compile must not be skipped or treated as a match.
    for (const char *text : {"", "a", "[a-"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(val_simval_check(def, X(text)), ERR_INVALID_PATTERN);
    }
    // a POSIX expression that never compiled goes to no engine either
    typ_pattern_t *posix = typ_new_pattern(X("("), true);
    EXPECT_EQ(typ_compile_pattern(posix), ERR_INVALID_PATTERN);
    // Added behind the XSD pattern, so the next line still finds that one at the head of the
    // queue.
    dlq_enque(&posix->qhdr, &typ_own_simple(def)->patternQ);
    typ_pattern_t *xsd = typ_get_first_pattern(def);
    // The XSD pattern has to leave the queue before it is freed. With it gone, the failure below
    // can come only from the POSIX pattern.
    dlq_remove(&xsd->qhdr);
    typ_free_pattern(xsd);
    EXPECT_EQ(val_simval_check(def, X("(")), ERR_INVALID_PATTERN);
    // The typedef was created by this test outside the module, so it is freed here, along with the
    // pattern queued on it.
    typ_free_typdef(def);
}

TEST_F(SimvalTest, UnionTakesTheFirstMemberThatAccepts) {
    val_value_t *res = val_new_value();
    res->btyp = QMX_BT_UNION;
    typ_def_t *member = nullptr;
    // 12 fits int8, so string is not needed although it would accept the text as well.
    ASSERT_EQ(val_union_ok_ex(m_.def("un"), X("12"), res, nullptr, m_.mod, &member), NO_ERR);
    EXPECT_EQ(res->btyp, QMX_BT_INT8);
    EXPECT_EQ(typ_get_basetype(member), QMX_BT_INT8);
    // The same node is passed again while it still says int8; 300 is above 127, so its type has to
    // change to string.
    ASSERT_EQ(val_union_ok_ex(m_.def("un"), X("300"), res, nullptr, m_.mod, &member), NO_ERR);
    EXPECT_EQ(res->btyp, QMX_BT_STRING);
    // The checks left the string type on the node; it is cleared so that the release does not go
    // by a type under which this test stored nothing.
    res->btyp = QMX_BT_NONE;
    val_free_value(res);

    qmx_errinfo_t *errinfo = nullptr;
    // 7 lies outside both 1..5 and 10..20. The union answers with a general status instead of the
    // range error of a member.
    EXPECT_EQ(check("un2", "7", &errinfo), ERR_INVALID_VALUE);
    ASSERT_NE(errinfo, nullptr);
    EXPECT_EQ(S(errinfo->error_message), "second") << "the last member's error-info";
    // 12 fails the first member's range and is accepted by the second, so the refusal by one
    // member is not final.
    EXPECT_EQ(check("un2", "12"), NO_ERR);
}

TEST_F(SimvalTest, ConditionalEnumDefault) {
    typ_enum_t *two = typ_get_enumdef(m_.def("en"), X("two"));
    qmx_iffeature_t *iff = qmx_new_iffeature();
    // The if-feature is queued on the enum and is not freed here. Being in this queue is what
    // makes the enum conditional, whether it is enabled or not.
    dlq_enque(&iff->qhdr, &qmx_own_stmt_extra(&two->extra)->iffeatureQ);
    // The result is put straight into the cache, as the if-feature holds no expression that could
    // be evaluated.
    two->iffeature_cache = TYP_IFF_EVALUATED | TYP_IFF_ENABLED;
    // The last argument asks for the stricter rule for defaults: two is enabled, yet a default
    // must not depend on a feature. The next two checks show that the same text passes as an
    // ordinary value, and that one passes as a default because it has no condition.
    EXPECT_EQ(val_simval_ok_cond(m_.def("en"), X("two"), nullptr, m_.mod, false, true),
              ERR_DEFAULT_VALUE_CONDITIONAL_ON_IF_FEATURE);
    EXPECT_EQ(val_simval_ok_cond(m_.def("en"), X("two"), nullptr, m_.mod, false, false), NO_ERR);
    EXPECT_EQ(val_simval_ok_cond(m_.def("en"), X("one"), nullptr, m_.mod, false, true), NO_ERR);
    // Evaluated without the enabled bit means the condition is known to be false, so the enum is
    // refused as a plain value too.
    two->iffeature_cache = TYP_IFF_EVALUATED;
    EXPECT_EQ(check("en", "two"), ERR_VALUE_DISABLED_BY_IF_FEATURE_STMT);
}

TEST_F(SimvalTest, ObsoleteEnumClearsTheOuts) {
    // Both outs start with something else, so the test sees that a refusal resets them instead of
    // leaving old values for the caller.
    int32_t value = 99;
    const xmlChar *name = X("x");
    EXPECT_EQ(val_enum_ok(m_.def("en"), X("old"), &value, &name), ERR_USING_OBSOLETE_DEFINITION);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(name, nullptr);
    // en2 declares no enums of its own, so the name has to be found in its base en.
    EXPECT_EQ(val_enum_ok(m_.def("en2"), X("two"), &value, &name), NO_ERR) << "through the typedef chain";
    EXPECT_EQ(value, 5);
    EXPECT_EQ(S(name), "two");
}

TEST_F(SimvalTest, EnumAndBitNamesByNumberFollowTheChain) {
    val_value_t *v = val_new_value();
    v->typdef = m_.def("en2");
    EXPECT_EQ(S(val_find_enum_name(v, 5)), "two") << "found in the base typedef";
    // An enum without a value statement gets one more than the highest so far, here 5 + 1.
    EXPECT_EQ(S(val_find_enum_name(v, 6)), "old") << "numbered after two";
    EXPECT_EQ(val_find_enum_name(v, 7), nullptr);
    // The node still has the enumeration typedef here, so the bit lookup gives null instead of
    // reading enums as bits.
    EXPECT_EQ(val_find_bit_name(v, 4), nullptr) << "not a bits type";
    v->typdef = m_.def("bi");
    EXPECT_EQ(S(val_find_bit_name(v, 4)), "b");
    // The typedef belongs to the module, so it is detached before the node is freed.
    v->typdef = nullptr;
    val_free_value(v);
}

TEST_F(SimvalTest, BinaryDefaultMustBeBase64) {
    val_value_t *v = val_new_value();
    // This flag makes the check read the text as base64 and apply the length to the decoded bytes.
    // Without it, as in VerdictsByBaseType, the characters of the text are counted.
    v->flags |= VAL_FL_DEFSET;
    // Text that cannot be decoded is reported with the range status, the same one as a wrong
    // length.
    EXPECT_EQ(val_binary_ok(m_.def("bin"), X("not base64!"), v, nullptr), ERR_VALUE_NOT_IN_RANGE);
    EXPECT_EQ(val_binary_ok(m_.def("bin"), X("YWI="), v, nullptr), NO_ERR) << "two decoded bytes";
    // YWJj decodes to abc, three bytes against the limit of two, while YWI= above gives just ab.
    EXPECT_EQ(val_binary_ok(m_.def("bin"), X("YWJj"), v, nullptr), ERR_VALUE_NOT_IN_RANGE);
    val_free_value(v);
}

TEST_F(SimvalTest, BadBase64LeavesTheBinaryValueUnchanged) {
    val_value_t *v = val_new_value();
    v->typdef = m_.def("bin");
    v->btyp = QMX_BT_BINARY;
    // Leaves a known content in the node that the failing call below must not disturb.
    ASSERT_EQ(val_set_simval_binary_b64(v, X("YWI="), 4, true), NO_ERR);
    ASSERT_EQ(v->v.binary.ustrlen, 2u);
    EXPECT_EQ(std::memcmp(v->v.binary.ustr, "ab", 2), 0);
    // The ! is not a base64 character. The input must be decoded before the old bytes are given
    // up, or the node would be left empty after this error.
    EXPECT_EQ(val_set_simval_binary_b64(v, X("Y!I="), 4, true), ERR_INVALID_VALUE);
    ASSERT_EQ(v->v.binary.ustrlen, 2u);
    EXPECT_EQ(std::memcmp(v->v.binary.ustr, "ab", 2), 0) << "the old content stays";
    // This setter takes raw bytes, so abc counts as three and breaks the length of 1..2.
    EXPECT_EQ(val_set_simval_binary(v, X("abc"), 3), ERR_VALUE_NOT_IN_RANGE);
    val_free_value(v);
}

TEST_F(SimvalTest, BinaryIntoAUnionTakesItsBinaryMember) {
    val_value_t *v = val_new_value();
    typ_def_t *un = m_.def("ubin");
    v->typdef = un;
    v->btyp = QMX_BT_UNION;
    // The binary member wants exactly three bytes. A mismatch is reported as skipped rather than
    // as an error, and the node stays a union, so it can be set again below.
    EXPECT_EQ(val_set_simval_binary(v, X("ab"), 2), INFO_OPERATION_SKIPPED) << "no member takes 2 bytes";
    EXPECT_EQ(v->btyp, QMX_BT_UNION);
    ASSERT_EQ(val_set_simval_binary(v, X("abc"), 3), NO_ERR);
    EXPECT_EQ(v->btyp, QMX_BT_BINARY);
    // Type and typdef change together: once set, the node no longer refers to the union but to its
    // binary member.
    EXPECT_EQ(typ_get_basetype(v->typdef), QMX_BT_BINARY) << "the accepted member";
    EXPECT_EQ(v->v.binary.ustrlen, 3u);
    val_free_value(v);
}

TEST_F(SimvalTest, BinaryDisplayMarksACutValue) {
    val_value_t *v = val_new_value();
    v->typdef = m_.def("bin");
    v->btyp = QMX_BT_BINARY;
    // Five data bytes and a terminating zero. The block comes from the library's allocator because
    // val_free_value releases it.
    v->v.binary.ustr = static_cast<unsigned char *>(qmx_mem_alloc(6));
    // The literal is split so that the hex escape ends after 01; b, c and d are hex digits too and
    // would be drawn into it.
    std::memcpy(v->v.binary.ustr,
                "a\x01"
                "bcd",
                6);
    // The terminator is not counted.
    v->v.binary.ustrlen = 5;
    // Room for the larger limit of 7 used below plus a terminating zero.
    xmlChar buff[8];
    uint32_t len = 0;
    // With room for 3 of the 5 bytes the output is a, a dot for the unprintable byte and a star
    // for the cut, so the star takes up one of the three places.
    ASSERT_EQ(val_sprintf_binary_display(buff, v, 3, &len), NO_ERR);
    EXPECT_EQ(S(buff), "a.*");
    EXPECT_EQ(len, 3u);
    // A limit of 7 covers all 5 bytes, so the star is left out.
    ASSERT_EQ(val_sprintf_binary_display(buff, v, 7, &len), NO_ERR);
    EXPECT_EQ(S(buff), "a.bcd");
    val_free_value(v);
}

// ------------------------------------------------------------------ identities

class IdentityTest : public ::testing::Test {
protected:
    // The registries have to be ready before module() is called, as it registers a namespace
    // straight away.
    void SetUp() override {
        def_reg_init();
        xmlns_init();
        qmx_reset_cur_modQ();
    }
    // Also disposes of modules that a test gave to the registry; tests that keep a module to
    // themselves call qmx_free_module instead.
    void TearDown() override {
        qmx_registry_cleanup();
        xmlns_cleanup();
        def_reg_cleanup();
    }
    // Name and prefix are the same, so a text like b:x can be read either way. The namespace is
    // registered here because that call fills in nsid, which the lookups by namespace id need.
    qmx_module_t *module(const char *name) {
        qmx_module_t *mod = qmx_new_module();
        mod->name = schema_build::dup(name);
        mod->prefix = schema_build::dup(name);
        mod->ns = schema_build::dup((std::string("urn:") + name).c_str());
        mod->ismod = true;
        mod->langver = 2;
        // EXPECT is used because gtest's ASSERT macros work only in functions that return void.
        EXPECT_EQ(xmlns_register_ns(mod->ns, mod->prefix, mod->name, mod, &mod->nsid), NO_ERR);
        return mod;
    }
    // Links the identity in both directions: it lists its bases, and each base learns of it as
    // derived. The bases must therefore exist before it. It is placed ahead of the first identity
    // in the module, or ahead of the queue header when the queue is empty, which in a circular
    // queue puts it in as the only entry.
    static qmx_identity_t *identity(qmx_module_t *mod, const char *name,
                                    std::initializer_list<qmx_identity_t *> bases) {
        qmx_identity_t *id = qmx_new_identity();
        id->name = schema_build::dup(name);
        // Borrowed from the module, unlike the copied name, so the module has to outlive the
        // identity.
        id->modname = mod->name;
        for (qmx_identity_t *b : bases) {
            qmx_identity_base_t *base = qmx_new_identity_base();
            base->name = schema_build::dup(S(b->name).c_str());
            base->identity = b;
            dlq_enque(&base->qhdr, &id->baseQ);
            EXPECT_EQ(qmx_add_derived_identity(b, id), NO_ERR);
        }
        // derived identities first, so that freeing the module meets them before their bases
        dlq_insertAhead(&id->qhdr,
                        dlq_headNode(&mod->identityQ) ? dlq_headNode(&mod->identityQ) : &mod->identityQ);
        return id;
    }
    // An identityref type with the given bases, owned by the test.
    static typ_def_t *idref_type(qmx_module_t *mod, std::initializer_list<qmx_identity_t *> bases) {
        // The caller frees the typedef. It points to identities and module names it does not own,
        // so the tests free it before the modules go.
        typ_def_t *def = typ_new_typdef();
        typ_init_simple(def, QMX_BT_IDREF);
        def->tkerr.mod = mod;
        for (qmx_identity_t *b : bases) {
            typ_idref_t *ref = typ_new_idref();
            ref->basename = schema_build::dup(S(b->name).c_str());
            // The base is bound directly, so no name lookup is needed before the type can be used.
            ref->base = b;
            ref->modname = b->modname;
            dlq_enque(&ref->qhdr, &typ_own_simple(def)->idrefQ);
        }
        return def;
    }
};

TEST_F(IdentityTest, TwoBasesTakeOnlyIdentitiesDerivedFromBoth) {
    qmx_module_t *mod = module("a");
    qmx_identity_t *b1 = identity(mod, "b1", {});
    qmx_identity_t *b2 = identity(mod, "b2", {});
    qmx_identity_t *both = identity(mod, "both", {b1, b2});
    qmx_identity_t *one = identity(mod, "one", {b1});
    qmx_identity_t *deep = identity(mod, "deep", {both});
    // The type names two bases, and a value must derive from both: both does so directly, deep
    // through both, while one reaches b1 alone.
    typ_def_t *def = idref_type(mod, {b1, b2});
    EXPECT_EQ(idref_base_ok(def, both, false), NO_ERR);
    EXPECT_EQ(idref_base_ok(def, deep, false), NO_ERR);
    EXPECT_EQ(idref_base_ok(def, one, false), ERR_INVALID_VALUE);
    typ_def_t *single = idref_type(mod, {b1});
    // With the last argument false a base does not count as derived from itself; with true it
    // does.
    EXPECT_EQ(idref_base_ok(single, b1, false), ERR_INVALID_VALUE) << "the base itself only with or-self";
    EXPECT_EQ(idref_base_ok(single, b1, true), NO_ERR);
    // one does derive from b1, so for the single-base type its status is the sole reason for the
    // refusal.
    one->status = QMX_STATUS_OBSOLETE;
    EXPECT_EQ(idref_base_ok(single, one, false), ERR_USING_OBSOLETE_DEFINITION);
    typ_free_typdef(def);
    typ_free_typdef(single);
    qmx_free_module(mod);
}

TEST_F(IdentityTest, DisabledIdentityIsRefused) {
    qmx_module_t *mod = module("a");
    qmx_identity_t *base = identity(mod, "base", {});
    qmx_identity_t *d = identity(mod, "d", {base});
    qmx_iffeature_t *iff = qmx_new_iffeature();
    // The chain stays empty. That is enough, because the result is preset below and no expression
    // has to be read.
    iff->tkc = tk_new_chain();
    iff->evaluated = true;  // an expression already worked out as false
    iff->value = false;
    // Hands the if-feature to the identity; the pointer kept in iff is used again below to switch
    // the result.
    dlq_enque(&iff->qhdr, &qmx_own_stmt_extra(&d->extra)->iffeatureQ);
    typ_def_t *def = idref_type(mod, {base});
    EXPECT_FALSE(yang_typ_identity_enabled(d));
    EXPECT_EQ(idref_base_ok(def, d, false), ERR_VALUE_DISABLED_BY_IF_FEATURE_STMT);
    // Changing the stored value is enough to turn the identity on, so the state is looked up at
    // the time of the check.
    iff->value = true;
    EXPECT_EQ(idref_base_ok(def, d, false), NO_ERR);
    // The identity counts as conditional because an if-feature is attached, even now that it is
    // enabled.
    EXPECT_TRUE(qmx_get_identity_conditional(d));
    typ_free_typdef(def);
    qmx_free_module(mod);
}

TEST_F(IdentityTest, DerivedFromFollowsTheBases) {
    qmx_module_t *b = module("b");
    qmx_identity_t *base = identity(b, "base", {});
    qmx_identity_t *mid = identity(b, "mid", {base});
    qmx_identity_t *leaf = identity(b, "leaf", {mid});
    identity(b, "other", {});
    // The names in the calls below are looked up through the registered modules, and from here on
    // the registry disposes of the module.
    ASSERT_EQ(qmx_add_to_registry(b), NO_ERR);
    typ_def_t *def = idref_type(b, {base});
    val_value_t *v = val_new_value();
    v->typdef = def;
    v->btyp = QMX_BT_IDREF;
    v->v.idref.name = schema_build::dup("leaf");
    // The resolved identity is set along with the name, as no setter runs here to look it up.
    v->v.idref.identity = leaf;
    EXPECT_TRUE(val_idref_derived_from(b, v, X("b:base"), false)) << "through mid";
    // Without a prefix the name is looked up in the module passed as first argument.
    EXPECT_TRUE(val_idref_derived_from(b, v, X("mid"), false));
    EXPECT_FALSE(val_idref_derived_from(b, v, X("b:leaf"), false)) << "itself only with or-self";
    EXPECT_TRUE(val_idref_derived_from(b, v, X("b:leaf"), true));
    // other exists but is not among the bases of leaf, whereas nowhere does not exist at all; both
    // give false, so the caller cannot tell them apart.
    EXPECT_FALSE(val_idref_derived_from(b, v, X("b:other"), true));
    EXPECT_FALSE(val_idref_derived_from(b, v, X("b:nowhere"), true));
    // The node is taken apart by hand: the typedef is freed separately, and with the type cleared
    // the copied name has to be released here. Emptying idref leaves no pointer to the freed name.
    v->typdef = nullptr;
    v->btyp = QMX_BT_NONE;
    qmx_mem_free(v->v.idref.name);
    v->v.idref = val_idref_t{};
    val_free_value(v);
    typ_free_typdef(def);
}

TEST_F(IdentityTest, SameNameInTwoModulesFindsTheDerivedOne) {
    qmx_module_t *a = module("a");
    qmx_module_t *b = module("b");
    qmx_identity_t *base = identity(b, "base", {});
    identity(a, "x", {});  // same name, not derived
    qmx_identity_t *bx = identity(b, "x", {base});
    // a is registered first, so its unrelated x is a candidate along with the x of b.
    ASSERT_EQ(qmx_add_to_registry(a), NO_ERR);
    ASSERT_EQ(qmx_add_to_registry(b), NO_ERR);
    typ_def_t *def = idref_type(b, {base});
    // Without prefix and module the search must not stop at the x in a, which has the right name
    // but the wrong base.
    EXPECT_EQ(val_simval_ok_max3(def, X("x"), nullptr, nullptr, false, false, false), NO_ERR);
    EXPECT_EQ(val_simval_ok_max3(def, X("b:x"), nullptr, b, false, false, false), NO_ERR);
    // The prefix picks the x of a explicitly, so the one in b is no way out and the text is
    // refused.
    EXPECT_EQ(val_simval_ok_max3(def, X("a:x"), nullptr, a, false, false, false), ERR_INVALID_VALUE);
    EXPECT_EQ(val_simval_ok_max3(def, X("y"), nullptr, nullptr, false, false, false), ERR_INVALID_VALUE);
    // a second look finds the same one: the first rejection left nothing behind
    EXPECT_EQ(val_simval_ok_max3(def, X("x"), nullptr, nullptr, false, false, false), NO_ERR);
    // Checks an identity that is already resolved, so no name is looked up.
    EXPECT_EQ(val_identity_ok(def, bx), NO_ERR);

    // a namespace id decides the module and the prefix is not read
    const xmlChar *name = nullptr;
    qmx_identity_t *found = nullptr;
    // The prefix zz belongs to no module. It does no harm here, since the namespace id of b
    // settles where to look.
    EXPECT_EQ(val_idref_ok_ex(def, X("zz:x"), qmx_get_mod_nsid(b), false, nullptr, false, &name, &found),
              NO_ERR);
    EXPECT_EQ(found, bx);
    // The name handed back is the part after the colon.
    EXPECT_EQ(tesk_test::S(name), "x");
    // With namespace id 0 the prefix has to be resolved, and here it cannot be.
    EXPECT_EQ(val_idref_ok_ex(def, X("zz:x"), 0, false, b, false, &name, &found), ERR_INVALID_VALUE)
        << "a prefix that is neither the module's nor an import's";
    EXPECT_EQ(val_idref_ok_ex(def, X("b:x"), 0, true, nullptr, false, &name, &found), NO_ERR)
        << "the prefix taken as a module name";
    // Freed before TearDown releases the registered modules, whose identities and names the
    // typedef points to.
    typ_free_typdef(def);
}

}  // namespace
