// Conversions to generic objects and subtree filters, the child-leaf edit helpers, regular
// expression filters, non-presence containers, small queries, bits iteration and the
// extra-record accessors, with an out-of-memory sweep over the conversions.

#include "val_cvt.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "obj_access.h"
#include "obj_pred.h"
#include "qmx/obj_test_builders.h"
#include "qmx/val_test_builders.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "support/test_util.h"
#include "typ_enum.h"
#include "typ_range.h"
#include "val_child.h"
#include "val_copy.h"
#include "val_print.h"
#include "val_query.h"
#include "val_set.h"
#include "xml_util.h"

namespace {

using obj_build::Schema;
using tesk_test::S;
using tesk_test::X;
using val_build::Values;

// Fixture with one data tree under top_ (number, string, empty leaf, keyed list, childless
// container, leaf-list) and three stand-alone generic objects. The conversions look the generic
// objects up in cache slots outside the fixture, so the tests depend on SetUp filling those slots
// and TearDown emptying them.
class ValCvt : public val_build::TopFixture {
protected:
    // The base SetUp has to run first because every child below hangs from its top_. Children are
    // numbered only after they have all been attached; a test that adds more children to a parent
    // numbers that parent again.
    void SetUp() override {
        TopFixture::SetUp();
        num_ = schema_.leaf("num", top_, QMX_BT_INT8);
        name_ = schema_.leaf("name", top_);
        flag_ = schema_.leaf("flag", top_, QMX_BT_EMPTY);
        list_ = schema_.make(OBJ_KIND_LIST, "item", top_);
        key_ = schema_.leaf("k", list_);
        Schema::key(list_, key_);
        box_ = schema_.make(OBJ_KIND_CONTAINER, "box", top_);
        tags_ = schema_.leaflist("tag", top_);
        for (obj_template_t *obj : {top_, list_, box_}) {
            val_build::number_children(obj);
        }
        struct_ = schema_.make(OBJ_KIND_CONTAINER, "struct");
        string_ = schema_.leaf("string");
        empty_ = schema_.leaf("empty", nullptr, QMX_BT_EMPTY);
        // All three carry the generic flag and are made without a parent, so they belong to no
        // data tree and can replace the object of any converted node.
        for (obj_template_t *gen : {struct_, string_, empty_}) {
            gen->flags_two |= OBJ_FL2_GENERIC;
        }
        qmx_set_cached_obj(QMX_CACHED_GEN_STRUCT, struct_);
        qmx_set_cached_obj(QMX_CACHED_GEN_STRING, string_);
        qmx_set_cached_obj(QMX_CACHED_GEN_EMPTY, empty_);
    }
    void TearDown() override {
        // The slots outlive the test, so pointers left in them would lead a later test to objects
        // of a schema that is no longer its own.
        for (auto slot : {QMX_CACHED_GEN_STRUCT, QMX_CACHED_GEN_STRING, QMX_CACHED_GEN_EMPTY}) {
            qmx_set_cached_obj(slot, nullptr);
        }
    }

    // Writes the number straight into the value without parsing text, so no range check happens
    // here; callers keep n within what an int8 holds. The node is returned unattached.
    val_value_t *number(int32_t n) {
        val_value_t *val = vals_.node(num_);
        val->v.num.i = n;
        return val;
    }

