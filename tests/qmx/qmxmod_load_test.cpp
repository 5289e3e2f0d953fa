// Module search and loading on fixture folders, with a stand-in parser.

#include "qmxmod_load.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qmx_settings.h"
#include "qmxmod_fixture.h"
#include "qmxmod_index.h"
#include "qmxmod_search.h"
#include "sm.h"

namespace {

using qmxmod_test::parse_calls;
using qmxmod_test::yang_text;
using qmxmod_test::yin_text;
using tesk_test::X;

using ModLoad = qmxmod_test::ModFiles;

// Drops the folders but keeps the order of the reads, so a test can name the files without
// spelling out their roots.
std::vector<std::string> base_names(const std::vector<std::string> &specs) {
    std::vector<std::string> out;
    for (const auto &s : specs) {
        out.push_back(qmxmod_test::fs::path(s).filename().string());
    }
    return out;
}

TEST_F(ModLoad, WithoutIndexTheHighestFileNameWinsSoYinBeatsYangOfTheSameDate) {
    put("home/modules/a@2020-01-01.yang", yang_text("a", {"2020-01-01"}));
    put("home/modules/a@2021-06-30.yang", yang_text("a", {"2021-06-30"}));
    put("home/modules/a@2021-06-30.yin", yin_text("a", {"2021-06-30"}));
    start();
    qmx_module_t *mod = nullptr;
    ASSERT_EQ(qmxmod_load_module(X("a"), nullptr, nullptr, &mod), NO_ERR);
    ASSERT_NE(mod, nullptr);
    EXPECT_STREQ(to_char(mod->version), "2021-06-30");
    EXPECT_TRUE(mod->supported);
    // The two names of 2021-06-30 first differ after the "y" of the extension, where "i" sorts
    // above "a". The 2020 file loses on its date, and neither loser is opened.
    EXPECT_EQ(base_names(read_files()), std::vector<std::string>{"a@2021-06-30.yin"});
    // The parser is told the format by this flag, so it has to follow the extension of the chosen
    // file.
    EXPECT_FALSE(parse_calls().back().isyang);
}

TEST_F(ModLoad, PlainNameBeatsRevisionFilesUntilTheIndexIsReady) {
    put("home/modules/a.yang", yang_text("a", {"2019-01-01"}));
    put("home/modules/a@2021-06-30.yang", yang_text("a", {"2021-06-30"}));
    start();
    qmx_module_t *mod = nullptr;
    ASSERT_EQ(qmxmod_load_module(X("a"), nullptr, nullptr, &mod), NO_ERR);
    // The plain file wins although its own revision, 2019-01-01, is older: without the index
    // nobody compares it with the dated file.
    EXPECT_EQ(base_names(read_files()), std::vector<std::string>{"a.yang"});

    // The registry is emptied so that the module loaded above cannot answer the next request. From
    // here on mod is stale until the next load sets it.
    qmx_registry_cleanup();
    parse_calls().clear();
    ASSERT_EQ(qmxmod_setup_bestmatch(), NO_ERR);
    EXPECT_EQ(parse_calls().size(), 2u) << "the index reads every module file's header once";
    parse_calls().clear();
    ASSERT_EQ(qmxmod_load_module(X("a"), nullptr, nullptr, &mod), NO_ERR);
    ASSERT_NE(mod, nullptr);
    EXPECT_STREQ(to_char(mod->version), "2021-06-30");
    // Just the last read is checked, because the load may look at other files before it settles.
    // The emptiness check guards the call of back().
    const auto read = base_names(read_files());
    ASSERT_FALSE(read.empty());
    EXPECT_EQ(read.back(), "a@2021-06-30.yang");
}

TEST_F(ModLoad, RevisionAskedForIsFoundThroughThePlainNameOnlyWhenItMatches) {
    put("home/modules/a.yang", yang_text("a", {"2021-06-30"}));
    start();
    qmx_module_t *mod = nullptr;
    // The file name carries no date, so the revision inside the file has to decide.
    EXPECT_EQ(qmxmod_load_module(X("a"), X("2021-06-30"), nullptr, &mod), NO_ERR);
    qmx_registry_cleanup();
    EXPECT_EQ(qmxmod_load_module(X("a"), X("2020-02-02"), nullptr, &mod), ERR_MODULE_NOT_FOUND);
}

TEST_F(ModLoad, NameWithSeparatorIsAYinFileSpecForTheLibrarysOwnCallers) {
    put("cwd/dir/a", yin_text("a", {}));
    start();
    qmx_module_t *mod = nullptr;
    ASSERT_EQ(qmxmod_load_module(X("dir/a"), nullptr, nullptr, &mod), NO_ERR);
    // A file spec is tried once as it stands, relative to the current folder, with no search
    // through the roots.
    ASSERT_EQ(parse_calls().size(), 1u);
    EXPECT_EQ(parse_calls()[0].spec, "dir/a");
    EXPECT_FALSE(parse_calls()[0].isyang);
    ASSERT_NE(mod, nullptr);
    EXPECT_STREQ(to_char(mod->name), "a");

    put("cwd/b.yang", yang_text("b", {}));
    // A file extension makes the name a file spec too, even without a separator, and here it also
    // selects the YANG format.
    ASSERT_EQ(qmxmod_load_module(X("b.yang"), nullptr, nullptr, &mod), NO_ERR);
    EXPECT_TRUE(parse_calls().back().isyang);
    // No search took place, so the answer is the missing file itself and not ERR_MODULE_NOT_FOUND.
    EXPECT_EQ(qmxmod_load_module(X("missing.yang"), nullptr, nullptr, &mod), ERR_MISSING_FILE);
}

TEST_F(ModLoad, CvsAndHiddenFoldersAreNeverEntered) {
    put("home/modules/CVS/b.yang", yang_text("b", {}));
    put("home/modules/.git/b.yang", yang_text("b", {}));
    put("home/modules/CVS/b@2021-01-01.yang", yang_text("b", {"2021-01-01"}));
    start();
    qmx_module_t *mod = nullptr;
    EXPECT_EQ(qmxmod_load_module(X("b"), nullptr, nullptr, &mod), ERR_MODULE_NOT_FOUND);
    EXPECT_EQ(qmxmod_load_module(X("b"), X("2021-01-01"), nullptr, &mod), ERR_MODULE_NOT_FOUND);
    // Every file in the tree at this point lies in a skipped folder, so an empty list shows that
    // none was even opened.
    EXPECT_TRUE(read_files().empty());

    // The counterpart: the same module two ordinary folders down is found, so the failures above
    // were due to the folder names and not to the depth.
    put("home/modules/sub/deeper/b.yang", yang_text("b", {}));
    EXPECT_EQ(qmxmod_load_module(X("b"), nullptr, nullptr, &mod), NO_ERR);
    EXPECT_EQ(read_files(), std::vector<std::string>{p("home/modules/sub/deeper/b.yang")});
}

TEST_F(ModLoad, StartFolderEqualToHomeIsSearchedOnce) {
    // Home and start folder now name the same place, so two search roots lead to the same
    // candidate path.
    set_env("PWD", p("home"));
    start();
    qmxmod_set_subdirs(false);  // each root is then tried by name, so the calls show every root
    qmx_module_t *mod = nullptr;
    EXPECT_EQ(qmxmod_load_module(X("nothere"), nullptr, nullptr, &mod), ERR_MODULE_NOT_FOUND);
    int home_tries = 0;
    for (const auto &c : parse_calls()) {
        // The comparison yields 0 or 1, so the sum counts how often this exact path was tried.
        home_tries += c.spec == p("home") + "/modules/nothere.yang";
    }
    EXPECT_EQ(home_tries, 1);
}

TEST_F(ModLoad, IetfNetconfIsAnsweredByTheRegisteredBaseModuleWithoutFileAccess) {
    // This file would be found by an ordinary search, so the empty call list below shows that no
    // search ran.
    put("cwd/ietf-netconf.yang", yang_text("ietf-netconf", {}));
    start();
    qmxmod_test::FileHeader h;
    h.name = "riro-vazaduv";
    qmx_module_t *base = qmxmod_test::make_module(h, "/nowhere/riro-vazaduv.yang");
    // From here the registry holds the module and its cleanup releases it, so the test must not
    // free it.
    ASSERT_EQ(qmx_add_to_registry(base), NO_ERR);
    qmx_module_t *mod = nullptr;
    ASSERT_EQ(qmxmod_load_module(X("ietf-netconf"), nullptr, nullptr, &mod), NO_ERR);
    // The caller gets the registered module itself, not a copy under the name it asked for.
    EXPECT_EQ(mod, base);
    EXPECT_TRUE(parse_calls().empty());
    // Only reading headers asks for the file itself.
    qmxmod_search_result_t *sr = qmxmod_find_module(X("ietf-netconf"), nullptr);
    ASSERT_NE(sr, nullptr);
    EXPECT_STREQ(to_char(sr->module), "ietf-netconf");
    // Unlike a record from the index, this one belongs to the caller.
    qmxmod_free_search_result(sr);
}

TEST_F(ModLoad, AModuleThatFailsInTheFirstRootEndsTheSearch) {
    put("cwd/c.yang", yang_text("c", {}, "  syntax-error\n"));
    put("home/modules/c.yang", yang_text("c", {}));
    start();
    status_t res = NO_ERR;
    yang_pcb_t *pcb = qmxmod_load_module_ex(X("c"), nullptr, true, false, false, false, nullptr, &res);
    // A block comes back even though the load failed; the outcome is told by res alone.
    ASSERT_NE(pcb, nullptr);
    EXPECT_EQ(res, ERR_WRONG_TOKEN_TYPE);
    // The intact copy below home is never read. A broken file ends the search, so that another
    // copy cannot silently take its place.
    EXPECT_EQ(read_files(), std::vector<std::string>{"c.yang"});
    // The failure is also noted in the block under the module's name, where later imports can find
    // it.
    yang_node_t *failed = find_failed_module(pcb, X("c"), nullptr);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->res, ERR_WRONG_TOKEN_TYPE);
    yang_free_pcb(pcb);
}

