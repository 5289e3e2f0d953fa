#pragma once
// Saved sessions: a session name bound to one device and one user, with the session's start
// commands, variables, event handlers, comment and the reconnect and close state the engine keeps
// for it. A server context keeps its saved sessions in its saved-session list, unless the
// context is in zazov_mode: then the engine record owns the profile of a session the session
// API opened.
//
// A saved session either shares a device or user profile of its context's lists or owns a
// record built for it alone; which one is fixed when the record is built and kept in the owned
// flags, so freeing never has to guess from names. Passwords stay in the user record as given,
// since the device needs them; they are never written to a log line.

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"
#include "status.h"

struct device_cfg_t;
struct group_cfg_t;
struct server_cb_t;
struct user_cfg_t;

struct session_cfg_t {
    dlq_hdr_t qhdr;
    xmlChar *name;         // unique in the list; never "default" there
    device_cfg_t *device;  // a saved device profile (shared) or this session's own
    user_cfg_t *user;      // a saved user profile (shared) or this session's own
    dlq_hdr_t rawlineQ;    // rawline_t: the start commands, run after connecting
    group_cfg_t *group;    // not owned: the group the session belongs to, or null
    uint32_t timeout;      // seconds
    boolean callhome;      // made for a Call Home connection; never written to the file
    uint32_t reconnect_timer_id;
    uint32_t reconnect_count;
    boolean reconnect_wanted;
    boolean reconnect_scheduled;
    boolean shutdown_sent;
    boolean close_session_sent;
    xmlChar *comment;
    // The session's own variables (qmx_var_t), owned; the run stack reads them while the session
    // is current and use-session-vars is on.
    dlq_hdr_t varQ;
    // Started while a test suite ran its setup, so that the suite's clean-up closes it.
    boolean test_setup_started;
    boolean callhome_created;
    // Event-handler configurations cloned from the saved event handlers. Nothing fills it until
    // saved event handlers exist, so it stays empty.
    dlq_hdr_t event_handlerQ;
    // ---- kept beside the fields above: whether the device and user records are this session's
    // own (freed with it) or profiles of the context's lists (left to them).
    boolean device_owned;
    boolean user_owned;
};

// Replacing a saved session and showing one look at session records and groups: quarn_sessions.h.

// A zeroed record with empty queues, or null when memory is short.
session_cfg_t *malloc_session_cfg(void);
// Takes the record out of the list it is in, then frees it with what it owns (its own device and
// user records, never shared profiles nor the group); null is ignored.
void free_session_cfg(session_cfg_t *session_cfg);
// free_session_cfg for a queue walker.
void free_session_cfg_cb(void *session_cfg);

// A new record named name (null: "default") with its own user record (user id name, login
// user, the password or none, the key and TLS files, the fallback flag) when user is given and
// its own device record (server, port, protocol bits, entry point) when server is given. The
// time-out is the timeout configuration variable's. Null with 3 when memory runs out, with the
// profile's status when one cannot be made.
session_cfg_t *make_session_cfg(const xmlChar *name, const xmlChar *server, const xmlChar *user,
                                const xmlChar *password, const xmlChar *public_key,
                                const xmlChar *private_key, boolean fallback_ok,
                                const xmlChar *ssl_certificate, const xmlChar *ssl_key,
                                const xmlChar *ssl_trust_store, uint16_t port, uint16_t protocols,
                                const xmlChar *entry_point, status_t *res);
// A Call Home record: its own device record for the peer address, the given saved user profile
// shared. Null with the status on failure.
session_cfg_t *make_callhome_session_cfg(const xmlChar *name, const xmlChar *address, user_cfg_t *user,
                                         uint16_t port, uint16_t protocols, const xmlChar *entry_point,
                                         status_t *res);
// A record that shares the given profiles; 228 for a name that is not a valid identifier, 233
// for a missing profile, 3 when memory runs out.
session_cfg_t *make_session_cfg_from_profiles(const xmlChar *name, device_cfg_t *device, user_cfg_t *user,
                                              const xmlChar *comment, status_t *res);
// A copy of source named newname (null: the source's name). The new name becomes an alias of the
// source's context; the copy shares that context's profiles with the source's user id and device
// name when they exist and owns copies named after the new session otherwise. Event handlers,
// the Call Home flag and the time-out are copied. Null with the status on failure (18 for an
// unexpected exception while aliasing).
session_cfg_t *clone_session_cfg(const xmlChar *newname, const session_cfg_t *source, status_t *res);

// Unlinks and frees the record.
void remove_session_cfg(session_cfg_t *session_cfg);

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

// Whether the session's device and user are saved profiles rather than its own records.
boolean session_cfg_saved_device(const session_cfg_t *session_cfg);
boolean session_cfg_saved_user(const session_cfg_t *session_cfg);

// "<userid>-callhome-<n>" for the first n from 1 to 1023 that no saved session is called; a new
// counted text the caller frees, or null (a warning when all are taken).
xmlChar *get_callhome_session_name(server_cb_t *server_cb, const xmlChar *userid);
