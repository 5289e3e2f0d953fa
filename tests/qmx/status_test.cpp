/*
 * Checks the status codes (their texts, classes and mapping from errno) and the record kept of
 * reported errors. set_error takes one of two paths by log level: at LOG_DEBUG_NONE it stores a
 * row, up to 15 of them, for status_print_errors to print later, while at error level it writes
 * the report at once and stores none. Both paths add to one total, which status_print_error_count
 * prints once. Rows, total and log level belong to the whole process, so the fixture resets them
 * around each test.
 */
#include "status.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "log.h"
#include "support/test_util.h"

namespace {

class StatusTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears rows and totals left by earlier tests, since the tests below compare exact
        // counts. TearDown does the same for whatever runs next.
        status_init();
        saved_ = log_get_log_level();
    }
    void TearDown() override {
        log_set_log_level(saved_);
        status_init();
    }
    log_debug_t saved_ = LOG_DEBUG_NONE;
};

// The codes are taken from both sides of each range's limits, so a range that is one too long or
// too short shows up: 18 has a text and 19 does not, 199 has none and 200 does.
TEST_F(StatusTest, TextsAtTheRangeEdges) {
    struct Case {
        uint32_t code;
        const char *text;
    } cases[] = {
        {0, "ok"},
        {1, "EOF reached"},
        {18, "unspecified general error"},
        {19, "--"},
        {99, "--"},
        {100, "cannot open file"},
        {123, "read directory failed"},
        {124, "--"},
        {199, "--"},
        {200, "no config file"},
        {244, "EOF reached"},
        {266, "unknown namespace"},
        {367, "candidate cannot be locked, discard-changes needed"},
        {387, "--"},
        {398, "--"},
        {439, "malformed rpc request received"},
        {440, "--"},
        {999, "--"},
        {1000, "duplicate source"},
        {1059, "External YANG statement ignored"},
        {1060, "--"},
        {2000, "invalid command line value"},
        {2002, "operation canceled"},
        {2003, "--"},
        {5000, "--"},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(status_text(static_cast<status_t>(c.code)), c.text) << c.code;
    }
    // Texts are constants that callers may keep.
    EXPECT_EQ(status_text(ERR_INVALID_VALUE), status_text(ERR_INVALID_VALUE));
}

// Every listed code has a text of its own: a row lost from the middle of the table would
// escape the edge checks above.
TEST_F(StatusTest, EveryListedCodeHasItsText) {
    uint32_t texts = 0;
    for (uint32_t code = 0; code < 3000; ++code) {
        const char *text = status_text(static_cast<status_t>(code));
        // Has to stop the test at once, because building a std::string from a null pointer is
        // undefined.
        ASSERT_NE(text, nullptr) << code;
        if (std::string(text) != "--") {
            ++texts;
        }
    }
    // 19 + 24 + 238 (387 and 398 have none) + 60 + 3.
    EXPECT_EQ(texts, 344u);
    // Pairs of different codes with the same wording, such as 1 and 244, which both read "EOF
    // reached". Rows shifted against their codes would break a pair even where the total is still
    // right.
    const std::pair<uint32_t, uint32_t> shared[] = {{1, 244},   {229, 266},  {230, 276},  {231, 285},
                                                    {297, 302}, {416, 1024}, {1002, 2000}};
    for (const auto &[a, b] : shared) {
        EXPECT_STREQ(status_text(static_cast<status_t>(a)), status_text(static_cast<status_t>(b))) << a;
    }
    EXPECT_STREQ(status_text(ERR_NOT_FOUND), "not found");
    EXPECT_STREQ(status_text(ERR_INVALID_VALUE), "invalid value");
    EXPECT_STREQ(status_text(ERR_MISSING_PARAMETER), "missing parameter");
    EXPECT_STREQ(status_text(ERR_DATA_EXISTS), "data exists");
}

// A class reaches from just after the end of the one before it, so codes without a text belong to
// one too. 124 is already in class 3 although that range's first text is at 200, and 440 is in
// class 4 although its texts start at 1000.
TEST_F(StatusTest, ClassBoundsAreNotRangeStarts) {
    struct Case {
        uint32_t code;
        uint32_t cls;
    } cases[] = {{0, 0},   {1, 1},   {18, 1},   {19, 2},   {123, 2},  {124, 3}, {439, 3},
                 {440, 4}, {999, 4}, {1059, 4}, {1060, 5}, {2001, 5}, {5000, 5}};
    for (const auto &c : cases) {
        EXPECT_EQ(status_class(static_cast<status_t>(c.code)), c.cls) << c.code;
    }
}

