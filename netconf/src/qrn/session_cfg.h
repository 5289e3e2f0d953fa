#pragma once
// Saved-session profiles: what one session was opened with, as the engine keeps it (a name,
// the user and device profiles built from the connect values, the session's time-out). A
// server context keeps the profiles of its sessions in its saved-session list, unless the
// context is in zazov_mode: then the engine record owns its profile alone.
//
// The password is copied into the user profile, since the device needs it; it is never
// written to a log line.

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"
#include "status.h"

struct device_cfg_t;
struct server_cb_t;
struct user_cfg_t;

struct session_cfg_t {
    dlq_hdr_t qhdr;
    xmlChar *name;         // the profile name; orders the context's session list
    user_cfg_t *user;      // owned; null when the session had no user name
    device_cfg_t *device;  // owned; null when the session had no target
    uint32_t timeout;      // seconds; 0: none configured
    boolean callhome;      // made for a Call Home connection
    // Started while a test suite ran its setup, so that the suite's clean-up closes it.
    boolean test_setup_started;
    // The session's own variables (qmx_var_t), owned; the run stack reads them while the session
    // is current and use-session-vars is on.
    dlq_hdr_t varQ;
};

// A new profile named name, with a user profile (user id name, login user, the password or
// none, the key and TLS files, the fallback flag) when user is given, and a device profile
// (server, port, protocol bits, extra as its comment) when server is given. Null with 233
// without name, with 3 when memory runs out.
session_cfg_t *make_session_cfg(const xmlChar *name, const xmlChar *server, const xmlChar *user,
                                const xmlChar *password, const xmlChar *public_key,
                                const xmlChar *private_key, boolean fallback_ok,
                                const xmlChar *ssl_certificate, const xmlChar *ssl_key,
                                const xmlChar *ssl_trust_store, uint16_t port, uint16_t protocols,
                                const xmlChar *extra, status_t *res);
// Takes the profile out of the list it is in, then frees it with its user and device profiles;
// null is ignored.
void free_session_cfg(session_cfg_t *session_cfg);

// Appends the profile to the context's saved-session list; 274 for a missing argument.
status_t add_session_cfg(server_cb_t *server_cb, session_cfg_t *session_cfg);
// The context's saved-session list; null at the end.
session_cfg_t *first_session_cfg(server_cb_t *server_cb);
session_cfg_t *next_session_cfg(session_cfg_t *session_cfg);
// The saved session of exactly that name; null for a null name or context.
session_cfg_t *find_session_cfg(server_cb_t *server_cb, const xmlChar *name);
// The first saved session whose device's server address is the address: the same text, or,
// for a server name that is no IPv4 literal, the text of the first address the resolver gives
// for it (IPv4 or IPv6). Null without context or address.
session_cfg_t *find_session_cfg_by_address(server_cb_t *server_cb, const xmlChar *address);
