// Setting simple values from text: verdicts and stored content by base type, the plain string
// setter with escapes, private names, defaults and typed leafref copies.

#include "val_set.h"
#include "val_simval.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "obj.h"
#include "qmx/obj_test_builders.h"
#include "qmx/yang_typ_fixture.h"
#include "qmx_list.h"
#include "qmx_settings.h"
#include "tk.h"
#include "tk_diag.h"
#include "typ_base.h"
#include "typ_enum.h"
#include "val_check.h"
#include "val_child.h"
#include "val_print.h"
#include "xml_rd.h"
#include "xpath.h"

namespace {

using schema_build::Modules;
using tesk_test::S;
using tesk_test::X;
using yang_typ_fixture::TypeModule;

// Drives text into value nodes through the simple-value setters and checks the returned status
// together with the content left in the node. The fixture loads the base types and then compiles a
// small YANG module, whose typedefs the tests look up by name; a derived fixture adds hand-built
// object templates and a cached generic string object. Nodes are held in a unique_ptr that
// releases them with val_free_value, so they are gone at the end of the test body, before the
// fixture drops the typedefs they point to.
struct ValDeleter {
    void operator()(val_value_t *val) const { val_free_value(val); }
};
using ValPtr = std::unique_ptr<val_value_t, ValDeleter>;

ValPtr fresh() {
    return ValPtr(val_new_value());
}

class ValSetTest : public ::testing::Test {
protected:
    // A failed ASSERT here makes gtest skip the test body but still run TearDown, so the unload
    // must cope with a setup that stopped half way.
    void SetUp() override {
        ASSERT_EQ(typ_load_basetypes(), NO_ERR);
        // Several tests depend on the exact limits: s takes at most 3 characters, dec keeps 2
        // fraction digits, two has the explicit value 5, and bits b and c are declared in the
        // opposite order to their positions 4 and 2.
        ASSERT_EQ(m_.read(R"(
            typedef e { type empty; }
            typedef b { type boolean; }
            typedef u8 { type uint8; }
            typedef i32 { type int32; }
            typedef dec { type decimal64 { fraction-digits 2; } }
            typedef s { type string { length 0..3; } }
            typedef en { type enumeration { enum one; enum two { value 5; } } }
            typedef bi { type bits { bit a; bit b { position 4; } bit c { position 2; } } }
            typedef bin { type binary; }
            typedef un { type union { type uint8; type string; } }
            typedef lr { type leafref { path "../a"; } }
        )"),
                  NO_ERR);
        ASSERT_EQ(m_.resolve(), NO_ERR);
    }
    // gtest calls this before the fixture's destructor, so m_ and mods_ are destroyed after the
    // base types have been unloaded.
    void TearDown() override { typ_unload_basetypes(); }
    // Null name and null text are handed on as null rather than as empty strings, which lets a
    // test tell a missing text from an empty one. The namespace id is fixed at 0.
    status_t set(val_value_t *val, const char *typ, const char *text, const char *name = nullptr) {
        return val_set_simval(val, m_.def(typ), 0, name ? X(name) : nullptr, text ? X(text) : nullptr);
    }

