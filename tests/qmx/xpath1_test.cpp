// The parser-evaluator over constants, functions, variables and errors, in value mode,
// parse mode and the skipped operands of decided and/or chains.

#include "xpath1.h"

#include <gtest/gtest.h>

#include <string>

#include "qmx.h"
#include "qmx/xpath_tree.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "ses.h"
#include "support/test_util.h"
#include "tk.h"
#include "xml_msg.h"
#include "xml_util.h"
#include "xpath1_fn.h"

namespace {

using tesk_test::LogCapture;
using tesk_test::S;
using tesk_test::X;
using xpath_tree::Outcome;

// Gives each test a fresh tree to evaluate against. Most tests go through tree_.eval, which
// returns status, result type and the result as text, so numbers, strings and booleans fit one
// table. Tests that need pools, logging or a message call the evaluator directly. As in any class,
// the members are destroyed in reverse order, the tree first.
class XPath1 : public ::testing::Test {
protected:
    tesk_test::AllocBalance balance_;
    xpath_tree::Tree tree_;
};

// The text is the result in string form whatever its type, so a boolean row expects "true" or
// "false".
struct ValueCase {
    const char *expr;
    xpath_restype_t type;
    const char *text;
};

// XPath 1.0 numbers are IEEE doubles: nothing traps or wraps, NaN is unequal to everything.
TEST_F(XPath1, ConstantsAndArithmetic) {
    // mod truncates and takes the sign of the left operand: -7 mod 3 is -7 - 3 * -2 = -1, and 7
    // mod -3 is 7 - -3 * -2 = 1. Ordering compares numbers even for two strings, so '10' < '9' is
    // 10 < 9, and 'abc' < 'abd' compares NaN with NaN; both are false. Against a boolean the other
    // side becomes boolean, so the non-empty 'x' equals true().
    const ValueCase cases[] = {
        {"1 + 2 * 3", XP_RT_NUMBER, "7"},
        {"7 div 2", XP_RT_NUMBER, "3.5"},
        {"-7 div 2", XP_RT_NUMBER, "-3.5"},
        {"-7 mod 3", XP_RT_NUMBER, "-1"},
        {"7 mod -3", XP_RT_NUMBER, "1"},
        {"5 mod 7", XP_RT_NUMBER, "5"},
        {"7 mod 0", XP_RT_NUMBER, "NaN"},
        {"5.5 mod 2", XP_RT_NUMBER, "1.5"},
        {"1 div 0", XP_RT_NUMBER, "Infinity"},
        {"-1 div 0", XP_RT_NUMBER, "-Infinity"},
        {"string(0 div 0)", XP_RT_STRING, "NaN"},
        {"--3", XP_RT_NUMBER, "3"},
        {"---3", XP_RT_NUMBER, "-3"},
        {"012", XP_RT_NUMBER, "12"},
        {"1.5", XP_RT_NUMBER, "1.5"},
        {".25 * 4", XP_RT_NUMBER, "1"},
        {"0.1 + 0.2 = 0.3", XP_RT_BOOLEAN, "false"},
        {"1000000 * 1000000", XP_RT_NUMBER, "1000000000000"},
        {"-9223372036854775808 div -1", XP_RT_NUMBER, "9223372036854775808"},
        {"9223372036854775807 + 1", XP_RT_NUMBER, "9223372036854775808"},
        {"(0 div 0) = (0 div 0)", XP_RT_BOOLEAN, "false"},
        {"(0 div 0) != (0 div 0)", XP_RT_BOOLEAN, "true"},
        {"(0 div 0) < 1 or (0 div 0) >= 1", XP_RT_BOOLEAN, "false"},
        {"number('a') = number('b')", XP_RT_BOOLEAN, "false"},
        {"number(' 12 ')", XP_RT_NUMBER, "12"},
        {"number('017')", XP_RT_NUMBER, "17"},
        {"number('0x1F')", XP_RT_NUMBER, "NaN"},
        {"number('1e3')", XP_RT_NUMBER, "NaN"},
        {"number('-.5')", XP_RT_NUMBER, "-0.5"},
        {"' 12 ' + 1", XP_RT_NUMBER, "13"},
        {"'10' < '9'", XP_RT_BOOLEAN, "false"},
        {"'abc' < 'abd'", XP_RT_BOOLEAN, "false"},
        {"1 < '2'", XP_RT_BOOLEAN, "true"},
        {"1 < 'abc'", XP_RT_BOOLEAN, "false"},
        {"'a' = 'a'", XP_RT_BOOLEAN, "true"},
        {"1 = '1'", XP_RT_BOOLEAN, "true"},
        {"'1.0' = 1", XP_RT_BOOLEAN, "true"},
        {"true() = 'x'", XP_RT_BOOLEAN, "true"},
        {"1 div 3 * 3", XP_RT_NUMBER, "1"},
        {"string(1 div 3)", XP_RT_STRING, "0.3333333333333333"},
        {"string(-0.000001)", XP_RT_STRING, "-0.000001"},
        {"string(1000000000 * 1000000000 * 1000)", XP_RT_STRING, "1000000000000000000000"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expr);
        const Outcome out = tree_.eval(c.expr);
        EXPECT_EQ(out.res, NO_ERR);
        EXPECT_EQ(out.type, c.type);
        // Comparing text also pins the rounding. 9223372036854775807 has no exact double and
        // becomes ...808; adding 1 is then too small to change it. 0.1 + 0.2 is slightly above
        // 0.3, so that equality is false.
        EXPECT_EQ(out.text, c.text);
    }
}

TEST_F(XPath1, StringFunctionsCountCharacters) {
    // substring rounds start and length, then keeps positions from start up to, not including,
    // their sum. For 1.5 and 2.6 that is 2 up to 5, giving "234"; for 0 and 3 it is 0 up to 3, and
    // as positions begin at 1 this gives "12". A NaN bound, also from adding opposite infinities,
    // keeps nothing. Positions count characters, so the two-byte é is one. In translate the first
    // mapping of a repeated character wins, and one without a counterpart is deleted.
    const ValueCase cases[] = {
        {"substring('12345', 1.5, 2.6)", XP_RT_STRING, "234"},
        {"substring('12345', 0 div 0, 3)", XP_RT_STRING, ""},
        {"substring('12345', 2, 3)", XP_RT_STRING, "234"},
        {"substring('12345', 0, 3)", XP_RT_STRING, "12"},
        {"substring('12345', 7)", XP_RT_STRING, ""},
        {"substring('12345', 2)", XP_RT_STRING, "2345"},
        {"substring('12345', -42, 1 div 0)", XP_RT_STRING, "12345"},
        {"substring('12345', -1 div 0, 1 div 0)", XP_RT_STRING, ""},
        {"substring('a\xc3\xa9"
         "b', 2, 1)",
         XP_RT_STRING, "\xc3\xa9"},
        {"string-length('a\xc3\xa9"
         "b')",
         XP_RT_NUMBER, "3"},
        {"translate('abcabc', 'ab', 'A')", XP_RT_STRING, "AcAc"},
        {"translate('\xc3\xa9t\xc3\xa9', '\xc3\xa9', 'e')", XP_RT_STRING, "ete"},
        {"translate('aaa', 'aa', 'xy')", XP_RT_STRING, "xxx"},
        {"normalize-space('  a   b  ')", XP_RT_STRING, "a b"},
        {"concat('a', 1, true())", XP_RT_STRING, "a1true"},
        {"contains('abc', '')", XP_RT_BOOLEAN, "true"},
        {"starts-with('abc', 'abcd')", XP_RT_BOOLEAN, "false"},
        {"substring-before('a/b/c', '/')", XP_RT_STRING, "a"},
        {"substring-after('a/b/c', '/')", XP_RT_STRING, "b/c"},
        {"substring-after('abc', '')", XP_RT_STRING, "abc"},
        {"round(2.5)", XP_RT_NUMBER, "3"},
        {"round(-2.5)", XP_RT_NUMBER, "-2"},
        {"round(-0.4)", XP_RT_NUMBER, "0"},
        {"floor(-1.5)", XP_RT_NUMBER, "-2"},
        {"ceiling(1.2)", XP_RT_NUMBER, "2"},
        {"floor(7)", XP_RT_NUMBER, "7"},
        {"lang('en')", XP_RT_BOOLEAN, "false"},
        {"count(id('x'))", XP_RT_NUMBER, "0"},
        {"re-match('abc', '[')", XP_RT_BOOLEAN, "false"},
        {"re-match('abc', 'a.c')", XP_RT_BOOLEAN, "true"},
        {"re-match('xabc', 'a.c')", XP_RT_BOOLEAN, "false"},
        {"re-match('aa', 'a**')", XP_RT_BOOLEAN, "false"},
        {"re-match('aa', 'a*{2}')", XP_RT_BOOLEAN, "false"},
        {"re-match('\xc3\xa9t\xc3\xa9', '\\p{L}+')", XP_RT_BOOLEAN, "true"},
        {"re-match('\xC3\xA9', '[a\xC3\xA9]')", XP_RT_BOOLEAN, "true"},
        {"boolean('')", XP_RT_BOOLEAN, "false"},
        {"not(0 div 0)", XP_RT_BOOLEAN, "true"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expr);
        const Outcome out = tree_.eval(c.expr);
        // A malformed pattern such as '[' or 'a**' is not an evaluation error: the status stays
        // NO_ERR and the match is false. A pattern has to match the whole string, so 'a.c' does
        // not match 'xabc'.
        EXPECT_EQ(out.res, NO_ERR);
        EXPECT_EQ(out.type, c.type);
        EXPECT_EQ(out.text, c.text);
    }
}

// An expression and the exact status it must end with.
struct StatusCase {
    const char *expr;
    status_t res;
};

// The statuses come back the same whether or not errors are logged; with logging off
// nothing reaches the log.
TEST_F(XPath1, ErrorStatusesWithAndWithoutLogging) {
    // An operand that can no longer change the outcome still has its function names resolved, so
    // false() and nosuch() fails. The argument count is checked in both directions, and a path
    // step after a string is refused because only a node-set can be stepped from.
    const StatusCase cases[] = {
        {"concat('a')", ERR_MISSING_PARAMETER},
        {"substring('a')", ERR_MISSING_PARAMETER},
        {"substring('a', 1, 2, 3)", ERR_EXTRA_PARAMETER},
        {"string('a', 'b')", ERR_EXTRA_PARAMETER},
        {"contains('a')", ERR_MISSING_PARAMETER},
        {"true(1)", ERR_EXTRA_PARAMETER},
        {"nosuch(1)", ERR_UNKNOWN_PARAMETER},
        {"false() and nosuch()", ERR_UNKNOWN_PARAMETER},
        {"a b", ERR_INVALID_XPATH_EXPRESSION_SYNTAX},
        {"1 +", ERR_INVALID_XPATH_EXPRESSION_SYNTAX},
        {"(1", ERR_INVALID_XPATH_EXPRESSION_SYNTAX},
        {"$p:v", ERR_DEFINITION_NOT_FOUND},
        {"$v", ERR_DEFINITION_NOT_FOUND},
        {"0x10", ERR_WRONG_NUMBER_TYPE},
        {"concat('a', 'b')/x", ERR_INVALID_VALUE},
        {"nosuch::x", ERR_INVALID_XPATH_EXPRESSION_SYNTAX},
        // never handed to libxml2, whose compiler grows without bound on such text
        {"re-match('a', '[\xc3]')", ERR_INVALID_PATTERN},
        {"re-match('a', 'a\xff')", ERR_INVALID_PATTERN},
    };
    for (const boolean logging : {true, false}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.expr) + (logging ? " logged" : " quiet"));
            // Capturing starts anew for each run, so output from an earlier expression cannot
            // satisfy or spoil the check below.
            LogCapture log(LOG_DEBUG_ERROR);
            xpath_pcb_t *pcb = xpath_new_pcb(X(c.expr), nullptr);
            status_t res = NO_ERR;
            xpath_result_t *result = xpath1_eval_expr(pcb, tree_.root, tree_.root, logging, false, &res);
            EXPECT_EQ(res, c.res);
            EXPECT_EQ(result, nullptr);
            // This works both ways: a quiet run must write nothing, and a logged one must write
            // something.
            EXPECT_EQ(log.text().empty(), !logging);
            // EXPECT does not stop the test on a mismatch, so a result that came back unexpectedly
            // is still freed here.
            xpath_free_result(result);
            xpath_free_pcb(pcb);
        }
    }
}

