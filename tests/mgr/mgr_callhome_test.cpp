// The Call Home listener inside the I/O pass: start, stop, a second start, failed starts that
// keep the started mark until stop; peers over IPv4, IPv6 and a dual-stack wildcard reaching the
// handler with their address and the kind of the listener; a handler installed late; a handler
// that refuses. And the NETCONF test peer calling home (libnetconf2's Call Home dispatch): over
// SSH a Session built on each accepted socket reads the hello, a FALSE handler's close makes
// the peer try again, and a device whose host key changed is refused with 317; over TLS each
// accepted socket carries a verified TLS session with the hello (certificates made by openssl).
// A device that calls and never speaks holds no lock while its Session's set-up waits.

#include "mgr_callhome.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api-factory.h"
#include "api-session.h"
#include "cap.h"
#include "mgr/api_test_util.h"
#include "mgr_io.h"
#include "qmxmod.h"
#include "ses.h"
#include "ses_msg_out.h"
#include "support/facade.h"
#include "support/netconf_peer_ssh.h"
#include "support/run_program.h"
#include "support/sshd_peer.h"
#include "support/test_ca.h"
#include "support/test_util.h"

namespace {

using api_test::failure_of;
using tesk::GenericSessionFactory;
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

constexpr uint16_t NETCONF_BITS = (1u << 0) | (1u << 1);
constexpr const char *PEER_PASSWORD = "ch-s3cret";

// What the handler was given, and what it does with it.
struct Call {
    int32_t fd;
    std::string peer;
    uint32_t kind;
};

enum class Answer { Keep, Refuse, Session, NestedPass };

// Sockets kept (Answer::Keep) are the test's to close.
struct HandlerState {
    Answer answer = Answer::Keep;
    std::vector<Call> calls;
    std::vector<Session> sessions;  // Answer::Session: the Sessions built, in order
    std::vector<std::pair<status_t, std::string>> outcomes;
    size_t nested_calls_seen = 0;  // Answer::NestedPass: calls when its own passes ended
    std::string tls_dir;           // Answer::Session over TLS: the folder of ca.pem and client.pem/.key
    std::chrono::seconds connect_timeout{0};  // Answer::Session: the factory's, when not 0
    std::vector<Clock::duration> took;        // Answer::Session: how long each handler ran
};
HandlerState handled;
// Handlers that began and ended, for a test thread that watches another thread run them.
std::atomic<int> handlers_begun{0};
std::atomic<int> handlers_ended{0};

boolean handler(int32_t fd, const char *peer, uint32_t kind, boolean *logged) {
    ++handlers_begun;
    const auto start = Clock::now();
    struct Ended {
        ~Ended() { ++handlers_ended; }
    } ended;
    handled.calls.push_back(Call{fd, peer, kind});
    *logged = TRUE;
    switch (handled.answer) {
        case Answer::Keep:
            return TRUE;
        case Answer::Refuse:
            return FALSE;
        case Answer::NestedPass:
            for (int i = 0; i < 20; ++i) {
                mgr_io_result_t result{};
                mgr_io_pass(TRUE, &result);
            }
            handled.nested_calls_seen = handled.calls.size();
            return TRUE;
        case Answer::Session:
            break;
    }
    const bool tls = kind == MGR_CALLHOME_TLS;
    GenericSessionFactory f(NETCONF_BITS, xstring(peer), 0, xstring(tls ? "tls" : "ssh"));
    f.username(xstring("tester")).password(xstring(PEER_PASSWORD)).callhomeFd(fd);
    if (handled.connect_timeout.count() != 0) {
        f.mConnectTimeout = handled.connect_timeout;
    }
    if (tls) {
        f.sslCertificateFile(handled.tls_dir + "/client.pem")
            .sslKeyFile(handled.tls_dir + "/client.key")
            .sslTrustStoreFile(handled.tls_dir + "/ca.pem");
    }
    Session session;
    handled.outcomes.push_back(failure_of([&] { session = Session(f); }));
    handled.sessions.push_back(session);
    handled.took.push_back(Clock::now() - start);
    // The socket went to the Session's blocks, which close it however the set-up ended.
    return TRUE;
}

// A TCP client of one family connected to the address and port; -1 when it cannot connect.
int connect_to(const char *address, uint16_t port) {
    const bool v6 = std::string(address).find(':') != std::string::npos;
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage addr{};
    socklen_t len = 0;
    if (v6) {
        auto &a6 = reinterpret_cast<sockaddr_in6 &>(addr);
        a6.sin6_family = AF_INET6;
        a6.sin6_port = htons(port);
        inet_pton(AF_INET6, address, &a6.sin6_addr);
        len = sizeof(a6);
    } else {
        auto &a4 = reinterpret_cast<sockaddr_in &>(addr);
        a4.sin_family = AF_INET;
        a4.sin_port = htons(port);
        inet_pton(AF_INET, address, &a4.sin_addr);
        len = sizeof(a4);
    }
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&addr), len) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool ipv6_loopback_works() {
    const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return ok;
}

