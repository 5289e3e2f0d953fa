// The TLS transport of Sessions, driven on live Sessions of the registry (blocks as the
// constructor makes them) against real servers: the NETCONF test server's TLS endpoint
// (libnetconf2, which also checks our client certificate) and small python3 ssl servers for
// the cases libnetconf2 cannot play (a server that stops reading, plain TCP answering a TLS
// client, HTTPS). Certificates are made at test time by the openssl command line.
//
// What is checked: the hello read and a get-config answered through the TLS read and write
// functions, and the hello exchange run by the manager's I/O passes; the server's chain and
// name (wrong name, foreign CA: 315 with the reason, the per-device opt-in turning them into a
// warning); the fall-back to clear only when no TLS server answered and the device allows it;
// the read-pending flag and one read joining the records the connection holds; a stalled peer
// that leaves the API lock free and ends with 274.

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api-factory.h"
#include "api-session.h"
#include "mgr/api_test_util.h"
#include "mgr/mgr_core_fixture.h"
#include "mgr/tcp_peer.h"
#include "mgr_io.h"
#include "mgr_ses.h"
#include "qmx_settings.h"
#include "ses.h"
#include "ses_msg.h"
#include "ses_msg_out.h"
#include "support/run_program.h"
#include "support/test_ca.h"
#include "support/test_util.h"
#include "xml_util.h"

namespace {

using api_test::failure_of;
using tesk::Session;
using tesk::xstring;
using tesk_test::LogCapture;
using tesk_test::TempDir;
using Clock = std::chrono::steady_clock;

#ifdef TESK_NETCONF_PEER
constexpr const char *PEER = TESK_NETCONF_PEER;
#else
constexpr const char *PEER = "";
#endif

constexpr const char *PYTHON = "/usr/bin/python3";
constexpr const char *HELLO10 =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><hello xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\">"
    "<capabilities><capability>urn:ietf:params:netconf:base:1.0</capability></capabilities></hello>]]>]]>";
constexpr const char *GET_CONFIG =
    "<rpc message-id=\"7\" xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\"><get-config><source><running/>"
    "</source></get-config></rpc>]]>]]>";

// A python3 ssl server on 127.0.0.1 (or ::1) that prints its port and plays one role per connection:
// "serve" answers "GET" lines with a 9,000-byte body in one TLS write ("large": 61,440 bytes, the
// 256 byte values over and over, in several records); "stall" completes the
// handshake and never reads; "plain" answers in clear text; "close" closes at once.
constexpr const char *PY_SERVER = R"PY(
import socket, ssl, sys, time
cert, key, mode = sys.argv[1], sys.argv[2], sys.argv[3]
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
host = sys.argv[5]
s = socket.socket(socket.AF_INET6 if ':' in host else socket.AF_INET)
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8192)
s.bind((host, int(sys.argv[4])))
s.listen(8)
print(s.getsockname()[1], flush=True)
end = time.time() + 60
s.settimeout(1)
while time.time() < end:
    try:
        c, _ = s.accept()
    except socket.timeout:
        continue
    if mode == 'plain':
        c.sendall(b'HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n')
        time.sleep(0.2)
        c.close()
        continue
    if mode == 'close':
        c.close()
        continue
    try:
        t = ctx.wrap_socket(c, server_side=True)
    except Exception:
        c.close()
        continue
    if mode == 'stall':
        time.sleep(30)
        continue
    data = b''
    while b'\n' not in data:
        got = t.recv(4096)
        if not got:
            break
        data += got
    body = bytes(range(256)) * 240 if mode == 'large' else b'x' * 9000
    t.sendall(b'HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n' % len(body) + body)
    time.sleep(0.5)
    t.close()
)PY";

// A server process that prints its port first; stopped with the object.
using Server = tesk_test::PeerProcess;

