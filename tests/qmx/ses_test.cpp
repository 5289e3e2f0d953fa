// Session control block: creation defaults, the internal session, freeing what it owns.

#include "ses.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "support/test_util.h"

namespace {

using tesk_test::S;

TEST(SesTest, InternalSessionDefaults) {
    // Declared before everything else, so it is destroyed last and compares allocations only after
    // the session is gone.
    tesk_test::AllocBalance balance;
    ses_scb_t *scb = ses_new_internal_scb();
    ASSERT_NE(scb, nullptr);
    EXPECT_EQ(scb->type, SES_TYP_INTERNAL);
    EXPECT_EQ(scb->sid, 0u);
    EXPECT_EQ(scb->state, SES_ST_IDLE);
    EXPECT_EQ(scb->mode, SES_MODE_XML);
    EXPECT_EQ(S(scb->username), "superuser");
    EXPECT_EQ(scb->cache_timeout, 1u);
    EXPECT_EQ(scb->protocol, QMX_PROTO_NETCONF10);
    EXPECT_EQ(scb->indent, 2);
    EXPECT_EQ(scb->linesize, 72u);
    EXPECT_EQ(scb->withdef, QMX_WITHDEF_EXPLICIT);
    EXPECT_EQ(scb->out_encoding, QMX_DISPLAY_MODE_XML);
    ASSERT_NE(scb->start_time, nullptr);
    EXPECT_EQ(std::strlen(reinterpret_cast<const char *>(scb->start_time)), 20u);
    ses_free_scb(scb);
}

TEST(SesTest, FreeClosesDescriptorAndFileAndReportsManagerBlock) {
    tesk_test::AllocBalance balance;
    tesk_test::TempDir dir;
    ses_scb_t *scb = ses_new_scb();
    ASSERT_NE(scb, nullptr);
    scb->fd = ::open(dir.file("fd").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GT(scb->fd, 0);
    // The number is kept aside because the session that holds it is freed before the check.
    const int fd = scb->fd;
    scb->fp = std::fopen(dir.file("out").c_str(), "w");
    ASSERT_NE(scb->fp, nullptr);
    // The manager block is not the session's to free. A local variable stands in its place, so the
    // free may only report that it is still attached.
    int mgr = 0;
    scb->mgrcb = &mgr;
    tesk_test::LogCapture log(LOG_DEBUG_DEBUG3);
    ses_free_scb(scb);
    EXPECT_TRUE(log.contains("scb->mgrcb not cleaned before ses_free_scb"));
    EXPECT_TRUE(log.contains("ses: free scb: none@none sid: 0"));
    // F_GETFD fails on a number that is no longer open, which proves the close without using the
    // file.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the descriptor was closed";
    ses_free_scb(nullptr);
}

TEST(SesTest, AllocationFailureLeavesNothing) {
    tesk_test::AllocBalance balance;
    // Each of the first three allocations is refused in turn. All three must give null, so
    // creating an internal session needs at least three, and whatever succeeded earlier has to be
    // released again.
    for (uint32_t n = 1; n <= 3; ++n) {
        qmx_mem_fail_nth(n);
        ses_scb_t *scb = ses_new_internal_scb();
        qmx_mem_fail_off();
        EXPECT_EQ(scb, nullptr) << n;
        ses_free_scb(scb);
    }
}

TEST(SesTest, StateNames) {
    EXPECT_EQ(S(ses_state_name(SES_ST_IDLE)), "idle");
    EXPECT_EQ(S(ses_state_name(SES_ST_SHUTDOWN_REQ)), "shutdown-requested");
    tesk_test::LogCapture log(LOG_DEBUG_WRITE);
    // The value 9 lies outside the known states: the caller gets "--", never null, and the log
    // records an internal error.
    EXPECT_EQ(S(ses_state_name(static_cast<ses_state_t>(9))), "--");
    EXPECT_TRUE(log.contains("INTERNAL"));
}

// A refused protocol leaves the session usable: the valid value set right after it is the one read
// back.
TEST(SesTest, ProtocolIsStoredButNeverNone) {
    ses_scb_t *scb = ses_new_internal_scb();
    ASSERT_NE(scb, nullptr);
    EXPECT_EQ(ses_set_protocol(scb, QMX_PROTO_NONE), ERR_INVALID_VALUE);
    EXPECT_EQ(ses_set_protocol(scb, QMX_PROTO_TCONTROL), NO_ERR);
    EXPECT_EQ(ses_get_protocol(scb), QMX_PROTO_TCONTROL);
    EXPECT_EQ(ses_set_protocol(nullptr, QMX_PROTO_NETCONF11), ERR_MISSING_PARAMETER);
    ses_free_scb(scb);
}

TEST(SesTest, FileOverrideOpensOnceAndClosesOnClear) {
    tesk_test::TempDir dir;
    ses_scb_t *scb = ses_new_internal_scb();
    ASSERT_NE(scb, nullptr);
    const std::string path = dir.file("out.txt");
    // The directory does not exist, so the open fails. The session must not count as overridden
    // afterwards, or the next call would report the file as in use.
    EXPECT_EQ(ses_set_file_override(scb, dir.file("no/such/out.txt").c_str(), false),
              ERR_SYS_CANNOT_OPEN_FILE);
    ASSERT_EQ(ses_set_file_override(scb, path.c_str(), false), NO_ERR);
    // One override at a time: a second one is refused, even for the same path, until the first is
    // cleared.
    EXPECT_EQ(ses_set_file_override(scb, path.c_str(), true), ERR_RESOURCE_IN_USE);
    ses_put_str(scb, tesk_test::X("abc"));
    // Clearing closes the stream, which flushes it, so the file can be read back while the session
    // still lives.
    ses_clear_file_override(scb);
    EXPECT_EQ(scb->fp, nullptr);
    ses_clear_file_override(scb);  // nothing left to close
    FILE *fp = std::fopen(path.c_str(), "r");
    ASSERT_NE(fp, nullptr);
    char buf[8] = {};
    // At most 7 of the 8 zeroed bytes are filled, which keeps the text terminated for the
    // comparison below.
    EXPECT_EQ(std::fread(buf, 1, sizeof buf - 1, fp), 3u);
    std::fclose(fp);
    EXPECT_STREQ(buf, "abc");
    ses_free_scb(scb);
}

}  // namespace
