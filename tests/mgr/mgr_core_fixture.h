#pragma once
// The manager core and the engine facade started for a test over the library with the manager's protocol
// modules (read from the source tree only), and sessions on socket pairs whose other end the test writes as a
// scripted peer. The top-level dispatch of complete messages (the session API's, elsewhere) is stood in for
// by a small dispatcher that hands each message's top element to the handler registered for it, so that
// passes run the hello exchange end to end.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api-session.h"
#include "def_reg.h"
#include "mgr.h"
#include "mgr_hello.h"
#include "mgr_io.h"
#include "mgr_ses.h"
#include "mgr_startup.h"
#include "qmx/obj_test_builders.h"
#include "qmx_init.h"
#include "qmxmod_load.h"
#include "ses.h"
#include "ses_input.h"
#include "ses_msg.h"
#include "support/facade.h"
#include "support/mgr_session.h"
#include "support/socket_io.h"
#include "support/test_util.h"
#include "top.h"
#include "xml_rd.h"
#include "xmlns.h"

namespace mgr_test {

using tesk_test::S;
using tesk_test::X;

inline const std::string NC_NS = "urn:ietf:params:xml:ns:netconf:base:1.0";
inline const std::string BASE10 = "urn:ietf:params:netconf:base:1.0";
inline const std::string BASE11 = "urn:ietf:params:netconf:base:1.1";
inline const std::string EOM = "]]>]]>";

// A server hello with the given capabilities and session-id text (none when empty).
inline std::string server_hello(const std::vector<std::string> &caps, const std::string &sid) {
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<hello xmlns=\"" + NC_NS + "\">\n  <capabilities>\n";
    for (const std::string &cap : caps) {
        text += "    <capability>" + cap + "</capability>\n";
    }
    text += "  </capabilities>\n";
    if (!sid.empty()) {
        text += "  <session-id>" + sid + "</session-id>\n";
    }
    return text + "</hello>";
}

// Messages the stand-in dispatcher handed to a handler, and those it found none for.
inline std::vector<uint32_t> dispatched;
inline std::vector<std::string> unhandled;

// Reads the message's top element and runs the handler registered for its name.
inline boolean dispatch_by_name(ses_scb_t *scb) {
    xml_node_t node;
    xml_init_node(&node);
    if (xml_consume_node(scb->reader, &node, FALSE, TRUE) == NO_ERR) {
        top_handler_t handler = top_find_handler(X(MGR_HELLO_OWNER), node.elname, MGR_TOP_MODE);
        dispatched.push_back(scb->sid);
        if (handler != nullptr) {
            handler(scb, &node, nullptr);
        } else {
            unhandled.push_back(S(node.elname));
        }
    }
    xml_clean_node(&node);
    return TRUE;
}

// Takes the first ready message and hands it to dispatch_by_name; the message is freed after.
inline boolean dispatch_first_ready(void) {
    return tesk_test::mgr_dispatch_first_ready(dispatch_by_name);
}

using tesk_test::send_all;

// What the socket holds now, waiting up to wait_ms for the first byte.
inline std::string drain(int fd, int wait_ms = 200) {
    std::string text;
    char buf[4096];
    pollfd pfd{fd, POLLIN, 0};
    while (poll(&pfd, 1, text.empty() ? wait_ms : 20) == 1) {
        const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) {
            break;
        }
        text.append(buf, static_cast<size_t>(n));
    }
    return text;
}

// One session of the manager on a socket pair: registered under its id and its socket, with
// its socket in the read set; the test speaks for the server on peer().
class PairSession {
public:
    PairSession(uint32_t sid, bool v10, bool v11, ses_transport_t transport = SES_TRANSPORT_TCP) {
        int ends[2] = {-1, -1};
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        peer_ = ends[1];
        fd_ = ends[0];
        sid_ = sid;
        EXPECT_NE(tesk_test::mgr_session_register(fd_, sid, v10, v11, transport), nullptr);
    }
    ~PairSession() {
        tesk_test::mgr_session_close(sid_, fd_);
        if (peer_ >= 0) {
            close(peer_);
        }
    }
    PairSession(const PairSession &) = delete;
    PairSession &operator=(const PairSession &) = delete;

    // The session as the manager knows it now; NULL once it was deleted.
    ses_scb_t *scb() const { return mgr_ses_get_scb(sid_); }
    mgr_scb_t *mscb() const { return scb() ? static_cast<mgr_scb_t *>(scb()->mgrcb) : nullptr; }
    int peer() const { return peer_; }
    int fd() const { return fd_; }
    uint32_t sid() const { return sid_; }
    void close_peer() {
        close(peer_);
        peer_ = -1;
    }

private:
    int peer_ = -1;
    int fd_ = -1;
    uint32_t sid_ = 0;
};

// Passes (wait flag off) until cond holds or 2 seconds went by.
template <typename Cond>
bool pass_until(Cond &&cond) {
    return tesk_test::mgr_pass_until(std::forward<Cond>(cond), std::chrono::seconds(2));
}

// The manager started over the library and the modules its start-up needs (the base
// protocol's and the notifications module); the stand-in dispatcher in the ready slot.
class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = std::make_unique<tesk_test::EnvGuard>("HOME", tmp_.str().c_str());
        modpath_ = std::make_unique<tesk_test::EnvGuard>("DARAREZ_MODPATH",
                                                         tesk_test::own_modules_dir().string().c_str());
        char prog[] = "prog";
        char *argv[] = {prog, nullptr};
        ASSERT_EQ(qmx_init(FALSE, TRUE, LOG_DEBUG_NONE, FALSE, TRUE, FALSE, nullptr, 1, argv), NO_ERR);
        for (const char *name : modules()) {
            qmx_module_t *mod = nullptr;
            ASSERT_EQ(qmxmod_load_module(X(name), nullptr, nullptr, &mod), NO_ERR) << name;
        }
        dispatched.clear();
        unhandled.clear();
        if (start()) {
            ASSERT_EQ(manager_startup(), NO_ERR);
            // The sessions live in the session API's registry, which the manager reaches through
            // the table the session API installs and which answers only while the engine facade
            // exists.
            tesk::Session::_ensureBridges();
            ASSERT_TRUE(tesk_test::facade_start(false));
            mgr_io_set_ready_cbfn(dispatch_first_ready);
        }
    }
    // The modules loaded before the manager starts, and whether SetUp starts it.
    virtual std::vector<const char *> modules() const { return {MGR_HELLO_OWNER, "notifications"}; }
    virtual bool start() const { return true; }
    void TearDown() override {
        if (start()) {
            tesk_test::facade_stop();
        }
        manager_shutdown();
        qmx_cleanup();
    }
    tesk_test::TempDir tmp_;
    std::unique_ptr<tesk_test::EnvGuard> home_;
    std::unique_ptr<tesk_test::EnvGuard> modpath_;
};

}  // namespace mgr_test
