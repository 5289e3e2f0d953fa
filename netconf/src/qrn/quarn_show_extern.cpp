/*
 * Holds one process-wide record of callbacks and runs them when the engine reaches a show command,
 * a reply, a time-out or a timer check. Registration functions add to the record that hooks()
 * returns, and the call points look a callback up there by parameter, session name or timer id. A
 * callback may register or release others while it runs, so show, response and time-out calls work
 * on a copy of their record, and a running timer is only flagged for removal. The raw show
 * callback serves twice, first for the typed line and later for the reply to a get it started,
 * with session_cb->userget_text carrying the line between the two.
 */
#include "quarn_show_extern.h"

#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "device_cfg.h"
#include "log.h"
#include "mgr_io.h"
#include "qmx_mem.h"
#include "server_cb.h"
#include "session_cb.h"
#include "session_cfg.h"
#include "sm.h"
#include "val.h"
#include "xml_util.h"

namespace {

struct show_fn_cb {
    std::string module;
    std::string parm;
    show_fn_t fn = nullptr;
    void *cookie = nullptr;
};

// The two flags let a timer be released from inside its own function: running defers the erase,
// and remove_requested tells qrn_check_timer_reconnect to do it after the call. A last_run of 0
// makes a new timer due at its first check under a normal clock.
struct timer_fn_cb {
    uint32_t timer_id = 0;
    int64_t interval = 0;
    time_t last_run = 0;
    timer_fn_t fn = nullptr;
    void *cookie = nullptr;
    bool running = false;
    bool remove_requested = false;
};

// id and number are stored only; the handler is called with addresses, names and the cookie.
struct timeout_fn_cb {
    uint32_t id = 0;
    uint64_t number = 0;
    timeout_fn_t fn = nullptr;
    void *cookie = nullptr;
};

struct response_fn_cb {
    uint32_t id = 0;
    response_fn_t fn = nullptr;
    void *cookie = nullptr;
};

// The handlers of one session name in registration order; the first one answers, so a lookup
// per reply does not walk every other session's handlers.
template <typename Rec>
using by_session_t = std::map<std::string, std::vector<Rec>, std::less<>>;

struct show_extern_cb {
    std::vector<show_fn_cb> show_fns;
    // Ids only grow, so the map's order is the order of registration.
    std::map<uint32_t, std::unique_ptr<timer_fn_cb>> timers;
    // Keyed by session name, not by session pointer, so a handler can be registered before its
    // session exists and outlives it.
    by_session_t<timeout_fn_cb> timeouts;
    by_session_t<response_fn_cb> responses;
    show_raw_fn_t raw_fn = nullptr;
    void *raw_cookie = nullptr;
    show_init_fn_t init_fn = nullptr;
    // Stays at this value when init runs without an init function, which tells "nothing ran" apart
    // from a successful run.
    status_t init_status = INFO_OPERATION_SKIPPED;
    bool initialized = false;
    uint32_t last_timer_id = 0;
    qrn_timer_clock_t clock = nullptr;
};

// Built on the first call and shared by all functions here; it has no lock, so callers must
// already hold the API lock.
show_extern_cb &hooks() {
    static show_extern_cb cb;
    return cb;
}

time_t now() {
    const qrn_timer_clock_t clock = hooks().clock;
    return clock ? clock() : time(nullptr);
}

// The result points either into the caller's text or to a literal, so it must not be freed and is
// valid only as long as that text.
const char *text_or_none(const xmlChar *text) {
    return text ? reinterpret_cast<const char *>(text) : "none";
}

// The server address of the session's saved device; NULL without one.
const xmlChar *device_address(const session_cb_t *session_cb) {
    if (!session_cb || !session_cb->session_cfg || !session_cb->session_cfg->device) {
        return nullptr;
    }
    return session_cb->session_cfg->device->server;
}

// The string_view lookup needs no temporary string, thanks to the map's transparent comparator.
// The empty check matters because add_for_session can leave a name with an empty list when memory
// runs out after the key was created. The pointer is valid only until the list changes.
template <typename Rec>
const Rec *first_of(const by_session_t<Rec> &map, std::string_view name) {
    const auto it = map.find(name);
    return it == map.end() || it->second.empty() ? nullptr : &it->second.front();
}

// The session name is copied into the key, so the caller may free it afterwards. The callers check
// it for null first.
template <typename Rec>
status_t add_for_session(by_session_t<Rec> &map, const xmlChar *session_name, Rec rec) {
    try {
        map[reinterpret_cast<const char *>(session_name)].push_back(rec);
    } catch (const std::bad_alloc &) {
        return ERR_INT_MALLOC_FAILED;
    }
    return NO_ERR;
}

void free_records(show_extern_cb &cb) {
    cb.show_fns.clear();
    cb.timers.clear();
    cb.timeouts.clear();
    cb.responses.clear();
}

}  // namespace

