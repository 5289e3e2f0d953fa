#pragma once
// The engine's notification callback of the manager (mgr_not_set_callback). Runs inside an I/O
// pass, with the API lock held.

#include "procdefs.h"

struct mgr_not_msg_t;
struct ses_scb_t;

// Unless the session's server context skips the session API, hands the notification to the
// Session's session-and-value and value callbacks, then prints it into the response file and
// delivers the text to the text callbacks. The message stays the manager's. An exception from
// these steps is logged at debug and dropped.
void engine_notification_dispatch(ses_scb_t *scb, mgr_not_msg_t *msg, boolean *consumed);
