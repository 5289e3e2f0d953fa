// Data, script, test-suite, server and SID file finders; listings; file utilities.

#include "qmxmod_find.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "qmxmod_dirs.h"
#include "qmxmod_fixture.h"
#include "qmxmod_futil.h"
#include "qmxmod_list.h"

namespace {

namespace fs = std::filesystem;
using tesk_test::LogCapture;
using tesk_test::X;

using ModFind = qmxmod_test::ModFiles;

// The found spec as a string, freed; "<status text>" when nothing was found. The status is
// taken by reference so that it is read after the finder has run.
std::string found(xmlChar *spec, const status_t &res) {
    // No spec means failure, and the status text in angle brackets cannot be mistaken for a path.
    // One comparison thus checks both outcomes.
    if (!spec) {
        return std::string("<") + status_text(res) + ">";
    }
    // The text is copied before the finder's buffer is released.
    std::string out = to_char(spec);
    qmx_mem_free(spec);
    return out;
}

TEST_F(ModFind, DataFileInTheCurrentFolderWinsOverHomeData) {
    put("home/data/vars.txt", "home");
    put("tesk/data/only-tesk.txt", "tesk");
    start();
    status_t res = NO_ERR;
    // There is no vars.txt in the current folder yet, so the one in the home data folder is found.
    EXPECT_EQ(found(qmxmod_find_data_file(X("vars.txt"), true, false, &res), res),
              p("home") + "/data/vars.txt");
    put("cwd/vars.txt", "here");
    // A file in the current folder comes back under its bare name, without a path in front.
    EXPECT_EQ(found(qmxmod_find_data_file(X("vars.txt"), true, false, &res), res), "vars.txt");
    EXPECT_EQ(found(qmxmod_find_data_file(X("only-tesk.txt"), true, false, &res), res),
              p("tesk") + "/data/only-tesk.txt");
    {
        LogCapture log(LOG_DEBUG_ERROR);
        // For this missing file the status and the log line both speak of a data file that was not
        // found; the full path below gives the plain "not found" status.
        EXPECT_EQ(found(qmxmod_find_data_file(X("none.txt"), true, false, &res), res), "<config not found>");
        EXPECT_TRUE(log.contains("\nError: data file (none.txt) not found.\n"));
    }
    EXPECT_EQ(found(qmxmod_find_data_file(X("/no/such/file"), false, false, &res), res), "<not found>");
    EXPECT_EQ(found(qmxmod_find_data_file(X("vars.txt"), false, true, &res), res), "<not found>")
        << "a backup is looked for in the backup folder only";
    // An empty name is an error of its own and does not turn into a search.
    EXPECT_EQ(found(qmxmod_find_data_file(X(""), false, false, &res), res), "<wrong length>");
}

TEST_F(ModFind, DataPathEntryWithAFolderOfTheNameStopsThePathListOnly) {
    // Creating "inner" makes cfg.xml a folder in the first path entry.
    put("dp1/cfg.xml/inner", "folder of the file's name");
    put("dp2/cfg.xml", "not reached");
    put("home/data/cfg.xml", "home");
    // Has to be set before start(), so that the path list is in place when the module comes up.
    set_env("DARAREZ_DATAPATH", p("dp1") + ":" + p("dp2"));
    start();
    char buf[QMXMOD_MAX_PATHLEN];
    // The folder in dp1 ends the walk through the list, so the real file in dp2 is not reached.
    // The finder then carries on with the home data folder.
    EXPECT_FALSE(test_pathlist(qmxmod_get_datapath(), buf, sizeof(buf), "cfg.xml"));
    status_t res = NO_ERR;
    EXPECT_EQ(found(qmxmod_find_data_file(X("cfg.xml"), false, false, &res), res),
              p("home") + "/data/cfg.xml");
}

// Takes the preferred places away one after the other to show where a new file would go.
TEST_F(ModFind, WhereToWriteADataFile) {
    set_env("HOME", p("nohome"));  // not a folder: ignored
    for (const char *v : {"DARAREZ_HOME", "DARAREZ_INSTALL"}) {
        // The guards are kept in the fixture, so the variables stay changed beyond this loop.
        env_.push_back(std::make_unique<tesk_test::EnvGuard>(v, nullptr));
    }
    start();
    status_t res = NO_ERR;
    // This work folder does not exist, so it is not offered as a place to write.
    qmxmod_set_teskdir(p("nowork").c_str());
    // With no data folder left, the bare name is returned, which means the current folder.
    EXPECT_EQ(found(qmxmod_make_data_filespec(X("new.xml"), false, &res), res), "new.xml");
    fs::create_directories(p("dp"));
    qmxmod_set_datapath((p("missing") + ":" + p("dp")).c_str());
    // The first entry of the path does not exist and is passed over in favour of the second.
    EXPECT_EQ(found(qmxmod_make_data_filespec(X("new.xml"), false, &res), res), p("dp") + "/new.xml");
    // A backup does not fall back to the data path: without a folder for backups there is no
    // answer.
    EXPECT_EQ(found(qmxmod_make_data_filespec(X("new.xml"), true, &res), res), "<not found>");
    // The new name takes the place of the last part of the source path. A source without a folder
    // gives a bare name.
    EXPECT_EQ(found(qmxmod_make_data_filespec_from_src(X("out.xml"), X("/a/b/in.xml"), &res), res),
              "/a/b/out.xml");
    EXPECT_EQ(found(qmxmod_make_data_filespec_from_src(X("out.xml"), X("in.xml"), &res), res), "out.xml");
}

TEST_F(ModFind, QuietMissingScriptLogsNothing) {
    put("home/scripts/run1", "");
    put("start/scripts/run2", "");
    start();
    status_t res = NO_ERR;
    EXPECT_EQ(found(qmxmod_find_script_file(X("run1"), &res), res), p("home") + "/scripts/run1");
    // Scripts are also looked for under the start folder, and run2 exists nowhere else.
    EXPECT_EQ(found(qmxmod_find_script_file(X("run2"), &res), res), p("start") + "/scripts/run2");
    {
        LogCapture log(LOG_DEBUG_INFO);
        EXPECT_EQ(found(qmxmod_find_script_file_ex(X("gone"), true, &res), res), "<missing file>");
        // The status still reports the missing file; the quiet flag affects just the log.
        EXPECT_EQ(log.text(), "");
    }
    LogCapture log(LOG_DEBUG_INFO);
    EXPECT_EQ(found(qmxmod_find_script_file(X("gone"), &res), res), "<missing file>");
    EXPECT_EQ(log.text(), "\nError: script file (gone) not found.");
}

TEST_F(ModFind, TestSuitesAndSidFiles) {
    put("home/test-suites/suite1", "");
    put("tesk/modules/deep/m@2020-01-01.sid", "{}");
    start();
    status_t res = NO_ERR;
    EXPECT_EQ(found(qmxmod_find_test_suite_file(X("suite1"), &res), res), p("home") + "/test-suites/suite1");
    // A leading "~" stands for the home folder and leads to the same file as the bare name.
    EXPECT_EQ(found(qmxmod_find_test_suite_file(X("~/test-suites/suite1"), &res), res),
              p("home") + "/test-suites/suite1");
    EXPECT_EQ(found(qmxmod_find_test_suite_file(X("nope"), &res), res), "<missing file>");
    // The search goes down into subfolders of modules, and the name with its revision must be
    // given in full.
    EXPECT_EQ(found(qmxmod_find_sid_file(X("m@2020-01-01.sid"), false, &res), res),
              p("tesk") + "/modules/deep/m@2020-01-01.sid");
    EXPECT_EQ(found(qmxmod_find_sid_file(X("x.sid"), false, &res), res), "<module not found>");
    // A null name gives "invalid value" here, not the missing-parameter status.
    EXPECT_EQ(found(qmxmod_find_sid_file(nullptr, false, &res), res), "<invalid value>");
}

TEST_F(ModFind, ServerDataFilesLiveInTheInstanceFolder) {
    start();
    ASSERT_EQ(qmxmod_setup_teskdir(), NO_ERR);
    status_t res = NO_ERR;
    EXPECT_EQ(found(qmxmod_find_server_data_file(X("run.xml"), false, false, false, false, &res), res),
              "<not found>");
    // With the last flag set, the path that was tried is returned along with the error. A non-null
    // result is therefore no proof that the file exists, and it still has to be freed.
    xmlChar *tried = qmxmod_find_server_data_file(X("run.xml"), false, false, false, true, &res);
    EXPECT_EQ(res, ERR_NOT_FOUND);
    EXPECT_EQ(found(tried, res), p("home") + "/.dararez/run.xml");
    ASSERT_EQ(qmxmod_setup_teskdir_srid(X("i1")), NO_ERR);
    // Once an instance id is set, the path gains the folder "i1" for both making and finding.
    EXPECT_EQ(found(qmxmod_make_server_data_filespec(X("run.xml"), false, false, &res), res),
              p("home") + "/.dararez/i1/run.xml");
    put("home/.dararez/i1/run.xml", "<x/>");
    EXPECT_EQ(found(qmxmod_find_server_data_file(X("run.xml"), false, false, false, false, &res), res),
              p("home") + "/.dararez/i1/run.xml");
}

TEST_F(ModFind, NumberFilesReadWithOrWithoutALineEnd) {
    start();
    // One line end, "\n" or "\r\n", may follow the digits. Text without digits, or with anything
    // else after them, is an invalid number.
    struct Case {
        const char *text;
        status_t res;
        uint64_t value;
    } cases[] = {
        {"42\n", NO_ERR, 42},
        {"42", NO_ERR, 42},
        {"42\r\n", NO_ERR, 42},
        {"7", NO_ERR, 7},
        {"18446744073709551615\n", NO_ERR, UINT64_MAX},
        {"\n", ERR_INVALID_NUMBER, 0},
        {"", ERR_INVALID_NUMBER, 0},
        {"4x\n", ERR_INVALID_NUMBER, 0},
    };
    const std::string file = p("num.txt");
    for (const auto &c : cases) {
        tesk_test::write_file(file, c.text);
        uint64_t n = 0;
        EXPECT_EQ(qmxmod_read_number_file(X(file.c_str()), &n, false), c.res) << '"' << c.text << '"';
        // The value is compared on success alone; after an error it has no agreed meaning here.
        if (c.res == NO_ERR) {
            EXPECT_EQ(n, c.value) << '"' << c.text << '"';
        }
    }
    ASSERT_EQ(qmxmod_write_number_file(X(file.c_str()), 1234), NO_ERR);
    // The writer ends the number with a line end, which the reader accepts.
    EXPECT_EQ(tesk_test::read_file(file), "1234\n");
    // A new name, because the mode is chosen when a file is created and num.txt already existed.
    const std::string fresh = p("fresh.num");
    ASSERT_EQ(qmxmod_write_number_file(X(fresh.c_str()), 5), NO_ERR);
    struct stat sb;
    ASSERT_EQ(stat(fresh.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0600u) << "a new file is the owner's only";
    uint64_t n = 0;
    EXPECT_NE(qmxmod_read_number_file(X(p("missing").c_str()), &n, false), NO_ERR);
    // The folder is not created on the way, so writing into a missing one fails.
    EXPECT_NE(qmxmod_write_number_file(X(p("nofolder/x").c_str()), 1), NO_ERR);
}

TEST_F(ModFind, FileUtilities) {
    start();
    const std::string a = put("u/a.txt", "line1\nline2\n");
    const std::string b = p("u/b.txt");
    EXPECT_EQ(qmxmod_copy_text_file(X(a.c_str()), X(b.c_str())), NO_ERR);
    EXPECT_EQ(tesk_test::read_file(b), "line1\nline2\n");
    // Copying a file onto itself is refused; opening the target for writing would empty the source
    // before it was read.
    EXPECT_EQ(qmxmod_copy_text_file(X(a.c_str()), X(a.c_str())), ERR_INVALID_VALUE);
    EXPECT_EQ(tesk_test::read_file(a), "line1\nline2\n");
    EXPECT_TRUE(qmxmod_test_filespec(X(a.c_str())));
    // A folder exists but is not a file, so the test says no, and the time of change below is "not
    // found" as well.
    EXPECT_FALSE(qmxmod_test_filespec(X(p("u").c_str())));
    time_t mtime = 0;
    EXPECT_EQ(qmxmod_get_file_mtime(X(a.c_str()), &mtime), NO_ERR);
    EXPECT_GT(mtime, 0);
    EXPECT_EQ(qmxmod_get_file_mtime(X(p("u").c_str()), &mtime), ERR_NOT_FOUND);
    // A backslash counts as a separator too. The length includes the separator itself: "/a/b\" is
    // 5 characters.
    EXPECT_EQ(qmxmod_get_pathlen_from_filespec(X("/a/b\\c.txt")), 5u);
    EXPECT_EQ(qmxmod_get_pathlen_from_filespec(X("c.txt")), 0u);
    const std::string info = p("u/info");
    EXPECT_EQ(qmxmod_write_subsys_info_file(X(info.c_str()), X("sub1"), 830), NO_ERR);
    // Name and port joined by a colon, with no line end.
    EXPECT_EQ(tesk_test::read_file(info), "sub1:830");
    EXPECT_EQ(qmxmod_write_subsys_info_file(X(info.c_str()), X("sub1"), 0), ERR_MISSING_PARAMETER);
    qmxmod_remove_file_if_exists(X(b.c_str()));
    EXPECT_FALSE(fs::exists(b));

    xmlChar *pid = nullptr;
    status_t res = NO_ERR;
    // The path is merely worked out; this test creates no PID file.
    pid = qmxmod_get_pid_filespec(X("prog"), false, &res);
    EXPECT_EQ(found(pid, res), p("home") + "/.dararez/prog.pid");
    EXPECT_EQ(found(qmxmod_get_subdir_filespec(X("sub"), false, &res), res), p("home") + "/.dararez/sub");
}

// Callback for the folder scan: keeps the bare file name, so the expected list does not depend on
// the temporary folder.
status_t collect_conf(const xmlChar *spec, void *cookie) {
    static_cast<std::vector<std::string> *>(cookie)->push_back(
        qmxmod_test::fs::path(to_char(spec)).filename());
    return NO_ERR;
}

TEST_F(ModFind, ConfFilesOfAFolder) {
    put("conf/a.conf", "");
    put("conf/b.txt", "");
    // Has the right extension but a leading dot, so it is skipped as hidden, while b.txt is
    // skipped for its extension.
    put("conf/.c.conf", "");
    start();
    std::vector<std::string> seen;
    EXPECT_EQ(qmxmod_get_conf_files(X(p("conf").c_str()), true, collect_conf, &seen), NO_ERR);
    EXPECT_EQ(seen, std::vector<std::string>{"a.conf"});
    LogCapture log(LOG_DEBUG_ERROR);
    EXPECT_EQ(qmxmod_get_conf_files(X(p("none").c_str()), true, collect_conf, &seen), ERR_NOT_FOUND);
    EXPECT_TRUE(log.contains("\nError: config dir '" + p("none") + "' not found"));
}

TEST_F(ModFind, ListingWithStartFolderEqualToHomeShowsHomeDataTwice) {
    // Makes the start folder and the home folder the same, so its data folder is visited once for
    // each role.
    set_env("PWD", p("home"));
    put("home/data/d1.txt", "");
    put("home/data/sub/d2.txt", "");
    put("home/data/m.yang", "");
    put("home/modules/m.yang", "");
    put("home/data/.hidden", "");
    start();
    LogCapture log(LOG_DEBUG_WRITE);
    ASSERT_EQ(qmxmod_list_data_files(QMXMOD_LIST_FULL, false), NO_ERR);
    const std::string &out = log.text();
    const std::string d1 = "\n  " + p("home") + "/data/d1.txt";
    const size_t first = out.find(d1);
    // Stops here if nothing was found; otherwise the second search would start from npos + 1,
    // which wraps to 0.
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_NE(out.find(d1, first + 1), std::string::npos) << out;
    EXPECT_NE(out.find("/data/sub/d2.txt"), std::string::npos);
    // Module files are left out of the data listing even when they lie in a data folder; the YANG
    // listing below shows them.
    EXPECT_EQ(out.find("m.yang"), std::string::npos);
    EXPECT_EQ(out.find(".hidden"), std::string::npos);
    EXPECT_EQ(out.back(), '\n');
    log.clear();
    ASSERT_EQ(qmxmod_list_yang_files(1, false), NO_ERR);
    EXPECT_NE(log.text().find("\n  m.yang"), std::string::npos) << log.text();
}

}  // namespace
