// Threads racing for the datastore locks in threaded mode: at most one global holder at a time,
// the holder is the session the record names, and no partial lock ever stands beside a global
// one. Built with -DTESK_TSAN=ON these tests run under ThreadSanitizer.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "cfg.h"
#include "plock_cb.h"
#include "qmx/cfg_ready_fixture.h"
#include "qmx_lock.h"

namespace {

// What the racing threads saw; each field counts faults and must stay 0.
struct Faults {
    std::atomic<int> two_global{0};      // a global holder met another global holder
    std::atomic<int> beside_partial{0};  // a global and a partial lock held at once
    std::atomic<int> wrong_holder{0};    // the record named another session than the winner
    std::atomic<int> lost_release{0};    // a holder could not give its lock back or make one
    std::atomic<int> global_wins{0};     // successes, so that a run that took nothing is seen
    std::atomic<int> partial_wins{0};
};

// Holders count themselves in after they took a lock and out before they give it up, so a
// count seen above zero by a new holder is a lock still held.
struct Holders {
    std::atomic<int> global{0};
    std::atomic<int> partial{0};
};

void hold_global(cfg_template_t *cfg, uint32_t sid, Holders &holders, Faults &faults) {
    if (cfg_lock(cfg, sid, 0) != NO_ERR) {
        return;
    }
    ++faults.global_wins;
    if (holders.global.fetch_add(1) != 0) {
        ++faults.two_global;
    }
    if (holders.partial.load() != 0) {
        ++faults.beside_partial;
    }
    uint32_t holder = 0;
    const xmlChar *since = nullptr;
    if (cfg_get_global_lock_info(cfg, &holder, &since) != NO_ERR || holder != sid) {
        ++faults.wrong_holder;
    }
    std::this_thread::yield();
    --holders.global;
    if (cfg_unlock_ex(cfg, sid, TRUE) != NO_ERR) {
        ++faults.lost_release;
    }
}

void hold_partial(cfg_template_t *cfg, uint32_t sid, Holders &holders, Faults &faults) {
    status_t res = NO_ERR;
    plock_cb_t *plock = plock_cb_new(sid, &res);
    if (plock == nullptr) {
        ++faults.lost_release;
        return;
    }
    const uint32_t id = plock->plock_id;
    if (cfg_add_partial_lock(cfg, plock) != NO_ERR) {
        plock_cb_free(plock);
        return;
    }
    ++faults.partial_wins;
    ++holders.partial;
    if (holders.global.load() != 0 || cfg_is_global_locked(cfg)) {
        ++faults.beside_partial;
    }
    std::this_thread::yield();
    --holders.partial;
    cfg_delete_partial_lock(cfg, id);  // frees the lock
}

class CfgLockRace : public CfgReady {
protected:
    void SetUp() override {
        CfgReady::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        plock_cb_set_last_id(0);
        ASSERT_EQ(qmx_lock_init(), 0);
        qmx_lock_set_threaded(TRUE);
    }
    void TearDown() override {
        qmx_lock_set_threaded(FALSE);
        CfgReady::TearDown();
    }
};

TEST_F(CfgLockRace, OneGlobalHolderAndNoPartialLockBesideIt) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 3000;
    struct Case {
        const char *what;
        qmx_cfg_t id;
        int partial_threads;  // the rest take the global lock
    };
    const Case cases[] = {
        {"running, global locks only", QMX_CFGID_RUNNING, 0},
        {"running, global and partial locks", QMX_CFGID_RUNNING, kThreads / 2},
        {"running, one partial taker among global ones", QMX_CFGID_RUNNING, 1},
        {"candidate, global locks only", QMX_CFGID_CANDIDATE, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        cfg_template_t *cfg = cfg_get_datastore(c.id);
        ASSERT_NE(cfg, nullptr);
        Holders holders;
        Faults faults;
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            const bool partial = t < c.partial_threads;
            const auto sid = static_cast<uint32_t>(t + 1);
            threads.emplace_back([&, partial, sid] {
                while (!go.load()) {
                    std::this_thread::yield();
                }
                for (int round = 0; round < kRounds; ++round) {
                    if (partial) {
                        hold_partial(cfg, sid, holders, faults);
                    } else {
                        hold_global(cfg, sid, holders, faults);
                    }
                }
            });
        }
        go = true;
        for (std::thread &thread : threads) {
            thread.join();
        }
        EXPECT_EQ(faults.two_global.load(), 0);
        EXPECT_EQ(faults.beside_partial.load(), 0);
        EXPECT_EQ(faults.wrong_holder.load(), 0);
        EXPECT_EQ(faults.lost_release.load(), 0);
        // Partial holders may keep a global taker out for the whole run, and the other way round.
        EXPECT_GT(faults.global_wins.load() + faults.partial_wins.load(), kThreads);
        // Every lock was given back: the datastore is ready and holds no partial lock.
        EXPECT_EQ(cfg->cfg_state, CFG_ST_READY);
        EXPECT_EQ(cfg_first_partial_lock(cfg), nullptr);
    }
}

}  // namespace
