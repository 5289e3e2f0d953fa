// Deviation statements: reading a deviation with its deviates from YANG text, the
// sub-statements each deviate form may carry, and the clashes between deviates.

#include "yang_obj_dev.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "obj_access.h"
#include "obj_defval.h"
#include "obj_queue.h"
#include "obj_util.h"
#include "qmx/yang_module_fixture.h"
#include "qmx_appinfo.h"
#include "qmx_list.h"
#include "qmx_modcheck.h"
#include "qmx_settings.h"
#include "qmxmod_load.h"
#include "yang_obj_devapply.h"

#include "grp.h"
#include "log.h"
#include "obj_deviation.h"
#include "qmx/schema_build.h"
#include "support/test_util.h"
#include "tk.h"
#include "typ.h"
#include "typ_range.h"
#include "xpath.h"
#include "yang_pcb.h"

namespace {

using schema_build::Modules;
using schema_build::YangChain;
using tesk_test::S;

// What reading one deviation statement gave.
struct Read {
    // The status of the consume call alone. Tokenising problems are checked separately in read(),
    // so a bad text cannot pass for a refused deviation.
    status_t res = NO_ERR;
    std::string log;
    std::string next;  // the token after the statement
    // A plain substring search. Tests that start the part with "\n" also require the message to
    // begin a log line, so the same words in the middle of another line do not count.
    bool logged(const std::string &part) const { return log.find(part) != std::string::npos; }
};

// Fixture for reading deviations on their own, with nothing applied. All reads of one test share
// one module and one pcb, so accepted deviations pile up in mod_->deviationQ. A count() after a
// second read includes what the first one left there, and first() keeps returning the oldest.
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
        // The consume call starts at the chain's current token, so the cursor has to be put on the
        // deviation keyword first.
        ch.on_first();
        Read out;
        // The capture begins after the text has been turned into tokens, so out.log holds only
        // what the consume call writes. It has to be created before that call and read while it is
        // still in scope.
        tesk_test::LogCapture log(LOG_DEBUG_INFO);
        out.res = yang_obj_consume_deviation(pcb_, ch.tkc, mod_);
        out.log = log.text();
        // With the cursor on the last token consumed, the next value is "END" if the statement was
        // read to its closing brace or semicolon and no further. At the end of the chain there is
        // no next token, and the empty string recorded then fails the comparison with "END".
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

    // Members are destroyed in reverse order of declaration, so this one goes last, after mods_.
    // TearDown has freed pcb_ before that. Moving it below mods_ would end its life while the
    // module is still held.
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
    // The empty flag records that the statement ended with a semicolon instead of a block. It is
    // kept at both levels: the next test has a deviation with a block, which is not empty, holding
    // a deviate without one, which is.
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

    // The deviation accepted above stays in the queue, so the count has to remain 1 in each round.
    // A count of 2 would mean that a refused deviation had been stored.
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
    // Every block here is well formed, so the refusal comes from the pairing of argument and
    // sub-statement and not from syntax. In the not-supported rows the message is the same
    // whichever sub-statement is given.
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
        // The status is checked twice, as the returned value and as the number in the logged error
        // line, so a message logged under another status would be noticed.
        EXPECT_TRUE(r.logged("error(347)")) << r.log;
        EXPECT_EQ(r.next, "END");
        EXPECT_EQ(count(), 0u);
    }
}

// One replace deviate carries each single-valued property on a line of its own, so that each
// stored value and each stored position can be told apart. A second deviation then covers the
// properties that may repeat.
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
    // Turns a line of the text into the number the chain stored. The units statement is on the
    // fifth line, so line(5) is base + 4. With a base of 0 that gives 4. Working from the
    // deviation's own position keeps the test independent of where the chain starts counting.
    auto line = [base](uint32_t n) { return base + n - 1; };
    auto *devi = dlq_firstRec<obj_deviate_t>(&first()->deviateQ);
    ASSERT_NE(devi, nullptr);
    EXPECT_EQ(devi->arg, OBJ_DARG_REPLACE);
    ASSERT_NE(devi->typdef, nullptr);
    EXPECT_EQ(typ_get_basetype(devi->typdef), QMX_BT_UINT8);
    EXPECT_EQ(devi->type_tkerr.linenum, line(4));
    EXPECT_EQ(S(devi->units), "seconds");
    EXPECT_EQ(devi->units_tkerr.linenum, line(5));
    // Defaults sit in a queue even when there is just one, since a leaf-list may have several.
    // Each entry carries its own position, where the other properties have one *_tkerr field in
    // the deviate.
    auto *dv = dlq_firstRec<obj_defval_tk_t>(&devi->defvalQ);
    ASSERT_NE(dv, nullptr);
    EXPECT_EQ(S(dv->defval), "7");
    EXPECT_EQ(dv->tkerr.linenum, line(6));
    EXPECT_FALSE(devi->config);
    EXPECT_EQ(devi->config_tkerr.linenum, line(7));
    EXPECT_TRUE(devi->mandatory);
    EXPECT_EQ(devi->minelems, 2u);
    // Unbounded is stored as 0, so the number alone cannot tell "unbounded" from "not given".
    // Whether the statement was present has to be read from maxelems_tkerr, which is also what the
    // conflict check goes by.
    EXPECT_EQ(devi->maxelems, 0u) << "unbounded";
    EXPECT_EQ(devi->maxelems_tkerr.linenum, line(10));
    EXPECT_EQ(devi->tkerr.linenum, line(3));
    // The text never defines ext-usage, and the read still succeeds: the usage is only stored at
    // this stage. It stands outside the deviate block, which is why it is looked for on the
    // deviation.
    EXPECT_EQ(dlq_count(&first()->appinfoQ), 1u) << "the extension usage stays with the deviation";

    Read add = read(
        "deviation /m:l { deviate add { must \"a > 1\"; must \"b\"; unique \"a b\"; default x; default y; } "
        "}");
    ASSERT_EQ(add.res, NO_ERR) << add.log;
    // The replace deviation of the first read is still at the head of the queue, so the new one
    // has to be taken from the tail.
    auto *dev2 = dlq_lastRec<obj_deviation_t>(&mod_->deviationQ);
    auto *adddev = dlq_firstRec<obj_deviate_t>(&dev2->deviateQ);
    ASSERT_NE(adddev, nullptr);
    EXPECT_EQ(dlq_count(&adddev->mustQ), 2u);
    // The cast uses the address of the queue node as the address of the record. That holds only
    // while the queue links are the first member of xpath_pcb_t.
    EXPECT_EQ(S(reinterpret_cast<xpath_pcb_t *>(dlq_headNode(&adddev->mustQ))->expr), "a > 1");
    // The unique argument names two leaves but makes one record. The string is kept whole as "a b"
    // and is not split into names when it is read.
    ASSERT_EQ(dlq_count(&adddev->uniqueQ), 1u);
    EXPECT_EQ(S(dlq_firstRec<obj_unique_t>(&adddev->uniqueQ)->xpath), "a b");
    EXPECT_EQ(dlq_count(&adddev->defvalQ), 2u) << "any number of defaults";
}