    // Declaration order matters: this member is constructed before the modules and destroyed after
    // them, and m_ needs mods_ to exist first.
    tesk_test::AllocBalance balance_;
    Modules mods_;
    TypeModule m_{mods_, "m"};
};

TEST_F(ValSetTest, VerdictsOnAFreshNode) {
    // The btyp column holds the type expected after the call. For the union that is the member's
    // type: 300 is above the uint8 maximum of 255 and falls through to string, while 30 stays with
    // uint8.
    struct Case {
        const char *typ;
        const char *text;
        status_t res;
        qmx_btype_t btyp;
    } cases[] = {
        {"b", "yes", ERR_INVALID_VALUE, QMX_BT_BOOLEAN},
        {"b", "true", NO_ERR, QMX_BT_BOOLEAN},
        {"b", "0", NO_ERR, QMX_BT_BOOLEAN},
        {"e", "x", ERR_INVALID_VALUE, QMX_BT_EMPTY},
        {"e", "", NO_ERR, QMX_BT_EMPTY},
        {"e", nullptr, NO_ERR, QMX_BT_EMPTY},
        {"u8", "256", ERR_VALUE_NOT_IN_RANGE, QMX_BT_UINT8},
        {"i32", "010", NO_ERR, QMX_BT_INT32},
        {"dec", "1.234", ERR_DECIMAL64_FRACTION_PRECISION_OVERFLOW, QMX_BT_DECIMAL64},
        {"s", "abcd", ERR_VALUE_NOT_IN_RANGE, QMX_BT_STRING},
        {"en", "", ERR_INVALID_VALUE, QMX_BT_ENUM},
        {"en", "three", ERR_VALUE_NOT_IN_SET, QMX_BT_ENUM},
        {"en", "two", NO_ERR, QMX_BT_ENUM},
        {"un", "300", NO_ERR, QMX_BT_STRING},
        {"un", "30", NO_ERR, QMX_BT_UINT8},
    };
    for (const Case &c : cases) {
        // Each row needs its own node, because what a node held before can change whether the text
        // is validated at all.
        ValPtr val = fresh();
        EXPECT_EQ(set(val.get(), c.typ, c.text), c.res) << c.typ << " " << (c.text ? c.text : "(null)");
        // Checked on refused rows too: 256 into u8 fails, yet the node is already a uint8.
        EXPECT_EQ(val->btyp, c.btyp) << c.typ << " " << (c.text ? c.text : "(null)");
    }
}

TEST_F(ValSetTest, StoredContentByBaseType) {
    ValPtr num = fresh();
    ASSERT_EQ(set(num.get(), "i32", "010"), NO_ERR);
    // 010 is 1 * 8 + 0.
    EXPECT_EQ(num->v.num.i, 8) << "a leading zero reads as octal, as the validator reads it";
    // The node is reused on purpose, so the decimal has to replace both the type and the content
    // of the int32 stored before.
    ASSERT_EQ(set(num.get(), "dec", "1.5"), NO_ERR);
    // A decimal64 is kept as an integer scaled by its fraction digits: 1.5 with two digits is 1.5
    // * 100 = 150.
    EXPECT_EQ(num->v.num.dec.val, 150);

    ValPtr en = fresh();
    ASSERT_EQ(set(en.get(), "en", "two"), NO_ERR);
    // The number comes from the explicit value statement, not from the position in the
    // enumeration, which would give 1.
    EXPECT_EQ(en->v.enu.val, 5);
    EXPECT_EQ(S(en->v.enu.name), "two");

    ValPtr un = fresh();
    ASSERT_EQ(set(un.get(), "un", "300"), NO_ERR);
    // 300 does not fit uint8, so typdef no longer points to the union but to the member that took
    // the text.
    EXPECT_EQ(typ_get_basetype(un->typdef), QMX_BT_STRING) << "the string member is the type";
    EXPECT_EQ(S(un->v.str), "300");

    ValPtr empty = fresh();
    ASSERT_EQ(set(empty.get(), "e", "", "flag"), NO_ERR);
    // An empty leaf has no text to keep; its presence is recorded as a true boolean.
    EXPECT_TRUE(empty->v.boo);
    EXPECT_EQ(S(empty->name), "flag");
}

TEST_F(ValSetTest, BitsKeepEachNameOnceInPositionOrder) {
    ValPtr val = fresh();
    // The positions are a 0, c 2 and b 4, so the input b a c a has to be sorted to a, c, b and its
    // second a dropped.
    ASSERT_EQ(set(val.get(), "bi", "b a c a"), NO_ERR);
    std::string names;
    // Walking the queue from its head makes the joined string show order and duplicates in a
    // single comparison.
    for (auto *m = dlq_firstRec<qmx_lmem_t>(&val->v.list.memQ); m; m = dlq_nextRec(m)) {
        names += S(m->val.bit.name) + " ";
    }
    EXPECT_EQ(names, "a c b ");
}

TEST_F(ValSetTest, BinaryDecodesOnlyWhenMarked) {
    ValPtr plain = fresh();
    // Without the flag the text is taken as the raw bytes, so the four characters are stored as
    // they are.
    ASSERT_EQ(set(plain.get(), "bin", "QUJD"), NO_ERR);
    ASSERT_EQ(plain->v.binary.ustrlen, 4u);
    EXPECT_EQ(memcmp(plain->v.binary.ustr, "QUJD", 4), 0);

    ValPtr encoded = fresh();
    // The flag has to be on the node before the set, since the setter reads it to decide whether
    // to decode.
    encoded->flags |= VAL_FL_ENCODED;
    ASSERT_EQ(set(encoded.get(), "bin", "QUJD"), NO_ERR);
    // Four base64 characters carry 4 * 6 = 24 bits, which is three bytes.
    ASSERT_EQ(encoded->v.binary.ustrlen, 3u);
    EXPECT_EQ(memcmp(encoded->v.binary.ustr, "ABC", 3), 0);

    ValPtr bad = fresh();
    bad->flags |= VAL_FL_ENCODED;
    // The @ is outside the base64 alphabet. The test asks just for a failure and leaves the exact
    // status open.
    EXPECT_NE(set(bad.get(), "bin", "Q@=="), NO_ERR);
}

TEST_F(ValSetTest, NumbersFromEmptyTextAreEmptyNotInvalid) {
    // validation is skipped for a node that held a complex value; the store reports the kind
    ValPtr val = fresh();
    val_init_complex(val.get(), QMX_BT_CONTAINER);
    // Compare ConstructorsFreeOnFailure, where the text x for the same type gives
    // ERR_INVALID_NUMBER: having no text and having a wrong text are separate results.
    EXPECT_EQ(set(val.get(), "u8", ""), ERR_EMPTY_VALUE);
}

// A boolean given by its bare name is set only by that very name; the validator refuses
// such texts, so the rule shows where validation is skipped.
TEST_F(ValSetTest, BooleanTakesOnlyItsOwnName) {
    // debugging starts with the name and deb is the start of it, so a comparison that stops at the
    // shorter length would wrongly take either one. A null text counts as the bare name.
    struct Case {
        const char *text;
        status_t res;
    } cases[] = {
        {"debug", NO_ERR},          {nullptr, NO_ERR},          {"debugging", ERR_INVALID_VALUE},
        {"deb", ERR_INVALID_VALUE}, {"yes", ERR_INVALID_VALUE},
    };
    for (const Case &c : cases) {
        ValPtr val = fresh();
        // The container type is what makes the setter skip validation; without this step the row
        // debug would fail, as the last check of this test shows.
        val_init_complex(val.get(), QMX_BT_CONTAINER);
        val_set_name(val.get(), X("debug"), 5);
        EXPECT_EQ(set(val.get(), "b", c.text), c.res) << (c.text ? c.text : "(null)");
        if (c.res == NO_ERR) {
            // Both accepted forms, the name and the null text, mean true.
            EXPECT_TRUE(val->v.boo);
        }
    }
    ValPtr fresh_node = fresh();
    val_set_name(fresh_node.get(), X("debug"), 5);
    EXPECT_EQ(set(fresh_node.get(), "b", "debug"), ERR_INVALID_VALUE) << "a fresh node validates first";
}

TEST_F(ValSetTest, StringSetterUnescapes) {
    // The doubled backslashes are C++ quoting: the first row is the four characters a, backslash,
    // n, b and is stored as three, with a real newline. An unknown escape such as \x keeps its
    // backslash, whereas a bare quote, a backslash at the end, a control character or a UTF-8
    // sequence cut after its first byte is refused.
    struct Case {
        const char *text;
        status_t res;
        const char *stored;
    } cases[] = {
        {"a\\nb", NO_ERR, "a\nb"},
        {"\\t\\\"\\\\", NO_ERR, "\t\"\\"},
        {"a\\xb", NO_ERR, "a\\xb"},
        {"a\"b", ERR_INVALID_VALUE, nullptr},
        {"ab\\", ERR_INVALID_VALUE, nullptr},
        {"bell\x07", ERR_INVALID_VALUE, nullptr},
        {"cut \xc3", ERR_INVALID_VALUE, nullptr},
        {"tab\tand \xc3\xa9", NO_ERR, "tab\tand \xc3\xa9"},
    };
    for (const Case &c : cases) {
        ValPtr val = fresh();
        // The length is that of the escaped text, and the final TRUE turns unescaping on.
        EXPECT_EQ(val_set_string3(val.get(), X("n"), nullptr, X(c.text), strlen(c.text), TRUE), c.res)
            << c.text;
        if (c.stored) {
            EXPECT_EQ(S(val->v.str), c.stored);
            EXPECT_EQ(S(val->name), "n");
        }
    }
    ValPtr kept = fresh();
    // The text has four bytes and the length 2 keeps the first two, an a and a quote. The same
    // bare quote is refused when unescaping is on.
    ASSERT_EQ(val_set_string_len(kept.get(), nullptr, nullptr, X("a\"bc"), 2), NO_ERR);
    EXPECT_EQ(S(kept->v.str), "a\"") << "without unescaping the bytes stay and the length counts";
    ValPtr control = fresh();
    // The literal is split because a hex escape takes as many hex digits as follow it, so a b
    // written directly after it would be read as part of the number.
    EXPECT_EQ(val_set_string_len(control.get(), nullptr, nullptr,
                                 X("a\x01"
                                   "b"),
                                 3),
              ERR_INVALID_VALUE);
    EXPECT_EQ(control->v.str, nullptr) << "refused text is not kept";
    ValPtr typed = fresh();
    // With a typedef given, the string setter also checks the text against that type: 300 is three
    // valid characters but lies above 255.
    EXPECT_EQ(val_set_string3(typed.get(), nullptr, m_.def("u8"), X("300"), 3, FALSE),
              ERR_VALUE_NOT_IN_RANGE);
}

TEST_F(ValSetTest, NamesAreCopiedOnlyWhenTheyDiffer) {
    ValPtr val = fresh();
    // The length decides, not the terminator: two characters of abc give ab.
    val_set_name(val.get(), X("abc"), 2);
    EXPECT_EQ(S(val->name), "ab");
    const xmlChar *first = val->name;
    // The first two characters of abx are ab again, so the stored name already matches and its
    // pointer must stay the same.
    val_set_name(val.get(), X("abx"), 2);
    EXPECT_EQ(val->name, first) << "an equal name copies nothing";
    val_set_qname(val.get(), 7, X("cd"), 2);
    EXPECT_EQ(S(val->name), "cd");
    EXPECT_EQ(val->nsid, 7);
    ASSERT_EQ(val_set_varexpr(val.get(), X("$x")), NO_ERR);
    // Setting a second expression replaces the first one, and clearing it later brings the getter
    // back to null.
    ASSERT_EQ(val_set_varexpr(val.get(), X("$y")), NO_ERR);
    EXPECT_EQ(S(val_get_varexpr(val.get())), "$y");
    val_clear_varexpr(val.get());
    EXPECT_EQ(val_get_varexpr(val.get()), nullptr);
}

TEST_F(ValSetTest, ConstructorsFreeOnFailure) {
    status_t res = NO_ERR;
    // On failure the caller gets no pointer to free, so the constructor has to release the
    // half-built node itself and report through res.
    EXPECT_EQ(val_make_simval(m_.def("u8"), 3, X("n"), X("x"), &res), nullptr);
    EXPECT_EQ(res, ERR_INVALID_NUMBER);
    // res still holds the earlier error here, which shows that the value does not depend on what
    // the caller left in it.
    ValPtr good(val_make_simval(m_.def("u8"), 3, X("n"), X("7"), &res));
    ASSERT_NE(good, nullptr);
    EXPECT_EQ(good->v.num.u, 7u);
    EXPECT_EQ(good->nsid, 3);
    // This constructor has no status argument, so a null result is the sign of failure.
    ValPtr str(val_make_string(4, X("s"), X("t")));
    ASSERT_NE(str, nullptr);
    EXPECT_EQ(str->nsid, 4);
    ValPtr empty(val_make_empty(5, X("e"), &res));
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->v.boo);
}

