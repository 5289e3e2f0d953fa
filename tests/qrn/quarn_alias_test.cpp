// Aliases as a user types them on a started engine: defining, showing and replacing one, the
// runner putting the value in place of the first word, the aliases file written and read back
// with each value's quotes, its bad lines, the tracked default file another program rewrote,
// unset and shut-down, the GUI bridge's calls and the engine started with no-aliases.

#include "quarn_alias.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api-yangapi.h"
#include "engine_fixture.h"
#include "obj.h"
#include "obj_access.h"
#include "qmx.h"
#include "qrn_run.h"
#include "quarn_files.h"
#include "quarn_vars.h"
#include "server_cb.h"
#include "support/engine_log.h"
#include "support/test_util.h"

namespace {

using LogCapture = tesk_test::EngineLogCapture;
using tesk_test::S;
using tesk_test::X;

class Aliases : public tesk_test::EngineTest {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir_.path() / ".dararez");
        ASSERT_NO_FATAL_FAILURE(start());
    }
    void TearDown() override { stop_engine(); }
    // As in the desktop program: batch mode, so that no parameter is asked for on a console.
    void start() {
        // The guards of an earlier start first give back what they changed, so that the new
        // ones are not undone when the old ones go.
        modpath_.reset();
        home_.reset();
        ASSERT_NO_FATAL_FAILURE(start_engine());
        get_quarn_vars()->batch_mode = TRUE;
    }

    status_t run(const std::string &text) {
        std::string line = text;
        return quarn_run_line(server_, session_, reinterpret_cast<xmlChar *>(line.data()), TRUE);
    }
    // The engine's default aliases file in the test's HOME.
    std::string default_file() const { return dir_.file(".dararez/.quarn_pro_aliases"); }
    // Every alias as name=value, in queue order.
    static std::string listed() {
        std::string out;
        for (alias_t *a = get_first_alias(); a; a = get_next_alias(a)) {
            out += S(get_alias_name(a)) + "=" + S(get_alias_value(a)) + ";";
        }
        return out;
    }
    static mode_t mode_of(const std::string &path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return st.st_mode & 0777;
    }
    // Another program rewrites the file with a later time than the one the engine recorded.
    static void touch_later(const std::string &path, const std::string &text) {
        tesk_test::write_file(path, text);
        struct timespec times[2] = {{0, UTIME_OMIT}, {0, 0}};
        clock_gettime(CLOCK_REALTIME, &times[1]);
        times[1].tv_sec += 5;
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
};

// The alias command's forms, each with its status and the text it logs.
TEST_F(Aliases, DefinesShowsAndRefusesAsTyped) {
    const struct {
        const char *line;
        status_t status;
        const char *message;
    } cases[] = {
        {"alias sg=sget", NO_ERR, "\nAdded alias 'sg'\n"},
        {"alias sq='sget /a b'", NO_ERR, "\nAdded alias 'sq'\n"},
        {"alias dq=\"xget /c\"", NO_ERR, "\nAdded alias 'dq'\n"},
        {"alias sg=sget-config", NO_ERR, "\nUpdated alias 'sg'\n"},
        {"alias sg", NO_ERR, "\nsg=sget-config\n"},
        {"alias sq", NO_ERR, "\nsq='sget /a b'\n"},
        {"alias nope", NO_ERR, "\nError: alias 'nope' not found\n"},
        {"alias 9x=get", ERR_INVALID_NAME, "\nError: invalid alias (invalid name)"},
        {"alias a+b=get", ERR_INVALID_NAME, "\nError: invalid alias (invalid name)"},
        {"alias x=", ERR_INVALID_VALUE, "\nError: invalid alias 'x=' (invalid value)"},
        {"alias x=' get'", NO_ERR, "\nAdded alias 'x'\n"},
        {"alias y='ab\"", ERR_UNENDED_QUOTED_STRING, "(unended quoted string)"},
    };
    for (const auto &c : cases) {
        LogCapture log(LOG_DEBUG_INFO);
        EXPECT_EQ(run(c.line), c.status) << c.line << ": " << log.text();
        EXPECT_TRUE(log.contains(c.message)) << c.line << ": " << log.text();
    }
    // A refused value leaves no alias behind, nor a changed one.
    EXPECT_EQ(listed(), "dq=xget /c;sg=sget-config;sq=sget /a b;x= get;");
    // Every alias in order, in its quotes, by each form that lists them.
    for (const char *line : {"alias", "aliases", "aliases show"}) {
        LogCapture log(LOG_DEBUG_INFO);
        EXPECT_EQ(run(line), NO_ERR) << line;
        EXPECT_TRUE(log.contains("\ndq=\"xget /c\"\nsg=sget-config\nsq='sget /a b'\nx=' get'\n"))
            << line << ": " << log.text();
    }
}