// A not-supported deviate has to stand alone, whichever side of the other it is on. The two orders
// are logged differently: when it comes second it is itself refused, and when it comes first the
// later deviate is told where it was entered.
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

    // The clash goes by property and not by argument: add and replace are different forms, but
    // both carry units. The line in the message is that of the earlier deviate, so the reader is
    // sent to the statement already accepted.
    Read units = read("deviation /m:x {\n deviate add { units s; }\n deviate replace { units ms; }\n}");
    EXPECT_EQ(units.res, ERR_INVALID_DEVIATE_SUB_CLAUSE);
    EXPECT_TRUE(units.logged("\nError: 'units' deviate-stmt already entered on line 1")) << units.log;
    EXPECT_EQ(count(), 0u);

    // Must and unique are lists of separate entries, so one deviate can add some while another
    // deletes others. Both deviates must therefore survive in the queue, in contrast to the
    // single-valued units above.
    Read musts = read(
        "deviation /m:x {\n deviate add { must \"a\"; unique \"u\"; }\n"
        " deviate delete { must \"b\"; unique \"v\"; }\n}");
    EXPECT_EQ(musts.res, NO_ERR) << "musts and uniques never clash: " << musts.log;
    ASSERT_EQ(count(), 1u);
    EXPECT_EQ(dlq_count(&first()->deviateQ), 2u);
}

// Calls the check directly on hand-made deviates. No property values are set, only positions,
// which shows that the check takes a property as present when its *_tkerr has been filled in.
TEST_F(DeviationRead, ConflictCheckNamesEveryPropertyPresentInBoth) {
    obj_deviate_t *old = obj_new_deviate();
    obj_deviate_t *cur = obj_new_deviate();
    dlq_hdr_t que;
    dlq_createSQue(&que);
    // The queue stands for the deviates accepted so far, and cur is the candidate compared with
    // them. It is kept out of the queue, otherwise it would be compared with itself and every
    // property it has would clash.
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
    // Has the same argument as the queued deviate but a property that one lacks. Two add deviates
    // are therefore compatible as long as their properties differ. The queue still holds only the
    // old deviate, because the check does not enqueue what it is given.
    obj_deviate_t *fresh = obj_new_deviate();
    fresh->arg = OBJ_DARG_ADD;
    qmx_set_error(&fresh->maxelems_tkerr, mod_, 11, 1);
    EXPECT_EQ(check_deviate_conflicts(nullptr, mod_, fresh, &que), NO_ERR);
    // These two never entered the queue, so they are freed directly. The old deviate has to be
    // unlinked before it is freed, or the queue would be left pointing at released memory.
    obj_free_deviate(fresh);
    obj_free_deviate(cur);
    obj_free_deviate(dlq_dequeRec<obj_deviate_t>(&que));
}

TEST_F(DeviationRead, UnknownArgumentIsReportedAndItsBlockStillRead) {
    // The description after the unknown deviate tests the recovery. If the block of the bad
    // deviate were not read to its own closing brace, its contents would be taken for
    // sub-statements of the deviation and the cursor would not end up before END.
    Read r = read("deviation /m:x { deviate change { units s; } description d; }");
    EXPECT_EQ(r.res, ERR_WRONG_TOKEN_VALUE) << r.log;
    EXPECT_TRUE(r.logged("\nError: invalid deviate-stmt argument 'change'")) << r.log;
    EXPECT_TRUE(r.logged("Expected: add, replace, delete, or not-supported")) << r.log;
    EXPECT_EQ(r.next, "END");
    EXPECT_EQ(count(), 0u);
}

// Reading goes on after the first error so that the cursor reaches the end of the statement, while
// the error is kept and returned. A valid tail must not turn the result back into NO_ERR, and the
// deviation is not stored.
TEST_F(DeviationRead, StrayStatementsAreReportedAndRemembered) {
    // An unknown bare word gives a wrong value, while a quoted string where a keyword belongs
    // gives a wrong token type. The last three rows repeat a statement that may occur once, at the
    // level of the deviation and inside a deviate.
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
    // The texts stop after the target, after the opening brace and inside a deviate block, one for
    // each level of the reading. The helper read() cannot be used, because the END it appends
    // would give the parser one more token.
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
    // The range has a lower bound and nothing after the dots, so the type itself is invalid.
    Read r = read("deviation /m:x { deviate replace { type int8 { range \"1..\"; } } }");
    EXPECT_NE(r.res, NO_ERR) << r.log;
    EXPECT_EQ(count(), 0u);
    // The deviation is gone from the queue, so the flag on the module is what still tells later
    // steps that a deviation's type failed.
    EXPECT_TRUE(mod_->flags & QMX_FL_DEV_TYPE_FAILED);
}

TEST_F(DeviationRead, StatementOrderRecordWhileTheModuleKeepsOrder) {
    // The order record is made only in this mode, so it has to be switched on before the read.
    mod_->stmtmode = true;
    Read r = read("deviation /m:x { deviate not-supported; }");
    ASSERT_EQ(r.res, NO_ERR);
    auto *stmt = dlq_firstRec<yang_stmt_t>(&mod_->stmtQ);
    ASSERT_NE(stmt, nullptr);
    EXPECT_EQ(stmt->kind, YANG_ST_DEVIATION);
    // The record points to the very deviation in the module's queue and is not a copy. The order
    // queue is therefore cleaned below while that deviation still exists.
    EXPECT_EQ(stmt->def, first());
    yang_clean_stmtQ(&mod_->stmtQ);
}

TEST_F(DeviationRead, MissingArguments) {
    // The cursor is never placed on the first token here: the arguments are to be refused before
    // any token is read.
    YangChain ch("deviation /m:x;", mod_);
    EXPECT_EQ(yang_obj_consume_deviation(pcb_, nullptr, mod_), ERR_MISSING_PARAMETER);
    EXPECT_EQ(yang_obj_consume_deviation(pcb_, ch.tkc, nullptr), ERR_MISSING_PARAMETER);
}

// ================================================================== application

using yang_module_fixture::Loaded;
using yang_module_fixture::ModuleText;

obj_template_t *child(dlq_hdr_t *que, const std::string &name) {
    // Compares local names only and returns the first match. A null queue is treated as empty,
    // which lets node() step past a leaf, where there may be no child queue. Objects marked as
    // deleted are returned too, and tests depend on that to look at their flags.
    for (auto *obj = que ? dlq_firstRec<obj_template_t>(que) : nullptr; obj; obj = dlq_nextRec(obj)) {
        if (S(obj_get_name(obj)) == name) {
            return obj;
        }
    }
    return nullptr;
}

// A path of names from the module's top level.
obj_template_t *node(qmx_module_t *mod, std::initializer_list<const char *> path) {
    // For {"c", "z"} the search starts in the module's top-level queue, finds c, switches to the
    // queue of c's children and finds z there. A missing name at any level gives null, and so does
    // an empty path.
    obj_template_t *obj = nullptr;
    dlq_hdr_t *que = &mod->datadefQ;
    for (const char *name : path) {
        obj = child(que, name);
        if (!obj) {
            return nullptr;
        }
        que = obj_get_datadefQ(obj);
    }
    return obj;
}

