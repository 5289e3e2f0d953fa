/*
 * Translates between the numeric enum values of the library and the words used for them in text.
 * Each enum has a constant table, and two linear scans, one by name and one by number, serve all
 * of these tables through the lookup templates. The public converters are thin wrappers that pick
 * a table and decide what an unknown value means: an internal error report, a fallback text, or a
 * quiet null. An unknown name becomes 0 cast to the enum type. Two further functions work with
 * rules instead of a single table row: one compares a pair of status values, the other turns a
 * protocol bit mask into a word list.
 */
#include "qmx_enums.h"

#include <array>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// A table row. The value is a plain uint32_t so that one scan routine can serve unrelated enum
// types; if a value or name occurred twice, the first row would win.
struct enum_name {
    uint32_t value;
    const char *name;
};

// Name to number; NULL input is reported against the calling converter.
uint32_t name_to_value(const xmlChar *str, const enum_name *table, size_t count, const char *func, int line,
                       bool *found = nullptr) {
    // Cleared before the null check, so that a null string and an unmatched name both leave it
    // false.
    if (found) {
        *found = false;
    }
    if (!str) {
        status_internal_report(__FILE__, func, line);
        return 0;
    }
    const char *s = to_char(str);
    for (size_t i = 0; i < count; ++i) {
        // The comparison is exact and case-sensitive: "Trim" does not match "trim".
        if (std::strcmp(s, table[i].name) == 0) {
            if (found) {
                *found = true;
            }
            return table[i].value;
        }
    }
    // An unknown name is not reported here. A caller that must tell it from a row whose value is 0
    // has to pass found.
    return 0;
}

// Searches by value instead of indexing, so rows may stand in any order and values may have gaps.
// A number without a row gives null and no report; the caller chooses what to do about it.
const char *value_to_name(uint32_t value, const enum_name *table, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (table[i].value == value) {
            return table[i].name;
        }
    }
    return nullptr;
}

// N is deduced from the array itself, so adding a row needs no separate count to be updated. This
// works only with a real array, not with a pointer to its first row.
template <size_t N>
uint32_t lookup(const xmlChar *str, const enum_name (&table)[N], const char *func, int line,
                bool *found = nullptr) {
    return name_to_value(str, table, N, func, line, found);
}

// The first argument selects the direction: a string finds a number, a number finds a name.
template <size_t N>
const char *lookup(uint32_t value, const enum_name (&table)[N]) {
    return value_to_name(value, table, N);
}

// Has to be a macro: __func__ and __LINE__ must expand inside the converter, or the report would
// name a helper.
#define QMX_ENUM_LOOKUP(str, table) lookup((str), (table), __func__, __LINE__)

// Number to name for the converters where an unknown number is an internal error: the
// report names the calling converter, and the fallback is returned.
template <size_t N>
const xmlChar *name_or_report(uint32_t value, const enum_name (&table)[N], const char *fallback,
                              const char *func, int line) {
    if (const char *name = value_to_name(value, table, N)) {
        return to_xml(name);
    }
    status_internal_report(__FILE__, func, line);
    return to_xml(fallback);
}

// The fallback is returned only after a report. Several converters pass nullptr, so an unknown
// number gives them no text.
#define QMX_ENUM_NAME(value, table, fallback) name_or_report((value), (table), (fallback), __func__, __LINE__)

// Two words differ from their enumerators: the operation layer reads "protocol" and the content
// layer "application".
const enum_name layer_names[] = {
    {QMX_LAYER_NONE, "none"},          {QMX_LAYER_TRANSPORT, "transport"}, {QMX_LAYER_RPC, "rpc"},
    {QMX_LAYER_OPERATION, "protocol"}, {QMX_LAYER_CONTENT, "application"},
};

// QMX_STATUS_NONE has no row; qmx_get_status_string handles it before the table is searched.
const enum_name status_names[] = {
    {QMX_STATUS_CURRENT, "current"},
    {QMX_STATUS_DEPRECATED, "deprecated"},
    {QMX_STATUS_OBSOLETE, "obsolete"},
};

const enum_name data_class_names[] = {
    {QMX_DC_CONFIG, "config"},
    {QMX_DC_STATE, "state"},
};

const enum_name access_names[] = {
    {QMX_ACCESS_RO, "read-only"},
    {QMX_ACCESS_RW, "read-write"},
    {QMX_ACCESS_RC, "read-create"},
};

// Serves both directions, so changing a word here changes what is accepted as well as what is
// written.
const enum_name baddata_names[] = {
    {QMX_BAD_DATA_NONE, "none"},   {QMX_BAD_DATA_IGNORE, "ignore"}, {QMX_BAD_DATA_WARN, "warn"},
    {QMX_BAD_DATA_CHECK, "check"}, {QMX_BAD_DATA_ERROR, "error"},
};

