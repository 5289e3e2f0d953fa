// Requests of the manager: message-ids, sending, replies matched by message-id, time-outs and
// the HTTP requests an operation becomes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mgr_rpc_fixture.h"
#include "obj_module.h"
#include "qmx_settings.h"
#include "qmx_str.h"
#include "support/run_program.h"
#include "val.h"
#include "val_query.h"
#include "xmlns.h"

namespace {

using mgr_rpc_fixture::MgrRpc;
using mgr_rpc_fixture::RpcSession;
using tesk_test::S;
using tesk_test::X;

// What record_reply saw of one reply. It holds copied texts instead of pointers, because the
// request and the reply are freed before the callback returns.
struct Delivered {
    std::string req_id;
    std::string rpy_id;
    status_t res;
};
// One list shared by the tests of this program and not reset by the fixture, so a test that counts
// or compares deliveries has to clear it first.
std::vector<Delivered> delivered;

// The callback owns both blocks: it frees the request and the reply, so their ids must be copied
// into the list before that. A reply without a message-id is recorded with an empty rpy_id.
boolean record_reply(ses_scb_t *, mgr_rpc_req_t *req, mgr_rpc_rpy_t *rpy) {
    delivered.push_back({S(req->msg_id), rpy->msg_id ? S(rpy->msg_id) : "", rpy->res});
    mgr_rpc_free_request(req);
    mgr_rpc_free_reply(rpy);
    return TRUE;
}

// The message-ids of the waiting requests, oldest first.
std::vector<std::string> waiting_ids(const RpcSession &ses) {
    std::vector<std::string> ids;
    for (mgr_rpc_req_t *req = mgr_rpc_first_request(ses.scb()); req; req = mgr_rpc_next_request(req)) {
        ids.push_back(S(req->msg_id));
    }
    return ids;
}

// Sends a request for the ex module's fetch and returns its message-id.
std::string send_fetch(RpcSession &ses, obj_template_t *fetch, uint32_t timeout = 0) {
    mgr_rpc_req_t *req = mgr_rpc_new_request(ses.scb());
    EXPECT_NE(req, nullptr);
    req->rpc = fetch;
    req->timeout = timeout;
    // The id is copied before sending, since a sent request sits in the session's queue and can be
    // freed from there by a time-out, a reply callback or the session's clean-up.
    const std::string id = S(req->msg_id);
    EXPECT_EQ(mgr_rpc_send_request(ses.scb(), req, record_reply), NO_ERR);
    return id;
}

// The returned id is the fixed text that raw requests carry instead of a number, so two raw
// requests on one session could not be told apart by it.
std::string send_raw(RpcSession &ses) {
    mgr_rpc_req_t *req = mgr_rpc_new_raw_request();
    EXPECT_NE(req, nullptr);
    EXPECT_EQ(mgr_rpc_send_request(ses.scb(), req, record_reply), NO_ERR);
    return "RAW";
}

TEST_F(MgrRpc, MessageIdsStartAtOneAndWrapToZeroAfterTheLastOne) {
    RpcSession ses;
    struct Case {
        uint32_t next;
        std::vector<std::string> ids;
    };
    // The second row starts at the largest uint32_t minus 2. Two ids are handed out from there,
    // then 0 follows 4294967294, so 4294967295 itself is not used.
    const std::vector<Case> cases = {
        {1, {"1", "2", "3"}},
        {4294967293U, {"4294967293", "4294967294", "0", "1"}},
    };
    for (const Case &c : cases) {
        // The first row leaves the counter as mgr_new_scb set it, which is what proves that a new
        // session starts at 1. Writing 1 here would hide a wrong start value.
        if (c.next != 1) {
            ses.mscb()->next_id = c.next;
        }
        for (const std::string &want : c.ids) {
            mgr_rpc_req_t *req = mgr_rpc_new_request(ses.scb());
            ASSERT_NE(req, nullptr);
            EXPECT_EQ(S(req->msg_id), want);
            EXPECT_FALSE(req->raw);
            // Creating the request is what uses up the id. Freeing it unsent does not give the id
            // back, so the next round sees the following number.
            mgr_rpc_free_request(req);
        }
    }
    // A raw request takes no id of the session.
    const uint32_t before = ses.mscb()->next_id;
    mgr_rpc_req_t *raw = mgr_rpc_new_raw_request();
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(S(raw->msg_id), "RAW");
    EXPECT_TRUE(raw->raw);
    EXPECT_EQ(ses.mscb()->next_id, before);
    mgr_rpc_free_request(raw);
}

TEST_F(MgrRpc, SendWritesTheRpcWithItsMessageIdAndQueuesTheRequest) {
    RpcSession ses;
    mgr_rpc_req_t *req = mgr_rpc_new_request(ses.scb());
    ASSERT_NE(req, nullptr);
    req->rpc = ex_obj("fetch");
    req->data = op_value(ex_obj("fetch"), {});
    // A stale message-id attribute is replaced by the request's own.
    ASSERT_EQ(xml_add_attr(&req->attrs, 0, X("message-id"), X("77")), NO_ERR);
    // A missing callback is refused before anything is queued. The request stays with the caller,
    // which is why the same one can be sent again below.
    EXPECT_EQ(mgr_rpc_send_request(ses.scb(), req, nullptr), ERR_MISSING_PARAMETER);
    EXPECT_EQ(ses.waiting(), 0u);
    ASSERT_EQ(mgr_rpc_send_request(ses.scb(), req, record_reply), NO_ERR);
    const std::string text = ses.sent();
    EXPECT_NE(text.find("<rpc"), std::string::npos) << text;
    EXPECT_NE(text.find("message-id=\"1\""), std::string::npos) << text;
    EXPECT_EQ(text.find("\"77\""), std::string::npos) << text;
    EXPECT_NE(text.find("<fetch xmlns=\"urn:ex\""), std::string::npos) << text;
    // The session speaks NETCONF 1.0, so the message ends with the marker "]]>]]>" directly after
    // the closing tag.
    EXPECT_NE(text.find("</rpc>]]>]]>"), std::string::npos) << text;
    EXPECT_EQ(waiting_ids(ses), std::vector<std::string>{"1"});
    // The refused attempt is not counted, only the one that went out. The request is not freed
    // here: it still waits, and the RpcSession destructor releases it with the queue.
    EXPECT_EQ(ses.mscb()->reqs_sent, 1u);
}

TEST_F(MgrRpc, ARawRequestIsSentAsItsTextWithoutRpc) {
    RpcSession ses;
    mgr_rpc_req_t *req = mgr_rpc_new_raw_request();
    ASSERT_NE(req, nullptr);
    status_t res = NO_ERR;
    // For a raw request the data is one string value. Its markup is written unescaped after a
    // newline and closed with the same end marker, with no rpc element around it.
    req->data = val_make_simval_obj(qmx_get_gen_string(), X("<get-stuff xmlns=\"urn:ex\"/>"), &res);
    ASSERT_EQ(res, NO_ERR);
    ASSERT_EQ(mgr_rpc_send_request(ses.scb(), req, record_reply), NO_ERR);
    const std::string text = ses.sent();
    EXPECT_NE(text.find("\n<get-stuff xmlns=\"urn:ex\"/>]]>]]>"), std::string::npos) << text;
    EXPECT_EQ(text.find("<rpc"), std::string::npos) << text;
    EXPECT_EQ(waiting_ids(ses), std::vector<std::string>{"RAW"});
}

TEST_F(MgrRpc, RepliesGoToTheirRequestByMessageId) {
    struct Case {
        const char *name;
        // With this set the queue starts as RAW, 1, 2, otherwise as 1, 2, 3. The raw request comes
        // first in the queue but takes no number, so the fetches after it still begin at 1.
        bool raw_first;
        std::string attrs;
        std::vector<std::string> want_delivered;  // request ids
        std::vector<std::string> want_waiting;
        const char *want_log;  // "" for nothing logged
    };
    // An exact match of the id text is tried first, whatever the queue order. Only an id nobody
    // waits for falls to a raw request, and without a raw request the reply is dropped. "02" does
    // not match "2", because no number is parsed.
    const std::vector<Case> cases = {
        {"match", false, " message-id=\"2\"", {"2"}, {"1", "3"}, ""},
        {"unknown id is consumed silently", false, " message-id=\"9\"", {}, {"1", "2", "3"}, ""},
        {"id is compared as text", false, " message-id=\"02\"", {}, {"1", "2", "3"}, ""},
        {"unknown id goes to the raw request", true, " message-id=\"9\"", {"RAW"}, {"1", "2"}, ""},
        {"known id wins over the raw request", true, " message-id=\"2\"", {"2"}, {"RAW", "1"}, ""},
        {"no message-id",
         false,
         "",
         {},
         {"1", "2", "3"},
         "\nmgr_rpc: incoming message with no message-id\nnc:rpc-reply {\n  ok \n}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RpcSession ses;
        delivered.clear();
        if (c.raw_first) {
            send_raw(ses);
            send_fetch(ses, ex_obj("fetch"));
            send_fetch(ses, ex_obj("fetch"));
        } else {
            for (int i = 0; i < 3; ++i) {
                send_fetch(ses, ex_obj("fetch"));
            }
        }
        // Capturing starts after the sends, so the exact comparison below covers only what
        // handling the reply logs.
        tesk_test::LogCapture log(LOG_DEBUG_INFO);
        // Dispatch returns TRUE for dropped replies too, so the result says nothing about a match.
        // The delivered list and the queue do.
        EXPECT_TRUE(ses.receive(reply(c.attrs)));
        std::vector<std::string> got;
        for (const Delivered &d : delivered) {
            got.push_back(d.req_id);
            EXPECT_EQ(d.res, NO_ERR);
        }
        EXPECT_EQ(got, c.want_delivered);
        EXPECT_EQ(waiting_ids(ses), c.want_waiting);
        EXPECT_EQ(log.text(), c.want_log);
        EXPECT_EQ(ses.scb()->state, SES_ST_IDLE);
    }
}

TEST_F(MgrRpc, ManyWaitingRequestsAreFoundThroughTheIndex) {
    RpcSession ses;
    delivered.clear();
    std::vector<std::string> ids;
    for (int i = 0; i < 300; ++i) {
        ids.push_back(send_fetch(ses, ex_obj("fetch")));
        if (i % 50 == 0) {
            ses.sent();  // the socket's buffer holds fewer than 300 messages
        }
    }
    // Answered out of order, every other one: the index keeps finding the rest.
    for (size_t i = ids.size(); i-- > 0;) {
        // ids[i] holds the number i + 1, so the even positions 298, 296 down to 0 answer the
        // requests 299, 297 down to 1. That is 150 replies, newest first, and the even numbers
        // stay waiting.
        if (i % 2 == 0) {
            EXPECT_TRUE(ses.receive(reply(" message-id=\"" + ids[i] + "\"")));
        }
    }
    ASSERT_EQ(delivered.size(), 150u);
    EXPECT_EQ(delivered.front().req_id, ids[298]);
    EXPECT_EQ(ses.waiting(), 150u);
    for (const Delivered &d : delivered) {
        EXPECT_EQ(d.req_id, d.rpy_id);
    }
    // Asks the lookup directly: "2" still waits and is found, while "1" was answered and must be
    // gone from the lookup as well as from the queue, or this would return a freed request.
    EXPECT_EQ(S(mgr_rpc_find_request(ses.mscb(), X(ids[1].c_str()))->msg_id), ids[1]);
    EXPECT_EQ(mgr_rpc_find_request(ses.mscb(), X(ids[0].c_str())), nullptr);
}

TEST_F(MgrRpc, AnInvalidReplyStillReachesItsCallbackWithItsStatus) {
    RpcSession ses;
    delivered.clear();
    const std::string id = send_fetch(ses, ex_obj("fetch"));
    tesk_test::LogCapture log(LOG_DEBUG_INFO);
    // The value 300 makes the reply invalid, but its message-id still matches. The request
    // therefore leaves the queue and the callback gets the error in res, instead of the caller
    // waiting for a reply that was already used up.
    EXPECT_TRUE(ses.receive(reply(" message-id=\"" + id + "\"", "<i8 xmlns=\"urn:ex\">300</i8>")));
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_NE(delivered[0].res, NO_ERR);
    // 11 is the session id that the RpcSession constructor sets.
    EXPECT_TRUE(log.contains("\nmgr_rpc: got invalid reply on session 11 (")) << log.text();
    EXPECT_EQ(ses.waiting(), 0u);
}

TEST_F(MgrRpc, TimedOutRequestsAreDeletedWithoutCallbackAndTimeOutZeroNeverExpires) {
    RpcSession ses;
    delivered.clear();
    send_fetch(ses, ex_obj("fetch"), 0);
    send_fetch(ses, ex_obj("fetch"), 5);
    send_fetch(ses, ex_obj("fetch"), 5);
    tesk_test::LogCapture log(LOG_DEBUG_INFO);
    // Directly after sending nothing is due, so the sweep returns 0 and logs nothing. Its result
    // is the number of requests it deleted.
    EXPECT_EQ(mgr_rpc_timeout_requestQ(&ses.mscb()->reqQ), 0u);
    EXPECT_EQ(log.text(), "");
    // Request 1 has waited forever, request 2 exactly its 5 seconds, request 3 4 seconds.
    mgr_rpc_req_t *first = mgr_rpc_first_request(ses.scb());
    // Moving the start times back stands for waiting, so the test needs no sleep. All three are
    // changed before the sweep, which frees request 2 and with it any pointer to it.
    first->starttime -= 1000000;
    mgr_rpc_next_request(first)->starttime -= 5;
    mgr_rpc_next_request(mgr_rpc_next_request(first))->starttime -= 4;
    // A request expires once its full time-out has passed: 5 of 5 seconds is enough, 4 of 5 is
    // not. Time-out 0 is left alone even after 1000000 seconds.
    EXPECT_EQ(mgr_rpc_timeout_requestQ(&ses.mscb()->reqQ), 1u);
    EXPECT_EQ(log.text(), "\nmgr_rpc: deleting timed out request '2'");
    EXPECT_EQ(waiting_ids(ses), (std::vector<std::string>{"1", "3"}));
    EXPECT_TRUE(delivered.empty());
    // Its late reply is consumed silently; the others are still found.
    log.clear();
    // The deleted request must also be gone from the lookup by message-id. A leftover entry would
    // lead this reply to freed memory.
    EXPECT_TRUE(ses.receive(reply(" message-id=\"2\"")));
    EXPECT_TRUE(delivered.empty());
    EXPECT_TRUE(ses.receive(reply(" message-id=\"3\"")));
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].req_id, "3");
}

