// The top-level dispatch of an incoming XML message: the handler of its top element, or a
// log line; a document that cannot be read drops the session.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mgr_rpc_fixture.h"

namespace {

using mgr_rpc_fixture::MgrRpc;
using mgr_rpc_fixture::RpcSession;
using tesk_test::X;

const std::string NC = mgr_parse_fixture::NC;

// The callbacks are passed as plain functions with no state of their own, so they report through
// these file-wide counters, which each case sets back to 0.
int hello_calls = 0;
// Answers FALSE because the other cases expect TRUE: only a dispatcher that hands the handler's
// own result through can satisfy the hello case.
boolean fake_hello(ses_scb_t *, xml_node_t *, void *) {
    ++hello_calls;
    return FALSE;  // passed back as it is
}

int delivered = 0;
// The callback owns both the request and the reply it is given, so it frees them after counting.
boolean count_reply(ses_scb_t *, mgr_rpc_req_t *req, mgr_rpc_rpy_t *rpy) {
    ++delivered;
    mgr_rpc_free_request(req);
    mgr_rpc_free_reply(rpy);
    return TRUE;
}

// Every case gets a new session with one request outstanding, so a delivery count of 0 means that
// the message was not taken for a reply, not that nobody was waiting.
TEST_F(MgrRpc, TopDispatchRunsTheHandlerOfTheTopElementOrLogs) {
    ASSERT_EQ(top_register_node(X("riro-vazaduv"), X("hello"), fake_hello, 2), NO_ERR);
    struct Case {
        const char *name;
        std::string doc;
        boolean result;
        int hellos;
        int replies;
        std::string log;  // exact
        ses_state_t state;
    };
    const std::vector<Case> cases = {
        {"hello handler's result", "<hello xmlns=\"" + NC + "\"/>", FALSE, 1, 0, "", SES_ST_IDLE},
        {"rpc-reply", "<rpc-reply xmlns=\"" + NC + "\" message-id=\"1\"><ok/></rpc-reply>", TRUE, 0, 1, "",
         SES_ST_IDLE},
        {"element without handler", "<top xmlns=\"urn:ex\"/>", TRUE, 0, 0,
         "\nError: agt_top skipped msg for session 11 (definition not found)", SES_ST_IDLE},
        {"element of the right name in another module", "<rpc-reply xmlns=\"urn:ex\"/>", TRUE, 0, 0,
         "\nError: agt_top skipped msg for session 11 (definition not found)", SES_ST_IDLE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RpcSession ses;
        hello_calls = 0;
        delivered = 0;
        mgr_rpc_req_t *req = mgr_rpc_new_request(ses.scb());
        req->rpc = ex_obj("fetch");
        // Sent before the log capture opens, since the log text is compared exactly and must hold
        // only what the dispatch writes.
        ASSERT_EQ(mgr_rpc_send_request(ses.scb(), req, count_reply), NO_ERR);
        tesk_test::LogCapture log(LOG_DEBUG_INFO);
        EXPECT_EQ(ses.receive(c.doc), c.result);
        EXPECT_EQ(hello_calls, c.hellos);
        EXPECT_EQ(delivered, c.replies);
        EXPECT_EQ(log.text(), c.log);
        EXPECT_EQ(ses.scb()->state, c.state);
    }
    // The registration outlives the sessions, so it is taken back here under the same module,
    // element name and node count.
    top_unregister_node(X("riro-vazaduv"), X("hello"), 2);
}

// Three ways to fail: text that is no XML, a well-formed element whose namespace no module owns,
// and no input. Each still answers TRUE, and the failure shows in the session state.
TEST_F(MgrRpc, TopDispatchDropsASessionWhoseMessageCannotBeRead) {
    for (const std::string doc : {"not xml at all", "<a xmlns=\"urn:nowhere:registered\"/>", ""}) {
        SCOPED_TRACE(doc);
        RpcSession ses;
        tesk_test::LogCapture log(LOG_DEBUG_INFO);
        EXPECT_TRUE(ses.receive(doc));
        // The message is matched in two pieces, which leaves the reason between the parentheses
        // open, as it differs with the input.
        EXPECT_TRUE(log.contains("\nmgr_top: get node failed (")) << log.text();
        EXPECT_TRUE(log.contains("); session dropped")) << log.text();
        EXPECT_EQ(ses.scb()->state, SES_ST_SHUTDOWN_REQ);
    }
    EXPECT_FALSE(mgr_top_dispatch_msg(nullptr));
}

}  // namespace
