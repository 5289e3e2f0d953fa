#include "server_cb.h"

#include <map>
#include <mutex>

#include "device_cfg.h"
#include "device_cfg_file.h"
#include "log.h"
#include "qmx.h"
#include "qmx_mem.h"
#include "session_cb.h"
#include "session_cfg.h"
#include "user_cfg.h"
#include "user_cfg_file.h"
#include "var.h"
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

// A list is written back only when its switch is on and there is something to keep: an edit
// since the file was read, or profiles. A failure is logged and freeing goes on.
void save_on_free(server_cb_t *server_cb) {
    if (server_cb->autousers && (server_cb->users_changed || !dlq_isEmpty(&server_cb->userQ))) {
        if (const status_t res = save_users(server_cb, server_cb->users_file);
            res != NO_ERR && res != INFO_OPERATION_CANCELED) {
            log_error("\nError: could not save configured users file '%s'\n",
                      server_cb->users_file ? to_char(server_cb->users_file) : QRN_USERS_FILE);
        }
    }
    if (server_cb->autodevices && (server_cb->devices_changed || !dlq_isEmpty(&server_cb->deviceQ))) {
        if (const status_t res = save_devices(server_cb, server_cb->devices_file);
            res != NO_ERR && res != INFO_OPERATION_CANCELED) {
            log_error("\nError: could not save configured devices file '%s'\n",
                      server_cb->devices_file ? to_char(server_cb->devices_file) : QRN_DEVICES_FILE);
        }
    }
}

}  // namespace

void set_server_cb_autosave(boolean autodevices, boolean autousers) {
    std::lock_guard<std::recursive_mutex> hold(registry().mutex);
    registry().autodevices = autodevices;
    registry().autousers = autousers;
}

tesk::Token new_server_cb(const xmlChar *name) {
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
        free_server_cb(server_cb);
        return tesk::Token();
    }
    try {
        registry().map.emplace(token, server_cb);
    } catch (...) {
        free_server_cb(server_cb);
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

void remove_server_cb(const tesk::Token &token) {
    std::lock_guard<std::recursive_mutex> hold(registry().mutex);
    auto &map = registry().map;
    const auto it = map.find(token);
    if (it == map.end()) {
        return;
    }
    server_cb_t *server_cb = it->second;
    map.erase(it);
    free_server_cb(server_cb);
}

void free_server_cb(server_cb_t *server_cb) {
    QMX_VOID_QUIET_IF_MISSING(!server_cb);
    save_on_free(server_cb);
    profile_index_clean(&server_cb->device_index);
    profile_index_clean(&server_cb->user_index);
    while (auto *device = dlq_dequeRec<device_cfg_t>(&server_cb->deviceQ)) {
        free_device_cfg(device);
    }
    while (auto *user = dlq_dequeRec<user_cfg_t>(&server_cb->userQ)) {
        free_user_cfg(user);
    }
    while (auto *mod = dlq_dequeRec<qmx_module_t>(&server_cb->modQ)) {
        qmx_free_module(mod);
    }
    while (auto *record = dlq_dequeRec<session_cb_t>(&server_cb->session_cbQ)) {
        record->server_cb = nullptr;
        if (!record->profile_owned) {
            record->session_cfg = nullptr;  // it is in the saved-session list, going below
        }
    }
    while (auto *cfg = dlq_firstRec<session_cfg_t>(&server_cb->session_cfgQ)) {
        free_session_cfg(cfg);
    }
    var_clean_varQ(&server_cb->localvarQ);
    var_clean_varQ(&server_cb->globalvarQ);
    qmx_mem_free(server_cb->devices_file);
    qmx_mem_free(server_cb->users_file);
    qmx_mem_free(server_cb->name);
    qmx_mem_free(server_cb);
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
