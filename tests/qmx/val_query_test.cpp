// Value queries: effective namespace and module, the one-line fit, scoped names, instance
// counts and extra-instance errors, value-set and content tests, the key chain.

#include "val_query.h"

#include <gtest/gtest.h>

#include "qmx/obj_test_builders.h"
#include "qmx/val_test_builders.h"
#include "support/test_util.h"
#include "val_child.h"
#include "xmlns.h"

namespace {

using obj_build::Schema;
using tesk_test::S;
using tesk_test::X;
using val_build::Values;

class ValQueryTest : public ::testing::Test {
protected:
    void SetUp() override {
        top_ = schema_.make(OBJ_KIND_CONTAINER, "a");
        b_ = schema_.leaf("b", top_);
        tags_ = schema_.leaflist("tag", top_);
        // Runs once both children exist. Leaves that a test adds to top_ later are not covered by
        // this call.
        val_build::number_children(top_);
    }
    // Declared first so that it is destroyed last, after the values and the schema have released
    // their memory.
    tesk_test::AllocBalance balance_;
    Schema schema_;
    Values vals_;
    obj_template_t *top_ = nullptr;
    obj_template_t *b_ = nullptr;
    obj_template_t *tags_ = nullptr;
};

TEST_F(ValQueryTest, OneLineFit) {
    val_value_t *mtu = vals_.u32(schema_.leaf("mtu", top_, QMX_BT_UINT32), 1500);
    EXPECT_TRUE(val_fit_oneline(mtu, 15, false));  // 10 + 3 + 1
    EXPECT_FALSE(val_fit_oneline(mtu, 13, false));
    EXPECT_FALSE(val_fit_oneline(mtu, 15, true));  // 10 + 6 + 5 = 21
    // The limit is inclusive, so a length of 21 fits in 21. With the last argument true the name
    // counts twice, plus the five bracket and slash characters of <mtu></mtu>.
    EXPECT_TRUE(val_fit_oneline(mtu, 21, true));
    xmlns_init();
    xmlns_id_t nsid = 0;
    ASSERT_EQ(xmlns_register_ns(X("urn:t:if"), X("if"), X("ifm"), nullptr, &nsid), NO_ERR);
    mtu->nsid = nsid;
    EXPECT_FALSE(val_fit_oneline(mtu, 21, true)) << "the prefix lengthens both tags";
    // The prefix and its colon, "if:", add three characters to each of the two tags: 21 + 6 = 27.
    EXPECT_TRUE(val_fit_oneline(mtu, 27, true));
    xmlns_cleanup();
    // A single newline in the text is accepted; the next value has two and is refused however wide
    // the line is.
    val_value_t *text = vals_.str(b_, "one\ntwo");
    EXPECT_TRUE(val_fit_oneline(text, 72, false));
    val_value_t *two = vals_.str(b_, "a\nb\nc");
    EXPECT_FALSE(val_fit_oneline(two, 1000, false)) << "two newlines never fit";
    EXPECT_TRUE(val_fit_oneline(vals_.node(top_), 1, false)) << "no children";
}

TEST_F(ValQueryTest, ScopedName) {
    val_value_t *a = vals_.node(top_);
    val_value_t *b = vals_.str(b_, "x");
    ASSERT_EQ(val_child_add(b, a), NO_ERR);
    val_value_t *found = nullptr;
    // The first segment must name the starting value itself, and the later ones walk down its
    // children, so "a" alone resolves to the start.
    EXPECT_EQ(val_resolve_scoped_name(a, X("a/b"), &found), NO_ERR);
    EXPECT_EQ(found, b);
    EXPECT_EQ(val_resolve_scoped_name(a, X("a"), &found), NO_ERR);
    EXPECT_EQ(found, a);
    // The error tells where the path broke: a wrong first segment is ERR_NOT_FOUND, while a
    // missing later one is ERR_DEFINITION_SEGMENT_NOT_FOUND.
    EXPECT_EQ(val_resolve_scoped_name(a, X("z/b"), &found), ERR_NOT_FOUND);
    EXPECT_EQ(val_resolve_scoped_name(a, X("a/q"), &found), ERR_DEFINITION_SEGMENT_NOT_FOUND);
    // This leaf has the right name for the first segment, but as a leaf it has no child to match
    // the second.
    val_value_t *leaf_a = vals_.str(schema_.leaf("a", nullptr), "v");
    EXPECT_EQ(val_resolve_scoped_name(leaf_a, X("a/b"), &found), ERR_DEFINITION_SEGMENT_NOT_FOUND);
    EXPECT_EQ(val_resolve_scoped_name(a, nullptr, &found), ERR_MISSING_PARAMETER);
}

TEST_F(ValQueryTest, ExtraInstanceErrorsMarkThoseBeyondTheMaximum) {
    val_value_t *a = vals_.node(top_);
    val_value_t *b1 = vals_.str(b_, "1");
    val_value_t *b2 = vals_.str(b_, "2");
    val_value_t *b3 = vals_.str(b_, "3");
    ASSERT_EQ(val_child_add(b1, a), NO_ERR);
    // The second and third instances of a single leaf go in through the forcing variant, which
    // gives the parent more than the maximum of one used below.
    ASSERT_EQ(val_child_add_force(b2, a), NO_ERR);
    ASSERT_EQ(val_child_add_force(b3, a), NO_ERR);
    val_set_extra_instance_errors(a, nullptr, X("b"), 1);
    EXPECT_EQ(b1->res, NO_ERR);
    EXPECT_EQ(b2->res, ERR_EXTRA_VALUE_INSTANCE_S_FOUND);
    EXPECT_EQ(b3->res, ERR_EXTRA_VALUE_INSTANCE_S_FOUND);
    // Set up only now, so the one error counted is the report for a maximum of 0.
    obj_build::InternalErrors errs;
    val_set_extra_instance_errors(a, nullptr, X("b"), 0);
    EXPECT_EQ(errs.count(), 1u);
}

TEST_F(ValQueryTest, InstanceCounts) {
    val_value_t *a = vals_.node(top_);
    val_value_t *t1 = vals_.str(tags_, "1");
    ASSERT_EQ(val_child_add(t1, a), NO_ERR);
    ASSERT_EQ(val_child_add(vals_.str(tags_, "2"), a), NO_ERR);
    ASSERT_EQ(val_child_add(vals_.str(b_, "x"), a), NO_ERR);
    EXPECT_EQ(val_instance_count(a, nullptr, X("tag")), 2u);
    EXPECT_EQ(val_instance_count(a, nullptr, X("none")), 0u);
    val_value_t *first = nullptr;
    // Besides the count, the fast form hands back the first matching instance. The second fast
    // form takes an instance in place of a name.
    EXPECT_EQ(val_instance_count_fast(a, 0, X("tag"), &first), 2u);
    EXPECT_EQ(first, t1);
    EXPECT_EQ(val_instance_count_fast2(a, t1), 2u);
}

TEST_F(ValQueryTest, ValueSetAndContent) {
    val_value_t *u8 = vals_.node(schema_.leaf("u", top_, QMX_BT_UINT8));
    EXPECT_FALSE(val_is_value_set(u8));
    // Caching the false answer would hide a value set later. The bits value below depends on this:
    // it is asked while empty and again after it gains a member.
    EXPECT_EQ(u8->flags & VAL_FL_VALUESET, 0u) << "false is not cached";
    val_value_t *empty_str = vals_.str(b_, "");
    EXPECT_TRUE(val_is_value_set(empty_str));
    // Being set and having content are separate questions: an empty string is set but holds
    // nothing, and the same goes for the empty leaf below.
    EXPECT_FALSE(val_has_content(empty_str));
    val_value_t *bits = vals_.node(schema_.leaf("bits", top_, QMX_BT_BITS));
    EXPECT_FALSE(val_is_value_set(bits)) << "an empty bits value holds no members";
    qmx_add_bit_lmem(&bits->v.list, 1, X("x"));
    EXPECT_TRUE(val_is_value_set(bits));
    EXPECT_TRUE(val_has_content(bits));
    val_value_t *flag = vals_.node(schema_.leaf("f", top_, QMX_BT_EMPTY));
    EXPECT_TRUE(val_is_value_set(flag));
    EXPECT_FALSE(val_has_content(flag));
    // This value has already answered true once, so the check shows that the default flag
    // overrides the earlier answer.
    flag->flags |= VAL_FL_DEFSET;
    EXPECT_FALSE(val_is_value_set(flag)) << "set by default comes before the cache";
    val_value_t *a = vals_.node(top_);
    EXPECT_FALSE(val_has_content(a));
    // The container still has no child values; the extended test answers from the schema, where
    // its child object now carries the flag.
    b_->flags_three |= OBJ_FL3_OPER_DATA;
    EXPECT_TRUE(val_has_content_ex(a)) << "a child object is operational data";
}

TEST_F(ValQueryTest, IdentityAndFlags) {
    val_value_t *b = vals_.str(b_, "x");
    EXPECT_EQ(val_get_nsid(b), 0);
    qmx_module_t *mod = schema_.module("mymod", "mm");
    // The module name is reached through the schema object of the value, so setting it there is
    // enough.
    b_->tkerr.mod = mod;
    EXPECT_EQ(S(val_get_mod_name(b)), "mymod");
    val_value_t *a = vals_.node(top_);
    ASSERT_EQ(val_child_add(b, a), NO_ERR);
    // Changing the parent reaches the child linked under it, which is why b is added first.
    val_change_nsid(a, 9);
    EXPECT_EQ(b->nsid, 9);
    val_change_nsid3(a, 3);
    EXPECT_EQ(val_get_parent_nsid(b), 3);
    EXPECT_EQ(val_get_nest_level(b), 2u);
    EXPECT_EQ(val_get_first_leaf(a), b);
    EXPECT_FALSE(val_has_withdef_default(b));
    val_set_withdef_default(b);
    EXPECT_TRUE(val_has_withdef_default(b));
    EXPECT_TRUE(val_create_allowed(b));
    // The key bit alone makes deletion disallowed; b does not have to be in a key chain.
    b->flags |= VAL_FL_KEY;
    EXPECT_FALSE(val_delete_allowed(b));
    EXPECT_EQ(val_get_iqualval(b), QMX_IQUAL_OPT);
    // Without a schema object the query falls back to exactly one instance. The object is put back
    // before the fixture destroys the value.
    b->obj = nullptr;
    EXPECT_EQ(val_get_iqualval(b), QMX_IQUAL_ONE);
    b->obj = b_;
}

TEST_F(ValQueryTest, KeyChain) {
    obj_template_t *list = schema_.make(OBJ_KIND_LIST, "item", top_);
    obj_template_t *k1 = schema_.leaf("k1", list);
    obj_template_t *k2 = schema_.leaf("k2", list);
    Schema::key(list, k1);
    Schema::key(list, k2);
    val_value_t *entry = vals_.node(list);
    val_value_t *v1 = vals_.str(k1, "1");
    val_value_t *v2 = vals_.str(k2, "2");
    // Each key is linked as a child and then appended to the index chain, so the order of this
    // loop decides which key is first and which is last.
    for (val_value_t *k : {v1, v2}) {
        ASSERT_EQ(val_child_add(k, entry), NO_ERR);
        ASSERT_EQ(val_add_test_valindex(entry, k), NO_ERR);
    }
    EXPECT_TRUE(val_has_index(entry));
    EXPECT_EQ(val_index_count(entry), 2u);
    EXPECT_EQ(val_get_first_key(entry)->val, v1);
    EXPECT_EQ(val_get_last_key(entry)->val, v2);
    EXPECT_EQ(val_get_prev_key(val_get_last_key(entry))->val, v1);
    // Takes the key out of the chain only: v1 remains a child of the entry, and v2 is the one key
    // still counted.
    val_remove_key(v1);
    EXPECT_EQ(val_index_count(entry), 1u);
    EXPECT_NE(v1->flags & VAL_FL_KEY, 0u) << "the leaf keeps its key bit";
    EXPECT_EQ(val_get_first_key(vals_.node(top_)), nullptr);
}

}  // namespace
