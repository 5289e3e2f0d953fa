// Enumeration and bits checks of the value layer.

#include "val_enubit.h"

#include <gtest/gtest.h>

#include "log.h"
#include "qmx/schema_build.h"
#include "qmx/typ_test_builders.h"
#include "support/test_util.h"
#include "tk_diag.h"
#include "typ_enum.h"

namespace {

using schema_build::Modules;
using tesk_test::S;
using tesk_test::X;
using typ_test::named_def;
using typ_test::simple_def;

// Holds one enumeration and one bits type whose entries mix given and automatic numbers. An entry
// without a number follows the one before it: a is 0, b is given 5, old becomes 6 and gated 7;
// among the bits x is given 3, y becomes 4 and z 5. The entries gated and z depend on a feature
// that is switched off.
class ValEnubitTest : public ::testing::Test {
protected:
    void SetUp() override {
        qmx_feature_init();
        mod_ = mods_.module("m", "m", 2);
        off_ = Modules::feature(mod_, "off");
        off_->enabled = false;
        enums_ = simple_def(QMX_BT_ENUM);
        bits_ = simple_def(QMX_BT_BITS);
        add(enums_, "a");
        add(enums_, "b", 5);
        add(enums_, "old")->status = QMX_STATUS_OBSOLETE;
        add_if_off(add(enums_, "gated"));
        add(bits_, "x", 3);
        add(bits_, "y");
        add_if_off(add(bits_, "z"));
    }
    void TearDown() override {
        typ_free_typdef(enums_);
        typ_free_typdef(bits_);
        qmx_feature_cleanup();
    }

    // The default of -1 stands for no number given, so negative enum values cannot be made with
    // this helper. The kind of entry and any given number must be set before the entry is queued,
    // since queueing it works out the missing numbers from those already there.
    static typ_enum_t *add(typ_def_t *typdef, const char *name, int64_t value = -1) {
        typ_enum_t *enu = typ_new_enum(X(name));
        const bool bits = typdef->def.simple->btyp == QMX_BT_BITS;
        if (bits) {
            enu->flags |= TYP_FL_ISBITS;
        }
        if (value >= 0) {
            enu->flags |= TYP_FL_ESET;
            bits ? enu->pos = static_cast<uint32_t>(value) : enu->val = static_cast<int32_t>(value);
        }
        EXPECT_EQ(typ_enqueue_enum(typdef, enu), NO_ERR) << name;
        return enu;
    }
    // if-feature "off" on the entry, already evaluated as the parser leaves it.
    void add_if_off(typ_enum_t *enu) {
        // Builds by hand what the parser would leave: the expression as a token chain, and a
        // reference that already points at the feature. Both are needed, the tokens to evaluate
        // the expression and the reference to reach the feature's enabled state.
        qmx_iffeature_t *iff = qmx_new_iffeature();
        iff->name = schema_build::dup("off");
        iff->tkc = tk_new_chain();
        tk_setup_chain_feature(iff->tkc, iff->name);
        EXPECT_EQ(tk_tokenize_input(iff->tkc, mod_), NO_ERR);
        qmx_iff_ref_t *ref = qmx_new_iff_ref(nullptr, 0, off_->name);
        ref->feature = off_;
        dlq_enque(&ref->qhdr, &iff->refQ);
        dlq_enque(&iff->qhdr, &qmx_own_stmt_extra(&enu->extra)->iffeatureQ);
    }

