#include "qrn_yangapi.h"

#include <new>

#include "api-session.h"
#include "log.h"
#include "mgr.h"
#include "qmx_init.h"
#include "qmx_mem.h"
#include "server_cb.h"
#include "session_cb.h"
#include "xml_util.h"

namespace {

yangapi_t *instance;

void take_down(yangapi_t *api) {
    // The record names its context: it goes first.
    free_session_cb(api->default_session_cb);
    if (api->default_server_cb) {
        const tesk::Token token = get_default_server_token();
        set_default_server_token(tesk::Token());
        remove_server_cb(token);
    }
    if (api->started_manager) {
        manager_shutdown();
    }
    if (api->started_library) {
        qmx_cleanup();
    }
    delete api;
}

status_t make_default_context(yangapi_t *api) {
    const tesk::Token token = new_server_cb(reinterpret_cast<const xmlChar *>("default"));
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
    set_current_session(api->default_server_cb, api->default_session_cb);
    return NO_ERR;
}

}  // namespace

yangapi_t *yangapi_get_instance(void) {
    return instance;
}

status_t yangapi_start(boolean start_library) {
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
        api->started_library = res == NO_ERR;
    }
    if (res == NO_ERR && !manager_is_initialized()) {
        res = manager_startup();
        api->started_manager = res == NO_ERR;
    }
    if (res == NO_ERR) {
        res = make_default_context(api);
    }
    if (res != NO_ERR) {
        take_down(api);
        return res;
    }
    instance = api;
    try {
        api->default_session = tesk::Session::defaultSession();
    } catch (const tesk::StatusFailure &failure) {
        instance = nullptr;
        take_down(api);
        return failure.status();
    } catch (...) {
        instance = nullptr;
        take_down(api);
        return ERR_INT_UNSPECIFIED_GENERAL_ERROR;
    }
    return NO_ERR;
}

void yangapi_stop(void) {
    if (!instance) {
        return;
    }
    yangapi_t *api = instance;
    // The default session's blocks are the engine's: they go with the facade.
    try {
        api->default_session.freeEngineBlocks();
    } catch (...) {
        // Without the lock the blocks are left to the process's end.
    }
    api->default_session = tesk::Session();
    instance = nullptr;
    take_down(api);
}
