// Variable records in name-sorted queues, as XPath control blocks keep their bindings, and the
// engine's variables over a run-stack context: kinds, references, expansion, parameter values.

#include "var.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "qmx_settings.h"
#include "runstack.h"
#include "val.h"

#include "qmx/obj_test_builders.h"
#include "qmx/val_test_builders.h"
#include "support/test_util.h"

namespace {

using tesk_test::LogCapture;
using tesk_test::S;
using tesk_test::X;

// Fixture for a bare variable queue with no run-stack context behind it. TearDown empties the
// queue before the members are destroyed, so the records go while schema_ still holds the leaf
// their values were built from.
class VarQueue : public ::testing::Test {
protected:
    void SetUp() override {
        dlq_createSQue(&que_);
        leaf_ = schema_.leaf("v");
    }
    void TearDown() override { var_clean_varQ(&que_); }
    // Gives a value that has no owner once vals_ lets go of it, so call this just where the value
    // is passed straight to a function that takes it over. That includes calls expected to fail:
    // the tests do not free the value afterwards, so the callee has to dispose of it on its error
    // paths too.
    val_value_t *text(const char *t) {
        val_value_t *val = vals_.str(leaf_, t);
        vals_.release(val);  // the variable takes it over
        return val;
    }
    // Joins the names in queue order without sorting them, so comparing the result checks the
    // order of the records as well as which ones exist.
    std::string names() {
        std::string out;
        for (auto *var = dlq_firstRec<qmx_var_t>(&que_); var; var = dlq_nextRec(var)) {
            out += (out.empty() ? "" : " ") + S(var->name);
        }
        return out;
    }
    // Declared first, so it is constructed before the other members and destroyed after them; its
    // lifetime spans the allocations they make and release.
    tesk_test::AllocBalance balance_;
    obj_build::Schema schema_;
    val_build::Values vals_;
    obj_template_t *leaf_ = nullptr;
    dlq_hdr_t que_;
};

TEST_F(VarQueue, BindingsStaySortedAndReplaceByName) {
    // The names go in as user, host, zone, username, which is not sorted order, so the expected
    // listing can come only from sorted insertion.
    ASSERT_EQ(var_set_binding(&que_, X("user"), text("alice")), NO_ERR);
    ASSERT_EQ(var_set_binding(&que_, X("host"), text("h1")), NO_ERR);
    ASSERT_EQ(var_set_binding(&que_, X("zone"), text("z")), NO_ERR);
    // "user" is a prefix of "username". The shorter name must sort first, and setting one must not
    // be taken for replacing the other.
    ASSERT_EQ(var_set_binding(&que_, X("username"), text("x")), NO_ERR);
    EXPECT_EQ(names(), "host user username zone");
    // Setting a name that is already there swaps the value within the queue: still four names,
    // with "user" now holding "bob".
    ASSERT_EQ(var_set_binding(&que_, X("user"), text("bob")), NO_ERR);
    EXPECT_EQ(names(), "host user username zone");
    // A length of 0 means that the name runs to its terminating zero; a nonzero length counts the
    // characters to use.
    qmx_var_t *var = var_get_que_raw(&que_, 0, X("user"));
    ASSERT_NE(var, nullptr);
    EXPECT_EQ(S(var->val->v.str), "bob");
    EXPECT_EQ(var->vartype, VAR_TYP_QUEUE);
    EXPECT_EQ(var_get_que_raw(&que_, 4, X("username")), var);  // a counted prefix of a longer text
    // A stored name must match over its whole length: "use" is a prefix of both "user" and
    // "username" and still finds nothing.
    EXPECT_EQ(var_get_que_raw(&que_, 0, X("use")), nullptr);
    EXPECT_EQ(var_get_que_raw(&que_, 0, X("nobody")), nullptr);
}

TEST_F(VarQueue, MissingArgumentsAndReadOnlyVariables) {
    EXPECT_EQ(var_set_binding(&que_, nullptr, text("a")), ERR_MISSING_PARAMETER);
    EXPECT_EQ(var_set_binding(nullptr, X("a"), text("a")), ERR_MISSING_PARAMETER);
    EXPECT_EQ(var_set_binding(&que_, X("a"), nullptr), ERR_MISSING_PARAMETER);
    // A local variable needs either a context or an explicit queue to live in. With both null
    // there is nowhere to put it.
    EXPECT_EQ(new_var(nullptr, nullptr, X("a"), 0, text("a"), VAR_TYP_LOCAL), ERR_OPERATION_FAILED);
    ASSERT_EQ(new_var(nullptr, &que_, X("sys"), 0, text("1"), VAR_TYP_SYSTEM), NO_ERR);
    // The kind of the stored record decides, not the kind asked for: a request for VAR_TYP_LOCAL
    // is refused because "sys" was created as VAR_TYP_SYSTEM.
    EXPECT_EQ(new_var(nullptr, &que_, X("sys"), 0, text("2"), VAR_TYP_LOCAL), ERR_VARIABLE_IS_READ_ONLY);
    EXPECT_EQ(S(var_get_que_raw(&que_, 0, X("sys"))->val->v.str), "1");
    // One record shows that the refused replacement added no second "sys" and that the calls with
    // missing arguments left nothing behind.
    EXPECT_EQ(dlq_count(&que_), 1u);
}

// A context with a system variable HOME, a configuration variable indent (uint32) and a global
// g, as engine start-up leaves the global queue; values are taken over by the variable code.
class VarContext : public ::testing::Test {
protected:
    void SetUp() override {
        rcxt_ = runstack_new_context();
        ASSERT_NE(rcxt_, nullptr);
        str_ = schema_.leaf("s");
        num_ = schema_.leaf("n", nullptr, QMX_BT_UINT32);
        ASSERT_EQ(new_var(rcxt_, nullptr, X("HOME"), 0, text("/home/u"), VAR_TYP_SYSTEM), NO_ERR);
        ASSERT_EQ(new_var(rcxt_, nullptr, X("indent"), 0, number(2), VAR_TYP_CONFIG), NO_ERR);
        ASSERT_EQ(new_var(rcxt_, nullptr, X("g"), 0, text("mid"), VAR_TYP_GLOBAL), NO_ERR);
    }
    // Frees the context, and with it the variables made in SetUp, while schema_ still exists,
    // because the fixture's members are destroyed after TearDown.
    void TearDown() override { runstack_free_context(rcxt_); }
    val_value_t *text(const std::string &t) {
        val_value_t *val = vals_.str(str_, t.c_str());
        vals_.release(val);
        return val;
    }
    val_value_t *number(uint32_t n) {
        val_value_t *val = vals_.u32(num_, n);
        vals_.release(val);
        return val;
    }
    std::string value_of(const char *name, var_type_t kind = VAR_TYP_GLOBAL) {
        val_value_t *val = var_get(rcxt_, X(name), kind);
        if (!val) {
            return "<none>";
        }
        return val->btyp == QMX_BT_UINT32 ? std::to_string(val->v.num.u) : S(val->v.str);
    }
    tesk_test::AllocBalance balance_;
    obj_build::Schema schema_;
    val_build::Values vals_;
    obj_template_t *str_ = nullptr;
    obj_template_t *num_ = nullptr;
    runstack_context_t *rcxt_ = nullptr;
};

TEST(RunStack, NewContextStartsAtLevelZeroWithTheQueuesOfLevelZero) {
    tesk_test::AllocBalance balance;
    runstack_context_t *rcxt = runstack_new_context();
    ASSERT_NE(rcxt, nullptr);
    EXPECT_EQ(runstack_level(rcxt), 0u);
    EXPECT_TRUE(runstack_get_cond_state(rcxt));
    EXPECT_EQ(runstack_get_source(rcxt), RUNSTACK_SRC_USER);
    // At level 0, with no script running, the local queue is the one inside the context itself, so
    // locals can be made outside a script.
    EXPECT_EQ(runstack_get_que(rcxt, RUNSTACK_QUE_LOCAL), &rcxt->localQ);
    EXPECT_EQ(runstack_get_que(rcxt, RUNSTACK_QUE_GLOBAL), &rcxt->globalQ);
    // The session queue is null until one is attached below. The numbers 0 and 5 also give null
    // rather than some default queue, so callers must check the result.
    EXPECT_EQ(runstack_get_que(rcxt, RUNSTACK_QUE_SESSION), nullptr);
    EXPECT_EQ(runstack_get_que(rcxt, RUNSTACK_QUE_GROUP), nullptr);
    EXPECT_EQ(runstack_get_que(rcxt, 0), nullptr);
    EXPECT_EQ(runstack_get_que(rcxt, 5), nullptr);
    EXPECT_EQ(runstack_get_parm_que(rcxt), nullptr);
    runstack_cancel(rcxt);  // no script runs: nothing to cancel
    EXPECT_FALSE(rcxt->cancel);
    dlq_hdr_t sessionQ;
    dlq_createSQue(&sessionQ);
    // The context keeps a pointer to the caller's queue, as the address comparison below shows.
    // The queue must therefore outlive its use by the context.
    runstack_set_sessionQ(rcxt, &sessionQ);
    EXPECT_EQ(runstack_get_que(rcxt, RUNSTACK_QUE_SESSION), &sessionQ);
    runstack_free_context(rcxt);
    runstack_free_context(nullptr);
}

TEST(RunStack, DefaultContextLivesBetweenInitAndClean) {
    // The default context is process-wide state. This test needs it to be down at the start and
    // takes it down again before it ends.
    ASSERT_FALSE(runstack_is_initialized());
    EXPECT_EQ(runstack_get_default_context(), nullptr);
    // A null context stands for the default one, so before initialisation the lookup gives null,
    // and afterwards the default context's own global queue.
    EXPECT_EQ(runstack_get_que(nullptr, RUNSTACK_QUE_GLOBAL), nullptr);
    runstack_init_default_context();
    runstack_context_t *def = runstack_get_default_context();
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(runstack_get_que(nullptr, RUNSTACK_QUE_GLOBAL), &def->globalQ);
    runstack_clean_default_context();
    EXPECT_FALSE(runstack_is_initialized());
    EXPECT_EQ(runstack_get_default_context(), nullptr);
}

TEST_F(VarContext, ProtectedKindsAndRemoval) {
    struct Case {
        const char *what;
        // A callable rather than a stored result, so that the value is built and handed over when
        // the row runs, after the rows before it have taken effect.
        std::function<status_t()> call;
        status_t res;
        // The whole expected log text. An empty string means that the log is not compared, not
        // that it must be empty.
        const char *log;
        const char *name;
        // What value_of gives for the name after the call. For refused calls this is the old
        // value, which shows that a failure changed nothing.
        const char *held;
    };
    const std::vector<Case> cases = {
        {"system variable replaced",
         [&] { return new_var(rcxt_, nullptr, X("HOME"), 0, text("/x"), VAR_TYP_GLOBAL); },
         ERR_VARIABLE_IS_READ_ONLY, "\nError: system variables cannot be changed", "HOME", "/home/u"},
        {"config of another base type",
         [&] { return new_var(rcxt_, nullptr, X("indent"), 0, text("9"), VAR_TYP_CONFIG); },
         ERR_WRONG_DATA_TYPE, "\nError: cannot change the variable data type", "indent", "2"},
        {"config of its own type",
         [&] { return new_var(rcxt_, nullptr, X("indent"), 0, number(9), VAR_TYP_CONFIG); }, NO_ERR, "",
         "indent", "9"},
        {"config removed", [&] { return var_remove(rcxt_, X("indent"), 0, VAR_TYP_GLOBAL); },
         ERR_OPERATION_FAILED, "\nError: variable cannot be removed", "indent", "9"},
        {"system removed", [&] { return var_remove(rcxt_, X("HOME"), 0, VAR_TYP_GLOBAL); },
         ERR_OPERATION_FAILED, "\nError: variable cannot be removed", "HOME", "/home/u"},
        {"missing removed", [&] { return var_remove(rcxt_, X("x"), 0, VAR_TYP_GLOBAL); },
         ERR_VARIABLE_NOT_FOUND, "\nunset: Variable x not found", "x", "<none>"},
        {"removal of an invalid kind", [&] { return var_remove(rcxt_, X("g"), 0, VAR_TYP_QUEUE); },
         ERR_WRONG_DATA_TYPE, "\nError: invalid variable type", "g", "mid"},
        {"value of an invalid kind",
         [&] { return var_set_value(rcxt_, X("g"), 1, VAR_TYP_QUEUE, text("z")); }, ERR_INVALID_VALUE, "",
         "g", "mid"},
        {"global replaced", [&] { return new_var(rcxt_, nullptr, X("g"), 0, text("new"), VAR_TYP_GLOBAL); },
         NO_ERR, "", "g", "new"},
        {"global removed", [&] { return var_remove(rcxt_, X("g"), 0, VAR_TYP_GLOBAL); }, NO_ERR, "", "g",
         "<none>"},
    };
    for (const Case &c : cases) {
        // Created anew for each row, so the text compared below comes from this call and not from
        // earlier ones.
        LogCapture log(LOG_DEBUG_ERROR);
        EXPECT_EQ(c.call(), c.res) << c.what;
        if (*c.log) {
            EXPECT_EQ(log.text(), c.log) << c.what;
        }
        EXPECT_EQ(value_of(c.name), c.held) << c.what;
    }
    // A replaced variable keeps the name of its record, whatever the new value was called.
    EXPECT_EQ(S(var_get(rcxt_, X("indent"), VAR_TYP_CONFIG)->name), "indent");
}

TEST_F(VarContext, LocalsFallBackToGlobalsOnTheValueSideOnly) {
    ASSERT_EQ(new_var(rcxt_, nullptr, X("loc"), 0, text("here"), VAR_TYP_LOCAL), NO_ERR);
    EXPECT_EQ(dlq_count(&rcxt_->localQ), 1u);
    EXPECT_EQ(value_of("loc", VAR_TYP_LOCAL), "here");
    // The fallback goes one way: a search for globals does not see locals, while the local search
    // below reaches the global g.
    EXPECT_EQ(value_of("loc", VAR_TYP_GLOBAL), "<none>");
    EXPECT_EQ(value_of("g", VAR_TYP_LOCAL), "mid");  // the value search falls back
    // Unlike var_get with VAR_TYP_LOCAL, this lookup does not fall back, so it can tell whether a
    // name is really local.
    EXPECT_EQ(var_get_local(rcxt_, X("g")), nullptr);
    EXPECT_EQ(var_get_type(rcxt_, X("indent"), FALSE), VAR_TYP_CONFIG);
    // With TRUE as the last argument the local "loc" is not seen, and the result is VAR_TYP_NONE
    // although a local of that name exists.
    EXPECT_EQ(var_get_type(rcxt_, X("loc"), TRUE), VAR_TYP_NONE);
    struct Case {
        const char *text;
        var_side_t side;
        status_t res;
        // Characters consumed from the start of the text, counting leading spaces and dollar
        // signs; 0 when the text is not a reference.
        uint32_t used;
        var_type_t kind;
        // nullptr expects no value; an empty string expects a value whose text is not compared, as
        // for indent, which holds a number; other text must match exactly.
        const char *value;
    };
    // "  $$indent+1" uses 2 spaces, 2 dollars and 6 letters, 10 in all, and stops at the plus
    // sign. "$a.b-c_d" uses 8 because dots, dashes and underscores belong to a name, while the
    // byte after it does not. On the left side "$g" is a local without a value: an assignment
    // there would make a new local and not touch the global. "$$loc" asks for a global and so does
    // not find the local.
    const Case cases[] = {
        {"$g", VAR_SIDE_RIGHT, NO_ERR, 2, VAR_TYP_GLOBAL, "mid"},
        {"$g", VAR_SIDE_LEFT, NO_ERR, 2, VAR_TYP_LOCAL, nullptr},
        {"  $$indent+1", VAR_SIDE_RIGHT, NO_ERR, 10, VAR_TYP_CONFIG, ""},
        {"$loc", VAR_SIDE_LEFT, NO_ERR, 4, VAR_TYP_LOCAL, "here"},
        {"$$loc", VAR_SIDE_RIGHT, NO_ERR, 5, VAR_TYP_GLOBAL, nullptr},
        {"$1abc", VAR_SIDE_RIGHT, NO_ERR, 2, VAR_TYP_LOCAL, nullptr},  // parameter 1, outside a script
        {"$$1", VAR_SIDE_RIGHT, ERR_INVALID_VALUE, 0, VAR_TYP_NONE, nullptr},
        {"$12", VAR_SIDE_RIGHT, ERR_INVALID_VALUE, 0, VAR_TYP_NONE, nullptr},
        {"$1", VAR_SIDE_LEFT, ERR_INVALID_VALUE, 0, VAR_TYP_NONE, nullptr},
        {"$-x", VAR_SIDE_RIGHT, ERR_INVALID_NAME, 0, VAR_TYP_NONE, nullptr},
        {"$", VAR_SIDE_RIGHT, ERR_INVALID_NAME, 0, VAR_TYP_NONE, nullptr},
        {"plain", VAR_SIDE_RIGHT, NO_ERR, 0, VAR_TYP_NONE, nullptr},
        {"$a.b-c_d\xc3", VAR_SIDE_LEFT, NO_ERR, 8, VAR_TYP_LOCAL, nullptr},
    };
    for (const Case &c : cases) {
        // The outputs start with values that no successful row expects, so a call that returns
        // NO_ERR without setting them fails the comparison.
        uint32_t used = 99;
        var_type_t kind = VAR_TYP_QUEUE;
        const xmlChar *name = nullptr;
        uint32_t namelen = 0;
        val_value_t *value = nullptr;
        EXPECT_EQ(var_parse_ref(rcxt_, X(c.text), c.side, &used, &kind, &name, &namelen, &value), c.res)
            << c.text;
        // After an error the outputs are not examined, so the zeros and VAR_TYP_NONE in those rows
        // carry no expectation.
        if (c.res != NO_ERR) {
            continue;
        }
        EXPECT_EQ(used, c.used) << c.text;
        EXPECT_EQ(kind, c.kind) << c.text;
        EXPECT_EQ(value != nullptr, c.value != nullptr) << c.text;
        if (value && *c.value) {
            EXPECT_EQ(S(value->v.str), c.value) << c.text;
        }
    }
}

TEST_F(VarContext, NewGlobalsBelongToTheCurrentSession) {
    dlq_hdr_t first;
    dlq_hdr_t second;
    dlq_createSQue(&first);
    dlq_createSQue(&second);
    runstack_set_sessionQ(rcxt_, &first);
    // With a session queue attached, a new global is stored there and not in the context's global
    // queue, yet a lookup of the global kind still finds it.
    ASSERT_EQ(new_var(rcxt_, nullptr, X("mine"), 0, text("1"), VAR_TYP_GLOBAL), NO_ERR);
    EXPECT_EQ(dlq_count(&first), 1u);
    EXPECT_EQ(value_of("mine"), "1");
    EXPECT_EQ(value_of("indent", VAR_TYP_CONFIG), "2");  // settings stay global
    // Replacing a setting during a session changes the record in the global queue. The session's
    // count stays at 1, and the new value 4 is still there after the switch to another session.
    ASSERT_EQ(new_var(rcxt_, nullptr, X("indent"), 0, number(4), VAR_TYP_CONFIG), NO_ERR);
    EXPECT_EQ(dlq_count(&first), 1u);
    runstack_set_sessionQ(rcxt_, &second);
    EXPECT_EQ(value_of("mine"), "<none>");
    EXPECT_EQ(value_of("indent", VAR_TYP_CONFIG), "4");
    // Both queues are locals of this test, and TearDown frees the context after they are gone, so
    // the context must let go of them first.
    runstack_set_sessionQ(rcxt_, nullptr);
    // Once detached, the record "mine" can be reached just from here, so the test frees it. The
    // second queue never received a record.
    var_clean_varQ(&first);
}

TEST_F(VarContext, ExpansionIsBoundedAndAssignsNothingBeyond) {
    // 40000 characters expand without trouble on their own, while two copies, 80000, are refused,
    // so the size limit lies between the two.
    const std::string big(40000, 'y');
    // "self" refers to itself, and "ping" and "pong" to each other. Replacing references until
    // none is left would never end, so the bound has to stop these.
    ASSERT_EQ(new_var(rcxt_, nullptr, X("self"), 0, text("<$self>"), VAR_TYP_GLOBAL), NO_ERR);
    ASSERT_EQ(new_var(rcxt_, nullptr, X("ping"), 0, text("$pong"), VAR_TYP_GLOBAL), NO_ERR);
    ASSERT_EQ(new_var(rcxt_, nullptr, X("pong"), 0, text("$ping"), VAR_TYP_GLOBAL), NO_ERR);
    ASSERT_EQ(new_var(rcxt_, nullptr, X("big"), 0, text(big), VAR_TYP_GLOBAL), NO_ERR);
    ASSERT_EQ(new_var(rcxt_, nullptr, X("deep"), 0, text("[$g]"), VAR_TYP_GLOBAL), NO_ERR);
    ASSERT_EQ(new_var(rcxt_, nullptr, X("empty"), 0, text(""), VAR_TYP_GLOBAL), NO_ERR);
    struct Case {
        const char *text;
        status_t res;
        const char *result;  // the leaf's text afterwards
    };
    // Expansion repeats on its own output: "x$deep$g" becomes "x[$g]mid" in effect and ends as
    // "x[mid]mid". It is all or nothing: in "$g $missing" the known g is not assigned either,
    // because the other reference has no value. INFO_OPERATION_SKIPPED tells the caller that the
    // leaf was left alone, which also happens when the expansion is empty.
    const Case cases[] = {
        {"pre $g post", NO_ERR, "pre mid post"},
        {"pre-$g-post", INFO_OPERATION_SKIPPED, "orig"},  // the name runs on: g-post
        {"x$deep$g", NO_ERR, "x[mid]mid"},
        {"$deep", NO_ERR, "[mid]"},
        {"$indent", NO_ERR, "2"},
        {"no reference", INFO_OPERATION_SKIPPED, "orig"},
        {"a $missing", INFO_OPERATION_SKIPPED, "orig"},
        {"$g $missing", INFO_OPERATION_SKIPPED, "orig"},
        {"$empty", INFO_OPERATION_SKIPPED, "orig"},
        {"$self", ERR_TOO_BIG, "orig"},
        {"a$ping", ERR_TOO_BIG, "orig"},
        {"$big$big", ERR_TOO_BIG, "orig"},
        {"$big", NO_ERR, big.c_str()},
    };
    for (const Case &c : cases) {
        // Not released from vals_, unlike the values from text(): the call writes into this value
        // and does not take it over. A new one for each row gives "orig" as a fresh starting
        // point.
        val_value_t *val = vals_.str(str_, "orig");
        EXPECT_EQ(extend_string_with_vars(rcxt_, X(c.text), val, str_), c.res) << c.text;
        EXPECT_EQ(S(val->v.str), c.result) << c.text;
    }
    EXPECT_EQ(extend_string_with_vars(rcxt_, X("$g"), nullptr, str_), ERR_INVALID_VALUE);
}

TEST_F(VarContext, ParameterValuesFromTheirText) {
    // Whatever status the leaf's own parser gives for text it refuses.
    constexpr status_t kRefused = ERR_INT_INVALID_VALUE;
    ASSERT_EQ(new_var(rcxt_, nullptr, X("n9"), 0, number(9), VAR_TYP_GLOBAL), NO_ERR);
    ASSERT_EQ(setenv("TESK_VAR_SET", "/", 1), 0);
    // Removed explicitly so that the environment in which the tests run cannot supply a value for
    // the file name case.
    ASSERT_EQ(unsetenv("TESK_VAR_UNSET"), 0);
    struct Case {
        const char *text;
        bool numeric;
        boolean top;
        status_t res;
        const char *result;  // text of the value; nullptr when none is given back
    };
    // An unknown variable is handled according to the leaf: for the string leaf "$missing" stays
    // as literal text, for the numeric leaf it is an error. In the bracketed row the text between
    // the brackets is kept and "tail" is dropped. "show vars" with the top flag gives NO_ERR and
    // no value, so a null result alone does not mean failure.
    const Case cases[] = {
        {"'a b'", false, FALSE, NO_ERR, "a b"},
        {"\"a\\\"b\"", false, FALSE, NO_ERR, "a\"b"},
        {"'it's'", false, FALSE, ERR_INVALID_VALUE, nullptr},
        {"\"open", false, FALSE, ERR_INVALID_VALUE, nullptr},
        {"\"\"\"x\"\"\"", false, FALSE, ERR_INVALID_VALUE, nullptr},
        {"$g", false, FALSE, NO_ERR, "mid"},
        {"$g and $g", false, FALSE, NO_ERR, "mid and mid"},
        {"pre$missing", false, FALSE, NO_ERR, "pre$missing"},
        {"$missing", false, FALSE, NO_ERR, "$missing"},
        {"$missing", true, FALSE, ERR_VARIABLE_NOT_FOUND, nullptr},
        {"$n9", true, FALSE, NO_ERR, "9"},
        {"17", true, FALSE, NO_ERR, "17"},
        {"seventeen", true, FALSE, kRefused, nullptr},
        {"show vars", false, TRUE, NO_ERR, nullptr},
        {"@$TESK_VAR_UNSET/x.xml", false, FALSE, ERR_NOT_FOUND, nullptr},
        {"[<a>1</a>]tail", false, FALSE, NO_ERR, "<a>1</a>"},
    };
    for (const Case &c : cases) {
        status_t res = ERR_INT_INVALID_VALUE;
        obj_template_t *obj = c.numeric ? num_ : str_;
        val_value_t *val = var_script_val(rcxt_, nullptr, obj, nullptr, X(c.text), c.top, nullptr, &res);
        // For the refused number any status other than NO_ERR will do, which keeps the test
        // independent of the parser's exact error.
        if (c.res == kRefused) {
            EXPECT_NE(res, NO_ERR) << c.text;
        } else {
            EXPECT_EQ(res, c.res) << c.text;
        }
        EXPECT_EQ(val != nullptr, c.result != nullptr) << c.text;
        if (!val) {
            continue;
        }
        // The base type selects the member that holds the text: numbers are in v.num.u, and values
        // of type QMX_BT_INTERN keep theirs in v.intbuff rather than v.str.
        if (val->btyp == QMX_BT_UINT32) {
            EXPECT_EQ(std::to_string(val->v.num.u), c.result) << c.text;
        } else if (val->btyp == QMX_BT_INTERN) {
            EXPECT_EQ(S(val->v.intbuff), c.result) << c.text;
        } else {
            EXPECT_EQ(S(val->v.str), c.result) << c.text;
        }
        // The result belongs to the caller even when it came from a variable. The row after "$g"
        // still expands g to "mid", so what is freed here is not the variable's own value.
        val_free_value(val);
    }
}

TEST_F(VarContext, AssignmentRightSides) {
    struct Case {
        const char *text;
        boolean unescape;
        status_t res;
        const char *result;
    };
    // Here an unknown variable is an error even for the string leaf, and text after a closing
    // quote is ignored: "'one' two" gives "one". With unescape set, \t becomes a tab and \" a
    // quote, while the unknown \q keeps its backslash; without it, \t stays as two characters.
    const Case cases[] = {
        {"$g", FALSE, NO_ERR, "mid"},
        {"$missing", FALSE, ERR_DEFINITION_NOT_FOUND, nullptr},
        {"$$1", FALSE, ERR_INVALID_VALUE, nullptr},
        {"'one' two", FALSE, NO_ERR, "one"},
        {"\"a\\tb\\\"c\\q\"", TRUE, NO_ERR, "a\tb\"c\\q"},
        {"\"a\\tb\"", FALSE, NO_ERR, "a\\tb"},
        {"\"\"\"   \"\"\"", FALSE, ERR_INVALID_VALUE, nullptr},
        {"\"\"\"<a/>\"\"\"", FALSE, ERR_OPERATION_FAILED, nullptr},  // no XML loader given
        {"\"\"\"<a/>", FALSE, ERR_INVALID_VALUE, nullptr},
        {"plain text", FALSE, NO_ERR, "plain text"},
    };
    for (const Case &c : cases) {
        status_t res = ERR_INT_INVALID_VALUE;
        val_value_t *val = var_check_script_val(rcxt_, str_, X(c.text), FALSE, c.unescape, nullptr, &res);
        EXPECT_EQ(res, c.res) << c.text;
        // Must stop the test on a mismatch: an unexpected value would otherwise be compared with a
        // null expected text.
        ASSERT_EQ(val != nullptr, c.result != nullptr) << c.text;
        if (val) {
            EXPECT_EQ(S(val->v.str), c.result) << c.text;
            val_free_value(val);
        }
    }
    status_t res = ERR_INT_INVALID_VALUE;
    // With the top flag set, unquoted text gives no value and NO_ERR, so callers have to read the
    // status and not just the pointer.
    EXPECT_EQ(var_check_script_val(rcxt_, str_, X("run x"), TRUE, FALSE, nullptr, &res), nullptr);
    EXPECT_EQ(res, NO_ERR);
}

TEST_F(VarContext, LookupServesDataTemplatesOnly) {
    // The setting is shared by the whole process, so its old value is kept and put back at the end
    // for the tests that follow.
    const boolean saved = qmx_get_use_data_templates();
    qmx_set_use_data_templates(FALSE);
    // The name is counted: length 1 of "gx" means g. It exists, so the null here comes from the
    // setting being off, and the same call finds "mid" once it is on.
    EXPECT_EQ(var_lookup(rcxt_, X("gx"), 1), nullptr);
    boolean hasvar = TRUE;
    EXPECT_FALSE(var_string_is_var_expr(X("$g"), 2, &hasvar));
    qmx_set_use_data_templates(TRUE);
    val_value_t *found = var_lookup(rcxt_, X("gx"), 1);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(S(found->v.str), "mid");
    EXPECT_EQ(var_lookup(nullptr, X("g"), 1), nullptr);
    EXPECT_EQ(var_lookup(rcxt_, X("nothere"), 7), nullptr);
    struct Case {
        const char *text;
        boolean is_expr;
        boolean hasvar;
    };
    // An expression must start with a dollar followed by a name or an opening parenthesis. "$(x)"
    // qualifies but is not a plain variable, so just the second flag is false.
    const Case cases[] = {{"$g", TRUE, TRUE},
                          {"$(x)", TRUE, FALSE},
                          {"$1", FALSE, FALSE},
                          {"$", FALSE, FALSE},
                          {"g$", FALSE, FALSE}};
    for (const Case &c : cases) {
        // Starts as the opposite of the expected flag, so the call has to write it, including when
        // it returns FALSE.
        hasvar = !c.hasvar;
        EXPECT_EQ(
            var_string_is_var_expr(X(c.text), static_cast<uint32_t>(std::string(c.text).size()), &hasvar),
            c.is_expr)
            << c.text;
        EXPECT_EQ(hasvar, c.hasvar) << c.text;
    }
    qmx_set_use_data_templates(saved);
}

TEST_F(VarContext, CopiesAndQueueOwnedVariables) {
    // Stays owned by vals_, because the clone functions copy their source; the same value can
    // therefore serve each row and the queue below.
    val_value_t *src = vals_.str(str_, "copied");
    struct Case {
        const char *what;
        std::function<status_t()> call;
        status_t res;
    };
    // A zero length is an error for var_set_clone, whereas new_var and the queue lookups read 0 as
    // "use the whole name". In the last row, length 1 of "cx" creates a variable called "c".
    const std::vector<Case> cases = {
        {"no context", [&] { return var_set_clone(nullptr, X("c"), 1, src, VAR_TYP_GLOBAL); },
         ERR_MISSING_PARAMETER},
        {"no name", [&] { return var_set_clone(rcxt_, nullptr, 1, src, VAR_TYP_GLOBAL); },
         ERR_MISSING_PARAMETER},
        {"zero length", [&] { return var_set_clone(rcxt_, X("c"), 0, src, VAR_TYP_GLOBAL); },
         ERR_MISSING_PARAMETER},
        {"no value", [&] { return var_set_clone(rcxt_, X("c"), 1, nullptr, VAR_TYP_GLOBAL); },
         ERR_MISSING_PARAMETER},
        {"queue kind", [&] { return var_set_clone(rcxt_, X("c"), 1, src, VAR_TYP_QUEUE); },
         ERR_INVALID_VALUE},
        {"onto a system variable", [&] { return var_set_system_clone(rcxt_, X("HOME"), src); },
         ERR_VARIABLE_IS_READ_ONLY},
        {"a counted prefix", [&] { return var_set_clone(rcxt_, X("cx"), 1, src, VAR_TYP_GLOBAL); }, NO_ERR},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.call(), c.res) << c.what;
    }
    EXPECT_EQ(value_of("c"), "copied");
    EXPECT_EQ(S(src->v.str), "copied");  // the source stays with its owner
    EXPECT_EQ(value_of("HOME", VAR_TYP_SYSTEM), "/home/u");

