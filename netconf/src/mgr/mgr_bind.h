#pragma once
// Sockets bound to a local address and port, for the manager's listeners (Call Home) and
// collectors: TCP or UDP, IPv4 or IPv6. The socket is made close-on-exec; a TCP socket is
// left to the caller to listen on.
//
// A socket whose bind failed is closed here and *fd is -1 after any refusal, so that no
// caller can leak it.

#include <cstdint>

#include "procdefs.h"
#include "status.h"

// Binds a TCP (tcp TRUE) or UDP socket to the address and port.
// - 258: no address, no fd, or port 0; an address that is neither IPv4 nor IPv6 text.
// - "0.0.0.0" binds "::" first, with IPv4-mapped peers accepted (one dual-stack socket);
//   when that fails the IPv4 wildcard is bound instead.
// - An address with a colon is bound as IPv6 (mgr_bind_ipv6).
// - The socket or bind failure: the system error is logged, its status returned.
// Address reuse is switched on, so that a listener can be made again on its port while
// connections it accepted before linger in TIME_WAIT.
status_t mgr_bind_socket(const char *address, uint16_t port, int32_t *fd, boolean tcp);

// The same for IPv6 text only; "::" also takes IPv4 peers (as IPv4-mapped addresses).
status_t mgr_bind_ipv6(const char *address, uint16_t port, int32_t *fd, boolean tcp);
