#pragma once
// TCP connect with a time-out, whole-buffer writes and sends for the protocol layers, and
// the owner-name registry behind the 8-bit owner ids stored in value nodes.

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

#include "procdefs.h"
#include "status.h"

// Input handler that send_buff runs while its own output is blocked, so that two peers
// with full buffers cannot block each other. NO_ERR and INFO_OPERATION_SKIPPED carry on,
// WARN_SESSION_CLOSED_BY_REMOTE_PEER ends the send with ERR_SESSION_DROPPED, anything else
// ends it with that status.
typedef status_t (*send_buff_input_cbfn_t)(void *cbarg);

// Sends the socket's small writes at once (TCP_NODELAY): a handshake step or a request does
// not wait for the peer to acknowledge the write before it. 0, or -1 with errno set (a socket
// that is not TCP among them).
int qmx_tcp_set_nodelay(int sock);

// Connects sock to addr, with TCP_NODELAY set when addr is IPv4 or IPv6. timeout 0: a plain blocking connect.
// Otherwise at most timeout seconds; ETIMEDOUT when the time runs out. Returns 0 when connected, -1 otherwise
// with the system error number in *errnum (0 on success). The socket is left in blocking mode. A negative
// socket, no address, a zero length or no errnum gives -1 without touching *errnum.
int qmx_tcp_connect(int sock, const struct sockaddr *addr, socklen_t addrlen, uint16_t timeout, int *errnum);

// Writes all cnt bytes to fd (interrupted writes are retried; try-again and busy up to 1000
// times in one call). Never logs.
status_t write_buff(int fd, const char *buffer, size_t cnt);

// Sends all cnt bytes on sock. While the socket would block it waits in 10 ms steps (running
// input_cb with cbarg when input arrives) and gives ERR_SESSION_DROPPED after the send stall
// time-out (qmx_get_send_stall_timeout, 10 s by default) without progress, when the peer is
// gone, or when the socket reports an error. Never logs.
status_t send_buff(int sock, const char *buffer, size_t cnt, send_buff_input_cbfn_t input_cb, void *cbarg);

// Empties the registry (freeing names still held), numbers new names from 1 and installs
// qmx_owner_get_name as the library's owner-name callback.
void qmx_owner_init(void);

// Id of the name, storing a copy under a new id when it is not known yet.
// ERR_MISSING_PARAMETER without name or owner_id, ERR_INT_MALLOC_FAILED, and
// ERR_INT_TOO_MANY_ENTRIES when all 255 ids are taken (*owner_id is then 0).
status_t qmx_owner_store_name(const xmlChar *name, uint8_t *owner_id);

// Name stored under the id; NULL for 0 or an unused id.
const xmlChar *qmx_owner_get_name(uint8_t owner_id);

// Removes the owner-name callback and frees every stored name.
void qmx_owner_cleanup(void);
