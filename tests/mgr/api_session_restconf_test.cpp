// RESTCONF Sessions end to end: a Session made from a RestconfSessionFactory against
// tests/peers/http_peer.py in serve mode (over TLS with certificates made at test time, or in
// clear), the engine's I/O thread running the passes. The Session is ready once connected,
// with the usual RESTCONF root as its entry point; GET requests sent through the manager reach
// their reply callbacks, also when two responses, the first of them larger than one read,
// arrive in one TLS write and nothing follows them on the wire.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "api-factory.h"
#include "api-session.h"
#include "mgr/api_test_util.h"
#include "mgr/engine_home.h"
#include "mgr_io.h"
#include "mgr_rpc.h"
#include "mgr_ses.h"
#include "qmxmod.h"
#include "server_cb.h"
#include "ses.h"
#include "session_cb.h"
#include "support/facade.h"
#include "support/run_program.h"
#include "support/test_ca.h"
#include "support/test_util.h"
#include "xml_util.h"

namespace {

using api_test::failure_of;
using tesk::RestconfSessionFactory;
using tesk::Session;
using tesk::xstring;
using tesk_test::S;
using tesk_test::TempDir;
using tesk_test::X;
using Clock = std::chrono::steady_clock;

const std::chrono::seconds PEER_WAIT(20);

// What a reply callback got.
struct Reply {
    std::string msg_id;
    status_t res = NO_ERR;
    uint32_t http_status = 0;
    uint32_t body_len = 0;
    std::vector<std::string> fields;  // "name: value"
};

// The callbacks run on the I/O thread under the API lock; the test reads under it too.
std::vector<Reply> &replies() {
    static std::vector<Reply> all;
    return all;
}

boolean keep_reply(ses_scb_t *, mgr_rpc_req_t *req, mgr_rpc_rpy_t *rpy) {
    Reply r;
    r.msg_id = req->msg_id != nullptr ? S(req->msg_id) : "";
    r.res = rpy->res;
    r.http_status = rpy->http_status;
    r.body_len = rpy->body_len;
    for (auto *line = dlq_firstRec<mgr_rpc_hdrline_t>(&rpy->hdrlineQ); line != nullptr;
         line = dlq_nextRec(line)) {
        r.fields.push_back(S(line->name) + ": " + (line->value != nullptr ? S(line->value) : ""));
    }
    replies().push_back(r);
    mgr_rpc_free_request(req);
    mgr_rpc_free_reply(rpy);
    return TRUE;
}

std::vector<Reply> replies_now() {
    const api_lock_t lock = api_lock();
    return replies();
}

// Waits (outside the API lock, the I/O thread running the passes) for that many replies.
bool wait_replies(size_t count) {
    const auto deadline = Clock::now() + PEER_WAIT;
    while (Clock::now() < deadline) {
        if (replies_now().size() >= count) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

std::string first_line(int fd) {
    std::string line;
    const auto deadline = Clock::now() + PEER_WAIT;
    char c = 0;
    while (Clock::now() < deadline) {
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, 100) == 1) {
            if (read(fd, &c, 1) != 1 || c == '\n') {
                break;
            }
            line += c;
        }
    }
    return line;
}

// http_peer.py serving and recording into the folder, over TLS when a certificate is given.
class HttpPeer {
public:
    HttpPeer(const std::string &folder, const tesk_test::TestCert *server) {
        const std::string script = (tesk_test::source_root() / "tests" / "peers" / "http_peer.py").string();
        std::vector<std::string> args{"python3", script, "serve", folder};
        if (server != nullptr) {
            args.push_back(server->cert);
            args.push_back(server->key);
        }
        pid_ = tesk_test::start_program(args, &out_, true);
        if (pid_ > 0) {
            const std::string line = first_line(out_);
            port_ = line.empty() ? 0 : static_cast<uint16_t>(std::stoi(line));
        }
    }
    ~HttpPeer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            tesk_test::wait_program(pid_, Clock::now() + PEER_WAIT);
        }
        if (out_ >= 0) {
            ::close(out_);
        }
    }
    HttpPeer(const HttpPeer &) = delete;
    HttpPeer &operator=(const HttpPeer &) = delete;
    uint16_t port() const { return port_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    uint16_t port_ = 0;
};

class RestconfSessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (tesk_test::openssl_available()) {
            pki_ = new TempDir();
            ca_ = new tesk_test::TestCa(pki_->str());
        }
    }
    static void TearDownTestSuite() {
        delete ca_;
        delete pki_;
        ca_ = nullptr;
        pki_ = nullptr;
    }
    void SetUp() override {
        if (ca_ == nullptr || !ca_->ok()) {
            GTEST_SKIP() << "openssl is missing";
        }
        engine_ = std::make_unique<tesk_test::EngineHome>(dir_, true);
        ASSERT_TRUE(engine_->ok());
        ASSERT_EQ(::mkdir(records_.c_str(), 0700), 0);
        const api_lock_t lock = api_lock();
        replies().clear();
    }
    void TearDown() override { engine_.reset(); }

    Session open(RestconfSessionFactory &factory) {
        Session session;
        const auto [status, text] = failure_of([&] { session = Session(factory); });
        EXPECT_EQ(status, NO_ERR) << text;
        return session;
    }

    // A GET of the path under the session's entry point, answered to keep_reply.
    static void get(const Session &session, const std::string &path) {
        const api_lock_t lock = api_lock();
        ses_scb_t *scb = session.data()->scb;
        const xmlChar *entry = ses_get_entry_point(scb);
        ASSERT_NE(entry, nullptr);
        mgr_rpc_req_t *req = mgr_rpc_new_request(scb);
        ASSERT_NE(req, nullptr);
        req->uri = xml_strdup(X((S(entry) + path).c_str()));
        req->http_method = MGR_RPC_METHOD_GET;
        ASSERT_EQ(mgr_rpc_send_request(scb, req, keep_reply), NO_ERR) << path;
    }

    // The Session is connected and ready: block idle, record conn-idle, RESTCONF at "/restconf".
    static void expect_ready(const Session &session) {
        const api_lock_t lock = api_lock();
        ASSERT_TRUE(session.data());
        const ses_scb_t *scb = session.data()->scb;
        ASSERT_NE(scb, nullptr);
        EXPECT_EQ(scb->state, SES_ST_IDLE);
        EXPECT_EQ(ses_get_protocol(scb), QMX_PROTO_RESTCONF);
        ASSERT_NE(ses_get_entry_point(scb), nullptr);
        EXPECT_EQ(S(ses_get_entry_point(scb)), "/restconf");
        const auto *record = static_cast<const session_cb_t *>(session.data()->mscb->engine_scb);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->state, MGR_IO_ST_CONN_IDLE);
        EXPECT_TRUE(record->ready);
    }

    std::string recorded(int n, const char *what) const {
        return tesk_test::read_file(records_ + "/" + std::to_string(n) + "." + what);
    }

    static TempDir *pki_;
    static tesk_test::TestCa *ca_;
    TempDir dir_;
    std::string records_ = dir_.file("records");
    std::unique_ptr<tesk_test::EngineHome> engine_;
};

TempDir *RestconfSessionTest::pki_ = nullptr;
tesk_test::TestCa *RestconfSessionTest::ca_ = nullptr;

// Over TLS: connected and ready with the RESTCONF root, a GET answered with its ETag line, the
// request line built on that root.
TEST_F(RestconfSessionTest, OverTlsTheSessionIsReadyAndAGetGetsItsReply) {
    HttpPeer peer(records_, &ca_->server());
    ASSERT_NE(peer.port(), 0) << "http_peer.py printed no port";
    RestconfSessionFactory factory(xstring("localhost"), peer.port());
    factory.sslTrustStoreFile(ca_->ca().cert);
    const Session session = open(factory);
    ASSERT_TRUE(session.isValid());
    expect_ready(session);

    get(session, "/data/json");
    ASSERT_TRUE(wait_replies(1));
    const Reply r = replies_now()[0];
    EXPECT_EQ(r.http_status, 200u);
    EXPECT_NE(std::find(r.fields.begin(), r.fields.end(), "ETag: \"v42\""), r.fields.end());
    EXPECT_EQ(recorded(1, "head").rfind("GET /restconf/data/json HTTP/1.1\r\nHost: localhost\r\n", 0), 0u)
        << recorded(1, "head");
}

// A 9,000-byte response and the next one leave the peer in one TLS write. One read of the
// session's 9,000-byte buffer completes the first; nothing more comes on the socket, so the
// second is found only when the bytes the TLS layer still holds are read on.
TEST_F(RestconfSessionTest, TwoResponsesInOneTlsWriteBothReachTheirCallbacks) {
    HttpPeer peer(records_, &ca_->server());
    ASSERT_NE(peer.port(), 0) << "http_peer.py printed no port";
    RestconfSessionFactory factory(xstring("localhost"), peer.port());
    factory.sslTrustStoreFile(ca_->ca().cert);
    const Session session = open(factory);
    ASSERT_TRUE(session.isValid());

    get(session, "/data/pair");
    get(session, "/data/nocontent");
    ASSERT_TRUE(wait_replies(2)) << replies_now().size() << " replies";
    const std::vector<Reply> got = replies_now();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].http_status, 200u);
    EXPECT_EQ(got[0].body_len, 8933u);  // the rest of the 9,000 bytes is the head
    EXPECT_EQ(got[1].http_status, 204u);
    EXPECT_EQ(got[1].body_len, 0u);
    EXPECT_NE(got[0].msg_id, got[1].msg_id);
    EXPECT_EQ(recorded(2, "path"), "/restconf/data/nocontent");
}

