// Aliases on a Session open to the NETCONF test peer over SSH, as the desktop program's console
// sends its lines: an alias defined on the connected session stands for a whole command, which
// sends one request and brings the peer's data back.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "api-factory.h"
#include "api-session.h"
#include "mgr.h"
#include "mgr/api_test_util.h"
#include "mgr/engine_home.h"
#include "quarn_alias.h"
#include "support/netconf_peer_ssh.h"
#include "support/test_util.h"

namespace {

using api_test::failure_of;
using tesk::NetconfSessionFactory;
using tesk::Session;
using tesk::xstring;
using tesk_test::TempDir;

// Drives one SSH session from end to end: SetUp starts the engine, then the peer, then connects,
// and the test types an alias definition and the alias itself through rawCommand. The name in
// CONFIG serves as a marker, since finding it in a reply shows that the peer's data came back. The
// session's message id, read before and after, tells how many requests the alias sent.
const char *PASSWORD = "alias-Peer-3";
const std::string CONFIG = "<top xmlns=\"urn:example:top\"><name>alias-data</name><port>830</port></top>";

class AliasPeer : public ::testing::Test {
protected:
    void SetUp() override {
        // TearDown still runs after a skip, with the pointers null and the session empty.
        if (*tesk_test::NETCONF_PEER == '\0') {
            GTEST_SKIP() << "the NETCONF test peer was not built";
        }
        engine_ = std::make_unique<tesk_test::EngineHome>(dir_, true);
        ASSERT_TRUE(engine_->ok());
        // Written before the peer is started on the same folder.
        tesk_test::write_file(dir_.file("config.xml"), CONFIG);
        peer_ = std::make_unique<tesk_test::PeerSshEndpoint>(dir_, PASSWORD,
                                                             std::vector<std::string>{"--sessions", "2"});
        ASSERT_NE(peer_->port(), 0);
        NetconfSessionFactory f(xstring("tester"), xstring("127.0.0.1"), peer_->port(), xstring("ssh"));
        f.password(xstring(PASSWORD));
        const auto [status, text] = failure_of([&] { session_ = Session(f); });
        ASSERT_EQ(status, NO_ERR) << text;
    }
    void TearDown() override {
        // The session goes first, while the peer and the engine it depends on still exist.
        session_ = Session();
        peer_.reset();
        engine_.reset();
    }
    uint32_t next_id() const {
        auto lock = api_lock();
        return mgr_scb_next_id(session_.data()->mscb);
    }
    TempDir dir_;
    std::unique_ptr<tesk_test::EngineHome> engine_;
    std::unique_ptr<tesk_test::PeerSshEndpoint> peer_;
    Session session_;
};

TEST_F(AliasPeer, AnAliasSendsTheCommandItStandsFor) {
    ASSERT_EQ(
        failure_of([&] { (void)session_.rawCommand(xstring("alias gc='get-config source=running'")); }).first,
        NO_ERR);
    {
        // The inner block gives the lock back before the next command runs.
        auto lock = api_lock();
        const alias_t *gc = find_alias(tesk_test::X("gc"), 2);
        ASSERT_NE(gc, nullptr);
        EXPECT_EQ(tesk_test::S(gc->value), "get-config source=running");
    }
    const uint32_t before = next_id();
    Session::reply_t reply;
    ASSERT_EQ(failure_of([&] { reply = session_.rawCommand(xstring("gc")); }).first, NO_ERR);
    // Exactly one id was used, so the alias expanded to a single request.
    EXPECT_EQ(next_id(), before + 1);
    EXPECT_FALSE(reply.error);
    EXPECT_NE(reply.text.str().find("alias-data"), std::string::npos) << reply.text.str();
}

}  // namespace
