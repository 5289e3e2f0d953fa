#include "mgr_callhome.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "log.h"
#include "mgr_bind.h"
#include "mgr_io.h"
#include "qmx_file.h"

namespace {

// A connection the pass accepted, waiting for its hand-over once the pass let the API lock go.
struct accepted_t {
    int32_t fd;
    uint32_t kind;
    const char *family;
    char peer[INET6_ADDRSTRLEN];
};

struct callhome_state_t {
    boolean started;
    boolean accepting;  // once set, stays set
    char address[152];  // at most MGR_CALLHOME_ADDR_MAX characters, zero-filled
    uint32_t ports;     // TLS port in the high half, SSH port in the low half
    int32_t ssh_fd;
    int32_t tls_fd;
    mgr_callhome_handler_t handler;
    // From the accept until its handler returned (the handler may run passes of its own, as a
    // hello wait does): no other connection is accepted meanwhile.
    boolean in_handler;
    accepted_t accepted;  // fd -1: none waits for its hand-over
};

callhome_state_t ch{FALSE, FALSE, {}, 0, -1, -1, nullptr, FALSE, {-1, 0, "", {}}};

void close_listener(int32_t *fd) {
    if (*fd >= 0) {
        mgr_io_remove_socket(*fd);
        // A pass polling the socket on another thread keeps it open until its poll returns:
        // shut down, it stops listening now, so a restart can bind the port at once.
        (void)shutdown(*fd, SHUT_RDWR);
        qmx_close_fd(*fd);
        *fd = -1;
    }
}

// One listening socket on the address and port. A pending connection that goes away before
// the pass accepts it must not block the pass: the listener does not block.
status_t make_listener(uint16_t port, int32_t *fd, const char *name) {
    log_debug2("\nMaking CallHome socket for NETCONF/%s", name);
    status_t res = mgr_bind_socket(ch.address, port, fd, TRUE);
    if (res != NO_ERR) {
        return res;
    }
    const int flags = fcntl(*fd, F_GETFL, 0);
    if (flags < 0 || fcntl(*fd, F_SETFL, flags | O_NONBLOCK) != 0 || listen(*fd, 1) != 0) {
        log_info("\nCallhome %s listen() failed\n", name);
        return ERR_OPERATION_FAILED;
    }
    return NO_ERR;
}

// The peer's address as text: dotted IPv4 for IPv4 and IPv4-mapped IPv6 peers, IPv6 text
// otherwise. false for any other family.
bool peer_text(const sockaddr_storage &addr, char *text, socklen_t len, const char **family) {
    if (addr.ss_family == AF_INET) {
        *family = "IPv4";
        return inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in &>(addr).sin_addr, text, len) !=
               nullptr;
    }
    if (addr.ss_family == AF_INET6) {
        const in6_addr &a6 = reinterpret_cast<const sockaddr_in6 &>(addr).sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&a6)) {
            *family = "IPv4";
            return inet_ntop(AF_INET, &a6.s6_addr[12], text, len) != nullptr;
        }
        *family = "IPv6";
        return inet_ntop(AF_INET6, &a6, text, len) != nullptr;
    }
    return false;
}

}  // namespace

status_t mgr_callhome_start(const char *address, uint16_t ssh_port, uint16_t tls_port) {
    if (ch.started) {
        return ERR_INT_WRONG_INIT_SEQUENCE;
    }
    memset(ch.address, 0, sizeof(ch.address));
    if (address != nullptr) {
        strncpy(ch.address, address, MGR_CALLHOME_ADDR_MAX);
    }
    ch.ports = (static_cast<uint32_t>(tls_port) << 16) | ssh_port;
    ch.started = TRUE;
    ch.ssh_fd = -1;
    ch.tls_fd = -1;
    status_t res = make_listener(ssh_port, &ch.ssh_fd, "SSH");
    if (res == NO_ERR) {
        res = make_listener(tls_port, &ch.tls_fd, "TLS");
    }
    if (res != NO_ERR) {
        // not in the read set yet: closing is all
        for (int32_t *fd : {&ch.ssh_fd, &ch.tls_fd}) {
            if (*fd >= 0) {
                qmx_close_fd(*fd);
                *fd = -1;
            }
        }
        return res;
    }
    ch.accepting = TRUE;
    mgr_io_set_callhome_fds(ch.ssh_fd, ch.tls_fd);
    mgr_io_set_callhome_cbfn(mgr_callhome_accept);
    mgr_io_set_handover_cbfn(mgr_callhome_hand_over);
    res = mgr_io_add_socket(ch.ssh_fd);
    if (res == NO_ERR) {
        res = mgr_io_add_socket(ch.tls_fd);
    }
    if (res != NO_ERR) {
        close_listener(&ch.ssh_fd);
        close_listener(&ch.tls_fd);
        mgr_io_clear_callhome_fds();
    }
    return res;
}

