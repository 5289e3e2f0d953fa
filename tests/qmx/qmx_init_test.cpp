/*
 * Starts and stops the library through qmx_init and qmx_cleanup and checks what each leaves
 * behind. The fixture points HOME at a temporary folder and the module path at the source tree,
 * then each test picks its command-line arguments and reads the outcome from the status, the
 * captured log, the log levels or the allocation counts. Order matters: a start on a library that
 * is already running changes nothing, so a test that wants a second real start must clean up
 * first. The last test checks the version texts and needs no start at all.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "hb_tree.h"
#include "log.h"
#include "log_vendor.h"
#include "qmx_init.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "ses.h"
#include "ses_msg.h"
#include "ses_msg_out.h"
#include "support/test_util.h"
#include "val.h"

namespace {

namespace fs = std::filesystem;
using tesk_test::Argv;
using tesk_test::EnvGuard;
using tesk_test::LogCapture;
using tesk_test::TempDir;

// Without TESK_SOURCE_DIR the path is relative, so it then works only when the tests run from the
// top of the source tree.
std::string source_modules() {
    const char *src = std::getenv("TESK_SOURCE_DIR");
    return src ? (fs::path(src) / "netconf" / "modules").string() : std::string("netconf/modules");
}

// Each test starts the library in a private home with the source tree's modules, and
// always takes it down again.
class QmxInit : public ::testing::Test {
protected:
    // The guards sit behind pointers so that they can be made here, once tmp_ and modules_ exist.
    // Being declared last, they are destroyed first, while the folder that HOME names is still
    // there.
    void SetUp() override {
        home_ = std::make_unique<EnvGuard>("HOME", tmp_.str().c_str());
        modpath_ = std::make_unique<EnvGuard>("DARAREZ_MODPATH", modules_.c_str());
    }
    // Also runs after tests that have already cleaned up, so qmx_cleanup has to tolerate being
    // called on a library that is down.
    void TearDown() override { qmx_cleanup(); }

    status_t start(std::vector<std::string> args = {"prog"}, log_debug_t level = LOG_DEBUG_INFO) {
        // Returns the status without judging it, because several tests expect a failure or accept
        // either result. The argument vector is a local, so it lasts only for the call.
        Argv av(std::move(args));
        return qmx_init(FALSE, TRUE, level, FALSE, TRUE, FALSE, nullptr, av.argc(), av.argv());
    }

    // Start-up that must reach the end.
    void start_fully(std::vector<std::string> args = {"prog"}, log_debug_t level = LOG_DEBUG_INFO) {
        LogCapture log(LOG_DEBUG_INFO);
        ASSERT_EQ(start(std::move(args), level), NO_ERR) << log.text();
    }

    TempDir tmp_;
    std::string modules_ = source_modules();
    std::unique_ptr<EnvGuard> home_;
    std::unique_ptr<EnvGuard> modpath_;
};

TEST_F(QmxInit, StartsWithGenericAndAttributeObjects) {
    start_fully();
    // A failed ASSERT inside start_fully leaves just that helper, not the test, so each caller has
    // to check for it and return by itself.
    if (HasFatalFailure()) {
        return;
    }
    obj_template_t *gens[] = {qmx_get_gen_any(),     qmx_get_gen_struct(), qmx_get_gen_string(),
                              qmx_get_gen_empty(),   qmx_get_gen_root(),   qmx_get_gen_binary(),
                              qmx_get_gen_leaflist()};
    for (obj_template_t *obj : gens) {
        ASSERT_NE(obj, nullptr);
        EXPECT_TRUE(val_obj_is_generic(obj));
    }
    EXPECT_NE(qmx_get_yang_insert(), nullptr);
    EXPECT_NE(qmx_get_yang_key(), nullptr);
    EXPECT_NE(qmx_get_yang_value(), nullptr);

    // Both values are read before the second start, which asks for debug4. If that start parsed
    // its arguments or built anything again, the level, the count or the object pointers would
    // change.
    const uint32_t mallocs = qmx_mem_get_malloc_count();
    const log_debug_t level = log_get_log_level();
    EXPECT_EQ(start({"prog", "--log-level=debug4"}), NO_ERR);
    EXPECT_EQ(qmx_mem_get_malloc_count(), mallocs) << "a second start-up changes nothing";
    EXPECT_EQ(qmx_get_gen_any(), gens[0]);
    EXPECT_EQ(log_get_log_level(), level) << "nor the log level";
}

// A send that has to wait reads the input that arrives meanwhile through the input framing.
TEST_F(QmxInit, WaitingSendReadsInput) {
    start_fully();
    if (HasFatalFailure()) {
        return;
    }
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ses_scb_t *scb = ses_new_scb();
    // The session reads from sv[0] whatever is written to sv[1], so the test plays the remote
    // peer. The test itself closes sv[1] only.
    scb->fd = sv[0];
    // Ten bytes: four for "<a/>" and six for "]]>]]>", the NETCONF end-of-message marker. Without
    // the marker the message would be incomplete and could not be marked ready.
    ASSERT_EQ(write(sv[1], "<a/>]]>]]>", 10), 10);
    EXPECT_EQ(ses_msg_read_cb(scb), NO_ERR);
    const ses_msg_t *msg = dlq_firstRec<ses_msg_t>(&scb->msgQ);
    ASSERT_NE(msg, nullptr);
    EXPECT_TRUE(msg->ready);
    ses_free_scb(scb);
    close(sv[1]);
}

TEST_F(QmxInit, CleanRunReportsNoLeak) {
    start();  // complete or not, clean-up takes down all that was built
    // Capturing begins after the start, so the search for "memory" sees only what clean-up logs.
    LogCapture log(LOG_DEBUG_INFO);
    qmx_cleanup();
    EXPECT_FALSE(log.contains("memory")) << log.text();
}

namespace {
void vendor_line(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    log_vendor_common(TRUE, LOG_DEBUG_INFO, LOG_DEBUG_ERROR, fmt, args);
    va_end(args);
}
}  // namespace

// A host that logs before it starts the library holds the log's output buffer across the
// start's reset of the counts: clean-up must neither call that corruption nor a leak.
TEST_F(QmxInit, LogBufferMadeBeforeStartUpKeepsTheBalance) {
    vendor_line("\nbefore start-up");
    // Confirms that the buffer really exists before the start; without it the test would pass
    // without covering its case.
    ASSERT_TRUE(log_get_vendor_buf_in_use());
    start();
    LogCapture log(LOG_DEBUG_INFO);
    qmx_cleanup();
    EXPECT_FALSE(log.contains("memory")) << log.text();
    log_vendor_cleanup();
}

TEST_F(QmxInit, UnfreedAllocationIsReportedAsLeak) {
    start();
    void *lost = qmx_mem_alloc(16);
    ASSERT_NE(lost, nullptr);
    LogCapture log(LOG_DEBUG_INFO);
    // Read after the extra allocation, so m includes it. The report must repeat m and show one
    // free fewer: with m at 500, it would read "m:500 f:499". This also requires that clean-up
    // makes no counted allocation of its own.
    const uint32_t m = qmx_mem_get_malloc_count();
    qmx_cleanup();
    const std::string expected =
        "\n*** Error: memory leak (m:" + std::to_string(m) + " f:" + std::to_string(m - 1) + ")\n";
    EXPECT_TRUE(log.contains(expected)) << log.text();
    qmx_mem_free(lost);  // after the report, so the extra free no longer counts
}

TEST_F(QmxInit, TreeLeftBehindCountsAsLeak) {
    start();
    // The comparator orders by address: -1 when a is lower, otherwise a > b gives 1 or 0.
    hb_tree *tree =
        hb_tree_new([](const void *a, const void *b) -> int32_t { return a < b ? -1 : a > b; }, nullptr);
    ASSERT_NE(tree, nullptr);
    LogCapture log(LOG_DEBUG_INFO);
    qmx_cleanup();
    // The match stops after "m:", since the test does not work out how many allocations a tree
    // takes.
    EXPECT_TRUE(log.contains("\n*** Error: memory leak (m:")) << log.text();
    hb_tree_free(tree);  // same heap underneath
}

TEST_F(QmxInit, MissingLibraryModuleFailsStartUp) {
    TempDir empty;
    // Overrides the fixture's module path with an empty folder until the end of this test; being a
    // local, it is undone before the fixture's own guard.
    EnvGuard modpath("DARAREZ_MODPATH", empty.str().c_str());
    LogCapture log(LOG_DEBUG_INFO);
    EXPECT_EQ(start({"prog"}, LOG_DEBUG_INFO), ERR_MODULE_NOT_FOUND);
    EXPECT_TRUE(log.contains("tesk-qmx")) << log.text();
}

TEST_F(QmxInit, FailedStartUpIsTakenDownAndCanBeRetried) {
    // The first result is kept, whatever it is, as the measure for the retry at the end. The
    // clean-up that follows is needed because a start on a running library would not look at the
    // duplicate parameters below.
    const status_t plain = start();
    qmx_cleanup();
    EXPECT_EQ(start({"prog", "--log-level=info", "--log-level=debug"}), ERR_DUPLICATE_ENTRY);
    EXPECT_FALSE(qmx_settings_get_initialized());
    LogCapture log(LOG_DEBUG_INFO);
    // A start that stopped halfway must be taken down as completely as a full one, so the counts
    // have to balance here too.
    qmx_cleanup();
    EXPECT_FALSE(log.contains("memory")) << log.text();
    EXPECT_EQ(start(), plain) << "a retried start-up ends as a first one does";
}

// One failing command line with the status it must return and a piece of text that its log must
// contain.
struct BootCase {
    std::vector<std::string> args;
    status_t status;
    const char *message;
};

TEST_F(QmxInit, BootstrapParameterErrors) {
    const BootCase cases[] = {
        {{"prog", "--log-level=info", "--log-level=debug"},
         ERR_DUPLICATE_ENTRY,
         "\nError: Only one log-level parameter allowed"},
        {{"prog", "--log-append=yes"}, ERR_INVALID_VALUE, "\nError: log-append is empty parameter"},
        {{"prog", "--subsys-id=9bad"},
         ERR_INVALID_VALUE,
         "\nError: Invalid value for 'subsys-id' parameter '9bad'"},
        {{"prog", "--log-backtrace-level=error", "--log-backtrace-level=warn"},
         ERR_DUPLICATE_ENTRY,
         "\nError: Only one log-backtrace-level param allowed"},
        {{"prog", "--log-level=loud"}, ERR_INVALID_VALUE, "\nError: 'loud' not valid log-level"},
        {{"prog", "--no-log=x"}, ERR_INVALID_VALUE, "\nError: invalid value entered for 'no-log' parameter"},
        {{"prog", "--return-status=maybe"},
         ERR_INVALID_VALUE,
         "\nError: invalid value 'maybe' entered for 'return-status' parameter"},
        {{"prog", "--log-backtrace=abc"}, ERR_INVALID_NUMBER, "\nError: Invalid frame count"},
        {{"prog", "--home"}, ERR_INVALID_VALUE, "\nError: bootstrap CLI failed (invalid value)"},
    };
    for (const auto &c : cases) {
        std::string captured;
        status_t res = NO_ERR;
        {
            // The capture lives in its own block, and its text is copied out, so it has ended
            // before the checks and the clean-up run.
            LogCapture log(LOG_DEBUG_INFO);
            res = start(c.args);
            captured = log.text();
        }
        EXPECT_EQ(res, c.status) << c.message;
        EXPECT_NE(captured.find(c.message), std::string::npos) << c.message << " in: " << captured;
        // Takes the library down in every round, so that each command line meets a fresh start.
        qmx_cleanup();
    }
}

TEST_F(QmxInit, BacktraceLevelListSetsOnlyKnownNames) {
    // One parameter carries three names separated by spaces. The mask is compared for equality, so
    // "bogus" may neither add a bit nor cancel the two valid ones.
    start({"prog", "--log-backtrace-level=error warn bogus"});
    EXPECT_EQ(log_get_backtrace_level_mask(),
              log_cvt_debug_level2bit(LOG_DEBUG_ERROR) | log_cvt_debug_level2bit(LOG_DEBUG_WARN));
}

TEST_F(QmxInit, LogLevelDefaultsToTheArgument) {
    // Only the syslog level is on the command line, so the main level must stay at the WARN passed
    // as an argument while the syslog level becomes DEBUG.
    start({"prog", "--log-syslog-level=debug"}, LOG_DEBUG_WARN);
    EXPECT_EQ(log_get_log_level(), LOG_DEBUG_WARN);
    EXPECT_EQ(log_get_syslog_level_value(), LOG_DEBUG_DEBUG);
}

TEST_F(QmxInit, LogFileIsOpenedInTheCurrentFolder) {
    const fs::path old = fs::current_path();
    // "mylog.txt" is a relative name, so the folder is switched before the start. It is switched
    // back at once because this fixture does not restore it; the checks below use a full path.
    fs::current_path(tmp_.path());
    start({"prog", "--log=mylog.txt", "--no-log"});
    fs::current_path(old);
    EXPECT_TRUE(log_is_open());
    EXPECT_TRUE(fs::exists(tmp_.path() / "mylog.txt"));
    EXPECT_EQ(log_get_log_level(), LOG_DEBUG_INFO) << "no-log with a named file keeps the level";
}

TEST_F(QmxInit, BannerAndSizesAtDebug4) {
    LogCapture log(LOG_DEBUG_DEBUG4);
    Argv av({"prog"});
    // Calls qmx_init directly because start() passes no banner.
    qmx_init(FALSE, TRUE, LOG_DEBUG_DEBUG4, FALSE, TRUE, FALSE, "hello banner", av.argc(), av.argv());
    EXPECT_TRUE(log.contains("\nhello banner")) << log.text();
    EXPECT_TRUE(log.contains("\nData structure sizes:"));
    // The number comes from sizeof, so the expected line fits the platform the test is built for.
    EXPECT_TRUE(log.contains("\n dlq_hdr_t        " + std::to_string(sizeof(dlq_hdr_t))));
    EXPECT_TRUE(log.contains("\nversion: 21.10-win-THD (25.11.1)"));
    EXPECT_TRUE(log.contains("\nbuild-date: Oct 16 2026\n"));
}

TEST(QmxVersion, TextsAndBufferLimits) {
    xmlChar vbuf[64];
    ASSERT_EQ(qmx_get_version(vbuf, sizeof(vbuf)), NO_ERR);
    EXPECT_STREQ(to_char(vbuf), "21.10-win-THD");
    // The text has 13 characters and needs 14 bytes with its terminator, so a buffer of 13 is one
    // too small.
    EXPECT_EQ(qmx_get_version(vbuf, 13), ERR_SYS_BUFFER_OVERFLOW_ERROR);
    EXPECT_EQ(qmx_get_version(nullptr, 10), ERR_MISSING_PARAMETER);
    char buf[128];
    ASSERT_EQ(qmx_get_version_numbers(buf, 32), NO_ERR);
    EXPECT_STREQ(buf, "25.11.1");
    // "25.11.1" with its terminator takes 8 bytes and would fit in 31, yet the call is refused:
    // the function requires a fixed minimum of 32 bytes, not just room for the text.
    EXPECT_EQ(qmx_get_version_numbers(buf, 31), ERR_SYS_BUFFER_OVERFLOW_ERROR);
    ASSERT_EQ(qmx_get_full_version(buf, 128), NO_ERR);
    EXPECT_STREQ(buf, "21.10-win-THD (25.11.1)");
    // The same rule with a minimum of 128, although the text is 23 characters long. A null buffer
    // gives a different status here than in qmx_get_version.
    EXPECT_EQ(qmx_get_full_version(buf, 127), ERR_SYS_BUFFER_OVERFLOW_ERROR);
    EXPECT_EQ(qmx_get_full_version(nullptr, 128), ERR_OPERATION_FAILED);
    EXPECT_STREQ(qmx_get_build_date(), "Oct 16 2026");
}

}  // namespace
