// Deviation statements: reading a deviation with its deviates from YANG text, the
// sub-statements each deviate form may carry, and the clashes between deviates.

#include "yang_obj_dev.h"

#include <gtest/gtest.h>

#include <string>

#include "log.h"
#include "obj_deviation.h"
#include "qmx/schema_build.h"
#include "support/test_util.h"
#include "typ.h"
#include "xpath.h"
#include "yang_pcb.h"

namespace {

using schema_build::Modules;
using schema_build::YangChain;
using tesk_test::S;

// What reading one deviation statement gave.
struct Read {
    status_t res = NO_ERR;
    std::string log;
    std::string next;  // the token after the statement
    bool logged(const std::string &part) const { return log.find(part) != std::string::npos; }
};

class DeviationRead : public ::testing::Test {
protected:
    void SetUp() override {
        mod_ = mods_.module("d", "d", 2);
        pcb_ = yang_new_pcb();
    }
    void TearDown() override { yang_free_pcb(pcb_); }

    // Reads the statement that starts the text; "END" after it shows where the cursor stopped.
    Read read(const std::string &text) {
        const std::string all = text + " END";
        YangChain ch(all.c_str(), mod_);
        EXPECT_EQ(ch.res, NO_ERR);
        ch.on_first();
        Read out;
        tesk_test::LogCapture log(LOG_DEBUG_INFO);
        out.res = yang_obj_consume_deviation(pcb_, ch.tkc, mod_);
        out.log = log.text();
        const xmlChar *next = tk_next_val(ch.tkc);
        out.next = next ? S(next) : "";
        return out;
    }

    obj_deviation_t *first() { return dlq_firstRec<obj_deviation_t>(&mod_->deviationQ); }
    size_t count() {
        size_t n = 0;
        for (auto *dev = first(); dev; dev = dlq_nextRec(dev)) {
            n++;
        }
        return n;
    }

