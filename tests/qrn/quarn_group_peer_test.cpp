// Session groups as a user types them on the engine's default Session, against two NETCONF test
// peers over SSH with the engine's I/O thread running: a group connects one member after the
// other on later passes (partially connected while the second cannot be reached), a request on
// a member goes to every connected member, and a connected group cannot be deleted. Refused
// group commands name their status and change nothing.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api-session.h"
#include "device_cfg.h"
#include "mgr/api_test_util.h"
#include "mgr/engine_home.h"
#include "qrn_run.h"
#include "quarn_group.h"
#include "server_cb.h"
#include "session_cb.h"
#include "session_cfg.h"
#include "support/engine_log.h"
#include "support/netconf_peer_ssh.h"
#include "support/test_util.h"

namespace {

namespace fs = std::filesystem;
using api_test::failure_of;
using tesk::Session;
using tesk::xstring;
using LogCapture = tesk_test::EngineLogCapture;
using tesk_test::TempDir;
using tesk_test::X;

const char *PASSWORD = "group-Peer-3";

// A port on which nothing listens: bound, then let go.
uint16_t closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    uint16_t port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return port;
}

// One peer in a folder of its own, recording what reaches it.
struct RecordingPeer {
    explicit RecordingPeer(const char *name) {
        tesk_test::write_file(dir.file("config.xml"),
                              std::string("<top xmlns=\"urn:example:top\"><name>") + name + "</name></top>");
        fs::create_directory(records);
        peer = std::make_unique<tesk_test::PeerSshEndpoint>(
            dir, PASSWORD, std::vector<std::string>{"--sessions", "4", "--record", records.string()});
    }
    // Whether a recorded request holds the text.
    bool received(const std::string &text) const {
        for (const auto &entry : fs::directory_iterator(records)) {
            if (tesk_test::read_file(entry.path().string()).find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    TempDir dir;
    fs::path records = dir.path() / "records";
    std::unique_ptr<tesk_test::PeerSshEndpoint> peer;
};

class GroupPeer : public ::testing::Test {
protected:
    void SetUp() override {
        if (*tesk_test::NETCONF_PEER == '\0') {
            GTEST_SKIP() << "the NETCONF test peer was not built";
        }
        engine_ = std::make_unique<tesk_test::EngineHome>(dir_, true);
        ASSERT_TRUE(engine_->ok());
        ASSERT_NE(first_.peer->port(), 0);
        ASSERT_NE(second_.peer->port(), 0);
        default_ = Session::defaultSession();
        add_saved("s1", first_.peer->port());
        add_saved("s2", second_.peer->port());
    }
    void TearDown() override {
        default_ = Session();
        engine_.reset();
    }
    void add_saved(const char *name, uint16_t port) {
        auto lock = api_lock();
        status_t res = NO_ERR;
        session_cfg_t *cfg =
            make_session_cfg(X(name), X("127.0.0.1"), X("tester"), X(PASSWORD), nullptr, nullptr, FALSE,
                             nullptr, nullptr, nullptr, port, 2, nullptr, &res);
        ASSERT_NE(cfg, nullptr) << res;
        ASSERT_EQ(add_session_cfg(get_default_server_cb(), cfg), NO_ERR);
    }
    void set_port(const char *name, uint16_t port) {
        auto lock = api_lock();
        find_session_cfg(get_default_server_cb(), X(name))->device->ncport = port;
    }
    status_t run(const std::string &line) {
        return failure_of([&] { default_.rawCommand(xstring(line)); }).first;
    }
    // Runs the line on the context's current session, as the engine's command loop does.
    status_t run_on_current(const std::string &line) {
        auto lock = api_lock();
        server_cb_t *server = get_default_server_cb();
        std::vector<char> text(line.begin(), line.end());
        text.push_back('\0');
        return quarn_run_line(server, get_cur_session(server), reinterpret_cast<xmlChar *>(text.data()),
                              FALSE);
    }
    // The member's record is connected and free for commands.
    bool ready(const char *name) {
        auto lock = api_lock();
        const session_cb_t *rec = find_session_cb(get_default_server_cb(), X(name));
        return rec && session_cb_get_state(rec) == MGR_IO_ST_CONN_IDLE &&
               rec->command_mode == CMD_MODE_NORMAL;
    }
    static bool wait_for(const std::function<bool()> &done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return done();
    }
    group_cfg_t *group(const char *name) { return find_group_cfg(get_default_server_cb(), X(name)); }
    std::string listing(const char *name) {
        LogCapture log(LOG_DEBUG_INFO);
        EXPECT_EQ(run(std::string("group show=") + name), NO_ERR);
        return log.text();
    }
    TempDir dir_;
    std::unique_ptr<tesk_test::EngineHome> engine_;
    RecordingPeer first_{"first-peer"};
    RecordingPeer second_{"second-peer"};
    Session default_;
};

// Each refused line gives its status and leaves the groups as they were.
TEST_F(GroupPeer, RefusedGroupCommandsNameTheirStatus) {
    ASSERT_EQ(run("group create=g1 session=s1 session=s2"), NO_ERR);
    const struct {
        const char *line;
        status_t status;
        const char *logged;
    } cases[] = {
        {"group create=g1 session=s1", ERR_ENTRY_EXISTS, "group g1 already exists."},
        {"group create=g2", ERR_MISSING_INDEX_COMPONENT, "Session parameter must also be present."},
        {"group add=g1", ERR_MISSING_INDEX_COMPONENT, "Session parameter must also be present."},
        {"group add=nope session=s1", ERR_NOT_FOUND, "group nope is not configured"},
        {"group connect=nope", ERR_NOT_FOUND, "Error: group 'nope' not found"},
        {"group remove=nope session=s1", ERR_NOT_FOUND, "group nope is not configured"},
        {"group show=nope", ERR_NOT_FOUND, ""},
        {"group delete=nope", ERR_NOT_FOUND, ""},
        // Nothing it names is a saved session: no group is left behind.
        {"group create=g3 session=unknown", NO_ERR, "session unknown is not configured in saved list"},
        {"group add=g1 session=s1", NO_ERR, "session is already in this group g1/s1"},
    };
    for (const auto &c : cases) {
        LogCapture log(LOG_DEBUG_INFO);
        EXPECT_EQ(run(c.line), c.status) << c.line << "\n" << log.text();
        EXPECT_NE(log.text().find(c.logged), std::string::npos) << c.line << "\n" << log.text();
    }
    auto lock = api_lock();
    ASSERT_NE(group("g1"), nullptr);
    EXPECT_EQ(dlq_count(&group("g1")->memberQ), 2U);
    EXPECT_EQ(group("g1")->number_of_sessions, 2U);
    EXPECT_EQ(group("g2"), nullptr);
    EXPECT_EQ(group("g3"), nullptr);
    EXPECT_EQ(dlq_count(&get_default_server_cb()->groups.groupQ), 1U);
}

// A member speaks for its group, so what the group cannot do as one is refused on the member
// before anything is sent: closing a session and taking the locks.
TEST_F(GroupPeer, AMemberRefusesWhatTheGroupCannotDoAsOne) {
    ASSERT_EQ(run("group create=g1 session=s1 session=s2"), NO_ERR);
    ASSERT_EQ(run("group connect=g1"), NO_ERR);
    ASSERT_TRUE(wait_for([&] { return ready("s1") && ready("s2"); }));
    ASSERT_EQ(run("session set-current=g1"), NO_ERR);
    // Either member may be the one made current, by which connected first.
    std::string current;
    {
        auto lock = api_lock();
        server_cb_t *server = get_default_server_cb();
        current = reinterpret_cast<const char *>(get_session_name(get_cur_session(server)));
    }
    const std::string member_error = "\nError: The session " + current + " is in  group g1.";
    const struct {
        const char *line;
        status_t status;
    } cases[] = {
        {"close-session", ERR_RESTRICTION_NOT_ALLOWED_FOR_THIS_TYPE},
        {"get-locks", ERR_RESTRICTION_NOT_ALLOWED_FOR_THIS_TYPE},
        {"get-config source=running", NO_ERR},
    };
    for (const auto &c : cases) {
        LogCapture log(LOG_DEBUG_ERROR);
        EXPECT_EQ(run_on_current(c.line), c.status) << c.line;
        if (c.status != NO_ERR) {
            EXPECT_NE(log.text().find(member_error), std::string::npos) << c.line << log.text();
            EXPECT_NE(log.text().find("\nError: The command is not supported in group"), std::string::npos)
                << c.line << log.text();
        }
    }
    EXPECT_TRUE(wait_for([&] { return first_.received("get-config") && second_.received("get-config"); }));
    EXPECT_TRUE(wait_for([&] { return ready("s1") && ready("s2"); })) << "both members still up";
    for (const char *refused : {"close-session", "lock"}) {
        EXPECT_FALSE(first_.received(refused)) << refused;
        EXPECT_FALSE(second_.received(refused)) << refused;
    }
}

// One member connects first; the other, unreachable, keeps the group partially connected until
// it can be reached on a later pass. A get-config on a member then reaches both peers; the
// active group refuses changes its flags do not allow, and cannot be deleted.
TEST_F(GroupPeer, AGroupConnectsMemberByMemberAndSendsToAll) {
    set_port("s2", closed_port());
    ASSERT_EQ(run("group create=g1 session=s1 session=s2"), NO_ERR);
    EXPECT_NE(listing("g1").find("This group is not connected."), std::string::npos);
    ASSERT_EQ(run("group connect=g1"), NO_ERR);
    ASSERT_TRUE(wait_for([&] { return ready("s1"); }));
    // The second member fails on every pass meanwhile; the first stays connected.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string partial = listing("g1");
    EXPECT_NE(partial.find("This group is partially connected."), std::string::npos) << partial;
    EXPECT_NE(partial.find("Session 's1' connected:true"), std::string::npos) << partial;
    EXPECT_NE(partial.find("Session 's2' connected:false"), std::string::npos) << partial;
    {
        auto lock = api_lock();
        EXPECT_TRUE(group("g1")->connecting);
        EXPECT_EQ(group("g1")->connected_cnt, 1U);
    }

    set_port("s2", second_.peer->port());
    ASSERT_TRUE(wait_for([&] { return ready("s2"); }));
    const std::string full = listing("g1");
    EXPECT_NE(full.find("This group is fully connected."), std::string::npos) << full;
    {
        auto lock = api_lock();
        EXPECT_FALSE(group("g1")->connecting) << "the pass that found every member up ends the connecting";
    }

    ASSERT_EQ(run("session set-current=g1"), NO_ERR);
    ASSERT_EQ(run_on_current("get-config source=running"), NO_ERR);
    EXPECT_TRUE(wait_for([&] { return first_.received("get-config"); }));
    EXPECT_TRUE(wait_for([&] { return second_.received("get-config"); }));
    EXPECT_TRUE(wait_for([&] { return ready("s1") && ready("s2"); })) << "each member has its reply";

    // An active group takes no new member and loses none until it allows lost members; the
    // settings a connect line gives are kept even when every member is up already.
    add_saved("s3", first_.peer->port());
    const struct {
        const char *line;
        status_t status;
        const char *logged;
        uint32_t members;  // of g1 after the line
    } active[] = {
        {"group add=g1 session=s3", ERR_RESOURCE_IN_USE, "cannot add to the group 'g1' because it is active",
         2},
        {"group remove=g1 session=s2", ERR_RESOURCE_IN_USE,
         "cannot remove a session from group 'g1' because it is active", 2},
        {"group connect=g1 missing-ok=true lost-ok=true reconnect-interval=9", NO_ERR, "", 2},
        {"group show=g1", NO_ERR,
         "missing-ok: true\n   missing-connect-ok: false\n   lost-ok: true\n"
         "   reconnect-interval: 9\n   reconnect-tries: 5",
         2},
        {"group remove=g1 session=s2", NO_ERR, "", 1},
    };
    for (const auto &c : active) {
        LogCapture log(LOG_DEBUG_INFO);
        EXPECT_EQ(run(c.line), c.status) << c.line << "\n" << log.text();
        EXPECT_NE(log.text().find(c.logged), std::string::npos) << c.line << "\n" << log.text();
        auto lock = api_lock();
        EXPECT_EQ(dlq_count(&group("g1")->memberQ), c.members) << c.line;
    }
    {
        auto lock = api_lock();
        EXPECT_EQ(find_session_cfg(get_default_server_cb(), X("s2"))->group, nullptr);
        EXPECT_EQ(find_session_cfg(get_default_server_cb(), X("s3"))->group, nullptr);
    }

    LogCapture log(LOG_DEBUG_INFO);
    EXPECT_EQ(run("group delete=g1"), ERR_OPERATION_FAILED);
    EXPECT_NE(log.text().find("cannot delete group 'g1' because it is active"), std::string::npos)
        << log.text();
    auto lock = api_lock();
    ASSERT_NE(group("g1"), nullptr);
    EXPECT_EQ(find_session_cfg(get_default_server_cb(), X("s1"))->group, group("g1"));
}

}  // namespace
