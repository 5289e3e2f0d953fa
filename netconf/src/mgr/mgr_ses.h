#pragma once
// The manager's bridges to its sessions, and the process signals.
//
// Sessions belong to the session API, which sits above the manager: its registry maps a
// session id to a Session, whose shared data owns the session control block and the manager
// block. The bridges let the manager's procedural code and the engine work with ids and blocks:
// they look a Session up, hand out its blocks only while it is valid (connected), delete it,
// start one for the engine, and turn the session API's exceptions back into statuses. The
// manager never names the session API: the session API installs its side of the bridges as a
// table of plain functions (mgr_ses_set_api) when it starts. Without a table no session exists
// for the manager: lookups and iteration answer NULL, counts 0, a delete 0 and a callback 225;
// adding, starting and resolving answer 7 (wrong start-up order), reads 0 bytes, writes 274.
//
// Blocks the manager made itself are entered with mgr_ses_add_session as owned entries: they
// stay until mgr_ses_delete_session, which frees them with their socket's registrations.
// Called by the holder of the API mutex (mgr_io.h) or with the registry's own mutex.
//
// Signals: a handler only notes that its signal came (a sig_atomic_t flag); the next I/O pass
// acts on it (mgr_signal_process), on the thread that holds the API mutex, so no callback and
// no lock ever runs in signal context. The handlers for interrupt, hang-up, terminate, alarm
// and user signal 2 are installed only when the host asked for them before manager_startup (a
// GUI keeps its own); broken pipe is always ignored while the manager runs, since the TLS
// library's socket writes would raise it. Clean-up puts every previous disposition back.

#include <poll.h>
#include <sys/types.h>

#include <cstdint>

#include "mgr.h"
#include "procdefs.h"
#include "ses.h"
#include "status.h"
#include "xpath.h"

struct qmxmod_temp_progcb_t;
struct session_cb_t;
struct val_value_t;

// The session API's side of the bridges. Each entry has the contract of the bridge that calls
// it (below); none may throw. get_scb, first_scb and next_scb hand out only a block that stays
// when their own handle on the Session goes.
struct mgr_ses_api_t {
    status_t (*add_session)(ses_scb_t *scb);
    ses_scb_t *(*get_scb)(uint32_t sid);
    status_t (*delete_session)(uint32_t sid);
    ses_scb_t *(*first_scb)(void);
    ses_scb_t *(*next_scb)(uint32_t sid);
    status_t (*set_var_cbfn)(uint32_t sid, mgr_var_cbfn_t cbfn);
    uint32_t (*count)(void);
    // The manager's clean-up: the manager state of every session freed, the owned ones dropped.
    void (*free_all)(void);
    boolean (*process_first_ready)(void);
    status_t (*start_session)(const xmlChar *username, const xmlChar *password, const xmlChar *pubkeyfile,
                              const xmlChar *privkeyfile, boolean fallback_ok, const xmlChar *ssl_certfile,
                              const xmlChar *ssl_keyfile, const xmlChar *ssl_trustfile, const xmlChar *target,
                              uint16_t port, uint32_t transport, uint32_t encoding,
                              qmxmod_temp_progcb_t *tempdir, uint32_t *retsid, mgr_var_cbfn_t getvar_fn,
                              val_value_t *connect_parms, uint16_t protocols, session_cb_t *session_cb,
                              boolean direct, boolean pubkey_choice, int32_t callhome_fd, ses_scb_t **retscb);
    status_t (*resolve_address)(const char *address, int32_t *family);
    ssize_t (*ssh_read)(ses_scb_t *scb, char *buf, size_t len, boolean *retry);
    status_t (*ssh_write)(ses_scb_t *scb);
    ssize_t (*tls_read)(ses_scb_t *scb, char *buf, size_t len, boolean *retry);
    status_t (*tls_write)(ses_scb_t *scb);
};

// Installs the table (kept, not copied; NULL takes it out). The one installed now, or NULL.
void mgr_ses_set_api(const mgr_ses_api_t *api);
const mgr_ses_api_t *mgr_ses_get_api(void);

// The highest session id a session can have: 0 internal, 1 to 10 collectors, 11 to 999
// opened sessions, 1000 the engine's default session.
inline constexpr uint32_t MGR_SES_MAX_ID = 1000;

