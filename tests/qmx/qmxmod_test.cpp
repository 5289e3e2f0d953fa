/*
 * Sets up the module search in a throwaway folder tree and checks which folders it takes from the
 * environment, how it prints them and what its setters accept. The fixture builds the tree; a test
 * on it places its environment guards first, calls qmxmod_init, then reads the outcome through the
 * getters or through the printed search path, which is gathered into a string. The library state
 * is shared by the tests and a second init is refused, so TearDown has to clean up before the next
 * test can start. The path-list and variable lookup tests run without init.
 */
#include "qmxmod.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "qmx_file.h"
#include "qmx_mem.h"
#include "support/test_util.h"

namespace fs = std::filesystem;

namespace {

using tesk_test::EnvGuard;

// Appends rather than assigns, so the pieces of a report printed in several calls end up in one
// string. One call adds at most 4095 characters, as vsnprintf cuts the rest.
void collect(void *cookie, const char *fmt, ...) {
    char buf[4096];
    va_list args;
    va_start(args, fmt);
    vsnprintf(buf, sizeof(buf), fmt, args);
    va_end(args);
    *static_cast<std::string *>(cookie) += buf;
}

// The walker moves the list pointer forward itself, and buf is overwritten on each round, so every
// entry is copied out first. A false return means either the end of the list or an error; the
// status check after the loop tells the two apart.
std::vector<std::string> split_path(const char *list) {
    std::vector<std::string> out;
    char buf[QMXMOD_MAX_PATHLEN];
    status_t res = NO_ERR;
    while (qmxmod_next_path_entry(&list, buf, sizeof(buf), &res)) {
        out.emplace_back(buf);
    }
    EXPECT_EQ(res, NO_ERR);
    return out;
}

// TearDown runs before the members are destroyed, so the library has let go of its state by the
// time balance_ and the folder tree go away.
class ModSearch : public ::testing::Test {
protected:
    // Only the top folders are created. The "modules" folders below them do not exist, yet the
    // search path is expected to list them.
    void SetUp() override {
        dir_ = tmp_.path();
        for (const char *d : {"home", "tesk", "install", "start", "mods1", "mods2"}) {
            fs::create_directory(dir_ / d);
        }
    }
    void TearDown() override { qmxmod_cleanup(); }
    std::string p(const char *sub) const { return (dir_ / sub).string(); }

