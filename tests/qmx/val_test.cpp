// The value node: initialisation from templates, cleaning, configuration class, duplicates,
// edit-state marks and tags, entity tags, owners, edit variables, metadata and virtual values.

#include "val.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "obj_pred.h"
#include "qmx/obj_test_builders.h"
#include "qmx/val_test_builders.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "ses.h"
#include "support/test_util.h"
#include "typ_enum.h"
#include "val_child.h"
#include "val_query.h"
#include "val_set.h"
#include "xml_rd.h"

namespace {

using obj_build::Schema;
using tesk_test::S;
using tesk_test::X;
using val_build::Values;

// Builds a small schema of a container with a leaf and a nested container for each test, then
// drives value nodes through the val_* functions and checks both the returned status and the state
// left in the node. Nodes come from vals_ and are linked into a tree where a walk over parents or
// children matters. Allocation failures are switched on just before the call that must be refused
// and off again before ordinary work goes on. The virtual value tests derive from this fixture and
// add a session and a getter callback, which reaches the running test's counters through a global
// pointer.
class ValTest : public ::testing::Test {
protected:
    void SetUp() override {
        mod_ = schema_.module("m", "m");
        top_ = schema_.make(OBJ_KIND_CONTAINER, "top", nullptr, mod_);
        leaf_ = schema_.leaf("a", top_);
        box_ = schema_.make(OBJ_KIND_CONTAINER, "box", top_);
        inner_ = schema_.leaf("x", box_);
        // Runs once top_ has both its children, leaf_ and box_. Schema nodes that a test adds to
        // top_ later are made after this numbering.
        val_build::number_children(top_);
    }

    // A metadata value named name on val.
    void add_meta(val_value_t *val, const char *name, xmlns_id_t nsid = 0) {
        // The callers pass string literals as names, which outlive the node. The text is
        // duplicated because a string value holds its content as an allocated copy.
        val_value_t *meta = val_new_value();
        meta->name = X(name);
        meta->nsid = nsid;
        meta->btyp = QMX_BT_STRING;
        meta->v.str = xml_strdup(X("v"));
        // In a helper a failed ASSERT returns from the helper alone, so the calling test carries
        // on without the metadata.
        ASSERT_EQ(val_add_meta(meta, val), NO_ERR);
    }

