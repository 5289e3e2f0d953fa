#pragma once
// The user profiles as the sessions see them: whether a connected session uses a profile,
// replacing a profile under the sessions that point to it, the listings (a set password shown
// as "****", none as nothing), and the "user-cfg" and "users-cfg" commands. A refused action
// gives its status: not found 225, used by a saved session 274, used by a connected session
// 257, no connected session to save from 274.

#include "help_text.h"
#include "procdefs.h"
#include "status.h"
#include "user_cfg.h"

struct obj_template_t;
struct server_cb_t;
struct session_cb_t;

// True when a connected session of the context was opened with a user profile of that id;
// false at once when none is connected.
boolean user_cfg_active(server_cb_t *server_cb, const xmlChar *userid);
// Puts user (of that id, in no list) in the place of the profile of that id, re-pointing the
// saved sessions that used the old one, which is freed; without such a profile user is
// appended. While a connected session uses the id: "\nError: cannot delete user '%s' because
// it is in use.", 257, and user stays with the caller (also on any other failure).
status_t replace_user_cfg(server_cb_t *server_cb, const xmlChar *userid, user_cfg_t *user);

// One profile at the info level: brief, normal or full (key, TLS files, fallback, comment).
void show_user_cfg(server_cb_t *server_cb, const user_cfg_t *user, help_mode_t mode);
// Every profile, after the file they came from ("memory" when none was read).
void show_users(server_cb_t *server_cb, help_mode_t mode);

// The command handlers; line + len is where their parameters begin.
status_t do_user_cfg(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                     const xmlChar *line, uint32_t len);
status_t do_users_cfg(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                      const xmlChar *line, uint32_t len);
