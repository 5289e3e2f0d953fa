/*
 * Turns an address text and a port into a bound socket by the same steps for either family:
 * create, parse the address, switch on reuse, bind. The public entry picks the family from the
 * text, and the IPv4 wildcard may pass through both paths. The descriptor travels through the
 * caller's fd pointer, which the failure helpers close and reset, so only success leaves it
 * non-negative.
 */
#include "mgr_bind.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "log.h"

namespace {

const char *kind_text(boolean tcp) {
    return tcp ? "TCP" : "UDP";
}

// Logs the system error of the failed step and closes the socket made so far; the status of
// that error.
status_t fail_with_errno(const char *what, int32_t *fd) {
    // Saved first because logging and close may overwrite errno; it is put back before
    // status_from_errno reads it, so the status reflects the failed socket or bind call.
    const int err = errno;
    log_error("\n%s: %s", what, strerror(err));
    if (*fd >= 0) {
        close(*fd);
        *fd = -1;
    }
    errno = err;
    return status_from_errno();
}

// For refusals that have no system error to report. The reset to -1 makes a second call harmless:
// it cannot close a number the system has since reused.
void refuse(int32_t *fd) {
    if (*fd >= 0) {
        close(*fd);
        *fd = -1;
    }
}

// A listener made again on its port must not wait for the connections it accepted before.
void reuse_address(int32_t fd) {
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
        log_error("\nsetsockopt(SO_REUSEADDR) failed: %s", strerror(errno));
    }
}

status_t bind_ipv4(const char *address, uint16_t port, int32_t *fd, boolean tcp) {
    log_debug4("\nmgr_collector: Creating %s IPv4 socket on '%s' port %u", kind_text(tcp), address, port);
    *fd = socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    if (*fd < 0) {
        return fail_with_errno(tcp ? "TCP socket" : "UDP socket", fd);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    // For text it cannot parse inet_pton returns 0 and leaves errno alone, so the status is given
    // directly. A host name ends here too, as no lookup is made.
    if (inet_pton(AF_INET, address, &addr.sin_addr) != 1) {
        log_debug("\nInvalid address '%s'", address);
        refuse(fd);
        return ERR_INVALID_VALUE;
    }
    log_debug2("\nmgr_collector: Binding to %s socket %s:%u\n", kind_text(tcp), address, port);
    // Has to come before bind, which is where the option takes effect. If it cannot be set, the
    // bind is still tried.
    reuse_address(*fd);
    if (bind(*fd, reinterpret_cast<const sockaddr *>(&addr), sizeof(addr)) != 0) {
        return fail_with_errno(tcp ? "TCP bind" : "UDP bind", fd);
    }
    return NO_ERR;
}

}  // namespace

status_t mgr_bind_ipv6(const char *address, uint16_t port, int32_t *fd, boolean tcp) {
    if (fd != nullptr) {
        *fd = -1;
    }
    if (address == nullptr || fd == nullptr) {
        return ERR_INVALID_VALUE;
    }
    log_debug4("\nmgr_callhome: Creating IPv6 %s socket on '%s' port %u", kind_text(tcp), address, port);
    *fd = socket(AF_INET6, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    if (*fd < 0) {
        return fail_with_errno(tcp ? "TCP socket (IPv6)" : "UDP socket (IPv6)", fd);
    }
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_port = htons(port);
    const int parsed = inet_pton(AF_INET6, address, &addr.sin6_addr);
    // 0 means text that is not an IPv6 address, -1 a family the system does not support; both
    // return the same status.
    if (parsed != 1) {
        if (parsed == 0) {
            log_debug("\nInvalid address '%s'", address);
        } else {
            log_debug("\nInvalid address family");
        }
        refuse(fd);
        return ERR_INVALID_VALUE;
    }
    log_debug2("\nmgr_callhome: Binding to IPv6 %s socket %s:%u\n", kind_text(tcp), address, port);
    reuse_address(*fd);
    // Whatever the system's default, the wildcard also takes IPv4 peers (as IPv4-mapped).
    int off = 0;
    (void)setsockopt(*fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
    if (bind(*fd, reinterpret_cast<const sockaddr *>(&addr), sizeof(addr)) != 0) {
        return fail_with_errno(tcp ? "TCP IPv6 bind" : "UDP IPv6 bind", fd);
    }
    return NO_ERR;
}

status_t mgr_bind_socket(const char *address, uint16_t port, int32_t *fd, boolean tcp) {
    if (fd != nullptr) {
        *fd = -1;
    }
    if (address == nullptr || fd == nullptr || port == 0) {
        return ERR_INVALID_VALUE;
    }
    if (strcmp(address, "0.0.0.0") == 0) {
        if (mgr_bind_ipv6("::", port, fd, tcp) == NO_ERR) {
            return NO_ERR;
        }
        refuse(fd);
    } else if (strchr(address, ':') != nullptr) {
        return mgr_bind_ipv6(address, port, fd, tcp);
    }
    return bind_ipv4(address, port, fd, tcp);
}