    dlq_hdr_t que;
    dlq_createSQue(&que);
    EXPECT_EQ(var_set_que_clone_str(&que, X("b"), src), NO_ERR);
    EXPECT_EQ(var_set_que_take(&que, X("a"), text("taken")), NO_ERR);
    EXPECT_EQ(var_set_que_global(&que, X("c"), text("global")), NO_ERR);
    // The taking functions own the value even when they fail, so these two values are not freed
    // here.
    EXPECT_EQ(var_set_que_take(nullptr, X("z"), text("freed")), ERR_MISSING_PARAMETER);
    EXPECT_EQ(var_set_que_take(&que, nullptr, text("freed")), ERR_MISSING_PARAMETER);
    std::string seen;
    for (qmx_var_t *var = dlq_firstRec<qmx_var_t>(&que); var; var = var_get_next(var)) {
        seen += S(var_get_name(var)) + "=" + S(var->val->v.str) + ":" + std::to_string(var_get_vartype(var)) +
                " ";
    }
    // The records were added as b, a, c and come out sorted. The number after each colon is the
    // numeric value of its kind: 5 for VAR_TYP_QUEUE and 3 for VAR_TYP_GLOBAL, so renumbering that
    // enumeration changes this text.
    EXPECT_EQ(seen, "a=taken:5 b=copied:5 c=global:3 ");
    // Returns the value held by the record itself, not a copy, so it must not be freed by the
    // caller and is gone once the record is removed.
    EXPECT_EQ(var_get_que(&que, X("b"), 0), var_get_que_raw(&que, 0, X("b"))->val);
    // Removes by kind: a and b go, while c stays because it was stored as a global. Removing c by
    // name then leaves the queue empty, so no further cleaning is needed.
    var_clean_type_from_varQ(&que, VAR_TYP_QUEUE);
    EXPECT_EQ(dlq_count(&que), 1u);
    EXPECT_EQ(var_remove_que(&que, X("a"), 0), ERR_VARIABLE_NOT_FOUND);
    EXPECT_EQ(var_remove_que(&que, X("c"), 0), NO_ERR);
    EXPECT_TRUE(dlq_isEmpty(&que));
}

}  // namespace
