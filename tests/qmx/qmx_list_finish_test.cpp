// Typed lists read from text, converted to the base type of their type definition.

#include "qmx_list_finish.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qmx/typ_test_builders.h"
#include "support/test_util.h"
#include "typ_enum.h"

namespace {

using tesk_test::S;
using tesk_test::X;
using typ_test::simple_def;

// Each test builds typdef_, fills list_ from text and hands both to qmx_finish_list. The fixture
// cleans up both afterwards, so a test frees just what it makes on its own. balance_ is declared
// first, which makes it the last member to be destroyed.
class QmxListFinish : public ::testing::Test {
protected:
    void SetUp() override { qmx_init_list(&list_, QMX_BT_NONE); }
    void TearDown() override {
        qmx_clean_list(&list_);
        typ_free_typdef(typdef_);
    }
    // The number of an entry is a position for bits and a value for enumerations, so it travels as
    // int64_t, which holds either. A failed ASSERT leaves this helper, not the test that called
    // it.
    void make_type(qmx_btype_t btyp, std::vector<std::pair<const char *, int64_t>> entries) {
        typdef_ = simple_def(btyp);
        for (auto [name, value] : entries) {
            typ_enum_t *enu = typ_new_enum(X(name));
            enu->flags |= TYP_FL_ESET | (btyp == QMX_BT_BITS ? TYP_FL_ISBITS : 0);
            // The assignment after the colon belongs to the third operand, so exactly one field is
            // written: x with 3 sets pos for bits and val for an enumeration.
            btyp == QMX_BT_BITS ? enu->pos = static_cast<uint32_t>(value)
                                : enu->val = static_cast<int32_t>(value);
            ASSERT_EQ(typ_enqueue_enum(typdef_, enu), NO_ERR);
        }
    }
    void read(qmx_btype_t btyp, const char *text) { ASSERT_EQ(qmx_set_list(btyp, X(text), &list_), NO_ERR); }

    tesk_test::AllocBalance balance_;
    typ_def_t *typdef_ = nullptr;
    qmx_list_t list_{};
};

TEST_F(QmxListFinish, EnumWordsBecomeValues) {
    make_type(QMX_BT_ENUM, {{"up", 1}, {"down", 2}});
    read(QMX_BT_ENUM, "down up");
    ASSERT_EQ(qmx_finish_list(typdef_, &list_), NO_ERR);
    qmx_lmem_t *m = qmx_first_lmem(&list_);
    EXPECT_EQ(S(m->val.enu.name), "down");
    EXPECT_EQ(m->val.enu.val, 2);
    // Zero flags mean the raw mark is gone: the member now holds a name and a value, not plain
    // text.
    EXPECT_EQ(m->flags, 0u);
    m = qmx_next_lmem(m);
    EXPECT_EQ(m->val.enu.val, 1);
}

TEST_F(QmxListFinish, BitsTakePositionsAndSortAscending) {
    make_type(QMX_BT_BITS, {{"x", 3}, {"y", 4}, {"z", 0}});
    // The words stand for positions 4, 0 and 3, and the finished list must run 0, 3, 4, which is
    // neither the text order nor the order of the type's entries.
    read(QMX_BT_BITS, "y z x");
    ASSERT_EQ(qmx_finish_list(typdef_, &list_), NO_ERR);
    std::vector<std::pair<std::string, uint32_t>> got;
    for (qmx_lmem_t *m = qmx_first_lmem(&list_); m; m = qmx_next_lmem(m)) {
        got.emplace_back(S(m->val.bit.name), m->val.bit.pos);
    }
    EXPECT_EQ(got, (std::vector<std::pair<std::string, uint32_t>>{{"z", 0}, {"x", 3}, {"y", 4}}));
}

TEST_F(QmxListFinish, UnknownWordIsMarkedAndTheRestConverted) {
    make_type(QMX_BT_BITS, {{"x", 3}, {"y", 4}});
    read(QMX_BT_BITS, "y w x");
    EXPECT_EQ(qmx_finish_list(typdef_, &list_), ERR_VALUE_NOT_IN_SET);
    std::vector<uint32_t> flags;
    for (qmx_lmem_t *m = qmx_first_lmem(&list_); m; m = qmx_next_lmem(m)) {
        flags.push_back(m->flags);
    }
    // Not sorted: one member failed. The failed one keeps its word for the report.
    EXPECT_EQ(flags, (std::vector<uint32_t>{0, QMX_FL_LMEM_RAW | QMX_FL_LMEM_ERROR, 0}));
    EXPECT_EQ(S(qmx_lmem_get_string(dlq_nextRec(qmx_first_lmem(&list_)))), "w");
}

TEST_F(QmxListFinish, NumbersAreDecodedAndStringsLeftAlone) {
    typdef_ = simple_def(QMX_BT_INT16);
    read(QMX_BT_INT16, "7 -3 99999");
    // 99999 lies above the int16 maximum of 32767, yet the 7 and -3 before it are still converted.
    EXPECT_EQ(qmx_finish_list(typdef_, &list_), ERR_VALUE_NOT_IN_RANGE);
    qmx_lmem_t *m = qmx_first_lmem(&list_);
    EXPECT_EQ(m->val.num.i, 7);
    EXPECT_EQ(qmx_next_lmem(m)->val.num.i, -3);
    EXPECT_TRUE(dlq_lastRec<qmx_lmem_t>(&list_.memQ)->flags & QMX_FL_LMEM_ERROR);

    // list_ already holds int16 members, so the string case has its own list and type, both
    // released below.
    qmx_list_t strings;
    qmx_init_list(&strings, QMX_BT_STRING);
    ASSERT_EQ(qmx_set_list(QMX_BT_STRING, X("a b"), &strings), NO_ERR);
    typ_def_t *stringdef = simple_def(QMX_BT_STRING);
    EXPECT_EQ(qmx_finish_list(stringdef, &strings), NO_ERR);
    EXPECT_EQ(S(qmx_lmem_get_string(qmx_first_lmem(&strings))), "a");
    qmx_clean_list(&strings);
    typ_free_typdef(stringdef);
}

}  // namespace