    obj_template_t *num_ = nullptr;
    obj_template_t *name_ = nullptr;
    obj_template_t *flag_ = nullptr;
    obj_template_t *list_ = nullptr;
    obj_template_t *key_ = nullptr;
    obj_template_t *box_ = nullptr;
    obj_template_t *tags_ = nullptr;
    obj_template_t *struct_ = nullptr;
    obj_template_t *string_ = nullptr;
    obj_template_t *empty_ = nullptr;
};

TEST_F(ValCvt, GenericConversionPrintsNumbers) {
    val_value_t *top = vals_.node(top_);
    // Both nodes start with a nonzero namespace id, so the zeros checked below can only come from
    // the conversion.
    top->nsid = 5;
    val_value_t *num = number(5);
    num->nsid = 5;
    ASSERT_EQ(vals_.adopt(num, top), NO_ERR);
    ASSERT_EQ(val_cvt_generic(top), NO_ERR);
    EXPECT_EQ(top->obj, struct_);
    EXPECT_EQ(top->nsid, 0);
    val_value_t *child = val_child_first(top);
    // The child is converted in place: the same node stays in the tree, and its number 5 becomes
    // the string "5" with the type changed to match.
    ASSERT_EQ(child, num);
    EXPECT_EQ(child->obj, string_);
    EXPECT_EQ(child->btyp, QMX_BT_STRING);
    EXPECT_EQ(S(child->v.str), "5");
    EXPECT_EQ(child->nsid, 0);
    EXPECT_EQ(val_cvt_generic(nullptr), ERR_MISSING_PARAMETER);
}

// One child that cannot be converted does not stop the others, and its failure is reported
// even when a later child converts.
TEST_F(ValCvt, GenericConversionVisitsEveryChildAndKeepsTheFirstFailure) {
    // With the string slot empty the num child has no generic object to change to, while the flag
    // child still finds its own in the empty slot.
    qmx_set_cached_obj(QMX_CACHED_GEN_STRING, nullptr);
    val_value_t *top = vals_.node(top_);
    ASSERT_EQ(vals_.adopt(number(1), top), NO_ERR);
    ASSERT_EQ(vals_.adopt(vals_.node(flag_), top), NO_ERR);
    // The order matters: num has to come before flag, or the test would not show that the walk
    // goes on after a failure.
    EXPECT_EQ(val_build::child_names(top), "num flag");
    EXPECT_EQ(val_cvt_generic(top), ERR_DEFINITION_NOT_FOUND);
    val_value_t *after = val_child_find(top, nullptr, X("flag"));
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->obj, empty_);
}

TEST_F(ValCvt, FilterConversion) {
    val_value_t *entry = vals_.entry(list_, key_, "e1");
    ASSERT_EQ(val_cvt_instanceid_filter(entry), NO_ERR);
    // A keyed list entry turns into a plain container. It keeps its own name, "item" rather than
    // "struct", and loses its index chain, since the generic container has no keys; the key leaf
    // stays as an ordinary string child.
    EXPECT_EQ(entry->obj, struct_);
    EXPECT_EQ(entry->btyp, QMX_BT_CONTAINER);
    EXPECT_EQ(S(entry->name), "item");
    EXPECT_TRUE(entry->flags & VAL_FL_ANYXML_CONFIG);
    EXPECT_EQ(val_index_chain(entry), nullptr);
    val_value_t *key = val_child_first(entry);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->obj, string_);
    EXPECT_EQ(S(key->v.str), "e1");
    EXPECT_EQ(S(key->name), "k");

    // A container without children becomes an empty node instead of a struct, so in a filter it
    // selects by name alone.
    val_value_t *box = vals_.node(box_);
    ASSERT_EQ(val_cvt_instanceid_filter(box), NO_ERR);
    EXPECT_EQ(box->obj, empty_);
    EXPECT_EQ(box->btyp, QMX_BT_EMPTY);
    EXPECT_EQ(S(box->name), "box");

    // A zero-length string is treated like the childless container and ends as the empty type, not
    // as a string.
    val_value_t *blank = vals_.str(name_, "");
    ASSERT_EQ(val_cvt_instanceid_filter(blank), NO_ERR);
    EXPECT_EQ(blank->obj, empty_);
    val_value_t *noobj = vals_.str(name_, "x");
    // The conversion needs the schema object of the node; without one it fails even though the
    // value itself is a usable string.
    noobj->obj = nullptr;
    EXPECT_EQ(val_cvt_instanceid_filter(noobj), ERR_OPERATION_FAILED);
}

