/*
 * Checks the conversions between time values and their text forms, in UTC and in the local zone,
 * along with parsing, differences and clock reads. Most expectations hang on one fixed instant,
 * kLeapDay, chosen on a leap day so that zone shifts cross a month end. Tests that depend on local
 * time first set TZ through ScopedTz, whose lifetime must cover the conversions. Writers fill a
 * buffer of the caller, whereas tstamp_convert_to_utctime returns a string that the caller must
 * free.
 */
#include "tstamp.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "log.h"
#include "qmx_mem.h"
#include "support/test_util.h"

namespace {

// 2024-02-29T01:02:03Z
constexpr time_t kLeapDay = 1709168523;

using tesk_test::X;

// The local zone for one scope; the conversions read TZ again on every call.
class ScopedTz {
public:
    // The sign follows the POSIX TZ rule, where the offset is what must be added to local time to
    // reach UTC. A minus sign therefore means east of UTC and a plus sign means west.
    explicit ScopedTz(const char *tz) : env_("TZ", tz) {}

private:
    tesk_test::EnvGuard env_;
};

std::string text_of(const xmlChar *buf) {
    return reinterpret_cast<const char *>(buf);
}

TEST(TstampTest, FormsOfAFixedInstant) {
    // Local zone five and a half hours east of UTC: 06:32:03 local.
    ScopedTz tz("TST-05:30");
    xmlChar buf[TSTAMP_MIN_SIZE];
    // The second member is in nanoseconds: 5000 ns are 5 microseconds, printed as .000005 by the
    // high resolution forms.
    const struct timespec hr { kLeapDay, 5000 };

    tstamp_time2datetime(kLeapDay, buf);
    EXPECT_EQ(text_of(buf), "2024-02-29T01:02:03Z");
    // The directory form is in UTC too: hour 01, not the local 06.
    tstamp_time2dirname(kLeapDay, buf);
    EXPECT_EQ(text_of(buf), "20240229010203");
    tstamp_highres_time2datetime(&hr, buf);
    EXPECT_EQ(text_of(buf), "2024-02-29T01:02:03.000005Z");
    tstamp_local_time2datetime(kLeapDay, buf);
    EXPECT_EQ(text_of(buf), "2024-02-29 06:32:03");
    tstamp_local_highres_time2datetime(&hr, buf);
    EXPECT_EQ(text_of(buf), "2024-02-29 06:32:03.000005");
    tstamp_time2date(kLeapDay, buf);
    EXPECT_EQ(text_of(buf), "2024-02-29");

    // A zone west of UTC moves the local date back a day.
    ScopedTz west("WST+03");
    tstamp_local_time2datetime(kLeapDay, buf);
    EXPECT_EQ(text_of(buf), "2024-02-28 22:02:03");
}

TEST(TstampTest, CurrentTimeWritersHaveTheirShapes) {
    struct Case {
        void (*writer)(xmlChar *);
        size_t len;
        const char *shape;  // 'd' digit, anything else literal
    } cases[] = {
        {tstamp_datetime, 20, "dddd-dd-ddTdd:dd:ddZ"},
        {tstamp_highres_datetime, 27, "dddd-dd-ddTdd:dd:dd.ddddddZ"},
        {tstamp_local_datetime, 19, "dddd-dd-dd dd:dd:dd"},
        {tstamp_local_highres_datetime, 26, "dddd-dd-dd dd:dd:dd.dddddd"},
        {tstamp_date, 10, "dddd-dd-dd"},
        {tstamp_datetime_sql, 19, "dddd-dd-dd dd:dd:dd"},
        {tstamp_datetime_dirname, 14, "dddddddddddddd"},
    };
    for (const auto &c : cases) {
        xmlChar buf[TSTAMP_MIN_SIZE];
        // Filled with a letter so that neither a digit nor a terminator can be there by chance:
        // both must come from the writer.
        std::memset(buf, 'x', sizeof buf);
        c.writer(buf);
        const std::string out = text_of(buf);
        // Has to stop the test on a mismatch, because the loop below indexes the shape by the
        // length of the output.
        ASSERT_EQ(out.size(), c.len) << out;
        for (size_t i = 0; i < out.size(); ++i) {
            if (c.shape[i] == 'd') {
                // The cast matters because isdigit is undefined for negative values other than
                // EOF, which a plain char can hold.
                EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(out[i]))) << out;
            } else {
                EXPECT_EQ(out[i], c.shape[i]) << out;
            }
        }
    }
    xmlChar utc[TSTAMP_MIN_SIZE];
    tstamp_datetime_by_zone(utc, false);
    // One character tells the forms apart: the UTC form has Z after its 19 date and time
    // characters, the local form has a space at index 10 where the UTC form has T.
    EXPECT_EQ(utc[19], 'Z');
    xmlChar local[TSTAMP_MIN_SIZE];
    tstamp_datetime_by_zone(local, true);
    EXPECT_EQ(local[10], ' ');
}

