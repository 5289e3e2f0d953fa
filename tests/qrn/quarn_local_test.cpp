// The engine's local commands on a started engine in batch mode, as a user types them: eval
// into variables, help, cd, history, recall, terminal, the log commands and the event log;
// sleep lets other threads in; scripts run by the shell runner with their arguments as the
// script itself sees them.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "dlq.h"
#include "engine_fixture.h"
#include "mgr_io.h"
#include "mgr_not.h"
#include "obj_access.h"
#include "obj_pred.h"
#include "obj_search.h"
#include "qmx_enums.h"
#include "qmx_lookup.h"
#include "qmx_mem.h"
#include "qmxmod_load.h"
#include "qrn_module.h"
#include "qrn_run.h"
#include "quarn_eval.h"
#include "quarn_parse.h"
#include "quarn_shell.h"
#include "quarn_vars.h"
#include "server_cb.h"
#include "session_cb.h"
#include "support/engine_log.h"
#include "support/test_util.h"
#include "val.h"
#include "val_print.h"
#include "val_set.h"
#include "var.h"
#include "xml_val.h"
#include "xmlns.h"

namespace {

using LogCapture = tesk_test::EngineLogCapture;
using tesk_test::S;
using tesk_test::X;

// Fixture for tests that type command lines at a started engine. A test hands its text to `run`,
// which passes it to the engine's line runner, then reads the outcome from three places: the
// returned status, the captured log, and the variables left in the server's run stack, through
// `local` and `local_text`. The `Shell` fixture further down builds on it and adds scripts that
// write down the arguments they were given. State set by one line, such as a variable or a session
// setting, is still there for the next line of the same test.
class Local : public tesk_test::EngineTest {
protected:
    void SetUp() override {
        start_engine();
        // A fatal assertion inside `start_engine` returns from that function alone, so SetUp has
        // to ask whether one fired. Without this check the next line and the test body would go on
        // with an engine that had not started.
        ASSERT_FALSE(HasFatalFailure());
        get_quarn_vars()->batch_mode = TRUE;
    }
    void TearDown() override { stop_engine(); }
    status_t run(const std::string &text) {
        // The line runner takes a writable buffer, so it gets a copy that lives just for this
        // call. The string literals in the case tables are never handed over themselves.
        std::string line = text;
        return quarn_run_line(server_, session_, reinterpret_cast<xmlChar *>(line.data()), 0);
    }
    // Looks the name up in the local variables of the current run stack frame. The tests read a
    // null result as "no such variable", which is how they check that an assignment was dropped.
    val_value_t *local(const char *name) { return var_get_local(server_->runstack_context, X(name)); }
    std::string local_text(const char *name) {
        const val_value_t *val = local(name);
        if (!val) {
            return "<none>";
        }
        // The printed text is a heap buffer that belongs to the caller. It is copied into `out`
        // before it is freed, and the copy is what goes back.
        xmlChar *text = val_make_sprintf_string(val);
        const std::string out = text ? S(text) : "<no text>";
        qmx_mem_free(text);
        return out;
    }
};

// XPath numbers are floating point, so the rows pin the printed form too: `1 + 1` must read "2"
// with no fraction, while `7 div 2` keeps its "3.5". The boolean and string rows cover the other
// two simple result types.
TEST_F(Local, EvalStoresItsResultAsText) {
    const struct {
        const char *line;
        const char *var;
        const char *text;
    } cases[] = {
        {"$x = eval expr='1 + 1'", "x", "2"},
        {"$h = eval expr='7 div 2'", "h", "3.5"},
        {"$b = eval expr='1 = 1'", "b", "true"},
        {"$s = eval expr=\"concat('a', 'b')\"", "s", "ab"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(run(c.line), NO_ERR) << c.line;
        EXPECT_EQ(local_text(c.var), c.text) << c.line;
    }
    // `result_name` holds the target of an assignment in progress. Null here means the last
    // assignment was completed and no later line can be taken for its result.
    EXPECT_EQ(server_->result_name, nullptr);
}

// The document holds a=1, b=0, a=2. The filter `. != '0'` keeps the first and the third, so two
// nodes come back and are wrapped in a container. The filter `. = '2'` keeps one, and the variable
// then holds that value itself, which prints as "2".
TEST_F(Local, EvalOfNodesStoresADataContainerOrTheOnlyValue) {
    val_value_t *doc = xml_val_new_struct(X("data"), xmlns_nc_id());
    for (const auto &[name, text] : {std::pair{"a", "1"}, std::pair{"b", "0"}, std::pair{"a", "2"}}) {
        val_add_child(xml_val_new_cstring(X(name), xmlns_nc_id(), X(text)), doc);
    }
    // The 3 is the length of the name "doc". The variable has to exist before the next line runs,
    // because `docroot=$doc` is resolved from the same run stack frame.
    ASSERT_EQ(var_set_value(server_->runstack_context, X("doc"), 3, VAR_TYP_LOCAL, doc), NO_ERR);
    // Values made without a schema all answer to one generic name: the test selects by value.
    ASSERT_EQ(run("$n = eval expr=\"/*[. != '0']\" docroot=$doc"), NO_ERR);
    val_value_t *n = local("n");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->btyp, QMX_BT_CONTAINER) << "a data container holds the nodes";
    std::vector<std::string> texts;
    // Collects the children as "name=value" in list order, so the comparison below checks the
    // selection, the kept names and the document order at once.
    for (val_value_t *child = val_get_first_child(n); child; child = val_get_next_child(child)) {
        xmlChar *text = val_make_sprintf_string(child);
        texts.push_back(S(child->name) + "=" + (text ? S(text) : "?"));
        qmx_mem_free(text);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"a=1", "a=2"}));
    ASSERT_EQ(run("$one = eval expr=\"/*[. = '2']\" docroot=$doc"), NO_ERR);
    EXPECT_EQ(local_text("one"), "2");
}

