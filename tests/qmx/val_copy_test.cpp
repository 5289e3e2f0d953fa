// Copies of value subtrees with their per-node tests, edit variables, replacing content and
// merging simple values, with an out-of-memory sweep over the copies.

#include "val_copy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "obj_access.h"
#include "qmx/obj_test_builders.h"
#include "qmx/val_test_builders.h"
#include "qmx_mem.h"
#include "support/test_util.h"
#include "typ_enum.h"
#include "val_check.h"
#include "val_child.h"
#include "val_print.h"
#include "val_query.h"
#include "val_set.h"
#include "xml_util.h"

namespace {

using obj_build::Schema;
using tesk_test::S;
using tesk_test::X;
using val_build::Values;

// Fixture for the copy tests: top holds a leaf of several kinds, a keyed list and a leaf-list.
// Values taken from vals_ are cleaned up by it, while copies and values made by library calls
// belong to the test, which frees them itself.
class ValCopy : public val_build::TopFixture {
protected:
    void SetUp() override {
        // The base class has to run first, because everything below hangs its schema nodes under
        // top_.
        TopFixture::SetUp();
        cfg_ = schema_.leaf("cfg", top_);
        state_ = schema_.leaf("st", top_);
        // Marks st as state data: CONFSET says the choice was made on this node and clearing
        // CONFIG makes it false. The other nodes are left as configuration.
        state_->flags |= OBJ_FL_CONFSET;
        state_->flags &= ~OBJ_FL_CONFIG;
        num_ = schema_.leaf("num", top_, QMX_BT_INT8);
        list_ = schema_.make(OBJ_KIND_LIST, "item", top_);
        key_ = schema_.leaf("name", list_);
        Schema::key(list_, key_);
        ll_ = schema_.leaflist("tag", top_);
        color_ = schema_.leaf("color", top_, QMX_BT_ENUM);
        typ_enum_t *red = typ_new_enum(X("red"));
        red->val = 1;
        red->flags |= TYP_FL_ESET;
        // The type takes over the enum here. The values made from color_ later point at its name
        // without copying it.
        EXPECT_EQ(typ_enqueue_enum(obj_get_typdef(color_), red), NO_ERR);
        uni_ = schema_.leaf("u", top_, QMX_BT_UNION);
        bin_ = schema_.leaf("blob", top_, QMX_BT_BINARY);
        // Numbering waits until all the children exist, for the list as well as for top_.
        val_build::number_children(top_);
        val_build::number_children(list_);
    }

    // top { cfg "c", st "s", item { name "k1" } }
    val_value_t *sample() {
        // The order cfg, st, item is what the child_names checks rely on.
        val_value_t *top = vals_.node(top_);
        EXPECT_EQ(vals_.adopt(vals_.str(cfg_, "c"), top), NO_ERR);
        EXPECT_EQ(vals_.adopt(vals_.str(state_, "s"), top), NO_ERR);
        EXPECT_EQ(vals_.adopt(vals_.entry(list_, key_, "k1"), top), NO_ERR);
        return top;
    }

    // A schema-less string value, as metadata and queued values are.
    static val_value_t *plain(const char *name, const char *text) {
        // The name is borrowed and not copied, so callers pass literals. The text is copied, and
        // the node is not registered in vals_: the caller frees it or hands it to an owner.
        val_value_t *val = val_new_value();
        val->name = X(name);
        val->btyp = QMX_BT_STRING;
        val->v.str = xml_strdup(X(text));
        return val;
    }