    // The order of these three members matters. Members are destroyed in reverse order of
    // declaration, so the values go first, while the templates they point to through obj still
    // exist, then the schema, and the allocation balance last, when both have released what they
    // held.
    tesk_test::AllocBalance balance_;
    Schema schema_;
    Values vals_;
    // Borrowed pointers to what SetUp made through schema_; the fixture frees none of them itself.
    qmx_module_t *mod_ = nullptr;
    obj_template_t *top_ = nullptr;
    obj_template_t *leaf_ = nullptr;
    obj_template_t *box_ = nullptr;
    obj_template_t *inner_ = nullptr;
};

TEST_F(ValTest, InitFromTemplateSetsIdentityAndContent) {
    val_value_t *top = vals_.node(top_);
    EXPECT_EQ(top->obj, top_);
    EXPECT_EQ(top->btyp, QMX_BT_CONTAINER);
    EXPECT_EQ(S(top->name), "top");
    EXPECT_EQ(top->dataclass, QMX_DC_CONFIG);
    EXPECT_TRUE(dlq_isEmpty(&top->v.hdrQ));
    // An empty leaf carries no text, so its presence is its whole value: v.boo is already true
    // after initialisation without any setter being called.
    val_value_t *flag = vals_.node(schema_.leaf("flag", top_, QMX_BT_EMPTY));
    EXPECT_TRUE(flag->v.boo) << "an empty leaf made from its template is present";
    val_value_t *bits = vals_.node(schema_.leaf("bits", top_, QMX_BT_BITS));
    EXPECT_EQ(bits->v.list.btyp, QMX_BT_BITS);
    // Must be in place before the slist node is made. That leaf is built with the list base type
    // alone, and its initialisation reports one internal error and falls back to string items
    // instead of leaving the item type unset.
    obj_build::InternalErrors errs;
    val_value_t *slist = vals_.node(schema_.leaf("sl", top_, QMX_BT_SLIST));
    EXPECT_EQ(errs.count(), 1u);
    EXPECT_EQ(slist->v.list.btyp, QMX_BT_STRING);
}

// The edit operation, the result and a list's base type share a word with a queue header:
// linking, moving and emptying through the queue functions must leave them as they were.
TEST_F(ValTest, FieldsInTheQueueHeaderSurviveQueueWork) {
    val_value_t *top = vals_.node(top_);
    val_value_t *leaf = vals_.str(leaf_, "v");
    // Both fields get values other than their defaults, so a queue function that overwrote the
    // shared word would show up in the checks below.
    leaf->editop = OP_EDITOP_DELETE;
    leaf->res = ERR_EXTRA_VALUE_INSTANCE_S_FOUND;
    ASSERT_EQ(val_child_add(leaf, top), NO_ERR);
    val_value_t *box = vals_.node(box_);
    ASSERT_EQ(val_child_add(box, top), NO_ERR);
    // The leaf leaves its parent before it goes into the queue on the stack: one header can be
    // linked in only one queue at a time.
    val_child_remove(leaf);
    dlq_hdr_t q;
    dlq_createSQue(&q);
    dlq_enque(&leaf->qhdr, &q);
    EXPECT_EQ(leaf->editop, OP_EDITOP_DELETE);
    EXPECT_EQ(leaf->res, ERR_EXTRA_VALUE_INSTANCE_S_FOUND);
    // Taken out before it is added to top again, and before q goes out of scope, as the leaf would
    // otherwise stay linked to a dead stack header.
    dlq_remove(&leaf->qhdr);
    EXPECT_EQ(leaf->res, ERR_EXTRA_VALUE_INSTANCE_S_FOUND);
    ASSERT_EQ(val_child_add(leaf, top), NO_ERR);

    val_value_t *bits = vals_.node(schema_.leaf("bits", top_, QMX_BT_BITS));
    // The bits go in out of order, 3 before 1, so that the second insertion has an existing member
    // to be placed against. The base type beside the queue header must come through both.
    ASSERT_EQ(qmx_add_bit_lmem(&bits->v.list, 3, X("three")), NO_ERR);
    ASSERT_EQ(qmx_add_bit_lmem(&bits->v.list, 1, X("one")), NO_ERR);
    EXPECT_EQ(bits->v.list.btyp, QMX_BT_BITS);
    EXPECT_EQ(qmx_list_cnt(&bits->v.list), 2u);
    // Cleaning is the one step here that does change the base type: it falls back to QMX_BT_NONE,
    // while the member queue stays usable and empty.
    qmx_clean_list(&bits->v.list);
    EXPECT_EQ(bits->v.list.btyp, QMX_BT_NONE);
    EXPECT_TRUE(dlq_isEmpty(&bits->v.list.memQ));
}

// A private name alone takes the short side record (a document read as any-data gives every
// node one); the name moves along as the record grows to the whole one and to the extra part,
// and a renaming frees the old copy. What the growth needs in memory failing leaves the
// short form and the name as they were.
TEST_F(ValTest, APrivateNameKeepsTheShortSideRecordAndMovesAsItGrows) {
    // One way to grow the side record, with the state expected once this step and those before it
    // have run: full for the whole record, extra for the added part.
    struct step_t {
        const char *what;
        std::function<bool(val_value_t *)> grow;
        bool full;
        bool extra;
    };
    const std::vector<step_t> steps = {
        {"the name alone", [](val_value_t *) { return true; }, false, false},
        {"a tag", [](val_value_t *v) { return val_set_etag(v, 9) == NO_ERR; }, true, false},
        {"the extra part", [](val_value_t *v) { return val_get_or_make_extra(v) != nullptr; }, true, true},
    };
    // Each pass takes a new node and runs steps 0 to upto. With upto 0 only the name is set, with
    // 1 the tag grows the record, and with 2 the record goes from short to whole and then to the
    // extra part, so the name is moved twice.
    for (size_t upto = 0; upto < steps.size(); ++upto) {
        SCOPED_TRACE(steps[upto].what);
        val_value_t *val = vals_.str(leaf_, "text");
        ASSERT_EQ(val_set_dname(val, X("first")), NO_ERR);
        // The node's name now points at the private copy. The renaming on the next line replaces
        // that copy, so it has to redirect this pointer too, or val->name would be left pointing
        // at freed text.
        val->name = val_get_dname(val);
        ASSERT_EQ(val_set_dname(val, X("renamed")), NO_ERR);
        ASSERT_NE(val->side, nullptr);
        EXPECT_FALSE(val->side->full);
        // Makes the next allocation fail. The growth needs one, so it must give up before it
        // touches the short record or the name.
        qmx_mem_fail_nth(1);
        EXPECT_EQ(val_get_or_make_extra(val), nullptr);
        qmx_mem_fail_off();
        EXPECT_FALSE(val->side->full) << "a failed growth keeps the short form";
        for (size_t i = 0; i <= upto; ++i) {
            ASSERT_TRUE(steps[i].grow(val));
        }
        EXPECT_EQ(val->side->full, steps[upto].full);
        EXPECT_EQ(val_extra(val) != nullptr, steps[upto].extra);
        EXPECT_EQ(S(val_get_dname(val)), "renamed");
        EXPECT_EQ(val->name, val_get_dname(val)) << "the name points at the moved copy";
        // A full clean drops the private name, and val->name must go back to the template's name
        // rather than keep pointing at the dropped copy.
        val_clean_value(val);
        EXPECT_EQ(val_get_dname(val), nullptr);
        EXPECT_EQ(S(val->name), S(obj_get_name(leaf_)));
    }
}

TEST_F(ValTest, CleanNotFullKeepsMetadataAndPrivateNameFullDropsThem) {
    val_value_t *val = vals_.str(leaf_, "text");
    // A namespace other than the template's, to show which of the two cleans puts it back.
    val->nsid = 7;
    add_meta(val, "m1");
    ASSERT_EQ(val_set_dname(val, X("renamed")), NO_ERR);
    val->name = val_get_dname(val);
    ASSERT_EQ(val_new_editvars(val), NO_ERR);

    // With false only the content goes: the text is dropped, while the private name, the metadata,
    // the edit variables and the changed namespace stay on the node.
    clean_value(val, false);
    EXPECT_EQ(val->v.str, nullptr);
    EXPECT_EQ(S(val->name), "renamed");
    EXPECT_EQ(val_metadata_inst_count(val, 0, X("m1")), 1u);
    EXPECT_NE(val_editvars(val), nullptr);
    EXPECT_EQ(val->nsid, 7);

    // With true the node returns to what its template says: namespace 0 in place of 7 and the name
    // \"a\" in place of \"renamed\".
    clean_value(val, true);
    EXPECT_EQ(val_extra(val), nullptr);
    EXPECT_EQ(val_metaQ(val), nullptr);
    EXPECT_EQ(val_editvars(val), nullptr);
    EXPECT_EQ(val->nsid, 0);
    EXPECT_EQ(S(val->name), "a");
}

TEST_F(ValTest, CleanComplexLeavesAnEmptyQueue) {
    val_value_t *top = vals_.node(top_);
    ASSERT_EQ(vals_.adopt(vals_.str(leaf_, "1"), top), NO_ERR);
    ASSERT_EQ(vals_.adopt(vals_.node(box_), top), NO_ERR);
    // The queue header has to be left initialised and not just cleared, as the node remains a
    // container and takes a new child straight afterwards.
    clean_value(top, false);
    EXPECT_TRUE(dlq_isEmpty(&top->v.hdrQ));
    EXPECT_EQ(val_child_first(top), nullptr);
    ASSERT_EQ(val_child_add(vals_.str(leaf_, "2"), top), NO_ERR);
}

TEST_F(ValTest, ConfigurationClass) {
    obj_template_t *root = schema_.make(OBJ_KIND_CONTAINER, "config");
    obj_force_root(root);
    obj_template_t *state = schema_.make(OBJ_KIND_CONTAINER, "state", top_);
    // CONFSET with CONFIG cleared makes the template state by its own statement instead of leaving
    // the class to be taken from its parent.
    state->flags |= OBJ_FL_CONFSET;
    state->flags &= ~OBJ_FL_CONFIG;
    obj_template_t *any = schema_.make(OBJ_KIND_ANYDATA, "blob", top_);
    // A generic leaf without a schema parent stands for content whose class can't be read from its
    // own template; it has to come from the node that holds it.
    obj_template_t *generic = schema_.leaf("g", nullptr);
    generic->flags_two |= OBJ_FL2_GENERIC;

    val_value_t *rootval = vals_.node(root);
    val_value_t *top = vals_.node(top_);
    val_value_t *st = vals_.node(state);
    val_value_t *blob = vals_.node(any);
    val_value_t *inside = vals_.str(generic, "raw");
    ASSERT_EQ(val_child_add(top, rootval), NO_ERR);
    ASSERT_EQ(val_child_add(st, top), NO_ERR);
    ASSERT_EQ(val_child_add(blob, top), NO_ERR);
    ASSERT_EQ(val_child_add(inside, blob), NO_ERR);

    // The two predicates are not opposites: the root answers true to both val_is_config_data and
    // val_is_config_false, so one can't be replaced by the negation of the other.
    EXPECT_TRUE(val_is_config_data(rootval));
    EXPECT_TRUE(val_is_config_data(top));
    EXPECT_FALSE(val_is_config_data(st));
    EXPECT_TRUE(val_is_config_false(st));
    EXPECT_TRUE(val_is_config_false(rootval));
    // Without a template there is nothing to read the class from, and the answer is false rather
    // than a failure.
    val_value_t *noobj = vals_.node(leaf_);
    noobj->obj = nullptr;
    EXPECT_FALSE(val_is_config_data(noobj));
    // Content of anydata answers for the anydata node: cached as state, so state.
    EXPECT_TRUE(val_is_config_data(inside));
    // CONFIGSET without CONFIG is a cached answer of state. The node inside answered true a moment
    // ago and now answers false, so its own class is worked out from the anydata node at each call
    // and not fixed by the first question.
    blob->flags |= VAL_FL_CONFIGSET;
    EXPECT_FALSE(val_is_config_data(inside));
}

TEST_F(ValTest, ForceConfigLeavesCachedSubtreesAlone) {
    val_value_t *top = vals_.node(top_);
    val_value_t *leaf = vals_.str(leaf_, "1");
    ASSERT_EQ(val_child_add(leaf, top), NO_ERR);
    // Top already carries a cached answer of configuration. Forcing state on it must stop there:
    // top keeps its answer and the leaf below gets no cached class at all.
    top->flags |= VAL_FL_CONFIGSET | VAL_FL_CONFIG;
    val_set_force_config(top, false);
    EXPECT_TRUE(val_is_config_data(top));
    EXPECT_EQ(leaf->flags & VAL_FL_CONFIGSET, 0u);
    // With both flags gone there is no cached answer left to respect, so the same call now marks
    // top and goes on down to the leaf.
    top->flags &= ~(VAL_FL_CONFIGSET | VAL_FL_CONFIG);
    val_set_force_config(top, false);
    EXPECT_FALSE(val_is_config_data(top));
    EXPECT_FALSE(val_is_config_data(leaf));
}

TEST_F(ValTest, NewvalTestsAndKeys) {
    obj_template_t *list = schema_.make(OBJ_KIND_LIST, "item", top_);
    obj_template_t *key = schema_.leaf("k", list);
    Schema::key(list, key);
    val_value_t *keyval = vals_.str(key, "1");
    val_value_t *plain = vals_.str(leaf_, "1");
    // A key counts even with an ordinary value set. The plain leaf with the same text doesn't,
    // until the default mark below makes it count as well.
    EXPECT_TRUE(val_is_config_newval_keys_only(keyval));
    EXPECT_FALSE(val_is_config_newval_keys_only(plain));
    plain->flags |= VAL_FL_DEFSET;
    EXPECT_TRUE(val_is_config_newval_keys_only(plain));
    // The default mark works in opposite directions: it lets the leaf pass the keys-only test but
    // keeps it out of what is saved.
    EXPECT_FALSE(val_is_config_save(plain));
    // A pending delete overrides the rest. The default mark is still set, yet neither test accepts
    // the node; with merge in its place it counts as a new value again.
    plain->editop = OP_EDITOP_DELETE;
    EXPECT_FALSE(val_is_config_newval(plain));
    EXPECT_FALSE(val_is_config_newval_keys_only(plain));
    plain->editop = OP_EDITOP_MERGE;
    EXPECT_TRUE(val_is_config_newval(plain));
}

TEST_F(ValTest, DuplicatesAllowedIsCached) {
    EXPECT_FALSE(val_duplicates_allowed(vals_.node(top_)));
    obj_template_t *ll = schema_.leaflist("ll", top_);
    val_value_t *plain = vals_.str(ll, "x");
    // The first question works out the answer and stores it in two flags: DUPDONE says that it has
    // been worked out, DUPOK what it was. A refusal therefore has DUPDONE alone.
    EXPECT_TRUE(val_duplicates_allowed(plain));
    EXPECT_EQ(plain->flags & (VAL_FL_DUPDONE | VAL_FL_DUPOK), VAL_FL_DUPDONE | VAL_FL_DUPOK);
    obj_template_t *nodup = schema_.leaflist("nd", top_);
    // The refusal comes from an extension on the leaf-list's type, so it has to be attached before
    // the first question, after which the cached flags answer.
    Schema::usage(&nodup->def.leaflist->typdef->appinfoQ, "qmx", "no-duplicates", nullptr);
    val_value_t *refused = vals_.str(nodup, "x");
    EXPECT_FALSE(val_duplicates_allowed(refused));
    refused->flags |= VAL_FL_DUPOK;  // the cache answers from here on
    EXPECT_TRUE(val_duplicates_allowed(refused));
}

// The tree is rootval, top, box, x. A mark on x climbs through box and top as subtree marks and
// stops there, so the root never shows as dirty. Clearing climbs one step further, as it also
// stamps the root.
TEST_F(ValTest, DirtyMarksStopBelowTheRoot) {
    obj_template_t *root = schema_.make(OBJ_KIND_CONTAINER, "config");
    obj_force_root(root);
    val_value_t *rootval = vals_.node(root);
    val_value_t *top = vals_.node(top_);
    val_value_t *box = vals_.node(box_);
    val_value_t *x = vals_.str(inner_, "1");
    ASSERT_EQ(val_child_add(top, rootval), NO_ERR);
    ASSERT_EQ(val_child_add(box, top), NO_ERR);
    ASSERT_EQ(val_child_add(x, box), NO_ERR);
    // Box starts out marked as a default; marking a node below it dirty must take that mark away,
    // which is checked after the marks.
    box->flags |= VAL_FL_DEFSET;
    val_set_dirty_flag(x, true);
    EXPECT_TRUE(val_get_dirty_flag(x));
    // The mark is read through the slot flags as well as through the getter, since both have to
    // agree: DIRTY for the changed node itself, SUBTREE_DIRTY for one that only has a change below
    // it.
    EXPECT_NE(*val_child_slot_flags(x) & VAL_CH_FL_DIRTY, 0u);
    EXPECT_TRUE(val_get_subtree_dirty_flag(box));
    EXPECT_TRUE(val_dirty_subtree(top));
    EXPECT_NE(*val_child_slot_flags(top) & VAL_CH_FL_SUBTREE_DIRTY, 0u);
    EXPECT_FALSE(val_dirty_subtree(rootval));
    EXPECT_EQ(box->flags & VAL_FL_DEFSET, 0u);

    // Stamps time 1000 and entity tag 42 on x and carries the tag up through its ancestors, while
    // the subtree marks the change had left on them are taken back.
    val_clear_dirty_flag(x, 1000, 42, true, false);
    EXPECT_FALSE(val_dirty_subtree(x));
    EXPECT_FALSE(val_dirty_subtree(box));
    EXPECT_EQ(val_last_modified(x), 1000);
    EXPECT_EQ(val_etag(box), 42u);
    EXPECT_EQ(val_etag(rootval), 42u) << "the walk ends after the root";
}

TEST_F(ValTest, ClearDirtyThisNodeOnlyLeavesChildrenUnstamped) {
    val_value_t *top = vals_.node(top_);
    val_value_t *box = vals_.node(box_);
    val_value_t *x = vals_.str(inner_, "1");
    ASSERT_EQ(val_child_add(box, top), NO_ERR);
    ASSERT_EQ(val_child_add(x, box), NO_ERR);
    // With true as the fourth argument the stamp goes to box and up to top, both getting 9, but
    // not down: x still has 0.
    val_clear_dirty_flag(box, 5, 9, true, false);
    EXPECT_EQ(val_etag(box), 9u);
    EXPECT_EQ(val_etag(top), 9u);
    EXPECT_EQ(val_etag(x), 0u);
    // With false the children are stamped too, so x goes from 0 to 10. val_set_all_tags then
    // starts at top and reaches x two levels down, with tag 11 and time 7.
    val_clear_dirty_flag(box, 6, 10, false, false);
    EXPECT_EQ(val_etag(x), 10u);
    val_set_all_tags(top, 7, 11);
    EXPECT_EQ(val_etag(x), 11u);
    EXPECT_EQ(val_last_modified(x), 7);
}

TEST_F(ValTest, CleanTreeDropsMarksEditVariablesAndMetadata) {
    val_value_t *top = vals_.node(top_);
    val_value_t *box = vals_.node(box_);
    val_value_t *x = vals_.str(inner_, "1");
    ASSERT_EQ(val_child_add(box, top), NO_ERR);
    ASSERT_EQ(val_child_add(x, box), NO_ERR);
    val_set_dirty_flag(x, false);
    ASSERT_EQ(val_new_editvars(x), NO_ERR);
    x->editop = OP_EDITOP_REPLACE;
    add_meta(x, "operation");
    add_meta(top, "keep");
    // The lighter of the two cleanups: dirty marks and edit variables go, metadata stays.
    val_clear_edit_marks(top);
    EXPECT_FALSE(val_dirty_subtree(box));
    EXPECT_EQ(val_editvars(x), nullptr);
    EXPECT_FALSE(val_meta_empty(x));
    // Marked again because the call above has already cleared x; without this the check after
    // val_clean_tree would hold whatever that function did.
    val_set_dirty_flag(x, false);
    // Goes further than val_clear_edit_marks, as it also empties the metadata of every node it
    // visits, here both on top and on x.
    val_clean_tree(top);
    EXPECT_FALSE(val_get_dirty_flag(x));
    EXPECT_TRUE(val_meta_empty(x));
    EXPECT_TRUE(val_meta_empty(top));
}

TEST_F(ValTest, EtagIntoABufferOfJustTheDigitsOverflows) {
    val_value_t *val = vals_.node(top_);
    ASSERT_EQ(val_set_etag(val, 12345), NO_ERR);
    char buff[8];
    // The size counts the terminating zero: 12345 has five digits, so 5 is one byte short and 6 is
    // just enough. A size of 0 is refused as a missing parameter, not as an overflow.
    EXPECT_EQ(val_sprintf_etag(val, buff, 5), ERR_SYS_BUFFER_OVERFLOW_ERROR);
    EXPECT_EQ(val_sprintf_etag(val, buff, 6), NO_ERR);
    EXPECT_STREQ(buff, "12345");
    EXPECT_EQ(val_sprintf_etag(val, buff, 0), ERR_MISSING_PARAMETER);
    // The largest tag has 20 digits and needs 21 bytes, so the 24 here are enough.
    ASSERT_EQ(val_set_etag(val, UINT64_MAX), NO_ERR);
    char wide[24];
    EXPECT_EQ(val_sprintf_etag(val, wide, sizeof(wide)), NO_ERR);
    EXPECT_STREQ(wide, "18446744073709551615");
}

TEST_F(ValTest, TagStringsOnlyForConfigurationContainers) {
    val_value_t *top = vals_.node(top_);
    val_value_t *leaf = vals_.str(leaf_, "1");
    EXPECT_FALSE(val_need_etag_string(top));
    ASSERT_EQ(val_set_etag(top, 3), NO_ERR);
    ASSERT_EQ(val_set_last_modified(top, 4), NO_ERR);
    // The leaf gets the same tag as the container, so what decides against it is the kind of node
    // and not a missing tag.
    ASSERT_EQ(val_set_etag(leaf, 3), NO_ERR);
    EXPECT_TRUE(val_need_etag_string(top));
    EXPECT_TRUE(val_need_last_modified_string(top));
    EXPECT_FALSE(val_need_etag_string(leaf));
    // A container that exists only as a default gets no tag string, although its tag is still set.
    top->flags |= VAL_FL_DEFSET;
    EXPECT_FALSE(val_need_etag_string(top));
}

// Knows a single owner, id 3, and answers null for the rest.
const xmlChar *owner_name(uint8_t id) {
    return id == 3 ? X("netconf") : nullptr;
}

TEST_F(ValTest, OwnerComesFromTheNearestAncestor) {
    val_value_t *top = vals_.node(top_);
    val_value_t *leaf = vals_.str(leaf_, "1");
    ASSERT_EQ(val_child_add(leaf, top), NO_ERR);
    // 0 means that neither the node nor an ancestor has an owner.
    EXPECT_EQ(val_get_owner_id(leaf), 0);
    ASSERT_EQ(val_set_owner_id(top, 3), NO_ERR);
    EXPECT_EQ(val_get_owner_id(leaf), 3);
    // The leaf has its owner only through top, so it needs no owner string of its own.
    EXPECT_FALSE(val_need_owner_string(leaf));
    qmx_set_owner_name_cbfn(owner_name);
    EXPECT_EQ(S(val_get_owner(leaf)), "netconf");
    // The callback is set for the whole process and not for one node, so it is taken back here, or
    // later tests would run with it.
    qmx_set_owner_name_cbfn(nullptr);
}

// Tags, owner, origin and extern marks live in the side record: setting an empty value makes
// no record, a refused record leaves the value as it was, and a full clean keeps the tags (as
// the node's own fields were kept) while the metadata and edit variables go.
TEST_F(ValTest, SideRecordIsMadeOnlyForWhatIsSet) {
    val_value_t *val = vals_.str(leaf_, "1");
    // Counted after the node and its text exist, so that a difference from m0 comes from the side
    // record alone.
    const uint32_t m0 = qmx_mem_get_malloc_count();
    EXPECT_EQ(val_set_etag(val, 0), NO_ERR);
    EXPECT_EQ(val_set_last_modified(val, 0), NO_ERR);
    EXPECT_EQ(val_set_owner_id(val, 0), NO_ERR);
    EXPECT_EQ(val_set_xflags(val, 0), NO_ERR);
    EXPECT_EQ(val->side, nullptr);
    EXPECT_EQ(qmx_mem_get_malloc_count(), m0);

    // An owner other than 0 needs a record, and the allocation for it is refused: the call reports
    // it and the node stays without a record.
    qmx_mem_fail_nth(1);
    EXPECT_EQ(val_set_owner_id(val, 3), ERR_INT_MALLOC_FAILED);
    qmx_mem_fail_off();
    EXPECT_EQ(val_owner_id(val), 0);
    EXPECT_EQ(val->side, nullptr);

    ASSERT_EQ(val_set_etag(val, 9), NO_ERR);
    ASSERT_EQ(val_set_owner_id(val, 3), NO_ERR);
    EXPECT_EQ(qmx_mem_get_malloc_count() - m0, 1u) << "one record holds both";
    EXPECT_EQ(val_etag(val), 9u);
    EXPECT_EQ(val_owner_id(val), 3);
    EXPECT_EQ(val_last_modified(val), 0);
    add_meta(val, "note");
    ASSERT_EQ(val_new_editvars(val), NO_ERR);

    val_clean_value(val);
    EXPECT_EQ(val_metaQ(val), nullptr);
    EXPECT_EQ(val_editvars(val), nullptr);
    EXPECT_EQ(val_etag(val), 9u);
    EXPECT_EQ(val_owner_id(val), 3);
    // Setting both fields back to 0 doesn't free the record at once; the full clean that follows
    // finds nothing left in it worth keeping and drops it.
    ASSERT_EQ(val_set_etag(val, 0), NO_ERR);
    ASSERT_EQ(val_set_owner_id(val, 0), NO_ERR);
    val_clean_value(val);
    EXPECT_EQ(val->side, nullptr) << "an emptied record goes with a full clean";
}

// A list entry's key chain makes the short side record; setting any field beyond it grows
// the record whole, the chain moved over with its ends at the new header. A refused growth
// leaves the short record and its chain as they were. (Under the sanitizer the short record is
// a block of its own size, so a read past it is caught.)
TEST_F(ValTest, KeyChainMakesTheShortSideRecordThatGrowsWhenMoreIsSet) {
    struct Case {
        const char *what;
        std::function<bool(val_value_t *)> set;    // false when refused
        std::function<bool(val_value_t *)> holds;  // what was set reads back
    };
    const Case cases[] = {
        {"etag", [](val_value_t *v) { return val_set_etag(v, 7) == NO_ERR; },
         [](val_value_t *v) { return val_etag(v) == 7; }},
        {"last-modified", [](val_value_t *v) { return val_set_last_modified(v, 11) == NO_ERR; },
         [](val_value_t *v) { return val_last_modified(v) == 11; }},
        {"owner", [](val_value_t *v) { return val_set_owner_id(v, 3) == NO_ERR; },
         [](val_value_t *v) { return val_owner_id(v) == 3; }},
        {"metadata queue", [](val_value_t *v) { return val_get_or_make_metaQ(v) != nullptr; },
         [](val_value_t *v) { return val_metaQ(v) != nullptr; }},
        {"edit variables", [](val_value_t *v) { return val_new_editvars(v) == NO_ERR; },
         [](val_value_t *v) { return val_editvars(v) != nullptr; }},
        {"extra part", [](val_value_t *v) { return val_get_or_make_extra(v) != nullptr; },
         [](val_value_t *v) { return val_extra(v) != nullptr; }},
    };
    obj_template_t *list = schema_.make(OBJ_KIND_LIST, "item", top_);
    // Each case gets its own list entry with two keys and goes through the same round: the readers
    // answer empty on the short record, a refused growth changes nothing, and the growth that
    // succeeds keeps both keys in order.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        val_value_t *entry = vals_.node(list);
        val_value_t *k1 = vals_.str(leaf_, "k1");
        val_value_t *k2 = vals_.str(leaf_, "k2");
        ASSERT_EQ(val_add_test_valindex(entry, k1), NO_ERR);
        ASSERT_EQ(val_add_test_valindex(entry, k2), NO_ERR);
        // The address is kept to show that after a refused growth the entry still has the very
        // same record, not a copy of it. Once a growth succeeds, this pointer must not be followed
        // any more.
        const val_side_t *short_form = entry->side;
        ASSERT_NE(short_form, nullptr);
        EXPECT_FALSE(short_form->full);
        // The short record has no room for these fields, so the readers must notice its form and
        // answer 0 or null instead of reading past its end.
        EXPECT_EQ(val_etag(entry), 0u);
        EXPECT_EQ(val_last_modified(entry), 0);
        EXPECT_EQ(val_metaQ(entry), nullptr);
        EXPECT_EQ(val_editvars(entry), nullptr);
        EXPECT_EQ(val_extra(entry), nullptr);

        qmx_mem_fail_nth(1);
        EXPECT_FALSE(c.set(entry));
        qmx_mem_fail_off();
        EXPECT_EQ(entry->side, short_form);
        EXPECT_FALSE(entry->side->full);
        ASSERT_EQ(val_index_count(entry), 2u);

        ASSERT_TRUE(c.set(entry));
        EXPECT_TRUE(c.holds(entry));
        EXPECT_TRUE(entry->side->full);
        ASSERT_EQ(val_index_count(entry), 2u);
        EXPECT_EQ(val_get_first_index(entry)->val, k1);
        EXPECT_EQ(val_get_last_key(entry)->val, k2) << "the chain's last link reaches the new header";
        // Adding a key works on the end of the chain, so it would go wrong if the last link still
        // pointed at the header in the old record.
        ASSERT_EQ(val_add_test_valindex(entry, vals_.str(leaf_, "k3")), NO_ERR);
        EXPECT_EQ(val_index_count(entry), 3u);
        val_clean_value(entry);
        EXPECT_EQ(val_index_count(entry), 0u);
    }
}

