#include "quarn_callhome_cmd.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "device_cfg.h"
#include "log.h"
#include "mgr_io.h"
#include "qmx_enums.h"
#include "qmx_mem.h"
#include "quarn_callhome.h"
#include "quarn_connect.h"
#include "quarn_parse.h"
#include "quarn_show.h"
#include "quarn_state.h"
#include "quarn_vars.h"
#include "server_cb.h"
#include "session_cb.h"
#include "session_cfg.h"
#include "user_cfg.h"
#include "val.h"
#include "xml_util.h"

namespace {

constexpr uint16_t CALLHOME_NETCONF_PORT = 830;
constexpr uint32_t TEST_RUN_SETUP = 3;

const val_value_t *parm(const val_value_t *valset, const char *name) {
    return valset ? val_find_child(valset, nullptr, to_xml(name)) : nullptr;
}

// A parameter that carries a parse error counts as absent.
const xmlChar *parm_text(const val_value_t *valset, const char *name) {
    const val_value_t *val = parm(valset, name);
    return val && val->res == NO_ERR ? val->v.str : nullptr;
}

uint16_t parm_port(const val_value_t *valset, const char *name) {
    const val_value_t *val = parm(valset, name);
    return val && val->res == NO_ERR ? static_cast<uint16_t>(val->v.num.u) : 0;
}

const char *text_of(const xmlChar *text) {
    return text ? to_char(text) : "";
}

// The accepted socket goes to the session as a duplicate, so that the accepted descriptor stays
// the one its worker closes: after a failed start the duplicate is closed here when the session
// did not take it (the session closes what it took). Both name the same socket while the
// accepted one is open, so comparing them is safe from descriptor reuse.
class socket_handoff_t {
public:
    explicit socket_handoff_t(int32_t fd) : fd_(fd), dup_(fcntl(fd, F_DUPFD_CLOEXEC, 0)) {}
    ~socket_handoff_t() {
        if (dup_ >= 0 && !given_) {
            close(dup_);
        }
    }
    socket_handoff_t(const socket_handoff_t &) = delete;
    socket_handoff_t &operator=(const socket_handoff_t &) = delete;
    int32_t fd() const { return dup_; }
    // The session runs on the duplicate.
    void taken() { given_ = true; }
    // The start failed: the duplicate is closed unless the session already closed it.
    void failed() {
        given_ = true;
        struct stat mine {};
        struct stat theirs {};
        if (dup_ >= 0 && fstat(fd_, &mine) == 0 && fstat(dup_, &theirs) == 0 &&
            mine.st_ino == theirs.st_ino && mine.st_dev == theirs.st_dev) {
            close(dup_);
        }
    }

private:
    int32_t fd_;
    int32_t dup_;
    bool given_ = false;
};

void run_client_handler(int32_t fd, const char *peer, uint32_t kind) {
    if (mgr_callhome_handler_t client = callhome_get_client_fn()) {
        log_debug("\nInvoking kq-client Call Home handler\n");
        boolean logged = FALSE;
        (void)client(fd, peer, kind, &logged);
    }
}

void log_failed(int32_t fd, const char *peer, const char *cfg_name, status_t res) {
    log_info("\nCall Home session FD:%d: to '%s' with session_cfg '%s' failed\n(%s)\n", fd, peer, cfg_name,
             status_text(res));
}

// Whether the configuration is still in the saved list: the list may change while a set-up lets
// the lock go.
bool still_saved(server_cb_t *server_cb, const session_cfg_t *cfg) {
    for (auto *saved = first_session_cfg(server_cb); saved; saved = next_session_cfg(saved)) {
        if (saved == cfg) {
            return true;
        }
    }
    return false;
}

void remove_failed_cfg(server_cb_t *server_cb, session_cfg_t *cfg) {
    log_debug("\nRemoving failed session-cfg %s", text_of(cfg->name));
    if (session_cb_t *record = find_session_cb(server_cb, cfg->name);
        record && record->session_cfg == cfg && !session_cb_starting(record)) {
        delete_session_cb(server_cb, record);
    }
    free_session_cfg(cfg);
}

// A copy of the user's profile for one attempt: never a fallback to plain TCP, and the key or
// certificate files it lacks taken from the connect parameters. The saved profile stays as it is.
user_cfg_t *attempt_profile(const user_cfg_t *user, uint32_t kind, status_t *res) {
    const val_value_t *connect = get_connect_valset();
    if (!connect) {
        *res = ERR_OPERATION_FAILED;
        return nullptr;
    }
    user_cfg_t *copy = new_user_cfg_clone(user, user->userid, res);
    if (!copy) {
        return nullptr;
    }
    copy->ssl_fallback_ok = FALSE;
    struct fill_t {
        xmlChar *user_cfg_t::*field;
        const char *parm;
        uint32_t kind;
    };
    static constexpr fill_t fills[] = {
        {&user_cfg_t::public_key, "public-key", MGR_CALLHOME_SSH},
        {&user_cfg_t::private_key, "private-key", MGR_CALLHOME_SSH},
        {&user_cfg_t::ssl_certificate, "ssl-certificate", MGR_CALLHOME_TLS},
        {&user_cfg_t::ssl_key, "ssl-key", MGR_CALLHOME_TLS},
        {&user_cfg_t::ssl_trust_store, "ssl-trust-store", MGR_CALLHOME_TLS},
    };
    for (const fill_t &fill : fills) {
        const xmlChar *given = parm_text(connect, fill.parm);
        if (fill.kind != kind || copy->*fill.field || !given) {
            continue;
        }
        if (!(copy->*fill.field = xml_strdup(given))) {
            free_user_cfg(copy);
            *res = ERR_INT_MALLOC_FAILED;
            return nullptr;
        }
    }
    return copy;
}

// The user whose profile a connection from peer tries: with one Call Home user that one, with
// several the first that did not fail there; NULL (drop) when it has no saved profile.
callhome_user_t *choose_callhome_user(server_cb_t *server_cb, const char *peer, user_cfg_t **profile) {
    *profile = nullptr;
    const uint32_t count = count_callhome_users(server_cb);
    for (callhome_user_t *user = first_callhome_user(server_cb); user; user = next_callhome_user(user)) {
        if (count > 1 && callhome_user_failed_at(user, peer)) {
            continue;
        }
        if (user_cfg_t *found = find_user_cfg(server_cb, user->userid)) {
            *profile = found;
            return user;
        }
        if (count == 1) {
            break;
        }
    }
    return nullptr;
}

boolean drop(boolean from_callback, int32_t fd, const char *peer) {
    log_debug("\nDropping Call Home session: no user_cfg: %s provided",
              from_callback ? "callback" : "callhome-user");
    log_debug_append(" FD: %d, addr: '%s'", fd, peer);
    return FALSE;
}

// A user attempt; on failure the user is noted as failed at the peer's address.
boolean user_attempt(server_cb_t *server_cb, callhome_user_t *chuser, const user_cfg_t *profile, int32_t fd,
                     const char *peer, uint32_t kind, boolean *logged) {
    log_debug2("\nAttempting Call Home session FD:%d: to '%s' with user_cfg '%s'", fd, peer,
               text_of(profile->userid));
    const std::string userid = chuser ? text_of(chuser->userid) : "";
    socket_handoff_t socket(fd);
    status_t res = socket.fd() < 0 ? ERR_OPERATION_FAILED : NO_ERR;
    if (res == NO_ERR) {
        res = connect_callhome_session_user(server_cb, peer, profile, socket.fd(), kind, logged);
    }
    if (res == NO_ERR) {
        socket.taken();
        log_debug2("\nCall Home session connect OK");
        run_client_handler(socket.fd(), peer, kind);
        return TRUE;
    }
    socket.failed();
    // Found again by id: the user may have been removed while the set-up let the lock go.
    if (callhome_user_t *again = chuser ? find_callhome_user(server_cb, to_xml(userid.c_str())) : nullptr) {
        log_debug("\nAdding failed addr '%s' for callhome-user '%s'", peer, userid.c_str());
        (void)callhome_user_add_failed(again, peer);
    }
    log_failed(fd, peer, "none", res);
    return FALSE;
}

// A saved configuration for the peer's address; FALSE with *tried clear when none could be used.
boolean cfg_attempt(server_cb_t *server_cb, session_cfg_t *cfg, int32_t fd, const char *peer, uint32_t kind,
                    boolean *logged, boolean *tried) {
    *tried = FALSE;
    if (cfg->callhome && find_session_cb(server_cb, cfg->name)) {
        log_debug2("\nMaking new Call Home session cfg");
        xmlChar *name = cfg->user && cfg->user->userid
                            ? get_callhome_session_name(server_cb, cfg->user->userid)
                            : nullptr;
        status_t res = NO_ERR;
        session_cfg_t *clone = name ? clone_session_cfg(name, cfg, &res) : nullptr;
        qmx_mem_free(name);
        if (!clone) {
            return FALSE;
        }
        add_session_cfg(server_cb, clone);
        cfg = clone;
    }
    *tried = TRUE;
    cfg->callhome_created = FALSE;
    log_debug2("\nAttempting Call Home session FD:%d: to '%s' with session_cfg '%s'", fd, peer,
               text_of(cfg->name));
    socket_handoff_t socket(fd);
    status_t res = socket.fd() < 0 ? ERR_OPERATION_FAILED : NO_ERR;
    if (res == NO_ERR) {
        res = connect_callhome_session_cfg(server_cb, cfg, socket.fd(), kind, logged);
    }
    const bool saved = still_saved(server_cb, cfg);
    if (res != NO_ERR) {
        socket.failed();
        std::string name = saved ? text_of(cfg->name) : "none";
        if (saved && cfg->callhome) {
            remove_failed_cfg(server_cb, cfg);
            name = "none";
        }
        log_failed(fd, peer, name.c_str(), res);
        return FALSE;
    }
    socket.taken();
    log_debug2("\nCall Home session connect OK");
    if (saved) {
        cfg->callhome_created = TRUE;
        if (session_cb_t *record = find_session_cb(server_cb, cfg->name)) {
            record->callhome_accepted = TRUE;
        }
    }
    run_client_handler(socket.fd(), peer, kind);
    return TRUE;
}

boolean accept_locked(int32_t fd, const char *peer, uint32_t kind, boolean *logged) {
    *logged = TRUE;
    log_debug4("\nqrn: Enter accept_callhome for FD %d, s: '%s' p: %d", fd, peer, static_cast<int>(kind));
    server_cb_t *server_cb = get_default_server_cb();
    if (!server_cb) {
        return FALSE;
    }
    if (!server_cb->callhome_enabled) {
        log_debug("\nCall Home disabled by configuration");
        return FALSE;
    }
    if (!server_cb->callhome_running) {
        log_debug("\nCall Home Server currently stopped");
        return FALSE;
    }
    if (quarn_callhome_user_select_t select = callhome_get_user_select()) {
        log_debug2("\nTrying callhome_user_select callback to get callhome-user");
        if (const char *userid = select(peer)) {
            log_debug2("\nGet callhome-user '%s' from user_select_fn", userid);
            const user_cfg_t *profile = find_user_cfg(server_cb, to_xml(userid));
            return profile ? user_attempt(server_cb, nullptr, profile, fd, peer, kind, logged)
                           : drop(TRUE, fd, peer);
        }
        log_debug2("\nDid not get a callhome-user from user_select_fn");
    }
    if (session_cfg_t *cfg = find_session_cfg_by_address(server_cb, to_xml(peer))) {
        boolean tried = FALSE;
        const boolean started = cfg_attempt(server_cb, cfg, fd, peer, kind, logged, &tried);
        if (tried) {
            return started;
        }
    }
    user_cfg_t *profile = nullptr;
    callhome_user_t *chuser = choose_callhome_user(server_cb, peer, &profile);
    return chuser ? user_attempt(server_cb, chuser, profile, fd, peer, kind, logged) : drop(FALSE, fd, peer);
}

// One connection being set up on a thread of its own: the set-up waits on the device (SSH or
// TLS handshake, login, hello) for as long as its time-out, and the thread that runs the I/O
// passes must not wait with it, or no other session's reply would be read meanwhile.
struct worker_t {
    std::thread thread;
    int32_t fd = -1;
    std::string peer;
    uint32_t kind = 0;
    bool closed = false;  // under workers_mutex: the accepted descriptor is closed
};

// Set-ups at one time: a caller beyond them is dropped, so callers cannot pile up threads.
constexpr size_t MAX_WORKERS = 16;

std::mutex workers_mutex;
// Never destroyed: a worker left over at exit must not end the process from a destructor.
std::list<std::unique_ptr<worker_t>> &workers = *new std::list<std::unique_ptr<worker_t>>;

void run_worker(worker_t *worker) {
    try {
        // The engine's records need the lock, which the set-up lets go again while it waits.
        const api_lock_t lock = api_lock();
        boolean logged = FALSE;
        (void)accept_locked(worker->fd, worker->peer.c_str(), worker->kind, &logged);
    } catch (const std::exception &) {
        log_error("\nError: Call Home accept failed");
    }
    // A session that started runs on its own duplicate of the socket.
    const std::lock_guard<std::mutex> guard(workers_mutex);
    close(worker->fd);
    worker->closed = true;
}

// Joins the workers that are done; with all, every worker, after cutting the connections still
// being set up so that none waits out its time-out.
void reap_workers(bool all) {
    std::list<std::unique_ptr<worker_t>> ending;
    {
        const std::lock_guard<std::mutex> guard(workers_mutex);
        for (auto it = workers.begin(); it != workers.end();) {
            if (all || (*it)->closed) {
                if (!(*it)->closed) {
                    shutdown((*it)->fd, SHUT_RDWR);
                }
                ending.splice(ending.end(), workers, it++);
            } else {
                ++it;
            }
        }
    }
    if (ending.empty()) {
        return;
    }
    // A worker still running needs the lock to finish.
    const api_unlock_scope_t unlocked;
    for (auto &worker : ending) {
        worker->thread.join();
    }
}

void drain_workers(void) {
    reap_workers(true);
}

}  // namespace

