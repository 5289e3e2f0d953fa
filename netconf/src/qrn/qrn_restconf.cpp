/*
 * Gives a session the fixed default RESTCONF root as its entry point and returns the setter's
 * status; a null session block is refused first.
 */
#include "qrn_restconf.h"

#include "log.h"
#include "ses.h"

status_t restconf_find_entry_point(session_cb_t *session_cb, ses_scb_t *scb, uint32_t timeout) {
    (void)session_cb;
    (void)timeout;
    if (scb == nullptr) {
        return ERR_INT_NULL_PTR;
    }
    const status_t res = ses_set_entry_point(scb, to_xml(QRN_RESTCONF_DEFAULT_ENTRY_POINT));
    if (res == NO_ERR) {
        log_debug2("\nquarn: RESTCONF entry point of session %u is %s", scb->sid,
                   QRN_RESTCONF_DEFAULT_ENTRY_POINT);
    }
    return res;
}