// The extra part grows the side record in place of a record of its own: what the smaller
// record held (the key chain, whose ends point at its header, tags, metadata) moves over, a
// refused growth leaves the node as it was, and a full clean empties the part while the tags
// keep the record.
TEST_F(ValTest, ExtraPartGrowsTheSideRecordKeepingWhatItHeld) {
    obj_template_t *list = schema_.make(OBJ_KIND_LIST, "item", top_);
    val_value_t *entry = vals_.node(list);
    val_value_t *k1 = vals_.str(leaf_, "k1");
    val_value_t *k2 = vals_.str(leaf_, "k2");
    ASSERT_EQ(val_add_test_valindex(entry, k1), NO_ERR);
    ASSERT_EQ(val_add_test_valindex(entry, k2), NO_ERR);
    // The tag grows the record beyond the short form before the extra part is asked for, so this
    // test covers the second growth, from a record that already holds keys, a tag and metadata.
    ASSERT_EQ(val_set_etag(entry, 5), NO_ERR);
    add_meta(entry, "note");
    const val_side_t *small = entry->side;
    ASSERT_EQ(val_extra(entry), nullptr);

    qmx_mem_fail_nth(1);
    EXPECT_EQ(val_get_or_make_extra(entry), nullptr);
    qmx_mem_fail_off();
    EXPECT_EQ(entry->side, small);
    EXPECT_EQ(val_extra(entry), nullptr);

    // This pointer is used again further down, after the cookie, a key and the private name have
    // been set. None of them may move the record once it has its extra part.
    val_extra_t *extra = val_get_or_make_extra(entry);
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(val_get_or_make_extra(entry), extra);
    EXPECT_EQ(val_set_icookie(entry, 1), NO_ERR);
    ASSERT_EQ(val_index_count(entry), 2u);
    EXPECT_EQ(val_get_first_index(entry)->val, k1);
    EXPECT_EQ(val_get_last_key(entry)->val, k2) << "the chain's last link reaches the new header";
    ASSERT_EQ(val_add_test_valindex(entry, vals_.str(leaf_, "k3")), NO_ERR);
    EXPECT_EQ(val_index_count(entry), 3u);
    EXPECT_EQ(val_etag(entry), 5u);
    EXPECT_EQ(val_metadata_inst_count(entry, 0, X("note")), 1u);

    ASSERT_EQ(val_set_dname(entry, X("renamed")), NO_ERR);
    entry->name = val_get_dname(entry);
    // A getter callback in the extra part is what makes a node virtual. It is never called here;
    // the clean has to remove it.
    extra->getcb = [](ses_scb_t *, uint32_t, val_value_t *, val_value_t *) { return NO_ERR; };
    EXPECT_TRUE(val_is_virtual(entry));
    val_clean_value(entry);
    EXPECT_FALSE(val_is_virtual(entry));
    EXPECT_EQ(val_get_dname(entry), nullptr);
    EXPECT_EQ(S(entry->name), "item");
    EXPECT_EQ(val_index_count(entry), 0u);
    EXPECT_EQ(val_etag(entry), 5u) << "the tags keep the record";

    val_value_t *fresh = vals_.str(leaf_, "1");
    // The extra part and the side record come as one block, so a node that had neither needs one
    // allocation and not two.
    const uint32_t m0 = qmx_mem_get_malloc_count();
    ASSERT_NE(val_get_or_make_extra(fresh), nullptr);
    EXPECT_EQ(qmx_mem_get_malloc_count() - m0, 1u) << "a node without a side record gets one record";
}