boolean accept_callhome(int32_t fd, const char *peer, uint32_t kind, boolean *logged) {
    QMX_RET_IF_MISSING(!logged || !peer || fd < 0, FALSE);
    reap_workers(false);
    try {
        auto worker = std::make_unique<worker_t>();
        worker->fd = fd;
        worker->peer = peer;
        worker->kind = kind;
        worker_t *raw = worker.get();
        const std::lock_guard<std::mutex> guard(workers_mutex);
        if (workers.size() >= MAX_WORKERS) {
            log_debug("\nDropping Call Home session: %zu set-ups running, FD: %d, addr: '%s'", workers.size(),
                      fd, peer);
            *logged = TRUE;
            return FALSE;
        }
        workers.push_back(std::move(worker));
        try {
            raw->thread = std::thread(run_worker, raw);
        } catch (...) {
            workers.pop_back();
            throw;
        }
    } catch (const std::exception &) {
        log_error("\nError: Call Home accept failed");
        *logged = TRUE;
        return FALSE;
    }
    // The socket is the worker's now.
    return TRUE;
}

void install_callhome_accept(void) {
    set_callhome_accept_handler(accept_callhome);
    set_callhome_drain_fn(drain_workers);
}

status_t connect_callhome_session_cfg(server_cb_t *server_cb, session_cfg_t *cfg, int32_t fd, uint32_t kind,
                                      boolean *logged) {
    QMX_RET_IF_MISSING(!server_cb || !cfg || !logged, ERR_INT_NULL_PTR);
    if (!cfg->user || !cfg->device) {
        return ERR_OPERATION_FAILED;
    }
    session_cb_t *record = find_session_cb(server_cb, cfg->name);
    if (!record) {
        record = add_session_cb(server_cb, cfg);
        if (!record) {
            log_error("\nError: new session could not be allocated\n");
            *logged = TRUE;
            return ERR_RESOURCE_DENIED;
        }
    } else if (session_cb_connected(record) || session_cb_starting(record)) {
        log_error("\nError: saved session '%s' already connected\n", text_of(cfg->name));
        *logged = TRUE;
        return ERR_RESOURCE_DENIED;
    }
    record->callhome_tls = kind == MGR_CALLHOME_TLS ? TRUE : FALSE;
    boolean printed = FALSE;
    const status_t res = create_session_ex(server_cb, record, cfg, fd, &printed);
    *logged = *logged || printed;
    if (res != NO_ERR) {
        // The record may have gone while the lock was let go.
        if (session_cb_t *again = find_session_cb(server_cb, cfg->name); again == record) {
            cleanup_closed_session(server_cb, record);
        }
        return res;
    }
    if (server_cb->test_run.state == TEST_RUN_SETUP) {
        cfg->test_setup_started = TRUE;
    }
    return NO_ERR;
}

