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
#include "quarn_notif.h"
#include "quarn_state.h"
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

}  // namespace

boolean yangapi_io_pass(boolean wait) {
    mgr_io_result_t result{};
    mgr_io_pass(wait, &result);
    if (!result.stop) {
        // A reconnect that fell due in the pass starts now, outside it.
        quarn_state_after_pass();
    }
    if (const qrn_session_api_t *api = qrn_get_session_api(); api && api->release_pass_handles) {
        api->release_pass_handles();
    }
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

void qrn_io_install_callbacks(void) {
    const api_lock_t lock = api_lock();
    mgr_io_set_state_cbfn(update_session_states);
    mgr_io_set_closed_cbfn(quarn_session_closed_handler);
    mgr_io_set_cleanup_cbfn(sweep_closed_sessions);
    mgr_io_set_ready_cbfn(mgr_ses_process_first_ready);
    mgr_not_set_callback(quarn_notif_handler);
}

void qrn_io_uninstall_callbacks(void) {
    const api_lock_t lock = api_lock();
    if (mgr_io_get_state_cbfn() == update_session_states) {
        mgr_io_set_state_cbfn(nullptr);
        mgr_io_set_cleanup_cbfn(nullptr);
    }
    if (mgr_io_get_closed_cbfn() == quarn_session_closed_handler) {
        mgr_io_set_closed_cbfn(nullptr);
    }
    if (mgr_io_get_ready_cbfn() == mgr_ses_process_first_ready) {
        mgr_io_set_ready_cbfn(nullptr);
    }
    if (mgr_not_get_callback() == quarn_notif_handler) {
        mgr_not_set_callback(nullptr);
    }
}