// A listening socket on 127.0.0.1 that nobody accepts from; port 0 picks a free one.
class Listener {
public:
    explicit Listener(uint16_t port = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        socklen_t len = sizeof addr;
        if (::bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd_, 4) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        port_ = ntohs(addr.sin_port);
    }
    ~Listener() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;
    bool ok() const { return fd_ >= 0; }
    uint16_t port() const { return port_; }
    // Whether a connection waits to be accepted (it is then taken and closed).
    bool connected() const {
        pollfd pfd{fd_, POLLIN, 0};
        if (poll(&pfd, 1, 1000) != 1) {
            return false;
        }
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c >= 0) {
            ::close(c);
        }
        return c >= 0;
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// A port on 127.0.0.1 where nothing listens (a connect is refused).
uint16_t dead_port() {
    const Listener l;
    return l.port();
}

// A Session of the registry with the blocks the constructor makes (no socket yet), as the
// TLS connect finds them; deleted with the object, which frees what the connect left.
class LiveSession {
public:
    LiveSession(uint32_t sid, const char *peer, bool insecureOk = false) : sid_(sid) {
        ses_scb_t *scb = ses_new_scb();
        scb->sid = sid;
        scb->type = SES_TYP_NORMAL;
        scb->peeraddr = xml_strdup(tesk_test::X(peer));
        ses_set_protocols_requested(scb, QMX_PROTO_NETCONF10);
        auto *mscb = mgr_new_scb();
        mscb->tls_insecure_ok = insecureOk;
        mscb->connect_deadline_ms = 0;
        scb->mgrcb = mscb;
        EXPECT_EQ(mgr_ses_add_session(scb), NO_ERR);
        session_ = Session::lookup(sid);
    }
    ~LiveSession() {
        session_ = Session();
        mgr_ses_delete_session(sid_);
    }
    LiveSession(const LiveSession &) = delete;
    LiveSession &operator=(const LiveSession &) = delete;
    const Session &session() const { return session_; }
    ses_scb_t *scb() const { return session_.data()->scb; }
    mgr_scb_t *mscb() const { return session_.data()->mscb; }
    // The connect as the constructor calls it for these files.
    status_t connect(const char *target, uint16_t port, uint32_t transport, bool fallback,
                     const tesk_test::TestCert &client, const std::string &trust) const {
        return session_._tlsConnect(target, port, transport,
                                    transport == SES_TRANSPORT_TLS ? QMX_PROTO_NETCONF10 : QMX_PROTO_RESTCONF,
                                    fallback, client.cert.c_str(), client.key.c_str(), trust.c_str(), -2);
    }

private:
    uint32_t sid_;
    Session session_;
};

// Reads through the TLS read function until the text holds the mark, the connection ends or
// ten seconds pass.
std::string read_until(ses_scb_t *scb, const std::string &mark, size_t chunk = 9000) {
    std::string text;
    std::vector<char> buf(chunk);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline && text.find(mark) == std::string::npos) {
        boolean retry = FALSE;
        ssize_t n = 0;
        {
            api_lock_t lock = api_lock();
            n = Session::tlsRead(scb, buf.data(), buf.size(), &retry);
        }
        if (n > 0) {
            text.append(buf.data(), static_cast<size_t>(n));
        } else if (n == 0 || !retry) {
            break;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    return text;
}

// Queues the text as one message and sends it through the TLS write function; in direct-send
// mode finishing the message writes the current buffer through it.
status_t send_text(ses_scb_t *scb, const std::string &text, bool direct = false) {
    api_lock_t lock = api_lock();
    scb->direct_send = direct;
    ses_put_str(scb, tesk_test::X(text.c_str()));
    ses_msg_finish_outmsg(scb);
    scb->direct_send = FALSE;
    if (direct) {
        return scb->output_error ? ERR_OPERATION_FAILED : NO_ERR;
    }
    return Session::tlsWrite(scb);
}

class TlsSessionTest : public mgr_test::ManagerTest {
protected:
    static void SetUpTestSuite() {
        if (tesk_test::openssl_available()) {
            pki_dir_ = new TempDir();
            ca_ = new tesk_test::TestCa(pki_dir_->str());
        }
    }
    static void TearDownTestSuite() {
        delete ca_;
        delete pki_dir_;
        ca_ = nullptr;
        pki_dir_ = nullptr;
    }
    void SetUp() override {
        if (ca_ == nullptr || !ca_->ok() || *PEER == '\0' || ::access(PYTHON, X_OK) != 0) {
            GTEST_SKIP() << "openssl, python3 or the NETCONF test peer is missing";
        }
        ManagerTest::SetUp();
        tesk_test::write_file(tmp_.file("config.xml"), "<top xmlns=\"urn:example:top\"><name>a</name></top>");
        tesk_test::write_file(tmp_.file("server.py"), PY_SERVER);
    }
    void TearDown() override {
        if (ca_ != nullptr && ca_->ok()) {
            ManagerTest::TearDown();
        }
    }
    // The NETCONF test server's TLS endpoint with that server certificate; our client
    // certificate gets in (named by its common name, "tester").
    std::unique_ptr<Server> netconf_peer(const tesk_test::TestCert &server, int sessions = 4) {
        return std::make_unique<Server>(std::vector<std::string>{
            PEER, "--yang", tesk_test::ietf_collection_dir().string(), "--data", tmp_.file("config.xml"),
            "--tls", "--cert", server.cert, "--key", server.key, "--ca", ca_->ca().cert, "--ctn",
            tesk_test::ctn_fingerprint(ca_->client().cert), "--sessions", std::to_string(sessions),
            "--lifetime", "60"});
    }
    std::unique_ptr<Server> py_server(const std::string &mode, const tesk_test::TestCert &server,
                                      const std::string &host = "127.0.0.1") {
        return std::make_unique<Server>(std::vector<std::string>{PYTHON, tmp_.file("server.py"), server.cert,
                                                                 server.key, mode, "0", host});
    }

    static TempDir *pki_dir_;
    static tesk_test::TestCa *ca_;
};

TempDir *TlsSessionTest::pki_dir_ = nullptr;
tesk_test::TestCa *TlsSessionTest::ca_ = nullptr;

// The hello read and a get-config answered through the TLS functions, by address and by name
// (SNI and the host check), and through the default trust store name.
TEST_F(TlsSessionTest, NetconfOverTlsReadsTheHelloAndAnswersAGetConfig) {
    auto peer = netconf_peer(ca_->server());
    ASSERT_NE(peer->port(), 0);
    const std::string home_store = tmp_.file(".ssl");
    ASSERT_TRUE(std::filesystem::create_directory(home_store));
    std::filesystem::copy_file(ca_->ca().cert, home_store + "/trust-store.pem");
    struct Case {
        const char *target;
        std::string trust;
        bool direct;    // the get-config in direct-send mode
        bool deferred;  // the constructor adds the socket to the read set itself
    };
    const Case cases[] = {
        {"127.0.0.1", ca_->ca().cert, false, false},
        {"localhost", ca_->ca().cert, true, true},
        {"localhost", "", false, false},  // "$HOME/.ssl/trust-store.pem"
    };
    uint32_t sid = 40;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.target) + " trust " + c.trust);
        LiveSession live(sid++, c.target);
        live.mscb()->read_set_deferred = c.deferred;
        ASSERT_EQ(live.connect(c.target, peer->port(), SES_TRANSPORT_TLS, false, ca_->client(), c.trust),
                  NO_ERR);
        ses_scb_t *scb = live.scb();
        EXPECT_NE(live.mscb()->ssl_ctx, nullptr);
        EXPECT_EQ(scb->rdfn, &Session::tlsRead);
        EXPECT_EQ(scb->wrfn, &Session::tlsWrite);
        EXPECT_EQ(mgr_io_has_socket(scb->fd), !c.deferred);
        EXPECT_EQ(scb->protocol, QMX_PROTO_NETCONF10);
        const std::string hello = read_until(scb, "]]>]]>");
        EXPECT_NE(hello.find("<capability>urn:ietf:params:netconf:base:1.0</capability>"), std::string::npos)
            << hello;
        EXPECT_NE(hello.find("<session-id>"), std::string::npos) << hello;
        ASSERT_EQ(send_text(scb, HELLO10), NO_ERR);
        ASSERT_EQ(send_text(scb, GET_CONFIG, c.direct), NO_ERR);
        EXPECT_TRUE(dlq_isEmpty(&scb->outQ));
        const std::string reply = read_until(scb, "</rpc-reply>");
        EXPECT_NE(reply.find("message-id=\"7\""), std::string::npos) << reply;
        EXPECT_NE(reply.find("<top xmlns=\"urn:example:top\"><name>a</name></top>"), std::string::npos)
            << reply;
    }
}