TEST_F(ValCvt, SetChildLeafChangesOnlyWhatDiffers) {
    val_value_t *top = vals_.node(top_);
    // The parent has no such leaf yet, so this first call creates it.
    EXPECT_EQ(set_child_leaf(top, nullptr, X("name"), X("a")), NO_ERR);
    val_value_t *leaf = val_child_find(top, nullptr, X("name"));
    ASSERT_NE(leaf, nullptr);
    // The buffer address is remembered because comparing text would not reveal a needless rewrite:
    // setting "a" over "a" has to leave both the node and its buffer alone.
    xmlChar *before = leaf->v.str;
    EXPECT_EQ(set_child_leaf(top, nullptr, X("name"), X("a")), NO_ERR);
    EXPECT_EQ(val_child_find(top, nullptr, X("name")), leaf);
    EXPECT_EQ(leaf->v.str, before);
    EXPECT_EQ(set_child_leaf(top, nullptr, X("name"), X("bb")), NO_ERR);
    EXPECT_EQ(val_child_find(top, nullptr, X("name")), leaf);  // replaced in place
    EXPECT_EQ(S(leaf->v.str), "bb");
    // The first call creates the number and the second changes it, which takes the same path
    // through a type whose value is not a string.
    EXPECT_EQ(set_child_leaf(top, nullptr, X("num"), X("4")), NO_ERR);
    EXPECT_EQ(set_child_leaf(top, nullptr, X("num"), X("7")), NO_ERR);
    EXPECT_EQ(text_of(val_child_find(top, nullptr, X("num"))), "7");
    // An unknown name and a child that is not a leaf give different errors, while a null parent
    // counts as nothing to do and succeeds.
    EXPECT_EQ(set_child_leaf(top, nullptr, X("nosuch"), X("1")), ERR_DEFINITION_NOT_FOUND);
    EXPECT_EQ(set_child_leaf(top, nullptr, X("box"), X("1")), ERR_INVALID_VALUE);
    EXPECT_EQ(set_child_leaf(nullptr, nullptr, X("name"), X("1")), NO_ERR);

    // For a leaf-list the value decides, not the name: the second "t" matches the existing entry
    // and adds nothing, while "u" differs and is added beside it instead of replacing it.
    EXPECT_EQ(set_child_leaf_list(top, nullptr, X("tag"), X("t")), NO_ERR);
    EXPECT_EQ(set_child_leaf_list(top, nullptr, X("tag"), X("t")), NO_ERR);
    EXPECT_EQ(set_child_leaf_list(top, nullptr, X("tag"), X("u")), NO_ERR);
    EXPECT_EQ(val_child_count(top), 4u);  // name, num, tag t, tag u
}

TEST_F(ValCvt, DeleteChildLeafMarksOrCopies) {
    val_value_t *newparent = vals_.node(top_);
    val_value_t *curparent = vals_.node(top_);
    ASSERT_EQ(vals_.adopt(vals_.str(name_, "n"), curparent), NO_ERR);
    // The leaf exists only in the current parent, so there is nothing in newparent to mark. A copy
    // with the old value is put there, carrying the delete operation and the deleted-leaf mark,
    // and the current tree keeps its own node.
    EXPECT_EQ(delete_child_leaf(newparent, curparent, nullptr, X("name")), NO_ERR);
    val_value_t *copy = val_child_find(newparent, nullptr, X("name"));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, val_child_find(curparent, nullptr, X("name")));
    EXPECT_EQ(copy->editop, OP_EDITOP_DELETE);
    EXPECT_EQ(val_get_deleted_leaf(copy), 1);
    EXPECT_EQ(S(copy->v.str), "n");

    val_value_t *own = vals_.str(num_, nullptr);
    ASSERT_EQ(vals_.adopt(own, newparent), NO_ERR);
    // Here the new parent already holds the leaf, so that node itself is marked and no current
    // parent is needed.
    EXPECT_EQ(delete_child_leaf(newparent, nullptr, nullptr, X("num")), NO_ERR);
    EXPECT_EQ(own->editop, OP_EDITOP_DELETE);
    EXPECT_EQ(delete_child_leaf(newparent, curparent, nullptr, X("flag")), NO_ERR);  // nowhere
}

// The copy for the new parent cannot be made: the delete must not be reported as done.
TEST_F(ValCvt, DeleteChildLeafReportsAFailedCopy) {
    val_value_t *newparent = vals_.node(top_);
    val_value_t *curparent = vals_.node(top_);
    ASSERT_EQ(vals_.adopt(vals_.str(name_, "n"), curparent), NO_ERR);
    // The refusal is armed only after both trees are complete, so the first allocation inside the
    // call under test is the one that fails, and it is switched off again before anything is
    // checked.
    qmx_mem_fail_nth(1);
    const status_t res = delete_child_leaf(newparent, curparent, nullptr, X("name"));
    qmx_mem_fail_off();
    EXPECT_EQ(res, ERR_INT_MALLOC_FAILED);
    // A failed copy must leave no half-made child behind in the new parent.
    EXPECT_EQ(val_child_first(newparent), nullptr);
}

