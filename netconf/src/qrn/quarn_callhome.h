#pragma once
// Call Home of the engine: the listener of a server context over the manager's (mgr_callhome.h),
// its configured and active address and ports, the Call Home users with the addresses at which
// each failed, and the status. The context's fields hold the state (server_cb.h); the
// manager's listener is the process's, so only the default context runs one.
//
// What an accepted connection becomes (a saved session or a user's Call Home session) is the
// command layer's: it installs its accept handler here (set_callhome_accept_handler), and each
// start hands that handler to the manager.

#include <cstdint>

#include "dlq.h"
#include "mgr_callhome.h"
#include "procdefs.h"
#include "status.h"

struct server_cb_t;

// One address at which a Call Home user's login failed.
struct callhome_failed_addr_t {
    dlq_hdr_t qhdr;
    xmlChar *address;  // owned
};

// A Call Home user: the id of a saved user profile and the addresses it failed at.
struct callhome_user_t {
    dlq_hdr_t qhdr;
    xmlChar *userid;         // owned
    dlq_hdr_t failed_addrQ;  // callhome_failed_addr_t, owned
};

// The user name to log in with for a Call Home peer's address; NULL for none (the engine then
// chooses).
using quarn_callhome_user_select_t = const char *(*)(const char *address);

// The command layer's handler of an accepted connection; given to the manager at each start.
void set_callhome_accept_handler(mgr_callhome_handler_t handler);
mgr_callhome_handler_t get_callhome_accept_handler(void);
// The command layer's wait for the connections its handler still sets up, run by
// callhome_cleanup with the API lock held.
void set_callhome_drain_fn(void (*drain)(void));

// Starts the listener on the address and ports given, or the configured ones for NULL and 0
// ("0.0.0.0", 4334 and 4335 when unset): "Call Home server started OK" at info level, the active
// flag, address and ports set. The manager's status on failure (7 while one runs).
status_t do_start_callhome_server(server_cb_t *server_cb, const char *address = nullptr,
                                  uint16_t ssh_port = 0, uint16_t tls_port = 0);
// Start-up and the facade: the listener with the configured values when Call Home is enabled;
// 0 otherwise.
status_t start_callhome_server_if_enabled(server_cb_t *server_cb);
// The callhome-server command's start: enables Call Home; a running listener is restarted only
// with restart_ok ("Call Home server is running, cannot restart", 274 without).
status_t start_callhome_server(server_cb_t *server_cb, const char *address, uint16_t ssh_port,
                               uint16_t tls_port, boolean restart_ok);
// Stops the listener when it runs ("Call Home server stopped OK").
void stop_callhome_server(server_cb_t *server_cb);
// After callhome-enabled changed: off stops the listener; on starts a stopped one with the
// configured values; a running one is left as it is.
status_t callhome_config_changed(server_cb_t *server_cb);
// Stops the listener and frees every Call Home user (shut-down).
void callhome_cleanup(server_cb_t *server_cb);

// Adds a Call Home user at the end: 224 when it is there already, 3 when memory runs out, 274
// for a missing argument.
status_t new_callhome_user(server_cb_t *server_cb, const xmlChar *userid);
// Removes one: 225 when it is not there.
status_t remove_callhome_user(server_cb_t *server_cb, const xmlChar *userid);
// Frees the record with its failed addresses; it must be in no list. NULL is ignored.
void free_callhome_user(callhome_user_t *user);
callhome_user_t *find_callhome_user(server_cb_t *server_cb, const xmlChar *userid);
callhome_user_t *first_callhome_user(server_cb_t *server_cb);
callhome_user_t *next_callhome_user(callhome_user_t *user);
uint32_t count_callhome_users(server_cb_t *server_cb);
// Whether the user failed at that address before, and noting that it did (3 when memory runs
// out).
boolean callhome_user_failed_at(const callhome_user_t *user, const char *address);
status_t callhome_user_add_failed(callhome_user_t *user, const char *address);

// The process-wide user-select function (NULL: none).
void set_callhome_user_select_fn(quarn_callhome_user_select_t select);
quarn_callhome_user_select_t callhome_get_user_select(void);

// ---- the facade's names, on the default context
void callhome_configure(const char *address, uint16_t ssh_port, uint16_t tls_port);
void callhome_set_enabled(boolean enabled);
boolean callhome_enabled(void);
// The facade's own handler, told of each connection that became a session (after the engine
// took it; its answer is not used).
void callhome_set_accept_fn(mgr_callhome_handler_t handler);
mgr_callhome_handler_t callhome_get_client_fn(void);
void callhome_set_user_select(quarn_callhome_user_select_t select);
// The number of Call Home users of the default context, and the id at that place (NULL past
// the last).
uint32_t callhome_user_count(void);
const char *callhome_user(uint32_t index);
