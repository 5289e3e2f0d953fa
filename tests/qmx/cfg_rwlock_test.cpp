// The read/write locks threads take on datastore records: holds nest by level, a read hold is
// never upgraded, a refused request gives back what it took, and many threads asking for two
// datastores in either order never deadlock, because the request block takes them in id order.
// Built with -DTESK_TSAN=ON these tests run under ThreadSanitizer.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "cfg.h"
#include "qmx/cfg_ready_fixture.h"
#include "qmx/obj_test_builders.h"
#include "support/test_util.h"
#include "thd.h"

namespace {

using tesk_test::LogCapture;

// Runs work on its own thread; a run that outlasts the limit ends the program with a failure
// instead of leaving the test hanging on a deadlock.
template <typename Work>
void within(std::chrono::seconds limit, Work &&work) {
    std::packaged_task<void()> task(std::forward<Work>(work));
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    if (done.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "lock test did not finish within %lld s: deadlock\n",
                     static_cast<long long>(limit.count()));
        std::_Exit(1);
    }
    runner.join();
    done.get();
}

// The system lock is free for readers, as seen from another thread.
bool readable_elsewhere(cfg_template_t *cfg) {
    bool ok = false;
    within(std::chrono::seconds(10), [&] {
        ok = pthread_rwlock_tryrdlock(&cfg->rwlock) == 0;
        if (ok) {
            pthread_rwlock_unlock(&cfg->rwlock);
        }
    });
    return ok;
}

class CfgRwlock : public CfgReady {
protected:
    void SetUp() override {
        CfgReady::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        running_ = cfg_get_datastore(QMX_CFGID_RUNNING);
        candidate_ = cfg_get_datastore(QMX_CFGID_CANDIDATE);
        tcb_ = new_tcb(11);
    }
    void TearDown() override {
        for (thd_tcb_t *tcb : tcbs_) {
            thd_mark_tcb_deleted(tcb);
        }
        CfgReady::TearDown();
    }
    thd_tcb_t *new_tcb(uint32_t sid) {
        thd_tcb_t *tcb = thd_new_tcb(THD_TYPE_SESSION);
        EXPECT_NE(tcb, nullptr);
        tcb->sid = sid;
        tcb->handle = pthread_self();
        tcbs_.push_back(tcb);
        return tcb;
    }
    uint32_t level(const thd_tcb_t *tcb, const cfg_template_t *cfg) const {
        return tcb->cfg_hold[cfg->cfg_id].level;
    }

    cfg_template_t *running_ = nullptr;
    cfg_template_t *candidate_ = nullptr;
    thd_tcb_t *tcb_ = nullptr;
    std::vector<thd_tcb_t *> tcbs_;
};

TEST_F(CfgRwlock, WriteHoldsNest) {
    ASSERT_EQ(cfg_rwlock_wrlock(tcb_, running_), NO_ERR);
    EXPECT_TRUE(running_->wrlocked.load());
    EXPECT_EQ(running_->wrlock_holder.load(), 11u);
    EXPECT_TRUE(cfg_running_write_locked());
    ASSERT_EQ(cfg_rwlock_wrlock(tcb_, running_), NO_ERR);
    {
        LogCapture log(LOG_DEBUG_DEBUG);
        log_set_pthread_level(LOG_DEBUG_DEBUG);
        ASSERT_EQ(cfg_rwlock_rdlock(tcb_, running_), NO_ERR) << "a read under a write hold nests";
        log_set_pthread_level(LOG_DEBUG_NONE);
        EXPECT_TRUE(log.contains("\n[LOCK]: READ lock REQ rwlock cfg 'running', sess 11")) << log.text();
        EXPECT_TRUE(log.contains("\n[LOCK]: cfg 'running' WR LOCKED @ level 2->3")) << log.text();
    }
    EXPECT_EQ(level(tcb_, running_), 3u);
    EXPECT_EQ(cfg_rwlock_unlock(tcb_, running_), NO_ERR);
    EXPECT_EQ(cfg_rwlock_unlock(tcb_, running_), NO_ERR);
    EXPECT_EQ(level(tcb_, running_), 1u);
    EXPECT_TRUE(running_->wrlocked.load());
    EXPECT_FALSE(readable_elsewhere(running_)) << "released once of three: still held";
    EXPECT_EQ(cfg_rwlock_unlock(tcb_, running_), NO_ERR);
    EXPECT_TRUE(readable_elsewhere(running_));
    EXPECT_FALSE(running_->wrlocked.load());
    EXPECT_FALSE(running_->polled_wrlock.load());
    EXPECT_EQ(running_->wrlock_holder.load(), 0u);
    EXPECT_EQ(tcb_->cfg_hold[QMX_CFGID_RUNNING].cfg, nullptr);
}