// The runner puts an alias's value in place of the line's first word, once.
TEST_F(Aliases, FirstWordOfALineExpands) {
    for (const char *line : {"alias sg=sget", "alias one=two", "alias two=one", "alias q='sget /a'"}) {
        ASSERT_EQ(run(line), NO_ERR) << line;
    }
    const struct {
        const char *line;
        status_t status;
        const char *expanded;  // null: no alias applies
    } cases[] = {
        {"sg /x", NO_ERR, "sget /x"},
        {"  sg\t/x  y", NO_ERR, "sget\t/x  y"},
        {"sg", NO_ERR, "sget"},
        {"q depth=2", NO_ERR, "sget /a depth=2"},
        {"one", NO_ERR, "two"},
        {"sgx /x", INFO_OPERATION_SKIPPED, nullptr},
        {"sg/x", INFO_OPERATION_SKIPPED, nullptr},
        {"x sg", INFO_OPERATION_SKIPPED, nullptr},
        {"$sg", INFO_OPERATION_SKIPPED, nullptr},
        {"   ", INFO_OPERATION_SKIPPED, nullptr},
    };
    for (const auto &c : cases) {
        status_t res = ERR_INT_INVALID_VALUE;
        xmlChar *out = expand_alias(X(c.line), &res);
        EXPECT_EQ(res, c.status) << c.line;
        EXPECT_EQ(out ? S(out) : "<none>", c.expanded ? c.expanded : "<none>") << c.line;
        qmx_mem_free(out);
    }
    // Typed: the session is not connected, so the expanded command is refused by its own name.
    {
        LogCapture log(LOG_DEBUG_DEBUG2);
        EXPECT_EQ(run("sg /x"), ERR_INVALID_VALUE);
        EXPECT_TRUE(log.contains("\nExpanded alias 'sg'; new line: 'sget /x'")) << log.text();
        EXPECT_TRUE(log.contains("\nError: The sget command is not allowed in this mode\n")) << log.text();
    }
    {
        // one -> two, and two is not expanded again.
        LogCapture log(LOG_DEBUG_ERROR);
        EXPECT_EQ(run("one"), ERR_DEFINITION_NOT_FOUND);
        EXPECT_TRUE(log.contains("\nError: Unrecognized command\n")) << log.text();
    }
}

