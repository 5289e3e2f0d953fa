#include "qmx_owner.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

#include "log.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "xml_util.h"

namespace {

constexpr int kOwnerSlots = 256;
constexpr uint32_t kWriteRetries = 1000;
constexpr int kSendStepMs = 10;

// Slot 0 is never handed out; 0 means "no owner".
xmlChar *owner_names[kOwnerSlots];
// Next id to hand out in order; 0 once the ids ran out (or before any init), after which
// new names take the lowest free slot.
uint32_t owner_next_id = 0;

bool set_blocking(int sock, bool blocking) {
    const int flags = fcntl(sock, F_GETFL, 0);
    if (flags < 0) {
        return false;
    }
    const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return wanted == flags || fcntl(sock, F_SETFL, wanted) == 0;
}

// Waits until a connect in progress completes or the deadline passes; returns the
// connect's own error number (0 when connected).
int wait_connected(int sock, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return ETIMEDOUT;
        }
        pollfd pfd{sock, POLLIN | POLLOUT, 0};
        const int n = poll(&pfd, 1, static_cast<int>(std::min<int64_t>(left.count(), INT_MAX)));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (n == 0) {
            continue;  // the deadline check above decides
        }
        // Readable or writable is not enough: a refused connect is "ready" too. Only the
        // socket's pending error tells whether the connection is really up.
        int soerr = 0;
        socklen_t len = sizeof(soerr);
        if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &soerr, &len) != 0) {
            return errno;
        }
        return soerr;
    }
}

// Status of a failed write or send, by errno; anything not listed is ERR_OPERATION_FAILED.
struct errno_status {
    int err;
    status_t res;
};

constexpr errno_status kWriteErrors[] = {
    {ENFILE, ERR_RESOURCE_DENIED},
    {ENOBUFS, ERR_INT_MALLOC_FAILED},
    {ENOMEM, ERR_INT_MALLOC_FAILED},
    {EPROTONOSUPPORT, ERR_OPERATION_NOT_SUPPORTED},
    {EAFNOSUPPORT, ERR_OPERATION_NOT_SUPPORTED},
    {EACCES, ERR_ACCESS_DENIED},
    {EINVAL, ERR_INVALID_VALUE},
};

// A broken connection is a dropped session.
constexpr errno_status kSendErrors[] = {
    {EACCES, ERR_ACCESS_DENIED},
    {EINVAL, ERR_INVALID_VALUE},
    {EPROTONOSUPPORT, ERR_OPERATION_NOT_SUPPORTED},
    {EAFNOSUPPORT, ERR_OPERATION_NOT_SUPPORTED},
    {ENOBUFS, ERR_INT_MALLOC_FAILED},
    {ENETRESET, ERR_SESSION_DROPPED},
    {ECONNABORTED, ERR_SESSION_DROPPED},
    {ECONNRESET, ERR_SESSION_DROPPED},
    {ENOTCONN, ERR_SESSION_DROPPED},
    {ESHUTDOWN, ERR_SESSION_DROPPED},
    {ETIMEDOUT, ERR_SESSION_DROPPED},
    {EPIPE, ERR_SESSION_DROPPED},
};

template <size_t N>
status_t errno_to_status(int err, const errno_status (&table)[N]) {
    for (const auto &e : table) {
        if (e.err == err) {
            return e.res;
        }
    }
    return ERR_OPERATION_FAILED;
}

void owner_free_slots(uint32_t end) {
    for (uint32_t i = 0; i < end; ++i) {
        if (owner_names[i] != NULL) {
            qmx_mem_free(owner_names[i]);
            owner_names[i] = NULL;
        }
    }
}

}  // namespace

