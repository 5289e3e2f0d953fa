// RESTCONF and YANG-API sessions of the manager against tests/peers/http_peer.py over TCP on
// 127.0.0.1: requests go out through mgr_rpc_send_request, the peer records what arrived (raw
// heads, decoded bodies, paths and query parameters) and answers from its table, and the
// I/O passes frame the responses and hand them, through the session API's ready dispatch,
// to the requests' callbacks in order.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "mgr.h"
#include "mgr_http.h"
#include "mgr_http_fixture.h"
#include "mgr_io.h"
#include "mgr_not.h"
#include "mgr_parse_fixture.h"
#include "mgr_rpc.h"
#include "mgr_ses.h"
#include "mgr_startup.h"
#include "qmx/obj_test_builders.h"
#include "support/facade.h"
#include "support/mgr_session.h"
#include "support/run_program.h"
#include "val_set.h"
#include "xml_util.h"

namespace {

using mgr_http_fixture::Answer;
using mgr_http_fixture::answers;
using mgr_http_fixture::ERRORS_VALUE;
using mgr_http_fixture::has_field;
using mgr_http_fixture::keep_answer;
using mgr_http_fixture::TOP_VALUE;
using tesk_test::S;
using tesk_test::X;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const milliseconds PEER_WAIT(20000);

std::vector<std::string> events;

void keep_notification(ses_scb_t *, mgr_not_msg_t *msg, boolean *) {
    events.push_back(msg->event != nullptr && msg->event->name != nullptr ? S(msg->event->name) : "<none>");
}

// http_peer.py in serve mode, recording into a folder of its own; killed when it goes.
class HttpPeer {
public:
    explicit HttpPeer(const std::string &folder) {
        const std::string script = (tesk_test::source_root() / "tests" / "peers" / "http_peer.py").string();
        pid_ = tesk_test::start_program({"python3", script, "serve", folder}, &out_, true);
        std::string line;
        const auto deadline = Clock::now() + PEER_WAIT;
        char ch = 0;
        while (pid_ > 0 && Clock::now() < deadline) {
            pollfd pfd{out_, POLLIN, 0};
            if (poll(&pfd, 1, 100) != 1) {
                continue;
            }
            if (read(out_, &ch, 1) != 1 || ch == '\n') {
                break;
            }
            line += ch;
        }
        port_ = line.empty() ? 0 : std::stoi(line);
    }
    ~HttpPeer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            tesk_test::wait_program(pid_, Clock::now() + PEER_WAIT);
        }
        if (out_ >= 0) {
            close(out_);
        }
    }
    HttpPeer(const HttpPeer &) = delete;
    HttpPeer &operator=(const HttpPeer &) = delete;

    int port() const { return port_; }

    // A new connection to the peer; -1 when it fails.
    int connect_to() const {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port_));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int port_ = 0;
};

boolean ready_dispatch(void) {
    return mgr_ses_process_first_ready();
}

class MgrHttpPeer : public mgr_parse_fixture::MgrParse {
protected:
    void SetUp() override {
        tesk_test::write_file(tmp_.file("ex-errors.yang"), mgr_http_fixture::ERRORS_MODULE);
        MgrParse::SetUp();
        qmx_module_t *mod = nullptr;
        ASSERT_EQ(qmxmod_load_module(X("ex-errors"), nullptr, nullptr, &mod), NO_ERR);
        errors_ = qmx_find_object(mod, X("errors"));
        ASSERT_EQ(manager_startup(), NO_ERR);
        ASSERT_TRUE(tesk_test::facade_start(false));
        mgr_io_set_ready_cbfn(ready_dispatch);
        mgr_not_set_callback(keep_notification);
        answers().clear();
        events.clear();
        std::filesystem::create_directory(records_.path());
        peer_ = std::make_unique<HttpPeer>(records_.str());
        ASSERT_GT(peer_->port(), 0) << "http_peer.py printed no port";
    }
    void TearDown() override {
        for (const auto &[sid, fd] : open_) {
            if (mgr_ses_get_scb(sid) != nullptr) {
                tesk_test::mgr_session_close(sid, fd);
            }
        }
        peer_.reset();
        tesk_test::facade_stop();
        manager_shutdown();
        MgrParse::TearDown();
    }

    // A session of the protocol and encoding on a new connection to the peer, idle as an HTTP
    // session is once connected (there is no hello), its host named "localhost".
    ses_scb_t *open(uint32_t sid, ses_protocol_t protocol, qmx_msg_encoding_t encoding) {
        const int fd = peer_->connect_to();
        EXPECT_GE(fd, 0);
        ses_scb_t *scb = fd >= 0 ? tesk_test::mgr_session_register(fd, sid, false, false) : nullptr;
        EXPECT_NE(scb, nullptr);
        if (scb == nullptr) {
            if (fd >= 0) {
                close(fd);
            }
            return nullptr;
        }
        open_.push_back({sid, fd});
        scb->protocol = protocol;
        scb->msg_encoding = encoding;
        scb->state = SES_ST_IDLE;
        qmx_mem_free(scb->peeraddr);
        scb->peeraddr = xml_strdup(X("localhost"));
        return scb;
    }