TEST_F(MgrRpc, RepliesOutsideIdleAreSkipped) {
    RpcSession ses;
    delivered.clear();
    send_fetch(ses, ex_obj("fetch"));
    // The request is sent while the session is idle and the state changes afterwards, so only the
    // handling of the incoming reply is under test.
    ses.scb()->state = SES_ST_HELLO_WAIT;
    tesk_test::LogCapture log(LOG_DEBUG_INFO);
    EXPECT_TRUE(ses.receive(reply(" message-id=\"1\"")));
    EXPECT_EQ(log.text(), "\nError: mgr_rpc: skipping incoming message 'rpc-reply'");
    EXPECT_TRUE(delivered.empty());
    // Skipping the message leaves its request untouched, so it goes on waiting although its reply
    // has been read.
    EXPECT_EQ(ses.waiting(), 1u);
}

// ---- HTTP requests

TEST_F(MgrRpc, UrlEncoderKeepsUnreservedBytesAndEncodesTheRest) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Letters, digits and "-", ".", "_", "~" pass through, and other bytes become "%" with two
    // upper-case hex digits. A space is "%20", not "+". Encoding works byte by byte, so the two
    // UTF-8 bytes of one character give "%C3%A9".
    const std::vector<Case> cases = {
        {"", ""},
        {"aZ09-._~", "aZ09-._~"},
        {"2026-12-17T06:00:00+01:00", "2026-12-17T06%3A00%3A00%2B01%3A00"},
        {"a b&c=d/e?f#g%", "a%20b%26c%3Dd%2Fe%3Ff%23g%25"},
        {"\xc3\xa9\x7f", "%C3%A9%7F"},
    };
    for (const Case &c : cases) {
        const auto len = static_cast<uint32_t>(c.in.size());
        uint32_t counted = 0;
        // With a null buffer the encoder only counts. The count leaves out the terminating zero,
        // hence the one extra byte in the buffer below.
        ASSERT_EQ(qmx_encode_url_string(X(c.in.c_str()), len, nullptr, &counted), NO_ERR);
        EXPECT_EQ(counted, c.out.size()) << c.in;
        // The buffer is filled with 'x' so that a missing terminating zero shows up as a wrong
        // text in the comparison.
        std::vector<xmlChar> buf(counted + 1, 'x');
        uint32_t cnt = 0;
        ASSERT_EQ(qmx_encode_url_string(X(c.in.c_str()), len, buf.data(), &cnt), NO_ERR);
        EXPECT_EQ(S(buf.data()), c.out);
        // and back
        std::vector<xmlChar> back(c.in.size() + 1);
        // cnt goes in by value as the encoded length and by address for the decoded count. The
        // length is copied at the call, so writing the count cannot change it.
        ASSERT_EQ(qmx_decode_url_string(buf.data(), cnt, back.data(), &cnt), NO_ERR);
        EXPECT_EQ(S(back.data()), c.in);
    }
}