// Unlike qrn_show_extern_cleanup, this also sets the init status back and restarts timer ids at 1,
// so ids handed out earlier may be given to new timers.
void qrn_show_extern_reset(void) {
    show_extern_cb &cb = hooks();
    const qrn_timer_clock_t clock = cb.clock;
    free_records(cb);
    cb = show_extern_cb();
    // The clock is the tests', not the library's.
    cb.clock = clock;
}

status_t qrn_load_show_library(void) {
    return NO_ERR;
}

status_t qrn_show_extern_init(void) {
    show_extern_cb &cb = hooks();
    if (cb.initialized) {
        return NO_ERR;
    }
    // The record is marked initialized even when the init function fails, so a second call returns
    // NO_ERR without running it again. The failure remains readable through
    // qrn_show_extern_init_status.
    status_t res = NO_ERR;
    if (cb.init_fn) {
        log_debug("\nCalling External show init fn");
        res = cb.init_fn();
        if (res != NO_ERR) {
            log_error("\nError: External show init function failed (%s)\n", status_text(res));
        }
        cb.init_status = res;
    }
    cb.initialized = true;
    return res;
}

// The init status, the timer id counter and the clock survive, so timers registered later get
// fresh ids. Clearing the initialized flag lets qrn_show_extern_init run again, but an init
// function has to be set anew first.
void qrn_show_extern_cleanup(void) {
    show_extern_cb &cb = hooks();
    cb.raw_fn = nullptr;
    cb.raw_cookie = nullptr;
    cb.init_fn = nullptr;
    free_records(cb);
    cb.initialized = false;
}

status_t qrn_show_extern_init_status(void) {
    return hooks().init_status;
}

status_t qrn_show_extern_add_show_fn(const xmlChar *module, const xmlChar *parm, show_fn_t fn, void *cookie) {
    QMX_RET_IF_MISSING(!module || !parm || !fn, ERR_INT_NULL_PTR);
    try {
        hooks().show_fns.push_back({to_char(module), to_char(parm), fn, cookie});
    } catch (const std::bad_alloc &) {
        return ERR_INT_MALLOC_FAILED;
    }
    return NO_ERR;
}

void qrn_show_extern_set_raw_fn(show_raw_fn_t fn, void *cookie) {
    hooks().raw_fn = fn;
    hooks().raw_cookie = cookie;
}

boolean qrn_show_extern_has_raw_fn(void) {
    return hooks().raw_fn ? TRUE : FALSE;
}

void qrn_show_extern_set_init_fn(show_init_fn_t fn) {
    hooks().init_fn = fn;
}

status_t new_timer_fn_cb(uint32_t *timer_id, int64_t interval, timer_fn_t fn, void *cookie) {
    if (!timer_id || !fn) {
        return ERR_MISSING_PARAMETER;
    }
    show_extern_cb &cb = hooks();
    std::unique_ptr<timer_fn_cb> timer;
    try {
        timer = std::make_unique<timer_fn_cb>();
        // A wrapped counter skips 0 and the ids still in use.
        uint32_t id = cb.last_timer_id;
        // With last_timer_id at 4294967295 the increment wraps to 0, which is skipped; 1 is tried
        // next, and if that timer still exists, 2.
        do {
            ++id;
        } while (id == 0 || cb.timers.contains(id));
        timer->timer_id = id;
        timer->interval = interval;
        timer->fn = fn;
        timer->cookie = cookie;
        // Logged before the move, since timer is empty afterwards.
        log_debug3("\nRegister timer cb %p; assigned timer-id %u", static_cast<void *>(timer.get()), id);
        // The counter and the caller's id are written only after the insert succeeded, so running
        // out of memory leaves both unchanged.
        cb.timers.emplace(id, std::move(timer));
        cb.last_timer_id = id;
        *timer_id = id;
    } catch (const std::bad_alloc &) {
        log_error("\nError: qrn_extern_timer_register failed (%s)\n", status_text(ERR_INT_MALLOC_FAILED));
        return ERR_INT_MALLOC_FAILED;
    }
    return NO_ERR;
}

