#pragma once
// A session's connected life, pass by pass: the state pass moves every record of every server
// context through its manager I/O states (hello, capability report and module checks, the
// start-up steps, time-outs, interrupts, shut-down), the replies of the engine's own requests
// advance the record's command mode, a session the peer closed is cleaned up, unconnected
// records are swept, and lost sessions reconnect when auto-reconnect is on.
//
// Everything runs inside a manager I/O pass with the API lock held, except the reconnect
// attempts: a reconnect that falls due inside a pass is started after it
// (quarn_state_after_pass), since its connect lets the lock go while it waits on the device.

#include <cstdint>

#include "procdefs.h"
#include "status.h"

struct mgr_rpc_rpy_t;
struct mgr_scb_t;
struct server_cb_t;
struct session_cb_t;
struct ses_scb_t;
struct val_value_t;

// One state pass over every record of every server context (the manager's per-pass slot).
void update_session_states(void);
// Starts a client's autoload once its schema server is connected and done with its own; a
// schema server that is gone leaves the client to go on alone.
status_t schema_server_connected(server_cb_t *server_cb, session_cb_t *client, ses_scb_t *scb);
// The reply of a request of an engine session: the record back to conn-idle once nothing is
// outstanding, the reply kept when asked (*reply taken then), and the command mode advanced;
// 4 for a command mode without a reply step.
status_t handle_auto_request_reply(server_cb_t *server_cb, session_cb_t *session_cb, ses_scb_t *scb,
                                   mgr_scb_t *mscb, val_value_t **reply, boolean error, uint32_t error_tag);
// 1 for a manager session that is not marked deleted; otherwise deletes it, runs the closed
// handler and answers 0.
uint32_t check_session_deleted(ses_scb_t *scb);
// The manager's session-closed slot.
void quarn_session_closed_handler(uint32_t sid);
// The manager's clean-up slot: with 0, deletes (or, on an API-driven context, marks conn-shut)
// the unconnected records of the default context; the default record and records whose
// connect runs stay.
void sweep_closed_sessions(int32_t arg);
// After a connection ended: the record idle with manager session id 0, then deleted, given a
// reconnect, or left idle.
void cleanup_closed_session(server_cb_t *server_cb, session_cb_t *session_cb);
status_t schedule_session_reconnect(server_cb_t *server_cb, session_cb_t *session_cb);
void cancel_session_reconnect(server_cb_t *server_cb, const xmlChar *name);
// The timer's callback: one reconnect attempt of the named session.
status_t session_auto_reconnect(const xmlChar *server_name, const xmlChar *session_name, void *cookie);
// Fires at most one due reconnect timer of the context (in every program mode); 1 when one
// fired.
uint32_t check_reconnect_timers(server_cb_t *server_cb);
void server_clear_context_reconnect(server_cb_t *server_cb);
// Run by the pass's thread after each pass, outside it: the reconnects that fell due. Takes the
// API lock only when a reconnect is scheduled.
void quarn_state_after_pass(void);

// The steps of the autoload chain and of schema mount, which the command layer installs (the
// state step sits below it): the reply to a request sent in one of the chain's command modes
// (the mode it was sent in; the reply stays the caller's), the time-out of one, the chain's start
// after the hello (with the server's YANG-library content id, or NULL), the two schema-mount
// requests of the idle steps, the mount-point report and the RESTCONF discovery's modules-state
// reply (the value stays the caller's). Without them no chain starts, a chain ends at its first
// reply or time-out, and no schema mount is asked for.
struct autoload_steps_t {
    status_t (*reply)(server_cb_t *server_cb, session_cb_t *session_cb, ses_scb_t *scb, uint32_t mode,
                      val_value_t *reply, boolean error);
    status_t (*timeout)(server_cb_t *server_cb, session_cb_t *session_cb);
    status_t (*start)(server_cb_t *server_cb, session_cb_t *session_cb, ses_scb_t *scb,
                      const xmlChar *content_id);
    status_t (*sm_info)(server_cb_t *server_cb, session_cb_t *session_cb);
    status_t (*sm_yanglib)(server_cb_t *server_cb, session_cb_t *session_cb);
    void (*show_sm)(session_cb_t *session_cb);
    status_t (*modules_state)(server_cb_t *server_cb, session_cb_t *session_cb, ses_scb_t *scb,
                              val_value_t *value, boolean error);
    // The set-up that goes on with a client's autoload once its schema server is connected.
    status_t (*resume)(server_cb_t *server_cb, session_cb_t *session_cb, ses_scb_t *scb);
};
void set_autoload_steps(const autoload_steps_t *steps);
// The installed steps; NULL before start-up.
const autoload_steps_t *get_autoload_steps(void);

// The steps of the save and lock sequences (command modes 8, 9, 10 and 15), which the command
// layer installs: the copy to startup that follows a save's commit; whether a reply in mode 8 or
// 9 answers the lock or unlock request outstanding (a user line's reply meanwhile is an
// ordinary one); that reply; the turn of a session idle in one of the lock modes (interrupt: a
// break was asked), which retries, times out or cancels; a lock or unlock request that ended
// without its reply; whether the lock time-out has passed. Without them a save ends at its
// commit and a lock sequence at its first reply.
struct save_lock_steps_t {
    status_t (*finish_save)(server_cb_t *server_cb, session_cb_t *session_cb);
    boolean (*lock_reply_expected)(session_cb_t *session_cb, mgr_scb_t *mscb);
    status_t (*lock_reply)(server_cb_t *server_cb, session_cb_t *session_cb, const val_value_t *reply,
                           boolean error, uint32_t error_tag);
    void (*lock_idle)(server_cb_t *server_cb, session_cb_t *session_cb, boolean interrupt);
    void (*lock_ended)(server_cb_t *server_cb, session_cb_t *session_cb);
    boolean (*lock_timeout_expired)(session_cb_t *session_cb);
};
void set_save_lock_steps(const save_lock_steps_t *steps);

// The steps of auto-configure and get-walk (command modes 11 and 18), which the command layer
// installs: the retrieval of running when a session with autoconfig on is connected, the quiet
// retrieval of a datastore while the session's copy is stale, a get-walk page's reply (the value
// stays the caller's) and the end of a walk whose session closed. Without them no retrieval
// starts and a walk ends at its first page.
struct config_walk_steps_t {
    status_t (*start_autoconfig_running)(server_cb_t *server_cb, session_cb_t *session_cb);
    status_t (*start_autoconfig)(server_cb_t *server_cb, session_cb_t *session_cb, uint32_t datastore);
    status_t (*getwalk_reply)(server_cb_t *server_cb, session_cb_t *session_cb, ses_scb_t *scb,
                              val_value_t *reply, boolean error);
    void (*getwalk_cleanup)(server_cb_t *server_cb, session_cb_t *session_cb);
};
void set_config_walk_steps(const config_walk_steps_t *steps);
