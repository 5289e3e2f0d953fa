/*
 * Checks the path type and the directory iterator of tesk::filesystem, first on plain text and
 * then on real folders. Most path tests run a table: each row's text is parsed into a path, an
 * operation is applied, and the rebuilt text is compared with the expected one, with the row
 * streamed into the failure message in most of them. The tests that touch the disk make a
 * temporary folder of their own and take std::filesystem as the independent reference for what is
 * there. Tests that change the working folder or the environment put the change in a narrow scope,
 * since both belong to the whole process.
 */
#include "api-filesystem.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_util.h"

namespace {

namespace fs = tesk::filesystem;
using fs::path;

// Collects the components through the path's own iterators. The root is not among them: "/" gives
// an empty list and "/a//b/" gives a, b and ".", so absoluteness has to be checked apart.
std::vector<std::string> parts(const path &p) {
    return std::vector<std::string>(p.begin(), p.end());
}

TEST(PathTest, Parsing) {
    // Repeated slashes count as one, and a slash at the end leaves a last component ".", which is
    // why "/a//b/" is joined again as "/a/b/.". A backslash is an ordinary character, so the
    // drive-style text stays one relative component.
    struct Case {
        const char *text;
        bool absolute;
        std::vector<std::string> components;
        const char *joined;
    } cases[] = {
        {"", false, {}, ""},
        {"/", true, {}, "/"},
        {"/a//b/", true, {"a", "b", "."}, "/a/b/."},
        {"a/b", false, {"a", "b"}, "a/b"},
        {"a/b/", false, {"a", "b", "."}, "a/b/."},
        {"//x", true, {"x"}, "/x"},
        {"//", true, {"."}, "/."},
        {"c:\\dir\\f", false, {"c:\\dir\\f"}, "c:\\dir\\f"},
        {"./..", false, {".", ".."}, "./.."},
    };
    for (const auto &c : cases) {
        const path p(c.text);
        EXPECT_EQ(p.is_absolute(), c.absolute) << c.text;
        EXPECT_EQ(p.is_relative(), !c.absolute) << c.text;
        EXPECT_EQ(parts(p), c.components) << c.text;
        EXPECT_EQ(p.string(), c.joined) << c.text;
        EXPECT_STREQ(p.c_str(), c.joined);
        // The hash is that of the joined text, not of the text given, so two spellings that parse
        // alike, such as "/a//b" and "/a/b", hash alike too.
        EXPECT_EQ(p.hash(), std::hash<std::string>()(c.joined));
    }
    EXPECT_TRUE(path().empty());
    EXPECT_FALSE(path("/").empty());
    // The cast gives the null the type of a C string, so that overload is the one tested; it must
    // yield the empty path.
    EXPECT_TRUE(path(static_cast<const char *>(nullptr)).empty());
    path assigned("/x/y");
    // Assigning text replaces the absolute flag along with the components: "/x/y" was absolute,
    // "q" is not.
    assigned = std::string("q");
    EXPECT_EQ(assigned.string(), "q");
    EXPECT_TRUE(assigned.is_relative());
    std::ostringstream out;
    out << path("/a//b");
    EXPECT_EQ(out.str(), "/a/b");
}

TEST(PathTest, FilenameExtensionStem) {
    // The extension runs from the last dot and includes it, so stem plus extension gives the
    // filename back: "archive.tar" and ".gz". The names "." and ".." have no extension, while
    // ".profile" is all extension with an empty stem, where std::filesystem would make it all
    // stem.
    struct Case {
        const char *text;
        const char *filename, *extension, *stem;
    } cases[] = {
        {"x/archive.tar.gz", "archive.tar.gz", ".gz", "archive.tar"},
        {"a/b/", ".", "", "."},
        {"/p/..", "..", "", ".."},
        {".profile", ".profile", ".profile", ""},
        {"dir/file.", "file.", ".", "file"},
        {"noext", "noext", "", "noext"},
        {"/", "", "", ""},
        {"", "", "", ""},
    };
    for (const auto &c : cases) {
        const path p(c.text);
        EXPECT_EQ(p.filename().string(), c.filename) << c.text;
        // Even the empty filename of "/" must not inherit the absolute flag.
        EXPECT_TRUE(p.filename().is_relative());
        EXPECT_EQ(p.extension().string(), c.extension) << c.text;
        EXPECT_EQ(p.stem().string(), c.stem) << c.text;
    }
}

TEST(PathTest, JoinAndConcatenate) {
    // The '/' operator appends the components even when the right side is absolute, so "/a" and
    // "/b" give "/a/b"; std::filesystem would drop the left side. The '+' operator glues the first
    // right component to the last left one, "a/b" and "c/d" giving "a/bc/d", but a last "." gives
    // way to it: "a/" and "c" give "a/c".
    struct Case {
        const char *left;
        char op;
        const char *right;
        const char *result;
    } cases[] = {
        {"/a", '/', "/b", "/a/b"}, {"a", '/', "b/c", "a/b/c"},    {"", '/', "b", "b"},
        {"/", '/', "x", "/x"},     {"a/b", '+', "c/d", "a/bc/d"}, {"a/", '+', "c", "a/c"},
        {"x", '+', "y", "xy"},     {"x/.", '+', "y", "x/y"},      {"/", '+', "/y/z", "/y/z"},
        {"a", '+', "", "a"},       {"", '+', "c/d", "c/d"},
    };
    for (const auto &c : cases) {
        const path result = c.op == '/' ? path(c.left) / path(c.right) : path(c.left) + path(c.right);
        EXPECT_EQ(result.string(), c.result) << c.left << ' ' << c.op << ' ' << c.right;
    }
    // The cached text follows every change.
    path p("a/b");
    EXPECT_EQ(p.string(), "a/b");
    // Text and hash are both read before the change, so a cache that was not renewed would show up
    // as the old value afterwards.
    const std::size_t before = p.hash();
    p += path("c");
    EXPECT_EQ(p.string(), "a/bc");
    EXPECT_NE(p.hash(), before);
    // Appending a path to itself: the source is the very list that grows, so its components must
    // be taken as they were before the call.
    p /= p;
    EXPECT_EQ(p.string(), "a/bc/a/bc");
    // This drops the last component, while the replacement after it swaps the last one: "a/bc/a"
    // becomes "a/bc/z".
    p.remove_filename();
    EXPECT_EQ(p.string(), "a/bc/a");
    p.replace_filename(path("z"));
    EXPECT_EQ(p.string(), "a/bc/z");
    p.clear();
    EXPECT_TRUE(p.empty());
    EXPECT_EQ(p.string(), "");
}

TEST(PathTest, ReplaceExtension) {
    // The dot before the new extension is optional, and an empty one removes the old. Only the
    // last suffix is replaced, so "a.tar.gz" with "bz2" keeps ".tar".
    struct Case {
        const char *text, *extension, *result;
    } cases[] = {
        {"dir/file.txt", "log", "dir/file.log"}, {"dir/file.txt", ".log", "dir/file.log"},
        {"dir/file.txt", "", "dir/file"},        {"file", "gz", "file.gz"},
        {"a.tar.gz", "bz2", "a.tar.bz2"},
    };
    for (const auto &c : cases) {
        path p(c.text);
        p.replace_extension(path(c.extension));
        EXPECT_EQ(p.string(), c.result) << c.text << " with " << c.extension;
    }
}

TEST(PathTest, CompareByFullText) {
    // Each row orders strictly before the next.
    const path rows[] = {path(""), path("/"), path("/a"), path("/a/b"), path("a"), path("a/b"), path("\xC3")};
    const std::size_t n = std::size(rows);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            // The result must be exactly -1, 0 or 1, not just a value with the right sign.
            EXPECT_EQ(rows[i].compare(rows[j]), i < j ? -1 : (i > j ? 1 : 0)) << i << " vs " << j;
            EXPECT_EQ(rows[i] < rows[j], i < j);
            EXPECT_EQ(rows[i] != rows[j], i != j);
        }
    }
    EXPECT_EQ(path("/a//b/"), path("/a/b/."));
    const path copy(rows[3]);
    EXPECT_EQ(copy, rows[3]);
    EXPECT_EQ(copy.hash(), rows[3].hash());
    path moved(path("/m/n"));
    path target;
    target = std::move(moved);
    EXPECT_EQ(target.string(), "/m/n");
}

