#pragma once
// A Session's connection steps below the protocol, as procedural steps on its blocks: the
// address family of a target, TCP connects over IPv4 and IPv6 with the NETCONF port rules, a
// plain TCP connection through an OpenSSL connect BIO, the adoption of a socket that Call Home
// or the local-server connector (mgr_subsys.h) connected, and the two greetings some servers
// expect before the hello: the "tcp" header line and the voz-ovu qmx-connect element.
//
// The Session members of api-session.h that carry these names check the Session and forward
// here. Every connect leaves the connected socket in the block's fd, in the manager's read set
// (mgr_io.h) and in non-blocking mode. A failed connect attempt closes its socket and takes it
// out of the read set; a further attempt always opens a fresh socket. Callers hold the API
// lock.

#include <cstdint>

#include "mgr.h"
#include "ses.h"
#include "status.h"

struct hostent;

// A Call Home descriptor meaning none; every descriptor from 0 up is a connected socket.
inline constexpr int32_t CONN_NO_CALLHOME = -2;

// The variants of the local-server connector a direct-mode session uses.
enum conn_local_t : uint32_t {
    CONN_LOCAL_NETCONF = 0,  // connect_local_netconf: as the environment says
    CONN_LOCAL_USER = 1,     // connect_local_cli with the session's user name
    CONN_LOCAL_QMX = 2,      // connect_local_tcp_qmx with the session's user, target and port
};

// Switches the socket to non-blocking mode; the fcntl result (-1 on failure).
int conn_set_nonblocking(int fd);

// AF_INET or AF_INET6 in *family: the family of the first result of looking the address up.
// 316 when the look-up fails or gives another family (logged as errors), 233 without argument.
status_t conn_resolve_family(const char *address, int32_t *family);

// IPv4 to the host entry's first address. A Call Home descriptor (0 or above) is adopted
// instead. A port is tried once; port 0 tries the NETCONF port (830) and then, on a fresh
// socket and after a warning, its fall-back (22) (mgr_conn_settings.h). 269 when no socket can
// be opened, 315 when no connect succeeded, 316 for a host entry without an IPv4 address.
status_t conn_tcp_connect(ses_scb_t *scb, const hostent *host, uint16_t port, int32_t callhome_fd);
// IPv6 to each address the target resolves to, in order, with the same port rules: port 0
// tries 830 then 22 on one address, and 22 alone on the addresses after it once both failed.
// 316 when the target does not resolve, 269 when no socket can be opened, 315 when no address
// connected.
status_t conn_tcp6_connect(ses_scb_t *scb, const char *target, uint16_t port, int32_t callhome_fd);
// Plain TCP through a connect BIO to "host:port" ("[host]:port" for an IPv6 target), waiting
// at most the library's TCP connect time-out. The BIO goes into the manager block's TLS slot
// and the session gets the protocol. 315 without manager block or when the connect fails; the
// status of setting the protocol.
status_t conn_raw_tcp_connect(ses_scb_t *scb, mgr_scb_t *mscb, const char *target, uint16_t port,
                              ses_protocol_t protocol);
// Direct mode: adopts the Call Home descriptor (0 or above), else connects through the
// local-server connector variant (its status on failure). The session then speaks zo-vizid
// (shell flag).
status_t conn_local_connect(ses_scb_t *scb, conn_local_t kind, int32_t callhome_fd, uint16_t port);

// Writes the "tcp" header line "[user;10.0.0.0/10000;tcp;0;0;;home;;]" and a line feed as
// one message: user "none" without one, home "/tmp" without one. 258, before anything is
// written, for a user name or home folder that could end the line or add a field (";", "[",
// "]" or any control character), 274 when the output failed.
status_t conn_tcp_header_line(ses_scb_t *scb, const char *username);
// Writes the voz-ovu qmx-connect greeting (address "0.0.0.0", the given port) as one
// message. 258 (nothing written) for a user name with a control character; 3 when its buffer
// cannot be had (an empty message is sent); 274 when the output failed.
status_t conn_voz_ovu_setup(ses_scb_t *scb, const char *username, uint16_t port);
