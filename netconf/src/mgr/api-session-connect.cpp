/*
 * Gives a session its connected socket and, for two transports, writes the greeting that precedes
 * the protocol. The conn_ functions work on the raw session and manager blocks, while the Session
 * members at the end look up an open block and forward to them. TCP connects run through
 * attempt_ports and attempt, the raw TCP path runs through an OpenSSL BIO, and a socket connected
 * elsewhere goes through adopt_socket. These paths share the block's fd and the manager block's
 * read_set_deferred flag, which decides whether the socket is put in the read set here. A greeting
 * is checked in full before its first byte is queued.
 */
#include "api-session-connect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "api-session.h"
#include "api-status.h"
#include "log.h"
#include "mgr_conn_settings.h"
#include "mgr_io.h"
#include "mgr_subsys.h"
#include "qmx_mem.h"
#include "qmx_owner.h"
#include "qmx_settings.h"
#include "qmxmod.h"
#include "ses_msg_out.h"

namespace {

constexpr size_t kGreetingSize = 16000;
constexpr size_t kBioTargetSize = 1024;

// A failure is logged and not returned, so a connect still counts as successful when the mode
// switch fails.
void set_nonblocking_logged(int fd) {
    if (conn_set_nonblocking(fd) < 0) {
        log_error("\nError: fnctl failed");
    }
}

// The socket joins the read set now, unless the session's constructor adds it itself once the
// transport is ready.
status_t join_read_set(const ses_scb_t *scb, int fd) {
    // A session without a manager block cannot defer, so its socket is added at once. With the
    // flag set, NO_ERR only means that nothing had to be done yet.
    const auto *mscb = static_cast<const mgr_scb_t *>(scb->mgrcb);
    return mscb != nullptr && mscb->read_set_deferred ? NO_ERR : mgr_io_add_socket(fd);
}

// Takes a socket someone else connected (Call Home, the local-server connector) as the
// session's own.
status_t adopt_socket(ses_scb_t *scb, int fd) {
    // The descriptor is stored first, so the block already holds it when joining the read set
    // fails; nothing here closes it again.
    scb->fd = fd;
    set_nonblocking_logged(fd);
    (void)qmx_tcp_set_nodelay(fd);
    return join_read_set(scb, fd);
}

// Closes the session's socket after a failed attempt; the next attempt opens its own.
void drop_socket(ses_scb_t *scb) {
    const auto *mscb = static_cast<const mgr_scb_t *>(scb->mgrcb);
    if (scb->fd >= 0) {
        // This is the same test as in join_read_set, so a socket is taken out of the read set only
        // if this code would have put it in. The flag must therefore not change between the two
        // calls.
        if (mscb == nullptr || !mscb->read_set_deferred) {
            mgr_io_remove_socket(scb->fd);
        }
        // The socket leaves the read set before it is closed, because the system may hand the same
        // number to the next descriptor opened. Setting fd to -1 makes a second call do nothing.
        close(scb->fd);
        scb->fd = -1;
    }
}

// The library's TCP connect time-out, cut to what is left of the session's connect deadline
// (at least a second, so that a last attempt is still made).
uint16_t connect_seconds(const ses_scb_t *scb) {
    const uint16_t configured = qmx_get_tcp_connect_timeout();
    const auto *mscb = static_cast<const mgr_scb_t *>(scb->mgrcb);
    // A deadline of 0 means that none is set; the configured value is then returned unchanged,
    // even when it is 0.
    if (mscb == nullptr || mscb->connect_deadline_ms == 0) {
        return configured;
    }
    const auto now = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now().time_since_epoch())
                                               .count());
    // Milliseconds are rounded up to whole seconds: 2500 ms left gives (2500 + 999) / 1000 = 3. A
    // deadline already passed gives 1, not 0.
    const uint64_t left =
        mscb->connect_deadline_ms > now ? (mscb->connect_deadline_ms - now + 999) / 1000 : 1;
    // The smaller value wins, but a configured 0 counts as no limit of its own: with 3 seconds
    // left, 10 gives 3, 2 gives 2 and 0 gives 3. The cap at 65535 keeps the cast from wrapping.
    return configured != 0 && configured < left ? configured
                                                : static_cast<uint16_t>(left < 65535 ? left : 65535);
}