// Fixture for loading whole modules with their deviations applied. savedevQ_ links the two loading
// steps: load_deviation_module() fills it, and load_target() passes it on so that a target can
// take what points into it. The deviation module therefore has to be loaded before its targets.
class DeviationApply : public ModuleText {
protected:
    void SetUp() override {
        ModuleText::SetUp();
        dlq_createSQue(&savedevQ_);
        load_root();
    }

    // Expressions are checked from the library's generic root object.
    void load_root() {
        // The cached root is a pointer into this module, not a copy, so it is valid only as long
        // as the module stays loaded. Each path that unloads modules in this fixture's helpers
        // clears the cache first and loads the root again if more loading follows.
        Loaded own = load_file("tesk-qmx");
        ASSERT_NE(own.mod, nullptr) << own.log;
        obj_template_t *root = child(&own.mod->datadefQ, "root");
        ASSERT_NE(root, nullptr);
        qmx_set_cached_obj(QMX_CACHED_GEN_ROOT, root);
    }

    // Forgets every module but the library's own.
    void reset() {
        // The order matters: the pointer is dropped while its module still exists, then the
        // modules go, then a new root is cached. Without the last step the next load would have no
        // root for its expressions. Files already written stay usable, and savedevQ_ is not
        // touched.
        qmx_set_cached_obj(QMX_CACHED_GEN_ROOT, nullptr);
        forget();
        load_root();
    }
    void TearDown() override {
        qmx_set_cached_obj(QMX_CACHED_GEN_ROOT, nullptr);
        // Releases what no target has taken, for instance when a test stops early or never loads
        // the target. It runs before the modules are unloaded.
        qmx_clean_save_deviationsQ(&savedevQ_);
        forget();
        ModuleText::TearDown();
    }

    // Module "m" with the body, its deviations applied.
    Loaded load_m(const std::string &body, log_debug_t level = LOG_DEBUG_INFO) {
        return load("m", module("m", body), level);
    }

    // Loads deviation module NAME (written before) so that its deviations are saved.
    Loaded load_deviation_module(const std::string &name, bool hidden = false) {
        Loaded out;
        {
            tesk_test::LogCapture log(LOG_DEBUG_DEBUG);
            // Both calls save into the same queue. The hidden form differs in what the target
            // shows afterwards: the deviation applies, but the deviation module is not entered in
            // the target's devmodlist.
            out.res = hidden ? qmxmod_load_hidden_deviation(tesk_test::X(name.c_str()), &savedevQ_)
                             : qmxmod_load_deviation(tesk_test::X(name.c_str()), &savedevQ_);
            out.log = log.text();
        }
        // The load calls return only a status, so the module is fetched by name, with the lookup
        // for deviation modules and not the one for ordinary modules. Tests keep the pointer to
        // watch its deviationQ empty as the targets load.
        qmx_module_t *devmod = qmx_find_deviation_module(tesk_test::X(name.c_str()));
        out.mod = devmod;
        return out;
    }

    // Loads NAME (written before) with the saved deviations, which are then applied.
    Loaded load_target(const std::string &name, log_debug_t level = LOG_DEBUG_DEBUG) {
        Loaded r;
        {
            tesk_test::LogCapture log(level);
            r.res = qmxmod_load_module(tesk_test::X(name.c_str()), nullptr, &savedevQ_, &r.mod);
            r.log = log.text();
        }
        // After a failed load tests get a null module, whatever the call left in the pointer, so
        // that they do not inspect a module that was not accepted.
        if (r.res != NO_ERR) {
            r.mod = nullptr;
        }
        return r;
    }

    int yanglint_files(const std::vector<std::string> &names) {
        // Passes the directory of the written modules as the search path, so that imports are
        // found, and then each named file in the given order. The program's exit status is
        // returned, and 0 means that it accepted them all.
        std::vector<std::string> args{"yanglint", "-p", p("mods")};
        for (const auto &n : names) {
            args.push_back(p("mods/" + n + ".yang"));
        }
        return tesk_test::run_program(args);
    }

    dlq_hdr_t savedevQ_;
};

// The tests rely on what each node has and lacks. Leaf y has a default but no units, z has
// neither, v has units and a must, k is a key, and l has a limit of 9. So units can be added to z
// but not to v, and a default can be replaced on y but not on z.
constexpr const char *LIST_BODY =
    "  list l {\n    key k;\n    max-elements 9;\n    leaf k { type string; }\n"
    "    leaf v { type int8; units s; must \"../k\"; }\n  }\n"
    "  container c {\n    leaf y { type int8; default 3; }\n    leaf z { type string; }\n  }\n";

TEST_F(DeviationApply, NotSupportedDisablesALeafAndRefusesAKey) {
    Loaded r =
        load_m(std::string(LIST_BODY) + "  deviation /m:c/m:z { deviate not-supported; }", LOG_DEBUG_DEBUG2);
    ASSERT_EQ(r.res, NO_ERR) << r.log;
    obj_template_t *z = node(r.mod, {"c", "z"});
    ASSERT_NE(z, nullptr);
    // The object is marked and stays in the tree, which is why node() still finds it. Code that
    // walks the children has to look at the flags.
    EXPECT_TRUE(z->flags & OBJ_FL_DELETED);
    // The two flags are read together. A clear ENABLED bit alone could also mean that nobody has
    // looked yet; with ENABLE_CHECKED set it means disabled.
    EXPECT_TRUE(z->flags_two & OBJ_FL2_ENABLE_CHECKED);
    EXPECT_FALSE(z->flags_two & OBJ_FL2_ENABLED) << "disabled";
    EXPECT_TRUE(r.logged("\nDeviation caused deletion of object m:z")) << r.log;
    EXPECT_TRUE(r.logged("\nRechecking m:c after applying deviation(s) to child")) << r.log;
    EXPECT_FALSE(node(r.mod, {"c", "y"})->flags & OBJ_FL_DELETED);
    if (has_yanglint()) {
        EXPECT_EQ(yanglint("m"), 0);
    }

    // Both halves load a module called m, so the first has to be forgotten before the second text
    // can be loaded under the same name.
    reset();
    Loaded key = load_m(std::string(LIST_BODY) + "  deviation /m:l/m:k { deviate not-supported; }");
    EXPECT_EQ(key.res, ERR_INVALID_DEVIATE_SUB_CLAUSE) << key.log;
    EXPECT_TRUE(key.logged("\nError: cannot remove key leaf m:k")) << key.log;
    if (has_yanglint()) {
        EXPECT_NE(yanglint("m"), 0) << "the peer refuses a removed key too";
    }
}

