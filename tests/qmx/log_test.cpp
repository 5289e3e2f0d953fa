/*
 * Tests the logging calls end to end: which messages pass the thresholds, which outputs receive
 * them, and what ends up in the log, audit, alternate and capture files. The logger keeps its
 * settings in process-wide state, so the fixture resets it before and after each of its tests and
 * swaps the host output for recording routines. A test then sets thresholds, opens files, logs,
 * and compares the recorded host calls, the lines sent to the vendor callback, captured standard
 * output or the file contents. Buffered output must be flushed or closed before it is read back.
 * The tests at the end run without the fixture and check the default host routine itself.
 */
#include "log.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "log_host.h"
#include "log_vendor.h"
#include "qmx_mem.h"
#include "support/log_recorder.h"
#include "support/test_util.h"

namespace {

namespace fs = std::filesystem;
using log_recorder::host_calls;
using log_recorder::record_append;
using log_recorder::record_common;
using log_recorder::record_send;
using log_recorder::sent_lines;
using tesk_test::read_file;

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// Brings the logger back to a known state from wherever a test left it, including after a failed
// ASSERT that skipped the test's own closing calls. The audit local-time setting is the exception:
// it stays on once a test has set it.
void reset_logging() {
    log_close();
    log_audit_close();
    log_alt_close();
    log_capture_close();
    // The first argument selects the final cleanup phase, which also drops the thresholds and the
    // vendor registration; the second keeps the phase banners off standard output.
    log_cleanup(true, false);
    log_stdout_on();
    log_set_app(LOG_DEBUG_APP_NONE);
    // The recorders are emptied last because the calls above can log themselves: a log file that
    // fails to close, for example, sends an error line to the host routine.
    host_calls.clear();
    sent_lines.clear();
}

// Each test gets a fresh instance, and so its own temporary directory, while the logger state
// outlives the instance and has to be reset by hand.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Reset comes before the recorders are installed, so a test starts with empty lists and
        // with thresholds at none; a test that expects output must raise one first.
        reset_logging();
        log_set_host_output(record_common, record_append);
    }
    void TearDown() override {
        // Files are closed while the recorders are still in place, so a message caused by closing
        // is recorded and cleared instead of being printed by the default routine.
        reset_logging();
        // Null for both routines selects the default host output again, which the tests without a
        // fixture depend on.
        log_set_host_output(nullptr, nullptr);
    }
    // Returns the name by value, so callers keep it in a local variable for as long as they pass
    // its c_str() on or compare against it.
    std::string path(const char *name) const { return dir_.file(name); }

    // Destroyed with the fixture object, after TearDown has closed the log files that live in it.
    tesk_test::TempDir dir_;
};

// ---------------------------------------------------------------- the gate

enum class Gate { Standard, Write, Thread };

// One logging entry point together with what it should do. The gate test computes the expected
// result from these fields, so a new entry point is covered by adding a row.
struct Family {
    const char *name;
    Gate gate;
    log_debug_t level;        // the message level tested against
    log_debug_t entry_level;  // the level the output sees as dispatch level
    // Also decides the text the test expects: rows with true must log "m" and the others "\nm".
    bool append;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*call)();
};

// The level and entry_level columns differ in just two rows, the log_write_at_level pair:
// log_write_at_level(debug2) is let through by the debug2 threshold, yet the output sees write as
// its dispatch level. Names must stay distinct after family_test_name has cleaned them, since the
// test framework refuses duplicate test names.
const Family kFamilies[] = {
    {"log_write", Gate::Write, LOG_DEBUG_WRITE, LOG_DEBUG_WRITE, false, [] { log_write("\nm"); }},
    {"log_write_append", Gate::Write, LOG_DEBUG_WRITE, LOG_DEBUG_WRITE, true, [] { log_write_append("m"); }},
    {"log_dev0", Gate::Standard, LOG_DEBUG_DEV0, LOG_DEBUG_DEV0, false, [] { log_dev0("\nm"); }},
    {"log_dev0_append", Gate::Standard, LOG_DEBUG_DEV0, LOG_DEBUG_DEV0, true, [] { log_dev0_append("m"); }},
    {"log_error", Gate::Standard, LOG_DEBUG_ERROR, LOG_DEBUG_ERROR, false, [] { log_error("\nm"); }},
    {"log_error_append", Gate::Standard, LOG_DEBUG_ERROR, LOG_DEBUG_ERROR, true,
     [] { log_error_append("m"); }},
    {"log_warn", Gate::Standard, LOG_DEBUG_WARN, LOG_DEBUG_WARN, false, [] { log_warn("\nm"); }},
    {"log_warn_append", Gate::Standard, LOG_DEBUG_WARN, LOG_DEBUG_WARN, true, [] { log_warn_append("m"); }},
    {"log_info", Gate::Standard, LOG_DEBUG_INFO, LOG_DEBUG_INFO, false, [] { log_info("\nm"); }},
    {"log_info_append", Gate::Standard, LOG_DEBUG_INFO, LOG_DEBUG_INFO, true, [] { log_info_append("m"); }},
    {"log_dev1", Gate::Standard, LOG_DEBUG_DEV1, LOG_DEBUG_DEV1, false, [] { log_dev1("\nm"); }},
    {"log_dev1_append", Gate::Standard, LOG_DEBUG_DEV1, LOG_DEBUG_DEV1, true, [] { log_dev1_append("m"); }},
    {"log_debug", Gate::Standard, LOG_DEBUG_DEBUG, LOG_DEBUG_DEBUG, false, [] { log_debug("\nm"); }},
    {"log_debug_append", Gate::Standard, LOG_DEBUG_DEBUG, LOG_DEBUG_DEBUG, true,
     [] { log_debug_append("m"); }},
    {"log_debug2", Gate::Standard, LOG_DEBUG_DEBUG2, LOG_DEBUG_DEBUG2, false, [] { log_debug2("\nm"); }},
    {"log_debug2_append", Gate::Standard, LOG_DEBUG_DEBUG2, LOG_DEBUG_DEBUG2, true,
     [] { log_debug2_append("m"); }},
    {"log_debug3", Gate::Standard, LOG_DEBUG_DEBUG3, LOG_DEBUG_DEBUG3, false, [] { log_debug3("\nm"); }},
    {"log_debug3_append", Gate::Standard, LOG_DEBUG_DEBUG3, LOG_DEBUG_DEBUG3, true,
     [] { log_debug3_append("m"); }},
    {"log_debug4", Gate::Standard, LOG_DEBUG_DEBUG4, LOG_DEBUG_DEBUG4, false, [] { log_debug4("\nm"); }},
    {"log_debug4_append", Gate::Standard, LOG_DEBUG_DEBUG4, LOG_DEBUG_DEBUG4, true,
     [] { log_debug4_append("m"); }},
    {"log_at_level(warn)", Gate::Standard, LOG_DEBUG_WARN, LOG_DEBUG_WARN, false,
     [] { log_at_level(LOG_DEBUG_WARN, "\nm"); }},
    {"log_at_level_append(debug3)", Gate::Standard, LOG_DEBUG_DEBUG3, LOG_DEBUG_DEBUG3, true,
     [] { log_at_level_append(LOG_DEBUG_DEBUG3, "m"); }},
    {"log_write_at_level(debug2)", Gate::Standard, LOG_DEBUG_DEBUG2, LOG_DEBUG_WRITE, false,
     [] { log_write_at_level(LOG_DEBUG_DEBUG2, "\nm"); }},
    {"log_write_at_level_append(info)", Gate::Standard, LOG_DEBUG_INFO, LOG_DEBUG_WRITE, true,
     [] { log_write_at_level_append(LOG_DEBUG_INFO, "m"); }},
    {"log_backtrace(error)", Gate::Standard, LOG_DEBUG_ERROR, LOG_DEBUG_ERROR, false,
     [] { log_backtrace(LOG_DEBUG_ERROR, "\nm"); }},
    {"log_pthread_dev1", Gate::Thread, LOG_DEBUG_DEV1, LOG_DEBUG_DEV1, false,
     [] { log_pthread_dev1("\nm"); }},
    {"log_pthread_dev1_append", Gate::Thread, LOG_DEBUG_DEV1, LOG_DEBUG_DEV1, true,
     [] { log_pthread_dev1_append("m"); }},
    {"log_pthread_debug", Gate::Thread, LOG_DEBUG_DEBUG, LOG_DEBUG_DEBUG, false,
     [] { log_pthread_debug("\nm"); }},
    {"log_pthread_debug_append", Gate::Thread, LOG_DEBUG_DEBUG, LOG_DEBUG_DEBUG, true,
     [] { log_pthread_debug_append("m"); }},
    {"log_pthread_debug2", Gate::Thread, LOG_DEBUG_DEBUG2, LOG_DEBUG_DEBUG2, false,
     [] { log_pthread_debug2("\nm"); }},
    {"log_pthread_debug2_append", Gate::Thread, LOG_DEBUG_DEBUG2, LOG_DEBUG_DEBUG2, true,
     [] { log_pthread_debug2_append("m"); }},
    {"log_pthread_debug3", Gate::Thread, LOG_DEBUG_DEBUG3, LOG_DEBUG_DEBUG3, false,
     [] { log_pthread_debug3("\nm"); }},
    {"log_pthread_debug3_append", Gate::Thread, LOG_DEBUG_DEBUG3, LOG_DEBUG_DEBUG3, true,
     [] { log_pthread_debug3_append("m"); }},
    {"log_pthread_debug4", Gate::Thread, LOG_DEBUG_DEBUG4, LOG_DEBUG_DEBUG4, false,
     [] { log_pthread_debug4("\nm"); }},
    {"log_pthread_debug4_append", Gate::Thread, LOG_DEBUG_DEBUG4, LOG_DEBUG_DEBUG4, true,
     [] { log_pthread_debug4_append("m"); }},
};