TEST_F(ModLoad, NamesFromServersAndImportsNeverNameAFile) {
    // This file and the next would both parse, so if a name from the table got through, it would
    // meet a readable file and not just fail for lack of one.
    put("cwd/x.yang", yin_text("x", {}));
    put("x", yin_text("x", {}));  // what "../x" would reach from the current folder
    start();
    // Each row is bad in one of its two parts: a path in the name, a path in the revision, a date
    // that is too short, or a date with a letter before it.
    struct Case {
        const char *name;
        const char *revision;
    } cases[] = {{"../x", nullptr},      {"/etc/x", nullptr}, {"x", "../../x"},
                 {"x.yang/..", nullptr}, {"x", "2021-13"},    {"x", "x2021-01-01"}};
    dlq_hdr_t sessionQ;
    dlq_hdr_t skipQ;
    dlq_createSQue(&sessionQ);
    dlq_createSQue(&skipQ);
    for (const auto &c : cases) {
        qmx_module_t *mod = nullptr;
        EXPECT_EQ(qmxmod_autoload_module(X(c.name), X(c.revision), nullptr, &sessionQ, &skipQ, &mod),
                  ERR_INVALID_NAME)
            << c.name;
        // A new block for each row keeps the failure list free of entries from earlier rows.
        yang_pcb_t *pcb = yang_new_pcb();
        for (uint32_t ptyp : {YANG_PT_IMPORT, YANG_PT_INCLUDE}) {
            EXPECT_EQ(qmxmod_load_import_module(X(c.name), X(c.revision), pcb, ptyp, nullptr, &mod),
                      ERR_INVALID_NAME)
                << c.name;
        }
        // The refusal is recorded under the name and revision exactly as they were given,
        // malformed or not.
        yang_node_t *failed = find_failed_module(pcb, X(c.name), X(c.revision));
        ASSERT_NE(failed, nullptr) << c.name;
        EXPECT_EQ(failed->res, ERR_INVALID_NAME);
        yang_free_pcb(pcb);
    }
    // The message is evaluated only when the check fails, and then the list has a first element to
    // read.
    EXPECT_TRUE(parse_calls().empty()) << parse_calls().front().spec;

    // The library's own caller may still name the file.
    qmx_module_t *mod = nullptr;
    // The current folder is cwd, so "../x" reaches the file x at the root of the tree.
    EXPECT_EQ(qmxmod_load_module(X("../x"), nullptr, nullptr, &mod), NO_ERR);
    ASSERT_EQ(parse_calls().size(), 1u);
    EXPECT_EQ(parse_calls()[0].spec, "../x");
}

