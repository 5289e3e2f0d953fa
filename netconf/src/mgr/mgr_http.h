#pragma once
// RESTCONF and YANG-API over HTTP/1.1: the entry point a session's URIs start with, the URI of
// a request, the request head written in front of a request's body, and the reading of a
// complete response into the reply of the oldest waiting request. Requests are written by
// mgr_rpc_send_request (mgr_rpc.h), which calls the head writer; responses arrive through the
// top-level dispatch (mgr_top.h). Responses are matched to requests by order: the oldest
// waiting request gets the next response, so the protocol relies on the server answering in
// order on one connection. Everything here runs on the thread that holds the API mutex.
//
// Source files: mgr_http.cpp (entry points, URIs, dispatch and body parsing),
// mgr_http_head.cpp (the request head), mgr_http_response.cpp (the response's head and body).

#include <cstdint>
#include <string>

#include "dlq.h"
#include "procdefs.h"
#include "qmx_valrec.h"
#include "ses.h"
#include "status.h"

struct mgr_rpc_req_t;
struct mgr_rpc_rpy_t;
struct obj_template_t;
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

// Writes the request head, ahead of the body, through the session's writers:
//   METHOD SP URI " HTTP/1.1" CRLF
//   "Host: " peer address CRLF          (an IPv6 address in brackets)
//   "Accept: " media types CRLF         (by protocol, encoding and request kind)
//   ["Content-Type: " type CRLF "Transfer-Encoding: chunked" CRLF]   (with a body)
//   CRLF
// Bytes of the URI that a request line cannot carry (control bytes, space, DEL and bytes
// above 0x7E) are percent-encoded, so that no URI can end the line or add a header. No
// Content-Length is ever sent: bodies go in chunks. The request's own header lines are not
// written. Nothing is written unless the whole head can be: a protocol other than YANG-API and
// RESTCONF, an encoding other than XML and JSON, a method outside OPTIONS to DELETE or a
// missing URI is an internal error (4); a peer address with control bytes or blanks is 258;
// a missing argument 233.
status_t mgr_http_send_request_headers(ses_scb_t *scb, mgr_rpc_req_t *req);

// The request head mgr_http_send_request_headers writes, into *head; the same results.
status_t mgr_http_make_request_head(const ses_scb_t *scb, const mgr_rpc_req_t *req, std::string *head);

// Reads the complete HTTP response msg into rpy: status code (400 and above set the error
// flag), reason phrase (at most 511 bytes), each header field as a header line (name before
// the colon, value after it without leading blanks), and the body. The head is read by the
// same field reader as the input framing reads it (http_head.h), so framing and parsing
// agree on where the body ends: nothing for 1xx, 204 and 304, Content-Length bytes, the
// chunks of chunked coding (joined in order), or the rest of the message when neither is
// given; an event stream's head carries no body (its events follow as messages of their
// own). A body is moved over the raw response in msg's own buffers (no copy elsewhere, so the
// reply's body-chunk queue stays empty), for the XML reader or the JSON parser; the reply
// gets its length and its encoding from its first byte after blanks
// ("<" XML, "{" JSON, else the request's encoding). 258 for a bad status line, field line
// or chunk-size line; 274 when the message ends before the response does; 3 when memory
// runs out. On failure the reply keeps what was read so far.
status_t parse_http_response(ses_scb_t *scb, ses_msg_t *msg, mgr_rpc_req_t *req, mgr_rpc_rpy_t *rpy);

// Parses the JSON body in the session's first input message against obj, appending each top
// value to valQ; the token chain is logged at debug4 ("\nJSON token chain:"), and at debug3
// when tokenizing failed. The message's buffers go back to the session as the body is read:
// the message is left empty.
status_t mgr_http_parse_json(ses_scb_t *scb, obj_template_t *obj, dlq_hdr_t *valQ);

// TRUE for a session whose requests and responses share one HTTP/1.1 connection in order
// (RESTCONF and YANG-API, not over CoAP).
boolean mgr_http_in_order(const ses_scb_t *scb);

// Ends the session's connection for good, as a failed read would: an error line naming the
// session and why, the session marked closed, the closed callback told, the connection shut
// and its socket out of the read set, the session deleted. A response that could still
// arrive on it would answer the wrong request.
void mgr_http_close_session(ses_scb_t *scb, const char *why);

// Handles one complete HTTP response: the oldest waiting request leaves the queue and its
// callback gets it with a reply (without callback both are freed); a session in state in-msg
// goes back to idle. The response is read by parse_http_response (its failure: that status
// and the error flag, the body unparsed); a body is parsed against the request's error object
// when the error flag is set, else its output object (the generic any-data object when the
// request has none): XML by the manager's reply parser, JSON into the reply's JSON values, the
// first of which becomes the reply value. A body parse failure sets the reply status and the
// error flag. The body length, encoding and status are those a CoAP transport read itself;
// the top-level dispatch passes zeros. An interim response (1xx) leaves the request waiting
// for the final one. TRUE; FALSE without session or when the callback said so. A response with
// no request waiting is a protocol error: the session is closed (mgr_http_close_session).
boolean mgr_http_dispatch_ex(ses_scb_t *scb, ses_msg_t *msg, uint32_t body_len, uint32_t body_encoding,
                             uint32_t http_status);