// Parse mode checks syntax only, and still sees hexadecimal numbers and left-over tokens.
TEST_F(XPath1, ParseModeStatuses) {
    // Compare concat('a'): evaluation refuses it for its missing argument, but the parser accepts
    // it because argument counts are not checked in this mode. The paths parse without any
    // document.
    const StatusCase cases[] = {
        {"0x10", ERR_WRONG_NUMBER_TYPE},
        {"a b", ERR_INVALID_XPATH_EXPRESSION_SYNTAX},
        {"concat('a')", NO_ERR},
        {"count(/)", NO_ERR},
        {"/ = /", NO_ERR},
        {"/top/item[name = 'k1']/value + 1", NO_ERR},
        {"count(", ERR_INVALID_XPATH_EXPRESSION_SYNTAX},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expr);
        LogCapture log(LOG_DEBUG_ERROR);
        xpath_pcb_t *pcb = xpath_new_pcb(X(c.expr), nullptr);
        EXPECT_EQ(parse_expr(nullptr, nullptr, pcb, XP_SRC_YANG), c.res);
        // The block remembers the outcome of its parse, and a later evaluation relies on that
        // stored status.
        EXPECT_EQ(pcb->parse_status, c.res);
        xpath_free_pcb(pcb);
    }
}

TEST_F(XPath1, LeftOverTokenIsAnInstanceIdentifierErrorForSourceThree) {
    LogCapture log(LOG_DEBUG_ERROR);
    xpath_pcb_t *pcb = xpath_new_pcb(X("/top/label foo"), nullptr);
    // The leftover name is the same kind of mistake as in "a b". Only the source given to the
    // parser turns the general syntax error into the instance-identifier one.
    EXPECT_EQ(parse_expr(nullptr, nullptr, pcb, XP_SRC_INSTANCEID), ERR_INVALID_INSTANCE_IDENTIFIER_SYNTAX);
    xpath_free_pcb(pcb);
}