    obj_template_t *cfg_ = nullptr;
    obj_template_t *state_ = nullptr;
    obj_template_t *num_ = nullptr;
    obj_template_t *list_ = nullptr;
    obj_template_t *key_ = nullptr;
    obj_template_t *ll_ = nullptr;
    obj_template_t *color_ = nullptr;
    obj_template_t *uni_ = nullptr;
    obj_template_t *bin_ = nullptr;
};

// The filter is applied to each node on the way down: st fails it and is left out, while cfg and
// the list entry pass.
TEST_F(ValCopy, ConfigDataCopyKeepsConfigurationAndDropsState) {
    val_value_t *top = sample();
    status_t res = NO_ERR;
    val_value_t *copy = val_clone_config_data(top, &res);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(res, NO_ERR);
    EXPECT_EQ(val_build::child_names(copy), "cfg item");
    EXPECT_EQ(val_build::child_names(top), "cfg st item");  // the source is untouched
    val_free_value(copy);

    // The opposite filter accepts the state leaf when it is itself the top of the copy.
    copy = val_clone_config_false(val_child_find_obj(top, state_), &res);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(S(copy->v.str), "s");
    val_free_value(copy);
}

// A null result has two meanings, and the status separates them: INFO_OPERATION_SKIPPED says that
// the top node was filtered out, not that copying failed.
TEST_F(ValCopy, TopNodeFailingTheTestGivesNothingAndSkipped) {
    val_value_t *st = vals_.str(state_, "s");
    status_t res = NO_ERR;
    EXPECT_EQ(val_clone_config_data(st, &res), nullptr);
    EXPECT_EQ(res, INFO_OPERATION_SKIPPED);
    // Reset, so that the next check cannot pass on the status left by the first call.
    res = NO_ERR;
    val_value_t *cfg = vals_.str(cfg_, "c");
    // A leaf that holds its value by default is not part of what gets saved, although it is
    // configuration.
    cfg->flags |= VAL_FL_DEFSET;
    EXPECT_EQ(val_clone_config_save(cfg, &res), nullptr);
    EXPECT_EQ(res, INFO_OPERATION_SKIPPED);
    obj_build::InternalErrors errors;
    // The status pointer is required. Without it nothing is copied, even though cfg would pass the
    // configuration filter.
    EXPECT_EQ(val_clone_config_data(cfg, nullptr), nullptr);
    EXPECT_EQ(errors.count(), 1u);
}

TEST_F(ValCopy, ListEntryCopyHasItsOwnKeyChain) {
    val_value_t *entry = vals_.entry(list_, key_, "k1");
    val_value_t *copy = val_clone(entry);
    ASSERT_NE(copy, nullptr);
    val_value_t *copykey = val_child_first(copy);
    ASSERT_NE(copykey, nullptr);
    ASSERT_EQ(val_index_count(copy), 1u);
    // The index of the copy has to point at the copied key leaf. If it still pointed into the
    // source entry, it would dangle as soon as that was freed.
    EXPECT_EQ(val_get_first_index(copy)->val, copykey);
    EXPECT_NE(copykey, val_child_first(entry));
    EXPECT_EQ(S(copykey->v.str), "k1");
    // The key text is duplicated as well, so neither entry depends on the other.
    EXPECT_NE(copykey->v.str, val_child_first(entry)->v.str);
    val_free_value(copy);
}

TEST_F(ValCopy, VariableExpressionStandsForTheContent) {
    val_value_t *cfg = vals_.str(cfg_, "c");
    ASSERT_EQ(val_set_varexpr(cfg, X("$v")), NO_ERR);
    val_value_t *copy = val_clone(cfg);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(S(val_get_varexpr(copy)), "$v");
    // The expression takes the place of the content: the text "c" is not carried over, and code
    // reading the copy must expect a null string.
    EXPECT_EQ(copy->v.str, nullptr);
    val_free_value(copy);
}

TEST_F(ValCopy, EnumNameSharedFromTheTypeOrCopiedWhenOwned) {
    status_t res = NO_ERR;
    val_value_t *color = val_make_simval_obj(color_, X("red"), &res);
    ASSERT_NE(color, nullptr) << status_text(res);
    val_value_t *copy = val_clone2(color);
    ASSERT_NE(copy, nullptr);
    // Without a dname the name belongs to the type, so sharing the pointer is enough and costs no
    // allocation. It holds for as long as the type lives.
    EXPECT_EQ(copy->v.enu.name, color->v.enu.name);
    EXPECT_EQ(copy->v.enu.val, 1);
    val_free_value(copy);

    color->v.enu.dname = xml_strdup(X("red"));
    // Now the value owns its name, and name points at dname. The copy needs a dname of its own
    // with name redirected to it, or it would point into memory that goes away with color.
    color->v.enu.name = color->v.enu.dname;
    copy = val_clone2(color);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->v.enu.dname, color->v.enu.dname);
    EXPECT_EQ(copy->v.enu.name, copy->v.enu.dname);
    EXPECT_EQ(S(copy->v.enu.name), "red");
    val_free_value(copy);
    // Made by val_make_simval_obj and not through vals_, so it is freed by hand.
    val_free_value(color);
}

