#pragma once
// Requests the manager sends and the replies matched to them. A request gets the session's
// next message-id when it is made, is written as an <rpc> (NETCONF) or an HTTP request
// (RESTCONF, YANG-API) and then waits on the session's request queue until a reply with the
// same message-id arrives or its time-out passes.
//
// The waiting requests of a session are also held in an index by message-id (the session's
// manager block points at it), so a reply finds its request at the same cost however many
// wait. The index is made with the first queued request and freed when the last one leaves.
// Everything here runs on the thread that holds the API mutex (mgr_io.h).

#include <cstdint>
#include <ctime>

#include "dlq.h"
#include "procdefs.h"
#include "status.h"
#include "xml_msg.h"

struct mgr_scb_t;
struct obj_template_t;
struct ses_scb_t;
struct val_value_t;
struct xml_node_t;
struct mgr_rpc_req_t;
struct mgr_rpc_rpy_t;

// HTTP methods and request kinds a converted request gets.
inline constexpr uint32_t MGR_RPC_METHOD_GET = 3;
inline constexpr uint32_t MGR_RPC_METHOD_POST = 4;
inline constexpr uint32_t MGR_RPC_KIND_OPERATION = 8;
inline constexpr uint32_t MGR_RPC_KIND_EVENT_STREAM = 14;
// The message-id text of a raw request.
inline constexpr const char *MGR_RPC_RAW_ID = "RAW";

// Called with a request and its reply; it owns both from then on. FALSE stops the dispatch of
// the session's input.
using mgr_rpc_cbfn_t = boolean (*)(ses_scb_t *scb, mgr_rpc_req_t *req, mgr_rpc_rpy_t *rpy);

// One HTTP header line.
struct mgr_rpc_hdrline_t {
    dlq_hdr_t qhdr;
    xmlChar *name;   // owned
    xmlChar *value;  // owned, may be NULL
};

struct mgr_rpc_req_t {
    dlq_hdr_t qhdr;
    xml_msg_hdr_t mhdr;
    obj_template_t *rpc;  // the operation; for HTTP also used to build the URI
    uint32_t protocol;    // ses_protocol_t at send time
    uint32_t msg_encoding;
    dlq_hdr_t attrs;    // xml_attr_t; "message-id" and "trace-id" are replaced at send time
    xmlChar *msg_id;    // owned: decimal number, or "RAW"
    val_value_t *data;  // owned: the operation's content; for HTTP the request body
    uint32_t http_method;
    uint32_t request_kind;
    xmlChar *uri;        // owned: HTTP request target
    dlq_hdr_t hdrlineQ;  // mgr_rpc_hdrline_t
    obj_template_t *output_obj;
    obj_template_t *error_obj;
    time_t starttime;
    uint32_t perf_sec;
    uint32_t perf_usec;
    uint32_t timeout;  // seconds; 0 never expires
    uint32_t trace_id;
    mgr_rpc_cbfn_t replycb;
    boolean raw;
    // Kept by this unit while the request waits: the block whose index holds it, and its
    // place in queue order (the oldest match wins, the newest raw request).
    mgr_scb_t *waiting_in;
    uint64_t seq;
};

struct mgr_rpc_rpy_t {
    dlq_hdr_t qhdr;
    xmlChar *msg_id;  // owned; NULL when the reply had none
    xmlChar *etag;    // owned
    status_t res;
    val_value_t *reply;  // owned
    uint32_t trace_id;
    uint32_t http_status;
    uint32_t body_len;
    boolean error;
    char reason[512];
    uint32_t body_encoding;
    dlq_hdr_t jsonQ;     // val_value_t
    dlq_hdr_t chunkQ;    // temporary chunks of the HTTP body
    dlq_hdr_t hdrlineQ;  // mgr_rpc_hdrline_t
    void *body_buff;     // owned
    char first_char;
};

// ---- requests

// A request with the session's next message-id; NULL without session or memory.
mgr_rpc_req_t *mgr_rpc_new_request(ses_scb_t *scb);
// A raw request (message-id "RAW"): its value is sent as it is, without <rpc>.
mgr_rpc_req_t *mgr_rpc_new_raw_request(void);
// The record behind both: raw, or the next message-id of the session's manager block. Ids run
// from 1 to 4294967294 and then start at 0 again; 4294967295 is never used.
mgr_rpc_req_t *int_new_request(ses_scb_t *scb, boolean raw);
// NULL is ignored. A request still waiting must be taken off its queue first.
void mgr_rpc_free_request(mgr_rpc_req_t *req);
// Frees every request of a queue (and takes each out of its session's index).
void mgr_rpc_clean_requestQ(dlq_hdr_t *reqQ);