TEST_F(ValSetTest, UnionWithInstanceTestsSetsTheFirstMemberThatTakesTheText) {
    ValPtr ctx = fresh();
    ValPtr result = fresh();
    val_set_name(result.get(), X("u"), 1);
    // Name and namespace id are set beforehand to check that filling in the union member leaves
    // the node's namespace alone.
    result->nsid = 9;
    // uint8 is the first member but ends at 255, so the string member takes 300.
    EXPECT_EQ(val_union_ok_full(m_.def("un"), X("300"), ctx.get(), ctx.get(), result.get(), nullptr), NO_ERR);
    EXPECT_EQ(result->btyp, QMX_BT_STRING);
    EXPECT_EQ(S(result->v.str), "300");
    EXPECT_EQ(result->nsid, 9);
    // The node holds a string from the call before; the number has to replace it and change the
    // type back to uint8.
    EXPECT_EQ(val_union_ok_full(m_.def("un"), X("30"), ctx.get(), ctx.get(), result.get(), nullptr), NO_ERR);
    EXPECT_EQ(result->btyp, QMX_BT_UINT8);
    EXPECT_EQ(result->v.num.u, 30u);
    // the text may be the result's own content, which setting it again frees
    ASSERT_EQ(val_union_ok_full(m_.def("un"), X("abc"), ctx.get(), ctx.get(), result.get(), nullptr), NO_ERR);
    // The input pointer is the string owned by result, so the text has to stay readable until the
    // new content has been made.
    EXPECT_EQ(val_union_ok_full(m_.def("un"), result->v.str, ctx.get(), ctx.get(), result.get(), nullptr),
              NO_ERR);
    EXPECT_EQ(S(result->v.str), "abc");
    // The third argument is required, and a null there is reported before the union is tried.
    EXPECT_EQ(val_union_ok_full(m_.def("un"), X("x"), nullptr, ctx.get(), result.get(), nullptr),
              ERR_MISSING_PARAMETER);
    EXPECT_EQ(val_union_ok_full(m_.def("u8"), X("x"), ctx.get(), ctx.get(), result.get(), nullptr),
              ERR_OPERATION_FAILED)
        << "a type without members";
}