TEST_F(ValCopy, UnresolvedUnionFailsInConfigurationAndIsDroppedFromState) {
    val_value_t *u = vals_.str(uni_, "x");
    // Forces the state of a union whose member type was not worked out. Such a value cannot be
    // copied, and what happens then depends on whether the node is configuration.
    u->btyp = QMX_BT_UNION;
    status_t res = NO_ERR;
    {
        // The counter lives in its own block, so it covers the configuration case alone.
        obj_build::InternalErrors errors;
        EXPECT_EQ(clone_test(u, nullptr, false, &res), nullptr);
        EXPECT_EQ(res, ERR_INT_INVALID_VALUE);
        EXPECT_EQ(errors.count(), 1u);
    }
    // The same schema node is turned into state data. The same value is now skipped, with no hard
    // error in the status.
    uni_->flags |= OBJ_FL_CONFSET;
    uni_->flags &= ~OBJ_FL_CONFIG;
    res = NO_ERR;
    EXPECT_EQ(clone_test(u, nullptr, false, &res), nullptr);
    EXPECT_EQ(res, INFO_OPERATION_SKIPPED);
}

TEST_F(ValCopy, EditVariablesFollowTheFlag) {
    val_value_t *cfg = vals_.str(cfg_, "c");
    ASSERT_EQ(val_new_editvars(cfg), NO_ERR);
    cfg->editop = OP_EDITOP_MERGE;
    val_editvars(cfg)->insert_text = xml_strdup(X("[name='a']"));
    val_editvars(cfg)->hrx_priority = 7;
    // val_clone takes the edit variables along and val_clone2 leaves them out, together with the
    // edit operation.
    val_value_t *with = val_clone(cfg);
    val_value_t *without = val_clone2(cfg);
    ASSERT_NE(with, nullptr);
    ASSERT_NE(without, nullptr);
    ASSERT_NE(val_editvars(with), nullptr);
    EXPECT_EQ(with->editop, OP_EDITOP_MERGE);
    EXPECT_EQ(val_editvars(with)->hrx_priority, 7);
    EXPECT_EQ(S(val_editvars(with)->insert_text), "[name='a']");
    // The insert text is duplicated, since both nodes free their own edit variables.
    EXPECT_NE(val_editvars(with)->insert_text, val_editvars(cfg)->insert_text);
    EXPECT_EQ(val_editvars(without), nullptr);
    EXPECT_EQ(without->editop, OP_EDITOP_NONE);
    val_free_value(with);
    val_free_value(without);

    // A deleted leaf keeps its delete mark in every copy.
    cfg->editop = OP_EDITOP_DELETE;
    // With the operation at delete and this field set, even val_clone2 has to keep the edit
    // variables, or the copy would look like a live leaf.
    val_editvars(cfg)->deleted_leaf = 1;
    without = val_clone2(cfg);
    ASSERT_NE(without, nullptr);
    ASSERT_NE(val_editvars(without), nullptr);
    EXPECT_EQ(without->editop, OP_EDITOP_DELETE);
    EXPECT_EQ(val_editvars(without)->deleted_leaf, 1);
    val_free_value(without);
}

TEST_F(ValCopy, MetadataAndBinaryAndFieldsAreCopied) {
    val_value_t *cfg = vals_.str(cfg_, "c");
    val_value_t *meta = plain("note", "hi");
    ASSERT_EQ(val_add_meta(meta, cfg), NO_ERR);
    ASSERT_EQ(val_set_etag(cfg, 42), NO_ERR);
    ASSERT_EQ(val_set_owner_id(cfg, 3), NO_ERR);
    ASSERT_EQ(val_set_dname(cfg, X("renamed")), NO_ERR);
    // The name now points into the node's own dname. The copy has to repeat this with its own
    // dname, which is why the two name pointers must differ further down.
    cfg->name = val_get_dname(cfg);
    val_value_t *copy = val_clone2(cfg);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(val_etag(copy), 42u);
    EXPECT_EQ(val_owner_id(copy), 3);
    EXPECT_EQ(S(copy->name), "renamed");
    EXPECT_NE(copy->name, cfg->name);
    // Metadata nodes are copied with the value even by val_clone2, which drops edit variables.
    val_value_t *metacopy = val_get_first_meta(copy);
    ASSERT_NE(metacopy, nullptr);
    EXPECT_EQ(S(metacopy->v.str), "hi");
    val_free_value(copy);

    val_value_t *bin = val_new_value();
    val_init_from_template(bin, bin_);
    ASSERT_EQ(val_set_simval_binary(bin, X("\x01\x02\x03"), 3), NO_ERR);
    copy = val_clone(bin);
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->v.binary.ustrlen, 3u);
    // The buffer of the copy is sized to the three bytes in use.
    EXPECT_EQ(copy->v.binary.ubufflen, 3u);
    EXPECT_EQ(memcmp(copy->v.binary.ustr, "\x01\x02\x03", 3), 0);
    val_free_value(copy);
    val_free_value(bin);
}

