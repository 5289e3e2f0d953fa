#pragma once
// Small enumerations that appear in parameters, protocol fields and messages, with their
// names. The names are written into files, shown to users and compared with protocol text,
// so every comparison is exact and case-sensitive. 0 always means none.
// Text converters report a NULL string as an internal error and give 0; an unknown name is
// not reported and gives 0. Converters back return constant text the caller must not free.

#include <cstdint>

#include "procdefs.h"
#include "status.h"

// Error layer of an rpc-error.
enum qmx_layer_t : uint32_t {
    QMX_LAYER_NONE = 0,
    QMX_LAYER_TRANSPORT = 1,
    QMX_LAYER_RPC = 2,
    QMX_LAYER_OPERATION = 3,  // named "protocol"
    QMX_LAYER_CONTENT = 4,    // named "application"
};

// YANG status statement.
enum qmx_status_t : uint32_t {
    QMX_STATUS_NONE = 0,
    QMX_STATUS_CURRENT = 1,
    QMX_STATUS_DEPRECATED = 2,
    QMX_STATUS_OBSOLETE = 3,
};

enum qmx_data_class_t : uint32_t {
    QMX_DC_NONE = 0,
    QMX_DC_CONFIG = 1,
    QMX_DC_STATE = 2,
};

enum qmx_access_t : uint32_t {
    QMX_ACCESS_NONE = 0,
    QMX_ACCESS_RO = 1,
    QMX_ACCESS_RW = 2,
    QMX_ACCESS_RC = 3,
};

// Client engine parameter "bad-data".
enum qmx_bad_data_t : uint32_t {
    QMX_BAD_DATA_NONE = 0,
    QMX_BAD_DATA_IGNORE = 1,
    QMX_BAD_DATA_WARN = 2,
    QMX_BAD_DATA_CHECK = 3,
    QMX_BAD_DATA_ERROR = 4,
};

// With-defaults retrieval modes.
enum qmx_withdefaults_t : uint32_t {
    QMX_WITHDEF_NONE = 0,
    QMX_WITHDEF_REPORT_ALL = 1,
    QMX_WITHDEF_REPORT_ALL_TAGGED = 2,
    QMX_WITHDEF_TRIM = 3,
    QMX_WITHDEF_EXPLICIT = 4,
};

enum qmx_display_mode_t : uint32_t {
    QMX_DISPLAY_MODE_NONE = 0,
    QMX_DISPLAY_MODE_PLAIN = 1,
    QMX_DISPLAY_MODE_PREFIX = 2,
    QMX_DISPLAY_MODE_MODULE = 3,
    QMX_DISPLAY_MODE_XML = 4,
    QMX_DISPLAY_MODE_XML_NONS = 5,
    QMX_DISPLAY_MODE_JSON = 6,
    QMX_DISPLAY_MODE_CLI = 7,
    QMX_DISPLAY_MODE_CBOR = 8,
};

// How the reply parser treats values that fail to parse.
enum qmx_handle_badreply_t : uint32_t {
    QMX_BAD_REPLY_NONE = 0,
    QMX_BAD_REPLY_ADAPT = 1,
    QMX_BAD_REPLY_PRUNE = 2,
    QMX_BAD_REPLY_ERROR = 3,
};

// How typed names are matched against schema names.
enum qmx_name_match_t : uint32_t {
    QMX_MATCH_NONE = 0,
    QMX_MATCH_EXACT = 1,
    QMX_MATCH_EXACT_NOCASE = 2,
    QMX_MATCH_ONE = 3,
    QMX_MATCH_ONE_NOCASE = 4,
    QMX_MATCH_FIRST = 5,
    QMX_MATCH_FIRST_NOCASE = 6,
};

// Session protocols; QMX_FL_PROTO_* are their bits in the protocol masks.
enum qmx_protocol_t : uint32_t {
    QMX_PROTO_NONE = 0,
    QMX_PROTO_NETCONF10 = 1,
    QMX_PROTO_NETCONF11 = 2,
    QMX_PROTO_YANGAPI = 3,
    QMX_PROTO_ZOVIZID = 4,
    QMX_PROTO_TCONTROL = 5,
    QMX_PROTO_RESTCONF = 6,
    QMX_PROTO_UDP_NOTIF = 7,
};
inline constexpr uint32_t QMX_FL_PROTO_NETCONF10 = 0x1;
inline constexpr uint32_t QMX_FL_PROTO_NETCONF11 = 0x2;
inline constexpr uint32_t QMX_FL_PROTO_YANGAPI = 0x4;
inline constexpr uint32_t QMX_FL_PROTO_ZOVIZID = 0x8;
inline constexpr uint32_t QMX_FL_PROTO_TCONTROL = 0x10;
inline constexpr uint32_t QMX_FL_PROTO_RESTCONF = 0x20;