void unregister_timer_fn_cb(uint32_t timer_id) {
    log_debug3("\nUnregister timer-id %u", timer_id);
    auto &timers = hooks().timers;
    const auto it = timers.find(timer_id);
    if (it == timers.end()) {
        return;
    }
    log_debug3("\nRemove timer cb %p for timer-id %u", static_cast<void *>(it->second.get()), timer_id);
    // Erasing a running timer would free the record that qrn_check_timer_reconnect still uses
    // after the function returns. Until then qrn_timer_exists already reports it as gone.
    if (it->second->running) {
        it->second->remove_requested = true;
    } else {
        timers.erase(it);
    }
}

boolean qrn_check_timer_reconnect(server_cb_t *server_cb, const xmlChar *session_name, uint32_t timer_id) {
    auto &timers = hooks().timers;
    const auto it = timers.find(timer_id);
    // The running check stops a timer function that leads back here from starting itself a second
    // time.
    if (it == timers.end() || it->second->running || it->second->remove_requested) {
        return FALSE;
    }
    // The record itself stays where it is while the map changes under the function's calls.
    timer_fn_cb *timer = it->second.get();
    // With an interval of 60 and a last run at 1000, a check at 1059 returns FALSE and one at 1060
    // runs the timer. An interval of 0 or less is due at each check unless the clock steps back.
    if (difftime(now(), timer->last_run) < static_cast<double>(timer->interval)) {
        return FALSE;
    }
    timer->running = true;
    timer->remove_requested = false;
    // The function may free the records the names belong to.
    const std::string server = server_cb && server_cb->name ? to_char(server_cb->name) : "";
    const std::string session = session_name ? to_char(session_name) : "";
    // A missing name is passed as null, not as the empty string held in the local copy.
    const status_t res = timer->fn(server_cb && server_cb->name ? to_xml(server.c_str()) : nullptr,
                                   session_name ? to_xml(session.c_str()) : nullptr, timer->cookie);
    timer->running = false;
    if (res != NO_ERR) {
        log_debug("\nError: qrn_check_timer_reconnect failed (%s)\n", status_text(res));
    }
    // Erased by id, after the last use of the timer pointer.
    if (timer->remove_requested) {
        timers.erase(timer_id);
        return FALSE;
    }
    // Taken after the function returned, so the interval counts from the end of the run. A failed
    // run sets it too, and the next attempt waits a full interval.
    timer->last_run = now();
    return TRUE;
}

boolean qrn_timer_exists(uint32_t timer_id) {
    const auto &timers = hooks().timers;
    const auto it = timers.find(timer_id);
    return it != timers.end() && !it->second->remove_requested ? TRUE : FALSE;
}

void qrn_timer_set_clock(qrn_timer_clock_t clock) {
    hooks().clock = clock;
}

status_t new_timeout_fn_cb(uint32_t id, uint64_t number, const xmlChar *session_name, timeout_fn_t fn,
                           void *cookie) {
    if (!session_name || !fn) {
        return ERR_MISSING_PARAMETER;
    }
    return add_for_session(hooks().timeouts, session_name, timeout_fn_cb{id, number, fn, cookie});
}

status_t new_response_fn_cb(uint32_t id, const xmlChar *session_name, response_fn_t fn, void *cookie) {
    if (!session_name || !fn) {
        return ERR_MISSING_PARAMETER;
    }
    return add_for_session(hooks().responses, session_name, response_fn_cb{id, fn, cookie});
}

boolean qrn_call_extern_show(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                             const xmlChar *parm_text, const xmlChar *session_name, val_value_t *valset,
                             help_mode_t help_mode) {
    (void)server_cb;
    if (!valset) {
        return FALSE;
    }
    // A function may register others: the list is read by position.
    auto &fns = hooks().show_fns;
    // Registration order decides: when valset holds the parameters of two show functions, only the
    // one registered first runs, even if it fails.
    for (size_t i = 0; i < fns.size(); ++i) {
        if (!val_find_child(valset, to_xml(fns[i].module.c_str()), to_xml(fns[i].parm.c_str()))) {
            continue;
        }
        // Copied because a registration during the call can make the vector reallocate and move
        // its elements.
        const show_fn_cb rec = fns[i];
        log_debug("\nCalling External library's show function.");
        const status_t res =
            rec.fn(device_address(session_cb), rpc, parm_text, session_name, valset, help_mode, rec.cookie);
        if (res != NO_ERR) {
            log_error("\nError: External show function failed (%s)\n", status_text(res));
        }
        return TRUE;
    }
    return FALSE;
}