TEST_F(ValCopy, QueueCopy) {
    dlq_hdr_t src;
    dlq_hdr_t dest;
    // Both headers are plain stack variables and have to be set up as empty queues before anything
    // is linked into them.
    dlq_createSQue(&src);
    dlq_createSQue(&dest);
    dlq_enque(&plain("a", "1")->qhdr, &src);
    dlq_enque(&plain("b", "2")->qhdr, &src);
    EXPECT_EQ(val_clone_valQ(&src, &dest), NO_ERR);
    ASSERT_EQ(dlq_count(&dest), 2u);
    // The last record being "2" shows that the order of the source is kept.
    EXPECT_EQ(S(dlq_lastRec<val_value_t>(&dest)->v.str), "2");
    EXPECT_EQ(val_clone_valQ(nullptr, &dest), ERR_MISSING_PARAMETER);
    // Each queue holds nodes of its own after the copy, so both are emptied.
    val_clean_valQ(&src);
    val_clean_valQ(&dest);
}

// A string source gives up its text, so it is left with a null pointer and must not be read as if
// it still held a value. A source of another type is printed into the target and keeps its
// content.
TEST_F(ValCopy, ReplaceMovesStringsAndPrintsOthers) {
    val_value_t *target = vals_.str(cfg_, "old");
    target->flags |= VAL_FL_DEFSET;
    val_value_t *source = vals_.str(cfg_, "new");
    EXPECT_EQ(val_replace(source, target), NO_ERR);
    EXPECT_EQ(S(target->v.str), "new");
    EXPECT_EQ(source->v.str, nullptr);
    // The target's default mark goes, because the new value came from a source without one.
    EXPECT_FALSE(target->flags & VAL_FL_DEFSET);

    val_value_t *number = vals_.node(num_);
    number->v.num.i = -5;
    EXPECT_EQ(val_replace(number, target), NO_ERR);
    EXPECT_EQ(S(target->v.str), "-5");

    // The length limits what is taken: 3 of "abcdef" gives "abc".
    EXPECT_EQ(val_replace_str(X("abcdef"), 3, target), NO_ERR);
    EXPECT_EQ(S(target->v.str), "abc");
    EXPECT_EQ(val_replace(nullptr, target), ERR_MISSING_PARAMETER);
    EXPECT_EQ(val_replace_str(X("x"), 1, nullptr), ERR_MISSING_PARAMETER);
}

TEST_F(ValCopy, ReplaceComplexMovesTheChildren) {
    val_value_t *source = sample();
    val_value_t *target = vals_.node(top_);
    EXPECT_EQ(vals_.adopt(vals_.str(cfg_, "gone"), target), NO_ERR);
    EXPECT_EQ(val_replace(source, target), NO_ERR);
    // The earlier child "gone" is discarded, not merged: the target ends up with exactly the
    // children of the source.
    EXPECT_EQ(val_build::child_names(target), "cfg st item");
    EXPECT_EQ(text_of(val_child_first(target)), "c");
    EXPECT_EQ(val_child_first(source), nullptr);
    // Moved children need their parent pointer set to the new node, or a walk upwards would end in
    // the emptied source.
    EXPECT_EQ(val_child_first(target)->parent, target);
}

