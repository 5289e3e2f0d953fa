// The profile commands on a session connected to the NETCONF test peer over SSH: the device and
// user the session logged in with are saved under new names, the password as the peer took it
// in an owner-only file; a name the connected session uses, and a clear while it is connected,
// are refused.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>

#include "api-factory.h"
#include "api-session.h"
#include "device_cfg.h"
#include "mgr.h"
#include "mgr/api_test_util.h"
#include "mgr/engine_home.h"
#include "server_cb.h"
#include "session_cb.h"
#include "session_cfg.h"
#include "support/engine_log.h"
#include "support/netconf_peer_ssh.h"
#include "support/test_util.h"
#include "user_cfg.h"

namespace {

using api_test::failure_of;
using tesk::NetconfSessionFactory;
using tesk::Session;
using tesk::xstring;
using LogCapture = tesk_test::EngineLogCapture;
using tesk_test::S;
using tesk_test::TempDir;
using tesk_test::X;

// The same text goes to the SSH peer, to the session factory and into the final searches of
// users.conf and the log. It has to stay distinctive, or the log search could match unrelated
// text.
const char *PASSWORD = "cfg-Peer-4";
const std::string CONFIG = "<top xmlns=\"urn:example:top\"><name>cfg-data</name><port>830</port></top>";

// SetUp builds the engine home, then the peer, then the session that logs in to it, so each test
// starts with a connected session. The commands are sent through that session, and their effects
// are read from the engine's own records and files.
class ProfilePeer : public ::testing::Test {
protected:
    void SetUp() override {
        if (*tesk_test::NETCONF_PEER == '\0') {
            GTEST_SKIP() << "the NETCONF test peer was not built";
        }
        engine_ = std::make_unique<tesk_test::EngineHome>(dir_, true);
        ASSERT_TRUE(engine_->ok());
        tesk_test::write_file(dir_.file("config.xml"), CONFIG);
        peer_ = std::make_unique<tesk_test::PeerSshEndpoint>(dir_, PASSWORD);
        // The peer's port is also the session's port, so zero here stops the test before a
        // connection is tried.
        ASSERT_NE(peer_->port(), 0);
        NetconfSessionFactory f(xstring("tester"), xstring("127.0.0.1"), peer_->port(), xstring("ssh"));
        f.password(xstring(PASSWORD));
        const auto [status, text] = failure_of([&] { session_ = Session(f); });
        ASSERT_EQ(status, NO_ERR) << text;
    }
    // The order is the reverse of SetUp: the session is dropped while its peer and engine still
    // exist, then the peer, then the engine. After a skipped or failed SetUp the pointers may
    // still be null, which reset() accepts.
    void TearDown() override {
        session_ = Session();
        peer_.reset();
        engine_.reset();
    }
    // The line's status as the session API reports it.
    status_t run(const std::string &line) {
        Session::reply_t *reply = nullptr;
        // When the command fails, the assignment to reply does not happen, so reply stays null and
        // freeReply is called with that null.
        const status_t res = failure_of([&] { reply = session_.rawCommandAndReply(xstring(line)); }).first;
        Session::freeReply(reply);
        return res;
    }
    session_cb_t *record() const { return static_cast<session_cb_t *>(session_.data()->mscb->engine_scb); }

    TempDir dir_;
    std::unique_ptr<tesk_test::EngineHome> engine_;
    std::unique_ptr<tesk_test::PeerSshEndpoint> peer_;
    Session session_;
};

TEST_F(ProfilePeer, TheConnectedSessionsProfilesAreSavedUnderNewNames) {
    // Captured at debug level so that the password search at the end covers the debug lines of
    // every command in the test.
    LogCapture log(LOG_DEBUG_DEBUG);
    EXPECT_EQ(run("device-cfg save=lab"), NO_ERR) << log.text();
    EXPECT_TRUE(log.contains("\nSaving current device as 'lab'")) << log.text();
    EXPECT_EQ(run("device-cfg save=lab"), NO_ERR) << log.text();
    EXPECT_TRUE(log.contains("\nReplacing saved device 'lab' with current device info")) << log.text();
    EXPECT_EQ(run("user-cfg save=tester-id"), NO_ERR) << log.text();
    EXPECT_TRUE(log.contains("\nSaving current user as 'tester-id'")) << log.text();
    std::string own_device;
    {
        // The engine's lists and the session record are read under the API lock. The device name
        // is copied into own_device because it is needed after this block has released the lock.
        auto lock = api_lock();
        server_cb_t *server_cb = get_default_server_cb();
        const device_cfg_t *lab = find_device_cfg(server_cb, X("lab"));
        ASSERT_NE(lab, nullptr);
        EXPECT_EQ(S(lab->server), "127.0.0.1");
        EXPECT_EQ(lab->ncport, peer_->port());
        EXPECT_EQ(dlq_count(&server_cb->deviceQ), 1u) << "the replacement took the first one's place";
        const user_cfg_t *tester = find_user_cfg(server_cb, X("tester-id"));
        ASSERT_NE(tester, nullptr);
        EXPECT_EQ(S(tester->user), "tester");
        EXPECT_EQ(S(tester->password), PASSWORD);
        ASSERT_NE(record()->session_cfg, nullptr);
        ASSERT_NE(record()->session_cfg->device, nullptr);
        own_device = S(record()->session_cfg->device->name);
    }
    // Saving under 'lab' worked twice because the session does not use that profile. Its own
    // device's name is refused, since saving would replace the profile the live session points to.
    EXPECT_EQ(run("device-cfg save=" + own_device), ERR_RESOURCE_IN_USE) << "the connected session's device";
    EXPECT_TRUE(log.contains("\nDevice '" + own_device + "' is active.")) << log.text();
    EXPECT_EQ(run("devices-cfg clear"), ERR_RESOURCE_IN_USE);
    EXPECT_TRUE(log.contains("\nError: device(s) active, cannot clear all devices\n")) << log.text();

    const std::string users = dir_.file("users.conf");
    EXPECT_EQ(run("users-cfg save=" + users), NO_ERR) << log.text();
    EXPECT_NE(tesk_test::read_file(users).find(PASSWORD), std::string::npos)
        << "the password as the peer took it";
    struct stat st {};
    ASSERT_EQ(::stat(users.c_str(), &st), 0);
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so a stray one of
    // those would also fail the check.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(log.text().find(PASSWORD), std::string::npos) << "no log line carries it";
    // The session still answers: the commands ran locally and sent nothing it waits for.
    EXPECT_EQ(run("get-config source=running"), NO_ERR);
}

}  // namespace
