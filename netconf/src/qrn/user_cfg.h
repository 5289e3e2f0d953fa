#pragma once
// User profiles: the credentials the engine logs in with (login name, password or none, SSH
// key files, TLS client files). The profiles of a server context live in its user list,
// unique by user id, and in the saved-users file between runs (user_cfg_file.h). A password
// is kept as given, since it is sent to the device, and is never written to a log line.

#include "dlq.h"
#include "procdefs.h"
#include "status.h"

struct device_cfg_t;
struct server_cb_t;
struct session_cfg_t;

struct user_cfg_t {
    dlq_hdr_t qhdr;
    xmlChar *userid;  // profile name, unique in the list
    xmlChar *user;    // login name sent to the device
    boolean no_password;
    xmlChar *password;  // null when no_password is set
    xmlChar *public_key;
    xmlChar *private_key;
    // A TLS connection may fall back to plain TCP. Off unless the profile says so: the
    // fallback sends the session, password included, in clear.
    boolean ssl_fallback_ok;
    xmlChar *ssl_certificate;
    xmlChar *ssl_key;
    xmlChar *ssl_trust_store;
    xmlChar *comment;
    boolean internal;  // added by the session API for Call Home; never saved
};

// A zeroed profile, or null when memory is short.
user_cfg_t *malloc_user_cfg(void);
// A new profile with copies of the texts given (password, files and comment may be null).
// Without userid or user: null with 233; a failed copy: null with 3.
user_cfg_t *make_user_cfg(const xmlChar *userid, const xmlChar *user, boolean no_password,
                          const xmlChar *password, const xmlChar *public_key, const xmlChar *private_key,
                          boolean ssl_fallback_ok, const xmlChar *ssl_certificate, const xmlChar *ssl_key,
                          const xmlChar *ssl_trust_store, const xmlChar *comment, status_t *res);
// make_user_cfg without a comment, as the session API and the saved sessions make them.
user_cfg_t *make_user_cfg_no_comment(const xmlChar *userid, const xmlChar *user, boolean no_password,
                                     const xmlChar *password, const xmlChar *public_key,
                                     const xmlChar *private_key, boolean ssl_fallback_ok,
                                     const xmlChar *ssl_certificate, const xmlChar *ssl_key,
                                     const xmlChar *ssl_trust_store, status_t *res);
// A copy of user under userid (null: the user's own id, or "default" when it has none), every
// field but internal. Null with the status on failure.
user_cfg_t *new_user_cfg_clone(const user_cfg_t *user, const xmlChar *userid, status_t *res);
// Frees the texts and the record; null is ignored. The profile must not be in a list.
void free_user_cfg(user_cfg_t *user);

// The profile of that user id in the context's list, or null.
user_cfg_t *find_user_cfg(server_cb_t *server_cb, const xmlChar *userid);
// Appends the profile: 224 when its user id is taken (the profile stays with the caller), 274
// for a missing argument, 3 when out of memory.
status_t add_user_cfg(server_cb_t *server_cb, user_cfg_t *user);
user_cfg_t *first_user_cfg(server_cb_t *server_cb);
user_cfg_t *next_user_cfg(user_cfg_t *user);
// Whether a saved session of the context points to a user profile of that id.
boolean user_cfg_in_use(server_cb_t *server_cb, const xmlChar *userid);
// Unlinks and frees the profile of that id (none: nothing to do, 0). A profile a saved session
// points to stays: "\nError: cannot delete user '%s' because it is in use." and 274.
status_t delete_user_cfg(server_cb_t *server_cb, const xmlChar *userid);
// Puts user in the place of the profile old in the context's list and frees old; the saved
// sessions that pointed to old point to user. user must have old's id and be in no list.
// 3 and nothing changed when memory runs out.
status_t user_cfg_swap(server_cb_t *server_cb, user_cfg_t *old, user_cfg_t *user);

// The saved session for a user and a device profile: named name, or without one the userid,
// "-to-" and the device's name, which becomes an alias of the context. A saved session of that
// name is returned as it is; otherwise a new one for the pair is appended to the context's
// saved sessions and returned. Null with 274 when the alias cannot be made, with the status of
// a failed build otherwise.
session_cfg_t *session_cfg_for_user_device(server_cb_t *server_cb, user_cfg_t *user, device_cfg_t *device,
                                           const xmlChar *name, status_t *res);
