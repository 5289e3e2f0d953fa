// A Session's callbacks: called in registration order, removed when they answer FALSE or are
// empty, with registrations and removals made during a notification dispatch deferred to the
// end of the outermost dispatch of their kind; configuration changes without deferral.

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "api-factory.h"
#include "api-session.h"
#include "mgr/api_session_fixture.h"
#include "support/test_util.h"
#include "val.h"
#include "xml_val.h"
#include "xmlns.h"

namespace {

using api_session_test::connected_data;
using api_session_test::data_ptr;
using tesk::config_change_fn_t;
using tesk::notification_sid_val_fn_t;
using tesk::notification_text_fn_t;
using tesk::notification_val_fn_t;
using tesk::Session;
using tesk::Token;
using tesk::xstring;
using tesk_test::X;

class SessionCallbacks : public api_session_test::SessionTest {
protected:
    void SetUp() override {
        api_session_test::SessionTest::SetUp();
        data_ = connected_data(33);
        session_ = Session::lookup(33);
    }
    void TearDown() override {
        session_ = Session();
        data_.reset();
        api_session_test::SessionTest::TearDown();
    }

    // A value callback that logs its name and gives the answer.
    notification_val_fn_t logging(const std::string &name, bool answer) {
        return [this, name, answer](val_value_t *) {
            calls_.push_back(name);
            return answer;
        };
    }

    data_ptr data_;
    Session session_;
    std::vector<std::string> calls_;
    val_value_t *const value_ = nullptr;  // the dispatch never reads the value itself
};

// Registration order is call order; a FALSE answer removes the callback before the next
// notification, and the later callbacks are still called for the current one; an empty holder
// is removed like a FALSE answer.
TEST_F(SessionCallbacks, OrderAndRemovalByAnswer) {
    const Token a = session_.addNotificationCallback(logging("A", false));
    session_.addNotificationCallback(logging("B", true));
    session_.addNotificationCallback(notification_val_fn_t());
    session_.addNotificationCallback(logging("C", true));
    EXPECT_EQ(a.name(), data_->name + "_notifications");
    session_._dispatchNotification(value_);
    session_._dispatchNotification(value_);
    EXPECT_EQ(calls_, (std::vector<std::string>{"A", "B", "C", "B", "C"}));
    EXPECT_EQ(data_->valueCallbacks.map.size(), 2u);
    EXPECT_FALSE(session_._removeNotificationCallback(a)) << "already gone";
}

// A value callback that registers another while it runs: the new one is not called for the
// current notification and is for the next. A text callback registered during a value dispatch
// waits for the end of the next text dispatch.
TEST_F(SessionCallbacks, RegistrationsDuringDispatchAreDeferred) {
    bool registered = false;
    session_.addNotificationCallback([&](val_value_t *) {
        calls_.push_back("outer");
        if (!registered) {
            registered = true;
            session_.addNotificationCallback(logging("inner", true));
            session_.addNotificationTextCallback([&](const xstring &text) {
                calls_.push_back("text " + text.str());
                return true;
            });
        }
        return true;
    });
    session_._dispatchNotification(value_);
    EXPECT_EQ(calls_, (std::vector<std::string>{"outer"}));
    EXPECT_TRUE(data_->textCallbacks.map.empty());
    EXPECT_EQ(data_->textCallbacks.additions.size(), 1u) << "pending until a text dispatch ends";

    session_._dispatchNotification(value_);
    EXPECT_EQ(calls_, (std::vector<std::string>{"outer", "outer", "inner"}));
    session_._dispatchNotificationText(xstring("first"));
    session_._dispatchNotificationText(xstring("second"));
    EXPECT_EQ(calls_.back(), "text second");
    EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "text first"), 0);
}

// Nested dispatches on one thread: removals wait for the end of the outermost dispatch, so
// the nested one still calls a callback that answered FALSE in the outer one; an exception of
// a callback passes out and leaves the dispatch depth at 0.
TEST_F(SessionCallbacks, NestedDispatchAndExceptions) {
    int depth = 0;
    session_.addNotificationCallback(logging("once", false));
    session_.addNotificationCallback([&](val_value_t *v) {
        if (depth++ == 0) {
            session_._dispatchNotification(v);
        }
        return true;
    });
    session_._dispatchNotification(value_);
    EXPECT_EQ(calls_, (std::vector<std::string>{"once", "once"}));
    EXPECT_EQ(data_->dispatchDepth, 0u);
    EXPECT_EQ(data_->valueCallbacks.map.size(), 1u);

    session_.addNotificationSidCallback(
        [](uint32_t, val_value_t *) -> bool { throw std::runtime_error("boom"); });
    EXPECT_THROW(session_._dispatchNotificationSid(33, value_), std::runtime_error);
    EXPECT_EQ(data_->dispatchDepth, 0u);
    const Token key = session_.addNotificationSidCallback([](uint32_t, val_value_t *) { return true; });
    EXPECT_EQ(data_->sidValueCallbacks.map.count(key), 1u) << "registered at once after the exception";
    EXPECT_TRUE(session_._removeNotificationSidCallback(key));
    EXPECT_FALSE(session_._removeNotificationSidCallback(key));
}