// The expression is chosen so that its result, 42, appears nowhere in the typed line. Finding "42"
// in the log could therefore come from printing the result and not from an echo of the command.
TEST_F(Local, EvalWithoutAssignmentPrintsNothing) {
    LogCapture log(LOG_DEBUG_INFO);
    EXPECT_EQ(run("eval expr='40 + 2'"), NO_ERR);
    EXPECT_EQ(log.text().find("42"), std::string::npos) << log.text();
    EXPECT_EQ(local("eval"), nullptr);
}

// The second eval is the real probe. It has no target of its own, so if the failed line had left
// `z` pending, the 3 would be stored there. `z` must still be missing after both lines.
TEST_F(Local, ABadExpressionIsReportedAndTheAssignmentCleared) {
    LogCapture log(LOG_DEBUG_ERROR);
    EXPECT_NE(run("$z = eval expr='1 +'"), NO_ERR);
    EXPECT_TRUE(log.contains("\nError: XPath evaluation failed (")) << log.text();
    EXPECT_EQ(local("z"), nullptr);
    EXPECT_EQ(server_->result_name, nullptr);
    // Nothing is left pending for the next line to fill.
    EXPECT_EQ(run("eval expr='3'"), NO_ERR);
    EXPECT_EQ(local("z"), nullptr);
}

TEST_F(Local, HelpPrintsTheSummaryAndRefusesHiddenOrDisabledCommands) {
    const char *summary[] = {
        "\n\nquarn summary:",
        "\n\n  Commands are defined with YANG rpc statements.",
        "\n  Use 'help commands' to see current list of commands.",
        "\n\n  Global variables are created with 2 dollar signs\n  in assignment statements ($$foo = 7).",
        "\n  Use 'show globals' to see current list of global variables.",
        "\n\n  Local variables (within a stack frame) are created\n  with 1 dollar sign in assignment "
        "statements "
        "($foo = $bar).",
        "\n  Use 'show locals' to see current list of local variables.",
        "\n\n  Use 'show vars' to see all program variables.\n",
    };
    {
        LogCapture log(LOG_DEBUG_WRITE);
        ASSERT_EQ(run("help brief"), NO_ERR);
        size_t at = 0;
        // Searching from `at`, the end of the previous match, makes this a check of order as well
        // as presence: a summary line that is printed too early is not found.
        for (const char *line : summary) {
            const size_t found = log.text().find(line, at);
            ASSERT_NE(found, std::string::npos) << line << "\n" << log.text();
            at = found + std::strlen(line);
        }
    }
    // Disabling a real command first lets the table show that help answers for it just as for a
    // name that never existed, with the same status and the same wording.
    ASSERT_TRUE(api_->disableCommand("pwd"));
    const struct {
        const char *line;
        status_t status;
        const char *message;
    } cases[] = {
        {"help command=pwd", ERR_DEFINITION_NOT_FOUND, "\nError: command (pwd) not found"},
        {"help command=no-such-command", ERR_DEFINITION_NOT_FOUND,
         "\nError: command (no-such-command) not found"},
        {"help type=no-such-type", ERR_DEFINITION_NOT_FOUND,
         "\nError: type definition (no-such-type) not found"},
    };
    for (const auto &c : cases) {
        LogCapture log(LOG_DEBUG_ERROR);
        EXPECT_EQ(run(c.line), c.status) << c.line;
        EXPECT_TRUE(log.contains(c.message)) << c.line << ": " << log.text();
    }
}