// The most output sockets one fill collects.
inline constexpr uint32_t MGR_SES_MAX_OUTREADY = 64;

// Enters blocks the manager made (the manager block hung on the session control block) as an
// owned session under the block's sid; a manager block without engine record gets one of its
// own in conn-idle, so the session counts as connected. 258 for an id above MGR_SES_MAX_ID, 224
// when the id is taken, 233 without block.
status_t mgr_ses_add_session(ses_scb_t *scb);
// The block of the valid Session of that id; NULL when there is none, it is closed or not
// connected, or the lookup fails (no engine facade).
ses_scb_t *mgr_ses_get_scb(uint32_t sid);
// The manager block of a session; a NULL block is an internal error (NULL).
mgr_scb_t *mgr_ses_get_mscb(ses_scb_t *scb);
// Drops the registry's owning reference to the Session of that id; the Session goes when
// nothing else holds it. 0 also when no session had the id.
status_t mgr_ses_delete_session(uint32_t sid);
// The block of the first entry taken off the output-ready queue when its Session is valid;
// NULL when the queue is empty or the Session is gone.
ses_scb_t *mgr_ses_first_outready_scb(void);
// Empties the output-ready queue into fds (POLLOUT), one entry per socket of a valid session
// in a state up to in-msg, without duplicates, at most min(max_fds, MGR_SES_MAX_OUTREADY);
// raises *highest to the highest socket. The number of entries written.
uint32_t mgr_ses_fill_outready_set(pollfd *fds, uint32_t max_fds, int32_t *highest);
// The valid Sessions in slot order from 1, below shutdown-requested: the first one's block,
// and the one after the given block's session id; NULL at the end.
ses_scb_t *mgr_ses_get_first_scb(void);
ses_scb_t *mgr_ses_get_next_scb(const ses_scb_t *scb);
// 225 when no valid Session has the id.
status_t mgr_ses_set_var_cbfn(uint32_t sid, mgr_var_cbfn_t cbfn);
status_t mgr_ses_set_trace_id(uint32_t sid, boolean on);
// Number of registered sessions that still have their blocks.
uint32_t mgr_ses_count(void);
// Marks the bridges initialised; the clean-up frees the manager state of every session still
// registered and drops the owned ones.
void mgr_ses_init(void);
void mgr_ses_cleanup(void);

// The engine's connect: a GenericSessionFactory of user name, target, port and transport
// "ssh", then the rest in order, marked engine-owned; a NULL file name is an empty path; a Call
// Home descriptor below 0 means none. On success the Session's id and block are stored. A
// StatusFailure gives its status, any other failure 18.
status_t mgr_ses_start_session(const xmlChar *username, const xmlChar *password, const xmlChar *pubkeyfile,
                               const xmlChar *privkeyfile, boolean fallback_ok, const xmlChar *ssl_certfile,
                               const xmlChar *ssl_keyfile, const xmlChar *ssl_trustfile,
                               const xmlChar *target, uint16_t port, uint32_t transport, uint32_t encoding,
                               qmxmod_temp_progcb_t *tempdir, uint32_t *retsid, mgr_var_cbfn_t getvar_fn,
                               val_value_t *connect_parms, uint16_t protocols, session_cb_t *session_cb,
                               boolean direct, boolean pubkey_choice, int32_t callhome_fd,
                               ses_scb_t **retscb);
// The address family of an address text (AF_INET or AF_INET6); 316 otherwise.
status_t mgr_ses_resolve_address(const char *address, int32_t *family);
// The transports' read and write functions: a read answers 0 bytes on any failure, a write
// 274 for a failure that is not a StatusFailure.
ssize_t mgr_ses_ssh_read(ses_scb_t *scb, char *buf, size_t len, boolean *retry);
status_t mgr_ses_ssh_write(ses_scb_t *scb);
ssize_t mgr_ses_tls_read(ses_scb_t *scb, char *buf, size_t len, boolean *retry);
status_t mgr_ses_tls_write(ses_scb_t *scb);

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

// The bridge over the session API's dispatch of ready input, its failures logged: it
// dispatches the first complete incoming message of any session (the ready slot of the I/O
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
// is left alone. FALSE without the session API's table.
boolean mgr_ses_process_first_ready(void);
