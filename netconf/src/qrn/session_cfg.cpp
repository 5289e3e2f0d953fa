#include "session_cfg.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <string_view>

#include "device_cfg.h"
#include "log.h"
#include "qmx_mem.h"
#include "runstack.h"
#include "server_cb.h"
#include "user_cfg.h"
#include "var_que.h"
#include "xml_util.h"

session_cfg_t *make_session_cfg(const xmlChar *name, const xmlChar *server, const xmlChar *user,
                                const xmlChar *password, const xmlChar *public_key,
                                const xmlChar *private_key, boolean fallback_ok,
                                const xmlChar *ssl_certificate, const xmlChar *ssl_key,
                                const xmlChar *ssl_trust_store, uint16_t port, uint16_t protocols,
                                const xmlChar *extra, status_t *res) {
    QMX_RET_IF_MISSING(!res, nullptr);
    if (!name) {
        *res = ERR_MISSING_PARAMETER;
        return nullptr;
    }
    auto *cfg = static_cast<session_cfg_t *>(qmx_mem_zalloc(sizeof(session_cfg_t)));
    if (cfg) {
        dlq_createSQue(&cfg->varQ);
    }
    if (!cfg || !(cfg->name = xml_strdup(name))) {
        free_session_cfg(cfg);
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    *res = NO_ERR;
    if (user) {
        cfg->user = make_user_cfg(name, user, password ? FALSE : TRUE, password, public_key, private_key,
                                  fallback_ok, ssl_certificate, ssl_key, ssl_trust_store, nullptr, res);
    }
    if (*res == NO_ERR && server) {
        cfg->device = make_device_cfg(name, server, port, protocols, nullptr, QRN_TRANSPORT_NONE, extra, res);
    }
    if (*res != NO_ERR) {
        log_error("\nError: Create a session profile failed (%s)", status_text(*res));
        free_session_cfg(cfg);
        return nullptr;
    }
    return cfg;
}

void free_session_cfg(session_cfg_t *session_cfg) {
    QMX_VOID_QUIET_IF_MISSING(!session_cfg);
    if (dlq_onQueue(&session_cfg->qhdr)) {
        dlq_remove(&session_cfg->qhdr);
    }
    runstack_forget_que(&session_cfg->varQ);
    var_clean_varQ(&session_cfg->varQ);
    free_user_cfg(session_cfg->user);
    free_device_cfg(session_cfg->device);
    qmx_mem_free(session_cfg->name);
    qmx_mem_free(session_cfg);
}

status_t add_session_cfg(server_cb_t *server_cb, session_cfg_t *session_cfg) {
    QMX_RET_IF_MISSING(!server_cb || !session_cfg, ERR_OPERATION_FAILED);
    dlq_enque(&session_cfg->qhdr, &server_cb->session_cfgQ);
    return NO_ERR;
}

session_cfg_t *first_session_cfg(server_cb_t *server_cb) {
    return server_cb ? dlq_firstRec<session_cfg_t>(&server_cb->session_cfgQ) : nullptr;
}

session_cfg_t *next_session_cfg(session_cfg_t *session_cfg) {
    return session_cfg ? dlq_nextRec(session_cfg) : nullptr;
}

session_cfg_t *find_session_cfg(server_cb_t *server_cb, const xmlChar *name) {
    if (!server_cb || !name) {
        return nullptr;
    }
    for (auto *cfg = first_session_cfg(server_cb); cfg; cfg = next_session_cfg(cfg)) {
        if (xml_strcmp(cfg->name, name) == 0) {
            return cfg;
        }
    }
    return nullptr;
}

namespace {

// The server name resolves, and the text of its first address is the address.
bool resolves_to(const char *server, std::string_view address) {
    in_addr v4{};
    if (inet_pton(AF_INET, server, &v4) == 1) {
        return false;  // an IPv4 literal matches only as text
    }
    addrinfo hints{};
    hints.ai_flags = AI_ADDRCONFIG | AI_CANONNAME;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *list = nullptr;
    if (getaddrinfo(server, nullptr, &hints, &list) != 0 || !list) {
        return false;
    }
    char text[INET6_ADDRSTRLEN] = {};
    const void *raw = nullptr;
    if (list->ai_family == AF_INET) {
        raw = &reinterpret_cast<const sockaddr_in *>(list->ai_addr)->sin_addr;
    } else if (list->ai_family == AF_INET6) {
        raw = &reinterpret_cast<const sockaddr_in6 *>(list->ai_addr)->sin6_addr;
    }
    const bool match = raw && inet_ntop(list->ai_family, raw, text, sizeof text) && address == text;
    freeaddrinfo(list);
    return match;
}

}  // namespace

session_cfg_t *find_session_cfg_by_address(server_cb_t *server_cb, const xmlChar *address) {
    QMX_RET_IF_MISSING(!server_cb || !address, nullptr);
    const std::string_view wanted = to_char(address);
    for (auto *cfg = first_session_cfg(server_cb); cfg; cfg = next_session_cfg(cfg)) {
        const xmlChar *server = cfg->device ? cfg->device->server : nullptr;
        if (server && (wanted == to_char(server) || resolves_to(to_char(server), wanted))) {
            return cfg;
        }
    }
    return nullptr;
}
