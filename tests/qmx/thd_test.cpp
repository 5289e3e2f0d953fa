/*
 * Exercises thread control blocks, the locks of the thread library and the cooperative stop. A
 * thread takes part by creating a block with thd_new_tcb and storing its own handle in it; the
 * finders and the module database lock then work with that block. The block queue and the locks
 * are shared by the whole process, so the ThdSingleThreaded tests need the library not yet
 * started, and ThdThreaded starts and ends it around each test. Blocks leave the queue through
 * thd_mark_tcb_deleted or phase one of thd_cleanup.
 */
#include "thd.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>
#include <atomic>
#include <barrier>
#include <cerrno>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "log.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "support/test_util.h"

namespace {

// Runs fn with warnings and thread traces at the given level captured, and returns them.
std::string traced(log_debug_t pthread_level, const std::function<void()> &fn) {
    tesk_test::LogCapture log(LOG_DEBUG_WARN);
    // The thread trace level is separate from the log level that LogCapture sets, so it is saved
    // and put back here.
    log_debug_t saved_thd = log_get_pthread_level();
    log_set_pthread_level(pthread_level);
    fn();
    log_set_pthread_level(saved_thd);
    return log.text();
}

bool contains(const std::string &s, const char *part) {
    return s.find(part) != std::string::npos;
}

bool fd_open(int fd) {
    // F_GETFD only reads the descriptor's flags. It fails with EBADF exactly when the descriptor
    // is not open, so any other error still counts as open.
    return fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

// Runs before any test starts the thread library: the single-threaded program's view.
TEST(ThdSingleThreaded, NothingInitialised) {
    ASSERT_FALSE(thd_is_initialized());
    // Starting values that are not a possible answer here, so that -1 afterwards proves both were
    // written.
    int32_t num = 7;
    int32_t sid = 7;
    thd_get_ids(&num, &sid);
    EXPECT_EQ(num, -1);
    EXPECT_EQ(sid, -1);

    // The zero-filled thread queue reads as empty.
    EXPECT_EQ(thd_first_tcb(), nullptr);
    EXPECT_EQ(thd_get_my_tcb(), nullptr);
    EXPECT_EQ(thd_find_tcb_by_handle(pthread_self()), nullptr);
    EXPECT_EQ(thd_find_tcb_by_sid(1, false), nullptr);
    EXPECT_EQ(thd_find_tcb_by_capability(0xFFFFFFFF), nullptr);
    EXPECT_EQ(thd_find_tcb_by_type(THD_TYPE_SESSION), nullptr);
    EXPECT_EQ(thd_count_ses_threads(), 0u);
    // With no block of its own the thread has session 0 here, whereas thd_get_ids above answers -1
    // for the same state.
    EXPECT_EQ(thd_get_sid(), 0u);
    EXPECT_EQ(thd_get_thread_number(), 0);
    EXPECT_FALSE(qmx_threads_enabled());

    // The main thread becomes known in two steps. Recording it stores which thread it is, and
    // marking it lets thd_get_ids answer 0 and 0 for it; between the two the answer is still -1.
    thd_record_main_thread();
    thd_get_ids(&num, &sid);
    EXPECT_EQ(num, -1) << "recorded but not yet known";
    thd_mark_main_thread_known();
    thd_get_ids(&num, &sid);
    EXPECT_EQ(num, 0);
    EXPECT_EQ(sid, 0);
    // A thread that is neither main nor the owner of a block stays unknown, even after the main
    // thread has been marked.
    std::thread([] {
        int32_t n = 0;
        int32_t s = 0;
        thd_get_ids(&n, &s);
        EXPECT_EQ(n, -1);
        EXPECT_EQ(s, -1);
    }).join();
}

TEST(ThdSingleThreaded, LocksThatDoNotExistFailWithoutHanging) {
    ASSERT_FALSE(thd_is_initialized());
    std::string out = traced(LOG_DEBUG_NONE, [] {
        // Before thd_init the locks are not set up. The call has to come back with a non-zero
        // result, since a caller that waited here would never be woken.
        EXPECT_NE(thd_lock_cs(), 0);
        EXPECT_NE(thd_session_sync_lock(), 0);
    });
    EXPECT_TRUE(contains(out, "[LOCK]: CS mutex lock ERROR")) << out;
}

// The library started in threaded mode, as a server would: thread library first, then the
// settings with the threaded flag.
class ThdThreaded : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(thd_init(), NO_ERR);
        ASSERT_EQ(thd_init(), NO_ERR);  // a second call changes nothing
        char *argv[] = {const_cast<char *>("thd-test"), nullptr};
        qmx_settings_init(true, false, false, 1, argv);
        qmx_settings_set_initialized(true);
        ASSERT_TRUE(qmx_threads_enabled());
        // The counters run for the whole process, so the test works with differences from these
        // values. They are read last, which keeps allocations made by the set-up out of the
        // balance.
        m0_ = qmx_get_malloc_count();
        f0_ = qmx_get_free_count();
    }
    void TearDown() override {
        // Phase one frees the blocks still queued, and must come before the balance check, or
        // blocks that a test left behind would look like leaks. Phase two, with false, ends the
        // library and comes last, after the settings that were started on top of it.
        thd_cleanup(true);
        EXPECT_EQ(thd_first_tcb(), nullptr);
        EXPECT_EQ(qmx_get_malloc_count() - m0_, qmx_get_free_count() - f0_) << "blocks leaked";
        qmx_settings_cleanup();
        qmx_settings_set_initialized(false);
        thd_cleanup(false);
        EXPECT_FALSE(thd_is_initialized());
    }
    uint32_t m0_ = 0;
    uint32_t f0_ = 0;
};