// The library's generic string object comes from its own module at start-up; a stand-in
// of the same shape takes its place here.
class ValSetObjTest : public ValSetTest {
protected:
    // The base setup runs first, then the cache slot is filled, because the tests of this fixture
    // build values from object templates.
    void SetUp() override {
        ValSetTest::SetUp();
        obj_template_t *gen = schema_.leaf("string");
        gen->flags_two |= OBJ_FL2_GENERIC;
        qmx_set_cached_obj(QMX_CACHED_GEN_STRING, gen);
    }
    // The slot is emptied while schema_ still exists, as members are destroyed after TearDown;
    // otherwise the cache would keep a pointer past the end of this test.
    void TearDown() override {
        qmx_set_cached_obj(QMX_CACHED_GEN_STRING, nullptr);
        ValSetTest::TearDown();
    }
    obj_build::Schema schema_;
};

TEST_F(ValSetObjTest, DefaultIsMarkedEvenWhenItFails) {
    obj_template_t *leaf = schema_.leaf("count", nullptr, QMX_BT_UINT8);
    // The default is kept as plain text and is not checked when it is stored. That is why 700 can
    // be set on a uint8 leaf below and fails only when the default is applied.
    EXPECT_EQ(obj_leaf_set_text(leaf->def.leaf, &obj_leaf_more_t::defval, obj_build::dup("7")), NO_ERR);
    ValPtr val(val_new_value());
    val_init_from_template(val.get(), leaf);
    ASSERT_EQ(val_reset_to_default(val.get()), NO_ERR);
    EXPECT_EQ(val->v.num.u, 7u);
    EXPECT_TRUE(val->flags & VAL_FL_DEFSET);

    obj_template_t *bad = schema_.leaf("bad", nullptr, QMX_BT_UINT8);
    EXPECT_EQ(obj_leaf_set_text(bad->def.leaf, &obj_leaf_more_t::defval, obj_build::dup("700")), NO_ERR);
    ValPtr badval(val_new_value());
    val_init_from_template(badval.get(), bad);
    EXPECT_EQ(val_reset_to_default(badval.get()), ERR_VALUE_NOT_IN_RANGE);
    // The mark is set although the conversion failed, so the flag alone does not prove that the
    // node holds a usable value.
    EXPECT_TRUE(badval->flags & VAL_FL_DEFSET);

    obj_template_t *none = schema_.leaf("none", nullptr, QMX_BT_UINT8);
    ValPtr noneval(val_new_value());
    val_init_from_template(noneval.get(), none);
    // A leaf without any default is an error of its own kind, different from a default that does
    // not fit.
    EXPECT_EQ(val_reset_to_default(noneval.get()), ERR_OPERATION_FAILED);
}

