#include "qmx_owner.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "qmx_mem.h"
#include "qmx_settings.h"
#include "support/test_util.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

// Owns a descriptor for the length of a test.
struct Fd {
    explicit Fd(int f = -1) : fd(f) {}
    ~Fd() {
        if (fd >= 0) {
            close(fd);
        }
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int fd;
};

sockaddr_in loopback(uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sa;
}

// A TCP socket bound to a free loopback port; listening when backlog >= 0.
int bound_socket(uint16_t *port, int backlog) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa = loopback(0);
    if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0) {
        return -1;
    }
    socklen_t len = sizeof(sa);
    getsockname(s, reinterpret_cast<sockaddr *>(&sa), &len);
    *port = ntohs(sa.sin_port);
    if (backlog >= 0 && listen(s, backlog) != 0) {
        close(s);
        return -1;
    }
    return s;
}

int tcp_connect(uint16_t port, uint16_t timeout, int *err) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa = loopback(port);
    if (qmx_tcp_connect(s, reinterpret_cast<sockaddr *>(&sa), sizeof(sa), timeout, err) != 0) {
        close(s);
        return -1;
    }
    return s;
}

bool is_blocking(int fd) {
    return (fcntl(fd, F_GETFL, 0) & O_NONBLOCK) == 0;
}

TEST(QmxTcpConnect, MissingArgumentsFailWithoutTouchingErrnum) {
    sockaddr_in sa = loopback(9);
    auto *addr = reinterpret_cast<sockaddr *>(&sa);
    Fd s(socket(AF_INET, SOCK_STREAM, 0));
    int err = 12345;
    EXPECT_EQ(qmx_tcp_connect(-1, addr, sizeof(sa), 1, &err), -1);
    EXPECT_EQ(qmx_tcp_connect(s.fd, nullptr, sizeof(sa), 1, &err), -1);
    EXPECT_EQ(qmx_tcp_connect(s.fd, addr, 0, 1, &err), -1);
    EXPECT_EQ(err, 12345);
    EXPECT_EQ(qmx_tcp_connect(s.fd, addr, sizeof(sa), 1, nullptr), -1);
}

// A port that is bound but not listening refuses at once; both connect modes must say so,
// with the refusal's own error number, and never report a connection.
TEST(QmxTcpConnect, ClosedPortIsRefused) {
    uint16_t port = 0;
    Fd reserved(bound_socket(&port, -1));
    ASSERT_GE(reserved.fd, 0);
    for (uint16_t timeout : {uint16_t{0}, uint16_t{3}}) {
        SCOPED_TRACE(timeout);
        Fd s(socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in sa = loopback(port);
        int err = 0;
        const auto start = Clock::now();
        EXPECT_EQ(qmx_tcp_connect(s.fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa), timeout, &err), -1);
        EXPECT_EQ(err, ECONNREFUSED);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
        EXPECT_TRUE(is_blocking(s.fd));
    }
}

// Requests and handshake steps are small writes: each connected socket sends them at once,
// without Nagle's wait for the peer's acknowledgement of the write before.
TEST(QmxTcpConnect, ListeningPortConnectsInBlockingModeWithoutNagle) {
    uint16_t port = 0;
    Fd listener(bound_socket(&port, 8));
    ASSERT_GE(listener.fd, 0);
    for (uint16_t timeout : {uint16_t{0}, uint16_t{3}}) {
        SCOPED_TRACE(timeout);
        int err = -1;
        Fd s(tcp_connect(port, timeout, &err));
        ASSERT_GE(s.fd, 0);
        EXPECT_EQ(err, 0);
        EXPECT_TRUE(is_blocking(s.fd));
        int nodelay = 0;
        socklen_t len = sizeof nodelay;
        ASSERT_EQ(getsockopt(s.fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len), 0);
        EXPECT_EQ(nodelay, 1);
        Fd peer(accept(listener.fd, nullptr, nullptr));
        ASSERT_GE(peer.fd, 0);
        ASSERT_EQ(send(s.fd, "x", 1, MSG_NOSIGNAL), 1);
        char c = 0;
        EXPECT_EQ(recv(peer.fd, &c, 1, 0), 1);
        EXPECT_EQ(c, 'x');
    }
}