// A Session from a factory over NETCONF-over-TLS: the constructor's TLS connect, then the hello
// exchange in the constructor's own passes; dialled by name, and on a socket the device brought
// (Call Home), whose certificate is checked against the peer's address.
TEST_F(TlsSessionTest, AFactorySessionOverTlsFinishesItsHelloDialledOrCalledHome) {
    constexpr uint16_t NETCONF_BITS = (1u << 0) | (1u << 1);
    auto peer = netconf_peer(ca_->server());
    ASSERT_NE(peer->port(), 0);
    for (const bool callhome : {false, true}) {
        SCOPED_TRACE(callhome ? "called home" : "dialled");
        tesk::GenericSessionFactory f(NETCONF_BITS, xstring(callhome ? "127.0.0.1" : "localhost"),
                                      peer->port(), xstring("tls"));
        f.username(xstring("tester"))
            .sslCertificateFile(ca_->client().cert)
            .sslKeyFile(ca_->client().key)
            .sslTrustStoreFile(ca_->ca().cert);
        if (callhome) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = htons(peer->port());
            ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
            f.callhomeFd(fd);
        }
        Session session;
        const auto [status, text] = failure_of([&] { session = Session(f); });
        ASSERT_EQ(status, NO_ERR) << text;
        EXPECT_TRUE(session.isValid());
        EXPECT_GT(session.serverSessionId(), 0u);
        EXPECT_EQ(session.data()->scb->transport, SES_TRANSPORT_TLS);
        EXPECT_EQ(session.data()->scb->callhome, callhome ? TRUE : FALSE);
    }
}

