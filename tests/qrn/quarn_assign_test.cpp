// Assignment statements on a started engine: what the left side names, what the right side
// stores, the refusals with their messages, a command left pending on the right, and result
// files (created new and owner-only, never through a link, in the form their name asks for,
// gone again when they could not be written whole).

#include "quarn_assign.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "api-yangapi.h"
#include "engine_fixture.h"
#include "qrn_run.h"
#include "quarn_utils.h"
#include "quarn_vars.h"
#include "server_cb.h"
#include "session_cb.h"
#include "support/engine_log.h"
#include "support/test_util.h"
#include "val.h"
#include "val_set.h"
#include "var.h"
#include "xml_util.h"

namespace {

using LogCapture = tesk_test::EngineLogCapture;
using tesk_test::S;
using tesk_test::X;

// Fixture that runs each test on a started engine with the process moved into dir_, so a bare name
// after @ lands in that directory. The helpers read results back past the assignment code: local()
// and global() look variables up in the server's runstack context, and mode_of() asks the file
// system.
class Assign : public tesk_test::EngineTest {
protected:
    void SetUp() override {
        start_engine();
        // A fatal assertion inside start_engine() only returns from that function, so it has to be
        // checked here to stop SetUp before the directory changes.
        ASSERT_FALSE(HasFatalFailure());
        cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.str());
    }
    void TearDown() override {
        // The working directory belongs to the whole process; left as it is, later tests would
        // start inside this test's directory.
        std::filesystem::current_path(cwd_);
        // Drops a target that a test left pending. It works on server_, so it has to come before
        // stop_engine().
        clear_result(server_);
        stop_engine();
    }
    std::string local(const char *name) {
        val_value_t *val = var_get_local(server_->runstack_context, X(name));
        return val ? (val->v.str ? S(val->v.str) : "<no text>") : "<none>";
    }
    std::string global(const char *name) {
        qmx_var_t *var = var_find_global(server_->runstack_context, X(name), xml_strlen(X(name)), 0);
        return var && var->val && var->val->v.str ? S(var->val->v.str) : "<none>";
    }
    // Uses lstat, so a symbolic link reports its own mode and not its target's. A path that can't
    // be examined gives 0, and the 07777 mask keeps the set-id and sticky bits, so a comparison
    // with 0600 also fails if one of those is set.
    static uint32_t mode_of(const std::string &path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
    std::filesystem::path cwd_;
};

// The statement alone: its status, whether a command remains and where, and the message.
TEST_F(Assign, TheLeftSideAndTheRightSideDecide) {
    // Gives the "$$g1 =" row below something to remove; without it that row would meet an unknown
    // variable, as "$never-set =" does.
    ASSERT_EQ(var_set_from_string(server_->runstack_context, X("g1"), X("old"), VAR_TYP_GLOBAL), NO_ERR);
    const struct {
        const char *line;
        status_t status;
        bool getrpc;
        // Offset of the command within the line. In "$x = foo bar" the characters $, x, blank, =
        // and blank fill 0 to 4, so the command starts at 5; without the blanks, "$x=_under" gives
        // 3. A line that is no assignment is a command from offset 0.
        int command_at;  // -1: no command
        // Matched as a substring, so a row with "" accepts any log text and checks only the status
        // and outputs.
        const char *message;
    } cases[] = {
        {"get-config source=running", NO_ERR, true, 0, ""},
        {"   ", NO_ERR, true, 0, ""},
        {"$x = 5", NO_ERR, false, -1, ""},
        {"$x = foo bar", NO_ERR, true, 5, ""},
        {"$x=_under", NO_ERR, true, 3, ""},
        {"$x = '5 6'", NO_ERR, false, -1, ""},
        {"$1 = 3", ERR_INVALID_VALUE, false, -1, ""},
        {"$$HOME = x", ERR_VARIABLE_IS_READ_ONLY, false, -1, "\nError: system variables are read-only\n"},
        {"$$indent = 10", ERR_INVALID_VALUE, false, -1, ""},
        {"$$indent =", ERR_OPERATION_FAILED, false, -1, "\nError: cannot remove system variables\n"},
        {"$$HOME =", ERR_VARIABLE_IS_READ_ONLY, false, -1, "read-only"},
        {"$x", ERR_DATA_MISSING, false, -1, "\nError: truncated assignment statement\n"},
        {"$x 5", ERR_WRONG_TOKEN_TYPE, false, -1, "\nError: equals sign '=' expected\n"},
        {"$never-set =", ERR_VARIABLE_NOT_FOUND, false, -1, ""},
        {"$$g1 =", NO_ERR, false, -1, ""},
        {"@*.txt = 1", ERR_INVALID_VALUE, false, -1, "contains invalid filespec"},
        {"@$nosuch = 1", ERR_VARIABLE_NOT_FOUND, false, -1, "\nError: file assignment variable not found\n"},
    };
    // The rows share one engine and run in order, so what one stores is still there for the next.
    // The checks after the loop rely on that.
    for (const auto &c : cases) {
        LogCapture log(LOG_DEBUG_ERROR);
        // Starts at a value no row expects, so a call that returns without setting the offset
        // fails the rows that have a command.
        uint32_t len = 99;
        boolean getrpc = FALSE;
        boolean fileassign = TRUE;
        EXPECT_EQ(check_assign_statement(server_, session_, X(c.line), &len, &getrpc, &fileassign, TRUE),
                  c.status)
            << c.line << ": " << log.text();
        EXPECT_EQ(static_cast<bool>(getrpc), c.getrpc) << c.line;
        if (c.command_at >= 0) {
            EXPECT_EQ(len, static_cast<uint32_t>(c.command_at)) << c.line;
        }
        EXPECT_NE(log.text().find(c.message), std::string::npos) << c.line << ": " << log.text();
        // A target may stay pending only when a command follows an assignment's left side.
        // Finished, refused and plain command lines must all leave result_name null.
        if (!c.getrpc || c.command_at == 0) {
            EXPECT_EQ(server_->result_name, nullptr) << c.line << ": nothing left pending";
        }
        // Rows such as "$x = foo bar" do leave a target; it would otherwise carry over and spoil
        // the null check of a later row.
        clear_result(server_);
    }
    // "$x = '5 6'" is the last row that stores into x. The two rows with a command on the right
    // only left x pending, and the later refused ones did not touch it.
    EXPECT_EQ(local("x"), "5 6");
    EXPECT_EQ(global("g1"), "<none>") << "removed";
    EXPECT_EQ(get_indent(), 2) << "refused settings keep their value";
}

// Through the runner: a complete assignment says OK and runs nothing; a command on the right
// that names nothing assigns the text; values keep their escapes only for a typed line.
TEST_F(Assign, TheRunnerStoresValuesAndSaysOk) {
    const struct {
        const char *line;
        // Passed on to quarn_run_line. With 1, the escapes in the second row are resolved:
        // backslash-quote becomes a quote and backslash-t a tab.
        uint32_t flag;
        const char *var;
        const char *value;
    } cases[] = {
        {"$x = 5", 0, "x", "5"},
        {"$t = \"a\\\"b\\tc\"", 1, "t", "a\"b\tc"},
        {"$q = 'single quoted'", 0, "q", "single quoted"},
    };
    for (const auto &c : cases) {
        LogCapture log(LOG_DEBUG_INFO);
        // The runner takes a non-const pointer, so it gets a writable copy and not the string
        // literal.
        std::string line = c.line;
        EXPECT_EQ(quarn_run_line(server_, session_, reinterpret_cast<xmlChar *>(line.data()), c.flag), NO_ERR)
            << c.line << ": " << log.text();
        EXPECT_EQ(local(c.var), c.value) << c.line;
        EXPECT_NE(log.text().find("\nOK\n"), std::string::npos) << log.text();
    }
}

TEST_F(Assign, AssignmentsAreRefusedInConfigMode) {
    // Sets the flag directly on the session, which is enough to trigger the refusal without
    // entering the mode by a command.
    session_->config_mode = TRUE;
    for (const char *text : {"$x = 1", "  @f.txt = 1"}) {
        LogCapture log(LOG_DEBUG_DEBUG);
        std::string line = text;
        EXPECT_EQ(quarn_run_line(server_, session_, reinterpret_cast<xmlChar *>(line.data()), 0),
                  ERR_OPERATION_FAILED);
        // Compared for equality at debug level, so the refusal must be the only thing logged. The
        // second line also shows that leading blanks don't hide an assignment.
        EXPECT_EQ(log.text(), "\nError: assignment statements not allowed in config mode\n") << text;
    }
    session_->config_mode = FALSE;
    EXPECT_EQ(local("x"), "<none>");
}

// A pending target takes the command's result: a value, or the text of a status.
TEST_F(Assign, APendingResultIsFinishedOnceAndCleared) {
    uint32_t len = 0;
    boolean getrpc = FALSE;
    boolean file = FALSE;
    LogCapture log(LOG_DEBUG_INFO);
    ASSERT_EQ(check_assign_statement(server_, session_, X("$r = get-config"), &len, &getrpc, &file, FALSE),
              NO_ERR);
    ASSERT_NE(server_->result_name, nullptr);
    EXPECT_EQ(S(server_->result_name), "r");
    // The value is handed over: this test never frees it, whether it is stored or, as in the last
    // call, nothing is pending.
    EXPECT_EQ(finish_result_assign(server_, session_, val_make_string(0, X("data"), X("payload")), nullptr),
              NO_ERR);
    EXPECT_EQ(local("r"), "payload");
    EXPECT_EQ(server_->result_name, nullptr);
    ASSERT_EQ(check_assign_statement(server_, session_, X("$$s = x"), &len, &getrpc, &file, FALSE), NO_ERR);
    // With no value, the status text itself becomes the variable's content. The $$ on the left
    // made the target a global one.
    EXPECT_EQ(finish_result_assign(server_, session_, nullptr, X("invalid value")), NO_ERR);
    EXPECT_EQ(global("s"), "invalid value");
    // A second statement replaces the first one's target.
    ASSERT_EQ(check_assign_statement(server_, session_, X("$a = x"), &len, &getrpc, &file, FALSE), NO_ERR);
    // Replacing a pending target logs an error but still succeeds, so a caller that looks only at
    // the status won't notice that a was dropped.
    ASSERT_EQ(check_assign_statement(server_, session_, X("$b = y"), &len, &getrpc, &file, FALSE), NO_ERR);
    EXPECT_NE(log.text().find("\nError: result already pending for a\n"), std::string::npos);
    EXPECT_EQ(S(server_->result_name), "b");
    // Neither a value nor a text is still a valid finish, and it uses up the target b, so the next
    // call finds nothing pending.
    EXPECT_EQ(finish_result_assign(server_, session_, nullptr, nullptr), NO_ERR);
    EXPECT_EQ(finish_result_assign(server_, session_, val_make_string(0, X("n"), X("v")), nullptr), NO_ERR)
        << "nothing pending: the value is let go";
}

// Result files: new only, 0600, the form by the extension; again is refused; a link is never
// followed; the empty right side deletes a regular file only.
TEST_F(Assign, ResultFilesAreNewOwnerOnlyAndInTheirForm) {
    const struct {
        const char *name;
        const char *starts;
    } forms[] = {{"out.xml", "<?xml"}, {"out.json", "{"}, {"out.txt", "\n"}, {"outxml", "\n"}};
    // "outxml" has no dot, so it gets the same plain form as out.txt although its name ends in
    // xml.
    for (const auto &f : forms) {
        LogCapture log(LOG_DEBUG_ERROR);
        std::string line = std::string("@") + f.name + " = 'hello'";
        EXPECT_EQ(quarn_run_line(server_, session_, reinterpret_cast<xmlChar *>(line.data()), 0), NO_ERR)
            << f.name << ": " << log.text();
        const std::string path = dir_.file(f.name);
        EXPECT_EQ(mode_of(path), 0600u) << f.name;
        const std::string text = tesk_test::read_file(path);
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // starts-with test.
        EXPECT_EQ(text.rfind(f.starts, 0), 0u) << f.name << ": " << text;
        EXPECT_NE(text.find("hello"), std::string::npos) << text;
        // The same line again: the file from the first run now exists, and the refusal must also
        // leave no file target pending.
        EXPECT_EQ(quarn_run_line(server_, session_, reinterpret_cast<xmlChar *>(line.data()), 0),
                  ERR_DATA_EXISTS);
        EXPECT_NE(log.text().find(std::string("\nError: assignment file '") + f.name + "' already exists\n"),
                  std::string::npos)
            << log.text();
        EXPECT_EQ(server_->result_filename, nullptr);
    }
    // A link planted where the result goes is not followed, dangling or not.
    const std::string target = dir_.file("victim");
    // The target "victim" is never created, so the link dangles, and the file could appear only if
    // a write went through the link.
    ASSERT_EQ(::symlink(target.c_str(), dir_.file("link.txt").c_str()), 0);
    {
        LogCapture log(LOG_DEBUG_NONE);
        std::string line = "@link.txt = 'x'";
        EXPECT_EQ(quarn_run_line(server_, session_, reinterpret_cast<xmlChar *>(line.data()), 0),
                  ERR_DATA_EXISTS);
        server_->assign_file_new_only = FALSE;
        // With the new-only rule off, the "already exists" refusal can't be what protects the
        // link, so this run tests the opening of the file itself. Any failure status will do.
        EXPECT_NE(quarn_run_line(server_, session_, reinterpret_cast<xmlChar *>(line.data()), 0), NO_ERR);
        server_->assign_file_new_only = TRUE;
    }
    EXPECT_FALSE(std::filesystem::exists(target));
    // The empty right side deletes a file, and refuses a folder.
    std::string del = "@out.txt =";
    // Needs out.txt from the loop above.
    EXPECT_EQ(quarn_run_line(server_, session_, reinterpret_cast<xmlChar *>(del.data()), 0), NO_ERR);
    EXPECT_FALSE(std::filesystem::exists(dir_.file("out.txt")));
    std::filesystem::create_directory(dir_.file("sub"));
    LogCapture log(LOG_DEBUG_ERROR);
    std::string dir = "@sub =";
    EXPECT_EQ(quarn_run_line(server_, session_, reinterpret_cast<xmlChar *>(dir.data()), 0),
              ERR_OPERATION_FAILED);
    EXPECT_NE(log.text().find("\nError: assignment file 'sub' is not a regular file\n"), std::string::npos);
    // The file's name from a variable.
    ASSERT_EQ(var_set_from_string(server_->runstack_context, X("fname"), X("named.txt"), VAR_TYP_GLOBAL),
              NO_ERR);
    std::string named = "@$$fname = 'v'";
    EXPECT_EQ(quarn_run_line(server_, session_, reinterpret_cast<xmlChar *>(named.data()), 0), NO_ERR);
    EXPECT_TRUE(std::filesystem::exists(dir_.file("named.txt")));
}

// A file that cannot be written whole is an error and is gone afterwards: the file size limit
// cuts every form short.
TEST_F(Assign, APartialResultFileIsRemoved) {
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The default action of SIGXFSZ ends the process. Ignored, it lets the oversized write fail
    // with an error that the code can report.
    auto *previous = ::signal(SIGXFSZ, SIG_IGN);
    val_value_t *val = val_make_string(0, X("big"), X(std::string(20000, 'x').c_str()));
    for (const char *name : {"cut.xml", "cut.json", "cut.txt"}) {
        // Sets the file target that write_result_file() then uses, as that call is given no name.
        // Each pass needs a new one, since the target is cleared afterwards.
        ASSERT_EQ(check_filespec(server_, X(name), nullptr), NO_ERR);
        struct rlimit small = saved;
        // Only the soft limit drops to 64 bytes, far below the 20000 characters of the value. The
        // hard limit stays, so the process may raise the soft one again without privileges.
        small.rlim_cur = 64;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        LogCapture log(LOG_DEBUG_ERROR);
        const status_t res = write_result_file(server_, session_, val, nullptr, TRUE);
        // Restored before any expectation runs, so the limit can't cut short other files the
        // process writes.
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
        EXPECT_NE(res, NO_ERR) << name;
        EXPECT_NE(log.text().find(std::string("\nError: assignment file '") + name + "' could not be"),
                  std::string::npos)
            << log.text();
        EXPECT_FALSE(std::filesystem::exists(dir_.file(name))) << name;
        EXPECT_EQ(server_->result_filename, nullptr);
    }
    ::signal(SIGXFSZ, previous);
    // write_result_file() leaves the value with its caller, unlike finish_result_assign(), so one
    // value serves all three passes and is freed once here.
    val_free_value(val);
}

}  // namespace
