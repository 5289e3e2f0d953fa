#pragma once
// The engine's side of the manager's I/O: one pass as the engine runs it (the facade's I/O
// thread runs them, api-yangapi.h), and the callbacks the engine installs in the manager's
// slots (mgr_io.h): the state pass, the session-closed handler and the sweep of closed
// records (quarn_state.h).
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
// (mgr_io_wait_input). A reconnect that fell due in the pass is started between the two, on
// this thread (quarn_state_after_pass). FALSE when the pass says that I/O is to stop.
boolean yangapi_io_pass(boolean wait);

// The engine's slots in the manager: the state pass, the session-closed handler, the sweep,
// the session API's dispatch of ready input (mgr_ses_process_first_ready) and the notification
// callback (quarn_notif_handler, quarn_notif.h). Uninstalling clears a slot only while
// it holds the engine's function.
void qrn_io_install_callbacks(void);
void qrn_io_uninstall_callbacks(void);