// A certificate the constructor refuses: the exception says which server's certificate and
// why, as the log does, not only that the connect failed.
TEST_F(TlsSessionTest, TheConstructorsExceptionSaysWhyTheCertificateWasRefused) {
    constexpr uint16_t NETCONF_BITS = (1u << 0) | (1u << 1);
    auto wrong = netconf_peer(ca_->wrongName());
    auto foreign = netconf_peer(ca_->foreign());
    ASSERT_NE(wrong->port(), 0);
    ASSERT_NE(foreign->port(), 0);
    struct Case {
        const char *target;
        uint16_t port;
        const char *detail;
    };
    const Case cases[] = {
        {"localhost", wrong->port(), "certificate of server localhost not accepted (hostname mismatch)"},
        {"127.0.0.1", wrong->port(), "certificate of server 127.0.0.1 not accepted (IP address mismatch)"},
        {"localhost", foreign->port(),
         "certificate of server localhost not accepted (unable to get local issuer certificate)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.detail);
        tesk::GenericSessionFactory f(NETCONF_BITS, xstring(c.target), c.port, xstring("tls"));
        f.username(xstring("tester"))
            .sslCertificateFile(ca_->client().cert)
            .sslKeyFile(ca_->client().key)
            .sslTrustStoreFile(ca_->ca().cert);
        const auto [status, text] = failure_of([&] { Session session(f); });
        EXPECT_EQ(status, ERR_CONNECT_FAILED) << text;
        EXPECT_EQ(text, std::string(c.detail) + " ('" + status_text(ERR_CONNECT_FAILED) + "')");
    }
}

// A Call Home descriptor: the handshake runs on that socket (no look-up, no connect), the
// certificate must carry the peer's address, and the socket is the session's whatever the
// outcome.
TEST_F(TlsSessionTest, ACallHomeDescriptorCarriesTheHandshakeAndIsCheckedLikeADialledOne) {
    auto good = netconf_peer(ca_->server());
    auto wrong = netconf_peer(ca_->wrongName());
    ASSERT_NE(good->port(), 0);
    ASSERT_NE(wrong->port(), 0);
    struct Case {
        uint16_t port;
        status_t res;
    };
    const Case cases[] = {{good->port(), NO_ERR}, {wrong->port(), ERR_CONNECT_FAILED}};
    uint32_t sid = 45;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.port);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(c.port);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        LiveSession live(sid++, "127.0.0.1");
        LogCapture log(LOG_DEBUG_ERROR);
        EXPECT_EQ(live.session()._tlsConnect("127.0.0.1", 0, SES_TRANSPORT_RESTCONF_TLS, QMX_PROTO_RESTCONF,
                                             true, ca_->client().cert.c_str(), ca_->client().key.c_str(),
                                             ca_->ca().cert.c_str(), fd),
                  c.res);
        EXPECT_EQ(live.scb()->fd, fd);
        if (c.res == NO_ERR) {
            EXPECT_TRUE(mgr_io_has_socket(fd));
            EXPECT_NE(read_until(live.scb(), "]]>]]>").find("<session-id>"), std::string::npos);
        } else {
            EXPECT_TRUE(
                log.contains("\nError: certificate of server 127.0.0.1 not accepted (IP address mismatch)"))
                << log.text();
            EXPECT_FALSE(log.contains("Fall back")) << log.text();
        }
    }
}

// The handshake shares the connect deadline: a server that takes the connection and never
// answers ends the connect at it (368), without a fall-back.
TEST_F(TlsSessionTest, AHandshakeNobodyAnswersEndsAtTheConnectDeadline) {
    const Listener silent;  // connections wait in its backlog, nobody speaks
    ASSERT_TRUE(silent.ok());
    LiveSession live(46, "127.0.0.1");
    const auto start = Clock::now();
    live.mscb()->connect_deadline_ms =
        static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(start.time_since_epoch()).count()) +
        1000;
    LogCapture log(LOG_DEBUG_WARN);
    EXPECT_EQ(live.connect("127.0.0.1", silent.port(), SES_TRANSPORT_RESTCONF_TLS, true, {}, ca_->ca().cert),
              ERR_TIMEOUT_OCCURRED);
    const auto elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(900));
    EXPECT_LT(elapsed, std::chrono::seconds(5));
    EXPECT_FALSE(log.contains("Fall back")) << log.text();
    EXPECT_EQ(live.mscb()->ssl_bio, nullptr);
}

// The device's opt-in is a factory setting of its own: off unless set, never in the dump.
TEST(TlsFactory, InsecureOkIsOffByDefaultAndNotDumped) {
    tesk::RestconfSessionFactory factory(tesk::xstring("10.0.0.1"), 0);
    EXPECT_FALSE(factory.mInsecureOk);
    const std::string before = factory.dump();
    tesk::RestconfSessionFactory &same = factory.insecureOk(true).fallbackOkay(true);
    EXPECT_EQ(&same, &factory);
    EXPECT_TRUE(factory.mInsecureOk);
    EXPECT_EQ(factory.dump().find("nsecure"), std::string::npos);
    EXPECT_NE(factory.dump(), before);  // FallbackOkay is dumped, the opt-in is not
}