const enum_name withdef_names[] = {
    {QMX_WITHDEF_NONE, "none"},
    {QMX_WITHDEF_REPORT_ALL, "report-all"},
    {QMX_WITHDEF_REPORT_ALL_TAGGED, "report-all-tagged"},
    {QMX_WITHDEF_TRIM, "trim"},
    {QMX_WITHDEF_EXPLICIT, "explicit"},
};

const enum_name display_mode_names[] = {
    {QMX_DISPLAY_MODE_PLAIN, "plain"},       {QMX_DISPLAY_MODE_PREFIX, "prefix"},
    {QMX_DISPLAY_MODE_MODULE, "module"},     {QMX_DISPLAY_MODE_XML, "xml"},
    {QMX_DISPLAY_MODE_XML_NONS, "xml-nons"}, {QMX_DISPLAY_MODE_JSON, "json"},
    {QMX_DISPLAY_MODE_CLI, "cli"},           {QMX_DISPLAY_MODE_CBOR, "cbor"},
};

const enum_name badreply_names[] = {
    {QMX_BAD_REPLY_NONE, "none"},
    {QMX_BAD_REPLY_ADAPT, "adapt"},
    {QMX_BAD_REPLY_PRUNE, "prune"},
    {QMX_BAD_REPLY_ERROR, "error"},
};

const enum_name name_match_names[] = {
    {QMX_MATCH_NONE, "none"},
    {QMX_MATCH_EXACT, "exact"},
    {QMX_MATCH_EXACT_NOCASE, "exact-nocase"},
    {QMX_MATCH_ONE, "one"},
    {QMX_MATCH_ONE_NOCASE, "one-nocase"},
    {QMX_MATCH_FIRST, "first"},
    {QMX_MATCH_FIRST_NOCASE, "first-nocase"},
};

const enum_name protocol_names[] = {
    {QMX_PROTO_NONE, "none"},
    {QMX_PROTO_NETCONF10, "NETCONF 1.0"},
    {QMX_PROTO_NETCONF11, "NETCONF 1.1"},
    {QMX_PROTO_YANGAPI, "YANG-API"},
    {QMX_PROTO_ZOVIZID, "zo-vizid"},
    {QMX_PROTO_TCONTROL, "TControl"},
    {QMX_PROTO_RESTCONF, "RESTCONF"},
    {QMX_PROTO_UDP_NOTIF, "UDP-Notif"},
};

const enum_name ses_event_names[] = {
    {QMX_SES_EVENT_NONE, "none"},
    {QMX_SES_EVENT_START, "session-start"},
    {QMX_SES_EVENT_END, "session-end"},
};

const enum_name confirm_event_names[] = {
    {QMX_CC_EVENT_START, "start"},   {QMX_CC_EVENT_CANCEL, "cancel"},     {QMX_CC_EVENT_TIMEOUT, "timeout"},
    {QMX_CC_EVENT_EXTEND, "extend"}, {QMX_CC_EVENT_COMPLETE, "complete"},
};

const enum_name xpath_type_names[] = {
    {QMX_XPATH_TYPE_NONE, "none"}, {QMX_XPATH_TYPE_MUST, "must"},       {QMX_XPATH_TYPE_WHEN, "when"},
    {QMX_XPATH_TYPE_NACM, "nacm"}, {QMX_XPATH_TYPE_LEAFREF, "leafref"},
};

const enum_name cvttyp_names[] = {
    {QMX_CVTTYP_XSD, "xsd"},   {QMX_CVTTYP_SQL, "sql"},   {QMX_CVTTYP_SQLDB, "sqldb"},
    {QMX_CVTTYP_HTML, "html"}, {QMX_CVTTYP_YANG, "yang"}, {QMX_CVTTYP_COPY, "copy"},
    {QMX_CVTTYP_H, "h"},       {QMX_CVTTYP_C, "c"},       {QMX_CVTTYP_CPP_TEST, "cpp_test"},
    {QMX_CVTTYP_YIN, "yin"},   {QMX_CVTTYP_TG2, "tg2"},   {QMX_CVTTYP_YH, "yh"},
    {QMX_CVTTYP_YC, "yc"},     {QMX_CVTTYP_UH, "uh"},     {QMX_CVTTYP_UC, "uc"},
    {QMX_CVTTYP_BC, "bc"},     {QMX_CVTTYP_BH, "bh"},
};

