#include "session_cb.h"

#include <cstddef>

#include "qmx.h"
#include "qmx_mem.h"
#include "qrn_hooks.h"
#include "server_cb.h"
#include "session_cfg.h"
#include "val.h"
#include "xml_util.h"

namespace {

// The state step's list; its nodes are the records' watch headers.
dlq_hdr_t *watched(void) {
    static dlq_hdr_t *list = [] {
        static dlq_hdr_t head;
        dlq_createSQue(&head);
        return &head;
    }();
    return list;
}

session_cb_t *record_of_watch(dlq_hdr_t *node) {
    if (!node) {
        return nullptr;
    }
    return reinterpret_cast<session_cb_t *>(reinterpret_cast<char *>(node) -
                                            offsetof(session_cb_t, watchhdr));
}

}  // namespace

void session_cb_set_state(session_cb_t *session_cb, mgr_io_state_t state) {
    std::atomic_ref<mgr_io_state_t>(session_cb->state).store(state, std::memory_order_release);
    if (const qrn_session_api_t *api = qrn_get_session_api();
        api != nullptr && api->state_changed != nullptr) {
        api->state_changed(session_cb);
    }
}

session_cb_t *new_session_cb(server_cb_t *server_cb, session_cfg_t *session_cfg) {
    auto *session_cb = static_cast<session_cb_t *>(qmx_mem_zalloc(sizeof(session_cb_t)));
    if (!session_cb) {
        return nullptr;
    }
    session_cb->server_cb = server_cb;
    session_cb->session_cfg = session_cfg;
    session_cb->state = MGR_IO_ST_INIT;
    session_cb->timeout = QRN_DEF_SESSION_TIMEOUT;
    dlq_createSQue(&session_cb->modQ);
    return session_cb;
}

void free_session_cb(session_cb_t *session_cb) {
    QMX_VOID_QUIET_IF_MISSING(!session_cb);
    if (session_cb->server_cb && session_cb->server_cb->cur_session == session_cb) {
        session_cb->server_cb->cur_session = nullptr;
    }
    if (dlq_onQueue(&session_cb->qhdr)) {
        dlq_remove(&session_cb->qhdr);
    }
    session_cb_unwatch(session_cb);
    if (session_cb->profile_owned) {
        free_session_cfg(session_cb->session_cfg);
    }
    while (auto *mod = dlq_dequeRec<qmx_module_t>(&session_cb->modQ)) {
        qmx_free_module(mod);
    }
    val_free_value(session_cb->kept_reply);
    qmx_mem_free(session_cb->config_path);
    qmx_mem_free(session_cb->entry_point);
    qmx_mem_free(session_cb);
}

status_t session_cb_set_config_path(session_cb_t *session_cb, const xmlChar *path) {
    QMX_RET_IF_MISSING(!session_cb, ERR_INT_NULL_PTR);
    xmlChar *copy = nullptr;
    if (path) {
        copy = xml_strdup(path);
        if (!copy) {
            return ERR_INT_MALLOC_FAILED;
        }
    }
    qmx_mem_free(session_cb->config_path);
    session_cb->config_path = copy;
    return NO_ERR;
}

session_cb_t *get_current_session(const server_cb_t *server_cb) {
    return server_cb ? server_cb->cur_session : nullptr;
}

void set_current_session(server_cb_t *server_cb, session_cb_t *session_cb) {
    QMX_VOID_IF_MISSING(!server_cb);
    server_cb->cur_session = session_cb;
}

void session_cb_drop_kept_reply(session_cb_t *session_cb) {
    QMX_VOID_IF_MISSING(!session_cb);
    val_free_value(session_cb->kept_reply);
    session_cb->kept_reply = nullptr;
    session_cb->keep_reply = TRUE;
}

val_value_t *session_cb_take_kept_reply(session_cb_t *session_cb) {
    QMX_RET_IF_MISSING(!session_cb, nullptr);
    val_value_t *value = session_cb->kept_reply;
    session_cb->kept_reply = nullptr;
    session_cb->keep_reply = FALSE;
    return value;
}

status_t session_cb_place(server_cb_t *server_cb, session_cb_t *session_cb) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb || !session_cb->session_cfg, ERR_OPERATION_FAILED);
    const xmlChar *name = session_cb->session_cfg->name;
    for (auto *other = dlq_firstRec<session_cb_t>(&server_cb->session_cbQ); other;
         other = dlq_nextRec(other)) {
        if (other == session_cb) {
            return NO_ERR;
        }
        const int cmp = other->session_cfg ? xml_strcmp(other->session_cfg->name, name) : -1;
        if (cmp == 0) {
            return NO_ERR;
        }
        if (cmp > 0) {
            dlq_insertAhead(&session_cb->qhdr, &other->qhdr);
            return NO_ERR;
        }
    }
    dlq_enque(&session_cb->qhdr, &server_cb->session_cbQ);
    return NO_ERR;
}

void session_cb_watch(session_cb_t *session_cb) {
    QMX_VOID_IF_MISSING(!session_cb);
    if (session_cb->watchhdr.kind != DLQ_DATA) {
        dlq_enque(&session_cb->watchhdr, watched());
    }
}

void session_cb_unwatch(session_cb_t *session_cb) {
    QMX_VOID_IF_MISSING(!session_cb);
    if (session_cb->watchhdr.kind == DLQ_DATA) {
        dlq_remove(&session_cb->watchhdr);
    }
}

session_cb_t *session_cb_first_watched(void) {
    return record_of_watch(dlq_headNode(watched()));
}

session_cb_t *session_cb_next_watched(const session_cb_t *session_cb) {
    return session_cb ? record_of_watch(dlq_nextNode(&session_cb->watchhdr)) : nullptr;
}
