#pragma once
// What a device that called becomes, and the Call Home commands. The manager hands an accepted
// connection to accept_callhome after its I/O pass let the API lock go (mgr_callhome.h):
// accept_callhome takes the lock for the engine's records, lets it go again while it resolves
// saved device names and while the session's set-up waits on the device, and starts either the
// saved session whose device has the peer's address or a session of a Call Home user. A user
// attempt works on its own copy of the user's profile: the saved profile and its file never
// change because a device called.

#include <cstdint>

#include "procdefs.h"
#include "status.h"

struct obj_template_t;
struct server_cb_t;
struct session_cb_t;
struct session_cfg_t;
struct user_cfg_t;

// The manager's handler (mgr_callhome_handler_t): the connection is set up on a thread of its
// own, so that the I/O passes go on while it waits on the device; TRUE when that thread took
// the socket (it closes it when no session started), FALSE when none could be started.
boolean accept_callhome(int32_t fd, const char *peer, uint32_t kind, boolean *logged);
// Installs accept_callhome and the wait for its threads with the listener (start-up).
void install_callhome_accept(void);

// A session for a saved configuration on the socket: 274 without user or device, 269 when its
// record cannot be made or is connected already; the connect's status otherwise.
status_t connect_callhome_session_cfg(server_cb_t *server_cb, session_cfg_t *cfg, int32_t fd, uint32_t kind,
                                      boolean *logged);
// A session for a user profile on the socket: a new Call Home configuration "<userid>-callhome-N"
// for the peer's address with a copy of the profile, appended to the saved list (never
// written); 269 without a free name or record. The configuration is removed again on failure.
status_t connect_callhome_session_user(server_cb_t *server_cb, const char *peer, const user_cfg_t *user,
                                       int32_t fd, uint32_t kind, boolean *logged);

// The Call Home report: enabled, active with the sockets, and (level above 1) the users and the
// connected Call Home sessions, at info level.
void show_callhome(server_cb_t *server_cb, uint32_t level);

// The callhome-server and callhome-user commands.
status_t do_callhome_server(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                            const xmlChar *line, uint32_t len);
status_t do_callhome_user(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                          const xmlChar *line, uint32_t len);
