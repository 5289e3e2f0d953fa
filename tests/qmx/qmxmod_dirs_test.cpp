// Work, cache and temporary folders and the YANG-library cache.

#include "qmxmod_dirs.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "qmxmod_fixture.h"
#include "qmxmod_temp.h"

namespace {

namespace fs = std::filesystem;
using tesk_test::LogCapture;
using tesk_test::X;

// Sets up a work folder and a YANG-library cache under a temporary home. The tests then call the
// folder functions and compare the results with the paths kept in work_ and cache_.
class ModDirs : public qmxmod_test::ModFiles {
protected:
    void SetUp() override {
        ModFiles::SetUp();
        start();
        work_ = p("home") + "/.dararez";
        cache_ = work_ + "/.yanglib_cache";
        // The work folder comes first because the cache folder lies inside it.
        ASSERT_EQ(qmxmod_setup_teskdir(), NO_ERR);
        ASSERT_EQ(qmxmod_setup_yanglib_cache_dir(X("~/.dararez/.yanglib_cache")), NO_ERR);
    }
    // Gives the relative paths of everything below a folder, so two calls can be compared to show
    // that nothing was added or removed. File contents are not part of it, so tests check those
    // separately. A linked folder appears as one entry and is not entered, which is the iterator's
    // default.
    std::vector<std::string> listing(const std::string &dir) const {
        std::vector<std::string> out;
        for (const auto &e : fs::recursive_directory_iterator(dir)) {
            out.push_back(fs::relative(e.path(), dir).string());
        }
        // The iterator promises no order; without sorting, comparisons would depend on the file
        // system.
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string work_;
    std::string cache_;
};

// Print callback that appends the formatted text to the std::string passed as cookie, so a test
// can search what would have been shown.
void collect_print(void *cookie, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    *static_cast<std::string *>(cookie) += log_host_format(fmt, args);
    va_end(args);
}

bool private_folder(const std::string &path) {
    struct stat sb;
    // lstat looks at the entry itself, so a link to a private folder does not pass. The mode must
    // be exactly 0700: 0755 fails, and so does 0500.
    return lstat(path.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode) && (sb.st_mode & 0777) == 0700;
}

TEST_F(ModDirs, EveryFolderMadeIsPrivate) {
    ASSERT_EQ(qmxmod_setup_tempdir(), NO_ERR);
    ASSERT_EQ(qmxmod_setup_recordtest_dir(), NO_ERR);
    ASSERT_EQ(qmxmod_setup_quarn_cache_dir(X("~/.dararez/.quarn_cache")), NO_ERR);
    ASSERT_EQ(qmxmod_setup_backup_dir(X("~/.dararez/backups")), NO_ERR);
    ASSERT_EQ(qmxmod_setup_teskdir_srid(X("srv1")), NO_ERR);
    boolean created = false;
    // The first call makes the folder "r1.830" and says so; the second finds it and succeeds with
    // created set to false.
    ASSERT_EQ(qmxmod_setup_yanglib_server_dir(X("r1"), 830, &created), NO_ERR);
    EXPECT_TRUE(created);
    ASSERT_EQ(qmxmod_setup_yanglib_server_dir(X("r1"), 830, &created), NO_ERR);
    EXPECT_FALSE(created);
    status_t res = NO_ERR;
    qmxmod_temp_progcb_t *prog = qmxmod_new_program_tempdir(&res);
    ASSERT_NE(prog, nullptr) << status_text(res);
    qmxmod_temp_sescb_t *ses = qmxmod_new_session_tempdir(prog, 7, &res);
    ASSERT_NE(ses, nullptr) << status_text(res);
    // Covers the fixed folders, the server folder and the two temporary ones, whose names are
    // known only from their records.
    for (const std::string &dir : {work_, work_ + "/tmp", work_ + "/recordtest", work_ + "/.quarn_cache",
                                   cache_, work_ + "/backups", work_ + "/srv1", cache_ + "/r1.830",
                                   std::string(to_char(prog->source)), std::string(to_char(ses->source))}) {
        EXPECT_TRUE(private_folder(dir)) << dir;
    }
    EXPECT_STREQ(qmxmod_get_srid(), "srv1");
    // A refused id must not replace the one in force, so "srv1" is still reported afterwards.
    EXPECT_EQ(qmxmod_setup_teskdir_srid(X("../up")), ERR_INVALID_VALUE);
    EXPECT_STREQ(qmxmod_get_srid(), "srv1");
    std::string shown;
    qmxmod_print_search_path(collect_print, &shown);
    EXPECT_NE(shown.find("\nquarn Cache: " + work_ + "/.quarn_cache"), std::string::npos) << shown;
    // The session record is not released by itself; only the program record it was made under is.
    free_temp_progcb(prog);
}

TEST_F(ModDirs, ProgramFoldersOfOneSecondDifferByProcessId) {
    ASSERT_EQ(qmxmod_setup_tempdir(), NO_ERR);
    status_t res = NO_ERR;
    // A second call in the same second finds the folder and is refused; on a loaded machine
    // the two calls may straddle a second, which makes a folder of the next one: try again.
    qmxmod_temp_progcb_t *mine = nullptr;
    for (int attempt = 0; attempt < 5; attempt++) {
        // On the first pass mine is still null, which the release function accepts. Later passes
        // drop the folder of the previous attempt.
        free_temp_progcb(mine);
        mine = qmxmod_new_program_tempdir(&res);
        ASSERT_NE(mine, nullptr);
        qmxmod_temp_progcb_t *again = qmxmod_new_program_tempdir(&res);
        if (!again) {
            // Leaves res holding the status of the refused call, which is checked after the loop.
            break;
        }
        free_temp_progcb(again);
    }
    EXPECT_EQ(res, ERR_ENTRY_EXISTS) << "an existing folder is never reused";
    const std::string name = fs::path(to_char(mine->source)).filename().string();
    // The name is fourteen digits followed directly by the process id, so process 4321 gets a name
    // of 18 characters.
    EXPECT_TRUE(std::regex_match(name, std::regex("[0-9]{14}" + std::to_string(getpid())))) << name;

    // Another process started at the same moment gets a folder of its own.
    int fds[2];
    // The child's folder name is known only in the child, so it comes back through a pipe made
    // before the fork.
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        status_t cres = NO_ERR;
        qmxmod_temp_progcb_t *other = qmxmod_new_program_tempdir(&cres);
        const std::string path = other ? to_char(other->source) : "";
        (void)!write(fds[1], path.c_str(), path.size());
        // Ends the child without running the destructors of the copied fixture, which would
        // otherwise clean up the parent's folders. The exit code tells the parent whether a folder
        // was made.
        _exit(other ? 0 : 1);
    }
    // The parent has to close its writing end before reading; otherwise a child that ended without
    // writing would leave the read waiting for ever.
    close(fds[1]);
    char buf[QMXMOD_MAX_PATHLEN] = {};
    // Reads one byte less than the buffer holds. As the buffer starts out zeroed, the path is
    // terminated whatever its length.
    const ssize_t got = read(fds[0], buf, sizeof(buf) - 1);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_GT(got, 0);
    const std::string other = fs::path(buf).filename().string();
    EXPECT_NE(other, name);
    EXPECT_TRUE(other.ends_with(std::to_string(child))) << other;
    // The child left without releasing its folder, so the parent removes it. This works because
    // the folder is empty.
    fs::remove(buf);
    free_temp_progcb(mine);
}

TEST_F(ModDirs, SessionFoldersAndFilesComeAndGo) {
    ASSERT_EQ(qmxmod_setup_tempdir(), NO_ERR);
    status_t res = NO_ERR;
    qmxmod_temp_progcb_t *prog = qmxmod_new_program_tempdir(&res);
    ASSERT_NE(prog, nullptr);
    // 0 is no valid session number and is turned down before any folder is made.
    EXPECT_EQ(qmxmod_new_session_tempdir(prog, 0, &res), nullptr);
    EXPECT_EQ(res, ERR_INT_INVALID_VALUE);
    qmxmod_temp_sescb_t *ses = qmxmod_new_session_tempdir(prog, 3, &res);
    ASSERT_NE(ses, nullptr);
    // The number must be unique within its program; asking again for 3 is an error and does not
    // return the existing record.
    EXPECT_EQ(qmxmod_new_session_tempdir(prog, 3, &res), nullptr);
    EXPECT_EQ(res, ERR_ENTRY_EXISTS);
    qmxmod_temp_filcb_t *file = qmxmod_new_session_tempfile(ses, X("get.xml"), &res);
    ASSERT_NE(file, nullptr);
    EXPECT_STREQ(to_char(file->filename), "get.xml");
    {
        LogCapture log(LOG_DEBUG_ERROR);
        EXPECT_EQ(qmxmod_new_session_tempfile(ses, X("get.xml"), &res), nullptr);
        EXPECT_EQ(res, ERR_ENTRY_EXISTS);
        EXPECT_TRUE(log.contains("\nError: cannot create temp file 'get.xml', duplicate entry\n"));
    }
    // A temporary file name must be a single plain name. Anything that would lead to another
    // folder is refused, as is an empty name.
    for (const char *bad : {"../x", "a/b", "..", ""}) {
        EXPECT_EQ(qmxmod_new_session_tempfile(ses, X(bad), &res), nullptr) << bad;
        EXPECT_EQ(res, ERR_INVALID_VALUE) << bad;
    }
    // Puts real content on disk, so the session's release has a file to delete before its folder
    // can go.
    tesk_test::write_file(to_char(file->source), "<x/>");
    {
        LogCapture log(LOG_DEBUG_ERROR);
        // An unknown session number is reported in the log and leaves session 3 as it was.
        qmxmod_free_session_tempdir(prog, 99);
        EXPECT_TRUE(log.contains("\nError: sid not found '99'"));
    }
    EXPECT_TRUE(fs::exists(to_char(ses->source)));
    // Copied because the record, with the path in it, is gone after the release; the program
    // folder's path is copied below for the same reason.
    const std::string sesdir = to_char(ses->source);
    qmxmod_free_session_tempdir(prog, 3);
    EXPECT_FALSE(fs::exists(sesdir)) << "its files and folder go with the session";
    const std::string progdir = to_char(prog->source);
    free_temp_progcb(prog);
    EXPECT_FALSE(fs::exists(progdir));
}

TEST_F(ModDirs, ServerFolderSearchMatchesTheWholeNameBeforeThePort) {
    // "r1" is the beginning of "r10", so a search by prefix could mix them up. The other three
    // carry ports that cannot be used: not a number, zero, and 70000, which exceeds 65535 and
    // would be cut to 4464 in 16 bits.
    for (const char *d : {"r1.830", "r10.830", "r2.x", "r3.0", "r4.70000"}) {
        fs::create_directory(cache_ + "/" + d);
    }
    uint16_t port = 0;
    ASSERT_EQ(qmxmod_find_yanglib_server_dir(X("r1"), &port), NO_ERR);
    EXPECT_EQ(port, 830);
    ASSERT_EQ(qmxmod_find_yanglib_server_dir(X("r10"), &port), NO_ERR);
    EXPECT_EQ(port, 830);
    EXPECT_EQ(qmxmod_find_yanglib_server_dir(X("r5"), &port), ERR_NOT_FOUND);
    // A folder with the right name but an unusable port is an invalid value, unlike "r5", for
    // which there is no folder at all.
    for (const char *bad : {"r2", "r3", "r4"}) {
        EXPECT_EQ(qmxmod_find_yanglib_server_dir(X(bad), &port), ERR_INVALID_VALUE) << bad;
    }
}

TEST_F(ModDirs, SettingTheIdWithClearEmptiesTheServerFolder) {
    // Makes the server folder when needed and stores the id as the whole content of yangid.txt,
    // with no line end.
    ASSERT_EQ(qmxmod_set_yanglib_id(X("10.0.0.1"), 830, X("id-1"), false), NO_ERR);
    const std::string dir = cache_ + "/10.0.0.1.830";
    EXPECT_EQ(tesk_test::read_file(dir + "/yangid.txt"), "id-1");
    tesk_test::write_file(dir + "/modstate.xml", "<x/>");
    // Two levels of folders, so that emptying has to work its way down and not just delete the
    // files at the top.
    fs::create_directories(dir + "/mods/deeper");
    tesk_test::write_file(dir + "/mods/deeper/m.yang", "module m {}");
    xmlChar *id = nullptr;
    ASSERT_EQ(qmxmod_get_yanglib_id(X("10.0.0.1"), 830, &id), NO_ERR);
    EXPECT_STREQ(to_char(id), "id-1");
    qmx_mem_free(id);

    // With the last argument true, the old content goes first and the new id is written
    // afterwards, which leaves yangid.txt as the single entry.
    ASSERT_EQ(qmxmod_set_yanglib_id(X("10.0.0.1"), 830, X("id-2"), true), NO_ERR);
    EXPECT_EQ(listing(dir), std::vector<std::string>{"yangid.txt"});
    EXPECT_EQ(tesk_test::read_file(dir + "/yangid.txt"), "id-2");

    ASSERT_EQ(qmxmod_set_yanglib_id(X("fe80::1"), 830, X("v6"), true), NO_ERR) << "IPv6 addresses are names";
    xmlChar *spec = nullptr;
    // The path is handed out although modstate.xml was not written for this server; the caller
    // frees it.
    ASSERT_EQ(qmxmod_get_yanglib_filespec(X("fe80::1"), 830, X("modstate.xml"), &spec), NO_ERR);
    EXPECT_EQ(std::string(to_char(spec)), cache_ + "/fe80::1.830/modstate.xml");
    qmx_mem_free(spec);
    EXPECT_EQ(qmxmod_set_yanglib_id(X("r"), 0, X("v"), false), ERR_MISSING_PARAMETER);
}

TEST_F(ModDirs, ServerNamesOutsideTheCacheAreRefusedAndNothingOutsideChanges) {
    // Lies next to the cache folder, so "../outside/x" with port 830 would lead to the existing
    // folder x.830 in it. A missing check would therefore do visible damage.
    const std::string outside = work_ + "/outside";
    fs::create_directories(outside + "/x.830");
    tesk_test::write_file(outside + "/keep.txt", "keep");
    tesk_test::write_file(outside + "/x.830/keep.txt", "keep");
    // Two links lead out of the cache: one in the place of a server folder, the other inside a
    // real server folder.
    fs::create_directory_symlink(outside, cache_ + "/link.830");
    fs::create_directories(cache_ + "/ok.830");
    fs::create_directory_symlink(outside, cache_ + "/ok.830/inner");
    const auto before = listing(outside);

    const char *bad[] = {"../x", "../outside/x", "a/b", "..", ".", ".hidden", "", "a\\b", "a b", "x;rm"};
    for (const char *name : bad) {
        boolean created = false;
        uint16_t port = 0;
        xmlChar *text = nullptr;
        // Asks for clearing as well, the most harmful variant if a name were accepted.
        EXPECT_EQ(qmxmod_set_yanglib_id(X(name), 830, X("id"), true), ERR_INVALID_VALUE) << name;
        EXPECT_EQ(qmxmod_setup_yanglib_server_dir(X(name), 830, &created), ERR_INVALID_VALUE) << name;
        EXPECT_EQ(qmxmod_get_yanglib_id(X(name), 830, &text), ERR_INVALID_VALUE) << name;
        EXPECT_EQ(qmxmod_get_yanglib_filespec(X(name), 830, X("f"), &text), ERR_INVALID_VALUE) << name;
        EXPECT_EQ(qmxmod_find_yanglib_server_dir(X(name), &port), ERR_INVALID_VALUE) << name;
        EXPECT_EQ(qmxmod_clear_yanglib_cache(X(name)), ERR_INVALID_VALUE) << name;
        // This function returns a path and no status, so null is its way to refuse.
        EXPECT_EQ(get_yanglib_name(X(name), 830, nullptr), nullptr) << name;
    }
    xmlChar *text = nullptr;
    // The file name is checked as well as the server name. From ok.830 this one would climb two
    // levels and reach the existing keep.txt.
    EXPECT_EQ(qmxmod_get_yanglib_filespec(X("ok"), 830, X("../../outside/keep.txt"), &text),
              ERR_INVALID_VALUE);

    // Links inside the cache are never followed by a clear.
    EXPECT_EQ(qmxmod_clear_yanglib_cache(X("ok.830")), NO_ERR);
    // Null means the whole cache, which still holds the link named link.830.
    EXPECT_EQ(qmxmod_clear_yanglib_cache(nullptr), NO_ERR);
    EXPECT_EQ(listing(outside), before);
    EXPECT_EQ(tesk_test::read_file(outside + "/keep.txt"), "keep");
}

// A server folder replaced by a link (to a folder or a file) or by a file: every entry point
// refuses it, and nothing the link points at is read, emptied or written. The test runs as
// root too, where no permission would stop a write through the link: only the refusal does.
TEST_F(ModDirs, ServerFolderThatIsNoRealFolderIsRefused) {
    const std::string outside = work_ + "/outside";
    fs::create_directories(outside + "/sub");
    tesk_test::write_file(outside + "/keep.txt", "keep");
    tesk_test::write_file(outside + "/sub/keep.txt", "keep");
    // Has the name of a real id file, so following the link would yield "theirs" as the server's
    // id.
    tesk_test::write_file(outside + "/yangid.txt", "theirs");
    fs::create_directory_symlink(outside, cache_ + "/dir.830");
    fs::create_symlink(outside + "/keep.txt", cache_ + "/file.830");
    tesk_test::write_file(cache_ + "/plain.830", "not a folder");
    const auto before = listing(outside);

    for (const char *server : {"dir", "file", "plain"}) {
        SCOPED_TRACE(server);
        const std::string folder = std::string(server) + ".830";
        LogCapture log(LOG_DEBUG_ERROR);
        // Starts out true, so the check further down shows that it has been set to false by the
        // time the folder calls have failed.
        boolean created = true;
        xmlChar *text = nullptr;
        EXPECT_EQ(qmxmod_set_yanglib_id(X(server), 830, X("id"), true), ERR_SYS_OPEN_DIRECTORY_FAILED);
        EXPECT_EQ(qmxmod_set_yanglib_id(X(server), 830, X("id"), false), ERR_SYS_OPEN_DIRECTORY_FAILED);
        EXPECT_EQ(qmxmod_setup_yanglib_server_dir(X(server), 830, &created), ERR_SYS_OPEN_DIRECTORY_FAILED);
        EXPECT_EQ(qmxmod_get_yanglib_id(X(server), 830, &text), ERR_SYS_OPEN_DIRECTORY_FAILED);
        // Nothing is handed out on failure, so there is nothing to free.
        EXPECT_EQ(text, nullptr);
        EXPECT_EQ(qmxmod_get_yanglib_filespec(X(server), 830, X("modstate.xml"), &text),
                  ERR_SYS_OPEN_DIRECTORY_FAILED);
        EXPECT_EQ(text, nullptr);
        EXPECT_EQ(get_yanglib_name(X(server), 830, X("yangid.txt")), nullptr);
        EXPECT_EQ(qmxmod_clear_yanglib_cache(X(folder.c_str())), ERR_SYS_OPEN_DIRECTORY_FAILED);
        EXPECT_TRUE(
            log.contains("\nError: yanglib server folder '" + cache_ + "/" + folder + "' is not a directory"))
            << log.text();
        EXPECT_NE(qmxmod_make_dir((cache_ + "/" + folder).c_str(), &created), NO_ERR);
        EXPECT_FALSE(created);
        // symlink_status looks at the link and not at its target; the refusal must not remove the
        // entry either.
        EXPECT_TRUE(fs::exists(fs::symlink_status(cache_ + "/" + folder))) << "the entry itself stays";
    }
    // The walk itself never enters a folder through a link, with or without a trailing '/'.
    for (const std::string &path : {cache_ + "/dir.830", cache_ + "/dir.830/", cache_ + "/dir.830//"}) {
        char buf[QMXMOD_MAX_PATHLEN];
        snprintf(buf, sizeof(buf), "%s", path.c_str());
        EXPECT_EQ(delete_dir_files(buf, sizeof(buf), true, nullptr), NO_ERR) << path;
    }
    EXPECT_EQ(listing(outside), before);
    EXPECT_EQ(tesk_test::read_file(outside + "/keep.txt"), "keep");
    EXPECT_EQ(tesk_test::read_file(outside + "/yangid.txt"), "theirs");

    // A real folder with a trailing '/' is still emptied.
    ASSERT_EQ(qmxmod_set_yanglib_id(X("real"), 830, X("id"), false), NO_ERR);
    char buf[QMXMOD_MAX_PATHLEN];
    snprintf(buf, sizeof(buf), "%s/real.830/", cache_.c_str());
    EXPECT_EQ(delete_dir_files(buf, sizeof(buf), true, nullptr), NO_ERR);
    // The folder itself must remain: listing would throw if it were gone.
    EXPECT_TRUE(listing(cache_ + "/real.830").empty());
}

TEST_F(ModDirs, ClearingTheCacheRemovesServerFolders) {
    ASSERT_EQ(qmxmod_set_yanglib_id(X("a"), 830, X("1"), false), NO_ERR);
    ASSERT_EQ(qmxmod_set_yanglib_id(X("b"), 830, X("2"), false), NO_ERR);
    // Takes the folder's name with its port, not the server name and port separately.
    ASSERT_EQ(qmxmod_clear_yanglib_cache(X("a.830")), NO_ERR);
    EXPECT_EQ(listing(cache_), (std::vector<std::string>{"b.830", "b.830/yangid.txt"}));
    ASSERT_EQ(qmxmod_clear_yanglib_cache(nullptr), NO_ERR);
    EXPECT_TRUE(listing(cache_).empty());
    // Clearing everything empties the cache but keeps its own folder.
    EXPECT_TRUE(fs::is_directory(cache_));
}

TEST_F(ModDirs, ShowingTheCacheListsServersWithTheirIds) {
    ASSERT_EQ(qmxmod_set_yanglib_id(X("dev1"), 830, X("abc"), false), NO_ERR);
    // Opened after the id is set, so the log holds what the listing prints.
    LogCapture log(LOG_DEBUG_INFO);
    qmxmod_show_yanglib_cache(1);
    EXPECT_TRUE(log.contains("\nYANG Library cache:")) << log.text();
    EXPECT_TRUE(log.contains("\n  Server: dev1.830\n  YANG ID: abc\n")) << log.text();
    log.clear();
    // A higher level adds the location and the time of change; the log was emptied so that these
    // cannot come from the first listing.
    qmxmod_show_yanglib_cache(3);
    EXPECT_TRUE(log.contains("\nLocation: " + cache_ + "\n"));
    EXPECT_TRUE(log.contains("\n  Last Modified: "));
}

TEST_F(ModDirs, ServerDataCleanupKeepsTheNamedFileAndPidFiles) {
    // Selects the instance folder in which the cleanup then works.
    ASSERT_EQ(qmxmod_setup_teskdir_srid(X("inst")), NO_ERR);
    const std::string dir = work_ + "/inst";
    for (const char *f : {"running.xml", "startup.xml", "server.pid", "a.txt"}) {
        tesk_test::write_file(dir + "/" + f, "x");
    }
    fs::create_directory(dir + "/keepdir");
    // running.xml and a.txt go. startup.xml stays because it is named, server.pid because of its
    // kind, and the subfolder because it is no file.
    ASSERT_EQ(qmxmod_delete_server_data_files(false, X("startup.xml")), NO_ERR);
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"keepdir", "server.pid", "startup.xml"}));
}

// Needs no folders, so it runs without the fixture. The colon is allowed for IPv6 addresses, while
// separators, blanks, '%', letters outside ASCII and a leading dot are not.
TEST(ModDirsNames, ServerNameRule) {
    for (const char *ok : {"r1", "10.0.0.1", "fe80::1", "host-a_b.example.com", "R2D2"}) {
        EXPECT_TRUE(qmxmod_valid_server_name(X(ok))) << ok;
    }
    for (const char *bad : {"", ".", "..", ".x", "a/b", "a\\b", "a b", "a%2f", "é"}) {
        EXPECT_FALSE(qmxmod_valid_server_name(X(bad))) << bad;
    }
    // Length is limited too: 300 harmless letters are still refused.
    EXPECT_FALSE(qmxmod_valid_server_name(X(std::string(300, 'a').c_str())));
}

}  // namespace
