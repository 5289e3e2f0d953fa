#pragma once
// Call Home of the engine, least form: the listener of the default context over the
// manager's (mgr_callhome.h), its configured address and ports, and the names of the users a
// Call Home connect may log in as. The listener's state is the process's: there is one
// manager.

#include <cstdint>

#include "mgr_callhome.h"
#include "procdefs.h"
#include "status.h"

struct server_cb_t;

// The user name to log in with for a Call Home peer's address; NULL for the first user.
using quarn_callhome_user_select_t = const char *(*)(const char *address);

// The configured listener: the address (NULL keeps "0.0.0.0"), ports (0 keeps 4334 and
// 4335), whether it is to run, the accept handler and the user-select hook.
void callhome_configure(const char *address, uint16_t ssh_port, uint16_t tls_port);
void callhome_set_enabled(boolean enabled);
boolean callhome_enabled(void);
void callhome_set_accept_fn(mgr_callhome_handler_t handler);
void callhome_set_user_select(quarn_callhome_user_select_t select);
quarn_callhome_user_select_t callhome_get_user_select(void);

// Starts the listener when Call Home is enabled; 0 when it is not.
status_t start_callhome_server_if_enabled(server_cb_t *server_cb);
// Starts the listener on the configured address and ports and installs the accept handler.
status_t do_start_callhome_server(server_cb_t *server_cb);
// Stops the listener; nothing when none runs.
void stop_callhome_server(server_cb_t *server_cb);
// A changed address, port or switch: a running listener is restarted with it, or stopped.
status_t callhome_config_changed(server_cb_t *server_cb);
// Stops the listener and forgets the users, the configuration and the hooks.
void callhome_cleanup(server_cb_t *server_cb);
// Adds a Call Home user name; 224 when it is there already, 3 when memory runs out.
status_t new_callhome_user(server_cb_t *server_cb, const xmlChar *name);
// The number of Call Home users, and the user at that place (NULL past the last).
uint32_t callhome_user_count(void);
const char *callhome_user(uint32_t index);