TEST_F(ThdThreaded, NewBlocksAndFinders) {
    // Blocks are numbered from 1 in the order of creation and queued in the same order. Each costs
    // one counted allocation. The type 2 block stands between two session blocks so that the
    // finders have something to pass over.
    thd_tcb_t *a = thd_new_tcb(THD_TYPE_SESSION);
    thd_tcb_t *b = thd_new_tcb(2);
    thd_tcb_t *c = thd_new_tcb(THD_TYPE_SESSION);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(qmx_get_malloc_count() - m0_, 3u);
    EXPECT_EQ(a->thread_number, 1);
    EXPECT_EQ(b->thread_number, 2);
    EXPECT_EQ(c->thread_number, 3);
    EXPECT_STREQ(a->name, "New TCB");
    EXPECT_EQ(a->state, THD_TCB_STATE_ACTIVE);
    EXPECT_EQ(a->socket, THD_NO_SOCKET);
    EXPECT_EQ(thd_first_tcb(), a);
    EXPECT_EQ(thd_next_tcb(a), b);
    EXPECT_EQ(thd_next_tcb(c), nullptr);

    // a and c share session 11, so a lookup can show which one wins: the first in the queue, until
    // a is made inactive and c answers instead.
    a->sid = 11;
    b->sid = 12;
    c->sid = 11;
    a->capabilities = 0x1;
    // 0x6 has the bits 0x4 and 0x2, so a search for 0x4 finds b although the values are not equal.
    // No block has 0x8.
    b->capabilities = 0x6;
    EXPECT_EQ(thd_find_tcb_by_capability(0x4), b);
    EXPECT_EQ(thd_find_tcb_by_capability(0x8), nullptr);
    EXPECT_EQ(thd_find_tcb_by_type(2), b);
    EXPECT_EQ(thd_find_tcb_by_sid(11, false), a);
    EXPECT_EQ(thd_count_ses_threads(), 2u);

    // Only active blocks answer.
    a->state = THD_TCB_STATE_INACTIVE;
    EXPECT_EQ(thd_find_tcb_by_sid(11, false), c);
    EXPECT_EQ(thd_count_ses_threads(), 1u);
    a->state = THD_TCB_STATE_ACTIVE;

    // The calling thread owns c: own-only answers c for its session and nothing for another.
    c->handle = pthread_self();
    EXPECT_EQ(thd_get_my_tcb(), c);
    EXPECT_EQ(thd_get_sid(), 11u);
    EXPECT_EQ(thd_get_thread_number(), 3);
    EXPECT_EQ(thd_find_tcb_by_sid(11, true), c);
    // Block b has session 12 but belongs to another owner, so the own-only search finds nothing
    // where the open search on the next line finds b.
    EXPECT_EQ(thd_find_tcb_by_sid(12, true), nullptr);
    EXPECT_EQ(thd_find_tcb_by_sid(12, false), b);
    EXPECT_EQ(thd_find_sess_id_by_handle(pthread_self()), 11u);
    int32_t num = 0;
    int32_t sid = 0;
    // The calling thread has a block, so its numbers come from there: thread 3, session 11.
    thd_get_ids(&num, &sid);
    EXPECT_EQ(num, 3);
    EXPECT_EQ(sid, 11);
    // Takes the block away from this thread again. From here on thd_get_ids can answer for it only
    // as the main thread.
    c->handle = pthread_t{};
    // thd_init recorded this thread as main; known only once marked.
    thd_mark_main_thread_known();
    thd_get_ids(&num, &sid);
    EXPECT_EQ(num, 0);
    EXPECT_EQ(sid, 0);
}