// A block whose parse failed gives that status at once on evaluation, without parsing again.
TEST_F(XPath1, EvaluationRefusesABlockThatFailedToParse) {
    LogCapture log(LOG_DEBUG_ERROR);
    xpath_pcb_t *pcb = xpath_new_pcb(X("a b"), nullptr);
    ASSERT_EQ(parse_expr(nullptr, nullptr, pcb, XP_SRC_YANG), ERR_INVALID_XPATH_EXPRESSION_SYNTAX);
    // The failed parse has logged its own error. Clearing it leaves only what the evaluation
    // writes.
    log.clear();
    status_t res = NO_ERR;
    // Logging is on for this call, so the empty log below shows that the text was not parsed a
    // second time.
    EXPECT_EQ(xpath1_eval_expr(pcb, tree_.root, tree_.root, true, false, &res), nullptr);
    EXPECT_EQ(res, ERR_INVALID_XPATH_EXPRESSION_SYNTAX);
    EXPECT_TRUE(log.text().empty());
    xpath_free_pcb(pcb);
}

// Shared by the two callbacks below, which have no argument through which a counter could be
// passed. Each use must reset it first.
int g_calls = 0;

// A function for the evaluator that records its call and returns true.
xpath_result_t *counting_fn(xpath_pcb_t *pcb, dlq_hdr_t *, status_t *res) {
    ++g_calls;
    // The result comes from the block because the evaluator takes it over and can give it back to
    // that block's pool.
    xpath_result_t *result = xpath1_alloc_result(pcb, XP_RT_BOOLEAN);
    if (!result) {
        *res = ERR_INT_MALLOC_FAILED;
        // Failure is reported by the null return together with the status; the caller needs both.
        return nullptr;
    }
    result->r.boo = true;
    return result;
}