// Every command's help walks its input as the module defines it, groupings included: nothing
// logs an internal error, and a grouping's leaves show up in the help of the rpc that uses it.
TEST_F(Local, HelpOfEveryCommandPrintsWithoutAnInternalError) {
    qmx_module_t *mod = qrn_find_module(server_, session_, X(QRN_COMMAND_MODULE));
    ASSERT_NE(mod, nullptr);
    std::vector<std::string> lines = {"help", "help brief", "help full", "help commands",
                                      "help commands full"};
    for (obj_template_t *obj = qmx_get_first_object(mod); obj; obj = qmx_get_next_object(mod, obj)) {
        // Hidden rpcs are left out because the loop below expects NO_ERR for each line it runs.
        if (obj_is_rpc(obj) && !obj_is_hidden_from_cli(obj)) {
            for (const char *mode : {" brief", "", " full"}) {
                lines.push_back("help command=" + S(obj_get_name(obj)) + mode);
            }
        }
    }
    // Guards against a walk that finds almost nothing and so passes without testing anything.
    // There are 5 fixed lines and 3 for each command, so more than 100 lines means at least 32
    // commands: 5 + 3 * 32 = 101.
    ASSERT_GT(lines.size(), 100u);
    // Object help goes to standard output, the summary and the internal-error line to the log.
    const auto help = [this](const std::string &line) {
        LogCapture log(LOG_DEBUG_WRITE);
        // Googletest allows one stdout capture at a time, so the capture is opened and collected
        // around the single `run` call, before any expectation is checked. The text returned is
        // standard output first, then the log.
        testing::internal::CaptureStdout();
        const status_t res = run(line);
        const std::string text = testing::internal::GetCapturedStdout();
        EXPECT_EQ(res, NO_ERR) << line;
        EXPECT_EQ(log.text().find("INTERNAL"), std::string::npos) << line << ": " << log.text();
        return text + log.text();
    };
    for (const std::string &line : lines) {
        EXPECT_NE(help(line), "") << line;
    }
    // `connect` takes most of its leaves from a grouping: they are printed once, under its input.
    const std::string text = help("help command=connect");
    // The searches below start at the input section, so a match in the description above it does
    // not count. The search from `user + 1` must fail, which proves the leaf is printed once, and
    // the word "uses" must be absent because the grouping's contents stand in its place.
    const size_t input = text.find("\n  input");
    ASSERT_NE(input, std::string::npos) << text;
    const size_t user = text.find("leaf user [", input);
    EXPECT_NE(user, std::string::npos) << text;
    EXPECT_EQ(text.find("leaf user [", user + 1), std::string::npos) << text;
    EXPECT_NE(text.find("leaf session-name [", input), std::string::npos) << text;
    EXPECT_EQ(text.find("uses"), std::string::npos) << text;
}

// An object path is typed as a URL is: module names optional before a ":", names matched as
// the session's match-names says, and it ends at a schema node.
TEST_F(Local, HelpObjectPathsResolveAsTheSessionMatchesNames) {
    // The rows depend on their order. The upper-case path fails in the fourth row under the
    // starting match mode, then the `$$match-names` row changes the mode for the rest of the test,
    // and the same path succeeds in the last row. New case-sensitive rows belong above that
    // assignment.
    const struct {
        const char *line;
        status_t status;
        const char *shown;  // on standard output, or the logged error
    } cases[] = {
        {"help object=/ravav-evu/user", NO_ERR, "\nleaf user [string]"},
        {"help object=/ravav-evu:ravav-evu/user", NO_ERR, "\nleaf user [string]"},
        {"help object=ravav-evu", NO_ERR, "\ncontainer ravav-evu"},
        {"help object=/RAVAV-EVU/User", ERR_DEFINITION_NOT_FOUND,
         "\nError: object definition (/RAVAV-EVU/User) not found"},
        {"help object=/ravav-evu/no-such-leaf", ERR_DEFINITION_NOT_FOUND,
         "\nError: object definition (/ravav-evu/no-such-leaf) not found"},
        {"help object=/ravav-evu/user/below", ERR_INVALID_VALUE, "\nError: object error (invalid value)"},
        {"$$match-names = one-nocase", NO_ERR, ""},
        {"help object=/RAVAV-EVU/User", NO_ERR, "\nleaf user [string]"},
    };
    for (const auto &c : cases) {
        LogCapture log(LOG_DEBUG_ERROR);
        testing::internal::CaptureStdout();
        const status_t res = run(c.line);
        // Help text and error text arrive on different streams. Joining them lets the one `shown`
        // column serve for successful and failing rows alike.
        const std::string text = testing::internal::GetCapturedStdout() + log.text();
        EXPECT_EQ(res, c.status) << c.line;
        EXPECT_NE(text.find(c.shown), std::string::npos) << c.line << ": " << text;
    }
}

TEST_F(Local, CdToAMissingFolderLeavesTheWorkingFolderAlone) {
    // The working folder belongs to the whole process, not to the engine, so it is saved here and
    // put back on the last line. Otherwise later tests would start in this test's temporary
    // folder. The checks made after the change are non-fatal, so the restoring line is still
    // reached when one fails.
    const std::filesystem::path before = std::filesystem::current_path();
    const std::string missing = dir_.file("no-such-folder");
    {
        LogCapture log(LOG_DEBUG_WRITE);
        EXPECT_EQ(run("cd dir=" + missing), ERR_INVALID_VALUE);
        EXPECT_TRUE(log.contains("\nChange CWD failure (")) << log.text();
    }
    EXPECT_EQ(std::filesystem::current_path(), before);
    const std::string there = dir_.file("there");
    ASSERT_EQ(::mkdir(there.c_str(), 0700), 0);
    {
        LogCapture log(LOG_DEBUG_WRITE);
        EXPECT_EQ(run("cd dir=" + there), NO_ERR);
        // The system reports the working folder with symbolic links resolved. The expected path is
        // made canonical for that reason, or the comparison would fail wherever the temporary
        // folder is reached through a link.
        EXPECT_TRUE(
            log.contains("\nCurrent working directory is " + std::filesystem::canonical(there).string()))
            << log.text();
    }
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(there));
    std::filesystem::current_path(before);
}