TEST_F(CfgRwlock, ReadHoldsAreNeverUpgraded) {
    ASSERT_EQ(cfg_rwlock_rdlock(tcb_, candidate_), NO_ERR);
    ASSERT_EQ(cfg_rwlock_rdlock(tcb_, candidate_), NO_ERR);
    EXPECT_EQ(candidate_->rdlock_holder.load(), 11u);
    {
        LogCapture log(LOG_DEBUG_ERROR);
        EXPECT_EQ(cfg_rwlock_wrlock(tcb_, candidate_), ERR_INT_INTERNAL_READ_WRITE_LOCK_ERROR);
        EXPECT_TRUE(log.contains("[LOCK]:cfg_rwlock_wrlock: ERROR - cfg 'candidate' is RD locked @ level 2"))
            << log.text();
    }
    EXPECT_EQ(level(tcb_, candidate_), 2u);
    EXPECT_TRUE(readable_elsewhere(candidate_));
    EXPECT_EQ(cfg_rwlock_release_all_locks(tcb_), NO_ERR);
    EXPECT_EQ(level(tcb_, candidate_), 0u);
    EXPECT_FALSE(candidate_->rdlocked.load());
    {
        LogCapture log(LOG_DEBUG_ERROR);
        EXPECT_EQ(cfg_rwlock_unlock(tcb_, candidate_), ERR_INT_INTERNAL_READ_WRITE_LOCK_ERROR);
        EXPECT_TRUE(log.contains("Error - cfg 'candidate' is not locked by sess 11")) << log.text();
    }
    EXPECT_EQ(cfg_rwlock_rdlock(nullptr, candidate_), ERR_MISSING_PARAMETER);
    EXPECT_EQ(cfg_rwlock_request_pair(tcb_, running_, false, nullptr, true), ERR_MISSING_PARAMETER);
}

// A request that cannot be granted gives back the locks it took for lower ids. The refusal
// comes from a record whose lock is gone: holding the higher id first would itself take the
// two out of order.
TEST_F(CfgRwlock, RefusedRequestReleasesWhatItTook) {
    cfg_rwlock_destroy_record(candidate_);
    {
        obj_build::InternalErrors errs;
        EXPECT_EQ(cfg_rwlock_request_pair(tcb_, candidate_, true, running_, true),
                  ERR_INT_INTERNAL_READ_WRITE_LOCK_ERROR);
        EXPECT_EQ(errs.count(), 1u);
    }
    ASSERT_EQ(cfg_rwlock_init_record(candidate_), NO_ERR);
    EXPECT_EQ(tcb_->cfg_req.result[QMX_CFGID_CANDIDATE], ERR_INT_INTERNAL_READ_WRITE_LOCK_ERROR);
    EXPECT_EQ(tcb_->cfg_req.taken[QMX_CFGID_RUNNING], 0u);
    EXPECT_EQ(level(tcb_, running_), 0u);
    EXPECT_FALSE(running_->wrlocked.load());
    EXPECT_TRUE(readable_elsewhere(running_));

    ASSERT_EQ(cfg_rwlock_request_pair(tcb_, candidate_, true, running_, false), NO_ERR);
    EXPECT_EQ(tcb_->cfg_req.taken[QMX_CFGID_RUNNING], 1u);
    EXPECT_EQ(tcb_->cfg_req.taken[QMX_CFGID_CANDIDATE], 1u);
    EXPECT_TRUE(cfg_candidate_write_locked());
    EXPECT_FALSE(cfg_running_write_locked());
    {
        LogCapture log(LOG_DEBUG_ERROR);
        EXPECT_EQ(cfg_rwlock_acquire_locks(tcb_), NO_ERR) << "nothing requested";
        tcb_->cfg_req.request[QMX_CFGID_STARTUP] = 1;
        EXPECT_EQ(cfg_rwlock_acquire_locks(tcb_), NO_ERR);
        EXPECT_TRUE(log.contains("Lock req inactive data store (cfg 2)")) << log.text();
    }
    EXPECT_EQ(cfg_rwlock_release_all_locks(tcb_), NO_ERR);
    EXPECT_EQ(level(tcb_, running_) + level(tcb_, candidate_), 0u);
}