    // Declared first, so it is destroyed last: the balance is taken after TearDown has freed the
    // types and the modules have gone.
    tesk_test::AllocBalance balance_;
    Modules mods_;
    qmx_module_t *mod_ = nullptr;
    qmx_feature_t *off_ = nullptr;
    typ_def_t *enums_ = nullptr;
    typ_def_t *bits_ = nullptr;
};

TEST_F(ValEnubitTest, EnumNamesGiveTheirValues) {
    struct Case {
        const char *name;
        status_t res;
        int32_t val;
    } cases[] = {
        {"a", NO_ERR, 0},
        {"b", NO_ERR, 5},
        {"c", ERR_VALUE_NOT_IN_SET, 0},
        {"old", ERR_USING_OBSOLETE_DEFINITION, 0},
        {"gated", ERR_VALUE_DISABLED_BY_IF_FEATURE_STMT, 0},
    };
    for (const Case &c : cases) {
        // The odd start values show that both results are written on failure too. A refused name
        // must leave 0 and a null name, not what the caller had there before.
        int32_t val = -99;
        const xmlChar *name = X("stale");
        EXPECT_EQ(val_enum_ok(enums_, X(c.name), &val, &name), c.res) << c.name;
        EXPECT_EQ(val, c.val) << c.name;
        if (c.res == NO_ERR) {
            EXPECT_EQ(S(name), c.name);
        } else {
            EXPECT_EQ(name, nullptr) << c.name;
        }
    }
}

// The named type has no entries of its own, so the lookup goes through to the typedef. The name a
// is unknown there although enums_ has it, which shows that the two sets are kept apart.
TEST_F(ValEnubitTest, NamedTypeUsesItsTypedefsEnums) {
    typ_template_t *typ = typ_test::simple_typedef("e", QMX_BT_ENUM);
    add(&typ->typdef, "p");
    add(&typ->typdef, "q", 9);
    typ_def_t *named = named_def(typ);
    int32_t val = 0;
    const xmlChar *name = nullptr;
    EXPECT_EQ(val_enum_ok(named, X("q"), &val, &name), NO_ERR);
    EXPECT_EQ(val, 9);
    EXPECT_EQ(val_enum_ok(named, X("a"), &val, &name), ERR_VALUE_NOT_IN_SET);
    // The named type points at the template, so it is freed before the template is.
    typ_free_typdef(named);
    typ_free_template(typ);
}

// The position is optional, as the call with a null pointer shows. A bit that exists but is
// switched off gives a different error from one that was never defined. The lookup by position
// clears the name when it finds nothing.
TEST_F(ValEnubitTest, BitsByNameAndPosition) {
    uint32_t pos = 0;
    EXPECT_EQ(val_bit_ok(bits_, X("y"), &pos), NO_ERR);
    EXPECT_EQ(pos, 4u);
    EXPECT_EQ(val_bit_ok(bits_, X("x"), nullptr), NO_ERR);
    EXPECT_EQ(val_bit_ok(bits_, X("z"), &pos), ERR_VALUE_DISABLED_BY_IF_FEATURE_STMT);
    EXPECT_EQ(val_bit_ok(bits_, X("w"), &pos), ERR_VALUE_NOT_IN_SET);

    const xmlChar *name = X("stale");
    EXPECT_EQ(val_bit_name(bits_, 3, &name), NO_ERR);
    EXPECT_EQ(S(name), "x");
    EXPECT_EQ(val_bit_name(bits_, 9, &name), ERR_NOT_FOUND);
    EXPECT_EQ(name, nullptr);
}

TEST_F(ValEnubitTest, WrongTypeAndMissingArguments) {
    int32_t val = 0;
    const xmlChar *name = nullptr;
    EXPECT_EQ(val_enum_ok(bits_, X("x"), &val, &name), ERR_VAL_WRONG_DATA_TYPE);
    EXPECT_EQ(val_bit_ok(enums_, X("a"), nullptr), ERR_VAL_WRONG_DATA_TYPE);
    typ_def_t *string = simple_def(QMX_BT_STRING);
    EXPECT_EQ(val_enum_ok(string, X("a"), &val, &name), ERR_VAL_WRONG_DATA_TYPE);
    typ_free_typdef(string);

    // The capture starts here because only the calls with a missing argument are expected to log
    // an internal error. A wrong type is an ordinary result for the caller to handle.
    tesk_test::LogCapture log(LOG_DEBUG_WRITE);
    EXPECT_EQ(val_enum_ok(enums_, X("a"), nullptr, &name), ERR_MISSING_PARAMETER);
    EXPECT_EQ(val_bit_name(nullptr, 1, &name), ERR_MISSING_PARAMETER);
    EXPECT_TRUE(log.contains("Error: INTERNAL"));
}

TEST_F(ValEnubitTest, LookupsByNumberSkipDisabledEntries) {
    typ_enum_t *found = nullptr;
    dlq_hdr_t *enuQ = &enums_->def.simple->valQ;
    EXPECT_EQ(find_enum_by_value(5, enuQ, &found), NO_ERR);
    EXPECT_EQ(S(found->name), "b");
    // An entry that is switched off is reported as such and not handed out. The pointer still held
    // b from the call before, so the null check shows that it is cleared.
    EXPECT_EQ(find_enum_by_value(7, enuQ, &found), ERR_VALUE_DISABLED_BY_IF_FEATURE_STMT);  // gated
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(find_enum_by_value(42, enuQ, &found), ERR_NOT_FOUND);
    EXPECT_EQ(find_bit_by_pos(5, &bits_->def.simple->valQ, &found), ERR_VALUE_DISABLED_BY_IF_FEATURE_STMT);
}

}  // namespace

namespace {

// Members are matched by name against the list, without any type definition. On a string value the
// search just answers false, while counting gives 0 and logs an internal error. The capture starts
// after that search, so whatever the search logs is not checked.
TEST(ValListTest, BitsValueMembers) {
    tesk_test::AllocBalance balance;
    val_value_t *v = val_new_value();
    v->btyp = QMX_BT_BITS;
    qmx_init_list(&v->v.list, QMX_BT_BITS);
    ASSERT_EQ(qmx_set_list(QMX_BT_BITS, tesk_test::X("a c"), &v->v.list), NO_ERR);
    EXPECT_TRUE(val_find_bit(v, tesk_test::X("c")));
    EXPECT_FALSE(val_find_bit(v, tesk_test::X("b")));
    EXPECT_EQ(val_liststr_count(v), 2u);
    val_free_value(v);

    val_value_t *s = val_new_value();
    s->btyp = QMX_BT_STRING;
    EXPECT_FALSE(val_find_bit(s, tesk_test::X("a")));
    tesk_test::LogCapture log(LOG_DEBUG_WRITE);
    EXPECT_EQ(val_liststr_count(s), 0u);
    EXPECT_TRUE(log.contains("Error: INTERNAL"));
    val_free_value(s);
}

}  // namespace
