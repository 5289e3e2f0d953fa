/*
 * Runs the Call Home listener and keeps the users that may log in over it. Every start goes
 * through do_start_callhome_server, which picks address and ports, starts the manager's listener
 * and only on success records them as active in the context. Callers that find a listener stopped
 * first reset the manager, because it can still count a failed start as running. The users sit in
 * a queue of the context, each owning a queue of addresses where its login failed, which the
 * command layer reads to choose the next candidate. Handlers and the select function are
 * process-wide pointers that must be installed before the step that uses them.
 */
#include "quarn_callhome.h"

#include <cstring>

#include "device_cfg.h"
#include "log.h"
#include "qmx_mem.h"
#include "server_cb.h"
#include "session_cb.h"
#include "session_cfg.h"
#include "user_cfg.h"
#include "xml_util.h"

namespace {

// As a listening address this means every IPv4 interface of the host.
constexpr const char *ANY_ADDRESS = "0.0.0.0";

// This handler reaches the manager at a successful start, while client_handler is only stored
// here, for the command layer to fetch once a session is up.
mgr_callhome_handler_t accept_handler = nullptr;
void (*drain_fn)(void) = nullptr;
mgr_callhome_handler_t client_handler = nullptr;
quarn_callhome_user_select_t user_select = nullptr;

const char *text_of(const xmlChar *text) {
    return text ? to_char(text) : "";
}

// The copy is made before the old string is freed, so a failed allocation leaves the field as it
// was, and text may point at the field's own string.
status_t set_text(xmlChar **field, const char *text) {
    xmlChar *copy = text ? xml_strdup(to_xml(text)) : nullptr;
    if (text && !copy) {
        return ERR_INT_MALLOC_FAILED;
    }
    qmx_mem_free(*field);
    *field = copy;
    return NO_ERR;
}

}  // namespace

// Replacing the handler while the listener runs changes nothing for the manager until the next
// successful start passes it on.
void set_callhome_accept_handler(mgr_callhome_handler_t handler) {
    accept_handler = handler;
}

mgr_callhome_handler_t get_callhome_accept_handler(void) {
    return accept_handler;
}

void set_callhome_drain_fn(void (*drain)(void)) {
    drain_fn = drain;
}

status_t do_start_callhome_server(server_cb_t *server_cb, const char *address, uint16_t ssh_port,
                                  uint16_t tls_port) {
    QMX_RET_IF_MISSING(!server_cb, ERR_INT_NULL_PTR);
    log_debug2("\nEnter start_callhome_server");
    const char *use_address =
        server_cb->callhome_address ? to_char(server_cb->callhome_address) : ANY_ADDRESS;
    // An empty address counts as none given, and one equal to the configured address makes no
    // difference.
    if (address && *address && std::strcmp(address, use_address) != 0) {
        use_address = address;
    }
    const uint16_t configured_ssh =
        server_cb->callhome_port ? server_cb->callhome_port : MGR_CALLHOME_SSH_PORT;
    const uint16_t configured_tls =
        server_cb->callhome_tls_port ? server_cb->callhome_tls_port : MGR_CALLHOME_TLS_PORT;
    // Each port is settled on its own: the argument, else the context's field, else the default.
    // With ssh_port 5000, tls_port 0 and no configured TLS port, the listener gets 5000 and 4335.
    const uint16_t use_ssh = ssh_port ? ssh_port : configured_ssh;
    const uint16_t use_tls = tls_port ? tls_port : configured_tls;
    log_debug2("\nStarting Call Home Server:");
    log_debug2_append("\n  IP Addr:  %s", use_address);
    log_debug2_append("\n  SSH Port: %u", use_ssh);
    log_debug2_append("\n  TLS Port: %u\n", use_tls);
    // The active address is kept before the start: the start may be given the field itself.
    xmlChar *active = xml_strdup(to_xml(use_address));
    if (!active) {
        return ERR_INT_MALLOC_FAILED;
    }
    const status_t res = mgr_callhome_start(use_address, use_ssh, use_tls);
    if (res != NO_ERR) {
        qmx_mem_free(active);
        server_cb->callhome_running = FALSE;
        // A failed start counts as started in the manager until it is stopped.
        mgr_callhome_stop();
        return res;
    }
    mgr_callhome_set_accept_fn(accept_handler);
    server_cb->callhome_running = TRUE;
    // The old active address is replaced only now that the start has worked. After a stop or a
    // failed start the active fields keep their earlier values, so readers must check
    // callhome_running first.
    qmx_mem_free(server_cb->callhome_active_address);
    server_cb->callhome_active_address = active;
    server_cb->callhome_active_port = use_ssh;
    server_cb->callhome_active_tls_port = use_tls;
    log_info("\nCall Home server started OK\n");
    return NO_ERR;
}

status_t start_callhome_server_if_enabled(server_cb_t *server_cb) {
    QMX_RET_IF_MISSING(!server_cb, ERR_INT_NULL_PTR);
    // Cleared even when Call Home is disabled, so that the context starts out reporting no
    // listener.
    server_cb->callhome_running = FALSE;
    return server_cb->callhome_enabled ? do_start_callhome_server(server_cb) : NO_ERR;
}

