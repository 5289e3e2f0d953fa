#pragma once
// The manager's bridges to its sessions, least layer: the map from session id to session
// control block through which the I/O pass, the hello and the engine find a session, and the
// process signals.
//
// The map is a table indexed by session id (0 to MGR_SES_MAX_ID): finding a session costs the
// same however many are open. A registered block is owned by the map, with its manager block,
// until mgr_ses_delete_session. Only the holder of the API mutex (mgr_io.h) uses it.
//
// Signals: a handler only notes that its signal came (a sig_atomic_t flag); the next I/O pass
// acts on it (mgr_signal_process), on the thread that holds the API mutex, so no callback and
// no lock ever runs in signal context. The handlers for interrupt, hang-up, terminate, alarm
// and user signal 2 are installed only when the host asked for them before manager_startup (a
// GUI keeps its own); broken pipe is always ignored while the manager runs, since the TLS
// library's socket writes would raise it. Clean-up puts every previous disposition back.

#include <cstdint>

#include "mgr.h"
#include "procdefs.h"
#include "status.h"

struct ses_scb_t;

// The highest session id a session can have: 0 internal, 1 to 10 collectors, 11 to 999
// opened sessions, 1000 the engine's default session.
inline constexpr uint32_t MGR_SES_MAX_ID = 1000;

// Registers a session under its id; the map owns it (and its manager block) from then on.
// 258 for an id above MGR_SES_MAX_ID, 224 when the id is taken, 233 without block.
status_t mgr_ses_add_session(ses_scb_t *scb);
// The block registered under the id, or NULL.
ses_scb_t *mgr_ses_get_scb(uint32_t sid);
// The manager block of a session; a NULL block is an internal error (NULL).
mgr_scb_t *mgr_ses_get_mscb(ses_scb_t *scb);
// Takes the session out of the map (and out of the socket registry when it stands there),
// frees its manager block and the session control block. 0 also when no session had the id.
status_t mgr_ses_delete_session(uint32_t sid);
// 225 when no session has the id.
status_t mgr_ses_set_var_cbfn(uint32_t sid, mgr_var_cbfn_t cbfn);
status_t mgr_ses_set_trace_id(uint32_t sid, boolean on);
// Number of registered sessions.
uint32_t mgr_ses_count(void);
// Marks the bridges initialised; the cleanup deletes every session still registered.
void mgr_ses_init(void);
void mgr_ses_cleanup(void);

// ---- signals

// Runs on the I/O thread with the API mutex held, for the interrupt signal (2).
using mgr_int_cbfn_t = void (*)(int signo);

// Whether manager_startup installs the handlers of signals 2, 1, 15, 14 and 12; asked by the
// host before manager_startup (off unless asked).
void mgr_signal_set_handlers_wanted(boolean wanted);
// Once: broken pipe ignored, and the handlers when wanted, keeping every previous disposition;
// clears the interrupt callback. 240 (with the previous dispositions back) when the system
// refuses one.
status_t mgr_signal_init(void);
// Puts the previous dispositions back and clears the interrupt callback.
void mgr_signal_cleanup(void);
void mgr_signal_set_int_cbfn(mgr_int_cbfn_t cbfn);
// True while the signal (2, 1, 15, 14 or 12) came and was not yet acted on.
boolean mgr_signal_pending(int signo);
// Acts on every signal that came since the last call: interrupt calls the interrupt callback,
// or without one requests shutdown like hang-up and terminate; user signal 2 asks the log to
// rotate its files on its next write; alarm does nothing. Run by each I/O pass.
void mgr_signal_process(void);

// ---- ready input

// Dispatches the first complete incoming message of any session (the ready slot of the I/O
// pass, mgr_io.h): the session's XML reader is pointed at it and it goes to the dispatch of
// its kind (mgr_top.h): HTTP responses of RESTCONF and YANG-API sessions (not event streams)
// to the HTTP handler, binary ones are logged, JSON ones go to the value handlers with the
// notification object, XML ones to the handler of their top element. A consumed message is
// freed back into its session, whose next ready message is queued again; one a handler did
// not consume is freed outright; nothing is touched when the handler ended the session. A
// reader that cannot be pointed at a NETCONF message asks for the session's shutdown (7); a
// message of a UDP-Notif session is dropped with 273 logged. FALSE when no message was ready
// or its session is gone or closed (also when the first queued message is not complete:
// logged, internal error); TRUE otherwise, also for a session shutting down, whose message
// is left alone.
boolean mgr_ses_process_first_ready(void);
