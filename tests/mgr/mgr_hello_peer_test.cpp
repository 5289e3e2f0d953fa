// The hello exchange with a real NETCONF server (the libnetconf2 test server on a socket pair):
// the manager's hello is accepted, the server's is read, the protocol both share is chosen,
// and a request framed in that protocol gets its reply.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "mgr/mgr_core_fixture.h"
#include "mgr_hello.h"

extern "C" char **environ;

namespace {

using mgr_test::PairSession;
using tesk_test::TempDir;
using tesk_test::X;
using Clock = std::chrono::steady_clock;

// The test server serving one session on the descriptor it inherits; stopped when it goes.
class ServerOnFd {
public:
    ServerOnFd(const TempDir &dir, int fd) {
#ifdef TESK_NETCONF_PEER
        tesk_test::write_file(dir.file("config.xml"), "<top xmlns=\"urn:example:top\"><name>a</name></top>");
        const std::vector<std::string> args = {TESK_NETCONF_PEER,
                                               "--yang",
                                               tesk_test::ietf_collection_dir().string(),
                                               "--data",
                                               dir.file("config.xml"),
                                               "--fd",
                                               std::to_string(fd)};
        std::vector<char *> argv;
        for (const std::string &a : args) {
            argv.push_back(const_cast<char *>(a.c_str()));
        }
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
#else
        (void)dir;
        (void)fd;
#endif
    }
    ~ServerOnFd() {
        if (pid_ > 0) {
            const auto deadline = Clock::now() + std::chrono::seconds(10);
            while (waitpid(pid_, nullptr, WNOHANG) == 0) {
                if (Clock::now() > deadline) {
                    kill(pid_, SIGKILL);
                    waitpid(pid_, nullptr, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    }
    ServerOnFd(const ServerOnFd &) = delete;
    ServerOnFd &operator=(const ServerOnFd &) = delete;
    bool started() const {
        return pid_ > 0;
    }

private:
    pid_t pid_ = -1;
};

// Passes until cond holds or the server had 20 seconds.
template <typename Cond>
bool pass_for_server(Cond &&cond) {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!cond() && Clock::now() < deadline) {
        mgr_io_result_t result{};
        mgr_io_pass(FALSE, &result);
        if (!result.activity) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return cond();
}

class MgrHelloPeer : public mgr_test::ManagerTest, public testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
#ifndef TESK_NETCONF_PEER
        GTEST_SKIP() << "the NETCONF test server was not built: libnetconf2 is missing";
#endif
        mgr_test::ManagerTest::SetUp();
    }
};

// With 1.1 asked for the session speaks chunks, with 1.0 alone the end marker; either way the
// server's session id is taken and a get-config in that framing is answered.
TEST_P(MgrHelloPeer, HelloThenRequest) {
    const bool v11 = GetParam();
    TempDir dir;
    PairSession ses(11, true, v11);
    fcntl(ses.fd(), F_SETFD, FD_CLOEXEC);
    ServerOnFd server(dir, ses.peer());
    ASSERT_TRUE(server.started());
    ses.close_peer();

    ASSERT_EQ(mgr_hello_send(ses.scb()), NO_ERR);
    ASSERT_TRUE(pass_for_server([&] { return ses.scb()->state != SES_ST_HELLO_WAIT; }));
    EXPECT_EQ(ses.scb()->state, SES_ST_IDLE);
    EXPECT_EQ(ses_get_protocol(ses.scb()), v11 ? QMX_PROTO_NETCONF11 : QMX_PROTO_NETCONF10);
    EXPECT_EQ(ses.scb()->framing11, v11);
    EXPECT_GT(ses.mscb()->agtsid, 0u);
    EXPECT_TRUE(cap_std_set(&ses.mscb()->caplist, CAP_STDID_V11));
    EXPECT_NE(ses.mscb()->hello_caps, nullptr);

    ASSERT_EQ(ses_start_msg(ses.scb()), NO_ERR);
    ses_put_str(ses.scb(), X("<rpc xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\" message-id=\"1\">"
                             "<get-config><source><running/></source></get-config></rpc>"));
    ses_finish_msg(ses.scb());
    mgr_test::unhandled.clear();
    mgr_test::dispatched.clear();
    // The reply reaches the manager's own <rpc-reply> handler, which start-up registered.
    ASSERT_TRUE(pass_for_server([&] { return !mgr_test::dispatched.empty(); }));
    EXPECT_EQ(mgr_test::dispatched, std::vector<uint32_t>{ses.sid()});
    EXPECT_TRUE(mgr_test::unhandled.empty());
    // the server ends with the session's socket
    mgr_io_remove_socket(ses.fd());
    mgr_ses_delete_session(ses.sid());
}

INSTANTIATE_TEST_SUITE_P(Protocols, MgrHelloPeer, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) { return info.param ? "v11" : "v10"; });

}  // namespace
