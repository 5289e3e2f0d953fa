/*
 * Keeps a table of timers keyed by id and fires one when its owner asks and its interval has
 * passed. Registration copies the names and hands out an id, the check runs the callback, and
 * release drops the entry. While a callback runs, its entry is marked running, so a release from
 * inside it only sets a mark that the check acts on afterwards. The table, the next id and the
 * clock sit in one function-local static without a lock of its own.
 */
#include "qrn_timer.h"

#include <map>
#include <string>

#include "log.h"
#include "xml_util.h"

namespace {

struct timer_t_ {
    qrn_timer_fn_t fn = nullptr;
    uint32_t interval = 0;
    time_t last_fired = 0;
    std::string server;
    std::string session;
    bool has_server = false;
    bool has_session = false;
    void *cookie = nullptr;
    bool running = false;
    bool delete_pending = false;
};

struct timers_t {
    std::map<uint32_t, timer_t_> map;
    uint32_t next_id = 1;
    qrn_timer_clock_t clock = nullptr;
};

timers_t &timers() {
    static timers_t t;
    return t;
}

time_t now() {
    const qrn_timer_clock_t clock = timers().clock;
    return clock ? clock() : time(nullptr);
}

}  // namespace

status_t new_timer_fn_cb(qrn_timer_fn_t timer_fn, uint32_t interval_sec, const xmlChar *server_name,
                         const xmlChar *session_name, void *cookie, uint32_t *timer_id) {
    if (!timer_fn || !timer_id) {
        return ERR_MISSING_PARAMETER;
    }
    timers_t &t = timers();
    uint32_t id = t.next_id;
    // Ids wrap but never give 0 or one in use.
    while (id == 0 || t.map.contains(id)) {
        ++id;
    }
    // Past the largest id this gives 0, which the loop above steps over at the next registration.
    t.next_id = id + 1;
    try {
        timer_t_ &timer = t.map[id];
        timer.fn = timer_fn;
        timer.interval = interval_sec;
        timer.cookie = cookie;
        timer.has_server = server_name != nullptr;
        timer.has_session = session_name != nullptr;
        timer.server = server_name ? to_char(server_name) : "";
        timer.session = session_name ? to_char(session_name) : "";
    } catch (const std::bad_alloc &) {
        // Takes out an entry that a failed string copy left half filled; it does nothing when the
        // insertion itself failed.
        t.map.erase(id);
        return ERR_INT_MALLOC_FAILED;
    }
    *timer_id = id;
    return NO_ERR;
}

status_t unregister_timer_fn_cb(uint32_t timer_id) {
    auto &map = timers().map;
    const auto it = map.find(timer_id);
    if (it == map.end()) {
        return ERR_NOT_FOUND;
    }
    if (it->second.running) {
        it->second.delete_pending = true;
    } else {
        map.erase(it);
    }
    return NO_ERR;
}

uint32_t qrn_check_timer_reconnect(uint32_t timer_id) {
    auto &map = timers().map;
    auto it = map.find(timer_id);
    if (it == map.end() || it->second.running || it->second.delete_pending) {
        return 0;
    }
    const time_t current = now();
    // A last_fired of 0 makes a new timer due at once. With interval 30 and a last firing at 1000,
    // a check at 1029 returns 0 and one at 1030 fires.
    if (it->second.last_fired != 0 &&
        current - it->second.last_fired < static_cast<time_t>(it->second.interval)) {
        return 0;
    }
    // The callback may register timers (the map's nodes stay where they are) or release this one.
    timer_t_ &timer = it->second;
    timer.running = true;
    const std::string server = timer.server;
    const std::string session = timer.session;
    const status_t res = timer.fn(timer.has_server ? to_xml(server.c_str()) : nullptr,
                                  timer.has_session ? to_xml(session.c_str()) : nullptr, timer.cookie);
    if (res != NO_ERR) {
        log_debug("\nError: qrn_check_timer_reconnect failed (%s)\n", status_text(res));
    }
    // Looked up afresh, since the entry is gone if the callback emptied the table through
    // qrn_timer_cleanup.
    it = map.find(timer_id);
    if (it != map.end()) {
        it->second.running = false;
        if (it->second.delete_pending) {
            map.erase(it);
        } else {
            // The clock is read again after the callback, so the interval counts from its end.
            it->second.last_fired = now();
        }
    }
    return 1;
}

uint32_t qrn_check_extern_response_timeout(const xmlChar *) {
    return 0;
}

boolean qrn_timer_exists(uint32_t timer_id) {
    const auto &map = timers().map;
    const auto it = map.find(timer_id);
    return it != map.end() && !it->second.delete_pending ? TRUE : FALSE;
}

void qrn_timer_set_clock(qrn_timer_clock_t clock) {
    timers().clock = clock;
}

void qrn_timer_cleanup(void) {
    timers().map.clear();
    timers().next_id = 1;
}