TEST(PathTest, AbsoluteAndCanonical) {
    // A ".." at the root stays at the root: b and a are removed by the first two, and the third
    // has nothing left to remove.
    EXPECT_EQ(fs::canonical(path("/a/./b/../../.."), path("/")).string(), "/");
    EXPECT_EQ(fs::canonical(path("x/../y/./z"), path("/base")).string(), "/base/y/z");
    // The "." that parsing leaves for the last slash is dropped again here.
    EXPECT_EQ(fs::canonical(path("/a/b/")).string(), "/a/b");
    EXPECT_EQ(fs::absolute(path("/p"), path("/q")).string(), "/p");
    EXPECT_EQ(fs::absolute(path("p"), path("/q")).string(), "/q/p");

    const path cwd = fs::current_path();
    ASSERT_TRUE(cwd.is_absolute());
    EXPECT_EQ(cwd.string(), std::filesystem::current_path().string());
    // A relative base is itself taken from the working folder, so "p" over "rel" lies in "rel"
    // below it.
    EXPECT_EQ(fs::absolute(path("p"), path("rel")), cwd / path("rel/p"));
    EXPECT_EQ(fs::absolute(path("p")), cwd / path("p"));
}

// A working folder longer than the first buffer of 260 bytes is read through larger ones.
TEST(PathTest, CurrentPathOfALongFolder) {
    tesk_test::TempDir dir;
    std::filesystem::path deep = dir.path();
    // Twelve names of 60 bytes, each with its slash, add 732 bytes to the temporary folder, while
    // each single name stays short enough for common file systems.
    for (int i = 0; i < 12; ++i) {
        deep /= std::string(60, static_cast<char>('a' + i));
    }
    std::filesystem::create_directories(deep);
    const std::filesystem::path saved = std::filesystem::current_path();
    ASSERT_EQ(::chdir(deep.c_str()), 0);
    const path got = fs::current_path();
    // The old folder is restored before the results are checked and before the temporary folder
    // goes, so later tests do not start in a folder that no longer exists.
    ASSERT_EQ(::chdir(saved.c_str()), 0);
    EXPECT_GT(deep.string().size(), 700u);
    EXPECT_EQ(got.string(), deep.string());
}

