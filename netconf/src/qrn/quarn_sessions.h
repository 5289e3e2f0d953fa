#pragma once
// The saved-sessions file and the commands on saved sessions. The file is the `saved-sessions`
// container of module ravav-evu in the .conf text form: one `session` entry per saved session,
// then one `group` entry per session group. It can hold passwords, so it is written as the users
// file is: as stored, to a 0600 sibling renamed over the target. Its default path is tracked as
// saved-file kind 3.

#include <cstdint>

#include "obj.h"
#include "procdefs.h"
#include "status.h"
#include "val.h"

struct group_cfg_t;
struct server_cb_t;
struct session_cb_t;
struct session_cfg_t;

// Puts session_cfg in place of the saved session called name (freeing the old one) or appends
// it; 257 when the old one may not go (its group restricts it or its session is connected),
// session_cfg then stays with the caller.
status_t replace_session_cfg(server_cb_t *server_cb, const xmlChar *name, session_cfg_t *session_cfg);
// Prints the record at level 1 (brief), 2 (normal) or 3 (full); the password only as a mask.
void show_session_cfg(server_cb_t *server_cb, const session_cfg_t *session_cfg, uint32_t level);

// One saved session from a "session" entry (a saved device and user are shared, their fields
// in the entry read only without them); null with the status (233 for a missing required
// element, with its error line).
session_cfg_t *new_session_cfg(server_cb_t *server_cb, val_value_t *entry, status_t *res);
// One group from a "group" entry; its members that are saved sessions now belong to it. Null
// with the status (233 without a name).
group_cfg_t *new_group_cfg(server_cb_t *server_cb, const val_value_t *entry, status_t *res);
// The "session" entry (listobj) of the file for the record; null with the status.
val_value_t *session_cfg_to_val(const session_cfg_t *session_cfg, obj_template_t *listobj, status_t *res);

// Adds the sessions and groups of the file (null: the sessions-file variable) to the context.
// A session named "default" or like one in the list is skipped with an error line; the first
// session entry that cannot be read ends the sessions, but the groups are still read, and its
// status is returned after them. A file that cannot be opened is an error with mustexist, else
// 0 with nothing read. 274 without the module's container.
status_t load_sessions(server_cb_t *server_cb, const xmlChar *path, boolean mustexist);
// Writes the context's saved sessions (Call Home ones and names that are no identifiers left
// out) and groups to the file (null: the sessions-file variable). Nothing is written when an
// entry cannot be built; the default file is left alone with 2002 when another program changed
// it since the engine last read or wrote it.
status_t save_sessions(server_cb_t *server_cb, const xmlChar *path);

// The commands "session-cfg", "sessions-cfg", "session", "start-session" and "stop-session".
status_t do_session_cfg(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                        const xmlChar *line, uint32_t len);
status_t do_sessions_cfg(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                         const xmlChar *line, uint32_t len);
status_t do_session(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                    const xmlChar *line, uint32_t len);
status_t do_start_session(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                          const xmlChar *line, uint32_t len);
status_t do_stop_session(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                         const xmlChar *line, uint32_t len);
// Puts the NETCONF close that stopping a session sends into the session layer.
void install_session_closer(void);
