#pragma once
// Saving a server's configuration so that it survives a restart, as its hello allows: commit the
// candidate, copy running to startup, both, or nothing. The save and nvsave commands, the save
// configure mode runs after an edit, and the copy to startup that follows a save's commit (in
// command mode 15, when the commit's reply came without errors).
//
// Quiet (in configure mode or the auto-test's command mode 13): the notes go to debug level.

#include <cstdint>

#include "procdefs.h"
#include "status.h"

struct obj_template_t;
struct server_cb_t;
struct session_cb_t;
struct val_value_t;

// The save command: 0 also when nothing had to be saved.
status_t do_save(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                 uint32_t len);
// The nvsave command: the copy of running to startup alone; 274 when the session is not
// connected or the server has no distinct startup.
status_t do_nvsave(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                   uint32_t len);
// The save decision by the server's writable target and startup: "commit" run as a command line
// (the session then waits in command mode 15 for the copy when the server has a distinct startup),
// the copy alone, or nothing (2001). 4 without a manager session or for a target kind the hello
// never makes.
status_t do_save_ex(server_cb_t *server_cb, session_cb_t *session_cb);
// Sends <copy-config> from running to startup; 250 when the session's NETCONF module lacks it.
status_t send_copy_config_save(server_cb_t *server_cb, session_cb_t *session_cb);
// The copy that follows a save's commit, when the server has a distinct startup and the save
// switches (autonvsave, and config-autosave in configure mode) let it go.
status_t finish_save_after_commit(server_cb_t *server_cb, session_cb_t *session_cb);

// Adds <parm><datastore/></parm> (target or source of a base operation) to the operation's value;
// 250 when the input has no such parameter, 3 when memory runs out.
status_t add_datastore_parm(val_value_t *reqdata, obj_template_t *input, const char *parm,
                            const char *datastore);
