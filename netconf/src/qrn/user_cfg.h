#pragma once
// User profiles: the credentials the engine logs in with (login name, password or none, SSH
// key files, TLS client files). The profiles of a server context live in its user list,
// unique by user id, and in the saved-users file between runs (user_cfg_file.h). A password
// is kept as given, since it is sent to the device, and is never written to a log line.

#include "dlq.h"
#include "procdefs.h"
#include "status.h"

struct server_cb_t;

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
// Frees the texts and the record; null is ignored. The profile must not be in a list.
void free_user_cfg(user_cfg_t *user);

// The profile of that user id in the context's list, or null.
user_cfg_t *find_user_cfg(server_cb_t *server_cb, const xmlChar *userid);
// Appends the profile: 224 when its user id is taken (the profile stays with the caller), 274
// for a missing argument, 3 when out of memory.
status_t add_user_cfg(server_cb_t *server_cb, user_cfg_t *user);
user_cfg_t *first_user_cfg(server_cb_t *server_cb);
user_cfg_t *next_user_cfg(user_cfg_t *user);