// A text up to the node's spare bytes is held in the node, a longer one is a block; setting
// again in either direction, from the node's own text, handing over and moving keep the text
// and free exactly what was a block (the allocation balance and the sanitizer check that).
TEST_F(ValTest, TextsHeldInTheNodeOrInABlock) {
    // The two lengths on either side of the limit: the longest text that is still held in the
    // node, and one byte more, which needs a block.
    const std::string fits(VAL_STR_INLINE_MAX, 'f');
    const std::string over(VAL_STR_INLINE_MAX + 1, 'o');
    struct Case {
        std::string first, second;
    };
    // The pairs cover each direction: held to held, held to block, block to held, block to a
    // longer block, and held to empty.
    const Case cases[] = {{"", fits}, {fits, over}, {over, "eth0"}, {over, over + over}, {"eth0", ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.first + " then " + c.second);
        val_value_t *val = vals_.str(leaf_, nullptr);
        ASSERT_EQ(val_str_set(val, X(c.first.c_str()), static_cast<uint32_t>(c.first.size())), NO_ERR);
        EXPECT_EQ(val_str_is_inline(val), c.first.size() <= VAL_STR_INLINE_MAX);
        ASSERT_EQ(val_str_set(val, X(c.second.c_str()), static_cast<uint32_t>(c.second.size())), NO_ERR);
        EXPECT_EQ(S(val->v.str), c.second);
        EXPECT_EQ(val_str_is_inline(val), c.second.size() <= VAL_STR_INLINE_MAX);

        // The source lies inside the text being replaced, so the old storage can't be released or
        // overwritten before the copy is made: \"eth0\" becomes \"th0\". For an empty text the
        // length is given as 0, as size() - 1 would wrap to a huge number.
        ASSERT_EQ(val_str_set(val, val->v.str + 1,
                              static_cast<uint32_t>(c.second.size() ? c.second.size() - 1 : 0)),
                  NO_ERR);
        EXPECT_EQ(S(val->v.str), c.second.empty() ? "" : c.second.substr(1)) << "set from its own text";

        // The destination already has a text, which the move must replace, and the source is left
        // without one.
        val_value_t *dest = vals_.str(leaf_, "before");
        val_str_move(val, dest);
        EXPECT_EQ(val->v.str, nullptr);
        EXPECT_EQ(S(dest->v.str), c.second.empty() ? "" : c.second.substr(1));
        EXPECT_TRUE(!val_str_is_inline(dest) || dest->v.str[0] == 0 || dest->v.str != val->v.str);
        // The caller gets a block of its own whichever way the text was held, and so has to free
        // it; the node is left without a text.
        xmlChar *taken = val_str_take(dest);
        EXPECT_EQ(dest->v.str, nullptr);
        EXPECT_EQ(S(taken), c.second.empty() ? "" : c.second.substr(1));
        qmx_mem_free(taken);
    }

    val_value_t *val = vals_.str(leaf_, nullptr);
    ASSERT_EQ(val_str_set(val, X("kept"), 4), NO_ERR);
    // Stays in force over the next two calls, as both need a block: one for the longer text, the
    // other for the copy to hand out. The old text must survive both refusals.
    qmx_mem_fail_after(0);
    EXPECT_EQ(val_str_set(val, X(over.c_str()), static_cast<uint32_t>(over.size())), ERR_INT_MALLOC_FAILED);
    EXPECT_EQ(val_str_take(val), nullptr) << "a held text copied out needs a block";
    qmx_mem_fail_off();
    EXPECT_EQ(S(val->v.str), "kept");
    // Null is also the answer for a node without a text, so null alone doesn't tell a failed
    // allocation from an absent text.
    EXPECT_EQ(val_str_take(vals_.str(leaf_, nullptr)), nullptr);
}