// The manager's I/O passes run the hello exchange over TLS: the socket in the read set, the
// read function behind the input framing, the client hello through the write function.
TEST_F(TlsSessionTest, TheIoPassesRunTheHelloExchangeOverTls) {
    auto peer = netconf_peer(ca_->server());
    ASSERT_NE(peer->port(), 0);
    LiveSession live(50, "127.0.0.1");
    ses_scb_t *scb = live.scb();
    ses_set_protocols_requested(scb, QMX_PROTO_NETCONF11);
    // The constructor's hint for a session that asks for 1.1: the hello still goes out in 1.0
    // framing, and the exchange settles on 1.1.
    ASSERT_EQ(live.session()._tlsConnect("127.0.0.1", peer->port(), SES_TRANSPORT_TLS, QMX_PROTO_NETCONF11,
                                         false, ca_->client().cert.c_str(), ca_->client().key.c_str(),
                                         ca_->ca().cert.c_str(), -2),
              NO_ERR);
    EXPECT_EQ(scb->protocol, QMX_PROTO_NETCONF10);
    {
        api_lock_t lock = api_lock();
        ASSERT_EQ(def_reg_add_scb(static_cast<uint32_t>(scb->fd), scb), NO_ERR);
        scb->state = SES_ST_HELLO_WAIT;
        ASSERT_EQ(mgr_hello_send(scb), NO_ERR);
    }
    EXPECT_TRUE(mgr_test::pass_until([&] { return scb->state != SES_ST_HELLO_WAIT; }));
    EXPECT_EQ(scb->state, SES_ST_IDLE);
    EXPECT_EQ(scb->protocol, QMX_PROTO_NETCONF11);
    EXPECT_NE(live.mscb()->agtsid, 0u);
}

// The server's chain and name: a wrong name or a foreign CA fails for good (315, the target and
// OpenSSL's reason on an error line), also with FallbackOkay; the device's opt-in accepts
// them with a warning.
TEST_F(TlsSessionTest, CertificatesThatFailVerificationAreRefusedUnlessTheDeviceOptsIn) {
    auto good = netconf_peer(ca_->server());
    auto wrong = netconf_peer(ca_->wrongName());
    auto foreign = netconf_peer(ca_->foreign());
    ASSERT_NE(good->port(), 0);
    ASSERT_NE(wrong->port(), 0);
    ASSERT_NE(foreign->port(), 0);
    struct Case {
        const char *what;
        const char *target;
        uint16_t port;
        uint32_t transport;
        bool insecure;
        status_t res;
        const char *reason;
    };
    const Case cases[] = {
        {"wrong name by address", "127.0.0.1", wrong->port(), SES_TRANSPORT_TLS, false, ERR_CONNECT_FAILED,
         "IP address mismatch"},
        {"wrong name by name", "localhost", wrong->port(), SES_TRANSPORT_TLS, false, ERR_CONNECT_FAILED,
         "hostname mismatch"},
        {"wrong name, RESTCONF with FallbackOkay", "localhost", wrong->port(), SES_TRANSPORT_RESTCONF_TLS,
         false, ERR_CONNECT_FAILED, "hostname mismatch"},
        {"foreign CA", "localhost", foreign->port(), SES_TRANSPORT_TLS, false, ERR_CONNECT_FAILED,
         "unable to get local issuer certificate"},
        {"wrong name, opted in", "localhost", wrong->port(), SES_TRANSPORT_TLS, true, NO_ERR,
         "hostname mismatch"},
        {"foreign CA, opted in", "127.0.0.1", foreign->port(), SES_TRANSPORT_TLS, true, NO_ERR,
         "unable to get local issuer certificate"},
        {"good, opted in", "127.0.0.1", good->port(), SES_TRANSPORT_TLS, true, NO_ERR, nullptr},
    };
    uint32_t sid = 60;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LiveSession live(sid++, c.target, c.insecure);
        LogCapture log(LOG_DEBUG_WARN);
        EXPECT_EQ(live.connect(c.target, c.port, c.transport, true, ca_->client(), ca_->ca().cert), c.res);
        const std::string target = std::string("server ") + c.target;
        if (c.res != NO_ERR) {
            EXPECT_TRUE(
                log.contains("\nError: certificate of " + target + " not accepted (" + c.reason + ")"))
                << log.text();
            EXPECT_FALSE(log.contains("Fall back")) << log.text();
            EXPECT_EQ(live.mscb()->ssl_bio, nullptr);
            EXPECT_EQ(live.scb()->fd, -1);
            continue;
        }
        EXPECT_NE(live.mscb()->ssl_bio, nullptr);
        EXPECT_TRUE(log.contains("\nWarning: certificate verification is off for " + target)) << log.text();
        if (c.reason != nullptr) {
            EXPECT_TRUE(log.contains("\nWarning: certificate of " + target + " not verified (" + c.reason +
                                     ") force-accepted (--insecure-ok=true)"))
                << log.text();
        } else {
            EXPECT_FALSE(log.contains("force-accepted")) << log.text();
        }
        // The connection carries NETCONF: the hello arrives.
        EXPECT_NE(read_until(live.scb(), "]]>]]>").find("<hello"), std::string::npos);
    }
}