    // A request of the URI (none: made from the operation) with a reply callback.
    void send(ses_scb_t *scb, const char *uri, obj_template_t *output = nullptr, const char *rpc = "get",
              val_value_t *data = nullptr) {
        mgr_rpc_req_t *req = mgr_rpc_new_request(scb);
        ASSERT_NE(req, nullptr);
        req->rpc =
            qmx_find_object(std::string(rpc) == "create-subscription" ? notifications_mod() : nc(), X(rpc));
        req->data = data;
        if (uri != nullptr) {
            req->uri = xml_strdup(X(uri));
            req->http_method = MGR_RPC_METHOD_GET;
        }
        req->output_obj = output;
        req->error_obj = errors_;
        ASSERT_EQ(mgr_rpc_send_request(scb, req, keep_answer), NO_ERR) << (uri ? uri : rpc);
    }
    qmx_module_t *notifications_mod() const { return notifications(); }

    bool pass_until(size_t count) {
        return tesk_test::mgr_pass_until([&] { return answers().size() >= count; }, PEER_WAIT);
    }
    bool pass_until_gone(uint32_t sid) {
        return tesk_test::mgr_pass_until([&] { return mgr_ses_get_scb(sid) == nullptr; }, PEER_WAIT);
    }
    std::string record(int n, const char *what) const {
        return tesk_test::read_file(records_.file(std::to_string(n) + "." + what));
    }

    obj_template_t *errors_ = nullptr;
    tesk_test::TempDir records_;
    std::unique_ptr<HttpPeer> peer_;
    std::vector<std::pair<uint32_t, int>> open_;
};

// A RESTCONF session in XML: requests pipelined on one connection, each response to its
// request in order, whatever its shape; the last one's body runs to the peer's close.
TEST_F(MgrHttpPeer, ResponsesOfEveryShapeAnswerTheirRequestsInOrder) {
    ses_scb_t *scb = open(11, QMX_PROTO_RESTCONF, QMX_MSG_ENC_XML);
    ASSERT_NE(scb, nullptr);
    obj_template_t *top = ex_obj("top");
    obj_template_t *kill = qmx_find_object(nc(), X("kill-session"));
    obj_template_t *kill_input = obj_find_child(kill, X("riro-vazaduv"), X("input"));
    val_value_t *body = val_new_value();
    val_init_from_template(body, kill);
    status_t res = NO_ERR;
    val_add_child(
        val_make_simval_obj(obj_find_child(kill_input, X("riro-vazaduv"), X("session-id")), X("7"), &res),
        body);
    ASSERT_EQ(res, NO_ERR);
    send(scb, nullptr, nullptr, "kill-session", body);
    send(scb, "/restconf/data/xml", top);
    send(scb, "/restconf/data/chunks", top);
    send(scb, "/restconf/data/json", top);
    send(scb, "/restconf/data/lower");
    send(scb, "/restconf/data/missing", top);
    send(scb, "/restconf/data/nocontent", top);
    send(scb, "/restconf/data/ex:top/entry=a b\r\nX-Evil: 1");
    send(scb, "/restconf/data/close", top);
    ASSERT_TRUE(pass_until(9)) << answers().size() << " answers";
    const std::vector<Answer> &a = answers();
    for (size_t i = 0; i < a.size(); i++) {
        EXPECT_EQ(a[i].req_id, std::to_string(i + 1)) << "in order";
    }

    // an XML POST: the body's type and chunked coding before the empty line
    EXPECT_EQ(record(1, "head"),
              "POST /restconf/operations/ietf-netconf:kill-session HTTP/1.1\r\nHost: localhost\r\n"
              "Accept: application/yang-data+xml, */*\r\nContent-Type: application/yang-data+xml\r\n"
              "Transfer-Encoding: chunked\r\n\r\n");
    EXPECT_NE(record(1, "body").find("<session-id>7</session-id>"), std::string::npos) << record(1, "body");
    EXPECT_EQ(a[0].http_status, 204u);

    struct Want {
        uint32_t status;
        bool error;
        uint32_t encoding;
        std::string value;
    };
    const Want wants[] = {
        {200, false, 1, TOP_VALUE},    // XML in a "data" wrapper
        {200, false, 1, TOP_VALUE},    // two chunks, one document
        {200, false, 2, TOP_VALUE},    // "{" is JSON on an XML session
        {200, false, 1, "any"},        // "content-length: 5", read against any-data
        {404, true, 1, ERRORS_VALUE},  // flagged, read against the error object
        {204, false, 0, "<empty>"},    // not parsed
        {204, false, 0, "<empty>"},    // the request that tried to add a field
        {200, false, 2, TOP_VALUE},    // to the close
    };
    for (size_t i = 0; i < std::size(wants) && i + 1 < a.size(); i++) {
        SCOPED_TRACE(a[i + 1].uri);
        EXPECT_EQ(a[i + 1].res, NO_ERR);
        EXPECT_EQ(a[i + 1].http_status, wants[i].status);
        EXPECT_EQ(a[i + 1].error, wants[i].error);
        EXPECT_EQ(a[i + 1].body_encoding, wants[i].encoding);
        EXPECT_EQ(a[i + 1].value, wants[i].value);
    }
    EXPECT_EQ(a[2].body_len, 48u);
    EXPECT_TRUE(has_field(a[3], "ETag: \"v42\"")) << "the last field before the empty line is kept";
    EXPECT_EQ(a[4].body_len, 5u);
    EXPECT_TRUE(has_field(a[4], "content-length: 5"));
    EXPECT_EQ(a[6].reason, "No Content");

    // the key stayed inside the request line: decoded, the path holds it whole, and the head
    // has no line of its own for it
    EXPECT_EQ(record(8, "path"), "/restconf/data/ex:top/entry=a b\\r\\nX-Evil: 1");
    EXPECT_EQ(record(8, "head"),
              "GET /restconf/data/ex:top/entry=a%20b%0D%0AX-Evil:%201 HTTP/1.1\r\nHost: localhost\r\n"
              "Accept: application/yang-data+xml, */*\r\n\r\n");

    // the peer closed after the body that ran to its close: the session went with it
    EXPECT_TRUE(pass_until_gone(11));
}