// Two distinct ports free on 127.0.0.1 now.
std::pair<uint16_t, uint16_t> two_ports() {
    const uint16_t a = tesk_test::free_local_port();
    uint16_t b = tesk_test::free_local_port();
    while (b == a) {
        b = tesk_test::free_local_port();
    }
    return {a, b};
}

uint32_t open_descriptors() {
    uint32_t count = 0;
    if (DIR *dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir) != nullptr) {
            ++count;
        }
        ::closedir(dir);
    }
    return count;
}

// The first line the program prints from now on, within the time limit; "" when none came.
std::string next_line(int fd, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::string line;
    const auto deadline = Clock::now() + limit;
    char c = 0;
    while (Clock::now() < deadline) {
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, 50) == 1) {
            if (::read(fd, &c, 1) != 1) {
                break;
            }
            if (c == '\n') {
                return line;
            }
            line += c;
        }
    }
    return "";
}

// Runs I/O passes until the condition holds or the time is up; whether it holds.
bool pass_until(const std::function<bool()> &done,
                std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline) {
            return false;
        }
        mgr_io_result_t result{};
        mgr_io_pass(TRUE, &result);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The Session came back with the hello exchange done: connected, with the device's session id
// and its NETCONF 1.1 capability.
void expect_hello_done(const Session &session) {
    EXPECT_TRUE(session.isValid());
    EXPECT_GT(session.serverSessionId(), 0u);
    EXPECT_TRUE(session.hasStdCapability(CAP_STDID_V11));
}

sockaddr_storage local_address(int32_t fd) {
    sockaddr_storage addr{};
    socklen_t len = sizeof(addr);
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len), 0);
    return addr;
}

class CallHome : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = std::make_unique<tesk_test::EnvGuard>("HOME", dir_.str().c_str());
        const std::string modules = (tesk_test::source_root() / "netconf" / "modules").string();
        modpath_ = std::make_unique<tesk_test::EnvGuard>("DARAREZ_MODPATH", modules.c_str());
        ASSERT_TRUE(tesk_test::facade_start(false));
        started_ = true;
        work_ = dir_.file("work");
        ASSERT_EQ(::mkdir(work_.c_str(), 0700), 0);
        ASSERT_EQ(qmxmod_set_teskdir(work_.c_str()), NO_ERR);
        handled = HandlerState{};
    }
    void TearDown() override {
        handled = HandlerState{};
        mgr_callhome_stop();
        if (started_) {
            tesk_test::facade_stop();
        }
    }

    TempDir dir_;
    std::unique_ptr<tesk_test::EnvGuard> home_;
    std::unique_ptr<tesk_test::EnvGuard> modpath_;
    bool started_ = false;
    std::string work_;
};