// Checks the conversion of a request into its HTTP form. The tests call mgr_rpc_make_http_request
// and inspect the request's fields; nothing is sent, so each test frees its requests itself.
class MgrRpcHttp : public MgrRpc {
protected:
    // Has to run before the conversion: it switches the session from NETCONF to RESTCONF and sets
    // the entry point that the expected URIs begin with. A failed ASSERT leaves only this helper,
    // not the calling test.
    void restconf(RpcSession &ses) {
        ses.scb()->protocol = QMX_PROTO_RESTCONF;
        ASSERT_EQ(ses_set_entry_point(ses.scb(), X("/restconf")), NO_ERR);
    }
    obj_template_t *nc_obj(const char *name) const { return qmx_find_object(nc(), X(name)); }
    obj_template_t *create_sub() const { return qmx_find_object(notifications(), X("create-subscription")); }
};

TEST_F(MgrRpcHttp, AnOperationBecomesAPostToItsOperationsResource) {
    RpcSession ses;
    restconf(ses);
    mgr_rpc_req_t *req = mgr_rpc_new_request(ses.scb());
    req->rpc = nc_obj("get-config");
    ASSERT_NE(req->rpc, nullptr);
    ASSERT_EQ(mgr_rpc_make_http_request(ses.scb(), req), NO_ERR);
    // The URI is the entry point, "/operations/", and the operation's name qualified by its
    // module. This request has no parameters, so data stays null and there is no body.
    EXPECT_EQ(S(req->uri), "/restconf/operations/ietf-netconf:get-config");
    EXPECT_EQ(req->http_method, MGR_RPC_METHOD_POST);
    EXPECT_EQ(req->request_kind, MGR_RPC_KIND_OPERATION);
    EXPECT_EQ(req->output_obj, obj_find_child(req->rpc, obj_get_mod_name(req->rpc), X("output")));
    EXPECT_EQ(req->data, nullptr);
    mgr_rpc_free_request(req);

    // Without operation or entry point there is nothing to convert.
    req = mgr_rpc_new_request(ses.scb());
    // The session has its entry point here and only req->rpc is unset, which is enough to fail.
    // The failed request still belongs to the caller and is freed next.
    EXPECT_EQ(mgr_rpc_make_http_request(ses.scb(), req), ERR_OPERATION_FAILED);
    mgr_rpc_free_request(req);
}