status_t start_callhome_server(server_cb_t *server_cb, const char *address, uint16_t ssh_port,
                               uint16_t tls_port, boolean restart_ok) {
    QMX_RET_IF_MISSING(!server_cb, ERR_INT_NULL_PTR);
    if (!server_cb->callhome_enabled) {
        log_debug("\nEnabling Call Home Server");
        // The flag is set before the running check and stays set when the call is then refused or
        // the start fails.
        server_cb->callhome_enabled = TRUE;
    }
    if (server_cb->callhome_running) {
        if (!restart_ok) {
            log_info("\nCall Home server is running, cannot restart");
            return ERR_OPERATION_FAILED;
        }
        log_info("\nStopping Call Home server before restart");
        // From here the old listener is gone: if the new start fails, Call Home is left stopped,
        // not back on the former address.
        stop_callhome_server(server_cb);
    }
    // Needed although stop_callhome_server may just have run: that one returns early when the
    // context's flag is clear and so does not reach a start the manager still holds.
    mgr_callhome_stop();
    return do_start_callhome_server(server_cb, address, ssh_port, tls_port);
}

void stop_callhome_server(server_cb_t *server_cb) {
    QMX_VOID_IF_MISSING(!server_cb);
    if (!server_cb->callhome_running) {
        return;
    }
    log_debug2("\nStopping Call Home Server");
    mgr_callhome_stop();
    // accept_locked checks this flag once it has the lock, so a connection accepted earlier but
    // not yet handled is dropped.
    server_cb->callhome_running = FALSE;
    log_info("\nCall Home server stopped OK\n");
}

status_t callhome_config_changed(server_cb_t *server_cb) {
    QMX_RET_IF_MISSING(!server_cb, ERR_INT_NULL_PTR);
    if (!server_cb->callhome_enabled) {
        stop_callhome_server(server_cb);
        return NO_ERR;
    }
    // New address or port settings do not reach a running listener; they take effect at its next
    // start.
    if (server_cb->callhome_running) {
        return NO_ERR;
    }
    // Turned on while stopped: listening is what "active" reports, so the listener starts with
    // what is configured now.
    mgr_callhome_stop();
    const status_t res = do_start_callhome_server(server_cb);
    // The pending restart is cleared whether or not the start worked; the caller learns of a
    // failure from the status alone.
    server_cb->callhome_restart = FALSE;
    return res;
}

void callhome_cleanup(server_cb_t *server_cb) {
    if (server_cb) {
        // Stopping comes first so that no new connection arrives while the drain below waits for
        // those in progress.
        stop_callhome_server(server_cb);
    } else {
        mgr_callhome_stop();
    }
    // Connections still being set up end before the records they would use.
    if (drain_fn) {
        drain_fn();
    }
    // Without a context there is no user list, so the condition is null at once and only the stop
    // and the drain have been done.
    while (auto *user = server_cb ? dlq_dequeRec<callhome_user_t>(&server_cb->callhome_userQ) : nullptr) {
        free_callhome_user(user);
    }
}

status_t new_callhome_user(server_cb_t *server_cb, const xmlChar *userid) {
    if (!server_cb || !userid) {
        return ERR_OPERATION_FAILED;
    }
    if (find_callhome_user(server_cb, userid)) {
        log_info("\nCall Home user '%s' already added\n", to_char(userid));
        return ERR_DUPLICATE_ENTRY;
    }
    auto *user = static_cast<callhome_user_t *>(qmx_mem_zalloc(sizeof(callhome_user_t)));
    if (user) {
        // The queue must exist before any failure exit, because free_callhome_user empties it even
        // for a record whose userid copy failed.
        dlq_createSQue(&user->failed_addrQ);
        user->userid = xml_strdup(userid);
    }
    if (!user || !user->userid) {
        free_callhome_user(user);
        log_info("\nCannot create Call Home user '%s'\n", to_char(userid));
        return ERR_INT_MALLOC_FAILED;
    }
    dlq_enque(&user->qhdr, &server_cb->callhome_userQ);
    log_info("\nAdding Call Home user '%s'\n", to_char(userid));
    return NO_ERR;
}

status_t remove_callhome_user(server_cb_t *server_cb, const xmlChar *userid) {
    if (!server_cb || !userid) {
        return ERR_OPERATION_FAILED;
    }
    callhome_user_t *user = find_callhome_user(server_cb, userid);
    if (!user) {
        log_info("\nCall Home user '%s' not found\n", to_char(userid));
        return ERR_NOT_FOUND;
    }
    dlq_remove(&user->qhdr);
    // Logged before the record is freed, since userid may be the record's own string.
    log_info("\nRemoving Call Home user '%s'\n", to_char(userid));
    free_callhome_user(user);
    return NO_ERR;
}