// A variable lookup that counts and then fails. A lookup that should have been skipped therefore
// shows up twice, in the counter and as an error status.
qmx_var_t *counting_var(xpath_pcb_t *, const xmlChar *, status_t *res) {
    ++g_calls;
    *res = ERR_DEFINITION_NOT_FOUND;
    return nullptr;
}

// A decided and/or chain parses the rest without calling functions or looking up variables.
TEST_F(XPath1, DecidedChainsSkipCallbacks) {
    // This table replaces the built-in functions, so it must itself supply the true and false that
    // the expressions use. They are borrowed by position, 6 and 27, and these indexes must follow
    // if the built-in table is reordered. The row with a null name ends the table.
    const xpath_fncb_t table[] = {{X("hit"), XP_RT_BOOLEAN, 0, counting_fn},
                                  {X("false"), XP_RT_BOOLEAN, 0, xpath1_get_functions()[6].fn},
                                  {X("true"), XP_RT_BOOLEAN, 0, xpath1_get_functions()[27].fn},
                                  {nullptr, XP_RT_NONE, 0, nullptr}};
    // The chain may be decided by any operand: in false() or true() or hit() it is the second.
    // Everything after that is still parsed, including parentheses, variables and path
    // comparisons, but without effect.
    const ValueCase cases[] = {
        {"false() and hit()", XP_RT_BOOLEAN, "false"},
        {"true() or hit()", XP_RT_BOOLEAN, "true"},
        {"false() and $v", XP_RT_BOOLEAN, "false"},
        {"true() or (hit() and $v) or hit()", XP_RT_BOOLEAN, "true"},
        {"false() and / = /", XP_RT_BOOLEAN, "false"},
        {"false() or true() or hit()", XP_RT_BOOLEAN, "true"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expr);
        g_calls = 0;
        xpath_pcb_t *pcb = xpath_new_pcb(X(c.expr), counting_var);
        // The table is set on the block before evaluation. The block keeps only a pointer to it,
        // so the array has to outlive the block.
        xpath_make_ext(pcb)->functions = table;
        const Outcome out = tree_.eval(c.expr, nullptr, pcb);
        EXPECT_EQ(out.res, NO_ERR);
        EXPECT_EQ(out.text, c.text);
        EXPECT_EQ(g_calls, 0);
        xpath_free_pcb(pcb);
    }
    // The counterpart to the rows above: true() does not decide an and, so the function must run
    // exactly once. Without this, a counter that never moved would go unnoticed.
    g_calls = 0;
    xpath_pcb_t *pcb = xpath_new_pcb(X("true() and hit()"), counting_var);
    xpath_make_ext(pcb)->functions = table;
    EXPECT_EQ(tree_.eval("", nullptr, pcb).text, "true");
    EXPECT_EQ(g_calls, 1);
    xpath_free_pcb(pcb);
}