TEST(TstampTest, MissingBufferIsAnInternalError) {
    const log_debug_t saved = log_get_log_level();
    // The log level is global, so the old value is kept and put back before the checks. Raising it
    // lets the error report reach stderr, where the capture picks it up.
    log_set_log_level(LOG_DEBUG_WRITE);
    testing::internal::CaptureStderr();
    tstamp_datetime(static_cast<xmlChar *>(nullptr));
    const std::string err = testing::internal::GetCapturedStderr();
    log_set_log_level(saved);
    EXPECT_NE(err.find("\nError: INTERNAL in file '"), std::string::npos) << err;
    EXPECT_NE(err.find("function 'tstamp_datetime'"), std::string::npos) << err;
}

TEST(TstampTest, ParseTime) {
    // The numbers matter for accepted rows; for refused ones just the status is compared. Hour 24
    // and second 60 are refused, so neither end-of-day notation nor leap seconds get through.
    struct Case {
        const char *text;
        status_t res;
        uint32_t h, m, s;
    } cases[] = {
        {"2024-02-29T23:59:59Z", NO_ERR, 23, 59, 59},
        {"2024-02-29T00:00:00Z", NO_ERR, 0, 0, 0},
        {"2024-02-29T24:00:00Z", ERR_INVALID_VALUE, 0, 0, 0},
        {"2024-02-29T23:60:00Z", ERR_INVALID_VALUE, 0, 0, 0},
        {"2024-02-29T23:59:60Z", ERR_INVALID_VALUE, 0, 0, 0},
        {"2024-02-29T23:59:5", ERR_INVALID_VALUE, 0, 0, 0},    // 18 characters
        {"2024-02-29 23:59:59Z", ERR_INVALID_VALUE, 0, 0, 0},  // no T
        {"2024-02-29X23:59:5T", ERR_INVALID_VALUE, 0, 0, 0},   // nothing after the T
        {"2024-02-29T23:59Zxxxxx", ERR_INVALID_VALUE, 0, 0, 0},
    };
    for (const auto &c : cases) {
        // Starts from 99, which no valid field can hold, so an output that was not written shows
        // up.
        uint32_t h = 99, m = 99, s = 99;
        EXPECT_EQ(tstamp_parse_time(X(c.text), &h, &m, &s), c.res) << c.text;
        if (c.res == NO_ERR) {
            EXPECT_EQ(h, c.h) << c.text;
            EXPECT_EQ(m, c.m) << c.text;
            EXPECT_EQ(s, c.s) << c.text;
        }
    }
    uint32_t h, m, s;
    EXPECT_EQ(tstamp_parse_time(nullptr, &h, &m, &s), ERR_MISSING_PARAMETER);
    // One missing output pointer is enough to refuse the call, even when the text is valid.
    EXPECT_EQ(tstamp_parse_time(X("2024-02-29T23:59:59Z"), &h, nullptr, &s), ERR_MISSING_PARAMETER);
}