// Saved and read back: each value in its own quotes, the file private, the order by name.
TEST_F(Aliases, FileKeepsQuotesAndReadsBack) {
    for (const char *line :
         {"alias sq='sget /a b'", "alias dq=\"xget /c\"", "alias b=sget", "alias a-1=get"}) {
        ASSERT_EQ(run(line), NO_ERR) << line;
    }
    const std::string file = dir_.file("my-aliases");
    {
        LogCapture log(LOG_DEBUG_INFO);
        EXPECT_EQ(run("aliases save=" + file), NO_ERR);
        EXPECT_TRUE(log.contains("\nSaved aliases OK to '" + file + "'\n")) << log.text();
    }
    EXPECT_EQ(tesk_test::read_file(file), "a-1=get\nb=sget\ndq=\"xget /c\"\nsq='sget /a b'\n");
    EXPECT_EQ(mode_of(file), 0600u);
    {
        LogCapture log(LOG_DEBUG_INFO);
        EXPECT_EQ(run("aliases clear"), NO_ERR);
        EXPECT_TRUE(log.contains("\nDeleted all aliases from memory\n")) << log.text();
        EXPECT_EQ(run("aliases clear"), NO_ERR);
        EXPECT_TRUE(log.contains("\nNo aliases found\n")) << log.text();
    }
    EXPECT_EQ(listed(), "");
    {
        LogCapture log(LOG_DEBUG_INFO);
        EXPECT_EQ(run("aliases load=" + file), NO_ERR);
        EXPECT_TRUE(log.contains("\nLoaded aliases OK from '" + file + "'\n")) << log.text();
    }
    EXPECT_EQ(listed(), "a-1=get;b=sget;dq=xget /c;sq=sget /a b;");
    const alias_t *sq = find_alias(X("sq"), 2);
    ASSERT_NE(sq, nullptr);
    EXPECT_EQ(sq->quotes, ALIAS_QUOTES_SINGLE);
    // Saved again, the same bytes.
    const std::string again = dir_.file("again");
    EXPECT_EQ(run("aliases save=" + again), NO_ERR);
    EXPECT_EQ(tesk_test::read_file(again), tesk_test::read_file(file));
    // A file named explicitly must be there.
    LogCapture log(LOG_DEBUG_ERROR);
    const std::string missing = dir_.file("missing");
    EXPECT_EQ(run("aliases load=" + missing), ERR_SYS_CANNOT_OPEN_FILE);
    EXPECT_TRUE(log.contains("\nError: Aliases file '" + missing + "' could not be opened\n")) << log.text();
    EXPECT_TRUE(log.contains("\nLoad aliases from '" + missing + "' failed (cannot open file)\n"))
        << log.text();
}

// Bad lines of a file: up to four are skipped, the fifth ends the reading; a line longer than
// the reader's piece is one bad line, not two aliases.
TEST_F(Aliases, BadLinesOfTheFile) {
    const std::string long_head = "head=" + std::string(4090, 'x');  // 4095 bytes
    const struct {
        const char *label;
        std::string text;
        const char *loaded;
        bool too_many;
    } cases[] = {
        {"comments and blanks", "# c\n\nk1=v1\n#k2=v2\nk3\n", "k1=v1;", false},
        {"four bad lines", "g1=a\n1x=b\n=c\nq='\nx= y\ng2=b\n", "g1=a;g2=b;", false},
        {"five bad lines", "g1=a\n1x=b\n=c\nq='\nx= y\ng2=b\nz+=1\ng3=c\n", "g1=a;g2=b;", true},
        {"a line of 4095 bytes", long_head + "\nnext=n\n", "head=;next=n;", false},
        {"a line over 4095 bytes", long_head + "zz=yy\nnext=n\n", "next=n;", false},
        {"a last line without newline", "k1=v1\nk2=v2", "k1=v1;k2=v2;", false},
    };
    const std::string file = dir_.file("bad-aliases");
    for (const auto &c : cases) {
        free_aliases();
        tesk_test::write_file(file, c.text);
        LogCapture log(LOG_DEBUG_ERROR);
        EXPECT_EQ(load_aliases(server_, session_, X(file.c_str()), TRUE), NO_ERR) << c.label;
        std::string got = listed();
        // The long value is shown by its length only.
        if (const size_t at = got.find(std::string(4090, 'x')); at != std::string::npos) {
            got.erase(at, 4090);
        }
        EXPECT_EQ(got, c.loaded) << c.label;
        EXPECT_EQ(log.contains("\nError: skipping aliases; too many errors\n"), c.too_many)
            << c.label << ": " << log.text();
    }
    const alias_t *head = find_alias(X("head"), 4);
    EXPECT_EQ(head, nullptr);
}

