// The connect command as a user types it on the engine's default Session, against the NETCONF
// test peer over SSH with the engine's I/O thread running: the report after the hello, the
// refusals before any network activity, and close-session back to idle.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "api-factory.h"
#include "api-session.h"
#include "mgr/api_test_util.h"
#include "mgr/engine_home.h"
#include "quarn_connect.h"
#include "server_cb.h"
#include "session_cb.h"
#include "support/engine_log.h"
#include "support/netconf_peer_ssh.h"
#include "support/test_util.h"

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
    const std::string text = log.text();
    for (const char *line : {"session established for tester on 127.0.0.1",
                             "\nProtocol version set to: RFC 6241 (base:1.1)", "\nDefault target set to: "}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
    EXPECT_NE(text.find("\nConnect attempt with following parameters:"), std::string::npos) << text;
    EXPECT_EQ(text.find(PASSWORD), std::string::npos) << "the password leaked:\n" << text;
    EXPECT_NE(text.find("****"), std::string::npos) << text;
    EXPECT_NE(sid(), 0u);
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

}  // namespace