    tesk_test::TempDir tmp_;
    tesk_test::AllocBalance balance_;
    fs::path dir_;
};

TEST_F(ModSearch, SearchPathFollowsTheEnvironmentInOrder) {
    std::string modpath = p("mods1") + ":" + p("mods2");
    EnvGuard e1("HOME", p("home").c_str());
    EnvGuard e2("DARAREZ_HOME", p("tesk").c_str());
    EnvGuard e3("DARAREZ_MODPATH", modpath.c_str());
    EnvGuard e4("DARAREZ_INSTALL", p("install").c_str());
    EnvGuard e5("PWD", p("start").c_str());
    EnvGuard e6("DARAREZ_LOADPATH", p("mods2").c_str());
    ASSERT_EQ(qmxmod_init(), NO_ERR);
    // The refused second call must leave the first setup intact, which the getters below confirm.
    EXPECT_EQ(qmxmod_init(), ERR_INT_WRONG_INIT_SEQUENCE);

    EXPECT_EQ(std::string(qmxmod_get_home()), p("home"));
    EXPECT_EQ(std::string(qmxmod_get_tesk_home()), p("tesk"));
    EXPECT_EQ(std::string(qmxmod_get_modpath()), modpath);
    EXPECT_EQ(std::string(qmxmod_get_teskdir()), p("home") + "/.dararez");
    EXPECT_EQ(split_path(qmxmod_get_modpath()), (std::vector<std::string>{p("mods1"), p("mods2")}));

    std::string out;
    qmxmod_print_search_path(collect, &out);
    // The leading newline is part of each expected text: without it "HOME/modules: " would also
    // match inside the DARAREZ_HOME line. For the "Current " line just the start is compared.
    const std::vector<std::string> lines = {
        "\nYANG Module Search Path\n",
        "\nCurrent ",
        "\nDARAREZ_LOADPATH: " + p("mods2"),
        "\nDARAREZ_MODPATH: " + modpath,
        "\nHOME/modules: " + p("home") + "/modules",
        "\nDARAREZ_HOME/modules: " + p("tesk") + "/modules",
        "\nDARAREZ_INSTALL: " + p("install") + "/modules",
        "\nStart Dir: " + p("start") + "/modules",
    };
    // Each search begins behind the previous match, so a line that is printed too early counts as
    // not found.
    size_t pos = 0;
    for (const auto &line : lines) {
        size_t at = out.find(line, pos);
        ASSERT_NE(at, std::string::npos) << "missing or out of order: " << line << "\nin:" << out;
        pos = at + line.size();
    }
    EXPECT_EQ(out.find("Alt Path"), std::string::npos);
    EXPECT_EQ(out.back(), '\n');
}

TEST_F(ModSearch, UnusableDirectoriesAreIgnoredAndPrintedDefaults) {
    // Two kinds of unusable folder are tried: HOME names a regular file, and DARAREZ_HOME names
    // something that does not exist.
    std::string notadir = p("home") + "/file";
    FILE *f = fopen(notadir.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    // With no usable home the work folder is made under the temporary folder, so that is moved
    // into the test's own tree.
    EnvGuard tmp("TMPDIR", dir_.c_str());
    EnvGuard e1("HOME", notadir.c_str());
    EnvGuard e2("DARAREZ_HOME", p("missing").c_str());
    EnvGuard e3("DARAREZ_MODPATH", nullptr);
    EnvGuard e4("DARAREZ_INSTALL", nullptr);
    EnvGuard e5("PWD", p("start").c_str());
    // The capture has to be in place before init, because the warning is logged while the
    // environment is being read.
    tesk_test::LogCapture log(LOG_DEBUG_WARN);
    ASSERT_EQ(qmxmod_init(), NO_ERR);
    EXPECT_TRUE(
        log.contains("\nWarning: cannot open '" + notadir + "' directory; Ignoring 'HOME' env-var\n"));
    EXPECT_EQ(qmxmod_get_home(), nullptr);
    EXPECT_EQ(qmxmod_get_tesk_home(), nullptr);
    EXPECT_STREQ(qmxmod_get_tesk_install(), QMXMOD_DEFAULT_INSTALL);
    // Without a home the work folder is a private folder of its own inside the per-user
    // temporary folder, not a shared name.
    fs::path work(qmxmod_get_teskdir());
    char usertmp[QMXMOD_MAX_PATHLEN];
    // The expected nesting is the test folder, then the per-user temporary folder, then the work
    // folder. Both parent links are checked.
    ASSERT_EQ(qmx_get_user_tempdir(usertmp, sizeof(usertmp)), NO_ERR);
    EXPECT_EQ(work.parent_path(), fs::path(usertmp));
    EXPECT_EQ(fs::path(usertmp).parent_path(), dir_);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(work.filename().string().rfind("work-", 0), 0u);
    EXPECT_EQ(fs::status(work).permissions() & fs::perms::all, fs::perms::owner_all);

    std::string out;
    qmxmod_print_search_path(collect, &out);
    // Searched without the leading newline, so it rules out the DARAREZ_HOME/modules line as well.
    EXPECT_EQ(out.find("HOME/modules"), std::string::npos);
    EXPECT_NE(out.find("\nDefault DARAREZ_INSTALL: /usr/share/dararez/modules"), std::string::npos);
    EXPECT_NE(out.find("\nStart Dir: " + p("start") + "/modules"), std::string::npos);
    // Called here so that the removal can be observed. TearDown calls it again, so cleanup has to
    // tolerate a second call.
    qmxmod_cleanup();
    EXPECT_FALSE(fs::exists(work));  // the empty private folder goes with the state
}

TEST_F(ModSearch, StartDirEqualToHomeIsNotRepeated) {
    EnvGuard e1("HOME", p("home").c_str());
    EnvGuard e2("PWD", p("home").c_str());
    ASSERT_EQ(qmxmod_init(), NO_ERR);
    std::string out;
    qmxmod_print_search_path(collect, &out);
    EXPECT_NE(out.find("HOME/modules"), std::string::npos);
    EXPECT_EQ(out.find("Start Dir"), std::string::npos);
}

TEST_F(ModSearch, SettersKeepTheValueInEffectOnBadInput) {
    EnvGuard e1("HOME", p("home").c_str());
    EnvGuard e2("DARAREZ_MODPATH", p("mods1").c_str());
    ASSERT_EQ(qmxmod_init(), NO_ERR);

    // This setter returns no status, so the getter is the only way to see that the empty value was
    // ignored.
    qmxmod_set_modpath("");
    EXPECT_EQ(std::string(qmxmod_get_modpath()), p("mods1"));
    qmxmod_set_modpath(p("mods2").c_str());
    EXPECT_EQ(std::string(qmxmod_get_modpath()), p("mods2"));

    // An empty path and a path that does not exist are refused with different codes, and neither
    // may disturb the home or the work folder derived from it.
    EXPECT_EQ(qmxmod_set_home(""), ERR_INVALID_VALUE);
    EXPECT_EQ(qmxmod_set_home(p("missing").c_str()), ERR_OPERATION_FAILED);
    EXPECT_EQ(std::string(qmxmod_get_home()), p("home"));
    EXPECT_EQ(std::string(qmxmod_get_teskdir()), p("home") + "/.dararez");
    EXPECT_EQ(qmxmod_set_home(p("start").c_str()), NO_ERR);
    EXPECT_EQ(std::string(qmxmod_get_home()), p("start"));
    EXPECT_EQ(std::string(qmxmod_get_teskdir()), p("start") + "/.dararez");  // follows the new home

    EXPECT_EQ(qmxmod_set_tesk_home(p("missing").c_str()), ERR_OPERATION_FAILED);
    EXPECT_EQ(qmxmod_get_tesk_home(), nullptr);
    // The tilde gives the folder from the HOME variable, not the "start" folder that
    // qmxmod_set_home put in effect above. The trailing slash is kept.
    EXPECT_EQ(qmxmod_set_tesk_home("~/"), NO_ERR);  // expanded like any path
    EXPECT_EQ(std::string(qmxmod_get_tesk_home()), p("home") + "/");

    const char alt[] = "/alt/dir";
    qmxmod_set_altpath(alt);
    std::string out;
    qmxmod_print_search_path(collect, &out);
    EXPECT_NE(out.find("\nAlt Path: /alt/dir"), std::string::npos);
    qmxmod_clear_altpath();
    EXPECT_EQ(qmxmod_get_altpath(), nullptr);
}

// A colon ends an entry unless it is the entry's first character. So "a::b" gives "a" and then
// ":b", a trailing colon adds no empty entry, and "D:\x" is split like any other text, with no
// exception for drive letters.
TEST(ModSearchPathList, EntriesAreCutByTheOneRule) {
    EXPECT_EQ(split_path("one:two:"), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(split_path(":x"), (std::vector<std::string>{":x"}));
    EXPECT_EQ(split_path("a::b"), (std::vector<std::string>{"a", ":b"}));
    EXPECT_EQ(split_path("D:\\x"), (std::vector<std::string>{"D", "\\x"}));
    EXPECT_EQ(split_path(""), std::vector<std::string>{});
    EXPECT_EQ(split_path("/a/b"), std::vector<std::string>{"/a/b"});

    // The entry fills the buffer exactly and leaves no room for the terminating null. The return
    // is false, just as at the end of a list, so a caller has to look at the status.
    std::string longentry(QMXMOD_MAX_PATHLEN, 'x');
    const char *cursor = longentry.c_str();
    char buf[QMXMOD_MAX_PATHLEN];
    status_t res = NO_ERR;
    EXPECT_FALSE(qmxmod_next_path_entry(&cursor, buf, sizeof(buf), &res));
    EXPECT_EQ(res, ERR_SYS_BUFFER_OVERFLOW_ERROR);
}

TEST_F(ModSearch, PathSpecJoinsRootAndSubdir) {
    EnvGuard e1("HOME", p("home").c_str());
    ASSERT_EQ(qmxmod_init(), NO_ERR);
    // A folder result ends in a separator, and a backslash counts as one. A separator is added
    // where the root or subdir lacks it, but a doubled one is not collapsed: "a/" and "/b" give
    // "a//b/". An empty subdir acts like a null one.
    struct Case {
        const char *root;
        const char *subdir;
        std::string want;
    } cases[] = {
        {"~/mods", "modules", p("home") + "/mods/modules/"},
        {"x.yang", nullptr, "x.yang"},
        {"x.yin", nullptr, "x.yin"},
        {".yang", nullptr, ".yang/"},  // not longer than the extension: a folder
        {"a/", "/b", "a//b/"},
        {"a", "b", "a/b/"},
        {"a\\", "b\\", "a\\b\\"},
        {"a", nullptr, "a/"},
        {"a/", nullptr, "a/"},
        {"", nullptr, "/"},
        {"", "", "/"},
        {"a", "", "a/"},
    };
    char buf[QMXMOD_MAX_PATHLEN];
    for (const auto &c : cases) {
        // Starts at a value that no case yields, so a call that fails to store the length is
        // noticed.
        uint32_t len = 99;
        ASSERT_EQ(make_pathspec(buf, sizeof(buf), c.root, c.subdir, &len), NO_ERR) << c.root;
        EXPECT_EQ(std::string(buf), c.want) << c.root << " + " << (c.subdir ? c.subdir : "(none)");
        EXPECT_EQ(len, c.want.size());
    }
    // A null root is no error: the result is empty with length 0, even though a subdir is given.
    uint32_t len = 99;
    EXPECT_EQ(make_pathspec(buf, sizeof(buf), nullptr, "x", &len), NO_ERR);
    EXPECT_EQ(len, 0u);
    EXPECT_STREQ(buf, "");
    // "abc" and "de" become "abc/de/", 7 characters and a null, which is 2 more than fit. "abcd/"
    // takes 5 and a null, exactly 6.
    char small[6];
    EXPECT_EQ(make_pathspec(small, sizeof(small), "abc", "de", &len), ERR_SYS_BUFFER_OVERFLOW_ERROR);
    EXPECT_EQ(make_pathspec(small, sizeof(small), "abcd", nullptr, &len), NO_ERR);  // "abcd/" fits
}

TEST_F(ModSearch, TildeRootNeedsAHome) {
    // Init still succeeds without a home, but then creates its work folder under TMPDIR, so that
    // must point into the test tree.
    EnvGuard tmp("TMPDIR", dir_.c_str());
    EnvGuard e1("HOME", nullptr);
    ASSERT_EQ(qmxmod_init(), NO_ERR);
    char buf[64];
    uint32_t len = 0;
    EXPECT_EQ(make_pathspec(buf, sizeof(buf), "~/mods", nullptr, &len), ERR_BAD_FILENAME);
}

TEST(ModSearchEnv, EnvVarByNameAndLength) {
    EnvGuard e("QMXMOD_TEST_VAR", "value");
    const char *text = "QMXMOD_TEST_VAR/rest";
    // The name is not null-terminated where it ends; the length alone marks it off from "/rest".
    // With 15 it is the full name, with 14 it is "QMXMOD_TEST_VA", which must not match by prefix.
    const char *v = qmxmod_get_envvar(text, 15);
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, "value");
    EXPECT_EQ(qmxmod_get_envvar(text, 14), nullptr);
    std::string tooLong(200, 'A');
    EXPECT_EQ(qmxmod_get_envvar(tooLong.c_str(), 200), nullptr);
    EXPECT_EQ(get_user_homedir("someone"), nullptr);
}

}  // namespace