// The musts of a leaf a uses copies are shared copies of the grouping's: they read its tokens
// through a view in their own block and borrow its texts. A deviation that deletes one frees
// only the copy, one that adds a must gives the copy a block of its own, and unloading frees
// each block once (the sanitizer build checks the reads and the frees).
TEST_F(DeviationApply, DeviationsOfCopiedMustsFreeOnlyTheCopy) {
    Loaded r = load_m(
        "  grouping g {\n    leaf v { type int8; must \"../k\" { error-message \"need k\"; } must \". > 0\"; "
        "}\n"
        "  }\n  list l {\n    key k;\n    leaf k { type string; }\n    uses g;\n  }\n"
        "  deviation /m:l/m:v { deviate delete { must \"../k\"; } }\n"
        "  deviation /m:l/m:v { deviate add { must \". < 9\"; } }\n");
    ASSERT_EQ(r.res, NO_ERR) << r.log;
    grp_template_t *g = dlq_firstRec<grp_template_t>(&r.mod->groupingQ);
    ASSERT_NE(g, nullptr);
    obj_template_t *gv = child(&g->datadefQ, "v");
    obj_template_t *v = node(r.mod, {"l", "v"});
    ASSERT_NE(gv, nullptr);
    ASSERT_NE(v, nullptr);
    std::vector<std::string> exprs;
    for (xpath_pcb_t *must = obj_first_pcb(obj_get_mustQ(v)); must; must = obj_next_pcb(must)) {
        exprs.push_back(S(must->expr));
        EXPECT_EQ(must->validate_status, NO_ERR) << S(must->expr);
        EXPECT_EQ(must->eval, nullptr);
        EXPECT_EQ(must->ext, nullptr);
    }
    // The copy starts with "../k" and ". > 0". The delete takes out the first and the add puts ".
    // < 9" at the end, so the order of the survivors is kept.
    EXPECT_EQ(exprs, (std::vector<std::string>{". > 0", ". < 9"}));
    xpath_pcb_t *copied = obj_first_pcb(obj_get_mustQ(v));
    // The grouping still has both musts, so its ". > 0" is the second one, while in the copy it
    // has moved up to first place. Comparing the two firsts would pair different expressions.
    xpath_pcb_t *source = obj_next_pcb(obj_first_pcb(obj_get_mustQ(gv)));
    ASSERT_NE(copied, nullptr);
    ASSERT_NE(source, nullptr);
    EXPECT_TRUE(copied->borrowed);
    EXPECT_TRUE(copied->view_inline);
    // Compares addresses, not text: the copy uses the source's string itself. The grouping must
    // therefore outlive the copy.
    EXPECT_EQ(copied->expr, source->expr);
    ASSERT_NE(copied->tokens, nullptr);
    ASSERT_NE(source->tokens, nullptr);
    // The two chains are separate records, yet their queues begin with the same token. Each reader
    // has its own cursor over one set of tokens, so walking the copy does not move the source's
    // position.
    EXPECT_NE(copied->tokens, source->tokens);
    EXPECT_EQ(dlq_firstRec<tk_token_t>(&copied->tokens->tkQ), dlq_firstRec<tk_token_t>(&source->tokens->tkQ));
    // The deleted must was a copy of this one. Its error message is still readable in the
    // grouping, so freeing the copy did not release the borrowed text.
    EXPECT_EQ(S(xpath_errinfo_of(obj_first_pcb(obj_get_mustQ(gv)))->error_message), "need k");
    EXPECT_FALSE(obj_next_pcb(copied)->borrowed) << "an added must is a block of its own";
}

// The rare members of a leaf (units, default, reference) live in a side record. A copy made by
// uses holds what its source held (units and reference borrowed, the default a copy of its
// own); a refine or a deviation changes only the copy it targets, a leaf with none of them has
// no record, and unloading frees each text once (the sanitizer build checks the frees).
TEST_F(DeviationApply, LeafSideRecordsOfCopiesChangeOnlyTheirTarget) {
    Loaded r = load_m(
        "  grouping g {\n    leaf u { type int8; units s; default 1; reference \"rfc\"; }\n"
        "    leaf p { type int8; }\n  }\n"
        "  container c { uses g; }\n"
        "  container c2 { uses g { refine u { default 2; reference \"late\"; } } }\n"
        "  container c3 { uses g; }\n"
        "  deviation /m:c/m:u { deviate replace { units ms; default 5; } }\n"
        "  deviation /m:c/m:p { deviate add { units ms; default 7; } }\n");
    ASSERT_EQ(r.res, NO_ERR) << r.log;
    grp_template_t *g = dlq_firstRec<grp_template_t>(&r.mod->groupingQ);
    ASSERT_NE(g, nullptr);
    obj_template_t *gu = child(&g->datadefQ, "u");
    obj_template_t *gp = child(&g->datadefQ, "p");
    ASSERT_TRUE(gu && gp);
    // Reference texts are kept only when the library is set to save descriptions. Without that
    // setting the loop expects every reference to be absent, whatever the table says.
    const bool refs = qmx_get_save_descriptions();
    // Spells an absent text "<null>", and the comparisons below count on S giving the same for a
    // null pointer. That way missing and empty strings stay distinct.
    auto text = [](const char *t) { return std::string(t ? t : "<null>"); };
    struct Case {
        obj_template_t *obj;
        const char *units;
        const char *defval;
        const char *ref;
    };
    // Each row starts from the grouping's values and overlays one change. For c/u the deviation
    // sets units and default and leaves the reference. For c2/u the refine sets default and
    // reference and leaves the units. The first and fourth rows show that neither change reached
    // the source or another copy.
    const Case cases[] = {
        {gu, "s", "1", "rfc"},
        {node(r.mod, {"c", "u"}), "ms", "5", "rfc"},
        {node(r.mod, {"c2", "u"}), "s", "2", "late"},
        {node(r.mod, {"c3", "u"}), "s", "1", "rfc"},
        {node(r.mod, {"c", "p"}), "ms", "7", nullptr},
    };
    for (const Case &c : cases) {
        ASSERT_NE(c.obj, nullptr);
        SCOPED_TRACE(S(obj_get_name(c.obj->parent)) + "/" + S(obj_get_name(c.obj)));
        const obj_leaf_t *leaf = c.obj->def.leaf;
        EXPECT_EQ(S(obj_leaf_units(leaf)), text(c.units));
        EXPECT_EQ(S(obj_leaf_defval(leaf)), text(c.defval));
        EXPECT_EQ(S(obj_leaf_ref(leaf)), refs ? text(c.ref) : "<null>");
    }
    const obj_leaf_t *c3u = node(r.mod, {"c3", "u"})->def.leaf;
    // Addresses are compared on purpose. Equal text would not show who owns the string, and
    // ownership decides what unloading may free.
    EXPECT_EQ(obj_leaf_units(c3u), obj_leaf_units(gu->def.leaf)) << "borrowed";
    EXPECT_EQ(obj_leaf_ref(c3u), obj_leaf_ref(gu->def.leaf)) << "borrowed";
    EXPECT_NE(obj_leaf_defval(c3u), obj_leaf_defval(gu->def.leaf)) << "a copy of its own";
    // The copy c/p got a side record from the deviation, but neither the grouping's leaf nor the
    // copy in c3 did. The record is made for the target alone.
    EXPECT_EQ(gp->def.leaf->more, nullptr);
    EXPECT_EQ(node(r.mod, {"c3", "p"})->def.leaf->more, nullptr);
    if (has_yanglint()) {
        EXPECT_EQ(yanglint("m"), 0);
    }
}

