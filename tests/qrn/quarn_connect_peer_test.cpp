// The connect command as a user types it on the engine's default Session, against the NETCONF
// test peer over SSH with the engine's I/O thread running: the report after the hello, the
// refusals before any network activity, close-session back to idle, auto-reconnect counting its
// attempts once the peer is gone, another Session's request answered while a connect waits on a
// port that never answers, and a saved session whose device names NETCONF over TLS.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "api-factory.h"
#include "api-session.h"
#include "device_cfg.h"
#include "mgr/api_test_util.h"
#include "mgr/engine_home.h"
#include "mgr_conn_settings.h"
#include "mgr_ses.h"
#include "quarn_connect.h"
#include "quarn_rawline.h"
#include "server_cb.h"
#include "session_cb.h"
#include "session_cfg.h"
#include "support/engine_log.h"
#include "support/facade.h"
#include "support/netconf_peer_ssh.h"
#include "support/test_ca.h"
#include "support/test_util.h"
#include "user_cfg.h"

namespace {

using api_test::failure_of;
using tesk::NetconfSessionFactory;
using tesk::Session;
using tesk::xstring;
using LogCapture = tesk_test::EngineLogCapture;
using tesk_test::TempDir;

const char *PASSWORD = "conn-Peer-5";

class ConnectPeer : public ::testing::Test {
protected:
    void SetUp() override {
        if (*tesk_test::NETCONF_PEER == '\0') {
            GTEST_SKIP() << "the NETCONF test peer was not built";
        }
        engine_ = std::make_unique<tesk_test::EngineHome>(dir_, true);
        ASSERT_TRUE(engine_->ok());
        tesk_test::write_file(dir_.file("config.xml"),
                              "<top xmlns=\"urn:example:top\"><name>conn-data</name></top>");
        peer_ = std::make_unique<tesk_test::PeerSshEndpoint>(dir_, PASSWORD,
                                                             std::vector<std::string>{"--sessions", "4"});
        ASSERT_NE(peer_->port(), 0);
        default_ = Session::defaultSession();
    }
    void TearDown() override {
        default_ = Session();
        peer_.reset();
        engine_.reset();
    }
    std::string connect_line(uint16_t port) const {
        return "connect server=127.0.0.1 user=tester password=" + std::string(PASSWORD) +
               " ncport=" + std::to_string(port);
    }
    status_t run(const std::string &line) {
        return failure_of([&] { default_.rawCommand(xstring(line)); }).first;
    }
    session_cb_t *record() {
        auto lock = api_lock();
        return find_session_cb(get_default_server_cb(), tesk_test::X("default"));
    }
    mgr_io_state_t state() {
        auto lock = api_lock();
        return session_cb_get_state(find_session_cb(get_default_server_cb(), tesk_test::X("default")));
    }
    uint32_t sid() {
        auto lock = api_lock();
        return find_session_cb(get_default_server_cb(), tesk_test::X("default"))->mgr_sid;
    }
    // Waits until the named record's connection report is out (the pass after the hello prints
    // it, or the first idle step when the server names a YANG library content-id).
    bool wait_reported(const char *name) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            {
                auto lock = api_lock();
                const session_cb_t *rec = find_session_cb(get_default_server_cb(), tesk_test::X(name));
                if (rec && rec->connect_reported) {
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Waits until the record is in the state, at most the time given.
    bool wait_state(mgr_io_state_t wanted, std::chrono::milliseconds most) {
        const auto end = std::chrono::steady_clock::now() + most;
        while (std::chrono::steady_clock::now() < end) {
            if (state() == wanted) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return state() == wanted;
    }
    TempDir dir_;
    std::unique_ptr<tesk_test::EngineHome> engine_;
    std::unique_ptr<tesk_test::PeerSshEndpoint> peer_;
    Session default_;
};

// The report after the hello: who is connected where, and the protocol spoken; the password
// never reaches the debug dump of the parameters.
TEST_F(ConnectPeer, ConnectReportsTheSessionAndHidesThePassword) {
    LogCapture log(LOG_DEBUG_DEBUG);
    ASSERT_EQ(run(connect_line(peer_->port())), NO_ERR) << log.text();
    ASSERT_TRUE(wait_state(MGR_IO_ST_CONN_IDLE, std::chrono::seconds(10))) << log.text();
    ASSERT_TRUE(wait_reported("default")) << log.text();
    const std::string text = log.text();
    for (const char *line : {"session established for tester on 127.0.0.1",
                             "\nProtocol version set to: RFC 6241 (base:1.1)", "\nDefault target set to: ",
                             "\n\nNotification Capabilities:\n Old Subscriptions (RFC 5277): no\n New "
                             "Subscriptions (RFC 8639): no\n YANG Push (RFC 8641): no"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
    EXPECT_NE(text.find("\nConnect attempt with following parameters:"), std::string::npos) << text;
    EXPECT_EQ(text.find(PASSWORD), std::string::npos) << "the password leaked:\n" << text;
    EXPECT_NE(text.find("****"), std::string::npos) << text;
    EXPECT_NE(sid(), 0u);
}

// The target and save lines follow what the server offers: without candidate and startup
// nothing is writable; writable-running alone makes running the target with no distinct save;
// with every feature on, candidate is the target and save commits and
// copies running to startup.
TEST_F(ConnectPeer, TheReportNamesTargetAndSaveByTheServersFeatures) {
    struct Case {
        const char *features;
        const char *target;
        const char *save;
    };
    const Case cases[] = {
        {"none", "\nDefault target set to: none", "\nSave operation mapped to: none"},
        {"writable-running", "\nDefault target set to: <running>", "\nSave operation mapped to: none"},
        {"all", "\nDefault target set to: <candidate> (<running> also supported)",
         "\nSave operation mapped to: commit + copy-config <running> <startup>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.features);
        tesk_test::PeerSshEndpoint peer(dir_, PASSWORD, std::vector<std::string>{"--features", c.features});
        ASSERT_NE(peer.port(), 0);
        LogCapture log(LOG_DEBUG_INFO);
        ASSERT_EQ(run(connect_line(peer.port())), NO_ERR) << log.text();
        ASSERT_TRUE(wait_reported("default")) << log.text();
        EXPECT_NE(log.text().find(c.target), std::string::npos) << log.text();
        EXPECT_NE(log.text().find(c.save), std::string::npos) << log.text();
        auto lock = api_lock();
        session_cb_t *rec = find_session_cb(get_default_server_cb(), tesk_test::X("default"));
        ASSERT_EQ(send_close_session(get_default_server_cb(), rec), NO_ERR);
        lock = api_lock_t();
        ASSERT_TRUE(wait_state(MGR_IO_ST_IDLE, std::chrono::seconds(10)));
    }
}

// A peer that never answers: the request times out with its error, the session is back in
// conn-idle, and the next command runs (it is sent, and times out the same way).
TEST_F(ConnectPeer, ARequestToASilentPeerTimesOutAndTheNextCommandRuns) {
    tesk_test::PeerSshEndpoint silent(dir_, PASSWORD,
                                      std::vector<std::string>{"--silent", "--sessions", "2"});
    ASSERT_NE(silent.port(), 0);
    ASSERT_EQ(run("$$timeout = 2"), NO_ERR);
    ASSERT_EQ(run(connect_line(silent.port())), NO_ERR);
    ASSERT_TRUE(wait_state(MGR_IO_ST_CONN_IDLE, std::chrono::seconds(10)));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        LogCapture log(LOG_DEBUG_ERROR);
        const auto started = std::chrono::steady_clock::now();
        const status_t status = run("get-config source=running");
        EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900))
            << "the request waited for its time-out";
        EXPECT_TRUE(status == ERR_TIMEOUT_OCCURRED || status == NO_ERR) << status;
        EXPECT_TRUE(wait_state(MGR_IO_ST_CONN_IDLE, std::chrono::seconds(5)));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (log.text().find("\nError: request to server timed out\n") == std::string::npos &&
               std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_NE(log.text().find("\nError: request to server timed out\n"), std::string::npos) << log.text();
    }
}

// Refusals before any network activity: their messages and statuses, the record left idle.
TEST_F(ConnectPeer, RefusedConnectsSayWhyAndStayIdle) {
    struct Case {
        const char *name;
        std::string line;
        status_t status;
        const char *message;
    };
    const Case cases[] = {
        {"yang-api", connect_line(peer_->port()) + " protocols=yang-api", ERR_OPERATION_NOT_SUPPORTED,
         "\nError: YANG-API protocol is obsolete\n"},
        {"only the server", "connect server=127.0.0.1", ERR_MISSING_PARAMETER,
         "\nError: Connect failed due to missing parameter(s)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log(LOG_DEBUG_INFO);
        EXPECT_EQ(run(c.line), c.status) << log.text();
        EXPECT_NE(log.text().find(c.message), std::string::npos) << log.text();
        EXPECT_EQ(state(), MGR_IO_ST_IDLE);
        EXPECT_EQ(sid(), 0u);
    }
}

// A second connect on the connected default session is refused; close-session waits in
// close-wait, then the peer's close leaves the record idle without its manager session.
TEST_F(ConnectPeer, ASecondConnectIsRefusedAndCloseSessionEndsIdle) {
    ASSERT_EQ(run(connect_line(peer_->port())), NO_ERR);
    ASSERT_TRUE(wait_state(MGR_IO_ST_CONN_IDLE, std::chrono::seconds(10)));
    {
        LogCapture log(LOG_DEBUG_INFO);
        EXPECT_EQ(run(connect_line(peer_->port())), ERR_OPERATION_FAILED);
        EXPECT_NE(log.text().find("\nNote: Already connected\n"), std::string::npos) << log.text();
    }
    {
        auto lock = api_lock();
        session_cb_t *rec = find_session_cb(get_default_server_cb(), tesk_test::X("default"));
        ASSERT_EQ(send_close_session(get_default_server_cb(), rec), NO_ERR);
        EXPECT_EQ(session_cb_get_state(rec), MGR_IO_ST_CONN_CLOSEWAIT);
    }
    EXPECT_TRUE(wait_state(MGR_IO_ST_IDLE, std::chrono::seconds(10)));
    EXPECT_EQ(sid(), 0u);
}

// A port that takes connections and never says a word: a connect to it waits for the server's
// banner until its time-out.
class SilentPort {
public:
    SilentPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr *>(&addr), len) == 0 && ::listen(fd_, 4) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len) == 0) {
            port_ = ntohs(addr.sin_port);
        }
    }
    ~SilentPort() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    SilentPort(const SilentPort &) = delete;
    SilentPort &operator=(const SilentPort &) = delete;
    uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// The peer goes away under a connected default session: with auto-reconnect on and a maximum
// of 3, three attempts are announced, then the warning, and the session stays idle.
TEST_F(ConnectPeer, AutoReconnectTriesThreeTimesWhenThePeerIsGone) {
    ASSERT_EQ(run(connect_line(peer_->port())), NO_ERR);
    ASSERT_TRUE(wait_state(MGR_IO_ST_CONN_IDLE, std::chrono::seconds(10)));
    for (const char *line :
         {"$$auto-reconnect = true", "$$auto-reconnect-max = 3", "$$auto-reconnect-interval = 1"}) {
        ASSERT_EQ(run(line), NO_ERR) << line;
    }
    LogCapture log(LOG_DEBUG_INFO);
    peer_.reset();
    const std::string warning = "\nWarning: max reconnect attempts reached for session 'default'\n";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (log.text().find(warning) == std::string::npos && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::string text = log.text();
    size_t at = 0;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        const std::string line =
            "\nStarting reconnect attempt " + std::to_string(attempt) + " of 3 for session 'default'\n";
        const size_t found = text.find(line, at);
        EXPECT_NE(found, std::string::npos) << line << text;
        at = found == std::string::npos ? at : found;
    }
    EXPECT_NE(text.find(warning, at), std::string::npos) << text;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(log.text().find("attempt 4"), std::string::npos) << log.text();
    EXPECT_EQ(state(), MGR_IO_ST_IDLE);
    EXPECT_EQ(sid(), 0u);
}

// While the default session's connect waits on a port that never answers, the lock is free:
// another Session's get-config is answered before the connect gives up, and the connecting
// Session's own lines are refused meanwhile.
TEST_F(ConnectPeer, AnotherSessionIsAnsweredWhileAConnectWaits) {
    SilentPort silent;
    ASSERT_NE(silent.port(), 0);
    NetconfSessionFactory f(xstring("tester"), xstring("127.0.0.1"), peer_->port(), xstring("ssh"));
    f.password(xstring(PASSWORD));
    Session other;
    ASSERT_EQ(failure_of([&] { other = Session(f); }).first, NO_ERR);
    ASSERT_EQ(run("$$timeout = 4"), NO_ERR);
    auto connecting = std::async(std::launch::async, [&] { return run(connect_line(silent.port())); });
    // The connect is under way once its record is in connect or hello-wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (state() != MGR_IO_ST_CONNECT && state() != MGR_IO_ST_CONN_START &&
           std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_NE(connecting.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
    Session::reply_t reply;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(failure_of([&] { reply = other.rawCommand(xstring("get-config source=running")); }).first,
              NO_ERR);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    EXPECT_NE(reply.text.str().find("conn-data"), std::string::npos) << reply.text.str();
    EXPECT_NE(connecting.wait_for(std::chrono::milliseconds(0)), std::future_status::ready)
        << "the connect was still waiting";
    // The record whose connect runs takes no other line meanwhile, and the connect goes on.
    for (const char *line :
         {"get-config source=running", "close-session", "$x = 1", "connect server=127.0.0.1"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(run(line), ERR_RESOURCE_IN_USE);
        const mgr_io_state_t now = state();
        EXPECT_TRUE(now == MGR_IO_ST_CONNECT || now == MGR_IO_ST_CONN_START) << now;
    }
    EXPECT_NE(connecting.get(), NO_ERR);
    EXPECT_EQ(state(), MGR_IO_ST_IDLE);
    other = Session();
}

// A saved session whose saved device profile names NETCONF over TLS (15) connects to the peer's
// TLS endpoint with the user's certificate. The password typed on the line is used for this
// connect only: the record runs a copy that keeps the device profile, the start commands and the
// transport, and the sessions file written after the connect is the one written before it.
TEST_F(ConnectPeer, ASavedTlsDeviceUsesTheTlsEndpoint) {
    TempDir pki;
    tesk_test::TestCa ca(pki.str());
    ASSERT_TRUE(ca.ok());
    tesk_test::PeerProcess tls_peer(std::vector<std::string>{
        tesk_test::NETCONF_PEER, "--yang", tesk_test::ietf_collection_dir().string(), "--data",
        dir_.file("config.xml"), "--tls", "--cert", ca.server().cert, "--key", ca.server().key, "--ca",
        ca.ca().cert, "--ctn", tesk_test::ctn_fingerprint(ca.client().cert), "--sessions", "2", "--lifetime",
        "60"});
    ASSERT_NE(tls_peer.port(), 0);
    device_cfg_t *device = nullptr;
    {
        auto lock = api_lock();
        server_cb_t *server = get_default_server_cb();
        status_t res = NO_ERR;
        device = make_device_cfg(tesk_test::X("tls-box"), tesk_test::X("127.0.0.1"), tls_peer.port(), 2,
                                 nullptr, QRN_TRANSPORT_NETCONF_TLS, nullptr, &res);
        ASSERT_NE(device, nullptr);
        ASSERT_EQ(add_device_cfg(server, device), NO_ERR);
        session_cfg_t *cfg = make_session_cfg(tesk_test::X("s"), nullptr, tesk_test::X("tester"), nullptr,
                                              nullptr, nullptr, FALSE, tesk_test::X(ca.client().cert.c_str()),
                                              tesk_test::X(ca.client().key.c_str()),
                                              tesk_test::X(ca.ca().cert.c_str()), 0, 0, nullptr, &res);
        ASSERT_NE(cfg, nullptr);
        cfg->device = device;
        rawline_t *start = new_rawline(tesk_test::X("$$x = 1"));
        ASSERT_NE(start, nullptr);
        dlq_enque(&start->qhdr, &cfg->rawlineQ);
        ASSERT_EQ(add_session_cfg(server, cfg), NO_ERR);
    }
    const std::string before = dir_.file("before.conf");
    const std::string after = dir_.file("after.conf");
    ASSERT_EQ(run("sessions-cfg save=" + before), NO_ERR);
    LogCapture log(LOG_DEBUG_INFO);
    ASSERT_EQ(run("connect session-name=s password=typed-Pw"), NO_ERR) << log.text();
    ASSERT_TRUE(wait_reported("s")) << log.text();
    EXPECT_NE(log.text().find("session established for tester on 127.0.0.1"), std::string::npos)
        << log.text();
    EXPECT_EQ(log.text().find("typed-Pw"), std::string::npos) << log.text();
    {
        auto lock = api_lock();
        server_cb_t *server = get_default_server_cb();
        session_cb_t *rec = find_session_cb(server, tesk_test::X("s"));
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(session_cb_get_state(rec), MGR_IO_ST_CONN_IDLE);
        ses_scb_t *scb = mgr_ses_get_scb(rec->mgr_sid);
        ASSERT_NE(scb, nullptr);
        EXPECT_EQ(scb->transport, SES_TRANSPORT_TLS);
        session_cfg_t *cfg = find_session_cfg(server, tesk_test::X("s"));
        ASSERT_NE(cfg, nullptr);
        const session_cfg_t *copy = rec->session_cfg;
        ASSERT_NE(copy, cfg) << "the record connects with its own copy";
        EXPECT_TRUE(rec->profile_owned);
        EXPECT_EQ(copy->device, device) << "the saved device profile stays linked";
        EXPECT_EQ(cfg->device, device);
        EXPECT_EQ(dlq_count(&copy->rawlineQ), 1u);
        ASSERT_NE(copy->user, cfg->user);
        EXPECT_EQ(tesk_test::S(copy->user->ssl_certificate), ca.client().cert);
        ASSERT_NE(copy->user->password, nullptr);
        EXPECT_EQ(tesk_test::S(copy->user->password), "typed-Pw");
        EXPECT_EQ(cfg->user->password, nullptr) << "the saved session keeps no typed password";
        EXPECT_TRUE(cfg->user->no_password);
    }
    ASSERT_EQ(run("sessions-cfg save=" + after), NO_ERR);
    const std::string saved = tesk_test::read_file(after);
    EXPECT_EQ(saved, tesk_test::read_file(before));
    EXPECT_NE(saved.find("tls-box"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("typed-Pw"), std::string::npos) << saved;
}

// A name no saved session has: the line's values become a saved session of that name, which
// connects with a copy of its own; the default session is left alone.
TEST_F(ConnectPeer, ANewSessionNameBecomesASavedSession) {
    LogCapture log(LOG_DEBUG_INFO);
    ASSERT_EQ(run(connect_line(peer_->port()) + " session-name=fresh"), NO_ERR) << log.text();
    ASSERT_TRUE(wait_reported("fresh")) << log.text();
    auto lock = api_lock();
    server_cb_t *server = get_default_server_cb();
    const session_cfg_t *cfg = find_session_cfg(server, tesk_test::X("fresh"));
    ASSERT_NE(cfg, nullptr);
    ASSERT_NE(cfg->device, nullptr);
    EXPECT_EQ(cfg->device->ncport, peer_->port());
    EXPECT_EQ(cfg->device->transport, QRN_TRANSPORT_SSH);
    const session_cb_t *rec = find_session_cb(server, tesk_test::X("fresh"));
    ASSERT_NE(rec, nullptr);
    EXPECT_NE(rec->session_cfg, cfg);
    EXPECT_EQ(session_cb_get_state(rec), MGR_IO_ST_CONN_IDLE);
    EXPECT_EQ(session_cb_get_state(find_session_cb(server, tesk_test::X("default"))), MGR_IO_ST_IDLE)
        << "the default session is left alone";
}

// The engine brought up again in a program mode from start-up arguments, HOME in the test's
// folder; the status of the start.
status_t restart_in_mode(int mode, std::vector<std::string> args) {
    args.insert(args.begin(), "prog");
    std::vector<char *> argv;
    for (std::string &arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    const auto [status, text] = failure_of([&] {
        tesk_test::held_facade() =
            std::make_unique<tesk::YangAPI>(static_cast<int>(args.size()), argv.data(), mode);
    });
    EXPECT_EQ(status, NO_ERR) << text;
    return status;
}

// Stops the engine restarted by a test, however the test ends.
struct FacadeStop {
    ~FacadeStop() { tesk_test::facade_stop(); }
};

// With a server among its start-up parameters the command-line client connects at start: the
// engine comes up with its default session connected to that server.
TEST_F(ConnectPeer, AServerAmongTheStartUpParametersConnectsAtStart) {
    default_ = Session();
    engine_.reset();
    const tesk_test::EnvGuard home("HOME", dir_.str().c_str());
    const tesk_test::EnvGuard modpath("DARAREZ_MODPATH",
                                      (tesk_test::source_root() / "netconf" / "modules").string().c_str());
    ASSERT_EQ(
        restart_in_mode(1, {"--server=127.0.0.1", "--user=tester", "--password=" + std::string(PASSWORD),
                            "--ncport=" + std::to_string(peer_->port())}),
        NO_ERR);
    {
        auto lock = api_lock();
        const session_cb_t *rec = find_session_cb(get_default_server_cb(), tesk_test::X("default"));
        ASSERT_NE(rec, nullptr);
        EXPECT_TRUE(session_cb_connected(rec));
        EXPECT_NE(rec->mgr_sid, 0u);
    }
    tesk_test::facade_stop();
}

// The controller (program mode 3) has no connect command: its sessions are opened through the
// session API from a device profile, and it prints no connection report, nor does the shell
// (mode 2, its start-up connect on the local server), while the command-line client (mode 1)
// prints it for the same open.
TEST_F(ConnectPeer, TheControllerOpensSessionsWithoutTheReport) {
    default_ = Session();
    engine_.reset();
    const tesk_test::EnvGuard home("HOME", dir_.str().c_str());
    const tesk_test::EnvGuard modpath("DARAREZ_MODPATH",
                                      (tesk_test::source_root() / "netconf" / "modules").string().c_str());
    const std::string magic(68, 'e');
    tesk_test::PeerProcess local_server(std::vector<std::string>{
        "python3", (tesk_test::source_root() / "tests" / "peers" / "local_server_peer.py").string(),
        "--magic", magic, "--record", dir_.file("local.txt"), "--info-dir", dir_.str()});
    ASSERT_NE(local_server.port(), 0);
    // The shell's start-up connect reaches the local server through these, for its turn only.
    struct LocalServerSettings {
        ~LocalServerSettings() {
            (void)mgr_set_subsys_info_dir(nullptr);
            (void)mgr_set_connect_magic(nullptr);
        }
    };
    for (const int mode : {1, 2, 3}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        const LocalServerSettings settings;
        if (mode == 2) {
            ASSERT_EQ(mgr_set_subsys_info_dir(dir_.str().c_str()), NO_ERR);
            ASSERT_EQ(mgr_set_connect_magic(magic.c_str()), NO_ERR);
        }
        const FacadeStop stop;
        ASSERT_EQ(restart_in_mode(mode, {"--batch-mode=true"}), NO_ERR);
        LogCapture log(LOG_DEBUG_INFO);
        if (mode == 3) {
            const auto refused = failure_of(
                [&] { Session::defaultSession().rawCommand(xstring(connect_line(peer_->port()))); });
            EXPECT_EQ(refused.first, ERR_OPERATION_NOT_SUPPORTED);
            EXPECT_NE(log.text().find("The connect command is not allowed in this mode"), std::string::npos)
                << refused.second << log.text();
        }
        NetconfSessionFactory factory(xstring("tester"), xstring("127.0.0.1"), peer_->port(), xstring("ssh"));
        factory.password(xstring(PASSWORD));
        Session opened;
        const auto [status, text] = failure_of([&] { opened = Session(factory); });
        ASSERT_EQ(status, NO_ERR) << text << log.text();
        opened = Session();
        EXPECT_EQ(log.text().find("session established for tester") != std::string::npos, mode == 1)
            << log.text();
    }
}

}  // namespace