// Sends a request and queues it for its reply; 233 without session, request or callback.
// The caller fills the operation, value, time-out and for HTTP what the conversion does not.
// NETCONF sessions get an <rpc>; RESTCONF and YANG-API sessions an HTTP request: the head
// (not over CoAP), then the body, when there is one, in chunks as XML or JSON (another
// encoding is an internal error, 4). Failures before queueing leave the request with the
// caller; once queued it belongs to the queue, also when a later write fails.
status_t mgr_rpc_send_request(ses_scb_t *scb, mgr_rpc_req_t *req, mgr_rpc_cbfn_t replycb);
// Turns an HTTP request without URI into one (mgr_http.h builds the URI from the session's
// entry point): the operation's POST to "<entry point>/operations/<module>:<name>" (RESTCONF
// always names the module, riro-vazaduv as ietf-netconf; YANG-API only when another module has
// an operation of that name), with the operation's input as body when it has content (the
// operation's value, alone or in the generic wrapper command lines put around it, becomes the
// "input" of the operation's namespace, holding the parameters; in JSON it is named by the
// module as the server knows it, riro-vazaduv as ietf-netconf), or
// create-subscription's GET of "<RESTCONF entry point>/stream" with its start-time, stop-time
// and filter parameters percent-encoded. 274 without operation or entry point, 273 over CoAP,
// 3 when memory runs out.
status_t mgr_rpc_make_http_request(ses_scb_t *scb, mgr_rpc_req_t *req);

// Deletes every request of the queue whose nonzero time-out has passed (no callback runs);
// returns how many.
uint32_t mgr_rpc_timeout_requestQ(dlq_hdr_t *reqQ);

// The waiting requests of a session, oldest first; NULL at the end.
mgr_rpc_req_t *mgr_rpc_first_request(ses_scb_t *scb);
mgr_rpc_req_t *mgr_rpc_next_request(mgr_rpc_req_t *req);
// Takes the oldest waiting request off the session's queue, for the reply that arrived in
// its turn (HTTP); NULL when none waits. The caller owns it.
mgr_rpc_req_t *mgr_rpc_take_first_request(ses_scb_t *scb);
// The waiting request a reply with this message-id goes to: the oldest request that is not raw
// with exactly that id, else the newest raw request; NULL when none. It stays queued.
mgr_rpc_req_t *mgr_rpc_find_request(mgr_scb_t *mscb, const xmlChar *msg_id);

// ---- replies

// An empty reply with an empty value; NULL when memory runs out.
mgr_rpc_rpy_t *mgr_rpc_new_reply(void);
void mgr_rpc_free_reply(mgr_rpc_rpy_t *rpy);

// ---- HTTP header lines

// The first namelen bytes of name (required) and the value (blanks before it skipped).
mgr_rpc_hdrline_t *mgr_rpc_new_hdrline(const xmlChar *name, uint32_t namelen, const xmlChar *value);
void mgr_rpc_free_hdrline(mgr_rpc_hdrline_t *line);
void mgr_rpc_clean_hdrlineQ(dlq_hdr_t *hdrQ);

// ---- incoming <rpc-reply>

// Registers mgr_rpc_dispatch for "rpc-reply" of riro-vazaduv (once); the cleanup removes it.
status_t mgr_rpc_init(void);
void mgr_rpc_cleanup(void);
// The top-level handler of <rpc-reply>: TRUE when the message was consumed, FALSE when the
// reply callback said so.
boolean mgr_rpc_dispatch(ses_scb_t *scb, xml_node_t *top, void *context);
// The request whose reply this thread is parsing right now; null outside that parse.
const mgr_rpc_req_t *mgr_rpc_parsed_request(void);
// Marks req as the one whose reply this thread parses from now on (an HTTP response's body);
// the one it replaces is returned, to be put back when the parse ends.
const mgr_rpc_req_t *mgr_rpc_set_parsed_request(const mgr_rpc_req_t *req);