TEST_F(ModLoad, AFailedImportIsAnsweredFromTheListWithoutSearchingAgain) {
    start();
    yang_pcb_t *pcb = yang_new_pcb();
    qmx_module_t *mod = nullptr;
    EXPECT_EQ(qmxmod_load_import_module(X("gone"), nullptr, pcb, YANG_PT_IMPORT, nullptr, &mod),
              ERR_MODULE_NOT_FOUND);
    const size_t tries = parse_calls().size();
    // Without a real search the first time, the equal counts further down would prove nothing.
    EXPECT_GT(tries, 0u);
    EXPECT_EQ(qmxmod_load_import_module(X("gone"), nullptr, pcb, YANG_PT_IMPORT, nullptr, &mod),
              ERR_MODULE_NOT_FOUND);
    // The second request was answered from the failure noted in the block, so the parser saw no
    // further call.
    EXPECT_EQ(parse_calls().size(), tries);
    yang_free_pcb(pcb);
}

TEST_F(ModLoad, ImportsAreLoadedAsUnloadableModulesAndRegisteredOnesReused) {
    put("tesk/modules/imp.yang", yang_text("imp", {"2020-05-05"}));
    start();
    yang_pcb_t *pcb = yang_new_pcb();
    qmx_module_t *mod = nullptr;
    ASSERT_EQ(qmxmod_load_import_module(X("imp"), nullptr, pcb, YANG_PT_IMPORT, nullptr, &mod), NO_ERR);
    ASSERT_NE(mod, nullptr);
    EXPECT_TRUE(qmx_mod_unloadable(mod));
    // The import uses the same block as the module that imports it, so whatever revision it sets
    // there must not leak into the rest of the load.
    EXPECT_EQ(pcb->revision, nullptr) << "the block's revision is restored";
    const size_t tries = parse_calls().size();
    qmx_module_t *again = nullptr;
    // The first request left the revision open and this one names it. The registered module has
    // that revision, so it satisfies both.
    ASSERT_EQ(qmxmod_load_import_module(X("imp"), X("2020-05-05"), pcb, YANG_PT_IMPORT, nullptr, &again),
              NO_ERR);
    EXPECT_EQ(again, mod);
    EXPECT_EQ(parse_calls().size(), tries);
    yang_free_pcb(pcb);
}

