// Manager start-up and clean-up, and the clean-up of a manager block: the top of the manager,
// since they run every part of it (capabilities, requests, notifications, hello, the session
// bridges, I/O and signals) and a block's clean-up frees the requests still waiting on it.
// Declared in mgr_startup.h.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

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

// An SSH session on its way out: the peer gets our channel close and disconnect, and its own
// channel close is awaited for a short time-out before the session is freed. A peer that
// ignores the close would hold whoever waits for that long, so neither the API lock nor the
// thread that let the session go waits: a thread of its own closes the sessions one by one.
constexpr uint64_t SSH_CLOSE_TIMEOUT_MS = 2000;

struct ssh_close_t {
    LIBSSH2_SESSION *session;
    LIBSSH2_CHANNEL *channel;
    int fd;  // a copy of the session's socket: the session's block closes its own at once
};

// libssh2 keeps the socket number it was set up on, which the block's close frees for reuse:
// the close runs on the copy.
int copy_fd(void **abstract) {
    return static_cast<const ssh_close_t *>(*abstract)->fd;
}

ssize_t send_on_copy(libssh2_socket_t, const void *buffer, size_t length, int flags, void **abstract) {
    const ssize_t n = ::send(copy_fd(abstract), buffer, length, flags | MSG_NOSIGNAL);
    return n < 0 ? -errno : n;
}

ssize_t recv_on_copy(libssh2_socket_t, void *buffer, size_t length, int flags, void **abstract) {
    const ssize_t n = ::recv(copy_fd(abstract), buffer, length, flags);
    return n < 0 ? -errno : n;
}

uint64_t steady_ms() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Runs one non-blocking closing step until it is done or the deadline passed (tried once even
// then, so that what it sends is at least queued); its last result.
template <class Step>
int close_step(const ssh_close_t &job, uint64_t deadline, Step step) {
    for (;;) {
        const int rc = step();
        const uint64_t now = steady_ms();
        if (rc != LIBSSH2_ERROR_EAGAIN || now >= deadline) {
            return rc;
        }
        const int dirs = libssh2_session_block_directions(job.session);
        pollfd pfd{job.fd, 0, 0};
        pfd.events = static_cast<short>(((dirs & LIBSSH2_SESSION_BLOCK_INBOUND) ? POLLIN : 0) |
                                        ((dirs & LIBSSH2_SESSION_BLOCK_OUTBOUND) ? POLLOUT : 0));
        poll(&pfd, 1, static_cast<int>(deadline - now));
    }
}

// A peer that answers nothing by the deadline has the socket shut, so that libssh2's sends
// and reads fail at once and it lets the session go.
void close_ssh(const ssh_close_t &job, uint64_t deadline) {
    if (job.channel != nullptr) {
        close_step(job, deadline, [&] { return libssh2_channel_free(job.channel); });
    }
    close_step(job, deadline, [&] {
        return libssh2_session_disconnect_ex(job.session, SSH_DISCONNECT_BY_APPLICATION,
                                             "SSH2 session closed", "");
    });
    if (close_step(job, deadline, [&] { return libssh2_session_free(job.session); }) != 0) {
        shutdown(job.fd, SHUT_RDWR);
        for (int i = 0; i < 3 && libssh2_session_free(job.session) == LIBSSH2_ERROR_EAGAIN; ++i) {
        }
    }
}

class ssh_closer_t {
public:
    ~ssh_closer_t() { finish(); }

    // false when the thread cannot be started (the caller closes the session itself).
    bool add(ssh_close_t *job) {
        std::lock_guard<std::mutex> hold(mutex_);
        if (!thread_.joinable()) {
            try {
                stopping_ = false;
                thread_ = std::thread([this] { run(); });
            } catch (...) {
                return false;
            }
        }
        jobs_.push_back(job);
        wake_.notify_one();
        return true;
    }

    // Closes what is left, each session given at most the time-out from now, and ends the thread.
    void finish() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            if (!thread_.joinable()) {
                return;
            }
            stopping_ = true;
            final_deadline_ = steady_ms() + SSH_CLOSE_TIMEOUT_MS;
            wake_.notify_one();
        }
        thread_.join();
    }

private:
    void run() {
        std::unique_lock<std::mutex> hold(mutex_);
        for (;;) {
            wake_.wait(hold, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) {
                return;
            }
            ssh_close_t *job = jobs_.front();
            jobs_.pop_front();
            uint64_t deadline = steady_ms() + SSH_CLOSE_TIMEOUT_MS;
            if (stopping_ && final_deadline_ < deadline) {
                deadline = final_deadline_;
            }
            hold.unlock();
            close_ssh(*job, deadline);
            ::close(job->fd);
            delete job;
            hold.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<ssh_close_t *> jobs_;
    std::thread thread_;
    bool stopping_ = false;
    uint64_t final_deadline_ = 0;
};

ssh_closer_t &ssh_closer() {
    static ssh_closer_t closer;
    return closer;
}

// Hands the session to the closing thread; false when it cannot be (no socket, no memory, no
// thread), the session then still the caller's.
bool close_elsewhere(mgr_scb_t *mscb) {
    if (mscb->ssh_fd < 0) {
        return false;
    }
    auto *job = new (std::nothrow) ssh_close_t{mscb->session, mscb->channel, -1};
    if (job == nullptr) {
        return false;
    }
    job->fd = fcntl(mscb->ssh_fd, F_DUPFD_CLOEXEC, 0);
    if (job->fd < 0) {
        delete job;
        return false;
    }
    libssh2_session_set_blocking(mscb->session, 0);
    *libssh2_session_abstract(mscb->session) = job;
    libssh2_session_callback_set(mscb->session, LIBSSH2_CALLBACK_SEND,
                                 reinterpret_cast<void *>(send_on_copy));
    libssh2_session_callback_set(mscb->session, LIBSSH2_CALLBACK_RECV,
                                 reinterpret_cast<void *>(recv_on_copy));
    if (!ssh_closer().add(job)) {
        *libssh2_session_abstract(mscb->session) = nullptr;
        ::close(job->fd);
        delete job;
        return false;
    }
    return true;
}

void free_ssh(mgr_scb_t *mscb) {
    if (mscb->session == nullptr) {
        mscb->channel = nullptr;  // a channel lives in its session
        return;
    }
    if (!close_elsewhere(mscb)) {
        // Closed here, without waiting for the peer: its socket may then be shut.
        const ssh_close_t job{mscb->session, mscb->channel, mscb->ssh_fd};
        libssh2_session_set_blocking(mscb->session, 0);
        if (job.fd >= 0) {
            close_ssh(job, 0);
        } else {
            libssh2_session_free(mscb->session);
        }
    }
    mscb->channel = nullptr;
    mscb->session = nullptr;
    mscb->ssh_fd = -1;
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
    ssh_closer().finish();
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
