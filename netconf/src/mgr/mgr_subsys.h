#pragma once
// The local-server connector: finds the maker's server process on this host (through its
// subsystem information file, or at the host and port it is given), connects a TCP socket to
// it and sends the one-line qmx-connect greeting that the server admits a client by. The
// voz-ovu transport of the session API uses it. Each connect makes its own record and frees it
// before returning; the socket is handed out only when every step succeeded.
//
// The information file lies in a folder that other users may write (by default the shared
// "/tmp"), so it is believed only when it is a regular file, not a link, owned by this user or
// by root and writable by nobody else. Its first line names the host and port.
//
// Trace output goes only to the record's trace file (subsys_parse_args), one flushed line at a
// time; level 1 shows errors and warnings, 2 and above also the debug lines.

#include <cstdint>
#include <cstdio>

#include "procdefs.h"
#include "status.h"

inline constexpr uint32_t SUBSYS_MSGBUFF_SIZE = 32000;
// The port of a voz-ovu connect made with port 0.
inline constexpr uint32_t SUBSYS_DEF_QMX_PORT = 2023;
// The longest SRID of a server map line.
inline constexpr uint32_t SUBSYS_MAX_SRID = 64;
// The longest name of an information file, without its folder.
inline constexpr uint32_t SUBSYS_MAX_INFO_NAME = 70;
// The longest host of an information file is one less.
inline constexpr uint32_t SUBSYS_MAX_HOST = 64;

// The protocol a trace banner names; anything else is NETCONF.
enum subsys_protocol_t : int32_t {
    SUBSYS_PROTO_NETCONF = 0,
    SUBSYS_PROTO_YANGAPI = 2,
    SUBSYS_PROTO_CLI = 3,
    SUBSYS_PROTO_RESTCONF = 6,
};

// The two forms of the greeting.
enum subsys_greeting_t : uint32_t {
    SUBSYS_GREETING_CLI = 0,      // transport netconf-cli, protocol cli
    SUBSYS_GREETING_VOZ_OVU = 1,  // protocol netconf, transport netconf-voz-ovu, with the port
};

// One connect, zero-filled at creation (socket -1).
struct subsys_cb_t {
    const char *user;         // not owned: the user the greeting names
    const char *server_host;  // not owned: the host of a voz-ovu connect
    uint32_t server_port;     // the port of a voz-ovu connect
    char *server_map_fname;   // owned: the server map file; not read while NULL
    char *srid;               // owned: the server id the map gave
    char *client_addr;        // owned: the address the greeting names
    char *port_str;           // owned: the port part of the client's connection
    char *server_addr;        // owned: the server address part of the client's connection
    int sock;                 // the connected socket, -1 when none; closed with the record
    boolean connected;
    boolean nonblock_wanted;  // switch the socket to non-blocking once connected
    boolean nonblock_set;
    boolean qmx_mode;  // voz-ovu: connect straight to server_host and server_port
    int32_t protocol;  // subsys_protocol_t, for the trace banner only
    int32_t trace_level;
    FILE *trace_fp;  // owned
    char msgbuff[SUBSYS_MSGBUFF_SIZE];
};

// A zero-filled record with socket -1; NULL when memory runs out.
subsys_cb_t *new_subsys_cb(void);
// Frees the owned texts, closes the trace file and a socket the record still holds, then frees
// the record. NULL is ignored.
void free_subsys_cb(subsys_cb_t *cb);

// Connects as the environment says (subsys_get_env, init_subsys) and sends the CLI greeting.
// *sock is -1 first and gets the socket only on success.
status_t connect_local_netconf(int *sock);
// The same for the given user, with client address "127.0.0.1" and port text "8000" (3 when
// these cannot be copied).
status_t connect_local_cli(int *sock, const char *user);
// Connects to host and port (2023 for 0) and sends the voz-ovu greeting announcing that port.
status_t connect_local_tcp_qmx(int *sock, const char *user, const char *host, uint32_t port);

// User from USER ("user" when unset); client address, server address and port text from
// SSH_CONNECTION ("127.0.0.1 40000 127.0.0.1 830" when unset). 258 for a connection text
// without a space or without a port after its last space, 233 or 3 when a copy fails.
status_t subsys_get_env(subsys_cb_t *cb);
// In voz-ovu mode connect_tcp_qmx to the record's host and port. Otherwise the server map
// (any status but 0 and 2001 is returned), then the information file, named with the SRID when
// the map gave one: 273 when it does not exist, 267 when it is not to be trusted (not a regular
// file of this user or root, writable by group or others, or a link), 258 when its first line
// is not "host:port" longer than 10 characters with a port from 1 to 65534, 100 when it
// cannot be opened, 101 without a first line, 106 for a host of 64 characters or more or a name
// longer than 70 characters; then connect_tcp_qmx to that host and port.
status_t init_subsys(subsys_cb_t *cb);
// Looks the client's server address and port up in the server map file: 2001 when the file,
// the address or the port text is missing; 100 when it cannot be opened (267 when it is not to
// be trusted); 258 for a line that has not three fields or a matching line whose SRID is not 1
// to 64 characters. The first matching line stores its SRID; 0 also when none matched.
status_t server_map_read(subsys_cb_t *cb);
// Resolves host (any family, stream) and connects to each address in turn, each at most the
// library's TCP connect time-out: 0 with cb->sock set, 316 when the name does not resolve, 315
// when no address connected.
status_t connect_tcp_qmx(subsys_cb_t *cb, const char *host, uint32_t port);
// Sends the CLI greeting on the record's socket; the status of the send, 258 (nothing sent) when
// the user or the client address holds a control character. connect_local_tcp_qmx refuses the
// same way.
status_t send_qmx_connect_cli(subsys_cb_t *cb);
// Trace options: "-filename"/"-f" FILE (level 1 when it was 0), "-trace"/"-t" LEVEL,
// "-protocol"/"-p" restapi, cli or restconf; other words are skipped one at a time. With a
// trace level the file is opened for appending, created 0600 and not through a link (by
// default a new "subsys-err.XXXXXX" made by mkstemp in the per-user temporary folder), and gets
// the banner of the protocol. 258 for a level that is not a decimal number, 100 when the file cannot be
// opened.
status_t subsys_parse_args(subsys_cb_t *cb, int argc, char *const argv[]);

// Writes the greeting into buf (at most size - 1 bytes and a NUL, cut off when it does not fit)
// and returns its length: the XML declaration, the qmx-connect element with the namespace of
// tesk-qmx, version 1, user, address, the connection magic (mgr_conn_settings.h) and, in the
// voz-ovu form, port; then "]]>]]>". Attribute texts are escaped as XML needs; the callers
// refuse texts with control characters before (subsys_attr_text_ok).
// True when text (NULL counts as empty) has no control character (below 0x20, or DEL) and can
// stand as a greeting attribute.
bool subsys_attr_text_ok(const char *text);
uint32_t subsys_format_greeting(char *buf, uint32_t size, subsys_greeting_t form, const char *user,
                                const char *address, uint32_t port);