TEST_F(ThdThreaded, UnknownNodeEndsTheWalk) {
    // Of another type than the one searched for, so that the finder has to step past it and follow
    // its link.
    thd_tcb_t *a = thd_new_tcb(1);
    thd_tcb_t *b = thd_new_tcb(THD_TYPE_SESSION);
    // The whole header is kept, because the queue has to be whole again before TearDown walks it
    // to free the blocks.
    dlq_hdr_t saved = a->qhdr;
    dlq_hdr_t stray{
        .kind = DLQ_UNUSED, .tag = 0, .spare8 = 0, .spare32 = 0, .prev = nullptr, .next = nullptr};
    // The walk now goes from a to a node that is no block. It has to warn and give up with null
    // instead of reading the node as a block, although b is still queued further on.
    a->qhdr.next = &stray;
    std::string out =
        traced(LOG_DEBUG_NONE, [&] { EXPECT_EQ(thd_find_tcb_by_type(THD_TYPE_SESSION), nullptr); });
    EXPECT_TRUE(contains(out, "Warning: que is unknown type node")) << out;
    a->qhdr = saved;
    EXPECT_EQ(thd_find_tcb_by_type(THD_TYPE_SESSION), b);
}

TEST_F(ThdThreaded, MarkDeletedClosesSocketAndFrees) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    thd_tcb_t *a = thd_new_tcb(THD_TYPE_SESSION);
    thd_tcb_t *b = thd_new_tcb(THD_TYPE_SESSION);
    // A pipe end stands in for the socket, because what matters is whether the descriptor gets
    // closed. The other end must stay open and is closed by the test.
    a->socket = fds[0];
    a->sid = 5;
    uint32_t frees = qmx_get_free_count();
    std::string out = traced(LOG_DEBUG_DEBUG2, [&] { thd_mark_tcb_deleted(a); });
    EXPECT_FALSE(fd_open(fds[0]));
    EXPECT_TRUE(fd_open(fds[1]));
    EXPECT_EQ(qmx_get_free_count() - frees, 1u);
    EXPECT_EQ(thd_first_tcb(), b);
    // The brackets hold the thread number and the session: block 1, session 5. The block passes
    // through inactive before it is deleted.
    EXPECT_TRUE(contains(out, "Mark tcb inactive [1.5]")) << out;
    EXPECT_TRUE(contains(out, "Mark tcb deleted 'INACTIVE' [1.5]'")) << out;
    close(fds[1]);

    // A block already deleted is left alone.
    b->state = THD_TCB_STATE_DELETED;
    thd_mark_tcb_deleted(b);
    EXPECT_EQ(thd_first_tcb(), b);
    EXPECT_EQ(qmx_get_free_count() - frees, 1u);

    // Null blocks are reported with the function's name and otherwise ignored.
    out = traced(LOG_DEBUG_NONE, [] {
        thd_mark_tcb_deleted(nullptr);
        thd_clear_locks(nullptr);
    });
    EXPECT_TRUE(contains(out, "function 'thd_mark_tcb_deleted'")) << out;
    EXPECT_TRUE(contains(out, "function 'thd_clear_locks'")) << out;
    // Clean-up phase 1 frees the block left in the queue.
    out = traced(LOG_DEBUG_NONE, [] { thd_cleanup(true); });
    EXPECT_EQ(thd_first_tcb(), nullptr);
}