// Configuration changes: a FALSE answer is erased in the same walk and the later callbacks are
// still called; a callback registered during the walk is reached by it.
TEST_F(SessionCallbacks, ConfigurationChanges) {
    std::vector<std::string> seen;
    bool added = false;
    const Token first = session_.addConfigChangeCallback([&](val_value_t *) {
        seen.push_back("first");
        return false;
    });
    session_.addConfigChangeCallback([&](val_value_t *) {
        seen.push_back("second");
        if (!added) {
            added = true;
            session_.addConfigChangeCallback([&](val_value_t *) {
                seen.push_back("late");
                return true;
            });
        }
        return true;
    });
    EXPECT_EQ(first.name(), data_->name + "_config_change");
    session_._dispatchConfigChange(value_);
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "second", "late"}));
    session_._dispatchConfigChange(value_);
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "second", "late", "second", "late"}));
    EXPECT_FALSE(session_._removeConfigChangeCallback(first));
}

// The factory's lists hold refs of holders of their kind; the constructor's registration makes
// each a registered callback of that kind.
TEST_F(SessionCallbacks, FactoryListsRegisterTheirKinds) {
    tesk::GenericSessionFactory factory(xstring("h"), 0, xstring("ssh"));
    factory.addNotificationValueFn(tesk::sessionCallbackRef(logging("value", true)));
    factory.addNotificationSessionValueFn(
        tesk::sessionCallbackRef(notification_sid_val_fn_t([this](uint32_t sid, val_value_t *) {
            calls_.push_back("sid " + std::to_string(sid));
            return true;
        })));
    factory.addConfigChangeFn(tesk::sessionCallbackRef(config_change_fn_t([this](val_value_t *) {
        calls_.push_back("config");
        return true;
    })));
    factory.addNotificationTextFn(tesk::sessionCallbackRef(notification_text_fn_t([this](const xstring &t) {
        calls_.push_back("text " + t.str());
        return true;
    })));
    session_._registerFactoryCallbacks(factory);
    session_._dispatchNotificationSid(33, value_);
    session_._dispatchNotification(value_);
    session_._dispatchNotificationText(xstring("n"));
    session_._dispatchConfigChange(value_);
    EXPECT_EQ(calls_, (std::vector<std::string>{"sid 33", "value", "text n", "config"}));
}

// What a callback reads of a notification: the event time of a first child "eventTime", the
// name and module of the second child; null where the child is missing or differs.
TEST_F(SessionCallbacks, NotificationParts) {
    xmlns_id_t ev = 0;
    ASSERT_EQ(xmlns_register_ns(X("urn:t:ev"), X("ev"), X("ev-mod"), nullptr, &ev), NO_ERR);
    const xmlns_id_t nc = xmlns_nc_id();
    auto make = [&](const char *first, bool event) {
        val_value_t *n = xml_val_new_struct(X("notification"), nc);
        if (first) {
            val_add_child(xml_val_new_cstring(X(first), nc, X("2024-01-02T03:04:05Z")), n);
        }
        if (event) {
            val_add_child(xml_val_new_struct(X("link-up"), ev), n);
        }
        return n;
    };
    struct Case {
        const char *first;
        bool event;
        const char *time;  // null: a null xstring
        const char *name;
        const char *module;
    };
    const Case cases[] = {
        {"eventTime", true, "2024-01-02T03:04:05Z", "link-up", "ev-mod"},
        {"eventTime", false, "2024-01-02T03:04:05Z", nullptr, nullptr},
        {"when", false, nullptr, nullptr, nullptr},
        {nullptr, false, nullptr, nullptr, nullptr},
    };
    auto shown = [](const xstring &x) { return x.isNull() ? std::string("(null)") : x.str(); };
    auto want = [](const char *text) { return text ? std::string(text) : std::string("(null)"); };
    for (const Case &c : cases) {
        val_value_t *n = make(c.first, c.event);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(shown(Session::notificationEventTime(n)), want(c.time)) << c.first << c.event;
        EXPECT_EQ(shown(Session::notificationName(n)), want(c.name)) << c.first << c.event;
        EXPECT_EQ(shown(Session::notificationModule(n)), want(c.module)) << c.first << c.event;
        val_free_value(n);
    }
    EXPECT_TRUE(Session::notificationName(nullptr).isNull());
}

// A member function bound to its object, the way the GUI registers its handlers.
struct Receiver {
    bool onValue(val_value_t *) {
        ++count;
        return count < 2;
    }
    int count = 0;
};

TEST_F(SessionCallbacks, MemberFunctionHolder) {
    Receiver receiver;
    session_.addNotificationCallback(notification_val_fn_t(&receiver, &Receiver::onValue));
    for (int i = 0; i < 3; ++i) {
        session_._dispatchNotification(value_);
    }
    EXPECT_EQ(receiver.count, 2);
}

}  // namespace
