// NETCONF over TLS, RESTCONF over HTTPS and the plain HTTP connection of a Session, on
// OpenSSL 3.0: a client context that verifies the server's chain and its name (SNI and the
// host check for names, the address check for addresses and Call Home peers), the trust
// store, the client certificate and key, a handshake bounded by the connect deadline, and the
// non-blocking read and write functions the protocol block calls.
//
// A device may opt out of verification (insecureOk); every use of that is a warning. Falling
// back to clear HTTP happens only when the device allows it and no TLS server answered at all:
// a certificate or name that fails is final. The handshake runs on objects of its own without
// the API lock; once in the session's blocks, OpenSSL objects are used under it, so by one
// thread at a time.

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "api-session-connect.h"
#include "api-session-out.h"
#include "api-session.h"
#include "dlq.h"
#include "log.h"
#include "mgr_io.h"
#include "qmx_file.h"
#include "qmx_mem.h"
#include "qmx_owner.h"
#include "qmx_settings.h"
#include "qmxmod.h"
#include "qmxmod_futil.h"
#include "ses_msg.h"
#include "ses_msg_out.h"
#include "session_cb.h"

static_assert(OPENSSL_VERSION_NUMBER >= 0x30000000L, "OpenSSL 3.0 or later is needed");

namespace tesk {

namespace {

constexpr int VERIFY_DEPTH = 9;
// OpenSSL's read buffer of a connection: four full records.
constexpr size_t READ_AHEAD_BYTES = 4 * (SSL3_RT_MAX_PLAIN_LENGTH + SSL3_RT_MAX_ENCRYPTED_OVERHEAD);
constexpr const char *DEFAULT_TRUST_STORE = "$HOME/.ssl/trust-store.pem";
constexpr const char *SYSTEM_TRUST_FOLDER = "/etc/ssl/certs";
constexpr uint64_t DEFAULT_SETUP_MS = 600 * 1000;
constexpr size_t BIO_TARGET_SIZE = 1024;
constexpr uint16_t HTTP_PORT = 80;
// The longest single wait on the socket during the handshake, so that the deadline is seen.
constexpr int SETUP_POLL_MS = 100;

// What one attempt learns about its server while OpenSSL runs the handshake.
struct attempt_state_t {
    bool insecureOk = false;
    bool peerAnswered = false;     // the server sent a TLS handshake message or alert
    long verifyError = X509_V_OK;  // the first verification failure
};

int state_index = -1;  // the SSL ex-data slot of attempt_state_t, made once with the library

uint64_t steady_ms() {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

attempt_state_t *state_of(const SSL *ssl) {
    return ssl != nullptr && state_index >= 0
               ? static_cast<attempt_state_t *>(SSL_get_ex_data(ssl, state_index))
               : nullptr;
}

// Notes whether anything the server sent was TLS: a record header alone proves nothing (a
// plain server's first bytes parse as one), a handshake message or an alert does.
void note_message(int write_p, int, int content_type, const void *, size_t, SSL *ssl, void *) {
    attempt_state_t *state = state_of(ssl);
    if (state != nullptr && write_p == 0 &&
        (content_type == SSL3_RT_HANDSHAKE || content_type == SSL3_RT_ALERT)) {
        state->peerAnswered = true;
    }
}

struct ctx_free {
    void operator()(SSL_CTX *ctx) const { SSL_CTX_free(ctx); }
};
struct bio_free {
    void operator()(BIO *bio) const { BIO_free_all(bio); }
};
struct x509_free {
    void operator()(X509 *cert) const { X509_free(cert); }
};
struct xml_free {
    void operator()(xmlChar *text) const { qmx_mem_free(text); }
};
using ctx_ptr = std::unique_ptr<SSL_CTX, ctx_free>;
using bio_ptr = std::unique_ptr<BIO, bio_free>;
using xml_ptr = std::unique_ptr<xmlChar, xml_free>;

// The file name expanded ($HOME and the like, made absolute); NULL with *res set.
xml_ptr expand_name(const char *kind, const char *name, status_t *res) {
    *res = NO_ERR;
    xml_ptr expanded(qmx_get_source(to_xml(name), res));
    if (!expanded) {
        *res = *res != NO_ERR ? *res : ERR_OPERATION_FAILED;
        log_error("\nError: expand %s '%s' failed (%s)", kind, name, status_text(*res));
    }
    return expanded;
}

// The trust store: a file of certificates, a folder of them, or, for the default name that
// does not exist, the system's folder.
status_t load_trust_store(SSL_CTX *ctx, const char *name) {
    const bool isDefault = std::strcmp(name, DEFAULT_TRUST_STORE) == 0;
    status_t res = NO_ERR;
    const xml_ptr expanded = expand_name("trust store", name, &res);
    if (!expanded) {
        return res;
    }
    const char *path = to_char(expanded.get());
    int loaded = 0;
    if (qmxmod_test_filespec(expanded.get())) {
        loaded = SSL_CTX_load_verify_file(ctx, path);
    } else if (qmxmod_test_dirspec(path)) {
        loaded = SSL_CTX_load_verify_dir(ctx, path);
    } else if (isDefault) {
        loaded = SSL_CTX_load_verify_dir(ctx, SYSTEM_TRUST_FOLDER);
    }
    if (loaded != 1) {
        log_debug("\nSSL connect failed; no truststore '%s'", path);
        Session::_reportSslErrors(false);
        return ERR_CONNECT_FAILED;
    }
    return NO_ERR;
}

// The client certificate and its key, when the device has them: a server that asks for none
// is served without.
status_t load_client_identity(SSL_CTX *ctx, const char *certificateFile, const char *keyFile) {
    const bool haveCert = certificateFile != nullptr && *certificateFile != '\0';
    const bool haveKey = keyFile != nullptr && *keyFile != '\0';
    status_t res = NO_ERR;
    if (haveCert) {
        const xml_ptr cert = expand_name("certificate", certificateFile, &res);
        if (!cert) {
            return res;
        }
        if (SSL_CTX_use_certificate_file(ctx, to_char(cert.get()), SSL_FILETYPE_PEM) != 1) {
            log_error("\nError: SSL_use_certificate_file (%s) failed", to_char(cert.get()));
            Session::_reportSslErrors(false);
            return ERR_CONNECT_FAILED;
        }
    }
    if (haveKey) {
        const xml_ptr key = expand_name("key", keyFile, &res);
        if (!key) {
            return res;
        }
        if (SSL_CTX_use_PrivateKey_file(ctx, to_char(key.get()), SSL_FILETYPE_PEM) != 1 ||
            (haveCert && SSL_CTX_check_private_key(ctx) != 1)) {
            log_error("\nError: SSL_use_PrivateKey_file (%s) failed", to_char(key.get()));
            Session::_reportSslErrors(false);
            return ERR_CONNECT_FAILED;
        }
    }
    return NO_ERR;
}

// A client context with peer verification, the trust store and the client identity.
status_t make_context(ctx_ptr &ctx, const char *certificateFile, const char *keyFile,
                      const char *trustStoreFile) {
    const SSL_METHOD *method = TLS_client_method();
    if (method == nullptr) {
        log_error("\nError: no SSL_METHOD set");
        return ERR_CONNECT_FAILED;
    }
    ctx.reset(SSL_CTX_new(method));
    if (!ctx) {
        log_error("\nError: SSL_CTX_new failed");
        Session::_reportSslErrors(false);
        return ERR_CONNECT_FAILED;
    }
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, &Session::tlsVerifyCallback);
    SSL_CTX_set_verify_depth(ctx.get(), VERIFY_DEPTH);
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    // NETCONF and HTTP frame their own messages, so a close without close_notify is a close.
    SSL_CTX_set_options(ctx.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
    // Writes resume from the unsent rest of a queued buffer, possibly in a later pass.
    SSL_CTX_set_mode(ctx.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Records are read several at a time: without this each one costs two reads of the socket
    // (its header, then the rest), some 1,500 system calls for a 12 MB body. What OpenSSL has
    // read but not yet handed out is seen by SSL_has_pending, which the reads look at.
    SSL_CTX_set_read_ahead(ctx.get(), 1);
    SSL_CTX_set_default_read_buffer_len(ctx.get(), READ_AHEAD_BYTES);
    const char *trust =
        trustStoreFile != nullptr && *trustStoreFile != '\0' ? trustStoreFile : DEFAULT_TRUST_STORE;
    const status_t res = load_trust_store(ctx.get(), trust);
    return res != NO_ERR ? res : load_client_identity(ctx.get(), certificateFile, keyFile);
}

bool is_address(const char *target) {
    unsigned char buf[sizeof(in6_addr)];
    return inet_pton(AF_INET, target, buf) == 1 || inet_pton(AF_INET6, target, buf) == 1;
}

// The identity the certificate must carry: an address is checked as an address (also a Call
// Home peer's), a name as a host name and sent as SNI.
status_t expect_identity(SSL *ssl, const char *target) {
    X509_VERIFY_PARAM *param = SSL_get0_param(ssl);
    if (is_address(target)) {
        return X509_VERIFY_PARAM_set1_ip_asc(param, target) == 1 ? NO_ERR : ERR_CONNECT_FAILED;
    }
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (X509_VERIFY_PARAM_set1_host(param, target, 0) != 1 || SSL_set_tlsext_host_name(ssl, target) != 1) {
        return ERR_CONNECT_FAILED;
    }
    return NO_ERR;
}

// Waits on the socket in the direction OpenSSL asks for, at most until the deadline; false
// when it passed.
bool wait_socket(int fd, short events, uint64_t deadline) {
    const uint64_t now = steady_ms();
    if (now >= deadline) {
        return false;
    }
    const uint64_t left = deadline - now;
    pollfd pfd{fd, events, 0};
    if (poll(&pfd, 1, static_cast<int>(left < SETUP_POLL_MS ? left : SETUP_POLL_MS)) < 0 && errno != EINTR) {
        return false;
    }
    return true;
}

// Connects the plain BIO without blocking; a refused connect fails at once, one nobody
// answers at the deadline.
status_t connect_plain(BIO *bio, uint64_t deadline) {
    BIO_set_nbio(bio, 1);
    for (;;) {
        if (BIO_do_connect(bio) > 0) {
            (void)qmx_tcp_set_nodelay(static_cast<int>(BIO_get_fd(bio, nullptr)));
            return NO_ERR;
        }
        if (!BIO_should_retry(bio)) {
            return ERR_CONNECT_FAILED;
        }
        const int fd = static_cast<int>(BIO_get_fd(bio, nullptr));
        if (fd < 0 || !wait_socket(fd, POLLOUT, deadline)) {
            return steady_ms() >= deadline ? ERR_TIMEOUT_OCCURRED : ERR_CONNECT_FAILED;
        }
    }
}

// The connected (or adopted) socket under the TLS BIO.
status_t open_socket(BIO *&plain, const char *target, uint16_t port, int32_t callhomeFd, uint64_t deadline) {
    if (callhomeFd >= 0) {
        conn_set_nonblocking(callhomeFd);
        (void)qmx_tcp_set_nodelay(callhomeFd);
        plain = BIO_new_socket(callhomeFd, BIO_NOCLOSE);  // the session block owns the socket
        return plain != nullptr ? NO_ERR : ERR_CONNECT_FAILED;
    }
    int32_t family = AF_UNSPEC;
    status_t res = conn_resolve_family(target, &family);
    if (res != NO_ERR) {
        return res;
    }
    char text[BIO_TARGET_SIZE];
    std::snprintf(text, sizeof text, family == AF_INET6 ? "[%s]:%d" : "%s:%d", target, port);
    plain = BIO_new_connect(text);
    if (plain == nullptr) {
        log_debug("\nError: BIO_set_conn_hostname failed '%s' (E:%ld)", text,
                  static_cast<long>(ERR_peek_error()));
        return ERR_CONNECT_FAILED;
    }
    // The TCP connect alone waits at most the library's TCP connect time-out, as on the other
    // transports, and never past the deadline the handshake shares.
    const uint64_t tcpSeconds = qmx_get_tcp_connect_timeout();
    const uint64_t tcpDeadline = tcpSeconds != 0 ? steady_ms() + tcpSeconds * 1000 : deadline;
    res = connect_plain(plain, tcpDeadline < deadline ? tcpDeadline : deadline);
    if (res == ERR_TIMEOUT_OCCURRED && steady_ms() < deadline) {
        res = ERR_CONNECT_FAILED;  // the TCP time-out, not the session's deadline
    }
    if (res != NO_ERR) {
        log_debug("\napi-session: TCP connect to %s failed", text);
    }
    return res;
}

// Runs the handshake on the non-blocking socket until it ends or the deadline passes.
status_t run_handshake(SSL *ssl, uint64_t deadline) {
    for (;;) {
        ERR_clear_error();
        const int rc = SSL_do_handshake(ssl);
        if (rc == 1) {
            return NO_ERR;
        }
        const int err = SSL_get_error(ssl, rc);
        if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) {
            return ERR_CONNECT_FAILED;
        }
        if (!wait_socket(SSL_get_fd(ssl), err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline)) {
            return ERR_TIMEOUT_OCCURRED;
        }
    }
}

// The reason a certificate was refused, as the log and the constructor's exception give it.
std::string refused_certificate(const char *target, long reason) {
    return std::string("certificate of server ") + target + " not accepted (" +
           X509_verify_cert_error_string(reason) + ")";
}

// The verification outcome after a handshake that got through: a failure that the device's
// opt-in covers is logged as a warning; one it does not is kept in *refusal.
status_t check_peer(SSL *ssl, const char *target, const attempt_state_t &state, std::string *refusal) {
    std::unique_ptr<X509, x509_free> peer(SSL_get1_peer_certificate(ssl));
    if (!peer) {
        log_debug("\napi-session: No certificate from server");
        return ERR_OPERATION_FAILED;
    }
    const long verify = SSL_get_verify_result(ssl);
    if (verify == X509_V_OK) {
        return NO_ERR;
    }
    log_debug("\napi-session: Invalid certificate from server");
    if (!state.insecureOk) {
        *refusal = refused_certificate(target, verify);
        return ERR_OPERATION_FAILED;
    }
    // The first failure names the cause; later ones only follow from it.
    const long reason = state.verifyError != X509_V_OK ? state.verifyError : verify;
    log_warn("\nWarning: certificate of server %s not verified (%s)", target,
             X509_verify_cert_error_string(reason));
    log_warn_append(" force-accepted (--insecure-ok=true)");
    return NO_ERR;
}

// Why a handshake failed: the certificate or its name (final, with the reason, also kept in
// *refusal), another TLS failure of a server that answered (final), or no TLS server at all.
// Whether one answered.
bool report_handshake_failure(const char *target, uint16_t port, const attempt_state_t &state,
                              std::string *refusal) {
    if (state.verifyError != X509_V_OK) {
        *refusal = refused_certificate(target, state.verifyError);
        log_error("\nError: %s", refusal->c_str());
    } else {
        log_error("\nError: BIO_do_connect failed");
        if (!state.peerAnswered) {
            log_error_append(": no TLS server answered on %s port %u", target, port);
        }
    }
    Session::_reportSslErrors(false);
    return state.peerAnswered || state.verifyError != X509_V_OK;
}

// The blocks of a Session that is open; 274 (logged) otherwise. Under the API lock.
status_t usable_blocks(const std::shared_ptr<Session::rawdata_t> &data, const char *target) {
    if (!data || data->closed || data->scb == nullptr || target == nullptr) {
        log_error("\nError: failed to get SCB");
        return ERR_OPERATION_FAILED;
    }
    if (data->mscb == nullptr) {
        log_error("\nError: mscb returns NULL");
        return ERR_OPERATION_FAILED;
    }
    return NO_ERR;
}

// Moves the connection into the blocks: the socket in fd (a duplicate for a dialled
// connection, whose BIO closes its own) and in the read set unless that is deferred, the TLS
// read and write functions.
status_t install(ses_scb_t *scb, mgr_scb_t *mscb, ctx_ptr &ctx, bio_ptr &chain, int32_t callhomeFd) {
    int fd = callhomeFd;
    if (callhomeFd < 0) {
        fd = fcntl(static_cast<int>(BIO_get_fd(chain.get(), nullptr)), F_DUPFD_CLOEXEC, 0);
        if (fd < 0) {
            log_error("\nError: open socket failed");
            return ERR_RESOURCE_DENIED;
        }
    }
    SSL *ssl = nullptr;
    BIO_get_ssl(chain.get(), &ssl);
    // A server that speaks first (a NETCONF hello) may have sent its first bytes with the
    // handshake's last ones: read ahead with them, the socket will not show them again.
    mscb->read_pending = ssl != nullptr && SSL_has_pending(ssl) == 1 ? TRUE : FALSE;
    mscb->ssl_ctx = ctx.release();
    mscb->ssl_bio = chain.release();
    scb->fd = fd;
    scb->rdfn = &Session::tlsRead;
    scb->wrfn = &Session::tlsWrite;
    // A constructor that connects without the API lock adds the socket itself once the
    // transport is ready.
    return mscb->read_set_deferred ? NO_ERR : mgr_io_add_socket(fd);
}

SSL *ssl_of(const mgr_scb_t *mscb) {
    SSL *ssl = nullptr;
    if (mscb->ssl_bio != nullptr) {
        BIO_get_ssl(mscb->ssl_bio, &ssl);
    }
    return ssl;
}

// The outcome of one read or write on the session's connection.
enum class io_t { done, again, closed, failed };

// Reads through the TLS connection, or through the plain connect BIO of an HTTP session.
io_t connection_read(mgr_scb_t *mscb, SSL *ssl, char *buf, size_t len, size_t *got) {
    ERR_clear_error();
    *got = 0;
    if (ssl == nullptr) {
        const int n = BIO_read(mscb->ssl_bio, buf, static_cast<int>(len < INT32_MAX ? len : INT32_MAX));
        if (n > 0) {
            *got = static_cast<size_t>(n);
            return io_t::done;
        }
        return BIO_should_retry(mscb->ssl_bio) ? io_t::again : n == 0 ? io_t::closed : io_t::failed;
    }
    const int rc = SSL_read_ex(ssl, buf, len, got);
    if (rc == 1) {
        // SSL_read hands out one record at a time. What OpenSSL holds already fills the rest
        // of the buffer, so that the session's reader sees a full buffer and reads on, rather
        // than going back to the poll after every record (some 800 times for a 12 MB body).
        size_t more = 0;
        while (*got < len && SSL_has_pending(ssl) == 1 &&
               SSL_read_ex(ssl, buf + *got, len - *got, &more) == 1) {
            *got += more;
        }
        return io_t::done;
    }
    const int err = SSL_get_error(ssl, rc);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
        return io_t::again;
    }
    return err == SSL_ERROR_ZERO_RETURN || (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) ? io_t::closed
                                                                                               : io_t::failed;
}

io_t connection_write(mgr_scb_t *mscb, SSL *ssl, const char *buf, size_t len, size_t *put) {
    ERR_clear_error();
    *put = 0;
    if (ssl == nullptr) {
        const int n = BIO_write(mscb->ssl_bio, buf, static_cast<int>(len < INT32_MAX ? len : INT32_MAX));
        if (n > 0) {
            *put = static_cast<size_t>(n);
            return io_t::done;
        }
        return BIO_should_retry(mscb->ssl_bio) ? io_t::again : io_t::failed;
    }
    const int rc = SSL_write_ex(ssl, buf, len, put);
    if (rc == 1) {
        return io_t::done;
    }
    const int err = SSL_get_error(ssl, rc);
    if (err == SSL_ERROR_WANT_WRITE || err == SSL_ERROR_WANT_READ) {
        return io_t::again;
    }
    return err == SSL_ERROR_ZERO_RETURN ? io_t::closed : io_t::failed;
}

// Writes what the connection takes of the buffer in progress, without waiting: 0 when all
// went, 2001 when the socket takes no more now, 1010 when the peer closed, 274 on a failure.
status_t write_rest(mgr_scb_t *mscb, SSL *ssl) {
    const char *base = reinterpret_cast<const char *>(mscb->wr_buff->buff);
    while (mscb->wr_pos < mscb->wr_end) {
        size_t n = 0;
        const io_t io = connection_write(mscb, ssl, base + mscb->wr_pos,
                                         static_cast<size_t>(mscb->wr_end - mscb->wr_pos), &n);
        if (io == io_t::again) {
            return INFO_OPERATION_SKIPPED;
        }
        if (io != io_t::done) {
            return io == io_t::closed ? WARN_SESSION_CLOSED_BY_REMOTE_PEER : ERR_OPERATION_FAILED;
        }
        mscb->wr_pos += n;
        mscb->wr_stalled_ms = 0;
    }
    return NO_ERR;
}

// The socket takes no more bytes now. The rest waits for a later pass, so that a peer that
// stops reading holds neither the API lock nor the other sessions; after the send stall
// time-out without progress the session ends: 274.
status_t stalled(ses_scb_t *scb, mgr_scb_t *mscb, SSL *ssl) {
    if (!out_stall_expired(mscb)) {
        return NO_ERR;
    }
    log_error("\napi-session: TLS write stalled on session %u (a:%u); closing the connection", scb->sid,
              mscb->agtsid);
    Session::_reportSslErrors(true);
    // The peer sees the end, and so does the next read of this session; nothing more is
    // written to it, not even the close alert.
    if (ssl != nullptr) {
        SSL_set_quiet_shutdown(ssl, 1);
    }
    scb->output_error = TRUE;
    if (scb->fd >= 0) {
        shutdown(scb->fd, SHUT_RDWR);
    }
    return ERR_OPERATION_FAILED;
}

// In direct-send mode the writers hand over their current buffer, which they reuse as soon as
// the write returns: it is framed now and its bytes join the tail of the queue, behind what
// still waits there, so that order holds when the socket is full.
status_t queue_current(ses_scb_t *scb) {
    ses_msg_buff_t *cur = scb->outbuff;
    if (cur == nullptr) {
        return NO_ERR;
    }
    const bool framed = (scb->framing11 || scb->http_chunked_out) && cur->buffstart == SES_MSG_HDR_ROOM &&
                        cur->bufflen >= SES_MSG_HDR_ROOM;
    status_t res = ses_msg_add_framing(scb, cur);
    if (res != NO_ERR) {
        return res;
    }
    const uint64_t begin = cur->buffstart;
    const uint64_t end = framed ? begin + cur->bufflen : (cur->bufflen > begin ? cur->bufflen : begin);
    if (end == begin) {
        return NO_ERR;
    }
    ses_msg_buff_t *copy = nullptr;
    res = ses_msg_new_buff(scb, TRUE, &copy);
    if (res != NO_ERR) {
        return res;
    }
    // Already framed: the copy starts at 0, which the framing leaves alone.
    std::memcpy(copy->buff, cur->buff + begin, end - begin);
    copy->buffstart = 0;
    copy->bufflen = end - begin;
    copy->islast = cur->islast;
    dlq_enque(&copy->qhdr, &scb->outQ);
    return NO_ERR;
}

// One secure attempt on the session's blocks. *noTlsPeer is set only when no TLS server
// answered at all (the connect was refused or reset, or what answered was not TLS): the one
// failure after which falling back to clear may be allowed.
status_t secure_attempt(const std::shared_ptr<Session::rawdata_t> &data, const char *target, uint16_t port,
                        const char *certificateFile, const char *keyFile, const char *trustStoreFile,
                        ses_protocol_t protocol, int32_t callhomeFd, bool *noTlsPeer) {
    Session::_initTls();
    *noTlsPeer = false;
    attempt_state_t state;
    uint64_t deadline = 0;
    {
        const api_lock_t lock = api_lock();
        status_t res = usable_blocks(data, target);
        if (res != NO_ERR) {
            return res;
        }
        if (callhomeFd >= 0) {
            data->scb->fd = callhomeFd;  // the session's own from now on, closed with it whatever happens
        }
        const mgr_scb_t *mscb = data->mscb;
        deadline =
            mscb->connect_deadline_ms != 0 ? mscb->connect_deadline_ms : steady_ms() + DEFAULT_SETUP_MS;
        state.insecureOk = mscb->tls_insecure_ok;
    }
    if (state.insecureOk) {
        log_warn("\nWarning: certificate verification is off for server %s", target);
    }
    // The context, the connect and the handshake use objects of this attempt only: they run
    // without the API lock, so that a slow server holds up no other session.
    ctx_ptr ctx;
    status_t res = make_context(ctx, certificateFile, keyFile, trustStoreFile);
    if (res != NO_ERR) {
        return res;
    }
    BIO *plain = nullptr;
    res = open_socket(plain, target, port, callhomeFd, deadline);
    bio_ptr chain(BIO_new_ssl(ctx.get(), 1));
    if (res != NO_ERR || !chain) {
        BIO_free_all(plain);
        if (res == NO_ERR) {
            log_error("\nError: BIO_new_ssl_connect failed");
            Session::_reportSslErrors(false);
        }
        *noTlsPeer = res == ERR_CONNECT_FAILED && plain != nullptr;
        return res != NO_ERR ? res : ERR_CONNECT_FAILED;
    }
    BIO_push(chain.get(), plain);
    SSL *ssl = nullptr;
    BIO_get_ssl(chain.get(), &ssl);
    SSL_set_ex_data(ssl, state_index, &state);
    SSL_set_msg_callback(ssl, note_message);
    res = expect_identity(ssl, target);
    std::string refusal;
    if (res == NO_ERR) {
        res = run_handshake(ssl, deadline);
        if (res == ERR_CONNECT_FAILED) {
            *noTlsPeer = !report_handshake_failure(target, port, state, &refusal);
        } else if (res == ERR_TIMEOUT_OCCURRED) {
            log_error("\nError: TLS handshake with %s port %u timed out", target, port);
        }
    }
    if (res == NO_ERR) {
        res = check_peer(ssl, target, state, &refusal);
    }
    SSL_set_ex_data(ssl, state_index, nullptr);
    SSL_set_msg_callback(ssl, nullptr);
    if (res != NO_ERR) {
        if (!refusal.empty()) {
            const api_lock_t lock = api_lock();
            data->refusal = std::move(refusal);
        }
        return res;
    }
    const api_lock_t lock = api_lock();
    res = usable_blocks(data, target);  // the session may have been closed meanwhile
    // A NETCONF session keeps the 1.0 framing of its creation until the hello exchange decides
    // (framing 1.1 before it would break the hello); HTTP protocols are known now.
    if (res == NO_ERR && (protocol == QMX_PROTO_RESTCONF || protocol == QMX_PROTO_YANGAPI)) {
        res = ses_set_protocol(data->scb, protocol);
        if (res != NO_ERR) {
            log_error("\nError: ses_set_protocol failed (%s)", status_text(res));
        }
    }
    return res != NO_ERR ? res : install(data->scb, data->mscb, ctx, chain, callhomeFd);
}

}  // namespace

void Session::_initTls() {
    static std::once_flag once;
    std::call_once(once, [] {
        OPENSSL_init_ssl(0, nullptr);
        state_index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    });
}

status_t Session::_tlsConnect(const char *target, uint16_t port, uint32_t transport, ses_protocol_t hint,
                              bool fallbackOkay, const char *certificateFile, const char *keyFile,
                              const char *trustStoreFile, int32_t callhomeFd) const {
    _initTls();
    if (transport == SES_TRANSPORT_HTTP) {
        return _rawTcpConnect(target, port, hint);
    }
    bool noTlsPeer = false;
    const status_t res = secure_attempt(data_, target, port, certificateFile, keyFile, trustStoreFile, hint,
                                        callhomeFd, &noTlsPeer);
    if (res == NO_ERR) {
        return NO_ERR;
    }
    // Only a connection where no TLS server answered (refused, reset, not TLS) may go on in
    // clear, and only when the device allows it: a certificate or name that fails is final.
    if (transport == SES_TRANSPORT_RESTCONF_TLS && fallbackOkay && noTlsPeer && callhomeFd < 0) {
        log_warn(
            "\nWarning: failed to establish secure connection with server (%s:%d)\n   Fall back to raw TCP "
            "connection.",
            target, port);
        const status_t clear = _rawTcpConnect(target, HTTP_PORT, hint);
        if (clear == NO_ERR) {
            const api_lock_t lock = api_lock();
            if (data_->scb != nullptr) {
                data_->scb->peerport = HTTP_PORT;  // what the session now talks to
            }
        }
        return clear;
    }
    log_error("\nError: failed to establish secure connection with server (%s:%d)", target, port);
    return res;
}

status_t Session::_sslAttemptSecureConnection(const char *target, uint16_t port, const char *certificateFile,
                                              const char *keyFile, const char *trustStoreFile,
                                              ses_protocol_t protocol, int32_t callhomeFd) const {
    bool noTlsPeer = false;
    return secure_attempt(data_, target, port, certificateFile, keyFile, trustStoreFile, protocol, callhomeFd,
                          &noTlsPeer);
}

int Session::tlsVerifyCallback(int preverified, X509_STORE_CTX *context) {
    const auto *ssl =
        static_cast<const SSL *>(X509_STORE_CTX_get_ex_data(context, SSL_get_ex_data_X509_STORE_CTX_idx()));
    attempt_state_t *state = state_of(ssl);
    if (preverified == 0 && state != nullptr && state->verifyError == X509_V_OK) {
        state->verifyError = X509_STORE_CTX_get_error(context);
    }
    const int result = state != nullptr && state->insecureOk ? 1 : preverified;
    if (log_get_debug_level() >= LOG_DEBUG_DEBUG3) {
        log_debug3("\nOpenSSL verify callback");
        X509 *cert = X509_STORE_CTX_get_current_cert(context);
        if (cert != nullptr) {
            char *subject = X509_NAME_oneline(X509_get_subject_name(cert), nullptr, 0);
            char *issuer = X509_NAME_oneline(X509_get_issuer_name(cert), nullptr, 0);
            log_debug3("\nSubject: %s", subject != nullptr ? subject : "");
            log_debug3("\nIssuer: %s", issuer != nullptr ? issuer : "");
            OPENSSL_free(subject);
            OPENSSL_free(issuer);
        } else {
            log_debug3("\nNo client certificates configured.\n");
        }
        log_debug3("\ndepth: %d", X509_STORE_CTX_get_error_depth(context));
        log_debug3("\nerr: %d", X509_STORE_CTX_get_error(context));
        log_debug3("\npreverify: %d", preverified);
        log_debug3("\nreturn: %d\n", result);
    }
    return result;
}

ssize_t Session::tlsRead(ses_scb_t *scb, char *buf, size_t len, boolean *retry) {
    if (scb == nullptr || buf == nullptr || retry == nullptr) {
        return -1;
    }
    *retry = FALSE;
    const Session session = connected_session(scb);
    if (!session.data_) {
        return -1;
    }
    mgr_scb_t *mscb = session.data_->mscb;
    if (mscb->ssl_bio == nullptr) {
        return 0;
    }
    SSL *ssl = ssl_of(mscb);
    size_t got = 0;
    const io_t io = connection_read(mscb, ssl, buf, len, &got);
    // Bytes OpenSSL read from the socket but did not hand out yet (decrypted, or read ahead):
    // the socket will not show them again.
    mscb->read_pending = io == io_t::done && ssl != nullptr && SSL_has_pending(ssl) == 1;
    switch (io) {
        case io_t::done:
            mscb->returncode = static_cast<int32_t>(got);
            log_debug2("\napi-session: TLS read %zu bytes OK on session %u (a:%u)", got, scb->sid,
                       mscb->agtsid);
            return static_cast<ssize_t>(got);
        case io_t::again:
            *retry = TRUE;
            errno = EAGAIN;
            return -1;
        case io_t::closed:
            log_debug2("\napi-session: TLS connection closed on session %u (a:%u)", scb->sid, mscb->agtsid);
            mscb->returncode = 0;
            return 0;
        case io_t::failed:
            break;
    }
    mscb->returncode = -1;
    _reportSslErrors(false);
    return -1;
}

status_t Session::tlsWrite(ses_scb_t *scb) {
    const api_lock_t lock = api_lock();
    const Session session = connected_session(scb);
    if (!session.data_) {
        return ERR_OPERATION_FAILED;
    }
    mgr_scb_t *mscb = session.data_->mscb;
    if (mscb->ssl_bio == nullptr) {
        return ERR_OPERATION_FAILED;
    }
    SSL *ssl = ssl_of(mscb);
    const bool direct = scb->in_direct_write;
    if (direct) {
        const status_t res = queue_current(scb);
        if (res != NO_ERR) {
            return res;
        }
    }
    auto *buff = dlq_firstRec<ses_msg_buff_t>(&scb->outQ);
    if (buff == nullptr) {
        if (direct) {
            return NO_ERR;  // an empty current buffer: nothing to send
        }
        log_debug("\napi-session: TLS write no out buffer");
        return ERR_OPERATION_FAILED;
    }
    for (; buff != nullptr; buff = dlq_firstRec<ses_msg_buff_t>(&scb->outQ)) {
        status_t res = NO_ERR;
        if (mscb->wr_buff != buff) {
            res = out_start_buffer(scb, mscb, buff);
        }
        if (res == NO_ERR) {
            res = write_rest(mscb, ssl);
        }
        if (res == INFO_OPERATION_SKIPPED) {
            // The rest stays first on the queue; a later pass goes on with it.
            ses_msg_make_outready(scb);
            return stalled(scb, mscb, ssl);
        }
        if (res != NO_ERR) {
            out_drop_buffer(scb, mscb, buff);
            _reportSslErrors(true);
            return res;
        }
        const uint64_t count = mscb->wr_end - buff->buffstart;
        log_debug2("\napi-session: TLS write %zu bytes OK on session %u (a:%u)\n", static_cast<size_t>(count),
                   scb->sid, mscb->agtsid);
        if (log_get_debug_level() >= LOG_DEBUG_DEBUG3) {
            log_debug3_append("%.*s", static_cast<int>(count),
                              reinterpret_cast<const char *>(buff->buff) + buff->buffstart);
        }
        out_drop_buffer(scb, mscb, buff);
    }
    // Whatever a write made OpenSSL read (post-handshake messages) is read next.
    mscb->read_pending = mscb->read_pending || (ssl != nullptr && SSL_has_pending(ssl) == 1);
    return NO_ERR;
}

void Session::_reportSslErrors(bool asError) {
    const unsigned long code = ERR_get_error();
    if (code != 0) {
        const char *lib = ERR_lib_error_string(code);
        const char *reason = ERR_reason_error_string(code);
        const char *fmt = "\n\t[library name]: %s\n\t[function name]: %s\n\t[reason string]: %s";
        if (asError) {
            log_error(fmt, lib != nullptr ? lib : "n/a", "n/a", reason != nullptr ? reason : "n/a");
        } else {
            log_debug2(fmt, lib != nullptr ? lib : "n/a", "n/a", reason != nullptr ? reason : "n/a");
        }
    }
    if (log_get_debug_level() >= LOG_DEBUG_DEBUG4) {
        char text[256];
        for (unsigned long err = ERR_get_error(); err != 0; err = ERR_get_error()) {
            ERR_error_string_n(err, text, sizeof text);
            log_debug4("\n%s", text);
        }
    }
    ERR_clear_error();
}

}  // namespace tesk
