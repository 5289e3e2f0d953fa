// Input framing against real peers: the NETCONF test server (libnetconf2) and the HTTP test
// script. What each peer sends is framed as it comes off the socket, and again from a
// capture in reads of every size: the messages are the same every way.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "ses_input.h"
#include "support/run_program.h"
#include "support/ses_feed.h"
#include "support/socket_io.h"
#include "support/test_util.h"

namespace {

using tesk_test::AllocBalance;
using tesk_test::FeedSession;
using tesk_test::Framed;
using tesk_test::pieces_of;
using tesk_test::send_all;
using tesk_test::TempDir;
using Clock = std::chrono::steady_clock;

constexpr auto PEER_WAIT = std::chrono::seconds(20);

// A peer program running with its standard output on a pipe; stopped when it goes.
class Peer {
public:
    explicit Peer(const std::vector<std::string> &args) {
        pid_ = tesk_test::start_program(args, &out_, true);
    }
    ~Peer() {
        if (out_ >= 0) {
            close(out_);
        }
        stop();
    }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    bool started() const { return pid_ > 0; }

    // The first line the peer prints (its port), or nothing in time.
    std::optional<std::string> first_line() {
        std::string line;
        const auto deadline = Clock::now() + PEER_WAIT;
        char ch = 0;
        while (Clock::now() < deadline) {
            pollfd pfd{out_, POLLIN, 0};
            if (poll(&pfd, 1, 100) == 1) {
                if (read(out_, &ch, 1) != 1) {
                    return std::nullopt;
                }
                if (ch == '\n') {
                    return line;
                }
                line += ch;
            }
        }
        return std::nullopt;
    }

    // Waits for the peer's exit; kills it when it takes too long. Its exit status, or -1.
    int stop() {
        if (pid_ <= 0) {
            return -1;
        }
        const int status = tesk_test::wait_program(pid_, Clock::now() + PEER_WAIT);
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

// Reads until the text ends with end (empty: until the peer closes) or time runs out.
std::string receive(int fd, const std::string &end) {
    std::string text;
    const auto deadline = Clock::now() + PEER_WAIT;
    char buf[4096];
    while (Clock::now() < deadline) {
        if (!end.empty() && text.size() >= end.size() &&
            text.compare(text.size() - end.size(), end.size(), end) == 0) {
            break;
        }
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, 100) != 1) {
            continue;
        }
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        text.append(buf, static_cast<size_t>(n));
    }
    return text;
}

int connect_loopback(const std::string &port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The capture framed in reads of every size from 1 to its length: each gives what the
// whole capture gives.
// stream_request: the number of the HTTP request that asked for an event stream (0 none).
void expect_every_read_size(qmx_protocol_t protocol, const std::string &capture, const Framed &whole,
                            bool close, uint32_t stream_request = 0) {
    for (size_t size = 1; size <= capture.size(); size++) {
        FeedSession feed(protocol);
        feed.scb()->http_stream_request = stream_request;
        const Framed got = feed.run(pieces_of(capture, size), close);
        ASSERT_EQ(got, whole) << "reads of " << size;
    }
}

// ---- the NETCONF test server

const std::string CONFIG = "<top xmlns=\"urn:example:top\"><name>alpha</name><value>1</value></top>";

std::string client_hello(bool v11) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><hello "
           "xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\">"
           "<capabilities><capability>urn:ietf:params:netconf:base:1.0</capability>" +
           std::string(v11 ? "<capability>urn:ietf:params:netconf:base:1.1</capability>" : "") +
           "</capabilities></hello>]]>]]>";
}

std::string get_config(bool v11) {
    const std::string rpc =
        "<rpc xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\" message-id=\"1\">"
        "<get-config><source><running/></source></get-config></rpc>";
    return v11 ? "\n#" + std::to_string(rpc.size()) + "\n" + rpc + "\n##\n" : rpc + "]]>]]>";
}

// A session with the server over a descriptor it inherits: what it sent for the hello and
// one get-config, as it came.
std::string netconf_capture(const TempDir &dir, bool v11) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
        return {};
    }
    fcntl(sv[0], F_SETFD, FD_CLOEXEC);
    tesk_test::write_file(dir.file("config.xml"), CONFIG);
    Peer peer({TESK_NETCONF_PEER, "--yang", tesk_test::ietf_collection_dir().string(), "--data",
               dir.file("config.xml"), "--fd", std::to_string(sv[1])});
    close(sv[1]);
    std::string capture;
    if (peer.started() && send_all(sv[0], client_hello(v11)) && send_all(sv[0], get_config(v11))) {
        capture = receive(sv[0], v11 ? "\n##\n" : "</rpc-reply>]]>]]>");
    }
    close(sv[0]);
    peer.stop();
    return capture;
}