TEST_F(ValCvt, DeleteChildNode) {
    val_value_t *parent = vals_.node(top_);
    val_value_t *child = vals_.str(name_, "n");
    ASSERT_EQ(vals_.adopt(child, parent), NO_ERR);
    EXPECT_EQ(delete_child_node(parent, child), NO_ERR);
    EXPECT_EQ(child->editop, OP_EDITOP_DELETE);
    EXPECT_EQ(val_get_deleted_leaf(child), 1);
    // This node was never attached to the parent. The call still succeeds, but the edit operation
    // stays at none, which shows that only real children are marked.
    val_value_t *absent = vals_.str(tags_, "t");
    EXPECT_EQ(delete_child_node(parent, absent), NO_ERR);
    EXPECT_EQ(absent->editop, OP_EDITOP_NONE);
    // The log is captured from here on because a null child is reported only by a warning; the
    // status is still success.
    tesk_test::LogCapture log(LOG_DEBUG_WARN);
    EXPECT_EQ(delete_child_node(parent, nullptr), NO_ERR);
    EXPECT_TRUE(log.contains("\nWarning: cannot delete missing child node"));
}

TEST_F(ValCvt, RegexFilters) {
    // A filter needs the prefix r1 or r2, a non-empty body and a closing parenthesis. The prefix
    // also picks the dialect: "r1(a)" reports posix as false and "r2(a)" as true.
    const struct {
        const char *text;
        bool filter;
        bool posix;
    } cases[] = {{"r1(a)", true, false},  {"r2(a)", true, true},  {"r1()", false, false},
                 {"r3(a)", false, false}, {"r1(a", false, false}, {"x1(a)", false, false}};
    for (const auto &c : cases) {
        // The flag starts as the opposite of the expected answer, so a call that never writes it
        // fails the check. For text that is no filter the flag is not examined.
        boolean posix = !c.posix;
        EXPECT_EQ(val_is_regex_filter(X(c.text), &posix), c.filter) << c.text;
        if (c.filter) {
            EXPECT_EQ(posix, c.posix) << c.text;
        }
    }
    typ_pattern_t *pat = typ_new_pattern(X("a[0-9]+"), false);
    ASSERT_NE(pat, nullptr);
    // The pattern must be compiled before it can be matched.
    ASSERT_EQ(typ_compile_pattern(pat), NO_ERR);
    boolean matched = false;
    EXPECT_EQ(val_regex_filter_match(pat, X("a12"), &matched), NO_ERR);
    EXPECT_TRUE(matched);
    // A mismatch is not an error: the status stays NO_ERR and only the matched flag drops to
    // false.
    EXPECT_EQ(val_regex_filter_match(pat, X("b12"), &matched), NO_ERR);
    EXPECT_FALSE(matched);
    val_value_t *val = vals_.str(name_, "r1(a[0-9]+)");
    EXPECT_EQ(val_set_regex_filter(val, pat), NO_ERR);
    EXPECT_EQ(val_get_regex_filter(val), pat);
    EXPECT_EQ(val_set_regex_filter(val, nullptr), ERR_MISSING_PARAMETER);
}

TEST_F(ValCvt, NonPresenceContainers) {
    val_value_t *box = vals_.node(box_);
    EXPECT_FALSE(val_is_default_np_container(box));
    // An empty container does not count as default by itself; it also needs the set-by-default
    // flag.
    box->flags |= VAL_FL_DEFSET;
    EXPECT_TRUE(val_is_default_np_container(box));
    val_value_t *top = vals_.node(top_);
    top->flags |= VAL_FL_DEFSET;
    ASSERT_EQ(vals_.adopt(box, top), NO_ERR);
    // The answer covers the whole subtree: a default top holding a default box is still default,
    // but one leaf without the flag, as added next, is enough to turn it false.
    EXPECT_TRUE(val_is_default_np_container(top));
    ASSERT_EQ(vals_.adopt(vals_.str(name_, "x"), top), NO_ERR);
    EXPECT_FALSE(val_is_default_np_container(top));
}

