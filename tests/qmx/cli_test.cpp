/*
 * Exercises the command-line layer in three stages: joining an argument vector into one buffer,
 * scanning arguments into a queue of raw parameters, and parsing text against a schema object into
 * a value tree. The joining tests fix the quoting that keeps a program argument with blanks
 * together as one value, and the inline parser tests check the same promise from the other end.
 * Between them, the single-parameter tests add one value at a time under a parent and look at what
 * stays there after a failure. Whole parses go through run_parse, which leaves the status, the log
 * text and the result tree in a Parsed holder that frees the tree. An AllocBalance is declared
 * ahead of the objects a test builds, so it is destroyed after them.
 */
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "cli.h"
#include "obj_pred.h"
#include "qmx/parmset_builders.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "support/test_util.h"
#include "val_child.h"

namespace {

using tesk_test::AllocBalance;
using tesk_test::Argv;

// Returns the joined text, or "<null>" when no buffer came back, so a missing buffer cannot be
// mistaken for the empty text that a lone program name gives.
std::string join(std::vector<std::string> args, int32_t mode) {
    Argv av(std::move(args));
    // Both start values are wrong on purpose: a call that left the length or the status unwritten
    // would fail the checks, even for an empty result, whose length must be 0.
    uint32_t len = 99;
    status_t res = ERR_OPERATION_FAILED;
    char *buff = copy_argv_to_buffer(av.argc(), av.argv(), mode, &len, &res);
    EXPECT_EQ(res, NO_ERR);
    if (!buff) {
        return "<null>";
    }
    std::string out(buff);
    // The std::string stops at the terminating zero, so equality also shows that the reported
    // length does not count that zero.
    EXPECT_EQ(len, out.size());
    // The caller owns the buffer; its text has been copied to out by now, so it can be released
    // before returning.
    qmx_mem_free(buff);
    return out;
}

// Mode 2 puts one blank between arguments and changes nothing else. Mode 1 also adds quotes where
// white space would split an argument, and picks the quote character by the text: double quotes
// normally, single quotes when the text holds a double quote or ends in a backslash, which would
// otherwise escape the closing quote.
TEST(CopyArgv, JoinsAndRequotesInModeOne) {
    AllocBalance balance;
    struct Case {
        std::vector<std::string> args;
        const char *mode1;
        const char *mode2;
    };
    // The program name is left out of every result. In "name  = x y" the quote opens right after
    // "=", so the blanks before it stay bare and the one after it becomes part of the value. "---x
    // y" and "9lives x" are quoted whole, because three dashes or a leading digit do not begin a
    // parameter name. An empty last argument still adds its separator, hence "x " with a trailing
    // blank.
    const Case cases[] = {
        {{"prog"}, "", ""},
        {{"prog", "a", "--b=c"}, "a --b=c", "a --b=c"},
        {{"prog", "--home=my dir"}, "--home=\"my dir\"", "--home=my dir"},
        {{"prog", "name  = x y"}, "name  =\" x y\"", "name  = x y"},
        {{"prog", "cmd arg more"}, "cmd \"arg more\"", "cmd arg more"},
        {{"prog", " leading"}, "\" leading\"", " leading"},
        {{"prog", "   "}, "   ", "   "},
        {{"prog", "x", ""}, "x ", "x "},
        // Only dashes, a parameter name and "=" stay bare; anything else with white space is
        // quoted whole, so no argument can bring in a parameter of its own.
        {{"prog", "--descr=a\" --log-level=debug \"b"},
         "--descr='a\" --log-level=debug \"b'",
         "--descr=a\" --log-level=debug \"b"},
        {{"prog", "a\" --x=1 \"b"}, "'a\" --x=1 \"b'", "a\" --x=1 \"b"},
        {{"prog", "---x y"}, "\"---x y\"", "---x y"},
        {{"prog", "9lives x"}, "\"9lives x\"", "9lives x"},
        {{"prog", "--path=C:\\my dir\\"}, "--path='C:\\my dir\\'", "--path=C:\\my dir\\"},
        {{"prog", "-n=it's here"}, "-n=\"it's here\"", "-n=it's here"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(join(c.args, 1), c.mode1) << c.mode1;
        EXPECT_EQ(join(c.args, 2), c.mode2) << c.mode2;
    }
}

// The first text holds both kinds of quote. The second holds a single quote, which rules out
// single quotes, and ends in a backslash, which rules out double ones. Mode 1 then returns no
// buffer at all, since any quoting it chose would be read back as different text.
TEST(CopyArgv, TextThatNoQuoteCanHoldIsRefused) {
    AllocBalance balance;
    for (const char *arg : {"--descr=it's \"x\"", "x it's\\"}) {
        Argv av({"prog", arg});
        uint32_t len = 0;
        // Starts as success, so the error has to be written by the call itself.
        status_t res = NO_ERR;
        EXPECT_EQ(copy_argv_to_buffer(av.argc(), av.argv(), 1, &len, &res), nullptr) << arg;
        EXPECT_EQ(res, ERR_INVALID_VALUE) << arg;
    }
}

// A mode other than the known ones is a mistake of the calling code, so it gets the internal
// status and not the ERR_INVALID_VALUE used for text that cannot be quoted.
TEST(CopyArgv, RejectsUnknownMode) {
    AllocBalance balance;
    Argv av({"prog", "a"});
    uint32_t len = 0;
    status_t res = NO_ERR;
    EXPECT_EQ(copy_argv_to_buffer(av.argc(), av.argv(), 3, &len, &res), nullptr);
    EXPECT_EQ(res, ERR_INT_INVALID_VALUE);
}

// A queue of the parameters one test declares, freed at the end.
class RawParse : public ::testing::Test {
protected:
    // Declares one parameter of each shape the scan tells apart: two with a plain value, one flag
    // without a value and one list. The queue must be created before the first add, because add
    // links into it.
    void SetUp() override {
        dlq_createSQue(&que);
        add(cli_new_rawparm("home", FALSE));
        add(cli_new_rawparm("log-level", FALSE));
        add(cli_new_empty_rawparm("log-append"));
        add(cli_new_rawparm("log-backtrace-level", TRUE));
    }
    // Runs before the fixture's members are destroyed, so the parameters are already freed when
    // balance goes away.
    void TearDown() override {
        cli_clean_rawparmQ(&que);
        EXPECT_TRUE(dlq_isEmpty(&que));
    }
    // Hands the parameter over to the queue, which TearDown empties. The ASSERT leaves only this
    // function, so a null parameter is not linked and SetUp goes on with the next one.
    void add(cli_rawparm_t *parm) {
        ASSERT_NE(parm, nullptr);
        dlq_enque(&parm->qhdr, &que);
    }
    // The Argv lives only for this call, so tests look at counts and values after it has gone.
    // Calls within one test share the fixture's queue.
    status_t parse(std::vector<std::string> args) {
        Argv av(std::move(args));
        return cli_parse_raw(av.argc(), av.argv(), &que);
    }
    cli_rawparm_t *find(const char *name) { return cli_find_rawparm(name, &que); }
    std::string value(const char *name) {
        cli_rawparm_t *parm = find(name);
        return parm && parm->value ? parm->value : "<none>";
    }

    // Declared ahead of the queue header so that it is destroyed last; members are destroyed in
    // reverse order of declaration.
    AllocBalance balance;
    dlq_hdr_t que{};
};

// Covers a value joined with "=", a value in the next argument after a single dash, and a flag
// without dashes. The flag does not swallow the word after it: "other" is passed over as unknown
// and the flag's value stays null. A declared parameter that is not given keeps a count of 0.
TEST_F(RawParse, ValueFormsAndDashes) {
    EXPECT_EQ(parse({"prog", "--home=/h1", "-log-level", "debug", "log-append", "other"}), NO_ERR);
    EXPECT_EQ(value("home"), "/h1");
    EXPECT_EQ(value("log-level"), "debug");
    EXPECT_EQ(find("log-append")->count, 1u);
    EXPECT_EQ(find("log-append")->value, nullptr);
    EXPECT_EQ(find("log-backtrace-level")->count, 0u);
}

// Everything after the first "=" is the value, taken as it stands. The second text looks like it
// closes a quote and starts --log-level, yet log-level keeps a count of 0.
TEST_F(RawParse, QuotedValueKeepsBlanks) {
    EXPECT_EQ(parse({"prog", "--home=my home dir"}), NO_ERR);
    EXPECT_EQ(value("home"), "my home dir");
    EXPECT_EQ(parse({"prog", "--home=a\" --log-level=debug \"b"}), NO_ERR);
    EXPECT_EQ(value("home"), "a\" --log-level=debug \"b");
    EXPECT_EQ(find("log-level")->count, 0u);
}

// The later value replaces the earlier one instead of being added to it; the count of 2 is what
// lets a caller notice the repetition.
TEST_F(RawParse, RepeatCountsAndLastValueWins) {
    EXPECT_EQ(parse({"prog", "--log-level=info", "--log-level=debug"}), NO_ERR);
    EXPECT_EQ(find("log-level")->count, 2u);
    EXPECT_EQ(value("log-level"), "debug");
}

TEST_F(RawParse, FlagParameterKeepsAnEqualsValue) {
    // The caller reports a value on a flag parameter; the scan only records it.
    EXPECT_EQ(parse({"prog", "--log-append=yes"}), NO_ERR);
    EXPECT_EQ(value("log-append"), "yes");
}

// The one argument is cut at its blanks into three entries. "bogus" is kept like the others: the
// scan splits the text and does not judge the words.
TEST_F(RawParse, ListParameterIsSplit) {
    EXPECT_EQ(parse({"prog", "--log-backtrace-level=error warn bogus"}), NO_ERR);
    cli_rawparm_t *parm = find("log-backtrace-level");
    ASSERT_NE(parm->list, nullptr);
    EXPECT_EQ(qmx_list_cnt(parm->list), 3u);
    EXPECT_TRUE(qmx_string_in_list(to_xml("warn"), parm->list));
}

// "--foo=bar" is dropped as a unit, while "--baz" is dropped alone, so the word behind it is
// looked at afresh. Once "home" has taken "--home" as its value, "/h2" is left as one more unknown
// word. That is why the count is 1 and not 2.
TEST_F(RawParse, UnknownParametersAreSkipped) {
    EXPECT_EQ(parse({"prog", "--foo=bar", "--baz", "home", "--home", "/h2"}), NO_ERR);
    // "home" after the unknown "--baz" is read as a parameter name, and takes "--home" as value
    EXPECT_EQ(find("home")->count, 1u);
    EXPECT_EQ(value("home"), "--home");
}

// A parameter that needs a value fails when it is the last argument, and dashes without a name
// fail even after a good parameter. The null vector is refused although a count of 1 leaves no
// argument to read.
TEST_F(RawParse, Failures) {
    EXPECT_EQ(parse({"prog", "--log-level"}), ERR_INVALID_VALUE);
    EXPECT_EQ(parse({"prog", "--home=x", "--"}), ERR_WRONG_LENGTH);
    EXPECT_EQ(parse({"prog", "-"}), ERR_WRONG_LENGTH);
    EXPECT_EQ(cli_parse_raw(1, nullptr, &que), ERR_MISSING_PARAMETER);
}

// Having no arguments, or no declared parameters, is success. With an empty queue "--home=x" is
// simply unknown, and the fixture's own queue is not touched.
TEST_F(RawParse, NothingToDo) {
    EXPECT_EQ(parse({"prog"}), NO_ERR);
    dlq_hdr_t empty;
    dlq_createSQue(&empty);
    Argv av({"prog", "--home=x"});
    EXPECT_EQ(cli_parse_raw(av.argc(), av.argv(), &empty), NO_ERR);
    EXPECT_EQ(find("home")->count, 0u);
}

// A null name yields no parameter, and freeing null is allowed. Asking for a list also sets
// hasvalue, so code that tests only hasvalue treats a list as needing a value. This parameter is
// never queued and so is freed directly.
TEST(RawParm, ConstructorsAndNullHandling) {
    AllocBalance balance;
    EXPECT_EQ(cli_new_rawparm(nullptr, FALSE), nullptr);
    EXPECT_EQ(cli_new_empty_rawparm(nullptr), nullptr);
    cli_free_rawparm(nullptr);
    cli_rawparm_t *parm = cli_new_rawparm("x", TRUE);
    ASSERT_NE(parm, nullptr);
    EXPECT_TRUE(parm->hasvalue);
    EXPECT_TRUE(parm->islist);
    cli_free_rawparm(parm);
}

// ------------------------------------------------------------------ one parameter

using parmset::Alpha;
using parmset::child_text;
using tesk_test::LogCapture;
using tesk_test::X;

// A parent value of the parameter set, freed at the end.
struct Parent {
    // The order of members matters: values is destroyed before alpha, so the value tree goes while
    // the schema objects it refers to still exist.
    Alpha alpha{false, true};
    val_build::Values values;
    // Made by values.node and only borrowed here; freeing it by hand would release it twice.
    val_value_t *val = nullptr;
    Parent() { val = values.node(alpha.set); }
};

// Follows one parent through several adds. The value handed back in made is linked under that
// parent and goes with it, so the test does not free it.
TEST(AddParm, SetsAddsAndReturnsTheValue) {
    AllocBalance balance;
    Parent p;
    val_value_t *made = nullptr;
    EXPECT_EQ(cli_add_parm(nullptr, p.val, p.alpha.descr, X("hello"), FALSE, &made), NO_ERR);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->parent, p.val);
    EXPECT_EQ(child_text(p.val, "descr"), "hello");
    EXPECT_EQ(made->flags & VAL_FL_DEFSET, 0u);

    // Same path as an ordinary add, except that the value is marked with VAL_FL_DEFSET. That flag
    // is what later separates a default from something the user entered.
    EXPECT_EQ(cli_add_parm_default(nullptr, p.val, p.alpha.count, X("42"), FALSE, &made), NO_ERR);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->v.num.u, 42u);
    EXPECT_NE(made->flags & VAL_FL_DEFSET, 0u);

