// Partial locks: their ids, the final node-set made from the select expressions, and their life
// on running, which is partial-locked while any of them is held.

#include "plock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "cfg.h"
#include "plock_cb.h"
#include "qmx/obj_test_builders.h"
#include "qmx/yang_module_fixture.h"
#include "support/test_util.h"
#include "val_plock.h"

namespace {

using tesk_test::LogCapture;
using tesk_test::S;
using tesk_test::X;

constexpr const char *kModule =
    "module p { yang-version 1.1; namespace \"urn:t:p\"; prefix p;\n"
    "  container top { list e { key k; leaf k { type int32; } leaf v { type int32; } } }\n}\n";

class Plock : public yang_module_fixture::WithGenericRoot {
protected:
    void SetUp() override {
        WithGenericRoot::SetUp();
        // p and the data tree come after this module, and each load is asserted, so a broken
        // module stops the set-up with its log.
        const yang_module_fixture::Loaded nc = load_file("riro-vazaduv");
        ASSERT_EQ(nc.res, NO_ERR) << nc.log;
        const yang_module_fixture::Loaded p = load("p", kModule);
        ASSERT_EQ(p.res, NO_ERR) << p.log;
        // Every select expression below refers to these two entries: k=1 with v=10, and k=2 with
        // v=20.
        root_ = read_under_root(
            p.mod, "top", "<top xmlns=\"urn:t:p\"><e><k>1</k><v>10</v></e><e><k>2</k><v>20</v></e></top>");
        ASSERT_NE(root_, nullptr);
        // The id counter outlives a single test; resetting it makes the first lock of each test
        // get id 1.
        plock_cb_set_last_id(0);
    }
    void TearDown() override {
        // Locks that running never took are freed first, while the tree their node-sets refer to
        // still exists. Locks given to running must not be in this list, or they would be freed
        // twice.
        for (plock_cb_t *plock : loose_) {
            plock_cb_free(plock);
        }
        cfg_cleanup();
        val_free_value(root_);
        WithGenericRoot::TearDown();
    }

    // A lock of the session with one select expression per text, evaluated on the tree (or on
    // running's root once running owns it).
    plock_cb_t *lock_on(uint32_t sid, const std::vector<std::string> &selects) {
        status_t res = NO_ERR;
        plock_cb_t *plock = plock_cb_new(sid, &res);
        EXPECT_NE(plock, nullptr) << res;
        for (const std::string &expr : selects) {
            xpath_pcb_t *pcb = xpath_new_pcb(X(expr.c_str()), nullptr);
            // root_ is null once running_with_tree has handed the tree over, so the same
            // expressions work before and after that step.
            val_value_t *tree = root_ ? root_ : cfg_get_root(QMX_CFGID_RUNNING);
            xpath_result_t *result = xpath1_eval_expr(pcb, tree, tree, false, true, &res);
            EXPECT_EQ(res, NO_ERR) << expr;
            // The lock takes over both the parsed expression and its result; neither is freed
            // here.
            plock_add_select(plock, pcb, result);
        }
        return plock;
    }
    // Marks every node of the final node-set with the lock.
    static void mark(plock_cb_t *plock) {
        // The final node-set has to be built before it can be walked. A failed ASSERT leaves only
        // this helper, not the test that called it.
        ASSERT_EQ(plock_make_final_result(plock), NO_ERR);
        for (xpath_resnode_t *rn = xpath_get_first_resnode(plock_get_final_result(plock)); rn;
             rn = xpath_get_next_resnode(rn)) {
            ASSERT_EQ(val_set_partial_lock(xpath_get_resnode_val(rn), plock), NO_ERR);
        }
    }
    // Running, ready, holding the tree (which it then owns).
    cfg_template_t *running_with_tree() {
        cfg_init();
        EXPECT_EQ(new_template(QMX_CFGID_RUNNING), NO_ERR);
        cfg_set_state(QMX_CFGID_RUNNING, CFG_ST_READY);
        cfg_template_t *running = cfg_get_datastore(QMX_CFGID_RUNNING);
        // Running exists and is ready before it receives the tree. From here it owns the tree, and
        // clearing root_ keeps TearDown from freeing it a second time.
        cfg_apply_load_root(running, root_);
        root_ = nullptr;
        return running;
    }
    // Another session may lock the whole tree again.
    static bool free_for(val_value_t *root, uint32_t sid) {
        // The check starts at top, the first child of the root, so a lock held on either entry
        // below it is enough to refuse. The sid should be one that holds no lock itself; the tests
        // use 13.
        uint32_t holder = 0;
        return val_ok_to_partial_lock(val_get_first_child(root), sid, &holder) == NO_ERR;
    }