status_t connect_callhome_session_user(server_cb_t *server_cb, const char *peer, const user_cfg_t *user,
                                       int32_t fd, uint32_t kind, boolean *logged) {
    QMX_RET_IF_MISSING(!server_cb || !peer || !user || !logged, ERR_INT_NULL_PTR);
    xmlChar *name = get_callhome_session_name(server_cb, user->userid);
    if (!name) {
        return ERR_RESOURCE_DENIED;
    }
    status_t res = NO_ERR;
    user_cfg_t *copy = attempt_profile(user, kind, &res);
    session_cfg_t *cfg = nullptr;
    if (copy) {
        cfg = make_callhome_session_cfg(name, to_xml(peer), copy, CALLHOME_NETCONF_PORT,
                                        QMX_FL_PROTO_NETCONF10 | QMX_FL_PROTO_NETCONF11, nullptr, &res);
        if (cfg) {
            cfg->user_owned = TRUE;  // the attempt's copy goes with the configuration
        } else {
            free_user_cfg(copy);
        }
    }
    qmx_mem_free(name);
    if (!cfg) {
        return res != NO_ERR ? res : ERR_OPERATION_FAILED;
    }
    cfg->callhome = TRUE;
    add_session_cfg(server_cb, cfg);
    if (!add_session_cb(server_cb, cfg)) {
        log_error("\nError: new callhome session could not be allocated\n");
        *logged = TRUE;
        free_session_cfg(cfg);
        return ERR_RESOURCE_DENIED;
    }
    res = connect_callhome_session_cfg(server_cb, cfg, fd, kind, logged);
    if (res != NO_ERR) {
        if (still_saved(server_cb, cfg)) {
            remove_failed_cfg(server_cb, cfg);
        }
        return res;
    }
    cfg->callhome_created = TRUE;
    if (session_cb_t *record = find_session_cb(server_cb, cfg->name)) {
        record->callhome_accepted = TRUE;
    }
    return NO_ERR;
}