TEST_F(ValCopy, MergeRetypesSingleValuesAndRefusesLeafLists) {
    // Starts as an int8. Merging a string changes the base type along with the content, so the
    // target no longer has the type of its schema leaf.
    val_value_t *target = vals_.node(num_);
    target->v.num.i = 3;
    val_value_t *source = vals_.str(cfg_, "text");
    source->flags |= VAL_FL_DEFSET;
    EXPECT_EQ(val_merge(source, target), NO_ERR);
    EXPECT_EQ(target->btyp, QMX_BT_STRING);
    EXPECT_EQ(S(target->v.str), "text");
    // Unlike val_replace, a merge copies the text and leaves the source whole.
    EXPECT_NE(target->v.str, source->v.str);
    EXPECT_TRUE(target->flags & VAL_FL_DEFSET);
    // The source's default mark is taken over, and the cached answer of the default test is set to
    // match it.
    EXPECT_TRUE(target->flags & VAL_FL_DEFVAL);

    val_value_t *entry = vals_.str(ll_, "one");
    if (typ_get_iqualval_def(entry->typdef) == QMX_IQUAL_ONE) {
        entry->typdef->iqual = QMX_IQUAL_ZMORE;  // what the compiler gives a leaf-list type
    }
    // A leaf-list can hold many values, so a second one is not written over the first. The call
    // answers with a duplicate error and the entry keeps "one".
    EXPECT_EQ(val_merge(vals_.str(ll_, "two"), entry), ERR_DUPLICATE_ENTRY);
    EXPECT_EQ(S(entry->v.str), "one");

    val_value_t *withvar = vals_.str(cfg_, "x");
    ASSERT_EQ(val_set_varexpr(withvar, X("$a")), NO_ERR);
    // The expression and the flag that goes with it have to arrive together on the target.
    withvar->flags |= VAL_FL_NO_VAREXPR;
    EXPECT_EQ(val_merge(withvar, target), NO_ERR);
    EXPECT_EQ(S(val_get_varexpr(target)), "$a");
    EXPECT_TRUE(target->flags & VAL_FL_NO_VAREXPR);
    EXPECT_EQ(val_merge(nullptr, target), ERR_MISSING_PARAMETER);
}

TEST_F(ValCopy, MergeNumbersOfTheSameType) {
    val_value_t *target = vals_.node(num_);
    target->v.num.i = 3;
    // The source has neither mark, so both must be cleared: -8 was set explicitly and is no longer
    // a default.
    target->flags |= VAL_FL_DEFSET | VAL_FL_WITHDEF;
    val_value_t *source = vals_.node(num_);
    source->v.num.i = -8;
    EXPECT_EQ(val_merge(source, target), NO_ERR);
    EXPECT_EQ(target->v.num.i, -8);
    EXPECT_FALSE(target->flags & (VAL_FL_DEFSET | VAL_FL_WITHDEF));
    obj_build::InternalErrors errors;
    // A container cannot be merged into a simple value. The counter above is in place while the
    // call reports the misuse.
    EXPECT_EQ(val_merge(sample(), target), ERR_INT_INVALID_VALUE);
}

// Every copy that runs out of memory frees what it made and answers 3.
TEST_F(ValCopy, OutOfMemorySweep) {
    val_value_t *top = sample();
    // Metadata here and the insert text below add allocations of their own, so the sweep also
    // reaches the places where those copies fail halfway.
    val_value_t *meta = plain("note", "hi");
    ASSERT_EQ(val_add_meta(meta, top), NO_ERR);
    val_value_t *cfg = val_child_first(top);
    ASSERT_EQ(val_new_editvars(cfg), NO_ERR);
    val_editvars(cfg)->insert_text = xml_strdup(X("k"));
    // The runs that fail would fill the log, so logging is turned off and the old level is put
    // back at the end.
    const log_debug_t saved = log_get_log_level();
    log_set_log_level(LOG_DEBUG_NONE);
    const std::function<status_t()> ops[] = {
        [&] {
            val_value_t *copy = val_clone(top);
            // val_clone has no status argument, so a null result is taken as running out of
            // memory.
            status_t res = copy ? NO_ERR : ERR_INT_MALLOC_FAILED;
            val_free_value(copy);
            return res;
        },
        [&] {
            status_t res = NO_ERR;
            val_value_t *copy = val_clone_config_data(top, &res);
            val_free_value(copy);
            return res;
        },
        [&] {
            status_t res = NO_ERR;
            val_value_t *target = val_make_simval_obj(cfg_, X("t"), &res);
            val_value_t *source = val_make_simval_obj(num_, X("4"), &res);
            val_value_t *other = val_make_simval_obj(cfg_, X("m"), &res);
            // Any of the three may be null at this point. The later steps run just when the one
            // before succeeded, so the first error is the one returned.
            res = target && source && other ? val_replace(source, target) : ERR_INT_MALLOC_FAILED;
            if (res == NO_ERR) {
                res = val_replace_str(X("abc"), 3, target);
            }
            if (res == NO_ERR) {
                res = val_merge(other, target);
            }
            // Frees whatever was made, on success and on failure alike; entries that were never
            // made are null.
            for (val_value_t *val : {target, source, other}) {
                val_free_value(val);
            }
            return res;
        },
    };
    for (const auto &op : ops) {
        // The pointer difference gives the index of the operation, 0 to 2, for the message. The
        // bounds require that it was refused more than once and that it finished before the limit
        // of 500.
        const uint32_t n = tesk_test::sweep_refusals(500, "op " + std::to_string(&op - ops), op);
        EXPECT_GT(n, 1u);
        EXPECT_LT(n, 500u);
    }
    log_set_log_level(saved);
}