TEST_F(ValTest, EditVariablesAndCookies) {
    val_value_t *val = vals_.node(top_);
    // Reading a cookie makes no edit variables; the setters below make them on demand, with the
    // default priority filled in.
    EXPECT_EQ(val_get_pcookie(val), nullptr);
    int cookie = 0;
    ASSERT_EQ(val_set_pcookie(val, &cookie), NO_ERR);
    ASSERT_EQ(val_set_icookie(val, 77), NO_ERR);
    EXPECT_EQ(val_get_pcookie(val), &cookie);
    EXPECT_EQ(val_get_icookie(val), 77u);
    EXPECT_EQ(val_editvars(val)->hrx_priority, VAL_EDITVARS_DEF_PRIORITY);
    tesk_test::LogCapture log(LOG_DEBUG_DEBUG3);
    // A second call keeps the existing edit variables, and with them the cookies set above, and
    // reports success.
    EXPECT_EQ(val_new_editvars(val), NO_ERR);
    EXPECT_TRUE(log.contains("reusing existing editvars for val top"));
    val->editop = OP_EDITOP_CREATE;
    // Freeing the edit variables also puts the edit operation back to none, though that field
    // belongs to the node itself.
    val_free_editvars(val);
    EXPECT_EQ(val_editvars(val), nullptr);
    EXPECT_EQ(val->editop, OP_EDITOP_NONE);
    EXPECT_EQ(val_set_pcookie(nullptr, nullptr), ERR_MISSING_PARAMETER);
}

