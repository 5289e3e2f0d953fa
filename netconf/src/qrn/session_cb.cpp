#include "session_cb.h"

#include "qmx.h"
#include "qmx_mem.h"
#include "server_cb.h"
#include "val.h"
#include "xml_util.h"

session_cb_t *new_session_cb(server_cb_t *server_cb, session_cfg_t *session_cfg) {
    auto *session_cb = static_cast<session_cb_t *>(qmx_mem_zalloc(sizeof(session_cb_t)));
    if (!session_cb) {
        return nullptr;
    }
    session_cb->server_cb = server_cb;
    session_cb->session_cfg = session_cfg;
    session_cb->state = MGR_IO_ST_INIT;
    dlq_createSQue(&session_cb->modQ);
    return session_cb;
}

void free_session_cb(session_cb_t *session_cb) {
    QMX_VOID_QUIET_IF_MISSING(!session_cb);
    if (session_cb->server_cb && session_cb->server_cb->cur_session == session_cb) {
        session_cb->server_cb->cur_session = nullptr;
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