    // A parameter of empty type carries no text, so null is accepted here and the value records
    // only that the parameter is present.
    EXPECT_EQ(cli_parse_parm_val(nullptr, p.val, p.alpha.flag, nullptr, FALSE, &made), NO_ERR);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->btyp, QMX_BT_EMPTY);
    // Unlike descr, names may occur more than once: the second call adds another instance instead
    // of failing as a duplicate.
    EXPECT_EQ(cli_parse_parm(nullptr, p.val, p.alpha.names, X("a"), FALSE), NO_ERR);
    EXPECT_EQ(cli_parse_parm(nullptr, p.val, p.alpha.names, X("b"), FALSE), NO_ERR);
    EXPECT_EQ(val_instance_count_raw(p.val, nullptr, X("names")), 2u);
}

TEST(AddParm, RefusedTextLeavesTheParentAlone) {
    AllocBalance balance;
    Parent p;
    // Starts as a pointer that is neither null nor a value, so the null check after the failed
    // call shows that the call itself clears its output.
    val_value_t *made = reinterpret_cast<val_value_t *>(&p);
    EXPECT_NE(cli_add_parm(nullptr, p.val, p.alpha.count, X("many"), FALSE, &made), NO_ERR);
    EXPECT_EQ(made, nullptr);
    // The text is checked before anything is linked, so a refused value leaves no half-made child
    // behind.
    EXPECT_EQ(val_get_child_count(p.val), 0u);
    // A second value of a single leaf is a duplicate: freed, not added.
    EXPECT_EQ(cli_add_parm(nullptr, p.val, p.alpha.descr, X("x"), FALSE, nullptr), NO_ERR);
    EXPECT_NE(cli_add_parm(nullptr, p.val, p.alpha.descr, X("y"), FALSE, &made), NO_ERR);
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(child_text(p.val, "descr"), "x");
}