TEST_F(DeviationApply, DeviationsOfOneLeafMergeAndApply) {
    // Two deviations name z with different properties, so they merge instead of clashing, and both
    // properties must arrive. For y, default and type are replaced by one deviate. For v, units
    // and must are both deleted, which requires the values to match what LIST_BODY gives it.
    Loaded r = load_m(std::string(LIST_BODY) +
                          "  deviation /m:c/m:z { deviate add { units ms; } }\n"
                          "  deviation /m:c/m:z { deviate add { default abc; } }\n"
                          "  deviation /m:l { deviate replace { max-elements 4; } }\n"
                          "  deviation /m:c/m:y { deviate replace { default 5; type int16; } }\n"
                          "  deviation /m:l/m:v { deviate delete { units s; must \"../k\"; } }",
                      LOG_DEBUG_DEBUG3);
    ASSERT_EQ(r.res, NO_ERR) << r.log;
    obj_template_t *z = node(r.mod, {"c", "z"});
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(S(obj_leaf_units(z->def.leaf)), "ms");
    EXPECT_EQ(S(obj_leaf_defval(z->def.leaf)), "abc");
    EXPECT_TRUE(r.logged("\napply_dev: adding units to target obj m:z")) << r.log;
    EXPECT_TRUE(r.logged("\napply_dev: adding default to targetobj m:z")) << r.log;
    obj_template_t *l = node(r.mod, {"l"});
    // The limit was 9 in the list's own definition, so 4 can only come from the deviation.
    EXPECT_EQ(l->def.list->maxelems, 4u);
    EXPECT_TRUE(r.logged("\nRechecking m:l after applying deviation(s)")) << r.log;
    obj_template_t *y = node(r.mod, {"c", "y"});
    EXPECT_EQ(S(obj_leaf_defval(y->def.leaf)), "5");
    EXPECT_EQ(typ_get_basetype(y->def.leaf->typdef), QMX_BT_INT16);
    obj_template_t *v = node(r.mod, {"l", "v"});
    EXPECT_EQ(obj_leaf_units(v->def.leaf), nullptr);
    EXPECT_TRUE(dlq_isEmpty(obj_get_mustQ(v)));
    EXPECT_TRUE(dlq_isEmpty(&r.mod->deviationQ)) << "applied deviations are freed";
    if (has_yanglint()) {
        EXPECT_EQ(yanglint("m"), 0);
    }
}

// A deviate add hands its extension usages to the target, which makes the queue for them
// when it had none and appends to it when it had some; both stay the target's to free.
TEST_F(DeviationApply, AddedUsagesMoveToTheirTarget) {
    Loaded r = load_m(std::string(LIST_BODY) +
                      "  extension note { argument text; }\n"
                      "  leaf noted { type string; m:note own; }\n"
                      "  deviation /m:c/m:z { deviate add { m:note added; } }\n"
                      "  deviation /m:noted { deviate add { m:note more; } }\n"
                      "  deviation /m:noted { deviate add { m:note last; } }");
    ASSERT_EQ(r.res, NO_ERR) << r.log;
    auto names = [](const obj_template_t *obj) {
        std::string out;
        for (auto *ai = dlq_firstRec<qmx_appinfo_t>(obj_appinfoQ(obj)); ai; ai = dlq_nextRec(ai)) {
            out += (out.empty() ? "" : " ") + S(ai->value);
        }
        return out;
    };
    obj_template_t *z = node(r.mod, {"c", "z"});
    ASSERT_NE(z, nullptr);
    // LIST_BODY gives z no extension usage, so this is the case where the queue has to be made
    // first. The leaf noted already has one and covers appending.
    EXPECT_EQ(names(z), "added");
    EXPECT_EQ(node(r.mod, {"c", "y"})->substmt, nullptr) << "a node no deviation names makes no record";
    // The leaf's own usage comes first, followed by those of the deviations in the order they are
    // written.
    EXPECT_EQ(names(node(r.mod, {"noted"})), "own more last");
    EXPECT_TRUE(dlq_isEmpty(&r.mod->deviationQ)) << "applied deviations are freed";
    if (has_yanglint()) {
        EXPECT_EQ(yanglint("m"), 0);
    }
    // Unloads the module within the test body, so usages that have changed owner are released
    // here.
    reset();
}

TEST_F(DeviationApply, TwoDeviationsOfOneTargetWithUnitsClash) {
    // Either deviation would be valid alone, since z has no units. It is merging the two for one
    // target that brings units together twice, with the same message as for two deviates inside
    // one deviation.
    Loaded r = load_m(std::string(LIST_BODY) +
                      "  deviation /m:c/m:z { deviate add { units ms; } }\n"
                      "  deviation /m:c/m:z { deviate add { units s; } }");
    EXPECT_EQ(r.res, ERR_INVALID_DEVIATE_SUB_CLAUSE) << r.log;
    EXPECT_TRUE(r.logged("\nError: 'units' deviate-stmt already entered on line")) << r.log;
}