// In clear over the "http" transport: the same readiness and one GET.
TEST_F(RestconfSessionTest, OverPlainHttpTheSessionIsReadyAndAGetGetsItsReply) {
    HttpPeer peer(records_, nullptr);
    ASSERT_NE(peer.port(), 0) << "http_peer.py printed no port";
    RestconfSessionFactory factory(xstring("127.0.0.1"), peer.port());
    factory.tcpTransport();
    const Session session = open(factory);
    ASSERT_TRUE(session.isValid());
    expect_ready(session);

    get(session, "/data/missing");
    ASSERT_TRUE(wait_replies(1));
    const Reply r = replies_now()[0];
    EXPECT_EQ(r.http_status, 404u);
    EXPECT_EQ(recorded(1, "path"), "/restconf/data/missing");
}

// Stopping a RESTCONF session by its name lets go of its manager session at once (the test's
// Session still holds it), leaves the record shut down and the current session as it was; a second stop finds
// it no longer connected.
TEST_F(RestconfSessionTest, StoppingARestconfSessionByNameShutsItAtOnce) {
    HttpPeer peer(records_, nullptr);
    ASSERT_NE(peer.port(), 0) << "http_peer.py printed no port";
    RestconfSessionFactory factory(xstring("127.0.0.1"), peer.port());
    factory.tcpTransport();
    const Session session = open(factory);
    ASSERT_TRUE(session.isValid());
    expect_ready(session);
    const api_lock_t lock = api_lock();
    server_cb_t *server = find_server_cb(session.data()->serverToken, FALSE);
    ASSERT_NE(server, nullptr);
    const xmlChar *name = X(session.data()->name.c_str());
    session_cb_t *record = find_session_cb(server, name);
    ASSERT_EQ(record, session.data()->mscb->engine_scb) << "the Session's record, found by its name";
    ASSERT_NE(mgr_ses_get_scb(record->mgr_sid), nullptr);
    EXPECT_EQ(find_server_cb_for_scb(session.data()->scb, FALSE), server);
    EXPECT_EQ(session_cb_server_cb(record, FALSE), server);
    session_cb_t *before = get_cur_session(server);
    EXPECT_EQ(stop_named_session(server, name, 1), NO_ERR);
    EXPECT_EQ(session_cb_get_state(record), MGR_IO_ST_CONN_SHUT);
    EXPECT_TRUE(record->stop_requested);
    EXPECT_EQ(get_cur_session(server), before);
    EXPECT_EQ(stop_named_session(server, name, 1), ERR_OPERATION_FAILED);
}

