// Scripts, conditional blocks and loops as a user types them through the default Session of
// the engine in library mode: which branch of an if runs, what elif, else and end refuse, a
// while's rounds, a script's joined lines and parameters, a failing line that cancels the
// script, the deepest nesting, and the start-up command and script.

#include "quarn_script.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api-session.h"
#include "mgr/api_test_util.h"
#include "mgr/engine_home.h"
#include "mgr_io.h"
#include "quarn_vars.h"
#include "runstack.h"
#include "server_cb.h"
#include "session_cb.h"
#include "support/engine_log.h"
#include "support/test_util.h"
#include "val.h"
#include "var.h"

namespace {

using api_test::failure_of;
using tesk::Session;
using tesk::xstring;
using LogCapture = tesk_test::EngineLogCapture;
using tesk_test::S;
using tesk_test::X;

size_t count_of(const std::string &text, const std::string &part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

class Script : public ::testing::Test {
protected:
    void SetUp() override {
        engine_ = std::make_unique<tesk_test::EngineHome>(dir_, true);
        ASSERT_TRUE(engine_->ok());
        session_ = Session::defaultSession();
    }
    void TearDown() override {
        session_ = Session();
        engine_.reset();
    }
    status_t line(const std::string &text) {
        return failure_of([&] { session_.rawCommand(xstring(text)); }).first;
    }
    runstack_context_t *rcxt() const { return get_default_server_cb()->runstack_context; }
    // A level-0 local ($name), or a global ($$name) when global is set.
    std::string variable(const char *name, bool global = false) {
        auto lock = api_lock();
        const val_value_t *val =
            global ? var_get(rcxt(), X(name), VAR_TYP_GLOBAL) : var_get_local(rcxt(), X(name));
        return val && val->v.str ? S(val->v.str) : "<none>";
    }
    // The level-0 locals of those names that exist, in that order.
    std::string locals_set(const char *names) {
        std::string out;
        for (const char *name = names; *name; ++name) {
            const char one[] = {*name, '\0'};
            if (variable(one) != "<none>") {
                out += one;
            }
        }
        return out;
    }
    // What a case leaves behind goes: its open blocks and the locals a to e.
    void reset_blocks_and_locals() {
        auto lock = api_lock();
        while (!dlq_isEmpty(&rcxt()->condcbQ)) {
            ASSERT_EQ(runstack_handle_end(rcxt()), NO_ERR);
        }
        for (const char *name : {"a", "b", "c", "d", "e"}) {
            (void)var_remove(rcxt(), X(name), 1, VAR_TYP_LOCAL);
        }
    }
    uint32_t level() {
        auto lock = api_lock();
        return runstack_level(rcxt());
    }
    std::string script(const std::string &name, const std::string &text) {
        const std::string path = dir_.file(name);
        tesk_test::write_file(path, text);
        return path;
    }

    tesk_test::TempDir dir_;
    std::unique_ptr<tesk_test::EngineHome> engine_;
    Session session_;
};

// Which assignments of a sequence of blocks run. A branch that can no longer be taken is not
// evaluated: its broken expression passes.
TEST_F(Script, ConditionalBlocksRunOneBranch) {
    const struct {
        const char *name;
        std::vector<std::string> lines;
        const char *set;
    } cases[] = {
        {"if taken", {"if expr='true()'", "$a = 1", "else", "$b = 1", "end", "$e = 1"}, "ae"},
        {"else taken", {"if expr='1 = 2'", "$a = 1", "else", "$b = 1", "end"}, "b"},
        {"elif taken",
         {"if expr='false()'", "$a = 1", "elif expr='2 > 1'", "$b = 1", "elif expr='true()'", "$c = 1",
          "else", "$d = 1", "end"},
         "b"},
        {"elif after a taken branch",
         {"if expr='true()'", "$a = 1", "elif expr='1 +'", "$b = 1", "else", "$c = 1", "end"},
         "a"},
        {"a block inside a false branch stays false",
         {"if expr='false()'", "if expr='true()'", "$a = 1", "elif expr='true()'", "$b = 1", "else", "$c = 1",
          "end", "$d = 1", "end", "$e = 1"},
         "e"},
        {"nothing inside a false branch is evaluated",
         {"if expr='false()'", "if expr='1 +'", "$a = 1", "end", "end"},
         ""},
        {"nested blocks in a true branch",
         {"if expr='true()'", "if expr='false()'", "$a = 1", "end", "$b = 1", "end", "$c = 1"},
         "bc"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string &text : c.lines) {
            EXPECT_EQ(line(text), NO_ERR) << text;
        }
        EXPECT_EQ(locals_set("abcde"), c.set);
        {
            auto lock = api_lock();
            EXPECT_TRUE(dlq_isEmpty(&rcxt()->condcbQ));
            EXPECT_TRUE(runstack_get_cond_state(rcxt()));
        }
        reset_blocks_and_locals();
    }
}

// What elif, else and end refuse, with their messages; the last line of each case fails (with
// that status, unless none is named). A condition that does not parse opens no block.
TEST_F(Script, MisplacedBlockCommandsAreRefused) {
    const struct {
        std::vector<std::string> lines;
        status_t status;
        const char *message;
    } cases[] = {
        {{"end"}, ERR_INVALID_VALUE, "\nError: unexpected 'end' command"},
        {{"else"}, ERR_INVALID_VALUE, "\nError: unexpected 'else' command"},
        {{"elif expr='true()'"}, ERR_INVALID_VALUE, "\nError: unexpected 'elif' command"},
        {{"if expr='true()'", "else", "else"},
         ERR_INVALID_VALUE,
         "\nError: unexpected 'else'; previous 'else' command already active"},
        {{"if expr='false()'", "else", "elif expr='true()'"},
         ERR_INVALID_VALUE,
         "\nError: unexpected 'elif'; previous 'else' command already active"},
        {{"if expr='true()'", "else foo=1"}, ERR_INVALID_VALUE, ""},
        {{"if expr='true()'", "end bar"}, ERR_INVALID_VALUE, ""},
        {{"if expr='1 +'"}, NO_ERR, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lines.back());
        LogCapture log(LOG_DEBUG_INFO);
        for (size_t i = 0; i + 1 < c.lines.size(); ++i) {
            ASSERT_EQ(line(c.lines[i]), NO_ERR) << c.lines[i];
        }
        const status_t res = line(c.lines.back());
        EXPECT_NE(res, NO_ERR);
        if (c.status != NO_ERR) {
            EXPECT_EQ(res, c.status);
        }
        EXPECT_TRUE(log.contains(c.message)) << log.text();
        reset_blocks_and_locals();
    }
}

// maxloops counts the collecting pass; a loop false at its start skips its body and its end
// closes it. An assignment that runs echoes its value after the prompt of a true state ("[F]"
// marks the prompt of a false one, and the whole line stands there).
TEST_F(Script, WhileRepeatsItsBodyAsTyped) {
    const struct {
        const char *name;
        const char *start;
        size_t rounds;
    } cases[] = {
        {"three rounds", "while expr='true()' maxloops=3", 3},
        {"one round", "while expr='true()' maxloops=1", 1},
        {"false at the start", "while expr='false()'", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log(LOG_DEBUG_INFO);
        ASSERT_EQ(line(c.start), NO_ERR);
        ASSERT_EQ(line("$a = tick"), NO_ERR);
        ASSERT_EQ(line("end"), NO_ERR);
        EXPECT_EQ(count_of(log.text(), "\n> tick\n"), c.rounds) << log.text();
        EXPECT_EQ(variable("a"), c.rounds ? "tick" : "<none>");
        auto lock = api_lock();
        EXPECT_EQ(runstack_find_loop(rcxt()), nullptr);
        EXPECT_EQ(runstack_get_source(rcxt()), RUNSTACK_SRC_USER);
        lock = api_lock_t();
        reset_blocks_and_locals();
    }
}

// The same with a command in the body: each round logs once.
TEST_F(Script, WhileRepeatsACommand) {
    LogCapture log(LOG_DEBUG_INFO);
    ASSERT_EQ(line("while expr='true()' maxloops=3"), NO_ERR);
    ASSERT_EQ(line("log-info msg=tick"), NO_ERR);
    ASSERT_EQ(line("end"), NO_ERR);
    EXPECT_EQ(count_of(log.text(), "Info: tick"), 3u) << log.text();
}

// A typed loop whose line fails ends there, with its blocks: the next lines are the user's.
TEST_F(Script, AFailingLineEndsATypedLoop) {
    ASSERT_EQ(line("while expr='true()' maxloops=5"), NO_ERR);
    ASSERT_EQ(line("if expr='true()'"), NO_ERR);
    ASSERT_EQ(line("$a = tick"), NO_ERR);
    EXPECT_EQ(line("no-such-command"), ERR_DEFINITION_NOT_FOUND);
    ASSERT_EQ(line("end"), NO_ERR);
    LogCapture log(LOG_DEBUG_INFO);
    EXPECT_EQ(line("end"), ERR_DEFINITION_NOT_FOUND);
    EXPECT_EQ(count_of(log.text(), "\n> tick\n"), 1u) << log.text();
    EXPECT_TRUE(log.contains("\nScript in loop canceled")) << log.text();
    {
        auto lock = api_lock();
        EXPECT_TRUE(dlq_isEmpty(&rcxt()->condcbQ));
        EXPECT_EQ(runstack_get_source(rcxt()), RUNSTACK_SRC_USER);
        EXPECT_TRUE(runstack_get_cond_state(rcxt()));
    }
    EXPECT_EQ(line("$b = after"), NO_ERR);
    EXPECT_EQ(variable("b"), "after");
}

// Joined lines, comments, $0 and $1 to $9 from P1 to P9, a loop inside the script, and the
// truncation warning for a last line that continues; the script's own locals go with it.
TEST_F(Script, AScriptRunsItsJoinedLinesWithItsParameters) {
    const std::string path = script("params.txt",
                                    "# set the globals\n"
                                    "\n"
                                    "$$joined = one\\\n"
                                    "two\n"
                                    "$mine = local\n"
                                    "$$zero = $0\n"
                                    "$$first = $1\n"
                                    "$$third = $3\n"
                                    "$$ninth = $9\n"
                                    "while expr='true()' maxloops=2\n"
                                    "$$looped = yes\n"
                                    "end\n"
                                    "$$last = do\\\n"
                                    "ne\\\n");
    LogCapture log(LOG_DEBUG_INFO);
    ASSERT_EQ(line("run script=" + path + " P1=alpha P3=gamma P9=omega"), NO_ERR) << log.text();
    EXPECT_EQ(variable("joined", true), "onetwo");
    EXPECT_EQ(variable("zero", true), path);
    EXPECT_EQ(variable("first", true), "alpha");
    EXPECT_EQ(variable("third", true), "gamma");
    EXPECT_EQ(variable("ninth", true), "omega");
    EXPECT_EQ(variable("looped", true), "yes");
    EXPECT_EQ(variable("last", true), "done");
    EXPECT_TRUE(log.contains("\nWarning: script possibly truncated.")) << log.text();
    EXPECT_EQ(variable("mine"), "<none>");
    EXPECT_EQ(level(), 0u);
}

// A failing line cancels the script, the scripts that ran it included; what came before it
// stays done.
TEST_F(Script, AFailingLineCancelsEveryLevel) {
    const std::string inner = script("inner.txt", "$$inner_before = 1\nno-such-command\n$$inner_after = 1\n");
    const std::string outer =
        script("outer.txt", "$$outer_before = 1\nrun script=" + inner + "\n$$outer_after = 1\n");
    EXPECT_EQ(line("run script=" + outer), ERR_DEFINITION_NOT_FOUND);
    EXPECT_EQ(variable("outer_before", true), "1");
    EXPECT_EQ(variable("inner_before", true), "1");
    EXPECT_EQ(variable("inner_after", true), "<none>");
    EXPECT_EQ(variable("outer_after", true), "<none>");
    EXPECT_EQ(level(), 0u);
    auto lock = api_lock();
    EXPECT_EQ(runstack_get_source(rcxt()), RUNSTACK_SRC_USER);
    EXPECT_FALSE(rcxt()->cancel);
}

// A script that runs itself: the 512th level is refused and everything unwinds.
TEST_F(Script, TheDeepestLevelIs511) {
    const std::string path = dir_.file("self.txt");
    tesk_test::write_file(path, "$$depth = $0\nrun script=" + path + "\n$$after = 1\n");
    LogCapture log(LOG_DEBUG_INFO);
    EXPECT_EQ(line("run script=" + path), ERR_RESOURCE_DENIED);
    EXPECT_EQ(count_of(log.text(), "failed (resource denied)"), 1u);
    EXPECT_EQ(variable("after", true), "<none>");
    EXPECT_EQ(level(), 0u);
}

TEST_F(Script, RunRefusesWhatItCannotStart) {
    LogCapture log(LOG_DEBUG_INFO);
    EXPECT_EQ(line("run script=" + dir_.file("missing.txt")), ERR_MISSING_FILE);
    EXPECT_TRUE(log.contains("\nError: start script " + dir_.file("missing.txt") + " failed (missing file)"))
        << log.text();
    EXPECT_EQ(level(), 0u);
    log.clear();
    EXPECT_EQ(line("run-shell script=any.sh"), ERR_OPERATION_NOT_SUPPORTED);
    EXPECT_TRUE(log.contains("\nWarning: allow-shell is not enabled.")) << log.text();
}

TEST_F(Script, StartupCommandAndScript) {
    const std::string path = script("startup.txt", "$$started = yes\n");
    auto lock = api_lock();
    server_cb_t *server = get_default_server_cb();
    session_cb_t *record = get_current_session(server);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(do_startup_command(server, record, X("")), ERR_INVALID_VALUE);
    EXPECT_EQ(do_startup_command(server, record, X(std::string(5001, 'x').c_str())), ERR_RESOURCE_DENIED);
    EXPECT_EQ(do_startup_command(server, record, X("no-such-command")), ERR_DEFINITION_NOT_FOUND);
    EXPECT_EQ(do_startup_script(server, record, X("")), ERR_INVALID_VALUE);
    EXPECT_EQ(do_startup_script(server, record, X(path.c_str())), NO_ERR);
    const val_value_t *val = var_get(server->runstack_context, X("started"), VAR_TYP_GLOBAL);
    ASSERT_NE(val, nullptr);
    EXPECT_EQ(S(val->v.str), "yes");
}

}  // namespace
