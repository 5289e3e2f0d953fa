// The Session handle and its registry: slots handed out in a ring from 11, the purge of expired
// entries, collector slots, lookups, ordering, validity, the default session, and the freeing
// of a session's blocks, also while another thread reads them through the accessors.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api-session.h"
#include "cap.h"
#include "mgr/api_session_fixture.h"
#include "mgr/api_test_util.h"
#include "mgr/engine_home.h"
#include "mgr_ses.h"
#include "mgr_startup.h"
#include "qmx_str.h"
#include "qrn_hooks.h"
#include "server_cb.h"
#include "server_cb_free.h"
#include "ses_msg.h"
#include "session_cb.h"
#include "support/facade.h"
#include "support/test_util.h"

namespace {

using api_session_test::bare_data;
using api_session_test::connected_data;
using api_session_test::data_ptr;
using api_test::failure_of;
using tesk::Session;
using tesk::Token;
using tesk::xstring;
using tesk_test::LogCapture;
using tesk_test::X;

class SessionRegistry : public api_session_test::SessionTest {};

// A fresh process hands out 11 first; with 11 to 998 taken the counter finds 999 and wraps to
// 11; with the ring full the allocation fails with 269; a dropped session's slot is free again
// once the next allocation has purged its expired entry.
TEST_F(SessionRegistry, SlotRingFrom11) {
    EXPECT_EQ(Session::_allocateSlot(), 11u);
    EXPECT_EQ(Session::_allocateSlot(), 12u);  // nothing was registered under 11

    std::vector<data_ptr> taken;
    for (uint32_t slot = 11; slot <= 998; ++slot) {
        taken.push_back(bare_data(slot));
    }
    // The counter stands at 13: 13 to 998 are taken, so the ring runs on to 999.
    EXPECT_EQ(Session::_allocateSlot(), 999u);
    EXPECT_EQ(Session::_allocateSlot(), 999u) << "999 was not registered, and 11 comes after it";
    taken.push_back(bare_data(999));
    EXPECT_EQ(Session::sessionCount(), 989u);
    {
        LogCapture log(LOG_DEBUG_ERROR);
        const auto [status, text] = failure_of([] { Session::_allocateSlot(); });
        EXPECT_EQ(status, ERR_RESOURCE_DENIED);
        EXPECT_EQ(text,
                  "in Session constructor, max slots exceeded, cannot allocate new manager session "
                  "('resource denied')");
        EXPECT_TRUE(log.contains("\nError: max slots exceeded; cannot allocate new manager session.\n"))
            << log.text();
    }
    taken[500 - 11].reset();  // slot 500 expires; only the purge frees it
    EXPECT_EQ(Session::_allocateSlot(), 500u);
    EXPECT_EQ(Session::sessionCount(), 988u);
}

// Collector slots: the smallest of 1 to 10 without an entry; expired entries count as taken
// until an allocation purges them.
TEST_F(SessionRegistry, CollectorSlots) {
    EXPECT_EQ(Session::_collectorSlot(), 1u);
    std::vector<data_ptr> taken;
    for (uint32_t slot = 1; slot <= 10; ++slot) {
        taken.push_back(bare_data(slot));
    }
    EXPECT_EQ(Session::_collectorSlot(), 0u);
    taken[6].reset();  // slot 7
    taken[3].reset();  // slot 4
    EXPECT_EQ(Session::_collectorSlot(), 0u) << "expired entries still occupy their slots";
    Session::_allocateSlot();
    EXPECT_EQ(Session::_collectorSlot(), 4u);
    // A purge never counts or erases collector sessions as sessions of the ring.
    EXPECT_EQ(Session::sessionCount(), 0u);
}

// Lookups: a slot never allocated gives an empty Session even when it must exist; a slot whose
// data is gone gives an empty Session, or 7 when it must exist; without the engine facade every
// lookup fails with 7.
TEST_F(SessionRegistry, Lookups) {
    data_ptr live = connected_data(20);
    data_ptr gone = connected_data(21);
    const Token goneIdentity = gone->identity;
    gone.reset();

    struct Case {
        uint32_t sid;
        bool mustExist;
        uint32_t found;  // 0: empty
        status_t status;
    };
    const Case cases[] = {
        {20, false, 20, NO_ERR}, {20, true, 20, NO_ERR}, {22, false, 0, NO_ERR},
        {22, true, 0, NO_ERR},   {21, false, 0, NO_ERR}, {21, true, 0, ERR_INT_WRONG_INIT_SEQUENCE},
    };
    for (const Case &c : cases) {
        Session found;
        const auto [status, text] = failure_of([&] { found = Session::lookup(c.sid, c.mustExist); });
        EXPECT_EQ(status, c.status) << c.sid << " " << c.mustExist;
        EXPECT_EQ(found.id(), c.found) << c.sid << " " << c.mustExist;
    }
    EXPECT_EQ(Session::lookupByScb(live->scb).id(), 20u);
    EXPECT_EQ(Session::lookupByScb(nullptr).id(), 0u);
    EXPECT_EQ(Session::lookupByToken(live->identity).id(), 20u);
    EXPECT_EQ(Session::lookupByToken(goneIdentity).id(), 0u);
    EXPECT_EQ(failure_of([&] { Session::lookupByToken(goneIdentity, true); }).first,
              ERR_INT_WRONG_INIT_SEQUENCE);
    live->scb->fd = 41;
    EXPECT_EQ(Session::lookupBySocket(41).id(), 20u);
    EXPECT_EQ(Session::lookupBySocket(42).id(), 0u);
    live->scb->fd = -1;

    tesk_test::facade_stop();
    const auto [status, text] = failure_of([] { Session::lookup(20); });
    EXPECT_EQ(status, ERR_INT_WRONG_INIT_SEQUENCE);
    EXPECT_EQ(text, "YangAPI object not initialized ('wrong init sequence')");
    EXPECT_EQ(mgr_ses_get_scb(20), nullptr);
    EXPECT_EQ(mgr_ses_set_var_cbfn(20, nullptr), ERR_NOT_FOUND);
    ASSERT_TRUE(tesk_test::facade_start(false));
    EXPECT_EQ(mgr_ses_get_scb(20), live->scb);
}

// An empty Session: id 0, empty Tokens, no blocks, not valid, and ordered before every other.
// Copies compare equal; two sessions compare by their identities, all six operators agreeing.
TEST_F(SessionRegistry, EmptySessionAndOrder) {
    const Session empty;
    EXPECT_EQ(empty.id(), 0u);
    EXPECT_TRUE(empty.token().isNull());
    EXPECT_TRUE(empty.uniqueId().isNull());
    EXPECT_EQ(empty.scb(), nullptr);
    EXPECT_EQ(empty.mscb(), nullptr);
    EXPECT_FALSE(empty.isValid());
    EXPECT_FALSE(empty.isReady());
    EXPECT_FALSE(empty.inConfigMode());
    EXPECT_EQ(empty.serverSessionId(), 0u);
    EXPECT_FALSE(empty.setXPathGetVarFn(nullptr));
    const auto [status, text] = failure_of([&] { empty._checkValid(); });
    EXPECT_EQ(status, WARN_SESSION_CLOSED_BY_REMOTE_PEER);
    EXPECT_EQ(text, "the Session object is invalid or has been closed ('session closed by remote peer')");

    data_ptr a = connected_data(30);
    data_ptr b = connected_data(31);
    const Session sa = Session::lookup(30);
    const Session copy = sa;
    const Session sb = Session::lookup(31);
    EXPECT_TRUE(sa == copy);
    EXPECT_FALSE(sa != copy);
    EXPECT_TRUE(sa <= copy && sa >= copy && !(sa < copy) && !(sa > copy));
    EXPECT_NE(sa, sb);
    const bool less = sa.uniqueId() < sb.uniqueId();
    EXPECT_EQ(sa < sb, less);
    EXPECT_EQ(sa > sb, !less);
    EXPECT_EQ(sa <= sb, less);
    EXPECT_EQ(sa >= sb, !less);
    EXPECT_TRUE(empty < sa && empty < sb && empty == Session());
}

// A Session's name names its server context and the profile its open saves, which command
// lines address by name (device-cfg, sessions-cfg, connect session-name=): every name must be
// one a command line can carry, and still unpredictable and distinct.
TEST_F(SessionRegistry, SessionNamesAreDistinctValidNames) {
    std::set<std::string> seen;
    for (uint32_t n = 0; n < 200; ++n) {
        const Session::rawdata_t data(40, false);
        EXPECT_EQ(data.name.size(), 32u);
        EXPECT_TRUE(qmx_valid_name2(X(data.name.c_str()))) << data.name;
        seen.insert(data.name);
    }
    EXPECT_EQ(seen.size(), 200u);
}

// A `connect` on the default Session registers its connection under the manager's session id
// and moves the default record there: a state write on that record must still wake a line
// waiting on the default Session, which would otherwise sleep out its recheck on every reply.
TEST_F(SessionRegistry, StateWritesOnTheDefaultRecordWakeTheDefaultSession) {
    session_cb_t *record = get_current_session(get_default_server_cb());
    ASSERT_NE(record, nullptr);
    ASSERT_TRUE(record->default_session);
    const Session fallback = Session::defaultSession();
    data_ptr connection = connected_data(60);
    const auto changes = [](Session::rawdata_t &data) {
        std::lock_guard<std::mutex> hold(data.stateMutex);
        return data.stateChanges;
    };
    const uint32_t saved = record->mgr_sid;
    const struct {
        uint32_t sid;
        uint64_t defaultWakes;
        uint64_t connectionWakes;
    } cases[] = {{tesk::kDefaultSlot, 1, 0}, {60, 1, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sid);
        record->mgr_sid = c.sid;
        const uint64_t defaultBefore = changes(*fallback.data());
        const uint64_t connectionBefore = changes(*connection);
        session_cb_set_state(record, session_cb_get_state(record));
        EXPECT_EQ(changes(*fallback.data()) - defaultBefore, c.defaultWakes);
        EXPECT_EQ(changes(*connection) - connectionBefore, c.connectionWakes);
    }
    record->mgr_sid = saved;
}

// Connected means manager I/O states 3 to 9; closing drops validity for good, hides the
// session block but keeps the manager block readable, and the bridges stop finding it.
TEST_F(SessionRegistry, ValidityAndClosing) {
    data_ptr data = connected_data(40, MGR_IO_ST_NONE);
    const Session session = Session::lookup(40);
    for (uint32_t state = MGR_IO_ST_NONE; state <= MGR_IO_ST_SHUT; ++state) {
        data->ownRecord->state = static_cast<mgr_io_state_t>(state);
        const bool connected = state >= MGR_IO_ST_CONNECT && state <= MGR_IO_ST_CONN_SHUT;
        EXPECT_EQ(session.isValid(), connected) << state;
        EXPECT_EQ(mgr_ses_get_scb(40), connected ? data->scb : nullptr) << state;
        EXPECT_EQ(mgr_ses_set_trace_id(40, TRUE), connected ? NO_ERR : ERR_NOT_FOUND) << state;
        EXPECT_EQ(failure_of([&] { session._checkValid(); }).first,
                  connected ? NO_ERR : WARN_SESSION_CLOSED_BY_REMOTE_PEER)
            << state;
    }
    data->ownRecord->state = MGR_IO_ST_CONN_IDLE;
    data->ownRecord->ready = TRUE;
    data->mscb->agtsid = 77;
    EXPECT_TRUE(session.isReady());
    EXPECT_EQ(session.serverSessionId(), 77u);
    EXPECT_EQ(session.scb(), data->scb);

    session._markClosed();
    EXPECT_FALSE(session.isValid());
    EXPECT_FALSE(session.isReady());
    EXPECT_EQ(session.serverSessionId(), 0u);
    EXPECT_EQ(session.scb(), nullptr);
    EXPECT_EQ(session.mscb(), data->mscb);
    EXPECT_EQ(mgr_ses_get_scb(40), nullptr);
    EXPECT_EQ(mgr_ses_set_var_cbfn(40, nullptr), ERR_NOT_FOUND);
    EXPECT_EQ(failure_of([&] { session._checkValid(); }).first, WARN_SESSION_CLOSED_BY_REMOTE_PEER);
}

// Iteration runs over connected sessions from slot 1 in slot order, skipping closed ones and
// those whose block is shutting down; the manager's iteration bridges follow it.
TEST_F(SessionRegistry, IterationSkipsClosedAndShuttingDown) {
    data_ptr collector = connected_data(5);
    data_ptr first = connected_data(12);
    data_ptr closed = connected_data(13);
    closed->closed = true;
    data_ptr shutting = connected_data(14);
    shutting->scb->state = SES_ST_SHUTDOWN_REQ;
    data_ptr idle = connected_data(15, MGR_IO_ST_IDLE);
    data_ptr last = connected_data(16, MGR_IO_ST_CONN_RPYWAIT);
    data_ptr internal = connected_data(0);

    std::vector<uint32_t> seen;
    for (Session s = Session::firstValid(); s.id() != 0; s = Session::nextValid(s)) {
        seen.push_back(s.id());
    }
    EXPECT_EQ(seen, (std::vector<uint32_t>{5, 12, 16}));
    std::vector<uint32_t> bridged;
    for (ses_scb_t *scb = mgr_ses_get_first_scb(); scb; scb = mgr_ses_get_next_scb(scb)) {
        bridged.push_back(scb->sid);
    }
    EXPECT_EQ(bridged, seen);
    // After a session that is gone, iteration goes on from its slot.
    EXPECT_EQ(Session::nextValidAfter(13).id(), 16u);
}

// Only one facade exists: a second start is refused and leaves the first alone; after a stop a
// start brings a new one up with a new default session.
TEST_F(SessionRegistry, OneFacade) {
    tesk::YangAPI *first = tesk::YangAPI::instanceOrNull();
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(tesk_test::facade_start(false));
    EXPECT_EQ(tesk::YangAPI::instanceOrNull(), first);
    const Token before = Session::defaultSession().uniqueId();
    tesk_test::facade_stop();
    EXPECT_EQ(tesk::YangAPI::instanceOrNull(), nullptr);
    EXPECT_EQ(failure_of([] { Session::lookup(tesk::kDefaultSlot); }).first, ERR_INT_WRONG_INIT_SEQUENCE);
    ASSERT_TRUE(tesk_test::facade_start(false));
    EXPECT_NE(Session::defaultSession().uniqueId(), before);
    EXPECT_NE(Session::defaultSession().scb(), nullptr);
}

// The facade wraps the engine's default record as the default session under 1000, with fresh
// blocks, and holds it; it passes _checkValid whatever its state and is never freed by its
// handles. Without it: a record naming blocks that cannot be found, no current record, no
// default context give 274, which _checkValid passes through.
TEST_F(SessionRegistry, DefaultSession) {
    server_cb_t *server = get_default_server_cb();
    ASSERT_NE(server, nullptr);
    session_cb_t *record = get_current_session(server);
    ASSERT_NE(record, nullptr);

    Session fallback = Session::defaultSession();
    EXPECT_EQ(fallback, Session::_heldDefaultSession());
    EXPECT_EQ(fallback.id(), tesk::kDefaultSlot);
    EXPECT_TRUE(fallback.data()->isDefault);
    EXPECT_EQ(record->mgr_sid, tesk::kDefaultSlot);
    ASSERT_NE(fallback.scb(), nullptr);
    EXPECT_EQ(fallback.scb()->sid, tesk::kDefaultSlot);
    EXPECT_EQ(fallback.mscb()->engine_scb, record);
    EXPECT_EQ(fallback.token(), get_default_server_token());
    EXPECT_EQ(Session::lookup(tesk::kDefaultSlot), fallback);
    EXPECT_FALSE(fallback.isValid()) << "the default record is idle";
    EXPECT_EQ(failure_of([&] { fallback._checkValid(); }).first, NO_ERR);
    EXPECT_EQ(mgr_ses_add_session(fallback.scb()), ERR_DUPLICATE_ENTRY);
    // Freeing a default session's manager state without the system case leaves the blocks.
    ses_scb_t *blocks = fallback.scb();
    fallback.data()->freeManagerSession(false);
    fallback.data()->freeManagerSession(true);
    EXPECT_EQ(fallback.scb(), blocks) << "not a system session";

    fallback.freeEngineBlocks();
    EXPECT_EQ(fallback.scb(), nullptr);
    EXPECT_EQ(fallback.mscb(), nullptr);
    fallback = Session();
    Session::_setHeldDefaultSession(Session());
    const std::pair<status_t, std::string> lost{ERR_OPERATION_FAILED, "operation failed"};
    EXPECT_EQ(failure_of([] { Session::defaultSession(); }), lost) << "the record still names 1000";

    set_current_session(server, nullptr);
    const std::pair<status_t, std::string> noRecord{
        ERR_OPERATION_FAILED, "default server_cb's session_cb is null! ('operation failed')"};
    EXPECT_EQ(failure_of([] { Session::defaultSession(); }), noRecord);
    set_current_session(server, record);
    const Token token = get_default_server_token();
    set_default_server_token(Token());
    const std::pair<status_t, std::string> noContext{ERR_OPERATION_FAILED,
                                                     "default server_cb is null! ('operation failed')"};
    EXPECT_EQ(failure_of([] { Session::defaultSession(); }), noContext);
    data_ptr live = connected_data(50);
    EXPECT_EQ(failure_of([] { Session::lookup(50)._checkValid(); }), noContext);
    set_default_server_token(token);

    // A record without blocks gets fresh ones.
    record->mgr_sid = 0;
    fallback = Session::defaultSession();
    EXPECT_EQ(fallback.id(), tesk::kDefaultSlot);
    EXPECT_NE(fallback.scb(), nullptr);
    Session::_setHeldDefaultSession(fallback);
}

// The last owner of a session whose server context was made for it removes that context; one
// that shares the default context, or a context someone else made and named, is left alone.
// The caller's last handle dropped while an I/O pass looks at its Session (another thread's
// Session going out of scope): the Session goes at the pass's end, not inside the pass, which
// still steps through its blocks and engine record.
data_ptr pass_caller;
ses_scb_t *pass_seen = nullptr;

TEST_F(SessionRegistry, ASessionDroppedDuringAPassGoesAtThePassEnd) {
    pass_caller = connected_data(61);
    session_cb_t *record = pass_caller->ownRecord;
    (void)Session::lookup(61);  // the first entry installs the engine's table
    const qrn_session_api_t *api = qrn_get_session_api();
    ASSERT_NE(api, nullptr);
    api->with_block(record, [](session_cb_t *, ses_scb_t *scb) {
        pass_seen = scb;
        pass_caller.reset();
    });
    ASSERT_NE(pass_seen, nullptr);
    EXPECT_EQ(record->mgr_sid, 61u) << "the record outlives the step";
    EXPECT_EQ(pass_seen->sid, 61u) << "the block outlives the step";
    EXPECT_TRUE(Session::lookup(61, false).data()) << "held to the pass's end";
    api->release_pass_handles();
    EXPECT_FALSE(Session::lookup(61, false).data()) << "gone once the pass ended";
    pass_seen = nullptr;
}

TEST_F(SessionRegistry, LastHandleDropsItsOwnServerContext) {
    struct Case {
        const char *what;
        bool fresh;  // a context apart from the default one
        bool owns;   // made for the session
    };
    const Case cases[] = {{"own context", true, true},
                          {"a context the factory named", true, false},
                          {"default context", false, false}};
    for (const Case &c : cases) {
        Token context = c.fresh ? new_server_cb(X("session-own-context"), FALSE) : get_default_server_token();
        ASSERT_NE(find_server_cb(context, FALSE), nullptr) << c.what;
        if (c.fresh) {
            find_server_cb(context, FALSE)->autodevices = FALSE;
            find_server_cb(context, FALSE)->autousers = FALSE;
        }
        data_ptr data = connected_data(60);
        data->serverToken = context;
        data->ownsServerContext = c.owns;
        Session session = Session::lookup(60);
        data.reset();
        EXPECT_NE(find_server_cb(context, FALSE), nullptr) << c.what << ": a handle still holds it";
        session = Session();
        EXPECT_EQ(find_server_cb(context, FALSE) == nullptr, c.owns) << c.what;
        if (c.fresh && !c.owns) {
            remove_server_cb(context);
        }
    }
    EXPECT_NE(get_default_server_cb(), nullptr);
}

// The manager's clean-up frees the blocks of every registered session but the engine's default
// one and closes it; the data stays with its handles.
TEST_F(SessionRegistry, CleanupFreesEveryManagerSession) {
    const uint32_t engine_owned = mgr_ses_count();  // the default session's blocks
    data_ptr a = connected_data(70);
    data_ptr b = connected_data(71);
    const Session sa = Session::lookup(70);
    EXPECT_EQ(mgr_ses_count(), engine_owned + 2);
    manager_shutdown();
    EXPECT_TRUE(a->closed && b->closed);
    EXPECT_EQ(a->scb, nullptr);
    EXPECT_EQ(a->mscb, nullptr);
    EXPECT_FALSE(sa.isValid());
    EXPECT_EQ(mgr_ses_count(), engine_owned);
    EXPECT_NE(Session::defaultSession().scb(), nullptr) << "the engine's blocks stay";
    ASSERT_EQ(manager_startup(), NO_ERR);
}

// Blocks the manager registers itself are owned by the registry until deleted by id, which
// frees them with their socket's registrations; the answers of the bridges for ids that have
// no valid session.
TEST_F(SessionRegistry, ManagerRegisteredBlocks) {
    ses_scb_t *scb = ses_new_scb();
    scb->sid = 80;
    scb->mgrcb = mgr_new_scb();
    ASSERT_EQ(mgr_ses_add_session(scb), NO_ERR);
    EXPECT_EQ(mgr_ses_get_scb(80), scb);
    EXPECT_EQ(mgr_ses_add_session(scb), ERR_DUPLICATE_ENTRY);
    const Session session = Session::lookup(80);
    EXPECT_TRUE(session.isValid());
    EXPECT_NE(session.mscb()->engine_scb, nullptr) << "a record of its own, in conn-idle";

    EXPECT_EQ(mgr_ses_delete_session(80), NO_ERR);
    EXPECT_EQ(mgr_ses_get_scb(80), scb) << "a handle still holds the session";
    EXPECT_EQ(mgr_ses_delete_session(80), NO_ERR);

    for (const uint32_t sid : {0u, 81u, 1000u, 1001u, 0xffffffffu}) {
        EXPECT_EQ(mgr_ses_get_scb(sid), nullptr) << sid;
        EXPECT_EQ(mgr_ses_set_var_cbfn(sid, nullptr), ERR_NOT_FOUND) << sid;
        EXPECT_EQ(mgr_ses_set_trace_id(sid, TRUE), ERR_NOT_FOUND) << sid;
    }
    EXPECT_EQ(mgr_ses_first_outready_scb(), nullptr);
    pollfd fds[4];
    int32_t highest = -1;
    EXPECT_EQ(mgr_ses_fill_outready_set(fds, 4, &highest), 0u);
    EXPECT_EQ(highest, -1);
}

// What the server's hello left in the manager block: standard capabilities by number, module
// capabilities with their parts, the capability texts; nothing for an empty Session.
TEST_F(SessionRegistry, ServerCapabilities) {
    data_ptr data = connected_data(45);
    const Session session = Session::lookup(45);
    cap_list_t *caps = &data->mscb->caplist;
    ASSERT_EQ(cap_set_std(caps, CAP_STDID_CANDIDATE), NO_ERR);
    EXPECT_TRUE(session.hasStdCapability(CAP_STDID_CANDIDATE));
    EXPECT_FALSE(session.hasStdCapability(CAP_STDID_STARTUP));
    EXPECT_FALSE(session.hasStdCapability(CAP_STDID_LAST_MARKER + 5));
    EXPECT_FALSE(Session().hasStdCapability(CAP_STDID_CANDIDATE));

    std::vector<Session::module_capability_t> modules;
    EXPECT_FALSE(session.serverModuleCapabilities(modules)) << "no module capability yet";
    ASSERT_EQ(
        cap_add_modcap_str(caps, X("urn:t:a?module=a&revision=2020-01-01&features=f1,f2&deviations=d1")),
        NO_ERR);
    ASSERT_EQ(cap_add_modcap_str(caps, X("urn:t:b?module=b")), NO_ERR);
    ASSERT_TRUE(session.serverModuleCapabilities(modules));
    ASSERT_EQ(modules.size(), 2u);
    EXPECT_EQ(modules[0].module, xstring("a"));
    EXPECT_EQ(modules[0].revision, xstring("2020-01-01"));
    EXPECT_EQ(modules[0].features, (std::vector<xstring>{xstring("f1"), xstring("f2")}));
    EXPECT_EQ(modules[0].deviations, (std::vector<xstring>{xstring("d1")}));
    EXPECT_EQ(modules[1].module, xstring("b"));
    EXPECT_TRUE(modules[1].revision.isNull());
    EXPECT_TRUE(modules[1].features.empty());

    std::vector<xstring> texts;
    EXPECT_FALSE(session.serverCapabilities(texts)) << "no capabilities node";
    EXPECT_FALSE(Session().serverCapabilities(texts));
    EXPECT_TRUE(texts.empty());
}

// The output-ready bridges: the fill takes every entry off the queue and keeps one POLLOUT
// entry per socket of a valid session not shutting down, within the given room; the single
// take answers NULL for a session that is not valid.
TEST_F(SessionRegistry, OutputReadySessions) {
    struct Entry {
        uint32_t slot;
        int32_t fd;
        bool closed;
        ses_state_t state;
    };
    const Entry entries[] = {
        {46, 7, false, SES_ST_IDLE}, {47, 9, false, SES_ST_IN_MSG}, {48, 11, false, SES_ST_SHUTDOWN_REQ},
        {49, 13, true, SES_ST_IDLE}, {51, 7, false, SES_ST_IDLE},  // a second session on the first one's
                                                                   // socket
    };
    std::vector<data_ptr> held;
    for (const Entry &e : entries) {
        held.push_back(connected_data(e.slot));
        held.back()->scb->fd = e.fd;  // never used as a descriptor: reset before the blocks go
        held.back()->scb->state = e.state;
        held.back()->closed = e.closed;
    }
    auto queue = [&](std::initializer_list<size_t> which) {
        for (size_t i : which) {
            ses_msg_make_outready(held[i]->scb);
        }
    };

    queue({0, 1, 2, 3, 4});
    pollfd fds[8] = {};
    int32_t highest = -1;
    ASSERT_EQ(mgr_ses_fill_outready_set(fds, 8, &highest), 2u);
    EXPECT_EQ(fds[0].fd, 7);
    EXPECT_EQ(fds[1].fd, 9);
    EXPECT_EQ(fds[0].events, POLLOUT);
    EXPECT_EQ(highest, 9);
    EXPECT_EQ(mgr_ses_first_outready_scb(), nullptr) << "the fill emptied the queue";

    queue({0, 1});
    highest = -1;
    EXPECT_EQ(mgr_ses_fill_outready_set(fds, 1, &highest), 1u);
    EXPECT_EQ(highest, 7);
    EXPECT_EQ(mgr_ses_first_outready_scb(), nullptr) << "entries beyond the room are taken too";

    queue({3, 1});
    EXPECT_EQ(mgr_ses_first_outready_scb(), nullptr) << "closed";
    EXPECT_EQ(mgr_ses_first_outready_scb(), held[1]->scb);
    EXPECT_EQ(mgr_ses_first_outready_scb(), nullptr);
    for (const data_ptr &data : held) {
        data->scb->fd = -1;
    }
}

// Freeing the internal session frees its block and leaves the slot-0 entry empty but present.
TEST_F(SessionRegistry, InternalSessionFreeing) {
    data_ptr data = std::make_shared<Session::rawdata_t>(tesk::kInternalSlot, false);
    data->internal = true;
    data->scb = ses_new_internal_scb();
    ASSERT_NE(data->scb, nullptr);
    Session::_register(data, false);
    EXPECT_EQ(Session::lookup(0).data(), data);
    data->freeManagerSession(false);
    EXPECT_EQ(data->scb, nullptr);
    EXPECT_EQ(Session::lookup(0).data(), nullptr);
    EXPECT_EQ(failure_of([] { Session::lookup(0, true); }).first, ERR_INT_WRONG_INIT_SEQUENCE)
        << "the entry stays, empty";
    Session::_allocateSlot();  // a purge never erases slot 0
    EXPECT_EQ(failure_of([] { Session::lookup(0, true); }).first, ERR_INT_WRONG_INIT_SEQUENCE);
}

// The accessors against the I/O thread: one thread reads a session through every accessor
// while another frees its manager state, as the I/O thread's clean-up does. The reads and the
// freeing are serialised by the API lock, so a reader sees the blocks whole or not at all.
TEST_F(SessionRegistry, AccessorsDoNotRaceWithFreeing) {
    std::atomic<uint64_t> sink{0};
    for (int round = 0; round < 200; ++round) {
        data_ptr data = connected_data(90);
        data->ownRecord->ready = TRUE;
        const Session session = Session::lookup(90);
        std::atomic<bool> started{false};
        std::atomic<bool> stop{false};
        std::thread reader([&] {
            uint64_t seen = 0;
            while (!stop.load()) {
                seen += session.isValid() + session.isReady() + session.inConfigMode() +
                        session.serverSessionId() + session.hasStdCapability(CAP_STDID_CANDIDATE) +
                        (session.scb() != nullptr) + session.setXPathGetVarFn(nullptr);
                started.store(true);
            }
            sink.fetch_add(seen);
        });
        while (!started.load()) {
            std::this_thread::yield();
        }
        data->freeManagerSession(false);
        stop.store(true);
        reader.join();
        EXPECT_FALSE(session.isValid());
        EXPECT_EQ(session.mscb(), nullptr);
    }
}

// The session API installs its tables on its first entry into the engine, not before: a facade
// started alone has no default session; the first lookup installs both tables and holds the
// default session, which the facade's stop lets go with its blocks.
TEST(SessionBridges, TheFirstEntryInstallsTheTablesAndHoldsTheDefaultSession) {
    if (mgr_ses_get_api() != nullptr || qrn_get_session_api() != nullptr) {
        GTEST_SKIP() << "an earlier test of this process installed the tables";
    }
    tesk_test::TempDir tmp;
    {
        const tesk_test::EngineHome home(tmp, false);
        ASSERT_TRUE(home.ok());
        EXPECT_EQ(qrn_get_session_api(), nullptr);
        EXPECT_FALSE(Session::_heldDefaultSession().data()) << "nobody above the engine yet";
        EXPECT_EQ(mgr_ses_count(), 0u);

        EXPECT_EQ(Session::lookup(tesk::kDefaultSlot).id(), tesk::kDefaultSlot);
        EXPECT_NE(mgr_ses_get_api(), nullptr);
        EXPECT_NE(qrn_get_session_api(), nullptr);
        const Session held = Session::_heldDefaultSession();
        ASSERT_EQ(held.id(), tesk::kDefaultSlot);
        EXPECT_NE(held.scb(), nullptr);
        EXPECT_EQ(mgr_ses_count(), 1u) << "the default session's blocks";
    }
    EXPECT_FALSE(Session::_heldDefaultSession().data());
}

}  // namespace
