#include "qrn_module.h"

#include "qmx.h"
#include "qmx_mem.h"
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

modptr_t *new_modptr(qmx_module_t *mod, qmx_list_t *feature_list, qmx_list_t *deviation_list) {
    QMX_RET_IF_MISSING(!mod, nullptr);
    auto *modptr = static_cast<modptr_t *>(qmx_mem_zalloc(sizeof(modptr_t)));
    if (!modptr) {
        return nullptr;
    }
    modptr->mod = mod;
    modptr->feature_list = feature_list;
    modptr->deviation_list = deviation_list;
    return modptr;
}

void free_modptr(modptr_t *modptr) {
    qmx_mem_free(modptr);
}

dlq_hdr_t *get_mgrload_modQ(void) {
    // Made on first use and never destroyed, so that a late shut-down still finds it.
    static dlq_hdr_t *queue = [] {
        static dlq_hdr_t head;
        dlq_createSQue(&head);
        return &head;
    }();
    return queue;
}

void clean_mgrload_modQ(void) {
    while (auto *modptr = dlq_dequeRec<modptr_t>(get_mgrload_modQ())) {
        free_modptr(modptr);
    }
}