// Falling back to clear: only RESTCONF, only with FallbackOkay, only when no TLS server
// answered (a refused connect, a server answering in clear); then on port 80, with the warning.
// A trust store that is missing is the device's own fault and never falls back.
TEST_F(TlsSessionTest, OnlyAConnectionWithoutTlsServerFallsBackToClearWhenAllowed) {
    const Listener http(80);
    if (!http.ok()) {
        GTEST_SKIP() << "port 80 of 127.0.0.1 cannot be bound here";
    }
    auto plain = py_server("plain", ca_->server());
    auto closing = py_server("close", ca_->server());
    ASSERT_NE(plain->port(), 0);
    ASSERT_NE(closing->port(), 0);
    const uint16_t refused = dead_port();
    const std::string warning = "\nWarning: failed to establish secure connection with server (127.0.0.1:" +
                                std::to_string(plain->port()) + ")\n   Fall back to raw TCP connection.";
    struct Case {
        const char *what;
        uint16_t port;
        uint32_t transport;
        bool fallback;
        std::string trust;
        status_t res;
        bool clear;  // connected in clear on port 80
    };
    const Case cases[] = {
        {"answers in clear, allowed", plain->port(), SES_TRANSPORT_RESTCONF_TLS, true, ca_->ca().cert, NO_ERR,
         true},
        {"closes at once, allowed", closing->port(), SES_TRANSPORT_RESTCONF_TLS, true, ca_->ca().cert, NO_ERR,
         true},
        {"refused, allowed", refused, SES_TRANSPORT_RESTCONF_TLS, true, ca_->ca().cert, NO_ERR, true},
        {"answers in clear, not allowed", plain->port(), SES_TRANSPORT_RESTCONF_TLS, false, ca_->ca().cert,
         ERR_CONNECT_FAILED, false},
        {"NETCONF never falls back", plain->port(), SES_TRANSPORT_TLS, true, ca_->ca().cert,
         ERR_CONNECT_FAILED, false},
        {"missing trust store", plain->port(), SES_TRANSPORT_RESTCONF_TLS, true,
         tmp_.file("no-such-store.pem"), ERR_CONNECT_FAILED, false},
    };
    uint32_t sid = 70;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LiveSession live(sid++, "127.0.0.1");
        LogCapture log(LOG_DEBUG_WARN);
        EXPECT_EQ(live.connect("127.0.0.1", c.port, c.transport, c.fallback, ca_->client(), c.trust), c.res);
        const bool warned = log.contains("Fall back to raw TCP connection.");
        EXPECT_EQ(warned, c.clear) << log.text();
        if (c.port == plain->port() && warned) {
            EXPECT_TRUE(log.contains(warning)) << log.text();
        }
        if (c.clear) {
            EXPECT_TRUE(http.connected());
            EXPECT_NE(live.mscb()->ssl_bio, nullptr);
            EXPECT_EQ(live.mscb()->ssl_ctx, nullptr);
            EXPECT_EQ(live.scb()->rdfn, nullptr);  // the socket is read as it is
            EXPECT_EQ(live.scb()->protocol, QMX_PROTO_RESTCONF);
            EXPECT_EQ(live.scb()->peerport, 80);
            EXPECT_TRUE(mgr_io_has_socket(live.scb()->fd));
        } else {
            EXPECT_TRUE(
                log.contains("\nError: failed to establish secure connection with server (127.0.0.1:"))
                << log.text();
            EXPECT_EQ(live.mscb()->ssl_bio, nullptr);
            EXPECT_FALSE(http.connected());
        }
    }
    // The plain HTTP transport: the same read and write functions, over the plain connect BIO.
    LiveSession live(sid, "127.0.0.1");
    ASSERT_EQ(live.connect("127.0.0.1", plain->port(), SES_TRANSPORT_HTTP, false, {}, ""), NO_ERR);
    EXPECT_EQ(live.mscb()->ssl_ctx, nullptr);
    EXPECT_EQ(send_text(live.scb(), "GET / HTTP/1.1\r\n\r\n"), NO_ERR);
    EXPECT_EQ(read_until(live.scb(), "\r\n\r\n").rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u);
}

