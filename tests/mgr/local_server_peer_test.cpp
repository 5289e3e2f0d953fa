// The local-server link and the greetings of the "tcp" and voz-ovu transports against a
// stand-in of the local server (tests/peers/local_server_peer.py): it writes its information
// file, reads the qmx-connect greeting up to "]]>]]>" with a real XML parser, checks the magic,
// answers a hello, and records the "tcp" header lines it is sent.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api-factory.h"
#include "api-session.h"
#include "mgr/api_test_util.h"
#include "mgr_conn_settings.h"
#include "mgr_io.h"
#include "mgr_subsys.h"
#include "qmxmod.h"
#include "support/facade.h"
#include "support/run_program.h"
#include "support/test_util.h"

namespace {

using tesk::GenericSessionFactory;
using tesk::Session;
using tesk::xstring;
using tesk_test::EnvGuard;
using tesk_test::TempDir;
using Clock = std::chrono::steady_clock;

const std::string kMagic(68, 'q');
const std::string kQmxNs = "urn:teskworks:params:xml:ns:yang:tesk-qmx";

// What the socket receives until the server's hello ends, the server closes or five seconds
// pass.
std::string read_hello(int fd) {
    std::string text;
    char buf[4096];
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline && text.find("</hello>]]>]]>") == std::string::npos) {
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, 100) != 1) {
            continue;
        }
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            break;
        }
        text.append(buf, static_cast<size_t>(n));
    }
    return text;
}

// The stand-in server for one connection, with its information file in dir.
class LocalServer {
public:
    LocalServer(const TempDir &dir, const std::string &magic) : record_(dir.file("record.txt")) {
        const std::string script =
            (tesk_test::source_root() / "tests" / "peers" / "local_server_peer.py").string();
        pid_ = tesk_test::start_program(
            {"python3", script, "--magic", magic, "--record", record_, "--info-dir", dir.str()}, &out_, true);
        const std::string line = first_line();
        port_ = line.empty() ? 0 : static_cast<uint16_t>(std::stoul(line));
    }
    ~LocalServer() {
        if (out_ >= 0) {
            close(out_);
        }
        if (pid_ > 0) {
            tesk_test::wait_program(pid_, Clock::now() + std::chrono::seconds(5));
        }
    }
    LocalServer(const LocalServer &) = delete;
    LocalServer &operator=(const LocalServer &) = delete;

    uint16_t port() const { return port_; }
    // The server's record of the connection once it has one (at most five seconds).
    std::string record() const {
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        std::string text;
        while (Clock::now() < deadline &&
               (text = tesk_test::read_file(record_)).find('\n') == std::string::npos) {
            poll(nullptr, 0, 20);
        }
        return text;
    }

private:
    std::string first_line() {
        std::string line;
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        char ch = 0;
        while (out_ >= 0 && Clock::now() < deadline) {
            pollfd pfd{out_, POLLIN, 0};
            if (poll(&pfd, 1, 100) == 1) {
                if (read(out_, &ch, 1) != 1 || ch == '\n') {
                    break;
                }
                line += ch;
            }
        }
        return line;
    }

    std::string record_;
    pid_t pid_ = -1;
    int out_ = -1;
    uint16_t port_ = 0;
};

// The record fields of a greeting the server admitted.
std::string greeting_record(const std::string &user, const std::string &address, const std::string &transport,
                            const std::string &protocol, const std::string &port = "") {
    std::string text =
        "greeting\tmagic_ok=\"yes\"\telement=\"{" + kQmxNs + "}qmx-connect\"\ta:address=\"" + address + "\"";
    if (!port.empty()) {
        text += "\ta:port=\"" + port + "\"";
    }
    return text + "\ta:protocol=\"" + protocol + "\"\ta:transport=\"" + transport + "\"\ta:user=\"" + user +
           "\"\ta:version=\"1\"\n";
}

class LocalServerPeer : public ::testing::Test {
protected:
    void SetUp() override {
        if (tesk_test::run_program({"python3", "-c", "pass"}) != 0) {
            GTEST_SKIP() << "python3 is missing";
        }
        ASSERT_EQ(mgr_set_subsys_info_dir(dir_.str().c_str()), NO_ERR);
        ASSERT_EQ(mgr_set_connect_magic(kMagic.c_str()), NO_ERR);
    }
    void TearDown() override {
        mgr_set_subsys_info_dir(nullptr);
        mgr_set_connect_magic(nullptr);
    }
    TempDir dir_;
    EnvGuard user_{"USER", "erin"};
    EnvGuard conn_{"SSH_CONNECTION", nullptr};
};