// A listener whose accept queue is full drops new handshakes, so the connect cannot finish
// and the time-out must end it.
TEST(QmxTcpConnect, UnansweredConnectTimesOut) {
    uint16_t port = 0;
    Fd listener(bound_socket(&port, 0));
    ASSERT_GE(listener.fd, 0);
    std::vector<int> fillers;
    int err = 0;
    bool stalled = false;
    for (int i = 0; i < 8 && !stalled; ++i) {
        const auto start = Clock::now();
        int s = tcp_connect(port, 1, &err);
        if (s >= 0) {
            fillers.push_back(s);
            continue;
        }
        stalled = true;
        EXPECT_EQ(err, ETIMEDOUT);
        EXPECT_EQ(err, 110);
        const auto took = Clock::now() - start;
        EXPECT_GE(took, std::chrono::milliseconds(900));
        EXPECT_LT(took, std::chrono::seconds(3));
    }
    for (int s : fillers) {
        close(s);
    }
    if (!stalled) {
        GTEST_SKIP() << "this kernel completed every handshake; no unanswered connect to time out";
    }
}

// python3 -m http.server on a free loopback port, in an empty temporary folder.
class HttpServer {
public:
    HttpServer() {
        if (dir_.path().empty()) {
            return;
        }
        const std::string root = dir_.str();
        {
            Fd probe(bound_socket(&port_, -1));  // pick a port the kernel considers free
        }
        const std::string port = std::to_string(port_);
        const char *argv[] = {"python3",     "-m",         "http.server", "--bind", "127.0.0.1",
                              "--directory", root.c_str(), port.c_str(),  nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, "python3", &fa, nullptr, const_cast<char *const *>(argv), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&fa);
    }
    ~HttpServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            const auto give_up = Clock::now() + std::chrono::seconds(5);
            while (waitpid(pid_, &status, WNOHANG) == 0) {
                if (Clock::now() > give_up) {
                    kill(pid_, SIGKILL);
                    waitpid(pid_, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    }
    // Connects once the server is listening, waiting at most ten seconds for it to start.
    int connect_when_ready() const {
        if (pid_ <= 0) {
            return -1;
        }
        const auto give_up = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < give_up) {
            int err = 0;
            int s = tcp_connect(port_, 2, &err);
            if (s >= 0) {
                return s;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }

private:
    tesk_test::TempDir dir_;  // outlives the server: members are destroyed after the body
    uint16_t port_ = 0;
    pid_t pid_ = -1;
};

std::string read_all(int fd) {
    std::string out;
    char buf[4096];
    const auto give_up = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < give_up) {
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, 200) <= 0) {
            continue;
        }
        const ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n <= 0) {
            break;
        }
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

TEST(SendBuff, RequestToHttpServerGetsHttpReply) {
    HttpServer server;
    Fd s(server.connect_when_ready());
    ASSERT_GE(s.fd, 0) << "python3 -m http.server did not start";
    const std::string request = "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    EXPECT_EQ(send_buff(s.fd, request.data(), request.size(), nullptr, nullptr), NO_ERR);
    const std::string reply = read_all(s.fd);
    EXPECT_EQ(reply.rfind("HTTP/", 0), 0u) << reply.substr(0, 200);
    EXPECT_NE(reply.find(" 200 "), std::string::npos) << reply.substr(0, 200);
}

// A connected loopback pair: client side from qmx_tcp_connect, server side accepted.
// A connected loopback pair whose client end does not block, so that sends see would-block.
struct Pair {
    Pair() {
        uint16_t port = 0;
        Fd listener(bound_socket(&port, 1));
        int err = 0;
        client.fd = tcp_connect(port, 3, &err);
        server.fd = accept(listener.fd, nullptr, nullptr);
        ready = client.fd >= 0 && server.fd >= 0 && fcntl(client.fd, F_SETFL, O_NONBLOCK) == 0;
    }
    Fd client;
    Fd server;
    bool ready = false;
};

TEST(SendBuff, ZeroBytesNeverTouchTheSocket) {
    EXPECT_EQ(send_buff(-1, nullptr, 0, nullptr, nullptr), NO_ERR);
    EXPECT_EQ(write_buff(-1, nullptr, 0), NO_ERR);
}

TEST(SendBuff, LargeBufferArrivesWhole) {
    Pair p;
    ASSERT_TRUE(p.ready);
    std::vector<char> data(8 << 20);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>(i * 31 + 7);
    }
    std::vector<char> got;
    std::thread reader([&] {
        char buf[65536];
        ssize_t n;
        while ((n = recv(p.server.fd, buf, sizeof(buf), 0)) > 0) {
            got.insert(got.end(), buf, buf + n);
        }
    });
    EXPECT_EQ(send_buff(p.client.fd, data.data(), data.size(), nullptr, nullptr), NO_ERR);
    shutdown(p.client.fd, SHUT_WR);
    reader.join();
    EXPECT_TRUE(got == data);
}

