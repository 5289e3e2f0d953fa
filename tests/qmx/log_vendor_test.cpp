/*
 * Checks how log text is gathered into whole lines and handed to a registered vendor callback. A
 * message that starts with a newline opens a line, appended text extends it, and the finished line
 * is delivered when the next message begins, when the buffer is full or on a flush. The recording
 * callbacks put what they receive into shared vectors, which the tests compare after flushing, and
 * a counter shows whether the host callbacks ran. All of this is global state, so the fixture
 * resets it around each test. A second fixture starts thread support as well, to check line
 * prefixes and concurrent writers.
 */
#include "log_vendor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "log.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "support/log_recorder.h"
#include "thd.h"

namespace {

using log_recorder::record_send;
using log_recorder::SentLine;

// What record_send receives.
std::vector<SentLine> &lines = log_recorder::sent_lines;
// What a second registered function receives.
std::vector<SentLine> other_lines;
// Calls of either host callback: reset() installs count_host for both, so zero means that neither
// ran.
int host_count = 0;

void other_send(log_debug_app_t app, log_debug_t entry_level, const char *fmt, va_list args) {
    // The text is formatted right here because args is valid only during this call.
    other_lines.push_back({app, entry_level, log_recorder::vformat(fmt, args)});
}

void count_host(void *, int, int, const char *, va_list) {
    ++host_count;
}

class LogVendorTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override {
        reset();
        // Has to follow reset(), which installs count_host again.
        log_set_host_output(nullptr, nullptr);
    }
    static void reset() {
        log_cleanup(true, false);
        log_set_app(LOG_DEBUG_APP_NONE);
        log_set_host_output(count_host, count_host);
        // The recorders are cleared last, so that nothing the calls above may deliver is counted
        // in the next test.
        lines.clear();
        other_lines.clear();
        host_count = 0;
    }
    // Vendor output at syslog level info with the recorder registered; the registration's own
    // line is sent and forgotten.
    static void start_vendor(log_debug_t syslog_level = LOG_DEBUG_INFO) {
        log_set_syslog_level(syslog_level);
        log_vendor_register(record_send);
        // The registration line stays pending until it is flushed; left alone, it would arrive in
        // front of the test's first line.
        log_flush();
        lines.clear();
    }
};

TEST_F(LogVendorTest, MessageAndAppendsBecomeOneLine) {
    // The log level would let the console branch take the messages; vendor output without a
    // log file or mirroring keeps them away from the host all the same.
    log_set_log_level(LOG_DEBUG_INFO);
    start_vendor();
    log_set_app(LOG_DEBUG_APP_RAVAV_EVU);
    // The newline opens a new line and arrives as one blank, which is why the expected texts start
    // with a space.
    log_info("\nfirst");
    log_info_append(" second");
    log_info_append("%s%d", "-", 3);
    EXPECT_TRUE(lines.empty());  // nothing until the next message or a flush

    log_warn("\nnext %s", "message");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, " first second-3");
    EXPECT_EQ(lines[0].app, LOG_DEBUG_APP_RAVAV_EVU);
    // The line keeps the level of the message that opened it, not that of the warning that pushed
    // it out.
    EXPECT_EQ(lines[0].entry_level, LOG_DEBUG_INFO);

    log_flush();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].text, " next message");
    EXPECT_EQ(lines[1].entry_level, LOG_DEBUG_WARN);
    log_flush();
    EXPECT_EQ(lines.size(), 2u);  // nothing pending any more
    EXPECT_EQ(host_count, 0);     // no log file, no mirroring: the host is not involved
}

TEST_F(LogVendorTest, FullLineIsSentAtOnce) {
    start_vendor();
    const std::string big(2000, 'a');
    log_info("\n%s", big.c_str());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text.size(), static_cast<size_t>(LOG_UTIL_BUF_LEN - 1));
    // One blank for the newline plus LOG_UTIL_BUF_LEN - 2 letters make up the LOG_UTIL_BUF_LEN - 1
    // characters of a full line.
    EXPECT_EQ(lines[0].text, " " + std::string(LOG_UTIL_BUF_LEN - 2, 'a'));
    log_flush();
    EXPECT_EQ(lines.size(), 1u);  // the rest of the text is gone

    // A line filled by continuation text goes out the same way.
    lines.clear();
    const std::string chunk(100, 'b');
    log_info("\nx");
    // The blank, the x and eleven chunks of 100 make 1102 characters, enough to fill the buffer
    // once. There is no flush before the check, so the line must have gone out from inside an
    // append.
    for (int i = 0; i < 11; ++i) {
        log_info_append("%s", chunk.c_str());
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text.size(), static_cast<size_t>(LOG_UTIL_BUF_LEN - 1));
    EXPECT_EQ(lines[0].text.rfind(" x" + chunk, 0), 0u);
}