TEST_F(XPath1, NestingPastTheBoundIsTooBig) {
    // One level below the bound must work and one level above must fail. The bound itself is left
    // untested, so this does not fix which side it falls on.
    const std::string ok =
        std::string(XP_MAX_NEST_DEPTH - 1, '(') + "1" + std::string(XP_MAX_NEST_DEPTH - 1, ')');
    EXPECT_EQ(tree_.eval(ok.c_str()).text, "1");
    const std::string deep =
        std::string(XP_MAX_NEST_DEPTH + 1, '(') + "1" + std::string(XP_MAX_NEST_DEPTH + 1, ')');
    EXPECT_EQ(tree_.eval(deep.c_str()).res, ERR_TOO_BIG);
    std::string preds = "/top";
    for (uint32_t i = 0; i < XP_MAX_NEST_DEPTH + 1; ++i) {
        // Each round opens a bracket inside the previous one, and the closing brackets are added
        // together afterwards. Predicates are thus held to the same limit as parentheses.
        preds += "[true()";
    }
    preds += std::string(XP_MAX_NEST_DEPTH + 1, ']');
    EXPECT_EQ(tree_.eval(preds.c_str()).res, ERR_TOO_BIG);
    // A huge expression that is not deep is fine.
    std::string wide = "1";
    // The limit concerns depth, not length. 1 followed by 5000 additions is a flat chain and must
    // evaluate to 5001.
    for (int i = 0; i < 5000; ++i) {
        wide += " + 1";
    }
    EXPECT_EQ(tree_.eval(wide.c_str()).text, "5001");
}

TEST_F(XPath1, VariablesFromBindingsAndSessions) {
    ses_scb_t *scb = ses_new_scb();
    ASSERT_NE(scb, nullptr);
    status_t res = NO_ERR;
    // Without a user name there is nothing to bind to $user, so no block is made and the status
    // says why.
    EXPECT_EQ(xpath_new_session_pcb(scb, X("$user"), &res), nullptr);
    EXPECT_EQ(res, ERR_INT_INVALID_VALUE);  // no user name
    // The session gets a copy of its own because it keeps and later frees the name.
    scb->username = xml_strdup(X("alice"));
    xpath_pcb_t *pcb = xpath_new_session_pcb(scb, X("concat($user, '!')"), &res);
    // Whether a session block can be made depends on this setting. With it off, the call returns
    // null although a user name is present.
    if (qmx_get_gen_string()) {
        ASSERT_NE(pcb, nullptr);
        EXPECT_EQ(res, NO_ERR);
        EXPECT_EQ(tree_.eval("", nullptr, pcb).text, "alice!");
    } else {
        EXPECT_EQ(pcb, nullptr);
    }
    // pcb is null when the setting is off, so this line relies on xpath_free_pcb accepting null.
    xpath_free_pcb(pcb);
    ses_free_scb(scb);
}