// Whether a session of this protocol speaks NETCONF messages (<rpc>, <rpc-reply>) rather than
// HTTP requests.
inline constexpr bool qmx_proto_uses_netconf_messages(uint32_t protocol) {
    return protocol == QMX_PROTO_NETCONF10 || protocol == QMX_PROTO_NETCONF11 ||
           protocol == QMX_PROTO_ZOVIZID;
}

enum qmx_ses_event_t : uint32_t {
    QMX_SES_EVENT_NONE = 0,
    QMX_SES_EVENT_START = 1,
    QMX_SES_EVENT_END = 2,
};

enum qmx_confirm_event_t : uint32_t {
    QMX_CC_EVENT_NONE = 0,
    QMX_CC_EVENT_START = 1,
    QMX_CC_EVENT_CANCEL = 2,
    QMX_CC_EVENT_TIMEOUT = 3,
    QMX_CC_EVENT_EXTEND = 4,
    QMX_CC_EVENT_COMPLETE = 5,
};

enum qmx_xpath_type_t : uint32_t {
    QMX_XPATH_TYPE_NONE = 0,
    QMX_XPATH_TYPE_MUST = 1,
    QMX_XPATH_TYPE_WHEN = 2,
    QMX_XPATH_TYPE_NACM = 3,
    QMX_XPATH_TYPE_LEAFREF = 4,
};

// Output formats of the converters.
enum qmx_cvttyp_t : uint32_t {
    QMX_CVTTYP_NONE = 0,
    QMX_CVTTYP_XSD = 1,
    QMX_CVTTYP_SQL = 2,
    QMX_CVTTYP_SQLDB = 3,
    QMX_CVTTYP_HTML = 4,
    QMX_CVTTYP_YANG = 5,
    QMX_CVTTYP_COPY = 6,
    QMX_CVTTYP_H = 7,
    QMX_CVTTYP_C = 8,
    QMX_CVTTYP_CPP_TEST = 9,
    QMX_CVTTYP_YIN = 10,
    QMX_CVTTYP_TG2 = 11,
    QMX_CVTTYP_YH = 12,
    QMX_CVTTYP_YC = 13,
    QMX_CVTTYP_UH = 14,
    QMX_CVTTYP_UC = 15,
    QMX_CVTTYP_BC = 16,
    QMX_CVTTYP_BH = 17,
};

const xmlChar *qmx_get_layer(qmx_layer_t layer);

qmx_status_t qmx_get_status_enum(const xmlChar *str);
const xmlChar *qmx_get_status_string(qmx_status_t status);
// Status code of a reference from a definition with status 'statusA' to one with 'statusB'.
status_t qmx_check_yang_status(qmx_status_t statusA, qmx_status_t statusB);

qmx_data_class_t qmx_get_data_class_enum(const xmlChar *str);
const xmlChar *qmx_get_data_class_str(qmx_data_class_t dataclass);

qmx_access_t qmx_get_access_enum(const xmlChar *str);
const xmlChar *qmx_get_access_str(qmx_access_t access);

qmx_bad_data_t qmx_get_baddata_enum(const xmlChar *str);
const xmlChar *qmx_get_baddata_string(qmx_bad_data_t baddata);

qmx_withdefaults_t qmx_get_withdefaults_enum(const xmlChar *str);
const xmlChar *qmx_get_withdefaults_string(qmx_withdefaults_t withdef);

qmx_display_mode_t qmx_get_display_mode_enum(const xmlChar *str);
const xmlChar *qmx_get_display_mode_str(qmx_display_mode_t dmode);

qmx_handle_badreply_t qmx_get_handle_badreply_enum(const xmlChar *str);
const xmlChar *qmx_get_handle_badreply_string(qmx_handle_badreply_t mode);

qmx_name_match_t qmx_get_name_match_enum(const xmlChar *str);
const xmlChar *qmx_get_name_match_string(qmx_name_match_t match);
// Checks a raw number: 0 to 6 are returned unchanged, others are reported and give none.
qmx_name_match_t qmx_get_name_match_value(uint32_t value);

const xmlChar *qmx_get_protocol_name(qmx_protocol_t proto);
boolean qmx_protocol_is_netconf(qmx_protocol_t proto);
// Value written for a "protocols" parameter: one word per enabled protocol, blank-separated.
const xmlChar *qmx_get_protocols_string(uint16_t mask);

const xmlChar *qmx_get_ses_event_str(qmx_ses_event_t event);
const xmlChar *qmx_get_confirm_event_str(qmx_confirm_event_t event);
const xmlChar *qmx_get_xpath_type_str(qmx_xpath_type_t exptype);

qmx_cvttyp_t qmx_get_cvttyp_enum(const char *str);

// The entity tag of a value node is its transaction id.
uint64_t qmx_txid2etag(uint64_t txid);
