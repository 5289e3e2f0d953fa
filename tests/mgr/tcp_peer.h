#pragma once
// A TCP listener on the loopback address for the connect tests: it takes the connections the
// code under test makes and reads what they send.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tcp_peer {

// Listens on 127.0.0.1 (or ::1) at the given port, 0 for any free one.
class Listener {
public:
    explicit Listener(int family = AF_INET, uint16_t port = 0) : family_(family) {
        fd_ = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) {
            return;
        }
        const int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_storage ss{};
        socklen_t len = 0;
        if (family == AF_INET) {
            auto *sin = reinterpret_cast<sockaddr_in *>(&ss);
            sin->sin_family = AF_INET;
            sin->sin_port = htons(port);
            sin->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            len = sizeof(sockaddr_in);
        } else {
            auto *sin6 = reinterpret_cast<sockaddr_in6 *>(&ss);
            sin6->sin6_family = AF_INET6;
            sin6->sin6_port = htons(port);
            sin6->sin6_addr = in6addr_loopback;
            len = sizeof(sockaddr_in6);
        }
        if (bind(fd_, reinterpret_cast<sockaddr *>(&ss), len) != 0 || listen(fd_, 8) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr *>(&ss), &len) != 0) {
            close(fd_);
            fd_ = -1;
            return;
        }
        port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in *>(&ss)->sin_port
                                        : reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port);
    }
    ~Listener() {
        for (int fd : accepted_) {
            close(fd);
        }
        stop();
    }
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

    bool ok() const { return fd_ >= 0; }
    uint16_t port() const { return port_; }
    // Stops listening: a connect to the port is refused from now on.
    void stop() {
        if (fd_ >= 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    // The next connection within wait_ms, -1 when none came; the listener closes it at the end.
    int accept_one(int wait_ms = 2000) {
        pollfd pfd{fd_, POLLIN, 0};
        if (fd_ < 0 || poll(&pfd, 1, wait_ms) != 1) {
            return -1;
        }
        const int fd = accept(fd_, nullptr, nullptr);
        if (fd >= 0) {
            accepted_.push_back(fd);
        }
        return fd;
    }
    // Connections waiting to be accepted now.
    int pending() {
        int count = 0;
        while (accept_one(50) >= 0) {
            ++count;
        }
        return count;
    }

private:
    int family_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::vector<int> accepted_;
};

// What fd sends until the text ends with end (or the peer closes, or wait_ms passes without a
// byte).
inline std::string read_until(int fd, const std::string &end, int wait_ms = 2000) {
    std::string text;
    char buf[4096];
    pollfd pfd{fd, POLLIN, 0};
    while (fd >= 0 &&
           (text.size() < end.size() || text.compare(text.size() - end.size(), end.size(), end) != 0) &&
           poll(&pfd, 1, wait_ms) == 1) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            break;
        }
        text.append(buf, static_cast<size_t>(n));
    }
    return text;
}

// Whether this machine has the IPv6 loopback address to listen on.
inline bool have_ipv6_loopback() {
    Listener probe(AF_INET6);
    return probe.ok();
}

// A port on 127.0.0.1 that nothing listens on (it was free a moment ago).
inline uint16_t closed_port() {
    Listener l;
    return l.port();
}

}  // namespace tcp_peer
