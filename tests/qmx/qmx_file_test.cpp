/*
 * Exercises the qmx_file helpers against real files: expanding path specs, copying, comparing,
 * reading into memory, replacing, making temporaries, renaming and removing. Each test runs with a
 * temporary folder as its current directory, so bare names such as "src.yang" resolve there, and
 * that folder already holds one entry, "home". Results are checked both through the returned
 * status and by looking at the disk afterwards: content, permission bits and the number of folder
 * entries, which would give away a leftover temporary. Environment variables that steer the
 * helpers are overridden for the length of a test.
 */
#include "qmx_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "log.h"
#include "qmx_mem.h"
#include "support/test_util.h"

namespace fs = std::filesystem;

namespace {

using tesk_test::EnvGuard;
using tesk_test::X;

using tesk_test::read_file;
using tesk_test::write_file;

class FileUtil : public ::testing::Test {
protected:
    // The old working directory must be read before the switch to dir_, because TearDown returns
    // to it. The "home" folder made here is counted by the tests that count the entries of dir_.
    void SetUp() override {
        dir_ = tmp_.path();
        home_ = dir_ / "home";
        fs::create_directory(home_);
        old_cwd_ = fs::current_path();
        fs::current_path(dir_);
    }
    // Leaves the temporary folder before the fixture's members are destroyed, so the process is
    // not left standing in a folder that belongs to tmp_.
    void TearDown() override { fs::current_path(old_cwd_); }

    // Expands and returns the text, or "ERR <status>".
    std::string expand(const char *spec, bool make_abs = true) {
        // Folding the status into the text lets one table column hold either a path or a failure.
        // The returned string is the caller's to free, so it is copied into a std::string first
        // and then released with qmx_mem_free.
        status_t res = NO_ERR;
        xmlChar *out = qmx_get_source_ex(X(spec), make_abs, &res);
        if (!out) {
            return "ERR " + std::to_string(res);
        }
        EXPECT_EQ(res, NO_ERR);
        std::string text(to_char(out));
        qmx_mem_free(out);
        return text;
    }