TEST_F(ValCvt, ResetNonPresenceContainerKeepsStateChildren) {
    obj_template_t *state = schema_.leaf("counter", box_, QMX_BT_UINT32);
    // Both bits are needed to make a state object: one says that the config property was given,
    // and clearing the other gives it the value false.
    state->flags |= OBJ_FL_CONFSET;
    state->flags &= ~OBJ_FL_CONFIG;
    obj_template_t *mode = schema_.leaf("mode", box_);
    EXPECT_EQ(obj_leaf_set_text(mode->def.leaf, &obj_leaf_more_t::defval, obj_build::dup("auto")), NO_ERR);
    // These two leaves were attached after SetUp had numbered the children of box_, so the
    // numbering is done again before any value uses them.
    val_build::number_children(box_);
    val_value_t *box = vals_.node(box_);
    val_value_t *counter = vals_.node(state);
    counter->v.num.u = 9;
    ASSERT_EQ(vals_.adopt(counter, box), NO_ERR);
    ASSERT_EQ(vals_.adopt(vals_.str(mode, "manual"), box), NO_ERR);
    // The reset drops "manual" and fills in the schema default "auto", flagged as default. The
    // counter is state data, so its 9 has to survive.
    ASSERT_EQ(val_reset_np_container(box), NO_ERR);
    EXPECT_TRUE(box->flags & VAL_FL_DEFSET);
    val_value_t *modeval = val_child_find_obj(box, mode);
    ASSERT_NE(modeval, nullptr);
    EXPECT_EQ(S(modeval->v.str), "auto");
    EXPECT_TRUE(modeval->flags & VAL_FL_DEFSET);
    val_value_t *kept = val_child_find_obj(box, state);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->v.num.u, 9u);
    EXPECT_EQ(val_reset_np_container(nullptr), ERR_MISSING_PARAMETER);
}

TEST_F(ValCvt, QueriesAndSmallOperations) {
    val_value_t *top = vals_.node(top_);
    // Without a root object above it, the topmost ancestor is returned, which for a lone node is
    // the node itself. Once top sits under a forced root object, the search from box ends there.
    EXPECT_EQ(val_find_root(top), top);
    val_value_t *box = vals_.node(box_);
    ASSERT_EQ(vals_.adopt(box, top), NO_ERR);
    EXPECT_EQ(val_find_root(box), top);
    obj_template_t *rootobj = schema_.make(OBJ_KIND_CONTAINER, "config");
    obj_force_root(rootobj);
    val_value_t *root = vals_.node(rootobj);
    ASSERT_EQ(vals_.adopt(top, root), NO_ERR);
    EXPECT_EQ(val_find_root(box), root);
    // Only direct children are considered: top holds the container box, while box holds nothing.
    EXPECT_TRUE(val_has_complex_child(top));
    EXPECT_FALSE(val_has_complex_child(box));

    // At least one character is required, and signs and spaces are rejected, so this is stricter
    // than asking whether the text parses as a number.
    const struct {
        const char *text;
        bool digits;
    } cases[] = {{"0123", true}, {"", false}, {"12a", false}, {"-1", false}, {" 1", false}};
    for (const auto &c : cases) {
        EXPECT_EQ(val_is_all_digits(X(c.text)), c.digits) << c.text;
    }

    val_value_t *meta = vals_.str(name_, "m");
    // The value set must give up the node before it becomes metadata, because val_free_meta_tree
    // frees it later and a second owner would free it again.
    vals_.release(meta);
    ASSERT_EQ(val_add_meta(meta, box), NO_ERR);
    // The call starts at the root while the metadata sits two levels down on box, so it has to
    // descend through the tree.
    val_free_meta_tree(root);
    EXPECT_EQ(val_metaQ(box), nullptr);
}

TEST_F(ValCvt, BitsIteration) {
    obj_template_t *bits = schema_.leaf("bits", top_, QMX_BT_BITS);
    // Positions 1 and 4 leave a gap, so the count (2), the highest position (4) and a plain
    // running index cannot be mistaken for one another.
    for (auto [name, pos] : {std::pair{"a", 1u}, std::pair{"b", 4u}}) {
        typ_enum_t *bit = typ_new_enum(X(name));
        bit->flags |= TYP_FL_ISBITS | TYP_FL_ESET;
        bit->pos = pos;
        ASSERT_EQ(typ_enqueue_enum(obj_get_typdef(bits), bit), NO_ERR);
    }
    status_t res = NO_ERR;
    // This value is made outside the value set, so the test frees it itself at the end.
    val_value_t *val = val_make_simval_obj(bits, X("a b"), &res);
    ASSERT_NE(val, nullptr) << status_text(res);
    uint32_t count = 0;
    uint32_t pos = 0;
    EXPECT_EQ(val_bits_count(val, &count, &pos), NO_ERR);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(pos, 4u);
    qmx_lmem_t *member = nullptr;
    ASSERT_EQ(val_bits_first(val, &member, &pos), NO_ERR);
    EXPECT_EQ(pos, 1u);
    // The same variable is both the current member and the output, so the current one must be read
    // before the result is stored.
    ASSERT_EQ(val_bits_next(val, member, &member, &pos), NO_ERR);
    EXPECT_EQ(pos, 4u);
    // Running past the last bit reports not found, which is how a caller's loop ends.
    EXPECT_EQ(val_bits_next(val, member, &member, &pos), ERR_NOT_FOUND);
    EXPECT_EQ(val_bits_first(vals_.str(name_, "x"), &member, &pos), ERR_WRONG_DATA_TYPE);
    EXPECT_EQ(val_bits_count(nullptr, &count, &pos), ERR_MISSING_PARAMETER);
    val_free_value(val);
}