    val_value_t *root_ = nullptr;
    std::vector<plock_cb_t *> loose_;  // made but not given to running
};

TEST_F(Plock, IdsCountUpUntilTheRangeIsUsedUp) {
    // Locks without select expressions are enough here, since only ids and session data are read.
    loose_.push_back(lock_on(11, {}));
    loose_.push_back(lock_on(11, {}));
    EXPECT_EQ(plock_get_id(loose_[0]), 1u);
    EXPECT_EQ(plock_get_id(loose_[1]), 2u);
    EXPECT_EQ(plock_get_sid(loose_[1]), 11u);
    EXPECT_EQ(S(plock_get_timestamp(loose_[0])).size(), 20u);

    plock_cb_restart_ids();
    status_t res = NO_ERR;
    loose_.push_back(plock_cb_new(12, &res));
    EXPECT_EQ(plock_get_id(loose_.back()), 3u) << "a restart before the end changes nothing";

    // With the counter at its maximum no id is left, so creation returns null with
    // ERR_RESOURCE_DENIED. Only now does a restart take effect, and the next lock gets id 1.
    plock_cb_set_last_id(std::numeric_limits<uint32_t>::max());
    EXPECT_EQ(plock_cb_new(12, &res), nullptr);
    EXPECT_EQ(res, ERR_RESOURCE_DENIED);
    plock_cb_restart_ids();
    res = NO_ERR;
    loose_.push_back(plock_cb_new(12, &res));
    ASSERT_NE(loose_.back(), nullptr);
    EXPECT_EQ(plock_get_id(loose_.back()), 1u);

    // Two calls with a null argument, two internal errors: one for the missing status pointer, one
    // for the missing lock.
    obj_build::InternalErrors errs;
    EXPECT_EQ(plock_cb_new(12, nullptr), nullptr);
    EXPECT_EQ(plock_get_id(nullptr), 0u);
    EXPECT_EQ(errs.count(), 2u);
}

TEST_F(Plock, FinalResultHoldsEachNodeOnce) {
    // The overlap differs per row. In the first, both expressions find entry 1, so two hits become
    // one node. In the second, entry 2 is found twice and entry 1 once, giving two. The third does
    // the same with v leaves. In the last nothing matches, and an empty node-set is an error, not
    // a lock on nothing.
    const struct {
        std::vector<std::string> selects;
        status_t want;
        uint32_t nodes;
    } rows[] = {
        {{"/top/e[k=1]", "/top/e[v=10]"}, NO_ERR, 1},
        {{"/top/e[k=2]", "/top/e"}, NO_ERR, 2},
        {{"/top/e/v", "/top/e[k=1]/v"}, NO_ERR, 2},
        {{"/top/e[k=9]", "/top/nothing"}, ERR_XPATH_NODE_SET_RESULT_IS_EMPTY, 0},
    };
    for (const auto &r : rows) {
        plock_cb_t *plock = lock_on(11, r.selects);
        // Stored before the checks so that TearDown frees it even if an assertion ends the test
        // early.
        loose_.push_back(plock);
        EXPECT_EQ(plock_make_final_result(plock), r.want) << r.selects[0];
        EXPECT_EQ(xpath_resnode_count(plock_get_final_result(plock)), r.nodes) << r.selects[0];
        xpath_pcb_t *first = plock_get_first_select(plock);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(S(first->expr), r.selects[0]);
        // Two expressions were added, so the walk gives the first, then one more, then null.
        ASSERT_NE(plock_get_next_select(first), nullptr);
        EXPECT_EQ(plock_get_next_select(plock_get_next_select(first)), nullptr);
    }
    obj_build::InternalErrors errs;
    loose_.push_back(lock_on(11, {}));
    EXPECT_EQ(plock_make_final_result(loose_.back()), ERR_INT_INVALID_VALUE) << "no select expression";
    EXPECT_EQ(plock_make_final_result(nullptr), ERR_MISSING_PARAMETER);
    EXPECT_EQ(errs.count(), 2u);
}

TEST_F(Plock, RunningIsPartialLockedUntilTheLastLockGoes) {
    cfg_template_t *running = running_with_tree();
    ASSERT_EQ(new_template(QMX_CFGID_CANDIDATE), NO_ERR);
    cfg_set_state(QMX_CFGID_CANDIDATE, CFG_ST_READY);
    plock_cb_t *first = lock_on(11, {"/top/e[k=1]"});
    plock_cb_t *second = lock_on(12, {"/top/e[k=2]"});
    // Until running accepts them the fixture stays responsible for both locks, so an assertion
    // that fails in between doesn't leak them.
    loose_ = {first, second};
    // The candidate is ready too, so the refusal comes from its not being running.
    EXPECT_EQ(cfg_add_partial_lock(cfg_get_datastore(QMX_CFGID_CANDIDATE), first), ERR_LOCK_DENIED);
    ASSERT_EQ(cfg_lock(running, 13, 0), NO_ERR);
    EXPECT_EQ(cfg_add_partial_lock(running, first), ERR_LOCK_DENIED) << "running is globally locked";
    ASSERT_EQ(cfg_unlock(running, 13), NO_ERR);

    for (plock_cb_t *plock : {first, second}) {
        // The nodes are marked before the lock is added to running. The two locks cover different
        // entries, so neither gets in the other's way.
        mark(plock);
        ASSERT_EQ(cfg_add_partial_lock(running, plock), NO_ERR);
    }
    // Running owns both locks now.
    loose_.clear();
    EXPECT_EQ(running->cfg_state, CFG_ST_PLOCK);
    EXPECT_TRUE(cfg_is_partial_locked(running));
    // The exclusion works both ways: a global lock blocked a partial one above, and here partial
    // locks block a global one.
    EXPECT_EQ(cfg_lock(running, 13, 0), ERR_LOCK_DENIED);
    EXPECT_EQ(cfg_find_partial_lock(running, plock_get_id(second)), second);
    EXPECT_FALSE(free_for(running->root, 13));

    // The ids given out in this test are 1 and 2, so 77 matches no lock.
    cfg_delete_partial_lock(running, 77);
    EXPECT_EQ(running->cfg_state, CFG_ST_PLOCK) << "an unknown id changes nothing";
    cfg_delete_partial_lock(running, plock_get_id(first));
    EXPECT_EQ(running->cfg_state, CFG_ST_PLOCK);
    EXPECT_EQ(cfg_first_partial_lock(running), second);
    cfg_delete_partial_lock(running, plock_get_id(second));
    EXPECT_EQ(running->cfg_state, CFG_ST_READY);
    // Deleting a lock also clears its marks from the nodes; otherwise the tree would still refuse
    // session 13 although the state is ready.
    EXPECT_TRUE(free_for(running->root, 13));
}

// A session that ends gives its partial locks back; running is then ready, and a global lock
// is granted again.
TEST_F(Plock, SessionsEndReleasesItsPartialLocks) {
    cfg_template_t *running = running_with_tree();
    plock_cb_t *mine = lock_on(11, {"/top/e[k=1]"});
    plock_cb_t *other = lock_on(12, {"/top/e[k=2]"});
    for (plock_cb_t *plock : {mine, other}) {
        mark(plock);
        ASSERT_EQ(cfg_add_partial_lock(running, plock), NO_ERR);
    }
    // The id is copied now because the release takes the lock away, and mine must not be read
    // after that.
    const uint32_t mine_id = plock_get_id(mine);
    {
        LogCapture log(LOG_DEBUG_INFO);
        // This is the general release for a session, and it covers partial locks as well. Session
        // 12 is released below through the call for partial locks alone, so both routes are
        // exercised.
        cfg_release_locks(11);
        EXPECT_TRUE(log.contains("\ncfg forced partial unlock (id:" + std::to_string(mine_id) +
                                 ") on running config, held by session 11"))
            << log.text();
    }
    EXPECT_EQ(running->cfg_state, CFG_ST_PLOCK) << "session 12 still holds one";
    EXPECT_EQ(cfg_find_partial_lock(running, mine_id), nullptr);
    cfg_release_partial_locks(12);
    EXPECT_EQ(running->cfg_state, CFG_ST_READY);
    EXPECT_TRUE(free_for(running->root, 13));
    EXPECT_EQ(cfg_lock(running, 13, 0), NO_ERR);
}

}  // namespace