TEST(PathTest, TempDirectoryFromTheFirstVariableSet) {
    // NULL: unset.
    struct Case {
        // The variables are tried in this order, and an empty one counts as unset: in the fourth
        // row three are passed over and "/t4/" is used, parsed to "/t4/.". With none left the
        // answer is "/tmp".
        const char *tmpdir, *tmp, *temp, *tempdir;
        const char *result;
    } cases[] = {
        {"/t1", "/t2", "/t3", "/t4", "/t1"},          {"", "/t2", "/t3", nullptr, "/t2"},
        {nullptr, nullptr, "/t3", "/t4", "/t3"},      {nullptr, "", "", "/t4/", "/t4/."},
        {nullptr, nullptr, nullptr, nullptr, "/tmp"}, {"", "", "", "", "/tmp"},
    };
    for (const auto &c : cases) {
        // The guards live for one row only, so the settings of one row do not reach the next.
        tesk_test::EnvGuard a("TMPDIR", c.tmpdir);
        tesk_test::EnvGuard b("TMP", c.tmp);
        tesk_test::EnvGuard d("TEMP", c.temp);
        tesk_test::EnvGuard e("TEMPDIR", c.tempdir);
        EXPECT_EQ(fs::temp_directory_path().string(), c.result);
    }
}

TEST(PathTest, ExistsAndIsDirectory) {
    tesk_test::TempDir dir;
    const path folder(dir.path().string());
    const path file = folder / path("f.txt");
    // The stream is a temporary, so the file is written and closed by the end of this statement.
    std::ofstream(file.string()) << "x";
    EXPECT_TRUE(folder.exists());
    EXPECT_TRUE(folder.is_directory());
    EXPECT_TRUE(file.exists());
    EXPECT_FALSE(file.is_directory());
    EXPECT_FALSE((folder / path("missing")).exists());
    EXPECT_FALSE((folder / path("missing")).is_directory());
    EXPECT_FALSE(path().exists());
    EXPECT_FALSE(path().is_directory());
}

TEST(DirectoryIteratorTest, ListsEveryNameOnce) {
    tesk_test::TempDir dir;
    const path folder(dir.path().string());
    std::ofstream((folder / path("one")).string()) << "1";
    std::filesystem::create_directory((folder / path("two")).string());

    // A multiset keeps duplicates, so a name listed twice fails the comparison, which a set would
    // hide.
    std::multiset<std::string> seen;
    // The detour through "two/.." must be resolved before the folder is reported and before
    // entries are built on it.
    const fs::directory_iterator listing(folder / path("two/.."));
    EXPECT_EQ(listing.folder(), folder);
    for (const fs::directory_entry &entry : listing) {
        const path &p = entry;
        EXPECT_EQ(p.filename() == path("one") || p.filename() == path("two") || p.filename() == path(".") ||
                      p.filename() == path(".."),
                  true)
            << p;
        EXPECT_EQ(entry.path(), folder / p.filename());
        seen.insert(p.filename().string());
    }
    // The "." and ".." entries are part of the listing, unlike with std::filesystem, so callers
    // that descend must skip them.
    EXPECT_EQ(seen, (std::multiset<std::string>{".", "..", "one", "two"}));

    // Copies share the listing and walk it on their own.
    fs::directory_iterator a(folder);
    // Equality needs the same listing and the same position: the copy is equal until it moves, and
    // a second listing of the same folder is not equal even at its start.
    fs::directory_iterator b = a;
    EXPECT_EQ(a, b);
    ++b;
    EXPECT_NE(a, b);
    EXPECT_NE(a, fs::directory_iterator(folder));  // a listing of its own
}

TEST(DirectoryIteratorTest, NoEntriesForAFileOrAMissingFolder) {
    tesk_test::TempDir dir;
    const path folder(dir.path().string());
    std::ofstream((folder / path("plain")).string()) << "1";
    // The last path goes through a plain file, so it cannot be opened as a folder either. All
    // three give an iterator already at its end and equal to the default one, with no exception.
    for (const path &p : {folder / path("plain"), folder / path("absent"), folder / path("plain/..x")}) {
        const fs::directory_iterator it(p);
        EXPECT_TRUE(it.at_end()) << p;
        EXPECT_EQ(it, fs::directory_iterator());
    }
    EXPECT_TRUE(fs::directory_iterator().at_end());
}

}  // namespace