TEST_F(ValSetObjTest, LeafrefToUint8GivesATypedCopy) {
    obj_template_t *leaf = schema_.leaf("ref", nullptr, QMX_BT_LEAFREF);
    // The target type is bound by hand here, which stands for resolving the leafref path.
    typ_set_xref_typdef(leaf->def.leaf->typdef, m_.def("u8"));
    ValPtr val(val_new_value());
    val_init_from_template(val.get(), leaf);
    ASSERT_EQ(val_set_simval(val.get(), leaf->def.leaf->typdef, 0, nullptr, X("42")), NO_ERR);
    // The leafref node itself keeps the text; the number 42 exists only in the typed copy made
    // below.
    EXPECT_EQ(S(val->v.str), "42");
    val_value_t *copy = val_get_leafref_value(val.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->btyp, QMX_BT_UINT8);
    EXPECT_EQ(copy->v.num.u, 42u);
    // The copy has the type of the target but still points to the leafref's own object template.
    EXPECT_EQ(copy->obj, leaf);
    // The second call returns the same pointer, so the copy belongs to val and the test must not
    // free it or use it after the clear below.
    EXPECT_EQ(val_get_leafref_value(val.get()), copy) << "the copy is cached";
    val_clear_leafref_value(val.get());
    EXPECT_EQ(val_extra(val.get())->leafref_val, nullptr);
}

