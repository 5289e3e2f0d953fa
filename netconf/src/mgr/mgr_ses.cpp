#include "mgr_ses.h"

#include <csignal>
#include <cstring>
#include <string>

#include "api-session.h"
#include "log.h"
#include "mgr_not.h"
#include "mgr_top.h"
#include "ses.h"
#include "ses_input.h"
#include "ses_msg.h"
#include "ses_msg_util.h"
#include "xml_rd.h"

namespace {

boolean ses_init_done;

// The valid Session's block; NULL for anything else, failures included. A Session that only
// the lookup's handle still holds is on its way out: when that handle goes, its blocks are
// freed, so they are not handed out.
ses_scb_t *valid_scb(const tesk::Session &session) {
    return session.data().use_count() > 1 && session.isValid() ? session.scb() : nullptr;
}

}  // namespace

status_t mgr_ses_add_session(ses_scb_t *scb) {
    try {
        return tesk::Session::_registerOwnedBlocks(scb);
    } catch (const tesk::StatusFailure &failure) {
        return failure.status();
    } catch (...) {
        return ERR_INT_UNSPECIFIED_GENERAL_ERROR;
    }
}

ses_scb_t *mgr_ses_get_scb(uint32_t sid) {
    try {
        return valid_scb(tesk::Session::lookup(sid));
    } catch (...) {
        return nullptr;
    }
}

mgr_scb_t *mgr_ses_get_mscb(ses_scb_t *scb) {
    QMX_RET_IF_MISSING(scb == nullptr, nullptr);
    return static_cast<mgr_scb_t *>(scb->mgrcb);
}

status_t mgr_ses_delete_session(uint32_t sid) {
    try {
        tesk::Session::_unregisterOwned(sid);
    } catch (...) {
        // Only a registry lock that cannot be taken lands here.
        return ERR_INT_UNSPECIFIED_GENERAL_ERROR;
    }
    return NO_ERR;
}

ses_scb_t *mgr_ses_first_outready_scb(void) {
    const ses_ready_t *entry = ses_msg_take_outready();
    return entry ? mgr_ses_get_scb(entry->sid) : nullptr;
}

uint32_t mgr_ses_fill_outready_set(pollfd *fds, uint32_t max_fds, int32_t *highest) {
    QMX_RET_IF_MISSING(fds == nullptr || highest == nullptr, 0);
    const uint32_t limit = max_fds < MGR_SES_MAX_OUTREADY ? max_fds : MGR_SES_MAX_OUTREADY;
    uint32_t count = 0;
    for (const ses_ready_t *entry = ses_msg_take_outready(); entry; entry = ses_msg_take_outready()) {
        const ses_scb_t *scb = mgr_ses_get_scb(entry->sid);
        if (!scb || scb->state > SES_ST_IN_MSG || scb->fd < 0 || count == limit) {
            continue;
        }
        bool seen = false;
        for (uint32_t i = 0; i < count && !seen; ++i) {
            seen = fds[i].fd == scb->fd;
        }
        if (!seen) {
            fds[count++] = pollfd{scb->fd, POLLOUT, 0};
            *highest = scb->fd > *highest ? scb->fd : *highest;
        }
    }
    return count;
}

ses_scb_t *mgr_ses_get_first_scb(void) {
    try {
        return valid_scb(tesk::Session::firstValid());
    } catch (...) {
        return nullptr;
    }
}

ses_scb_t *mgr_ses_get_next_scb(const ses_scb_t *scb) {
    QMX_RET_IF_MISSING(scb == nullptr, nullptr);
    try {
        return valid_scb(tesk::Session::nextValidAfter(scb->sid));
    } catch (...) {
        return nullptr;
    }
}

status_t mgr_ses_set_var_cbfn(uint32_t sid, mgr_var_cbfn_t cbfn) {
    try {
        const tesk::Session session = tesk::Session::lookup(sid);
        return session.isValid() && session.setXPathGetVarFn(cbfn) ? NO_ERR : ERR_NOT_FOUND;
    } catch (...) {
        return ERR_NOT_FOUND;
    }
}

