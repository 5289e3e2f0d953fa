#pragma once
// The engine's side of the manager's I/O: one pass as the engine runs it (the facade's I/O
// thread runs them, api-yangapi.h), and the callbacks the engine installs in the manager's
// slots (mgr_io.h): the state step, which moves each watched engine record through its
// connected life, and the session-closed handler.
//
// Every callback runs inside a pass, on the pass's thread, with the API lock held. A pass
// holds the lock for itself only: the sleep between passes and every wait of a caller are
// outside it.

#include <cstdint>

#include "procdefs.h"
#include "status.h"

// One manager pass (mgr_io_pass, which takes the API lock) with the wait flag (the application
// step is left out when set); when the pass found nothing to do, waits outside the lock until
// input on the read set or new work wakes it, at most MGR_IO_LONGEST_WAIT_NS
// (mgr_io_wait_input). FALSE when the pass says that I/O is to stop.
boolean yangapi_io_pass(boolean wait);

// The state step, once per pass over the watched records (session_cb_watch):
// - hello-wait (4): to conn-idle (5), ready, once the session's block is idle; to idle (2) when
//   the block is gone, closed or shutting down (7); a RESTCONF block in xrd-wait (3) that knows
//   its entry point has nothing more to wait for: it becomes idle (5) in the same step;
// - conn-idle (5): to idle (2) when the block is gone, closed or shutting down;
// - rpc-reply-wait (6): the same, and when a request of the session timed out it is deleted,
//   "\nError: request to server timed out\n" is logged and the record goes back to
//   conn-idle; nothing is delivered for it.
void qrn_update_session_states(void);
// The manager's session-closed callback: the Session of that id is marked closed and its
// engine record goes to idle (2).
void quarn_session_closed_handler(uint32_t sid);

// The engine's slots in the manager: the state step, the session-closed handler, the
// session API's dispatch of ready input (mgr_ses_process_first_ready) and the notification
// callback (engine_notification_dispatch, qrn_notif.h). Uninstalling clears a slot only while
// it holds the engine's function.
void qrn_io_install_callbacks(void);
void qrn_io_uninstall_callbacks(void);