int qmx_tcp_set_nodelay(int sock) {
    const int on = 1;
    return setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

int qmx_tcp_connect(int sock, const struct sockaddr *addr, socklen_t addrlen, uint16_t timeout, int *errnum) {
    if (sock < 0 || addr == NULL || addrlen == 0 || errnum == NULL) {
        return -1;
    }
    if (addr->sa_family == AF_INET || addr->sa_family == AF_INET6) {
        // Best effort: a socket that refuses it still connects, only slower to answer.
        (void)qmx_tcp_set_nodelay(sock);
    }

    if (timeout == 0) {
        if (log_get_debug_level() >= LOG_DEBUG_DEBUG) {
            log_debug("\nqmx_tcp: connect on FD %d in blocking mode", sock);
        }
        int ret = connect(sock, addr, addrlen);
        int err = ret == 0 ? 0 : errno;
        if (ret != 0 && err == EINTR) {
            // An interrupted blocking connect goes on in the background: wait for its outcome.
            err = wait_connected(sock, std::chrono::steady_clock::time_point::max());
            ret = err == 0 ? 0 : -1;
        }
        *errnum = err;
        return ret;
    }

    if (log_get_debug_level() >= LOG_DEBUG_DEBUG) {
        log_debug("\nqmx_tcp: connect on FD %d in non-blocking mode, timeout %u", sock, timeout);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
    if (!set_blocking(sock, false)) {
        *errnum = errno;
        return -1;
    }
    const int ret = connect(sock, addr, addrlen);
    const int err = ret == 0 ? 0 : errno;
    set_blocking(sock, true);

    if (ret == 0) {
        *errnum = 0;
        return 0;
    }
    if (err != EINPROGRESS && err != EINTR) {
        // Refused, unreachable and the like fail at once; they are never a connection.
        *errnum = err;
        return -1;
    }
    *errnum = wait_connected(sock, deadline);
    return *errnum == 0 ? 0 : -1;
}

status_t write_buff(int fd, const char *buffer, size_t cnt) {
    if (cnt == 0) {
        return NO_ERR;
    }
    if (buffer == NULL) {
        return ERR_INVALID_VALUE;
    }
    uint32_t failures = 0;
    while (cnt > 0) {
        const ssize_t n = write(fd, buffer, cnt);
        if (n >= 0) {
            buffer += n;
            cnt -= static_cast<size_t>(n);
            continue;
        }
        const int err = errno;
        if (err == EINTR) {
            continue;
        }
        if ((err == EAGAIN || err == EWOULDBLOCK || err == EBUSY) && ++failures < kWriteRetries) {
            continue;
        }
        return errno_to_status(err, kWriteErrors);
    }
    return NO_ERR;
}

namespace {

// One wait step of a send that would block: polls for room (and for input when there is an
// input handler, which then runs) and adds the step to *waited_ms when no room came.
// NO_ERR to try again; anything else ends the send with that status.
status_t wait_for_room(int sock, send_buff_input_cbfn_t input_cb, void *cbarg, uint64_t *waited_ms) {
    pollfd pfd{sock, static_cast<short>(POLLOUT | (input_cb != NULL ? POLLIN : 0)), 0};
    const int ready = poll(&pfd, 1, kSendStepMs);
    if (ready < 0) {
        return errno == EINTR ? NO_ERR : errno_to_status(errno, kSendErrors);
    }
    if ((pfd.revents & (POLLERR | POLLNVAL)) != 0) {
        return ERR_SESSION_DROPPED;
    }
    if (input_cb != NULL && (pfd.revents & (POLLIN | POLLHUP)) != 0) {
        const status_t res = input_cb(cbarg);
        if (res == WARN_SESSION_CLOSED_BY_REMOTE_PEER) {
            return ERR_SESSION_DROPPED;
        }
        if (res != NO_ERR && res != INFO_OPERATION_SKIPPED) {
            return res;
        }
    }
    if (ready == 0 || (pfd.revents & POLLOUT) == 0) {
        *waited_ms += kSendStepMs;
    }
    return NO_ERR;
}

}  // namespace

status_t send_buff(int sock, const char *buffer, size_t cnt, send_buff_input_cbfn_t input_cb, void *cbarg) {
    if (cnt == 0) {
        return NO_ERR;
    }
    if (buffer == NULL) {
        return ERR_INVALID_VALUE;
    }
    const uint64_t stall_ms = uint64_t{qmx_get_send_stall_timeout()} * 1000;
    uint64_t waited_ms = 0;
    while (cnt > 0) {
        const ssize_t n = send(sock, buffer, std::min<size_t>(cnt, INT_MAX), MSG_NOSIGNAL);
        if (n > 0) {
            buffer += n;
            cnt -= static_cast<size_t>(n);
            waited_ms = 0;
            continue;
        }
        if (n == 0) {
            return ERR_SESSION_DROPPED;
        }
        const int err = errno;
        if (err == EINTR) {
            continue;
        }
        if (err != EAGAIN && err != EWOULDBLOCK) {
            return errno_to_status(err, kSendErrors);
        }
        if (waited_ms >= stall_ms) {
            return ERR_SESSION_DROPPED;
        }
        const status_t res = wait_for_room(sock, input_cb, cbarg, &waited_ms);
        if (res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

void qmx_owner_init(void) {
    owner_free_slots(kOwnerSlots);
    owner_next_id = 1;
    qmx_set_owner_name_cbfn(qmx_owner_get_name);
}

status_t qmx_owner_store_name(const xmlChar *name, uint8_t *owner_id) {
    if (name == NULL || owner_id == NULL) {
        return ERR_MISSING_PARAMETER;
    }
    const uint32_t last = owner_next_id == 0 ? kOwnerSlots - 1 : owner_next_id;
    for (uint32_t i = 1; i <= last; ++i) {
        if (owner_names[i] != NULL && xml_strcmp(owner_names[i], name) == 0) {
            *owner_id = static_cast<uint8_t>(i);
            return NO_ERR;
        }
    }

    *owner_id = 0;
    xmlChar *copy = xml_strdup(name);
    if (copy == NULL) {
        return ERR_INT_MALLOC_FAILED;
    }
    uint32_t slot = 0;
    if (owner_next_id != 0) {
        slot = owner_next_id;
        owner_next_id = slot == kOwnerSlots - 1 ? 0 : slot + 1;
    } else {
        for (uint32_t i = 1; i < kOwnerSlots; ++i) {
            if (owner_names[i] == NULL) {
                slot = i;
                break;
            }
        }
        if (slot == 0) {
            qmx_mem_free(copy);
            return ERR_INT_TOO_MANY_ENTRIES;
        }
    }
    owner_names[slot] = copy;
    *owner_id = static_cast<uint8_t>(slot);
    return NO_ERR;
}

const xmlChar *qmx_owner_get_name(uint8_t owner_id) {
    return owner_id == 0 ? NULL : owner_names[owner_id];
}

void qmx_owner_cleanup(void) {
    qmx_set_owner_name_cbfn(NULL);
    owner_free_slots(owner_next_id == 0 ? kOwnerSlots : owner_next_id);
    owner_next_id = 1;
}