TEST_F(ThdThreaded, CleanupPhaseOneDeletesEveryBlock) {
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(thd_new_tcb(THD_TYPE_SESSION), nullptr);
    }
    std::string out = traced(LOG_DEBUG_DEBUG2, [] { thd_cleanup(true); });
    EXPECT_EQ(thd_first_tcb(), nullptr);
    // Three allocations and three frees: every block was given back. TearDown runs the same phase
    // again and finds an empty queue.
    EXPECT_EQ(qmx_get_malloc_count() - m0_, 3u);
    EXPECT_EQ(qmx_get_free_count() - f0_, 3u);
    EXPECT_TRUE(contains(out, "Thread cleanup phase 1 ...")) << out;
    // The second block, whose session was left at 0.
    EXPECT_TRUE(contains(out, "Cleanup/cancel 'New TCB' [2.0]")) << out;
}

TEST_F(ThdThreaded, ModuleDbLockPerBlock) {
    EXPECT_EQ(thd_module_db_rdlock(nullptr), ERR_MISSING_PARAMETER);
    EXPECT_EQ(thd_module_db_wrlock(nullptr), ERR_MISSING_PARAMETER);
    EXPECT_EQ(thd_module_db_unlock(nullptr), ERR_MISSING_PARAMETER);

    thd_tcb_t *mine = thd_new_tcb(THD_TYPE_SESSION);
    mine->handle = pthread_self();
    mine->sid = 4;
    // Releasing without holding is no error, so clean-up code can call it without asking first.
    EXPECT_EQ(thd_module_db_unlock(mine), NO_ERR) << "nothing held";
    std::string out = traced(LOG_DEBUG_DEBUG2, [&] {
        // The block remembers that it holds the lock, so the second request is skipped and not
        // stacked. That is why a single unlock further down is enough.
        EXPECT_EQ(thd_module_db_rdlock(mine), NO_ERR);
        EXPECT_EQ(thd_module_db_rdlock(mine), NO_ERR);
    });
    EXPECT_TRUE(contains(out, "[LOCK]: READ lock REQ module DB, sess 4")) << out;
    EXPECT_TRUE(contains(out, "[LOCK]: RD LOCKED module DB, sess 4")) << out;
    EXPECT_TRUE(contains(out, "[LOCK]: Already locked; skipped")) << out;
    EXPECT_TRUE(mine->module_db_locked);

    // A read hold is not silently taken for a write hold.
    traced(LOG_DEBUG_NONE,
           [&] { EXPECT_EQ(thd_module_db_wrlock(mine), ERR_INT_INTERNAL_READ_WRITE_LOCK_ERROR); });

    // Another reader gets in while the read lock is held.
    std::thread([] {
        // The lock functions take the caller's block, so the helper thread needs one of its own.
        // With `mine` it would be taken for the holder and skip the lock.
        thd_tcb_t *other = thd_new_tcb(THD_TYPE_SESSION);
        other->handle = pthread_self();
        EXPECT_EQ(thd_module_db_rdlock(other), NO_ERR);
        EXPECT_EQ(thd_module_db_unlock(other), NO_ERR);
        thd_mark_tcb_deleted(other);
    }).join();

    out = traced(LOG_DEBUG_DEBUG2, [&] { EXPECT_EQ(thd_module_db_unlock(mine), NO_ERR); });
    EXPECT_TRUE(contains(out, "UNLOCKED module DB, sess 4")) << out;
    EXPECT_FALSE(mine->module_db_locked);

    // One unlock released it: a writer on another thread gets in.
    std::thread([] {
        // The main thread is waiting in join, so had the unlock above left a hold behind, this
        // writer could not get in and the test would not end.
        thd_tcb_t *other = thd_new_tcb(THD_TYPE_SESSION);
        other->handle = pthread_self();
        EXPECT_EQ(thd_module_db_wrlock(other), NO_ERR);
        EXPECT_EQ(thd_module_db_wrlock(other), NO_ERR);  // skipped, not a deadlock
        EXPECT_EQ(thd_module_db_unlock(other), NO_ERR);
        thd_mark_tcb_deleted(other);
    }).join();
}

