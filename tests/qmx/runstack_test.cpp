// The run stack on a started library: script levels with their parameters and locals, the
// script-line reader's joining rules, cancel unwinding one level per read, and loops that
// record their lines and replay them, nested ones included.

#include "runstack.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "qmx_init.h"
#include "qmx_settings.h"
#include "support/test_util.h"
#include "val.h"
#include "var.h"
#include "xml_val.h"
#include "xmlns.h"
#include "xpath.h"

namespace {

namespace fs = std::filesystem;
using tesk_test::Argv;
using tesk_test::EnvGuard;
using tesk_test::LogCapture;
using tesk_test::S;
using tesk_test::TempDir;
using tesk_test::X;

std::string source_modules() {
    const char *src = std::getenv("TESK_SOURCE_DIR");
    return src ? (fs::path(src) / "netconf" / "modules").string() : std::string("netconf/modules");
}

class RunStack : public ::testing::Test {
protected:
    void SetUp() override {
        Argv av({"prog"});
        ASSERT_EQ(qmx_init(FALSE, TRUE, LOG_DEBUG_INFO, FALSE, TRUE, FALSE, nullptr, av.argc(), av.argv()),
                  NO_ERR);
        rcxt_ = runstack_new_context();
        ASSERT_NE(rcxt_, nullptr);
    }
    void TearDown() override {
        runstack_free_context(rcxt_);
        qmx_cleanup();
    }
    // Pushes a script of that text.
    status_t push(const std::string &name, const std::string &text) {
        const std::string path = dir_.file(name);
        tesk_test::write_file(path, text);
        FILE *fp = std::fopen(path.c_str(), "r");
        if (!fp) {
            return ERR_MISSING_FILE;
        }
        const status_t res = new_stack_entry(rcxt_, X(path.c_str()), fp);
        if (res != NO_ERR) {
            std::fclose(fp);
        }
        return res;
    }
    // Every command of the current script, then the status that ended the reading.
    std::vector<std::string> read_all(status_t *end) {
        std::vector<std::string> out;
        const uint32_t level = runstack_level(rcxt_);
        while (runstack_level(rcxt_) == level) {
            status_t res = NO_ERR;
            const xmlChar *cmd = runstack_get_cmd(rcxt_, &res);
            if (!cmd) {
                *end = res;
                break;
            }
            out.push_back(S(cmd));
        }
        return out;
    }
    std::string local(const char *name) {
        const val_value_t *val = var_get_local(rcxt_, X(name));
        return val && val->v.str ? S(val->v.str) : "<none>";
    }
    // Opens a loop on a constant condition (the loop owns both on success).
    status_t open_loop(uint32_t max_loops, const char *expr) {
        xpath_pcb_t *pcb = xpath_new_pcb(X(expr), nullptr);
        val_value_t *docroot = xml_val_new_struct(X("data"), xmlns_nc_id());
        const status_t res = runstack_handle_while(rcxt_, max_loops, pcb, docroot);
        if (res != NO_ERR) {
            xpath_free_pcb(pcb);
            val_free_value(docroot);
        }
        return res;
    }
    // Runs one line as the engine would: "while N" opens a loop of at most N rounds, "end"
    // ends the innermost block, any other line is output.
    void execute(const std::string &line, std::string &out) {
        if (line.rfind("while ", 0) == 0) {
            ASSERT_EQ(open_loop(static_cast<uint32_t>(std::stoul(line.substr(6))), "true()"), NO_ERR);
        } else if (line == "end") {
            ASSERT_EQ(runstack_handle_end(rcxt_), NO_ERR);
        } else {
            out += line;
        }
    }
    // Typed lines are recorded and run; a loop's replay runs until the user is asked again.
    std::string type_lines(const std::vector<std::string> &lines) {
        std::string out;
        for (const std::string &line : lines) {
            EXPECT_EQ(new_line_entry(rcxt_, X(line.c_str())), NO_ERR);
            execute(line, out);
            for (int guard = 0; runstack_get_source(rcxt_) == RUNSTACK_SRC_LOOP && guard < 100; ++guard) {
                status_t res = NO_ERR;
                const xmlChar *next = runstack_get_loop_cmd(rcxt_, &res);
                if (next) {
                    execute(S(next), out);
                } else {
                    EXPECT_EQ(res, RUNSTACK_LOOP_FINISHED);
                }
            }
        }
        return out;
    }