TEST_F(CallHome, StartListensOnBothPortsUntilStopAndASecondStartIsRefused) {
    const auto [ssh_port, tls_port] = two_ports();
    ASSERT_EQ(mgr_callhome_start("127.0.0.1", ssh_port, tls_port), NO_ERR);
    EXPECT_TRUE(mgr_callhome_started());
    EXPECT_STREQ(mgr_callhome_address(), "127.0.0.1");
    const int32_t ssh_fd = mgr_callhome_ssh_fd();
    const int32_t tls_fd = mgr_callhome_tls_fd();
    for (const auto &[fd, port] : {std::pair{ssh_fd, ssh_port}, std::pair{tls_fd, tls_port}}) {
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(mgr_io_has_socket(fd));
        const sockaddr_storage addr = local_address(fd);
        ASSERT_EQ(addr.ss_family, AF_INET);
        EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in &>(addr).sin_port), port);
        EXPECT_EQ(ntohl(reinterpret_cast<const sockaddr_in &>(addr).sin_addr.s_addr), INADDR_LOOPBACK);
    }
    EXPECT_EQ(mgr_callhome_start("127.0.0.1", ssh_port, tls_port), ERR_INT_WRONG_INIT_SEQUENCE);
    EXPECT_EQ(mgr_callhome_ssh_fd(), ssh_fd);  // the running listener is untouched

    // A connection we accepted and closed first lingers in TIME_WAIT on the listener's port;
    // a new start on the same ports still binds.
    // The waiting caller's pass accepts too, and says so.
    mgr_callhome_set_handler(handler);
    const int client = connect_to("127.0.0.1", ssh_port);
    ASSERT_GE(client, 0);
    boolean first = TRUE;
    boolean logged = FALSE;
    boolean accepted = FALSE;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!accepted && Clock::now() < deadline) {
        EXPECT_TRUE(mgr_io_process_timeout(0, &first, &logged, &accepted));
    }
    EXPECT_TRUE(accepted);
    EXPECT_TRUE(logged);
    ASSERT_EQ(handled.calls.size(), 1u);
    EXPECT_EQ(handled.calls[0].kind, MGR_CALLHOME_SSH);
    ::close(handled.calls[0].fd);
    handled.calls.clear();
    char byte = 0;
    EXPECT_EQ(::recv(client, &byte, 1, 0), 0);
    ::close(client);

    mgr_callhome_stop();
    EXPECT_FALSE(mgr_callhome_started());
    EXPECT_STREQ(mgr_callhome_address(), "");
    EXPECT_EQ(mgr_callhome_ssh_fd(), -1);
    EXPECT_EQ(mgr_callhome_tls_fd(), -1);
    EXPECT_FALSE(mgr_io_has_socket(ssh_fd));
    EXPECT_FALSE(mgr_io_has_socket(tls_fd));
    EXPECT_LT(connect_to("127.0.0.1", ssh_port), 0);  // nobody listens any more
    ASSERT_EQ(mgr_callhome_start("127.0.0.1", ssh_port, tls_port), NO_ERR);
}