// unset removes one alias; shut-down writes the default file, which the next start reads.
TEST_F(Aliases, UnsetAndShutDownKeepTheDefaultFile) {
    for (const char *line : {"alias sg=sget", "alias gc='get-config source=running'", "alias x=y"}) {
        ASSERT_EQ(run(line), NO_ERR) << line;
    }
    {
        LogCapture log(LOG_DEBUG_INFO);
        EXPECT_EQ(run("unset x"), NO_ERR);
        EXPECT_TRUE(log.contains("\nDeleted alias 'x'\n")) << log.text();
        EXPECT_EQ(run("unset x"), ERR_INVALID_VALUE);
        EXPECT_TRUE(log.contains("\nError: unknown alias 'x'\n")) << log.text();
    }
    stop_engine();
    EXPECT_EQ(tesk_test::read_file(default_file()), "gc='get-config source=running'\nsg=sget\n");
    EXPECT_EQ(mode_of(default_file()), 0600u);
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(listed(), "gc=get-config source=running;sg=sget;");
    // Nothing changed: shut-down leaves the file alone, another program's edit included.
    tesk_test::write_file(default_file(), "other=program\n");
    stop_engine();
    EXPECT_EQ(tesk_test::read_file(default_file()), "other=program\n");
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(listed(), "other=program;");
}

// The default file rewritten by another program after the engine read it: neither the save
// command nor shut-down overwrite it.
TEST_F(Aliases, DefaultFileAnotherProgramTouchedStaysAsItIs) {
    stop_engine();
    tesk_test::write_file(default_file(), "sg=sget\n");
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(listed(), "sg=sget;");
    ASSERT_EQ(run("alias mine=get"), NO_ERR);
    ASSERT_NO_FATAL_FAILURE(touch_later(default_file(), "theirs=get\n"));
    EXPECT_EQ(run("aliases save"), INFO_OPERATION_CANCELED);
    EXPECT_EQ(tesk_test::read_file(default_file()), "theirs=get\n");
    {
        LogCapture log(LOG_DEBUG_ERROR);
        stop_engine();
        EXPECT_TRUE(
            log.contains("\nError: Aliases cannot be saved in ~/.dararez/.quarn_pro_aliases. Another "
                         "client has modified this file.\n"))
            << log.text();
    }
    EXPECT_EQ(tesk_test::read_file(default_file()), "theirs=get\n");
    // A file named explicitly is never held back.
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string other = dir_.file("elsewhere");
    tesk_test::write_file(other, "old=1\n");
    EXPECT_EQ(run("aliases save=" + other), NO_ERR);
    EXPECT_EQ(tesk_test::read_file(other), "theirs=get\n");
}

// A write that fails is an error and leaves the old file whole.
TEST_F(Aliases, AFailedWriteIsAnError) {
    const std::string file = dir_.file("limited");
    tesk_test::write_file(file, "old=1\n");
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(update_alias(X(("name" + std::to_string(i)).c_str()), X("a-longer-value-to-write"), TRUE),
                  NO_ERR);
    }
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    small.rlim_cur = 512;
    auto *old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    status_t res = NO_ERR;
    {
        LogCapture log(LOG_DEBUG_ERROR);
        res = save_aliases(X(file.c_str()));
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, old_handler);
        EXPECT_TRUE(log.contains("\nError: Write aliases file '" + file + "' failed")) << log.text();
    }
    EXPECT_NE(res, NO_ERR);
    EXPECT_EQ(tesk_test::read_file(file), "old=1\n");
    // A folder that does not exist cannot hold the file.
    LogCapture log(LOG_DEBUG_ERROR);
    const std::string nowhere = dir_.file("no/such/folder/aliases");
    EXPECT_NE(save_aliases(X(nowhere.c_str())), NO_ERR);
    EXPECT_TRUE(log.contains("\nError: Open aliases file '" + nowhere + "' failed")) << log.text();
}