// Eight bytes become hex digits, high half first, with trailing zeros dropped digit by digit, not
// byte by byte. A last byte of 0xf0 thus leaves a single f, and 0x10 followed by zeros gives "1".
// At least one digit stays, so eight zero bytes give "0".
TEST(TstampTest, TimeToHex) {
    struct Case {
        uint8_t bytes[8];
        const char *hex;
    } cases[] = {
        {{0x12, 0x34, 0, 0, 0, 0, 0, 0}, "1234"},
        {{0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf1}, "123456789abcdef1"},
        {{0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0}, "123456789abcdef"},
        {{0x10, 0, 0, 0, 0, 0, 0, 0}, "1"},
        {{0, 0, 0, 0, 0, 0, 0, 0}, "0"},
    };
    for (const auto &c : cases) {
        xmlChar buf[TSTAMP_HEX_SIZE];
        tstamp_time2hex(c.bytes, buf);
        EXPECT_EQ(text_of(buf), c.hex);
    }
}

TEST(TstampTest, Differences) {
    EXPECT_EQ(tstamp_difftime(5, 5), 0);
    EXPECT_EQ(tstamp_difftime(4, 5), -1);
    EXPECT_EQ(tstamp_difftime(6, 5), 1);

    // 100000 microseconds are fewer than 900000, so one second is borrowed: 12 s becomes 11 s and
    // 1100000 us, which leaves 1 s and 200000 us. The borrow is written into the second argument,
    // so callers must not expect it to keep its value.
    const tstamp_timeval_t first{10, 900000};
    tstamp_timeval_t second{12, 100000};
    int32_t usec = -1;
    EXPECT_EQ(tstamp_timeval_diff(&first, &second, &usec), 1);
    EXPECT_EQ(usec, 200000);
    EXPECT_EQ(second.tv_sec, 11);
    EXPECT_EQ(second.tv_usec, 1100000);

    tstamp_timeval_t later{13, 950000};
    EXPECT_EQ(tstamp_timeval_diff(&first, &later, &usec), 3);
    EXPECT_EQ(usec, 50000);
    EXPECT_EQ(later.tv_sec, 13);  // no borrow needed, left alone
}

TEST(TstampTest, ClocksAdvance) {
    time_t out = 0;
    const time_t now = tstamp_now(&out);
    EXPECT_EQ(now, out);
    EXPECT_GT(now, kLeapDay);

    struct timespec a {};
    struct timespec b {};
    tstamp_highres_timenow(&a);
    tstamp_highres_timenow(&b);
    EXPECT_TRUE(a.tv_sec > 0 || a.tv_nsec > 0);
    // Compares seconds first and nanoseconds on a tie. Equal readings pass, since two calls may
    // fall within one clock tick.
    EXPECT_TRUE(b.tv_sec > a.tv_sec || (b.tv_sec == a.tv_sec && b.tv_nsec >= a.tv_nsec));
}

TEST(TstampTest, DateToTime) {
    ScopedTz tz("TST-05:30");
    // Local midnight of 2024-02-29 is 18:30 UTC the day before.
    EXPECT_EQ(tstamp_date2time("Feb 29 2024"), static_cast<time_t>(1709145000));
    // The layout is that of the __DATE__ macro, with a one-digit day padded by a space. 2023 has
    // 365 days, so its first and last day are 364 days apart, and the zone has no daylight saving
    // to disturb the count.
    EXPECT_EQ(tstamp_date2time("Dec 31 2023") - tstamp_date2time("Jan  1 2023"), 364 * 86400);
    EXPECT_EQ(tstamp_date2time("Foo 29 2024"), static_cast<time_t>(-1));
    EXPECT_EQ(tstamp_date2time("ebM 29 2024"), static_cast<time_t>(-1));  // inside the list, not a month
    EXPECT_EQ(tstamp_date2time("Feb"), static_cast<time_t>(-1));
}