TEST_F(ValCopy, EditCopiesFollowTheEditOperation) {
    val_value_t *entry = vals_.entry(list_, key_, "k1");
    val_value_t *gone = vals_.str(cfg_, "x");
    gone->editop = OP_EDITOP_DELETE;
    val_value_t *plain = vals_.str(ll_, "t");
    val_value_t *bydefault = vals_.str(ll_, "d");
    bydefault->flags |= VAL_FL_DEFSET;
    // The entry now holds its key, a leaf being deleted, an explicit value and a default, one
    // child for each case the filters tell apart.
    for (val_value_t *child : {gone, plain, bydefault}) {
        ASSERT_EQ(vals_.adopt(child, entry), NO_ERR);
    }
    auto names = [](const val_value_t *copy) {
        std::string out;
        for (val_value_t *child = val_child_first(copy); child; child = val_child_next(child)) {
            out += (out.empty() ? "" : " ") + S(child->name);
        }
        return out;
    };
    status_t res = NO_ERR;
    val_value_t *copy = val_clone_config_newval(entry, &res);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(names(copy), "name tag tag");  // the leaf being deleted stays out
    val_free_value(copy);

    EXPECT_EQ(val_clone_config_newval_keys_only(entry, &res), nullptr);
    EXPECT_EQ(res, INFO_OPERATION_SKIPPED);  // an entry is neither a key nor a default
    // The default mark lets the entry itself pass the filter. Below it the key "name" and the
    // default "d" are kept, while the explicit "t" is dropped.
    entry->flags |= VAL_FL_DEFSET;
    res = NO_ERR;
    copy = val_clone_config_newval_keys_only(entry, &res);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(names(copy), "name tag");
    EXPECT_EQ(S(val_child_find_obj(copy, ll_)->v.str), "d");
    val_free_value(copy);
}

TEST_F(ValCopy, ReplaceTakesOverAnExternFile) {
    val_value_t *source = vals_.node(cfg_);
    // The string content is cleaned out before the type changes. After that the union is read as a
    // file name, and the old text could no longer be freed as a string.
    clean_value(source, false);
    source->btyp = QMX_BT_EXTERN;
    source->v.fname = xml_strdup(X("data.xml"));
    val_value_t *target = vals_.str(cfg_, "old");
    EXPECT_EQ(val_replace(source, target), NO_ERR);
    // The target was a string and takes on the extern type, because a file name makes sense under
    // that type alone. The name itself moves, which leaves the source null.
    EXPECT_EQ(target->btyp, QMX_BT_EXTERN);
    EXPECT_EQ(S(target->v.fname), "data.xml");
    EXPECT_EQ(source->v.fname, nullptr);
}

