// Best-match index, whole-path scans, subtree walks and search results.

#include "qmxmod_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qmx_settings.h"
#include "qmxmod_fixture.h"
#include "qmxmod_load.h"
#include "qmxmod_result.h"
#include "qmxmod_scan.h"

namespace {

using qmxmod_test::parse_calls;
using qmxmod_test::yang_text;
using tesk_test::X;

using ModIndex = qmxmod_test::ModFiles;

// Folds the three outcomes of a lookup into one comparable string: no record, a record without
// revision, and a dated record. The record is read on the spot and not freed here.
std::string best_revision(const char *name) {
    const qmxmod_search_result_t *sr = find_bestmatch(X(name));
    if (!sr) {
        return "<none>";
    }
    return sr->revision ? to_char(sr->revision) : "<no revision>";
}

// Sorting makes the expectation independent of the order in which folders are read. Duplicates
// stay in, so a module found twice would show up twice.
std::vector<std::string> result_names(const dlq_hdr_t *que) {
    std::vector<std::string> out;
    for (auto *sr = dlq_firstRec<qmxmod_search_result_t>(que); sr; sr = dlq_nextRec(sr)) {
        out.push_back(to_char(sr->module));
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(ModIndex, NewestRevisionIsTheBestMatchAndAPlainFileOnlyWhenAlone) {
    put("home/modules/a.yang", yang_text("a", {}));
    put("home/modules/old/a@2019-01-01.yang", yang_text("a", {"2019-01-01"}));
    put("home/modules/a@2021-06-30.yang", yang_text("a", {"2021-06-30"}));
    put("home/modules/b.yang", yang_text("b", {}));
    start();
    EXPECT_EQ(best_revision("a"), "<none>") << "nothing before the index is built";
    ASSERT_EQ(qmxmod_setup_bestmatch(), NO_ERR);
    EXPECT_TRUE(qmxmod_bestmatch_ready());
    EXPECT_EQ(best_revision("a"), "2021-06-30");
    EXPECT_EQ(best_revision("b"), "<no revision>");
    EXPECT_EQ(best_revision("c"), "<none>");
    // The index answers only requests that leave the revision open. One that names a date, such as
    // 2020-01-01, has to go to the file search even though the index is ready.
    EXPECT_TRUE(qmxmod_use_bestmatch(nullptr));
    EXPECT_FALSE(qmxmod_use_bestmatch(X("2020-01-01")));
    EXPECT_EQ(qmx_find_module(X("a"), nullptr), nullptr) << "reading headers registers nothing";
}

TEST_F(ModIndex, EqualRevisionsInTwoRootsKeepTheFirstFound) {
    put("one/a@2021-06-30.yang", yang_text("a", {"2021-06-30"}));
    // The same revision as a submodule in the second root, so the two results differ.
    put("two/a@2021-06-30.yang", "submodule a {\n  belongs-to p;\n  revision 2021-06-30;\n}\n");
    // The list is colon-separated and its order matters: folder "one" comes first, so its record
    // must win the tie.
    const std::string list = p("one") + ":" + p("two");
    set_env("DARAREZ_LOADPATH", list);
    start();
    ASSERT_EQ(qmxmod_setup_bestmatch(), NO_ERR);
    const qmxmod_search_result_t *sr = find_bestmatch(X("a"));
    ASSERT_NE(sr, nullptr);
    // The flag tells the two candidates apart, since the file in "one" is a module and the one in
    // "two" a submodule.
    EXPECT_TRUE(sr->flags & QMXMOD_SR_FL_ISMOD);
    // No neighbours on either side means that the losing record was not kept beside the winner.
    EXPECT_EQ(dlq_prevRec(sr), nullptr);
    EXPECT_EQ(dlq_nextRec(sr), nullptr);

    // The second index keeps each result's file.
    ASSERT_EQ(qmxmod_setup_altpath_bestmatch(list.c_str()), NO_ERR);
    // A second build is refused while the first index exists, even for the same list; it is
    // neither merged nor replaced.
    EXPECT_EQ(qmxmod_setup_altpath_bestmatch(list.c_str()), ERR_RESOURCE_IN_USE);
    EXPECT_EQ(qmxmod_get_altpath(), nullptr) << "the previous alternate path comes back";
    std::vector<std::string> sources;
    // The lambda captures nothing so that it converts to a plain function pointer, and the vector
    // travels through the cookie instead. Returning true asks for the next record.
    auto collect = [](const qmxmod_search_result_t *r, void *cookie) -> boolean {
        static_cast<std::vector<std::string> *>(cookie)->push_back(to_char(r->source));
        return true;
    };
    ASSERT_EQ(qmxmod_walk_altpath_bestmatch(collect, &sources), NO_ERR);
    EXPECT_EQ(sources, std::vector<std::string>{p("one/a@2021-06-30.yang")});
    // Returning false breaks off the walk, and the caller learns of it through a status of its own
    // rather than NO_ERR.
    auto stop = [](const qmxmod_search_result_t *, void *) -> boolean { return false; };
    EXPECT_EQ(qmxmod_walk_altpath_bestmatch(stop, nullptr), INFO_OPERATION_CANCELED);
    qmxmod_clear_altpath_bestmatch();
    // Once cleared, the missing index is an error and not an empty walk, so callers can tell
    // "nothing built" from "nothing found".
    EXPECT_EQ(qmxmod_walk_altpath_bestmatch(collect, &sources), ERR_OPERATION_FAILED);
}

TEST_F(ModIndex, WithALoadPathTheIndexScansOnlyLoadAndModulePaths) {
    put("load/l.yang", yang_text("l", {}));
    put("mods/m.yang", yang_text("m", {}));
    put("home/modules/h.yang", yang_text("h", {}));
    put("tesk/modules/t.yang", yang_text("t", {}));
    // Both variables have to be set before start(), which initialises the library from the
    // environment.
    set_env("DARAREZ_LOADPATH", p("load"));
    set_env("DARAREZ_MODPATH", p("mods"));
    start();
    ASSERT_EQ(qmxmod_setup_bestmatch(), NO_ERR);
    EXPECT_EQ(best_revision("l"), "<no revision>");
    EXPECT_EQ(best_revision("m"), "<no revision>");
    EXPECT_EQ(best_revision("h"), "<none>");
    EXPECT_EQ(best_revision("t"), "<none>");

    // A plain scan into a queue goes on with the home, SDK and install folders.
    dlq_hdr_t que;
    dlq_createSQue(&que);
    ASSERT_EQ(qmxmod_find_all_modules(&que), NO_ERR);
    EXPECT_EQ(result_names(&que), (std::vector<std::string>{"h", "l", "m", "t"}));
    const auto *sr = qmxmod_find_search_result(&que, X("h"), nullptr, nullptr);
    ASSERT_NE(sr, nullptr);
    EXPECT_EQ(std::string(to_char(sr->source)), p("home/modules/h.yang"));
    EXPECT_EQ(sr->res, NO_ERR);
    qmxmod_clean_search_resultQ(&que);
}

TEST_F(ModIndex, LibrarySettingBuildsTheIndexThroughModuleSearch) {
    put("home/modules/a@2020-01-01.yang", yang_text("a", {"2020-01-01"}));
    // SetUp() does not initialise the module library, so before start() the build is rejected for
    // its order of calls.
    EXPECT_EQ(qmxmod_setup_bestmatch(), ERR_INT_WRONG_INIT_SEQUENCE);
    start();
    qmx_set_bestmatch(true);
    ASSERT_EQ(qmx_setup_bestmatch(), NO_ERR);
    EXPECT_TRUE(qmxmod_bestmatch_ready());
    EXPECT_EQ(best_revision("a"), "2020-01-01");
    qmxmod_cleanup();
    // TearDown() calls qmxmod_cleanup() again, so a second cleanup in a row has to work.
    EXPECT_FALSE(qmxmod_bestmatch_ready());
}

// A folder whose path fits the 2047-character search buffer but leaves no room below it.
std::string deep_folder(const std::string &base) {
    // The base must be shorter than the target length, QMXMOD_MAX_PATHLEN - 6, or the unsigned
    // subtraction below would wrap around.
    std::string path = base;
    // Each round adds a slash and 200 characters, which keeps every folder name below the usual
    // 255-byte limit. With a target of 2042 and a base of 60, nine rounds give 1869, and the last
    // folder takes a slash and 172 characters to land exactly on the target.
    while (path.size() + 201 < QMXMOD_MAX_PATHLEN - 6) {
        path += "/" + std::string(200, 'd');
    }
    path += "/" + std::string(QMXMOD_MAX_PATHLEN - 6 - path.size() - 1, 'e');
    qmxmod_test::fs::create_directories(path);
    return path;
}

TEST_F(ModIndex, AScanEndedByAFailureAnswersIt) {
    put("load/a.yang", yang_text("a", {}));
    deep_folder(p("load"));
    set_env("DARAREZ_LOADPATH", p("load"));
    start();
    dlq_hdr_t que;
    dlq_createSQue(&que);
    // The readable module a.yang in the same root does not turn the answer into a success: a
    // partial scan counts as failed.
    EXPECT_EQ(qmxmod_find_all_modules(&que), ERR_SYS_BUFFER_OVERFLOW_ERROR);
    EXPECT_EQ(qmxmod_setup_bestmatch(), ERR_SYS_BUFFER_OVERFLOW_ERROR);
    // The failed scan may already have queued a record for a.yang, so the queue is emptied all the
    // same.
    qmxmod_clean_search_resultQ(&que);
}

TEST_F(ModIndex, EveryRefusedAllocationOfAScanIsAnswered) {
    start();  // module folders without modules: every allocation belongs to the scan itself
    dlq_hdr_t que;
    dlq_createSQue(&que);
    // The first, undisturbed scan measures how many allocations one scan makes. The loop then
    // repeats the scan and refuses the first, the second and so on up to that number.
    const uint32_t before = qmx_mem_get_malloc_count();
    ASSERT_EQ(qmxmod_find_all_modules(&que), NO_ERR);
    const uint32_t seen = qmx_mem_get_malloc_count() - before;
    ASSERT_GT(seen, 0u);
    for (uint32_t n = 1; n <= seen; n++) {
        qmx_mem_fail_nth(n);
        EXPECT_EQ(qmxmod_find_all_modules(&que), ERR_INT_MALLOC_FAILED) << "allocation " << n;
        // Exactly one refusal shows that the nth allocation was really reached, so the error comes
        // from it.
        EXPECT_EQ(qmx_mem_get_injected_count(), 1u);
    }
    // Switched off before TearDown() so that the cleanup runs with normal allocation.
    qmx_mem_fail_off();
}

// The cookie must point to an int. NO_ERR lets the walk go on to the next file.
status_t count_files(const char *, void *cookie) {
    ++*static_cast<int *>(cookie);
    return NO_ERR;
}

// An answer other than NO_ERR ends the walk, which passes it on to its caller.
status_t stop_at_first(const char *, void *cookie) {
    ++*static_cast<int *>(cookie);
    return QMXMOD_FILE_FOUND;
}

TEST_F(ModIndex, SubtreeWalkSkipsHiddenCvsAndLoopsAndStopsOnAnswer) {
    put("walk/a.yang", "");
    put("walk/b.yin", "");
    put("walk/c.txt", "");
    put("walk/.d.yang", "");
    put("walk/CVS/e.yang", "");
    put("walk/.hidden/f.yang", "");
    put("walk/sub/g.yang", "");
    put("walk/sub/h.sid", "");
    // The link points back at the root of the walk, so following it without a record of visited
    // folders would never end.
    qmxmod_test::fs::create_directory_symlink(p("walk"), p("walk/sub/loop"));
    start();
    int n = 0;
    EXPECT_EQ(qmxmod_scan_subtree(p("walk").c_str(), count_files, &n), NO_ERR);
    // The three are a.yang, b.yin and sub/g.yang. The .txt and .sid files fall out by extension,
    // the others by a hidden name or a skipped folder.
    EXPECT_EQ(n, 3);
    n = 0;
    EXPECT_EQ(qmxmod_scan_subtree(p("walk").c_str(), stop_at_first, &n), QMXMOD_FILE_FOUND);
    EXPECT_EQ(n, 1);
    n = 0;
    // A folder that does not exist counts as empty, whereas a null path is an error.
    EXPECT_EQ(qmxmod_scan_subtree(p("nowhere").c_str(), count_files, &n), NO_ERR);
    EXPECT_EQ(qmxmod_scan_subtree(nullptr, count_files, &n), ERR_MISSING_PARAMETER);
    EXPECT_EQ(qmxmod_scan_loadpath(count_files, &n), NO_ERR) << "no load path: nothing to walk";
    // Started at sub, the link leads up to ground this walk has not covered: walked once.
    const std::string list = p("walk") + ":" + p("walk/sub");
    n = 0;
    EXPECT_EQ(qmxmod_scan_pathlist(count_files, list.c_str(), &n), NO_ERR);
    // The first entry gives 3 files. The second starts afresh: g.yang in sub, then a.yang and
    // b.yin through the link, while sub itself is already covered, so 3 + 1 + 2 = 6.
    EXPECT_EQ(n, 6);
}

TEST(ModSearchResults, RecordsFromModulesNamesAndClones) {
    tesk_test::AllocBalance balance;
    qmxmod_test::FileHeader h;
    h.name = "m";
    h.newest = "2020-01-01";
    qmx_module_t *mod = qmxmod_test::make_module(h, "/x/m.yang");
    qmxmod_search_result_t *sr = new_found_search_result(mod);
    ASSERT_NE(sr, nullptr);
    EXPECT_STREQ(to_char(sr->namespaceuri), "urn:test:m");
    // "urn:test:" has 9 characters and the name adds one.
    EXPECT_EQ(sr->nslen, 10u);
    EXPECT_TRUE(sr->flags & QMXMOD_SR_FL_ISMOD);
    qmxmod_search_result_t *copy = qmxmod_clone_search_result(sr);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(to_char(copy->source), "/x/m.yang");
    // The clone has a string of its own, which matters because both records are freed with the
    // queue below.
    EXPECT_NE(copy->source, sr->source);
    qmxmod_search_result_t *named = qmxmod_new_search_result_str(X("n"), nullptr);
    EXPECT_EQ(named->res, ERR_MODULE_NOT_FOUND);

    dlq_hdr_t que;
    dlq_createSQue(&que);
    dlq_enque(&sr->qhdr, &que);
    dlq_enque(&copy->qhdr, &que);
    dlq_enque(&named->qhdr, &que);
    // The clone matches as well; the record queued first is returned.
    EXPECT_EQ(qmxmod_find_search_result(&que, X("m"), nullptr, nullptr), sr);
    EXPECT_EQ(qmxmod_find_search_result(&que, X("m"), X("2021-01-01"), nullptr), nullptr);
    EXPECT_EQ(qmxmod_find_search_result(&que, X("n"), X("2020-01-01"), nullptr), nullptr)
        << "a result without revision does not match one";
    // Without a name the lookup goes by namespace and compares only the part before the "?". That
    // part must match in full: "urn:test" is a mere prefix and an empty part matches nothing.
    EXPECT_EQ(qmxmod_find_search_result(&que, nullptr, nullptr, X("urn:test:m?module=m")), sr);
    EXPECT_EQ(qmxmod_find_search_result(&que, nullptr, nullptr, X("urn:test")), nullptr);
    EXPECT_EQ(qmxmod_find_search_result(&que, nullptr, nullptr, X("?x")), nullptr);
    qmxmod_clean_search_resultQ(&que);
    // The module was never registered, so the test has to free it.
    qmx_free_module(mod);
}

}  // namespace
