#pragma once
// Notifications of the engine's sessions: the handler the manager calls with each parsed
// notification (installed by the engine's I/O, qrn_io.h), the registry of per-event callbacks
// it dispatches to, and the engine's own handler of netconf-capability-change. Everything here
// runs under the API lock: the handler inside an I/O pass, registrations from start-up and
// command handlers.

#include "dlq.h"
#include "procdefs.h"
#include "status.h"

struct mgr_not_msg_t;
struct ses_scb_t;
struct session_cb_t;
struct val_value_t;

// A notification callback: the session's record, the module and name of the notification's
// event node, its eventTime text ("none" without one) and the event node.
using quarn_event_cbfn_t = void (*)(session_cb_t *session_cb, const xmlChar *module, const xmlChar *event,
                                    const xmlChar *event_time, val_value_t *content);

// One registration; the two names are owned counted copies.
struct event_cb_t {
    dlq_hdr_t qhdr;
    xmlChar *module;
    xmlChar *event;
    quarn_event_cbfn_t cbfn;
};

// Registers fn for module:event at its sorted place (module, then event name, byte order), a
// new one ahead of equal ones, so the newest runs first. 3 when memory is short (nothing
// registered); 7 while the registry is not initialised.
status_t new_event_cb(const xmlChar *module, const xmlChar *event, quarn_event_cbfn_t fn);
// Removes the first registration of that module, event and callback; nothing when none.
void remove_event_cb(const xmlChar *module, const xmlChar *event, quarn_event_cbfn_t fn);
// The next registration of module:event after start (NULL: from the head); NULL when none.
event_cb_t *find_event_cb(const xmlChar *module, const xmlChar *event, const event_cb_t *start);
void free_event_cb(event_cb_t *record);

// Creates the registry and registers the capability-change handler; a second call logs and
// keeps the registry as it is (7). From start-up.
status_t quarn_notif_init(void);
// Frees every registration; from shut-down.
void quarn_notif_cleanup(void);

// The manager's notification callback: counts the notification on its session, dispatches
// the event to the callbacks of its module and name (with the session made current meanwhile),
// hands it to the session API's Session unless the context is quiet or skips it, and in the
// plain command-line program (mode 1, no host) echoes it and keeps it in the session's queue,
// which sets *consumed. The current session is the same afterwards.
void quarn_notif_handler(ses_scb_t *scb, mgr_not_msg_t *msg, boolean *consumed);

// netconf-capability-change of a session with a saved profile: an added capability that names
// a module (a YANG identifier) and a revision (a date, or none) loads that module on the
// manager side when a file of it is on the module path; a refused name is logged escaped at
// debug, and nothing else happens.
void capability_change_handler(session_cb_t *session_cb, const xmlChar *module, const xmlChar *event,
                               const xmlChar *event_time, val_value_t *content);