TEST_F(ThdThreaded, WriterExcludesReaders) {
    constexpr int kReaders = 6;
    thd_tcb_t *writer = thd_new_tcb(THD_TYPE_SESSION);
    writer->handle = pthread_self();
    ASSERT_EQ(thd_module_db_wrlock(writer), NO_ERR);
    // Set to true just before the writer unlocks. A reader that finds it still false got in while
    // the write lock was held and is counted in `early`.
    std::atomic<bool> writer_done{false};
    std::atomic<int> entered{0};
    std::atomic<int> early{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; ++i) {
        readers.emplace_back([&] {
            thd_tcb_t *tcb = thd_new_tcb(THD_TYPE_SESSION);
            tcb->handle = pthread_self();
            EXPECT_EQ(thd_module_db_rdlock(tcb), NO_ERR);
            if (!writer_done.load()) {
                ++early;
            }
            ++entered;
            thd_clear_locks(tcb);  // thread exit gives the read lock up
            EXPECT_FALSE(tcb->module_db_locked);
            thd_mark_tcb_deleted(tcb);
        });
    }
    // Gives the readers time to reach the lock, so that zero entries means they are waiting and
    // not merely slow to start.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(entered.load(), 0);
    // Must come before the unlock: the other way round, a reader could enter correctly and still
    // read false, and be counted as early.
    writer_done = true;
    ASSERT_EQ(thd_module_db_unlock(writer), NO_ERR);
    for (auto &t : readers) {
        t.join();
    }
    EXPECT_EQ(entered.load(), kReaders);
    EXPECT_EQ(early.load(), 0);
}

TEST_F(ThdThreaded, SessionSyncAndInreadyLocks) {
    EXPECT_EQ(thd_session_sync_lock(), 0);
    EXPECT_EQ(thd_session_sync_unlock(), 0);
    // The lock is no longer held, so a second unlock is refused with a non-zero result and a
    // message.
    std::string out = traced(LOG_DEBUG_NONE, [] { EXPECT_NE(thd_session_sync_unlock(), 0); });
    EXPECT_TRUE(contains(out, "[LOCK]: Session sync mutex unlock ERROR")) << out;
    EXPECT_EQ(thd_lock_inreadyQ(3), 0);
    EXPECT_EQ(thd_unlock_inreadyQ(3), 0);
    out = traced(LOG_DEBUG_NONE, [] { EXPECT_NE(thd_unlock_inreadyQ(3), 0); });
    EXPECT_TRUE(contains(out, "[LOCK] Session 3 inreadyQ mutex unlock ERROR")) << out;

    // Mutual exclusion from several threads: an unprotected counter loses no update.
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    // A plain long on purpose: if the lock let two threads in at once, additions could be lost and
    // the sum would fall short. Threads 1 and 3 add 2000 each, so 4000 is expected.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            for (int r = 0; r < kRounds; ++r) {
                if (i % 2) {
                    thd_session_sync_lock();
                    ++counter;
                    thd_session_sync_unlock();
                } else {
                    // The even threads use the other two locks at the same time. They do not touch
                    // the counter, which only the session sync lock guards.
                    thd_lock_inreadyQ(i);
                    thd_unlock_inreadyQ(i);
                    thd_lock_cs();
                    thd_lock_cs();  // recursive
                    thd_unlock_cs();
                    // Taken twice, so it has to be released twice before another thread can have
                    // it.
                    thd_unlock_cs();
                }
            }
        });
    }
    for (auto &t : threads) {
        t.join();
    }
    EXPECT_EQ(counter, static_cast<long>(kThreads / 2) * kRounds);
}