TEST_F(Local, HousekeepingLinesAnswerWithTheirStatusAndMessage) {
    const struct {
        const char *line;
        status_t status;
        const char *message;  // "" for none expected
    } cases[] = {
        {"history", ERR_OPERATION_NOT_SUPPORTED, "\nError: no line editor found"},
        {"history show=5", ERR_OPERATION_NOT_SUPPORTED, "\nError: no line editor found"},
        {"history clear", ERR_OPERATION_NOT_SUPPORTED, "\nError: clear history failed\n"},
        {"history save=h.txt", ERR_OPERATION_NOT_SUPPORTED, "\nError: save history failed\n"},
        {"recall index=1", ERR_OPERATION_FAILED, ""},
        {"eventlog clear=0", ERR_INVALID_VALUE, "\nError: clear event log failed\n"},
        {"eventlog clear=-2", ERR_INVALID_VALUE, "\nError: clear event log failed\n"},
        {"eventlog clear=-1", NO_ERR, "\nOK\n"},
        {"eventlog show=0", ERR_INVALID_VALUE, ""},
        // A value that does not parse counts as no parameter: the whole log is listed.
        {"eventlog clear=abc", NO_ERR, ""},
        {"sleep seconds=x", ERR_DEFINITION_NOT_FOUND, ""},
        {"clear", NO_ERR, ""},
        {"log-info msg=tick", NO_ERR, "\nInfo: tick\n"},
        {"log-warn msg=careful", NO_ERR, "\nWarning: careful\n"},
        {"log-error msg=broken", NO_ERR, "\nError: broken\n"},
        {"log-debug msg=detail", NO_ERR, "\nDebug: detail\n"},
        {"terminal length=40", NO_ERR, "\nOK\n"},
        {"sleep seconds=0", NO_ERR, ""},
    };
    // Each row gets a log capture of its own, so a message from an earlier row cannot satisfy a
    // later one. Rows with an empty message check the status alone.
    for (const auto &c : cases) {
        LogCapture log(LOG_DEBUG_DEBUG);
        EXPECT_EQ(run(c.line), c.status) << c.line;
        if (*c.message) {
            EXPECT_TRUE(log.contains(c.message)) << c.line << ": " << log.text();
        }
    }
    // These read what the `terminal length=40` row left behind: the new length has to reach the
    // server's setting and the current session's page length, not just one of them.
    EXPECT_EQ(server_->term_length, 40);
    EXPECT_EQ(session_->more_cb.page_length, 40);
    LogCapture log(LOG_DEBUG_DEBUG);
    EXPECT_EQ(run("history"), ERR_OPERATION_NOT_SUPPORTED);
    EXPECT_EQ(log.text().find("libtecla"), std::string::npos) << log.text();
}

// The event log lists the kept notifications by index from `start`, and clear takes entries
// from the front.
TEST_F(Local, EventlogListsAndClearsTheKeptNotifications) {
    // Builds the records by hand, in the order they will be indexed from 0. The time and event
    // values are also linked in as children of the notification, so `eventTime` and `event` point
    // into the same tree that `notification` heads.
    for (const char *name : {"first-event", "second-event", "third-event"}) {
        auto *msg = static_cast<mgr_not_msg_t *>(qmx_mem_zalloc(sizeof(mgr_not_msg_t)));
        ASSERT_NE(msg, nullptr);
        msg->notification = xml_val_new_struct(X("notification"), xmlns_nc_id());
        msg->eventTime = xml_val_new_cstring(X("eventTime"), xmlns_nc_id(), X("2026-01-02T03:04:05Z"));
        msg->event = xml_val_new_struct(X(name), xmlns_nc_id());
        val_add_child(msg->eventTime, msg->notification);
        val_add_child(msg->event, msg->notification);
        dlq_enque(&msg->qhdr, &session_->notificationQ);
    }
    session_->session_vars.display_mode = QMX_DISPLAY_MODE_PLAIN;
    {
        LogCapture log(LOG_DEBUG_WRITE);
        // Indexes start at 0, so `start=1` skips first-event, and `show=1` stops the listing
        // before third-event. Just the middle entry may appear.
        ASSERT_EQ(run("eventlog show=1 start=1"), NO_ERR);
        EXPECT_TRUE(log.contains("\n [1]\t [2026-01-02T03:04:05Z] (--)\tsecond-event")) << log.text();
        EXPECT_FALSE(log.contains("first-event")) << log.text();
        EXPECT_FALSE(log.contains("third-event")) << log.text();
    }
    // Clearing two entries removes first-event and second-event. The remaining one is numbered
    // anew from the front, which is why third-event is expected at [0] and no [1] may be listed.
    // The display mode is changed as well, so the name now shows as an XML tag.
    ASSERT_EQ(run("eventlog clear=2"), NO_ERR);
    session_->session_vars.display_mode = QMX_DISPLAY_MODE_XML;
    LogCapture log(LOG_DEBUG_WRITE);
    ASSERT_EQ(run("eventlog brief"), NO_ERR);
    EXPECT_TRUE(log.contains("\n [0]\t<third-event>")) << log.text();
    EXPECT_FALSE(log.contains("[1]")) << log.text();
}

