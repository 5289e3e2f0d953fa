// The session API's side of the manager's bridges (mgr_ses.h): the session map the manager
// works with is the session API's registry, the engine's connect constructs a Session through
// the factory of its arguments, and the SSH read and write and the address functions are the
// Session's. The TLS entries are in mgr_ses_tls.cpp.

#include "api-session-bridges.h"
#include "api-session.h"
#include "log.h"
#include "mgr_ses_factory.h"

namespace tesk::bridges {

namespace {

// Runs the operation; a StatusFailure gives its status, anything else the fallback.
template <class Op>
status_t statusOf(status_t fallback, Op &&op) {
    try {
        return op();
    } catch (const StatusFailure &failure) {
        return failure.status();
    } catch (...) {
        return fallback;
    }
}

// The valid Session's block; NULL for anything else, failures included. A Session that only
// the lookup's handle still holds is on its way out: when that handle goes, its blocks are
// freed, so they are not handed out.
ses_scb_t *validScb(const Session &session) {
    return session.data().use_count() > 1 && session.isValid() ? session.scb() : nullptr;
}

status_t addSession(ses_scb_t *scb) {
    return statusOf(ERR_INT_UNSPECIFIED_GENERAL_ERROR, [&] { return Session::_registerOwnedBlocks(scb); });
}

ses_scb_t *getScb(uint32_t sid) {
    try {
        return validScb(Session::lookup(sid));
    } catch (...) {
        return nullptr;
    }
}

status_t deleteSession(uint32_t sid) {
    // Only a registry lock that cannot be taken fails here.
    return statusOf(ERR_INT_UNSPECIFIED_GENERAL_ERROR, [&] {
        Session::_unregisterOwned(sid);
        return NO_ERR;
    });
}

ses_scb_t *firstScb(void) {
    try {
        return validScb(Session::firstValid());
    } catch (...) {
        return nullptr;
    }
}

ses_scb_t *nextScb(uint32_t sid) {
    try {
        return validScb(Session::nextValidAfter(sid));
    } catch (...) {
        return nullptr;
    }
}

status_t setVarCbfn(uint32_t sid, mgr_var_cbfn_t cbfn) {
    try {
        const Session session = Session::lookup(sid);
        return session.isValid() && session.setXPathGetVarFn(cbfn) ? NO_ERR : ERR_NOT_FOUND;
    } catch (...) {
        return ERR_NOT_FOUND;
    }
}

uint32_t count(void) {
    try {
        return Session::_liveBlockCount();
    } catch (...) {
        return 0;
    }
}

void freeAll(void) {
    try {
        Session::freeAllManagerSessions();
        Session::_unregisterAllOwned();
    } catch (...) {
        log_error(
            "\nError: manager clean-up could not lock the sessions; they are left to the process's end");
    }
}

boolean processFirstReady(void) {
    try {
        return Session::_processFirstReady() ? TRUE : FALSE;
    } catch (const StatusFailure &failure) {
        log_error("\nError: ready message not handled (%s)", status_text(failure.status()));
        return TRUE;
    } catch (...) {
        log_error("\nError: ready message not handled");
        return TRUE;
    }
}

status_t startSession(const xmlChar *username, const xmlChar *password, const xmlChar *pubkeyfile,
                      const xmlChar *privkeyfile, boolean fallback_ok, const xmlChar *ssl_certfile,
                      const xmlChar *ssl_keyfile, const xmlChar *ssl_trustfile, const xmlChar *target,
                      uint16_t port, uint32_t transport, uint32_t encoding, qmxmod_temp_progcb_t *tempdir,
                      uint32_t *retsid, mgr_var_cbfn_t getvar_fn, val_value_t *connect_parms,
                      uint16_t protocols, session_cb_t *session_cb, boolean direct, boolean pubkey_choice,
                      int32_t callhome_fd, ses_scb_t **retscb) {
    return statusOf(ERR_INT_UNSPECIFIED_GENERAL_ERROR, [&] {
        Session session;
        {
            // The factory goes before the Session is handed out.
            const GenericSessionFactory factory = mgr_ses_session_factory(
                username, password, pubkeyfile, privkeyfile, fallback_ok, ssl_certfile, ssl_keyfile,
                ssl_trustfile, target, port, transport, encoding, tempdir, getvar_fn, connect_parms,
                protocols, session_cb, direct, pubkey_choice, callhome_fd);
            session = Session(factory);
        }
        *retsid = session.id();
        *retscb = session.scb();
        return NO_ERR;
    });
}

status_t resolveAddress(const char *address, int32_t *family) {
    return statusOf(ERR_INT_UNSPECIFIED_GENERAL_ERROR,
                    [&] { return Session::resolveAddressFamily(address, family); });
}

ssize_t sshRead(ses_scb_t *scb, char *buf, size_t len, boolean *retry) {
    try {
        return Session::sshRead(scb, buf, len, retry);
    } catch (...) {
        return 0;
    }
}

status_t sshWrite(ses_scb_t *scb) {
    return statusOf(ERR_OPERATION_FAILED, [&] { return Session::sshWrite(scb); });
}

constexpr mgr_ses_api_t kManagerTable{
    .add_session = addSession,
    .get_scb = getScb,
    .delete_session = deleteSession,
    .first_scb = firstScb,
    .next_scb = nextScb,
    .set_var_cbfn = setVarCbfn,
    .count = count,
    .free_all = freeAll,
    .process_first_ready = processFirstReady,
    .start_session = startSession,
    .resolve_address = resolveAddress,
    .ssh_read = sshRead,
    .ssh_write = sshWrite,
    .tls_read = tlsRead,
    .tls_write = tlsWrite,
};

}  // namespace

const mgr_ses_api_t *managerTable() {
    return &kManagerTable;
}

}  // namespace tesk::bridges