void expect_netconf_messages(const std::vector<std::string> &msgs) {
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_NE(msgs[0].find("<hello"), std::string::npos) << msgs[0];
    EXPECT_NE(msgs[0].find("urn:ietf:params:netconf:base:1.1"), std::string::npos) << msgs[0];
    EXPECT_NE(msgs[1].find("<rpc-reply"), std::string::npos) << msgs[1];
    EXPECT_NE(msgs[1].find(CONFIG), std::string::npos) << msgs[1];
    EXPECT_EQ(msgs[1].find("]]>"), std::string::npos) << msgs[1];
    EXPECT_EQ(msgs[1].find("\n#"), std::string::npos) << msgs[1];
}

class NetconfPeer : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
#ifndef TESK_NETCONF_PEER
        GTEST_SKIP() << "the NETCONF test server was not built: libnetconf2 is missing "
                        "(bash scripts/deps.sh installs it)";
#endif
    }
};

// The hello (1.0 framing) and the get-config reply (1.0, or 1.1 chunks after the hello)
// frame the same in reads of every size. The session's protocol stays 1.0: the framing
// follows the server's switch to chunks on its own.
TEST_P(NetconfPeer, RepliesInEveryReadSize) {
#ifdef TESK_NETCONF_PEER
    const bool v11 = GetParam();
    TempDir dir;
    const std::string capture = netconf_capture(dir, v11);
    ASSERT_FALSE(capture.empty()) << "no answer from the NETCONF test server";
    EXPECT_EQ(capture.find("\n#") != std::string::npos, v11);
    AllocBalance balance;
    FeedSession feed(QMX_PROTO_NETCONF10);
    const Framed whole = feed.run({capture});
    ASSERT_EQ(whole.res, NO_ERR);
    expect_netconf_messages(whole.msgs);
    expect_every_read_size(QMX_PROTO_NETCONF10, capture, whole, false);
#endif
}

// Off the socket itself: ses_accept_input reads the descriptor until both messages are in.
TEST_P(NetconfPeer, LiveOverLoopback) {
#ifdef TESK_NETCONF_PEER
    const bool v11 = GetParam();
    TempDir dir;
    tesk_test::write_file(dir.file("config.xml"), CONFIG);
    Peer peer({TESK_NETCONF_PEER, "--yang", tesk_test::ietf_collection_dir().string(), "--data",
               dir.file("config.xml"), "--listen"});
    const std::optional<std::string> port = peer.first_line();
    ASSERT_TRUE(port) << "the NETCONF test server printed no port";
    const int fd = connect_loopback(*port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, client_hello(v11)) && send_all(fd, get_config(v11)));
    {
        AllocBalance balance;
        FeedSession feed(QMX_PROTO_NETCONF10);
        feed.scb()->rdfn = nullptr;
        feed.scb()->fd = fd;
        const auto deadline = Clock::now() + PEER_WAIT;
        while (feed.collect().msgs.size() < 2 && Clock::now() < deadline) {
            pollfd pfd{fd, POLLIN, 0};
            if (poll(&pfd, 1, 100) == 1) {
                ASSERT_EQ(ses_accept_input(feed.scb()), NO_ERR);
            }
        }
        expect_netconf_messages(feed.collect().msgs);
    }
    EXPECT_EQ(peer.stop(), 0);
#endif
}

INSTANTIATE_TEST_SUITE_P(Framing, NetconfPeer, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) { return info.param ? "V11" : "V10"; });

// ---- the HTTP test script

const std::string REQUEST = "GET /restconf/data HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n";