// Runs body on a new thread that has a session block of its own, deleted when body returns.
void on_session_thread(void (*body)(thd_tcb_t *tcb)) {
    std::thread([body] {
        thd_tcb_t *tcb = thd_new_tcb(THD_TYPE_SESSION);
        ASSERT_NE(tcb, nullptr);
        tcb->handle = pthread_self();
        // A failed ASSERT inside body returns from body alone, so the block is still deleted
        // below. Being a function pointer, body accepts only lambdas that capture nothing.
        body(tcb);
        thd_mark_tcb_deleted(tcb);
    }).join();
}

TEST_F(ThdThreaded, ClearLocksGivesUpEveryLockOfItsThread) {
    on_session_thread([](thd_tcb_t *tcb) {
        ASSERT_EQ(thd_lock_cs(), 0);
        // The second hold matters: clearing has to release both levels, or the next thread would
        // not get this lock.
        ASSERT_EQ(thd_lock_cs(), 0);
        ASSERT_EQ(thd_lock_logger(), 0);
        ASSERT_EQ(thd_session_sync_lock(), 0);
        ASSERT_EQ(thd_lock_inreadyQ(1), 0);
        ASSERT_EQ(thd_module_db_wrlock(tcb), NO_ERR);
        thd_clear_locks(tcb);
        EXPECT_FALSE(tcb->module_db_locked);
    });

    // Each lock is free again for another thread.
    on_session_thread([](thd_tcb_t *tcb) {
        EXPECT_EQ(thd_lock_cs(), 0);
        EXPECT_EQ(thd_unlock_cs(), 0);
        EXPECT_EQ(thd_lock_logger(), 0);
        EXPECT_EQ(thd_unlock_logger(), 0);
        EXPECT_EQ(thd_session_sync_lock(), 0);
        EXPECT_EQ(thd_session_sync_unlock(), 0);
        EXPECT_EQ(thd_lock_inreadyQ(1), 0);
        EXPECT_EQ(thd_unlock_inreadyQ(1), 0);
        EXPECT_EQ(thd_module_db_wrlock(tcb), NO_ERR);
        EXPECT_EQ(thd_module_db_unlock(tcb), NO_ERR);
    });

    // Clearing another thread's block never releases the caller's own global lock.
    thd_tcb_t *foreign = thd_new_tcb(THD_TYPE_SESSION);
    ASSERT_EQ(thd_lock_cs(), 0);
    thd_clear_locks(foreign);
    EXPECT_EQ(thd_unlock_cs(), 0) << "the caller still held its lock";
    thd_mark_tcb_deleted(foreign);
}

