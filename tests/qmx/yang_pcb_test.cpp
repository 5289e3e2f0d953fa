// Parser control block, node and import-pointer records, module file names and the parse
// entry.

#include "yang_pcb.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "qmx_mem.h"
#include "support/test_util.h"
#include "xml_util.h"

namespace {

using tesk_test::LogCapture;
using tesk_test::S;
using tesk_test::X;

// The builder that allocates and the one that fills a caller's buffer must agree on every row. An
// empty revision and a null one both leave out the "@" part, so "a" with "" becomes "a.yang".
TEST(YangPcb, FileNamesOfModules) {
    tesk_test::AllocBalance balance;
    struct Case {
        const char *name;
        const char *revision;
        bool isyang;
        const char *want;
    } cases[] = {
        {"a", "2020-01-01", true, "a@2020-01-01.yang"},
        {"a", "", true, "a.yang"},
        {"a", nullptr, false, "a.yin"},
        {"ietf-x", "2021-06-30", false, "ietf-x@2021-06-30.yin"},
    };
    for (const auto &c : cases) {
        xmlChar *made = yang_make_filename(X(c.name), X(c.revision), c.isyang);
        EXPECT_EQ(S(made), c.want);
        qmx_mem_free(made);
        // The size counts the terminating zero: "a.yin" has 5 characters, so 6 bytes succeed and 5
        // return the overflow status. The limit under test is this argument, since the array
        // itself has 64 bytes and the longest name needs only 22.
        const uint32_t need = static_cast<uint32_t>(strlen(c.want)) + 1;
        xmlChar buf[64];
        EXPECT_EQ(yang_copy_filename(X(c.name), X(c.revision), buf, need, c.isyang), NO_ERR) << c.want;
        EXPECT_EQ(S(buf), c.want);
        EXPECT_EQ(yang_copy_filename(X(c.name), X(c.revision), buf, need - 1, c.isyang),
                  ERR_SYS_BUFFER_OVERFLOW_ERROR)
            << c.want;
    }
    xmlChar *sid = yang_make_sid_filename(X("m"), X("2020-01-01"));
    EXPECT_EQ(S(sid), "m@2020-01-01.sid");
    qmx_mem_free(sid);
}

// The suffix alone is not enough: ".yang" has nothing before the dot and "ayang" has no dot, so
// both are refused.
TEST(YangPcb, ExtensionTestsNeedANameBeforeTheDot) {
    EXPECT_TRUE(yang_fileext_is_yang(X("a.yang")));
    EXPECT_FALSE(yang_fileext_is_yang(X(".yang")));
    EXPECT_FALSE(yang_fileext_is_yang(X("ayang")));
    EXPECT_TRUE(yang_fileext_is_yin(X("a.yin")));
    EXPECT_FALSE(yang_fileext_is_yin(X("a.yang")));
    EXPECT_TRUE(yang_fileext_is_xml(X("x.xml")));
    EXPECT_TRUE(yang_fileext_is_json(X("x.json")));
    EXPECT_FALSE(yang_fileext_is_json(X(".json")));
}

TEST(YangPcb, FileSpecInfoAndModuleRevisionSplit) {
    tesk_test::AllocBalance balance;
    struct Case {
        const char *spec;
        status_t res;
        const char *name;
        const char *revision;
        bool isyang;
    } cases[] = {
        {"/m/a@2020-01-01.yang", NO_ERR, "a", "2020-01-01", true},
        {"dir/a.yin", NO_ERR, "a", nullptr, false},
        {"a@.yang", ERR_INVALID_VALUE, nullptr, nullptr, true},
        {"/m/.yang", ERR_INVALID_VALUE, nullptr, nullptr, true},
        {"a.txt", ERR_INVALID_VALUE, nullptr, nullptr, true},
        {"x.yang/a.txt", ERR_INVALID_VALUE, nullptr, nullptr, true},
    };
    for (const auto &c : cases) {
        // Both pointers start null for each row, so a refused file spec must leave them null to
        // match "<null>". On success they hold strings the caller releases.
        xmlChar *name = nullptr;
        xmlChar *rev = nullptr;
        // Starts as the opposite of the expected value, so a successful call that forgets to set
        // it fails the check below.
        boolean isyang = !c.isyang;
        EXPECT_EQ(yang_extract_filespec_info(X(c.spec), &name, &rev, &isyang), c.res) << c.spec;
        EXPECT_EQ(S(name), c.name ? c.name : "<null>") << c.spec;
        EXPECT_EQ(S(rev), c.revision ? c.revision : "<null>") << c.spec;
        // The flag has no expected value when the call fails; the true in those rows is never
        // compared.
        if (c.res == NO_ERR) {
            EXPECT_EQ(isyang, c.isyang) << c.spec;
        }
        qmx_mem_free(name);
        qmx_mem_free(rev);
    }
    uint32_t at = 0;
    // The position is the index of the "@": in "mod@2020-01-01" it follows three characters, hence
    // 3.
    EXPECT_EQ(yang_split_module_revision(X("mod@2020-01-01"), &at), 1);
    EXPECT_EQ(at, 3u);
    // Text with a file extension, a directory separator, a leading "$" or "~", or no "@" at all is
    // not a module and revision pair and gives 0. The position is not checked for these.
    for (const char *no :
         {"mod@2020-01-01.yang", "mod@2020-01-01.yin", "dir/m@1", "$V@1", "~u@1", "mod", ""}) {
        EXPECT_EQ(yang_split_module_revision(X(no), &at), 0) << no;
    }
    // A null string gives a negative result, distinct from the 0 of text that does not split.
    EXPECT_EQ(yang_split_module_revision(nullptr, &at), -23);
}

TEST(YangPcb, NodeAndImportPointerRecords) {
    tesk_test::AllocBalance balance;
    dlq_hdr_t que;
    dlq_createSQue(&que);
    yang_node_t *node = yang_new_node();
    // The node takes over this heap copy and the module set as submod: nothing below frees them by
    // hand, so cleaning the queue has to. The name is a string literal and must not be freed.
    node->failed = xml_strdup(X("gone"));
    node->res = ERR_MODULE_NOT_FOUND;
    node->name = X("gone");
    node->submod = qmx_new_module();
    dlq_enque(&node->qhdr, &que);
    {
        LogCapture log(LOG_DEBUG_DEBUG3);
        yang_dump_nodeQ(&que, "failed");
        EXPECT_EQ(log.text(), "\nfailed Q:\nNode gone res: module not found \n");
    }
    yang_clean_nodeQ(&que);
    EXPECT_TRUE(dlq_isEmpty(&que));

    yang_import_ptr_t *imp = yang_new_import_ptr(X("m"), X("p"), X("2020-01-01"), nullptr, nullptr);
    ASSERT_NE(imp, nullptr);
    dlq_enque(&imp->qhdr, &que);
    EXPECT_EQ(yang_find_import_ptr(&que, X("m")), imp);
    EXPECT_EQ(yang_find_import_ptr(&que, X("n")), nullptr);
    // This releases the record as well as emptying the queue, so imp must not be used afterwards.
    yang_clean_import_ptrQ(&que);
    EXPECT_EQ(yang_compare_revision_dates(X("2020-01-01"), X("2021-01-01")) < 0, true);
    // A missing first date compares as equal instead of sorting before the other.
    EXPECT_EQ(yang_compare_revision_dates(nullptr, X("2021-01-01")), 0);
}

TEST(YangPcb, ControlBlockFreesOnlyWhatItOwns) {
    tesk_test::AllocBalance balance;
    // A module read for its header only belongs to the block.
    yang_pcb_t *pcb = yang_new_pcb();
    ASSERT_NE(pcb, nullptr);
    pcb->searchmode = true;
    pcb->top = qmx_new_module();
    pcb->top->ismod = true;
    // No pointer to either queued record is kept, so freeing the block is the only way they are
    // released.
    dlq_enque(&yang_new_import_ptr(X("i"), nullptr, nullptr, nullptr, nullptr)->qhdr, &pcb->allimpQ);
    dlq_enque(&yang_new_node()->qhdr, &pcb->failedQ);
    yang_free_pcb(pcb);

    // A module the block found in the registry is never freed with it.
    qmx_module_t *found = qmx_new_module();
    // This module outlives the second block and is handed to the third, so if yang_free_pcb
    // released it here, the steps below would work on freed memory.
    found->ismod = true;
    pcb = yang_new_pcb();
    pcb->searchmode = true;
    pcb->top = found;
    pcb->topfound = true;
    yang_free_pcb(pcb);

    // Before a retry the block drops a top module marked as its own.
    pcb = yang_new_pcb();
    pcb->top = found;
    // Here searchmode and topfound stay unset, so the flag alone marks the module as the block's
    // to free. Clearing top afterwards keeps the final yang_free_pcb from releasing it a second
    // time.
    pcb->freetop = true;
    yang_pcb_free_top(pcb);
    EXPECT_EQ(pcb->top, nullptr);
    yang_set_in_yangdata(pcb, true);
    EXPECT_TRUE(yang_is_in_yangdata(pcb));
    yang_free_pcb(pcb);
    yang_free_pcb(nullptr);
}

TEST(YangPcb, TheBuiltInEntryIsTheModuleParser) {
    tesk_test::AllocBalance balance;
    tesk_test::TempDir tmp;
    const std::string good = tmp.file("m.yang");
    tesk_test::write_file(good, "module m { namespace \"urn:m\"; prefix m; revision 2020-01-01; }");
    const std::string bad = tmp.file("n.yang");
    tesk_test::write_file(bad, "module n {}");
    // The setter returns the entry it replaces. The first call saves the one in force for the
    // restore at the end, and the second shows that null is now stored, which selects the built-in
    // parser.
    yang_parse_entry_t old = yang_set_parse_entry(nullptr);
    EXPECT_EQ(yang_set_parse_entry(nullptr), nullptr);
    // The second file has neither namespace nor prefix, so it ends in ERR_DATA_MISSING, yet its
    // module must still be left in top with its name set.
    for (const auto &[file, want, name] :
         {std::tuple{good, NO_ERR, "m"}, std::tuple{bad, ERR_DATA_MISSING, "n"}}) {
        yang_pcb_t *pcb = yang_new_pcb();
        pcb->searchmode = true;  // header only: nothing is registered
        {
            LogCapture log(LOG_DEBUG_ERROR);
            EXPECT_EQ(yang_parse_from_filespec(X(file.c_str()), pcb, YANG_PT_TOP, true), want) << file;
        }
        ASSERT_NE(pcb->top, nullptr);
        EXPECT_EQ(S(pcb->top->name), name);
        // This file was never written to the temporary directory, so the lookup itself fails, even
        // on a block that has already parsed a file.
        EXPECT_EQ(yang_parse_from_filespec(X(tmp.file("none.yang").c_str()), pcb, YANG_PT_TOP, true),
                  ERR_MISSING_FILE);
        yang_free_pcb(pcb);
    }
    // The entry is shared beyond this test, so the saved one is put back for whatever runs next.
    yang_set_parse_entry(old);
}

}  // namespace
