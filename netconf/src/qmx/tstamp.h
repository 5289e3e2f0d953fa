#pragma once
// Date and time texts of the library: protocol and log time stamps in UTC, local forms for the
// audit log and the user, a compact form for folder names, and a few conversions.
//
// Every writer fills a caller buffer of at least TSTAMP_MIN_SIZE bytes.

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "procdefs.h"
#include "status.h"

// Smallest buffer every text writer may fill, terminating NUL included.
constexpr size_t TSTAMP_MIN_SIZE = 29;
// Buffer size of tstamp_time2hex: 16 hex digits and the NUL.
constexpr size_t TSTAMP_HEX_SIZE = 17;

// Interval pair used by tstamp_timeval_diff.
struct tstamp_timeval_t {
    int32_t tv_sec;
    int32_t tv_usec;
};

// Writers of the current time.
void tstamp_datetime(xmlChar *buff);                // UTC "YYYY-MM-DDTHH:MM:SSZ"
void tstamp_highres_datetime(xmlChar *buff);        // UTC "YYYY-MM-DDTHH:MM:SS.uuuuuuZ"
void tstamp_local_datetime(xmlChar *buff);          // local "YYYY-MM-DD HH:MM:SS"
void tstamp_local_highres_datetime(xmlChar *buff);  // local "YYYY-MM-DD HH:MM:SS.uuuuuu"
void tstamp_date(xmlChar *buff);                    // local "YYYY-MM-DD"
void tstamp_datetime_sql(xmlChar *buff);            // local "YYYY-MM-DD HH:MM:SS"
void tstamp_datetime_dirname(xmlChar *buff);        // UTC "YYYYMMDDHHMMSS"
void tstamp_datetime_by_zone(xmlChar *buff, boolean local);

// Writers of a given time.
void tstamp_time2datetime(time_t timeval, xmlChar *buff);
void tstamp_local_time2datetime(time_t timeval, xmlChar *buff);
void tstamp_time2date(time_t timeval, xmlChar *buff);
void tstamp_time2dirname(time_t timeval, xmlChar *buff);
void tstamp_highres_time2datetime(const struct timespec *ts, xmlChar *buff);
void tstamp_local_highres_time2datetime(const struct timespec *ts, xmlChar *buff);

// The same writers for plain character buffers.
inline void tstamp_datetime(char *buff) {
    tstamp_datetime(to_xml(buff));
}
inline void tstamp_highres_datetime(char *buff) {
    tstamp_highres_datetime(to_xml(buff));
}
inline void tstamp_local_datetime(char *buff) {
    tstamp_local_datetime(to_xml(buff));
}
inline void tstamp_local_highres_datetime(char *buff) {
    tstamp_local_highres_datetime(to_xml(buff));
}
inline void tstamp_date(char *buff) {
    tstamp_date(to_xml(buff));
}
inline void tstamp_datetime_sql(char *buff) {
    tstamp_datetime_sql(to_xml(buff));
}
inline void tstamp_datetime_dirname(char *buff) {
    tstamp_datetime_dirname(to_xml(buff));
}
inline void tstamp_datetime_by_zone(char *buff, boolean local) {
    tstamp_datetime_by_zone(to_xml(buff), local);
}
inline void tstamp_time2datetime(time_t timeval, char *buff) {
    tstamp_time2datetime(timeval, to_xml(buff));
}
inline void tstamp_local_time2datetime(time_t timeval, char *buff) {
    tstamp_local_time2datetime(timeval, to_xml(buff));
}

// Stores the current time in *tnow (when given) and returns it.
time_t tstamp_now(time_t *tnow);
// Zeroes *ts, then reads the monotonic clock into it.
void tstamp_highres_timenow(struct timespec *ts);

// -1 when a is earlier than b, 0 when equal, 1 when later.
int tstamp_difftime(time_t a, time_t b);

// second minus first: returns the whole seconds and stores the microseconds. A borrow of one
// second is taken from *second itself, which is left changed.
int32_t tstamp_timeval_diff(const tstamp_timeval_t *first, tstamp_timeval_t *second, int32_t *usec);

// The 8 bytes as lower-case hex with trailing zero digits dropped (the first digit always stays).
void tstamp_time2hex(const uint8_t *bytes, xmlChar *buff);

// Time of day of a date-time text ("...THH:MM:SS...").
status_t tstamp_parse_time(const xmlChar *timestr, uint32_t *hours, uint32_t *minutes, uint32_t *seconds);

// "Mon D YYYY" (as __DATE__ writes it) to local midnight of that day; -1 when the text is not such a date.
time_t tstamp_date2time(const char *datestr);

// Bounded print and scan used by the writers and parsers.
int tstamp_snprintf(char *buff, size_t bufflen, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int tstamp_sscanf(const char *text, const char *fmt, ...) __attribute__((format(scanf, 2, 3)));

// A date-and-time text with any zone ("Z", "+HH:MM", "-HH:MM", fraction allowed) to the UTC form
// "YYYY-MM-DDTHH:MM:SS[.fraction]Z". The result is allocated by the library (qmx_mem_free).
// *isneg tells whether the text begins with "-" (a year before 0, which is refused).
xmlChar *tstamp_convert_to_utctime(const xmlChar *timestr, boolean *isneg, status_t *res);
// A time value to the UTC date-time form, and to the local date-time form.
status_t tstamp_time2utc_text(const time_t *timeval, xmlChar *buff);
status_t tstamp_time2local_text(const time_t *timeval, xmlChar *buff);
// A date-and-time text (any zone, or a bare "YYYY-MM-DD" for midnight UTC) to a time value.
status_t tstamp_text2time(const xmlChar *timestr, time_t *timeval);
// Placeholder of a conversion that has no implementation: 233 without arguments, else 273.
status_t tstamp_convert_unsupported(const void *in, void *out);