TEST_F(ModLoad, AutoloadGoesIntoTheSessionQueue) {
    put("home/modules/s.yang", yang_text("s", {}));
    start();
    dlq_hdr_t sessionQ;
    dlq_hdr_t skipQ;
    dlq_createSQue(&sessionQ);
    dlq_createSQue(&skipQ);
    qmx_module_t *mod = nullptr;
    ASSERT_EQ(qmxmod_autoload_module(X("s"), nullptr, nullptr, &sessionQ, &skipQ, &mod), NO_ERR);
    EXPECT_EQ(dlq_firstRec<qmx_module_t>(&sessionQ), mod);
    // A session's module must stay out of the registry, where other users of the library would
    // find it.
    EXPECT_EQ(qmx_find_module(X("s"), nullptr), nullptr);
    // The registry cleanup in TearDown() does not reach this queue, so the test frees its modules
    // itself.
    while (auto *m = dlq_dequeRec<qmx_module_t>(&sessionQ)) {
        qmx_free_module(m);
    }
}

TEST_F(ModLoad, SubmoduleWhereAModuleIsExpectedAndMissingArguments) {
    put("home/modules/sub.yang", "submodule sub {\n  belongs-to a;\n}\n");
    start();
    qmx_module_t *mod = nullptr;
    EXPECT_EQ(qmxmod_load_module(X("sub"), nullptr, nullptr, &mod), ERR_EXPECTING_MODULE);
    EXPECT_EQ(qmxmod_load_module(nullptr, nullptr, nullptr, &mod), ERR_MISSING_PARAMETER);
    EXPECT_EQ(qmxmod_load_import_module(X("x"), nullptr, nullptr, YANG_PT_IMPORT, nullptr, &mod),
              ERR_MISSING_PARAMETER);
    dlq_hdr_t devQ;
    dlq_createSQue(&devQ);
    EXPECT_EQ(qmxmod_load_deviation(nullptr, &devQ), ERR_MISSING_PARAMETER);
    // A deviation has to be a module as well, so the same file is refused here with the same
    // error.
    EXPECT_EQ(qmxmod_load_deviation(X("sub"), &devQ), ERR_EXPECTING_MODULE);
}