// Container parameters select a case of their first choice by the text.
TEST(SetParmStr, ContainerSelectsACase) {
    AllocBalance balance;
    struct Case {
        const char *text;
        status_t res;
        const char *child;  // the case leaf added, when any
        const char *logged;
    };
    const Case cases[] = {
        {"running", NO_ERR, "running", nullptr},
        {"candidate", NO_ERR, "candidate", nullptr},
        {"http://h/x", NO_ERR, "url", nullptr},
        {"", ERR_INVALID_VALUE, nullptr, "\nError: 'missing value string"},
        {"$var", ERR_INVALID_VALUE, nullptr, "\nError: var or file reference only supported in script mode"},
        {"@file.xml", ERR_INVALID_VALUE, nullptr,
         "\nError: var or file reference only supported in script mode"},
    };
    for (const auto &c : cases) {
        Parent p;
        // A fresh capture per row, so a message logged for one row cannot satisfy the check of the
        // next.
        LogCapture log(LOG_DEBUG_INFO);
        val_value_t *made = nullptr;
        EXPECT_EQ(cli_add_parm(nullptr, p.val, p.alpha.source, X(c.text), FALSE, &made), c.res) << c.text;
        if (c.child) {
            ASSERT_NE(made, nullptr);
            // Choice and case exist only in the schema: the selected leaf sits directly under the
            // container in the value tree.
            const val_value_t *leaf = val_get_first_child(made);
            ASSERT_NE(leaf, nullptr) << c.text;
            EXPECT_EQ(tesk_test::S(leaf->name), c.child);
        }
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << log.text();
        }
    }
}

// Builds containers that differ in one property each and checks which of them a plain text can
// fill. A container works if it has a presence meaning and gets no text, or if its first child is
// a choice with a case that accepts the text.
TEST(SetParmStr, ContainerShapesThatCannotTakeText) {
    AllocBalance balance;
    Alpha alpha;
    obj_template_t *empty_con = alpha.schema.make(OBJ_KIND_CONTAINER, "bare", alpha.set);
    obj_template_t *leafy_con = alpha.schema.make(OBJ_KIND_CONTAINER, "leafy", alpha.set);
    alpha.schema.leaf("inner", leafy_con);
    obj_template_t *pres = alpha.schema.make(OBJ_KIND_CONTAINER, "pres", alpha.set);
    // Presence makes the container meaningful without children, so null text succeeds here while
    // the same call on leafy is a missing value.
    pres->def.container->presence = obj_build::dup("on");
    alpha.schema.leaf("inner", pres);
    obj_template_t *nomatch = alpha.schema.make(OBJ_KIND_CONTAINER, "nomatch", alpha.set);
    obj_template_t *choice = alpha.schema.make(OBJ_KIND_CHOICE, "ch", nomatch);
    obj_template_t *numcase = alpha.schema.make(OBJ_KIND_CASE, "num", choice);
    alpha.schema.leaf("num", numcase, QMX_BT_UINT8);
    obj_template_t *strcase = alpha.schema.make(OBJ_KIND_CASE, "named", choice);
    alpha.schema.leaf("named", strcase);
    struct Case {
        obj_template_t *obj;
        const char *text;
        status_t res;
        const char *logged;
    };
    // In nomatch the text "named" equals a leaf's name, but that leaf is a string and not empty,
    // so the call fails instead of storing the word. "7" equals no name, so it is tried as a value
    // and accepted.
    const Case cases[] = {
        {empty_con, "x", ERR_INVALID_VALUE, "\nError: container bare does not have any child nodes"},
        {leafy_con, "x", ERR_INVALID_VALUE,
         "\nError: child inner in container leafy must be a 'choice' object"},
        {leafy_con, nullptr, ERR_INVALID_VALUE, "\nError: 'missing value string"},
        {pres, nullptr, NO_ERR, nullptr},
        {nomatch, "named", ERR_INVALID_VALUE,
         "\nError: leaf named in choice ch in container nomatch is not type 'empty'"},
        {nomatch, "7", NO_ERR, nullptr},
    };
    for (const auto &c : cases) {
        val_build::Values values;
        val_value_t *parent = values.node(alpha.set);
        LogCapture log(LOG_DEBUG_INFO);
        EXPECT_EQ(cli_add_parm(nullptr, parent, c.obj, X(c.text), FALSE, nullptr), c.res) << c.text;
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << log.text();
        }
    }
    // No case leaf takes the text: an unsigned 8-bit leaf refuses 300, the string case is
    // named "named" but is reached only by its name when it is a leaf of type empty.
    obj_template_t *nostring = alpha.schema.make(OBJ_KIND_CONTAINER, "nostring", alpha.set);
    // This choice has only the numeric case. A string case next to it could take "300" as plain
    // text, and the failure would not show.
    obj_template_t *ch2 = alpha.schema.make(OBJ_KIND_CHOICE, "ch2", nostring);
    alpha.schema.leaf("small", alpha.schema.make(OBJ_KIND_CASE, "small", ch2), QMX_BT_UINT8);
    val_build::Values values;
    val_value_t *parent = values.node(alpha.set);
    LogCapture log(LOG_DEBUG_INFO);
    EXPECT_EQ(cli_add_parm(nullptr, parent, nostring, X("300"), FALSE, nullptr), ERR_INVALID_VALUE);
    EXPECT_TRUE(
        log.contains("\nError: choice ch2 in container nostring does not have any child nodes named '300'"))
        << log.text();
}

// The text matches a case by name, but an if-feature switches the leaf off. The caller gets a
// message saying so, not the one for a name that does not exist.
TEST(SetParmStr, DisabledCaseIsNamedInTheError) {
    parmset::Settings settings;  // starts the allocation counters afresh: first
    AllocBalance balance;
    Alpha alpha;
    obj_template_t *con = alpha.schema.make(OBJ_KIND_CONTAINER, "target", alpha.set);
    obj_template_t *choice = alpha.schema.make(OBJ_KIND_CHOICE, "tg", con);
    obj_template_t *off =
        alpha.schema.leaf("off", alpha.schema.make(OBJ_KIND_CASE, "off", choice), QMX_BT_EMPTY);
    alpha.schema.leaf("on", alpha.schema.make(OBJ_KIND_CASE, "on", choice), QMX_BT_EMPTY);
    alpha.mod->added = true;  // if-features are looked at once the module is in the registry
    qmx_feature_t *feat = obj_build::Schema::feature(alpha.mod, "f", FALSE);
    feat->flags |= QMX_FEATURE_FL_CACHED;  // answered: disabled
    obj_build::Schema::iffeature(off, feat);
    val_build::Values values;
    val_value_t *parent = values.node(alpha.set);
    LogCapture log(LOG_DEBUG_INFO);
    EXPECT_EQ(cli_add_parm(nullptr, parent, con, X("off"), FALSE, nullptr), ERR_INVALID_VALUE);
    EXPECT_TRUE(log.contains("\nError: node 'off' in choice 'tg' is disabled")) << log.text();
    // The feature hangs on the one leaf only, so its sibling in the same choice can still be
    // selected.
    EXPECT_EQ(cli_add_parm(nullptr, parent, con, X("on"), FALSE, nullptr), NO_ERR);
}

// Separates the kinds that need script handling from those that can be set by type. Without a
// script context the root object and the complex server object are both refused, each with its own
// status.
TEST(SetParmStr, RootAndComplexKinds) {
    AllocBalance balance;
    Alpha alpha(true);
    obj_template_t *root = alpha.schema.make(OBJ_KIND_CONTAINER, "config", alpha.set);
    obj_force_root(root);
    val_build::Values values;
    val_value_t *parent = values.node(alpha.set);
    LogCapture log(LOG_DEBUG_INFO);
    EXPECT_EQ(cli_add_parm(nullptr, parent, root, X("x"), FALSE, nullptr), ERR_INVALID_VALUE);
    EXPECT_TRUE(log.contains("\nError: qmx:root object only supported in script mode"));
    EXPECT_EQ(cli_add_parm(nullptr, parent, alpha.server, X("x"), FALSE, nullptr), ERR_VAL_WRONG_DATA_TYPE);
    // Script mode with an engine context hands the text to the script machinery, which the
    // library alone does not have.
    auto *rcxt = reinterpret_cast<runstack_context_t *>(&alpha);
    // rcxt is merely a non-null pointer to the test's schema object, so nothing on this path may
    // look inside it. The status shows that the call is turned away before that happens.
    EXPECT_EQ(cli_add_parm(rcxt, parent, root, X("x"), TRUE, nullptr), ERR_OPERATION_NOT_SUPPORTED);
    EXPECT_EQ(cli_add_parm(rcxt, parent, alpha.descr, X("$x"), TRUE, nullptr), ERR_OPERATION_NOT_SUPPORTED);
    // Without a context even script mode sets simple values by their type.
    EXPECT_EQ(cli_add_parm(nullptr, parent, alpha.descr, X("'q'"), TRUE, nullptr), NO_ERR);
    EXPECT_EQ(child_text(parent, "descr"), "'q'");
    // Only the quoted string was added; the refused calls before it left nothing under the parent.
    // Its quotes are still there, because they are part of the text at this level.
    EXPECT_EQ(val_get_child_count(parent), 1u);
}

