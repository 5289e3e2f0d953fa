// The session API's side of the engine's table (qrn_hooks.h) and the installation of both
// tables: the engine's replies and notifications delivered to Sessions, the Sessions its state
// step and session-closed handler look at, and the default session the facade's life holds.

#include "api-session-bridges.h"

#include <atomic>
#include <exception>
#include <vector>

#include "api-session.h"
#include "api-yangapi.h"
#include "log.h"
#include "session_cb.h"

namespace tesk {

namespace bridges {

namespace {

// The handles a pass looked up and turned out to hold last: their caller dropped the Session
// meanwhile. Freeing one inside the pass would free the blocks and the engine record the pass
// is still stepping through, so it waits for the pass's end.
std::vector<Session> &passEndHandles() {
    thread_local std::vector<Session> handles;
    return handles;
}

// Holds SESSION while the pass runs when it is the last handle of its Session.
class PassHandle {
public:
    Session session;
    PassHandle() = default;
    PassHandle(const PassHandle &) = delete;
    PassHandle &operator=(const PassHandle &) = delete;
    ~PassHandle() {
        if (session.data() && session.data().use_count() == 1) {
            try {
                passEndHandles().push_back(std::move(session));
            } catch (...) {
                // No room to keep it: it goes now, as it did before the pass kept any.
            }
        }
    }
};

void releasePassHandles() {
    std::vector<Session> handles;
    handles.swap(passEndHandles());
}

void withBlock(session_cb_t *record, qrn_block_step_t step) {
    PassHandle held;
    Session &session = held.session;
    try {
        session = Session::lookup(record->mgr_sid);
    } catch (const std::exception &) {
        step(record, nullptr);
        return;
    }
    const auto &data = session.data();
    ses_scb_t *scb = nullptr;
    if (data && !data->closed && data->scb && data->mscb && data->mscb->engine_scb == record &&
        data->scb->state < SES_ST_SHUTDOWN_REQ) {
        scb = data->scb;
    }
    step(record, scb);
}

void markClosed(uint32_t sid, qrn_closed_step_t then) {
    try {
        PassHandle held;
        held.session = Session::lookup(sid);
        const Session &session = held.session;
        if (!session.data()) {
            return;
        }
        session._markClosed();
        mgr_scb_t *mscb = session.data()->mscb;
        then(mscb ? static_cast<session_cb_t *>(mscb->engine_scb) : nullptr);
    } catch (const std::exception &) {
        log_debug("\nquarn: session %u closed without its Session", sid);
    }
}

uint32_t deliverReply(ses_scb_t *scb, val_value_t *reply, boolean error, const xmlChar *msg_id) {
    try {
        PassHandle held;
        held.session = Session::lookupByScb(scb);
        const Session &session = held.session;
        if (!session.data() || !reply) {
            return QRN_REPLY_TAKEN_NONE;
        }
        // A recorded error reply is delivered as well, so that the recording caller learns
        // that it failed.
        const bool recorded = session._recordReply(reply);
        if (recorded && !error) {
            return QRN_REPLY_TAKEN_RECORDED;
        }
        ResponseCapture capture(session, ResponseCapture::kReply);
        if (!capture.file() && !recorded) {
            return QRN_REPLY_TAKEN_NONE;
        }
        const xstring id = msg_id ? xstring(reinterpret_cast<const char *>(msg_id)) : xstring(nullptr);
        capture.deliverValue(reply, false, error != FALSE, id, false);
        return recorded ? QRN_REPLY_TAKEN_RECORDED : QRN_REPLY_TAKEN_DELIVERED;
    } catch (...) {
        log_debug("\nquarn_reply: get session failed\n");
        return QRN_REPLY_TAKEN_NONE;
    }
}

void deliverNotification(ses_scb_t *scb, val_value_t *notification) {
    try {
        PassHandle held;
        held.session = Session::lookupByScb(scb);
        const Session &session = held.session;
        if (!session.isValid()) {
            return;
        }
        session._dispatchNotificationSid(session.id(), notification);
        session._dispatchNotification(notification);
        ResponseCapture capture(session, ResponseCapture::kNotification);
        capture.deliverValue(notification, false, false, xstring(nullptr));
    } catch (...) {
        log_debug("\nquarn_notif: get session failed\n");
    }
}

status_t facadeStarted(void) {
    try {
        Session::_setHeldDefaultSession(Session::defaultSession());
        return NO_ERR;
    } catch (const StatusFailure &failure) {
        return failure.status();
    } catch (...) {
        return ERR_INT_UNSPECIFIED_GENERAL_ERROR;
    }
}

void facadeStopping(void) {
    try {
        Session::freeAllManagerSessions();
        // The default session's blocks are the engine's: they go with the facade.
        Session::_heldDefaultSession().freeEngineBlocks();
        Session::_setHeldDefaultSession(Session());
    } catch (...) {
        // Without the lock the blocks are left to the process's end.
    }
}

void stateChanged(session_cb_t *record) {
    try {
        PassHandle held;
        held.session = Session::lookup(record->mgr_sid);
        if (held.session.data()) {
            held.session._stateChanged();
        }
        // A `connect` on the default Session registers its connection under the manager's
        // session id, while the lines run on the default Session wait on the default slot.
        if (record->default_session && record->mgr_sid != kDefaultSlot) {
            PassHandle held_default;
            held_default.session = Session::lookup(kDefaultSlot);
            if (held_default.session.data()) {
                held_default.session._stateChanged();
            }
        }
    } catch (...) {
        // A record without a Session has no command waiting on it.
    }
}

void configChanged(session_cb_t *record, val_value_t *config) {
    try {
        PassHandle held;
        held.session = Session::lookup(record->mgr_sid);
        if (held.session.isValid()) {
            held.session._dispatchConfigChange(config);
        }
    } catch (...) {
        log_debug("\nquarn_notif: get session failed\n");
    }
}

Session heldDefault() {
    Session session = Session::_heldDefaultSession();
    if (!session.data()) {
        throw StatusFailure("YangAPI object not initialized", ERR_INT_WRONG_INIT_SEQUENCE);
    }
    return session;
}

void setGlobalVariable(const xstring &name, const xstring &value) {
    heldDefault().setGlobalVariable(name, value);
}

xstring getGlobalVariable(const xstring &name) {
    return heldDefault().getGlobalVariable(name);
}

constexpr qrn_session_api_t kEngineTable{
    .with_block = withBlock,
    .mark_closed = markClosed,
    .deliver_reply = deliverReply,
    .deliver_notification = deliverNotification,
    .facade_started = facadeStarted,
    .facade_stopping = facadeStopping,
    .state_changed = stateChanged,
    .set_global_variable = setGlobalVariable,
    .get_global_variable = getGlobalVariable,
    .release_pass_handles = releasePassHandles,
    .config_changed = configChanged,
};

}  // namespace

const qrn_session_api_t *engineTable() {
    return &kEngineTable;
}

}  // namespace bridges

namespace {

std::atomic<bool> bridges_installed{false};

}  // namespace

void Session::_installBridges() {
    mgr_ses_set_api(bridges::managerTable());
    qrn_set_session_api(bridges::engineTable());
    // Set before the default session is made, whose making comes back here.
    bridges_installed.store(true, std::memory_order_release);
    // A facade that came up before the tables did has no default session held yet.
    if (YangAPI::instanceOrNull() != nullptr && YangAPI::instanceOrNull()->wantsDefaultSession() &&
        !_heldDefaultSession().data()) {
        if (const status_t res = bridges::facadeStarted(); res != NO_ERR) {
            log_error("\nError: no default session for the engine (%s)", status_text(res));
        }
    }
}

void Session::_ensureBridges() {
    if (!bridges_installed.load(std::memory_order_acquire)) {
        _installBridges();
    }
}

}  // namespace tesk