// While the line sleeps another thread gets the API lock and is done before the sleep ends.
TEST_F(Local, SleepLetsAnotherThreadTakeTheLock) {
    using clock = std::chrono::steady_clock;
    std::atomic<bool> started{false};
    clock::time_point locked_at{};
    std::thread other([&] {
        while (!started.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The pause gives the main thread time to get from setting `started` into the sleep
        // command before this thread asks for the lock.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        api_lock_t lock = api_lock();
        locked_at = clock::now();
    });
    started = true;
    const auto begin = clock::now();
    EXPECT_EQ(run("sleep seconds=2"), NO_ERR);
    const auto end = clock::now();
    other.join();
    EXPECT_GE(end - begin, std::chrono::seconds(2));
    // Here `locked_at` can be read without a lock of its own because the join has already ended
    // the thread that wrote it. With a 2 second sleep the lock should be taken after roughly 0.2
    // seconds, and the limit is about 1.5. Had the command held the lock throughout, the time
    // would fall at or after the end of the sleep.
    EXPECT_LT(locked_at, end - std::chrono::milliseconds(500));
    // Letting go of the lock gives other threads a chance to run engine code, so the command must
    // come back with the current session as it was.
    EXPECT_EQ(server_->cur_session, session_);
}

// The start-up parameter set's check: a node whose `when` is false goes, then instance counts,
// then `must`; the first failure is the result.
TEST_F(Local, ParameterSetCheckDropsFalseWhenNodesThenCountsThenMusts) {
    const std::string file = dir_.file("parms-t.yang");
    tesk_test::write_file(file,
                          "module parms-t { namespace \"urn:t:parms\"; prefix pt;"
                          " container parms {"
                          "  leaf low { type int32; }"
                          "  leaf high { type int32; must \". >= ../low\"; }"
                          "  leaf extra { when \"../low > 10\"; type int32; }"
                          "  leaf-list peer { max-elements 2; type string; } } }");
    qmx_module_t *mod = nullptr;
    ASSERT_EQ(qmxmod_load_module(X(file.c_str()), nullptr, nullptr, &mod), NO_ERR);
    obj_template_t *top = qmx_find_object(mod, X("parms"));
    ASSERT_NE(top, nullptr);
    // Row by row: 5 >= 1 passes the `must`; 1 >= 5 fails it; with low at 1 the condition `../low >
    // 10` is false, so `extra` is dropped and the set still passes; with low at 11 `extra` stays,
    // and 15 >= 11 holds. The last row has three peers where two are allowed, and no `high`, so no
    // `must` is in play.
    const struct {
        std::vector<std::pair<const char *, const char *>> leaves;
        status_t status;
        bool extra_kept;
    } cases[] = {
        {{{"low", "1"}, {"high", "5"}}, NO_ERR, false},
        {{{"low", "5"}, {"high", "1"}}, ERR_MUST_STMT_TEST_FAILED, false},
        {{{"low", "1"}, {"high", "5"}, {"extra", "7"}}, NO_ERR, false},
        {{{"low", "11"}, {"high", "15"}, {"extra", "7"}}, NO_ERR, true},
        {{{"low", "1"}, {"peer", "a"}, {"peer", "b"}, {"peer", "c"}}, ERR_MAX_ELEMENTS_EXCEEDED, false},
    };
    for (const auto &c : cases) {
        val_value_t *set = val_new_value();
        ASSERT_NE(set, nullptr);
        val_init_from_template(set, top);
        for (const auto &[name, text] : c.leaves) {
            status_t res = NO_ERR;
            // Making the leaf from its schema object gives it the declared type, so the text "11"
            // becomes an int32 that the `when` and `must` expressions can compare.
            val_value_t *leaf = val_make_simval_obj(obj_find_child(top, nullptr, X(name)), X(text), &res);
            ASSERT_NE(leaf, nullptr) << name;
            val_add_child(leaf, set);
        }
        LogCapture log(LOG_DEBUG_NONE);
        EXPECT_EQ(validate_cli_parameters(server_, set, top), c.status) << c.leaves.size();
        EXPECT_EQ(val_find_child(set, nullptr, X("extra")) != nullptr, c.extra_kept) << c.leaves.size();
        // The leaves were added as children of the set, so this one call releases them too.
        val_free_value(set);
    }
}

// fill keeps the context's optional flag as it was, whichever way it ends.
TEST_F(Local, FillRestoresTheOptionalFlagOnEveryPath) {
    const std::string file = dir_.file("fill-t.yang");
    tesk_test::write_file(file,
                          "module fill-t { namespace \"urn:t:fill\"; prefix ft;"
                          " container top { leaf name { type string; } } }");
    qmx_module_t *mod = nullptr;
    ASSERT_EQ(qmxmod_load_module(X(file.c_str()), nullptr, nullptr, &mod), NO_ERR);
    const struct {
        const char *line;
        bool ok;
        const char *message;
    } cases[] = {
        {"$v = fill target=/ft:top/ft:name value=abc optional", true, ""},
        {"$w = fill target=/ optional", false, "\nError: The document root is not allowed here as a target"},
        {"$w = fill target=/ft:nothing optional", false, ""},
    };
    // Runs the lines under both settings of the server's default. All three lines also say
    // `optional` themselves, so the flag has a reason to change in each of the six runs, whether
    // the fill succeeds or fails.
    for (const boolean fill_optional : {FALSE, TRUE}) {
        server_->fill_optional = fill_optional;
        for (const auto &c : cases) {
            // Put back to FALSE before each line, so that the check after the run measures that
            // line alone and not a flag left on by the one before.
            server_->optional = FALSE;
            LogCapture log(LOG_DEBUG_ERROR);
            const status_t res = run(c.line);
            EXPECT_EQ(res == NO_ERR, c.ok) << c.line << ": " << res;
            EXPECT_FALSE(server_->optional) << c.line;
            EXPECT_EQ(server_->result_name, nullptr) << c.line;
            if (*c.message) {
                EXPECT_TRUE(log.contains(c.message)) << c.line << ": " << log.text();
            }
        }
    }
    server_->fill_optional = FALSE;
    EXPECT_EQ(local_text("v"), "abc");
    EXPECT_EQ(local("w"), nullptr);
}

// ---- the shell runner

class Shell : public Local {
protected:
    // The two argument scripts do the same job in shell and in Python: they write each argument on
    // a line of its own to `out_`, replacing what was there. With no arguments they still create
    // the file, but empty. An argument that contains a newline would read back as two, so the
    // tests use none.
    void SetUp() override {
        Local::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        out_ = dir_.file("argv.txt");
        write_script("args.sh", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + out_ + "'\n");
        write_script("args.py", "import sys\nopen('" + out_ +
                                    "', 'w').write(''.join(a + '\\n' for a in sys.argv[1:]))\n");
        write_script("exit3.sh", "exit 3\n");
    }
    void TearDown() override {
        // The parameter set is released while the engine is still up, before the base class stops
        // it.
        val_free_value(valset_);
        Local::TearDown();
    }
    void write_script(const char *name, const std::string &text) {
        tesk_test::write_file(dir_.file(name), text);
    }
    // The run-shell parameter set; nullptr values are left out.
    val_value_t *parms(std::initializer_list<std::pair<const char *, const char *>> values) {
        // The fixture owns one parameter set at a time. A new call frees the last one, so a
        // pointer from an earlier call must not be used afterwards.
        val_free_value(valset_);
        valset_ = xml_val_new_struct(X("input"), 0);
        for (const auto &[name, value] : values) {
            val_add_child(xml_val_new_cstring(X(name), 0, X(value)), valset_);
        }
        return valset_;
    }
    status_t start(const char *script, val_value_t *valset) {
        const std::string path = dir_.file(script);
        return int_start_shell_command(server_, X(path.c_str()), valset, nullptr);
    }
    // Cuts the file at each newline. "a\nc c\n" gives "a" from bytes 0 to 1 and "c c" from bytes 2
    // to 5, and then the search finds no more. Text after the last newline is dropped, an empty
    // line counts as an empty argument, and an empty file gives an empty list.
    std::vector<std::string> received() {
        std::vector<std::string> lines;
        std::string text = tesk_test::read_file(out_);
        for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
            lines.push_back(text.substr(at, nl - at));
        }
        return lines;
    }
    std::string out_;
    val_value_t *valset_ = nullptr;
};