TEST_F(CallHome, AFailedStartClosesItsSocketsAndStaysStartedUntilStop) {
    const auto [p1, p2] = two_ports();
    struct Case {
        const char *what;
        const char *address;
        uint16_t ssh_port;
        uint16_t tls_port;
        status_t status;
    };
    const Case cases[] = {
        {"SSH port 0", "127.0.0.1", 0, p2, ERR_INVALID_VALUE},
        {"TLS port 0, after the SSH socket", "127.0.0.1", p1, 0, ERR_INVALID_VALUE},
        {"not an address", "no.such.address", p1, p2, ERR_INVALID_VALUE},
        {"not IPv6 text", "fe80::zz", p1, p2, ERR_INVALID_VALUE},
        {"both on one port", "127.0.0.1", p1, p1, ERR_OPERATION_FAILED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t descriptors = open_descriptors();
        const uint32_t read_set = mgr_io_socket_count();
        EXPECT_EQ(mgr_callhome_start(c.address, c.ssh_port, c.tls_port), c.status);
        EXPECT_TRUE(mgr_callhome_started());
        EXPECT_EQ(mgr_callhome_ssh_fd(), -1);
        EXPECT_EQ(mgr_callhome_tls_fd(), -1);
        EXPECT_EQ(open_descriptors(), descriptors);
        EXPECT_EQ(mgr_io_socket_count(), read_set);
        EXPECT_EQ(mgr_callhome_start("127.0.0.1", p1, p2), ERR_INT_WRONG_INIT_SEQUENCE);
        mgr_callhome_stop();
        EXPECT_FALSE(mgr_callhome_started());
    }
    EXPECT_EQ(mgr_callhome_start("127.0.0.1", p1, p2), NO_ERR);
}

TEST_F(CallHome, PeersReachTheHandlerWithTheirAddressAndTheListenersKind) {
    const bool v6 = ipv6_loopback_works();
    struct Case {
        const char *listen;
        const char *from;
        const char *peer;  // as the handler gets it
        const char *family;
    };
    const Case cases[] = {
        {"127.0.0.1", "127.0.0.1", "127.0.0.1", "IPv4"},
        {"0.0.0.0", "127.0.0.1", "127.0.0.1", "IPv4"},  // IPv4-mapped on the "::" socket
        {"0.0.0.0", "::1", "::1", "IPv6"},
        {"::1", "::1", "::1", "IPv6"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.listen) + " from " + c.from);
        if (!v6 && (std::string(c.listen) != "127.0.0.1" || std::string(c.from) != "127.0.0.1")) {
            continue;  // no IPv6 stack here; the IPv4 wildcard is then what "0.0.0.0" binds
        }
        const auto [ssh_port, tls_port] = two_ports();
        ASSERT_EQ(mgr_callhome_start(c.listen, ssh_port, tls_port), NO_ERR);
        mgr_callhome_set_accept_fn(handler);
        if (std::string(c.listen) == "0.0.0.0") {
            const sockaddr_storage addr = local_address(mgr_callhome_ssh_fd());
            ASSERT_EQ(addr.ss_family, AF_INET6);
            EXPECT_TRUE(IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6 &>(addr).sin6_addr));
        }
        // Both connections wait; one pass accepts one of them and ends its scan there.
        const int to_ssh = connect_to(c.from, ssh_port);
        const int to_tls = connect_to(c.from, tls_port);
        ASSERT_GE(to_ssh, 0);
        ASSERT_GE(to_tls, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        LogCapture capture(LOG_DEBUG_DEBUG2);
        mgr_io_result_t result{};
        mgr_io_pass(TRUE, &result);
        EXPECT_EQ(handled.calls.size(), 1u);
        ASSERT_TRUE(pass_until([] { return handled.calls.size() == 2; }));
        EXPECT_TRUE(capture.contains(std::string("Handle ") + c.family + " CallHome Accept from " + c.peer))
            << capture.text();
        uint32_t kinds = 0;
        for (const Call &call : handled.calls) {
            EXPECT_EQ(call.peer, c.peer);
            kinds |= 1u << call.kind;
            EXPECT_TRUE(capture.contains("Callhome Accepted on FD " + std::to_string(call.fd)));
            // The accepted socket is the other end of the client's connection.
            const int client = call.kind == MGR_CALLHOME_SSH ? to_ssh : to_tls;
            ASSERT_EQ(::send(client, "k", 1, MSG_NOSIGNAL), 1);
            char byte = 0;
            EXPECT_EQ(::recv(call.fd, &byte, 1, 0), 1);
            ::close(call.fd);
        }
        EXPECT_EQ(kinds, (1u << MGR_CALLHOME_SSH) | (1u << MGR_CALLHOME_TLS));
        handled.calls.clear();
        ::close(to_ssh);
        ::close(to_tls);
        mgr_callhome_stop();
    }
}

