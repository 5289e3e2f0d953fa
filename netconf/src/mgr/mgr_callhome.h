#pragma once
// The Call Home listener: with Call Home the device opens the TCP connection to us. Two
// listening sockets, one for NETCONF over SSH and one for NETCONF over TLS, sit in the I/O
// pass's read set (mgr_io.h); when one is readable the pass accepts the connection here and
// gives the new socket, the peer's address and the transport kind to the handler the client
// engine installed, which builds the session on it.
//
// Process-wide state, used only under the API mutex: start and stop are called by the engine,
// accepting runs inside an I/O pass on the thread that runs it, and the hand-over to the
// handler follows on that thread once the pass let the mutex go.

#include <cstdint>

#include "procdefs.h"
#include "status.h"

// The transport a connection came for, by the listener that took it.
enum mgr_callhome_kind_t : uint32_t {
    MGR_CALLHOME_SSH = 1,
    MGR_CALLHOME_TLS = 2,
};

// Default ports the engine listens on unless configured otherwise.
inline constexpr uint16_t MGR_CALLHOME_SSH_PORT = 4334;
inline constexpr uint16_t MGR_CALLHOME_TLS_PORT = 4335;

// Longest listen address kept.
inline constexpr uint32_t MGR_CALLHOME_ADDR_MAX = 127;

// Takes an accepted connection: the new socket, the peer's address (dotted IPv4, an IPv4 peer
// of a dual-stack listener included, or IPv6 text), the kind (mgr_callhome_kind_t). TRUE when
// the handler took the socket (it is then the handler's); FALSE has the socket closed. A
// handler that gave the socket to a Session answers TRUE even when the Session's set-up
// failed: the Session's blocks close it. A handler that logged sets *logged.
using mgr_callhome_handler_t = boolean (*)(int32_t fd, const char *peer, uint32_t kind, boolean *logged);

// Starts listening on the address (at most 127 characters kept; "0.0.0.0" is one dual-stack
// socket on "::" where IPv6 works): the SSH socket, then the TLS socket, each with a backlog
// of 1, both then in the read set and given to the pass as its Call Home sockets.
// - 7 when already started; a failed start counts as started until mgr_callhome_stop.
// - 258 for a port 0 or an address that is not IPv4 or IPv6 text; a bind's system error; 274
//   when a listen fails. Every socket made is closed again.
status_t mgr_callhome_start(const char *address, uint16_t ssh_port, uint16_t tls_port);

// Closes both listening sockets (out of the read set first), turns Call Home off in the pass
// and forgets the address and the handler (a new start takes a handler of its own); nothing
// unless started.
void mgr_callhome_stop(void);

// Installs the handler; ignored unless started (a handler set before start is not kept).
void mgr_callhome_set_handler(mgr_callhome_handler_t handler);
// The engine's name of mgr_callhome_set_handler.
void mgr_callhome_set_accept_fn(mgr_callhome_handler_t handler);

// Run by the I/O pass for a readable listening socket. Without the accepting mark or a
// handler the connection is left pending (FALSE), and so it is from the accept until its
// handler returned, in passes that the handler itself runs (a Session waiting for its hello)
// or that other threads run: one handler at a time, never re-entered. Otherwise it is accepted
// and kept, with its peer and kind, for mgr_callhome_hand_over; TRUE. An address family other
// than IPv4 and IPv6, or a socket that is neither listener, has the new socket closed (FALSE).
// Every line logged sets *logged; a NULL logged is an internal error (FALSE).
boolean mgr_callhome_accept(int32_t fd, boolean *logged);

// Run by the pass that accepted, without the API mutex: gives the kept connection to the
// handler, which may wait on the device for as long as its connect time-out, with no other
// session waiting for it. TRUE when the handler took the socket; otherwise it is closed. FALSE
// when none is kept (a stop since the accept closed it). Sets *logged; a NULL logged is an
// internal error (FALSE).
boolean mgr_callhome_hand_over(boolean *logged);

// The state, for the engine's status and for tests.
boolean mgr_callhome_started(void);
// The listening sockets, -1 when none.
int32_t mgr_callhome_ssh_fd(void);
int32_t mgr_callhome_tls_fd(void);
// The listen address given to the last start ("" when stopped).
const char *mgr_callhome_address(void);