// Going to UTC subtracts the offset: 06:32:03+05:30 gives 01:02:03, and 23:30 at -01:00 runs into
// the next year. Fraction digits are carried over as written. One minute past the last minute of
// 9999 would need a fifth year digit, so that row is refused.
TEST(TstampTest, ConvertToUtcTime) {
    struct Case {
        const char *in;
        status_t res;
        const char *out;
        bool neg;
    } cases[] = {
        {"2024-02-29T06:32:03+05:30", NO_ERR, "2024-02-29T01:02:03Z", false},
        {"2024-02-28T22:02:03.25-03:00", NO_ERR, "2024-02-29T01:02:03.25Z", false},
        {"2024-02-29T01:02:03Z", NO_ERR, "2024-02-29T01:02:03Z", false},
        {"2023-12-31T23:30:00-01:00", NO_ERR, "2024-01-01T00:30:00Z", false},
        {"2023-02-29T01:02:03Z", ERR_INVALID_VALUE, nullptr, false},  // not a leap year
        {"2024-02-29T24:00:00Z", ERR_INVALID_VALUE, nullptr, false},
        {"2024-02-29T01:02:03", ERR_INVALID_VALUE, nullptr, false},  // no zone
        {"2024-02-29T01:02:03+5:30", ERR_INVALID_VALUE, nullptr, false},
        {"2024-02-29T01:02:03.Z", ERR_INVALID_VALUE, nullptr, false},
        {"-2024-02-29T01:02:03Z", ERR_INVALID_VALUE, nullptr, true},
        {"", ERR_INVALID_VALUE, nullptr, false},
        // four year digits always, so the result reads back; years past 9999 have no text
        {"0006-10-02T14:48:03Z", NO_ERR, "0006-10-02T14:48:03Z", false},
        {"9999-12-31T23:59:59-00:01", ERR_INVALID_VALUE, nullptr, false},
    };
    tesk_test::AllocBalance balance;
    for (const auto &c : cases) {
        // Starts as the opposite of the expected flag, so the call must write it in refused rows
        // as well. The row with a leading minus reports true although its text is refused.
        boolean neg = !c.neg;
        status_t res = NO_ERR;
        xmlChar *out = tstamp_convert_to_utctime(X(c.in), &neg, &res);
        EXPECT_EQ(res, c.res) << c.in;
        EXPECT_EQ(neg, c.neg) << c.in;
        if (c.out) {
            ASSERT_NE(out, nullptr) << c.in;
            EXPECT_EQ(text_of(out), c.out);
        } else {
            EXPECT_EQ(out, nullptr) << c.in;
        }
        // The caller owns the result. Refused rows pass null here.
        qmx_mem_free(out);
    }
    boolean neg;
    status_t res;
    EXPECT_EQ(tstamp_convert_to_utctime(nullptr, &neg, &res), nullptr);
}

TEST(TstampTest, TextAndTimeValueConversions) {
    ScopedTz tz("TST-05:30");
    time_t t = 1;
    EXPECT_EQ(tstamp_text2time(X("2024-02-29T06:32:03+05:30"), &t), NO_ERR);
    EXPECT_EQ(t, kLeapDay);
    EXPECT_EQ(tstamp_text2time(X("2024-02-29"), &t), NO_ERR);
    // A date without a time means midnight UTC, even with a local zone set: 3723 seconds are the
    // 1:02:03 by which kLeapDay lies after it. tstamp_date2time, by contrast, takes local
    // midnight.
    EXPECT_EQ(t, kLeapDay - 3723);
    EXPECT_EQ(tstamp_text2time(X("2024-13-01T00:00:00Z"), &t), ERR_INVALID_VALUE);
    // A refused text sets the output to 0 and does not leave the earlier value in it.
    EXPECT_EQ(t, 0);
    EXPECT_EQ(tstamp_text2time(nullptr, &t), ERR_MISSING_PARAMETER);

    xmlChar buf[TSTAMP_MIN_SIZE];
    EXPECT_EQ(tstamp_time2utc_text(&kLeapDay, buf), NO_ERR);
    EXPECT_EQ(text_of(buf), "2024-02-29T01:02:03Z");
    EXPECT_EQ(tstamp_time2local_text(&kLeapDay, buf), NO_ERR);
    EXPECT_EQ(text_of(buf), "2024-02-29 06:32:03");
    EXPECT_EQ(tstamp_time2utc_text(nullptr, buf), ERR_MISSING_PARAMETER);
    EXPECT_EQ(tstamp_time2local_text(&kLeapDay, nullptr), ERR_MISSING_PARAMETER);

    EXPECT_EQ(tstamp_convert_unsupported(buf, &t), ERR_OPERATION_NOT_SUPPORTED);
    // The null check comes before the refusal, so a missing argument is still reported as such.
    EXPECT_EQ(tstamp_convert_unsupported(nullptr, &t), ERR_MISSING_PARAMETER);
}

}  // namespace
