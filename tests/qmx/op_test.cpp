// Operation, edit, insert, filter, default-operation, test-option and error-option names.

#include "op.h"

#include <gtest/gtest.h>

#include <string>

#include "qmx/obj_test_builders.h"
#include "support/test_util.h"

namespace {

using tesk_test::S;
using tesk_test::X;

TEST(OpTest, EditOperationsRoundTrip) {
    // The position in this array is the numeric value of the operation, so the order must follow
    // the enum. A new operation needs its name at the matching index and a higher loop bound.
    const char *names[] = {"none", "merge",  "replace", "create",     "delete",
                           "load", "commit", "remove",  "delete-all", "remove-all"};
    for (uint32_t id = 0; id < 10; ++id) {
        EXPECT_EQ(S(op_editop_name(static_cast<op_editop_t>(id))), names[id]);
        EXPECT_EQ(op_editop_id(X(names[id])), id);
    }
    // Ten is the first value past the table; the name lookup answers with a fixed word instead of
    // reading beyond it.
    EXPECT_EQ(S(op_editop_name(static_cast<op_editop_t>(10))), "illegal");
    // Matching is case-sensitive, and an unknown name gives the same result as the real name
    // "none", so a caller can't tell the two apart from the id.
    EXPECT_EQ(op_editop_id(X("Merge")), OP_EDITOP_NONE);
    // Created after the "Merge" lookup, so the one error counted comes from the null argument.
    obj_build::InternalErrors errs;
    EXPECT_EQ(op_editop_id(nullptr), OP_EDITOP_NONE);
    EXPECT_EQ(errs.count(), 1u);
}

TEST(OpTest, DeletingEditOperations) {
    // Runs two past the last operation so that the out-of-range values 10 and 11 are also shown to
    // be non-deleting. In the name table above, 4, 7, 8 and 9 are delete, remove, delete-all and
    // remove-all.
    for (uint32_t id = 0; id < 12; ++id) {
        const bool deleting = id == 4 || id == 7 || id == 8 || id == 9;
        EXPECT_EQ(op_editop_is_delete(static_cast<op_editop_t>(id)), deleting) << id;
    }
}

TEST(OpTest, InsertOperations) {
    EXPECT_EQ(op_insertop_id(X("first")), OP_INSOP_FIRST);
    EXPECT_EQ(op_insertop_id(X("last")), OP_INSOP_LAST);
    EXPECT_EQ(op_insertop_id(X("before")), OP_INSOP_BEFORE);
    EXPECT_EQ(op_insertop_id(X("after")), OP_INSOP_AFTER);
    EXPECT_EQ(op_insertop_id(X("none")), OP_INSOP_NONE);
    EXPECT_EQ(op_insertop_id(X("middle")), OP_INSOP_NONE);
    EXPECT_EQ(S(op_insertop_name(OP_INSOP_AFTER)), "after");
    EXPECT_EQ(S(op_insertop_name(static_cast<op_insertop_t>(5))), "illegal");
}

TEST(OpTest, OtherTables) {
    EXPECT_EQ(S(op_method_name(OP_CANCEL_COMMIT)), "cancel-commit");
    EXPECT_EQ(S(op_method_name(static_cast<op_method_t>(14))), "illegal");
    EXPECT_EQ(op_filtertyp_id(X("xpath")), OP_FILTER_XPATH);
    EXPECT_EQ(op_filtertyp_id(X("subtree")), OP_FILTER_SUBTREE);
    EXPECT_EQ(op_filtertyp_id(X("other")), OP_FILTER_NONE);
    // The same text goes through two lookups with different result types: op_defop_id answers with
    // an edit operation, op_defop_id2 with a default-operation value, which also has the states
    // not-used and not-set.
    EXPECT_EQ(op_defop_id(X("none")), OP_EDITOP_NONE);
    EXPECT_EQ(op_defop_id2(X("none")), OP_DEFOP_NONE);
    EXPECT_EQ(op_defop_id(X("replace")), OP_EDITOP_REPLACE);
    EXPECT_EQ(op_defop_id2(X("not-used")), OP_DEFOP_NOT_USED);
    EXPECT_EQ(op_defop_id2(X("not-set")), OP_DEFOP_NOT_SET);
    EXPECT_EQ(S(op_defop_name(OP_DEFOP_NOT_SET)), "not-set");
    EXPECT_EQ(op_testop_enum(X("test-only")), OP_TESTOP_TESTONLY);
    EXPECT_EQ(S(op_testop_name(OP_TESTOP_SET)), "set");
    EXPECT_EQ(op_errop_id(X("rollback-on-error")), OP_ERROP_ROLLBACK);
    EXPECT_EQ(S(op_errop_name(static_cast<op_errop_t>(4))), "illegal");
}

}  // namespace
