/*
 * Checks the conversions between enumeration numbers and their names, mostly from one table whose
 * rows drive a single parameterized test. Each row carries the converters to call and the names to
 * expect, so a new value needs a new pair and a new enumeration needs a new row. Converters run
 * inside a log capture wherever the test must know if an internal error was reported. Cases that
 * break the common pattern, such as zero values with a special text, have their own tests further
 * down, followed by the status reference matrix and the protocol mask.
 */
#include "qmx_enums.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "log.h"
#include "support/test_util.h"

namespace {

using tesk_test::S;
using tesk_test::X;

// Runs fn with write-level logging captured and returns what was written.
std::string logged(const std::function<void()> &fn) {
    // The capture has to exist before fn runs, and the text is copied into the return value before
    // the capture is destroyed.
    tesk_test::LogCapture log(LOG_DEBUG_WRITE);
    fn();
    return log.text();
}

// The two substrings are searched for independently, so they need not stand on the same line. func
// must not be null; callers reach this with a table name only after checking that the matching
// converter exists.
bool reports_internal(const std::string &out, const char *func) {
    return out.find("Error: INTERNAL") != std::string::npos && out.find(func) != std::string::npos;
}

// One enumeration: its names in both directions, what unknown input gives, and whether the
// back conversion of a bad number is reported.
struct EnumCase {
    // Also becomes the test name, so two labels must still differ once every character other than
    // a letter or digit has turned into an underscore.
    const char *label;
    // Zero is listed only where its name converts cleanly both ways. The status row starts at 1
    // because number 0 gives "current", which reads back as 1.
    std::vector<std::pair<uint32_t, const char *>> names;  // round-trip pairs
    std::function<uint32_t(const xmlChar *)> to_enum;      // null when only back conversion exists
    std::function<const xmlChar *(uint32_t)> to_str;       // null when only text conversion exists
    // A number outside the listed names. The conversion type row has no to_str, so its 0 is never
    // used.
    uint32_t bad_value;
    const char *bad_value_text;  // nullptr = NULL result
    // Checked in both directions: with false, an internal error that names the converter fails the
    // test.
    bool bad_value_reported;
    const char *to_enum_func;
    const char *to_str_func;
};

// The lambdas give converters with different enum types one common signature on uint32_t. A
// nullptr in a converter slot becomes an empty std::function, which tests false and makes the test
// skip that direction.
std::vector<EnumCase> enum_cases() {
    return {
        {"layer",
         {{0, "none"}, {1, "transport"}, {2, "rpc"}, {3, "protocol"}, {4, "application"}},
         nullptr,
         [](uint32_t v) { return qmx_get_layer(static_cast<qmx_layer_t>(v)); },
         5,
         "--",
         true,
         nullptr,
         "qmx_get_layer"},
        {"status",
         {{1, "current"}, {2, "deprecated"}, {3, "obsolete"}},
         [](const xmlChar *s) { return static_cast<uint32_t>(qmx_get_status_enum(s)); },
         [](uint32_t v) { return qmx_get_status_string(static_cast<qmx_status_t>(v)); },
         7,
         "none",
         true,
         "qmx_get_status_enum",
         "qmx_get_status_string"},
        {"data class",
         {{1, "config"}, {2, "state"}},
         [](const xmlChar *s) { return static_cast<uint32_t>(qmx_get_data_class_enum(s)); },
         [](uint32_t v) { return qmx_get_data_class_str(static_cast<qmx_data_class_t>(v)); },
         3,
         nullptr,
         true,
         "qmx_get_data_class_enum",
         "qmx_get_data_class_str"},
        {"access",
         {{1, "read-only"}, {2, "read-write"}, {3, "read-create"}},
         [](const xmlChar *s) { return static_cast<uint32_t>(qmx_get_access_enum(s)); },
         [](uint32_t v) { return qmx_get_access_str(static_cast<qmx_access_t>(v)); },
         9,
         "illegal",
         false,
         "qmx_get_access_enum",
         "qmx_get_access_str"},
        {"bad data",
         {{0, "none"}, {1, "ignore"}, {2, "warn"}, {3, "check"}, {4, "error"}},
         [](const xmlChar *s) { return static_cast<uint32_t>(qmx_get_baddata_enum(s)); },
         [](uint32_t v) { return qmx_get_baddata_string(static_cast<qmx_bad_data_t>(v)); },
         5,
         nullptr,
         true,
         "qmx_get_baddata_enum",
         "qmx_get_baddata_string"},
        {"with-defaults",
         {{0, "none"}, {1, "report-all"}, {2, "report-all-tagged"}, {3, "trim"}, {4, "explicit"}},
         [](const xmlChar *s) { return static_cast<uint32_t>(qmx_get_withdefaults_enum(s)); },
         [](uint32_t v) { return qmx_get_withdefaults_string(static_cast<qmx_withdefaults_t>(v)); },
         5,
         nullptr,
         true,
         "qmx_get_withdefaults_enum",
         "qmx_get_withdefaults_string"},
        {"display mode",
         {{1, "plain"},
          {2, "prefix"},
          {3, "module"},
          {4, "xml"},
          {5, "xml-nons"},
          {6, "json"},
          {7, "cli"},
          {8, "cbor"}},
         [](const xmlChar *s) { return static_cast<uint32_t>(qmx_get_display_mode_enum(s)); },
         [](uint32_t v) { return qmx_get_display_mode_str(static_cast<qmx_display_mode_t>(v)); },
         9,
         nullptr,
         false,
         "qmx_get_display_mode_enum",
         "qmx_get_display_mode_str"},
        {"handle-bad-reply",
         {{0, "none"}, {1, "adapt"}, {2, "prune"}, {3, "error"}},
         [](const xmlChar *s) { return static_cast<uint32_t>(qmx_get_handle_badreply_enum(s)); },
         [](uint32_t v) { return qmx_get_handle_badreply_string(static_cast<qmx_handle_badreply_t>(v)); },
         4,
         nullptr,
         true,
         "qmx_get_handle_badreply_enum",
         "qmx_get_handle_badreply_string"},
        {"name match",
         {{0, "none"},
          {1, "exact"},
          {2, "exact-nocase"},
          {3, "one"},
          {4, "one-nocase"},
          {5, "first"},
          {6, "first-nocase"}},
         [](const xmlChar *s) { return static_cast<uint32_t>(qmx_get_name_match_enum(s)); },
         [](uint32_t v) { return qmx_get_name_match_string(static_cast<qmx_name_match_t>(v)); },
         7,
         "none",
         true,
         "qmx_get_name_match_enum",
         "qmx_get_name_match_string"},
        {"protocol name",
         {{0, "none"},
          {1, "NETCONF 1.0"},
          {2, "NETCONF 1.1"},
          {3, "YANG-API"},
          {4, "zo-vizid"},
          {5, "TControl"},
          {6, "RESTCONF"},
          {7, "UDP-Notif"}},
         nullptr,
         [](uint32_t v) { return qmx_get_protocol_name(static_cast<qmx_protocol_t>(v)); },
         8,
         "INVALID",
         false,
         nullptr,
         "qmx_get_protocol_name"},
        {"session event",
         {{0, "none"}, {1, "session-start"}, {2, "session-end"}},
         nullptr,
         [](uint32_t v) { return qmx_get_ses_event_str(static_cast<qmx_ses_event_t>(v)); },
         3,
         "none",
         true,
         nullptr,
         "qmx_get_ses_event_str"},
        {"confirm event",
         {{1, "start"}, {2, "cancel"}, {3, "timeout"}, {4, "extend"}, {5, "complete"}},
         nullptr,
         [](uint32_t v) { return qmx_get_confirm_event_str(static_cast<qmx_confirm_event_t>(v)); },
         6,
         nullptr,
         false,
         nullptr,
         "qmx_get_confirm_event_str"},
        {"xpath type",
         {{0, "none"}, {1, "must"}, {2, "when"}, {3, "nacm"}, {4, "leafref"}},
         nullptr,
         [](uint32_t v) { return qmx_get_xpath_type_str(static_cast<qmx_xpath_type_t>(v)); },
         5,
         "unknown",
         false,
         nullptr,
         "qmx_get_xpath_type_str"},
        {"conversion type",
         {{1, "xsd"},
          {2, "sql"},
          {3, "sqldb"},
          {4, "html"},
          {5, "yang"},
          {6, "copy"},
          {7, "h"},
          {8, "c"},
          {9, "cpp_test"},
          {10, "yin"},
          {11, "tg2"},
          {12, "yh"},
          {13, "yc"},
          {14, "uh"},
          {15, "uc"},
          {16, "bc"},
          {17, "bh"}},
         [](const xmlChar *s) {
             // This converter takes plain char text, unlike the other name converters in the
             // table, so the pointer is cast to fit the shared signature.
             return static_cast<uint32_t>(qmx_get_cvttyp_enum(reinterpret_cast<const char *>(s)));
         },
         nullptr,
         0,
         nullptr,
         false,
         "qmx_get_cvttyp_enum",
         nullptr},
    };
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// EnumCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const EnumCase &c, std::ostream *os) {
    *os << c.label;
}

// Holds no state of its own; each table row becomes a separately named and separately reported
// test.
class EnumTable : public ::testing::TestWithParam<EnumCase> {};

// Runs one row in up to three steps: known pairs in each available direction, then the bad number,
// then unknown and missing names. A row with one empty converter skips the steps that need it.
TEST_P(EnumTable, BothWaysAndUnknownInput) {
    const EnumCase &c = GetParam();
    for (const auto &[value, name] : c.names) {
        if (c.to_str) {
            std::string out;
            std::string text;
            // The conversion happens inside the captured call and its text leaves through the
            // reference, so one call supplies both the result and the log to check.
            out = logged([&] { text = S(c.to_str(value)); });
            EXPECT_EQ(text, name) << value;
            EXPECT_EQ(out, "") << "no report for a known value " << value;
        }
        if (c.to_enum) {
            EXPECT_EQ(c.to_enum(X(name)), value) << name;
        }
    }
    if (c.to_str) {
        std::string text;
        // For layer, number 5 must give "--" and a report naming qmx_get_layer. For access, number
        // 9 must give "illegal" with no such report.
        std::string out = logged([&] { text = S(c.to_str(c.bad_value)); });
        EXPECT_EQ(text, c.bad_value_text ? c.bad_value_text : "<null>");
        EXPECT_EQ(reports_internal(out, c.to_str_func), c.bad_value_reported) << out;
    }
    if (c.to_enum) {
        // Unknown names, case variants and near misses give none.
        for (const char *unknown : {"", "bogus", "CURRENT", "XML", "Config", "none ", "read-only2"}) {
            // All rows share one probe list. Should a table ever list a probe as a real name, that
            // probe is skipped for its row; the comparison is by content, not by pointer.
            bool known = false;
            for (const auto &[value, name] : c.names) {
                known = known || std::string(name) == unknown;
            }
            if (known) {
                continue;
            }
            // 99 is no value in the table, where the highest is 17, so the 0 checked below must
            // have come from the converter.
            uint32_t got = 99;
            // The captured text is dropped on purpose, because converters differ here: the access
            // converter reports an unknown name, which UnknownAccessNameIsReported covers.
            logged([&] { got = c.to_enum(X(unknown)); });
            // Where 0 is also the value of "none", the result alone cannot tell that name from an
            // unknown one.
            EXPECT_EQ(got, 0u) << "'" << unknown << "'";
        }
        // A missing string is an internal error naming the converter.
        uint32_t got = 99;
        std::string out = logged([&] { got = c.to_enum(nullptr); });
        EXPECT_EQ(got, 0u);
        // Unlike for bad numbers, no row can opt out: a null name must be reported by each
        // converter that takes names.
        EXPECT_TRUE(reports_internal(out, c.to_enum_func)) << out;
    }
}

INSTANTIATE_TEST_SUITE_P(QmxEnums, EnumTable, ::testing::ValuesIn(enum_cases()),
                         [](const ::testing::TestParamInfo<EnumCase> &info) {
                             // GoogleTest accepts only letters, digits and underscores in
                             // parameter names, so "with-defaults" becomes "with_defaults" and
                             // "bad data" becomes "bad_data".
                             std::string name = info.param.label;
                             for (char &ch : name) {
                                 // isalnum is undefined for negative values other than EOF, and
                                 // plain char may be signed, hence the cast.
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) {
                                     ch = '_';
                                 }
                             }
                             return name;
                         });