// Words of the "protocols" parameter, in the order they are written.
struct protocol_word {
    uint32_t bit;
    const char *word;
};
// Row i becomes bit i of the combination index in qmx_get_protocols_string, whatever the value of
// its mask bit. Reordering rows therefore changes the word order of the result.
const protocol_word protocol_words[] = {
    {QMX_FL_PROTO_NETCONF10, "netconf1.0"},
    {QMX_FL_PROTO_NETCONF11, "netconf1.1"},
    {QMX_FL_PROTO_YANGAPI, "yang-api"},
    {QMX_FL_PROTO_RESTCONF, "restconf"},
};
// The text table has 2 to this power entries, 16 for four words; each added row doubles it.
constexpr size_t PROTOCOL_WORD_COUNT = sizeof(protocol_words) / sizeof(protocol_words[0]);

}  // namespace

const xmlChar *qmx_get_layer(qmx_layer_t layer) {
    return QMX_ENUM_NAME(layer, layer_names, "--");
}

qmx_status_t qmx_get_status_enum(const xmlChar *str) {
    return static_cast<qmx_status_t>(QMX_ENUM_LOOKUP(str, status_names));
}

const xmlChar *qmx_get_status_string(qmx_status_t status) {
    // An unset status reads as "current", the YANG default when a definition has no status
    // statement.
    if (status == QMX_STATUS_NONE) {
        return to_xml("current");
    }
    return QMX_ENUM_NAME(status, status_names, "none");
}

// Decides whether a definition of statusA may use one of statusB. Using something further along
// the path from current through deprecated to obsolete is flagged, so argument order matters:
// current using deprecated gives a warning, deprecated using current gives NO_ERR.
status_t qmx_check_yang_status(qmx_status_t statusA, qmx_status_t statusB) {
    switch (statusA) {
        case QMX_STATUS_CURRENT:
            switch (statusB) {
                case QMX_STATUS_CURRENT:
                    return NO_ERR;
                case QMX_STATUS_DEPRECATED:
                    return WARN_USING_DEPRECATED_DEFINITION;
                case QMX_STATUS_OBSOLETE:
                    return ERR_USING_OBSOLETE_DEFINITION;
                // QMX_STATUS_NONE also ends up here; it is not treated as current, so callers must
                // settle an unset status first.
                default:
                    QMX_INTERNAL_ERROR();
                    return ERR_INT_INVALID_VALUE;
            }
        case QMX_STATUS_DEPRECATED:
            switch (statusB) {
                case QMX_STATUS_CURRENT:
                case QMX_STATUS_DEPRECATED:
                    return NO_ERR;
                case QMX_STATUS_OBSOLETE:
                    return ERR_USING_OBSOLETE_DEFINITION;
                default:
                    QMX_INTERNAL_ERROR();
                    return ERR_INT_INVALID_VALUE;
            }
        // An obsolete definition may use anything, so statusB is not even checked for validity.
        case QMX_STATUS_OBSOLETE:
            return NO_ERR;
        default:
            QMX_INTERNAL_ERROR();
            return ERR_INT_INVALID_VALUE;
    }
}

qmx_data_class_t qmx_get_data_class_enum(const xmlChar *str) {
    return static_cast<qmx_data_class_t>(QMX_ENUM_LOOKUP(str, data_class_names));
}

const xmlChar *qmx_get_data_class_str(qmx_data_class_t dataclass) {
    // An unset class is a normal case and gives null without a report; other numbers missing from
    // the table are reported.
    if (dataclass == QMX_DC_NONE) {
        return nullptr;
    }
    return QMX_ENUM_NAME(dataclass, data_class_names, nullptr);
}

qmx_access_t qmx_get_access_enum(const xmlChar *str) {
    // Handled before the lookup, so a null string is not also counted as an unknown name below.
    QMX_RET_IF_MISSING(!str, QMX_ACCESS_NONE);
    bool found = false;
    // Calls lookup directly because QMX_ENUM_LOOKUP has no place for the found flag.
    auto val = static_cast<qmx_access_t>(lookup(str, access_names, __func__, __LINE__, &found));
    if (!found) {
        // Unlike the other converters an unknown access name is a fault of the caller.
        QMX_INTERNAL_ERROR();
    }
    return val;
}

const xmlChar *qmx_get_access_str(qmx_access_t access) {
    if (access == QMX_ACCESS_NONE) {
        return to_xml("not set");
    }
    const char *name = lookup(access, access_names);
    // A number outside the table becomes "illegal" without an internal error report.
    return to_xml(name ? name : "illegal");
}

qmx_bad_data_t qmx_get_baddata_enum(const xmlChar *str) {
    return static_cast<qmx_bad_data_t>(QMX_ENUM_LOOKUP(str, baddata_names));
}

const xmlChar *qmx_get_baddata_string(qmx_bad_data_t baddata) {
    return QMX_ENUM_NAME(baddata, baddata_names, nullptr);
}

qmx_withdefaults_t qmx_get_withdefaults_enum(const xmlChar *str) {
    return static_cast<qmx_withdefaults_t>(QMX_ENUM_LOOKUP(str, withdef_names));
}