TEST_F(LogVendorTest, BlankHandlingOfContinuationText) {
    start_vendor();
    struct Case {
        const char *name;
        void (*write)();
        const char *line;
    } cases[] = {
        {"repeated indentation blank",
         [] {
             // The first single blank is written and the second is swallowed because it follows a
             // blank, so one separates "list" from "x".
             log_info("\nlist");
             log_info_append("%c", ' ');
             log_info_append("%c", ' ');
             log_info_append("%s", "x");
         },
         " list x"},
        {"other character clears the blank",
         [] {
             // The '-' stands between the blanks, so the second one does not follow a blank and is
             // kept, even at the end of the line.
             log_info("\nab");
             log_info_append("%c", ' ');
             log_info_append("%c", '-');
             log_info_append("%c", ' ');
         },
         " ab - "},
        {"leading blanks become one separator",
         [] {
             log_info("\nkey");
             log_info_append("    value");
         },
         " key value"},
        {"blanks only after a blank write nothing",
         [] {
             // The first append shrinks to one blank, the second adds nothing after it, and "v"
             // follows directly.
             log_info("\nkey");
             log_info_append("   ");
             log_info_append("   ");
             log_info_append("v");
         },
         " key v"},
        {"empty message is only a separator",
         [] {
             // The blank that replaces the newline is already the separator; "tail" gets no second
             // one.
             log_info("\n");
             log_info_append("tail");
         },
         " tail"},
        {"empty continuation writes nothing",
         [] {
             log_info("\nhead");
             log_info_append("%s", "");
         },
         " head"},
    };
    for (const auto &c : cases) {
        lines.clear();
        c.write();
        // Without the flush, a case's line would only go out when the next case begins, after its
        // own check.
        log_flush();
        ASSERT_EQ(lines.size(), 1u) << c.name;
        EXPECT_EQ(lines[0].text, c.line) << c.name;
    }
}

TEST_F(LogVendorTest, VendorLevelIsTestedAgain) {
    log_set_log_level(LOG_DEBUG_DEBUG);
    start_vendor(LOG_DEBUG_WARN);
    log_info("\ninfo passes the gate through the log level");
    log_info_append(" and more");
    log_flush();
    // With vendor output on and neither a log file nor mirroring there is no console branch:
    // the message passed the gate but has nowhere to go.
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(host_count, 0);
    log_warn("\nwarned");
    log_flush();
    ASSERT_EQ(lines.size(), 1u);
    // The refused info text has not stayed in the buffer either, or it would precede this line.
    EXPECT_EQ(lines[0].text, " warned");
}

TEST_F(LogVendorTest, RegistrationIsLoggedOncePerFunction) {
    log_set_syslog_level(LOG_DEBUG_INFO);
    // A null function does not switch vendor output on.
    log_vendor_register(nullptr);
    EXPECT_FALSE(log_get_vendor());
    log_vendor_register(record_send);
    EXPECT_TRUE(log_get_vendor());
    // Registering the same function again logs nothing, hence the single line below.
    log_vendor_register(record_send);
    log_flush();
    ASSERT_EQ(lines.size(), 1u);
    // rfind with position 0 can match only at the start, so this is a prefix test; what follows
    // "(@" is not compared.
    EXPECT_EQ(lines[0].text.rfind(" Register 'vendor' logging callback API (@", 0), 0u) << lines[0].text;

    log_vendor_register(other_send);
    log_flush();
    // Lines go out when the next one begins, so the new function receives the warning about the
    // replacement as well as its own registration.
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(other_lines.size(), 2u);
    EXPECT_EQ(other_lines[0].text.rfind(" Replacing vendor log callback registration (", 0), 0u)
        << other_lines[0].text;
    EXPECT_EQ(other_lines[1].text.rfind(" Register 'vendor'", 0), 0u) << other_lines[1].text;
}

TEST_F(LogVendorTest, WithoutAFunctionLinesAreDroppedQuietly) {
    log_set_syslog_level(LOG_DEBUG_INFO);
    log_set_vendor();
    testing::internal::CaptureStderr();
    log_info("\na");
    log_info("\nb");
    log_flush();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(host_count, 0);
    // Text is buffered even when no function is there to receive it.
    EXPECT_TRUE(log_get_vendor_buf_in_use());
}

TEST_F(LogVendorTest, CleanupFreesTheBuffer) {
    // The counters are running totals, so the test compares differences. They are read before
    // start_vendor() because the registration line already goes into the buffer.
    const uint32_t mallocs = qmx_mem_get_malloc_count();
    const uint32_t frees = qmx_mem_get_free_count();
    start_vendor();
    log_info("\nx");
    EXPECT_TRUE(log_get_vendor_buf_in_use());
    EXPECT_EQ(qmx_mem_get_malloc_count() - mallocs, 1u);
    log_vendor_cleanup();
    EXPECT_FALSE(log_get_vendor_buf_in_use());
    EXPECT_EQ(qmx_mem_get_free_count() - frees, 1u);
    // The function is forgotten: output goes on into a new buffer and is dropped.
    log_info("\ny");
    log_flush();
    EXPECT_TRUE(lines.empty());
}