    TempDir dir_;
    EnvGuard home_{"HOME", dir_.str().c_str()};
    EnvGuard modpath_{"DARAREZ_MODPATH", source_modules().c_str()};
    runstack_context_t *rcxt_ = nullptr;
};

// How script lines become commands.
TEST_F(RunStack, ScriptLinesJoinAsTheReaderRules) {
    const struct {
        const char *name;
        const char *text;
        std::vector<std::string> commands;
        bool truncated;
    } cases[] = {
        {"backslash", "get-config \\\nsource=running\n", {"get-config source=running"}, false},
        {"no space", "a\\\nb\\\nc\n", {"abc"}, false},
        {"text block",
         "x=\"\"\"one\n  two\nthree\"\"\"\nnext\n",
         {"x=\"\"\"one  twothree\"\"\"", "next"},
         false},
        {"two blocks in a line",
         "y=\"\"\"a\"\"\" \"\"\"b\nc\"\"\"\n",
         {"y=\"\"\"a\"\"\" \"\"\"bc\"\"\""},
         false},
        {"comments and blanks", "# note\n\n   \ncmd\n#x\n", {"cmd"}, false},
        {"hash inside a command", "a \\\n#b\n", {"a #b"}, false},
        {"blank after a continuation", "a\\\n  \nb\n", {"a  ", "b"}, false},
        {"blank inside a block", "z=\"\"\"p\n   \nq\"\"\"\n", {"z=\"\"\"pq\"\"\""}, false},
        {"last line without newline", "a\nb", {"a", "b"}, false},
        {"ends in a continuation", "a\nb \\\n", {"a", "b "}, true},
        {"ends inside a block", "c=\"\"\"open\n", {"c=\"\"\"open"}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(push(std::string(c.name) + ".txt", c.text), NO_ERR);
        LogCapture log(LOG_DEBUG_INFO);
        status_t end = NO_ERR;
        EXPECT_EQ(read_all(&end), c.commands);
        if (c.truncated) {
            EXPECT_TRUE(
                log.contains("\nWarning: script possibly truncated.\n   Ended on a continuation line"));
        } else {
            EXPECT_FALSE(log.contains("truncated"));
        }
        EXPECT_EQ(end, ERR_EOF_REACHED);
        EXPECT_EQ(runstack_level(rcxt_), 0u);
        EXPECT_EQ(runstack_get_source(rcxt_), RUNSTACK_SRC_USER);
    }
}

// A line longer than the room left completes the command with the part read; the rest is read
// as the next line.
TEST_F(RunStack, ALineLongerThanTheBufferIsCut) {
    const std::string longline(RUNSTACK_BUFFLEN + 100, 'x');
    ASSERT_EQ(push("long.txt", longline + "\nnext\n"), NO_ERR);
    status_t end = NO_ERR;
    const std::vector<std::string> commands = read_all(&end);
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands[0].size(), RUNSTACK_BUFFLEN - 1);
    EXPECT_EQ(commands[1], std::string(101, 'x'));
    EXPECT_EQ(commands[2], "next");
    EXPECT_EQ(end, ERR_EOF_REACHED);
}

// Each level has its own $0, parameters and locals; level 0's locals come back after the pop.
TEST_F(RunStack, LevelsKeepTheirOwnVariables) {
    ASSERT_EQ(var_set_from_string(rcxt_, X("x"), X("top"), VAR_TYP_LOCAL), NO_ERR);
    EXPECT_EQ(runstack_get_parm_que(rcxt_), nullptr);
    ASSERT_EQ(push("one.txt", "cmd\n"), NO_ERR);
    EXPECT_EQ(runstack_level(rcxt_), 1u);
    EXPECT_EQ(runstack_get_source(rcxt_), RUNSTACK_SRC_SCRIPT);
    EXPECT_EQ(local("0"), dir_.file("one.txt"));
    EXPECT_EQ(local("x"), "<none>");
    ASSERT_EQ(var_set_from_string(rcxt_, X("x"), X("inner"), VAR_TYP_LOCAL), NO_ERR);
    ASSERT_EQ(var_set_from_string(rcxt_, X("1"), X("p1"), VAR_TYP_LOCAL), NO_ERR);
    EXPECT_EQ(dlq_count(runstack_get_parm_que(rcxt_)), 2u);
    EXPECT_EQ(local("x"), "inner");
    EXPECT_EQ(runstack_pop(rcxt_), RUNSTACK_SRC_USER);
    EXPECT_EQ(local("x"), "top");
    EXPECT_EQ(local("1"), "<none>");
    EXPECT_EQ(new_stack_entry(rcxt_, nullptr, nullptr), ERR_MISSING_PARAMETER);
}

// The 511th level is the deepest; a cancel then unwinds one level per read and is cleared at
// level 0.
TEST_F(RunStack, LevelsEndAt511AndACancelUnwindsOnePerRead) {
    for (uint32_t n = 1; n < RUNSTACK_MAX_LEVEL; ++n) {
        ASSERT_EQ(new_stack_entry(rcxt_, X("deep"), nullptr), NO_ERR) << n;
    }
    EXPECT_EQ(runstack_level(rcxt_), RUNSTACK_MAX_LEVEL - 1);
    EXPECT_EQ(new_stack_entry(rcxt_, X("deep"), nullptr), ERR_RESOURCE_DENIED);
    runstack_clean_context(rcxt_);
    EXPECT_EQ(runstack_level(rcxt_), 0u);

    runstack_cancel(rcxt_);
    EXPECT_FALSE(rcxt_->cancel) << "nothing to cancel at level 0";
    for (const char *name : {"a.txt", "b.txt", "c.txt"}) {
        ASSERT_EQ(push(name, "cmd\n"), NO_ERR);
    }
    runstack_cancel(rcxt_);
    for (uint32_t expected = 2;; --expected) {
        status_t res = NO_ERR;
        EXPECT_EQ(runstack_get_cmd(rcxt_, &res), nullptr);
        EXPECT_EQ(res, INFO_OPERATION_CANCELED);
        EXPECT_EQ(runstack_level(rcxt_), expected);
        EXPECT_EQ(rcxt_->cancel, expected > 0 ? TRUE : FALSE);
        if (expected == 0) {
            break;
        }
    }
    EXPECT_EQ(runstack_get_source(rcxt_), RUNSTACK_SRC_USER);
}

// maxloops counts the collecting pass; 0 leaves the end to the condition; a false start skips
// the body; nested loops replay the outer loop's lines with their own rounds.
TEST_F(RunStack, LoopsReplayTheirRecordedLines) {
    const struct {
        const char *name;
        std::vector<std::string> lines;
        const char *out;
    } cases[] = {
        {"three rounds", {"while 3", "a", "b", "end"}, "ababab"},
        {"one round", {"while 1", "a", "end"}, "a"},
        {"empty body", {"while 4", "end"}, ""},
        {"nested", {"while 2", "a", "while 2", "b", "end", "end"}, "abbabb"},
        {"nested three deep",
         {"while 2", "a", "while 2", "b", "while 2", "c", "end", "end", "end"},
         "abccbccabccbcc"},
        {"after a loop", {"while 2", "a", "end", "z"}, "aaz"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(type_lines(c.lines), c.out);
        EXPECT_EQ(runstack_get_source(rcxt_), RUNSTACK_SRC_USER);
        EXPECT_EQ(runstack_find_loop(rcxt_), nullptr);
        EXPECT_TRUE(dlq_isEmpty(&rcxt_->condcbQ));
    }
}

TEST_F(RunStack, AFalseLoopSkipsItsBodyAndEndCloses) {
    ASSERT_EQ(open_loop(0, "1 = 2"), NO_ERR);
    EXPECT_FALSE(runstack_get_cond_state(rcxt_));
    ASSERT_EQ(new_line_entry(rcxt_, X("body")), NO_ERR);
    ASSERT_EQ(new_line_entry(rcxt_, X("end")), NO_ERR);
    EXPECT_EQ(runstack_handle_end(rcxt_), NO_ERR);
    EXPECT_TRUE(runstack_get_cond_state(rcxt_));
    EXPECT_EQ(runstack_get_source(rcxt_), RUNSTACK_SRC_USER);
    EXPECT_EQ(runstack_find_loop(rcxt_), nullptr);
    // Nothing collects now, so nothing is recorded.
    EXPECT_EQ(new_line_entry(rcxt_, X("after")), NO_ERR);
    EXPECT_EQ(new_line_entry(rcxt_, nullptr), ERR_MISSING_PARAMETER);
}

// A condition that cannot be evaluated opens nothing, and the caller keeps what it gave.
TEST_F(RunStack, ABadConditionOpensNoLoop) {
    LogCapture log(LOG_DEBUG_INFO);
    EXPECT_NE(open_loop(3, "nosuch:fn()"), NO_ERR);
    EXPECT_EQ(runstack_find_loop(rcxt_), nullptr);
    EXPECT_TRUE(runstack_get_cond_state(rcxt_));
    EXPECT_EQ(runstack_handle_while(rcxt_, 3, nullptr, nullptr), ERR_MISSING_PARAMETER);
}

}  // namespace
