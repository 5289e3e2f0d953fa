// The engine's state pass and session-closed handler on sessions made by hand, their records in
// the default context's list: each record moves by its block (hello-wait to conn-idle once the
// block is idle, to idle when the block is gone, closed or shutting down), and the closed
// handler marks the Session closed and its record idle. The passes of the engine's I/O run the
// pass: its callbacks are in the manager's slots while the facade lives.

#include "qrn_io.h"
#include "quarn_state.h"
#include "server_cb.h"

#include <gtest/gtest.h>

#include <memory>

#include "mgr/api_session_fixture.h"
#include "mgr_io.h"
#include "mgr_ses.h"
#include "ses.h"
#include "session_cb.h"

namespace {

using api_session_test::connected_data;
using api_session_test::data_ptr;

class StateStep : public api_session_test::SessionTest {};

// The pass walks the contexts' lists: the record joins the default context's (and leaves it
// when freed).
void listed(session_cb_t *record) {
    server_cb_t *server = get_default_server_cb();
    ASSERT_NE(server, nullptr);
    record->server_cb = server;
    dlq_enque(&record->qhdr, &server->session_cbQ);
}

TEST_F(StateStep, RecordsMoveByTheirBlocks) {
    struct Case {
        const char *name;
        mgr_io_state_t before;
        ses_state_t block;
        bool closed;
        mgr_io_state_t after;
        bool ready;
    };
    const Case cases[] = {
        {"hello not yet done", MGR_IO_ST_CONN_START, SES_ST_HELLO_WAIT, false, MGR_IO_ST_CONN_START, false},
        {"hello done", MGR_IO_ST_CONN_START, SES_ST_IDLE, false, MGR_IO_ST_CONN_IDLE, true},
        {"hello refused", MGR_IO_ST_CONN_START, SES_ST_SHUTDOWN_REQ, false, MGR_IO_ST_IDLE, false},
        {"closed while in hello", MGR_IO_ST_CONN_START, SES_ST_HELLO_WAIT, true, MGR_IO_ST_IDLE, false},
        {"idle stays", MGR_IO_ST_CONN_IDLE, SES_ST_IDLE, false, MGR_IO_ST_CONN_IDLE, false},
        {"idle, shutting down", MGR_IO_ST_CONN_IDLE, SES_ST_SHUTDOWN_REQ, false, MGR_IO_ST_IDLE, false},
        {"waiting, nothing timed out", MGR_IO_ST_CONN_RPYWAIT, SES_ST_IDLE, false, MGR_IO_ST_CONN_RPYWAIT,
         false},
        {"waiting, closed", MGR_IO_ST_CONN_RPYWAIT, SES_ST_IDLE, true, MGR_IO_ST_IDLE, false},
        {"conn-shut cleaned up", MGR_IO_ST_CONN_SHUT, SES_ST_SHUTDOWN_REQ, false, MGR_IO_ST_IDLE, false},
    };
    ASSERT_EQ(mgr_io_get_state_cbfn(), update_session_states);
    uint32_t slot = 11;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        data_ptr data = connected_data(slot++, c.before);
        data->scb->state = c.block;
        data->closed = c.closed;
        listed(data->ownRecord);
        update_session_states();
        EXPECT_EQ(data->ownRecord->state, c.after);
        EXPECT_EQ(data->ownRecord->ready != FALSE, c.ready);
        EXPECT_EQ(data->ownRecord->mgr_sid == 0,
                  c.after == MGR_IO_ST_IDLE && c.before != MGR_IO_ST_CONN_START)
            << "a cleaned-up record lets go of its session";
    }
}