// Zero values that do not fit the table. Data class shows the difference best: 0 gives NULL
// silently, while the table's bad value 3 gives NULL together with a report.
TEST(QmxEnums, ExceptionalBackConversions) {
    EXPECT_EQ(S(qmx_get_status_string(QMX_STATUS_NONE)), "current");
    EXPECT_EQ(S(qmx_get_access_str(QMX_ACCESS_NONE)), "not set");
    std::string out = logged([] { EXPECT_EQ(qmx_get_data_class_str(QMX_DC_NONE), nullptr); });
    EXPECT_EQ(out, "");
    out = logged([] { EXPECT_EQ(qmx_get_display_mode_str(QMX_DISPLAY_MODE_NONE), nullptr); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(qmx_get_confirm_event_str(QMX_CC_EVENT_NONE), nullptr);
}

TEST(QmxEnums, UnknownAccessNameIsReported) {
    // Starts at a value other than the expected one, so QMX_ACCESS_NONE below shows that the
    // converter delivered it.
    qmx_access_t got = QMX_ACCESS_RC;
    std::string out = logged([&] { got = qmx_get_access_enum(X("write")); });
    EXPECT_EQ(got, QMX_ACCESS_NONE);
    EXPECT_TRUE(reports_internal(out, "qmx_get_access_enum")) << out;
    // Other converters stay silent on unknown names.
    out = logged([] { EXPECT_EQ(qmx_get_display_mode_enum(X("XML")), QMX_DISPLAY_MODE_NONE); });
    EXPECT_EQ(out, "");
}

// The numbers 0 to 6 come back unchanged and without a log entry. The first number past them, 7,
// falls back to QMX_MATCH_NONE and is reported.
TEST(QmxEnums, NameMatchValue) {
    for (uint32_t v = 0; v <= 6; ++v) {
        std::string out = logged([&] { EXPECT_EQ(qmx_get_name_match_value(v), v); });
        EXPECT_EQ(out, "");
    }
    qmx_name_match_t got = QMX_MATCH_EXACT;
    std::string out = logged([&] { got = qmx_get_name_match_value(7); });
    EXPECT_EQ(got, QMX_MATCH_NONE);
    EXPECT_TRUE(reports_internal(out, "qmx_get_name_match_value"));
}

TEST(QmxEnums, YangStatusReferenceMatrix) {
    struct Case {
        // Passed as first and second argument, and the order matters: current then deprecated
        // gives a warning, deprecated then current gives NO_ERR. With obsolete first, the second
        // value is not even validated, so QMX_STATUS_NONE passes there without a report.
        qmx_status_t a, b;
        status_t res;
        bool reported;
    } cases[] = {
        {QMX_STATUS_CURRENT, QMX_STATUS_CURRENT, NO_ERR, false},
        {QMX_STATUS_CURRENT, QMX_STATUS_DEPRECATED, WARN_USING_DEPRECATED_DEFINITION, false},
        {QMX_STATUS_CURRENT, QMX_STATUS_OBSOLETE, ERR_USING_OBSOLETE_DEFINITION, false},
        {QMX_STATUS_CURRENT, QMX_STATUS_NONE, ERR_INT_INVALID_VALUE, true},
        {QMX_STATUS_DEPRECATED, QMX_STATUS_CURRENT, NO_ERR, false},
        {QMX_STATUS_DEPRECATED, QMX_STATUS_DEPRECATED, NO_ERR, false},
        {QMX_STATUS_DEPRECATED, QMX_STATUS_OBSOLETE, ERR_USING_OBSOLETE_DEFINITION, false},
        {QMX_STATUS_DEPRECATED, static_cast<qmx_status_t>(9), ERR_INT_INVALID_VALUE, true},
        {QMX_STATUS_OBSOLETE, QMX_STATUS_CURRENT, NO_ERR, false},
        {QMX_STATUS_OBSOLETE, QMX_STATUS_DEPRECATED, NO_ERR, false},
        {QMX_STATUS_OBSOLETE, QMX_STATUS_OBSOLETE, NO_ERR, false},
        {QMX_STATUS_OBSOLETE, QMX_STATUS_NONE, NO_ERR, false},
        {QMX_STATUS_NONE, QMX_STATUS_CURRENT, ERR_INT_INVALID_VALUE, true},
        {static_cast<qmx_status_t>(4), QMX_STATUS_OBSOLETE, ERR_INT_INVALID_VALUE, true},
    };
    for (const Case &c : cases) {
        status_t res = NO_ERR;
        // The status and the report come from the same call, so a row fails if an invalid value is
        // returned without being logged, or logged without being returned.
        std::string out = logged([&] { res = qmx_check_yang_status(c.a, c.b); });
        EXPECT_EQ(res, c.res) << c.a << "," << c.b;
        EXPECT_EQ(reports_internal(out, "qmx_check_yang_status"), c.reported) << c.a << "," << c.b;
    }
}

TEST(QmxEnums, ProtocolsParameterReadsBackAsWritten) {
    struct Case {
        // Bit v-1 stands for protocol number v of the table above: RESTCONF is 6, so its bit is 1
        // << 5, or 0x20. Words appear in ascending bit order with one space between them.
        uint16_t mask;
        const char *text;
    } cases[] = {
        {0x0, ""},
        {0x1, "netconf1.0"},
        {0x2, "netconf1.1"},
        {0x3, "netconf1.0 netconf1.1"},
        {0x4, "yang-api"},
        {0x8, ""},   // zo-vizid has no parameter word
        {0x10, ""},  // nor TControl
        {0x20, "restconf"},
        {0x21, "netconf1.0 restconf"},
        {0x24, "yang-api restconf"},
        {0x22, "netconf1.1 restconf"},
        {0x3F, "netconf1.0 netconf1.1 yang-api restconf"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(S(qmx_get_protocols_string(c.mask)), c.text) << std::hex << c.mask;
    }
    // Reading the words back (one bit per listed word) gives the mask again, minus the bits
    // that have no word.
    const std::pair<const char *, uint16_t> words[] = {
        {"netconf1.0", 0x1}, {"netconf1.1", 0x2}, {"yang-api", 0x4}, {"restconf", 0x20}};
    // Covers all 64 combinations of the six low bits.
    for (uint16_t mask = 0; mask < 0x40; ++mask) {
        std::string text = S(qmx_get_protocols_string(mask));
        uint16_t back = 0;
        size_t pos = 0;
        while (pos < text.size()) {
            // For "netconf1.0 restconf" the first search ends at 10, giving "netconf1.0", and pos
            // moves to 11. The second search finds no space, so the rest, "restconf", is the last
            // word and pos becomes 19, the text size.
            size_t end = text.find(' ', pos);
            std::string word = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
            for (const auto &[w, bit] : words) {
                if (word == w) {
                    back |= bit;
                }
            }
            // The npos case must be handled apart: npos + 1 wraps to 0 and the loop would start
            // over without end.
            pos = end == std::string::npos ? text.size() : end + 1;
        }
        // 0x27 is 0x1 + 0x2 + 0x4 + 0x20, the bits that have a word. Mask 0x3F therefore reads
        // back as 0x27, and 0x18 gives an empty text and 0.
        EXPECT_EQ(back, mask & 0x27) << std::hex << mask;
    }
}

TEST(QmxEnums, NetconfProtocols) {
    // Number 4, zo-vizid, counts as NETCONF although its mask bit has no parameter word. 0 and 8,
    // on either side of the named protocols, must both answer false.
    for (uint32_t p = 0; p <= 8; ++p) {
        EXPECT_EQ(qmx_protocol_is_netconf(static_cast<qmx_protocol_t>(p)), p == 1 || p == 2 || p == 4) << p;
    }
}

TEST(QmxEnums, EtagIsTransactionId) {
    EXPECT_EQ(qmx_txid2etag(0), 0u);
    // All 64 bits are set, so a conversion that narrowed the id on the way would be caught.
    EXPECT_EQ(qmx_txid2etag(0xFFFFFFFFFFFFFFFFull), 0xFFFFFFFFFFFFFFFFull);
}

}  // namespace