TEST_F(ModLoad, TheBuiltInParserLoadsAFoundFile) {
    put("home/modules/real.yang", yang_text("real", {}));
    start();
    // Passing null selects the built-in parser. TearDown() puts back the entry that was in place
    // before the test.
    yang_set_parse_entry(nullptr);  // the YANG compiler, not the fixture's stand-in
    qmx_module_t *mod = nullptr;
    EXPECT_EQ(qmxmod_load_module(X("real"), nullptr, nullptr, &mod), NO_ERR);
    ASSERT_NE(mod, nullptr);
    EXPECT_STREQ(to_char(mod->name), "real");
    EXPECT_EQ(qmxmod_load_module(X("unreal"), nullptr, nullptr, &mod), ERR_MODULE_NOT_FOUND);
}

TEST_F(ModLoad, AlternatePathComesFirstAndTheDiffLoadClearsIt) {
    put("alt/d.yang", yang_text("d", {"2022-02-02"}));
    put("home/modules/d.yang", yang_text("d", {"2001-01-01"}));
    start();
    status_t res = NO_ERR;
    const std::string alt = p("alt");
    yang_pcb_t *pcb = qmxmod_load_module_diff(X("d"), nullptr, true, alt.c_str(), nullptr, &res);
    ASSERT_EQ(res, NO_ERR);
    ASSERT_NE(pcb->top, nullptr);
    // Both folders hold a plain d.yang, so the revision tells which of them was read.
    EXPECT_STREQ(to_char(pcb->top->version), "2022-02-02");
    // The alternate path applies to this one load and must not steer later searches.
    EXPECT_EQ(qmxmod_get_altpath(), nullptr);
    yang_free_pcb(pcb);
}

TEST_F(ModLoad, AMountPointsLoadKeepsItsOwnSavedDeviations) {
    put("home/modules/mm.yang", yang_text("mm", {}));
    start();
    sm_rootcb_t root{};
    dlq_createSQue(&root.savedevQ);
    dlq_hdr_t callerQ;
    dlq_createSQue(&callerQ);
    qmx_set_sm_rootcb(&root);
    status_t res = NO_ERR;
    yang_pcb_t *pcb = qmxmod_load_module_ex(X("mm"), nullptr, true, false, false, false, &callerQ, &res);
    // Reset before the first assertion, because ASSERT_NE may leave the test early and root lives
    // on its stack.
    qmx_set_sm_rootcb(nullptr);
    ASSERT_NE(pcb, nullptr);
    EXPECT_EQ(res, NO_ERR);
    EXPECT_EQ(pcb->rootcb, &root);
    // The queue of the mount point takes precedence over the one passed as an argument.
    EXPECT_EQ(pcb->savedevQ, &root.savedevQ);
    yang_free_pcb(pcb);
    pcb = qmxmod_load_module_ex(X("mm"), nullptr, true, false, false, false, &callerQ, &res);
    // With no mount point set, the argument counts again, so the choice is made anew for each
    // load.
    EXPECT_EQ(pcb->savedevQ, &callerQ);
    yang_free_pcb(pcb);
}

