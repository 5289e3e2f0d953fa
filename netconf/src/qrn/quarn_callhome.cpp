#include "quarn_callhome.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "log.h"

namespace {

struct callhome_state_t {
    std::string address = "0.0.0.0";
    uint16_t ssh_port = MGR_CALLHOME_SSH_PORT;
    uint16_t tls_port = MGR_CALLHOME_TLS_PORT;
    bool enabled = false;
    mgr_callhome_handler_t accept = nullptr;
    quarn_callhome_user_select_t select = nullptr;
    std::vector<std::string> users;
};

// Never destroyed: a listener may still be stopped by the process's last shut-down.
callhome_state_t &state() {
    static auto *s = new callhome_state_t;
    return *s;
}

}  // namespace

void callhome_configure(const char *address, uint16_t ssh_port, uint16_t tls_port) {
    callhome_state_t &s = state();
    s.address = address ? address : "0.0.0.0";
    s.ssh_port = ssh_port ? ssh_port : MGR_CALLHOME_SSH_PORT;
    s.tls_port = tls_port ? tls_port : MGR_CALLHOME_TLS_PORT;
}

void callhome_set_enabled(boolean enabled) {
    state().enabled = enabled != FALSE;
}

boolean callhome_enabled(void) {
    return state().enabled ? TRUE : FALSE;
}

void callhome_set_accept_fn(mgr_callhome_handler_t handler) {
    state().accept = handler;
    if (mgr_callhome_started()) {
        mgr_callhome_set_accept_fn(handler);
    }
}

void callhome_set_user_select(quarn_callhome_user_select_t select) {
    state().select = select;
}

quarn_callhome_user_select_t callhome_get_user_select(void) {
    return state().select;
}

status_t start_callhome_server_if_enabled(server_cb_t *server_cb) {
    return state().enabled ? do_start_callhome_server(server_cb) : NO_ERR;
}

status_t do_start_callhome_server(server_cb_t *server_cb) {
    (void)server_cb;
    const callhome_state_t &s = state();
    const status_t res = mgr_callhome_start(s.address.c_str(), s.ssh_port, s.tls_port);
    if (res != NO_ERR) {
        log_error("\nError: Callhome server start failed on '%s' (%s)\n", s.address.c_str(),
                  status_text(res));
        return res;
    }
    if (s.accept) {
        mgr_callhome_set_accept_fn(s.accept);
    }
    return NO_ERR;
}

void stop_callhome_server(server_cb_t *server_cb) {
    (void)server_cb;
    mgr_callhome_stop();
}

status_t callhome_config_changed(server_cb_t *server_cb) {
    if (!mgr_callhome_started()) {
        return start_callhome_server_if_enabled(server_cb);
    }
    stop_callhome_server(server_cb);
    return start_callhome_server_if_enabled(server_cb);
}

void callhome_cleanup(server_cb_t *server_cb) {
    stop_callhome_server(server_cb);
    state() = callhome_state_t();
}

status_t new_callhome_user(server_cb_t *server_cb, const xmlChar *name) {
    (void)server_cb;
    if (!name) {
        return ERR_MISSING_PARAMETER;
    }
    std::vector<std::string> &users = state().users;
    const std::string text(reinterpret_cast<const char *>(name));
    if (std::find(users.begin(), users.end(), text) != users.end()) {
        return ERR_DUPLICATE_ENTRY;
    }
    try {
        users.push_back(text);
    } catch (const std::bad_alloc &) {
        return ERR_INT_MALLOC_FAILED;
    }
    return NO_ERR;
}

uint32_t callhome_user_count(void) {
    return static_cast<uint32_t>(state().users.size());
}

const char *callhome_user(uint32_t index) {
    const std::vector<std::string> &users = state().users;
    return index < users.size() ? users[index].c_str() : nullptr;
}
