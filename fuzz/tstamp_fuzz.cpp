// Fuzz target: date and time texts from servers, files and users (date-and-time values with
// any zone, bare dates, "THH:MM:SS" times, build-date texts) and the writers fed with any
// time value.
//
// Input: the text to read; its first eight bytes are also taken as a time value and as the
// bytes of a hexadecimal stamp.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_util.h"
#include "qmx_mem.h"
#include "tstamp.h"

namespace {

using tesk_fuzz::view_of;
using tesk_fuzz::xml_of;

// Instants whose UTC year has four digits: the only ones a date-and-time text can carry.
constexpr time_t kFirstYear0000 = -62167219200;  // 0000-01-01T00:00:00Z
constexpr time_t kLastYear9999 = 253402300799;   // 9999-12-31T23:59:59Z

bool is_digit(char ch) {
    return ch >= '0' && ch <= '9';
}

// "YYYY-MM-DDTHH:MM:SS[.digits]Z", the one form the UTC conversion writes.
bool is_utc_form(std::string_view s) {
    static constexpr std::string_view shape = "dddd-dd-ddTdd:dd:dd";
    if (s.size() < shape.size() + 1 || s.back() != 'Z') {
        return false;
    }
    for (size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == 'd' ? !is_digit(s[i]) : s[i] != shape[i]) {
            return false;
        }
    }
    std::string_view rest = s.substr(shape.size(), s.size() - shape.size() - 1);
    if (rest.empty()) {
        return true;
    }
    if (rest.size() < 2 || rest[0] != '.') {
        return false;
    }
    for (char ch : rest.substr(1)) {
        if (!is_digit(ch)) {
            return false;
        }
    }
    return true;
}

// Writers get a heap buffer of exactly the promised size, so a longer text is caught.
std::string write_utc(time_t t, status_t *res) {
    auto buff = std::make_unique<xmlChar[]>(TSTAMP_MIN_SIZE);
    *res = tstamp_time2utc_text(&t, buff.get());
    return std::string(view_of(buff.get()));
}

// A read instant written back in UTC reads as the same instant.
void check_instant(time_t t) {
    if (t < kFirstYear0000 || t > kLastYear9999) {
        return;
    }
    status_t res = NO_ERR;
    std::string text = write_utc(t, &res);
    FUZZ_CHECK(res == NO_ERR, "an instant of a four-digit year is written");
    time_t back = 0;
    FUZZ_CHECK(tstamp_text2time(xml_of(text), &back) == NO_ERR, "the written UTC text reads back");
    FUZZ_CHECK(back == t, "the written UTC text is the same instant");
}

void fuzz_conversion(const std::string &text) {
    const int64_t before = tesk_fuzz::counted_in_use();
    boolean isneg = false;
    status_t res = NO_ERR;
    xmlChar *utc = tstamp_convert_to_utctime(xml_of(text), &isneg, &res);
    FUZZ_CHECK(isneg == (!text.empty() && text[0] == '-'), "a leading '-' is reported");
    FUZZ_CHECK((res == NO_ERR) == (utc != nullptr), "a result exactly when the status is success");

    time_t t = 0;
    status_t res_t = tstamp_text2time(xml_of(text), &t);
    if (res_t == NO_ERR) {
        check_instant(t);
    }
    if (utc) {
        const std::string out(view_of(utc));
        qmx_mem_free(utc);
        FUZZ_CHECK(res_t == NO_ERR, "a converted text is also a readable time");
        FUZZ_CHECK(is_utc_form(out), "the conversion writes the UTC date-and-time form");
        time_t t_out = 0;
        FUZZ_CHECK(tstamp_text2time(xml_of(out), &t_out) == NO_ERR && t_out == t,
                   "the UTC form is the same instant");
        boolean isneg2 = false;
        xmlChar *again = tstamp_convert_to_utctime(xml_of(out), &isneg2, &res);
        FUZZ_CHECK(again && view_of(again) == out, "converting the UTC form changes nothing");
        qmx_mem_free(again);
    } else if (res_t == NO_ERR && text.size() != 10) {
        FUZZ_CHECK(t < kFirstYear0000 || t > kLastYear9999,
                   "a readable date-and-time of a four-digit UTC year converts");
    }
    FUZZ_CHECK(tesk_fuzz::counted_in_use() == before, "every counted allocation is given back");
}

void fuzz_time_of_day(const std::string &text) {
    uint32_t h = 99;
    uint32_t m = 99;
    uint32_t s = 99;
    if (tstamp_parse_time(xml_of(text), &h, &m, &s) == NO_ERR) {
        FUZZ_CHECK(h <= 23 && m <= 59 && s <= 59, "a read time of day is in range");
    }
    tstamp_date2time(text.c_str());
}

// Any time value: the writers stay inside their buffers, and an instant of a four-digit year
// written as UTC reads back.
void fuzz_writers(const uint8_t *data, size_t size) {
    if (size < 8) {
        return;
    }
    int64_t raw = 0;
    std::memcpy(&raw, data, sizeof raw);
    const time_t t = static_cast<time_t>(raw);
    auto buff = std::make_unique<xmlChar[]>(TSTAMP_MIN_SIZE);
    tstamp_time2datetime(t, buff.get());
    tstamp_local_time2datetime(t, buff.get());
    tstamp_time2date(t, buff.get());
    tstamp_time2dirname(t, buff.get());
    const struct timespec ts = {t, static_cast<long>(raw & 0x3fffffff) % 1000000000L};
    tstamp_highres_time2datetime(&ts, buff.get());
    tstamp_local_highres_time2datetime(&ts, buff.get());
    tstamp_time2local_text(&t, buff.get());
    check_instant(t);

    auto hex = std::make_unique<xmlChar[]>(TSTAMP_HEX_SIZE);
    tstamp_time2hex(data, hex.get());
    std::string_view digits = view_of(hex.get());
    FUZZ_CHECK(!digits.empty() && digits.size() <= 16, "one to sixteen hex digits");
    FUZZ_CHECK(digits.find_first_not_of("0123456789abcdef") == std::string_view::npos, "lower-case hex");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // A zone with summer time and no data file, so the local forms meet both offsets.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text = tesk_fuzz::text_of(data, size);
    fuzz_conversion(text);
    fuzz_time_of_day(text);
    fuzz_writers(data, size);
    return 0;
}