// Each deviate is checked against its target before anything changes; a failed check
// drops the deviate and fails the module.
TEST_F(DeviationApply, DeviatesThatDoNotFitTheirTarget) {
    // The rows follow a few rules. What is added must be absent. What is replaced or deleted must
    // be present, and a deleted value must also match: v has units s, so deleting units ms fails.
    // Besides that, the property has to suit the kind of node, so a leaf takes no min-elements.
    struct Case {
        const char *deviation;
        const char *message;
        bool peer_accepts = false;
    } cases[] = {
        {"deviation /m:l/m:v { deviate add { must \"../k\"; } }",
         "\nError: 'must ../k' must not exist in deviate target '/m:l/m:v'",
         // Known difference: yanglint adds a must the target already has; here a must that
         // is there already cannot be added again.
         true},
        {"deviation /m:l/m:v { deviate delete { must \"../v\"; } }",
         "\nError: 'must ../v' must exist in deviate target '/m:l/m:v'"},
        {"deviation /m:c { deviate replace { type string; } }",
         "\nError: target '/m:c' is a 'container': type-stmt not allowed"},
        {"deviation /m:l/m:v { deviate add { units ms; } }",
         "\nError: 'units' must not exist in deviate target '/m:l/m:v'"},
        {"deviation /m:c/m:z { deviate replace { units ms; } }",
         "\nError: 'units' must exist in deviate target '/m:c/m:z'"},
        {"deviation /m:l/m:v { deviate delete { units ms; } }",
         "\nError: 'units' value 'ms' must match in deviate target '/m:l/m:v'"},
        {"deviation /m:c/m:y { deviate add { default 4; } }",
         "\nError: 'default' must not exist in deviate target '/m:c/m:y'"},
        {"deviation /m:c/m:z { deviate delete { default 4; } }",
         "\nError: 'default' must exist in deviate target '/m:c/m:z'"},
        {"deviation /m:l { deviate add { default 4; } }",
         "\nError: target '/m:l' is a 'list': default-stmt not allowed"},
        {"deviation /m:l/m:k { deviate add { config false; } }",
         "\nError: leaf m:k is a key; cannot change config to false"},
        {"deviation /m:c { deviate add { mandatory true; } }",
         "\nError: target '/m:c' is a 'container': mandatory-stmt not allowed"},
        {"deviation /m:c/m:y { deviate add { min-elements 1; } }",
         "\nError: target '/m:c/m:y' is a 'leaf': min-elements-stmt not allowed"},
        {"deviation /m:c/m:y { deviate add { unique \"a\"; } }",
         "\nError: target '/m:c/m:y' is a 'leaf': unique-stmt not allowed"},
        {"deviation /m:l { deviate delete { unique \"v\"; } }",
         "\nError: 'unique v' must exist in deviate target '/m:l'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.deviation);
        reset();
        Loaded r = load_m(std::string(LIST_BODY) + "  " + c.deviation);
        EXPECT_EQ(r.res, ERR_INVALID_DEVIATE_SUB_CLAUSE) << r.log;
        EXPECT_TRUE(r.logged(c.message)) << r.log;
        EXPECT_TRUE(r.logged("error(347)")) << r.log;
        if (has_yanglint()) {
            // Compares two truths: whether the peer accepted the module and whether the table says
            // it should. A row marked true thus fails if the peer starts refusing it, so the known
            // difference cannot go stale unnoticed.
            EXPECT_EQ(yanglint("m") == 0, c.peer_accepts);
        }
    }
}

TEST_F(DeviationApply, UnknownTargetFailsTheModule) {
    Loaded r = load_m(std::string(LIST_BODY) + "  deviation /m:c/m:nothing { deviate not-supported; }");
    // Only failure as such is required, not one particular status. The log must name the missing
    // node so that the user can find the statement.
    EXPECT_NE(r.res, NO_ERR) << r.log;
    EXPECT_TRUE(r.logged("nothing")) << r.log;
}

// Deviations in a module loaded the ordinary way that target other modules are left out, and
// a warning per deviation says so; its own deviation applies. Loaded in deviation mode the
// same module changes the other modules and nothing is warned about.
TEST_F(DeviationApply, DeviationsOfOtherModulesInAnOrdinaryModuleAreWarnedAboutAndLeftOut) {
    write("t1", module("t1", "  leaf a { type string; units s; }"));
    write("t2", module("t2", "  container k { leaf x { type int8; } }"));
    const std::string imports = "  import t1 { prefix t1; }\n  import t2 { prefix t2; }\n";
    // The same text goes into the ordinary module m and later into the deviation module d, so the
    // way of loading is what makes the difference between the two halves.
    const std::string devs =
        "  deviation /t1:a { deviate replace { units ms; } }\n"
        "  deviation /t2:k/t2:x { deviate not-supported; }\n";
    Loaded r =
        load("m",
             module("m", std::string(LIST_BODY) + devs + "  deviation /m:c/m:z { deviate not-supported; }",
                    "1.1", imports),
             LOG_DEBUG_WARN);
    ASSERT_EQ(r.res, NO_ERR) << r.log;
    EXPECT_TRUE(node(r.mod, {"c", "z"})->flags & OBJ_FL_DELETED);
    qmx_module_t *t1 = qmx_find_module(tesk_test::X("t1"), nullptr);
    qmx_module_t *t2 = qmx_find_module(tesk_test::X("t2"), nullptr);
    ASSERT_NE(t1, nullptr);
    ASSERT_NE(t2, nullptr);
    EXPECT_EQ(S(obj_leaf_units(node(t1, {"a"})->def.leaf)), "s");
    EXPECT_FALSE(node(t2, {"k", "x"})->flags & OBJ_FL_DELETED);
    for (const char *line :
         {"\nWarning: deviation '/t1:a' in module 'm' targets module 't1' and is not applied;"
          " load 'm' in deviation mode to apply it",
          "\nWarning: deviation '/t2:k/t2:x' in module 'm' targets module 't2' and is not "
          "applied; load 'm' in deviation mode to apply it"}) {
        EXPECT_EQ(yang_module_fixture::count(r.log, line), 1u) << r.log;
    }
    // Together with the two exact lines above, a total of 2 shows that the module's own deviation,
    // the one on z, caused no warning.
    EXPECT_EQ(yang_module_fixture::count(r.log, "\nWarning: deviation"), 2u) << r.log;

    // t1 and t2 were loaded as imports of m, unchanged. They have to be forgotten, because a saved
    // deviation is applied while its target loads. Their files are still there for load_target().
    reset();
    write("d", module("d", devs, "1.1", imports));
    Loaded dev = load_deviation_module("d");
    ASSERT_EQ(dev.res, NO_ERR) << dev.log;
    for (const char *name : {"t1", "t2"}) {
        Loaded t = load_target(name, LOG_DEBUG_WARN);
        ASSERT_EQ(t.res, NO_ERR) << t.log;
        EXPECT_FALSE(t.logged("\nWarning: deviation")) << t.log;
    }
    EXPECT_EQ(S(obj_leaf_units(node(qmx_find_module(tesk_test::X("t1"), nullptr), {"a"})->def.leaf)), "ms");
    EXPECT_TRUE(node(qmx_find_module(tesk_test::X("t2"), nullptr), {"k", "x"})->flags & OBJ_FL_DELETED);
}

// A deviation module loaded first keeps its deviations until the modules they target load;
// each target module then takes over those that point into it.
TEST_F(DeviationApply, SavedDeviationsApplyWhenTheirTargetsLoad) {
    write("t1", module("t1", "  leaf a { type string; units s; }\n  leaf b { type string; }"));
    write("t2", module("t2", "  container k { leaf x { type int8; } }"));
    write("d", module("d",
                      "  deviation /t1:a { deviate replace { units ms; } }\n"
                      "  deviation /t2:k/t2:x { deviate not-supported; }",
                      "1.1", "  import t1 { prefix t1; }\n  import t2 { prefix t2; }\n"));
    Loaded dev = load_deviation_module("d");
    ASSERT_EQ(dev.res, NO_ERR) << dev.log;
    ASSERT_NE(dev.mod, nullptr);
    EXPECT_TRUE(dev.logged("\nSaving 2 deviations from deviation module 'd'")) << dev.log;
    // Importing t1 in d does not load it in deviation mode. If it did, the target would already be
    // in place before its deviations could be handed over.
    EXPECT_EQ(qmx_find_module(tesk_test::X("t1"), nullptr), nullptr) << "the targets are not loaded by it";

    Loaded t1 = load_target("t1");
    ASSERT_EQ(t1.res, NO_ERR) << t1.log;
    EXPECT_EQ(S(obj_leaf_units(node(t1.mod, {"a"})->def.leaf)), "ms");
    EXPECT_TRUE(t1.logged("\nAdding external deviation to '/t1:a', from 'd' to 't1'")) << t1.log;
    EXPECT_TRUE(qmx_string_in_list(tesk_test::X("d"), &t1.mod->devmodlist));
    // The deviations move one target at a time. The queue of d held two, the load of t1 took one
    // and leaves 1, and the load of t2 below empties it.
    EXPECT_EQ(dlq_count(&dev.mod->deviationQ), 1u) << "the deviation of t2 waits in d";

    Loaded t2 = load_target("t2");
    ASSERT_EQ(t2.res, NO_ERR) << t2.log;
    EXPECT_TRUE(node(t2.mod, {"k", "x"})->flags & OBJ_FL_DELETED);
    EXPECT_TRUE(dlq_isEmpty(&dev.mod->deviationQ));
    if (has_yanglint()) {
        EXPECT_EQ(yanglint_files({"t1", "t2", "d"}), 0);
    }
}

TEST_F(DeviationApply, ReplacementTypeNamedInTheDeviationModule) {
    write("t1", module("t1", "  leaf a { type string; }"));
    write("d", module("d",
                      "  typedef pct { type uint8 { range \"0..100\"; } }\n"
                      "  deviation /t1:a { deviate replace { type pct; } }",
                      "1.1", "  import t1 { prefix t1; }\n"));
    ASSERT_EQ(load_deviation_module("d").res, NO_ERR);
    Loaded t1 = load_target("t1");
    ASSERT_EQ(t1.res, NO_ERR) << t1.log;
    obj_template_t *a = node(t1.mod, {"a"});
    ASSERT_NE(a, nullptr);
    // The name pct exists only in d, and t1 does not import d. Reaching uint8 from the leaf in t1
    // shows that the type was resolved in the scope of the module that wrote the deviation.
    EXPECT_EQ(typ_get_basetype(a->def.leaf->typdef), QMX_BT_UINT8) << t1.log;
    EXPECT_TRUE(a->flags_two & OBJ_FL2_OWN_TYPDEF);
    if (has_yanglint()) {
        EXPECT_EQ(yanglint_files({"t1", "d"}), 0);
    }
}

TEST_F(DeviationApply, ReplacementTypeFromAnImportOfTheDeviationModule) {
    write("t1", module("t1", "  leaf a { type string; }"));
    // The prefix inet is declared in d and unknown in t1, so the type can be found only through
    // the imports of d.
    write("d", module("d", "  deviation /t1:a { deviate replace { type inet:port-number; } }", "1.1",
                      "  import t1 { prefix t1; }\n  import ietf-inet-types { prefix inet; }\n"));
    ASSERT_EQ(load_deviation_module("d").res, NO_ERR);
    Loaded t1 = load_target("t1", LOG_DEBUG_DEBUG4);
    ASSERT_EQ(t1.res, NO_ERR) << t1.log;
    EXPECT_EQ(typ_get_basetype(node(t1.mod, {"a"})->def.leaf->typdef), QMX_BT_UINT16) << t1.log;
    // The import loaded for the re-check is taken out again; its records stay until clean-up.
    EXPECT_TRUE(t1.logged("\nyang_obj: remove module 'ietf-inet-types'")) << t1.log;
    // A caller that loads t1 must not find another module loaded as a side effect. The leaf's type
    // still has to work after the removal, which is why the base type is checked above.
    EXPECT_EQ(qmx_find_module(tesk_test::X("ietf-inet-types"), nullptr), nullptr);
    EXPECT_NE(qmx_find_module(tesk_test::X("t1"), nullptr), nullptr);
}

TEST_F(DeviationApply, HiddenDeviationModuleIsNotListedInItsTarget) {
    write("t1", module("t1", "  leaf a { type string; units s; }"));
    write("d", module("d", "  deviation /t1:a { deviate replace { units ms; } }", "1.1",
                      "  import t1 { prefix t1; }\n"));
    ASSERT_EQ(load_deviation_module("d", true).res, NO_ERR);
    Loaded t1 = load_target("t1");
    ASSERT_EQ(t1.res, NO_ERR) << t1.log;
    EXPECT_EQ(S(obj_leaf_units(node(t1.mod, {"a"})->def.leaf)), "ms") << "applied all the same";
    // The ordinary deviation module in SavedDeviationsApplyWhenTheirTargetsLoad does appear in
    // this list, so its absence here is the effect of the hidden load.
    EXPECT_FALSE(qmx_string_in_list(tesk_test::X("d"), &t1.mod->devmodlist));
}

// A deviation module that is loaded again as an ordinary module only finds the targets of
// its deviations; applying them is left to the target modules.
TEST_F(DeviationApply, SavedDeviationModuleLoadedAgainOnlyFindsItsTargets) {
    write("t1", module("t1", "  leaf a { type string; units s; }"));
    write("d", module("d", "  deviation /t1:a { deviate replace { units ms; } }", "1.1",
                      "  import t1 { prefix t1; }\n"));
    ASSERT_EQ(load_deviation_module("d").res, NO_ERR);
    // Here d itself is loaded the ordinary way while its deviation is still waiting in savedevQ_.
    // The module must not take over its own saved deviation, which is what the last check on the
    // log rules out.
    Loaded again = load_target("d", LOG_DEBUG_DEBUG2);
    EXPECT_EQ(again.res, NO_ERR) << again.log;
    EXPECT_TRUE(again.logged("\nSkipping transfer deviations module 'd'")) << again.log;
    EXPECT_NE(qmx_find_module(tesk_test::X("t1"), nullptr), nullptr) << "loaded as d's import";
    EXPECT_FALSE(again.logged("from 'd' to 'd'")) << again.log;
}

TEST_F(DeviationApply, EntryPointsRefuseMissingArguments) {
    yang_pcb_t *pcb = yang_new_pcb();
    tk_chain_t *tkc = tk_new_chain();
    dlq_hdr_t que;
    dlq_createSQue(&que);
    EXPECT_EQ(apply_object_deviations(pcb, nullptr, nullptr), ERR_MISSING_PARAMETER);
    EXPECT_EQ(yang_obj_process_deleted(pcb, tkc, nullptr, &que), ERR_MISSING_PARAMETER);
    tk_free_chain(tkc);
    yang_free_pcb(pcb);
}

}  // namespace