// A JSON GET is exactly its request line, Host, Accept and the empty line; a subscription's
// filter stays one query parameter; the event stream's head answers the subscription and its
// events arrive as notifications until the stream ends, which ends the session.
TEST_F(MgrHttpPeer, JsonGetAndAnEventStream) {
    ses_scb_t *scb = open(12, QMX_PROTO_RESTCONF, QMX_MSG_ENC_JSON);
    ASSERT_NE(scb, nullptr);
    send(scb, "/restconf/data/json", ex_obj("top"));
    ASSERT_TRUE(pass_until(1));
    EXPECT_EQ(record(1, "head"),
              "GET /restconf/data/json HTTP/1.1\r\nHost: localhost\r\nAccept: application/yang-data+json, "
              "*/*\r\n\r\n");
    EXPECT_EQ(answers()[0].value, TOP_VALUE);
    EXPECT_EQ(answers()[0].more_json, 0u);

    obj_template_t *sub = qmx_find_object(notifications(), X("create-subscription"));
    obj_template_t *input = obj_find_child(sub, obj_get_mod_name(sub), X("input"));
    val_value_t *data = val_new_value();
    val_init_from_template(data, sub);
    status_t res = NO_ERR;
    val_add_child(val_make_simval_obj(obj_find_child(input, obj_get_mod_name(sub), X("startTime")),
                                      X("2026-12-17T06:00:00Z"), &res),
                  data);
    ASSERT_EQ(res, NO_ERR);
    // the filter's text as the engine hands it over
    val_value_t *filter = val_make_simval_obj(qmx_get_gen_string(), X("a&stop-time=x"), &res);
    ASSERT_EQ(res, NO_ERR);
    val_set_name(filter, X("filter"), 6);
    val_add_child(filter, data);
    send(scb, nullptr, nullptr, "create-subscription", data);
    ASSERT_TRUE(pass_until(2));
    EXPECT_EQ(record(2, "path"), "/restconf/stream");
    // two parameters, in the order of the request's children, the filter's text whole in one
    const std::string query = record(2, "query");
    EXPECT_TRUE(query == "start-time\t2026-12-17T06:00:00Z\nfilter\ta&stop-time=x\n" ||
                query == "filter\ta&stop-time=x\nstart-time\t2026-12-17T06:00:00Z\n")
        << query;
    EXPECT_NE(record(2, "head").find("\r\nAccept: application/yang-data+json, */*\r\n"), std::string::npos);
    const Answer &head = answers()[1];
    EXPECT_EQ(head.http_status, 200u);
    EXPECT_EQ(head.res, NO_ERR);
    EXPECT_EQ(head.body_len, 0u);
    EXPECT_TRUE(has_field(head, "Content-Type: text/event-stream"));
    EXPECT_TRUE(tesk_test::mgr_pass_until([] { return events.size() >= 3; }, PEER_WAIT))
        << events.size() << " notifications";
    EXPECT_EQ(events, std::vector<std::string>({"tick", "tick", "tick"}));
    EXPECT_TRUE(pass_until_gone(12)) << "the stream's last chunk ends the session";
}