TEST_F(ValCvt, ExtraAndEditFields) {
    val_value_t *val = vals_.str(name_, "x");
    EXPECT_EQ(val_get_hrx_priority(val), 0);
    EXPECT_EQ(val_set_hrx_priority(val, 3), NO_ERR);
    EXPECT_EQ(val_get_hrx_priority(val), 3);
    EXPECT_EQ(val_get_skip_hrx_partial(val), 0);
    EXPECT_EQ(val_set_skip_hrx_partial(val), NO_ERR);
    EXPECT_EQ(val_get_skip_hrx_partial(val), 1);
    EXPECT_EQ(val_set_deleted_leaf(val, 1), NO_ERR);
    EXPECT_EQ(val_get_deleted_leaf(val), 1);
    EXPECT_EQ(val_get_deleted_leaf(nullptr), 0);
    // Only the address of the local is stored and compared; the getter must return that same
    // pointer.
    int cookie = 0;
    EXPECT_EQ(val_set_aiocb(val, &cookie), NO_ERR);
    EXPECT_EQ(val_get_aiocb(val), &cookie);
    val_value_t *ext = vals_.node(name_);
    // The old content is cleared while the type still describes it; the new type and its file name
    // are then set together, so that type and content agree when the conversion runs.
    clean_value(ext, false);
    ext->btyp = QMX_BT_EXTERN;
    ext->v.fname = xml_strdup(X("f.xml"));
    val_convert_any_to_container(ext);
    EXPECT_EQ(ext->btyp, QMX_BT_CONTAINER);
    EXPECT_EQ(val_child_first(ext), nullptr);
    EXPECT_FALSE(val_from_annotation(val));
}

TEST_F(ValCvt, OutOfMemorySweep) {
    // The level is saved and logging silenced because many allocations are made to fail on
    // purpose; the last statement puts the level back.
    const log_debug_t saved = log_get_log_level();
    log_set_log_level(LOG_DEBUG_NONE);
    // Builds a fresh tree for each round without the value set, because the sweep's cleanup
    // function frees the tree itself. If any step fails, all that was made so far is freed and
    // null is returned.
    auto tree = [&]() {
        status_t res = NO_ERR;
        val_value_t *top = val_new_value();
        if (!top) {
            return top;
        }
        val_init_from_template(top, top_);
        for (auto [obj, text] : {std::pair{num_, "-3"}, std::pair{name_, "n"}}) {
            val_value_t *leaf = val_make_simval_obj(obj, X(text), &res);
            if (!leaf || val_child_add(leaf, top) != NO_ERR) {
                // A leaf that was not added has no parent to free it, so it is released separately
                // from top.
                val_free_value(leaf);
                val_free_value(top);
                // The cast keeps the deduced return type the same as in the other returns; a bare
                // nullptr would have a different type and not compile.
                return static_cast<val_value_t *>(nullptr);
            }
        }
        return top;
    };
    const std::function<status_t(val_value_t *)> ops[] = {val_cvt_generic, val_cvt_instanceid_filter};
    auto built = [&] {
        val_value_t *top = tree();
        EXPECT_NE(top, nullptr) << "the tree is built before any refusal";
        return top;
    };
    for (const auto &op : ops) {
        // The offset of op within the array serves as its label, giving "op 0" and "op 1" in
        // failure messages.
        const uint32_t n = tesk_test::sweep_refusals(200, "op " + std::to_string(&op - ops), built, op,
                                                     [](val_value_t *top) { val_free_value(top); });
        // A result of 1 or less fails, so a sweep that hardly ran is not taken for a pass.
        EXPECT_GT(n, 1u);
    }
    log_set_log_level(saved);
}

}  // namespace
