#pragma once
// Schema mount on the client side: the mount points (root control blocks) that the schema
// layer made while the client's modules were loaded are matched with what the server reports
// under /schema-mounts, and autoload then runs once per reported mount point with that mount
// point's own YANG library, so that the mounted modules compile into the mount point's module
// queue, not the session's. Under the session API's lock.

#include <cstdint>

#include "procdefs.h"
#include "status.h"

struct server_cb_t;
struct session_cb_t;
struct ses_scb_t;
struct val_value_t;

// Schema-mount states of a session.
inline constexpr uint32_t QRN_SM_STATE_NONE = 0;
inline constexpr uint32_t QRN_SM_STATE_APPLIED = 1;
inline constexpr uint32_t QRN_SM_STATE_RUNNING = 2;
inline constexpr uint32_t QRN_SM_STATE_DONE = 3;

// States of a mount point (sm_rootcb_t.state).
inline constexpr uint32_t QRN_ROOT_PENDING = 1;
inline constexpr uint32_t QRN_ROOT_STARTED = 2;
inline constexpr uint32_t QRN_ROOT_FAILED = 4;

// Takes the pending mount points over and asks for /schema-mounts (command mode 19); 2001 when
// the client lacks ietf-yang-schema-mount.
status_t handle_sm_info_request(server_cb_t *server_cb, session_cb_t *session_cb);
// Reply handler of command mode 19; the reply stays the caller's.
status_t apply_one_mp_entry(server_cb_t *server_cb, session_cb_t *session_cb, ses_scb_t *scb,
                            val_value_t *reply, boolean error);
// Starts autoload for the next reported mount point: 0 when started, 2001 when none is left or
// all are done, 258 for missing arguments, 274 without manager session.
status_t start_sm_yanglib(server_cb_t *server_cb, session_cb_t *session_cb);
// The command line for the current mount point's YANG library (the caller frees it), or NULL.
xmlChar *make_sm_get_schema_cmd(session_cb_t *session_cb, boolean *sm_flag);
// Sends the request of that command line (the xget form as an XPath <get>).
status_t autoload_send_sm_yanglib(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *line);
// The mount point's YANG library from save_sm_modcap; the value stays the caller's.
status_t sm_save_modcap(server_cb_t *server_cb, session_cb_t *session_cb, ses_scb_t *scb, val_value_t *value);
void show_sm_mount_points(session_cb_t *session_cb);