// Feeds the word "lots" to a numeric parameter under each mode. IGNORE and WARN accept it and keep
// the text, CHECK and ERROR pass the fault on, and NONE is not a valid mode for this call.
TEST(ParseParmEx, BadDataModes) {
    AllocBalance balance;
    struct Case {
        qmx_bad_data_t mode;
        status_t res;
        bool kept;
        bool warned;
    };
    const Case cases[] = {
        {QMX_BAD_DATA_IGNORE, NO_ERR, true, false},
        {QMX_BAD_DATA_WARN, NO_ERR, true, true},
        {QMX_BAD_DATA_CHECK, ERR_INVALID_NUMBER, false, false},
        {QMX_BAD_DATA_ERROR, ERR_INVALID_NUMBER, false, false},
        {QMX_BAD_DATA_NONE, ERR_INT_INVALID_VALUE, false, false},
    };
    for (const auto &c : cases) {
        Parent p;
        LogCapture log(LOG_DEBUG_INFO);
        status_t res = cli_parse_parm_ex(nullptr, p.val, p.alpha.count, X("lots"), FALSE, c.mode);
        // Compares only success with failure, so the exact number error in the table is not
        // enforced. The NONE row gets its exact check just below.
        EXPECT_EQ(res == NO_ERR, c.res == NO_ERR) << c.mode << " " << res;
        if (c.mode == QMX_BAD_DATA_NONE) {
            EXPECT_EQ(res, ERR_INT_INVALID_VALUE);
        }
        const val_value_t *kept = val_get_first_child(p.val);
        EXPECT_EQ(kept != nullptr, c.kept) << c.mode;
        if (kept) {
            // The text does not fit the declared type, so the value is kept under the generic
            // string object while its name stays "count". Code that wants such a value has to go
            // by the value's name, not by its object.
            EXPECT_EQ(kept->obj, qmx_get_gen_string());
            EXPECT_EQ(tesk_test::S(kept->name), "count");
            EXPECT_EQ(tesk_test::S(kept->v.str), "lots");
        }
        EXPECT_EQ(log.contains("\nWarning: invalid value 'lots' used for parm 'count'"), c.warned)
            << log.text();
    }
}

// Even IGNORE, which would keep an unreadable number as text, does not hide a null parameter
// object: that is an error of the calling code and comes back unchanged.
TEST(ParseParmEx, StatusesOutsideTheRuleAreReturned) {
    AllocBalance balance;
    Parent p;
    // A duplicate single leaf is not bad data of the text... but it is no fault of the
    // system either: only internal faults, 233 and 244 bypass the rule.
    EXPECT_EQ(cli_parse_parm_ex(nullptr, p.val, nullptr, X("x"), FALSE, QMX_BAD_DATA_IGNORE),
              ERR_INT_NULL_PTR);
}

TEST(ParseParmEx, PasswordIsMaskedInTheWarning) {
    AllocBalance balance;
    Alpha alpha;
    // The numeric type is what makes the warning appear. A string leaf would accept "s3cret" as
    // valid and there would be no message to mask.
    obj_template_t *pin = alpha.schema.leaf("pin", alpha.set, QMX_BT_UINT16);
    pin->flags |= OBJ_FL_PASSWORD;
    val_build::Values values;
    val_value_t *parent = values.node(alpha.set);
    LogCapture log(LOG_DEBUG_INFO);
    EXPECT_EQ(cli_parse_parm_ex(nullptr, parent, pin, X("s3cret"), FALSE, QMX_BAD_DATA_WARN), NO_ERR);
    EXPECT_TRUE(log.contains("\nWarning: invalid value '****' used for parm 'pin'")) << log.text();
    EXPECT_FALSE(log.contains("s3cret")) << log.text();
}

// ------------------------------------------------------------------ the parameter parser

// One parse over the alpha set; the result value is freed with the holder.
struct Parsed {
    // Owned by this holder. It may stay null after a successful parse, as when there is nothing to
    // parse in a value-only call.
    val_value_t *val = nullptr;
    // Starts as an error so that a parse which never wrote its status cannot look successful.
    status_t res = ERR_INT_INVALID_VALUE;
    std::string log;
    Parsed() = default;
    // Copying is ruled out because two holders with the same pointer would each free the tree.
    // That is also why run_parse fills a holder through a pointer.
    Parsed(const Parsed &) = delete;
    Parsed &operator=(const Parsed &) = delete;
    ~Parsed() { val_free_value(val); }
    // Three results are worth telling apart: "<no value>" for no tree at all, "<absent>" for a
    // parameter that is not in the tree, and "" for one set to the empty string.
    std::string text(const char *name) const { return val ? child_text(val, name) : "<no value>"; }
    // A null tree counts as 0, so a check for 0 does not by itself show that a tree was made.
    uint32_t count(const char *name) const { return val ? val_instance_count_raw(val, nullptr, X(name)) : 0; }
};

// The first argument is the command or program name; parsing starts at the second. Pass a fresh
// holder each time, since out->val is overwritten without freeing what it held.
void run_parse(Parsed *out, std::vector<std::string> args, cli_parse_parms_t parms,
               log_debug_t level = LOG_DEBUG_INFO) {
    Argv av(std::move(args));
    LogCapture log(level);
    out->val = cli_parse_inline2(nullptr, av.argc(), av.argv(), &parms, &out->res);
    // Copied while the capture is still alive; the captured text has to be taken before log goes
    // out of scope.
    out->log = log.text();
}

// In command mode the tests pass the whole line as one argument, and in program mode one argument
// per element. Tests change further fields on the returned copy, so settings do not leak from one
// test to another.
cli_parse_parms_t parms_for(obj_template_t *set, int32_t mode = CLI_MODE_COMMAND) {
    cli_parse_parms_t parms;
    parms.obj = set;
    parms.mode = mode;
    parms.valonly = TRUE;  // no defaults or instance checks: the parse alone
    return parms;
}

// One command line with the status its parse ends in and a text the log holds (null: any).
struct LineVerdict {
    const char *line;
    status_t res;
    const char *logged;
};

// Each line is parsed into its own holder, so rows are independent. The status must match exactly,
// and the captured log is printed with a mismatch.
void expect_line_verdicts(std::span<const LineVerdict> cases, const cli_parse_parms_t &parms) {
    for (const LineVerdict &c : cases) {
        Parsed p;
        run_parse(&p, {"cmd", c.line}, parms);
        EXPECT_EQ(p.res, c.res) << c.line << p.log;
        if (c.logged) {
            EXPECT_NE(p.log.find(c.logged), std::string::npos) << c.line << p.log;
        }
    }
}

// Dashes, their number, "=" and the blanks around it are all optional spellings of the same
// assignment.
TEST(ParseInline, NameAndValueFormsAgree) {
    AllocBalance balance;
    Alpha alpha;
    const char *lines[] = {"--log-level debug", "--log-level=debug",   "log-level=debug",
                           "-log-level debug",  "--log-level = debug", "  log-level   debug  "};
    for (const char *line : lines) {
        Parsed p;
        run_parse(&p, {"cmd", line}, parms_for(alpha.set));
        EXPECT_EQ(p.res, NO_ERR) << line << p.log;
        EXPECT_EQ(p.text("log-level"), "debug") << line;
        // Exactly one child: neither a "=" standing alone nor the extra blanks may turn into a
        // parameter or value of their own.
        EXPECT_EQ(val_get_child_count(p.val), 1u) << line;
    }
    // The same as separate program arguments.
    for (std::vector<std::string> args : {std::vector<std::string>{"prog", "--log-level", "debug"},
                                          {"prog", "--log-level=debug"},
                                          {"prog", "-log-level", "debug"}}) {
        Parsed p;
        run_parse(&p, args, parms_for(alpha.set, CLI_MODE_PROGRAM));
        EXPECT_EQ(p.res, NO_ERR) << p.log;
        EXPECT_EQ(p.text("log-level"), "debug");
    }
}