TEST_F(StatusTest, YangWarnings) {
    for (uint32_t code : {1001u, 1009u, 1011u, 1030u, 1058u}) {
        EXPECT_TRUE(status_is_yang_warning(static_cast<status_t>(code))) << code;
    }
    // 1010 lies between two warnings and is none itself, so the test is not a plain range check;
    // 1000 and 1059 are the codes just outside.
    for (uint32_t code : {0u, 1000u, 1010u, 1059u, 2000u}) {
        EXPECT_FALSE(status_is_yang_warning(static_cast<status_t>(code))) << code;
    }
}

TEST_F(StatusTest, ErrnoMapping) {
    struct Case {
        int err;
        status_t status;
    } cases[] = {
        {EPERM, ERR_ACCESS_DENIED},
        {EACCES, ERR_ACCESS_DENIED},
        {EROFS, ERR_ACCESS_DENIED},
        {ENOENT, ERR_NOT_FOUND},
        {ENOMEM, ERR_INT_MALLOC_FAILED},
        {ENOBUFS, ERR_INT_MALLOC_FAILED},
        {EFAULT, ERR_INVALID_VALUE},
        {EINVAL, ERR_INVALID_VALUE},
        {EBUSY, ERR_RESOURCE_DENIED},
        {ENFILE, ERR_RESOURCE_DENIED},
        {EEXIST, ERR_ENTRY_EXISTS},
        {ENOSPC, ERR_SYS_CANNOT_WRITE_FILE},
        {EPIPE, ERR_SYS_CANNOT_WRITE_FILE},
        {EAFNOSUPPORT, ERR_OPERATION_NOT_SUPPORTED},
        {EPROTONOSUPPORT, ERR_OPERATION_NOT_SUPPORTED},
        {0, ERR_OPERATION_FAILED},
        {EIO, ERR_OPERATION_FAILED},
    };
    for (const auto &c : cases) {
        // Set directly before the call, because any library call in between could change errno.
        // Values with no case of their own, such as 0 and EIO, give the general failure.
        errno = c.err;
        EXPECT_EQ(status_from_errno(), c.status) << c.err;
    }
}

// Closing reports what went wrong with the data still buffered, and nothing for no stream.
TEST_F(StatusTest, CloseGivesTheStatusOfItsFailure) {
    EXPECT_EQ(status_fclose(nullptr), NO_ERR);
    tesk_test::TempDir dir;
    FILE *fp = std::fopen(dir.file("ok.txt").c_str(), "w");
    ASSERT_NE(fp, nullptr);
    std::fputs("kept", fp);
    EXPECT_EQ(status_fclose(fp), NO_ERR);
    EXPECT_EQ(tesk_test::read_file(dir.file("ok.txt")), "kept");

    FILE *full = std::fopen("/dev/full", "w");  // every write fails with "no space"
    ASSERT_NE(full, nullptr);
    // The text fits in the stream's buffer, so the failure does not appear here but when closing
    // writes the buffer out. ENOSPC then becomes the write error, as in the mapping above.
    std::fputs("lost", full);
    EXPECT_EQ(status_fclose(full), ERR_SYS_CANNOT_WRITE_FILE);
}

TEST_F(StatusTest, QuietRunRecordsFifteenRowsAndCountsAll) {
    log_set_log_level(LOG_DEBUG_NONE);
    const std::string longname(100, 'f');
    for (int i = 0; i < 20; ++i) {
        set_error(longname.c_str(), i, ERR_INVALID_VALUE, 0);
    }
    EXPECT_EQ(status_recorded_errors(), 15u);
    EXPECT_EQ(status_error_count(), 20u);
    const status_error_rec *rec = status_get_error_rec(0);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(std::string(rec->filename), std::string(63, 'f'));
    EXPECT_STREQ(rec->msg, "invalid value");
    EXPECT_EQ(status_get_error_rec(14)->linenum, 14);
    EXPECT_EQ(status_get_error_rec(15), nullptr);

    // Clearing drops the rows but not the total, which stays at 20.
    status_clear_errors();
    EXPECT_EQ(status_recorded_errors(), 0u);
    EXPECT_EQ(status_error_count(), 20u);
}

