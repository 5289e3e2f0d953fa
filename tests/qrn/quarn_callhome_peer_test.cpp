// Call Home against the NETCONF test peer calling the engine's listener on 127.0.0.1: the
// callhome-server command's start and restart refusal; turning callhome-enabled on starts a
// stopped listener; a call from a saved session's address runs that session; with only a
// Call Home user it is "<user>-callhome-1" on a copy of the profile (the saved profile and the
// users file stay as they were) and get-config works on it, over SSH and over TLS; with two
// users the one that failed at the address is passed over on the next call; a second call gets
// the next free name; a caller that stalls after its TCP connect holds up no other session's
// get-config.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api-factory.h"
#include "api-session.h"
#include "api-yangapi.h"
#include "mgr/api_test_util.h"
#include "mgr/engine_home.h"
#include "mgr_callhome.h"
#include "qrn_run.h"
#include "quarn_callhome.h"
#include "quarn_callhome_cmd.h"
#include "server_cb.h"
#include "session_cb.h"
#include "session_cfg.h"
#include "support/engine_log.h"
#include "support/netconf_peer_ssh.h"
#include "support/run_program.h"
#include "support/sshd_peer.h"
#include "support/test_ca.h"
#include "support/test_util.h"
#include "user_cfg.h"
#include "val.h"
#include "var.h"
#include "xml_util.h"

namespace {

using api_test::failure_of;
using Clock = std::chrono::steady_clock;
using LogCapture = tesk_test::EngineLogCapture;
using tesk_test::TempDir;
using tesk_test::X;

const char *PASSWORD = "ch-Peer-9";
const std::string CONFIG = "<top xmlns=\"urn:example:top\"><name>ch-data</name><port>830</port></top>";

class CallHomeEngine : public ::testing::Test {
protected:
    void SetUp() override {
        if (*tesk_test::NETCONF_PEER == '\0') {
            GTEST_SKIP() << "the NETCONF test peer was not built";
        }
        engine_ = std::make_unique<tesk_test::EngineHome>(dir_, true);
        ASSERT_TRUE(engine_->ok());
        // The session API's tables, which the engine's own connects go through, as its first
        // use installs them in the program.
        tesk::Session::_ensureBridges();
        tesk_test::write_file(dir_.file("config.xml"), CONFIG);
        ASSERT_TRUE(tesk_test::make_ecdsa_key(dir_.file("caller_hostkey.pem")));
        ssh_port_ = tesk_test::free_local_port();
        do {
            tls_port_ = tesk_test::free_local_port();
        } while (tls_port_ == ssh_port_);
        ASSERT_NE(ssh_port_, 0);
    }
    void TearDown() override {
        callers_.clear();
        engine_.reset();
    }

    static server_cb_t *server() { return get_default_server_cb(); }