TEST_F(CallHome, WithoutAHandlerTheConnectionWaitsAndAFalseHandlerClosesIt) {
    const auto [ssh_port, tls_port] = two_ports();
    mgr_callhome_set_handler(handler);  // not started: not kept
    ASSERT_EQ(mgr_callhome_start("127.0.0.1", ssh_port, tls_port), NO_ERR);
    const int client = connect_to("127.0.0.1", tls_port);
    ASSERT_GE(client, 0);
    {
        LogCapture capture(LOG_DEBUG_DEBUG);
        ASSERT_TRUE(pass_until(
            [&] {
                return capture.contains("No Callhome handler: Drop TCP connection on FD " +
                                        std::to_string(mgr_callhome_tls_fd()));
            },
            std::chrono::seconds(5)));
    }
    EXPECT_TRUE(handled.calls.empty());

    handled.answer = Answer::Refuse;
    mgr_callhome_set_handler(handler);
    LogCapture capture(LOG_DEBUG_DEBUG);
    ASSERT_TRUE(pass_until([] { return !handled.calls.empty(); }));
    ASSERT_EQ(handled.calls.size(), 1u);
    EXPECT_EQ(handled.calls[0].kind, MGR_CALLHOME_TLS);
    EXPECT_TRUE(capture.contains("Callhome Not Accepted: closing FD " + std::to_string(handled.calls[0].fd)))
        << capture.text();
    // The client sees the close at once.
    pollfd pfd{client, POLLIN, 0};
    ASSERT_EQ(::poll(&pfd, 1, 2000), 1);
    char byte = 0;
    EXPECT_EQ(::recv(client, &byte, 1, 0), 0);
    ::close(client);
}

// A handler that runs passes of its own (as a Session waiting for its hello does) is not
// entered again from them: a second connection waits for the next outer pass.
TEST_F(CallHome, PassesRunByTheHandlerLeaveTheNextConnectionWaiting) {
    const auto [ssh_port, tls_port] = two_ports();
    ASSERT_EQ(mgr_callhome_start("127.0.0.1", ssh_port, tls_port), NO_ERR);
    mgr_callhome_set_handler(handler);
    handled.answer = Answer::NestedPass;
    const int first = connect_to("127.0.0.1", ssh_port);
    const int second = connect_to("127.0.0.1", tls_port);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(pass_until([] { return handled.calls.size() == 1; }));
    EXPECT_EQ(handled.nested_calls_seen, 1u);
    ASSERT_TRUE(pass_until([] { return handled.calls.size() == 2; }));
    EXPECT_EQ(handled.nested_calls_seen, 2u);
    for (const Call &call : handled.calls) {
        ::close(call.fd);
    }
    ::close(first);
    ::close(second);
}

// The NETCONF test peer calling home over SSH to our listener on 127.0.0.1.
struct CallHomePeer : tesk_test::PeerProcess {
    CallHomePeer(const TempDir &dir, const std::string &key, uint16_t port, int sessions)
        : PeerProcess(
              {PEER, "--yang", tesk_test::ietf_collection_dir().string(), "--data", dir.file("config.xml"),
               "--callhome", std::to_string(port), "--hostkey", key, "--user", "tester", "--password",
               PEER_PASSWORD, "--sessions", std::to_string(sessions), "--lifetime", "60"},
              false) {}
};

// The NETCONF test peer calling home over TLS, with a CA, a server certificate for 127.0.0.1
// and a client certificate named "tester" made by openssl.
struct CallHomeTlsPeer : tesk_test::PeerProcess {
    CallHomeTlsPeer(const TempDir &dir, uint16_t port, int sessions)
        : PeerProcess(arguments(dir, port, sessions), false) {}
    static std::vector<std::string> arguments(const TempDir &dir, uint16_t port, int sessions) {
        const std::string ctn = tesk_test::ctn_fingerprint(dir.file("client.pem"));
        if (ctn.empty()) {
            return {};
        }
        return {PEER,
                "--yang",
                tesk_test::ietf_collection_dir().string(),
                "--data",
                dir.file("config.xml"),
                "--callhome-tls",
                std::to_string(port),
                "--cert",
                dir.file("server.pem"),
                "--key",
                dir.file("server.key"),
                "--ca",
                dir.file("ca.pem"),
                "--ctn",
                ctn,
                "--sessions",
                std::to_string(sessions),
                "--lifetime",
                "60"};
    }
};