// Released node-sets refill the pools up to their bounds and no further.
TEST_F(XPath1, PoolsKeepAtMostSixtyFourNodesAndSixteenResults) {
    xpath_pcb_t *pcb = xpath_new_pcb(X("1"), nullptr);
    xpath_result_t *set = xpath1_alloc_result(pcb, XP_RT_NODESET);
    ASSERT_NE(set, nullptr);
    // 100 nodes exceed the node pool's bound, so one release exercises both outcomes: 64 are kept
    // and the other 36 are freed.
    for (int i = 0; i < 100; ++i) {
        xpath_resnode_t *node = xpath1_alloc_val_resnode(pcb, false, tree_.top);
        ASSERT_NE(node, nullptr);
        xpath1_res_add_resnode(node, set);
    }
    xpath1_release_result(pcb, set);
    EXPECT_EQ(pcb->eval->free_resnode_count, 64u);
    // The stored count must match the real queue length, since the bound is kept by that count.
    EXPECT_EQ(dlq_count(&pcb->eval->free_resnodes), 64u);
    // The emptied node-set record goes into the pool of results, separate from its nodes.
    EXPECT_EQ(pcb->eval->free_result_count, 1u);
    xpath_result_t *results[20];
    for (auto &r : results) {
        r = xpath1_alloc_result(pcb, XP_RT_NUMBER);
    }
    // The first of the 20 requests takes the one pooled record and the others are newly allocated,
    // so the pool is empty.
    EXPECT_EQ(pcb->eval->free_result_count, 0u);
    for (auto *r : results) {
        xpath1_release_result(pcb, r);
    }
    // Of the 20 records given back, 16 stay and 4 are freed.
    EXPECT_EQ(pcb->eval->free_result_count, 16u);
    xpath_free_pcb(pcb);
}

// Repeated evaluation of one block runs from its pools once they are warm.
TEST_F(XPath1, WarmBlockAllocatesNothing) {
    xpath_pcb_t *pcb = xpath_new_pcb(X("count(/top/item[value > 15]) + 1"), nullptr);
    EXPECT_EQ(tree_.eval("", nullptr, pcb).text, "3");
    status_t res = NO_ERR;
    // A second warm-up run, whose result goes straight back to the pool. The allocation count is
    // read only after this, because the first runs still have to parse and fill the pools.
    xpath1_release_result(pcb, xpath1_eval_expr(pcb, tree_.root, tree_.root, false, false, &res));
    const uint32_t before = qmx_mem_get_malloc_count();
    for (int i = 0; i < 10; ++i) {
        xpath_result_t *result = xpath1_eval_expr(pcb, tree_.root, tree_.root, false, false, &res);
        ASSERT_EQ(res, NO_ERR);
        // Giving the result back is part of what keeps the count still: the next round draws it
        // from the pool instead of allocating.
        xpath1_release_result(pcb, result);
    }
    EXPECT_EQ(qmx_mem_get_malloc_count(), before);
    xpath_free_pcb(pcb);
}

// An evaluation makes the block's evaluation record and leaves it with the block for the next
// one (its pools keep what was given back); a copy gets a record of its own, which lives on
// when the source is freed.
TEST_F(XPath1, AnEvaluatedBlockKeepsItsRecordAndACopyItsOwn) {
    xpath_pcb_t *pcb = xpath_new_pcb(X("count(/top/item[value > 15])"), nullptr);
    // A new block has no evaluation record until something needs one, so code reading eval must
    // allow for null.
    EXPECT_EQ(pcb->eval, nullptr);
    status_t res = NO_ERR;
    xpath_result_t *result = xpath1_eval_expr(pcb, tree_.root, tree_.root, false, false, &res);
    ASSERT_EQ(res, NO_ERR);
    ASSERT_NE(pcb->eval, nullptr);
    EXPECT_EQ(pcb->eval->doc_root_val, tree_.root);
    xpath1_release_result(pcb, result);
    EXPECT_GT(pcb->eval->free_result_count, 0u) << "results wait in the block's pool";

    xpath_pcb_t *copy = xpath_clone_pcb(pcb);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy->eval, nullptr);
    EXPECT_NE(copy->eval, pcb->eval);
    EXPECT_EQ(copy->eval->doc_root_val, tree_.root);
    // The copy takes over the document root but not the pooled records, which belong to the source
    // alone.
    EXPECT_EQ(copy->eval->free_result_count, 0u);
    // The source goes first on purpose. If the copy still pointed into the source's record, the
    // evaluation after this would use freed memory.
    xpath_free_pcb(pcb);
    result = xpath1_eval_expr(copy, tree_.root, tree_.root, false, false, &res);
    ASSERT_EQ(res, NO_ERR);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->restype, XP_RT_NUMBER);
    EXPECT_EQ(result->r.num.d, 2.0);
    xpath1_release_result(copy, result);
    xpath_free_pcb(copy);
}

