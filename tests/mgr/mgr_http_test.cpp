// RESTCONF and YANG-API requests of the manager: entry points, URIs, the request head byte for
// byte, and responses read from messages in memory into the reply of the oldest waiting
// request. tests/mgr/mgr_http_peer_test.cpp runs the same against tests/peers/http_peer.py.

#include "mgr_http.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mgr_http_fixture.h"
#include "mgr_rpc_fixture.h"
#include "obj_module.h"
#include "qmx/obj_test_builders.h"
#include "qmx_mem.h"
#include "ses_input.h"
#include "ses_input_http.h"
#include "ses_msg.h"
#include "ses_msg_util.h"
#include "xml_util.h"

namespace {

using mgr_rpc_fixture::MgrRpc;
using mgr_rpc_fixture::RpcSession;
using tesk_test::LogCapture;
using tesk_test::S;
using tesk_test::X;

// A copy of what the callback saw. The strings are taken out of the request because record_reply
// frees it, and the reply, before a test looks at the result; uri is empty when the request had
// none.
struct Answered {
    std::string req_id;
    std::string uri;
    status_t res;
    boolean error;
};
// Filled by record_reply in the order the replies arrive. It lives outside the fixture because the
// callback is a plain function without a pointer to the running test, so SetUp has to empty it.
std::vector<Answered> answered;
// What record_reply returns to the dispatch. A test sets it to FALSE to see where that result
// goes; SetUp puts it back to TRUE.
boolean keep_going = TRUE;

// The callback owns both the request and the reply it is handed, so it frees them here. The copy
// into answered comes first, as msg_id and uri belong to the request and are gone afterwards.
boolean record_reply(ses_scb_t *, mgr_rpc_req_t *req, mgr_rpc_rpy_t *rpy) {
    answered.push_back({S(req->msg_id), req->uri ? S(req->uri) : "", rpy->res, rpy->error});
    mgr_rpc_free_request(req);
    mgr_rpc_free_reply(rpy);
    return keep_going;
}

// Takes over the text: it is copied and then freed, so a caller can compare a returned string in
// one expression without a leak. Null becomes "<null>", which keeps it apart from an empty string
// in a comparison.
std::string text_of(xmlChar *text) {
    std::string out = text != nullptr ? S(text) : "<null>";
    qmx_mem_free(text);
    return out;
}

class MgrHttp : public MgrRpc {
protected:
    // The module file is written before anything loads it; tmp_ is usable before the base SetUp
    // has run. The two answer lists are shared by the tests of the process and are emptied here,
    // so that counts such as answered.size() start at zero in each test.
    void SetUp() override {
        tesk_test::write_file(tmp_.file("ex-errors.yang"), mgr_http_fixture::ERRORS_MODULE);
        MgrRpc::SetUp();
        qmx_module_t *mod = nullptr;
        ASSERT_EQ(qmxmod_load_module(X("ex-errors"), nullptr, nullptr, &mod), NO_ERR);
        errors_ = qmx_find_object(mod, X("errors"));
        answered.clear();
        mgr_http_fixture::answers().clear();
        keep_going = TRUE;
    }
    // The object a test hands over as the request's error_obj, against which the body of an error
    // response such as a 404 is parsed. Null until SetUp has loaded ex-errors.
    obj_template_t *errors_ = nullptr;
    // A session speaking the protocol, with its own entry point when one is given.
    static void speak(RpcSession &ses, ses_protocol_t protocol, const char *entry = nullptr,
                      qmx_msg_encoding_t encoding = QMX_MSG_ENC_XML) {
        ses.scb()->protocol = protocol;
        ses.scb()->msg_encoding = encoding;
        // An address the session already has is kept; otherwise "localhost" is what the Host field
        // shows. The session owns the string, hence the copy.
        if (ses.scb()->peeraddr == nullptr) {
            ses.scb()->peeraddr = xml_strdup(X("localhost"));
        }
        if (entry != nullptr) {
            // A fatal assertion in a helper leaves the helper alone: the calling test is marked
            // failed but goes on with its next line.
            ASSERT_EQ(ses_set_entry_point(ses.scb(), X(entry)), NO_ERR);
        }
    }
    obj_template_t *nc_obj(const char *name) const { return qmx_find_object(nc(), X(name)); }
    obj_template_t *create_sub() const { return qmx_find_object(notifications(), X("create-subscription")); }

