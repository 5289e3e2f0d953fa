#pragma once
// What the engine asks of the session API above it, as a table of plain functions that the
// session API installs when it starts (the engine never names a Session). The engine's reply,
// notification and state callbacks run inside an I/O pass with the API lock held, and so do
// the entries they call. Without a table nobody above takes anything: replies and notifications
// are not delivered, a record's state step sees no block, a closed session has no Session to
// mark, and the facade starts and stops without a default session.

#include <cstdint>

#include "api-string.h"
#include "procdefs.h"
#include "status.h"

struct session_cb_t;
struct ses_scb_t;
struct val_value_t;

// The state step of one record, given the block of the record's session: the block only while
// its Session is live, not closed, its manager block names this record and it is below
// shutdown-requested; NULL otherwise.
using qrn_block_step_t = void (*)(session_cb_t *record, ses_scb_t *scb);
// What follows when a session closed: its engine record (NULL when its blocks name none).
using qrn_closed_step_t = void (*)(session_cb_t *record);

// What became of a reply offered to a Session (deliver_reply).
inline constexpr uint32_t QRN_REPLY_TAKEN_NONE = 0;       // no Session with a response file
inline constexpr uint32_t QRN_REPLY_TAKEN_RECORDED = 1;   // kept as the Session's reply object
inline constexpr uint32_t QRN_REPLY_TAKEN_DELIVERED = 2;  // printed into the response file

// None of the entries throws, except the two variable entries, which pass on the session
// API's failures unchanged.
struct qrn_session_api_t {
    // Runs step once with the block of the record's session (or NULL); the Session is held
    // meanwhile, so that the record stays while step looks at it.
    void (*with_block)(session_cb_t *record, qrn_block_step_t step);
    // Marks the Session of that id closed and runs then with its engine record, the Session held
    // meanwhile; nothing when no Session has the id.
    void (*mark_closed)(uint32_t sid, qrn_closed_step_t then);
    // A reply to a request the engine sent, offered to the session's Session: recorded by a
    // Session that records replies (an error then also delivered, with its flag), else printed
    // into the Session's response file and delivered with its error flag and message-id (NULL
    // when none). QRN_REPLY_TAKEN_* says which; a reply not taken is the engine's to print. The
    // value stays the caller's.
    uint32_t (*deliver_reply)(ses_scb_t *scb, val_value_t *reply, boolean error, const xmlChar *msg_id);
    // A notification, to the valid Session's session-and-value, value and text callbacks. The
    // value stays the caller's.
    void (*deliver_notification)(ses_scb_t *scb, val_value_t *notification);
    // The facade is up: the default session is made over its record and held. A status of its
    // failure otherwise.
    status_t (*facade_started)(void);
    // The facade goes: the manager state of every session is freed, then the default session's
    // blocks, and the default session is let go.
    void (*facade_stopping)(void);
    // The record's manager I/O state was just written (session_cb_set_state): the waits of its
    // Session's command wake. NULL: nobody waits.
    void (*state_changed)(session_cb_t *record);
    // The engine's $$ variable of that name written and read through the default session
    // (the facade's configuration variables).
    void (*set_global_variable)(const tesk::xstring &name, const tesk::xstring &value);
    tesk::xstring (*get_global_variable)(const tesk::xstring &name);
    // The end of an I/O pass: the Sessions whose last handle the pass held go now.
    void (*release_pass_handles)(void);
    // The record's new copy of the server's configuration, to its Session's configuration-change
    // callbacks. The value stays the caller's. NULL: nobody follows the configuration.
    void (*config_changed)(session_cb_t *record, val_value_t *config);
};

// Installs the table (kept, not copied; NULL takes it out). The one installed now, or NULL.
void qrn_set_session_api(const qrn_session_api_t *api);
const qrn_session_api_t *qrn_get_session_api(void);