TEST_F(MgrRpcHttp, AStreamSubscriptionPercentEncodesItsStartAndStopTimes) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> leaves;
        std::string uri;
    };
    // Only the two times reach the query, as start-time and stop-time; the stream leaf adds
    // nothing to the URI. "?" comes before the first parameter and "&" before the second. In
    // "-02:00" the minus stays and the colon becomes "%3A".
    const std::vector<Case> cases = {
        {{{"stream", "NETCONF"}}, "/restconf/stream"},
        {{{"startTime", "2026-12-17T06:00:00+01:00"}},
         "/restconf/stream?start-time=2026-12-17T06%3A00%3A00%2B01%3A00"},
        {{{"stream", "NETCONF"},
          {"startTime", "2026-12-17T06:00:00Z"},
          {"stopTime", "2026-12-17T07:30:00-02:00"}},
         "/restconf/stream?start-time=2026-12-17T06%3A00%3A00Z&stop-time=2026-12-17T07%3A30%3A00-02%3A00"},
    };
    // the operation's value alone, and in the wrapper a command line puts around it
    for (const Case &c : cases) {
        for (const bool alone : {true, false}) {
            SCOPED_TRACE(alone ? "alone" : "wrapped");
            RpcSession ses;
            restconf(ses);
            mgr_rpc_req_t *req = mgr_rpc_new_request(ses.scb());
            req->rpc = create_sub();
            ASSERT_NE(req->rpc, nullptr);
            req->data = op_value(create_sub(), c.leaves, alone);
            ASSERT_EQ(mgr_rpc_make_http_request(ses.scb(), req), NO_ERR);
            EXPECT_EQ(S(req->uri), c.uri);
            EXPECT_EQ(req->http_method, MGR_RPC_METHOD_GET);
            EXPECT_EQ(req->request_kind, MGR_RPC_KIND_EVENT_STREAM);
            // The parameters now live in the query, so a GET without a body is left and data is
            // cleared. No output object is set either, unlike for a plain operation.
            EXPECT_EQ(req->data, nullptr);
            EXPECT_EQ(req->output_obj, nullptr);
            mgr_rpc_free_request(req);
        }
    }
}