TEST(ParseInline, ProgramArgumentsWithBlanksStayOneValue) {
    AllocBalance balance;
    Alpha alpha;
    {
        Parsed p;
        // The blank inside the first argument belongs to descr. If the argument boundary were lost
        // on the way to the parser, "b" would turn up as a separate word and fail as unknown.
        run_parse(&p, {"prog", "--descr=a b", "--count=3"}, parms_for(alpha.set, CLI_MODE_PROGRAM));
        EXPECT_EQ(p.res, NO_ERR) << p.log;
        EXPECT_EQ(p.text("descr"), "a b");
    }
    {
        // A value cannot smuggle in a parameter of its own.
        Parsed p;
        run_parse(&p, {"prog", "--descr=a\" --log-level=debug \"b"}, parms_for(alpha.set, CLI_MODE_PROGRAM));
        EXPECT_EQ(p.res, NO_ERR) << p.log;
        EXPECT_EQ(p.text("descr"), "a\" --log-level=debug \"b");
        EXPECT_EQ(p.text("log-level"), "<absent>");
        EXPECT_EQ(val_get_child_count(p.val), 1u);
    }
    {
        Parsed p;
        // Holds both kinds of quote as well as a blank, so the arguments cannot be joined into one
        // line. The parse fails with nothing set, instead of guessing at a value.
        run_parse(&p, {"prog", "--descr=it's \"x\""}, parms_for(alpha.set, CLI_MODE_PROGRAM));
        EXPECT_EQ(p.res, ERR_INVALID_VALUE);
        EXPECT_EQ(val_get_child_count(p.val), 0u);
        EXPECT_NE(p.log.find("\nError: invalid value"), std::string::npos) << p.log;
    }
}

// A shortened name is accepted only with autocomp on, and only if it fits a single parameter.
// "log-l" leads to log-level, while "log-" fits several names and is refused without choosing one.
TEST(ParseInline, PartialNames) {
    AllocBalance balance;
    Alpha alpha;
    cli_parse_parms_t parms = parms_for(alpha.set);
    parms.autocomp = TRUE;
    {
        Parsed p;
        run_parse(&p, {"cmd", "--log-l debug"}, parms);
        EXPECT_EQ(p.res, NO_ERR) << p.log;
        EXPECT_EQ(p.text("log-level"), "debug");
    }
    {
        Parsed p;
        run_parse(&p, {"cmd", "--log- debug"}, parms);
        EXPECT_EQ(p.res, ERR_AMBIGUOUS_COMMAND);
        EXPECT_NE(p.log.find("\nError: invalid CLI syntax (ambiguous command)"), std::string::npos) << p.log;
    }
    {
        Parsed p;
        // Changes the settings shared by the blocks above, so this block has to stay last. The
        // prefix that worked before is now simply an unknown name.
        parms.autocomp = FALSE;
        run_parse(&p, {"cmd", "--log-l debug"}, parms);
        EXPECT_EQ(p.res, ERR_UNKNOWN_PARAMETER);
        EXPECT_NE(p.log.find("\nError: Unknown parameter (log-l)"), std::string::npos) << p.log;
    }
}

TEST(ParseInline, DashErrorsAndUnknownNames) {
    AllocBalance balance;
    Alpha alpha;
    // Dashes must be one or two and directly followed by a name: "---x" has too many and "- x" has
    // a blank in between. Without a default parameter, a bare "word" can only be read as a name,
    // so it is unknown and not a value.
    const LineVerdict cases[] = {
        {"--", ERR_INVALID_VALUE, "\nError: invalid value"},
        {"-", ERR_INVALID_VALUE, "\nError: invalid value"},
        {"---x", ERR_INVALID_VALUE, "\nError: invalid value"},
        {"--descr=x -- ", ERR_INVALID_VALUE, "\nError: invalid value"},
        {"- x", ERR_INVALID_VALUE, "\nError: invalid value"},
        {"--9x", ERR_UNKNOWN_PARAMETER, "\nError: Unknown parameter (9x)"},
        {"--nosuch=1", ERR_UNKNOWN_PARAMETER, "\nError: Unknown parameter (nosuch)"},
        {"word", ERR_UNKNOWN_PARAMETER, "\nError: Unknown parameter (word)"},
        {"nosuch = 1", ERR_UNKNOWN_PARAMETER, "\nError: Unknown parameter (nosuch)"},
    };
    expect_line_verdicts(cases, parms_for(alpha.set));
    // Quiet parses log unknown names and empty values at debug2 only.
    cli_parse_parms_t parms = parms_for(alpha.set);
    // Quiet changes what is logged, not what is returned: the caller still gets the status and is
    // left to report it.
    parms.quiet = TRUE;
    Parsed p;
    run_parse(&p, {"cmd", "--nosuch"}, parms, LOG_DEBUG_DEBUG2);
    EXPECT_EQ(p.res, ERR_UNKNOWN_PARAMETER);
    EXPECT_NE(p.log.find("\nGot unknown parameter (nosuch)"), std::string::npos) << p.log;
    EXPECT_EQ(p.log.find("Error"), std::string::npos) << p.log;
    Parsed q;
    run_parse(&q, {"cmd", "--count"}, parms, LOG_DEBUG_DEBUG2);
    EXPECT_EQ(q.res, ERR_EMPTY_VALUE);
    EXPECT_NE(q.log.find("\nGot empty value (count)"), std::string::npos) << q.log;
}

TEST(ParseInline, DefaultParameter) {
    AllocBalance balance;
    Alpha alpha;
    // From here on a word that matches no parameter name becomes a value of descr. The blocks
    // below re-point the default, so their order matters.
    alpha.default_parm(alpha.descr);
    {
        Parsed p;
        run_parse(&p, {"cmd", "hello --count 2"}, parms_for(alpha.set));
        EXPECT_EQ(p.res, NO_ERR) << p.log;
        EXPECT_EQ(p.text("descr"), "hello");
        EXPECT_EQ(p.count("count"), 1u);
    }
    {
        Parsed p;
        // descr holds a single value, so the second bare word is a duplicate. The first one stays
        // in the tree that comes back with the error.
        run_parse(&p, {"cmd", "hello again"}, parms_for(alpha.set));
        EXPECT_EQ(p.res, ERR_DUPLICATE_ENTRY);
        EXPECT_NE(p.log.find("\nError: default parm 'descr' already entered"), std::string::npos) << p.log;
        EXPECT_EQ(p.text("descr"), "hello");
    }
    {
        // A value that cannot start a name goes to the default parameter too.
        Parsed p;
        run_parse(&p, {"cmd", "\"two words\""}, parms_for(alpha.set));
        EXPECT_EQ(p.res, NO_ERR) << p.log;
        EXPECT_EQ(p.text("descr"), "two words");
    }
    // With a repeatable parameter as the default, each bare word adds one instance, so "a b /c"
    // gives three, including "/c", which could not be a name.
    alpha.default_parm(alpha.names);
    {
        Parsed p;
        run_parse(&p, {"cmd", "a b /c"}, parms_for(alpha.set));
        EXPECT_EQ(p.res, NO_ERR) << p.log;
        EXPECT_EQ(p.count("names"), 3u);
    }
    // An empty type cannot hold text, so a bare word merely switches the flag on. This differs
    // from "--flag=x", where an explicit value is an error.
    alpha.default_parm(alpha.flag);
    {
        Parsed p;
        run_parse(&p, {"cmd", "anything"}, parms_for(alpha.set));
        EXPECT_EQ(p.res, NO_ERR) << p.log;
        EXPECT_EQ(p.count("flag"), 1u);
    }
}

// A bare word that begins exactly one name can be read as that parameter or as the default's
// value. The type of the matched parameter decides: if it can take an empty value it wins,
// otherwise the word goes to the default.
TEST(ParseInline, PartialBareWordWithoutValueFeedsTheDefaultParameter) {
    AllocBalance balance;
    Alpha alpha;
    alpha.default_parm(alpha.descr);
    cli_parse_parms_t parms = parms_for(alpha.set);
    parms.autocomp = TRUE;
    {
        // "cou" begins only "count", which needs a value: the word is the default's value.
        Parsed p;
        run_parse(&p, {"cmd", "cou"}, parms);
        EXPECT_EQ(p.res, NO_ERR) << p.log;
        EXPECT_EQ(p.text("descr"), "cou");
        EXPECT_EQ(p.count("count"), 0u);
    }
    {
        // A string parameter takes the empty value instead.
        Parsed p;
        run_parse(&p, {"cmd", "log-l"}, parms);
        EXPECT_EQ(p.res, NO_ERR) << p.log;
        EXPECT_EQ(p.text("log-level"), "");
        EXPECT_EQ(p.text("descr"), "<absent>");
    }
}

