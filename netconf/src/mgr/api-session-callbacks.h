#pragma once
// The callbacks a Session calls for server notifications and configuration changes.
//
// Each kind is a type-erased holder: copies share one wrapper around one callable, which
// answers TRUE to stay registered and FALSE to be removed. A default-constructed holder is
// empty; a dispatch treats an empty holder as an answer of FALSE. The holders of the four kinds
// are distinct types, so that a callable can never land in the list of another kind.
//
// A SessionFactory keeps its callback lists as SessionCallbackRef (api-factory.h); each ref of
// a list points at a holder of that list's kind, made with sessionCallbackRef below.

#include <concepts>
#include <cstdint>
#include <memory>
#include <utility>

#include "api-factory.h"
#include "api-string.h"

struct val_value_t;

namespace tesk {

// The shape the four kinds share: a shared wrapper with one virtual call.
template <class... Args>
class callback_holder_t {
public:
    struct basewrapper_t {
        virtual ~basewrapper_t() = default;
        virtual bool call(Args... args) = 0;
    };

    // Stores one callable; the call forwards the arguments and returns its answer.
    template <class F>
    struct wrapper_t final : basewrapper_t {
        explicit wrapper_t(F f) : fn(std::move(f)) {}
        bool call(Args... args) override { return fn(args...); }
        F fn;
    };

    // A member function of an object: the object is not owned and must outlive the holder.
    template <class C>
    struct member_wrapper_t final : basewrapper_t {
        member_wrapper_t(C *obj, bool (C::*fn)(Args...)) : object(obj), member(fn) {}
        bool call(Args... args) override { return (object->*member)(args...); }
        C *object;
        bool (C::*member)(Args...);
    };

    callback_holder_t() = default;
    template <class F>
    requires(!std::derived_from<std::decay_t<F>, callback_holder_t> && std::invocable<F &, Args...>)
        callback_holder_t(F fn)  // NOLINT(google-explicit-constructor): holders are made from lambdas
        : wrapper_(std::make_shared<wrapper_t<std::decay_t<F>>>(std::move(fn))) {}
    template <class C>
    callback_holder_t(C *object, bool (C::*member)(Args...))
        : wrapper_(std::make_shared<member_wrapper_t<C>>(object, member)) {}

    bool empty() const { return wrapper_ == nullptr; }
    // FALSE for an empty holder; an exception of the callable passes through.
    bool operator()(Args... args) const { return wrapper_ ? wrapper_->call(args...) : false; }

private:
    std::shared_ptr<basewrapper_t> wrapper_;
};

// The notification printed as text.
class notification_text_fn_t : public callback_holder_t<const xstring &> {
public:
    using basewrapper_text_t = basewrapper_t;
    using callback_holder_t::callback_holder_t;
};

// The notification's value tree (not owned by the callback).
class notification_val_fn_t : public callback_holder_t<val_value_t *> {
public:
    using basewrapper_val_t = basewrapper_t;
    using callback_holder_t::callback_holder_t;
};

// The Session's id and the notification's value tree.
class notification_sid_val_fn_t : public callback_holder_t<uint32_t, val_value_t *> {
public:
    using basewrapper_sid_val_t = basewrapper_t;
    using callback_holder_t::callback_holder_t;
};

// The new configuration data tree (not owned by the callback).
class config_change_fn_t : public callback_holder_t<val_value_t *> {
public:
    using basewrapper_cc_t = basewrapper_t;
    using callback_holder_t::callback_holder_t;
};

// The ref a SessionFactory's list keeps for a holder: addNotificationValueFn takes the ref of a
// notification_val_fn_t, and so on for the other three lists.
template <class Holder>
requires(std::same_as<Holder, notification_text_fn_t> || std::same_as<Holder, notification_val_fn_t> ||
         std::same_as<Holder, notification_sid_val_fn_t> ||
         std::same_as<Holder, config_change_fn_t>) SessionCallbackRef sessionCallbackRef(Holder holder) {
    return std::make_shared<Holder>(std::move(holder));
}

}  // namespace tesk