struct CbState {
    int fd = -1;
    int calls = 0;
    std::string seen;
};

// Reads what the peer sent; reports the peer's close like a session reader would.
status_t read_input(void *arg) {
    auto *st = static_cast<CbState *>(arg);
    ++st->calls;
    char buf[256];
    const ssize_t n = recv(st->fd, buf, sizeof(buf), 0);
    if (n <= 0) {
        return WARN_SESSION_CLOSED_BY_REMOTE_PEER;
    }
    st->seen.append(buf, static_cast<size_t>(n));
    return NO_ERR;
}

// The peer never reads but talks and then hangs up: the blocked send keeps consuming input
// through the callback and ends as a dropped session once the peer is gone.
TEST(SendBuff, BlockedSendRunsInputCallbackUntilPeerCloses) {
    Pair p;
    ASSERT_TRUE(p.ready);
    CbState st;
    st.fd = p.client.fd;
    std::thread peer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        send(p.server.fd, "hello", 5, MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        shutdown(p.server.fd, SHUT_WR);
    });
    std::vector<char> data(64 << 20, 'z');  // far more than both socket buffers hold
    const auto start = Clock::now();
    EXPECT_EQ(send_buff(p.client.fd, data.data(), data.size(), read_input, &st), ERR_SESSION_DROPPED);
    peer.join();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(st.seen, "hello");
    EXPECT_GE(st.calls, 2);
}

status_t fail_input(void *) {
    return ERR_INT_INTERNAL_BUFFERING_FAILED;
}

TEST(SendBuff, CallbackFailureEndsSend) {
    Pair p;
    ASSERT_TRUE(p.ready);
    ASSERT_EQ(send(p.server.fd, "x", 1, MSG_NOSIGNAL), 1);
    std::vector<char> data(64 << 20, 'z');
    EXPECT_EQ(send_buff(p.client.fd, data.data(), data.size(), fail_input, nullptr),
              ERR_INT_INTERNAL_BUFFERING_FAILED);
}

// The stall bound is a setting (10 s unless changed); lowered here so that the test is quick.
TEST(SendBuff, PeerThatReadsNothingDropsAfterTheStallTimeout) {
    EXPECT_EQ(qmx_get_send_stall_timeout(), QMX_DEF_SEND_STALL_TIMEOUT);
    EXPECT_EQ(QMX_DEF_SEND_STALL_TIMEOUT, 10u);
    struct Restore {
        ~Restore() { qmx_set_send_stall_timeout(QMX_DEF_SEND_STALL_TIMEOUT); }
    } restore;
    for (uint32_t seconds : {1u, 2u}) {
        SCOPED_TRACE(seconds);
        qmx_set_send_stall_timeout(seconds);
        Pair p;
        ASSERT_TRUE(p.ready);
        std::vector<char> data(64 << 20, 'z');
        const auto start = Clock::now();
        EXPECT_EQ(send_buff(p.client.fd, data.data(), data.size(), nullptr, nullptr), ERR_SESSION_DROPPED);
        const auto took = Clock::now() - start;
        EXPECT_GE(took, std::chrono::seconds(seconds));
        EXPECT_LT(took, std::chrono::seconds(seconds + 3));
    }
}

