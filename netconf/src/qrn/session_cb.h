#pragma once
// The engine's record of one open session: what the session API reads and writes of it (the
// manager I/O state, the manager session id, readiness, configure mode, the modules loaded
// for it, the kept reply). The manager block of the session points at it (engine_scb); the
// record never points back, so either may go first.
//
// Read and written only under the session API's process-wide lock (api_lock).

#include <atomic>
#include <cstdint>

#include "dlq.h"
#include "mgr_io.h"
#include "procdefs.h"
#include "status.h"

struct server_cb_t;
struct session_cfg_t;
struct val_value_t;

struct session_cb_t {
    dlq_hdr_t qhdr;
    server_cb_t *server_cb;      // not owned: the context the session belongs to
    mgr_io_state_t state;        // the manager I/O state the engine keeps for the session
    uint32_t mgr_sid;            // the session id of its blocks; 1000 for the default session
    session_cfg_t *session_cfg;  // the saved-session profile it was opened from; not owned
    uint32_t timeout;            // seconds; 0 none
    boolean ready;               // reached conn-idle after its start-up work
    boolean config_mode;         // in configure mode
    xmlChar *config_path;        // owned: the configure-mode path, components separated by spaces
    xmlChar *entry_point;        // owned: the configured RESTCONF entry point
    dlq_hdr_t modQ;              // qmx_module_t, owned: the modules loaded for this session
    boolean timed_out;           // the request last sent ended by its time-out
    boolean keep_reply;          // the next reply's value tree is kept
    val_value_t *kept_reply;     // owned
    // ---- added for the session constructor and the state step
    boolean profile_owned;  // session_cfg is the record's own and goes with it
    // Links the record into the state step's list while it is watched (session_cb_watch).
    dlq_hdr_t watchhdr;
};

// The manager I/O state is also read by the session API's command waits, which do not hold the
// API lock: every read and write of it that can meet such a wait goes through these two. A
// write tells the session API (its table's state_changed), whose waits sleep until then.
inline mgr_io_state_t session_cb_get_state(const session_cb_t *session_cb) {
    return std::atomic_ref<mgr_io_state_t>(const_cast<session_cb_t *>(session_cb)->state)
        .load(std::memory_order_acquire);
}
void session_cb_set_state(session_cb_t *session_cb, mgr_io_state_t state);

// A new record's time-out for its requests, in seconds.
inline constexpr uint32_t QRN_DEF_SESSION_TIMEOUT = 30;

// A record for the context in state MGR_IO_ST_INIT with the default time-out, opened from the
// profile (NULL: none; not owned); NULL when memory runs out. The context is not told: making
// it current is set_current_session, placing it in its session list session_cb_place.
session_cb_t *new_session_cb(server_cb_t *server_cb, session_cfg_t *session_cfg);
// Frees the record and what it owns, its modules and an owned profile included; takes it off
// its context's session list and the state step's list; when it is its context's current
// record, the context is left without one. NULL is ignored.
void free_session_cb(session_cb_t *session_cb);
// Places a record that has a profile in the context's session list, before the first record
// whose profile name sorts after its own; nothing when a record of the same profile name, or
// the record itself, is there already. 274 without context, record or profile.
status_t session_cb_place(server_cb_t *server_cb, session_cb_t *session_cb);

// The state step's list of records (session_cb_watch adds a record once; free_session_cb takes
// it off): the records whose manager I/O state the engine moves, so that a pass costs one visit
// per open session and nothing for the rest.
void session_cb_watch(session_cb_t *session_cb);
void session_cb_unwatch(session_cb_t *session_cb);
session_cb_t *session_cb_first_watched(void);
session_cb_t *session_cb_next_watched(const session_cb_t *session_cb);
// Replaces the configure-mode path (NULL clears it); 3 when memory runs out.
status_t session_cb_set_config_path(session_cb_t *session_cb, const xmlChar *path);

// The context's current record; NULL when none.
session_cb_t *get_current_session(const server_cb_t *server_cb);
void set_current_session(server_cb_t *server_cb, session_cb_t *session_cb);

// The kept reply: dropping it frees the value and sets the keep flag; taking it hands the
// value over (NULL when none) and clears the flag.
void session_cb_drop_kept_reply(session_cb_t *session_cb);
val_value_t *session_cb_take_kept_reply(session_cb_t *session_cb);