status_t qrn_check_extern_show_raw(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *text) {
    if (!server_cb || !text) {
        return ERR_MISSING_PARAMETER;
    }
    const show_extern_cb &cb = hooks();
    if (!cb.raw_fn) {
        return INFO_OPERATION_SKIPPED;
    }
    log_debug3("\nInvoking show raw callback");
    // The callback gets the line without leading blanks, while the text kept for a USERGET reply
    // below is the unstripped one.
    const xmlChar *start = text;
    while (*start && xml_isspace(*start)) {
        ++start;
    }
    if (!*start) {
        return INFO_OPERATION_SKIPPED;
    }
    // The null reply marks this call as a new line; handle_userget_reply passes the reply value
    // instead.
    const status_t res = cb.raw_fn(server_cb, session_cb, start, nullptr, cb.raw_cookie);
    // Declining is not logged as an error, so the caller can go on with its own handling of the
    // line.
    if (res == INFO_OPERATION_SKIPPED) {
        return res;
    }
    if (res != NO_ERR) {
        log_error("\nError: External show raw function failed (%s)\n", status_text(res));
        return res;
    }
    // A USERGET the callback started answers later: its reply goes back with the whole line.
    if (session_cb && session_cb->command_mode == CMD_MODE_USERGET) {
        // Duplicated before the old text is freed, so on a failed allocation the session keeps its
        // previous line.
        xmlChar *copy = xml_strdup(text);
        if (!copy) {
            return ERR_INT_MALLOC_FAILED;
        }
        qmx_mem_free(session_cb->userget_text);
        session_cb->userget_text = copy;
    }
    log_debug3("\nDone Invoking show raw callback (%s)", status_text(res));
    return res;
}

void handle_userget_reply(server_cb_t *server_cb, session_cb_t *session_cb, val_value_t *reply,
                          boolean error) {
    const show_extern_cb &cb = hooks();
    if (!session_cb || !reply || !cb.raw_fn) {
        return;
    }
    const auto drop_text = [session_cb] {
        qmx_mem_free(session_cb->userget_text);
        session_cb->userget_text = nullptr;
    };
    if (error) {
        log_error("\nError: USERGET command failed");
        drop_text();
        return;
    }
    log_debug3("\nStart invoke callback for USERGET reply");
    const status_t res = cb.raw_fn(server_cb, session_cb, session_cb->userget_text, reply, cb.raw_cookie);
    if (res != NO_ERR) {
        log_error("\nError: External show callback function failed (%s)\n", status_text(res));
        return;
    }
    // The callback may have asked for the next get already: that one keeps its line.
    if (session_cb->command_mode != CMD_MODE_USERGET) {
        drop_text();
    }
    log_debug3("\nDone Invoking show raw callback (%s)", status_text(res));
}

boolean qrn_call_extern_response(server_cb_t *server_cb, session_cb_t *session_cb, uint32_t rpy_type,
                                 const xmlChar *msg_id, val_value_t *req_val, val_value_t *reply_val) {
    (void)server_cb;
    // A session without a name is looked up as "none", so a handler registered under that name
    // receives its replies.
    const char *name = text_or_none(session_cb ? get_session_name(session_cb) : nullptr);
    const response_fn_cb *found = first_of(hooks().responses, name);
    if (!found) {
        return FALSE;
    }
    // A copy: the handler may register more of them.
    const response_fn_cb rec = *found;
    log_debug("\nCalling External response fn");
    const status_t res = rec.fn(to_xml(text_or_none(device_address(session_cb))), to_xml(name), rpy_type,
                                msg_id, req_val, reply_val, rec.cookie);
    if (res != NO_ERR) {
        log_error("\nError: External response handler function failed (%s)\n", status_text(res));
    }
    return TRUE;
}

boolean qrn_call_extern_timeout(server_cb_t *server_cb, const xmlChar *session_name) {
    const char *name = text_or_none(session_name);
    const timeout_fn_cb *found = first_of(hooks().timeouts, name);
    if (!found) {
        return FALSE;
    }
    // Copied for the same reason as in qrn_call_extern_response: a handler that registers another
    // for this session may move the list.
    const timeout_fn_cb rec = *found;
    // The session is needed only for its device address; when it can't be found, the handler still
    // runs and gets "none" as the address.
    session_cb_t *session_cb = server_cb && session_name ? find_session_cb(server_cb, session_name) : nullptr;
    const status_t res = rec.fn(to_xml(text_or_none(device_address(session_cb))), to_xml(name), rec.cookie);
    if (res != NO_ERR) {
        log_error("\nError: qrn_check_extern_response_timeoutfailed (%s)\n", status_text(res));
    }
    return TRUE;
}

// A null block gives FALSE, so the walk doesn't match it.
boolean rootcb_not_requested(sm_rootcb_t *rootcb, void *) {
    return rootcb && rootcb->state != 1 ? TRUE : FALSE;
}
