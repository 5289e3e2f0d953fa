// A Session's notification and configuration-change callbacks.
//
// Notification dispatches may nest and may register or remove callbacks while they run: while
// any notification dispatch is in progress (depth above 0), changes of the three notification
// kinds wait in the kind's pending lists, and the end of the outermost dispatch of a kind
// applies that kind's pending removals, then its additions. Configuration changes have no
// deferral: an entry answered FALSE is erased in the walk, and entries added by a callback are
// reached by the same walk.

#include <string>

#include "api-session.h"
#include "qmx.h"
#include "typ_base.h"
#include "val.h"
#include "val_query.h"
#include "xml_util.h"

namespace tesk {

namespace {

using callback_lock = std::lock_guard<std::recursive_mutex>;

template <class Holder>
Token addNotification(Session::rawdata_t &data, Session::rawdata_t::callback_list_t<Holder> &list,
                      const Holder &fn) {
    Token key(data.name + "_notifications");
    callback_lock hold(data.callbackMutex);
    if (data.dispatchDepth != 0) {
        list.additions.emplace_back(key, fn);
    } else {
        list.map[key] = fn;
    }
    return key;
}

template <class Holder>
bool removeNotification(Session::rawdata_t &data, Session::rawdata_t::callback_list_t<Holder> &list,
                        const Token &key) {
    callback_lock hold(data.callbackMutex);
    const auto it = list.map.find(key);
    if (it == list.map.end()) {
        return false;
    }
    if (data.dispatchDepth == 0) {
        list.map.erase(it);
    } else {
        list.removals.push_back(key);
    }
    return true;
}

// Lowers the depth when the dispatch ends, also by an exception of a callback; the outermost
// end applies the kind's pending changes.
template <class Holder>
class dispatch_scope_t {
public:
    dispatch_scope_t(Session::rawdata_t &data, Session::rawdata_t::callback_list_t<Holder> &list)
        : data_(data), list_(list), hold_(data.callbackMutex) {
        ++data_.dispatchDepth;
    }
    ~dispatch_scope_t() {
        if (--data_.dispatchDepth != 0) {
            return;
        }
        for (const Token &key : list_.removals) {
            list_.map.erase(key);
        }
        list_.removals.clear();
        for (auto &[key, fn] : list_.additions) {
            list_.map[key] = std::move(fn);
        }
        list_.additions.clear();
    }
    dispatch_scope_t(const dispatch_scope_t &) = delete;
    dispatch_scope_t &operator=(const dispatch_scope_t &) = delete;

private:
    Session::rawdata_t &data_;
    Session::rawdata_t::callback_list_t<Holder> &list_;
    callback_lock hold_;
};

// Calls every registered callback of the kind in key order; an empty holder or a FALSE answer
// removes its key, which at this depth is only noted.
template <class Holder, class... Args>
void dispatchNotification(Session::rawdata_t &data, Session::rawdata_t::callback_list_t<Holder> &list,
                          Args... args) {
    dispatch_scope_t<Holder> scope(data, list);
    for (auto &[key, fn] : list.map) {
        if (fn.empty() || !fn(args...)) {
            removeNotification(data, list, key);
        }
    }
}

const val_value_t *nthChild(const val_value_t *value, uint32_t n) {
    const val_value_t *child = value ? val_get_first_child(value) : nullptr;
    for (uint32_t i = 0; child && i < n; ++i) {
        child = val_get_next_child(child);
    }
    return child;
}

xstring textOf(const xmlChar *text) {
    return xstring(text ? to_char(text) : nullptr);
}

}  // namespace

Token Session::addNotificationTextCallback(const notification_text_fn_t &fn) const {
    return addNotification(*data_, data_->textCallbacks, fn);
}

Token Session::addNotificationCallback(const notification_val_fn_t &fn) const {
    return addNotification(*data_, data_->valueCallbacks, fn);
}

Token Session::addNotificationSidCallback(const notification_sid_val_fn_t &fn) const {
    return addNotification(*data_, data_->sidValueCallbacks, fn);
}

Token Session::addConfigChangeCallback(const config_change_fn_t &fn) const {
    Token key(data_->name + "_config_change");
    callback_lock hold(data_->callbackMutex);
    data_->configChangeCallbacks[key] = fn;
    return key;
}

void Session::_registerFactoryCallbacks(const SessionFactory &factory) const {
    for (const SessionCallbackRef &ref : factory.mNotificationTextFns) {
        addNotificationTextCallback(ref ? *std::static_pointer_cast<notification_text_fn_t>(ref)
                                        : notification_text_fn_t());
    }
    for (const SessionCallbackRef &ref : factory.mNotificationValueFns) {
        addNotificationCallback(ref ? *std::static_pointer_cast<notification_val_fn_t>(ref)
                                    : notification_val_fn_t());
    }
    for (const SessionCallbackRef &ref : factory.mNotificationSessionValueFns) {
        addNotificationSidCallback(ref ? *std::static_pointer_cast<notification_sid_val_fn_t>(ref)
                                       : notification_sid_val_fn_t());
    }
    for (const SessionCallbackRef &ref : factory.mConfigChangeFns) {
        addConfigChangeCallback(ref ? *std::static_pointer_cast<config_change_fn_t>(ref)
                                    : config_change_fn_t());
    }
}

void Session::_dispatchNotificationText(const xstring &text) const {
    dispatchNotification<notification_text_fn_t, const xstring &>(*data_, data_->textCallbacks, text);
}

void Session::_dispatchNotification(val_value_t *value) const {
    dispatchNotification(*data_, data_->valueCallbacks, value);
}

void Session::_dispatchNotificationSid(uint32_t sid, val_value_t *value) const {
    dispatchNotification(*data_, data_->sidValueCallbacks, sid, value);
}

void Session::_dispatchConfigChange(val_value_t *config) const {
    callback_lock hold(data_->callbackMutex);
    auto &map = data_->configChangeCallbacks;
    // The walk finds its next entry after the call: a callback may add entries (their keys sort
    // after every existing one) or remove some, even the last.
    for (auto it = map.begin(); it != map.end();) {
        const Token key = it->first;
        const config_change_fn_t fn = it->second;
        const bool keep = !fn.empty() && fn(config);
        it = map.upper_bound(key);
        if (!keep) {
            map.erase(key);
        }
    }
}

bool Session::_removeNotificationTextCallback(const Token &key) const {
    return removeNotification(*data_, data_->textCallbacks, key);
}

bool Session::_removeNotificationCallback(const Token &key) const {
    return removeNotification(*data_, data_->valueCallbacks, key);
}

bool Session::_removeNotificationSidCallback(const Token &key) const {
    return removeNotification(*data_, data_->sidValueCallbacks, key);
}

bool Session::_removeConfigChangeCallback(const Token &key) const {
    callback_lock hold(data_->callbackMutex);
    return data_->configChangeCallbacks.erase(key) != 0;
}

xstring Session::notificationEventTime(const val_value_t *notification) {
    const val_value_t *first = nthChild(notification, 0);
    if (!first || !first->name ||
        xml_strcmp(first->name, reinterpret_cast<const xmlChar *>("eventTime")) != 0 ||
        !typ_is_string(first->btyp)) {
        return xstring(nullptr);
    }
    return textOf(first->v.str);
}

xstring Session::notificationName(const val_value_t *notification) {
    const val_value_t *event = nthChild(notification, 1);
    return event ? textOf(event->name) : xstring(nullptr);
}

xstring Session::notificationModule(const val_value_t *notification) {
    const val_value_t *event = nthChild(notification, 1);
    return event ? textOf(val_get_mod_name(event)) : xstring(nullptr);
}

}  // namespace tesk