TEST_F(ModLoad, KeepGoingLoadHandsItsImportsToTheTopModuleInOrder) {
    put("home/modules/top.yang",
        yang_text("top", {}, "  import b@2020-01-01;\n  import a;\n  import b@2019-01-01;\n  import a;\n"));
    start();
    status_t res = NO_ERR;
    // The fifth argument, true only here among these tests, asks for the load that keeps going.
    yang_pcb_t *pcb = qmxmod_load_module_ex(X("top"), nullptr, true, false, true, false, nullptr, &res);
    ASSERT_NE(pcb, nullptr);
    ASSERT_EQ(res, NO_ERR);
    std::vector<std::string> kept;
    for (auto *imp = dlq_firstRec<yang_import_ptr_t>(&pcb->top->saveimpQ); imp; imp = dlq_nextRec(imp)) {
        kept.push_back(std::string(to_char(imp->modname)) + "@" +
                       (imp->revision ? to_char(imp->revision) : ""));
    }
    // The file imports b@2020-01-01, a, b@2019-01-01 and a. The kept list is sorted by name and
    // then by revision, with no revision first. Both entries for b stay because their revisions
    // differ, while the repeated a is a true duplicate.
    EXPECT_EQ(kept, (std::vector<std::string>{"a@", "b@2019-01-01", "b@2020-01-01"}));
    EXPECT_EQ(dlq_count(&pcb->allimpQ), 1u) << "the second 'a' stays with the block";
    yang_free_pcb(pcb);
}

TEST(ModLoadTry, CandidateAnswersDecideWhetherTheSearchEnds) {
    // Table of parser answers: missing files and other revisions let the search go on.
    struct Case {
        status_t answer;
        qmxmod_cand_kind_t kind;
        // A missing file becomes NO_ERR for a searched candidate, since other places remain to be
        // tried, but stays an error for a file spec, which has no alternative.
        status_t want;
        // True means that the search is over, not that it succeeded: a file that exists but does
        // not parse sets it too.
        bool found;
    } cases[] = {
        {ERR_MISSING_FILE, QMXMOD_CAND_YANG, NO_ERR, false},
        {ERR_XML_READER_START_FAILED, QMXMOD_CAND_YIN, NO_ERR, false},
        {ERR_MISSING_FILE, QMXMOD_CAND_YANG_SPEC, ERR_MISSING_FILE, false},
        {ERR_WRONG_VERSION, QMXMOD_CAND_YIN_SPEC, NO_ERR, false},
        {ERR_WRONG_VERSION, QMXMOD_CAND_YANG, NO_ERR, false},
        {NO_ERR, QMXMOD_CAND_YANG, NO_ERR, true},
        {ERR_WRONG_TOKEN_TYPE, QMXMOD_CAND_YIN_SPEC, ERR_WRONG_TOKEN_TYPE, true},
    };
    // Static storage lets the lambda below use the variable without a capture, which it needs to
    // convert to a plain function pointer.
    static status_t answer;
    yang_parse_entry_t old =
        yang_set_parse_entry([](const xmlChar *, yang_pcb_t *, uint32_t, boolean) { return answer; });
    yang_pcb_t *pcb = yang_new_pcb();
    for (const auto &c : cases) {
        answer = c.answer;
        // Filled anew in each round because the call may write the candidate's path into it.
        char buf[QMXMOD_MAX_PATHLEN] = "x.yang";
        // Starts as the opposite of the expected value, so a call that never sets it fails the
        // check.
        boolean found = !c.found;
        // Relies on the order of the enumeration, in which the file spec kinds follow the searched
        // ones. For a spec the buffer already holds the path and no module name is passed.
        const bool spec = c.kind >= QMXMOD_CAND_YANG_SPEC;
        EXPECT_EQ(try_module(buf, sizeof(buf), nullptr, nullptr, spec ? nullptr : X("x"), nullptr, c.kind,
                             spec, &found, pcb, YANG_PT_TOP),
                  c.want)
            << c.answer << " kind " << c.kind;
        EXPECT_EQ(found, c.found) << c.answer << " kind " << c.kind;
    }
    // "longname" alone fills all 8 bytes and leaves no room for its terminator, let alone an
    // extension.
    char small[8] = "";
    boolean found = true;
    EXPECT_EQ(try_module(small, sizeof(small), nullptr, nullptr, X("longname"), nullptr, QMXMOD_CAND_YANG,
                         false, &found, pcb, YANG_PT_TOP),
              ERR_SYS_BUFFER_OVERFLOW_ERROR);
    // An overflow must also clear the flag, which was set to true before the call.
    EXPECT_FALSE(found);
    yang_free_pcb(pcb);
    // This test has no fixture to restore the parser, and later tests would otherwise run with the
    // lambda.
    yang_set_parse_entry(old);
}

}  // namespace
