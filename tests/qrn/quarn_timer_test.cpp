// The start-timer and stop-timer commands on a started engine in batch mode, as a user types
// them: a running timer restarts unless restart-ok is false, stop-timer reports the elapsed time
// as "S.UUUUUU" (64-bit seconds), leaves it to an assignment and stops the timer, and ids outside
// the table are refused without touching a timer.

#include <gtest/gtest.h>

#include <sys/time.h>

#include <regex>
#include <string>

#include "engine_fixture.h"
#include "qmx_mem.h"
#include "qrn_run.h"
#include "quarn_timer.h"
#include "quarn_vars.h"
#include "server_cb.h"
#include "support/engine_log.h"
#include "support/test_util.h"
#include "val.h"
#include "val_print.h"
#include "var.h"

namespace {

using LogCapture = tesk_test::EngineLogCapture;
using tesk_test::S;
using tesk_test::X;

// The time that fake_clock hands out. A test sets it just before each command, so the start and
// stop times are exactly the chosen values.
timeval fake_now{};
void fake_clock(timeval *now) {
    *now = fake_now;
}

class Timer : public tesk_test::EngineTest {
protected:
    void SetUp() override {
        start_engine();
        // A fatal assertion inside start_engine() returns only from that function, so this check
        // is what ends SetUp before later lines use an engine that failed to start.
        ASSERT_FALSE(HasFatalFailure());
        get_quarn_vars()->batch_mode = TRUE;
    }
    void TearDown() override {
        // The clock is replaced through a free function, outside the fixture. Resetting it here
        // also covers a test whose body an ASSERT ended early.
        quarn_timer_set_clock(nullptr);
        stop_engine();
    }
    status_t run(const std::string &text) {
        // quarn_run_line takes a mutable buffer, so it gets a private copy and the caller's text
        // stays unchanged.
        std::string line = text;
        return quarn_run_line(server_, session_, reinterpret_cast<xmlChar *>(line.data()), 0);
    }
    std::string local_text(const char *name) {
        const val_value_t *val = var_get_local(server_->runstack_context, X(name));
        if (!val) {
            // The markers for a missing variable and for a value without text differ, so a failed
            // comparison shows which one happened.
            return "<none>";
        }
        xmlChar *text = val_make_sprintf_string(val);
        const std::string out = text ? S(text) : "<no text>";
        qmx_mem_free(text);
        return out;
    }
};

TEST_F(Timer, StartStopAndAssignAsTyped) {
    {
        LogCapture log(LOG_DEBUG_INFO);
        EXPECT_EQ(run("start-timer id=1"), NO_ERR);
        EXPECT_TRUE(log.contains("\nOK\n")) << log.text();
    }
    {
        LogCapture log(LOG_DEBUG_INFO);
        EXPECT_EQ(run("start-timer id=1 restart-ok=false"), ERR_RESOURCE_IN_USE);
        EXPECT_TRUE(log.contains("\nError: timer '1' is already running")) << log.text();
    }
    // Copied while the timer runs, because stopping zeroes the slot. The check that its seconds
    // were not zero gives the zero checks after the stop their meaning.
    const timeval started = server_->timers[1];
    {
        LogCapture log(LOG_DEBUG_INFO);
        EXPECT_EQ(run("$t = stop-timer id=1 echo=false"), NO_ERR);
        EXPECT_FALSE(log.contains("Timer 1 value")) << log.text();
    }
    // No fake clock is set in this test, so only the shape can be checked: digits, a dot and
    // exactly six decimals.
    EXPECT_TRUE(std::regex_match(local_text("t"), std::regex("[0-9]+\\.[0-9]{6}"))) << local_text("t");
    EXPECT_EQ(server_->timers[1].tv_sec, 0);
    EXPECT_EQ(server_->timers[1].tv_usec, 0);
    EXPECT_NE(started.tv_sec, 0);
    {
        LogCapture log(LOG_DEBUG_INFO);
        EXPECT_EQ(run("stop-timer id=1"), ERR_OPERATION_FAILED);
        EXPECT_TRUE(log.contains("\nError: timer '1' is not running")) << log.text();
    }
    // A stopped timer starts again with restart-ok false; the default restarts a running one.
    EXPECT_EQ(run("start-timer id=1 restart-ok=false"), NO_ERR);
    EXPECT_EQ(run("start-timer id=1"), NO_ERR);
}

TEST_F(Timer, ElapsedTimeBorrowsAndKeepsAllSixtyFourBits) {
    quarn_timer_set_clock(fake_clock);
    // From 5.900000 to 7.100000 the microseconds would go negative, so a second is borrowed:
    // 1100000 - 900000 = 200000 and 7 - 1 - 5 = 1, giving "1.200000". The fifth case lasts
    // 4294967296 seconds, which 32 bits would cut to 0; the last one starts below that value and
    // stops above it.
    const struct {
        timeval start;
        timeval stop;
        const char *text;
    } cases[] = {
        {{5, 900000}, {7, 100000}, "1.200000"},
        {{5, 100000}, {7, 900000}, "2.800000"},
        {{5, 900000}, {6, 900000}, "1.000000"},
        {{5, 900001}, {5, 900002}, "0.000001"},
        {{1, 0}, {4294967297L, 1}, "4294967296.000001"},
        {{4294967290L, 500000}, {4294967300L, 250000}, "9.750000"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        fake_now = c.start;
        ASSERT_EQ(run("start-timer id=7"), NO_ERR);
        EXPECT_EQ(server_->timers[7].tv_sec, c.start.tv_sec);
        fake_now = c.stop;
        // Capturing begins after the start command, so the log holds only what stop-timer writes.
        // Without echo=false it reports the value as well as assigning it.
        LogCapture log(LOG_DEBUG_WRITE);
        ASSERT_EQ(run("$d = stop-timer id=7"), NO_ERR);
        EXPECT_TRUE(log.contains(std::string("\nTimer 7 value: ") + c.text + " seconds\n")) << log.text();
        EXPECT_EQ(local_text("d"), c.text);
    }
}

TEST_F(Timer, BadIdsTouchNoTimer) {
    // 15 is the highest id in the table, as 16 is refused below. Running it gives the refused
    // commands a live timer they could disturb.
    ASSERT_EQ(run("start-timer id=15"), NO_ERR);
    const timeval running = server_->timers[15];
    const struct {
        const char *line;
        status_t status;
        const char *message;
    } cases[] = {
        {"start-timer id=16", ERR_INVALID_VALUE, "\nError: invalid timer id '16'"},
        {"stop-timer id=255", ERR_INVALID_VALUE, "\nError: invalid timer id '255'"},
        {"start-timer", ERR_MISSING_PARAMETER, "\nError: missing 'id' parameter"},
        {"stop-timer echo=false", ERR_MISSING_PARAMETER, "\nError: missing 'id' parameter"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        LogCapture log(LOG_DEBUG_ERROR);
        EXPECT_EQ(run(c.line), c.status);
        EXPECT_TRUE(log.contains(c.message)) << log.text();
        EXPECT_EQ(server_->timers[15].tv_sec, running.tv_sec);
        EXPECT_EQ(server_->timers[15].tv_usec, running.tv_usec);
        // Slots 0 to 14 were never started here, so nonzero seconds would mean that a refused
        // command wrote to one.
        for (uint32_t id = 0; id < 15; ++id) {
            EXPECT_EQ(server_->timers[id].tv_sec, 0) << id;
        }
    }
}

}  // namespace