TEST_F(ValSetObjTest, InsertKeyGivesAnEntryWithItsKeyChain) {
    obj_template_t *list = schema_.make(OBJ_KIND_LIST, "entry");
    obj_template_t *k1 = schema_.leaf("k1", list);
    obj_template_t *k2 = schema_.leaf("k2", list);
    // The keys are added in the order k1, k2, the same order as the predicates of the expression
    // below.
    obj_build::Schema::key(list, k1);
    obj_build::Schema::key(list, k2);
    ValPtr source(val_new_value());
    val_init_from_template(source.get(), list);
    ASSERT_EQ(val_new_editvars(source.get()), NO_ERR);
    xpath_pcb_t *pcb = xpath_new_pcb(X("[k1='a'][k2='5']"), nullptr);
    ASSERT_NE(pcb, nullptr);
    // From here the parser block hangs on source and the test does not free it separately; pcb
    // stays usable only as long as source lives.
    val_editvars(source.get())->insertxpcb = pcb;
    status_t res = NO_ERR;
    pcb->tokens = tk_tokenize_xpath_string(nullptr, pcb->expr, 1, 1, &res);
    ASSERT_EQ(res, NO_ERR);

    ValPtr entry(val_make_from_insertxpcb(source.get(), &res));
    ASSERT_EQ(res, NO_ERR);
    ASSERT_NE(entry, nullptr);
    val_value_t *first = val_get_first_child(entry.get());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(S(first->name), "k1");
    // The quotes of the predicate are not part of the key's value.
    EXPECT_EQ(S(first->v.str), "a");
    ASSERT_NE(val_index_chain(entry.get()), nullptr);
    // One chain entry for each of the two key predicates.
    EXPECT_EQ(dlq_count(val_index_chain(entry.get())), 2u);

    // The tokens are still good at this point, so only the recorded parse status can cause the
    // refusal.
    pcb->parse_status = ERR_INVALID_XPATH_EXPRESSION_SYNTAX;
    EXPECT_EQ(val_make_from_insertxpcb(source.get(), &res), nullptr);
    EXPECT_EQ(res, ERR_OPERATION_FAILED) << "a key that did not parse gives no entry";
}

TEST_F(ValSetObjTest, ObjectTypedBuilders) {
    obj_template_t *leaf = schema_.leaf("count", nullptr, QMX_BT_UINT8);
    status_t res = NO_ERR;
    ValPtr val(val_make_simval_obj(leaf, X("9"), &res));
    ASSERT_EQ(res, NO_ERR);
    // No name is passed in; it comes from the object template.
    EXPECT_EQ(S(val->name), "count");
    EXPECT_EQ(val->v.num.u, 9u);
    EXPECT_EQ(val_make_simval_obj(leaf, X("900"), &res), nullptr);
    EXPECT_EQ(res, ERR_VALUE_NOT_IN_RANGE);
    obj_template_t *cont = schema_.make(OBJ_KIND_CONTAINER, "box");
    EXPECT_EQ(val_make_simval_obj(cont, X("9"), &res), nullptr);
    // A container has no simple type to convert the text to, so the kind of object is refused
    // rather than the text.
    EXPECT_EQ(res, ERR_WRONG_DATA_TYPE);

    // A writable array declared before both nodes: it can be changed while they live, and it is
    // still there when the node that only points to it is freed.
    char name[] = "child";
    ValPtr copied(val_new_child_val(6, X(name), TRUE, nullptr, OP_EDITOP_NONE, leaf));
    // FALSE makes the node borrow the caller's pointer, so the change to name[0] shows through as
    // whild.
    ValPtr kept(val_new_child_val(6, X(name), FALSE, nullptr, OP_EDITOP_NONE, leaf));
    name[0] = 'w';
    EXPECT_EQ(S(copied->name), "child") << "a copied name survives the caller's buffer";
    EXPECT_EQ(S(kept->name), "whild");
    EXPECT_EQ(copied->nsid, 6);
}

