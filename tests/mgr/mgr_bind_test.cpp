// Sockets bound for the manager's listeners: TCP and UDP over IPv4 and IPv6, "0.0.0.0" as one
// dual-stack socket on "::", and refusals that leave no socket behind.

#include "mgr_bind.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "support/sshd_peer.h"

namespace {

// Creating an AF_INET6 socket can succeed on a host that has no IPv6 address, so the probe also
// binds to the loopback address. The port stays 0, which lets the system choose a free one.
bool ipv6_works() {
    const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return ok;
}

// The value starts at -1, which equals none of the expected options, so a failed call also fails
// the caller's comparison.
int socket_option(int fd, int level, int name) {
    int value = -1;
    socklen_t len = sizeof(value);
    EXPECT_EQ(::getsockopt(fd, level, name, &value, &len), 0);
    return value;
}

TEST(MgrBind, SocketsOfEachKindAreBoundWhereAsked) {
    const bool v6 = ipv6_works();
    struct Case {
        const char *address;
        bool tcp;
        int family;
        const char *bound;  // the local address as text
    };
    const Case cases[] = {
        {"127.0.0.1", true, AF_INET, "127.0.0.1"},
        {"127.0.0.1", false, AF_INET, "127.0.0.1"},
        {"::1", true, AF_INET6, "::1"},
        {"::1", false, AF_INET6, "::1"},
        {"0.0.0.0", true, AF_INET6, "::"},
        {"0.0.0.0", false, AF_INET6, "::"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.address) + (c.tcp ? " TCP" : " UDP"));
        if (!v6 && c.family == AF_INET6) {
            continue;
        }
        const uint16_t port = tesk_test::free_local_port();
        int32_t fd = -1;
        ASSERT_EQ(mgr_bind_socket(c.address, port, &fd, c.tcp ? TRUE : FALSE), NO_ERR);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(socket_option(fd, SOL_SOCKET, SO_TYPE), c.tcp ? SOCK_STREAM : SOCK_DGRAM);
        EXPECT_EQ(socket_option(fd, SOL_SOCKET, SO_REUSEADDR), 1);
        sockaddr_storage addr{};
        socklen_t len = sizeof(addr);
        ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len), 0);
        // The casts below read the address by its family, so a wrong family has to end the test
        // here.
        ASSERT_EQ(addr.ss_family, c.family);
        char text[INET6_ADDRSTRLEN] = "";
        uint16_t bound_port = 0;
        if (c.family == AF_INET) {
            const auto &a4 = reinterpret_cast<const sockaddr_in &>(addr);
            inet_ntop(AF_INET, &a4.sin_addr, text, sizeof(text));
            // The port is held in network byte order. On a little-endian machine 8080 (0x1F90)
            // would read as 36895 (0x901F) without ntohs.
            bound_port = ntohs(a4.sin_port);
        } else {
            const auto &a6 = reinterpret_cast<const sockaddr_in6 &>(addr);
            inet_ntop(AF_INET6, &a6.sin6_addr, text, sizeof(text));
            bound_port = ntohs(a6.sin6_port);
            if (std::string(c.bound) == "::") {
                // IPv4 peers come too (the system makes a socket bound to one address v6-only)
                EXPECT_EQ(socket_option(fd, IPPROTO_IPV6, IPV6_V6ONLY), 0);
            }
        }
        EXPECT_STREQ(text, c.bound);
        EXPECT_EQ(bound_port, port);
        ::close(fd);
    }
}

TEST(MgrBind, RefusalsLeaveNoSocket) {
    const uint16_t port = tesk_test::free_local_port();
    int32_t taken = -1;
    ASSERT_EQ(mgr_bind_socket("127.0.0.1", port, &taken, TRUE), NO_ERR);
    // Sockets from this call have SO_REUSEADDR set, and on Linux two such TCP sockets may bind the
    // same port while neither listens. Listening is what makes the last row's bind fail.
    ASSERT_EQ(::listen(taken, 1), 0);
    struct Case {
        const char *what;
        const char *address;
        uint16_t port;
        status_t status;
    };
    // The first four rows are refused for their arguments, the last by the system, hence the
    // different status.
    const Case cases[] = {
        {"port 0", "127.0.0.1", 0, ERR_INVALID_VALUE},
        {"no address", nullptr, port, ERR_INVALID_VALUE},
        {"a name, not an address", "localhost", port, ERR_INVALID_VALUE},
        {"not IPv6 text", "::zz", port, ERR_INVALID_VALUE},
        {"a port that has a listener", "127.0.0.1", port, ERR_OPERATION_FAILED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Starting from 77 shows that the call itself writes -1 on a refusal.
        int32_t fd = 77;
        EXPECT_EQ(mgr_bind_socket(c.address, c.port, &fd, TRUE), c.status);
        EXPECT_EQ(fd, -1);
    }
    int32_t fd = -1;
    // Without a place for the descriptor the call must be refused, as no caller could close the
    // socket.
    EXPECT_EQ(mgr_bind_socket("127.0.0.1", 1, nullptr, TRUE), ERR_INVALID_VALUE);
    EXPECT_EQ(mgr_bind_ipv6(nullptr, 1, &fd, TRUE), ERR_INVALID_VALUE);
    ::close(taken);
}

}  // namespace