// The three connectors: each greeting parses as XML with the texts it names, the magic is the
// server's, and the socket handed out carries the server's hello.
TEST_F(LocalServerPeer, ConnectorsAreAdmittedAndGetTheHello) {
    struct Case {
        const char *what;
        std::function<status_t(int *, uint16_t)> connect;
        std::function<std::string(uint16_t)> want;
    };
    const Case cases[] = {
        {"environment (info file)", [](int *fd, uint16_t) { return connect_local_netconf(fd); },
         [](uint16_t) { return greeting_record("erin", "127.0.0.1", "netconf-cli", "cli"); }},
        {"given user", [](int *fd, uint16_t) { return connect_local_cli(fd, "frank"); },
         [](uint16_t) { return greeting_record("frank", "127.0.0.1", "netconf-cli", "cli"); }},
        {"voz-ovu",
         [](int *fd, uint16_t port) { return connect_local_tcp_qmx(fd, "gina", "127.0.0.1", port); },
         [](uint16_t port) {
             return greeting_record("gina", "127.0.0.1", "netconf-voz-ovu", "netconf", std::to_string(port));
         }},
        // Escaped so that the parser gives the name back as it was.
        {"user needing escapes",
         [](int *fd, uint16_t port) { return connect_local_tcp_qmx(fd, "o\"<&'>", "127.0.0.1", port); },
         [](uint16_t port) {
             return greeting_record("o\\\"<&'>", "127.0.0.1", "netconf-voz-ovu", "netconf",
                                    std::to_string(port));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(dir_.file("record.txt").c_str());
        LocalServer server(dir_, kMagic);
        ASSERT_NE(server.port(), 0);
        int fd = -1;
        ASSERT_EQ(c.connect(&fd, server.port()), NO_ERR);
        EXPECT_EQ(server.record(), c.want(server.port()));
        const std::string hello = read_hello(fd);
        EXPECT_NE(hello.find("<session-id>1</session-id></hello>]]>]]>"), std::string::npos) << hello;
        close(fd);
    }
}

// A magic the server does not expect: the greeting is read and refused, and the connection
// closes without a hello.
TEST_F(LocalServerPeer, AWrongMagicIsRefusedByTheServer) {
    LocalServer server(dir_, std::string(68, 'w'));
    ASSERT_NE(server.port(), 0);
    int fd = -1;
    ASSERT_EQ(connect_local_tcp_qmx(&fd, "gina", "127.0.0.1", server.port()), NO_ERR);
    EXPECT_EQ(server.record().rfind("greeting\tmagic_ok=\"no\"\t", 0), 0u) << server.record();
    EXPECT_EQ(read_hello(fd), "");
    close(fd);
}

// Sessions of the "tcp" and voz-ovu transports greet the server before their hello; in direct
// mode the session takes the local-server link's socket. The server's hello completes the
// exchange the constructor waits for.
class LocalServerSession : public LocalServerPeer {
protected:
    void SetUp() override {
        LocalServerPeer::SetUp();
        if (IsSkipped()) {
            return;
        }
        home_ = std::make_unique<EnvGuard>("HOME", dir_.str().c_str());
        const std::string modules = (tesk_test::source_root() / "netconf" / "modules").string();
        modpath_ = std::make_unique<EnvGuard>("DARAREZ_MODPATH", modules.c_str());
        ASSERT_TRUE(tesk_test::facade_start(false));
        started_ = true;
        ASSERT_EQ(qmxmod_set_home(dir_.str().c_str()), NO_ERR);
    }
    void TearDown() override {
        if (started_) {
            tesk_test::facade_stop();
        }
        LocalServerPeer::TearDown();
    }
    std::unique_ptr<EnvGuard> home_;
    std::unique_ptr<EnvGuard> modpath_;
    bool started_ = false;
};

TEST_F(LocalServerSession, TheTransportsGreetingReachesTheServerBeforeTheHello) {
    struct Case {
        const char *what;
        const char *user;  // nullptr: the factory has no user name
        ses_transport_t transport;
        bool direct;
        std::function<std::string(uint16_t)> want;
    };
    const std::string home = dir_.str();
    const Case cases[] = {
        {"tcp header line", "henk", SES_TRANSPORT_TCP, false,
         [&](uint16_t) { return "header\tline=\"[henk;10.0.0.0/10000;tcp;0;0;;" + home + ";;]\\n\"\n"; }},
        {"tcp header line without user", nullptr, SES_TRANSPORT_TCP, false,
         [&](uint16_t) { return "header\tline=\"[none;10.0.0.0/10000;tcp;0;0;;" + home + ";;]\\n\"\n"; }},
        {"voz-ovu greeting", "henk", SES_TRANSPORT_VOZ_OVU, false,
         [](uint16_t port) {
             return greeting_record("henk", "0.0.0.0", "netconf-voz-ovu", "netconf", std::to_string(port));
         }},
        {"voz-ovu greeting without user", nullptr, SES_TRANSPORT_VOZ_OVU, false,
         [](uint16_t port) {
             return greeting_record("none", "0.0.0.0", "netconf-voz-ovu", "netconf", std::to_string(port));
         }},
        {"direct mode: the local-server link", "henk", SES_TRANSPORT_TCP, true,
         [](uint16_t) { return greeting_record("erin", "127.0.0.1", "netconf-cli", "cli"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(dir_.file("record.txt").c_str());
        LocalServer server(dir_, kMagic);
        ASSERT_NE(server.port(), 0);
        GenericSessionFactory f(xstring("127.0.0.1"), server.port(), xstring("ssh"));
        if (c.user != nullptr) {
            f.username(xstring(c.user));
        }
        f.transport(c.transport).protocols(1u).directMode(c.direct);
        Session session;
        const auto [status, text] = api_test::failure_of([&] { session = Session(f); });
        ASSERT_EQ(status, NO_ERR) << text;
        EXPECT_EQ(server.record(), c.want(server.port()));
        // The server answered the greeting with its hello, which the Session came back with.
        EXPECT_TRUE(session.isValid());
        EXPECT_EQ(session.serverSessionId(), 1u);
    }
}

}  // namespace