TEST_F(ValTest, MetadataLookupsAndMoves) {
    val_value_t *val = vals_.node(top_);
    // Two entries share a name and differ in namespace, and the third has namespace 0. A search
    // for \"tag\" with 0 counts both, with 5 just one, and with 9 none, while \"other\" is found
    // even with 9.
    add_meta(val, "tag", 4);
    add_meta(val, "tag", 5);
    add_meta(val, "other");
    EXPECT_EQ(val_metadata_inst_count(val, 0, X("tag")), 2u);
    EXPECT_EQ(val_metadata_inst_count(val, 5, X("tag")), 1u);
    EXPECT_EQ(val_find_meta(val, 5, X("tag"))->nsid, 5);
    EXPECT_EQ(val_find_meta(val, 9, X("other"))->nsid, 0) << "0 on either side matches any";
    EXPECT_EQ(val_find_meta(val, 9, X("tag")), nullptr);
    EXPECT_TRUE(val_is_metaval(val_get_first_meta(val)));
    val_value_t *dest = vals_.node(top_);
    // The metadata is handed over and not copied: the source ends up empty and the destination has
    // both \"tag\" entries.
    val_move_fields_for_xml(val, dest, true);
    EXPECT_TRUE(val_meta_empty(val));
    EXPECT_EQ(val_metadata_inst_count(dest, 0, X("tag")), 2u);
}