// A command line on a RESTCONF Session is the operation's POST with the input as its body,
// in the Session's encoding; the peer answers 400 to any other body. An operation the server
// does not know comes back as an error reply that holds the server's errors.
TEST_F(RestconfSessionTest, CommandLinesPostTheOperationsInputAndErrorsComeBackAsReplies) {
    struct Case {
        const char *what;
        qmx_msg_encoding_t encoding;
        const char *line;
        const char *path;
        bool error;
        const char *reply_part;
    };
    const Case cases[] = {
        {"json", QMX_MSG_ENC_JSON, "get-config source=running",
         "/restconf/operations/ietf-netconf:get-config", false, "alpha"},
        {"xml", QMX_MSG_ENC_XML, "get-config source=running", "/restconf/operations/ietf-netconf:get-config",
         false, "alpha"},
        {"json, unknown operation", QMX_MSG_ENC_JSON, "lock target=running",
         "/restconf/operations/ietf-netconf:lock", true, "no such operation"},
        {"xml, unknown operation", QMX_MSG_ENC_XML, "lock target=running",
         "/restconf/operations/ietf-netconf:lock", true, "no such operation"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = dir_.file("case" + std::to_string(++n));
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        HttpPeer peer(folder, nullptr);
        ASSERT_NE(peer.port(), 0) << "http_peer.py printed no port";
        RestconfSessionFactory factory(xstring("127.0.0.1"), peer.port());
        factory.tcpTransport().encoding(c.encoding);
        const Session session = open(factory);
        ASSERT_TRUE(session.isValid());

        Session::reply_t reply;
        const auto [status, text] = failure_of([&] { reply = session.rawCommand(xstring(c.line)); });
        EXPECT_EQ(status, NO_ERR) << text << "\n"
                                  << tesk_test::read_file(folder + "/1.head")
                                  << tesk_test::read_file(folder + "/1.body");
        EXPECT_EQ(tesk_test::read_file(folder + "/1.path"), c.path);
        EXPECT_EQ(reply.error, c.error) << tesk_test::read_file(folder + "/1.body");
        EXPECT_NE(reply.text.str().find(c.reply_part), std::string::npos) << reply.text.str();
    }
}

// A reply whose text alone a command line waits for is printed while its body is read, into
// the same text as the print of the whole tree a caller that keeps the reply's value gets: for
// a body of many entries and for the errors body of a failure, in both encodings.
TEST_F(RestconfSessionTest, ABodyPrintedWhileItIsReadGivesTheWholeTreesText) {
    struct Case {
        const char *what;
        qmx_msg_encoding_t encoding;
        const char *line;
        bool error;
        const char *reply_part;
    };
    const Case cases[] = {
        {"json", QMX_MSG_ENC_JSON, "get-config source=running", false, "port 59"},
        {"xml", QMX_MSG_ENC_XML, "get-config source=running", false, "port 59"},
        {"json, errors body", QMX_MSG_ENC_JSON, "lock target=running", true, "no such operation"},
        {"xml, errors body", QMX_MSG_ENC_XML, "lock target=running", true, "no such operation"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = dir_.file("body" + std::to_string(++n));
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        HttpPeer peer(folder, nullptr);
        ASSERT_NE(peer.port(), 0) << "http_peer.py printed no port";
        RestconfSessionFactory factory(xstring("127.0.0.1"), peer.port());
        factory.tcpTransport().encoding(c.encoding);
        const Session session = open(factory);
        ASSERT_TRUE(session.isValid());

        Session::reply_t alone;
        auto [status, text] = failure_of([&] { alone = session.rawCommand(xstring(c.line)); });
        ASSERT_EQ(status, NO_ERR) << text;
        Session::reply_t *kept = nullptr;
        std::tie(status, text) = failure_of([&] { kept = session.rawCommandAndReply(xstring(c.line)); });
        ASSERT_EQ(status, NO_ERR) << text;
        ASSERT_NE(kept, nullptr);
        EXPECT_NE(kept->value, nullptr);
        EXPECT_EQ(alone.error, c.error);
        EXPECT_EQ(kept->error, c.error);
        EXPECT_EQ(alone.text.str(), kept->text.str());
        EXPECT_NE(alone.text.str().find(c.reply_part), std::string::npos) << alone.text.str();
        Session::freeReply(kept);
    }
}

// The peer answers "get" only once the next request has come, just before that one's answer.
// The time-out of "get" ends the connection: its caller learns of the time-out (368), the next
// call that the Session is gone (1010), and no call ever gets the late answer.
TEST_F(RestconfSessionTest, ATimedOutRequestEndsTheConnectionSoItsLateAnswerReachesNobody) {
    for (const qmx_msg_encoding_t encoding : {QMX_MSG_ENC_JSON, QMX_MSG_ENC_XML}) {
        SCOPED_TRACE(encoding);
        const std::string folder = dir_.file("enc" + std::to_string(encoding));
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        HttpPeer peer(folder, nullptr);
        ASSERT_NE(peer.port(), 0) << "http_peer.py printed no port";
        RestconfSessionFactory factory(xstring("127.0.0.1"), peer.port());
        factory.tcpTransport().encoding(encoding);
        const Session session = open(factory);
        ASSERT_TRUE(session.isValid());
        {
            const api_lock_t lock = api_lock();
            static_cast<session_cb_t *>(session.data()->mscb->engine_scb)->session_vars.timeout = 1;
        }
        Session::reply_t first;
        const auto [status, text] = failure_of([&] { first = session.rawCommand(xstring("get")); });
        EXPECT_EQ(status, ERR_TIMEOUT_OCCURRED) << text << first.text.str();

        Session::reply_t second;
        const auto [next_status, next_text] =
            failure_of([&] { second = session.rawCommand(xstring("kill-session session-id=7")); });
        EXPECT_EQ(next_status, WARN_SESSION_CLOSED_BY_REMOTE_PEER) << next_text << second.text.str();
        EXPECT_EQ(second.text.str().find("late"), std::string::npos) << second.text.str();
        EXPECT_FALSE(session.isValid());
    }
}

// Over TLS and in clear alike the connection sends each request at once, without Nagle's wait
// for the acknowledgement of the write before.
TEST_F(RestconfSessionTest, EveryTransportSendsWithoutNagle) {
    for (const bool tls : {true, false}) {
        SCOPED_TRACE(tls ? "tls" : "http");
        HttpPeer peer(records_, tls ? &ca_->server() : nullptr);
        ASSERT_NE(peer.port(), 0) << "http_peer.py printed no port";
        RestconfSessionFactory factory(xstring(tls ? "localhost" : "127.0.0.1"), peer.port());
        if (tls) {
            factory.sslTrustStoreFile(ca_->ca().cert);
        } else {
            factory.tcpTransport();
        }
        const Session session = open(factory);
        ASSERT_TRUE(session.isValid());
        EXPECT_TRUE(api_test::sends_without_nagle(session));
    }
}

}  // namespace
