#include "qrn_notif.h"

#include "mgr.h"
#include "mgr_not.h"
#include "qrn_hooks.h"
#include "server_cb.h"
#include "ses.h"
#include "session_cb.h"

void engine_notification_dispatch(ses_scb_t *scb, mgr_not_msg_t *msg, boolean *consumed) {
    (void)consumed;
    if (!scb || !msg || !msg->notification) {
        return;
    }
    auto *mscb = static_cast<mgr_scb_t *>(scb->mgrcb);
    auto *record = mscb ? static_cast<session_cb_t *>(mscb->engine_scb) : nullptr;
    const server_cb_t *server_cb = record && record->server_cb ? record->server_cb : get_default_server_cb();
    if (server_cb && server_cb->skip_session_notif) {
        return;
    }
    if (const qrn_session_api_t *api = qrn_get_session_api()) {
        api->deliver_notification(scb, msg->notification);
    }
}