// Session threads as a server runs them: each registers its block, uses the finders and the
// counted allocator concurrently, and serves its socket until asked to stop.
TEST_F(ThdThreaded, SessionThreadsFindersCountersAndCooperativeStop) {
    constexpr int kThreads = 8;
    constexpr int kAllocs = 500;
    // The main thread takes part too, hence the extra one. The barrier is used twice: first when
    // every block is registered, so that neighbours can be looked up, and then when all
    // allocations are done, so that the main thread compares final counts.
    std::barrier sync(kThreads + 1);
    std::vector<std::thread> threads;
    // Sized before the threads start, so that each one writes its own slot and no element moves.
    std::vector<thd_tcb_t *> blocks(kThreads, nullptr);
    std::vector<int> peer(kThreads, -1);
    std::atomic<int> failures{0};
    std::atomic<int> stopped{0};
    dlq_hdr_t shared;
    dlq_createSQue(&shared);
    // One node for each round of each thread, 4000 in all. Their storage must not move while they
    // are linked into `shared`, so the vector has its full size from the start.
    std::vector<dlq_hdr_t> nodes(kThreads * kAllocs);

    for (int i = 0; i < kThreads; ++i) {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        peer[i] = sv[1];
        // The index and the descriptor are copied, since both change or end with the loop round;
        // the rest is shared by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, i, fd = sv[0]] {
            thd_tcb_t *tcb = thd_new_tcb(THD_TYPE_SESSION);
            tcb->handle = pthread_self();
            tcb->sid = 100 + i;
            tcb->capabilities = 1u << i;
            tcb->socket = fd;
            blocks[i] = tcb;
            sync.arrive_and_wait();  // every block registered

            // Each thread looks for itself and for its neighbour, where the last one, 7, wraps
            // round to session 100. The own-only search must refuse the neighbour, and the open
            // search below must find it with the right capability bit.
            if (thd_get_my_tcb() != tcb || thd_get_sid() != 100u + i ||
                thd_find_tcb_by_sid(100 + i, true) != tcb ||
                thd_find_tcb_by_sid(100 + (i + 1) % kThreads, true) != nullptr) {
                ++failures;
            }
            thd_tcb_t *next = thd_find_tcb_by_sid(100 + (i + 1) % kThreads, false);
            if (!next || next->capabilities != 1u << ((i + 1) % kThreads)) {
                ++failures;
            }
            int32_t num = 0;
            int32_t sid = 0;
            thd_get_ids(&num, &sid);
            if (num != tcb->thread_number || sid != 100 + i) {
                ++failures;
            }
            for (int k = 0; k < kAllocs; ++k) {
                void *p = qmx_mem_alloc(16);
                qmx_mem_free(p);
                dlq_enque(&nodes[i * kAllocs + k], &shared);
            }
            sync.arrive_and_wait();  // main checks the finders

            // Serve the socket until asked to stop.
            while (!thd_stop_requested(tcb)) {
                pollfd pfd{fd, POLLIN, 0};
                if (poll(&pfd, 1, 5000) > 0 && (pfd.revents & (POLLIN | POLLHUP))) {
                    char buf[16];
                    if (read(fd, buf, sizeof(buf)) <= 0 && !thd_stop_requested(tcb)) {
                        break;
                    }
                }
            }
            ++stopped;
            // The thread gives up its locks but leaves its block. The main thread deletes the
            // block after the join, when no thread can be using it any more.
            thd_clear_locks(tcb);
        });
    }
    sync.arrive_and_wait();
    sync.arrive_and_wait();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(thd_count_ses_threads(), static_cast<uint32_t>(kThreads));
    ASSERT_NE(thd_find_tcb_by_capability(1u << 3), nullptr);
    EXPECT_EQ(thd_find_tcb_by_capability(1u << 3)->sid, 103u);
    // The threads have bits 0 to 7, so bit 8 matches no block.
    EXPECT_EQ(thd_find_tcb_by_capability(1u << kThreads), nullptr);
    std::set<int32_t> numbers;
    for (thd_tcb_t *t = thd_first_tcb(); t; t = thd_next_tcb(t)) {
        numbers.insert(t->thread_number);
    }
    // Eight different numbers with 1 as the lowest and 8 as the highest leave no gap and no number
    // given twice, although the blocks were created at the same time.
    EXPECT_EQ(numbers.size(), static_cast<size_t>(kThreads));
    EXPECT_EQ(*numbers.begin(), 1);
    EXPECT_EQ(*numbers.rbegin(), kThreads);
    // Counter updates from all threads were serialised: none lost.
    EXPECT_EQ(qmx_get_malloc_count() - m0_, static_cast<uint32_t>(kThreads * kAllocs + kThreads));
    EXPECT_EQ(qmx_get_free_count() - f0_, static_cast<uint32_t>(kThreads * kAllocs));
    // 8 times 500 nodes. The threads take no lock of their own around the queue, so a full count
    // shows that no insertion was lost.
    EXPECT_EQ(dlq_count(&shared), static_cast<uint32_t>(kThreads * kAllocs));

    // Every thread is still serving here, so the stops counted below come from the shutdown.
    EXPECT_EQ(stopped.load(), 0);
    std::string out = traced(LOG_DEBUG_NONE, [] { thd_shutdown(); });
    for (auto &t : threads) {
        t.join();
    }
    EXPECT_EQ(stopped.load(), kThreads);
    for (int i = 0; i < kThreads; ++i) {
        thd_mark_tcb_deleted(blocks[i]);
        // The other end of each pair was stored in the block and is closed when the block is
        // deleted.
        close(peer[i]);
    }
    EXPECT_EQ(thd_first_tcb(), nullptr);
    // The nodes belong to the vector, so they are only unlinked and not freed.
    while (dlq_deque(&shared)) {
    }
}