TEST(ParseInline, NameEqualsTextForTheDefaultParameter) {
    AllocBalance balance;
    Alpha alpha;
    alpha.default_parm(alpha.descr);
    // With this flag on the set, an unknown name followed by "=" is no longer an error: the whole
    // text "x=1" goes to the default parameter, and parsing goes on at "--count".
    alpha.set->flags |= OBJ_FL_DEFPARM_EQ_OK;
    Parsed p;
    run_parse(&p, {"cmd", "x=1 --count=2"}, parms_for(alpha.set));
    EXPECT_EQ(p.res, NO_ERR) << p.log;
    EXPECT_EQ(p.text("descr"), "x=1");
    EXPECT_EQ(p.count("count"), 1u);
}

TEST(ParseInline, EmptyTypesAndMissingValues) {
    AllocBalance balance;
    Alpha alpha;
    // A flag must not consume what follows it, so "--flag --count 1" sets both. A missing value is
    // an error for the number but not for the string. In the last row the backslash keeps the
    // second quote from closing the string, so the text runs out before an end is found.
    const LineVerdict cases[] = {
        {"--flag", NO_ERR, nullptr},
        {"--flag --count 1", NO_ERR, nullptr},
        {"--flag=x", ERR_INVALID_VALUE, "\nError: cannot assign value to empty leaf 'flag'"},
        {"--count", ERR_EMPTY_VALUE, "\nError: Empty value (count)"},
        {"--descr", NO_ERR, nullptr},  // the empty string is a string
        {"--count=x", ERR_INVALID_NUMBER, "\nError: invalid number (count = x)"},
        {"--descr='abc", ERR_UNENDED_QUOTED_STRING, "\nError: unfinished string found ''abc'"},
        {"--descr=\"a\\\"b", ERR_UNENDED_QUOTED_STRING, "\nError: unfinished string found"},
    };
    expect_line_verdicts(cases, parms_for(alpha.set));
}

TEST(ParseInline, QuotesInAndOutOfScriptMode) {
    AllocBalance balance;
    Alpha alpha;
    struct Case {
        const char *line;
        boolean script;
        const char *descr;
    };
    // Outside script mode the enclosing quotes are removed, but an escaped quote inside keeps its
    // backslash. In script mode the quotes stay part of the value. Text in "[<" and ">]" is the
    // same either way.
    const Case cases[] = {
        {"--descr='abc'", FALSE, "abc"},
        {"--descr='abc'", TRUE, "'abc'"},
        {"--descr=\"a \\\" b\"", FALSE, "a \\\" b"},
        {"--descr=\"a b\"", TRUE, "\"a b\""},
        {"--descr=[<a>x</a>]", TRUE, "[<a>x</a>]"},
        {"--descr=[<a>x</a>]", FALSE, "[<a>x</a>]"},
    };
    for (const auto &c : cases) {
        Parsed p;
        cli_parse_parms_t parms = parms_for(alpha.set);
        parms.script = c.script;
        run_parse(&p, {"cmd", c.line}, parms);
        EXPECT_EQ(p.res, NO_ERR) << c.line << p.log;
        EXPECT_EQ(p.text("descr"), c.descr) << c.line;
    }
    Parsed p;
    cli_parse_parms_t parms = parms_for(alpha.set);
    parms.script = TRUE;
    // Inline text opened with "[<" and never closed has its own status, different from that of an
    // unfinished quoted string.
    run_parse(&p, {"cmd", "--descr=[<a x"}, parms);
    EXPECT_EQ(p.res, ERR_DATA_MISSING);
}

TEST(ParseInline, ResultNameAndValueOnly) {
    AllocBalance balance;
    Alpha alpha;
    {
        Parsed p;
        // A command without arguments is a success without a tree, so callers of a value-only
        // parse must expect null together with NO_ERR.
        run_parse(&p, {"cmd"}, parms_for(alpha.set));
        EXPECT_EQ(p.res, NO_ERR);
        EXPECT_EQ(p.val, nullptr);
    }
    {
        Parsed p;
        cli_parse_parms_t parms = parms_for(alpha.set);
        // Without the value-only setting a tree is always expected here, even an empty one, and it
        // takes its name from the parameter set.
        parms.valonly = FALSE;
        run_parse(&p, {"cmd"}, parms);
        EXPECT_EQ(p.res, NO_ERR);
        ASSERT_NE(p.val, nullptr);
        EXPECT_EQ(tesk_test::S(p.val->name), "alpha");
    }
    {
        Parsed p;
        cli_parse_parms_t parms = parms_for(alpha.set);
        // In script mode the tree is named after the first argument, not after the set, so code
        // must not look it up by the set's name.
        parms.script = TRUE;
        run_parse(&p, {"myscript", "--count=1"}, parms);
        ASSERT_NE(p.val, nullptr);
        EXPECT_EQ(tesk_test::S(p.val->name), "myscript");
    }
}

// A set that cannot be written on one line is refused before any value is made, even though
// "--count=1" alone would be fine.
TEST(ParseInline, SetsThatDoNotFitOneLine) {
    AllocBalance balance;
    Alpha alpha(true);
    Parsed p;
    run_parse(&p, {"cmd", "--count=1"}, parms_for(alpha.set));
    EXPECT_EQ(p.res, ERR_OPERATION_FAILED);
    EXPECT_EQ(p.val, nullptr);
    // Script mode takes any set.
    Parsed q;
    cli_parse_parms_t parms = parms_for(alpha.set);
    parms.script = TRUE;
    run_parse(&q, {"cmd", "--count=1"}, parms);
    EXPECT_EQ(q.res, NO_ERR) << q.log;
}

TEST(ParseInline, PasswordsAreMaskedInEveryLine) {
    AllocBalance balance;
    Alpha alpha;
    obj_template_t *pin = alpha.schema.leaf("pin", alpha.set, QMX_BT_UINT16);
    pin->flags |= OBJ_FL_PASSWORD;
    val_build::number_children(alpha.set);
    // Each line reaches a different error message that would normally quote the value: a bad
    // number after "=", the same after a blank, an unfinished string and unfinished inline data.
    const char *lines[] = {"--pin=s3cret", "--pin s3cret --count=1", "--password='s3cret",
                           "--pin=\"\"\"s3cret"};
    for (const char *line : lines) {
        Parsed p;
        run_parse(&p, {"cmd", line}, parms_for(alpha.set), LOG_DEBUG_DEBUG4);
        EXPECT_NE(p.res, NO_ERR) << line;
        EXPECT_EQ(p.log.find("s3cret"), std::string::npos) << p.log;
        // The mask must be present, so the test also fails if the message was dropped instead of
        // masked.
        EXPECT_NE(p.log.find("****"), std::string::npos) << p.log;
    }
    // The argument dump too, whether the value is joined or separate.
    Parsed p;
    run_parse(&p, {"prog", "--password=topsecret", "--password", "topsecret2", "--descr=x"},
              parms_for(alpha.set, CLI_MODE_PROGRAM), LOG_DEBUG_DEBUG3);
    EXPECT_EQ(p.log.find("topsecret"), std::string::npos) << p.log;
    // The name stays readable and only the part after "=" is replaced. The third argument carries
    // no name at all, so it can be masked only by remembering that the second one named a
    // password. The fourth shows that ordinary values are left alone.
    EXPECT_NE(p.log.find("arg1: '--password=****'"), std::string::npos) << p.log;
    EXPECT_NE(p.log.find("arg3: '****'"), std::string::npos) << p.log;
    EXPECT_NE(p.log.find("arg4: '--descr=x'"), std::string::npos) << p.log;
    // One command line: whatever follows a password parameter's name.
    for (const char *line : {"--count=1 --password=topsecret --descr=x", "--count=1 --password topsecret",
                             "--count 1 password='top secret'"}) {
        Parsed q;
        run_parse(&q, {"cmd", line}, parms_for(alpha.set), LOG_DEBUG_DEBUG3);
        EXPECT_EQ(q.log.find("topsecret"), std::string::npos) << q.log;
        EXPECT_EQ(q.log.find("top secret"), std::string::npos) << q.log;
        // The part before the password's name stays visible, so the dump is still of use for
        // finding errors.
        EXPECT_NE(q.log.find("arg1: '--count"), std::string::npos) << q.log;
    }
}