// The operation's value, alone or in a command line's wrapper, becomes the body: "input" in the
// operation's namespace holding the parameters themselves.
TEST_F(MgrRpcHttp, TheOperationsValueBecomesItsInput) {
    for (const bool alone : {true, false}) {
        SCOPED_TRACE(alone ? "alone" : "wrapped");
        RpcSession ses;
        restconf(ses);
        mgr_rpc_req_t *req = mgr_rpc_new_request(ses.scb());
        req->rpc = nc_obj("kill-session");
        ASSERT_NE(req->rpc, nullptr);
        req->data = op_value(req->rpc, {{"session-id", "7"}}, alone);
        ASSERT_EQ(mgr_rpc_make_http_request(ses.scb(), req), NO_ERR);
        ASSERT_NE(req->data, nullptr);
        // The top node is now "input" instead of the operation's name. The checks below want
        // session-id directly under it and nothing beside it, so a leftover wrapper or operation
        // level would fail in either form.
        EXPECT_EQ(S(req->data->name), "input");
        EXPECT_EQ(val_get_nsid(req->data), xmlns_nc_id());
        const val_value_t *child = val_get_first_child(req->data);
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(S(child->name), "session-id");
        EXPECT_EQ(val_get_next_child(child), nullptr);
        mgr_rpc_free_request(req);
    }
}

