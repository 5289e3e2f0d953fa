#pragma once
// Where a RESTCONF server keeps its resources. Least form: no discovery request is sent; every
// server is taken to use the usual root, which covers the devices that have no entry point
// configured. Under the session API's lock.

#include <cstdint>

#include "status.h"

struct session_cb_t;
struct ses_scb_t;

// The root every RESTCONF session without a configured entry point is given.
inline constexpr const char *QRN_RESTCONF_DEFAULT_ENTRY_POINT = "/restconf";

// Gives the session's protocol block its entry point (ses_set_entry_point). The engine record
// and the time-out (seconds) are those a discovery would use; the least form needs neither and
// answers at once. 2 (NULL pointer) without a block; else the status of the setter.
status_t restconf_find_entry_point(session_cb_t *session_cb, ses_scb_t *scb, uint32_t timeout);