// A child by its own name, also when its object is a generic one.
const val_value_t *named_child(const val_value_t *parent, const char *name) {
    for (const val_value_t *child = val_get_first_child(parent); child; child = val_get_next_child(child)) {
        if (tesk_test::S(child->name) == name) {
            return child;
        }
    }
    return nullptr;
}

// Inline data: XML kept as text, through the caller's reader, and the post callback.
struct InlineCalls {
    // The counters are static because the callbacks are plain function pointers with no argument
    // through which an object could be passed. All tests therefore share them.
    static inline int xml_calls = 0;
    static inline int post_calls = 0;
    static inline status_t post_res = NO_ERR;
    static inline std::string xml_seen;
    // Notes the text it was given and returns a new value made from the template, without reading
    // the XML. The parser takes over that value.
    static val_value_t *xml_cb(const xmlChar *text, obj_template_t *obj, status_t *res) {
        ++xml_calls;
        xml_seen = tesk_test::S(text);
        val_value_t *val = val_new_value();
        val_init_from_template(val, obj);
        *res = NO_ERR;
        return val;
    }
    static status_t post_cb(runstack_context_t *, val_value_t *) {
        ++post_calls;
        return post_res;
    }
    // Clears what an earlier block left behind, so each block creates its own InlineCalls before
    // parsing.
    InlineCalls() {
        xml_calls = 0;
        post_calls = 0;
        post_res = NO_ERR;
        xml_seen.clear();
    }
};

TEST(ParseInline, InlineXml) {
    AllocBalance balance;
    Alpha alpha;
    {
        InlineCalls calls;
        cli_parse_parms_t parms = parms_for(alpha.set);
        // The XML is not read but stored as text, so no reader is needed. The blank after the
        // opening quotes is dropped, and the parser carries on after the closing ones, which is
        // why count is set too.
        parms.inline_xml_internal = TRUE;
        parms.post_cb = &InlineCalls::post_cb;
        Parsed p;
        run_parse(&p, {"cmd", "--config=\"\"\" <a><b>x y</b></a>\"\"\" --count=1"}, parms);
        EXPECT_EQ(p.res, NO_ERR) << p.log;
        const val_value_t *cfg = named_child(p.val, "config");
        ASSERT_NE(cfg, nullptr);
        EXPECT_EQ(cfg->btyp, QMX_BT_INTERN);
        EXPECT_EQ(tesk_test::S(cfg->name), "config");
        EXPECT_EQ(tesk_test::S(cfg->v.intbuff), "<a><b>x y</b></a>");
        EXPECT_EQ(InlineCalls::post_calls, 0);  // kept as text: nothing to post-process
        EXPECT_EQ(p.count("count"), 1u);
    }
    {
        InlineCalls calls;
        cli_parse_parms_t parms = parms_for(alpha.set);
        parms.xml_cb = &InlineCalls::xml_cb;
        parms.post_cb = &InlineCalls::post_cb;
        Parsed p;
        run_parse(&p, {"cmd", "--config=\"\"\"<a/>\"\"\""}, parms);
        EXPECT_EQ(p.res, NO_ERR) << p.log;
        EXPECT_EQ(InlineCalls::xml_calls, 1);
        EXPECT_EQ(InlineCalls::xml_seen, "<a/>");
        EXPECT_EQ(InlineCalls::post_calls, 1);
        EXPECT_EQ(p.count("config"), 1u);
    }
    {
        InlineCalls calls;
        // Must come after the constructor above, which resets the result to NO_ERR.
        InlineCalls::post_res = ERR_INVALID_VALUE;
        cli_parse_parms_t parms = parms_for(alpha.set);
        parms.xml_cb = &InlineCalls::xml_cb;
        parms.post_cb = &InlineCalls::post_cb;
        Parsed p;
        run_parse(&p, {"cmd", "--config=\"\"\"<a/>\"\"\""}, parms, LOG_DEBUG_DEBUG);
        EXPECT_EQ(p.res, ERR_INVALID_VALUE);
        // The reader had already delivered a value; when the post step refuses it, it must not
        // stay in the tree.
        EXPECT_EQ(p.count("config"), 0u);
        EXPECT_NE(p.log.find("\nSet parm 'config' to inline data failed (invalid value)"), std::string::npos)
            << p.log;
    }
}

TEST(ParseInline, InlineDataFaults) {
    AllocBalance balance;
    Alpha alpha;
    // The opening triple quote needs its partner, and what lies between must be XML or JSON:
    // blanks alone or plain words are refused. Well-formed XML still fails when there is neither a
    // reader nor the setting that keeps it as text.
    const LineVerdict cases[] = {
        {"--config=\"\"\"<a/>", ERR_UNENDED_QUOTED_STRING, "\nError: unfinished inline data found"},
        {"--config=\"\"\"   \"\"\"", ERR_INVALID_VALUE, nullptr},
        {"--config=\"\"\"text\"\"\"", ERR_INVALID_VALUE, nullptr},
        {"--config=\"\"\"<a/>\"\"\"", ERR_OPERATION_FAILED, nullptr},  // no XML reader given
    };
    expect_line_verdicts(cases, parms_for(alpha.set));
}

TEST(ParseInline, ContainerPath) {
    AllocBalance balance;
    Alpha alpha(false, true);
    obj_template_t *opts = alpha.schema.make(OBJ_KIND_CONTAINER, "opts", alpha.set);
    alpha.schema.leaf("depth", opts, QMX_BT_UINT8);
    alpha.schema.leaf("fast", opts, QMX_BT_EMPTY);
    alpha.schema.leaf("name", opts);
    obj_template_t *sub = alpha.schema.make(OBJ_KIND_CONTAINER, "sub", opts);
    alpha.schema.leaf("x", sub);
    val_build::number_children(opts);
    val_build::number_children(alpha.set);
    cli_parse_parms_t parms = parms_for(alpha.set);
    parms.script = TRUE;  // a set with containers fits no plain command line
    {
        Parsed p;
        // The three paths all land in one opts container: the first creates it and the later ones
        // reuse it. The blanks around "=" are allowed here as they are for plain parameters.
        run_parse(&p, {"cmd", "opts/depth=3 opts/fast opts/name = bob --count=1"}, parms);
        EXPECT_EQ(p.res, NO_ERR) << p.log;
        ASSERT_EQ(p.count("opts"), 1u);
        const val_value_t *con = val_find_child(p.val, nullptr, X("opts"));
        EXPECT_EQ(val_get_child_count(con), 3u);
        EXPECT_EQ(child_text(con, "name"), "bob");
        EXPECT_EQ(p.count("count"), 1u);
    }
    {
        Parsed p;
        run_parse(&p, {"cmd", "--opts /depth=4"}, parms);
        EXPECT_EQ(p.res, NO_ERR) << p.log;
        EXPECT_EQ(p.count("opts"), 1u);
    }
    // "sub" is itself a container and cannot take a value through a path. 999 is above 255, the
    // largest number the 8-bit depth leaf can hold.
    const LineVerdict cases[] = {
        {"opts/nosuch=1", ERR_INVALID_VALUE, "\nWarning: rpc failed 'nosuch'\n"},
        {"opts/sub=1", ERR_INVALID_VALUE, "\nWarning: rpc failed 'sub'\n"},
        {"opts/=1", ERR_INVALID_VALUE, nullptr},
        {"opts/depth=999", ERR_VALUE_NOT_IN_RANGE, "\nWarning: rpc failed 'depth'\n"},
        // Right after a path, an unknown word ends the line quietly; with "=" it is refused.
        {"opts/depth=1 trailing words", NO_ERR, nullptr},
        {"opts/depth=1 other=1", ERR_UNKNOWN_PARAMETER, nullptr},
        {"opts/depth=1 --count=x", ERR_INVALID_NUMBER, "\nError: invalid number (count/depth=1)"},
    };
    for (const auto &c : cases) {
        Parsed p;
        run_parse(&p, {"cmd", c.line}, parms);
        EXPECT_EQ(p.res, c.res) << c.line << p.log;
        if (c.logged) {
            EXPECT_NE(p.log.find(c.logged), std::string::npos) << c.line << p.log;
        }
        // Limited to lines without a blank, which hold a single path. In the longer failing lines
        // the first path succeeded, so opts rightly stays.
        if (c.res != NO_ERR && std::string(c.line).find(' ') == std::string::npos) {
            EXPECT_EQ(p.count("opts"), 0u) << "a container made for a failed leaf is taken out: " << c.line;
        }
    }
}

