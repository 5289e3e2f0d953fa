/*
 * Keeps one process-wide list of callbacks, pairs each function with the cookie it will be handed,
 * and runs them against a reply on request. The list is built on first use, so registering works
 * without the init call; only the clean-up consults the flag that init sets. Registering, running
 * and removing all work on this same list, which is why the loop that runs the callbacks has to
 * allow for changes made from inside them.
 */
#include "quarn_register_rsp.h"

#include <iterator>
#include <list>
#include <new>
#include <string>

#include "device_cfg.h"
#include "log.h"
#include "session_cb.h"
#include "session_cfg.h"

namespace {

struct rsp_fn_cb_t {
    uint32_t type;
    std::string name;
    // Tells a NULL name from an empty one, since both are stored as an empty string.
    bool named;
    qrn_rsp_fn_t fn;
    void *cookie;
};

// A list, so that a record stays where it is while the callbacks after it run.
std::list<rsp_fn_cb_t> &registry() {
    static std::list<rsp_fn_cb_t> records;
    return records;
}

bool initialised = false;

using qmx_text::X;

}  // namespace

status_t qrn_rsp_register_init(void) {
    initialised = true;
    return NO_ERR;
}

status_t qrn_rsp_register_callback(uint32_t type, const xmlChar *name, qrn_rsp_fn_t fn, void *cookie) {
    if (log_get_debug_level() >= LOG_DEBUG_DEBUG2) {
        log_debug2("\nCalling qrn_rsp_register\n");
    }
    // Both the copy of the name and the new list node can run out of memory; either way the list
    // stays as it was.
    try {
        registry().push_back(
            rsp_fn_cb_t{type, name ? std::string(reinterpret_cast<const char *>(name)) : std::string(),
                        name != nullptr, fn, cookie});
    } catch (const std::bad_alloc &) {
        log_error("\nError: qrn_rsp_register_callbackfailed (%s)\n", status_text(ERR_INT_MALLOC_FAILED));
        return ERR_INT_MALLOC_FAILED;
    }
    return NO_ERR;
}

void qrn_rsp_unregister_callback(qrn_rsp_fn_t fn) {
    auto &records = registry();
    for (auto it = records.begin(); it != records.end(); ++it) {
        // The same function may be registered several times, with different cookies; one call
        // removes one record, so each registration needs its own.
        if (it->fn == fn) {
            records.erase(it);
            return;
        }
    }
}

boolean qrn_rsp_call_callbacks(server_cb_t *server_cb, session_cb_t *session_cb, uint32_t rpy_type,
                               const xmlChar *msg_id, val_value_t *request, val_value_t *reply) {
    auto &records = registry();
    if (records.empty()) {
        return FALSE;
    }
    const xmlChar *server = X("none");
    if (session_cb && session_cb->session_cfg && session_cb->session_cfg->device &&
        session_cb->session_cfg->device->server) {
        server = session_cb->session_cfg->device->server;
    }
    const xmlChar *name = session_cb ? get_session_name(session_cb) : X("none");
    for (auto it = records.begin(); it != records.end();) {
        // Taken before the call: a callback may unregister itself.
        const auto next = std::next(it);
        log_debug("\nCalling rsp handler fn");
        const status_t res = it->fn(server_cb, session_cb, server, name ? name : X("none"), rpy_type, msg_id,
                                    request, reply, it->cookie);
        // A failure is logged and goes no further: the caller gets TRUE whenever there was
        // something to call.
        if (res != NO_ERR) {
            log_error("\nError: rsp handler function failed (%s)\n", status_text(res));
        }
        it = next;
    }
    return TRUE;
}

void qrn_rsp_register_cleanup(void) {
    if (initialised) {
        registry().clear();
        initialised = false;
    }
}