status_t mgr_ses_set_trace_id(uint32_t sid, boolean on) {
    ses_scb_t *scb = mgr_ses_get_scb(sid);
    if (scb == nullptr) {
        return ERR_NOT_FOUND;
    }
    scb->trace_id = on;
    return NO_ERR;
}

uint32_t mgr_ses_count(void) {
    try {
        return tesk::Session::_liveBlockCount();
    } catch (...) {
        return 0;
    }
}

void mgr_ses_init(void) {
    ses_init_done = TRUE;
}

void mgr_ses_cleanup(void) {
    if (!ses_init_done) {
        return;
    }
    try {
        tesk::Session::freeAllManagerSessions();
        tesk::Session::_unregisterAllOwned();
    } catch (...) {
        log_error(
            "\nError: manager clean-up could not lock the sessions; they are left to the process's end");
    }
    ses_init_done = FALSE;
}

// ---- signals

namespace {

// The signals whose handler the host may want, in the order they are installed.
constexpr int handled_signals[] = {SIGINT, SIGHUP, SIGTERM, SIGALRM, SIGUSR2};
constexpr size_t handled_count = sizeof(handled_signals) / sizeof(handled_signals[0]);

volatile sig_atomic_t sig_pending[handled_count];
struct sigaction sig_previous[handled_count];
struct sigaction pipe_previous;
boolean sig_wanted;
boolean sig_installed;  // the handlers are in place
boolean pipe_installed;
mgr_int_cbfn_t int_cbfn;

size_t signal_slot(int signo) {
    for (size_t i = 0; i < handled_count; ++i) {
        if (handled_signals[i] == signo) {
            return i;
        }
    }
    return handled_count;
}

// Async-signal-safe: one store into the signal's flag.
void note_signal(int signo) {
    size_t slot = signal_slot(signo);
    if (slot < handled_count) {
        sig_pending[slot] = 1;
    }
}

void restore_handlers(size_t count) {
    for (size_t i = 0; i < count; ++i) {
        sigaction(handled_signals[i], &sig_previous[i], nullptr);
        sig_pending[i] = 0;
    }
}

status_t install_handlers(void) {
    struct sigaction act {};
    act.sa_handler = note_signal;
    sigemptyset(&act.sa_mask);
    for (size_t i = 0; i < handled_count; ++i) {
        sig_pending[i] = 0;
        if (sigaction(handled_signals[i], &act, &sig_previous[i]) != 0) {
            restore_handlers(i);
            return ERR_READ_FAILED;
        }
    }
    return NO_ERR;
}

}  // namespace

void mgr_signal_set_handlers_wanted(boolean wanted) {
    sig_wanted = wanted;
}