TEST_F(ValCopy, MergeOfEachSimpleKind) {
    val_value_t *bin1 = vals_.node(bin_);
    val_value_t *bin2 = vals_.node(bin_);
    ASSERT_EQ(val_set_simval_binary(bin1, X("ab"), 2), NO_ERR);
    ASSERT_EQ(val_set_simval_binary(bin2, X("xyz"), 3), NO_ERR);
    // Three bytes go over two, so the target cannot keep its old length or buffer. The pointers
    // differ because the bytes are copied.
    EXPECT_EQ(val_merge(bin2, bin1), NO_ERR);
    ASSERT_EQ(bin1->v.binary.ustrlen, 3u);
    EXPECT_EQ(memcmp(bin1->v.binary.ustr, "xyz", 3), 0);
    EXPECT_NE(bin1->v.binary.ustr, bin2->v.binary.ustr);

    status_t res = NO_ERR;
    val_value_t *red = val_make_simval_obj(color_, X("red"), &res);
    ASSERT_NE(red, nullptr);
    // Gives the value a name of its own, the case where a copied pointer would dangle. Freeing red
    // before the target is read brings that out.
    red->v.enu.dname = xml_strdup(X("red"));
    red->v.enu.name = red->v.enu.dname;
    val_value_t *target = vals_.node(color_);
    EXPECT_EQ(val_merge(red, target), NO_ERR);
    val_free_value(red);  // the target does not point into the source
    EXPECT_EQ(S(target->v.enu.name), "red");
    EXPECT_EQ(target->v.enu.val, 1);

    obj_template_t *dec = schema_.leaf("ratio", top_, QMX_BT_DECIMAL64);
    val_value_t *d1 = vals_.node(dec);
    val_value_t *d2 = vals_.node(dec);
    // The number and its digit count belong together: 314 with 2 digits means something else than
    // 314 with none, so both are compared after the merge.
    d2->v.num.dec.val = 314;
    d2->v.num.dec.digits = 2;
    EXPECT_EQ(val_merge(d2, d1), NO_ERR);
    EXPECT_EQ(d1->v.num.dec.val, 314);
    EXPECT_EQ(d1->v.num.dec.digits, 2);

    obj_template_t *flags = schema_.leaf("flags", top_, QMX_BT_BITS);
    for (auto [name, pos] : {std::pair{"a", 0u}, std::pair{"b", 1u}}) {
        typ_enum_t *bit = typ_new_enum(X(name));
        bit->flags |= TYP_FL_ISBITS | TYP_FL_ESET;
        bit->pos = pos;
        ASSERT_EQ(typ_enqueue_enum(obj_get_typdef(flags), bit), NO_ERR);
    }
    val_value_t *fa = val_make_simval_obj(flags, X("a"), &res);
    val_value_t *fb = val_make_simval_obj(flags, X("b"), &res);
    ASSERT_NE(fa, nullptr);
    ASSERT_NE(fb, nullptr);
    // Bits are added and not replaced: merging b into a leaves both set, where the other kinds
    // here end up with the source's value alone.
    EXPECT_EQ(val_merge(fb, fa), NO_ERR);
    EXPECT_EQ(text_of(fa), "a b");
    val_free_value(fa);
    val_free_value(fb);
}