// A value's quotes: the same kind at both ends around something, stored without them; a
// refused value leaves the old one.
TEST_F(Aliases, ValueQuotes) {
    alias_t *alias = new_alias(X("q"), 1);
    ASSERT_NE(alias, nullptr);
    const struct {
        const char *value;
        status_t status;
        const char *stored;
        uint8_t quotes;
    } cases[] = {
        {"sget /a", NO_ERR, "sget /a", ALIAS_QUOTES_NONE},
        {"'sget /a'", NO_ERR, "sget /a", ALIAS_QUOTES_SINGLE},
        {"'", ERR_INVALID_VALUE, "sget /a", ALIAS_QUOTES_SINGLE},
        {"\"x y\"", NO_ERR, "x y", ALIAS_QUOTES_DOUBLE},
        {"''", ERR_INVALID_VALUE, "x y", ALIAS_QUOTES_DOUBLE},
        {"'a\"", ERR_INVALID_VALUE, "x y", ALIAS_QUOTES_DOUBLE},
        {"\"a", ERR_INVALID_VALUE, "x y", ALIAS_QUOTES_DOUBLE},
        {"'a'", NO_ERR, "a", ALIAS_QUOTES_SINGLE},
        {"a'", NO_ERR, "a'", ALIAS_QUOTES_NONE},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(set_alias(alias, X(c.value)), c.status) << c.value;
        EXPECT_EQ(S(alias->value), c.stored) << c.value;
        EXPECT_EQ(alias->quotes, c.quotes) << c.value;
    }
    free_alias(alias);
}

// The GUI bridge's set and delete, and the iterators in name order.
TEST_F(Aliases, BridgeUpdatesAndIterates) {
    const struct {
        const char *name;
        const char *value;
        boolean set;
        status_t status;
    } cases[] = {
        {"", "v", TRUE, ERR_INVALID_VALUE},
        {"9a", "v", TRUE, ERR_INVALID_NAME},
        {"a b", "v", TRUE, ERR_INVALID_NAME},
        {"nope", nullptr, FALSE, ERR_NOT_FOUND},
        {"zeta", "sget /z", TRUE, NO_ERR},
        {"alpha", "'get'", TRUE, NO_ERR},
        {"mid", "x", TRUE, NO_ERR},
        {"mid", "", TRUE, ERR_INVALID_VALUE},
        {"mid", "'", TRUE, ERR_INVALID_VALUE},
        {"mid", "y", TRUE, NO_ERR},
        {"zeta", nullptr, FALSE, NO_ERR},
    };
    for (const auto &c : cases) {
        (void)set_def_quarn_file_changed(QUARN_FILE_ALIASES, FALSE);
        LogCapture quiet(LOG_DEBUG_NONE);
        EXPECT_EQ(update_alias(X(c.name), c.value ? X(c.value) : nullptr, c.set), c.status) << c.name;
        EXPECT_EQ(is_def_quarn_file_changed(QUARN_FILE_ALIASES), c.status == NO_ERR ? TRUE : FALSE) << c.name;
    }
    EXPECT_EQ(listed(), "alpha=get;mid=y;");
    EXPECT_EQ(find_alias(X("alpha"), 5)->quotes, ALIAS_QUOTES_SINGLE);
    EXPECT_EQ(find_alias(X("zeta"), 4), nullptr);
    // The name is the whole of the first bytes, not a prefix of a longer one.
    EXPECT_EQ(find_alias(X("alphabet"), 4), nullptr);
    EXPECT_NE(find_alias(X("alphabet"), 5), nullptr);
}

// Many aliases, inserted in any order, keep the name order and are each found.
TEST_F(Aliases, ManyAliasesStaySorted) {
    std::vector<std::string> names;
    for (int i = 0; i < 500; ++i) {
        names.push_back("n" + std::to_string((i * 7919) % 500));
    }
    for (const std::string &name : names) {
        ASSERT_EQ(update_alias(X(name.c_str()), X("v"), TRUE), NO_ERR) << name;
    }
    std::string previous;
    int count = 0;
    for (alias_t *a = get_first_alias(); a; a = get_next_alias(a), ++count) {
        EXPECT_LT(previous, S(get_alias_name(a)));
        previous = S(get_alias_name(a));
    }
    EXPECT_EQ(count, 500);
    for (const std::string &name : names) {
        EXPECT_NE(find_alias(X(name.c_str()), static_cast<uint32_t>(name.size())), nullptr) << name;
    }
    alias_t *dup = new_alias(X("n1"), 2);
    ASSERT_NE(dup, nullptr);
    EXPECT_EQ(add_alias(dup), ERR_DUPLICATE_ENTRY);  // freed by the call
}