TEST_F(StatusTest, ErrorCountPrintsOnceThenNothing) {
    log_set_log_level(LOG_DEBUG_NONE);
    for (int i = 0; i < 20; ++i) {
        set_error("f.cpp", 1, ERR_INVALID_VALUE, 0);
    }
    // The errors were recorded silently; the capture raises the level only now, so its text holds
    // the total and no single reports.
    tesk_test::LogCapture log(LOG_DEBUG_ERROR);
    status_print_error_count();
    // A copy, so that clearing the log does not affect it.
    std::string first = log.text();
    log.clear();
    status_print_error_count();
    std::string second = log.text();
    EXPECT_NE(first.find("*** Total Internal Errors: 20 ***"), std::string::npos) << first;
    EXPECT_EQ(second, "");
}

TEST_F(StatusTest, LoggedRunDoesNotRecordRows) {
    tesk_test::LogCapture log(LOG_DEBUG_ERROR);
    set_error("a.cpp", 7, ERR_NOT_FOUND, 0);
    const std::string &out = log.text();
    // rfind with position 0 can match only at the start, so this checks how the report begins.
    EXPECT_EQ(out.rfind("\nE0:", 0), 0u) << out;
    EXPECT_NE(out.find("\n   a.cpp:7"), std::string::npos);
    EXPECT_NE(out.find("\n   Error 225: not found"), std::string::npos);
    EXPECT_EQ(status_recorded_errors(), 0u);
    EXPECT_EQ(status_error_count(), 1u);
}

TEST_F(StatusTest, RecordedRowsArePrintedInOrder) {
    tesk_test::LogCapture log(LOG_DEBUG_ERROR);
    status_print_errors();
    EXPECT_EQ(log.text(), "");  // no rows, no output

    log_set_log_level(LOG_DEBUG_NONE);
    set_error("a.cpp", 3, ERR_NOT_FOUND, 0);
    // A null file name is printed as nothing before the colon, and a code without a text as "--".
    // The level is quiet for both calls so that they are stored, and is raised again for the
    // printing.
    set_error(nullptr, 9, static_cast<status_t>(5000), 0);
    log_set_log_level(LOG_DEBUG_ERROR);
    status_print_errors();
    EXPECT_EQ(log.text(),
              "\nE0:\n   a.cpp:3\n   Error 225: not found"
              "\nE1:\n   :9\n   Error 5000: --"
              "\n");
}

TEST_F(StatusTest, FullTableLines) {
    tesk_test::LogCapture log(LOG_DEBUG_WRITE);
    status_print_table();
    const std::string &out = log.text();
    // Codes are padded to three columns, as in "  0" and "100". The code 19 is looked for as " 19"
    // below and has no line, because it has no text.
    EXPECT_EQ(out.rfind("\n  0\tok\n  1\tEOF reached\n", 0), 0u) << out.substr(0, 40);
    EXPECT_NE(out.find("\n100\tcannot open file"), std::string::npos);
    EXPECT_EQ(out.find("\n 19\t"), std::string::npos);
    // The distance from the last match to the end equals the length of that line only if nothing
    // follows it, so this is the last line of the table.
    EXPECT_EQ(out.size() - out.rfind("\n1059\tExternal YANG statement ignored\n"),
              std::string("\n1059\tExternal YANG statement ignored\n").size());
}

TEST_F(StatusTest, CompactTableLines) {
    tesk_test::LogCapture log(LOG_DEBUG_WRITE);
    status_print_table_compact();
    const std::string &out = log.text();
    EXPECT_EQ(out.rfind("\n0@ok\n1@EOF reached\n", 0), 0u);
    EXPECT_NE(out.find("\n387@--\n"), std::string::npos);  // inside a printed range, no text
    EXPECT_EQ(out.find("\n19@"), std::string::npos);
    EXPECT_NE(out.find("\n1059@External YANG statement ignored\n\n"), std::string::npos);
    EXPECT_EQ(out.find("\n2000@"), std::string::npos);  // informational codes are not in the table
}

}  // namespace