std::optional<std::string> http_capture(const std::string &shape) {
    const std::string script = (tesk_test::source_root() / "tests" / "peers" / "http_peer.py").string();
    Peer peer({"python3", script, shape});
    const std::optional<std::string> port = peer.first_line();
    if (!port) {
        return std::nullopt;
    }
    const int fd = connect_loopback(*port);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string capture = send_all(fd, REQUEST) ? receive(fd, "") : "";
    close(fd);
    peer.stop();
    return capture;
}

// Each response shape reads whole, in reads of every size, up to the close.
TEST(HttpPeer, ResponsesInEveryReadSize) {
    const struct {
        const char *shape;
        size_t msgs;
        status_t res;  // at the end of the stream
    } cases[] = {
        {"length", 1, WARN_SESSION_CLOSED_BY_REMOTE_PEER},
        {"length-lower", 1, WARN_SESSION_CLOSED_BY_REMOTE_PEER},
        {"chunked", 1, WARN_SESSION_CLOSED_BY_REMOTE_PEER},
        {"no-content", 1, WARN_SESSION_CLOSED_BY_REMOTE_PEER},
        {"close", 1, WARN_SESSION_CLOSED_BY_REMOTE_PEER},
        {"pipeline", 3, WARN_SESSION_CLOSED_BY_REMOTE_PEER},
        {"sse", 4, WARN_SESSION_CLOSED_BY_REMOTE_PEER},
    };
    for (const auto &c : cases) {
        const std::optional<std::string> capture = http_capture(c.shape);
        ASSERT_TRUE(capture && !capture->empty()) << "no answer from http_peer.py " << c.shape;
        AllocBalance balance;
        FeedSession feed(QMX_PROTO_RESTCONF);
        // Each shape answers the one request of its connection, which asked for what came.
        feed.scb()->http_stream_request = 1;
        const Framed whole = feed.run({*capture}, true);
        EXPECT_EQ(whole.res, c.res) << c.shape;
        ASSERT_EQ(whole.msgs.size(), c.msgs) << c.shape;
        if (std::string(c.shape) == "sse") {
            for (size_t i = 1; i < whole.msgs.size(); i++) {
                EXPECT_EQ(whole.msgs[i].rfind("<notification", 0), 0u) << whole.msgs[i];
                EXPECT_NE(whole.msgs[i].find("</notification>\n"), std::string::npos) << whole.msgs[i];
            }
        } else {
            std::string joined;
            for (const std::string &msg : whole.msgs) {
                joined += msg;
            }
            EXPECT_EQ(joined, *capture) << c.shape;
        }
        if (std::string(c.shape) == "length-lower") {
            EXPECT_EQ(whole.msgs[0].substr(whole.msgs[0].size() - 9), "\r\n\r\nhello");
        }
        expect_every_read_size(QMX_PROTO_RESTCONF, *capture, whole, true, 1);
    }
}

// Off the socket: three pipelined responses, then the close.
TEST(HttpPeer, LiveOverLoopback) {
    const std::string script = (tesk_test::source_root() / "tests" / "peers" / "http_peer.py").string();
    Peer peer({"python3", script, "pipeline"});
    const std::optional<std::string> port = peer.first_line();
    ASSERT_TRUE(port) << "http_peer.py printed no port";
    const int fd = connect_loopback(*port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, REQUEST));
    {
        AllocBalance balance;
        FeedSession feed(QMX_PROTO_RESTCONF);
        feed.scb()->rdfn = nullptr;
        feed.scb()->fd = fd;
        status_t res = NO_ERR;
        const auto deadline = Clock::now() + PEER_WAIT;
        while (res == NO_ERR && Clock::now() < deadline) {
            pollfd pfd{fd, POLLIN, 0};
            if (poll(&pfd, 1, 100) == 1) {
                res = ses_accept_input(feed.scb());
            }
        }
        EXPECT_EQ(res, WARN_SESSION_CLOSED_BY_REMOTE_PEER);
        EXPECT_EQ(feed.collect().msgs.size(), 3u);
    }
    EXPECT_EQ(peer.stop(), 0);
}

}  // namespace
