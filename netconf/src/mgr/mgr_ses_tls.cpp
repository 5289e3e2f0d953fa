// The session API's TLS read and write entries of the manager's bridges (mgr_ses_tls_read and
// mgr_ses_tls_write reach them), apart from the other entries (mgr_ses_start.cpp) as the TLS
// transport is apart from the others.

#include "api-session-bridges.h"
#include "api-session.h"

namespace tesk::bridges {

ssize_t tlsRead(ses_scb_t *scb, char *buf, size_t len, boolean *retry) {
    try {
        return Session::tlsRead(scb, buf, len, retry);
    } catch (...) {
        return 0;
    }
}

status_t tlsWrite(ses_scb_t *scb) {
    try {
        return Session::tlsWrite(scb);
    } catch (const StatusFailure &failure) {
        return failure.status();
    } catch (...) {
        return ERR_OPERATION_FAILED;
    }
}

}  // namespace tesk::bridges