    // Sends a request for the operation with the given input leaves (none: no body).
    status_t send(RpcSession &ses, obj_template_t *rpc,
                  const std::vector<std::pair<std::string, std::string>> &leaves = {}) {
        // The session's protocol, entry point and encoding shape the request, so speak comes
        // before this in the tests. The caller gets the status back and does not keep the request,
        // which on success waits on the session until record_reply frees it.
        mgr_rpc_req_t *req = mgr_rpc_new_request(ses.scb());
        EXPECT_NE(req, nullptr);
        req->rpc = rpc;
        // Without leaves the request gets no data, which is what makes the head writer leave out
        // Content-Type and Transfer-Encoding.
        if (!leaves.empty()) {
            req->data = op_value(rpc, leaves, true);
        }
        // With record_reply as the callback the outcome lands in answered, not in the fixture's
        // answers() list that the response tests read.
        return mgr_rpc_send_request(ses.scb(), req, record_reply);
    }
    // The URI of the newest waiting request.
    static std::string last_uri(const RpcSession &ses) {
        mgr_rpc_req_t *last = nullptr;
        for (mgr_rpc_req_t *req = mgr_rpc_first_request(ses.scb()); req; req = mgr_rpc_next_request(req)) {
            last = req;
        }
        return last != nullptr && last->uri != nullptr ? S(last->uri) : "<none>";
    }
};

TEST_F(MgrHttp, EntryPointIsTheSessionsOwnElseTheProtocolsDefault) {
    struct Case {
        const char *own;  // null: none set
        ses_protocol_t protocol;
        const char *want;  // null: none
    };
    // The session's own entry point wins before the protocol is looked at: "/api" comes back even
    // for NETCONF 1.0, which has no default. Without one, YANG-API and RESTCONF fall back to their
    // defaults, while NETCONF 1.1 and TCONTROL give null.
    const Case cases[] = {
        {nullptr, QMX_PROTO_YANGAPI, "/yang-api"}, {nullptr, QMX_PROTO_RESTCONF, "/restconf"},
        {nullptr, QMX_PROTO_NETCONF11, nullptr},   {nullptr, QMX_PROTO_TCONTROL, nullptr},
        {"/api", QMX_PROTO_RESTCONF, "/api"},      {"/api", QMX_PROTO_YANGAPI, "/api"},
        {"/api", QMX_PROTO_NETCONF10, "/api"},
    };
    for (const Case &c : cases) {
        // Each case gets a fresh session, as an entry point set for one case would otherwise still
        // be there for the next.
        RpcSession ses;
        if (c.own != nullptr) {
            ASSERT_EQ(ses_set_entry_point(ses.scb(), X(c.own)), NO_ERR);
        }
        // The result is compared as text and not freed: it is a const pointer the caller only
        // borrows.
        const xmlChar *got = mgr_http_get_entry_point(ses.scb(), c.protocol);
        EXPECT_EQ(got != nullptr ? S(got) : "<none>", c.want != nullptr ? c.want : "<none>")
            << (c.own ? c.own : "-") << " " << c.protocol;
    }
    RpcSession ses;
    // Counting starts after the table, so the two calls below must account for both errors: a null
    // session and a protocol this function does not serve are internal errors, unlike the
    // protocols above that merely have no entry point.
    obj_build::InternalErrors errs;
    EXPECT_EQ(mgr_http_get_entry_point(nullptr, QMX_PROTO_RESTCONF), nullptr);
    EXPECT_EQ(mgr_http_get_entry_point(ses.scb(), QMX_PROTO_UDP_NOTIF), nullptr);
    EXPECT_EQ(errs.count(), 2u);
}

TEST_F(MgrHttp, UriIsTheEntryPointAndPathAndYangApiXmlAsksForXml) {
    struct Case {
        ses_protocol_t protocol;
        qmx_msg_encoding_t encoding;
        const char *entry;
        const char *path;
        const char *want;  // null: no URI
    };
    // The format parameter is joined by "?" unless the path already holds a query:
    // "/datastore?depth=2" becomes "/datastore?depth=2&format=xml", while a null path gives
    // "/yang-api?format=xml". JSON and RESTCONF get no parameter. An empty entry point is accepted
    // as long as the path is not empty too; with both empty there is nothing to ask for and the
    // result is null.
    const Case cases[] = {
        {QMX_PROTO_YANGAPI, QMX_MSG_ENC_XML, "/yang-api", "/operations/lock",
         "/yang-api/operations/lock?format=xml"},
        {QMX_PROTO_YANGAPI, QMX_MSG_ENC_XML, "/yang-api", "/datastore?depth=2",
         "/yang-api/datastore?depth=2&format=xml"},
        {QMX_PROTO_YANGAPI, QMX_MSG_ENC_XML, "/yang-api", nullptr, "/yang-api?format=xml"},
        {QMX_PROTO_YANGAPI, QMX_MSG_ENC_JSON, "/yang-api", "/datastore", "/yang-api/datastore"},
        {QMX_PROTO_RESTCONF, QMX_MSG_ENC_XML, "/restconf", "/data?depth=2", "/restconf/data?depth=2"},
        {QMX_PROTO_RESTCONF, QMX_MSG_ENC_JSON, "", "/data", "/data"},
        {QMX_PROTO_RESTCONF, QMX_MSG_ENC_XML, "", "", nullptr},
        {QMX_PROTO_RESTCONF, QMX_MSG_ENC_XML, "", nullptr, nullptr},
    };
    for (const Case &c : cases) {
        // The URI body is allocated for the caller, so it passes through text_of, which frees it.
        const std::string got =
            text_of(mgr_http_make_uri_body(c.protocol, c.encoding, X(c.entry), c.path ? X(c.path) : nullptr));
        EXPECT_EQ(got, c.want != nullptr ? c.want : "<null>") << c.entry << " " << (c.path ? c.path : "-");
    }
    obj_build::InternalErrors errs;
    // A null entry point, unlike the empty one in the table, is an internal error even though the
    // path alone would do.
    EXPECT_EQ(mgr_http_make_uri_body(QMX_PROTO_RESTCONF, QMX_MSG_ENC_XML, nullptr, X("/data")), nullptr);
    EXPECT_EQ(errs.count(), 1u);
}

// The URI a request becomes, from the session's protocol, entry point and encoding.
TEST_F(MgrHttp, RequestUrisFollowTheSessionsEntryPoint) {
    // The fields own, protocol and encoding go to speak; stream picks create-subscription instead
    // of get-config, and leaves become the request's input.
    struct Case {
        ses_protocol_t protocol;
        const char *own;
        qmx_msg_encoding_t encoding;
        bool stream;
        std::vector<std::pair<std::string, std::string>> leaves;
        std::string want;
    };
    // RESTCONF names the operation with its module, "ietf-netconf:get-config", and YANG-API by its
    // bare name. In a stream's query startTime turns into start-time, and the value is
    // percent-encoded: the zone "+01:00" becomes "%2B01%3A00", since a plain "+" in a query may be
    // read as a blank. The stream leaf of the last case leaves no mark in the URI.
    const std::vector<Case> cases = {
        {QMX_PROTO_RESTCONF,
         nullptr,
         QMX_MSG_ENC_XML,
         false,
         {},
         "/restconf/operations/ietf-netconf:get-config"},
        {QMX_PROTO_RESTCONF, "/rc", QMX_MSG_ENC_JSON, false, {}, "/rc/operations/ietf-netconf:get-config"},
        {QMX_PROTO_YANGAPI,
         nullptr,
         QMX_MSG_ENC_XML,
         false,
         {},
         "/yang-api/operations/get-config?format=xml"},
        {QMX_PROTO_YANGAPI, nullptr, QMX_MSG_ENC_JSON, false, {}, "/yang-api/operations/get-config"},
        {QMX_PROTO_RESTCONF,
         nullptr,
         QMX_MSG_ENC_XML,
         true,
         {{"startTime", "2026-12-17T06:00:00+01:00"}, {"stopTime", "2026-12-17T07:00:00Z"}},
         "/restconf/stream?start-time=2026-12-17T06%3A00%3A00%2B01%3A00&stop-time=2026-12-17T07%3A00%3A00Z"},
        // a stream is RESTCONF's: a YANG-API session subscribes at the RESTCONF entry point,
        // and no format parameter is added
        {QMX_PROTO_YANGAPI, nullptr, QMX_MSG_ENC_XML, true, {{"stream", "NETCONF"}}, "/restconf/stream"},
    };
    for (const Case &c : cases) {
        RpcSession ses;
        speak(ses, c.protocol, c.own, c.encoding);
        ASSERT_EQ(send(ses, c.stream ? create_sub() : nc_obj("get-config"), c.leaves), NO_ERR) << c.want;
        // The URI is read from the waiting request instead of the bytes sent, so this checks how
        // it was built, apart from how the head writer encodes it.
        EXPECT_EQ(last_uri(ses), c.want);
        EXPECT_EQ(ses.waiting(), 1u);
    }
}

// A request record as the send fills it, for the head writer alone.
struct HeadReq {
    ses_protocol_t protocol;
    qmx_msg_encoding_t encoding;
    // The cases below tie the numbers to names: 1 OPTIONS, 2 HEAD, 3 GET, 4 POST, 5 PUT, 6 PATCH,
    // 7 DELETE. The values 0 and 8 on either side have no name and are refused.
    uint32_t method;
    // In the cases below 14 turns the Accept field into text/event-stream, while 0 and 8 leave the
    // usual media types.
    uint32_t kind;
    const char *uri;  // null: none
    // Whether the request carries data. With it the head gains Content-Type and Transfer-Encoding;
    // without it the blank line follows Accept at once.
    bool body;
};

// The head, byte for byte, by protocol, encoding, request kind and body.
TEST_F(MgrHttp, HeadIsWrittenByteForByte) {
    // A request without data: the head ends after Accept, and the blank line is the last thing
    // sent.
    const std::string json_get =
        "GET /restconf/data/ex:top HTTP/1.1\r\nHost: localhost\r\n"
        "Accept: application/yang-data+json, */*\r\n\r\n";
    struct Case {
        HeadReq req;
        const char *host;
        std::string want;
    };
    // A bare IPv6 address such as "::1" is put in brackets in the Host field, and one that has
    // them already stays as it is. YANG-API sends the same Accept list for both encodings, so
    // there the encoding shows in Content-Type alone. In the last case the blank becomes %20, CR
    // LF becomes %0D%0A and the two bytes of the accented letter %C3%A9, while ":", "~" and the
    // existing "%41" pass unchanged, so nothing is encoded twice.
    const Case cases[] = {
        {{QMX_PROTO_RESTCONF, QMX_MSG_ENC_JSON, 3, 0, "/restconf/data/ex:top", false}, "localhost", json_get},
        {{QMX_PROTO_RESTCONF, QMX_MSG_ENC_XML, 4, 8, "/restconf/operations/ietf-netconf:kill-session", true},
         "localhost",
         "POST /restconf/operations/ietf-netconf:kill-session HTTP/1.1\r\nHost: localhost\r\n"
         "Accept: application/yang-data+xml, */*\r\nContent-Type: application/yang-data+xml\r\n"
         "Transfer-Encoding: chunked\r\n\r\n"},
        {{QMX_PROTO_RESTCONF, QMX_MSG_ENC_JSON, 6, 0, "/restconf/data/ex:top", true},
         "10.0.0.1",
         "PATCH /restconf/data/ex:top HTTP/1.1\r\nHost: 10.0.0.1\r\nAccept: application/yang-data+json, "
         "*/*\r\n"
         "Content-Type: application/yang-data+json\r\nTransfer-Encoding: chunked\r\n\r\n"},
        {{QMX_PROTO_RESTCONF, QMX_MSG_ENC_XML, 3, 14, "/restconf/stream", false},
         "::1",
         "GET /restconf/stream HTTP/1.1\r\nHost: [::1]\r\nAccept: text/event-stream, */*\r\n\r\n"},
        {{QMX_PROTO_YANGAPI, QMX_MSG_ENC_XML, 5, 0, "/yang-api/datastore/top?format=xml", true},
         "[fe80::1%25eth0]",
         "PUT /yang-api/datastore/top?format=xml HTTP/1.1\r\nHost: [fe80::1%25eth0]\r\n"
         "Accept: application/xml, application/json, text/xml, text/json, */*\r\n"
         "Content-Type: application/xml\r\nTransfer-Encoding: chunked\r\n\r\n"},
        {{QMX_PROTO_YANGAPI, QMX_MSG_ENC_JSON, 7, 0, "/yang-api/datastore/top", false},
         "router.example",
         "DELETE /yang-api/datastore/top HTTP/1.1\r\nHost: router.example\r\n"
         "Accept: application/xml, application/json, text/xml, text/json, */*\r\n\r\n"},
        {{QMX_PROTO_YANGAPI, QMX_MSG_ENC_JSON, 1, 0, "*", true},
         "h",
         "OPTIONS * HTTP/1.1\r\nHost: h\r\nAccept: application/xml, application/json, text/xml, text/json, "
         "*/*\r\n"
         "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"},
        // a URI cannot end the request line or add a field: what could is percent-encoded
        {{QMX_PROTO_RESTCONF, QMX_MSG_ENC_JSON, 2, 0,
          "/restconf/data/ex:top/entry=a b\r\nX-Evil: 1\t\x7f\xc3\xa9~%41", false},
         "localhost",
         "HEAD /restconf/data/ex:top/entry=a%20b%0D%0AX-Evil:%201%09%7F%C3%A9~%41 HTTP/1.1\r\nHost: "
         "localhost\r\n"
         "Accept: application/yang-data+json, */*\r\n\r\n"},
    };
    for (const Case &c : cases) {
        RpcSession ses;
        speak(ses, c.req.protocol, nullptr, c.req.encoding);
        // Replaces the "localhost" that speak has put there. The session owns the address, so the
        // old one is freed before the pointer is overwritten.
        qmx_mem_free(ses.scb()->peeraddr);
        ses.scb()->peeraddr = xml_strdup(X(c.host));
        mgr_rpc_req_t *req = mgr_rpc_new_request(ses.scb());
        // Method and URI set before the send are kept: the operation is kill-session in every
        // case, yet the first request line reads "GET /restconf/data/ex:top", not a POST to the
        // operation.
        req->http_method = c.req.method;
        req->request_kind = c.req.kind;
        req->uri = xml_strdup(X(c.req.uri));
        if (c.req.body) {
            // The content of the body does not matter here, as the comparison stops at the end of
            // the head; BodyFollowsTheHeadInChunks looks at what comes after.
            req->data = op_value(nc_obj("kill-session"), {{"session-id", "7"}}, true);
        }
        req->rpc = nc_obj("kill-session");
        ASSERT_EQ(mgr_rpc_send_request(ses.scb(), req, record_reply), NO_ERR) << c.want;
        const std::string sent = ses.sent();
        // The comparison covers as many bytes as the expected head has, because a chunked body may
        // follow it. The check after it settles that exactly the requests with data have more.
        EXPECT_EQ(sent.substr(0, c.want.size()), c.want);
        // a body follows in chunks, and nothing follows a head without one
        EXPECT_EQ(sent.size() > c.want.size(), c.req.body) << sent;
    }
}

// A head that cannot be written whole is not written at all, and the request stays the
// caller's: another protocol or encoding, a method without name, no URI (4); a host that
// would end its line (258).
TEST_F(MgrHttp, HeadThatCannotBeWrittenWritesNothing) {
    struct Case {
        HeadReq req;
        const char *host;
        status_t want;
    };
    // The first seven cases are errors of the calling code and are logged as internal errors. The
    // last two come from the peer's address, which is data, so they return ERR_INVALID_VALUE
    // without one. A blank in the host is refused just as a line end is.
    const Case cases[] = {
        {{QMX_PROTO_NETCONF11, QMX_MSG_ENC_XML, 3, 0, "/x", false}, "h", ERR_INT_INVALID_VALUE},
        {{QMX_PROTO_TCONTROL, QMX_MSG_ENC_XML, 3, 0, "/x", true}, "h", ERR_INT_INVALID_VALUE},
        {{QMX_PROTO_RESTCONF, QMX_MSG_ENC_CBOR, 3, 0, "/x", false}, "h", ERR_INT_INVALID_VALUE},
        {{QMX_PROTO_YANGAPI, QMX_MSG_ENC_CBOR, 4, 0, "/x", true}, "h", ERR_INT_INVALID_VALUE},
        {{QMX_PROTO_RESTCONF, QMX_MSG_ENC_XML, 0, 0, "/x", false}, "h", ERR_INT_INVALID_VALUE},
        {{QMX_PROTO_RESTCONF, QMX_MSG_ENC_XML, 8, 0, "/x", false}, "h", ERR_INT_INVALID_VALUE},
        {{QMX_PROTO_RESTCONF, QMX_MSG_ENC_XML, 3, 0, nullptr, false}, "h", ERR_INT_INVALID_VALUE},
        {{QMX_PROTO_RESTCONF, QMX_MSG_ENC_XML, 3, 0, "/x", false}, "h\r\nX-Evil: 1", ERR_INVALID_VALUE},
        {{QMX_PROTO_RESTCONF, QMX_MSG_ENC_XML, 3, 0, "/x", false}, "a host", ERR_INVALID_VALUE},
    };
    for (const Case &c : cases) {
        RpcSession ses;
        // This session does not go through speak: the address is set directly, and protocol and
        // encoding are set on the request itself, which is where the head writer takes them from.
        ses.scb()->peeraddr = xml_strdup(X(c.host));
        mgr_rpc_req_t *req = mgr_rpc_new_request(ses.scb());
        req->protocol = c.req.protocol;
        req->msg_encoding = c.req.encoding;
        req->http_method = c.req.method;
        req->uri = c.req.uri != nullptr ? xml_strdup(X(c.req.uri)) : nullptr;
        // A marker that must survive: the output string may be assigned only when the whole head
        // has been built.
        std::string head = "untouched";
        {
            // The count is read after the first call and before the second, which meets the same
            // refusal and may log it again.
            obj_build::InternalErrors errs;
            EXPECT_EQ(mgr_http_make_request_head(ses.scb(), req, &head), c.want) << c.host;
            EXPECT_EQ(errs.count(), c.want == ERR_INT_INVALID_VALUE ? 1u : 0u) << errs.text();
            // The sending function has to pass on the builder's status unchanged, and the empty
            // sent() below shows that no part of the head went out before the refusal.
            EXPECT_EQ(mgr_http_send_request_headers(ses.scb(), req), c.want);
        }
        EXPECT_EQ(head, "untouched");
        EXPECT_EQ(ses.sent(), "");
        // Nobody else took the request when it was refused, so it is freed here; the same holds
        // for the request at the end of this test.
        mgr_rpc_free_request(req);
    }
    // through the send: a RESTCONF session in CBOR gets nothing written and nothing queued
    RpcSession ses;
    // The encoding is set before the request is made, so this time the refused value comes in by
    // way of the session, as in real use.
    speak(ses, QMX_PROTO_RESTCONF, nullptr, QMX_MSG_ENC_CBOR);
    mgr_rpc_req_t *req = mgr_rpc_new_request(ses.scb());
    req->rpc = nc_obj("get-config");
    obj_build::InternalErrors errs;
    EXPECT_EQ(mgr_rpc_send_request(ses.scb(), req, record_reply), ERR_INT_INVALID_VALUE);
    EXPECT_EQ(ses.sent(), "");
    EXPECT_EQ(ses.waiting(), 0u);
    // A refused send must not count as sent either, or the session's numbers would no longer match
    // what the peer got.
    EXPECT_EQ(ses.mscb()->reqs_sent, 0u);
    mgr_rpc_free_request(req);
}

// The body follows the head in HTTP chunks, as XML or JSON.
TEST_F(MgrHttp, BodyFollowsTheHeadInChunks) {
    struct Case {
        qmx_msg_encoding_t encoding;
        std::string body_part;
        std::string id_part;
    };
    // In XML the input element carries the operation's namespace; in JSON the module name
    // qualifies the member instead. The session id is a number in JSON, so it stands there without
    // quotes.
    const Case cases[] = {
        {QMX_MSG_ENC_XML, "<input xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\">",
         "<session-id>7</session-id>"},
        {QMX_MSG_ENC_JSON, "\"ietf-netconf:input\":{", "\"session-id\":7"},
    };
    for (const Case &c : cases) {
        RpcSession ses;
        speak(ses, QMX_PROTO_RESTCONF, nullptr, c.encoding);
        ASSERT_EQ(send(ses, nc_obj("kill-session"), {{"session-id", "7"}}), NO_ERR);
        const std::string text = ses.sent();
        // The first blank line ends the head; what comes after its four bytes is chunk framing.
        const size_t end = text.find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos) << text;
        EXPECT_NE(text.find("Transfer-Encoding: chunked\r\n\r\n"), std::string::npos) << text;
        const std::string chunks = text.substr(end + 4);
        const size_t crlf = chunks.find("\r\n");
        ASSERT_NE(crlf, std::string::npos) << text;
        // Chunk sizes are hexadecimal, hence base 16: a size line "5a" announces 90 bytes.
        const size_t size = std::stoul(chunks.substr(0, crlf), nullptr, 16);
        // The whole body must be a single chunk. The sum is the size digits, CR LF, the data, CR
        // LF and the five bytes of "0\r\n\r\n"; for a body of 90 bytes that is 2 + 2 + 90 + 2 + 5
        // = 101. It is asserted because the substrings below rely on it.
        ASSERT_EQ(chunks.size(), crlf + 2 + size + 2 + 5) << text;
        const std::string body = chunks.substr(crlf + 2, size);
        EXPECT_NE(body.find(c.body_part), std::string::npos) << body;
        EXPECT_NE(body.find(c.id_part), std::string::npos) << body;
        EXPECT_EQ(chunks.substr(crlf + 2 + size), "\r\n0\r\n\r\n") << text;
        EXPECT_EQ(ses.waiting(), 1u);
    }
}