    status_t run(const std::string &line) {
        auto lock = api_lock();
        std::string text = line;
        return quarn_run_line(server(), server()->cur_session, tesk_test::MX(text.data()), 0);
    }
    std::string start_line() const {
        return "callhome-server start callhome-address=127.0.0.1 callhome-port=" + std::to_string(ssh_port_) +
               " callhome-tls-port=" + std::to_string(tls_port_);
    }
    // Waits (under the lock for each look) until the condition holds.
    static bool wait_for(const std::function<bool()> &done,
                         std::chrono::seconds limit = std::chrono::seconds(20)) {
        const auto until = Clock::now() + limit;
        while (Clock::now() < until) {
            {
                auto lock = api_lock();
                if (done()) {
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    static bool connected(const char *name) {
        session_cb_t *record = find_session_cb(server(), X(name));
        return record && record->session_cfg && xml_strcmp(record->session_cfg->name, X(name)) == 0 &&
               session_cb_get_state(record) == MGR_IO_ST_CONN_IDLE && record->command_mode == 1;
    }
    // A get-config on the named session, its data into a variable: whether the peer's data came.
    bool get_config_on(const char *name) {
        {
            auto lock = api_lock();
            session_cb_t *record = find_session_cb(server(), X(name));
            if (!record) {
                return false;
            }
            set_current_session(server(), record);
            std::string line = "$chdata = get-config source=running";
            if (quarn_run_line(server(), record, tesk_test::MX(line.data()), 0) != NO_ERR) {
                return false;
            }
        }
        return wait_for([] {
            val_value_t *val = var_get_local(server()->runstack_context, X("chdata"));
            return val && val_find_child(val, nullptr, X("top"));
        });
    }
    // The peer calling over SSH, logging in as tester.
    tesk_test::PeerProcess &ssh_caller(int sessions = 1) {
        callers_.push_back(std::make_unique<tesk_test::PeerProcess>(
            std::vector<std::string>{
                tesk_test::NETCONF_PEER, "--yang", tesk_test::ietf_collection_dir().string(), "--data",
                dir_.file("config.xml"), "--callhome", std::to_string(ssh_port_), "--hostkey",
                dir_.file("caller_hostkey.pem"), "--user", "tester", "--password", PASSWORD, "--sessions",
                std::to_string(sessions), "--lifetime", "60"},
            false));
        return *callers_.back();
    }
    // A user profile made by the user-cfg command.
    void make_user(const char *id, const char *password) {
        ASSERT_EQ(run(std::string("user-cfg create=") + id + " user-name=tester password=" + password),
                  NO_ERR);
    }

    TempDir dir_;
    std::unique_ptr<tesk_test::EngineHome> engine_;
    std::vector<std::unique_ptr<tesk_test::PeerProcess>> callers_;
    uint16_t ssh_port_ = 0;
    uint16_t tls_port_ = 0;
};

// Listening is what counts as active: a plain connect to the SSH port succeeds or not.
bool listening(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return ok;
}

TEST_F(CallHomeEngine, StartRestartAndTheEnabledSwitch) {
    struct Step {
        std::string line;
        status_t status;
        const char *logged;
        bool listens;
    };
    const Step steps[] = {
        {start_line(), NO_ERR, "Call Home server started OK", true},
        {start_line(), ERR_OPERATION_FAILED, "Call Home server is running, cannot restart", true},
        {start_line() + " restart-ok", NO_ERR, "Call Home server started OK", true},
        {"callhome-server stop", NO_ERR, "Call Home server stopped OK", false},
        // Turned off and on again, the switch starts the stopped listener with what is configured.
        {"$$callhome-enabled = false", NO_ERR, "", false},
        {"$$callhome-enabled = true", NO_ERR, "Call Home server started OK", true},
    };
    {
        auto lock = api_lock();
        callhome_configure("127.0.0.1", ssh_port_, tls_port_);
    }
    for (const Step &step : steps) {
        SCOPED_TRACE(step.line);
        LogCapture log(LOG_DEBUG_INFO);
        EXPECT_EQ(run(step.line), step.status) << log.text();
        EXPECT_TRUE(log.contains(step.logged)) << log.text();
        EXPECT_EQ(listening(ssh_port_), step.listens);
        auto lock = api_lock();
        EXPECT_EQ(mgr_callhome_started() != FALSE, step.listens);
        log.clear();
        show_callhome(server(), 1);
        EXPECT_TRUE(log.contains(step.listens ? "Call Home Active: true" : "Call Home Active: false"))
            << log.text();
        EXPECT_EQ(log.contains("NETCONF over SSH Socket: 127.0.0.1:" + std::to_string(ssh_port_)),
                  step.listens)
            << log.text();
    }
}

// The callhome-user command: an id once, a removal only of one that is there; the status is that
// of the parameters, the listing shows whether a saved profile backs each user.
TEST_F(CallHomeEngine, CallHomeUsersAreAddedOnceAndRemoved) {
    make_user("u2", PASSWORD);
    struct Step {
        const char *line;
        const char *logged;
        std::vector<std::string> users;
    };
    const Step steps[] = {
        {"callhome-user add=u1", "Adding Call Home user 'u1'", {"u1"}},
        {"callhome-user add=u2", "Adding Call Home user 'u2'", {"u1", "u2"}},
        {"callhome-user add=u1", "Call Home user 'u1' already added", {"u1", "u2"}},
        {"callhome-user remove=u3", "Call Home user 'u3' not found", {"u1", "u2"}},
        {"callhome-user remove=u1", "Removing Call Home user 'u1'", {"u2"}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.line);
        LogCapture log(LOG_DEBUG_INFO);
        EXPECT_EQ(run(step.line), NO_ERR);
        EXPECT_TRUE(log.contains(step.logged)) << log.text();
        auto lock = api_lock();
        std::vector<std::string> users;
        for (callhome_user_t *user = first_callhome_user(server()); user; user = next_callhome_user(user)) {
            users.push_back(tesk_test::S(user->userid));
        }
        EXPECT_EQ(users, step.users);
    }
    LogCapture log(LOG_DEBUG_INFO);
    ASSERT_EQ(run("callhome-user add=u9"), NO_ERR);
    auto lock = api_lock();
    show_callhome(server(), 2);
    EXPECT_TRUE(log.contains("Call Home Users: 2\n  u2 [cfg: Y]\n  u9 [cfg: N]")) << log.text();
    EXPECT_TRUE(log.contains("Call Home Sessions: 0")) << log.text();
}

// A saved session whose device is the caller's address runs; no Call Home session is made.
TEST_F(CallHomeEngine, ACallFromASavedSessionsAddressRunsThatSession) {
    {
        auto lock = api_lock();
        status_t res = NO_ERR;
        session_cfg_t *cfg =
            make_session_cfg(X("dev1"), X("127.0.0.1"), X("tester"), X(PASSWORD), nullptr, nullptr, FALSE,
                             nullptr, nullptr, nullptr, 830, 3, nullptr, &res);
        ASSERT_NE(cfg, nullptr);
        ASSERT_EQ(add_session_cfg(server(), cfg), NO_ERR);
    }
    ASSERT_EQ(run("callhome-user add=u1"), NO_ERR);
    ASSERT_EQ(run(start_line()), NO_ERR);
    tesk_test::PeerProcess &caller = ssh_caller();
    EXPECT_EQ(tesk_test::first_line(caller.out(), std::chrono::seconds(20)), "session 1");
    ASSERT_TRUE(wait_for([] { return connected("dev1"); }));
    EXPECT_TRUE(get_config_on("dev1"));
    auto lock = api_lock();
    EXPECT_EQ(find_session_cfg(server(), X("u1-callhome-1")), nullptr);
    EXPECT_TRUE(find_session_cb(server(), X("dev1"))->callhome_accepted);
}

// Only a Call Home user: its session runs on a copy; the profile and the users file stay.
TEST_F(CallHomeEngine, ACallHomeUsersSessionLeavesItsProfileAlone) {
    make_user("u1", PASSWORD);
    {
        auto lock = api_lock();
        user_cfg_t *profile = find_user_cfg(server(), X("u1"));
        ASSERT_NE(profile, nullptr);
        profile->ssl_fallback_ok = TRUE;
    }
    const std::string users = dir_.file("users.conf");
    ASSERT_EQ(run("users-cfg save=" + users), NO_ERR);
    const std::string before = tesk_test::read_file(users);
    ASSERT_EQ(run("callhome-user add=u1"), NO_ERR);
    ASSERT_EQ(run(start_line()), NO_ERR);
    tesk_test::PeerProcess &caller = ssh_caller();
    EXPECT_EQ(tesk_test::first_line(caller.out(), std::chrono::seconds(20)), "session 1");
    ASSERT_TRUE(wait_for([] { return connected("u1-callhome-1"); }));
    EXPECT_TRUE(get_config_on("u1-callhome-1"));
    ASSERT_EQ(run("users-cfg save=" + users), NO_ERR);
    EXPECT_EQ(tesk_test::read_file(users), before);
    // The Call Home configuration is in the saved list, never in its file.
    const std::string sessions = dir_.file("sessions.conf");
    ASSERT_EQ(run("sessions-cfg save=" + sessions), NO_ERR);
    EXPECT_EQ(tesk_test::read_file(sessions).find("callhome"), std::string::npos)
        << tesk_test::read_file(sessions);
    auto lock = api_lock();
    const user_cfg_t *profile = find_user_cfg(server(), X("u1"));
    ASSERT_NE(profile, nullptr);
    EXPECT_TRUE(profile->ssl_fallback_ok);
    EXPECT_EQ(profile->public_key, nullptr);
    EXPECT_EQ(profile->private_key, nullptr);
    const session_cfg_t *cfg = find_session_cfg(server(), X("u1-callhome-1"));
    ASSERT_NE(cfg, nullptr);
    EXPECT_TRUE(cfg->callhome);
    EXPECT_NE(cfg->user, profile) << "the session runs on a copy";
}

// What the facade's hook was told, and what it found when it was.
struct HookCalls {
    int count = 0;
    std::string peer;
    uint32_t kind = 0;
    bool session_there = false;
    bool socket_open = false;
};
HookCalls hook_calls;

boolean hook(int32_t fd, const char *peer, uint32_t kind, boolean *logged) {
    ++hook_calls.count;
    hook_calls.peer = peer ? peer : "";
    hook_calls.kind = kind;
    // The API lock is held here: the engine's records can be looked at.
    hook_calls.session_there = find_session_cb(get_default_server_cb(), X("u1-callhome-1")) != nullptr;
    hook_calls.socket_open = ::fcntl(fd, F_GETFD) != -1;
    *logged = TRUE;
    return FALSE;  // not used: the session keeps its connection
}

// The facade's hook hears of a call once the engine's session runs on it, and what it answers
// changes nothing for that session.
TEST_F(CallHomeEngine, TheFacadeHookHearsOfACallThatBecameASession) {
    make_user("u1", PASSWORD);
    hook_calls = HookCalls{};
    {
        auto lock = api_lock();
        ASSERT_TRUE(tesk::YangAPI::instance().startCallhomeServer(hook, tesk::xstring("u1"), "127.0.0.1",
                                                                  ssh_port_, tls_port_));
    }
    tesk_test::PeerProcess &caller = ssh_caller();
    EXPECT_EQ(tesk_test::first_line(caller.out(), std::chrono::seconds(20)), "session 1");
    ASSERT_TRUE(wait_for([] { return connected("u1-callhome-1") && hook_calls.count > 0; }));
    EXPECT_TRUE(get_config_on("u1-callhome-1")) << "the hook's answer closed nothing";
    auto lock = api_lock();
    EXPECT_EQ(hook_calls.count, 1);
    EXPECT_EQ(hook_calls.peer, "127.0.0.1");
    EXPECT_EQ(hook_calls.kind, 1u);
    EXPECT_TRUE(hook_calls.session_there);
    EXPECT_TRUE(hook_calls.socket_open);
}

// A second call while the first user session runs gets the next free name.
TEST_F(CallHomeEngine, ASecondCallGetsTheNextFreeName) {
    make_user("u1", PASSWORD);
    ASSERT_EQ(run("callhome-user add=u1"), NO_ERR);
    ASSERT_EQ(run(start_line()), NO_ERR);
    tesk_test::PeerProcess &first = ssh_caller();
    EXPECT_EQ(tesk_test::first_line(first.out(), std::chrono::seconds(20)), "session 1");
    ASSERT_TRUE(wait_for([] { return connected("u1-callhome-1"); }));
    tesk_test::PeerProcess &second = ssh_caller();
    EXPECT_EQ(tesk_test::first_line(second.out(), std::chrono::seconds(20)), "session 1");
    ASSERT_TRUE(wait_for([] { return connected("u1-callhome-1") && connected("u1-callhome-2"); }));
    EXPECT_TRUE(get_config_on("u1-callhome-2"));
    auto lock = api_lock();
    LogCapture log(LOG_DEBUG_INFO);
    show_callhome(server(), 2);
    EXPECT_TRUE(log.contains("Call Home Sessions: 2")) << log.text();
}

// The first user's password is wrong: that try fails, the address is noted against it, and the
// device's next call logs in as the second.
TEST_F(CallHomeEngine, TheNextCallPassesOverTheUserThatFailedThere) {
    make_user("u1", "not-the-password");
    make_user("u2", PASSWORD);
    ASSERT_EQ(run("callhome-user add=u1"), NO_ERR);
    ASSERT_EQ(run("callhome-user add=u2"), NO_ERR);
    ASSERT_EQ(run(start_line()), NO_ERR);
    tesk_test::PeerProcess &caller = ssh_caller();
    EXPECT_EQ(tesk_test::first_line(caller.out(), std::chrono::seconds(20)), "call home failed");
    EXPECT_EQ(tesk_test::first_line(caller.out(), std::chrono::seconds(20)), "session 1");
    ASSERT_TRUE(wait_for([] { return connected("u2-callhome-1"); }));
    EXPECT_TRUE(get_config_on("u2-callhome-1"));
    auto lock = api_lock();
    const callhome_user_t *first = first_callhome_user(server());
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(callhome_user_failed_at(first, "127.0.0.1"));
    EXPECT_FALSE(
        callhome_user_failed_at(next_callhome_user(const_cast<callhome_user_t *>(first)), "127.0.0.1"));
    EXPECT_EQ(find_session_cfg(server(), X("u1-callhome-1")), nullptr)
        << "the failed configuration is removed";
}

// Over TLS: the user's certificate files, the device's certificate verified against the CA.
TEST_F(CallHomeEngine, ACallOverTlsRunsTheUsersSession) {
    if (!tesk_test::openssl_available()) {
        GTEST_SKIP() << "openssl is not available";
    }
    const tesk_test::TestCa ca(dir_.str());
    ASSERT_TRUE(ca.ok());
    make_user("u1", PASSWORD);
    {
        auto lock = api_lock();
        user_cfg_t *profile = find_user_cfg(server(), X("u1"));
        ASSERT_NE(profile, nullptr);
        profile->ssl_certificate = xml_strdup(X(ca.client().cert.c_str()));
        profile->ssl_key = xml_strdup(X(ca.client().key.c_str()));
        profile->ssl_trust_store = xml_strdup(X(ca.ca().cert.c_str()));
    }
    ASSERT_EQ(run("callhome-user add=u1"), NO_ERR);
    ASSERT_EQ(run(start_line()), NO_ERR);
    callers_.push_back(std::make_unique<tesk_test::PeerProcess>(
        std::vector<std::string>{tesk_test::NETCONF_PEER, "--yang", tesk_test::ietf_collection_dir().string(),
                                 "--data", dir_.file("config.xml"), "--callhome-tls",
                                 std::to_string(tls_port_), "--cert", ca.server().cert, "--key",
                                 ca.server().key, "--ca", ca.ca().cert, "--ctn",
                                 tesk_test::ctn_fingerprint(ca.client().cert), "--lifetime", "60"},
        false));
    EXPECT_EQ(tesk_test::first_line(callers_.back()->out(), std::chrono::seconds(20)), "session 1");
    ASSERT_TRUE(wait_for([] { return connected("u1-callhome-1"); }));
    EXPECT_TRUE(get_config_on("u1-callhome-1"));
    auto lock = api_lock();
    EXPECT_TRUE(find_session_cb(server(), X("u1-callhome-1"))->callhome_tls);
}

// A caller that connects and never speaks: while its session's set-up waits, another session's
// get-config completes.
TEST_F(CallHomeEngine, AStalledCallerHoldsUpNoOtherSession) {
    tesk_test::PeerSshEndpoint peer(dir_, PASSWORD);
    ASSERT_NE(peer.port(), 0);
    tesk::NetconfSessionFactory f(tesk::xstring("tester"), tesk::xstring("127.0.0.1"), peer.port(),
                                  tesk::xstring("ssh"));
    f.password(tesk::xstring(PASSWORD));
    tesk::Session session;
    ASSERT_EQ(failure_of([&] { session = tesk::Session(f); }).first, NO_ERR);
    make_user("u1", PASSWORD);
    ASSERT_EQ(run("callhome-user add=u1"), NO_ERR);
    ASSERT_EQ(run(start_line()), NO_ERR);
    LogCapture log(LOG_DEBUG_DEBUG2);
    const int stalled = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(ssh_port_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(stalled, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
    ASSERT_TRUE(wait_for([&] { return log.contains("Attempting Call Home session"); }));
    const auto start = Clock::now();
    tesk::Session::reply_t reply;
    ASSERT_EQ(
        failure_of([&] { reply = session.rawCommand(tesk::xstring("get-config source=running")); }).first,
        NO_ERR);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    EXPECT_NE(reply.text.str().find("ch-data"), std::string::npos) << reply.text.str();
    ::close(stalled);
    session = tesk::Session();
}

}  // namespace
