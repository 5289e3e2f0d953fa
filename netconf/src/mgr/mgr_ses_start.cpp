// The bridges that start a Session for the engine and forward the SSH read and write and the
// address functions: kept apart from mgr_ses.cpp, since they reach the Session constructor and
// the transports, which the other bridges never need. The TLS bridges are in mgr_ses_tls.cpp,
// so that this one links without the TLS transport.

#include "api-session.h"
#include "mgr_ses.h"
#include "mgr_ses_factory.h"

namespace {

// Runs the operation; a StatusFailure gives its status, anything else the fallback.
template <class Op>
status_t statusOf(status_t fallback, Op &&op) {
    try {
        return op();
    } catch (const tesk::StatusFailure &failure) {
        return failure.status();
    } catch (...) {
        return fallback;
    }
}

}  // namespace

status_t mgr_ses_start_session(const xmlChar *username, const xmlChar *password, const xmlChar *pubkeyfile,
                               const xmlChar *privkeyfile, boolean fallback_ok, const xmlChar *ssl_certfile,
                               const xmlChar *ssl_keyfile, const xmlChar *ssl_trustfile,
                               const xmlChar *target, uint16_t port, uint32_t transport, uint32_t encoding,
                               qmxmod_temp_progcb_t *tempdir, uint32_t *retsid, mgr_var_cbfn_t getvar_fn,
                               val_value_t *connect_parms, uint16_t protocols, session_cb_t *session_cb,
                               boolean direct, boolean pubkey_choice, int32_t callhome_fd,
                               ses_scb_t **retscb) {
    QMX_RET_IF_MISSING(retsid == nullptr || retscb == nullptr, ERR_MISSING_PARAMETER);
    return statusOf(ERR_INT_UNSPECIFIED_GENERAL_ERROR, [&] {
        tesk::Session session;
        {
            // The factory goes before the Session is handed out.
            const tesk::GenericSessionFactory factory = mgr_ses_session_factory(
                username, password, pubkeyfile, privkeyfile, fallback_ok, ssl_certfile, ssl_keyfile,
                ssl_trustfile, target, port, transport, encoding, tempdir, getvar_fn, connect_parms,
                protocols, session_cb, direct, pubkey_choice, callhome_fd);
            session = tesk::Session(factory);
        }
        *retsid = session.id();
        *retscb = session.scb();
        return NO_ERR;
    });
}

status_t mgr_ses_resolve_address(const char *address, int32_t *family) {
    return statusOf(ERR_INT_UNSPECIFIED_GENERAL_ERROR,
                    [&] { return tesk::Session::resolveAddressFamily(address, family); });
}

ssize_t mgr_ses_ssh_read(ses_scb_t *scb, char *buf, size_t len, boolean *retry) {
    try {
        return tesk::Session::sshRead(scb, buf, len, retry);
    } catch (...) {
        return 0;
    }
}

status_t mgr_ses_ssh_write(ses_scb_t *scb) {
    return statusOf(ERR_OPERATION_FAILED, [&] { return tesk::Session::sshWrite(scb); });
}
