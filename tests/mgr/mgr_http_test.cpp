// RESTCONF and YANG-API requests of the manager, least form of the HTTP unit: entry points,
// URIs, what a request writes, and how a response answers the oldest waiting request.

#include "mgr_http.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mgr_rpc_fixture.h"
#include "obj_module.h"
#include "qmx/obj_test_builders.h"
#include "qmx_mem.h"

namespace {

using mgr_rpc_fixture::MgrRpc;
using mgr_rpc_fixture::RpcSession;
using tesk_test::LogCapture;
using tesk_test::S;
using tesk_test::X;

struct Answered {
    std::string req_id;
    std::string uri;
    status_t res;
    boolean error;
};
std::vector<Answered> answered;
boolean keep_going = TRUE;

boolean record_reply(ses_scb_t *, mgr_rpc_req_t *req, mgr_rpc_rpy_t *rpy) {
    answered.push_back({S(req->msg_id), req->uri ? S(req->uri) : "", rpy->res, rpy->error});
    mgr_rpc_free_request(req);
    mgr_rpc_free_reply(rpy);
    return keep_going;
}

std::string text_of(xmlChar *text) {
    std::string out = text != nullptr ? S(text) : "<null>";
    qmx_mem_free(text);
    return out;
}

class MgrHttp : public MgrRpc {
protected:
    void SetUp() override {
        MgrRpc::SetUp();
        answered.clear();
        keep_going = TRUE;
    }
    // A session speaking the protocol, with its own entry point when one is given.
    static void speak(RpcSession &ses, ses_protocol_t protocol, const char *entry = nullptr,
                      qmx_msg_encoding_t encoding = QMX_MSG_ENC_XML) {
        ses.scb()->protocol = protocol;
        ses.scb()->msg_encoding = encoding;
        if (entry != nullptr) {
            ASSERT_EQ(ses_set_entry_point(ses.scb(), X(entry)), NO_ERR);
        }
    }
    obj_template_t *nc_obj(const char *name) const { return qmx_find_object(nc(), X(name)); }
    obj_template_t *create_sub() const { return qmx_find_object(notifications(), X("create-subscription")); }

    // Sends a request for the operation with the given input leaves (none: no body).
    status_t send(RpcSession &ses, obj_template_t *rpc,
                  const std::vector<std::pair<std::string, std::string>> &leaves = {}) {
        mgr_rpc_req_t *req = mgr_rpc_new_request(ses.scb());
        EXPECT_NE(req, nullptr);
        req->rpc = rpc;
        if (!leaves.empty()) {
            req->data = op_value(rpc, leaves, true);
        }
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
    const Case cases[] = {
        {nullptr, QMX_PROTO_YANGAPI, "/yang-api"}, {nullptr, QMX_PROTO_RESTCONF, "/restconf"},
        {nullptr, QMX_PROTO_NETCONF11, nullptr},   {nullptr, QMX_PROTO_TCONTROL, nullptr},
        {"/api", QMX_PROTO_RESTCONF, "/api"},      {"/api", QMX_PROTO_YANGAPI, "/api"},
        {"/api", QMX_PROTO_NETCONF10, "/api"},
    };
    for (const Case &c : cases) {
        RpcSession ses;
        if (c.own != nullptr) {
            ASSERT_EQ(ses_set_entry_point(ses.scb(), X(c.own)), NO_ERR);
        }
        const xmlChar *got = mgr_http_get_entry_point(ses.scb(), c.protocol);
        EXPECT_EQ(got != nullptr ? S(got) : "<none>", c.want != nullptr ? c.want : "<none>")
            << (c.own ? c.own : "-") << " " << c.protocol;
    }
    RpcSession ses;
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
        const std::string got =
            text_of(mgr_http_make_uri_body(c.protocol, c.encoding, X(c.entry), c.path ? X(c.path) : nullptr));
        EXPECT_EQ(got, c.want != nullptr ? c.want : "<null>") << c.entry << " " << (c.path ? c.path : "-");
    }
    obj_build::InternalErrors errs;
    EXPECT_EQ(mgr_http_make_uri_body(QMX_PROTO_RESTCONF, QMX_MSG_ENC_XML, nullptr, X("/data")), nullptr);
    EXPECT_EQ(errs.count(), 1u);
}

// The URI a request becomes, from the session's protocol, entry point and encoding.
TEST_F(MgrHttp, RequestUrisFollowTheSessionsEntryPoint) {
    struct Case {
        ses_protocol_t protocol;
        const char *own;
        qmx_msg_encoding_t encoding;
        bool stream;
        std::vector<std::pair<std::string, std::string>> leaves;
        std::string want;
    };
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
        EXPECT_EQ(last_uri(ses), c.want);
        EXPECT_EQ(ses.waiting(), 1u);
    }
}

