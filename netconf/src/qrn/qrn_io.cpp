#include "qrn_io.h"

#include <atomic>
#include <cerrno>
#include <ctime>

#include "log.h"
#include "mgr.h"
#include "mgr_http.h"
#include "mgr_io.h"
#include "mgr_not.h"
#include "mgr_rpc.h"
#include "mgr_ses.h"
#include "qrn_hooks.h"
#include "qrn_notif.h"
#include "ses.h"
#include "ses_input_store.h"
#include "session_cb.h"

namespace {

// The turn given to a thread that waits for the API lock.
constexpr long GIVE_WAY_NS = 100000;
constexpr int GIVE_WAY_TURNS = 10;

void give_way(void) {
    timespec wait{0, GIVE_WAY_NS};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

// A RESTCONF session has no hello: once its block knows the server's root it is ready for
// requests.
bool restconf_root_known(const ses_scb_t *scb) {
    return scb->state == SES_ST_XRD_WAIT && ses_get_protocol(scb) == QMX_PROTO_RESTCONF &&
           ses_get_entry_point(scb) != nullptr;
}

void make_idle(session_cb_t *record) {
    if (record != nullptr) {
        record->ready = FALSE;
        session_cb_set_state(record, MGR_IO_ST_IDLE);
    }
}

// One record's step, given its session's block (NULL when there is none to look at).
void step_block(session_cb_t *record, ses_scb_t *scb) {
    if (scb == nullptr) {
        make_idle(record);
        return;
    }
    if (record->state == MGR_IO_ST_CONN_START) {
        if (restconf_root_known(scb)) {
            scb->state = SES_ST_IDLE;
        }
        if (scb->state == SES_ST_IDLE) {
            record->ready = TRUE;
            session_cb_set_state(record, MGR_IO_ST_CONN_IDLE);
        }
        return;
    }
    auto *mscb = static_cast<mgr_scb_t *>(scb->mgrcb);
    if (record->state == MGR_IO_ST_CONN_RPYWAIT && mgr_rpc_timeout_requestQ(&mscb->reqQ) > 0) {
        log_error("\nError: request to server timed out\n");
        record->timed_out = TRUE;
        if (mgr_http_in_order(scb)) {
            // The late response would be taken for the next request's.
            mgr_http_close_session(scb, "a request timed out");
        } else if (scb->protocol != QMX_PROTO_RESTCONF && scb->protocol != QMX_PROTO_YANGAPI) {
            // A NETCONF reply under way answers nobody now: it stops growing.
            ses_in_discard_open_msg(scb);
        }
        session_cb_set_state(record, MGR_IO_ST_CONN_IDLE);
    }
}

void step_record(session_cb_t *record) {
    if (record->state < MGR_IO_ST_CONN_START || record->state > MGR_IO_ST_CONN_RPYWAIT) {
        return;
    }
    if (const qrn_session_api_t *api = qrn_get_session_api()) {
        api->with_block(record, step_block);
    } else {
        step_block(record, nullptr);
    }
}

}  // namespace

boolean yangapi_io_pass(boolean wait) {
    mgr_io_result_t result{};
    mgr_io_pass(wait, &result);
    if (result.stop) {
        return FALSE;
    }
    if (!result.activity) {
        mgr_io_wait_input(MGR_IO_LONGEST_WAIT_NS);
    }
    // A thread waiting for the lock gets it before the next pass (bounded, so that two
    // threads running passes never wait for each other for long).
    for (int i = 0; i < GIVE_WAY_TURNS && api_lock_contended(); ++i) {
        give_way();
    }
    return TRUE;
}

void qrn_update_session_states(void) {
    session_cb_t *record = session_cb_first_watched();
    while (record != nullptr) {
        // Stepping a record may let its Session go, and the record with it.
        session_cb_t *next = session_cb_next_watched(record);
        step_record(record);
        record = next;
    }
}

void quarn_session_closed_handler(uint32_t sid) {
    if (const qrn_session_api_t *api = qrn_get_session_api()) {
        api->mark_closed(sid, make_idle);
    } else {
        log_debug("\nquarn: session %u closed without its Session", sid);
    }
}

void qrn_io_install_callbacks(void) {
    const api_lock_t lock = api_lock();
    mgr_io_set_state_cbfn(qrn_update_session_states);
    mgr_io_set_closed_cbfn(quarn_session_closed_handler);
    mgr_io_set_ready_cbfn(mgr_ses_process_first_ready);
    mgr_not_set_callback(engine_notification_dispatch);
}

void qrn_io_uninstall_callbacks(void) {
    const api_lock_t lock = api_lock();
    if (mgr_io_get_state_cbfn() == qrn_update_session_states) {
        mgr_io_set_state_cbfn(nullptr);
    }
    if (mgr_io_get_closed_cbfn() == quarn_session_closed_handler) {
        mgr_io_set_closed_cbfn(nullptr);
    }
    if (mgr_io_get_ready_cbfn() == mgr_ses_process_first_ready) {
        mgr_io_set_ready_cbfn(nullptr);
    }
    if (mgr_not_get_callback() == engine_notification_dispatch) {
        mgr_not_set_callback(nullptr);
    }
}
