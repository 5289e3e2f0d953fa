// Value comparison: order by base type, per-type rules, wildcards, the child walk with
// defaults skipped, key order of list entries, comparisons by text, edits and defaults.

#include "val_cmp.h"

#include <gtest/gtest.h>

#include "obj_access.h"
#include "qmx/obj_test_builders.h"
#include "qmx/val_test_builders.h"
#include "qmx_mem.h"
#include "support/test_util.h"
#include "val.h"
#include "val_child.h"

namespace {

using obj_build::Schema;
using tesk_test::X;
using val_build::Values;

// Folds a result to -1, 0 or 1, so that 37 and 1 both count as "after". Used where a test cares
// about the direction and not the size of the answer.
int sign(int32_t v) {
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

// The fixture's tree is top { s, item { name } } with name as the list key. Values come from vals_
// and their schema nodes from schema_. The helpers below fill in content that a plain node lacks.
class ValCmpTest : public ::testing::Test {
protected:
    void SetUp() override {
        top_ = schema_.make(OBJ_KIND_CONTAINER, "top");
        s_ = schema_.leaf("s", top_);
        list_ = schema_.make(OBJ_KIND_LIST, "item", top_);
        key_ = schema_.leaf("name", list_);
        Schema::key(list_, key_);
        // Numbering comes after both children of top_ exist. A test that adds another child and
        // relies on the child walk has to number again, as ChildWalkSkipsDefaultsOnlyOnOneSide
        // does.
        val_build::number_children(top_);
    }

    // Goes through schema_.leaf on every call, so two values with the same name need not share a
    // schema node. The tests using it compare by base type and content, not by object.
    val_value_t *leaf(qmx_btype_t btyp, const char *name = "n") {
        return vals_.node(schema_.leaf(name, top_, btyp));
    }

    // The bytes are copied into a buffer belonging to the value, because the array behind an
    // initializer list ends with the calling expression. No terminating zero is added, so the
    // length is the sole mark of the end.
    val_value_t *binary(std::initializer_list<unsigned char> bytes) {
        val_value_t *val = leaf(QMX_BT_BINARY, "bin");
        val->v.binary.ustr = static_cast<unsigned char *>(qmx_mem_alloc(bytes.size()));
        // The used length and the buffer length are equal, since the buffer is allocated with
        // exactly as many bytes as the list holds.
        val->v.binary.ustrlen = val->v.binary.ubufflen = static_cast<uint32_t>(bytes.size());
        uint32_t i = 0;
        for (unsigned char b : bytes) {
            val->v.binary.ustr[i++] = b;
        }
        return val;
    }

    // A null name stays null to give a nameless identityref. Any other name is copied, so the
    // value can free it. With the default nsid of 0 two such values share a namespace and the name
    // alone decides.
    val_value_t *idref(const char *name, xmlns_id_t nsid = 0) {
        val_value_t *val = leaf(QMX_BT_IDREF, "id");
        val->v.idref.name = name ? xml_strdup(X(name)) : nullptr;
        val->v.idref.nsid = nsid;
        return val;
    }

    // Members are destroyed in reverse order: vals_ goes before the schema_ its values point to,
    // and balance_, declared first, goes last, after both have released their memory.
    tesk_test::AllocBalance balance_;
    Schema schema_;
    Values vals_;
    obj_template_t *top_ = nullptr;
    obj_template_t *s_ = nullptr;
    obj_template_t *list_ = nullptr;
    obj_template_t *key_ = nullptr;
};

// The content plays no part here: an int8 is below a string whatever they hold, and swapping the
// arguments flips the sign.
TEST_F(ValCmpTest, DifferentBaseTypesOrderByTypeNumber) {
    val_value_t *i8 = leaf(QMX_BT_INT8);
    val_value_t *str = vals_.str(s_, "a");
    EXPECT_EQ(val_compare(i8, str), -1);
    EXPECT_EQ(val_compare(str, i8), 1);
    obj_template_t *generic = schema_.leaf("g", nullptr);
    // The flag sits on the schema object and not on the value. With it set, the same int8 against
    // the same text "a" turns from -1 to 1.
    generic->flags_two |= OBJ_FL2_GENERIC;
    EXPECT_EQ(val_compare(i8, vals_.str(generic, "a")), 1) << "generic content sorts after";
}

TEST_F(ValCmpTest, PerTypeRules) {
    // Length decides before content: three bytes of 9 come before four bytes of 0, although the
    // first byte alone would say the opposite. The next line has equal lengths, so 3 against 4 in
    // the last byte decides.
    EXPECT_EQ(sign(val_compare(binary({9, 9, 9}), binary({0, 0, 0, 0}))), -1) << "shorter first";
    EXPECT_EQ(sign(val_compare(binary({1, 2, 3}), binary({1, 2, 4}))), -1);
    EXPECT_EQ(val_compare(binary({1, 2}), binary({1, 2})), 0);
    EXPECT_EQ(val_compare(idref("a"), idref(nullptr)), -1) << "a nameless identityref sorts after";
    EXPECT_EQ(val_compare(idref(nullptr), idref("a")), 1);
    // Namespace 1 is below 2, which settles the order although "z" would come after "a" by name.
    EXPECT_EQ(val_compare(idref("z", 1), idref("a", 2)), -1) << "namespace first";
    EXPECT_EQ(val_compare(vals_.str(s_, nullptr), vals_.str(s_, "a")), -1) << "a missing text sorts first";
    val_value_t *e1 = leaf(QMX_BT_ENUM);
    val_value_t *e2 = leaf(QMX_BT_ENUM);
    // Both names are equal, so the result can come from the numbers 5 and 2 alone. The null second
    // field means that the value does not own its name, which is right for a literal.
    e1->v.enu = {X("same"), nullptr, 5};
    e2->v.enu = {X("same"), nullptr, 2};
    EXPECT_EQ(val_compare(e1, e2), 1) << "enums order by number";
    val_value_t *f = leaf(QMX_BT_BOOLEAN);
    val_value_t *t = leaf(QMX_BT_BOOLEAN);
    // Just one of the two is set; f keeps the false of a fresh node.
    t->v.boo = true;
    EXPECT_EQ(val_compare(t, f), 1);
    val_value_t *n1 = leaf(QMX_BT_INT32);
    val_value_t *n2 = leaf(QMX_BT_INT32);
    n1->v.num.i = -4;
    n2->v.num.i = 3;
    EXPECT_EQ(val_compare(n1, n2), -1);
}

// The partner is a uint8 while the wildcard is a string, so the flag has to be looked at before
// the base types are, and on both arguments.
TEST_F(ValCmpTest, WildcardEqualsAnythingEitherWay) {
    val_value_t *wild = vals_.str(s_, "x");
    wild->flags |= VAL_FL_WILDCARD;
    val_value_t *num = leaf(QMX_BT_UINT8);
    EXPECT_EQ(val_compare(wild, num), 0);
    EXPECT_EQ(val_compare(num, wild), 0);
    // Starting from an error shows that the call itself writes NO_ERR. Without this a status left
    // untouched would pass.
    status_t res = ERR_INT_INVALID_VALUE;
    EXPECT_EQ(val_compare_to_string(wild, X("other"), &res), 0);
    EXPECT_EQ(res, NO_ERR);
}

TEST_F(ValCmpTest, UnionCannotBeCompared) {
    val_value_t *u1 = vals_.str(s_, "a");
    val_value_t *u2 = vals_.str(s_, "a");
    // Both nodes get the union type, so the order by base type cannot settle the matter and the
    // per-type step is reached. The texts are equal, yet the answer is -1 along with one internal
    // error.
    u1->btyp = u2->btyp = QMX_BT_UNION;
    obj_build::InternalErrors errs;
    EXPECT_EQ(val_compare(u1, u2), -1);
    EXPECT_EQ(errs.count(), 1u);
}

TEST_F(ValCmpTest, ChildWalkSkipsDefaultsOnlyOnOneSide) {
    obj_template_t *d = schema_.leaf("d", top_);
    // The leaf d was added after SetUp had numbered the children, so they are numbered afresh
    // before any value is built from them.
    val_build::number_children(top_);
    val_value_t *left = vals_.node(top_);
    val_value_t *right = vals_.node(top_);
    ASSERT_EQ(val_child_add(vals_.str(s_, "x"), left), NO_ERR);
    ASSERT_EQ(val_child_add(vals_.str(s_, "x"), right), NO_ERR);
    val_value_t *def = vals_.str(d, "dflt");
    def->flags |= VAL_FL_DEFSET;
    ASSERT_EQ(val_child_add(def, left), NO_ERR);
    // Left holds s and a default d, right holds s alone. The unmatched default is passed over
    // whichever side it is on, so both directions give 0.
    EXPECT_EQ(val_compare(left, right), 0);
    EXPECT_EQ(val_compare(right, left), 0);
    // The fifth argument being true makes the default count, so left has one child more than right
    // and sorts after it.
    EXPECT_EQ(val_compare_max_def(left, right, false, false, true, false), 1);
    val_value_t *other = vals_.str(d, "set");
    // Now right has a d of its own that was set explicitly. The default on the left is then
    // compared, and "dflt" differs from "set".
    ASSERT_EQ(val_child_add(other, right), NO_ERR);
    EXPECT_NE(val_compare(left, right), 0) << "the other side's match is not a default";
}

TEST_F(ValCmpTest, KeysOrderListEntries) {
    val_value_t *a = vals_.entry(list_, key_, "a");
    val_value_t *b = vals_.entry(list_, key_, "b");
    val_value_t *a2 = vals_.entry(list_, key_, "a");
    // The keys alone give the order here. Entries a and a2 are separate nodes but match, since
    // both hold the key "a".
    EXPECT_EQ(val_index_compare(a, b), -1);
    EXPECT_TRUE(val_index_match(a, a2));
    EXPECT_FALSE(val_index_match(a, b));
    EXPECT_EQ(val_compare(a, a2), 0);
    obj_template_t *other = schema_.make(OBJ_KIND_LIST, "other", top_);
    obj_build::InternalErrors errs;
    // Entries of two different lists have no common order. The answer is 0, the same as for equal
    // keys, and the reported internal error is what tells the cases apart.
    EXPECT_EQ(val_index_compare(a, vals_.node(other)), 0);
    EXPECT_EQ(errs.count(), 1u);
    // An entry without any key sorts before one that has a key, and the sign flips with the
    // arguments.
    val_value_t *bare = vals_.node(list_);
    EXPECT_EQ(index_match(bare, a), -1);
    EXPECT_EQ(index_match(a, bare), 1);
}

TEST_F(ValCmpTest, KeysOfDifferentTypesCompareByText) {
    // This leaf has the key's name but a numeric type, so the two entries have matching key names
    // with different base types.
    obj_template_t *numkey = schema_.leaf("name", nullptr, QMX_BT_UINT32);
    val_value_t *strentry = vals_.entry(list_, key_, "10");
    val_value_t *numentry = vals_.node(list_);
    val_value_t *num = vals_.u32(numkey, 10);
    ASSERT_EQ(val_child_add(num, numentry), NO_ERR);
    // The entry is put together by hand: the number becomes a child first and is then entered in
    // the key index, which is what index_match reads.
    ASSERT_EQ(val_add_test_valindex(numentry, num), NO_ERR);
    vals_.release(num);
    EXPECT_EQ(index_match(strentry, numentry), 0);
    // The number is changed in place, so the index sees it at once. As text "10" comes before "9"
    // because '1' is below '9', while as numbers 10 would come after.
    num->v.num.u = 9;
    EXPECT_EQ(sign(index_match(strentry, numentry)), -1) << "\"10\" before \"9\" as text";
    EXPECT_EQ(sign(index_match(numentry, strentry)), 1);
}

TEST_F(ValCmpTest, TextComparisons) {
    val_value_t *num = leaf(QMX_BT_INT32);
    num->v.num.i = 42;
    status_t res = ERR_INT_INVALID_VALUE;
    EXPECT_EQ(val_compare_to_string(num, X("42"), &res), 0);
    EXPECT_EQ(res, NO_ERR);
    // The limit of one character covers just the "4" of "42", so a value that begins with the
    // given text counts as equal.
    EXPECT_EQ(val_compare_to_string_len(num, X("4"), 1, &res), 0);
    const std::string longtext(100, 'q');
    EXPECT_EQ(val_compare_to_string(vals_.str(s_, longtext.c_str()), X(longtext.c_str()), &res), 0);
    // A container has no text to compare. The answer -2 lies outside the -1, 0 and 1 of an
    // ordering, and the status gives the reason.
    EXPECT_EQ(val_compare_to_string(vals_.node(top_), X("x"), &res), -2);
    EXPECT_EQ(res, ERR_OPERATION_NOT_SUPPORTED);
    val_value_t *other = leaf(QMX_BT_INT32);
    other->v.num.i = 5;
    EXPECT_EQ(sign(val_compare_as_string(num, other, &res)), -1) << "\"42\" before \"5\"";
    obj_template_t *pw = schema_.leaf("pw", top_);
    // If both texts were replaced by a mask before comparing, "one" and "two" would come out
    // equal.
    pw->flags |= OBJ_FL_PASSWORD;
    EXPECT_NE(val_compare_as_string(vals_.str(pw, "one"), vals_.str(pw, "two"), &res), 0)
        << "passwords compare by their real text, not the mask";
}

TEST_F(ValCmpTest, MetaMatch) {
    val_value_t *val = vals_.node(top_);
    val_value_t *meta = vals_.str(s_, "v");
    // vals_ gives the node up before val takes it over as metadata, so it has a single owner.
    vals_.release(meta);
    ASSERT_EQ(val_add_meta(meta, val), NO_ERR);
    // The match is by content: the value passed in is another node than the one attached. A node
    // that carries no metadata matches nothing, as the last check shows.
    EXPECT_TRUE(val_meta_match(val, vals_.str(s_, "v")));
    EXPECT_FALSE(val_meta_match(val, vals_.str(s_, "w")));
    EXPECT_FALSE(val_meta_match(vals_.node(top_), meta));
}

TEST_F(ValCmpTest, CompareForEdit) {
    val_value_t *cur = vals_.str(s_, "x");
    val_value_t *same = vals_.str(s_, "x");
    // With equal values the last argument decides the answer: false gives -1 and true gives 0.
    // Once the current value is marked as a default, the same calls give 0 and 1.
    EXPECT_EQ(val_compare_for_edit(same, cur, false), -1);
    EXPECT_EQ(val_compare_for_edit(same, cur, true), 0);
    cur->flags |= VAL_FL_DEFSET;
    EXPECT_EQ(val_compare_for_edit(same, cur, false), 0);
    EXPECT_EQ(val_compare_for_edit(same, cur, true), 1);
    val_value_t *newtop = vals_.node(top_);
    val_value_t *curtop = vals_.node(top_);
    ASSERT_EQ(val_child_add(vals_.str(s_, "x"), newtop), NO_ERR);
    EXPECT_EQ(val_compare_for_edit(newtop, curtop, true), 1) << "no match in the current tree";
    ASSERT_EQ(val_child_add(vals_.str(s_, "x"), curtop), NO_ERR);
    EXPECT_EQ(val_compare_for_edit(newtop, curtop, true), 0);
    EXPECT_EQ(val_compare_for_edit(newtop, curtop, false), -1);
    // A container set against a leaf gives -1 even with the last argument true.
    EXPECT_EQ(val_compare_for_edit(newtop, cur, true), -1);
}

TEST_F(ValCmpTest, TopReplace) {
    val_value_t *newtop = vals_.node(top_);
    val_value_t *curtop = vals_.node(top_);
    val_value_t *n = vals_.str(s_, "x");
    ASSERT_EQ(val_child_add(n, newtop), NO_ERR);
    ASSERT_EQ(val_child_add(vals_.str(s_, "x"), curtop), NO_ERR);
    EXPECT_EQ(val_compare_for_topreplace(newtop, curtop), 0);
    EXPECT_EQ(val_compare_for_topreplace_simple(newtop, curtop), 0);
    // The delete mark alone makes the trees differ; the text is still "x" on both sides.
    n->editop = OP_EDITOP_DELETE;
    EXPECT_EQ(val_compare_for_topreplace(newtop, curtop), -1);
    val_value_t *box = vals_.node(schema_.make(OBJ_KIND_CONTAINER, "box", top_));
    ASSERT_EQ(val_child_add(box, newtop), NO_ERR);
    // The simple form still gives 0, although newtop has an additional container and its leaf
    // still carries the delete mark.
    EXPECT_EQ(val_compare_for_topreplace_simple(newtop, curtop), 0) << "complex children do not count";
}

TEST_F(ValCmpTest, AscendantCompare) {
    val_value_t *t1 = vals_.node(top_);
    val_value_t *t2 = vals_.node(top_);
    val_value_t *e1 = vals_.entry(list_, key_, "a");
    val_value_t *e2 = vals_.entry(list_, key_, "a");
    ASSERT_EQ(val_child_add(e1, t1), NO_ERR);
    ASSERT_EQ(val_child_add(e2, t2), NO_ERR);
    // True means that the chains differ. Here the two key leaves lie in separate trees, but their
    // ancestors agree up to the top, including the key "a".
    EXPECT_FALSE(val_ascendant_compare(val_child_first(e1), val_child_first(e2)));
    val_value_t *e3 = vals_.entry(list_, key_, "b");
    ASSERT_EQ(val_child_add(e3, t2), NO_ERR);
    EXPECT_TRUE(val_ascendant_compare(val_child_first(e1), val_child_first(e3)));
    EXPECT_TRUE(val_ascendant_compare(e1, t2)) << "chains of different length";
}

TEST_F(ValCmpTest, DefaultTests) {
    obj_template_t *dleaf = schema_.leaf("d", top_, QMX_BT_UINT16);
    EXPECT_EQ(obj_leaf_set_text(dleaf->def.leaf, &obj_leaf_more_t::defval, xml_strdup(X("7"))), NO_ERR);
    val_value_t *val = vals_.node(dleaf);
    // The value equals the default text "7" once that is read as a number. The first call works
    // this out and sets VAL_FL_DEFVALSET to mark the answer as known.
    val->v.num.u = 7;
    EXPECT_TRUE(val_is_default(val));
    EXPECT_NE(val->flags & VAL_FL_DEFVALSET, 0u);
    val->v.num.u = 8;
    EXPECT_TRUE(val_is_default(val)) << "the cached answer stays until cleared";
    // Clearing the one flag is enough to have the answer worked out again. Code that changes a
    // value after asking must do this, or it keeps getting the old answer.
    val->flags &= ~VAL_FL_DEFVALSET;
    EXPECT_FALSE(val_is_default(val));

    val_value_t *key = vals_.str(key_, "k");
    key->flags |= VAL_FL_KEY;
    EXPECT_FALSE(val_is_default(key));
    // Two flags make up the cache: DEFVALSET says that an answer is known and DEFVAL holds it. For
    // a key the first is set and the second is not.
    EXPECT_EQ(key->flags & (VAL_FL_DEFVALSET | VAL_FL_DEFVAL), VAL_FL_DEFVALSET) << "false, cached";

    struct Case {
        qmx_btype_t btyp;
        const char *text;
        bool expect;
    } cases[] = {
        {QMX_BT_BOOLEAN, "false", true}, {QMX_BT_BOOLEAN, "1", false}, {QMX_BT_EMPTY, "true", true},
        {QMX_BT_INT8, "0", true},        {QMX_BT_INT8, "x", false},    {QMX_BT_DECIMAL64, "0.00", true},
    };
    // The nodes are fresh, so numbers are 0 and the boolean is false. "0.00" matches by value and
    // not by spelling, and "x", which is no number, gives false and not an error.
    for (const Case &c : cases) {
        val_value_t *v = leaf(c.btyp);
        EXPECT_EQ(check_is_default(v, X(c.text)), c.expect) << c.btyp << " " << c.text;
    }
    // Binary defaults are written in base64: the bytes of "hi" encode to "aGk=".
    EXPECT_TRUE(check_is_default(binary({'h', 'i'}), X("aGk=")));
    EXPECT_FALSE(check_is_default(binary({'h', 'i'}), X("")));
    EXPECT_TRUE(check_is_default(idref("eth"), X("eth")));
    val_value_t *bits = leaf(QMX_BT_BITS);
    qmx_add_bit_lmem(&bits->v.list, 0, X("a"));
    qmx_add_bit_lmem(&bits->v.list, 2, X("c"));
    // The bits are matched as a set, so the order "c a" does not matter, but leaving out c does.
    EXPECT_TRUE(check_is_default(bits, X("c a")));
    EXPECT_FALSE(check_is_default(bits, X("a")));
    EXPECT_FALSE(check_is_default(vals_.node(top_), X("x")));
}

}  // namespace