// An evaluation makes only its evaluation record; one given a message keeps it in the
// block's record of rarely used members, made first. Refused, that record fails the
// evaluation before anything of the block has changed.
TEST_F(XPath1, AMessageComesWithTheRecordOfRareMembers) {
    xpath_pcb_t *plain = xpath_new_pcb(X("count(/top/item)"), nullptr);
    EXPECT_EQ(tree_.eval("", nullptr, plain).text, "3");
    EXPECT_NE(plain->eval, nullptr);
    EXPECT_EQ(plain->ext, nullptr);
    xpath_free_pcb(plain);

    xml_msg_hdr_t msg;
    xml_msg_init_hdr(&msg);
    xpath_pcb_t *pcb = xpath_new_pcb(X("count(/top/item)"), nullptr);
    status_t res = NO_ERR;
    // Wrapped so that the failing run and the good one use the same block and the same arguments.
    const auto eval = [&] {
        return xpath1_eval_expr3(pcb, tree_.root, tree_.root, false, false, false, &msg, false, nullptr,
                                 &res);
    };
    // Refuses the very next allocation. The record that holds the message is made before anything
    // else, so this is the allocation that fails.
    qmx_mem_fail_nth(1);
    EXPECT_EQ(eval(), nullptr);
    // Turned off before the checks, so that neither they nor the second run are affected.
    qmx_mem_fail_off();
    EXPECT_EQ(res, ERR_INT_MALLOC_FAILED);
    // All three members are still null, so the failed call left the block as it was, and the same
    // block can be evaluated again right after.
    EXPECT_EQ(pcb->ext, nullptr);
    EXPECT_EQ(pcb->eval, nullptr);
    EXPECT_EQ(pcb->tokens, nullptr);
    xpath_result_t *result = eval();
    ASSERT_EQ(res, NO_ERR);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->r.num.d, 3.0);
    ASSERT_NE(pcb->ext, nullptr);
    // The block stores the caller's address, not a copy. The message must stay alive while the
    // block may use it, which is why the block is freed before the message is cleaned.
    EXPECT_EQ(pcb->ext->msg, &msg);
    xpath1_release_result(pcb, result);
    xpath_free_pcb(pcb);
    xml_msg_clean_hdr(&msg);
}

// An identityref instance equals a text naming the same identity, however it is prefixed in
// the instance's module; a text that names no identity of a known module is an error.
TEST_F(XPath1, IdentityrefComparesAsIdentity) {
    qmx_identity_t *eth = qmx_new_identity();
    eth->name = xml_strdup(X("eth"));
    eth->modname = tree_.mod_->name;
    // From here the module's queue holds the identity and the test no longer frees it. Its modname
    // only borrows the module's own string.
    dlq_enque(&eth->qhdr, &tree_.mod_->identityQ);
    obj_template_t *obj = tree_.schema_.leaf("kind", nullptr, QMX_BT_IDREF, tree_.mod_);
    val_value_t *kind = tree_.vals_.node(obj);
    kind->v.idref.name = xml_strdup(X("eth"));
    kind->v.idref.nsid = qmx_get_mod_nsid(tree_.mod_);
    kind->v.idref.identity = eth;
    // Equality looks at the identity, inequality at the text, so for 'ex:eth' both = and != are
    // true. An empty expected text marks the row that must fail.
    const ValueCase cases[] = {
        {". = 'eth'", XP_RT_BOOLEAN, "true"},     {". = 'ex:eth'", XP_RT_BOOLEAN, "true"},
        {". != 'ex:eth'", XP_RT_BOOLEAN, "true"},  // the texts differ
        {"'ex:eth' = .", XP_RT_BOOLEAN, "true"},  {". = 'ex:wifi'", XP_RT_BOOLEAN, "false"},
        {". = 'wifi'", XP_RT_BOOLEAN, ""},  // names no identity at all
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expr);
        // The identityref value is passed as the context node, which is what the dot in the
        // expressions stands for.
        const Outcome out = tree_.eval(c.expr, kind);
        if (*c.text) {
            EXPECT_EQ(out.res, NO_ERR);
            EXPECT_EQ(out.text, c.text);
        } else {
            EXPECT_NE(out.res, NO_ERR);
        }
    }
}

