// The manager's I/O pass: callbacks and writes of a pass over an empty read set, a shutdown
// requested by a callback, a hundred sockets all read in ascending order, a peer's close and
// a failed read, a socket that is not open, input a transport holds, output that blocks or
// fails, and the loop; and the dispatch of ready input, message by message, with the breaks
// a long dispatch takes.

#include "mgr_io.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mgr/mgr_core_fixture.h"
#include "mgr_not.h"
#include "mgr_rpc.h"
#include "mgr_startup.h"
#include "qmx.h"
#include "qmx_lookup.h"
#include "ses_msg_out.h"
#include "ses_msg_util.h"
#include "val.h"

namespace {

using mgr_test::BASE10;
using mgr_test::BASE11;
using mgr_test::drain;
using mgr_test::EOM;
using mgr_test::PairSession;
using mgr_test::send_all;
using mgr_test::server_hello;
using tesk_test::LogCapture;
using tesk_test::X;

std::vector<std::string> calls;
uint32_t closed_sid;
bool shutdown_in_state;
bool shutdown_in_app;
uint32_t ready_calls;

void on_state(void) {
    calls.emplace_back("state");
    if (shutdown_in_state) {
        mgr_request_shutdown();
    }
}
void on_app(void) {
    calls.emplace_back("app");
    if (shutdown_in_app) {
        mgr_request_shutdown();
    }
}
void on_cleanup(int32_t arg) {
    calls.push_back("cleanup:" + std::to_string(arg));
}
void on_closed(uint32_t sid) {
    calls.push_back("closed:" + std::to_string(sid));
    closed_sid = sid;
}
boolean counting_ready(void) {
    ++ready_calls;
    return mgr_test::dispatch_first_ready();
}

class MgrIo : public mgr_test::ManagerTest {
protected:
    void SetUp() override {
        mgr_test::ManagerTest::SetUp();
        calls.clear();
        closed_sid = 0;
        shutdown_in_state = false;
        shutdown_in_app = false;
        ready_calls = 0;
        install();
    }
    void install() {
        mgr_io_set_state_cbfn(on_state);
        mgr_io_set_app_cbfn(on_app);
        mgr_io_set_cleanup_cbfn(on_cleanup);
        mgr_io_set_closed_cbfn(on_closed);
        mgr_io_set_ready_cbfn(counting_ready);
    }
    // The shutdown flag is cleared only by a manager restart, which empties the slots.
    void restart() {
        manager_shutdown();
        ASSERT_EQ(manager_startup(), NO_ERR);
        install();
    }
};

// Queues one message on a session that is not in the read set.
void queue_message(ses_scb_t *scb, const std::string &body) {
    ASSERT_EQ(ses_start_msg(scb), NO_ERR);
    ses_put_str(scb, X(body.c_str()));
    ses_finish_msg(scb);
}

// An empty read set: the callbacks in order and the queued output, but no poll, no read and
// no dispatch.
TEST_F(MgrIo, EmptySetRunsCallbacksAndOneWrite) {
    for (boolean wait : {FALSE, TRUE}) {
        calls.clear();
        ready_calls = 0;
        PairSession ses(11, true, false);
        mgr_io_remove_socket(ses.fd());
        ASSERT_EQ(mgr_io_socket_count(), 0u);
        queue_message(ses.scb(), "<a/>");
        mgr_io_result_t result{};
        result.ret = 99;
        mgr_io_pass(wait, &result);
        const std::vector<std::string> want = wait ? std::vector<std::string>{"state", "cleanup:0"}
                                                   : std::vector<std::string>{"state", "app", "cleanup:0"};
        EXPECT_EQ(calls, want);
        EXPECT_EQ(ready_calls, 0u);
        EXPECT_EQ(result.ret, 0);
        EXPECT_FALSE(result.activity);
        EXPECT_FALSE(result.stop);
        EXPECT_EQ(drain(ses.peer()), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>" + EOM);
    }
}

// A shutdown requested by a callback stops the pass before any output leaves.
TEST_F(MgrIo, ShutdownFromCallbackStopsBeforeWrites) {
    struct Case {
        bool in_state;
        std::vector<std::string> calls;
    };
    const Case cases[] = {{true, {"state"}}, {false, {"state", "app", "cleanup:0"}}};
    for (const Case &c : cases) {
        restart();
        calls.clear();
        shutdown_in_state = c.in_state;
        shutdown_in_app = !c.in_state;
        PairSession ses(12, true, false);
        queue_message(ses.scb(), "<a/>");
        ASSERT_TRUE(send_all(ses.peer(), server_hello({BASE10}, "1") + EOM));
        mgr_io_result_t result{};
        mgr_io_pass(FALSE, &result);
        EXPECT_TRUE(result.stop);
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(ready_calls, 0u);
        EXPECT_EQ(ses.scb()->state, SES_ST_HELLO_WAIT);
        EXPECT_EQ(drain(ses.peer(), 20), "");
        EXPECT_TRUE(mgr_shutdown_requested());
    }
}

// Far more sockets than a descriptor set of 64 holds are all read in one pass, in ascending
// socket order, and each session's hello is dispatched.
TEST_F(MgrIo, HundredSocketsAreAllRead) {
    std::vector<std::unique_ptr<PairSession>> sessions;
    for (uint32_t sid = 100; sid < 200; ++sid) {
        sessions.push_back(std::make_unique<PairSession>(sid, true, true));
    }
    ASSERT_EQ(mgr_io_socket_count(), 100u);
    // written in reverse, so the order of reading comes from the sockets, not the writes
    for (auto it = sessions.rbegin(); it != sessions.rend(); ++it) {
        ASSERT_TRUE(
            send_all((*it)->peer(), server_hello({BASE10, BASE11}, std::to_string((*it)->sid())) + EOM));
    }
    mgr_io_result_t result{};
    mgr_io_pass(FALSE, &result);
    EXPECT_EQ(result.ret, 100);
    EXPECT_TRUE(result.activity);
    std::vector<std::pair<int, uint32_t>> by_fd;
    for (const auto &ses : sessions) {
        EXPECT_EQ(ses->scb()->state, SES_ST_IDLE) << ses->sid();
        EXPECT_EQ(ses->mscb()->agtsid, ses->sid());
        by_fd.emplace_back(ses->fd(), ses->sid());
    }
    std::sort(by_fd.begin(), by_fd.end());
    std::vector<uint32_t> ascending;
    for (const auto &entry : by_fd) {
        ascending.push_back(entry.second);
    }
    EXPECT_EQ(mgr_test::dispatched, ascending);
}

// A peer's close ends the session quietly; a failed read ends it with the input-failed line.
// Either way the closed callback runs first, and the session and its socket are gone.
TEST_F(MgrIo, EndedInputClosesTheSession) {
    struct Case {
        bool close;
        bool line;
    };
    for (const Case c : {Case{true, false}, Case{false, true}}) {
        LogCapture log(LOG_DEBUG_DEBUG);
        calls.clear();
        PairSession ses(13, false, true);
        ASSERT_EQ(ses_set_protocol(ses.scb(), QMX_PROTO_NETCONF11), NO_ERR);
        const int fd = ses.fd();
        if (c.close) {
            ses.close_peer();
        } else {
            ASSERT_TRUE(send_all(ses.peer(), "not a chunk header\n"));
        }
        mgr_io_result_t result{};
        mgr_io_pass(FALSE, &result);
        EXPECT_EQ(closed_sid, 13u);
        EXPECT_EQ(ses.scb(), nullptr);
        EXPECT_FALSE(mgr_io_has_socket(fd));
        EXPECT_EQ(def_reg_find_scb(static_cast<uint32_t>(fd)), nullptr);
        EXPECT_EQ(log.contains("\nmgr_io: input failed for session 13 (a:0) tr-err:0 ("), c.line)
            << log.text();
    }
}

// read_session tells whether the session that ended is the caller's own.
TEST_F(MgrIo, ReadSessionResult) {
    for (uint32_t cursid : {14u, 99u}) {
        PairSession ses(14, true, false);
        ses.close_peer();
        boolean logged = TRUE;
        EXPECT_EQ(read_session(ses.fd(), cursid, &logged), cursid != 14);
        EXPECT_EQ(ses.scb(), nullptr);
    }
    LogCapture log(LOG_DEBUG_ERROR);
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    ASSERT_EQ(mgr_io_add_socket(ends[0]), NO_ERR);
    boolean logged = FALSE;
    EXPECT_TRUE(read_session(ends[0], 0, &logged));
    EXPECT_TRUE(logged);
    EXPECT_TRUE(log.contains("\nError: Not found scb mapping '" + std::to_string(ends[0]) + "'"));
    EXPECT_FALSE(mgr_io_has_socket(ends[0]));
    close(ends[0]);
    close(ends[1]);
}

// A socket that is not open leaves the read set, logged; the others are still read.
TEST_F(MgrIo, SocketNotOpenIsDropped) {
    LogCapture log(LOG_DEBUG_ERROR);
    PairSession ses(15, true, true);
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    close(ends[1]);
    close(ends[0]);
    ASSERT_EQ(mgr_io_add_socket(ends[0]), NO_ERR);
    ASSERT_TRUE(send_all(ses.peer(), server_hello({BASE10}, "5") + EOM));
    mgr_io_result_t result{};
    mgr_io_pass(FALSE, &result);
    EXPECT_FALSE(mgr_io_has_socket(ends[0]));
    EXPECT_TRUE(log.contains("\nmgr_io: socket " + std::to_string(ends[0]) + " is not open")) << log.text();
    EXPECT_EQ(ses.scb()->state, SES_ST_IDLE);
}

// The read set: ascending, each socket once, any number of them.
TEST_F(MgrIo, ReadSetMembership) {
    for (int fd : {300, 7, 150, 7, 1000, 0}) {
        ASSERT_EQ(mgr_io_add_socket(fd), NO_ERR);
    }
    EXPECT_EQ(mgr_io_socket_count(), 5u);
    for (int fd : {0, 7, 150, 300, 1000}) {
        EXPECT_TRUE(mgr_io_has_socket(fd)) << fd;
    }
    mgr_io_remove_socket(150);
    mgr_io_remove_socket(151);
    EXPECT_FALSE(mgr_io_has_socket(150));
    EXPECT_EQ(mgr_io_socket_count(), 4u);
    obj_build::InternalErrors errs;
    EXPECT_EQ(mgr_io_add_socket(-1), ERR_INVALID_VALUE);
    EXPECT_EQ(errs.count(), 1u);
    for (int fd = 2000; fd < 2200; ++fd) {
        ASSERT_EQ(mgr_io_add_socket(fd), NO_ERR);
    }
    EXPECT_EQ(mgr_io_socket_count(), 204u);
    EXPECT_TRUE(mgr_io_has_socket(2199));
}

// The pause of an idle pass: it lasts its time when no input comes, ends once a socket of the
// read set has input, and leaves the API lock to other threads meanwhile.
TEST_F(MgrIo, IdleWaitEndsWithInputOrItsTime) {
    using Clock = std::chrono::steady_clock;
    const auto ms_since = [](Clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
    };
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    ASSERT_EQ(mgr_io_add_socket(ends[0]), NO_ERR);

    auto start = Clock::now();
    std::thread waiter([] { mgr_io_wait_input(300000000L); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    long locked_at = -1;
    {
        const api_lock_t lock = api_lock();
        locked_at = ms_since(start);
    }
    waiter.join();
    EXPECT_GE(ms_since(start), 290);
    EXPECT_LT(locked_at, 250) << "the lock was held through the pause";

    start = Clock::now();
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(write(ends[1], "x", 1), 1);
    });
    mgr_io_wait_input(900000000L);
    const long woke = ms_since(start);
    writer.join();
    EXPECT_GE(woke, 15);
    EXPECT_LT(woke, 500) << "input did not end the pause";
    mgr_io_remove_socket(ends[0]);
    close(ends[0]);
    close(ends[1]);
}

// What ends an idle pause early: new work from another thread (output queued, a socket that
// joins the read set, a plain wake) ends it at once, and output queued or a wake given since
// the last pass leave no pause at all; a socket that joined before the pause began is in the
// set it polls and does not cut it short.
TEST_F(MgrIo, IdlePauseEndsForNewWorkOnly) {
    using Clock = std::chrono::steady_clock;
    constexpr long kPauseNs = 400000000L;
    PairSession ses(31, true, true);
    int spare[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, spare), 0);
    struct Case {
        const char *what;
        std::function<void()> before;  // on this thread, before the pause
        std::function<void()> during;  // on another thread, 30 ms into the pause
        bool ends_early;
    };
    const auto queue = [&] {
        const api_lock_t lock = api_lock();
        queue_message(ses.scb(), "<x/>");
    };
    const Case cases[] = {
        {"output from another thread", nullptr, queue, true},
        {"a socket joins the read set", nullptr, [&] { ASSERT_EQ(mgr_io_add_socket(spare[0]), NO_ERR); },
         true},
        {"a plain wake", nullptr, [] { mgr_io_wake(); }, true},
        {"output queued before the pause", queue, nullptr, true},
        {"a wake before the pause", [] { mgr_io_wake(); }, nullptr, true},
        {"a socket joined before the pause", [&] { ASSERT_EQ(mgr_io_add_socket(spare[0]), NO_ERR); }, nullptr,
         false},
        {"nothing", nullptr, nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        mgr_io_result_t result{};
        mgr_io_pass(FALSE, &result);  // writes what earlier cases queued
        drain(ses.peer(), 0);
        mgr_io_remove_socket(spare[0]);
        if (c.before) {
            c.before();
        }
        const auto start = Clock::now();
        std::thread other;
        if (c.during) {
            other = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                c.during();
            });
        }
        mgr_io_wait_input(kPauseNs);
        const auto paused = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        if (other.joinable()) {
            other.join();
        }
        if (c.ends_early) {
            EXPECT_LT(paused.count(), 250);
        } else {
            EXPECT_GE(paused.count(), 380);
        }
    }
    mgr_io_remove_socket(spare[0]);
    close(spare[0]);
    close(spare[1]);
}

