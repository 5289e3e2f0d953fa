/*
 * Turns instants into fixed text layouts and strict date-and-time texts back into instants.
 * Writing goes through write_form, which picks the zone and layout from a Form value; the "current
 * time" functions first read a clock in write_now. Reading goes through parse_datetime, which
 * checks the shape, lets strptime fill the fields, verifies them against the calendar and applies
 * the zone offset. The remaining functions are small helpers for clock readings, differences, hex
 * text and other time layouts.
 */
#include "tstamp.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "log.h"
#include "qmx_mem.h"

namespace {

// The text layouts write_form can produce; each value fixes both the layout and the zone, so a new
// one needs a case there and a decision in is_local.
enum class Form {
    UtcDateTime,
    UtcHighres,
    LocalDateTime,
    LocalHighres,
    LocalDate,
    DirName,
};

// DirName is not in this list, so directory names are built from UTC fields while the plain date
// uses the local zone.
bool is_local(Form form) {
    return form == Form::LocalDateTime || form == Form::LocalHighres || form == Form::LocalDate;
}

// Breaks the time into calendar fields of the form's zone; false when the platform cannot.
bool break_time(time_t timeval, bool local, struct tm *tm) {
    if (local) {
        // localtime_r need not look at TZ again; a zone changed at run time must still be honoured.
        tzset();
        return localtime_r(&timeval, tm) != nullptr;
    }
    return gmtime_r(&timeval, tm) != nullptr;
}

// Writes the form of the time; an empty text and false when the time has no calendar fields.
bool write_form(time_t timeval, uint32_t usec, Form form, xmlChar *buff) {
    // The buffer must hold TSTAMP_MIN_SIZE bytes whatever the form, because that is the limit
    // given to each print below.
    char *out = to_char(buff);
    struct tm tm {};
    if (!break_time(timeval, is_local(form), &tm)) {
        out[0] = 0;
        return false;
    }
    // The platform counts years from 1900 and months from 0: March 2024 arrives as 124 and 2, and
    // becomes 2024 and 3.
    const auto year = static_cast<unsigned>(tm.tm_year + 1900);
    const auto mon = static_cast<unsigned>(tm.tm_mon + 1);
    const auto day = static_cast<unsigned>(tm.tm_mday);
    const auto hour = static_cast<unsigned>(tm.tm_hour);
    const auto min = static_cast<unsigned>(tm.tm_min);
    const auto sec = static_cast<unsigned>(tm.tm_sec);
    switch (form) {
        case Form::UtcDateTime:
            tstamp_snprintf(out, TSTAMP_MIN_SIZE, "%04u-%02u-%02uT%02u:%02u:%02uZ", year, mon, day, hour, min,
                            sec);
            break;
        case Form::UtcHighres:
            tstamp_snprintf(out, TSTAMP_MIN_SIZE, "%04u-%02u-%02uT%02u:%02u:%02u.%06uZ", year, mon, day, hour,
                            min, sec, usec);
            break;
        case Form::LocalDateTime:
            tstamp_snprintf(out, TSTAMP_MIN_SIZE, "%04u-%02u-%02u %02u:%02u:%02u", year, mon, day, hour, min,
                            sec);
            break;
        case Form::LocalHighres:
            tstamp_snprintf(out, TSTAMP_MIN_SIZE, "%04u-%02u-%02u %02u:%02u:%02u.%06u", year, mon, day, hour,
                            min, sec, usec);
            break;
        case Form::LocalDate:
            tstamp_snprintf(out, TSTAMP_MIN_SIZE, "%04u-%02u-%02u", year, mon, day);
            break;
        case Form::DirName:
            tstamp_snprintf(out, TSTAMP_MIN_SIZE, "%04u%02u%02u%02u%02u%02u", year, mon, day, hour, min, sec);
            break;
    }
    return true;
}

// A clock with nanoseconds; a zero time when the clock cannot be read.
struct timespec read_clock(clockid_t clock) {
    struct timespec ts {};
    if (clock_gettime(clock, &ts) != 0) {
        log_error("\nError: get highres timestamp failed (%s)", status_text(status_from_errno()));
        ts = {};
    }
    return ts;
}

// Nanoseconds are cut, not rounded: 1999999 gives 1999. Rounding up could yield 1000000, which
// does not fit the six-digit fraction.
uint32_t usec_of(const struct timespec *ts) {
    return ts->tv_nsec > 0 ? static_cast<uint32_t>(ts->tv_nsec / 1000) : 0u;
}

// The current time in a form: the high-resolution forms read the wall clock with nanoseconds.
void write_now(xmlChar *buff, Form form) {
    if (form == Form::UtcHighres || form == Form::LocalHighres) {
        const struct timespec ts = read_clock(CLOCK_REALTIME);
        write_form(ts.tv_sec, usec_of(&ts), form, buff);
    } else {
        // The result of write_form is dropped here, so a caller can recognise failure only by the
        // empty text.
        write_form(time(nullptr), 0, form, buff);
    }
}

// An empty text counts as all digits, so callers must check the length themselves. The cast
// matters because isdigit is undefined for negative char values.
bool all_digits(std::string_view text) {
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

// Parsed form of a date-and-time text.
struct ParsedTime {
    time_t utc = 0;             // the instant, zone applied
    // Points into the text that was parsed, so it may be used only while that text exists.
    std::string_view fraction;  // digits after '.', without the dot
};

// "Z", "+HH:MM" or "-HH:MM" (either case of z) as seconds east of UTC.
status_t parse_zone(std::string_view zone, long *offset) {
    if (zone == "Z" || zone == "z") {
        *offset = 0;
        return NO_ERR;
    }
    // The size is tested first, which keeps the indexing after it within the text; anything
    // following the zone fails this test too.
    const bool shape = zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') &&
                       all_digits(zone.substr(1, 2)) && zone[3] == ':' && all_digits(zone.substr(4, 2));
    if (!shape) {
        return ERR_INVALID_VALUE;
    }
    // For "-05:30" this gives 5 and 30, hence an offset of -(18000 + 1800) = -19800 seconds.
    const int zh = (zone[1] - '0') * 10 + (zone[2] - '0');
    const int zm = (zone[4] - '0') * 10 + (zone[5] - '0');
    if (zh > 23 || zm > 59) {
        return ERR_INVALID_VALUE;
    }
    *offset = (zh * 3600L + zm * 60L) * (zone[0] == '-' ? -1 : 1);
    return NO_ERR;
}

// "THH:MM:SS[.digits]" and the zone after the date of a date-and-time text.
status_t parse_time_part(std::string_view sv, struct tm *tm, long *offset, ParsedTime *out) {
    // Twenty is the 19 characters up to the seconds plus at least one for a fraction or zone, so
    // sv[19] can be read below without another check.
    const bool time_shape = sv.size() >= 20 && (sv[10] == 'T' || sv[10] == 't') &&
                            all_digits(sv.substr(11, 2)) && sv[13] == ':' && all_digits(sv.substr(14, 2)) &&
                            sv[16] == ':' && all_digits(sv.substr(17, 2));
    if (!time_shape) {
        return ERR_INVALID_VALUE;
    }
    // strptime wants the upper-case separator; the shape above is already checked.
    char head[20];
    // The copy ends after the seconds, so strptime never sees the fraction or zone and must stop
    // exactly at the terminator.
    std::memcpy(head, sv.data(), 19);
    head[10] = 'T';
    head[19] = 0;
    if (strptime(head, "%Y-%m-%dT%H:%M:%S", tm) != head + 19) {
        return ERR_INVALID_VALUE;
    }
    size_t pos = 19;
    if (sv[pos] == '.') {
        const size_t start = ++pos;
        while (pos < sv.size() && std::isdigit(static_cast<unsigned char>(sv[pos]))) {
            ++pos;
        }
        // A dot without digits is refused.
        if (pos == start) {
            return ERR_INVALID_VALUE;
        }
        out->fraction = sv.substr(start, pos - start);
    }
    // All that is left must be the zone. A text ending after its fraction, such as
    // "2024-05-01T10:00:00.5", leaves an empty zone and is refused.
    return parse_zone(sv.substr(pos), offset);
}

// Strict "YYYY-MM-DDTHH:MM:SS[.digits](Z|+HH:MM|-HH:MM)"; with date_only_ok also a bare "YYYY-MM-DD".
status_t parse_datetime(const char *text, bool date_only_ok, ParsedTime *out) {
    const std::string_view sv(text);
    // strptime alone would also take shorter numbers and leading blanks; this check enforces the
    // fixed digit positions.
    const bool date_shape = sv.size() >= 10 && all_digits(sv.substr(0, 4)) && sv[4] == '-' &&
                            all_digits(sv.substr(5, 2)) && sv[7] == '-' && all_digits(sv.substr(8, 2));
    if (!date_shape || (sv.size() == 10 && !date_only_ok)) {
        return ERR_INVALID_VALUE;
    }
    struct tm tm {};
    long offset = 0;  // seconds east of UTC
    if (sv.size() == 10) {
        // The time fields stay zero and so does the offset, so a bare date means midnight UTC.
        if (strptime(text, "%Y-%m-%d", &tm) != text + 10) {
            return ERR_INVALID_VALUE;
        }
    } else if (const status_t res = parse_time_part(sv, &tm, &offset, out); res != NO_ERR) {
        return res;
    }
    // timegm normalises out-of-range fields (Feb 30 becomes Mar 1): compare the fields back to catch them.
    struct tm check = tm;
    // timegm reads the fields as UTC whatever the process zone is. Its result is not tested for
    // -1, which is also the valid instant one second before 1970; the field comparison decides
    // instead.
    const time_t local_instant = timegm(&check);
    // Seconds need no comparison: a second of 60 that strptime lets through carries into the next
    // minute, so the minute differs and the text is refused.
    if (check.tm_mday != tm.tm_mday || check.tm_mon != tm.tm_mon || check.tm_year != tm.tm_year ||
        check.tm_hour != tm.tm_hour || check.tm_min != tm.tm_min) {
        return ERR_INVALID_VALUE;
    }
    // Zones east of UTC are ahead of it, so their offset is subtracted: 12:00:00+02:00 becomes
    // 10:00:00 UTC.
    out->utc = local_instant - static_cast<time_t>(offset);
    return NO_ERR;
}

}  // namespace

// Returns the length the full text would have, so a result of bufflen or more means the text was
// cut.
int tstamp_snprintf(char *buff, size_t bufflen, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const int ret = std::vsnprintf(buff, bufflen, fmt, args);
    va_end(args);
    return ret;
}

// Returns the number of fields stored; callers compare it with the exact count they need, which
// also catches empty input.
int tstamp_sscanf(const char *text, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const int ret = std::vsscanf(text, fmt, args);
    va_end(args);
    return ret;
}

void tstamp_time2datetime(time_t timeval, xmlChar *buff) {
    QMX_VOID_IF_MISSING(!buff);
    write_form(timeval, 0, Form::UtcDateTime, buff);
}
void tstamp_local_time2datetime(time_t timeval, xmlChar *buff) {
    QMX_VOID_IF_MISSING(!buff);
    write_form(timeval, 0, Form::LocalDateTime, buff);
}
// The day is that of the local zone, which near midnight can differ from the day
// tstamp_time2datetime writes for the same instant.
void tstamp_time2date(time_t timeval, xmlChar *buff) {
    QMX_VOID_IF_MISSING(!buff);
    write_form(timeval, 0, Form::LocalDate, buff);
}
void tstamp_time2dirname(time_t timeval, xmlChar *buff) {
    QMX_VOID_IF_MISSING(!buff);
    write_form(timeval, 0, Form::DirName, buff);
}

// The timespec must count from 1970, as a wall-clock reading does; a value from
// tstamp_highres_timenow has another starting point and would give a meaningless date.
void tstamp_highres_time2datetime(const struct timespec *ts, xmlChar *buff) {
    QMX_VOID_IF_MISSING(!ts || !buff);
    write_form(ts->tv_sec, usec_of(ts), Form::UtcHighres, buff);
}
void tstamp_local_highres_time2datetime(const struct timespec *ts, xmlChar *buff) {
    QMX_VOID_IF_MISSING(!ts || !buff);
    write_form(ts->tv_sec, usec_of(ts), Form::LocalHighres, buff);
}

void tstamp_datetime(xmlChar *buff) {
    QMX_VOID_IF_MISSING(!buff);
    write_now(buff, Form::UtcDateTime);
}
void tstamp_highres_datetime(xmlChar *buff) {
    QMX_VOID_IF_MISSING(!buff);
    write_now(buff, Form::UtcHighres);
}
void tstamp_local_datetime(xmlChar *buff) {
    QMX_VOID_IF_MISSING(!buff);
    write_now(buff, Form::LocalDateTime);
}
void tstamp_local_highres_datetime(xmlChar *buff) {
    QMX_VOID_IF_MISSING(!buff);
    write_now(buff, Form::LocalHighres);
}
void tstamp_date(xmlChar *buff) {
    QMX_VOID_IF_MISSING(!buff);
    write_now(buff, Form::LocalDate);
}
// Same layout and local zone as tstamp_local_datetime, with a space between date and time and no
// zone mark.
void tstamp_datetime_sql(xmlChar *buff) {
    QMX_VOID_IF_MISSING(!buff);
    write_now(buff, Form::LocalDateTime);
}
void tstamp_datetime_dirname(xmlChar *buff) {
    QMX_VOID_IF_MISSING(!buff);
    write_now(buff, Form::DirName);
}
void tstamp_datetime_by_zone(xmlChar *buff, boolean local) {
    QMX_VOID_IF_MISSING(!buff);
    write_now(buff, local ? Form::LocalDateTime : Form::UtcDateTime);
}

time_t tstamp_now(time_t *tnow) {
    const time_t now = time(nullptr);
    if (tnow) {
        *tnow = now;
    }
    return now;
}

// The monotonic clock does not jump when the wall clock is set, so two readings can be subtracted
// to measure elapsed time. A zero time signals that the clock could not be read.
void tstamp_highres_timenow(struct timespec *ts) {
    QMX_VOID_IF_MISSING(!ts);
    *ts = read_clock(CLOCK_MONOTONIC);
}

// Gives only the order of the two times as -1, 0 or 1, not the seconds between them.
int tstamp_difftime(time_t a, time_t b) {
    if (a < b) {
        return -1;
    }
    return a == b ? 0 : 1;
}

int32_t tstamp_timeval_diff(const tstamp_timeval_t *first, tstamp_timeval_t *second, int32_t *usec) {
    QMX_RET_IF_MISSING(!first || !second || !usec, 0);
    // 64-bit arithmetic: pairs far outside their ranges wrap instead of overflowing.
    int64_t sec2 = second->tv_sec;
    int64_t usec2 = second->tv_usec;
    // Borrows one second so the microsecond part does not go negative: from 5 s 900000 to 7 s
    // 100000, second becomes 6 s 1100000 and the result is 1 s 200000. The caller's second keeps
    // the borrowed form, which still denotes the same time.
    if (usec2 < first->tv_usec) {
        sec2 -= 1;
        usec2 += 1000000;
        second->tv_sec = static_cast<int32_t>(sec2);
        second->tv_usec = static_cast<int32_t>(usec2);
    }
    *usec = static_cast<int32_t>(usec2 - first->tv_usec);
    return static_cast<int32_t>(sec2 - first->tv_sec);
}

// Reads exactly eight bytes in memory order and needs room for 17 characters: sixteen digits and
// the terminator.
void tstamp_time2hex(const uint8_t *bytes, xmlChar *buff) {
    QMX_VOID_IF_MISSING(!bytes || !buff);
    char *out = to_char(buff);
    for (int i = 0; i < 8; ++i) {
        // The size of 3 leaves room for a terminator, which the next pair overwrites.
        tstamp_snprintf(out + 2 * i, 3, "%02x", bytes[i]);
    }
    // The first digit always stays, so an all-zero tail still leaves a non-empty text.
    for (int i = 15; i > 0 && out[i] == '0'; --i) {
        // Single digits are dropped, not whole bytes: 0x12 0x30 followed by six zero bytes gives
        // "123".
        out[i] = 0;
    }
}

status_t tstamp_parse_time(const xmlChar *timestr, uint32_t *hours, uint32_t *minutes, uint32_t *seconds) {
    QMX_RET_IF_MISSING(!timestr || !hours || !minutes || !seconds, ERR_MISSING_PARAMETER);
    const char *text = to_char(timestr);
    // Only the length of a full date and time is required; the date part itself is not examined.
    // Up to this point the outputs are untouched, later failures leave them at zero.
    if (std::strlen(text) < 19) {
        return ERR_INVALID_VALUE;
    }
    *hours = 0;
    *minutes = 0;
    *seconds = 0;
    // Only the upper-case separator is found here, whereas parse_datetime takes either case.
    const char *t = std::strchr(text, 'T');
    if (!t || t[1] == 0) {
        return ERR_INVALID_VALUE;
    }
    // Locals hold the numbers until all three pass the range check, so a caller never gets a
    // partly filled time.
    unsigned h = 0;
    unsigned m = 0;
    unsigned s = 0;
    // Text after the seconds is ignored, so a zone is not applied and the hours come back as
    // written.
    if (tstamp_sscanf(t + 1, "%2u:%2u:%2u", &h, &m, &s) != 3) {
        return ERR_INVALID_VALUE;
    }
    if (h > 23 || m > 59 || s > 59) {
        return ERR_INVALID_VALUE;
    }
    *hours = h;
    *minutes = m;
    *seconds = s;
    return NO_ERR;
}

// Takes "Mmm dd yyyy", the layout of the __DATE__ macro, and gives local midnight of that day, or
// -1 when the text does not match.
time_t tstamp_date2time(const char *datestr) {
    static constexpr std::string_view months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    QMX_RET_IF_MISSING(!datestr, static_cast<time_t>(-1));
    // Room for four letters and a terminator: reading one letter more than a month has lets the
    // length check below refuse longer names.
    char mon[5] = {};
    int day = 0;
    int year = 0;
    if (tstamp_sscanf(datestr, "%4s %d %d", mon, &day, &year) != 3) {
        return static_cast<time_t>(-1);
    }
    const std::string_view name(mon);
    // "Mar" is found at 6, and 6 / 3 gives month 2, counted from zero. The remainder test refuses
    // matches that straddle two names, such as "anF" at 1.
    const size_t pos = months.find(name);
    if (name.size() != 3 || pos == std::string_view::npos || pos % 3 != 0) {
        return static_cast<time_t>(-1);
    }
    struct tm tm {};
    tm.tm_mday = day;
    tm.tm_mon = static_cast<int>(pos / 3);
    tm.tm_year = year - 1900;
    // A negative value makes mktime work out itself whether daylight saving applies on that day.
    tm.tm_isdst = -1;
    return mktime(&tm);
}

// Rewrites a date-and-time text in UTC with its fraction kept. The caller owns the returned text,
// which comes from qmx_mem_alloc; on null, *res holds the reason.
xmlChar *tstamp_convert_to_utctime(const xmlChar *timestr, boolean *isneg, status_t *res) {
    QMX_RET_IF_MISSING(!timestr || !isneg || !res, nullptr);
    const char *text = to_char(timestr);
    *isneg = text[0] == '-';
    if (*isneg) {
        *res = ERR_INVALID_VALUE;
        return nullptr;
    }
    ParsedTime parsed;
    *res = parse_datetime(text, false, &parsed);
    if (*res != NO_ERR) {
        return nullptr;
    }
    struct tm tm {};
    if (!gmtime_r(&parsed.utc, &tm)) {
        *res = ERR_INVALID_VALUE;
        return nullptr;
    }
    // Four year digits always, so the text reads back; an offset can carry the instant out
    // of the years a date-and-time can write.
    const int year = tm.tm_year + 1900;
    // For example, "9999-12-31T23:30:00-01:00" falls in year 10000 in UTC and is refused.
    if (year < 0 || year > 9999) {
        *res = ERR_INVALID_VALUE;
        return nullptr;
    }
    char base[TSTAMP_MIN_SIZE];
    tstamp_snprintf(base, sizeof base, "%04d-%02d-%02dT%02d:%02d:%02d", year, tm.tm_mon + 1, tm.tm_mday,
                    tm.tm_hour, tm.tm_min, tm.tm_sec);
    const size_t baselen = std::strlen(base);
    // Zone offsets are whole minutes, so the fraction digits carry over unchanged; the extra one
    // is for the dot.
    const size_t fraclen = parsed.fraction.empty() ? 0 : parsed.fraction.size() + 1;
    // The last two bytes are for 'Z' and the terminator: with fraction "25" that makes 19 + 3 + 2
    // = 24.
    auto *out = static_cast<char *>(qmx_mem_alloc(baselen + fraclen + 2));
    if (!out) {
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    char *p = out;
    std::memcpy(p, base, baselen);
    p += baselen;
    if (fraclen) {
        *p++ = '.';
        std::memcpy(p, parsed.fraction.data(), parsed.fraction.size());
        p += parsed.fraction.size();
    }
    *p++ = 'Z';
    *p = 0;
    return to_xml(out);
}

status_t tstamp_time2utc_text(const time_t *timeval, xmlChar *buff) {
    QMX_RET_IF_MISSING(!timeval || !buff, ERR_MISSING_PARAMETER);
    // On failure the buffer holds an empty text, not its old content.
    return write_form(*timeval, 0, Form::UtcDateTime, buff) ? NO_ERR : ERR_INVALID_VALUE;
}

status_t tstamp_time2local_text(const time_t *timeval, xmlChar *buff) {
    QMX_RET_IF_MISSING(!timeval || !buff, ERR_MISSING_PARAMETER);
    return write_form(*timeval, 0, Form::LocalDateTime, buff) ? NO_ERR : ERR_INVALID_VALUE;
}

// Also accepts a bare date, and drops any fraction. A failed parse leaves 0, which is a valid
// instant too, so the status must be checked.
status_t tstamp_text2time(const xmlChar *timestr, time_t *timeval) {
    QMX_RET_IF_MISSING(!timestr || !timeval, ERR_MISSING_PARAMETER);
    *timeval = 0;
    ParsedTime parsed;
    const status_t res = parse_datetime(to_char(timestr), true, &parsed);
    if (res == NO_ERR) {
        *timeval = parsed.utc;
    }
    return res;
}

// Refuses every conversion: the arguments are only checked for presence, and nothing is written to
// out.
status_t tstamp_convert_unsupported(const void *in, void *out) {
    QMX_RET_IF_MISSING(!in || !out, ERR_MISSING_PARAMETER);
    return ERR_OPERATION_NOT_SUPPORTED;
}