// Least form: no head is written, so a request without body writes nothing and waits; one
// with a body has no head to flush before its chunks (274) and waits all the same.
TEST_F(MgrHttp, RequestsWaitForTheirResponse) {
    RpcSession ses;
    speak(ses, QMX_PROTO_RESTCONF);
    ASSERT_EQ(send(ses, nc_obj("get-config")), NO_ERR);
    EXPECT_EQ(ses.sent(), "");
    EXPECT_EQ(ses.mscb()->reqs_sent, 1u);
    EXPECT_EQ(send(ses, nc_obj("kill-session"), {{"session-id", "7"}}), ERR_OPERATION_FAILED);
    EXPECT_EQ(ses.waiting(), 2u);
    EXPECT_EQ(ses.mscb()->reqs_sent, 1u);
}

// Once a head stands in the buffer, the body follows it in HTTP chunks, as XML or JSON.
TEST_F(MgrHttp, BodyFollowsTheHeadInChunks) {
    struct Case {
        qmx_msg_encoding_t encoding;
        std::string body_part;
        std::string id_part;
    };
    const Case cases[] = {
        {QMX_MSG_ENC_XML, "<input xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\">",
         "<session-id>7</session-id>"},
        {QMX_MSG_ENC_JSON, ":input\":{", "\"session-id\":7"},
    };
    for (const Case &c : cases) {
        RpcSession ses;
        speak(ses, QMX_PROTO_RESTCONF, nullptr, c.encoding);
        ses_put_str(ses.scb(), X("HEAD\r\n\r\n"));
        ASSERT_EQ(send(ses, nc_obj("kill-session"), {{"session-id", "7"}}), NO_ERR);
        const std::string text = ses.sent();
        ASSERT_EQ(text.substr(0, 8), "HEAD\r\n\r\n") << text;
        const std::string chunks = text.substr(8);
        const size_t crlf = chunks.find("\r\n");
        ASSERT_NE(crlf, std::string::npos) << text;
        const size_t size = std::stoul(chunks.substr(0, crlf), nullptr, 16);
        ASSERT_EQ(chunks.size(), crlf + 2 + size + 2 + 5) << text;
        const std::string body = chunks.substr(crlf + 2, size);
        EXPECT_NE(body.find(c.body_part), std::string::npos) << body;
        EXPECT_NE(body.find(c.id_part), std::string::npos) << body;
        EXPECT_EQ(chunks.substr(crlf + 2 + size), "\r\n0\r\n\r\n") << text;
    }
}

// A response answers the oldest waiting request; least form: with 273 and the error flag.
TEST_F(MgrHttp, ResponseAnswersTheOldestRequest) {
    RpcSession ses;
    speak(ses, QMX_PROTO_RESTCONF);
    ASSERT_EQ(send(ses, nc_obj("get-config")), NO_ERR);
    ASSERT_EQ(send(ses, nc_obj("get")), NO_ERR);
    ses.scb()->state = SES_ST_IN_MSG;
    LogCapture log(LOG_DEBUG_INFO);
    EXPECT_TRUE(mgr_top_dispatch_http_msg(ses.scb(), nullptr));
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_EQ(answered[0].req_id, "1");
    EXPECT_EQ(answered[0].uri, "/restconf/operations/ietf-netconf:get-config");
    EXPECT_EQ(answered[0].res, ERR_OPERATION_NOT_SUPPORTED);
    EXPECT_TRUE(answered[0].error);
    EXPECT_EQ(ses.waiting(), 1u);
    EXPECT_EQ(ses.scb()->state, SES_ST_IDLE);
    EXPECT_EQ(mgr_rpc_find_request(ses.mscb(), X("1")), nullptr) << "it left the index too";

    // a callback's FALSE comes back from the HTTP handler, not from the top-level dispatch
    keep_going = FALSE;
    ses.scb()->state = SES_ST_IN_MSG;
    EXPECT_FALSE(mgr_http_dispatch_ex(ses.scb(), nullptr, 0, 0, 0));
    ASSERT_EQ(answered.size(), 2u);
    EXPECT_EQ(answered[1].req_id, "2");
    EXPECT_EQ(ses.scb()->state, SES_ST_IN_MSG);
    EXPECT_EQ(log.text(), "");

    // nothing waits any more
    EXPECT_TRUE(mgr_top_dispatch_http_msg(ses.scb(), nullptr));
    EXPECT_EQ(answered.size(), 2u);
    EXPECT_EQ(log.text(), "\nmgr_http_dispatch: dropping reply, no request found");

    obj_build::InternalErrors errs;
    EXPECT_FALSE(mgr_top_dispatch_http_msg(nullptr, nullptr));
    EXPECT_FALSE(mgr_http_dispatch_ex(nullptr, nullptr, 0, 0, 0));
    EXPECT_EQ(errs.count(), 2u);
}

}  // namespace