TEST_F(ValTest, AttributeMatchesMetadataName) {
    // Zeroed, so the attribute starts with namespace 0, which matches any namespace asked for.
    // Once it is set to 3, both the namespace and the name have to agree.
    xml_attr_t attr{};
    attr.attr_name = X("operation");
    EXPECT_TRUE(val_match_metaval(&attr, 3, X("operation"))) << "an attribute without namespace matches";
    attr.attr_ns = 3;
    EXPECT_TRUE(val_match_metaval(&attr, 3, X("operation")));
    EXPECT_FALSE(val_match_metaval(&attr, 4, X("operation")));
    EXPECT_FALSE(val_match_metaval(&attr, 3, X("insert")));
}

TEST_F(ValTest, ValueIndexOnlyForLists) {
    obj_template_t *list = schema_.make(OBJ_KIND_LIST, "item", top_);
    val_value_t *entry = vals_.node(list);
    val_value_t *key = vals_.str(leaf_, "k");
    // On a node that isn't a list the call succeeds without doing anything: the key gets no key
    // flag, and can still be added to the real list entry below.
    EXPECT_EQ(val_add_test_valindex(vals_.node(top_), key), NO_ERR);
    EXPECT_EQ(key->flags & VAL_FL_KEY, 0u);
    ASSERT_EQ(val_add_test_valindex(entry, key), NO_ERR);
    EXPECT_EQ(val_index_count(entry), 1u);
    EXPECT_NE(key->flags & VAL_FL_KEY, 0u);
    val_value_t *noobj = vals_.node(list);
    // Whether the node is a list is read from its template, so without one the call is an error
    // and not the silent success a container gets.
    noobj->obj = nullptr;
    EXPECT_EQ(val_add_test_valindex(noobj, key), ERR_OPERATION_FAILED);
}

// ---- virtual values

struct Fetches {
    int count = 0;
    // What the callback returns; a test changes it to make the next fetch fail.
    status_t answer = NO_ERR;
};
// The callback's signature has no room for test data, so it finds its counters here. Set for the
// length of one test and null in between.
Fetches *g_fetches = nullptr;

