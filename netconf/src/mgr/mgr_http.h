#pragma once
// RESTCONF and YANG-API over HTTP/1.1, least form: the entry point a session's URIs start
// with, the URI of a request, and the two ends the request layer (mgr_rpc.h) and the top-level
// dispatch (mgr_top.h) call. Requests are written by mgr_rpc_send_request: this unit writes
// only the request head in front of the body. Responses are matched to requests by order: the
// oldest waiting request gets the next response.
//
// The head writer writes nothing yet, and a response is not read yet: it reaches the oldest
// request's callback as a reply with status 273 and the error flag set, so that no caller waits
// for an answer that will never be read. Runs on the thread that holds the API mutex.

#include <cstdint>

#include "procdefs.h"
#include "qmx_valrec.h"
#include "ses.h"
#include "status.h"

struct mgr_rpc_req_t;
struct ses_msg_t;

// The entry points of the two protocols when the session names none of its own.
inline constexpr const char *MGR_HTTP_YANGAPI_ENTRY = "/yang-api";
inline constexpr const char *MGR_HTTP_RESTCONF_ENTRY = "/restconf";

// The session's own entry point when it has one, else the protocol's default (YANG-API 3,
// RESTCONF 6); NULL for the other protocols. A missing session or a protocol above 6 is an
// internal error (NULL).
const xmlChar *mgr_http_get_entry_point(const ses_scb_t *scb, ses_protocol_t protocol);

// A new counted text (qmx_mem_free): the entry point followed by the path; YANG-API with XML
// encoding asks for XML with "format=xml", after "?" or, when the path has a query already,
// "&". The entry point is required (internal error, NULL); NULL when both are empty or memory
// runs out.
xmlChar *mgr_http_make_uri_body(ses_protocol_t protocol, qmx_msg_encoding_t encoding, const xmlChar *entry,
                                const xmlChar *path);

// Writes the request line and headers of a request, ahead of its body. Least form: nothing.
void mgr_http_send_request_headers(ses_scb_t *scb, mgr_rpc_req_t *req);

// Handles one complete HTTP response: the oldest waiting request leaves the queue and its
// callback gets it with a reply (without callback both are freed); a session in state in-msg
// goes back to idle. The body length, encoding and status are those a CoAP transport read
// itself; the top-level dispatch passes zeros. Least form: the reply carries status 273 and
// the error flag. TRUE; FALSE without session or when the callback said so; a response with no
// request waiting is dropped with an info line.
boolean mgr_http_dispatch_ex(ses_scb_t *scb, ses_msg_t *msg, uint32_t body_len, uint32_t body_encoding,
                             uint32_t http_status);
