// Scripts against the NETCONF test peer over SSH, with the engine's I/O thread running: each
// get-config line of a script reaches the peer after the reply to the one before (a line run
// while a reply is awaited would send nothing), and while a script line waits for a slow
// reply the API lock is free: another thread takes it and a second session's get-config
// completes meanwhile.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api-factory.h"
#include "api-session.h"
#include "mgr/api_test_util.h"
#include "mgr/engine_home.h"
#include "mgr_io.h"
#include "runstack.h"
#include "server_cb.h"
#include "support/netconf_peer_ssh.h"
#include "support/test_util.h"

namespace {

using api_test::failure_of;
using tesk::NetconfSessionFactory;
using tesk::Session;
using tesk::xstring;
using tesk_test::TempDir;
using Clock = std::chrono::steady_clock;

// Runs script files through a Session and judges their pacing from outside, by the request files a
// peer records and by the clock. The fixture starts the engine, and open() gives each session a
// peer and folder of its own. One test compares the recorded requests before and after a script;
// the other leaves a script waiting on a second thread while the main thread takes the API lock
// and uses another session. Both end by checking that the run stack is back at level 0.
const char *PASSWORD = "script-Peer-3";
// The second test searches a reply for script-data, so that text must stay in step with this one.
const std::string CONFIG = "<top xmlns=\"urn:example:top\"><name>script-data</name></top>";

class ScriptPeer : public ::testing::Test {
protected:
    void SetUp() override {
        if (*tesk_test::NETCONF_PEER == '\0') {
            GTEST_SKIP() << "the NETCONF test peer was not built";
        }
        engine_ = std::make_unique<tesk_test::EngineHome>(dir_, true);
        ASSERT_TRUE(engine_->ok());
    }
    // Sessions are dropped while their peers and the engine still exist; the engine goes last.
    void TearDown() override {
        sessions_.clear();
        peers_.clear();
        engine_.reset();
    }
    // A peer in its own folder with those options, and a Session open to it.
    Session open(const TempDir &dir, const std::vector<std::string> &options) {
        tesk_test::write_file(dir.file("config.xml"), CONFIG);
        peers_.push_back(std::make_unique<tesk_test::PeerSshEndpoint>(dir, PASSWORD, options));
        EXPECT_NE(peers_.back()->port(), 0);
        NetconfSessionFactory f(xstring("tester"), xstring("127.0.0.1"), peers_.back()->port(),
                                xstring("ssh"));
        f.password(xstring(PASSWORD));
        Session session;
        const auto [status, text] = failure_of([&] { session = Session(f); });
        EXPECT_EQ(status, NO_ERR) << text;
        // The fixture keeps a copy, which TearDown drops before it stops the peers.
        sessions_.push_back(session);
        return session;
    }
    uint32_t level() {
        auto lock = api_lock();
        return runstack_level(get_default_server_cb()->runstack_context);
    }

    // Holds the engine's home and the scripts. The peers get the other two folders, since open()
    // writes a config.xml into each.
    TempDir dir_;
    TempDir peer_dir_;
    TempDir second_dir_;
    std::unique_ptr<tesk_test::EngineHome> engine_;
    std::vector<std::unique_ptr<tesk_test::PeerSshEndpoint>> peers_;
    std::vector<Session> sessions_;
};

TEST_F(ScriptPeer, GetConfigLinesReachThePeerOneAfterAnother) {
    const std::string records = peer_dir_.file("records");
    ASSERT_EQ(::mkdir(records.c_str(), 0700), 0);
    // The 200 ms delay leaves a reply outstanding long enough for a script that did not wait to
    // reach its second get-config, which would then send nothing and leave one record instead of
    // two.
    Session session = open(peer_dir_, {"--record", records, "--delay", "200"});
    ASSERT_FALSE(HasFatalFailure());
    // The engine's own requests after the hello come first; the script's are counted after them.
    ASSERT_TRUE(api_test::wait_settled(session));
    // Records are numbered from 1 without gaps, so the first missing number is where the script's
    // requests begin. If 1.xml and 2.xml exist, first becomes 3.
    int first = 1;
    while (::access((records + "/" + std::to_string(first) + ".xml").c_str(), F_OK) == 0) {
        ++first;
    }
    const std::string script = dir_.file("two.txt");
    // Four physical lines make three script lines, as the backslash joins the last two. The
    // assignment sends nothing, so two requests are expected.
    tesk_test::write_file(script,
                          "get-config source=running\n$$between = 1\nget-config \\\nsource=running\n");
    Session::reply_t reply;
    const auto [status, text] =
        failure_of([&] { reply = session.rawCommand(xstring("run script=" + script)); });
    ASSERT_EQ(status, NO_ERR) << text;
    EXPECT_EQ(level(), 0u);
    std::vector<std::string> requests;
    for (int n = first; ::access((records + "/" + std::to_string(n) + ".xml").c_str(), F_OK) == 0; ++n) {
        requests.push_back(tesk_test::read_file(records + "/" + std::to_string(n) + ".xml"));
    }
    ASSERT_EQ(requests.size(), 2u);
    for (const std::string &request : requests) {
        EXPECT_NE(request.find("get-config"), std::string::npos) << request;
    }
}

TEST_F(ScriptPeer, AWaitingScriptLeavesTheApiLockFree) {
    Session slow = open(peer_dir_, {"--delay", "2000"});
    Session quick = open(second_dir_, {});
    ASSERT_FALSE(HasFatalFailure());
    const std::string script = dir_.file("slow.txt");
    tesk_test::write_file(script, "get-config source=running\n");
    const Clock::time_point start = Clock::now();
    // std::launch::async forces a real thread; a deferred task would not start until get(). The
    // lambda refers to locals declared before running, whose destructor waits for the task, so
    // they outlive it even when an ASSERT leaves early.
    auto running = std::async(std::launch::async, [&] {
        const auto failure = failure_of([&] { slow.rawCommand(xstring("run script=" + script)); });
        return std::make_pair(failure.first, Clock::now());
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(running.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the script waits";
    // About 1700 ms of the slow reply remain here. A script that kept the lock while waiting would
    // hold this thread up for that long, well past the 500 ms limit.
    const Clock::time_point asked = Clock::now();
    { auto lock = api_lock(); }
    EXPECT_LT(Clock::now() - asked, std::chrono::milliseconds(500));
    Session::reply_t reply;
    const auto [status, text] =
        failure_of([&] { reply = quick.rawCommand(xstring("get-config source=running")); });
    const Clock::time_point quick_done = Clock::now();
    EXPECT_EQ(status, NO_ERR) << text;
    EXPECT_NE(reply.text.str().find("script-data"), std::string::npos) << reply.text.str();
    const auto [script_status, script_done] = running.get();
    EXPECT_EQ(script_status, NO_ERR);
    EXPECT_LT(quick_done, script_done);
    // The lower bound shows that the script did wait for its delayed reply; it leaves 100 ms of
    // slack below the 2000 ms delay.
    EXPECT_GE(script_done - start, std::chrono::milliseconds(1900));
    EXPECT_EQ(level(), 0u);
}

}  // namespace
