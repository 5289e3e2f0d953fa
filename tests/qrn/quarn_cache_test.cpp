// The module cache and the names that reach it from servers: a copy lands as module@rev.yang
// beside nothing else, a listed module is not copied twice, a server name that is no
// identifier or a revision that is no date is refused before any path is made, a failed
// rename leaves neither file nor record; the cache command's warnings and deletions as a user
// types them; clearing keeps what the session failed to load; a fetched module's text is saved
// verbatim. Also the capability URI built from a YANG-library entry.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qmx_mem.h"
#include "qmxmod_dirs.h"
#include "qmxmod_result.h"
#include "qrn/engine_fixture.h"
#include "qrn_run.h"
#include "quarn.h"
#include "quarn_cache.h"
#include "quarn_modset.h"
#include "quarn_ses_util.h"
#include "quarn_vars.h"
#include "support/engine_log.h"
#include "val.h"
#include "xml_val.h"
#include "xmlns.h"

namespace {

namespace fs = std::filesystem;
using tesk_test::X;

// Checks cache operations against a real folder by comparing the returned status, the files on
// disk and the in-memory list behind get_cache_modQ(). The fixture starts the engine, writes one
// source file and empties the list before each test; most tests then copy that source under
// various module names, so the text found at the destination shows which copy took place. Command
// tests send typed lines through run() and look at the same files and list afterwards. The list is
// not a fixture member, so it is emptied on both sides of a test. The name check at the end uses
// no fixture and calls its function directly.
const std::string MODULE_TEXT = "module m {\n  namespace \"urn:m\";\n  prefix m;\n}\n";

// Adds a source file and the cache folder's path to the engine fixture, which supplies dir_,
// server_ and session_.
class ModuleCache : public tesk_test::EngineTest {
protected:
    void SetUp() override {
        start_engine();
        // A fatal assertion inside a called function returns only from that function, so the
        // failure has to be tested here before any engine state is touched.
        ASSERT_FALSE(HasFatalFailure());
        // With this off, copy_module_to_cache() reports success and writes nothing, so each test
        // that copies depends on it.
        get_quarn_vars()->autoload_cache = TRUE;
        // As inside the program: command lines are checked, never filled from a terminal.
        get_quarn_vars()->batch_mode = TRUE;
        source_ = dir_.file("source.yang");
        tesk_test::write_file(source_, MODULE_TEXT);
        // Checked before the assignment below, because building a filesystem path from a null
        // pointer is undefined.
        ASSERT_NE(qmxmod_get_quarn_cache_dir(), nullptr);
        cache_ = qmxmod_get_quarn_cache_dir();
        // The tests compare the list's length with exact numbers, so it has to start empty.
        qmxmod_clean_search_resultQ(get_cache_modQ());
    }
    void TearDown() override {
        qmxmod_clean_search_resultQ(get_cache_modQ());
        stop_engine();
    }
    // Takes every direct child of the folder, whatever its type or suffix, so a temporary file
    // left behind makes a comparison fail.
    std::vector<std::string> cache_files() const {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(cache_)) {
            names.push_back(entry.path().filename().string());
        }
        // Directory iteration has no defined order; sorting makes the result comparable with a
        // fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }
    status_t run(const std::string &line) {
        // The engine takes a writable, zero-terminated buffer, so the line is copied instead of
        // casting away the caller's const.
        std::string copy = line;
        return quarn_run_line(server_, session_, reinterpret_cast<xmlChar *>(copy.data()), 0);
    }
    // One test rewrites this file between two copies to tell a skipped copy from a repeated one.
    std::string source_;
    fs::path cache_;
};

TEST_F(ModuleCache, CopiesLandAsDirectChildrenUnderCheckedNames) {
    // The refused rows each break one rule: a path separator in the name, a month and day without
    // leading zeros, a good date followed by more text, and a name that begins with a digit. The
    // third of these shows that the whole revision is checked, not just its first ten characters.
    struct row_t {
        const char *module;
        const char *revision;
        status_t status;
        const char *file;  // nullptr: nothing is written
    } rows[] = {
        {"m", "2020-01-01", NO_ERR, "m@2020-01-01.yang"},
        {"n", nullptr, NO_ERR, "n.yang"},
        {"../x", "2020-01-01", ERR_INVALID_VALUE, nullptr},
        {"a/b", nullptr, ERR_INVALID_VALUE, nullptr},
        {"m", "2024-1-1", ERR_INVALID_VALUE, nullptr},
        {"m", "2020-01-01/../../y", ERR_INVALID_VALUE, nullptr},
        {"9m", "2020-01-01", ERR_INVALID_VALUE, nullptr},
    };
    std::vector<std::string> expected;
    for (const row_t &row : rows) {
        // A fresh capture for each row, so that a refusal logged for an earlier row cannot satisfy
        // this one.
        tesk_test::EngineLogCapture log;
        EXPECT_EQ(
            copy_module_to_cache(X(row.module), row.revision ? X(row.revision) : nullptr, X(source_.c_str())),
            row.status)
            << row.module;
        if (row.file) {
            expected.push_back(row.file);
            EXPECT_EQ(tesk_test::read_file(cache_ / row.file), MODULE_TEXT) << row.file;
            EXPECT_NE(find_module_in_cache(X(row.module), row.revision ? X(row.revision) : nullptr), nullptr);
            struct stat sb {};
            ASSERT_EQ(stat((cache_ / row.file).c_str(), &sb), 0);
            // The mask selects the group and other bits: 0600 & 0077 is 0 and passes, while 0644 &
            // 0077 is 0044 and fails.
            EXPECT_EQ(sb.st_mode & 0077, 0u) << "a cached module is private";
        } else {
            EXPECT_TRUE(log.contains("invalid value")) << log.text();
            EXPECT_EQ(find_module_in_cache(X(row.module), row.revision ? X(row.revision) : nullptr), nullptr);
        }
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(cache_files(), expected) << "no temporary and nothing outside the names above";
    // Joined unchecked to the cache folder, "../x" would land one level up, so the parent is
    // searched under both forms of the file name.
    EXPECT_FALSE(fs::exists(cache_.parent_path() / "x.yang"));
    EXPECT_FALSE(fs::exists(cache_.parent_path() / "x@2020-01-01.yang"));
}

TEST_F(ModuleCache, AListedModuleIsNotCopiedAgainAndACacheOffCopiesNothing) {
    ASSERT_EQ(copy_module_to_cache(X("m"), X("2020-01-01"), X(source_.c_str())), NO_ERR);
    // The source now differs from the cached copy, so a second copy would show in the file's text.
    tesk_test::write_file(source_, "module changed { }\n");
    EXPECT_EQ(copy_module_to_cache(X("m"), X("2020-01-01"), X(source_.c_str())), NO_ERR);
    EXPECT_EQ(tesk_test::read_file(cache_ / "m@2020-01-01.yang"), MODULE_TEXT);
    EXPECT_EQ(dlq_count(get_cache_modQ()), 1u);

    // Success is returned in this case too, so only the missing file and the missing list entry
    // show that nothing was copied.
    get_quarn_vars()->autoload_cache = FALSE;
    EXPECT_EQ(copy_module_to_cache(X("k"), X("2020-01-01"), X(source_.c_str())), NO_ERR);
    EXPECT_FALSE(fs::exists(cache_ / "k@2020-01-01.yang"));
    EXPECT_EQ(find_module_in_cache(X("k"), X("2020-01-01")), nullptr);
}

TEST_F(ModuleCache, AFailedRenameLeavesNoRecordAndNoTemporary) {
    // A folder in the final name's place: the rename over it fails.
    ASSERT_TRUE(fs::create_directory(cache_ / "m@2020-01-01.yang"));
    tesk_test::EngineLogCapture log;
    const status_t res = copy_module_to_cache(X("m"), X("2020-01-01"), X(source_.c_str()));
    EXPECT_NE(res, NO_ERR);
    EXPECT_TRUE(log.contains("rename temp file")) << log.text();
    // A listed module is not copied again, so a record left by the failed attempt would block
    // later ones.
    EXPECT_EQ(find_module_in_cache(X("m"), X("2020-01-01")), nullptr);
    // Only the folder that blocked the rename remains, which proves that the temporary file was
    // removed.
    EXPECT_EQ(cache_files(), std::vector<std::string>{"m@2020-01-01.yang"});
    EXPECT_TRUE(fs::is_directory(cache_ / "m@2020-01-01.yang"));
}

// The list keeps every addition: a module added twice is listed twice and found as the first
// entry; revisions match only their own kind, so an entry without one answers only a lookup
// without one, and the line that says a module is cached names the entry found.
TEST_F(ModuleCache, CacheListEntriesKeepEveryAdditionAndMatchRevisionsExactly) {
    // Entries go straight into the list and no module file is copied, so the lookups below depend
    // on the list alone.
    ASSERT_EQ(add_cache_search_result(X("twice"), X("2020-01-01")), NO_ERR);
    ASSERT_EQ(add_cache_search_result(X("twice"), X("2020-01-01")), NO_ERR);
    ASSERT_EQ(add_cache_search_result(X("bare"), nullptr), NO_ERR);
    dlq_hdr_t *list = get_cache_modQ();
    ASSERT_EQ(dlq_count(list), 3u);
    auto *first = dlq_firstRec<qmxmod_search_result_t>(list);
    auto *second = dlq_nextRec(first);
    EXPECT_STREQ(reinterpret_cast<const char *>(second->module), "twice");
    EXPECT_NE(first, second);
    {
        tesk_test::EngineLogCapture log(LOG_DEBUG_DEBUG3);
        // Compares pointers: the lookup hands out the list's own entry, and the first of two equal
        // ones.
        EXPECT_EQ(find_module_in_cache(X("twice"), X("2020-01-01")), first);
        EXPECT_TRUE(log.contains("\ntwice@2020-01-01.yang exists in cache directory.")) << log.text();
    }
    EXPECT_EQ(find_module_in_cache(X("twice"), X("2021-01-01")), nullptr);
    EXPECT_EQ(find_module_in_cache(X("twice"), nullptr), nullptr);
    EXPECT_EQ(find_module_in_cache(X("bare"), X("2020-01-01")), nullptr)
        << "a revision misses an entry without one";
    // Additions are appended, so the entry without a revision, added last, is at the tail.
    auto *bare = dlq_lastRec<qmxmod_search_result_t>(list);
    EXPECT_EQ(find_module_in_cache(X("bare"), nullptr), bare);
    EXPECT_EQ(bare->revision, nullptr);
    EXPECT_EQ(find_module_in_cache(X("none"), nullptr), nullptr);
    // The entry pointers taken above are not used past this point.
    qmxmod_clean_search_resultQ(list);
    EXPECT_EQ(find_module_in_cache(X("twice"), X("2020-01-01")), nullptr) << "an empty list finds nothing";
}

TEST_F(ModuleCache, TheCacheCommandWarnsAndDeletesAsTyped) {
    // The rows share one cached module and run in order, so the row that deletes it must stay
    // last. A wrong or missing revision gives a warning only when the module is listed: "other" is
    // not, and passes silently. The command returns NO_ERR in all four cases, so the log, the file
    // and the list tell them apart.
    struct row_t {
        const char *line;
        const char *warning;  // nullptr: none
        bool deleted;
    } rows[] = {
        {"cache delete=m", "\nWarning: module 'm' revision is missing.", false},
        {"cache delete=m revision=2019-01-01", "\nWarning: module 'm' revision '2019-01-01' is wrong.",
         false},
        {"cache delete=other", nullptr, false},
        {"cache delete=m revision=2020-01-01", nullptr, true},
    };
    ASSERT_EQ(copy_module_to_cache(X("m"), X("2020-01-01"), X(source_.c_str())), NO_ERR);
    for (const row_t &row : rows) {
        tesk_test::EngineLogCapture log(LOG_DEBUG_INFO);
        EXPECT_EQ(run(row.line), NO_ERR) << row.line << log.text();
        if (row.warning) {
            EXPECT_TRUE(log.contains(row.warning)) << row.line << log.text();
        } else {
            EXPECT_FALSE(log.contains("Warning")) << row.line << log.text();
        }
        EXPECT_EQ(fs::exists(cache_ / "m@2020-01-01.yang"), !row.deleted) << row.line;
        // File and list entry must go together; a record without its file would make later copies
        // be skipped.
        EXPECT_EQ(find_module_in_cache(X("m"), X("2020-01-01")) != nullptr, !row.deleted) << row.line;
    }
}

TEST_F(ModuleCache, ClearingKeepsTheSessionsFailedModulesAndDropsModuleSets) {
    for (const char *name : {"a", "b"}) {
        ASSERT_EQ(copy_module_to_cache(X(name), X("2020-01-01"), X(source_.c_str())), NO_ERR);
    }
    // Marks b as failed under the same name and revision as its cached copy; a has no such mark
    // and is deleted.
    dlq_enque(&new_failedptr(X("b"), X("2020-01-01"))->qhdr, &session_->failed_modQ);
    module_set_cb_t *modset = new_module_set_cb(X("127.0.0.1"), X("7"), nullptr, nullptr);
    ASSERT_NE(modset, nullptr);
    // From here the set hangs on the server's queue, which the clear command is expected to empty.
    dlq_enque(&modset->qhdr, &server_->module_setQ);
    {
        tesk_test::EngineLogCapture log(LOG_DEBUG_INFO);
        EXPECT_EQ(run("cache clear"), NO_ERR) << log.text();
        EXPECT_FALSE(log.contains("Error")) << log.text();
    }
    EXPECT_EQ(cache_files(), std::vector<std::string>{"b@2020-01-01.yang"});
    // The list is emptied completely even though b's file stays, so after a clear the folder can
    // hold files that the list does not know.
    EXPECT_TRUE(dlq_isEmpty(get_cache_modQ()));
    EXPECT_TRUE(dlq_isEmpty(&server_->module_setQ));
}

TEST_F(ModuleCache, ReleasingKeepsTheFilesOnlyWithSaveCache) {
    // The saving round runs first and leaves its file behind. Its release emptied the list, so the
    // second copy is not skipped as already listed, and the release without saving then has to
    // remove the file.
    for (const bool save : {true, false}) {
        ASSERT_EQ(copy_module_to_cache(X("a"), X("2020-01-01"), X(source_.c_str())), NO_ERR);
        get_quarn_vars()->autoload_save_cache = save ? TRUE : FALSE;
        release_module_cache(server_, session_);
        EXPECT_TRUE(dlq_isEmpty(get_cache_modQ()));
        EXPECT_EQ(fs::exists(cache_ / "a@2020-01-01.yang"), save) << save;
    }
}

TEST_F(ModuleCache, AFetchedModuleIsSavedVerbatimIntoTheWorkingFolder) {
    // The save writes relative to the process-wide working folder, so the old one is kept and put
    // back at the end.
    const fs::path cwd = fs::current_path();
    fs::current_path(dir_.path());
    // Text that a value dumper would change: quotes, a backslash, angle brackets, blank lines.
    const std::string text =
        "module q {\n  namespace \"urn:q\";\n  prefix q;\n  description\n"
        "    \"a \\\"quoted\\\" <tag> & \\\\ text\";\n\n}\n";
    val_value_t *data = xml_val_new_cstring(X("data"), xmlns_nc_id(), X(text.c_str()));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(save_schema_to_target_dir(session_, X("q"), X("2021-02-03"), FALSE, data), NO_ERR);
    EXPECT_EQ(tesk_test::read_file(dir_.path() / "q@2021-02-03.yang"), text);
    // An existing file is reported, not overwritten.
    EXPECT_EQ(save_schema_to_target_dir(session_, X("q"), X("2021-02-03"), FALSE, data), ERR_DATA_EXISTS);
    // With TRUE the call succeeds but writes no file, as the next check shows; the later save of
    // the same name would otherwise find it existing.
    EXPECT_EQ(save_schema_to_target_dir(session_, X("r"), nullptr, TRUE, data), NO_ERR);
    EXPECT_FALSE(fs::exists(dir_.path() / "r@none.yang"));
    EXPECT_EQ(save_schema_to_target_dir(session_, X("../r"), nullptr, FALSE, data), ERR_INVALID_VALUE);
    EXPECT_EQ(save_schema_to_target_dir(session_, X("r"), nullptr, FALSE, data), NO_ERR);
    // A module without a revision is saved with "none" in the revision's place.
    EXPECT_EQ(tesk_test::read_file(dir_.path() / "r@none.yang"), text);
    // The saves leave the value with the caller, which is why one value serves all the calls and
    // is freed once here.
    val_free_value(data);
    fs::current_path(cwd);
}

TEST_F(ModuleCache, TheYanglibCacheCommandDeletesOneServerOrAll) {
    const fs::path ylib = qmxmod_get_yanglib_cache_dir();
    // Address and port together name a server's folder, so the two ports give 127.0.0.1.830 and
    // 127.0.0.1.831, each with its own yangid.txt.
    for (const uint16_t port : {830, 831}) {
        ASSERT_EQ(qmxmod_set_yanglib_id(X("127.0.0.1"), port, X("7"), FALSE), NO_ERR);
    }
    // The rows build on each other: the flags give the state after the row's command, so 830 stays
    // gone once the second row has deleted it. The refused name and the command without a
    // parameter change nothing.
    const struct {
        const char *line;
        status_t status;
        bool first;  // 127.0.0.1.830 is still there
        bool second;
    } rows[] = {
        {"yanglib-cache delete=../x", ERR_INVALID_VALUE, true, true},
        {"yanglib-cache delete=127.0.0.1.830", NO_ERR, false, true},
        {"yanglib-cache", ERR_MISSING_PARAMETER, false, true},
        {"yanglib-cache clear", NO_ERR, false, false},
    };
    for (const auto &row : rows) {
        tesk_test::EngineLogCapture log(LOG_DEBUG_NONE);
        EXPECT_EQ(run(row.line), row.status) << row.line;
        EXPECT_EQ(fs::exists(ylib / "127.0.0.1.830" / "yangid.txt"), row.first) << row.line;
        EXPECT_EQ(fs::exists(ylib / "127.0.0.1.831" / "yangid.txt"), row.second) << row.line;
    }
    EXPECT_TRUE(fs::is_directory(ylib)) << "clearing empties the folder, it stays";
}

// A YANG-library module entry built from XML-ish parts.
val_value_t *yl_entry(const std::vector<std::pair<std::string, std::string>> &leaves,
                      const std::vector<std::string> &deviations) {
    // The caller loads ietf-yang-library first, so its namespace can be found by module name here.
    const xmlns_id_t ns = xmlns_find_ns_by_module(X("ietf-yang-library"));
    val_value_t *entry = xml_val_new_struct(X("module"), ns);
    // Pairs in a vector, not a map, because a leaf such as "feature" may occur several times and
    // its order matters to the result.
    for (const auto &[name, value] : leaves) {
        val_add_child(xml_val_new_cstring(X(name.c_str()), ns, X(value.c_str())), entry);
    }
    for (const std::string &dev : deviations) {
        val_value_t *devval = xml_val_new_struct(X("deviation"), ns);
        // An empty string stands for a deviation entry that lacks its name, which the last row of
        // the test needs.
        if (!dev.empty()) {
            val_add_child(xml_val_new_cstring(X("name"), ns, X(dev.c_str())), devval);
        }
        val_add_child(devval, entry);
    }
    return entry;
}

TEST_F(ModuleCache, AModuleCapabilityNamesEachFeatureAndDeviationOnce) {
    {
        tesk_test::EngineLogCapture log;
        ASSERT_EQ(run("mgrload module=ietf-yang-library"), NO_ERR) << log.text();
    }
    // Repeats are dropped and first occurrences keep their order: f1, f2, f1, f3 becomes
    // features=f1,f2,f3, and d1, d2, d1 becomes deviations=d1,d2. An empty revision is left out of
    // the URI like an absent one, while a missing name, namespace or deviation name yields an
    // error and no URI.
    struct row_t {
        std::vector<std::pair<std::string, std::string>> leaves;
        std::vector<std::string> deviations;
        status_t status;
        const char *uri;
    } rows[] = {
        {{{"name", "m"}, {"namespace", "urn:m"}, {"revision", "2020-01-01"}},
         {},
         NO_ERR,
         "urn:m?module=m&revision=2020-01-01"},
        {{{"name", "m"},
          {"namespace", "urn:m"},
          {"feature", "f1"},
          {"feature", "f2"},
          {"feature", "f1"},
          {"feature", "f3"}},
         {"d1", "d2", "d1"},
         NO_ERR,
         "urn:m?module=m&features=f1,f2,f3&deviations=d1,d2"},
        {{{"name", "m"}, {"namespace", "urn:m"}, {"revision", ""}}, {}, NO_ERR, "urn:m?module=m"},
        {{{"name", "m"}}, {}, ERR_MISSING_PARAMETER, nullptr},
        {{{"namespace", "urn:m"}}, {}, ERR_MISSING_PARAMETER, nullptr},
        {{{"name", "m"}, {"namespace", "urn:m"}}, {""}, ERR_MISSING_PARAMETER, nullptr},
    };
    for (const row_t &row : rows) {
        val_value_t *entry = yl_entry(row.leaves, row.deviations);
        status_t res = NO_ERR;
        xmlChar *uri = make_module_cap(entry, &res);
        EXPECT_EQ(res, row.status);
        EXPECT_EQ(uri ? std::string(reinterpret_cast<char *>(uri)) : std::string("<none>"),
                  row.uri ? row.uri : "<none>");
        // The URI is a separate allocation that the caller frees, apart from the entry it was
        // built from.
        qmx_mem_free(uri);
        val_free_value(entry);
    }
}

TEST(ServerModuleNames, OnlyIdentifiersAndDatesPass) {
    // An empty revision counts as none and passes, whereas an empty or null module name is
    // refused. "2024-01-011" is a good date with one digit too many, and "m\n" a good name with a
    // line break behind it.
    struct row_t {
        const char *module;
        const char *revision;
        bool ok;
    } rows[] = {
        {"ietf-interfaces", "2018-02-20", true},
        {"m_1.x", nullptr, true},
        {"m", "", true},
        {"..", nullptr, false},
        {"../x", "2020-01-01", false},
        {"m", "2024-1-1", false},
        {"m", "2024-01-011", false},
        {"m", "20240101", false},
        {"m\n", nullptr, false},
        {"", nullptr, false},
        {nullptr, nullptr, false},
    };
    for (const row_t &row : rows) {
        tesk_test::LogCapture log(LOG_DEBUG_ERROR);
        EXPECT_EQ(qrn_server_module_ok(row.module ? X(row.module) : nullptr,
                                       row.revision ? X(row.revision) : nullptr),
                  row.ok ? TRUE : FALSE)
            << (row.module ? row.module : "(null)");
        EXPECT_EQ(log.contains("(invalid value)"), !row.ok) << log.text();
        // The search starts at index 1 to step over the newline that opens a log line. For "m\n" a
        // raw copy of the name would put a second newline into the text, which this would find.
        EXPECT_EQ(log.text().find('\n', 1), std::string::npos) << "a server name logs on one line, escaped";
    }
}

}  // namespace