// Which threshold is raised; the other two stay none.
enum class Raised { LogLevel, ThreadLevel, SyslogLevelWithVendor };

// Models the gates independently of the logger, for one raised threshold t. For log_warn (level
// 5), a log level of 5 passes and 4 does not, and a thread level of 11 does not pass either,
// because the thread threshold opens just the thread gate.
bool expected_pass(const Family &f, Raised raised, log_debug_t t) {
    switch (f.gate) {
        case Gate::Write:
            // Only the log level opens the write gate; any level but none does.
            return raised == Raised::LogLevel && t != LOG_DEBUG_NONE;
        // The syslog threshold counts as much as the log threshold here, because the test
        // registers a vendor callback in that case. Without such an output it would have no
        // effect.
        case Gate::Standard:
            return raised != Raised::ThreadLevel && t >= f.level;
        case Gate::Thread:
            return raised == Raised::ThreadLevel && t >= f.level;
    }
    // Reached only if gate holds a value outside the enum; the switch above returns for each named
    // one.
    return false;
}

// Found by the test framework through argument-dependent lookup, so a failing parameter is shown
// by its name instead of as raw bytes.
void PrintTo(const Family &f, std::ostream *os) {
    *os << f.name;
}

// Turns a table name into a valid test name, which may hold only letters, digits and underscores.
// For example "log_at_level(warn)" becomes "log_at_level_warn_" and, once the tail is trimmed,
// "log_at_level_warn".
std::string family_test_name(const ::testing::TestParamInfo<Family> &info) {
    std::string name;
    for (const char c : std::string(info.param.name)) {
        // The cast matters because isalnum is undefined for negative values, which a plain char
        // can hold.
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    while (!name.empty() && name.back() == '_') {
        name.pop_back();
    }
    return name;
}

class LogGateTest : public LogTest, public ::testing::WithParamInterface<Family> {};

// Runs one entry point against 3 raised thresholds times 12 levels (none to debug4), 36
// combinations. Checking the levels below the limit as well as those above it catches a gate that
// opens one step too early or too late.
TEST_P(LogGateTest, PassesExactlyAtItsThresholds) {
    const Family &f = GetParam();
    for (Raised raised : {Raised::LogLevel, Raised::ThreadLevel, Raised::SyslogLevelWithVendor}) {
        // Counts in an integer because an enum has no increment; the cast below turns it back into
        // a level.
        for (uint32_t t = LOG_DEBUG_NONE; t <= LOG_DEBUG_DEBUG4; ++t) {
            const auto level = static_cast<log_debug_t>(t);
            // Without a reset in each round, the threshold raised in the previous round would
            // still be open and let messages through.
            reset_logging();
            switch (raised) {
                case Raised::LogLevel:
                    log_set_log_level(level);
                    break;
                case Raised::ThreadLevel:
                    log_set_pthread_level(level);
                    break;
                case Raised::SyslogLevelWithVendor:
                    log_vendor_register(record_send);
                    log_set_mirroring();  // so that the host sees what the vendor output sees
                    log_set_syslog_level(level);
                    break;
            }
            // Drops whatever the setup calls may have logged, so that the count below covers just
            // the call under test.
            host_calls.clear();
            f.call();
            const bool pass = expected_pass(f, raised, level);
            // Stays in force until the end of this round, so a failure in the lines below names
            // the combination that caused it.
            SCOPED_TRACE(testing::Message() << "raised=" << static_cast<int>(raised) << " threshold=" << t);
            // ASSERT, not EXPECT: the checks below index the first element and must not run on an
            // empty list.
            ASSERT_EQ(host_calls.size(), pass ? 1u : 0u);
            if (pass) {
                EXPECT_EQ(host_calls[0].text, f.append ? "m" : "\nm");
                EXPECT_EQ(host_calls[0].append, f.append);
                EXPECT_EQ(host_calls[0].dispatch_level, static_cast<int>(f.entry_level));
                // The host gets two levels: dispatch_level is the one the output is told, level
                // the one the message was logged at. For log_write_at_level(debug2) they are write
                // and debug2.
                EXPECT_EQ(host_calls[0].level, static_cast<int>(f.level));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryEntry, LogGateTest, ::testing::ValuesIn(kFamilies), family_test_name);

// Checks both sides of the syslog-only calls: they stay away from the host even with mirroring on,
// and they reach the vendor callback once one is registered.
TEST_F(LogTest, SyslogOnlyEntriesReachOnlyTheCallbackOutput) {
    log_set_log_level(LOG_DEBUG_DEBUG4);
    // The log threshold is at its most detailed here, so the message is held back by the absence
    // of a syslog or vendor output, not by its level.
    log_syslog_at_level(LOG_DEBUG_INFO, "\nnot on");
    EXPECT_TRUE(host_calls.empty());

    log_vendor_register(record_send);
    log_set_mirroring();
    log_set_syslog_level(LOG_DEBUG_INFO);
    // Pushes out any text still held for the callback before the recorders are cleared; otherwise
    // it could turn up in the line checked below.
    log_flush();
    host_calls.clear();
    sent_lines.clear();

    log_syslog_at_level(LOG_DEBUG_INFO, "\nsys %d", 1);
    log_syslog_at_level_append(LOG_DEBUG_INFO, " more");
    // At threshold info (6) a warn (5) continuation passes and joins the pending line, while the
    // debug (8) message that follows is dropped.
    log_syslog_at_level_append(LOG_DEBUG_WARN, " again");
    log_syslog_at_level(LOG_DEBUG_DEBUG, "\ntoo detailed");
    // The callback output collects the pieces of a line and hands it over as a whole, so the
    // unfinished last line has to be flushed out.
    log_flush();
    EXPECT_TRUE(host_calls.empty());
    ASSERT_EQ(sent_lines.size(), 1u);
    // Three calls arrive as one line, with a blank where the leading newline was.
    EXPECT_EQ(sent_lines[0].text, " sys 1 more again");
    EXPECT_EQ(sent_lines[0].entry_level, LOG_DEBUG_WRITE);  // the syslog dispatcher uses write
}

// With all thresholds at none, nothing from the table gets through, and neither does a message
// logged at level none. log_vlog_error passes no gate, which is why it still reaches the host.
TEST_F(LogTest, EverythingNoneLeavesOnlyTheDirectErrorOutput) {
    for (const Family &f : kFamilies) {
        f.call();
    }
    log_at_level(LOG_DEBUG_NONE, "\nnone");
    log_stdout("x");
    EXPECT_TRUE(host_calls.empty());

    log_vlog_error("\nboom %d", 7);
    ASSERT_EQ(host_calls.size(), 1u);
    EXPECT_EQ(host_calls[0].text, "\nboom 7");
    EXPECT_EQ(host_calls[0].dispatch_level, LOG_DEBUG_ERROR);
    EXPECT_EQ(host_calls[0].level, LOG_DEBUG_ERROR);
}

// The combined debug level is the highest of the three thresholds, so a single comparison can
// reject a message that no output wants.
TEST_F(LogTest, ThresholdSettersClampAndCombine) {
    // 50 is above the highest level and is cut down to debug4 (11).
    log_set_log_level(static_cast<log_debug_t>(50));
    EXPECT_EQ(log_get_log_level(), LOG_DEBUG_DEBUG4);
    EXPECT_EQ(log_get_debug_level(), LOG_DEBUG_DEBUG4);

    log_set_log_level(LOG_DEBUG_WARN);
    log_set_syslog_level(LOG_DEBUG_DEBUG);
    log_set_pthread_level(LOG_DEBUG_INFO);
    // The highest of warn (5), debug (8) and info (6). The stored syslog value counts even though
    // no syslog or vendor output is on.
    EXPECT_EQ(log_get_debug_level(), LOG_DEBUG_DEBUG);
    EXPECT_EQ(log_get_syslog_level(), LOG_DEBUG_NONE);  // neither syslog nor vendor output is on
    // This getter returns the stored value, whereas log_get_syslog_level returns none until one of
    // the callback outputs is switched on.
    EXPECT_EQ(log_get_syslog_level_value(), LOG_DEBUG_DEBUG);
    EXPECT_EQ(log_get_pthread_level(), LOG_DEBUG_INFO);
    log_set_vendor();
    EXPECT_EQ(log_get_syslog_level(), LOG_DEBUG_DEBUG);

    log_set_syslog_level(LOG_DEBUG_NONE);
    // With syslog back at none, the maximum of warn (5) and info (6) remains.
    EXPECT_EQ(log_get_debug_level(), LOG_DEBUG_INFO);

    log_reset();
    EXPECT_EQ(log_get_debug_level(), LOG_DEBUG_NONE);
    EXPECT_EQ(log_get_log_level(), LOG_DEBUG_NONE);
    EXPECT_EQ(log_get_pthread_level(), LOG_DEBUG_NONE);
}

// A raised syslog threshold also widens what the log file takes: log level warn (5) alone would
// stop a debug (8) message, but with a vendor output on, syslog level debug lets it into the file.
TEST_F(LogTest, SyslogLevelAloneCarriesDebugIntoTheLogFile) {
    const std::string file = path("vendor.log");
    log_set_log_level(LOG_DEBUG_WARN);
    log_vendor_register(record_send);
    log_set_syslog_level(LOG_DEBUG_DEBUG);
    ASSERT_EQ(log_open(file.c_str(), false, false), NO_ERR);
    log_debug("\nfine detail");
    // Closing writes out the stream's buffer, so the file is complete when it is read on the next
    // line.
    log_close();
    EXPECT_TRUE(contains(read_file(file), "\nfine detail"));

    // Without the callback outputs the same message is dropped.
    reset_logging();
    log_set_log_level(LOG_DEBUG_WARN);
    log_set_syslog_level(LOG_DEBUG_DEBUG);
    // Opened without append, so the text from the first half is gone and cannot confuse the check
    // below.
    ASSERT_EQ(log_open(file.c_str(), false, false), NO_ERR);
    log_debug("\nfine detail");
    log_close();
    EXPECT_FALSE(contains(read_file(file), "fine detail"));
}

// ---------------------------------------------------------------- converters

TEST_F(LogTest, LevelNamesAndBits) {
    struct Case {
        const char *name;
        log_debug_t level;
        uint32_t bit;
    } cases[] = {
        {"off", LOG_DEBUG_OFF, 0},         {"write", LOG_DEBUG_WRITE, 1},
        {"dev0", LOG_DEBUG_DEV0, 2},       {"error", LOG_DEBUG_ERROR, 4},
        {"warn", LOG_DEBUG_WARN, 8},       {"info", LOG_DEBUG_INFO, 16},
        {"dev1", LOG_DEBUG_DEV1, 32},      {"debug", LOG_DEBUG_DEBUG, 64},
        {"debug2", LOG_DEBUG_DEBUG2, 128}, {"debug3", LOG_DEBUG_DEBUG3, 256},
        {"debug4", LOG_DEBUG_DEBUG4, 512}, {"DEBUG", LOG_DEBUG_NONE, 0},
        {"none", LOG_DEBUG_NONE, 0},       {"", LOG_DEBUG_NONE, 0},
    };
    for (const auto &c : cases) {
        // Names are matched with their case: "DEBUG" is unknown and yields none, as do the empty
        // name and null.
        EXPECT_EQ(log_get_debug_level_enum(c.name), c.level) << c.name;
        EXPECT_EQ(log_level_name2bit(c.name), c.bit) << c.name;
        // Level none is left out because it does not convert back to its own name; its string is
        // "off".
        if (c.level != LOG_DEBUG_NONE) {
            EXPECT_STREQ(log_get_debug_level_string(c.level), c.name);
            EXPECT_EQ(log_cvt_debug_level2bit(c.level), c.bit) << c.name;
        }
    }
    EXPECT_EQ(log_get_debug_level_enum(nullptr), LOG_DEBUG_NONE);
    EXPECT_EQ(log_level_name2bit(nullptr), 0u);
    EXPECT_STREQ(log_get_debug_level_string(LOG_DEBUG_NONE), "off");
    EXPECT_EQ(log_cvt_debug_level2bit(LOG_DEBUG_NONE), 0u);
    EXPECT_EQ(log_get_debug_level_value(0), LOG_DEBUG_OFF);
    // The numbers 0 and 1 both give off, so level none cannot be obtained through this conversion
    // with 0.
    EXPECT_EQ(log_get_debug_level_value(1), LOG_DEBUG_OFF);
    EXPECT_EQ(log_get_debug_level_value(7), LOG_DEBUG_DEV1);
    EXPECT_EQ(log_get_debug_level_value(11), LOG_DEBUG_DEBUG4);
}

// 12 is one past debug4. Each converter returns a harmless default and logs an internal error
// line, for which threshold write is already enough.
TEST_F(LogTest, OutOfRangeLevelsLogTheInternalErrorLine) {
    log_set_log_level(LOG_DEBUG_WRITE);
    EXPECT_STREQ(log_get_debug_level_string(static_cast<log_debug_t>(12)), "off");
    EXPECT_EQ(log_get_debug_level_value(12), LOG_DEBUG_NONE);
    EXPECT_EQ(log_cvt_debug_level2bit(static_cast<log_debug_t>(12)), 0u);
    EXPECT_STREQ(log_debug_get_app_string(9), "?tesk?");
    ASSERT_EQ(host_calls.size(), 4u);
    // In the order of the four calls above, since the loop pairs them by index.
    const char *funcs[] = {"log_get_debug_level_string", "log_get_debug_level_value",
                           "log_cvt_debug_level2bit", "log_debug_get_app_string"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(host_calls[i].text.rfind("\nError: INTERNAL in file '", 0), 0u) << host_calls[i].text;
        EXPECT_TRUE(contains(host_calls[i].text, std::string("function '") + funcs[i] + "'"))
            << host_calls[i].text;
    }
}

// Maps a level to the logging function to call. Levels without a function of their own use a
// neighbour: dev0 gets the error pair, dev1 the debug pair, and write has log_write in both
// places. For none, off and out-of-range levels the result is null, so a caller must check before
// calling it.
TEST_F(LogTest, LevelFunctions) {
    struct Case {
        log_debug_t level;
        logfn_entry_t fn;
        logfn_entry_t append;
    } cases[] = {
        {LOG_DEBUG_NONE, nullptr, nullptr},
        {LOG_DEBUG_OFF, nullptr, nullptr},
        {LOG_DEBUG_WRITE, log_write, log_write},
        {LOG_DEBUG_DEV0, log_error, log_error_append},
        {LOG_DEBUG_ERROR, log_error, log_error_append},
        {LOG_DEBUG_WARN, log_warn, log_warn_append},
        {LOG_DEBUG_INFO, log_info, log_info_append},
        {LOG_DEBUG_DEV1, log_debug, log_debug_append},
        {LOG_DEBUG_DEBUG, log_debug, log_debug_append},
        {LOG_DEBUG_DEBUG2, log_debug2, log_debug2_append},
        {LOG_DEBUG_DEBUG3, log_debug3, log_debug3_append},
        {LOG_DEBUG_DEBUG4, log_debug4, log_debug4_append},
        {static_cast<log_debug_t>(12), nullptr, nullptr},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(log_level_function(c.level), c.fn) << c.level;
        EXPECT_EQ(log_level_append_function(c.level), c.append) << c.level;
    }
}

// An indent is sent as a newline followed by one message per blank, so an indent of 3 makes 4 host
// calls.
TEST_F(LogTest, IndentIsOneMessagePerPiece) {
    // Off is enough, because the write gate opens at any threshold but none.
    log_set_log_level(LOG_DEBUG_OFF);
    log_indent(3);
    ASSERT_EQ(host_calls.size(), 4u);
    EXPECT_EQ(host_calls[0].text, "\n");
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(host_calls[i].text, " ");
        EXPECT_EQ(host_calls[i].dispatch_level, LOG_DEBUG_WRITE);
        EXPECT_FALSE(host_calls[i].append);
    }
    host_calls.clear();
    // A negative width writes nothing at all, not even the newline.
    log_indent(-1);
    log_indent_append(-5);
    EXPECT_TRUE(host_calls.empty());
    log_indent_append(1);
    // The newline and one blank.
    ASSERT_EQ(host_calls.size(), 2u);
    EXPECT_TRUE(host_calls[1].append);

    // The level form is gated by its level and continues the line.
    host_calls.clear();
    log_indent_at_level_append(LOG_DEBUG_INFO, 2);
    EXPECT_TRUE(host_calls.empty());
    log_set_log_level(LOG_DEBUG_INFO);
    log_indent_at_level_append(LOG_DEBUG_INFO, 2);
    // A newline and two blanks, all marked as continuation and carrying the level that was passed
    // in.
    ASSERT_EQ(host_calls.size(), 3u);
    for (const auto &call : host_calls) {
        EXPECT_TRUE(call.append);
        EXPECT_EQ(call.level, LOG_DEBUG_INFO);
    }
    EXPECT_EQ(host_calls[0].text + host_calls[1].text + host_calls[2].text, "\n  ");
}

TEST_F(LogTest, AuditAndStandardOutputIndents) {
    // Audit local time cannot be switched off again, so it is switched on here whatever ran
    // before: the blanks of an indent go after the time stamp of the text that follows, on
    // its line, not on a time-stamped line of their own.
    const std::string audit = path("audit.log");
    log_set_log_level(LOG_DEBUG_WRITE);
    log_set_audit_localtime();
    ASSERT_EQ(log_audit_open(audit.c_str(), false, false), NO_ERR);
    log_audit_indent(2);
    log_audit_write("a");
    log_audit_indent_level(LOG_DEBUG_DEBUG4, 4);  // the level is not used
    // Adds no blanks and leaves the pending ones alone: the next text still gets the 4 from the
    // call above.
    log_audit_indent(-1);
    log_audit_write("b %d", 5);
    log_audit_indent(3);  // a text on a new line leaves the indented line empty
    log_audit_write("\nc");
    log_audit_indent(1);  // nothing follows: nothing written
    log_audit_close();
    const std::string stamp = R"(\n\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] )";
    const std::string text = read_file(audit);
    // The whole file has to match, so this also proves that the last indent left no trace.
    EXPECT_TRUE(std::regex_match(text, std::regex(stamp + "  a" + stamp + "    b 5" + stamp + "c"))) << text;

    testing::internal::CaptureStdout();
    // Written although the threshold is write: the level argument does not hold the text back. The
    // negative width in the next call prints nothing.
    log_stdout_level_indent(LOG_DEBUG_DEBUG4, 3);
    log_stdout_level_indent(LOG_DEBUG_INFO, -2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n   ");
}

// ---------------------------------------------------------------- outputs

TEST_F(LogTest, HostRoutineGetsEachMessageOnceWhateverBranchesTakeIt) {
    const std::string file = path("a.log");
    const std::string alt = path("alt.txt");
    log_set_log_level(LOG_DEBUG_DEBUG);

    // No log file, no callbacks: the console branch.
    log_info("\nconsole only");
    ASSERT_EQ(host_calls.size(), 1u);

    // Log file open, no mirroring.
    ASSERT_EQ(log_open(file.c_str(), false, false), NO_ERR);
    // Opening the file logs a line of its own, so the recorder is cleared before the message that
    // is counted.
    host_calls.clear();
    log_info("\nto file");
    EXPECT_EQ(host_calls.size(), 1u);

    // Log file and console mirroring.
    log_set_mirroring();
    host_calls.clear();
    log_info("\nmirrored");
    log_info_append(" tail");
    ASSERT_EQ(host_calls.size(), 2u);
    EXPECT_FALSE(host_calls[0].append);
    EXPECT_TRUE(host_calls[1].append);

    // Alternate file mirrored as well, at debug: still once.
    ASSERT_EQ(log_alt_open_mirror(alt.c_str(), false, true), NO_ERR);
    host_calls.clear();
    log_debug("\nto alt");
    EXPECT_EQ(host_calls.size(), 1u);
    log_set_log_level(LOG_DEBUG_DEBUG2);
    host_calls.clear();
    log_debug("\nto alt and console");
    EXPECT_EQ(host_calls.size(), 1u);

    log_alt_close();
    log_close();
    const std::string logtext = read_file(file);
    // "console only" is missing because it was logged before the file was opened.
    EXPECT_EQ(logtext, "\nLog file: '" + file + "'\nto file\nmirrored tail\nto alt\nto alt and console");
    // Starts with "to alt", since the alternate file was opened after the earlier messages.
    EXPECT_EQ(read_file(alt), "\nto alt\nto alt and console");
}

TEST_F(LogTest, AlternateFileWithMirroringTakesTheConsoleBranchAtDebug) {
    const std::string alt = path("alt.txt");
    log_set_log_level(LOG_DEBUG_DEBUG);
    ASSERT_EQ(log_alt_open_mirror(alt.c_str(), false, true), NO_ERR);
    log_debug("\nonly alt");
    log_alt_close();
    // No log file: only the alternate branch takes the message, and the host sees it once.
    EXPECT_EQ(read_file(alt), "\nonly alt");
    EXPECT_EQ(host_calls.size(), 1u);

    // Not mirrored: the dispatcher leaves the alternate file alone; direct writes are flushed at once.
    ASSERT_EQ(log_alt_open(alt.c_str()), NO_ERR);
    log_debug("\nnot in alt");
    log_alt_write("%s-%d", "direct", 3);
    log_alt_indent(2);
    // Read while the file is still open, which works only because direct writes are flushed at
    // once.
    EXPECT_EQ(read_file(alt), "direct-3\n  ");
    // A plain open refuses while an alternate file is open; the forced open below replaces it
    // instead.
    EXPECT_EQ(log_alt_open(alt.c_str()), ERR_DATA_EXISTS);
    const std::string other = path("other.txt");
    ASSERT_EQ(log_alt_open_force(other.c_str(), true), NO_ERR);
    log_alt_write("x");
    log_alt_close();
    EXPECT_FALSE(log_alt_is_open());
    EXPECT_EQ(read_file(other), "x");
    // With no alternate file open the text is discarded; the call must cope with that.
    log_alt_write("dropped");

    // Forcing the same file open again starts it afresh: nothing the old stream held comes back.
    ASSERT_EQ(log_alt_open_mirror(alt.c_str(), false, true), NO_ERR);
    log_debug("\nbuffered in the old stream");
    // The old stream has to be closed before the file is opened again. If it were closed later,
    // its buffered text would be written into the new contents.
    ASSERT_EQ(log_alt_open_force(alt.c_str(), true), NO_ERR);
    log_alt_write("new");
    log_alt_close();
    EXPECT_EQ(read_file(alt), "new");
}

// A va_list can be walked only once, so each output needs its own copy. Strings, an integer and a
// floating-point value are mixed here because a reused list would show up as wrong text in a later
// output.
TEST_F(LogTest, EveryConsumerGetsTheArgumentsIntact) {
    const std::string file = path("a.log");
    const std::string alt = path("alt.txt");
    log_set_log_level(LOG_DEBUG_INFO);
    log_vendor_register(record_send);
    log_set_syslog_level(LOG_DEBUG_INFO);
    log_set_mirroring();
    ASSERT_EQ(log_open(file.c_str(), false, false), NO_ERR);
    ASSERT_EQ(log_alt_open_mirror(alt.c_str(), false, true), NO_ERR);
    // The files opened above may have left text waiting for the callback. It is flushed before the
    // recorders are cleared, so that one line is expected below.
    log_flush();
    host_calls.clear();
    sent_lines.clear();

    log_info("\n%s=%d %s %.1f", "alpha", 42, "tail", 2.5);
    log_flush();
    log_alt_close();
    log_close();
    ASSERT_EQ(host_calls.size(), 1u);
    EXPECT_EQ(host_calls[0].text, "\nalpha=42 tail 2.5");
    ASSERT_EQ(sent_lines.size(), 1u);
    EXPECT_EQ(sent_lines[0].text, " alpha=42 tail 2.5");
    EXPECT_TRUE(contains(read_file(file), "\nalpha=42 tail 2.5"));
    EXPECT_EQ(read_file(alt), "\nalpha=42 tail 2.5");
}

// Empties the callback slots and checks that the file output and log_flush do not depend on them.
TEST_F(LogTest, EmptiedSlotsStillLeaveFilesAndFlush) {
    const std::string file = path("a.log");
    log_set_log_level(LOG_DEBUG_INFO);
    log_clear_syslog();
    EXPECT_EQ(log_get_common_callback(), nullptr);
    EXPECT_EQ(log_get_flush_callback(), nullptr);
    ASSERT_EQ(log_open(file.c_str(), false, false), NO_ERR);
    log_info("\nstill written");
    log_flush();
    // The file is still open here, so the message can be read back only because log_flush wrote
    // the buffer out.
    EXPECT_EQ(read_file(file), "\nLog file: '" + file + "'\nstill written");
    log_vlog_error("\nnowhere");  // empty slot: skipped
    // Puts the default callbacks back in place, as the tests after this one rely on them.
    log_restore_callbacks();
    EXPECT_NE(log_get_common_callback(), nullptr);
    EXPECT_EQ(log_get_flush_callback(), log_flush_files);
}

// ---------------------------------------------------------------- files

TEST_F(LogTest, OpenFailures) {
    const std::string file = path("a.log");
    const std::string missing = path("no/such/dir/a.log");
    EXPECT_EQ(log_open(nullptr, false, false), ERR_MISSING_PARAMETER);
    {
        tesk_test::AllocBalance balance;  // the kept name is forgotten again
        EXPECT_EQ(log_open(missing.c_str(), false, true), ERR_SYS_CANNOT_OPEN_FILE);
    }
    EXPECT_FALSE(log_is_open());
    // With no file open there is nothing to rotate, so the request leaves no pending mark that
    // could fire at a later open.
    log_trigger_rotate();
    EXPECT_FALSE(log_rotate_pending());

    ASSERT_EQ(log_open(file.c_str(), false, false), NO_ERR);
    EXPECT_EQ(log_open(file.c_str(), false, false), ERR_DATA_EXISTS);
    EXPECT_EQ(log_audit_open(nullptr, false, false), ERR_MISSING_PARAMETER);
    EXPECT_EQ(log_audit_open(missing.c_str(), false, false), ERR_SYS_CANNOT_OPEN_FILE);
    EXPECT_EQ(log_alt_open(nullptr), ERR_MISSING_PARAMETER);
    EXPECT_EQ(log_alt_open(missing.c_str()), ERR_SYS_CANNOT_OPEN_FILE);
    EXPECT_EQ(log_capture_open(nullptr), ERR_MISSING_PARAMETER);
    EXPECT_EQ(log_capture_open(missing.c_str()), ERR_SYS_CANNOT_OPEN_FILE);
}

// The UTC time in the open and close lines, without groups or anchors so that it can be pasted
// into longer patterns. Audit line stamps use local time in another form and do not match it.
const char *const kStamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)";

TEST_F(LogTest, LogFileStartsWithItsOpenLineAndHoldsWhatPasses) {
    const std::string file = path("a.log");
    log_set_log_level(LOG_DEBUG_INFO);
    // The third argument asks for the time-stamped open and close lines; the second one chooses
    // appending over starting afresh.
    ASSERT_EQ(log_open(file.c_str(), false, true), NO_ERR);
    EXPECT_TRUE(log_is_open());
    log_info("\nfirst");
    log_error("\nsecond %d", 2);
    log_error_append(" and more");
    log_debug("\nhidden");
    log_write("\nwritten");
    log_close();
    EXPECT_FALSE(log_is_open());

    const std::string text = read_file(file);
    // Matched against the whole file, so the dropped debug message or any stray line would make it
    // fail.
    const std::regex expected(std::string(R"(\n\*\*\* log open at )") + kStamp + R"( \*\*\*\n)" +
                              R"(\nLog file: '[^']*a\.log')" + R"(\nfirst\nsecond 2 and more\nwritten)" +
                              R"(\n\*\*\* log close at )" + kStamp + R"( \*\*\*\n)");
    EXPECT_TRUE(std::regex_match(text, expected)) << text;

    // Append mode keeps what is there.
    ASSERT_EQ(log_open(file.c_str(), true, false), NO_ERR);
    log_info("\nthird");
    log_close();
    const std::string appended = read_file(file);
    // rfind with position 0 looks just at the start, so this checks that the old contents are an
    // unchanged prefix.
    EXPECT_EQ(appended.rfind(text, 0), 0u);
    EXPECT_TRUE(contains(appended.substr(text.size()), "\nthird"));
}

// Rotation is done in two steps: the trigger just sets a mark, and the next message that starts a
// line closes and reopens the files under the names kept from opening. One such message serves
// both the log and the audit file.
TEST_F(LogTest, RotationReopensTheKeptNames) {
    const std::string file = path("rot.log");
    const std::string audit = path("audit.log");
    log_set_log_level(LOG_DEBUG_DEBUG);
    ASSERT_EQ(log_open(file.c_str(), false, true), NO_ERR);
    ASSERT_EQ(log_audit_open(audit.c_str(), false, true), NO_ERR);
    log_info("\nbefore");
    log_audit_write("\naudit before");

    log_trigger_rotate();
    EXPECT_TRUE(log_rotate_pending());
    log_info_append(" tail");  // continuation text does not rotate
    EXPECT_TRUE(log_rotate_pending());

    // An outside tool moves the files away; the next message starts them afresh.
    fs::rename(file, file + ".1");
    fs::rename(audit, audit + ".1");
    log_info("\nafter");
    EXPECT_FALSE(log_rotate_pending());
    log_audit_write("\naudit after");
    log_close();
    log_audit_close();

    const std::string old_log = read_file(file + ".1");
    // The continuation logged after the trigger stays with its line in the old file, which is why
    // rotation waits for a new line.
    EXPECT_TRUE(contains(old_log, "\nbefore tail\n*** log close at ")) << old_log;
    EXPECT_FALSE(contains(old_log, "after"));

    const std::string new_log = read_file(file);
    const std::regex new_start(std::string(R"(\n\*\*\* log open at )") + kStamp + R"( \*\*\*\n[\s\S]*)");
    EXPECT_TRUE(std::regex_match(new_log, new_start)) << new_log;
    // These lines need a more detailed threshold than info, which is why this test uses debug; in
    // the next test, at info, they do not appear.
    EXPECT_TRUE(contains(new_log, "\nlog: rotate completed for logfile '" + file + "'\n")) << new_log;
    EXPECT_TRUE(contains(new_log, "\nlog: rotate completed for audit logfile '" + audit + "'\n")) << new_log;
    EXPECT_TRUE(contains(new_log, "\nafter")) << new_log;
    EXPECT_FALSE(contains(new_log, "before"));

    // Audit lines may carry a local-time prefix (the setting has no way back once on).
    const std::string old_audit = read_file(audit + ".1");
    EXPECT_TRUE(contains(old_audit, "audit before\n*** audit log close at ")) << old_audit;
    const std::string new_audit = read_file(audit);
    EXPECT_EQ(new_audit.rfind("\n*** audit log open at ", 0), 0u) << new_audit;
    EXPECT_TRUE(contains(new_audit, "audit after"));
}

// A file that nobody moved away is reopened for appending: what it held before the rotation
// stays, followed by its close line, a new open line and the messages after.
TEST_F(LogTest, RotationKeepsAFileLeftInPlace) {
    const std::string file = path("kept.log");
    log_set_log_level(LOG_DEBUG_INFO);
    ASSERT_EQ(log_open(file.c_str(), false, true), NO_ERR);
    log_info("\nbefore");
    log_trigger_rotate();
    log_info("\nafter");
    log_close();

    const std::string text = read_file(file);
    const std::regex expected(std::string(R"(\n\*\*\* log open at )") + kStamp + R"( \*\*\*\n)" +
                              R"(\nLog file: '[^']*kept\.log'\nbefore)" + R"(\n\*\*\* log close at )" +
                              kStamp + R"( \*\*\*\n)" + R"(\n\*\*\* log open at )" + kStamp + R"( \*\*\*\n)" +
                              R"(\nLog file: '[^']*kept\.log'\nafter)" + R"(\n\*\*\* log close at )" +
                              kStamp + R"( \*\*\*\n)");
    EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

// If the file cannot be reopened, the log ends up closed and the triggering message is still
// delivered to the remaining outputs.
TEST_F(LogTest, FailedReopenAfterRotationIsReported) {
    const fs::path sub = dir_.path() / "sub";
    fs::create_directory(sub);
    const std::string file = (sub / "rot.log").string();
    log_set_log_level(LOG_DEBUG_INFO);
    ASSERT_EQ(log_open(file.c_str(), false, false), NO_ERR);
    host_calls.clear();
    log_trigger_rotate();
    // Removing the whole directory makes the reopen fail; with just the file gone, it would simply
    // be created again.
    fs::remove_all(sub);
    log_info("\nnext");
    EXPECT_FALSE(log_is_open());
    // A lower bound, because other messages may come between the error, which is first, and the
    // triggering message, which is last.
    ASSERT_GE(host_calls.size(), 2u);
    EXPECT_EQ(host_calls[0].text, "\nError: cannot open logfile '" + file + "' after rotate");
    EXPECT_EQ(host_calls.back().text, "\nnext");
}

// Follows standard output through three states: written directly, muted, and redirected into the
// capture file. While captured, text leaves standard output and goes to the file and the host
// instead.
TEST_F(LogTest, StandardOutputAndCapture) {
    const std::string cap = path("cap.txt");
    log_set_log_level(LOG_DEBUG_WRITE);
    testing::internal::CaptureStdout();
    log_stdout("a%d", 1);
    log_stdout_indent(2);
    log_stdout_off();
    log_stdout("hidden");
    log_stdout_on();
    log_stdout_level(LOG_DEBUG_DEBUG4, "b");
    // "hidden" was muted, while "b" is printed despite its debug4 level, as the level is not
    // checked against the threshold.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "a1\n  b");
    EXPECT_TRUE(host_calls.empty());

    // Null while neither a capture file nor a log file is open, so callers have to check the
    // result.
    EXPECT_EQ(log_get_outfile(), nullptr);
    ASSERT_EQ(log_capture_open(cap.c_str()), NO_ERR);
    EXPECT_EQ(log_capture_open(cap.c_str()), ERR_DATA_EXISTS);
    EXPECT_NE(log_get_outfile(), nullptr);
    testing::internal::CaptureStdout();
    log_stdout("c%d", 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(host_calls.size(), 1u);
    EXPECT_EQ(host_calls[0].text, "c2");
    EXPECT_EQ(host_calls[0].dispatch_level, LOG_DEBUG_WRITE);
    EXPECT_EQ(host_calls[0].level, LOG_DEBUG_WRITE);
    log_write("\nlogged %d", 3);
    log_write_append(" more");
    log_capture_close();
    // What was logged while the capture file was open is in it, and only that.
    log_write("\nafter close");
    EXPECT_EQ(read_file(cap), "c2\nlogged 3 more");

    log_set_log_level(LOG_DEBUG_NONE);
    testing::internal::CaptureStdout();
    // Threshold none silences standard output as well, even though it has not been switched off.
    log_stdout("none");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// A log file whose last data cannot be written is reported when it is closed, through the
// outputs that remain (the failing file is no longer one of them).
TEST_F(LogTest, FailedCloseOfTheLogFileIsReported) {
    log_set_log_level(LOG_DEBUG_ERROR);
    // The Linux device /dev/full can be opened, but writing to it fails as on a full disk. Short
    // text stays in the stream's buffer, so the failure appears only when closing writes it out.
    ASSERT_EQ(log_open("/dev/full", false, false), NO_ERR);
    log_error("\nbuffered, never written");
    host_calls.clear();
    log_close();
    EXPECT_FALSE(log_is_open());
    ASSERT_EQ(host_calls.size(), 1u);
    EXPECT_EQ(host_calls[0].text, "\nError: fclose failed (cannot write file)\n");
}

// The capture file comes first and the log file is the fallback, so closing the capture file
// brings back the earlier stream.
TEST_F(LogTest, OutfilePrefersTheCaptureFile) {
    const std::string file = path("a.log");
    const std::string cap = path("cap.txt");
    ASSERT_EQ(log_open(file.c_str(), false, false), NO_ERR);
    FILE *logfp = log_get_outfile();
    ASSERT_NE(logfp, nullptr);
    ASSERT_EQ(log_capture_open(cap.c_str()), NO_ERR);
    EXPECT_NE(log_get_outfile(), logfp);
    log_capture_close();
    EXPECT_EQ(log_get_outfile(), logfp);
}

// A backtrace is wanted when the feature is on, the level is in the mask and the asking stream was
// chosen. An empty mask accepts each level here, and having chosen no stream counts as having
// chosen them all.
TEST_F(LogTest, BacktraceSettings) {
    struct Case {
        bool enabled;
        uint32_t mask;
        bool vendor_stream;
        bool other_stream;
        log_debug_t level;
        // Tells whether the output that asks is the chosen stream; it is passed in by the caller
        // and matters only once a stream has been chosen.
        bool stream_flag;
        bool wanted;
    } cases[] = {
        {false, 0, false, false, LOG_DEBUG_ERROR, true, false},
        {true, 0, false, false, LOG_DEBUG_ERROR, false, true},  // no stream chosen: every stream
        {true, 0, true, false, LOG_DEBUG_ERROR, true, true},
        {true, 0, false, true, LOG_DEBUG_ERROR, false, false},   // another stream chosen
        {true, 4, false, false, LOG_DEBUG_ERROR, false, true},   // error bit set
        {true, 8, false, false, LOG_DEBUG_ERROR, false, false},  // only warn
    };
    for (const auto &c : cases) {
        // Clears the mask and the stream choice, which would otherwise carry over from one case to
        // the next.
        log_cleanup(true, false);
        if (c.enabled) {
            log_set_backtrace(10);
        }
        log_set_backtrace_level_mask(c.mask);
        if (c.vendor_stream) {
            log_set_backtrace_stream_vendor();
        }
        if (c.other_stream) {
            log_set_backtrace_stream_stderr();
        }
        EXPECT_EQ(log_backtrace_wanted(c.level, c.stream_flag), c.wanted)
            << c.enabled << " " << c.mask << " " << c.vendor_stream << " " << c.other_stream;
    }

    log_cleanup(true, false);
    log_add_backtrace_level(LOG_DEBUG_WARN);
    log_add_backtrace_level(LOG_DEBUG_DEBUG4);
    // Levels add up in the mask: 8 for warn and 512 for debug4.
    EXPECT_EQ(log_get_backtrace_level_mask(), 8u | 512u);
    EXPECT_TRUE(log_test_backtrace_level(LOG_DEBUG_WARN));
    EXPECT_FALSE(log_test_backtrace_level(LOG_DEBUG_INFO));
    log_clear_backtrace_level(LOG_DEBUG_WARN);
    log_clear_backtrace_level(static_cast<log_debug_t>(40));  // no bit: nothing changes
    EXPECT_EQ(log_get_backtrace_level_mask(), 512u);
    EXPECT_FALSE(log_get_backtrace_detail());
    log_set_backtrace_detail();
    EXPECT_TRUE(log_get_backtrace_detail());
    log_cleanup(true, false);
    EXPECT_FALSE(log_get_backtrace_detail());
    EXPECT_EQ(log_get_backtrace_level_mask(), 0u);
}

// Unknown ids fall back: setting 7 stores none, whose name is the default "?tesk?".
TEST_F(LogTest, ApplicationIds) {
    EXPECT_STREQ(log_get_app_string(), "?tesk?");
    log_set_app(LOG_DEBUG_APP_RAVAV_EVU);
    EXPECT_EQ(log_get_app(), LOG_DEBUG_APP_RAVAV_EVU);
    EXPECT_STREQ(log_get_app_string(), "ravav-evu");
    log_set_app(7);
    EXPECT_EQ(log_get_app(), LOG_DEBUG_APP_NONE);
    EXPECT_STREQ(log_debug_get_app_string(LOG_DEBUG_APP_HALDEN_PRO), "halden-pro");
    EXPECT_STREQ(log_debug_get_app_string(2), "forvel-pro");
    EXPECT_STREQ(log_debug_get_app_string(3), "dravel-pro");
}

// Compares allocations and frees across the two cleanup phases. The counters are process-wide, so
// just their growth since the start is used; unsigned subtraction keeps that correct even if a
// counter wraps.
TEST_F(LogTest, CleanupFreesWhatItKeeps) {
    const uint32_t frees = qmx_mem_get_free_count();
    const uint32_t mallocs = qmx_mem_get_malloc_count();
    const std::string file = path("a.log");
    log_set_log_level(LOG_DEBUG_INFO);
    log_vendor_register(record_send);
    log_set_syslog_level(LOG_DEBUG_INFO);
    ASSERT_EQ(log_open(file.c_str(), false, false), NO_ERR);
    log_info("\nx");
    EXPECT_TRUE(log_get_vendor_buf_in_use());
    EXPECT_FALSE(log_get_syslog_buf_in_use());
    log_cleanup(false, false);
    // Phase 1 leaves the vendor buffer; its in-use flag stands for the missing free.
    EXPECT_EQ(qmx_mem_get_malloc_count() - mallocs, qmx_mem_get_free_count() - frees + 1);
    testing::internal::CaptureStdout();
    log_cleanup(true, true);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "\nlog_cleanup: ***** PHASE 2 *****\nlog_cleanup: ***** END PHASE 2 *****");
    EXPECT_FALSE(log_get_vendor_buf_in_use());
    EXPECT_FALSE(log_get_vendor());
    EXPECT_EQ(qmx_mem_get_malloc_count() - mallocs, qmx_mem_get_free_count() - frees);
    EXPECT_EQ(log_get_debug_level(), LOG_DEBUG_NONE);
}

// The log threshold is at none here, and the audit lines are written all the same.
TEST_F(LogTest, AuditLocalTimeLines) {
    const std::string audit = path("audit.log");
    log_set_audit_localtime();
    ASSERT_EQ(log_audit_open(audit.c_str(), false, false), NO_ERR);
    EXPECT_TRUE(log_audit_is_open());
    // A text made up of newlines alone leaves nothing in the file: neither an empty line nor a
    // time stamp without text.
    log_audit_write("\n\n");
    log_audit_write_level(LOG_DEBUG_INFO, "\nword %d", 5);
    log_audit_close();
    const std::regex expected(R"(\n\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] word 5)");
    const std::string text = read_file(audit);
    EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

// ---------------------------------------------------------------- host routine

void call_gui_output(int level, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    log_gui_output(nullptr, LOG_DEBUG_WRITE, level, fmt, args);
    va_end(args);
}

// The second call has no newline, and its text must follow directly: the routine adds neither a
// separator nor a prefix.
TEST(LogHostTest, WritesTheTextUnchangedToStandardError) {
    testing::internal::CaptureStderr();
    call_gui_output(LOG_DEBUG_INFO, "\n%s %d", "line", 1);
    call_gui_output(LOG_DEBUG_INFO, " continued");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\nline 1 continued");
}

// Covers both sides of each border: up to 4 is critical, 5 warning, 6 and 7 info, and from 8 on
// debug.
TEST(LogHostTest, SeverityOfLevels) {
    struct Case {
        int level;
        log_host_severity_t severity;
    } cases[] = {{0, LOG_HOST_CRITICAL}, {2, LOG_HOST_CRITICAL}, {4, LOG_HOST_CRITICAL},
                 {5, LOG_HOST_WARNING},  {6, LOG_HOST_INFO},     {7, LOG_HOST_INFO},
                 {8, LOG_HOST_DEBUG},    {11, LOG_HOST_DEBUG}};
    for (const auto &c : cases) {
        EXPECT_EQ(log_host_severity(c.level), c.severity) << c.level;
    }
}

// Runs without the fixture, so it saves the log threshold and puts it back itself.
TEST(LogHostTest, DefaultRoutineIsInstalled) {
    const log_debug_t saved = log_get_log_level();
    // Null selects the default routine, which writes to standard error, as the captured text below
    // shows.
    log_set_host_output(nullptr, nullptr);
    log_set_log_level(LOG_DEBUG_INFO);
    testing::internal::CaptureStderr();
    log_info("\nthrough %s", "default");
    log_info_append(" append");
    const std::string err = testing::internal::GetCapturedStderr();
    // Restored before the check, so the threshold is back in place whatever the outcome.
    log_set_log_level(saved);
    EXPECT_EQ(err, "\nthrough default append");
}

}  // namespace