// A CA, a server certificate (localhost, 127.0.0.1) and a client certificate ("tester"), P-256
// keys, in the folder; false when openssl fails.
bool make_certificates(const TempDir &dir) {
    const auto run = [](const std::vector<std::string> &args) { return tesk_test::run_program(args) == 0; };
    const std::string ca = dir.file("ca.pem");
    const std::string ca_key = dir.file("ca.key");
    tesk_test::write_file(dir.file("server.ext"), "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
    const auto request = [&](const std::string &name, const std::string &subject) {
        return run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", dir.file(name + ".key"), "-out", dir.file(name + ".csr"), "-subj", subject});
    };
    const auto sign = [&](const std::string &name, bool with_ext) {
        std::vector<std::string> args = {"openssl",
                                         "x509",
                                         "-req",
                                         "-in",
                                         dir.file(name + ".csr"),
                                         "-CA",
                                         ca,
                                         "-CAkey",
                                         ca_key,
                                         "-CAcreateserial",
                                         "-out",
                                         dir.file(name + ".pem"),
                                         "-days",
                                         "2"};
        if (with_ext) {
            args.insert(args.end(), {"-extfile", dir.file("server.ext")});
        }
        return run(args);
    };
    return run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                "-nodes", "-keyout", ca_key, "-out", ca, "-subj", "/CN=tesk-test-ca", "-days", "2"}) &&
           request("server", "/CN=localhost") && sign("server", true) && request("client", "/CN=tester") &&
           sign("client", false);
}

class CallHomeFromPeer : public CallHome {
protected:
    void SetUp() override {
        if (*PEER == '\0') {
            GTEST_SKIP() << "the NETCONF test peer is not built";
        }
        CallHome::SetUp();
        tesk_test::write_file(dir_.file("config.xml"), "<top xmlns=\"urn:example:top\"><name>a</name></top>");
        ASSERT_TRUE(tesk_test::make_ecdsa_key(dir_.file("key1.pem")));
        ASSERT_TRUE(tesk_test::make_ecdsa_key(dir_.file("key2.pem")));
        std::tie(ssh_port_, tls_port_) = two_ports();
        ASSERT_EQ(mgr_callhome_start("127.0.0.1", ssh_port_, tls_port_), NO_ERR);
        mgr_callhome_set_handler(handler);
    }
    // The SHA256 fingerprint of a PEM host key's public half.
    std::string fingerprint(const std::string &pem) {
        const auto pub = tesk_test::run_program_output({"ssh-keygen", "-y", "-f", pem});
        if (!pub || pub->status != 0) {
            return "";
        }
        tesk_test::write_file(pem + ".pub", pub->out);
        return tesk_test::ssh_key_fingerprint(pem + ".pub");
    }
    void TearDown() override {
        handled.sessions.clear();
        CallHome::TearDown();
    }
    uint16_t ssh_port_ = 0;
    uint16_t tls_port_ = 0;
};

TEST_F(CallHomeFromPeer, EachCallGivesASessionThatReadsTheHello) {
    handled.answer = Answer::Session;
    CallHomePeer peer(dir_, dir_.file("key1.pem"), ssh_port_, 2);
    ASSERT_TRUE(peer.started());
    for (size_t n = 1; n <= 2; ++n) {
        SCOPED_TRACE("call " + std::to_string(n));
        LogCapture capture(LOG_DEBUG_DEBUG4);
        ASSERT_TRUE(pass_until([&] { return handled.calls.size() == n; }, std::chrono::seconds(20)));
        const Call &call = handled.calls.back();
        EXPECT_EQ(call.kind, MGR_CALLHOME_SSH);
        EXPECT_EQ(call.peer, "127.0.0.1");
        ASSERT_EQ(handled.outcomes.back().first, NO_ERR) << handled.outcomes.back().second << capture.text();
        const Session &session = handled.sessions.back();
        EXPECT_EQ(session.data()->scb->fd, call.fd);
        EXPECT_TRUE(session.data()->scb->callhome);
        expect_hello_done(session);
        EXPECT_EQ(next_line(peer.out()), "session " + std::to_string(n));
        EXPECT_FALSE(capture.contains(PEER_PASSWORD)) << "a password reached the log";
        // Ending the session lets the device call again.
        handled.sessions.back() = Session();
    }
    // The key is kept for the address, not for the device's source port of the day.
    const std::string known = tesk_test::read_file(work_ + "/known_hosts");
    EXPECT_EQ(known.rfind("[127.0.0.1]:830 ecdsa-sha2-nistp256 ", 0), 0u) << known;
    EXPECT_EQ(known.find('\n'), known.size() - 1) << known;
}

