#pragma once
// The engine's notification callback of the manager (mgr_not_set_callback). Runs inside an I/O
// pass, with the API lock held.

#include "procdefs.h"
#include "status.h"

struct mgr_not_msg_t;
struct ses_scb_t;

// Unless the session's server context skips the session API, hands the notification to the
// Session's session-and-value and value callbacks, then prints it into the response file and
// delivers the text to the text callbacks. The message stays the manager's. An exception from
// these steps is logged at debug and dropped.
void engine_notification_dispatch(ses_scb_t *scb, mgr_not_msg_t *msg, boolean *consumed);

struct session_cb_t;
struct val_value_t;

// A notification callback: the session's record, the module and name of the notification's
// content node, its eventTime text ("none" without one) and the content node.
using quarn_event_cbfn_t = void (*)(session_cb_t *session_cb, const xmlChar *module, const xmlChar *event,
                                    const xmlChar *event_time, val_value_t *content);

// Registers fn for the notification module:event; the registrations stay ordered by module and
// then event name, a new one ahead of equal ones. 3 when memory is short.
status_t new_event_cb(const xmlChar *module, const xmlChar *event, quarn_event_cbfn_t fn);
// Removes the first registration of that module, event and callback.
void remove_event_cb(const xmlChar *module, const xmlChar *event, quarn_event_cbfn_t fn);