// ---- responses

class MgrHttpResponse : public MgrHttp {
protected:
    // Sends a GET of uri for the reply's objects, then hands the response to the dispatch as
    // the session's complete message (read by its XML reader, as the ready dispatch does).
    mgr_http_fixture::Answer answer(RpcSession &ses, const std::string &response, obj_template_t *output,
                                    obj_template_t *error, boolean stream = FALSE,
                                    ses_msg_cut_t cut = SES_MSG_CUT_NONE, size_t *buffers_left = nullptr) {
        // A response is matched to a waiting request, so one has to be sent first. Its output_obj
        // and error_obj decide what the body is parsed against.
        mgr_rpc_req_t *req = mgr_rpc_new_request(ses.scb());
        req->rpc = nc_obj("get");
        req->uri = xml_strdup(X("/restconf/data/ex:top"));
        req->http_method = MGR_RPC_METHOD_GET;
        req->output_obj = output;
        req->error_obj = error;
        // The keep_answer callback stores the reply in the fixture's answers() list, where the end
        // of this method picks it up.
        EXPECT_EQ(mgr_rpc_send_request(ses.scb(), req, mgr_http_fixture::keep_answer), NO_ERR);
        (void)ses.sent();
        // Two ways to get the response onto the message queue. The framing reads the HTTP text and
        // decides itself how to store it; the other branch puts the bytes into a message as they
        // are, so that broken or incomplete responses reach the dispatch too.
        if (framed_) {
            const auto *bytes = reinterpret_cast<const uint8_t *>(response.data());
            EXPECT_EQ(ses_in_frame_http(ses.scb(), bytes, response.size()), NO_ERR);
            // The body comes last, so the last buffer tells whether it was stored as one large
            // block. A queue without a message leaves the flag false instead of following a null
            // pointer.
            const auto *framed = dlq_firstRec<ses_msg_t>(&ses.scb()->msgQ);
            stored_whole_ = framed && ses_msg_is_large_buff(dlq_lastRec<ses_msg_buff_t>(&framed->buffQ));
        } else {
            EXPECT_EQ(ses_msg_new_msg_from_buffer(ses.scb(), X(response.c_str()), response.size()), NO_ERR);
        }
        // The old reader is freed before the new one takes its place in the session. The new one
        // pulls its input through ses_read_cb with the session as its context, so the message must
        // be queued by then.
        ses_free_reader(ses.scb());
        EXPECT_EQ(xml_get_reader_for_session(ses_read_cb, nullptr, ses.scb(), &ses.scb()->reader), NO_ERR);
        // Set for this one dispatch and cleared again below, as the session may be used for a
        // further response.
        ses.scb()->event_stream_in = stream;
        auto *msg = dlq_firstRec<ses_msg_t>(&ses.scb()->msgQ);
        // Stands in for the reason the framing notes when it gives up on a head, and replaces
        // whatever the message held before.
        msg->cut = cut;
        // The list grows over all the sessions of a test, so the check compares with the length
        // before: one response must bring exactly one reply.
        const size_t before = mgr_http_fixture::answers().size();
        // The zeros for body length, encoding and status leave these to be read from the message;
        // the CoAP test passes real values.
        EXPECT_TRUE(mgr_http_dispatch_ex(ses.scb(), msg, 0, 0, 0));
        // Counted before the message is freed: what is left in it shows whether parsing gave the
        // buffers back along the way or left them for the end.
        if (buffers_left) {
            *buffers_left = dlq_count(&msg->buffQ);
        }
        // The dispatch leaves the message with its caller, who has to unlink it from the queue
        // before freeing it; a freed message still linked would be found by the next dlq_firstRec.
        dlq_remove(&msg->qhdr);
        ses_msg_free_msg(ses.scb(), msg);
        ses.scb()->event_stream_in = FALSE;
        EXPECT_EQ(mgr_http_fixture::answers().size(), before + 1);
        // Taking back() of an empty list is undefined, so a missing reply yields a default Answer
        // and the test fails on its checks instead.
        return mgr_http_fixture::answers().empty() ? mgr_http_fixture::Answer{}
                                                   : mgr_http_fixture::answers().back();
    }
    obj_template_t *top() const { return ex_obj("top"); }
    // The response reaches the session through its input framing rather than as one message.
    bool framed_ = false;
    bool stored_whole_ = false;  // the framed body came as one block
};

