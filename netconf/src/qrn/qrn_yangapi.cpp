/*
 * Brings up the engine facade and takes it down again, holding it in one static pointer. Start-up
 * adds library, protocol modules, manager, default context and temporary folder in that order, and
 * notes in the object what it started itself. A failing step hands the half-built object to
 * take_down, which goes by those flags and pointers. The pointer is set before the session API is
 * told of the start, and the stop clears it only after that API has let its sessions go.
 */
#include "qrn_yangapi.h"

#include <new>

#include "log.h"
#include "mgr.h"
#include "mgr_hello.h"
#include "mgr_startup.h"
#include "qmx_init.h"
#include "qmx_mem.h"
#include "qmxmod_dirs.h"
#include "qmxmod_load.h"
#include "qmxmod_temp.h"
#include "qrn_hooks.h"
#include "qrn_io.h"
#include "server_cb.h"
#include "server_cb_free.h"
#include "session_cb.h"
#include "xml_util.h"

namespace {

yangapi_t *instance;

// Also runs on an object that start-up left half built, so the context may be null, and the flags
// decide about the manager and the library. The library goes last because everything else was
// built on top of it.
void take_down(yangapi_t *api) {
    // The record names its context: it goes first.
    free_session_cb(api->default_session_cb);
    if (api->default_server_cb) {
        const tesk::Token token = get_default_server_token();
        // The default token is cleared first, so that a lookup through it can't reach the context
        // while it is being removed.
        set_default_server_token(tesk::Token());
        remove_server_cb(token);
    }
    if (api->started_manager) {
        manager_shutdown();
    }
    free_temp_progcb(api->tempdir);
    if (api->started_library) {
        qmx_cleanup();
    }
    delete api;
}

// The manager's protocol modules: its start-up finds the hello, reply and notification objects
// in them.
status_t load_manager_modules(void) {
    for (const char *name : {MGR_HELLO_OWNER, "notifications"}) {
        qmx_module_t *mod = nullptr;
        if (status_t res = qmxmod_load_module(to_xml(name), nullptr, nullptr, &mod); res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

status_t make_default_context(yangapi_t *api) {
    const tesk::Token token = new_server_cb(reinterpret_cast<const xmlChar *>("default"), TRUE);
    api->default_server_cb = token.isNull() ? nullptr : find_server_cb(token, FALSE);
    if (!api->default_server_cb) {
        return ERR_INT_MALLOC_FAILED;
    }
    set_default_server_token(token);
    api->default_session_cb = new_session_cb(api->default_server_cb, nullptr);
    if (!api->default_session_cb) {
        return ERR_INT_MALLOC_FAILED;
    }
    api->default_session_cb->state = MGR_IO_ST_IDLE;
    api->default_session_cb->default_session = TRUE;
    set_current_session(api->default_server_cb, api->default_session_cb);
    return NO_ERR;
}

// The program's temporary folder, under which every session gets its own.
status_t make_program_tempdir(yangapi_t *api) {
    status_t res = qmxmod_setup_teskdir();
    if (res == NO_ERR) {
        res = qmxmod_setup_tempdir();
    }
    if (res == NO_ERR) {
        api->tempdir = qmxmod_new_program_tempdir(&res);
    }
    if (res != NO_ERR) {
        log_error("\nError: no temporary folder for the engine (%s)", status_text(res));
        return res;
    }
    // The context borrows the folder; the facade object stays its owner and frees it after the
    // context has gone.
    api->default_server_cb->program_tempdir = api->tempdir;
    return NO_ERR;
}

}  // namespace

yangapi_t *yangapi_get_instance(void) {
    return instance;
}

status_t yangapi_start(boolean start_library, boolean io_thread) {
    if (instance) {
        return ERR_DUPLICATE_ENTRY;
    }
    auto *api = new (std::nothrow) yangapi_t;
    if (!api) {
        return ERR_INT_MALLOC_FAILED;
    }
    status_t res = NO_ERR;
    if (start_library) {
        char name[] = "yangapi";
        char *argv[] = {name, nullptr};
        res = qmx_init(FALSE, TRUE, LOG_DEBUG_NONE, FALSE, TRUE, FALSE, nullptr, 1, argv);
        // Stays FALSE when qmx_init failed, so take_down doesn't call qmx_cleanup for it.
        api->started_library = res == NO_ERR;
    }
    if (res == NO_ERR && !manager_is_initialized()) {
        res = load_manager_modules();
    }
    if (res == NO_ERR && !manager_is_initialized()) {
        res = manager_startup();
        api->started_manager = res == NO_ERR;
    }
    if (res == NO_ERR) {
        res = make_default_context(api);
    }
    if (res == NO_ERR) {
        res = make_program_tempdir(api);
    }
    if (res != NO_ERR) {
        take_down(api);
        return res;
    }
    // Set before facade_started runs, because the session API refuses to work without a facade; a
    // failure there takes it back.
    instance = api;
    if (const qrn_session_api_t *above = qrn_get_session_api()) {
        if (res = above->facade_started(); res != NO_ERR) {
            instance = nullptr;
            take_down(api);
            return res;
        }
    }
    qrn_io_install_callbacks();
    if (io_thread) {
        if (status_t res_thread = qrn_io_thread_start(); res_thread != NO_ERR) {
            // By now the session API and the manager callbacks are in place too, so the full stop
            // is needed rather than take_down alone.
            yangapi_stop();
            return res_thread;
        }
        api->io_thread = TRUE;
    }
    return NO_ERR;
}

void yangapi_stop(void) {
    if (!instance) {
        return;
    }
    yangapi_t *api = instance;
    // No pass may run while the engine's state goes.
    qrn_io_thread_stop();
    api->io_thread = FALSE;
    qrn_io_uninstall_callbacks();
    // Sessions left open name the program's temporary folder: their state goes first.
    if (const qrn_session_api_t *above = qrn_get_session_api()) {
        above->facade_stopping();
    }
    instance = nullptr;
    take_down(api);
}