TEST(SendBuff, ResetConnectionIsADroppedSessionNotASignal) {
    Pair p;
    ASSERT_TRUE(p.ready);
    linger lg{1, 0};  // close with a reset
    setsockopt(p.server.fd, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
    close(p.server.fd);
    p.server.fd = -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<char> data(1 << 20, 'z');
    // MSG_NOSIGNAL keeps SIGPIPE away; the broken connection is reported.
    EXPECT_EQ(send_buff(p.client.fd, data.data(), data.size(), nullptr, nullptr), ERR_SESSION_DROPPED);
}

TEST(WriteBuff, WritesWholeBufferAndMapsErrors) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    Fd rd(fds[0]);
    Fd wr(fds[1]);
    const std::string text = "local connection greeting";
    EXPECT_EQ(write_buff(wr.fd, text.data(), text.size()), NO_ERR);
    std::string got(text.size(), '\0');
    ASSERT_EQ(read(rd.fd, got.data(), got.size()), static_cast<ssize_t>(text.size()));
    EXPECT_EQ(got, text);

    // A full non-blocking pipe: try-again is retried a bounded number of times, then fails.
    ASSERT_EQ(fcntl(wr.fd, F_SETFL, O_NONBLOCK), 0);
    std::vector<char> big(1 << 20, 'b');
    EXPECT_EQ(write_buff(wr.fd, big.data(), big.size()), ERR_OPERATION_FAILED);
    EXPECT_EQ(write_buff(-1, text.data(), text.size()), ERR_OPERATION_FAILED);  // EBADF
}

class OwnerTest : public ::testing::Test {
protected:
    void SetUp() override { qmx_owner_init(); }
    void TearDown() override { qmx_owner_cleanup(); }
    // Checked after TearDown: clean-up gives back every stored name.
    tesk_test::AllocBalance balance_;
};

using tesk_test::S;
using tesk_test::X;

TEST_F(OwnerTest, SameNameSameIdAndLookupThroughLibraryCallback) {
    uint8_t a = 0, b = 0, again = 0;
    ASSERT_EQ(qmx_owner_store_name(X("alice"), &a), NO_ERR);
    ASSERT_EQ(qmx_owner_store_name(X("bob"), &b), NO_ERR);
    ASSERT_EQ(qmx_owner_store_name(X("alice"), &again), NO_ERR);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(again, a);
    EXPECT_EQ(S(qmx_owner_get_name(a)), "alice");
    EXPECT_EQ(S(qmx_get_owner_name(b)), "bob");  // installed as the library's lookup
    EXPECT_EQ(qmx_owner_get_name(0), nullptr);
    EXPECT_EQ(qmx_owner_get_name(200), nullptr);

    // Names are exact bytes: a prefix or a different case is another owner.
    uint8_t c = 0;
    ASSERT_EQ(qmx_owner_store_name(X("alic"), &c), NO_ERR);
    EXPECT_EQ(c, 3);

    uint8_t untouched = 77;
    EXPECT_EQ(qmx_owner_store_name(nullptr, &untouched), ERR_MISSING_PARAMETER);
    EXPECT_EQ(untouched, 77);
    EXPECT_EQ(qmx_owner_store_name(X("x"), nullptr), ERR_MISSING_PARAMETER);

    qmx_owner_cleanup();
    EXPECT_EQ(qmx_get_owner_name(a), nullptr);  // lookup removed
    EXPECT_EQ(qmx_owner_get_name(a), nullptr);
    qmx_owner_init();
}

TEST_F(OwnerTest, IdsRunOutAfter255Names) {
    for (int i = 1; i <= 255; ++i) {
        uint8_t id = 0;
        const std::string name = "owner" + std::to_string(i);
        ASSERT_EQ(qmx_owner_store_name(X(name.c_str()), &id), NO_ERR);
        ASSERT_EQ(id, i);
    }
    const uint32_t frees = qmx_mem_get_free_count();
    uint8_t id = 99;
    EXPECT_EQ(qmx_owner_store_name(X("one-too-many"), &id), ERR_INT_TOO_MANY_ENTRIES);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(qmx_mem_get_free_count(), frees + 1);  // the copy was released again
    // Known names are still found once the ids ran out.
    EXPECT_EQ(qmx_owner_store_name(X("owner255"), &id), NO_ERR);
    EXPECT_EQ(id, 255);
    EXPECT_EQ(qmx_owner_store_name(X("owner1"), &id), NO_ERR);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(S(qmx_owner_get_name(128)), "owner128");
}

TEST_F(OwnerTest, InitAgainReleasesNamesStillHeld) {
    uint8_t id = 0;
    ASSERT_EQ(qmx_owner_store_name(X("first"), &id), NO_ERR);
    qmx_owner_init();  // a second start must not lose (leak) the stored names
    EXPECT_EQ(qmx_owner_get_name(id), nullptr);
    ASSERT_EQ(qmx_owner_store_name(X("second"), &id), NO_ERR);
    EXPECT_EQ(id, 1);
}

}  // namespace