TEST_F(MgrRpcHttp, AStreamSubscriptionOverCoapIsRefused) {
    RpcSession ses;
    restconf(ses);
    ses.scb()->transport = SES_TRANSPORT_COAP;
    mgr_rpc_req_t *req = mgr_rpc_new_request(ses.scb());
    req->rpc = create_sub();
    tesk_test::LogCapture log(LOG_DEBUG_INFO);
    EXPECT_EQ(mgr_rpc_make_http_request(ses.scb(), req), ERR_OPERATION_NOT_SUPPORTED);
    EXPECT_TRUE(log.contains("'create-subscription' command not supported in the")) << log.text();
    // The refusal leaves the URI unset, so a caller does not find a half-converted request. It
    // depends on the transport and the operation, as no parameters are given here.
    EXPECT_EQ(req->uri, nullptr);
    mgr_rpc_free_request(req);
}

}  // namespace

// ---- beside yanglint

class MgrRpcPeer : public MgrRpc {
protected:
    void SetUp() override {
        // The check comes before the base set-up because GTEST_SKIP returns from this method, so
        // the library is not started on a machine without the program.
        if (!tesk_test::run_program_output({"yanglint", "--version"}, std::chrono::seconds(10))) {
            GTEST_SKIP() << "yanglint is not installed";
        }
        MgrRpc::SetUp();
    }
    // Runs yanglint with the IETF module directory as its search path and returns the program's
    // result: 0 for accepted input, and a negative value when it could not run.
    int yanglint(const std::vector<std::string> &args) {
        std::vector<std::string> cmd = {"yanglint", "-p", tesk_test::ietf_collection_dir().string()};
        cmd.insert(cmd.end(), args.begin(), args.end());
        return tesk_test::run_program(cmd);
    }
};

