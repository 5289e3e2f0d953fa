// The command output path as a user types lines: pipe filters checked against grep run on the
// same command's unpiped output, redirect files, the private capture file, the pager's prompt,
// and terminal messages.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "log.h"
#include "obj_search.h"
#include "qmx.h"
#include "qmxmod_temp.h"
#include "qrn_run.h"
#include "quarn_more.h"
#include "quarn_pipe.h"
#include "quarn_term.h"
#include "quarn_vars.h"
#include "server_cb.h"
#include "session_cb.h"
#include "support/engine_log.h"
#include "support/test_util.h"
#include "val.h"
#include "val_set.h"
#include "var.h"

namespace {

using LogCapture = tesk_test::EngineLogCapture;
namespace fs = std::filesystem;

// The bytes of the file as they are, line ends and control characters included. A file that cannot
// be opened gives "", so a comparison with expected text then fails in the test.
std::string read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The kept lines of a text: blank lines (the separators the output path adds) go.
std::vector<std::string> lines_of(const std::string &text) {
    // "a\n\nb" gives {"a", "b"}: the empty line goes, and a last line without a line end still
    // counts. A line holding only spaces is not empty and stays.
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

// What the shell command prints, given the text on its input.
std::string shell_filter(const fs::path &dir, const std::string &input, const std::string &command) {
    const fs::path in = dir / "oracle-in.txt";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the shell opens the file.
    std::ofstream(in, std::ios::binary) << input;
    // The parentheses give the input to the whole command. Without them, "grep -F variables | grep
    // -v -F show" would have the file on the input of its last grep and nothing from it on the
    // first.
    const std::string full = "(" + command + ") < '" + in.string() + "'";
    FILE *pipe = popen(full.c_str(), "r");
    std::string out;
    if (!pipe) {
        return out;
    }
    char buf[4096];
    for (size_t got; (got = std::fread(buf, 1, sizeof buf, pipe)) > 0;) {
        out.append(buf, got);
    }
    (void)pclose(pipe);
    // The exit status is dropped on purpose of the comparison: grep exits with 1 when it keeps no
    // line, and an empty result is a valid answer here.
    return out;
}

// The lines a command printed, without its echo and the blank separators.
std::vector<std::string> printed(const std::string &text) {
    std::vector<std::string> lines;
    for (std::string &line : lines_of(text)) {
        // With position 0 as the limit, rfind only tests the start of the line, so a "> " further
        // in does not count as an echo.
        if (line.rfind("> ", 0) != 0) {
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

// Every line ends in "\n", the last one too, and no lines give "": the same shape as grep's
// output, so the two can be compared as text.
std::string joined(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines) {
        text += line + "\n";
    }
    return text;
}

// The text a command printed, whole and in order (the help printer writes part of it to the
// console, not the log): the capture finisher hook sees the capture file before any filter.
std::string finished_text;
// The capture is copied to the second file unchanged as well as kept for unpiped(). The temporary
// stream closes the copy before the hook returns.
status_t keep_capture(session_cb_t *, const char *capture_file, const char *second_file) {
    finished_text = read_file(capture_file);
    std::ofstream(second_file, std::ios::binary) << finished_text;
    return NO_ERR;
}

// Tests start in batch mode, where a line is echoed as "> ..." and the pager does not prompt. A
// test that turns batch mode off turns it on again before its assertions, since a failed ASSERT
// leaves the test at once.
class Pipe : public tesk_test::EngineTest {
protected:
    void SetUp() override {
        start_engine();
        // A fatal failure inside start_engine ends only that function, so it is checked here
        // before the engine's variables are used.
        ASSERT_FALSE(HasFatalFailure());
        get_quarn_vars()->batch_mode = TRUE;
    }
    void TearDown() override { stop_engine(); }
    // The line's status; out gets what it printed at the info level.
    status_t run(const std::string &text, std::string *out = nullptr) {
        LogCapture log(LOG_DEBUG_INFO);
        // quarn_run_line takes a writable buffer, so it gets a copy and the caller's text stays as
        // it was.
        std::string line = text;
        const status_t res = quarn_run_line(server_, session_, reinterpret_cast<xmlChar *>(line.data()), 0);
        if (out) {
            *out = log.text();
        }
        return res;
    }
    // The lines the line prints without a pipe.
    std::string unpiped(const std::string &line) {
        // Cleared first, so that if the hook is not called the result is empty and not the text of
        // an earlier command.
        finished_text.clear();
        set_output_capture_callbacks(nullptr, keep_capture);
        const status_t res = run(line);
        // The hook is taken out before anything is checked, so the piped lines that follow pass
        // through the engine's own filters.
        set_output_capture_callbacks(nullptr, nullptr);
        EXPECT_EQ(res, NO_ERR);
        return joined(lines_of(finished_text));
    }
    // Regular files left in the engine's temporary folder, by name. Folders in it are not counted;
    // an empty result means no capture file stayed behind.
    std::vector<std::string> temp_entries() const {
        std::vector<std::string> names;
        for (const auto &entry :
             fs::directory_iterator(reinterpret_cast<const char *>(server_->program_tempdir->source))) {
            if (entry.is_regular_file()) {
                names.push_back(entry.path().filename().string());
            }
        }
        return names;
    }
};

TEST_F(Pipe, FiltersKeepWhatGrepKeeps) {
    const std::string plain = unpiped("help");
    // Guards the comparisons below: with hardly any help text, a filter and its oracle could agree
    // on nothing.
    ASSERT_GT(lines_of(plain).size(), 8u);
    // Each pipe is paired with the shell command that must keep the same lines in the same order.
    // Two includes keep a line that matches either, an exclude then takes lines away from what was
    // included, and begin drops what comes before the first match. A plain word matches anywhere
    // in a line, while an expression has to match all of it.
    const struct {
        const char *pipe;
        const char *oracle;
    } cases[] = {
        {"include Use", "grep -F Use"},
        {"exclude Use", "grep -v -F Use"},
        {"include Use include dollar", "grep -F -e Use -e dollar"},
        {"include variables exclude show", "grep -F variables | grep -v -F show"},
        {"begin Global include Use", "sed -n '/Global/,$p' | grep -F Use"},
        {"include '.*variables.*'", "grep -x -E '.*variables.*'"},
        // Anchored at both ends, without the line end: a part of a line matches nothing.
        {"include '.ommands'", "grep -x -E '.ommands'"},
        {"exclude '\\s*Use.*'", "grep -v -x -E '[[:space:]]*Use.*'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pipe);
        std::string out;
        ASSERT_EQ(run(std::string("help | ") + c.pipe, &out), NO_ERR);
        EXPECT_EQ(joined(printed(out)), shell_filter(dir_.path(), plain, c.oracle));
        // The pipe belongs to one line only: left in place, its text would carry over to the next
        // command.
        EXPECT_EQ(session_->pipe_cb.pipe_text, nullptr);
    }
}

TEST_F(Pipe, BeginSeparatesTheOutputOnce) {
    std::string out;
    ASSERT_EQ(run("help | begin Global include Use", &out), NO_ERR);
    const size_t echo_end = out.find('\n', out.find("> help"));
    ASSERT_NE(echo_end, std::string::npos);
    // The body starts at the line end of the echo itself, so a blank line straight after the echo
    // already counts as the one separator.
    const std::string body = out.substr(echo_end);
    const size_t first = body.find("\n\n");
    ASSERT_NE(first, std::string::npos) << testing::PrintToString(out);
    EXPECT_EQ(body.find("\n\n", first + 2), std::string::npos) << body;
}

TEST_F(Pipe, BadPipesAreRefused) {
    // The long cases sit one past a limit: a repeat count of 1001 against 1000, and 1023 letters
    // plus ".+", which is 1025 characters against 1024. The loop at the end runs the same
    // expressions at 1000 and at 1022 + 2 = 1024 and expects success.
    const struct {
        std::string line;
        status_t res;
        const char *message;
    } cases[] = {
        {"help |", ERR_MISSING_PARAMETER, "\nError: missing pipe command\n"},
        {"help | include [", ERR_INVALID_VALUE, "\nError: invalid pipe command filter '['"},
        {"help | include 'a.{1001}'", ERR_INVALID_VALUE, "\nError: invalid pipe command filter 'a.{1001}'"},
        {"help | include '" + std::string(1023, 'a') + ".+'", ERR_INVALID_VALUE,
         "\nError: invalid pipe command\n"},
        {"help | display bogus", ERR_VALUE_NOT_IN_SET, "\nError: invalid pipe command\n"},
    };
    for (const auto &c : cases) {
        // Shortened, as one of the lines is over a thousand characters long.
        SCOPED_TRACE(c.line.substr(0, 40));
        std::string out;
        EXPECT_EQ(run(c.line, &out), c.res) << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        // A refused line must leave no pipe text either, or the next command would start with it.
        EXPECT_EQ(session_->pipe_cb.pipe_text, nullptr);
    }
    // At the limits the expressions are good.
    for (const std::string &good : {std::string("'a.{1000}'"), "'" + std::string(1022, 'a') + ".+'"}) {
        EXPECT_EQ(run("help | include " + good), NO_ERR);
    }
}

TEST_F(Pipe, AQuotedBarIsText) {
    // The bar sits inside both kinds of quotes. Taken as a pipe, it would cut the expression after
    // 'a; taken as text, it reaches the variable as a|b with both pairs of quotes gone.
    ASSERT_EQ(run("$x = eval expr=\"'a|b'\""), NO_ERR);
    const val_value_t *x = var_get_local(server_->runstack_context, reinterpret_cast<const xmlChar *>("x"));
    ASSERT_NE(x, nullptr);
    ASSERT_NE(x->v.str, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char *>(x->v.str), "a|b");
}

TEST_F(Pipe, RedirectWritesAPrivateFileThenAppends) {
    const std::string plain = unpiped("help");
    const fs::path file = dir_.path() / "help.txt";
    std::string out;
    ASSERT_EQ(run("help | redirect " + file.string(), &out), NO_ERR);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(joined(lines_of(read_file(file))), plain);
    // What goes to the redirect file is not printed as well.
    EXPECT_EQ(out.find("Use 'help commands'"), std::string::npos) << out;

    ASSERT_EQ(run("help | redirect " + file.string() + " include Use"), NO_ERR);
    // The whole help text is still there, followed by the lines the second command kept: the
    // filter runs before the write, and the file was not emptied when it was opened again.
    EXPECT_EQ(joined(lines_of(read_file(file))), plain + shell_filter(dir_.path(), plain, "grep -F Use"));

    // A folder cannot be opened for writing, which makes the open itself fail.
    EXPECT_NE(run("help | redirect " + dir_.path().string(), &out), NO_ERR);
    EXPECT_NE(out.find("\nError: Open redirect file failed ("), std::string::npos) << out;
    // A file that takes no bytes: the failed write or flush is the line's status.
    EXPECT_NE(run("help | redirect /dev/full"), NO_ERR);
    // The stream pointer is cleared after a failure too, so a later line cannot write through it.
    EXPECT_EQ(session_->pipe_cb.redirect_fp, nullptr);
}

TEST_F(Pipe, CaptureFilesArePrivateAndGone) {
    ASSERT_EQ(run("help | include Use"), NO_ERR);
    // The failing path has to clean up its capture file just as the working one does.
    EXPECT_NE(run("help | redirect " + dir_.path().string()), NO_ERR);
    EXPECT_TRUE(temp_entries().empty());
    for (const auto &entry : fs::directory_iterator("/tmp")) {
        EXPECT_NE(entry.path().filename().string().rfind("quarn-cap", 0), 0u) << entry.path();
    }
    // A failed command prints its text unfiltered.
    std::string out;
    // No line should hold "zzzz", so a filter applied to the failed command's text would leave
    // nothing to print.
    EXPECT_NE(run("help command=no-such-command | include zzzz", &out), NO_ERR);
    EXPECT_FALSE(printed(out).empty()) << out;

    // The steps of a line are made by hand here, parse, start and finish, because the capture file
    // exists only between the last two and is gone when a whole line returns.
    std::string line = "help | include capture";
    ASSERT_EQ(quarn_pipe_parse_line(session_, reinterpret_cast<xmlChar *>(line.data())), NO_ERR);
    LogCapture log(LOG_DEBUG_INFO);
    ASSERT_EQ(start_session_output(server_, session_, reinterpret_cast<const xmlChar *>("help"), FALSE),
              NO_ERR);
    ASSERT_NE(session_->capture_file, nullptr);
    struct stat st {};
    ASSERT_EQ(stat(reinterpret_cast<const char *>(session_->capture_file), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A second start with FALSE is refused while a capture is open. The refusal leaves the first
    // capture usable, as the finish below shows.
    EXPECT_EQ(start_session_output(server_, session_, reinterpret_cast<const xmlChar *>("help"), FALSE),
              ERR_OPERATION_FAILED);
    EXPECT_EQ(finish_session_output(server_, session_, NO_ERR), NO_ERR);
    EXPECT_TRUE(log.contains("\nError: capture mode already active")) << log.text();
    EXPECT_TRUE(temp_entries().empty());
}

TEST_F(Pipe, PagerPromptsOnceAPageIsFull) {
    ASSERT_EQ(run("terminal length=6"), NO_ERR);
    get_quarn_vars()->batch_mode = FALSE;
    std::string out;
    const status_t res = run("help", &out);
    // Back on before the assertion, which would otherwise leave the test with batch mode off.
    get_quarn_vars()->batch_mode = TRUE;
    ASSERT_EQ(res, NO_ERR);
    const std::string prompt = QRN_MORE_PROMPT;
    // Batch mode off: the line is not echoed.
    const size_t start = 0;
    const size_t first = out.find(prompt, start);
    ASSERT_NE(first, std::string::npos) << testing::PrintToString(out);
    // Five lines, then the prompt.
    EXPECT_EQ(
        std::count(out.begin() + static_cast<long>(start), out.begin() + static_cast<long>(first), '\n'), 5)
        << out;
    // An empty line over the prompt is blanked to its width.
    EXPECT_NE(out.find(prompt + "\r" + std::string(11, ' ') + "\n"), std::string::npos) << out;
    // The count is not reset: the prompt follows every later line too.
    const size_t second = out.find(prompt, first + prompt.size());
    ASSERT_NE(second, std::string::npos) << out;
    // One line end between two prompts means one line of output per prompt after the first page.
    EXPECT_EQ(
        std::count(out.begin() + static_cast<long>(first), out.begin() + static_cast<long>(second), '\n'), 1);
    // The last prompt is wiped with no new line after it: a carriage return and 12 spaces, 13
    // characters in all.
    EXPECT_EQ(out.substr(out.size() - 13), "\r" + std::string(12, ' ')) << out;
    EXPECT_FALSE(session_->more_cb.active);
}

// A device's control characters never reach a terminal as they are, with or without a pipe and
// with paging off; tab and line end do, and a redirect file keeps every byte. Output bracketed
// inside another (a reply during a command) stays in the outer capture until that one ends.
TEST_F(Pipe, ControlCharactersShowAsQuestionMarksOnATerminal) {
    const std::string file = dir_.file("ctl.txt");
    // The literals are split because a hex escape takes every hex digit after it: "\x01b" would be
    // the single character 0x1b, and "\x1bd" would not fit in a char.
    const std::string device_text = std::string("a\x01") + "b\tc\x1b" + "d";
    const std::string masked = "a?b\tc?d";
    const uint16_t term_length = server_->term_length;
    // Length 0 turns paging off, so no prompt mixes with the text looked for.
    server_->term_length = 0;
    // An empty "seen" marks the redirect row: the file path is added to its pipe, and the text is
    // looked for in the file instead of the log.
    const struct {
        bool interactive;
        const char *pipe;  // nullptr: no pipe
        bool nested;
        std::string seen;
    } cases[] = {
        {true, " | include b", false, masked}, {true, nullptr, false, masked},
        {true, nullptr, true, masked},         {false, " | include b", false, device_text},
        {false, nullptr, false, device_text},  {true, " | include b redirect ", false, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.interactive ? "terminal" : "batch") + (c.pipe ? c.pipe : " no pipe") +
                     (c.nested ? " nested" : ""));
        // The device's text as a reply prints it, through the output path of the line.
        std::string line = std::string("sget /x") + (c.pipe ? c.pipe : "") +
                           (c.pipe && c.seen.empty() ? file : std::string());
        ASSERT_EQ(quarn_pipe_parse_line(session_, reinterpret_cast<xmlChar *>(line.data())), NO_ERR);
        get_quarn_vars()->batch_mode = c.interactive ? FALSE : TRUE;
        LogCapture log(LOG_DEBUG_INFO);
        status_t outer = NO_ERR;
        if (c.nested) {
            outer = start_session_output(server_, session_, reinterpret_cast<const xmlChar *>("run"), FALSE);
        }
        // TRUE lets this start succeed inside an open output, where FALSE is refused. In the
        // nested row it is the reply arriving while "run" is still printing.
        status_t res =
            start_session_output(server_, session_, reinterpret_cast<const xmlChar *>("sget"), TRUE);
        log_write("\n%s\n", device_text.c_str());
        if (res == NO_ERR) {
            res = finish_session_output(server_, session_, NO_ERR);
        }
        // The inner finish has returned by now, yet the text must still be held back; only the
        // second finish, for the outer output, prints it.
        if (c.nested) {
            EXPECT_TRUE(session_->capture_active) << "the outer capture stays open";
            EXPECT_FALSE(log.contains("a?b")) << "nothing printed before the outer output ends";
            outer = finish_session_output(server_, session_, NO_ERR);
        }
        get_quarn_vars()->batch_mode = TRUE;
        ASSERT_EQ(res, NO_ERR) << log.text();
        ASSERT_EQ(outer, NO_ERR) << log.text();
        EXPECT_FALSE(session_->capture_active);
        if (!c.seen.empty()) {
            EXPECT_NE(log.text().find(c.seen), std::string::npos) << testing::PrintToString(log.text());
            if (c.seen == masked) {
                // Finding the masked text is not enough: the raw bytes must not have been printed
                // beside it.
                EXPECT_EQ(log.text().find(device_text), std::string::npos)
                    << testing::PrintToString(log.text());
            }
        } else {
            EXPECT_EQ(log.text().find("a?b"), std::string::npos);
            EXPECT_NE(read_file(file).find(device_text), std::string::npos);
        }
    }
    server_->term_length = term_length;
}

TEST_F(Pipe, TerminalMessagesPrintTheirText) {
    obj_template_t *event = nullptr;
    // If the module is not found, event stays null and the assertion below ends the test.
    if (qmx_module_t *mod =
            qmx_find_module(reinterpret_cast<const xmlChar *>(QRN_TERM_MSG_MODULE), nullptr)) {
        event = obj_find_template_top(mod, reinterpret_cast<const xmlChar *>(QRN_TERM_MSG_MODULE),
                                      reinterpret_cast<const xmlChar *>("term-msg"));
    }
    ASSERT_NE(event, nullptr);
    EXPECT_TRUE(term_msg_handler_registered());
    // Start-up has registered the handler already, so a second registration is refused as out of
    // sequence.
    EXPECT_EQ(register_term_msg_handler(), ERR_INT_WRONG_INIT_SEQUENCE);
    // Builds a <term-msg> event as a device would send it, with no <data> child when data is null.
    // The caller frees the value.
    auto make = [&](const char *data) {
        val_value_t *value = val_new_value();
        val_init_from_template(value, event);
        if (data) {
            status_t res = NO_ERR;
            obj_template_t *leaf =
                obj_find_child(event, reinterpret_cast<const xmlChar *>(QRN_TERM_MSG_MODULE),
                               reinterpret_cast<const xmlChar *>("data"));
            val_add_child(val_make_simval_obj(leaf, reinterpret_cast<const xmlChar *>(data), &res), value);
        }
        return value;
    };
    const struct {
        const char *data;
        bool with;
        const char *printed;
    } cases[] = {
        {"maint 22:00", true, "\nmaint 22:00\n"},
        {"maint 22:00", false, ""},
        {nullptr, true, "\n<term-msg> event missing <data> element"},
    };
    for (const auto &c : cases) {
        val_value_t *value = make(c.data);
        session_->session_vars.with_term_msg = c.with ? TRUE : FALSE;
        LogCapture log(LOG_DEBUG_INFO);
        // The callback is called directly, so no device or session connection is needed.
        term_msg_event_cb(session_, value);
        // The whole log is compared, so with messages turned off even a stray line end would fail
        // the test.
        EXPECT_EQ(log.text(), c.printed);
        val_free_value(value);
    }
}
}  // namespace