const xmlChar *qmx_get_withdefaults_string(qmx_withdefaults_t withdef) {
    return QMX_ENUM_NAME(withdef, withdef_names, nullptr);
}

qmx_display_mode_t qmx_get_display_mode_enum(const xmlChar *str) {
    return static_cast<qmx_display_mode_t>(QMX_ENUM_LOOKUP(str, display_mode_names));
}

const xmlChar *qmx_get_display_mode_str(qmx_display_mode_t dmode) {
    // An unknown mode gives no report and no name, unlike the converters built on QMX_ENUM_NAME.
    return to_xml(lookup(dmode, display_mode_names));
}

qmx_handle_badreply_t qmx_get_handle_badreply_enum(const xmlChar *str) {
    return static_cast<qmx_handle_badreply_t>(QMX_ENUM_LOOKUP(str, badreply_names));
}

const xmlChar *qmx_get_handle_badreply_string(qmx_handle_badreply_t mode) {
    return QMX_ENUM_NAME(mode, badreply_names, nullptr);
}

qmx_name_match_t qmx_get_name_match_enum(const xmlChar *str) {
    return static_cast<qmx_name_match_t>(QMX_ENUM_LOOKUP(str, name_match_names));
}

const xmlChar *qmx_get_name_match_string(qmx_name_match_t match) {
    return QMX_ENUM_NAME(match, name_match_names, "none");
}

qmx_name_match_t qmx_get_name_match_value(uint32_t value) {
    // Only the upper bound is tested, so QMX_MATCH_FIRST_NOCASE has to remain the highest
    // enumerator; a mode added after it would be rejected here.
    if (value > QMX_MATCH_FIRST_NOCASE) {
        QMX_INTERNAL_ERROR();
        return QMX_MATCH_NONE;
    }
    return static_cast<qmx_name_match_t>(value);
}

const xmlChar *qmx_get_protocol_name(qmx_protocol_t proto) {
    const char *name = lookup(proto, protocol_names);
    return to_xml(name ? name : "INVALID");
}

boolean qmx_protocol_is_netconf(qmx_protocol_t proto) {
    // QMX_PROTO_ZOVIZID counts as NETCONF too. A newly added protocol gives false until it is
    // listed here.
    return proto == QMX_PROTO_NETCONF10 || proto == QMX_PROTO_NETCONF11 || proto == QMX_PROTO_ZOVIZID;
}

// Returns text from a static table, so the pointer stays valid after the call and the caller has
// nothing to free.
const xmlChar *qmx_get_protocols_string(uint16_t mask) {
    // Every combination of the four parameter words, built once; index = which words are set.
    static const std::array<std::string, 1u << PROTOCOL_WORD_COUNT> texts = [] {
        std::array<std::string, 1u << PROTOCOL_WORD_COUNT> t;
        for (size_t combo = 0; combo < t.size(); ++combo) {
            for (size_t i = 0; i < PROTOCOL_WORD_COUNT; ++i) {
                if (combo & (1u << i)) {
                    // A space goes before each word but the first. For combo 5, bits 0 and 2 are
                    // set, which gives "netconf1.0 yang-api"; combo 0 stays an empty string.
                    if (!t[combo].empty()) {
                        t[combo] += ' ';
                    }
                    t[combo] += protocol_words[i].word;
                }
            }
        }
        return t;
    }();
    // Packs the relevant mask bits into a dense index. Bits without a row are ignored, so the
    // index stays within the table, and a mask with no known bit yields the empty text.
    size_t combo = 0;
    for (size_t i = 0; i < PROTOCOL_WORD_COUNT; ++i) {
        if (mask & protocol_words[i].bit) {
            combo |= 1u << i;
        }
    }
    return to_xml(texts[combo].c_str());
}

const xmlChar *qmx_get_ses_event_str(qmx_ses_event_t event) {
    return QMX_ENUM_NAME(event, ses_event_names, "none");
}

const xmlChar *qmx_get_confirm_event_str(qmx_confirm_event_t event) {
    return to_xml(lookup(event, confirm_event_names));
}

const xmlChar *qmx_get_xpath_type_str(qmx_xpath_type_t exptype) {
    const char *name = lookup(exptype, xpath_type_names);
    return to_xml(name ? name : "unknown");
}

// Takes a plain char string, unlike the other name converters, and converts it for the shared
// lookup.
qmx_cvttyp_t qmx_get_cvttyp_enum(const char *str) {
    return static_cast<qmx_cvttyp_t>(QMX_ENUM_LOOKUP(to_xml(str), cvttyp_names));
}

// The id is used unchanged as the entity tag, so two tags are equal exactly when their transaction
// ids are.
uint64_t qmx_txid2etag(uint64_t txid) {
    return txid;
}