TEST_F(MgrRpcPeer, TheSentRpcIsOneThePeerTakesAndRepliesAreJudgedAsItJudgesThem) {
    RpcSession ses;
    mgr_rpc_req_t *req = mgr_rpc_new_request(ses.scb());
    req->rpc = ex_obj("fetch");
    req->data = op_value(ex_obj("fetch"), {});
    ASSERT_EQ(mgr_rpc_send_request(ses.scb(), req, record_reply), NO_ERR);
    std::string text = ses.sent();
    ASSERT_GE(text.size(), 6u);
    ASSERT_EQ(text.substr(text.size() - 6), "]]>]]>");
    // The six characters of the end marker belong to the message framing and not to the XML, so
    // they are cut off before the peer reads the file.
    text.resize(text.size() - 6);
    tesk_test::write_file(tmp_.file("rpc.xml"), text);
    EXPECT_EQ(yanglint({"-t", "nc-rpc", tmp_.file("ex.yang"), tmp_.file("rpc.xml")}), 0) << text;

    // A mix of contents meant to draw both verdicts. No expected result is written down, because
    // the peer's verdict on the same document is the expectation.
    const std::vector<std::string> contents = {"<i8 xmlns=\"urn:ex\">5</i8>", "<i8 xmlns=\"urn:ex\">128</i8>",
                                               "<s xmlns=\"urn:ex\">x</s><i8 xmlns=\"urn:ex\">-1</i8>",
                                               "<ok/>", "<i8 xmlns=\"urn:ex\">abc</i8>"};
    for (const std::string &content : contents) {
        SCOPED_TRACE(content);
        delivered.clear();
        // A fresh request for each content, since a reply uses its request up. The first request
        // of this test stays waiting, so these ids run from 2 to 6.
        const std::string id = send_fetch(ses, ex_obj("fetch"));
        ses.sent();
        const std::string doc = reply(" message-id=\"" + id + "\"", content);
        tesk_test::write_file(tmp_.file("reply.xml"), doc);
        // The -R option names the request that the reply belongs to, so the peer can judge the
        // content against that operation's output.
        const int verdict = yanglint(
            {"-t", "nc-reply", "-R", tmp_.file("rpc.xml"), tmp_.file("ex.yang"), tmp_.file("reply.xml")});
        ASSERT_GE(verdict, 0) << "yanglint could not run";
        EXPECT_TRUE(ses.receive(doc));
        ASSERT_EQ(delivered.size(), 1u);
        // Only accepted or refused is compared, not the error codes, which differ between the two
        // programs. Refused replies count as delivered too, so the size check above holds for both
        // outcomes.
        EXPECT_EQ(delivered[0].res == NO_ERR, verdict == 0)
            << "ours " << delivered[0].res << ", peer " << verdict;
    }
}
