#include "qrn_module.h"

#include "qmx.h"
#include "server_cb.h"
#include "session_cb.h"

qmx_module_t *qrn_find_module(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *modname) {
    QMX_RET_IF_MISSING(!modname, nullptr);
    if (session_cb) {
        if (qmx_module_t *mod = qmx_find_module_que(&session_cb->modQ, modname, nullptr)) {
            return mod;
        }
    }
    if (server_cb) {
        if (qmx_module_t *mod = qmx_find_module_que(&server_cb->modQ, modname, nullptr)) {
            return mod;
        }
    }
    return qmx_find_module(modname, nullptr);
}