namespace {

// A leaf that names a typedef keeps only the named part of its type record once it is read
// (built-in types keep the whole record). The trimmed record is what copies made by uses
// borrow, what a deviation replaces, and what unloading frees: each of these keeps working.
TEST_F(DeviationApply, NamedLeafTypesKeepOnlyTheirNamedPart) {
    // The leaves cover a plain reference, a prefixed one, a union member, a restriction at the
    // leaf and a type replaced by a deviation. All but r and the two built-in ones should end up
    // trimmed.
    write("t1", module("t1",
                       "  typedef pct { type uint8 { range \"0..100\"; } }\n"
                       "  grouping g {\n    leaf gp { type pct; }\n    leaf-list gl { type t1:pct; }\n"
                       "    leaf gu { type union { type pct; type string; } }\n  }\n"
                       "  container c { uses g; }\n"
                       "  leaf a { type pct { range \"1..10\"; } }\n"
                       "  leaf b { type string; }\n"
                       "  leaf r { type pct; }"));
    write("d", module("d", "  deviation /t1:r { deviate replace { type string; } }", "1.1",
                      "  import t1 { prefix t1; }\n"));
    ASSERT_EQ(load_deviation_module("d").res, NO_ERR);
    Loaded t1 = load_target("t1");
    ASSERT_EQ(t1.res, NO_ERR) << t1.log;
    struct Case {
        const char *parent;  // null at the top
        const char *name;
        bool trimmed;
        qmx_btype_t btyp;
    };
    // Trimming follows from the type a leaf ends up with. Leaf r names pct in its module, but the
    // deviation gives it the built-in string, so it is expected untrimmed like b. The union is
    // built in as well, although one of its members names a typedef.
    const Case cases[] = {
        {"c", "gp", true, QMX_BT_UINT8},      {"c", "gl", true, QMX_BT_UINT8},
        {"c", "gu", false, QMX_BT_UNION},     {nullptr, "a", true, QMX_BT_UINT8},
        {nullptr, "b", false, QMX_BT_STRING}, {nullptr, "r", false, QMX_BT_STRING},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        obj_template_t *obj = c.parent ? node(t1.mod, {c.parent, c.name}) : node(t1.mod, {c.name});
        ASSERT_NE(obj, nullptr);
        typ_def_t *typdef = obj_get_typdef(obj);
        ASSERT_NE(typdef, nullptr);
        EXPECT_EQ((typdef->flags & TYP_FL_NAMED_ONLY) != 0, c.trimmed);
        EXPECT_EQ(typ_get_basetype(typdef), c.btyp);
    }
    // the restriction written at the leaf stays in the leaf's own definition
    const typ_def_t *a = obj_get_typdef(node(t1.mod, {"a"}));
    // A named type with a restriction of its own has a further definition in newtyp. The range
    // "1..10" must be found there, in place of the typedef's "0..100".
    ASSERT_NE(a->def.named.newtyp, nullptr);
    EXPECT_EQ(S(typ_get_crange_con(a)->rangestr), "1..10");
    // the union's member that names a typedef is trimmed too
    typ_def_t *gu = obj_get_typdef(node(t1.mod, {"c", "gu"}));
    // The union lists pct first, so the first node is the member that names the typedef.
    auto *member = dlq_firstRec<typ_unionnode_t>(&typ_get_base_typdef(gu)->def.simple->unionQ);
    ASSERT_NE(member, nullptr);
    EXPECT_TRUE(member->typdef->flags & TYP_FL_NAMED_ONLY);
    EXPECT_EQ(typ_get_basetype(member->typdef), QMX_BT_UINT8);
    // a trimmed record never becomes another class
    typ_def_t *gp = obj_get_typdef(node(t1.mod, {"c", "gp"}));
    {
        tesk_test::LogCapture log(LOG_DEBUG_WRITE);
        // Both initialisers are run on a record that has only its named part, the first with a
        // built-in type. The record must come out with its class unchanged, since it has no room
        // for the members of another class.
        typ_init_simple(gp, QMX_BT_STRING);
        typ_init_typdef(gp);
        EXPECT_EQ(gp->tclass, TYP_CL_NAMED);
    }
    forget();  // unloads everything: the copies go before the grouping they borrow from
}

// Unrestricted leaves read the shared simple part; restricted ones, typedefs along a chain,
// refined grouping copies and a replaced type own theirs, and unloading frees each copy once.
TEST_F(DeviationApply, OnlyRestrictedTypesOwnASimplePart) {
    write("t1", module("t1",
                       "  typedef name { type string { length \"1..8\"; } }\n"
                       "  typedef alias { type name; }\n"
                       "  grouping g {\n    leaf gs { type string; }\n"
                       "    leaf gn { type alias { pattern \"[a-z]*\"; } }\n  }\n"
                       "  container c { uses g { refine gs { default x; } } }\n"
                       "  container c2 { uses g; }\n"
                       "  leaf plain { type string; }\n  leaf plain2 { type string; }\n"
                       "  leaf e { type enumeration { enum a; } }\n"
                       "  leaf dev { type string; }"));
    write("d", module("d", "  deviation /t1:dev { deviate replace { type string { length \"2..3\"; } } }",
                      "1.1", "  import t1 { prefix t1; }\n"));
    ASSERT_EQ(load_deviation_module("d").res, NO_ERR);
    Loaded t1 = load_target("t1");
    ASSERT_EQ(t1.res, NO_ERR) << t1.log;
    struct Case {
        std::vector<const char *> path;
        bool shared;  // of the definition that holds the simple part
    };
    // The leaf gs in c stays shared although its use is refined, because the refined default
    // belongs to the leaf and not to its type. An enumeration has its own list of names and so
    // cannot share. The copies of gn carry a pattern, and dev gets a length from the deviation.
    const Case cases[] = {
        {{"plain"}, true}, {{"plain2"}, true}, {{"c", "gs"}, true},  {{"c2", "gs"}, true},
        {{"e"}, false},    {{"dev"}, false},   {{"c", "gn"}, false}, {{"c2", "gn"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.back());
        obj_template_t *obj =
            c.path.size() == 1 ? node(t1.mod, {c.path[0]}) : node(t1.mod, {c.path[0], c.path[1]});
        ASSERT_NE(obj, nullptr);
        typ_def_t *typdef = obj_get_typdef(obj);
        // For a named type the simple part hangs on the definition that holds the restriction, one
        // step down in newtyp. A row for a named type without a restriction would have no such
        // definition and would stop at the assertion below.
        if (typdef->tclass == TYP_CL_NAMED) {
            typdef = typdef->def.named.newtyp;
        }
        ASSERT_NE(typdef, nullptr);
        EXPECT_EQ(typ_simple_is_shared(typdef), c.shared);
    }
    // The same address in both leaves proves that there is one shared part, not two equal ones.
    // Writing to it through one leaf would change every other leaf that shares it.
    EXPECT_EQ(obj_get_typdef(node(t1.mod, {"plain"}))->def.simple,
              obj_get_typdef(node(t1.mod, {"plain2"}))->def.simple);
    EXPECT_EQ(S(typ_get_rangestr(obj_get_typdef(node(t1.mod, {"dev"})))), "2..3");
    // The leaf itself adds only a pattern. Its length is found by following the chain from gn to
    // alias to name, where "1..8" is written.
    EXPECT_EQ(S(typ_get_rangestr(obj_get_typdef(node(t1.mod, {"c", "gn"})))), "1..8");
    // Typedefs are queued in the order of the text, so the first is name. Its length restriction
    // means that it must own its simple part, like the restricted leaves.
    typ_template_t *name = dlq_firstRec<typ_template_t>(&t1.mod->typeQ);
    ASSERT_NE(name, nullptr);
    EXPECT_FALSE(typ_simple_is_shared(&name->typdef));
    if (has_yanglint()) {
        EXPECT_EQ(yanglint_files({"t1", "d"}), 0);
    }
    forget();
}

}  // namespace