TEST_F(CallHomeFromPeer, AFalseHandlerClosesTheSocketAndThePeerCallsAgain) {
    handled.answer = Answer::Refuse;
    CallHomePeer peer(dir_, dir_.file("key1.pem"), ssh_port_, 1);
    ASSERT_TRUE(peer.started());
    ASSERT_TRUE(pass_until([] { return handled.calls.size() == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(handled.calls[0].kind, MGR_CALLHOME_SSH);
    EXPECT_EQ(handled.calls[0].peer, "127.0.0.1");
    // The device's SSH handshake ends on our close, not on its own time-out, and it calls again.
    const auto refused = Clock::now();
    EXPECT_EQ(next_line(peer.out(), std::chrono::seconds(5)), "call home failed");
    EXPECT_LT(Clock::now() - refused, std::chrono::seconds(5));
    handled.answer = Answer::Session;
    ASSERT_TRUE(pass_until([] { return handled.calls.size() == 2; }, std::chrono::seconds(20)));
    EXPECT_EQ(handled.calls[1].peer, "127.0.0.1");
    ASSERT_EQ(handled.outcomes.size(), 1u);
    ASSERT_EQ(handled.outcomes[0].first, NO_ERR) << handled.outcomes[0].second;
    expect_hello_done(handled.sessions[0]);
    EXPECT_EQ(next_line(peer.out()), "session 1");
}

TEST_F(CallHomeFromPeer, ADeviceWhoseHostKeyChangedIsRefusedNamingHostAndKey) {
    handled.answer = Answer::Session;
    {
        CallHomePeer first(dir_, dir_.file("key1.pem"), ssh_port_, 1);
        ASSERT_TRUE(first.started());
        ASSERT_TRUE(pass_until([] { return handled.calls.size() == 1; }, std::chrono::seconds(20)));
        ASSERT_EQ(handled.outcomes[0].first, NO_ERR) << handled.outcomes[0].second;
        expect_hello_done(handled.sessions[0]);
        EXPECT_EQ(next_line(first.out()), "session 1");
        handled.sessions.clear();
    }
    // A call the first device began before it stopped is taken and fails now, not later.
    const auto drain_until = Clock::now() + std::chrono::milliseconds(300);
    pass_until([&] { return Clock::now() > drain_until; });
    const size_t before = handled.outcomes.size();
    const std::string recorded = tesk_test::read_file(work_ + "/known_hosts");
    const std::string fpr = fingerprint(dir_.file("key2.pem"));
    ASSERT_FALSE(fpr.empty());
    CallHomePeer second(dir_, dir_.file("key2.pem"), ssh_port_, 1);
    ASSERT_TRUE(second.started());
    LogCapture capture(LOG_DEBUG_DEBUG4);
    ASSERT_TRUE(pass_until([&] { return handled.outcomes.size() > before; }, std::chrono::seconds(20)));
    const auto &[status, text] = handled.outcomes[before];
    EXPECT_EQ(status, ERR_SESSION_FAILED);
    EXPECT_NE(text.find("host key of 127.0.0.1 port 830"), std::string::npos) << text;
    EXPECT_NE(text.find(fpr), std::string::npos) << text;
    EXPECT_NE(capture.text().find(fpr), std::string::npos) << capture.text();
    EXPECT_FALSE(capture.contains(PEER_PASSWORD));
    EXPECT_EQ(tesk_test::read_file(work_ + "/known_hosts"), recorded);
    EXPECT_EQ(handled.calls.back().peer, "127.0.0.1");
    // The device sees the connection end before any login.
    EXPECT_EQ(next_line(second.out()), "call home failed");
}

}  // namespace

namespace {

TEST_F(CallHomeFromPeer, EachCallOverTlsComesWithKindTwoAndAVerifiedHello) {
    ASSERT_TRUE(make_certificates(dir_));
    handled.answer = Answer::Session;
    handled.tls_dir = dir_.str();
    CallHomeTlsPeer peer(dir_, tls_port_, 2);
    ASSERT_TRUE(peer.started());
    for (size_t n = 1; n <= 2; ++n) {
        SCOPED_TRACE("call " + std::to_string(n));
        ASSERT_TRUE(pass_until([&] { return handled.calls.size() == n; }, std::chrono::seconds(20)));
        const Call call = handled.calls.back();
        EXPECT_EQ(call.kind, MGR_CALLHOME_TLS);
        EXPECT_EQ(call.peer, "127.0.0.1");
        // The device's certificate was checked against the CA and its address, ours offered.
        ASSERT_EQ(handled.outcomes.back().first, NO_ERR) << handled.outcomes.back().second;
        const Session &session = handled.sessions.back();
        EXPECT_EQ(session.data()->scb->fd, call.fd);
        EXPECT_EQ(session.data()->scb->transport, SES_TRANSPORT_TLS);
        expect_hello_done(session);
        EXPECT_EQ(next_line(peer.out()), "session " + std::to_string(n));
        // Ending the session lets the device call again.
        handled.sessions.back() = Session();
    }
}

// A device that calls and then says nothing: the Session the handler builds waits out its
// connect time-out, and no more, with no API lock held, so another Session's round trips go on
// over the passes of another thread meanwhile (two threads run passes, as the engine's I/O
// thread and a waiting caller do; the one that takes the call runs the handler).
TEST_F(CallHomeFromPeer, ADeviceThatCallsAndNeverSpeaksStallsNoOtherSession) {
    handled.answer = Answer::Session;
    handled.connect_timeout = std::chrono::seconds(3);
    tesk_test::PeerSshEndpoint server(dir_, PEER_PASSWORD);
    ASSERT_NE(server.port(), 0);
    GenericSessionFactory f(NETCONF_BITS, xstring("127.0.0.1"), server.port(), xstring("ssh"));
    f.username(xstring("tester")).password(xstring(PEER_PASSWORD));
    Session other;
    const auto [status, text] = failure_of([&] { other = Session(f); });
    ASSERT_EQ(status, NO_ERR) << text;
    const auto round_trip = [&] { return api_test::timed_get_config(other); };
    std::atomic<bool> stop{false};
    std::vector<std::thread> passes;
    for (int i = 0; i < 2; ++i) {
        passes.emplace_back([&] {
            while (!stop) {
                mgr_io_result_t result{};
                mgr_io_pass(TRUE, &result);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    round_trip();
    const int begun = handlers_begun;
    const int ended = handlers_ended;
    const int device = connect_to("127.0.0.1", ssh_port_);
    ASSERT_GE(device, 0);
    auto longest = Clock::duration::zero();
    int trips = 0;  // while the handler waited
    const auto limit = Clock::now() + std::chrono::seconds(10);
    while ((handlers_begun == begun || handlers_ended == ended) && Clock::now() < limit) {
        if (handlers_begun != begun) {
            longest = std::max(longest, round_trip());
            ++trips;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    stop = true;
    for (std::thread &thread : passes) {
        thread.join();
    }
    ::close(device);
    ASSERT_EQ(handled.outcomes.size(), 1u);
    EXPECT_EQ(handled.outcomes[0].first, ERR_TIMEOUT_OCCURRED) << handled.outcomes[0].second;
    EXPECT_GE(handled.took[0], std::chrono::milliseconds(2900));
    EXPECT_LT(handled.took[0], std::chrono::milliseconds(3600));
    EXPECT_GT(trips, 1);
    EXPECT_LT(longest, std::chrono::milliseconds(500));
}

}  // namespace
