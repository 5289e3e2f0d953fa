#include "user_cfg.h"

#include "log.h"
#include "qmx_mem.h"
#include "server_cb.h"
#include "xml_util.h"

namespace {

bool copy_optional(const xmlChar *from, xmlChar **to) {
    *to = from ? xml_strdup(from) : nullptr;
    return !from || *to;
}

}  // namespace

user_cfg_t *malloc_user_cfg(void) {
    return static_cast<user_cfg_t *>(qmx_mem_zalloc(sizeof(user_cfg_t)));
}

user_cfg_t *make_user_cfg(const xmlChar *userid, const xmlChar *user, boolean no_password,
                          const xmlChar *password, const xmlChar *public_key, const xmlChar *private_key,
                          boolean ssl_fallback_ok, const xmlChar *ssl_certificate, const xmlChar *ssl_key,
                          const xmlChar *ssl_trust_store, const xmlChar *comment, status_t *res) {
    QMX_RET_IF_MISSING(!res, nullptr);
    if (!userid || !user) {
        *res = ERR_MISSING_PARAMETER;
        return nullptr;
    }
    *res = ERR_INT_MALLOC_FAILED;
    user_cfg_t *cfg = malloc_user_cfg();
    if (!cfg) {
        return nullptr;
    }
    cfg->no_password = no_password;
    cfg->ssl_fallback_ok = ssl_fallback_ok;
    cfg->userid = xml_strdup(userid);
    cfg->user = xml_strdup(user);
    const bool copied =
        copy_optional(no_password ? nullptr : password, &cfg->password) &&
        copy_optional(public_key, &cfg->public_key) && copy_optional(private_key, &cfg->private_key) &&
        copy_optional(ssl_certificate, &cfg->ssl_certificate) && copy_optional(ssl_key, &cfg->ssl_key) &&
        copy_optional(ssl_trust_store, &cfg->ssl_trust_store) && copy_optional(comment, &cfg->comment);
    if (!cfg->userid || !cfg->user || !copied) {
        free_user_cfg(cfg);
        log_error("\nError: Create a user profile failed (%s)", status_text(ERR_INT_MALLOC_FAILED));
        return nullptr;
    }
    *res = NO_ERR;
    return cfg;
}

void free_user_cfg(user_cfg_t *user) {
    QMX_VOID_QUIET_IF_MISSING(!user);
    qmx_mem_free(user->userid);
    qmx_mem_free(user->user);
    qmx_mem_free(user->password);
    qmx_mem_free(user->public_key);
    qmx_mem_free(user->private_key);
    qmx_mem_free(user->ssl_certificate);
    qmx_mem_free(user->ssl_key);
    qmx_mem_free(user->ssl_trust_store);
    qmx_mem_free(user->comment);
    qmx_mem_free(user);
}

user_cfg_t *find_user_cfg(server_cb_t *server_cb, const xmlChar *userid) {
    QMX_RET_QUIET_IF_MISSING(!server_cb || !userid, nullptr);
    return static_cast<user_cfg_t *>(profile_index_find(&server_cb->user_index, userid));
}

status_t add_user_cfg(server_cb_t *server_cb, user_cfg_t *user) {
    QMX_RET_QUIET_IF_MISSING(!server_cb || !user || !user->userid, ERR_OPERATION_FAILED);
    const status_t res = profile_index_add(&server_cb->user_index, user->userid, user);
    if (res == NO_ERR) {
        dlq_enque(&user->qhdr, &server_cb->userQ);
    }
    return res;
}

user_cfg_t *first_user_cfg(server_cb_t *server_cb) {
    QMX_RET_QUIET_IF_MISSING(!server_cb, nullptr);
    return dlq_firstRec<user_cfg_t>(&server_cb->userQ);
}

user_cfg_t *next_user_cfg(user_cfg_t *user) {
    QMX_RET_QUIET_IF_MISSING(!user, nullptr);
    return dlq_nextRec(user);
}
