// Datastore records: the empty array a client keeps, records made from riro-vazaduv's root
// object, the access rules of lock, unlock, read, write and partial lock, the global lock's
// life, transaction ids and the fills that copy one datastore into another.

#include "cfg.h"

#include <gtest/gtest.h>

#include <string>

#include "qmx/obj_test_builders.h"
#include "qmx/yang_module_fixture.h"
#include "qmx_list.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "support/test_util.h"
#include "val.h"
#include "val_child.h"
#include "val_set.h"

namespace {

using tesk_test::LogCapture;
using tesk_test::S;
using tesk_test::X;

// Without any record, and without the root module, the lookups answer from the built-in table.
TEST(CfgEmpty, LookupsAnswerFromTheEmptyArray) {
    // Declared first so that it is destroyed last, after cfg_cleanup and the other locals of the
    // test are done.
    tesk_test::AllocBalance balance;
    cfg_init();
    EXPECT_EQ(S(cfg_get_config_name(QMX_CFGID_STARTUP)), "startup");
    EXPECT_EQ(S(cfg_get_config_name(QMX_CFGID_FACTORY)), "factory-default");
    {
        // The counter lives only in this block, so the one error it sees comes from the lookup of
        // id 5, which has no name.
        obj_build::InternalErrors errs;
        EXPECT_EQ(cfg_get_config_name(5), nullptr);
        EXPECT_EQ(errs.count(), 1u);
    }
    EXPECT_EQ(cfg_get_root(QMX_CFGID_RUNNING), nullptr);
    EXPECT_EQ(cfg_get_datastore(QMX_CFGID_RUNNING), nullptr);
    EXPECT_EQ(cfg_get_state(QMX_CFGID_RUNNING), CFG_ST_NONE);
    // A missing candidate record counts as success here. That differs from records that exist
    // while running has no root, where the same fill returns ERR_DATA_MISSING.
    EXPECT_EQ(cfg_fill_candidate_from_running(11), NO_ERR) << "no candidate: nothing to do";
    EXPECT_EQ(cfg_fill_operational_from_running(11), NO_ERR);
    {
        obj_build::InternalErrors errs;
        // The missing root object is reported with the out-of-memory status and also raises one
        // internal error, so the status alone does not tell the two causes apart.
        EXPECT_EQ(new_template(QMX_CFGID_RUNNING), ERR_INT_MALLOC_FAILED) << "no root object loaded";
        EXPECT_EQ(errs.count(), 1u);
    }
    // The failed creation must not leave a half-made record behind in the array.
    EXPECT_EQ(cfg_get_datastore(QMX_CFGID_RUNNING), nullptr);
    cfg_cleanup();
}

// Base of the record tests. It loads the module that defines the root object plus a one-leaf
// module for content, then starts with no records, so each test makes just the datastores it needs
// through make().
class Cfg : public yang_module_fixture::WithGenericRoot {
protected:
    void SetUp() override {
        WithGenericRoot::SetUp();
        const yang_module_fixture::Loaded nc = load_file("riro-vazaduv");
        ASSERT_EQ(nc.res, NO_ERR) << nc.log;
        config_ = obj_find_template_top(nc.mod, nc.mod->name, X("config"));
        ASSERT_NE(config_, nullptr);
        // A string leaf from a tiny extra module serves as the child of test roots, which lets a
        // tree be recognised later by its text alone.
        const yang_module_fixture::Loaded d = load("d", module("d", "leaf note { type string; }"));
        ASSERT_EQ(d.res, NO_ERR) << d.log;
        note_ = qmx_find_object(d.mod, X("note"));
        ASSERT_NE(note_, nullptr);
        // Comes after the modules are loaded, because new_template fails while no root object can
        // be found.
        cfg_init();
    }
    void TearDown() override {
        // Allocation failures are switched off before anything else, so a test that ended with
        // them on does not disturb the cleanup or the next test.
        qmx_mem_fail_off();
        cfg_cleanup();
        // These settings belong to the library, not to a record, so cfg_cleanup is not relied on
        // to reset them. WritesWhileLoading, for one, ends with allow set to true.
        qmx_set_block_init_write(false);
        qmx_set_allow_init_write(false);
        WithGenericRoot::TearDown();
    }