// The values hold what a shell would act on if they were passed unquoted: quotes, a semicolon, a
// variable and a backquoted command. They must come back byte for byte. The rows with P1 and P3,
// or P2 and P9, show that numbers left out do not turn into empty arguments.
TEST_F(Shell, EachValueArrivesAsOneArgumentInOrderWithoutGaps) {
    const struct {
        const char *script;
        std::initializer_list<std::pair<const char *, const char *>> values;
        std::vector<std::string> argv;
    } cases[] = {
        {"args.sh", {{"P1", "it's one; echo two"}}, {"it's one; echo two"}},
        {"args.sh", {{"P1", "a"}, {"P3", "c c"}}, {"a", "c c"}},
        {"args.sh", {{"P2", "$HOME `id`"}, {"P9", "\"q\""}}, {"$HOME `id`", "\"q\""}},
        {"args.py", {{"P1", "x'y"}, {"P2", "z"}}, {"x'y", "z"}},
        {"args.py", {}, {}},
    };
    for (const auto &c : cases) {
        // Removes the last row's output, so a script that did not run cannot pass on an old file.
        std::filesystem::remove(out_);
        EXPECT_EQ(start(c.script, parms(c.values)), NO_ERR) << c.script;
        EXPECT_EQ(received(), c.argv) << c.script;
    }
}

