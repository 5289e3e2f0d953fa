#pragma once
// Terminal messages: the "term-msg" event a device sends for the people at its terminals.

#include "procdefs.h"
#include "status.h"

struct session_cb_t;
struct val_value_t;

inline constexpr const char *QRN_TERM_MSG_MODULE = "zuvoriduz-ezad-udu";

// Loads the message's module and registers the event's handler; 7 when already registered.
status_t register_term_msg_handler(void);
void unregister_term_msg_handler(void);
boolean term_msg_handler_registered(void);
// The event's "data" text as "\n%s\n" at the write level, unless the session turned messages
// off; a message without it is reported at info level.
void term_msg_event_cb(session_cb_t *session_cb, const val_value_t *event);
