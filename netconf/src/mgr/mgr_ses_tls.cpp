// The bridges of the TLS transport's read and write functions: apart from the other transport
// bridges (mgr_ses_start.cpp), so that a program that starts sessions links without the TLS
// transport until it needs it.

#include "api-session.h"
#include "mgr_ses.h"

ssize_t mgr_ses_tls_read(ses_scb_t *scb, char *buf, size_t len, boolean *retry) {
    try {
        return tesk::Session::tlsRead(scb, buf, len, retry);
    } catch (...) {
        return 0;
    }
}

status_t mgr_ses_tls_write(ses_scb_t *scb) {
    try {
        return tesk::Session::tlsWrite(scb);
    } catch (const tesk::StatusFailure &failure) {
        return failure.status();
    } catch (...) {
        return ERR_OPERATION_FAILED;
    }
}
