#pragma once
// Socket writes of the tests that play a peer.

#include <sys/socket.h>

#include <string>

namespace tesk_test {

// Sends all of text on a socket; false when the peer is gone or the send fails.
inline bool send_all(int fd, const std::string &text) {
    size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace tesk_test