// Each response shape reaches the callback with its status, fields and body as the reply says.
TEST_F(MgrHttpResponse, ResponsesReachTheOldestRequest) {
    using mgr_http_fixture::ERRORS_VALUE;
    using mgr_http_fixture::TOP_VALUE;
    const std::string top_xml = "<top xmlns=\"urn:ex\"><i8>7</i8><s>alpha</s></top>";
    // The leaves stand in the opposite order to the XML text, and both are expected to give
    // TOP_VALUE, so that value does not depend on the order in the body.
    const std::string top_json = "{\"ex:top\":{\"s\":\"alpha\",\"i8\":7}}";
    const std::string wrapped =
        "<data xmlns=\"urn:ietf:params:xml:ns:yang:ietf-restconf\">" + top_xml + "</data>";
    // Chunk sizes are written in hexadecimal without a prefix.
    auto hex = [](size_t n) {
        char text[16];
        snprintf(text, sizeof text, "%zx", n);
        return std::string(text);
    };
    const std::string errors_xml =
        "<errors xmlns=\"urn:ex:errors\"><error><error-type>protocol</error-type>"
        "<error-tag>invalid-value</error-tag><error-message>no such "
        "resource</error-message></error></errors>";
    struct Case {
        const char *name;
        std::string response;
        // The encoding of the session, which the body may contradict: its first character that is
        // not blank decides, "{" for JSON and "<" for XML.
        qmx_msg_encoding_t session;
        uint32_t status;
        const char *reason;
        // The reply's error flag, raised by an error status such as 404 and also by a body that
        // cannot be parsed.
        bool error;
        // The length without head and chunk framing, but with blanks around the text: "\n  "
        // before the JSON adds 3.
        uint32_t body_len;
        // The numbers are 1 for XML, 2 for JSON and 0 when there was no body. The text "hello" is
        // neither, and on an XML session it is reported as 1.
        uint32_t encoding;
        std::string value;
        std::vector<std::string> fields;  // that must be among the reply's
        bool no_output = false;           // the request names no output object
    };
    // In the chunked case the size line "17" is hexadecimal for 23, and the first 23 bytes end in
    // "<i8", so the tag itself is split over the two chunks and only a joined body can be parsed.
    // The reason phrase runs to the end of its line, blanks included, as in "Fine Thanks". Without
    // an output object the body still becomes a value, named "any".
    const std::vector<Case> cases = {
        {"204 unparsed",
         "HTTP/1.1 204 No Content\r\nServer: peer\r\n\r\n",
         QMX_MSG_ENC_XML,
         204,
         "No Content",
         false,
         0,
         0,
         "<empty>",
         {"Server: peer"}},
        {"404 against the error object",
         "HTTP/1.1 404 Not Found\r\nContent-Type: application/yang-data+xml\r\nContent-Length: " +
             std::to_string(errors_xml.size()) + "\r\n\r\n" + errors_xml,
         QMX_MSG_ENC_XML,
         404,
         "Not Found",
         true,
         static_cast<uint32_t>(errors_xml.size()),
         1,
         ERRORS_VALUE,
         {"Content-Type: application/yang-data+xml"}},
        {"two chunks, one document",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n17\r\n" + top_xml.substr(0, 23) + "\r\n" +
             hex(top_xml.size() - 23) + "\r\n" + top_xml.substr(23) + "\r\n0\r\n\r\n",
         QMX_MSG_ENC_XML,
         200,
         "OK",
         false,
         static_cast<uint32_t>(top_xml.size()),
         1,
         TOP_VALUE,
         {"Transfer-Encoding: chunked"}},
        {"{ is JSON on an XML session; the ETag kept",
         "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(top_json.size()) +
             "\r\nETag: \"v42\"\r\n\r\n" + top_json,
         QMX_MSG_ENC_XML,
         200,
         "OK",
         false,
         static_cast<uint32_t>(top_json.size()),
         2,
         TOP_VALUE,
         {"ETag: \"v42\"", "Content-Length: " + std::to_string(top_json.size())}},
        {"< is XML on a JSON session, in a data wrapper",
         "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(top_xml.size() + 61) +
             "\r\n\r\n<data xmlns=\"urn:ietf:params:xml:ns:yang:ietf-restconf\">" + top_xml + "</data>",
         QMX_MSG_ENC_JSON,
         200,
         "OK",
         false,
         static_cast<uint32_t>(top_xml.size() + 61),
         1,
         TOP_VALUE,
         {}},
        {"lower-case content-length",
         "HTTP/1.1 200 OK\r\ncontent-length: 5\r\n\r\n<s/>\n",
         QMX_MSG_ENC_XML,
         200,
         "OK",
         false,
         5,
         1,
         "any",
         {"content-length: 5"},
         true},
        {"a body to the close, after blanks",
         "HTTP/1.1 200 Fine Thanks\r\nConnection: close\r\n\r\n\n  " + top_json,
         QMX_MSG_ENC_XML,
         200,
         "Fine Thanks",
         false,
         static_cast<uint32_t>(top_json.size() + 3),
         2,
         TOP_VALUE,
         {"Connection: close"}},
        {"JSON without output object",
         "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(top_json.size()) + "\r\n\r\n" + top_json,
         QMX_MSG_ENC_XML,
         200,
         "OK",
         false,
         static_cast<uint32_t>(top_json.size()),
         2,
         "any{i8=7,s=alpha}",
         {},
         true},
        {"a body in neither encoding",
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
         QMX_MSG_ENC_XML,
         200,
         "OK",
         true,
         5,
         1,
         "<empty>",
         {}},
        {"a body its object refuses",
         "HTTP/1.1 200 OK\r\nContent-Length: 44\r\n\r\n<top xmlns=\"urn:ex\"><i8>999</i8></top>      ",
         QMX_MSG_ENC_XML,
         200,
         "OK",
         true,
         44,
         1,
         "<empty>",
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RpcSession ses;
        speak(ses, QMX_PROTO_RESTCONF, nullptr, c.session);
        // Both objects are offered and the status picks one: the 404 is parsed as errors, a 200 as
        // top. The cases with no_output pass null in place of top.
        const mgr_http_fixture::Answer a = answer(ses, c.response, c.no_output ? nullptr : top(), errors_);
        EXPECT_EQ(a.http_status, c.status);
        EXPECT_EQ(a.reason, c.reason);
        EXPECT_EQ(a.error, c.error);
        // The error flag and the result say different things. A 404 whose body was read properly
        // has the flag but NO_ERR; a 200 whose body is refused, such as i8 = 999, has both the
        // flag and a failing result.
        EXPECT_EQ(a.res != NO_ERR, c.error && c.status < 400);
        EXPECT_EQ(a.body_len, c.body_len);
        EXPECT_EQ(a.body_encoding, c.encoding);
        EXPECT_EQ(a.value, c.value) << status_text(a.res);
        for (const std::string &field : c.fields) {
            EXPECT_TRUE(mgr_http_fixture::has_field(a, field)) << field;
        }
        // The request must leave the queue whatever became of its body, or the next response would
        // be matched to it.
        EXPECT_EQ(ses.waiting(), 0u);
    }
}

// Bodies over several buffers, in chunks of every size, are put in place of the response whole
// and in order.
TEST_F(MgrHttpResponse, LargeBodiesAcrossBuffers) {
    // Running numbers make a lost, doubled or swapped stretch show up, which a repeated letter
    // would hide. The loop ends at exactly 30000 bytes, with "6221,", and the element tags bring
    // the body to 30033.
    std::string text;
    for (int i = 0; text.size() < 30000; i++) {
        text += std::to_string(i) + ",";
    }
    const std::string body = "<top xmlns=\"urn:ex\"><s>" + text + "</s></top>";
    // Splits the body into chunks of the given size, the last one shorter where it does not divide
    // evenly: 8999 gives three full chunks and one of 3036. Each size line has an extension and
    // the end a trailer field, neither of which may get into the body.
    auto chunked = [&](size_t size) {
        std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        for (size_t at = 0; at < body.size(); at += size) {
            const std::string piece = body.substr(at, size);
            // Sixteen hexadecimal digits, the eight bytes of ";ext=1\r\n" and the terminator make
            // 25, so the size line fits.
            char head[32];
            snprintf(head, sizeof head, "%zx;ext=1\r\n", piece.size());
            out += head + piece + "\r\n";
        }
        return out + "0\r\nTrailer: x\r\n\r\n";
    };
    // With chunks of 7 each piece takes 18 bytes, 9 for its size line and 2 for its end, so over
    // more than 4000 chunks the data has to move further and further forward in the buffers. The
    // last case has neither a length nor chunks, and its body is everything up to the end of the
    // message.
    const std::pair<const char *, std::string> cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body},
        {"one chunk", chunked(body.size())},
        {"chunks of 8999", chunked(8999)},
        {"chunks of 1000", chunked(1000)},
        {"chunks of 7", chunked(7)},
        {"to the close", "HTTP/1.1 200 OK\r\n\r\n" + body},
    };
    for (const auto &[name, response] : cases) {
        SCOPED_TRACE(name);
        RpcSession ses;
        speak(ses, QMX_PROTO_RESTCONF);
        const mgr_http_fixture::Answer a = answer(ses, response, top(), errors_);
        EXPECT_EQ(a.res, NO_ERR);
        // The same 30033 in every case: chunk lines, extensions and the trailer do not count.
        EXPECT_EQ(a.body_len, body.size());
        EXPECT_EQ(a.value, "top{s=" + text + "}");
    }
}