TEST_F(LogVendorTest, BufferDiagnosticsGoToStandardError) {
    testing::internal::CaptureStderr();
    log_util_init_buf(nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("\nERROR [log_util_init_buf@", 0), 0u) << err;
    EXPECT_TRUE(err.find("]: Null buf ptr - RETURN") != std::string::npos) << err;

    // Zeroed memory does not carry LOG_UTIL_BUF_ID, which is what makes the call below report a
    // bad ID and set the fields up afresh.
    auto *buf = static_cast<log_util_buf *>(qmx_mem_zalloc(sizeof(log_util_buf)));
    ASSERT_NE(buf, nullptr);
    testing::internal::CaptureStderr();
    log_util_init_buf(buf);
    err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.find("]: Bad buf internal ID - REINIT") != std::string::npos) << err;
    EXPECT_EQ(buf->idid, LOG_UTIL_BUF_ID);
    EXPECT_EQ(buf->remaining, LOG_UTIL_BUF_LEN);
    EXPECT_EQ(buf->guard[0], 0);
    EXPECT_EQ(buf->guard[1], 'X');
    EXPECT_EQ(buf->fresh, 1);

    // Reinitialising a buffer with a pending line reports and drops it.
    std::strcpy(buf->buf, "pending");
    // Together with the cleared fresh this is the state of a line written but not sent. The ID is
    // valid since the call above, so only the pending line is at issue now.
    buf->write_pending = 1;
    buf->fresh = 0;
    testing::internal::CaptureStderr();
    // Both streams are captured because the report goes to standard error while the buffer's
    // content is printed to standard output.
    testing::internal::CaptureStdout();
    log_util_init_buf(buf);
    const std::string out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.find("]: SYSLOG BUF STATE (write_pending) [ptr=") != std::string::npos) << err;
    EXPECT_TRUE(err.find(" - CONTINUE\n") != std::string::npos) << err;
    EXPECT_TRUE(out.find("buf='pending'") != std::string::npos) << out;
    EXPECT_EQ(buf->write_pending, 0);
    EXPECT_EQ(buf->buf[0], 0);
    qmx_mem_free(buf);
}

}  // namespace

// The library started threaded: lines carry the thread prefix of their first text.
class LogVendorThreadedTest : public LogVendorTest {
protected:
    void SetUp() override {
        LogVendorTest::SetUp();
        ASSERT_EQ(thd_init(), NO_ERR);
        // The array ends with a null pointer that the count of 1 leaves out, as in main().
        char *argv[] = {const_cast<char *>("log-vendor-test"), nullptr};
        qmx_settings_init(true, false, false, 1, argv);
        qmx_settings_set_initialized(true);
        ASSERT_TRUE(qmx_threads_enabled());
        // In ThreadPrefixes the thread recorded here writes with "[---]", and one that was not
        // recorded writes with "[...]".
        thd_record_main_thread();
        thd_mark_main_thread_known();
    }
    void TearDown() override {
        // The log is reset while thread support and settings are still up; they are taken down
        // afterwards.
        LogVendorTest::TearDown();
        thd_cleanup(true);
        qmx_settings_cleanup();
        qmx_settings_set_initialized(false);
        thd_cleanup(false);
    }
};

TEST_F(LogVendorThreadedTest, ThreadPrefixes) {
    start_vendor();
    log_info("\nfrom main");
    log_info_append(" again");
    std::thread other([] {
        // The line from the main thread is still pending here, and this message pushes it out,
        // which fixes the order of the two lines.
        log_info("\nfrom elsewhere");
        log_flush();
    });
    other.join();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "[---]  from main again");
    EXPECT_EQ(lines[1].text, "[...]  from elsewhere");
}

TEST_F(LogVendorThreadedTest, ConcurrentMessagesKeepTheirLines) {
    start_vendor();
    constexpr int kThreads = 4;
    constexpr int kMessages = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value, since the loop variable changes while the threads run.
        threads.emplace_back([t] {
            for (int i = 0; i < kMessages; ++i) {
                // Each pair of t and i gives a different text, so 4 * 200 = 800 distinct lines at
                // the end mean that none was lost, doubled or mixed with another.
                log_info("\nT%d-%d", t, i);
            }
        });
    }
    for (auto &th : threads) {
        th.join();
    }
    // The last message of all is still pending after the joins.
    log_flush();
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kMessages));
    std::set<std::string> seen;
    for (const auto &line : lines) {
        ASSERT_EQ(line.text.rfind("[...]  T", 0), 0u) << line.text;
        seen.insert(line.text);
    }
    EXPECT_EQ(seen.size(), lines.size());
}