TEST_F(Shell, FailuresRunNothingOrReportTheExitStatus) {
    const std::string folder = dir_.file("a-folder");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    std::filesystem::remove(out_);
    EXPECT_EQ(int_start_shell_command(server_, X(folder.c_str()), parms({}), nullptr), ERR_OPERATION_FAILED);
    {
        LogCapture log(LOG_DEBUG_WARN);
        EXPECT_EQ(start("exit3.sh", parms({})), ERR_OPERATION_FAILED);
        EXPECT_TRUE(log.contains("\nWarning: system() returned error: 3 \n")) << log.text();
    }
    // The line the shell would have seen may hold 2,047 bytes at most.
    const std::string path = dir_.file("args.sh");
    // Counts the bytes before the value: the interpreter, a space, the script path, a space. The
    // interpreter is taken from SHELL, or /bin/bash without it, so the limit is tested exactly on
    // machines with different shells and folder lengths.
    const size_t fixed =
        std::string(getenv("SHELL") ? getenv("SHELL") : "/bin/bash").size() + 1 + path.size() + 1;
    // The 3 leaves room for the two quotes around the value and the ending zero byte. With
    // /bin/bash and a path of 30 bytes, `fixed` is 9 + 1 + 30 + 1 = 41 and the value gets 2004
    // bytes, so the line is 41 + 2 + 2004 = 2047. One more byte must be refused before anything
    // runs.
    const std::string fits(2048 - fixed - 3, 'v');
    EXPECT_EQ(start("args.sh", parms({{"P1", fits.c_str()}})), NO_ERR);
    EXPECT_EQ(received(), std::vector<std::string>{fits});
    std::filesystem::remove(out_);
    const std::string over = fits + "v";
    EXPECT_EQ(start("args.sh", parms({{"P1", over.c_str()}})), ERR_SYS_BUFFER_OVERFLOW_ERROR);
    EXPECT_FALSE(std::filesystem::exists(out_));
    {
        LogCapture log(LOG_DEBUG_ERROR);
        EXPECT_EQ(run("$$shell-command = /no/such/interpreter"), NO_ERR);
        EXPECT_EQ(start("args.sh", parms({})), ERR_OPERATION_FAILED);
        EXPECT_TRUE(log.contains("/no/such/interpreter")) << log.text();
    }
    // The unusable interpreter set above is still in force, yet the answer is about the missing
    // file. The script is therefore looked up before the interpreter matters.
    EXPECT_EQ(start("no-such-script.sh", parms({})), ERR_MISSING_FILE);
}

// A script still running after the session's time-out is stopped: SIGTERM, and SIGKILL when
// that is ignored.
TEST_F(Shell, AScriptPastTheTimeoutIsStopped) {
    write_script("stubborn.py",
                 "import signal, time\nsignal.signal(signal.SIGTERM, signal.SIG_IGN)\ntime.sleep(30)\n");
    // With `exec` the shell is replaced by sleep, so the process that gets the signal is the one
    // doing the waiting and no child is left behind it.
    write_script("slow.sh", "exec sleep 30\n");
    session_->session_vars.timeout = 1;
    // Both scripts would run for 30 seconds by themselves, far beyond either limit. The stubborn
    // one is given 2 seconds more, because the runner has to see SIGTERM fail before it sends
    // SIGKILL.
    for (const auto &[script, most] : {std::pair{"slow.sh", 3}, std::pair{"stubborn.py", 5}}) {
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_EQ(start(script, parms({})), ERR_TIMEOUT_OCCURRED) << script;
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(most)) << script;
    }
}

// A custom command's record gives its four arguments, "none" where a part is missing; an engine
// script gets them as named parameters.
TEST_F(Shell, ARecordGivesItsFourArguments) {
    std::string script = dir_.file("args.sh");
    std::string user = "ann";
    std::string address = "10.0.0.9";
    std::string input = "in put.json";
    // The record holds plain pointers into these strings, so they must outlive it and must not be
    // changed while it is in use.
    const auto M = [](std::string &text) { return reinterpret_cast<xmlChar *>(text.data()); };
    const std::string level = log_get_debug_level_string(log_get_log_level());
    quarn_custom_run_t record{nullptr, QRN_SCRIPT_SHELL, M(script), M(user), M(address), nullptr};
    ASSERT_EQ(int_start_shell_command(server_, nullptr, nullptr, &record), NO_ERR);
    EXPECT_EQ(received(), (std::vector<std::string>{"none", "ann@10.0.0.9", "none", level}));
    // The user name stays set, but without an address the second argument becomes "none" as a
    // whole and not "ann@" or "ann".
    record.address = nullptr;
    record.input_file = M(input);
    record.script_kind = QRN_SCRIPT_ENGINE;
    std::string line = "script=x";
    uint32_t added = 0;
    ASSERT_EQ(build_event_parms(&record, &line, &added), NO_ERR);
    EXPECT_EQ(line, "script=x P1='none' P2='none' P3='in put.json' P4='" + level + "'");
    // `added` counts just the appended bytes. The starting text "script=x" is 8 bytes long, and
    // the first appended byte is the space after it.
    EXPECT_EQ(added, line.size() - 8);
    EXPECT_EQ(int_start_shell_command(server_, nullptr, nullptr, nullptr), ERR_OPERATION_FAILED);
}