TEST_F(ThdThreaded, ShutdownAsksOnlyBlocksWithASocket) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    thd_tcb_t *with = thd_new_tcb(THD_TYPE_SESSION);
    thd_tcb_t *without = thd_new_tcb(THD_TYPE_SESSION);
    with->socket = sv[0];
    with->sid = 9;
    std::string out = traced(LOG_DEBUG_DEBUG2, [] { thd_shutdown(); });
    EXPECT_TRUE(thd_stop_requested(with));
    EXPECT_FALSE(thd_stop_requested(without));
    EXPECT_TRUE(contains(out, "Signal shutdown to thread 'New TCB' [1.9]")) << out;
    // The peer sees the connection shut down.
    char c;
    // Zero bytes is the end of the stream, which shows that the connection was shut down although
    // its descriptor is still open.
    EXPECT_EQ(read(sv[1], &c, 1), 0);
    close(sv[1]);
    thd_mark_tcb_deleted(with);
    thd_mark_tcb_deleted(without);
}

std::atomic<int> test_calls{0};
boolean never(uint32_t) {
    ++test_calls;
    return false;
}
boolean second_call(uint32_t sid) {
    // The count goes up on each call, because it stands before the &&. True comes on the second
    // call, and only if the session number was passed through.
    return ++test_calls == 2 && sid == 42;
}

TEST(ThdYieldTest, GivesUpAfterItsRounds) {
    test_calls = 0;
    auto start = std::chrono::steady_clock::now();
    bool found = true;
    std::string out = traced(LOG_DEBUG_DEBUG2, [&] { found = thd_yield_test(3, 2000, 42, never); });
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(found);
    // Three rounds with two tests each. The three sleeps of 2000 microseconds make the lower limit
    // of 6000; there is no upper limit, since a sleep can take longer than asked.
    EXPECT_EQ(test_calls.load(), 6);
    EXPECT_GE(elapsed, std::chrono::microseconds(6000)) << "sleeps three times";
    EXPECT_TRUE(
        contains(out, "Yield/test entry, for session 42, max cnt=3, delay=2000 uSec, max delay=6000 uSec"))
        << out;
    EXPECT_TRUE(contains(out, "Exit for session 42, loop cnt=3, cdx NOT detected (total delay = 6000 uSec)"))
        << out;

    test_calls = 0;
    // The second test still belongs to the first round, so success there is reported as loop count
    // 1.
    out = traced(LOG_DEBUG_DEBUG2, [&] { found = thd_yield_test(3, 0, 42, second_call); });
    EXPECT_TRUE(found);
    EXPECT_TRUE(contains(out, "loop cnt=1, cdx detected")) << out;
}

}  // namespace