// Input a transport holds is read although the socket shows nothing, once per flag.
std::string held_input;
ssize_t read_held(ses_scb_t *, char *buf, size_t len, boolean *retry) {
    *retry = FALSE;
    const size_t take = std::min(len, held_input.size());
    held_input.copy(buf, take);
    held_input.erase(0, take);
    return take == 0 ? -1 : static_cast<ssize_t>(take);
}

TEST_F(MgrIo, ReadPendingSessionIsRead) {
    PairSession ses(16, true, true);
    ses.scb()->rdfn = read_held;
    held_input = server_hello({BASE10, BASE11}, "16") + EOM;
    mgr_io_result_t result{};
    mgr_io_pass(FALSE, &result);
    EXPECT_EQ(ses.scb()->state, SES_ST_HELLO_WAIT) << "nothing polled, nothing pending: not read";
    ses.mscb()->read_pending = TRUE;
    mgr_io_pass(FALSE, &result);
    EXPECT_EQ(result.ret, 0) << "the socket showed nothing";
    EXPECT_TRUE(result.activity) << "the hello read from the transport was dispatched: no pause after it";
    EXPECT_EQ(ses.scb()->state, SES_ST_IDLE);
    EXPECT_FALSE(ses.mscb()->read_pending);
}

// An SSH session waiting for its hello is read like any other: when its socket shows input or
// its transport says that it holds some (the set-up's last reads leave the flag set), and its
// wait neither reads it every pass nor cuts the pause short.
TEST_F(MgrIo, SshHelloWaitIsReadOnlyWhenInputIsThere) {
    using Clock = std::chrono::steady_clock;
    constexpr long kPauseNs = 60000000L;
    PairSession ses(17, true, true, SES_TRANSPORT_SSH);
    ses.scb()->rdfn = read_held;
    held_input = server_hello({BASE10, BASE11}, "17") + EOM;
    mgr_io_result_t result{};
    mgr_io_pass(FALSE, &result);
    EXPECT_EQ(ses.scb()->state, SES_ST_HELLO_WAIT) << "nothing shown, nothing pending: not read";
    const auto start = Clock::now();
    mgr_io_wait_input(kPauseNs);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(50)) << "the hello wait cut the pause short";
    ses.mscb()->read_pending = TRUE;
    const auto pending = Clock::now();
    mgr_io_wait_input(kPauseNs * 100);
    EXPECT_LT(Clock::now() - pending, std::chrono::milliseconds(50)) << "pending input waited for the pause";
    mgr_io_pass(FALSE, &result);
    EXPECT_EQ(ses.scb()->state, SES_ST_IDLE);
}