// A RESTCONF session's connect ends when its discovery replies came: while the module list
// is awaited nothing moves; the capabilities reply makes the block idle and the next pass the
// record conn-idle and ready.
TEST_F(StateStep, ARestconfSessionIsReadyOnceItsDiscoveryAnswered) {
    struct Case {
        const char *name;
        ses_state_t block;
        bool modules_pending;
        bool caps_done;
        ses_state_t block_after;
        mgr_io_state_t after;
    };
    const Case cases[] = {
        {"module list awaited", SES_ST_HELLO_WAIT, true, false, SES_ST_HELLO_WAIT, MGR_IO_ST_CONN_START},
        {"capabilities awaited", SES_ST_REST_CAPS_WAIT, false, false, SES_ST_REST_CAPS_WAIT,
         MGR_IO_ST_CONN_START},
        {"capabilities came", SES_ST_REST_CAPS_WAIT, false, true, SES_ST_IDLE, MGR_IO_ST_CONN_IDLE},
    };
    uint32_t slot = 21;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        data_ptr data = connected_data(slot++, MGR_IO_ST_CONN_START);
        data->scb->state = c.block;
        ASSERT_EQ(ses_set_protocol(data->scb, QMX_PROTO_RESTCONF), NO_ERR);
        ASSERT_EQ(ses_set_entry_point(data->scb, to_xml("/restconf")), NO_ERR);
        data->ownRecord->first_request_pending = c.modules_pending ? TRUE : FALSE;
        data->ownRecord->restconf_caps_done = c.caps_done ? TRUE : FALSE;
        listed(data->ownRecord);
        update_session_states();
        update_session_states();
        EXPECT_EQ(data->scb->state, c.block_after);
        EXPECT_EQ(data->ownRecord->state, c.after);
        EXPECT_EQ(data->ownRecord->ready != FALSE, c.after == MGR_IO_ST_CONN_IDLE);
    }
}

// A listed record whose Session is gone, or whose id names another session's blocks, is
// idle after the next pass.
TEST_F(StateStep, ARecordWithoutItsSessionGoesIdle) {
    data_ptr other = connected_data(12, MGR_IO_ST_CONN_IDLE);
    for (const uint32_t sid : {uint32_t{40}, uint32_t{12}}) {
        SCOPED_TRACE(sid);
        session_cb_t *record = new_session_cb(nullptr, nullptr);
        record->state = MGR_IO_ST_CONN_START;
        record->mgr_sid = sid;
        listed(record);
        update_session_states();
        EXPECT_EQ(record->state, MGR_IO_ST_IDLE);
        free_session_cb(record);
    }
    EXPECT_EQ(other->ownRecord->state, MGR_IO_ST_CONN_IDLE);
}

TEST_F(StateStep, TheClosedHandlerMarksTheSessionAndItsRecord) {
    ASSERT_EQ(mgr_io_get_closed_cbfn(), quarn_session_closed_handler);
    data_ptr data = connected_data(13, MGR_IO_ST_CONN_IDLE);
    listed(data->ownRecord);
    data->ownRecord->ready = TRUE;
    quarn_session_closed_handler(13);
    EXPECT_TRUE(data->closed);
    EXPECT_EQ(data->ownRecord->state, MGR_IO_ST_IDLE);
    EXPECT_FALSE(data->ownRecord->ready);
    quarn_session_closed_handler(77);  // no such session: nothing happens
}

// The engine reaches its Sessions only through the session API's table: without it the step
// sees no block (the record goes idle, the block is left as it is) and the closed handler has
// no Session to mark; with it the same session steps to conn-idle and is marked closed.
TEST_F(StateStep, WithoutTheSessionApiTheEngineSeesNoSession) {
    struct Case {
        const char *name;
        bool installed;
        mgr_io_state_t after_step;
        bool closed;
    };
    const Case cases[] = {
        {"installed", true, MGR_IO_ST_CONN_IDLE, true},
        {"not installed", false, MGR_IO_ST_IDLE, false},
    };
    uint32_t slot = 31;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        data_ptr data = connected_data(slot, MGR_IO_ST_CONN_START);
        std::unique_ptr<api_session_test::WithoutSessionApi> nobody;
        if (!c.installed) {
            nobody = std::make_unique<api_session_test::WithoutSessionApi>();
        }
        listed(data->ownRecord);
        update_session_states();
        EXPECT_EQ(data->ownRecord->state, c.after_step);
        EXPECT_EQ(data->scb->state, SES_ST_IDLE);
        EXPECT_EQ(mgr_ses_get_scb(slot) != nullptr, c.installed) << "the manager's bridges too";
        data->ownRecord->state = MGR_IO_ST_CONN_IDLE;
        data->ownRecord->mgr_sid = slot;
        quarn_session_closed_handler(slot);
        EXPECT_EQ(data->closed, c.closed);
        EXPECT_EQ(data->ownRecord->state, c.closed ? MGR_IO_ST_IDLE : MGR_IO_ST_CONN_IDLE);
        ++slot;
    }
}

}  // namespace