    tesk_test::AllocBalance balance_;
    Modules mods_;
    qmx_module_t *mod_ = nullptr;
    yang_pcb_t *pcb_ = nullptr;
};

TEST_F(DeviationRead, SemicolonAfterTargetStoresAnEmptyDeviation) {
    Read r = read("deviation /m:top;");
    EXPECT_EQ(r.res, NO_ERR) << r.log;
    EXPECT_EQ(r.next, "END");
    ASSERT_EQ(count(), 1u);
    EXPECT_EQ(S(first()->target), "/m:top");
    EXPECT_TRUE(first()->empty);
    EXPECT_TRUE(dlq_isEmpty(&first()->deviateQ));
    EXPECT_EQ(first()->tkerr.mod, mod_);
}

TEST_F(DeviationRead, NotSupportedMayEndWithSemicolonOtherFormsMayNot) {
    Read ok = read("deviation /m:a { deviate not-supported; }");
    EXPECT_EQ(ok.res, NO_ERR) << ok.log;
    EXPECT_EQ(ok.next, "END");
    ASSERT_EQ(count(), 1u);
    auto *devi = dlq_firstRec<obj_deviate_t>(&first()->deviateQ);
    ASSERT_NE(devi, nullptr);
    EXPECT_EQ(devi->arg, OBJ_DARG_NOT_SUPPORTED);
    EXPECT_TRUE(devi->empty);
    EXPECT_FALSE(first()->empty);

    for (const char *arg : {"add", "delete", "replace"}) {
        SCOPED_TRACE(arg);
        Read bad = read(std::string("deviation /m:b { deviate ") + arg + "; }");
        EXPECT_EQ(bad.res, ERR_WRONG_TOKEN_TYPE);
        EXPECT_TRUE(bad.logged("Expected: left brace")) << bad.log;
        EXPECT_EQ(bad.next, "END") << "the statement is read to its end";
        EXPECT_EQ(count(), 1u) << "the deviation is dropped";
    }
}

// Each deviate argument refuses some sub-statements; the value is read all the same, the
// deviate is dropped, and with it the whole deviation.
TEST_F(DeviationRead, RefusedSubStatementsDropTheDeviation) {
    struct Case {
        const char *deviate;
        const char *message;
    } cases[] = {
        {"add { type string; }", "\nError: type-stmt cannot be added"},
        {"delete { type string; }", "\nError: type-stmt cannot be deleted"},
        {"delete { config false; }", "\nError: config-stmt cannot be deleted"},
        {"delete { mandatory true; }", "\nError: mandatory-stmt cannot be deleted"},
        {"delete { min-elements 1; }", "\nError: min-elements-stmt cannot be deleted"},
        {"delete { max-elements 3; }", "\nError: max-elements-stmt cannot be deleted"},
        {"replace { must \"a = 1\"; }", "\nError: must-stmt cannot be replaced"},
        {"replace { unique \"a b\"; }", "\nError: unique-stmt cannot be replaced"},
        {"not-supported { units sec; }", "\nError: sub-clauses not allowed for 'not-supported'"},
        {"not-supported { default 1; }", "\nError: sub-clauses not allowed for 'not-supported'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.deviate);
        Read r = read(std::string("deviation /m:x { deviate ") + c.deviate + " }");
        EXPECT_EQ(r.res, ERR_INVALID_DEVIATE_SUB_CLAUSE) << r.log;
        EXPECT_TRUE(r.logged(c.message)) << r.log;
        EXPECT_TRUE(r.logged("error(347)")) << r.log;
        EXPECT_EQ(r.next, "END");
        EXPECT_EQ(count(), 0u);
    }
}

TEST_F(DeviationRead, ValuesOfEachFormAreKept) {
    Read r = read(
        "deviation /m:x {\n"
        "  description \"why\";\n"
        "  deviate replace {\n"
        "    type uint8;\n    units seconds;\n    default 7;\n    config false;\n"
        "    mandatory true;\n    min-elements 2;\n    max-elements unbounded;\n  }\n"
        "  d:ext-usage arg;\n"
        "}");
    ASSERT_EQ(r.res, NO_ERR) << r.log;
    ASSERT_EQ(count(), 1u);
    // Line N of the text, counted from the deviation keyword on line 1.
    const uint32_t base = first()->tkerr.linenum;
    auto line = [base](uint32_t n) { return base + n - 1; };
    auto *devi = dlq_firstRec<obj_deviate_t>(&first()->deviateQ);
    ASSERT_NE(devi, nullptr);
    EXPECT_EQ(devi->arg, OBJ_DARG_REPLACE);
    ASSERT_NE(devi->typdef, nullptr);
    EXPECT_EQ(typ_get_basetype(devi->typdef), QMX_BT_UINT8);
    EXPECT_EQ(devi->type_tkerr.linenum, line(4));
    EXPECT_EQ(S(devi->units), "seconds");
    EXPECT_EQ(devi->units_tkerr.linenum, line(5));
    auto *dv = dlq_firstRec<obj_defval_tk_t>(&devi->defvalQ);
    ASSERT_NE(dv, nullptr);
    EXPECT_EQ(S(dv->defval), "7");
    EXPECT_EQ(dv->tkerr.linenum, line(6));
    EXPECT_FALSE(devi->config);
    EXPECT_EQ(devi->config_tkerr.linenum, line(7));
    EXPECT_TRUE(devi->mandatory);
    EXPECT_EQ(devi->minelems, 2u);
    EXPECT_EQ(devi->maxelems, 0u) << "unbounded";
    EXPECT_EQ(devi->maxelems_tkerr.linenum, line(10));
    EXPECT_EQ(devi->tkerr.linenum, line(3));
    EXPECT_EQ(dlq_count(&first()->appinfoQ), 1u) << "the extension usage stays with the deviation";

    Read add = read(
        "deviation /m:l { deviate add { must \"a > 1\"; must \"b\"; unique \"a b\"; default x; default y; } "
        "}");
    ASSERT_EQ(add.res, NO_ERR) << add.log;
    auto *dev2 = dlq_lastRec<obj_deviation_t>(&mod_->deviationQ);
    auto *adddev = dlq_firstRec<obj_deviate_t>(&dev2->deviateQ);
    ASSERT_NE(adddev, nullptr);
    EXPECT_EQ(dlq_count(&adddev->mustQ), 2u);
    EXPECT_EQ(S(reinterpret_cast<xpath_pcb_t *>(dlq_headNode(&adddev->mustQ))->expr), "a > 1");
    ASSERT_EQ(dlq_count(&adddev->uniqueQ), 1u);
    EXPECT_EQ(S(dlq_firstRec<obj_unique_t>(&adddev->uniqueQ)->xpath), "a b");
    EXPECT_EQ(dlq_count(&adddev->defvalQ), 2u) << "any number of defaults";
}

TEST_F(DeviationRead, ClashingDeviatesOfOneDeviation) {
    Read ns_after = read("deviation /m:x {\n deviate add { units s; }\n deviate not-supported;\n}");
    EXPECT_EQ(ns_after.res, ERR_INVALID_DEVIATE_SUB_CLAUSE);
    EXPECT_TRUE(ns_after.logged("\nError: 'not-supported' deviate-stmt not allowed")) << ns_after.log;
    EXPECT_EQ(count(), 0u);

    Read after_ns = read("deviation /m:x {\n deviate not-supported;\n deviate add { units s; }\n}");
    EXPECT_EQ(after_ns.res, ERR_INVALID_DEVIATE_SUB_CLAUSE);
    // The chain counts lines from 0: the first deviate stands on line 1, the second on 2.
    EXPECT_TRUE(after_ns.logged("\nError: not-supported deviate-stmt already entered on line 1"))
        << after_ns.log;
    EXPECT_TRUE(after_ns.logged(":2.2: error(347)")) << "reported at the later deviate";

    Read units = read("deviation /m:x {\n deviate add { units s; }\n deviate replace { units ms; }\n}");
    EXPECT_EQ(units.res, ERR_INVALID_DEVIATE_SUB_CLAUSE);
    EXPECT_TRUE(units.logged("\nError: 'units' deviate-stmt already entered on line 1")) << units.log;
    EXPECT_EQ(count(), 0u);

    Read musts = read(
        "deviation /m:x {\n deviate add { must \"a\"; unique \"u\"; }\n"
        " deviate delete { must \"b\"; unique \"v\"; }\n}");
    EXPECT_EQ(musts.res, NO_ERR) << "musts and uniques never clash: " << musts.log;
    ASSERT_EQ(count(), 1u);
    EXPECT_EQ(dlq_count(&first()->deviateQ), 2u);
}

TEST_F(DeviationRead, ConflictCheckNamesEveryPropertyPresentInBoth) {
    obj_deviate_t *old = obj_new_deviate();
    obj_deviate_t *cur = obj_new_deviate();
    dlq_hdr_t que;
    dlq_createSQue(&que);
    dlq_enque(&old->qhdr, &que);
    old->arg = OBJ_DARG_ADD;
    cur->arg = OBJ_DARG_REPLACE;
    qmx_set_error(&old->tkerr, mod_, 9, 1);
    for (qmx_error_t obj_deviate_t::*pos :
         {&obj_deviate_t::config_tkerr, &obj_deviate_t::mandatory_tkerr, &obj_deviate_t::minelems_tkerr}) {
        qmx_set_error(&(old->*pos), mod_, 9, 2);
        qmx_set_error(&(cur->*pos), mod_, 10, 2);
    }
    qmx_set_error(&cur->maxelems_tkerr, mod_, 10, 3);  // only in the new one: no clash
    {
        tesk_test::LogCapture log(LOG_DEBUG_INFO);
        EXPECT_EQ(check_deviate_conflicts(nullptr, mod_, cur, &que), ERR_INVALID_DEVIATE_SUB_CLAUSE);
        EXPECT_TRUE(log.contains("'config' deviate-stmt already entered on line 9"));
        EXPECT_TRUE(log.contains("'mandatory' deviate-stmt already entered on line 9"));
        EXPECT_TRUE(log.contains("'min-elements' deviate-stmt already entered on line 9"));
        EXPECT_FALSE(log.contains("'max-elements'"));
    }
    obj_deviate_t *fresh = obj_new_deviate();
    fresh->arg = OBJ_DARG_ADD;
    qmx_set_error(&fresh->maxelems_tkerr, mod_, 11, 1);
    EXPECT_EQ(check_deviate_conflicts(nullptr, mod_, fresh, &que), NO_ERR);
    obj_free_deviate(fresh);
    obj_free_deviate(cur);
    obj_free_deviate(dlq_dequeRec<obj_deviate_t>(&que));
}

TEST_F(DeviationRead, UnknownArgumentIsReportedAndItsBlockStillRead) {
    Read r = read("deviation /m:x { deviate change { units s; } description d; }");
    EXPECT_EQ(r.res, ERR_WRONG_TOKEN_VALUE) << r.log;
    EXPECT_TRUE(r.logged("\nError: invalid deviate-stmt argument 'change'")) << r.log;
    EXPECT_TRUE(r.logged("Expected: add, replace, delete, or not-supported")) << r.log;
    EXPECT_EQ(r.next, "END");
    EXPECT_EQ(count(), 0u);
}

TEST_F(DeviationRead, StrayStatementsAreReportedAndRemembered) {
    struct Case {
        const char *text;
        status_t res;
        const char *expected;
    } cases[] = {
        {"deviation /m:x { leaf y; }", ERR_WRONG_TOKEN_VALUE, "Expected: description, reference, or deviate"},
        {"deviation /m:x { \"q\"; }", ERR_WRONG_TOKEN_TYPE, "Expected: description, reference, or deviate"},
        {"deviation /m:x { deviate add { leaf y; } }", ERR_WRONG_TOKEN_VALUE,
         "Expected: deviate-stmt sub-clause"},
        {"deviation /m:x { description a; description b; }", ERR_ENTRY_EXISTS, "entry exists"},
        {"deviation /m:x { deviate add { units a; units b; } }", ERR_ENTRY_EXISTS, "entry exists"},
        {"deviation /m:x { deviate replace { type int8; type int16; } }", ERR_ENTRY_EXISTS,
         "\nError: type-stmt already entered"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Read r = read(c.text);
        EXPECT_EQ(r.res, c.res) << r.log;
        EXPECT_TRUE(r.logged(c.expected)) << r.log;
        EXPECT_EQ(r.next, "END");
        EXPECT_EQ(count(), 0u);
    }
}

TEST_F(DeviationRead, EndOfTextIsFatal) {
    for (const char *text : {"deviation /m:x", "deviation /m:x {", "deviation /m:x { deviate add {"}) {
        SCOPED_TRACE(text);
        YangChain ch(text, mod_);
        ch.on_first();
        tesk_test::LogCapture log(LOG_DEBUG_INFO);
        EXPECT_EQ(yang_obj_consume_deviation(pcb_, ch.tkc, mod_), ERR_EOF_REACHED);
        EXPECT_EQ(count(), 0u);
    }
}

TEST_F(DeviationRead, ReplacementTypeThatFailsMarksTheModule) {
    Read r = read("deviation /m:x { deviate replace { type int8 { range \"1..\"; } } }");
    EXPECT_NE(r.res, NO_ERR) << r.log;
    EXPECT_EQ(count(), 0u);
    EXPECT_TRUE(mod_->flags & QMX_FL_DEV_TYPE_FAILED);
}

TEST_F(DeviationRead, StatementOrderRecordWhileTheModuleKeepsOrder) {
    mod_->stmtmode = true;
    Read r = read("deviation /m:x { deviate not-supported; }");
    ASSERT_EQ(r.res, NO_ERR);
    auto *stmt = dlq_firstRec<yang_stmt_t>(&mod_->stmtQ);
    ASSERT_NE(stmt, nullptr);
    EXPECT_EQ(stmt->kind, YANG_ST_DEVIATION);
    EXPECT_EQ(stmt->def, first());
    yang_clean_stmtQ(&mod_->stmtQ);
}

TEST_F(DeviationRead, MissingArguments) {
    YangChain ch("deviation /m:x;", mod_);
    EXPECT_EQ(yang_obj_consume_deviation(pcb_, nullptr, mod_), ERR_MISSING_PARAMETER);
    EXPECT_EQ(yang_obj_consume_deviation(pcb_, ch.tkc, nullptr), ERR_MISSING_PARAMETER);
}

}  // namespace