// One attempt on a fresh socket to addr with the port set: 0 connected (socket in fd and in
// the read set), 269 when no socket can be opened, 315 when the connect failed (socket gone).
status_t attempt(ses_scb_t *scb, const sockaddr *addr, socklen_t len, uint16_t port) {
    // The port goes into a local copy, so the caller's address stays as it was and can be used
    // again for the fall-back port.
    sockaddr_storage target{};
    // Keeps the copy below within the bounds of target.
    if (len > sizeof target) {
        return ERR_INVALID_VALUE;
    }
    std::memcpy(&target, addr, len);
    if (target.ss_family == AF_INET6) {
        reinterpret_cast<sockaddr_in6 *>(&target)->sin6_port = htons(port);
    } else {
        reinterpret_cast<sockaddr_in *>(&target)->sin_port = htons(port);
    }
    const int sock = socket(target.ss_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (sock < 0) {
        log_error("\nError: open socket failed");
        return ERR_RESOURCE_DENIED;
    }
    // Stored before the read set and the connect are tried, since drop_socket finds the socket
    // through the block.
    scb->fd = sock;
    status_t res = join_read_set(scb, sock);
    int err = 0;
    // The connect is skipped when the read set refused the socket; err then stays 0 in the log
    // line below.
    if (res == NO_ERR && qmx_tcp_connect(sock, reinterpret_cast<const sockaddr *>(&target), len,
                                         connect_seconds(scb), &err) == 0) {
        if (port != mgr_get_netconf_port()) {
            log_debug2("\napi-session: connect to non-default port %u OK", port);
        }
        return NO_ERR;
    }
    log_debug("\nConnect on FD %d, port %u failed (%d:%s)", sock, port, err, std::strerror(err));
    drop_socket(scb);
    // An error of the read set is passed on as it is. Only ERR_CONNECT_FAILED makes the callers
    // try another port or address, so other errors end the whole connect.
    return res == NO_ERR ? ERR_CONNECT_FAILED : res;
}

// A given port once; port 0 the NETCONF port and then its fall-back. *both_failed is set
// when both failed.
status_t attempt_ports(ses_scb_t *scb, const sockaddr *addr, socklen_t len, uint16_t port, bool ipv6,
                       bool *both_failed) {
    if (port != 0) {
        return attempt(scb, addr, len, port);
    }
    const uint16_t first = mgr_get_netconf_port();
    const uint16_t fallback = mgr_get_netconf_fallback_port();
    status_t res = attempt(scb, addr, len, first);
    // Success ends here, and so does an error that another port would not cure, such as having no
    // socket. both_failed is not written on this path, so callers must set it to false first.
    if (res != ERR_CONNECT_FAILED) {
        return res;
    }
    if (ipv6) {
        log_error("\nError: Attempt to connect on port %u failed, trying port %u", first, fallback);
    } else {
        log_warn("\nWarning: Attempt to connect on port %u failed, trying port %u", first, fallback);
    }
    res = attempt(scb, addr, len, fallback);
    *both_failed = res == ERR_CONNECT_FAILED;
    return res;
}

// Connects the BIO in non-blocking mode, so that a connect nobody answers ends at the time-out
// (seconds; 0 waits as long as the system does) while a refused one fails at once.
bool bio_connect(BIO *bio, uint16_t timeout) {
    // One deadline covers the whole loop, so repeated waits and interrupted polls do not extend
    // it. With timeout 0 the deadline is computed but not looked at.
    BIO_set_nbio(bio, 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
    for (;;) {
        // Each call carries the same connect on from where the BIO left it; it does not start a
        // new one.
        if (BIO_do_connect(bio) > 0) {
            (void)qmx_tcp_set_nodelay(static_cast<int>(BIO_get_fd(bio, nullptr)));
            return true;
        }
        // A retry is due only while the connect is still in progress; a refused connect is not
        // retryable and ends the loop at once.
        if (!BIO_should_retry(bio)) {
            return false;
        }
        // A negative time makes poll wait without limit, which is the case for timeout 0.
        int wait_ms = -1;
        if (timeout != 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // The time left is cut to whole milliseconds, so less than 1 ms counts as run out and
            // poll is not called with 0 over and over.
            if (left.count() <= 0) {
                return false;
            }
            // Fits an int: the longest timeout, 65535 seconds, is 65,535,000 ms.
            wait_ms = static_cast<int>(left.count());
        }
        pollfd pfd{static_cast<int>(BIO_get_fd(bio, nullptr)), POLLOUT, 0};
        // A signal that interrupts poll only leads to another round. A poll that times out also
        // goes round once more: the BIO gets a last try, then the check of the time left ends the
        // loop.
        if (pfd.fd < 0 || (poll(&pfd, 1, wait_ms) < 0 && errno != EINTR)) {
            return false;
        }
    }
}

void report_ssl_errors(void) {
    char text[256];
    // ERR_get_error removes each entry it returns, oldest first, so the queue is empty afterwards
    // and a later failure does not report these errors again.
    for (unsigned long err = ERR_get_error(); err != 0; err = ERR_get_error()) {
        ERR_error_string_n(err, text, sizeof text);
        log_debug("\n%s", text);
    }
}

// A text that can stand in one field of the "tcp" header line: the server splits the line at
// ";" and "[", "]", and control characters end it or shift its fields.
bool header_field_ok(const char *text) {
    // The text must not be null, as strpbrk reads it directly; callers put their default in place
    // first.
    return std::strpbrk(text, ";[]") == nullptr && subsys_attr_text_ok(text);
}

// The results of the ses_put_str calls are not looked at, so this check is where failed output
// becomes a status.
status_t finish_message(ses_scb_t *scb) {
    ses_msg_finish_outmsg(scb);
    return ses_io_failed(scb) ? ERR_OPERATION_FAILED : NO_ERR;
}

}  // namespace

int conn_set_nonblocking(int fd) {
    // The present flags are read first and written back with the new one added, since F_SETFL
    // replaces the whole set.
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) {
        return flags;
    }
    return fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

status_t conn_resolve_family(const char *address, int32_t *family) {
    QMX_RET_IF_MISSING(address == nullptr || family == nullptr, ERR_MISSING_PARAMETER);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // No socket of this type is opened; naming one type keeps the look-up from listing an address
    // once per socket type.
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_V4MAPPED | AI_CANONNAME;
    addrinfo *list = nullptr;
    const int rc = getaddrinfo(address, nullptr, &hints, &list);
    if (rc != 0) {
        log_error("\nError: getaddrinfo failed for address '%s' (%s)", address, gai_strerror(rc));
        return ERR_UNKNOWN_HOST;
    }
    status_t res = NO_ERR;
    // Starts empty so that the log line prints a valid string even if inet_ntop fails.
    char text[INET6_ADDRSTRLEN] = "";
    if (list->ai_family == AF_INET) {
        log_debug2("\nis an ipv4 address '%s'", address);
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(list->ai_addr)->sin_addr, text,
                  sizeof text);
        log_debug2("\nai_addr hostname ->  %s\n", text);
    } else if (list->ai_family == AF_INET6) {
        log_debug2("\nis an ipv6 address '%s'", address);
    } else {
        log_error("\n%s is an is unknown address format %d\n", address, list->ai_family);
        res = ERR_UNKNOWN_HOST;
    }
    // The caller's *family is written only on success and keeps its old value otherwise.
    if (res == NO_ERR) {
        log_debug2("\nai_flags -> %i\n", list->ai_flags);
        log_debug2_append("ai_family -> %i\n", list->ai_family);
        log_debug2_append("ai_socktype -> %i\n", list->ai_socktype);
        log_debug2_append("ai_protocol -> %i\n", list->ai_protocol);
        log_debug2_append("ai_addrlen -> %u\n", static_cast<unsigned>(list->ai_addrlen));
        *family = list->ai_family;
    }
    // Every path after a successful look-up comes through here, after the last use of the list.
    freeaddrinfo(list);
    return res;
}

