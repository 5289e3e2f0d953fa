// NETCONF over SSH for a Session: on the socket the TCP transport connected (or a Call Home
// listener accepted), a libssh2 session whose host key must be the one recorded for the
// server (mgr_known_hosts.h), a login by public key and then by password, one "session"
// channel with the "netconf" subsystem, and the non-blocking read and write functions the
// protocol block calls.
//
// libssh2 is used only under the API lock, so one thread at a time. Passwords and pass
// phrases never reach the log.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "api-session-out.h"
#include "api-session.h"
#include "dlq.h"
#include "log.h"
#include "mgr_io.h"
#include "mgr_known_hosts.h"
#include "qmx_file.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "qmxmod_futil.h"
#include "ses_msg.h"
#include "ses_msg_out.h"
#include "session_cb.h"

// The calls below are those of libssh2 1.9 and 1.10 (no newer API).
static_assert(LIBSSH2_VERSION_NUM >= 0x010900, "libssh2 1.9 or later is needed");

namespace tesk {

namespace {

constexpr int SSH_WINDOW_SIZE = 0x200000;
constexpr int SSH_MAX_PACKET = 0x8000;
constexpr int SSH_TRACE_MASK = 0x1fe;
// The longest single wait on the socket during the set-up, so that the deadline is looked at.
constexpr int SETUP_POLL_MS = 100;
constexpr uint32_t DEFAULT_SETUP_SECONDS = 600;

// The reason a failed public-key or password login is logged with.
const char *auth_reason(int code, bool publickey, bool havePassword) {
    switch (code) {
        case LIBSSH2_ERROR_TIMEOUT:
            return publickey ? "libssh2 socket timeout" : "libssh2 general error";
        case LIBSSH2_ERROR_PUBLICKEY_UNVERIFIED:
            return publickey ? "libssh2 username/public key invalid" : "libssh2 general error";
        case LIBSSH2_ERROR_AUTHENTICATION_FAILED:
            return publickey ? "libssh2 username/public key invalid" : "libssh2 username/password invalid";
        case LIBSSH2_ERROR_FILE:
            if (!publickey) {
                return "libssh2 general error";
            }
            return havePassword ? "libssh2 key file not found or not authorized in .ssh/authorized_hosts"
                                : "libssh2 password file needed";
        case LIBSSH2_ERROR_PASSWORD_EXPIRED:
            return publickey ? "libssh2 general error" : "libssh2 password expired";
        case LIBSSH2_ERROR_SOCKET_SEND:
            return "libssh2 unable to send data on socket";
        case LIBSSH2_ERROR_ALLOC:
            return "libssh2 internal memory error";
        default:
            return "libssh2 general error";
    }
}

// libssh2's last error as " (code:message)", appended to the line logged at info.
void log_last_error(LIBSSH2_SESSION *session) {
    char *msg = nullptr;
    const int code = libssh2_session_last_error(session, &msg, nullptr, 0);
    log_info_append(" (%d:%s)", code, (msg != nullptr && *msg != '\0') ? msg : "--");
}

bool method_offered(const char *list, const char *method) {
    const size_t len = std::strlen(method);
    for (const char *p = list; (p = std::strstr(p, method)) != nullptr; p += len) {
        const bool starts = p == list || p[-1] == ',';
        const bool ends = p[len] == '\0' || p[len] == ',';
        if (starts && ends) {
            return true;
        }
    }
    return false;
}

// What the set-up steps wait on: the session, its socket and the connect deadline.
struct setup_t {
    LIBSSH2_SESSION *session;
    int fd;
    uint64_t deadline;
};

uint64_t steady_ms() {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// Runs a non-blocking libssh2 set-up step until it stops answering "would block", waiting on
// the socket in the directions libssh2 is blocked on. Past the connect deadline (steady
// milliseconds) it gives LIBSSH2_ERROR_TIMEOUT: the handshake, the login and the channel share
// one deadline, so a server that answers slowly at each step cannot stretch it.
template <class Step>
int run_step(LIBSSH2_SESSION *session, int fd, uint64_t deadline, Step step) {
    for (;;) {
        const int rc = step();
        if (rc != LIBSSH2_ERROR_EAGAIN) {
            return rc;
        }
        const uint64_t now = steady_ms();
        if (now >= deadline) {
            return LIBSSH2_ERROR_TIMEOUT;
        }
        const int dirs = libssh2_session_block_directions(session);
        pollfd pfd{fd, 0, 0};
        pfd.events = static_cast<short>(((dirs & LIBSSH2_SESSION_BLOCK_INBOUND) ? POLLIN : 0) |
                                        ((dirs & LIBSSH2_SESSION_BLOCK_OUTBOUND) ? POLLOUT : 0));
        const uint64_t left = deadline - now;
        poll(&pfd, 1, static_cast<int>(left < SETUP_POLL_MS ? left : SETUP_POLL_MS));
    }
}

// The key file name expanded ($HOME and the like, made absolute); NULL with *res set (274
// when the expansion gives no status).
xmlChar *expand_key(const char *kind, const char *name, status_t *res) {
    *res = NO_ERR;
    xmlChar *expanded = qmx_get_source(to_xml(name), res);
    if (expanded == nullptr) {
        *res = *res != NO_ERR ? *res : ERR_OPERATION_FAILED;
        log_error("\nError: expand %s key '%s' failed (%s)", kind, name, status_text(*res));
    }
    return expanded;
}

// The outcome of the public-key step: logged in, failed for good, or on to the password.
enum class key_step { done, failed, next };

// Adds one reason to the refusal text the constructor's exception carries.
void add_refusal(std::string *refusal, const std::string &reason) {
    if (!refusal->empty()) {
        refusal->append("; ");
    }
    refusal->append(reason);
}

// Tries the expanded key files; *res carries a failure of the expansion, *refusal why a key
// was not used.
key_step try_key_files(const setup_t &setup, const char *user, const char *password, const char *pub,
                       const char *priv, bool choice, status_t *res, std::string *refusal) {
    const auto missing = [choice, res, refusal](const char *kind, const char *name) {
        add_refusal(refusal, std::string(kind) + " key '" + name + "' not found or not a file");
        if (!choice) {
            log_error("\nError: %s key '%s' not found or not a file", kind, name);
            *res = ERR_AUTHENTICATION_FAILED;
            return key_step::failed;
        }
        log_debug2("\napi-session: %s key '%s' not found or not a file", kind, name);
        return key_step::next;
    };
    xmlChar *pubx = expand_key("public", pub, res);
    if (pubx == nullptr) {
        return key_step::failed;
    }
    if (!qmxmod_test_filespec(pubx)) {
        qmx_mem_free(pubx);
        return missing("public", pub);
    }
    xmlChar *privx = expand_key("private", priv, res);
    if (privx == nullptr) {
        qmx_mem_free(pubx);
        return key_step::failed;
    }
    key_step step = key_step::next;
    if (!qmxmod_test_filespec(privx)) {
        step = missing("private", priv);
    } else {
        log_debug2("\nAttempting publickey authentication for user %s\n public: %s\n private %s\n", user,
                   to_char(pubx), to_char(privx));
        const int rc = run_step(setup.session, setup.fd, setup.deadline, [&] {
            return libssh2_userauth_publickey_fromfile_ex(setup.session, user,
                                                          static_cast<unsigned>(std::strlen(user)),
                                                          to_char(pubx), to_char(privx), password);
        });
        if (rc == 0) {
            log_debug2("\napi-session: public key login succeeded");
            step = key_step::done;
        } else {
            const char *reason = auth_reason(rc, true, password != nullptr);
            log_info("\napi-session: SSH2 publickey authentication failed:\n  %s\n  key file was '%s'\n",
                     reason, pub);
            add_refusal(refusal, std::string("public key '") + pub + "' refused (" + reason + ")");
            *res = ERR_AUTHENTICATION_FAILED;
            step = password != nullptr ? key_step::next : key_step::failed;
        }
    }
    qmx_mem_free(privx);
    qmx_mem_free(pubx);
    return step;
}

status_t try_password(const setup_t &setup, const char *user, const char *password, const char *methods,
                      std::string *refusal) {
    if (!method_offered(methods, "password")) {
        log_info("\napi-session: Password authentication not enabled on SSH server");
        add_refusal(refusal, "password authentication not enabled on the server");
        return ERR_AUTHENTICATION_FAILED;
    }
    const int rc = run_step(setup.session, setup.fd, setup.deadline, [&] {
        return libssh2_userauth_password_ex(setup.session, user, static_cast<unsigned>(std::strlen(user)),
                                            password, static_cast<unsigned>(std::strlen(password)), nullptr);
    });
    if (rc != 0) {
        const char *reason = auth_reason(rc, false, true);
        log_info("\napi-session: SSH2 password authentication failed: %s", reason);
        add_refusal(refusal, std::string("password refused (") + reason + ")");
        return ERR_AUTHENTICATION_FAILED;
    }
    log_debug2("\napi-session: password login succeeded");
    return NO_ERR;
}

// The port the socket is connected to (the TCP transport may have fallen back from 830 to
// 22), else the block's peer port. A device that called home connects from a port of its
// own choosing, new each time: its key is kept under the block's peer port (the factory's,
// 830 by default), so that a changed key is seen on the next call as on the next dial.
uint16_t connected_port(const ses_scb_t *scb) {
    if (scb->callhome) {
        return scb->peerport;
    }
    sockaddr_storage addr{};
    socklen_t len = sizeof(addr);
    if (getpeername(scb->fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0) {
        if (addr.ss_family == AF_INET) {
            return ntohs(reinterpret_cast<const sockaddr_in *>(&addr)->sin_port);
        }
        if (addr.ss_family == AF_INET6) {
            return ntohs(reinterpret_cast<const sockaddr_in6 *>(&addr)->sin6_port);
        }
    }
    return scb->peerport;
}

// Starts the head buffer's write, its bytes logged at debug3.
status_t start_buffer(ses_scb_t *scb, mgr_scb_t *mscb, ses_msg_buff_t *buff) {
    const status_t res = out_start_buffer(scb, mscb, buff);
    if (res == NO_ERR && log_get_debug_level() >= LOG_DEBUG_DEBUG3) {
        log_debug3("\napi-session: SSH channel write on session %u:\n", scb->sid);
        const uint64_t count = mscb->wr_end - mscb->wr_pos;
        log_debug3_append("%.*s", static_cast<int>(count < 9000 ? count : 9000),
                          reinterpret_cast<const char *>(buff->buff) + buff->buffstart);
    }
    return res;
}

// Writes what the channel takes of the buffer in progress, without waiting: 0 when all went,
// 2001 when the channel takes no more now, 274 on a channel error, the closed warning when
// the channel took nothing at all.
status_t write_rest(const ses_scb_t *scb, mgr_scb_t *mscb) {
    const char *base = reinterpret_cast<const char *>(mscb->wr_buff->buff);
    while (mscb->wr_pos < mscb->wr_end) {
        const size_t left = static_cast<size_t>(mscb->wr_end - mscb->wr_pos);
        const ssize_t n = libssh2_channel_write_ex(mscb->channel, 0, base + mscb->wr_pos, left);
        if (n == LIBSSH2_ERROR_EAGAIN) {
            return INFO_OPERATION_SKIPPED;
        }
        if (n < 0) {
            return ERR_OPERATION_FAILED;
        }
        if (n == 0) {
            return WARN_SESSION_CLOSED_BY_REMOTE_PEER;
        }
        if (static_cast<size_t>(n) < left) {
            log_debug4("\napi-session: SSH partial write %d of %d on session %u", static_cast<int>(n),
                       static_cast<int>(left), scb->sid);
        }
        mscb->wr_pos += static_cast<uint64_t>(n);
        mscb->wr_stalled_ms = 0;
    }
    return NO_ERR;
}

// The channel takes no more bytes now (the peer's window or the socket is full). The rest
// waits for a later pass, so that a peer that stops reading holds neither the API lock nor the
// other sessions; after the send stall time-out without progress the channel is closed: 274.
status_t stalled(const ses_scb_t *scb, mgr_scb_t *mscb) {
    if (!out_stall_expired(mscb)) {
        return NO_ERR;
    }
    log_error("\napi-session: SSH channel write stalled on session %u (a:%u); closing the channel", scb->sid,
              mscb->agtsid);
    // Non-blocking: the close goes out when the socket takes it, or not at all.
    libssh2_channel_close(mscb->channel);
    mscb->channel_closed = TRUE;
    return ERR_OPERATION_FAILED;
}

// Refuses a server whose host key is not the one recorded for it, before any credential goes
// out. The one set-up failure whose text the caller must see (which server, which key), so it
// is thrown rather than returned.
void require_known_host(const ses_scb_t *scb, LIBSSH2_SESSION *session) {
    const char *host = to_char(ses_get_peeraddr(scb));
    const uint16_t port = connected_port(scb);
    char fingerprint[MGR_HOSTKEY_FPR_LEN];
    if (mgr_known_hosts_check(session, host, port, fingerprint) != NO_ERR) {
        throw StatusFailure(
            "host key of " + std::string(host) + " port " + std::to_string(port) +
                " is not the recorded one: the server offers " +
                (fingerprint[0] != '\0' ? std::string(fingerprint) : std::string("no usable key")),
            ERR_SESSION_FAILED);
    }
}

// One "session" channel with the "netconf" subsystem, then non-blocking with standard error
// merged into the data.
status_t open_netconf_channel(mgr_scb_t *mscb, const setup_t &setup) {
    run_step(setup.session, setup.fd, setup.deadline, [&] {
        mscb->channel =
            libssh2_channel_open_ex(mscb->session, "session", 7, SSH_WINDOW_SIZE, SSH_MAX_PACKET, nullptr, 0);
        return mscb->channel == nullptr ? libssh2_session_last_errno(mscb->session) : 0;
    });
    if (mscb->channel == nullptr) {
        log_info("\napi-session: SSH2 channel open failed");
        return ERR_SESSION_FAILED;
    }
    const int rc = run_step(setup.session, setup.fd, setup.deadline, [&] {
        return libssh2_channel_process_startup(mscb->channel, "subsystem", 9, "netconf", 7);
    });
    if (rc != 0) {
        log_info("\napi-session: Unable to request netconf subsystem");
        return ERR_SESSION_FAILED;
    }
    libssh2_channel_handle_extended_data2(mscb->channel, LIBSSH2_CHANNEL_EXTENDED_DATA_MERGE);
    return NO_ERR;
}

// Every libssh2 read drains the socket into libssh2's own packet queue, so what it holds for
// the channel beyond the caller's buffer never makes the socket readable again.
boolean channel_holds_input(LIBSSH2_CHANNEL *channel) {
    unsigned long queued = 0;
    if (channel != nullptr) {
        libssh2_channel_window_read_ex(channel, &queued, nullptr);
    }
    return queued > 0;
}

}  // namespace

status_t Session::_sshConnect(const char *username, const char *password, const char *publicKeyFile,
                              const char *privateKeyFile, bool publicKeyChoice,
                              uint32_t timeoutSeconds) const {
    api_lock_t lock = api_lock();
    if (!data_ || data_->closed || data_->scb == nullptr) {
        log_error("\nError: failed to get SCB");
        return ERR_OPERATION_FAILED;
    }
    ses_scb_t *scb = data_->scb;
    mgr_scb_t *mscb = data_->mscb;
    if (mscb == nullptr) {
        log_error("\nError: failed to get MSCB");
        return ERR_OPERATION_FAILED;
    }
    mscb->session = libssh2_session_init_ex(nullptr, nullptr, nullptr, nullptr);
    if (mscb->session == nullptr) {
        log_info("\napi-session: SSH2 new session failed");
        return ERR_SESSION_FAILED;
    }
    mscb->ssh_fd = scb->fd;
    if (log_get_debug_level() >= LOG_DEBUG_DEBUG3) {
        libssh2_trace(mscb->session, SSH_TRACE_MASK);
    }
    // The handshake, the login and the channel get what is left of the connect deadline (the
    // constructor's, which the TCP connect used first), else the given time-out: a server that
    // answers slowly at each step cannot hang the caller (Call Home or not).
    if (mscb->connect_deadline_ms == 0) {
        const uint32_t seconds = timeoutSeconds != 0 ? timeoutSeconds : DEFAULT_SETUP_SECONDS;
        mscb->connect_deadline_ms = steady_ms() + uint64_t{seconds} * 1000;
    }
    const setup_t setup{mscb->session, scb->fd, mscb->connect_deadline_ms};
    libssh2_session_set_blocking(mscb->session, 0);
    // The handshake, the login and the channel wait on the peer: no pass of other sessions
    // waits for them. The socket is not in the read set yet, so no pass touches this session.
    lock.unlock();
    int rc = run_step(setup.session, setup.fd, setup.deadline,
                      [&] { return libssh2_session_handshake(mscb->session, scb->fd); });
    if (rc != 0) {
        log_info("\napi-session: SSH2 establishment failed (%d)", rc);
        log_last_error(mscb->session);
        return rc == LIBSSH2_ERROR_TIMEOUT ? ERR_TIMEOUT_OCCURRED : ERR_SESSION_FAILED;
    }
    require_known_host(scb, mscb->session);
    status_t res = _ssh2Auth(username, password, publicKeyFile, privateKeyFile, publicKeyChoice);
    if (res != NO_ERR) {
        log_error("\nError: New session failed: authentication failed! (%s)\n", status_text(res));
        return steady_ms() >= setup.deadline ? ERR_TIMEOUT_OCCURRED : res;
    }
    res = open_netconf_channel(mscb, setup);
    if (res == NO_ERR) {
        // The set-up's last reads may have taken the server's first bytes (its hello) into
        // libssh2's buffers, where the socket no longer shows them: the first pass reads.
        // The socket joins the read set only later, so no pass looks at the flag before.
        mscb->read_pending = TRUE;
    }
    return res != NO_ERR && steady_ms() >= setup.deadline ? ERR_TIMEOUT_OCCURRED : res;
}

status_t Session::_ssh2Auth(const char *username, const char *password, const char *publicKeyFile,
                            const char *privateKeyFile, bool publicKeyChoice) const {
    if (!data_ || data_->closed || data_->scb == nullptr) {
        log_error("\nError: failed to get SCB");
        return ERR_OPERATION_FAILED;
    }
    LIBSSH2_SESSION *session = data_->mscb != nullptr ? data_->mscb->session : nullptr;
    if (session == nullptr || username == nullptr) {
        log_error("\nError: failed to get MSCB");
        return ERR_OPERATION_FAILED;
    }
    const uint64_t deadline = data_->mscb->connect_deadline_ms != 0
                                  ? data_->mscb->connect_deadline_ms
                                  : steady_ms() + DEFAULT_SETUP_SECONDS * 1000;
    const setup_t setup{session, data_->scb->fd, deadline};
    const char *methods = nullptr;
    run_step(session, setup.fd, deadline, [&] {
        methods = libssh2_userauth_list(session, username, static_cast<unsigned>(std::strlen(username)));
        return methods == nullptr ? libssh2_session_last_errno(session) : 0;
    });
    if (methods == nullptr) {
        if (libssh2_userauth_authenticated(session) != 0) {
            log_info("\napi-session: server accepted SSH_AUTH_NONE");
            log_debug2("\napi-session: Got server authentication methods: %s\n", "none");
            return NO_ERR;
        }
        log_info("\napi-session: SSH2 get authlist failed");
        return ERR_SESSION_FAILED;
    }
    log_debug2("\napi-session: Got server authentication methods: %s\n", methods);
    // The reasons go into the constructor's exception, which otherwise says only that the
    // login failed.
    std::string refusal;
    status_t res = ERR_AUTHENTICATION_FAILED;
    key_step step = key_step::next;
    if (method_offered(methods, "publickey") && publicKeyFile != nullptr && privateKeyFile != nullptr) {
        res = NO_ERR;
        step = try_key_files(setup, username, password, publicKeyFile, privateKeyFile, publicKeyChoice, &res,
                             &refusal);
        if (step == key_step::done) {
            return NO_ERR;
        }
    } else if (publicKeyFile != nullptr && privateKeyFile != nullptr) {
        add_refusal(&refusal, "public key authentication not enabled on the server");
    }
    if (step == key_step::next) {
        res = password != nullptr ? try_password(setup, username, password, methods, &refusal)
                                  : ERR_AUTHENTICATION_FAILED;
    }
    if (res != NO_ERR) {
        const api_lock_t lock = api_lock();
        data_->refusal = std::move(refusal);
    }
    return res;
}

ssize_t Session::sshRead(ses_scb_t *scb, char *buf, size_t len, boolean *retry) {
    if (scb == nullptr || buf == nullptr || retry == nullptr) {
        return -1;
    }
    *retry = FALSE;
    const Session session = connected_session(scb);
    if (!session.data_) {
        return LIBSSH2_ERROR_CHANNEL_CLOSED;
    }
    mgr_scb_t *mscb = session.data_->mscb;
    ssize_t got = 0;
    mscb->read_pending = FALSE;
    if (!session._sshChannelEof()) {
        errno = 0;
        got = libssh2_channel_read_ex(mscb->channel, 0, buf, len);
        const int read_errno = errno;
        if (got == LIBSSH2_ERROR_EAGAIN) {
            mscb->returncode = LIBSSH2_ERROR_EAGAIN;
            *retry = TRUE;
            return got;
        }
        log_debug3("\napi-session: read SSH channel ses(%u) ret(%d)", scb->sid, static_cast<int>(got));
        mscb->returncode = static_cast<int32_t>(got);
        if (got < 0) {
            session._sshChannelError("read");
            // The logging above may change errno; the caller reports the read's own.
            errno = read_errno;
            return got;
        }
    } else {
        mscb->returncode = 0;
    }
    if (got > 0) {
        log_debug2("\napi-session: SSH channel read %d bytes OK on session %u (a:%u)", static_cast<int>(got),
                   scb->sid, mscb->agtsid);
        mscb->read_pending = channel_holds_input(mscb->channel);
        // Data that came with the end of file is still delivered; the next read closes.
        if (!mscb->channel_closed && libssh2_channel_eof(mscb->channel) != 0) {
            mscb->channel_closed = TRUE;
            scb->closed = TRUE;
            log_debug2("\napi-session: SSH channel closed on session %u (a:%u) [cnt: %d]", scb->sid,
                       mscb->agtsid, static_cast<int>(got));
        }
        return got;
    }
    log_debug2("\napi-session: SSH channel closed on session %u (a:%u)", scb->sid, mscb->agtsid);
    mscb->channel_closed = TRUE;
    scb->closed = TRUE;
    return 0;
}

status_t Session::sshWrite(ses_scb_t *scb) {
    api_lock_t lock = api_lock();
    const Session session = connected_session(scb);
    if (!session.data_) {
        return ERR_OPERATION_FAILED;
    }
    mgr_scb_t *mscb = session.data_->mscb;
    // A write can make libssh2 read the socket too (window adjustments); a read still owed
    // from an earlier pass stays owed.
    mscb->read_pending = mscb->read_pending || channel_holds_input(mscb->channel);
    if (mscb->read_pending) {
        log_debug4("\napi-session: SSH2 read ready during write");
    }
    auto *buff = dlq_firstRec<ses_msg_buff_t>(&scb->outQ);
    if (buff == nullptr) {
        log_info("\napi-session: SSH channel write no out buffer");
        return session._sshChannelEof() ? WARN_SESSION_CLOSED_BY_REMOTE_PEER : ERR_OPERATION_FAILED;
    }
    if (session._sshChannelEof()) {
        out_drop_buffer(scb, mscb, buff);
        return WARN_SESSION_CLOSED_BY_REMOTE_PEER;
    }
    for (; buff != nullptr; buff = dlq_firstRec<ses_msg_buff_t>(&scb->outQ)) {
        status_t res = NO_ERR;
        if (mscb->wr_buff != buff) {
            res = start_buffer(scb, mscb, buff);
        }
        if (res == NO_ERR) {
            res = write_rest(scb, mscb);
        }
        if (res == INFO_OPERATION_SKIPPED) {
            return stalled(scb, mscb);  // the rest stays queued for a later pass
        }
        if (res != NO_ERR) {
            out_drop_buffer(scb, mscb, buff);
            if (res == ERR_OPERATION_FAILED) {
                session._sshChannelError("write");
            }
            return res;
        }
        mscb->wr_stalled_ms = 0;
        log_debug2("\napi-session: SSH channel write %zu bytes OK on session %u (a:%u)\n",
                   static_cast<size_t>(mscb->wr_end), scb->sid, mscb->agtsid);
        out_drop_buffer(scb, mscb, buff);
    }
    return NO_ERR;
}

void Session::_sshChannelError(const char *operation) const {
    if (!data_ || data_->closed || data_->scb == nullptr) {
        log_error("\nError: failed to get SCB");
        return;
    }
    const mgr_scb_t *mscb = data_->mscb;
    if (mscb == nullptr || mscb->session == nullptr) {
        log_error("\nError: failed to get MSCB");
        return;
    }
    char *msg = nullptr;
    const int code = libssh2_session_last_error(mscb->session, &msg, nullptr, 0);
    if (code == LIBSSH2_ERROR_EAGAIN) {
        return;
    }
    log_error("\napi-session: channel %s failed on session %u (a:%u)", operation, data_->scb->sid,
              mscb->agtsid);
    log_info_append(" (%d:%s)", code, (msg != nullptr && *msg != '\0') ? msg : "--");
}

bool Session::_sshChannelEof() const {
    if (!data_ || data_->closed || data_->scb == nullptr) {
        log_error("\nError: failed to get SCB");
        return true;
    }
    const mgr_scb_t *mscb = data_->mscb;
    if (mscb == nullptr || mscb->channel == nullptr || libssh2_channel_eof(mscb->channel) != 0) {
        log_debug("\napi-session: channel closed by server: ses(%u)", data_->scb->sid);
        return true;
    }
    return false;
}

}  // namespace tesk
