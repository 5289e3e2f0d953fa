// Manager start-up and clean-up, and the clean-up of a manager block: the top of the manager,
// since they run every part of it (capabilities, requests, notifications, hello, the session
// bridges, I/O and signals) and a block's clean-up frees the requests still waiting on it.
// Declared in mgr_startup.h.

#include <sys/socket.h>

#include <atomic>

#include "log.h"
#include "mgr.h"
#include "mgr_cap.h"
#include "mgr_hello.h"
#include "mgr_io.h"
#include "mgr_not.h"
#include "mgr_rpc.h"
#include "mgr_ses.h"
#include "mgr_startup.h"
#include "qmx.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "qmxmod_temp.h"
#include "val.h"

namespace {

std::atomic<bool> mgr_init_done{false};

void free_modQ(dlq_hdr_t *modQ) {
    while (!dlq_isEmpty(modQ)) {
        qmx_free_module(reinterpret_cast<qmx_module_t *>(dlq_deque(modQ)));
    }
}

// A session that ran in non-blocking mode answers "would block" to the closing calls and then
// keeps what it should free: the close runs blocking, a stalled peer bounded by a short time-out.
// A peer that reads nothing lets that time-out pass with the session still held; the socket is
// then shut, so that the sends fail at once and libssh2 lets the session go.
constexpr long SSH_CLOSE_TIMEOUT_MS = 2000;

void free_ssh(mgr_scb_t *mscb) {
    if (mscb->session != nullptr) {
        libssh2_session_set_timeout(mscb->session, SSH_CLOSE_TIMEOUT_MS);
        libssh2_session_set_blocking(mscb->session, 1);
    }
    if (mscb->channel != nullptr) {
        libssh2_channel_free(mscb->channel);
        mscb->channel = nullptr;
    }
    if (mscb->session != nullptr) {
        libssh2_session_disconnect_ex(mscb->session, SSH_DISCONNECT_BY_APPLICATION, "SSH2 session closed",
                                      "");
        if (libssh2_session_free(mscb->session) != 0) {
            if (mscb->ssh_fd >= 0) {
                shutdown(mscb->ssh_fd, SHUT_RDWR);
            }
            libssh2_session_free(mscb->session);
        }
        mscb->session = nullptr;
        mscb->ssh_fd = -1;
    }
}

void free_tls(mgr_scb_t *mscb) {
    if (mscb->ssl_bio != nullptr) {
        BIO_free_all(mscb->ssl_bio);
        mscb->ssl_bio = nullptr;
    }
    if (mscb->ssl_ctx != nullptr) {
        SSL_CTX_free(mscb->ssl_ctx);
        mscb->ssl_ctx = nullptr;
    }
}

}  // namespace

status_t manager_startup(void) {
    if (mgr_init_done) {
        log_info("\nManager Init Redo skipped...");
        return NO_ERR;
    }
    log_debug3("\nManager Init Starting...");
    mgr_init_done = true;
    mgr_reset_flags();
    status_t res = mgr_caps_init();
    if (res == NO_ERR) {
        res = mgr_rpc_init();
    }
    if (res == NO_ERR) {
        res = mgr_not_init();
    }
    if (res == NO_ERR) {
        res = mgr_hello_init();
    }
    if (res == NO_ERR) {
        mgr_ses_init();
        mgr_io_init();
        res = mgr_signal_init();
    }
    if (res == NO_ERR) {
        qmx_set_sm_enabled(TRUE);
    }
    return res;
}

void manager_shutdown(void) {
    if (!mgr_init_done) {
        return;
    }
    log_debug3("\nManager Cleanup Starting...\n");
    mgr_caps_cleanup();
    mgr_rpc_cleanup();
    mgr_not_cleanup();
    mgr_hello_cleanup();
    mgr_ses_cleanup();
    mgr_io_cleanup();
    mgr_signal_cleanup();
    mgr_reset_flags();
    mgr_init_done = false;
}

boolean manager_is_initialized(void) {
    return mgr_init_done;
}

void mgr_clean_scb(mgr_scb_t *mscb) {
    QMX_VOID_QUIET_IF_MISSING(mscb == nullptr);
    if (mscb->tempdir != nullptr && mscb->tempfile != nullptr) {
        qmxmod_free_session_tempdir(mscb->tempdir, mscb->tempfile->sidnum);
        mscb->tempfile = nullptr;
    }
    qmx_clean_list(&mscb->strlist);
    cap_clean_caplist(&mscb->caplist);
    qmx_mem_free(mscb->buffer);
    mscb->buffer = nullptr;
    qmx_mem_free(mscb->target);
    mscb->target = nullptr;
    free_ssh(mscb);
    free_tls(mscb);
    free_modQ(&mscb->temp_modQ);
    // Requests still waiting for a reply go with their session, unanswered.
    mgr_rpc_clean_requestQ(&mscb->reqQ);
    val_free_value(mscb->hello_caps);
    mscb->hello_caps = nullptr;
}

void mgr_free_scb(mgr_scb_t *mscb) {
    QMX_VOID_QUIET_IF_MISSING(mscb == nullptr);
    mgr_clean_scb(mscb);
    qmx_mem_free(mscb);
}