// After a wait with the lock let go the session must be found again: gone, or its manager
// session gone, is 274.
TEST_F(Shell, AWaitFindsItsSessionAgainOrFails) {
    const struct {
        uint32_t mgr_sid;
        bool free_it;
        status_t status;
    } cases[] = {{0, false, NO_ERR}, {0, true, ERR_OPERATION_FAILED}, {4242, false, ERR_OPERATION_FAILED}};
    // The session is queued on the server so that it can be found again after the wait. The
    // callback takes the API lock itself, as another thread's work would, and in the second row it
    // frees the session there. In the third row the session survives but its `mgr_sid` matches no
    // manager session, which counts as gone too.
    for (const auto &c : cases) {
        session_cb_t *extra = new_session_cb(server_, nullptr);
        ASSERT_NE(extra, nullptr);
        dlq_enque(&extra->qhdr, &server_->session_cbQ);
        extra->mgr_sid = c.mgr_sid;
        bool waited = false;
        EXPECT_EQ(quarn_wait_released(server_, extra,
                                      [&] {
                                          api_lock_t lock = api_lock();
                                          waited = true;
                                          if (c.free_it) {
                                              free_session_cb(extra);
                                          }
                                      }),
                  c.status);
        EXPECT_TRUE(waited);
        if (!c.free_it) {
            // Set back to 0, so that the session is freed as one without a manager session. In the
            // row that freed it during the wait, `extra` is dangling and must not be touched here.
            extra->mgr_sid = 0;
            free_session_cb(extra);
        }
    }
}

// The script reads /dev/null and holds none of the engine's descriptors.
TEST_F(Shell, TheScriptSeesOnlyItsStandardDescriptors) {
    // Inheritable on purpose, and high enough that the script's own files never get its number.
    const int low = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(low, 0);
    // F_DUPFD picks the lowest free number from 200 up and leaves close-on-exec off in the copy,
    // so the descriptor would survive into the script unless the runner closes it.
    const int held = ::fcntl(low, F_DUPFD, 200);
    ::close(low);
    ASSERT_GE(held, 200);
    // The script reports two things: what its standard input links to, and whether `fstat` works
    // on the held number. `fstat` on a descriptor that is not open raises OSError, which gives the
    // "closed" line.
    write_script("fds.py", "import os\nout = open('" + out_ +
                               "', 'w')\nout.write(os.readlink('/proc/self/fd/0') + '\\n')\n"
                               "try:\n    os.fstat(" +
                               std::to_string(held) +
                               ")\n    out.write('open\\n')\nexcept OSError:\n    out.write('closed\\n')\n");
    EXPECT_EQ(start("fds.py", parms({})), NO_ERR);
    ::close(held);
    EXPECT_EQ(received(), (std::vector<std::string>{"/dev/null", "closed"}));
}

// The run-shell line: refused while allow-shell is off; a value holding a quote arrives as one
// argument and absent P values leave no gap; a failing script and a folder are errors.
TEST_F(Shell, RunShellLinePassesEachValueAsOneArgument) {
    // Both the defaults for sessions and the running session's own setting are changed, here and
    // again below, so the two agree whichever one the command consults.
    get_quarn_vars()->session_defaults.allow_shell = FALSE;
    session_->session_vars.allow_shell = FALSE;
    {
        LogCapture log(LOG_DEBUG_WARN);
        EXPECT_EQ(run("run-shell script=" + dir_.file("args.sh") + " P1=x"), ERR_OPERATION_NOT_SUPPORTED);
        EXPECT_TRUE(log.contains("\nWarning: allow-shell is not enabled.")) << log.text();
    }
    get_quarn_vars()->session_defaults.allow_shell = TRUE;
    session_->session_vars.allow_shell = TRUE;
    std::filesystem::remove(out_);
    // The double quotes belong to the command line and the apostrophe to the value. The value has
    // to pass through the engine's parser and then the shell's quoting and still arrive whole,
    // with P3 directly behind it although P2 is absent.
    EXPECT_EQ(run("run-shell script=" + dir_.file("args.sh") + " P1=\"it's here\" P3=c"), NO_ERR);
    EXPECT_EQ(received(), (std::vector<std::string>{"it's here", "c"}));
    EXPECT_EQ(run("run-shell script=" + dir_.file("exit3.sh")), ERR_OPERATION_FAILED);
    EXPECT_EQ(run("run-shell script=" + dir_.file("")), ERR_OPERATION_FAILED);
}

}  // namespace
