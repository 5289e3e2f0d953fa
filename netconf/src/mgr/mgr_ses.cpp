#include "mgr_ses.h"

#include <csignal>
#include <string>

#include "def_reg.h"
#include "log.h"
#include "mgr_not.h"
#include "mgr_top.h"
#include "ses.h"
#include "ses_input.h"
#include "ses_msg.h"
#include "ses_msg_util.h"
#include "xml_rd.h"

namespace {

ses_scb_t *ses_table[MGR_SES_MAX_ID + 1];
uint32_t ses_count;
boolean ses_init_done;

}  // namespace

status_t mgr_ses_add_session(ses_scb_t *scb) {
    QMX_RET_IF_MISSING(scb == nullptr, ERR_MISSING_PARAMETER);
    if (scb->sid > MGR_SES_MAX_ID) {
        return ERR_INVALID_VALUE;
    }
    if (ses_table[scb->sid] != nullptr) {
        return ERR_DUPLICATE_ENTRY;
    }
    ses_table[scb->sid] = scb;
    ++ses_count;
    return NO_ERR;
}

ses_scb_t *mgr_ses_get_scb(uint32_t sid) {
    return sid <= MGR_SES_MAX_ID ? ses_table[sid] : nullptr;
}

mgr_scb_t *mgr_ses_get_mscb(ses_scb_t *scb) {
    QMX_RET_IF_MISSING(scb == nullptr, nullptr);
    return static_cast<mgr_scb_t *>(scb->mgrcb);
}

status_t mgr_ses_delete_session(uint32_t sid) {
    ses_scb_t *scb = mgr_ses_get_scb(sid);
    if (scb == nullptr) {
        return NO_ERR;
    }
    ses_table[sid] = nullptr;
    --ses_count;
    if (scb->fd >= 0 && def_reg_find_scb(static_cast<uint32_t>(scb->fd)) == scb) {
        def_reg_del_scb(static_cast<uint32_t>(scb->fd));
    }
    mgr_free_scb(static_cast<mgr_scb_t *>(scb->mgrcb));
    scb->mgrcb = nullptr;
    ses_free_scb(scb);
    return NO_ERR;
}

status_t mgr_ses_set_var_cbfn(uint32_t sid, mgr_var_cbfn_t cbfn) {
    ses_scb_t *scb = mgr_ses_get_scb(sid);
    if (scb == nullptr || scb->mgrcb == nullptr) {
        return ERR_NOT_FOUND;
    }
    static_cast<mgr_scb_t *>(scb->mgrcb)->getvar_fn = cbfn;
    return NO_ERR;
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
    return ses_count;
}

void mgr_ses_init(void) {
    ses_init_done = TRUE;
}

void mgr_ses_cleanup(void) {
    if (!ses_init_done) {
        return;
    }
    for (uint32_t sid = 0; sid <= MGR_SES_MAX_ID && ses_count > 0; ++sid) {
        mgr_ses_delete_session(sid);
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

// The dispatch of the message's kind; TRUE when the message was consumed.
boolean dispatch_ready_msg(ses_scb_t *scb, ses_msg_t *msg) {
    const status_t res = point_reader(scb);
    const ses_protocol_t protocol = ses_get_protocol(scb);
    if ((protocol == QMX_PROTO_RESTCONF || protocol == QMX_PROTO_YANGAPI) && !scb->sse_input) {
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
