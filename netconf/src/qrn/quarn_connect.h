#pragma once
// Opening and closing the network session of an engine record: create_session_ex gathers the
// connection values from a saved session or from the last connect command, chooses transport
// and port, has the manager open the session and records the profile the session runs with;
// the connect command turns a line into those values; send_close_session ends a session.
//
// The manager's start (TCP connect, handshake, login, hello) runs with the API lock let go,
// so that other threads and the I/O pass go on meanwhile: the record stays in connect (3) or
// hello-wait (4) during it, which dispatch, the state pass, the sweep and the deletes leave
// alone.

#include <cstdint>

#include "procdefs.h"
#include "status.h"

struct obj_template_t;
struct server_cb_t;
struct session_cb_t;
struct session_cfg_t;
struct val_value_t;

// The transports and default ports connects choose.
inline constexpr uint16_t QRN_PORT_NETCONF_TCP = 2023;
inline constexpr uint16_t QRN_PORT_HTTP = 80;
inline constexpr uint16_t QRN_PORT_HTTPS = 443;
inline constexpr uint16_t QRN_PORT_NETCONF_TLS = 6513;
inline constexpr uint16_t QRN_PORT_COAP = 5683;
inline constexpr uint16_t QRN_PORT_NETCONF_SSH = 830;

// What one attempt connects with, as chosen from the profile or the parameters (exposed for
// tests of the choice; create_session_ex fills it).
struct quarn_connect_choice_t {
    uint32_t transport;  // ses_transport_t
    uint16_t port;       // 0: the transport's own default
    boolean tls;
    boolean fallback_ok;
    boolean restconf;
};

// Chooses transport, port and TLS in program mode 1: from the saved session's device when
// cfg is given (its transport honoured: 5, 6, 7, 8, 12 and 15; any other is SSH), else from the
// connect parameters (transport, protocols, ncport, ssl-fallback-ok). A port given wins;
// NETCONF over TLS never falls back.
void quarn_connect_choose(const session_cfg_t *cfg, const val_value_t *parms, boolean callhome_tls,
                          quarn_connect_choice_t *choice);

// Starts the record's session from cfg (NULL: the connect parameters); socket is an accepted
// Call Home socket or -1; *printed is set when the attempt wrote a debug line or an error.
// 258 for a missing user or server, 273 for the obsolete YANG-API protocol, the manager's
// status on failure (the record then idle).
status_t create_session_ex(server_cb_t *server_cb, session_cb_t *session_cb, session_cfg_t *cfg,
                           int32_t socket, boolean *printed);
// create_session_ex without socket; the record keeps whether it printed.
status_t connect_session_cfg(server_cb_t *server_cb, session_cb_t *session_cb, session_cfg_t *cfg);
// Connects the session named by the parameters' "session-name" with a copy of its saved session
// that takes what the line (then the engine's connect parameters) gives over it; the copy
// belongs to the record, which reconnects with it, and the saved session stays as it was. A
// name no saved session has becomes one, built from the line. 2001 without a name or for
// "default", 269 when that session is connected, 274 without connect parameters.
status_t connect_named_session(const val_value_t *parms, server_cb_t *server_cb);
// The connect command (rpc NULL: the start-up connect, from_startup set).
status_t do_connect(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                    const xmlChar *line, uint32_t parm_offset, boolean from_startup);
// do_connect as the registry's handler.
status_t do_connect_command(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                            const xmlChar *line, uint32_t parm_offset);
// Sends <close-session>; the record then waits in close-wait (8). 250 without the operation,
// 274 without a manager session, 3 out of memory.
status_t send_close_session(server_cb_t *server_cb, session_cb_t *session_cb);
