#pragma once
// The RESTCONF and YANG-API request control block: what a request's URI, query parameters
// and Accept header said once they were read, with the enumerations of HTTP methods, of the
// "content" query parameter and of the query parameter names. A session owns at most one
// and frees it with itself (ses_free_scb). The manager uses the method names when it writes
// request lines; the rest is library.

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"

struct val_value_t;
struct xpath_pcb_t;
struct xpath_result_t;

// HTTP methods, with fixed numbers.
enum yangapi_method_t : uint32_t {
    YANGAPI_METHOD_NONE = 0,
    YANGAPI_METHOD_OPTIONS = 1,
    YANGAPI_METHOD_HEAD = 2,
    YANGAPI_METHOD_GET = 3,
    YANGAPI_METHOD_POST = 4,
    YANGAPI_METHOD_PUT = 5,
    YANGAPI_METHOD_PATCH = 6,
    YANGAPI_METHOD_DELETE = 7,
};

// Values of the "content" query parameter.
enum yangapi_content_t : uint32_t {
    YANGAPI_CONTENT_NONE = 0,
    YANGAPI_CONTENT_CONFIG = 1,
    YANGAPI_CONTENT_NONCONFIG = 2,
    YANGAPI_CONTENT_ALL = 3,
};

// Query parameter names; the four confirmed-commit parameters share one id.
enum yangapi_query_param_t : uint32_t {
    YANGAPI_QP_CONTENT = 0,
    YANGAPI_QP_DEPTH = 1,
    YANGAPI_QP_FIELDS = 2,
    YANGAPI_QP_FILTER = 3,
    YANGAPI_QP_INSERT = 4,
    YANGAPI_QP_POINT = 5,
    YANGAPI_QP_START_TIME = 6,
    YANGAPI_QP_STOP_TIME = 7,
    YANGAPI_QP_WITH_DEFAULTS = 8,
    YANGAPI_QP_WITH_ORIGIN = 9,
    YANGAPI_QP_CONFIRMED_COMMIT = 10,
    YANGAPI_QP_WITH_OWNERS = 11,
    YANGAPI_QP_WITH_LAST_MODIFIED = 12,
    YANGAPI_QP_WITH_ETAG = 13,
    YANGAPI_QP_NONE = 14,
};

// One query parameter.
struct yangapi_param_t {
    dlq_hdr_t qhdr;
    xmlChar *name;   // owned
    xmlChar *value;  // owned, may be NULL
};

// One entry of an Accept header.
struct yangapi_accept_t {
    dlq_hdr_t qhdr;
    xmlChar *type;     // owned, may be NULL
    xmlChar *subtype;  // owned; "none" when the entry gave none
    xmlChar *parm1;    // owned, may be NULL: the entry's parameter name
    xmlChar *parm2;    // owned, may be NULL: and its value
};

// Zero-filled at creation. "clean" marks what yangapi_clean_rcb frees for the block's reuse;
// the rest lives as long as the block.
struct yangapi_rcb_t {
    dlq_hdr_t paramQ;                      // yangapi_param_t
    dlq_hdr_t keyvalQ;                     // getcb_keyval_t: key values of the target (clean)
    dlq_hdr_t acceptQ;                     // yangapi_accept_t
    dlq_hdr_t accept2Q;                    // yangapi_accept_t
    xmlChar *request_target;               // owned
    xmlChar *request_xpath;                // owned (clean)
    xmlChar *request_launch_xpath;         // owned (clean)
    xmlChar *request_target_path;          // owned (clean)
    xpath_pcb_t *request_xpath_pcb;        // owned (clean)
    xpath_result_t *request_xpath_result;  // owned (clean)
    xmlChar *request_fields;               // owned (clean)
    xpath_pcb_t *query_select_pcb;
    xpath_result_t *query_select_result;
    xpath_pcb_t *query_test_pcb;
    xpath_result_t *query_test_result;
    xmlChar *content_type;           // owned (clean)
    xmlChar *accept;                 // owned (clean)
    xmlChar *query_select;           // owned
    xmlChar *query_test;             // owned
    xmlChar *query_point;            // owned
    xmlChar *query_insert;           // owned
    dlq_hdr_t get2_lookupQ;          // getcb_get2_lookup_t (clean)
    dlq_hdr_t get2_lookup2Q;         // getcb_get2_lookup_t (clean)
    xmlChar *etag;                   // owned
    val_value_t *etag_val;           // owned
    xmlChar *last_modified;          // owned
    val_value_t *last_modified_val;  // owned
    xmlChar *location;               // owned
    val_value_t *location_val;       // owned
    xmlChar *origin;                 // owned
    xmlChar *fragment;               // owned (clean)
    xmlChar *query_string;           // owned (clean)
    yangapi_method_t method;
    yangapi_content_t content;
    uint32_t depth;
};

// A new parameter with copies of the first namelen bytes of name and valuelen bytes of
// value (may be NULL); a NULL name gives a parameter without name and value. NULL when a
// copy fails (nothing is left allocated).
yangapi_param_t *yangapi_new_param(const xmlChar *name, uint32_t namelen, const xmlChar *value,
                                   uint32_t valuelen);
// Frees the texts and the record; NULL is ignored.
void yangapi_free_param(yangapi_param_t *param);

// A new Accept entry with copies of the given texts (each NULL or len bytes); a missing
// subtype becomes "none". NULL when a copy fails (nothing is left allocated).
yangapi_accept_t *yangapi_new_accept(const xmlChar *type, uint32_t typelen, const xmlChar *subtype,
                                     uint32_t subtypelen, const xmlChar *parm1, uint32_t parm1len,
                                     const xmlChar *parm2, uint32_t parm2len);
// Frees the four texts and the record; NULL is ignored.
void yangapi_free_accept(yangapi_accept_t *accept);

// A zero-filled block with its six queues empty; NULL when out of memory.
yangapi_rcb_t *yangapi_new_rcb(void);
// Frees the block with every parameter, Accept entry, key value, lookup, text, value, XPath
// block and result it holds; NULL is ignored.
void yangapi_free_rcb(yangapi_rcb_t *rcb);
// Readies the block for the next request: frees and clears the fields marked "clean" above;
// parameters, Accept entries and everything else stay. NULL is ignored.
void yangapi_clean_rcb(yangapi_rcb_t *rcb);
// Frees the key values only.
void yangapi_clean_keyvalQ(yangapi_rcb_t *rcb);

// "none", "OPTIONS", "HEAD", "GET", "POST", "PUT", "PATCH", "DELETE"; another number is an
// internal error and gives "none".
const xmlChar *yangapi_get_method_name(yangapi_method_t method);
// The CoAP method code (RFC 7252, RFC 8132): GET 1, POST 2, PUT 3, DELETE 4, PATCH 6; none,
// OPTIONS and HEAD have none (-1); another number is an internal error (-1).
int32_t yangapi_cvt_method_coap(yangapi_method_t method);
// The content value of its exact name, YANGAPI_CONTENT_NONE for anything else; NULL is an
// internal error (none).
yangapi_content_t yangapi_get_content_enum(const xmlChar *name);
// "none", "config", "nonconfig", "all"; "illegal" above 3.
const xmlChar *yangapi_get_content_name(yangapi_content_t content);
// The id of a query parameter name; YANGAPI_QP_NONE for an empty, unknown or NULL name.
yangapi_query_param_t yangapi_get_query_param_id(const xmlChar *name);
