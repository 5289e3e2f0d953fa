#pragma once
// The record from which a collector session is made: a connection that a collector (a
// listener of the manager, outside this program's use) accepted, with what the session needs
// to know of it. The Session constructor of this record (api-session-collector.cpp) takes one of
// the slots 1 to 10; no hello is exchanged.

#include <cstdint>

#include "api-token.h"

struct mgr_collector_t {
    tesk::Token server;  // the engine server context the session belongs to
    uint32_t transport;  // ses_transport_t; voz-ovu (7) is refused
    uint32_t protocol;   // ses_protocol_t
    uint32_t type;       // ses_type_t
    uint16_t port;       // the peer's port
    int32_t fd;          // the accepted descriptor
};