// A leafref instance compares as a value of its target's type; without a known target type it
// takes part in no comparison.
TEST_F(XPath1, LeafrefComparesThroughItsTarget) {
    qmx_identity_t *eth = qmx_new_identity();
    eth->name = xml_strdup(X("eth"));
    eth->modname = tree_.mod_->name;
    dlq_enque(&eth->qhdr, &tree_.mod_->identityQ);
    obj_template_t *target = tree_.schema_.leaf("kind", nullptr, QMX_BT_IDREF, tree_.mod_);
    obj_template_t *ref = tree_.schema_.leaf("ref", nullptr, QMX_BT_LEAFREF, tree_.mod_);
    obj_template_t *loose = tree_.schema_.leaf("loose", nullptr, QMX_BT_LEAFREF, tree_.mod_);
    // This link is the only difference in set-up between the two leafrefs. Both values hold the
    // text "ex:eth", but only the linked one can be read as an identity.
    typ_own_simple(ref->def.leaf->typdef)->xrefdef = target->def.leaf->typdef;
    val_value_t *refval = tree_.vals_.str(ref, "ex:eth");
    val_value_t *looseval = tree_.vals_.str(loose, "ex:eth");
    struct Case {
        val_value_t *cxt;
        const char *expr;
        const char *text;
    };
    // For the leafref without a target both = and != are false, so != must not be treated as the
    // negation of = here.
    const Case cases[] = {
        {refval, ". = 'eth'", "true"},        {refval, ". = 'ex:eth'", "true"},
        {refval, ". = 'ex:wifi'", "false"},   {looseval, ". = 'ex:eth'", "false"},
        {looseval, ". != 'ex:eth'", "false"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expr);
        const Outcome out = tree_.eval(c.expr, c.cxt);
        EXPECT_EQ(out.res, NO_ERR);
        EXPECT_EQ(out.text, c.text);
    }
}

// An object may answer its must or when itself: its answer stands unless it hands the
// expression back, a failure is the evaluation's failure, and a caller may refuse the shortcut.
status_t g_bool_status = NO_ERR;
// Tells whether the callback ran at all, which the result alone cannot show in every row.
int g_bool_calls = 0;
// Always answers true and returns the status the current row has chosen. When that status is not
// success, the answer must not be used.
status_t answer_true(xpath_pcb_t * /*pcb*/, val_value_t * /*val*/, val_value_t * /*docroot*/,
                     boolean *result) {
    ++g_bool_calls;
    *result = true;
    return g_bool_status;
}

TEST_F(XPath1, ObjectBooleanCallbackAnswersMustAndWhen) {
    val_value_t *label = val_child_find(tree_.top, nullptr, X("label"));
    // The callback is attached to the object of the context node. It needs no removal because the
    // tree lasts for this test only.
    obj_make_extra(tree_.label_)->xpath_boolcb = answer_true;
    struct Case {
        status_t cbstatus;
        boolean no_boolcb;
        xpath_source_t source;
        status_t res;
        const char *text;
        int calls;
    };
    // The expression 1 = 2 is false, so "true" can only have come from the callback. A skipped
    // status makes the evaluator fall back to the expression, giving "false" after one call, while
    // an error ends without a result. The last two rows bypass the callback: one by the caller's
    // flag, the other because a leafref path is neither a must nor a when.
    const Case cases[] = {
        {NO_ERR, false, XP_SRC_YANG, NO_ERR, "true", 1},
        {INFO_OPERATION_SKIPPED, false, XP_SRC_YANG, NO_ERR, "false", 1},
        {ERR_INT_INVALID_VALUE, false, XP_SRC_YANG, ERR_INT_INVALID_VALUE, "", 1},
        {NO_ERR, true, XP_SRC_YANG, NO_ERR, "false", 0},
        {NO_ERR, false, XP_SRC_LEAFREF, NO_ERR, "false", 0},
    };
    for (const auto &c : cases) {
        // All rows use the same expression, so the row's index identifies a failure.
        SCOPED_TRACE(static_cast<int>(&c - cases));
        g_bool_status = c.cbstatus;
        g_bool_calls = 0;
        xpath_pcb_t *pcb = xpath_new_pcb(X("1 = 2"), nullptr);
        // The source is set directly because this block is never passed through parse_expr, which
        // would otherwise be told it.
        pcb->source = c.source;
        status_t res = NO_ERR;
        xpath_result_t *result = xpath1_eval_expr3(pcb, label, tree_.root, false, false, false, nullptr,
                                                   c.no_boolcb, nullptr, &res);
        EXPECT_EQ(res, c.res);
        EXPECT_EQ(g_bool_calls, c.calls);
        if (*c.text) {
            ASSERT_NE(result, nullptr);
            EXPECT_EQ(result->restype, XP_RT_BOOLEAN);
            // Turning one side into std::string makes this compare characters instead of two
            // literal addresses.
            EXPECT_EQ(xpath_cvt_boolean(result) ? "true" : "false", std::string(c.text));
        } else {
            EXPECT_EQ(result, nullptr);
        }
        xpath_free_result(result);
        xpath_free_pcb(pcb);
    }
}

}  // namespace