status_t do_callhome_server(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                            const xmlChar *line, uint32_t len) {
    QMX_RET_IF_MISSING(!server_cb || !rpc || !line, ERR_INT_NULL_PTR);
    status_t res = NO_ERR;
    const size_t at = std::min<size_t>(len, xml_strlen(line));
    val_value_t *valset = get_valset(server_cb, session_cb, rpc, line + at, &res);
    if (res == NO_ERR && parm(valset, "start")) {
        const xmlChar *address = parm_text(valset, "callhome-address");
        res = start_callhome_server(
            server_cb, address ? to_char(address) : nullptr, parm_port(valset, "callhome-port"),
            parm_port(valset, "callhome-tls-port"), parm(valset, "restart-ok") ? TRUE : FALSE);
    } else if (res == NO_ERR && parm(valset, "stop")) {
        stop_callhome_server(server_cb);
    }
    val_free_value(valset);
    return res;
}

status_t do_callhome_user(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                          const xmlChar *line, uint32_t len) {
    QMX_RET_IF_MISSING(!server_cb || !rpc || !line, ERR_INT_NULL_PTR);
    status_t res = NO_ERR;
    const size_t at = std::min<size_t>(len, xml_strlen(line));
    val_value_t *valset = get_valset(server_cb, session_cb, rpc, line + at, &res);
    if (res == NO_ERR) {
        if (const xmlChar *add = parm_text(valset, "add")) {
            (void)new_callhome_user(server_cb, add);
        } else if (const xmlChar *remove = parm_text(valset, "remove")) {
            (void)remove_callhome_user(server_cb, remove);
        }
    }
    val_free_value(valset);
    return res;
}

