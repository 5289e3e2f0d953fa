#include "server_cb.h"

#include <map>
#include <mutex>

#include "qmx_mem.h"
#include "xml_util.h"

namespace {

constexpr const char *SERVER_CB_NAMESPACE = "server_cbs";

struct registry_t {
    std::recursive_mutex mutex;
    std::map<tesk::Token, server_cb_t *> map;
    tesk::Token default_token;
    boolean autodevices = TRUE;
    boolean autousers = TRUE;
};

registry_t &registry() {
    static registry_t reg;
    return reg;
}

tesk::Token token_of(const xmlChar *name) {
    return tesk::Token(SERVER_CB_NAMESPACE, to_char(name));
}

server_cb_t *lookup(const tesk::Token &token) {
    auto &map = registry().map;
    const auto it = map.find(token);
    return it == map.end() ? nullptr : it->second;
}

// A context that never held anything: its name and itself.
void free_bare(server_cb_t *server_cb) {
    qmx_mem_free(server_cb->name);
    qmx_mem_free(server_cb);
}

}  // namespace

void set_server_cb_autosave(boolean autodevices, boolean autousers) {
    std::lock_guard<std::recursive_mutex> hold(registry().mutex);
    registry().autodevices = autodevices;
    registry().autousers = autousers;
}

tesk::Token new_server_cb(const xmlChar *name, boolean /*bench*/) {
    QMX_RET_IF_MISSING(!name, tesk::Token());
    std::lock_guard<std::recursive_mutex> hold(registry().mutex);
    tesk::Token token = token_of(name);
    if (lookup(token)) {
        return tesk::Token();
    }
    auto *server_cb = static_cast<server_cb_t *>(qmx_mem_zalloc(sizeof(server_cb_t)));
    if (!server_cb) {
        return tesk::Token();
    }
    dlq_createSQue(&server_cb->deviceQ);
    dlq_createSQue(&server_cb->userQ);
    dlq_createSQue(&server_cb->modQ);
    dlq_createSQue(&server_cb->session_cfgQ);
    dlq_createSQue(&server_cb->session_cbQ);
    dlq_createSQue(&server_cb->localvarQ);
    dlq_createSQue(&server_cb->globalvarQ);
    server_cb->autodevices = registry().autodevices;
    server_cb->autousers = registry().autousers;
    server_cb->name = xml_strdup(name);
    if (!server_cb->name) {
        free_bare(server_cb);
        return tesk::Token();
    }
    try {
        registry().map.emplace(token, server_cb);
    } catch (...) {
        free_bare(server_cb);
        return tesk::Token();
    }
    return token;
}

server_cb_t *find_server_cb(const tesk::Token &token, boolean fallback) {
    std::lock_guard<std::recursive_mutex> hold(registry().mutex);
    if (server_cb_t *found = token.isNull() ? nullptr : lookup(token)) {
        return found;
    }
    if (fallback && !registry().default_token.isNull()) {
        return lookup(registry().default_token);
    }
    return nullptr;
}

server_cb_t *take_server_cb(const tesk::Token &token) {
    std::lock_guard<std::recursive_mutex> hold(registry().mutex);
    auto &map = registry().map;
    const auto it = map.find(token);
    if (it == map.end()) {
        return nullptr;
    }
    server_cb_t *server_cb = it->second;
    map.erase(it);
    return server_cb;
}

void set_default_server_token(const tesk::Token &token) {
    std::lock_guard<std::recursive_mutex> hold(registry().mutex);
    registry().default_token = token;
}

server_cb_t *get_default_server_cb(void) {
    std::lock_guard<std::recursive_mutex> hold(registry().mutex);
    return registry().default_token.isNull() ? nullptr : lookup(registry().default_token);
}

tesk::Token get_default_server_token(void) {
    std::lock_guard<std::recursive_mutex> hold(registry().mutex);
    return registry().default_token;
}
