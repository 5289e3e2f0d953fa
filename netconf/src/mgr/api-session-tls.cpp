// The TLS transport of a Session, least form: RESTCONF, YANG-API and NETCONF over TLS are not
// connected yet. The connect refuses with 273 before any socket is opened, so the constructor's
// protocol and port choice still runs and fails cleanly; the read and write functions, never
// reached without a connection, answer a closed transport.

#include "api-session.h"
#include "log.h"

namespace tesk {

status_t Session::_tlsConnect(const char *target, uint16_t port, uint32_t transport, ses_protocol_t /*hint*/,
                              bool /*fallbackOkay*/, const char * /*certificateFile*/,
                              const char * /*keyFile*/, const char * /*trustStoreFile*/,
                              int32_t /*callhomeFd*/) const {
    log_error("\nError: %s transport not available for %s port %u",
              to_char(ses_get_transport_name(static_cast<ses_transport_t>(transport))),
              target != nullptr ? target : "", port);
    return ERR_OPERATION_NOT_SUPPORTED;
}

ssize_t Session::tlsRead(ses_scb_t * /*scb*/, char * /*buf*/, size_t /*len*/, boolean *retry) {
    if (retry != nullptr) {
        *retry = FALSE;
    }
    return 0;
}

status_t Session::tlsWrite(ses_scb_t * /*scb*/) {
    return ERR_OPERATION_NOT_SUPPORTED;
}

}  // namespace tesk