// Output that cannot all leave stays queued without holding the pass; output to a closed peer
// deletes the session.
TEST_F(MgrIo, BlockedAndFailedOutput) {
    PairSession slow(18, true, false);
    PairSession fast(19, true, false);
    int small = 4096;
    ASSERT_EQ(setsockopt(slow.fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    const std::string big(1 << 18, 'x');
    queue_message(slow.scb(), "<a>" + big + "</a>");
    queue_message(fast.scb(), "<b/>");
    mgr_io_write_ready();
    EXPECT_FALSE(dlq_isEmpty(&slow.scb()->outQ));
    EXPECT_EQ(drain(fast.peer()), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><b/>" + EOM);
    std::string got;
    for (int i = 0; i < 2000 && !dlq_isEmpty(&slow.scb()->outQ); ++i) {
        got += drain(slow.peer(), 5);
        mgr_io_write_ready();
    }
    got += drain(slow.peer());
    EXPECT_EQ(got.size(), big.size() + 45 + EOM.size());

    LogCapture log(LOG_DEBUG_INFO);
    PairSession gone(20, true, false);
    gone.close_peer();
    queue_message(gone.scb(), "<c/>");
    EXPECT_TRUE(mgr_io_write_ready());
    EXPECT_TRUE(log.contains("\nmgr_io write failed; closing session 20 (a:0)")) << log.text();
    EXPECT_EQ(gone.scb(), nullptr);
}

// The loop ends when the loop callback says so, or at a shutdown.
int32_t loop_passes;
int32_t stop_after_three(void) {
    return ++loop_passes >= 3 ? 1 : 0;
}

TEST_F(MgrIo, LoopEndsOnItsCallbackOrShutdown) {
    loop_passes = 0;
    mgr_io_set_loop_cbfn(stop_after_three);
    EXPECT_EQ(mgr_io_run(), NO_ERR);
    EXPECT_EQ(loop_passes, 3);
    mgr_io_set_loop_cbfn(nullptr);
    shutdown_in_app = true;
    calls.clear();
    EXPECT_EQ(mgr_io_run(), NO_ERR);
    EXPECT_EQ(calls, (std::vector<std::string>{"state", "app", "cleanup:0"}));
}

// The variant for a caller that waits for one reply.
TEST_F(MgrIo, ProcessTimeoutReadsAndDispatches) {
    PairSession ses(21, true, true);
    ASSERT_TRUE(send_all(ses.peer(), server_hello({BASE10}, "21") + EOM));
    boolean first = TRUE;
    boolean logged = TRUE;
    boolean accepted = TRUE;
    EXPECT_TRUE(mgr_io_process_timeout(21, &first, &logged, &accepted));
    EXPECT_FALSE(first);
    EXPECT_FALSE(accepted);
    EXPECT_EQ(ses.scb()->state, SES_ST_IDLE);
    EXPECT_EQ(calls, std::vector<std::string>{"state"});
    ses.close_peer();
    EXPECT_FALSE(mgr_io_process_timeout(21, &first, &logged, nullptr));
    EXPECT_EQ(ses.scb(), nullptr);
}

// A pass run from inside a pass (a session opened by a callback waits for its hello) polls
// its own copy of the read set; the outer pass goes on with the rest of its sockets.
bool nested_done;
void pass_inside(uint32_t sid) {
    on_closed(sid);
    if (!nested_done) {
        nested_done = true;
        mgr_io_result_t inner{};
        mgr_io_pass(TRUE, &inner);
    }
}

TEST_F(MgrIo, NestedPassKeepsTheOuterScan) {
    nested_done = false;
    mgr_io_set_closed_cbfn(pass_inside);
    std::vector<std::unique_ptr<PairSession>> sessions;
    for (uint32_t sid = 30; sid < 40; ++sid) {
        sessions.push_back(std::make_unique<PairSession>(sid, true, false));
    }
    // the lowest socket ends first and runs the inner pass while the outer one holds its copy
    std::sort(sessions.begin(), sessions.end(),
              [](const auto &a, const auto &b) { return a->fd() < b->fd(); });
    for (size_t i = 1; i < sessions.size(); ++i) {
        ASSERT_TRUE(send_all(sessions[i]->peer(), server_hello({BASE10}, std::to_string(i)) + EOM));
    }
    sessions.front()->close_peer();
    mgr_io_result_t result{};
    mgr_io_pass(FALSE, &result);
    EXPECT_TRUE(nested_done);
    EXPECT_EQ(sessions.front()->scb(), nullptr);
    for (size_t i = 1; i < sessions.size(); ++i) {
        ASSERT_NE(sessions[i]->scb(), nullptr);
        EXPECT_EQ(sessions[i]->scb()->state, SES_ST_IDLE) << i;
    }
    EXPECT_EQ(mgr_io_socket_count(), sessions.size() - 1);
}

// A socket that left the read set earlier in the pass (its session ended with another) is not
// read, though the poll reported it.
uint32_t drop_with_it;
void close_another(uint32_t sid) {
    on_closed(sid);
    mgr_io_remove_socket(mgr_ses_get_scb(drop_with_it)->fd);
    mgr_ses_delete_session(drop_with_it);
}

TEST_F(MgrIo, SocketThatLeftInThePassIsNotRead) {
    LogCapture log(LOG_DEBUG_ERROR);
    mgr_io_set_closed_cbfn(close_another);
    PairSession a(41, true, false);
    PairSession b(42, true, false);
    PairSession &first = a.fd() < b.fd() ? a : b;
    PairSession &second = a.fd() < b.fd() ? b : a;
    drop_with_it = second.sid();
    ASSERT_TRUE(send_all(second.peer(), server_hello({BASE10}, "1") + EOM));
    first.close_peer();
    mgr_io_result_t result{};
    mgr_io_pass(FALSE, &result);
    EXPECT_EQ(result.ret, 2);
    EXPECT_EQ(first.scb(), nullptr);
    EXPECT_EQ(second.scb(), nullptr);
    EXPECT_TRUE(mgr_test::dispatched.empty());
    EXPECT_FALSE(log.contains("Not found scb mapping")) << log.text();
}

// A connection accepted on a Call Home listening socket ends the scan of that pass; the
// sockets above it are read in the next.
std::vector<int32_t> accepted_on;
boolean accept_one(int32_t fd, boolean *logged) {
    accepted_on.push_back(fd);
    *logged = TRUE;
    char byte = 0;
    return recv(fd, &byte, 1, MSG_DONTWAIT) == 1;
}

TEST_F(MgrIo, CallHomeAcceptEndsTheScan) {
    accepted_on.clear();
    int listen_ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, listen_ends), 0);
    PairSession above(43, true, false);
    ASSERT_LT(listen_ends[0], above.fd());
    ASSERT_EQ(mgr_io_add_socket(listen_ends[0]), NO_ERR);
    mgr_io_set_callhome_fds(listen_ends[0], -1);
    mgr_io_set_callhome_cbfn(accept_one);
    ASSERT_TRUE(send_all(listen_ends[1], "x"));
    ASSERT_TRUE(send_all(above.peer(), server_hello({BASE10}, "1") + EOM));
    mgr_io_result_t result{};
    mgr_io_pass(FALSE, &result);
    EXPECT_EQ(accepted_on, std::vector<int32_t>{listen_ends[0]});
    EXPECT_EQ(above.scb()->state, SES_ST_HELLO_WAIT);
    mgr_io_pass(FALSE, &result);
    EXPECT_EQ(above.scb()->state, SES_ST_IDLE);
    mgr_io_clear_callhome_fds();
    mgr_io_remove_socket(listen_ends[0]);
    close(listen_ends[0]);
    close(listen_ends[1]);
}

// A server hello is read against the base protocol's module: without it the hello cannot be
// read and the session is dropped. The engine loads that module at its start-up, so it is taken
// out of the registry again behind the engine's back.
class MgrIoWithoutBaseModule : public MgrIo {
protected:
    void SetUp() override {
        MgrIo::SetUp();
        qmx_module_t *base = qmx_find_module(X(MGR_HELLO_OWNER), nullptr);
        ASSERT_NE(base, nullptr);
        qmx_remove_module(base);
    }
    std::vector<const char *> modules() const override { return {"notifications"}; }
};

TEST_F(MgrIoWithoutBaseModule, HelloDropsTheSession) {
    LogCapture log(LOG_DEBUG_INFO);
    PairSession ses(22, true, true);
    ASSERT_TRUE(send_all(ses.peer(), server_hello({BASE10, BASE11}, "5") + EOM));
    ASSERT_TRUE(mgr_test::pass_until([&] { return ses.scb()->state != SES_ST_HELLO_WAIT; }));
    EXPECT_EQ(ses.scb()->state, SES_ST_SHUTDOWN_REQ);
    EXPECT_TRUE(log.contains("\nmgr_connect error (definition not found)\n  dropping session 22 (a:0)"))
        << log.text();
    EXPECT_EQ(ses.mscb()->hello_caps, nullptr);
}

// ---- the dispatch of ready input

const std::string NOTIF_NS = "urn:ietf:params:xml:ns:netconf:notification:1.0";
const std::string NOTIFICATION = "<notification xmlns=\"" + NOTIF_NS +
                                 "\"><eventTime>2026-12-17T06:00:00Z</eventTime><ping/></notification>";

// What reached the engine's callbacks, in order.
std::vector<std::string> delivered;
bool end_session_in_callback;
boolean reply_result;

void on_notification(ses_scb_t *scb, mgr_not_msg_t *msg, boolean *consumed) {
    (void)consumed;
    delivered.push_back(std::string("notification:") + (msg->eventTime ? "time:" : "") +
                        (msg->event ? tesk_test::S(msg->event->name) : ""));
    if (end_session_in_callback) {
        mgr_io_remove_socket(scb->fd);
        mgr_ses_delete_session(scb->sid);
    }
}

boolean on_reply(ses_scb_t *, mgr_rpc_req_t *req, mgr_rpc_rpy_t *rpy) {
    delivered.push_back("reply:" + tesk_test::S(req->msg_id) + ":" + std::to_string(rpy->res));
    mgr_rpc_free_request(req);
    mgr_rpc_free_reply(rpy);
    return reply_result;
}

class MgrReady : public MgrIo {
protected:
    void SetUp() override {
        MgrIo::SetUp();
        mgr_io_set_ready_cbfn(mgr_ses_process_first_ready);
        mgr_not_set_callback(on_notification);
        delivered.clear();
        end_session_in_callback = false;
        reply_result = TRUE;
    }
    // A complete message of the given encoding on the session's queue, the session ready.
    static void queue(ses_scb_t *scb, const std::string &text,
                      qmx_msg_encoding_t encoding = QMX_MSG_ENC_NONE) {
        ASSERT_EQ(ses_msg_new_msg_from_buffer(scb, X(text.c_str()), text.size()), NO_ERR);
        auto *msg = dlq_lastRec<ses_msg_t>(&scb->msgQ);
        msg->encoding = encoding;
        ses_msg_make_inready(scb);
    }
    // A waiting request of the base protocol's get.
    static std::string request(ses_scb_t *scb) {
        mgr_rpc_req_t *req = mgr_rpc_new_request(scb);
        EXPECT_NE(req, nullptr);
        req->rpc = qmx_find_object(qmx_find_module(X(MGR_HELLO_OWNER), nullptr), X("get"));
        const std::string id = tesk_test::S(req->msg_id);
        EXPECT_EQ(mgr_rpc_send_request(scb, req, on_reply), NO_ERR);
        return id;
    }
};

// Each kind of message goes to its own dispatch, and a consumed message leaves the queue.
TEST_F(MgrReady, EachMessageGoesToTheDispatchOfItsKind) {
    struct Case {
        const char *name;
        ses_protocol_t protocol;
        bool event_stream;
        qmx_msg_encoding_t encoding;
        std::string text;
        std::vector<std::string> delivered;
        std::string log;  // a line among those logged
    };
    const std::vector<Case> cases = {
        {"xml", QMX_PROTO_NETCONF10, false, QMX_MSG_ENC_NONE, NOTIFICATION, {"notification:time:ping"}, ""},
        {"reply",
         QMX_PROTO_NETCONF10,
         false,
         QMX_MSG_ENC_NONE,
         "<rpc-reply xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\" message-id=\"1\"><ok/></rpc-reply>",
         {"reply:1:0"},
         ""},
        {"json",
         QMX_PROTO_NETCONF11,
         false,
         QMX_MSG_ENC_JSON,
         R"({"notifications:notification":{"eventTime":"2026-12-17T06:00:00Z"}})",
         {"notification:time:"},
         ""},
        {"binary",
         QMX_PROTO_NETCONF11,
         false,
         QMX_MSG_ENC_CBOR,
         "\xa1\x01\x02",
         {},
         "\nGot binary message on session 24 but YANG CBOR code not present"},
        {"http response",
         QMX_PROTO_RESTCONF,
         false,
         QMX_MSG_ENC_NONE,
         "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
         {"reply:1:0"},
         ""},
        {"event stream",
         QMX_PROTO_RESTCONF,
         true,
         QMX_MSG_ENC_NONE,
         NOTIFICATION,
         {"notification:time:ping"},
         ""},
        {"udp-notif",
         QMX_PROTO_UDP_NOTIF,
         false,
         QMX_MSG_ENC_NONE,
         NOTIFICATION,
         {},
         "\nError: message on UDP-Notif session 24 dropped (operation not supported)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        delivered.clear();
        PairSession ses(24, true, true);
        ses.scb()->state = SES_ST_IDLE;
        ses.scb()->protocol = c.protocol;
        ses.scb()->sse_input = c.event_stream;
        if (c.delivered.size() == 1 && c.delivered[0].rfind("reply:", 0) == 0) {
            request(ses.scb());
        }
        queue(ses.scb(), c.text, c.encoding);
        LogCapture log(LOG_DEBUG_INFO);
        EXPECT_TRUE(mgr_ses_process_first_ready());
        EXPECT_EQ(delivered, c.delivered);
        EXPECT_TRUE(log.contains(c.log)) << log.text();
        EXPECT_TRUE(dlq_isEmpty(&ses.scb()->msgQ));
        EXPECT_FALSE(mgr_ses_process_first_ready()) << "nothing else is ready";
    }
}

// A message whose session is gone, closed or shutting down, or that is not complete, is left
// alone.
TEST_F(MgrReady, MessagesLeftAlone) {
    EXPECT_FALSE(mgr_ses_process_first_ready());
    struct Case {
        const char *name;
        bool closed;
        ses_state_t state;
        bool complete;
        boolean result;
        std::string log;
    };
    const Case cases[] = {
        {"closed", true, SES_ST_IDLE, true, FALSE, ""},
        {"shutting down", false, SES_ST_SHUTDOWN_REQ, true, TRUE, ""},
        {"shut down", false, SES_ST_SHUTDOWN, true, TRUE, ""},
        {"incomplete", false, SES_ST_IDLE, false, FALSE, "\napi-session: ready Q message not correct"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        delivered.clear();
        PairSession ses(25, true, false);
        ses.scb()->closed = c.closed;
        ses.scb()->state = c.state;
        if (c.complete) {
            queue(ses.scb(), NOTIFICATION);
        } else {
            ASSERT_TRUE(send_all(ses.peer(), NOTIFICATION));  // no end marker
            ASSERT_TRUE(read_session(ses.fd(), 0, nullptr));
            ASSERT_EQ(dlq_count(&ses.scb()->msgQ), 1u);
            ses_msg_make_inready(ses.scb());
        }
        LogCapture log(LOG_DEBUG_ERROR);
        EXPECT_EQ(mgr_ses_process_first_ready(), c.result);
        EXPECT_TRUE(delivered.empty());
        EXPECT_EQ(dlq_count(&ses.scb()->msgQ), 1u);
        EXPECT_TRUE(log.contains(c.log)) << log.text();
        EXPECT_EQ(log.contains("\nError: INTERNAL in file"), !c.complete) << log.text();
        ses.scb()->closed = FALSE;
        ses.scb()->state = SES_ST_IDLE;
    }
    // a session the manager does not know
    ses_scb_t *stranger = ses_new_scb();
    ASSERT_NE(stranger, nullptr);
    stranger->sid = 31;
    queue(stranger, NOTIFICATION);
    EXPECT_FALSE(mgr_ses_process_first_ready());
    EXPECT_EQ(dlq_count(&stranger->msgQ), 1u);
    EXPECT_TRUE(delivered.empty());
    ses_free_scb(stranger);
}

// A handler that ends its session: the dispatch touches nothing of it afterwards.
TEST_F(MgrReady, AHandlerMayEndItsSession) {
    end_session_in_callback = true;
    PairSession ses(27, true, false);
    ses.scb()->state = SES_ST_IDLE;
    queue(ses.scb(), NOTIFICATION);
    queue(ses.scb(), NOTIFICATION);
    LogCapture log(LOG_DEBUG_DEBUG2);
    EXPECT_TRUE(mgr_ses_process_first_ready());
    EXPECT_EQ(ses.scb(), nullptr);
    EXPECT_EQ(delivered, std::vector<std::string>{"notification:time:ping"});
    EXPECT_TRUE(log.contains("\napi-session: mgrses[sid] for sid: 27 is already set to NULL")) << log.text();
    EXPECT_FALSE(mgr_ses_process_first_ready());
}

// A message its handler did not consume is freed, and the session's next message waits until
// the session is made ready again.
TEST_F(MgrReady, AMessageNotConsumedHoldsTheNextBack) {
    PairSession ses(28, true, false);
    ses.scb()->state = SES_ST_IDLE;
    request(ses.scb());
    reply_result = FALSE;
    queue(ses.scb(),
          "<rpc-reply xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\" message-id=\"1\"><ok/></rpc-reply>");
    queue(ses.scb(), NOTIFICATION);
    EXPECT_TRUE(mgr_ses_process_first_ready());
    EXPECT_EQ(delivered, std::vector<std::string>{"reply:1:0"});
    EXPECT_EQ(dlq_count(&ses.scb()->msgQ), 1u);
    EXPECT_FALSE(mgr_ses_process_first_ready());
    ses_msg_make_inready(ses.scb());
    EXPECT_TRUE(mgr_ses_process_first_ready());
    EXPECT_EQ(delivered, (std::vector<std::string>{"reply:1:0", "notification:time:ping"}));
    EXPECT_TRUE(dlq_isEmpty(&ses.scb()->msgQ));
}

// In passes: a hello, a reply and a notification read at once are all dispatched in one pass,
// through the handlers manager start-up registered.
TEST_F(MgrReady, APassDispatchesEveryMessageOfARead) {
    PairSession ses(29, true, false);
    const std::string id = request(ses.scb());
    ASSERT_TRUE(send_all(ses.peer(), server_hello({BASE10}, "9") + EOM +
                                         "<rpc-reply xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\" "
                                         "message-id=\"" +
                                         id + "\"><ok/></rpc-reply>" + EOM + NOTIFICATION + EOM));
    mgr_io_result_t result{};
    mgr_io_pass(FALSE, &result);
    EXPECT_EQ(ses.scb()->state, SES_ST_IDLE);
    EXPECT_EQ(ses.mscb()->agtsid, 9u);
    EXPECT_EQ(delivered, (std::vector<std::string>{"reply:1:0", "notification:time:ping"}));
    EXPECT_TRUE(dlq_isEmpty(&ses.scb()->msgQ));
}

// A dispatch that takes long (a large reply's parse): the first call works through its busy
// session's message in slices of a millisecond, with the input break between two; the calls
// of a side pass during it dispatch as usual. What it saw of the rest of the process is kept.
struct LongDispatch {
    ses_scb_t *busy = nullptr;
    int busy_peer = -1;
    int other_peer = -1;
    ses_scb_t *other = nullptr;
    bool mark = false;
    bool running = false;
    bool ran = false;
    std::chrono::milliseconds lock_taken{-1};  // when another thread had the API lock
    bool other_served = false;                 // the other session's hello was read and dispatched
    bool busy_read = false;                    // the busy session's socket was read
};
LongDispatch long_dispatch;
std::thread long_waiter;  // joined by the test once the pass let the lock go
constexpr auto kLongDispatch = std::chrono::milliseconds(400);

boolean long_ready(void) {
    LongDispatch &d = long_dispatch;
    if (d.running || d.ran) {
        return mgr_test::dispatch_first_ready();
    }
    ses_ready_t *ready = ses_msg_take_inready_sid(d.busy->sid);
    if (ready == nullptr) {
        return mgr_test::dispatch_first_ready();
    }
    d.running = true;
    static_cast<mgr_scb_t *>(d.busy->mgrcb)->parse_busy = d.mark;
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    long_waiter = std::thread([&d, start] {
        const api_lock_t lock = api_lock();
        d.lock_taken = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    });
    // Input for both sessions once the dispatch runs: only the other one's may be taken in.
    EXPECT_TRUE(send_all(d.busy_peer, server_hello({BASE10}, "1") + EOM));
    EXPECT_TRUE(send_all(d.other_peer, server_hello({BASE10}, "2") + EOM));
    while (Clock::now() - start < kLongDispatch) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        mgr_io_input_break(d.busy);
        d.other_served = d.other_served || d.other->state == SES_ST_IDLE;
    }
    char byte = 0;
    d.busy_read = recv(d.busy->fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) != 1;
    static_cast<mgr_scb_t *>(d.busy->mgrcb)->parse_busy = FALSE;
    d.running = false;
    d.ran = true;
    return TRUE;
}

// A long dispatch of the outermost pass gives way between its slices: a thread waiting for the
// API lock has it long before the dispatch ends, and the other sessions' input is read and
// dispatched meanwhile, while the busy session's socket is left alone. A pass run under a lock
// its caller holds gives nothing away (its caller may be halfway through the engine's state),
// and neither does a dispatch whose session is not marked busy.
TEST_F(MgrIo, ALongDispatchGivesWayOnlyFromTheOutermostPass) {
    struct Case {
        const char *what;
        bool hold_lock;
        bool mark;
        bool gives_way;
    };
    const Case cases[] = {
        {"the outermost pass", false, true, true},
        {"a pass under its caller's lock", true, true, false},
        {"a session not marked busy", false, false, false},
    };
    mgr_io_set_ready_cbfn(long_ready);
    uint32_t sid = 60;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PairSession busy(sid++, true, false);
        PairSession other(sid++, true, false);
        ASSERT_EQ(ses_msg_new_msg_from_buffer(busy.scb(), X("<x/>"), 4), NO_ERR);
        ses_msg_make_inready(busy.scb());
        long_dispatch = LongDispatch{busy.scb(), busy.peer(), other.peer(), other.scb(), c.mark};
        {
            const api_lock_t held = c.hold_lock ? api_lock() : api_lock_t();
            mgr_io_result_t result{};
            mgr_io_pass(FALSE, &result);
        }
        ASSERT_TRUE(long_dispatch.ran);
        long_waiter.join();  // it has the lock at the latest once the pass let it go
        if (c.gives_way) {
            EXPECT_LT(long_dispatch.lock_taken, kLongDispatch / 4);
        } else {
            EXPECT_GE(long_dispatch.lock_taken, kLongDispatch);
        }
        EXPECT_EQ(long_dispatch.other_served, c.gives_way);
        EXPECT_FALSE(long_dispatch.busy_read);
        mgr_io_result_t after{};
        mgr_io_pass(FALSE, &after);
        EXPECT_EQ(other.scb()->state, SES_ST_IDLE) << "the other session's hello was lost";
    }
}

TEST(MgrIoNames, StateNames) {
    const char *names[] = {"none",       "init",      "idle",           "connect",
                           "hello-wait", "conn-idle", "rpc-reply-wait", "cancel-wait",
                           "close-wait", "conn-shut", "app-shut"};
    for (uint32_t i = 0; i < 11; ++i) {
        EXPECT_STREQ(mgr_io_state_name(i), names[i]);
    }
    EXPECT_STREQ(mgr_io_state_name(11), "--");
}

}  // namespace