// A JSON body over several buffers, its tokens cut at every buffer's end (a string, its
// escapes, a number, a name), is read whole; its buffers go back to the session as they are
// read, while an XML body's stay with the message until it is freed.
TEST_F(MgrHttpResponse, JsonBodiesAcrossBuffersAreReadWholeAndGiveTheirBuffersBack) {
    std::string text;   // as the body carries it
    std::string shown;  // as the value holds it
    // After every seventh number, starting with 0, come two escapes instead of the comma: eight
    // characters in the body, which become the two bytes of the accented letter and a quote. The
    // two strings therefore grow at different rates, and the irregular lengths shift where a
    // buffer's end falls.
    for (int i = 0; text.size() < 30000; i++) {
        text += std::to_string(i) + (i % 7 == 0 ? "\\u00e9\\\"" : ",");
        shown += std::to_string(i) + (i % 7 == 0 ? "\xc3\xa9\"" : ",");
    }
    const std::string json = "{\"ex:top\":{\"s\":\"" + text + "\"}}";
    const std::string xml = "<top xmlns=\"urn:ex\"><s>" + std::string(30000, 'x') + "</s></top>";
    struct Case {
        const char *name;
        std::string body;
        std::string value;
        // Whether the message is expected to hold no buffers once the dispatch returns.
        bool given_back;
    };
    // The blanks around the second text are part of the body length but not of the value.
    const Case cases[] = {
        {"JSON", json, "top{s=" + shown + "}", true},
        {"JSON with blanks", "  \n" + json + "\n", "top{s=" + shown + "}", true},
        {"XML", xml, "top{s=" + std::string(30000, 'x') + "}", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RpcSession ses;
        speak(ses, QMX_PROTO_RESTCONF);
        const std::string response =
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(c.body.size()) + "\r\n\r\n" + c.body;
        // Zero is also the value expected for JSON; the count is written by answer() after the
        // dispatch, and the XML case shows that it does get set.
        size_t left = 0;
        const mgr_http_fixture::Answer a =
            answer(ses, response, top(), errors_, FALSE, SES_MSG_CUT_NONE, &left);
        EXPECT_EQ(a.res, NO_ERR);
        EXPECT_EQ(a.body_len, c.body.size());
        EXPECT_EQ(a.value, c.value);
        EXPECT_EQ(left == 0, c.given_back) << left;
        // Guards the test itself: with a larger buffer size the bodies would no longer cross
        // several buffers, and the checks above would pass without proving anything.
        EXPECT_GE(c.body.size() / SES_MSG_BUFFSIZE, 3u);
    }
}

// A JSON body that the framing stored whole is parsed from its block, which leaves the
// message, and the reply is as from ordinary buffers, also with blanks before the text; an
// XML text under a JSON media type is read by the XML reader from the same block.
TEST_F(MgrHttpResponse, ABodyStoredWholeIsReadFromItsBlock) {
    // Has to be set before answer() runs, since storing a body as one block is a decision of the
    // input framing, which the direct way into the queue passes by.
    framed_ = true;
    const std::string value(30000, 'v');
    const std::string json = "{\"ex:top\":{\"s\":\"" + value + "\"}}";
    const std::string xml = "<top xmlns=\"urn:ex\"><s>" + value + "</s></top>";
    const struct {
        const char *name;
        std::string body;
        uint32_t encoding;
    } cases[] = {
        {"JSON", json, QMX_MSG_ENC_JSON},
        {"JSON after blanks", " \r\n\t" + json, QMX_MSG_ENC_JSON},
        {"XML under a JSON type", xml, QMX_MSG_ENC_XML},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RpcSession ses;
        speak(ses, QMX_PROTO_RESTCONF);
        // The media type says JSON in all three cases, including the one whose text is XML.
        const std::string response =
            std::string("HTTP/1.1 200 OK\r\nContent-Type: application/yang-data+json\r\n") +
            "Content-Length: " + std::to_string(c.body.size()) + "\r\n\r\n" + c.body;
        size_t left = 0;
        const mgr_http_fixture::Answer a =
            answer(ses, response, top(), errors_, FALSE, SES_MSG_CUT_NONE, &left);
        // If the framing had used ordinary buffers, the rest would pass without touching the
        // block, so this is checked first.
        EXPECT_TRUE(stored_whole_);
        EXPECT_EQ(a.res, NO_ERR);
        EXPECT_FALSE(a.error);
        EXPECT_EQ(a.body_len, c.body.size());
        // The text decides and not the Content-Type field: the third case arrives as
        // yang-data+json and is reported as XML.
        EXPECT_EQ(a.body_encoding, c.encoding);
        EXPECT_EQ(a.value, "top{s=" + value + "}");
        // The JSON parser takes the block out of the message, which leaves no buffer. The XML
        // reader reads it in place, so the one block is still there until the message is freed.
        EXPECT_EQ(left, c.encoding == QMX_MSG_ENC_JSON ? 0u : 1u);
    }
}

// A response that cannot be read still answers its request: with the status that stopped
// the reading and the error flag, and nothing of the body parsed.
TEST_F(MgrHttpResponse, UnreadableResponsesAreFlagged) {
    struct Case {
        const char *name;
        std::string response;
        status_t res;
        uint32_t status;  // as far as it was read
    };
    // Two kinds of failure. Text that breaks the syntax gives ERR_INVALID_VALUE, such as "helloX",
    // where a line end must follow the five bytes announced. Text that merely stops too soon gives
    // ERR_OPERATION_FAILED, such as a Content-Length of 10 with the 5 bytes of "hello". The status
    // is 0 where the first line itself failed, and 200 where the trouble came later.
    const Case cases[] = {
        {"status line without a code", "HTTP/1.1 abc\r\nContent-Length: 0\r\n\r\n", ERR_INVALID_VALUE, 0},
        {"no status line", "Content-Length: 5\r\n\r\nhello", ERR_INVALID_VALUE, 0},
        {"a field without colon", "HTTP/1.1 200 OK\r\nnonsense\r\n\r\n", ERR_INVALID_VALUE, 200},
        {"a bad Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\nhello", ERR_INVALID_VALUE,
         200},
        {"a head cut short", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", ERR_OPERATION_FAILED, 200},
        {"a body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello", ERR_OPERATION_FAILED, 200},
        {"a bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nxyz\r\n",
         ERR_INVALID_VALUE, 200},
        {"a chunk without its end",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloX\r\n0\r\n\r\n", ERR_INVALID_VALUE,
         200},
        {"chunks cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel",
         ERR_OPERATION_FAILED, 200},
        {"no last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
         ERR_OPERATION_FAILED, 200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RpcSession ses;
        speak(ses, QMX_PROTO_RESTCONF);
        tesk_test::LogCapture log(LOG_DEBUG_ERROR);
        const mgr_http_fixture::Answer a = answer(ses, c.response, top(), errors_);
        EXPECT_EQ(a.res, c.res);
        EXPECT_TRUE(a.error);
        EXPECT_EQ(a.http_status, c.status);
        // Zero even where part of a body had arrived, so a callback does not take a fragment for
        // the whole.
        EXPECT_EQ(a.body_len, 0u);
        EXPECT_EQ(a.value, "<empty>");
        // The parser's own message about the status line is expected just where no status could be
        // read.
        if (c.status == 0) {
            EXPECT_TRUE(log.contains("\nError: Parse HTTP status line failed")) << log.text();
        }
    }
}

// A head the framing refused part way is handed over as far as it was stored: the error
// names why it stops, and only a head that truly ended early is called cut short.
TEST_F(MgrHttpResponse, RefusedHeadsNameTheirCause) {
    struct Case {
        const char *name;
        ses_msg_cut_t cut;
        status_t res;
        const char *logged;
        const char *not_logged;
    };
    // The cut reason changes the result as well as the text: a head over a limit is
    // ERR_INVALID_VALUE, one that simply ended is ERR_OPERATION_FAILED. The text in not_logged
    // makes sure the two explanations are not given together.
    const Case cases[] = {
        {"ended early", SES_MSG_CUT_NONE, ERR_OPERATION_FAILED, "response head cut short", "too long"},
        {"head too long", SES_MSG_CUT_HEAD_TOO_LONG, ERR_INVALID_VALUE, "response head too long",
         "cut short"},
        {"line too long", SES_MSG_CUT_HEAD_LINE_TOO_LONG, ERR_INVALID_VALUE, "response head line too long",
         "cut short"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RpcSession ses;
        speak(ses, QMX_PROTO_RESTCONF);
        tesk_test::LogCapture log(LOG_DEBUG_ERROR);
        // All three cases use the same head, which lacks its closing blank line; the cut reason is
        // the sole difference.
        const mgr_http_fixture::Answer a =
            answer(ses, "HTTP/1.1 200 OK\r\nX-Field: b\r\n", top(), errors_, FALSE, c.cut);
        EXPECT_EQ(a.res, c.res);
        EXPECT_TRUE(a.error);
        // The status line was complete before the head broke off, so its code is still passed on.
        EXPECT_EQ(a.http_status, 200u);
        EXPECT_TRUE(log.contains(c.logged)) << log.text();
        EXPECT_FALSE(log.contains(c.not_logged)) << log.text();
    }
}

// An event stream's head answers its subscription without a body: the events follow as
// documents of their own.
TEST_F(MgrHttpResponse, EventStreamHeadCarriesNoBody) {
    RpcSession ses;
    speak(ses, QMX_PROTO_RESTCONF);
    // The head announces chunks and none follow, which in an ordinary response fails for want of
    // the last chunk. With the session's event stream flag set, the TRUE at the end, the head
    // alone is a complete answer.
    const mgr_http_fixture::Answer a = answer(
        ses, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n",
        nullptr, nullptr, TRUE);
    EXPECT_EQ(a.http_status, 200u);
    EXPECT_EQ(a.res, NO_ERR);
    EXPECT_FALSE(a.error);
    EXPECT_EQ(a.body_len, 0u);
    EXPECT_TRUE(mgr_http_fixture::has_field(a, "Content-Type: text/event-stream"));
}

// Over CoAP the transport read the response itself: status, body length and encoding come as
// arguments, and the message holds the body alone.
TEST_F(MgrHttpResponse, CoapGivesStatusAndBodyItself) {
    const std::string top_xml = "<top xmlns=\"urn:ex\"><i8>7</i8><s>alpha</s></top>";
    struct Case {
        uint32_t status;
        uint32_t body_len;
        uint32_t encoding;
        bool error;
        std::string value;
    };
    // Here 205 counts as a success and 404 as an error. In the last case a length is given with
    // encoding 0, so there is a body that no parser can be chosen for, and the reply is flagged
    // although its status is good.
    const Case cases[] = {
        {205, static_cast<uint32_t>(top_xml.size()), 1, false, mgr_http_fixture::TOP_VALUE},
        {404, 0, 1, true, "<empty>"},  // no body: the encoding is not taken
        {205, 3, 0, true, "<empty>"},  // a body in no encoding (258)
    };
    for (const Case &c : cases) {
        RpcSession ses;
        speak(ses, QMX_PROTO_RESTCONF);
        // Set before the send, because the transport decides whether an HTTP head is written at
        // all.
        ses.scb()->transport = SES_TRANSPORT_COAP;
        mgr_rpc_req_t *req = mgr_rpc_new_request(ses.scb());
        req->rpc = nc_obj("get");
        req->uri = xml_strdup(X("/restconf/data/ex:top"));
        req->http_method = MGR_RPC_METHOD_GET;
        req->output_obj = top();
        ASSERT_EQ(mgr_rpc_send_request(ses.scb(), req, mgr_http_fixture::keep_answer), NO_ERR);
        EXPECT_EQ(ses.sent(), "") << "no HTTP head over CoAP";
        // The same document is queued in each case, also where the length passed is 0: the 404
        // must come back empty, so the argument counts and not what the message holds.
        ASSERT_EQ(ses_msg_new_msg_from_buffer(ses.scb(), X(top_xml.c_str()), top_xml.size()), NO_ERR);
        ASSERT_EQ(xml_get_reader_for_session(ses_read_cb, nullptr, ses.scb(), &ses.scb()->reader), NO_ERR);
        auto *msg = dlq_firstRec<ses_msg_t>(&ses.scb()->msgQ);
        // The arguments come in the order body length, encoding, status.
        EXPECT_TRUE(mgr_http_dispatch_ex(ses.scb(), msg, c.body_len, c.encoding, c.status));
        dlq_remove(&msg->qhdr);
        ses_msg_free_msg(ses.scb(), msg);
        ASSERT_FALSE(mgr_http_fixture::answers().empty());
        const mgr_http_fixture::Answer &a = mgr_http_fixture::answers().back();
        EXPECT_EQ(a.http_status, c.status);
        EXPECT_EQ(a.error, c.error);
        EXPECT_EQ(a.body_encoding, c.body_len != 0 ? c.encoding : 0u);
        EXPECT_EQ(a.value, c.value);
    }
}

// An interim response leaves the request waiting for its final one.
TEST_F(MgrHttpResponse, InterimResponsesLeaveTheRequestWaiting) {
    RpcSession ses;
    speak(ses, QMX_PROTO_RESTCONF);
    ASSERT_EQ(send(ses, nc_obj("get-config")), NO_ERR);
    // The steps run in order on one session, so both counts are totals so far: two interim
    // responses change nothing, and the 204 then finds the request still waiting.
    const struct {
        const char *response;
        size_t answered;
        uint32_t waiting;
    } steps[] = {
        {"HTTP/1.1 100 Continue\r\n\r\n", 0, 1},
        {"HTTP/1.1 103 Early Hints\r\nLink: </x>\r\n\r\n", 0, 1},
        {"HTTP/1.1 204 No Content\r\n\r\n", 1, 0},
    };
    for (const auto &step : steps) {
        ASSERT_EQ(ses_msg_new_msg_from_buffer(ses.scb(), X(step.response), strlen(step.response)), NO_ERR);
        auto *msg = dlq_firstRec<ses_msg_t>(&ses.scb()->msgQ);
        // The result is TRUE for an interim response as well, although no callback ran, so the
        // caller goes on as after any other message.
        EXPECT_TRUE(mgr_http_dispatch_ex(ses.scb(), msg, 0, 0, 0));
        dlq_remove(&msg->qhdr);
        ses_msg_free_msg(ses.scb(), msg);
        EXPECT_EQ(answered.size(), step.answered) << step.response;
        EXPECT_EQ(ses.waiting(), step.waiting) << step.response;
    }
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_EQ(answered[0].res, NO_ERR);
    EXPECT_FALSE(answered[0].error);
}

// The oldest request gets the response; a callback's FALSE comes back from the HTTP handler,
// not from the top-level dispatch; a response with nobody waiting closes the session.
TEST_F(MgrHttpResponse, ResponseAnswersTheOldestRequest) {
    // Two requests are sent and three responses queued: the first goes through the top-level
    // dispatch, the second straight to the HTTP handler, and the third finds nobody waiting.
    RpcSession ses;
    speak(ses, QMX_PROTO_RESTCONF);
    ASSERT_EQ(send(ses, nc_obj("get-config")), NO_ERR);
    ASSERT_EQ(send(ses, nc_obj("get")), NO_ERR);
    const std::string ok = "HTTP/1.1 204 No Content\r\n\r\n";
    ASSERT_EQ(ses_msg_new_msg_from_buffer(ses.scb(), X(ok.c_str()), ok.size()), NO_ERR);
    ASSERT_EQ(ses_msg_new_msg_from_buffer(ses.scb(), X(ok.c_str()), ok.size()), NO_ERR);
    ASSERT_EQ(ses_msg_new_msg_from_buffer(ses.scb(), X(ok.c_str()), ok.size()), NO_ERR);
    // Gives the message at the front without taking it off; done() does that, so each next() needs
    // a done() before the following one.
    auto next = [&] {
        auto *msg = dlq_firstRec<ses_msg_t>(&ses.scb()->msgQ);
        return msg;
    };
    auto done = [&](ses_msg_t *msg) {
        dlq_remove(&msg->qhdr);
        ses_msg_free_msg(ses.scb(), msg);
    };
    // Any state other than idle would do: it lets the test see that the top-level dispatch puts
    // the session back to SES_ST_IDLE.
    ses.scb()->state = SES_ST_IN_MSG;
    LogCapture log(LOG_DEBUG_INFO);
    ses_msg_t *msg = next();
    EXPECT_TRUE(mgr_top_dispatch_http_msg(ses.scb(), msg));
    done(msg);
    ASSERT_EQ(answered.size(), 1u);
    // Message ids count from 1 on each session, so "1" is the get-config sent first.
    EXPECT_EQ(answered[0].req_id, "1");
    EXPECT_EQ(answered[0].uri, "/restconf/operations/ietf-netconf:get-config");
    EXPECT_EQ(answered[0].res, NO_ERR);
    EXPECT_FALSE(answered[0].error);
    EXPECT_EQ(ses.waiting(), 1u);
    EXPECT_EQ(ses.scb()->state, SES_ST_IDLE);
    EXPECT_EQ(mgr_rpc_find_request(ses.mscb(), X("1")), nullptr) << "it left the index too";

    // From here record_reply returns FALSE. The handler is called directly because the top-level
    // dispatch would not pass that result on.
    keep_going = FALSE;
    ses.scb()->state = SES_ST_IN_MSG;
    msg = next();
    EXPECT_FALSE(mgr_http_dispatch_ex(ses.scb(), msg, 0, 0, 0));
    done(msg);
    ASSERT_EQ(answered.size(), 2u);
    EXPECT_EQ(answered[1].req_id, "2");
    // The handler leaves the state alone; going back to idle is the work of the top-level
    // dispatch.
    EXPECT_EQ(ses.scb()->state, SES_ST_IN_MSG);
    // Two answered requests log nothing at info level, which also makes the full comparison of the
    // log below possible.
    EXPECT_EQ(log.text(), "");

    msg = next();
    EXPECT_FALSE(ses.scb()->closed);
    // TRUE even though the session is being closed: the message was dealt with, and the close is
    // told by the session's closed flag.
    EXPECT_TRUE(mgr_top_dispatch_http_msg(ses.scb(), msg));
    // The session is marked closed but not freed, so the message can still be unlinked from its
    // queue.
    done(msg);
    EXPECT_EQ(answered.size(), 2u);
    EXPECT_EQ(log.text(), "\nError: mgr_http: a response came for no request on session " +
                              std::to_string(ses.scb()->sid) + "; session closed (session dropped)");
    EXPECT_TRUE(ses.scb()->closed);

    obj_build::InternalErrors errs;
    // Both entry points refuse null arguments with FALSE, and the two calls together log two
    // internal errors.
    EXPECT_FALSE(mgr_top_dispatch_http_msg(nullptr, nullptr));
    EXPECT_FALSE(mgr_http_dispatch_ex(nullptr, nullptr, 0, 0, 0));
    EXPECT_EQ(errs.count(), 2u);
}

}  // namespace
