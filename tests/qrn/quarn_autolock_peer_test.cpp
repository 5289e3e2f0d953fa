// get-locks and release-locks as a user types them, against the NETCONF test peer over SSH, with
// python3-ncclient as the other client that holds a lock or tries to take one.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "qrn/save_lock_fixture.h"
#include "support/engine_log.h"

namespace {

using LogCapture = tesk_test::EngineLogCapture;
using tesk_test::NcclientLockHolder;
using tesk_test::SaveLockPeer;
using namespace std::chrono_literals;

// Tries to lock the datastore: "locked" (and unlocks it) or "denied".
const char *NCCLIENT_TRY_LOCK = R"(    try:
        m.lock(sys.argv[3])
        m.unlock(sys.argv[3])
        print('locked')
    except RPCError:
        print('denied')
)";

size_t count_of(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) {
        ++n;
    }
    return n;
}

class LockPeer : public SaveLockPeer {
public:
    // The datastores of the lock or unlock requests recorded since the mark, in order (ncclient's
    // own requests come before it or after the checks).
    std::vector<std::string> sent(const std::string &op) const {
        std::vector<std::string> out;
        const std::vector<tesk_test::PeerRequest> all = requests();
        for (size_t i = mark_; i < all.size(); ++i) {
            const tesk_test::PeerRequest &r = all[i];
            if (r.op != op) {
                continue;
            }
            for (const char *store : {"running", "candidate", "startup"}) {
                if (r.text.find(std::string("<") + store) != std::string::npos) {
                    out.emplace_back(store);
                }
            }
        }
        return out;
    }
    bool locks_active() const {
        auto lock = api_lock();
        return record()->locks_active;
    }
    uint32_t command_mode() const {
        auto lock = api_lock();
        return record()->command_mode;
    }
    // Waits until the lock sequence ended (locks no longer active), at most limit.
    bool wait_locks_ended(std::chrono::seconds limit) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (locks_active() && std::chrono::steady_clock::now() < end) {
            ::usleep(50000);
        }
        return !locks_active();
    }
    std::string try_lock(const char *store) { return ncclient(NCCLIENT_TRY_LOCK, {store}); }
    void mark() { mark_ = requests().size(); }

    size_t mark_ = 0;
};

// Running only: one lock, held until release-locks unlocks it; a second release-locks fails.
TEST_F(LockPeer, GetLocksHoldsRunningUntilReleaseLocks) {
    if (!python_) {
        GTEST_SKIP() << "no python3 that imports ncclient";
    }
    start("writable");
    if (HasFatalFailure()) {
        return;
    }
    {
        LogCapture log(LOG_DEBUG_INFO);
        EXPECT_EQ(run("get-locks"), NO_ERR);
        EXPECT_EQ(count_of(log.text(), "\nget-locks finished OK"), 1u) << log.text();
    }
    EXPECT_EQ(sent("lock"), std::vector<std::string>{"running"});
    EXPECT_TRUE(locks_active());
    EXPECT_EQ(command_mode(), CMD_MODE_NORMAL);
    EXPECT_EQ(try_lock("running"), "denied\n");
    EXPECT_EQ(run("get-locks"), ERR_OPERATION_FAILED) << "already active";

    mark();
    EXPECT_EQ(run("release-locks"), NO_ERR);
    EXPECT_EQ(sent("unlock"), std::vector<std::string>{"running"});
    EXPECT_FALSE(locks_active());
    EXPECT_EQ(try_lock("running"), "locked\n");
    mark();
    {
        LogCapture log(LOG_DEBUG_INFO);
        EXPECT_EQ(run("release-locks"), ERR_OPERATION_FAILED);
        EXPECT_EQ(count_of(log.text(), "\nError: locks are not active"), 1u) << log.text();
    }
    EXPECT_TRUE(sent("unlock").empty());
}