    tesk_test::TempDir tmp_;
    tesk_test::AllocBalance balance_;
    fs::path dir_, home_, old_cwd_;
};

TEST_F(FileUtil, SourceExpansion) {
    EnvGuard home("HOME", home_.c_str());
    EnvGuard var("QMX_TEST_DIR", "/opt/models");
    EnvGuard unset("QMX_TEST_UNSET", nullptr);
    EnvGuard empty("QMX_TEST_EMPTY", "");
    // Taken from the system and not from dir_: if the temporary path runs through a symbolic link,
    // the current directory is reported in resolved form, and the two texts would differ.
    const std::string cwd = fs::current_path().string();
    const std::string h = home_.string();

    // The table runs with make_abs true. "x/y.yang" and "./x" then get the current directory in
    // front, while "../a.yang" and "D:\mods" come back unchanged. Failures differ by kind: a
    // variable without a usable value is "not found", an unknown user is "operation failed" and an
    // empty spec is an invalid value.
    struct Case {
        const char *spec;
        std::string want;
    } cases[] = {
        {"~", h},
        {"~/x", h + "/x"},
        {"$HOME/x", h + "/x"},
        {"$QMX_TEST_DIR/a.yang", "/opt/models/a.yang"},
        {"$QMX_TEST_DIR", "/opt/models"},
        {"./x", cwd + "/x"},
        {"../a.yang", "../a.yang"},
        {"x/y.yang", cwd + "/x/y.yang"},
        {"/abs/path", "/abs/path"},
        {"D:\\mods", "D:\\mods"},
        // An unset variable must not silently turn into a path from the root.
        {"$QMX_TEST_UNSET/x", "ERR " + std::to_string(ERR_NOT_FOUND)},
        {"$QMX_TEST_EMPTY/x", "ERR " + std::to_string(ERR_NOT_FOUND)},  // set but empty: still no folder
        {"$QMX_TEST_EMPTY", "ERR " + std::to_string(ERR_NOT_FOUND)},
        {"$/x", "ERR " + std::to_string(ERR_NOT_FOUND)},
        {"~nosuchuser/x", "ERR " + std::to_string(ERR_OPERATION_FAILED)},
        {"", "ERR " + std::to_string(ERR_INVALID_VALUE)},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(expand(c.spec), c.want) << c.spec;
    }
    // Without make_abs a bare relative name passes through untouched.
    EXPECT_EQ(expand("x/y.yang", false), "x/y.yang");
    EXPECT_EQ(expand("./x", false), cwd + "/x");  // './' is always made absolute

    // A missing variable is reported at debug level; an overlong name is simply not found.
    tesk_test::LogCapture log(LOG_DEBUG_DEBUG);
    EXPECT_EQ(expand("$QMX_TEST_UNSET/x"), "ERR " + std::to_string(ERR_NOT_FOUND));
    EXPECT_TRUE(log.contains("\nEnvironment variable not found in path string ($QMX_TEST_UNSET/x)"));
    // The spec is 203 characters: '$', 200 times 'V' and "/x". The check that "INTERNAL" is absent
    // tells an ordinary miss from one logged as an internal error.
    const std::string longname = "$" + std::string(200, 'V') + "/x";
    EXPECT_EQ(expand(longname.c_str()), "ERR " + std::to_string(ERR_NOT_FOUND));
    EXPECT_FALSE(log.contains("INTERNAL"));
}

TEST_F(FileUtil, HomeFallsBackToThePasswordDatabase) {
    EnvGuard home("HOME", nullptr);
    // The real home depends on the user running the test, so only the shape of the result is
    // checked: it begins with '/' and ends in "/x". The assertion on "ERR" stops the test first if
    // no path came back.
    std::string got = expand("$HOME/x");
    ASSERT_EQ(got.rfind("ERR", 0), std::string::npos) << got;  // the user has a home entry
    EXPECT_EQ(got.substr(got.size() - 2), "/x");
    EXPECT_EQ(got.front(), '/');
}

TEST_F(FileUtil, OverlongCurrentDirectoryIsRefused) {
    // A bare name is made absolute, so the result would be the current directory, a slash and
    // these 1600 characters. The caller gets an overflow status and no shortened path.
    std::string longname(1600, 'a');
    EXPECT_EQ(expand(longname.c_str()), "ERR " + std::to_string(ERR_SYS_BUFFER_OVERFLOW_ERROR));
}

TEST_F(FileUtil, CopyMakesAnExactPrivateCopy) {
    std::string text;
    // The text comes to 2590 bytes: 10 lines of 7, 90 of 8 and 200 of 9. That is two full
    // 1024-byte blocks and a last one of 542, so a copy that mishandles a partial block shows up.
    for (int i = 0; i < 300; i++) {
        text += "line " + std::to_string(i) + "\n";  // several 1024-byte blocks
    }
    write_file(dir_ / "src.yang", text);
    // Setting the mode with chmod makes the source group- and other-writable whatever the umask
    // is. Without it, the mode check on the copy could pass merely because the source never had
    // those bits.
    chmod((dir_ / "src.yang").c_str(), 0666);
    write_file(dir_ / "dst.yang", "old content that is longer than nothing");
    ASSERT_EQ(qmx_file_copy(X("src.yang"), X("./dst.yang")), NO_ERR);
    EXPECT_EQ(read_file(dir_ / "dst.yang"), text);
    struct stat st;
    ASSERT_EQ(stat((dir_ / "dst.yang").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 022, 0u);  // never group- or other-writable
    // No temporaries left beside the target.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator{}), 3);
}

// Files are compared whole, past the comparison's 64 KB pieces; a missing file matches nothing.
TEST_F(FileUtil, SameBytesComparesWholeFiles) {
    // The file is 204800 bytes long, and "late" differs from it only at offset 153600. With
    // 65536-byte pieces that offset lies in the third piece, so a comparison that stops after the
    // first or second would wrongly call the files equal. "short" is one byte less and matches "a"
    // up to its end, so only the length tells them apart.
    const std::string big(200 * 1024, 'x');
    std::string late = big;
    late[150 * 1024] = 'y';
    write_file(dir_ / "a", big);
    write_file(dir_ / "b", big);
    write_file(dir_ / "late", late);
    write_file(dir_ / "short", big.substr(1));
    write_file(dir_ / "empty1", "");
    write_file(dir_ / "empty2", "");
    const struct {
        const char *a;
        const char *b;
        bool same;
    } cases[] = {
        {"a", "b", true},           {"a", "late", false},    {"a", "short", false},
        {"empty1", "empty2", true}, {"a", "missing", false}, {"missing", "missing", false},
    };
    for (const auto &c : cases) {
        // The function returns a C-style boolean, so it is compared with FALSE to get a bool that
        // can be matched with the table.
        EXPECT_EQ(qmx_file_same_bytes(c.a, c.b) != FALSE, c.same) << c.a << " " << c.b;
    }
}

TEST_F(FileUtil, CopyOntoItselfIsRefusedBeforeTruncating) {
    write_file(dir_ / "self.yang", "keep me");
    // A hard link is a second name for the same file, so comparing the path texts would miss it.
    // Opening the target for writing would then empty the source before a byte had been read.
    fs::create_hard_link(dir_ / "self.yang", dir_ / "alias.yang");
    // "sub" has to exist, because the system looks up each part of "sub/../self.yang" before it
    // goes back up.
    fs::create_directory(dir_ / "sub");
    EXPECT_EQ(qmx_file_copy(X("self.yang"), X("self.yang")), ERR_INVALID_VALUE);
    EXPECT_EQ(qmx_file_copy(X("self.yang"), X("alias.yang")), ERR_INVALID_VALUE);
    EXPECT_EQ(qmx_file_copy(X("self.yang"), X("sub/../self.yang")), ERR_INVALID_VALUE);
    EXPECT_EQ(read_file(dir_ / "self.yang"), "keep me");
    // A failed copy must not leave an empty target behind, so the missing source has to be noticed
    // before "out.yang" is created.
    EXPECT_NE(qmx_file_copy(X("missing.yang"), X("out.yang")), NO_ERR);
    EXPECT_FALSE(fs::exists(dir_ / "out.yang"));
}

TEST_F(FileUtil, BufferCopyAndFileToBuffer) {
    const std::string text = "module m {\n  namespace \"urn:m\";\n}\n";
    // A length of zero is refused even though the pointer is valid.
    EXPECT_EQ(qmx_file_buffcopy(X(text.c_str()), 0, X("buf.yang")), ERR_INVALID_VALUE);
    ASSERT_EQ(qmx_file_buffcopy(X(text.c_str()), static_cast<uint32_t>(text.size()), X("buf.yang")), NO_ERR);
    EXPECT_EQ(read_file(dir_ / "buf.yang"), text);
    struct stat st;
    ASSERT_EQ(stat((dir_ / "buf.yang").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);  // a new file is the owner's only

    char *buf = nullptr;
    ASSERT_EQ(qmx_file_to_buffer((dir_ / "buf.yang").c_str(), &buf), NO_ERR);
    ASSERT_NE(buf, nullptr);
    // Building a std::string from the bare pointer reads up to the first NUL, so equality also
    // shows that the buffer is terminated right after the file's last byte.
    EXPECT_EQ(std::string(buf), text);
    qmx_mem_free(buf);

    uint32_t size = 0;
    EXPECT_EQ(qmx_file_size((dir_ / "buf.yang").c_str(), &size), NO_ERR);
    EXPECT_EQ(size, text.size());
    EXPECT_NE(qmx_file_size((dir_ / "none").c_str(), &size), NO_ERR);
    // buf still holds the address freed above. The null check that follows shows that a failing
    // call resets the pointer, so a caller cannot free it twice.
    EXPECT_NE(qmx_file_to_buffer((dir_ / "none").c_str(), &buf), NO_ERR);
    EXPECT_EQ(buf, nullptr);
    // Text with a NUL would reach the reader cut short: it is binary content, as for the tokenizer.
    write_file(dir_ / "nul.yang", std::string("module m {\0 x }\n", 16));
    // The file is 16 bytes long with the NUL at offset 10, so a reader that stops there would see
    // just "module m {".
    EXPECT_EQ(qmx_file_to_buffer((dir_ / "nul.yang").c_str(), &buf),
              ERR_BINARY_FILE_FOUND_INSTEAD_OF_TEXT_FILE);
    EXPECT_EQ(buf, nullptr);
    // A file longer than its reported size (proc files report 0) is an overflow, not a cut.
    EXPECT_EQ(qmx_file_to_buffer("/proc/self/status", &buf), ERR_SYS_BUFFER_OVERFLOW_ERROR);
    EXPECT_EQ(buf, nullptr);
}

TEST_F(FileUtil, BufferToFileReplacesAtomically) {
    fs::path target = dir_ / "conf.txt";
    write_file(target, "old");
    // Replacing by rename puts a different file under the old name, so the old mode survives only
    // if it is carried over to the new file. The value 0640 is set explicitly so that the umask
    // cannot decide the outcome.
    chmod(target.c_str(), 0640);
    ASSERT_EQ(qmx_buffer_to_file(target.c_str(), "new text"), NO_ERR);
    EXPECT_EQ(read_file(target), "new text");
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // the old permissions are kept

    // No temporary can be made beside the target (its "folder" is a plain file, which even
    // root cannot write into): an error, and nothing changes.
    const fs::path plain = dir_ / "plain.txt";
    write_file(plain, "original");
    EXPECT_NE(qmx_buffer_to_file((plain / "f.txt").c_str(), "replacement"), NO_ERR);
    EXPECT_EQ(read_file(plain), "original");
    // The replaced target cannot take the new content (a folder stands there): an error, the
    // folder stays and no temporary is left beside it.
    fs::create_directory(dir_ / "taken");
    write_file(dir_ / "taken" / "inside", "x");
    EXPECT_NE(qmx_buffer_to_file((dir_ / "taken").c_str(), "replacement"), NO_ERR);
    EXPECT_TRUE(fs::is_directory(dir_ / "taken"));
    // The four entries are "conf.txt", "plain.txt", "taken" and "home"; a fifth would be a
    // leftover temporary.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator{}), 4);  // with home

    tesk_test::LogCapture log(LOG_DEBUG_ERROR);
    const std::string missing = (dir_ / "no-such-dir" / "f.txt").string();
    EXPECT_EQ(qmx_buffer_to_file(missing.c_str(), "x"), ERR_NOT_FOUND);
    // The match ends at the opening bracket, so the test does not depend on what the message puts
    // after it.
    EXPECT_TRUE(log.contains("\nError: Open filespec '" + missing + "' failed ("));
}

// Every writer that replaces a file keeps a symbolic link in place and gives its target the new
// content, whether the link is absolute, relative to its own folder, or one of a chain.
TEST_F(FileUtil, WritersFollowSymbolicLinksToTheirTarget) {
    const std::string text = "new content\n";
    // Each writer is wrapped to take just the destination, so all three can run against every link
    // shape. The lambdas capture by reference, which holds because the table is used only inside
    // this test.
    struct Writer {
        const char *name;
        std::function<status_t(const fs::path &)> write;
    } writers[] = {
        {"qmx_file_copy",
         [&](const fs::path &dest) {
             // The source lies directly in dir_, outside the case folder, so it does not disturb
             // the entry count taken in "real".
             write_file(dir_ / "src.txt", text);
             return qmx_file_copy(X((dir_ / "src.txt").c_str()), X(dest.c_str()));
         }},
        {"qmx_file_buffcopy",
         [&](const fs::path &dest) {
             return qmx_file_buffcopy(X(text.c_str()), static_cast<uint32_t>(text.size()), X(dest.c_str()));
         }},
        {"qmx_buffer_to_file",
         [&](const fs::path &dest) { return qmx_buffer_to_file(dest.c_str(), text.c_str()); }},
    };
    struct Link {
        const char *name;
        // Makes the link(s) in the case folder and gives the path to write to.
        std::function<fs::path(const fs::path &base, const fs::path &target)> make;
    } links[] = {
        {"absolute",
         [](const fs::path &base, const fs::path &target) {
             fs::create_symlink(target, base / "abs-link");
             return base / "abs-link";
         }},
        {"relative to the link",
         [](const fs::path &base, const fs::path &) {
             fs::create_directory(base / "links");
             // A relative link counts from the folder that holds it, here giving
             // base/real/target.txt. A writer that resolved the text from the current directory
             // would look next to dir_ and miss the target.
             fs::create_symlink("../real/target.txt", base / "links" / "rel-link");
             return base / "links" / "rel-link";
         }},
        {"chain",
         [](const fs::path &base, const fs::path &target) {
             fs::create_symlink(target, base / "hop2");
             // hop1 leads to hop2, which leads to the target. A writer that followed one step only
             // would replace hop2 with a plain file and leave the target at "old".
             fs::create_symlink("hop2", base / "hop1");
             return base / "hop1";
         }},
    };
    int n = 0;
    for (const auto &w : writers) {
        for (const auto &l : links) {
            SCOPED_TRACE(std::string(w.name) + ", " + l.name);
            // Three writers times three links give case1 to case9. A fresh folder for each keeps
            // links and temporaries of one pair from affecting the next.
            const fs::path base = dir_ / ("case" + std::to_string(++n));
            fs::create_directories(base / "real");
            const fs::path target = base / "real" / "target.txt";
            write_file(target, "old");
            const fs::path link = l.make(base, target);
            ASSERT_EQ(w.write(link), NO_ERR);
            // A rename onto the link itself would turn it into a plain file, so the link is
            // checked as well as the target's content.
            EXPECT_TRUE(fs::is_symlink(link));
            EXPECT_EQ(read_file(target), text);
            // The temporary went beside the target and was renamed onto it.
            EXPECT_EQ(std::distance(fs::directory_iterator(base / "real"), fs::directory_iterator{}), 1);
        }
    }
}

TEST_F(FileUtil, TempFilesAreCreatedInAPrivateFolder) {
    EnvGuard tmpdir("TMPDIR", dir_.c_str());
    char name[256];
    ASSERT_EQ(qmx_make_temp_filename(name, sizeof(name), "edit", "xml"), NO_ERR);
    fs::path p(name);
    // The folder name carries the effective user id, so users who share one TMPDIR get separate
    // folders.
    EXPECT_EQ(p.parent_path(), dir_ / ("dararez-" + std::to_string(geteuid())));
    EXPECT_EQ(p.extension(), ".xml");
    EXPECT_EQ(p.filename().string().rfind("edit", 0), 0u);
    struct stat st;
    // lstat does not follow links, so the regular-file check applies to the name itself.
    ASSERT_EQ(lstat(name, &st), 0);  // the name is taken: the file exists
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u);
    ASSERT_EQ(stat(p.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    char second[256];
    ASSERT_EQ(qmx_make_temp_filename(second, sizeof(second), "edit", nullptr), NO_ERR);
    EXPECT_STRNE(name, second);

    // Eight bytes cannot hold even "dararez-" with its terminator, which needs nine, so the size
    // is too small whatever TMPDIR is.
    char small[8];
    EXPECT_EQ(qmx_make_temp_filename(small, sizeof(small), "edit", "xml"), ERR_SYS_BUFFER_OVERFLOW_ERROR);
    // A slash is refused in the prefix and in the extension alike; "../edit" would otherwise name
    // a file outside the private folder.
    EXPECT_EQ(qmx_make_temp_filename(name, sizeof(name), "../edit", nullptr), ERR_INVALID_VALUE);
    EXPECT_EQ(qmx_make_temp_filename(name, sizeof(name), "edit", "x/y"), ERR_INVALID_VALUE);
}

TEST_F(FileUtil, ATempFolderPlantedByALinkIsRefused) {
    EnvGuard tmpdir("TMPDIR", dir_.c_str());
    fs::create_directory(dir_ / "elsewhere");
    // The link has exactly the name the function would use for its own folder, and it leads to a
    // real directory. Checking merely that a directory exists there would accept it, so the
    // emptiness check confirms that nothing was created through the link.
    fs::create_directory_symlink(dir_ / "elsewhere", dir_ / ("dararez-" + std::to_string(geteuid())));
    char name[256];
    EXPECT_EQ(qmx_make_temp_filename(name, sizeof(name), "x", nullptr), ERR_OPERATION_FAILED);
    EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
}

TEST_F(FileUtil, RemoveAndRenameReportErrno) {
    write_file(dir_ / "a", "x");
    EXPECT_EQ(qmx_rename_file((dir_ / "a").c_str(), (dir_ / "b").c_str(), false), NO_ERR);
    EXPECT_TRUE(fs::exists(dir_ / "b"));
    // "a" has already been moved to "b", so this rename has no source and must report a failure.
    EXPECT_NE(qmx_rename_file((dir_ / "a").c_str(), (dir_ / "c").c_str(), true), NO_ERR);
    EXPECT_EQ(qmx_remove_file((dir_ / "b").c_str(), false), NO_ERR);
    EXPECT_NE(qmx_remove_file((dir_ / "b").c_str(), true), NO_ERR);

    FILE *fp = fopen((dir_ / "f").c_str(), "w");
    ASSERT_NE(fp, nullptr);
    fputs("data", fp);
    // The written text may still sit in the stream's own buffer at this point; the content is read
    // back only after the stream is closed.
    EXPECT_EQ(qmx_fsync_file(fp, true), NO_ERR);
    qmx_fclose(fp);
    EXPECT_EQ(read_file(dir_ / "f"), "data");
}

}  // namespace