// Stands in for a getter callback. Each call is counted, failed ones included, and a success puts
// that count into the text, so \"fetch 2\" names the second call. On failure newval is left
// without a text.
status_t fetch_value(ses_scb_t *, uint32_t mode, val_value_t *, val_value_t *newval) {
    EXPECT_EQ(mode, VAL_GETCB_GET_VALUE);
    ++g_fetches->count;
    if (g_fetches->answer == NO_ERR) {
        newval->v.str = xml_strdup(X(("fetch " + std::to_string(g_fetches->count)).c_str()));
    }
    return g_fetches->answer;
}

// Adds a virtual leaf and a session to the base fixture. The value cache is governed by the
// session's cache_timeout, which a test changes before it fetches.
class ValVirtualTest : public ValTest {
protected:
    void SetUp() override {
        // Has to come first, as the node below is made from leaf_.
        ValTest::SetUp();
        g_fetches = &fetches_;
        scb_ = ses_new_internal_scb();
        ASSERT_NE(scb_, nullptr);
        node_ = vals_.node(leaf_);
        // Installing the callback is all it takes to make this node virtual; the extra part that
        // holds it is made on demand.
        val_get_or_make_extra(node_)->getcb = fetch_value;
    }
    // Runs before the members are destroyed, so the session is gone by the time the values are
    // released and the allocation balance ends.
    void TearDown() override {
        ses_free_scb(scb_);
        g_fetches = nullptr;
    }
    Fetches fetches_;
    ses_scb_t *scb_ = nullptr;
    val_value_t *node_ = nullptr;
};

TEST_F(ValVirtualTest, FetchedTwiceWithinTheTimeOutIsOneNode) {
    EXPECT_TRUE(val_is_virtual(node_));
    EXPECT_FALSE(val_is_real(node_));
    // Starts as an error, so that NO_ERR below shows the call wrote the status.
    status_t res = ERR_INT_INVALID_VALUE;
    val_value_t *first = val_get_virtual_value(scb_, node_, &res);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(res, NO_ERR);
    // Comes right after the first, within the time-out the session starts with, so the cached node
    // itself is returned and the callback isn't asked again.
    val_value_t *second = val_get_virtual_value(scb_, node_, &res);
    EXPECT_EQ(first, second);
    EXPECT_EQ(fetches_.count, 1);
    EXPECT_EQ(S(first->v.str), "fetch 1");
    EXPECT_EQ(first->obj, leaf_);
}

TEST_F(ValVirtualTest, TimeOutZeroFetchesEachTimeAndThePreviousValueStaysReadable) {
    scb_->cache_timeout = 0;
    status_t res = NO_ERR;
    val_value_t *first = val_get_virtual_value(scb_, node_, &res);
    val_value_t *second = val_get_virtual_value(scb_, node_, &res);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(fetches_.count, 2);
    // The value of one call is still there after the next (ASan would catch a freed one).
    EXPECT_EQ(S(first->v.str), "fetch 1");
    // The third fetch may release the first value, so from here on only the second and third are
    // read: a value stays readable over one later fetch, not over two.
    val_value_t *third = val_get_virtual_value(scb_, node_, &res);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(S(second->v.str), "fetch 2");
    EXPECT_EQ(S(third->v.str), "fetch 3");
}

// A node polled without time-out holds its last value and the one before, not every value
// it ever fetched: the counted allocations outstanding stop growing after the second fetch.
TEST_F(ValVirtualTest, PollingWithoutTimeOutKeepsTwoValues) {
    // Allocations made less those freed, so the difference stays the same when each new value is
    // matched by the release of an old one.
    auto outstanding = [] { return qmx_mem_get_malloc_count() - qmx_mem_get_free_count(); };
    for (uint32_t timeout : {0u, 1u}) {
        SCOPED_TRACE(timeout);
        scb_->cache_timeout = timeout;
        status_t res = NO_ERR;
        ASSERT_NE(val_get_virtual_value(scb_, node_, &res), nullptr);
        ASSERT_NE(val_get_virtual_value(scb_, node_, &res), nullptr);
        // Measured after two fetches, when the current value and the one before it can both exist.
        // Each of the 200 rounds after that may replace values but must not add to them.
        const uint32_t settled = outstanding();
        for (int i = 0; i < 200; ++i) {
            val_value_t *got = val_get_virtual_value(scb_, node_, &res);
            ASSERT_NE(got, nullptr);
            ASSERT_EQ(res, NO_ERR);
        }
        EXPECT_EQ(outstanding(), settled);
        // At most one, as a time-out of 1 lets calls be answered from the cache without retiring
        // anything.
        EXPECT_LE(dlq_count(&val_extra(node_)->retiredQ), 1u);
    }
    // A failed fetch in between keeps the bound: the value it replaced goes at the next one.
    scb_->cache_timeout = 0;
    status_t res = NO_ERR;
    const uint32_t settled = outstanding();
    // The failed call hands out nothing, yet the value it displaced is still held. The successful
    // fetches that follow must release it, bringing the count back to where it was.
    fetches_.answer = WARN_NO_INSTANCE_FOUND;
    EXPECT_EQ(val_get_virtual_value(scb_, node_, &res), nullptr);
    fetches_.answer = NO_ERR;
    for (int i = 0; i < 20; ++i) {
        ASSERT_NE(val_get_virtual_value(scb_, node_, &res), nullptr);
    }
    EXPECT_EQ(outstanding(), settled);
}

TEST_F(ValVirtualTest, FailedFetchGivesNothingAndKeepsHandedOutValues) {
    scb_->cache_timeout = 0;
    status_t res = NO_ERR;
    val_value_t *first = val_get_virtual_value(scb_, node_, &res);
    ASSERT_NE(first, nullptr);
    fetches_.answer = WARN_NO_INSTANCE_FOUND;
    tesk_test::LogCapture log(LOG_DEBUG_DEBUG4);
    EXPECT_EQ(val_get_virtual_value(scb_, node_, &res), nullptr);
    EXPECT_EQ(res, WARN_NO_INSTANCE_FOUND);
    EXPECT_TRUE(log.contains("skipping virtual value for GET callback (res=no instance found)"));
    // The value handed out before the failure is still readable, so a caller holding it isn't
    // affected by a later fetch that fails.
    EXPECT_EQ(S(first->v.str), "fetch 1");
    // A node without a getter callback is refused with an error of its own, distinct from a status
    // passed on from the callback.
    val_value_t *plain = vals_.node(top_);
    EXPECT_EQ(val_get_virtual_value(scb_, plain, &res), nullptr);
    EXPECT_EQ(res, ERR_OPERATION_FAILED);
}

}  // namespace