status_t mgr_signal_init(void) {
    int_cbfn = nullptr;
    if (pipe_installed) {
        return NO_ERR;
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (sigaction(SIGPIPE, &ignore, &pipe_previous) != 0) {
        return ERR_READ_FAILED;
    }
    pipe_installed = TRUE;
    if (sig_wanted) {
        status_t res = install_handlers();
        if (res != NO_ERR) {
            sigaction(SIGPIPE, &pipe_previous, nullptr);
            pipe_installed = FALSE;
            return res;
        }
        sig_installed = TRUE;
    }
    return NO_ERR;
}

void mgr_signal_cleanup(void) {
    if (sig_installed) {
        restore_handlers(handled_count);
        sig_installed = FALSE;
    }
    if (pipe_installed) {
        sigaction(SIGPIPE, &pipe_previous, nullptr);
        pipe_installed = FALSE;
    }
    int_cbfn = nullptr;
}

void mgr_signal_set_int_cbfn(mgr_int_cbfn_t cbfn) {
    int_cbfn = cbfn;
}

boolean mgr_signal_pending(int signo) {
    size_t slot = signal_slot(signo);
    return slot < handled_count && sig_pending[slot] != 0;
}

void mgr_signal_process(void) {
    for (size_t i = 0; i < handled_count; ++i) {
        if (sig_pending[i] == 0) {
            continue;
        }
        sig_pending[i] = 0;
        int signo = handled_signals[i];
        if (signo == SIGINT && int_cbfn != nullptr) {
            int_cbfn(signo);
        } else if (signo == SIGINT || signo == SIGHUP || signo == SIGTERM) {
            mgr_request_shutdown();
        } else if (signo == SIGUSR2) {
            log_trigger_rotate();
        }
    }
}

// ---- ready input

namespace {

// Points the session's XML reader at its first message; the first message makes the reader.
status_t point_reader(ses_scb_t *scb) {
    if (scb->reader != nullptr) {
        return xml_reset_reader_for_session(ses_read_cb, nullptr, scb, scb->reader);
    }
    return xml_get_reader_for_session(ses_read_cb, nullptr, scb, &scb->reader);
}

// An event stream's response head is framed before its events, but the framing reads the
// stream from then on: the head still goes to its request, the events are documents.
bool is_http_response(const ses_msg_t *msg) {
    const auto *buff = dlq_firstRec<ses_msg_buff_t>(&msg->buffQ);
    return buff != nullptr && buff->bufflen >= 5 && memcmp(buff->buff, "HTTP/", 5) == 0;
}

// The dispatch of the message's kind; TRUE when the message was consumed.
boolean dispatch_ready_msg(ses_scb_t *scb, ses_msg_t *msg) {
    const status_t res = point_reader(scb);
    const ses_protocol_t protocol = ses_get_protocol(scb);
    if ((protocol == QMX_PROTO_RESTCONF || protocol == QMX_PROTO_YANGAPI) &&
        (!scb->sse_input || is_http_response(msg))) {
        return mgr_top_dispatch_http_msg(scb, msg);
    }
    if (res != NO_ERR) {
        log_error("\nReset xmlreader failed for session");
        scb->state = SES_ST_SHUTDOWN_REQ;
        return TRUE;
    }
    if (protocol == QMX_PROTO_UDP_NOTIF) {
        log_error("\nError: message on UDP-Notif session %u dropped (%s)", scb->sid,
                  status_text(ERR_OPERATION_NOT_SUPPORTED));
        return TRUE;
    }
    if (msg->encoding == QMX_MSG_ENC_CBOR) {
        return mgr_top_dispatch_binary_msg(scb, msg);
    }
    if (msg->encoding == QMX_MSG_ENC_JSON) {
        obj_template_t *notobj = mgr_not_get_obj();
        return notobj != nullptr ? mgr_top_dispatch_json_msg(scb, msg, notobj) : TRUE;
    }
    return mgr_top_dispatch_msg(scb);
}

}  // namespace

boolean mgr_ses_process_first_ready(void) {
    ses_ready_t *ready = ses_msg_take_inready(FALSE);
    if (ready == nullptr) {
        return FALSE;
    }
    const uint32_t sid = ready->sid;
    ses_scb_t *scb = mgr_ses_get_scb(sid);
    if (scb == nullptr || scb->closed) {
        return FALSE;
    }
    if (scb->state > SES_ST_IN_MSG) {
        return TRUE;
    }
    auto *msg = dlq_firstRec<ses_msg_t>(&scb->msgQ);
    if (msg == nullptr || !msg->ready) {
        log_error("\napi-session: ready Q message not correct");
        QMX_INTERNAL_ERROR();
        return FALSE;
    }
    if (log_get_debug_level() >= LOG_DEBUG_DEBUG2) {
        const std::string heading = "Incoming msg for session " + std::to_string(sid);
        ses_msg_dump(LOG_DEBUG_DEBUG2, msg, reinterpret_cast<const xmlChar *>(heading.c_str()));
    }
    const boolean consumed = scb->mgrcb != nullptr ? dispatch_ready_msg(scb, msg) : FALSE;
    // A handler may have ended the session, and its messages with it.
    if (mgr_ses_get_scb(sid) != scb) {
        log_debug2("\napi-session: mgrses[sid] for sid: %u is already set to NULL", sid);
        return TRUE;
    }
    dlq_remove(&msg->qhdr);
    if (!consumed) {
        ses_msg_free_msg(nullptr, msg);
        return TRUE;
    }
    ses_msg_free_msg(scb, msg);
    const auto *next = dlq_firstRec<ses_msg_t>(&scb->msgQ);
    if (next != nullptr && next->ready) {
        ses_msg_make_inready(scb);
    }
    return TRUE;
}