    // The record of the id in the given state.
    cfg_template_t *make(qmx_cfg_t id, cfg_state_t state = CFG_ST_READY) {
        // EXPECT is used because the ASSERT macros need a function returning void. A failed
        // creation therefore still goes on and may return null.
        EXPECT_EQ(new_template(id), NO_ERR);
        cfg_set_state(id, state);
        return cfg_get_datastore(id);
    }
    // An empty root of "config" with one leaf below it.
    val_value_t *root_with_child(const char *text) {
        // The caller owns the returned tree: it either hands it to a record with
        // cfg_apply_load_root or frees it with val_free_value.
        val_value_t *root = val_new_value();
        val_init_from_template(root, config_);
        status_t res = NO_ERR;
        val_value_t *leaf = val_make_simval_obj(note_, X(text), &res);
        EXPECT_EQ(res, NO_ERR);
        EXPECT_EQ(val_child_add(leaf, root), NO_ERR);
        return root;
    }

    // The first child's text, "" without one.
    static std::string first_text(const val_value_t *root) {
        // A null root and a root without children both give "", so checks that must tell them
        // apart look at the root directly.
        const val_value_t *child = root ? val_get_first_child(root) : nullptr;
        return child ? S(child->v.str) : "";
    }

    // Both objects are looked up in the loaded modules and are only borrowed; the fixture does not
    // free them.
    obj_template_t *config_ = nullptr;
    obj_template_t *note_ = nullptr;
};

// Covers creation, lookup by id and name, and the life of a root: made on request, replaced by a
// loaded tree, then dropped.
TEST_F(Cfg, RecordsAreMadeOncePerId) {
    EXPECT_EQ(new_template(QMX_CFGID_CANDIDATE), NO_ERR);
    EXPECT_EQ(new_template(QMX_CFGID_CANDIDATE), ERR_DUPLICATE_ENTRY);
    EXPECT_EQ(new_template(7), ERR_INVALID_VALUE);
    ASSERT_EQ(new_template(QMX_CFGID_STARTUP), NO_ERR);

    cfg_template_t *candidate = cfg_get_datastore(QMX_CFGID_CANDIDATE);
    ASSERT_NE(candidate, nullptr);
    EXPECT_EQ(S(candidate->name), "candidate");
    // A new record is still loading, which is why make() sets the state itself after creating one.
    EXPECT_EQ(candidate->cfg_state, CFG_ST_INIT);
    EXPECT_EQ(candidate->root, nullptr) << "only startup starts with a root";
    // The stamp has the form 1970-01-02T00:00:00Z: 10 characters of date, the T, 8 of time and the
    // Z make 20.
    EXPECT_EQ(S(candidate->last_ch_time).size(), 20u) << S(candidate->last_ch_time);
    EXPECT_EQ(cfg_get_config(X("candidate")), candidate);
    EXPECT_EQ(cfg_get_config(X("Candidate")), nullptr);
    val_value_t *startup_root = cfg_get_root(QMX_CFGID_STARTUP);
    ASSERT_NE(startup_root, nullptr);
    EXPECT_EQ(startup_root->obj, config_);

    // Running has no record yet, and asking for its root does not create one.
    EXPECT_EQ(cfg_init_root(QMX_CFGID_RUNNING), ERR_NOT_FOUND);
    EXPECT_EQ(cfg_init_root(QMX_CFGID_CANDIDATE), NO_ERR);
    ASSERT_NE(candidate->root, nullptr);
    EXPECT_EQ(candidate->root->obj, config_);
    // The address is kept so that the second call is caught even if it swaps in an equal, empty
    // root.
    val_value_t *kept = candidate->root;
    EXPECT_EQ(cfg_init_root(QMX_CFGID_CANDIDATE), NO_ERR);
    EXPECT_EQ(candidate->root, kept) << "an existing root stays";

    // The record takes over this very tree, not a copy, as the pointer check shows. The test must
    // not free it afterwards.
    val_value_t *loaded = root_with_child("a");
    cfg_apply_load_root(candidate, loaded);
    EXPECT_EQ(cfg_get_root(QMX_CFGID_CANDIDATE), loaded);
    cfg_free_roots();
    EXPECT_EQ(cfg_get_root(QMX_CFGID_CANDIDATE), nullptr);
    EXPECT_EQ(cfg_get_root(QMX_CFGID_STARTUP), nullptr);
}

// One row: a datastore in a state, a check and its verdict.
enum class Check { Lock, Unlock, Read, Write, PartialLock };
// The state and dirty flag are forced onto the record before the check runs. The session id
// matters only to Unlock and Write; the other checks take no session.
struct AccessRow {
    qmx_cfg_t id;
    cfg_state_t state;
    bool dirty;
    Check check;
    uint32_t sid;
    status_t want;
};

// Picks the access function for a row, so that the table and the detached record below go through
// the same calls.
status_t run_check(Check check, const cfg_template_t *cfg, uint32_t sid) {
    switch (check) {
        case Check::Lock:
            return cfg_ok_to_lock(cfg);
        case Check::Unlock:
            return cfg_ok_to_unlock(cfg, sid);
        case Check::Read:
            return cfg_ok_to_read(cfg);
        case Check::Write:
            return cfg_ok_to_write(cfg, sid);
        case Check::PartialLock:
            return cfg_ok_to_partial_lock(cfg);
    }
    // Reached only by a value outside the enum. No row expects this status, so such a value would
    // show up as a failure.
    return ERR_INT_INVALID_VALUE;
}

TEST_F(Cfg, AccessChecksByStateAndDatastore) {
    // Neighbouring rows differ in one respect to isolate a rule. A dirty candidate refuses the
    // lock, while a clean one or a dirty running accepts it. CFG_ST_PLOCK denies a global lock but
    // still lets reads, writes and a further partial lock through. Operational and factory-default
    // pass the lock check even in states that stop running, and factory-default refuses writes
    // although it is ready.
    const AccessRow rows[] = {
        {QMX_CFGID_CANDIDATE, CFG_ST_READY, true, Check::Lock, 11,
         ERR_CANDIDATE_CANNOT_BE_LOCKED_DISCARD_CHANGES_NEEDED},
        {QMX_CFGID_CANDIDATE, CFG_ST_READY, false, Check::Lock, 11, NO_ERR},
        {QMX_CFGID_RUNNING, CFG_ST_READY, true, Check::Lock, 11, NO_ERR},
        {QMX_CFGID_RUNNING, CFG_ST_INIT, false, Check::Lock, 11, ERR_WRONG_CONFIG_STATE_2},
        {QMX_CFGID_RUNNING, CFG_ST_PLOCK, false, Check::Lock, 11, ERR_LOCK_DENIED},
        {QMX_CFGID_RUNNING, CFG_ST_CLEANUP, false, Check::Lock, 11, ERR_WRONG_CONFIG_STATE_2},
        {QMX_CFGID_OPERATIONAL, CFG_ST_INIT, false, Check::Lock, 11, NO_ERR},
        {QMX_CFGID_FACTORY, CFG_ST_CLEANUP, false, Check::Lock, 11, NO_ERR},
        {QMX_CFGID_RUNNING, CFG_ST_READY, false, Check::Unlock, 11, ERR_WRONG_CONFIG_STATE_2},
        {QMX_CFGID_OPERATIONAL, CFG_ST_READY, false, Check::Unlock, 11, NO_ERR},
        {QMX_CFGID_RUNNING, CFG_ST_INIT, false, Check::Read, 11, ERR_WRONG_CONFIG_STATE_2},
        {QMX_CFGID_RUNNING, CFG_ST_PLOCK, false, Check::Read, 11, NO_ERR},
        {QMX_CFGID_RUNNING, CFG_ST_NONE, false, Check::Read, 11, ERR_WRONG_CONFIG_STATE_2},
        {QMX_CFGID_FACTORY, CFG_ST_READY, false, Check::Write, 11, ERR_TARGET_IS_READ_ONLY},
        {QMX_CFGID_OPERATIONAL, CFG_ST_CLEANUP, false, Check::Write, 11, NO_ERR},
        {QMX_CFGID_RUNNING, CFG_ST_INIT, false, Check::Write, 11, NO_ERR},
        {QMX_CFGID_RUNNING, CFG_ST_PLOCK, false, Check::Write, 11, NO_ERR},
        {QMX_CFGID_RUNNING, CFG_ST_CLEANUP, false, Check::Write, 11, ERR_WRONG_CONFIG_STATE_2},
        {QMX_CFGID_CANDIDATE, CFG_ST_READY, false, Check::PartialLock, 11, ERR_LOCK_DENIED},
        {QMX_CFGID_RUNNING, CFG_ST_READY, false, Check::PartialLock, 11, NO_ERR},
        {QMX_CFGID_RUNNING, CFG_ST_PLOCK, false, Check::PartialLock, 11, NO_ERR},
        {QMX_CFGID_RUNNING, CFG_ST_INIT, false, Check::PartialLock, 11, ERR_WRONG_CONFIG_STATE_2},
    };
    // Every id gets its record up front, and a null stops the test, since the loop below
    // dereferences what it looks up.
    for (qmx_cfg_t id = 0; id < CFG_NUM_STATIC; id++) {
        ASSERT_NE(make(id), nullptr);
    }
    for (const AccessRow &r : rows) {
        cfg_template_t *cfg = cfg_get_datastore(r.id);
        // Rows share one record per datastore, so state and dirty flag are both set each time;
        // otherwise a row would inherit what an earlier one left.
        cfg_set_state(r.id, r.state);
        r.dirty ? cfg_set_dirty_flag(cfg) : cfg_clear_dirty_flag(cfg);
        EXPECT_EQ(run_check(r.check, cfg, r.sid), r.want)
            << S(cfg->name) << " state " << r.state << " check " << static_cast<int>(r.check);
    }

    // A detached record passes every check, whatever its state.
    cfg_template_t *running = cfg_get_datastore(QMX_CFGID_RUNNING);
    // The last row left running in CFG_ST_INIT. It also needs a root now, because
    // cfg_new_fake_candidate returns null when running has none to copy.
    cfg_set_state(QMX_CFGID_RUNNING, CFG_ST_READY);
    ASSERT_EQ(cfg_init_root(QMX_CFGID_RUNNING), NO_ERR);
    cfg_template_t *fake = cfg_new_fake_candidate(X("fake"), QMX_CFGID_CANDIDATE);
    ASSERT_NE(fake, nullptr);
    EXPECT_NE(fake->root, running->root);
    // The table shows this state refusing lock and write on running, so a pass here proves that
    // the state is not consulted.
    fake->cfg_state = CFG_ST_CLEANUP;
    for (Check c : {Check::Lock, Check::Unlock, Check::Read, Check::Write, Check::PartialLock}) {
        // Partial lock is the exception: it is denied with the same status the ordinary candidate
        // gets.
        EXPECT_EQ(run_check(c, fake, 11), c == Check::PartialLock ? ERR_LOCK_DENIED : NO_ERR)
            << static_cast<int>(c);
    }
    cfg_free_template(fake);
}

// Each verdict is traced at the thread-trace level, with the status text.
TEST_F(Cfg, AccessVerdictsAreTraced) {
    cfg_template_t *candidate = make(QMX_CFGID_CANDIDATE);
    cfg_template_t *factory = make(QMX_CFGID_FACTORY);
    // The dirty flag is what makes the lock request below fail, and its reason must appear in the
    // trace.
    cfg_set_dirty_flag(candidate);
    LogCapture log(LOG_DEBUG_DEBUG);
    // The thread level is raised only around the three traced calls and put back before the log is
    // searched.
    log_set_pthread_level(LOG_DEBUG_DEBUG);
    EXPECT_NE(cfg_lock(candidate, 11, 0), NO_ERR);
    EXPECT_NE(cfg_ok_to_write(factory, 11), NO_ERR);
    EXPECT_EQ(cfg_ok_to_read(candidate), NO_ERR);
    log_set_pthread_level(LOG_DEBUG_NONE);
    // The expected state=2 is the numeric value of CFG_ST_READY, which make() gave both records,
    // so renumbering cfg_state_t breaks these texts. The last line stops at the parenthesis to
    // leave the status text open.
    for (const char *line :
         {"\nLock access to 'candidate': DENIED (candidate cannot be locked, discard-changes needed)",
          "\ncfg 'candidate', state=2, LOCK REQ FAIL, session 11",
          "\nWrite access to 'factory-default' DENIED (target is read only), state = 2",
          "\nRead access to 'candidate' OK ("}) {
        EXPECT_TRUE(log.contains(line)) << line << "\n" << log.text();
    }
}

// While a datastore is still loading, writes follow the two library settings and running's
// own block.
TEST_F(Cfg, WritesWhileLoading) {
    cfg_template_t *running = make(QMX_CFGID_RUNNING, CFG_ST_INIT);
    // The rows show precedence: block alone refuses, allow overrides block, and running's own
    // block wins even when allow is set.
    const struct {
        bool block, allow, running_block;
        status_t want;
    } rows[] = {
        {false, false, false, NO_ERR},
        {true, false, false, ERR_WRONG_CONFIG_STATE_2},
        {true, true, false, NO_ERR},
        {false, true, true, ERR_WRONG_CONFIG_STATE_2},
    };
    for (const auto &r : rows) {
        qmx_set_block_init_write(r.block);
        qmx_set_allow_init_write(r.allow);
        // The call returns the record it changed, so comparing it also proves that running was
        // found.
        EXPECT_EQ(cfg_block_running_init_writes(r.running_block), running);
        EXPECT_EQ(cfg_ok_to_write(running, 11), r.want) << r.block << r.allow << r.running_block;
    }
    // Running's own block is still on from the last row, so only the change of state can explain
    // the write passing.
    cfg_set_state(QMX_CFGID_RUNNING, CFG_ST_READY);
    EXPECT_EQ(cfg_ok_to_write(running, 11), NO_ERR) << "the block holds only while loading";
}

// Follows one lock from refusal to release. The candidate must be clean before it can be locked,
// so the fill from running comes first and clears the dirty flag.
TEST_F(Cfg, GlobalLockOfTheCandidate) {
    cfg_template_t *running = make(QMX_CFGID_RUNNING);
    cfg_template_t *candidate = make(QMX_CFGID_CANDIDATE);
    ASSERT_EQ(cfg_init_root(QMX_CFGID_RUNNING), NO_ERR);
    cfg_set_dirty_flag(candidate);
    EXPECT_EQ(cfg_lock(candidate, 11, 0), ERR_CANDIDATE_CANNOT_BE_LOCKED_DISCARD_CHANGES_NEEDED);
    EXPECT_EQ(cfg_fill_candidate_from_running(11), NO_ERR);
    EXPECT_FALSE(cfg_get_dirty_flag(candidate));

    // Both outputs start with values that are neither 0 nor null, to show that an unlocked
    // datastore clears them instead of leaving them untouched.
    uint32_t sid = 99;
    const xmlChar *locktime = X("x");
    EXPECT_EQ(cfg_get_global_lock_info(candidate, &sid, &locktime), INFO_OPERATION_SKIPPED);
    EXPECT_EQ(sid, 0u);
    EXPECT_EQ(locktime, nullptr);

    // The last argument, 7, is the flag the release must repeat. Below, session 12 fails with the
    // right flag, session 11 fails with flag 0, and only session 11 with flag 7 ends the lock.
    EXPECT_EQ(cfg_lock2(candidate, 11, 3, 7), NO_ERR);
    EXPECT_TRUE(cfg_is_global_locked(candidate));
    EXPECT_EQ(cfg_lock(candidate, 12, 0), ERR_LOCK_DENIED);
    EXPECT_EQ(cfg_unlock2(candidate, 12, 7), ERR_CONFIG_LOCKED);
    EXPECT_EQ(cfg_unlock2(candidate, 11, 0), ERR_CONFIG_LOCKED) << "the lock flag must be repeated";
    EXPECT_EQ(cfg_ok_to_write(candidate, 11), NO_ERR);
    EXPECT_EQ(cfg_ok_to_write(candidate, 12), ERR_CONFIG_LOCKED);
    {
        LogCapture log(LOG_DEBUG_DEBUG);
        // Session 0 may write although session 11 holds the lock; the bypass is logged with the
        // holder's id.
        EXPECT_EQ(cfg_ok_to_write(candidate, 0), NO_ERR);
        EXPECT_TRUE(log.contains("\ncfg: Superuser session ignoring lock on candidate by session 11"))
            << log.text();
    }
    ASSERT_EQ(cfg_get_global_lock_info(candidate, &sid, &locktime), NO_ERR);
    EXPECT_EQ(sid, 11u);
    EXPECT_EQ(S(locktime), S(candidate->lock_time));
    EXPECT_EQ(S(locktime).size(), 20u);
    EXPECT_EQ(cfg_get_lock_start(QMX_CFGID_CANDIDATE), candidate->lock_start);
    EXPECT_NE(candidate->lock_start, 0);

    // A string list built by hand to receive the names of the datastores a session has locked.
    val_value_t *list = val_new_value();
    list->btyp = QMX_BT_SLIST;
    qmx_init_list(&list->v.list, QMX_BT_STRING);
    // Running is locked after the candidate yet comes first in the result, so the list does not
    // follow the order of locking. The call for session 0 adds nothing.
    EXPECT_EQ(cfg_lock(running, 11, 0), NO_ERR);
    cfg_get_lock_list(11, list);
    cfg_get_lock_list(0, list);
    xmlChar *names = qmx_list_to_string(&list->v.list);
    EXPECT_EQ(S(names), "running candidate");
    // The joined string is a separate allocation from the list, so each is released on its own.
    qmx_mem_free(names);
    val_free_value(list);
    EXPECT_EQ(cfg_unlock(running, 11), NO_ERR);

    // Ending the lock on a changed candidate throws its changes away: it is filled anew.
    val_value_t *changed = root_with_child("edit");
    cfg_apply_load_root(candidate, changed);
    cfg_set_dirty_flag(candidate);
    // Running's root has no children, so the refilled candidate must come out empty, without the
    // "edit" leaf and in a root other than the changed one.
    EXPECT_EQ(cfg_unlock2(candidate, 11, 7), NO_ERR);
    EXPECT_EQ(candidate->cfg_state, CFG_ST_READY);
    EXPECT_EQ(candidate->locked_by, 0u);
    EXPECT_NE(candidate->root, changed);
    EXPECT_EQ(val_get_first_child(candidate->root), nullptr);
    EXPECT_FALSE(cfg_get_dirty_flag(candidate));
    // With the lock gone the record is plain ready, and a second release is an error, not a silent
    // success.
    EXPECT_EQ(cfg_unlock(candidate, 11), ERR_WRONG_CONFIG_STATE_2);
}

// Operational and factory-default take no global lock; lock and unlock pass and record nothing.
TEST_F(Cfg, LocklessDatastores) {
    for (qmx_cfg_t id : {QMX_CFGID_OPERATIONAL, QMX_CFGID_FACTORY}) {
        cfg_template_t *cfg = make(id);
        EXPECT_EQ(cfg_lock(cfg, 11, 0), NO_ERR);
        EXPECT_EQ(cfg->cfg_state, CFG_ST_READY);
        EXPECT_EQ(cfg->locked_by, 0u);
        // Session 12 may release what session 11 asked for, because no holder was ever recorded.
        EXPECT_EQ(cfg_unlock(cfg, 12), NO_ERR);
        EXPECT_EQ(cfg_get_lock_start(id), 0);
    }
    // Without a record there is nothing to release, and the call fails instead of dereferencing
    // null.
    EXPECT_EQ(do_unlock(nullptr, 11, false, 0), ERR_OPERATION_FAILED);
}

// Shows the two ways a lock ends without cfg_unlock: a time-out for one datastore, and the release
// of what a session still holds.
TEST_F(Cfg, LockEndsByTimeOutOrWithItsSession) {
    cfg_template_t *running = make(QMX_CFGID_RUNNING);
    cfg_template_t *startup = make(QMX_CFGID_STARTUP);
    ASSERT_EQ(cfg_lock(running, 11, 0), NO_ERR);
    EXPECT_EQ(cfg_lock_hold_timeout(QMX_CFGID_RUNNING, 11, true), NO_ERR);
    EXPECT_EQ(running->cfg_state, CFG_ST_READY);
    EXPECT_EQ(running->lock_start, 0);
    // The first time-out already ended the lock, so repeating it finds none to end and fails.
    EXPECT_EQ(cfg_lock_hold_timeout(QMX_CFGID_RUNNING, 11, true), ERR_OPERATION_FAILED);
    EXPECT_EQ(cfg_lock_hold_timeout(QMX_CFGID_OPERATIONAL, 11, true), ERR_OPERATION_FAILED);

    // Two sessions each hold a datastore, so releasing session 11 can be seen to spare session 12.
    ASSERT_EQ(cfg_lock(running, 11, 0), NO_ERR);
    ASSERT_EQ(cfg_lock(startup, 12, 0), NO_ERR);
    LogCapture log(LOG_DEBUG_INFO);
    cfg_release_locks(11);
    EXPECT_TRUE(log.contains("\ncfg forced unlock on running config, held by session 11")) << log.text();
    EXPECT_EQ(running->cfg_state, CFG_ST_READY);
    EXPECT_EQ(startup->cfg_state, CFG_ST_FLOCK) << "another session's lock stays";
    EXPECT_EQ(startup->locked_by, 12u);
    // Session 0 is not a wildcard here: the lock of session 12 survives this call too.
    cfg_release_locks(0);
    EXPECT_EQ(startup->cfg_state, CFG_ST_FLOCK);
}

TEST_F(Cfg, TransactionIds) {
    // The length argument sets the limit, not the array size. 12345 has 5 digits and needs a sixth
    // byte for the terminator, so 5 overflows and 6 just fits.
    xmlChar buf[8];
    EXPECT_EQ(cfg_txid_to_string(12345, buf, 5), ERR_SYS_BUFFER_OVERFLOW_ERROR);
    EXPECT_EQ(cfg_txid_to_string(12345, buf, 6), NO_ERR);
    EXPECT_EQ(S(buf), "12345");

    // Startup is chosen because its record is created with a root, and the tag and time checks
    // below read that root.
    cfg_template_t *startup = make(QMX_CFGID_STARTUP);
    cfg_set_last_txid(startup, 0x1234567890ABCDEFull);
    EXPECT_EQ(cfg_get_last_txid(startup), 0x1234567890ABCDEFull);
    // The record keeps all 64 bits, while the root's tag holds the low 32: 0x1234567890ABCDEF
    // becomes 0x90ABCDEF.
    EXPECT_EQ(val_etag(startup->root), 0x90ABCDEFull);
    // 86400 seconds is one day after the epoch, hence the second of January 1970 at midnight UTC.
    const time_t when = 86400;
    cfg_update_last_ch_time(startup, &when);
    EXPECT_EQ(S(cfg_get_last_ch_time(startup)), "1970-01-02T00:00:00Z");
    EXPECT_EQ(val_last_modified(startup->root), when);

    cfg_template_t *candidate = make(QMX_CFGID_CANDIDATE);
    // Source first, target second. The candidate has no root here, so the stamps must reach its
    // record without one.
    cfg_update_stamps(startup, candidate);
    EXPECT_EQ(S(candidate->last_ch_time), "1970-01-02T00:00:00Z");
    EXPECT_EQ(candidate->last_txid, 0x1234567890ABCDEFull);
}

// A fill copies first: a copy that fails leaves the target as it was and calls no hook.
int hook_calls = 0;
// The hook is a plain function without arguments, so the count has to live in a global, which the
// test resets before use.
void count_hook(void) {
    hook_calls++;
}

// Gives each source its own text and id (41 for running, 3 for startup, 7 for the old candidate),
// so every check shows which tree and stamp the candidate holds.
TEST_F(Cfg, FillsReplaceTheTargetOnlyWithAFinishedCopy) {
    cfg_template_t *running = make(QMX_CFGID_RUNNING);
    cfg_template_t *candidate = make(QMX_CFGID_CANDIDATE);
    cfg_template_t *startup = make(QMX_CFGID_STARTUP);
    EXPECT_EQ(cfg_fill_candidate_from_running(11), ERR_DATA_MISSING) << "running without root";
    cfg_apply_load_root(running, root_with_child("run"));
    cfg_set_last_txid(running, 41);
    cfg_apply_load_root(candidate, root_with_child("old"));
    val_value_t *old = candidate->root;
    cfg_set_dirty_flag(candidate);
    candidate->last_txid = 7;
    // Reset before the hook is installed, so only fills from here on are counted.
    hook_calls = 0;
    cfg_set_fill_hook(count_hook);

    struct {
        const char *what;
        status_t (*fill)(uint32_t);
    } fills[] = {
        {"from running", cfg_fill_candidate_from_running},
        {"from startup", cfg_fill_candidate_from_startup},
    };
    for (const auto &f : fills) {
        // With 0 the fill already fails on memory. The old root pointer, the dirty flag and id 7
        // must all survive, which shows that nothing is replaced before the copy is complete.
        qmx_mem_fail_after(0);
        EXPECT_EQ(f.fill(11), ERR_INT_MALLOC_FAILED) << f.what;
        // Turned off at once, so the checks below and the next fill can allocate again.
        qmx_mem_fail_off();
        EXPECT_EQ(candidate->root, old) << f.what;
        EXPECT_TRUE(cfg_get_dirty_flag(candidate)) << f.what;
        EXPECT_EQ(candidate->last_txid, 7u) << f.what;
    }
    EXPECT_EQ(hook_calls, 0);

    ASSERT_EQ(cfg_fill_candidate_from_running(11), NO_ERR);
    EXPECT_EQ(hook_calls, 1);
    EXPECT_FALSE(cfg_get_dirty_flag(candidate));
    EXPECT_EQ(candidate->last_txid, 41u);
    EXPECT_EQ(first_text(candidate->root), "run");

    startup->last_txid = 3;
    // Startup's root is still empty, so the "run" leaf must vanish: a fill replaces the content
    // and does not merge.
    ASSERT_EQ(cfg_fill_candidate_from_startup(11), NO_ERR);
    EXPECT_EQ(val_get_first_child(candidate->root), nullptr);
    EXPECT_EQ(candidate->last_txid, 3u);

    val_value_t *inline_root = root_with_child("inline");
    EXPECT_EQ(cfg_fill_candidate_from_inline(11, nullptr), ERR_MISSING_PARAMETER);
    ASSERT_EQ(cfg_fill_candidate_from_inline(11, inline_root), NO_ERR);
    EXPECT_EQ(first_text(candidate->root), "inline");
    EXPECT_EQ(candidate->last_txid, 3u) << "an inline fill keeps the id";
    // The fill made its own copy, so the inline tree still belongs to the test, unlike one passed
    // to cfg_apply_load_root.
    val_free_value(inline_root);
    // Three fills succeeded: running, startup and inline. The two failed copies and the refused
    // null did not call the hook.
    EXPECT_EQ(hook_calls, 3);
    // TearDown does not clear the hook, so leaving it set would let it outlast this test.
    cfg_set_fill_hook(nullptr);
}

// The copy depends on running alone: no candidate record is made here, yet the detached one
// succeeds once running has a root.
TEST_F(Cfg, DetachedCandidateCopiesRunning) {
    EXPECT_EQ(cfg_new_fake_candidate(X("f"), QMX_CFGID_CANDIDATE), nullptr) << "no running";
    cfg_template_t *running = make(QMX_CFGID_RUNNING);
    EXPECT_EQ(cfg_new_fake_candidate(X("f"), QMX_CFGID_CANDIDATE), nullptr) << "running without root";
    cfg_apply_load_root(running, root_with_child("r"));
    running->last_txid = 5;
    cfg_template_t *fake = cfg_new_fake_candidate(X("f"), QMX_CFGID_CANDIDATE);
    ASSERT_NE(fake, nullptr);
    EXPECT_TRUE(fake->fake_candidate);
    // The detached record comes without a ready read/write lock, unlike the datastores that
    // threads share.
    EXPECT_FALSE(fake->rwlock_ready);
    EXPECT_EQ(fake->last_txid, 5u);
    EXPECT_EQ(first_text(fake->root), "r");
    // The test owns the detached record and frees it itself; the call after it shows that null is
    // accepted.
    cfg_free_template(fake);
    cfg_free_template(nullptr);
}

}  // namespace