// YANG-API in XML asks for XML with "format=xml", after "?" or, when the URI has a query
// already, "&"; its Accept names the plain media types.
TEST_F(MgrHttpPeer, YangApiXmlAsksForXml) {
    ses_scb_t *scb = open(13, QMX_PROTO_YANGAPI, QMX_MSG_ENC_XML);
    ASSERT_NE(scb, nullptr);
    send(scb, nullptr, nullptr, "get-config");
    xmlChar *uri =
        mgr_http_make_uri_body(QMX_PROTO_YANGAPI, QMX_MSG_ENC_XML, X("/yang-api"), X("/datastore?depth=2"));
    send(scb, reinterpret_cast<const char *>(uri));
    qmx_mem_free(uri);
    ASSERT_TRUE(pass_until(2));
    EXPECT_EQ(record(1, "path"), "/yang-api/operations/get-config");
    EXPECT_EQ(record(1, "query"), "format\txml\n");
    EXPECT_EQ(record(2, "path"), "/yang-api/datastore");
    EXPECT_EQ(record(2, "query"), "depth\t2\nformat\txml\n");
    EXPECT_EQ(record(2, "head"),
              "GET /yang-api/datastore?depth=2&format=xml HTTP/1.1\r\nHost: localhost\r\n"
              "Accept: application/xml, application/json, text/xml, text/json, */*\r\n\r\n");
    for (const Answer &a : answers()) {
        EXPECT_EQ(a.http_status, 204u);
        EXPECT_FALSE(a.error);
    }
}

// "HTTP/1.1 abc" is no response: the input framing refuses it with the reader the parser
// uses, and the session ends; its request still gets the reply, with 258 and the error flag.
TEST_F(MgrHttpPeer, BadStatusLineAnswersWith258AndEndsTheSession) {
    ses_scb_t *scb = open(14, QMX_PROTO_RESTCONF, QMX_MSG_ENC_XML);
    ASSERT_NE(scb, nullptr);
    tesk_test::LogCapture log(LOG_DEBUG_DEBUG);
    send(scb, "/restconf/data/nocontent");
    send(scb, "/restconf/data/badstatus");
    send(scb, "/restconf/data/nocontent");
    EXPECT_TRUE(pass_until_gone(14));
    ASSERT_EQ(answers().size(), 2u) << "the request after it went with the session";
    EXPECT_EQ(answers()[0].http_status, 204u);
    EXPECT_EQ(answers()[0].res, NO_ERR);
    EXPECT_EQ(answers()[1].res, ERR_INVALID_VALUE);
    EXPECT_TRUE(answers()[1].error);
    EXPECT_EQ(answers()[1].http_status, 0u);
    EXPECT_TRUE(log.contains("\nses: invalid HTTP response head")) << log.text();
    EXPECT_TRUE(log.contains("\nError: Parse HTTP status line failed")) << log.text();
}

// A response the peer's close cuts short answers its request with 274 and the error flag.
TEST_F(MgrHttpPeer, ResponseCutShortByTheCloseIsFlagged) {
    ses_scb_t *scb = open(15, QMX_PROTO_RESTCONF, QMX_MSG_ENC_XML);
    ASSERT_NE(scb, nullptr);
    send(scb, "/restconf/data/cut", ex_obj("top"));
    EXPECT_TRUE(pass_until_gone(15));
    ASSERT_EQ(answers().size(), 1u);
    EXPECT_EQ(answers()[0].res, ERR_OPERATION_FAILED);
    EXPECT_TRUE(answers()[0].error);
    EXPECT_EQ(answers()[0].http_status, 200u);
    EXPECT_EQ(answers()[0].value, "<empty>");
}

// An event stream is the answer to a subscription only: one that answers a plain GET is
// refused (258 and the error flag for the GET), none of its events becomes a notification, and
// the session ends, since the stream would hold its connection.
TEST_F(MgrHttpPeer, AnEventStreamAnsweringAPlainGetIsRefused) {
    ses_scb_t *scb = open(16, QMX_PROTO_RESTCONF, QMX_MSG_ENC_XML);
    ASSERT_NE(scb, nullptr);
    tesk_test::LogCapture log(LOG_DEBUG_WARN);
    send(scb, "/restconf/data/stream");
    EXPECT_TRUE(pass_until_gone(16));
    ASSERT_EQ(answers().size(), 1u);
    EXPECT_EQ(answers()[0].res, ERR_INVALID_VALUE);
    EXPECT_TRUE(answers()[0].error);
    EXPECT_EQ(answers()[0].http_status, 200u);
    EXPECT_TRUE(events.empty()) << events.size() << " notifications";
    EXPECT_TRUE(log.contains("\nError: mgr_http: an event stream answers a request that asked for none"))
        << log.text();
}

}  // namespace