void free_callhome_user(callhome_user_t *user) {
    QMX_VOID_QUIET_IF_MISSING(!user);
    while (auto *failed = dlq_dequeRec<callhome_failed_addr_t>(&user->failed_addrQ)) {
        qmx_mem_free(failed->address);
        qmx_mem_free(failed);
    }
    qmx_mem_free(user->userid);
    qmx_mem_free(user);
}

// Compares ids exactly, in the order the users were added. The result points into the list and is
// good until that user is removed, so code that lets the API lock go must search again, as
// user_attempt does.
callhome_user_t *find_callhome_user(server_cb_t *server_cb, const xmlChar *userid) {
    for (callhome_user_t *user = first_callhome_user(server_cb); user; user = next_callhome_user(user)) {
        if (xml_strcmp(user->userid, userid) == 0) {
            return user;
        }
    }
    return nullptr;
}

callhome_user_t *first_callhome_user(server_cb_t *server_cb) {
    return server_cb ? dlq_firstRec<callhome_user_t>(&server_cb->callhome_userQ) : nullptr;
}

callhome_user_t *next_callhome_user(callhome_user_t *user) {
    return user ? dlq_nextRec(user) : nullptr;
}

uint32_t count_callhome_users(server_cb_t *server_cb) {
    return server_cb ? dlq_count(&server_cb->callhome_userQ) : 0;
}

// Addresses are compared as text, so two spellings of one host count as different places.
boolean callhome_user_failed_at(const callhome_user_t *user, const char *address) {
    if (!user || !address) {
        return FALSE;
    }
    for (auto *failed = dlq_firstRec<callhome_failed_addr_t>(&user->failed_addrQ); failed;
         failed = dlq_nextRec(failed)) {
        if (std::strcmp(text_of(failed->address), address) == 0) {
            return TRUE;
        }
    }
    return FALSE;
}

// Each address is noted once and stays until the user is freed. With users A and B, a peer where A
// failed gets B on its next connection; once B has failed there too, choose_callhome_user finds
// nobody and the connection is dropped. With a single user the list is not consulted.
status_t callhome_user_add_failed(callhome_user_t *user, const char *address) {
    QMX_RET_IF_MISSING(!user || !address, ERR_INT_NULL_PTR);
    if (callhome_user_failed_at(user, address)) {
        return NO_ERR;
    }
    auto *failed = static_cast<callhome_failed_addr_t *>(qmx_mem_zalloc(sizeof(callhome_failed_addr_t)));
    if (failed) {
        failed->address = xml_strdup(to_xml(address));
    }
    if (!failed || !failed->address) {
        // The address copy is the last allocation, so on this path there is at most the bare
        // record to free.
        qmx_mem_free(failed);
        log_error("\nError: malloc failed for backptr");
        return ERR_INT_MALLOC_FAILED;
    }
    dlq_enque(&failed->qhdr, &user->failed_addrQ);
    return NO_ERR;
}

void set_callhome_user_select_fn(quarn_callhome_user_select_t select) {
    user_select = select;
}

quarn_callhome_user_select_t callhome_get_user_select(void) {
    return user_select;
}

// NULL and 0 mean "leave as it is", so a port once set cannot be put back to unset through this
// call. Only the configured values change; a running listener keeps its own.
void callhome_configure(const char *address, uint16_t ssh_port, uint16_t tls_port) {
    server_cb_t *server_cb = get_default_server_cb();
    QMX_VOID_IF_MISSING(!server_cb);
    if (address && set_text(&server_cb->callhome_address, address) != NO_ERR) {
        log_error("\nError: malloc failed");
    }
    if (ssh_port) {
        server_cb->callhome_port = ssh_port;
    }
    if (tls_port) {
        server_cb->callhome_tls_port = tls_port;
    }
}

// Sets the flag alone and neither starts nor stops a listener; callhome_config_changed brings the
// listener in line. Until then a listener left running still accepts, but accept_locked refuses
// the connection.
void callhome_set_enabled(boolean enabled) {
    if (server_cb_t *server_cb = get_default_server_cb()) {
        server_cb->callhome_enabled = enabled ? TRUE : FALSE;
    }
}

boolean callhome_enabled(void) {
    const server_cb_t *server_cb = get_default_server_cb();
    return server_cb && server_cb->callhome_enabled ? TRUE : FALSE;
}

void callhome_set_accept_fn(mgr_callhome_handler_t handler) {
    client_handler = handler;
}

mgr_callhome_handler_t callhome_get_client_fn(void) {
    return client_handler;
}

void callhome_set_user_select(quarn_callhome_user_select_t select) {
    set_callhome_user_select_fn(select);
}

uint32_t callhome_user_count(void) {
    return count_callhome_users(get_default_server_cb());
}

// Walks from the first user on each call. With two users, index 1 gives the second and index 2
// runs off the end and gives NULL. Removing a user shifts the later ones down by one, and the
// returned id belongs to the record, so it ends with it.
const char *callhome_user(uint32_t index) {
    callhome_user_t *user = first_callhome_user(get_default_server_cb());
    for (uint32_t i = 0; user && i < index; ++i) {
        user = next_callhome_user(user);
    }
    return user ? to_char(user->userid) : nullptr;
}