// ncclient holds candidate: running and startup are locked, candidate is tried again every retry
// interval while user lines still run, and at the time-out what was taken is given back.
TEST_F(LockPeer, ADeniedLockIsRetriedUntilTheTimeOutReleasesTheOthers) {
    if (!python_) {
        GTEST_SKIP() << "no python3 that imports ncclient";
    }
    start("all");
    if (HasFatalFailure()) {
        return;
    }
    NcclientLockHolder holder(*this, "candidate");
    ASSERT_TRUE(holder.held());
    mark();
    const auto started = std::chrono::steady_clock::now();
    LogCapture log(LOG_DEBUG_INFO);
    ASSERT_EQ(run("get-locks lock-timeout=6 retry-interval=2"), NO_ERR);
    EXPECT_TRUE(locks_active());
    EXPECT_EQ(command_mode(), CMD_MODE_AUTOLOCK);
    // A user line meanwhile gets its reply; the lock records stay as they were.
    ::usleep(500000);
    bool error = true;
    std::string text;
    EXPECT_EQ(run("get-config source=running", &error, &text), NO_ERR);
    EXPECT_FALSE(error);
    EXPECT_NE(text.find("first"), std::string::npos) << text;
    {
        auto lock = api_lock();
        EXPECT_EQ(record()->lock_cb[0].lock_state, QRN_LOCK_STATE_LOCKED);
        EXPECT_NE(record()->lock_cb[1].lock_state, QRN_LOCK_STATE_LOCKED);
        EXPECT_NE(record()->lock_cb[1].lock_state, QRN_LOCK_STATE_FAILED);
    }
    ASSERT_TRUE(wait_locks_ended(15s));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 6s);
    EXPECT_EQ(command_mode(), CMD_MODE_NORMAL);

    // Running first, then candidate (denied) and startup, then candidate again and again.
    const std::vector<std::string> locks = sent("lock");
    ASSERT_GE(locks.size(), 5u);
    EXPECT_EQ(locks[0], "running");
    EXPECT_EQ(locks[1], "candidate");
    EXPECT_EQ(locks[2], "startup");
    std::vector<std::chrono::nanoseconds> candidate_times;
    const std::vector<tesk_test::PeerRequest> all = requests();
    for (size_t i = mark_; i < all.size(); ++i) {
        const tesk_test::PeerRequest &r = all[i];
        if (r.op == "lock" && r.text.find("<candidate") != std::string::npos) {
            candidate_times.push_back(r.when);
        }
    }
    ASSERT_GE(candidate_times.size(), 3u);
    for (size_t i = 1; i < candidate_times.size(); ++i) {
        const auto gap = candidate_times[i] - candidate_times[i - 1];
        EXPECT_GE(gap, 1900ms) << "retry " << i;
        EXPECT_LT(gap, 3000ms) << "retry " << i;
    }
    EXPECT_EQ(sent("unlock"), (std::vector<std::string>{"running", "startup"}));
    EXPECT_EQ(count_of(log.text(), "\nError: get-locks timeout"), 1u) << log.text();
    EXPECT_EQ(try_lock("running"), "locked\n");
    EXPECT_EQ(try_lock("startup"), "locked\n");
}

// Candidate and startup wait for running: while another client holds running nothing else is
// asked for, and the time-out ends the sequence with nothing held.
TEST_F(LockPeer, CandidateAndStartupWaitForRunning) {
    if (!python_) {
        GTEST_SKIP() << "no python3 that imports ncclient";
    }
    start("all");
    if (HasFatalFailure()) {
        return;
    }
    NcclientLockHolder holder(*this, "running");
    ASSERT_TRUE(holder.held());
    mark();
    ASSERT_EQ(run("get-locks lock-timeout=3 retry-interval=1"), NO_ERR);
    ASSERT_TRUE(wait_locks_ended(10s));
    const std::vector<std::string> locks = sent("lock");
    ASSERT_GE(locks.size(), 2u) << "a try and at least one retry";
    for (const std::string &store : locks) {
        EXPECT_EQ(store, "running");
    }
    EXPECT_TRUE(sent("unlock").empty());
    EXPECT_EQ(command_mode(), CMD_MODE_NORMAL);
}

// A refusal that no retry can mend ends get-locks at once (it used to wait for the time-out, for
// ever without one): the fatal line, the lock state cleared, and get-locks may run again.
TEST_F(LockPeer, AFatalRefusalEndsGetLocks) {
    const std::string refusal = dir_.file("refusal.xml");
    tesk_test::write_file(
        refusal,
        "<rpc-error><error-type>protocol</error-type><error-tag>access-denied</error-tag>"
        "<error-severity>error</error-severity><error-message>no</error-message></rpc-error>");
    start("writable", {"--answer", "lock=" + refusal});
    if (HasFatalFailure()) {
        return;
    }
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        LogCapture log(LOG_DEBUG_INFO);
        bool error = false;
        EXPECT_EQ(run("get-locks lock-timeout=0", &error), NO_ERR);
        EXPECT_TRUE(error);
        EXPECT_EQ(count_of(log.text(), "\nError: fatal error getting lock on the running config"), 1u)
            << log.text();
        EXPECT_FALSE(locks_active());
        EXPECT_EQ(command_mode(), CMD_MODE_NORMAL);
    }
    EXPECT_EQ(sent("lock"), (std::vector<std::string>{"running", "running"}));
}

}  // namespace