TEST(ParseInline, LongContainerPathIsRefusedNotCut) {
    AllocBalance balance;
    Alpha alpha;
    obj_template_t *opts = alpha.schema.make(OBJ_KIND_CONTAINER, "opts", alpha.set);
    alpha.schema.leaf("name", opts);
    val_build::number_children(alpha.set);
    cli_parse_parms_t parms = parms_for(alpha.set);
    parms.script = TRUE;
    // The path text runs from the "/" to the end of the value: 4095 characters fit.
    const std::string fits = "opts/name=" + std::string(4095 - 6, 'v');
    // In fits, the path is "/name=" with 6 characters plus 4089 times "v", which makes 4095. One
    // more character gives 4096, and the parse must then fail without leaving opts behind, instead
    // of storing a shortened name.
    const std::string over = fits + "w";
    Parsed p;
    run_parse(&p, {"cmd", fits}, parms);
    EXPECT_EQ(p.res, NO_ERR) << p.log;
    const val_value_t *con = val_find_child(p.val, nullptr, X("opts"));
    ASSERT_NE(con, nullptr);
    EXPECT_EQ(child_text(con, "name").size(), 4095u - 6);
    Parsed q;
    run_parse(&q, {"cmd", over}, parms);
    EXPECT_EQ(q.res, ERR_INVALID_VALUE);
    EXPECT_EQ(q.count("opts"), 0u);
}

// With valonly off, the parser completes the tree after reading the line: defaults are filled in
// first-hand and the instance rules are checked.
TEST(ParseInline, DefaultsAndInstanceChecksAfterTheParse) {
    AllocBalance balance;
    Alpha alpha;
    EXPECT_EQ(obj_leaf_set_text(alpha.log_level->def.leaf, &obj_leaf_more_t::defval, obj_build::dup("info")),
              NO_ERR);
    cli_parse_parms_t parms = parms_for(alpha.set);
    parms.valonly = FALSE;
    {
        Parsed p;
        run_parse(&p, {"cmd", "--count=2"}, parms);
        EXPECT_EQ(p.res, NO_ERR) << p.log;
        const val_value_t *level = val_find_child(p.val, nullptr, X("log-level"));
        ASSERT_NE(level, nullptr);
        EXPECT_EQ(tesk_test::S(level->v.str), "info");
        // The flag lets later code see that the value was filled in and not typed. The next block
        // checks the reverse for an entered value.
        EXPECT_NE(level->flags & VAL_FL_DEFSET, 0u);
    }
    {
        Parsed p;
        run_parse(&p, {"cmd", "--log-level=debug"}, parms);
        EXPECT_EQ(p.text("log-level"), "debug");
        EXPECT_EQ(val_find_child(p.val, nullptr, X("log-level"))->flags & VAL_FL_DEFSET, 0u);
    }
    {
        // Without arguments the defaults come too.
        Parsed p;
        run_parse(&p, {"cmd"}, parms);
        EXPECT_EQ(p.res, NO_ERR) << p.log;
        EXPECT_EQ(p.text("log-level"), "info");
    }
    {
        // Value-only parses leave defaults and checks to the caller.
        Parsed p;
        run_parse(&p, {"cmd", "--count=2"}, parms_for(alpha.set));
        EXPECT_EQ(p.text("log-level"), "<absent>");
    }
    // Alters the schema shared by the whole test, so it has to follow the blocks that parse
    // without descr and expect success.
    alpha.descr->flags |= OBJ_FL_MANDATORY;
    {
        Parsed p;
        run_parse(&p, {"cmd", "--count=2"}, parms);
        EXPECT_NE(p.res, NO_ERR) << "a mandatory parameter is missing";
        // An error does not mean a null result here, so the caller still has a tree to free.
        ASSERT_NE(p.val, nullptr) << "the value comes back with the error";
        EXPECT_EQ(p.count("count"), 1u);
    }
}

TEST(ParseInline, InlineJson) {
    AllocBalance balance;
    Alpha alpha;
    struct Case {
        const char *line;
        status_t res;
        const char *first;  // the one names entry kept
    };
    // Only one value is taken from an array, so ["a", "b"] gives "a" alone. A single string is
    // taken as it is, and JSON that breaks off must add nothing.
    const Case cases[] = {
        {"--names=\"\"\"{\"names\": [\"a\", \"b\"]}\"\"\"", NO_ERR, "a"},
        {"--names=\"\"\" {\"names\": \"solo\"} \"\"\"", NO_ERR, "solo"},
        {"--names=\"\"\"{\"names\": [\"a\", \"\"\"", ERR_INVALID_VALUE, nullptr},
    };
    for (const auto &c : cases) {
        Parsed p;
        run_parse(&p, {"cmd", c.line}, parms_for(alpha.set), LOG_DEBUG_DEBUG);
        // Rows without an expected entry check only that the parse failed; the status in their res
        // column is not compared.
        if (c.first) {
            EXPECT_EQ(p.res, c.res) << c.line << p.log;
            EXPECT_EQ(p.count("names"), 1u) << c.line;
            EXPECT_EQ(p.text("names"), c.first) << c.line;
        } else {
            EXPECT_NE(p.res, NO_ERR) << c.line << p.log;
            EXPECT_EQ(p.count("names"), 0u) << c.line;
        }
    }
    Parsed p;
    run_parse(&p, {"cmd", cases[0].line}, parms_for(alpha.set), LOG_DEBUG_DEBUG);
    // Dropping "b" is not an error, but it is logged, so the loss can be traced.
    EXPECT_NE(p.log.find("\nIgnoring extra JSON inline data values"), std::string::npos) << p.log;
}

TEST(ParseInline, WrappersPassTheirFlags) {
    AllocBalance balance;
    Alpha alpha;
    // One line serves both wrappers. The shortened "log-l" works only if the autocomplete flag
    // gets through, and the inline XML only if the wrapper can ask for it to be kept as text.
    Argv av({"cmd", "--log-l=x --config=\"\"\"<a/>\"\"\""});
    status_t res = ERR_INT_INVALID_VALUE;
    val_value_t *val =
        cli_parse_inline(nullptr, av.argc(), av.argv(), alpha.set, TRUE, FALSE, TRUE, CLI_MODE_COMMAND, &res);
    EXPECT_EQ(res, ERR_OPERATION_FAILED) << "no XML reader in the plain wrapper";
    ASSERT_NE(val, nullptr);
    // Parameters are set from left to right, so log-level is already in the tree when config
    // fails, and the tree comes back with the error.
    EXPECT_EQ(child_text(val, "log-level"), "x");
    val_free_value(val);
    // The wider wrapper also passes the setting that keeps XML as text, so the same line now
    // succeeds although both callbacks are null.
    val = cli_parse_inline_full(nullptr, av.argc(), av.argv(), alpha.set, TRUE, FALSE, TRUE, CLI_MODE_COMMAND,
                                TRUE, nullptr, nullptr, &res);
    EXPECT_EQ(res, NO_ERR);
    ASSERT_NE(val, nullptr);
    EXPECT_NE(named_child(val, "config"), nullptr);
    val_free_value(val);
    // Missing arguments are internal errors.
    obj_build::InternalErrors errors;
    EXPECT_EQ(cli_parse_inline2(nullptr, av.argc(), av.argv(), nullptr, &res), nullptr);
    EXPECT_EQ(res, ERR_INT_NULL_PTR);
    // With the status pointer missing too, the null result and the recorded internal error are the
    // only signs of failure. The count of 2 covers this call and the one before.
    EXPECT_EQ(cli_parse_inline2(nullptr, av.argc(), av.argv(), nullptr, nullptr), nullptr);
    EXPECT_EQ(errors.count(), 2u);
}

}  // namespace