// Attribute text becomes a metadata value of the attribute's name and namespace, typed by
// the definition given; a bad text keeps its status in the value.
TEST_F(ValSetTest, MetadataFromXmlAttributes) {
    dlq_hdr_t attrs;
    dlq_createSQue(&attrs);
    ASSERT_EQ(xml_add_attr(&attrs, 7, X("level"), X("12")), NO_ERR);
    // The same name is queued a second time, with a text above the uint8 limit, so the good and
    // the bad case differ only in their value.
    ASSERT_EQ(xml_add_attr(&attrs, 7, X("level"), X("300")), NO_ERR);
    xml_attr_t *good = dlq_firstRec<xml_attr_t>(&attrs);
    ValPtr meta(val_new_value());
    ASSERT_EQ(val_parse_meta(nullptr, m_.def("u8"), good, meta.get()), NO_ERR);
    EXPECT_EQ(S(meta->name), "level");
    EXPECT_EQ(meta->nsid, 7);
    EXPECT_EQ(meta->btyp, QMX_BT_UINT8);
    EXPECT_EQ(meta->v.num.u, 12u);
    EXPECT_TRUE(meta->flags & VAL_FL_META);
    ValPtr bad(val_new_value());
    EXPECT_EQ(val_parse_meta(nullptr, m_.def("u8"), dlq_nextRec(good), bad.get()), ERR_VALUE_NOT_IN_RANGE);
    // The queue header is a local variable and frees nothing, so the attributes have to be taken
    // off and released one by one.
    while (auto *a = dlq_dequeRec<xml_attr_t>(&attrs)) {
        xml_free_attr(a);
    }
}

TEST_F(ValSetTest, MetadataFromJsonAnnotations) {
    val_value_t *meta = nullptr;
    ASSERT_EQ(val_parse_json_meta(nullptr, m_.def("en"), nullptr, X("mode"), X("two"), &meta), NO_ERR);
    // Ownership passes to the caller through the out pointer, so it is wrapped as soon as the call
    // has succeeded.
    ValPtr owned(meta);
    EXPECT_EQ(S(meta->name), "mode");
    EXPECT_EQ(meta->v.enu.val, 5);
    // Starts as null so that the check below shows the failed call put nothing there.
    val_value_t *none = nullptr;
    EXPECT_EQ(val_parse_json_meta(nullptr, m_.def("en"), nullptr, X("mode"), X("three"), &none),
              ERR_VALUE_NOT_IN_SET);
    EXPECT_EQ(none, nullptr) << "a failed annotation gives no value";
}

// Callback for the virtual node. It writes just the number and leaves the type of newval alone, so
// the caller has to supply a node that is already set up.
status_t fetch_seven(ses_scb_t *, uint32_t, val_value_t *, val_value_t *newval) {
    newval->v.num.u = 7;
    return NO_ERR;
}

TEST_F(ValSetTest, VirtualNodeFetchesThroughItsCallback) {
    // Declared before val, so the template is destroyed after the node that points to it.
    obj_build::Schema schema;
    obj_template_t *leaf = schema.leaf("counter", nullptr, QMX_BT_UINT32);
    ValPtr val(val_new_value());
    val_init_virtual(val.get(), fetch_seven, leaf);
    EXPECT_TRUE(val_is_virtual(val.get()));
    EXPECT_EQ(val->btyp, QMX_BT_UINT32);
    // Starts as a failure, so NO_ERR afterwards proves that the call wrote the status.
    status_t res = ERR_OPERATION_FAILED;
    // The fetched value is not freed here; it stays with the virtual node.
    val_value_t *got = val_get_virtual_value(nullptr, val.get(), &res);
    ASSERT_EQ(res, NO_ERR);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->v.num.u, 7u);
}

}  // namespace