// Started with no-aliases: the file is neither read nor written, and alias and aliases only
// say that they are disabled.
class NoAliases : public Aliases {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir_.path() / ".dararez");
        tesk_test::write_file(default_file(), "sg=sget\n");
        home_ = std::make_unique<tesk_test::EnvGuard>("HOME", dir_.str().c_str());
        modpath_ = std::make_unique<tesk_test::EnvGuard>(
            "DARAREZ_MODPATH", (tesk_test::source_root() / "netconf" / "modules").string().c_str());
        static tesk_test::Argv args({"prog", "--no-aliases"});
        api_ = std::make_unique<tesk::YangAPI>(args.argc(), args.argv(), 1);
        lock_ = tesk::YangAPI::api_lock();
        server_ = get_default_server_cb();
        ASSERT_NE(server_, nullptr);
        session_ = server_->cur_session;
        ASSERT_TRUE(server_->no_aliases);
        get_quarn_vars()->batch_mode = TRUE;
    }
};

TEST_F(NoAliases, OnlyTheDisabledNotice) {
    EXPECT_EQ(listed(), "");
    for (const char *line : {"aliases save", "aliases clear", "aliases"}) {
        LogCapture log(LOG_DEBUG_INFO);
        EXPECT_EQ(run(line), ERR_INVALID_VALUE) << line;
        EXPECT_TRUE(log.contains("\nError: The aliases command is not available\n"))
            << line << ": " << log.text();
    }
    // Typed in full, "alias" is that command, not the beginning of "aliases".
    for (const char *line : {"alias x=y", "alias"}) {
        LogCapture log(LOG_DEBUG_INFO);
        EXPECT_EQ(run(line), ERR_INVALID_VALUE) << line;
        EXPECT_TRUE(log.contains("\nError: The alias command is not available\n"))
            << line << ": " << log.text();
        EXPECT_FALSE(log.contains("Added alias")) << line << ": " << log.text();
    }
    EXPECT_EQ(listed(), "");
    // The handlers, reached another way, give the notice and do nothing else.
    qmx_module_t *mod = qmx_find_module(X("ravav-evu"), nullptr);
    ASSERT_NE(mod, nullptr);
    using handler_row = std::pair<const char *, decltype(&do_alias)>;
    for (const auto &[name, handler] : {handler_row{"alias", do_alias}, handler_row{"aliases", do_aliases}}) {
        obj_template_t *rpc = nullptr;
        for (auto *obj = dlq_firstRec<obj_template_t>(&mod->datadefQ); obj && !rpc; obj = dlq_nextRec(obj)) {
            rpc = obj->kind == OBJ_KIND_RPC && S(obj_get_name(obj)) == name ? obj : nullptr;
        }
        ASSERT_NE(rpc, nullptr) << name;
        const std::string line = std::string(name) + (handler == do_alias ? " x=y" : " clear");
        LogCapture log(LOG_DEBUG_DEBUG4);
        EXPECT_EQ(handler(server_, session_, rpc, X(line.c_str()), static_cast<uint32_t>(std::strlen(name))),
                  NO_ERR);
        EXPECT_EQ(log.text(), "\nno-aliases is set. aliases and alias commands are disabled") << name;
    }
    EXPECT_EQ(listed(), "");
    // Nothing is written at shut-down, even when the bridge changed the list.
    ASSERT_EQ(update_alias(X("z"), X("sget"), TRUE), NO_ERR);
    stop_engine();
    EXPECT_EQ(tesk_test::read_file(default_file()), "sg=sget\n");
}

}  // namespace
