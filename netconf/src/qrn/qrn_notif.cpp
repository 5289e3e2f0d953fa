/*
 * Keeps one process-wide list of notification callbacks and passes each notification first to the
 * session API, then to the callbacks registered for its content node's module and name.
 * Registering, removing and dispatching share one binary search, so the list must stay sorted at
 * each insertion.
 */
#include "qrn_notif.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "log.h"
#include "mgr.h"
#include "mgr_not.h"
#include "qrn_hooks.h"
#include "server_cb.h"
#include "ses.h"
#include "session_cb.h"
#include "val.h"
#include "val_query.h"
#include "xml_util.h"

namespace {

struct event_cb_t {
    std::string module;
    std::string event;
    quarn_event_cbfn_t fn;
};

// Sorted by module, then event; few entries, registered at start-up.
std::vector<event_cb_t> &event_cbs() {
    static std::vector<event_cb_t> cbs;
    return cbs;
}

bool before(const event_cb_t &cb, const std::pair<std::string_view, std::string_view> &key) {
    // Event names count only when the modules are equal: entry b:a is not before key a:z, because
    // b already sorts after a.
    return cb.module != key.first ? cb.module < key.first : cb.event < key.second;
}

std::vector<event_cb_t>::iterator first_of(std::string_view module, std::string_view event) {
    // Gives the first equal entry, or the place where a missing one belongs, so callers must still
    // check for the end and for a match.
    auto &cbs = event_cbs();
    return std::lower_bound(cbs.begin(), cbs.end(), std::make_pair(module, event), before);
}

std::string_view text_of(const xmlChar *text) {
    // A string_view cannot be built from a null pointer, so null becomes an empty view.
    return text ? std::string_view(reinterpret_cast<const char *>(text)) : std::string_view();
}

// Every registration of the content node's module and name, in list order.
void run_event_cbs(session_cb_t *record, const mgr_not_msg_t *msg) {
    val_value_t *content = msg->event;
    if (!record || !content || event_cbs().empty()) {
        return;
    }
    const xmlChar *module = val_get_mod_name(content);
    const std::string_view mod = text_of(module);
    const std::string_view name = text_of(content->name);
    const xmlChar *event_time = msg->eventTime && msg->eventTime->v.str
                                    ? msg->eventTime->v.str
                                    : reinterpret_cast<const xmlChar *>("none");
    // A callback may register or remove others: the matching ones are taken first.
    std::vector<quarn_event_cbfn_t> due;
    // Equal entries are adjacent: with a:x, m:e, m:e, m:f, a search for m:e starts at the second
    // entry and stops at the fourth.
    for (auto it = first_of(mod, name); it != event_cbs().end() && it->module == mod && it->event == name;
         ++it) {
        due.push_back(it->fn);
    }
    for (size_t i = 0; i < due.size(); ++i) {
        log_debug("\nDispatching <%s> notification (handler: %u)", std::string(name).c_str(),
                  static_cast<unsigned>(i + 1));
        due[i](record, module, content->name, event_time, content);
    }
}

}  // namespace

status_t new_event_cb(const xmlChar *module, const xmlChar *event, quarn_event_cbfn_t fn) {
    QMX_RET_IF_MISSING(!module || !event || !fn, ERR_INT_NULL_PTR);
    try {
        const std::string_view mod = text_of(module);
        const std::string_view name = text_of(event);
        // Inserting at the first equal entry keeps the order and makes the newest of several equal
        // registrations run first.
        event_cbs().insert(first_of(mod, name), event_cb_t{std::string(mod), std::string(name), fn});
    } catch (const std::bad_alloc &) {
        return ERR_INT_MALLOC_FAILED;
    }
    return NO_ERR;
}

void remove_event_cb(const xmlChar *module, const xmlChar *event, quarn_event_cbfn_t fn) {
    const std::string_view mod = text_of(module);
    const std::string_view name = text_of(event);
    for (auto it = first_of(mod, name); it != event_cbs().end() && it->module == mod && it->event == name;
         ++it) {
        if (it->fn == fn) {
            // Erasing invalidates the iterator, so the loop ends here; a callback registered twice
            // needs two removals.
            event_cbs().erase(it);
            return;
        }
    }
}

void engine_notification_dispatch(ses_scb_t *scb, mgr_not_msg_t *msg, boolean *consumed) {
    (void)consumed;
    if (!scb || !msg || !msg->notification) {
        return;
    }
    auto *mscb = static_cast<mgr_scb_t *>(scb->mgrcb);
    auto *record = mscb ? static_cast<session_cb_t *>(mscb->engine_scb) : nullptr;
    // A notification without a session record still obeys the default context's skip flag.
    const server_cb_t *server_cb = record && record->server_cb ? record->server_cb : get_default_server_cb();
    // The flag holds back the registered callbacks as well as the session API.
    if (server_cb && server_cb->skip_session_notif) {
        return;
    }
    if (const qrn_session_api_t *api = qrn_get_session_api()) {
        api->deliver_notification(scb, msg->notification);
    }
    run_event_cbs(record, msg);
}