void show_callhome(server_cb_t *server_cb, uint32_t level) {
    QMX_VOID_IF_MISSING(!server_cb);
    const boolean active = server_cb->callhome_running;
    log_info("\nCall Home Enabled: %s", server_cb->callhome_enabled ? "true" : "false");
    log_info_append("\nCall Home Active: %s", active ? "true" : "false");
    if (active && server_cb->callhome_active_address) {
        log_info_append("\n  NETCONF over SSH Socket: %s:%u", to_char(server_cb->callhome_active_address),
                        server_cb->callhome_active_port);
        log_info_append("\n  NETCONF over TLS Socket: %s:%u", to_char(server_cb->callhome_active_address),
                        server_cb->callhome_active_tls_port);
    }
    if (level == 1) {
        log_info_append("\n\n");
        return;
    }
    log_info_append("\nCall Home Users: %u", count_callhome_users(server_cb));
    for (callhome_user_t *user = first_callhome_user(server_cb); user; user = next_callhome_user(user)) {
        log_info_append("\n  %s%s", to_char(user->userid),
                        find_user_cfg(server_cb, user->userid) ? " [cfg: Y]" : " [cfg: N]");
    }
    show_callhome_connected(server_cb, static_cast<help_mode_t>(level));
    log_info_append("\n");
}
