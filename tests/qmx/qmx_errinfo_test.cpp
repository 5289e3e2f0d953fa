/*
 * Checks who owns the texts in error records. An errinfo record owns its four strings, so
 * cleaning, freeing and copying must release or duplicate each of them, while an errmsg record
 * only points at text that belongs to the caller. Ownership is measured as the difference in the
 * global free counter around a call, and the fixture adds an allocation balance around each test.
 */
#include "qmx_errinfo.h"

#include <gtest/gtest.h>

#include <string>

#include "qmx_mem.h"
#include "support/test_util.h"
#include "xml_util.h"

namespace {

using tesk_test::S;
using tesk_test::X;

class ErrinfoTest : public ::testing::Test {
protected:
    // Being a fixture member, it is built before the test body and destroyed after it, so each
    // body must release what it allocates.
    tesk_test::AllocBalance balance_;
};

TEST_F(ErrinfoTest, NewIsZeroFilledAndFreeReleasesEverything) {
    qmx_errinfo_t *err = qmx_new_errinfo();
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->descr, nullptr);
    EXPECT_EQ(err->ref, nullptr);
    EXPECT_EQ(err->error_app_tag, nullptr);
    EXPECT_EQ(err->error_message, nullptr);
    EXPECT_FALSE(qmx_errinfo_set(err));
    err->descr = xml_strdup(X("d"));
    err->error_message = xml_strdup(X("m"));
    // The counter is cumulative, so only the difference matters. The two texts left NULL add
    // nothing to it.
    uint32_t frees = qmx_mem_get_free_count();
    qmx_free_errinfo(err);
    EXPECT_EQ(qmx_mem_get_free_count() - frees, 3u);  // two texts and the record
    qmx_free_errinfo(nullptr);
    qmx_clean_errinfo(nullptr);
}

TEST_F(ErrinfoTest, OnlyTagOrMessageCountsAsSet) {
    qmx_errinfo_t err;
    // The record lives on the stack with indeterminate contents, so it must be initialized before
    // its pointers are read or cleaned.
    qmx_init_errinfo(&err);
    EXPECT_FALSE(qmx_errinfo_set(&err));
    err.descr = xml_strdup(X("described"));
    err.ref = xml_strdup(X("RFC 7950"));
    EXPECT_FALSE(qmx_errinfo_set(&err));
    err.error_app_tag = xml_strdup(X("tag"));
    EXPECT_TRUE(qmx_errinfo_set(&err));
    // Cleaning also resets the record, which lets the message be tested alone without another
    // init.
    qmx_clean_errinfo(&err);
    EXPECT_FALSE(qmx_errinfo_set(&err));
    err.error_message = xml_strdup(X("msg"));
    EXPECT_TRUE(qmx_errinfo_set(&err));
    qmx_clean_errinfo(&err);
    EXPECT_FALSE(qmx_errinfo_set(nullptr));
}

TEST_F(ErrinfoTest, CleanTwiceIsHarmless) {
    qmx_errinfo_t err;
    qmx_init_errinfo(&err);
    err.descr = xml_strdup(X("a"));
    err.ref = xml_strdup(X("b"));
    err.error_app_tag = xml_strdup(X("c"));
    err.error_message = xml_strdup(X("d"));
    uint32_t frees = qmx_mem_get_free_count();
    qmx_clean_errinfo(&err);
    EXPECT_EQ(qmx_mem_get_free_count() - frees, 4u);
    EXPECT_EQ(err.descr, nullptr);
    EXPECT_EQ(err.error_message, nullptr);
    // The first clean left the pointers NULL, so the second finds nothing to free and the count
    // stays at four.
    qmx_clean_errinfo(&err);
    EXPECT_EQ(qmx_mem_get_free_count() - frees, 4u);
}

TEST_F(ErrinfoTest, CopyReplacesOnlyTheTextsSetInTheSource) {
    qmx_errinfo_t src;
    qmx_errinfo_t dst;
    qmx_init_errinfo(&src);
    qmx_init_errinfo(&dst);
    // Only the message is set in the source. A NULL source text means "leave the target alone",
    // not "clear it".
    src.error_message = xml_strdup(X("new message"));
    dst.descr = xml_strdup(X("old descr"));
    dst.ref = xml_strdup(X("old ref"));
    dst.error_app_tag = xml_strdup(X("old tag"));
    dst.error_message = xml_strdup(X("old message"));

    EXPECT_EQ(qmx_copy_errinfo(&src, &dst), NO_ERR);
    EXPECT_EQ(S(dst.descr), "old descr");
    EXPECT_EQ(S(dst.ref), "old ref");
    EXPECT_EQ(S(dst.error_app_tag), "old tag");
    EXPECT_EQ(S(dst.error_message), "new message");
    EXPECT_NE(dst.error_message, src.error_message);  // an owned copy

    // All four into an empty record.
    qmx_errinfo_t all;
    qmx_init_errinfo(&all);
    EXPECT_EQ(qmx_copy_errinfo(&dst, &all), NO_ERR);
    EXPECT_EQ(S(all.descr), "old descr");
    EXPECT_EQ(S(all.ref), "old ref");
    EXPECT_EQ(S(all.error_app_tag), "old tag");
    EXPECT_EQ(S(all.error_message), "new message");

    EXPECT_EQ(qmx_copy_errinfo(nullptr, &dst), ERR_MISSING_PARAMETER);
    EXPECT_EQ(qmx_copy_errinfo(&src, nullptr), ERR_MISSING_PARAMETER);
    // The copies are independent, so all three records have to be cleaned, in any order.
    qmx_clean_errinfo(&src);
    qmx_clean_errinfo(&dst);
    qmx_clean_errinfo(&all);
}

TEST_F(ErrinfoTest, ErrmsgBorrowsItsText) {
    const xmlChar *text = X("custom failure");
    qmx_errmsg_t *msg = qmx_new_errmsg(4711, text);
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(msg->errnum, 4711u);
    // Since the pointer is kept, the text must outlive the record; a string literal does. Freeing
    // therefore counts one release, the record itself.
    EXPECT_EQ(msg->msg, text);  // not copied
    uint32_t frees = qmx_mem_get_free_count();
    qmx_free_errmsg(msg);
    EXPECT_EQ(qmx_mem_get_free_count() - frees, 1u);
    EXPECT_EQ(qmx_new_errmsg(1, nullptr), nullptr);
    qmx_free_errmsg(nullptr);
}

}  // namespace