void mgr_callhome_stop(void) {
    if (!ch.started) {
        return;
    }
    if (ch.accepted.fd >= 0) {
        qmx_close_fd(ch.accepted.fd);  // its hand-over finds none
        ch.accepted.fd = -1;
    }
    close_listener(&ch.ssh_fd);
    close_listener(&ch.tls_fd);
    mgr_io_clear_callhome_fds();
    ch.started = FALSE;
    ch.handler = nullptr;
    memset(ch.address, 0, sizeof(ch.address));
}

void mgr_callhome_set_handler(mgr_callhome_handler_t handler) {
    if (ch.started) {
        ch.handler = handler;
    }
}

void mgr_callhome_set_accept_fn(mgr_callhome_handler_t handler) {
    mgr_callhome_set_handler(handler);
}

boolean mgr_callhome_accept(int32_t fd, boolean *logged) {
    QMX_RET_IF_MISSING(logged == nullptr, FALSE);
    if (ch.in_handler) {
        return FALSE;  // one connection at a time: the next waits for the pass after
    }
    if (!ch.accepting || ch.handler == nullptr) {
        log_debug(ch.accepting ? "\nNo Callhome handler: Drop TCP connection on FD %d"
                               : "\nCallhome disabled: Drop TCP connection on FD %d",
                  fd);
        *logged = TRUE;
        return FALSE;
    }
    log_debug2("\nAccept TCP connection for callhome on CallHome FD %d", fd);
    *logged = TRUE;
    sockaddr_storage addr{};
    socklen_t addrlen = sizeof(addr);
    const int32_t newfd = accept4(fd, reinterpret_cast<sockaddr *>(&addr), &addrlen, SOCK_CLOEXEC);
    if (newfd < 0) {
        log_debug("\nmgr_callhome accept connection failed");
        return FALSE;
    }
    log_debug2("\nmgr_callhome accept TCP connection OK on Session FD %d", newfd);
    char peer[INET6_ADDRSTRLEN];
    const char *family = "";
    if (!peer_text(addr, peer, sizeof(peer), &family)) {
        log_debug("\nmgr_callhome address family not supported");
        qmx_close_fd(newfd);
        return FALSE;
    }
    uint32_t kind = 0;
    if (fd == ch.ssh_fd) {
        kind = MGR_CALLHOME_SSH;
    } else if (fd == ch.tls_fd) {
        kind = MGR_CALLHOME_TLS;
    } else {
        qmx_close_fd(newfd);
        return FALSE;
    }
    ch.accepted.fd = newfd;
    ch.accepted.kind = kind;
    ch.accepted.family = family;
    memcpy(ch.accepted.peer, peer, sizeof(peer));
    ch.in_handler = TRUE;
    return TRUE;
}

boolean mgr_callhome_hand_over(boolean *logged) {
    QMX_RET_IF_MISSING(logged == nullptr, FALSE);
    accepted_t conn{};
    mgr_callhome_handler_t handler = nullptr;
    {
        const api_lock_t lock = api_lock();
        if (ch.accepted.fd < 0) {
            // stopped since the accept: the socket went with the listener
            ch.in_handler = FALSE;
            return FALSE;
        }
        conn = ch.accepted;
        ch.accepted.fd = -1;
        handler = ch.handler;
    }
    log_debug2("\nHandle %s CallHome Accept from %s", conn.family, conn.peer);
    *logged = TRUE;
    boolean handler_logged = FALSE;
    // The handler builds a Session (handshake, login, hello wait): the API lock is not held, so
    // a device that never speaks stalls no other session.
    const boolean taken = handler != nullptr && handler(conn.fd, conn.peer, conn.kind, &handler_logged);
    const api_lock_t lock = api_lock();
    ch.in_handler = FALSE;
    if (taken) {
        log_debug2("\nmgr_callhome: Callhome Accepted on FD %d", conn.fd);
        return TRUE;
    }
    log_debug("\nmgr_callhome: Callhome Not Accepted: closing FD %d", conn.fd);
    qmx_close_fd(conn.fd);
    return FALSE;
}

boolean mgr_callhome_started(void) {
    return ch.started;
}

int32_t mgr_callhome_ssh_fd(void) {
    return ch.ssh_fd;
}

int32_t mgr_callhome_tls_fd(void) {
    return ch.tls_fd;
}

const char *mgr_callhome_address(void) {
    return ch.address;
}