// A fill on the session's own thread locks source and target through the block and gives
// both back.
TEST_F(CfgRwlock, FillsLockInIdOrderOnTheSessionsThread) {
    ASSERT_EQ(cfg_init_root(QMX_CFGID_RUNNING), NO_ERR);
    cfg_set_dirty_flag(candidate_);
    ASSERT_EQ(cfg_rwlock_wrlock(tcb_, running_), NO_ERR);
    EXPECT_EQ(cfg_fill_candidate_from_running(11), NO_ERR);
    EXPECT_EQ(level(tcb_, running_), 1u) << "the caller's own write hold is nested, not dropped";
    EXPECT_EQ(level(tcb_, candidate_), 0u);
    EXPECT_FALSE(cfg_get_dirty_flag(candidate_));
    EXPECT_EQ(cfg_rwlock_unlock(tcb_, running_), NO_ERR);

    // A target that cannot be locked ends the fill before anything is copied, and the
    // source's lock is given back.
    cfg_set_dirty_flag(candidate_);
    cfg_rwlock_destroy_record(candidate_);
    {
        LogCapture log(LOG_DEBUG_ERROR);
        EXPECT_EQ(cfg_fill_candidate_from_running(11), ERR_INT_INTERNAL_READ_WRITE_LOCK_ERROR);
        EXPECT_TRUE(log.contains(
            "[LOCK]:cfg_fill_candidate_from_running: Lock error for cfg pair 'candidate'- 'running'"))
            << log.text();
    }
    ASSERT_EQ(cfg_rwlock_init_record(candidate_), NO_ERR);
    EXPECT_EQ(level(tcb_, running_), 0u);
    EXPECT_TRUE(cfg_get_dirty_flag(candidate_));
}

// Per record: writers inside and readers inside, checked by every holder.
struct Inside {
    std::atomic<int> writers{0};
    std::atomic<int> readers{0};
    long writes = 0;  // plain: only a writer touches it
};

TEST_F(CfgRwlock, ManyThreadsPairRequestsInBothOrders) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 10000;
    std::vector<thd_tcb_t *> tcbs;
    for (int i = 0; i < kThreads; i++) {
        tcbs.push_back(new_tcb(static_cast<uint32_t>(20 + i)));
    }
    Inside inside[2];
    std::atomic<int> faults{0};
    auto enter = [&](Inside &in, bool write) {
        if (write) {
            faults += in.writers.fetch_add(1) != 0 || in.readers.load() != 0;
            in.writes++;
        } else {
            in.readers.fetch_add(1);
            faults += in.writers.load() != 0;
        }
    };
    auto leave = [&](Inside &in, bool write) { (write ? in.writers : in.readers).fetch_sub(1); };

    auto worker = [&](int t) {
        thd_tcb_t *tcb = tcbs[static_cast<size_t>(t)];
        tcb->handle = pthread_self();
        for (int i = 0; i < kRounds; i++) {
            // Most requests read; one in eight writes one of the two, so writers meet both
            // readers and other writers.
            const bool wr_run = (i + t) % 8 == 0;
            const bool wr_cand = (i + t) % 8 == 4;
            const status_t res = t % 2 ? cfg_rwlock_request_pair(tcb, candidate_, wr_cand, running_, wr_run)
                                       : cfg_rwlock_request_pair(tcb, running_, wr_run, candidate_, wr_cand);
            if (res != NO_ERR) {
                faults++;
                continue;
            }
            enter(inside[0], wr_run);
            enter(inside[1], wr_cand);
            leave(inside[1], wr_cand);
            leave(inside[0], wr_run);
            faults += cfg_rwlock_unlock(tcb, candidate_) != NO_ERR;
            faults += cfg_rwlock_unlock(tcb, running_) != NO_ERR;
        }
    };
    within(std::chrono::seconds(120), [&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; t++) {
            threads.emplace_back(worker, t);
        }
        for (std::thread &th : threads) {
            th.join();
        }
    });
    EXPECT_EQ(faults.load(), 0);
    EXPECT_EQ(inside[0].writes, kThreads * kRounds / 8);
    EXPECT_EQ(inside[1].writes, kThreads * kRounds / 8);
    for (const thd_tcb_t *tcb : tcbs) {
        for (const thd_cfg_hold_t &hold : tcb->cfg_hold) {
            EXPECT_EQ(hold.level, 0u);
        }
    }
    EXPECT_FALSE(running_->wrlocked.load() || running_->polled_wrlock.load());
    EXPECT_TRUE(readable_elsewhere(running_) && readable_elsewhere(candidate_));
}

}  // namespace
