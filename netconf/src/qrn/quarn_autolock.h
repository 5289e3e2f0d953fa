#pragma once
// get-locks and release-locks: every datastore of a NETCONF session the server lets one lock
// (running always, candidate and startup when the server has them, and those two only once running
// is held), each by its own request, a lock denied because someone else holds it tried again
// after the retry interval until all are held or the lock time-out passes; and the unlocks of what
// was taken. The session waits in command mode 8 (get-locks) or 9 (release-locks); the sequences
// move on with each reply to their own request and with the state pass's turns of the idle
// session. A get-locks that cannot finish (a fatal refusal, a failed step, its time-out) releases
// what it took when its cleanup flag is set, and always ends.

#include <cstdint>

#include "procdefs.h"
#include "status.h"

struct mgr_scb_t;
struct obj_template_t;
struct quarn_lock_cb_t;
struct server_cb_t;
struct session_cb_t;
struct val_value_t;

// The commands; their preconditions fail with 274.
status_t do_get_locks(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                      const xmlChar *line, uint32_t len);
status_t do_release_locks(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                          const xmlChar *line, uint32_t len);

// Sends <lock> or <unlock> of the record's datastore; 250 when the session's NETCONF module lacks
// the operation, 3 when memory runs out.
status_t send_lock_request(server_cb_t *server_cb, session_cb_t *session_cb, quarn_lock_cb_t *lock_cb,
                           boolean lock);
// A lock time-out is set and that many seconds passed since the sequence started.
boolean lock_timeout_expired(session_cb_t *session_cb);
// The next lock of get-locks (first: the sequence starts now); *done when nothing is left to send
// or wait for. 368 after the time-out (the locks released), 274 for a datastore the server
// refused for good.
status_t get_locks_step(server_cb_t *server_cb, session_cb_t *session_cb, boolean first, boolean *done);
status_t handle_get_locks(server_cb_t *server_cb, session_cb_t *session_cb, boolean first, boolean *done);
// The next unlock of release-locks; *done once none is left (the lock state then reset).
status_t release_locks_step(server_cb_t *server_cb, session_cb_t *session_cb, boolean first, boolean *done);
// Ends a get-locks that failed or timed out: unlocks what it took (cleanup flag set, connection
// alive), else resets the lock state.
void release_session_locks(server_cb_t *server_cb, session_cb_t *session_cb);
// Clears the whole lock state; the session takes user commands again (command mode 1).
void reset_session_locks(session_cb_t *session_cb);

// The state step's side (set_save_lock_steps): whether a reply answers the lock or unlock request
// outstanding; that reply (error_tag 0: read from the reply's rpc-error); the turn of a session
// idle in mode 8, 9 or 10; a request that ended without its reply.
boolean lock_reply_expected(session_cb_t *session_cb, mgr_scb_t *mscb);
status_t handle_lock_reply(server_cb_t *server_cb, session_cb_t *session_cb, const val_value_t *reply,
                           boolean error, uint32_t error_tag);
void lock_session_idle(server_cb_t *server_cb, session_cb_t *session_cb, boolean interrupt);
void lock_request_ended(server_cb_t *server_cb, session_cb_t *session_cb);

// Installs the save and lock steps in the state step.
void install_save_lock_steps(void);