// HTTPS: a response longer than the read buffer leaves bytes inside OpenSSL that the socket
// no longer shows; the read-pending flag asks the next pass to read them.
TEST_F(TlsSessionTest, BytesLeftInsideTheConnectionSetTheReadPendingFlag) {
    auto https = py_server("serve", ca_->server());
    ASSERT_NE(https->port(), 0);
    LiveSession live(80, "localhost");
    ASSERT_EQ(live.connect("localhost", https->port(), SES_TRANSPORT_RESTCONF_TLS, false, {}, ca_->ca().cert),
              NO_ERR);
    ses_scb_t *scb = live.scb();
    char buf[512];
    boolean retry = FALSE;
    {
        api_lock_t lock = api_lock();
        // Nothing has come yet: the read would block, which is a retry, not a failure.
        EXPECT_EQ(Session::tlsRead(scb, buf, sizeof buf, &retry), -1);
        EXPECT_TRUE(retry);
    }
    ASSERT_EQ(send_text(scb, "GET /restconf HTTP/1.1\r\nHost: localhost\r\n\r\n"), NO_ERR);
    std::string text;
    bool pending_seen = false;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (text.size() < 9000 && Clock::now() < deadline) {
        api_lock_t lock = api_lock();
        const ssize_t n = Session::tlsRead(scb, buf, sizeof buf, &retry);
        if (n > 0) {
            text.append(buf, static_cast<size_t>(n));
            pending_seen = pending_seen || live.mscb()->read_pending;
        } else if (n == 0 || !retry) {
            break;
        }
    }
    EXPECT_EQ(text.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_GE(text.size(), 9000u);
    EXPECT_TRUE(pending_seen);
    // The server closes: the read says so with 0.
    std::string rest = read_until(scb, "never");
    EXPECT_FALSE(live.mscb()->read_pending);
    retry = TRUE;
    api_lock_t lock = api_lock();
    EXPECT_EQ(Session::tlsRead(scb, buf, sizeof buf, &retry), 0);
    EXPECT_FALSE(retry);
}

// HTTPS: what OpenSSL read ahead fills a read past the end of the record it began in, in order,
// so that the session's reader sees a full buffer and reads on rather than polling again.
TEST_F(TlsSessionTest, OneReadJoinsTheRecordsTheConnectionHoldsAlready) {
    auto https = py_server("large", ca_->server());
    ASSERT_NE(https->port(), 0);
    LiveSession live(82, "localhost");
    ASSERT_EQ(live.connect("localhost", https->port(), SES_TRANSPORT_RESTCONF_TLS, false, {}, ca_->ca().cert),
              NO_ERR);
    ses_scb_t *scb = live.scb();
    ASSERT_EQ(send_text(scb, "GET /restconf HTTP/1.1\r\nHost: localhost\r\n\r\n"), NO_ERR);
    constexpr int kBody = 61440;
    int queued = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while ((ioctl(scb->fd, FIONREAD, &queued) != 0 || queued < kBody) && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_GE(queued, kBody) << "the response did not arrive whole";
    std::vector<char> buf(40000);
    boolean retry = FALSE;
    ssize_t first = 0;
    {
        api_lock_t lock = api_lock();
        first = Session::tlsRead(scb, buf.data(), buf.size(), &retry);
    }
    ASSERT_GT(first, 0);
    EXPECT_GT(first, SSL3_RT_MAX_PLAIN_LENGTH) << "one record only";
    std::string text(buf.data(), static_cast<size_t>(first));
    text += read_until(scb, "never");
    const size_t head = text.find("\r\n\r\n");
    ASSERT_NE(head, std::string::npos);
    EXPECT_EQ(text.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    std::string body;
    for (int i = 0; i < kBody; i++) {
        body += static_cast<char>(i % 256);
    }
    EXPECT_TRUE(text.substr(head + 4) == body) << text.size() - head - 4 << " body bytes";
}

// An IPv6 address is dialled in its bracketed form and checked as an address.
TEST_F(TlsSessionTest, AnIpv6TargetIsDialledAndCheckedAsAnAddress) {
    if (!tcp_peer::have_ipv6_loopback()) {
        GTEST_SKIP() << "no IPv6 loopback address on this machine";
    }
    auto https = py_server("serve", ca_->server(), "::1");
    ASSERT_NE(https->port(), 0);
    LiveSession live(85, "::1");
    ASSERT_EQ(live.connect("::1", https->port(), SES_TRANSPORT_RESTCONF_TLS, false, {}, ca_->ca().cert),
              NO_ERR);
    ASSERT_EQ(send_text(live.scb(), "GET / HTTP/1.1\r\n\r\n"), NO_ERR);
    EXPECT_EQ(read_until(live.scb(), "200 OK").rfind("HTTP/1.1 200 OK", 0), 0u);
    // The same server under another address of the certificate's: refused for the name.
    auto wrong = py_server("serve", ca_->wrongName(), "::1");
    LiveSession other(86, "::1");
    LogCapture log(LOG_DEBUG_ERROR);
    EXPECT_EQ(other.connect("::1", wrong->port(), SES_TRANSPORT_RESTCONF_TLS, true, {}, ca_->ca().cert),
              ERR_CONNECT_FAILED);
    EXPECT_TRUE(log.contains("\nError: certificate of server ::1 not accepted (IP address mismatch)"))
        << log.text();
}

// A server that stops reading: each write returns at once and keeps the unsent rest first on
// the queue, so another thread gets the API lock meanwhile; after the send stall time-out
// without progress the write fails with 274 and the connection is shut.
TEST_F(TlsSessionTest, APeerThatStopsReadingLeavesTheApiLockFreeAndEndsWith274) {
    auto stall = py_server("stall", ca_->server());
    ASSERT_NE(stall->port(), 0);
    LiveSession live(90, "127.0.0.1");
    ASSERT_EQ(live.connect("127.0.0.1", stall->port(), SES_TRANSPORT_RESTCONF_TLS, false, {}, ca_->ca().cert),
              NO_ERR);
    qmx_set_send_stall_timeout(1);
    ses_scb_t *scb = live.scb();
    const std::string chunk(64 * 1024, 'x');
    size_t queued = 0;
    {
        api_lock_t lock = api_lock();
        for (int i = 0; i < 256; ++i) {
            ses_put_str(scb, tesk_test::X(chunk.c_str()));
        }
        ses_msg_finish_outmsg(scb);
        queued = dlq_count(&scb->outQ);
    }
    ASSERT_GT(queued, 1800u);
    LogCapture capture(LOG_DEBUG_ERROR);
    std::atomic<bool> done{false};
    std::atomic<status_t> res{NO_ERR};
    const auto start = Clock::now();
    std::thread writer([&] {
        while (res == NO_ERR && Clock::now() - start < std::chrono::seconds(20)) {
            res = Session::tlsWrite(scb);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        done = true;
    });
    auto longest_wait = Clock::duration::zero();
    uint32_t taken = 0;
    while (!done) {
        const auto before = Clock::now();
        {
            api_lock_t lock = api_lock();
            ++taken;
        }
        longest_wait = std::max(longest_wait, Clock::now() - before);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    writer.join();
    const auto elapsed = Clock::now() - start;
    EXPECT_EQ(res.load(), ERR_OPERATION_FAILED);
    EXPECT_GT(taken, 50u);
    EXPECT_LT(longest_wait, std::chrono::milliseconds(500));
    EXPECT_GE(elapsed, std::chrono::seconds(1));
    EXPECT_LT(elapsed, std::chrono::seconds(10));
    const size_t left = dlq_count(&scb->outQ);
    EXPECT_LT(left, queued);  // what the socket took went out
    EXPECT_GT(left, 0u);      // the rest stayed queued
    EXPECT_TRUE(scb->output_error);
    EXPECT_TRUE(capture.contains("\napi-session: TLS write stalled on session 90")) << capture.text();
    qmx_set_send_stall_timeout(QMX_DEF_SEND_STALL_TIMEOUT);
}

// A Session without blocks, or closed, is refused before anything is built.
TEST_F(TlsSessionTest, SessionsWithoutBlocksAreRefused) {
    const Session none;
    LogCapture log(LOG_DEBUG_ERROR);
    EXPECT_EQ(
        none._tlsConnect("127.0.0.1", 6513, SES_TRANSPORT_TLS, QMX_PROTO_NETCONF10, false, "", "", "", -2),
        ERR_OPERATION_FAILED);
    EXPECT_TRUE(log.contains("\nError: failed to get SCB")) << log.text();
    LiveSession live(95, "127.0.0.1");
    live.session()._markClosed();
    EXPECT_EQ(live.connect("127.0.0.1", dead_port(), SES_TRANSPORT_RESTCONF_TLS, true, {}, ""),
              ERR_OPERATION_FAILED);
    EXPECT_EQ(mgr_io_socket_count(), 0u);
    char buf[16];
    boolean retry = TRUE;
    EXPECT_EQ(Session::tlsRead(nullptr, buf, sizeof buf, &retry), -1);
    EXPECT_EQ(Session::tlsWrite(nullptr), ERR_OPERATION_FAILED);
    // The manager's bridges forward to them.
    EXPECT_EQ(mgr_ses_tls_read(nullptr, buf, sizeof buf, &retry), -1);
    EXPECT_EQ(mgr_ses_tls_write(live.scb()), ERR_OPERATION_FAILED);
}

}  // namespace
