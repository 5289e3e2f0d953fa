#pragma once
// The session API's side of the tables the manager (mgr_ses.h) and the engine (qrn_hooks.h)
// call through: the layers below name no Session, so the session API hands them its functions
// when it starts (Session::_installBridges). The entries turn the session API's exceptions back
// into statuses: a StatusFailure gives its status, anything else 18 or, for the transports'
// writes, 274.

#include <sys/types.h>

#include <cstddef>

#include "mgr_ses.h"
#include "qrn_hooks.h"

namespace tesk::bridges {

// The manager's table (mgr_ses_start.cpp).
const mgr_ses_api_t *managerTable();
// The engine's table (api-session-bridges.cpp).
const qrn_session_api_t *engineTable();

// The TLS transport's entries of the manager's table (mgr_ses_tls.cpp).
ssize_t tlsRead(ses_scb_t *scb, char *buf, size_t len, boolean *retry);
status_t tlsWrite(ses_scb_t *scb);

}  // namespace tesk::bridges