status_t conn_tcp_connect(ses_scb_t *scb, const hostent *host, uint16_t port, int32_t callhome_fd) {
    QMX_RET_IF_MISSING(scb == nullptr, ERR_MISSING_PARAMETER);
    // Tested before the host entry, so an adopted descriptor needs no host, and port is not used.
    if (callhome_fd >= 0) {
        return adopt_socket(scb, callhome_fd);
    }
    QMX_RET_IF_MISSING(host == nullptr, ERR_MISSING_PARAMETER);
    // The length check matters for the memcpy below, which reads exactly sizeof(in_addr) bytes
    // from the entry.
    if (host->h_addrtype != AF_INET || host->h_length != sizeof(in_addr) || host->h_addr_list == nullptr ||
        host->h_addr_list[0] == nullptr) {
        return ERR_UNKNOWN_HOST;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    std::memcpy(&addr.sin_addr, host->h_addr_list[0], sizeof(in_addr));
    bool both_failed = false;
    const status_t res =
        attempt_ports(scb, reinterpret_cast<const sockaddr *>(&addr), sizeof addr, port, false, &both_failed);
    if (res == NO_ERR) {
        // Done only after the connect; an adopted socket gets the same mode in adopt_socket.
        set_nonblocking_logged(scb->fd);
    }
    return res;
}

status_t conn_tcp6_connect(ses_scb_t *scb, const char *target, uint16_t port, int32_t callhome_fd) {
    QMX_RET_IF_MISSING(scb == nullptr, ERR_MISSING_PARAMETER);
    if (callhome_fd >= 0) {
        return adopt_socket(scb, callhome_fd);
    }
    QMX_RET_IF_MISSING(target == nullptr, ERR_MISSING_PARAMETER);
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // With AF_INET6, AI_V4MAPPED lets a target that has only IPv4 addresses resolve to mapped
    // ones, such as ::ffff:192.0.2.1.
    hints.ai_flags = AI_V4MAPPED | AI_CANONNAME;
    addrinfo *list = nullptr;
    const int rc = getaddrinfo(target, nullptr, &hints, &list);
    if (rc != 0) {
        log_debug("\ngetaddrinfo failed for address '%s' (%s)", target, gai_strerror(rc));
        return ERR_UNKNOWN_HOST;
    }
    status_t res = ERR_CONNECT_FAILED;
    // The starting value lets the loop begin. It goes on only after a failed connect; success or
    // another error stops it, and the status of the last address tried is returned.
    for (const addrinfo *ai = list; ai != nullptr && res == ERR_CONNECT_FAILED; ai = ai->ai_next) {
        bool both_failed = false;
        res = attempt_ports(scb, ai->ai_addr, ai->ai_addrlen, port, true, &both_failed);
        // With port 0, ports 830 and 22 and two addresses A and B, the order is A:830, A:22, B:22.
        // Port is no longer 0 for B, so attempt_ports makes a single attempt there.
        if (both_failed) {
            port = mgr_get_netconf_fallback_port();  // 830 is not tried again
        }
    }
    freeaddrinfo(list);
    if (res == NO_ERR) {
        set_nonblocking_logged(scb->fd);
    }
    return res;
}

status_t conn_raw_tcp_connect(ses_scb_t *scb, mgr_scb_t *mscb, const char *target, uint16_t port,
                              ses_protocol_t protocol) {
    QMX_RET_IF_MISSING(scb == nullptr || target == nullptr, ERR_MISSING_PARAMETER);
    if (mscb == nullptr) {
        log_error("\nError: mscb returns NULL");
        return ERR_CONNECT_FAILED;
    }
    int32_t family = AF_UNSPEC;
    // A failed look-up does not end the connect: the target is then written without brackets and
    // the BIO does its own look-up.
    const bool ipv6 = conn_resolve_family(target, &family) == NO_ERR && family == AF_INET6;
    char text[kBioTargetSize];
    std::snprintf(text, sizeof text, ipv6 ? "[%s]:%d" : "%s:%d", target, port);
    // This only prepares the BIO; the connection is made in bio_connect.
    BIO *bio = BIO_new_connect(text);
    if (bio == nullptr) {
        log_error("\nError: raw connect BIO_new_connect (%s) failed", text);
        report_ssl_errors();
        return ERR_CONNECT_FAILED;
    }
    if (!bio_connect(bio, qmx_get_tcp_connect_timeout())) {
        log_error("\nError: raw connect BIO_do_connect (%s) failed", text);
        report_ssl_errors();
        BIO_free_all(bio);
        return ERR_CONNECT_FAILED;
    }
    // The BIO still belongs to this function here, so each failure up to the hand-over below must
    // free it, which also closes its socket.
    const status_t res = ses_set_protocol(scb, protocol);
    if (res != NO_ERR) {
        log_error("\nError: ses_set_protocol failed (%s)", status_text(res));
        BIO_free_all(bio);
        return res;
    }
    // The session block and the BIO each close a descriptor of their own when they go (a BIO
    // that leaves its socket open keeps its connect state too), so the block gets a duplicate.
    const int fd = fcntl(static_cast<int>(BIO_get_fd(bio, nullptr)), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        log_error("\nError: open socket failed");
        BIO_free_all(bio);
        return ERR_RESOURCE_DENIED;
    }
    // From here on the manager block holds the BIO, and the status returned is that of the read
    // set alone.
    mscb->ssl_bio = bio;
    // No separate switch to non-blocking mode is needed: a duplicate shares its status flags with
    // the original, which BIO_set_nbio already set.
    scb->fd = fd;
    return join_read_set(scb, fd);
}

status_t conn_local_connect(ses_scb_t *scb, conn_local_t kind, int32_t callhome_fd, uint16_t port) {
    QMX_RET_IF_MISSING(scb == nullptr, ERR_MISSING_PARAMETER);
    int fd = callhome_fd;
    if (fd < 0) {
        const char *user = to_char(ses_get_username(scb));
        // Only the last variant uses the port and the peer address; the others ignore what the
        // caller passes.
        const status_t res = kind == CONN_LOCAL_NETCONF ? connect_local_netconf(&fd)
                             : kind == CONN_LOCAL_USER
                                 ? connect_local_cli(&fd, user)
                                 : connect_local_tcp_qmx(&fd, user, to_char(ses_get_peeraddr(scb)), port);
        if (res != NO_ERR) {
            return res;
        }
    }
    // Set only once there is a descriptor, so a connector that fails leaves the flag untouched.
    scb->shell = TRUE;
    return adopt_socket(scb, fd);
}

status_t conn_tcp_header_line(ses_scb_t *scb, const char *username) {
    QMX_RET_IF_MISSING(scb == nullptr, ERR_MISSING_PARAMETER);
    const char *user = username != nullptr ? username : "none";
    // Both fields are checked before the first ses_put_str, so a refusal leaves no half-written
    // line in the output.
    if (!header_field_ok(user)) {
        log_error("\nError: user name not usable in the tcp header");
        return ERR_INVALID_VALUE;
    }
    const char *home = qmxmod_get_home();
    if (home == nullptr) {
        home = "/tmp";
    } else if (!header_field_ok(home)) {
        log_error("\nError: home folder not usable in the tcp header");
        return ERR_INVALID_VALUE;
    }
    ses_put_str(scb, to_xml("["));
    ses_put_str(scb, to_xml(user));
    ses_put_str(scb, to_xml(";10.0.0.0/10000;tcp;0;0;;"));
    ses_put_str(scb, to_xml(home));
    ses_put_str(scb, to_xml(";;]\n"));
    return finish_message(scb);
}

status_t conn_voz_ovu_setup(ses_scb_t *scb, const char *username, uint16_t port) {
    QMX_RET_IF_MISSING(scb == nullptr, ERR_MISSING_PARAMETER);
    const char *user = username != nullptr ? username : "none";
    // Looser than header_field_ok: ";", "[" and "]" are accepted, as they separate nothing in this
    // greeting.
    if (!subsys_attr_text_ok(user)) {
        log_error("\nError: user name not usable in the qmx-connect greeting");
        return ERR_INVALID_VALUE;
    }
    auto *buff = static_cast<char *>(qmx_mem_alloc(kGreetingSize));
    if (buff == nullptr) {
        // The server still gets a message boundary; the caller learns that the greeting is missing.
        const status_t res = finish_message(scb);
        // A failed output takes precedence over the missing memory, so ERR_INT_MALLOC_FAILED means
        // that the empty message itself went through.
        return res != NO_ERR ? res : ERR_INT_MALLOC_FAILED;
    }
    subsys_format_greeting(buff, kGreetingSize, SUBSYS_GREETING_VOZ_OVU, user, "0.0.0.0", port);
    ses_put_str(scb, to_xml(buff));
    qmx_mem_free(buff);
    return finish_message(scb);
}

namespace tesk {

namespace {

// The protocol block of a Session that has data and is not closed; NULL otherwise.
ses_scb_t *open_scb(const std::shared_ptr<Session::rawdata_t> &data) {
    // The pointer is borrowed: the shared data keeps the block, so it must not be freed by the
    // caller or used after the Session's data is gone.
    return data && !data->closed ? data->scb : nullptr;
}

}  // namespace

status_t Session::resolveAddressFamily(const char *address, int32_t *family) {
    return conn_resolve_family(address, family);
}

int Session::setNonBlocking(int fd) {
    return conn_set_nonblocking(fd);
}

// Takes no API lock itself, and neither do the IPv6 and raw variants below, unlike the local
// connects and the greetings. A missing block gives ERR_RESOURCE_DENIED here, but
// ERR_OPERATION_FAILED in those two.
status_t Session::_tcpConnect(const hostent *host, uint16_t port, int32_t callhomeFd) const {
    ses_scb_t *scb = open_scb(data_);
    if (scb == nullptr) {
        log_info("\napi-session: scb is NULL");
        return ERR_RESOURCE_DENIED;
    }
    return conn_tcp_connect(scb, host, port, callhomeFd);
}

status_t Session::_tcp6Connect(const char *target, uint16_t port, int32_t callhomeFd) const {
    ses_scb_t *scb = open_scb(data_);
    if (scb == nullptr) {
        log_error("\nError: failed to get SCB");
        return ERR_OPERATION_FAILED;
    }
    return conn_tcp6_connect(scb, target, port, callhomeFd);
}

status_t Session::_rawTcpConnect(const char *target, uint16_t port, ses_protocol_t protocol) const {
    ses_scb_t *scb = open_scb(data_);
    if (scb == nullptr) {
        log_error("\nError: failed to get SCB");
        return ERR_OPERATION_FAILED;
    }
    // data_ cannot be null here, because open_scb returned a block from it.
    return conn_raw_tcp_connect(scb, data_->mscb, target, port, protocol);
}

namespace {

status_t local_connect(const std::shared_ptr<Session::rawdata_t> &data, conn_local_t kind, int32_t callhomeFd,
                       uint16_t port) {
    // Taken before the block is looked up, so that the closed flag is read and the block used
    // under one hold of the lock.
    const api_lock_t lock = api_lock();
    ses_scb_t *scb = open_scb(data);
    if (scb == nullptr) {
        log_error("\nError: failed to get SCB");
        return ERR_OPERATION_FAILED;
    }
    return conn_local_connect(scb, kind, callhomeFd, port);
}

// The protocol block for writing a greeting, under the API lock the caller holds.
ses_scb_t *greeting_scb(const std::shared_ptr<Session::rawdata_t> &data) {
    ses_scb_t *scb = open_scb(data);
    if (scb == nullptr) {
        // Throws where the connect members return a status, since the greeting members return void
        // and have no other way to report it.
        throw StatusFailure("this->scb() returned NULL", ERR_OPERATION_FAILED);
    }
    return scb;
}

}  // namespace

status_t Session::_localConnect(int32_t callhomeFd) const {
    // Port 0 is only a filler, as this variant does not read it.
    return local_connect(data_, CONN_LOCAL_NETCONF, callhomeFd, 0);
}

status_t Session::_localConnectUser(int32_t callhomeFd) const {
    return local_connect(data_, CONN_LOCAL_USER, callhomeFd, 0);
}

status_t Session::_localConnectQmx(int32_t callhomeFd, uint16_t port) const {
    return local_connect(data_, CONN_LOCAL_QMX, callhomeFd, port);
}

void Session::_tcpHeaderLine(const char *username) const {
    const api_lock_t lock = api_lock();
    // greeting_scb runs first as an argument, so a closed Session throws before anything is
    // written.
    const status_t res = conn_tcp_header_line(greeting_scb(data_), username);
    if (res != NO_ERR) {
        throw StatusFailure(res);
    }
}

void Session::_teskworksTcpSetup(const char *username, uint16_t port) const {
    const api_lock_t lock = api_lock();
    // The given port is passed on unchanged, even 0; no NETCONF port is put in its place here.
    const status_t res = conn_voz_ovu_setup(greeting_scb(data_), username, port);
    if (res != NO_ERR) {
        throw StatusFailure(res);
    }
}

}  // namespace tesk