// A string value's text belongs to its own node: every copy, move and replacement leaves each
// node with a text that outlives the other node, whatever the length (empty, short enough to
// be held in the node, just too long for that, long), and setting a text again after a
// shorter or a longer one frees the old one. Each source is freed before the result is read.
TEST_F(ValCopy, StringTextsOfEveryLengthSurviveTheirSource) {
    // The lengths are 0, 4, 14, 23, 24 and 100. The two neighbours 23 and 24 are there for the
    // step from text held in the node to text in a separate buffer.
    const std::string texts[] = {"",
                                 "eth0",
                                 "10.255.255.255",
                                 std::string(23, 's'),
                                 "uplink port 99999 <core>",
                                 std::string(100, 'l')};
    // The text lies outside every node but its own.
    auto detached = [](const val_value_t *val, const val_value_t *other) {
        // The pointer is tested against the address range of the other node. A copy that took over
        // the pointer to an inline text would point into that range and fail.
        const auto *p = reinterpret_cast<const char *>(val->v.str);
        const auto *o = reinterpret_cast<const char *>(other);
        return !(p >= o && p < o + sizeof(val_value_t));
    };
    // A configuration leaf with that text (held in the node when it fits), owned by the test.
    auto owned = [this](const std::string &text) {
        val_value_t *val = vals_.str(cfg_, nullptr);
        // Released from vals_, since the test frees these nodes in the middle of the loop and they
        // must not be freed a second time.
        vals_.release(val);
        EXPECT_EQ(val_str_set(val, X(text.c_str()), static_cast<uint32_t>(text.size())), NO_ERR);
        EXPECT_EQ(val_str_is_inline(val), text.size() <= VAL_STR_INLINE_MAX);
        return val;
    };
    // Six texts over six give 36 pairs, so a text of each length is written over one of each
    // length, its own included.
    for (const std::string &a : texts) {
        for (const std::string &b : texts) {
            SCOPED_TRACE("'" + a + "' over '" + b + "'");
            val_value_t *src = owned(a);
            val_value_t *clone = val_clone(src);
            ASSERT_NE(clone, nullptr);
            EXPECT_TRUE(detached(clone, src));
            val_value_t *merged = owned(b);
            ASSERT_EQ(val_merge(src, merged), NO_ERR);
            EXPECT_TRUE(detached(merged, src));
            val_value_t *replaced = owned(b);
            // The replacement comes last of the three because it may take the text out of src. The
            // clone and the merge need it still in place.
            ASSERT_EQ(val_replace(src, replaced), NO_ERR);
            EXPECT_TRUE(detached(replaced, src));
            // The source goes before any result is read, so a result that still leaned on it would
            // be caught here.
            val_free_value(src);
            EXPECT_EQ(S(clone->v.str), a);
            EXPECT_EQ(S(merged->v.str), a);
            EXPECT_EQ(S(replaced->v.str), a);

            // From here on the same nodes are written again: clone goes from a to b and back to a,
            // and so does replaced. That covers changes between a short and a long text in both
            // directions through different setters.
            ASSERT_EQ(val_replace_str(X(b.c_str()), static_cast<uint32_t>(b.size()), clone), NO_ERR);
            EXPECT_EQ(S(clone->v.str), b);
            ASSERT_EQ(val_fast_replace_string(X(a.c_str()), static_cast<uint32_t>(a.size()), merged), NO_ERR);
            EXPECT_EQ(S(merged->v.str), a);
            ASSERT_EQ(val_set_simval_obj(replaced, cfg_, X(b.c_str())), NO_ERR);
            EXPECT_EQ(S(replaced->v.str), b);
            ASSERT_EQ(val_set_simval_obj(replaced, cfg_, X(a.c_str())), NO_ERR);
            EXPECT_EQ(S(replaced->v.str), a);
            val_replace_stringval(clone, X(a.c_str()));
            EXPECT_EQ(S(clone->v.str), a);
            val_free_value(clone);
            val_free_value(merged);
            val_free_value(replaced);
        }
    }
}

// Swapping a child moves nodes, not texts: each node keeps its own text, and the one swapped
// out is freed by its new owner without touching the other.
TEST_F(ValCopy, SwappedChildrenKeepTheirTexts) {
    for (const std::string &text : {std::string("eth0"), std::string(100, 'l')}) {
        SCOPED_TRACE(text);
        val_value_t *top = vals_.node(top_);
        val_value_t *old = vals_.str(cfg_, "old");
        ASSERT_EQ(val_str_set(old, X("old"), 3), NO_ERR);
        ASSERT_EQ(vals_.adopt(old, top), NO_ERR);
        // Created outside vals_, because the swap hands the node to top, which frees it with its
        // other children.
        val_value_t *fresh = plain("cfg", "");
        fresh->obj = cfg_;
        ASSERT_EQ(val_str_set(fresh, X(text.c_str()), static_cast<uint32_t>(text.size())), NO_ERR);
        // The first argument takes the place of the second in the tree. The old node is no longer
        // linked, so the test now owns it and frees it below.
        val_swap_child(fresh, old);
        ASSERT_EQ(val_child_first(top), fresh);
        EXPECT_EQ(S(old->v.str), "old");
        val_free_value(old);
        // Copied after the old node is gone, so that reading the tree would show any text the two
        // nodes still shared.
        val_value_t *held = val_clone(top);
        ASSERT_NE(held, nullptr);
        EXPECT_EQ(text_of(val_child_first(held)), text);
        EXPECT_EQ(S(val_child_first(top)->v.str), text);
        val_free_value(held);
    }
}

}  // namespace
